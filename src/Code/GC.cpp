#include "Code/GC.h"

#include <climits>
#include <cstddef>
#include <vector>

#include "Code/Object.h"
#include "Code/Object_Kinds.h"

bool g_GCEnabled = true;
bool g_GCCollectEachStep = true;
bool g_GCNoCollect = false;

namespace {

// The object table: one slot per registered object; a freed slot is reused, most recently
// freed first.
struct GCObjectTable
{
    std::vector<ZVObjectBase*> objects;
    std::vector<int32_t> freeIndices;
    int32_t count = 0;
};

struct GenerationRange
{
    int32_t lowest = INT_MAX;
    int32_t highest = -1;
};

GCObjectTable s_table;
GenerationRange s_generationRanges[5];
std::vector<ZVObjectBase*> s_contextStack;
int32_t s_allocationGeneration = 0;
int32_t s_cycle = 1;

} // namespace

int32_t GC_GetAllocationGeneration() { return s_allocationGeneration; }
void GC_SetAllocationGeneration(int32_t generation) { s_allocationGeneration = generation; }
int32_t GC_GetCycle() { return s_cycle; }

int32_t GC_RegisterObject(ZVObjectBase* object)
{
    int32_t index;
    if (!s_table.freeIndices.empty()) {
        index = s_table.freeIndices.back();
        s_table.freeIndices.pop_back();
        s_table.objects[static_cast<size_t>(index)] = object;
    } else {
        index = static_cast<int32_t>(s_table.objects.size());
        s_table.objects.push_back(object);
    }
    ++s_table.count;
    object->m_tableIndex = index;
    return index;
}

void GC_UnregisterObject(ZVObjectBase* object)
{
    const int32_t index = object->m_tableIndex;
    if (index < 0 || static_cast<size_t>(index) >= s_table.objects.size() ||
        s_table.objects[static_cast<size_t>(index)] != object)
        return;
    s_table.objects[static_cast<size_t>(index)] = nullptr;
    s_table.freeIndices.push_back(index);
    --s_table.count;
    object->m_tableIndex = -1;
}

int32_t GC_ObjectCount() { return s_table.count; }

ZVObjectBase* GC_ObjectAt(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_table.objects.size())
        return nullptr;
    return s_table.objects[static_cast<size_t>(index)];
}

void GC_NoteNewObject(ZVObjectBase* object)
{
    if (!g_GCEnabled || object->m_generation < 0 || object->m_generation > 4)
        return;
    GenerationRange& range = s_generationRanges[object->m_generation];
    if (object->m_tableIndex < range.lowest)
        range.lowest = object->m_tableIndex;
    if (object->m_tableIndex > range.highest)
        range.highest = object->m_tableIndex;
}

ZVObjectBase* GC_PushContext(ZVObjectBase* object)
{
    if (g_GCEnabled)
        s_contextStack.push_back(object);
    return object;
}

int32_t GC_PopContext(int32_t count)
{
    while (count-- > 0 && !s_contextStack.empty())
        s_contextStack.pop_back();
    return static_cast<int32_t>(s_contextStack.size());
}

int32_t GC_PopContextOne() { return GC_PopContext(1); }

ZVObjectBase* GC_TopContext() { return s_contextStack.empty() ? nullptr : s_contextStack.back(); }

void GC_WriteBarrier(ZVObjectBase* container, ZVObjectBase* stored)
{
    // Generational bookkeeping of stores happens only while a collector runs collections;
    // without one every object is live and there is nothing to remember.
    (void)container;
    (void)stored;
}

namespace {
GCObjectContainer* s_rootContainer = nullptr;
} // namespace

void GC_SetRootContainer(GCObjectContainer* container) { s_rootContainer = container; }
GCObjectContainer* GC_GetRootContainer() { return s_rootContainer; }

void GC_AddRoot(ZVObjectBase* object)
{
    if (s_rootContainer == nullptr || object == nullptr)
        return;
    s_rootContainer->Insert(object);
    GC_WriteBarrier(s_rootContainer, object);
}

void GC_RemoveRoot(ZVObjectBase* object)
{
    if (s_rootContainer != nullptr && object != nullptr)
        s_rootContainer->Remove(object);
}
