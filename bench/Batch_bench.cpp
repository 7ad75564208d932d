#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BenchOpenGL.h"
#include "Backend/Null/Null_Device.h"
#include "Backend/SDL/SDL_Window.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/VertexBuilder.h"

namespace {

struct QuadVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Textured quads per frame through the batch on the recording back-end (recording switched off):
// the cost of the CPU side of drawing, vertex writing, ring-buffer copies and draw submission.
// Argument 0: quads per frame; argument 1: texture pages the quads cycle through (1: one batch
// per buffer's worth, 4: a texture change every 64 quads).
void BM_Batch_TexturedQuads(benchmark::State& state)
{
    const int quads = int(state.range(0));
    const int pages = int(state.range(1));
    CRecordingDevice device(1024, 768);
    device.SetRecording(false);
    GR_SetDevice(&device, &device, &device);
    g_GPUState.SetDefaults();
    GR_CreateBuiltinShaders();
    GRTexture* textures[4] = {};
    for (int i = 0; i < 4; ++i)
        textures[i] = GR_CreateTexture(256, 256, 0, 0, GRFormat_RGBA8);

    uint64_t drawCalls = 0;
    for (auto _ : state) {
        GR_ResetFrameStats();
        for (int q = 0; q < quads; ++q) {
            GRTexture* texture = textures[(q / 64) % pages];
            auto* v = static_cast<QuadVertex*>(GR_AllocVerts(pr_trianglelist, texture, 24, 6));
            const float x = float(q % 1000);
            const float y = float(q / 1000);
            v[0] = QuadVertex{0.0f, 0.0f, 0xFFFFFFFFu, x, y, 0.0f};
            v[1] = QuadVertex{1.0f, 0.0f, 0xFFFFFFFFu, x + 16.0f, y, 0.0f};
            v[2] = QuadVertex{1.0f, 1.0f, 0xFFFFFFFFu, x + 16.0f, y + 16.0f, 0.0f};
            v[3] = v[2];
            v[4] = QuadVertex{0.0f, 1.0f, 0xFFFFFFFFu, x, y + 16.0f, 0.0f};
            v[5] = v[0];
        }
        GR_FlushBatch();
        drawCalls = GR_GetBatchStats().drawCalls;
        GR_EndBatchFrame();
        benchmark::ClobberMemory();
    }
    state.counters["quads/s"] = benchmark::Counter(double(quads), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["draws/frame"] = double(drawCalls);

    GR_ResetStageBindings();
    while (GR_GetTextureList() != nullptr)
        GR_FreeTexture(GR_GetTextureList());
    GR_FreeVertexResources();
    StateManager_Release();
    GR_SetDevice(nullptr, nullptr, nullptr);
}
BENCHMARK(BM_Batch_TexturedQuads)
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({10000, 4})
    ->Args({100000, 4})
    ->Unit(benchmark::kMicrosecond);

// Sprite quads through the OpenGL back-end, offscreen, as whole frames: start, the quads, end
// with presentation (no pacing, no vertical sync). Frames per second and draw calls per frame.
// Argument 0: quads per frame, on one texture page; argument 1: 0 keeps every quad inside the
// 1024 x 768 window, 1 lets one quad in 16 stick out past an edge (as moving sprites do), which
// a driver may answer with its clipping path.
void BM_Batch_TexturedQuadsGL(benchmark::State& state)
{
    const int quads = int(state.range(0));
    const bool pastEdges = state.range(1) != 0;
    CSDLWindow* window = Bench_StartOpenGL(state, "batch benchmark");
    if (window == nullptr)
        return;
    std::vector<uint32_t> pixels(256 * 256);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    GRTexture* texture = GR_CreateTextureFromPixels(pixels.data(), 256, 256, nullptr);

    uint64_t drawCalls = 0;
    for (auto _ : state) {
        Start_Frame();
        GR_ResetFrameStats();
        GR_Clear(0xFF000000u, 1.0f, 0, 3);
        for (int q = 0; q < quads; ++q) {
            auto* v = static_cast<QuadVertex*>(GR_AllocQuads(texture, 24, 1));
            float x = float(q % 1000);
            const float y = float((q / 1000) % 752);
            if (pastEdges && q % 16 == 0)
                x = q % 32 == 0 ? -8.0f : 1016.0f;
            v[0] = QuadVertex{0.0f, 0.0f, 0xFFFFFFFFu, x, y, 0.0f};
            v[1] = QuadVertex{1.0f, 0.0f, 0xFFFFFFFFu, x + 16.0f, y, 0.0f};
            v[2] = QuadVertex{1.0f, 1.0f, 0xFFFFFFFFu, x + 16.0f, y + 16.0f, 0.0f};
            v[3] = QuadVertex{0.0f, 1.0f, 0xFFFFFFFFu, x, y + 16.0f, 0.0f};
        }
        GR_FlushBatch();
        drawCalls = GR_GetBatchStats().drawCalls;
        End_Frame(true);
    }
    state.counters["frames/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["draws/frame"] = double(drawCalls);

    GR_FreeTexture(texture);
    GR_D3D_Shutdown();
    while (GR_GetTextureList() != nullptr)
        GR_FreeTexture(GR_GetTextureList());
    GR_SetDeviceBackend(DeviceBackend::Recording);
    SDLWindow_Destroy(window);
}
BENCHMARK(BM_Batch_TexturedQuadsGL)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
