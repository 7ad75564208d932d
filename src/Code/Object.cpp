#include "Code/Object.h"

#include <cstring>

#include "Code/GC.h"
#include "Code/ObjectPropertyMap.h"
#include "Platform/MemoryManager.h"

// ---------------------------------------------------------------------------------------------
// The value-cell pool: every property-map cell is one 16-byte cell from here. Released cells
// go on a list of returned cells and are handed out again first.

namespace {

struct ReturnedCell
{
    ReturnedCell* next;
};

ReturnedCell* s_returnedCells = nullptr;
int64_t s_returnedCount = 0;

} // namespace

RValue* RValuePool_Alloc()
{
    if (s_returnedCells != nullptr) {
        ReturnedCell* cell = s_returnedCells;
        s_returnedCells = cell->next;
        --s_returnedCount;
        return reinterpret_cast<RValue*>(cell);
    }
    return static_cast<RValue*>(MM_ALLOC(sizeof(RValue), true));
}

void RValuePool_Release(RValue* cell)
{
    auto* returned = reinterpret_cast<ReturnedCell*>(cell);
    returned->next = s_returnedCells;
    s_returnedCells = returned;
    ++s_returnedCount;
}

int64_t RValuePool_BytesUsed() { return s_returnedCount * static_cast<int64_t>(sizeof(RValue)); }

// ---------------------------------------------------------------------------------------------

namespace {

RValue* NewCell(uint32_t defaultKind)
{
    RValue* cell = RValuePool_Alloc();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = defaultKind;
    return cell;
}

ObjectPropertyMap* EnsureMap(ZVObjectBase* object)
{
    if (object->m_properties == nullptr) {
        object->m_properties = new ObjectPropertyMap();
        object->m_mapSerial = 0;
    }
    return object->m_properties;
}

RValue* FindInMap(const ObjectPropertyMap* map, int32_t id)
{
    if (map == nullptr)
        return nullptr;
    const int32_t slot = map->FindIndex(id);
    return slot >= 0 ? map->EntryAt(slot).value : nullptr;
}

} // namespace

ZVObjectBase::ZVObjectBase(int32_t slotCount, uint32_t defaultKind)
    : m_slotCount(slotCount), m_slotCapacity(slotCount), m_creationCycle(GC_GetCycle()), m_defaultKind(defaultKind)
{
}

ZVObjectBase::~ZVObjectBase()
{
    if (m_properties != nullptr) {
        int32_t position = 0;
        while (auto* entry = m_properties->NextUsed(&position, nullptr)) {
            RValue_Free(entry->value);
            RValuePool_Release(entry->value);
        }
        delete m_properties;
        m_properties = nullptr;
    }
    if (m_slots != nullptr) {
        for (int32_t i = 0; i < m_slotCapacity; ++i)
            RValue_Free(&m_slots[i]);
        MM_FREE(m_slots);
        m_slots = nullptr;
    }
    MM_FREE(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
    m_prototype = nullptr;
    m_slotCount = 0;
}

RValue* ZVObjectBase::GetCell(int32_t id)
{
    ObjectPropertyMap* map = EnsureMap(this);
    if (RValue* own = FindInMap(map, id))
        return own;
    if (m_prototype != nullptr) {
        if (RValue* inherited = FindInMap(m_prototype->m_properties, id))
            return inherited;
    }
    RValue* cell = NewCell(m_defaultKind);
    map->Insert(id, cell);
    return cell;
}

RValue* ZVObjectBase::GetCellForWrite(int32_t id)
{
    ObjectPropertyMap* map = EnsureMap(this);
    if (RValue* own = FindInMap(map, id))
        return own;
    RValue* cell = NewCell(m_defaultKind);
    if (m_prototype != nullptr) {
        if (RValue* inherited = FindInMap(m_prototype->m_properties, id))
            RValue_Copy(cell, inherited);
    }
    map->Insert(id, cell);
    return cell;
}

RValue* ZVObjectBase::GetOwnCell(int32_t id)
{
    ObjectPropertyMap* map = EnsureMap(this);
    if (RValue* own = FindInMap(map, id))
        return own;
    RValue* cell = NewCell(m_defaultKind);
    map->Insert(id, cell);
    return cell;
}

RValue* ZVObjectBase::FindOwnCell(int32_t id) { return FindInMap(EnsureMap(this), id); }

RValue* ZVObjectBase::SlotAt(int32_t index)
{
    if (m_slots != nullptr && index >= 0 && index < m_slotCapacity)
        return &m_slots[index];
    return GetOwnCell(index);
}

RValue* ZVObjectBase::FindSlotOrOwnCell(int32_t index)
{
    if (m_slots != nullptr && index >= 0 && index < m_slotCapacity)
        return &m_slots[index];
    return FindOwnCell(index);
}

void ZVObjectBase::GCMark() {}
void ZVObjectBase::GCMarkSelf() {}
void ZVObjectBase::GCMarkChildren() {}

void ZVObjectBase::Free()
{
    PrepareFree();
    GC_UnregisterObject(this);
    delete this;
}

void ZVObjectBase::FreeDeferred() { Free(); }

void ZVObjectBase::PrepareFree()
{
    MM_FREE(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
}
