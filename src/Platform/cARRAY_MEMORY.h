#pragma once
// cARRAY_MEMORY<T>: an array of pointers to memory blocks that may or may not belong to it:
// some are blocks of the memory manager, others point into the loaded data file or come from a
// pool. The array frees only the blocks that carry the memory manager's heap guard words
// (MemoryManager_IsGuarded), whenever such a block leaves it.

#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"

template <typename T>
class cARRAY_MEMORY
{
public:
    cARRAY_MEMORY() = default;
    ~cARRAY_MEMORY() { Clear(); }

    cARRAY_MEMORY(const cARRAY_MEMORY&) = delete;
    cARRAY_MEMORY& operator=(const cARRAY_MEMORY&) = delete;

    int32_t Length() const { return m_length; }
    T** Items() const { return m_items; }
    T* Get(int32_t index) const { return index >= 0 && index < m_length ? m_items[index] : nullptr; }
    T* operator[](int32_t index) const { return Get(index); }

    // Stores a block in a slot inside the array. The block there before is left alone: a
    // caller replacing a block it owns frees it itself. False for an index outside the array.
    bool Set(int32_t index, T* block)
    {
        if (index < 0 || index >= m_length)
            return false;
        m_items[index] = block;
        return true;
    }

    // 0 clears the array (Clear). Any other length reallocates it (new slots null); the blocks
    // of slots dropped by a shrink are released first. False when the memory manager could not
    // resize it (it keeps its length; dropped slots are already emptied).
    bool SetLength(int32_t length)
    {
        if (length <= 0) {
            Clear();
            return true;
        }
        for (int32_t index = length; index < m_length; ++index) {
            T* block = m_items[index];
            m_items[index] = nullptr;
            Release(block);
        }
        T** items = static_cast<T**>(MM_REALLOC(m_items, sizeof(T*) * static_cast<size_t>(length)));
        if (items == nullptr)
            return false;
        if (length > m_length)
            std::memset(static_cast<void*>(items + m_length), 0, sizeof(T*) * static_cast<size_t>(length - m_length));
        m_items = items;
        m_length = length;
        return true;
    }

    // Releases every guarded block, empties every slot and frees the array; length 0.
    void Clear()
    {
        for (int32_t index = 0; index < m_length; ++index) {
            T* block = m_items[index];
            m_items[index] = nullptr;
            Release(block);
        }
        MM_FREE(m_items);
        m_items = nullptr;
        m_length = 0;
    }

    // Releases the block of a slot, moves every later slot down one place and empties the last
    // slot; the length stays. An index outside the array is ignored.
    void Delete(int32_t index)
    {
        if (index < 0 || index >= m_length)
            return;
        T* block = m_items[index];
        std::memmove(static_cast<void*>(m_items + index), m_items + index + 1,
                     sizeof(T*) * static_cast<size_t>(m_length - index - 1));
        m_items[m_length - 1] = nullptr;
        Release(block);
    }

private:
    static void Release(T* block)
    {
        if (block != nullptr && MemoryManager_IsGuarded(block))
            MM_FREE(const_cast<void*>(static_cast<const void*>(block)));
    }

    int32_t m_length = 0;
    T** m_items = nullptr;
};
