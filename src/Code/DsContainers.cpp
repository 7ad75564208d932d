// The ds containers, their id tables, the collector proxy and nested destruction. The text
// form lives in DsContainers_Text.cpp, the engine-level builders in DsContainers_Builders.cpp
// and the secure map data in DsContainers_Secure.cpp. See DsContainers.h.

#include "Code/DsContainers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Code/RValue_Compare.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Code/Code_EventData.h"
#include "Support/Support_Hashing.h"
#include "Support/Support_Random.h"
#include "Code/DsContainers_Internal.h"

using namespace ds_detail;

// Holds dynamically typed values in lists, maps, stacks, queues, grids and priority queues, and
// reaches them by integer id through one slot table per kind. Stores run inside a StoreScope that
// is handed the container's proxy; that proxy is a collector root whose GCMark walks the container
// until LetGo cuts the link. Clearing a list or map also destroys the lists and maps its marked
// values name: they leave their slots first and are then drained from a work list. Equality and
// order go through one tolerant comparison based on g_DsPrecision.
double g_DsPrecision = 1e-08;
bool g_DsGridStrict = true;

DsIdTable<DS_Map> g_DsMaps;
DsIdTable<CDS_List> g_DsLists;
DsIdTable<CDS_Stack> g_DsStacks;
DsIdTable<CDS_Queue> g_DsQueues;
DsIdTable<DS_Grid> g_DsGrids;
DsIdTable<CDS_Priority> g_DsPriorities;

// The sign is dropped, so -0.01 sets a tolerance of 0.01.
void DS_SetPrecision(double precision) { g_DsPrecision = std::fabs(precision); }

// The mutex must be re-entrant for one thread: DS_FreeAll locks it, calls DsMap_DestroyId, which
// locks it again, and that calls Clear, which locks it a third time.
CMutex& DsMutex_Get()
{
    static CMutex* mutex = new CMutex("DsMutex"); // never destroyed: other threads may still hold it at exit
    return *mutex;
}
void DsMutex_Lock() { DsMutex_Get().Lock(); }
void DsMutex_Unlock() { DsMutex_Get().Unlock(); }

namespace {

// ---- Values -------------------------------------------------------------------------------------

inline bool Equal(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_DsPrecision, false) == 0; }
// Callers turn the order round by multiplying the answer by -1, so only its sign and zero matter.
inline int32_t Compare(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_DsPrecision, false); }

// Grows a value block to at least `wanted` slots (zero-filled); false when memory ran out.
bool GrowValues(RValue*& values, int32_t& capacity, int32_t wanted)
{
    if (wanted <= capacity)
        return true;
    // The result is kept apart until it is known to be good, so a failure leaves the caller's
    // pointer and capacity as they were.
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
    if (n < 2)
        return;
    // The passes write alternately into the scratch block and the caller's block, swapping their
    // roles after each pass.
    std::vector<T> scratch(static_cast<size_t>(n));
    T* from = data;
    T* to = scratch.data();
    // Works bottom up: runs of 1 are merged into runs of 2, then 4, and so on, without recursion.
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            // Both ends are cut off at n. With n = 5 and width = 2, the run at lo = 4 gets mid = 5
            // and hi = 5, so it has no partner and is just copied across.
            const int32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            int32_t i = lo, j = mid, k = lo;
            // The right run goes first only when it is strictly less, so equal elements keep their
            // order. The index tests alone bound the loop, which is why an inconsistent comparison
            // cannot lead it out of the range.
            while (i < mid && j < hi)
                to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in the scratch block. With n = 5 the widths 1,
    // 2 and 4 make three passes, so it has to be copied back.
    if (from != data)
        std::memcpy(static_cast<void*>(data), from, static_cast<size_t>(n) * sizeof(T));
}

// The container forgets its proxy; the collector frees it. Without a root container nothing
// can reach the proxy any more (no collector roots, no collection), so it is freed at once.
void LetGo(DS_GCProxy*& proxy)
{
    if (proxy == nullptr)
        return;
    // Should the collector still mark the proxy after this, GCMark stops at the null container
    // instead of following a pointer to a container that may be gone.
    proxy->m_dsKind = -1;
    proxy->m_container = nullptr;
    GC_RemoveRoot(proxy);
    if (GC_GetRootContainer() == nullptr && !GC_IsCollectionInProgress())
        proxy->Free();
    // The parameter is a reference to the container's own field, so a second LetGo finds null and
    // does nothing.
    proxy = nullptr;
}

void MarkValues(const RValue* values, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        GC_MarkValue(&values[i]);
}

// ---- Nested destruction -------------------------------------------------------------------------

uint32_t s_visitCounter = 0;

// One run of nested destruction. Clear starts it, the release helpers add to it and DrainNested
// empties it.
struct NestedPass
{
    // Taken from the running counter by Clear. A container whose m_visitStamp equals it already
    // belongs to this pass and must not be queued again.
    uint32_t stamp;
    std::vector<std::pair<int32_t, void*>> pending; // containers taken out of their slots
};

// The id a marked value names, or -1.
int32_t MarkedId(const RValue* v)
{
    double x;
    switch (v->Kind()) {
    case VALUE_REAL:
    // A bool keeps its number in the real field, as HashKey also assumes.
    case VALUE_BOOL: x = v->real; break;
    case VALUE_INT32: x = v->v32; break;
    case VALUE_INT64: x = static_cast<double>(v->v64); break;
    default: return -1;
    }
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The bounds also keep the cast defined; a fraction is cut off, so 2.9 names id 2.
    if (!(x >= 0.0 && x < 2147483647.0))
        return -1;
    return static_cast<int32_t>(x);
}

// A value about to be released: the container its mark names joins the pass (once).
void ConsiderNested(const RValue* v, NestedPass& pass)
{
    // The marks are bits in the raw kind field, so they are tested there and not through Kind(). A
    // value carrying both marks counts as a map.
    if ((v->kind & kDsMarkMap) != 0) {
        const int32_t id = MarkedId(v);
        // The stamp test matters for the container being cleared, which can still sit in its slot:
        // if list 3 holds a marked 3, Find returns that same list, and without the stamp it would
        // be deleted twice.
        if (DS_Map* map = g_DsMaps.Find(id); map != nullptr && map->m_visitStamp != pass.stamp) {
            map->m_visitStamp = pass.stamp;
            // The slot is emptied before the map is destroyed, so another value naming the same id
            // finds nothing and the map is queued once.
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
        // The id has to be read before Release, which gives up the value that holds it.
        ConsiderNested(&list->m_values[i], pass);
        Release(&list->m_values[i]);
    }
    // With the count at zero, the Clear run by the destructor has no elements left to look at. The
    // storage block itself stays with the list.
    list->m_count = 0;
    LetGo(list->m_proxy);
}

// Releases the values but leaves keys and nodes standing; ReleaseEntries removes those afterwards.
// Each value cell must therefore remain valid for the RValue_Free it meets there.
void ReleaseMapValues(DS_Map* map, NestedPass& pass)
{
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
        // The pair is copied and popped before it is handled, because releasing its values may
        // append to the same vector and move its storage.
        const auto [kind, record] = pass.pending.back();
        pass.pending.pop_back();
        if (kind == DS_KIND_MAP) {
            auto* map = static_cast<DS_Map*>(record);
            ReleaseMapValues(map, pass);
            delete map; // its Clear finds no marked values left
        } else {
            auto* list = static_cast<CDS_List*>(record);
            ReleaseListValues(list, pass);
            // The destructor calls Clear, which opens a pass of its own with a new stamp. This
            // pass keeps its stamp by value, so it is not disturbed.
            delete list;
        }
    }
}

} // namespace

// ---- DS_GCProxy ---------------------------------------------------------------------------------

DS_GCProxy::DS_GCProxy(int32_t kind, void* container)
    : ZVObjectBase(0, VALUE_UNSET), m_dsKind(kind), m_container(container)
{
    GC_RegisterObject(this);
    // The generation and creation cycle are filled in only while the collector is enabled;
    // registration and rooting happen either way.
    if (g_GCEnabled) {
        m_generation = GC_GetAllocationGeneration();
        m_creationCycle = GC_GetCycle();
        GC_NoteNewObject(this);
    }
    m_kindIndex = OBJECT_KIND_CONTAINER;
    // As a root, the proxy keeps the container's values reachable for as long as the container
    // holds it. LetGo takes the root away again.
    GC_AddRoot(this);
}

bool DS_GCProxy::GCMark(uint32_t* bits, int32_t bitCount)
{
    // When the base mark answers false, the contents are not walked.
    if (!ZVObjectBase::GCMark(bits, bitCount))
        return false;
    // A proxy that was let go has no container, and its own mark is all there is to do.
    if (m_container == nullptr)
        return true;
    switch (m_dsKind) {
    case DS_KIND_LIST: {
        auto* list = static_cast<CDS_List*>(m_container);
        // Stopping at m_count is enough, since the slots beyond it hold no references.
        MarkValues(list->m_values, list->m_count);
        break;
    }
    case DS_KIND_MAP:
        static_cast<DS_Map*>(m_container)->ForEach([](DS_MapEntry& entry) {
            // Keys are marked as well as values, because arrays and objects can serve as keys.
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
        // Walks the whole opened range rather than m_start to m_end, so slots outside the live
        // elements must hold valid, reference-free values.
        MarkValues(queue->m_values, queue->m_capacity);
        break;
    }
    case DS_KIND_PRIORITY: {
        auto* priority = static_cast<CDS_Priority*>(m_container);
        // Both arrays are walked to their full capacity, so entries past m_count must be valid
        // values too. RemoveAt sees to that by leaving undefined behind when it moves the last
        // entry.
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

// Deletes the proxy itself, so it must come from new, and the caller may not touch it afterwards.
void DS_GCProxy::FreeDeferred(GCHandOffLists* lists)
{
    ReleaseContentsDeferred(lists);
    delete this;
}

// ---- Id tables ----------------------------------------------------------------------------------

template <typename T>
int32_t DsIdTable<T>::AllocSlot()
{
    // The search begins at firstFree, not at 0, so a slot emptied below that point is reused only
    // if firstFree was lowered when it was cleared.
    for (int32_t i = firstFree; i < count; ++i)
        if (slots[i] == nullptr) {
            // The slot is still null on return. Moving firstFree past it keeps the next call from
            // handing out the same id before the caller has filled it.
            firstFree = i + 1;
            return i;
        }
    // No hole was found, so the table is extended. With count = 5 the call returns id 5, leaving
    // count and firstFree both at 6.
    firstFree = count + 1;
    if (count >= capacity) {
        // The new pointer is checked before it replaces slots, so when memory runs out the old
        // table survives and the caller gets -1.
        auto** grown = static_cast<T**>(MM_REALLOC(slots, static_cast<size_t>(count + 16) * sizeof(T*)));
        if (grown == nullptr)
            return -1;
        slots = grown;
        // The reallocated tail has undefined content, and a null slot is what marks an id as free.
        for (int32_t i = count; i < count + 16; ++i)
            slots[i] = nullptr;
        capacity = count + 16;
    }
    return count++;
}

template <typename T>
int32_t DsIdTable<T>::CountLive() const
{
    // The field count is the extent of the table, holes included: slots holding a record, null and
    // a record have a count of 3 but 2 live.
    int32_t live = 0;
    for (int32_t i = 0; i < count; ++i)
        live += slots[i] != nullptr ? 1 : 0;
    return live;
}

// The member templates are defined in this source file, so they are instantiated here for the
// other files that call them.
template struct DsIdTable<DS_Map>;
template struct DsIdTable<CDS_List>;
template struct DsIdTable<CDS_Stack>;
template struct DsIdTable<CDS_Queue>;
template struct DsIdTable<DS_Grid>;
template struct DsIdTable<CDS_Priority>;

namespace {

template <typename T>
bool DestroyIn(DsIdTable<T>& table, int32_t id)
{
    T* record = table.Find(id);
    if (record == nullptr)
        return false;
    // The id stops resolving before the destructor runs, so nothing can look up a half-destroyed
    // record.
    table.ClearSlot(id);
    delete record;
    return true;
}

} // namespace

int32_t DsList_AllocSlot() { return g_DsLists.AllocSlot(); }
int32_t DsMap_AllocSlot()
{
    // Allocation may move the slot array, so it must not run beside a lookup in it.
    CMutexLock lock(DsMutex_Get());
    return g_DsMaps.AllocSlot();
}

// Hands out the live array, not a copy. The pointer lasts until an allocation grows the table, and
// entries may be null; the same holds for the three functions after it.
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

// An unknown id is reported and then answered with null, so a caller must be ready for null if the
// report returns.
CDS_List* DsList_Get(int32_t id)
{
    CDS_List* list = g_DsLists.Find(id);
    if (list == nullptr)
        Runtime_ReportError("Data structure with index does not exist.");
    return list;
}

DS_Map* DsMap_GetByIndex(int32_t id)
{
    // The lock is held for the lookup only; keeping the map alive afterwards is up to the caller.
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
    // The map is built before the lock is taken, so its allocations do not hold up other threads.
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
    // Clear runs while the list is still in its slot. Its stamp keeps a mark naming this very list
    // from queuing it, and the later delete finds it already empty.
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
    // The same order as for lists: clear, give up the slot, delete.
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
    // An id is unique only within its own table. List 0 and map 0 can exist together, so the kind
    // has to pick the table.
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
    // Held across all the loops. Destroying one container may empty slots further on through its
    // marked values; for those ids the destroy call finds nothing and returns false.
    CMutexLock lock(DsMutex_Get());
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
    // Copying onto itself would release the elements before they could be read.
    if (source == &target)
        return;
    if (source == nullptr) {
        target.Clear();
        return;
    }
    for (int32_t i = 0; i < target.m_count; ++i)
        Release(&target.m_values[i]);
    // From here the target counts as empty, so giving up on the resize below does not leave a
    // count over released elements.
    target.m_count = 0;
    // Covers the slots that shrinking will cut off. With a target capacity of 32 and a source
    // capacity of 16, these are slots 16 to 31.
    for (int32_t i = source->m_capacity; i < target.m_capacity; ++i)
        Release(&target.m_values[i]);
    if (source->m_capacity != target.m_capacity) {
        RValue* resized = ResizeValues(target.m_values, target.m_capacity, source->m_capacity);
        // Null is a failure only if storage was wanted; a source without storage rightly leaves
        // the target without any.
        if (resized == nullptr && source->m_capacity > 0)
            return;
        target.m_values = resized;
        target.m_capacity = source->m_capacity;
    }
    // Many values follow, so the scope is told whether the source has a proxy instead of being
    // given a single value.
    StoreScope scope(target.m_proxy, kind, &target, source->m_proxy != nullptr);
    for (int32_t i = 0; i < target.m_capacity; ++i)
        RValue_Copy(&target.m_values[i], &source->m_values[i]);
    target.m_count = source->m_count;
}

} // namespace

// ---- CDS_List -----------------------------------------------------------------------------------

CDS_List::~CDS_List()
{
    // Clear keeps the block for reuse, so the destructor has to free it separately.
    Clear();
    MM_FREE(m_values);
    m_values = nullptr;
    m_capacity = 0;
}

// A failure is not reported here; callers test m_capacity again before they write.
void CDS_List::Reserve(int32_t capacity) { GrowValues(m_values, m_capacity, capacity); }

void CDS_List::Add(const RValue* value)
{
    // Grows in steps of 16 up to 128 slots and by an eighth after that: 0 to 16, 112 to 128, 128
    // to 144, 144 to 162.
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
    // An index equal to m_count is allowed and appends. Anything outside that range is ignored.
    if (index < 0 || index > m_count)
        return;
    if (m_count + 1 > m_capacity)
        Reserve(m_count + 1 + 16);
    if (m_count + 1 > m_capacity)
        return;
    // Shifts the tail as raw bytes, so no reference counts change. With 3 elements and index 1,
    // the elements 1 and 2 move to slots 2 and 3.
    std::memmove(static_cast<void*>(&m_values[index + 1]), &m_values[index],
                 static_cast<size_t>(m_count - index) * sizeof(RValue));
    // After the shift, slots index and index + 1 hold the same bits, but only the second owns
    // them. Plain assignment drops the duplicate without releasing it, so the copy below meets a
    // harmless target.
    m_values[index] = RValue_MakeReal(0.0);
    StoreScope scope(m_proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_values[index], value);
    ++m_count;
}

void CDS_List::Replace(int32_t index, const RValue* value)
{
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
        // Writing past the end lengthens the list: with 2 elements, index 5 gives a count of 6,
        // and slots 2 to 4 keep their reference-free content.
        const int32_t count = index + 1;
        if (count >= m_capacity)
            Reserve(count + 16);
        // The count is raised only once the storage is there, so a failed growth leaves the list
        // unchanged.
        if (count > m_capacity)
            return;
        m_count = count;
    }
    // The former content must be saved before it is overwritten. For a slot just added it is the
    // empty content, not an element.
    if (old != nullptr)
        RValue_Copy(old, &m_values[index]);
    StoreScope scope(m_proxy, DS_KIND_LIST, this, value);
    RValue_Copy(&m_values[index], value);
}

void CDS_List::Delete(int32_t index)
{
    if (index < 0 || index >= m_count)
        return;
    // Released first, because the shift below overwrites these bytes and the reference would be
    // lost.
    Release(&m_values[index]);
    std::memmove(static_cast<void*>(&m_values[index]), &m_values[index + 1],
                 static_cast<size_t>(m_count - index - 1) * sizeof(RValue));
    --m_count;
    // The last slot still holds a bit copy of the element that moved down. It is overwritten, not
    // released, since that element now owns the reference.
    m_values[m_count] = RValue_MakeReal(0.0);
}

// The pointer leads into the list's own storage, so it goes stale when the list grows or its
// elements shift.
RValue* CDS_List::GetItem(int32_t index) const { return index >= 0 && index < m_count ? &m_values[index] : nullptr; }

int32_t CDS_List::FindIndex(const RValue* value) const
{
    for (int32_t i = 0; i < m_count; ++i)
        if (Equal(&m_values[i], value))
            return i;
    return -1;
}

void CDS_List::Sort(bool ascending)
{
    // Descending order flips the sign of the comparison rather than reversing the result, so equal
    // elements keep their original order in both directions.
    const int32_t direction = ascending ? 1 : -1;
    MergeSort(m_values, m_count,
              [direction](const RValue& a, const RValue& b) { return Compare(&a, &b) * direction < 0; });
}

void CDS_List::Shuffle()
{
    if (m_count <= 0)
        return;
    // Makes eight random swaps per element. The bound is computed in 64 bits because the count
    // times 8 can exceed 32 bits.
    for (int64_t i = 1; i <= static_cast<int64_t>(m_count) * 8; ++i) {
        const uint32_t a = Random_Int(m_count);
        const uint32_t b = Random_Int(m_count);
        std::swap(m_values[a], m_values[b]);
    }
}

void CDS_List::CopyFrom(const CDS_List* source) { CopyCounted(*this, source, DS_KIND_LIST); }

void CDS_List::Clear()
{
    CMutexLock lock(DsMutex_Get());
    NestedPass pass{++s_visitCounter, {}};
    // The list stamps itself before its values are read, so a mark that leads back to it, directly
    // or through a nested container, is passed over.
    m_visitStamp = pass.stamp;
    ReleaseListValues(this, pass);
    DrainNested(pass);
}

// ---- DS_Map -------------------------------------------------------------------------------------

DS_Map::DS_Map(int32_t buckets)
{
    // The count should be a power of two, since a bucket is picked with hash & m_mask. 8 buckets
    // give mask 7, and hash 29 lands in bucket 5; 6 buckets would give mask 5 and reach just
    // buckets 0, 1, 4 and 5.
    if (buckets < 1)
        buckets = 1;
    m_buckets = static_cast<DS_MapBucket*>(MM_ALLOC(static_cast<size_t>(buckets) * sizeof(DS_MapBucket), true));
    if (m_buckets == nullptr) {
        // Falls back to a single bucket, which gives mask 0 and puts all entries in one chain.
        buckets = 1;
        m_buckets = static_cast<DS_MapBucket*>(MM_ALLOC(sizeof(DS_MapBucket), true));
    }
    m_mask = buckets - 1;
}

DS_Map::~DS_Map()
{
    // Clear empties the buckets and the index but keeps both arrays, so they are freed here, each
    // by the counterpart of its own allocator.
    Clear();
    MM_FREE(m_buckets);
    m_buckets = nullptr;
    delete[] m_index;
    m_index = nullptr;
}

// Numbers are hashed as the 8 bytes of a double, so an int32 5, an int64 5 and a real 5.0 share a
// hash and find one another. Strings are hashed by their text, so the text "5" goes elsewhere.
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
        // Takes four bytes of the pointer field. Pointers that agree in those bytes share a hash,
        // and Equal then tells them apart.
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
    if (m_index != nullptr) {
        // The full hash is compared before Equal, so the tolerance has little effect here:
        // 1.000000001 hashes differently from 1 and misses it, although the two may compare equal.
        for (DS_MapNode* node = m_index[IndexSlot(hash)]; node != nullptr; node = node->indexNext)
            if (node->hash == hash && Equal(&node->entry.key, key))
                return node;
        return nullptr;
    }
    for (DS_MapNode* node = m_buckets[hash & static_cast<uint32_t>(m_mask)].first; node != nullptr; node = node->next)
        if (node->hash == hash && Equal(&node->entry.key, key))
            return node;
    return nullptr;
}

DS_MapNode* DS_Map::FindNodeInOrder(const RValue* key) const
{
    // The quick lookup is right only while all keys are strings. Once a key of another kind is
    // present, a text may equal a number filed under a different hash, and the whole map has to be
    // walked.
    if (key->Kind() == VALUE_STRING && m_otherKeys == 0)
        return FindNode(key, HashKey(key));
    // Numbers meet numeric texts and near numbers: the first equal entry in map order.
    for (int32_t b = 0; b <= m_mask; ++b)
        for (DS_MapNode* node = m_buckets[b].first; node != nullptr; node = node->next)
            if (Equal(&node->entry.key, key))
                return node;
    return nullptr;
}

// Nodes of one slot stay in the order they were entered, so among nodes of one hash the
// first found is the first in its bucket, as a walk of the bucket would find it.
void DS_Map::IndexInsert(DS_MapNode* node)
{
    // Cleared first because IndexGrow enters nodes again whose link still points along the old
    // chain.
    node->indexNext = nullptr;
    if (m_index == nullptr)
        return;
    DS_MapNode** link = &m_index[IndexSlot(node->hash)];
    while (*link != nullptr)
        link = &(*link)->indexNext;
    *link = node;
}

void DS_Map::IndexRemove(DS_MapNode* node)
{
    if (m_index == nullptr)
        return;
    // Walks the links rather than the nodes, so removing the head of a chain needs no case of its
    // own.
    for (DS_MapNode** link = &m_index[IndexSlot(node->hash)]; *link != nullptr; link = &(*link)->indexNext)
        if (*link == node) {
            *link = node->indexNext;
            return;
        }
}

// Doubles the index (at least 16 slots) and enters every node again in map order. Without the
// memory the old index stays, with longer chains.
void DS_Map::IndexGrow()
{
    const uint32_t slots = m_indexSlots == 0 ? 16u : m_indexSlots * 2u;
    // Stops at 2^30 slots; the zero test catches a doubling that wrapped round.
    if (slots == 0 || slots > (1u << 30))
        return;
    auto* index = new (std::nothrow) DS_MapNode*[slots]();
    if (index == nullptr)
        return;
    // The old index is given up only after the new one has been allocated.
    delete[] m_index;
    m_index = index;
    m_indexSlots = slots;
    // Depends on a power of two. 16 slots have 4 trailing zero bits, which gives a shift of 28 and
    // leaves 4 bits of a 32-bit number, enough for slots 0 to 15.
    m_indexShift = 32u - static_cast<uint32_t>(std::countr_zero(slots));
    for (int32_t b = 0; b <= m_mask; ++b)
        for (DS_MapNode* node = m_buckets[b].first; node != nullptr; node = node->next)
            IndexInsert(node);
}

DS_MapEntry* DS_Map::FindEntry(const RValue* key) const
{
    DS_MapNode* node = FindNode(key, HashKey(key));
    return node != nullptr ? &node->entry : nullptr;
}

// Does not look for duplicates. The caller must know that the key is absent, pass the hash from
// HashKey and have a StoreScope open.
void DS_Map::Append(uint32_t hash, const RValue* key, const RValue* value)
{
    auto* node = new DS_MapNode{};
    node->hash = hash;
    // Both cells get a plain number first, so RValue_Copy meets initialised targets.
    node->entry.key = RValue_MakeReal(0.0);
    node->entry.value = RValue_MakeReal(0.0);
    RValue_Copy(&node->entry.key, key);
    RValue_Copy(&node->entry.value, value);
    DS_MapBucket& bucket = m_buckets[hash & static_cast<uint32_t>(m_mask)];
    // New nodes go to the tail, so a bucket keeps its entries in the order they were added.
    node->previous = bucket.last;
    if (bucket.last != nullptr)
        bucket.last->next = node;
    else
        bucket.first = node;
    bucket.last = node;
    ++m_count;
    // m_otherKeys counts the keys that are not strings; FindNodeInOrder relies on it to choose its
    // quick lookup.
    if (node->entry.key.Kind() != VALUE_STRING)
        ++m_otherKeys;
    // Aims at no more entries than index slots: the first entry creates 16 slots, and the 17th
    // doubles them to 32.
    if (static_cast<uint32_t>(m_count) > m_indexSlots)
        IndexGrow(); // enters the new node with the rest
    else
        IndexInsert(node);
}

bool DS_Map::Add(const RValue* key, const RValue* value)
{
    const uint32_t hash = HashKey(key);
    // An existing key keeps its old value; Set and Replace are the calls that overwrite.
    if (FindNode(key, hash) != nullptr)
        return false;
    StoreScope scope(m_proxy, DS_KIND_MAP, this, key, value);
    Append(hash, key, value);
    return true;
}

bool DS_Map::AddPair(const char* key, double number, const char* text)
{
    RValueTemp keyValue, value;
    RValue_SetString(&keyValue.cell, key);
    // A non-null text wins, and the number is then ignored.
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
    case VALUE_OBJECT:
        // Object keys are accepted except for script references, which fall through to the error.
        if (key->obj == nullptr || key->obj->m_kindIndex != OBJECT_KIND_SCRIPTREF)
            break;
        [[fallthrough]];
    default: Runtime_ReportError("Illegal key type for ds_map"); break;
    }
    const uint32_t hash = HashKey(key);
    StoreScope scope(m_proxy, DS_KIND_MAP, this, key, value);
    if (DS_MapNode* node = FindNode(key, hash)) {
        // For a key already present, out receives the previous value, so it is read before the
        // assignment below.
        if (out != nullptr)
            RValue_Copy(out, &node->entry.value);
        // The stored key is replaced along with the value and may change its kind, so the old key
        // is taken out of the count and the new one added.
        m_otherKeys -= node->entry.key.Kind() != VALUE_STRING ? 1 : 0;
        node->entry.key.Assign(*key);
        m_otherKeys += node->entry.key.Kind() != VALUE_STRING ? 1 : 0;
        node->entry.value.Assign(*value);
        return;
    }
    // For a new key there is no previous value, and out receives the one being stored.
    if (out != nullptr)
        RValue_Copy(out, value);
    Append(hash, key, value);
}

bool DS_Map::Replace(const RValue* key, const RValue* value)
{
    const uint32_t hash = HashKey(key);
    if (DS_MapNode* node = FindNode(key, hash)) {
        // Only the value changes. Unlike in Set, the stored key stays as it was.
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
    DS_MapBucket& bucket = m_buckets[hash & static_cast<uint32_t>(m_mask)];
    (node->previous != nullptr ? node->previous->next : bucket.first) = node->next;
    (node->next != nullptr ? node->next->previous : bucket.last) = node->previous;
    // The node must leave the index while it still exists, since the index chain runs through the
    // nodes themselves.
    IndexRemove(node);
    // The kind is read before the key is freed, because the count depends on it.
    if (node->entry.key.Kind() != VALUE_STRING)
        --m_otherKeys;
    RValue_Free(&node->entry.key);
    RValue_Free(&node->entry.value);
    delete node;
    --m_count;
    return true;
}

DS_MapEntry* DS_Map::GetFirstEntry() const
{
    // Map order runs from bucket 0 upwards and by age within a bucket, so the first entry need not
    // be the oldest.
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
    // No cursor is kept: each step finds the given key again. Once that key has been deleted, the
    // answer is null and a walk built on it ends.
    const DS_MapNode* node = FindNodeInOrder(key);
    if (node == nullptr)
        return nullptr;
    if (node->next != nullptr)
        return &node->next->entry;
    // The bucket comes from the node that was found, not from the key passed in. A text may have
    // matched a number whose hash puts it in another bucket.
    for (int32_t b = static_cast<int32_t>(node->hash & static_cast<uint32_t>(m_mask)) + 1; b <= m_mask; ++b)
        if (m_buckets[b].first != nullptr)
            return &m_buckets[b].first->entry;
    return nullptr;
}

DS_MapEntry* DS_Map::GetPreviousEntry(const RValue* key) const
{
    const DS_MapNode* node = FindNodeInOrder(key);
    if (node == nullptr)
        return nullptr;
    if (node->previous != nullptr)
        return &node->previous->entry;
    // The mirror of GetNextEntry: goes down through the buckets and takes the youngest entry of
    // each.
    for (int32_t b = static_cast<int32_t>(node->hash & static_cast<uint32_t>(m_mask)) - 1; b >= 0; --b)
        if (m_buckets[b].last != nullptr)
            return &m_buckets[b].last->entry;
    return nullptr;
}

void DS_Map::ReleaseEntries()
{
    for (int32_t b = 0; b <= m_mask; ++b) {
        DS_MapNode* node = m_buckets[b].first;
        while (node != nullptr) {
            // The link has to be read before the node is deleted.
            DS_MapNode* next = node->next;
            RValue_Free(&node->entry.key);
            RValue_Free(&node->entry.value);
            delete node;
            node = next;
        }
        m_buckets[b].first = m_buckets[b].last = nullptr;
    }
    m_count = 0;
    m_otherKeys = 0;
    // The index keeps its size, but its slots would otherwise point at deleted nodes.
    if (m_index != nullptr)
        std::fill(m_index, m_index + m_indexSlots, nullptr);
}

void DS_Map::CopyFrom(const DS_Map* source)
{
    // A null source leaves the map as it is, whereas for lists and stacks it clears the target.
    if (source == this || source == nullptr)
        return;
    ReleaseEntries();
    StoreScope scope(m_proxy, DS_KIND_MAP, this, source->m_proxy != nullptr);
    // Entries are appended in the source's order but spread over this map's own buckets, so the
    // walking order can differ when the bucket counts do.
    source->ForEach([&](DS_MapEntry& entry) { Append(HashKey(&entry.key), &entry.key, &entry.value); });
}

void DS_Map::Clear()
{
    CMutexLock lock(DsMutex_Get());
    NestedPass pass{++s_visitCounter, {}};
    m_visitStamp = pass.stamp;
    // Values go first because this walk needs the nodes that ReleaseEntries deletes. The
    // containers collected on the way are destroyed last, once this map is empty.
    ReleaseMapValues(this, pass);
    ReleaseEntries();
    LetGo(m_proxy);
    DrainNested(pass);
}

// A null node means the current bucket has not been entered yet, and a bucket of -1 means the walk
// is over. The current node must stay alive between calls, as the next step reads its link.
DS_MapEntry* DS_MapIterator::Next()
{
    if (bucket < 0)
        return nullptr;
    if (node != nullptr && node->next != nullptr) {
        node = node->next;
        return &node->entry;
    }
    // The bucket just walked is used up, so the search starts with the one after it.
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
    // Resizing to nothing releases the cells and their block.
    Resize(0, 0);
    LetGo(m_proxy);
}

void DS_Grid::Resize(int32_t width, int32_t height)
{
    // The old cell count is taken before the width and height change. Contents are not kept here;
    // ResizeKeep does that.
    const int64_t old = CellCount();
    for (int64_t i = 0; i < old; ++i)
        RValue_Free(&m_cells[i]);
    MM_FREE(m_cells);
    m_cells = nullptr;
    m_width = width;
    m_height = height;
    if (width <= 0 || height <= 0)
        return;
    // Multiplied in 64 bits: 70000 x 70000 is 4900000000, which does not fit in 32 bits but is
    // then refused by the limit.
    const int64_t cells = static_cast<int64_t>(width) * height;
    if (cells > kMaxGridCells) {
        g_DebugConsole->Output("ds_grid of %d x %d cells is too large\n", width, height);
        m_width = m_height = 0;
        return;
    }
    m_cells = static_cast<RValue*>(MM_ALLOC(static_cast<size_t>(cells) * sizeof(RValue), true));
    if (m_cells == nullptr)
        m_width = m_height = 0;
}

void DS_Grid::ResizeKeep(int32_t width, int32_t height)
{
    DS_Grid fresh(width, height);
    // Only the overlap is carried over. From 4 x 3 to 2 x 5 that is 2 x 3 cells. They are swapped
    // rather than copied, so no references change hands.
    const int32_t w = std::min(m_width, width), h = std::min(m_height, height);
    if (fresh.m_cells != nullptr && m_cells != nullptr)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                std::swap(*fresh.Cell(x, y), *Cell(x, y));
    // Block, width and height change places while each grid keeps its own proxy, so this grid's
    // proxy still leads to it.
    std::swap(m_cells, fresh.m_cells);
    std::swap(m_width, fresh.m_width);
    std::swap(m_height, fresh.m_height);
    // `fresh` now holds the old cells (the moved ones replaced by zeros) and releases them.
}

void DS_Grid::SetCell(int32_t x, int32_t y, const RValue* value)
{
    StoreScope scope(m_proxy, DS_KIND_GRID, this, value);
    RValue_Copy(Cell(x, y), value);
}

void DS_Grid::ApplyOp(int32_t operation, RValue* cell, const RValue* value)
{
    StoreScope scope(m_proxy, DS_KIND_GRID, this, value);
    const RValueKind a = cell->Kind(), b = value->Kind();
    switch (operation) {
    case DS_GRID_SET: RValue_Copy(cell, value); break;
    case DS_GRID_ADD:
        // Two strings are joined in a separate buffer, because the cell's own text is one of the
        // inputs and is replaced by the result.
        if (cell->kind == VALUE_STRING && value->kind == VALUE_STRING) {
            char joined[1024];
            const char* left = RValue_GetStringText(cell);
            const char* right = RValue_GetStringText(value);
            String_Snprintf(joined, sizeof joined, "%s%s", left != nullptr ? left : "", right != nullptr ? right : "");
            RValue_SetString(cell, joined);
        } else if (a != VALUE_OBJECT && b != VALUE_OBJECT && a != VALUE_STRING && b != VALUE_STRING) {
            // Both numbers are read before the cell is freed, so the operation also holds when
            // value points to the same cell.
            const double x = a == VALUE_REAL ? cell->real : RValue_ToReal(cell);
            const double y = b == VALUE_REAL ? value->real : RValue_ToReal(value);
            RValue_Free(cell);
            *cell = RValue_MakeReal(x + y);
        } else {
            // With an object on either side, or a string on just one, there is no sum, and the
            // value simply replaces the cell.
            RValue_Copy(cell, value);
        }
        break;
    case DS_GRID_MULTIPLY:
        // A string on either side leaves the cell as it was.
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
    // The resize may have ended with no cells, so the smaller count bounds the copy.
    const int64_t n = std::min(CellCount(), source->CellCount());
    for (int64_t i = 0; i < n; ++i)
        RValue_Copy(&m_cells[i], &source->m_cells[i]);
}

void DS_Grid::Shuffle()
{
    if (m_cells == nullptr)
        return;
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
    // Sorts row numbers by the chosen column and moves whole rows once at the end, instead of
    // moving them at each merge step.
    std::vector<int32_t> rows(static_cast<size_t>(m_height));
    for (int32_t y = 0; y < m_height; ++y)
        rows[static_cast<size_t>(y)] = y;
    const int32_t direction = ascending ? 1 : -1;
    MergeSort(rows.data(), m_height,
              [&](int32_t a, int32_t b) { return Compare(Cell(column, a), Cell(column, b)) * direction < 0; });
    std::vector<RValue> old(m_cells, m_cells + CellCount());
    // rows[y] names the old row that belongs at y. With rows 2, 0, 1 and a width of 4, new row 0
    // is read from old cell 8. Each old row is used once, so moving bytes leaves the references
    // balanced.
    for (int32_t y = 0; y < m_height; ++y)
        std::memcpy(static_cast<void*>(Cell(0, y)), &old[static_cast<size_t>(rows[static_cast<size_t>(y)]) * m_width],
                    static_cast<size_t>(m_width) * sizeof(RValue));
}

// ---- CDS_Stack ----------------------------------------------------------------------------------

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(const RValue* value)
{
    // Adds 16 slots when full. If that fails, the value is dropped and the stack stays unchanged.
    if (m_count >= m_capacity && !GrowValues(m_values, m_capacity, m_capacity + 16))
        return;
    StoreScope scope(m_proxy, DS_KIND_STACK, this, value);
    RValue_Copy(&m_values[m_count], value);
    ++m_count;
}

bool CDS_Stack::Pop(RValue* out)
{
    // An empty stack answers false and leaves out untouched.
    if (m_count <= 0)
        return false;
    // The caller gets its copy before the stack gives up its own.
    RValue_Copy(out, &m_values[m_count - 1]);
    Release(&m_values[m_count - 1]);
    --m_count;
    return true;
}

void CDS_Stack::CopyFrom(const CDS_Stack* source) { CopyCounted(*this, source, DS_KIND_STACK); }

void CDS_Stack::Clear()
{
    for (int32_t i = 0; i < m_count; ++i)
        RValue_Free(&m_values[i]);
    // Unlike a list, a cleared stack gives its storage back, so the destructor has nothing more to
    // free.
    MM_FREE(m_values);
    m_values = nullptr;
    m_count = m_capacity = 0;
    LetGo(m_proxy);
}

// ---- CDS_Queue ----------------------------------------------------------------------------------

CDS_Queue::~CDS_Queue()
{
    Clear();
    MM_FREE(m_values);
    m_values = nullptr;
    m_storageCapacity = 0;
}

void CDS_Queue::Enqueue(const RValue* value)
{
    // m_capacity is the opened part of the block and m_storageCapacity its real size. After Clear
    // on 32 slots, the first value opens 16 of them without an allocation.
    if (m_end >= m_capacity) {
        const int32_t capacity = m_capacity + 16;
        if (capacity > m_storageCapacity) {
            RValue* grown = ResizeValues(m_values, m_storageCapacity, capacity);
            if (grown == nullptr)
                return;
            m_values = grown;
            m_storageCapacity = capacity;
        }
        // Wipes the newly opened slots without releasing them, which is right only because Clear
        // has already released whatever they held.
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
    // Closes the gap at the front once more than 16 slots and over half the used range are spent.
    // With m_end = 40 this happens at m_start = 21, and the 19 live elements move from 21 to 39
    // down to 0 to 18.
    if (m_start > 16 && m_start > m_end / 2) {
        const int32_t live = m_end - m_start;
        for (int32_t i = 0; i < live; ++i) {
            Release(&m_values[i]);
            m_values[i] = m_values[m_start + i];
            // The element now belongs to its new slot, so the old one is overwritten rather than
            // released. The two ranges cannot overlap, since fewer elements are live than were
            // skipped.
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
    // Covers the whole block, since the resize may cut off slots at any position.
    for (int32_t i = 0; i < m_storageCapacity; ++i)
        Release(&m_values[i]);
    RValue* resized = ResizeValues(m_values, m_storageCapacity, source->m_capacity);
    if (resized == nullptr && source->m_capacity > 0)
        return;
    m_values = resized;
    m_capacity = m_storageCapacity = source->m_capacity;
    StoreScope scope(m_proxy, DS_KIND_QUEUE, this, source->m_proxy != nullptr);
    // Elements keep their positions, so the source's start and end can be taken over unchanged.
    for (int32_t i = 0; i < m_capacity; ++i)
        RValue_Copy(&m_values[i], &source->m_values[i]);
    m_end = source->m_end;
    m_start = source->m_start;
}

void CDS_Queue::Clear()
{
    // Releases the full block, not just the live range, which is what lets Enqueue wipe reused
    // slots later.
    for (int32_t i = 0; i < m_storageCapacity; ++i)
        Release(&m_values[i]);
    m_start = m_end = m_capacity = 0;
    LetGo(m_proxy);
}

// ---- CDS_Priority -------------------------------------------------------------------------------

CDS_Priority::~CDS_Priority() { Clear(); }

void CDS_Priority::Resize(int32_t capacity)
{
    // Entries beyond the new capacity are released in both arrays before the blocks shrink.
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
        // The capacities stay at their old numbers, so Add sees that there is still no room and
        // gives up.
        return;
    }
    m_values = values;
    m_priorities = priorities;
    m_valueCapacity = m_priorityCapacity = capacity;
}

// Value and priority share an index in two parallel arrays. Nothing is sorted here; the greatest
// or least is searched for when it is asked for.
void CDS_Priority::Add(const RValue* value, const RValue* priority)
{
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
    int32_t best = 0;
    // Only a strictly better priority takes over, so the first of equals wins. For 5, 9, 9,
    // direction 1 gives index 1 and direction -1 gives index 0.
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

// The index must be valid; the callers check it first.
void CDS_Priority::RemoveAt(int32_t index)
{
    Release(&m_values[index]);
    Release(&m_priorities[index]);
    const int32_t last = m_count - 1;
    // The last entry fills the gap, so removal is quick but changes the order: taking index 1 from
    // A, B, C, D leaves A, D, C. This can also change which of several equal priorities is found
    // first.
    if (index != last) {
        m_values[index] = m_values[last];
        m_priorities[index] = m_priorities[last];
        m_values[last] = RValue_MakeUndefined();
        m_priorities[last] = RValue_MakeUndefined();
    }
    m_count = last;
}

bool CDS_Priority::TakeAt(int32_t index, RValue* out)
{
    // An empty queue gives -1 here. Out is then set to 0, whereas an empty stack or CDS_Queue
    // leaves it untouched.
    if (index < 0) {
        RValue_Free(out);
        *out = RValue_MakeReal(0.0);
        return false;
    }
    // Copied before RemoveAt, which releases the slot.
    RValue_Copy(out, &m_values[index]);
    RemoveAt(index);
    return true;
}

bool CDS_Priority::DeleteMax(RValue* out) { return TakeAt(FindMaxIndex(), out); }
bool CDS_Priority::DeleteMin(RValue* out) { return TakeAt(FindMinIndex(), out); }

void CDS_Priority::DeleteValue(const RValue* value)
{
    // Of several equal values only the first is removed.
    const int32_t index = FindValue(value);
    if (index >= 0)
        RemoveAt(index);
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority)
{
    // Changes the first equal value only; a value that is absent is not added.
    const int32_t index = FindValue(value);
    if (index < 0)
        return;
    StoreScope scope(m_proxy, DS_KIND_PRIORITY, this, priority);
    RValue_Copy(&m_priorities[index], priority);
}

RValue* CDS_Priority::FindPriority(const RValue* value) const
{
    const int32_t index = FindValue(value);
    // The pointer leads into the priority array, so it goes stale when the array is resized or an
    // entry is removed.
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
    // Resize returns nothing, so a capacity that did not change as asked is the sign that memory
    // ran out.
    if (m_valueCapacity != source->m_valueCapacity)
        return;
    StoreScope scope(m_proxy, DS_KIND_PRIORITY, this, source->m_proxy != nullptr);
    // Copies the unused slots too, which keeps both arrays valid up to the capacity that GCMark
    // walks.
    for (int32_t i = 0; i < m_valueCapacity; ++i) {
        RValue_Copy(&m_values[i], &source->m_values[i]);
        RValue_Copy(&m_priorities[i], &source->m_priorities[i]);
    }
    m_count = source->m_count;
}

void CDS_Priority::Clear()
{
    // Goes by capacity rather than m_count, so the slots after the last entry are freed as well
    // before the blocks are given back.
    for (int32_t i = 0; i < m_valueCapacity; ++i)
        RValue_Free(&m_values[i]);
    for (int32_t i = 0; i < m_priorityCapacity; ++i)
        RValue_Free(&m_priorities[i]);
    MM_FREE(m_values);
    MM_FREE(m_priorities);
    m_values = m_priorities = nullptr;
    m_count = m_valueCapacity = m_priorityCapacity = 0;
    LetGo(m_proxy);
}
