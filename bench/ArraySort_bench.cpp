// Array.prototype.sort of the object model on 10^5 random whole numbers: by their texts (no compare
// function) and by a native numeric compare function, which measures the sort and the call of a
// function object per comparison without the virtual machine.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"

namespace {

constexpr int kCount = 100000;

void F_NumericCompare(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValue_Free(result);
    *result = RValue_MakeReal(argc >= 2 ? args[0].real - args[1].real : 0);
}

// The object model on a global object of its own, and one array of random numbers.
class SortFixture
{
public:
    SortFixture()
    {
        Variable_InitTables(0, 4);
        ObjectModel_RootObject();
        RValue holder;
        g_GlobalVariables = RValue_SetNewStruct(&holder);
        JS_SetObjectModelFlag(false);
        JS_Init();
        std::mt19937 random(11);
        // Whole numbers: a compare function's answer counts by its integer part, so numbers less
        // than 1 apart would compare equal.
        std::uniform_int_distribution<int> uniform(-1000000, 1000000);
        for (int i = 0; i < kCount; ++i)
            m_numbers.push_back(uniform(random));
        m_array = JS_NewArrayObject(&m_arrayValue, kCount);
        GC_AddRoot(m_array);
        JS_Get(JS_ArrayPrototype(), &m_sort, "sort");
        m_compare = JS_NewNativeFunction(F_NumericCompare, 2);
        GC_AddRoot(m_compare);
    }

    // Puts the unsorted numbers back.
    void Refill()
    {
        for (int i = 0; i < kCount; ++i) {
            const RValue value = RValue_MakeReal(m_numbers[static_cast<size_t>(i)]);
            JS_ArraySetElement(m_array, static_cast<uint64_t>(i), &value, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
        }
    }

    void Sort(bool numeric)
    {
        RValue compare;
        RValue_InitUnset(&compare);
        JS_SetObject(&compare, m_compare);
        RValueTemp result;
        JS_CallFunctionObject(m_array, m_sort.obj, &result.cell, numeric ? 1 : 0, &compare);
    }

    bool Sorted(bool numeric) const
    {
        for (uint32_t i = 1; numeric && i < kCount; ++i)
            if (JS_ArrayElementCell(m_array, i - 1)->real > JS_ArrayElementCell(m_array, i)->real)
                return false;
        return JS_ArrayLength(m_array) == kCount;
    }

private:
    std::vector<double> m_numbers;
    RValue m_arrayValue{};
    ZVObjectBase* m_array = nullptr;
    RValue m_sort{};
    ZVObjectBase* m_compare = nullptr;
};

void RunSort(benchmark::State& state, bool numeric)
{
    SortFixture fixture;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.Refill();
        state.ResumeTiming();
        fixture.Sort(numeric);
    }
    if (!fixture.Sorted(numeric))
        state.SkipWithError("the array is not sorted");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}

void BM_ArraySort_ByText(benchmark::State& state) { RunSort(state, false); }
BENCHMARK(BM_ArraySort_ByText)->Unit(benchmark::kMillisecond);

void BM_ArraySort_NumericCompare(benchmark::State& state) { RunSort(state, true); }
BENCHMARK(BM_ArraySort_NumericCompare)->Unit(benchmark::kMillisecond);

} // namespace
