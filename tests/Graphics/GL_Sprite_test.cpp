// draw_sprite_ext through the OpenGL back-end, offscreen: a written sprite's frame lands on its
// pixels scaled, and its clear quadrant leaves the background.

#include <gtest/gtest.h>

#include <vector>

#include "support/GLScreenFixture.h"
#include "support/SpriteTestSupport.h"

namespace {

class GLSpriteTest : public GLScreenTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLScreenTest::SetUp());

        // A 4 x 4 image of four 2 x 2 quadrants: red, green / blue, clear.
        std::vector<uint32_t> pixels(16, 0u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                pixels[size_t(y) * 4 + size_t(x)] = y < 2 ? (x < 2 ? 0xFF0000FFu : 0xFF00FF00u)
                                                          : (x < 2 ? 0xFFFF0000u : 0x00000000u);
        m_texture = Texture_CreateFromPixels(4, 4, pixels.data(), uint32_t(pixels.size() * 4));
        ASSERT_GE(m_texture, 0);
        TestSprite s;
        s.width = s.height = 4;
        s.bboxRight = s.bboxBottom = 3;
        s.frames = {WholeEntry(0, 0, 4, 4, int16_t(m_texture))};
        ASSERT_TRUE(LoadTestSprites({s}, false, &m_file));
    }
    void ReleaseResources() override
    {
        Sprite_Init();
    }

    std::vector<uint8_t> m_file;
    int m_texture = -1;
};

constexpr KitPixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

// Scale 4 at (20, 10): each 2 x 2 quadrant becomes 8 x 8.
TEST_F(GLSpriteTest, ScaledFrameLandsOnItsPixels)
{
    Sprite_FindByIndex(0)->Draw(0, 20, 10, 4, 4, 0, 0xFFFFFF, 1);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 20, 10, 28, 18, kRed));
    EXPECT_TRUE(RegionIs(pixels, 28, 10, 36, 18, kGreen));
    EXPECT_TRUE(RegionIs(pixels, 20, 18, 28, 26, kBlue));
    EXPECT_TRUE(RegionIs(pixels, 28, 18, 36, 26, kBlack)) << "the clear quadrant";
    EXPECT_TRUE(RegionIs(pixels, 0, 0, kWidth, 10, kBlack));
    EXPECT_TRUE(RegionIs(pixels, 36, 10, kWidth, 26, kBlack));
}

// Mirrored in x about x = 60 with a red tint: green lands left of red, tinted to black.
TEST_F(GLSpriteTest, MirroredTintedFrame)
{
    Sprite_FindByIndex(0)->Draw(0, 60, 30, -2, 2, 0, 0x0000FF, 1);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, 56, 30, 60, 34, kRed));
    EXPECT_TRUE(RegionIs(pixels, 52, 30, 56, 34, kBlack)) << "green times red";
    EXPECT_TRUE(RegionIs(pixels, 60, 30, 64, 34, kBlack));
}

} // namespace
