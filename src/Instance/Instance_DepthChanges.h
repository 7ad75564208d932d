#pragma once
// Instances whose depth changed during the step; emptied when the step's list changes apply.

#include <cstdint>

struct CPtrList
{
    void** items = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
};
extern CPtrList g_DepthChangeList;
// The index of the pointer in the list, appended when absent; -1 when memory ran out.
int32_t PtrList_AddUnique(CPtrList* list, void* pointer);
void PtrList_Clear(CPtrList* list);
// Removes every entry of the pointer, keeping the order of the others.
void PtrList_Remove(CPtrList* list, const void* pointer);
