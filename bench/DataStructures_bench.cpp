// The ds containers' hot paths: map lookups and adds by string and number keys, list appends
// and searches, grid region reductions.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Code/RValue.h"
#include "Code/DsContainers.h"

namespace {

// Makes n distinct string keys, "key0" to "key" followed by n - 1. The vector does not release the
// strings by itself, so the caller passes it to FreeKeys when done.
std::vector<RValue> StringKeys(int n)
{
    std::vector<RValue> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        RValue_InitString(&keys[static_cast<size_t>(i)], ("key" + std::to_string(i)).c_str());
        keys[static_cast<size_t>(i)].flags = 0;
    }
    return keys;
}

void FreeKeys(std::vector<RValue>& keys)
{
    for (RValue& key : keys)
        RValue_Free(&key);
}

// Each lookup is a hit, because the keys searched for are the ones that were added.
void BM_DsMapFindString(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<RValue> keys = StringKeys(n);
    DS_Map map(256);
    const RValue one = RValue_MakeReal(1);
    for (const RValue& key : keys)
        map.Add(&key, &one);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.FindEntry(&keys[i]));
        // Goes round the keys by comparison, since a remainder would add a division to the time
        // measured. With 16 keys, i runs from 0 to 15 and then back to 0.
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    FreeKeys(keys);
}
BENCHMARK(BM_DsMapFindString)->Arg(16)->Arg(1024)->Arg(16384);

// Building and destroying the map are part of each timed pass, along with the 1000 adds.
void BM_DsMapAddRealKeys(benchmark::State& state)
{
    for (auto _ : state) {
        DS_Map map(256);
        for (int i = 0; i < 1000; ++i) {
            const RValue key = RValue_MakeReal(i);
            map.Add(&key, &key);
        }
        benchmark::DoNotOptimize(map.GetCount());
    }
}
BENCHMARK(BM_DsMapAddRealKeys);

void BM_DsListAddAndFind(benchmark::State& state)
{
    for (auto _ : state) {
        CDS_List list;
        for (int i = 0; i < 1000; ++i) {
            const RValue v = RValue_MakeReal(i);
            list.Add(&v);
        }
        // The value appended last, so a search from the front passes 999 others before it matches.
        const RValue last = RValue_MakeReal(999);
        benchmark::DoNotOptimize(list.FindIndex(&last));
    }
}
BENCHMARK(BM_DsListAddAndFind);

void BM_DsGridCopyFrom(benchmark::State& state)
{
    // The destination differs in size only on the first copy; later passes copy 65536 cells onto a
    // grid that already matches.
    DS_Grid source(256, 256), destination(1, 1);
    for (auto _ : state) {
        destination.CopyFrom(&source);
        benchmark::DoNotOptimize(destination.m_cells);
    }
}
BENCHMARK(BM_DsGridCopyFrom);

} // namespace
