// Motion-planning grid searches: a path across a room-sized grid with scattered forbidden cells,
// with and without diagonal steps (the flood, the back-tracking and the path rebuild).

#include <benchmark/benchmark.h>

#include <random>

#include "Motion/Motion_Grid.h"
#include "Path/Path_Class.h"

namespace {

void BM_GridFindPath(benchmark::State& state)
{
    const int cells = static_cast<int>(state.range(0));
    const bool diagonal = state.range(1) != 0;
    const int id = MPGrid_Create(0, 0, cells, cells, 16, 16);
    std::mt19937 random(7);
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j)
            if (random() % 100 < 20 && (i + j) > 1 && (i + j) < 2 * cells - 3)
                MPGrid_AddCell(id, i, j);
    CPath path;
    const int far = cells * 16 - 8;
    for (auto _ : state) {
        const bool found = MPGrid_FindPath(id, &path, 8, 8, far, far, diagonal);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(cells) * cells);
    MPGrid_FreeAll();
}
BENCHMARK(BM_GridFindPath)->Args({40, 0})->Args({40, 1})->Args({200, 0})->Args({200, 1});

} // namespace
