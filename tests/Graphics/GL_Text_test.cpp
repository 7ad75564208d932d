// draw_text through the OpenGL back-end, offscreen: a written font's glyph cells land on their
// pixels in the draw colour, and nothing of the one-pixel border around each cell shows.

#include <gtest/gtest.h>

#include <vector>

#include "../Font/FontTestSupport.h"
#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_Window.h"
#include "Base/Console.h"
#include "Font/Font_Class.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Text.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "support/DeviceKit.h"
#include "support/OutputCapture.h"

namespace {

class GLTextTest : public testing::Test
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
    void TearDown() override
    {
        End_Frame(false);
        Text_FreeDefaultFont();
        Font_Init();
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
        for (int y : {10, 17})
        {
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
