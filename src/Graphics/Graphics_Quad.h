#pragma once
// Textured quads: an image, a place, a size, a rotation and colours become six vertices of
// layout 24 (top-left, top-right, bottom-right, bottom-right, bottom-left, top-left) in the
// primitive batch, through GR_AllocVerts. Each writer exists for a whole texture of the
// texture table (Texture_*) and for a texture-page entry (TPageEntry_*), whose image is a
// cropped rectangle on a shared page placed by its crop offsets.
//
// Angles are radians, counter-clockwise on screen: a local point (px, py) about (x, y) goes to
// (x + px cos a + py sin a, y - px sin a + py cos a). Colours are 0x00BBGGRR; vertex colours
// 0xAABBGGRR. All writers answer false (drawing nothing) for an unknown texture or entry.

#include <cstdint>

struct GRTexture;
struct TPageEntry;

// Most tiles one tiled draw writes; a larger tiling (a tiny scale over a big area) is refused
// with a message on the debug console.
constexpr int64_t kGRMaxTiles = 65536;

// The four corner colours of a quad (top-left, top-right, bottom-right, bottom-left) with the
// alpha byte (alpha x 255 truncated, 0 below 0, 255 above); while the corner-id mode is on the
// lowest bits of red and blue carry the corner number.
void Draw_GetQuadColours(uint32_t colour, float alpha, uint32_t corners[4]);
// alpha x 255 truncated toward zero into 0..255.
uint32_t GR_AlphaByteTruncated(float alpha);
// alpha x 255 rounded to the nearest integer (ties to even) into 0..255.
uint32_t GR_AlphaByteRounded(float alpha);

bool Texture_Draw(int texture, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, float angle,
                  uint32_t colour, float alpha);
bool TPageEntry_Draw(TPageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                     float angle, uint32_t colour, float alpha);
bool Texture_DrawSimple(int texture, float x, float y);
bool TPageEntry_DrawSimple(TPageEntry* entry, float x, float y);
bool Texture_DrawPartExt(int texture, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angle, uint32_t colour, float alpha);
bool TPageEntry_DrawPartExt(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                            float xScale, float yScale, float angle, uint32_t colour, float alpha);
bool Texture_DrawGeneral(int texture, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angle, const uint32_t colours[4], float alpha);
bool TPageEntry_DrawGeneral(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                            float xScale, float yScale, float angle, const uint32_t colours[4], float alpha);
bool TPageEntry_DrawPos(TPageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                        float y4, uint32_t colour, float alpha);
bool Texture_DrawTiled(int texture, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                       bool tileHorizontal, bool tileVertical, float areaLeft, float areaTop, float areaWidth,
                       float areaHeight, uint32_t colour, float alpha);
// `perspective`: a version-2 runtime with a non-orthographic active camera (one quad is drawn).
bool TPageEntry_DrawTiled(TPageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                          bool tileHorizontal, bool tileVertical, uint32_t colour, float alpha);
// Corners top-left, top-right, bottom-right, bottom-left.
bool GR_DrawTexturedQuad(GRTexture* texture, const float corners[8], float u0, float v0, float u1, float v1,
                         const uint32_t colours[4]);
// Copies a source rectangle into the destination, which the caller made the current target.
void Surface_CopyRegion(GRTexture* dest, float x, float y, GRTexture* source, float left, float top, float width,
                        float height);
