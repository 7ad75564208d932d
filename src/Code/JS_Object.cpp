/*
 * Implements JavaScript property semantics on the engine's objects: lookup along the prototype
 * chain, put, define, delete, accessors, descriptors and name iteration. The functions ending in
 * Via take the nearest hook on the prototype chain and fall back to the default implementation
 * here. Lookups hand out views, bitwise copies of a cell that own nothing, while JS_Get and the
 * ByKey functions give the caller an owned value. A descriptor is a value cell whose flags word
 * carries attributes and presence marks. JS_DefineOwnProperty checks it against the current
 * property, and WriteCell stores the result with the marks removed. An accessor property stores a
 * two-slot pair object, getter in slot 0 and setter in slot 1.
 */
#include "Code/JS_Object.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/Object_Kinds.h"
#include "Code/ObjectPropertyMap.h"
#include "Platform/MemoryManager.h"
#include "VM/VM_Functions.h"

namespace {

// A prototype chain longer than this is a cycle made by damage: walks stop there.
constexpr int32_t kMaxChain = 10000;

// Presence marks of descriptor fields, kept above the attribute bits of a descriptor cell's
// flags word while a descriptor is being applied. A descriptor without any mark has every
// field of its kind present (the descriptors the engine builds itself).
constexpr uint32_t kHasValue = 0x10000;
constexpr uint32_t kHasWritable = 0x20000;
constexpr uint32_t kHasEnumerable = 0x40000;
constexpr uint32_t kHasConfigurable = 0x80000;
constexpr uint32_t kHasGet = 0x100000;
constexpr uint32_t kHasSet = 0x200000;
// The OR of the six marks above: 0x10000 up to 0x200000 add up to 0x3F0000. A new mark must be
// added here too, or Presence will not see it.
constexpr uint32_t kPresenceMask = 0x3F0000;
// The only bits WriteCell lets into a stored cell, so presence marks do not leak into properties.
constexpr uint32_t kAttributeMask = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// The built-in table is asked only when the ordinary lookup answers -1. A null name also gives -1,
// which callers read as "no such property".
int32_t FindId(const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t id = Variable_FindIdByName(nullptr, name);
    return id != -1 ? id : Variable_FindBuiltin(name);
}

// A function object's "prototype" is the prototype it gives the objects it constructs, kept in
// its internal slot 0, so that reads, definitions and deletes of the name reach that slot.
bool NamesFunctionPrototype(const ZVObjectBase* object, const char* name)
{
    return object != nullptr && object->m_kindIndex == OBJECT_KIND_SCRIPTREF && name != nullptr &&
           std::strcmp(name, "prototype") == 0;
}

// The variable id of an object's property (-1 when the name has none yet).
int32_t PropertyId(const ZVObjectBase* object, const char* name)
{
    return NamesFunctionPrototype(object, name) ? kJSInternalSlot0 : FindId(name);
}

// A negative id stops here and is not passed on to the object. The cell returned may be unset,
// because JS_Delete empties a cell and leaves it in place, so callers must also test IsAbsent.
RValue* FindCell(ZVObjectBase* object, const char* name)
{
    const int32_t id = PropertyId(object, name);
    return id < 0 ? nullptr : object->FindSlotOrOwnCell(id);
}

// The object's own hook wins, then that of its closest prototype, so an object without hooks
// behaves like the prototype that has them. Callers still pass the original object to the hook,
// not the one it was found on.
template <typename Hook>
Hook FindHook(ZVObjectBase* object, Hook ZVObjectBase::*field)
{
    for (int32_t depth = 0; object != nullptr && depth < kMaxChain; ++depth, object = object->m_prototype)
        if (object->*field != nullptr)
            return object->*field;
    return nullptr;
}

// Unset marks a missing or deleted property; a property holding undefined is present and has its
// own kind.
bool IsAbsent(const RValue* cell) { return cell->Kind() == VALUE_UNSET; }

// Copies the bits, flags included, without taking a reference. The view must not be freed and goes
// stale once the cell is rewritten.
void MakeView(RValue* out, const RValue* cell) { std::memcpy(static_cast<void*>(out), cell, sizeof(RValue)); }

// A half can be empty in several ways: no cell, unset, undefined, null, or an accessor cell with a
// null function. Testing all of them here lets callers use the function pointer straight after.
bool AccessorHalfSet(const RValue* cell)
{
    return cell != nullptr && cell->Kind() != VALUE_UNSET && cell->Kind() != VALUE_UNDEFINED &&
           !(cell->Kind() == VALUE_ACCESSOR && cell->obj == nullptr) && cell->Kind() != VALUE_NULL;
}

// Slot 0 is the getter and slot 1 the setter. Anything that is not a pair gives null, which
// AccessorHalfSet accepts.
RValue* PairHalf(const RValue* pair, int32_t slot)
{
    if (pair == nullptr || !JS_IsAccessorPair(pair))
        return nullptr;
    return pair->obj->FindSlotOrOwnCell(slot);
}

// Halves are compared by function identity. Two empty halves are equal, so defining an undefined
// getter where there is none counts as no change.
bool SameHalf(const RValue* a, const RValue* b)
{
    const ZVObjectBase* x = AccessorHalfSet(a) ? a->obj : nullptr;
    const ZVObjectBase* y = AccessorHalfSet(b) ? b->obj : nullptr;
    return x == y;
}

// Explicit marks win. Without them the kind decides: an unset cell has no fields, a pair has both
// halves and two attributes, and any other value has all four data fields. JS_Put relies on this
// when it creates a property by passing plain attribute bits.
uint32_t Presence(const RValue* descriptor)
{
    const uint32_t marks = descriptor->flags & kPresenceMask;
    if (marks != 0)
        return marks;
    if (descriptor->Kind() == VALUE_UNSET)
        return 0;
    if (JS_IsAccessorPair(descriptor))
        return kHasGet | kHasSet | kHasEnumerable | kHasConfigurable;
    return kHasValue | kHasWritable | kHasEnumerable | kHasConfigurable;
}

// Only picks the answer code. Raising the error is left to the caller, as JS_Put does when it gets
// JS_DEFINE_REJECTED_THROW.
int Reject(bool throwFlag) { return throwFlag ? JS_DEFINE_REJECTED_THROW : JS_DEFINE_REJECTED; }

// The element of an "Arguments" object's store that a name writes: an index of an element not
// deleted. Null for every other name and object.
RValue* ArgumentsElement(ZVObjectBase* object, const char* name)
{
    uint32_t index = 0;
    // The empty name is refused first because JS_ParseIndexName would accept it as index 0.
    if (name == nullptr || name[0] == 0 || !JS_ParseIndexName(name, &index) || !JS_HasClass(object, "Arguments"))
        return nullptr;
    // Internal slot 1 of an "Arguments" object refers to a separate store object whose slots are
    // the elements.
    RValue* store = object->FindSlotOrOwnCell(kJSInternalSlot1);
    if (store == nullptr || store->Kind() != VALUE_OBJECT || store->obj == nullptr || store->obj->m_slots == nullptr ||
        index >= static_cast<uint32_t>(store->obj->m_slotCount))
        return nullptr;
    RValue* element = &store->obj->m_slots[index];
    // A deleted element is unset, so its name falls through to an ordinary property of the object.
    return element->Kind() != VALUE_UNSET ? element : nullptr;
}

// The own cell that holds a name's property, or null.
RValue* ExistingCell(ZVObjectBase* object, const char* name)
{
    // Elements come first, in the same order as in WriteCell, so that a change of flags reaches
    // the cell that holds the value.
    if (RValue* element = ArgumentsElement(object, name))
        return element;
    const int32_t id = PropertyId(object, name);
    return id >= 0 ? object->FindSlotOrOwnCell(id) : nullptr;
}

// Writes the property cell of a name: the value (a counted copy) and the flags.
void WriteCell(ZVObjectBase* object, const char* name, const RValue* value, uint32_t flags)
{
    RValue* cell = ArgumentsElement(object, name);
    ZVObjectBase* holder = object;
    if (cell != nullptr) {
        // The element lives in the store object, so the collector context and the write barrier
        // must name the store and not the "Arguments" object.
        holder = JS_ObjectOf(object->FindSlotOrOwnCell(kJSInternalSlot1));
    } else {
        const int32_t id = NamesFunctionPrototype(object, name) ? kJSInternalSlot0 : Variable_GetIdByName(object, name);
        if (id < 0)
            return;
        cell = object->SlotAt(id);
    }
    if (cell == nullptr)
        return;
    GCContextScope context(holder);
    // When the value is the cell itself only the flags change; freeing the cell first would
    // destroy the value about to be stored.
    if (cell != value) {
        // The new value is copied before the old one is freed, since the old value may hold the
        // last reference to the new one. The plain assignment then hands the copy's reference to
        // the cell.
        RValue copy;
        RValue_InitUnset(&copy);
        RValue_Copy(&copy, value);
        RValue_Free(cell);
        *cell = copy;
        if (const ZVObjectBase* stored = JS_ObjectOf(cell))
            GC_WriteBarrier(holder, const_cast<ZVObjectBase*>(stored));
    }
    cell->flags = flags & kAttributeMask;
}

// The pair a merged accessor property gets: the descriptor's halves where present, else the
// current property's (when it is an accessor property).
ZVObjectBase* MergedPair(const RValue* current, const RValue* descriptor, uint32_t presence)
{
    // A fresh pair is built, so the current one is left as it is. With getter g and setter s in
    // place and a descriptor that marks only kHasSet with t, the result is g and t. A half marked
    // present but undefined comes out empty, which is how a getter is removed.
    ZVObjectBase* pair = JS_NewAccessorPair();
    for (int32_t slot = 0; slot < 2; ++slot) {
        const bool fromDescriptor = (presence & (slot == 0 ? kHasGet : kHasSet)) != 0;
        const RValue* half = PairHalf(fromDescriptor ? descriptor : current, slot);
        if (half != nullptr && AccessorHalfSet(half))
            JS_AccessorPairSet(pair, slot, half->obj);
    }
    return pair;
}

} // namespace

// ---- Objects ------------------------------------------------------------------------------------

ZVObjectBase* JS_ObjectOf(const RValue* value) { return value->Kind() == VALUE_OBJECT ? value->obj : nullptr; }

// The cell must be initialised, since its old value is freed. Flags are reset to 0, so attributes
// have to be set afterwards, and a caller storing into a collected object must issue the write
// barrier itself.
void JS_SetObject(RValue* cell, ZVObjectBase* object)
{
    RValue_Free(cell);
    cell->obj = object;
    cell->flags = 0;
    cell->kind = VALUE_OBJECT;
}

// Gives an empty string where there is no object or no class name, so the result can go straight
// to strcmp.
const char* JS_ClassName(const ZVObjectBase* object)
{
    return object != nullptr && object->m_className != nullptr ? object->m_className : "";
}

bool JS_HasClass(const ZVObjectBase* object, const char* className)
{
    return std::strcmp(JS_ClassName(object), className) == 0;
}

// Installing the three hooks on the object itself makes FindHook stop there. It also makes
// JS_SetByKey take the full JS_Put route for the object.
void JS_InitPlainObject(RValue* value)
{
    ZVObjectBase* object = JS_ObjectOf(value);
    if (object == nullptr)
        return;
    object->m_flags |= OBJECT_EXTENSIBLE;
    object->m_className = "Object";
    // The root object serves as prototype as long as JS_ObjectPrototype still answers null.
    ZVObjectBase* prototype = JS_ObjectPrototype() != nullptr ? JS_ObjectPrototype() : ObjectModel_RootObject();
    object->m_prototype = prototype;
    GC_WriteBarrier(object, prototype);
    object->m_getOwnProperty = JS_GetOwnProperty;
    object->m_deleteProperty = JS_Delete;
    object->m_defineOwnProperty = JS_DefineOwnProperty;
}

// The object is owned by the cell and the returned pointer is only borrowed. It stays valid as
// long as the cell or something else refers to the object.
ZVObjectBase* JS_NewPlainObject(RValue* cell)
{
    ZVObjectBase* object = RValue_SetNewStruct(cell);
    cell->flags = 0;
    JS_InitPlainObject(cell);
    return object;
}

RValue* JS_InternalSlot(ZVObjectBase* object, int32_t slot)
{
    return object != nullptr ? object->SlotAt(slot) : nullptr;
}

// Flags are assigned after JS_SetObject because that call clears them. A null object is stored as
// an object cell with a null pointer, which JS_ObjectOf reports as no object.
void JS_SetInternalSlotObject(ZVObjectBase* object, int32_t slot, ZVObjectBase* stored, uint32_t flags)
{
    RValue* cell = JS_InternalSlot(object, slot);
    if (cell == nullptr)
        return;
    JS_SetObject(cell, stored);
    cell->flags = flags;
    if (stored != nullptr)
        GC_WriteBarrier(object, stored);
}

// Writes directly through WriteCell, with no extensibility or attribute checks and no hooks, so an
// existing property is simply overwritten. The name "prototype" on a script function lands in
// internal slot 0.
void JS_AddObjectProperty(ZVObjectBase* object, const char* name, ZVObjectBase* stored, uint32_t flags)
{
    RValue value;
    value.obj = stored;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    WriteCell(object, name, &value, flags);
}

// [[HasInstance]] of native function objects: 0 false, 1 true, 2 the function's prototype
// (internal slot 0) is no object.
int JS_DefaultHasInstance(ZVObjectBase* function, const RValue* value, RValue* /*result*/)
{
    ZVObjectBase* object = value != nullptr ? JS_ObjectOf(value) : nullptr;
    // A value that is not an object answers false before the function's prototype is examined, so
    // it does not produce the answer 2.
    if (object == nullptr)
        return 0;
    ZVObjectBase* prototype = JS_ObjectOf(JS_InternalSlot(function, kJSInternalSlot0));
    if (prototype == nullptr)
        return 2;
    int32_t guard = 0;
    // The walk starts at the value's prototype, so an object is not an instance merely because it
    // is itself the function's prototype. The guard ends the loop on a cyclic chain.
    for (ZVObjectBase* p = object->m_prototype; p != nullptr && guard < 100000; p = p->m_prototype, ++guard) {
        if (p == prototype)
            return 1;
    }
    return 0;
}

CScriptRef* JS_NewNativeFunction(BuiltinFunction function, int32_t length)
{
    CScriptRef* method = ScriptRef_NewNative(function, length, false);
    if (method == nullptr)
        return nullptr;
    // While there is no function prototype yet, the function keeps the one ScriptRef_NewNative
    // gave it.
    if (ZVObjectBase* prototype = JS_FunctionPrototype()) {
        method->m_prototype = prototype;
        GC_WriteBarrier(method, prototype);
    }
    method->m_getOwnProperty = JS_GetOwnProperty;
    method->m_deleteProperty = JS_Delete;
    method->m_defineOwnProperty = JS_DefineOwnProperty;
    method->m_hasInstance = JS_DefaultHasInstance;
    return method;
}

// Returns the new function so that the caller can set it up further, or null, with the object left
// unchanged, when none could be made.
CScriptRef* JS_AddMethod(ZVObjectBase* object, const char* name, BuiltinFunction function, int32_t length,
                         uint32_t flags)
{
    CScriptRef* method = JS_NewNativeFunction(function, length);
    if (method != nullptr) {
        method->m_name = name;
        JS_AddObjectProperty(object, name, method, flags);
    }
    return method;
}

// ---- Accessor pairs -------------------------------------------------------------------------------

ZVObjectBase* JS_NewAccessorPair()
{
    // Both slots start unset, meaning neither half exists. The null prototype keeps lookups on the
    // pair from reaching script objects.
    ZVObjectBase* pair = Object_AllocPooled(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
    pair->m_prototype = nullptr;
    pair->m_className = "Accessor";
    return pair;
}

// Recognised by the kind index and not by the class name, so an object that merely has the class
// "Accessor" does not pass.
bool JS_IsAccessorPair(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_ACCESSOR;
}

// The function is stored under VALUE_ACCESSOR and not VALUE_OBJECT, so JS_ObjectOf returns null
// for a half; read it through PairHalf and AccessorHalfSet. A null function is allowed and leaves
// the half empty.
void JS_AccessorPairSet(ZVObjectBase* pair, int32_t slot, ZVObjectBase* function)
{
    RValue* cell = pair->SlotAt(slot);
    if (cell == nullptr)
        return;
    RValue_Free(cell);
    cell->obj = function;
    cell->flags = 0;
    cell->kind = VALUE_ACCESSOR;
    if (function != nullptr)
        GC_WriteBarrier(pair, function);
}

// The lengths are 0 for a getter and 1 for a setter, matching the argument counts JS_CallGetter
// and JS_CallSetter use. A null native leaves its half unset.
ZVObjectBase* JS_NewAccessorFromNatives(BuiltinFunction getter, BuiltinFunction setter)
{
    ZVObjectBase* pair = JS_NewAccessorPair();
    GCContextScope context(pair);
    if (getter != nullptr)
        JS_AccessorPairSet(pair, 0, JS_NewNativeFunction(getter, 0));
    if (setter != nullptr)
        JS_AccessorPairSet(pair, 1, JS_NewNativeFunction(setter, 1));
    return pair;
}

void JS_CallFunctionObject(ZVObjectBase* self, ZVObjectBase* function, RValue* result, int32_t argc, RValue* args)
{
    // The result is cleared before the arguments are used, so it must not be one of them. It stays
    // undefined when the function is null or not callable.
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    if (function == nullptr || function->m_kindIndex != OBJECT_KIND_SCRIPTREF)
        return;
    RValue callee;
    callee.obj = function;
    callee.flags = 0;
    callee.kind = VALUE_OBJECT;
    // Up to eight argument pointers fit in this stack array; a call with nine allocates an array
    // of nine pointers instead.
    RValue* local[8];
    RValue** pointers = local;
    if (argc > 8) {
        pointers = static_cast<RValue**>(MM_ALLOC(sizeof(RValue*) * static_cast<size_t>(argc), false));
        if (pointers == nullptr)
            return;
    }
    // Releases the heap array on every way out of the function; it holds null when the stack array
    // is in use.
    struct FreePointers
    {
        RValue** heap;
        ~FreePointers() { MM_FREE(heap); }
    } freePointers{pointers != local ? pointers : nullptr};
    // The call receives pointers into the caller's argument array, not copies, so that array must
    // outlive the call.
    for (int32_t i = 0; i < argc; ++i)
        pointers[i] = &args[i];
    CInstance* instance = Object_AsInstance(self);
    VM_CallMethodValue(instance, instance, result, argc, &callee, argc > 0 ? pointers : nullptr);
}

// The result must be initialised, because it is freed first. A pair without a getter leaves
// undefined.
void JS_CallGetter(ZVObjectBase* self, RValue* result, const RValue* pair)
{
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    const RValue* getter = PairHalf(pair, 0);
    // JS_CallVariableAccessor is tried first; when it answers true the result is already complete
    // and no function object is called.
    if (!AccessorHalfSet(getter) || JS_CallVariableAccessor(self, getter->obj, result))
        return;
    JS_CallFunctionObject(self, getter->obj, result, 0, nullptr);
}

void JS_CallSetter(ZVObjectBase* self, const RValue* value, const RValue* pair)
{
    const RValue* setter = PairHalf(pair, 1);
    // A property without a setter ignores the write silently. Callers that must report it ask
    // JS_CanPut beforehand.
    if (!AccessorHalfSet(setter))
        return;
    // The setter gets its own counted copy, since the accessor calls take a writable cell and the
    // caller's value is const.
    RValueTemp argument;
    RValue_Copy(&argument.cell, value);
    if (JS_CallVariableAccessor(self, setter->obj, &argument.cell))
        return;
    RValueTemp ignored;
    JS_CallFunctionObject(self, setter->obj, &ignored.cell, 1, &argument.cell);
}

// ---- Internal methods ------------------------------------------------------------------------------

void JS_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    // The output is initialised and not freed, so it must not own a value on entry. What comes
    // back is a view that includes the property's attribute flags.
    RValue_InitUnset(out);
    if (object == nullptr)
        return;
    if (const RValue* cell = FindCell(object, name))
        MakeView(out, cell);
}

void JS_GetOwnPropertyVia(ZVObjectBase* object, RValue* out, const char* name)
{
    RValue_InitUnset(out);
    if (JSGetOwnPropertyHook hook = FindHook(object, &ZVObjectBase::m_getOwnProperty))
        hook(object, out, name);
    else
        JS_GetOwnProperty(object, out, name);
}

// Hooks are resolved again at each level, so every object on the chain answers in its own way. The
// first property present wins, even if it holds undefined, and the output stays unset when none is
// found.
void JS_GetProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    RValue_InitUnset(out);
    for (int32_t depth = 0; object != nullptr && depth < kMaxChain; ++depth, object = object->m_prototype) {
        JS_GetOwnPropertyVia(object, out, name);
        if (!IsAbsent(out))
            return;
    }
}

void JS_Get(ZVObjectBase* object, RValue* out, const char* name)
{
    RValue found;
    JS_GetProperty(object, &found, name);
    RValue_InitUnset(out);
    if (JS_IsAccessorPair(&found)) {
        // The pair may be replaced by the getter: hold it meanwhile.
        RValueTemp pair;
        RValue_Copy(&pair.cell, &found);
        // The getter runs with the object the read started from, not the prototype that holds the
        // pair.
        JS_CallGetter(object, out, &pair.cell);
        return;
    }
    // An unset cell is an internal mark, so a missing property reads as undefined here. Callers
    // that must tell the two apart use JS_GetProperty.
    if (found.Kind() == VALUE_UNSET) {
        *out = RValue_MakeUndefined();
        return;
    }
    // Turns the view into a counted copy the caller owns. The flags are dropped because they
    // describe the property and not the value.
    RValue_Copy(out, &found);
    out->flags = 0;
}

// An own property decides alone; the prototype chain matters only when there is none. The object
// must not be null.
bool JS_CanPut(ZVObjectBase* object, const char* name)
{
    RValue own;
    JS_GetOwnPropertyVia(object, &own, name);
    if (IsAbsent(&own)) {
        if (object->m_prototype != nullptr) {
            RValue inherited;
            JS_GetProperty(object->m_prototype, &inherited, name);
            // An inherited accessor needs only a setter, since the write calls it and adds
            // nothing. The object may therefore be non-extensible.
            if (JS_IsAccessorPair(&inherited))
                return AccessorHalfSet(PairHalf(&inherited, 1));
            // An inherited read-only property blocks the write even though it would create a
            // separate own property.
            if (!IsAbsent(&inherited))
                return object->IsExtensible() && (inherited.flags & PROPERTY_WRITABLE) != 0;
        }
        return object->IsExtensible();
    }
    if (JS_IsAccessorPair(&own))
        return AccessorHalfSet(PairHalf(&own, 1));
    return (own.flags & PROPERTY_WRITABLE) != 0;
}

namespace {

// [[Put]] of a data property of an "Arguments" object: an index of an element of the store writes
// that element (the value, the element keeping its flags). False for any other name, a deleted
// element's included.
bool ArgumentsPut(ZVObjectBase* object, const RValue* value, const char* name)
{
    GCContextScope context(object);
    uint32_t index = 0;
    RValue* store = name != nullptr && name[0] != 0 && JS_ParseIndexName(name, &index)
                        ? object->FindSlotOrOwnCell(kJSInternalSlot1)
                        : nullptr;
    if (store != nullptr && store->Kind() == VALUE_OBJECT && store->obj != nullptr && store->obj->m_slots != nullptr &&
        index < static_cast<uint32_t>(store->obj->m_slotCount) && store->obj->m_slots[index].Kind() != VALUE_UNSET) {
        GCContextScope storeContext(store->obj);
        RValue* element = &store->obj->m_slots[index];
        // The element's attributes are kept aside and put back after the copy, so the flags of the
        // incoming value do not replace them.
        const uint32_t flags = element->flags;
        RValue_Free(element);
        RValue_InitUnset(element);
        RValue_Copy(element, value);
        element->flags = flags;
        if (element->Kind() == VALUE_OBJECT && element->obj != nullptr)
            GC_WriteBarrier(store->obj, element->obj);
        return true;
    }
    return false;
}

} // namespace

bool JS_Put(ZVObjectBase* object, const RValue* value, const char* name, bool throwFlag)
{
    if (object == nullptr)
        return false;
    // All refusals for read-only, setterless and non-extensible cases happen here, so a pair found
    // further down is known to have had a setter.
    if (!JS_CanPut(object, name)) {
        if (throwFlag)
            JS_ThrowTypeError("NoMessage");
        return false;
    }
    RValue own;
    JS_GetOwnPropertyVia(object, &own, name);
    if (IsAbsent(&own) || JS_IsAccessorPair(&own)) {
        RValue found;
        // Searches the whole chain because an inherited setter must run instead of a new own
        // property being created.
        JS_GetProperty(object, &found, name);
        if (JS_IsAccessorPair(&found)) {
            RValueTemp pair;
            RValue_Copy(&pair.cell, &found);
            JS_CallSetter(object, value, &pair.cell);
            return true;
        }
        // A new property gets all three attributes. With no presence marks set, Presence treats
        // every data field as given. The descriptor is a bitwise copy that owns nothing; WriteCell
        // takes its own reference.
        RValue descriptor = *value;
        descriptor.flags = kAttributeMask;
        const int answer = JS_DefineOwnPropertyVia(object, name, &descriptor, throwFlag);
        if (answer == JS_DEFINE_REJECTED_THROW)
            JS_ThrowTypeError("NoMessage");
        return answer == JS_DEFINE_DONE;
    }
    RValue descriptor = *value;
    // Only the value is marked present, so updating an existing property keeps its writable,
    // enumerable and configurable state.
    descriptor.flags = kHasValue;
    if (JS_HasClass(object, "Array"))
        return JS_Array_Put(object, &descriptor, name);
    // A name that is not a live element, such as a deleted index, goes on to the ordinary define
    // below.
    if (JS_HasClass(object, "Arguments") && ArgumentsPut(object, value, name))
        return true;
    const int answer = JS_DefineOwnPropertyVia(object, name, &descriptor, throwFlag);
    if (answer == JS_DEFINE_REJECTED_THROW)
        JS_ThrowTypeError("NoMessage");
    return answer == JS_DEFINE_DONE;
}

// The cases run in a fixed order: new property, empty descriptor, no change, checks for a
// non-configurable property, attributes only, change of kind, data, accessor. Each rejection comes
// before any write on its path, so a refused define leaves the property as it was. The object and
// descriptor must not be null.
int JS_DefineOwnProperty(ZVObjectBase* object, const char* name, const RValue* descriptor, bool throwFlag)
{
    GCContextScope context(object);
    RValue current;
    // This is a view of the old cell, so everything needed from it must be read before WriteCell
    // replaces the value.
    JS_GetOwnPropertyVia(object, &current, name);
    const uint32_t has = Presence(descriptor);
    const uint32_t attributes = descriptor->flags & kAttributeMask;
    const bool descIsAccessor = (has & (kHasGet | kHasSet)) != 0;
    const bool descIsData = (has & (kHasValue | kHasWritable)) != 0;

    if (IsAbsent(&current)) {
        if (!object->IsExtensible())
            return Reject(throwFlag);
        if (descIsAccessor) {
            RValueTemp pair;
            JS_SetObject(&pair.cell, MergedPair(nullptr, descriptor, has));
            // Accessor properties have no writable attribute, so that bit is masked out.
            WriteCell(object, name, &pair.cell, attributes & (PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE));
        } else {
            // Absent fields take their defaults: undefined for the value and false for the
            // attributes. A descriptor holding only enumerable: true creates an undefined property
            // that is enumerable, read-only and non-configurable.
            RValue undefined = RValue_MakeUndefined();
            WriteCell(object, name, (has & kHasValue) != 0 ? descriptor : &undefined, attributes);
        }
        return JS_DEFINE_DONE;
    }
    // An empty descriptor on an existing property succeeds without changing it.
    if (has == 0)
        return JS_DEFINE_DONE;

    const uint32_t currentFlags = current.flags & kAttributeMask;
    const bool currentIsAccessor = JS_IsAccessorPair(&current);
    // Every present field already holds: nothing changes.
    {
        bool same = true;
        // The XOR leaves a bit set where the two attribute words differ, and the presence mark
        // limits the test to fields the descriptor really has.
        if ((has & kHasEnumerable) && ((attributes ^ currentFlags) & PROPERTY_ENUMERABLE))
            same = false;
        if ((has & kHasConfigurable) && ((attributes ^ currentFlags) & PROPERTY_CONFIGURABLE))
            same = false;
        if (descIsData && currentIsAccessor)
            same = false;
        if (descIsAccessor && !currentIsAccessor)
            same = false;
        if (same && !currentIsAccessor) {
            if ((has & kHasWritable) && ((attributes ^ currentFlags) & PROPERTY_WRITABLE))
                same = false;
            if ((has & kHasValue) && !JS_SameValue(&current, descriptor))
                same = false;
        }
        if (same && currentIsAccessor) {
            if ((has & kHasGet) && !SameHalf(PairHalf(&current, 0), PairHalf(descriptor, 0)))
                same = false;
            if ((has & kHasSet) && !SameHalf(PairHalf(&current, 1), PairHalf(descriptor, 1)))
                same = false;
        }
        // Accepting an unchanged definition before the checks below lets a locked property be
        // redefined with the values it already has.
        if (same)
            return JS_DEFINE_DONE;
    }
    const bool configurable = (currentFlags & PROPERTY_CONFIGURABLE) != 0;
    if (!configurable) {
        // Once non-configurable, a property cannot be made configurable again and its enumerable
        // state is fixed.
        if ((has & kHasConfigurable) && (attributes & PROPERTY_CONFIGURABLE))
            return Reject(throwFlag);
        if ((has & kHasEnumerable) && ((attributes ^ currentFlags) & PROPERTY_ENUMERABLE))
            return Reject(throwFlag);
    }
    // Starts from the current attributes and replaces only those present. If enumerable and
    // configurable are set and the descriptor gives just enumerable: false, configurable alone
    // remains.
    uint32_t newFlags = currentFlags;
    if (has & kHasEnumerable)
        newFlags = (newFlags & ~PROPERTY_ENUMERABLE) | (attributes & PROPERTY_ENUMERABLE);
    if (has & kHasConfigurable)
        newFlags = (newFlags & ~PROPERTY_CONFIGURABLE) | (attributes & PROPERTY_CONFIGURABLE);

    if (!descIsAccessor && !descIsData) {
        // Generic: the attributes alone change.
        if (RValue* cell = ExistingCell(object, name))
            cell->flags = newFlags;
        return JS_DEFINE_DONE;
    }
    if (currentIsAccessor != descIsAccessor) {
        if (!configurable)
            return Reject(throwFlag);
        // The kind changes: enumerable and configurable are kept, the rest starts from the defaults.
        newFlags &= PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE;
        if (has & kHasEnumerable)
            newFlags = (newFlags & ~PROPERTY_ENUMERABLE) | (attributes & PROPERTY_ENUMERABLE);
        if (has & kHasConfigurable)
            newFlags = (newFlags & ~PROPERTY_CONFIGURABLE) | (attributes & PROPERTY_CONFIGURABLE);
        if (descIsAccessor) {
            RValueTemp pair;
            // The old property held data, so there are no halves to inherit and the merge starts
            // from nothing.
            JS_SetObject(&pair.cell, MergedPair(nullptr, descriptor, has));
            WriteCell(object, name, &pair.cell, newFlags);
        } else {
            // The old accessor has no writable state to keep, so it counts as false unless given.
            // Defining only value: 5 over a configurable accessor gives a read-only property
            // holding 5.
            if (has & kHasWritable)
                newFlags |= attributes & PROPERTY_WRITABLE;
            RValue undefined = RValue_MakeUndefined();
            WriteCell(object, name, (has & kHasValue) ? descriptor : &undefined, newFlags);
        }
        return JS_DEFINE_DONE;
    }
    if (!currentIsAccessor) {
        const bool writable = (currentFlags & PROPERTY_WRITABLE) != 0;
        // Only a property that is both non-configurable and read-only is locked. While it is still
        // writable its value may change and writable may be turned off, but once off it cannot be
        // turned on again.
        if (!configurable && !writable) {
            if ((has & kHasWritable) && (attributes & PROPERTY_WRITABLE))
                return Reject(throwFlag);
            if ((has & kHasValue) && !JS_SameValue(&current, descriptor))
                return Reject(throwFlag);
        }
        if (has & kHasWritable)
            newFlags = (newFlags & ~PROPERTY_WRITABLE) | (attributes & PROPERTY_WRITABLE);
        if (has & kHasValue) {
            WriteCell(object, name, descriptor, newFlags);
        } else {
            // Without a value field the stored value stays and only the attributes are rewritten.
            if (RValue* cell = ExistingCell(object, name))
                cell->flags = newFlags;
        }
        return JS_DEFINE_DONE;
    }
    // Both accessor properties: a non-configurable one keeps its getter and setter.
    if (!configurable) {
        // A half counts as changed only if the descriptor names it and its function differs from
        // the current one.
        if ((has & kHasSet) && !SameHalf(PairHalf(&current, 1), PairHalf(descriptor, 1)))
            return Reject(throwFlag);
        if ((has & kHasGet) && !SameHalf(PairHalf(&current, 0), PairHalf(descriptor, 0)))
            return Reject(throwFlag);
    }
    newFlags &= PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE;
    // With both halves given, the descriptor's own pair can be stored as it is. Otherwise the
    // missing half must be taken from the current pair.
    if ((has & (kHasGet | kHasSet)) == (kHasGet | kHasSet) && JS_IsAccessorPair(descriptor)) {
        WriteCell(object, name, descriptor, newFlags);
    } else {
        RValueTemp pair;
        JS_SetObject(&pair.cell, MergedPair(&current, descriptor, has));
        WriteCell(object, name, &pair.cell, newFlags);
    }
    return JS_DEFINE_DONE;
}

// Does not throw by itself: a caller passing throwFlag must act on JS_DEFINE_REJECTED_THROW. A
// null object is rejected in the same way.
int JS_DefineOwnPropertyVia(ZVObjectBase* object, const char* name, const RValue* descriptor, bool throwFlag)
{
    if (object == nullptr)
        return Reject(throwFlag);
    if (JSDefineOwnPropertyHook hook = FindHook(object, &ZVObjectBase::m_defineOwnProperty))
        return hook(object, name, descriptor, throwFlag);
    return JS_DefineOwnProperty(object, name, descriptor, throwFlag);
}

void JS_Delete(ZVObjectBase* object, RValue* result, const char* name, bool strict)
{
    // True is the default answer, so deleting a property that does not exist succeeds; the
    // refusals below overwrite it with false.
    RValue_Free(result);
    *result = RValue_MakeBool(true);
    if (object == nullptr)
        return;
    uint32_t index = 0;
    // Index names of these two classes are handled in element storage and do not reach the
    // property map. The empty name is excluded because it would parse as index 0.
    if (name != nullptr && name[0] != 0 && JS_ParseIndexName(name, &index) &&
        (JS_HasClass(object, "Array") || JS_HasClass(object, "Arguments"))) {
        RValue* element = JS_ArrayElementCell(object, index);
        if (element == nullptr) {
            *result = RValue_MakeBool(false);
            return;
        }
        // The element is gone: an array's index becomes a hole, an argument's name may be defined
        // again as an ordinary property.
        RValue_Free(element);
        RValue_InitUnset(element);
        return;
    }
    // An array keeps its "length": without it the array could not be read or grown again.
    if (name != nullptr && std::strcmp(name, "length") == 0 && JS_HasClass(object, "Array")) {
        *result = RValue_MakeBool(false);
        if (strict)
            JS_ThrowTypeError("Trying to delete a non-configurable variable in a strict mode script.");
        return;
    }
    // For a script function the name "prototype" resolves to internal slot 0, so the attributes of
    // that slot decide whether it can be deleted.
    const int32_t id = PropertyId(object, name);
    RValue* cell = id >= 0 ? object->FindSlotOrOwnCell(id) : nullptr;
    if (cell == nullptr || IsAbsent(cell)) {
        // An own property the object answers without a cell (a String object's index) stays.
        RValue own;
        JS_GetOwnPropertyVia(object, &own, name);
        if (!IsAbsent(&own) && (own.flags & PROPERTY_CONFIGURABLE) == 0) {
            *result = RValue_MakeBool(false);
            if (strict)
                JS_ThrowTypeError("Trying to delete a non-configurable variable in a strict mode script.");
        }
        return;
    }
    if ((cell->flags & PROPERTY_CONFIGURABLE) == 0) {
        *result = RValue_MakeBool(false);
        if (strict)
            JS_ThrowTypeError("Trying to delete a non-configurable variable in a strict mode script.");
        return;
    }
    // The cell is emptied but not removed, so its id stays in the property map. Lookups and
    // PropertyIterator::Next both treat an unset cell as absent.
    RValue_Free(cell);
    RValue_InitUnset(cell);
}

void JS_DeleteVia(ZVObjectBase* object, RValue* result, const char* name, bool strict)
{
    if (JSDeleteHook hook = FindHook(object, &ZVObjectBase::m_deleteProperty)) {
        hook(object, result, name, strict);
        return;
    }
    JS_Delete(object, result, name, strict);
}

namespace {

// The property name of a key: its text (numbers as integers when whole).
bool KeyName(const RValue* key, RValue* text)
{
    if (key->Kind() == VALUE_STRING) {
        RValue_Copy(text, key);
        return true;
    }
    // JS_ToString answers 0 on success. The text is checked as well, so a true result guarantees
    // that callers have a string to use.
    return JS_ToString(text, key) == 0 && RValue_GetStringText(text) != nullptr;
}

} // namespace

// If the key has no text form, the output is left untouched.
void JS_GetByKey(ZVObjectBase* object, const RValue* key, RValue* out)
{
    RValueTemp name;
    if (!KeyName(key, &name.cell))
        return;
    const char* text = RValue_GetStringText(&name.cell);
    // The value is fetched into a temporary and the output freed only afterwards, because the
    // output may hold the last reference to the object or the key.
    RValueTemp value;
    JS_Get(object, &value.cell, text);
    RValue_Free(out);
    *out = value.cell;
    // Ownership has moved to the output; clearing the temporary keeps its destructor from
    // releasing the same value again.
    RValue_InitUnset(&value.cell);
}

void JS_SetByKey(ZVObjectBase* object, const RValue* key, const RValue* value)
{
    RValueTemp name;
    if (!KeyName(key, &name.cell)) {
        JS_ThrowTypeError("could not convert array-style access key to a string");
        return;
    }
    const char* text = RValue_GetStringText(&name.cell);
    // Objects with their own define hook, non-extensible objects and "Arguments" objects need the
    // full rules of JS_Put. Refusals there are silent, since throwFlag is false. Other objects
    // take the short path below.
    if (object->m_defineOwnProperty != nullptr || !object->IsExtensible() || JS_HasClass(object, "Arguments")) {
        JS_Put(object, value, text, false);
        return;
    }
    RValue found;
    JS_GetProperty(object, &found, text);
    // The search covers the prototype chain, so an inherited setter also gets the write.
    if (JS_IsAccessorPair(&found)) {
        RValueTemp pair;
        RValue_Copy(&pair.cell, &found);
        JS_CallSetter(object, value, &pair.cell);
        return;
    }
    RValue plain = *value;
    // The property ends up writable, enumerable and configurable, whatever flags the incoming
    // value carried.
    WriteCell(object, text, &plain, kAttributeMask);
}

// False means the id was not answered here, either because no object on the chain has a lookup
// hook or because the property is missing. The output is then left unchanged.
bool JS_GetById(ZVObjectBase* object, int32_t id, RValue* out)
{
    if (object == nullptr || FindHook(object, &ZVObjectBase::m_getOwnProperty) == nullptr)
        return false;
    const char* name = Variable_GetName(object, 0, id);
    if (name == nullptr)
        return false;
    RValue found;
    JS_GetProperty(object, &found, name);
    // Presence has to be tested on the raw lookup, since JS_Get turns a missing property into
    // undefined and the two could no longer be told apart.
    if (found.Kind() == VALUE_UNSET)
        return false;
    RValueTemp value;
    JS_Get(object, &value.cell, name);
    RValue_Free(out);
    *out = value.cell;
    RValue_InitUnset(&value.cell);
    return true;
}

// Only script function objects are callable. The known non-callable kinds are listed so that an
// unexpected kind, such as the VALUE_ACCESSOR of a pair's half, is reported as well as answered
// false.
bool JS_IsCallable(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_OBJECT: return value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_VEC4:
    case VALUE_VEC44: return false;
    default: Runtime_ReportError("unhandled type for JS_IsCallable %d", static_cast<int>(value->Kind())); return false;
    }
}

bool JS_SameValue(const RValue* a, const RValue* b)
{
    if (a->Kind() != b->Kind())
        return false;
    switch (a->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        const double x = RValue_ToReal(a), y = RValue_ToReal(b);
        // NaN equals NaN here, unlike with ==, so redefining a NaN property with NaN counts as no
        // change.
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        // The sign test keeps +0 and -0 apart, although == calls them equal.
        return x == y && std::signbit(x) == std::signbit(y);
    }
    case VALUE_STRING: {
        const char* x = RValue_GetStringText(a);
        const char* y = RValue_GetStringText(b);
        return std::strcmp(x != nullptr ? x : "", y != nullptr ? y : "") == 0;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->obj == b->obj;
    // Values of the remaining kinds are not considered equal even to themselves, so redefining one
    // is treated as a change.
    default: return false;
    }
}

// Generic means that no field ties the descriptor to data or accessor; an empty descriptor also
// qualifies.
bool JS_IsGenericDescriptor(const RValue* descriptor)
{
    return Presence(descriptor) == 0 || (Presence(descriptor) & (kHasValue | kHasWritable | kHasGet | kHasSet)) == 0;
}

bool JS_IsAccessorDescriptor(const RValue* descriptor) { return (Presence(descriptor) & (kHasGet | kHasSet)) != 0; }

bool JS_IsDataDescriptor(const RValue* descriptor) { return (Presence(descriptor) & (kHasValue | kHasWritable)) != 0; }

// Returns 0 on success and 1 when the value is no object, a getter or setter is not callable, or
// accessor and data fields are mixed. On failure the output is left unset. It must be initialised
// on entry, as its old value is freed.
int JS_ToPropertyDescriptor(RValue* out, const RValue* value)
{
    RValue_Free(out);
    RValue_InitUnset(out);
    ZVObjectBase* object = JS_ObjectOf(value);
    if (object == nullptr)
        return 1;
    out->flags = 0;
    uint32_t flags = 0;
    // Reports whether a field is present, separately from its value, so value: undefined differs
    // from no value at all. Fields are searched along the prototype chain, and reading one may run
    // a getter.
    auto field = [object](const char* name, RValue* into) {
        RValue found;
        JS_GetProperty(object, &found, name);
        if (IsAbsent(&found))
            return false;
        JS_Get(object, into, name);
        return true;
    };
    {
        RValueTemp v;
        // The mark records that the field was given and the attribute bit records its truth. With
        // enumerable: false only the mark is set, which lets a define turn the attribute off.
        if (field("enumerable", &v.cell))
            flags |= kHasEnumerable | (JS_ToBoolean(&v.cell) ? uint32_t{PROPERTY_ENUMERABLE} : 0u);
    }
    {
        RValueTemp v;
        if (field("configurable", &v.cell))
            flags |= kHasConfigurable | (JS_ToBoolean(&v.cell) ? uint32_t{PROPERTY_CONFIGURABLE} : 0u);
    }
    {
        RValueTemp v;
        if (field("value", &v.cell)) {
            flags |= kHasValue;
            RValue_Copy(out, &v.cell);
        }
    }
    {
        RValueTemp v;
        if (field("writable", &v.cell))
            flags |= kHasWritable | (JS_ToBoolean(&v.cell) ? uint32_t{PROPERTY_WRITABLE} : 0u);
    }
    ZVObjectBase* halves[2] = {nullptr, nullptr};
    const char* names[2] = {"get", "set"};
    for (int32_t slot = 0; slot < 2; ++slot) {
        RValueTemp v;
        if (!field(names[slot], &v.cell))
            continue;
        // Undefined is allowed: the half is marked present but stays empty, which makes MergedPair
        // drop an existing getter or setter.
        if (v.cell.Kind() != VALUE_UNDEFINED && !JS_IsCallable(&v.cell)) {
            RValue_Free(out);
            RValue_InitUnset(out);
            return 1;
        }
        flags |= slot == 0 ? kHasGet : kHasSet;
        halves[slot] = v.cell.Kind() == VALUE_OBJECT ? v.cell.obj : nullptr;
    }
    if ((flags & (kHasGet | kHasSet)) != 0) {
        // A property is either data or accessor, so a descriptor naming fields of both is refused.
        if ((flags & (kHasValue | kHasWritable)) != 0) {
            RValue_Free(out);
            RValue_InitUnset(out);
            return 1;
        }
        ZVObjectBase* pair = JS_NewAccessorPair();
        for (int32_t slot = 0; slot < 2; ++slot)
            if (halves[slot] != nullptr)
                JS_AccessorPairSet(pair, slot, halves[slot]);
        JS_SetObject(out, pair);
    } else if ((flags & kHasValue) == 0 && (flags & kHasWritable) != 0) {
        *out = RValue_MakeUndefined();
    }
    // Set last because JS_SetObject and the assignment of undefined replace the whole cell. The
    // marks also tell Presence about fields when the cell itself is still unset, as with a
    // descriptor holding only enumerable.
    out->flags = flags;
    return 0;
}

// The reverse of JS_ToPropertyDescriptor: builds a script object from a property view and its
// flags. The output is overwritten without being freed, so it must not own a value on entry.
void JS_FromPropertyDescriptor(RValue* out, const RValue* property)
{
    if (property->Kind() == VALUE_UNSET) {
        *out = RValue_MakeUndefined();
        return;
    }
    RValueTemp holder;
    ZVObjectBase* object = JS_NewPlainObject(&holder.cell);
    if (object == nullptr) {
        *out = RValue_MakeUndefined();
        return;
    }
    GCContextScope context(object);
    auto define = [object](const char* name, const RValue* value) {
        RValue descriptor = *value;
        // Every field of the result becomes an ordinary writable, enumerable and configurable
        // property, whatever the described property allows.
        descriptor.flags = kAttributeMask;
        JS_DefineOwnPropertyVia(object, name, &descriptor, false);
    };
    if (JS_IsAccessorPair(property)) {
        for (int32_t slot = 0; slot < 2; ++slot) {
            const RValue* half = PairHalf(property, slot);
            // A half is stored as VALUE_ACCESSOR, so it is given the object kind here for scripts
            // to see a normal function. A missing half is reported as undefined.
            RValue value = RValue_MakeUndefined();
            if (AccessorHalfSet(half)) {
                value.obj = half->obj;
                value.kind = VALUE_OBJECT;
            }
            define(slot == 0 ? "get" : "set", &value);
        }
    } else {
        RValue value = *property;
        value.flags = 0;
        define("value", &value);
        const RValue writable = RValue_MakeBool((property->flags & PROPERTY_WRITABLE) != 0);
        define("writable", &writable);
    }
    const RValue enumerable = RValue_MakeBool((property->flags & PROPERTY_ENUMERABLE) != 0);
    define("enumerable", &enumerable);
    const RValue configurable = RValue_MakeBool((property->flags & PROPERTY_CONFIGURABLE) != 0);
    define("configurable", &configurable);
    RValue_InitUnset(out);
    RValue_Copy(out, &holder.cell);
}

// Accepts decimal digits only: "42" gives 4, then 4 * 10 + 2 = 42. An empty name passes as index
// 0, which is why the callers that write or delete elements test name[0] first.
bool JS_ParseIndexName(const char* name, uint32_t* index)
{
    if (name == nullptr)
        return false;
    uint64_t value = 0;
    for (const char* p = name; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // The largest index is 4294967294. Testing after each digit also keeps the 64-bit value
        // from overflowing on long names.
        if (value >= 0xFFFFFFFFull)
            return false;
    }
    *index = static_cast<uint32_t>(value);
    return true;
}

// ---- Property iterator --------------------------------------------------------------------------------

PropertyIterator::~PropertyIterator() { delete m_prototypeIterator; }

// Each nested iterator holds its own object, so the whole chain is marked; otherwise an object
// could be collected while its names are still being listed.
void PropertyIterator::MarkObjects() const
{
    for (const PropertyIterator* walk = this; walk != nullptr; walk = walk->m_prototypeIterator) {
        GC_MarkObject(walk->m_object, true);
        GC_MarkObject(walk->m_origin, true);
    }
}

void PropertyIterator::Init(ZVObjectBase* object, uint32_t filter, bool walkPrototypes, bool listInternalNames)
{
    delete m_prototypeIterator;
    m_prototypeIterator = nullptr;
    m_object = object;
    m_filter = filter;
    m_walkPrototypes = walkPrototypes;
    m_listInternalNames = listInternalNames;
    m_position = 0;
    m_lastId = -1;
    // State 0 lists named properties, 1 lists array elements and string characters, and 2 means
    // this object is finished. Starting at 2 skips the object's own names, but Next can still go
    // on to its prototypes.
    m_state = object != nullptr && object->m_slotCount != 0 ? 0 : 2;
    m_snapshotTaken = false;
    m_ids.clear();
}

bool PropertyIterator::TakeEntry(const char** name, const RValue** cell)
{
    if (m_state == 0) {
        // The names are those the map holds when the walk starts, in storage order; each one is
        // looked up again when its turn comes, so the object may change under the walk (a name
        // deleted meanwhile is skipped, one added meanwhile is not listed, none is listed twice).
        ObjectPropertyMap* map = m_object->m_properties;
        if (!m_snapshotTaken) {
            m_snapshotTaken = true;
            m_ids.clear();
            if (map != nullptr) {
                m_ids.reserve(static_cast<size_t>(map->Count()));
                int32_t cursor = 0;
                int32_t id = -1;
                while (ObjectPropertyMap_NextEntry(map, &cursor, &id) != nullptr)
                    m_ids.push_back(id);
            }
            m_position = 0;
        }
        while (static_cast<size_t>(m_position) < m_ids.size()) {
            // The position moves on before the checks, so a skipped entry is not visited again.
            const int32_t id = m_ids[static_cast<size_t>(m_position++)];
            // Internal slots are never listed.
            if (id == kJSInternalSlot0 || id == kJSInternalSlot1)
                continue;
            // The snapshot holds ids and not cell pointers, because cells may move or vanish while
            // the caller works between two calls.
            const RValue* found = m_object->FindSlotOrOwnCell(id);
            if (found == nullptr)
                continue;
            *name = Variable_GetName(m_object, 0, id);
            // A String object's characters are listed in index order after its own names.
            uint32_t index = 0;
            if (*name != nullptr && JS_ParseIndexName(*name, &index) &&
                static_cast<int64_t>(index) < JS_String_IndexCount(m_object))
                continue;
            *cell = found;
            return true;
        }
        m_state = 1;
        // The position is reused from here on as the element or character index, so it must
        // restart at 0.
        m_position = 0;
        m_lastId = -2;
    }
    if (m_state == 1) {
        if (JS_HasClass(m_object, "Array") || JS_HasClass(m_object, "Arguments")) {
            // The length is read again on each call, so elements appended during this phase are
            // still reached.
            const uint32_t length = JS_ArrayLength(m_object);
            if (m_position < 0 || static_cast<uint32_t>(m_position) > length)
                m_position = 0;
            while (static_cast<uint32_t>(m_position) < length) {
                const uint32_t index = static_cast<uint32_t>(m_position++);
                RValue* element = JS_ArrayElementCell(m_object, index);
                if (element == nullptr)
                    continue;
                // The name points into a buffer of the iterator that the next index overwrites;
                // Next copies it into the caller's value straight away.
                std::snprintf(m_indexName, sizeof m_indexName, "%u", index);
                *name = m_indexName;
                *cell = element;
                return true;
            }
        }
        if (const int32_t characters = JS_String_IndexCount(m_object); characters > 0) {
            // Characters have no cells of their own, so they share this one. It is undefined
            // because Next skips unset cells, and enumerable so that a filter on that attribute
            // lets it through.
            static const RValue kCharacter = [] {
                RValue cell = RValue_MakeUndefined();
                cell.flags = PROPERTY_ENUMERABLE;
                return cell;
            }();
            if (m_position >= 0 && m_position < characters) {
                std::snprintf(m_indexName, sizeof m_indexName, "%d", m_position++);
                *name = m_indexName;
                *cell = &kCharacter;
                return true;
            }
        }
        m_state = 2;
    }
    return false;
}

// Checks the objects from the origin up to, but not including, the one being listed. Attributes
// are not consulted, so a non-enumerable property on a nearer object still hides an enumerable one
// of the same name further up.
bool PropertyIterator::Shadowed(const char* name, const RValue* /*cell*/)
{
    // A name is listed once, from the object nearest the origin that has it.
    int32_t depth = 0;
    for (ZVObjectBase* object = m_origin; object != nullptr && object != m_object && depth < kMaxChain;
         object = object->m_prototype, ++depth) {
        RValue own;
        JS_GetOwnPropertyVia(object, &own, name);
        if (!IsAbsent(&own))
            return true;
    }
    return false;
}

bool PropertyIterator::Next(RValue* outName)
{
    const char* name = nullptr;
    const RValue* cell = nullptr;
    while (m_state != 2 && TakeEntry(&name, &cell)) {
        if (name == nullptr)
            continue;
        // Names longer than two characters that start with "[[" are internal and are listed only
        // on request.
        if (!m_listInternalNames && std::strlen(name) > 2 && name[0] == '[' && name[1] == '[')
            continue;
        // A cell passes if it has at least one of the filter's attributes; a filter of 0 lets
        // everything through.
        if (m_filter != 0 && (cell->flags & m_filter) == 0)
            continue;
        // Deleted properties keep an empty cell, which must not show up as a name.
        if (cell->Kind() == VALUE_UNSET)
            continue;
        if (m_origin != nullptr && Shadowed(name, cell))
            continue;
        // The caller's value is released only once a name is ready, so it keeps its previous
        // content when the walk ends.
        RValue_Free(outName);
        RValue_InitUnset(outName);
        RValue_SetString(outName, name);
        return true;
    }
    if (!m_walkPrototypes || m_object == nullptr)
        return false;
    // The prototype's iterator is created only when the object's own names run out, and it builds
    // the next one in turn, giving one nested iterator per prototype.
    if (m_prototypeIterator == nullptr) {
        ZVObjectBase* prototype = m_object->m_prototype;
        if (prototype == nullptr) {
            m_walkPrototypes = false;
            return false;
        }
        m_prototypeIterator = new PropertyIterator();
        m_prototypeIterator->Init(prototype, m_filter, true, m_listInternalNames);
        // All nested iterators share the outermost object as origin, which Shadowed needs to see
        // every nearer object. The outermost iterator itself has none and skips that check.
        m_prototypeIterator->m_origin = m_origin != nullptr ? m_origin : m_object;
    }
    if (m_prototypeIterator->Next(outName))
        return true;
    delete m_prototypeIterator;
    m_prototypeIterator = nullptr;
    // With prototypes turned off and the state at 2, further calls return false at once and do not
    // start the chain again.
    m_walkPrototypes = false;
    return false;
}
