/*
 * Times a call of a registered built-in through VM_CallBuiltinByIndex. The callee does almost
 * nothing, so the result is mostly the cost of the call path.
 */
#include <benchmark/benchmark.h>

#include "Code/Code_Call.h"
#include "Code/Code_Function.h"

namespace {

void Trivial(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    result->real = argc > 0 ? args[0].real + 1.0 : 0.0;
    result->kind = VALUE_REAL;
}

// One compiled-code call of a built-in by index with two arguments.
void BM_CallBuiltinByIndex(benchmark::State& state)
{
    // The table must be empty here: the index 0 passed in the loop is Trivial only when it is
    // added first.
    Function_FreeAll();
    Function_Add("bench_trivial", Trivial, 2, 0);
    RValue a = RValue_MakeReal(1.5);
    RValue b = RValue_MakeReal(2.5);
    RValue* args[2] = {&a, &b};
    RValue result = RValue_MakeUndefined();
    for (auto _ : state) {
        VM_CallBuiltinByIndex(nullptr, nullptr, &result, 2, 0, args);
        benchmark::DoNotOptimize(result.real);
    }
    state.SetItemsProcessed(state.iterations());
    Function_FreeAll();
}
BENCHMARK(BM_CallBuiltinByIndex);

} // namespace
