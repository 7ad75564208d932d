#include <benchmark/benchmark.h>

#include <cstdint>

#include "Backend/Null/Null_Device.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/VertexBuilder.h"
#include "Particle/Particle_Main.h"
#include "Support/Support_Random.h"

namespace {

// A system of `count` live particles of a type that moves, falls, wiggles, grows, changes colour
// and fades, and never dies during the run.
int32_t MakeSystem(int32_t count, int32_t* type)
{
    *type = ParticleType_Create();
    CParticleType* t = ParticleType_Find(*type);
    ParticleType_SetShape(t, 1);
    ParticleType_SetRange(&t->size, 0.1f, 0.3f, 0.0001f, 0.05f);
    ParticleType_SetRange(&t->speed, 1, 3, 0, 0.2f);
    ParticleType_SetRange(&t->direction, 0, 360, 0.5f, 5);
    ParticleType_SetOrientation(t, 0, 360, 1, 0, true);
    ParticleType_SetGravity(t, 0.05f, 270);
    ParticleType_SetLife(t, 1000000, 1000000);
    const int32_t colours[2] = {0x0000FF, 0xFF8000};
    ParticleType_SetColours(t, 1, colours, 2);
    ParticleType_SetAlpha3(t, 1, 0.6f, 0);
    const int32_t system = ParticleSystem_Create(-1, true);
    const int32_t emitter = ParticleEmitter_Create(system);
    ParticleEmitter_SetRegion(system, emitter, 0, 1024, 0, 768, 1, 1);
    Random_SetSeed(7);
    ParticleEmitter_Burst(system, emitter, *type, count);
    return system;
}

// One frame of a system of N live particles: the per-step update, then drawing every particle as
// a textured quad into the primitive batch on the recording back-end (recording switched off),
// flushed at the end: the CPU cost of particles per frame. Argument 0: live particles; argument
// 1: 0 update and draw, 1 update only, 2 draw only. "per_particle" is the time of one particle in
// one frame.
void BM_Particles_Frame(benchmark::State& state)
{
    const int32_t count = int32_t(state.range(0));
    const int64_t mode = state.range(1);
    CRecordingDevice device(1024, 768);
    device.SetRecording(false);
    GR_SetDevice(&device, &device, &device);
    g_GPUState.SetDefaults();
    GR_CreateBuiltinShaders();
    Particles_CreateTextures();
    int32_t type = -1;
    const int32_t system = MakeSystem(count, &type);

    for (auto _ : state) {
        if (mode != 2)
            ParticleSystem_Update(system);
        if (mode != 1) {
            ParticleSystem_DrawIt(system);
            GR_FlushBatch();
            GR_EndBatchFrame();
        }
        benchmark::ClobberMemory();
    }
    if (ParticleSystem_GetParticleCount(system) != count)
        state.SkipWithError("particles died during the run");
    state.counters["per_particle"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);

    ParticleSystem_DestroyAll();
    ParticleType_DestroyAll();
    Particles_ReleaseTextures();
    GR_ResetStageBindings();
    while (GR_GetTextureList() != nullptr)
        GR_FreeTexture(GR_GetTextureList());
    GR_FreeVertexResources();
    StateManager_Release();
    GR_SetDevice(nullptr, nullptr, nullptr);
}
BENCHMARK(BM_Particles_Frame)->Args({100000, 0})->Args({100000, 1})->Args({100000, 2})->Unit(benchmark::kMillisecond);

} // namespace
