// CHashMap: property lookup (integer keys, hit and miss), name lookup (string keys) and
// filling a map from its first size (growth included).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Platform/Hash.h"

namespace {

// Variable ids as property maps see them: user ids from 100000 on, a little sparse.
std::vector<int32_t> PropertyIds(int64_t count, uint32_t seed)
{
    // The fixed seed gives the same ids on each run, which keeps results comparable.
    std::mt19937 random(seed);
    std::vector<int32_t> ids;
    // Each i has a block of three ids to itself, so the ids rise and never repeat: i = 0 gives
    // 100000 to 100002, i = 1 gives 100003 to 100005.
    for (int64_t i = 0; i < count; ++i)
        ids.push_back(100000 + static_cast<int32_t>(i * 3 + random() % 3));
    return ids;
}

// The stored value is just the map's own address, a pointer that is at hand; the lookup's result
// is an index and the value is not read.
void BM_HashMapIntFindHit(benchmark::State& state)
{
    const std::vector<int32_t> ids = PropertyIds(state.range(0), 1);
    CHashMap<int32_t, void*> map(8);
    for (int32_t id : ids)
        map.Insert(id, &map);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.FindIndex(ids[next]));
        next = next + 1 == ids.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashMapIntFindHit)->Arg(4)->Arg(16)->Arg(256)->Arg(65536);

void BM_HashMapIntFindMiss(benchmark::State& state)
{
    const std::vector<int32_t> ids = PropertyIds(state.range(0), 2);
    CHashMap<int32_t, void*> map(8);
    for (int32_t id : ids)
        map.Insert(id, &map);
    // The inserted ids are all positive, so their negatives cannot be in the map and each search
    // has to run until absence is proved.
    std::vector<int32_t> absent;
    for (int32_t id : ids)
        absent.push_back(-id);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.FindIndex(absent[next]));
        next = next + 1 == absent.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashMapIntFindMiss)->Arg(4)->Arg(16)->Arg(256)->Arg(65536);

void BM_HashMapStringFind(benchmark::State& state)
{
    // The map is given pointers into these strings, so the vector stays unchanged while the map is
    // in use. The names share a prefix of 14 characters and differ only in the number after it,
    // such as 0, 7919 and 15838, so a comparison of two names has to read past the prefix.
    std::vector<std::string> names;
    for (int64_t i = 0; i < state.range(0); ++i)
        names.push_back("variable_name_" + std::to_string(i * 7919));
    // Looked up through separate copies, as a script's name text would be.
    const std::vector<std::string> lookups = names;
    CHashMap<const char*, int32_t> map(128);
    for (size_t i = 0; i < names.size(); ++i)
        map.Insert(names[i].c_str(), static_cast<int32_t>(i));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.FindIndex(lookups[next].c_str()));
        next = next + 1 == lookups.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashMapStringFind)->Arg(64)->Arg(4096);

// The map is made anew in each pass, so its construction, growth and destruction are all timed.
// The rate is per insertion: a pass with argument 4096 counts as 4096 items.
void BM_HashMapInsertGrow(benchmark::State& state)
{
    const std::vector<int32_t> ids = PropertyIds(state.range(0), 3);
    for (auto _ : state) {
        CHashMap<int32_t, void*> map(8);
        for (int32_t id : ids)
            map.Insert(id, &map);
        benchmark::DoNotOptimize(map.Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashMapInsertGrow)->Arg(8)->Arg(64)->Arg(4096);

} // namespace
