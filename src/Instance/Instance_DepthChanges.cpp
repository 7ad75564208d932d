/*
 * Keeps a growable array of raw pointers in which each appears once, with linear search for adding
 * and removing. It neither owns nor frees what the pointers refer to.
 */
#include "Instance/Instance_DepthChanges.h"

#include "Platform/MemoryManager.h"

CPtrList g_DepthChangeList;

int32_t PtrList_AddUnique(CPtrList* list, void* pointer)
{
    // Room is made before the search, with capacities of 32, 64, 128 and so on.
    if (list->count == list->capacity) {
        const int32_t grown = list->capacity < 1 ? 32 : list->capacity * 2;
        void* block = list->items;
        if (MM_REALLOC_IN_PLACE(&block, static_cast<size_t>(grown) * sizeof(void*)) == nullptr)
            return -1;
        list->items = static_cast<void**>(block);
        list->capacity = grown;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->items[i] == pointer)
            return i;
    }
    list->items[list->count] = pointer;
    return list->count++;
}

void PtrList_Clear(CPtrList* list)
{
    MM_FREE(list->items);
    list->items = nullptr;
    list->capacity = 0;
    list->count = 0;
}

void PtrList_Remove(CPtrList* list, const void* pointer)
{
    // Kept entries slide down over removed ones, so the order holds without a second block.
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->items[i] != pointer)
            list->items[kept++] = list->items[i];
    }
    list->count = kept;
}
