// The debug overlay drawn over a frame through the OpenGL back-end, offscreen.

#include <gtest/gtest.h>

#include "Debug/Debug_Overlay.h"
#include "support/GLScreenFixture.h"

namespace {

class GLOverlayTest : public GLScreenTest
{
protected:
    void TearDown() override
    {
        g_DebugOverlayOptions = 0;
        GLScreenTest::TearDown();
    }
};

constexpr KitPixel kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

TEST_F(GLOverlayTest, BarsTicksAndTheFpsLineLandInWindowPixels)
{
    g_DebugOverlayOptions = kDebugOverlayShown;
    DebugOverlay_FrameEnd();
    const std::vector<KitPixel> pixels = Screen();
    // Ticks at 0, 32, 64, 96 from y 8 to 20; the fps line under the bars (from y 22, one line),
    // nothing below it.
    EXPECT_TRUE(RegionIs(pixels, 32, 12, 33, 20, kWhite));
    EXPECT_TRUE(RegionIs(pixels, 64, 12, 65, 20, kWhite));
    EXPECT_TRUE(RegionIs(pixels, 0, 40, 128, 64, kBlack));
}

} // namespace

namespace {

int Lit(const std::vector<KitPixel>& pixels, int x0, int y0, int x1, int y1)
{
    int lit = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const KitPixel p = pixels[size_t(y) * 128 + size_t(x)];
            lit += p.r > 128 && p.g > 128 && p.b > 128 ? 1 : 0;
        }
    return lit;
}

TEST_F(GLOverlayTest, TheBannerDarkensTheTopAndTheMenuAndFpsLinesAreWritten)
{
    // The banner alone over a white frame: a dark band with the version line at y 40 and
    // nothing lit where the menu lines would be.
    g_DebugOverlayOptions = kDebugOverlayBanner;
    GR_Clear(0xFFFFFFFFu, 1.0f, 0, 3);
    DebugOverlay_FrameEnd();
    std::vector<KitPixel> pixels = Screen();
    EXPECT_EQ(Lit(pixels, 0, 0, 128, 38), 0);
    EXPECT_GT(Lit(pixels, 0, 40, 128, 54), 20);
    EXPECT_NEAR(pixels[0].r, 63, 3) << "white under 0xC0 of black";
    EXPECT_NEAR(pixels[127].b, 63, 3);

    // With the menu: "FPS : OFF" and "AUDIO : OFF" lines, then "FPS : ON" is wider.
    g_DebugOverlayOptions = kDebugOverlayBanner | kDebugOverlayMenu;
    GR_Clear(0xFFFFFFFFu, 1.0f, 0, 3);
    DebugOverlay_FrameEnd();
    pixels = Screen();
    const int fpsOff = Lit(pixels, 10, 10, 128, 26);
    EXPECT_GT(fpsOff, 20);
    EXPECT_GT(Lit(pixels, 10, 30, 128, 38), 20);

    // The fps line at the left under the bars, in white over a black outline; nothing lit
    // above the bars' ticks or below the line.
    g_DebugOverlayOptions = kDebugOverlayShown;
    GR_Clear(0xFF000000u, 1.0f, 0, 3);
    DebugOverlay_FrameEnd();
    pixels = Screen();
    EXPECT_EQ(Lit(pixels, 0, 0, 128, 8), 0);
    EXPECT_GT(Lit(pixels, 0, 22, 128, 38), 20);
    EXPECT_EQ(Lit(pixels, 0, 40, 128, 64), 0);
}

} // namespace
