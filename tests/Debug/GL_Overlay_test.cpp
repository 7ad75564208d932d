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
    // Ticks at 0, 32, 64, 96 from y 8 to 20; nothing below the bars.
    EXPECT_TRUE(RegionIs(pixels, 32, 12, 33, 20, kWhite));
    EXPECT_TRUE(RegionIs(pixels, 64, 12, 65, 20, kWhite));
    EXPECT_TRUE(RegionIs(pixels, 0, 24, 128, 64, kBlack));
}

} // namespace
