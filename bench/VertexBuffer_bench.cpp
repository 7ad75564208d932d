/*
 * Measures vertex buffers as scripts use them, by calling the registered vertex built-ins through
 * their function pointers. ScriptVertices holds the pointers, the format and the buffer; a frame
 * either rewrites the buffer and submits it, or submits one frozen before the loop. One benchmark
 * runs on the recording device, the other through OpenGL with whole frames. In both,
 * ScriptVertices lives in an inner block, so its buffers and formats are released before the
 * graphics teardown that follows.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "BenchOpenGL.h"
#include "Backend/Null/Null_Device.h"
#include "Backend/SDL/SDL_Window.h"
#include "Code/Code_Function.h"
#include "Code/RValue.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/VertexBuffer.h"
#include "Graphics_API/VertexBuilder.h"
#include "Graphics_API/VertexFormat.h"
#include "Run/Run_Wiring.h"

namespace {

constexpr int kVertices = 100000;

// Resolves a name to its index and the index to a function pointer. The built-ins used in every
// frame are resolved once in the constructor, which keeps the name search out of the timed loop.
BuiltinFunction Builtin(const char* name)
{
    BuiltinFunction function = nullptr;
    Function_GetByIndex(Function_FindBuiltin(name), nullptr, &function, nullptr);
    return function;
}

// Reads the real field without checking the kind, so the return value means something only for
// built-ins that return a real, such as those whose result becomes the format or buffer handle.
double CallBuiltin(BuiltinFunction function, RValue* args, int32_t argc)
{
    RValue result = RValue_MakeUndefined();
    function(&result, nullptr, nullptr, argc, args);
    return result.real;
}

// The scripts' side: the built-ins registered, a position-and-colour format and one buffer.
struct ScriptVertices
{
    BuiltinFunction begin, end, position, colour, submit;
    double format, buffer;
    // Shared by all calls: each method fills the slots it needs, and whatever an earlier call left
    // stays in the others.
    RValue args[3] = {};

    ScriptVertices()
    {
        // Starts from an empty function table. Registration has to come before the lookups below,
        // which search by name.
        Function_FreeAll();
        VertexFormat_RegisterBuiltins();
        VertexBuffer_RegisterBuiltins();
        Wiring_InstallVertexBuffers();
        begin = Builtin("vertex_begin");
        end = Builtin("vertex_end");
        position = Builtin("vertex_position");
        colour = Builtin("vertex_colour");
        submit = Builtin("vertex_submit");
        // The elements are added between begin and end, position first and then colour, the same
        // order in which Write supplies them for each vertex.
        CallBuiltin(Builtin("vertex_format_begin"), args, 0);
        CallBuiltin(Builtin("vertex_format_add_position"), args, 0);
        CallBuiltin(Builtin("vertex_format_add_colour"), args, 0);
        format = CallBuiltin(Builtin("vertex_format_end"), args, 0);
        buffer = CallBuiltin(Builtin("vertex_create_buffer"), args, 0);
    }
    ~ScriptVertices()
    {
        VertexBuffer_FreeAll();
        VertexFormat_FreeAll();
        Function_FreeAll();
    }

    // 100k vertices written as the scripts write them: one call per element.
    void Write()
    {
        args[0] = RValue_MakeReal(buffer);
        args[1] = RValue_MakeReal(format);
        CallBuiltin(begin, args, 2);
        for (int i = 0; i < kVertices; ++i) {
            const int corner = i % 3;
            // Three vertices make a small triangle: corner 1 is moved 4 to the right, corner 2 is
            // moved 4 down the y axis. A row holds 1000 triangles, so i = 3001 gives triangle
            // 1000, column 0, row 1, corner 1: x = 4, y = 1.
            args[1] = RValue_MakeReal(double((i / 3) % 1000 + (corner == 1 ? 4 : 0)));
            args[2] = RValue_MakeReal(double((i / 3000) % 760 + (corner == 2 ? 4 : 0)));
            CallBuiltin(position, args, 3);
            // The varying part stays within 0 to 254, so it changes the lowest byte alone and
            // never carries into the next.
            args[1] = RValue_MakeReal(double(0x00FF00 + i % 255));
            args[2] = RValue_MakeReal(1.0);
            CallBuiltin(colour, args, 3);
        }
        // Slot 0 has held the buffer since the start of Write, so one argument is enough here.
        CallBuiltin(end, args, 1);
    }
    void Freeze()
    {
        args[0] = RValue_MakeReal(buffer);
        CallBuiltin(Builtin("vertex_freeze"), args, 1);
    }
    void Submit()
    {
        args[0] = RValue_MakeReal(buffer);
        args[1] = RValue_MakeReal(pr_trianglelist);
        args[2] = RValue_MakeReal(-1);
        CallBuiltin(submit, args, 3);
        // Flushes what is still batched, so that the cost of a submit falls in the iteration that
        // made it.
        GR_FlushBatch();
    }
};

// The CPU side alone, on the recording back-end (recording off): 100k vertices a frame frozen
// (argument 1: one submit) or written and submitted (argument 0).
void BM_VertexBuffer_Frames(benchmark::State& state)
{
    const bool frozen = state.range(0) != 0;
    CRecordingDevice device(1024, 768);
    device.SetRecording(false);
    GR_SetDevice(&device, &device, &device);
    g_GRHooks = GRHooks{};
    g_GPUState.SetDefaults();
    GR_CreateBuiltinShaders();
    {
        ScriptVertices vertices;
        // A frozen buffer is written once, outside the timing; otherwise the loop pays for 100000
        // position and colour calls each frame.
        if (frozen) {
            vertices.Write();
            vertices.Freeze();
        }
        for (auto _ : state) {
            if (!frozen)
                vertices.Write();
            vertices.Submit();
            GR_EndBatchFrame();
        }
    }
    // The counter is scaled by the iteration count and divided by the time: a frame of 2 ms would
    // show as 50 million vertices per second.
    state.counters["vertices/s"] = benchmark::Counter(double(kVertices), benchmark::Counter::kIsIterationInvariantRate);
    GR_FreeVertexResources();
    StateManager_Release();
    // The device is a local variable, so the global pointers to it are cleared before it goes out
    // of scope.
    GR_SetDevice(nullptr, nullptr, nullptr);
    g_GRHooks = GRHooks{};
}
BENCHMARK(BM_VertexBuffer_Frames)->ArgName("frozen")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A script's vertex buffer of 100k vertices (position and colour, a triangle list) drawn every
// frame through the OpenGL back-end offscreen: frozen once into a GPU buffer (argument 1), or
// written by the scripts' vertex_position / vertex_colour calls and submitted each frame
// (argument 0). Whole frames with presentation, no pacing.
void BM_VertexBuffer_FramesGL(benchmark::State& state)
{
    const bool frozen = state.range(0) != 0;
    CSDLWindow* window = Bench_StartOpenGL(state, "vertex buffer benchmark");
    if (window == nullptr)
        return;
    {
        ScriptVertices vertices;
        if (frozen) {
            vertices.Write();
            vertices.Freeze();
        }
        for (auto _ : state) {
            Start_Frame();
            GR_Clear(0xFF000000u, 1.0f, 0, 3);
            if (!frozen)
                vertices.Write();
            vertices.Submit();
            End_Frame(true);
        }
    }
    state.counters["frames/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["vertices/s"] = benchmark::Counter(double(kVertices), benchmark::Counter::kIsIterationInvariantRate);

    GR_D3D_Shutdown();
    // Frees the head of the list until none is left, which relies on GR_FreeTexture unlinking the
    // texture it is given.
    while (GR_GetTextureList() != nullptr)
        GR_FreeTexture(GR_GetTextureList());
    // Selects the recording back-end again, so the OpenGL choice does not carry over to benchmarks
    // that run later in the process.
    GR_SetDeviceBackend(DeviceBackend::Recording);
    SDLWindow_Destroy(window);
}
BENCHMARK(BM_VertexBuffer_FramesGL)->ArgName("frozen")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
