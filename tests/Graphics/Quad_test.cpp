#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "GraphicsFixture.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "support/OutputCapture.h"

namespace {

class QuadTest : public GraphicsTest
{
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        m_page = Texture_CreateRenderTarget(256, 256, false, false, 4); // a 256 x 256 page
        // A 40 x 24 frame cropped to (10, 4)-(30, 20), at (64, 32) on the page.
        m_entry = TPageEntry{64, 32, 20, 16, 10, 4, 20, 16, 40, 24, int16_t(m_page)};
        TPageEntry_Register(&m_entry);
    }
    void TearDown() override
    {
        TPageEntry_Unregister(&m_entry);
        GraphicsTest::TearDown();
    }

    int m_page = -1;
    TPageEntry m_entry{};
};

void ExpectCorner(const GRVertex24& v, float x, float y)
{
    EXPECT_NEAR(v.x, x, 1e-3f);
    EXPECT_NEAR(v.y, y, 1e-3f);
}

} // namespace

TEST_F(QuadTest, CroppedFrameSpansItsRectangle)
{
    ASSERT_TRUE(TPageEntry_Draw(&m_entry, 20, 12, 100, 100, 1, 1, 0, 0xFFFFFF, 1));
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(Batches()[0].primitive, pr_trianglelist);
    EXPECT_EQ(Batches()[0].texture, Texture_GetGPUTexture(m_page));
    ExpectCorner(v[0], 90, 92);
    ExpectCorner(v[1], 110, 92);
    ExpectCorner(v[2], 110, 108);
    ExpectCorner(v[3], 110, 108);
    ExpectCorner(v[4], 90, 108);
    ExpectCorner(v[5], 90, 92);
    EXPECT_FLOAT_EQ(v[0].u, 64.0f / 256);
    EXPECT_FLOAT_EQ(v[2].v, 48.0f / 256);
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(v[0].z, 5.0f);
}

TEST_F(QuadTest, PartsAreClippedToTheCroppedImage)
{
    // Entirely in the transparent margin: nothing, but success.
    EXPECT_TRUE(TPageEntry_DrawPartExt(&m_entry, 0, 0, 5, 5, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Batches().empty());

    // Past the right edge: stops at it (general form alike).
    const uint32_t colours[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(TPageEntry_DrawGeneral(&m_entry, 20, 4, 100, 16, 0, 0, 1, 1, 0, colours, 1));
    std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[2], 10, 16);
    EXPECT_FLOAT_EQ(v[1].u, (64.0f + 20) / 256);

    // Rotated a quarter turn with unequal scales: a part starting 4 pixels into the left margin
    // moves 4 x the x scale along the rotated x axis (which points up the screen).
    ClearBatches();
    const float quarter = float(M_PI / 2);
    ASSERT_TRUE(TPageEntry_DrawPartExt(&m_entry, 6, 4, 10, 10, 100, 100, 3, 0.5f, quarter, 0xFFFFFF, 1));
    v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[0], 100, 100 - 4 * 3);
    // And one starting 2 pixels into the top margin moves 2 x the y scale along the rotated y axis.
    ClearBatches();
    ASSERT_TRUE(TPageEntry_DrawPartExt(&m_entry, 10, 2, 10, 10, 100, 100, 3, 0.5f, quarter, 0xFFFFFF, 1));
    v = AllVertices();
    ExpectCorner(v[0], 100 + 2 * 0.5f, 100);
}

TEST_F(QuadTest, AlphaBytesAndCornerIds)
{
    EXPECT_EQ(GR_AlphaByteTruncated(1.5f), 255u);
    EXPECT_EQ(GR_AlphaByteTruncated(-0.2f), 0u);
    EXPECT_EQ(GR_AlphaByteTruncated(0.5f), 127u);
    EXPECT_EQ(GR_AlphaByteRounded(0.5f), 128u);
    EXPECT_EQ(GR_AlphaByteRounded(1.5f), 255u);
    EXPECT_EQ(GR_AlphaByteRounded(-0.2f), 0u);

    m_cornerIds = true;
    ASSERT_TRUE(TPageEntry_Draw(&m_entry, 0, 0, 0, 0, 1, 1, 0, 0x00808080, 1));
    const std::vector<GRVertex24> v = AllVertices();
    const uint32_t expected[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        const uint32_t c = v[size_t(i)].colour;
        EXPECT_EQ((c & 1) + 2 * ((c >> 16) & 1), expected[i]) << "vertex " << i;
    }
}

TEST_F(QuadTest, WholeTextureTilingStartsLeftOfTheAreaAndKeepsTheColour)
{
    const int texture = Texture_CreateRenderTarget(32, 32, true, false, 4);
    ASSERT_TRUE(Texture_DrawTiled(texture, 0, 0, 40, 0, 1, 1, true, false, 0, 0, 100, 100, 0x0000FF, 1));
    const std::vector<RecordedBatch> draws = Batches();
    ASSERT_FALSE(draws.empty());
    // Each tile is a fan of four, drawn on its own as the list (0, 1, 2), (0, 2, 3).
    EXPECT_EQ(draws[0].primitive, pr_trianglelist);
    ASSERT_EQ(draws[0].vertices.size(), 6u);
    EXPECT_FLOAT_EQ(draws[0].vertices[0].x, -24);
    EXPECT_FLOAT_EQ(draws[0].vertices[3].x, -24);
    EXPECT_EQ(draws[0].vertices[0].colour, 0xFF0000FFu);
    // Columns -24, 8, 40, 72: the last starts inside the area.
    EXPECT_EQ(draws.size(), 4u);
}

TEST_F(QuadTest, TinyScalesDoNotFloodTheBatch)
{
    COutputCapture capture(STDOUT_FILENO);
    const int texture = Texture_CreateRenderTarget(32, 32, true, false, 4);
    // One-pixel tiles over a 4000 x 4000 area: 16 million tiles.
    EXPECT_FALSE(Texture_DrawTiled(texture, 0, 0, 0, 0, 1.0f / 32, 1.0f / 32, true, true, 0, 0, 4000, 4000, 0, 1));
    GR_SetView(0, 0, 4000, 4000, 0);
    EXPECT_FALSE(TPageEntry_DrawTiled(&m_entry, 0, 0, 0, 0, 0.001f, 0.001f, true, true, 0xFFFFFF, 1));
    EXPECT_TRUE(Batches().empty());
    EXPECT_NE(capture.Finish().find("tiles skipped"), std::string::npos);

    // A sane page tiling is written in runs of whole quads.
    GR_SetView(0, 0, 640, 480, 0);
    ClearBatches();
    ASSERT_TRUE(TPageEntry_DrawTiled(&m_entry, 0, 0, 0, 0, 1, 1, true, true, 0xFFFFFF, 1));
    size_t total = 0;
    for (const RecordedBatch& b : Batches()) {
        EXPECT_EQ(b.vertices.size() % 6, 0u);
        EXPECT_LE(b.vertices.size(), size_t(kGRMaxBatchVerts));
        total += b.vertices.size();
    }
    // (640 + 39) / 40 + 2 = 18 columns, (480 + 23) / 24 + 2 = 22 rows.
    EXPECT_EQ(total, size_t(18 * 22 * 6));
}

TEST_F(QuadTest, ScriptNumbersResolveOnlyToKnownEntries)
{
    EXPECT_EQ(Texture_ResolveHandle(m_page), m_page);
    EXPECT_EQ(Texture_ResolveHandle(-1), -1);
    EXPECT_EQ(Texture_ResolveHandle(TPageEntry_GetHandle(&m_entry)), m_page);
    // Numbers that are not handles of known entries are never read as addresses.
    EXPECT_EQ(Texture_ResolveHandle(123456789), -1);
    EXPECT_EQ(Texture_ResolveHandle(TPageEntry_GetHandle(&m_entry) + 2), -1);
    EXPECT_EQ(Texture_ResolveHandle(int64_t(0x7FFFFFFFFFFFll)), -1);
    EXPECT_EQ(TPageEntry_FromHandle(42), nullptr);
    // An entry naming a texture that does not exist resolves to none, and draws nothing.
    TPageEntry orphan = m_entry;
    orphan.texture = 900;
    TPageEntry_Register(&orphan);
    EXPECT_EQ(Texture_ResolveHandle(TPageEntry_GetHandle(&orphan)), -1);
    EXPECT_FALSE(TPageEntry_Draw(&orphan, 0, 0, 0, 0, 1, 1, 0, 0, 1));
    TPageEntry_Unregister(&orphan);
    EXPECT_FALSE(Texture_Draw(777, 0, 0, 0, 0, 1, 1, 0, 0, 1));
}
