// The methods of Array.prototype. The generic ones reach the elements of any object through the
// property operations, by index names; the store ones work on the element store of an Array
// object directly and refuse any other this with a TypeError.
//
// sort orders a copy of the elements with a quicksort that recurses into the smaller part and
// loops over the larger one, so its depth stays logarithmic whatever the keys; the copy is
// written back afterwards, so a compare function that changes the array cannot pull the cells
// away from under the sort.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"

namespace {

constexpr uint32_t kElementFlags = PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
constexpr uint32_t kCopyFlags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// The decimal name of an element index.
struct IndexName
{
    char text[24];
    explicit IndexName(uint64_t index)
    {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(index));
    }
};

void SetResult(RValue* result, const RValue& value)
{
    RValue_Free(result);
    *result = value;
}

void CopyResult(RValue* result, const RValue* value)
{
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, value);
    result->flags = 0;
}

// A struct value referring to the object (no reference is counted for objects).
RValue StructValue(ZVObjectBase* object)
{
    RValue value;
    value.obj = object;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    return value;
}

void SetNumber(RValue* result, double x) { SetResult(result, RValue_MakeReal(x)); }

void SetThisResult(RValue* result, ZVObjectBase* object)
{
    RValue_Free(result);
    RValue_InitUnset(result);
    JS_SetObject(result, object);
}

// The this of a generic method; null (a TypeError raised) for none.
ZVObjectBase* GenericThis(CInstance* self, const char* method)
{
    ZVObjectBase* object = Object_FromInstance(self);
    if (object == nullptr) {
        std::string text = std::string("Array.prototype.") + method + " called on null or undefined";
        JS_ThrowTypeError(text.c_str());
    }
    return object;
}

// The this of a store method: an Array object, else null with a TypeError raised.
ZVObjectBase* StoreThis(CInstance* self, const char* method)
{
    ZVObjectBase* object = Object_FromInstance(self);
    if (object == nullptr || !JS_HasClass(object, "Array")) {
        std::string text = std::string("Array.prototype.") + method + " called on an object which is not an Array";
        JS_ThrowTypeError(text.c_str());
        return nullptr;
    }
    return object;
}

void ThrowMethodError(const char* prefix, const char* method)
{
    std::string text = std::string(prefix) + method;
    JS_ThrowTypeError(text.c_str());
}

// ---- The property operations by index -------------------------------------------------------------

uint32_t GenericLength(ZVObjectBase* object)
{
    RValueTemp value, length;
    JS_Get(object, &value.cell, "length");
    JS_ToUint32(&length.cell, &value.cell);
    return length.cell.Kind() == VALUE_REAL ? static_cast<uint32_t>(length.cell.real) : 0;
}

bool Has(ZVObjectBase* object, uint64_t index)
{
    RValue found;
    JS_GetProperty(object, &found, IndexName(index).text);
    return found.Kind() != VALUE_UNSET;
}

void Get(ZVObjectBase* object, uint64_t index, RValue* out)
{
    RValue_Free(out);
    JS_Get(object, out, IndexName(index).text);
}

void Put(ZVObjectBase* object, uint64_t index, const RValue* value)
{
    RValue plain = *value;
    plain.flags = 0;
    JS_Put(object, &plain, IndexName(index).text, false);
}

void PutLength(ZVObjectBase* object, double length)
{
    const RValue value = RValue_MakeReal(length);
    JS_Put(object, &value, "length", false);
}

// A removal in strict mode: a non-configurable element raises the TypeError of deletion.
void Delete(ZVObjectBase* object, uint64_t index)
{
    RValueTemp answer;
    JS_DeleteVia(object, &answer.cell, IndexName(index).text, true);
}

// Moves element `from` to `to`, or deletes `to` when `from` is missing; `scratch` holds the value.
void MoveElement(ZVObjectBase* object, uint64_t from, uint64_t to, RValue* scratch)
{
    if (Has(object, from)) {
        Get(object, from, scratch);
        Put(object, to, scratch);
    } else {
        Delete(object, to);
    }
}

// A signed 32-bit integer argument (0 when missing).
int32_t IntArgument(int32_t argc, RValue* args, int32_t i)
{
    if (i >= argc)
        return 0;
    RValueTemp number;
    JS_ToInt32(&number.cell, &args[i]);
    return number.cell.Kind() == VALUE_REAL ? static_cast<int32_t>(number.cell.real) : 0;
}

// A relative position (negative counts from the end) clamped to 0 .. length.
int64_t RelativeIndex(int32_t value, uint32_t length)
{
    const int64_t n = length;
    if (value < 0)
        return n + value > 0 ? n + value : 0;
    return value < n ? value : n;
}

// The new array of a method, stored in the result before elements are added.
ZVObjectBase* NewResultArray(RValue* result, uint64_t holes)
{
    RValue_Free(result);
    RValue_InitUnset(result);
    ZVObjectBase* array = JS_NewArrayObject(result, holes);
    if (array == nullptr) {
        *result = RValue_MakeUndefined();
        return nullptr;
    }
    if (holes != 0 && !JS_ArraySetHoleLength(array, holes))
        return nullptr;
    return array;
}

// Copies a value into an element of a new array (enumerable, configurable, writable).
void DefineCopy(ZVObjectBase* array, uint64_t index, const RValue* value)
{
    RValue plain = *value;
    plain.flags = kCopyFlags;
    JS_DefineOwnPropertyVia(array, IndexName(index).text, &plain, false);
}

// A counted copy of an element of the store, or an unset cell for a hole or an index past the end.
void ElementCopy(ZVObjectBase* array, uint32_t index, RValue* out)
{
    RValue_Free(out);
    RValue_InitUnset(out);
    if (const RValue* cell = JS_ArrayElementCell(array, index); cell != nullptr && cell->Kind() != VALUE_UNSET)
        RValue_Copy(out, cell);
    out->flags = 0;
}

// The self of callbacks that get no this.
ZVObjectBase* CallbackSelf(ZVObjectBase* thisArgument)
{
    return thisArgument != nullptr ? thisArgument : g_GlobalVariables;
}

// ---- Callback methods ------------------------------------------------------------------------------

// The this of a callback given as a value: an object as it is; a number, string or bool as its
// wrapper object (into `wrapper`), as for any call from code that is not strict; none for
// undefined, null and the engine's own kinds.
ZVObjectBase* CallbackThisArgument(const RValue* value, RValue* wrapper)
{
    switch (value->Kind()) {
    case VALUE_OBJECT: return value->obj;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_STRING:
    case VALUE_BOOL: return F_JS_ToObject(wrapper, value) == 0 ? JS_ObjectOf(wrapper) : nullptr;
    default: return nullptr;
    }
}

enum class Walk
{
    Every,
    Some,
    ForEach,
    Map,
    Filter
};

void WalkElements(Walk walk, const char* method, RValue* result, CInstance* self, int32_t argc, RValue* args)
{
    ZVObjectBase* array = StoreThis(self, method);
    if (array == nullptr)
        return;
    if (argc < 1 || !JS_IsCallable(&args[0])) {
        ThrowMethodError("Could not call comparison function from Array.prototype.", method);
        return;
    }
    RValueTemp wrapper;
    ZVObjectBase* thisArgument = argc >= 2 ? CallbackThisArgument(&args[1], &wrapper.cell) : nullptr;
    GCContextScope thisContext(thisArgument != nullptr ? thisArgument : array);
    const uint32_t length = JS_ArrayLength(array);
    ZVObjectBase* out = nullptr;
    if (walk == Walk::Map || walk == Walk::Filter) {
        out = NewResultArray(result, walk == Walk::Map ? length : 0);
        if (out == nullptr)
            return;
    } else if (walk == Walk::Every) {
        SetResult(result, RValue_MakeBool(false));
    } else if (walk == Walk::Some) {
        SetResult(result, RValue_MakeBool(true));
    }
    GCContextScope context(out != nullptr ? out : array);
    RValue callArgs[3];
    RValueTemp element, answer;
    for (uint32_t i = 0; i < length; ++i) {
        ElementCopy(array, i, &element.cell);
        if (element.cell.Kind() == VALUE_UNSET)
            continue;
        if (!JS_IsCallable(&args[0])) {
            ThrowMethodError("Type error occurred in function called by Array.prototype.", method);
            return;
        }
        callArgs[0] = element.cell;
        callArgs[1] = RValue_MakeReal(i);
        callArgs[2] = StructValue(array);
        JS_CallFunctionObject(CallbackSelf(thisArgument), args[0].obj, &answer.cell, 3, callArgs);
        switch (walk) {
        case Walk::Every:
            if (!JS_ToBoolean(&answer.cell))
                return;
            break;
        case Walk::Some:
            if (JS_ToBoolean(&answer.cell))
                return;
            break;
        case Walk::ForEach: break;
        case Walk::Map: {
            RValue value = answer.cell;
            value.flags = kCopyFlags;
            JS_ArraySetElement(out, i, &value, kCopyFlags);
            break;
        }
        case Walk::Filter:
            if (JS_ToBoolean(&answer.cell))
                JS_ArraySetElement(out, JS_ArrayLength(out), &element.cell, kCopyFlags);
            break;
        }
    }
    if (walk == Walk::Every)
        SetResult(result, RValue_MakeBool(true));
    else if (walk == Walk::Some)
        SetResult(result, RValue_MakeBool(false));
}

void F_Every(RValue* r, CInstance* s, CInstance*, int32_t n, RValue* a)
{
    WalkElements(Walk::Every, "every", r, s, n, a);
}
void F_Some(RValue* r, CInstance* s, CInstance*, int32_t n, RValue* a) { WalkElements(Walk::Some, "some", r, s, n, a); }
void F_ForEach(RValue* r, CInstance* s, CInstance*, int32_t n, RValue* a)
{
    WalkElements(Walk::ForEach, "forEach", r, s, n, a);
}
void F_Map(RValue* r, CInstance* s, CInstance*, int32_t n, RValue* a) { WalkElements(Walk::Map, "map", r, s, n, a); }
void F_Filter(RValue* r, CInstance* s, CInstance*, int32_t n, RValue* a)
{
    WalkElements(Walk::Filter, "filter", r, s, n, a);
}

void Reduce(bool fromRight, RValue* result, CInstance* self, int32_t argc, RValue* args)
{
    const char* method = fromRight ? "reduceRight" : "reduce";
    ZVObjectBase* array = StoreThis(self, method);
    if (array == nullptr)
        return;
    if (argc < 1 || !JS_IsCallable(&args[0])) {
        ThrowMethodError("Could not call comparison function from Array.prototype.", method);
        return;
    }
    const int64_t length = JS_ArrayLength(array);
    RValueTemp accumulator;
    int64_t i = fromRight ? length - 1 : 0;
    if (argc >= 2) {
        RValue_Copy(&accumulator.cell, &args[1]);
        accumulator.cell.flags = 0;
    } else {
        // Without an initial value there must be an element to start from.
        if (length == 0) {
            ThrowMethodError("Reduce of empty array with no initial value in Array.prototype.", method);
            return;
        }
        ElementCopy(array, static_cast<uint32_t>(i), &accumulator.cell);
        i += fromRight ? -1 : 1;
    }
    RValue callArgs[4];
    RValueTemp element, answer;
    for (; fromRight ? i >= 0 : i < length; i += fromRight ? -1 : 1) {
        ElementCopy(array, static_cast<uint32_t>(i), &element.cell);
        if (element.cell.Kind() == VALUE_UNSET)
            continue;
        if (!JS_IsCallable(&args[0])) {
            ThrowMethodError("Type error occurred in function called by Array.prototype.", method);
            return;
        }
        callArgs[0] = accumulator.cell;
        callArgs[1] = element.cell;
        callArgs[2] = RValue_MakeReal(static_cast<double>(i));
        callArgs[3] = StructValue(array);
        JS_CallFunctionObject(CallbackSelf(nullptr), args[0].obj, &answer.cell, 4, callArgs);
        std::swap(accumulator.cell, answer.cell);
    }
    CopyResult(result, &accumulator.cell);
}

void F_Reduce(RValue* r, CInstance* s, CInstance*, int32_t n, RValue* a) { Reduce(false, r, s, n, a); }
void F_ReduceRight(RValue* r, CInstance* s, CInstance*, int32_t n, RValue* a) { Reduce(true, r, s, n, a); }

// ---- Texts --------------------------------------------------------------------------------------------

// The result becomes the texts of an object's elements joined by the separator: undefined and
// null add an empty text, and an element that is missing adds nothing and drops the separator
// after it. `append` adds an element's text; false stops the join without a result.
template <typename Append>
void JoinElements(RValue* result, ZVObjectBase* object, const std::string& separator, Append append)
{
    const uint32_t length = GenericLength(object);
    std::string joined;
    bool previousAbsent = false;
    RValueTemp element;
    for (uint32_t i = 0; i < length; ++i) {
        if (i > 0 && !previousAbsent)
            joined += separator;
        const IndexName name(i);
        RValue found;
        JS_GetProperty(object, &found, name.text);
        previousAbsent = found.Kind() == VALUE_UNSET;
        if (previousAbsent)
            continue;
        RValue_Free(&element.cell);
        JS_Get(object, &element.cell, name.text);
        if (element.cell.Kind() == VALUE_UNDEFINED || element.cell.Kind() == VALUE_NULL)
            continue;
        if (!append(&element.cell, &joined))
            return;
    }
    RValue_SetString(result, joined.c_str());
}

void F_Join(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = GenericThis(self, "join");
    if (object == nullptr)
        return;
    std::string separator = ",";
    if (argc >= 1) {
        RValueTemp text;
        if (JS_ToString(&text.cell, &args[0]) != 0) {
            JS_ThrowTypeError("Array.join : toString on seperator caused exception");
            return;
        }
        separator = RValue_GetStringText(&text.cell) != nullptr ? RValue_GetStringText(&text.cell) : "";
    }
    RValueTemp text;
    JoinElements(result, object, separator, [&text](const RValue* element, std::string* joined) {
        if (JS_ToString(&text.cell, element) != 0) {
            JS_ThrowTypeError("Array.join : toString on element caused exception");
            return false;
        }
        if (const char* part = RValue_GetStringText(&text.cell))
            *joined += part;
        return true;
    });
}

void F_ToLocaleString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = GenericThis(self, "toLocaleString");
    if (object == nullptr)
        return;
    RValueTemp wrapped, method, answer, text;
    JoinElements(result, object, ",", [&](const RValue* element, std::string* joined) {
        RValue_Free(&wrapped.cell);
        RValue_InitUnset(&wrapped.cell);
        if (F_JS_ToObject(&wrapped.cell, element) != 0 || JS_ObjectOf(&wrapped.cell) == nullptr) {
            JS_ThrowTypeError("Array.toLocaleString : toString on element caused exception");
            return false;
        }
        ZVObjectBase* item = JS_ObjectOf(&wrapped.cell);
        RValue_Free(&method.cell);
        JS_Get(item, &method.cell, "toLocaleString");
        if (!JS_IsCallable(&method.cell))
            return true;
        JS_CallFunctionObject(item, method.cell.obj, &answer.cell, 0, nullptr);
        if (JS_ToString(&text.cell, &answer.cell) == 0)
            if (const char* part = RValue_GetStringText(&text.cell))
                *joined += part;
        return true;
    });
}

void F_ToString(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = GenericThis(self, "toString");
    if (object == nullptr)
        return;
    RValueTemp join;
    JS_Get(object, &join.cell, "join");
    ZVObjectBase* function = JS_IsCallable(&join.cell) ? join.cell.obj : nullptr;
    if (function == nullptr) {
        // Without a join of its own the object has the text form of any object.
        RValueTemp objectToString;
        if (ZVObjectBase* prototype = JS_ObjectPrototype())
            JS_Get(prototype, &objectToString.cell, "toString");
        if (!JS_IsCallable(&objectToString.cell))
            return;
        JS_CallFunctionObject(object, objectToString.cell.obj, result, argc, args);
        return;
    }
    JS_CallFunctionObject(object, function, result, 0, nullptr);
}

// ---- Building and taking apart ---------------------------------------------------------------------

void F_Concat(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* array = StoreThis(self, "concat");
    if (array == nullptr)
        return;
    ZVObjectBase* out = NewResultArray(result, 0);
    if (out == nullptr)
        return;
    GCContextScope context(out);
    RValueTemp text;
    for (int32_t item = -1; item < argc; ++item) {
        const RValue thisValue = StructValue(array);
        const RValue* value = item < 0 ? &thisValue : &args[item];
        ZVObjectBase* source = JS_ObjectOf(value);
        if (source != nullptr && JS_HasClass(source, "Array")) {
            // Holes are dropped; the elements after them close up.
            const uint32_t count = JS_ArrayLength(source);
            for (uint32_t i = 0; i < count; ++i) {
                const RValue* cell = JS_ArrayElementCell(source, i);
                if (cell == nullptr || cell->Kind() == VALUE_UNSET)
                    continue;
                RValue copy = *cell;
                if (!JS_ArraySetElement(out, JS_ArrayLength(out), &copy, kElementFlags))
                    return;
            }
            continue;
        }
        if (JS_ToString(&text.cell, value) != 0) {
            JS_ThrowTypeError("Array.concat : toString on element caused exception");
            return;
        }
        if (!JS_ArraySetElement(out, JS_ArrayLength(out), &text.cell, kElementFlags))
            return;
    }
}

void F_Pop(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = GenericThis(self, "pop");
    if (object == nullptr)
        return;
    const uint32_t length = GenericLength(object);
    if (length == 0)
        return;
    RValueTemp last;
    Get(object, length - 1, &last.cell);
    Delete(object, length - 1);
    PutLength(object, length - 1);
    CopyResult(result, &last.cell);
}

void F_Push(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = GenericThis(self, "push");
    if (object == nullptr)
        return;
    if (argc == 1 && JS_HasClass(object, "Array")) {
        const uint32_t length = JS_ArrayLength(object);
        if (JS_ArraySetElement(object, length, &args[0], kElementFlags))
            SetNumber(result, static_cast<double>(length) + 1);
        return;
    }
    const double length = GenericLength(object);
    for (int32_t i = 0; i < argc; ++i)
        Put(object, static_cast<uint64_t>(length) + static_cast<uint64_t>(i), &args[i]);
    PutLength(object, length + argc);
    SetNumber(result, length + argc);
}

void F_Reverse(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = GenericThis(self, "reverse");
    if (object == nullptr)
        return;
    const uint32_t length = GenericLength(object);
    RValueTemp lowerValue, upperValue;
    for (uint32_t lower = 0; lower < length / 2; ++lower) {
        const uint32_t upper = length - lower - 1;
        const bool lowerExists = Has(object, lower), upperExists = Has(object, upper);
        if (lowerExists)
            Get(object, lower, &lowerValue.cell);
        if (upperExists)
            Get(object, upper, &upperValue.cell);
        if (lowerExists && upperExists) {
            Put(object, lower, &upperValue.cell);
            Put(object, upper, &lowerValue.cell);
        } else if (upperExists) {
            Put(object, lower, &upperValue.cell);
            Delete(object, upper);
        } else if (lowerExists) {
            Delete(object, lower);
            Put(object, upper, &lowerValue.cell);
        }
    }
    SetThisResult(result, object);
}

void F_Shift(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = GenericThis(self, "shift");
    if (object == nullptr)
        return;
    const uint32_t length = GenericLength(object);
    if (length == 0) {
        PutLength(object, 0);
        return;
    }
    RValueTemp first, moved;
    Get(object, 0, &first.cell);
    for (uint32_t k = 1; k < length; ++k)
        MoveElement(object, k, k - 1, &moved.cell);
    Delete(object, length - 1);
    PutLength(object, length - 1);
    CopyResult(result, &first.cell);
}

void F_Slice(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = GenericThis(self, "slice");
    if (object == nullptr)
        return;
    const uint32_t length = GenericLength(object);
    const int64_t start = RelativeIndex(IntArgument(argc, args, 0), length);
    const int64_t end = argc >= 2 ? RelativeIndex(IntArgument(argc, args, 1), length) : length;
    ZVObjectBase* out = NewResultArray(result, start < end ? static_cast<uint64_t>(end - start) : 0);
    if (out == nullptr)
        return;
    GCContextScope context(out);
    RValueTemp value;
    for (int64_t k = start; k < end; ++k) {
        if (!Has(object, static_cast<uint64_t>(k)))
            continue;
        Get(object, static_cast<uint64_t>(k), &value.cell);
        DefineCopy(out, static_cast<uint64_t>(k - start), &value.cell);
    }
}

void F_Splice(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = GenericThis(self, "splice");
    if (object == nullptr)
        return;
    const int64_t length = GenericLength(object);
    const int64_t start = RelativeIndex(IntArgument(argc, args, 0), static_cast<uint32_t>(length));
    int64_t deleteCount = IntArgument(argc, args, 1);
    if (deleteCount < 0)
        deleteCount = 0;
    if (deleteCount > length - start)
        deleteCount = length - start;
    const int64_t itemCount = argc > 2 ? argc - 2 : 0;
    ZVObjectBase* removed = NewResultArray(result, static_cast<uint64_t>(deleteCount));
    if (removed == nullptr)
        return;
    RValueTemp value;
    {
        GCContextScope context(removed);
        for (int64_t k = 0; k < deleteCount; ++k) {
            if (!Has(object, static_cast<uint64_t>(start + k)))
                continue;
            Get(object, static_cast<uint64_t>(start + k), &value.cell);
            DefineCopy(removed, static_cast<uint64_t>(k), &value.cell);
        }
    }
    auto move = [&](int64_t from, int64_t to) {
        MoveElement(object, static_cast<uint64_t>(from), static_cast<uint64_t>(to), &value.cell);
    };
    if (itemCount < deleteCount) {
        for (int64_t k = start; k < length - deleteCount; ++k)
            move(k + deleteCount, k + itemCount);
        for (int64_t k = length; k > length - deleteCount + itemCount; --k)
            Delete(object, static_cast<uint64_t>(k - 1));
    } else if (itemCount > deleteCount) {
        for (int64_t k = length - deleteCount; k > start; --k)
            move(k + deleteCount - 1, k + itemCount - 1);
    }
    for (int64_t k = 0; k < itemCount; ++k)
        Put(object, static_cast<uint64_t>(start + k), &args[k + 2]);
    PutLength(object, static_cast<double>(length - deleteCount + itemCount));
}

void F_Unshift(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* array = StoreThis(self, "unshift");
    if (array == nullptr)
        return;
    const uint32_t length = JS_ArrayLength(array);
    if (argc > 0) {
        if (!JS_ArraySetHoleLength(array, static_cast<uint64_t>(length) + static_cast<uint64_t>(argc)))
            return;
        uint32_t count = 0;
        RValue* cells = JS_ArrayCells(array, &count);
        // Every element moves up with its reference; the freed front cells take the arguments.
        std::memmove(static_cast<void*>(cells + argc), cells, sizeof(RValue) * length);
        for (int32_t i = 0; i < argc && i < static_cast<int32_t>(length); ++i)
            RValue_InitUnset(&cells[i]);
        for (int32_t i = 0; i < argc; ++i)
            JS_ArraySetElement(array, static_cast<uint64_t>(i), &args[i], kElementFlags);
    }
    SetNumber(result, static_cast<double>(length) + argc);
}

// ---- Searching ---------------------------------------------------------------------------------------

// The index of the first (or, searching down, the last) element strictly equal to argument 0,
// from argument 1 on; -1 when there is none. Holes never match, and a negative start searches
// nothing (indexOf reads it as an unsigned number, a huge one).
void Search(bool down, const char* method, RValue* result, CInstance* self, int32_t argc, RValue* args)
{
    ZVObjectBase* array = StoreThis(self, method);
    if (array == nullptr)
        return;
    SetNumber(result, -1);
    const int64_t length = JS_ArrayLength(array);
    if (length == 0)
        return;
    const RValue undefined = RValue_MakeUndefined();
    const RValue* wanted = argc >= 1 ? &args[0] : &undefined;
    int64_t from = argc >= 2 || !down ? IntArgument(argc, args, 1) : length - 1;
    if (from < 0)
        return;
    if (down && from > length - 1)
        from = length - 1;
    for (int64_t i = from; down ? i >= 0 : i < length; i += down ? -1 : 1) {
        const RValue* cell = JS_ArrayElementCell(array, static_cast<uint32_t>(i));
        if (cell != nullptr && cell->Kind() != VALUE_UNSET && JS_StrictEquals(wanted, cell)) {
            SetNumber(result, static_cast<double>(i));
            return;
        }
    }
}

void F_IndexOf(RValue* r, CInstance* s, CInstance*, int32_t n, RValue* a) { Search(false, "indexOf", r, s, n, a); }
void F_LastIndexOf(RValue* r, CInstance* s, CInstance*, int32_t n, RValue* a)
{
    Search(true, "lastIndexOf", r, s, n, a);
}

// ---- Sorting -------------------------------------------------------------------------------------------

constexpr int kCompareFailed = -5;    // a conversion or call failed
constexpr int kCompareUnwinding = -4; // a script exception is on its way out

// One cell being sorted, with the index of its precomputed text when the keys are known.
struct SortEntry
{
    RValue value;
    int32_t key;
};

bool Undefinedish(const RValue& value) { return value.Kind() == VALUE_UNDEFINED || value.Kind() == VALUE_UNSET; }

// Elements compared by their texts, undefined ones (and holes) last. The texts of primitives are
// computed once; objects are converted at every comparison, as their toString may run code.
class DefaultCompare
{
public:
    explicit DefaultCompare(std::vector<SortEntry>& entries)
    {
        RValueTemp text;
        for (SortEntry& entry : entries) {
            entry.key = -1;
            if (Undefinedish(entry.value) || !JS_IsPrimitive(&entry.value))
                continue;
            if (JS_ToString(&text.cell, &entry.value) != 0)
                continue;
            const char* chars = RValue_GetStringText(&text.cell);
            entry.key = static_cast<int32_t>(m_keys.size());
            m_keys.emplace_back(chars != nullptr ? chars : "");
        }
    }

    int operator()(const SortEntry& a, const SortEntry& b)
    {
        if (Undefinedish(a.value))
            return 1;
        if (Undefinedish(b.value))
            return -1;
        if (a.key >= 0 && b.key >= 0)
            return Sign(m_keys[static_cast<size_t>(a.key)].compare(m_keys[static_cast<size_t>(b.key)]));
        RValueTemp x, y;
        const int sx = JS_ToString(&x.cell, &a.value);
        if (sx != 0)
            return sx == JS_CONVERSION_UNWINDING ? kCompareUnwinding : kCompareFailed;
        const int sy = JS_ToString(&y.cell, &b.value);
        if (sy != 0)
            return sy == JS_CONVERSION_UNWINDING ? kCompareUnwinding : kCompareFailed;
        const char* tx = RValue_GetStringText(&x.cell);
        const char* ty = RValue_GetStringText(&y.cell);
        return Sign(std::strcmp(tx != nullptr ? tx : "", ty != nullptr ? ty : ""));
    }

    // Whether the comparison is a pure function of the keys, so that a run the sort has seen to
    // be all equal needs no further comparison.
    bool Pure() const { return true; }

private:
    static int Sign(int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }
    std::vector<std::string> m_keys;
};

// A script's compare function; its answer is read by kind: below zero -1, above zero 1, and
// zero, NaN, fractions between -1 and 1 and answers without a number 0.
class UserCompare
{
public:
    explicit UserCompare(const RValue* function) : m_function(function) {}

    int operator()(const SortEntry& a, const SortEntry& b)
    {
        if (!JS_IsCallable(m_function))
            return kCompareFailed;
        RValue args[2] = {a.value, b.value};
        for (RValue& arg : args) {
            if (arg.Kind() == VALUE_UNSET)
                arg = RValue_MakeUndefined();
            arg.flags = 0;
        }
        JS_CallFunctionObject(g_GlobalVariables, m_function->obj, &m_answer.cell, 2, args);
        double x = 0;
        switch (m_answer.cell.Kind()) {
        case VALUE_REAL:
        case VALUE_BOOL: x = m_answer.cell.real; break;
        case VALUE_INT32: x = m_answer.cell.v32; break;
        case VALUE_INT64: x = static_cast<double>(m_answer.cell.v64); break;
        default: {
            RValueTemp number;
            if (JS_ToNumber(&number.cell, &m_answer.cell, false) != 0)
                return kCompareFailed;
            x = number.cell.Kind() == VALUE_REAL ? number.cell.real : 0;
            break;
        }
        }
        if (std::isnan(x))
            return 0;
        x = std::trunc(x);
        return x < 0 ? -1 : (x > 0 ? 1 : 0);
    }

    bool Pure() const { return false; }

private:
    const RValue* m_function;
    RValueTemp m_answer;
};

// Quicksort around the middle cell; the smaller part is sorted by recursion and the larger one
// by the loop. 0, or the first failure a comparison gave.
template <typename Compare>
int Quicksort(SortEntry* cells, int64_t lo, int64_t hi, Compare& compare)
{
    while (lo < hi) {
        std::swap(cells[lo + (hi - lo) / 2], cells[lo]);
        int64_t last = lo;
        int64_t equal = 0;
        for (int64_t j = lo + 1; j <= hi; ++j) {
            const int answer = compare(cells[j], cells[lo]);
            if (answer == kCompareFailed || answer == kCompareUnwinding)
                return answer;
            if (answer < 0)
                std::swap(cells[++last], cells[j]);
            else if (answer == 0)
                ++equal;
        }
        std::swap(cells[lo], cells[last]);
        if (compare.Pure() && equal == hi - lo) {
            // Everything equals the pivot, so the rest compares equal too: each further round would
            // only bring its middle cell to the front.
            for (++lo; lo < hi; ++lo)
                std::swap(cells[lo + (hi - lo) / 2], cells[lo]);
            return 0;
        }
        if (last - lo < hi - last) {
            if (const int failed = Quicksort(cells, lo, last - 1, compare))
                return failed;
            lo = last + 1;
        } else {
            if (const int failed = Quicksort(cells, last + 1, hi, compare))
                return failed;
            hi = last - 1;
        }
    }
    return 0;
}

// The copies being sorted, released however the sort ends.
struct SortCopy
{
    std::vector<SortEntry> entries;
    ~SortCopy()
    {
        for (SortEntry& entry : entries)
            RValue_Free(&entry.value);
    }
};

void F_Sort(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* array = StoreThis(self, "sort");
    if (array == nullptr)
        return;
    if (argc >= 1 && !JS_IsCallable(&args[0])) {
        JS_ThrowTypeError("Could not call comparison function from Array.prototype.sort");
        return;
    }
    SortCopy copy;
    uint32_t length = 0;
    const RValue* cells = JS_ArrayCells(array, &length);
    copy.entries.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        RValue& value = copy.entries[i].value;
        RValue_InitUnset(&value);
        RValue_Copy(&value, &cells[i]);
        value.flags = cells[i].flags;
    }
    int status = 0;
    if (length > 1) {
        if (argc >= 1) {
            UserCompare compare(&args[0]);
            status = Quicksort(copy.entries.data(), 0, static_cast<int64_t>(length) - 1, compare);
        } else {
            DefaultCompare compare(copy.entries);
            status = Quicksort(copy.entries.data(), 0, static_cast<int64_t>(length) - 1, compare);
        }
    }
    if (status == kCompareUnwinding)
        return;
    // The order found goes back into the array, whatever its compare function did to it.
    {
        GCContextScope context(array);
        for (uint32_t i = 0; i < length; ++i) {
            SortEntry& entry = copy.entries[i];
            const uint32_t flags = entry.value.flags;
            if (!JS_ArraySetElement(array, i, &entry.value, flags))
                return;
        }
    }
    if (status == kCompareFailed) {
        JS_ThrowTypeError("Could not convert array entry to string in call to Array.prototype.sort.");
        return;
    }
    SetThisResult(result, array);
}

struct Method
{
    const char* name;
    BuiltinFunction function;
    int32_t length;
};

constexpr Method kMethods[] = {
    {"toString", F_ToString, 0},
    {"toLocaleString", F_ToLocaleString, 0},
    {"concat", F_Concat, 1},
    {"join", F_Join, 0},
    {"pop", F_Pop, 0},
    {"push", F_Push, 1},
    {"reverse", F_Reverse, 0},
    {"shift", F_Shift, 0},
    {"slice", F_Slice, 2},
    {"sort", F_Sort, 1},
    {"splice", F_Splice, 2},
    {"unshift", F_Unshift, 1},
    {"indexOf", F_IndexOf, 1},
    {"lastIndexOf", F_LastIndexOf, 1},
    {"every", F_Every, 1},
    {"some", F_Some, 1},
    {"forEach", F_ForEach, 1},
    {"map", F_Map, 1},
    {"filter", F_Filter, 1},
    {"reduce", F_Reduce, 1},
    {"reduceRight", F_ReduceRight, 1},
};

} // namespace

void JS_ArrayPrototype_Init(ZVObjectBase* prototype)
{
    if (prototype == nullptr)
        return;
    GCContextScope context(prototype);
    for (const Method& method : kMethods)
        JS_AddMethod(prototype, method.name, method.function, method.length);
}
