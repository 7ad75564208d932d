// The virtual machine's stack pool, frames and calls into scripts and built-ins, with the call handlers.

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "VM/VM_CoreInternal.h"

#include "Support/Profiler.h"

namespace vm_detail {

// ---- The stack pool ----------------------------------------------------------------------------

struct FreeBlock
{
    FreeBlock* next;
};
FreeBlock* s_freeBlocks = nullptr;
int32_t s_freeBlockCount = 0;

uint8_t* TakeStackBlock()
{
    if (s_freeBlocks != nullptr) {
        FreeBlock* block = s_freeBlocks;
        s_freeBlocks = block->next;
        --s_freeBlockCount;
        return reinterpret_cast<uint8_t*>(block);
    }
    return static_cast<uint8_t*>(MM_ALLOC(kStackBlockSize, false));
}

void ReleaseStackBlock(uint8_t* block, int32_t size)
{
    // Only blocks of the pool's size go back to it; grown blocks go to the memory manager. (The
    // sanitizer builds pool nothing, as the memory manager does there: what a run left in its
    // block must not stay reachable from the pool.)
    if (!kMemoryPassthrough && size == kStackBlockSize && s_freeBlockCount < 64) {
        auto* free = reinterpret_cast<FreeBlock*>(block);
        free->next = s_freeBlocks;
        s_freeBlocks = free;
        ++s_freeBlockCount;
        return;
    }
    MM_FREE(block);
}

int64_t s_stackLimit = kVMDefaultStackLimit;

// Moves the run's stack to a larger block (twice its size, at least 16 KB more, in whole steps of
// 16 KB, up to the bound); every pointer into it moves with it. A stack already at its bound still
// gets 16 KB more, so the instruction that asked for the room completes, and the context is marked
// to raise the overflow error at its next branch (where no instruction is half done).
uint8_t* GrowStack(uint8_t* sp, VMContext* c)
{
    const int64_t size = c->stackSize;
    int64_t newSize = size + std::max<int64_t>(kStackGrowth, size / kStackGrowth * kStackGrowth);
    if (size >= s_stackLimit) {
        newSize = size + kStackGrowth;
        c->overflow = true;
        s_branchCounter |= 0xFFF; // the next branch takes its handler, which raises the error
    } else if (newSize > s_stackLimit) {
        newSize = s_stackLimit;
    }
    const int64_t growth = newSize - size;
    auto* block = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(newSize), false));
    std::memcpy(block + growth, c->base, static_cast<size_t>(size));
    const ptrdiff_t delta = (block + growth) - c->base;
    const bool currentArgs = g_CurrentArguments == c->args;
    c->frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(c->frame) + delta);
    c->args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(c->args) + delta);
    if (c->currentTop != nullptr)
        c->currentTop += delta;
    if (currentArgs)
        g_CurrentArguments = c->args;
    ReleaseStackBlock(c->base, c->stackSize);
    c->base = block;
    c->stackSize = static_cast<int32_t>(newSize);
    return sp + delta;
}

void RaiseStackOverflow(VMContext* c)
{
    c->overflow = false;
    VM_ReportError(c, "Stack overflow detected - %s", c->name != nullptr ? c->name : "<unknown>");
}

void EnterCode(VMContext* c, CCode* code, int32_t pc)
{
    c->pc = pc;
    if (c->code == code) { // a call of the running block (recursion): the tables stay
        c->index = c->offsetMap[pc / 4];
        return;
    }
    c->code = code;
    VMBuffer* buffer = code->m_bytecode;
    const VMTables* t = buffer->tables;
    c->buffer = buffer;
    c->codeWords = buffer->code;
    c->codeSize = buffer->size;
    c->name = code->m_name;
    c->handlers = t->handlers;
    c->offsetMap = t->offsetMap;
    c->ops = t->ops;
    c->starts = t->starts;
    c->count = t->instructionCount;
    c->index = t->offsetMap[pc / 4];
}

// ---- Frames -----------------------------------------------------------------------------------

// Pops the current script frame; answers the stack position where the call's result goes.
uint8_t* PopFrame(VMContext* c)
{
    VMFrame* frame = c->frame;
    if (frame->marker != kVMFrameMarker) {
        std::fprintf(stderr, "VM stack corrupted: frame marker %08x\n", frame->marker);
        std::abort();
    }
    --c->depth;
    // With records the call left open (however its stack was built) end with it.
    ReleaseWithRecords(c, PositionOf(c, frame));
    // (A constructor run by `new` leaves the struct's prototype as its code left it.)
    if (c->code != nullptr && (c->code->m_flags & static_cast<int32_t>(0x80000000u)) != 0 && c->self != nullptr &&
        frame->constructed == nullptr)
        Object_FromInstance(c->self)->m_prototype = frame->savedPrototype;
    // Try records of the frame go with it.
    for (VMTryRecord* record = frame->tries; record != nullptr;) {
        VMTryRecord* previous = record->previous;
        FreeTryRecord(record);
        record = previous;
    }
    frame->tries = nullptr;
    if (!c->localsKept)
        ReleaseLocals(c->locals);
    // The callee's arguments (the slots are dead after the pop; only references need releasing).
    for (int32_t i = 0; i < c->argc; ++i) {
        if (RValue_IsReferenceKind(c->args[i].kind)) {
            RValue_Free(&c->args[i]);
            c->args[i] = RValue_MakeUndefined();
        }
    }
    uint8_t* returnAt = reinterpret_cast<uint8_t*>(c->args) + 16 * static_cast<int64_t>(c->argc);
    c->self = frame->callerSelf;
    c->other = frame->callerOther;
    c->locals = frame->callerLocals;
    c->localsKept = frame->callerLocalsKept;
    c->argc = frame->callerArgumentCount;
    c->args = reinterpret_cast<RValue*>(AddressOf(c, frame->callerArgumentPosition));
    EnterCode(c, frame->callerCode, frame->returnPc);
    c->frame = frame->previousPosition >= 0 ? reinterpret_cast<VMFrame*>(AddressOf(c, frame->previousPosition))
                                            : nullptr;
    SetArgumentRegisters(c);
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(c->self);
    return returnAt;
}

uint8_t* PopFrameWithResult(VMContext* c, RValue result)
{
    ZVObjectBase* const constructed = c->frame->constructed;
    uint8_t* returnAt = PopFrame(c);
    if (constructed != nullptr) {
        RValue_Free(&result);
        result.obj = constructed;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    }
    return StoreCallResult(returnAt, result);
}

// Pushes a frame for a script call whose argc arguments start at `args` and switches the context
// to the callee; the arguments are padded with undefined up to the code's declared count or
// `padTo` (a function's "length"), whichever is larger. Answers the callee's stack start, or
// null when nothing was entered (the result slot was filled in place).
uint8_t* CallScript(CScript* script, int32_t argc, uint8_t* sp, VMContext* c, ZVObjectBase* locals, int32_t padTo)
{
    uint8_t* returnAt = sp + 16 * static_cast<int64_t>(argc);
    // A call that enters nothing releases its arguments as a finished call does and leaves
    // undefined as its result (before an error report, which may throw).
    auto releaseArguments = [&] {
        for (int32_t i = 0; i < argc; ++i) {
            RValue* a = reinterpret_cast<RValue*>(sp) + i;
            RValue_Free(a);
            *a = RValue_MakeUndefined();
        }
    };
    auto refuse = [&] {
        releaseArguments();
        StV(returnAt - 16, RValue_MakeUndefined());
    };
    if (script == nullptr) {
        refuse();
        VM_ReportError(c, "call to non-existent script\n");
        return nullptr;
    }
    CCode* code = script->m_code;
    if (code == nullptr || !code->HasBytecode() || code->m_compiled != nullptr) {
        RValue result = RValue_MakeUndefined();
        if (script->m_compiled != nullptr) {
            ReleaseOnThrow onThrow{[&] {
                releaseArguments();
                RValue_Free(&result);
            }};
            CallCompiledScript(script, argc, reinterpret_cast<RValue*>(sp), c, &result);
        }
        releaseArguments();
        StV(returnAt - 16, result);
        return nullptr;
    }
    if ((code->m_bytecode->tables == nullptr || !code->m_bytecode->tables->valid) &&
        !VM_PrepareTables(code->m_bytecode)) {
        refuse();
        VM_ReportError(c, "code %s refused: %s", code->m_name != nullptr ? code->m_name : "<unknown>",
                       VM_TablesError(code->m_bytecode));
        return nullptr;
    }
    if (!VM_KindsChecked(code->m_bytecode->tables, InstructionOf(code->m_bytecode->tables, code->m_offsetInParent))) {
        char why[160];
        if (!VM_CheckStackKinds(code->m_bytecode, code->m_offsetInParent, why, sizeof why)) {
            refuse();
            VM_ReportError(c, "code %s refused: %s", code->m_name != nullptr ? code->m_name : "<unknown>", why);
            return nullptr;
        }
    }
    // Room for the frame, padding and the callee's first items; a call that would take the stack
    // past its bound is the end of a recursion that memory cannot hold.
    const int32_t n = std::max({argc, code->m_argumentCount, padTo});
    const int64_t need = 16 * int64_t{n - argc} + static_cast<int64_t>(sizeof(VMFrame)) + kCallSlack;
    if (PositionOf(c, sp) + need > s_stackLimit) {
        refuse();
        VM_ReportError(c, "Stack overflow detected - %s", script->m_name != nullptr ? script->m_name : "<unknown>");
        return nullptr;
    }
    if (s_traceCalls)
        g_DebugConsole->Output("script call = %s\n", script->m_name != nullptr ? script->m_name : "");
    if (sp - c->base < need) {
        const int64_t spPos = PositionOf(c, sp);
        const int64_t retPos = PositionOf(c, returnAt);
        while (AddressOf(c, spPos) - c->base < need)
            GrowStack(AddressOf(c, spPos), c);
        sp = AddressOf(c, spPos);
        returnAt = AddressOf(c, retPos);
    }
    if (n > argc) {
        const int64_t pad = 16 * int64_t{n - argc};
        std::memmove(sp - pad, sp, 16 * static_cast<size_t>(argc));
        sp -= pad;
        for (int32_t i = argc; i < n; ++i)
            reinterpret_cast<RValue*>(sp)[i] = RValue_MakeUndefined();
        // The slots moved into held caller items above the arguments: nothing lives there (the
        // arguments were the top of the caller's stack), so the result slot stays at returnAt - 16.
    }
    auto* frame = PushCallFrame(c, sp, c->pc, -1);
    // The return position is recomputed from the arguments when popped: keep it consistent by
    // storing argc = n (the moved arguments end where the caller's stack began less the padding).
    c->frame = frame;
    c->args = reinterpret_cast<RValue*>(sp);
    c->argc = n;
    // The result goes where the caller's arguments were: remember it through the padding.
    frame->callerLocalsKept |= 0; // (kept field already saved)
    EnterCode(c, code, code->m_offsetInParent);
    if ((code->m_flags & static_cast<int32_t>(0x80000000u)) != 0 && c->self != nullptr)
        Object_FromInstance(c->self)->m_prototype = code->GetStatics();
    SetArgumentRegisters(c);
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(c->self);
    EnterLocals(c, code, locals);
    ++c->depth;
    // With padding the arguments start lower; the result slot must still be returnAt - 16. The
    // pop returns args + 16 * argc, which equals returnAt because the padding moved the area down
    // by exactly the padded slots.
    (void)returnAt;
    return reinterpret_cast<uint8_t*>(frame);
}

// ---- Built-in and script calls ---------------------------------------------------------------

struct BuiltinCallScope
{
    const char* savedName = g_CurrentBuiltinName;
    int64_t savedOwner = g_CurrentArrayOwner;
    StackTraceEntry* savedTop = StackTrace_Top();
    StackTraceEntry entry;
    explicit BuiltinCallScope(const char* name)
    {
        entry.previous = savedTop;
        entry.name = name;
        entry.line = -1;
        StackTrace_SetTop(&entry);
        g_CurrentBuiltinName = name;
    }
    ~BuiltinCallScope()
    {
        g_CurrentBuiltinName = savedName;
        StackTrace_RestoreTop(savedTop);
        g_CurrentArrayOwner = savedOwner;
    }
};

namespace {

// A constructor that runs as a frame of the running context: bytecode of a script, ready to run
// (the first `new` of it prepares and checks its code through the nested run).
bool RunsAsFrame(const CScriptRef* constructor)
{
    const CScript* script = constructor->m_script;
    if (constructor->m_native != nullptr || constructor->m_compiled != nullptr || script == nullptr ||
        (script->m_compiled != nullptr && script->m_compiled->function != nullptr))
        return false;
    const CCode* code = script->m_code;
    if (code == nullptr || !code->HasBytecode() || code->m_compiled != nullptr)
        return false;
    const VMTables* tables = code->m_bytecode->tables;
    return tables != nullptr && tables->valid && VM_KindsChecked(tables, InstructionOf(tables, code->m_offsetInParent));
}

// The second half of a `new` whose constructor runs as a frame: the constructor's arguments (the
// items over the constructor's own item) become the frame's, with the struct `object` as self and
// the caller's self as other, and the frame returns the struct. Answers the new stack position.
uint8_t* EnterConstructor(CScriptRef* method, ZVObjectBase* object, int32_t argc, uint8_t* sp, VMContext* c)
{
    {
        RValue callee = LdV(sp);
        RValue_Free(&callee);
        StV(sp, RValue_MakeUndefined());
    }
    uint8_t* const args = sp + 16;
    const int32_t count = argc - 1;
    uint8_t* const slot = sp + 16 * static_cast<int64_t>(argc) - 16;
    CCode* code = method->m_script->m_code;
    ZVObjectBase* locals = nullptr;
    if ((code->m_flags & 0x4) == 0) {
        locals = VM_NewLocalsObject(LocalsSlotCount(code));
        if (locals != nullptr && method->m_capturedScope.Kind() == VALUE_OBJECT &&
            method->m_capturedScope.obj != nullptr) {
            locals->m_scopeLink = method->m_capturedScope.obj;
            GC_WriteBarrier(locals, method->m_capturedScope.obj);
        }
    }
    // The Arguments object (over the arguments given, before any padding) is the Locals object's
    // variable 0 under the object model.
    if ((code->m_flags & 0x1) != 0 && locals != nullptr && Script_GetObjectModelFlag()) {
        RValue arguments;
        RValue_InitUnset(&arguments);
        GCContextScope context(locals);
        JS_MakeArgumentsObject(&arguments, method, count, reinterpret_cast<RValue*>(args), false);
        if (arguments.Kind() == VALUE_OBJECT && arguments.obj != nullptr) {
            if (RValue* cell = locals->GetOwnCell(0)) {
                RValue_Free(cell);
                cell->obj = arguments.obj;
                cell->flags = PROPERTY_ENUMERABLE | PROPERTY_WRITABLE;
                cell->kind = VALUE_OBJECT;
                GC_WriteBarrier(locals, arguments.obj);
            }
        }
    }
    CInstance* const savedSelf = c->self;
    ZVObjectBase* const prototype = object->m_prototype;
    c->self = Object_AsInstance(object);
    uint8_t* entered;
    {
        ReleaseUnlessReturned onThrow{[&] {
            c->self = savedSelf;
            object->m_prototype = prototype;
            ReleaseLocals(locals);
        }};
        entered = CallScript(method->m_script, count, args, c, locals, VM_FunctionLength(method));
        onThrow.Returned();
    }
    // The constructor runs with the prototype `new` gave the struct (not its code's statics).
    object->m_prototype = prototype;
    if (entered == nullptr) {
        c->self = savedSelf;
        ReleaseLocals(locals);
        RValue made;
        made.obj = object;
        made.flags = 0;
        made.kind = VALUE_OBJECT;
        StV(slot, made);
        return slot;
    }
    c->frame->callerSelf = savedSelf;
    c->frame->constructed = object;
    c->other = savedSelf;
    // The Locals object goes with the call unless the code keeps it (a closure or an Arguments
    // object may refer to it).
    if (locals != nullptr && (code->m_flags & 0x3) == 0)
        c->localsKept = 0;
    return entered;
}

} // namespace

uint8_t* CallBuiltin(int32_t id, int32_t argc, uint8_t* sp, VMContext* c)
{
    const BuiltinFunctionEntry* entry = Function_EntryAt(id);
    if (entry == nullptr) {
        VM_ReportError(c, "DoCall :: function index %d outside the table", id);
        return sp;
    }
    if (argc == 0)
        sp = Room(sp, c, 16); // the result takes a place of its own
    RValue result = RValue_MakeUndefined();
    auto* args = reinterpret_cast<RValue*>(sp);
    CScriptRef* constructor = nullptr; // a `new` whose constructor runs as a frame of this run
    // The call's argument texts go back to the scratch area after it; texts a built-in further
    // out (one that runs this code) holds stay.
    const ScratchMark scratch = ScratchText_Mark();
    {
        // A built-in that throws leaves its arguments and result released as a finished call's
        // are (the flag spares the per-call look at the exceptions in flight).
        struct ReleaseUnlessReturned
        {
            RValue* args;
            int32_t argc;
            RValue* result;
            bool returned = false;
            ~ReleaseUnlessReturned()
            {
                if (returned)
                    return;
                for (int32_t i = 0; i < argc; ++i)
                    RValue_Free(&args[i]);
                RValue_Free(result);
            }
        } onThrow{args, argc, &result};
        BuiltinCallScope scope(entry->name);
        // The built-in's stores report to no object: a null context on top (or, outside debug
        // builds, none at all, which reads the same) already says so.
#ifdef NDEBUG
        const bool pushContext = GC_TopContext() != nullptr;
#else
        const bool pushContext = GC_ContextDepth() == 0 || GC_TopContext() != nullptr;
#endif
        if (pushContext)
            GC_PushContext(nullptr);
        struct PopContext
        {
            bool pushed;
            ~PopContext()
            {
                if (pushed)
                    GC_PopContextOne();
            }
        } popContext{pushContext && g_GCEnabled};
        ProfilerScope timed(ProfilerKind_Builtin, static_cast<uint32_t>(id));
        if (entry->function == VM_F_NewKZLObject) {
            constructor = VM_BeginNew(&result, c->self, argc, args);
            if (constructor != nullptr && !RunsAsFrame(constructor)) {
                VM_FinishNew(&result, c->self, argc, args, constructor);
                constructor = nullptr;
            }
        } else {
            entry->function(&result, c->self, c->other, argc, args);
        }
        onThrow.returned = true;
    }
    g_VMContext = c;
    ScratchText_ReleaseTo(scratch);
    if (constructor != nullptr)
        return EnterConstructor(constructor, result.obj, argc, sp, c);
    for (int32_t i = 0; i < argc; ++i) {
        // (a struct or other object holds no count: nothing to release)
        const uint32_t kind = args[i].Kind();
        if ((RValue_IsReferenceKind(kind) && kind != VALUE_OBJECT) || kind == VALUE_PTR)
            RValue_Free(&args[i]);
    }
    uint8_t* slot = sp + 16 * static_cast<int64_t>(argc) - 16;
    CopyCellWords(slot, &result); // the next instruction reads either half
    return slot;
}

bool CallCompiledScript(CScript* script, int32_t argc, RValue* args, VMContext* c, RValue* result)
{
    if (script->m_compiled == nullptr || script->m_compiled->function == nullptr)
        return false;
    const VMArgumentPointers list(args, argc);
    if (list.pointers == nullptr)
        return false;
    script->m_compiled->function(c->self, c->other, result, argc, list.pointers);
    g_VMContext = c;
    return true;
}

void LinkContext(VMContext* c)
{
    c->outer = g_VMContext;
    c->inner = nullptr;
    if (g_VMContext != nullptr)
        g_VMContext->inner = c;
    g_VMContext = c;
}

void UnlinkContext(VMContext* c)
{
    if (c->outer != nullptr)
        c->outer->inner = nullptr;
    g_VMContext = c->outer;
}

// ---- Calls ---------------------------------------------------------------------------------

static uint8_t* CallMethodValue(uint32_t word, uint8_t* sp, VMContext* c)
{
    int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    if (!NeedItems(c, sp, 32 + 16 * int64_t{argc}, "DoCall"))
        return sp;
    RValue callee = LdV(sp);
    RValue selfValue = LdV(sp + 16);
    uint8_t* args = sp + 32;
    uint8_t* returnAt = args + 16 * int64_t{argc};
    auto releaseArgs = [&]() {
        for (int32_t i = 0; i < argc; ++i) {
            RValue a = LdV(args + 16 * i);
            RValue_Free(&a);
        }
    };
    if (callee.Kind() == VALUE_REAL || callee.Kind() == VALUE_INT32 || callee.Kind() == VALUE_INT64 ||
        callee.Kind() == VALUE_BOOL) {
        const int32_t id = RValue_ToInt32(&callee);
        if (id >= 0 && id < Function_GetCount()) {
            RValue_Free(&selfValue);
            // Arguments move up over the callee and self slots.
            std::memmove(sp + 32, args, 0);
            uint8_t* at = args;
            uint8_t* slot = CallBuiltin(id, argc, at, c);
            return slot;
        }
        if (id >= kCallableScriptBase && Script_GetByIndex(id - kCallableScriptBase) != nullptr) {
            RValue_Free(&selfValue);
            uint8_t* entered = CallScript(Script_GetByIndex(id - kCallableScriptBase), argc, args, c, nullptr);
            return entered != nullptr ? entered : returnAt - 16;
        }
        RValue_Free(&selfValue);
        releaseArgs();
        Runtime_ReportError("attempting to call invalid function with script index %d", id);
        return StoreCallResult(returnAt, RValue_MakeUndefined());
    }
    if (callee.Kind() != VALUE_OBJECT || callee.obj == nullptr || callee.obj->m_kindIndex != OBJECT_KIND_SCRIPTREF) {
        const bool unset = callee.Kind() == VALUE_UNSET;
        RValue_Free(&callee);
        RValue_Free(&selfValue);
        releaseArgs();
        StoreCallResult(returnAt, RValue_MakeUndefined());
        if (unset)
            VM_RaiseError(c, kReferenceError, "Invalid callv target");
        else if (!g_VMRelaxedReferences)
            VM_RaiseError(c, kTypeError, "Invalid callv target #2");
        return returnAt - 16;
    }
    auto* method = static_cast<CScriptRef*>(callee.obj);
    CInstance* self = c->self;
    if (method->m_boundSelf.Kind() == VALUE_OBJECT && method->m_boundSelf.obj != nullptr)
        self = Object_AsInstance(method->m_boundSelf.obj);
    else if (selfValue.Kind() == VALUE_OBJECT && selfValue.obj != nullptr)
        self = Object_AsInstance(selfValue.obj);
    else if (selfValue.Kind() == VALUE_STRING && JS_ObjectModelOn())
        self = Object_AsInstance(StringAsObject(selfValue));
    else if (selfValue.Kind() == VALUE_REAL || selfValue.Kind() == VALUE_INT32) {
        CInstance* found = VM_ResolveInstance(c->self, c->other, RValue_ToInt32(&selfValue));
        if (found == nullptr) {
            releaseArgs();
            Runtime_ReportError("Unable to get object for index %d\n", RValue_ToInt32(&selfValue));
            return StoreCallResult(returnAt, RValue_MakeUndefined());
        }
        self = found;
    }
    RValue_Free(&selfValue);
    if (method->m_script != nullptr && method->m_script->m_code != nullptr && method->m_script->m_code->HasBytecode() &&
        method->m_script->m_code->m_compiled == nullptr) {
        CCode* code = method->m_script->m_code;
        ZVObjectBase* locals = nullptr;
        if ((code->m_flags & 0x4) == 0) {
            locals = VM_NewLocalsObject(LocalsSlotCount(code));
            if (method->m_capturedScope.Kind() == VALUE_OBJECT)
                locals->m_scopeLink = method->m_capturedScope.obj;
        }
        // The Arguments object (over the arguments given, before any padding) is the Locals
        // object's variable 0 under the object model.
        if ((code->m_flags & 0x1) != 0 && locals != nullptr && Script_GetObjectModelFlag()) {
            RValue arguments;
            RValue_InitUnset(&arguments);
            {
                GCContextScope context(locals);
                JS_MakeArgumentsObject(&arguments, method, argc, reinterpret_cast<RValue*>(args), false);
            }
            RValue* cell = locals->GetOwnCell(0);
            if (cell != nullptr && arguments.Kind() == VALUE_OBJECT && arguments.obj != nullptr) {
                RValue_Free(cell);
                cell->obj = arguments.obj;
                cell->flags = PROPERTY_ENUMERABLE | PROPERTY_WRITABLE;
                cell->kind = VALUE_OBJECT;
                GC_WriteBarrier(locals, arguments.obj);
            }
        }
        CInstance* savedSelf = c->self;
        c->self = self;
        uint8_t* entered;
        {
            ReleaseUnlessReturned onThrow{[&] {
                c->self = savedSelf;
                ReleaseLocals(locals);
            }};
            entered = CallScript(method->m_script, argc, args, c, locals, VM_FunctionLength(method));
            onThrow.Returned();
        }
        if (entered == nullptr) {
            c->self = savedSelf;
            ReleaseLocals(locals);
            return returnAt - 16;
        }
        // The frame remembers the caller's self.
        c->frame->callerSelf = savedSelf;
        c->frame->savedPrototype = self != nullptr ? Object_FromInstance(self)->m_prototype : nullptr;
        if (locals != nullptr && (code->m_flags & 0x2) == 0)
            c->localsKept = 0;
        else
            VM_KeepLocalsObject(locals); // left to the collector
        return entered;
    }
    RValue result = RValue_MakeUndefined();
    auto* argValues = reinterpret_cast<RValue*>(args);
    ReleaseOnThrow onThrow{[&] {
        releaseArgs();
        RValue_Free(&result);
    }};
    if (method->m_native != nullptr) {
        GCContextScope gc(nullptr);
        BuiltinCallScope scope(method->m_name != nullptr ? method->m_name : "method");
        method->m_native(&result, self, c->other, argc, argValues);
    } else if (method->m_compiled != nullptr ||
               (method->m_script != nullptr && method->m_script->m_compiled != nullptr)) {
        CompiledFunction f = method->m_compiled != nullptr ? method->m_compiled
                                                           : method->m_script->m_compiled->function;
        RValue* pointers[64];
        const int32_t n = argc < 64 ? argc : 64;
        for (int32_t i = 0; i < n; ++i)
            pointers[i] = &argValues[i];
        f(self, c->other, &result, n, pointers);
    } else {
        releaseArgs();
        StoreCallResult(returnAt, RValue_MakeUndefined());
        VM_RaiseError(c, kTypeError, "Invalid callv target #1");
        return returnAt - 16;
    }
    g_VMContext = c;
    releaseArgs();
    return StoreCallResult(returnAt, result);
}

HANDLER(DoCall)
{
    const uint32_t type = T1(word);
    int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    if (type == 5)
        return CallMethodValue(word, sp, c);
    if (type != 2) {
        VM_ReportError(c, "DoCall :: Execution Engine type error");
        return sp;
    }
    int32_t id = Ld<int32_t>(operand);
    if (id == 499999) {
        if (!NeedItems(c, sp, 16, "DoCall"))
            return sp;
        RValue top = LdV(sp);
        id = kCallableScriptBase + RValue_ToInt32(&top);
        RValue_Free(&top);
        sp += 16;
        argc = argc > 0 ? argc - 1 : 0;
    }
    if (!NeedItems(c, sp, 16 * int64_t{argc}, "DoCall"))
        return sp;
    if (id < kCallableScriptBase)
        return CallBuiltin(id, argc, sp, c);
    if (id <= kCallableExtensionBase) {
        uint8_t* entered = CallScript(Script_GetByIndex(id - kCallableScriptBase), argc, sp, c, nullptr);
        return entered != nullptr ? entered : sp + 16 * int64_t{argc} - 16;
    }
    RValue result = RValue_MakeUndefined();
    auto* args = reinterpret_cast<RValue*>(sp);
    {
        ReleaseOnThrow onThrow{[&] {
            for (int32_t i = 0; i < argc; ++i)
                RValue_Free(&args[i]);
            RValue_Free(&result);
        }};
        Extension_Call(id - kCallableExtensionBase, argc, args, &result);
    }
    g_VMContext = c;
    for (int32_t i = 0; i < argc; ++i)
        RValue_Free(&args[i]);
    return StoreCallResult(sp + 16 * int64_t{argc}, result);
}

HANDLER(DoCallBuiltinFast)
{
    const int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    if (!NeedItems(c, sp, 16 * int64_t{argc}, "DoCall"))
        return sp;
    return CallBuiltin(Ld<int32_t>(operand), argc, sp, c);
}

HANDLER(DoCallScriptFast)
{
    const int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    if (!NeedItems(c, sp, 16 * int64_t{argc}, "DoCall"))
        return sp;
    uint8_t* entered = CallScript(Script_GetByIndex(Ld<int32_t>(operand) - kCallableScriptBase), argc, sp, c, nullptr);
    return entered != nullptr ? entered : sp + 16 * int64_t{argc} - 16;
}

HANDLER(DoRet)
{
    (void)operand;
    const uint32_t type = T1(word);
    // Items the call still holds under the returned one (a return from inside a block that keeps
    // items on the stack) go with the call.
    ReleaseLeftovers(c, sp + (type == 15 ? 0 : kItemSize[type]));
    if (c->depth <= 0) {
        c->pc = c->codeSize;
        c->returned = true;
        // The outermost call's result: the returned item as a value, alone on the stack (what
        // lay under it went with the call).
        if (type == 15)
            return ValueStackTop(c);
        if (!NeedItems(c, sp, kItemSize[type], "DoRet"))
            return sp;
        const RValue result = ItemToValue(type, sp);
        sp = ValueStackTop(c) - 16;
        StV(sp, result);
        return sp;
    }
    RValue result;
    if (type == 15) {
        result = RValue_MakeUndefined();
    } else {
        if (!NeedItems(c, sp, kItemSize[type], "DoRet"))
            return sp;
        result = ItemToValue(type, sp);
        if (type == 1 || type == 2 || type == 4) {
            // A narrow item returns as its value form.
        }
    }
    return PopFrameWithResult(c, result);
}

HANDLER(DoExit)
{
    (void)word;
    (void)operand;
    ReleaseLeftovers(c, sp);
    if (c->depth <= 0) {
        c->pc = c->codeSize;
        c->returned = true;
        return ValueStackTop(c); // no result
    }
    return PopFrameWithResult(c, RValue_MakeUndefined());
}

} // namespace vm_detail

void VM_SetStackLimit(int64_t bytes)
{
    const int64_t steps = std::clamp<int64_t>(bytes, vm_detail::kStackGrowth, kVMMaxStackLimit) /
                          vm_detail::kStackGrowth;
    vm_detail::s_stackLimit = std::max<int64_t>(steps * vm_detail::kStackGrowth, vm_detail::kStackBlockSize);
}

int64_t VM_StackLimit() { return vm_detail::s_stackLimit; }

size_t VM_OpenWithRecords() { return vm_detail::s_withRecords.size(); }
