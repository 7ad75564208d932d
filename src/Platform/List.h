#pragma once
// CList<T>: a growing list of plain values (usually pointers) in one block from the memory
// manager. A new list has room for 32; a full list doubles its capacity.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Platform/MemoryManager.h"

template <typename T>
class CList
{
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as plain bytes");

public:
    static constexpr int32_t kInitialCapacity = 32;

    CList()
    {
        m_items = static_cast<T*>(MM_ALLOC(sizeof(T) * kInitialCapacity, true));
        m_capacity = m_items != nullptr ? kInitialCapacity : 0;
    }
    ~CList() { MM_FREE(m_items); }

    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    T* Items() const { return m_items; }
    T& operator[](int32_t index) { return m_items[index]; }
    const T& operator[](int32_t index) const { return m_items[index]; }

    // Stores the value at index Count(), doubling a full list first. False when the list was
    // full and could not grow.
    bool Append(T value)
    {
        if (m_count == m_capacity) {
            if (m_capacity > INT32_MAX / 2)
                return false;
            const int32_t capacity = m_capacity > 0 ? m_capacity * 2 : kInitialCapacity;
            T* items = static_cast<T*>(MM_REALLOC(m_items, sizeof(T) * static_cast<size_t>(capacity)));
            if (items == nullptr)
                return false;
            std::memset(static_cast<void*>(items + m_capacity), 0,
                        sizeof(T) * static_cast<size_t>(capacity - m_capacity));
            m_items = items;
            m_capacity = capacity;
        }
        m_items[m_count++] = value;
        return true;
    }

    // The index of the first element equal to the value, or -1.
    int32_t IndexOf(T value) const
    {
        for (int32_t index = 0; index < m_count; ++index) {
            if (m_items[index] == value)
                return index;
        }
        return -1;
    }

    // Removes one element; the later ones move down and keep their order.
    void RemoveAt(int32_t index)
    {
        if (index < 0 || index >= m_count)
            return;
        std::memmove(static_cast<void*>(m_items + index), m_items + index + 1,
                     sizeof(T) * static_cast<size_t>(m_count - index - 1));
        --m_count;
        std::memset(static_cast<void*>(m_items + m_count), 0, sizeof(T));
    }

    // Empties the list and keeps its capacity.
    void Clear()
    {
        if (m_count > 0)
            std::memset(static_cast<void*>(m_items), 0, sizeof(T) * static_cast<size_t>(m_count));
        m_count = 0;
    }

private:
    T* m_items = nullptr;
    int32_t m_capacity = 0;
    int32_t m_count = 0;
};
