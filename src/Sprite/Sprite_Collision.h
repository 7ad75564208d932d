#pragma once
// What the collision code needs of sprites: a sprite's collision box, origin, frame count and
// mask kind, and the pixel tests of a placed mask against another mask, a rectangle, an
// ellipse, a segment or a point.
//
// The sprite module answers through CollisionSprite_SetService once it is there. Until then the
// collision code uses the service below: sprites are described with CollisionSprite_Define
// (their collision data only) and every mask is a rectangle mask, a mask whose pixels are all
// set over the sprite's collision box. A pixel test of such a mask is decided by the box and
// oriented-box tests that run before it, so the built-in pixel tests answer true.
//
// Main thread only.

#include <cstdint>

class CInstance;

// A sprite's collision data.
struct CollisionSprite
{
    int32_t bboxLeft = 0; // inclusive, in the sprite's pixels
    int32_t bboxTop = 0;
    int32_t bboxRight = 0;
    int32_t bboxBottom = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t frameCount = 1;
    int32_t kind = 0;         // 2: a skeleton sprite
    bool preciseMask = false; // per-pixel masks
    bool rotatedRect = false; // the mask is a rectangle that turns with image_angle
};

// A mask placed in the room as a pixel test sees it.
struct CollisionMaskPlacement
{
    int32_t spriteIndex;
    const CollisionSprite* sprite;
    float imageIndex;
    int32_t bboxLeft, bboxTop, bboxRight, bboxBottom; // the instance's bounding box
    int32_t x, y;                                     // the position, rounded
    float xscale, yscale, angle;
    CInstance* instance = nullptr; // whose mask it is (skeleton sprites pose per instance)
};

// The box of a skeleton sprite's instance from its posed bounding polygons (left, top, right,
// bottom, inclusive); false when it has none. Set by the skeleton sprites.
extern bool (*g_CollisionSkeletonBox)(CInstance* instance, int32_t box[4]);

struct CollisionSpriteService
{
    // The sprite's data, or null when no sprite has the index.
    const CollisionSprite* (*find)(int32_t spriteIndex);
    bool (*maskHitsMask)(const CollisionMaskPlacement& a, const CollisionMaskPlacement& b);
    // Rectangles and ellipses are {left, top, right, bottom}; ellipses are inscribed in them.
    bool (*maskHitsRectangle)(const CollisionMaskPlacement& mask, int32_t left, int32_t top, int32_t right,
                              int32_t bottom);
    bool (*maskHitsEllipse)(const CollisionMaskPlacement& mask, int32_t left, int32_t top, int32_t right,
                            int32_t bottom);
    bool (*maskHitsLine)(const CollisionMaskPlacement& mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    bool (*maskHitsPoint)(const CollisionMaskPlacement& mask, int32_t x, int32_t y);
};

// Installs the sprite module's service; null goes back to the built-in one. The service must
// outlive its use.
void CollisionSprite_SetService(const CollisionSpriteService* service);
const CollisionSpriteService& CollisionSprite_Service();

// The sprite's collision data, or null (negative or unknown index).
inline const CollisionSprite* CollisionSprite_Find(int32_t spriteIndex)
{
    return spriteIndex >= 0 ? CollisionSprite_Service().find(spriteIndex) : nullptr;
}

// The built-in service's sprite table: defines or replaces sprite `index` (false for a negative
// index or when no memory is left); Remove forgets one, Clear every one.
bool CollisionSprite_Define(int32_t index, const CollisionSprite& sprite);
void CollisionSprite_Remove(int32_t index);
void CollisionSprite_Clear();
