#pragma once
// An instance's sprite as the world keeps it: drawing an instance with its sprite, the boxes of
// the instances that show a sprite that changed, the frame count image_number reads, and the
// instance's skeleton state (kept in its skeleton field, made on first use, remade when its
// sprite changed) with what a pose of it asks of the instance. The shell installs these as the
// sprite area's hooks (Sprite_Main.h, Sprite_Skeleton.h, Sprite_Collision.h). Main thread only.

#include <cstdint>

#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"

class CInstance;
class CSkeletonInstance;

// The instance's image index, position and image transform for a sprite's drawing.
SpriteInstanceView Instance_SpriteView(CInstance* instance);
// The sprite drawn for the instance: with its image transform, or (simple) at its position
// only. Nothing for a null instance.
void Instance_DrawSprite(CSprite* sprite, CInstance* instance);
void Instance_DrawSpriteSimple(CSprite* sprite, CInstance* instance);
// draw_self and the default drawing of an instance without a draw event.
void Instance_DrawSelf(CInstance* instance);

// Marks the bounding box dirty and queues a collision-tree update for every instance of the
// current room (active and deactivated) that uses the sprite.
void Instance_RefreshSpriteBoxes(int32_t spriteIndex);

// The frame count image_number reads for an instance: its skeleton's current animation's for a
// skeleton sprite (1 without usable skeleton data), else the sprite's; -1 when no sprite has the
// instance's sprite index.
int32_t Instance_SpriteFrameCount(CInstance* instance);

// The instance's skeleton state when it shows sprite `spriteIndex` (-1: whichever it shows),
// made on first use and remade when its sprite changed; null when it shows another sprite or its
// sprite has no usable skeleton data.
CSkeletonInstance* Instance_SkeletonState(CInstance* instance, int32_t spriteIndex = -1);
// The instance's box from its skeleton's bounding polygons (the collision code's hook).
bool Instance_SkeletonBox(CInstance* instance, int32_t box[4]);
// What skeleton poses ask of the instances (Skeleton_SetInstanceHooks).
SkeletonInstanceHooks Instance_SkeletonHooks();
