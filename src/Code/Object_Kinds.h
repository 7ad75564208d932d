#pragma once
// The object kinds of the value model besides plain structs and arrays: method objects
// (CScriptRef), weak references (CWeakRef), the collector's container of root objects
// (GCObjectContainer) and Property objects, which turn a property cell into a getter/setter
// pair that every read and write through the value layer honours. Also the shared objects of
// plain structs (the root object, method prototypes, built-in class prototypes) and the text
// form of structs.

#include <cstdint>

#include "Code/Object.h"
#include "Platform/Hash.h"

class CScript;

// Internal methods of function objects that the object model may set.
using JSHasInstanceHook = int (*)(ZVObjectBase* function, const RValue* value, RValue* result);
using JSConstructHook = int (*)(ZVObjectBase* function, RValue* result, int32_t argc, RValue* args);

// A method or function object: script code, an engine function or a compiled function.
class CScriptRef : public ZVObjectBase
{
public:
    CScriptRef(int32_t slotCount, uint32_t defaultKind);
    ~CScriptRef() override;

    // Marks the captured scope and the bound self and greys the statics object.
    bool GCMark(uint32_t* bits, int32_t bitCount) override;
    void ReleaseForFree() override;

    CScript* m_script = nullptr;
    BuiltinFunction m_native = nullptr;
    CompiledFunction m_compiled = nullptr;
    RValue m_capturedScope; // unset when made; a struct becomes the scope link of the call's locals
    RValue m_boundSelf;     // unset when made; a struct is the self of the call
    ZVObjectBase* m_statics = nullptr;
    JSHasInstanceHook m_hasInstance = nullptr;
    JSConstructHook m_construct = nullptr;
    const char* m_name = nullptr;
    // The getter or setter of a built-in variable that an accessor pair of the object model runs
    // with its this; kept here, out of reach of every property write a script can make.
    bool (*m_variableAccessor)(CInstance* self, int32_t arrayIndex, RValue* value) = nullptr;
};

// The cell becomes a struct holding a new method object (null payload when out of memory).
CScriptRef* RValue_SetNewScriptRef(RValue* cell);
// A function object for an engine function: class "Function", extensible, the own property
// "length" (flags 0) = the argument count; usable as a constructor when `constructor` is set.
CScriptRef* ScriptRef_NewNative(BuiltinFunction function, int32_t length, bool constructor);
// The native "toString" of method values: "function", then " " and the name when there is one.
void Method_ToString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// A weak reference: points at an object without keeping it alive. The target's weak-reference
// list holds it; when the target is freed the target becomes null, and when the weak reference
// itself dies it leaves its target's list.
class CWeakRef : public ZVObjectBase
{
public:
    CWeakRef();
    ~CWeakRef() override;

    // Leaves the target's list too, so nothing is left that points back at this object.
    void PrepareFree() override;

    // Leaves the old target's list when the target changes; the caller adds it to the new
    // target's list (ZVObjectBase::AddWeakRef).
    void SetTarget(ZVObjectBase* target);
    ZVObjectBase* Target() const { return m_target; }

    ZVObjectBase* m_target = nullptr;
};

// A weak reference to `target`, entered in the target's list (the target may be null).
CWeakRef* WeakRef_New(ZVObjectBase* target);

// Hashing of object pointers for the container's set.
struct GCObjectSetTraits
{
    static uint32_t Hash(const ZVObjectBase* object)
    {
        const auto bits = reinterpret_cast<uintptr_t>(object);
        return static_cast<uint32_t>((bits >> 6) * 7u + 1u) & 0x7FFFFFFFu;
    }
    static bool Equal(const ZVObjectBase* a, const ZVObjectBase* b) { return a == b; }
};
using GCObjectSet = CHashMap<ZVObjectBase*, ZVObjectBase*, GCObjectSetTraits>;

// The collector's container: a set of objects kept alive as roots.
class GCObjectContainer : public ZVObjectBase
{
public:
    GCObjectContainer();
    ~GCObjectContainer() override;

    // Marks the container, then greys every object of its set.
    bool GCMark(uint32_t* bits, int32_t bitCount) override;

    // An object already present is not added twice.
    void Insert(ZVObjectBase* object);
    bool Contains(ZVObjectBase* object) const;
    // Removes the object; a set left with a capacity above four times its count is rebuilt
    // smaller (the least power of two that is at least 8 and at least count x 1.6666666).
    bool Remove(ZVObjectBase* object);
    int32_t Count() const { return m_objects != nullptr ? m_objects->Count() : 0; }
    const GCObjectSet* Objects() const { return m_objects; }

    GCObjectSet* m_objects = nullptr;
};

// Property objects: cells 0 (bound object), 1 (getter), 2 (setter), each a ptr value.
enum PropertyCell : int32_t
{
    PROPERTY_CELL_BOUND = 0,
    PROPERTY_CELL_GETTER = 1,
    PROPERTY_CELL_SETTER = 2,
};
// A pooled Property object; `bound` null calls the accessors on whatever self reads or writes.
ZVObjectBase* Property_New(ZVObjectBase* bound, CompiledFunction getter, CompiledFunction setter);
// True when the cell is a struct holding a Property object.
bool Value_IsPropertyCell(const RValue* cell);
// Reads a cell through the value layer: a Property object's getter runs (with the array index
// as argument 0), any other cell is copied into out.
void Value_ReadCell(RValue* out, const RValue* cell, ZVObjectBase* self, int32_t index);
// Writes a cell through the value layer: a Property object's setter runs (the cell itself is
// unchanged), any other cell becomes a copy of the value.
void Value_AssignCell(RValue* cell, const RValue* value, ZVObjectBase* self, int32_t index);

// ---------------------------------------------------------------------------------------------
// Shared objects

// Makes the object in the value a plain script object: extensible, class "Object", the shared
// root object as prototype.
void ObjectModel_InitPlainObject(RValue* value);
// The shared root object (made on first use, a collector root).
ZVObjectBase* ObjectModel_RootObject();
// Forgets the shared root object (after the collector has freed everything at shutdown).
void ObjectModel_ResetShared();
// A new rooted struct of class "[[Method]]" with the default "toString": statics objects.
ZVObjectBase* Object_NewPrototype();
// The prototype every instance shares, class "[[Instance]]" (made on first use, a root).
ZVObjectBase* Object_InstancePrototype();
// One accessor of an engine class exposed to scripts.
struct BuiltinClassAccessor
{
    const char* name;
    CompiledFunction getter;
    CompiledFunction setter;
};
// Gives an engine object its class: extensible, the class name and, with a prototype address,
// the class's shared prototype (made on first use with the accessors and a "toString" that
// prints the object and its prototypes).
void Object_InitBuiltinClass(ZVObjectBase* object, ZVObjectBase** sharedPrototype, const char* className,
                             const char* prototypeClassName, const BuiltinClassAccessor* accessors,
                             int32_t accessorCount);

// The struct text forms "{ name : value, ... }": own properties, then each prototype's.
void Struct_ToStringWithPrototypes(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The same for the struct's own properties only.
void Struct_DefaultToString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
