// Sprites drawn in pieces through the batch on the recording back-end (recording off): nine-slice
// sprites on the stretch path and on the cached tiled path, a vector sprite's gradient and solid
// shapes under a clip layer, and skeletons (plain, or clipped and constrained) posed and drawn
// each frame. Draws per second.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Backend/Null/Null_Device.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "support/SkeletonBody.h"
#include "support/SkeletonTexts.h"
#include "support/VectorBlock.h"

namespace {

// Installs a device for the length of one benchmark. It is declared before the sprites so that it
// is destroyed after them, and its destructor also runs on the early returns taken when loading
// fails.
struct Device
{
    CRecordingDevice device{1024, 768};
    Device()
    {
        // Switched off before the device is installed, so creating the built-in shaders is not
        // recorded either.
        device.SetRecording(false);
        GR_SetDevice(&device, &device, &device);
        g_GPUState.SetDefaults();
        GR_CreateBuiltinShaders();
    }
    ~Device()
    {
        // Bindings are dropped before the textures they may refer to are freed. The device is
        // unset last, so that it is still installed while the resources are released.
        GR_ResetStageBindings();
        Texture_FreeAll();
        GR_FreeVertexResources();
        StateManager_Release();
        GR_SetDevice(nullptr, nullptr, nullptr);
    }
};

// Argument: 0 the stretch path, 1 the tiled path (repeated edges and centre).
void BM_NineSlice_Draw(benchmark::State& state)
{
    Device device;
    CSprite sprite;
    std::vector<uint32_t> pixels(32 * 32, 0xFFFFFFFFu);
    sprite.SetFramesFromPixels(1, 32, 32, pixels.data(), true);
    auto* data = new CNineSliceData;
    // Borders of 8 leave a 16 by 16 centre in the 32 by 32 frame. Drawn at 96 by 64, the centre
    // area is 80 by 48, which the tiled path fills with 5 by 3 whole tiles.
    data->left = data->top = data->right = data->bottom = 8;
    data->enabled = true;
    if (state.range(0) == 1)
        for (int32_t& mode : data->tileModes)
            mode = NineSlice_Repeat;
    // Entry 4 is the centre and is set in both cases. On the stretch path the other entries keep
    // their defaults.
    data->tileModes[4] = state.range(0) == 1 ? NineSlice_Repeat : NineSlice_Stretch;
    sprite.SetNineSlice(data);
    int64_t draws = 0;
    for (auto _ : state) {
        // Positions advance by one pixel and wrap after 900: i = 950 draws at (50, 1).
        for (int i = 0; i < 1000; ++i)
            sprite.DrawStretched(0, float(i % 900), float(i / 900), 96.0f, 64.0f, 0xFFFFFF, 1.0f);
        // Flushing inside the loop charges the batch's submission to the draws and starts each
        // pass with an empty batch.
        GR_FlushBatch();
        GR_EndBatchFrame();
        draws += 1000;
    }
    state.counters["draws/s"] = benchmark::Counter(double(draws), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NineSlice_Draw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_VectorSprite_Draw(benchmark::State& state)
{
    Device device;
    TestVectorShape gradient;
    TestVectorFill fill;
    fill.type = 2;
    fill.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    gradient.fills = {fill};
    gradient.subshapes = {VectorRect(0, 0, 800, 800)};
    TestVectorShape mask;
    mask.fills = {TestVectorFill{}};
    // Covers the left half of the 800 by 800 gradient square, so the clip edge runs through the
    // shape.
    mask.subshapes = {VectorRect(0, 0, 400, 800)};
    TestVectorBlock block = GradientUnderClipLayer(gradient, mask);
    block.bounds[1] = block.bounds[3] = 800.0f;
    const std::vector<uint8_t> bytes = VectorBlockBytes(block);
    CSprite sprite;
    // A refused block ends the run with an error, so that draws of an unloaded sprite are not
    // timed.
    if (!sprite.LoadVectorData(bytes.data(), bytes.size(), 20, 20, false)) {
        state.SkipWithError("the block was refused");
        return;
    }
    int64_t draws = 0;
    for (auto _ : state) {
        // A grid of 20 columns, 40 pixels apart. The integer division picks the row: i = 45 gives
        // column 5, row 2, at (200, 80).
        for (int i = 0; i < 200; ++i)
            sprite.DrawVector(0, 20.0f, 20.0f, float(i % 20) * 40.0f, float(i / 20) * 40.0f, 1.0f, 1.0f, 0.0f, 0xFFFFFF,
                              1.0f);
        GR_FlushBatch();
        GR_EndBatchFrame();
        draws += 200;
    }
    state.counters["draws/s"] = benchmark::Counter(double(draws), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorSprite_Draw)->Unit(benchmark::kMicrosecond);

// 100 skeletons posed one frame further and drawn, each frame.
void PoseAndDraw(benchmark::State& state, const char* json, const char* atlas)
{
    Device device;
    TestSkeletonPage page;
    page.width = page.height = 64;
    page.image = RawPage(64, 64, 0xFF00FFFFu);
    // Packs the texts and the single page into the byte form LoadFromChunk reads, so the sprite
    // goes through the loader before timing starts.
    const std::vector<uint8_t> body = SkeletonSpriteBody(json, atlas, {page});
    CSkeletonSprite sprite;
    std::string error;
    if (!sprite.LoadFromChunk(body.data(), body.size(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<CSkeletonInstance> states;
    // Room for all 100 up front, so emplace_back never reallocates and moves instances already
    // built. They are given the sprite's address, so the sprite is declared first and outlives
    // them.
    states.reserve(100);
    for (int i = 0; i < 100; ++i)
        states.emplace_back(&sprite, 0);
    float frame = 0.0f;
    int64_t poses = 0;
    for (auto _ : state) {
        // All skeletons share one frame number, which grows by one each pass and is not wrapped
        // here, so each pass asks for a new pose.
        frame += 1.0f;
        for (size_t i = 0; i < states.size(); ++i) {
            // Ten to a row, 50 pixels apart: i = 37 stands at (350, 150). Posing comes first
            // because the draw below reads the skeleton it updates.
            states[i].Pose(frame, float(i % 10) * 50.0f, float(i / 10) * 50.0f, 1.0f, 1.0f, 0.0f, nullptr, nullptr);
            Skeleton_DrawPose(sprite, states[i].skeleton, 0xFFFFFF, 1.0f);
        }
        GR_FlushBatch();
        GR_EndBatchFrame();
        // Counts skeletons, not passes, so the rate is 100 for each trip round the loop.
        poses += int64_t(states.size());
    }
    state.counters["poses/s"] = benchmark::Counter(double(poses), benchmark::Counter::kIsRate);
}

void BM_Skeleton_PoseAndDraw(benchmark::State& state) { PoseAndDraw(state, kTestSkeletonJson, kTestSkeletonAtlas); }
BENCHMARK(BM_Skeleton_PoseAndDraw)->Unit(benchmark::kMicrosecond);

// The same with ik, transform and path constraints, their keys, and a square clipped by an L.
void BM_Skeleton_PoseAndDrawClippedConstrained(benchmark::State& state)
{
    // Shares the loop with the plain benchmark, so the difference in rate comes from the skeleton
    // data alone.
    PoseAndDraw(state, kTestClipSkeletonJson, kTestClipSkeletonAtlas);
}
BENCHMARK(BM_Skeleton_PoseAndDrawClippedConstrained)->Unit(benchmark::kMicrosecond);

} // namespace
