#pragma once
// The engine's skeleton runtime: skeleton data read from a JSON text and an atlas text, posed
// skeletons (bones with local and world transforms, slots showing attachments), animations of
// bone rotation, translation and scale and of slot attachments with linear, stepped or Bézier
// curves, events, an animation state with tracks and mixing, and the bounding polygons of the
// pose. y points down (screen space); angles are degrees, counter-clockwise on screen.
//
// JSON layout:
//   {"bones": [{"name", "parent", "length", "x", "y", "rotation", "scaleX", "scaleY"}],
//    "slots": [{"name", "bone", "attachment", "color": "rrggbbaa",
//               "blend": "normal" | "additive" | "multiply" | "screen"}],
//    "skins": {skin: {slot: {attachment: {"type": "region" | "mesh" | "boundingbox",
//        region: "x", "y", "rotation", "scaleX", "scaleY", "width", "height", "path";
//        mesh: "uvs", "triangles", "vertices" (bone-local x, y pairs, or weighted: per vertex
//              a bone count, then a bone index, x, y and weight for each), "path";
//        boundingbox: "vertices"}}}},
//    "events": {name: {"int", "float", "string"}},
//    "animations": {name: {"bones": {bone: {"rotate": [{"time", "angle", "curve"}],
//        "translate": [{"time", "x", "y", "curve"}], "scale": [{"time", "x", "y", "curve"}]}},
//        "slots": {slot: {"attachment": [{"time", "name"}]}},
//        "events": [{"time", "name", "int", "float", "string"}]}}}
//   A curve is "stepped" or [cx1, cy1, cx2, cy2] (a Bézier from the key to the next); linear
//   without one. The first bone is the root.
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
    float x = 0, y = 0, width = 0, height = 0;  // pixels on the page
};

struct SkAtlasPage
{
    std::string name;
    int32_t width = 0, height = 0;
    int texture = -1;  // texture id, set by whoever makes the page textures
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
};

struct SkAttachment
{
    std::string name;
    int32_t type = SkAttachment_Region;
    // Region: placement in the bone's space and size.
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    int32_t region = -1;  // atlas region index (region and mesh)
    // Region attachments made at run time from a sprite frame: their texture and coordinates.
    int texture = -1;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    uint32_t colour = 0xFFFFFFFFu;  // 0xAABBGGRR, multiplied into the slot's
    // Mesh and bounding box: bone-local vertices (x, y pairs); mesh: uvs in 0..1 of the region
    // and triangle indices.
    std::vector<float> vertices, uvs;
    std::vector<uint16_t> triangles;
    // A weighted mesh (its "vertices" longer than its "uvs": per vertex a bone count, then for
    // each bone its index, x, y and weight): per vertex the bone count and the bone indices, and
    // (bone-local x, y, weight) for each bone in the same order. Empty for a mesh on its slot's
    // bone alone.
    std::vector<int32_t> boneIndices;
    std::vector<float> weights;
};

struct SkSkin
{
    std::string name;
    // (slot, attachment)
    std::vector<std::pair<int32_t, SkAttachment>> attachments;
    const SkAttachment* Find(int32_t slot, const std::string& name) const;
};

struct SkBoneData
{
    std::string name;
    int32_t parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
};

struct SkSlotData
{
    std::string name;
    int32_t bone = 0;
    std::string attachment;
    uint32_t colour = 0xFFFFFFFFu;  // 0xAABBGGRR
    int32_t blend = 0;              // 0 normal, 1 additive, 2 multiply, 3 screen ("blend")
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
    int32_t kind = 0;  // 0 linear, 1 stepped, 2 Bézier
    float c[4] = {};
    // The eased fraction for a linear fraction t in 0..1.
    float Apply(float t) const;
};

struct SkTimeline
{
    enum Kind : int32_t { Rotate, Translate, Scale, Attachment };
    int32_t kind = Rotate;
    int32_t target = 0;  // bone (rotate, translate, scale) or slot (attachment)
    std::vector<float> times;
    std::vector<float> values;  // one (rotate) or two (translate, scale) per key
    std::vector<SkCurve> curves;
    std::vector<std::string> names;  // attachment keys ("" clears)
};

struct SkEvent
{
    int32_t data = 0;  // event data index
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
    std::vector<SkEvent> events;  // by time
};

struct SkSkeletonData
{
    std::vector<SkBoneData> bones;
    std::vector<SkSlotData> slots;
    std::vector<SkSkin> skins;  // "default" first when present
    std::vector<SkEventData> events;
    std::vector<SkAnimation> animations;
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
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;  // local pose
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;  // world: x' = a x + b y + worldX
};

struct SkSlot
{
    const SkAttachment* attachment = nullptr;
    uint32_t colour = 0xFFFFFFFFu;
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
    void UpdateWorldTransform();
    // The slot's attachment in world coordinates: a region's four corners or a mesh's or a
    // bounding box's vertices (x, y pairs).
    void ComputeWorldVertices(int32_t slot, std::vector<float>* out) const;

    const SkSkeletonData* data;
    std::vector<SkBone> bones;
    std::vector<SkSlot> slots;
    int32_t skin = -1;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;
};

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
    mutable std::vector<SkBone> m_scratch;  // the pose mixed out of
};

// Applies an animation at `time` with weight `alpha` (1 replaces the pose, less blends toward it).
void SkAnimation_Apply(const SkAnimation& animation, SkSkeleton* skeleton, float time, bool loop, float alpha);
