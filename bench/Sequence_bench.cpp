// Per-frame work of playing sequences: evaluating a curve channel from its cached samples and
// finding the key under the play head.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Base/Console.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Form.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "support/DataFileWriter.h"

namespace {

void BM_CurveEvaluate(benchmark::State& state)
{
    TestCurveChannel channel{"x", static_cast<int32_t>(state.range(0)), 16, {}};
    // Eight evenly spaced points at i / 7 cover exactly the range 0 to 1 that the loop sweeps,
    // with values cycling through 0, 1 and 2.
    for (int i = 0; i < 8; ++i)
        channel.points.push_back({i / 7.0f, static_cast<float>(i % 3), -0.05f, 0.1f, 0.05f, -0.1f});
    CDataFileWriter writer;
    writer.AnimCurves({{false, "curve", {channel}}});
    std::vector<uint8_t> image = writer.Build();
    // The chunk's contents start 8 bytes after its offset, and the 4 bytes just before them hold
    // their length. It is copied with memcpy because the position need not be aligned for a
    // uint32_t.
    const uint32_t body = writer.ChunkOffsets()[0] + 8;
    uint32_t length;
    std::memcpy(&length, image.data() + body - 4, 4);
    AnimCurve_LoadChunk(image.data() + body, length, image.data(), static_cast<uint32_t>(image.size()));
    // Borrowed from the loaded curve, so it may be used only until AnimCurve_Clear.
    CAnimCurveChannel* evaluated = AnimCurve_Get(0)->channels[0];
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluated->Evaluate(x));
        // Small forward steps, about a thousand to a sweep, imitate a play head instead of random
        // access.
        x += 0.001f;
        if (x > 1.0f)
            x = 0.0f;
    }
    AnimCurve_Clear();
}
BENCHMARK(BM_CurveEvaluate)->Arg(0)->Arg(1)->Arg(2); // linear, catmull-rom, bezier

void BM_KeyframeFindAt(benchmark::State& state)
{
    SequenceKeyframeStore store;
    for (int i = 0; i < state.range(0); ++i) {
        SequenceKeyframe key;
        // Keys start every 4 frames but last 3, so some lookups land in gaps: 3.75 lies after key
        // 0 ends and before key 1 starts at 4.
        key.frame = static_cast<float>(i * 4);
        key.length = 3.0f;
        store.Add(std::move(key));
    }
    const float length = static_cast<float>(state.range(0) * 4);
    float head = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.FindAt(head, length));
        // 0.75 is exact in binary, so the head does not drift. With 8 keys the length is 32: the
        // head reaches 31.5, and the next step, 32.25, returns it to 0.
        head += 0.75f;
        if (head > length)
            head = 0.0f;
    }
}
BENCHMARK(BM_KeyframeFindAt)->Arg(8)->Arg(256);

} // namespace

namespace {

// One playback step of a room holding `range(0)` elements of a sequence with a graphic track
// whose position and colour tracks change every frame and a message key each loop.
void BM_SequenceStep(benchmark::State& state)
{
    // A global flag, put back to false at the end so that it does not carry over into benchmarks
    // run later.
    g_Version2Runtime = true;
    Layers_InitPools();
    TestSequence sequence;
    sequence.playbackMode = 1;
    sequence.playbackSpeed = 1.0f;
    sequence.length = 60.0f;
    TestSequenceTrack graphic;
    TestSequenceKeyframe spriteKey;
    // As long as the sequence itself, so the graphic has a key under the play head throughout the
    // loop.
    spriteKey.length = 60.0f;
    spriteKey.channels = {TestSequenceKey{}};
    graphic.keys = {spriteKey};
    TestSequenceTrack position;
    position.type = "RealTrack";
    position.parameterId = 14;
    position.interpolation = 1;
    // Keys at frames 0, 15, 30 and 45. Channel 0 takes 0, 10, 20, 30 and channel 1 takes 0, 5, 10,
    // 15.
    for (int i = 0; i < 4; ++i) {
        TestSequenceKeyframe key;
        key.frame = static_cast<float>(i * 15);
        key.length = 1.0f;
        key.channels = {TestSequenceKey{}, TestSequenceKey{}};
        key.channels[0].value = static_cast<float>(i * 10);
        key.channels[1].channel = 1;
        key.channels[1].value = static_cast<float>(i * 5);
        position.keys.push_back(key);
    }
    // Tracks are copied into their parents, so the position track must have all its keys by now,
    // and the graphic track must be complete before it goes into the sequence.
    graphic.tracks = {position};
    TestSequenceKeyframe message;
    message.frame = 30.0f;
    message.channels = {TestSequenceKey{}};
    message.channels[0].messages = {"tick"};
    sequence.tracks = {graphic};
    sequence.messages = {message};
    CDataFileWriter writer;
    writer.Sequences({sequence});
    std::vector<uint8_t> image = writer.Build();
    // Same layout as in BM_CurveEvaluate: the contents follow an 8-byte header whose last 4 bytes
    // are the length.
    const uint32_t body = writer.ChunkOffsets()[0] + 8;
    uint32_t length;
    std::memcpy(&length, image.data() + body - 4, 4);
    Sequence_LoadChunk(image.data() + body, length, image.data(), static_cast<uint32_t>(image.size()));

    auto* room = new CRoom();
    CLayer* layer = Room_CreateLayer(room, 0, "Sequences");
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto* element = static_cast<CLayerSequenceElement*>(LayerElement_Alloc(LAYER_ELEMENT_SEQUENCE));
        // Index 0 is the only sequence in the image. It is set before Sequence_SetUpElement
        // receives the element.
        element->sequenceIndex = 0;
        element->x = static_cast<float>(i);
        Room_AddElementToLayer(room, layer, element, false);
        Sequence_SetUpElement(room, layer, element);
    }
    // One pass steps the whole room, so the reported time covers all range(0) elements, not one.
    for (auto _ : state)
        Sequence_UpdateRoom(room);
    // The room goes first, while the sequence instances and the sequence its elements name by
    // index still exist.
    delete room;
    SequenceInstance_DestroyAll();
    Sequence_FreeAll();
    g_Version2Runtime = false;
}
BENCHMARK(BM_SequenceStep)->Arg(1)->Arg(64);

} // namespace
