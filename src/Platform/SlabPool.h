#pragma once
// CSlabPool: blocks of one size carved in address order out of large slabs, for objects made by
// the thousand and walked every frame. Objects made one after another sit side by side, so a
// walk over them in creation order reads memory in order, and once the pool holds more than
// kSlabPoolHugeThreshold bytes its further slabs are 2 MB, aligned and marked for huge pages:
// a walk over tens of thousands of objects then needs a few page-table entries, not one each.
//
// Freed blocks are reused newest first; slabs are kept until the process ends. One lock guards
// the pool; a fork waits until no thread holds it, so the child finds every pool usable. Builds with ZV_MEMORY_PASSTHROUGH take every block from the C++ heap on its own, so
// the sanitizers see each one.

#include <cstddef>
#include <cstdint>

#include "Platform/Mutex.h"

inline constexpr size_t kSlabPoolFirstSlab = 64 * 1024;
inline constexpr size_t kSlabPoolHugeSlab = 2 * 1024 * 1024;
inline constexpr size_t kSlabPoolHugeThreshold = 2 * 1024 * 1024;
// Slabs start on a cache line, so blocks whose size is a multiple of it start on one too; blocks
// taken from the C++ heap on their own get the same alignment.
inline constexpr size_t kSlabPoolAlign = 64;

class CSlabPool
{
public:
    // `elementSize` is rounded up to a multiple of 16 (and at least one pointer).
    explicit CSlabPool(size_t elementSize);
    // Leaves the fork handlers' list; its slabs stay with the process.
    ~CSlabPool();
    CSlabPool(const CSlabPool&) = delete;
    CSlabPool& operator=(const CSlabPool&) = delete;

    // A block of the element size, not cleared; null when no memory is left.
    void* Alloc();
    // Takes back a block this pool handed out; null is ignored.
    void Free(void* block);

    size_t GetElementSize() const { return m_elementSize; }
    // Bytes of slabs obtained so far, and how many of the slabs are huge-page ones.
    size_t GetSlabBytes() const { return m_slabBytes; }
    int32_t GetHugeSlabCount() const { return m_hugeSlabs; }

private:
    struct FreeNode
    {
        FreeNode* next;
    };
    bool NewSlab();

    static void LockAll();
    static void UnlockAll();
    static void ResetAllInChild();

    CMutex m_lock{"SlabPoolMutex"};
    CSlabPool* m_nextPool = nullptr; // every pool, for the fork handlers
    size_t m_elementSize;
    FreeNode* m_free = nullptr;
    uint8_t* m_next = nullptr; // the unused rest of the newest slab
    uint8_t* m_end = nullptr;
    size_t m_slabBytes = 0;
    int32_t m_hugeSlabs = 0;
};
