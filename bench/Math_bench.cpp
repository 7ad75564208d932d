/*
 * Times maths built-ins reached through the shared function table, with the lookup by name done
 * once, outside the timed loop. Each benchmark empties and refills that table first and empties it
 * again after its loop, so the index it found serves that run alone.
 */
#include <benchmark/benchmark.h>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Function/Function_Math.h"

namespace {

// A call of a maths built-in as compiled code makes it: by the table index its name resolved to,
// with the running built-in recorded around the call.
void CallThroughTable(benchmark::State& state, const char* name, double argument)
{
    Function_FreeAll();
    Function_Math_Register();
    int32_t index = -1;
    if (!Function_Find(name, &index)) {
        state.SkipWithError("built-in not registered");
        return;
    }
    RValue args[1] = {RValue_MakeReal(argument)};
    for (auto _ : state) {
        // Fetched again on every pass, so the table access is part of the measured cost.
        const BuiltinFunctionEntry* entry = Function_EntryAt(index);
        const char* saved = g_CurrentBuiltinName;
        g_CurrentBuiltinName = entry->name;
        RValue result = RValue_MakeUndefined();
        entry->function(&result, nullptr, nullptr, 1, args);
        g_CurrentBuiltinName = saved;
        benchmark::DoNotOptimize(result.real);
        // Flipping the sign feeds both signs in turn: floor gets 12.75, then -12.75, giving 12 and
        // -13.
        args[0].real = -args[0].real;
    }
    state.SetItemsProcessed(state.iterations());
    Function_FreeAll();
}

void BM_MathAbsThroughTable(benchmark::State& state) { CallThroughTable(state, "abs", -12.75); }
BENCHMARK(BM_MathAbsThroughTable);

void BM_MathFloorThroughTable(benchmark::State& state) { CallThroughTable(state, "floor", 12.75); }
BENCHMARK(BM_MathFloorThroughTable);

void BM_MathPointDirection(benchmark::State& state)
{
    Function_FreeAll();
    Function_Math_Register();
    int32_t index = -1;
    Function_Find("point_direction", &index);
    // Fetched once, and the loop leaves g_CurrentBuiltinName alone, so unlike CallThroughTable it
    // times little beyond the function itself.
    const BuiltinFunctionEntry* entry = Function_EntryAt(index);
    RValue args[4] = {RValue_MakeReal(3), RValue_MakeReal(4), RValue_MakeReal(-10), RValue_MakeReal(25)};
    for (auto _ : state) {
        RValue result = RValue_MakeUndefined();
        entry->function(&result, nullptr, nullptr, 4, args);
        benchmark::DoNotOptimize(result.real);
    }
    state.SetItemsProcessed(state.iterations());
    Function_FreeAll();
}
BENCHMARK(BM_MathPointDirection);

} // namespace
