// Text and primitive drawing through the recording device: glyph quads, alignment offsets,
// separation, kerning, four-colour glyphs, the draw state, and primitives' vertex counts.

#include <gtest/gtest.h>

#include <cstring>

#include "../Font/FontTestSupport.h"
#include "Base/Console.h"
#include "Font/Font_Class.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Text.h"
#include "Graphics_API/TexturesM.h"
#include "GraphicsFixture.h"

namespace {

// Fixture with one test font drawn from a 64 x 32 white texture, in white at alpha 1 with
// alignment 0 on both axes. Tests change this draw state freely, because SetUp sets it again.
class TextDrawTest : public GraphicsTest
{
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        Draw_InstallHooks();
        Draw_SetAlpha(1.0f);
        Draw_SetColour(0xFFFFFF);
        g_Version2Runtime = false;
        std::vector<uint32_t> pixels(64 * 32, 0xFFFFFFFFu);
        m_texture = Texture_CreateFromPixels(64, 32, pixels.data(), uint32_t(pixels.size() * 4));
        ASSERT_GE(m_texture, 0);
        ASSERT_TRUE(LoadTestFonts({MakeTestFont()}, 17, &m_file));
        // Points the loaded font at the fixture's own texture, so a batch can be checked against
        // m_texture.
        Font_FindByIndex(0)->GetPageEntry()->texture = int16_t(m_texture);
        Text_SetFont(0);
        Text_SetHAlign(0);
        Text_SetVAlign(0);
        ClearBatches();
    }
    void TearDown() override
    {
        Text_FreeDefaultFont();
        Font_Init();
        // CornerIdsMarkEachGlyphCorner leaves this global mode on, so it is switched off here for
        // the tests that follow.
        Draw_SetCornerIdMode(false);
        GraphicsTest::TearDown();
    }
    // Top-left corners of every glyph quad drawn.
    std::vector<std::pair<float, float>> GlyphOrigins()
    {
        std::vector<std::pair<float, float>> out;
        const std::vector<GRVertex24> v = AllVertices();
        // Six vertices make a glyph, the first being its top-left corner. Writing i + 5 < size
        // keeps an empty recording out of the loop; size - 5 would wrap round, being unsigned.
        for (size_t i = 0; i + 5 < v.size(); i += 6)
            out.emplace_back(v[i].x, v[i].y);
        return out;
    }

    std::vector<uint8_t> m_file;
    int m_texture = -1;
};

using Points = std::vector<std::pair<float, float>>;

TEST_F(TextDrawTest, EachGlyphIsACellGrownByOnePixel)
{
    Draw_SetAlpha(0.5f);
    Draw_SetColour(0x123456);
    Text_Draw(10, 20, "ab", -1, -1);
    const std::vector<RecordedBatch> batches = Batches();
    ASSERT_EQ(batches.size(), 1u) << "one batch for the whole line";
    const std::vector<GRVertex24>& v = batches[0].vertices;
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(batches[0].primitive, pr_trianglelist);
    EXPECT_EQ(batches[0].texture, Texture_GetGPUTexture(m_texture));
    // 'a': cell (32, 2) 4 x 8 -> quad from (9, 19), 6 x 10; UVs over (31, 1)..(37, 11) of 64 x 32.
    EXPECT_FLOAT_EQ(v[0].x, 9.0f);
    EXPECT_FLOAT_EQ(v[0].y, 19.0f);
    EXPECT_FLOAT_EQ(v[2].x, 15.0f);
    EXPECT_FLOAT_EQ(v[2].y, 29.0f);
    EXPECT_FLOAT_EQ(v[0].u, 31.0f / 64.0f);
    EXPECT_FLOAT_EQ(v[0].v, 1.0f / 32.0f);
    EXPECT_FLOAT_EQ(v[2].u, 37.0f / 64.0f);
    EXPECT_FLOAT_EQ(v[2].v, 11.0f / 32.0f);
    EXPECT_EQ(v[0].colour, 0x7F123456u) << "alpha 0.5 truncates to 127";
    EXPECT_FLOAT_EQ(v[3].x, v[2].x);
    EXPECT_FLOAT_EQ(v[5].x, v[0].x);
    EXPECT_FLOAT_EQ(v[6].x, 14.0f) << "'b' after an advance of 5";
}

TEST_F(TextDrawTest, AlignmentAndSeparationMoveTheLines)
{
    // Expected corners are one pixel up and left of the cell. Separation -1 takes the font's line
    // height of 10, so line two is at 20 + 10 - 1 = 29. With valign 2 one line of 15 moves up
    // whole: 20 - 15 - 1 = 4. With halign 2 each line ends at x 10: 'ab' is 10 wide and starts at
    // 0, 'W' is 7 wide and starts at 3.
    struct Case
    {
        int halign, valign, separation;
        const char* text;
        Points origins;
    } cases[] = {
        {0, 0, -1, "a\nb", {{9, 19}, {9, 29}}},
        {0, 0, 15, "a\n\nb", {{9, 19}, {9, 49}}},                          // the empty line is skipped but counted
        {0, 1, 15, "a\nb\nc", {{9, 19 - 22}, {9, 34 - 22}, {9, 49 - 22}}}, // 45 / 2 = 22
        {0, 2, 15, "a", {{9, 4}}},
        {1, 0, -1, "W", {{10 - 3 - 1, 19}}}, // odd width 7 starts 3 left
        {2, 0, -1, "ab\nW", {{0 - 1, 19}, {5 - 1, 19}, {3 - 1, 29}}},
    };
    for (const Case& c : cases) {
        Text_SetHAlign(c.halign);
        Text_SetVAlign(c.valign);
        Text_Draw(c.halign == 0 ? 10.0f : (c.halign == 1 ? 10.0f : 10.0f), 20, c.text, c.separation, -1);
        EXPECT_EQ(GlyphOrigins(), c.origins) << c.text;
        ClearBatches();
    }
}

TEST_F(TextDrawTest, KerningMovesOnlyTheRightCharacterOfAPair)
{
    // 'A' advances 6 and the pair AV is kerned by -2, so 'V' sits at 6 - 2 - 1 = 3. The order VA
    // is not kerned and gives 6 - 1 = 5.
    Text_Draw(0, 0, "AV", -1, -1);
    EXPECT_EQ(GlyphOrigins(), (Points{{-1, -1}, {3, -1}})) << "6 - 2";
    ClearBatches();
    Text_Draw(0, 0, "VA", -1, -1);
    EXPECT_EQ(GlyphOrigins(), (Points{{-1, -1}, {5, -1}}));
    ClearBatches();
    // The four escaped bytes are one UTF-8 character, so three glyphs are expected and not six.
    Text_Draw(0, 0, "A\xF0\x9F\x98\x80V", -1, -1); // U+1F600 is drawn as the box
    EXPECT_EQ(GlyphOrigins().size(), 3u);
}

TEST_F(TextDrawTest, FourColourGlyphsBlendAlongTheLine)
{
    // The left corners are red and the right ones blue. Two equally wide glyphs meet at t 0.5,
    // where 127.5 is rounded up to 0x80, unlike the draw alpha, which is cut.
    Text_DrawColours(0, 0, "aa", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1.0f);
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu); // top-left at t 0
    EXPECT_EQ(v[1].colour, 0xFF800080u); // top-right at t 0.5 (rounded)
    EXPECT_EQ(v[7].colour, 0xFFFF0000u); // second glyph's top-right at t 1
}

TEST_F(TextDrawTest, TransformedTextAtATinyAngleMatchesAngleZeroAndTurnsAt90)
{
    Text_DrawTransformed(10, 20, "ab", -1, -1, 2, 2, 0.0005f);
    const std::vector<GRVertex24> tiny = AllVertices();
    ClearBatches();
    Text_DrawTransformed(10, 20, "ab", -1, -1, 2, 2, 0.0f);
    const std::vector<GRVertex24> zero = AllVertices();
    ASSERT_EQ(tiny.size(), zero.size());
    // Compared byte for byte, so even a difference in the last bit of a coordinate fails: the tiny
    // angle has to give just what 0 gives.
    for (size_t i = 0; i < tiny.size(); ++i)
        EXPECT_EQ(std::memcmp(&tiny[i], &zero[i], sizeof(GRVertex24)), 0) << i;
    // The one-pixel border scales with the glyph: the left edge is 10 - 1 * 2 = 8 and the width 6
    // * 2 = 12.
    EXPECT_FLOAT_EQ(zero[0].x, 10.0f - 2.0f);
    EXPECT_FLOAT_EQ(zero[2].x, 10.0f - 2.0f + 12.0f);
    ClearBatches();
    Text_DrawTransformed(0, 0, "a\nb", -1, -1, 1, 1, 90.0f);
    const std::vector<GRVertex24> turned = AllVertices();
    ASSERT_EQ(turned.size(), 12u);
    EXPECT_LT(turned[1].y, turned[0].y) << "the line runs upwards";
    EXPECT_NEAR(turned[6].x - turned[0].x, 10.0f, 1e-4f) << "the next line moves right by the line height";
}

TEST_F(TextDrawTest, CornerIdsMarkEachGlyphCorner)
{
    Draw_SetCornerIdMode(true);
    Text_Draw(0, 0, "a", -1, -1);
    const std::vector<GRVertex24> v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    // The corners differ in bits 0 and 16 alone: top-left has both clear, top-right bit 0 set,
    // bottom-right bit 16, bottom-left both. Vertices 3 and 5 repeat corners, so index 4 is the
    // bottom-left.
    EXPECT_EQ(v[0].colour, 0xFFFEFFFEu);
    EXPECT_EQ(v[1].colour, 0xFFFEFFFFu);
    EXPECT_EQ(v[2].colour, 0xFFFFFFFEu);
    EXPECT_EQ(v[4].colour, 0xFFFFFFFFu);
}

// ---- draw state and primitives ----

TEST_F(TextDrawTest, DrawStateKeepsAlphaInTheColour)
{
    // Values are clamped to 0..1 and held in 8 bits, so 0.5 reads back as 127 / 255.
    const struct
    {
        float set;
        float get;
    } alphas[] = {{2.0f, 1.0f}, {-1.0f, 0.0f}, {0.5f, 127.0f / 255.0f}};
    for (const auto& a : alphas) {
        Draw_SetAlpha(a.set);
        EXPECT_FLOAT_EQ(Draw_GetAlpha(), a.get);
    }
    Draw_SetAlpha(0.5f);
    Draw_SetColour(0xFF123456u);
    EXPECT_EQ(Draw_GetColour(), 0x123456u);
    EXPECT_EQ(Draw_GetColourWithAlpha(), 0x7F123456u);
    // Precision is clamped to 4..64 and cut to a multiple of 4: 30 becomes 28.
    const int precisions[][2] = {{3, 4}, {65, 64}, {30, 28}, {24, 24}};
    for (const auto& p : precisions) {
        Draw_SetCirclePrecision(p[0]);
        EXPECT_EQ(Draw_GetCirclePrecision(), p[1]);
    }
    EXPECT_EQ(Colour_WithAlpha(0xABCDEF, 2.0f), 0xFFABCDEFu);
    // 256 does not fit a byte and becomes 0; red is the low byte, so (0, 1, 2) gives 0x020100.
    EXPECT_EQ(Colour_MakeRGB(256, 1, 2), 0x020100u);
}

TEST_F(TextDrawTest, PrimitivesWriteTheirVertexCounts)
{
    Draw_SetCirclePrecision(24);
    Draw_Rectangle(0, 0, 10, 10, 0, 0, 0, 0, false);
    std::vector<RecordedBatch> b = Batches();
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(b[0].vertices.size(), 9u) << "a fan of five reaches the device as three triangles";
    EXPECT_FLOAT_EQ(b[0].vertices[0].x, 0.0f);
    EXPECT_FLOAT_EQ(b[0].vertices[2].x, 11.01f);
    EXPECT_FLOAT_EQ(b[0].vertices[2].y, 11.01f);
    ClearBatches();
    // Both results fit adding 1 to the second corner, sorting, then adding 0.01 to the larger: 0
    // and 10 give 0 and 11.01, while 10 and 0 become 10 and 1, so 1 and 10.01.
    Draw_Rectangle(10, 10, 0, 0, 0, 0, 0, 0, false);
    b = Batches();
    EXPECT_FLOAT_EQ(b[0].vertices[0].x, 1.0f);
    EXPECT_FLOAT_EQ(b[0].vertices[2].x, 10.01f);
    ClearBatches();
    Draw_Rectangle(0, 0, 10, 10, 0, 0, 0, 0, true);
    b = Batches();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].primitive, pr_linestrip);
    EXPECT_EQ(b[0].vertices.size(), 5u);
    EXPECT_EQ(b[1].primitive, pr_pointlist);
    EXPECT_EQ(b[1].vertices.size(), 4u);
    ClearBatches();
    // Precision 24 makes 24 triangles, or 72 vertices; the outline below needs 25 points, one more
    // than its 24 segments.
    Draw_Circle(50, 50, 10, false);
    b = Batches();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].vertices.size(), 72u);
    ClearBatches();
    Draw_Circle(50, 50, 10, true);
    EXPECT_EQ(Batches()[0].vertices.size(), 25u);
    ClearBatches();
    Draw_PrimitiveBegin(pr_trianglelist, -1);
    // 1002 vertices are offered and 1001 kept. 1001 / 3 is 333 whole triangles, so 999 reach the
    // device.
    for (int i = 0; i < 1002; ++i)
        Draw_Vertex(float(i), 0);
    EXPECT_EQ(Draw_GetPrimitiveVertexCount(), 1001);
    Draw_PrimitiveEnd();
    EXPECT_EQ(Batches()[0].vertices.size(), 999u) << "whole triangles only";
    ClearBatches();
    // Two stray vertices after a triangle do not shift the triangle drawn next in the same batch.
    Draw_PrimitiveBegin(pr_trianglelist, -1);
    for (int i = 0; i < 5; ++i)
        Draw_Vertex(float(i), 0);
    Draw_PrimitiveEnd();
    Draw_Triangle(10, 10, 20, 10, 10, 20, false);
    b = Batches();
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(b[0].vertices.size(), 6u);
    // Were the two strays kept, index 3 would hold x = 3; 11 belongs to the new triangle.
    EXPECT_FLOAT_EQ(b[0].vertices[3].x, 11.0f);
    ClearBatches();
    Draw_PrimitiveBegin(pr_trianglelist, 123456);
    EXPECT_EQ(m_errors.back(), "Illegal texture supplied.");
    // Start and end coincide, so there is no direction to build a width or an arrow head on.
    Draw_LineWidth(5, 5, 5, 5, 3);
    Draw_Arrow(5, 5, 5, 5, 3);
    EXPECT_TRUE(Batches().empty()) << "zero-length lines and arrows draw nothing";
}

TEST_F(TextDrawTest, HealthbarDrawsBackBarAndBorders)
{
    Draw_Healthbar(0, 0, 100, 10, 150, 0x111111, 0x0000FF, 0x00FF00, 0xFF0000, 0, true, true);
    std::vector<RecordedBatch> b = Batches();
    // back (fan), back border (strip + points), bar (fan), bar border (strip + points)
    ASSERT_EQ(b.size(), 6u);
    // The amount is capped at 100, so the right edge is 100 + 1 + 0.01, as in a filled rectangle,
    // and the bar takes the last of its three colours.
    EXPECT_FLOAT_EQ(b[3].vertices[2].x, 101.01f) << "150 is a full bar";
    EXPECT_EQ(b[3].vertices[0].colour & 0xFFFFFFu, 0xFF0000u);
    ClearBatches();
    Draw_Healthbar(0, 0, 100, 10, 0, 0x111111, 0, 0, 0, 0, true, false);
    EXPECT_EQ(Batches().size(), 1u) << "amount 0 draws only the back";
    ClearBatches();
    // Dropping the back removes its border too: one fan, one strip and one point batch remain.
    Draw_Healthbar(0, 0, 100, 10, 50, 0x111111, 0, 0, 0, 0, false, true);
    EXPECT_EQ(Batches().size(), 3u) << "no back: the bar and its own border";
}

} // namespace
