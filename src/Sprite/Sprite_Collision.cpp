/*
 * Answers the collision code's questions about sprites through a replaceable set of function
 * pointers, and s_service is never null. Until another service is installed, or after null is
 * passed, lookups read a growing array owned here and the pixel tests return true. Defining a
 * sprite fills a slot, removing it clears only the slot's flag, and clearing frees the array. A
 * pointer from BuiltInFind points into that array, so it holds only until the array next grows or
 * is cleared.
 */
#include "Sprite/Sprite_Collision.h"

#include "Platform/MemoryManager.h"

namespace {

// The built-in table: one optional entry per sprite index.
struct SpriteSlot
{
    CollisionSprite sprite;
    bool defined;
};
SpriteSlot* s_slots = nullptr;
int32_t s_slotCount = 0;

const CollisionSprite* BuiltInFind(int32_t index)
{
    return index >= 0 && index < s_slotCount && s_slots[index].defined ? &s_slots[index].sprite : nullptr;
}

// Rectangle masks: every pixel of the collision box is set, so a placed mask holds whatever the
// box and oriented-box tests already let through.
bool RectMaskHitsMask(const CollisionMaskPlacement&, const CollisionMaskPlacement&) { return true; }
bool RectMaskHitsArea(const CollisionMaskPlacement&, int32_t, int32_t, int32_t, int32_t) { return true; }
bool RectMaskHitsPoint(const CollisionMaskPlacement&, int32_t, int32_t) { return true; }

const CollisionSpriteService kBuiltInService = {BuiltInFind,      RectMaskHitsMask, RectMaskHitsArea,
                                                RectMaskHitsArea, RectMaskHitsArea, RectMaskHitsPoint};
const CollisionSpriteService* s_service = &kBuiltInService;

} // namespace

bool (*g_CollisionSkeletonBox)(CInstance* instance, int32_t box[4]) = nullptr;

void CollisionSprite_SetService(const CollisionSpriteService* service)
{
    s_service = service != nullptr ? service : &kBuiltInService;
}

const CollisionSpriteService& CollisionSprite_Service() { return *s_service; }

bool CollisionSprite_Define(int32_t index, const CollisionSprite& sprite)
{
    if (index < 0)
        return false;
    if (index >= s_slotCount) {
        // The capacity starts at 16 and doubles until the index fits, so index 40 gives 16, 32,
        // 64. If the allocation fails, neither s_slots nor s_slotCount has changed.
        int32_t count = s_slotCount > 0 ? s_slotCount : 16;
        while (count <= index)
            count *= 2;
        void* grown = MM_REALLOC(s_slots, static_cast<size_t>(count) * sizeof(SpriteSlot));
        if (grown == nullptr)
            return false;
        s_slots = static_cast<SpriteSlot*>(grown);
        // The added slots hold no defined values yet, so their flags must be cleared before the
        // new count lets BuiltInFind read them.
        for (int32_t i = s_slotCount; i < count; ++i)
            s_slots[i].defined = false;
        s_slotCount = count;
    }
    s_slots[index].sprite = sprite;
    s_slots[index].defined = true;
    return true;
}

void CollisionSprite_Remove(int32_t index)
{
    if (index >= 0 && index < s_slotCount)
        s_slots[index].defined = false;
}

void CollisionSprite_Clear()
{
    MM_FREE(s_slots);
    s_slots = nullptr;
    s_slotCount = 0;
}
