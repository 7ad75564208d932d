/*
 * Turns images into coloured, textured quads in the vertex batch. The image writers first resolve
 * their texture or page entry, answering false if there is none, then work out four screen
 * corners, the vertex colours and the texture coordinates. Single quads go through EmitQuad, which
 * takes the depth from the graphics state; the tiled writers request vertex space themselves, and
 * Surface_CopyRegion brackets one quad with saved and restored view state. Corners run top-left,
 * top-right, bottom-right, bottom-left throughout, so positions, colours and coordinates must keep
 * that order.
 */
#include "Graphics/Graphics_Quad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Console.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"

namespace {

// Holds the cosine and sine of one angle, so that four corners need them computed once. Since y
// grows downwards, a quarter turn (c = 0, s = 1) takes the offset (10, 0) to (x, y - 10), which is
// counter-clockwise on screen.
struct Rotation
{
    float c, s;
    explicit Rotation(float angle)
    {
        // Angles this near zero count as exactly none, so unrotated quads keep their edges exactly
        // along the axes.
        if (std::fabs(angle) < 0.0001f) {
            c = 1.0f;
            s = 0.0f;
        } else {
            c = std::cos(angle);
            s = std::sin(angle);
        }
    }
    void Apply(float x, float y, float px, float py, float* ox, float* oy) const
    {
        *ox = x + px * c + py * s;
        *oy = y - px * s + py * c;
    }
};

// The corners of a local rectangle (left, top, width, height) rotated about (x, y).
void RotatedRect(const Rotation& r, float x, float y, float left, float top, float width, float height, float out[8])
{
    // A negative width or height is not reordered: the corners swap sides while their texture
    // coordinates stay, which mirrors the image.
    r.Apply(x, y, left, top, &out[0], &out[1]);
    r.Apply(x, y, left + width, top, &out[2], &out[3]);
    r.Apply(x, y, left + width, top + height, &out[4], &out[5]);
    r.Apply(x, y, left, top + height, &out[6], &out[7]);
}

// One vertex of layout 24: texture coordinate, colour 0xAABBGGRR, position.
struct GRVertex24
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// The allocators are given the size as a literal 24, so a change of the struct must stop the
// build: 8 bytes of coordinates, 4 of colour, 12 of position.
static_assert(sizeof(GRVertex24) == 24, "vertex layout 24 is 24 bytes");

GRVertex24* AllocQuadVerts(int32_t primitive, GRTexture* texture, int count)
{
    return static_cast<GRVertex24*>(GR_AllocVerts(primitive, texture, 24, uint32_t(count)));
}

// The four corners of a quad batch's quad.
void WriteQuad(GRVertex24* v, const float corners[8], float u0, float v0, float u1, float v1, const uint32_t colours[4],
               float z)
{
    v[0] = GRVertex24{u0, v0, colours[0], corners[0], corners[1], z};
    v[1] = GRVertex24{u1, v0, colours[1], corners[2], corners[3], z};
    v[2] = GRVertex24{u1, v1, colours[2], corners[4], corners[5], z};
    v[3] = GRVertex24{u0, v1, colours[3], corners[6], corners[7], z};
}

bool EmitQuad(GRTexture* texture, const float corners[8], float u0, float v0, float u1, float v1,
              const uint32_t colours[4])
{
    // If no vertex space is given the quad is dropped and the result is still true, so a caller's
    // false speaks of its input and not of the batch.
    auto* v = static_cast<GRVertex24*>(GR_AllocQuads(texture, 24, 1));
    if (v != nullptr)
        WriteQuad(v, corners, u0, v0, u1, v1, colours, GR_GetDrawDepth());
    return true;
}

void SameColour(uint32_t colour, uint32_t alphaByte, uint32_t out[4])
{
    const uint32_t c = (colour & 0xFFFFFF) | alphaByte << 24;
    out[0] = out[1] = out[2] = out[3] = c;
}

void SetCornerIds(uint32_t colours[4])
{
    // Bit 0 of the corner number goes to red's lowest bit and bit 1 to blue's, at bit 16. Opaque
    // white at corner 2 becomes 0xFFFFFFFE: red's bit cleared, blue's set.
    for (uint32_t corner = 0; corner < 4; ++corner)
        colours[corner] = (colours[corner] & ~0x00010001u) | (corner & 1) | ((corner >> 1) & 1) << 16;
}

// The texture-table entry behind a page entry, or null (the entry's own checks included).
TextureEntry* PageTexture(TPageEntry* entry)
{
    if (entry == nullptr)
        return nullptr;
    const int id = entry->texture;
    return Texture_Exists(id) ? Texture_FindEntry(id) : nullptr;
}

void FixTargetSize(TPageEntry* entry)
{
    // DrawPagePart divides by these sizes, so zero must not stay. The change is written into the
    // entry itself and lasts beyond this draw.
    if (entry->targetWidth == 0)
        entry->targetWidth = 1;
    if (entry->targetHeight == 0)
        entry->targetHeight = 1;
}

// The part (left, top, width, height) of the untrimmed frame, clipped to the cropped image and
// drawn at (x, y) scaled and rotated. A part that starts in the transparent margin moves the
// draw point along the rotated axes, each by its own scale.
bool DrawPagePart(TPageEntry* entry, TextureEntry* texture, float left, float top, float width, float height, float x,
                  float y, float xScale, float yScale, float angle, const uint32_t colours[4])
{
    FixTargetSize(entry);
    const Rotation r(angle);
    // left is measured in the untrimmed frame. With xOffset 5, left 0, width 16, xScale 2 and no
    // rotation, d is 5: x moves right by 10, width shrinks to 11 and left becomes 0 in the cropped
    // image.
    if (left < entry->xOffset) {
        const float d = entry->xOffset - left;
        x += d * r.c * xScale;
        y -= d * r.s * xScale;
        width -= d;
        left = 0;
    } else
        left -= entry->xOffset;
    // The local offset (0, d) rotates to (d * s, d * c), so skipping a top margin also moves x
    // when the image is turned.
    if (top < entry->yOffset) {
        const float d = entry->yOffset - top;
        x += d * r.s * yScale;
        y += d * r.c * yScale;
        height -= d;
        top = 0;
    } else
        top -= entry->yOffset;
    if (left + width > entry->targetWidth)
        width = entry->targetWidth - left;
    if (top + height > entry->targetHeight)
        height = entry->targetHeight - top;
    // A part lying wholly in the transparent margin is a success with nothing to draw, not an
    // error.
    if (width <= 0 || height <= 0)
        return true;
    // The image may be stored on the page at another size than it is drawn: with 32 page pixels
    // for a target width of 64, kx is 0.5 and a part 20 wide reads 10 page pixels.
    const float kx = float(entry->width) / float(entry->targetWidth);
    const float ky = float(entry->height) / float(entry->targetHeight);
    float corners[8];
    RotatedRect(r, x, y, 0, 0, width * xScale, height * yScale, corners);
    return EmitQuad(texture->texture, corners, (entry->x + left * kx) * texture->invTextureWidth,
                    (entry->y + top * ky) * texture->invTextureHeight,
                    (entry->x + (left + width) * kx) * texture->invTextureWidth,
                    (entry->y + (top + height) * ky) * texture->invTextureHeight, colours);
}

TextureEntry* WholeTexture(int id)
{
    if (!Texture_Exists(id))
        return nullptr;
    TextureEntry* entry = Texture_FindEntry(id);
    // One zero side resets both, and the 8 by 8 size is stored in the entry, so later users of it
    // see that size too.
    if (entry->width == 0 || entry->height == 0) {
        entry->width = 8;
        entry->height = 8;
    }
    return entry;
}

} // namespace

uint32_t GR_AlphaByteTruncated(float alpha)
{
    const float a = alpha * 255.0f;
    // Written as a negated test so that NaN also ends as 0; converting NaN to an integer would be
    // undefined.
    if (!(a >= 0.0f))
        return 0;
    return a >= 255.0f ? 255u : uint32_t(a);
}

uint32_t GR_AlphaByteRounded(float alpha)
{
    const float a = alpha * 255.0f;
    if (!(a >= 0.0f))
        return 0;
    // At alpha 0.5 the product is 127.5: in the default rounding mode this gives 128, where the
    // truncating version gives 127, so swapping the two changes what is drawn.
    return a >= 255.0f ? 255u : uint32_t(std::nearbyint(a));
}

void Draw_GetQuadColours(uint32_t colour, float alpha, uint32_t corners[4])
{
    SameColour(colour, GR_AlphaByteTruncated(alpha), corners);
    if (GRHook_GetCornerIdMode())
        SetCornerIds(corners);
}

bool Texture_Draw(int texture, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, float angle,
                  uint32_t colour, float alpha)
{
    TextureEntry* entry = WholeTexture(texture);
    if (entry == nullptr)
        return false;
    uint32_t colours[4];
    SameColour(colour, GR_AlphaByteTruncated(alpha), colours);
    float corners[8];
    // Starting the rectangle at minus the scaled origin puts the origin itself on (x, y), the
    // point the rotation turns about. A 64 wide image with xOrigin 32, xScale 2 and x 100 spans 36
    // to 164 unrotated.
    RotatedRect(Rotation(angle), x, y, -xOrigin * xScale, -yOrigin * yScale, entry->width * xScale,
                entry->height * yScale, corners);
    return EmitQuad(entry->texture, corners, 0, 0, entry->width * entry->invTextureWidth,
                    entry->height * entry->invTextureHeight, colours);
}

bool TPageEntry_Draw(TPageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                     float angle, uint32_t colour, float alpha)
{
    TextureEntry* texture = PageTexture(entry);
    if (texture == nullptr)
        return false;
    FixTargetSize(entry);
    uint32_t colours[4];
    Draw_GetQuadColours(colour, alpha, colours);
    float corners[8];
    // The crop offset and the origin are both counted in the untrimmed frame, so they are
    // subtracted before scaling: xOffset 4, xOrigin 16 and xScale 2 put the left edge 24 left of
    // x.
    RotatedRect(Rotation(angle), x, y, (entry->xOffset - xOrigin) * xScale, (entry->yOffset - yOrigin) * yScale,
                entry->targetWidth * xScale, entry->targetHeight * yScale, corners);
    return EmitQuad(texture->texture, corners, entry->x * texture->invTextureWidth,
                    entry->y * texture->invTextureHeight, (entry->x + entry->width) * texture->invTextureWidth,
                    (entry->y + entry->height) * texture->invTextureHeight, colours);
}

bool Texture_DrawSimple(int texture, float x, float y)
{
    TextureEntry* entry = WholeTexture(texture);
    if (entry == nullptr)
        return false;
    uint32_t colours[4];
    Draw_GetQuadColours(0xFFFFFF, GRHook_GetDrawAlpha(), colours);
    const float w = entry->width, h = entry->height;
    const float corners[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
    return EmitQuad(entry->texture, corners, 0, 0, w * entry->invTextureWidth, h * entry->invTextureHeight, colours);
}

bool TPageEntry_DrawSimple(TPageEntry* entry, float x, float y)
{
    TextureEntry* texture = PageTexture(entry);
    if (texture == nullptr)
        return false;
    FixTargetSize(entry);
    uint32_t colours[4];
    Draw_GetQuadColours(0xFFFFFF, GRHook_GetDrawAlpha(), colours);
    const float l = x + entry->xOffset, t = y + entry->yOffset;
    const float r = l + entry->targetWidth, b = t + entry->targetHeight;
    const float corners[8] = {l, t, r, t, r, b, l, b};
    return EmitQuad(texture->texture, corners, entry->x * texture->invTextureWidth,
                    entry->y * texture->invTextureHeight, (entry->x + entry->width) * texture->invTextureWidth,
                    (entry->y + entry->height) * texture->invTextureHeight, colours);
}

bool Texture_DrawGeneral(int texture, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angle, const uint32_t colours[4], float alpha)
{
    TextureEntry* entry = WholeTexture(texture);
    if (entry == nullptr)
        return false;
    // One alpha replaces the top byte of all four colours. The part is not clipped, so a rectangle
    // reaching beyond the image gives coordinates beyond it.
    const uint32_t a = GR_AlphaByteTruncated(alpha) << 24;
    const uint32_t corners4[4] = {(colours[0] & 0xFFFFFF) | a, (colours[1] & 0xFFFFFF) | a, (colours[2] & 0xFFFFFF) | a,
                                  (colours[3] & 0xFFFFFF) | a};
    float corners[8];
    RotatedRect(Rotation(angle), x, y, 0, 0, width * xScale, height * yScale, corners);
    return EmitQuad(entry->texture, corners, left * entry->invTextureWidth, top * entry->invTextureHeight,
                    (left + width) * entry->invTextureWidth, (top + height) * entry->invTextureHeight, corners4);
}

bool Texture_DrawPartExt(int texture, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angle, uint32_t colour, float alpha)
{
    const uint32_t colours[4] = {colour, colour, colour, colour};
    return Texture_DrawGeneral(texture, left, top, width, height, x, y, xScale, yScale, angle, colours, alpha);
}

bool TPageEntry_DrawPartExt(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                            float xScale, float yScale, float angle, uint32_t colour, float alpha)
{
    TextureEntry* texture = PageTexture(entry);
    if (texture == nullptr)
        return false;
    uint32_t colours[4];
    Draw_GetQuadColours(colour, alpha, colours);
    return DrawPagePart(entry, texture, left, top, width, height, x, y, xScale, yScale, angle, colours);
}

bool TPageEntry_DrawGeneral(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                            float xScale, float yScale, float angle, const uint32_t colours[4], float alpha)
{
    TextureEntry* texture = PageTexture(entry);
    if (texture == nullptr)
        return false;
    const uint32_t a = GR_AlphaByteRounded(alpha) << 24;
    uint32_t corners4[4];
    for (int i = 0; i < 4; ++i)
        corners4[i] = (colours[i] & 0xFFFFFF) | a;
    if (GRHook_GetCornerIdMode())
        SetCornerIds(corners4);
    return DrawPagePart(entry, texture, left, top, width, height, x, y, xScale, yScale, angle, corners4);
}

bool TPageEntry_DrawPos(TPageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                        float y4, uint32_t colour, float alpha)
{
    TextureEntry* texture = PageTexture(entry);
    if (texture == nullptr)
        return false;
    uint32_t colours[4];
    Draw_GetQuadColours(colour, alpha, colours);
    // The four points are taken as they come and the cropped image fills them whole; crop offsets
    // and target size play no part.
    const float corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    return EmitQuad(texture->texture, corners, entry->x * texture->invTextureWidth,
                    entry->y * texture->invTextureHeight, (entry->x + entry->width) * texture->invTextureWidth,
                    (entry->y + entry->height) * texture->invTextureHeight, colours);
}

bool Texture_DrawTiled(int texture, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                       bool tileHorizontal, bool tileVertical, float areaLeft, float areaTop, float areaWidth,
                       float areaHeight, uint32_t colour, float alpha)
{
    TextureEntry* entry = WholeTexture(texture);
    if (entry == nullptr)
        return false;
    // Tiles step by whole pixels, the scaled size truncated: 33 pixels at scale 0.5 step by 16. A
    // step under 1, as from a zero or negative scale, is refused before it can divide.
    const double twf = std::trunc(double(entry->width) * xScale), thf = std::trunc(double(entry->height) * yScale);
    if (!(twf > 0) || !(thf > 0) || twf > 2e9 || thf > 2e9)
        return false;
    const int64_t tw = int64_t(twf), th = int64_t(thf);
    // A position or area beyond any pixel a target has (or NaN) draws nothing, which keeps the
    // tile arithmetic below inside 64 bits.
    for (const float v : {x, y, areaLeft, areaTop, areaWidth, areaHeight})
        if (!(std::fabs(v) <= 1e15f))
            return false;
    auto start = [](float position, int64_t size, bool tile, float areaStart) {
        int64_t s = int64_t(std::nearbyint(double(position)));
        if (tile) {
            // The C++ remainder keeps the sign of the dividend, so s is brought into the range
            // above -size up to 0. With position 70 and size 32, 6 becomes -26.
            s %= size;
            if (s >= 1)
                s -= size;
            // Whole tiles left of the area are skipped at once.
            if (double(areaStart) > double(s + size))
                s += int64_t(std::floor((double(areaStart) - double(s + size)) / double(size))) * size;
            // Makes the step that the floor left over. Continuing with an area that starts at 100:
            // two tiles are skipped to 38, whose end at 70 falls short, then one more step gives
            // 70, ending at 102.
            while (double(areaStart) > double(s + size))
                s += size;
        }
        return s;
    };
    const int64_t sx = start(x, tw, tileHorizontal, areaLeft), sy = start(y, th, tileVertical, areaTop);
    // Rounds up so that a tile cut by the far edge counts: from 70 with size 32 to an end at 200,
    // 130 / 32 gives 5. An untiled axis has one tile whatever the area.
    auto count = [](int64_t s, int64_t size, bool tile, float areaStart, float areaSize) -> int64_t {
        if (!tile)
            return 1;
        const double end = double(areaStart) + double(areaSize);
        return end > double(s) ? int64_t(std::ceil((end - double(s)) / double(size))) : 0;
    };
    const int64_t columns = count(sx, tw, tileHorizontal, areaLeft, areaWidth);
    const int64_t rows = count(sy, th, tileVertical, areaTop, areaHeight);
    // The single counts are tested before their product, so the multiplication happens with both
    // at most 65536 and cannot overflow.
    if (columns > kGRMaxTiles || rows > kGRMaxTiles || columns * rows > kGRMaxTiles) {
        g_DebugConsole->Output("Tiled drawing of %lld x %lld tiles skipped: more than %lld tiles\n",
                               static_cast<long long>(columns), static_cast<long long>(rows),
                               static_cast<long long>(kGRMaxTiles));
        return false;
    }
    const uint32_t c = (colour & 0xFFFFFF) | GR_AlphaByteRounded(alpha) << 24;
    const float w = entry->width * xScale, h = entry->height * yScale;
    const float u1 = entry->width * entry->invTextureWidth, v1 = entry->height * entry->invTextureHeight;
    const float z = GR_GetDrawDepth();
    for (int64_t i = 0; i < columns; ++i)
        for (int64_t j = 0; j < rows; ++j) {
            // Each tile is a separate four-vertex fan; when one gets no space, the others are
            // still tried.
            GRVertex24* v = AllocQuadVerts(pr_trianglefan, entry->texture, 4);
            if (v == nullptr)
                continue;
            const float l = float(sx + i * tw) - xOrigin * xScale, t = float(sy + j * th) - yOrigin * yScale;
            v[0] = GRVertex24{0, 0, c, l, t, z};
            v[1] = GRVertex24{u1, 0, c, l + w, t, z};
            v[2] = GRVertex24{u1, v1, c, l + w, t + h, z};
            v[3] = GRVertex24{0, v1, c, l, t + h, z};
        }
    return true;
}

bool TPageEntry_DrawTiled(TPageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                          bool tileHorizontal, bool tileVertical, uint32_t colour, float alpha)
{
    if (xScale < 0.0001f || yScale < 0.0001f)
        return false;
    TextureEntry* texture = PageTexture(entry);
    if (texture == nullptr)
        return false;
    const bool perspective = g_Version2Runtime && g_GRHooks.hasActiveCamera != nullptr && g_GRHooks.hasActiveCamera() &&
                             g_GRHooks.isActiveCameraOrthographic != nullptr && !g_GRHooks.isActiveCameraOrthographic();
    if (perspective || (!tileHorizontal && !tileVertical))
        return TPageEntry_Draw(entry, xOrigin, yOrigin, x, y, xScale, yScale, 0.0f, colour, alpha);
    FixTargetSize(entry);
    // Has to come before worldCull is read, so that the rectangle matches the current view.
    GR_UpdateCullRect();
    const GRRect& worldCull = GR_GetViewState().worldCull;
    const struct
    {
        float left, top, right, bottom;
    } cull{float(worldCull.left), float(worldCull.top), float(worldCull.right), float(worldCull.bottom)};
    // The step is the untrimmed frame, so the transparent margins remain as gaps between the
    // cropped images.
    const float tw = entry->originalWidth * xScale, th = entry->originalHeight * yScale;
    if (!(tw > 0) || !(th > 0))
        return false;
    // These values serve an axis that is not tiled: a span of one tile at the given position.
    float spanX = tw, startX = x, spanY = th, startY = y;
    if (tileHorizontal) {
        // Two tiles are added because the start can lie almost two tiles before the view. A view
        // from 0 to 640 with tw 64 gives (10 + 2) * 64 = 768; x = 100 starts at 36 - 64 = -28 and
        // x = -100 at -100, and both reach past 640.
        spanX = (std::trunc(((cull.right - cull.left) + tw - 1) / tw) + 2) * tw;
        startX = std::fmod(x - cull.left, tw) + cull.left - tw;
    }
    if (tileVertical) {
        spanY = (std::trunc(((cull.bottom - cull.top) + th - 1) / th) + 2) * th;
        startY = std::fmod(y - cull.top, th) + cull.top - th;
    }
    const double columnsF = std::trunc(double(spanX) / tw), rowsF = std::trunc(double(spanY) / th);
    if (!(columnsF > 0.0 && rowsF > 0.0)) // an empty culling rectangle (or NaN): nothing to draw
        return false;
    // Compared in double and negated, so an infinite or NaN product is refused too and the casts
    // to int below stay in range.
    if (!(columnsF * rowsF <= double(kGRMaxTiles))) {
        g_DebugConsole->Output("Tiled drawing of %.0f x %.0f tiles skipped: more than %lld tiles\n", columnsF, rowsF,
                               static_cast<long long>(kGRMaxTiles));
        return false;
    }
    const int columns = int(columnsF), rows = int(rowsF);
    uint32_t colours[4];
    Draw_GetQuadColours(colour, alpha, colours);
    const float u0 = entry->x * texture->invTextureWidth, v0 = entry->y * texture->invTextureHeight;
    const float u1 = (entry->x + entry->width) * texture->invTextureWidth;
    const float v1 = (entry->y + entry->height) * texture->invTextureHeight;
    const float w = entry->targetWidth * xScale, h = entry->targetHeight * yScale;
    const float z = GR_GetDrawDepth();
    int left = columns * rows;
    int tile = 0;
    while (left > 0) {
        // The tiles go out in runs of at most kGRMaxQuadsPerRequest quads. tile keeps counting
        // across runs, even one that got no space, so later tiles keep their places.
        const int run = std::min(left, int(kGRMaxQuadsPerRequest));
        auto* v = static_cast<GRVertex24*>(GR_AllocQuads(texture->texture, 24, uint32_t(run)));
        for (int k = 0; k < run; ++k, ++tile) {
            if (v == nullptr)
                continue;
            // Tiles run down a column first: with 3 rows, tile 7 is column 2, row 1.
            const int i = tile / rows, j = tile % rows;
            const float l = startX + entry->xOffset * xScale + float(i) * tw;
            const float t = startY + entry->yOffset * yScale + float(j) * th;
            const float corners[8] = {l, t, l + w, t, l + w, t + h, l, t + h};
            WriteQuad(v + 4 * k, corners, u0, v0, u1, v1, colours, z);
        }
        left -= run;
    }
    return true;
}

bool GR_DrawTexturedQuad(GRTexture* texture, const float corners[8], float u0, float v0, float u1, float v1,
                         const uint32_t colours[4])
{
    return EmitQuad(texture, corners, u0, v0, u1, v1, colours);
}

void Surface_CopyRegion(GRTexture* dest, float x, float y, GRTexture* source, float left, float top, float width,
                        float height)
{
    if (dest == nullptr || source == nullptr || source->width <= 0 || source->height <= 0)
        return;
    // Quads already waiting must be drawn with the old matrices before these are replaced.
    GR_FlushBatch();
    float matrices[3][16];
    // The slots are read by number and restored by the GRMatrix names, so those must stay within 0
    // to 2.
    for (int slot = 0; slot < 3; ++slot)
        GR_GetMatrix(slot, matrices[slot]);
    int32_t viewport[4];
    GR_GetViewport(&viewport[0], &viewport[1], &viewport[2], &viewport[3]);
    const bool cullingOff = GR_GetCullingOff();
    GR_SetCullingOff(true);
    // A flat copy even while the game draws in 3D with perspective.
    GR_SetView2D(0, 0, float(dest->width), float(dest->height), 0);
    const float corners[8] = {x, y, x + width, y, x + width, y + height, x, y + height};
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // Pixels become fractions of the source: left 32 in a texture 128 wide is 0.25. The size check
    // at the top keeps the divisors above zero.
    GR_DrawTexturedQuad(source, corners, left / float(source->width), top / float(source->height),
                        (left + width) / float(source->width), (top + height) / float(source->height), white);
    // The copy itself must be drawn before the view goes back, or it would be placed by the
    // caller's matrices.
    GR_FlushBatch();
    GR_SetCullingOff(cullingOff);
    GR_SetMatrices(matrices[GRMatrix_World], matrices[GRMatrix_View], matrices[GRMatrix_Projection]);
    GR_SetViewsDirty();
    GR_SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}
