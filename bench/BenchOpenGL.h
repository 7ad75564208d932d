#pragma once
// The OpenGL renderer for benchmarks that draw whole frames: an offscreen 1024 x 768 window with
// the device on it, frames unpaced.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Backend/SDL/SDL_Window.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"

// The window with the device started on it; null (the benchmark skipped with the reason) when
// either cannot be made.
inline CSDLWindow* Bench_StartOpenGL(benchmark::State& state, const char* title)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    CSDLWindow* window = SDLWindow_Create(SDLWindowDesc{title, 1024, 768, true, false});
    if (window == nullptr) {
        state.SkipWithError("no window");
        return nullptr;
    }
    g_GRHooks = GRHooks{};
    g_GRFrameInputs = GRFrameInputs{60.0, 0, kGRTiming_SleepBased, 0};
    GR_SetDeviceBackend(DeviceBackend::OpenGL);
    if (!GR_D3D_Init(window, 1024, 768, 0) || !GR_HasDevice()) {
        GR_D3D_Shutdown();
        SDLWindow_Destroy(window);
        state.SkipWithError("no OpenGL device");
        return nullptr;
    }
    return window;
}
