#pragma once
// cARRAY_STRUCTURE<T>: an array of plain elements stored by value, resized to exact lengths
// chosen by the caller. Elements added by growing are zero; the rest keep their contents.
// The storage comes from the memory manager.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Platform/MemoryManager.h"

template <typename T>
class cARRAY_STRUCTURE
{
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as plain bytes");

public:
    cARRAY_STRUCTURE() = default;
    ~cARRAY_STRUCTURE() { SetLength(0); }

    cARRAY_STRUCTURE(const cARRAY_STRUCTURE&) = delete;
    cARRAY_STRUCTURE& operator=(const cARRAY_STRUCTURE&) = delete;

    int32_t Length() const { return m_length; }
    T* Items() const { return m_items; }
    T& operator[](int32_t index) { return m_items[index]; }
    const T& operator[](int32_t index) const { return m_items[index]; }

    // 0 frees the array; any other length reallocates it (new elements zero). False when the
    // memory manager could not resize it (it then keeps its length and contents).
    bool SetLength(int32_t length)
    {
        if (length <= 0) {
            MM_FREE(m_items);
            m_items = nullptr;
            m_length = 0;
            return true;
        }
        T* items = static_cast<T*>(MM_REALLOC(m_items, sizeof(T) * static_cast<size_t>(length)));
        if (items == nullptr)
            return false;
        if (length > m_length)
            std::memset(static_cast<void*>(items + m_length), 0, sizeof(T) * static_cast<size_t>(length - m_length));
        m_items = items;
        m_length = length;
        return true;
    }

private:
    int32_t m_length = 0;
    T* m_items = nullptr;
};
