// The joined renderer's pixels through the OpenGL back-end, offscreen: textured quads, state
// changes inside a batch, texture-page borders under linear filtering, and surfaces.

#include <gtest/gtest.h>

#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_Window.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Quad.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "support/DeviceKit.h"
#include "support/GLScreenFixture.h"
#include "support/OutputCapture.h"

namespace {

constexpr KitPixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255},
    kYellow{255, 255, 0, 255};

class GLPixelsTest : public GLWindowTest<256, 128>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLWindowTest::SetUp());
        Surface_Init();
        ASSERT_NO_FATAL_FAILURE(BeginBlackFrame());
    }
    void TearDown() override
    {
        End_Frame(false);
        while (Surface_GetStackDepth() > 0)
            Surface_PopTarget();
        Texture_FreeAll();
        GLWindowTest::TearDown();
    }

    // A texture entry of one colour (0xAABBGGRR), or with its top half in `top`.
    static int SolidTexture(int width, int height, uint32_t colour, uint32_t top)
    {
        std::vector<uint32_t> pixels(size_t(width) * size_t(height), colour);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width; ++x)
                pixels[size_t(y) * size_t(width) + size_t(x)] = top;
        return Texture_CreateFromPixels(width, height, pixels.data(), uint32_t(pixels.size() * 4));
    }
};

// A 4 x 2 texture, red over blue, drawn at (2, 3) twice its size: rows 3-4 red, 5-6 blue.
TEST_F(GLPixelsTest, ATexturedQuadLandsOnItsPixelsTopRowFirst)
{
    const int texture = SolidTexture(4, 2, 0xFFFF0000u, 0xFF0000FFu);
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 2, 3, 2, 2, 0, 0xFFFFFF, 1.0f));
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, kWidth, 2, 3, 10, 5, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 2, 5, 10, 7, kBlue));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, 12, 3, kBlack));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 10, 3, 12, 7, kBlack));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 2, 7, 10, 9, kBlack));
}

// Quads sticking out past the screen's edges, a little (inside the device's guard band) and by
// thousands of pixels (clipped by the driver): the visible part shows the texels that belong
// there. The texture's four columns are red, green, blue and yellow; its two rows are alike.
TEST_F(GLPixelsTest, QuadsPastTheEdgesShowTheirVisibleTexels)
{
    const uint32_t columns[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
    std::vector<uint32_t> texels(8);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = columns[i % 4];
    const int texture = Texture_CreateFromPixels(4, 2, texels.data(), uint32_t(texels.size() * 4));
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, -4, 10, 2, 2, 0, 0xFFFFFF, 1.0f));         // blue, yellow at 0..3
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, kWidth - 4, 20, 2, 2, 0, 0xFFFFFF, 1.0f)); // red, green at the right
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 40, -3, 2, 2, 0, 0xFFFFFF, 1.0f));         // one row left at the top
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 60, kHeight - 1, 2, 2, 0, 0xFFFFFF, 1.0f));
    // Each texel 1300 pixels wide: only the last one's right end (4 pixels) is on the screen.
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 4 - 5200, 30, 1300, 2, 0, 0xFFFFFF, 1.0f));
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 10, 2, 14, kBlue));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 2, 10, 4, 14, kYellow));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 4, 10, 8, 14, kBlack));
    EXPECT_TRUE(RegionIs(pixels, kWidth, kWidth - 6, 20, kWidth - 4, 24, kBlack));
    EXPECT_TRUE(RegionIs(pixels, kWidth, kWidth - 4, 20, kWidth - 2, 24, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, kWidth - 2, 20, kWidth, 24, kGreen));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 40, 0, 42, 1, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 46, 0, 48, 1, kYellow));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 40, 1, 48, 2, kBlack));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 60, kHeight - 1, 62, kHeight, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 62, kHeight - 1, 64, kHeight, kGreen));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 60, kHeight - 2, 68, kHeight - 1, kBlack));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 30, 4, 34, kYellow));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 4, 30, 8, 34, kBlack));
}

// Two quads of one texture with a blend change between them: two draws, and only the second
// one adds onto what is there.
TEST_F(GLPixelsTest, AStateChangeBetweenTwoQuadsOfOneTextureMakesTwoDraws)
{
    const int texture = SolidTexture(8, 8, 0xFFFFFFFFu, 0xFFFFFFFFu);
    GR_FlushBatch();
    GR_ResetFrameStats();
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 0, 0, 1, 1, 0, 0x0000FF, 1.0f)); // red
    GR_SetBlendMode(bm_add);
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 4, 0, 1, 1, 0, 0x00FF00, 1.0f)); // green, added
    GR_FlushBatch();
    EXPECT_EQ(GR_GetBatchStats().drawCalls, 2u);
    GR_SetBlendMode(bm_normal);
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, 4, 8, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 4, 0, 8, 8, kYellow));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 8, 0, 12, 8, kGreen));
}

// A 100 x 60 page lies in a 128 x 64 texture whose padding is transparent black. Drawn twice
// its size with linear filtering, the last column and row sample halfway into the border, which
// repeats the edge: the whole 200 x 120 area keeps the page's colour.
TEST_F(GLPixelsTest, ALinearFilteredPageShowsItsEdgeBorderNotThePadding)
{
    const int texture = SolidTexture(100, 60, 0xFF00FF00u, 0xFF00FF00u);
    ASSERT_EQ(Texture_GetGPUTexture(texture)->width, 128);
    GR_SetTexFilter(true);
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 0, 0, 2, 2, 0, 0xFFFFFF, 1.0f));
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, 200, 120, kGreen));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 200, 0, 256, 128, kBlack));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 120, 200, 128, kBlack));
}

// Alpha test and fog switched on and off between quads of one frame: each quad gets what was set
// when it was drawn, whichever pixel shader the batch picks for it.
TEST_F(GLPixelsTest, AlphaTestAndFogApplyOnlyWhileTheyAreOn)
{
    // Top half red at alpha 100, bottom half green at alpha 200; blending off keeps them exact.
    const int texture = SolidTexture(8, 8, 0xC800FF00u, 0x640000FFu);
    const KitPixel faintRed{255, 0, 0, 100}, solidGreen{0, 255, 0, 200};
    g_GPUState.SetRenderState(eGPURS_AlphaBlendEnable, 0);
    g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, 1);
    g_GPUState.SetRenderState(eGPURS_AlphaRef, 128);
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f));
    g_GPUState.SetRenderState(eGPURS_AlphaTestEnable, 0);
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 10, 0, 1, 1, 0, 0xFFFFFF, 1.0f));
    // Fog from far behind the view: every pixel takes the whole fog colour, alpha stays.
    GR_SetFog(true, 0xFF0000, -30000.0f, -29999.0f);
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 20, 0, 1, 1, 0, 0xFFFFFF, 1.0f));
    GR_SetFog(false, 0, 0.0f, 0.0f);
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 30, 0, 1, 1, 0, 0xFFFFFF, 1.0f));
    const std::vector<KitPixel> pixels = Screen();
    g_GPUState.SetRenderState(eGPURS_AlphaBlendEnable, 1);
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, 8, 4, kBlack)) << "alpha 100 passed the test";
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 4, 8, 8, solidGreen));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 10, 0, 18, 4, faintRed)) << "alpha test stayed on";
    EXPECT_TRUE(RegionIs(pixels, kWidth, 10, 4, 18, 8, solidGreen));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 20, 0, 28, 4, KitPixel{0, 0, 255, 100})) << "no fog";
    EXPECT_TRUE(RegionIs(pixels, kWidth, 20, 4, 28, 8, KitPixel{0, 0, 255, 200}));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 30, 0, 38, 4, faintRed)) << "fog stayed on";
    EXPECT_TRUE(RegionIs(pixels, kWidth, 30, 4, 38, 8, solidGreen));
}

// What is drawn into a surface comes back when the surface is drawn to the screen.
TEST_F(GLPixelsTest, PixelsDrawnIntoASurfaceComeBackOnTheScreen)
{
    const int surface = Surface_Create(16, 8, -1);
    ASSERT_TRUE(Surface_Exists(surface));
    const int texture = SolidTexture(4, 4, 0xFF0000FFu, 0xFF0000FFu);
    ASSERT_TRUE(Surface_PushTarget(0, surface));
    GR_Clear(0xFF00FF00u, 1.0f, 0, 3);
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f));
    ASSERT_TRUE(Surface_PopTarget());
    ASSERT_TRUE(Surface_Draw(surface, 10, 2));
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, kWidth, 10, 2, 14, 6, kRed));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 14, 2, 26, 10, kGreen));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 10, 6, 14, 10, kGreen));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 0, 0, 10, 2, kBlack));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 26, 0, 40, 12, kBlack));
}

// Surfaces set inside one another: each reset gives back the viewport and view of the level
// below, and drawing after the last reset lands on the screen where the screen's view says.
TEST_F(GLPixelsTest, NestedSurfaceSetAndResetRestoreViewportAndView)
{
    const int outer = Surface_Create(32, 16, -1), inner = Surface_Create(8, 4, -1);
    const int texture = SolidTexture(4, 4, 0xFFFF0000u, 0xFFFF0000u);
    ASSERT_TRUE(Surface_PushTarget(0, outer));
    int v[4];
    GR_GetViewport(&v[0], &v[1], &v[2], &v[3]);
    EXPECT_EQ(v[2], 32);
    EXPECT_EQ(v[3], 16);
    ASSERT_TRUE(Surface_PushTarget(0, inner));
    GR_GetViewport(&v[0], &v[1], &v[2], &v[3]);
    EXPECT_EQ(v[2], 8);
    EXPECT_EQ(v[3], 4);
    EXPECT_EQ(GR_GetViewState().width, 8.0f);
    ASSERT_TRUE(Surface_PopTarget());
    GR_GetViewport(&v[0], &v[1], &v[2], &v[3]);
    EXPECT_EQ(v[2], 32);
    EXPECT_EQ(v[3], 16);
    EXPECT_EQ(GR_GetViewState().width, 32.0f);
    EXPECT_EQ(GR_GetViewState().height, 16.0f);
    ASSERT_TRUE(Surface_PopTarget());
    GR_GetViewport(&v[0], &v[1], &v[2], &v[3]);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], kWidth);
    EXPECT_EQ(v[3], kHeight);
    EXPECT_EQ(GR_GetViewState().width, float(kWidth));
    EXPECT_EQ(GR_GetViewState().height, float(kHeight));
    ASSERT_TRUE(Texture_Draw(texture, 0, 0, 20, 10, 1, 1, 0, 0xFFFFFF, 1.0f));
    const std::vector<KitPixel> pixels = Screen();
    EXPECT_TRUE(RegionIs(pixels, kWidth, 20, 10, 24, 14, kBlue));
    EXPECT_TRUE(RegionIs(pixels, kWidth, 24, 10, 30, 14, kBlack));
}

} // namespace
