#pragma once
// The engine's skeleton runtime: skeleton data read from a JSON text and an atlas text, posed
// skeletons (bones with local and world transforms, slots showing attachments), animations of
// bone rotation, translation, scale and shear, of slot attachments, colours, vertices and
// drawing order and of constraint values with linear, stepped or Bézier curves, events, an animation state with
// tracks and mixing, inverse-kinematics, transform and path constraints, clipping polygons,
// and the bounding polygons of the pose. y points down (screen space); angles are degrees,
// counter-clockwise on screen.
//
// JSON layout:
//   {"bones": [{"name", "parent", "length", "x", "y", "rotation", "scaleX", "scaleY",
//               "shearX", "shearY", "transform": "normal" | "onlyTranslation" |
//               "noRotationOrReflection" | "noScale" | "noScaleOrReflection"}],
//    "slots": [{"name", "bone", "attachment", "color": "rrggbbaa", "dark": "rrggbb",
//               "blend": "normal" | "additive" | "multiply" | "screen"}],
//    "ik": [{"name", "order", "bones": [one bone, or a bone and its child], "target", "mix",
//            "bendPositive"}],
//    "transform": [{"name", "order", "bones": [...], "target", "rotation", "x", "y", "scaleX",
//                   "scaleY", "shearY" (offsets), "rotateMix", "translateMix", "scaleMix",
//                   "shearMix", "local", "relative"}],
//    "path": [{"name", "order", "bones": [...], "target" (a slot showing a path),
//              "positionMode": "fixed" | "percent", "spacingMode": "length" | "fixed" | "percent",
//              "rotateMode": "tangent" | "chain" | "chainScale", "rotation", "position",
//              "spacing", "rotateMix", "translateMix"}],
//    "skins": {skin: {slot: {attachment: {"type": "region" | "mesh" | "boundingbox" | "clipping" |
//                                                  "path",
//        region: "x", "y", "rotation", "scaleX", "scaleY", "width", "height", "path";
//        mesh: "uvs", "triangles", "vertices" (bone-local x, y pairs, or weighted: per vertex
//              a bone count, then a bone index, x, y and weight for each), "path";
//        boundingbox, clipping: "vertices" (x, y pairs, or weighted with "vertexCount");
//        clipping: "end" (the last slot it clips; without one, every slot after it);
//        path: "vertices" (as a polygon's: the points of a chain of cubic Bézier curves, a point,
//              two control points, a point, ...: 3k + 1 of them for k curves, or 3k with
//              "closed", the last curve running back to the first point)}}}},
//    "events": {name: {"int", "float", "string"}},
//    "animations": {name: {"bones": {bone: {"rotate": [{"time", "angle", "curve"}],
//        "translate": [{"time", "x", "y", "curve"}], "scale": [{"time", "x", "y", "curve"}],
//        "shear": [{"time", "x", "y", "curve"}]}},
//        "slots": {slot: {"attachment": [{"time", "name"}], "color": [{"time", "color", "curve"}],
//                         "twoColor": [{"time", "light": "rrggbbaa", "dark": "rrggbb", "curve"}]}},
//        "ik": {constraint: [{"time", "mix", "bendPositive", "curve"}]},
//        "transform": {constraint: [{"time", "rotateMix", "translateMix", "scaleMix", "shearMix",
//                                    "curve"}]},
//        "deform": {slot: {attachment: [{"time", "offset", "vertices", "curve"}]}} (offsets of the
//                  local x, y coordinates of a mesh, bounding box, clipping or path attachment of
//                  the slot, from coordinate "offset" on, the rest 0; weighted vertices have an
//                  x, y for each of their bones),
//        "path": {constraint: {"position": [{"time", "position", "curve"}],
//                              "spacing": [{"time", "spacing", "curve"}],
//                              "mix": [{"time", "rotateMix", "translateMix", "curve"}]}},
//        "drawOrder": [{"time", "offsets": [{"slot", "offset"}]}] (each named slot drawn that
//                     many places after (or, negative, before) its own; the others keep their
//                     order in the places left; a key without offsets draws in the slots' order),
//        "events": [{"time", "name", "int", "float", "string"}]}}}
//   A curve is "stepped" or [cx1, cy1, cx2, cy2] (a Bézier from the key to the next); linear
//   without one. The first bone is the root.
// Bone transforms: a bone's x axis is (1, 0) turned by rotation + shearX and scaled by scaleX;
// its y axis (0, 1) turned by rotation + shearY and scaled by scaleY. A bone takes its position
// from its parent's whole transform; its axes from the parent's axes as its "transform" says:
// all of them ("normal"), none (only the skeleton's mirroring, "onlyTranslation"), their
// lengths without their turn or reflection ("noRotationOrReflection"), their turn and
// reflection without their lengths ("noScale") or their turn alone ("noScaleOrReflection"; the
// skeleton's own mirroring still applies).
// Constraints run after the bones' world transforms are made, in "order" (by default their
// place among all constraints read, ik first, then transform, then path), each followed by the
// world transforms of the bones below the bones it moved:
//   ik turns one bone to point its x axis at the target bone, or a bone and its child so that
//   the child's tip (its length along its x axis) reaches the target, whatever the two bones'
//   scales, shears and inherit modes (the joint bent counter-clockwise on screen of the line to
//   the target when "bendPositive", the default; out of reach, the tip on that line as near as
//   the bones come), by "mix" (0 none .. 1 all).
//   transform moves each bone toward the target's transform plus the offsets, each part by its
//   mix: in world space, or with "local" in the bones' local values; with "relative" the
//   target's transform (plus offsets) is added instead of approached.
//   path places the bones one after another along the target slot's path (nothing while the
//   slot shows no path): the first at "position" (pixels, or a fraction of the path's length),
//   each next one "spacing" further (pixels, a fraction of the length, or the bone's length
//   plus the spacing in pixels); a closed path wraps, an open one stops at its ends. Each bone
//   moves to its place by "translateMix" and turns by "rotateMix" to the path's direction there
//   ("tangent") or toward the next bone's place ("chain"; "chainScale" also stretches the bone
//   to reach it), plus the "rotation" offset.
// Atlas layout: a page line (its image name), "size: w, h", then regions: a name line and
// "xy: x, y", "size: w, h" lines. Region and mesh attachments take the region of their "path"
// (else their own name).
// Every name, index and count is checked while reading: damaged data gives a message, never a
// half-made skeleton. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SkAtlasRegion
{
    std::string name;
    int32_t page = 0;
    float x = 0, y = 0, width = 0, height = 0; // pixels on the page
};

struct SkAtlasPage
{
    std::string name;
    int32_t width = 0, height = 0;
    int texture = -1; // texture id, set by whoever makes the page textures
};

struct SkAtlas
{
    std::vector<SkAtlasPage> pages;
    std::vector<SkAtlasRegion> regions;
    const SkAtlasRegion* Find(const std::string& name) const;
};

bool SkAtlas_Read(const char* text, size_t length, SkAtlas* out, std::string* error);

enum SkAttachmentType : int32_t
{
    SkAttachment_Region = 0,
    SkAttachment_Mesh = 1,
    SkAttachment_BoundingBox = 2,
    SkAttachment_Clipping = 3,
    SkAttachment_Path = 4,
};

struct SkAttachment
{
    std::string name;
    int32_t type = SkAttachment_Region;
    // Region: placement in the bone's space and size.
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    int32_t region = -1; // atlas region index (region and mesh)
    // Region attachments made at run time from a sprite frame: their texture and coordinates.
    int texture = -1;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    uint32_t colour = 0xFFFFFFFFu; // 0xAABBGGRR, multiplied into the slot's
    // Clipping: the last slot clipped (-1: to the end of the draw order).
    int32_t endSlot = -1;
    // Path: whether its last curve runs back to its first point.
    bool closed = false;
    // Mesh, bounding box, clipping and path: bone-local vertices (x, y pairs); mesh: uvs in 0..1 of the region
    // and triangle indices.
    std::vector<float> vertices, uvs;
    std::vector<uint16_t> triangles;
    // Weighted vertices (a mesh's "vertices" longer than its "uvs", or a polygon's longer than
    // twice its "vertexCount": per vertex a bone count, then for each bone its index, x, y and
    // weight): per vertex the bone count and the bone indices, and (bone-local x, y, weight)
    // for each bone in the same order. Empty for vertices on the slot's bone alone.
    std::vector<int32_t> boneIndices;
    std::vector<float> weights;
};

// How many local coordinates an attachment's vertex offsets have: x, y per vertex, or per bone
// of each vertex when weighted; 0 for a region.
size_t SkAttachment_DeformCount(const SkAttachment& a);

struct SkSkin
{
    std::string name;
    // (slot, attachment)
    std::vector<std::pair<int32_t, SkAttachment>> attachments;
    const SkAttachment* Find(int32_t slot, const std::string& name) const;
};

enum SkInherit : int32_t
{
    SkInherit_Normal = 0,
    SkInherit_OnlyTranslation = 1,
    SkInherit_NoRotationOrReflection = 2,
    SkInherit_NoScale = 3,
    SkInherit_NoScaleOrReflection = 4,
};

struct SkBoneData
{
    std::string name;
    int32_t parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    int32_t inherit = SkInherit_Normal;
};

struct SkSlotData
{
    std::string name;
    int32_t bone = 0;
    std::string attachment;
    uint32_t colour = 0xFFFFFFFFu; // 0xAABBGGRR
    uint32_t dark = 0;             // 0x00BBGGRR, the tint-black colour ("dark")
    bool hasDark = false;
    int32_t blend = 0; // 0 normal, 1 additive, 2 multiply, 3 screen ("blend")
};

struct SkIkConstraintData
{
    std::string name;
    int32_t order = 0;
    std::vector<int32_t> bones; // one bone, or a bone and its child
    int32_t target = 0;
    float mix = 1;
    bool bendPositive = true;
};

struct SkTransformConstraintData
{
    std::string name;
    int32_t order = 0;
    std::vector<int32_t> bones;
    int32_t target = 0;
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
    float rotateMix = 1, translateMix = 1, scaleMix = 1, shearMix = 1;
    bool local = false, relative = false;
};

struct SkPathConstraintData
{
    std::string name;
    int32_t order = 0;
    std::vector<int32_t> bones;
    int32_t targetSlot = 0;
    int32_t positionMode = 1; // 0 fixed (pixels along the path), 1 percent (of its length)
    int32_t spacingMode = 0;  // 0 length (each bone's length plus the spacing), 1 fixed, 2 percent
    int32_t rotateMode = 0;   // 0 tangent, 1 chain, 2 chain and scale
    float offsetRotation = 0, position = 0, spacing = 0, rotateMix = 1, translateMix = 1;
};

// A constraint in the order they run: its kind and its index among those of its kind.
struct SkConstraintRef
{
    enum Kind : int32_t
    {
        Ik,
        Transform,
        Path
    };
    int32_t kind = Ik;
    int32_t index = 0;
};

struct SkEventData
{
    std::string name;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

// A key's curve to the next key.
struct SkCurve
{
    int32_t kind = 0; // 0 linear, 1 stepped, 2 Bézier
    float c[4] = {};
    // The eased fraction for a linear fraction t in 0..1.
    float Apply(float t) const;
};

struct SkTimeline
{
    enum Kind : int32_t
    {
        Rotate,
        Translate,
        Scale,
        Attachment,
        Shear,
        // Slot colours and constraint values (from Colour on).
        Colour,
        TwoColour,
        IkMix,
        TransformMix,
        PathPosition,
        PathSpacing,
        PathMix,
        // Offsets of the local vertices of the slot's attachment named names[0].
        Deform,
        // The slots' drawing order: per key the slot index drawn at each place.
        DrawOrder
    };
    int32_t kind = Rotate;
    // bone (rotate, translate, scale, shear), slot (attachment, colours) or constraint index
    int32_t target = 0;
    std::vector<float> times;
    // Per key: one (rotate, path position and spacing), two (translate, scale, shear, path
    // mixes; ik mix and bend, 1 or -1), four (colour r, g, b, a 0..1; transform mixes), seven
    // (light r, g, b, a and dark r, g, b) or the attachment's local coordinate count (deform).
    std::vector<float> values;
    std::vector<SkCurve> curves;
    std::vector<std::string> names; // attachment keys ("" clears)
};

struct SkEvent
{
    int32_t data = 0; // event data index
    float time = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

struct SkAnimation
{
    std::string name;
    float duration = 0;
    std::vector<SkTimeline> timelines;
    std::vector<SkEvent> events; // by time
};

struct SkSkeletonData
{
    std::vector<SkBoneData> bones;
    std::vector<SkSlotData> slots;
    std::vector<SkSkin> skins; // "default" first when present
    std::vector<SkEventData> events;
    std::vector<SkAnimation> animations;
    std::vector<SkIkConstraintData> ikConstraints;
    std::vector<SkTransformConstraintData> transformConstraints;
    std::vector<SkPathConstraintData> pathConstraints;
    std::vector<SkConstraintRef> constraintOrder;
    SkAtlas atlas;

    int32_t FindBone(const std::string& name) const;
    int32_t FindSlot(const std::string& name) const;
    int32_t FindSkin(const std::string& name) const;
    int32_t FindAnimation(const std::string& name) const;
    int32_t FindEvent(const std::string& name) const;
};

// Reads the data (the atlas first). False with `error` set for damaged data.
bool SkSkeletonData_Read(const char* json, size_t jsonLength, const char* atlas, size_t atlasLength,
                         SkSkeletonData* out, std::string* error);

struct SkBone
{
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0; // local pose
    // The local values the world transform was made from: the pose's, as the constraints left them.
    float appliedX = 0, appliedY = 0, appliedRotation = 0, appliedScaleX = 1, appliedScaleY = 1, appliedShearX = 0,
          appliedShearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0; // world: x' = a x + b y + worldX
};

struct SkSlot
{
    const SkAttachment* attachment = nullptr;
    uint32_t colour = 0xFFFFFFFFu;
    uint32_t dark = 0; // 0x00BBGGRR
    // Offsets added to the local vertex coordinates of `deformed` (while it is the attachment
    // shown): x, y per vertex, or per bone of each vertex for weighted vertices.
    const SkAttachment* deformed = nullptr;
    std::vector<float> deform;
};

// A constraint's values in a pose (its data's, until changed).
struct SkIkConstraint
{
    float mix = 1;
    bool bendPositive = true;
};

struct SkTransformConstraint
{
    float rotateMix = 1, translateMix = 1, scaleMix = 1, shearMix = 1;
};

struct SkPathConstraint
{
    float position = 0, spacing = 0, rotateMix = 1, translateMix = 1;
};

// A posed skeleton.
class SkSkeleton
{
public:
    explicit SkSkeleton(const SkSkeletonData* data);

    void SetToSetupPose();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    // Skin by index (-1: none, the setup attachments of the default skin only).
    void SetSkin(int32_t skin);
    // The attachment of that name for the slot in the current skin, else the default skin.
    const SkAttachment* FindAttachment(int32_t slot, const std::string& name) const;
    // The world transforms from the local pose, then the constraints.
    void UpdateWorldTransform();
    // One bone's world transform from its applied values and its parent's world transform.
    void UpdateBoneWorld(int32_t bone);
    // The slot's attachment in world coordinates: a region's four corners or a mesh's, a
    // bounding box's or a clipping polygon's vertices (x, y pairs).
    void ComputeWorldVertices(int32_t slot, std::vector<float>* out) const;

    const SkSkeletonData* data;
    std::vector<SkBone> bones;
    std::vector<SkSlot> slots;
    std::vector<SkIkConstraint> ikConstraints;
    std::vector<SkTransformConstraint> transformConstraints;
    std::vector<SkPathConstraint> pathConstraints;
    std::vector<int32_t> drawOrder; // the slot drawn at each place (back to front)
    int32_t skin = -1;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;

private:
    struct Frame
    {
        float a, b, c, d;
    };
    // The matrix a bone's axes are taken through (its parent's, as its inherit mode says).
    Frame AxesFrame(int32_t bone) const;
    // The applied values that give the bone's present world transform.
    void UpdateAppliedFromWorld(int32_t bone);
    void ApplyIk(const SkIkConstraintData& data, const SkIkConstraint& pose);
    void ApplyTransform(const SkTransformConstraintData& data, const SkTransformConstraint& pose);
    void ApplyPath(const SkPathConstraintData& data, const SkPathConstraint& pose);
    // Turns a bone's world axes by `degrees` (counter-clockwise on screen).
    void TurnWorld(int32_t bone, float degrees);
    // The world transforms of every bone below the marked ones.
    void UpdateBelowMarked();
    std::vector<uint8_t> m_marked;
    // A path's world points, the path sampled, the length up to each sample, and the spacing
    // after each bone.
    std::vector<float> m_pathVertices, m_pathPoints, m_pathLengths, m_pathSpacings;
};

// Clips a posed skeleton's triangles to a clipping attachment's polygon (any simple polygon,
// convex or not), split once into convex parts. A polygon with fewer than three corners or
// no area hides everything it clips.
class SkClipper
{
public:
    // Starts clipping with a polygon of world x, y pairs.
    void Start(const float* polygon, size_t count, int32_t endSlot);
    // Ends clipping after the slot (its end slot, or -1 after the last slot).
    void EndAfter(int32_t slot);
    bool Active() const { return m_active; }
    // Clips triangles (indices into x, y pairs and u, v pairs), giving new vertices, uvs and
    // triangles.
    void ClipTriangles(const float* vertices, const float* uvs, const uint16_t* triangles, size_t indexCount,
                       std::vector<float>* outVertices, std::vector<float>* outUvs,
                       std::vector<uint16_t>* outTriangles);
    // The convex parts the polygon was split into (x, y pairs, all wound alike).
    const std::vector<std::vector<float>>& Parts() const { return m_parts; }

private:
    bool m_active = false;
    int32_t m_endSlot = -1;
    std::vector<std::vector<float>> m_parts;
    std::vector<float> m_polygon, m_scratch;
};

// Splits a simple polygon (x, y pairs, either winding) into convex parts, all wound clockwise on
// screen (y down); none for fewer than three corners or no area.
void SkPolygon_ConvexParts(const float* polygon, size_t count, std::vector<std::vector<float>>* out);

// The bounding polygons of a posed skeleton and their box.
struct SkBounds
{
    std::vector<std::vector<float>> polygons;
    std::vector<int32_t> slots;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;

    void Update(const SkSkeleton& skeleton);
    bool ContainsPoint(float x, float y) const;
};

// One playing animation.
struct SkTrack
{
    int32_t animation = -1;
    float time = 0, lastTime = -1;
    bool loop = true;
    // The animation mixed out of, with its time, and the mix progress.
    int32_t mixFrom = -1;
    float mixFromTime = 0, mixTime = 0, mixDuration = 0;
};

class SkAnimationState
{
public:
    explicit SkAnimationState(const SkSkeletonData* data);

    // Mix durations between two animations (seconds).
    void SetMix(int32_t from, int32_t to, float duration);
    float GetMix(int32_t from, int32_t to) const;
    // Starts an animation on a track, mixing from the one playing there; returns the mix duration.
    float SetAnimation(int32_t track, int32_t animation, bool loop);
    void ClearTrack(int32_t track);
    // Advances every track by `delta` seconds, reporting events passed (track, event) in order.
    void Update(float delta, const std::function<void(int32_t, const SkEvent&)>& onEvent);
    // Poses the skeleton: each track applied in order over the setup pose.
    void Apply(SkSkeleton* skeleton) const;

    std::vector<SkTrack> tracks;

private:
    const SkSkeletonData* m_data;
    struct Mix
    {
        int32_t from, to;
        float duration;
    };
    std::vector<Mix> m_mixes;
    // The pose mixed out of.
    mutable std::vector<SkBone> m_scratch;
    mutable std::vector<SkIkConstraint> m_scratchIk;
    mutable std::vector<SkTransformConstraint> m_scratchTransforms;
    mutable std::vector<SkPathConstraint> m_scratchPaths;
};

// Applies an animation at `time` with weight `alpha` (1 replaces the pose, less blends toward it).
void SkAnimation_Apply(const SkAnimation& animation, SkSkeleton* skeleton, float time, bool loop, float alpha);
