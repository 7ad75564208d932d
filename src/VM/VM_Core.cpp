// The virtual machine's entry, stack, dispatch loops and instruction handlers.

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

#include "Backend/SDL/SDL_GameWindow.h"
#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Call.h"
#include "Code/Code_Debug.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/RValue_Compare.h"
#include "Code/Variable_BuiltIn.h"
#include "Debug/Profiler.h"
#include "Extension/Extension_Main.h"
#include "Instance/Instance.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_CommandLine.h"
#include "Run/Run_Options.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"
#include "VM/VM_Functions.h"
#include "VM/VM_Internal.h"

VMContext* g_VMContext = nullptr;
bool g_VMExceptionPending = false;

bool g_VMRelaxedReferences = false;

namespace {

constexpr int32_t kStackBlockSize = 32768;
constexpr int32_t kStackGrowth = 16384;
constexpr int32_t kCallSlack = 1024;
constexpr int32_t kPushSlack = 64;

RValue s_exception = {{0.0}, 0, VALUE_UNDEFINED};
bool s_traceInstructions = false;
// The debugger link's look at every instruction; while set, bytecode runs in the checked loop.
VMDebugHook s_debugHook = nullptr;
bool s_traceCalls = false;
int32_t s_nestedRuns = 0;
uint32_t s_branchCounter = 0;
uint64_t s_branchBudget = 0; // steps of 4,096 branches left (0: no bound)
RefDynamicArrayOfRValue* s_savedArrayContainer = nullptr;
// The with records pushenv made that no popenv has closed yet.
std::vector<WithIterator*> s_withRecords;

// The element cell the last pushac handed out: a ptr value is only ever used as an element
// reference when it is that cell of a live array of the current container, never any other
// address a script could make.
bool ValidElementReference(const RValue& reference)
{
    if (reference.Kind() != VALUE_PTR || reference.ptr == nullptr)
        return false;
    const RefDynamicArrayOfRValue* array = g_CurrentArrayContainer;
    if (array == nullptr || array->elements == nullptr)
        return false;
    const auto* cell = static_cast<const RValue*>(reference.ptr);
    return cell >= array->elements && cell < array->elements + array->length;
}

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
    // Only blocks of the pool's size go back to it; grown blocks go to the memory manager.
    if (size == kStackBlockSize && s_freeBlockCount < 64) {
        auto* free = reinterpret_cast<FreeBlock*>(block);
        free->next = s_freeBlocks;
        s_freeBlocks = free;
        ++s_freeBlockCount;
        return;
    }
    MM_FREE(block);
}

// Runs `release` when the scope is left by an exception: the arguments of a call that throws go
// as a finished call's do, so a caught throw leaves none of them behind.
template <class F>
struct ReleaseOnThrow
{
    F release;
    int entered = std::uncaught_exceptions();
    ~ReleaseOnThrow()
    {
        if (std::uncaught_exceptions() > entered)
            release();
    }
};
template <class F>
ReleaseOnThrow(F) -> ReleaseOnThrow<F>;

// ---- Item access ------------------------------------------------------------------------------

template <typename T>
inline T Ld(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void St(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}
inline RValue LdV(const uint8_t* p) { return Ld<RValue>(p); }
inline void StV(uint8_t* p, const RValue& v) { St<RValue>(p, v); }
// A cell's 16 bytes copied as two words, so the next read of either half forwards from the store.
inline void CopyCellWords(uint8_t* to, const void* from)
{
    St<uint64_t>(to, Ld<uint64_t>(static_cast<const uint8_t*>(from)));
    St<uint64_t>(to + 8, Ld<uint64_t>(static_cast<const uint8_t*>(from) + 8));
}

// Bytes of a stack item by type nibble (.s holds a record pointer).
// Every item takes a multiple of 8 bytes, so values on the stack (arguments handed to built-ins
// among them) always lie on their natural alignment: .f, .i and .b hold their 4 bytes in the low
// half of an 8-byte slot.
constexpr int32_t kNarrow = 8;
constexpr int32_t kItemSize[16] = {8, kNarrow, kNarrow, 8, kNarrow, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

inline int64_t PositionOf(const VMContext* c, const void* address)
{
    return static_cast<int64_t>((c->base + c->stackSize) - static_cast<const uint8_t*>(address));
}
inline uint8_t* AddressOf(const VMContext* c, int64_t position) { return c->base + c->stackSize - position; }

// Moves the run's stack to a block 16 KB larger; every pointer into it moves with it.
uint8_t* GrowStack(uint8_t* sp, VMContext* c)
{
    const int32_t newSize = c->stackSize + kStackGrowth;
    auto* block = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(newSize), false));
    std::memcpy(block + kStackGrowth, c->base, static_cast<size_t>(c->stackSize));
    const ptrdiff_t delta = (block + kStackGrowth) - c->base;
    const bool currentArgs = g_CurrentArguments == c->args;
    c->frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(c->frame) + delta);
    c->args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(c->args) + delta);
    if (currentArgs)
        g_CurrentArguments = c->args;
    ReleaseStackBlock(c->base, c->stackSize);
    c->base = block;
    c->stackSize = newSize;
    return sp + delta;
}

inline uint8_t* Room(uint8_t* sp, VMContext* c, int64_t bytes)
{
    while (sp - c->base < bytes + kPushSlack)
        sp = GrowStack(sp, c);
    return sp;
}

inline uint8_t* ValueStackTop(const VMContext* c) { return reinterpret_cast<uint8_t*>(c->frame); }
inline int64_t Depth(const VMContext* c, const uint8_t* sp) { return ValueStackTop(c) - sp; }

// ---- Errors -----------------------------------------------------------------------------------

[[gnu::format(printf, 2, 3)]] void VM_ReportError(VMContext* c, const char* format, ...)
{
    g_ErrorHappened = true;
    if (g_ErrorCapture) {
        c->pc = c->codeSize;
        c->failed = c->failed || c->depth <= 0;
        return;
    }
    char text[1024];
    va_list list;
    va_start(list, format);
    std::vsnprintf(text, sizeof text, format, list);
    va_end(list);
    if (g_ErrorCapture) {
        c->pc = c->codeSize;
        c->failed = c->failed || c->depth <= 0;
        return;
    }
    Runtime_ReportError("%s", text);
    c->pc = c->codeSize;
}

// Raises a script exception of an error kind of the object model (kind 5 TypeError, 3
// ReferenceError) with the formatted message; while errors are captured the block ends quietly
// as for VM_ReportError.
[[gnu::format(printf, 3, 4)]] void VM_RaiseError(VMContext* c, int kind, const char* format, ...)
{
    g_ErrorHappened = true;
    if (g_ErrorCapture) {
        c->pc = c->codeSize;
        return;
    }
    char text[1024];
    va_list list;
    va_start(list, format);
    std::vsnprintf(text, sizeof text, format, list);
    va_end(list);
    if (kind == 3)
        JS_ThrowReferenceError(text);
    else
        JS_ThrowTypeError(text);
    c->pc = c->codeSize;
}
constexpr int kTypeError = 5, kReferenceError = 3;

// Guards a stack read of `bytes` above sp: the running call's value stack must hold them.
inline bool NeedItems(VMContext* c, const uint8_t* sp, int64_t bytes, const char* what)
{
    if (Depth(c, sp) >= bytes)
        return true;
    VM_ReportError(c, "%s :: stack underflow (%lld bytes needed, %lld held)", what, static_cast<long long>(bytes),
                   static_cast<long long>(Depth(c, sp)));
    return false;
}

void ReleaseItem(uint32_t type, uint8_t* p)
{
    if (type == 5) {
        RValue v = LdV(p);
        RValue_Free(&v);
    } else if (type == 6) {
        StringRecord* s = Ld<StringRecord*>(p);
        if (s != nullptr)
            StringRecord::Release(s);
    }
}

// Releases an item and leaves nothing for a second release where it stood.
void DropItem(uint32_t type, uint8_t* p)
{
    ReleaseItem(type, p);
    if (type == 5)
        StV(p, RValue_MakeUndefined());
    else if (type == 6)
        St<StringRecord*>(p, nullptr);
}

// VM_ReadStackValue: one item as a value (references taken over).
RValue ItemToValue(uint32_t type, const uint8_t* p)
{
    switch (type) {
    case 0: return RValue_MakeReal(Ld<double>(p));
    case 1: return RValue_MakeReal(Ld<float>(p));
    case 2: return RValue_MakeReal(Ld<int32_t>(p));
    case 3: return RValue_MakeReal(static_cast<double>(Ld<int64_t>(p)));
    case 4: { RValue v = RValue_MakeBool(false); v.real = Ld<int32_t>(p); return v; }
    case 5: return LdV(p);
    case 6: {
        RValue v;
        v.str = Ld<StringRecord*>(p);
        v.flags = 0;
        v.kind = VALUE_STRING;
        return v;
    }
    default: return RValue_MakeUndefined();
    }
}

StringRecord* NewRecord(const char* text) { return StringRecord::Create(text != nullptr ? text : ""); }

// ---- Locals --------------------------------------------------------------------------------------

// A Locals object that a function value captured as its scope is left to the collector.
void ReleaseLocals(ZVObjectBase* locals)
{
    if (locals == nullptr || (locals->m_flags & kLocalsCaptured) != 0)
        return;
    if (g_GCEnabled)
        GC_ForgetObject(locals);
    GC_CollectObject(locals);
}

// The cell of a local variable id: user variable n lives in slot n while the Locals object has
// that many slots, any other id in an own cell.
inline RValue* LocalCell(ZVObjectBase* locals, int32_t id, bool create)
{
    const int32_t slot = id >= kVariableUserBase ? id - kVariableUserBase : -1;
    if (slot >= 0 && locals->m_slots != nullptr && slot < locals->m_slotCapacity)
        return &locals->m_slots[slot];
    return create ? locals->GetOwnCell(id) : locals->FindOwnCell(id);
}

inline int32_t LocalsSlotCount(const CCode* code) { return VM_LocalsSlotCount(code); }

void SetArgumentRegisters(VMContext* c)
{
    g_CurrentArguments = c->args;
    g_CurrentArgumentCount = c->argc;
}

// The instruction of the tables at a byte offset, or -1.
inline int32_t InstructionOf(const VMTables* t, int32_t offset)
{
    if (offset < 0 || offset > t->starts[t->instructionCount] || (offset & 3) != 0)
        return -1;
    return t->offsetMap[offset / 4];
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
    if (c->code != nullptr && (c->code->m_flags & static_cast<int32_t>(0x80000000u)) != 0 && c->self != nullptr)
        Object_FromInstance(c->self)->m_prototype = frame->savedPrototype;
    // Try records of the frame go with it.
    for (VMTryRecord* record = frame->tries; record != nullptr;) {
        VMTryRecord* previous = record->previous;
        MM_FREE(record);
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

bool CallCompiledScript(CScript* script, int32_t argc, RValue* args, VMContext* c, RValue* result);

// Writes the frame of a script call whose arguments start at `args`, below them, from the
// caller's state in the context; the caller resumes at returnPc (and at its op returnOp, or -1).
inline VMFrame* PushCallFrame(const VMContext* c, uint8_t* args, int32_t returnPc, int32_t returnOp)
{
    auto* frame = reinterpret_cast<VMFrame*>(args - sizeof(VMFrame));
    const uint8_t* const end = c->base + c->stackSize;
    frame->marker = kVMFrameMarker;
    frame->tries = nullptr;
    frame->returnPc = returnPc;
    frame->returnOp = returnOp;
    frame->callerArgumentCount = c->argc;
    frame->callerLocalsKept = c->localsKept;
    frame->previousPosition = c->frame != nullptr ? end - reinterpret_cast<const uint8_t*>(c->frame) : -1;
    frame->callerArgumentPosition = end - reinterpret_cast<const uint8_t*>(c->args);
    frame->callerSelf = c->self;
    frame->callerOther = c->other;
    frame->callerCode = c->code;
    frame->callerBuffer = c->buffer;
    frame->callerName = c->name;
    frame->callerLocals = c->locals;
    frame->savedPrototype = c->self != nullptr ? Object_FromInstance(c->self)->m_prototype : nullptr;
    return frame;
}

// The called code's Locals: none for code that keeps none, the given object, or a new one.
inline void EnterLocals(VMContext* c, CCode* code, ZVObjectBase* locals)
{
    if ((code->m_flags & 0x4) != 0) {
        c->locals = nullptr;
        c->localsKept = 1;
    } else if (locals != nullptr) {
        c->locals = locals;
        c->localsKept = 1;
    } else {
        c->locals = VM_NewLocalsObject(LocalsSlotCount(code));
        c->localsKept = 0;
    }
}

// Pushes a frame for a script call whose argc arguments start at `args` and switches the context
// to the callee; the arguments are padded with undefined up to the code's declared count or
// `padTo` (a function's "length"), whichever is larger. Answers the callee's stack start, or
// null when nothing was entered (the result slot was filled in place).
uint8_t* CallScript(CScript* script, int32_t argc, uint8_t* sp, VMContext* c, ZVObjectBase* locals, int32_t padTo = 0)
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
    if ((code->m_bytecode->tables == nullptr || !code->m_bytecode->tables->valid) && !VM_PrepareTables(code->m_bytecode)) {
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
    if (c->depth >= kVMMaxCallDepth) {
        refuse();
        Runtime_ReportError("script call depth exceeded %d calling %s", kVMMaxCallDepth,
                            script->m_name != nullptr ? script->m_name : "<unknown>");
        return nullptr;
    }
    if (s_traceCalls)
        g_DebugConsole->Output("script call = %s\n", script->m_name != nullptr ? script->m_name : "");
    // Room for the frame, padding and the callee's first items.
    const int32_t n = std::max({argc, code->m_argumentCount, padTo});
    const int64_t need = 16 * int64_t{n - argc} + static_cast<int64_t>(sizeof(VMFrame)) + kCallSlack;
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

// ---- Script exceptions -----------------------------------------------------------------------

// The instruction at a byte offset of the running code, or -1.
inline int32_t InstructionAt(const VMContext* c, int32_t offset)
{
    if (offset < 0 || offset > c->codeSize || (offset & 3) != 0)
        return -1;
    return c->offsetMap[offset / 4];
}

// Releases one stack item a shape names at p and clears it.
void ReleaseShapeItem(VMContext* c, uint8_t tag, uint8_t* p)
{
    if (tag == kVMSlotString) {
        ReleaseItem(6, p);
        St<StringRecord*>(p, nullptr);
        return;
    }
    if (tag == kVMSlotWithLow) {
        // A with block the throw left: its iteration ends as popenv would end it.
        const RValue record = LdV(p);
        auto* it = static_cast<WithIterator*>(record.ptr);
        auto open = std::find(s_withRecords.rbegin(), s_withRecords.rend(), it);
        if (record.Kind() == VALUE_PTR && it != nullptr && open != s_withRecords.rend()) {
            VM_WithEnd(it, &c->self, &c->other);
            s_withRecords.erase(std::next(open).base());
            MM_FREE(it);
        }
    } else {
        RValue v = LdV(p);
        RValue_Free(&v);
    }
    StV(p, RValue_MakeUndefined());
}

// Releases the items of the running call that lie above `floor` (a position in its value stack;
// the frame itself for all of them). The call stands at instruction `index` of the running code:
// `entered` when its handler was running (the stack pointer it had then is `top`, or null when
// only the shape can tell), else the instruction took what lies under `top` and no more (a call
// whose callee returned, whose arguments went with the callee; a return). What the handler of an
// entered instruction releases itself when it throws is left to it. Where paths reach the
// instruction with different depths, the shape of the depth found on the stack is taken; nothing
// is released when no shape has that depth, nor from such an instruction when the stack
// position is not known.
void ReleaseCallItems(VMContext* c, int32_t index, uint8_t* top, bool entered, const uint8_t* floor)
{
    if (index < 0 || c->frame == nullptr || c->code == nullptr || c->code->m_bytecode == nullptr)
        return;
    auto* const frameTop = reinterpret_cast<uint8_t*>(c->frame);
    VMStackShape shape;
    int32_t live = 0;
    for (int32_t depth = 0;; ++depth) {
        if (!VM_StackShape(c->code->m_bytecode->tables, c->code->m_offsetInParent, index, depth, &shape))
            return;
        if (top == nullptr && (!entered || shape.depths != 1))
            return;
        uint8_t* at = top != nullptr ? top : frameTop - 8 * int64_t{shape.slots};
        live = shape.slots;
        if (!entered || shape.handlerReleases) {
            if (shape.consumed < 0 || shape.consumed > live)
                continue;
            live -= shape.consumed;
            if (entered)
                at += 8 * int64_t{shape.consumed};
        }
        if (frameTop - at == 8 * int64_t{live})
            break;
    }
    const int64_t keepBytes = frameTop - floor;
    if (keepBytes < 0 || keepBytes % 8 != 0)
        return;
    const int64_t keep = keepBytes / 8;
    for (int64_t k = live - 1; k >= keep; --k) {
        const uint8_t tag = shape.tags[k];
        uint8_t* p = frameTop - 8 * (k + 1);
        if (tag == kVMSlotValueLow || tag == kVMSlotWithLow) {
            if (k - 1 < keep)
                break; // an item across the floor belongs to neither side
            ReleaseShapeItem(c, tag, p);
            --k;
        } else if (tag == kVMSlotString) {
            ReleaseShapeItem(c, tag, p);
        }
    }
}

// Releases what the running call holds under the items its instruction (a return) takes: `above`
// is the stack just above them.
void ReleaseLeftovers(VMContext* c, uint8_t* above)
{
    uint8_t* const frameTop = reinterpret_cast<uint8_t*>(c->frame);
    if (c->frame != nullptr && above < frameTop)
        ReleaseCallItems(c, InstructionAt(c, c->current), above, false, frameTop);
}

// Walks the running calls of the context from the innermost out after a throw: each releases
// the items it holds on the stack and is popped, until a call with a try record that names a
// handler (answered, its items above the try block's position released) or past the outermost
// call (null; every item released).
VMTryRecord* UnwindCalls(VMContext* c, bool toHandler)
{
    // The throw left the instruction whose handler was running: the loops record it before each
    // handler (its stack position follows from the code's shape). Once unwound, no instruction
    // is left for a later unwind of the same run to release from.
    uint8_t* top = nullptr;
    int32_t index = InstructionAt(c, c->current);
    c->current = -1;
    bool entered = true;
    for (;;) {
        VMFrame* frame = c->frame;
        if (frame == nullptr)
            return nullptr;
        if (frame->marker != kVMFrameMarker) {
            std::fprintf(stderr, "VM stack corrupted: frame marker %08x\n", frame->marker);
            std::abort();
        }
        VMTryRecord* record = toHandler ? frame->tries : nullptr;
        if (record != nullptr && (record->catchOffset != -1 || record->finallyOffset != -1)) {
            ReleaseCallItems(c, index, top, entered, AddressOf(c, record->stackPosition));
            return record;
        }
        ReleaseCallItems(c, index, top, entered, reinterpret_cast<uint8_t*>(frame));
        if (c->depth <= 0)
            return nullptr;
        top = PopFrame(c);
        index = InstructionAt(c, c->pc) - 1;
        entered = false;
    }
}

// Throws one try record takes before its handler counts as throwing into it for ever.
constexpr int32_t kMaxHandovers = 64;

// Looks for a try record in the context's frames, popping frames without one. True when the
// context resumes at a handler (the exception value pushed).
bool VM_UnwindToTryHandler(VMContext* c, const RValue& value, uint8_t** sp)
{
    VMTryRecord* record = UnwindCalls(c, true);
    if (record == nullptr)
        return false;
    const int32_t target = record->catchOffset != -1 ? record->catchOffset : record->finallyOffset;
    if (++record->handovers > kMaxHandovers) {
        // A handler that throws into its own try block (before it leaves it) would run for
        // ever: the try block goes and the run ends with an error.
        c->frame->tries = record->previous;
        MM_FREE(record);
        g_VMExceptionPending = false;
        Runtime_ReportError("the handler at offset %d of a try block throws into the same try block again and again",
                            target);
    }
    uint8_t* at = AddressOf(c, record->stackPosition) - 16;
    RValue copy;
    RValue_InitUnset(&copy);
    RValue_Copy(&copy, &value);
    StV(at, copy);
    *sp = at;
    c->argc = record->argumentCount;
    c->args = reinterpret_cast<RValue*>(AddressOf(c, record->argumentPosition));
    SetArgumentRegisters(c);
    c->self = record->self;
    c->other = record->other;
    g_CurrentArrayOwner = record->arrayOwner;
    c->pc = target;
    c->index = c->offsetMap[target / 4];
    // A catch takes the exception over; a finally block alone throws it on at its end.
    g_VMExceptionPending = record->catchOffset == -1;
    RValue_Free(&s_exception);
    RValue_InitUnset(&s_exception);
    RValue_Copy(&s_exception, &value);
    return true;
}

bool AnyTryRecord(const VMContext* c)
{
    for (; c != nullptr; c = c->outer) {
        VMFrame* frame = c->frame;
        while (frame != nullptr) {
            if (frame->tries != nullptr)
                return true;
            frame = frame->previousPosition >= 0 ? reinterpret_cast<VMFrame*>(AddressOf(c, frame->previousPosition))
                                                 : nullptr;
        }
    }
    return false;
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
        entry->function(&result, c->self, c->other, argc, args);
        onThrow.returned = true;
    }
    g_VMContext = c;
    ScratchText_ReleaseTo(scratch);
    for (int32_t i = 0; i < argc; ++i) {
        if (RValue_IsReferenceKind(args[i].kind) || args[i].Kind() == VALUE_PTR)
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
    RValue* local[16];
    RValue** pointers = argc <= 16 ? local : static_cast<RValue**>(MM_ALLOC(sizeof(RValue*) * size_t(argc), false));
    for (int32_t i = 0; i < argc; ++i)
        pointers[i] = &args[i];
    struct Free
    {
        RValue** p;
        RValue** local;
        ~Free()
        {
            if (p != local)
                MM_FREE(p);
        }
    } release{pointers, local};
    script->m_compiled->function(c->self, c->other, result, argc, pointers);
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

} // namespace

// ---- Instruction handlers ----------------------------------------------------------------------
// Each is (word, sp, operand, context) -> new sp; the program counter already points past the
// instruction and its operand.

namespace {

#define HANDLER(name) uint8_t* name([[maybe_unused]] uint32_t word, uint8_t* sp, [[maybe_unused]] const uint8_t* operand, VMContext* c)

inline uint32_t T1(uint32_t word) { return (word >> 16) & 0xF; }
inline uint32_t T2(uint32_t word) { return (word >> 20) & 0xF; }
inline int32_t Low16(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }

// The argument number of a plain read of argument0 ... argument15 by name (instance code -15),
// or -1 for any other variable.
inline int32_t NamedArgumentNumber(uint32_t reference)
{
    const int32_t n = static_cast<int32_t>(reference & 0x07FFFFFFu) - (g_FirstGlobalBuiltinSlot + 2);
    return n >= 0 && n < 16 ? n : -1;
}
// A variable a script names itself (never a built-in variable of instances).
inline bool IsUserVariable(uint32_t reference)
{
    return static_cast<int32_t>(reference & 0x07FFFFFFu) >= kVariableUserBase;
}

CInstance* InstanceOfNumber(int32_t target, VMContext* c)
{
    if (target == TARGET_SELF)
        return c->self;
    if (target == TARGET_OTHER)
        return c->other;
    return VM_ResolveInstance(c->self, c->other, target);
}

// A variable reference decoded from the stack and the operand.
struct VarRef
{
    int32_t code;
    int32_t id;
    int32_t index;
    bool forWrite;
    bool grow;
    RValue target; // -9, -10
    RValue key;    // -10
};

// Takes the reference's parts from the stack (top first): index, instance code, target, key.
uint8_t* DecodeRef(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* c, VarRef* r, bool* ok)
{
    *ok = true;
    r->code = Low16(word);
    r->id = -1;
    r->index = kNoArrayIndex;
    r->forWrite = false;
    r->grow = false;
    r->target = RValue_MakeUndefined();
    r->key = RValue_MakeUndefined();
    if ((word & 0x40000000u) != 0) {
        const uint32_t ref = Ld<uint32_t>(operand);
        r->id = static_cast<int32_t>(ref & 0x07FFFFFFu);
        r->forWrite = (ref & 0x10000000u) != 0;
        if ((ref & 0x80000000u) == 0 || (ref & 0x90000000u) == 0x90000000u) {
            if (!NeedItems(c, sp, kNarrow, "Push")) {
                *ok = false;
                return sp;
            }
            r->index = Ld<int32_t>(sp);
            sp += kNarrow;
            r->grow = (ref & 0x90000000u) == 0x90000000u;
        }
        if ((ref & 0x20000000u) == 0) {
            if (!NeedItems(c, sp, kNarrow, "Push")) {
                *ok = false;
                return sp;
            }
            r->code = Ld<int32_t>(sp);
            sp += kNarrow;
        }
        if ((ref & 0x40000000u) != 0)
            r->code += 100000;
    }
    if (r->code == -9 || r->code == -10) {
        if (!NeedItems(c, sp, r->code == -9 ? 16 : 32, "Push")) {
            *ok = false;
            return sp;
        }
        r->target = LdV(sp);
        sp += 16;
        if (r->code == -10) {
            r->key = LdV(sp);
            sp += 16;
        }
    }
    return sp;
}

const char* VarName(int32_t id) { return Variable_GetName(nullptr, 0, id) != nullptr ? Variable_GetName(nullptr, 0, id) : "<unknown>"; }

// With the object model a string used as an object is its String object (ES5 ToObject), so
// member reads and method calls on string values reach String.prototype.
ZVObjectBase* StringAsObject(const RValue& value)
{
    RValue wrapper;
    RValue_InitUnset(&wrapper);
    return F_JS_ToObject(&wrapper, &value) == 0 ? JS_ObjectOf(&wrapper) : nullptr;
}

inline bool Nullish(const RValue& v)
{
    return v.Kind() == VALUE_UNDEFINED || v.Kind() == VALUE_UNSET || v.Kind() == VALUE_NULL;
}

// The error of a member access through undefined, null or unset: a ReferenceError for unset, a
// TypeError otherwise.
void RaiseUnresolved(VMContext* c, const VarRef* r)
{
    VM_RaiseError(c, r->target.Kind() == VALUE_UNSET ? kReferenceError : kTypeError, "Variable %s.%s(%d, %d) cannot be resolved.",
                  r->target.Kind() == VALUE_NULL ? "<null>" : "<undefined>", VarName(r->id), r->id, r->index);
}

// The Arguments object of the call `depth` enclosing-scope links up from the running call's
// Locals object (its variable 0), or null.
ZVObjectBase* EnclosingArguments(VMContext* c, int32_t depth)
{
    ZVObjectBase* scope = c->locals;
    for (int32_t i = 0; i < depth && scope != nullptr; ++i)
        scope = scope->m_scopeLink;
    RValue* cell = scope != nullptr ? scope->FindOwnCell(0) : nullptr;
    return cell != nullptr && cell->Kind() == VALUE_OBJECT ? cell->obj : nullptr;
}

// The copy of argument n in an Arguments object's element store, or null.
RValue* ArgumentCopy(ZVObjectBase* arguments, int32_t n)
{
    RValue* store = arguments != nullptr ? arguments->FindSlotOrOwnCell(kJSInternalSlot1) : nullptr;
    if (store == nullptr || store->Kind() != VALUE_OBJECT || store->obj == nullptr || store->obj->m_slots == nullptr ||
        n < 0 || n >= store->obj->m_slotCount)
        return nullptr;
    return &store->obj->m_slots[n];
}

ZVObjectBase* ObjectOfTarget(const RValue& target, VarRef* r, VMContext* c, bool* failed)
{
    *failed = false;
    if (target.Kind() == VALUE_STRING && JS_ObjectModelOn())
        return StringAsObject(target);
    switch (target.Kind()) {
    case VALUE_OBJECT:
        return target.obj;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_STRING: {
        const int32_t n = RValue_ToInt32(&target);
        CInstance* instance = InstanceOfNumber(n, c);
        if (instance == nullptr) {
            Runtime_ReportError("Unable to find instance for object index %d", n);
            *failed = true;
            return nullptr;
        }
        return Object_FromInstance(instance);
    }
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
    default:
        Runtime_ReportError("Variable %s.%s(%d, %d) cannot be resolved.", "<undefined>", VarName(r->id), r->id,
                            r->index);
        *failed = true;
        return nullptr;
    }
}

// A read by instance code into out (unset when nothing is there). False when the read failed.
bool ReadVariable(VarRef* r, VMContext* c, RValue* out)
{
    RValue_InitUnset(out);
    const int32_t code = r->code;
    if (code >= 0)
        return Variable_GetFromTarget(code, r->id, r->index, out, r->forWrite, r->grow);
    switch (code) {
    case -1:
        return c->self != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->self), r->id, r->index, out, r->forWrite, r->grow);
    case -2:
        return c->other != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->other), r->id, r->index, out, r->forWrite, r->grow);
    case -4:
        g_VariableNoInstance = true;
        return false;
    case -5:
        return Variable_GetGlobal(r->id, r->index, out, r->forWrite, r->grow);
    case -6:
        if (Variable_IsGlobalVar(r->id))
            return Variable_GetGlobal(r->id, r->index, out, r->forWrite, r->grow);
        if (r->id >= 0 && r->id < kBuiltinVariableIdLimit && r->id < g_BuiltinVariableCount)
            return Variable_GetBuiltin(c->self, r->id, r->index, out);
        return c->self != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->self), r->id, r->index, out, r->forWrite, r->grow);
    case -7: {
        if (c->locals == nullptr)
            return false;
        RValue* cell = LocalCell(c->locals, r->id, false);
        if (cell == nullptr)
            cell = LocalCell(c->locals, r->id, true);
        if (cell == nullptr)
            return false;
        return Array_GetElement(out, cell, c->locals, r->index, r->forWrite, r->grow);
    }
    case -8:
        if (r->id >= kVariableUserBase && c->locals != nullptr) {
            RValue* cell = LocalCell(c->locals, r->id, false);
            if (cell != nullptr && cell->Kind() != VALUE_UNSET &&
                Array_GetElement(out, cell, c->locals, r->index, r->forWrite, r->grow))
                return true;
        }
        return c->self != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->self), r->id, r->index, out, r->forWrite, r->grow);
    case -9: {
        if (Nullish(r->target)) {
            if (!g_VMRelaxedReferences)
                RaiseUnresolved(c, r);
            *out = RValue_MakeUndefined();
            return true;
        }
        bool failed = false;
        ZVObjectBase* object = ObjectOfTarget(r->target, r, c, &failed);
        if (failed || object == nullptr)
            return false;
        if (Variable_GetFromObject(object, r->id, r->index, out, r->forWrite, r->grow))
            return true;
        // Objects of the object model also answer through their whole prototype chain.
        return r->index == kNoArrayIndex && !r->forWrite && JS_GetById(object, r->id, out);
    }
    case -10: {
        if (r->target.Kind() == VALUE_ARRAY) {
            RValue cell = r->target;
            return Array_GetElement(out, &cell, nullptr, RValue_ToInt32(&r->key), false, false);
        }
        if (Nullish(r->target)) {
            RaiseUnresolved(c, r);
            *out = RValue_MakeUndefined();
            return true;
        }
        bool failed = false;
        ZVObjectBase* object = ObjectOfTarget(r->target, r, c, &failed);
        if (failed || object == nullptr)
            return false;
        JS_GetByKey(object, &r->key, out);
        if (out->Kind() == VALUE_UNSET)
            *out = RValue_MakeUndefined();
        return true;
    }
    case -11:
        return Variable_ScopeChainGet(r->id, r->index, out);
    case -12: {
        for (ZVObjectBase* scope = c->locals; scope != nullptr; scope = scope->m_scopeLink) {
            RValue* cell = LocalCell(scope, r->id, false);
            if (cell != nullptr && cell->Kind() != VALUE_UNSET)
                return Array_GetElement(out, cell, scope, r->index, false, false);
        }
        return true;
    }
    case -13: {
        const int32_t n = r->id & 0xFF;
        const int32_t depth = (r->id >> 8) & 0xFF;
        if (depth != 0) {
            const RValue* copy = ArgumentCopy(EnclosingArguments(c, depth), n);
            if (copy == nullptr) {
                Runtime_ReportError("Unable to find any instance for argument scope '%d / %d'", n, depth);
                return false;
            }
            RValue cell = *copy;
            return Array_GetElement(out, &cell, nullptr, r->index, false, false);
        }
        if (n >= c->argc) {
            *out = RValue_MakeUndefined();
            return true;
        }
        RValue cell = c->args[n];
        return Array_GetElement(out, &cell, nullptr, r->index, false, false);
    }
    case -14:
        return true;
    case -15: {
        const int32_t argumentId = g_FirstGlobalBuiltinSlot + 1;
        int32_t n = -1;
        int32_t index = r->index;
        if (r->id == argumentId) {
            n = r->index;
            index = kNoArrayIndex;
        } else if (r->id >= argumentId + 1 && r->id <= argumentId + 16) {
            n = r->id - argumentId - 1;
        }
        if (n < 0 || n >= c->argc) {
            *out = RValue_MakeUndefined();
            return true;
        }
        RValue cell = c->args[n];
        return Array_GetElement(out, &cell, nullptr, index, false, false);
    }
    case -16: {
        ZVObjectBase* statics = c->code != nullptr ? c->code->GetStatics() : nullptr;
        RValue* cell = statics != nullptr ? statics->FindSlotOrOwnCell(r->id) : nullptr;
        if (cell != nullptr)
            return Array_GetElement(out, cell, statics, r->index, false, false);
        return c->self != nullptr && Object_FromInstance(c->self)->m_prototype != nullptr &&
               Variable_GetFromObject(Object_FromInstance(c->self)->m_prototype, r->id, r->index, out, false, false);
    }
    default:
        return false;
    }
}

HANDLER(DoPushVariable)
{
    VarRef r;
    bool ok = true;
    sp = DecodeRef(word, sp, operand, c, &r, &ok);
    if (!ok)
        return sp;
    g_VariableNoInstance = false;
    ArrayIndexError_Clear();
    RValue out;
    bool read = false;
    {
        ReleaseOnThrow onThrow{[&] {
            RValue_Free(&r.target);
            RValue_Free(&r.key);
        }};
        GCContextScope gc(nullptr);
        read = ReadVariable(&r, c, &out);
    }
    RValue_Free(&r.target);
    RValue_Free(&r.key);
    if (!read) {
        RValue_Free(&out);
        if (ArrayIndexError.set)
            VM_ReportError(c, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                           ArrayIndexError.index, ArrayIndexError.length, r.code, VarName(r.id), r.id, r.index);
        else if (g_VariableNoInstance)
            VM_ReportError(c, "Unable to find any instance for object index '%d' name '%s'", r.code, VarName(r.id));
        else
            VM_ReportError(c, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", r.code, VarName(r.id), r.id,
                           r.index);
        out = RValue_MakeUndefined();
    } else if (out.Kind() == VALUE_UNSET && !Script_GetObjectModelFlag()) {
        VM_ReportError(c, "Variable %s.%s(%d, %d) not set before reading it.",
                       r.code == -1 ? "self" : (r.code == -5 ? "global" : "<target>"), VarName(r.id), r.id, r.index);
        out = RValue_MakeUndefined();
    }
    sp = Room(sp, c, 16);
    sp -= 16;
    StV(sp, out);
    return sp;
}

HANDLER(DoPush)
{
    const uint32_t type = T1(word);
    if (type == 5)
        return DoPushVariable(word, sp, operand, c);
    sp = Room(sp, c, 16);
    switch (type) {
    case 0: case 3: sp -= 8; std::memcpy(sp, operand, 8); return sp;
    case 1: case 2: case 4: sp -= kNarrow; St<uint64_t>(sp, 0); std::memcpy(sp, operand, 4); return sp;
    case 15: sp -= kNarrow; St<uint64_t>(sp, 0); St<int32_t>(sp, Low16(word)); return sp;
    case 6: sp -= 8; St<StringRecord*>(sp, NewRecord(VM_StringTableText(Ld<uint32_t>(operand)))); return sp;
    default: return sp;
    }
}

// push.v of a local with no index (bit 29 set, no array index): the common read.
HANDLER(DoPushLocalVar)
{
    const int32_t id = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    RValue* cell = c->locals != nullptr ? LocalCell(c->locals, id, false) : nullptr;
    if (cell == nullptr || cell->Kind() == VALUE_UNSET || cell->Kind() == VALUE_ARRAY)
        return DoPushVariable(word, sp, operand, c);
    sp = Room(sp, c, 16);
    sp -= 16;
    if (RValue_IsReferenceKind(cell->kind)) {
        RValue v;
        RValue_InitUnset(&v);
        RValue_Copy(&v, cell);
        StV(sp, v);
    } else {
        CopyCellWords(sp, cell);
    }
    return sp;
}

// push.v of an argument of the running call (code -13, depth 0, no index).
HANDLER(DoPushArgumentFast)
{
    const int32_t id = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    if ((id >> 8) != 0)
        return DoPushVariable(word, sp, operand, c);
    const int32_t n = id & 0xFF;
    sp = Room(sp, c, 16);
    sp -= 16;
    if (n < c->argc) {
        const RValue* a = &c->args[n];
        if (RValue_IsReferenceKind(a->kind)) {
            RValue v;
            RValue_InitUnset(&v);
            RValue_Copy(&v, a);
            StV(sp, v);
        } else {
            CopyCellWords(sp, a);
        }
    } else {
        StV(sp, RValue_MakeUndefined());
    }
    return sp;
}

// Pushes a copy of the variable's cell of `owner`, or undefined after the message (its format
// takes the variable's name and slot) when the variable was never set.
uint8_t* PushVariableCell(VMContext* c, uint8_t* sp, ZVObjectBase* owner, int32_t slot, const char* notSet)
{
    RValue* cell = owner != nullptr ? owner->FindSlotOrOwnCell(slot) : nullptr;
    RValue v = RValue_MakeUndefined();
    if (cell == nullptr || cell->Kind() == VALUE_UNSET)
        VM_ReportError(c, notSet, VarName(slot), slot);
    else {
        RValue_InitUnset(&v);
        RValue_Copy(&v, cell);
    }
    sp = Room(sp, c, 16) - 16;
    StV(sp, v);
    return sp;
}

HANDLER(DoPushLocal)
{
    const int32_t slot = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    return PushVariableCell(c, sp, c->locals, slot, "local variable %s(%d) not set before reading it.");
}

HANDLER(DoPushGlobal)
{
    const int32_t slot = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    return PushVariableCell(c, sp, g_GlobalVariables, slot,
                            "global variable name '%s' index (%d) not set before reading it.");
}

HANDLER(DoPushBuiltin)
{
    const int32_t slot = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
    RValue v = RValue_MakeReal(0.0);
    if (slot >= g_BuiltinVariableCount) {
        VM_ReportError(c, "DoPushBuiltin :: variable index is out of range %d max is %d", slot, g_BuiltinVariableCount);
    } else {
        Variable_GetBuiltin(nullptr, slot, kNoArrayIndex, &v);
        if (v.Kind() == VALUE_UNSET)
            v = RValue_MakeUndefined();
    }
    sp = Room(sp, c, 16) - 16;
    StV(sp, v);
    return sp;
}

HANDLER(DoPushImmediate)
{
    (void)operand;
    sp = Room(sp, c, kNarrow) - kNarrow;
    St<int32_t>(sp, Low16(word));
    return sp;
}

// ---- Stores ---------------------------------------------------------------------------------

bool StoreVariable(VarRef* r, VMContext* c, const RValue* value)
{
    const int32_t code = r->code;
    if (code >= 0)
        return Variable_SetOnTarget(code, r->id, r->index, value);
    switch (code) {
    case -1:
        return c->self != nullptr && Variable_SetOnObject(Object_FromInstance(c->self), r->id, r->index, value);
    case -2:
        return c->other != nullptr && Variable_SetOnObject(Object_FromInstance(c->other), r->id, r->index, value);
    case -5:
        Variable_SetGlobal(r->id, r->index, value);
        return true;
    case -6:
        if (Variable_IsGlobalVar(r->id)) {
            Variable_SetGlobal(r->id, r->index, value);
            return true;
        }
        if (r->id >= 0 && r->id < kBuiltinVariableIdLimit && r->id < g_BuiltinVariableCount) {
            if (!g_BuiltinVariables[r->id].canSet) {
                Runtime_ReportError("unable to set built in variable %s\n", VarName(r->id));
                return true;
            }
            RValue copy = *value;
            return BuiltinVar_SetBySlot(c->self, r->id, r->index, &copy);
        }
        return c->self != nullptr && Variable_SetOnObject(Object_FromInstance(c->self), r->id, r->index, value);
    case -7:
        if (c->locals != nullptr) {
            RValue* cell = LocalCell(c->locals, r->id, true);
            if (cell != nullptr) {
                GCContextScope gc(c->locals);
                Array_SetElement(cell, value, c->locals, r->index);
            }
        }
        return true;
    case -8:
        if (Variable_IsGlobalVar(r->id)) {
            Variable_SetGlobal(r->id, r->index, value);
            return true;
        }
        return c->self != nullptr && Variable_SetOnObject(Object_FromInstance(c->self), r->id, r->index, value);
    case -9: {
        if (Nullish(r->target)) {
            if (!g_VMRelaxedReferences)
                VM_RaiseError(c, kTypeError, "Variable %s.%s(%d, %d) cannot be resolved.", "<undefined>", VarName(r->id),
                              r->id, r->index);
            return true;
        }
        bool failed = false;
        ZVObjectBase* object = ObjectOfTarget(r->target, r, c, &failed);
        return failed || (object != nullptr && Variable_SetOnObject(object, r->id, r->index, value));
    }
    case -10: {
        if (r->target.Kind() == VALUE_ARRAY) {
            RValue cell = r->target;
            Array_SetElement(&cell, value, nullptr, RValue_ToInt32(&r->key));
            return true;
        }
        if (r->target.Kind() != VALUE_OBJECT || r->target.obj == nullptr) {
            if (!g_VMRelaxedReferences)
                VM_RaiseError(c, kTypeError, "Variable %s[%s](%d, %d) cannot be resolved.", "<target>", "<key>", r->id, r->index);
            return true;
        }
        JS_SetByKey(r->target.obj, &r->key, value);
        return true;
    }
    case -11:
        Variable_ScopeChainSet(r->id, r->index, value);
        return true;
    case -12:
        for (ZVObjectBase* scope = c->locals; scope != nullptr; scope = scope->m_scopeLink) {
            RValue* cell = LocalCell(scope, r->id, false);
            if (cell != nullptr && cell->Kind() != VALUE_UNSET) {
                GCContextScope gc(scope);
                Array_SetElement(cell, value, scope, r->index);
                return true;
            }
        }
        return false;
    case -13: {
        const int32_t n = r->id & 0xFF;
        const int32_t depth = (r->id >> 8) & 0xFF;
        if (depth != 0) {
            ZVObjectBase* arguments = EnclosingArguments(c, depth);
            RValue* copy = ArgumentCopy(arguments, n);
            if (copy == nullptr) {
                Runtime_ReportError("Unable to find any instance for argument scope '%d / %d'", n, depth);
                return true;
            }
            RValue* store = arguments->FindSlotOrOwnCell(kJSInternalSlot1);
            GCContextScope gc(store->obj);
            Array_SetElement(copy, value, store->obj, r->index);
            return true;
        }
        if (n >= c->argc) {
            Runtime_ReportError("Unable to find any instance for argument scope '%d / %d'", n, depth);
            return true;
        }
        Array_SetElement(&c->args[n], value, nullptr, r->index);
        return true;
    }
    case -15: {
        const int32_t argumentId = g_FirstGlobalBuiltinSlot + 1;
        if (r->id >= argumentId + 1 && r->id <= argumentId + 16) {
            const int32_t n = r->id - argumentId - 1;
            if (n < c->argc) {
                Array_SetElement(&c->args[n], value, nullptr, r->index);
                return true;
            }
        }
        return false;
    }
    case -16: {
        ZVObjectBase* statics = c->code != nullptr ? c->code->GetStatics() : nullptr;
        if (statics == nullptr)
            return false;
        RValue* cell = statics->FindSlotOrOwnCell(r->id);
        if (cell != nullptr) {
            GCContextScope gc(statics);
            Array_SetElement(cell, value, statics, r->index);
            return true;
        }
        return Variable_SetOnObject(statics, r->id, r->index, value);
    }
    default:
        VM_ReportError(c, "Pop :: Execution Error - Variable references invalid object (%d).%s", code, VarName(r->id));
        return true;
    }
}

// The delete form of pop: the result becomes whether the variable is gone (or was never there).
void DeleteVariable(VarRef* r, VMContext* c, RValue* result)
{
    *result = RValue_MakeBool(true);
    switch (r->code) {
    case -9:
    case -10: {
        if (r->target.Kind() == VALUE_UNSET) {
            VM_RaiseError(c, kReferenceError, "Cannot find variable to delete");
            return;
        }
        if (r->target.Kind() != VALUE_OBJECT || r->target.obj == nullptr)
            return;
        RValueTemp name;
        if (r->code == -10) {
            if (JS_ToString(&name.cell, &r->key) != JS_CONVERSION_DONE || RValue_GetStringText(&name.cell) == nullptr)
                return;
        } else {
            RValue_SetString(&name.cell, VarName(r->id));
        }
        JS_DeleteVia(r->target.obj, result, RValue_GetStringText(&name.cell), false);
        return;
    }
    case -7: {
        RValue* cell = c->locals != nullptr ? LocalCell(c->locals, r->id, false) : nullptr;
        *result = RValue_MakeBool(cell == nullptr || cell->Kind() == VALUE_UNDEFINED || cell->Kind() == VALUE_UNSET);
        return;
    }
    case -11: {
        // The first object of the global scope chain that has the variable set decides.
        constexpr int32_t kMaxScopes = 4096;
        int32_t depth = 0;
        for (ZVObjectBase* scope = g_GlobalVariables; scope != nullptr && depth < kMaxScopes; scope = scope->m_scopeLink, ++depth) {
            RValue* cell = scope->m_slotCount != 0 ? scope->FindSlotOrOwnCell(r->id) : nullptr;
            if (cell == nullptr || cell->Kind() == VALUE_UNSET)
                continue;
            if ((cell->flags & PROPERTY_CONFIGURABLE) == 0) {
                *result = RValue_MakeBool(false);
                return;
            }
            RValue_Free(cell);
            RValue_InitUnset(cell);
            return;
        }
        return;
    }
    case -12:
        for (ZVObjectBase* scope = c->locals; scope != nullptr; scope = scope->m_scopeLink) {
            RValue* cell = LocalCell(scope, r->id, false);
            if (cell == nullptr || cell->Kind() == VALUE_UNSET)
                continue;
            if ((cell->flags & PROPERTY_CONFIGURABLE) == 0) {
                *result = RValue_MakeBool(false);
                return;
            }
            RValue_Free(cell);
            *cell = RValue_MakeUndefined();
            cell->flags = PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE | PROPERTY_ENUMERABLE;
            return;
        }
        return;
    default:
        return;
    }
}

HANDLER(DoPop)
{
    const uint32_t dest = T1(word);
    const uint32_t vt = T2(word);
    if (dest == 15) { // swap form
        const int32_t s = kItemSize[vt];
        const int32_t n = static_cast<int8_t>(word & 0xFF);
        const int32_t m = static_cast<int8_t>((word >> 8) & 0xFF);
        if (n < 0 || !NeedItems(c, sp, int64_t{n} * 4 + s, "Pop") || (m > 0 && !NeedItems(c, sp, int64_t{m} * 4, "Pop")) ||
            -int64_t{m} * 4 > sp - c->base - kPushSlack)
            return sp;
        // The top item is saved, the n words above it move down over it and the item goes
        // back above them.
        uint8_t saved[16];
        std::memcpy(saved, sp, static_cast<size_t>(s));
        std::memmove(sp, sp + s, static_cast<size_t>(4 * n));
        std::memcpy(sp + 4 * n, saved, static_cast<size_t>(s));
        return sp + 4 * m;
    }
    if (dest != 2 && dest != 5) {
        VM_ReportError(c, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    uint8_t* valueAt = nullptr;
    VarRef r;
    bool ok = true;
    uint8_t* after;
    if (dest == 2) {
        if (!NeedItems(c, sp, kItemSize[vt], "Pop"))
            return sp;
        valueAt = sp;
        after = DecodeRef(word, sp + kItemSize[vt], operand, c, &r, &ok);
        if (!ok)
            return sp;
    } else {
        after = DecodeRef(word, sp, operand, c, &r, &ok);
        if (!ok)
            return sp;
        if (vt != 8 && !NeedItems(c, after, kItemSize[vt], "Pop"))
            return sp;
        valueAt = after;
        after += kItemSize[vt];
    }
    if (vt == 8) { // delete form: a bool result
        RValue deleted = RValue_MakeBool(true);
        {
            ReleaseOnThrow onThrow{[&] {
                RValue_Free(&r.target);
                RValue_Free(&r.key);
            }};
            GCContextScope gc(nullptr);
            DeleteVariable(&r, c, &deleted);
        }
        RValue_Free(&r.target);
        RValue_Free(&r.key);
        after -= 16;
        StV(after, deleted);
        return after;
    }
    RValue value;
    switch (vt) {
    case 0: value = RValue_MakeReal(Ld<double>(valueAt)); break;
    case 2: value = RValue_MakeReal(Ld<int32_t>(valueAt)); break;
    case 3: value = dest == 2 ? RValue_MakeReal(static_cast<double>(Ld<int64_t>(valueAt))) : RValue_MakeInt64(Ld<int64_t>(valueAt)); break;
    case 4: value = RValue_MakeBool(Ld<int32_t>(valueAt) != 0); break;
    case 5: value = LdV(valueAt); break;
    case 6: value = ItemToValue(6, valueAt); break;
    case 9: value = RValue_MakeUndefined(); break;
    default:
        VM_ReportError(c, "Pop :: Execution Engine");
        return after;
    }
    if ((word & 0x40000000u) != 0 && (Ld<uint32_t>(operand) & 0x10000000u) != 0)
        value.flags &= ~PROPERTY_CONFIGURABLE;
    if (value.Kind() == VALUE_UNSET && Script_GetObjectModelFlag()) {
        RValue_Free(&r.target);
        RValue_Free(&r.key);
        VM_RaiseError(c, kReferenceError, "Attempting to set variable %s to an invalid value", VarName(r.id));
        return after;
    }
    ArrayIndexError_Clear();
    bool stored;
    {
        ReleaseOnThrow onThrow{[&] {
            RValue_Free(&value);
            RValue_Free(&r.target);
            RValue_Free(&r.key);
        }};
        GCContextScope gc(nullptr);
        stored = StoreVariable(&r, c, &value);
    }
    RValue_Free(&value);
    RValue_Free(&r.target);
    RValue_Free(&r.key);
    if (!stored) {
        if (ArrayIndexError.set)
            VM_ReportError(c, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                           ArrayIndexError.index, ArrayIndexError.length, r.code, VarName(r.id), r.id, r.index);
        else
            VM_ReportError(c, "Pop :: Execution Error - Variable set failed %s - read only variable?", VarName(r.id));
    }
    return after;
}

// pop.v.v into a local (code -7) with an operand.
HANDLER(DoPopLocalFast)
{
    const uint32_t ref = Ld<uint32_t>(operand);
    int32_t index = kNoArrayIndex;
    uint8_t* at = sp;
    const int64_t need = ((ref & 0x80000000u) == 0 ? kNarrow : 0) + ((ref & 0x20000000u) == 0 ? kNarrow : 0) + 16;
    if (!NeedItems(c, sp, need, "Pop"))
        return sp;
    if ((ref & 0x80000000u) == 0) {
        index = Ld<int32_t>(at);
        at += kNarrow;
    }
    if ((ref & 0x20000000u) == 0)
        at += kNarrow;
    const int32_t id = static_cast<int32_t>(ref & 0x07FFFFFFu);
    if (c->locals != nullptr && index == kNoArrayIndex && (ref & 0x10000000u) == 0) {
        // Plain numbers over plain numbers: a copy of the words.
        RValue* cell = LocalCell(c->locals, id, true);
        const uint32_t kind = Ld<uint32_t>(at + 12);
        if (cell != nullptr && !RValue_IsReferenceKind(cell->kind) && cell->Kind() != VALUE_PTR &&
            !RValue_IsReferenceKind(kind) && (kind & kRValueKindMask) != VALUE_PTR) {
            CopyCellWords(reinterpret_cast<uint8_t*>(cell), at);
            return at + 16;
        }
    }
    RValue value = LdV(at);
    if ((ref & 0x10000000u) != 0)
        value.flags &= ~PROPERTY_CONFIGURABLE;
    if (c->locals != nullptr) {
        ReleaseOnThrow onThrow{[&] { RValue_Free(&value); }};
        RValue* cell = LocalCell(c->locals, id, true);
        if (cell != nullptr) {
            GCContextScope gc(c->locals);
            Array_SetElement(cell, &value, c->locals, index);
        }
    }
    RValue_Free(&value);
    return at + 16;
}

HANDLER(DoPopNull);

HANDLER(DoDup)
{
    (void)operand;
    const uint32_t type = T1(word);
    const int32_t s = kItemSize[type];
    if ((word & 0x8000u) == 0) {
        const int32_t count = static_cast<int32_t>(word & 0x7FFF) + 1;
        const int64_t bytes = int64_t{count} * s;
        if (s == 0 || !NeedItems(c, sp, bytes, "DoDup"))
            return sp;
        sp = Room(sp, c, bytes);
        uint8_t* to = sp - bytes;
        std::memcpy(to, sp, static_cast<size_t>(bytes));
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* item = to + int64_t{i} * s;
            if (type == 5) {
                RValue v = LdV(item);
                if (RValue_IsReferenceKind(v.kind)) {
                    RValue copy;
                    RValue_InitUnset(&copy);
                    RValue_Copy(&copy, &v);
                    StV(item, copy);
                }
            } else if (type == 6) {
                StringRecord* record = Ld<StringRecord*>(item);
                St<StringRecord*>(item, NewRecord(record != nullptr ? record->text : ""));
            }
        }
        return to;
    }
    const int32_t k = static_cast<int32_t>(word & 0x7FF);
    const int32_t j = static_cast<int32_t>((word >> 11) & 0xF);
    if (type != 2 && type != 5) {
        Runtime_ReportError("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(type));
        return sp;
    }
    const int64_t kb = int64_t{k} * s, jb = int64_t{j} * s;
    if (!NeedItems(c, sp, kb + jb, "DoDup"))
        return sp;
    uint8_t saved[16 * 64];
    if (kb > static_cast<int64_t>(sizeof saved)) {
        VM_ReportError(c, "DoDup :: swap of %d items is too large", k);
        return sp;
    }
    std::memcpy(saved, sp, static_cast<size_t>(kb));
    std::memmove(sp, sp + kb, static_cast<size_t>(jb));
    std::memcpy(sp + jb, saved, static_cast<size_t>(kb));
    return sp;
}

// ---- Arithmetic ------------------------------------------------------------------------------

enum OpKind { OP_MUL = 8, OP_DIV, OP_REM, OP_MOD, OP_ADD, OP_SUB, OP_AND, OP_OR, OP_XOR, OP_NEG, OP_NOT, OP_SHL, OP_SHR };

const char* HandlerName(uint32_t op)
{
    switch (op & 0x1F) {
    case OP_MUL: return "DoMul";
    case OP_DIV: return "DoDiv";
    case OP_REM: return "DoRem";
    case OP_MOD: return "DoMod";
    case OP_ADD: return "DoAdd";
    case OP_SUB: return "DoSub";
    case OP_AND: return "DoAnd";
    case OP_OR: return "DoOr";
    case OP_XOR: return "DoXor";
    case OP_NEG: return "DoNeg";
    case OP_NOT: return "DoNot";
    case OP_SHL: return "DoShl";
    case OP_SHR: return "DoShr";
    case 7: return "DoConv";
    case 21: return "DoSet";
    default: return "Do";
    }
}

enum NumType { N_D, N_I, N_L, N_S, N_B, N_BAD };
struct Num
{
    NumType t;
    double d;
    int32_t i;
    int64_t l;
    const char* s;
    bool fromValue;
};

// Reads an operand item; false (reported) for a kind arithmetic cannot take.
bool ReadNum(uint32_t type, const uint8_t* p, Num* n, VMContext* c, uint32_t op, int side)
{
    n->fromValue = false;
    n->s = nullptr;
    switch (type) {
    case 0: n->t = N_D; n->d = Ld<double>(p); return true;
    case 1: n->t = N_D; n->d = Ld<float>(p); return true;
    case 2: n->t = N_I; n->i = Ld<int32_t>(p); return true;
    case 3: n->t = N_L; n->l = Ld<int64_t>(p); return true;
    case 4: n->t = N_B; n->i = Ld<int32_t>(p); return true;
    case 6: {
        StringRecord* r = Ld<StringRecord*>(p);
        n->t = N_S;
        n->s = r != nullptr && r->text != nullptr ? r->text : "";
        return true;
    }
    case 5: {
        RValue v = LdV(p);
        n->fromValue = true;
        switch (v.Kind()) {
        case VALUE_REAL: case VALUE_BOOL: n->t = N_D; n->d = v.real; return true;
        case VALUE_STRING: n->t = N_S; n->s = RValue_GetStringText(&v) != nullptr ? RValue_GetStringText(&v) : ""; return true;
        case VALUE_INT32: n->t = N_I; n->i = v.v32; return true;
        case VALUE_INT64: n->t = N_L; n->l = v.v64; return true;
        default: break;
        }
        const bool mul = (op & 0x1F) == OP_MUL;
        const char* what = v.Kind() == VALUE_ARRAY ? "illegal array use"
                           : v.Kind() == VALUE_PTR ? "illegal pointer use"
                           : v.Kind() == VALUE_UNDEFINED ? "undefined value"
                           : (mul ? "Variable is malformed" : "Malformed variable");
        if (mul)
            VM_ReportError(c, "%s", what);
        else
            VM_ReportError(c, "%s :%d: %s", HandlerName(op), side, what);
        n->t = N_BAD;
        return false;
    }
    default:
        n->t = N_BAD;
        VM_ReportError(c, "%s :: Execution Error", HandlerName(op));
        return false;
    }
}

bool ParseReal(Num* n, VMContext* c, uint32_t op)
{
    char* end = nullptr;
    const double d = std::strtod(n->s, &end);
    if (end == n->s) {
        Runtime_ReportError("unable to convert string \"%s\" to float", n->s);
        VM_ReportError(c, "%s :: Execution Engine - Cannot operate on string type", HandlerName(op));
        return false;
    }
    n->t = N_D;
    n->d = d;
    return true;
}

double AsDouble(const Num& n) { return n.t == N_D ? n.d : n.t == N_I ? n.i : static_cast<double>(n.l); }
int64_t AsInt64(const Num& n) { return n.t == N_L ? n.l : n.t == N_I ? n.i : static_cast<int64_t>(n.d); }

// Truncation of a real to 64 bits that stays defined outside the range.
int64_t TruncToInt64(double d)
{
    if (!(d == d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return INT64_MAX;
    if (d <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}
int32_t WrapInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// A real as the int32 of its truncation (wrapped past the int32 range).
inline int32_t RealToInt32(double d)
{
    if (d > -2147483649.0 && d < 2147483648.0)
        return static_cast<int32_t>(d);
    return WrapInt32(TruncToInt64(d));
}

struct Result
{
    NumType t; // N_D real, N_I int32, N_L int64, N_S string, N_B bool
    double d;
    int32_t i;
    int64_t l;
    StringRecord* s;
};

// Writes a result at `at` (the lowest address of the result item) after the operands were released.
uint8_t* WriteResult(const Result& r, uint8_t* end, bool asValue)
{
    if (asValue) {
        RValue v;
        v.flags = 0;
        switch (r.t) {
        case N_D: v.real = r.d; v.kind = VALUE_REAL; break;
        case N_I: v.v64 = 0; v.v32 = r.i; v.kind = VALUE_INT32; break;
        case N_L: v.v64 = r.l; v.kind = VALUE_INT64; break;
        case N_B: v.real = r.i != 0 ? 1.0 : 0.0; v.kind = VALUE_BOOL; break;
        default: v.str = r.s; v.kind = VALUE_STRING; break;
        }
        end -= 16;
        StV(end, v);
        return end;
    }
    switch (r.t) {
    case N_D: end -= 8; St<double>(end, r.d); return end;
    case N_I: end -= kNarrow; St<int32_t>(end, r.i); return end;
    case N_L: end -= 8; St<int64_t>(end, r.l); return end;
    case N_B: end -= kNarrow; St<int32_t>(end, r.i); return end;
    default: end -= 8; St<StringRecord*>(end, r.s); return end;
    }
}

StringRecord* Concat(const char* a, const char* b)
{
    const size_t la = std::strlen(a), lb = std::strlen(b);
    StringRecord* r = StringRecord::CreateWithLength(static_cast<uint32_t>(la + lb));
    std::memcpy(r->text, a, la);
    std::memcpy(r->text + la, b, lb);
    r->text[la + lb] = '\0';
    return r;
}

// Integer operation on int32 or int64 operands.
bool IntegerOp(uint32_t op, int64_t a, int64_t b, bool is32, Result* out, VMContext* c, bool shrUnsigned)
{
    int64_t v = 0;
    switch (op) {
    case OP_MUL: v = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); break;
    case OP_ADD: v = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); break;
    case OP_SUB: v = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); break;
    case OP_DIV:
        if (b == 0) {
            VM_ReportError(c, "DoDiv :: Divide by zero");
            return false;
        }
        // The smallest value by -1 wraps to itself.
        if (b == -1)
            v = static_cast<int64_t>(0 - static_cast<uint64_t>(a));
        else
            v = is32 ? int64_t{static_cast<int32_t>(a) / static_cast<int32_t>(b)} : a / b;
        break;
    case OP_REM:
    case OP_MOD:
        if (b == 0) {
            VM_ReportError(c, op == OP_REM ? "DoRem :: Divide by zero" : "DoMod :: Divide by zero");
            return false;
        }
        v = b == -1 ? 0 : a % b;
        break;
    case OP_AND: v = a & b; break;
    case OP_OR: v = a | b; break;
    case OP_XOR: v = a ^ b; break;
    case OP_SHL:
        if (is32)
            v = static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31));
        else
            v = (b & 0xFF) >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << (b & 0xFF));
        break;
    case OP_SHR:
        if (is32)
            v = shrUnsigned ? static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31)) : static_cast<int32_t>(a) >> (b & 31);
        else if ((b & 0xFF) >= 64)
            v = shrUnsigned ? 0 : (a < 0 ? -1 : 0);
        else
            v = shrUnsigned ? static_cast<int64_t>(static_cast<uint64_t>(a) >> (b & 0xFF)) : a >> (b & 0xFF);
        break;
    default:
        VM_ReportError(c, "%s :: Execution Error", HandlerName(op));
        return false;
    }
    if (is32) {
        out->t = N_I;
        out->i = WrapInt32(v);
    } else {
        out->t = N_L;
        out->l = v;
    }
    return true;
}

bool TypedBinary(uint32_t op, Num& l, Num& r, Result* out, VMContext* c, uint32_t word)
{
    const bool shrUnsigned = (word & 0x8000u) != 0;
    // Strings.
    if (l.t == N_S || r.t == N_S) {
        if (op == OP_ADD && l.t == N_S && r.t == N_S) {
            out->t = N_S;
            out->s = Concat(l.s, r.s);
            return true;
        }
        if (op == OP_MUL && r.t == N_S && l.t != N_S) {
            if (l.t == N_B) {
                VM_ReportError(c, "DoMul :: Execution Error");
                return false;
            }
            const double times = std::trunc(AsDouble(l));
            const size_t unit = std::strlen(r.s);
            const double total = times > 0 ? times * static_cast<double>(unit) : 0;
            if (total > static_cast<double>(kArrayMaxLength) * 16) {
                VM_ReportError(c, "DoMul :: string repeated %.0f times is too long", times);
                return false;
            }
            const size_t n = times > 0 ? static_cast<size_t>(times) : 0;
            StringRecord* s = StringRecord::CreateWithLength(static_cast<uint32_t>(n * unit));
            for (size_t k = 0; k < n; ++k)
                std::memcpy(s->text + k * unit, r.s, unit);
            s->text[n * unit] = '\0';
            out->t = N_S;
            out->s = s;
            return true;
        }
        if (op == OP_ADD && r.t == N_S && l.t != N_S) {
            if (l.t == N_D) {
                bool failed = false;
                const double d = String_ToRealChecked(r.s, false, &failed);
                if (failed) {
                    VM_ReportError(c, "unable to convert string \"%s\" to float", r.s);
                    return false;
                }
                out->t = N_D;
                out->d = l.d + std::trunc(d);
                return true;
            }
            if (l.t == N_I || l.t == N_L) {
                bool failed = false;
                const int64_t v = String_ToInt64Checked(r.s, false, &failed);
                if (failed) {
                    VM_ReportError(c, "unable to convert string \"%s\" to int64", r.s);
                    return false;
                }
                return IntegerOp(OP_ADD, AsInt64(l), v, l.t == N_I, out, c, false);
            }
        }
        if (op == OP_ADD || op == OP_MUL) {
            VM_ReportError(c, "%s :: Execution Error", HandlerName(op));
            return false;
        }
        if (l.t == N_S && !ParseReal(&l, c, op))
            return false;
        if (r.t == N_S && !ParseReal(&r, c, op))
            return false;
    }
    if (l.t == N_B || r.t == N_B) {
        if (l.t == N_B && r.t == N_B && (op == OP_AND || op == OP_OR || op == OP_XOR)) {
            out->t = N_B;
            out->i = op == OP_AND ? (l.i != 0 && r.i != 0) : op == OP_OR ? (l.i != 0 || r.i != 0) : ((l.i != 0) != (r.i != 0));
            return true;
        }
        VM_ReportError(c, "%s :: Execution Error", HandlerName(op));
        return false;
    }
    if (l.t == N_D || r.t == N_D) {
        const double a = AsDouble(l), b = AsDouble(r);
        out->t = N_D;
        switch (op) {
        case OP_MUL: out->d = a * b; return true;
        case OP_ADD: out->d = a + b; return true;
        case OP_SUB: out->d = a - b; return true;
        case OP_DIV: out->d = a / b; return true;
        case OP_REM: {
            const int64_t x = TruncToInt64(a), y = TruncToInt64(b);
            if (y == 0) {
                VM_ReportError(c, "DoRem :: Divide by zero");
                return false;
            }
            out->d = y == -1 ? static_cast<double>(static_cast<int64_t>(0 - static_cast<uint64_t>(x)))
                             : static_cast<double>(x / y);
            return true;
        }
        case OP_MOD:
            if (std::fabs(b) < 1e-10) {
                VM_ReportError(c, "DoMod :: Divide by zero");
                return false;
            }
            out->d = std::fmod(a, b);
            return true;
        default: {
            Result r64;
            if (!IntegerOp(op, TruncToInt64(a), TruncToInt64(b), false, &r64, c, shrUnsigned))
                return false;
            out->d = static_cast<double>(r64.l);
            return true;
        }
        }
    }
    const bool is32 = l.t == N_I && r.t == N_I;
    if (op == OP_REM) {
        // Integer quotient, as the real form gives it.
        const int64_t a = AsInt64(l), b = AsInt64(r);
        if (b == 0) {
            VM_ReportError(c, "DoRem :: Divide by zero");
            return false;
        }
        const int64_t q = b == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a / b;
        if (is32) {
            out->t = N_I;
            out->i = WrapInt32(q);
        } else {
            out->t = N_L;
            out->l = q;
        }
        return true;
    }
    return IntegerOp(op, AsInt64(l), AsInt64(r), is32, out, c, shrUnsigned);
}

uint8_t* EcmaBinary(uint32_t word, uint8_t* sp, VMContext* c);

HANDLER(DoBinary)
{
    (void)operand;
    const uint32_t op = word >> 24;
    if (((word >> 8) & 0xF) != 0)
        return EcmaBinary(word, sp, c);
    const uint32_t rt = T1(word), lt = T2(word);
    const int32_t rs = kItemSize[rt], ls = kItemSize[lt];
    if (!NeedItems(c, sp, rs + ls, HandlerName(op)))
        return sp;
    Num r, l;
    uint8_t* end = sp + rs + ls;
    if (!ReadNum(rt, sp, &r, c, op, 1) || !ReadNum(lt, sp + rs, &l, c, op, 2))
        return sp;
    Result res{};
    const bool done = TypedBinary(op, l, r, &res, c, word);
    if (!done)
        return sp;
    ReleaseItem(rt, sp);
    ReleaseItem(lt, sp + rs);
    return WriteResult(res, end, rt == 5 || lt == 5);
}

// add/sub/mul/div of two values or reals when both are reals: the loop's common case.
template <uint32_t OP>
HANDLER(DoArithFast)
{
    const uint32_t rt = T1(word), lt = T2(word);
    if (rt == 5 && lt == 5 && Depth(c, sp) >= 32) {
        const uint32_t rk = Ld<uint32_t>(sp + 12) & kRValueKindMask, lk = Ld<uint32_t>(sp + 28) & kRValueKindMask;
        if (rk == VALUE_REAL && lk == VALUE_REAL) {
            const double b = Ld<double>(sp), a = Ld<double>(sp + 16);
            const double v = OP == OP_ADD ? a + b : OP == OP_SUB ? a - b : OP == OP_MUL ? a * b : a / b;
            St<double>(sp + 16, v);
            St<uint64_t>(sp + 24, uint64_t{VALUE_REAL} << 32);
            return sp + 16;
        }
    } else if ((rt == 0 || rt == 2) && lt == 5 && Depth(c, sp) >= 24) {
        // A real or an integer over a real value (the integer taken as a real).
        if ((Ld<uint32_t>(sp + 20) & kRValueKindMask) == VALUE_REAL) {
            const double b = rt == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp)), a = Ld<double>(sp + 8);
            const double v = OP == OP_ADD ? a + b : OP == OP_SUB ? a - b : OP == OP_MUL ? a * b : a / b;
            St<double>(sp + 8, v);
            St<uint64_t>(sp + 16, uint64_t{VALUE_REAL} << 32); // flags 0, kind real: one store
            return sp + 8;
        }
    } else if (rt == 0 && lt == 0 && Depth(c, sp) >= 16) {
        const double b = Ld<double>(sp), a = Ld<double>(sp + 8);
        St<double>(sp + 8, OP == OP_ADD ? a + b : OP == OP_SUB ? a - b : OP == OP_MUL ? a * b : a / b);
        return sp + 8;
    }
    return DoBinary(word, sp, operand, c);
}

HANDLER(DoNegNot)
{
    (void)operand;
    const uint32_t op = word >> 24;
    const uint32_t t = T1(word);
    const int32_t s = kItemSize[t];
    if (!NeedItems(c, sp, s, HandlerName(op)))
        return sp;
    const uint32_t sub = (word >> 8) & 0xF;
    if (sub != 0) {
        RValue v = ItemToValue(t, sp);
        if (v.Kind() == VALUE_UNSET) {
            VM_RaiseError(c, kReferenceError, "could not find variable for unary operator");
            return sp;
        }
        RValue num;
        RValue_InitUnset(&num);
        Result res{};
        if (op == OP_NOT && sub == 1) {
            res.t = N_B;
            res.i = JS_ToBoolean(&v) ? 0 : 1;
            RValue_Free(&v);
            return WriteResult(res, sp + s, false);
        }
        int status = op == OP_NOT ? JS_ToInt32(&num, &v) : JS_ToNumber(&num, &v, false);
        if (status == JS_CONVERSION_DONE && num.Kind() == VALUE_UNSET)
            status = JS_CONVERSION_FAILED; // a kind without a conversion rule (array, pointer ...)
        if (status != JS_CONVERSION_DONE) {
            // The error throws with the operand still on the stack (the unwinder releases it);
            // while errors are captured it goes here.
            RValue_Free(&num);
            if (status == JS_CONVERSION_FAILED)
                VM_RaiseError(c, kTypeError, "%s", op == OP_NEG ? "Unary - could not convert expr to a number" : "Unary ~ could not convert expr to a number");
            DropItem(t, sp);
            return sp;
        }
        const double d = RValue_ToReal(&num);
        RValue_Free(&num);
        RValue_Free(&v);
        res.t = N_D;
        res.d = op == OP_NEG ? (sub == 1 ? -d : d) : static_cast<double>(~static_cast<int32_t>(d));
        return WriteResult(res, sp + s, true);
    }
    Num n;
    if (!ReadNum(t, sp, &n, c, op, 1))
        return sp;
    Result res{};
    if (n.t == N_S && !ParseReal(&n, c, op))
        return sp;
    if (op == OP_NEG) {
        switch (n.t) {
        case N_D: res.t = N_D; res.d = -n.d; break;
        case N_I: case N_B: res.t = N_I; res.i = static_cast<int32_t>(0u - static_cast<uint32_t>(n.i)); break;
        case N_L: res.t = N_L; res.l = static_cast<int64_t>(0 - static_cast<uint64_t>(n.l)); break;
        default: return sp;
        }
        if (t == 4)
            res.t = N_I;
    } else {
        switch (n.t) {
        case N_B: res.t = N_B; res.i = n.i == 0; break;
        case N_I: res.t = N_I; res.i = ~n.i; break;
        case N_L: res.t = N_L; res.l = ~n.l; break;
        case N_D: res.t = N_D; res.d = static_cast<double>(~TruncToInt64(n.d)); break;
        default: return sp;
        }
    }
    const bool fromString = t == 6;
    ReleaseItem(t, sp);
    if (fromString)
        return WriteResult(res, sp + s, true);
    if (t == 1 && res.t == N_D) { // .f stays a float item
        float f = static_cast<float>(res.d);
        St<float>(sp, f);
        return sp;
    }
    return WriteResult(res, sp + s, t == 5);
}

// ---- Ecma forms ------------------------------------------------------------------------------

// The operator sign an unset operand's ReferenceError names, and the TypeError of a failed
// conversion of each side.
struct EcmaTexts
{
    const char* unset;   // "could not find variable %s '-'" style, %s "before"/"after"
    const char* left;
    const char* right;
};

EcmaTexts EcmaTextsOf(uint32_t op, uint32_t sub)
{
    switch (op) {
    case OP_MUL: return {"could not find %s variable on multiply", "Could not convert left-hand-side of '*' operator to a number", "Could not convert right-hand-side of '*' operator to a number"};
    case OP_DIV: return {"could not find %s variable on div", "Could not convert left-hand-side of '/' operator to a number", "Could not convert right-hand-side of '/' operator to a number"};
    case OP_REM:
    case OP_MOD: return {"could not find %s variable on mod", "Could not convert left-hand-side of '%' operator to a number", "Could not convert right-hand-side of '%' operator to a number"};
    case OP_SUB: return {"could not find variable %s '-'", "Could not convert left-hand-side of subtraction operator to a number", "Could not convert right-hand-side of subtraction operator to a number"};
    case OP_ADD:
        return sub == 2 ? EcmaTexts{"could not find variable %s '+'", "Could not convert left-hand-side of add operator to a number # 2", "Could not convert right-hand-side of add operator to a number # 2"}
                        : EcmaTexts{"could not find variable %s '+' operator", "Could not convert left-hand-side of add operator to a number", "Could not convert right-hand-side of add operator to a number"};
    case OP_AND: return {"could not find variable %s '&'", "DoAnd - could not convert lhs expr to a number", "DoAnd - could not convert rhs expr to a number"};
    case OP_OR: return {"could not find variable %s '|'", "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"};
    case OP_XOR: return {"could not find variable %s '^'", "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"};
    case OP_SHL: return {"could not find variable %s '<<'", "DoShl - could not convert lhs expr to a number", "DoShl - could not convert rhs expr to a number"};
    default: return {"could not find variable %s '>>'", "DoShr - could not convert lhs expr to a number", "DoShr - could not convert rhs expr to a number"};
    }
}

uint8_t* EcmaBinary(uint32_t word, uint8_t* sp, VMContext* c)
{
    const uint32_t op = (word >> 24) & 0x1F;
    const uint32_t sub = (word >> 8) & 0xF;
    const uint32_t rt = T1(word), lt = T2(word);
    const int32_t rs = kItemSize[rt], ls = kItemSize[lt];
    if (!NeedItems(c, sp, rs + ls, HandlerName(op)))
        return sp;
    RValue r = ItemToValue(rt, sp), l = ItemToValue(lt, sp + rs);
    uint8_t* end = sp + rs + ls;
    const EcmaTexts texts = EcmaTextsOf(op, sub);
    if (l.Kind() == VALUE_UNSET || r.Kind() == VALUE_UNSET) {
        const bool left = l.Kind() == VALUE_UNSET;
        const bool side = op == OP_MUL || op == OP_DIV || op == OP_MOD || op == OP_REM;
        VM_RaiseError(c, kReferenceError, texts.unset, side ? (left ? "lhs" : "rhs") : (left ? "before" : "after"));
        return sp;
    }
    // The operands stay on the stack while a conversion may throw (the unwinder releases them);
    // the converted values are temporaries released on every path.
    RValueTemp lp, rp, ln, rn;
    Result res{};
    res.t = N_D;
    // A failed conversion raises the side's TypeError; a script exception already unwinding
    // (status 2) passes through.
    auto failed = [&](int status, bool left, const RValueTemp& out) {
        if (status == JS_CONVERSION_DONE && out.cell.Kind() != VALUE_UNSET)
            return false;
        if (status == JS_CONVERSION_DONE)
            status = JS_CONVERSION_FAILED; // a kind without a conversion rule (array, pointer ...)
        if (status == JS_CONVERSION_FAILED)
            VM_RaiseError(c, kTypeError, "%s", left ? texts.left : texts.right);
        return true;
    };
    const RValue* a = &l;
    const RValue* b = &r;
    if (op == OP_ADD && sub == 1) {
        if (failed(F_JS_ToPrimitive(&lp.cell, &l, -1), true, lp) || failed(F_JS_ToPrimitive(&rp.cell, &r, -1), false, rp))
            return sp;
        a = &lp.cell;
        b = &rp.cell;
        if (a->Kind() == VALUE_STRING || b->Kind() == VALUE_STRING) {
            if (failed(JS_ToString(&ln.cell, a), true, ln) || failed(JS_ToString(&rn.cell, b), false, rn))
                return sp;
            const char* x = RValue_GetStringText(&ln.cell);
            const char* y = RValue_GetStringText(&rn.cell);
            res.t = N_S;
            res.s = Concat(x != nullptr ? x : "", y != nullptr ? y : "");
            RValue_Free(&r);
            RValue_Free(&l);
            return WriteResult(res, end, true);
        }
    }
    const bool bitwise = op == OP_AND || op == OP_OR || op == OP_XOR || op == OP_SHL || op == OP_SHR;
    if (bitwise) {
        if (failed(JS_ToInt32(&ln.cell, a), true, ln) || failed(JS_ToInt32(&rn.cell, b), false, rn))
            return sp;
    } else if (failed(JS_ToNumber(&ln.cell, a, false), true, ln) || failed(JS_ToNumber(&rn.cell, b, false), false, rn)) {
        return sp;
    }
    const double x = RValue_ToReal(&ln.cell), y = RValue_ToReal(&rn.cell);
    if (bitwise) {
        const auto i = static_cast<int32_t>(x), j = static_cast<int32_t>(y);
        const uint32_t count = static_cast<uint32_t>(j) & 31;
        switch (op) {
        case OP_AND: res.d = i & j; break;
        case OP_OR: res.d = i | j; break;
        case OP_XOR: res.d = i ^ j; break;
        case OP_SHL: res.d = static_cast<int32_t>(static_cast<uint32_t>(i) << count); break;
        default: res.d = (word & 0x8000u) != 0 ? static_cast<double>(static_cast<uint32_t>(i) >> count) : (i >> count); break;
        }
    } else {
        switch (op) {
        case OP_ADD: res.d = x + y; break;
        case OP_SUB: res.d = x - y; break;
        case OP_MUL: res.d = x * y; break;
        case OP_DIV: res.d = x / y; break;
        default: res.d = std::fmod(x, y); break;
        }
    }
    RValue_Free(&r);
    RValue_Free(&l);
    return WriteResult(res, end, true);
}

// ---- Comparison ----------------------------------------------------------------------------

int CompareNums(Num& l, Num& r, uint32_t kind, VMContext* c, bool* error)
{
    *error = false;
    const double e = g_MathEpsilon;
    if (l.t == N_S && r.t == N_S) {
        const int cmp = std::strcmp(l.s, r.s);
        switch (kind) {
        case 1: return cmp < 0;
        case 2: return cmp <= 0;
        case 3: return cmp == 0;
        case 4: return cmp != 0;
        case 5: return cmp >= 0;
        default: return cmp > 0;
        }
    }
    if (l.t == N_S || r.t == N_S) {
        Num& s = l.t == N_S ? l : r;
        char* end = nullptr;
        const double d = std::strtod(s.s, &end);
        if (end == s.s) {
            if (kind == 3 || kind == 4)
                return kind == 4;
            Runtime_ReportError("unable to convert string \"%s\" to float", s.s);
            *error = true;
            return 0;
        }
        s.t = N_D;
        s.d = d;
    }
    auto value = [](const Num& n) { return n.t == N_B ? static_cast<double>(n.i) : AsDouble(n); };
    if ((l.t == N_L || l.t == N_I || l.t == N_B) && (r.t == N_L || r.t == N_I || r.t == N_B)) {
        const int64_t a = l.t == N_B ? l.i : AsInt64(l), b = r.t == N_B ? r.i : AsInt64(r);
        switch (kind) {
        case 1: return a < b;
        case 2: return a <= b;
        case 3: return a == b;
        case 4: return a != b;
        case 5: return a >= b;
        default: return a > b;
        }
    }
    const double a = value(l), b = value(r);
    double d = a - b;
    if (std::isinf(a) && a == b)
        d = 0;
    switch (kind) {
    case 1: return d < -e;
    case 2: return d <= e;
    case 3: return d >= -e && d <= e;
    case 4: return d < -e || d > e;
    case 5: return d >= -e;
    default: return d > e;
    }
    (void)c;
}

HANDLER(DoSet)
{
    (void)operand;
    const uint32_t kind = (word >> 8) & 0xF;
    const uint32_t rt = T1(word), lt = T2(word);
    const int32_t rs = kItemSize[rt], ls = kItemSize[lt];
    if (!NeedItems(c, sp, rs + ls, "DoSet"))
        return sp;
    uint8_t* end = sp + rs + ls;
    int result = 0;
    if (kind >= 7) {
        RValue r = ItemToValue(rt, sp), l = ItemToValue(lt, sp + rs);
        if (l.Kind() == VALUE_UNSET || r.Kind() == VALUE_UNSET) {
            const char* side = l.Kind() == VALUE_UNSET ? "before" : "after";
            if (kind <= 10)
                VM_RaiseError(c, kReferenceError, "could not find lhs variable on assignment");
            else if (kind == 11)
                VM_RaiseError(c, kReferenceError, "could not find variable %s 'in'", side);
            else if (kind >= 14)
                VM_RaiseError(c, kReferenceError, "could not find variable %s '==='/'!=='", side);
            else
                VM_RaiseError(c, kReferenceError, "could not find variable %s comparison", side);
            return sp;
        }
        switch (kind) {
        case 14: result = !JS_StrictEquals(&l, &r); break;
        case 15: result = JS_StrictEquals(&l, &r); break;
        case 12: case 13: {
            double eq = 0.0;
            if (JS_AbstractEquals(&eq, &l, &r) != 0)
                eq = 0.0;
            result = kind == 12 ? eq != 0.0 : eq == 0.0;
            break;
        }
        case 11: {
            // The operands stay on the stack while an error may throw (the unwinder releases them).
            RValueTemp text;
            const int status = JS_ToString(&text.cell, &l);
            if (status != JS_CONVERSION_DONE || RValue_GetStringText(&text.cell) == nullptr) {
                if (status != JS_CONVERSION_UNWINDING)
                    VM_RaiseError(c, kTypeError, "could not convert left-hand side of in operator to a string");
                return sp;
            }
            if (r.Kind() != VALUE_OBJECT || r.obj == nullptr) {
                VM_RaiseError(c, kTypeError, "right-hand side of in operator must be an object");
                return sp;
            }
            RValue found;
            JS_GetProperty(r.obj, &found, RValue_GetStringText(&text.cell));
            result = found.Kind() != VALUE_UNSET;
            break;
        }
        default: {
            // < and >= compare (l, r) left first; > and <= compare (r, l) with the right first.
            RValue answer;
            RValue_InitUnset(&answer);
            const bool swapped = kind == 8 || kind == 9;
            const int status = swapped ? JS_AbstractRelationalCompare(&answer, &r, &l, false)
                                       : JS_AbstractRelationalCompare(&answer, &l, &r, true);
            if (status != 0 || answer.Kind() != VALUE_REAL)
                result = 0;
            else if (kind == 7 || kind == 8)
                result = answer.real == 1.0;
            else
                result = answer.real == 0.0;
            break;
        }
        }
        RValue_Free(&r);
        RValue_Free(&l);
        end -= kNarrow;
        St<int32_t>(end, result);
        return end;
    }
    // Typed: references and kinds arithmetic cannot take compare by identity.
    if (rt == 5 || lt == 5) {
        RValue r = ItemToValue(rt, sp), l = ItemToValue(lt, sp + rs);
        auto plain = [](const RValue& v) {
            const uint32_t k = v.Kind();
            return k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_STRING || k == VALUE_INT32 || k == VALUE_INT64;
        };
        if (!plain(r) || !plain(l)) {
            bool eq;
            if (l.Kind() == VALUE_UNDEFINED && r.Kind() == VALUE_UNDEFINED)
                eq = true;
            else if ((l.Kind() == VALUE_ARRAY || r.Kind() == VALUE_ARRAY) && kind != 3 && kind != 4) {
                VM_ReportError(c, "illegal array use");
                return sp;
            } else if (l.Kind() == r.Kind() && l.Kind() != VALUE_UNDEFINED)
                eq = l.ptr == r.ptr;
            else
                eq = false;
            ReleaseItem(rt, sp);
            ReleaseItem(lt, sp + rs);
            if (kind == 3 || kind == 4)
                result = kind == 3 ? eq : !eq;
            else if (l.Kind() == r.Kind() && l.Kind() != VALUE_UNDEFINED) {
                const intptr_t a = reinterpret_cast<intptr_t>(l.ptr), b = reinterpret_cast<intptr_t>(r.ptr);
                result = kind == 1 ? a < b : kind == 2 ? a <= b : kind == 5 ? a >= b : a > b;
            } else
                result = 0;
            end -= kNarrow;
            St<int32_t>(end, result);
            return end;
        }
    }
    Num r, l;
    if (!ReadNum(rt, sp, &r, c, 21, 1) || !ReadNum(lt, sp + rs, &l, c, 21, 2))
        return sp;
    bool error = false;
    result = CompareNums(l, r, kind, c, &error);
    ReleaseItem(rt, sp);
    ReleaseItem(lt, sp + rs);
    if (error)
        result = 0;
    end -= kNarrow;
    St<int32_t>(end, result);
    return end;
}

// set of two reals or real values: the loop test's common case.
HANDLER(DoSetFast)
{
    const uint32_t rt = T1(word), lt = T2(word);
    const uint32_t kind = (word >> 8) & 0xF;
    double a, b;
    int32_t bytes;
    if (rt == 5 && lt == 5 && Depth(c, sp) >= 32 && (Ld<uint32_t>(sp + 12) & kRValueKindMask) == VALUE_REAL &&
        (Ld<uint32_t>(sp + 28) & kRValueKindMask) == VALUE_REAL) {
        b = Ld<double>(sp);
        a = Ld<double>(sp + 16);
        bytes = 32;
    } else if ((rt == 0 || rt == 2) && lt == 5 && Depth(c, sp) >= 24 &&
               (Ld<uint32_t>(sp + 20) & kRValueKindMask) == VALUE_REAL) {
        b = rt == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp));
        a = Ld<double>(sp + 8);
        bytes = 24;
    } else if (rt == 0 && lt == 0 && Depth(c, sp) >= 16) {
        b = Ld<double>(sp);
        a = Ld<double>(sp + 8);
        bytes = 16;
    } else {
        return DoSet(word, sp, operand, c);
    }
    const double e = g_MathEpsilon;
    double d = a - b;
    if (std::isinf(a) && a == b)
        d = 0;
    int32_t result;
    switch (kind) {
    case 1: result = d < -e; break;
    case 2: result = d <= e; break;
    case 3: result = d >= -e && d <= e; break;
    case 4: result = d < -e || d > e; break;
    case 5: result = d >= -e; break;
    default: result = d > e; break;
    }
    sp += bytes - kNarrow;
    St<int32_t>(sp, result);
    return sp;
}

// ---- Conversion ------------------------------------------------------------------------------

HANDLER(DoConv)
{
    (void)operand;
    const uint32_t from = T1(word), to = T2(word);
    const uint32_t sub = (word >> 8) & 0xF;
    const int32_t fs = kItemSize[from];
    if (!NeedItems(c, sp, fs, "DoConv"))
        return sp;
    uint8_t* end = sp + fs;
    if (sub == 1 || sub == 2) {
        RValue v = ItemToValue(from, sp);
        if (v.Kind() == VALUE_UNSET) {
            VM_RaiseError(c, kReferenceError, "could not find lhs variable on conv");
            return sp;
        }
        Result res{};
        if (sub == 1) {
            res.t = N_B;
            res.i = JS_ToBoolean(&v) ? 1 : 0;
            RValue_Free(&v);
            return WriteResult(res, end, false);
        }
        RValue n;
        RValue_InitUnset(&n);
        int status = JS_ToNumber(&n, &v, false);
        if (status == JS_CONVERSION_DONE && n.Kind() == VALUE_UNSET)
            status = JS_CONVERSION_FAILED; // a kind without a conversion rule (array, pointer ...)
        if (status != JS_CONVERSION_DONE) {
            RValue_Free(&n);
            if (status == JS_CONVERSION_FAILED)
                VM_RaiseError(c, kTypeError, "DoConv - could not convert expr to a number");
            DropItem(from, sp);
            return sp;
        }
        res.t = N_D;
        res.d = RValue_ToReal(&n);
        RValue_Free(&n);
        RValue_Free(&v);
        return WriteResult(res, end, true);
    }
    // Source as a typed number.
    Num n{};
    RValue whole = RValue_MakeUndefined();
    if (from == 5) {
        whole = LdV(sp);
        switch (whole.Kind()) {
        case VALUE_REAL: n.t = N_D; n.d = whole.real; break;
        case VALUE_BOOL: n.t = N_D; n.d = whole.real; break;
        case VALUE_INT32: n.t = N_I; n.i = whole.v32; break;
        case VALUE_INT64: n.t = N_L; n.l = whole.v64; break;
        case VALUE_OBJECT: n.t = N_L; n.l = static_cast<int64_t>(reinterpret_cast<intptr_t>(whole.ptr)); break;
        case VALUE_STRING: n.t = N_S; n.s = RValue_GetStringText(&whole) ? RValue_GetStringText(&whole) : ""; break;
        case VALUE_UNDEFINED: case VALUE_NULL:
            if (to == 4) {
                end -= kNarrow;
                St<int32_t>(end, 0);
                return end;
            }
            if (to == 5)
                return sp;
            VM_ReportError(c, "DoConv :1: illegal undefined/null use");
            return sp;
        case VALUE_UNSET:
            VM_ReportError(c, "DoConv :1: Could not find variable");
            return sp;
        default:
            if (to == 5)
                return sp;
            VM_ReportError(c, "DoConv :1: %s", whole.Kind() == VALUE_ARRAY ? "illegal array use" : "illegal pointer use");
            return sp;
        }
        if (to == 5)
            return sp; // a value stays as it is
    } else if (!ReadNum(from, sp, &n, c, 7, 1)) {
        return sp;
    }
    Result res{};
    char text[64];
    auto fail = [&](const char* what) {
        Runtime_ReportError("unable to convert string \"%s\" to %s", n.s, what);
    };
    switch (to) {
    case 0: case 1: {
        double d = 0;
        if (n.t == N_S) {
            bool failed = false;
            d = String_ToRealChecked(n.s, false, &failed);
            if (failed) {
                fail("float");
                return sp;
            }
        } else {
            d = n.t == N_B ? (n.i != 0 ? 1.0 : 0.0) : AsDouble(n);
        }
        if (to == 1) {
            ReleaseItem(from, sp);
            end -= kNarrow;
            St<float>(end, static_cast<float>(d));
            return end;
        }
        res.t = N_D;
        res.d = d;
        break;
    }
    case 2: case 3: {
        int64_t v = 0;
        if (n.t == N_S) {
            bool failed = false;
            v = String_ToInt64Checked(n.s, false, &failed);
            if (failed) {
                fail("int64");
                return sp;
            }
        } else if (n.t == N_B) {
            v = n.i != 0;
        } else {
            v = n.t == N_D ? TruncToInt64(n.d) : AsInt64(n);
        }
        if (to == 2) {
            res.t = N_I;
            res.i = WrapInt32(v);
        } else {
            res.t = N_L;
            res.l = v;
        }
        break;
    }
    case 4:
        res.t = N_B;
        if (n.t == N_S) {
            bool value = false;
            if (!String_ToBool(n.s, &value)) {
                fail("bool");
                return sp;
            }
            res.i = value;
        } else {
            res.i = n.t == N_D ? n.d > 0.5 : n.t == N_B ? n.i != 0 : AsInt64(n) > 0;
        }
        break;
    case 5: {
        Result v{};
        if (from == 6) {
            // The record moves into a string value.
            RValue s = ItemToValue(6, sp);
            end -= 16;
            StV(end, s);
            return end;
        }
        if (from == 4) {
            RValue b = RValue_MakeBool(n.i != 0);
            end -= 16;
            StV(end, b);
            return end;
        }
        if (n.t == N_L) {
            v.t = N_L;
            v.l = n.l;
        } else {
            v.t = N_D;
            v.d = AsDouble(n);
        }
        return WriteResult(v, end, true);
    }
    case 6:
        if (from == 6)
            return sp;
        switch (n.t) {
        case N_D: std::snprintf(text, sizeof text, "%g", n.d); break;
        case N_I: std::snprintf(text, sizeof text, "%d", n.i); break;
        case N_L: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n.l)); break;
        case N_B: std::snprintf(text, sizeof text, "%s", n.i != 0 ? "true" : "false"); break;
        case N_S: {
            RValue s;
            s.str = NewRecord(n.s);
            ReleaseItem(from, sp);
            end -= 8;
            St<StringRecord*>(end, s.str);
            return end;
        }
        default: return sp;
        }
        res.t = N_S;
        res.s = NewRecord(text);
        break;
    default:
        VM_ReportError(c, "DoConv :: Execution Error");
        return sp;
    }
    ReleaseItem(from, sp);
    return WriteResult(res, end, false);
}

HANDLER(DoConvIntToReal)
{
    (void)word;
    (void)operand;
    if (!NeedItems(c, sp, kNarrow, "DoConv"))
        return sp;
    const double d = Ld<int32_t>(sp);
    sp = Room(sp, c, 16 - kNarrow) - (16 - kNarrow);
    StV(sp, RValue_MakeReal(d));
    return sp;
}

// ---- Branches ------------------------------------------------------------------------------

inline void Jump(uint32_t word, VMContext* c)
{
    const int32_t offset = static_cast<int32_t>(word << 9) >> 9;
    c->pc = c->current + offset * 4;
    c->index = c->offsetMap[c->pc / 4];
}

// The jumps of with blocks (back into the body, or past one with nothing to visit) count
// towards the branch budget too, so a bounded run cannot loop through them for ever.
uint32_t s_withJumps = 0;
inline void CountWithJump()
{
    if (s_branchBudget > 0 && (++s_withJumps & 0xFFF) == 0 && --s_branchBudget == 0)
        throw VMBranchBudgetSpent{};
}

inline void CountBranch()
{
    if ((++s_branchCounter & 0xFFF) == 0) {
        Win32_PumpMessages();
        if (s_branchBudget > 0 && --s_branchBudget == 0)
            throw VMBranchBudgetSpent{};
    }
}

HANDLER(DoBranch)
{
    (void)operand;
    CountBranch();
    Jump(word, c);
    return sp;
}

HANDLER(DoBranchTrue)
{
    (void)operand;
    CountBranch();
    if (!NeedItems(c, sp, kNarrow, "DoBranchTrue"))
        return sp;
    if (Ld<int32_t>(sp) != 0)
        Jump(word, c);
    return sp + kNarrow;
}

HANDLER(DoBranchFalse)
{
    (void)operand;
    CountBranch();
    if (!NeedItems(c, sp, kNarrow, "DoBranchFalse"))
        return sp;
    if (Ld<int32_t>(sp) == 0)
        Jump(word, c);
    return sp + kNarrow;
}

// ---- With ----------------------------------------------------------------------------------

// The with record on the stack: one 16-byte item holding the iterator's heap copy.
HANDLER(DoPushEnv)
{
    (void)operand;
    RValue target;
    uint8_t* base;
    if ((word & 0x00800000u) != 0) {
        if (!NeedItems(c, sp, 16, "DoPushEnv"))
            return sp;
        target = LdV(sp);
        base = sp + 16;
        if (target.Kind() != VALUE_OBJECT) {
            VM_ReportError(c, "FOo");
            RValue_Free(&target);
            return base;
        }
    } else {
        if (!NeedItems(c, sp, kNarrow, "DoPushEnv"))
            return sp;
        const int32_t code = Ld<int32_t>(sp);
        base = sp + kNarrow;
        if (code == -9) {
            if (!NeedItems(c, base, 16, "DoPushEnv"))
                return sp;
            target = LdV(base);
            base += 16;
        } else if (code == -5 || code == -7) {
            VM_ReportError(c, code == -5 ? "Cannot use global in with statement" : "Cannot use local in with statement");
            return base;
        } else {
            target = RValue_MakeReal(code);
        }
    }
    auto* it = static_cast<WithIterator*>(MM_ALLOC(sizeof(WithIterator), true));
    std::memset(it, 0, sizeof *it);
    s_withRecords.push_back(it);
    int32_t count;
    {
        // A target the iteration refuses: the record goes; the target is still on the stack.
        ReleaseOnThrow onThrow{[&] {
            VM_WithEnd(it, &c->self, &c->other);
            s_withRecords.erase(std::find(s_withRecords.begin(), s_withRecords.end(), it));
            MM_FREE(it);
        }};
        count = VM_WithBegin(it, &c->self, &c->other, &target);
    }
    RValue_Free(&target);
    base = Room(base, c, 16) - 16; // (the record takes more than the instance code it replaces)
    RValue record = RValue_MakePtr(it);
    StV(base, record);
    if (count <= 0) {
        // Nothing to visit: straight to the matching popenv, which ends the block.
        Jump(word, c);
        CountWithJump();
        c->pc -= 0; // popenv runs and finds the list exhausted
    }
    return base;
}

HANDLER(DoPopEnv)
{
    (void)operand;
    if (!NeedItems(c, sp, 16, "DoPopEnv"))
        return sp;
    RValue record = LdV(sp);
    auto* it = static_cast<WithIterator*>(record.ptr);
    // Only a record that pushenv made and that is still open: any other ptr value is refused.
    auto open = std::find(s_withRecords.rbegin(), s_withRecords.rend(), it);
    if (record.Kind() != VALUE_PTR || it == nullptr || open == s_withRecords.rend()) {
        VM_ReportError(c, "DoPopEnv :: with record missing");
        return sp;
    }
    if (((word >> 16) & 0xFF) != 0xF0 && VM_WithNext(it, &c->self, nullptr)) {
        Jump(word, c);
        CountWithJump();
        return sp;
    }
    VM_WithEnd(it, &c->self, &c->other);
    s_withRecords.erase(std::next(open).base());
    MM_FREE(it);
    return sp + 16;
}

// ---- Calls ---------------------------------------------------------------------------------

uint8_t* StoreCallResult(uint8_t* returnAt, const RValue& result)
{
    returnAt -= 16;
    StV(returnAt, result);
    return returnAt;
}

uint8_t* CallMethodValue(uint32_t word, uint8_t* sp, VMContext* c)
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
            ReleaseOnThrow onThrow{[&] {
                c->self = savedSelf;
                ReleaseLocals(locals);
            }};
            entered = CallScript(method->m_script, argc, args, c, locals, VM_FunctionLength(method));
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
    } else if (method->m_compiled != nullptr || (method->m_script != nullptr && method->m_script->m_compiled != nullptr)) {
        CompiledFunction f = method->m_compiled != nullptr ? method->m_compiled : method->m_script->m_compiled->function;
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
    uint8_t* returnAt = PopFrame(c);
    return StoreCallResult(returnAt, result);
}

HANDLER(DoExit)
{
    (void)word;
    (void)operand;
    ReleaseLeftovers(c, sp);
    if (c->depth <= 0) {
        c->pc = c->codeSize;
        return ValueStackTop(c); // no result
    }
    uint8_t* returnAt = PopFrame(c);
    return StoreCallResult(returnAt, RValue_MakeUndefined());
}

// ---- Discard and break ------------------------------------------------------------------------

uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* c);

HANDLER(DoPopNull)
{
    if (word > 0xFEFFFFFFu)
        return DoBreak(word, sp, operand, c);
    const uint32_t type = T1(word);
    const int32_t s = kItemSize[type];
    if (!NeedItems(c, sp, s, "DoPopNull"))
        return sp;
    if (type == 5) {
        RValue v = LdV(sp);
        if (v.Kind() == VALUE_UNSET) {
            VM_RaiseError(c, kReferenceError, "DoPopNull : Could not find variable");
            return sp + 16;
        }
        RValue_Free(&v);
    } else if (type == 6) {
        ReleaseItem(6, sp);
    }
    return sp + s;
}

uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* c)
{
    const int32_t sub = static_cast<int16_t>(word & 0xFFFF);
    switch (sub) {
    case 0: {
        // Debugger break: without a debugger server the instruction it stands in for runs as is.
        (void)operand;
        return sp;
    }
    case -1: {
        if (!NeedItems(c, sp, kNarrow, "chkindex"))
            return sp;
        const int32_t index = Ld<int32_t>(sp);
        if (index < 0)
            VM_ReportError(c, "Array index must be positive");
        else if (index >= 32000)
            VM_ReportError(c, "Array index must be < %d", 32000);
        return sp;
    }
    case -2: { // pushaf
        if (!NeedItems(c, sp, kNarrow + 16, "pushaf"))
            return sp;
        const int32_t index = Ld<int32_t>(sp);
        RValue array = LdV(sp + kNarrow);
        RValue cell = array;
        if (array.Kind() == VALUE_PTR) {
            if (!ValidElementReference(array)) {
                StV(sp + kNarrow, RValue_MakeUndefined());
                Runtime_ReportError("Array setup incorrect");
                return sp + kNarrow;
            }
            cell = *static_cast<RValue*>(array.ptr);
        }
        RValue out;
        RValue_InitUnset(&out);
        ArrayIndexError_Clear();
        const bool ok = Array_GetElement(&out, &cell, nullptr, index, false, false);
        if (array.Kind() != VALUE_PTR)
            RValue_Free(&array);
        if (!ok && ArrayIndexError.set) {
            RValue_Free(&out);
            StV(sp + kNarrow, RValue_MakeUndefined());
            VM_ReportError(c, "Variable Index [%d] out of range [%d]", ArrayIndexError.index, ArrayIndexError.length);
            return sp + kNarrow;
        }
        StV(sp + kNarrow, out);
        return sp + kNarrow;
    }
    case -3: { // popaf
        if (!NeedItems(c, sp, kNarrow + 32, "popaf"))
            return sp;
        const int32_t index = Ld<int32_t>(sp);
        RValue reference = LdV(sp + kNarrow);
        RValue value = LdV(sp + kNarrow + 16);
        if (!ValidElementReference(reference)) {
            DropItem(5, sp + kNarrow);
            DropItem(5, sp + kNarrow + 16);
            Runtime_ReportError("Array setup incorrect");
            return sp + kNarrow + 32;
        }
        {
            GCContextScope gc(g_CurrentArrayContainer);
            Array_SetElement(static_cast<RValue*>(reference.ptr), &value, nullptr, index);
        }
        g_CurrentArrayContainer = nullptr;
        RValue_Free(&value);
        return sp + kNarrow + 32;
    }
    case -4: { // pushac
        if (!NeedItems(c, sp, kNarrow + 16, "pushac"))
            return sp;
        const int32_t index = Ld<int32_t>(sp);
        RValue array = LdV(sp + kNarrow);
        if (array.Kind() == VALUE_PTR && !ValidElementReference(array)) {
            Runtime_ReportError("variable is not an array");
            return sp + kNarrow;
        }
        RValue* cell = array.Kind() == VALUE_PTR ? static_cast<RValue*>(array.ptr) : &array;
        if (cell == nullptr || cell->Kind() != VALUE_ARRAY || cell->arr == nullptr) {
            Runtime_ReportError("variable is not an array");
            return sp + kNarrow;
        }
        RefDynamicArrayOfRValue* outer = cell->arr;
        if (index < 0 || index >= kArrayMaxLength) {
            Runtime_ReportError("Variable Index [%d] out of range [%d]", index, outer->length);
            return sp + kNarrow;
        }
        Array_ClaimOwner(outer);
        if (index >= outer->length && !Array_Resize(outer, index + 1)) {
            Runtime_ReportError("Variable Index [%d] out of range [%d]", index, outer->length);
            return sp + kNarrow;
        }
        RValue* element = &outer->elements[index];
        if (element->Kind() != VALUE_ARRAY) {
            RefDynamicArrayOfRValue* inner = Array_New();
            RValue fresh;
            fresh.arr = inner;
            fresh.flags = 0;
            fresh.kind = VALUE_ARRAY;
            Array_AddRef(inner);
            GCContextScope gc(outer);
            RValue_Free(element);
            *element = fresh;
        }
        if (array.Kind() != VALUE_PTR)
            RValue_Free(&array);
        StV(sp + kNarrow, RValue_MakePtr(element));
        g_CurrentArrayContainer = outer;
        return sp + kNarrow;
    }
    case -5:
        if (!NeedItems(c, sp, kNarrow, "setowner"))
            return sp;
        g_CurrentArrayOwner = Ld<int32_t>(sp);
        return sp + kNarrow;
    case -6: {
        int32_t ok = 0;
        if (c->code != nullptr)
            ok = c->code->GetStatics()->FindOwnCell(kVariableUserBase - 1) != nullptr;
        sp = Room(sp, c, kNarrow) - kNarrow;
        St<int32_t>(sp, ok);
        return sp;
    }
    case -7:
        if (c->code != nullptr) {
            RValue* cell = c->code->GetStatics()->GetOwnCell(kVariableUserBase - 1);
            if (cell != nullptr) {
                RValue_Free(cell);
                *cell = RValue_MakeReal(1.0);
            }
        }
        return sp;
    case -8:
        s_savedArrayContainer = g_CurrentArrayContainer;
        return sp;
    case -9:
        g_CurrentArrayContainer = s_savedArrayContainer;
        s_savedArrayContainer = nullptr;
        return sp;
    default:
        VM_ReportError(c, "Unhandled break instruction %08x", word & 0xFFFF);
        return sp;
    }
}

const VMHandler kHandlerTable[32] = {
    DoPush,     DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImmediate, DoPop,     DoDup,         DoConv,
    DoBinary,   DoBinary,    DoBinary,     DoBinary,      DoBinary,        DoBinary,  DoBinary,      DoBinary,
    DoBinary,   DoNegNot,    DoNegNot,     DoBinary,      DoBinary,        DoSet,     DoBranch,      DoBranchTrue,
    DoBranchFalse, DoCall,   DoPushEnv,    DoPopEnv,      DoRet,           DoExit,    DoPopNull,     DoPopNull,
};

} // namespace

// An instruction that reads the kinds it needs only at some of the depths paths reach it with:
// at any other depth it stops with an error instead of reading a wrong item.
uint8_t* VM_DoGuardedInstruction(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* c)
{
    if (!VM_DepthReadsRightKinds(c->buffer->tables, c->index - 1, Depth(c, sp))) {
        VM_ReportError(c, "%s: the instruction at offset %d finds items of other kinds than it reads",
                       c->name != nullptr ? c->name : "<unknown code>", c->current);
        return sp;
    }
    return VM_ChooseHandler(word, operand)(word, sp, operand, c);
}

namespace {

// ---- The loops -------------------------------------------------------------------------------

enum FastKind : uint8_t
{
    FAST_NONE,
    FAST_PUSH_LOCAL,
    FAST_PUSH_ARG,
    FAST_PUSH_D,
    FAST_PUSH_IMM,
    FAST_POP_LOCAL,
    FAST_ADD,
    FAST_SUB,
    FAST_MUL,
    FAST_DIV,
    FAST_SET,
    FAST_B,
    FAST_BT,
    FAST_BF,
    FAST_POPZ_V,
    // Fused runs of instructions (their first instruction carries the kind; each falls back to
    // running that first instruction alone when its values are not plain reals):
    FAST_VAR_ARITH_K,     // push.v var; push.d k; arith.d.v                 -> var op k
    FAST_VAR_ARITH_K_POP, // push.v var; push.d k; arith.d.v; pop.v.v local  -> local = var op k
    FAST_VAR_CMP_K_JUMP,  // push.v var; push.d k; set.d.v; bt/bf            -> compare and branch
    FAST_CONV_V_I,        // conv.v.i of a real
    FAST_PUSH_LOCAL_ELEM, // push.v of an element of a local array
    FAST_POP_LOCAL_ELEM,  // pop.v.v into an element of a local array (or one past its end)
    FAST_END,             // the entry after the last instruction
    FAST_VAR_ADD_K_POP,   // FAST_VAR_ARITH_K_POP whose operation is add
    FAST_VAR_LT_K_JUMP,   // FAST_VAR_CMP_K_JUMP of less than a finite constant, then bf
    FAST_CALL_SCRIPT,     // call.i of a script
    FAST_RET_V,           // ret.v
    FAST_PUSH_ELEM_AT_LOCAL, // push.v local; conv.v.i; push.v of a local array's element -> push a[local]
    FAST_POP_ELEM_AT_LOCAL,  // push.v local; conv.v.i; pop.v.v into a local array's element -> a[local] = top
    FAST_B_LT_K_JUMP,        // b to a FAST_VAR_LT_K_JUMP run: the run's test at once
    FAST_ADD_POP_LOCAL,      // add.v.v; pop.v.v local                                -> local = a + b
    FAST_STORE_LOCAL_AT_LOCAL, // push.v local; FAST_POP_ELEM_AT_LOCAL                  -> a[local] = local
    FAST_PUSH_SCOPE_VAR,       // push.v of a plain user variable of self, other, the globals, the built-in
                               // scope or the statics
    FAST_POP_SCOPE_VAR,        // pop.v.v into a plain user variable of self, other, the globals or the
                               // built-in scope
    FAST_CALL_BUILTIN,         // call.i of a built-in function
    FAST_SCOPE_ARITH_K_POP,    // push.v var; push of k; arith; pop.v.v into the same variable of self,
                               // other, the globals or the built-in scope  -> var = var op k
};

inline double ArithReal(uint8_t kind, double a, double b)
{
    switch (kind) {
    case FAST_ADD: return a + b;
    case FAST_SUB: return a - b;
    case FAST_MUL: return a * b;
    default: return a / b;
    }
}

// A comparison by the difference of its operands (one of them finite, so no infinity equals
// the other).
inline bool CompareFinite(uint32_t cmp, double d)
{
    const double e = g_MathEpsilon;
    switch (cmp) {
    case 1: return d < -e;
    case 2: return d <= e;
    case 3: return d >= -e && d <= e;
    case 4: return d < -e || d > e;
    case 5: return d >= -e;
    default: return d > e;
    }
}

inline bool CompareReal(uint32_t cmp, double a, double b)
{
    return CompareFinite(cmp, std::isinf(a) && a == b ? 0.0 : a - b);
}

// The object a plain user variable `id` of the scope (1 self, 2 other, 5 global, 6 the
// built-in scope: a globalvar's globals, else self, 16 static) lives in, or null where the
// handler decides (no instance, globals without their slots).
inline ZVObjectBase* ScopeObject(const VMContext* c, uint8_t scope, int32_t id)
{
    if (scope == 6)
        scope = Variable_IsGlobalVar(id) ? 5 : 1;
    switch (scope) {
    case 1: return Object_FromInstance(c->self);
    case 2: return Object_FromInstance(c->other);
    case 5: return g_GlobalVariables != nullptr && g_GlobalVariables->m_slotCount != 0 ? g_GlobalVariables : nullptr;
    default: return c->code != nullptr ? c->code->GetStatics() : nullptr;
    }
}

// The cell of variable `id` the object holds itself (its slot array, else its property map), or
// null. `hint` is the map entry the last lookup found; it is taken only while that entry still
// holds the id, so entries added, removed or moved by a growth never mislead it.
inline RValue* OwnVariableCell(ZVObjectBase* object, int32_t id, int32_t* hint)
{
    if (object->m_slots != nullptr && static_cast<uint32_t>(id) < static_cast<uint32_t>(object->m_slotCapacity))
        return &object->m_slots[id];
    ObjectPropertyMap* const map = object->m_properties;
    if (map == nullptr)
        return nullptr;
    int32_t entry = *hint;
    if (!map->IsUsed(entry) || map->EntryAt(entry).key != id) {
        entry = map->FindIndex(id);
        if (entry < 0)
            return nullptr;
        *hint = entry;
    }
    return map->EntryAt(entry).value;
}

inline uint8_t FusedArith(uint32_t word)
{
    switch (word >> 24) {
    case 0x0C: return FAST_ADD;
    case 0x0D: return FAST_SUB;
    case 0x08: return FAST_MUL;
    default: return FAST_DIV;
    }
}

// Runs the context until its outermost call ends. Answers the final stack pointer. The loop walks
// the decoded op stream: the common instructions run inline from their decoded operands, each
// dispatching the next one itself; every other one goes through its handler with the registers
// written back to the context first. Each inline form keeps its own indirect jump (no merging of
// the dispatch tails), so the branch predictor learns each.
// The loop starts on a 32-byte boundary, so its branches keep their places against the
// processor's 32-byte fetch windows whatever code comes before it in the program.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-crossjumping"), aligned(32)))
#else
__attribute__((aligned(32)))
#endif
uint8_t* RunInner(VMContext* c, uint8_t* sp)
{
    static void* const kLabels[] = {&&generic,   &&push_local,     &&push_arg,        &&push_d,       &&push_imm,
                                    &&pop_local, &&arith_add,      &&arith_sub,       &&arith_mul,    &&arith_div,
                                    &&set,       &&branch,         &&branch_true,     &&branch_false, &&popz_v,
                                    &&var_arith_k, &&var_arith_k_pop, &&var_cmp_k_jump, &&conv_v_i,
                                    &&push_local_elem, &&pop_local_elem, &&end_kind,   &&var_add_k_pop,
                                    &&var_lt_k_jump, &&call_script, &&ret_v, &&push_elem_at_local,
                                    &&pop_elem_at_local, &&b_lt_k_jump, &&add_pop_local,
                                    &&store_local_at_local, &&push_scope_var, &&pop_scope_var,
                                    &&call_builtin, &&scope_arith_k_pop};
    static_assert(sizeof kLabels / sizeof kLabels[0] == FAST_SCOPE_ARITH_K_POP + 1, "one label per inline form");
    const VMOp* ops;
    const VMOp* ip; // the instruction about to run
    // Registers of the running call, reloaded whenever a handler or a frame change ran.
    RValue* args;
    int32_t argc;
    const uint8_t* frameTop;
    const uint8_t* base;
    RValue* slots;     // the Locals object's slot array and its size: user variable n is slot n
    uint32_t slotCount;
    // The instruction follows from the program counter the context holds.
// The registers of the running call (its code and stack block stay).
#define VM_LOAD_CALL()                                                                                                 \
    args = c->args;                                                                                                    \
    argc = c->argc;                                                                                                    \
    frameTop = reinterpret_cast<const uint8_t*>(c->frame);                                                             \
    slots = c->locals != nullptr ? c->locals->m_slots : nullptr;                                                       \
    slotCount = slots != nullptr ? static_cast<uint32_t>(c->locals->m_slotCapacity) : 0
#define VM_LOAD()                                                                                                      \
    VM_LOAD_CALL();                                                                                                    \
    base = c->base;                                                                                                    \
    ops = c->ops;                                                                                                      \
    ip = ops + (c->pc < c->codeSize ? c->offsetMap[c->pc / 4] : c->count)
// A branch target: the byte distance of its op from the stream's start.
#define VM_TARGET(distance) reinterpret_cast<const VMOp*>(reinterpret_cast<const uint8_t*>(ops) + (distance))
// The entry after the last instruction has the end kind, so the next step needs no bound check.
#define VM_NEXT() goto* kLabels[ip->kind]
// The cell of a local that has a slot in the Locals object; any other local (an own cell of
// the object, or no Locals object at all) takes the handler.
#define VM_SLOT(name, slot)                                                                                            \
    if (static_cast<uint32_t>(slot) >= slotCount)                                                                      \
        goto generic;                                                                                                  \
    RValue* const name = &slots[(slot)]
// The variable a fused run reads: a plain local with a slot or an argument of the running call.
#define VM_SOURCE(name)                                                                                                \
    const RValue* name;                                                                                                \
    if ((ip->flags & kVMOpSourceArgument) != 0) {                                                                      \
        if (static_cast<uint32_t>(ip->a) >= static_cast<uint32_t>(argc))                                               \
            goto generic;                                                                                              \
        name = &args[ip->a];                                                                                           \
    } else {                                                                                                           \
        if (static_cast<uint32_t>(ip->a) >= slotCount)                                                                 \
            goto generic;                                                                                              \
        name = &slots[ip->a];                                                                                          \
    }

    for (;;) {
        VM_LOAD();
        VM_NEXT();

    generic : {
        const int32_t index = static_cast<int32_t>(ip - ops);
        const int32_t at = c->starts[index];
        c->pc = c->starts[index + 1];
        c->current = at;
        c->index = index + 1;
        sp = c->handlers[index](Ld<uint32_t>(c->codeWords + at), sp, c->codeWords + at + 4, c);
        VM_LOAD();
        VM_NEXT();
    }

    push_local : {
        VM_SLOT(cell, ip->a);
        if (RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_UNSET ||
            sp - base < 16 + kPushSlack)
            goto generic;
        sp -= 16;
        CopyCellWords(sp, cell);
        ++ip;
        VM_NEXT();
    }
    push_arg : {
        const int32_t n = ip->a;
        if (n >= argc || RValue_IsReferenceKind(args[n].kind) || sp - base < 16 + kPushSlack)
            goto generic;
        sp -= 16;
        CopyCellWords(sp, &args[n]);
        ++ip;
        VM_NEXT();
    }
    push_d:
        if (sp - base < 8 + kPushSlack)
            goto generic;
        sp -= 8;
        St<double>(sp, ip->k);
        ++ip;
        VM_NEXT();
    push_imm:
        if (sp - base < 4 + kPushSlack)
            goto generic;
        sp -= kNarrow;
        St<int32_t>(sp, ip->a);
        ++ip;
        VM_NEXT();
    pop_local : {
        if ((frameTop - sp) < 16)
            goto generic;
        VM_SLOT(cell, ip->a);
        const uint32_t kind = Ld<uint32_t>(sp + 12);
        if (RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_PTR ||
            RValue_IsReferenceKind(kind) || (kind & kRValueKindMask) == VALUE_PTR)
            goto generic;
        CopyCellWords(reinterpret_cast<uint8_t*>(cell), sp);
        sp += 16;
        ++ip;
        VM_NEXT();
    }
    // Reals of the three forms: .d over .v (b 0), .v over .v (b 1) and .i over .v (b 2, the
    // integer taken as a real, as the typed rules do beside a real).
#define VM_ARITH(OPERATOR)                                                                                             \
    {                                                                                                                  \
        if (ip->b != 1) {                                                                                              \
            if ((frameTop - sp) < 24 || (Ld<uint32_t>(sp + 20) & kRValueKindMask) != VALUE_REAL)                       \
                goto generic;                                                                                          \
            const double right = ip->b == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp));                  \
            St<double>(sp + 8, Ld<double>(sp + 8) OPERATOR right);                                                     \
            St<uint64_t>(sp + 16, uint64_t{VALUE_REAL} << 32); /* flags 0, kind real: one store */                     \
            sp += 8;                                                                                                   \
        } else {                                                                                                       \
            if ((frameTop - sp) < 32 || (Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_REAL ||                     \
                (Ld<uint32_t>(sp + 28) & kRValueKindMask) != VALUE_REAL)                                               \
                goto generic;                                                                                          \
            St<double>(sp + 16, Ld<double>(sp + 16) OPERATOR Ld<double>(sp));                                          \
            St<uint64_t>(sp + 24, uint64_t{VALUE_REAL} << 32);                                                         \
            sp += 16;                                                                                                  \
        }                                                                                                              \
        ++ip;                                                                                                          \
        VM_NEXT();                                                                                                     \
    }
    arith_add:
        VM_ARITH(+)
    arith_sub:
        VM_ARITH(-)
    arith_mul:
        VM_ARITH(*)
    arith_div:
        VM_ARITH(/)
#undef VM_ARITH
    set : {
        if (ip->b != 1) {
            if ((frameTop - sp) < 24 || (Ld<uint32_t>(sp + 20) & kRValueKindMask) != VALUE_REAL)
                goto generic;
            const double right = ip->b == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp));
            const int32_t r = CompareReal(ip->sub, Ld<double>(sp + 8), right);
            sp += 24 - kNarrow;
            St<int32_t>(sp, r);
        } else {
            if ((frameTop - sp) < 32 || (Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_REAL ||
                (Ld<uint32_t>(sp + 28) & kRValueKindMask) != VALUE_REAL)
                goto generic;
            const int32_t r = CompareReal(ip->sub, Ld<double>(sp + 16), Ld<double>(sp));
            sp += 32 - kNarrow;
            St<int32_t>(sp, r);
        }
        ++ip;
        VM_NEXT();
    }
    branch:
        if ((++s_branchCounter & 0xFFF) == 0)
            goto generic_branch;
        ip = VM_TARGET(ip->a);
        VM_NEXT();
    branch_true : {
        if ((++s_branchCounter & 0xFFF) == 0 || (frameTop - sp) < kNarrow)
            goto generic_branch;
        const int32_t v = Ld<int32_t>(sp);
        sp += kNarrow;
        ip = v != 0 ? VM_TARGET(ip->a) : ip + 1;
        VM_NEXT();
    }
    branch_false : {
        if ((++s_branchCounter & 0xFFF) == 0 || (frameTop - sp) < kNarrow)
            goto generic_branch;
        const int32_t v = Ld<int32_t>(sp);
        sp += kNarrow;
        ip = v == 0 ? VM_TARGET(ip->a) : ip + 1;
        VM_NEXT();
    }
    generic_branch:
        --s_branchCounter; // the handler counts it again
        goto generic;
    popz_v : {
        if ((frameTop - sp) < 16)
            goto generic;
        const uint32_t kind = Ld<uint32_t>(sp + 12) & kRValueKindMask;
        if (kind == VALUE_UNSET || RValue_IsReferenceKind(kind))
            goto generic;
        sp += 16;
        ++ip;
        VM_NEXT();
    }

    var_arith_k : {
        VM_SOURCE(cell);
        if (cell->Kind() != VALUE_REAL || sp - base < 16 + kPushSlack)
            goto generic;
        sp -= 16;
        St<double>(sp, ArithReal(ip->sub, cell->real, ip->k));
        St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);
        ip += 3;
        VM_NEXT();
    }
    // local = var op k; the operation is the op's own, or fixed by the kind.
#define VM_VAR_ARITH_K_POP(OPERATION)                                                                                  \
    {                                                                                                                  \
        VM_SOURCE(cell);                                                                                               \
        if (cell->Kind() != VALUE_REAL)                                                                                \
            goto generic;                                                                                              \
        VM_SLOT(target, ip->b);                                                                                        \
        if (RValue_IsReferenceKind(target->kind) || target->Kind() == VALUE_PTR)                                       \
            goto generic;                                                                                              \
        target->real = OPERATION;                                                                                      \
        St<uint64_t>(reinterpret_cast<uint8_t*>(target) + 8, uint64_t{VALUE_REAL} << 32);                              \
        ip += 4;                                                                                                       \
        VM_NEXT();                                                                                                     \
    }
    var_arith_k_pop:
        VM_VAR_ARITH_K_POP(ArithReal(ip->sub, cell->real, ip->k))
    var_add_k_pop:
        VM_VAR_ARITH_K_POP(cell->real + ip->k)
#undef VM_VAR_ARITH_K_POP
    conv_v_i : {
        if ((frameTop - sp) < 16 || (Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_REAL)
            goto generic;
        const int32_t v = RealToInt32(Ld<double>(sp));
        sp += 16 - kNarrow;
        St<int32_t>(sp, v);
        ++ip;
        VM_NEXT();
    }
    // Elements of a local array whose owner is already set (nothing to claim), holding plain
    // values; everything else (copy on write, references, growth without reserved room, errors)
    // takes the handler.
    // The element read: index i of the array in local slot SLOT; pushes it over POP bytes.
#define VM_PUSH_ELEMENT(SLOT, POP, STEP)                                                                               \
    {                                                                                                                  \
        VM_SLOT(cell, SLOT);                                                                                           \
        if (cell->Kind() != VALUE_ARRAY || cell->arr == nullptr || (cell->arr->owner == 0 && g_CurrentArrayOwner != 0)) \
            goto generic;                                                                                              \
        const RefDynamicArrayOfRValue* array = cell->arr;                                                              \
        if (i < 0 || i >= array->length)                                                                               \
            goto generic;                                                                                              \
        const RValue* element = &array->elements[i];                                                                   \
        if (RValue_IsReferenceKind(element->kind) || element->Kind() == VALUE_UNSET || element->Kind() == VALUE_PTR)   \
            goto generic;                                                                                              \
        g_CurrentArrayContainer = nullptr;                                                                             \
        sp += (POP) - 16;                                                                                              \
        CopyCellWords(sp, element);                                                                                    \
        ip += (STEP);                                                                                                  \
        VM_NEXT();                                                                                                     \
    }
    push_local_elem : {
        if ((frameTop - sp) < kNarrow)
            goto generic;
        const int32_t i = Ld<int32_t>(sp);
        VM_PUSH_ELEMENT(ip->a, kNarrow, 1)
    }
    push_elem_at_local : {
        VM_SLOT(index, ip->a);
        if (index->Kind() != VALUE_REAL || sp - base < 16 + kPushSlack)
            goto generic;
        const int32_t i = RealToInt32(index->real);
        VM_PUSH_ELEMENT(ip->b, 0, 3)
    }
#undef VM_PUSH_ELEMENT
    // The element write: the value at VALUE into index i of the array in local slot SLOT (or one
    // past its end, into room an earlier growth reserved); pops POP bytes.
#define VM_POP_ELEMENT(SLOT, VALUE, POP, STEP)                                                                         \
    {                                                                                                                  \
        VM_SLOT(cell, SLOT);                                                                                           \
        if (cell->Kind() != VALUE_ARRAY || cell->arr == nullptr)                                                       \
            goto generic;                                                                                              \
        RefDynamicArrayOfRValue* array = cell->arr;                                                                    \
        const uint32_t kind = Ld<uint32_t>((VALUE) + 12);                                                              \
        if (array->owner != g_CurrentArrayOwner || (array->arrayFlags & ARRAY_IMMUTABLE) != 0 || i < 0 ||              \
            RValue_IsReferenceKind(kind) || (kind & kRValueKindMask) == VALUE_PTR ||                                   \
            (kind & kRValueKindMask) == VALUE_UNSET)                                                                   \
            goto generic;                                                                                              \
        if (i >= array->length) {                                                                                      \
            if (i != array->length || array->elements == nullptr || array->capacityOf != array->elements ||            \
                i >= array->capacity)                                                                                  \
                goto generic;                                                                                          \
            array->length = i + 1;                                                                                     \
        } else if (RValue_IsReferenceKind(array->elements[i].kind) || array->elements[i].Kind() == VALUE_PTR) {        \
            goto generic;                                                                                              \
        }                                                                                                              \
        CopyCellWords(reinterpret_cast<uint8_t*>(&array->elements[i]), (VALUE));                                       \
        sp += (POP);                                                                                                   \
        ip += (STEP);                                                                                                  \
        VM_NEXT();                                                                                                     \
    }
    pop_local_elem : {
        if ((frameTop - sp) < kNarrow + 16)
            goto generic;
        const int32_t i = Ld<int32_t>(sp);
        VM_POP_ELEMENT(ip->a, sp + kNarrow, kNarrow + 16, 1)
    }
    pop_elem_at_local : {
        if ((frameTop - sp) < 16)
            goto generic;
        VM_SLOT(index, ip->a);
        if (index->Kind() != VALUE_REAL)
            goto generic;
        const int32_t i = RealToInt32(index->real);
        VM_POP_ELEMENT(ip->b, sp, 16, 3)
    }
    store_local_at_local : {
        VM_SLOT(value, ip->target);
        VM_SLOT(index, ip->a);
        if (index->Kind() != VALUE_REAL)
            goto generic;
        const int32_t i = RealToInt32(index->real);
        VM_POP_ELEMENT(ip->b, reinterpret_cast<const uint8_t*>(value), 0, 4)
    }
#undef VM_POP_ELEMENT
    // Compares var with k and branches; the comparison is the op's own, or fixed by the kind.
#define VM_VAR_CMP_K_JUMP(JUMPS)                                                                                       \
    {                                                                                                                  \
        VM_SOURCE(cell);                                                                                               \
        if (cell->Kind() != VALUE_REAL)                                                                                \
            goto generic;                                                                                              \
        if ((++s_branchCounter & 0xFFF) == 0) {                                                                        \
            --s_branchCounter;                                                                                         \
            goto generic;                                                                                              \
        }                                                                                                              \
        ip = (JUMPS) ? VM_TARGET(ip->target) : ip + 4;                                                                 \
        VM_NEXT();                                                                                                     \
    }
    var_cmp_k_jump:
        VM_VAR_CMP_K_JUMP(((ip->flags & kVMOpFiniteConstant) != 0 ? CompareFinite(ip->sub, cell->real - ip->k)
                                                                  : CompareReal(ip->sub, cell->real, ip->k)) ==
                          ((ip->flags & kVMOpJumpIfTrue) != 0))
    var_lt_k_jump:
        VM_VAR_CMP_K_JUMP(!(cell->real - ip->k < -g_MathEpsilon))
#undef VM_VAR_CMP_K_JUMP
    add_pop_local : {
        if ((frameTop - sp) < 32 || (Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_REAL ||
            (Ld<uint32_t>(sp + 28) & kRValueKindMask) != VALUE_REAL)
            goto generic;
        VM_SLOT(cell, ip->target);
        if (RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_PTR)
            goto generic;
        cell->real = Ld<double>(sp + 16) + Ld<double>(sp);
        St<uint64_t>(reinterpret_cast<uint8_t*>(cell) + 8, uint64_t{VALUE_REAL} << 32);
        sp += 32;
        ip += 2;
        VM_NEXT();
    }
    // A branch to a less-than-and-bf run (a loop's way back to its test) runs the test at once.
    b_lt_k_jump : {
        VM_SOURCE(cell);
        if (cell->Kind() != VALUE_REAL)
            goto generic; // the branch alone
        if ((++s_branchCounter & 0xFFF) == 0)
            goto generic_branch;
        if ((++s_branchCounter & 0xFFF) == 0) {
            --s_branchCounter;
            ip = VM_TARGET(ip->entry); // the test runs by itself
            VM_NEXT();
        }
        ip = cell->real - ip->k < -g_MathEpsilon ? VM_TARGET(ip->b) : VM_TARGET(ip->target);
        VM_NEXT();
    }

    // A call of a bytecode script with at least its declared arguments: the frame is pushed here;
    // everything else (padding, compiled scripts, refused code, the depth limit, tracing, static
    // prototypes) takes the handler.
    call_script : {
        const int32_t n = ip->b;
        if (ip->generation != g_VMCodeGeneration || ip->callee == nullptr) {
            // The call site checks its callee once; the check holds until code blocks change.
            CScript* script = Script_GetByIndex(ip->a);
            CCode* callee = script != nullptr ? script->m_code : nullptr;
            if (callee == nullptr || !callee->HasBytecode() || callee->m_compiled != nullptr ||
                callee->m_bytecode->tables == nullptr || !callee->m_bytecode->tables->valid ||
                !VM_KindsChecked(callee->m_bytecode->tables,
                                 InstructionOf(callee->m_bytecode->tables, callee->m_offsetInParent)) ||
                callee->m_argumentCount > n || (callee->m_flags & static_cast<int32_t>(0x80000000u)) != 0)
                goto generic;
            auto* site = const_cast<VMOp*>(ip);
            site->callee = callee;
            site->entry = callee->m_bytecode->tables->offsetMap[static_cast<uint32_t>(callee->m_offsetInParent) >> 2] *
                          static_cast<int32_t>(sizeof(VMOp));
            site->generation = g_VMCodeGeneration;
        }
        CCode* const callee = ip->callee;
        if (c->depth >= kVMMaxCallDepth || s_traceCalls || frameTop - sp < 16 * int64_t{n} ||
            sp - base < static_cast<int64_t>(sizeof(VMFrame)) + kCallSlack)
            goto generic;
        VMFrame* const frame = PushCallFrame(
            c, sp, ip->target,
            static_cast<int32_t>(reinterpret_cast<const uint8_t*>(ip + 1) - reinterpret_cast<const uint8_t*>(ops)));
        c->frame = frame;
        c->args = reinterpret_cast<RValue*>(sp);
        c->argc = n;
        const bool sameCode = callee == c->code;
        if (!sameCode)
            EnterCode(c, callee, callee->m_offsetInParent);
        SetArgumentRegisters(c);
        g_CurrentArrayOwner = reinterpret_cast<intptr_t>(c->self);
        EnterLocals(c, callee, nullptr);
        ++c->depth;
        sp = reinterpret_cast<uint8_t*>(frame);
        if (!sameCode) {
            VM_LOAD();
            VM_NEXT();
        }
        // A call of the running block (recursion): only the call's registers change (the
        // program counter is written back by the next handler that needs it).
        ip = VM_TARGET(ip->entry);
        VM_LOAD_CALL();
        VM_NEXT();
    }
    ret_v : {
        if (c->depth <= 0 || frameTop - sp != 16) // (items under the value: the handler releases them)
            goto generic;
        // The value moves as the two words it was pushed as (one wide read would wait for them).
        const uint64_t low = *reinterpret_cast<const volatile uint64_t*>(sp);
        const uint64_t high = *reinterpret_cast<const volatile uint64_t*>(sp + 8);
        auto* frame = reinterpret_cast<VMFrame*>(const_cast<uint8_t*>(frameTop));
        // Frames the loop pushed itself, with no try record and no argument holding a reference.
        bool plain = frame->returnOp >= 0 && frame->marker == kVMFrameMarker && frame->tries == nullptr;
        for (int32_t i = 0; plain && i < argc; ++i)
            plain = !RValue_IsReferenceKind(args[i].kind);
        if (!plain) {
            sp = PopFrame(c) - 16;
            St<uint64_t>(sp, low);
            St<uint64_t>(sp + 8, high);
            VM_LOAD();
            VM_NEXT();
        }
        // Back into the caller with nothing of the frame to release but its Locals.
        --c->depth;
        if (!c->localsKept)
            ReleaseLocals(c->locals);
        sp = reinterpret_cast<uint8_t*>(args) + 16 * static_cast<int64_t>(argc) - 16;
        c->self = frame->callerSelf;
        c->other = frame->callerOther;
        c->locals = frame->callerLocals;
        c->localsKept = frame->callerLocalsKept;
        c->argc = frame->callerArgumentCount;
        uint8_t* const end = c->base + c->stackSize;
        c->args = reinterpret_cast<RValue*>(end - frame->callerArgumentPosition);
        c->frame = frame->previousPosition >= 0 ? reinterpret_cast<VMFrame*>(end - frame->previousPosition) : nullptr;
        SetArgumentRegisters(c);
        g_CurrentArrayOwner = reinterpret_cast<intptr_t>(c->self);
        St<uint64_t>(sp, low);
        St<uint64_t>(sp + 8, high);
        if (frame->callerCode != c->code) {
            EnterCode(c, frame->callerCode, frame->returnPc);
            VM_LOAD();
            VM_NEXT();
        }
        ip = VM_TARGET(frame->returnOp);
        VM_LOAD_CALL();
        VM_NEXT();
    }

    // Plain user variables of self, other, the globals, the built-in scope and the statics: the
    // cell the object holds itself, found through the entry the last lookup left (checked at every
    // use). A missing or unset cell, references, pointers and every object the scope does not name
    // take the handler.
    push_scope_var : {
        ZVObjectBase* const object = ScopeObject(c, ip->sub, ip->a);
        if (object == nullptr || sp - base < 16 + kPushSlack)
            goto generic;
        const RValue* const cell = OwnVariableCell(object, ip->a, &const_cast<VMOp*>(ip)->entry);
        if (cell == nullptr || RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_UNSET ||
            cell->Kind() == VALUE_PTR)
            goto generic;
        sp -= 16;
        CopyCellWords(sp, cell);
        ++ip;
        VM_NEXT();
    }
    pop_scope_var : {
        if ((frameTop - sp) < 16)
            goto generic;
        ZVObjectBase* const object = ScopeObject(c, ip->sub, ip->a);
        if (object == nullptr)
            goto generic;
        RValue* const cell = OwnVariableCell(object, ip->a, &const_cast<VMOp*>(ip)->entry);
        const uint32_t kind = Ld<uint32_t>(sp + 12);
        if (cell == nullptr || RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_UNSET ||
            cell->Kind() == VALUE_PTR || RValue_IsReferenceKind(kind) || (kind & kRValueKindMask) == VALUE_PTR ||
            (kind & kRValueKindMask) == VALUE_UNSET)
            goto generic;
        // An assignment keeps the variable's attributes (its flags word): the value and its kind go in.
        St<uint64_t>(reinterpret_cast<uint8_t*>(cell), Ld<uint64_t>(sp));
        St<uint32_t>(reinterpret_cast<uint8_t*>(cell) + 12, kind);
        sp += 16;
        ++ip;
        VM_NEXT();
    }
    // var = var op k on a real: what the four instructions leave (the value a real, the flags
    // word the variable's own); anything else runs the push alone.
    scope_arith_k_pop : {
        ZVObjectBase* const object = ScopeObject(c, ip->sub, ip->a);
        if (object == nullptr)
            goto generic;
        RValue* const cell = OwnVariableCell(object, ip->a, &const_cast<VMOp*>(ip)->entry);
        if (cell == nullptr || cell->Kind() != VALUE_REAL)
            goto generic;
        cell->real = ArithReal(static_cast<uint8_t>(ip->b), cell->real, ip->k);
        cell->kind = VALUE_REAL;
        ip += 4;
        VM_NEXT();
    }
    // A built-in with its arguments on the stack: the handler's work without its dispatch.
    call_builtin : {
        const int32_t n = ip->b;
        if (frameTop - sp < 16 * int64_t{n} || sp - base < 16 + kPushSlack)
            goto generic;
        const int32_t index = static_cast<int32_t>(ip - ops);
        c->current = c->starts[index];
        c->pc = c->starts[index + 1];
        c->index = index + 1;
        sp = CallBuiltin(ip->a, n, sp, c);
        if (c->ops != ops || c->base != base || c->pc != c->starts[index + 1]) {
            VM_LOAD();
            VM_NEXT();
        }
        VM_LOAD_CALL(); // (the built-in may have changed the call's Locals or arguments)
        ++ip;
        VM_NEXT();
    }

    end_kind:
        c->pc = c->codeSize;
        c->index = c->count;
        if (c->depth <= 0)
            return sp;
        // A called script ran off its end: it yields the real 0.
        if (sp != frameTop)
            ReleaseCallItems(c, c->count, sp, false, frameTop);
        uint8_t* returnAt = PopFrame(c);
        sp = StoreCallResult(returnAt, RValue_MakeReal(0.0));
    }
#undef VM_LOAD
#undef VM_LOAD_CALL
#undef VM_NEXT
#undef VM_SLOT
#undef VM_SOURCE
#undef VM_TARGET
}

uint8_t* RunTraced(VMContext* c, uint8_t* sp)
{
    for (;;) {
        while (c->pc < c->codeSize) {
            const int32_t at = c->pc;
            if (s_debugHook != nullptr)
                s_debugHook(c, at);
            c->current = at;
            const uint32_t word = Ld<uint32_t>(c->codeWords + at);
            c->pc = at + 4 + VM_InstructionOperandLength(word);
            ++c->index;
            if (s_traceInstructions)
                g_DebugConsole->Output("%s [%08x] %s%s\n", c->name != nullptr ? c->name : "", static_cast<uint32_t>(at),
                                       VM_Mnemonic(word >> 24, word), VM_TypeSuffix((word >> 16) & 0xF));
            const VMHandler handler = c->handlers[c->index - 1] == VM_DoGuardedInstruction
                                          ? VM_DoGuardedInstruction
                                          : kHandlerTable[(word >> 24) & 0x1F];
            sp = handler(word, sp, c->codeWords + at + 4, c);
        }
        if (c->depth <= 0)
            return sp;
        if (sp != ValueStackTop(c))
            ReleaseCallItems(c, c->count, sp, false, ValueStackTop(c));
        uint8_t* returnAt = PopFrame(c);
        sp = StoreCallResult(returnAt, RValue_MakeReal(0.0));
    }
}

// The text form of structs in the report of an uncaught value: their own properties, never a
// "toString" of the script (which could throw again or never end).
bool StructTextWithoutScript(ZVObjectBase* object, RValue* out)
{
    CInstance* self = Object_AsInstance(object);
    Struct_DefaultToString(out, self, self, 0, nullptr);
    return true;
}

// A thrown value that no try block of any running context takes: the run-time error "Unable to
// find a handler for exception", with the value's text and its "callstack" property (or "NO
// CALLSTACK"). The text is built without running script code, and the error is always raised.
[[noreturn]] void RaiseUnhandled()
{
    RValue value = s_exception;
    RValue_InitUnset(&s_exception);
    g_VMExceptionPending = false;
    struct Release
    {
        RValue* value;
        ~Release() { RValue_Free(value); }
    } release{&value};
    TextBuilder text;
    TextBuilderScope scope(text);
    {
        ErrorCaptureScope capture;
        const StructToStringFn saved = g_StructToString;
        g_StructToString = StructTextWithoutScript;
        if (value.Kind() == VALUE_UNDEFINED || value.Kind() == VALUE_UNSET)
            text.Append("undefined");
        else
            text.AppendValue(&value);
        g_StructToString = saved;
    }
    const char* callstack = nullptr;
    if (value.Kind() == VALUE_OBJECT && value.obj != nullptr) {
        const RValue* cell = value.obj->GetOwnCellByName("callstack");
        callstack = cell != nullptr ? RValue_GetStringText(cell) : nullptr;
    }
    Runtime_ReportError("Unable to find a handler for exception %s\n%s\n", text.data != nullptr ? text.data : "",
                        callstack != nullptr ? callstack : "NO CALLSTACK");
    throw ZVKZLException("Unable to find a handler for exception");
}

uint8_t* Run(VMContext* c, uint8_t* sp)
{
    for (;;) {
        try {
            return s_traceInstructions || s_debugHook != nullptr ? RunTraced(c, sp) : RunInner(c, sp);
        } catch (const ZVKZLException& exception) {
            g_VMContext = c;
            // A value thrown by script that no running context takes becomes a run-time error
            // in the outermost run.
            if (c->outer == nullptr && g_VMExceptionPending && !AnyTryRecord(c)) {
                const RValue& thrown = exception.Value();
                if (thrown.Kind() == s_exception.Kind() && thrown.v64 == s_exception.v64)
                    RaiseUnhandled();
            }
            if (!AnyTryRecord(c))
                throw;
            const RValue value = exception.Value();
            if (!VM_UnwindToTryHandler(c, value, &sp))
                throw; // an outer run holds the handler
        }
    }
}

} // namespace


VMHandler VM_ChooseHandler(uint32_t word, const uint8_t* operand)
{
    const uint32_t op = word >> 24;
    const uint32_t h = op & 0x1F;
    const uint32_t t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
    const uint32_t sub = (word >> 8) & 0xF;
    if (op == 0x45 && t1 == 5 && t2 == 5 && static_cast<int16_t>(word & 0xFFFF) == -7)
        return DoPopLocalFast;
    if (op == 0xC0 && t1 == 5) {
        const uint32_t ref = Ld<uint32_t>(operand);
        if ((ref & 0xB0000000u) == 0xA0000000u) { // instance code in the word, no index, plain read
            if (static_cast<int16_t>(word & 0xFFFF) == -7)
                return DoPushLocalVar;
            if (static_cast<int16_t>(word & 0xFFFF) == -13)
                return DoPushArgumentFast;
        }
    }
    if (h == 7 && sub == 0 && ((word >> 16) & 0xFF) == 0x52)
        return DoConvIntToReal;
    if (op == 0xD9) {
        const int32_t id = Ld<int32_t>(operand);
        if (id < kCallableScriptBase)
            return DoCallBuiltinFast;
        if (id > kCallableExtensionBase || id == 499999)
            return DoCall;
        return DoCallScriptFast;
    }
    if (sub == 0 && ((op == 0x0C) || op == 0x0D || op == 0x08 || op == 0x09)) {
        switch (op) {
        case 0x0C: return DoArithFast<OP_ADD>;
        case 0x0D: return DoArithFast<OP_SUB>;
        case 0x08: return DoArithFast<OP_MUL>;
        default: return DoArithFast<OP_DIV>;
        }
    }
    if (op == 0x15 && sub >= 1 && sub <= 6)
        return DoSetFast;
    return kHandlerTable[h];
}

void VM_FuseKinds(VMTables* t, const uint8_t* code)
{
    auto wordAt = [&](int32_t i) { return Ld<uint32_t>(code + t->starts[i]); };
    auto isPlainVar = [&](int32_t i) {
        const uint8_t kind = t->kinds[i];
        return kind == FAST_PUSH_LOCAL || kind == FAST_PUSH_ARG;
    };
    for (int32_t i = 0; i + 2 < t->instructionCount; ++i) {
        if (t->kinds[i] == FAST_PUSH_LOCAL && t->kinds[i + 1] == FAST_CONV_V_I) {
            if (t->kinds[i + 2] == FAST_PUSH_LOCAL_ELEM)
                t->kinds[i] = FAST_PUSH_ELEM_AT_LOCAL;
            else if (t->kinds[i + 2] == FAST_POP_LOCAL_ELEM)
                t->kinds[i] = FAST_POP_ELEM_AT_LOCAL;
            continue;
        }
        if (t->kinds[i] == FAST_PUSH_SCOPE_VAR && i + 3 < t->instructionCount &&
            t->kinds[i + 3] == FAST_POP_SCOPE_VAR && (t->kinds[i + 1] == FAST_PUSH_D || t->kinds[i + 1] == FAST_PUSH_IMM)) {
            // The same variable read and written back: the same scope code and variable id.
            const uint32_t third = wordAt(i + 2);
            const uint32_t op = third >> 24;
            const bool arith = (op == 0x0C || op == 0x0D || op == 0x08 || op == 0x09) && ((third >> 8) & 0xF) == 0 &&
                               ((third >> 16) & 0xFF) == (t->kinds[i + 1] == FAST_PUSH_D ? 0x50u : 0x52u);
            const uint32_t read = Ld<uint32_t>(code + t->starts[i] + 4), written = Ld<uint32_t>(code + t->starts[i + 3] + 4);
            if (arith && (wordAt(i) & 0xFFFF) == (wordAt(i + 3) & 0xFFFF) &&
                (read & 0x07FFFFFFu) == (written & 0x07FFFFFFu))
                t->kinds[i] = FAST_SCOPE_ARITH_K_POP;
            continue;
        }
        if (!isPlainVar(i) || (t->kinds[i + 1] != FAST_PUSH_D && t->kinds[i + 1] != FAST_PUSH_IMM))
            continue;
        const uint32_t third = wordAt(i + 2);
        const uint32_t types = (third >> 16) & 0xFF;
        const uint32_t op = third >> 24;
        // The constant is a real over the value (.d.v) or an integer over it (.i.v).
        const uint32_t constantTypes = t->kinds[i + 1] == FAST_PUSH_D ? 0x50 : 0x52;
        const bool arith = (op == 0x0C || op == 0x0D || op == 0x08 || op == 0x09) && ((third >> 8) & 0xF) == 0 &&
                           types == constantTypes;
        const bool compare =
            op == 0x15 && types == constantTypes && ((third >> 8) & 0xF) >= 1 && ((third >> 8) & 0xF) <= 6;
        if (arith) {
            t->kinds[i] = FAST_VAR_ARITH_K;
            if (i + 3 < t->instructionCount && t->kinds[i + 3] == FAST_POP_LOCAL &&
                (Ld<uint32_t>(code + t->starts[i + 3] + 4) & 0xB0000000u) == 0xA0000000u)
                t->kinds[i] = op == 0x0C ? FAST_VAR_ADD_K_POP : FAST_VAR_ARITH_K_POP;
        } else if (compare && i + 3 < t->instructionCount &&
                   (t->kinds[i + 3] == FAST_BT || t->kinds[i + 3] == FAST_BF)) {
            t->kinds[i] = ((third >> 8) & 0xF) == 1 ? FAST_VAR_LT_K_JUMP : FAST_VAR_CMP_K_JUMP;
        }
    }
    t->kinds[t->instructionCount] = FAST_END;
}

void VM_DecodeOps(VMTables* t, const uint8_t* code)
{
    const auto slotOf = [](uint32_t reference) {
        return static_cast<int32_t>(reference & 0x07FFFFFFu) - kVariableUserBase;
    };
    // Branch targets are byte distances into the op stream.
    const auto targetOf = [&](int32_t at) {
        const uint32_t word = Ld<uint32_t>(code + at);
        return t->offsetMap[(at + (static_cast<int32_t>(word << 9) >> 9) * 4) / 4] * static_cast<int32_t>(sizeof(VMOp));
    };
    // The constant an integer or real push leaves.
    const auto constantOf = [&](int32_t at) {
        const uint32_t word = Ld<uint32_t>(code + at);
        if ((word >> 24) == 0xC0 && T1(word) == 0)
            return Ld<double>(code + at + 4);
        if ((word >> 24) == 0xC0 && T1(word) == 2)
            return static_cast<double>(Ld<int32_t>(code + at + 4));
        return static_cast<double>(Low16(word));
    };
    for (int32_t i = 0; i < t->instructionCount; ++i) {
        VMOp& op = t->ops[i];
        std::memset(&op, 0, sizeof op);
        const int32_t at = t->starts[i];
        const uint32_t word = Ld<uint32_t>(code + at);
        const uint8_t* operand = code + at + 4;
        const uint32_t types = (word >> 16) & 0xFF;
        uint8_t kind = t->kinds[i];
        switch (kind) {
        case FAST_NONE:
            if ((word >> 24) == 0xD9 && T1(word) == 2) {
                const int32_t id = Ld<int32_t>(operand);
                if (id >= kCallableScriptBase && id <= kCallableExtensionBase && id != 499999) {
                    kind = FAST_CALL_SCRIPT;
                    op.a = id - kCallableScriptBase;
                    op.b = static_cast<int32_t>(word & 0xFFFF);
                    op.target = t->starts[i + 1];
                }
            } else if ((word >> 24) == 0x9C && T1(word) == 5) {
                kind = FAST_RET_V;
            }
            break;
        case FAST_PUSH_LOCAL:
        case FAST_PUSH_LOCAL_ELEM:
        case FAST_POP_LOCAL_ELEM: op.a = slotOf(Ld<uint32_t>(operand)); break;
        case FAST_POP_LOCAL:
            if ((Ld<uint32_t>(operand) & 0xB0000000u) != 0xA0000000u)
                kind = FAST_NONE;
            op.a = slotOf(Ld<uint32_t>(operand));
            break;
        case FAST_PUSH_ELEM_AT_LOCAL:
        case FAST_POP_ELEM_AT_LOCAL:
            op.a = slotOf(Ld<uint32_t>(operand));
            op.b = slotOf(Ld<uint32_t>(code + t->starts[i + 2] + 4));
            break;
        case FAST_PUSH_ARG:
            op.a = Low16(word) == -15 ? NamedArgumentNumber(Ld<uint32_t>(operand))
                                      : static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
            break;
        case FAST_PUSH_D: op.k = Ld<double>(operand); break;
        case FAST_PUSH_IMM:
            op.a = (word >> 24) == 0xC0 && T1(word) == 2 ? Ld<int32_t>(operand) : Low16(word);
            break;
        case FAST_PUSH_SCOPE_VAR:
        case FAST_POP_SCOPE_VAR:
            op.sub = static_cast<uint8_t>(-Low16(word));
            op.a = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
            op.entry = -1; // the property-map entry of the last lookup (checked at every use)
            break;
        case FAST_CALL_BUILTIN:
            op.a = Ld<int32_t>(operand);
            op.b = static_cast<int32_t>(word & 0xFFFF);
            break;
        case FAST_SCOPE_ARITH_K_POP:
            op.sub = static_cast<uint8_t>(-Low16(word));
            op.a = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
            op.entry = -1;
            op.k = constantOf(t->starts[i + 1]);
            op.b = FusedArith(Ld<uint32_t>(code + t->starts[i + 2]));
            break;
        case FAST_ADD:
        case FAST_SUB:
        case FAST_MUL:
        case FAST_DIV:
        case FAST_SET:
            // Reals of .d over .v, .v over .v or .i over .v; other types take the handler.
            if (types != 0x50 && types != 0x55 && types != 0x52)
                kind = FAST_NONE;
            op.b = types == 0x55 ? 1 : types == 0x52 ? 2 : 0;
            op.sub = static_cast<uint8_t>(kind == FAST_SET ? (word >> 8) & 0xF : kind);
            break;
        case FAST_B:
        case FAST_BT:
        case FAST_BF: op.a = targetOf(at); break;
        case FAST_VAR_ARITH_K:
        case FAST_VAR_ARITH_K_POP:
        case FAST_VAR_ADD_K_POP:
        case FAST_VAR_CMP_K_JUMP:
        case FAST_VAR_LT_K_JUMP: {
            // push.v var; push of the constant; the operation; pop.v.v or the branch.
            const uint32_t reference = Ld<uint32_t>(operand);
            if (Low16(word) == -7) {
                op.a = slotOf(reference);
            } else {
                op.flags = kVMOpSourceArgument;
                op.a = Low16(word) == -15 ? NamedArgumentNumber(reference) : static_cast<int32_t>(reference & 0x07FFFFFFu);
            }
            op.k = constantOf(t->starts[i + 1]);
            const uint32_t third = Ld<uint32_t>(code + t->starts[i + 2]);
            const int32_t fourth = t->starts[i + 3];
            if (kind == FAST_VAR_CMP_K_JUMP || kind == FAST_VAR_LT_K_JUMP) {
                op.sub = static_cast<uint8_t>((third >> 8) & 0xF);
                op.target = targetOf(fourth);
                if ((Ld<uint32_t>(code + fourth) >> 24) == 0xB7)
                    op.flags |= kVMOpJumpIfTrue;
                if (std::isfinite(op.k))
                    op.flags |= kVMOpFiniteConstant;
                if (kind == FAST_VAR_LT_K_JUMP && (op.flags & (kVMOpFiniteConstant | kVMOpJumpIfTrue)) != kVMOpFiniteConstant)
                    kind = FAST_VAR_CMP_K_JUMP; // the fixed form: a finite constant, then bf
            } else {
                op.sub = FusedArith(third);
                if (kind != FAST_VAR_ARITH_K)
                    op.b = slotOf(Ld<uint32_t>(code + fourth + 4));
            }
            break;
        }
        default: break;
        }
        op.kind = kind;
    }
    std::memset(&t->ops[t->instructionCount], 0, sizeof(VMOp));
    t->ops[t->instructionCount].kind = FAST_END;
    // A branch whose target is a less-than-and-bf run takes the run's operands; its own target
    // stays in entry and the run's fall-through goes to b. An add of two values stored at once
    // into a local, and a local stored into an element, keep that local's slot in target.
    for (int32_t i = 0; i < t->instructionCount; ++i) {
        VMOp& op = t->ops[i];
        if (op.kind == FAST_PUSH_LOCAL && t->ops[i + 1].kind == FAST_POP_ELEM_AT_LOCAL) {
            const int32_t value = op.a;
            op = t->ops[i + 1];
            op.kind = FAST_STORE_LOCAL_AT_LOCAL;
            op.target = value;
            continue;
        }
        if (op.kind == FAST_ADD && op.b == 1 && t->ops[i + 1].kind == FAST_POP_LOCAL) {
            op.kind = FAST_ADD_POP_LOCAL;
            op.target = t->ops[i + 1].a;
            continue;
        }
        if (op.kind != FAST_B)
            continue;
        const int32_t to = op.a / static_cast<int32_t>(sizeof(VMOp));
        if (to >= t->instructionCount || t->ops[to].kind != FAST_VAR_LT_K_JUMP)
            continue;
        const int32_t own = op.a;
        op = t->ops[to];
        op.kind = FAST_B_LT_K_JUMP;
        op.entry = own;
        op.b = (to + 4) * static_cast<int32_t>(sizeof(VMOp));
    }
}

uint8_t VM_ChooseKind(uint32_t word, const uint8_t* operand)
{
    const uint32_t op = word >> 24;
    const uint32_t t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
    const uint32_t sub = (word >> 8) & 0xF;
    const int32_t code = static_cast<int16_t>(word & 0xFFFF);
    switch (op) {
    case 0xC0:
        if (t1 == 0)
            return FAST_PUSH_D;
        if (t1 == 2 || t1 == 15)
            return FAST_PUSH_IMM;
        if (t1 == 5 && code == -7 && (Ld<uint32_t>(operand) & 0xF0000000u) == 0x20000000u)
            return FAST_PUSH_LOCAL_ELEM;
        if (t1 == 5 && (Ld<uint32_t>(operand) & 0xB0000000u) == 0xA0000000u) {
            if (code == -7)
                return FAST_PUSH_LOCAL;
            if (code == -13 && (Ld<uint32_t>(operand) & 0x0000FF00u) == 0)
                return FAST_PUSH_ARG;
            if (code == -15 && NamedArgumentNumber(Ld<uint32_t>(operand)) >= 0)
                return FAST_PUSH_ARG;
            if ((code == -1 || code == -2 || code == -5 || code == -6 || code == -16) &&
                IsUserVariable(Ld<uint32_t>(operand)))
                return FAST_PUSH_SCOPE_VAR;
        }
        return FAST_NONE;
    case 0x84: return FAST_PUSH_IMM;
    case 0x45:
        if (t1 == 5 && t2 == 5 && code == -7 && (Ld<uint32_t>(operand) & 0xF0000000u) == 0x20000000u)
            return FAST_POP_LOCAL_ELEM;
        if (t1 == 5 && t2 == 5 && (code == -1 || code == -2 || code == -5 || code == -6) &&
            (Ld<uint32_t>(operand) & 0xB0000000u) == 0xA0000000u && IsUserVariable(Ld<uint32_t>(operand)))
            return FAST_POP_SCOPE_VAR;
        return t1 == 5 && t2 == 5 && code == -7 ? FAST_POP_LOCAL : FAST_NONE;
    case 0x07: return t1 == 5 && t2 == 2 && sub == 0 ? FAST_CONV_V_I : FAST_NONE;
    case 0x0C: return sub == 0 ? FAST_ADD : FAST_NONE;
    case 0x0D: return sub == 0 ? FAST_SUB : FAST_NONE;
    case 0x08: return sub == 0 ? FAST_MUL : FAST_NONE;
    case 0x09: return sub == 0 ? FAST_DIV : FAST_NONE;
    case 0x15: return sub >= 1 && sub <= 6 ? FAST_SET : FAST_NONE;
    case 0xB6: return FAST_B;
    case 0xB7: return FAST_BT;
    case 0xB8: return FAST_BF;
    case 0x9E: return t1 == 5 && word <= 0xFEFFFFFFu ? FAST_POPZ_V : FAST_NONE;
    case 0xD9: return t1 == 2 && Ld<int32_t>(operand) >= 0 && Ld<int32_t>(operand) < kCallableScriptBase ? FAST_CALL_BUILTIN : FAST_NONE;
    default: return FAST_NONE;
    }
}

namespace {
const char* const* s_stringOverride = nullptr;
uint32_t s_stringOverrideCount = 0;
} // namespace

void VM_SetStringTableOverride(const char* const* texts, uint32_t count)
{
    s_stringOverride = texts;
    s_stringOverrideCount = texts != nullptr ? count : 0;
}

const char* VM_StringTableText(uint32_t index)
{
    if (s_stringOverride != nullptr)
        return index < s_stringOverrideCount && s_stringOverride[index] != nullptr ? s_stringOverride[index] : "";
    if (g_DataFile.stringTable == nullptr || index >= g_DataFile.stringCount || g_DataFile.image == nullptr)
        return "";
    uint32_t at;
    std::memcpy(&at, g_DataFile.stringTable + 4ull * index, 4);
    return reinterpret_cast<const char*>(g_DataFile.image + at + 4);
}

ZVObjectBase* VM_NewLocalsObject(int32_t count)
{
    ZVObjectBase* locals = Object_AllocPooled(count > 0 ? count : 1, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    if (locals != nullptr) {
        locals->m_className = "Locals";
        locals->m_prototype = nullptr;
    }
    return locals;
}

CInstance* VM_ResolveInstance(CInstance* self, CInstance* other, int32_t target)
{
    switch (target) {
    case TARGET_SELF:
    case TARGET_BUILTIN_SELF:
        return self;
    case TARGET_OTHER:
        return other;
    default:
        break;
    }
    WithIterator it;
    std::memset(&it, 0, sizeof it);
    CInstance* s = self;
    CInstance* o = other;
    const RValue t = RValue_MakeReal(target);
    CInstance* found = nullptr;
    if (VM_WithBegin(&it, &s, &o, &t) > 0)
        found = s;
    VM_WithEnd(&it, &s, &o);
    return found;
}

RValue* VM_CurrentException() { return &s_exception; }

void VM_SetTrace(bool instructions, bool calls)
{
    s_traceInstructions = instructions;
    s_traceCalls = calls;
}

bool VM_ExecuteCode(CCode* code, CInstance* self, CInstance* other, RValue* result, ZVObjectBase* locals, int32_t argc,
                    RValue* args, int32_t /*flags*/, ZVObjectBase* arguments)
{
    if (code == nullptr || code->m_bytecode == nullptr)
        return true;
    if (!VM_PrepareTables(code->m_bytecode)) {
        const char* name = code->m_name != nullptr ? code->m_name : "<unknown code>";
        ErrorText_SetCodeFailure("%s: bytecode refused: %s", name, VM_TablesError(code->m_bytecode));
        g_DebugConsole->Output("%s\n", ErrorText_CodeFailure());
        return false;
    }
    {
        // Every instruction must find the kinds of items it reads before the block first runs
        // from this entry.
        char why[160];
        if (!VM_CheckStackKinds(code->m_bytecode, code->m_offsetInParent, why, sizeof why)) {
            const char* name = code->m_name != nullptr ? code->m_name : "<unknown code>";
            ErrorText_SetCodeFailure("%s: bytecode refused: %s", name, why);
            g_DebugConsole->Output("%s\n", ErrorText_CodeFailure());
            return false;
        }
    }
    if (s_nestedRuns >= kVMMaxNestedRuns) {
        Runtime_ReportError("nested code runs exceeded %d running %s", kVMMaxNestedRuns,
                            code->m_name != nullptr ? code->m_name : "<unknown code>");
        return true;
    }
    if (s_traceCalls)
        g_DebugConsole->Output("script = %s\n", code->m_name != nullptr ? code->m_name : "");
    if (argc < 0 || args == nullptr)
        argc = 0;

    VMContext context;
    std::memset(&context, 0, sizeof context);
    VMContext* c = &context;
    c->base = TakeStackBlock();
    c->stackSize = kStackBlockSize;
    const int32_t n = argc > code->m_argumentCount ? argc : code->m_argumentCount;
    // Arguments beyond what one block holds go to a larger one first.
    while (int64_t{n} * 16 + 16 + static_cast<int64_t>(sizeof(VMFrame)) + kCallSlack > c->stackSize) {
        uint8_t* bigger = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(c->stackSize) + kStackGrowth, false));
        ReleaseStackBlock(c->base, c->stackSize);
        c->base = bigger;
        c->stackSize += kStackGrowth;
    }
    auto* area = reinterpret_cast<RValue*>(c->base + c->stackSize - 16 - 16 * int64_t{n});
    if (argc > 0)
        std::memcpy(static_cast<void*>(area), args, 16 * static_cast<size_t>(argc));
    for (int32_t i = argc; i < n; ++i)
        area[i] = RValue_MakeUndefined();

    RValue* savedArgs = g_CurrentArguments;
    const int32_t savedArgc = g_CurrentArgumentCount;
    const int64_t savedOwner = g_CurrentArrayOwner;
    c->args = area;
    c->argc = n;
    SetArgumentRegisters(c);
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(self);

    auto* frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(area) - sizeof(VMFrame));
    std::memset(frame, 0, sizeof *frame);
    frame->marker = kVMFrameMarker;
    frame->returnOp = -1;
    frame->previousPosition = -1;
    frame->callerArgumentCount = argc;
    frame->callerArgumentPosition = PositionOf(c, area);
    c->frame = frame;
    c->self = self;
    c->other = other;
    EnterCode(c, code, code->m_offsetInParent);
    c->depth = 0;
    if (locals != nullptr) {
        c->locals = locals;
        c->localsKept = 1;
    } else if ((code->m_flags & 0x4) != 0) {
        c->locals = nullptr;
        c->localsKept = 1;
    } else {
        c->locals = VM_NewLocalsObject(LocalsSlotCount(code));
        c->localsKept = 0;
    }
    // The object model's Arguments object is the Locals object's variable 0.
    if (c->locals != nullptr && (g_GameHeader.flags & kHeaderFlagObjectModel) != 0) {
        GCContextScope context(c->locals);
        RValue* cell = c->locals->GetOwnCell(0);
        if (cell != nullptr) {
            RValue_Free(cell);
            cell->obj = arguments;
            cell->flags = PROPERTY_ENUMERABLE | PROPERTY_WRITABLE;
            cell->kind = VALUE_OBJECT;
            if (arguments != nullptr)
                GC_WriteBarrier(c->locals, arguments);
        }
    }
    LinkContext(c);
    ++s_nestedRuns;

    // Everything the run changed comes back on every path, also when an exception leaves it.
    struct Restore
    {
        VMContext* c;
        RValue* args;
        int32_t argc;
        RValue* savedArgs;
        int32_t savedArgc;
        int64_t savedOwner;
        ScratchMark scratch;
        int exceptions = std::uncaught_exceptions();
        ~Restore()
        {
            // Calls the run left (an exception passing out) release what they hold.
            if (std::uncaught_exceptions() > exceptions)
                UnwindCalls(c, false);
            while (c->depth > 0)
                PopFrame(c);
            for (VMTryRecord* record = c->frame != nullptr ? c->frame->tries : nullptr; record != nullptr;) {
                VMTryRecord* previous = record->previous;
                MM_FREE(record);
                record = previous;
            }
            UnlinkContext(c);
            --s_nestedRuns;
            // The argument area goes back to the caller (argument0 = ... is visible to it).
            if (argc > 0)
                std::memcpy(static_cast<void*>(args), c->args, 16 * static_cast<size_t>(argc));
            for (int32_t i = argc; i < c->argc; ++i)
                RValue_Free(&c->args[i]);
            g_CurrentArguments = savedArgs;
            g_CurrentArgumentCount = savedArgc;
            g_CurrentArrayOwner = savedOwner;
            ScratchText_ReleaseTo(scratch);
            if (!c->localsKept)
                ReleaseLocals(c->locals);
            ReleaseStackBlock(c->base, c->stackSize);
        }
    } restore{c, args, argc, savedArgs, savedArgc, savedOwner, ScratchText_Mark()};

    uint8_t* sp = Run(c, reinterpret_cast<uint8_t*>(c->frame));
    // Only a whole value on top is a result (the code's shapes where it ended tell).
    if (result != nullptr && sp < reinterpret_cast<uint8_t*>(c->frame) && !c->failed &&
        VM_EndHoldsValue(c->buffer->tables, reinterpret_cast<uint8_t*>(c->frame) - sp)) {
        // The top item as a value (reference taken over).
        RValue top = LdV(sp);
        RValue_Free(result);
        *result = top;
        sp += 16;
    }
    // Items still on the stack are released.
    uint8_t* top = reinterpret_cast<uint8_t*>(c->frame);
    (void)top;
    return true;
}

namespace {

// What an error report says about the running bytecode: the innermost context's self, other and
// code name, and, when the debug information has the block's lines, the line of the instruction
// being run with its "#line" name and its text.
bool ErrorContextOfRunningCode(ErrorBytecodeContext* context)
{
    static CodeSourceLine s_line; // the texts the context points at, until the next report
    const VMContext* c = g_VMContext;
    if (c == nullptr)
        return false;
    context->self = c->self;
    context->other = c->other;
    context->codeName = c->name != nullptr ? c->name : (c->code != nullptr ? c->code->m_name : nullptr);
    context->sourceName = nullptr;
    context->line = -1;
    context->lineText = nullptr;
    if (c->code != nullptr && CodeDebug_LineOf(c->code->m_index, c->current, &s_line)) {
        context->line = s_line.line;
        context->lineText = s_line.text.c_str();
        if (!s_line.name.empty())
            context->sourceName = s_line.name.c_str();
    }
    return true;
}

} // namespace

void VM_SetDebugHook(VMDebugHook hook) { s_debugHook = hook; }

const VMFrame* VM_CallerFrame(const VMContext* c, const VMFrame* frame)
{
    if (frame == nullptr || frame->previousPosition < 0 || frame->marker != kVMFrameMarker)
        return nullptr;
    return reinterpret_cast<const VMFrame*>(AddressOf(c, frame->previousPosition));
}

void VM_SetBranchBudget(uint64_t branches) { s_branchBudget = branches == 0 ? 0 : (branches + 4095) / 4096; }

bool VM_Init()
{
    VM_SetTrace(g_CommandLine.vmTrace, g_TraceCalls);
    s_branchCounter = 0;
    Code_SetBytecodeRunner(VM_ExecuteCode);
    Error_SetBytecodeContext(ErrorContextOfRunningCode);
    VM_SetJSCallFunction(JS_CallFunction);
    return true;
}

// ---- Try/catch helpers -----------------------------------------------------------------------

void VM_F_TryHook(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    VMContext* c = g_VMContext;
    if (c == nullptr || c->frame == nullptr)
        return;
    if (c->frame->marker != kVMFrameMarker) {
        std::fprintf(stderr, "VM stack corrupted: frame marker %08x\n", c->frame->marker);
        std::abort();
    }
    const int32_t catchOffset = argc > 0 ? RValue_ToInt32(&args[0]) : -1;
    const int32_t finallyOffset = argc > 1 ? RValue_ToInt32(&args[1]) : -1;
    // Offsets must name instructions of the running code.
    for (int32_t offset : {catchOffset, finallyOffset}) {
        if (offset != -1 && (offset < 0 || offset >= c->codeSize || (offset & 3) != 0 || c->offsetMap[offset / 4] < 0)) {
            Runtime_ReportError("try block handler offset %d lies outside the code", offset);
            return;
        }
    }
    auto* record = static_cast<VMTryRecord*>(MM_ALLOC(sizeof(VMTryRecord), true));
    record->previous = c->frame->tries;
    record->self = c->self;
    record->other = c->other;
    record->stackPosition = PositionOf(c, reinterpret_cast<uint8_t*>(args) + 16 * int64_t{argc});
    record->catchOffset = catchOffset;
    record->finallyOffset = finallyOffset;
    record->argumentCount = c->argc;
    record->argumentPosition = PositionOf(c, c->args);
    record->arrayOwner = g_CurrentArrayOwner;
    c->frame->tries = record;
}

void VM_F_TryUnhook(RValue*, CInstance*, CInstance*, int32_t, RValue*)
{
    VMContext* c = g_VMContext;
    if (c == nullptr || c->frame == nullptr || c->frame->tries == nullptr)
        return;
    VMTryRecord* record = c->frame->tries;
    c->self = record->self;
    c->other = record->other;
    c->frame->tries = record->previous;
    MM_FREE(record);
}

void VM_ThrowToHandler(const RValue& value)
{
    RValue thrown;
    RValue_InitUnset(&thrown);
    RValue_Copy(&thrown, &value); // the value may be the current exception itself
    RValue_Free(&s_exception);
    s_exception = thrown;
    g_VMExceptionPending = true;
    throw ZVKZLException(s_exception);
}

void VM_F_Throw(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    VM_ThrowToHandler(argc > 0 ? args[0] : RValue_MakeUndefined());
}

void VM_F_FinishCatch(RValue*, CInstance*, CInstance*, int32_t, RValue*)
{
    g_VMExceptionPending = false;
    RValue_Free(&s_exception);
    s_exception = RValue_MakeUndefined();
}

void VM_F_FinishFinally(RValue* result, CInstance*, CInstance*, int32_t, RValue*)
{
    if (!g_VMExceptionPending)
        return;
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &s_exception);
    VM_ThrowToHandler(s_exception);
}

void VM_F_GetInstance(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    CInstance* found = argc > 0 ? VM_ResolveInstance(self, other, RValue_ToInt32(&args[0])) : nullptr;
    RValue_Free(result);
    result->obj = Object_FromInstance(found);
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}
