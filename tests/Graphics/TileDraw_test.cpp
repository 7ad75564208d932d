// Tile drawing on the recording device: the tile set's geometry (tile index to source rectangle
// with borders and the page position), the tile word's mirror, flip and rotate bits as vertex
// and texture-coordinate tables, empty and out-of-range tiles, masks, culling to the visible
// rectangle, batches of many cells, and the per-tile path of trimmed images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Background/Background_Class.h"
#include "Background/Background_Main.h"
#include "Background/Background_Tilemap.h"
#include "Graphics_API/TexturesM.h"
#include "GraphicsFixture.h"
#include "Room/Room_Layers.h"
#include "support/BackgroundTestSupport.h"

namespace {

constexpr float kTexW = 256.0f, kTexH = 128.0f;

// A texel position of the texture from a texture coordinate.
struct Texel
{
    float x, y;
    bool operator==(const Texel& o) const { return std::fabs(x - o.x) < 1e-3f && std::fabs(y - o.y) < 1e-3f; }
};

class TileDrawTest : public GraphicsTest
{
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        std::vector<uint32_t> pixels(256 * 128, 0xFFFFFFFFu);
        m_texture = Texture_CreateFromPixels(256, 128, pixels.data(), uint32_t(pixels.size() * 4));
        ASSERT_GE(m_texture, 0);
        // Seven 16 x 8 tiles, borders (2, 1), three a row, the image at (32, 16) on the page.
        TestBackground tiles = TestTileSet(7, 16, 8, 2, 1, 3, int16_t(m_texture), 32, 16);
        // Tile 6 shows nothing: its frame table entry is 0.
        tiles.frames[6] = 0;
        // Background 1: the same image stored trimmed on its page (drawn tile by tile).
        TestBackground trimmed = tiles;
        trimmed.page[6] = int16_t(trimmed.page[6] - 4); // target width below the untrimmed width
        trimmed.page[2] = trimmed.page[6];
        ASSERT_TRUE(LoadTestBackgrounds({tiles, trimmed}, true, &m_file));
        m_tileset = Background_FindByIndex(0);
        g_Version2Runtime = true;
        ClearBatches();
    }
    void TearDown() override
    {
        Background_FreeAll();
        g_TilemapGlobalMask = kTileDefaultMask;
        g_Version2Runtime = false;
        GraphicsTest::TearDown();
    }

    // The texel rectangle of image tile t: left, top (right and bottom are 16 and 8 further).
    static Texel TileOrigin(uint32_t t)
    {
        return {32.0f + float(t % 3) * 20.0f + 2.0f, 16.0f + float(t / 3) * 10.0f + 1.0f};
    }
    static Texel TexelOf(const GRVertex24& v) { return {v.u * kTexW, v.v * kTexH}; }

    // A tilemap over the given cells (row-major), not on a layer.
    CLayerTilemapElement Map(std::vector<uint32_t>& cells, int32_t width, int32_t height)
    {
        CLayerTilemapElement map;
        map.type = LAYER_ELEMENT_TILEMAP;
        map.tileset = 0;
        map.width = width;
        map.height = height;
        map.cells = cells.data();
        return map;
    }
    // The top-left corner of each quad drawn (every six vertices, the first).
    std::vector<std::pair<float, float>> QuadCorners()
    {
        std::vector<std::pair<float, float>> out;
        const std::vector<GRVertex24> v = AllVertices();
        EXPECT_EQ(v.size() % 6, 0u);
        for (size_t i = 0; i + 5 < v.size(); i += 6)
            out.emplace_back(v[i].x, v[i].y);
        return out;
    }

    std::vector<uint8_t> m_file;
    int m_texture = -1;
    CBackground* m_tileset = nullptr;
};

TEST_F(TileDrawTest, TileIndicesMapToSourceRectanglesPastBordersAndThePagePosition)
{
    TilesetDrawInfo info;
    ASSERT_TRUE(Tileset_GetDrawInfo(m_tileset, &info));
    EXPECT_TRUE(info.fast);
    EXPECT_EQ(info.xScale, 1.0f);
    EXPECT_NEAR(info.tileU * kTexW, 16.0f, 1e-4);
    EXPECT_NEAR(info.tileV * kTexH, 8.0f, 1e-4);
    EXPECT_NEAR(info.stepU * kTexW, 20.0f, 1e-4);
    EXPECT_NEAR(info.stepV * kTexH, 10.0f, 1e-4);
    for (uint32_t t : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 10u}) {
        float c[8];
        Tileset_TileCorners(*m_tileset, info, t, 0, c);
        const Texel origin = TileOrigin(t);
        EXPECT_TRUE((Texel{c[0] * kTexW, c[1] * kTexH} == origin)) << t;
        EXPECT_TRUE((Texel{c[6] * kTexW, c[7] * kTexH} == Texel{origin.x + 16.0f, origin.y + 8.0f})) << t;
    }
    // Page 7 (the texel values are what count, not which tile): tile 4 is column 1, row 1.
    EXPECT_TRUE((TileOrigin(4) == Texel{54.0f, 27.0f}));

    // An image stored scaled on its page (not trimmed) keeps the fast path with its scale.
    TPageEntry scaled = *m_tileset->GetPageEntry();
    scaled.width = int16_t(scaled.originalWidth / 2);
    scaled.height = int16_t(scaled.originalHeight / 2);
    CBackground copy;
    copy.m_tileWidth = 16, copy.m_tileHeight = 8, copy.m_borderX = 2, copy.m_borderY = 1, copy.m_tileColumns = 3;
    copy.m_tileFrames = m_tileset->m_tileFrames;
    copy.m_framesPerTile = 1;
    copy.m_tileCount = 7;
    copy.m_pageEntry = &scaled;
    ASSERT_TRUE(Tileset_GetDrawInfo(&copy, &info));
    EXPECT_TRUE(info.fast);
    EXPECT_EQ(info.xScale, 0.5f);
    EXPECT_NEAR(info.stepU * kTexW, 10.0f, 1e-4);
    EXPECT_NEAR(info.originU * kTexW, 33.0f, 1e-4);
    copy.m_pageEntry = nullptr;
    copy.m_tileFrames = nullptr;

    // The trimmed image goes tile by tile; a record without tile geometry does not draw.
    ASSERT_TRUE(Tileset_GetDrawInfo(Background_FindByIndex(1), &info));
    EXPECT_FALSE(info.fast);
    CBackground plain;
    EXPECT_FALSE(Tileset_GetDrawInfo(&plain, &info));
    EXPECT_FALSE(Tileset_GetDrawInfo(nullptr, &info));
}

// An image of its own (not on a page): texture coordinates over the whole texture.
TEST_F(TileDrawTest, AnImageOfItsOwnDrawsOverItsWholeTexture)
{
    CBackground own;
    const std::vector<uint32_t> pixels(64 * 32, 0xFFFFFFFFu);
    ASSERT_TRUE(own.SetBitmap(64, 32, pixels.data(), pixels.size()));
    own.CreateTexture();
    own.m_tileWidth = 8, own.m_tileHeight = 8, own.m_borderX = 1, own.m_borderY = 2, own.m_tileColumns = 6;
    const uint32_t frames[2] = {0, 7};
    own.m_tileFrames = frames;
    own.m_framesPerTile = 1;
    own.m_tileCount = 2;
    TilesetDrawInfo info;
    ASSERT_TRUE(Tileset_GetDrawInfo(&own, &info));
    EXPECT_TRUE(info.fast);
    float c[8];
    Tileset_TileCorners(own, info, 7, 0, c); // column 1, row 1
    EXPECT_NEAR(c[0] * 64.0f, 10.0f + 1.0f, 1e-4);
    EXPECT_NEAR(c[1] * 32.0f, 12.0f + 2.0f, 1e-4);
    EXPECT_NEAR(c[6] * 64.0f, 19.0f, 1e-4);
    EXPECT_NEAR(c[7] * 32.0f, 22.0f, 1e-4);
    own.m_tileFrames = nullptr;
}

// One tile at (100, 50): six vertices top-left, top-right, bottom-left, bottom-left, top-right,
// bottom-right; the corners' texels follow the word's bits.
TEST_F(TileDrawTest, WordBitsTurnTheTexelsAtTheCorners)
{
    const Texel o = TileOrigin(4);
    const float L = o.x, T = o.y, R = o.x + 16.0f, B = o.y + 8.0f;
    const struct
    {
        uint32_t bits;
        Texel tl, tr, bl, br;
    } cases[] = {
        {0, {L, T}, {R, T}, {L, B}, {R, B}},
        {kTileMirror, {R, T}, {L, T}, {R, B}, {L, B}},
        {kTileFlip, {L, B}, {R, B}, {L, T}, {R, T}},
        {kTileRotate, {L, B}, {L, T}, {R, B}, {R, T}},
        {kTileMirror | kTileFlip, {R, B}, {L, B}, {R, T}, {L, T}},
        {kTileMirror | kTileRotate, {R, B}, {R, T}, {L, B}, {L, T}},
        {kTileFlip | kTileRotate, {L, T}, {L, B}, {R, T}, {R, B}},
        {kTileMirror | kTileFlip | kTileRotate, {R, T}, {R, B}, {L, T}, {L, B}},
    };
    for (const auto& c : cases) {
        ClearBatches();
        // Bits 19 to 27 and 31 do not matter to drawing.
        Tileset_DrawTile(0, 4 | c.bits | 0x00F80000u, 0, 100.0f, 50.0f, -20.0f);
        const std::vector<RecordedBatch> batches = Batches();
        ASSERT_EQ(batches.size(), 1u) << c.bits;
        const std::vector<GRVertex24>& v = batches[0].vertices;
        ASSERT_EQ(v.size(), 6u) << c.bits;
        const float xy[6][2] = {{100, 50}, {116, 50}, {100, 58}, {100, 58}, {116, 50}, {116, 58}};
        const Texel texels[6] = {c.tl, c.tr, c.bl, c.bl, c.tr, c.br};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(v[i].x, xy[i][0]) << c.bits << " vertex " << i;
            EXPECT_EQ(v[i].y, xy[i][1]) << c.bits << " vertex " << i;
            EXPECT_TRUE(TexelOf(v[i]) == texels[i])
                << std::hex << c.bits << std::dec << " vertex " << i << ": " << TexelOf(v[i]).x << ","
                << TexelOf(v[i]).y << " not " << texels[i].x << "," << texels[i].y;
            EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
            EXPECT_EQ(v[i].z, -20.0f);
        }
    }
}

TEST_F(TileDrawTest, EmptyMissingAndOutOfRangeTilesDrawNothing)
{
    const struct
    {
        const char* what;
        int32_t tileset;
        uint32_t word;
        uint32_t globalMask;
    } cases[] = {
        {"index 0", 0, kTileMirror, kTileDefaultMask},
        {"bit 19 only", 0, 0x80000, kTileDefaultMask},
        {"index at the tile count", 0, 7, kTileDefaultMask},
        {"index far above the tile count", 0, 0x7FFFF, kTileDefaultMask},
        {"frame table entry 0", 0, 6, kTileDefaultMask},
        {"masked off by the global mask", 0, 5, 0x7FFFFFF0},
        {"missing tile set", 9, 1, kTileDefaultMask},
    };
    for (const auto& c : cases) {
        g_TilemapGlobalMask = c.globalMask;
        Tileset_DrawTile(c.tileset, c.word, 0, 0.0f, 0.0f, 0.0f);
        EXPECT_TRUE(AllVertices().empty()) << c.what;
        ClearBatches();
    }
}

// A 4 x 3 map at (10, 20): only cells with a tile that exists are drawn, each in its cell; the
// tilemap's own mask and the global mask both apply; the stored words are untouched.
TEST_F(TileDrawTest, ATilemapDrawsItsNonEmptyCellsInPlace)
{
    std::vector<uint32_t> cells = {
        1,
        0,
        7,
        2 | kTileMirror, // 7: at the tile count
        0x80000,
        3,
        0x7FFFF,
        5, // bit 19 only; far out of range
        6,
        4,
        1 | kTileFlip,
        0x10, // 6: frame entry 0; 0x10 masked below
    };
    const std::vector<uint32_t> stored = cells;
    CLayerTilemapElement map = Map(cells, 4, 3);
    map.mask = 0x7FFFFFEF; // hides bit 4 of the index: 0x10 becomes 0, 5 stays
    TilemapElement_Draw(GRRect{0, 0, 640, 480}, nullptr, &map, 10.0f, 20.0f, 0.0f);
    std::vector<std::pair<float, float>> drawn = QuadCorners();
    std::sort(drawn.begin(), drawn.end());
    std::vector<std::pair<float, float>> expected = {
        {10, 20}, {58, 20}, {26, 28}, {58, 28}, {26, 36}, {42, 36},
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(cells, stored);

    // The global mask takes index 1's bit away (cells 1 and 1|flip become empty).
    ClearBatches();
    g_TilemapGlobalMask = 0x7FFFFFFE;
    TilemapElement_Draw(GRRect{0, 0, 640, 480}, nullptr, &map, 10.0f, 20.0f, 0.0f);
    EXPECT_EQ(QuadCorners().size(), 4u);
}

// Cells wholly outside the visible rectangle are not visited; the culling works on whole cells.
TEST_F(TileDrawTest, CellsOutsideTheVisibleRectangleAreCulled)
{
    std::vector<uint32_t> cells(8 * 8, 1);
    CLayerTilemapElement map = Map(cells, 8, 8);
    // Columns from (40 - 10) / 16 = 1 to (70 - 10 + 16) / 16 = 4, rows from (30 - 20) / 8 = 1 to
    // (45 - 20 + 8) / 8 = 4.
    TilemapElement_Draw(GRRect{40, 30, 70, 45}, nullptr, &map, 10.5f, 20.0f, 0.0f);
    std::vector<std::pair<float, float>> drawn = QuadCorners();
    ASSERT_EQ(drawn.size(), 9u);
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn.front(), std::make_pair(26.5f, 28.0f));
    EXPECT_EQ(drawn.back(), std::make_pair(58.5f, 44.0f));
    // Entirely off to the left or above: nothing.
    ClearBatches();
    TilemapElement_Draw(GRRect{-500, -500, -200, -200}, nullptr, &map, 10.0f, 20.0f, 0.0f);
    EXPECT_TRUE(AllVertices().empty());
}

// More cells than one request of the batch holds: every drawn cell is there once, and the room
// asked for but not used (empty cells at the end) is given back.
TEST_F(TileDrawTest, ALargeMapIsWrittenInChunksWithNothingLeftOver)
{
    const int32_t w = 120, h = 90;
    std::vector<uint32_t> cells(size_t(w) * h);
    size_t filled = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        // Every seventh cell empty, and the last rows all empty.
        const bool empty = i % 7 == 0 || i >= size_t(w) * (h - 3);
        cells[i] = empty ? 0 : 1 + uint32_t(i % 5);
        filled += empty ? 0 : 1;
    }
    CLayerTilemapElement map = Map(cells, w, h);
    TilemapElement_Draw(GRRect{0, 0, 4000, 4000}, nullptr, &map, 0.0f, 0.0f, 0.0f);
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), filled * 6);
    std::map<std::pair<int, int>, int> seen;
    for (size_t i = 0; i < v.size(); i += 6) {
        const int column = int(v[i].x) / 16, row = int(v[i].y) / 8;
        ASSERT_EQ(v[i].x, float(column * 16));
        ASSERT_EQ(v[i + 5].x, float(column * 16 + 16));
        ASSERT_EQ(v[i + 5].y, float(row * 8 + 8));
        ++seen[{column, row}];
        const uint32_t t = cells[size_t(row) * w + column];
        ASSERT_TRUE(TexelOf(v[i]) == TileOrigin(t)) << column << "," << row;
    }
    EXPECT_EQ(seen.size(), filled);
}

// The per-tile path (trimmed image): each mirrored, flipped or turned tile still covers exactly
// its own cell.
TEST_F(TileDrawTest, TrimmedImagesDrawTileByTileInsideEachCell)
{
    const uint32_t bits[] = {0,
                             kTileMirror,
                             kTileFlip,
                             kTileRotate,
                             kTileMirror | kTileFlip,
                             kTileMirror | kTileRotate,
                             kTileFlip | kTileRotate,
                             kTileMirror | kTileFlip | kTileRotate};
    std::vector<uint32_t> cells;
    for (uint32_t b : bits)
        cells.push_back(2 | b);
    cells.push_back(7); // out of range: skipped
    cells.push_back(0);
    CLayerTilemapElement map = Map(cells, 10, 1);
    map.tileset = 1;
    TilemapElement_Draw(GRRect{0, 0, 640, 480}, nullptr, &map, 100.0f, 40.0f, 0.0f);
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 8u * 6u);
    for (size_t q = 0; q < 8; ++q) {
        float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
        for (size_t i = q * 6; i < q * 6 + 6; ++i) {
            left = std::min(left, v[i].x);
            right = std::max(right, v[i].x);
            top = std::min(top, v[i].y);
            bottom = std::max(bottom, v[i].y);
        }
        // Rotated tiles are 8 wide and 16 high, centred on the same cell corner rules.
        const bool turned = (bits[q] & kTileRotate) != 0;
        EXPECT_NEAR(left, 100.0f + 16.0f * float(q), 1e-3) << q;
        EXPECT_NEAR(top, 40.0f, 1e-3) << q;
        EXPECT_NEAR(right - left, turned ? 8.0f : 16.0f, 1e-3) << q;
        EXPECT_NEAR(bottom - top, turned ? 16.0f : 8.0f, 1e-3) << q;
    }
    // Unturned and unmirrored, the tile's top-left texel is image tile 2's, the image being
    // stored 56 of 60 texels wide on its page.
    float uMin = 1e9f, vMin = 1e9f;
    for (size_t i = 0; i < 6; ++i) {
        uMin = std::min(uMin, v[i].u * kTexW);
        vMin = std::min(vMin, v[i].v * kTexH);
    }
    const Texel o = TileOrigin(2);
    EXPECT_TRUE((Texel{uMin, vMin} == Texel{32.0f + (o.x - 32.0f) * 56.0f / 60.0f, o.y})) << uMin << "," << vMin;
}

} // namespace
