/*
 * Times the conversion of built-in arguments to numbers and text, and the copying and appending of
 * values. Each benchmark builds its values before the timed loop, so the loop holds little more
 * than the calls under test, and hands results to DoNotOptimize so that the compiler keeps the
 * work.
 */
#include <benchmark/benchmark.h>

#include "Code/Code_Main.h"
#include "Code/RValue.h"

namespace {

const char* const kBenchBuiltin = "bench_builtin";

void BM_ArgToInt32(benchmark::State& state)
{
    g_CurrentBuiltinName = kBenchBuiltin;
    RValue args[4] = {RValue_MakeReal(12.7), RValue_MakeInt32(5), RValue_MakeReal(-3.0), RValue_MakeBool(true)};
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < 4; ++i)
            sum += Arg_ToInt32(args, i);
        benchmark::DoNotOptimize(sum);
    }
    // One iteration converts four arguments, so the reported rate is per conversion.
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_ArgToInt32);

void BM_ArgToReal(benchmark::State& state)
{
    RValue args[4] = {RValue_MakeReal(12.7), RValue_MakeInt32(5), RValue_MakeReal(-3.0), RValue_MakeInt64(7)};
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < 4; ++i)
            sum += Arg_ToReal(args, i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_ArgToReal);

void BM_RValueCopyNumber(benchmark::State& state)
{
    const RValue source = RValue_MakeReal(1.5);
    RValue dest;
    RValue_InitUnset(&dest);
    for (auto _ : state) {
        RValue_Copy(&dest, &source);
        benchmark::DoNotOptimize(dest);
    }
}
BENCHMARK(BM_RValueCopyNumber);

void BM_RValueCopyString(benchmark::State& state)
{
    RValue source;
    RValue_InitString(&source, "a shared string");
    RValue dest;
    RValue_InitUnset(&dest);
    for (auto _ : state) {
        RValue_Copy(&dest, &source); // releases the previous copy, takes a new reference
        benchmark::DoNotOptimize(dest);
    }
    RValue_Free(&dest);
    RValue_Free(&source);
}
BENCHMARK(BM_RValueCopyString);

void BM_ArgToStringOfNumber(benchmark::State& state)
{
    RValue args[2] = {RValue_MakeReal(1234.0), RValue_MakeReal(0.25)};
    int64_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Arg_ToString(args, 0));
        benchmark::DoNotOptimize(Arg_ToString(args, 1));
        // Resetting once in 1024 iterations, that is after 2048 conversions, keeps the scratch
        // text from growing with the run length while its cost stays spread thin.
        if (++count % 1024 == 0)
            ScratchText_Reset(); // as the frame start does
    }
    ScratchText_Reset();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ArgToStringOfNumber);

void BM_AppendAsTextOfNumber(benchmark::State& state)
{
    char* buffer = nullptr;
    char* cursor = nullptr;
    size_t capacity = 0;
    const RValue value = RValue_MakeReal(3.75);
    for (auto _ : state) {
        // Rewinding to the start makes each append overwrite the last text, so a block once
        // allocated is reused. The first pass starts from null pointers and a capacity of 0.
        cursor = buffer;
        RValue_AppendAsText(&cursor, &buffer, &capacity, &value);
        benchmark::DoNotOptimize(buffer);
    }
    // The builder adopts the raw block only so that its Free can release it.
    TextBuilder release;
    release.data = buffer;
    release.Free();
}
BENCHMARK(BM_AppendAsTextOfNumber);

} // namespace
