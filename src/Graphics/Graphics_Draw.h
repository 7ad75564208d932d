#pragma once
// The global draw state of 2D drawing (draw colour, draw alpha, circle precision, the corner-id
// switch) and the untextured primitives of the draw_* built-ins: points, lines, arrows,
// rectangles, round rectangles, triangles, ellipses, the healthbar, the button and the user
// primitive. Every primitive writes its vertices straight into the renderer's batch
// (GR_AllocVerts) at the current draw depth; nothing here allocates memory or owns GPU objects.
//
// Colours: scripts pass 0xBBGGRR; vertex colours are 0xAABBGGRR. The draw colour keeps the draw
// alpha in its top byte. Most primitives add one pixel (the primitive offset) to the x and y of
// the coordinates they receive, as told per primitive in the source. Main thread only.

#include <cstdint>

// ---- colour helpers ----

// (blue & 0xFF) << 16 | (green & 0xFF) << 8 | (red & 0xFF).
uint32_t Colour_MakeRGB(int32_t red, int32_t green, int32_t blue);
// truncate(alpha x 255) held in 0..255 as the top byte of the colour's low 24 bits.
uint32_t Colour_WithAlpha(uint32_t colour, float alpha);

// ---- draw state ----

// colour & 0xFFFFFF with the draw alpha on top.
void Draw_SetColour(uint32_t colour);
// Clamped to 0..1, times 255, truncated; replaces the draw colour's top byte.
void Draw_SetAlpha(float alpha);
// The draw colour without alpha (0xBBGGRR).
uint32_t Draw_GetColour();
// The draw colour with the draw alpha on top (0xAABBGGRR): the colour of untinted primitives.
uint32_t Draw_GetColourWithAlpha();
// draw alpha / 255.
float Draw_GetAlpha();
// The draw alpha byte 0..255.
uint32_t Draw_GetAlphaByte();

// The game's start draw colour (the options' "@@DrawColour", else black). Setting it also makes
// it the draw colour, under the current draw alpha.
void Draw_SetStartColour(uint32_t colour);
uint32_t Draw_GetStartColour();
// The draw colour back to the start colour and the draw alpha to 255 (game end).
void Draw_ResetColourAndAlpha();

// n held in 4..64 and rounded down to a multiple of 4; rebuilds the circle table.
void Draw_SetCirclePrecision(int n);
void Draw_ResetCirclePrecision(); // 24
int Draw_GetCirclePrecision();
// cos and sin of 2 pi i / n for i = 0..n (n the precision).
const float* Draw_GetCircleCos();
const float* Draw_GetCircleSin();

// shader_enable_corner_id.
void Draw_SetCornerIdMode(bool on);
bool Draw_GetCornerIdMode();

// Hands the draw alpha and the corner-id switch to the renderer's hook table.
void Draw_InstallHooks();

// flushes the batch and clears colour (made opaque), depth (1) and stencil (0) of the target.
void Draw_Clear(uint32_t colour);
// The same with the alpha byte of `alpha` (clamped, x 255, truncated).
void Draw_ClearAlpha(uint32_t colour, float alpha);

// ---- primitives ----

void Draw_Point(float x, float y);
void Draw_PointColour(float x, float y, uint32_t colour);
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2);
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1, uint32_t colour2);
void Draw_Arrow(float x1, float y1, float x2, float y2, float size);
// Colours are full 0xAABBGGRR words (the callers put the alpha on).
void Draw_RectangleRaw(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                       uint32_t colour4, bool outline);
// Script colours; the draw alpha is put on.
void Draw_Rectangle(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                    uint32_t colour4, bool outline);
void Draw_RoundRect(float x1, float y1, float x2, float y2, float xradius, float yradius, bool outline);
void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float xradius, float yradius, uint32_t centre,
                          uint32_t edge, bool outline);
void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1, uint32_t colour2,
                         uint32_t colour3, bool outline);
void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void Draw_Circle(float x, float y, float r, bool outline);
void Draw_CircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline);
void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minimum,
                    uint32_t middle, uint32_t maximum, int direction, bool showBack, bool showBorder);
void Draw_Button(float x1, float y1, float x2, float y2, bool up);

// The user primitive: at most kDrawPrimitiveMaxVerts vertices; later ones are dropped.
constexpr int kDrawPrimitiveMaxVerts = 1001;
// `texture`: -1 untextured, an existing texture id, or a page-entry handle (above 16384) whose
// texture then maps 0..1 onto the entry's rectangle. Anything else reports "Illegal texture
// supplied." and leaves the primitive untextured.
void Draw_PrimitiveBegin(int kind, int64_t texture);
void Draw_Vertex(float x, float y);
void Draw_VertexColour(float x, float y, uint32_t colour, float alpha);
void Draw_VertexTexture(float x, float y, float u, float v);
void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
void Draw_PrimitiveEnd();
int Draw_GetPrimitiveVertexCount();
