#pragma once
// Skeleton sprites: the skeleton data of a sprite (read from its SPRT entry), the per-instance
// skeleton state (made on first use, kept in the instance, freed with it; Instance_Sprite.h),
// posing by image index, drawing through the batch, bounds and animation events delivered to
// instances. The skeleton built-ins are Function/Function_Skeleton.cpp.
//
// SPRT body of a skeleton sprite: version v, JSON length J, atlas length A; for v <= 1 the page
// byte size, width and height follow and the texts start 24 bytes into the body; for v = 2 a
// page count n follows and the texts start at 16. Then J bytes of JSON text and A bytes of
// atlas text, both scrambled (byte i minus k_i, k_0 = kSkeletonScrambleSeed, k_(i+1) =
// k_i (k_i + 1) mod 256), then the pages: for v <= 1 one image block of the given size, for
// v = 2 n records {width, height, byte size, image bytes}. Image blocks are PNG files or "RAW "
// blocks. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Sprite/Skeleton.h"

class CInstance;
class CSprite;

constexpr uint8_t kSkeletonScrambleSeed = 0x5A;

// Unscrambles (or, with `scramble`, scrambles) a text in place.
void Skeleton_Unscramble(uint8_t* bytes, size_t length, bool scramble = false);

class CSkeletonSprite
{
public:
    CSkeletonSprite();
    ~CSkeletonSprite();
    // Reads the body (`size` bytes available). False with `error` set when the data is damaged
    // or incomplete; the sprite then draws nothing.
    bool LoadFromChunk(const uint8_t* body, size_t size, std::string* error);
    // Reads "<base>.atlas" and "<base>.json" beside `path` (a ".json" file's name: its folder and
    // its name up to the last '.'), each from the save area, else the read area, and the atlas
    // pages' images named by the atlas from the same folder. False when a text is missing or
    // damaged (the reader's error on the debug console); a missing page image leaves that page
    // without a texture.
    bool LoadFromFiles(const char* path);

    SkSkeletonData data;
    std::vector<int> pageTextures;
    bool complete = false;
    // Unique for the process: an instance's state made from another sprite's data (one since
    // deleted, its memory reused) is never taken for this one's.
    uint64_t serial;
};

// One instance's skeleton: pose, animation state and bounds.
class CSkeletonInstance
{
public:
    CSkeletonInstance(const CSkeletonSprite* sprite, int32_t spriteIndex);

    // Poses at `frame` (image index); with an instance, its animation events run and the
    // update event runs before the world transform.
    void Pose(float frame, float x, float y, float xScale, float yScale, float angle, CInstance* instance,
              const CSprite* sprite);
    bool SetAnimation(const std::string& name); // "" = the first animation; true when it mixes
    // A region attachment made from a bitmap sprite's frame (with page entries); false, with a
    // message, for a sprite that cannot be used.
    bool CreateRegionAttachment(const std::string& name, const CSprite* sprite, int32_t frame, float xOrigin,
                                float yOrigin, float xScale, float yScale, float rotation, uint32_t colour,
                                float alpha);
    // The attachment of that name for the slot: the current skin, the other skins, then those
    // made at run time; null when there is none.
    const SkAttachment* FindAttachment(int32_t slot, const std::string& name) const;
    float AnimationFrames(const CSprite* sprite) const;

    const CSkeletonSprite* source;
    uint64_t sourceSerial;
    int32_t spriteIndex;
    SkSkeleton skeleton;
    SkAnimationState state;
    SkBounds bounds;
    float lastFrame = 0;
    int32_t lastDirection = 0;
    bool forced = true;
    float lastX = 0, lastY = 0, lastScaleX = 0, lastScaleY = 0, lastAngle = 0;
    float baseScaleX = 1, baseScaleY = 1;
    bool posing = false;        // inside Pose (its events run): drawing with this state uses a copy
    bool retired = false;       // freed while posing: deleted by the next pose outside any other
    bool drawCollision = false; // skeleton_collision_draw_set: the bounds are drawn with the pose
    std::vector<std::shared_ptr<SkAttachment>> runtimeAttachments; // made by skeleton_attachment_create
};

// What skeleton sprites need of the instances that show them; the shell installs the world's
// answers. Without them (any member null) a skeleton is posed as no instance's and the room's
// speed is taken for 30.
struct SkeletonInstanceHooks
{
    // The instance's own state when it shows sprite `spriteIndex` (-1: whichever it shows), made
    // on first use; null when it shows another sprite or its sprite has no usable skeleton data.
    CSkeletonInstance* (*state)(CInstance* instance, int32_t spriteIndex);
    // Runs the instance's "other" event of that number (animation update and animation event,
    // the event's ds map in g_EventData).
    void (*otherEvent)(CInstance* instance, int32_t number);
    // A pose moved the instance's bounding polygons: its box and collision entry follow.
    void (*posed)(CInstance* instance);
    // The current room's speed, or 0 without a room.
    int32_t (*roomSpeed)();
};
void Skeleton_SetInstanceHooks(const SkeletonInstanceHooks& hooks);

// Frames per second that turn animation seconds into image-index frames for a sprite (null:
// the game's).
float Skeleton_Fps(const CSprite* sprite);
// The state of the instance drawn or tested for, when it shows the sprite (the hooks' state).
CSkeletonInstance* Skeleton_ForInstance(CInstance* instance, int32_t spriteIndex);
// Frees an instance's state (the instance's destructor, a change of sprite). A state being
// posed (its animation events run scripts) is kept until the next pose outside any other.
void Skeleton_FreeInstanceState(void* state);
// Deletes the states kept that way (the sprites go).
void Skeleton_FreeRetiredStates();
// The frame count of a state's current animation for its sprite (rounded to a whole frame).
int32_t Skeleton_FrameCount(const CSkeletonInstance& state, const CSprite* sprite);
// Scales a state's frame counter (the frame of its last pose) by a factor.
void Skeleton_ScaleInstanceFrame(void* state, float factor);
// A copy of an instance's state for a copied instance (instance_copy).
void* Skeleton_CopyInstanceState(const void* state);
// Draws the bounding polygons of a pose as outlines in a colour (0xBBGGRR).
void Skeleton_DrawBounds(const SkBounds& bounds, uint32_t colour);
// The names of the slots whose attachment (region quad, mesh triangle or bounding polygon)
// holds the point, topmost first.
std::vector<std::string> Skeleton_FindSlotsAt(const SkSkeleton& skeleton, float x, float y);
// Draws a posed skeleton with the colour 0xBBGGRR and alpha.
void Skeleton_DrawPose(const CSkeletonSprite& sprite, const SkSkeleton& skeleton, uint32_t colour, float alpha);
// Collision through an instance's posed bounding polygons (the placement's instance); a
// placement without a skeleton state hits nothing.
struct CollisionMaskPlacement;
bool Skeleton_MaskHitsPoint(const CollisionMaskPlacement& m, int32_t x, int32_t y);
bool Skeleton_MaskHitsRectangle(const CollisionMaskPlacement& m, int32_t left, int32_t top, int32_t right,
                                int32_t bottom);
bool Skeleton_MaskHitsEllipse(const CollisionMaskPlacement& m, int32_t left, int32_t top, int32_t right,
                              int32_t bottom);
bool Skeleton_MaskHitsLine(const CollisionMaskPlacement& m, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// `skeleton` is a skeleton's placement; `other` any placement.
bool Skeleton_MaskHitsMask(const CollisionMaskPlacement& skeleton, const CollisionMaskPlacement& other);
// The box of a posed state's bounding polygons (left, top, right, bottom, inclusive); false
// when it has none.
bool Skeleton_BoundsBox(const CSkeletonInstance& state, int32_t box[4]);

// draw_enable_skeleton_blendmodes: slots draw with their own blend modes (initially off).
extern bool g_SkeletonBlendModes;
