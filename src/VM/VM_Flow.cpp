// The virtual machine's branch, with, discard and break handlers.

#include <algorithm>
#include <array>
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
#include "Support/Support_Frame.h"
#include "VM/VM_CoreInternal.h"
#include "VM/VM_Opcodes.h"

using namespace vm_detail;

namespace vm_detail {

// ---- Branches ------------------------------------------------------------------------------

inline void Jump(uint32_t word, VMContext* c)
{
    const int32_t offset = static_cast<int32_t>(word << 9) >> 9;
    c->pc = c->current + offset * 4;
    c->index = c->offsetMap[c->pc / 4];
}

// The jumps of with blocks (back into the body, or past one with nothing to visit) count
// towards the branch budget too, so a bounded run cannot loop through them for ever; a stack
// past its bound stops at them as at a branch.
uint32_t s_withJumps = 0;
inline void CountWithJump(VMContext* c)
{
    if (c->overflow)
        RaiseStackOverflow(c);
    if (s_branchBudget > 0 && (++s_withJumps & 0xFFF) == 0 && --s_branchBudget == 0)
        throw VMBranchBudgetSpent{};
}

// Every 4,096th branch: the window's messages, the branch budget, and a stack grown past its
// bound (false: the error ended the code, the branch is not taken).
inline bool CountBranch(VMContext* c)
{
    if ((++s_branchCounter & 0xFFF) == 0) {
        if (c->overflow) {
            RaiseStackOverflow(c);
            return false;
        }
        Win32_PumpMessages();
        if (g_QuitRequested.load(std::memory_order_relaxed))
            throw VMQuitRequested{};
        if (s_branchBudget > 0 && --s_branchBudget == 0)
            throw VMBranchBudgetSpent{};
    }
    return true;
}

HANDLER(DoBranch)
{
    (void)operand;
    if (CountBranch(c))
        Jump(word, c);
    return sp;
}

HANDLER(DoBranchTrue)
{
    (void)operand;
    if (!CountBranch(c) || !NeedItems(c, sp, kNarrow, "DoBranchTrue"))
        return sp;
    if (Ld<int32_t>(sp) != 0)
        Jump(word, c);
    return sp + kNarrow;
}

HANDLER(DoBranchFalse)
{
    (void)operand;
    if (!CountBranch(c) || !NeedItems(c, sp, kNarrow, "DoBranchFalse"))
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
            VM_ReportError(c,
                           code == -5 ? "Cannot use global in with statement" : "Cannot use local in with statement");
            return base;
        } else {
            target = RValue_MakeReal(code);
        }
    }
    auto* it = static_cast<WithIterator*>(MM_ALLOC(sizeof(WithIterator), true));
    std::memset(it, 0, sizeof *it);
    s_withRecords.push_back(OpenWith{it, c, -1});
    int32_t count;
    {
        // A target the iteration refuses: the record goes; the target is still on the stack.
        ReleaseOnThrow onThrow{[&] {
            VM_WithEnd(it, &c->self, &c->other);
            s_withRecords.erase(std::next(FindWithRecord(it)).base());
            MM_FREE(it);
        }};
        count = VM_WithBegin(it, &c->self, &c->other, &target);
    }
    RValue_Free(&target);
    base = Room(base, c, 16) - 16; // (the record takes more than the instance code it replaces)
    RValue record = RValue_MakePtr(it);
    StV(base, record);
    FindWithRecord(it)->position = PositionOf(c, base);
    if (count <= 0) {
        // Nothing to visit: straight to the matching popenv, which ends the block.
        Jump(word, c);
        CountWithJump(c);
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
    auto open = FindWithRecord(it);
    if (record.Kind() != VALUE_PTR || it == nullptr || open == s_withRecords.rend()) {
        VM_ReportError(c, "DoPopEnv :: with record missing");
        return sp;
    }
    if (((word >> 16) & 0xFF) != 0xF0 && VM_WithNext(it, &c->self, nullptr)) {
        Jump(word, c);
        CountWithJump(c);
        return sp;
    }
    VM_WithEnd(it, &c->self, &c->other);
    s_withRecords.erase(std::next(open).base());
    MM_FREE(it);
    return sp + 16;
}

// ---- Discard and break ------------------------------------------------------------------------

static uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* c);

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

// pushaf: the element `index` of the array (or of the array a ptr value refers to) in place of it.
HANDLER(DoPushArrayElement)
{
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

// popaf: the value into element `index` of the array the reference pushac left names.
HANDLER(DoPopArrayElement)
{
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

// pushac: element `index` of the array made an array itself, and a reference to it in place of
// the array.
HANDLER(DoPushArrayContainer)
{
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

static uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* c)
{
    const int32_t sub = static_cast<int16_t>(word & 0xFFFF);
    switch (sub) {
    case BREAK_PLAIN: {
        // Debugger break: without a debugger server the instruction it stands in for runs as is.
        (void)operand;
        return sp;
    }
    case BREAK_CHKINDEX: {
        if (!NeedItems(c, sp, kNarrow, "chkindex"))
            return sp;
        const int32_t index = Ld<int32_t>(sp);
        if (index < 0)
            VM_ReportError(c, "Array index must be positive");
        else if (index >= 32000)
            VM_ReportError(c, "Array index must be < %d", 32000);
        return sp;
    }
    case BREAK_PUSHAF: return DoPushArrayElement(word, sp, operand, c);
    case BREAK_POPAF: return DoPopArrayElement(word, sp, operand, c);
    case BREAK_PUSHAC: return DoPushArrayContainer(word, sp, operand, c);
    case BREAK_SETOWNER:
        if (!NeedItems(c, sp, kNarrow, "setowner"))
            return sp;
        g_CurrentArrayOwner = Ld<int32_t>(sp);
        return sp + kNarrow;
    case BREAK_ISSTATICOK: {
        int32_t ok = 0;
        if (c->code != nullptr)
            ok = c->code->GetStatics()->FindOwnCell(kVariableUserBase - 1) != nullptr;
        sp = Room(sp, c, kNarrow) - kNarrow;
        St<int32_t>(sp, ok);
        return sp;
    }
    case BREAK_SETSTATIC:
        if (c->code != nullptr) {
            RValue* cell = c->code->GetStatics()->GetOwnCell(kVariableUserBase - 1);
            if (cell != nullptr) {
                RValue_Free(cell);
                *cell = RValue_MakeReal(1.0);
            }
        }
        return sp;
    case BREAK_SAVEAREF: s_savedArrayContainer = g_CurrentArrayContainer; return sp;
    case BREAK_RESTOREAREF:
        g_CurrentArrayContainer = s_savedArrayContainer;
        s_savedArrayContainer = nullptr;
        return sp;
    default: VM_ReportError(c, "Unhandled break instruction %08x", word & 0xFFFF); return sp;
    }
}

namespace {

constexpr std::array<VMHandler, kOpKindCount> MakeHandlerTable()
{
    std::array<VMHandler, kOpKindCount> table{};
    table[OP_PUSH] = DoPush;
    table[OP_PUSH_LOCAL] = DoPushLocal;
    table[OP_PUSH_GLOBAL] = DoPushGlobal;
    table[OP_PUSH_BUILTIN] = DoPushBuiltin;
    table[OP_PUSH_IMMEDIATE] = DoPushImmediate;
    table[OP_POP] = DoPop;
    table[OP_DUP] = DoDup;
    table[OP_CONV] = DoConv;
    for (const OpKind binary : {OP_MUL, OP_DIV, OP_REM, OP_MOD, OP_ADD, OP_SUB, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR})
        table[binary] = DoBinary;
    table[OP_NEG] = DoNegNot;
    table[OP_NOT] = DoNegNot;
    table[OP_SET] = DoSet;
    table[OP_B] = DoBranch;
    table[OP_BT] = DoBranchTrue;
    table[OP_BF] = DoBranchFalse;
    table[OP_CALL] = DoCall;
    table[OP_PUSHENV] = DoPushEnv;
    table[OP_POPENV] = DoPopEnv;
    table[OP_RET] = DoRet;
    table[OP_EXIT] = DoExit;
    // popz and break share a handler: a break word (0xFF......) goes on to DoBreak.
    table[OP_POPZ] = DoPopNull;
    table[OP_BREAK] = DoPopNull;
    return table;
}

} // namespace

constinit const std::array<VMHandler, kOpKindCount> kHandlerTable = MakeHandlerTable();

} // namespace vm_detail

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
