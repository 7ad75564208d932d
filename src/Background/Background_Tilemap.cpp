/*
 * Turns tile words into drawn quads, for a whole tilemap or for one tile. Both entry points first
 * get a TilesetDrawInfo, then mask the word, ask the tile set's FrameTile for the image tile and
 * skip 0. If the info is marked fast, Tileset_TileCorners and WriteTile fill vertices in the
 * batch; otherwise DrawTileSlow hands the tile to DrawGeneral. Vertices are requested for more
 * cells than may be filled, so the tilemap loop returns the unused ones at its end.
 */
#include "Background/Background_Tilemap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Background/Background_Class.h"
#include "Background/Background_Main.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Room/Room_Layers.h"

namespace {

// One vertex of layout 24: texture coordinate, colour, position.
struct TileVertex
{
    // The field order is the memory layout written to the batch: six 4-byte values make the 24
    // bytes given to GR_AllocVerts.
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(TileVertex) == 24, "vertex layout 24 is 24 bytes");

constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Takes the corners in the order Tileset_TileCorners writes them and spreads them over two
// triangles that share the diagonal from bottom-left to top-right.
void WriteTile(TileVertex* v, const float c[8], float x0, float y0, float x1, float y1, float z)
{
    // top-left, top-right, bottom-left, bottom-left, top-right, bottom-right
    v[0] = {c[0], c[1], kWhite, x0, y0, z};
    v[1] = {c[2], c[3], kWhite, x1, y0, z};
    v[2] = {c[4], c[5], kWhite, x0, y1, z};
    v[3] = v[2];
    v[4] = v[1];
    v[5] = {c[6], c[7], kWhite, x1, y1, z};
}

// One tile through the per-tile path: the image tile's source rectangle with the word's flips
// and turn, kept inside the cell at (x, y).
void DrawTileSlow(CBackground& tileset, const TilesetDrawInfo& info, uint32_t imageTile, uint32_t word, float x,
                  float y)
{
    const float tw = float(tileset.m_tileWidth), th = float(tileset.m_tileHeight);
    // The source rectangle is measured at the image's scale on its page, so tile and border sizes
    // are scaled before the position is worked out.
    const float tws = tw * info.xScale, ths = th * info.yScale;
    const float bxs = float(tileset.m_borderX) * info.xScale, bys = float(tileset.m_borderY) * info.yScale;
    const uint32_t column = imageTile % uint32_t(tileset.m_tileColumns);
    const uint32_t row = imageTile / uint32_t(tileset.m_tileColumns);
    // Each tile has a border on both sides, so the pitch is the tile plus two borders. With
    // 16-pixel tiles, a border of 2, 8 columns and scale 1, tile 10 is column 2, row 1, at left 42
    // and top 22.
    const float left = float(column) * (2.0f * bxs + tws) + bxs;
    const float top = float(row) * (2.0f * bys + ths) + bys;
    const float xs = (word & kTileMirror) != 0 ? -1.0f : 1.0f;
    const float ys = (word & kTileFlip) != 0 ? -1.0f : 1.0f;
    const float hw = tw / 2.0f, hh = th / 2.0f;
    float px, py, angle;
    if ((word & kTileRotate) != 0) {
        // A turned tile extends along the other axis, so the flip now shifts x by the tile height
        // and the mirror shifts y by its width. Unflipped 16-pixel tiles start at x + 16, y.
        px = x + (hh + hh * ys);
        py = y + (hw - hw * xs);
        angle = -90.0f;
    } else {
        // A negative scale draws backwards from the origin, so the origin moves to the far edge: a
        // mirrored 16-pixel tile starts at x + 16, an unmirrored one at x.
        px = x + (hw - hw * xs);
        py = y + (hh - hh * ys);
        angle = 0.0f;
    }
    // Dividing by the page scale undoes the shrunken source size: a 32-pixel tile held at scale
    // 0.5 has a 16-pixel source and is drawn at scale 2.
    tileset.DrawGeneral(left, top, tws, ths, px, py, xs / info.xScale, ys / info.yScale, angle, kWhite, kWhite, kWhite,
                        kWhite, 1.0f);
}

// Converting a non-finite or out-of-range value to an integer is undefined in C++, so the former
// give 0 and large ones are clamped to 4e18 either way, inside the 64-bit range.
int64_t TruncToInt(float value)
{
    if (!std::isfinite(value))
        return 0;
    const double t = std::trunc(double(value));
    return t < -4e18 ? int64_t(-4e18) : (t > 4e18 ? int64_t(4e18) : int64_t(t));
}

} // namespace

bool Tileset_GetDrawInfo(const CBackground* tileset, TilesetDrawInfo* info)
{
    *info = TilesetDrawInfo{};
    if (tileset == nullptr || !tileset->IsTileSet())
        return false;
    const TPageEntry* entry = tileset->GetPageEntry();
    // Without a page entry the image fills its own texture, so there is no page offset and the
    // scales keep their default of 1.
    if (entry == nullptr) {
        if (!Texture_Exists(tileset->GetTextureId()))
            return false;
        const TextureEntry* texture = Texture_FindEntry(tileset->GetTextureId());
        info->texture = texture->texture;
        info->tileU = float(tileset->m_tileWidth) * texture->invTextureWidth;
        info->tileV = float(tileset->m_tileHeight) * texture->invTextureHeight;
        info->originU = float(tileset->m_borderX) * texture->invTextureWidth;
        info->originV = float(tileset->m_borderY) * texture->invTextureHeight;
        info->stepU = 2.0f * info->originU + info->tileU;
        info->stepV = 2.0f * info->originV + info->tileV;
        info->fast = true;
        return true;
    }
    if (!Texture_Exists(entry->texture))
        return false;
    const TextureEntry* texture = Texture_FindEntry(entry->texture);
    info->texture = texture->texture;
    // An image 256 wide stored 128 wide gives 0.5. The test avoids dividing by zero.
    info->xScale = entry->originalWidth > 0 ? float(entry->width) / float(entry->originalWidth) : 1.0f;
    info->yScale = entry->originalHeight > 0 ? float(entry->height) / float(entry->originalHeight) : 1.0f;
    if (entry->xOffset != 0 || entry->yOffset != 0 || entry->targetWidth != entry->originalWidth ||
        entry->targetHeight != entry->originalHeight)
        return true; // trimmed: tile by tile
    const float borderU = float(tileset->m_borderX) * texture->invTextureWidth * info->xScale;
    const float borderV = float(tileset->m_borderY) * texture->invTextureHeight * info->yScale;
    info->tileU = float(tileset->m_tileWidth) * texture->invTextureWidth * info->xScale;
    info->tileV = float(tileset->m_tileHeight) * texture->invTextureHeight * info->yScale;
    // The entry's position is already in texture pixels and is not scaled, unlike the border,
    // which is in image pixels.
    info->originU = float(entry->x) * texture->invTextureWidth + borderU;
    info->originV = float(entry->y) * texture->invTextureHeight + borderV;
    info->stepU = 2.0f * borderU + info->tileU;
    info->stepV = 2.0f * borderV + info->tileV;
    info->fast = true;
    return true;
}

void Tileset_TileCorners(const CBackground& tileset, const TilesetDrawInfo& info, uint32_t imageTile, uint32_t word,
                         float c[8])
{
    const uint32_t columns = uint32_t(tileset.m_tileColumns);
    float uL = float(imageTile % columns) * info.stepU + info.originU;
    float uR = uL + info.tileU;
    float vT = float(imageTile / columns) * info.stepV + info.originV;
    float vB = vT + info.tileV;
    // Mirror and flip act on the image's own axes, so they must come before the turn; swapping the
    // order would change tiles that combine them.
    if ((word & kTileMirror) != 0)
        std::swap(uL, uR);
    if ((word & kTileFlip) != 0)
        std::swap(vT, vB);
    // top-left, top-right, bottom-left, bottom-right
    float tl[2] = {uL, vT}, tr[2] = {uR, vT}, bl[2] = {uL, vB}, br[2] = {uR, vB};
    // Each corner takes the coordinates of its neighbour, so the image's top-left appears at the
    // top-right, a clockwise quarter turn. The top-left is saved first because it is overwritten
    // first.
    if ((word & kTileRotate) != 0) {
        const float keepTL[2] = {tl[0], tl[1]};
        std::memcpy(tl, bl, sizeof tl);
        std::memcpy(bl, br, sizeof bl);
        std::memcpy(br, tr, sizeof br);
        std::memcpy(tr, keepTL, sizeof tr);
    }
    c[0] = tl[0], c[1] = tl[1], c[2] = tr[0], c[3] = tr[1];
    c[4] = bl[0], c[5] = bl[1], c[6] = br[0], c[7] = br[1];
}

void TilemapElement_Draw(const GRRect& visible, CLayer* layer, CLayerTilemapElement* tilemap, float x, float y,
                         float depth)
{
    if (tilemap == nullptr || tilemap->cells == nullptr || tilemap->width <= 0 || tilemap->height <= 0)
        return;
    CBackground* tileset = Background_FindByIndex(tilemap->tileset);
    TilesetDrawInfo info;
    if (!Tileset_GetDrawInfo(tileset, &info))
        return;
    const uint32_t mask = tilemap->mask & g_TilemapGlobalMask;
    float bx = x, by = y, z;
    if (layer != nullptr) {
        bx = tilemap->x + layer->x;
        by = tilemap->y + layer->y;
        z = GR_GetDrawDepth();
    } else {
        const float previous = GR_GetDrawDepth();
        GR_SetDrawDepth(depth);
        z = GR_GetDrawDepth();
        GR_SetDrawDepth(previous);
    }
    // The remainder keeps the frame within 32 bits; 3.7 becomes 3, and a negative frame stays
    // negative.
    const int32_t frame = int32_t(TruncToInt(tilemap->frame) % (int64_t(1) << 30));
    const int64_t tw = tileset->m_tileWidth, th = tileset->m_tileHeight;
    const int64_t width = tilemap->width;

    // This path does no culling and visits every cell of the map.
    if (!info.fast) {
        for (int64_t row = 0; row < tilemap->height; ++row)
            for (int64_t column = 0; column < width; ++column) {
                const uint32_t word = tilemap->cells[row * width + column] & mask;
                const uint32_t t = tileset->FrameTile(word & kTileIndexMask, frame);
                if (t != 0)
                    DrawTileSlow(*tileset, info, t, word, float(column * tw) + bx, float(row * th) + by);
            }
        return;
    }

    const int64_t ibx = TruncToInt(bx), iby = TruncToInt(by);
    // The range is half-open and clamped to the map. With 32-pixel tiles at 0 and a view from 100
    // to 200, it is 3 to 7, so columns 3 to 6 are drawn, the last covering 192 to 223.
    const int64_t firstColumn = std::max<int64_t>((int64_t(visible.left) - ibx) / tw, 0);
    const int64_t endColumn = std::min<int64_t>((int64_t(visible.right) - ibx + tw) / tw, width);
    const int64_t firstRow = std::max<int64_t>((int64_t(visible.top) - iby) / th, 0);
    const int64_t endRow = std::min<int64_t>((int64_t(visible.bottom) - iby + th) / th, tilemap->height);
    if (firstRow >= endRow || firstColumn >= endColumn)
        return;
    // A cell takes six vertices; the minimum of 1 keeps a tiny batch limit from giving requests
    // for nothing.
    const int64_t maxCells = std::max<int64_t>(GR_GetMaxBatchVerts() / 6, 1);
    int64_t unvisited = (endRow - firstRow) * (endColumn - firstColumn);
    TileVertex* out = nullptr;
    int64_t room = 0; // cells left in the current request
    float corners[8];
    for (int64_t row = firstRow; row < endRow; ++row) {
        const uint32_t* cells = tilemap->cells + row * width;
        const float y0 = float(row * th) + by, y1 = y0 + float(th);
        // The count drops in the loop header so that cells skipped by `continue` are counted too.
        // It includes the current cell.
        for (int64_t column = firstColumn; column < endColumn; ++column, --unvisited) {
            const uint32_t word = cells[column] & mask;
            const uint32_t t = tileset->FrameTile(word & kTileIndexMask, frame);
            if (t == 0)
                continue;
            if (room == 0) {
                // Asks for no more than could still be needed. With 1000 full cells and a limit of
                // 400, the requests are 400, 400 and 200.
                const int64_t cellsWanted = std::min(unvisited, maxCells);
                out = static_cast<TileVertex*>(
                    GR_AllocVerts(pr_trianglelist, info.texture, 24, uint32_t(cellsWanted * 6)));
                if (out == nullptr)
                    return;
                room = cellsWanted;
            }
            Tileset_TileCorners(*tileset, info, t, word, corners);
            const float x0 = float(column * tw) + bx;
            WriteTile(out, corners, x0, y0, x0 + float(tw), y1, z);
            out += 6;
            --room;
        }
    }
    // A new request is made only when the last is used up, so just the final one can have a
    // remainder: 3 cells left return 18 vertices.
    if (room > 0)
        GR_UnallocVerts(uint32_t(room * 6));
}

void Tileset_DrawTile(int32_t tilesetIndex, uint32_t word, int32_t frame, float x, float y, float depth)
{
    CBackground* tileset = Background_FindByIndex(tilesetIndex);
    TilesetDrawInfo info;
    if (!Tileset_GetDrawInfo(tileset, &info))
        return;
    word &= g_TilemapGlobalMask;
    const uint32_t t = tileset->FrameTile(word & kTileIndexMask, frame);
    if (t == 0)
        return;
    // Both paths below draw at the current depth, so it is changed for this tile and put back even
    // when no vertices could be had.
    const float previous = GR_GetDrawDepth();
    GR_SetDrawDepth(depth);
    if (info.fast) {
        auto* out = static_cast<TileVertex*>(GR_AllocVerts(pr_trianglelist, info.texture, 24, 6));
        if (out != nullptr) {
            float corners[8];
            Tileset_TileCorners(*tileset, info, t, word, corners);
            WriteTile(out, corners, x, y, x + float(tileset->m_tileWidth), y + float(tileset->m_tileHeight),
                      GR_GetDrawDepth());
        }
    } else {
        DrawTileSlow(*tileset, info, t, word, x, y);
    }
    GR_SetDrawDepth(previous);
}
