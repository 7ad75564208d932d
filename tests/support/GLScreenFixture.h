#pragma once
// Fixtures of the offscreen OpenGL drawing tests.
//
// GLWindowTest<W, H>: a W x H window with the OpenGL device on it, the device kit that reads
// targets back, and region checks of the read-back pixels. Derived fixtures call its SetUp first
// (under ASSERT_NO_FATAL_FAILURE) and its TearDown last.
//
// GLScreenTest: a 128 x 64 window with surfaces and the draw hooks, and a frame begun on a black
// screen with a 1:1 view.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_Window.h"
#include "Base/Console.h"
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

template <int Width, int Height>
class GLWindowTest : public testing::Test
{
protected:
    static constexpr int kWidth = Width;
    static constexpr int kHeight = Height;

    void SetUp() override
    {
        g_GRHooks = GRHooks{};
        g_GRFrameInputs = GRFrameInputs{60.0, 0, kGRTiming_SleepBased, 0};
        m_window = Kit_OpenWindow(kWidth, kHeight);
        ASSERT_NE(m_window, nullptr) << Backend_GetError();
        GR_SetDeviceBackend(DeviceBackend::OpenGL);
        ASSERT_TRUE(GR_D3D_Init(m_window, kWidth, kHeight, 0));
        ASSERT_TRUE(GR_HasDevice()) << Backend_GetError();
        ASSERT_TRUE(m_kit.Init(g_GRDevice.device, g_GRDevice.context)) << Backend_GetError();
    }
    void TearDown() override
    {
        m_kit.Release();
        GR_D3D_Shutdown();
        GR_SetDeviceBackend(DeviceBackend::Recording);
        SDLWindow_Destroy(m_window);
        g_GRHooks = GRHooks{};
        // The console's lines stay out of the log unless the test failed: then they show, with the
        // failure messages that went to the captured output too.
        if (HasFailure()) {
            const std::string text = m_capture.Finish();
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    }

    // Begins a frame on a black screen with a 1:1 view of the window and point filtering.
    static void BeginBlackFrame()
    {
        ASSERT_TRUE(Start_Frame());
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetView(0, 0, float(kWidth), float(kHeight), 0);
        GR_Clear(0xFF000000u, 1.0f, 0, 3);
        GR_SetTexFilter(false);
    }

    // The screen as drawn so far.
    std::vector<KitPixel> Screen()
    {
        GR_FlushBatch();
        return m_kit.Read(GR_GetScreenTarget());
    }
    // Every pixel of [x0, x1) x [y0, y1) of rows `width` pixels long near the expected colour.
    static ::testing::AssertionResult RegionIs(const std::vector<KitPixel>& pixels, int width, int x0, int y0, int x1,
                                               int y1, KitPixel expected)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const KitPixel p = pixels.at(size_t(y) * size_t(width) + size_t(x));
                if (!Kit_Near(p, expected))
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(p.r) << ","
                                                         << int(p.g) << "," << int(p.b) << "," << int(p.a);
            }
        return ::testing::AssertionSuccess();
    }
    // The same over the window's rows.
    static ::testing::AssertionResult RegionIs(const std::vector<KitPixel>& pixels, int x0, int y0, int x1, int y1,
                                               KitPixel expected)
    {
        return RegionIs(pixels, kWidth, x0, y0, x1, y1, expected);
    }

    COutputCapture m_capture{STDOUT_FILENO};
    CSDLWindow* m_window = nullptr;
    CDeviceKit m_kit;
};

class GLScreenTest : public GLWindowTest<128, 64>
{
protected:
    // Derived fixtures call this first (under ASSERT_NO_FATAL_FAILURE), then add their resources.
    void SetUp() override
    {
        g_Version2Runtime = false;
        ASSERT_NO_FATAL_FAILURE(GLWindowTest::SetUp());
        Surface_Init();
        Draw_InstallHooks();
        ASSERT_NO_FATAL_FAILURE(BeginBlackFrame());
    }
    void TearDown() override
    {
        End_Frame(false);
        ReleaseResources();
        Texture_FreeAll();
        GLWindowTest::TearDown();
    }
    // What the derived fixture made, released after the frame ends and before the device goes.
    virtual void ReleaseResources() {}
};
