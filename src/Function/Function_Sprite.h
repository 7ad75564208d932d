#pragma once
// The sprite built-ins. The graphics family: draw_sprite, draw_sprite_ext, _general, _part,
// _part_ext, _pos, _stretched, _stretched_ext, _tiled, _tiled_ext, draw_self, sprite_get_texture
// and sprite_get_uvs. The resource family: sprite_exists, sprite_get_name (sprite_name), the
// sprite_get_* field getters, the speed, origin and box setters, sprite_delete and
// sprite_collision_mask.

#include <cstdint>

struct RValue;

void Sprite_RegisterGraphicsBuiltins();
void Sprite_RegisterResourceBuiltins();
// The skeleton built-ins (Function_Skeleton.cpp).
void Skeleton_RegisterBuiltins();

// Makes the result a new script array of `count` numbers.
void Sprite_SetRealArray(RValue* result, const double* numbers, int32_t count);
