#pragma once
// The ECMAScript-style object model over the engine's objects: property descriptors, the
// internal methods [[GetOwnProperty]], [[GetProperty]], [[Get]], [[CanPut]], [[Put]],
// [[DefineOwnProperty]] and [[Delete]] (ES5.1 8.12), accessor pairs and their calls, the
// property iterator behind for-in and the Object enumerations, and the set-up of the built-in
// objects.
//
// A property is a value cell whose flags word holds PropertyFlags (enumerable 1, configurable 2,
// writable 4); an unset cell counts as absent. A property whose value is an accessor pair (an
// object of kind OBJECT_KIND_ACCESSOR whose cells 0 and 1 hold the getter and setter as
// VALUE_ACCESSOR values) is an accessor property. A property descriptor is one cell too: its
// flags word holds the attributes that are true, its payload the value or the accessor pair;
// the unset kind is the generic descriptor.
//
// Names are UTF-8 texts. Objects store properties by variable id, so a name is entered in the
// variable name table when a property of that name is first made.

#include <cstdint>
#include <vector>

#include "Code/Object.h"
#include "Code/Object_Kinds.h"
#include "Code/RValue.h"

class CScriptRef;

enum JSDefineResult : int
{
    JS_DEFINE_REJECTED = 0,
    JS_DEFINE_DONE = 1,
    JS_DEFINE_REJECTED_THROW = 2, // rejected with the throw flag: the caller raises TypeError
};

// Internal slots of objects of the model: cells of two variable ids that no name maps to (the
// ids between the built-in variables and the statics marker are never handed out), so that no
// property name, built-in variable names such as x and y among them, can reach them.
constexpr int32_t kJSInternalSlot0 = 99990;
constexpr int32_t kJSInternalSlot1 = 99991;

// ---- Objects ------------------------------------------------------------------------------------

// Makes the struct in `value` a plain object of the model: prototype Object.prototype,
// extensible, class "Object", the default hooks.
void JS_InitPlainObject(RValue* value);
// A new plain object stored in `cell` (which is overwritten without being released).
ZVObjectBase* JS_NewPlainObject(RValue* cell);
// The class name of an object ("" for none or a null object).
const char* JS_ClassName(const ZVObjectBase* object);
bool JS_HasClass(const ZVObjectBase* object, const char* className);
// The object a value refers to when it is a struct with a non-null reference, else null.
ZVObjectBase* JS_ObjectOf(const RValue* value);
// Stores an object reference (null allowed) into a cell, releasing what it held.
void JS_SetObject(RValue* cell, ZVObjectBase* object);
// The internal slot cell i of an object (created when missing), or null.
RValue* JS_InternalSlot(ZVObjectBase* object, int32_t slot);
// Stores an object into an internal slot with the given flags (write barrier applied).
void JS_SetInternalSlotObject(ZVObjectBase* object, int32_t slot, ZVObjectBase* stored, uint32_t flags);
// Adds (or replaces) an own property holding an object with the flags, through the write barrier.
void JS_AddObjectProperty(ZVObjectBase* object, const char* name, ZVObjectBase* stored, uint32_t flags);

// [[HasInstance]] of native function objects: 0 false, 1 true, 2 the function's prototype is no
// object.
int JS_DefaultHasInstance(ZVObjectBase* function, const RValue* value, RValue* result);
// A native function object of the model: prototype Function.prototype, class "Function",
// extensible, the default hooks, "length" (flags 0).
CScriptRef* JS_NewNativeFunction(BuiltinFunction function, int32_t length);
// Adds a native function object to an object under a name (flags 6 unless given).
CScriptRef* JS_AddMethod(ZVObjectBase* object, const char* name, BuiltinFunction function, int32_t length,
                         uint32_t flags = PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);

// ---- Accessor pairs -------------------------------------------------------------------------------

// A new accessor pair (getter and setter cells left unset).
ZVObjectBase* JS_NewAccessorPair();
bool JS_IsAccessorPair(const RValue* value);
// Sets half of a pair (slot 0 getter, slot 1 setter) to a function object or null.
void JS_AccessorPairSet(ZVObjectBase* pair, int32_t slot, ZVObjectBase* function);
// A pair whose getter and setter are native function objects (either may be null).
ZVObjectBase* JS_NewAccessorFromNatives(BuiltinFunction getter, BuiltinFunction setter);
// Runs the getter of a pair with `self` as this (undefined result without one).
void JS_CallGetter(ZVObjectBase* self, RValue* result, const RValue* pair);
// Runs the setter of a pair with `self` as this (nothing without one).
void JS_CallSetter(ZVObjectBase* self, const RValue* value, const RValue* pair);

// ---- Internal methods ------------------------------------------------------------------------------
// The outputs of the GetOwnProperty/GetProperty family are views of the cells (no reference is
// taken: the caller must not release them and must not keep them past a change to the object).

void JS_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name);
void JS_GetOwnPropertyVia(ZVObjectBase* object, RValue* out, const char* name);
void JS_GetProperty(ZVObjectBase* object, RValue* out, const char* name);
// [[Get]]: the output is a counted copy the caller releases (it is overwritten, not released).
void JS_Get(ZVObjectBase* object, RValue* out, const char* name);
bool JS_CanPut(ZVObjectBase* object, const char* name);
// [[Put]]: false when rejected without the throw flag (with it, a TypeError is raised).
bool JS_Put(ZVObjectBase* object, const RValue* value, const char* name, bool throwFlag);
int JS_DefineOwnProperty(ZVObjectBase* object, const char* name, const RValue* descriptor, bool throwFlag);
int JS_DefineOwnPropertyVia(ZVObjectBase* object, const char* name, const RValue* descriptor, bool throwFlag);
// The result becomes a bool.
void JS_Delete(ZVObjectBase* object, RValue* result, const char* name, bool strict);
void JS_DeleteVia(ZVObjectBase* object, RValue* result, const char* name, bool strict);

// Member access by a key value, as bytecode reads and writes target[key]: the key's text names
// the property; an "Array" object takes index keys as elements. Reads run getters along the
// prototype chain; writes run setters, follow [[Put]] on objects of the model (and on objects
// that are no longer extensible) and otherwise make an own enumerable, configurable, writable
// property.
void JS_GetByKey(ZVObjectBase* object, const RValue* key, RValue* out);
void JS_SetByKey(ZVObjectBase* object, const RValue* key, const RValue* value);

// A read of the property a variable id names on an object of the model ([[Get]], getters run);
// false, with out left unset, when the object is none of the model's or has no such property.
bool JS_GetById(ZVObjectBase* object, int32_t id, RValue* out);

bool JS_IsCallable(const RValue* value);
bool JS_SameValue(const RValue* a, const RValue* b);
bool JS_IsDataDescriptor(const RValue* descriptor);
bool JS_IsGenericDescriptor(const RValue* descriptor);
bool JS_IsAccessorDescriptor(const RValue* descriptor);
// ToPropertyDescriptor: 0 done, 1 TypeError. The output is a counted cell the caller releases.
int JS_ToPropertyDescriptor(RValue* out, const RValue* value);
// FromPropertyDescriptor: the output (overwritten) becomes a new plain object or undefined.
void JS_FromPropertyDescriptor(RValue* out, const RValue* property);

// Calls a function object with `self` as this and other; the result is overwritten (released
// first when it holds a reference). Exceptions of the callee travel on as C++ exceptions.
void JS_CallFunctionObject(ZVObjectBase* self, ZVObjectBase* function, RValue* result, int32_t argc, RValue* args);

// Parses an all-digit property name as an element index: false when the name is not made only
// of decimal digits (the empty name counts as index 0) or when its value is at least 2^32 - 1,
// which makes it a plain property name.
bool JS_ParseIndexName(const char* name, uint32_t* index);

// ---- Property iterator --------------------------------------------------------------------------------

class PropertyIterator
{
public:
    PropertyIterator() = default;
    ~PropertyIterator();
    PropertyIterator(const PropertyIterator&) = delete;
    PropertyIterator& operator=(const PropertyIterator&) = delete;

    // Starts an iteration over the object's own properties (and, with walkPrototypes, those of
    // its prototypes that are not shadowed). A filter lists only properties sharing a bit with
    // it; 0 lists all.
    void Init(ZVObjectBase* object, uint32_t filter = PROPERTY_ENUMERABLE, bool walkPrototypes = false,
              bool listInternalNames = false);
    // True and the next name (a new string, the cell overwritten) or false at the end.
    bool Next(RValue* outName);
    // Greys the objects the walk holds, which it needs alive until it ends.
    void MarkObjects() const;

private:
    // The next raw entry: its name into the buffer, its cell; false when this object is done.
    bool TakeEntry(const char** name, const RValue** cell);
    bool Shadowed(const char* name, const RValue* cell);

    ZVObjectBase* m_object = nullptr;
    int32_t m_state = 2;
    int32_t m_position = 0;
    uint32_t m_filter = PROPERTY_ENUMERABLE;
    bool m_walkPrototypes = false;
    bool m_listInternalNames = false;
    ZVObjectBase* m_origin = nullptr;
    PropertyIterator* m_prototypeIterator = nullptr;
    int32_t m_lastId = -1;
    bool m_snapshotTaken = false;
    std::vector<int32_t> m_ids; // the map's ids when the walk began
    char m_indexName[16] = {};
};

// ---- Start-up --------------------------------------------------------------------------------------

// Creates the built-in objects of the model (Function, the global object's functions, Object,
// Array, the Error kinds) and attaches them to the global-variables object, which must exist.
void JS_Init();
// Forgets the built-in objects (after the collector has freed everything at shutdown).
void JS_Reset();
// Frees the iterators of for-in loops that no loop deleted (the values still holding them find
// them gone); the room's end and the game's end call it.
void JS_FreeForInIterators();

// The shared prototypes (null before JS_Init).
ZVObjectBase* JS_ObjectPrototype();
ZVObjectBase* JS_FunctionPrototype();
ZVObjectBase* JS_ArrayPrototype();
ZVObjectBase* JS_BooleanPrototype();
// The engine object ("kz" of the global object).
ZVObjectBase* JS_EngineObject();

// Registers a prototype object as a collector root.
void JS_KeepPrototype(ZVObjectBase** place, ZVObjectBase* object);
// A new prototype object: a plain object of the class, extensible, kept as a root in `place`.
ZVObjectBase* JS_NewPrototypeObject(ZVObjectBase** place, const char* className);
// A native constructor named `name`: its call, its [[Construct]], the prototype's "constructor"
// (flags 0), the prototype in its slot 0 (flags 6) and the global object's property (flags 0).
CScriptRef* JS_NewConstructor(ZVObjectBase* global, const char* name, BuiltinFunction call, int32_t length,
                              JSConstructHook construct, ZVObjectBase* prototype);

// Whether the data file asked for the object model (the header's object-model flag, handed over
// by the loader before JS_Init).
bool JS_ObjectModelOn();
void JS_SetObjectModelFlag(bool on);
