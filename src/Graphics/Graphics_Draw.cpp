/*
 * Builds the vertices of 2D shapes from coordinates, the shared draw colour and alpha, and a
 * precomputed circle table. Public functions settle the colours, then hand the geometry to a few
 * core routines, which reserve batch memory and fill it in place; when the reservation yields
 * null, that part of the shape is dropped. The draw state lives in one static struct and the user
 * primitive in another, so calls affect each other. The circle table has to exist before ellipses
 * or round rectangles are drawn. User primitives follow the order begin, vertices, end: they
 * gather in a static array and reach the batch only at the end.
 */
#include "Graphics/Graphics_Draw.h"

#include <algorithm>
#include <cmath>

#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Support/Support_Colour.h"

namespace {

constexpr float kPrimitiveOffset = 1.0f;
constexpr float kPi = 3.1415927f;
// A precision of n fills entries 0 to n inclusive, so the maximum of 64 needs 65 entries; 66
// leaves one to spare.
constexpr int kCircleTableSize = 66;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// The top byte of `colour` equals `alpha` at all times: each setter that changes one rewrites the
// other's share. That is why shapes in the draw colour can use `colour` directly as their vertex
// colour.
struct DrawState
{
    uint32_t alpha = 255;
    uint32_t colour = kOpaqueBlack;
    uint32_t startColour = 0; // 0xBBGGRR
    // 0 means the circle table has not been built. The ellipse and round rectangle cores read this
    // field directly and do not build the table themselves.
    int circlePrecision = 0;
    float circleCos[kCircleTableSize] = {};
    float circleSin[kCircleTableSize] = {};
    bool cornerIds = false;
};
DrawState s_draw;

// One vertex of the position-colour layout (16 bytes).
struct Vertex16
{
    float x, y, z;
    uint32_t colour;
};
// The size is also the stride passed to GR_AllocVerts by Alloc16, so a new member here would put
// every later vertex at the wrong place.
static_assert(sizeof(Vertex16) == 16, "layout 16 is 16 bytes");

// One vertex of the 2D quad layout (24 bytes).
struct Vertex24
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(Vertex24) == 24, "layout 24 is 24 bytes");

// Callers test the result for null and skip drawing. They then have to write all `count` vertices,
// because the reserved range already counts as part of the batch.
Vertex16* Alloc16(int32_t type, uint32_t count)
{
    return static_cast<Vertex16*>(GR_AllocVerts(type, nullptr, 16, count));
}

Vertex24* Alloc24(int32_t type, GRTexture* texture, uint32_t count)
{
    return static_cast<Vertex24*>(GR_AllocVerts(type, texture, 24, count));
}

// A script colour under the draw alpha.
inline uint32_t WithDrawAlpha(uint32_t colour) { return (colour & 0xFFFFFFu) | s_draw.alpha << 24; }

// A whole number gets 0.01 more, so that the last pixel row or column is covered.
inline float NudgeWhole(float v) { return v == std::trunc(v) ? v + 0.01f : v; }

// The user primitive.
struct UserPrimitive
{
    int kind = 0;
    int texture = -1;
    // Set only when the entry's texture exists. Non-null switches on the remapping of texture
    // coordinates in AddPrimitiveVertex.
    const TPageEntry* entry = nullptr;
    float textureWidth = 1.0f;
    float textureHeight = 1.0f;
    int count = 0;
    Vertex24 vertices[kDrawPrimitiveMaxVerts];
};
UserPrimitive s_primitive;

// Stores one vertex for Draw_PrimitiveEnd. The draw depth is read now, so a depth change between
// two vertices gives them different z values.
void AddPrimitiveVertex(float x, float y, float u, float v, uint32_t colour)
{
    if (s_primitive.count >= kDrawPrimitiveMaxVerts)
        return;
    if (s_primitive.entry != nullptr) {
        // Maps 0..1 within the entry to 0..1 within the whole texture. With an entry at x 64,
        // width 32, on a texture 256 wide, u = 0.5 becomes (16 + 64) / 256 = 0.3125.
        const TPageEntry* e = s_primitive.entry;
        u = (float(e->width) * u + float(e->x)) / s_primitive.textureWidth;
        v = (float(e->height) * v + float(e->y)) / s_primitive.textureHeight;
    }
    s_primitive.vertices[s_primitive.count++] = Vertex24{u, v, colour, x, y, GR_GetDrawDepth()};
}

// Draws the ellipse inside the box of two corners, with as many segments as the circle precision.
// The outline uses `edgeColour` alone; the filled form blends from the centre to the edge.
void EllipseCore(float x1, float y1, float x2, float y2, uint32_t centreColour, uint32_t edgeColour, bool outline)
{
    x1 += kPrimitiveOffset;
    y1 += kPrimitiveOffset;
    x2 += kPrimitiveOffset;
    y2 += kPrimitiveOffset;
    const float cx = (x1 + x2) * 0.5f, cy = (y1 + y2) * 0.5f;
    // The absolute values let the corners come in either order. For x 10 to 30 the shifted box is
    // 11 to 31, giving centre 21 and radius 10.
    const float rx = std::fabs(x2 - x1) * 0.5f, ry = std::fabs(y2 - y1) * 0.5f;
    const int n = s_draw.circlePrecision;
    const float z = GR_GetDrawDepth();
    if (outline) {
        // One vertex more than there are segments: the last table entry is a full turn and lands
        // on the first point, which closes the strip.
        Vertex16* v = Alloc16(pr_linestrip, uint32_t(n + 1));
        if (v == nullptr)
            return;
        for (int i = 0; i <= n; ++i)
            v[i] = Vertex16{cx + s_draw.circleCos[i] * rx, cy + s_draw.circleSin[i] * ry, z, edgeColour};
        return;
    }
    Vertex16* v = Alloc16(pr_trianglelist, uint32_t(3 * n));
    if (v == nullptr)
        return;
    // Separate triangles, so the shape can share a batch with other triangle lists; precision 24
    // makes 72 vertices. Triangle i reads table entries i and i + 1, the last one being entry n.
    for (int i = 0; i < n; ++i) {
        v[3 * i] = Vertex16{cx, cy, z, centreColour};
        v[3 * i + 1] = Vertex16{cx + s_draw.circleCos[i] * rx, cy + s_draw.circleSin[i] * ry, z, edgeColour};
        v[3 * i + 2] = Vertex16{cx + s_draw.circleCos[i + 1] * rx, cy + s_draw.circleSin[i + 1] * ry, z, edgeColour};
    }
}

void TriangleCore(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
                  bool outline)
{
    const float z = GR_GetDrawDepth();
    const float o = kPrimitiveOffset;
    if (outline) {
        Vertex24* v = Alloc24(pr_linestrip, nullptr, 4);
        if (v == nullptr)
            return;
        v[0] = Vertex24{0, 0, c1, x1 + o, y1 + o, z};
        v[1] = Vertex24{0, 0, c2, x2 + o, y2 + o, z};
        v[2] = Vertex24{0, 0, c3, x3 + o, y3 + o, z};
        // A line strip does not close by itself, so the first corner is repeated.
        v[3] = v[0];
        return;
    }
    Vertex24* v = Alloc24(pr_trianglelist, nullptr, 3);
    if (v == nullptr)
        return;
    v[0] = Vertex24{0, 0, c1, x1 + o, y1 + o, z};
    v[1] = Vertex24{0, 0, c2, x2 + o, y2 + o, z};
    v[2] = Vertex24{0, 0, c3, x3 + o, y3 + o, z};
}

// Draws a thick line as a four-cornered fan, with each colour held along its own end. The ends are
// cut square at the two points, not extended past them.
void LineWidthCore(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2)
{
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    // A zero length has no direction and would divide by zero below. Written as a negation, the
    // test also rejects NaN.
    if (!(len > 0.0f))
        return;
    const float h = width * 0.5f;
    // The line's direction turned by 90 degrees and scaled to half the width. From (0, 0) to (10,
    // 0) at width 4 it is (0, 2), so the corners lie at y 3 and -1 once the offset of 1 is added.
    const float nx = -dy * h / len, ny = dx * h / len;
    const float X1 = x1 + kPrimitiveOffset, Y1 = y1 + kPrimitiveOffset;
    const float X2 = x2 + kPrimitiveOffset, Y2 = y2 + kPrimitiveOffset;
    Vertex16* v = Alloc16(pr_trianglefan, 4);
    if (v == nullptr)
        return;
    const float z = GR_GetDrawDepth();
    // The corners go round the quad; swapping the last two would make the fan fold over itself.
    v[0] = Vertex16{X1 + nx, Y1 + ny, z, c1};
    v[1] = Vertex16{X2 + nx, Y2 + ny, z, c2};
    v[2] = Vertex16{X2 - nx, Y2 - ny, z, c2};
    v[3] = Vertex16{X1 - nx, Y1 - ny, z, c1};
}

// Draws a fan around the centre, or a strip along the rim, from four quarter arcs of the circle
// table. The straight sides come from joining the end of one arc to the start of the next.
void RoundRectCore(float x1, float y1, float x2, float y2, float xradius, float yradius, uint32_t centre, uint32_t edge,
                   bool outline)
{
    float left = std::min(x1, x2), right = std::max(x1, x2);
    float top = std::min(y1, y2), bottom = std::max(y1, y2);
    right = NudgeWhole(right) + kPrimitiveOffset;
    bottom = NudgeWhole(bottom) + kPrimitiveOffset;
    left += kPrimitiveOffset;
    top += kPrimitiveOffset;
    const float w = std::fabs(right - left), h = std::fabs(bottom - top);
    // The radii act as full widths of the corner ellipses, since the arcs use half of them.
    // Limiting them to the sides keeps `hx` and `hy` from going negative; at the limit the shape
    // becomes a plain ellipse.
    const float xr = std::min(w, xradius), yr = std::min(h, yradius);
    const float cx = (left + right) * 0.5f, cy = (top + bottom) * 0.5f;
    const float hx = w * 0.5f - xr * 0.5f, hy = h * 0.5f - yr * 0.5f;
    const int p = s_draw.circlePrecision;
    const int q = p / 4;
    // Each arc has q + 1 points, as both its ends are included, so four make p + 4; the centre and
    // the closing point add two. For p = 24 that is 4 x 7 + 2 = 30. The sum holds only while p is
    // a multiple of 4.
    const uint32_t count = uint32_t(p + 6);
    Vertex24* v = Alloc24(outline ? pr_linestrip : pr_trianglefan, nullptr, count);
    if (v == nullptr)
        return;
    const float z = GR_GetDrawDepth();
    int k = 0;
    v[k++] = Vertex24{0, 0, centre, cx, cy, z};
    // Arc centres in the order of the table's quadrants: arc 0 covers positive cosine and sine,
    // hence the right side at the larger y, and the others follow as the angle grows.
    const float arcX[4] = {cx + hx, cx - hx, cx - hx, cx + hx};
    const float arcY[4] = {cy + hy, cy + hy, cy - hy, cy - hy};
    for (int arc = 0; arc < 4; ++arc)
        for (int i = arc * q; i <= (arc + 1) * q; ++i)
            v[k++] = Vertex24{
                0, 0, edge, arcX[arc] + s_draw.circleCos[i] * xr * 0.5f, arcY[arc] + s_draw.circleSin[i] * yr * 0.5f,
                z};
    v[k++] = v[1];
    // The strip must not start at the centre, so its first vertex moves onto the rim. This leaves
    // a first segment of zero length and keeps the vertex count the same for both forms.
    if (outline)
        v[0] = v[1];
}

} // namespace

// ---- colour helpers ----

uint32_t Colour_MakeRGB(int32_t red, int32_t green, int32_t blue)
{
    // Channels wrap rather than clamp: 300 becomes 44 and -1 becomes 255.
    return (uint32_t(blue) & 0xFF) << 16 | (uint32_t(green) & 0xFF) << 8 | (uint32_t(red) & 0xFF);
}

uint32_t Colour_WithAlpha(uint32_t colour, float alpha)
{
    const float scaled = alpha * 255.0f;
    uint32_t a = 0;
    // The range is tested before the conversion because casting an out-of-range float to an
    // integer is undefined. NaN fails both tests and gives 0; an alpha of 0.5 gives 127.
    if (scaled >= 255.0f)
        a = 255;
    else if (scaled > 0.0f)
        a = uint32_t(scaled);
    return a << 24 | (colour & 0xFFFFFFu);
}

// ---- draw state ----

void Draw_SetColour(uint32_t colour) { s_draw.colour = WithDrawAlpha(colour); }

void Draw_SetAlpha(float alpha)
{
    s_draw.alpha = Colour_AlphaToByte(alpha);
    s_draw.colour = WithDrawAlpha(s_draw.colour);
}

uint32_t Draw_GetColour() { return s_draw.colour & 0xFFFFFFu; }
uint32_t Draw_GetColourWithAlpha() { return s_draw.colour; }
float Draw_GetAlpha() { return float(s_draw.alpha) / 255.0f; }
uint32_t Draw_GetAlphaByte() { return s_draw.alpha; }

void Draw_SetStartColour(uint32_t colour)
{
    s_draw.startColour = colour & 0xFFFFFFu;
    Draw_SetColour(s_draw.startColour);
}

uint32_t Draw_GetStartColour() { return s_draw.startColour; }

void Draw_ResetColourAndAlpha()
{
    // The alpha has to be reset first, since Draw_SetColour takes the top byte from it.
    s_draw.alpha = 255;
    Draw_SetColour(s_draw.startColour);
}

void Draw_SetCirclePrecision(int n)
{
    n = std::clamp(n, 4, 64);
    // Round rectangles need quarter turns to fall exactly on table entries. A request for 30
    // becomes 28, 3 becomes 4 and 100 becomes 64.
    n -= n % 4;
    s_draw.circlePrecision = n;
    // Runs up to and including n, so that users of the table can read entry i + 1 without
    // wrapping. Entries above n keep old values and must not be read.
    for (int i = 0; i <= n; ++i) {
        const float angle = 2.0f * float(i) * kPi / float(n);
        s_draw.circleCos[i] = std::cos(angle);
        s_draw.circleSin[i] = std::sin(angle);
    }
}

void Draw_ResetCirclePrecision() { Draw_SetCirclePrecision(24); }

// Builds the default table on first use, so the result is never 0.
int Draw_GetCirclePrecision()
{
    if (s_draw.circlePrecision == 0)
        Draw_ResetCirclePrecision();
    return s_draw.circlePrecision;
}

// Points into the static table: the address stays the same, but the contents change with the
// precision. Unlike Draw_GetCirclePrecision this does not build the table, so ask for the
// precision first; it also tells how far to read.
const float* Draw_GetCircleCos() { return s_draw.circleCos; }
const float* Draw_GetCircleSin() { return s_draw.circleSin; }

void Draw_SetCornerIdMode(bool on) { s_draw.cornerIds = on; }
bool Draw_GetCornerIdMode() { return s_draw.cornerIds; }

// Stores functions rather than values, so each hook call sees the state of that moment. It also
// makes sure the circle table exists before drawing starts.
void Draw_InstallHooks()
{
    g_GRHooks.getDrawAlpha = Draw_GetAlpha;
    g_GRHooks.getCornerIdMode = Draw_GetCornerIdMode;
    if (s_draw.circlePrecision == 0)
        Draw_ResetCirclePrecision();
}

void Draw_Clear(uint32_t colour)
{
    // Shapes still waiting in the batch were drawn before the clear; flushed later, they would
    // appear on top of it.
    GR_FlushBatch();
    GR_Clear(colour | 0xFF000000u, 1.0f, 0, 3);
}

void Draw_ClearAlpha(uint32_t colour, float alpha)
{
    GR_FlushBatch();
    GR_Clear(Colour_CombineAlphaByte(colour, Colour_AlphaToByte(alpha)), 1.0f, 0, 3);
}

// ---- primitives ----

void Draw_Point(float x, float y) { Draw_PointColour(x, y, s_draw.colour); }

// The top byte of `colour` is replaced by the draw alpha, so Draw_Point can pass the full draw
// colour unchanged.
void Draw_PointColour(float x, float y, uint32_t colour)
{
    Vertex16* v = Alloc16(pr_pointlist, 1);
    if (v != nullptr)
        v[0] = Vertex16{x + kPrimitiveOffset, y + kPrimitiveOffset, GR_GetDrawDepth(), WithDrawAlpha(colour)};
}

void Draw_Line(float x1, float y1, float x2, float y2)
{
    Draw_LineColour(x1, y1, x2, y2, s_draw.colour, s_draw.colour);
}

void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2)
{
    Vertex16* v = Alloc16(pr_linelist, 2);
    if (v == nullptr)
        return;
    const float z = GR_GetDrawDepth();
    v[0] = Vertex16{x1 + kPrimitiveOffset, y1 + kPrimitiveOffset, z, WithDrawAlpha(colour1)};
    v[1] = Vertex16{x2 + kPrimitiveOffset, y2 + kPrimitiveOffset, z, WithDrawAlpha(colour2)};
}

void Draw_LineWidth(float x1, float y1, float x2, float y2, float width)
{
    LineWidthCore(x1, y1, x2, y2, width, s_draw.colour, s_draw.colour);
}

void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1, uint32_t colour2)
{
    LineWidthCore(x1, y1, x2, y2, width, WithDrawAlpha(colour1), WithDrawAlpha(colour2));
}

// Draws the shaft as a thin line and then the head as a filled triangle with its tip on the second
// point.
void Draw_Arrow(float x1, float y1, float x2, float y2, float size)
{
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0.0f))
        return;
    Draw_Line(x1, y1, x2, y2);
    // The head is never longer than the line. (a, b) is the line's direction scaled to the head's
    // length, and the base corners stand a third of that length to either side. From (0, 0) to
    // (10, 0) with size 6, the tip is (11, 1) and the base corners are (5, 3) and (5, -1).
    const float e = std::min(len, size);
    const float a = dx * e / len, b = dy * e / len;
    Vertex24* v = Alloc24(pr_trianglelist, nullptr, 3);
    if (v == nullptr)
        return;
    const float z = GR_GetDrawDepth(), o = kPrimitiveOffset;
    const uint32_t c = s_draw.colour;
    v[0] = Vertex24{0, 0, c, x2 - a - b / 3.0f + o, y2 - b + a / 3.0f + o, z};
    v[1] = Vertex24{0, 0, c, x2 + o, y2 + o, z};
    v[2] = Vertex24{0, 0, c, x2 - a + b / 3.0f + o, y2 - b - a / 3.0f + o, z};
}

void Draw_RectangleRaw(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                       uint32_t colour4, bool outline)
{
    // Only the second point is shifted, and before sorting, so the first point stays where it was
    // given. For x 10 to 20 the span is 10 to 21.01, the last 0.01 coming from NudgeWhole.
    x2 += kPrimitiveOffset;
    y2 += kPrimitiveOffset;
    const float left = std::min(x1, x2), right = NudgeWhole(std::max(x1, x2));
    const float top = std::min(y1, y2), bottom = NudgeWhole(std::max(y1, y2));
    const float z = GR_GetDrawDepth();
    Vertex24* v = Alloc24(outline ? pr_linestrip : pr_trianglefan, nullptr, 5);
    if (v == nullptr)
        return;
    // Colours belong to the sorted corners, clockwise from the top left on a y-down screen,
    // whichever way round the points came in.
    v[0] = Vertex24{0, 0, colour1, left, top, z};
    v[1] = Vertex24{0, 0, colour2, right, top, z};
    v[2] = Vertex24{0, 0, colour3, right, bottom, z};
    v[3] = Vertex24{0, 0, colour4, left, bottom, z};
    // Closes the outline strip. In the fan it only adds a triangle without area, so both forms can
    // use five vertices.
    v[4] = v[0];
    if (!outline)
        return;
    // The outline's corners are drawn again as points, so that the corner pixels do not depend on
    // how line ends are rasterised.
    Vertex24* p = Alloc24(pr_pointlist, nullptr, 4);
    if (p == nullptr)
        return;
    p[0] = Vertex24{0, 0, colour1, left, top, z};
    p[1] = Vertex24{0, 0, colour2, right, top, z};
    p[2] = Vertex24{0, 0, colour3, right, bottom, z};
    p[3] = Vertex24{0, 0, colour4, left, bottom, z};
}

void Draw_Rectangle(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                    uint32_t colour4, bool outline)
{
    Draw_RectangleRaw(x1, y1, x2, y2, WithDrawAlpha(colour1), WithDrawAlpha(colour2), WithDrawAlpha(colour3),
                      WithDrawAlpha(colour4), outline);
}

void Draw_RoundRect(float x1, float y1, float x2, float y2, float xradius, float yradius, bool outline)
{
    RoundRectCore(x1, y1, x2, y2, xradius, yradius, s_draw.colour, s_draw.colour, outline);
}

void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float xradius, float yradius, uint32_t centre,
                          uint32_t edge, bool outline)
{
    RoundRectCore(x1, y1, x2, y2, xradius, yradius, WithDrawAlpha(centre), WithDrawAlpha(edge), outline);
}

void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline)
{
    TriangleCore(x1, y1, x2, y2, x3, y3, s_draw.colour, s_draw.colour, s_draw.colour, outline);
}

void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1, uint32_t colour2,
                         uint32_t colour3, bool outline)
{
    TriangleCore(x1, y1, x2, y2, x3, y3, WithDrawAlpha(colour1), WithDrawAlpha(colour2), WithDrawAlpha(colour3),
                 outline);
}

void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline)
{
    EllipseCore(x1, y1, x2, y2, s_draw.colour, s_draw.colour, outline);
}

void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline)
{
    EllipseCore(x1, y1, x2, y2, WithDrawAlpha(centre), WithDrawAlpha(edge), outline);
}

void Draw_Circle(float x, float y, float r, bool outline) { Draw_Ellipse(x - r, y - r, x + r, y + r, outline); }

void Draw_CircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline)
{
    Draw_EllipseColour(x - r, y - r, x + r, y + r, centre, edge, outline);
}

// Draws the optional background over the full box, then a bar shortened along one axis. The
// background stays visible when the amount is 0, but the bar and its border are left out.
void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minimum,
                    uint32_t middle, uint32_t maximum, int direction, bool showBack, bool showBorder)
{
    if (showBack) {
        Draw_Rectangle(x1, y1, x2, y2, back, back, back, back, false);
        // Colour 0 is black, and Draw_Rectangle puts the draw alpha on it.
        if (showBorder)
            Draw_Rectangle(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    amount = std::clamp(amount, 0.0f, 100.0f);
    // The negated test also stops NaN, which passes through std::clamp unchanged.
    if (!(amount > 0.0f))
        return;
    float left = x1, top = y1, right = x2, bottom = y2;
    // The direction picks the edge that stays fixed: x2 for 1, y1 for 2, y2 for 3, and x1 for any
    // other value. With x 0 to 200 and amount 25, the default fills 0 to 50 and direction 1 fills
    // 150 to 200.
    switch (direction) {
    case 1: left = x2 - (x2 - x1) * amount / 100.0f; break;
    case 2: bottom = y1 + (y2 - y1) * amount / 100.0f; break;
    case 3: top = y2 - (y2 - y1) * amount / 100.0f; break;
    default: right = x1 + (x2 - x1) * amount / 100.0f; break;
    }
    // Two ramps meet at 50. An amount of 75 merges `middle` and `maximum` with factor 0.5, and 25
    // merges `minimum` and `middle` with factor 0.5.
    const uint32_t colour = amount > 50.0f ? Colour_Merge(middle, maximum, (amount - 50.0f) / 50.0f)
                                           : Colour_Merge(minimum, middle, amount / 50.0f);
    Draw_Rectangle(left, top, right, bottom, colour, colour, colour, colour, false);
    if (showBorder)
        Draw_Rectangle(left, top, right, bottom, 0, 0, 0, 0, true);
}

void Draw_Button(float x1, float y1, float x2, float y2, bool up)
{
    const uint32_t light = up ? 0xFFFFFFu : 0x808080u, dark = up ? 0x808080u : 0xFFFFFFu;
    // Two triangles split the box along the diagonal from top right to bottom left; the face then
    // covers all but a rim of about two pixels, which leaves the bevel. Lowered, the two shades
    // swap.
    Draw_TriangleColour(x1, y1, x2, y1, x1, y2, light, light, light, false);
    Draw_TriangleColour(x1, y2, x2, y1, x2, y2, dark, dark, dark, false);
    // The raw form is enough here, because the draw colour already carries the draw alpha.
    Draw_RectangleRaw(x1 + 2, y1 + 2, x2 - 2, y2 - 2, s_draw.colour, s_draw.colour, s_draw.colour, s_draw.colour,
                      false);
}

void Draw_PrimitiveBegin(int kind, int64_t texture)
{
    // Every field is set anew, so vertices of a primitive that was never ended are dropped and no
    // old texture or entry carries over.
    s_primitive.count = 0;
    s_primitive.kind = kind;
    s_primitive.texture = -1;
    s_primitive.entry = nullptr;
    s_primitive.textureWidth = s_primitive.textureHeight = 1.0f;
    if (texture == -1)
        return;
    // The range is tested before the value is narrowed to int. An id in range without a texture
    // falls through to the error below, as do negative values other than -1.
    if (texture >= 0 && texture <= 16384 && Texture_Exists(int(texture))) {
        s_primitive.texture = int(texture);
        return;
    }
    const TPageEntry* entry = texture > 16384 ? TPageEntry_FromHandle(texture) : nullptr;
    if (entry == nullptr) {
        GRHook_ReportError("Illegal texture supplied.");
        return;
    }
    const int id = entry->texture;
    s_primitive.texture = id;
    // Without the texture the entry stays unset, so later vertices keep their texture coordinates
    // as given.
    if (Texture_Exists(id)) {
        const GRTexture* gpu = Texture_GetGPUTexture(id);
        s_primitive.entry = entry;
        if (gpu != nullptr && gpu->width > 0 && gpu->height > 0) {
            s_primitive.textureWidth = float(gpu->width);
            s_primitive.textureHeight = float(gpu->height);
        }
    }
}

void Draw_Vertex(float x, float y) { AddPrimitiveVertex(x, y, 0.0f, 0.0f, s_draw.colour); }

// The alpha comes from the argument and replaces the draw alpha, unlike in the other coloured
// shapes.
void Draw_VertexColour(float x, float y, uint32_t colour, float alpha)
{
    AddPrimitiveVertex(x, y, 0.0f, 0.0f, Colour_CombineAlphaByte(colour, Colour_AlphaToByte(alpha)));
}

void Draw_VertexTexture(float x, float y, float u, float v) { AddPrimitiveVertex(x, y, u, v, s_draw.colour); }

void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha)
{
    AddPrimitiveVertex(x, y, u, v, Colour_CombineAlphaByte(colour, Colour_AlphaToByte(alpha)));
}

// Sends the gathered vertices to the batch if they form at least one primitive. The vertices and
// their count are left in place until the next Draw_PrimitiveBegin.
void Draw_PrimitiveEnd()
{
    const int n = s_primitive.count;
    int primitives = 0;
    // Strips and fans can come out negative here: one vertex in a fan gives -1, which the test
    // below treats like 0. A triangle list of 7 vertices gives 2 primitives, so 6 vertices are
    // sent.
    switch (s_primitive.kind) {
    case pr_pointlist: primitives = n; break;
    case pr_linelist: primitives = n / 2; break;
    case pr_linestrip: primitives = n - 1; break;
    case pr_trianglelist: primitives = n / 3; break;
    case pr_trianglestrip:
    case pr_trianglefan: primitives = n - 2; break;
    default: return;
    }
    if (primitives <= 0)
        return;
    // Lists send whole primitives only: a stray vertex would shift every later primitive of the batch.
    const int sent = s_primitive.kind == pr_linelist       ? primitives * 2
                     : s_primitive.kind == pr_trianglelist ? primitives * 3
                                                           : n;
    // Looked up again because the texture may have gone since Draw_PrimitiveBegin; the primitive
    // is then drawn untextured.
    GRTexture* texture = Texture_Exists(s_primitive.texture) ? Texture_GetGPUTexture(s_primitive.texture) : nullptr;
    Vertex24* v = Alloc24(s_primitive.kind, texture, uint32_t(sent));
    // The batch wants the vertex count up front, which is known only now; hence the copy from the
    // static array.
    if (v != nullptr)
        std::copy(s_primitive.vertices, s_primitive.vertices + sent, v);
}

int Draw_GetPrimitiveVertexCount() { return s_primitive.count; }
