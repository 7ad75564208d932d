/*
 * Times drawing a tilemap layer through the batch, on a device that records nothing. A tile set
 * chunk is built by hand in memory and loaded by the engine's own reader, then a map of
 * pseudo-random cells is drawn and flushed once per iteration. Device, runtime flag, textures and
 * tile sets are process-wide, so they are set up before the loop and undone after it for the next
 * run.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Background/Background_Main.h"
#include "Background/Background_Tilemap.h"
#include "Backend/Null/Null_Device.h"
#include "Base/Console.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "Room/Room_Layers.h"
#include "Run/Run_Wiring.h"

namespace {

// Grows the buffer with zeros when the write would pass its end and otherwise overwrites in place,
// in the host's byte order.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    if (bytes.size() < at + 4)
        bytes.resize(at + 4);
    std::memcpy(bytes.data() + at, &value, 4);
}

// A BGND chunk of one tile set: 64 tiles of 16 x 16, 16 a row, one frame each, on `texture`.
std::vector<uint8_t> TileSetImage(int texture)
{
    std::vector<uint8_t> image;
    PutU32(image, 0, 1);
    PutU32(image, 4, 8);
    // Offsets from the image's start, end to end: entry at 8, frames at 72, page at 328, name at
    // 352.
    const size_t entry = 8, frames = entry + 64, page = frames + 64 * 4, name = page + 24;
    const uint32_t fields[] = {uint32_t(name), 0, 0, 0, uint32_t(page), 2, 16, 16, 0, 0, 16, 1, 64, 0, 0, 0};
    for (size_t i = 0; i < 16; ++i)
        PutU32(image, entry + 4 * i, fields[i]);
    for (uint32_t t = 0; t < 64; ++t)
        PutU32(image, frames + 4 * t, t);
    const int16_t entryFields[11] = {0, 0, 256, 64, 0, 0, 256, 64, 256, 64, int16_t(texture)};
    // The 11 page fields fill only 22 bytes; sizing to page + 24 keeps the appended name at 352,
    // where the entry points.
    image.resize(page + 24);
    std::memcpy(image.data() + page, entryFields, sizeof entryFields);
    image.insert(image.end(), {'t', 's', 0, 0});
    return image;
}

// A tilemap of 256 x 256 cells of mixed tiles, a quarter of them empty, some mirrored or turned,
// drawn through the batch on the recording back-end (recording off). Argument: the visible
// rectangle's side in pixels (1024: a screen's worth of cells; 4096: every cell).
void BM_Tilemap_Draw(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0));
    CRecordingDevice device(1024, 768);
    device.SetRecording(false);
    GR_SetDevice(&device, &device, &device);
    g_GPUState.SetDefaults();
    GR_CreateBuiltinShaders();
    std::vector<uint32_t> pixels(256 * 64, 0xFFFFFFFFu);
    const int texture = Texture_CreateFromPixels(256, 64, pixels.data(), uint32_t(pixels.size() * 4));
    g_Version2Runtime = true;
    const std::vector<uint8_t> image = TileSetImage(texture);
    Wiring_InstallBackgrounds();
    Background_LoadChunk(image.data(), 8, image.data(), uint32_t(image.size()));

    std::vector<uint32_t> cells(256 * 256);
    uint32_t seed = 12345;
    for (uint32_t& cell : cells) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t index = (seed >> 8) % 64;
        // Index in the low bits, two flags from bit 28: index 5 with both flags set is 0x30000005.
        // The fixed seed gives every run the same map.
        cell = (seed >> 20) % 4 == 0 ? 0 : index | ((seed >> 24) & 3u) << 28;
    }
    CLayerTilemapElement map;
    map.type = LAYER_ELEMENT_TILEMAP;
    map.tileset = 0;
    map.width = map.height = 256;
    map.cells = cells.data();

    for (auto _ : state) {
        TilemapElement_Draw(GRRect{0, 0, side, side}, nullptr, &map, 0.0f, 0.0f, 0.0f);
        GR_FlushBatch();
        GR_EndBatchFrame();
        benchmark::ClobberMemory();
    }
    // Empty cells count too: side 1024 gives 64 x 64 = 4096 cells.
    const double visible = double(side / 16) * double(side / 16);
    state.counters["cells/s"] = benchmark::Counter(visible, benchmark::Counter::kIsIterationInvariantRate);

    Background_FreeAll();
    Wiring_RemoveBackgrounds();
    g_Version2Runtime = false;
    Texture_FreeAll();
    GR_ResetStageBindings();
    while (GR_GetTextureList() != nullptr)
        GR_FreeTexture(GR_GetTextureList());
    GR_FreeVertexResources();
    StateManager_Release();
    // The device is a local, so the global pointers must be cleared before it goes out of scope.
    GR_SetDevice(nullptr, nullptr, nullptr);
}
BENCHMARK(BM_Tilemap_Draw)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

} // namespace
