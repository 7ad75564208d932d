/*
 * Ties instances to their sprites: it draws a sprite with the instance's image fields, marks boxes
 * for recomputing when a sprite changes, and keeps the skeleton state of instances with skeleton
 * sprites. Frame counts and skeleton boxes both go through Instance_SkeletonState, which creates
 * the state on first use and replaces one that no longer matches the sprite. The hooks table gives
 * the skeleton code the same function along with events, box marking and room speed.
 */
#include "Instance/Instance_Sprite.h"

#include "Code/Code_Error.h"
#include "Code/Code_EventData.h"
#include "Collision/Collision_Tree.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Skeleton.h"

// The values are positional and must follow the field order of SpriteInstanceView. The image index
// comes from the getter, not the field, since reading it may scale it for a skeleton.
SpriteInstanceView Instance_SpriteView(CInstance* instance)
{
    return {instance,
            instance->GetImageIndex(),
            instance->m_x,
            instance->m_y,
            instance->m_imageXScale,
            instance->m_imageYScale,
            instance->m_imageAngle,
            instance->m_imageBlend,
            instance->m_imageAlpha};
}

void Instance_DrawSprite(CSprite* sprite, CInstance* instance)
{
    // The image index is read only for a sprite with frames (reading it may scale a skeleton's).
    if (instance != nullptr && sprite->m_frameCount > 0)
        sprite->DrawForInstance(Instance_SpriteView(instance));
}

// The instance may be null, but the sprite is read unchecked and must exist.
void Instance_DrawSpriteSimple(CSprite* sprite, CInstance* instance)
{
    if (instance != nullptr && sprite->m_frameCount > 0)
        sprite->DrawSimpleForInstance(Instance_SpriteView(instance));
}

void Instance_DrawSelf(CInstance* instance)
{
    if (instance == nullptr)
        return;
    CSprite* sprite = Sprite_FindByIndex(instance->m_spriteIndex);
    if (sprite == nullptr) {
        Runtime_ReportError("Trying to draw non-existing sprite.");
        return;
    }
    // Saved and put back, so a draw nested inside another leaves the outer one's instance current.
    CInstance* previous = g_CurrentDrawInstance;
    g_CurrentDrawInstance = instance;
    sprite->Draw(instance->GetImageIndex(), instance->m_x, instance->m_y, instance->m_imageXScale,
                 instance->m_imageYScale, instance->m_imageAngle, instance->m_imageBlend, instance->m_imageAlpha);
    g_CurrentDrawInstance = previous;
}

void Instance_RefreshSpriteBoxes(int32_t spriteIndex)
{
    if (g_CurrentRoom == nullptr)
        return;
    // Deactivated instances are included, or they would return with a box from the old sprite
    // data.
    for (InstanceList* list : {&g_CurrentRoom->m_active, &g_CurrentRoom->m_deactivated})
        for (CInstance* instance = list->head; instance != nullptr; instance = instance->m_roomNext)
            if (instance->m_spriteIndex == spriteIndex) {
                // The flag has the instance's box computed again; the collision tree is told
                // separately that its entry is out of date.
                instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
                CollisionTree_MarkDirty(instance);
            }
}

// Gives -1 when the instance has no valid sprite. For a skeleton sprite the call may create the
// instance's state.
int32_t Instance_SpriteFrameCount(CInstance* instance)
{
    const CSprite* sprite = Sprite_FindByIndex(instance->m_spriteIndex);
    if (sprite == nullptr)
        return -1;
    if (sprite->m_kind != SpriteKind_Skeleton)
        return sprite->m_frameCount;
    const CSkeletonInstance* state = Instance_SkeletonState(instance);
    return state != nullptr ? Skeleton_FrameCount(*state, sprite) : 1; // no usable data: one still frame
}

// A spriteIndex of 0 or more must match the instance's sprite, or the result is null; a negative
// one accepts whatever sprite is set. The instance holds the returned state, and a later call may
// free it, so callers should not keep the pointer across a sprite change.
CSkeletonInstance* Instance_SkeletonState(CInstance* instance, int32_t spriteIndex)
{
    if (instance == nullptr || (spriteIndex >= 0 && instance->m_spriteIndex != spriteIndex))
        return nullptr;
    CSprite* sprite = Sprite_FindByIndex(instance->m_spriteIndex);
    auto* state = static_cast<CSkeletonInstance*>(instance->m_skeleton);
    if (sprite == nullptr || sprite->m_kind != SpriteKind_Skeleton || sprite->m_skeleton == nullptr ||
        !sprite->m_skeleton->complete) {
        // An existing state stays on the instance here, so switching to a plain sprite and back
        // can find it again if it still matches.
        return nullptr;
    }
    // The serial is compared as well because new skeleton data could occupy the address of data
    // freed earlier, which the pointer alone would not show.
    if (state != nullptr && (state->spriteIndex != sprite->m_index || state->source != sprite->m_skeleton ||
                             state->sourceSerial != sprite->m_skeleton->serial)) {
        Skeleton_FreeInstanceState(state);
        instance->m_skeleton = nullptr;
        state = nullptr;
    }
    if (state == nullptr) {
        state = new CSkeletonInstance(sprite->m_skeleton, sprite->m_index);
        instance->m_skeleton = state;
    }
    return state;
}

// False without a usable skeleton, in which case the box is left unwritten.
bool Instance_SkeletonBox(CInstance* instance, int32_t box[4])
{
    const CSkeletonInstance* state = Instance_SkeletonState(instance);
    return state != nullptr && Skeleton_BoundsBox(*state, box);
}

SkeletonInstanceHooks Instance_SkeletonHooks()
{
    SkeletonInstanceHooks hooks{};
    hooks.state = Instance_SkeletonState;
    hooks.otherEvent = [](CInstance* instance, int32_t number) {
        Event_PerformForInstance(instance, instance, kEventOther, number);
    };
    // A new pose can change the skeleton's bounds, so the old box no longer holds.
    hooks.posed = [](CInstance* instance) {
        instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        instance->MarkCollisionDirty();
    };
    hooks.roomSpeed = [] { return g_CurrentRoom != nullptr ? g_CurrentRoom->m_speed : 0; };
    return hooks;
}
