// The ds containers, their id tables, the collector proxy, nested destruction, the text form
// and the secure map data. See Support_Data_Structures.h.

#include "Support/Support_Data_Structures.h"

#include "Backend/Services/Services.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Code/RValue_Compare.h"
#include "IO/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Run/Run_State.h"
#include "Support/Support_Hashing.h"
#include "Support/Support_Random.h"
#include "Support/Support_Stream.h"

// The tolerance that Equal and Compare hand to RValue_Compare. It therefore affects list and
// priority searches, sorting and the key comparison of maps alike.
double g_DsPrecision = 1e-08;
bool g_DsGridStrict = true;

// In each table a record's id is its slot index, and a null slot is a free id. Ids are therefore
// reused once a container is destroyed.
DsIdTable<DS_Map> g_DsMaps;
DsIdTable<CDS_List> g_DsLists;
DsIdTable<CDS_Stack> g_DsStacks;
DsIdTable<CDS_Queue> g_DsQueues;
DsIdTable<DS_Grid> g_DsGrids;
DsIdTable<CDS_Priority> g_DsPriorities;

// The magnitude is stored, so a negative argument still gives a usable tolerance.
void DS_SetPrecision(double precision) { g_DsPrecision = std::fabs(precision); }

// The one lock of the ds tables. A thread takes it again while already holding it (DS_FreeAll
// calls DsMap_DestroyId, which calls DS_Map::Clear, and each of them locks), so the code depends
// on CMutex being recursive.
CMutex& DsMutex_Get()
{
    static CMutex* mutex = new CMutex("DsMutex"); // never destroyed: other threads may still hold it at exit
    return *mutex;
}
void DsMutex_Lock() { DsMutex_Get().Lock(); }
void DsMutex_Unlock() { DsMutex_Get().Unlock(); }

namespace {

// ---- Values -------------------------------------------------------------------------------------

inline void Release(RValue* v)
{
    // The slot is left as undefined rather than with its old bits, so that releasing it again, or
    // copying over it, does not drop the same reference twice.
    RValue_Free(v);
    *v = RValue_MakeUndefined();
}

inline bool Equal(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_DsPrecision, false) == 0; }
inline int32_t Compare(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_DsPrecision, false); }

// These are the kinds whose references the collector has to see. Strings are not among them, so a
// container of numbers and strings gets no proxy.
inline bool IsCollectedKind(const RValue* v)
{
    const RValueKind k = v->Kind();
    return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}

// Grows a zero-filled value block from `oldCount` to `newCount` slots (or shrinks it; the
// caller released the slots beyond). Null when memory ran out.
RValue* ResizeValues(RValue* values, int32_t oldCount, int32_t newCount)
{
    // Null is also the correct result for a size of 0, so callers have to look at the size they
    // asked for before they treat null as a failure.
    if (newCount <= 0) {
        MM_FREE(values);
        return nullptr;
    }
    auto* grown = static_cast<RValue*>(MM_REALLOC(values, static_cast<size_t>(newCount) * sizeof(RValue)));
    if (grown == nullptr)
        return nullptr;
    // New slots must be valid values before anything is stored, because RValue_Copy writes over a
    // slot as if it already held one.
    if (newCount > oldCount)
        std::memset(static_cast<void*>(grown + oldCount), 0, static_cast<size_t>(newCount - oldCount) * sizeof(RValue));
    return grown;
}

// Grows a value block to at least `wanted` slots (zero-filled); false when memory ran out.
bool GrowValues(RValue*& values, int32_t& capacity, int32_t wanted)
{
    // Pointer and capacity change together and only after the allocation has worked. On failure
    // both still describe the old block, so the caller can go on with it.
    if (wanted <= capacity)
        return true;
    RValue* grown = ResizeValues(values, capacity, wanted);
    if (grown == nullptr)
        return false;
    values = grown;
    capacity = wanted;
    return true;
}

// A merge sort that stays inside the range whatever the comparison answers (the ds comparison
// with its tolerance is not a strict weak order, which the standard sorts rely on).
template <typename T, typename Less>
void MergeSort(T* data, int32_t n, Less less)
{
    // Elements are moved as plain bits, without touching reference counts, so T has to allow that.
    // RValue does: its plain assignment copies no reference, and each element ends up in exactly
    // one place.
    if (n < 2)
        return;
    std::vector<T> scratch(static_cast<size_t>(n));
    T* from = data;
    T* to = scratch.data();
    // Merges from the bottom up, doubling the run length each pass. With n = 5 the widths are 1, 2
    // and 4, so there are three passes.
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            const int32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            int32_t i = lo, j = mid, k = lo;
            // The right-hand element is taken only when it is strictly less, so elements that
            // compare equal keep their order and the sort is stable.
            while (i < mid && j < hi)
                to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result sits in the scratch buffer and has to be copied
    // back. For n = 5, three passes end there; for n = 4, two passes end in the data itself.
    if (from != data)
        std::memcpy(static_cast<void*>(data), from, static_cast<size_t>(n) * sizeof(T));
}

// ---- Collector proxy ----------------------------------------------------------------------------

// Before a store: a container without a proxy gets one when a stored value is collected; with a
// proxy, the store runs under its context so the write barrier files the references under it.
class StoreScope
{
public:
    StoreScope(DS_GCProxy*& proxy, int32_t kind, void* container, const RValue* a, const RValue* b = nullptr)
    {
        if (proxy == nullptr && ((a != nullptr && IsCollectedKind(a)) || (b != nullptr && IsCollectedKind(b))))
            proxy = new DS_GCProxy(kind, container);
        // The context is pushed only while the collector is enabled, and m_pushed records that it
        // was. The destructor can then match the push even if g_GCEnabled changes during the
        // store.
        if (proxy != nullptr && g_GCEnabled) {
            GC_PushContext(proxy);
            m_pushed = true;
        }
    }
    // The copy forms: a proxy when the source has one.
    StoreScope(DS_GCProxy*& proxy, int32_t kind, void* container, bool sourceHasProxy)
    {
        // A bulk copy does not scan its values. The source having a proxy is taken as the sign
        // that it holds, or has held, collected values.
        if (proxy == nullptr && sourceHasProxy)
            proxy = new DS_GCProxy(kind, container);
        if (proxy != nullptr && g_GCEnabled) {
            GC_PushContext(proxy);
            m_pushed = true;
        }
    }
    ~StoreScope()
    {
        if (m_pushed)
            GC_PopContextOne();
    }
    StoreScope(const StoreScope&) = delete;
    StoreScope& operator=(const StoreScope&) = delete;

private:
    bool m_pushed = false;
};

// The container forgets its proxy; the collector frees it. Without a root container nothing
// can reach the proxy any more (no collector roots, no collection), so it is freed at once.
void LetGo(DS_GCProxy*& proxy)
{
    if (proxy == nullptr)
        return;
    // The proxy may outlive the container until the collector gets to it. With the container
    // pointer cleared, GCMark stops before it would follow a pointer to a deleted record.
    proxy->m_dsKind = -1;
    proxy->m_container = nullptr;
    GC_RemoveRoot(proxy);
    if (GC_GetRootContainer() == nullptr && !GC_IsCollectionInProgress())
        proxy->Free();
    proxy = nullptr;
}

void MarkValues(const RValue* values, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        GC_MarkValue(&values[i]);
}

// ---- Nested destruction -------------------------------------------------------------------------

uint32_t s_visitCounter = 0;

// The state of one clearing operation: it gathers the lists and maps named by marked values, so
// that DrainNested can destroy them after the values are gone.
struct NestedPass
{
    // Taken from s_visitCounter when a Clear starts. A container whose m_visitStamp equals it
    // already belongs to this pass and must not be queued again.
    uint32_t stamp;
    std::vector<std::pair<int32_t, void*>> pending; // containers taken out of their slots
};

// The id a marked value names, or -1.
int32_t MarkedId(const RValue* v)
{
    double x;
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: x = v->real; break;
    case VALUE_INT32: x = v->v32; break;
    case VALUE_INT64: x = static_cast<double>(v->v64); break;
    default: return -1;
    }
    // The negated form turns away NaN together with negative and oversized numbers, which keeps
    // the cast below within int32_t. A fraction is cut off: 3.7 names id 3.
    if (!(x >= 0.0 && x < 2147483647.0))
        return -1;
    return static_cast<int32_t>(x);
}

// A value about to be released: the container its mark names joins the pass (once).
void ConsiderNested(const RValue* v, NestedPass& pass)
{
    // A nested container leaves its table at once, so its id stops resolving before its record is
    // deleted. The stamp covers the container being cleared, whose slot is still filled: a list
    // that holds its own marked id would otherwise be queued and deleted a second time.
    if ((v->kind & kDsMarkMap) != 0) {
        const int32_t id = MarkedId(v);
        if (DS_Map* map = g_DsMaps.Find(id); map != nullptr && map->m_visitStamp != pass.stamp) {
            map->m_visitStamp = pass.stamp;
            g_DsMaps.ClearSlot(id);
            pass.pending.emplace_back(DS_KIND_MAP, map);
        }
    } else if ((v->kind & kDsMarkList) != 0) {
        const int32_t id = MarkedId(v);
        if (CDS_List* list = g_DsLists.Find(id); list != nullptr && list->m_visitStamp != pass.stamp) {
            list->m_visitStamp = pass.stamp;
            g_DsLists.ClearSlot(id);
            pass.pending.emplace_back(DS_KIND_LIST, list);
        }
    }
}

void ReleaseListValues(CDS_List* list, NestedPass& pass)
{
    for (int32_t i = 0; i < list->m_count; ++i) {
        // The mark and the id are part of the value, so they have to be read before Release
        // overwrites it with undefined.
        ConsiderNested(&list->m_values[i], pass);
        Release(&list->m_values[i]);
    }
    // The storage block stays allocated at its full capacity for reuse; the list's destructor
    // frees it.
    list->m_count = 0;
    LetGo(list->m_proxy);
}

void ReleaseMapValues(DS_Map* map, NestedPass& pass)
{
    // The nodes and keys stay in place with undefined values. ReleaseEntries removes them later,
    // either in DS_Map::Clear or through the destructor.
    map->ForEach([&](DS_MapEntry& entry) {
        ConsiderNested(&entry.value, pass);
        Release(&entry.value);
    });
}

// Destroys the containers the pass took out of their slots, and those they name in turn. A
// work list rather than recursion: nesting depth is up to the data.
void DrainNested(NestedPass& pass)
{
    while (!pass.pending.empty()) {
        // The entry is copied and popped before its values are released, because that release may
        // append to pending and move the vector's storage.
        const auto [kind, record] = pass.pending.back();
        pass.pending.pop_back();
        if (kind == DS_KIND_MAP) {
            auto* map = static_cast<DS_Map*>(record);
            ReleaseMapValues(map, pass);
            delete map; // its Clear finds no marked values left
        } else {
            auto* list = static_cast<CDS_List*>(record);
            ReleaseListValues(list, pass);
            // The destructor runs Clear with a pass of its own, but the count is already 0, so it
            // has nothing to release or queue.
            delete list;
        }
    }
}

// ---- Messages -----------------------------------------------------------------------------------

void ReportMalformed(const char* what, const char* reason)
{
    g_DebugConsole->Output("%s: malformed data text (%s)\n", what, reason);
}

} // namespace

// ---- DS_GCProxy ---------------------------------------------------------------------------------

DS_GCProxy::DS_GCProxy(int32_t kind, void* container)
    : ZVObjectBase(0, VALUE_UNSET), m_dsKind(kind), m_container(container)
{
    // The proxy is registered with the collector and made a root, so whatever the container holds
    // stays reachable until LetGo takes the root away. The container's own id is not something the
    // collector can follow.
    GC_RegisterObject(this);
    if (g_GCEnabled) {
        m_generation = GC_GetAllocationGeneration();
        m_creationCycle = GC_GetCycle();
        GC_NoteNewObject(this);
    }
    m_kindIndex = OBJECT_KIND_CONTAINER;
    GC_AddRoot(this);
}

bool DS_GCProxy::GCMark(uint32_t* bits, int32_t bitCount)
{
    if (!ZVObjectBase::GCMark(bits, bitCount))
        return false;
    // After LetGo the proxy has no container. It is still marked as an object, but there are no
    // contents to walk.
    if (m_container == nullptr)
        return true;
    switch (m_dsKind) {
    case DS_KIND_LIST: {
        auto* list = static_cast<CDS_List*>(m_container);
        MarkValues(list->m_values, list->m_count);
        break;
    }
    case DS_KIND_MAP:
        // Keys are marked as well as values, since an array or an object can serve as a map key.
        static_cast<DS_Map*>(m_container)->ForEach([](DS_MapEntry& entry) {
            GC_MarkValue(&entry.key);
            GC_MarkValue(&entry.value);
        });
        break;
    case DS_KIND_STACK: {
        auto* stack = static_cast<CDS_Stack*>(m_container);
        MarkValues(stack->m_values, stack->m_count);
        break;
    }
    case DS_KIND_QUEUE: {
        auto* queue = static_cast<CDS_Queue*>(m_container);
        // The whole capacity is walked, not just the live part between m_start and m_end. Dequeued
        // slots were released to undefined and unused ones are zero, so the extra slots contribute
        // nothing.
        MarkValues(queue->m_values, queue->m_capacity);
        break;
    }
    case DS_KIND_PRIORITY: {
        auto* priority = static_cast<CDS_Priority*>(m_container);
        // Priorities are full values too and may hold references, so both arrays are marked.
        MarkValues(priority->m_values, priority->m_valueCapacity);
        MarkValues(priority->m_priorities, priority->m_priorityCapacity);
        break;
    }
    case DS_KIND_GRID: {
        auto* grid = static_cast<DS_Grid*>(m_container);
        MarkValues(grid->m_cells, grid->CellCount());
        break;
    }
    default: break;
    }
    return true;
}

void DS_GCProxy::FreeDeferred(GCHandOffLists* lists)
{
    // The contents go to the hand-off lists first, because the object no longer exists after the
    // delete. The caller must not use the proxy once this returns.
    ReleaseContentsDeferred(lists);
    delete this;
}

// ---- Id tables ----------------------------------------------------------------------------------

template <typename T>
int32_t DsIdTable<T>::AllocSlot()
{
    // The search starts at firstFree and hands out the lowest free slot from there on. With ids 0
    // to 4 in use and 2 freed, the next container gets id 2. Whoever empties a slot has to lower
    // firstFree, or the slot is passed over.
    for (int32_t i = firstFree; i < count; ++i)
        if (slots[i] == nullptr) {
            // Moving on past the slot also reserves it: it remains null until the caller stores a
            // record, and a second call before that must not return the same id.
            firstFree = i + 1;
            return i;
        }
    firstFree = count + 1;
    // The table grows by 16 slots at a time. The new ones are set to null because null is what
    // marks a slot as free and what look-ups test for.
    if (count >= capacity) {
        auto** grown = static_cast<T**>(MM_REALLOC(slots, static_cast<size_t>(count + 16) * sizeof(T*)));
        if (grown == nullptr)
            return -1;
        slots = grown;
        for (int32_t i = count; i < count + 16; ++i)
            slots[i] = nullptr;
        capacity = count + 16;
    }
    return count++;
}

template <typename T>
int32_t DsIdTable<T>::CountLive() const
{
    int32_t live = 0;
    for (int32_t i = 0; i < count; ++i)
        live += slots[i] != nullptr ? 1 : 0;
    return live;
}

// The bodies of these template members are in this file, so other files can link to them only for
// the types instantiated here. A new kind of container needs its own line.
template struct DsIdTable<DS_Map>;
template struct DsIdTable<CDS_List>;
template struct DsIdTable<CDS_Stack>;
template struct DsIdTable<CDS_Queue>;
template struct DsIdTable<DS_Grid>;
template struct DsIdTable<CDS_Priority>;

namespace {

// Stores a new record in a new slot; the id, or -1 (record deleted) when the table cannot grow.
template <typename T>
int32_t Install(DsIdTable<T>& table, T* record)
{
    const int32_t id = table.AllocSlot();
    if (id < 0) {
        delete record;
        return -1;
    }
    // The table owns the record from here on; it is deleted through the matching DestroyId
    // function or as a nested container.
    table.slots[id] = record;
    return id;
}

template <typename T>
bool DestroyIn(DsIdTable<T>& table, int32_t id)
{
    T* record = table.Find(id);
    if (record == nullptr)
        return false;
    // The slot is emptied before the delete, so the id no longer resolves while the destructor
    // runs.
    table.ClearSlot(id);
    delete record;
    return true;
}

} // namespace

int32_t DsList_AllocSlot() { return g_DsLists.AllocSlot(); }
int32_t DsMap_AllocSlot()
{
    CMutexLock lock(DsMutex_Get());
    return g_DsMaps.AllocSlot();
}

// The count covers the slots handed out so far, including empty ones, so callers have to skip null
// entries. The pointer goes stale when the table grows, since growing may move the block. The
// three functions below work the same way.
CDS_Stack** DsStack_GetTable(int32_t* count)
{
    *count = g_DsStacks.count;
    return g_DsStacks.slots;
}
CDS_Queue** DsQueue_GetTable(int32_t* count)
{
    *count = g_DsQueues.count;
    return g_DsQueues.slots;
}
CDS_Priority** DsPriority_GetTable(int32_t* count)
{
    *count = g_DsPriorities.count;
    return g_DsPriorities.slots;
}
DS_Grid** DsGrid_GetTable(int32_t* count)
{
    *count = g_DsGrids.count;
    return g_DsGrids.slots;
}

CDS_List* DsList_Get(int32_t id)
{
    CDS_List* list = g_DsLists.Find(id);
    // The error call may come back, in which case the null is returned, so callers still have to
    // test the result.
    if (list == nullptr)
        Runtime_ReportError("Data structure with index does not exist.");
    return list;
}

DS_Map* DsMap_GetByIndex(int32_t id)
{
    // The lock covers the look-up alone. Code that needs the map to stay put while it works on it
    // holds DsMutex itself, as DsMap_AddRealLocked does.
    CMutexLock lock(DsMutex_Get());
    return g_DsMaps.Find(id);
}

int32_t DsList_CountLive() { return g_DsLists.CountLive(); }
int32_t DsMap_CountLive() { return g_DsMaps.CountLive(); }
int32_t DsQueue_CountLive() { return g_DsQueues.CountLive(); }
int32_t DsGrid_CountLive() { return g_DsGrids.CountLive(); }
int32_t DsPriority_CountLive() { return g_DsPriorities.CountLive(); }
int32_t DsStack_CountLive() { return g_DsStacks.CountLive(); }

int32_t DsStack_New() { return Install(g_DsStacks, new CDS_Stack()); }
int32_t DsQueue_New() { return Install(g_DsQueues, new CDS_Queue()); }
int32_t DsGrid_New(int32_t width, int32_t height) { return Install(g_DsGrids, new DS_Grid(width, height)); }
int32_t DsPriority_New() { return Install(g_DsPriorities, new CDS_Priority()); }
int32_t DsMap_New(int32_t buckets)
{
    // The map is built before the lock is taken, so the bucket allocation does not hold up other
    // threads.
    auto* map = new DS_Map(buckets);
    CMutexLock lock(DsMutex_Get());
    return Install(g_DsMaps, map);
}

bool DsList_DestroyId(int32_t id)
{
    CMutexLock lock(DsMutex_Get());
    CDS_List* list = g_DsLists.Find(id);
    if (list == nullptr)
        return false;
    // Clearing comes first, while the id still resolves. The containers named by marked elements
    // are destroyed in this step, and the list's own stamp keeps it from being picked up through a
    // reference to itself. The destructor then finds an empty list.
    list->Clear();
    g_DsLists.ClearSlot(id);
    delete list;
    return true;
}

bool DsMap_DestroyId(int32_t id)
{
    CMutexLock lock(DsMutex_Get());
    DS_Map* map = g_DsMaps.Find(id);
    if (map == nullptr)
        return false;
    // The same order as for lists: the nested containers go first, then the slot, then the record
    // with its buckets.
    map->Clear();
    g_DsMaps.ClearSlot(id);
    delete map;
    return true;
}

bool DsStack_DestroyId(int32_t id) { return DestroyIn(g_DsStacks, id); }
bool DsQueue_DestroyId(int32_t id) { return DestroyIn(g_DsQueues, id); }
bool DsGrid_DestroyId(int32_t id) { return DestroyIn(g_DsGrids, id); }
bool DsPriority_DestroyId(int32_t id) { return DestroyIn(g_DsPriorities, id); }

bool DS_Exists(int32_t id, int32_t kind)
{
    CMutexLock lock(DsMutex_Get());
    switch (kind) {
    case DS_KIND_MAP: return g_DsMaps.Find(id) != nullptr;
    case DS_KIND_LIST: return g_DsLists.Find(id) != nullptr;
    case DS_KIND_STACK: return g_DsStacks.Find(id) != nullptr;
    case DS_KIND_QUEUE: return g_DsQueues.Find(id) != nullptr;
    case DS_KIND_GRID: return g_DsGrids.Find(id) != nullptr;
    case DS_KIND_PRIORITY: return g_DsPriorities.Find(id) != nullptr;
    default: return false;
    }
}

void DS_FreeAll()
{
    // Held over the whole sweep, so no other thread that honours the lock sees the tables half
    // emptied. The calls below take it again on the same thread.
    CMutexLock lock(DsMutex_Get());
    // Ids without a container make the destroy call return false, which is ignored here. That
    // includes lists that were already destroyed because a map named them.
    for (int32_t i = 0; i < g_DsMaps.count; ++i)
        DsMap_DestroyId(i);
    for (int32_t i = 0; i < g_DsLists.count; ++i)
        DsList_DestroyId(i);
    for (int32_t i = 0; i < g_DsStacks.count; ++i)
        DsStack_DestroyId(i);
    for (int32_t i = 0; i < g_DsQueues.count; ++i)
        DsQueue_DestroyId(i);
    for (int32_t i = 0; i < g_DsGrids.count; ++i)
        DsGrid_DestroyId(i);
    for (int32_t i = 0; i < g_DsPriorities.count; ++i)
        DsPriority_DestroyId(i);
    // No container is left for a stored id to name, so this one goes back to "none".
    g_AsyncLoad = -1;
}

// ---- Counted value arrays ------------------------------------------------------------------------

namespace {

// Lists and stacks keep the same storage: count elements in a block of capacity slots, the
// slots beyond count holding no references. These serve both.

// Makes `target` a copy of `source` (null clears it): every element released, the storage
// resized to the source's capacity, every slot of the source copied, the source's count.
template <typename Counted>
void CopyCounted(Counted& target, const Counted* source, int32_t kind)
{
    // Copying a container onto itself must stop here, because the steps below release the target's
    // elements before they read the source's.
    if (source == &target)
        return;
    if (source == nullptr) {
        target.Clear();
        return;
    }
    for (int32_t i = 0; i < target.m_count; ++i)
        Release(&target.m_values[i]);
    target.m_count = 0;
    // ResizeValues does not release what it cuts off, so the slots beyond the new size are
    // released first. With a target of 48 slots and a source of 16, these are slots 16 to 47.
    for (int32_t i = source->m_capacity; i < target.m_capacity; ++i)
        Release(&target.m_values[i]);
    if (source->m_capacity != target.m_capacity) {
        RValue* resized = ResizeValues(target.m_values, target.m_capacity, source->m_capacity);
        // Null is a failure only when slots were asked for; a source without storage rightly gives
        // null. After a real failure the target is an empty container on its old block.
        if (resized == nullptr && source->m_capacity > 0)
            return;
        target.m_values = resized;
        target.m_capacity = source->m_capacity;
    }
    // Opened after the resize, so a failed allocation leaves without creating a proxy or pushing a
    // context.
    StoreScope scope(target.m_proxy, kind, &target, source->m_proxy != nullptr);
    for (int32_t i = 0; i < target.m_capacity; ++i)
        RValue_Copy(&target.m_values[i], &source->m_values[i]);
    // The count is set last, when the slots it covers hold their copies.
    target.m_count = source->m_count;
}

} // namespace

// ---- CDS_List -----------------------------------------------------------------------------------

CDS_List::~CDS_List()
{
    Clear();
    // Clear keeps the storage block for reuse, so the block has to be freed separately here.
    MM_FREE(m_values);
    m_values = nullptr;
    m_capacity = 0;
}

// Grows to exactly the given capacity and does not shrink. Failure shows only as an unchanged
// m_capacity, which is why the callers compare it again afterwards.
void CDS_List::Reserve(int32_t capacity) { GrowValues(m_values, m_capacity, capacity); }

void CDS_List::Add(const RValue* value)
{
    // Small lists grow by 16 slots and larger ones by an eighth, so long runs of additions do not
    // reallocate too often: 112 goes to 128, 128 to 144 and 144 to 162.
    if (m_count >= m_capacity)
        Reserve(m_capacity < 128 ? m_capacity + 16 : m_capacity + m_capacity / 8);
    if (m_count >= m_capacity)
        return;
    StoreScope scope(m_proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_values[m_count], value);
    ++m_count;
}

void CDS_List::Insert(int32_t index, const RValue* value)
{
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > m_count)
        return;
    // Leaves 16 spare slots beyond the new element, so a series of insertions does not reallocate
    // each time.
    if (m_count + 1 > m_capacity)
        Reserve(m_count + 1 + 16);
    if (m_count + 1 > m_capacity)
        return;
    std::memmove(static_cast<void*>(&m_values[index + 1]), &m_values[index],
                 static_cast<size_t>(m_count - index) * sizeof(RValue));
    // After the shift this slot still holds the bits of the element that now sits one place
    // higher. Overwriting them without a release keeps RValue_Copy from dropping a reference that
    // the moved element still owns.
    m_values[index] = RValue_MakeReal(0.0);
    StoreScope scope(m_proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_values[index], value);
    ++m_count;
}

void CDS_List::Replace(int32_t index, const RValue* value)
{
    // Unlike Set, this does not extend the list: an index outside it is ignored.
    if (index < 0 || index >= m_count)
        return;
    StoreScope scope(m_proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_values[index], value);
}

void CDS_List::Set(int32_t index, const RValue* value, RValue* old)
{
    if (index < 0) {
        Runtime_ReportError("DS_LIST index is negative (%d)\n", index);
        return;
    }
    if (index >= m_count) {
        // Writing past the end extends the list. With 2 elements, setting index 5 makes the count
        // 6, and slots 2 to 4 show what the spare slots hold: 0 in fresh storage, undefined in
        // storage that was used before a Clear.
        const int32_t count = index + 1;
        if (count >= m_capacity)
            Reserve(count + 16);
        if (count > m_capacity)
            return;
        m_count = count;
    }
    // The previous value is copied out before the store replaces it. For an index just added this
    // is the spare slot's empty value.
    if (old != nullptr)
        RValue_Copy(old, &m_values[index]);
    StoreScope scope(m_proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_values[index], value);
}

void CDS_List::Delete(int32_t index)
{
    if (index < 0 || index >= m_count)
        return;
    Release(&m_values[index]);
    std::memmove(static_cast<void*>(&m_values[index]), &m_values[index + 1],
                 static_cast<size_t>(m_count - index - 1) * sizeof(RValue));
    --m_count;
    // The last element now has its bits in two slots. The upper copy is overwritten without a
    // release, because the reference belongs to the lower one. A map or list named by the deleted
    // element's mark is not destroyed; that happens in Clear.
    m_values[m_count] = RValue_MakeReal(0.0);
}

// The pointer refers to the list's own storage, so it is good only until the list grows, shifts
// its elements or is cleared.
RValue* CDS_List::GetItem(int32_t index) const
{
    return index >= 0 && index < m_count ? &m_values[index] : nullptr;
}

int32_t CDS_List::FindIndex(const RValue* value) const
{
    // Equality uses the ds precision, so at the default 1e-08 a search for 0.3 also finds a stored
    // 0.1 + 0.2. The first match wins.
    for (int32_t i = 0; i < m_count; ++i)
        if (Equal(&m_values[i], value))
            return i;
    return -1;
}

void CDS_List::Sort(bool ascending)
{
    // Multiplying by the direction reverses the order without a second comparison. A result of 0
    // stays 0 either way, so equal elements keep their order in a descending sort too.
    const int32_t direction = ascending ? 1 : -1;
    MergeSort(m_values, m_count,
              [direction](const RValue& a, const RValue& b) { return Compare(&a, &b) * direction < 0; });
}

void CDS_List::Shuffle()
{
    if (m_count <= 0)
        return;
    // Eight random swaps per element, so 10 elements take 80 swaps and 160 random numbers. The
    // number of draws depends on the count alone. The 64-bit counter keeps count times 8 from
    // overflowing.
    for (int64_t i = 1; i <= static_cast<int64_t>(m_count) * 8; ++i) {
        const uint32_t a = Random_Int(m_count);
        const uint32_t b = Random_Int(m_count);
        std::swap(m_values[a], m_values[b]);
    }
}

void CDS_List::CopyFrom(const CDS_List* source) { CopyCounted(*this, source, DS_KIND_LIST); }

void CDS_List::Clear()
{
    // The visit counter and the id tables are shared by all lists and maps, so the lock is held
    // until the nested containers are gone as well.
    CMutexLock lock(DsMutex_Get());
    NestedPass pass{++s_visitCounter, {}};
    m_visitStamp = pass.stamp;
    ReleaseListValues(this, pass);
    DrainNested(pass);
}

// ---- DS_Map -------------------------------------------------------------------------------------

DS_Map::DS_Map(int32_t buckets)
{
    if (buckets < 1)
        buckets = 1;
    m_buckets = static_cast<DS_MapBucket*>(MM_ALLOC(static_cast<size_t>(buckets) * sizeof(DS_MapBucket), true));
    // If the wanted table cannot be allocated, the map falls back to a single bucket. It works the
    // same, but a look-up then walks one long chain.
    if (m_buckets == nullptr) {
        buckets = 1;
        m_buckets = static_cast<DS_MapBucket*>(MM_ALLOC(sizeof(DS_MapBucket), true));
    }
    // The mask picks a bucket from a hash, and it reaches all buckets only when their number is a
    // power of two: 256 gives mask 255. With 10 buckets the mask is 9, and just buckets 0, 1, 8
    // and 9 would be used.
    m_mask = buckets - 1;
}

DS_Map::~DS_Map()
{
    Clear();
    MM_FREE(m_buckets);
    m_buckets = nullptr;
}

// Numbers of all kinds are hashed as doubles, so an int32 5, an int64 5 and a real 5.0 land in the
// same bucket with the same hash and can match as one key. Hashing the raw fields would make them
// three keys.
uint32_t DS_Map::HashKey(const RValue* key)
{
    double number;
    switch (key->Kind()) {
    case VALUE_REAL: number = key->real; break;
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(key);
        return Crc32_String(text != nullptr ? text : "");
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: {
        uint32_t low;
        // Keys held by reference are hashed by four bytes of the pointer, not by content. Changing
        // an array's elements thus does not lose its entry, and two arrays with the same contents
        // have separate hashes as a rule.
        std::memcpy(&low, &key->ptr, sizeof low);
        return Crc32_Bytes(&low, 4);
    }
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    case VALUE_INT32: number = key->v32; break;
    case VALUE_INT64: number = static_cast<double>(key->v64); break;
    case VALUE_BOOL: number = key->real; break;
    default: number = 0.0; break; // null and iterators have no number; they are refused as keys
    }
    return Crc32_Bytes(&number, 8);
}

DS_MapNode* DS_Map::FindNode(const RValue* key, uint32_t hash) const
{
    // The full hash is compared before the values. Two numbers that are merely within the ds
    // precision of each other normally hash differently, so for a look-up they are separate keys,
    // although a list search would treat them as equal.
    for (DS_MapNode* node = m_buckets[hash & static_cast<uint32_t>(m_mask)].first; node != nullptr; node = node->next)
        if (node->hash == hash && Equal(&node->entry.key, key))
            return node;
    return nullptr;
}

DS_MapEntry* DS_Map::FindEntry(const RValue* key) const
{
    DS_MapNode* node = FindNode(key, HashKey(key));
    return node != nullptr ? &node->entry : nullptr;
}

// Does not look for an existing key; the callers have done so, or copy from a map whose keys are
// already distinct. The number of buckets is fixed when the map is made, so adding entries just
// makes the chains longer.
void DS_Map::Append(uint32_t hash, const RValue* key, const RValue* value)
{
    auto* node = new DS_MapNode{};
    node->hash = hash;
    // Key and value have to be valid before RValue_Copy writes over them.
    node->entry.key = RValue_MakeReal(0.0);
    node->entry.value = RValue_MakeReal(0.0);
    RValue_Copy(&node->entry.key, key);
    RValue_Copy(&node->entry.value, value);
    DS_MapBucket& bucket = m_buckets[hash & static_cast<uint32_t>(m_mask)];
    // The node joins at the end of its chain, so entries of one bucket are visited in the order
    // they were added.
    node->previous = bucket.last;
    if (bucket.last != nullptr)
        bucket.last->next = node;
    else
        bucket.first = node;
    bucket.last = node;
    ++m_count;
}

bool DS_Map::Add(const RValue* key, const RValue* value)
{
    const uint32_t hash = HashKey(key);
    // An existing key keeps its value. Use Set or Replace to overwrite.
    if (FindNode(key, hash) != nullptr)
        return false;
    StoreScope scope(m_proxy, DS_KIND_MAP, this, key, value);
    Append(hash, key, value);
    return true;
}

// The text decides the kind: when it is not null it is stored and the number is ignored. Add
// stores copies, so the temporaries are no longer needed when it returns.
bool DS_Map::AddPair(const char* key, double number, const char* text)
{
    RValueTemp keyValue, value;
    RValue_SetString(&keyValue.cell, key);
    if (text != nullptr)
        RValue_SetString(&value.cell, text);
    else
        value.cell = RValue_MakeReal(number);
    return Add(&keyValue.cell, &value.cell);
}

void DS_Map::Set(const RValue* key, const RValue* value, RValue* out)
{
    switch (key->Kind()) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: break;
    // Object keys are accepted unless the object is a script reference, which falls through to the
    // error.
    case VALUE_OBJECT:
        if (key->obj == nullptr || key->obj->m_kindIndex != OBJECT_KIND_SCRIPTREF)
            break;
        [[fallthrough]];
    default: Runtime_ReportError("Illegal key type for ds_map"); break;
    }
    const uint32_t hash = HashKey(key);
    StoreScope scope(m_proxy, DS_KIND_MAP, this, key, value);
    // For a known key, out receives the value being replaced; for a new key it receives the value
    // being stored. It is filled before the entry changes.
    if (DS_MapNode* node = FindNode(key, hash)) {
        if (out != nullptr)
            RValue_Copy(out, &node->entry.value);
        // The key is stored again because a match may be of another kind: setting int32 5 over
        // real 5.0 finds the same entry and leaves the key in its newer form.
        node->entry.key.Assign(*key);
        node->entry.value.Assign(*value);
        return;
    }
    if (out != nullptr)
        RValue_Copy(out, value);
    Append(hash, key, value);
}

bool DS_Map::Replace(const RValue* key, const RValue* value)
{
    const uint32_t hash = HashKey(key);
    if (DS_MapNode* node = FindNode(key, hash)) {
        // The key stays as it is, so only the value decides whether a proxy is needed.
        StoreScope scope(m_proxy, DS_KIND_MAP, this, value);
        node->entry.value.Assign(*value);
        return true;
    }
    Add(key, value);
    return false;
}

bool DS_Map::Delete(const RValue* key)
{
    const uint32_t hash = HashKey(key);
    DS_MapNode* node = FindNode(key, hash);
    if (node == nullptr)
        return false;
    // The neighbours are joined to each other, or to the bucket when the node was first or last. A
    // sole node leaves both ends of the bucket null.
    DS_MapBucket& bucket = m_buckets[hash & static_cast<uint32_t>(m_mask)];
    (node->previous != nullptr ? node->previous->next : bucket.first) = node->next;
    (node->next != nullptr ? node->next->previous : bucket.last) = node->previous;
    // Only the references are dropped. A container that the value's mark names is left alone here,
    // unlike in Clear.
    RValue_Free(&node->entry.key);
    RValue_Free(&node->entry.value);
    delete node;
    --m_count;
    return true;
}

DS_MapEntry* DS_Map::GetFirstEntry() const
{
    // First and last follow the bucket order, which comes from the hashes; it is neither sorted
    // nor the order of insertion.
    for (int32_t b = 0; b <= m_mask; ++b)
        if (m_buckets[b].first != nullptr)
            return &m_buckets[b].first->entry;
    return nullptr;
}

DS_MapEntry* DS_Map::GetLastEntry() const
{
    for (int32_t b = m_mask; b >= 0; --b)
        if (m_buckets[b].last != nullptr)
            return &m_buckets[b].last->entry;
    return nullptr;
}

DS_MapEntry* DS_Map::GetNextEntry(const RValue* key) const
{
    // The key is searched from the first bucket on, so walking a map with repeated calls costs a
    // full scan per step; DS_MapIterator remembers its place instead. Null means that the key was
    // last or is not in the map.
    bool found = false;
    for (int32_t b = 0; b <= m_mask; ++b)
        for (DS_MapNode* node = m_buckets[b].first; node != nullptr; node = node->next) {
            if (found)
                return &node->entry;
            found = Equal(&node->entry.key, key);
        }
    return nullptr;
}

DS_MapEntry* DS_Map::GetPreviousEntry(const RValue* key) const
{
    DS_MapEntry* previous = nullptr;
    for (int32_t b = 0; b <= m_mask; ++b)
        for (DS_MapNode* node = m_buckets[b].first; node != nullptr; node = node->next) {
            // Null stands for two cases here: the key belongs to the first entry, or it is not in
            // the map.
            if (Equal(&node->entry.key, key))
                return previous;
            previous = &node->entry;
        }
    return nullptr;
}

void DS_Map::ReleaseEntries()
{
    for (int32_t b = 0; b <= m_mask; ++b) {
        DS_MapNode* node = m_buckets[b].first;
        while (node != nullptr) {
            // The link is read before the node is deleted. Containers named by marked values are
            // not followed here; Clear collects them beforehand.
            DS_MapNode* next = node->next;
            RValue_Free(&node->entry.key);
            RValue_Free(&node->entry.value);
            delete node;
            node = next;
        }
        m_buckets[b].first = m_buckets[b].last = nullptr;
    }
    m_count = 0;
}

void DS_Map::CopyFrom(const DS_Map* source)
{
    // A null source leaves the map as it is, whereas lists, stacks, queues and priorities are
    // cleared by one.
    if (source == this || source == nullptr)
        return;
    ReleaseEntries();
    StoreScope scope(m_proxy, DS_KIND_MAP, this, source->m_proxy != nullptr);
    // Hashes are computed again and entries are placed by this map's own mask, so source and
    // target may have different numbers of buckets.
    source->ForEach([&](DS_MapEntry& entry) { Append(HashKey(&entry.key), &entry.key, &entry.value); });
}

void DS_Map::Clear()
{
    CMutexLock lock(DsMutex_Get());
    NestedPass pass{++s_visitCounter, {}};
    m_visitStamp = pass.stamp;
    // The values go first, because their marks have to be read while the nodes exist. The nested
    // containers are destroyed last, when this map no longer holds anything.
    ReleaseMapValues(this, pass);
    ReleaseEntries();
    LetGo(m_proxy);
    DrainNested(pass);
}

DS_MapEntry* DS_MapIterator::Next()
{
    // A bucket of -1 means the walk is over, so further calls keep returning null.
    if (bucket < 0)
        return nullptr;
    // The link is read from the entry returned last, so that entry must still be in the map when
    // Next is called.
    if (node != nullptr && node->next != nullptr) {
        node = node->next;
        return &node->entry;
    }
    // With a node set, its chain is used up and the search moves on to the next bucket. Before the
    // first entry node is null, and the starting bucket itself still has to be looked at.
    if (node != nullptr)
        ++bucket;
    for (; bucket <= map->m_mask; ++bucket) {
        if (map->m_buckets[bucket].first != nullptr) {
            node = map->m_buckets[bucket].first;
            return &node->entry;
        }
    }
    bucket = -1;
    node = nullptr;
    return nullptr;
}

// ---- DS_Grid ------------------------------------------------------------------------------------

namespace {
// 2^28 cells (4 GiB of values): beyond it a size is refused rather than handed to the allocator.
constexpr int64_t kMaxGridCells = int64_t{1} << 28;
} // namespace

DS_Grid::DS_Grid(int32_t width, int32_t height) { Resize(width, height); }

DS_Grid::~DS_Grid()
{
    // A size of 0 releases the cells and the block; the proxy is let go once nothing is left for
    // it to mark.
    Resize(0, 0);
    LetGo(m_proxy);
}

void DS_Grid::Resize(int32_t width, int32_t height)
{
    const int64_t old = CellCount();
    // Resizing drops the old contents; ResizeKeep is the form that preserves them.
    for (int64_t i = 0; i < old; ++i)
        RValue_Free(&m_cells[i]);
    MM_FREE(m_cells);
    m_cells = nullptr;
    m_width = width;
    m_height = height;
    if (width <= 0 || height <= 0)
        return;
    // Multiplied in 64 bits, because 65536 x 65536 would overflow a 32-bit product. A grid of
    // 16384 x 16384 is exactly at the limit and is allowed, while 20000 x 20000 (400,000,000
    // cells) is refused.
    const int64_t cells = static_cast<int64_t>(width) * height;
    if (cells > kMaxGridCells) {
        g_DebugConsole->Output("ds_grid of %d x %d cells is too large\n", width, height);
        m_width = m_height = 0;
        return;
    }
    m_cells = static_cast<RValue*>(MM_ALLOC(static_cast<size_t>(cells) * sizeof(RValue), true));
    // The size must not claim cells that do not exist, so a failed allocation leaves a grid of 0 x
    // 0.
    if (m_cells == nullptr)
        m_width = m_height = 0;
}

void DS_Grid::ResizeKeep(int32_t width, int32_t height)
{
    // The new cells are built in a temporary grid. Going from 4 x 3 to 2 x 5 moves the 2 x 3 cells
    // both sizes share, and the other 4 cells stay zero.
    DS_Grid fresh(width, height);
    const int32_t w = std::min(m_width, width), h = std::min(m_height, height);
    if (fresh.m_cells != nullptr && m_cells != nullptr)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                std::swap(*fresh.Cell(x, y), *Cell(x, y));
    // Block and size are exchanged but the proxies are not: each proxy points at its own grid
    // object, and this grid's proxy has to go on marking this grid.
    std::swap(m_cells, fresh.m_cells);
    std::swap(m_width, fresh.m_width);
    std::swap(m_height, fresh.m_height);
    // `fresh` now holds the old cells (the moved ones replaced by zeros) and releases them.
}

void DS_Grid::SetCell(int32_t x, int32_t y, const RValue* value)
{
    // Coordinates are not checked here; the caller has to make sure that they lie inside the grid.
    StoreScope scope(m_proxy, DS_KIND_GRID, this, value);
    RValue_Copy(Cell(x, y), value);
}

// Adding depends on both operands: two strings are joined, two values that are neither strings nor
// objects are summed as reals, and in a mixed case the new value simply replaces the cell.
void DS_Grid::ApplyOp(int32_t operation, RValue* cell, const RValue* value)
{
    StoreScope scope(m_proxy, DS_KIND_GRID, this, value);
    const RValueKind a = cell->Kind(), b = value->Kind();
    switch (operation) {
    case DS_GRID_SET: RValue_Copy(cell, value); break;
    case DS_GRID_ADD:
        if (cell->kind == VALUE_STRING && value->kind == VALUE_STRING) {
            // The joined text is built in a buffer of its own, because setting the cell replaces
            // the text it is read from. The buffer limits the result to 1023 bytes.
            char joined[1024];
            const char* left = RValue_GetStringText(cell);
            const char* right = RValue_GetStringText(value);
            String_Snprintf(joined, sizeof joined, "%s%s", left != nullptr ? left : "", right != nullptr ? right : "");
            RValue_SetString(cell, joined);
        } else if (a != VALUE_OBJECT && b != VALUE_OBJECT && a != VALUE_STRING && b != VALUE_STRING) {
            // Both numbers are read before the cell is freed, so the result is right even when
            // value points at the same cell.
            const double x = a == VALUE_REAL ? cell->real : RValue_ToReal(cell);
            const double y = b == VALUE_REAL ? value->real : RValue_ToReal(value);
            RValue_Free(cell);
            *cell = RValue_MakeReal(x + y);
        } else {
            RValue_Copy(cell, value);
        }
        break;
    case DS_GRID_MULTIPLY:
        // Text cannot be multiplied, so a string on either side leaves the cell unchanged.
        if (a == VALUE_STRING || b == VALUE_STRING)
            break;
        {
            const double x = a == VALUE_REAL ? cell->real : RValue_ToReal(cell);
            const double y = b == VALUE_REAL ? value->real : RValue_ToReal(value);
            RValue_Free(cell);
            *cell = RValue_MakeReal(x * y);
        }
        break;
    default: break;
    }
}

void DS_Grid::CopyFrom(const DS_Grid* source)
{
    if (source == this || source == nullptr)
        return;
    Resize(source->m_width, source->m_height);
    StoreScope scope(m_proxy, DS_KIND_GRID, this, source->m_proxy != nullptr);
    // Guards against a Resize that could not allocate: the target then has no cells and nothing is
    // copied.
    const int64_t n = std::min(CellCount(), source->CellCount());
    for (int64_t i = 0; i < n; ++i)
        RValue_Copy(&m_cells[i], &source->m_cells[i]);
}

void DS_Grid::Shuffle()
{
    if (m_cells == nullptr)
        return;
    // Eight rounds per cell with four random numbers each, so a 4 x 3 grid uses 96 rounds and 384
    // draws. The draws happen even when both positions turn out the same, which keeps their number
    // fixed by the grid's size.
    const int64_t rounds = CellCount() * 8;
    for (int64_t i = 1; i <= rounds; ++i) {
        const int32_t x1 = static_cast<int32_t>(Random_Int(m_width));
        const int32_t x2 = static_cast<int32_t>(Random_Int(m_width));
        const int32_t y1 = static_cast<int32_t>(Random_Int(m_height));
        const int32_t y2 = static_cast<int32_t>(Random_Int(m_height));
        if (x1 != x2 || y1 != y2)
            std::swap(*Cell(x1, y1), *Cell(x2, y2));
    }
}

void DS_Grid::Sort(int32_t column, bool ascending)
{
    if (column < 0 || column >= m_width || m_cells == nullptr)
        return;
    // Row numbers are sorted instead of the rows, so the comparison can read the cells while they
    // stay where they are. Column values 3, 1, 2 sorted ascending give the row order 1, 2, 0.
    std::vector<int32_t> rows(static_cast<size_t>(m_height));
    for (int32_t y = 0; y < m_height; ++y)
        rows[static_cast<size_t>(y)] = y;
    const int32_t direction = ascending ? 1 : -1;
    MergeSort(rows.data(), m_height, [&](int32_t a, int32_t b) {
        return Compare(Cell(column, a), Cell(column, b)) * direction < 0;
    });
    // A plain copy of the cells' bits serves as the source for the rearrangement. Each old row is
    // written back exactly once, so every reference keeps one owner and no counts change. This
    // relies on the cells of a row lying next to each other.
    std::vector<RValue> old(m_cells, m_cells + CellCount());
    for (int32_t y = 0; y < m_height; ++y)
        std::memcpy(static_cast<void*>(Cell(0, y)), &old[static_cast<size_t>(rows[static_cast<size_t>(y)]) * m_width],
                    static_cast<size_t>(m_width) * sizeof(RValue));
}

// ---- CDS_Stack ----------------------------------------------------------------------------------

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(const RValue* value)
{
    if (m_count >= m_capacity && !GrowValues(m_values, m_capacity, m_capacity + 16))
        return;
    StoreScope scope(m_proxy, DS_KIND_STACK, this, value);
    RValue_Copy(&m_values[m_count], value);
    ++m_count;
}

bool CDS_Stack::Pop(RValue* out)
{
    if (m_count <= 0)
        return false;
    // The value is copied out before its slot is released, so the caller holds a reference of its
    // own when the stack's is dropped.
    RValue_Copy(out, &m_values[m_count - 1]);
    Release(&m_values[m_count - 1]);
    --m_count;
    return true;
}

void CDS_Stack::CopyFrom(const CDS_Stack* source) { CopyCounted(*this, source, DS_KIND_STACK); }

void CDS_Stack::Clear()
{
    // Unlike a list, a stack gives its storage back here, so its destructor needs no more than
    // this call. Nested destruction applies to the elements of lists and maps, so marks are not
    // looked at.
    for (int32_t i = 0; i < m_count; ++i)
        RValue_Free(&m_values[i]);
    MM_FREE(m_values);
    m_values = nullptr;
    m_count = m_capacity = 0;
    LetGo(m_proxy);
}

// ---- CDS_Queue ----------------------------------------------------------------------------------

CDS_Queue::~CDS_Queue()
{
    // Clear keeps the storage for reuse, so the destructor frees the block itself.
    Clear();
    MM_FREE(m_values);
    m_values = nullptr;
    m_storageCapacity = 0;
}

void CDS_Queue::Enqueue(const RValue* value)
{
    // m_capacity is the part in use and m_storageCapacity is what is allocated, and they differ
    // after a Clear. With 48 slots allocated and m_capacity back at 0, the next 48 elements need
    // no allocation.
    if (m_end >= m_capacity) {
        const int32_t capacity = m_capacity + 16;
        if (capacity > m_storageCapacity) {
            RValue* grown = ResizeValues(m_values, m_storageCapacity, capacity);
            if (grown == nullptr)
                return;
            m_values = grown;
            m_storageCapacity = capacity;
        }
        // The 16 slots taken into use may hold undefined values from before a Clear. They carry no
        // references, so they can be zeroed without a release.
        std::memset(static_cast<void*>(&m_values[m_capacity]), 0, 16 * sizeof(RValue));
        m_capacity = capacity;
    }
    StoreScope scope(m_proxy, DS_KIND_QUEUE, this, value);
    RValue_Copy(&m_values[m_end], value);
    ++m_end;
}

bool CDS_Queue::Dequeue(RValue* out)
{
    if (m_start >= m_end)
        return false;
    RValue_Copy(out, &m_values[m_start]);
    Release(&m_values[m_start]);
    ++m_start;
    // The front gap is closed once it is over 16 slots and more than half of m_end. With m_end 40
    // this happens when m_start reaches 21: the 19 live elements move to slots 0 to 18. Without
    // it, a queue that is filled and drained steadily would grow without end.
    if (m_start > 16 && m_start > m_end / 2) {
        const int32_t live = m_end - m_start;
        // Past the halfway point there are fewer live elements than free slots in front of them,
        // so the two ranges cannot overlap and each move lands on a slot already released.
        for (int32_t i = 0; i < live; ++i) {
            Release(&m_values[i]);
            m_values[i] = m_values[m_start + i];
            m_values[m_start + i] = RValue_MakeUndefined();
        }
        m_end = live;
        m_start = 0;
    }
    return true;
}

void CDS_Queue::CopyFrom(const CDS_Queue* source)
{
    if (source == this)
        return;
    if (source == nullptr) {
        Clear();
        return;
    }
    for (int32_t i = 0; i < m_storageCapacity; ++i)
        Release(&m_values[i]);
    RValue* resized = ResizeValues(m_values, m_storageCapacity, source->m_capacity);
    if (resized == nullptr && source->m_capacity > 0)
        return;
    m_values = resized;
    m_capacity = m_storageCapacity = source->m_capacity;
    StoreScope scope(m_proxy, DS_KIND_QUEUE, this, source->m_proxy != nullptr);
    // The whole used storage is copied, including the gap before m_start, so the source's
    // positions can be taken over unchanged.
    for (int32_t i = 0; i < m_capacity; ++i)
        RValue_Copy(&m_values[i], &source->m_values[i]);
    m_end = source->m_end;
    m_start = source->m_start;
}

void CDS_Queue::Clear()
{
    // Runs over the allocated size rather than m_capacity, so that no slot of the kept block holds
    // a reference afterwards.
    for (int32_t i = 0; i < m_storageCapacity; ++i)
        Release(&m_values[i]);
    m_start = m_end = m_capacity = 0;
    LetGo(m_proxy);
}

// ---- CDS_Priority -------------------------------------------------------------------------------

CDS_Priority::~CDS_Priority() { Clear(); }

void CDS_Priority::Resize(int32_t capacity)
{
    // Values and priorities share their indexes and have the same capacity, so one loop releases
    // the cut-off slots of both.
    for (int32_t i = capacity; i < m_valueCapacity; ++i) {
        RValue_Free(&m_values[i]);
        RValue_Free(&m_priorities[i]);
    }
    RValue* values = ResizeValues(m_values, m_valueCapacity, capacity);
    RValue* priorities = ResizeValues(m_priorities, m_priorityCapacity, capacity);
    if (capacity > 0 && (values == nullptr || priorities == nullptr)) {
        // Out of memory: the memory manager's fatal path has spoken; keep what still exists.
        if (values != nullptr)
            m_values = values;
        if (priorities != nullptr)
            m_priorities = priorities;
        return;
    }
    m_values = values;
    m_priorities = priorities;
    m_valueCapacity = m_priorityCapacity = capacity;
}

void CDS_Priority::Add(const RValue* value, const RValue* priority)
{
    // Pairs are simply appended in no particular order. Adding is cheap, and finding the greatest
    // or least priority scans them all.
    if (m_count >= m_valueCapacity)
        Resize(m_count + 16);
    if (m_count >= m_valueCapacity)
        return;
    StoreScope scope(m_proxy, DS_KIND_PRIORITY, this, value, priority);
    RValue_Copy(&m_values[m_count], value);
    RValue_Copy(&m_priorities[m_count], priority);
    ++m_count;
}

namespace {
// The index of the first greatest priority (direction 1) or the first least (-1); -1 when empty.
int32_t BestPriorityIndex(const RValue* priorities, int32_t count, int32_t direction)
{
    if (count <= 0)
        return -1;
    // The strict comparison keeps the earlier index on a tie: priorities 2, 5, 5 with direction 1
    // give index 1.
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
        if (Compare(&priorities[i], &priorities[best]) * direction > 0)
            best = i;
    return best;
}
} // namespace

int32_t CDS_Priority::FindMaxIndex() const { return BestPriorityIndex(m_priorities, m_count, 1); }
int32_t CDS_Priority::FindMinIndex() const { return BestPriorityIndex(m_priorities, m_count, -1); }

int32_t CDS_Priority::FindValue(const RValue* value) const
{
    for (int32_t i = 0; i < m_count; ++i)
        if (Equal(&m_values[i], value))
            return i;
    return -1;
}

void CDS_Priority::RemoveAt(int32_t index)
{
    Release(&m_values[index]);
    Release(&m_priorities[index]);
    // The last pair fills the gap, so nothing has to be shifted, but the order changes: removing B
    // from A, B, C, D leaves A, D, C. Among equal priorities this can change which pair is found
    // first.
    const int32_t last = m_count - 1;
    if (index != last) {
        m_values[index] = m_values[last];
        m_priorities[index] = m_priorities[last];
        // The moved pair's old slots still hold its bits and are overwritten without a release, so
        // that each reference stays owned once.
        m_values[last] = RValue_MakeUndefined();
        m_priorities[last] = RValue_MakeUndefined();
    }
    m_count = last;
}

bool CDS_Priority::TakeAt(int32_t index, RValue* out)
{
    if (index < 0) {
        // The result is freed before it is set, so out must hold a valid value on entry even when
        // the queue is empty.
        RValue_Free(out);
        *out = RValue_MakeReal(0.0);
        return false;
    }
    RValue_Copy(out, &m_values[index]);
    RemoveAt(index);
    return true;
}

bool CDS_Priority::DeleteMax(RValue* out) { return TakeAt(FindMaxIndex(), out); }
bool CDS_Priority::DeleteMin(RValue* out) { return TakeAt(FindMinIndex(), out); }

void CDS_Priority::DeleteValue(const RValue* value)
{
    const int32_t index = FindValue(value);
    if (index >= 0)
        RemoveAt(index);
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority)
{
    const int32_t index = FindValue(value);
    // A value that is not in the queue is ignored. When it occurs more than once, the first pair
    // found is the one that changes.
    if (index < 0)
        return;
    StoreScope scope(m_proxy, DS_KIND_PRIORITY, this, priority);
    RValue_Copy(&m_priorities[index], priority);
}

RValue* CDS_Priority::FindPriority(const RValue* value) const
{
    const int32_t index = FindValue(value);
    return index >= 0 ? &m_priorities[index] : nullptr;
}

void CDS_Priority::CopyFrom(const CDS_Priority* source)
{
    if (source == this)
        return;
    if (source == nullptr) {
        Clear();
        return;
    }
    for (int32_t i = 0; i < m_valueCapacity; ++i) {
        Release(&m_values[i]);
        Release(&m_priorities[i]);
    }
    Resize(source->m_valueCapacity);
    // Resize returns nothing, so a capacity that differs from the source's is how a failed
    // allocation is noticed. The copy loop would otherwise run past the blocks.
    if (m_valueCapacity != source->m_valueCapacity)
        return;
    StoreScope scope(m_proxy, DS_KIND_PRIORITY, this, source->m_proxy != nullptr);
    for (int32_t i = 0; i < m_valueCapacity; ++i) {
        RValue_Copy(&m_values[i], &source->m_values[i]);
        RValue_Copy(&m_priorities[i], &source->m_priorities[i]);
    }
    m_count = source->m_count;
}

void CDS_Priority::Clear()
{
    for (int32_t i = 0; i < m_valueCapacity; ++i)
        RValue_Free(&m_values[i]);
    for (int32_t i = 0; i < m_priorityCapacity; ++i)
        RValue_Free(&m_priorities[i]);
    // Both blocks are freed and the members reset, so a second call, such as the destructor's, has
    // nothing left to do.
    MM_FREE(m_values);
    MM_FREE(m_priorities);
    m_values = m_priorities = nullptr;
    m_count = m_valueCapacity = m_priorityCapacity = 0;
    LetGo(m_proxy);
}

// ---- Text form: values --------------------------------------------------------------------------

namespace {

struct WriteState
{
    std::vector<const RefDynamicArrayOfRValue*> path; // the arrays being written, outermost first
};

void WriteValue(CByteStream* stream, const RValue* value, WriteState& state)
{
    // Kind leaves out the nesting marks kept in the raw field, so the text does not record which
    // values own a list or map.
    RValueKind kind = value->Kind();
    if (kind == VALUE_ARRAY && value->arr != nullptr) {
        // An array inside itself, or nested beyond what a reader takes, is written as undefined.
        const bool cycle = std::find(state.path.begin(), state.path.end(), value->arr) != state.path.end();
        // Just the arrays currently open count as a cycle. An array that appears twice side by
        // side is written in full both times and comes back as two arrays.
        if (cycle || static_cast<int>(state.path.size()) >= kValueSaveMaxDepth)
            kind = VALUE_UNDEFINED;
    }
    stream->WriteInt32(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: stream->WriteDouble(value->real); break;
    case VALUE_STRING: stream->WriteString(RValue_GetStringText(value)); break;
    case VALUE_ARRAY: {
        const RefDynamicArrayOfRValue* array = value->arr;
        const int32_t length = array != nullptr ? array->length : 0;
        stream->WriteInt32(length);
        if (array != nullptr) {
            // The array is on the path while its elements are written and leaves it afterwards, so
            // the path is empty again when the outermost value is done.
            state.path.push_back(array);
            for (int32_t i = 0; i < length; ++i)
                WriteValue(stream, &array->elements[i], state);
            state.path.pop_back();
        }
        break;
    }
    case VALUE_PTR: stream->WriteInt64(static_cast<int64_t>(reinterpret_cast<intptr_t>(value->ptr))); break;
    case VALUE_UNDEFINED: break;
    case VALUE_INT32: stream->WriteInt32(value->v32); break;
    case VALUE_INT64: stream->WriteInt64(value->v64); break;
    // Only the kind has been written, without a payload. ReadValueAt matches this by reading
    // nothing more for a kind it does not know.
    default: g_DebugConsole->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int32_t>(value->kind)); break;
    }
}

inline int64_t Remaining(const CByteStream* stream)
{
    return static_cast<int64_t>(stream->GetSize()) - stream->GetPosition();
}

// A count read from the stream is plausible when each item can take at least one byte of what
// remains (items past the end read as zeros; a count beyond that is corruption).
inline bool PlausibleCount(const CByteStream* stream, int64_t count)
{
    // The position can lie past the end, which makes the remainder negative. It is treated as 0,
    // so a count of 0 is still accepted there.
    return count >= 0 && count <= std::max<int64_t>(Remaining(stream), 0);
}

bool ReadValueAt(RValue* out, CByteStream* stream, int32_t form, int depth);

// A new array of `length` undefined elements held by *holder; false (nothing held) when it
// cannot be sized.
RefDynamicArrayOfRValue* NewHeldArray(RValue* holder, int64_t length)
{
    RefDynamicArrayOfRValue* array = Array_New();
    holder->arr = array;
    holder->flags = 0;
    holder->kind = VALUE_ARRAY;
    if (length > 0 && !Array_Resize(array, static_cast<int32_t>(length))) {
        RValue_Free(holder);
        return nullptr;
    }
    return array;
}

void SetText(RValue* out, char* text)
{
    // The text is taken over: its block is freed once the value has its own copy. Null stands for
    // an empty string.
    RValue_InitString(out, text != nullptr ? text : "");
    out->flags = 0;
    MM_FREE(text);
}

// An array of `length` values of the form; false (out undefined) when malformed.
bool ReadArray(RValue* out, CByteStream* stream, int32_t form, int depth, int64_t length)
{
    // The check comes before the allocation, so a damaged count of two billion fails here instead
    // of asking for that many elements. The depth limit bounds the recursion in the same way.
    if (!PlausibleCount(stream, length) || depth >= kValueSaveMaxDepth)
        return false;
    RValue holder;
    RefDynamicArrayOfRValue* array = NewHeldArray(&holder, length);
    if (array == nullptr)
        return false;
    GCContextScope context(array);
    for (int32_t i = 0; i < static_cast<int32_t>(length); ++i) {
        RValue element = RValue_MakeUndefined();
        if (!ReadValueAt(&element, stream, form, depth + 1)) {
            RValue_Free(&element);
            // Freeing the holder also releases the elements already moved into the array, so a
            // failure halfway leaves nothing behind.
            RValue_Free(&holder);
            return false;
        }
        array->elements[i] = element; // the reference moves in; the array is its container
        // Plain assignment does not pass the write barrier, so a collected reference has to be
        // reported to the collector by hand.
        if (IsCollectedKind(&element))
            GC_WriteBarrier(array, element.obj);
    }
    *out = holder;
    return true;
}

// An array of `rows` rows, each an i32 length and that many values.
bool ReadRows(RValue* out, CByteStream* stream, int32_t form, int depth, int64_t rows)
{
    // A set of rows takes up two levels, the outer array and its rows, so the limit is tested one
    // level further down.
    if (!PlausibleCount(stream, rows) || depth + 1 >= kValueSaveMaxDepth)
        return false;
    RValue holder;
    RefDynamicArrayOfRValue* array = NewHeldArray(&holder, rows);
    if (array == nullptr)
        return false;
    GCContextScope context(array);
    for (int32_t r = 0; r < static_cast<int32_t>(rows); ++r) {
        RValue row = RValue_MakeUndefined();
        if (!ReadArray(&row, stream, form, depth + 1, stream->ReadInt32())) {
            RValue_Free(&holder);
            return false;
        }
        array->elements[r] = row;
        GC_WriteBarrier(array, row.obj);
    }
    *out = holder;
    return true;
}

bool ReadValueAt(RValue* out, CByteStream* stream, int32_t form, int depth)
{
    *out = RValue_MakeUndefined();
    const int32_t kind = stream->ReadInt32();
    if (form == DS_FORM_LEGACY) {
        // A legacy record has a kind, a number and a text whatever its kind is. Both fields have
        // to be read even though one is dropped, or the next value would start in the wrong place.
        const double number = stream->ReadDouble();
        char* text = nullptr;
        stream->ReadString(&text);
        if (kind == VALUE_REAL) {
            MM_FREE(text);
            *out = RValue_MakeReal(number);
        } else {
            SetText(out, text);
        }
        return true;
    }
    if (form == DS_FORM_V1) {
        switch (kind) {
        case VALUE_REAL: *out = RValue_MakeReal(stream->ReadDouble()); return true;
        case VALUE_STRING: {
            char* text = nullptr;
            stream->ReadString(&text);
            SetText(out, text);
            return true;
        }
        case VALUE_ARRAY: return ReadRows(out, stream, form, depth, stream->ReadInt32());
        // Other kinds carry no payload: the kind stays with a zero payload where that is a
        // usable value; kinds whose zero payload would be a dangling object become undefined.
        case VALUE_PTR:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_NULL:
        case VALUE_BOOL:
            out->v64 = 0;
            out->kind = static_cast<uint32_t>(kind);
            return true;
        default: return true;
        }
    }
    switch (kind) {
    case VALUE_REAL: *out = RValue_MakeReal(stream->ReadDouble()); return true;
    case VALUE_BOOL: {
        const double x = stream->ReadDouble();
        *out = RValue_MakeReal(x);
        // A bool is stored as a real number, so its payload is read like one and only the kind is
        // changed.
        out->kind = VALUE_BOOL;
        return true;
    }
    case VALUE_STRING: {
        char* text = nullptr;
        stream->ReadString(&text);
        SetText(out, text);
        return true;
    }
    case VALUE_ARRAY: {
        const int32_t first = stream->ReadInt32();
        if (form == DS_FORM_V3)
            return ReadArray(out, stream, form, depth, first);
        // In the second form the first number counts rows. A single row is read as a flat array
        // whose length follows, so 1, 3 and three values give an array of 3; a first number of 2
        // gives an array holding two row arrays.
        if (first == 1)
            return ReadArray(out, stream, form, depth, stream->ReadInt32());
        return ReadRows(out, stream, form, depth, first);
    }
    case VALUE_PTR: *out = RValue_MakePtr(reinterpret_cast<void*>(static_cast<intptr_t>(stream->ReadInt64()))); return true;
    case VALUE_UNDEFINED: return true;
    case VALUE_INT32: *out = RValue_MakeInt32(stream->ReadInt32()); return true;
    case VALUE_INT64: *out = RValue_MakeInt64(stream->ReadInt64()); return true;
    default: g_DebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", kind); return true;
    }
}

// Reads `count` values into `out`; false (everything read released) when malformed.
bool ReadValues(std::vector<RValue>& out, CByteStream* stream, int32_t form, int64_t count)
{
    if (!PlausibleCount(stream, count))
        return false;
    out.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        RValue v;
        if (!ReadValueAt(&v, stream, form, 0)) {
            // The vector does not release the values it holds, so they have to be freed one by one
            // before it is emptied.
            for (RValue& done : out)
                RValue_Free(&done);
            out.clear();
            return false;
        }
        out.push_back(v);
    }
    return true;
}

void FreeValues(std::vector<RValue>& values)
{
    for (RValue& v : values)
        RValue_Free(&v);
    values.clear();
}

// A container's text: the header, then the body's numbers and values in the order written.
class TextWriter
{
public:
    // The header is the first number written, since OpenText reads it to recognise the container
    // and the value form.
    explicit TextWriter(int32_t header) { m_stream.WriteInt32(header); }
    void Number(int32_t number) { m_stream.WriteInt32(number); }
    void Value(const RValue* value) { WriteValue(&m_stream, value, m_state); }
    void Values(const RValue* values, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            Value(&values[i]);
    }
    // The hexadecimal text (memory-manager block owned by the caller).
    char* Finish()
    {
        char* text = nullptr;
        m_stream.ToHex(&text);
        return text;
    }

private:
    CByteStream m_stream;
    WriteState m_state;
};

// Converts the text and checks the header: kind base + 1..3. The value form through *form.
bool OpenText(CByteStream& stream, const char* text, int32_t base, bool legacy, int32_t* form)
{
    if (text == nullptr)
        return false;
    stream.FromHex(text);
    const int32_t header = stream.ReadInt32();
    // The distance from the base is the value form. For a list with base 300, the header 302 means
    // form 2, and a map's 403 is refused.
    if (header < base + 1 || header > base + 3)
        return false;
    *form = legacy ? DS_FORM_LEGACY : header - base;
    return true;
}

// Moves read values into a zero-filled block of exactly their number of slots.
RValue* TakeValues(std::vector<RValue>& values)
{
    if (values.empty())
        return nullptr;
    // An empty vector and a failed allocation both give null, so callers derive the new count from
    // the block rather than from the text.
    auto* block = static_cast<RValue*>(MM_ALLOC(values.size() * sizeof(RValue), false));
    if (block == nullptr) {
        FreeValues(values);
        return nullptr;
    }
    std::memcpy(static_cast<void*>(block), values.data(), values.size() * sizeof(RValue));
    // The references now belong to the block. The vector is emptied without freeing them.
    values.clear();
    return block;
}

// A container filled by a read gets a proxy when a read value needs one; its references pass
// the barrier under it.
void AdoptValues(DS_GCProxy*& proxy, int32_t kind, void* container, const RValue* values, int64_t count)
{
    bool collected = false;
    // The scan stops at the first collected value. Containers of plain numbers and strings come
    // out of it without a proxy.
    for (int64_t i = 0; i < count && !collected; ++i)
        collected = IsCollectedKind(&values[i]);
    if (!collected)
        return;
    if (proxy == nullptr)
        proxy = new DS_GCProxy(kind, container);
    // The values were moved in as bits, past the barrier that a normal store would trigger, so
    // each collected reference is reported here afterwards.
    for (int64_t i = 0; i < count; ++i)
        if (IsCollectedKind(&values[i]))
            GC_WriteBarrier(proxy, values[i].obj);
}

} // namespace

void DS_WriteValue(CByteStream* stream, const RValue* value)
{
    WriteState state;
    WriteValue(stream, value, state);
}

bool DS_ReadValue(RValue* out, CByteStream* stream, int32_t form)
{
    if (ReadValueAt(out, stream, form, 0))
        return true;
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    return false;
}

// ---- Text form: containers ----------------------------------------------------------------------

namespace {

// The text of a list or stack: header base + 3, the count and the elements.
template <typename Counted>
char* WriteCountedText(const Counted& source, int32_t base)
{
    // Text is always written in the third form, while the first two are still accepted when
    // reading.
    TextWriter writer(base + 3);
    writer.Number(source.m_count);
    writer.Values(source.m_values, source.m_count);
    return writer.Finish();
}

// Rebuilds a list or stack from its text: the target is cleared (its own way) and takes the
// read elements in storage of exactly their number. Malformed text is reported as `what` and
// leaves the target as it was.
template <typename Counted>
bool ReadCountedText(Counted& target, const char* text, bool legacy, int32_t base, int32_t kind, const char* what)
{
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, base, legacy, &form))
        return false;
    std::vector<RValue> values;
    if (!ReadValues(values, &stream, form, stream.ReadInt32())) {
        ReportMalformed(what, "bad count or value");
        return false;
    }
    // Everything has been read by now, so this is the first step that changes the target. A list
    // keeps its block through Clear and has it freed below; a stack has already freed its own, and
    // the loop finds a capacity of 0.
    target.Clear();
    for (int32_t i = 0; i < target.m_capacity; ++i) // storage a clear keeps
        RValue_Free(&target.m_values[i]);
    MM_FREE(target.m_values);
    const int32_t count = static_cast<int32_t>(values.size());
    target.m_values = TakeValues(values);
    target.m_count = target.m_capacity = target.m_values != nullptr ? count : 0;
    AdoptValues(target.m_proxy, kind, &target, target.m_values, target.m_count);
    return true;
}

} // namespace

char* CDS_List::WriteText() const { return WriteCountedText(*this, 300); }

bool CDS_List::ReadText(const char* text, bool legacy)
{
    return ReadCountedText(*this, text, legacy, 300, DS_KIND_LIST, "ds_list_read");
}

char* CDS_Stack::WriteText() const { return WriteCountedText(*this, 100); }

bool CDS_Stack::ReadText(const char* text, bool legacy)
{
    return ReadCountedText(*this, text, legacy, 100, DS_KIND_STACK, "ds_stack_read");
}

char* CDS_Queue::WriteText() const
{
    TextWriter writer(203);
    // The positions are saved with the storage they refer to, so the slots before the head are
    // written too and the reader can use the numbers unchanged.
    writer.Number(m_end);
    writer.Number(m_start);
    writer.Number(m_capacity);
    writer.Values(m_values, m_capacity);
    return writer.Finish();
}

bool CDS_Queue::ReadText(const char* text, bool legacy)
{
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, 200, legacy, &form))
        return false;
    const int32_t end = stream.ReadInt32();
    const int32_t start = stream.ReadInt32();
    const int32_t capacity = stream.ReadInt32();
    // Live elements must lie inside the storage, or head and tail would read outside it.
    if (!(start >= 0 && start <= end && end <= capacity)) {
        ReportMalformed("ds_queue_read", "start, end and capacity disagree");
        return false;
    }
    std::vector<RValue> values;
    if (!ReadValues(values, &stream, form, capacity)) {
        ReportMalformed("ds_queue_read", "bad count or value");
        return false;
    }
    Clear();
    MM_FREE(m_values);
    m_values = TakeValues(values);
    // A null block, whether from a capacity of 0 or a failed allocation, gives an empty queue with
    // all positions at 0.
    m_capacity = m_storageCapacity = m_values != nullptr ? capacity : 0;
    m_end = m_values != nullptr ? end : 0;
    m_start = m_values != nullptr ? start : 0;
    AdoptValues(m_proxy, DS_KIND_QUEUE, this, m_values, m_capacity);
    return true;
}

char* CDS_Priority::WriteText() const
{
    TextWriter writer(503);
    writer.Number(m_count);
    // The priorities come before the values, and ReadText relies on that order.
    writer.Values(m_priorities, m_count);
    writer.Values(m_values, m_count);
    return writer.Finish();
}

bool CDS_Priority::ReadText(const char* text, bool legacy)
{
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, 500, legacy, &form))
        return false;
    const int32_t count = stream.ReadInt32();
    std::vector<RValue> priorities, values;
    // A failed read has already released its own values. If the second read fails, the priorities
    // from the first are still held and have to be freed.
    if (!ReadValues(priorities, &stream, form, count) || !ReadValues(values, &stream, form, count)) {
        FreeValues(priorities);
        ReportMalformed("ds_priority_read", "bad count or value");
        return false;
    }
    Clear();
    m_priorities = TakeValues(priorities);
    m_values = TakeValues(values);
    if (count > 0 && (m_priorities == nullptr || m_values == nullptr)) {
        Clear();
        return false;
    }
    m_count = m_valueCapacity = m_priorityCapacity = count;
    // Values and priorities are checked separately but share one proxy: the second call uses the
    // one the first has made, or makes it if only the priorities need one.
    AdoptValues(m_proxy, DS_KIND_PRIORITY, this, m_values, m_count);
    AdoptValues(m_proxy, DS_KIND_PRIORITY, this, m_priorities, m_count);
    return true;
}

char* DS_Grid::WriteText() const
{
    // Cells are written column by column: a 2 x 3 grid gives (0,0), (0,1), (0,2), (1,0) and so on.
    // The loops in ReadText have to keep this nesting.
    TextWriter writer(603);
    writer.Number(m_width);
    writer.Number(m_height);
    if (m_cells != nullptr)
        for (int32_t x = 0; x < m_width; ++x)
            for (int32_t y = 0; y < m_height; ++y)
                writer.Value(Cell(x, y));
    return writer.Finish();
}

bool DS_Grid::ReadText(const char* text, bool legacy)
{
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, 600, legacy, &form))
        return false;
    const int32_t width = stream.ReadInt32();
    const int32_t height = stream.ReadInt32();
    // Both sides must be positive, and the text must hold a value for every cell (ReadValues
    // refuses a count the remaining text cannot hold); otherwise the grid is left as it was.
    const int64_t cells = static_cast<int64_t>(width) * height;
    std::vector<RValue> values;
    if (width <= 0 || height <= 0 || !ReadValues(values, &stream, form, cells)) {
        ReportMalformed("ds_grid_read", "bad size or value");
        return false;
    }
    Resize(width, height);
    // Resize may have refused the size or run out of memory. The values read are then released,
    // and the grid's old cells are already gone.
    if (CellCount() != cells) {
        FreeValues(values);
        return false;
    }
    size_t next = 0;
    for (int32_t x = 0; x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y)
            *Cell(x, y) = values[next++]; // the cells were zero: the references move in
    AdoptValues(m_proxy, DS_KIND_GRID, this, m_cells, cells);
    return true;
}

char* DS_Map::WriteText() const
{
    TextWriter writer(403);
    // The count is of entries, and two values follow for each, so the reader expects twice as many
    // values as this number says.
    writer.Number(m_count);
    ForEach([&](DS_MapEntry& entry) {
        writer.Value(&entry.key);
        writer.Value(&entry.value);
    });
    return writer.Finish();
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One field of the older map text: hex pairs up to ',', ':' or the end. False when the field
// holds anything else.
bool ReadOldField(const char*& cursor, std::string& bytes)
{
    bytes.clear();
    while (*cursor != '\0' && *cursor != ',' && *cursor != ':') {
        const int high = HexDigit(cursor[0]);
        // The second digit is looked at only when the first is valid, so the check cannot step
        // over the terminating zero. A field with an odd number of digits fails here.
        const int low = high >= 0 ? HexDigit(cursor[1]) : -1;
        if (low < 0)
            return false;
        bytes.push_back(static_cast<char>(high << 4 | low));
        cursor += 2;
    }
    return true;
}

bool OldFieldValue(const std::string& bytes, bool isString, RValue* out)
{
    if (isString) {
        // The text ends at the first zero byte among the decoded bytes.
        RValue_InitString(out, bytes.c_str());
        out->flags = 0;
        return true;
    }
    if (bytes.size() > 8) // more than 16 digits: not a double
        return false;
    // Bytes fill the number from the top, and trailing zero bytes may be left out. The digits 3FF0
    // give 0x3FF0, are moved up by 48 bits and read as 1.0.
    uint64_t bits = 0;
    for (unsigned char byte : bytes)
        bits = bits << 8 | byte;
    // With no bytes the shift would be by 64, which is undefined for a 64-bit value.
    if (!bytes.empty()) // no digits at all read as 0
        bits <<= 8 * (8 - bytes.size()); // most significant byte first
    double number;
    std::memcpy(&number, &bits, sizeof number);
    *out = RValue_MakeReal(number);
    return true;
}

} // namespace

bool DS_Map::ReadText(const char* text)
{
    // The map is emptied before the text is looked at, so unlike the other containers it does not
    // keep its contents when the text is refused.
    Clear();
    if (text == nullptr || text[0] == '\0' || text[1] == '\0')
        return false;
    // A colon as the second character marks the older text, because the newer one is made of
    // hexadecimal digits.
    if (text[1] == ':') {
        const char* cursor = text;
        std::string keyBytes, valueBytes;
        while (*cursor != '\0') {
            // The low two bits of the type character tell strings from numbers: bit 0 for the key,
            // bit 1 for the value. "3:61,62" holds the key "a" with the value "b", and a type of
            // "0" means that both are numbers.
            const int type = static_cast<unsigned char>(cursor[0]);
            if (cursor[1] == '\0')
                break;
            cursor += 2; // the type and its separator
            RValueTemp key, value;
            if (!ReadOldField(cursor, keyBytes) || *cursor == '\0' || (++cursor, !ReadOldField(cursor, valueBytes)) ||
                !OldFieldValue(keyBytes, (type & 1) != 0, &key.cell) ||
                !OldFieldValue(valueBytes, (type & 2) != 0, &value.cell)) {
                ReportMalformed("ds_map_read", "bad field in the older map text");
                return false;
            }
            Add(&key.cell, &value.cell);
            if (*cursor != '\0')
                ++cursor; // the separator before the next entry
        }
        return true;
    }
    CByteStream stream;
    int32_t form;
    if (!OpenText(stream, text, 400, false, &form))
        return false;
    const int32_t count = stream.ReadInt32();
    std::vector<RValue> values;
    // Doubled in 64 bits, so a large count cannot wrap round to a plausible one.
    if (!PlausibleCount(&stream, static_cast<int64_t>(count) * 2) ||
        !ReadValues(values, &stream, form, static_cast<int64_t>(count) * 2)) {
        ReportMalformed("ds_map_read", "bad count or value");
        return false;
    }
    // Add stores copies and skips keys that are already there, so the values read are still owned
    // here and have to be freed afterwards.
    for (size_t i = 0; i + 1 < values.size(); i += 2)
        Add(&values[i], &values[i + 1]);
    FreeValues(values);
    return true;
}

// ---- Engine-level builders ----------------------------------------------------------------------

int32_t DsMap_CreateFromPairArray(int32_t count, const DsMapPair* pairs)
{
    auto* map = new DS_Map(256);
    // The map is filled before it enters the table, so no other thread can find it half built and
    // the lock is needed just for the installation. When a key is repeated, the first pair wins.
    for (int32_t i = 0; i < count; ++i)
        map->AddPair(pairs[i].key, pairs[i].number, pairs[i].text);
    CMutexLock lock(DsMutex_Get());
    return Install(g_DsMaps, map);
}

// The arguments come in threes: key, number, text. Variable arguments are not converted, so the
// number has to be passed as a double (5.0, not 5) and a missing text as a null pointer; anything
// else would be read wrongly.
int32_t DsMap_CreateFromPairs(int32_t count, ...)
{
    std::vector<DsMapPair> pairs;
    va_list args;
    va_start(args, count);
    for (int32_t i = 0; i < count; ++i) {
        DsMapPair pair;
        pair.key = va_arg(args, const char*);
        pair.number = va_arg(args, double);
        pair.text = va_arg(args, const char*);
        pairs.push_back(pair);
    }
    va_end(args);
    return DsMap_CreateFromPairArray(count, pairs.data());
}

int32_t DsMap_Create()
{
    CMutexLock lock(DsMutex_Get());
    return Install(g_DsMaps, new DS_Map(256));
}

bool DsMap_AddRealChecked(int32_t map, const char* key, double value)
{
    if (key == nullptr)
        return false;
    DS_Map* record = DsMap_GetByIndex(map);
    if (record == nullptr)
        return false;
    // The result of AddPair is dropped, so true means that map and key were valid, not that the
    // key was new. The locked form below returns false for a key that already exists.
    record->AddPair(key, value, nullptr);
    return true;
}

bool DsMap_AddRealLocked(int32_t map, const char* key, double value)
{
    CMutexLock lock(DsMutex_Get());
    DS_Map* record = g_DsMaps.Find(map);
    return record != nullptr && key != nullptr && record->AddPair(key, value, nullptr);
}

bool DsMap_AddStringLocked(int32_t map, const char* key, const char* value)
{
    CMutexLock lock(DsMutex_Get());
    DS_Map* record = g_DsMaps.Find(map);
    // A null value is stored as an empty string, because AddPair would take a null text to mean
    // the number.
    return record != nullptr && key != nullptr && record->AddPair(key, 0.0, value != nullptr ? value : "");
}

bool DsMap_AddStringForExtension(int32_t map, const char* key, const char* value)
{
    return DsMap_AddStringLocked(map, key, value);
}

int32_t DsList_Create() { return Install(g_DsLists, new CDS_List()); }

void DsList_AddInt64(int32_t list, int64_t value)
{
    if (CDS_List* record = DsList_Get(list)) {
        const RValue v = RValue_MakeInt64(value);
        record->Add(&v);
    }
}

// The mark on the stored id ties the map to the list: clearing or destroying the list destroys the
// map as well. Without it the element would be an ordinary number and the map would stay.
void DsList_AddMap(int32_t list, int32_t map)
{
    if (CDS_List* record = DsList_Get(list)) {
        const RValue v = RValue_MakeReal(map);
        record->Add(&v);
        if (record->m_count > 0)
            record->m_values[record->m_count - 1].kind |= kDsMarkMap;
    }
}

void DsList_Clear(int32_t list)
{
    if (CDS_List* record = DsList_Get(list))
        record->Clear();
}

namespace {
// The queue of an engine-level call: null for a negative id (silently) or after reporting an
// id that names no queue.
CDS_Queue* EngineQueue(int32_t queue)
{
    if (queue < 0)
        return nullptr;
    CDS_Queue* record = g_DsQueues.Find(queue);
    if (record == nullptr)
        Runtime_ReportError("Data structure with index does not exist.");
    return record;
}
} // namespace

bool DsQueue_Dequeue(int32_t queue, RValue* out)
{
    CDS_Queue* record = EngineQueue(queue);
    return record != nullptr && record->Dequeue(out);
}

int32_t DsQueue_Size(int32_t queue)
{
    CDS_Queue* record = EngineQueue(queue);
    return record != nullptr ? record->Size() : 0;
}

// ---- Secure map data ----------------------------------------------------------------------------

namespace {

// While this is null, the machine id from Services_ReadMachineId is used. The source is asked each
// time a tag is built, so its answer has to stay the same for saved data to load again.
const char* (*s_deviceIdSource)() = nullptr;
std::string s_secureSalt = kDsSecureSaltDefault;
DsJsonServices s_json{};
DsBufferServices s_buffers{};

std::string DeviceId()
{
    if (s_deviceIdSource != nullptr) {
        const char* id = s_deviceIdSource();
        return id != nullptr ? id : "";
    }
    return Services_ReadMachineId();
}

void Digest(const std::string& text, uint32_t words[5])
{
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, text.data(), text.size());
    SHA1Result(&context);
    // The digest is kept as five 32-bit words and printed word by word, so the tag does not depend
    // on the byte order in memory.
    std::memcpy(words, context.messageDigest, 5 * sizeof(uint32_t));
}

} // namespace

void DS_SetDeviceIdSource(const char* (*source)()) { s_deviceIdSource = source; }
// The salt goes into each tag, so data saved under one salt is refused under another. Null brings
// back the default.
void DS_SetSecureSalt(const char* salt) { s_secureSalt = salt != nullptr ? salt : kDsSecureSaltDefault; }
// The table of functions is copied, so the caller's structure need not outlive the call. Null
// removes the services, and the functions that need them then report or return failure.
void DS_SetJsonServices(const DsJsonServices* services) { s_json = services != nullptr ? *services : DsJsonServices{}; }
void DS_SetBufferServices(const DsBufferServices* services)
{
    s_buffers = services != nullptr ? *services : DsBufferServices{};
}

char* DS_DeviceTag()
{
    // The id is altered with the salt two ways (salted forwards, salted and reversed) and each
    // form digested; the tag interleaves the two digests word by word.
    const std::string id = DeviceId();
    std::string reversed(id.rbegin(), id.rend());
    for (char& c : reversed)
        c = static_cast<char>(c ^ 0x5A);
    uint32_t first[5], second[5];
    Digest(s_secureSalt + ":" + id, first);
    Digest(reversed + ":" + s_secureSalt, second);
    // Five rounds of two 8-digit words make 80 characters, plus the terminating zero.
    auto* tag = static_cast<char*>(MM_ALLOC(81, true));
    if (tag == nullptr)
        return nullptr;
    for (int i = 0; i < 5; ++i) {
        // Each call writes 8 digits and a zero, and the next call overwrites that zero. The last
        // one lands on index 80, the final byte of the block.
        std::snprintf(tag + i * 16, 9, "%08x", first[i]);
        std::snprintf(tag + i * 16 + 8, 9, "%08x", second[i]);
    }
    tag[80] = '\0';
    return tag;
}

bool DS_DeviceTagMatches(const char* tag80)
{
    char* tag = DS_DeviceTag();
    // Exactly 80 bytes are compared, so tag80 may point at the start of a longer block and needs
    // no terminating zero.
    const bool match = tag != nullptr && tag80 != nullptr && std::memcmp(tag, tag80, 80) == 0;
    MM_FREE(tag);
    return match;
}

char* DS_SecureEncode(int32_t map, int32_t* length)
{
    *length = 0;
    if (s_json.mapToText == nullptr) {
        g_DebugConsole->Output("ds_map secure data: no JSON conversion is available\n");
        return nullptr;
    }
    char* json;
    {
        // The lock covers the conversion, during which the map is read, and not the encoding that
        // follows.
        CMutexLock lock(DsMutex_Get());
        json = s_json.mapToText(map);
    }
    // When the conversion gives nothing, an empty JSON object is saved, so a later load still
    // finds valid text.
    const char* text = json != nullptr ? json : "{ }";
    const int32_t size = static_cast<int32_t>(std::strlen(text)) + 1; // the zero byte is encoded too
    const size_t encodedSize = Base64_EncodedSize(size);
    auto* data = static_cast<char*>(MM_ALLOC(80 + encodedSize, false));
    char* tag = DS_DeviceTag();
    if (data == nullptr || tag == nullptr) {
        MM_FREE(data);
        MM_FREE(tag);
        MM_FREE(json);
        return nullptr;
    }
    // The result is the 80-character tag followed directly by the Base64 text. DS_SecureDecode
    // splits it at the same place, and the caller frees the block.
    std::memcpy(data, tag, 80);
    const int32_t written = Base64_Encode(text, size, data + 80, encodedSize);
    MM_FREE(tag);
    MM_FREE(json);
    *length = 80 + std::max(written, 0);
    return data;
}

int32_t DS_SecureDecode(const uint8_t* data, int32_t size)
{
    if (data == nullptr || size < 80 || s_json.textToMap == nullptr)
        return -1;
    // The tag is checked before any decoding, so data saved under another device id or salt gives
    // -1 and no map is created.
    if (!DS_DeviceTagMatches(reinterpret_cast<const char*>(data)))
        return -1;
    // Copied into a string because the input has a length but no promised terminating zero, which
    // the decoder needs.
    std::string encoded(reinterpret_cast<const char*>(data) + 80, static_cast<size_t>(size - 80));
    const int32_t decodedLength = Base64_DecodedLength(encoded.c_str());
    // One byte more than the decoded length, filled with zeros, so the JSON text is terminated
    // whatever the decoder writes.
    std::vector<char> decoded(static_cast<size_t>(decodedLength) + 1, '\0');
    Base64_Decode(encoded.c_str(), decodedLength + 1, decoded.data(), true);
    CMutexLock lock(DsMutex_Get());
    return s_json.textToMap(decoded.data());
}

int32_t DS_SecureSave(int32_t map, const char* fileName)
{
    int32_t length = 0;
    char* data = DS_SecureEncode(map, &length);
    if (data != nullptr && fileName != nullptr)
        LoadSave_SaveToSaveArea(fileName, data, static_cast<size_t>(length));
    MM_FREE(data);
    return 0;
}

int32_t DS_SecureLoad(const char* fileName)
{
    if (fileName == nullptr)
        return -1;
    size_t size = 0;
    uint8_t* data = LoadSave_LoadFromSaveArea(fileName, &size);
    if (data == nullptr)
        return -1;
    // The decoder takes a 32-bit size, so a larger file is refused instead of having its size cut
    // down.
    const int32_t map = size <= 0x7FFFFFFF ? DS_SecureDecode(data, static_cast<int32_t>(size)) : -1;
    MM_FREE(data);
    return map;
}

int32_t DS_SecureSaveBuffer(int32_t map, int32_t buffer)
{
    if (s_buffers.writeText == nullptr) {
        g_DebugConsole->Output("ds_map_secure_save_buffer: no buffer module is available\n");
        return -1;
    }
    int32_t length = 0;
    char* data = DS_SecureEncode(map, &length);
    if (data == nullptr)
        return -1;
    // The text is copied to gain a terminating zero, since writeText takes a plain string and the
    // encoded block comes with a separate length.
    std::string text(data, static_cast<size_t>(length));
    MM_FREE(data);
    return s_buffers.writeText(buffer, text.c_str());
}

int32_t DS_SecureLoadBuffer(int32_t buffer)
{
    if (s_buffers.readRest == nullptr)
        return -1;
    int32_t size = 0;
    uint8_t* data = s_buffers.readRest(buffer, &size);
    if (data == nullptr)
        return -1;
    // From here the path is the same as for a file: the tag is compared first, and the block is
    // freed whether or not a map came out of it.
    const int32_t map = DS_SecureDecode(data, size);
    MM_FREE(data);
    return map;
}
