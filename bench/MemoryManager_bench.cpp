// The memory manager's hot paths: small blocks through the pools against the C heap, and
// operator new / delete of a small object.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "Platform/MemoryManager.h"

namespace {

constexpr int kBatch = 256;

// One block allocated and freed at once (the free list's head is reused every time).
void BM_PoolAllocFree(benchmark::State& state)
{
    MemoryManager_Init();
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* block = MM_ALLOC(size, false);
        benchmark::DoNotOptimize(block);
        MM_FREE(block);
    }
}
BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(64)->Arg(512);

void BM_MallocFree(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(512);

// A batch of blocks alive at once, freed in allocation order.
void BM_PoolAllocFreeBatch(benchmark::State& state)
{
    MemoryManager_Init();
    const auto size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& block : blocks)
            block = MM_ALLOC(size, false);
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks)
            MM_FREE(block);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PoolAllocFreeBatch)->Arg(16)->Arg(64)->Arg(512);

void BM_MallocFreeBatch(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& block : blocks)
            block = std::malloc(size);
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks)
            std::free(block);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MallocFreeBatch)->Arg(16)->Arg(64)->Arg(512);

// Heap blocks (above the pools' sizes) pay for the header and the ownership record.
void BM_HeapBlockAllocFree(benchmark::State& state)
{
    MemoryManager_Init();
    for (auto _ : state) {
        void* block = MM_ALLOC(2000, false);
        benchmark::DoNotOptimize(block);
        MM_FREE(block);
    }
}
BENCHMARK(BM_HeapBlockAllocFree);

struct SmallObject
{
    double x;
    double y;
    int kind;
};

void BM_NewDeleteSmallObject(benchmark::State& state)
{
    MemoryManager_Init();
    for (auto _ : state) {
        auto* object = new SmallObject;
        benchmark::DoNotOptimize(object);
        delete object;
    }
}
BENCHMARK(BM_NewDeleteSmallObject);

// Contention: every thread allocates and frees through the one lock.
void BM_PoolAllocFreeThreads(benchmark::State& state)
{
    MemoryManager_Init();
    for (auto _ : state) {
        void* block = MM_ALLOC(32, false);
        benchmark::DoNotOptimize(block);
        MM_FREE(block);
    }
}
BENCHMARK(BM_PoolAllocFreeThreads)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
