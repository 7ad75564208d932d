// draw_text through the OpenGL back-end, offscreen: a written font's glyph cells land on their
// pixels in the draw colour, and nothing of the one-pixel border around each cell shows.

#include <gtest/gtest.h>

#include <vector>

#include "support/GLScreenFixture.h"
#include "../Font/FontTestSupport.h"
#include "Base/Console.h"
#include "Font/Font_Class.h"
#include "Graphics/Graphics_Text.h"

namespace {

class GLTextTest : public GLScreenTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLScreenTest::SetUp());

        // The font image: every glyph cell of the test font opaque white, the rest clear.
        std::vector<uint32_t> pixels(64 * 32, 0x00FFFFFFu);
        for (const TestGlyph& g : TestFontGlyphs())
            for (int y = g.y; y < g.y + g.h; ++y)
                for (int x = g.x; x < g.x + g.w; ++x)
                    pixels[size_t(y) * 64 + size_t(x)] = 0xFFFFFFFFu;
        m_texture = Texture_CreateFromPixels(64, 32, pixels.data(), uint32_t(pixels.size() * 4));
        ASSERT_GE(m_texture, 0);
        ASSERT_TRUE(LoadTestFonts({MakeTestFont()}, 17, &m_file));
        Font_FindByIndex(0)->GetPageEntry()->texture = int16_t(m_texture);
        Text_SetFont(0);
    }
    void ReleaseResources() override
    {
        Text_FreeDefaultFont();
        Font_Init();
    }

    std::vector<uint8_t> m_file;
    int m_texture = -1;
};

constexpr KitPixel kRed{255, 0, 0, 255}, kBlack{0, 0, 0, 255};

// "aW" at (10, 20) in red: 'a' is 4 x 8 at x 10, 'W' 6 x 10 at x 15 after an advance of 5.
TEST_F(GLTextTest, GlyphCellsLandOnTheirPixelsInTheDrawColour)
{
    Draw_SetColour(0x0000FF);
    Text_Draw(10, 20, "aW", -1, -1);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 10, 20, 14, 28, kRed));
    EXPECT_TRUE(RegionIs(pixels, 15, 20, 21, 30, kRed));
    EXPECT_TRUE(RegionIs(pixels, 14, 20, 15, 30, kBlack)) << "the gap between the glyphs";
    EXPECT_TRUE(RegionIs(pixels, 10, 28, 14, 31, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 0, 0, kWidth, 20, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 0, 20, 10, 40, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 21, 20, kWidth, 40, kBlack));
}

// Right-aligned and half transparent: "ab" (width 10) ends at x 50.
TEST_F(GLTextTest, RightAlignedHalfTransparentText)
{
    Text_SetHAlign(2);
    Draw_SetColour(0x0000FF);
    Draw_SetAlpha(0.5f);
    Text_Draw(50, 10, "ab", -1, -1);
    const std::vector<KitPixel> pixels = Screen();
    // Red blended half over black; the alpha channel follows the blend's own alpha rule.
    for (int x : {40, 43, 45, 48})
        for (int y : {10, 17}) {
            const KitPixel p = pixels.at(size_t(y) * kWidth + size_t(x));
            EXPECT_NEAR(p.r, 127, 1) << x << ", " << y;
            EXPECT_EQ(p.g + p.b, 0) << x << ", " << y;
        }
    EXPECT_TRUE(RegionIs(pixels, 44, 10, 45, 18, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 49, 10, 60, 18, kBlack));
    Text_SetHAlign(0);
    Draw_SetAlpha(1.0f);
}

} // namespace
