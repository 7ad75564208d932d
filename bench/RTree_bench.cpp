// The collision tree: inserting 10^4 boxes, querying boxes of instance size among them, moving
// entries (remove under the old box, insert under the new) and segment queries.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Object/RTree.h"

namespace {

using Tree = RTree<void*, int, float, 6, 2>;

struct Box
{
    int min[2];
    int max[2];
};

// Instance-sized boxes (8..40 pixels) scattered over a room of `extent` pixels.
std::vector<Box> Boxes(int64_t count, int extent, uint32_t seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same numbers on every run.
    std::mt19937 random(seed);
    std::vector<Box> boxes;
    for (int64_t i = 0; i < count; ++i) {
        const int x = static_cast<int>(random() % extent), y = static_cast<int>(random() % extent);
        const int w = 8 + static_cast<int>(random() % 33), h = 8 + static_cast<int>(random() % 33);
        // Only the low corner is kept inside the room: x = 7999 with w = 40 reaches 8039.
        boxes.push_back({{x, y}, {x + w, y + h}});
    }
    return boxes;
}

// A made-up pointer, never dereferenced here: index 0 gives 16 and index 1 gives 32, so none is
// null and no two entries share one. BM_RTreeMove relies on an index giving the same pointer
// again.
void* Data(int64_t i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1) * 16); }

void Fill(Tree& tree, const std::vector<Box>& boxes)
{
    for (size_t i = 0; i < boxes.size(); ++i)
        tree.Insert(boxes[i].min, boxes[i].max, Data(static_cast<int64_t>(i)));
}

// Query callback. The user pointer must be an int64_t counter, since the cast is unchecked.
bool Count(void*, void* user)
{
    ++*static_cast<int64_t*>(user);
    return true;
}

void BM_RTreeInsert(benchmark::State& state)
{
    const std::vector<Box> boxes = Boxes(state.range(0), 8000, 1);
    for (auto _ : state) {
        // A new tree for each pass keeps every insertion run starting from empty, and its
        // construction and destruction are timed too.
        Tree tree;
        Fill(tree, boxes);
        benchmark::DoNotOptimize(tree.GetRoot());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RTreeInsert)->Arg(10000);

void BM_RTreeQueryRect(benchmark::State& state)
{
    const std::vector<Box> boxes = Boxes(state.range(0), 8000, 2);
    // A different seed from the stored boxes, so the queries are not copies of entries.
    const std::vector<Box> queries = Boxes(4096, 8000, 3);
    Tree tree;
    Fill(tree, boxes);
    int64_t found = 0;
    size_t q = 0;
    for (auto _ : state) {
        const Box& box = queries[q++ & 4095];
        tree.QueryRect(box.min, box.max, Count, &found);
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RTreeQueryRect)->Arg(10000);

void BM_RTreeMove(benchmark::State& state)
{
    // Holds the current box of each entry, so it has to change in step with the tree.
    std::vector<Box> boxes = Boxes(state.range(0), 8000, 4);
    Tree tree;
    Fill(tree, boxes);
    std::mt19937 random(5);
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ % boxes.size();
        Box& box = boxes[k];
        // Has to come before box is overwritten, because the entry is stored under the old
        // corners.
        tree.Remove(box.min, box.max, Data(static_cast<int64_t>(k)));
        // Each shift is -4 to 4 pixels. Both corners move by the same amount, so the box keeps its
        // size.
        const int dx = static_cast<int>(random() % 9) - 4, dy = static_cast<int>(random() % 9) - 4;
        box = {{box.min[0] + dx, box.min[1] + dy}, {box.max[0] + dx, box.max[1] + dy}};
        tree.Insert(box.min, box.max, Data(static_cast<int64_t>(k)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RTreeMove)->Arg(10000);

void BM_RTreeQueryLine(benchmark::State& state)
{
    const std::vector<Box> boxes = Boxes(state.range(0), 8000, 6);
    Tree tree;
    Fill(tree, boxes);
    std::mt19937 random(7);
    std::vector<float> ends;
    // Four numbers per query: the start point, then two that become the offset of the end point.
    for (int i = 0; i < 4096 * 4; ++i)
        ends.push_back(static_cast<float>(random() % 8000));
    int64_t found = 0;
    size_t q = 0;
    for (auto _ : state) {
        // An offset number of 7000 becomes (7000 - 4000) / 20 = 150 pixels, and the range 0 to
        // 7999 keeps each axis within 200 either way.
        const float* e = &ends[(q++ & 4095) * 4];
        // Short sight lines of at most 400 pixels.
        tree.QueryLine(e[0], e[1], e[0] + (e[2] - 4000.0f) / 20.0f, e[1] + (e[3] - 4000.0f) / 20.0f, Count, &found);
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RTreeQueryLine)->Arg(10000);

} // namespace
