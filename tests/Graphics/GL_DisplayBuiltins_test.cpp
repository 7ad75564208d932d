// The surface and screen built-ins through the function table on the OpenGL back-end,
// offscreen: pixels read back from surfaces, surfaces drawn to the screen, copies between and
// within surfaces, and PNG files written into the save area from surfaces and the screen.

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/SDL/SDL_Window.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Code_Function.h"
#include "Function/BuiltinCall.h"
#include "Function/Function_Display.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Header.h"
#include "support/FileAreas.h"
#include "support/OutputCapture.h"

using namespace builtin_call;

namespace {

// Draws with the surface and screen built-ins on a real OpenGL window and compares exact pixels.
// The fixture opens a frame in SetUp and closes it in TearDown, so a test body runs inside one
// frame. Helpers fill surfaces by setting a target, drawing and resetting it; results come back
// through surface_getpixel_ext, GR_GetPixel or a saved PNG decoded into an Image. Colours go in as
// 0xBBGGRR and return with alpha in the top byte.
struct Image
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Rows are stored one after another from the top, so (5, 3) in a 6 x 4 image is index 3 * 6 +
    // 5 = 23, the last one. An index past the buffer throws, which is why tests check the size
    // before they read.
    uint32_t At(int x, int y) const { return pixels.at(size_t(y) * size_t(width) + size_t(x)); }
};

// The game window (256 x 128) with the OpenGL renderer on it and the graphics built-ins.
class GLDisplayBuiltins : public testing::Test
{
protected:
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 128;

    // The order matters: the header facts are set before the window is made, the device needs that
    // window, and surfaces and drawing need the device. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override
    {
        g_GRHooks = GRHooks{};
        g_GRFrameInputs = GRFrameInputs{60.0, 0, kGRTiming_SleepBased, 0};
        Window_ResetState();
        m_savedHeader = g_GameHeader;
        g_HeaderRead = true;
        g_GameHeader.flags = 0;
        g_GameHeader.displayName = "Display Test";
        Window_SetGameFacts(g_GameHeader.flags, g_GameHeader.displayName);
        WindowOps_Reset();
        ASSERT_TRUE(Win32_CreateGameWindow(kWidth, kHeight)) << Backend_GetError();
        GR_SetDeviceBackend(DeviceBackend::OpenGL);
        ASSERT_TRUE(GR_D3D_Init(Window_GetSDLWindow(), kWidth, kHeight, 0));
        ASSERT_TRUE(GR_HasDevice()) << Backend_GetError();
        Surface_Init();
        Function_FreeAll();
        Function_Graphic_Register();
        ASSERT_TRUE(Start_Frame());
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetView(0, 0, float(kWidth), float(kHeight), 0);
        // Opaque black is the background that tests expect wherever nothing was drawn.
        GR_Clear(0xFF000000u, 1.0f, 0, 3);
        GR_SetTexFilter(false);
        // draw_rectangle_colour takes no alpha argument, and the tests expect its pixels to be
        // opaque.
        Draw_SetAlpha(1.0f);
    }
    void TearDown() override
    {
        End_Frame(false);
        // A test that failed halfway can leave a surface as the target, so the stack is emptied
        // while the device still exists.
        while (Surface_GetStackDepth() > 0)
            Surface_PopTarget();
        Function_FreeAll();
        Texture_FreeAll();
        GR_D3D_Shutdown();
        // The back-end choice is global, so other tests in the same program get the recording one
        // back.
        GR_SetDeviceBackend(DeviceBackend::Recording);
        g_GRHooks = GRHooks{};
        Win32_DestroyGameWindow();
        // Destroying the window can queue events; they are pumped in and dropped so that the next
        // test doesn't receive them.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        WindowOps_Reset();
        Window_ResetState();
        g_GameHeader = m_savedHeader;
        g_HeaderRead = false;
    }

    // A surface filled with one colour (0xBBGGRR) and alpha.
    static int FilledSurface(int width, int height, uint32_t colour, double alpha)
    {
        const int id = int(CallReal("surface_create", {Real(width), Real(height)}));
        EXPECT_EQ(CallReal("surface_set_target", {Real(id)}), 1.0);
        // The clear stores alpha as a byte, rounded down: 0.5 * 255 = 127.5 becomes 0x7F, and 0.25
        // * 255 = 63.75 becomes 0x3F.
        CallReal("draw_clear_alpha", {Real(colour), Real(alpha)});
        EXPECT_EQ(CallReal("surface_reset_target"), 1.0);
        return id;
    }
    static void Rectangle(int surface, float x1, float y1, float x2, float y2, uint32_t colour)
    {
        EXPECT_EQ(CallReal("surface_set_target", {Real(surface)}), 1.0);
        // Both corners are included, so (4, 2) to (7, 5) paints 4 x 4 pixels and equal corners
        // paint one. The same colour at all four corners avoids a gradient, and the last 0 asks
        // for a filled shape.
        CallReal("draw_rectangle_colour", {Real(x1), Real(y1), Real(x2), Real(y2), Real(colour), Real(colour),
                                           Real(colour), Real(colour), Real(0)});
        EXPECT_EQ(CallReal("surface_reset_target"), 1.0);
    }
    static uint32_t Pixel(int surface, int x, int y)
    {
        // The built-in returns a double, which holds every 32-bit value exactly, so the top alpha
        // byte survives the trip.
        return uint32_t(CallReal("surface_getpixel_ext", {Real(surface), Real(x), Real(y)}));
    }
    // A PNG of the save area decoded into 0xAABBGGRR pixels (width 0 when missing or broken).
    Image LoadPNG(const std::string& name)
    {
        Image image;
        const std::string bytes = m_areas.Read(std::string("saves/Test Game/") + name);
        uint32_t* pixels = nullptr;
        char error[256];
        // Failure returns a fresh Image, so a size the decoder may have written before it gave up
        // isn't passed on.
        if (bytes == "<missing>" || !GR_DecodePNG(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &pixels,
                                                  &image.width, &image.height, error, sizeof error))
            return Image{};
        image.pixels.assign(pixels, pixels + size_t(image.width) * size_t(image.height));
        // The decoder hands over a buffer that the caller must release; the pixels were copied
        // into the vector first.
        MM_FREE(pixels);
        return image;
    }

    TestFileAreas m_areas;
    COutputCapture m_capture{STDOUT_FILENO};
    GameHeader m_savedHeader{};
};

// Pixels come back as 0xAABBGGRR; surface_getpixel keeps the low 24 bits.
TEST_F(GLDisplayBuiltins, SurfacePixelsReadBackWithTheirAlpha)
{
    const int s = FilledSurface(16, 8, 0x123456, 0.5);
    Rectangle(s, 4, 2, 7, 5, 0x0000FF);
    EXPECT_EQ(Pixel(s, 0, 0), 0x7F123456u);
    EXPECT_EQ(CallReal("surface_getpixel", {Real(s), Real(0), Real(0)}), double(0x123456));
    EXPECT_EQ(Pixel(s, 5, 3), 0xFF0000FFu);
    // Column 8 is the first one past the rectangle, whose last column is 7.
    EXPECT_EQ(Pixel(s, 8, 3), 0x7F123456u);
    // Outside the surface there is nothing to read.
    EXPECT_EQ(Pixel(s, 16, 0), 0u);
    EXPECT_EQ(Pixel(s, -1, 0), 0u);
}

TEST_F(GLDisplayBuiltins, SurfacesAreDrawnOntoTheScreen)
{
    const int s = FilledSurface(4, 2, 0x00FF00, 1.0);
    CallReal("draw_surface", {Real(s), Real(2), Real(3)});
    CallReal("draw_surface_ext", {Real(s), Real(20), Real(10), Real(2), Real(3), Real(0), Real(0xFFFFFF), Real(1)});
    // Draws are collected in a batch, so they must be flushed before the screen is read.
    GR_FlushBatch();
    EXPECT_EQ(GR_GetPixel(2, 3), 0xFF00FF00u);
    // The 4 x 2 surface at (2, 3) covers columns 2..5 and rows 3..4, so this is its last pixel and
    // the next two reads fall just outside.
    EXPECT_EQ(GR_GetPixel(5, 4), 0xFF00FF00u);
    EXPECT_EQ(GR_GetPixel(6, 3), 0xFF000000u);
    EXPECT_EQ(GR_GetPixel(2, 5), 0xFF000000u);
    // Scaled by 2 and 3 from (20, 10), it covers columns 20..27 and rows 10..15.
    EXPECT_EQ(GR_GetPixel(27, 15), 0xFF00FF00u) << "scaled to 8 x 6";
    EXPECT_EQ(GR_GetPixel(28, 10), 0xFF000000u);
    EXPECT_EQ(GR_GetPixel(20, 16), 0xFF000000u);
}

// Copies carry every byte, alpha included, whatever the blend state; a surface copies onto
// itself through a copy of the rectangle.
TEST_F(GLDisplayBuiltins, CopiesBetweenAndWithinSurfaces)
{
    const int a = FilledSurface(8, 8, 0x0000FF, 0.25);
    Rectangle(a, 0, 0, 1, 1, 0x00FF00); // 2 x 2 opaque green at the top left
    const int b = FilledSurface(16, 16, 0xFF0000, 1.0);

    CallReal("surface_copy", {Real(b), Real(4), Real(4), Real(a)});
    EXPECT_EQ(Pixel(b, 4, 4), 0xFF00FF00u);
    // Blending would have mixed this quarter-opaque red with the opaque blue of b. The 8 x 8 copy
    // covers 4..11 both ways, so (12, 12) and (3, 3) stay blue.
    EXPECT_EQ(Pixel(b, 6, 6), 0x3F0000FFu) << "alpha copied, not blended";
    EXPECT_EQ(Pixel(b, 11, 11), 0x3F0000FFu);
    EXPECT_EQ(Pixel(b, 12, 12), 0xFFFF0000u);
    EXPECT_EQ(Pixel(b, 3, 3), 0xFFFF0000u);

    CallReal("surface_copy_part", {Real(b), Real(0), Real(12), Real(a), Real(0), Real(0), Real(2), Real(2)});
    // The 2 x 2 block lands on columns 0..1 and rows 12..13, which leaves column 2 blue.
    EXPECT_EQ(Pixel(b, 1, 13), 0xFF00FF00u);
    EXPECT_EQ(Pixel(b, 2, 13), 0xFFFF0000u);

    // Within one surface: the green corner of b (4..5) to (14, 0).
    CallReal("surface_copy_part", {Real(b), Real(14), Real(0), Real(b), Real(4), Real(4), Real(2), Real(2)});
    EXPECT_EQ(Pixel(b, 14, 0), 0xFF00FF00u);
    EXPECT_EQ(Pixel(b, 15, 1), 0xFF00FF00u);
    EXPECT_EQ(Pixel(b, 13, 0), 0xFFFF0000u);
    // Whatever the copies do with the target, they must leave none set; surface_get_target reports
    // that as -1.
    EXPECT_EQ(Surface_GetStackDepth(), 0);
    EXPECT_EQ(CallReal("surface_get_target"), -1.0);
}

TEST_F(GLDisplayBuiltins, SurfaceSaveWritesAPNGInsideTheSaveAreaOnly)
{
    const int s = FilledSurface(6, 4, 0x123456, 0.5);
    Rectangle(s, 0, 0, 0, 0, 0x0000FF);
    EXPECT_EQ(ErrorOf("surface_save", {Real(s), Str("shots/new/surface.png")}), "");
    const Image image = LoadPNG("shots/new/surface.png");
    // Fatal checks, because At would throw on the empty image that a failed load returns.
    ASSERT_EQ(image.width, 6);
    ASSERT_EQ(image.height, 4);
    EXPECT_EQ(image.At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(image.At(5, 3), 0x7F123456u) << "alpha written as it is";

    EXPECT_EQ(ErrorOf("surface_save_part", {Real(s), Str("part.png"), Real(0), Real(0), Real(2), Real(3)}), "");
    const Image part = LoadPNG("part.png");
    EXPECT_EQ(part.width, 2);
    EXPECT_EQ(part.height, 3);

    // A path outside every allowed place writes nothing anywhere.
    const std::string outside = m_areas.Root() + "/elsewhere/out.png";
    // The refusal raises no script error, so the missing file is the only sign of it.
    EXPECT_EQ(ErrorOf("surface_save", {Real(s), Str(outside.c_str())}), "");
    EXPECT_FALSE(m_areas.Exists("elsewhere/out.png"));
    // A size the surface does not have reads nothing and saves nothing.
    EXPECT_EQ(ErrorOf("surface_save_part", {Real(s), Str("empty.png"), Real(0), Real(0), Real(0), Real(3)}), "");
    EXPECT_FALSE(m_areas.Exists("saves/Test Game/empty.png"));
}

TEST_F(GLDisplayBuiltins, ScreenSavesAreOpaqueAndClippedToTheClientArea)
{
    CallReal("draw_clear_alpha", {Real(0x204060), Real(0.0)});
    CallReal("draw_rectangle_colour",
             {Real(0), Real(0), Real(9), Real(9), Real(0xFF), Real(0xFF), Real(0xFF), Real(0xFF), Real(0)});
    EXPECT_EQ(ErrorOf("screen_save", {Str("screen.png")}), "");
    const Image screen = LoadPNG("screen.png");
    ASSERT_EQ(screen.width, kWidth);
    ASSERT_EQ(screen.height, kHeight);
    // The red square was drawn at the top left and is found at the top left of the file, so the
    // rows aren't flipped.
    EXPECT_EQ(screen.At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(screen.At(100, 100), 0xFF204060u) << "alpha made opaque";

    // x -10: the width shrinks by 10 and starts at the left edge.
    EXPECT_EQ(ErrorOf("screen_save_part", {Str("part.png"), Real(-10), Real(0), Real(50), Real(50)}), "");
    const Image part = LoadPNG("part.png");
    EXPECT_EQ(part.width, 40);
    EXPECT_EQ(part.height, 50);
    // A failed load has width 0, and reading a pixel from it would throw.
    if (part.width > 0) {
        EXPECT_EQ(part.At(0, 0), 0xFF0000FFu);
    }
    // Cut to the client area, or nothing at all.
    EXPECT_EQ(ErrorOf("screen_save_part", {Str("edge.png"), Real(250), Real(120), Real(50), Real(50)}), "");
    const Image edge = LoadPNG("edge.png");
    // From (250, 120) the 256 x 128 client area has 256 - 250 = 6 columns and 128 - 120 = 8 rows
    // left.
    EXPECT_EQ(edge.width, 6);
    EXPECT_EQ(edge.height, 8);
    EXPECT_EQ(ErrorOf("screen_save_part", {Str("none.png"), Real(300), Real(0), Real(10), Real(10)}), "");
    // x 300 lies past the right edge at 256, so no width is left and no file is made.
    EXPECT_FALSE(m_areas.Exists("saves/Test Game/none.png"));
}

} // namespace
