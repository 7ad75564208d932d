#include "Platform/SlabPool.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

#include "Platform/MemoryManager.h"

CSlabPool::CSlabPool(size_t elementSize)
    : m_elementSize((std::max(elementSize, sizeof(FreeNode)) + 15) / 16 * 16)
{
}

bool CSlabPool::NewSlab()
{
    const bool huge = m_slabBytes >= kSlabPoolHugeThreshold;
    const size_t bytes = huge ? kSlabPoolHugeSlab : kSlabPoolFirstSlab;
    void* slab = std::aligned_alloc(huge ? kSlabPoolHugeSlab : 64, bytes);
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
        return ::operator new(m_elementSize, std::nothrow);
    CMutexLock lock(m_lock);
    if (FreeNode* node = m_free) {
        m_free = node->next;
        return node;
    }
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
        ::operator delete(block);
        return;
    }
    CMutexLock lock(m_lock);
    auto* node = static_cast<FreeNode*>(block);
    node->next = m_free;
    m_free = node;
}
