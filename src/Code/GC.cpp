/*
 * Keeps script objects in an indexed table and frees unreachable ones with a generational mark and
 * sweep that can stretch over several steps. GC_Step picks a generation and calls GC_Collect,
 * which greys the roots, drains the grey stack within a time budget, sweeps the protected index
 * range and, from generation 2 up, packs it. The write barrier fills the remembered sets, which
 * serve as roots when a generation is collected. Dead objects are freed on the main thread or
 * handed to a worker, whose lists GC_FinishHandOff must take back before the next sweep fills them
 * again.
 */
#include "Code/GC.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstddef>
#include <mutex>
#include <new>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Variable.h"
#include "Code/Object.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Support/Support_Clock.h"

// When false, stepping, the slow write barrier and the range notes for new objects all stop.
// g_GCCollectEachStep below pauses just the stepping, so the remembered sets stay up to date
// during the pause.
bool g_GCEnabled = true;
bool g_GCCollectEachStep = true;
bool g_GCForce = false;
bool g_GCNoCollect = false;
bool g_GCMultithreadRequested = true;
// Copied from g_GCMultithreadRequested at the start of each sweep, so a changed request takes
// effect there and not in the middle of a sweep.
bool g_GCMultithreadActive = true;
bool g_GCLookupDispose = true;
bool g_GCInProgress = false;

namespace {

constexpr int32_t kClockCheckInterval = 32;
constexpr double kWorkEstimateScale = 3.0;
// The weight of the newest slice in the running work estimate. Growth of 1000 objects adds 1000 *
// 3.0 * 0.02 = 60 entries, and the same growth at every slice settles at 3000.
constexpr double kWorkEstimateSmoothing = 0.02;
constexpr int32_t kRememberedSetInitialCapacity = 16;

// ---------------------------------------------------------------------------------------------
// The object table

struct GCObjectTable
{
    std::vector<ZVObjectBase*> objects; // null for a free slot
    // Filled by ReleaseIndex and emptied by compaction, after which the free slots below "fresh"
    // are found again by scanning.
    std::vector<int32_t> freeIndices;
    int32_t count = 0;
    int32_t scan = 0;  // where the search for a free slot starts
    int32_t fresh = 0; // every slot from here on is free (none was handed out since the table grew)
};

// An object waiting to be scanned. The force flag travels with it to GC_BeginMark, where it lets a
// root older than the collected generation be marked.
struct GreyEntry
{
    ZVObjectBase* object;
    bool force;
};

GCObjectTable s_table;
GCGeneration s_generations[kGCGenerationCount];
bool s_generationsMade = false;
std::vector<uint32_t> s_markBits;
std::vector<GreyEntry> s_grey;

int32_t s_allocationGeneration = 0;
// An object counts as marked when its m_lastMarkedCycle equals this number, so raising it unmarks
// the whole table without visiting any object.
int32_t s_cycle = 1;
int32_t s_stepCounter = 0;
int32_t s_nextGeneration = 0;
int32_t s_collectingGeneration = kGCIdleGeneration; // marking limit: 5 when idle
int32_t s_currentGeneration = 0;                    // the generation of the collection in progress
bool& s_inProgress = g_GCInProgress;
// Set from the grey entry just before its GCMark call and used up by the next GC_BeginMark.
bool s_forceMarking = true;
bool s_resurrecting = false; // marking what dead objects with "dispose" keep alive
int32_t s_protectedLow = 0;  // [low, high) while a collection is in progress
int32_t s_protectedHigh = 0;
int32_t s_markedCount = 0;
int32_t s_collectionMaxAge = 0;
int64_t s_markTimeBudget = 100;
double s_workEstimate = 0.0;
int32_t s_lastRecordedCount = -1;
bool s_collectionFinishedThisStep = false;
int32_t s_lastDisposeCount = 0;
int32_t s_lastCollectedGeneration = 0;

GCObjectContainer* s_rootContainer = nullptr;
GCExtraRootSource s_extraRootSource = nullptr;
GCRootMarker s_rootMarker = nullptr;
GCMethodCaller s_methodCaller = nullptr;

void EnsureGenerations()
{
    if (s_generationsMade)
        return;
    for (int32_t i = 0; i < kGCGenerationCount; ++i) {
        s_generations[i].m_generation = i;
        s_generations[i].m_rememberedSet = new GCObjectSet(kRememberedSetInitialCapacity);
    }
    s_generationsMade = true;
}

bool InProtectedRange(int32_t index) { return index >= s_protectedLow && index < s_protectedHigh; }

bool IsMarkedThisCycle(const ZVObjectBase* object) { return object->m_lastMarkedCycle == s_cycle; }

// Pulls the scan start back to the freed slot, so that a later search can find it without wrapping
// round.
void ReleaseIndex(int32_t index)
{
    s_table.objects[static_cast<size_t>(index)] = nullptr;
    s_table.freeIndices.push_back(index);
    --s_table.count;
    if (s_table.scan > index)
        s_table.scan = index;
}

// Tries freed indices, then the untouched tail, then a scan from the last position that wraps to
// the start. During a collection the protected range is passed over, because the sweep takes an
// object there without a mark bit for dead, and a newly registered object has none.
int32_t FindFreeIndex()
{
    const int32_t protectedSize = s_inProgress ? s_protectedHigh - s_protectedLow : 0;
    int32_t capacity = static_cast<int32_t>(s_table.objects.size());
    // Every protected slot counts as unusable here, even an empty one, so growth leaves room
    // outside the range. With capacity 100, 60 slots protected and 40 objects, 40 >= 40 grows the
    // table to 160 * 3 / 2 = 240. An empty table grows to 16.
    if (s_table.count >= capacity - protectedSize) {
        int32_t grown = (capacity + protectedSize) * 3 / 2;
        grown = std::max(grown, capacity + 16);
        s_table.objects.resize(static_cast<size_t>(grown), nullptr);
        capacity = grown;
    }
    while (!s_table.freeIndices.empty()) {
        const int32_t index = s_table.freeIndices.back();
        s_table.freeIndices.pop_back();
        // An index that fails this test is dropped from the list and not put back; its slot can
        // still be found by the scans below once the range is no longer protected.
        if (index < capacity && !(s_inProgress && InProtectedRange(index)) &&
            s_table.objects[static_cast<size_t>(index)] == nullptr)
            return index;
    }
    // The new slots of a grown table go lowest first.
    if (s_table.fresh < capacity && !(s_inProgress && InProtectedRange(s_table.fresh)))
        return s_table.fresh;
    // With no collection in progress both bounds equal the capacity, so the first loop covers
    // everything from the scan start and the second has nothing to do.
    const int32_t low = s_inProgress ? s_protectedLow : capacity;
    const int32_t high = s_inProgress ? s_protectedHigh : capacity;
    for (int32_t i = s_table.scan; i < std::min(capacity, low); ++i) {
        if (s_table.objects[static_cast<size_t>(i)] == nullptr)
            return i;
    }
    for (int32_t i = std::max(s_table.scan, high); i < capacity; ++i) {
        if (s_table.objects[static_cast<size_t>(i)] == nullptr)
            return i;
    }
    for (int32_t i = 0; i < std::min(s_table.scan, capacity); ++i) {
        if (!(s_inProgress && InProtectedRange(i)) && s_table.objects[static_cast<size_t>(i)] == nullptr)
            return i;
    }
    return -1; // cannot happen: the table grew to leave room outside the protected range
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Generation records

void GCGeneration::Add(ZVObjectBase* object)
{
    if (m_rememberedSet == nullptr)
        m_rememberedSet = new GCObjectSet(kRememberedSetInitialCapacity);
    // The object is both key and value, and the lookup first keeps a repeated store from inserting
    // it twice.
    if (m_rememberedSet->FindIndex(object) < 0)
        m_rememberedSet->Insert(object, object);
    // Lets GC_ForgetObject return at once for objects that were not put in a set.
    object->m_flags |= OBJECT_REMEMBERED;
}

void GCGeneration::Forget(ZVObjectBase* object)
{
    if (m_rememberedSet != nullptr && m_rememberedSet->Count() > 0)
        m_rememberedSet->Remove(object);
}

bool GCGeneration::Remembers(ZVObjectBase* object) const
{
    return m_rememberedSet != nullptr && m_rememberedSet->FindIndex(object) >= 0;
}

// Widens the index range that collections of this generation protect and sweep. An object outside
// the range would be missed by the sweep, so an object must be reported here when it enters a
// generation or changes its slot. A negative index means the object is not in the table.
void GCGeneration::IncludeIndex(int32_t index)
{
    if (index < 0)
        return;
    m_lowestIndex = std::min(m_lowestIndex, index);
    m_highestIndex = std::max(m_highestIndex, index);
}

// ---------------------------------------------------------------------------------------------
// The object table

int32_t GC_GetAllocationGeneration() { return s_allocationGeneration; }
void GC_SetAllocationGeneration(int32_t generation) { s_allocationGeneration = generation; }
int32_t GC_GetCycle() { return s_cycle; }

int32_t GC_RegisterObject(ZVObjectBase* object)
{
    const int32_t index = FindFreeIndex();
    s_table.objects[static_cast<size_t>(index)] = object;
    ++s_table.count;
    // The next scan starts at the slot just filled, so a run of registrations walks forward
    // instead of passing the same full slots again.
    s_table.scan = index;
    s_table.fresh = std::max(s_table.fresh, index + 1);
    object->m_tableIndex = index;
    return index;
}

// Has no effect unless the slot still holds this very object, which makes a second call harmless.
// It must run while m_generation is still the object's own, since GC_ForgetObject uses that to
// choose the sets to search.
void GC_UnregisterObject(ZVObjectBase* object)
{
    const int32_t index = object->m_tableIndex;
    if (index < 0 || static_cast<size_t>(index) >= s_table.objects.size() ||
        s_table.objects[static_cast<size_t>(index)] != object)
        return;
    GC_ForgetObject(object);
    ReleaseIndex(index);
    object->m_tableIndex = -1;
}

int32_t GC_ObjectCount() { return s_table.count; }
int32_t GC_TableCapacity() { return static_cast<int32_t>(s_table.objects.size()); }

ZVObjectBase* GC_ObjectAt(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_table.objects.size())
        return nullptr;
    return s_table.objects[static_cast<size_t>(index)];
}

// Needs the table index, so the object must have been registered before this call.
void GC_NoteNewObject(ZVObjectBase* object)
{
    if (!g_GCEnabled || object->m_generation < 0 || object->m_generation >= kGCGenerationCount)
        return;
    s_generations[object->m_generation].IncludeIndex(object->m_tableIndex);
}

void GC_ForgetObject(ZVObjectBase* object)
{
    // An object that never entered a remembered set is in none of them.
    if (object == nullptr || !s_generationsMade || (object->m_flags & OBJECT_REMEMBERED) == 0)
        return;
    // An object is remembered in sets no older than its own generation, so the search can stop
    // there. Resetting m_generation to 0 beforehand would leave entries in the older sets that
    // point at a freed object.
    const int32_t top = std::clamp(object->m_generation, 0, kGCGenerationCount - 1);
    for (int32_t i = 0; i <= top; ++i)
        s_generations[i].Forget(object);
    object->m_flags &= ~static_cast<uint32_t>(OBJECT_REMEMBERED);
}

// ---------------------------------------------------------------------------------------------
// Context stack and write barrier

GCContextStack g_GCContextStack;

void GC_GrowContextStack()
{
    GCContextStack& stack = g_GCContextStack;
    const int32_t capacity = stack.capacity < 64 ? 64 : stack.capacity * 2;
    // If realloc fails, the old block is still valid and the stack's fields have not been changed
    // yet, so the stack stays usable after the exception.
    auto** items = static_cast<ZVObjectBase**>(std::realloc(stack.items, sizeof(ZVObjectBase*) * size_t(capacity)));
    if (items == nullptr)
        throw std::bad_alloc(); // as the standard containers report it
    stack.items = items;
    stack.capacity = capacity;
}

#ifndef NDEBUG
// Checks in debug builds that a container is on the context stack when an array or object is
// stored, because the write barrier needs to know which object received the reference.
void GC_AssertStoreContext(const RValue* stored)
{
    if (!g_GCEnabled || stored == nullptr)
        return;
    const RValueKind kind = stored->Kind();
    const bool reference = (kind == VALUE_ARRAY || kind == VALUE_OBJECT) && stored->obj != nullptr;
    assert((!reference || g_GCContextStack.count > 0) && "a store of a reference found no object to report it for");
    (void)reference;
}
#endif

// Handles two separate dangers. A collection in progress may already have scanned the container,
// so the stored object is greyed now. And an older container may hold a younger object, which a
// collection of the younger generation would not see, so the remembered sets record it.
void GC_WriteBarrierSlow(ZVObjectBase* container, ZVObjectBase* stored)
{
    if (!g_GCEnabled || container == nullptr || stored == nullptr)
        return;
    EnsureGenerations();
    // While marking, a store must not hide an unmarked object behind one already scanned.
    const bool storedCanGrey = s_inProgress && InProtectedRange(stored->m_tableIndex) && !IsMarkedThisCycle(stored) &&
                               stored->m_generation <= s_collectingGeneration;
    bool greyed = false;
    if (storedCanGrey && (IsMarkedThisCycle(container) || !InProtectedRange(container->m_tableIndex))) {
        GC_MarkObject(stored, false);
        greyed = true;
    }
    const int32_t storedGeneration = std::clamp(stored->m_generation, 0, kGCGenerationCount - 1);
    const int32_t containerGeneration = std::clamp(container->m_generation, 0, kGCGenerationCount - 1);
    // A collection that could free the stored object also covers a container of the same or a
    // younger generation, and so finds the reference by normal marking.
    if (storedGeneration >= containerGeneration)
        return;
    // Say a generation 1 object is stored in a generation 4 container. The object enters set 1 and
    // the container enters sets 2 and 3, so that a collection of 1, 2 or 3 starts from something
    // that leads to the object.
    s_generations[storedGeneration].Add(stored);
    // The remembered sets were read when the collection began, so an entry added now would come
    // too late for it. The older container may also be beyond the marking limit and go unscanned,
    // hence the direct grey.
    if (!greyed && storedCanGrey)
        GC_MarkObject(stored, false);
    for (int32_t g = storedGeneration + 1; g < containerGeneration; ++g)
        s_generations[g].Add(container);
}

// ---------------------------------------------------------------------------------------------
// Roots

void GC_SetRootContainer(GCObjectContainer* container) { s_rootContainer = container; }
GCObjectContainer* GC_GetRootContainer() { return s_rootContainer; }

void GC_AddRoot(ZVObjectBase* object)
{
    if (s_rootContainer == nullptr || object == nullptr)
        return;
    s_rootContainer->Insert(object);
    // The container is a long-lived object, so the store must be reported like any other, or a
    // collection of a younger generation could free the new root.
    GC_WriteBarrier(s_rootContainer, object);
}

// Takes the object out of the container but leaves the remembered sets alone. An entry there can
// keep the object marked for some further collections.
void GC_RemoveRoot(ZVObjectBase* object)
{
    // A game instance's physics body has left its world already (the room's instance release).
    if (s_rootContainer != nullptr && object != nullptr)
        s_rootContainer->Remove(object);
}

void GC_CreateRoots()
{
    EnsureGenerations();
    const int32_t saved = s_allocationGeneration;
    // The globals struct and the root container are made with the allocation generation at 4,
    // which is put back at the end so that ordinary objects are not affected.
    s_allocationGeneration = 4;
    if (g_GlobalVariables == nullptr) {
        RValue holder;
        g_GlobalVariables = RValue_SetNewStruct(&holder);
    }
    if (s_rootContainer == nullptr) {
        s_rootContainer = new GCObjectContainer();
        g_GlobalVariables->AddObject("ObjectContainer", s_rootContainer, 0);
    }
    // Collecting generation 4 starts from this set, so the globals, and through them the root
    // container, are reached there.
    s_generations[4].Add(g_GlobalVariables);
    s_allocationGeneration = saved;
}

// Drops the pointers without freeing the objects. The globals leave their remembered sets first,
// so no collection starts from them afterwards.
void GC_ReleaseRoots()
{
    if (g_GlobalVariables != nullptr)
        GC_ForgetObject(g_GlobalVariables);
    g_GlobalVariables = nullptr;
    s_rootContainer = nullptr;
}

void GC_SetExtraRootSource(GCExtraRootSource source) { s_extraRootSource = source; }
void GC_SetRootMarker(GCRootMarker marker) { s_rootMarker = marker; }
void GC_SetMethodCaller(GCMethodCaller caller) { s_methodCaller = caller; }

// ---------------------------------------------------------------------------------------------
// Marking

void GC_MarkObject(ZVObjectBase* object, bool force)
{
    // The grey flag covers objects still waiting and the cycle number those already scanned, so an
    // object is pushed at most once per cycle and reference loops come to an end.
    if (object == nullptr || (object->m_flags & OBJECT_GREY) != 0 || IsMarkedThisCycle(object))
        return;
    // Objects older than the collected generation are not freed by this collection, so they are
    // not traced unless they come in as roots. What they hold in younger generations is covered by
    // the remembered sets.
    if (!force && object->m_generation > s_collectingGeneration)
        return;
    object->m_flags |= OBJECT_GREY;
    s_grey.push_back({object, force});
}

void GC_MarkValue(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_ARRAY:
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        if (value->obj != nullptr)
            GC_MarkObject(value->obj, false);
        break;
    default: break;
    }
}

// Claims the object for the current cycle. It returns true for the first claim and false for an
// object that is already marked or is beyond the generation limit without being forced.
bool GC_BeginMark(ZVObjectBase* object, uint32_t* bits, int32_t bitCount)
{
    // The force flag is read and cleared before any return, so it applies to the one object it was
    // set for and cannot carry over to another.
    const bool force = s_forceMarking;
    s_forceMarking = false;
    if (!force && object->m_generation > s_collectingGeneration)
        return false;
    if (IsMarkedThisCycle(object))
        return false;
    object->m_lastMarkedCycle = s_cycle;
    ++s_markedCount;
    // Reached again: a later death calls "dispose" again. What a dead object's "dispose" keeps
    // alive keeps its own state, and so does an object marked as a root of the collection (a
    // younger collection marks what its remembered set names, and the older objects behind such
    // an entry may be dead themselves): only a path from the roots shows it is reached again.
    if (!s_resurrecting && !force)
        object->m_flags &= ~static_cast<uint32_t>(OBJECT_DISPOSED);
    // Index 70 sets bit 6 of word 2, as 70 >> 5 is 2 and 70 & 31 is 6. An index past the array,
    // possible when the table grew in mid-collection, gets a cycle number but no bit.
    const int32_t index = object->m_tableIndex;
    if (index >= 0 && index < bitCount && bits != nullptr)
        bits[index >> 5] |= 1u << (index & 31);
    return true;
}

bool GC_IsMarkedThisCycle(const ZVObjectBase* object) { return object != nullptr && IsMarkedThisCycle(object); }

namespace {

int32_t MarkBitCount() { return static_cast<int32_t>(s_markBits.size() * 32); }

// An index beyond the array reads as unmarked.
bool IsMarkBitSet(int32_t index)
{
    return index >= 0 && index < MarkBitCount() && (s_markBits[static_cast<size_t>(index >> 5)] >> (index & 31)) & 1u;
}

void ProcessGreyEntry()
{
    // The entry is copied and popped before its object is scanned, since scanning can push more
    // entries and move the vector's storage.
    const GreyEntry entry = s_grey.back();
    s_grey.pop_back();
    s_forceMarking = entry.force;
    entry.object->GCMark(s_markBits.data(), MarkBitCount());
    // Cleared after the scan and not before, so that the object cannot be pushed again while it is
    // being scanned.
    entry.object->m_flags &= ~static_cast<uint32_t>(OBJECT_GREY);
}

void DrainGreyStack()
{
    while (!s_grey.empty())
        ProcessGreyEntry();
}

void ClearGreyStack()
{
    // The flags must go together with the entries: an object left with OBJECT_GREY set would be
    // refused by GC_MarkObject from then on.
    for (const GreyEntry& entry : s_grey)
        entry.object->m_flags &= ~static_cast<uint32_t>(OBJECT_GREY);
    s_grey.clear();
}

// Rounds up to whole words, so 33 slots need 2. A new collection clears all bits, while a
// continued one just adds zero words and keeps the marks of its earlier slices.
void ResizeMarkBits(bool clearAll)
{
    const size_t words = (s_table.objects.size() + 31) / 32;
    if (clearAll)
        s_markBits.assign(words, 0u);
    else if (words > s_markBits.size())
        s_markBits.resize(words, 0u);
}

void ShrinkRememberedSet(GCGeneration& record)
{
    GCObjectSet* set = record.m_rememberedSet;
    if (set == nullptr)
        return;
    const int32_t count = set->Count();
    // Rebuilds a set that is less than one sixteenth full. With 10 entries in a capacity of 256,
    // 256 exceeds 160; 10 * 1.6666666 is about 16.7, so the new capacity is 32. An emptied large
    // set goes back to 16.
    if (set->Capacity() <= 16 || set->Capacity() <= 16 * count)
        return;
    const double wanted = count * 1.6666666;
    int32_t capacity = 16;
    while (capacity < wanted)
        capacity <<= 1;
    auto* rebuilt = new GCObjectSet(capacity);
    int32_t position = 0;
    while (auto* entry = set->NextUsed(&position, nullptr))
        rebuilt->Insert(entry->key, entry->value);
    delete set;
    record.m_rememberedSet = rebuilt;
}

// Gives up a half-done marking without undoing the marks. They do no harm, because the next
// collection raises s_cycle and clears the mark bits.
void AbandonCollection()
{
    ClearGreyStack();
    s_inProgress = false;
    s_collectingGeneration = kGCIdleGeneration;
    s_protectedLow = s_protectedHigh = 0;
}

// ---------------------------------------------------------------------------------------------
// "dispose"

int32_t s_disposeId = -1;

// The callable "dispose" of a plain struct (own or inherited), or null.
CScriptRef* FindDispose(ZVObjectBase* object)
{
    if (!g_GCLookupDispose || s_disposeId < 0 || object->m_kindIndex != OBJECT_KIND_STRUCT ||
        object->m_slots != nullptr)
        return nullptr;
    ZVObjectBase* holder = object;
    // The depth limit ends the walk on a prototype chain that loops or is extremely long.
    for (int32_t depth = 0; holder != nullptr && depth < 64; ++depth, holder = holder->m_prototype) {
        if (holder->m_properties == nullptr)
            continue;
        const int32_t slot = holder->m_properties->FindIndex(s_disposeId);
        if (slot < 0)
            continue;
        const RValue* value = holder->m_properties->EntryAt(slot).value;
        if (value->Kind() == VALUE_OBJECT && value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF)
            return static_cast<CScriptRef*>(value->obj);
        // The nearest "dispose" decides: one that is not a callable hides a callable one further
        // up the chain.
        return nullptr;
    }
    return nullptr;
}

void CallDispose(ZVObjectBase* object)
{
    // Looked up again and not kept from the sweep, because a "dispose" that ran earlier in the
    // same batch may have changed or removed this one.
    CScriptRef* method = FindDispose(object);
    if (method == nullptr)
        return;
    // A method bound to another object runs on that object; otherwise it runs on the dying one.
    ZVObjectBase* self = object;
    if (method->m_boundSelf.Kind() == VALUE_OBJECT && method->m_boundSelf.obj != nullptr)
        self = method->m_boundSelf.obj;
    RValueTemp result;
    if (method->m_native != nullptr)
        method->m_native(&result.cell, Object_AsInstance(self), Object_AsInstance(self), 0, nullptr);
    else if (method->m_compiled != nullptr)
        method->m_compiled(Object_AsInstance(self), Object_AsInstance(self), &result.cell, 0, nullptr);
    else if (s_methodCaller != nullptr)
        s_methodCaller(method, self, &result.cell);
}

// ---------------------------------------------------------------------------------------------
// Background freeing: the hand-off state

struct GCThreadState
{
    CThread* thread = nullptr;
    std::vector<ZVObjectBase*> handOff;
    // Stays above zero from the hand-over until CompleteHandOff, so it also tells of lists that
    // the thread has finished with but nobody has taken back.
    int32_t workCount = 0;
    GCHandOffLists lists;
    // Work is pending while the two counters differ. During that time handOff and lists belong to
    // the side processing them, and the main thread must leave them alone.
    std::atomic<uint32_t> requested{0};
    std::atomic<uint32_t> done{0};
    std::atomic<bool> urgent{false};
    std::atomic<int64_t> lastPassTime{0};
    std::mutex mutex;
    std::condition_variable wake;     // the thread's sleep
    std::condition_variable finished; // the main thread's wait
};

GCThreadState s_thread;

bool WorkPending()
{
    // The acquire pairs with the release in ProcessHandOff: once the counters are seen as equal,
    // everything written to the lists can be read as well.
    return s_thread.done.load(std::memory_order_acquire) != s_thread.requested.load(std::memory_order_relaxed);
}

bool ThreadUsable() { return s_thread.thread != nullptr && s_thread.thread->IsRunning(); }

// The thread's pass over one handed-over list.
void ProcessHandOff()
{
    // FreeDeferred gets the lists to note what is left to do. Pools and reference counts are then
    // settled by CompleteHandOff on the main thread, without locks here.
    GCHandOffLists& lists = s_thread.lists;
    for (int32_t i = 0; i < s_thread.workCount; ++i)
        s_thread.handOff[static_cast<size_t>(i)]->FreeDeferred(&lists);
    {
        // Raised under the lock so that a main thread about to sleep cannot miss it.
        std::lock_guard<std::mutex> lock(s_thread.mutex);
        s_thread.done.fetch_add(1, std::memory_order_release);
    }
    s_thread.finished.notify_all();
}

// Works on one hand-off per round and sleeps in between, for a time fitted to the game's frame
// length. An ordinary hand-over does not wake it and is picked up when the sleep ends.
int GCThread_Body(CThread* thread)
{
    bool firstPass = true;
    bool firstSleep = true;
    int64_t previousPass = 0;
    double previousSleep = 0.0;
    while (!thread->IsStopRequested()) {
        const int64_t now = Clock_GetMicroseconds();
        const bool pending = s_thread.requested.load(std::memory_order_acquire) !=
                             s_thread.done.load(std::memory_order_relaxed);
        int64_t deadline = now;
        if (!firstPass) {
            // A rate beyond int32 (a damaged game speed) paces the thread as a million steps a
            // second would; NaN and rates below 2 as one.
            const double rate = g_GameClock.GetFps();
            const int32_t fps = rate >= 2.0 ? static_cast<int32_t>(std::min(rate, 1000000.0)) : 1;
            const int64_t frame = 1000000 / fps;
            // The round may last one frame at most, capped at 40 ms. At 60 steps a second a frame
            // is 16666 microseconds; at 10 it would be 100000 and is cut to 40000. With work
            // pending, the time since the last round is a further limit.
            int64_t budget = pending ? now - previousPass : frame;
            budget = std::min<int64_t>(std::min<int64_t>(budget, frame), 40000);
            deadline = now + budget;
        }
        if (pending)
            ProcessHandOff();
        previousPass = now;
        // The first round skips the sleep, so that previousPass holds a real time before a budget
        // is derived from it.
        if (firstPass) {
            firstPass = false;
            continue;
        }
        s_thread.lastPassTime.store(Clock_GetMicroseconds() - now, std::memory_order_relaxed);
        const double remaining = static_cast<double>(deadline - Clock_GetMicroseconds());
        double sleep = 0.0;
        // The sleep creeps up from zero by 2% of the gap each round, to at most 70% of the time
        // left. With 10000 microseconds left each time it goes 0, 200, 396 and so on. A passed
        // deadline gives a negative value, which is raised to 0 below.
        if (!firstSleep) {
            if (previousSleep > 0.7 * remaining)
                sleep = 0.7 * remaining;
            else
                sleep = previousSleep + 0.02 * (remaining - previousSleep);
        }
        sleep = std::max(sleep, 0.0);
        firstSleep = false;
        previousSleep = sleep;
        // A main thread that waits for the work, and a stop request, cut the sleep short.
        std::unique_lock<std::mutex> lock(s_thread.mutex);
        s_thread.wake.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(sleep)), [thread] {
            return thread->IsStopRequested() || (s_thread.urgent.load(std::memory_order_acquire) &&
                                                 s_thread.requested.load(std::memory_order_acquire) !=
                                                     s_thread.done.load(std::memory_order_relaxed));
        });
    }
    return 0;
}

// The release on the counter publishes handOff and workCount to the thread. The previous hand-off
// must have been completed, since its list and count are reused here.
void HandOver()
{
    if (s_thread.handOff.empty())
        return;
    s_thread.workCount = static_cast<int32_t>(s_thread.handOff.size());
    s_thread.requested.fetch_add(1, std::memory_order_release);
}

// Finishes on the main thread what the thread's pass put off. It must not run while work is
// pending, as the lists would still be written to.
void CompleteHandOff()
{
    GCHandOffLists& lists = s_thread.lists;
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
        if (lists.poolHead[kind] != nullptr)
            ObjectPool_PutChain(kind, lists.poolHead[kind], lists.poolTail[kind], lists.poolCount[kind]);
        lists.poolHead[kind] = lists.poolTail[kind] = nullptr;
        lists.poolCount[kind] = 0;
    }
    for (auto it = lists.decref.rbegin(); it != lists.decref.rend(); ++it) {
        RValue* cell = it->cell;
        switch (cell->Kind()) {
        case VALUE_ARRAY:
            if (cell->arr != nullptr)
                Array_Release(cell->arr);
            break;
        case VALUE_STRING: RValue_Free(cell); break;
        default: g_DebugConsole->Output("Invalid rval found in decref list\n"); break;
        }
        // The cell is emptied once its reference is released, so that neither a pool nor a later
        // reader finds the old reference in it.
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = VALUE_UNDEFINED;
        if (it->poolCell)
            RValuePool_Release(cell);
    }
    for (void* block : lists.blockFree)
        MM_FREE(block);
    // Arrays are deleted after the decref list is done, because releasing a cell there can still
    // touch the count of an array that waits here.
    for (auto it = lists.arrayFree.rbegin(); it != lists.arrayFree.rend(); ++it) {
        if (*it == nullptr)
            g_DebugConsole->Output("NULL array found in free list\n");
        else
            delete *it;
    }
    if (lists.returnedHead != nullptr)
        RValuePool_ReleaseChain(lists.returnedHead, lists.returnedTail, lists.returnedCount);
    lists.returnedHead = lists.returnedTail = nullptr;
    lists.returnedCount = 0;
    lists.decref.clear();
    lists.blockFree.clear();
    lists.arrayFree.clear();
    s_thread.handOff.clear();
    s_thread.workCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Sweeping

// Frees dead objects on the main thread: every object's contents are released before any
// object is deleted, since releasing an array value changes another (maybe dead) array's count.
void FreeOnMainThread(std::vector<ZVObjectBase*>& dead)
{
    // The generation is reset after the object leaves the table, since the search of the
    // remembered sets depends on it.
    for (ZVObjectBase* object : dead) {
        object->PrepareFree();
        GC_UnregisterObject(object);
        object->m_generation = 0;
    }
    for (ZVObjectBase* object : dead) {
        object->m_className = nullptr;
        object->m_prototype = nullptr;
        object->ReleaseForFree();
    }
    for (ZVObjectBase* object : dead)
        object->Destroy();
}

std::vector<ZVObjectBase*> s_dead;
std::vector<ZVObjectBase*> s_mainThreadDead;
// Filled by Sweep and emptied at the end of GC_Collect, which calls the methods once the
// collection is closed.
std::vector<ZVObjectBase*> s_toDispose;

// The generation test matters because older objects can lie in the same index range. They may have
// no mark just because this collection did not trace them.
bool IsDeadCandidate(int32_t index, ZVObjectBase* object, int32_t generation)
{
    return object != nullptr && !IsMarkBitSet(index) && object->m_generation <= generation;
}

void Sweep(int32_t generation)
{
    g_GCMultithreadActive = g_GCMultithreadRequested;
    const bool threaded = g_GCMultithreadActive && ThreadUsable();
    GCGeneration& record = s_generations[generation];
    record.m_freed = 0;
    const int32_t low = std::max(s_protectedLow, 0);
    const int32_t high = std::min(s_protectedHigh, static_cast<int32_t>(s_table.objects.size()));

    // A dead object with a "dispose" keeps all it refers to for this collection: its method
    // runs after the sweep, when nothing it can reach has been freed.
    s_disposeId = g_GCLookupDispose ? Variable_FindIdByName(nullptr, "dispose") : -1;
    s_toDispose.clear();
    if (s_disposeId >= 0) {
        // The whole list is gathered before anything is marked. Otherwise marking one dead object
        // could reach a second one with its own "dispose" and hide it from this search.
        for (int32_t i = low; i < high; ++i) {
            ZVObjectBase* object = s_table.objects[static_cast<size_t>(i)];
            if (IsDeadCandidate(i, object, generation) && (object->m_flags & OBJECT_DISPOSED) == 0 &&
                FindDispose(object) != nullptr)
                s_toDispose.push_back(object);
        }
        if (!s_toDispose.empty()) {
            s_resurrecting = true;
            for (ZVObjectBase* object : s_toDispose)
                GC_MarkObject(object, true);
            DrainGreyStack();
            s_resurrecting = false;
        }
    }

    s_collectingGeneration = kGCIdleGeneration;
    s_dead.clear();
    // The dead are listed before any is freed, because freeing empties table slots and the loop
    // tests the marks by slot.
    for (int32_t i = low; i < high; ++i) {
        ZVObjectBase* object = s_table.objects[static_cast<size_t>(i)];
        if (!IsDeadCandidate(i, object, generation))
            continue;
        if (object->m_tableIndex != i)
            g_DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", object->m_tableIndex, i);
        s_dead.push_back(object);
    }
    record.m_freed = static_cast<int32_t>(s_dead.size());

    if (threaded) {
        s_mainThreadDead.clear();
        for (ZVObjectBase* object : s_dead) {
            // Script references are freed on the main thread even when the rest goes to the
            // worker.
            if (object->m_kindIndex == OBJECT_KIND_SCRIPTREF) {
                s_mainThreadDead.push_back(object);
                continue;
            }
            object->PrepareFree();
            // The object leaves the table and the remembered sets before the hand-over, so the
            // main thread can no longer reach it through them while the worker frees it.
            GC_UnregisterObject(object);
            s_thread.handOff.push_back(object);
        }
        FreeOnMainThread(s_mainThreadDead);
        HandOver();
    } else {
        FreeOnMainThread(s_dead);
    }
    s_dead.clear();
}

// Objects of generations below g - 1 move up one generation and the range's objects are packed
// at its low end in their old order.
void PromoteAndCompact(int32_t generation)
{
    // The ranges of the collected generations are emptied and then rebuilt while the objects are
    // visited. Table indices change here, so one read before this call must be read again from
    // m_tableIndex.
    int32_t low = INT_MAX;
    int32_t high = -1;
    for (int32_t i = 0; i <= generation; ++i) {
        low = std::min(low, s_generations[i].m_lowestIndex);
        high = std::max(high, s_generations[i].m_highestIndex);
        s_generations[i].m_lowestIndex = INT_MAX;
        s_generations[i].m_highestIndex = -1;
    }
    if (high < low)
        return;
    high = std::min(high, static_cast<int32_t>(s_table.objects.size()) - 1);
    int32_t destination = low;
    for (int32_t i = low; i <= high; ++i) {
        ZVObjectBase* object = s_table.objects[static_cast<size_t>(i)];
        if (object == nullptr)
            continue;
        // Collecting generation 3 moves generation 0 to 1 and 1 to 2, while 2 and 3 stay.
        // GC_Collect moves the remembered sets by the same rule, and the two must agree.
        if (object->m_generation < generation - 1)
            ++object->m_generation;
        // Live objects at 10, 12 and 15 end up at 10, 11 and 12. The destination is never ahead of
        // the slot being read, so no unread object is overwritten.
        if (destination != i) {
            s_table.objects[static_cast<size_t>(destination)] = object;
            s_table.objects[static_cast<size_t>(i)] = nullptr;
            object->m_tableIndex = destination;
        }
        s_generations[std::clamp(object->m_generation, 0, kGCGenerationCount - 1)].IncludeIndex(destination);
        ++destination;
    }
    // The listed indices may now name filled slots. The scan start is set no higher than the first
    // slot after the packed objects, so that the space gained is found.
    s_table.freeIndices.clear();
    s_table.scan = std::min(s_table.scan, destination);
}

void UpdateStatistics(int32_t generation, int64_t sliceTime)
{
    GCGeneration& record = s_generations[generation];
    const int32_t marked = s_markedCount;
    // The first collection of a generation sets the baseline that GC_Step later measures growth
    // against.
    if (record.m_lastCollectionFrame == -1) {
        record.m_baselineMarked = marked;
        record.m_baselineFreed = record.m_freed;
        record.m_baselineGeneration = generation;
    } else if (s_stepCounter - record.m_lastCollectionFrame > 1) {
        record.m_baselineGeneration = generation;
        // An older generation collected since this one's last turn changes what is normal, so the
        // baseline starts afresh. With 50 freed and 200 marked the ratio becomes 0.25; with
        // nothing marked it is set to 4096 to avoid dividing by zero.
        for (int32_t older = generation + 1; older < kGCGenerationCount; ++older) {
            if (s_generations[older].m_lastCollectionFrame > record.m_lastCollectionFrame) {
                record.m_baselineMarked = marked;
                record.m_ratio = marked < 1 ? 4096.0f : static_cast<float>(record.m_freed) / static_cast<float>(marked);
                record.m_previousMaxAge = record.m_maxAge;
                record.m_baselineGeneration = older;
            }
        }
    }
    record.m_maxAge = s_collectionMaxAge;
    record.m_lastCollectionFrame = s_stepCounter;
    record.m_marked = marked;
    // Adds the last slice, as earlier slices added their own time when they returned.
    record.m_collectionTime += sliceTime;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Collection

void GC_Collect(int32_t generation, int32_t /*stepCounter*/, bool runToCompletion)
{
    EnsureGenerations();
    const int64_t start = Clock_GetMicroseconds();
    // Must come before s_inProgress changes: the flag still tells whether the bits belong to a
    // marking under way or can be cleared.
    ResizeMarkBits(!s_inProgress);
    int64_t deadline = start + s_markTimeBudget;
    if (s_inProgress) {
        // A continued collection keeps the generation it began with, whatever the caller passes.
        generation = s_currentGeneration;
    } else {
        if (generation < 0 || generation >= kGCGenerationCount)
            return;
        ++s_cycle;
        GCGeneration& record = s_generations[generation];
        record.m_collectionTime = 0;
        int32_t low = INT_MAX;
        int32_t high = -1;
        for (int32_t i = 0; i <= generation; ++i) {
            low = std::min(low, s_generations[i].m_lowestIndex);
            high = std::max(high, s_generations[i].m_highestIndex);
        }
        // No recorded objects gives the empty range [0, 0). Otherwise the highest index is raised
        // by one to make the range half open.
        if (high < low)
            low = high = 0;
        else
            high += 1;
        s_protectedLow = low;
        s_protectedHigh = high;
        ClearGreyStack();
        s_inProgress = true;
        s_markedCount = 0;
        s_collectionMaxAge = 0;
        s_collectingGeneration = generation;
        s_currentGeneration = generation;
        if (record.m_rememberedSet != nullptr) {
            int32_t position = 0;
            while (auto* entry = record.m_rememberedSet->NextUsed(&position, nullptr)) {
                ZVObjectBase* object = entry->key;
                if (object->m_generation == generation)
                    s_collectionMaxAge = std::max(s_collectionMaxAge, s_cycle - object->m_creationCycle);
                // Forced, because the set can hold containers older than the collected generation,
                // which the limit would otherwise turn away.
                GC_MarkObject(object, true);
            }
        }
    }

    // The script instances of other subsystems are roots at every slice.
    GCGeneration& record = s_generations[generation];
    // Gathered again at every slice, since the running game can change these roots between two
    // slices. Those already grey or marked are passed over.
    record.m_roots.clear();
    if (s_extraRootSource != nullptr) {
        ZVObjectBase* extra[3] = {};
        const int32_t count = std::min(s_extraRootSource(extra, 3), 3);
        for (int32_t i = 0; i < count; ++i) {
            if (extra[i] != nullptr)
                record.m_roots.push_back(extra[i]);
        }
    }
    for (ZVObjectBase* root : record.m_roots) {
        if ((root->m_flags & OBJECT_GREY) == 0 && !IsMarkedThisCycle(root))
            GC_MarkObject(root, true);
    }
    if (s_rootMarker != nullptr)
        s_rootMarker();

    if (s_lastRecordedCount >= 0) {
        // The more the table has grown since the last slice, the more entries must be marked
        // before time may stop the work, so that marking keeps up with allocation. A shrinking
        // table counts as no growth.
        const double growth = std::max(0, s_table.count - s_lastRecordedCount);
        s_workEstimate = (1.0 - kWorkEstimateSmoothing) * s_workEstimate +
                         growth * kWorkEstimateScale * kWorkEstimateSmoothing;
    }
    s_lastRecordedCount = s_table.count;
    const int64_t minimumWork = static_cast<int64_t>(s_workEstimate);

    int64_t processed = 0;
    while (!s_grey.empty()) {
        ProcessGreyEntry();
        ++processed;
        // The clock is read once in 32 entries. With a minimum of 100 entries the first reading
        // comes at entry 128.
        if (!runToCompletion && processed >= minimumWork && processed % kClockCheckInterval == 0) {
            const int64_t now = Clock_GetMicroseconds();
            // Returning here leaves s_inProgress set and the grey stack as it is, and the next
            // GC_Step carries on from there. With nothing left to mark it is better to go on to
            // the sweep.
            if (now > deadline && !s_grey.empty()) {
                record.m_collectionTime += now - start;
                return;
            }
        }
    }

    // Marking is finished. The sweep waits while the thread still works on the last hand-off,
    // unless the collection must finish now.
    if (ThreadUsable() && WorkPending()) {
        // Marking is complete but the sweep is put off. The next slice greys the roots again,
        // marks what has changed and comes back to this point.
        if (!runToCompletion) {
            record.m_collectionTime += Clock_GetMicroseconds() - start;
            return;
        }
        GC_FinishHandOff();
    } else if (s_thread.workCount > 0) {
        GC_FinishHandOff();
    }

    Sweep(generation);

    // Remembered sets move up with the objects that promotion moves up.
    for (int32_t i = generation - 2; i >= 0; --i) {
        // Runs from the older sets to the younger so that an entry moves up by one. In the other
        // direction the entries of set 0 would be carried on through every later set.
        GCObjectSet* set = s_generations[i].m_rememberedSet;
        if (set == nullptr)
            continue;
        int32_t position = 0;
        while (auto* entry = set->NextUsed(&position, nullptr))
            s_generations[i + 1].Add(entry->key);
        delete set;
        s_generations[i].m_rememberedSet = new GCObjectSet(kRememberedSetInitialCapacity);
    }
    if (generation >= 2)
        PromoteAndCompact(generation);

    UpdateStatistics(generation, Clock_GetMicroseconds() - start);
    // The collection is closed before any "dispose" runs, so script code can allocate in the whole
    // table again and can even start another collection.
    s_inProgress = false;
    s_protectedLow = s_protectedHigh = 0;
    s_collectionFinishedThisStep = true;
    s_lastCollectedGeneration = generation;

    // "dispose" runs now that nothing it can reach has been freed; its object is freed when a
    // later collection finds it dead again.
    std::vector<ZVObjectBase*> disposing;
    // Moved to a local list, because a collection started from within a "dispose" would refill
    // s_toDispose during the loop.
    disposing.swap(s_toDispose);
    // All are flagged before the first call, so a collection started by one of the methods does
    // not pick the others a second time.
    for (ZVObjectBase* object : disposing)
        object->m_flags |= OBJECT_DISPOSED;
    s_lastDisposeCount = static_cast<int32_t>(disposing.size());
    for (ZVObjectBase* object : disposing)
        CallDispose(object);
}

void GC_Step(int32_t requestedGeneration)
{
    if (!g_GCEnabled || !(g_GCCollectEachStep || g_GCForce))
        return;
    EnsureGenerations();
    bool runToCompletion = false;
    // A forced or explicit request drops a marking under way and starts over, and then runs to the
    // end in this one call.
    if (g_GCForce || requestedGeneration >= 0) {
        if (s_inProgress)
            AbandonCollection();
        runToCompletion = true;
    }
    g_GCForce = false;
    if (!s_inProgress) {
        if (requestedGeneration >= 0)
            s_nextGeneration = std::min(requestedGeneration, kGCGenerationCount - 1);
        // Only sets younger than the coming collection are shrunk, and only between collections.
        for (int32_t i = 0; i < s_nextGeneration; ++i)
            ShrinkRememberedSet(s_generations[i]);
    }
    const int32_t generation = s_inProgress ? s_currentGeneration : s_nextGeneration;
    GC_Collect(generation, s_stepCounter, runToCompletion);
    // The choice of the next generation and the step counter wait until the collection has
    // finished.
    if (s_inProgress)
        return;

    const GCGeneration& record = s_generations[generation];
    bool promote = false;
    // Without a baseline, or after a collection that was both small and quick, the next one goes
    // back to generation 0.
    if (record.m_baselineMarked == 0 || (record.m_marked <= 200 && record.m_collectionTime <= 500)) {
        promote = false;
    } else {
        // Compares the survivors now with those of the baseline. A baseline of 1000 marked and 200
        // freed leaves 800; 2000 marked and 300 freed now leave 1700, and 1700 / 800 is above 2,
        // so an older generation comes next.
        const int32_t divisor = record.m_baselineMarked - record.m_baselineFreed;
        const double growth = divisor > 0 ? static_cast<double>(record.m_marked - record.m_freed) / divisor : 0.0;
        if (growth > 2.0) {
            promote = true;
        } else if (generation < 3 && record.m_marked > 0) {
            GCGeneration& mutableRecord = s_generations[generation];
            // Measures how much was freed for the marking done. With a stored ratio of 0.5 and a
            // value of 0.2 now, 0.2 / 0.5 = 0.4 is below one half, so collecting this generation
            // no longer pays and an older one is tried.
            const double q = static_cast<double>(record.m_freed) / record.m_marked;
            if (record.m_ratio == 0.0f)
                promote = true;
            else if (record.m_ratio > 0.0f)
                promote = q < 4.0 && q / record.m_ratio < 0.5;
            // Raising the stored ratio by 10% each time makes the test above easier to pass, so an
            // older generation gets its turn sooner or later.
            if (record.m_ratio > 0.0f)
                mutableRecord.m_ratio *= 1.1f;
        }
        // Taking more than twice as long as the next younger generation did is also a reason to
        // move up.
        if (!promote && (generation == 1 || generation == 2) && s_generations[generation - 1].m_collectionTime > 0) {
            promote = static_cast<double>(record.m_collectionTime) /
                          static_cast<double>(s_generations[generation - 1].m_collectionTime) >
                      2.0;
        }
    }
    if (promote) {
        s_nextGeneration = generation + 1;
        // Steps do not climb to generation 4 by themselves; that takes an explicit request.
        // Resetting the baseline makes generation 3 measure its growth from its present size.
        if (s_nextGeneration > 3) {
            s_nextGeneration = 3;
            s_generations[3].m_baselineMarked = s_generations[3].m_marked;
        }
    } else {
        s_nextGeneration = 0;
    }
    ++s_stepCounter;
}

void GC_CollectAll()
{
    if (!g_GCEnabled || g_GCNoCollect)
        return;
    const bool saved = g_GCCollectEachStep;
    // GC_Step would return at once with stepping paused, so it is switched on for these passes and
    // put back afterwards.
    g_GCCollectEachStep = true;
    // Objects whose "dispose" ran in a pass are freed by the next one (a few passes at most: a
    // "dispose" may make new objects with their own).
    for (int32_t pass = 0; pass < 4; ++pass) {
        s_lastDisposeCount = 0;
        GC_Step(4);
        if (s_lastDisposeCount == 0)
            break;
    }
    g_GCCollectEachStep = saved;
    GC_FinishHandOff();
}

void GC_ResetGenerations()
{
    // The thread's lists and any open marking are settled first, because the sets that the grey
    // objects may have come from are deleted below.
    GC_FinishHandOff();
    if (s_inProgress)
        AbandonCollection();
    s_nextGeneration = 0;
    s_stepCounter = 0;
    for (int32_t i = 0; i < kGCGenerationCount; ++i) {
        GCGeneration& record = s_generations[i];
        // Assigning a fresh record overwrites the pointer, so the old set has to be deleted before
        // that.
        delete record.m_rememberedSet;
        record = GCGeneration();
        record.m_generation = i;
        record.m_rememberedSet = new GCObjectSet(kRememberedSetInitialCapacity);
    }
    s_generationsMade = true;
}

// The order matters: objects still with the thread are taken back before the roots are dropped and
// the shared object state is reset.
void GC_Shutdown()
{
    GC_FinishHandOff();
    GC_ReleaseRoots();
    ObjectModel_ResetShared();
}

// Frees the object at once without any test of whether it is reachable. The caller must make sure
// that nothing refers to it any more.
void GC_CollectObject(ZVObjectBase* object)
{
    if (object == nullptr)
        return;
    // FreeOnMainThread for one object.
    object->PrepareFree();
    GC_UnregisterObject(object);
    object->m_generation = 0;
    object->m_className = nullptr;
    object->m_prototype = nullptr;
    object->ReleaseForFree();
    object->Destroy();
}

// ---------------------------------------------------------------------------------------------
// Settings and statistics

void GC_RequestCollect()
{
    // Collects nothing by itself. The next GC_Step sees the flag, even with stepping paused, and
    // runs generation 3 to the end.
    g_GCForce = true;
    s_nextGeneration = 3;
}

// Switches the collection in each step and not g_GCEnabled, so the write barrier goes on working
// and stepping can be resumed at any time.
void GC_Enable(bool enable) { g_GCCollectEachStep = enable; }
bool GC_IsEnabled() { return g_GCCollectEachStep; }
void GC_SetMarkTimeBudget(int64_t microseconds) { s_markTimeBudget = std::max<int64_t>(microseconds, 1); }
int64_t GC_GetMarkTimeBudget() { return s_markTimeBudget; }

void GC_GetStats(GCStats* stats)
{
    // The numbers come from the generation whose collection finished last, not from one still
    // being marked.
    const GCGeneration& record = s_generations[s_lastCollectedGeneration];
    stats->objectsTouched = record.m_marked;
    stats->objectsCollected = record.m_freed;
    stats->traversalTime = record.m_collectionTime;
    stats->gcFrame = s_stepCounter;
    stats->generationCollected = s_lastCollectedGeneration;
    stats->generationCount = kGCGenerationCount;
    stats->objectCount = s_table.count;
}

const GCGeneration* GC_GetGeneration(int32_t generation)
{
    EnsureGenerations();
    if (generation < 0 || generation >= kGCGenerationCount)
        return nullptr;
    return &s_generations[generation];
}

int32_t GC_GetStepCounter() { return s_stepCounter; }
int32_t GC_GetNextGeneration() { return s_nextGeneration; }
bool GC_IsCollectionInProgress() { return s_inProgress; }
int32_t GC_LastDisposeCount() { return s_lastDisposeCount; }

// ---------------------------------------------------------------------------------------------
// Background freeing

void GCHandOffLists::PutPooled(ZVObjectBase* object)
{
    const int32_t kind = object->m_kindIndex;
    // Pushes the object on the front of a two-way list: m_poolNext leads on and m_scopeLink leads
    // back. The first object pushed stays the tail, which lets the whole chain be given to the
    // pool in one piece.
    object->m_poolNext = poolHead[kind];
    object->m_scopeLink = nullptr;
    if (poolHead[kind] != nullptr)
        poolHead[kind]->m_scopeLink = object;
    else
        poolTail[kind] = object;
    poolHead[kind] = object;
    ++poolCount[kind];
}

// Links the cell into a chain by writing the next pointer over its own contents, so its value must
// be finished with. The first cell gets a null link and becomes the tail.
void GCHandOffLists::PutCell(RValue* cell)
{
    *reinterpret_cast<RValue**>(cell) = returnedHead;
    if (returnedHead == nullptr)
        returnedTail = cell;
    returnedHead = cell;
    ++returnedCount;
}

namespace {

// A process forked while the thread runs has no such thread: before the fork the thread finishes
// what it was handed and its lock is taken, so the child starts from a settled state in which it
// forgets the thread and frees on its own.
void BeforeFork()
{
    if (ThreadUsable() && WorkPending()) {
        std::unique_lock<std::mutex> lock(s_thread.mutex);
        s_thread.finished.wait(lock, [] { return !WorkPending(); });
    }
    // Held across the fork, so that the thread is not in the middle of a locked section when the
    // process is copied. The parent unlocks it; the child builds a new one.
    s_thread.mutex.lock();
}
void AfterForkInParent() { s_thread.mutex.unlock(); }
void AfterForkInChild()
{
    // The lock and the conditions hold the parent's waiters, who do not exist here: they start
    // afresh, and the parent's thread record is forgotten (no thread runs it here).
    new (&s_thread.mutex) std::mutex();
    new (&s_thread.wake) std::condition_variable();
    new (&s_thread.finished) std::condition_variable();
    // With no thread recorded, sweeps in the child free on the main thread, and GC_StartThread can
    // start a new thread there.
    s_thread.thread = nullptr;
}

} // namespace

bool GC_StartThread()
{
    if (s_thread.thread != nullptr)
        return s_thread.thread->IsRunning();
    // Whatever way the process ends, the thread stops before the exit's destructors take down
    // the state it waits on and the objects it frees.
    static const bool s_stopAtExit = std::atexit(GC_StopThread) == 0;
    (void)s_stopAtExit;
    // As a static local this is registered once, however often the thread is stopped and started
    // again.
    static const bool s_forkHandled = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
    (void)s_forkHandled;
    s_thread.thread = new CThread();
    // On failure the pointer goes back to null, so sweeps keep freeing on the main thread and a
    // later call can try again.
    if (!s_thread.thread->Start(GCThread_Body, nullptr, "GC Thread", ThreadPriority_Normal)) {
        delete s_thread.thread;
        s_thread.thread = nullptr;
        return false;
    }
    return true;
}

void GC_StopThread()
{
    if (s_thread.thread == nullptr)
        return;
    // The work is finished while the thread still runs, as it may leave its loop on the stop
    // request without another pass.
    GC_FinishHandOff();
    s_thread.thread->RequestStop();
    {
        // The empty locked section closes a gap. The thread tests its wake condition under this
        // lock, so after it the thread has either seen the request or is already waiting and will
        // get the notification.
        std::lock_guard<std::mutex> lock(s_thread.mutex);
    }
    s_thread.wake.notify_all();
    s_thread.thread->WaitForExit();
    delete s_thread.thread;
    s_thread.thread = nullptr;
}

bool GC_IsThreadRunning() { return ThreadUsable(); }
bool GC_IsThreadWorkPending() { return WorkPending(); }

void GC_WaitForThread()
{
    if (!WorkPending())
        return;
    // Most lists are short: spin a little before sleeping on the condition.
    for (int32_t spin = 0; spin < 4000; ++spin) {
        if (!WorkPending())
            return;
    }
    if (!ThreadUsable()) {
        // The thread is gone: the list is processed here.
        ProcessHandOff();
        return;
    }
    s_thread.urgent.store(true, std::memory_order_release);
    {
        // Serves the same end as in GC_StopThread: the urgent flag cannot slip in between the
        // thread's test and its sleep.
        std::lock_guard<std::mutex> lock(s_thread.mutex);
    }
    s_thread.wake.notify_all();
    std::unique_lock<std::mutex> lock(s_thread.mutex);
    s_thread.finished.wait(lock, [] { return !WorkPending(); });
    // Cleared again so that later rounds sleep for their full time.
    s_thread.urgent.store(false, std::memory_order_release);
}

// Waits for the thread and then settles its lists. The count is tested because the thread may have
// finished long ago with its lists still to be taken back; with nothing handed over, the call does
// nothing.
void GC_FinishHandOff()
{
    GC_WaitForThread();
    if (s_thread.workCount > 0)
        CompleteHandOff();
}

int64_t GC_ThreadLastPassTime() { return s_thread.lastPassTime.load(std::memory_order_relaxed); }
