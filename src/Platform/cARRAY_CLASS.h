#pragma once
// cARRAY_CLASS<T>: an array of owned pointers to T, resized to exact lengths chosen by the
// caller, and usable as a slot table (Add fills the first free slot, or appends and grows the
// array by a growth step).
//
// The array owns what its slots point to: an element that leaves the array (SetLength(0), a
// shrink, Delete, Set over it, the destructor) is destroyed. Class objects are deleted, so
// their destructors run; plain blocks (texts, numbers) are freed through the memory manager.
//
// The slot array comes from the memory manager; slots added by growing are null.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Platform/MemoryManager.h"

template <typename T>
inline void ArrayElement_Destroy(T* element)
{
    if (element == nullptr)
        return;
    if constexpr (std::is_class_v<T> || std::is_union_v<T>)
        delete element;
    else
        MM_FREE(const_cast<std::remove_cv_t<T>*>(element));
}

template <typename T>
class cARRAY_CLASS
{
public:
    // Length 0, no slot array; Add grows it one slot at a time.
    cARRAY_CLASS() = default;
    // A slot table: `slots` empty slots, growing by `growthStep` slots when full.
    cARRAY_CLASS(int32_t slots, int32_t growthStep) : m_step(growthStep) { SetLength(slots); }
    ~cARRAY_CLASS() { SetLength(0); }

    cARRAY_CLASS(const cARRAY_CLASS&) = delete;
    cARRAY_CLASS& operator=(const cARRAY_CLASS&) = delete;

    // The number of slots (the capacity of a slot table).
    int32_t Length() const { return m_length; }
    // One past the highest slot ever filled by Add or Set (and still inside the array).
    int32_t UsedLength() const { return m_used; }
    int32_t GrowthStep() const { return m_step; }
    // A step of 0 or less makes a full table grow by one slot.
    void SetGrowthStep(int32_t step) { m_step = step; }
    T** Items() const { return m_items; }

    // The element in a slot; null for an empty slot or an index outside the array.
    T* Get(int32_t index) const { return index >= 0 && index < m_length ? m_items[index] : nullptr; }
    T* operator[](int32_t index) const { return Get(index); }

    // Sets the number of slots. 0 destroys every element and frees the slot array. A shrink
    // destroys the elements of the dropped slots; a growth adds null slots. False when the
    // memory manager could not resize the array (which then keeps its length; dropped slots
    // are already emptied).
    bool SetLength(int32_t length);

    // Stores the element in the first free slot below the used length; else appends it after
    // the used length, growing a full array by the growth step (one slot when the step is not
    // positive). Returns the slot index, or -1 when the array could not grow.
    int32_t Add(T* element);

    // Stores the element in a slot, destroying the one there before; the array grows to hold
    // the index when needed. False for a negative index or when the array could not grow.
    bool Set(int32_t index, T* element);

    // Takes the element out of a slot without destroying it; the slot becomes null.
    T* Take(int32_t index);

    // Destroys the element of a slot, moves every later slot down one place and empties the
    // last slot; the length stays. An index outside the array is ignored.
    void Delete(int32_t index);

private:
    bool Resize(int32_t length);

    int32_t m_length = 0;
    int32_t m_used = 0;
    // No slot below this one is free, so Add looks from here (names are added by the thousand
    // at start-up; a search from slot 0 each time made that quadratic).
    int32_t m_firstFree = 0;
    int32_t m_step = 0;
    T** m_items = nullptr;
};

template <typename T>
bool cARRAY_CLASS<T>::Resize(int32_t length)
{
    T** items = static_cast<T**>(MM_REALLOC(m_items, sizeof(T*) * static_cast<size_t>(length)));
    if (items == nullptr)
        return false;
    if (length > m_length)
        std::memset(static_cast<void*>(items + m_length), 0, sizeof(T*) * static_cast<size_t>(length - m_length));
    m_items = items;
    m_length = length;
    if (m_used > length)
        m_used = length;
    if (m_firstFree > m_used)
        m_firstFree = m_used;
    return true;
}

template <typename T>
bool cARRAY_CLASS<T>::SetLength(int32_t length)
{
    if (length < 0)
        length = 0;
    if (length == m_length)
        return true;
    for (int32_t index = length; index < m_length; ++index) {
        T* element = m_items[index];
        m_items[index] = nullptr;
        ArrayElement_Destroy(element);
    }
    if (length == 0) {
        MM_FREE(m_items);
        m_items = nullptr;
        m_length = 0;
        m_used = 0;
        m_firstFree = 0;
        return true;
    }
    return Resize(length);
}

template <typename T>
int32_t cARRAY_CLASS<T>::Add(T* element)
{
    for (int32_t index = m_firstFree; index < m_used; ++index) {
        if (m_items[index] == nullptr) {
            m_items[index] = element;
            m_firstFree = index + 1;
            return index;
        }
    }
    m_firstFree = m_used;
    if (m_used == m_length) {
        const int32_t step = m_step > 0 ? m_step : 1;
        if (m_length > INT32_MAX - step || !Resize(m_length + step))
            return -1;
    }
    m_items[m_used] = element;
    m_firstFree = m_used + 1;
    return m_used++;
}

template <typename T>
bool cARRAY_CLASS<T>::Set(int32_t index, T* element)
{
    if (index < 0 || index == INT32_MAX)
        return false;
    if (index >= m_length && !Resize(index + 1))
        return false;
    T* old = m_items[index];
    m_items[index] = element;
    if (index >= m_used)
        m_used = index + 1;
    if (element == nullptr && index < m_firstFree)
        m_firstFree = index;
    if (old != element)
        ArrayElement_Destroy(old);
    return true;
}

template <typename T>
T* cARRAY_CLASS<T>::Take(int32_t index)
{
    if (index < 0 || index >= m_length)
        return nullptr;
    T* element = m_items[index];
    m_items[index] = nullptr;
    if (index < m_firstFree)
        m_firstFree = index;
    return element;
}

template <typename T>
void cARRAY_CLASS<T>::Delete(int32_t index)
{
    if (index < 0 || index >= m_length || m_items == nullptr)
        return;
    T* element = m_items[index];
    std::memmove(static_cast<void*>(m_items + index), m_items + index + 1,
                 sizeof(T*) * static_cast<size_t>(m_length - index - 1));
    m_items[m_length - 1] = nullptr;
    if (index < m_firstFree)
        m_firstFree = index;
    ArrayElement_Destroy(element);
}
