/*
 * Hands out fixed-size blocks: a freed one first, else the next in the newest slab, else the first
 * of a new slab. Each pool's lock guards its free list and carving position. Pools also join one
 * global list, under its own lock, which the fork handlers walk.
 */
#include "Platform/SlabPool.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/mman.h>

#include "Platform/MemoryManager.h"

namespace {

std::mutex s_poolsLock;
CSlabPool* s_pools = nullptr;

} // namespace

// A 40-byte element takes (40 + 15) / 16 * 16 = 48 bytes; a freed block must have room for the
// list link.
CSlabPool::CSlabPool(size_t elementSize) : m_elementSize((std::max(elementSize, sizeof(FreeNode)) + 15) / 16 * 16)
{
    static std::once_flag handlers;
    // Registered once per process: a second set of handlers would lock the non-recursive list lock
    // twice in one fork.
    std::call_once(handlers, [] { pthread_atfork(LockAll, UnlockAll, ResetAllInChild); });
    std::lock_guard<std::mutex> guard(s_poolsLock);
    m_nextPool = s_pools;
    s_pools = this;
}

CSlabPool::~CSlabPool()
{
    std::lock_guard<std::mutex> guard(s_poolsLock);
    for (CSlabPool** link = &s_pools; *link != nullptr; link = &(*link)->m_nextPool) {
        if (*link == this) {
            *link = m_nextPool;
            break;
        }
    }
}

// A fork copies a held lock as held: the forking thread takes every pool's lock first; the parent
// lets go afterwards and the child starts the locks afresh (its thread has another id than the
// one that took them).
void CSlabPool::LockAll()
{
    // Held until UnlockAll, so no pool can join or leave the list between locking and unlocking.
    s_poolsLock.lock();
    for (CSlabPool* pool = s_pools; pool != nullptr; pool = pool->m_nextPool)
        pool->m_lock.Lock();
}

void CSlabPool::UnlockAll()
{
    for (CSlabPool* pool = s_pools; pool != nullptr; pool = pool->m_nextPool)
        pool->m_lock.Unlock();
    s_poolsLock.unlock();
}

void CSlabPool::ResetAllInChild()
{
    for (CSlabPool* pool = s_pools; pool != nullptr; pool = pool->m_nextPool)
        pool->m_lock.ResetInForkedChild();
    new (&s_poolsLock) std::mutex();
}

bool CSlabPool::NewSlab()
{
    // Tested before this slab is counted: 32 slabs of 64 KB reach 2 MB, so the 33rd is the first
    // huge one.
    const bool huge = m_slabBytes >= kSlabPoolHugeThreshold;
    const size_t bytes = huge ? kSlabPoolHugeSlab : kSlabPoolFirstSlab;
    void* slab = std::aligned_alloc(huge ? kSlabPoolHugeSlab : kSlabPoolAlign, bytes);
    if (slab == nullptr)
        return false;
    // Advice only: without huge pages the slab works the same.
    if (huge && madvise(slab, bytes, MADV_HUGEPAGE) == 0)
        ++m_hugeSlabs;
    m_next = static_cast<uint8_t*>(slab);
    m_end = m_next + bytes;
    m_slabBytes += bytes;
    return true;
}

void* CSlabPool::Alloc()
{
    if constexpr (kMemoryPassthrough)
        return ::operator new (m_elementSize, std::align_val_t{kSlabPoolAlign}, std::nothrow);
    CMutexLock lock(m_lock);
    if (FreeNode* node = m_free) {
        m_free = node->next;
        return node;
    }
    // Both pointers start null, so the first call finds 0 bytes left and gets a slab.
    if (size_t(m_end - m_next) < m_elementSize && !NewSlab())
        return nullptr;
    void* block = m_next;
    m_next += m_elementSize;
    return block;
}

void CSlabPool::Free(void* block)
{
    if (block == nullptr)
        return;
    if constexpr (kMemoryPassthrough) {
        ::operator delete (block, std::align_val_t{kSlabPoolAlign});
        return;
    }
    CMutexLock lock(m_lock);
    auto* node = static_cast<FreeNode*>(block);
    node->next = m_free;
    m_free = node;
}
