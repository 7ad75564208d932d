// Function objects of scripts, their calls, and the run-time helpers of new, instanceof,
// script function values, constructed structs, accessor pairs and statics.

#include "VM/VM_Functions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "Code/Array.h"
#include "Code/Code_Block.h"
#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Object.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/Object_Kinds.h"
#include "Support/Profiler.h"
#include "Platform/MemoryManager.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"
#include "VM/VM_Internal.h"

namespace {

// The enumerable bit is left out, so properties added with this set, such as "length", "callee"
// and "constructor", can be rewritten or deleted by a script but do not turn up when it enumerates
// the object.
constexpr uint32_t kFlagsHidden = PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;                    // 6
constexpr uint32_t kFlagsAll = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE; // 7
// The variable id of a block's statics marker.
constexpr int32_t kStaticsMarkerId = 99999;
// A function's "length" beyond this pads no arguments (a script can redefine "length").
constexpr int32_t kMaxPaddedArguments = 65536;

// A cell of kind VALUE_OBJECT may hold a null pointer, which this file uses for "no object" (an
// empty captured scope, an unbound method). Both tests are needed before obj is followed.
bool IsStruct(const RValue& value) { return value.Kind() == VALUE_OBJECT && value.obj != nullptr; }

bool IsFunctionObject(const ZVObjectBase* object)
{
    return object != nullptr && object->m_kindIndex == OBJECT_KIND_SCRIPTREF;
}

// Releases what the cell held and then points it at the object. No write barrier is issued here:
// when the cell belongs to another heap object, the caller must follow up with GC_WriteBarrier, as
// the users of InternalSlot do.
void SetStruct(RValue* cell, ZVObjectBase* object, uint32_t flags)
{
    RValue_Free(cell);
    cell->obj = object;
    cell->flags = flags;
    cell->kind = VALUE_OBJECT;
}

// Slot i of the model (the cell with variable id i).
// Internal slots 0 and 1 live under the object model's own ids, which no property name reaches.
int32_t InternalSlotId(int32_t index) { return index == 0 ? kJSInternalSlot0 : kJSInternalSlot1; }
RValue* InternalSlot(ZVObjectBase* object, int32_t index) { return object->SlotAt(InternalSlotId(index)); }
// The read-only counterpart of InternalSlot. It can answer null, so callers test the pointer
// before looking at the kind.
const RValue* FindInternalSlot(ZVObjectBase* object, int32_t index)
{
    return object->FindSlotOrOwnCell(InternalSlotId(index));
}

// The constructed-instance prototype a function keeps in slot 0, or null.
ZVObjectBase* PrototypeSlot(ZVObjectBase* function)
{
    const RValue* slot = FindInternalSlot(function, 0);
    return slot != nullptr && IsStruct(*slot) ? slot->obj : nullptr;
}

// A number read from a function's own "length" (its id looked up once).
int32_t FunctionLength(ZVObjectBase* function)
{
    static int32_t s_lengthId = -1;
    if (s_lengthId < 0)
        s_lengthId = Variable_GetIdByName(nullptr, "length");
    // The value is read afresh on each call, because a script can change it; just the id is
    // cached. Without a property map there is no own cell to find, and the length counts as 0.
    const RValue* cell = s_lengthId >= 0 && function->m_properties != nullptr ? function->FindOwnCell(s_lengthId)
                                                                              : nullptr;
    if (cell == nullptr)
        return 0;
    switch (cell->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        const double length = RValue_ToReal(cell);
        // Out-of-range values become 0 and are not clamped: 2.7 gives 2, 65536 stays, while 65537
        // and -1 give 0. NaN fails both comparisons and also gives 0, so the cast never sees a
        // value it cannot represent.
        return length > 0 && length <= kMaxPaddedArguments ? static_cast<int32_t>(length) : 0;
    }
    default: return 0;
    }
}

// The value of an all-digit name ("" counts as 0); false for any other name or one that does
// not fit 32 bits.
bool ReadIndexName(const char* name, int32_t* index)
{
    int64_t value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        // Checked after every digit, so value is at most INT32_MAX before each multiplication and
        // the 64-bit sum cannot overflow, however long the name is. "2147483647" passes and
        // "2147483648" fails on its last digit.
        if (value > INT32_MAX)
            return false;
    }
    *index = static_cast<int32_t>(value);
    return true;
}

// The default own-property read: the own cell of the name as it is (a view), else unset.
void OwnCellView(ZVObjectBase* object, RValue* out, const char* name)
{
    // Set first, so that an unknown name and a missing cell both leave out unset. The copy below
    // is bitwise and takes no reference, so the caller must not free out as if it owned the value.
    RValue_InitUnset(out);
    const int32_t id = Variable_FindIdByName(nullptr, name);
    const RValue* cell = id >= 0 ? object->FindOwnCell(id) : nullptr;
    if (cell != nullptr)
        *out = *cell;
}

// A new plain object in the cell.
ZVObjectBase* NewPlainObject(RValue* cell)
{
    // The old value goes first because the cell is about to be overwritten. Null comes back when
    // no object could be made, and the callers test for it before they touch the object.
    RValue_Free(cell);
    ZVObjectBase* object = RValue_SetNewStruct(cell);
    cell->flags = 0;
    if (object != nullptr)
        ObjectModel_InitPlainObject(cell);
    return object;
}

// Frees a call's Locals object at once unless something captured it.
void DropLocals(ZVObjectBase* locals) { VM_ReleaseLocalsObject(locals); }

const char* ScriptName(const CScript* script) { return script->m_name != nullptr ? script->m_name : ""; }

// The global that holds a script's constructor: the global of the script's name, its prefix
// removed when it has one. The id of the last script's name is kept while the names stay as they
// are, so a `new` in a loop looks no name up.
RValue* ConstructorGlobal(const CScript* script)
{
    static const CScript* s_script = nullptr;
    static const char* s_name = nullptr;
    static uint32_t s_generation = 0;
    static int32_t s_id = -1;
    if (g_GlobalVariables == nullptr)
        return nullptr;
    // The name is compared by address, not by text. The generation covers the case where script
    // and pointer are the same but the table of names has changed, which could make the kept id
    // stale.
    if (script != s_script || script->m_name != s_name || Variable_NamesGeneration() != s_generation) {
        const char* name = ScriptName(script);
        static constexpr char kPrefix[] = "kzl_Script_";
        // sizeof counts the terminating zero, hence the -1: eleven characters are compared and
        // skipped, so "kzl_Script_Foo" looks up the global "Foo".
        if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0)
            name += sizeof kPrefix - 1;
        s_id = Variable_GetIdByName(nullptr, name);
        s_script = script;
        s_name = script->m_name;
        s_generation = Variable_NamesGeneration(); // (after the look-up, which may enter the name)
    }
    return s_id >= 0 ? g_GlobalVariables->SlotAt(s_id) : nullptr;
}

} // namespace

int32_t VM_LocalsSlotCount(const CCode* code)
{
    // The block's own locals: the count its code record gives, or more where its instructions
    // name a higher slot. A local beyond them (one the block never names, read through a shared
    // or captured Locals object) lives in an own cell of the object, so the game's count of
    // local names elsewhere does not size every call's object.
    if (code == nullptr)
        return 0;
    int32_t count = code->m_localsCount;
    // The tables are built on first need; if that fails, the count of the code record stands
    // alone. With a record count of 3 and instructions that reach a fifth slot, localSlots is 5
    // and the larger number wins.
    if (VMBuffer* buffer = code->m_bytecode;
        buffer != nullptr && (buffer->tables != nullptr || VM_PrepareTables(buffer)))
        count = std::max(count, buffer->tables->localSlots);
    return count;
}

// ---- Errors ----------------------------------------------------------------------------------

void VM_ThrowError(const char* kind, const char* message)
{
    // The error objects of the model (prototype of their kind, "callstack"); a TypeError is a
    // plain run-time error while the data file has not asked for the object model.
    if (std::strcmp(kind, "ReferenceError") == 0)
        JS_ThrowReferenceError(message);
    else if (std::strcmp(kind, "RangeError") == 0)
        JS_ThrowRangeError(message);
    else
        JS_ThrowTypeError(message);
    // Only while errors are captured do the throwers return: the helper still leaves here.
    RValue error;
    RValue_InitUnset(&error);
    ZVObjectBase* object = NewPlainObject(&error);
    if (object != nullptr) {
        object->m_className = kind;
        GCContextScope context(object);
        object->AddString("name", kind, kFlagsHidden);
        object->AddString("message", message, kFlagsHidden);
    }
    ZVKZLException exception(error);
    throw exception;
}

// ---- Calls -----------------------------------------------------------------------------------

int JS_CallFunction(CInstance* self, CInstance* other, RValue* result, ZVObjectBase* function, int32_t argc,
                    RValue* args)
{
    if (!IsFunctionObject(function))
        return 0;
    auto* f = static_cast<CScriptRef*>(function);
    if (argc < 0 || args == nullptr)
        argc = 0;
    // A bound self takes precedence over the self passed in. VM_BeginNew depends on this: it binds
    // the new struct to the constructor before the call.
    CInstance* thisInstance = IsStruct(f->m_boundSelf) ? Object_AsInstance(f->m_boundSelf.obj) : self;
    CScript* script = f->m_script;
    CompiledFunction compiled = f->m_compiled;
    // The script's own compiled entry, when it has one, replaces the one stored in the function
    // object.
    if (script != nullptr && script->m_compiled != nullptr && script->m_compiled->function != nullptr)
        compiled = script->m_compiled->function;
    CCode* code = script != nullptr ? script->m_code : nullptr;

    // Bytecode is run only when neither the code, the script nor the function object offers a
    // compiled form.
    if (code != nullptr && code->m_compiled == nullptr && code->HasBytecode() && compiled == nullptr) {
        ZVObjectBase* locals = VM_NewLocalsObject(VM_LocalsSlotCount(code));
        // Links the new Locals object to the one captured when the function value was made, which
        // gives the block a way to the locals of its enclosing call.
        if (locals != nullptr && IsStruct(f->m_capturedScope)) {
            locals->m_scopeLink = f->m_capturedScope.obj;
            GC_WriteBarrier(locals, f->m_capturedScope.obj);
        }
        // Fewer arguments than the function's "length": a block padded with undefined, whose
        // first argc cells go back to the caller's array before it is freed, on every path.
        struct Padding
        {
            RValue* block = nullptr;
            RValue* args;
            int32_t argc;
            int32_t count;
            // The block may have assigned to its arguments, which replaces values in the padded
            // copy. Copying the cells back hands their ownership to the caller again; otherwise
            // the caller's array could keep references already released. The cells from argc on
            // were never the caller's, so they are freed here.
            ~Padding()
            {
                if (block == nullptr)
                    return;
                if (argc > 0)
                    std::memcpy(static_cast<void*>(args), block, 16 * static_cast<size_t>(argc));
                for (int32_t i = argc; i < count; ++i)
                    RValue_Free(&block[i]);
                MM_FREE(block);
            }
        } padding{nullptr, args, argc, argc};
        int32_t count = argc;
        RValue* values = args;
        const int32_t length = FunctionLength(f);
        // With a length of 3 and one argument, the block gets three cells: the caller's first,
        // then two undefined ones. When there are enough arguments, or the allocation fails, the
        // caller's array is used directly.
        if (length > argc) {
            padding.block = static_cast<RValue*>(MM_ALLOC(16 * static_cast<size_t>(length), false));
            if (padding.block != nullptr) {
                if (argc > 0)
                    std::memcpy(static_cast<void*>(padding.block), args, 16 * static_cast<size_t>(argc));
                for (int32_t i = argc; i < length; ++i)
                    padding.block[i] = RValue_MakeUndefined();
                // Raised only after the added cells are initialised, since the destructor frees
                // cells up to this count.
                padding.count = length;
                count = length;
                values = padding.block;
            }
        }
        RValue arguments;
        RValue_InitUnset(&arguments);
        // Built from the caller's args and argc, not from the padded values, so that its "length"
        // tells how many arguments were really passed. It must exist before the block runs, since
        // it is handed to VM_ExecuteCode.
        if ((code->m_flags & 0x1) != 0)
            JS_MakeArgumentsObject(&arguments, f, argc, args, false);
        struct LocalsRelease
        {
            ZVObjectBase* locals;
            bool kept;
            RValue* arguments;
            // Being declared after padding, this is destroyed before it, so the arguments object
            // and the Locals go first and the argument cells are handed back last. That order also
            // holds when the block leaves by an exception.
            ~LocalsRelease()
            {
                RValue_Free(arguments);
                if (!kept)
                    DropLocals(locals);
            }
        } release{locals, (code->m_flags & 0x3) != 0, &arguments};
        if (release.kept)
            VM_KeepLocalsObject(locals);
        // Sampled once, so that the push and the pop agree even if the profiler is switched on or
        // off while the block runs.
        const bool profiled = g_ProfilerRunning;
        if (profiled)
            g_Profiler.Push(ProfilerKind_Code, static_cast<uint32_t>(code->m_index));
        struct ProfilerPop
        {
            bool on;
            ~ProfilerPop()
            {
                if (on)
                    Profiler_EndScope();
            }
        } pop{profiled};
        VM_ExecuteCode(code, thisInstance, other, result, locals, count, values, 0,
                       IsStruct(arguments) ? arguments.obj : nullptr);
        return 0;
    }
    if (f->m_native != nullptr) {
        GCContextScope context(Object_FromInstance(thisInstance));
        f->m_native(result, thisInstance, other, argc, args);
        return 0;
    }
    if (compiled != nullptr) {
        GCContextScope context(Object_FromInstance(thisInstance));
        // Compiled functions take an array of pointers to the arguments, not the cells themselves.
        // The list must live until the call returns.
        const VMArgumentPointers list(args, argc);
        if (list.pointers == nullptr)
            return 0;
        compiled(thisInstance, other, result, argc, list.pointers);
    }
    return 0;
}

int32_t VM_FunctionLength(ZVObjectBase* function) { return function != nullptr ? FunctionLength(function) : 0; }

// ---- Arguments objects -------------------------------------------------------------------------

void JS_ArgumentsGetOwnProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    int32_t index = 0;
    const RValue* store = name != nullptr ? FindInternalSlot(object, 1) : nullptr;
    // A deleted element is gone from the store; the name then reads as any other property.
    if (store != nullptr && IsStruct(*store) && ReadIndexName(name, &index) && index < store->obj->m_slotCount &&
        store->obj->m_slots != nullptr && store->obj->m_slots[index].Kind() != VALUE_UNSET) {
        // A view of the element, as every [[GetOwnProperty]] answers (no reference is taken).
        *out = store->obj->m_slots[index];
        return;
    }
    OwnCellView(object, out, name != nullptr ? name : "");
}

// Builds the object in out from two parts: a plain object with the named properties, and a
// separate store for the elements, kept in internal slot 1 where JS_ArgumentsGetOwnProperty finds
// it.
void JS_MakeArgumentsObject(RValue* out, ZVObjectBase* function, int32_t argc, const RValue* args, bool noCallee)
{
    if (argc < 0 || args == nullptr)
        argc = 0;
    ZVObjectBase* object = NewPlainObject(out);
    if (object == nullptr)
        return;
    GCContextScope context(object);
    object->m_getOwnProperty = JS_ArgumentsGetOwnProperty;
    object->m_className = "Arguments";
    object->AddReal("length", argc, kFlagsHidden);
    int32_t length = function != nullptr ? FunctionLength(function) : 0;
    // The store covers the declared parameters as well as the passed arguments. For a function of
    // length 3 called with one argument, "length" reads 1 while the store has three slots, the
    // last two undefined.
    if (length < argc)
        length = argc;
    ZVObjectBase* store = Object_AllocPooled(length > 0 ? length : 1, VALUE_UNDEFINED, OBJECT_KIND_ARRAY_STORE, true);
    if (store == nullptr)
        return;
    // The allocation asks for at least one slot, so the count is set back here; with no arguments
    // and no parameters it is 0 and no index matches.
    store->m_slotCount = length;
    for (int32_t i = 0; i < length; ++i) {
        store->m_slots[i] = RValue_MakeUndefined();
        store->m_slots[i].flags = kFlagsAll;
    }
    // Attached before the elements are copied in, so the store is already reachable from the
    // arguments object while RValue_Copy runs.
    SetStruct(InternalSlot(object, 1), store, 0);
    GC_WriteBarrier(object, store);
    {
        GCContextScope storeContext(store);
        for (int32_t i = argc - 1; i >= 0; --i) {
            RValue_Copy(&store->m_slots[i], &args[i]);
            // Written again after the copy, so the element ends up with its own property flags
            // whatever the copied cell carried.
            store->m_slots[i].flags = kFlagsAll;
        }
    }
    if (!noCallee && function != nullptr) {
        RValue callee;
        callee.obj = function;
        callee.flags = 0;
        callee.kind = VALUE_OBJECT;
        object->AddRValue("callee", &callee, kFlagsHidden);
        GC_WriteBarrier(object, function);
    }
}

// ---- Construct and instanceof ------------------------------------------------------------------

int JS_DefaultConstruct(ZVObjectBase* function, RValue* result, int32_t argc, RValue* args)
{
    ZVObjectBase* object = NewPlainObject(result);
    if (object == nullptr || !IsFunctionObject(function))
        return 0;
    ZVObjectBase* prototype = PrototypeSlot(function);
    // Assigned even when null, so a function with no prototype object replaces whatever
    // NewPlainObject set up. The barrier is needed only for a real reference.
    object->m_prototype = prototype;
    if (prototype != nullptr)
        GC_WriteBarrier(object, prototype);
    if (static_cast<CScriptRef*>(function)->m_script != nullptr) {
        // The function's return value is caught here and released, also when the call throws;
        // result keeps the new object.
        RValue ignored = RValue_MakeUndefined();
        struct Release
        {
            RValue* value;
            ~Release() { RValue_Free(value); }
        } release{&ignored};
        GCContextScope context(object);
        return JS_CallFunction(Object_AsInstance(object), Object_AsInstance(object), &ignored, function, argc, args);
    }
    return 0;
}

// A construct callback that ignores the function and its arguments and gives back an empty plain
// object.
int JS_NewObjectConstruct(ZVObjectBase* /*function*/, RValue* result, int32_t /*argc*/, RValue* /*args*/)
{
    NewPlainObject(result);
    return 0;
}

// ---- Helpers -------------------------------------------------------------------------------------

void VM_F_New(RValue* result, CInstance* /*self*/, CInstance* other, int32_t argc, RValue* args)
{
    if (argc > 0 && args[0].Kind() == VALUE_OBJECT) {
        ZVObjectBase* object = args[0].obj;
        if (!IsFunctionObject(object))
            VM_ThrowError("TypeError", "Trying to construct something that isn't a function");
        auto* f = static_cast<CScriptRef*>(object);
        if (f->m_construct == nullptr)
            VM_ThrowError("TypeError", "Trying to construct something that does not have a constructor");
        GCContextScope context(f);
        (void)other;
        // args[0] is the constructor itself, so the callback sees one argument fewer, starting at
        // args[1]. The cell being constructed is filled by the callback.
        f->m_construct(f, result, argc - 1, args + 1);
        return;
    }
    if (argc > 0 && args[0].Kind() == VALUE_UNSET)
        VM_ThrowError("ReferenceError", "Trying to find a constructor which does not exist");
    if (argc == 0)
        VM_ThrowError("ReferenceError", "Trying to find a constructor which does not exist");
    VM_ThrowError("TypeError", "Trying to construct something which isn't an object");
}

// The operands arrive right side first: args[0] is the function and args[1] the value being
// tested.
void VM_F_InstanceOf(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 2 || args[1].Kind() == VALUE_UNSET)
        VM_ThrowError("ReferenceError", "lhs of instanceof does not exist");
    if (args[0].Kind() == VALUE_UNSET)
        VM_ThrowError("ReferenceError", "rhs of instanceof does not exist");
    RValue_Free(result);
    *result = RValue_MakeBool(false);
    if (args[0].Kind() != VALUE_OBJECT)
        VM_ThrowError("TypeError", "Trying to look for instances of something which isn't an object");
    ZVObjectBase* object = args[0].obj;
    // A null object on the right answers false, which result already holds, and raises no error.
    if (object == nullptr)
        return;
    if (!IsFunctionObject(object))
        VM_ThrowError("TypeError", "Trying to find instances of something which isn't a function (2)");
    auto* f = static_cast<CScriptRef*>(object);
    if (f->m_hasInstance == nullptr)
        VM_ThrowError("TypeError", "Trying to find instances of something which isn't a function (1)");
    // The callback answers 1 for an instance and 2 for a left side that is not an object, which
    // becomes a TypeError; other answers mean false. It also receives result, so that cell is
    // freed again before the final boolean is stored.
    const int answer = f->m_hasInstance(f, &args[1], result);
    if (answer == 2)
        VM_ThrowError("TypeError", "Left-hand side of instanceof is not an object");
    RValue_Free(result);
    *result = RValue_MakeBool(answer == 1);
}

// Makes a function value from a script id: a script reference that remembers the Locals it was
// created in, plus a fresh prototype object for what it constructs. With no argument or an id that
// names no script, result is left as it was.
void VM_F_ScriptRef(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1)
        return;
    const int32_t id = RValue_ToInt32(&args[0]);
    CScript* script = id >= kCallableScriptBase ? Script_GetByIndex(id - kCallableScriptBase) : nullptr;
    if (script == nullptr)
        return;
    RValue_Free(result);
    CScriptRef* f = RValue_SetNewScriptRef(result);
    if (f == nullptr)
        return;
    GCContextScope context(f);
    if (ZVObjectBase* prototype = Script_MethodPrototype(); prototype != nullptr) {
        f->m_prototype = prototype;
        GC_WriteBarrier(f, prototype);
    }
    f->m_flags |= OBJECT_EXTENSIBLE;
    f->m_className = "Function";
    f->m_name = script->m_name;
    f->m_hasInstance = JS_DefaultHasInstance;
    f->m_construct = JS_DefaultConstruct;
    f->m_script = script;
    // The scope: the running context's Locals object, which now outlives its call.
    if (g_VMContext != nullptr && g_VMContext->locals != nullptr) {
        ZVObjectBase* locals = g_VMContext->locals;
        // Without this, the running call would drop its Locals at its end (see DropLocals) and the
        // function value would be left with a scope that no longer exists.
        VM_KeepLocalsObject(locals);
        locals->m_flags |= kLocalsCaptured;
        f->m_capturedScope.obj = locals;
        f->m_capturedScope.flags = 0;
        f->m_capturedScope.kind = VALUE_OBJECT;
        GC_WriteBarrier(f, locals);
    } else {
        // A null object fails IsStruct, so JS_CallFunction sets no scope link for such a function.
        f->m_capturedScope.obj = nullptr;
        f->m_capturedScope.flags = 0;
        f->m_capturedScope.kind = VALUE_OBJECT;
    }
    const CCode* code = script->m_code;
    // This is the number FunctionLength reads back to pad missing arguments. Flags of 0 make the
    // property neither enumerable, configurable nor writable.
    f->AddReal("length", code != nullptr ? code->m_argumentCount : 0, 0);
    // The prototype of the objects it constructs.
    ZVObjectBase* prototype = Object_AllocPooled(Variable_GetInstanceCount() > 0 ? Variable_GetInstanceCount() : 1,
                                                 VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (prototype == nullptr)
        return;
    prototype->m_flags |= OBJECT_EXTENSIBLE;
    prototype->m_className = "FunctionPrototype";
    ZVObjectBase* root = ObjectModel_RootObject();
    prototype->m_prototype = root;
    GC_WriteBarrier(prototype, root);
    {
        GCContextScope prototypeContext(prototype);
        // The function and its prototype refer to each other: "constructor" leads back to the
        // function, and slot 0 of the function leads to the prototype. Each direction needs its
        // own barrier.
        RValue back;
        back.obj = f;
        back.flags = 0;
        back.kind = VALUE_OBJECT;
        prototype->AddRValue("constructor", &back, kFlagsHidden);
        GC_WriteBarrier(prototype, f);
    }
    // PrototypeSlot reads this slot, and through it both JS_DefaultConstruct and VM_BeginNew find
    // the prototype for new objects.
    SetStruct(InternalSlot(f, 0), prototype, kFlagsHidden);
    GC_WriteBarrier(f, prototype);
}

// First half of a `new` on a struct constructor: makes the struct in result, resolves args[0] to a
// function object and binds the struct as its self. VM_FinishNew then makes the call and needs the
// same result and args. Null means the struct could not be made and there is nothing to finish.
CScriptRef* VM_BeginNew(RValue* result, CInstance* self, int32_t argc, RValue* args)
{
    ZVObjectBase* object = NewPlainObject(result);
    if (object == nullptr)
        return nullptr;
    if (argc < 1)
        VM_ThrowError("ReferenceError", "Trying to find a constructor which does not exist");
    RValue constructor;
    RValue_InitUnset(&constructor);
    struct Release
    {
        RValue* value;
        ~Release() { RValue_Free(value); }
    } release{&constructor};
    if (args[0].Kind() == VALUE_OBJECT) {
        RValue_Copy(&constructor, &args[0]);
    } else if (args[0].Kind() == VALUE_UNSET) {
        VM_ThrowError("ReferenceError", "Trying to find a constructor which does not exist");
    } else {
        // Anything that is neither an object nor unset is taken as a script id. One below
        // kCallableScriptBase names no script, so constructor stays unset and the TypeError below
        // is thrown.
        const int32_t id = RValue_ToInt32(&args[0]);
        CScript* script = id >= kCallableScriptBase ? Script_GetByIndex(id - kCallableScriptBase) : nullptr;
        if (script != nullptr) {
            // The constructor is the global of the script's name, made once as an unbound method
            // of the script.
            RValue* global = ConstructorGlobal(script);
            // Runs when the global does not hold an object yet; whatever other value is there gets
            // replaced. Later `new` calls on the same script find the object and skip this.
            if (global != nullptr && !IsStruct(*global)) {
                RValue made = RValue_MakeUndefined();
                RValue methodArgs[2];
                // A null object as the first argument of "method" asks for a method without a
                // bound self; the self is set further down, anew for each construction.
                methodArgs[0].obj = nullptr;
                methodArgs[0].flags = 0;
                methodArgs[0].kind = VALUE_OBJECT;
                methodArgs[1] = RValue_MakeReal(id);
                const int32_t method = Function_FindBuiltin("method");
                BuiltinFunction function = nullptr;
                int32_t count = 0;
                if (method >= 0 && Function_GetByIndex(method, nullptr, &function, &count) && function != nullptr)
                    function(&made, self, self, 2, methodArgs);
                if (IsStruct(made)) {
                    GCContextScope context(g_GlobalVariables);
                    RValue_Copy(global, &made);
                    GC_WriteBarrier(g_GlobalVariables, made.obj);
                }
                RValue_Free(&made);
            }
            if (global != nullptr)
                RValue_Copy(&constructor, global);
        }
    }
    if (!IsStruct(constructor) || !IsFunctionObject(constructor.obj))
        VM_ThrowError("TypeError", "Trying to construct something that isn't a function");
    auto* f = static_cast<CScriptRef*>(constructor.obj);
    ZVObjectBase* prototype = PrototypeSlot(f);
    // A function with no prototype object in slot 0 falls back to its statics object.
    if (prototype == nullptr)
        prototype = f->m_statics;
    if (prototype != nullptr) {
        object->m_prototype = prototype;
        GC_WriteBarrier(object, prototype);
    }
    GCContextScope context(object);
    // The bound self stays the new struct after the call.
    RValue_Free(&f->m_boundSelf);
    // JS_CallFunction prefers the bound self over the one it is given, so this must be set on
    // every `new`; otherwise the constructor would run on the struct of the previous one.
    f->m_boundSelf.obj = object;
    f->m_boundSelf.flags = 0;
    f->m_boundSelf.kind = VALUE_OBJECT;
    GC_WriteBarrier(f, object);
    if (f->m_script != nullptr)
        object->m_className = f->m_script->m_name;
    if ((f->m_flags & OBJECT_CONSTRUCTOR) == 0)
        Runtime_ReportError("target function for 'new' must be a constructor");
    return f;
}

// Second half of a `new`: calls the constructor with the new struct as self and the creating
// instance as other. result must still hold the struct from VM_BeginNew.
void VM_FinishNew(RValue* result, CInstance* self, int32_t argc, RValue* args, CScriptRef* constructor)
{
    ZVObjectBase* object = result->obj;
    RValue method;
    method.obj = constructor;
    method.flags = 0;
    method.kind = VALUE_OBJECT;
    GCContextScope context(object);
    // The constructor in args[0] is not passed on. VM_BeginNew throws when argc is below 1, so
    // count is not negative here.
    const int32_t count = argc - 1;
    RValue* local[16];
    // Up to 16 arguments use the array on the stack; a seventeenth moves the list to the heap, and
    // the guard below frees only that one.
    RValue** pointers = count <= 16
                            ? local
                            : static_cast<RValue**>(MM_ALLOC(sizeof(RValue*) * static_cast<size_t>(count), false));
    if (pointers == nullptr)
        return;
    struct Free
    {
        RValue** p;
        RValue** local;
        ~Free()
        {
            if (p != local)
                MM_FREE(p);
        }
    } freePointers{pointers, local};
    for (int32_t i = 0; i < count; ++i)
        pointers[i] = &args[i + 1];
    // A constructor's return value does not replace the struct; it is released here even if the
    // call throws.
    RValue dropped = RValue_MakeUndefined();
    struct ReleaseResult
    {
        RValue* value;
        ~ReleaseResult() { RValue_Free(value); }
    } releaseResult{&dropped};
    VM_CallMethodValue(Object_AsInstance(object), self, &dropped, count, &method, pointers);
}

void VM_F_NewKZLObject(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    if (CScriptRef* constructor = VM_BeginNew(result, self, argc, args))
        VM_FinishNew(result, self, argc, args, constructor);
}

// Packs a getter and a setter into one accessor object with two cells.
void VM_F_NewProperty(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    ZVObjectBase* pair = Object_AllocPooled(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
    if (pair == nullptr)
        return;
    SetStruct(result, pair, 0);
    GCContextScope context(pair);
    // The arguments come setter first, while the pair stores the getter in cell 0 and the setter
    // in cell 1, hence the swap.
    const RValue* halves[2] = {argc > 1 ? &args[1] : nullptr, argc > 0 ? &args[0] : nullptr}; // getter, setter
    for (int32_t i = 0; i < 2; ++i) {
        RValue* cell = pair->GetOwnCell(i);
        if (cell == nullptr)
            continue;
        RValue_Free(cell);
        // A missing or non-object half is stored as null but still gets the accessor kind, so both
        // cells can be read the same way.
        cell->obj = halves[i] != nullptr && IsStruct(*halves[i]) ? halves[i]->obj : nullptr;
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
        if (cell->obj != nullptr)
            GC_WriteBarrier(pair, cell->obj);
    }
}

// Copies the static variables of a script's code into the prototype of self, where instances
// sharing that prototype can reach them.
void VM_F_CopyStatic(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1 || self == nullptr)
        return;
    int32_t id = RValue_ToInt32(&args[0]);
    // Both forms of a script id are accepted: a plain index, and one raised by
    // kCallableScriptBase.
    if (id >= kCallableScriptBase)
        id -= kCallableScriptBase;
    CScript* script = id >= 0 ? Script_GetByIndex(id) : nullptr;
    if (script == nullptr || script->m_code == nullptr)
        return;
    ZVObjectBase* statics = script->m_code->GetStatics();
    ZVObjectBase* target = Object_FromInstance(self);
    // A prototype that is the statics object itself needs no copy, and the loop would otherwise
    // write to the map it is walking. One that already carries the statics marker is left alone
    // too.
    ZVObjectBase* prototype = target->m_prototype;
    if (statics == nullptr || prototype == nullptr || prototype == statics ||
        prototype->FindOwnCell(kStaticsMarkerId) != nullptr)
        return;
    if (statics->m_properties != nullptr) {
        GCContextScope context(prototype);
        int32_t cursor = 0;
        int32_t cellId = 0;
        while (ObjectPropertyMap::Entry* entry = ObjectPropertyMap_NextEntry(statics->m_properties, &cursor, &cellId)) {
            // The marker belongs to the source object and must not be copied, or the prototype
            // would be taken for a statics object by the test above.
            if (cellId == kStaticsMarkerId || entry->value == nullptr)
                continue;
            RValue* cell = prototype->GetOwnCell(cellId);
            if (cell == nullptr)
                continue;
            RValue_Copy(cell, entry->value);
            // Set after the copy, so that the new cell keeps the property flags of the original.
            cell->flags = entry->value->flags;
            if (IsStruct(*cell))
                GC_WriteBarrier(prototype, cell->obj);
        }
    }
    target->m_prototype = prototype;
    GC_WriteBarrier(target, prototype);
}
