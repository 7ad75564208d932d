// Array objects of the object model: objects of class "Array" whose elements live in a separate
// element store (an object with a slot array: its capacity is the slot array's size, its slot
// count the array's length), the "length" accessor, the array forms of [[GetOwnProperty]],
// [[DefineOwnProperty]] and [[Put]], the Array constructor and Array.isArray.
//
// Every size that comes from a script (the constructor's length, the length setter, an element
// index, apply's argument count) is read as a 64-bit number and checked against the store's
// limit; a size past it raises a catchable RangeError instead of wrapping.

#include <cmath>
#include <cstring>

#include "Code/Code_Error.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kElementFlags = PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

ZVObjectBase* s_lengthAccessor = nullptr; // shared by every array: getter and setter act on this

ZVObjectBase* StoreOf(ZVObjectBase* array)
{
    if (array == nullptr || !(JS_HasClass(array, "Array") || JS_HasClass(array, "Arguments")))
        return nullptr;
    RValue* cell = array->FindSlotOrOwnCell(kJSInternalSlot1);
    ZVObjectBase* store = cell != nullptr ? JS_ObjectOf(cell) : nullptr;
    return store != nullptr && store->m_kindIndex == OBJECT_KIND_ARRAY_STORE ? store : nullptr;
}

int64_t Capacity(const ZVObjectBase* store) { return store->m_slots != nullptr ? store->m_slotCapacity : 0; }

// Makes room for `capacity` cells; new cells are unset.
bool Reserve(ZVObjectBase* store, int64_t capacity)
{
    const int64_t old = Capacity(store);
    if (capacity <= old)
        return true;
    auto* slots = static_cast<RValue*>(MM_REALLOC(store->m_slots, sizeof(RValue) * static_cast<size_t>(capacity)));
    if (slots == nullptr)
        return false;
    for (int64_t i = old; i < capacity; ++i)
        RValue_InitUnset(&slots[i]);
    store->m_slots = slots;
    store->m_slotCapacity = static_cast<int32_t>(capacity);
    return true;
}

// An element a growing array gains: undefined, and writable like every element it writes.
RValue UndefinedElement()
{
    RValue cell = RValue_MakeUndefined();
    cell.flags = kElementFlags;
    return cell;
}

void RangeError() { JS_ThrowRangeError("NoMessage"); }

void F_LengthGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    RValue_Free(result);
    ZVObjectBase* store = StoreOf(Object_FromInstance(self));
    *result = RValue_MakeReal(store != nullptr ? static_cast<double>(store->m_slotCount) : 0.0);
}

// A script size: a whole number from 0 to 2^32 - 1, else -1.
int64_t SizeOf(const RValue* value)
{
    RValueTemp number;
    if (JS_ToNumber(&number.cell, value, false) != 0)
        return -1;
    const double x = number.cell.Kind() == VALUE_INT64 ? static_cast<double>(number.cell.v64) : number.cell.real;
    if (!(x >= 0) || x > 4294967295.0 || std::trunc(x) != x)
        return -1;
    return static_cast<int64_t>(x);
}

void F_LengthSet(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* array = Object_FromInstance(self);
    if (StoreOf(array) == nullptr || argc < 1)
        return;
    const int64_t length = SizeOf(&args[0]);
    if (length < 0) {
        RangeError();
        return;
    }
    JS_ArraySetLength(array, static_cast<uint64_t>(length));
}

// One element for the array constructor and the literal: unset cells are holes.
void F_ArrayCall(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args);

int ArrayConstruct(ZVObjectBase*, RValue* result, int32_t argc, RValue* args)
{
    F_ArrayCall(result, nullptr, nullptr, argc, args);
    return 0;
}

void F_ArrayCall(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc == 1 && (args[0].Kind() == VALUE_REAL || args[0].Kind() == VALUE_INT32 || args[0].Kind() == VALUE_INT64)) {
        const int64_t length = SizeOf(&args[0]);
        if (length < 0 || static_cast<uint64_t>(length) > kJSArrayMaxLength) {
            RangeError();
            return;
        }
        RValueTemp array;
        ZVObjectBase* object = JS_NewArrayObject(&array.cell, static_cast<uint64_t>(length));
        if (object == nullptr)
            return;
        StoreOf(object)->m_slotCount = static_cast<int32_t>(length);
        RValue_Free(result);
        RValue_InitUnset(result);
        RValue_Copy(result, &array.cell);
        return;
    }
    RValueTemp array;
    ZVObjectBase* object = JS_NewArrayObject(&array.cell, static_cast<uint64_t>(argc > 0 ? argc : 0));
    if (object == nullptr)
        return;
    for (int32_t i = 0; i < argc; ++i)
        JS_ArraySetElement(object, static_cast<uint64_t>(i), &args[i], kElementFlags);
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &array.cell);
}

void F_IsArray(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValue_Free(result);
    *result = RValue_MakeBool(argc > 0 && JS_HasClass(JS_ObjectOf(&args[0]), "Array"));
}

} // namespace

ZVObjectBase* JS_NewArrayObject(RValue* result, uint64_t capacity)
{
    if (capacity > kJSArrayMaxLength) {
        RangeError();
        return nullptr;
    }
    ZVObjectBase* array = JS_NewPlainObject(result);
    if (array == nullptr)
        return nullptr;
    GCContextScope context(array);
    if (ZVObjectBase* prototype = JS_ArrayPrototype()) {
        array->m_prototype = prototype;
        GC_WriteBarrier(array, prototype);
    }
    array->m_className = "Array";
    array->m_getOwnProperty = JS_Array_GetOwnProperty;
    array->m_defineOwnProperty = JS_Array_DefineOwnProperty;
    array->m_deleteProperty = JS_Delete;
    if (s_lengthAccessor != nullptr)
        JS_AddObjectProperty(array, "length", s_lengthAccessor, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    ZVObjectBase* store = Object_AllocPooled(0, VALUE_UNSET, OBJECT_KIND_ARRAY_STORE, false);
    store->m_prototype = nullptr;
    store->m_className = "[[ArrayStore]]";
    store->m_slotCount = 0;
    if (!Reserve(store, static_cast<int64_t>(capacity))) {
        RangeError();
        return nullptr;
    }
    JS_SetInternalSlotObject(array, kJSInternalSlot1, store, 0);
    return array;
}

uint32_t JS_ArrayLength(ZVObjectBase* array)
{
    ZVObjectBase* store = StoreOf(array);
    return store != nullptr ? static_cast<uint32_t>(store->m_slotCount) : 0;
}

RValue* JS_ArrayElementCell(ZVObjectBase* array, uint32_t index)
{
    ZVObjectBase* store = StoreOf(array);
    if (store == nullptr || static_cast<int64_t>(index) >= store->m_slotCount || store->m_slots == nullptr)
        return nullptr;
    return &store->m_slots[index];
}

bool JS_ArraySetElement(ZVObjectBase* array, uint64_t index, const RValue* value, uint32_t flags)
{
    ZVObjectBase* store = StoreOf(array);
    if (store == nullptr)
        return false;
    if (index >= kJSArrayMaxLength) {
        RangeError();
        return false;
    }
    GCContextScope context(store);
    const int64_t at = static_cast<int64_t>(index);
    if (at >= Capacity(store)) {
        int64_t grown = Capacity(store) * 3 / 2;
        if (grown < at + 1)
            grown = at + 1;
        if (grown > static_cast<int64_t>(kJSArrayMaxLength))
            grown = static_cast<int64_t>(kJSArrayMaxLength);
        if (!Reserve(store, grown)) {
            RangeError();
            return false;
        }
    }
    if (at >= store->m_slotCount) {
        for (int64_t i = store->m_slotCount; i < at; ++i)
            if (store->m_slots[i].Kind() == VALUE_UNSET)
                store->m_slots[i] = UndefinedElement();
        store->m_slotCount = static_cast<int32_t>(at + 1);
    }
    RValue* cell = &store->m_slots[at];
    if (cell != value) {
        RValue copy;
        RValue_InitUnset(&copy);
        RValue_Copy(&copy, value);
        RValue_Free(cell);
        *cell = copy;
        if (ZVObjectBase* stored = JS_ObjectOf(cell))
            GC_WriteBarrier(store, stored);
    }
    cell->flags = flags & (PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    return true;
}

namespace {

// Sets the length: cells cut off are released; new elements become undefined, or holes with
// `holes`. False with a RangeError raised past the limit.
bool Resize(ZVObjectBase* array, uint64_t length, bool holes)
{
    ZVObjectBase* store = StoreOf(array);
    if (store == nullptr)
        return false;
    if (length > kJSArrayMaxLength) {
        RangeError();
        return false;
    }
    const int64_t n = static_cast<int64_t>(length);
    for (int64_t i = n; i < Capacity(store); ++i) {
        RValue_Free(&store->m_slots[i]);
        RValue_InitUnset(&store->m_slots[i]);
    }
    if (!Reserve(store, n)) {
        RangeError();
        return false;
    }
    for (int64_t i = store->m_slotCount; i < n && !holes; ++i)
        if (store->m_slots[i].Kind() == VALUE_UNSET)
            store->m_slots[i] = UndefinedElement();
    store->m_slotCount = static_cast<int32_t>(n);
    return true;
}

} // namespace

bool JS_ArraySetLength(ZVObjectBase* array, uint64_t length) { return Resize(array, length, false); }

bool JS_ArraySetHoleLength(ZVObjectBase* array, uint64_t length) { return Resize(array, length, true); }

RValue* JS_ArrayCells(ZVObjectBase* array, uint32_t* length)
{
    ZVObjectBase* store = StoreOf(array);
    *length = store != nullptr && store->m_slots != nullptr ? static_cast<uint32_t>(store->m_slotCount) : 0;
    return *length != 0 ? store->m_slots : nullptr;
}

void JS_Array_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    uint32_t index = 0;
    if (JS_ParseIndexName(name, &index)) {
        RValue_InitUnset(out);
        if (const RValue* cell = JS_ArrayElementCell(object, index))
            std::memcpy(static_cast<void*>(out), cell, sizeof(RValue));
        return;
    }
    JS_GetOwnProperty(object, out, name);
}

int JS_Array_DefineOwnProperty(ZVObjectBase* object, const char* name, const RValue* descriptor, bool throwFlag)
{
    uint32_t index = 0;
    if (JS_ParseIndexName(name, &index)) {
        RValue* current = JS_ArrayElementCell(object, index);
        const bool present = current != nullptr && current->Kind() != VALUE_UNSET;
        uint32_t flags = kElementFlags;
        const uint32_t marks = descriptor->flags & 0x3F0000u;
        const uint32_t attributes = descriptor->flags & 7u;
        if (present) {
            // A frozen element keeps its value; a non-configurable one its attributes.
            const bool configurable = (current->flags & PROPERTY_CONFIGURABLE) != 0;
            const bool writable = (current->flags & PROPERTY_WRITABLE) != 0;
            const bool hasValue = marks == 0 || (marks & 0x10000u) != 0;
            if (!configurable && !writable && hasValue && !JS_SameValue(current, descriptor))
                return throwFlag ? JS_DEFINE_REJECTED_THROW : JS_DEFINE_REJECTED;
            if (!configurable && (attributes & PROPERTY_CONFIGURABLE) && (marks == 0 || (marks & 0x80000u)))
                return throwFlag ? JS_DEFINE_REJECTED_THROW : JS_DEFINE_REJECTED;
            flags = current->flags & 7u;
            if (marks == 0)
                flags = attributes;
            else {
                if (marks & 0x40000u)
                    flags = (flags & ~1u) | (attributes & 1u);
                if (marks & 0x80000u)
                    flags = (flags & ~2u) | (attributes & 2u);
                if (marks & 0x20000u)
                    flags = (flags & ~4u) | (attributes & 4u);
            }
            if (!hasValue || descriptor->Kind() == VALUE_UNSET) {
                current->flags = flags;
                return JS_DEFINE_DONE;
            }
        } else {
            if (!object->IsExtensible())
                return throwFlag ? JS_DEFINE_REJECTED_THROW : JS_DEFINE_REJECTED;
            flags = marks == 0 ? attributes : attributes & 7u;
        }
        RValue value = *descriptor;
        if (value.Kind() == VALUE_UNSET || JS_IsAccessorPair(&value))
            value = RValue_MakeUndefined();
        return JS_ArraySetElement(object, index, &value, flags) ? JS_DEFINE_DONE : JS_DEFINE_REJECTED;
    }
    if (std::strcmp(name, "length") == 0 && descriptor->Kind() != VALUE_UNSET && !JS_IsAccessorPair(descriptor)) {
        // A value for "length" goes through the setter's checks; the accessor stays.
        const int64_t length = SizeOf(descriptor);
        if (length < 0) {
            RangeError();
            return JS_DEFINE_REJECTED;
        }
        return JS_ArraySetLength(object, static_cast<uint64_t>(length)) ? JS_DEFINE_DONE : JS_DEFINE_REJECTED;
    }
    return JS_DefineOwnProperty(object, name, descriptor, throwFlag);
}

bool JS_Array_Put(ZVObjectBase* array, const RValue* descriptor, const char* name)
{
    uint32_t index = 0;
    if (JS_ParseIndexName(name, &index)) {
        const RValue* current = JS_ArrayElementCell(array, index);
        const uint32_t flags = current != nullptr && current->Kind() != VALUE_UNSET ? current->flags : kElementFlags;
        RValue value = *descriptor;
        value.flags = 0;
        return JS_ArraySetElement(array, index, &value, flags);
    }
    return JS_DefineOwnPropertyVia(array, name, descriptor, false) == JS_DEFINE_DONE;
}

void JS_Array_Init(ZVObjectBase* global)
{
    ZVObjectBase* prototype = JS_ArrayPrototype();
    s_lengthAccessor = JS_NewAccessorFromNatives(F_LengthGet, F_LengthSet);
    GC_AddRoot(s_lengthAccessor);
    CScriptRef* constructor = JS_NewNativeFunction(F_ArrayCall, 0);
    constructor->m_name = "Array";
    constructor->m_construct = ArrayConstruct;
    constructor->m_flags |= OBJECT_CONSTRUCTOR;
    // The constructor's own properties and the prototype's link back are fixed.
    if (CScriptRef* isArray = JS_NewNativeFunction(F_IsArray, 0)) {
        isArray->m_name = "isArray";
        JS_AddObjectProperty(constructor, "isArray", isArray, 0);
    }
    JS_AddObjectProperty(prototype, "constructor", constructor, 0);
    JS_SetInternalSlotObject(constructor, kJSInternalSlot0, prototype, 0);
    JS_AddObjectProperty(global, "Array", constructor, 0);
    JS_ArrayPrototype_Init(prototype);
}

void JS_Array_Reset() { s_lengthAccessor = nullptr; }
