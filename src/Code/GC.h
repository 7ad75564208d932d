#pragma once
// The garbage collector's interface to the rest of the value model: the object table that
// every collectable object registers in, the context stack of objects being written into
// (value copies report stores to its top), and the write barrier.

#include <cstdint>

class ZVObjectBase;

extern bool g_GCEnabled;         // the collector exists: constructors, the barrier and the context stack test it
extern bool g_GCCollectEachStep; // the per-step driver collects (gc_enable; cleared by -headless)
extern bool g_GCNoCollect;       // -headless: a full collection does nothing

// 4 while the data-file loader runs, else 0: the generation new objects start in.
int32_t GC_GetAllocationGeneration();
void GC_SetAllocationGeneration(int32_t generation);
// The collector cycle counter (1 at start, incremented by every collection).
int32_t GC_GetCycle();

// Object table: registering gives the object its table index (its bit in the mark array).
int32_t GC_RegisterObject(ZVObjectBase* object);
void GC_UnregisterObject(ZVObjectBase* object);
int32_t GC_ObjectCount();
// The object registered at an index, or null.
ZVObjectBase* GC_ObjectAt(int32_t index);
// Widens the index range of the object's generation to include its table index.
void GC_NoteNewObject(ZVObjectBase* object);

// Context stack: the objects currently being written into.
ZVObjectBase* GC_PushContext(ZVObjectBase* object);
int32_t GC_PopContext(int32_t count);
int32_t GC_PopContextOne();
ZVObjectBase* GC_TopContext();

// Called after every store of a reference to `stored` into `container`.
void GC_WriteBarrier(ZVObjectBase* container, ZVObjectBase* stored);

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

// Roots: objects kept alive through the root container (a GCObjectContainer, stored by the
// data-file loader in the global-variables object). Without a root container nothing is kept.
class GCObjectContainer;
void GC_SetRootContainer(GCObjectContainer* container);
GCObjectContainer* GC_GetRootContainer();
void GC_AddRoot(ZVObjectBase* object);
void GC_RemoveRoot(ZVObjectBase* object);
