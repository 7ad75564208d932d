// Per-frame work of playing sequences: evaluating a curve channel from its cached samples and
// finding the key under the play head.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Main.h"
#include "support/DataFileWriter.h"

namespace {

void BM_CurveEvaluate(benchmark::State& state)
{
    TestCurveChannel channel{"x", static_cast<int32_t>(state.range(0)), 16, {}};
    for (int i = 0; i < 8; ++i)
        channel.points.push_back({i / 7.0f, static_cast<float>(i % 3), -0.05f, 0.1f, 0.05f, -0.1f});
    CDataFileWriter writer;
    writer.AnimCurves({{false, "curve", {channel}}});
    std::vector<uint8_t> image = writer.Build();
    const uint32_t body = writer.ChunkOffsets()[0] + 8;
    uint32_t length;
    std::memcpy(&length, image.data() + body - 4, 4);
    AnimCurve_LoadChunk(image.data() + body, length, image.data(), static_cast<uint32_t>(image.size()));
    CAnimCurveChannel* evaluated = AnimCurve_Get(0)->channels[0];
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluated->Evaluate(x));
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
        key.frame = static_cast<float>(i * 4);
        key.length = 3.0f;
        store.Add(std::move(key));
    }
    const float length = static_cast<float>(state.range(0) * 4);
    float head = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.FindAt(head, length));
        head += 0.75f;
        if (head > length)
            head = 0.0f;
    }
}
BENCHMARK(BM_KeyframeFindAt)->Arg(8)->Arg(256);

} // namespace
