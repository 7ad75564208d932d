// The run-time helpers of the object model: the "@@...@@" built-ins through which compiled code
// and bytecode reach new, typeof, delete, throw, the special values this, other and global,
// literals and for-in, plus the test-harness names. The table positions are fixed here so that
// bound indices never move.

#include <cstring>

#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/Object_Kinds.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"
#include "VM/VM_Functions.h"

namespace {

// Passing null is allowed and gives a value of kind object with a null pointer; F_NullObject
// relies on this, and F_TypeOf tests for it.
void SetObject(RValue* result, ZVObjectBase* object)
{
    RValue_Free(result);
    result->obj = object;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

void F_Print(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    g_DebugConsole->Output("%s\n", argc > 0 ? Arg_ToString(args, 0) : "");
}

void F_Fail(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    Runtime_ReportError("%s", argc > 0 ? Arg_ToString(args, 0) : "");
}

// Undefined, unset and a missing argument all answer "undefined", and the three number kinds share
// "number". Null answers "object" in both its forms, VALUE_NULL and an object value with a null
// pointer.
void F_TypeOf(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    const char* text = "undefined";
    if (argc > 0) {
        switch (args[0].Kind()) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64: text = "number"; break;
        case VALUE_STRING: text = "string"; break;
        case VALUE_UNDEFINED:
        case VALUE_UNSET: text = "undefined"; break;
        case VALUE_OBJECT:
            // The null test has to come first, since m_kindIndex is read through the pointer. Only
            // a script reference counts as a function.
            text = args[0].obj != nullptr && args[0].obj->m_kindIndex == OBJECT_KIND_SCRIPTREF ? "function" : "object";
            break;
        case VALUE_NULL: text = "object"; break;
        case VALUE_BOOL: text = "boolean"; break;
        default: text = "[[unknown]]"; break;
        }
    }
    RValue_SetString(result, text);
}

void F_Delete(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc > 0) {
        // The argument cell is released in place and then overwritten with undefined, so a later
        // release of the same cell cannot free the old value twice.
        RValue_Free(&args[0]);
        args[0] = RValue_MakeUndefined();
    }
    RValue_Free(result);
    *result = RValue_MakeUndefined();
}

void F_This(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    SetObject(result, Object_FromInstance(self));
}
void F_Other(RValue* result, CInstance*, CInstance* other, int32_t, RValue*)
{
    SetObject(result, Object_FromInstance(other));
}
void F_Global(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetObject(result, g_GlobalVariables); }
void F_NullObject(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetObject(result, nullptr); }
// Unlike F_NullObject, this gives the separate kind VALUE_NULL. Clearing v64 leaves no bits of the
// old payload behind the new kind.
void F_Null(RValue* result, CInstance*, CInstance*, int32_t, RValue*)
{
    RValue_Free(result);
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_NULL;
}

void F_NewKZLArray(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    // The array is made before the result is released, and a failed allocation answers undefined.
    RefDynamicArrayOfRValue* array = Array_New();
    RValue_Free(result);
    if (array == nullptr) {
        *result = RValue_MakeUndefined();
        return;
    }
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    // This counts the reference that the result now holds.
    Array_AddRef(array);
    // The elements are stored with the current array owner set to 0. The old owner goes back
    // through the destructor of RestoreOwner, so it is restored on every way out of the function,
    // an exception included.
    const int64_t savedOwner = g_CurrentArrayOwner;
    g_CurrentArrayOwner = 0;
    GCContextScope context(Object_FromInstance(self));
    struct RestoreOwner
    {
        int64_t owner;
        ~RestoreOwner() { g_CurrentArrayOwner = owner; }
    } restore{savedOwner};
    // From the last index down, so the element store grows once.
    for (int32_t i = argc - 1; i >= 0; --i)
        Array_SetElementAt(result, &args[i], Object_FromInstance(self), i);
}

// The arguments are read as name, value, name, value. A name that gets no id, or has no own cell
// on the new object, is skipped together with its value, and the remaining pairs are still stored.
void F_NewObject(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValue_Free(result);
    ZVObjectBase* object = RValue_SetNewStruct(result);
    result->flags = 0;
    if (object == nullptr)
        return;
    ObjectModel_InitPlainObject(result);
    GCContextScope context(object);
    // Whole pairs only: a trailing name without a value is ignored.
    for (int32_t i = 0; i + 1 < argc; i += 2) {
        const int32_t id = Variable_GetIdByName(object, Arg_ToString(args, i));
        if (id < 0)
            continue;
        RValue* cell = object->GetOwnCell(id);
        if (cell == nullptr)
            continue;
        RValue_Copy(cell, &args[i + 1]);
        // Set after the copy, so that the property ends up with exactly these attributes whatever
        // flags came with the source value.
        cell->flags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
    }
}

// Swaps the handler for uncaught exceptions and answers the previous one. The new value is checked
// completely first, so a rejected argument leaves the handler, its root and the result as they
// were.
void F_UnhandledHandler(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValue newValue = argc > 0 ? args[0] : RValue_MakeUndefined();
    switch (newValue.Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        // A number is valid in two ranges: a built-in from 0 up to the function count, or a script
        // id from kScriptIdBase on whose script exists.
        const int32_t id = RValue_ToInt32(&newValue);
        const bool valid = id >= 0 && (id < Function_GetCount() ||
                                       (id >= kScriptIdBase && Script_GetByIndex(id - kScriptIdBase) != nullptr));
        if (!valid) {
            Runtime_ReportError("attempting to call invalid function with script index %d", id);
            return;
        }
        newValue = RValue_MakeReal(id); // called by id through VM_CallMethodValue
        break;
    }
    case VALUE_UNDEFINED: break;
    case VALUE_OBJECT:
        if (newValue.obj != nullptr && newValue.obj->m_kindIndex == OBJECT_KIND_SCRIPTREF)
            break;
        [[fallthrough]];
    default: Runtime_ReportError("argument needs to be callable"); return;
    }
    RValue* handler = Exception_UnhandledHandler();
    // The root follows the content of the handler cell: the old object's root is dropped and a new
    // object gets one. Number and undefined handlers have none, hence the kind tests on both
    // sides.
    if (handler->Kind() == VALUE_OBJECT && handler->obj != nullptr)
        GC_RemoveRoot(handler->obj);
    if (newValue.Kind() == VALUE_OBJECT && newValue.obj != nullptr)
        GC_AddRoot(newValue.obj);
    // The result must receive the old handler before the next copy overwrites the cell.
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, handler);
    RValue_Copy(handler, &newValue);
}

} // namespace

// The order of the calls is part of the contract: inserting, removing or swapping an entry shifts
// the positions of those after it, so new helpers belong at the end. Several names share one
// function, as the four failure names do with F_Fail.
void JS_RegisterRuntimeHelpers()
{
    Function_Add("$PRINT", F_Print, 1, 1);
    Function_Add("$FAIL", F_Fail, 1, 1);
    Function_Add("$ERROR", F_Fail, 1, 1);
    Function_Add("ERROR", F_Fail, 1, 1);
    Function_Add("testFailed", F_Fail, 1, 1);
    Function_Add("@@typeof@@", F_TypeOf, 1, 1);
    Function_Add("@@new@@", VM_F_New, 1, 1);
    Function_Add("@@delete@@", F_Delete, 1, 1);
    Function_Add("@@try_hook@@", VM_F_TryHook, 2, 1);
    Function_Add("@@try_unhook@@", VM_F_TryUnhook, 0, 1);
    Function_Add("exception_unhandled_handler", F_UnhandledHandler, 1, 1);
    Function_Add("@@throw@@", VM_F_Throw, 1, 1);
    Function_Add("@@finish_catch@@", VM_F_FinishCatch, 0, 1);
    Function_Add("@@finish_finally@@", VM_F_FinishFinally, 0, 1);
    Function_Add("@@script_ref@@", VM_F_ScriptRef, 0, 1);
    Function_Add("@@instanceof@@", VM_F_InstanceOf, 2, 1);
    Function_Add("@@This@@", F_This, 0, 1);
    Function_Add("@@Null@@", F_Null, 0, 1);
    Function_Add("@@NullObject@@", F_NullObject, 0, 1);
    Function_Add("@@Other@@", F_Other, 0, 1);
    Function_Add("@@Global@@", F_Global, 0, 1);
    Function_Add("@@GetInstance@@", VM_F_GetInstance, 1, 1);
    Function_Add("@@GlobalScope@@", F_Global, 0, 1);
    Function_Add("@@NewKZLArray@@", F_NewKZLArray, 0, 1);
    Function_Add("@@NewArray@@", F_JS_NewArray, 0, 1);
    Function_Add("@@NewObject@@", F_NewObject, 0, 1);
    Function_Add("@@NewKZLObject@@", VM_F_NewKZLObject, 0, 1);
    Function_Add("@@NewProperty@@", VM_F_NewProperty, 0, 1);
    Function_Add("@@CopyStatic@@", VM_F_CopyStatic, 1, 1);
    Function_Add("@@ForInIterator@@", F_JS_ForInIterator, 0, 1);
    Function_Add("@@ForInIteratorGetNext@@", F_JS_ForInIteratorGetNext, 0, 1);
    Function_Add("@@ForInIteratorDelete@@", F_JS_ForInIteratorDelete, 0, 1);
}
