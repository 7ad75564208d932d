#pragma once
// Drawing tiles of a tile set: whole room tilemaps (the room drawing and draw_tilemap) and single
// tiles (draw_tile).
//
// A tile word (TileData, Room_Layers.h) is anded with the tilemap's mask and the global mask
// before it is looked at; its index picks, through the tile set's frame table at the animation
// frame, the image tile to show (0: nothing). An index at or above the tile set's tile count
// names no tile and draws nothing. Mirror exchanges left and right, flip top and bottom, rotate
// turns the tile by 90 degrees, all inside the tile's cell.
//
// Tile sets whose image lies untrimmed on its page (or is a texture of its own) take the fast
// path: cells outside the visible rectangle are culled and the quads are written straight into
// the primitive batch, six vertices a cell (top-left, top-right, bottom-left, bottom-left,
// top-right, bottom-right), many cells per request. A trimmed or cropped image is drawn tile by
// tile through CBackground::DrawGeneral.
//
// Main thread only.

#include <cstdint>

#include "Graphics/Graphics_View.h"

class CBackground;
struct CLayer;
struct CLayerTilemapElement;
struct GRTexture;

struct TilesetDrawInfo
{
    GRTexture* texture = nullptr;
    float originU = 0, originV = 0; // the first tile's top-left
    float tileU = 0, tileV = 0;     // one tile's size
    float stepU = 0, stepV = 0;     // from one tile to the next
    float xScale = 1, yScale = 1;   // the image's scale on its page
    bool fast = false;
};

// False when the tile set cannot draw (no tile geometry or no texture).
bool Tileset_GetDrawInfo(const CBackground* tileset, TilesetDrawInfo* info);

// The texture coordinates of the four corners (top-left, top-right, bottom-left, bottom-right;
// u then v each) of image tile `imageTile` for a tile word's mirror, flip and rotate bits.
void Tileset_TileCorners(const CBackground& tileset, const TilesetDrawInfo& info, uint32_t imageTile, uint32_t word,
                         float corners[8]);

// Draws a tilemap. With a layer: at the element's position plus the layer's at the current draw
// depth; without (draw_tilemap): at (x, y) at `depth`.
void TilemapElement_Draw(const GRRect& visible, CLayer* layer, CLayerTilemapElement* tilemap, float x, float y,
                         float depth);
// Draws one tile word of a tile set at (x, y) at `depth` (draw_tile). The word is anded with the
// global mask; the frame wraps into the frames per tile.
void Tileset_DrawTile(int32_t tileset, uint32_t word, int32_t frame, float x, float y, float depth);
