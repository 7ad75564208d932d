#pragma once
// The layer_* built-ins: layers (create, find, depth, position, scroll, visibility, scripts,
// shader, destroy), elements moved between layers, the room the built-ins act on, the forced
// drawing depth, instances on layers, and background and sprite elements; the tilemap built-ins
// that need the tile set (tile sizes, cells at room positions, tilemap_set with its tile-count
// check, draw_tilemap, draw_tile), the tile-word built-ins (tile_set_*, tile_get_*) and the tile
// set queries tileset_get_name, tileset_get_texture and tileset_get_uvs.

// Registers every layer built-in with Function_Add, in its fixed order.
void Layers_RegisterBuiltins();
