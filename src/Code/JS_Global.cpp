// The set-up of the object model's built-in objects (JS_Init), Function and Function.prototype
// with toString, apply, call and bind, the global object with its value properties, global
// functions (the URI functions are in JS_URI.cpp) and the engine object, and parseInt / parseFloat.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/JS_RegExp.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"
#include "Script/Script_Main.h"
#include "VM/VM_Functions.h"

namespace {

// Builds the built-in environment that scripts see and serves part of it. JS_Init runs once per
// global object: it creates prototypes, constructors and global functions in dependency order,
// keeps prototypes in statics that small accessors hand out, and installs callbacks for getters,
// setters and toString. JS_Reset clears these statics so that the next JS_Init builds anew. Bound
// functions keep target, this and arguments as properties and re-enter the general call path.
// For-in loops use a table of iterators reached by handles, which three natives create, advance
// and delete.
ZVObjectBase* s_objectPrototype = nullptr;
ZVObjectBase* s_functionPrototype = nullptr;
ZVObjectBase* s_arrayPrototype = nullptr;
ZVObjectBase* s_booleanPrototype = nullptr;
ZVObjectBase* s_engineObject = nullptr;
// The fallback this of apply, call and bound calls; it also tells JS_Init whether this global
// object is already set up.
ZVObjectBase* s_global = nullptr;

void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

void F_Nothing(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

int ConstructNothing(ZVObjectBase*, RValue*, int32_t, RValue*) { return 0; }

// ---- Function.prototype --------------------------------------------------------------------------------

CScriptRef* FunctionOf(CInstance* self)
{
    // Anything but a script reference is turned away, which makes the static cast valid. Null lets
    // each caller raise its own message.
    ZVObjectBase* object = Object_FromInstance(self);
    return object != nullptr && object->m_kindIndex == OBJECT_KIND_SCRIPTREF ? static_cast<CScriptRef*>(object)
                                                                             : nullptr;
}

// The this of apply, call and bind.
ZVObjectBase* ThisArgument(int32_t argc, RValue* args, RValue* holder)
{
    // An object is used as it is. A primitive is wrapped into holder, which must therefore outlive
    // the use of the returned pointer. No argument, or a value that gives no object, selects the
    // global object.
    if (argc < 1)
        return s_global;
    if (ZVObjectBase* object = JS_ObjectOf(&args[0]))
        return object;
    if (JS_IsPrimitive(&args[0]) && F_JS_ToObject(holder, &args[0]) == 0)
        return JS_ObjectOf(holder);
    return s_global;
}

void F_FunctionToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = Object_FromInstance(self);
    // Every function object, the engine's methods among them, has this text form.
    if (object == nullptr || object->m_kindIndex != OBJECT_KIND_SCRIPTREF) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    const auto* function = static_cast<const CScriptRef*>(object);
    // A function with a named script prints that name, "function foo() {}" for a script named foo;
    // otherwise the address of the native code takes its place.
    std::string text = "function ";
    if (function->m_script != nullptr && function->m_script->m_name != nullptr) {
        text += function->m_script->m_name;
    } else {
        char address[32];
        std::snprintf(address, sizeof address, "%p",
                      reinterpret_cast<void*>(function->m_native != nullptr ? function->m_native : nullptr));
        text += address;
    }
    text += "() {}";
    RValue_SetString(result, text.c_str());
}

void F_Apply(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    CScriptRef* function = FunctionOf(self);
    if (function == nullptr) {
        JS_ThrowTypeError("Using Function.prototype.apply on a non-callable object");
        return;
    }
    RValueTemp thisHolder;
    ZVObjectBase* thisObject = ThisArgument(argc, args, &thisHolder.cell);
    // A missing, undefined or null list means a call without arguments, not an error.
    if (argc < 2 || args[1].Kind() == VALUE_UNDEFINED || args[1].Kind() == VALUE_NULL) {
        JS_CallFunctionObject(thisObject, function, result, 0, nullptr);
        return;
    }
    ZVObjectBase* list = JS_ObjectOf(&args[1]);
    if (list == nullptr) {
        JS_ThrowTypeError("Second argument to Function.prototype.apply is not an object");
        return;
    }
    // The list need not be an array: its length goes through JS_ToUint32 and its elements are read
    // by name, so an object with length 2 gives two arguments.
    RValueTemp length, count;
    JS_Get(list, &length.cell, "length");
    JS_ToUint32(&count.cell, &length.cell);
    const uint64_t n = count.cell.Kind() == VALUE_REAL ? static_cast<uint64_t>(count.cell.real) : 0;
    // Refused before anything is allocated: every argument takes two 16-byte cells here.
    constexpr uint64_t kMaxApplyArguments = uint64_t{1} << 20;
    // The limit is 1048576: that many arguments pass, one more raises the RangeError.
    if (n > kMaxApplyArguments) {
        JS_ThrowRangeError("NoMessage");
        return;
    }
    std::vector<RValueTemp> values(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        // Twenty-four bytes hold the longest 64-bit index, twenty digits, and its terminator.
        char name[24];
        std::snprintf(name, sizeof name, "%llu", static_cast<unsigned long long>(i));
        JS_Get(list, &values[i].cell, name);
    }
    // The call wants contiguous plain cells, so they are copied as they stand. values still owns
    // their contents and must live until the call returns; plain must not free them.
    std::vector<RValue> plain(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i)
        plain[i] = values[i].cell;
    JS_CallFunctionObject(thisObject, function, result, static_cast<int32_t>(n), plain.data());
}

void F_Call(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    CScriptRef* function = FunctionOf(self);
    if (function == nullptr) {
        JS_ThrowTypeError("Using Function.prototype.call on a non-callable object");
        return;
    }
    RValueTemp thisHolder;
    ZVObjectBase* thisObject = ThisArgument(argc, args, &thisHolder.cell);
    // call(obj, 1, 2) has argc 3 and passes two arguments from args + 1. With argc 0 or 1 the
    // count is 0 and the pointer null, so nothing is read beyond args.
    JS_CallFunctionObject(thisObject, function, result, argc > 1 ? argc - 1 : 0, argc > 1 ? args + 1 : nullptr);
}

// A bound function calls its target with the bound this and the bound arguments before its own.
void F_BoundCall(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* bound = Object_FromInstance(self);
    if (bound == nullptr)
        return;
    // self is the bound function because F_Bind stored it in m_boundSelf, and these properties
    // tell what to call. Without a target the call does nothing and result keeps its value.
    RValue* target = bound->GetOwnCellByName("[[TargetFunction]]");
    RValue* thisValue = bound->GetOwnCellByName("[[BoundThis]]");
    RValue* boundArgs = bound->GetOwnCellByName("[[BoundArgs]]");
    ZVObjectBase* function = target != nullptr ? JS_ObjectOf(target) : nullptr;
    if (function == nullptr)
        return;
    ZVObjectBase* list = boundArgs != nullptr ? JS_ObjectOf(boundArgs) : nullptr;
    const uint32_t before = JS_ArrayLength(list);
    std::vector<RValue> all;
    // For f.bind(o, 1, 2) called with 3, before is 2 and argc is 1: three cells are reserved and
    // filled in the order 1, 2, 3.
    all.reserve(before + static_cast<size_t>(argc > 0 ? argc : 0));
    for (uint32_t i = 0; i < before; ++i) {
        const RValue* cell = JS_ArrayElementCell(list, i);
        // A hole in the bound list becomes undefined so that later arguments keep their position.
        // flags is cleared because it held the property attributes of the array element, which
        // mean nothing for an argument. The cells are borrowed from the array, not owned.
        RValue value = cell != nullptr && cell->Kind() != VALUE_UNSET ? *cell : RValue_MakeUndefined();
        value.flags = 0;
        all.push_back(value);
    }
    for (int32_t i = 0; i < argc; ++i)
        all.push_back(args[i]);
    ZVObjectBase* thisObject = thisValue != nullptr ? JS_ObjectOf(thisValue) : nullptr;
    JS_CallFunctionObject(thisObject != nullptr ? thisObject : s_global, function, result,
                          static_cast<int32_t>(all.size()), all.data());
}

// The target of a bound function and the bound arguments followed by `args`.
CScriptRef* BoundTarget(ZVObjectBase* bound, int32_t argc, const RValue* args, std::vector<RValue>* all)
{
    // Returns null before filling the vector when the target is missing or is no function; both
    // callers turn that into a TypeError.
    RValue* target = bound != nullptr ? bound->GetOwnCellByName("[[TargetFunction]]") : nullptr;
    ZVObjectBase* function = target != nullptr ? JS_ObjectOf(target) : nullptr;
    if (function == nullptr || function->m_kindIndex != OBJECT_KIND_SCRIPTREF)
        return nullptr;
    RValue* boundArgs = bound->GetOwnCellByName("[[BoundArgs]]");
    ZVObjectBase* list = boundArgs != nullptr ? JS_ObjectOf(boundArgs) : nullptr;
    const uint32_t before = JS_ArrayLength(list);
    all->reserve(before + static_cast<size_t>(argc > 0 ? argc : 0));
    for (uint32_t i = 0; i < before; ++i) {
        const RValue* cell = JS_ArrayElementCell(list, i);
        RValue value = cell != nullptr && cell->Kind() != VALUE_UNSET ? *cell : RValue_MakeUndefined();
        value.flags = 0;
        all->push_back(value);
    }
    for (int32_t i = 0; i < argc; ++i)
        all->push_back(args[i]);
    return static_cast<CScriptRef*>(function);
}

// new of a bound function constructs its target with the bound arguments before its own.
int BoundConstruct(ZVObjectBase* bound, RValue* result, int32_t argc, RValue* args)
{
    // The bound this plays no part here. The hook receives the target, not the bound function; if
    // the target is itself bound, its hook is this function again and the arguments are joined
    // level by level.
    std::vector<RValue> all;
    CScriptRef* target = BoundTarget(bound, argc, args, &all);
    if (target == nullptr || target->m_construct == nullptr) {
        JS_ThrowTypeError("Trying to construct something that does not have a constructor");
        return 1;
    }
    GCContextScope context(target);
    return target->m_construct(target, result, static_cast<int32_t>(all.size()), all.data());
}

// instanceof a bound function asks its target.
int BoundHasInstance(ZVObjectBase* bound, const RValue* value, RValue* result)
{
    // The helper fills a vector in any case; instanceof has no use for the bound arguments, so
    // they are dropped.
    std::vector<RValue> none;
    CScriptRef* target = BoundTarget(bound, 0, nullptr, &none);
    if (target == nullptr || target->m_hasInstance == nullptr) {
        JS_ThrowTypeError("Trying to find instances of something which isn't a function (1)");
        return 0;
    }
    return target->m_hasInstance(target, value, result);
}

void F_ThrowTypeErrorFunction(RValue*, CInstance*, CInstance*, int32_t, RValue*) { JS_ThrowTypeError("NoMessage"); }

void F_Bind(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    CScriptRef* target = FunctionOf(self);
    if (target == nullptr) {
        JS_ThrowTypeError("Using Function.prototype.bind on a non-callable object");
        return;
    }
    RValueTemp thisHolder;
    ZVObjectBase* thisObject = ThisArgument(argc, args, &thisHolder.cell);
    RValueTemp holder;
    CScriptRef* bound = JS_NewNativeFunction(F_BoundCall, 0);
    if (bound == nullptr)
        return;
    JS_SetObject(&holder.cell, bound);
    GCContextScope context(bound);
    // The target's own properties are copied; internal ones and "length" are set below.
    {
        PropertyIterator iterator;
        iterator.Init(target, 0, false, false);
        RValueTemp name;
        while (iterator.Next(&name.cell)) {
            const char* text = RValue_GetStringText(&name.cell);
            RValue own;
            JS_GetOwnProperty(target, &own, text);
            if (own.Kind() != VALUE_UNSET)
                bound->AddRValue(text, &own, own.flags);
        }
    }
    // One accessor whose getter and setter both raise a TypeError serves caller and arguments, as
    // ES5.1 asks of bound functions.
    ZVObjectBase* thrower = JS_NewAccessorFromNatives(F_ThrowTypeErrorFunction, F_ThrowTypeErrorFunction);
    JS_AddObjectProperty(bound, "caller", thrower, 0);
    JS_AddObjectProperty(bound, "arguments", thrower, 0);
    const int32_t boundCount = argc > 1 ? argc - 1 : 0;
    RValueTemp targetLength, length;
    JS_Get(target, &targetLength.cell, "length");
    JS_ToInt32(&length.cell, &targetLength.cell);
    // With target length 3 and one bound argument, remaining is 2; with length 1 and three bound
    // arguments it is -2 and is raised to 0. A length that does not convert to a real counts as 0.
    double remaining = (length.cell.Kind() == VALUE_REAL ? length.cell.real : 0.0) - boundCount;
    if (remaining < 0)
        remaining = 0;
    const RValue lengthValue = RValue_MakeReal(remaining);
    bound->AddRValue("length", &lengthValue, 0);
    JS_AddObjectProperty(bound, "[[TargetFunction]]", target, 0);
    JS_AddObjectProperty(bound, "[[BoundThis]]", thisObject, 0);
    RValueTemp list;
    // args[0] is the this value and is stored apart, so element i of the list takes args[i + 1].
    ZVObjectBase* array = JS_NewArrayObject(&list.cell, static_cast<uint64_t>(boundCount));
    if (array != nullptr)
        for (int32_t i = 0; i < boundCount; ++i)
            JS_ArraySetElement(array, static_cast<uint64_t>(i), &args[i + 1],
                               PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    JS_AddObjectProperty(bound, "[[BoundArgs]]", array, 0);
    // The call receives the bound function itself as self, so it finds its target and this.
    JS_SetObject(&bound->m_boundSelf, bound);
    // Both hooks are installed even if the target has none; BoundConstruct and BoundHasInstance
    // check the target when they run.
    bound->m_construct = BoundConstruct;
    bound->m_hasInstance = BoundHasInstance;
    bound->m_name = target->m_name;
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &holder.cell);
}

void FunctionInit(ZVObjectBase* global)
{
    // The prototype is itself a callable function that does nothing. Its own m_prototype is left
    // for JS_Init to set after JS_Object_Init, and its three property hooks are assigned by hand
    // here.
    CScriptRef* prototype = ScriptRef_NewNative(F_Nothing, 0, false);
    JS_KeepPrototype(&s_functionPrototype, prototype);
    prototype->m_className = "[[Function]]";
    prototype->m_getOwnProperty = JS_GetOwnProperty;
    prototype->m_deleteProperty = JS_Delete;
    prototype->m_defineOwnProperty = JS_DefineOwnProperty;
    JS_AddMethod(prototype, "toString", F_FunctionToString, 0);
    JS_AddMethod(prototype, "apply", F_Apply, 1);
    JS_AddMethod(prototype, "call", F_Call, 1);
    JS_AddMethod(prototype, "bind", F_Bind, 1);
    JS_NewConstructor(global, "Function", F_Nothing, 0, ConstructNothing, prototype);
}

// ---- Global functions ------------------------------------------------------------------------------

double NumberArgument(int32_t argc, RValue* args)
{
    // A missing argument counts as NaN, so isNaN() is true and isFinite() is false. A value whose
    // conversion leaves neither a real nor an int64 is treated the same way.
    if (argc < 1)
        return JS_NaN();
    RValueTemp number;
    JS_ToNumber(&number.cell, &args[0], false);
    if (number.cell.Kind() == VALUE_INT64)
        return static_cast<double>(number.cell.v64);
    return number.cell.Kind() == VALUE_REAL ? number.cell.real : JS_NaN();
}

void F_IsNaN(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    const bool nan = std::isnan(NumberArgument(argc, args));
    RValue_Free(result);
    *result = RValue_MakeBool(nan);
}

void F_IsFinite(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    const double x = NumberArgument(argc, args);
    RValue_Free(result);
    *result = RValue_MakeBool(std::isfinite(x));
}

void F_StringCall(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // String() gives the empty text, not the text of undefined.
    if (argc < 1 || args[0].Kind() == VALUE_UNSET) {
        RValue_SetString(result, "");
        return;
    }
    RValueTemp text;
    if (JS_ToString(&text.cell, &args[0]) != 0) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &text.cell);
}

// Leading white space of the parse functions: as trim reads it.
const char* SkipParseSpace(const char* p)
{
    for (;;) {
        // The bytes are read as unsigned so that 0xC2 and 0xE2 compare as written where char is
        // signed. Each further byte is tested after the one before it matched, so a terminator
        // ends the chain before anything beyond it is read.
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if (*u == 0x09 || *u == 0x0A || *u == 0x0C || *u == 0x0D || *u == 0x20) {
            ++p;
        } else if (u[0] == 0xC2 && u[1] == 0xA0) {
            p += 2;
        } else if (u[0] == 0xE2 && u[1] == 0x80 && (u[2] == 0xA8 || u[2] == 0xA9)) {
            p += 3;
        } else {
            return p;
        }
    }
}

// The text of argument 0 for the parse functions; false (with the TypeError raised) when it
// does not convert.
bool ParseText(int32_t argc, RValue* args, RValue* text, const char* error)
{
    // A null text pointer counts as a failure too, so the parse functions can read the text
    // without a check of their own.
    if (JS_ToString(text, &args[0]) != 0 || RValue_GetStringText(text) == nullptr) {
        JS_ThrowTypeError(error);
        return false;
    }
    (void)argc;
    return true;
}

} // namespace

// Reads sign, prefix and digits in that order and stops at the first character that is no digit:
// "-12px" gives -12. The prefix is looked for after the sign, so "-0x1F" gives -31.
void F_JS_ParseInt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1) {
        SetReal(result, JS_NaN());
        return;
    }
    RValueTemp text;
    if (!ParseText(argc, args, &text.cell, "parseInt expects a string as the first argument"))
        return;
    const char* p = SkipParseSpace(RValue_GetStringText(&text.cell));
    double sign = 1.0;
    if (*p == '-' || *p == '+') {
        sign = *p == '-' ? -1.0 : 1.0;
        ++p;
    }
    // Zero means that no radix was given; a radix argument that fails to convert is treated the
    // same way.
    int32_t radix = 0;
    if (argc > 1) {
        RValueTemp r;
        if (JS_ToInt32(&r.cell, &args[1]) == 0 && r.cell.Kind() == VALUE_REAL)
            radix = static_cast<int32_t>(r.cell.real);
    }
    const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (radix != 0) {
        if (radix < 2 || radix > 36) {
            SetReal(result, JS_NaN());
            return;
        }
        // The prefix is skipped for radix 16 or none. With radix 10, "0x1F" keeps it and reads as
        // 0, stopping at the x.
        if (radix == 16 && hexPrefix)
            p += 2;
    } else if (hexPrefix) {
        radix = 16;
        p += 2;
    } else {
        radix = 10;
    }
    // At least one digit is needed: "0x" has its prefix skipped, then meets the terminator and
    // gives NaN rather than 0.
    if (!Text_IsDigitOfRadix(static_cast<unsigned char>(*p), radix)) {
        SetReal(result, JS_NaN());
        return;
    }
    // Accumulated in a double: long digit runs lose precision but never wrap.
    double value = 0.0;
    while (Text_IsDigitOfRadix(static_cast<unsigned char>(*p), radix)) {
        value = value * radix + Text_DigitValue(static_cast<unsigned char>(*p), radix);
        ++p;
    }
    SetReal(result, sign * value);
}

void F_JS_ParseFloat(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1) {
        SetReal(result, JS_NaN());
        return;
    }
    RValueTemp text;
    if (!ParseText(argc, args, &text.cell, "parseFloat expects a string as the first argument"))
        return;
    const char* p = SkipParseSpace(RValue_GetStringText(&text.cell));
    char* end = nullptr;
    errno = 0;
    // strtod stops at the first character it cannot use, so "3.5kg" gives 3.5. If it used none,
    // end equals p and the result is NaN instead of the 0 that strtod returns.
    const double value = std::strtod(p, &end);
    // An overflow reads as the infinity of its sign; an underflow as the small or zero value.
    SetReal(result, end == p ? JS_NaN() : value);
}

void JS_Function_Init(ZVObjectBase* global) { FunctionInit(global); }

void JS_Global_Init(ZVObjectBase* global)
{
    const RValue undefined = RValue_MakeUndefined();
    global->AddRValue("undefined", &undefined, 0);
    global->AddReal("NaN", JS_NaN(), 0);
    global->AddReal("Infinity", HUGE_VAL, 0);
    JS_AddMethod(global, "isNaN", F_IsNaN, 0);
    JS_AddMethod(global, "isFinite", F_IsFinite, 0);
    JS_AddMethod(global, "parseInt", F_JS_ParseInt, 0);
    JS_AddMethod(global, "parseFloat", F_JS_ParseFloat, 0);
    JS_AddMethod(global, "decodeURI", F_JS_DecodeURI, 0);
    JS_AddMethod(global, "decodeURIComponent", F_JS_DecodeURIComponent, 0);
    JS_AddMethod(global, "encodeURI", F_JS_EncodeURI, 0);
    JS_AddMethod(global, "encodeURIComponent", F_JS_EncodeURIComponent, 0);
    JS_AddMethod(global, "String", F_StringCall, 1);
    global->m_className = "Object";
    global->m_flags |= OBJECT_EXTENSIBLE;
    global->m_getOwnProperty = JS_GetOwnProperty;
    global->m_deleteProperty = JS_Delete;
    global->m_defineOwnProperty = JS_DefineOwnProperty;

    // The engine object: every built-in function, constant and game-wide built-in variable.
    RValue holder;
    ZVObjectBase* engine = JS_NewPlainObject(&holder);
    JS_KeepPrototype(&s_engineObject, engine);
    {
        GCContextScope context(engine);
        const int32_t functions = Function_GetCount();
        for (int32_t i = 0; i < functions; ++i) {
            const BuiltinFunctionEntry* entry = Function_EntryAt(i);
            // Entries without a name, or whose name begins with @ like @@ForInIteratorDelete@@,
            // stay out of the object that scripts can list.
            if (entry == nullptr || entry->name[0] == 0 || entry->name[0] == '@')
                continue;
            CScriptRef* function = JS_NewNativeFunction(entry->function, entry->argumentCount);
            if (function == nullptr)
                continue;
            function->m_name = entry->name;
            JS_AddObjectProperty(engine, entry->name, function, PROPERTY_ENUMERABLE);
        }
        const int32_t constants = Constant_GetCount();
        for (int32_t i = 0; i < constants; ++i) {
            const char* name = Constant_GetName(i);
            const RValue* value = Constant_GetValue(i);
            // The constant named global is left out; further down that name is defined on the
            // global object and leads to the object itself.
            if (name == nullptr || value == nullptr || std::strcmp(name, "global") == 0)
                continue;
            engine->AddRValue(name, value, PROPERTY_ENUMERABLE);
        }
        JS_AddVariableAccessors(engine, true);
    }
    JS_AddObjectProperty(global, "kz", engine, PROPERTY_ENUMERABLE);
    JS_AddObjectProperty(global, "global", global, PROPERTY_ENUMERABLE);
    // The links form a chain of two, global and then engine, and the null ends it.
    global->m_scopeLink = engine;
    engine->m_scopeLink = nullptr;
}

// ---- Start-up ------------------------------------------------------------------------------------------

ZVObjectBase* JS_ObjectPrototype() { return s_objectPrototype; }
ZVObjectBase* JS_FunctionPrototype() { return s_functionPrototype; }
ZVObjectBase* JS_ArrayPrototype() { return s_arrayPrototype; }
ZVObjectBase* JS_BooleanPrototype() { return s_booleanPrototype; }
ZVObjectBase* JS_EngineObject() { return s_engineObject; }

// Rooting keeps the object alive even when a static pointer is the one thing that refers to it.
// Null is stored but not rooted.
void JS_KeepPrototype(ZVObjectBase** place, ZVObjectBase* object)
{
    *place = object;
    if (object != nullptr)
        GC_AddRoot(object);
}

ZVObjectBase* JS_NewPrototypeObject(ZVObjectBase** place, const char* className)
{
    RValue holder;
    ZVObjectBase* prototype = JS_NewPlainObject(&holder);
    JS_KeepPrototype(place, prototype);
    if (prototype != nullptr) {
        prototype->m_className = className;
        prototype->m_flags |= OBJECT_EXTENSIBLE;
    }
    return prototype;
}

// Registers one constructor under name: call serves name(...) and construct serves new name(...).
// Constructor and prototype are linked both ways, by the constructor property and by the internal
// slot. A null return means that nothing was added to either object.
CScriptRef* JS_NewConstructor(ZVObjectBase* global, const char* name, BuiltinFunction call, int32_t length,
                              JSConstructHook construct, ZVObjectBase* prototype)
{
    CScriptRef* constructor = JS_NewNativeFunction(call, length);
    if (constructor == nullptr)
        return nullptr;
    constructor->m_name = name;
    constructor->m_construct = construct;
    constructor->m_flags |= OBJECT_CONSTRUCTOR;
    JS_AddObjectProperty(prototype, "constructor", constructor, 0);
    JS_SetInternalSlotObject(constructor, kJSInternalSlot0, prototype, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    JS_AddObjectProperty(global, name, constructor, 0);
    return constructor;
}

namespace {
bool s_objectModelFlag = false;
} // namespace

bool JS_ObjectModelOn() { return s_objectModelFlag; }
// Has to be called before JS_Init for instances to get their variable accessors, since JS_Init
// reads the flag once. JS_ThrowTypeError reads it at each throw.
void JS_SetObjectModelFlag(bool on) { s_objectModelFlag = on; }

namespace {

// False tells the caller that no callable toString was found and out holds no text; true says that
// the method was called, whatever it returned.
bool StructToString(ZVObjectBase* object, RValue* out)
{
    RValue_InitUnset(out);
    const int32_t id = Variable_FindIdByName(nullptr, "toString");
    if (id < 0)
        return false;
    RValueTemp method;
    if (!Variable_GetFromObject(object, id, kNoArrayIndex, &method.cell, false, false))
        return false;
    if (method.cell.Kind() != VALUE_OBJECT || !JS_IsCallable(&method.cell))
        return false;
    JS_CallFunctionObject(object, method.cell.obj, out, 0, nullptr);
    return true;
}

} // namespace

namespace {
// Declared ahead because JS_Init installs it as the collector's root marker, while the table it
// walks is defined further down.
void MarkForInObjects();
} // namespace

void JS_Init()
{
    ZVObjectBase* global = g_GlobalVariables;
    // Nothing happens without a global object or when this one is already set up. JS_Reset clears
    // s_global, which makes a later call build everything again.
    if (global == nullptr || s_global == global)
        return;
    s_global = global;
    s_objectPrototype = ObjectModel_RootObject();
    GCContextScope context(global);
    // Function.prototype is made before the other built-ins; its link to the object prototype
    // follows once JS_Object_Init has run.
    FunctionInit(global);
    JS_Global_Init(global);
    JS_Object_Init(global);
    s_functionPrototype->m_prototype = s_objectPrototype;
    // Each prototype link written here is followed by a write barrier, which tells the collector
    // of the new reference.
    GC_WriteBarrier(s_functionPrototype, s_objectPrototype);
    global->m_prototype = s_objectPrototype;
    GC_WriteBarrier(global, s_objectPrototype);
    {
        RValue holder;
        ZVObjectBase* prototype = JS_NewPlainObject(&holder);
        // Stored before JS_Array_Init runs, so JS_ArrayPrototype() already returns it there.
        JS_KeepPrototype(&s_arrayPrototype, prototype);
        prototype->m_className = "[[Array]]";
        JS_Array_Init(global);
    }
    JS_String_Init(global);
    JS_Math_Init(global);
    {
        RValue holder;
        ZVObjectBase* prototype = JS_NewPlainObject(&holder);
        JS_KeepPrototype(&s_booleanPrototype, prototype);
        JS_BooleanPrototype_Init(prototype);
        JS_Boolean_Init(global, prototype);
    }
    JS_Error_Init(global);
    JS_Number_Init(global);
    JS_Date_Init(global);
    JS_RegExp_Init(global);
    JS_JSON_Init(global);
    // Instances reach their built-in variables as accessor properties of their shared prototype.
    if (JS_ObjectModelOn()) {
        ZVObjectBase* instances = Object_InstancePrototype();
        instances->m_prototype = s_objectPrototype;
        GC_WriteBarrier(instances, s_objectPrototype);
        JS_AddVariableAccessors(instances, false);
    }
    g_JSObjectDefaultValue = JS_DefaultValueOfObject;
    // The current services are fetched, two callbacks replaced and the set written back, so its
    // other entries keep their values.
    VariableAccessServices services = Variable_GetAccessServices();
    services.callGetter = [](ZVObjectBase* self, RValue* out, const RValue* pair) { JS_CallGetter(self, out, pair); };
    services.callSetter = [](ZVObjectBase* self, const RValue* value, const RValue* pair) {
        JS_CallSetter(self, value, pair);
    };
    Variable_SetAccessServices(services);
    g_StructToString = StructToString;
    GC_SetRootMarker(MarkForInObjects);
}

void JS_Reset()
{
    // Open for-in iterators hold objects of the model being dropped, so they go first.
    JS_FreeForInIterators();
    s_global = nullptr;
    s_objectPrototype = nullptr;
    s_functionPrototype = nullptr;
    s_arrayPrototype = nullptr;
    s_booleanPrototype = nullptr;
    s_engineObject = nullptr;
    JS_Error_Reset();
    JS_Array_Reset();
    JS_Number_Reset();
    JS_String_Reset();
    JS_Date_Reset();
    JS_RegExp_Reset();
}

// ---- Run-time helpers of the compiler that need the object model -------------------------------------

namespace {

constexpr uint32_t kLiteralFlags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// The iterators of for-in loops live in a table; an iterator value holds a handle (slot and
// generation), so a copy of it that outlives the delete finds its slot taken by a later
// generation (or free) and never reaches the freed iterator. The objects the walks hold are kept
// alive for the collector; room and game ends free the iterators no loop deleted.
struct ForInSlot
{
    PropertyIterator* iterator = nullptr;
    uint32_t generation = 0;
};

// The table never shrinks: a freed slot goes to s_forInFree and is reused last in, first out.
// Between calls, a slot is on the free list exactly while its iterator is null.
std::vector<ForInSlot> s_forIn;
std::vector<uint32_t> s_forInFree;

int64_t NewForInIterator(ZVObjectBase* object)
{
    uint32_t slot = 0;
    if (!s_forInFree.empty()) {
        slot = s_forInFree.back();
        s_forInFree.pop_back();
    } else {
        slot = static_cast<uint32_t>(s_forIn.size());
        s_forIn.emplace_back();
    }
    ForInSlot& entry = s_forIn[slot];
    // The generation changes at each reuse, which makes old handles to the slot fail. Zero is
    // skipped on wrap-around because ForInSlotOf takes it for no handle.
    if (++entry.generation == 0)
        entry.generation = 1;
    entry.iterator = new PropertyIterator();
    entry.iterator->Init(object, PROPERTY_ENUMERABLE, true, false);
    // The generation fills the high half and the slot the low one: generation 3 in slot 2 gives 3
    // * 4294967296 + 2 = 12884901890.
    return static_cast<int64_t>((static_cast<uint64_t>(entry.generation) << 32) | slot);
}

// The slot of a live iterator's handle, or null.
ForInSlot* ForInSlotOf(int64_t handle)
{
    // The slot is checked against the table size before it is used as an index; then the iterator
    // must be live and the generation the same. The pointer leads into s_forIn and holds until the
    // table grows, so do not keep it across a call that may start another loop.
    const auto bits = static_cast<uint64_t>(handle);
    const auto slot = static_cast<uint32_t>(bits & 0xFFFFFFFFu);
    const auto generation = static_cast<uint32_t>(bits >> 32);
    if (slot >= s_forIn.size() || generation == 0)
        return nullptr;
    ForInSlot& entry = s_forIn[slot];
    return entry.iterator != nullptr && entry.generation == generation ? &entry : nullptr;
}

void FreeForInSlot(ForInSlot* entry)
{
    delete entry->iterator;
    entry->iterator = nullptr;
    // The slot number is the distance from the start of the table. The entry has to be live:
    // freeing it twice would put the slot on the free list twice and give two loops the same slot.
    s_forInFree.push_back(static_cast<uint32_t>(entry - s_forIn.data()));
}

void MarkForInObjects()
{
    for (const ForInSlot& entry : s_forIn)
        if (entry.iterator != nullptr)
            entry.iterator->MarkObjects();
}

// Tells two failures apart: a value that is no iterator at all, and a handle whose iterator is
// gone. Both are reported and give null.
ForInSlot* IteratorOf(int32_t argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_ITERATOR) {
        Runtime_ReportError(
            "For-in loop stack inbalance - expecting the iterator to be on top of the stack at this point");
        return nullptr;
    }
    ForInSlot* entry = ForInSlotOf(args[0].v64);
    if (entry == nullptr)
        Runtime_ReportError("the for-in iterator has been deleted");
    return entry;
}

} // namespace

void JS_FreeForInIterators()
{
    // FreeForInSlot changes the free list but not the size of s_forIn, so the loop stays valid.
    // Slots and generations remain, and handles from before still fail.
    for (ForInSlot& entry : s_forIn)
        if (entry.iterator != nullptr)
            FreeForInSlot(&entry);
}

void F_JS_NewArray(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp array;
    ZVObjectBase* object = JS_NewArrayObject(&array.cell, static_cast<uint64_t>(argc > 8 ? argc : 8));
    if (object == nullptr)
        return;
    for (int32_t i = 0; i < argc; ++i)
        JS_ArraySetElement(object, static_cast<uint64_t>(i), &args[i], kLiteralFlags);
    // The array is built in a temporary, so result is not touched until the arguments have been
    // stored.
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &array.cell);
}

void F_JS_ForInIterator(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // result becomes undefined first and stays so for undefined, null or unset input and after a
    // failed conversion; F_JS_ForInIteratorDelete accepts that value. As args[0] is read
    // afterwards, result must not be the same cell.
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    if (argc < 1 || args[0].Kind() == VALUE_UNDEFINED || args[0].Kind() == VALUE_NULL || args[0].Kind() == VALUE_UNSET)
        return;
    RValueTemp object;
    if (F_JS_ToObject(&object.cell, &args[0]) != 0 || JS_ObjectOf(&object.cell) == nullptr) {
        JS_ThrowTypeError("Cannot convert argument of for-in loop to an object");
        return;
    }
    result->v64 = NewForInIterator(JS_ObjectOf(&object.cell)); // deleted by @@ForInIteratorDelete@@
    result->flags = 0;
    result->kind = VALUE_ITERATOR;
}

void F_JS_ForInIteratorGetNext(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // The handle is looked up before result is freed. A finished walk and a dead handle both give
    // undefined, but the dead handle is also reported.
    ForInSlot* entry = IteratorOf(argc, args);
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    if (entry != nullptr && !entry->iterator->Next(result))
        *result = RValue_MakeUndefined();
}

void F_JS_ForInIteratorDelete(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // A loop over undefined or null has no iterator, so an undefined argument is accepted in
    // silence. A second delete of the same cell ends here too, because the first one overwrites
    // args[0].
    if (argc >= 1 && args[0].Kind() == VALUE_UNDEFINED)
        return;
    ForInSlot* entry = IteratorOf(argc, args);
    if (entry == nullptr)
        return;
    FreeForInSlot(entry);
    args[0] = RValue_MakeUndefined();
}
