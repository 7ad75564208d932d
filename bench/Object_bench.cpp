// Property access by variable id: the member reads and writes of compiled scripts.

#include <benchmark/benchmark.h>

#include "Code/Code_Variable.h"
#include "Code/Object.h"

namespace {

// Must stay a power of two: the loops wrap their index with kProperties - 1, so 17 & 15 gives 1.
constexpr int32_t kProperties = 16;

// The object owns ids base + 0 to 15 and its prototype base + 16 to 31. The ranges must not
// overlap, or the prototype benchmark would find the object's own cells instead.
struct Objects
{
    ZVObjectBase* prototype;
    ZVObjectBase* object;
    ZVObjectBase* slotted;

    Objects()
    {
        prototype = Object_AllocPooled(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        object = Object_AllocPooled(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        slotted = Object_AllocPooled(kProperties, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
        object->m_prototype = prototype;
        for (int32_t i = 0; i < kProperties; ++i) {
            *object->GetOwnCell(kVariableUserBase + i) = RValue_MakeReal(i);
            *prototype->GetOwnCell(kVariableUserBase + kProperties + i) = RValue_MakeReal(i);
            *slotted->SlotAt(i) = RValue_MakeReal(i);
        }
    }
    // The object goes before the prototype it points to, and the pool is emptied only after all
    // three objects are freed.
    ~Objects()
    {
        object->Free();
        prototype->Free();
        slotted->Free();
        ObjectPool_FreeAll();
    }
};

void BM_GetCellOwn(benchmark::State& state)
{
    Objects objects;
    int32_t i = 0;
    for (auto _ : state) {
        RValue* cell = objects.object->GetCell(kVariableUserBase + (i++ & (kProperties - 1)));
        benchmark::DoNotOptimize(cell->real);
    }
}
BENCHMARK(BM_GetCellOwn);

void BM_GetCellPrototype(benchmark::State& state)
{
    Objects objects;
    int32_t i = 0;
    for (auto _ : state) {
        // The object has no own cell for these ids, so the time includes the failed search on it
        // before the prototype's cell is found.
        RValue* cell = objects.object->GetCell(kVariableUserBase + kProperties + (i++ & (kProperties - 1)));
        benchmark::DoNotOptimize(cell->real);
    }
}
BENCHMARK(BM_GetCellPrototype);

void BM_SlotArray(benchmark::State& state)
{
    Objects objects;
    int32_t i = 0;
    for (auto _ : state) {
        RValue* cell = objects.slotted->SlotAt(i++ & (kProperties - 1));
        benchmark::DoNotOptimize(cell->real);
    }
}
BENCHMARK(BM_SlotArray);

void BM_SetCellOwn(benchmark::State& state)
{
    Objects objects;
    int32_t i = 0;
    for (auto _ : state) {
        // i is raised only after the store below, so cell i & 15 receives the value i.
        RValue* cell = objects.object->GetCellForWrite(kVariableUserBase + (i & (kProperties - 1)));
        cell->real = i++;
        // Makes the compiler treat the store as observed, so it cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetCellOwn);

} // namespace
