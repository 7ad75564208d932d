/*
 * Carries script objects from allocation to reuse: it finds and creates their property cells,
 * marks what they refer to and empties them when they die. A name is first turned into an id, and
 * the id selects a cell in the slot array or, failing that, in the property map. New objects come
 * from pools and are entered in the collector's table. They leave through Free, or through
 * FreeDeferred, which puts strings and arrays on hand-off lists. The pools are plain static lists
 * without locks, so calls that touch them must not overlap.
 */
#include "Code/Object.h"

#include <pcre.h>

#include <cstring>
#include <typeinfo>

#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"

// ---------------------------------------------------------------------------------------------
// The value-cell pool: every property-map cell is one 16-byte cell from here, taken from 1 MB
// pages of 16-byte-aligned cells. Released cells go on a list of returned cells and are handed
// out again first; cells are never given back to the pages. Main thread only: the collector's
// thread hands its cells back through the main thread. Sanitizer builds free each cell at once
// so that a cell used after its release is caught.

namespace {

// The link lies over the first bytes of a cell that is out of use, so the list needs no memory of
// its own. Whatever the cell held is overwritten and must have been released before.
struct ReturnedCell
{
    ReturnedCell* next;
};

// Initialised at compile time, so static initialisers elsewhere can take cells without depending
// on start-up order.
constinit CBucket<sizeof(RValue), 1048576, false> s_cellPages;
ReturnedCell* s_returnedCells = nullptr;
int64_t s_returnedCount = 0;
// Set by the first request that goes to the pages, so the pool is announced to the memory system
// once and before it has given out a cell.
bool s_cellPoolRegistered = false;

} // namespace

RValue* RValuePool_Alloc()
{
    if (s_returnedCells != nullptr) {
        ReturnedCell* cell = s_returnedCells;
        s_returnedCells = cell->next;
        --s_returnedCount;
        // A returned cell still holds its chain link: handed out zeroed like a fresh one.
        auto* value = reinterpret_cast<RValue*>(cell);
        std::memset(static_cast<void*>(value), 0, sizeof(RValue));
        return value;
    }
    if (!s_cellPoolRegistered) {
        s_cellPoolRegistered = true;
        Memory_SetObjectPool(&s_cellPages);
    }
    return static_cast<RValue*>(s_cellPages.Alloc(true));
}

// Does not release the value inside: the caller runs RValue_Free first, as FreeMap does. A string
// or array left in the cell would lose its reference when the link is written.
void RValuePool_Release(RValue* cell)
{
    if constexpr (kMemoryPassthrough) {
        s_cellPages.FreeElement(cell);
        return;
    }
    auto* returned = reinterpret_cast<ReturnedCell*>(cell);
    returned->next = s_returnedCells;
    s_returnedCells = returned;
    ++s_returnedCount;
}

// Joins a ready chain in a constant number of steps. The cells must be linked from head to tail
// through their first bytes, and count must equal their number because it is added unchecked.
void RValuePool_ReleaseChain(RValue* head, RValue* tail, int64_t count)
{
    if (head == nullptr || tail == nullptr)
        return;
    if constexpr (kMemoryPassthrough) {
        auto* cell = reinterpret_cast<ReturnedCell*>(head);
        for (int64_t i = 0; i < count && cell != nullptr; ++i) {
            // The link is read before the cell is freed, since it lives inside the cell. The tail
            // ends the walk whatever its own link contains.
            ReturnedCell* next = cell == reinterpret_cast<ReturnedCell*>(tail) ? nullptr : cell->next;
            s_cellPages.FreeElement(cell);
            cell = next;
        }
        return;
    }
    reinterpret_cast<ReturnedCell*>(tail)->next = s_returnedCells;
    s_returnedCells = reinterpret_cast<ReturnedCell*>(head);
    s_returnedCount += count;
}

int64_t RValuePool_BytesUsed()
{
    return (static_cast<int64_t>(s_cellPages.GetFreeCount()) + s_returnedCount) * static_cast<int64_t>(sizeof(RValue));
}

// ---------------------------------------------------------------------------------------------

namespace {

uint32_t s_printStamp = 0;

// The payload is zeroed before the kind is set, so a default kind of real reads as 0 and a
// reference kind as null.
RValue* NewCell(uint32_t defaultKind)
{
    RValue* cell = RValuePool_Alloc();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = defaultKind;
    return cell;
}

// Maps are made on first use. FindOwnCell also comes through here, so even a search that finds
// nothing leaves an empty map behind.
ObjectPropertyMap* EnsureMap(ZVObjectBase* object)
{
    if (object->m_properties == nullptr) {
        object->m_properties = new ObjectPropertyMap();
        object->m_mapSerial = 0;
    }
    return object->m_properties;
}

// The map's entries hold pointers to separately allocated cells, so a returned cell does not move
// when the map's own table changes.
RValue* FindInMap(const ObjectPropertyMap* map, int32_t id)
{
    if (map == nullptr)
        return nullptr;
    const int32_t slot = map->FindIndex(id);
    return slot >= 0 ? map->EntryAt(slot).value : nullptr;
}

// Takes the pointer by reference and leaves it null, so a second call does nothing. The cells are
// not part of the map: each has its value released and goes back to the cell pool before the map
// is deleted.
void FreeMap(ObjectPropertyMap*& map)
{
    if (map == nullptr)
        return;
    int32_t position = 0;
    while (auto* entry = map->NextUsed(&position, nullptr)) {
        RValue_Free(entry->value);
        RValuePool_Release(entry->value);
    }
    delete map;
    map = nullptr;
}

void FreeSlots(ZVObjectBase* object)
{
    if (object->m_slots != nullptr) {
        // Walks the capacity, not the slot count, because a reused object may have more slots than
        // it currently uses. The capacity itself is left as it was, and callers that keep the
        // object reset it.
        for (int32_t i = 0; i < object->m_slotCapacity; ++i) {
            RValue_Free(&object->m_slots[i]);
            object->m_slots[i] = RValue_MakeUndefined();
        }
        MM_FREE(object->m_slots);
        object->m_slots = nullptr;
    }
}

// Every weak reference to the object loses its target; the list is freed.
void ClearWeakRefs(ZVObjectBase* object)
{
    for (int32_t i = 0; i < object->m_weakRefCount; ++i) {
        // A weak reference may since have been pointed at another object; then its target is left
        // alone.
        if (object->m_weakRefs[i] != nullptr && object->m_weakRefs[i]->m_target == object)
            object->m_weakRefs[i]->m_target = nullptr;
    }
    MM_FREE(object->m_weakRefs);
    object->m_weakRefs = nullptr;
    object->m_weakRefCount = 0;
}

} // namespace

// Counts up before returning, so the first stamp is 1 and differs from the 0 that released objects
// carry.
uint32_t Object_NextPrintStamp() { return ++s_printStamp; }

// Sets the capacity without making a slot array, so m_slots has to be tested before the capacity
// is trusted. It does not register the object with the collector either; the allocation functions
// do that.
ZVObjectBase::ZVObjectBase(int32_t slotCount, uint32_t defaultKind)
    : m_slotCount(slotCount), m_slotCapacity(slotCount), m_creationCycle(GC_GetCycle()), m_defaultKind(defaultKind)
{
}

namespace {

// The compiled pattern of a RegExp object and its study data go with the object.
void FreePattern(ZVObjectBase* object)
{
    if (object->m_patternExtra != nullptr)
        pcre_free_study(static_cast<pcre_extra*>(object->m_patternExtra));
    if (object->m_pattern != nullptr)
        pcre_free(object->m_pattern);
    object->m_pattern = nullptr;
    object->m_patternExtra = nullptr;
}

} // namespace

// The steps accept an object that is already emptied, since Free releases the contents before it
// deletes. GC_UnregisterObject is also reached a second time on that path.
ZVObjectBase::~ZVObjectBase()
{
    FreePattern(this);
    FreeMap(m_properties);
    FreeSlots(this);
    // An object deleted without being prepared still leaves no weak reference pointing at it.
    ClearWeakRefs(this);
    m_prototype = nullptr;
    m_slotCount = 0;
    // An object deleted while still registered leaves no dangling table slot behind.
    GC_UnregisterObject(this);
}

// Looks in the object, then one level up in its prototype, and makes an own cell when neither has
// the id. An inherited cell is returned itself, so writing through it would change the prototype;
// writers use GetCellForWrite.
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

// Never returns the prototype's cell: an inherited value is first copied into a new own cell, so a
// later write leaves the prototype and its other users unchanged.
RValue* ZVObjectBase::GetCellForWrite(int32_t id)
{
    ObjectPropertyMap* map = EnsureMap(this);
    if (RValue* own = FindInMap(map, id))
        return own;
    RValue* cell = NewCell(m_defaultKind);
    if (m_prototype != nullptr) {
        if (RValue* inherited = FindInMap(m_prototype->m_properties, id)) {
            // The copy runs with this object as the collector's context, because the new cell
            // belongs to it and not to the prototype.
            GCContextScope context(this);
            RValue_Copy(cell, inherited);
        }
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

// One number serves as slot index and property id. With four slots, index 2 is the third slot
// while 7 becomes the map cell with id 7. Without a slot array every index goes to the map, and a
// missing cell is created there.
RValue* ZVObjectBase::SlotAt(int32_t index)
{
    if (m_slots != nullptr && index >= 0 && index < m_slotCapacity)
        return &m_slots[index];
    return GetOwnCell(index);
}

// The searching twin of SlotAt: a missing property gives null and no cell is made.
RValue* ZVObjectBase::FindSlotOrOwnCell(int32_t index)
{
    if (m_slots != nullptr && index >= 0 && index < m_slotCapacity)
        return &m_slots[index];
    return FindOwnCell(index);
}

RValue* ZVObjectBase::ValueByName(const char* name)
{
    const int32_t id = Variable_GetIdByName(this, name);
    if (id < 0)
        return nullptr;
    return SlotAt(id);
}

RValue* ZVObjectBase::GetOwnCellByName(const char* name)
{
    // A name without an id returns here, before ValueByName could make a cell for it. A known name
    // still gets a cell when the object lacks one.
    if (Variable_FindIdByName(this, name) == -1)
        return nullptr;
    return ValueByName(name);
}

bool ZVObjectBase::HasOwnProperty(const char* name)
{
    // Asks without side effects on the object: no map is created and no cell added. A cell that
    // exists but is unset counts as absent, because the get functions can leave such cells behind.
    if (m_properties == nullptr)
        return false;
    const int32_t id = Variable_FindIdByName(this, name);
    if (id == -1)
        return false;
    const RValue* cell = FindInMap(m_properties, id);
    return cell != nullptr && cell->Kind() != VALUE_UNSET;
}

// ---------------------------------------------------------------------------------------------
// Adding named properties

namespace {

// The cell a named add writes: null when the object is not extensible. Its old reference is
// released; the caller stores the new value.
RValue* PrepareNamedCell(ZVObjectBase* object, const char* name)
{
    if (!object->IsExtensible())
        return nullptr;
    RValue* cell = object->ValueByName(name);
    // The adds below overwrite the cell directly, so a reference it still holds has to be released
    // first. Other kinds own nothing and can be overwritten as they are.
    if (cell != nullptr && RValue_IsReferenceKind(cell->kind))
        RValue_Free(cell);
    return cell;
}

} // namespace

void ZVObjectBase::AddString(const char* name, const char* text, uint32_t flags)
{
    if (RValue* cell = PrepareNamedCell(this, name)) {
        RValue_InitString(cell, text);
        cell->flags = flags;
    }
}

void ZVObjectBase::AddRValue(const char* name, const RValue* value, uint32_t flags)
{
    if (!IsExtensible())
        return;
    RValue* cell = ValueByName(name);
    if (cell == nullptr)
        return;
    {
        GCContextScope context(this);
        cell->Assign(*value);
    }
    // Set after the value so that the property's own flags stand whatever the assignment did to
    // the cell.
    cell->flags = flags;
}

// The number is stored as a real, so it is exact up to 2^53 in size and may be rounded beyond
// that.
void ZVObjectBase::AddInt(const char* name, int64_t value, uint32_t flags)
{
    if (RValue* cell = PrepareNamedCell(this, name)) {
        *cell = RValue_MakeReal(static_cast<double>(value));
        // The assignment above replaces the whole cell, flags included, so the flags have to
        // follow it.
        cell->flags = flags;
    }
}

void ZVObjectBase::AddReal(const char* name, double value, uint32_t flags)
{
    if (RValue* cell = PrepareNamedCell(this, name)) {
        *cell = RValue_MakeReal(value);
        cell->flags = flags;
    }
}

void ZVObjectBase::AddObject(const char* name, ZVObjectBase* object, uint32_t flags)
{
    if (RValue* cell = PrepareNamedCell(this, name)) {
        cell->obj = object;
        cell->kind = VALUE_OBJECT;
        cell->flags = flags;
        // The fields are written directly here, without a copy function, so the collector must be
        // told separately that this object now refers to the other one. Without it a young object
        // held only by an older one could be missed.
        GC_WriteBarrier(this, object);
    }
}

void ZVObjectBase::AddPointer(const char* name, void* pointer, uint32_t flags)
{
    if (RValue* cell = PrepareNamedCell(this, name)) {
        *cell = RValue_MakePtr(pointer);
        cell->flags = flags & ~static_cast<uint32_t>(PROPERTY_OWNED_POINTER); // never owned
    }
}

void ZVObjectBase::AddBool(const char* name, bool value, uint32_t flags)
{
    if (RValue* cell = PrepareNamedCell(this, name)) {
        *cell = RValue_MakeBool(value);
        cell->flags = flags;
    }
}

void ZVObjectBase::AddAccessorProperty(const char* name, bool unbound, CompiledFunction getter, CompiledFunction setter,
                                       uint32_t flags)
{
    // Built-in names have ids of their own and are tried first, so an accessor for one lands under
    // the id the built-in uses. Other names get theirs through the object.
    const int32_t builtin = Variable_FindBuiltin(name);
    const int32_t id = builtin >= 0 ? builtin : Variable_GetIdByName(this, name);
    if (id < 0)
        return;
    // The property object is made before the cell is fetched and emptied. If none could be made,
    // the cell is left undefined instead of keeping its old value.
    ZVObjectBase* property = Property_New(unbound ? nullptr : this, getter, setter);
    RValue* cell = SlotAt(id);
    RValue_Free(cell);
    *cell = RValue_MakeUndefined();
    if (property == nullptr)
        return;
    cell->obj = property;
    cell->kind = VALUE_OBJECT;
    cell->flags = flags;
    GC_WriteBarrier(this, property);
}

// ---------------------------------------------------------------------------------------------
// Weak references

void ZVObjectBase::AddWeakRef(CWeakRef* weakRef)
{
    if (weakRef == nullptr)
        return;
    for (int32_t i = 0; i < m_weakRefCount; ++i) {
        if (m_weakRefs[i] == weakRef)
            return; // listed once, so one removal is enough when it dies
    }
    // Grows by one entry at a time. On failure the old block and count remain valid, because the
    // result is stored only after the test.
    auto* list = static_cast<CWeakRef**>(MM_REALLOC(m_weakRefs, sizeof(CWeakRef*) * (m_weakRefCount + 1u)));
    if (list == nullptr)
        return;
    m_weakRefs = list;
    m_weakRefs[m_weakRefCount++] = weakRef;
}

void ZVObjectBase::RemoveWeakRef(CWeakRef* weakRef)
{
    for (int32_t i = 0; i < m_weakRefCount; ++i) {
        if (m_weakRefs[i] == weakRef) {
            // The last entry fills the gap, so the order is not kept. The block is not shrunk; the
            // count alone says how much of it is in use.
            m_weakRefs[i] = m_weakRefs[m_weakRefCount - 1];
            m_weakRefs[m_weakRefCount - 1] = nullptr;
            --m_weakRefCount;
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Collector operations

bool ZVObjectBase::GCMark(uint32_t* bits, int32_t bitCount)
{
    // A false result ends the call before any reference is followed. Otherwise prototype, map
    // cells, slots and listed weak references are all passed on to the collector.
    if (!GC_BeginMark(this, bits, bitCount))
        return false;
    if (m_prototype != nullptr)
        GC_MarkObject(m_prototype, false);
    if (m_properties != nullptr) {
        int32_t position = 0;
        while (auto* entry = m_properties->NextUsed(&position, nullptr))
            GC_MarkValue(entry->value);
    }
    if (m_slots != nullptr) {
        for (int32_t i = 0; i < m_slotCapacity; ++i)
            GC_MarkValue(&m_slots[i]);
    }
    // The listed weak reference objects are marked as well, so the pointers in this list do not
    // outlast the objects they name while this object lives.
    for (int32_t i = 0; i < m_weakRefCount; ++i) {
        if (m_weakRefs[i] != nullptr)
            GC_MarkObject(m_weakRefs[i], false);
    }
    return true;
}

bool ZVObjectBase::GCMarkSelf(uint32_t* bits, int32_t bitCount)
{
    const int32_t cycle = GC_GetCycle();
    // The cycle number doubles as a visited mark: a second call within the same cycle returns
    // false without touching the bits.
    if (m_lastMarkedCycle == cycle)
        return false;
    m_lastMarkedCycle = cycle;
    // There is one bit per table entry, 32 to a word: index 70 sets bit 6 of word 2. An object
    // outside the table or beyond bitCount gets the cycle stamp but no bit.
    if (m_tableIndex >= 0 && m_tableIndex < bitCount && bits != nullptr)
        bits[m_tableIndex >> 5] |= 1u << (m_tableIndex & 31);
    return true;
}

// Goes one step deep: the objects directly referred to are marked through GCMarkSelf, and their
// own references are not followed. Arrays in the cells are not opened here.
void ZVObjectBase::GCMarkChildren(uint32_t* bits, int32_t bitCount)
{
    auto markCell = [&](const RValue* cell) {
        const RValueKind kind = cell->Kind();
        if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && cell->obj != nullptr)
            cell->obj->GCMarkSelf(bits, bitCount);
    };
    if (m_prototype != nullptr)
        m_prototype->GCMarkSelf(bits, bitCount);
    if (m_properties != nullptr) {
        int32_t position = 0;
        while (auto* entry = m_properties->NextUsed(&position, nullptr))
            markCell(entry->value);
    }
    if (m_slots != nullptr) {
        for (int32_t i = 0; i < m_slotCapacity; ++i)
            markCell(&m_slots[i]);
    }
}

// Leaves the weak reference list alone, so PrepareFree has to run before it. The main thread must
// call it, since it returns cells to the shared pool at once.
void ZVObjectBase::ReleaseContents()
{
    FreeSlots(this);
    // FreeSlots keeps the capacity, so it is cleared here. Otherwise Object_AllocPooled would take
    // the emptied object for one that already has room.
    m_slotCount = 0;
    m_slotCapacity = 0;
    FreeMap(m_properties);
    FreePattern(this);
    m_className = nullptr;
    m_prototype = nullptr;
    m_getOwnProperty = nullptr;
    m_deleteProperty = nullptr;
    m_defineOwnProperty = nullptr;
    m_printStamp = 0;
    // The remembered bit is carried over while the other flags return to their starting state, so
    // the object's remembered status is not lost by emptying it.
    m_flags = OBJECT_EXTENSIBLE | (m_flags & OBJECT_REMEMBERED);
}

namespace {

// Strings and arrays share a count with live values: only the main thread changes it.
bool SharesCount(const RValue* cell)
{
    const RValueKind kind = cell->Kind();
    return (kind == VALUE_STRING && cell->str != nullptr) || (kind == VALUE_ARRAY && cell->arr != nullptr);
}

} // namespace

// The variant for use away from the main thread. Strings and arrays are put on the lists with
// their cells intact, and what shares no count is released on the spot.
void ZVObjectBase::ReleaseContentsDeferred(GCHandOffLists* lists)
{
    if (m_slots != nullptr) {
        bool waiting = false;
        for (int32_t i = 0; i < m_slotCapacity; ++i) {
            RValue* cell = &m_slots[i];
            if (SharesCount(cell)) {
                // The second field is false for slot cells and true for map cells. A slot cell is
                // part of its block and cannot be returned singly, while a map cell is an
                // allocation of its own.
                lists->decref.push_back({cell, false});
                waiting = true;
            } else {
                RValue_Free(cell);
                *cell = RValue_MakeUndefined();
            }
        }
        // Listed cells point into the block, so freeing it now would leave them dangling. One
        // waiting cell is enough to hold back the whole block.
        if (waiting)
            lists->blockFree.push_back(m_slots); // freed once its cells are released
        else
            MM_FREE(m_slots);
        m_slots = nullptr;
    }
    m_slotCount = 0;
    m_slotCapacity = 0;
    if (m_properties != nullptr) {
        int32_t position = 0;
        while (auto* entry = m_properties->NextUsed(&position, nullptr)) {
            RValue* cell = entry->value;
            if (SharesCount(cell)) {
                lists->decref.push_back({cell, true});
            } else {
                RValue_Free(cell);
                // Cleared by hand before PutCell, so that the cell carries no stale reference. It
                // goes on the list and not into the pool, which belongs to the main thread.
                cell->v64 = 0;
                cell->flags = 0;
                cell->kind = 0;
                lists->PutCell(cell);
            }
        }
        // The map can go at once: the waiting cells are separate allocations and stay valid
        // without it.
        delete m_properties;
        m_properties = nullptr;
    }
    FreePattern(this);
    m_className = nullptr;
    m_prototype = nullptr;
    m_getOwnProperty = nullptr;
    m_deleteProperty = nullptr;
    m_defineOwnProperty = nullptr;
    m_printStamp = 0;
    m_flags = OBJECT_EXTENSIBLE;
}

bool ZVObjectBase::IsPoolable() const
{
    // Plain objects of kinds 0, 2 and 4 are recycled; a subclass never is (its own fields would
    // be handed to a caller that expects a plain object).
    const int32_t kind = m_kindIndex;
    return (kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY) &&
           typeid(*this) == typeid(ZVObjectBase);
}

// The order matters. Weak references are cut first, then the object leaves the collector's table,
// and only then is it emptied and recycled, so neither can lead to a half-released object. The
// pointer must not be used after the call.
void ZVObjectBase::Free()
{
    PrepareFree();
    GC_UnregisterObject(this);
    ReleaseForFree();
    Destroy();
}

void ZVObjectBase::ReleaseForFree() { ReleaseContents(); }

// Expects an emptied object: the pool stores it as it is, and what it still held would turn up in
// its next use.
void ZVObjectBase::Destroy()
{
    if (IsPoolable())
        ObjectPool_Put(this);
    else
        delete this;
}

// Does not run PrepareFree or unregister the object itself. Recyclable objects are collected on
// the list, since the pool heads are not protected against a second thread.
void ZVObjectBase::FreeDeferred(GCHandOffLists* lists)
{
    ReleaseContentsDeferred(lists);
    if (IsPoolable())
        lists->PutPooled(this);
    else
        delete this;
}

void ZVObjectBase::PrepareFree() { ClearWeakRefs(this); }

// ---------------------------------------------------------------------------------------------
// Object pools

namespace {

// One doubly linked list per kind, newest first: m_poolNext leads towards older entries and
// m_scopeLink back towards newer ones. Both fields are borrowed while an object is pooled.
ZVObjectBase* s_poolHeads[OBJECT_KIND_COUNT] = {};
int32_t s_poolCounts[OBJECT_KIND_COUNT] = {};

bool ValidKind(int32_t kind) { return kind >= 0 && kind < OBJECT_KIND_COUNT; }

// The object keeps its old m_poolNext, which Object_AllocPooled clears before handing it out.
// Contents are not reset here.
ZVObjectBase* TakePooled(int32_t kind)
{
    if (!ValidKind(kind) || s_poolHeads[kind] == nullptr)
        return nullptr;
    ZVObjectBase* object = s_poolHeads[kind];
    s_poolHeads[kind] = object->m_poolNext;
    if (s_poolHeads[kind] != nullptr)
        s_poolHeads[kind]->m_scopeLink = nullptr;
    --s_poolCounts[kind];
    return object;
}

} // namespace

// Puts the object in front, so the far end of the list holds the one that has waited longest. A
// kind without a list is deleted instead.
void ObjectPool_Put(ZVObjectBase* object)
{
    const int32_t kind = object->m_kindIndex;
    if (!ValidKind(kind)) {
        delete object;
        return;
    }
    object->m_poolNext = s_poolHeads[kind];
    object->m_scopeLink = nullptr;
    if (s_poolHeads[kind] != nullptr)
        s_poolHeads[kind]->m_scopeLink = object;
    s_poolHeads[kind] = object;
    ++s_poolCounts[kind];
}

// Splices a chain in front without walking it. It must be linked through m_poolNext and count must
// be its true length. Back links are set at the two ends alone; ObjectPool_FreeOldest restores the
// inner ones.
void ObjectPool_PutChain(int32_t kindIndex, ZVObjectBase* head, ZVObjectBase* tail, int32_t count)
{
    if (head == nullptr || tail == nullptr || !ValidKind(kindIndex))
        return;
    tail->m_poolNext = s_poolHeads[kindIndex];
    if (s_poolHeads[kindIndex] != nullptr)
        s_poolHeads[kindIndex]->m_scopeLink = tail;
    head->m_scopeLink = nullptr;
    s_poolHeads[kindIndex] = head;
    s_poolCounts[kindIndex] += count;
}

namespace {

// The sized pools: one list per slot count, linked through m_poolNext.
constexpr int32_t kSizedPoolMaxSlots = 512;
// The most objects kept for one slot count; beyond that ObjectPool_PutSized refuses and the object
// has to be freed the usual way.
constexpr int32_t kSizedPoolDepth = 64;
struct SizedPool
{
    ZVObjectBase* head = nullptr;
    int32_t count = 0;
};
// The slot count is used as the index directly, hence the extra entry; entry 0 stays empty.
SizedPool s_sizedPools[kSizedPoolMaxSlots + 1];

} // namespace

ZVObjectBase* ObjectPool_TakeSized(int32_t slotCount, uint32_t defaultKind)
{
    if (slotCount < 1 || slotCount > kSizedPoolMaxSlots || s_sizedPools[slotCount].head == nullptr)
        return Object_AllocPooled(slotCount, defaultKind, OBJECT_KIND_STRUCT, true);
    SizedPool& pool = s_sizedPools[slotCount];
    ZVObjectBase* object = pool.head;
    pool.head = object->m_poolNext;
    --pool.count;
    object->m_poolNext = nullptr;
    object->m_defaultKind = defaultKind;
    // ObjectPool_PutSized leaves the slots with zero payloads, no flags and the kind unset, so an
    // unset default needs no work. For another default, writing the kind is enough.
    if (defaultKind != VALUE_UNSET) {
        for (int32_t i = 0; i < slotCount; ++i)
            object->m_slots[i].kind = defaultKind;
    }
    // A pooled object is in no table, so it is registered as if new. Generation and cycle are
    // renewed too, because those from its former life no longer apply.
    GC_RegisterObject(object);
    object->m_generation = GC_GetAllocationGeneration();
    object->m_creationCycle = GC_GetCycle();
    object->m_flags = OBJECT_EXTENSIBLE;
    if (g_GCEnabled)
        GC_NoteNewObject(object);
    return object;
}

// Gives an object that the collector's table does not contain. Its owner must end that state, by
// listing it with ObjectPool_ListObject or by giving it back through ObjectPool_PutSized.
ZVObjectBase* ObjectPool_TakeSizedUnlisted(int32_t slotCount)
{
    if (slotCount < 1 || slotCount > kSizedPoolMaxSlots || s_sizedPools[slotCount].head == nullptr) {
        ZVObjectBase* object = Object_AllocPooled(slotCount, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
        if (object != nullptr) {
            // The common allocation path registers what it makes, so that is undone to give the
            // same state as an object from the sized pool.
            GC_UnregisterObject(object);
            object->m_generation = 0;
        }
        return object;
    }
    SizedPool& pool = s_sizedPools[slotCount];
    ZVObjectBase* object = pool.head;
    pool.head = object->m_poolNext;
    --pool.count;
    object->m_poolNext = nullptr;
    object->m_defaultKind = VALUE_UNSET;
    // The youngest generation while unlisted: no store into it enters a remembered set.
    object->m_generation = 0;
    object->m_creationCycle = GC_GetCycle();
    object->m_flags = OBJECT_EXTENSIBLE;
    return object;
}

void ObjectPool_ListObject(ZVObjectBase* object)
{
    // A table index of zero or more means the object is already listed, so a repeated call changes
    // nothing.
    if (object == nullptr || object->m_tableIndex >= 0)
        return;
    GC_RegisterObject(object);
    object->m_generation = GC_GetAllocationGeneration();
    object->m_creationCycle = GC_GetCycle();
    if (g_GCEnabled)
        GC_NoteNewObject(object);
}

// Returns false before changing anything when the object does not fit, and then the caller still
// has to free it. On true the pool owns it, with its slot array kept for the next user.
bool ObjectPool_PutSized(ZVObjectBase* object)
{
    const int32_t n = object->m_slotCapacity;
    // Capacity and slot count must agree because the pool is chosen by one number and TakeSized
    // assumes exactly that many slots. The type test keeps subclasses out, as IsPoolable does.
    if (n < 1 || n > kSizedPoolMaxSlots || object->m_slots == nullptr || object->m_slotCount != n ||
        object->m_kindIndex != OBJECT_KIND_STRUCT || s_sizedPools[n].count >= kSizedPoolDepth ||
        typeid(*object) != typeid(ZVObjectBase))
        return false;
    // The steps of a free on the main thread, the slot array kept.
    if (object->m_weakRefCount > 0) // (a plain object's PrepareFree clears its weak references)
        object->PrepareFree();
    if (object->m_tableIndex >= 0) // (an unlisted object is in no table)
        GC_UnregisterObject(object);
    object->m_generation = 0;
    for (int32_t i = 0; i < n; ++i) {
        RValue* cell = &object->m_slots[i];
        const RValueKind kind = cell->Kind();
        // Strings, arrays and pointers can own something that needs releasing. Object references
        // are just dropped, since the collector decides the life of their targets.
        if (kind == VALUE_STRING || kind == VALUE_ARRAY || kind == VALUE_PTR)
            RValue_Free(cell);
        // (the flags and the kind as one word: flags 0, kind unset)
        static_assert(offsetof(RValue, kind) == offsetof(RValue, flags) + 4);
        cell->v64 = 0;
        // Kind lies four bytes after flags, so on a little-endian machine the low half of this
        // word clears the flags and the high half sets the kind in one store.
        const uint64_t unset = uint64_t{VALUE_UNSET} << 32;
        std::memcpy(reinterpret_cast<uint8_t*>(cell) + offsetof(RValue, flags), &unset, sizeof unset);
    }
    if (object->m_properties != nullptr)
        FreeMap(object->m_properties);
    if (object->m_pattern != nullptr || object->m_patternExtra != nullptr)
        FreePattern(object);
    object->m_className = nullptr;
    object->m_prototype = nullptr;
    object->m_scopeLink = nullptr;
    object->m_getOwnProperty = nullptr;
    object->m_deleteProperty = nullptr;
    object->m_defineOwnProperty = nullptr;
    object->m_printStamp = 0;
    object->m_flags = OBJECT_EXTENSIBLE;
    SizedPool& pool = s_sizedPools[n];
    object->m_poolNext = pool.head;
    pool.head = object;
    ++pool.count;
    return true;
}

int32_t ObjectPool_SizedCount(int32_t slotCount)
{
    return slotCount >= 1 && slotCount <= kSizedPoolMaxSlots ? s_sizedPools[slotCount].count : 0;
}

void ObjectPool_FreeAll()
{
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
        while (ZVObjectBase* object = TakePooled(kind))
            delete object;
        // The count is reset outright because it relies on the numbers passed to
        // ObjectPool_PutChain.
        s_poolCounts[kind] = 0;
    }
    for (SizedPool& pool : s_sizedPools) {
        while (ZVObjectBase* object = pool.head) {
            // The head moves on before the delete, as the link is part of the object being
            // destroyed. The destructor frees the slot array that sized objects keep.
            pool.head = object->m_poolNext;
            delete object;
        }
        pool.count = 0;
    }
}

int32_t ObjectPool_Count(int32_t kindIndex) { return ValidKind(kindIndex) ? s_poolCounts[kindIndex] : 0; }

int32_t ObjectPool_FreeOldest(int32_t kindIndex, bool (*overBudget)(void* context), void* context)
{
    if (!ValidKind(kindIndex) || s_poolHeads[kindIndex] == nullptr)
        return 0;
    // Chains put as a whole carry no back links inside them: give every entry one while
    // counting, and find the far end.
    int32_t count = 0;
    ZVObjectBase* previous = nullptr;
    ZVObjectBase* tail = nullptr;
    for (ZVObjectBase* object = s_poolHeads[kindIndex]; object != nullptr; object = object->m_poolNext) {
        object->m_scopeLink = previous;
        previous = object;
        tail = object;
        ++count;
    }
    // A tenth of the list, rounded down but at least one: 35 entries give 3, and 7 entries give 1.
    int32_t toFree = static_cast<int32_t>(count * 0.1);
    if (toFree < 1)
        toFree = 1;
    int32_t freed = 0;
    ZVObjectBase* object = tail;
    while (object != nullptr && freed < toFree) {
        // Read before the delete; the walk runs from the oldest entry towards the head.
        ZVObjectBase* before = object->m_scopeLink;
        delete object;
        ++freed;
        object = before;
        // The budget is asked about when the number still to free is a multiple of eight. For 20
        // that is after 4, 12 and 20 deletions, so the callback's cost is spread over several of
        // them.
        if ((toFree - freed) % 8 == 0 && overBudget != nullptr && overBudget(context))
            break;
    }
    // When entries remain, the one reached is the new far end and its link to the deleted
    // neighbour is cut. When none remain the head itself pointed at a deleted object.
    if (object == nullptr)
        s_poolHeads[kindIndex] = nullptr;
    else
        object->m_poolNext = nullptr;
    s_poolCounts[kindIndex] -= freed;
    if (s_poolCounts[kindIndex] < 0)
        s_poolCounts[kindIndex] = 0;
    return freed;
}

// Reuses a pooled object of the kind or makes a new one, then both paths share the slot allocation
// and registration below. With withSlots false no array is made, and SlotAt sends all ids to the
// property map.
ZVObjectBase* Object_AllocPooled(int32_t slotCount, uint32_t defaultKind, int32_t kindIndex, bool withSlots)
{
    if (slotCount < 0)
        slotCount = 0;
    ZVObjectBase* object = TakePooled(kindIndex);
    if (object != nullptr) {
        if (object->m_slotCapacity < slotCount) {
            if (withSlots && object->m_slots != nullptr) {
                auto* slots = static_cast<RValue*>(
                    MM_REALLOC(object->m_slots, sizeof(RValue) * static_cast<size_t>(slotCount)));
                if (slots == nullptr) {
                    // After a failed resize the old array is given up, and the allocation further
                    // down tries again with a fresh block.
                    FreeSlots(object);
                } else {
                    object->m_slots = slots;
                    // The resize leaves the added cells uninitialised, so they are filled before
                    // something reads or frees them. The kind is adjusted afterwards when the
                    // default calls for it.
                    for (int32_t i = object->m_slotCapacity; i < slotCount; ++i)
                        object->m_slots[i] = RValue_MakeReal(0.0);
                }
            }
            object->m_slotCapacity = slotCount;
        }
        object->m_slotCount = slotCount;
        object->m_defaultKind = defaultKind;
        object->m_kindIndex = kindIndex;
        object->m_poolNext = nullptr;
        object->m_scopeLink = nullptr;
        object->m_prototype = nullptr;
        if (defaultKind != VALUE_UNDEFINED && object->m_slots != nullptr) {
            for (int32_t i = 0; i < slotCount; ++i)
                object->m_slots[i].kind = defaultKind;
        }
    } else {
        object = new ZVObjectBase(slotCount, defaultKind);
        object->m_kindIndex = kindIndex;
    }
    if (withSlots && object->m_slots == nullptr && slotCount > 0) {
        object->m_slots = static_cast<RValue*>(MM_ALLOC(sizeof(RValue) * static_cast<size_t>(slotCount), true));
        // On failure the capacity becomes 0, so index tests and walks over the slots see an object
        // without any.
        object->m_slotCapacity = object->m_slots != nullptr ? slotCount : 0;
        if (object->m_slots != nullptr && defaultKind != VALUE_UNDEFINED) {
            for (int32_t i = 0; i < slotCount; ++i)
                object->m_slots[i].kind = defaultKind;
        }
    }
    GC_RegisterObject(object);
    object->m_generation = GC_GetAllocationGeneration();
    object->m_creationCycle = GC_GetCycle();
    object->m_flags = OBJECT_EXTENSIBLE;
    if (g_GCEnabled)
        GC_NoteNewObject(object);
    return object;
}

// Does not release what the cell held and does not touch its flags; the caller sees to both, as
// ToStruct in the JSON code does. The struct has no slot array, so its values live in the property
// map.
ZVObjectBase* RValue_SetNewStruct(RValue* cell)
{
    ZVObjectBase* object = Object_AllocPooled(Variable_GetInstanceCount(), VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    cell->obj = object;
    cell->kind = VALUE_OBJECT;
    return object;
}

// ---------------------------------------------------------------------------------------------
// Property map iteration and copying

RValue* ObjectPropertyMap_AddMissingCell(ZVObjectBase* object, int32_t id)
{
    RValue* cell = NewCell(object->m_defaultKind);
    EnsureMap(object)->Insert(id, cell);
    return cell;
}

// The cursor starts at 0 and is moved on by the map. A null map ends the loop at once, so callers
// can walk an object that never had a property.
ObjectPropertyMap::Entry* ObjectPropertyMap_NextEntry(ObjectPropertyMap* map, int32_t* cursor, int32_t* outId)
{
    if (map == nullptr)
        return nullptr;
    return map->NextUsed(cursor, outId);
}

// Counts used entries from the start, so the cost grows with n; a full walk is better done with
// ObjectPropertyMap_NextEntry.
ObjectPropertyMap::Entry* ObjectPropertyMap_GetNth(ObjectPropertyMap* map, int32_t n, int32_t* outId)
{
    if (map == nullptr || n < 0 || n >= map->Count())
        return nullptr;
    int32_t position = 0;
    int32_t index = 0;
    while (ObjectPropertyMap::Entry* entry = map->NextUsed(&position, outId)) {
        if (index++ == n)
            return entry;
    }
    return nullptr;
}

void ObjectPropertyMap::CopyFrom(ZVObjectBase* dest, ZVObjectBase* source)
{
    // Copying onto itself must stop here, because the next step frees the destination's map. A
    // source without a map leaves the destination's properties as they are.
    if (source == nullptr || source->m_properties == nullptr || dest == source)
        return;
    FreeMap(dest->m_properties);
    auto* map = new ObjectPropertyMap();
    dest->m_properties = map;
    dest->m_mapSerial = 0;
    // The copies belong to the destination, so it is made the collector's context for the whole
    // loop.
    GCContextScope context(dest);
    int32_t position = 0;
    int32_t id = 0;
    while (auto* entry = source->m_properties->NextUsed(&position, &id)) {
        // Every entry gets a cell of its own, so later writes to one object's property do not show
        // in the other. Cells that are unset in the source are carried over too.
        RValue* cell = NewCell(VALUE_UNSET);
        RValue_Copy(cell, entry->value);
        map->Insert(id, cell);
    }
}
