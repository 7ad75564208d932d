// draw_sprite_ext through the OpenGL back-end, offscreen: a written sprite's frame lands on its
// pixels scaled, and its clear quadrant leaves the background.

#include <gtest/gtest.h>

#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_Window.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "support/DeviceKit.h"
#include "support/OutputCapture.h"
#include "support/SpriteTestSupport.h"

namespace {

class GLSpriteTest : public testing::Test
{
protected:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 64;

    void SetUp() override
    {
        g_GRHooks = GRHooks{};
        g_GRFrameInputs = GRFrameInputs{60.0, 0, kGRTiming_SleepBased, 0};
        g_Version2Runtime = false;
        m_window = Kit_OpenWindow(kWidth, kHeight);
        ASSERT_NE(m_window, nullptr) << Backend_GetError();
        GR_SetDeviceBackend(DeviceBackend::OpenGL);
        ASSERT_TRUE(GR_D3D_Init(m_window, kWidth, kHeight, 0));
        ASSERT_TRUE(m_kit.Init(g_GRDevice.device, g_GRDevice.context)) << Backend_GetError();
        Surface_Init();
        Draw_InstallHooks();
        ASSERT_TRUE(Start_Frame());
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetView(0, 0, float(kWidth), float(kHeight), 0);
        GR_Clear(0xFF000000u, 1.0f, 0, 3);
        GR_SetTexFilter(false);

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
    void TearDown() override
    {
        End_Frame(false);
        Sprite_Init();
        m_kit.Release();
        Texture_FreeAll();
        GR_D3D_Shutdown();
        GR_SetDeviceBackend(DeviceBackend::Recording);
        SDLWindow_Destroy(m_window);
        g_GRHooks = GRHooks{};
    }
    std::vector<KitPixel> Screen()
    {
        GR_FlushBatch();
        return m_kit.Read(GR_GetScreenTarget());
    }
    static ::testing::AssertionResult RegionIs(const std::vector<KitPixel>& pixels, int x0, int y0, int x1, int y1,
                                               KitPixel expected)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const KitPixel p = pixels.at(size_t(y) * kWidth + size_t(x));
                if (!Kit_Near(p, expected))
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(p.r) << ","
                                                         << int(p.g) << "," << int(p.b) << "," << int(p.a);
            }
        return ::testing::AssertionSuccess();
    }

    COutputCapture m_capture{STDOUT_FILENO};
    CSDLWindow* m_window = nullptr;
    CDeviceKit m_kit;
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
