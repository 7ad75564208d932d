#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Platform/SlabPool.h"

namespace {

// Blocks made one after another lie side by side; freed ones come back newest first; every
// block keeps what was written into it while the pool grows past its first slabs onto 2 MB
// aligned ones.
TEST(SlabPool, BlocksLieInOrderAreReusedNewestFirstAndSurviveGrowth)
{
    if (kMemoryPassthrough)
        GTEST_SKIP() << "pass-through builds take every block from the heap";
    CSlabPool pool(200);
    EXPECT_EQ(pool.GetElementSize(), 208u);
    std::vector<uint8_t*> blocks;
    const size_t count = (kSlabPoolHugeThreshold + 2 * kSlabPoolHugeSlab) / pool.GetElementSize();
    for (size_t i = 0; i < count; ++i) {
        auto* block = static_cast<uint8_t*>(pool.Alloc());
        ASSERT_NE(block, nullptr);
        std::memset(block, int(i & 0xFF), pool.GetElementSize());
        blocks.push_back(block);
    }
    size_t adjacent = 0;
    for (size_t i = 1; i < count; ++i)
        adjacent += blocks[i] == blocks[i - 1] + pool.GetElementSize() ? 1 : 0;
    // Only the step onto a new slab breaks the run.
    EXPECT_GT(adjacent, count - pool.GetSlabBytes() / kSlabPoolFirstSlab);
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(blocks[i][pool.GetElementSize() - 1], uint8_t(i & 0xFF)) << "block " << i << " was overwritten";
    EXPECT_EQ(std::set<uint8_t*>(blocks.begin(), blocks.end()).size(), count);
    EXPECT_GE(pool.GetSlabBytes(), kSlabPoolHugeThreshold + kSlabPoolHugeSlab);
    pool.Free(blocks[10]);
    pool.Free(blocks[20]);
    pool.Free(nullptr);
    EXPECT_EQ(pool.Alloc(), blocks[20]);
    EXPECT_EQ(pool.Alloc(), blocks[10]);
    const size_t before = pool.GetSlabBytes();
    EXPECT_NE(pool.Alloc(), nullptr);
    EXPECT_LE(pool.GetSlabBytes(), before + kSlabPoolHugeSlab);
}

} // namespace
