// The Object constructor, the functions on it and on Object.prototype, ToObject with the
// Boolean wrapper, and [[DefaultValue]].

#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"

namespace {

// The three attribute bits together, 1 | 2 | 4 = 7. It gives name-list elements their attributes
// and, as a mask, strips other bits from a flags word.
constexpr uint32_t kAllAttributes = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// Releases what the result cell held before the raw assignment, which by itself would drop a
// counted reference without releasing it.
void SetBool(RValue* result, bool value)
{
    RValue_Free(result);
    *result = RValue_MakeBool(value);
}

// Argument 0 as an object; a TypeError "NoMessage" otherwise.
ZVObjectBase* RequireObject(int32_t argc, RValue* args)
{
    // JS_ObjectOf is null both for values of other kinds and for an object value with a null
    // reference, so a missing argument, a number and a null object all end in the same TypeError.
    // Callers must still test for null and leave before writing the result.
    ZVObjectBase* object = argc > 0 ? JS_ObjectOf(&args[0]) : nullptr;
    if (object == nullptr)
        JS_ThrowTypeError("NoMessage");
    return object;
}

// The text of a name value; false (TypeError raised with the text) when it does not convert.
bool NameText(const RValue* value, RValue* text, const char* error)
{
    // A failed conversion and a conversion that leaves no text count alike, so after true the
    // caller can use the string pointer without a null test. Callers pass undefined for a missing
    // argument, which then takes the same route as an explicit undefined.
    if (JS_ToString(text, value) != 0 || RValue_GetStringText(text) == nullptr) {
        JS_ThrowTypeError(error);
        return false;
    }
    return true;
}

// Generic wrapper that F_JS_ToObject uses for numbers and strings when the matching creation hook
// is not set. The cell is overwritten without being released, so the caller releases it first.
void WrapPrimitive(RValue* out, const RValue* value, const char* className)
{
    ZVObjectBase* object = JS_NewPlainObject(out);
    if (object == nullptr)
        return;
    object->m_className = className;
    // A bitwise copy that is never released here; it exists so that the flags can be cleared
    // without changing the caller's value. The property is added with flags 0, so it is not
    // enumerable, configurable or writable.
    RValue primitive = *value;
    primitive.flags = 0;
    object->AddRValue("[[PrimitiveValue]]", &primitive, 0);
}

// Called as a plain function, Boolean gives a primitive bool; only BooleanConstruct makes a
// wrapper object. Without an argument the answer is false.
void F_BooleanCall(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetBool(result, argc > 0 && JS_ToBoolean(&args[0]));
}

int BooleanConstruct(ZVObjectBase*, RValue* result, int32_t argc, RValue* args)
{
    // JS_NewBooleanObject overwrites its output without releasing it, so the old content has to go
    // first.
    RValue_Free(result);
    JS_NewBooleanObject(result, argc > 0 && JS_ToBoolean(&args[0]));
    return 0;
}

// ---- Object ------------------------------------------------------------------------------------------

void F_ObjectCall(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // A missing, undefined or null argument skips the conversion and gives a new plain object at
    // the end.
    if (argc > 0 && args[0].Kind() != VALUE_UNDEFINED && args[0].Kind() != VALUE_NULL) {
        switch (args[0].Kind()) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_STRING:
        case VALUE_BOOL:
        // An object argument comes back as the same object, since F_JS_ToObject only stores the
        // reference; the primitive kinds come back wrapped.
        case VALUE_OBJECT: {
            RValueTemp object;
            if (F_JS_ToObject(&object.cell, &args[0]) != 0) {
                JS_ThrowTypeError("NoMessage");
                return;
            }
            // The converted object stays in its own temporary until here, so a failed conversion
            // leaves the result cell as it was. Unsetting the cell after the release keeps the
            // copy from meeting a stale reference.
            RValue_Free(result);
            RValue_InitUnset(result);
            RValue_Copy(result, &object.cell);
            return;
        }
        default:
            // Kinds outside the list are reported and leave the result cell unchanged, unlike
            // ObjectConstruct, which answers them with a new plain object.
            Runtime_ReportError("Calling ToObject on an unhandled type %d", static_cast<int>(args[0].Kind()));
            return;
        }
    }
    RValue_Free(result);
    JS_NewPlainObject(result);
}

// Returns 0 when the result holds an object and 1 after raising a TypeError. Primitives are
// wrapped, a non-null object is handed back itself, and everything else, null, undefined and null
// references included, gives a new plain object. So an argument of 5 gives a Number object, and no
// argument an empty object.
int ObjectConstruct(ZVObjectBase*, RValue* result, int32_t argc, RValue* args)
{
    if (argc > 0) {
        switch (args[0].Kind()) {
        case VALUE_REAL:
        case VALUE_STRING:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: {
            RValueTemp object;
            if (F_JS_ToObject(&object.cell, &args[0]) != 0) {
                JS_ThrowTypeError("Could not convert argument to new Object");
                return 1;
            }
            RValue_Free(result);
            RValue_InitUnset(result);
            RValue_Copy(result, &object.cell);
            return 0;
        }
        case VALUE_OBJECT:
            if (args[0].obj != nullptr) {
                JS_SetObject(result, args[0].obj);
                return 0;
            }
            // An object value with a null reference has nothing to hand back and goes on to the
            // plain object below.
            break;
        default: break;
        }
    }
    RValue_Free(result);
    JS_NewPlainObject(result);
    return 0;
}

// At the end of a prototype chain m_prototype is null, and JS_SetObject then stores a null object
// reference, not undefined.
void F_GetPrototypeOf(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = RequireObject(argc, args);
    if (object != nullptr)
        JS_SetObject(result, object->m_prototype);
}

void F_GetOwnPropertyDescriptor(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = RequireObject(argc, args);
    if (object == nullptr)
        return;
    RValueTemp name;
    const RValue undefined = RValue_MakeUndefined();
    if (!NameText(argc > 1 ? &args[1] : &undefined, &name.cell, "Could not convert property name to a string"))
        return;
    // A view of the property's cell that holds no reference, hence a bare RValue and not an
    // RValueTemp. It is turned into a descriptor at once, before anything can change the object.
    RValue own;
    JS_GetOwnPropertyVia(object, &own, RValue_GetStringText(&name.cell));
    RValueTemp descriptor;
    // An absent property leaves the view unset, for which the descriptor becomes undefined;
    // otherwise it is a new plain object.
    JS_FromPropertyDescriptor(&descriptor.cell, &own);
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &descriptor.cell);
}

// Own names of an object (filter 1: enumerable only; 0: all), as an Array object.
void OwnNames(RValue* result, ZVObjectBase* object, uint32_t filter)
{
    // The names are copied out first because the array is created with its final size. The inner
    // scope also ends the iterator before the array and its elements are allocated.
    std::vector<std::string> names;
    {
        PropertyIterator iterator;
        iterator.Init(object, filter, false, false);
        RValueTemp name;
        while (iterator.Next(&name.cell))
            names.emplace_back(RValue_GetStringText(&name.cell));
    }
    RValueTemp array;
    // The list is built in a temporary and reaches the result only when complete, so a failed
    // allocation leaves the result cell unchanged.
    ZVObjectBase* list = JS_NewArrayObject(&array.cell, names.size());
    if (list == nullptr)
        return;
    for (size_t i = 0; i < names.size(); ++i) {
        RValueTemp text;
        RValue_SetString(&text.cell, names[i].c_str());
        JS_ArraySetElement(list, i, &text.cell, kAllAttributes);
    }
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &array.cell);
}

// Filter 0 lists every own property, non-enumerable ones included; F_Keys passes the enumerable
// bit and gets only those.
void F_GetOwnPropertyNames(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (ZVObjectBase* object = RequireObject(argc, args))
        OwnNames(result, object, 0);
}

void F_Keys(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (ZVObjectBase* object = RequireObject(argc, args))
        OwnNames(result, object, PROPERTY_ENUMERABLE);
}

// Works in two passes: read and convert all descriptors, then define them. A bad descriptor in the
// first pass therefore leaves the target untouched, while a rejection in the second leaves the
// properties defined before it in place.
void DefineProperties(ZVObjectBase* object, const RValue* properties)
{
    ZVObjectBase* source = JS_ObjectOf(properties);
    // No object means a primitive, which is accepted and defines nothing, or something else such
    // as undefined, null or a null reference, which is a TypeError.
    if (source == nullptr) {
        switch (properties->Kind()) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_STRING:
            // Primitives have no own enumerable properties this model lists.
            return;
        default: JS_ThrowTypeError("NoMessage"); return;
        }
    }
    // Every descriptor is read before any is defined.
    std::vector<std::string> names;
    {
        PropertyIterator iterator;
        iterator.Init(source, PROPERTY_ENUMERABLE, false, false);
        RValueTemp name;
        while (iterator.Next(&name.cell))
            names.emplace_back(RValue_GetStringText(&name.cell));
    }
    // Sized once and filled by index, parallel to names. Each element owns its descriptor cell, so
    // early returns release them all.
    std::vector<RValueTemp> descriptors(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        RValueTemp value;
        // [[Get]] runs getters, which may change the source while the loop is under way; the names
        // are own copies, and the walk over the source has already ended.
        JS_Get(source, &value.cell, names[i].c_str());
        if (JS_ToPropertyDescriptor(&descriptors[i].cell, &value.cell) != 0) {
            JS_ThrowTypeError("NoMessage");
            return;
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // With the throw flag a rejection comes back as JS_DEFINE_REJECTED_THROW and raising the
        // error is left to the caller. Testing against JS_DEFINE_DONE covers both rejected
        // results.
        if (JS_DefineOwnPropertyVia(object, names[i].c_str(), &descriptors[i].cell, true) != JS_DEFINE_DONE) {
            JS_ThrowTypeError("NoMessage");
            return;
        }
    }
}

// The first argument must be an object or null; a missing one is a TypeError. The new object lives
// in a temporary until its properties are defined.
void F_Create(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1 || (args[0].Kind() != VALUE_OBJECT && args[0].Kind() != VALUE_NULL)) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    RValueTemp created;
    ZVObjectBase* object = JS_NewPlainObject(&created.cell);
    if (object == nullptr)
        return;
    // Replaces the Object.prototype that JS_NewPlainObject set. Null is kept as null, so an object
    // created from null inherits nothing, not even hasOwnProperty.
    object->m_prototype = args[0].Kind() == VALUE_OBJECT ? args[0].obj : nullptr;
    if (object->m_prototype != nullptr)
        GC_WriteBarrier(object, object->m_prototype);
    // An explicit undefined counts as a missing second argument here, whereas F_DefineProperties
    // passes undefined on and gets a TypeError.
    if (argc > 1 && args[1].Kind() != VALUE_UNDEFINED)
        DefineProperties(object, &args[1]);
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &created.cell);
}

// The name is converted before the descriptor is read, so a bad name raises its error before any
// getter of the descriptor object can run. On success the result is the target object itself, not
// a copy.
void F_DefineProperty(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = RequireObject(argc, args);
    if (object == nullptr)
        return;
    const RValue undefined = RValue_MakeUndefined();
    RValueTemp name, descriptor;
    if (!NameText(argc > 1 ? &args[1] : &undefined, &name.cell, "NoMessage"))
        return;
    if (JS_ToPropertyDescriptor(&descriptor.cell, argc > 2 ? &args[2] : &undefined) != 0) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    if (JS_DefineOwnPropertyVia(object, RValue_GetStringText(&name.cell), &descriptor.cell, true) != JS_DEFINE_DONE) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    JS_SetObject(result, object);
}

void F_DefineProperties(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = RequireObject(argc, args);
    if (object == nullptr)
        return;
    const RValue undefined = RValue_MakeUndefined();
    // A missing second argument becomes undefined, which DefineProperties answers with a
    // TypeError.
    DefineProperties(object, argc > 1 ? &args[1] : &undefined);
    JS_SetObject(result, object);
}

// Every own property (all attributes) with the bits cleared, then not extensible.
void Restrict(RValue* result, int32_t argc, RValue* args, uint32_t cleared)
{
    ZVObjectBase* object = RequireObject(argc, args);
    if (object == nullptr)
        return;
    // The names are collected before anything is redefined, so the walk never runs over an object
    // that is being changed.
    std::vector<std::string> names;
    {
        PropertyIterator iterator;
        iterator.Init(object, 0, false, false);
        RValueTemp name;
        while (iterator.Next(&name.cell))
            names.emplace_back(RValue_GetStringText(&name.cell));
    }
    for (const std::string& name : names) {
        RValue own;
        JS_GetOwnPropertyVia(object, &own, name.c_str());
        // The list is a snapshot, so a name whose property is no longer found is passed over.
        if (own.Kind() == VALUE_UNSET)
            continue;
        RValueTemp descriptor;
        // Takes a counted copy because own is only a view of the very cell that the define call
        // below may rewrite.
        RValue_Copy(&descriptor.cell, &own);
        // For a property with all attributes, flags 7, sealing clears 2 and leaves 5 (enumerable,
        // writable); freezing clears 6 and leaves 1 (enumerable).
        uint32_t flags = own.flags & kAllAttributes & ~cleared;
        // Accessor properties have no writable attribute to clear.
        if (JS_IsAccessorPair(&own))
            flags &= PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE;
        descriptor.cell.flags = flags;
        if (JS_DefineOwnPropertyVia(object, name.c_str(), &descriptor.cell, true) != JS_DEFINE_DONE) {
            JS_ThrowTypeError("NoMessage");
            return;
        }
    }
    // Comes last, once every property has been redefined: a rejection above returns early and
    // leaves the object extensible.
    object->m_flags &= ~OBJECT_EXTENSIBLE;
    JS_SetObject(result, object);
}

void F_Seal(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    Restrict(result, argc, args, PROPERTY_CONFIGURABLE);
}

void F_Freeze(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    Restrict(result, argc, args, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
}

void F_PreventExtensions(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (ZVObjectBase* object = RequireObject(argc, args)) {
        // Only the extensible bit changes; existing properties keep their attributes and can still
        // be written or deleted if those allow it.
        object->m_flags &= ~OBJECT_EXTENSIBLE;
        JS_SetObject(result, object);
    }
}

// isSealed / isFrozen: every own property, whatever its attributes, is examined.
void TestRestricted(RValue* result, int32_t argc, RValue* args, bool frozen)
{
    ZVObjectBase* object = RequireObject(argc, args);
    if (object == nullptr)
        return;
    // Nothing is redefined during this walk, so it can read properties directly from the iterator
    // without collecting names first.
    PropertyIterator iterator;
    iterator.Init(object, 0, false, false);
    RValueTemp name;
    while (iterator.Next(&name.cell)) {
        RValue own;
        JS_GetOwnPropertyVia(object, &own, RValue_GetStringText(&name.cell));
        if (own.Kind() == VALUE_UNSET)
            continue;
        // One configurable property fails both tests. A writable one fails only the frozen test,
        // and accessor pairs are exempt from that. After sealing, flags 5 pass as sealed (5 & 2 is
        // 0) but not as frozen (5 & 4 is 4).
        if ((own.flags & PROPERTY_CONFIGURABLE) != 0 ||
            (frozen && !JS_IsAccessorPair(&own) && (own.flags & PROPERTY_WRITABLE) != 0)) {
            SetBool(result, false);
            return;
        }
    }
    // Suitable properties are not enough: the object must also refuse new ones. An empty object is
    // thus neither sealed nor frozen while extensible, and both once it is not.
    SetBool(result, !object->IsExtensible());
}

void F_IsSealed(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    TestRestricted(result, argc, args, false);
}

void F_IsFrozen(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    TestRestricted(result, argc, args, true);
}

void F_IsExtensible(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (ZVObjectBase* object = RequireObject(argc, args))
        SetBool(result, object->IsExtensible());
}

// ---- Object.prototype -------------------------------------------------------------------------------

void F_ObjectToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    // JS_ClassName gives an empty text for an object without a class, so the answer is then
    // "[object ]"; a Boolean wrapper gives "[object Boolean]".
    const char* className = JS_ClassName(Object_FromInstance(self));
    std::string text = "[object ";
    text += className;
    text += "]";
    RValue_SetString(result, text.c_str());
}

void F_ToLocaleString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = Object_FromInstance(self);
    // A view filled by a lookup along the prototype chain, so an object's own toString wins over
    // an inherited one. It must not be released.
    RValue method;
    JS_GetProperty(object, &method, "toString");
    if (method.Kind() == VALUE_UNSET || !JS_IsCallable(&method)) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    // The method runs with the same object as this and without arguments, and its answer goes into
    // the result as it is, whatever its kind.
    JS_CallFunctionObject(object, method.obj, result, 0, nullptr);
}

void F_ValueOf(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    // The object answers with itself. JS_DefaultValueOfObject does not accept that as a primitive,
    // so with a numeric hint a plain object goes on to toString.
    JS_SetObject(result, Object_FromInstance(self));
}

// Shared look-up of hasOwnProperty and propertyIsEnumerable. False means only that the name did
// not convert and a TypeError was raised; an absent property gives true with own left unset. The
// output views the object's cell, not the name, so it outlasts the temporary here.
bool OwnNameOfArgument(ZVObjectBase* object, int32_t argc, RValue* args, RValue* own)
{
    RValue_InitUnset(own);
    const RValue undefined = RValue_MakeUndefined();
    RValueTemp name;
    if (!NameText(argc > 0 ? &args[0] : &undefined, &name.cell, "NoMessage"))
        return false;
    JS_GetOwnPropertyVia(object, own, RValue_GetStringText(&name.cell));
    return true;
}

void F_HasOwnProperty(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValue own;
    // Only the unset kind means absent, so a property that holds undefined still counts as an own
    // property.
    if (OwnNameOfArgument(Object_FromInstance(self), argc, args, &own))
        SetBool(result, own.Kind() != VALUE_UNSET);
}

void F_IsPrototypeOf(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* object = Object_FromInstance(self);
    bool found = false;
    if (ZVObjectBase* value = argc > 0 ? JS_ObjectOf(&args[0]) : nullptr) {
        int32_t depth = 0;
        // Starts at the value's prototype, so an object is not reported as its own prototype
        // merely for being the argument. The cap of 10000 steps ends the walk should the chain
        // loop back on itself.
        for (ZVObjectBase* p = value->m_prototype; p != nullptr && depth < 10000; p = p->m_prototype, ++depth) {
            if (p == object) {
                found = true;
                break;
            }
        }
    }
    SetBool(result, found);
}

void F_PropertyIsEnumerable(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValue own;
    if (!OwnNameOfArgument(Object_FromInstance(self), argc, args, &own))
        return;
    const bool enumerable = own.Kind() != VALUE_UNSET && own.Kind() != VALUE_UNDEFINED &&
                            (own.flags & PROPERTY_ENUMERABLE) != 0;
    // The answer is a real 1 or 0, unlike the bool that hasOwnProperty gives.
    RValue_Free(result);
    *result = RValue_MakeReal(enumerable ? 1.0 : 0.0);
}

} // namespace

// ---- Conversions that make objects -------------------------------------------------------------

void JS_NewBooleanObject(RValue* out, bool value)
{
    // Overwrites the output without releasing it; both callers here release it first.
    ZVObjectBase* object = JS_NewPlainObject(out);
    if (object == nullptr)
        return;
    GCContextScope context(object);
    object->m_className = "Boolean";
    // When there is no Boolean prototype yet, the object keeps the Object.prototype it was created
    // with.
    if (ZVObjectBase* prototype = JS_BooleanPrototype()) {
        object->m_prototype = prototype;
        // A reference stored straight into a field has to be reported to the collector; the
        // property and slot helpers below apply the barrier themselves.
        GC_WriteBarrier(object, prototype);
    }
    const RValue primitive = RValue_MakeBool(value);
    object->AddRValue("[[PrimitiveValue]]", &primitive, 0);
    RValue holder;
    // Makes a second plain object whose "constructor" is the wrapper and puts it in the wrapper's
    // slot 0, so the two refer to each other. No property name reaches that slot.
    if (ZVObjectBase* link = JS_NewPlainObject(&holder)) {
        JS_AddObjectProperty(link, "constructor", object, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
        JS_SetInternalSlotObject(object, kJSInternalSlot0, link, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    }
}

// Returns 0 when the output holds an object and 1 when the value has no object form; for undefined
// and null the caller raises the TypeError with its own text. For primitives the output is
// released before the value is used, so the two must be different cells.
int F_JS_ToObject(RValue* out, const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: {
        RValue_Free(out);
        // All number kinds are brought to a real first, so an int32 7 and a real 7.0 give wrappers
        // with the same kind of content.
        RValue number = RValue_MakeReal(RValue_ToReal(value));
        if (g_JSNewNumberObject != nullptr)
            g_JSNewNumberObject(out, &number);
        else
            WrapPrimitive(out, &number, "Number");
        return 0;
    }
    case VALUE_STRING:
        RValue_Free(out);
        if (g_JSNewStringObject != nullptr)
            g_JSNewStringObject(out, value);
        else
            WrapPrimitive(out, value, "String");
        return 0;
    case VALUE_BOOL:
        RValue_Free(out);
        // A bool keeps its payload in the real field, hence the comparison with 0.0.
        JS_NewBooleanObject(out, value->real != 0.0);
        return 0;
    case VALUE_OBJECT: JS_SetObject(out, value->obj); return 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return 1;
    default: Runtime_ReportError("unhandled type (%d) for F_JS_ToObject", static_cast<int>(value->Kind())); return 1;
    }
}

// Tries two methods in an order set by the hint and takes the first primitive answer. Numeric
// hints try valueOf first, a string hint toString; any other hint follows valueOf first, except
// for objects of class "Date". When neither gives a primitive it returns JS_CONVERSION_FAILED with
// the output untouched and raises nothing itself.
int JS_DefaultValueOfObject(ZVObjectBase* object, RValue* out, int hint)
{
    bool stringFirst;
    if (hint == VALUE_REAL || hint == VALUE_INT32 || hint == VALUE_INT64)
        stringFirst = false;
    else if (hint == VALUE_STRING)
        stringFirst = true;
    else
        stringFirst = JS_HasClass(object, "Date");
    const char* order[2] = {stringFirst ? "toString" : "valueOf", stringFirst ? "valueOf" : "toString"};
    for (const char* name : order) {
        RValueTemp method;
        // A counted copy, so the function stays referenced while it runs even if the call replaces
        // or deletes the property.
        JS_Get(object, &method.cell, name);
        // A missing or non-callable method is no error by itself; the other one still gets its
        // turn.
        if (!JS_IsCallable(&method.cell))
            continue;
        RValueTemp answer;
        JS_CallFunctionObject(object, method.cell.obj, &answer.cell, 0, nullptr);
        if (JS_IsPrimitive(&answer.cell)) {
            // Moves the answer instead of copying it: the payload passes to the output, and
            // unsetting the temporary afterwards keeps its destructor from releasing the same
            // reference. An answer that is an object is dropped, and the loop goes on.
            RValue_Free(out);
            *out = answer.cell;
            out->flags = 0;
            RValue_InitUnset(&answer.cell);
            return JS_CONVERSION_DONE;
        }
    }
    return JS_CONVERSION_FAILED;
}

// ---- Set-up ------------------------------------------------------------------------------------------

void JS_Object_Init(ZVObjectBase* global)
{
    // The prototype must already exist, since JS_ObjectPrototype is null before JS_Init has made
    // it.
    ZVObjectBase* prototype = JS_ObjectPrototype();
    CScriptRef* constructor = JS_NewNativeFunction(F_ObjectCall, 0);
    constructor->m_name = "Object";
    // Flags 6 make the link configurable and writable but not enumerable, so for-in over ordinary
    // objects does not list it. The methods added below get the same flags by default.
    JS_AddObjectProperty(prototype, "constructor", constructor, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    // The text form of plain structs stays the engine's "{ name : value }" unless the data file
    // asked for the object model.
    if (JS_ObjectModelOn())
        JS_AddMethod(prototype, "toString", F_ObjectToString, 0);
    JS_AddMethod(prototype, "toLocaleString", F_ToLocaleString, 0);
    JS_AddMethod(prototype, "valueOf", F_ValueOf, 0);
    JS_AddMethod(prototype, "hasOwnProperty", F_HasOwnProperty, 1);
    JS_AddMethod(prototype, "isPrototypeOf", F_IsPrototypeOf, 1);
    JS_AddMethod(prototype, "propertyIsEnumerable", F_PropertyIsEnumerable, 1);
    {
        RValue length = RValue_MakeReal(1);
        JS_DefineOwnProperty(constructor, "length", &length, false);
    }
    JS_AddMethod(constructor, "getPrototypeOf", F_GetPrototypeOf, 1);
    JS_AddMethod(constructor, "getOwnPropertyDescriptor", F_GetOwnPropertyDescriptor, 2);
    JS_AddMethod(constructor, "getOwnPropertyNames", F_GetOwnPropertyNames, 1);
    JS_AddMethod(constructor, "create", F_Create, 2);
    JS_AddMethod(constructor, "defineProperty", F_DefineProperty, 3);
    JS_AddMethod(constructor, "defineProperties", F_DefineProperties, 2);
    JS_AddMethod(constructor, "seal", F_Seal, 1);
    JS_AddMethod(constructor, "freeze", F_Freeze, 1);
    JS_AddMethod(constructor, "preventExtensions", F_PreventExtensions, 1);
    JS_AddMethod(constructor, "isSealed", F_IsSealed, 1);
    JS_AddMethod(constructor, "isFrozen", F_IsFrozen, 1);
    JS_AddMethod(constructor, "isExtensible", F_IsExtensible, 1);
    JS_AddMethod(constructor, "keys", F_Keys, 1);
    // F_ObjectCall serves plain calls and this hook serves construction; the two treat unlisted
    // kinds differently.
    constructor->m_construct = ObjectConstruct;
    constructor->m_flags |= OBJECT_CONSTRUCTOR;
    // The prototype sits in the internal slot, out of reach of any property name.
    JS_SetInternalSlotObject(constructor, kJSInternalSlot0, prototype, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    // Flags 0 make the global property non-enumerable, non-configurable and non-writable.
    JS_AddObjectProperty(global, "Object", constructor, 0);
}

// Unlike JS_Object_Init, this takes its prototype from the caller. It must be the object that
// JS_BooleanPrototype returns, because new wrappers get their prototype from there and not from
// the constructor's slot.
void JS_Boolean_Init(ZVObjectBase* global, ZVObjectBase* prototype)
{
    CScriptRef* constructor = JS_NewNativeFunction(F_BooleanCall, 1);
    constructor->m_name = "Boolean";
    constructor->m_construct = BooleanConstruct;
    constructor->m_flags |= OBJECT_CONSTRUCTOR;
    JS_AddObjectProperty(prototype, "constructor", constructor, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    JS_SetInternalSlotObject(constructor, kJSInternalSlot0, prototype, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    JS_AddObjectProperty(global, "Boolean", constructor, 0);
}
