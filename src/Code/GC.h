#pragma once
// The garbage collector: a generational, incremental mark-and-sweep collector over every
// ZVObjectBase.
//
// Objects are numbered by their slot in one object table; marking sets one bit per slot. There
// are five generations (0 youngest, 4 oldest): objects made while the game data loads are born
// in generation 4, all later ones in generation 0. The write barrier records, per generation,
// the objects an older object refers to; those remembered objects are the roots of a collection
// of the younger generations. The game step runs one slice per step after drawing, bounded by a
// small time budget; a collection may span several steps. Dead objects are freed at once on the
// main thread or, in the multithreaded mode, prepared on the main thread and handed to the
// "GC Thread", which releases their contents while the game goes on. Strings and array counts
// are never touched by that thread: it lists the cells concerned and the main thread releases
// them when it completes the hand-off.
//
// The main thread does all marking, sweeping, barriers and every change to live objects; no
// lock guards the collector's state.
//
// Game instances (CInstance) add their own marking (their owning sequence instance) and their
// deferred free through the virtual collector operations of ZVObjectBase when they land; an
// instance released by its room has given up its physics body before GC_RemoveRoot.

#include <cstdint>
#include <vector>

#include "Code/Object_Kinds.h"

class ZVObjectBase;
class GCObjectContainer;
struct RefDynamicArrayOfRValue;
struct RValue;

extern bool g_GCEnabled;              // the collector exists: constructors, the barrier and the context stack test it
extern bool g_GCCollectEachStep;      // the per-step driver collects (gc_enable; cleared by -headless)
extern bool g_GCForce;                // one forced collection at the next step (gc_collect)
extern bool g_GCNoCollect;            // -headless: a full collection does nothing
extern bool g_GCMultithreadRequested; // the mode asked for ("MultithreadGCOn" / "MultithreadGCOff")
extern bool g_GCMultithreadActive;    // the mode of the current sweep (takes the requested one at each sweep)
// Plain structs are looked up for a callable "dispose" (the data file's object-model flag).
extern bool g_GCLookupDispose;

constexpr int32_t kGCGenerationCount = 5;
// The collecting generation while no collection runs.
constexpr int32_t kGCIdleGeneration = 5;

// One generation's record.
struct GCGeneration
{
    GCObjectSet* m_rememberedSet = nullptr; // extra roots of a collection of this generation
    std::vector<ZVObjectBase*> m_roots;     // roots pushed at the start of each slice
    int32_t m_generation = 0;
    int32_t m_lowestIndex = 0x7FFFFFFF; // table index range of this generation's objects
    int32_t m_highestIndex = -1;
    int32_t m_lastCollectionFrame = -1;
    int32_t m_baselineMarked = 0;
    int32_t m_baselineFreed = 0;
    int32_t m_marked = 0;
    int32_t m_freed = 0;
    float m_ratio = 4096.0f;
    int32_t m_previousMaxAge = 0;
    int32_t m_maxAge = 0;
    int32_t m_baselineGeneration = 0;
    int64_t m_collectionTime = 0; // microseconds spent on the last collection of this generation
    int32_t m_reserved[3] = {0, 0, 0};

    // Inserts an object into the remembered set (once).
    void Add(ZVObjectBase* object);
    void Forget(ZVObjectBase* object);
    bool Remembers(ZVObjectBase* object) const;
    // Widens the index range to include the index.
    void IncludeIndex(int32_t index);
};

// 4 while the data-file loader runs, else 0: the generation new objects start in.
int32_t GC_GetAllocationGeneration();
void GC_SetAllocationGeneration(int32_t generation);
// The collector cycle counter (1 at start, incremented by every collection).
int32_t GC_GetCycle();

// Object table: registering gives the object its table index (its bit in the mark array).
// While a collection protects an index range, no new object takes an index inside it.
int32_t GC_RegisterObject(ZVObjectBase* object);
// Releases the object's table index and forgets it in the remembered sets.
void GC_UnregisterObject(ZVObjectBase* object);
int32_t GC_ObjectCount();
int32_t GC_TableCapacity();
// The object registered at an index, or null.
ZVObjectBase* GC_ObjectAt(int32_t index);
// Widens the index range of the object's generation to include its table index.
void GC_NoteNewObject(ZVObjectBase* object);

// Context stack: the objects currently being written into. Every store pushes and pops one, so
// the stack's operations are inline; only a push onto a full stack calls out (to grow it).
struct GCContextStack
{
    ZVObjectBase** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
extern GCContextStack g_GCContextStack;
// Makes room for at least one more entry.
void GC_GrowContextStack();

inline ZVObjectBase* GC_PushContext(ZVObjectBase* object)
{
    if (g_GCEnabled) {
        GCContextStack& stack = g_GCContextStack;
        if (stack.count == stack.capacity)
            GC_GrowContextStack();
        stack.items[stack.count++] = object;
    }
    return object;
}
inline int32_t GC_PopContext(int32_t count)
{
    GCContextStack& stack = g_GCContextStack;
    stack.count = count <= 0 ? stack.count : count >= stack.count ? 0 : stack.count - count;
    return stack.count;
}
inline int32_t GC_PopContextOne() { return GC_PopContext(1); }
inline ZVObjectBase* GC_TopContext()
{
    return g_GCContextStack.count > 0 ? g_GCContextStack.items[g_GCContextStack.count - 1] : nullptr;
}
inline int32_t GC_ContextDepth() { return g_GCContextStack.count; }

// True while a collection is in progress (between its first slice and its sweep).
extern bool g_GCInProgress;

// The barrier's work for a store that may have to be remembered or greyed.
void GC_WriteBarrierSlow(ZVObjectBase* container, ZVObjectBase* stored);

// Called after every store of a reference to `stored` into `container`. Outside a collection a
// store of an object no younger than its container has nothing to record: that test is made
// here, so the common store costs no call.
inline void GC_WriteBarrier(ZVObjectBase* container, ZVObjectBase* stored)
{
    if (!g_GCEnabled || container == nullptr || stored == nullptr)
        return;
    const int32_t storedGeneration = stored->m_generation;
    if (!g_GCInProgress && storedGeneration >= container->m_generation && storedGeneration >= 0 &&
        storedGeneration < kGCGenerationCount)
        return;
    GC_WriteBarrierSlow(container, stored);
}

// Debug builds: a store of a reference into an object's cell must find a context (the object
// written into) on the context stack, or the write barrier cannot see the store.
#ifndef NDEBUG
void GC_AssertStoreContext(const RValue* stored);
#else
inline void GC_AssertStoreContext(const RValue*) {}
#endif

// Pushes an object as context for the lifetime of a scope.
class GCContextScope
{
public:
    explicit GCContextScope(ZVObjectBase* object) : m_pushed(g_GCEnabled) { GC_PushContext(object); }
    ~GCContextScope()
    {
        if (m_pushed)
            GC_PopContextOne();
    }
    GCContextScope(const GCContextScope&) = delete;
    GCContextScope& operator=(const GCContextScope&) = delete;

private:
    bool m_pushed;
};

// Roots: objects kept alive through the root container (a GCObjectContainer, stored in the
// global-variables object as "ObjectContainer"). Without a root container nothing is kept.
void GC_SetRootContainer(GCObjectContainer* container);
GCObjectContainer* GC_GetRootContainer();
void GC_AddRoot(ZVObjectBase* object);
void GC_RemoveRoot(ZVObjectBase* object);
// What the data-file loader sets up: the five generation numbers, the global-variables object
// (when there is none yet) and the root container, both in generation 4, the container stored
// as the property "ObjectContainer", and the global-variables object remembered in generation
// 4's set.
void GC_CreateRoots();
// Forgets the global-variables object and the root container (the run's globals are being
// freed; GC_CollectAll then frees them).
void GC_ReleaseRoots();
// Up to three script instances of other subsystems (room layers, cameras, the debugger link)
// kept alive while a room is current: the source fills `out` and returns how many it wrote.
using GCExtraRootSource = int32_t (*)(ZVObjectBase** out, int32_t max);
void GC_SetExtraRootSource(GCExtraRootSource source);
// Greys, at every slice, the objects a table of the run-time keeps alive outside any object.
using GCRootMarker = void (*)();
void GC_SetRootMarker(GCRootMarker marker);

// Greying: nothing when the object is already grey, marked in this cycle or (without force) of
// a generation above the one being collected.
void GC_MarkObject(ZVObjectBase* object, bool force);
// Greys the array or object a value refers to.
void GC_MarkValue(const RValue* value);
// The first steps of every object's marking: false when the object is not to be marked (a
// generation above the collected one without force, or already marked); else it records the
// mark (cycle, count, table bit) and clears its "dispose done" flag.
bool GC_BeginMark(ZVObjectBase* object, uint32_t* bits, int32_t bitCount);
bool GC_IsMarkedThisCycle(const ZVObjectBase* object);

// Removes the object from the remembered sets of generations 0 up to its own.
void GC_ForgetObject(ZVObjectBase* object);
// The per-step driver: once per game step after drawing with -1 (choose the generation), by
// game end with 4.
void GC_Step(int32_t requestedGeneration);
// One collection slice of generation g (resumes a collection in progress); with
// `runToCompletion` the collection finishes within this call.
void GC_Collect(int32_t generation, int32_t stepCounter, bool runToCompletion);
// Unless the collector is disabled or headless: a full collection (repeated while "dispose"
// methods ran, so their objects go too), then the hand-off to the thread completed.
void GC_CollectAll();
// Waits for the thread and completes its hand-off; resets every generation record.
void GC_ResetGenerations();
// Waits for the thread and completes its hand-off; forgets the roots and the shared objects.
void GC_Shutdown();
// Frees one dead object on the main thread: prepares it, gives back its table index, releases
// its contents and pools or deletes it.
void GC_CollectObject(ZVObjectBase* object);

// Settings and statistics for the collector built-ins.
// gc_collect: one forced collection of generation 3 at the next step.
void GC_RequestCollect();
// gc_enable: whether each step collects.
void GC_Enable(bool enable);
bool GC_IsEnabled();
// gc_target_frame_time: the marking time budget of one slice, in microseconds (at least 1).
void GC_SetMarkTimeBudget(int64_t microseconds);
int64_t GC_GetMarkTimeBudget();
struct GCStats
{
    int32_t objectsTouched;   // marked by the last collection
    int32_t objectsCollected; // found dead by the last collection
    int64_t traversalTime;    // microseconds of the last collection
    int32_t gcFrame;          // the step counter
    int32_t generationCollected;
    int32_t generationCount;
    int32_t objectCount; // objects registered now
};
void GC_GetStats(GCStats* stats);
const GCGeneration* GC_GetGeneration(int32_t generation);
int32_t GC_GetStepCounter();
int32_t GC_GetNextGeneration();
bool GC_IsCollectionInProgress();
// How many "dispose" methods the last finished collection called.
int32_t GC_LastDisposeCount();

// Calls a script-code method (no native or compiled function) with no arguments; installed by
// the virtual machine. Without one such a "dispose" is not called.
class CScriptRef;
using GCMethodCaller = void (*)(CScriptRef* method, ZVObjectBase* self, RValue* result);
void GC_SetMethodCaller(GCMethodCaller caller);

// ---------------------------------------------------------------------------------------------
// Background freeing

// What the "GC Thread" leaves for the main thread: cells whose release changes a count that
// live values share, emptied objects for the pools, value cells for the value-cell pool,
// arrays and slot arrays that the main thread frees after the cells.
struct GCDecref
{
    RValue* cell;
    bool poolCell; // a property cell that goes back to the value-cell pool
};
struct GCHandOffLists
{
    std::vector<GCDecref> decref;
    std::vector<RefDynamicArrayOfRValue*> arrayFree;
    std::vector<void*> blockFree; // slot arrays whose cells wait in the decref list
    ZVObjectBase* poolHead[OBJECT_KIND_COUNT] = {};
    ZVObjectBase* poolTail[OBJECT_KIND_COUNT] = {};
    int32_t poolCount[OBJECT_KIND_COUNT] = {};
    RValue* returnedHead = nullptr; // value cells chained through their first word
    RValue* returnedTail = nullptr;
    int64_t returnedCount = 0;

    // Puts an emptied pooled object at the head of its kind's list.
    void PutPooled(ZVObjectBase* object);
    // Chains a released value cell for the value-cell pool.
    void PutCell(RValue* cell);
};

// Starts the "GC Thread" once (false when it cannot be started).
bool GC_StartThread();
// Completes the hand-off and stops the thread.
void GC_StopThread();
bool GC_IsThreadRunning();
// True while the thread has not finished the last list handed to it.
bool GC_IsThreadWorkPending();
// Waits until the thread has finished the last list (spins briefly, then sleeps on a
// condition); nothing is completed.
void GC_WaitForThread();
// Waits for the thread, then completes its hand-off on the main thread.
void GC_FinishHandOff();
// Microseconds the thread spent on its last pass.
int64_t GC_ThreadLastPassTime();
