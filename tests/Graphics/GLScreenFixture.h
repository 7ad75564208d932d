#pragma once
// The fixture of the offscreen OpenGL drawing tests: a 128 x 64 window with the OpenGL device,
// a frame begun on a black screen with a 1:1 view, and the read-back of the screen.

#include <gtest/gtest.h>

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

class GLScreenTest : public testing::Test
{
protected:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 64;

    // Derived fixtures call this first (under ASSERT_NO_FATAL_FAILURE), then add their resources.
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
    }
    void TearDown() override
    {
        End_Frame(false);
        ReleaseResources();
        m_kit.Release();
        Texture_FreeAll();
        GR_D3D_Shutdown();
        GR_SetDeviceBackend(DeviceBackend::Recording);
        SDLWindow_Destroy(m_window);
        g_GRHooks = GRHooks{};
    }
    // What the derived fixture made, released after the frame ends and before the device goes.
    virtual void ReleaseResources() {}

    std::vector<KitPixel> Screen()
    {
        GR_FlushBatch();
        return m_kit.Read(GR_GetScreenTarget());
    }
    // Every pixel of [x0, x1) x [y0, y1) near the expected colour.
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
};
