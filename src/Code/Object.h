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
struct ObjectPropertyMap;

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
};

// Internal methods of the object model that an object may override.
using JSGetOwnPropertyHook = void (*)(ZVObjectBase* object, RValue* out, const char* name);
using JSDeleteHook = void (*)(ZVObjectBase* object, RValue* result, const char* name, bool strict);
using JSDefineOwnPropertyHook = int (*)(ZVObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);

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

    // Collector operations.
    virtual void GCMark();
    virtual void GCMarkSelf();
    virtual void GCMarkChildren();
    virtual void Free();
    virtual void FreeDeferred();
    virtual void PrepareFree();

    // The own cell of an id, created when missing; never looks at the prototype.
    RValue* GetOwnCell(int32_t id);
    // The own cell of an id, or null; never creates a cell and never looks at the prototype.
    RValue* FindOwnCell(int32_t id);
    // Slot-array cell i when the object has a slot array, else GetOwnCell(i).
    RValue* SlotAt(int32_t index);
    // Slot-array cell i, else FindOwnCell(i).
    RValue* FindSlotOrOwnCell(int32_t index);

    bool IsExtensible() const { return (m_flags & OBJECT_EXTENSIBLE) != 0; }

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
