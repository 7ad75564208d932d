#pragma once
// What the virtual machine's core files share: the run's state, stack item access, frames and the
// handlers' common forms.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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
#include "Extension/Extension_Main.h"
#include "Platform/MemoryManager.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"
#include "VM/VM_Functions.h"
#include "VM/VM_Internal.h"
#include "VM/VM_Opcodes.h"

namespace vm_detail {

constexpr int32_t kStackBlockSize = 32768;
constexpr int32_t kStackGrowth = 16384;
constexpr int32_t kCallSlack = 1024;
constexpr int32_t kPushSlack = 64;

// The state of the runs (defined with the loops).
extern RValue s_exception;
extern bool s_traceInstructions;
// The debugger link's look at every instruction; while set, bytecode runs in the checked loop.
extern VMDebugHook s_debugHook;
extern bool s_traceCalls;
extern int32_t s_nestedRuns;
extern uint32_t s_branchCounter;
extern uint64_t s_branchBudget; // steps of 4,096 branches left (0: no bound)
// The loaded data file's object-model flag.
extern bool s_objectModel;
// The Locals objects waiting for the next call of their size, and the open run batches.
extern int32_t s_waitingTotal;
extern int32_t s_openBatches;
// Hands every waiting Locals object to the sized pool.
void ReleaseWaitingLocals();
// Runs the context's code to its end (the checked loop while tracing or debugging), taking the
// thrown values its try blocks handle.
uint8_t* Run(VMContext* c, uint8_t* sp);
extern RefDynamicArrayOfRValue* s_savedArrayContainer;
// A with record pushenv made that no popenv has closed yet: the context whose stack holds it and
// its position there (distance from the block's end), so every unwinding and every frame that ends
// releases the records above it whatever path pushed them.
struct OpenWith
{
    WithIterator* iterator;
    const VMContext* context;
    int64_t position;
};
// The open with records, the latest last (the innermost run's and frame's at the end).
extern std::vector<OpenWith> s_withRecords;
// The open record of an iterator (the latest first), or rend().
inline std::vector<OpenWith>::reverse_iterator FindWithRecord(const WithIterator* it)
{
    return std::find_if(s_withRecords.rbegin(), s_withRecords.rend(),
                        [it](const OpenWith& open) { return open.iterator == it; });
}
// Ends and frees the records of the context that lie deeper than `position` (a frame's or a try
// block's position), from the latest back.
void ReleaseWithRecords(const VMContext* c, int64_t position);
// Ends and frees every record of the context (its run ends).
void ReleaseAllWithRecords(const VMContext* c);

// The element cell the last pushac handed out: a ptr value is only ever used as an element
// reference when it is that cell of a live array of the current container.
bool ValidElementReference(const RValue& reference);
// The pool of stack blocks the runs take their stacks from.
uint8_t* TakeStackBlock();
void ReleaseStackBlock(uint8_t* block, int32_t size);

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
// The same for hot paths, where asking for the exceptions in flight costs more than what it
// guards: `release` runs unless Returned() was called before the scope ends.
template <class F>
struct ReleaseUnlessReturned
{
    F release;
    bool returned = false;
    void Returned() { returned = true; }
    ~ReleaseUnlessReturned()
    {
        if (!returned)
            release();
    }
};
template <class F>
ReleaseUnlessReturned(F) -> ReleaseUnlessReturned<F>;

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

// Writes a copy of a cell into the 16 bytes at `to`: plain cells by their words, cells holding a
// counted reference through RValue_Copy (the stack's item takes a reference of its own).
inline void StoreCellCopy(uint8_t* to, const RValue* cell)
{
    if (RValue_IsReferenceKind(cell->kind)) {
        RValue v;
        RValue_InitUnset(&v);
        RValue_Copy(&v, cell);
        StV(to, v);
    } else {
        CopyCellWords(to, cell);
    }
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

// The bound of a run's stack in bytes (VM_SetStackLimit).
extern int64_t s_stackLimit;
// Moves the run's stack to a larger block; every pointer into it moves with it. Past the bound it
// marks the context, whose next branch raises the overflow error (RaiseStackOverflow).
uint8_t* GrowStack(uint8_t* sp, VMContext* c);
// Reports "Stack overflow detected" for the running block (with the error capture on, the block
// ends quietly as for VM_ReportError).
void RaiseStackOverflow(VMContext* c);

inline uint8_t* Room(uint8_t* sp, VMContext* c, int64_t bytes)
{
    while (sp - c->base < bytes + kPushSlack)
        sp = GrowStack(sp, c);
    return sp;
}

inline uint8_t* ValueStackTop(const VMContext* c) { return reinterpret_cast<uint8_t*>(c->frame); }
inline int64_t Depth(const VMContext* c, const uint8_t* sp) { return ValueStackTop(c) - sp; }

// ---- Errors -----------------------------------------------------------------------------------

[[gnu::format(printf, 2, 3)]] void VM_ReportError(VMContext* c, const char* format, ...);
// Raises a script exception of an error kind of the object model (kind 5 TypeError, 3
// ReferenceError) with the formatted message; while errors are captured the block ends quietly
// as for VM_ReportError.
[[gnu::format(printf, 3, 4)]] void VM_RaiseError(VMContext* c, int kind, const char* format, ...);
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

void ReleaseItem(uint32_t type, uint8_t* p);
// Releases an item and leaves nothing for a second release where it stood.
void DropItem(uint32_t type, uint8_t* p);
// VM_ReadStackValue: one item as a value (references taken over).
RValue ItemToValue(uint32_t type, const uint8_t* p);
StringRecord* NewRecord(const char* text);

// ---- Locals and frames ---------------------------------------------------------------------------

// A Locals object that a function value captured as its scope is left to the collector.
inline void ReleaseLocals(ZVObjectBase* locals)
{
    if (locals != nullptr && (locals->m_flags & kLocalsCaptured) == 0)
        VM_ReleaseLocalsObject(locals);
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

inline int32_t LocalsSlotCount(const CCode* code)
{
    const VMBuffer* buffer = code->m_bytecode;
    if (buffer != nullptr && buffer->tables != nullptr) [[likely]]
        return code->m_localsCount > buffer->tables->localSlots ? code->m_localsCount : buffer->tables->localSlots;
    return VM_LocalsSlotCount(code);
}

inline void SetArgumentRegisters(VMContext* c)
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

void EnterCode(VMContext* c, CCode* code, int32_t pc);
// Pops the current script frame; answers the stack position where the call's result goes.
uint8_t* PopFrame(VMContext* c);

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
    frame->constructed = nullptr;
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
uint8_t* CallScript(CScript* script, int32_t argc, uint8_t* sp, VMContext* c, ZVObjectBase* locals, int32_t padTo = 0);

// ---- Instruction handlers ----------------------------------------------------------------------
// Each is (word, sp, operand, context) -> new sp; the program counter already points past the
// instruction and its operand.

#define HANDLER(name)                                                                                                  \
    uint8_t* name([[maybe_unused]] uint32_t word, uint8_t* sp, [[maybe_unused]] const uint8_t* operand, VMContext* c)

inline uint32_t T1(uint32_t word) { return (word >> 16) & 0xF; }
inline uint32_t T2(uint32_t word) { return (word >> 20) & 0xF; }
inline int32_t Low16(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }

// Truncation of a real to 64 bits that stays defined outside the range.
inline int64_t TruncToInt64(double d)
{
#if defined(__x86_64__)
    // The processor's truncation answers 0x8000000000000000 for every real it cannot convert
    // (and for -2^63 itself): only that answer takes the checks.
    const int64_t quick = _mm_cvttsd_si64(_mm_set_sd(d));
    if (quick != INT64_MIN) [[likely]]
        return quick;
#endif
    if (d > -9.2233720368547758e18 && d < 9.2233720368547758e18)
        return static_cast<int64_t>(d);
    if (!(d == d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return INT64_MAX;
    if (d <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}
inline int32_t WrapInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// A real as the int32 of its truncation (wrapped past the int32 range).
inline int32_t RealToInt32(double d)
{
#if defined(__x86_64__)
    const int32_t quick = _mm_cvttsd_si32(_mm_set_sd(d)); // (0x80000000 for what it cannot convert)
    if (quick != INT32_MIN) [[likely]]
        return quick;
#endif
    if (d > -2147483649.0 && d < 2147483648.0)
        return static_cast<int32_t>(d);
    return WrapInt32(TruncToInt64(d));
}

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

ZVObjectBase* StringAsObject(const RValue& value);

// Stores the plain value at `at` (no reference, pointer or unset) into a new own cell of the
// struct for variable `id`, which it holds in no slot and no map entry, as an assignment does;
// false (nothing done) for any other value or when its prototype has a Property object there.
bool StoreNewStructMember(ZVObjectBase* object, int32_t id, const uint8_t* at);

// The handlers of the instruction table and their specialised forms.
HANDLER(DoPush);
HANDLER(DoPushLocal);
HANDLER(DoPushGlobal);
HANDLER(DoPushBuiltin);
HANDLER(DoPushImmediate);
HANDLER(DoPushLocalVar);
HANDLER(DoPushLocalIndexed);
HANDLER(DoPushArgumentFast);
HANDLER(DoPop);
HANDLER(DoPopLocalFast);
HANDLER(DoDup);
HANDLER(DoConv);
HANDLER(DoConvIntToReal);
HANDLER(DoBinary);
HANDLER(DoBinaryFast);
template <uint32_t OP>
HANDLER(DoArithFast);
HANDLER(DoNegNot);
HANDLER(DoNegNotFast);
HANDLER(DoSet);
HANDLER(DoSetFast);
HANDLER(DoBranch);
HANDLER(DoBranchTrue);
HANDLER(DoBranchFalse);
HANDLER(DoCall);
HANDLER(DoCallBuiltinFast);
HANDLER(DoCallScriptFast);
HANDLER(DoPushEnv);
HANDLER(DoPopEnv);
HANDLER(DoRet);
HANDLER(DoExit);
HANDLER(DoPopNull);
// The array element forms of the break opcode: pushaf, popaf and pushac.
HANDLER(DoPushArrayElement);
HANDLER(DoPopArrayElement);
HANDLER(DoPushArrayContainer);
extern const std::array<VMHandler, kOpKindCount> kHandlerTable;

// Reads an operand of a plain number kind: 0 real (with .f and bool values), 1 int32, 2 int64;
// false for any other kind.
[[gnu::always_inline]] inline bool ReadPlainNum(uint32_t type, const uint8_t* p, int* kind, double* d, int64_t* l)
{
    switch (type) {
    case 0:
        *kind = 0;
        *d = Ld<double>(p);
        return true;
    case 1:
        *kind = 0;
        *d = Ld<float>(p);
        return true;
    case 2:
        *kind = 1;
        *l = Ld<int32_t>(p);
        return true;
    case 3:
        *kind = 2;
        *l = Ld<int64_t>(p);
        return true;
    case 5:
        switch (Ld<uint32_t>(p + 12) & kRValueKindMask) {
        case VALUE_REAL:
        case VALUE_BOOL:
            *kind = 0;
            *d = Ld<double>(p);
            return true;
        case VALUE_INT32:
            *kind = 1;
            *l = Ld<int32_t>(p);
            return true;
        case VALUE_INT64:
            *kind = 2;
            *l = Ld<int64_t>(p);
            return true;
        default: return false;
        }
    default: return false;
    }
}

// The typed rules on reals (one side at least a real): false where the full handler reports
// (a division by zero). The remainder of whole numbers within 2^53 is fmod's without fmod.
// x / y and x % y of whole numbers (y not 0): on 32 bits when both fit, the quicker division.
inline int64_t WholeQuotient(int64_t x, int64_t y)
{
    if (x == static_cast<int32_t>(x) && y == static_cast<int32_t>(y) && y != -1)
        return static_cast<int32_t>(x) / static_cast<int32_t>(y);
    return y == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(x)) : x / y;
}
inline int64_t WholeRemainder(int64_t x, int64_t y)
{
    if (x == static_cast<int32_t>(x) && y == static_cast<int32_t>(y) && y != -1)
        return static_cast<int32_t>(x) % static_cast<int32_t>(y);
    return y == -1 ? 0 : x % y;
}

inline double VM_RealMod(double a, double b)
{
    // Whole operands within 2^53 give fmod's exact result by the integer remainder: its sign is
    // the dividend's, also for a zero.
    constexpr double kWhole = 9007199254740992.0;
    if (a >= -kWhole && a <= kWhole && b >= -kWhole && b <= kWhole) {
        const auto x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
        if (static_cast<double>(x) == a && static_cast<double>(y) == b && y != 0) {
            const int64_t r = WholeRemainder(x, y);
            return r == 0 ? std::copysign(0.0, a) : static_cast<double>(r);
        }
    }
    return std::fmod(a, b);
}

[[gnu::always_inline]] inline bool VM_RealBinary(uint32_t op, double a, double b, bool shrUnsigned, double* out)
{
    switch (op) {
    case OP_MUL: *out = a * b; return true;
    case OP_ADD: *out = a + b; return true;
    case OP_SUB: *out = a - b; return true;
    case OP_DIV: *out = a / b; return true;
    case OP_REM: {
        const int64_t x = TruncToInt64(a), y = TruncToInt64(b);
        if (y == 0)
            return false;
        *out = static_cast<double>(WholeQuotient(x, y));
        return true;
    }
    case OP_MOD:
        if (std::fabs(b) < 1e-10)
            return false;
        *out = VM_RealMod(a, b);
        return true;
    default: break;
    }
    const int64_t x = TruncToInt64(a), y = TruncToInt64(b);
    int64_t v;
    switch (op) {
    case OP_AND: v = x & y; break;
    case OP_OR: v = x | y; break;
    case OP_XOR: v = x ^ y; break;
    case OP_SHL: v = (y & 0xFF) >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(x) << (y & 0xFF)); break;
    case OP_SHR:
        if ((y & 0xFF) >= 64)
            v = shrUnsigned ? 0 : (x < 0 ? -1 : 0);
        else
            v = shrUnsigned ? static_cast<int64_t>(static_cast<uint64_t>(x) >> (y & 0xFF)) : x >> (y & 0xFF);
        break;
    default: return false;
    }
    *out = static_cast<double>(v);
    return true;
}

// The typed rules of `op` on two integers (int64 unless both are int32): false where the full
// handler reports (a division by zero) or for an operation of no integers.
[[gnu::always_inline]] inline bool VM_IntegerBinary(uint32_t op, int64_t a, int64_t b, bool is32, bool shrUnsigned,
                                                    int64_t* out)
{
    int64_t v;
    switch (op) {
    case OP_MUL: v = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); break;
    case OP_ADD: v = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); break;
    case OP_SUB: v = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); break;
    case OP_DIV:
    case OP_REM: // (rem is the integer quotient, as the real form gives it)
        if (b == 0)
            return false;
        v = b == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a / b;
        break;
    case OP_MOD:
        if (b == 0)
            return false;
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
            v = shrUnsigned ? static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31))
                            : static_cast<int32_t>(a) >> (b & 31);
        else if ((b & 0xFF) >= 64)
            v = shrUnsigned ? 0 : (a < 0 ? -1 : 0);
        else
            v = shrUnsigned ? static_cast<int64_t>(static_cast<uint64_t>(a) >> (b & 0xFF)) : a >> (b & 0xFF);
        break;
    default: return false;
    }
    *out = v;
    return true;
}

// The typed rules of the binary operation `op` on the items of types rt (on top) and lt when both
// are plain numbers: the stack pointer after its result, or null for other kinds and for what
// the full handler reports (a division by zero). An operand that is a value makes the result
// one; reals beside integers take the real rules, two int32 stay int32, else int64.
[[gnu::always_inline]] inline uint8_t* VM_PlainBinary(uint32_t op, uint32_t rt, uint32_t lt, bool shrUnsigned,
                                                      uint8_t* sp, const uint8_t* top)
{
    const int32_t rs = kItemSize[rt], ls = kItemSize[lt];
    int rk, lk;
    double rd = 0, ld = 0;
    int64_t b = 0, a = 0;
    if (top - sp < rs + ls || !ReadPlainNum(rt, sp, &rk, &rd, &b) || !ReadPlainNum(lt, sp + rs, &lk, &ld, &a))
        return nullptr;
    uint8_t* const end = sp + rs + ls;
    const bool asValue = rt == 5 || lt == 5;
    if (rk == 0 || lk == 0) {
        double d;
        if (!VM_RealBinary(op, lk == 0 ? ld : static_cast<double>(a), rk == 0 ? rd : static_cast<double>(b),
                           shrUnsigned, &d))
            return nullptr;
        if (asValue) {
            St<double>(end - 16, d);
            St<uint64_t>(end - 8, uint64_t{VALUE_REAL} << 32);
            return end - 16;
        }
        St<double>(end - 8, d);
        return end - 8;
    }
    const bool is32 = rk == 1 && lk == 1;
    int64_t v;
    if (!VM_IntegerBinary(op, a, b, is32, shrUnsigned, &v))
        return nullptr;
    if (asValue) {
        if (is32) {
            St<uint64_t>(end - 16, static_cast<uint32_t>(WrapInt32(v)));
            St<uint64_t>(end - 8, uint64_t{VALUE_INT32} << 32);
        } else {
            St<int64_t>(end - 16, v);
            St<uint64_t>(end - 8, uint64_t{VALUE_INT64} << 32);
        }
        return end - 16;
    }
    if (is32)
        St<int32_t>(end - 8, WrapInt32(v));
    else
        St<int64_t>(end - 8, v);
    return end - 8;
}

// The comparison `kind` (1 < ... 6 >) of two plain numbers by the typed rules: two integers
// exactly, else as reals within the epsilon. The stack pointer after its .b result, or null for
// other kinds.
[[gnu::always_inline]] inline uint8_t* VM_PlainCompare(uint32_t kind, uint32_t rt, uint32_t lt, uint8_t* sp,
                                                       const uint8_t* top)
{
    const int32_t rs = kItemSize[rt], ls = kItemSize[lt];
    int rk, lk;
    double rd = 0, ld = 0;
    int64_t rl = 0, ll = 0;
    if (top - sp < rs + ls || !ReadPlainNum(rt, sp, &rk, &rd, &rl) || !ReadPlainNum(lt, sp + rs, &lk, &ld, &ll))
        return nullptr;
    int32_t result;
    if (rk != 0 && lk != 0) {
        switch (kind) {
        case 1: result = ll < rl; break;
        case 2: result = ll <= rl; break;
        case 3: result = ll == rl; break;
        case 4: result = ll != rl; break;
        case 5: result = ll >= rl; break;
        default: result = ll > rl; break;
        }
    } else {
        const double a = lk == 0 ? ld : static_cast<double>(ll), b = rk == 0 ? rd : static_cast<double>(rl);
        const double e = g_MathEpsilon;
        const double d = std::isinf(a) && a == b ? 0.0 : a - b;
        switch (kind) {
        case 1: result = d < -e; break;
        case 2: result = d <= e; break;
        case 3: result = d >= -e && d <= e; break;
        case 4: result = d < -e || d > e; break;
        case 5: result = d >= -e; break;
        default: result = d > e; break;
        }
    }
    sp += rs + ls - kNarrow;
    St<int32_t>(sp, result);
    return sp;
}

// ---- Calls and unwinding ---------------------------------------------------------------------

uint8_t* CallBuiltin(int32_t id, int32_t argc, uint8_t* sp, VMContext* c);
void LinkContext(VMContext* c);
void UnlinkContext(VMContext* c);
inline uint8_t* StoreCallResult(uint8_t* returnAt, const RValue& result)
{
    returnAt -= 16;
    StV(returnAt, result);
    return returnAt;
}

// Pops the current script frame and stores the call's result where it goes (a constructor's
// frame stores the struct its `new` made, and releases what the constructor returned); answers
// the result's position.
uint8_t* PopFrameWithResult(VMContext* c, RValue result);

void ReleaseCallItems(VMContext* c, int32_t index, uint8_t* top, bool entered, const uint8_t* floor);
void ReleaseLeftovers(VMContext* c, uint8_t* above);
VMTryRecord* UnwindCalls(VMContext* c, bool toHandler);
// Frees a try record with the value it keeps for its finally part.
inline void FreeTryRecord(VMTryRecord* record)
{
    RValue_Free(&record->thrown);
    MM_FREE(record);
}
bool VM_UnwindToTryHandler(VMContext* c, const RValue& value, uint8_t** sp);
bool AnyTryRecord(const VMContext* c);

} // namespace vm_detail
