// The virtual machine's error reports, stack item release, script exceptions and unwinding.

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

using namespace vm_detail;

namespace vm_detail {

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
    case 4: {
        RValue v = RValue_MakeBool(false);
        v.real = Ld<int32_t>(p);
        return v;
    }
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

// ---- Script exceptions -----------------------------------------------------------------------

// The instruction at a byte offset of the running code, or -1.
inline int32_t InstructionAt(const VMContext* c, int32_t offset)
{
    if (offset < 0 || offset > c->codeSize || (offset & 3) != 0)
        return -1;
    return c->offsetMap[offset / 4];
}

// Releases one stack item a shape names at p and clears it.
static void ReleaseShapeItem(VMContext* c, uint8_t tag, uint8_t* p)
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
        auto open = FindWithRecord(it);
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
// `entered` when its handler was running (the stack pointer it started with is `top`, or null when
// only the shape can tell), else the instruction took what lies under `top` and no more (a call
// whose callee returned, whose arguments went with the callee; a return). What the handler of an
// entered instruction releases itself when it throws is left to it. Where paths reach the
// instruction with different depths, the shape of the depth found on the stack is taken; nothing
// is released when no shape has that depth, nor from such an instruction when the stack
// position is not known. Under the slots an open shape names lie no strings or values (the check
// refuses code that would leave one there); with records are released from their list.
void ReleaseCallItems(VMContext* c, int32_t index, uint8_t* top, bool entered, const uint8_t* floor)
{
    if (index < 0 || c->frame == nullptr || c->code == nullptr || c->code->m_bytecode == nullptr)
        return;
    auto* const frameTop = reinterpret_cast<uint8_t*>(c->frame);
    VMStackShape shape;
    int64_t live = 0;
    int64_t under = 0; // slots under those the shape names (an open shape's)
    for (int32_t depth = 0;; ++depth) {
        if (!VM_StackShape(c->code->m_bytecode->tables, c->code->m_offsetInParent, index, depth, &shape))
            return;
        if (top == nullptr && (!entered || shape.depths != 1 || shape.open))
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
        const int64_t held = frameTop - at;
        if (held == 8 * live)
            break;
        if (shape.open && held > 8 * live && held % 8 == 0) {
            under = held / 8 - live;
            break;
        }
    }
    const int64_t keepBytes = frameTop - floor;
    if (keepBytes < 0 || keepBytes % 8 != 0)
        return;
    const int64_t keep = keepBytes / 8;
    for (int64_t k = live - 1; k >= 0 && under + k >= keep; --k) {
        const uint8_t tag = shape.tags[k];
        uint8_t* p = frameTop - 8 * (under + k + 1);
        if (tag == kVMSlotValueLow || tag == kVMSlotWithLow) {
            if (under + k - 1 < keep)
                break; // an item across the floor belongs to neither side
            ReleaseShapeItem(c, tag, p);
            --k;
        } else if (tag == kVMSlotString) {
            ReleaseShapeItem(c, tag, p);
        }
    }
}

void ReleaseWithRecords(const VMContext* c, int64_t position)
{
    while (!s_withRecords.empty() && s_withRecords.back().context == c && s_withRecords.back().position > position) {
        WithIterator* it = s_withRecords.back().iterator;
        s_withRecords.pop_back();
        CInstance* self = nullptr;
        CInstance* other = nullptr;
        VM_WithEnd(it, &self, &other);
        MM_FREE(it);
    }
}

void ReleaseAllWithRecords(const VMContext* c)
{
    for (size_t k = s_withRecords.size(); k-- > 0;) {
        if (s_withRecords[k].context != c)
            continue;
        WithIterator* it = s_withRecords[k].iterator;
        s_withRecords.erase(s_withRecords.begin() + static_cast<ptrdiff_t>(k));
        CInstance* self = nullptr;
        CInstance* other = nullptr;
        VM_WithEnd(it, &self, &other);
        MM_FREE(it);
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
// Throws one try record takes before its catch handler counts as throwing into it for ever.
constexpr int32_t kMaxHandovers = 64;
// The handover count of a record whose finally block a throw has entered.
constexpr int32_t kFinallyEntered = -1;

VMTryRecord* UnwindCalls(VMContext* c, bool toHandler)
{
    // The throw left the instruction whose handler was running: the loops record it and the stack
    // pointer before each handler. Once unwound, no instruction
    // is left for a later unwind of the same run to release from.
    uint8_t* top = c->currentTop;
    int32_t index = InstructionAt(c, c->current);
    c->current = -1;
    c->currentTop = nullptr;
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
        // A finally block entered by a throw runs outside its try block: what it throws (its
        // own rethrow at its end included) travels on to the records outside.
        while (record != nullptr && record->handovers == kFinallyEntered) {
            frame->tries = record->previous;
            FreeTryRecord(record);
            record = frame->tries;
        }
        if (record != nullptr && (record->catchOffset != -1 || record->finallyOffset != -1)) {
            ReleaseCallItems(c, index, top, entered, AddressOf(c, record->stackPosition));
            ReleaseWithRecords(c, record->stackPosition);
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

// Looks for a try record in the context's frames, popping frames without one. True when the
// context resumes at a handler (the exception value pushed).
bool VM_UnwindToTryHandler(VMContext* c, const RValue& value, uint8_t** sp)
{
    VMTryRecord* record = UnwindCalls(c, true);
    if (record == nullptr)
        return false;
    const int32_t target = record->catchOffset != -1 ? record->catchOffset : record->finallyOffset;
    if (record->catchOffset == -1) {
        // The finally part keeps the value to throw it on at its end, whatever try blocks
        // inside the part throw and catch meanwhile.
        record->handovers = kFinallyEntered;
        RValue_Free(&record->thrown);
        RValue_InitUnset(&record->thrown);
        RValue_Copy(&record->thrown, &value);
    } else if (++record->handovers > kMaxHandovers) {
        // A handler that throws into its own try block (before it leaves it) would run for
        // ever: the try block goes and the run ends with an error.
        c->frame->tries = record->previous;
        FreeTryRecord(record);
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
    g_VMExceptionPending = false;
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
            const VMTryRecord* record = frame->tries;
            while (record != nullptr && record->handovers == kFinallyEntered) // no handler any more
                record = record->previous;
            if (record != nullptr)
                return true;
            frame = frame->previousPosition >= 0 ? reinterpret_cast<VMFrame*>(AddressOf(c, frame->previousPosition))
                                                 : nullptr;
        }
    }
    return false;
}

} // namespace vm_detail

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
        if (offset != -1 &&
            (offset < 0 || offset >= c->codeSize || (offset & 3) != 0 || c->offsetMap[offset / 4] < 0)) {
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
    record->thrown = RValue_MakeUndefined();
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
    VMTryRecord* around = record->previous;
    if (record->handovers == kFinallyEntered) {
        // Code whose finally part leaves the try block first: the part's end finds the value
        // as the exception still pending.
        RValue kept;
        RValue_InitUnset(&kept);
        RValue_Copy(&kept, &record->thrown);
        RValue_Free(&s_exception);
        s_exception = kept;
        g_VMExceptionPending = true;
    } else if (record->finallyOffset != -1 && around != nullptr && around->handovers == kFinallyEntered) {
        // The finally part of this try block, reached without a throw, ends inside the part a
        // throw entered around it: that end throws nothing.
        ++around->finallyRuns;
    }
    FreeTryRecord(record);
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
    const RValue* thrown = nullptr;
    if (g_VMExceptionPending) {
        thrown = &s_exception;
    } else {
        // The finally part a throw entered ends here unless a part of a try block inside it,
        // reached without a throw, is the one ending.
        VMContext* c = g_VMContext;
        VMTryRecord* record = c != nullptr && c->frame != nullptr ? c->frame->tries : nullptr;
        if (record == nullptr || record->handovers != kFinallyEntered)
            return;
        if (record->finallyRuns > 0) {
            --record->finallyRuns;
            return;
        }
        thrown = &record->thrown;
    }
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, thrown);
    VM_ThrowToHandler(*thrown);
}

void VM_F_GetInstance(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    CInstance* found = argc > 0 ? VM_ResolveInstance(self, other, RValue_ToInt32(&args[0])) : nullptr;
    RValue_Free(result);
    result->obj = Object_FromInstance(found);
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}
