// The profiler's cost at a call point: a scope while profiling runs, and the flag test alone
// while it does not.
#include <benchmark/benchmark.h>

#include "Support/Profiler.h"

namespace {

void BM_ProfilerScopeRunning(benchmark::State& state)
{
    CProfiler profiler;
    profiler.Init(nullptr, 0);
    profiler.SetEnabled(true);
    profiler.StartFrame();
    const uint32_t siblings = static_cast<uint32_t>(state.range(0));
    uint32_t index = 0;
    for (auto _ : state) {
        profiler.Push(ProfilerKind_Builtin, index);
        profiler.Pop();
        index = index + 1 == siblings ? 0 : index + 1;
    }
    profiler.EndFrame();
    benchmark::DoNotOptimize(profiler.GetEntryCount());
}
BENCHMARK(BM_ProfilerScopeRunning)->Arg(1)->Arg(16)->Arg(64);

void BM_ProfilerCallPointIdle(benchmark::State& state)
{
    for (auto _ : state) {
        if (g_ProfilerRunning)
            g_Profiler.Push(ProfilerKind_Builtin, 0);
        Profiler_EndScope();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ProfilerCallPointIdle);

} // namespace
