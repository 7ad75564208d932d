// Collector pauses: one incremental slice (the default 100-microsecond budget) and one full
// collection, with 10^5 and 10^6 live objects.

#include <benchmark/benchmark.h>

#include <vector>

#include "Code/Array.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object.h"

namespace {

// Live objects: structs with one number each, held in arrays of 1000 under the globals.
struct LiveHeap
{
    explicit LiveHeap(int64_t count)
    {
        Variable_InitTables(0, 4);
        g_CurrentArrayOwner = 1;
        g_GCMultithreadRequested = false;
        GC_ResetGenerations();
        g_GlobalVariables = nullptr;
        GC_CreateRoots();
        RValue listValue;
        listValue.arr = Array_New();
        listValue.flags = 0;
        listValue.kind = VALUE_ARRAY;
        g_GlobalVariables->AddRValue("lists", &listValue, 0);
        for (int64_t made = 0, list = 0; made < count; ++list) {
            RefDynamicArrayOfRValue* array = Array_New();
            RValue arrayValue{};
            arrayValue.arr = array;
            arrayValue.kind = VALUE_ARRAY;
            Array_SetElementAt(&listValue, &arrayValue, nullptr, static_cast<int32_t>(list));
            Array_Resize(array, 1000);
            GCContextScope context(array);
            for (int32_t i = 0; i < 1000 && made < count; ++i, ++made) {
                RValue holder;
                ZVObjectBase* object = RValue_SetNewStruct(&holder);
                object->AddReal("x", static_cast<double>(i), 0);
                array->elements[i].obj = object;
                array->elements[i].flags = 0;
                array->elements[i].kind = VALUE_OBJECT;
                GC_WriteBarrier(array, object);
            }
        }
        GC_Step(4);
    }
    ~LiveHeap()
    {
        GC_ReleaseRoots();
        GC_CollectAll();
        GC_ResetGenerations();
        ObjectPool_FreeAll();
        Variable_FreeTables();
    }
};

void BM_GC_IncrementalSlice(benchmark::State& state)
{
    LiveHeap heap(state.range(0));
    GC_SetMarkTimeBudget(100);
    // Slices of full collections of the whole heap, one after another (a collection's last
    // slice includes its sweep).
    for (auto _ : state)
        GC_Collect(4, GC_GetStepCounter(), false);
    GC_Step(4);
}
BENCHMARK(BM_GC_IncrementalSlice)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_GC_FullCollection(benchmark::State& state)
{
    LiveHeap heap(state.range(0));
    for (auto _ : state)
        GC_Step(4);
}
BENCHMARK(BM_GC_FullCollection)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
