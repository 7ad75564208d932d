// The conversion, type-test and weak-reference built-ins.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/Object_Kinds.h"
#include "Function/Function_Library.h"
#include "Platform/MemoryManager.h"
#include "Code/GC.h"
#include "Instance/Instance.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"

namespace {

// Gives scripts the built-ins that convert values, test their kind, and create or inspect methods
// and weak references. A function reads its arguments from args and leaves its answer in result;
// the table at the end ties script names to functions and argument counts, and
// Types_RegisterBuiltins passes that table to the library. Several functions return early without
// writing result, so the script then gets whatever the caller had placed there. Code that needs a
// particular sort of object checks the value kind, then for a null pointer, and only then
// m_kindIndex.
LIBRARY_BUILTIN(F_Real)
{
    LIBRARY_NEED(1);
    *result = RValue_MakeReal(args[0].Kind() == VALUE_REAL ? args[0].real : RValue_ToReal(&args[0]));
}

LIBRARY_BUILTIN(F_Bool)
{
    LIBRARY_NEED(1);
    *result = RValue_MakeBool(RValue_ToBool(&args[0]));
}

LIBRARY_BUILTIN(F_String)
{
    LIBRARY_NEED(1);
    // Numbers print as the argument reader gives them, without the growing buffer.
    switch (args[0].Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        const char* text = Arg_ToString(args, 0);
        Library_SetStringBytes(result, text, std::strlen(text));
        return;
    }
    default: break;
    }
    size_t capacity = 256;
    char* buffer = static_cast<char*>(MM_ALLOC(capacity, false));
    if (buffer == nullptr)
        return;
    // Terminated at once, so the buffer is a valid empty string even if nothing gets appended.
    buffer[0] = 0;
    char* cursor = buffer;
    // Holds the address of the buffer variable, not the pointer itself: the append is given
    // &buffer and may put another block there. Whatever buffer names at scope exit is freed, after
    // RValue_SetString has read it.
    struct Free
    {
        char** buffer;
        ~Free() { MM_FREE(*buffer); }
    } free{&buffer};
    RValue_AppendAsText(&cursor, &buffer, &capacity, &args[0]);
    RValue_SetString(result, buffer);
}

LIBRARY_BUILTIN(F_Int64)
{
    LIBRARY_NEED(1);
    *result = RValue_MakeInt64(RValue_ToInt64(&args[0]));
}

LIBRARY_BUILTIN(F_Ptr)
{
    LIBRARY_NEED(1);
    *result = RValue_MakePtr(reinterpret_cast<void*>(RValue_ToPtr(&args[0])));
}

// The kind must match exactly and nothing is converted: an int64 fails the VALUE_REAL test even
// when it holds a whole number a real could hold.
template <RValueKind kind>
LIBRARY_BUILTIN(F_IsKind)
{
    LIBRARY_NEED(1);
    *result = RValue_MakeReal(args[0].Kind() == kind ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_IsNumeric)
{
    LIBRARY_NEED(1);
    const RValueKind kind = args[0].Kind();
    // Bools count as numeric here; a string of digits does not.
    const bool numeric = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
    *result = RValue_MakeReal(numeric ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_IsStruct)
{
    LIBRARY_NEED(1);
    // Any object other than an instance passes, so methods and weak references count as structs
    // too.
    const bool isStruct = args[0].Kind() == VALUE_OBJECT && args[0].obj != nullptr &&
                          args[0].obj->m_kindIndex != OBJECT_KIND_INSTANCE;
    *result = RValue_MakeReal(isStruct ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_IsMethod)
{
    LIBRARY_NEED(1);
    const bool method = args[0].Kind() == VALUE_OBJECT && args[0].obj != nullptr &&
                        args[0].obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
    *result = RValue_MakeReal(method ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_IsMatrix)
{
    LIBRARY_NEED(1);
    bool matrix = args[0].Kind() == VALUE_VEC44;
    // An array must have exactly 16 elements; the length test also keeps the loop inside the
    // array.
    if (args[0].Kind() == VALUE_ARRAY && args[0].arr != nullptr && args[0].arr->length == 16) {
        matrix = true;
        for (int32_t i = 0; i < 16; ++i) {
            const RValueKind kind = args[0].arr->elements[i].Kind();
            // One unfit element makes the answer false for good. A bool element is unfit, although
            // F_IsNumeric accepts bools.
            matrix = matrix && (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64);
        }
    }
    *result = RValue_MakeReal(matrix ? 1.0 : 0.0);
}

// The argument read as a number without any error: a value that is not a number reads as 0.
double QuietNumber(RValue* args)
{
    const bool happened = g_ErrorHappened;
    double x;
    {
        ErrorCaptureScope capture;
        x = Arg_ToReal(args, 0);
    }
    // Restored only after the capture's scope has closed, so neither the failed read nor the end
    // of the capture can change the flag the caller sees. An error already pending before the call
    // stays pending.
    g_ErrorHappened = happened;
    return x;
}

LIBRARY_BUILTIN(F_IsNaN)
{
    LIBRARY_NEED(1);
    *result = RValue_MakeReal(std::isnan(QuietNumber(args)) ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_IsInfinity)
{
    LIBRARY_NEED(1);
    *result = RValue_MakeReal(std::isinf(QuietNumber(args)) ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_TypeOf)
{
    LIBRARY_NEED(1);
    // Only unset is refused; undefined is a separate kind and goes on to RValue_KindName.
    if (args[0].Kind() == VALUE_UNSET) {
        Runtime_ReportError("typeof : argument is unset");
        return;
    }
    RValue_SetString(result, RValue_KindName(&args[0]));
}

LIBRARY_BUILTIN(F_InstanceOf)
{
    if (argc != 1) {
        Runtime_ReportError("too many arguments to instanceof");
        return;
    }
    // Plain values and null objects leave result untouched instead of raising an error, as do
    // object kinds the switch does not list.
    if (args[0].Kind() != VALUE_OBJECT || args[0].obj == nullptr)
        return;
    const ZVObjectBase* object = args[0].obj;
    switch (object->m_kindIndex) {
    case OBJECT_KIND_STRUCT: {
        const char* name = object->m_className;
        if (name == nullptr) {
            // A struct without a class name is either the globals object, recognised by its
            // address, or unknown.
            RValue_SetString(result, object == g_GlobalVariables ? "global" : "<unknown>");
            return;
        }
        constexpr char kScriptPrefix[] = "kzl_Script_";
        constexpr char kAnonymous[] = "___struct___";
        // Only the start of the name is compared, since sizeof minus 1 leaves out the terminator.
        // A name like "___struct___7" therefore also gives "struct".
        if (std::strncmp(name, kAnonymous, sizeof kAnonymous - 1) == 0) {
            RValue_SetString(result, "struct");
            return;
        }
        // Skips the 11 characters of the prefix, so "kzl_Script_Enemy" gives "Enemy". Names
        // without the prefix are returned whole.
        if (std::strncmp(name, kScriptPrefix, sizeof kScriptPrefix - 1) == 0)
            name += sizeof kScriptPrefix - 1;
        RValue_SetString(result, name);
        return;
    }
    case OBJECT_KIND_INSTANCE: RValue_SetString(result, "instance"); return;
    case OBJECT_KIND_ACCESSOR: RValue_SetString(result, "accessor"); return;
    case OBJECT_KIND_SCRIPTREF: RValue_SetString(result, "function"); return;
    case OBJECT_KIND_WEAKREF: RValue_SetString(result, "weakref"); return;
    default: return;
    }
}

// Gives null for anything that is not a weak reference. The cast is valid only because m_kindIndex
// was checked first.
CWeakRef* AsWeakRef(const RValue* value)
{
    if (value->Kind() != VALUE_OBJECT || value->obj == nullptr || value->obj->m_kindIndex != OBJECT_KIND_WEAKREF)
        return nullptr;
    return static_cast<CWeakRef*>(value->obj);
}

LIBRARY_BUILTIN(F_WeakRefCreate)
{
    if (argc != 1) {
        Runtime_ReportError("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (args[0].Kind() != VALUE_OBJECT || args[0].obj == nullptr) {
        Runtime_ReportError("invalid argument passed to weak_ref_create");
        return;
    }
    CWeakRef* weak = WeakRef_New(args[0].obj);
    if (weak == nullptr)
        return;
    result->v64 = 0;
    result->obj = weak;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

LIBRARY_BUILTIN(F_WeakRefAlive)
{
    if (argc != 1) {
        Runtime_ReportError("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // Another kind of argument leaves result untouched, which is not the same as answering false.
    if (const CWeakRef* weak = AsWeakRef(&args[0]))
        *result = RValue_MakeBool(weak->Target() != nullptr);
}

LIBRARY_BUILTIN(F_WeakRefAnyAlive)
{
    if (argc < 1 || argc > 3) {
        Runtime_ReportError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY) {
        Runtime_ReportError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const RefDynamicArrayOfRValue* array = args[0].arr;
    if (array == nullptr) {
        Runtime_ReportError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    // Held in 64 bits so that adding a negative index to count, or index to count, cannot
    // overflow. Without the optional arguments the range is the whole array.
    int64_t index = argc >= 2 ? Arg_ToInt32(args, 1) : 0;
    int64_t count = argc >= 3 ? Arg_ToInt32(args, 2) : array->length;
    // A negative start uses up part of the count: start -2 with count 5 becomes start 0 with count
    // 3, covering elements 0 to 2.
    if (index < 0) {
        count += index;
        index = 0;
    }
    // Also catches an empty array, where index 0 is not below length 0; result is then left alone,
    // not set to false.
    if (index >= array->length)
        return;
    // Cuts the range at the array's end: length 10, index 8 and count 5 leave 2 elements.
    count = std::min<int64_t>(count, array->length - index);
    if (count < 1)
        return;
    bool any = false;
    // Does not stop at the first live target, because a later element that is no weak reference
    // must still cancel the answer.
    for (int64_t i = index; i < index + count; ++i) {
        const CWeakRef* weak = AsWeakRef(&array->elements[i]);
        if (weak == nullptr)
            return; // an element that is no weak reference leaves the answer undefined
        any = any || weak->Target() != nullptr;
    }
    *result = RValue_MakeBool(any);
}

// Must hold before a value's obj is cast to CScriptRef. A bare script id is not callable by this
// test, though F_Method accepts one.
bool IsCallable(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->obj != nullptr && value->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF;
}

LIBRARY_BUILTIN(F_Method)
{
    // Set first, so that each early return below yields undefined.
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    if (argc < 2)
        return;
    // Context: undefined no self, a struct its object, else the first instance an id names.
    ZVObjectBase* context = nullptr;
    if (args[0].Kind() == VALUE_OBJECT) {
        context = args[0].obj;
    } else if (args[0].Kind() != VALUE_UNDEFINED) {
        const int32_t id = Arg_ToInt32(args, 0);
        CInstance* found = VM_ResolveInstance(self, other, id);
        // An id of -16 that finds no instance is not reported.
        if (found == nullptr && id != -16)
            Runtime_ReportError("Unable to find instance for id %d", id);
        context = Object_FromInstance(found);
    }
    CScript* script = nullptr;
    // Rebinding an existing method: its script is reused, or looked up from its compiled function.
    // A method holding neither, such as one made from a built-in, gives undefined.
    if (args[1].Kind() == VALUE_OBJECT) {
        if (!IsCallable(&args[1]))
            return;
        auto* method = static_cast<CScriptRef*>(args[1].obj);
        script = method->m_script;
        if (script == nullptr && method->m_compiled != nullptr)
            script = Script_FindByFunction(method->m_compiled);
        if (script == nullptr)
            return;
    } else {
        const int32_t id = Arg_ToInt32(args, 1);
        // An id with bit 0x01000000 set is refused; for the others the low 24 bits are the index.
        if (id == -1 || (id & 0x01000000) != 0)
            return;
        const int32_t index = id & 0x00FFFFFF;
        // Built-ins sit below kCallableScriptBase. This branch returns before context is used, so
        // it stores no bound self in the method.
        if (index < Function_GetCount() && index < kCallableScriptBase) {
            BuiltinFunction function = nullptr;
            int32_t count = 0;
            Function_GetByIndex(index, nullptr, &function, &count);
            CScriptRef* native = ScriptRef_NewNative(function, count, false);
            result->obj = native;
            result->flags = PROPERTY_ENUMERABLE;
            result->kind = VALUE_OBJECT;
            if (native != nullptr)
                native->m_name = Function_EntryAt(index)->name;
            return;
        }
        // From kCallableScriptBase up, the offset is the script's index: base + 3 is script 3. A
        // lower index that is no built-in is tried as a code index.
        script = index >= kCallableScriptBase ? Script_GetByIndex(index - kCallableScriptBase)
                                              : Script_FindByCodeIndex(index);
        if (script == nullptr)
            return;
    }
    CScriptRef* method = RValue_SetNewScriptRef(result);
    if (method == nullptr)
        return;
    method->m_className = "method";
    CCode* code = script->GetCode();
    // Statics come from the script's code when it has them, so methods over the same code share
    // them. Otherwise a new object is stored on this method only, not on the code.
    ZVObjectBase* statics = code != nullptr ? code->GetStatics() : nullptr;
    if (statics == nullptr) {
        statics = Object_NewPrototype();
    }
    method->m_statics = statics;
    // The statics, prototype and bound self stored in the method are each followed by a write
    // barrier, so the collector learns of the new reference. Keep the pair together when adding
    // another.
    GC_WriteBarrier(method, statics);
    if (ZVObjectBase* prototype = Script_MethodPrototype(); prototype != nullptr) {
        method->m_prototype = prototype;
        GC_WriteBarrier(method, prototype);
    }
    method->m_name = script->m_name;
    // The top bit of m_codeIndex marks a constructor.
    if ((script->m_codeIndex & static_cast<int32_t>(0x80000000u)) != 0)
        method->m_flags |= OBJECT_CONSTRUCTOR;
    if (context != nullptr) {
        method->m_boundSelf.obj = context;
        method->m_boundSelf.flags = 0;
        method->m_boundSelf.kind = VALUE_OBJECT;
        GC_WriteBarrier(method, context);
    }
    // Sets one of the two fields at most: the script if it has code, else its compiled function.
    // Method_GetFunctionIndex and the rebinding branch above handle both forms.
    if (code != nullptr)
        method->m_script = script;
    else if (script->m_compiled != nullptr)
        method->m_compiled = script->m_compiled->function;
}

// The function id of a method: its script's id, or the index of its built-in; -1 for none.
int32_t Method_GetFunctionIndex(const CScriptRef* method)
{
    if (method->m_script != nullptr || method->m_compiled != nullptr) {
        // Searches from the end, so if several scripts share one compiled function the highest
        // index wins.
        for (int32_t i = Script_GetCount() - 1; i >= 0; --i) {
            const CScript* script = Script_GetByIndex(i);
            if (script == nullptr)
                continue;
            if (script == method->m_script || (method->m_compiled != nullptr && script->m_compiled != nullptr &&
                                               script->m_compiled->function == method->m_compiled))
                return kCallableScriptBase + i;
        }
        return -1;
    }
    for (int32_t i = Function_GetCount() - 1; i >= 0; --i) {
        BuiltinFunction function = nullptr;
        if (Function_GetByIndex(i, nullptr, &function, nullptr) && function == method->m_native)
            return i;
    }
    return -1;
}

// The id returned can be passed back to F_Method, which maps kCallableScriptBase + i to script i
// again.
LIBRARY_BUILTIN(F_MethodGetIndex)
{
    LIBRARY_NEED(1);
    if (!IsCallable(&args[0]))
        return;
    *result = RValue_MakeReal(Method_GetFunctionIndex(static_cast<CScriptRef*>(args[0].obj)));
}

LIBRARY_BUILTIN(F_MethodGetSelf)
{
    LIBRARY_NEED(1);
    if (!IsCallable(&args[0]))
        return;
    const auto* method = static_cast<CScriptRef*>(args[0].obj);
    if (method->m_boundSelf.Kind() != VALUE_OBJECT || method->m_boundSelf.obj == nullptr)
        return;
    ZVObjectBase* bound = method->m_boundSelf.obj;
    // A bound instance is returned as its id, a number; any other object is returned itself. An
    // unbound method leaves result untouched.
    if (bound->m_kindIndex == OBJECT_KIND_INSTANCE) {
        *result = RValue_MakeReal(reinterpret_cast<CInstance*>(bound)->m_id);
        return;
    }
    result->obj = bound;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

// The argument is read as text and dropped, and result is not written.
LIBRARY_BUILTIN(F_ZvAsm)
{
    LIBRARY_NEED(1);
    (void)Arg_ToString(args, 0);
}

// The number is the argument count. weak_ref_any_alive has -1 and checks for 1 to 3 arguments
// itself.
const LibraryBuiltin kTypeBuiltins[] = {
    {"real", F_Real, 1},
    {"bool", F_Bool, 1},
    {"string", F_String, 1},
    {"int64", F_Int64, 1},
    {"ptr", F_Ptr, 1},
    {"is_real", F_IsKind<VALUE_REAL>, 1},
    {"is_string", F_IsKind<VALUE_STRING>, 1},
    {"is_array", F_IsKind<VALUE_ARRAY>, 1},
    {"is_ptr", F_IsKind<VALUE_PTR>, 1},
    {"is_vec3", F_IsKind<VALUE_VEC3>, 1},
    {"is_vec4", F_IsKind<VALUE_VEC4>, 1},
    {"is_undefined", F_IsKind<VALUE_UNDEFINED>, 1},
    {"is_int32", F_IsKind<VALUE_INT32>, 1},
    {"is_int64", F_IsKind<VALUE_INT64>, 1},
    {"is_bool", F_IsKind<VALUE_BOOL>, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_struct", F_IsStruct, 1},
    {"is_method", F_IsMethod, 1},
    {"is_matrix", F_IsMatrix, 1},
    {"is_nan", F_IsNaN, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"typeof", F_TypeOf, 1},
    {"instanceof", F_InstanceOf, 1},
    {"method", F_Method, 2},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
    {"zvAsm", F_ZvAsm, 1},
};

} // namespace

void Types_RegisterBuiltins() { Library_Register(kTypeBuiltins); }
