/*
 * Calls built-ins, scripts and method values, and drives with-blocks. VM_CallMethodValue sorts a
 * callee by its type and number and passes it to one of three helpers; apart from compiled
 * functions, which get the caller's argument pointers, these work on counted copies of the
 * arguments. VM_CallBuiltinByIndex is the direct route and makes only bit copies. A with-block
 * calls VM_WithBegin, then VM_WithNext until it answers false, then VM_WithEnd, sharing one
 * WithIterator that owns the instance list and the saved self and other.
 */
#include "Code/Code_Call.h"

#include <cstring>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/Object_Kinds.h"
#include "Support/Profiler.h"
#include "Platform/MemoryManager.h"
#include "Script/Script_Main.h"

namespace {

// The top is reached through a second pointer so that StackTrace_SetTopPointer can redirect it to
// a cell owned elsewhere. Until then, or after a null, the engine's own cell serves.
StackTraceEntry* g_EngineStackTop = nullptr;
StackTraceEntry** g_StackTop = &g_EngineStackTop;

JSCallFunctionFn g_JSCallFunction = nullptr;

// Arguments of up to this many values are copied on the stack.
constexpr int32_t kStackArguments = 16;

// Releases the old value first, so the cell must already hold a valid one; uninitialised memory
// must not be passed.
void SetUndefined(RValue* result)
{
    RValue_Free(result);
    *result = RValue_MakeUndefined();
}

// Proper copies (counts raised) of pointed-to arguments; freed again on every exit.
class ArgumentCopies
{
public:
    ArgumentCopies(int32_t argc, RValue** args) : m_count(argc > 0 ? argc : 0)
    {
        m_values = m_count <= kStackArguments
                       ? m_local
                       : static_cast<RValue*>(MM_ALLOC(static_cast<size_t>(m_count) * sizeof(RValue), true));
        // When the allocation fails the call goes ahead with no arguments, so callers must pass on
        // Count() and not their own argc.
        if (m_values == nullptr) {
            m_count = 0;
            m_values = m_local;
        }
        std::memset(static_cast<void*>(m_values), 0, static_cast<size_t>(m_count) * sizeof(RValue));
        for (int32_t i = 0; i < m_count; ++i) {
            // Each cell starts as undefined, so a null argument pointer arrives as undefined and
            // the destructor has a valid value to free.
            m_values[i] = RValue_MakeUndefined();
            if (args != nullptr && args[i] != nullptr)
                RValue_Copy(&m_values[i], args[i]);
        }
    }
    ~ArgumentCopies()
    {
        for (int32_t i = 0; i < m_count; ++i) {
            RValue_Free(&m_values[i]);
            m_values[i] = RValue_MakeUndefined();
        }
        // Only a heap block is given back; up to 16 values live inside the object itself.
        if (m_values != m_local)
            MM_FREE(m_values);
    }
    // A copy would free the same values and the same heap block a second time.
    ArgumentCopies(const ArgumentCopies&) = delete;
    ArgumentCopies& operator=(const ArgumentCopies&) = delete;

    RValue* Values() { return m_values; }
    int32_t Count() const { return m_count; }

private:
    RValue m_local[kStackArguments];
    RValue* m_values;
    int32_t m_count;
};

// Restores the running built-in on every exit.
class BuiltinNameScope
{
public:
    // Saving the earlier name lets built-ins nest: when a built-in calls another, the outer name
    // is current again after the inner one returns.
    explicit BuiltinNameScope(const char* name) : m_saved(g_CurrentBuiltinName) { g_CurrentBuiltinName = name; }
    ~BuiltinNameScope() { g_CurrentBuiltinName = m_saved; }
    BuiltinNameScope(const BuiltinNameScope&) = delete;
    BuiltinNameScope& operator=(const BuiltinNameScope&) = delete;

private:
    const char* m_saved;
};

void CallBuiltinWithCopies(int32_t id, CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args)
{
    // The entry is used without a null test, so the id must already have been checked, as
    // VM_CallMethodValue does against the function count.
    const BuiltinFunctionEntry* entry = Function_EntryAt(id);
    // The arguments are copied before the result is cleared, because an argument pointer may refer
    // to the result cell itself.
    ArgumentCopies copies(argc, args);
    SetUndefined(result);
    BuiltinNameScope name(entry->name);
    ProfilerScope timed(ProfilerKind_Builtin, static_cast<uint32_t>(id));
    entry->function(result, self, other, copies.Count(), copies.Values());
}

// A script by index: its compiled function with the argument pointers as given, or its code.
void CallScript(int32_t scriptIndex, CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args)
{
    // An unknown index returns at once and leaves the result as it was.
    CScript* script = Script_GetByIndex(scriptIndex);
    if (script == nullptr)
        return;
    SetUndefined(result);
    if (script->m_compiled != nullptr && script->m_compiled->function != nullptr) {
        script->m_compiled->function(self, other, result, argc, args);
        return;
    }
    ArgumentCopies copies(argc, args);
    // Script_Execute takes an id, not a table index, so the base is added back: index 3 becomes
    // kScriptIdBase + 3.
    Script_Execute(kScriptIdBase + scriptIndex, self, other, copies.Count(), result, copies.Values());
}

void CallMethodObject(CScriptRef* method, CInstance* self, CInstance* other, RValue* result, int32_t argc,
                      RValue** args)
{
    // The result starts as undefined and stays so when the method has nothing that can run. The
    // order of choice is compiled function, installed object-model call, native function, script.
    SetUndefined(result);
    if (method->m_compiled != nullptr) {
        // A bound object replaces the caller's self; other is left alone. An unbound method runs
        // on the self it was given.
        if (method->m_boundSelf.Kind() == VALUE_OBJECT && method->m_boundSelf.obj != nullptr)
            self = Object_AsInstance(method->m_boundSelf.obj);
        method->m_compiled(self, other, result, argc, args);
        return;
    }
    ArgumentCopies copies(argc, args);
    if (g_JSCallFunction != nullptr) {
        // Self is passed on unchanged here together with the method, so the bound self is left to
        // the installed call.
        g_JSCallFunction(self, other, result, method, copies.Count(), copies.Values());
        return;
    }
    // Without the object model's call: engine functions and scripts run directly.
    if (method->m_boundSelf.Kind() == VALUE_OBJECT && method->m_boundSelf.obj != nullptr)
        self = Object_AsInstance(method->m_boundSelf.obj);
    if (method->m_native != nullptr) {
        BuiltinNameScope name(method->m_name);
        method->m_native(result, self, other, copies.Count(), copies.Values());
        return;
    }
    if (method->m_script != nullptr) {
        // Script_Execute wants an id while the method holds a pointer, so the index is found by
        // searching. A script no longer in the table is not run.
        for (int32_t i = 0; i < Script_GetCount(); ++i) {
            if (Script_GetByIndex(i) == method->m_script) {
                Script_Execute(kScriptIdBase + i, self, other, copies.Count(), result, copies.Values());
                return;
            }
        }
    }
}

// The with-list: the instances a with-block visits, gathered in with-list order into a
// growable array whose first entry is the null end entry. The last instance gathered stays out
// of the array: the block starts on it.
struct WithList
{
    // Null until the first Push. From then on items[0] is the null end and entries 1 to count hold
    // the instances, so an empty or one-instance list has no array.
    CInstance** items = nullptr;
    int32_t count = 0; // entries after the null one
    int32_t capacity = 0;
    CInstance* last = nullptr;
    bool failed = false;

    void Append(CInstance* instance)
    {
        // The previous last instance moves into the array when a new one arrives. Gathering A, B,
        // C leaves {null, A, B} with C as last; since the block starts on last and walks
        // backwards, it visits C, B, A.
        if (last != nullptr)
            Push(last);
        last = instance;
    }
    // Appends an instance that may have been gathered already: it moves to the tail.
    void AppendMoving(CInstance* instance)
    {
        if (last == instance)
            return;
        // The old entry is closed up before the instance is appended again, so it is visited once.
        // With {null, A, B} and last C, moving A gives {null, B, C} with A as last.
        for (int32_t i = 1; i <= count; ++i) {
            if (items[i] == instance) {
                std::memmove(&items[i], &items[i + 1], static_cast<size_t>(count - i) * sizeof(CInstance*));
                --count;
                break;
            }
        }
        Append(instance);
    }
    void Push(CInstance* instance)
    {
        // Room is needed for the null entry, the count entries already held and the new one. A
        // capacity of 8 thus holds 7 instances, and the eighth push grows it to 16.
        if (count + 2 > capacity) {
            const int32_t grown = capacity < 8 ? 8 : capacity * 2;
            void* block = items;
            if (MM_REALLOC_IN_PLACE(&block, static_cast<size_t>(grown) * sizeof(CInstance*)) == nullptr) {
                // The flag makes BeginList drop the whole list, so a with-block never runs over
                // just part of its instances.
                failed = true;
                return;
            }
            items = static_cast<CInstance**>(block);
            capacity = grown;
        }
        items[0] = nullptr;
        items[++count] = instance;
    }
};

// The visits of the world's walks that gather into the with-list behind the context.
bool AppendVisit(void* context, CInstance* instance)
{
    static_cast<WithList*>(context)->Append(instance);
    return true;
}

bool AppendMovingVisit(void* context, CInstance* instance)
{
    static_cast<WithList*>(context)->AppendMoving(instance);
    return true;
}

// The live instances of the current room's active list, in list order.
void GatherRoom(WithList& list)
{
    if (g_InstanceAccess.visitRoom != nullptr)
        g_InstanceAccess.visitRoom(AppendVisit, &list);
}

// The live instances of an object's instance list (its children's included), then those of the
// step's pending object changes and pending activations that carry the object index (an
// instance gathered already moves to the tail). Nothing when there is no such object.
void GatherObject(WithList& list, int32_t objectIndex)
{
    if (g_InstanceAccess.objectExists == nullptr || !g_InstanceAccess.objectExists(objectIndex))
        return;
    if (g_InstanceAccess.visitObject != nullptr)
        g_InstanceAccess.visitObject(objectIndex, AppendVisit, &list);
    // This must follow the object's own list: moving an instance to the tail changes its place in
    // the order, and the tail is visited first.
    if (g_InstanceAccess.visitPending != nullptr)
        g_InstanceAccess.visitPending(objectIndex, INSTANCE_MATCH_OBJECT_EXACTLY, true, AppendMovingVisit, &list);
}

// A list that holds only the null end entry.
CInstance** EndOnlyList()
{
    // The single entry must be null, since VM_WithNext recognises the end of the walk by it.
    auto** list = static_cast<CInstance**>(MM_ALLOC(sizeof(CInstance*), true));
    return list;
}

int32_t BeginOne(WithIterator* it, CInstance** self, CInstance** other, CInstance* newSelf, CInstance* newOther)
{
    *self = newSelf;
    *other = newOther;
    it->list = EndOnlyList();
    // The cursor stands just past the end entry, so the first VM_WithNext finds the null and
    // stops. If the allocation failed, both pointers are null and VM_WithNext answers false as
    // well; the block still runs once.
    it->cursor = it->list != nullptr ? it->list + 1 : nullptr;
    return 1;
}

int32_t BeginList(WithIterator* it, CInstance** self, CInstance** other, WithList& collected)
{
    // Returns before self and other are changed. The array is freed here because the iterator has
    // not taken it over yet.
    if (collected.last == nullptr || collected.failed) {
        MM_FREE(collected.items);
        return 0;
    }
    // A single instance was never pushed, so there is no array yet; a list with only the end entry
    // takes its place.
    if (collected.items == nullptr) {
        collected.items = EndOnlyList();
        collected.count = 0;
    }
    it->list = collected.items;
    // The cursor starts one past the newest entry. For {null, A, B} with C as last, count is 2,
    // the cursor is items + 3 and the answer is 3 instances.
    it->cursor = collected.items != nullptr ? collected.items + collected.count + 1 : nullptr;
    *self = collected.last;
    *other = it->savedSelf;
    return collected.count + 1;
}

} // namespace

// ---- Stack trace -------------------------------------------------------------------------------

void StackTrace_SetTopPointer(StackTraceEntry** top) { g_StackTop = top != nullptr ? top : &g_EngineStackTop; }
StackTraceEntry* StackTrace_Top() { return *g_StackTop; }
void StackTrace_SetTop(StackTraceEntry* entry) { *g_StackTop = entry; }
void StackTrace_RestoreTop(StackTraceEntry* saved) { *g_StackTop = saved; }
void ArrayOwner_Restore(int64_t saved) { g_CurrentArrayOwner = saved; }

// ---- Calls -------------------------------------------------------------------------------------

RValue* VM_CallBuiltinByIndex(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t index,
                              RValue** args)
{
    const BuiltinFunctionEntry* entry = Function_EntryAt(index);
    if (entry == nullptr || entry->function == nullptr) {
        SetUndefined(result);
        Runtime_ReportError("attempting to call invalid built-in function index %d", index);
        return result;
    }
    // Bit copies: the built-in reads them and must not free them.
    RValue local[kStackArguments];
    RValue* values = local;
    // Up to 16 arguments need no allocation. If the heap block cannot be had, the built-in is not
    // called and the result is undefined.
    if (argc > kStackArguments) {
        values = static_cast<RValue*>(MM_ALLOC(static_cast<size_t>(argc) * sizeof(RValue), false));
        if (values == nullptr) {
            SetUndefined(result);
            return result;
        }
    }
    // The pointers are followed without a null test, so args must hold argc valid ones. A negative
    // argc copies nothing and is passed on as 0.
    for (int32_t i = 0; i < argc; ++i)
        std::memcpy(static_cast<void*>(&values[i]), args[i], sizeof(RValue));
    SetUndefined(result);
    // Puts back the built-in name and frees the heap block on every way out, exceptions included.
    // The values in it are not freed one by one, because bit copies hold no counts of their own.
    struct Restore
    {
        const char* saved;
        RValue* heap;
        ~Restore()
        {
            g_CurrentBuiltinName = saved;
            MM_FREE(heap);
        }
    } restore{g_CurrentBuiltinName, values != local ? values : nullptr};
    g_CurrentBuiltinName = entry->name;
    ProfilerScope timed(ProfilerKind_Builtin, static_cast<uint32_t>(index));
    entry->function(result, self, other, argc < 0 ? 0 : argc, values);
    return result;
}

RValue* VM_CallMethodValue(CInstance* self, CInstance* other, RValue* result, int32_t argc, const RValue* callee,
                           RValue** args)
{
    switch (callee->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        // Numbers are told apart by range: ids below the function count are built-ins, and ids
        // from kScriptIdBase up are scripts, if the table has one there. Other numbers are
        // reported and the result is not touched.
        const int32_t id = RValue_ToInt32(callee);
        if (id >= 0 && id < Function_GetCount()) {
            CallBuiltinWithCopies(id, self, other, result, argc, args);
        } else if (id >= kScriptIdBase && Script_GetByIndex(id - kScriptIdBase) != nullptr) {
            CallScript(id - kScriptIdBase, self, other, result, argc, args);
        } else {
            Runtime_ReportError("attempting to call invalid function with script index %d", id);
        }
        return result;
    }
    case VALUE_OBJECT:
        // The kind must be checked before the cast, as other objects are not laid out as
        // CScriptRef. They fall through to the error below, as does a null object.
        if (callee->obj != nullptr && callee->obj->m_kindIndex == OBJECT_KIND_SCRIPTREF) {
            CallMethodObject(static_cast<CScriptRef*>(callee->obj), self, other, result, argc, args);
            return result;
        }
        break;
    default: break;
    }
    Runtime_ReportError("argument is not a method, unable to call");
    return result;
}

void VM_CallMethodOnObject(CScriptRef* method, ZVObjectBase* self, RValue* result)
{
    if (method == nullptr)
        return;
    CInstance* instance = Object_AsInstance(self);
    // The object serves as both self and other, and no arguments are passed.
    CallMethodObject(method, instance, instance, result, 0, nullptr);
}

bool Struct_CallToString(ZVObjectBase* object, RValue* out)
{
    // The name is looked up once and the id kept for later calls; a failed lookup stays negative
    // and is tried again next time.
    static int32_t s_toStringId = -1;
    if (s_toStringId < 0)
        s_toStringId = Variable_GetIdByName(nullptr, "toString");
    RValueTemp method;
    if (object == nullptr || s_toStringId < 0 ||
        !Variable_GetFromObject(object, s_toStringId, kNoArrayIndex, &method.cell, false, false))
        return false;
    // A member called toString may hold any value, so one that is not a method answers false and
    // leaves out untouched, letting the caller choose another text.
    if (method.cell.Kind() != VALUE_OBJECT || method.cell.obj == nullptr ||
        method.cell.obj->m_kindIndex != OBJECT_KIND_SCRIPTREF)
        return false;
    CInstance* self = Object_AsInstance(object);
    CallMethodObject(static_cast<CScriptRef*>(method.cell.obj), self, self, out, 0, nullptr);
    return true;
}

void VM_SetJSCallFunction(JSCallFunctionFn call) { g_JSCallFunction = call; }

// ---- With-blocks -------------------------------------------------------------------------------

int32_t VM_WithBegin(WithIterator* it, CInstance** self, CInstance** other, const RValue* target)
{
    // Saved before any return, with the list cleared, so VM_WithEnd can run after every outcome.
    // The answer is the number of instances to visit, 0 when there are none, and -1 for the noone,
    // global and local targets.
    it->savedSelf = *self;
    it->savedOther = *other;
    it->list = nullptr;
    it->cursor = nullptr;

    int32_t number = 0;
    switch (target->Kind()) {
    case VALUE_OBJECT:
        if (target->obj == nullptr)
            return 0;
        // The block's other becomes the instance that was self outside it, here and for the
        // remaining targets.
        return BeginOne(it, self, other, Object_AsInstance(target->obj), it->savedSelf);
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: number = RValue_ToInt32(target); break;
    default: Runtime_ReportError("invalid with reference"); return 0;
    }

    switch (number) {
    case TARGET_SELF:
    case TARGET_BUILTIN_SELF: return BeginOne(it, self, other, it->savedSelf, it->savedSelf);
    // Uses the saved other as the new self, so self and other swap for the length of the block.
    case TARGET_OTHER: return BeginOne(it, self, other, it->savedOther, it->savedSelf);
    case TARGET_ALL: {
        WithList collected;
        GatherRoom(collected);
        return BeginList(it, self, other, collected);
    }
    case TARGET_NOONE:
    case TARGET_GLOBAL:
    case TARGET_LOCAL: return -1;
    default: break;
    }
    if (number < 0)
        return 0;
    // Below kFirstInstanceId a number is an object index and may match many instances; from there
    // up it is the id of one instance.
    if (number < kFirstInstanceId) {
        WithList collected;
        GatherObject(collected, number);
        return BeginList(it, self, other, collected);
    }
    CInstance* instance = Variable_FindInstance(number);
    if (instance == nullptr)
        return 0;
    return BeginOne(it, self, other, instance, it->savedSelf);
}

bool VM_WithNext(WithIterator* it, CInstance** self, void* /*unused*/)
{
    // Covers an iterator that was never filled and one already at its end entry, so calling again
    // after false is harmless.
    if (it->list == nullptr || it->cursor == nullptr || it->cursor <= it->list)
        return false;
    // Steps back before reading, since the cursor stands one past the next instance. For {null, A,
    // B} the calls give B, then A, then meet the null and answer false with self unchanged.
    --it->cursor;
    CInstance* next = *it->cursor;
    if (next == nullptr)
        return false;
    *self = next;
    return true;
}

void VM_WithEnd(WithIterator* it, CInstance** self, CInstance** other)
{
    // Clearing the list pointer after the free keeps a second call from freeing it again. A block
    // left early must also come through here, or the list leaks and self and other stay changed.
    if (it->list != nullptr) {
        MM_FREE(it->list);
        it->list = nullptr;
    }
    it->cursor = nullptr;
    *self = it->savedSelf;
    *other = it->savedOther;
}

// ---- Checked variable read ---------------------------------------------------------------------

void VM_GetVariableOrError(int32_t target, int32_t slot, int32_t index, RValue* out)
{
    // The read itself only answers false; turning that into an error report is left to the second
    // call, which gets the same target, slot and index to describe.
    if (!Variable_GetFromTarget(target, slot, index, out, false, false))
        Variable_ReportTargetReadFailure(target, slot, index);
}
