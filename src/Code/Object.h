#pragma once
// Objects: the base of everything a struct value can point to (plain structs, methods, weak
// references, arrays, the collector's containers, game instances and the script wrappers of
// engine records). Properties are addressed by variable id; an object keeps them either in
// its property map (one pooled 16-byte cell per property) or, when it has a slot array, in
// that array, where the variable id is the slot index.

#include <cstdint>

#include "Code/RValue.h"

class ZVObjectBase;
class CWeakRef;
class CInstance;
struct ObjectPropertyMap;
struct GCHandOffLists;

// The signature of every built-in function: (result, self, other, argument count, arguments).
// Self and other are the calling instance and the other instance; for calls on structs they
// point at the struct (every instance is a ZVObjectBase, see Object_FromInstance).
using BuiltinFunction = void (*)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The signature of compiled game functions, also used by the accessors of Property objects:
// (self, other, result, argument count, argument pointers) -> result.
using CompiledFunction = RValue* (*)(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);

// Instances and structs travel through the call signatures as CInstance pointers; every one of
// them is a ZVObjectBase at the same address (single inheritance).
inline ZVObjectBase* Object_FromInstance(CInstance* instance) { return reinterpret_cast<ZVObjectBase*>(instance); }
inline CInstance* Object_AsInstance(ZVObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

// The kind of an object, which is also the index of its pool list.
enum ObjectKindIndex : int32_t
{
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR = 2,
    OBJECT_KIND_SCRIPTREF = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7,
    // The element store of the object model's arrays: never read as a game instance.
    OBJECT_KIND_ARRAY_STORE = 8,
    OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
    OBJECT_KIND_SEQUENCE = 16,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_COUNT = 21,
};

// Object flags.
enum ObjectFlags : uint32_t
{
    OBJECT_EXTENSIBLE = 1,
    OBJECT_DISPOSED = 2,
    OBJECT_CONSTRUCTOR = 4,
    OBJECT_GREY = 0x10,
    // The object entered a remembered set of the collector; only then does forgetting it look
    // through the sets. Kept while the object is registered, whatever else resets its flags.
    OBJECT_REMEMBERED = 0x20,
};

// Internal methods of the object model that an object may override.
using JSGetOwnPropertyHook = void (*)(ZVObjectBase* object, RValue* out, const char* name);
using JSDeleteHook = void (*)(ZVObjectBase* object, RValue* result, const char* name, bool strict);
using JSDefineOwnPropertyHook = int (*)(ZVObjectBase* object, const char* name, const RValue* descriptor,
                                        bool throwFlag);

class CInstanceBase
{
public:
    virtual ~CInstanceBase() = default;
    // The cell of a variable id for reading (own, else the prototype's own, else a new own cell).
    virtual RValue* GetCell(int32_t id) = 0;
    // The own cell of a variable id for writing (a new one copies the prototype's value).
    virtual RValue* GetCellForWrite(int32_t id) = 0;
};

class ZVObjectBase : public CInstanceBase
{
public:
    ZVObjectBase(int32_t slotCount, uint32_t defaultKind);
    ~ZVObjectBase() override;

    RValue* GetCell(int32_t id) override;
    RValue* GetCellForWrite(int32_t id) override;

    // Collector operations (see Code/GC.h). Marking: GCMark marks the object and greys its
    // prototype, property and slot values and the weak references that point at it (not their
    // targets); subclasses grey their own children after the base marking. False when the object
    // was not marked (already marked, or of a generation that is not being collected).
    virtual bool GCMark(uint32_t* bits, int32_t bitCount);
    // Only sets the table bit and the cycle: true when it did.
    virtual bool GCMarkSelf(uint32_t* bits, int32_t bitCount);
    // GCMarkSelf on the prototype and on every property and slot value holding a struct.
    virtual void GCMarkChildren(uint32_t* bits, int32_t bitCount);
    // Frees a dead object on the main thread: PrepareFree, gives back its table index,
    // ReleaseForFree, then Destroy.
    virtual void Free();
    // The thread's form of Free for an object already prepared and unregistered: releases what
    // can be released off the main thread, leaves string and array cells in the lists and puts
    // the object on the lists' pool list, or deletes it (or hands it back, for arrays).
    virtual void FreeDeferred(GCHandOffLists* lists);
    // Run on the main thread before an object is freed: every weak reference to it loses its
    // target.
    virtual void PrepareFree();
    // Releases everything the object holds (ReleaseContents plus a subclass's own values).
    virtual void ReleaseForFree();
    // The last step of freeing: a plain pooled object (kinds 0, 2 and 4) goes on its kind's
    // pool list; every other object is deleted.
    virtual void Destroy();
    // True for the objects that Destroy puts on a pool list.
    bool IsPoolable() const;

    // Releases the object's contents: slot cells and slot array, property cells (back to the
    // value-cell pool) and map, class name, prototype and hooks; object flags become 1.
    void ReleaseContents();
    // The same off the main thread: string and array cells go into the decref list and wait
    // there (with their slot array) for the main thread; other cells are released.
    void ReleaseContentsDeferred(GCHandOffLists* lists);

    // The own cell of an id, created when missing; never looks at the prototype.
    RValue* GetOwnCell(int32_t id);
    // The own cell of an id, or null; never creates a cell and never looks at the prototype.
    RValue* FindOwnCell(int32_t id);
    // Slot-array cell i when the object has a slot array, else GetOwnCell(i).
    RValue* SlotAt(int32_t index);
    // Slot-array cell i, else FindOwnCell(i).
    RValue* FindSlotOrOwnCell(int32_t index);

    bool IsExtensible() const { return (m_flags & OBJECT_EXTENSIBLE) != 0; }

    // By name: the name's id (entered when new), then the slot-array cell or the own cell.
    RValue* ValueByName(const char* name);
    // As ValueByName, but null when the name was never registered as a variable.
    RValue* GetOwnCellByName(const char* name);
    // True when the own map has a cell of the name that is not unset.
    bool HasOwnProperty(const char* name);

    // Adding named properties: nothing on an object that is not extensible. The cell's old
    // reference is released, the value stored and the flags word set to `flags`.
    void AddString(const char* name, const char* text, uint32_t flags);
    void AddRValue(const char* name, const RValue* value, uint32_t flags);
    void AddInt(const char* name, int64_t value, uint32_t flags);
    void AddReal(const char* name, double value, uint32_t flags);
    void AddObject(const char* name, ZVObjectBase* object, uint32_t flags);
    void AddPointer(const char* name, void* pointer, uint32_t flags);
    void AddBool(const char* name, bool value, uint32_t flags);
    // The property becomes a Property object calling getter and setter (either may be null), on
    // whatever self reads or writes it when `unbound`, else on this object.
    void AddAccessorProperty(const char* name, bool unbound, CompiledFunction getter, CompiledFunction setter,
                             uint32_t flags);

    // The weak references that point at this object.
    void AddWeakRef(CWeakRef* weakRef);
    void RemoveWeakRef(CWeakRef* weakRef);

    RValue* m_slots = nullptr;
    ZVObjectBase* m_poolNext = nullptr;
    ZVObjectBase* m_scopeLink = nullptr; // scope chain while alive; previous pool entry while pooled
    ZVObjectBase* m_prototype = nullptr;
    void* m_pattern = nullptr;
    void* m_patternExtra = nullptr;
    const char* m_className = nullptr;
    JSGetOwnPropertyHook m_getOwnProperty = nullptr;
    JSDeleteHook m_deleteProperty = nullptr;
    JSDefineOwnPropertyHook m_defineOwnProperty = nullptr;
    ObjectPropertyMap* m_properties = nullptr;
    CWeakRef** m_weakRefs = nullptr;
    int32_t m_weakRefCount = 0;
    int32_t m_slotCount = 0;
    uint32_t m_flags = OBJECT_EXTENSIBLE;
    int32_t m_slotCapacity = 0;
    uint32_t m_printStamp = 0;
    int32_t m_lastMarkedCycle = 0;
    int32_t m_generation = 0;
    int32_t m_creationCycle = 0;
    int32_t m_tableIndex = -1;
    int32_t m_kindIndex = OBJECT_KIND_STRUCT;
    uint32_t m_defaultKind = VALUE_UNSET;
    uint32_t m_mapSerial = 0;
};

// The object pools: one free list per kind index.
// A pooled object of the kind when one is free (reset), else a new ZVObjectBase; with
// `withSlots` it gets a zero-filled slot array of slotCount cells. Registered in the object table.
ZVObjectBase* Object_AllocPooled(int32_t slotCount, uint32_t defaultKind, int32_t kindIndex, bool withSlots);
// Puts a released object at the front of its kind's pool list.
void ObjectPool_Put(ZVObjectBase* object);
// Puts a chain of released objects of one kind (linked through m_poolNext, head to tail) at
// the front of that kind's pool list.
void ObjectPool_PutChain(int32_t kindIndex, ZVObjectBase* head, ZVObjectBase* tail, int32_t count);
// Deletes every object of every pool list (the sized ones too).
void ObjectPool_FreeAll();
int32_t ObjectPool_Count(int32_t kindIndex);
// Deletes the oldest objects of the kind's pool list (those put there first, from its far end):
// up to a tenth of the list, at least one. After each deletion that leaves a multiple of 8 still
// to go, `overBudget` (may be null) is asked and the list is left when it answers true. Returns
// how many were deleted. The frame loop spends its waits on this.
int32_t ObjectPool_FreeOldest(int32_t kindIndex, bool (*overBudget)(void* context), void* context);

// Plain objects with a slot array of a given size that waits with them: the short-lived scopes of
// calls come and go without the memory manager. Take answers a registered object as
// Object_AllocPooled(slotCount, defaultKind, OBJECT_KIND_STRUCT, true) does; Put frees the object
// at once (as GC_CollectObject does) and keeps it with its slot array, or answers false and
// leaves it as it was when it is not such an object or enough of its size wait already.
ZVObjectBase* ObjectPool_TakeSized(int32_t slotCount, uint32_t defaultKind);
bool ObjectPool_PutSized(ZVObjectBase* object);
int32_t ObjectPool_SizedCount(int32_t slotCount);
// The same object as TakeSized(slotCount, VALUE_UNSET) gives, but not in the collector's table:
// for an owner that frees it itself (Put) before the next collection and lists it through
// ObjectPool_ListObject the moment anything else may keep it.
ZVObjectBase* ObjectPool_TakeSizedUnlisted(int32_t slotCount);
// Enters an object taken unlisted into the collector's table as a new object (no-op when listed).
void ObjectPool_ListObject(ZVObjectBase* object);

// Stores a new plain struct in the cell (kind struct) and returns it (null when out of memory).
ZVObjectBase* RValue_SetNewStruct(RValue* cell);

// The stamp that the text form of values gives a struct when its printing begins; stamps only
// grow, so a struct whose stamp is not below another's began printing after it.
uint32_t Object_NextPrintStamp();
