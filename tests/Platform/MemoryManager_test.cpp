/*
 * Exercises the memory manager from outside: block headers and guard words, pool size classes,
 * reallocation, aligned blocks, memory obtained elsewhere, operator new and delete, failure hooks,
 * standalone CBucket pools and heavy threaded use. The tests share one process-wide manager, so
 * they compare counters before and after a step instead of expecting absolute values. The base
 * fixture puts the pools switch and the hook back after a test; the derived one turns the pools on
 * first, or skips where the build has none. Where the manager prints to the console, a test
 * redirects standard output, runs the calls, ends the redirection and only then inspects the text.
 * The small helpers read the raw bytes before a block, so they depend on the exact layout of the
 * header and of the aligned-block marker.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MemoryManager.h"

namespace {

// Collects what is written to standard output (where the consoles print) through a pipe.
class CStdoutCapture
{
public:
    // Redirects descriptor 1 into the pipe until Finish is called. Nothing drains the pipe in
    // between, so the captured text has to fit the pipe's buffer or the writer would block.
    CStdoutCapture()
    {
        // Text buffered earlier belongs to the real output; without this flush it would end up in
        // the capture.
        std::fflush(stdout);
        if (pipe(m_pipe) != 0)
            std::abort();
        m_saved = dup(STDOUT_FILENO);
        dup2(m_pipe[1], STDOUT_FILENO);
        // Descriptor 1 is now the one remaining write end. Keeping this copy open as well would
        // stop Finish from ever seeing the end of the pipe.
        close(m_pipe[1]);
    }

    // Call once per object: it restores the real output, drains the pipe and closes the
    // descriptors, so a second call would work on closed ones.
    std::string Finish()
    {
        // Pushes text still held in the stdio buffer into the pipe while descriptor 1 points
        // there.
        std::fflush(stdout);
        // Replacing descriptor 1 also closes the pipe's last write end, so the read loop below
        // ends with 0 instead of waiting for more.
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        std::string text;
        char chunk[256];
        ssize_t n;
        while ((n = read(m_pipe[0], chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(n));
        close(m_pipe[0]);
        return text;
    }

private:
    int m_pipe[2];
    int m_saved;
};

// A size of 0 gives true, since there is no byte to differ.
bool AllBytesAre(const void* block, size_t size, uint8_t value)
{
    const auto* bytes = static_cast<const uint8_t*>(block);
    return std::all_of(bytes, bytes + size, [value](uint8_t b) { return b == value; });
}

// Reads a 32-bit word of the 32-byte header in front of a heap block: word 1 lies at block - 28
// and holds the size, words 2 and 3 hold the guards. Meaningless for a pool element, which has no
// header, so check for that first.
uint32_t HeaderWord(const void* block, int word)
{
    uint32_t value;
    // Copied rather than dereferenced, so neither alignment nor aliasing rules matter.
    std::memcpy(&value, static_cast<const uint8_t*>(block) - 32 + 4 * word, sizeof value);
    return value;
}

// Gives the element size of the pool that owns the block, or 0 when no registered pool does. The 0
// matches the heap entries in the size table further down.
uint32_t PoolOf(const void* block)
{
    const CBucketBase* bucket = MemoryManager_FindBucket(block);
    return bucket == nullptr ? 0 : bucket->GetElementSize();
}

// Restores the pools switch and removes any fatal-error hook after each test.
class MemoryManagerTest : public testing::Test
{
protected:
    void TearDown() override
    {
        MemoryManager_SetPoolsEnabled(m_poolsWereOn);
        // A hook left installed would be called, and might throw, in a later test that expects a
        // plain null.
        MemoryManager_SetFatalErrorHook(nullptr);
    }

    // Initialized when the fixture object is built, which is before SetUp, so it holds the setting
    // from before MemoryManager_Init turns the pools on.
    bool m_poolsWereOn = MemoryManager_ArePoolsEnabled();
};

// Tests of the pools themselves; the sanitizer builds never pool.
class MemoryPoolTest : public MemoryManagerTest
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running; TearDown still runs.
        if (kMemoryPassthrough)
            GTEST_SKIP() << "this build hands every allocation to the C heap";
        MemoryManager_Init();
    }
};

// A block with an aligned-block marker (its raw block is a heap block starting below it).
// Returns null when several tries all landed on an aligned raw address.
uint8_t* AllocAlignedWithMarker(size_t size, size_t alignment, std::vector<void*>& keep)
{
    // Rejected blocks stay allocated in keep, so the next try cannot be given the same address
    // again. The caller frees them, also when the result is null.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto* block = static_cast<uint8_t*>(MemoryManager_AllocAligned(size, alignment, __FILE__, __LINE__, true));
        if (block == nullptr)
            return nullptr;
        // The marker is the eight bytes just before the aligned address: a fixed word, then the
        // distance back to the raw block with the top bit set. A distance of 96 is stored as
        // 0x80000060.
        uint32_t words[2];
        std::memcpy(words, block - 8, sizeof words);
        const uint32_t offset = words[1] & 0x7FFFFFFFu;
        // A raw block that was already aligned has distance 0 and no marker, so these bytes are
        // then something else. Checking that the address at the computed distance is a guarded
        // heap block rules out a chance match and raw blocks taken from a pool.
        if (words[0] == 0x1234ABCDu && (words[1] & 0x80000000u) != 0 && offset != 0 && offset < alignment &&
            MemoryManager_IsGuarded(block - offset))
            return block;
        keep.push_back(block);
    }
    return nullptr;
}

} // namespace

// ---- Heap blocks, sizes and pools

TEST_F(MemoryManagerTest, HeapBlockCarriesHeaderAndGuards)
{
    // With pools on, the 1 and 16 byte requests would come from pools and have no header to look
    // at.
    MemoryManager_SetPoolsEnabled(false);
    for (size_t size : {size_t(1), size_t(16), size_t(600), size_t(70000)}) {
        auto* block = static_cast<uint8_t*>(MM_ALLOC(size, true));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(HeaderWord(block, 0), 0u);
        // The header keeps the requested size, not a rounded one.
        EXPECT_EQ(HeaderWord(block, 1), size);
        EXPECT_EQ(HeaderWord(block, 2), 0xDEADC0DEu);
        EXPECT_EQ(HeaderWord(block, 3), 0xBAADB00Bu);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        EXPECT_TRUE(MemoryManager_IsGuarded(block));
        EXPECT_EQ(MemoryManager_FindBucket(block), nullptr);
        EXPECT_TRUE(AllBytesAre(block, size, 0));
        MM_FREE(block);
    }
}

// A zero-size request yields null here, unlike operator new, and freeing null does nothing.
TEST_F(MemoryManagerTest, ZeroSizeAndNull)
{
    EXPECT_EQ(MM_ALLOC(0, true), nullptr);
    EXPECT_EQ(MemoryManager_AllocAligned(0, 16, __FILE__, __LINE__, true), nullptr);
    MM_FREE(nullptr);
    EXPECT_FALSE(MemoryManager_IsGuarded(nullptr));
    EXPECT_EQ(MemoryManager_FindBucket(nullptr), nullptr);
}

// Requests up to 512 bytes go to the next power of two, with 8 as the smallest, and exactly 16384
// bytes has a pool of its own. Everything else in the table goes to the heap.
TEST_F(MemoryPoolTest, SizeClassesPickPoolOrHeap)
{
    struct Case
    {
        size_t size;
        uint32_t pool; // 0: a heap block with a header
    };
    // The sizes sit on both sides of each border: 64 stays in the 64 pool while 65 moves to 128,
    // and 16383 and 16385 go to the heap although 16384 is pooled.
    const Case cases[] = {
        {1, 8},   {8, 8},    {9, 16},    {16, 16},       {17, 32},   {32, 32},    {33, 64},
        {64, 64}, {65, 128}, {128, 128}, {129, 256},     {256, 256}, {257, 512},  {512, 512},
        {513, 0}, {1000, 0}, {16383, 0}, {16384, 16384}, {16385, 0}, {100000, 0},
    };
    // Nothing else may allocate between the readings of the pools' free bytes.
    std::vector<void*> blocks(std::size(cases));
    // Sized before the first reading because vector storage comes from operator new, which this
    // manager serves and which could move the counters.
    std::vector<uint64_t> freeBefore(std::size(cases));
    std::vector<uint64_t> freeAfter(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        freeBefore[i] = MemoryManager_GetPoolBytesFree();
        blocks[i] = MM_ALLOC(cases[i].size, false);
        freeAfter[i] = MemoryManager_GetPoolBytesFree();
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.size);
        auto* block = static_cast<uint8_t*>(blocks[i]);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(PoolOf(block), c.pool);
        if (c.pool != 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.pool, 0u) << "an element is aligned to its size";
            EXPECT_FALSE(MemoryManager_IsGuarded(block));
            // One element off the free list (a fresh page adds all of its elements first).
            EXPECT_TRUE(freeAfter[i] == freeBefore[i] - c.pool || freeAfter[i] > freeBefore[i]);
        } else {
            EXPECT_TRUE(MemoryManager_IsGuarded(block));
            EXPECT_EQ(HeaderWord(block, 1), c.size);
            // A heap block must leave the pools' free bytes alone.
            EXPECT_EQ(freeAfter[i], freeBefore[i]);
        }
        // Fills the whole request, so a block smaller than asked for would damage its neighbours
        // before the frees and the pool check below.
        std::memset(block, 0x5A, c.size);
    }
    // Frees in a loop of its own, with the expectations afterwards, so that nothing gtest
    // allocates falls between two readings. Freeing the 33-byte block should add 64, and freeing a
    // heap block 0.
    for (size_t i = 0; i < std::size(cases); ++i) {
        freeBefore[i] = MemoryManager_GetPoolBytesFree();
        MM_FREE(blocks[i]);
        freeAfter[i] = MemoryManager_GetPoolBytesFree();
    }
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(freeAfter[i], freeBefore[i] + cases[i].pool) << cases[i].size;
    EXPECT_TRUE(MemoryManager_CheckPools());
}

TEST_F(MemoryManagerTest, PoolsOffServesEverySizeFromTheHeap)
{
    MemoryManager_SetPoolsEnabled(false);
    for (size_t size : {size_t(1), size_t(9), size_t(512), size_t(16384)}) {
        void* block = MM_ALLOC(size, true);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(MemoryManager_IsGuarded(block));
        EXPECT_EQ(MemoryManager_FindBucket(block), nullptr);
        EXPECT_EQ(HeaderWord(block, 1), size);
        MM_FREE(block);
    }
}

// Requests of 40 and 50 bytes both belong to the 64-byte pool, which is why the second can receive
// the element the first gave back.
TEST_F(MemoryPoolTest, PoolBlocksAreReusedAndClearedOnRequest)
{
    auto* first = static_cast<uint8_t*>(MM_ALLOC(40, true));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(AllBytesAre(first, 64, 0)) << "the whole element is cleared";
    // Dirties all 64 bytes, including those past the 40 requested, so the second check proves that
    // clearing happens on every request and not just on a fresh page.
    std::memset(first, 0xEE, 64);
    MM_FREE(first);
    auto* again = static_cast<uint8_t*>(MM_ALLOC(50, true));
    EXPECT_EQ(again, first) << "a freed element is the next one handed out";
    EXPECT_TRUE(AllBytesAre(again, 64, 0));
    MM_FREE(again);
}

// Each thread keeps the blocks it frees for its next requests: they count as free bytes of the
// pools while it holds them and go back to the pools when the thread ends; a block made on one
// thread and freed on another serves the freeing thread next.
TEST_F(MemoryPoolTest, BlocksAThreadKeepsCountAsFreeAndGoBackToThePoolsWhenItEnds)
{
    // The probe serves to find the 64-byte pool; it is freed before any counting starts.
    void* probe = MM_ALLOC(64, false);
    CBucketBase* bucket = MemoryManager_FindBucket(probe);
    ASSERT_NE(bucket, nullptr);
    MM_FREE(probe);
    // The readings go into plain variables and are judged after the join, so that no expectation
    // allocates between them.
    uint64_t freeWhileHeld = 0;
    uint64_t freeAfterFrees = 0;
    int32_t bucketFreeInThread = 0;
    void* madeThere = nullptr;
    std::thread([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i)
            blocks.push_back(MM_ALLOC(64, false));
        // Taken after the vector has stopped growing, because its storage may come from the pools
        // too.
        freeWhileHeld = MemoryManager_GetPoolBytesFree();
        for (void* block : blocks)
            MM_FREE(block);
        // A 48-byte request uses the 64-byte pool, so 100 frees and this one allocation leave 99
        // elements, or 6336 bytes, with the thread. The block itself outlives the thread and is
        // freed by the main one.
        madeThere = MM_ALLOC(48, false);
        freeAfterFrees = MemoryManager_GetPoolBytesFree();
        // The bucket's own count leaves out what a thread holds, unlike the byte total, so it
        // rises by these 99 once the thread has ended.
        bucketFreeInThread = bucket->GetFreeCount();
    }).join();
    EXPECT_EQ(freeAfterFrees, freeWhileHeld + 99 * 64) << "the blocks a thread keeps count as free";
    const uint64_t freeAfterEnd = MemoryManager_GetPoolBytesFree();
    const int32_t bucketFreeAfterEnd = bucket->GetFreeCount();
    // Counted once: the thread's own ending may free a block or two of its own.
    EXPECT_GE(freeAfterEnd, freeAfterFrees);
    // Counting the blocks twice would add about another 6336 bytes, well beyond the 1024 allowed
    // for the thread's own clean-up.
    EXPECT_LT(freeAfterEnd, freeAfterFrees + 1024) << "an ended thread's blocks are counted once";
    EXPECT_GE(bucketFreeAfterEnd, bucketFreeInThread + 99) << "an ended thread's blocks are back in their pool";
    ASSERT_NE(madeThere, nullptr);
    MM_FREE(madeThere);
    // A 40-byte request falls in the same 64-byte pool, so it should get the block just freed
    // here, although the ended thread made it.
    void* next = MM_ALLOC(40, false);
    EXPECT_EQ(next, madeThere);
    MM_FREE(next);
    EXPECT_TRUE(MemoryManager_CheckPools());
}

TEST_F(MemoryPoolTest, BlocksFromBeforeThePoolsWereEnabledGoBackToTheHeap)
{
    // Undoes the switch made in SetUp, so the first block comes from the heap.
    MemoryManager_SetPoolsEnabled(false);
    void* early = MM_ALLOC(16, true);
    ASSERT_NE(early, nullptr);
    // Turns the pools on again while the heap block is still in use.
    MemoryManager_Init();
    void* pooled = MM_ALLOC(16, true);
    EXPECT_TRUE(MemoryManager_IsGuarded(early));
    EXPECT_EQ(PoolOf(early), 0u);
    EXPECT_EQ(PoolOf(pooled), 16u);
    const uint64_t freeBefore = MemoryManager_GetPoolBytesFree();
    // Where a block goes back to depends on the block itself, not on the switch at the time of the
    // free: its size would fit the 16-byte pool, yet the free bytes must not change.
    MM_FREE(early);
    const uint64_t freeAfterEarly = MemoryManager_GetPoolBytesFree();
    MM_FREE(pooled);
    const uint64_t freeAfterPooled = MemoryManager_GetPoolBytesFree();
    EXPECT_EQ(freeAfterEarly, freeBefore) << "a heap block never lands on a pool";
    EXPECT_EQ(freeAfterPooled, freeBefore + 16);
}

// An address 8 bytes into an element is recognized as lying in a pool page but not at the start of
// an element. Both calls must refuse it with a message and leave the element allocated.
TEST_F(MemoryPoolTest, PointerInsideAPoolBlockIsNotFreed)
{
    auto* block = static_cast<uint8_t*>(MM_ALLOC(64, true));
    ASSERT_EQ(PoolOf(block), 64u);
    // The refusals print to the console, and the text is checked once the calls are done.
    CStdoutCapture capture;
    const uint64_t freeBefore = MemoryManager_GetPoolBytesFree();
    MM_FREE(block + 8);
    const uint64_t freeAfterInterior = MemoryManager_GetPoolBytesFree();
    void* moved = MM_REALLOC(block + 8, 100);
    // The proper address still works after the two refusals, and adds its 64 bytes exactly once.
    MM_FREE(block);
    const uint64_t freeAfterBlock = MemoryManager_GetPoolBytesFree();
    const std::string text = capture.Finish();
    EXPECT_EQ(freeAfterInterior, freeBefore);
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(freeAfterBlock, freeBefore + 64);
    EXPECT_NE(text.find("inside a pool block"), std::string::npos) << text;
    EXPECT_NE(text.find("Why are we reallocing a block that we didn't alloc?!\n"), std::string::npos) << text;
    EXPECT_TRUE(MemoryManager_CheckPools());
}

// ---- Reallocation

TEST_F(MemoryManagerTest, ReallocRules)
{
    // A null block: a cleared allocation.
    auto* block = static_cast<uint8_t*>(MM_REALLOC(nullptr, 600));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytesAre(block, 600, 0));
    // The values wrap at 256 (index 36 gives 253, index 37 gives 4) and do not repeat within 256
    // bytes, so contents copied to a shifted position would show up.
    for (int i = 0; i < 600; ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 1);

    // The same size: the same block.
    EXPECT_EQ(MM_REALLOC(block, 600), block);

    // Growing: the old contents, then zeros.
    auto* grown = static_cast<uint8_t*>(MM_REALLOC(block, 5000));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(grown[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    // The 4400 bytes after the old contents have to be zero, as reallocation clears what it adds.
    EXPECT_TRUE(AllBytesAre(grown + 600, 5000 - 600, 0));

    // Shrinking: the first bytes.
    auto* shrunk = static_cast<uint8_t*>(MM_REALLOC(grown, 100));
    ASSERT_NE(shrunk, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(shrunk[i], static_cast<uint8_t>(i * 7 + 1)) << i;

    // Size 0: freed, null.
    EXPECT_EQ(MM_REALLOC(shrunk, 0), nullptr);
}

// A pool keeps no record of the requested size, so reallocation takes the element size as the old
// size.
TEST_F(MemoryPoolTest, ReallocOfAPoolBlockUsesTheElementSize)
{
    auto* block = static_cast<uint8_t*>(MM_ALLOC(10, true));
    ASSERT_EQ(PoolOf(block), 16u);
    for (int i = 0; i < 10; ++i)
        block[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(MM_REALLOC(block, 16), block) << "the old size is the element size";

    // Both 12 and 10 belong to the 16-byte pool, but 12 differs from the old size of 16, so the
    // contents move to a new element even though they would have fitted.
    auto* smaller = static_cast<uint8_t*>(MM_REALLOC(block, 12));
    ASSERT_NE(smaller, nullptr);
    EXPECT_NE(smaller, block);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(smaller[i], static_cast<uint8_t>(0xA0 + i));
    // Bytes 10 to 15: the first two are copied from the cleared old element, the other four lie
    // past the copy and are cleared in the new one.
    EXPECT_TRUE(AllBytesAre(smaller + 10, 6, 0));

    // Leaving the pool copies the 16 element bytes and clears the rest, so zeros start at index
    // 10.
    auto* heap = static_cast<uint8_t*>(MM_REALLOC(smaller, 1000));
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(MemoryManager_IsGuarded(heap));
    EXPECT_EQ(heap[9], 0xA9);
    EXPECT_TRUE(AllBytesAre(heap + 10, 990, 0));
    MM_FREE(heap);
}

// A null result alone does not tell a failure from a request for size 0. After a failure the
// caller's pointer still holds the live block; after size 0 it is null.
TEST_F(MemoryManagerTest, ReallocInPlaceKeepsThePointerOnFailure)
{
    auto* block = static_cast<uint8_t*>(MM_ALLOC(700, true));
    ASSERT_NE(block, nullptr);
    block[0] = 42;
    // A second variable, because the macro writes to the pointer it is given and the old address
    // is needed for the comparison.
    uint8_t* held = block;

    // Failure (no hook): null returned, the pointer and the block unchanged.
    EXPECT_EQ(MM_REALLOC_IN_PLACE(held, size_t(1) << 40), nullptr);
    EXPECT_EQ(held, block);
    EXPECT_EQ(held[0], 42);

    // Success: the new block is stored back.
    uint8_t* grown = MM_REALLOC_IN_PLACE(held, 2000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(held, grown);
    EXPECT_EQ(held[0], 42);

    // Size 0 frees the block: the pointer must not keep pointing at it.
    EXPECT_EQ(MM_REALLOC_IN_PLACE(held, 0), nullptr);
    EXPECT_EQ(held, nullptr);

    // A null pointer: a fresh cleared block.
    void* fresh = nullptr;
    EXPECT_NE(MemoryManager_ReallocInPlace(&fresh, 24, __FILE__, __LINE__), nullptr);
    EXPECT_NE(fresh, nullptr);
    MM_FREE(fresh);
}

TEST_F(MemoryManagerTest, ReallocOfAnAlignedBlockStaysInsideTheRawBlock)
{
    std::vector<void*> keep;
    uint8_t* aligned = AllocAlignedWithMarker(1000, 4096, keep);
    ASSERT_NE(aligned, nullptr);
    uint32_t marker;
    std::memcpy(&marker, aligned - 4, sizeof marker);
    // Removes the flag in the top bit, leaving the distance from the raw block to the aligned
    // address.
    const size_t offset = marker & 0x7FFFFFFFu;
    // The raw block is size + alignment - 1 bytes; what lies from the aligned address is usable.
    const size_t usable = 1000 + 4096 - 1 - offset;
    // Fills up to the last byte of the raw block. With a distance of 96 that is 1000 + 4095 - 96 =
    // 4999 bytes, far more than the 1000 requested.
    std::memset(aligned, 0x3C, usable);
    EXPECT_EQ(MM_REALLOC(aligned, usable), aligned) << "same usable size, same block";

    // The copy has to stop at the usable size. Taking the full raw size of 5095 as the old size
    // would read past the end by as many bytes as the distance.
    auto* moved = static_cast<uint8_t*>(MM_REALLOC(aligned, usable + 4000));
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(AllBytesAre(moved, usable, 0x3C));
    EXPECT_TRUE(AllBytesAre(moved + usable, 4000, 0)) << "nothing copied from past the raw block";
    MM_FREE(moved);
    for (void* block : keep)
        MM_FREE(block);
}

// ---- Aligned blocks

TEST_F(MemoryManagerTest, AlignedBlocks)
{
    const size_t sizes[] = {1, 100, 1000, 20000};
    const size_t alignments[] = {1, 8, 16, 64, 128, 4096, 65536};
    for (size_t size : sizes) {
        // Covers alignments below the 16 bytes a heap block already has, where no move is needed,
        // up to 65536, which is larger than each of the sizes.
        for (size_t alignment : alignments) {
            SCOPED_TRACE(testing::Message() << size << " aligned to " << alignment);
            auto* block = static_cast<uint8_t*>(MemoryManager_AllocAligned(size, alignment, __FILE__, __LINE__, true));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
            EXPECT_TRUE(AllBytesAre(block, size, 0));
            std::memset(block, 0x77, size);
            // A heap-served raw block is guarded (through its marker when moved); a pool one is not.
            EXPECT_EQ(MemoryManager_IsGuarded(block), MemoryManager_FindBucket(block) == nullptr);
            // The aligned address is what gets freed; the manager finds the raw block from it.
            MM_FREE(block);
        }
    }
    EXPECT_EQ(MemoryManager_AllocAligned(100, 48, __FILE__, __LINE__, true), nullptr) << "not a power of two";
}

TEST_F(MemoryManagerTest, AlignedBlockMarkerPointsAtItsRawBlock)
{
    std::vector<void*> keep;
    uint8_t* block = AllocAlignedWithMarker(1000, 128, keep);
    ASSERT_NE(block, nullptr) << "no aligned block needed a marker";
    EXPECT_TRUE(AllBytesAre(block, 1000, 0));
    EXPECT_TRUE(MemoryManager_IsGuarded(block));
    uint32_t marker;
    std::memcpy(&marker, block - 4, sizeof marker);
    const uint8_t* raw = block - (marker & 0x7FFFFFFFu);
    // The raw request is 1127 bytes: the extra alignment - 1 bytes ensure that an aligned start
    // with 1000 bytes after it exists wherever the raw block lands.
    EXPECT_EQ(HeaderWord(raw, 1), 1000u + 128u - 1u);
    MM_FREE(block);
    EXPECT_FALSE(MemoryManager_IsGuarded(raw)) << "freeing the aligned block releases its raw block";
    for (void* other : keep)
        MM_FREE(other);
}

// ---- Foreign memory

TEST_F(MemoryManagerTest, ForeignMallocBlockIsFreedWithTheCRunTime)
{
    // The first two sizes would fit a pool and the last would not, so the decision cannot rest on
    // the size.
    for (size_t size : {size_t(8), size_t(40), size_t(100000)}) {
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        EXPECT_FALSE(MemoryManager_IsGuarded(block));
        MM_FREE(block); // the sanitizer builds report a read before it or a leak
    }
}

// Matching guard words are not enough to make a block the manager's own; both forged addresses
// must be rejected.
TEST_F(MemoryManagerTest, ForgedHeaderAndMarkerAreNotTakenForTheManagers)
{
    // Guard words and a marker written by hand inside a foreign buffer.
    auto* buffer = static_cast<uint32_t*>(std::malloc(256));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 0, 256);
    // Words 1 to 3 imitate a header with size 64 and both guards, for a block that starts 32 bytes
    // into the buffer.
    buffer[1] = 64;
    buffer[2] = 0xDEADC0DEu;
    buffer[3] = 0xBAADB00Bu;
    uint8_t* fakeHeapBlock = reinterpret_cast<uint8_t*>(buffer) + 32;
    // Words 30 and 31 are bytes 120 to 127, just before the address at 128. The distance of 96
    // leads back to the forged heap block at 32, so the marker and the header agree with each
    // other.
    buffer[30] = 0x1234ABCDu;
    buffer[31] = (128 - 32) | 0x80000000u;
    uint8_t* fakeAlignedBlock = reinterpret_cast<uint8_t*>(buffer) + 128;

    EXPECT_FALSE(MemoryManager_IsGuarded(fakeHeapBlock));
    EXPECT_FALSE(MemoryManager_IsGuarded(fakeAlignedBlock));
    CStdoutCapture capture;
    EXPECT_EQ(MM_REALLOC(fakeHeapBlock, 10), nullptr);
    const std::string text = capture.Finish();
    EXPECT_NE(text.find("Why are we reallocing a block that we didn't alloc?!\n"), std::string::npos) << text;
    EXPECT_EQ(buffer[2], 0xDEADC0DEu) << "the foreign block is left alone";
    // Released with the C library that made it; the refused reallocation neither moved nor freed
    // it.
    std::free(buffer);
}

TEST_F(MemoryManagerTest, ForeignBlockAtTheStartOfAMappingIsNeverReadBefore)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    // The page in front of the block becomes unreadable, so looking for a header or marker there
    // would crash the test rather than fail quietly.
    ASSERT_EQ(mprotect(mapping, page, PROT_NONE), 0);
    uint8_t* block = static_cast<uint8_t*>(mapping) + page;

    EXPECT_FALSE(MemoryManager_IsGuarded(block));
    EXPECT_EQ(MemoryManager_FindBucket(block), nullptr);
    CStdoutCapture capture;
    EXPECT_EQ(MM_REALLOC(block, 32), nullptr);
    capture.Finish();
    munmap(mapping, 2 * page);
}

// ---- operator new and delete

TEST_F(MemoryManagerTest, OperatorNewZeroFillsEveryForm)
{
    // Captureless lambdas convert to plain function pointers, so one loop can run the eight forms
    // of operator new.
    MemoryManager_Init();
    using Form = void* (*)(size_t);
    const Form forms[] = {
        [](size_t n) { return ::operator new(n); },
        [](size_t n) { return ::operator new[](n); },
        [](size_t n) { return ::operator new(n, std::nothrow); },
        [](size_t n) { return ::operator new[](n, std::nothrow); },
        [](size_t n) { return ::operator new(n, std::align_val_t(64)); },
        [](size_t n) { return ::operator new[](n, std::align_val_t(4096)); },
        [](size_t n) { return ::operator new(n, std::align_val_t(32), std::nothrow); },
        [](size_t n) { return ::operator new[](n, std::align_val_t(256), std::nothrow); },
    };
    // Includes both sides of the 512-byte pool limit and the separate 16384-byte class.
    const size_t sizes[] = {1, 8, 24, 100, 512, 513, 16384, 50000};
    for (size_t f = 0; f < std::size(forms); ++f) {
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "form " << f << ", " << size << " bytes");
            // The first block is filled with 0xA5 and freed so that the next request is likely to
            // reuse dirty memory; zeros then have to come from operator new itself.
            void* dirty = forms[f](size);
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xA5, size);
            ::operator delete(dirty);
            // The over-aligned forms are released through the plain delete forms too, so those
            // must find the raw block from the address alone.
            void* block = forms[f](size);
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(AllBytesAre(block, size, 0));
            ::operator delete[](block);
        }
    }
}

// The language requires operator new to return a distinct non-null address even for 0 bytes, so it
// cannot pass the zero on to an allocation that answers null.
TEST_F(MemoryManagerTest, OperatorNewOfZeroBytesGivesUniqueBlocks)
{
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    void* c = ::operator new[](0, std::nothrow);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    ::operator delete(a);
#if defined(__cpp_sized_deallocation)
    ::operator delete(b, size_t(0));
#else
    ::operator delete(b); // clang before 19 leaves sized deallocation off unless asked
#endif
    ::operator delete[](c, std::nothrow);
}

namespace {

// The destructor is not trivial, so new[] has to remember the element count for delete[], which
// the count of destroyed objects then confirms.
struct Counted
{
    ~Counted() { ++destroyed; }
    int value;
    // Shared by all instances and never reset by the type, so a test sets it to 0 before counting.
    static inline int destroyed = 0;
};

} // namespace

TEST_F(MemoryManagerTest, OverAlignedObjectsAndArrays)
{
    // An alignment of 128 is above the default for new, which makes the compiler choose the
    // aligned operator forms. The 300 bytes round up to 384 per element, so elements of an array
    // stay aligned as well.
    struct alignas(128) Wide
    {
        unsigned char bytes[300];
    };
    auto* wide = new Wide;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 128, 0u);
    delete wide;
    auto* wides = new Wide[5];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wides) % 128, 0u);
    delete[] wides;
    Counted::destroyed = 0;
    auto* counted = new Counted[7];
    delete[] counted;
    EXPECT_EQ(Counted::destroyed, 7);
    auto strings = std::make_unique<std::string[]>(3);
    // A string of 100 characters is too long for the object's internal buffer, so its text is
    // allocated too.
    strings[2] = std::string(100, 'x');
    EXPECT_EQ(strings[2].size(), 100u);
}

// ---- Allocation failure

namespace {

// A type of its own, so that a test can tell an exception thrown by the hook from the
// std::bad_alloc of operator new.
struct OutOfMemory
{
};

// The hook is a plain function without a context argument, so it reports through these globals.
// Tests reset the call count before relying on it.
std::string g_hookMessage;
int g_hookFlag = 0;
int g_hookCalls = 0;

void RecordingHook(const char* message, int flag)
{
    g_hookMessage = message;
    g_hookFlag = flag;
    ++g_hookCalls;
}

// Records first and then leaves by exception, which unwinds through the manager's own code; a lock
// still held at that point would block other threads afterwards.
void ThrowingHook(const char* message, int flag)
{
    RecordingHook(message, flag);
    throw OutOfMemory{};
}

// True when another thread can allocate and free within a few seconds (the lock is free).
bool AnotherThreadCanAllocate()
{
    // Shared with the worker because a blocked worker is detached and may outlive this call; a
    // promise on this stack would then be gone.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread worker([done] {
        // One small and one large request, so with pools on both the pool path and the heap path
        // are tried.
        void* small = MM_ALLOC(24, true);
        void* large = MM_ALLOC(3000, true);
        MM_FREE(small);
        MM_FREE(large);
        done->set_value();
    });
    // Waiting on a future with a 20-second limit turns a deadlock into a failed expectation
    // instead of a hung test run.
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        worker.detach(); // blocked on a lock that was never released
        return false;
    }
    worker.join();
    return true;
}

} // namespace

TEST_F(MemoryManagerTest, FailureReachesTheHookWithTheMessageAndLeavesTheLockFree)
{
    MemoryManager_Init();
    MemoryManager_SetFatalErrorHook(ThrowingHook);
    g_hookCalls = 0;
    CStdoutCapture capture;
    // 1 << 40 bytes is above what the 32-bit size field can describe, so the failure does not
    // depend on how much memory the machine has.
    EXPECT_THROW((void)MM_ALLOC(size_t(1) << 40, true), OutOfMemory);
    EXPECT_EQ(g_hookCalls, 1);
    EXPECT_EQ(g_hookFlag, 1);
    EXPECT_EQ(g_hookMessage, "Memory allocation failed: Attempting to allocate 1099511627776 bytes\n");
    // Run right after the hook threw, when a lock left behind would still be held.
    EXPECT_TRUE(AnotherThreadCanAllocate());

    // The same through operator new and through a reallocation.
    EXPECT_THROW((void)::operator new(size_t(1) << 41), OutOfMemory);
    EXPECT_EQ(g_hookMessage, "Memory allocation failed: Attempting to allocate 2199023255552 bytes\n");
    void* block = MM_ALLOC(700, true);
    // The size is 4294967295, the largest 32-bit value, which leaves no room for the header.
    EXPECT_THROW((void)MM_REALLOC(block, 0xFFFFFFFFu), OutOfMemory);
    EXPECT_EQ(g_hookMessage, "Memory allocation failed: Attempting to allocate 4294967295 bytes\n");
    EXPECT_TRUE(MemoryManager_IsGuarded(block)) << "the old block survives a failed reallocation";
    MM_FREE(block);
    EXPECT_TRUE(AnotherThreadCanAllocate());
    const std::string text = capture.Finish();
    EXPECT_EQ(g_hookCalls, 3);
    EXPECT_TRUE(text.starts_with("Total memory used = ")) << "the total is dumped before the hook runs: " << text;
}

// 0xFFFFFFFF - 32 is the smallest size refused: with the 32 header bytes it reaches 0xFFFFFFFF
// exactly, while one byte less would pass that limit.
TEST_F(MemoryManagerTest, FailureWithAReturningHookOrNoHook)
{
    // The header keeps the size in 32 bits: size + 32 must stay below 0xFFFFFFFF.
    EXPECT_EQ(MM_ALLOC(0xFFFFFFFFu - 32, false), nullptr);
    EXPECT_THROW((void)::operator new(size_t(1) << 40), std::bad_alloc);
    EXPECT_EQ(::operator new(size_t(1) << 40, std::nothrow), nullptr);

    MemoryManager_SetFatalErrorHook(RecordingHook);
    g_hookCalls = 0;
    CStdoutCapture capture;
    EXPECT_EQ(MM_ALLOC(size_t(1) << 40, true), nullptr);
    EXPECT_EQ(g_hookCalls, 1);
    // The hook came back, and ordinary operator new may not return null, so it still has to throw.
    EXPECT_THROW((void)::operator new[](size_t(1) << 40), std::bad_alloc);
    EXPECT_EQ(g_hookCalls, 2);
    EXPECT_THROW((void)::operator new(size_t(1) << 40, std::align_val_t(64)), std::bad_alloc);
    EXPECT_EQ(g_hookCalls, 3);
    EXPECT_EQ(::operator new(size_t(1) << 40, std::nothrow), nullptr) << "nothrow new never calls the hook";
    // The aligned function fails with a plain null and no hook call, whereas the aligned operator
    // new above did report, so the count stays at 3.
    EXPECT_EQ(MemoryManager_AllocAligned(size_t(1) << 40, 64, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(g_hookCalls, 3);
    capture.Finish();
    EXPECT_TRUE(AnotherThreadCanAllocate());
}

TEST_F(MemoryManagerTest, DumpTotalPrintsTheTotalTwice)
{
    MemoryManager_Init();
    void* block = MM_ALLOC(100, true);
    CStdoutCapture capture;
    MemoryManager_DumpTotal();
    const std::string text = capture.Finish();
    std::smatch match;
    // The whole output must be this one line. The hexadecimal part has at least eight digits, so a
    // small total is padded with zeros.
    ASSERT_TRUE(std::regex_match(text, match, std::regex("Total memory used = (\\d+)\\(0x([0-9a-f]{8,})\\) bytes\n")))
        << text;
    // Both numbers are the same total in two bases, so they must parse to the same value.
    EXPECT_EQ(std::stoull(match[1].str()), std::stoull(match[2].str(), nullptr, 16));
    uint64_t used;
    uint64_t poolFree;
    Memory_GetHeapStatistics(&used, &poolFree);
    EXPECT_EQ(poolFree, MemoryManager_GetPoolBytesFree());
    MM_FREE(block);
}

// ---- CBucket pools of other areas

TEST_F(MemoryManagerTest, UnregisteredBucketHandsOutAlignedElementsAcrossPages)
{
    using Bucket = CBucket<64, 4096, false>;
    // 4096 / 64 gives 64 slots, but one of them is not available as an element.
    static_assert(Bucket::kElementsPerPage == 63);
    Bucket bucket;
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 200; ++i) {
        auto* block = static_cast<uint8_t*>(bucket.Alloc(i % 2 == 0));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
        EXPECT_EQ(MemoryManager_FindBucket(block), nullptr) << "unregistered pages are not in the page table";
        // The values 0 to 199 fit a byte and are all different, so two overlapping elements would
        // show in the check after the loop.
        std::memset(block, i, 64);
        blocks.push_back(block);
    }
    EXPECT_EQ(bucket.GetUsedCount(), 200);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(AllBytesAre(blocks[i], 64, static_cast<uint8_t>(i))) << "elements overlap at " << i;
    if (!kMemoryPassthrough) {
        // Three pages hold 189 elements, so 200 need a fourth: 252 - 200 = 52 remain free. A
        // passthrough build is left out because it does not keep such pages.
        EXPECT_EQ(bucket.GetFreeCount(), 4 * 63 - 200);
    }
    for (uint8_t* block : blocks)
        EXPECT_TRUE(bucket.FreeElement(block));
    EXPECT_EQ(bucket.GetUsedCount(), 0);
    EXPECT_TRUE(bucket.CheckFreeList());
    void* cleared = bucket.Alloc(true);
    EXPECT_TRUE(AllBytesAre(cleared, 64, 0));
    bucket.FreeElement(cleared);
}

TEST_F(MemoryPoolTest, CheckFreeListFindsAFreeBlockOutsideThePages)
{
    CBucket<32, 1024, false> bucket;
    void* a = bucket.Alloc(false);
    void* b = bucket.Alloc(false);
    // Freed in this order, b ends up at the head of the list and links to a.
    bucket.FreeElement(a);
    bucket.FreeElement(b);
    // The counter is a running total, so only the difference across the walk says how many blocks
    // it visited.
    const uint64_t checkedBefore = MemoryManager_GetBlocksChecked();
    EXPECT_TRUE(bucket.CheckFreeList());
    // The walk covers the two returned blocks; the page's blocks never handed out are free but
    // not on the list (nothing has touched them yet).
    EXPECT_EQ(MemoryManager_GetBlocksChecked() - checkedBefore, 2u);
    EXPECT_EQ(bucket.GetFreeCount(), int32_t(bucket.kElementsPerPage));

    // b heads the free list; point its link somewhere outside the pool.
    alignas(32) static unsigned char outside[64];
    // A free element keeps the link to the next one in its first bytes. The original is saved so
    // that the list can be repaired after the test.
    void* saved;
    std::memcpy(&saved, b, sizeof saved);
    void* stray = outside;
    std::memcpy(b, &stray, sizeof stray);
    EXPECT_FALSE(bucket.CheckFreeList());
    EXPECT_TRUE(MemoryManager_IsPoolCorrupt());
    std::memcpy(b, &saved, sizeof saved);
    EXPECT_TRUE(bucket.CheckFreeList());
}

TEST_F(MemoryPoolTest, FreshPageHandsOutBlocksTopDownAndLeavesTheRestUntouched)
{
    using Small = CBucket<32, 1024, false>;
    Small bucket;
    std::vector<uint8_t*> blocks;
    for (uint32_t i = 0; i < Small::kElementsPerPage; ++i)
        blocks.push_back(static_cast<uint8_t*>(bucket.Alloc(false)));
    // Consecutive blocks lie 32 bytes apart going down, so the first one handed out has the
    // highest address.
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_EQ(blocks[i - 1] - blocks[i], 32) << "block " << i;
    // The block was requested uncleared, and its last byte lies beyond the link a free element
    // would hold, so this shows what the page contained before any use.
    EXPECT_EQ(blocks.back()[31], 0x78);
    EXPECT_EQ(bucket.GetFreeCount(), 0);
    // The next page, then a returned block before anything new.
    auto* nextPage = static_cast<uint8_t*>(bucket.Alloc(false));
    // The address lies outside the range covered by the first page's elements, so it comes from a
    // new page.
    EXPECT_TRUE(nextPage < blocks.back() || nextPage > blocks.front() + 32);
    EXPECT_EQ(bucket.GetFreeCount(), int32_t(Small::kElementsPerPage) - 1);
    // A returned block is preferred over the untouched ones of the current page, and is cleared
    // because the request asks for it.
    bucket.FreeElement(blocks[3]);
    EXPECT_EQ(bucket.Alloc(true), blocks[3]);
    EXPECT_EQ(blocks[3][0], 0);

    // A large page: after one block only the top of it has been written.
    CBucket<64, (4u << 20), false> large;
    auto* top = static_cast<uint8_t*>(large.Alloc(false));
    ASSERT_NE(top, nullptr);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // A point 2 MiB below the top block, about the middle of the 4 MiB page, rounded down to a
    // system page boundary as mincore requires.
    auto* probe = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(top) - (2u << 20)) &
                                             ~uintptr_t(pageSize - 1));
    unsigned char resident[16] = {};
    ASSERT_EQ(mincore(probe, size_t(pageSize) * 16, resident), 0);
    int touched = 0;
    // mincore writes one byte per system page, and its lowest bit says whether that page is
    // resident.
    for (unsigned char r : resident)
        touched += r & 1;
    EXPECT_EQ(touched, 0);
}

TEST_F(MemoryPoolTest, PageThatCannotBeObtainedFailsCleanly)
{
    // Pages too large for any heap block: making one fails.
    static CBucket<64, 0xFFFFFFC0u, false> unregistered;
    // The same impossible page size, but for a pool the manager knows about, which reports
    // failures differently.
    static CBucket<64, 0xFFFFFFC0u, true> registered;
    MemoryManager_SetFatalErrorHook(RecordingHook);
    g_hookCalls = 0;
    CStdoutCapture capture;
    EXPECT_EQ(unregistered.Alloc(true), nullptr);
    capture.Finish();
    EXPECT_EQ(g_hookCalls, 1) << "the page's own allocation reports the failure";
    // The page of 4294967232 bytes plus 80 more makes 4294967312, above the 32-bit limit.
    EXPECT_EQ(g_hookMessage, "Memory allocation failed: Attempting to allocate 4294967312 bytes\n");
    EXPECT_EQ(registered.Alloc(true), nullptr);
    EXPECT_EQ(g_hookCalls, 1) << "a registered pool leaves the report to the manager's fallback";
    for (const CBucketBase* bucket :
         {static_cast<const CBucketBase*>(&unregistered), static_cast<const CBucketBase*>(&registered)}) {
        // A page that was never obtained must not leave elements in the counts.
        EXPECT_EQ(bucket->GetFreeCount(), 0);
        EXPECT_EQ(bucket->GetUsedCount(), 0);
    }
    // The manager is unharmed.
    void* block = MM_ALLOC(64, true);
    EXPECT_EQ(PoolOf(block), 64u);
    MM_FREE(block);
    EXPECT_TRUE(MemoryManager_CheckPools());
}

// ---- Many threads

namespace {

// A live block with what is needed to verify it: the first size bytes at data all hold fill.
struct StressBlock
{
    uint8_t* data;
    size_t size;
    uint8_t fill;
};

// Eight threads allocate, fill, check, reallocate and free blocks of every size class, and pass
// blocks to each other so that many are freed by another thread than the one that made them.
// Returns the number of blocks whose contents were damaged.
int RunAllocationStress(int operationsPerThread)
{
    constexpr int kThreads = 8;
    const size_t sizes[] = {1,   7,   8,   9,   16,   24,   33,    64,    100,   128,  200,
                            256, 300, 512, 513, 1000, 4000, 16383, 16384, 16385, 40000};
    // Guards the exchange list while the workers run; after the joins the list is read without it.
    std::mutex exchangeLock;
    std::vector<StressBlock> exchange;
    std::atomic<int> damaged{0};

    // The size is passed separately because after a reallocation only part of the block still has
    // its old contents.
    auto check = [&](const StressBlock& block, size_t size) {
        if (!AllBytesAre(block.data, size, block.fill))
            damaged.fetch_add(1);
    };

    auto worker = [&](int index) {
        // A fixed seed per thread makes its sequence of random numbers repeatable, although the
        // interleaving of the threads still varies.
        std::mt19937 rng(1234u + static_cast<unsigned>(index));
        std::vector<StressBlock> live;
        auto pickSize = [&] { return sizes[rng() % std::size(sizes)]; };
        // Moves the last entry into the gap instead of shifting the rest. The list must not be
        // empty, which the callers make sure of.
        auto takeRandom = [&] {
            const size_t at = rng() % live.size();
            StressBlock block = live[at];
            live[at] = live.back();
            live.pop_back();
            return block;
        };
        for (int op = 0; op < operationsPerThread; ++op) {
            // Out of ten: 0 to 3 allocate, 4 to 6 free, 7 reallocates, 8 gives a block to the
            // exchange and 9 frees one from it, or gives one when the exchange is empty.
            const unsigned choice = rng() % 10;
            // An empty list forces an allocation, so the other branches never take a remainder by
            // zero.
            if (choice < 4 || live.empty()) {
                // The fill is 1 to 255 and never 0, so a block that was wrongly cleared counts as
                // damaged.
                StressBlock block{nullptr, pickSize(), static_cast<uint8_t>(1 + rng() % 255)};
                // One choice in ten asks for an alignment from 16 to 512, as 16 is shifted left by
                // 0 to 5.
                if (choice == 3)
                    block.data = static_cast<uint8_t*>(
                        MemoryManager_AllocAligned(block.size, size_t(16) << (rng() % 6), __FILE__, __LINE__, false));
                else
                    block.data = static_cast<uint8_t*>(MM_ALLOC(block.size, rng() % 2 == 0));
                // A failed allocation counts as damage as well, since the sizes used should always
                // be available.
                if (block.data == nullptr) {
                    damaged.fetch_add(1);
                    continue;
                }
                std::memset(block.data, block.fill, block.size);
                live.push_back(block);
            } else if (choice < 7) {
                StressBlock block = takeRandom();
                check(block, block.size);
                MM_FREE(block.data);
            } else if (choice == 7) {
                // A reference, so the new address and size are stored in the list entry itself.
                StressBlock& block = live[rng() % live.size()];
                const size_t size = pickSize();
                auto* moved = static_cast<uint8_t*>(MM_REALLOC(block.data, size));
                // After a failure the entry keeps its old address and size, as the old block is
                // still allocated.
                if (moved == nullptr) {
                    damaged.fetch_add(1);
                    continue;
                }
                block.data = moved;
                // Only the smaller of the two sizes was carried over: going from 1000 to 300 or
                // from 300 to 1000 checks 300 bytes either way.
                check(block, std::min(block.size, size));
                block.size = size;
                std::memset(block.data, block.fill, size);
            } else {
                std::lock_guard<std::mutex> lock(exchangeLock);
                if (choice == 8 || exchange.empty()) {
                    exchange.push_back(takeRandom());
                } else {
                    StressBlock block = exchange.back();
                    exchange.pop_back();
                    check(block, block.size);
                    MM_FREE(block.data);
                }
            }
            // Keeps a thread at 200 live blocks at most, which bounds memory use and keeps blocks
            // being reused.
            if (live.size() > 200) {
                StressBlock block = takeRandom();
                check(block, block.size);
                MM_FREE(block.data);
            }
        }
        for (const StressBlock& block : live) {
            check(block, block.size);
            MM_FREE(block.data);
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(worker, i);
    for (std::thread& thread : threads)
        thread.join();
    // Blocks nobody took are checked and freed here, on a thread that made none of them.
    for (const StressBlock& block : exchange) {
        check(block, block.size);
        MM_FREE(block.data);
    }
    return damaged.load();
}

} // namespace

TEST_F(MemoryManagerTest, ThreadStressWithPoolsOff)
{
    // Sends every size through the heap, so the threads contend on that path alone.
    MemoryManager_SetPoolsEnabled(false);
    EXPECT_EQ(RunAllocationStress(20000), 0);
}

TEST_F(MemoryManagerTest, ThreadStressWithPoolsOn)
{
    MemoryManager_Init();
    EXPECT_EQ(RunAllocationStress(20000), 0);
    // Once the threads have ended, the free lists must still be intact, which block contents alone
    // would not show.
    EXPECT_TRUE(MemoryManager_CheckPools());
}
