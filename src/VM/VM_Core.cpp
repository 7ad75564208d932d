// The virtual machine's dispatch loops (the entry points are in VM_Entry.cpp).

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
#include "Extension/Extension_Main.h"
#include "Platform/MemoryManager.h"
#include "Base/CommandLine.h"
#include "Base/Options.h"
#include "Script/Script_Main.h"
#include "Support/Support_Number.h"
#include "Support/Profiler.h"
#include "VM/VM.h"
#include "VM/VM_Functions.h"
#include "VM/VM_Internal.h"
#include "VM/VM_CoreInternal.h"
#include "VM/VM_FastKinds.h"

using namespace vm_detail;

VMContext* g_VMContext = nullptr;
bool g_VMExceptionPending = false;

bool g_VMRelaxedReferences = false;

namespace vm_detail {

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
std::vector<OpenWith> s_withRecords;

} // namespace vm_detail

#include "VM/VM_LoopHelpers.h"

namespace {

// ---- The loops -------------------------------------------------------------------------------

// The waiting Locals objects of a size (below): the loop's calls and returns take and give back
// their Locals through these without leaving the loop.
[[gnu::always_inline]] inline ZVObjectBase* TakeWaiting(int32_t n);
[[gnu::always_inline]] inline bool KeepWaiting(ZVObjectBase* locals);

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
uint8_t*
RunInner(VMContext* c, uint8_t* sp)
{
    static void* const kLabels[] = {&&generic,
                                    &&push_local,
                                    &&push_arg,
                                    &&push_d,
                                    &&push_imm,
                                    &&pop_local,
                                    &&arith_add,
                                    &&arith_sub,
                                    &&arith_mul,
                                    &&arith_div,
                                    &&set,
                                    &&branch,
                                    &&branch_true,
                                    &&branch_false,
                                    &&popz_v,
                                    &&var_arith_k,
                                    &&var_arith_k_pop,
                                    &&var_cmp_k_jump,
                                    &&conv_v_i,
                                    &&push_local_elem,
                                    &&pop_local_elem,
                                    &&end_kind,
                                    &&var_add_k_pop,
                                    &&var_lt_k_jump,
                                    &&call_script,
                                    &&ret_v,
                                    &&push_elem_at_local,
                                    &&pop_elem_at_local,
                                    &&b_lt_k_jump,
                                    &&add_pop_local,
                                    &&store_local_at_local,
                                    &&push_scope_var,
                                    &&pop_scope_var,
                                    &&call_builtin,
                                    &&scope_arith_k_pop,
                                    &&binary_rem,
                                    &&binary_mod,
                                    &&binary_and,
                                    &&binary_or,
                                    &&binary_xor,
                                    &&binary_shl,
                                    &&binary_shr,
                                    &&pushaf,
                                    &&popaf,
                                    &&pushac,
                                    &&pop_local_typed,
                                    &&var_bit_k,
                                    &&push_local_int,
                                    &&push_by_key,
                                    &&push_instance_var,
                                    &&pushaf_local_at_local,
                                    &&pushac_local_at_local,
                                    &&pushaf_at_local,
                                    &&popaf_at_local,
                                    &&op_k,
                                    &&neg_not,
                                    &&add_k_loop,
                                    &&pushaf_at_locals,
                                    &&popaf_at_locals,
                                    &&pushaf_at_locals,
                                    &&local_binary,
                                    &&op_k_k,
                                    &&set,
                                    &&var_bit_k_k,
                                    &&binary_binary,
                                    &&pop_instance_var,
                                    &&push_string,
                                    &&pop_member,
                                    &&conv_i_v};
    static_assert(sizeof kLabels / sizeof kLabels[0] == FAST_CONV_I_V + 1, "one label per inline form");
    const VMOp* ops;
    const VMOp* ip; // the instruction about to run
    // Registers of the running call, reloaded whenever a handler or a frame change ran.
    RValue* args;
    int32_t argc;
    const uint8_t* frameTop;
    const uint8_t* base;
    RValue* slots; // the Locals object's slot array and its size: user variable n is slot n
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
        c->currentTop = sp;
        c->index = index + 1;
        sp = c->handlers[index](Ld<uint32_t>(c->codeWords + at), sp, c->codeWords + at + 4, c);
        VM_LOAD();
        VM_NEXT();
    }

    push_local : {
        VM_SLOT(cell, ip->a);
        if (cell->Kind() == VALUE_UNSET || sp - base < 16 + kPushSlack)
            goto generic;
        if (RValue_IsReferenceKind(cell->kind)) {
            // An array: one more reference of it on the stack (the owner claimed as any read of
            // it claims it). A struct or other object: the stack is no object a store reports
            // to, so the copy takes nothing more.
            if (cell->Kind() == VALUE_ARRAY) {
                if (cell->arr == nullptr)
                    goto generic;
                Array_ClaimOwner(cell->arr);
                Array_AddRef(cell->arr);
            } else if (cell->Kind() != VALUE_OBJECT) {
                goto generic;
            }
        }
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
        // (neither the local nor the value a reference or a pointer: one mask over both kinds)
        if ((((0x4Eu >> (cell->kind & 31)) | (0x4Eu >> (Ld<uint32_t>(sp + 12) & 31))) & 1u) != 0)
            goto generic;
        CopyCellWords(reinterpret_cast<uint8_t*>(cell), sp);
        sp += 16;
        ++ip;
        VM_NEXT();
    }
    // Two values of the .v.v forms, int64 and real mixed: two int64 by the integer rules, an int64
    // beside a real as a real; any other kind, and what reports an error, takes plain_binary.
#define VM_INT64_BINARY(OP)                                                                                            \
    {                                                                                                                  \
        const uint32_t rk = Ld<uint32_t>(sp + 12) & kRValueKindMask, lk = Ld<uint32_t>(sp + 28) & kRValueKindMask;     \
        if ((rk != VALUE_INT64 && rk != VALUE_REAL) || (lk != VALUE_INT64 && lk != VALUE_REAL))                        \
            goto plain_binary;                                                                                         \
        if (rk == VALUE_INT64 && lk == VALUE_INT64) {                                                                  \
            int64_t v;                                                                                                 \
            if (!VM_IntegerBinary(OP, Ld<int64_t>(sp + 16), Ld<int64_t>(sp), false, (ip->flags & kVMOpUnsigned) != 0,  \
                                  &v))                                                                                 \
                goto plain_binary;                                                                                     \
            St<int64_t>(sp + 16, v);                                                                                   \
            St<uint64_t>(sp + 24, uint64_t{VALUE_INT64} << 32);                                                        \
        } else {                                                                                                       \
            double mixed;                                                                                              \
            if (!VM_RealBinary(OP, lk == VALUE_REAL ? Ld<double>(sp + 16) : static_cast<double>(Ld<int64_t>(sp + 16)), \
                               rk == VALUE_REAL ? Ld<double>(sp) : static_cast<double>(Ld<int64_t>(sp)),               \
                               (ip->flags & kVMOpUnsigned) != 0, &mixed))                                              \
                goto plain_binary;                                                                                     \
            St<double>(sp + 16, mixed);                                                                                \
            St<uint64_t>(sp + 24, uint64_t{VALUE_REAL} << 32);                                                         \
        }                                                                                                              \
        sp += 16;                                                                                                      \
        ++ip;                                                                                                          \
        VM_NEXT();                                                                                                     \
    }
    // Reals of the three forms: .d over .v (b 0), .v over .v (b 1) and .i over .v (b 2, the
    // integer taken as a real, as the typed rules do beside a real).
#define VM_ARITH(OPERATOR, OP)                                                                                         \
    {                                                                                                                  \
        if (ip->b != 1) {                                                                                              \
            if ((frameTop - sp) < 24 || (Ld<uint32_t>(sp + 20) & kRValueKindMask) != VALUE_REAL)                       \
                goto plain_binary;                                                                                     \
            const double right = ip->b == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp));                   \
            St<double>(sp + 8, Ld<double>(sp + 8) OPERATOR right);                                                     \
            St<uint64_t>(sp + 16, uint64_t{VALUE_REAL} << 32); /* flags 0, kind real: one store */                     \
            sp += 8;                                                                                                   \
        } else {                                                                                                       \
            if ((frameTop - sp) < 32)                                                                                  \
                goto plain_binary;                                                                                     \
            if ((Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_REAL ||                                             \
                (Ld<uint32_t>(sp + 28) & kRValueKindMask) != VALUE_REAL)                                               \
                VM_INT64_BINARY(OP)                                                                                    \
            St<double>(sp + 16, Ld<double>(sp + 16) OPERATOR Ld<double>(sp));                                          \
            St<uint64_t>(sp + 24, uint64_t{VALUE_REAL} << 32);                                                         \
            sp += 16;                                                                                                  \
        }                                                                                                              \
        ++ip;                                                                                                          \
        VM_NEXT();                                                                                                     \
    }
    arith_add:
        VM_ARITH(+, OP_ADD)
    arith_sub:
        VM_ARITH(-, OP_SUB)
    arith_mul:
        VM_ARITH(*, OP_MUL)
    arith_div:
        VM_ARITH(/, OP_DIV)
#undef VM_ARITH
    set : {
        // (the compare-and-branch form pops both operands and branches on the result)
        int32_t r;
        int32_t bytes;
        if (ip->b != 1) {
            if ((frameTop - sp) < 24 || (Ld<uint32_t>(sp + 20) & kRValueKindMask) != VALUE_REAL)
                goto plain_compare;
            const double right = ip->b == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp));
            r = CompareReal(ip->sub, Ld<double>(sp + 8), right);
            bytes = 24;
        } else {
            if ((frameTop - sp) < 32)
                goto plain_compare;
            const uint32_t rk = Ld<uint32_t>(sp + 12) & kRValueKindMask, lk = Ld<uint32_t>(sp + 28) & kRValueKindMask;
            if (rk == VALUE_REAL && lk == VALUE_REAL) {
                r = CompareReal(ip->sub, Ld<double>(sp + 16), Ld<double>(sp));
            } else if (rk == VALUE_INT64 && lk == VALUE_INT64) {
                r = CompareIntegers(ip->sub, Ld<int64_t>(sp + 16), Ld<int64_t>(sp));
            } else if ((rk == VALUE_REAL || rk == VALUE_INT64) && (lk == VALUE_REAL || lk == VALUE_INT64)) {
                // An int64 beside a real compares as a real.
                r = CompareReal(ip->sub,
                                lk == VALUE_REAL ? Ld<double>(sp + 16) : static_cast<double>(Ld<int64_t>(sp + 16)),
                                rk == VALUE_REAL ? Ld<double>(sp) : static_cast<double>(Ld<int64_t>(sp)));
            } else {
                goto plain_compare;
            }
            bytes = 32;
        }
        if (ip->kind == FAST_SET_JUMP) {
            if ((++s_branchCounter & 0xFFF) != 0) {
                sp += bytes;
                ip = (r != 0) == ((ip->flags & kVMOpJumpIfTrue) != 0) ? VM_TARGET(ip->a) : ip + 2;
                VM_NEXT();
            }
            // The branch's check: the result on the stack, the branch through its handler.
            sp += bytes - kNarrow;
            St<int32_t>(sp, r);
            ++ip;
            goto generic_branch;
        }
        sp += bytes - kNarrow;
        St<int32_t>(sp, r);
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
    conv_i_v : {
        if ((frameTop - sp) < kNarrow || sp - base < 16 + kPushSlack)
            goto generic;
        const double d = Ld<int32_t>(sp);
        sp -= 16 - kNarrow;
        StV(sp, RValue_MakeReal(d));
        ++ip;
        VM_NEXT();
    }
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
    // values (reads take strings too); everything else (copy on write, references, growth without reserved room, errors)
    // takes the handler.
    // The element read: index i of the array in local slot SLOT; pushes it over POP bytes.
#define VM_PUSH_ELEMENT(SLOT, POP, STEP)                                                                               \
    {                                                                                                                  \
        VM_SLOT(cell, SLOT);                                                                                           \
        if (cell->Kind() != VALUE_ARRAY || cell->arr == nullptr ||                                                     \
            (cell->arr->owner == 0 && g_CurrentArrayOwner != 0))                                                       \
            goto generic;                                                                                              \
        const RefDynamicArrayOfRValue* array = cell->arr;                                                              \
        if (i < 0 || i >= array->length)                                                                               \
            goto generic;                                                                                              \
        const RValue* element = &array->elements[i];                                                                   \
        if (element->Kind() == VALUE_STRING) {                                                                         \
            if (element->str != nullptr)                                                                               \
                ++element->str->refCount; /* the stack's copy takes a count of the text */                             \
        } else if (RValue_IsReferenceKind(element->kind) || element->Kind() == VALUE_UNSET ||                          \
                   element->Kind() == VALUE_PTR) {                                                                     \
            goto generic;                                                                                              \
        }                                                                                                              \
        g_CurrentArrayContainer = nullptr;                                                                             \
        sp += (POP)-16;                                                                                                \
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
        VM_VAR_CMP_K_JUMP(((ip->flags & kVMOpFiniteConstant) != 0
                               ? CompareFinite(ip->sub, cell->real - ip->k)
                               : CompareReal(ip->sub, cell->real, ip->k)) == ((ip->flags & kVMOpJumpIfTrue) != 0))
    var_lt_k_jump:
        VM_VAR_CMP_K_JUMP(!(cell->real - ip->k < -g_MathEpsilon))
#undef VM_VAR_CMP_K_JUMP
    add_pop_local : {
        if ((frameTop - sp) < 32)
            goto generic;
        if ((Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_REAL ||
            (Ld<uint32_t>(sp + 28) & kRValueKindMask) != VALUE_REAL) {
            // local = local + text, where the local and the left operand are the record's only
            // holders: the local's record grows in place.
            if (static_cast<uint32_t>(ip->target) >= slotCount ||
                !AppendToLocalText(&slots[ip->target], reinterpret_cast<RValue*>(sp + 16),
                                   reinterpret_cast<RValue*>(sp)))
                goto generic;
            sp += 32;
            ip += 2;
            VM_NEXT();
        }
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
    // everything else (padding, compiled scripts, refused code, a stack that must grow, tracing,
    // static prototypes) takes the handler.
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
        if (s_traceCalls || frameTop - sp < 16 * int64_t{n} ||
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
        if ((callee->m_flags & 0x4) != 0) {
            c->locals = nullptr;
            c->localsKept = 1;
        } else {
            const int32_t count = LocalsSlotCount(callee);
            ZVObjectBase* locals = TakeWaiting(count);
            c->locals = locals != nullptr ? locals : VM_NewLocalsObject(count);
            c->localsKept = 0;
        }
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
        bool plain = frame->returnOp >= 0 && frame->marker == kVMFrameMarker && frame->tries == nullptr &&
                     frame->constructed == nullptr;
        for (int32_t i = 0; plain && i < argc; ++i)
            plain = !RValue_IsReferenceKind(args[i].kind);
        if (!plain && frame->constructed != nullptr) {
            RValue value;
            std::memcpy(static_cast<void*>(&value), &low, 8);
            std::memcpy(reinterpret_cast<uint8_t*>(&value) + 8, &high, 8);
            sp = PopFrameWithResult(c, value);
            VM_LOAD();
            VM_NEXT();
        }
        if (!plain) {
            sp = PopFrame(c) - 16;
            St<uint64_t>(sp, low);
            St<uint64_t>(sp + 8, high);
            VM_LOAD();
            VM_NEXT();
        }
        // Back into the caller with nothing of the frame to release but its Locals.
        --c->depth;
        if (!c->localsKept) {
            ZVObjectBase* const locals = c->locals;
            if (locals != nullptr && (locals->m_flags & kLocalsCaptured) == 0 && !KeepWaiting(locals))
                VM_ReleaseLocalsObject(locals);
        }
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
        if (cell == nullptr || !IsPlainCellKind(cell->kind))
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
        // A struct's first store of the variable (a constructor setting its fields): a new cell.
        if (cell == nullptr && (ip->sub == 1 || ip->sub == 2) && object->m_kindIndex == OBJECT_KIND_STRUCT &&
            StoreNewStructMember(object, ip->a, sp)) {
            sp += 16;
            ++ip;
            VM_NEXT();
        }
        if (cell == nullptr || !IsPlainCellKind(cell->kind) || !IsPlainCellKind(kind))
            goto generic;
        // An assignment keeps the variable's attributes (its flags word): the value and its kind go
        // in. A static takes the value's whole cell, as an element store does.
        if (ip->sub == 16) {
            CopyCellWords(reinterpret_cast<uint8_t*>(cell), sp);
        } else {
            St<uint64_t>(reinterpret_cast<uint8_t*>(cell), Ld<uint64_t>(sp));
            St<uint32_t>(reinterpret_cast<uint8_t*>(cell) + 12, kind);
        }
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
        if (ip->sub == 16)
            St<uint64_t>(reinterpret_cast<uint8_t*>(cell) + 8, uint64_t{VALUE_REAL} << 32); // (a static's flags go)
        else
            cell->kind = VALUE_REAL;
        ip += 4;
        VM_NEXT();
    }
    // A built-in with its arguments on the stack: the handler's work without its dispatch.
    call_builtin : {
        const int32_t n = ip->b;
        if (frameTop - sp < 16 * int64_t{n} || sp - base < 16 + kPushSlack)
            goto generic;
        // @@This@@ and @@Other@@: self's or other's object, as the built-ins make it (the profiler,
        // which counts each call, has them run).
        if ((ip->sub == 3 || ip->sub == 4) && !g_ProfilerRunning) {
            sp -= 16;
            St<ZVObjectBase*>(sp, Object_FromInstance(ip->sub == 3 ? c->self : c->other));
            St<uint32_t>(sp + 8, 0);
            St<uint32_t>(sp + 12, VALUE_OBJECT);
            ++ip;
            VM_NEXT();
        }
        if ((ip->sub == 1 || ip->sub == 2 || ip->sub == 5) && MemberByName(const_cast<VMOp*>(ip), sp)) {
            sp += 16 * (n - 1);
            ++ip;
            VM_NEXT();
        }
        const int32_t index = static_cast<int32_t>(ip - ops);
        c->current = c->starts[index];
        c->currentTop = sp;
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

    // The other arithmetic of reals by the typed rules (a division by zero takes the handler,
    // which reports it).
#define VM_BINARY_REAL(OP)                                                                                             \
    {                                                                                                                  \
        double left, right, result;                                                                                    \
        int32_t bytes;                                                                                                 \
        if (ip->b != 1) {                                                                                              \
            if ((frameTop - sp) < 24 || (Ld<uint32_t>(sp + 20) & kRValueKindMask) != VALUE_REAL)                       \
                goto plain_binary;                                                                                     \
            right = ip->b == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp));                                \
            left = Ld<double>(sp + 8);                                                                                 \
            bytes = 8;                                                                                                 \
        } else {                                                                                                       \
            if ((frameTop - sp) < 32)                                                                                  \
                goto plain_binary;                                                                                     \
            if ((Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_REAL ||                                             \
                (Ld<uint32_t>(sp + 28) & kRValueKindMask) != VALUE_REAL)                                               \
                VM_INT64_BINARY(OP)                                                                                    \
            right = Ld<double>(sp);                                                                                    \
            left = Ld<double>(sp + 16);                                                                                \
            bytes = 16;                                                                                                \
        }                                                                                                              \
        if (!VM_RealBinary(OP, left, right, (ip->flags & kVMOpUnsigned) != 0, &result))                                \
            goto generic;                                                                                              \
        sp += bytes;                                                                                                   \
        St<double>(sp, result);                                                                                        \
        St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);                                                              \
        ++ip;                                                                                                          \
        VM_NEXT();                                                                                                     \
    }
    // The other arithmetic of reals by the typed rules, one form per operation (a division by
    // zero takes the handler, which reports it).
    binary_rem:
        VM_BINARY_REAL(OP_REM)
    binary_mod:
        VM_BINARY_REAL(OP_MOD)
    binary_and:
        VM_BINARY_REAL(OP_AND)
    binary_or:
        VM_BINARY_REAL(OP_OR)
    binary_xor:
        VM_BINARY_REAL(OP_XOR)
    binary_shl:
        VM_BINARY_REAL(OP_SHL)
    binary_shr:
        VM_BINARY_REAL(OP_SHR)
#undef VM_BINARY_REAL
#undef VM_INT64_BINARY
    // An operation or compare of the forms above on other plain numbers (int32, int64): the
    // handlers' rules in the loop; any other kind, and what reports an error, takes the handler.
    plain_binary : {
        uint8_t* const after = PlainBinaryOfForm(ip->spare, ip->b, (ip->flags & kVMOpUnsigned) != 0, sp, frameTop);
        if (after == nullptr)
            goto generic;
        sp = after;
        ++ip;
        VM_NEXT();
    }
    plain_compare : {
        uint8_t* const after = PlainCompareOfForm(ip->sub, ip->b, sp, frameTop);
        if (after == nullptr)
            goto generic;
        sp = after;
        ++ip;
        VM_NEXT();
    }
    // pushaf over an array value (not a reference to an element): its element, a plain value or
    // an array (one more reference of it), in place of the array value, whose reference goes.
    // The array value lies AT bytes above sp (over the .i index, or with the index from a local);
    // STEP ops run.
#define VM_PUSHAF(AT, INDEX, STEP)                                                                                     \
    {                                                                                                                  \
        if ((frameTop - sp) < (AT) + 16 || (Ld<uint32_t>(sp + (AT) + 12) & kRValueKindMask) != VALUE_ARRAY)            \
            goto generic;                                                                                              \
        RefDynamicArrayOfRValue* const array = Ld<RefDynamicArrayOfRValue*>(sp + (AT));                                \
        const int32_t i = (INDEX);                                                                                     \
        if (array == nullptr || i < 0 || i >= array->length)                                                           \
            goto generic;                                                                                              \
        const RValue* const element = &array->elements[i];                                                             \
        const uint32_t kind = element->Kind();                                                                         \
        if (kind == VALUE_ARRAY) {                                                                                     \
            if (element->arr == nullptr)                                                                               \
                goto generic;                                                                                          \
            Array_ClaimOwner(array);                                                                                   \
            Array_AddRef(element->arr);                                                                                \
            Array_ClaimOwner(element->arr);                                                                            \
        } else if (RValue_IsReferenceKind(element->kind) || kind == VALUE_UNSET || kind == VALUE_PTR) {                \
            goto generic;                                                                                              \
        } else {                                                                                                       \
            Array_ClaimOwner(array);                                                                                   \
        }                                                                                                              \
        g_CurrentArrayContainer = nullptr;                                                                             \
        sp += (AT);                                                                                                    \
        CopyCellWords(sp, element);                                                                                    \
        Array_Release(array);                                                                                          \
        ip += (STEP);                                                                                                  \
        VM_NEXT();                                                                                                     \
    }
    pushaf:
        VM_PUSHAF(kNarrow, Ld<int32_t>(sp), 1)
    pushaf_at_local : {
        VM_SLOT(index, ip->a);
        if (index->Kind() != VALUE_REAL)
            goto generic;
        VM_PUSHAF(0, RealToInt32(index->real), 3)
    }
#undef VM_PUSHAF
    // popaf of a plain value into an element of the array pushac's reference names, within its
    // length or one past it into room an earlier growth reserved; the array the variable's own
    // (no copy on write) and the old element plain. The reference lies AT bytes above sp.
#define VM_POPAF(AT, INDEX, STEP)                                                                                      \
    {                                                                                                                  \
        if ((frameTop - sp) < (AT) + 32 || (Ld<uint32_t>(sp + (AT) + 12) & kRValueKindMask) != VALUE_PTR)              \
            goto generic;                                                                                              \
        const uint32_t kind = Ld<uint32_t>(sp + (AT) + 16 + 12);                                                       \
        if (RValue_IsReferenceKind(kind) || (kind & kRValueKindMask) == VALUE_PTR ||                                   \
            (kind & kRValueKindMask) == VALUE_UNSET)                                                                   \
            goto generic;                                                                                              \
        const RefDynamicArrayOfRValue* const container = g_CurrentArrayContainer;                                      \
        auto* const reference = Ld<RValue*>(sp + (AT));                                                                \
        if (container == nullptr || container->elements == nullptr || reference < container->elements ||               \
            reference >= container->elements + container->length || reference->Kind() != VALUE_ARRAY ||                \
            reference->arr == nullptr)                                                                                 \
            goto generic;                                                                                              \
        RefDynamicArrayOfRValue* const array = reference->arr;                                                         \
        const int32_t i = (INDEX);                                                                                     \
        if ((array->owner != g_CurrentArrayOwner && array->refCount != 1) || array->owner == 0 ||                      \
            (array->arrayFlags & ARRAY_IMMUTABLE) != 0 || i < 0)                                                       \
            goto generic;                                                                                              \
        if (i >= array->length) {                                                                                      \
            if (i != array->length || array->elements == nullptr || array->capacityOf != array->elements ||            \
                i >= array->capacity)                                                                                  \
                goto generic;                                                                                          \
            array->length = i + 1;                                                                                     \
        } else if (RValue_IsReferenceKind(array->elements[i].kind) || array->elements[i].Kind() == VALUE_PTR) {        \
            goto generic;                                                                                              \
        }                                                                                                              \
        CopyCellWords(reinterpret_cast<uint8_t*>(&array->elements[i]), sp + (AT) + 16);                                \
        g_CurrentArrayContainer = nullptr;                                                                             \
        sp += (AT) + 32;                                                                                               \
        ip += (STEP);                                                                                                  \
        VM_NEXT();                                                                                                     \
    }
    popaf:
        VM_POPAF(kNarrow, Ld<int32_t>(sp), 1)
    popaf_at_local : {
        VM_SLOT(index, ip->a);
        if (index->Kind() != VALUE_REAL)
            goto generic;
        VM_POPAF(0, RealToInt32(index->real), 3)
    }
#undef VM_POPAF
    // pushac over an array value whose element already holds an array: a reference to that
    // element in place of the array value, whose reference goes; the array becomes the container.
    pushac : {
        if ((frameTop - sp) < kNarrow + 16 || (Ld<uint32_t>(sp + kNarrow + 12) & kRValueKindMask) != VALUE_ARRAY)
            goto generic;
        RefDynamicArrayOfRValue* const array = Ld<RefDynamicArrayOfRValue*>(sp + kNarrow);
        const int32_t i = Ld<int32_t>(sp);
        if (array == nullptr || i < 0 || i >= array->length || array->elements[i].Kind() != VALUE_ARRAY)
            goto generic;
        Array_ClaimOwner(array);
        Array_Release(array);
        sp += kNarrow;
        StV(sp, RValue_MakePtr(&array->elements[i]));
        g_CurrentArrayContainer = array;
        ++ip;
        VM_NEXT();
    }
    // pop.v.d and pop.v.i into a plain local: the number becomes a real.
    pop_local_typed : {
        if ((frameTop - sp) < kNarrow)
            goto generic;
        VM_SLOT(cell, ip->a);
        if (RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_PTR)
            goto generic;
        cell->real = ip->b == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp));
        St<uint64_t>(reinterpret_cast<uint8_t*>(cell) + 8, uint64_t{VALUE_REAL} << 32);
        sp += 8;
        ++ip;
        VM_NEXT();
    }

    var_bit_k : {
        VM_SOURCE(cell);
        double result;
        if (cell->Kind() != VALUE_REAL || sp - base < 16 + kPushSlack ||
            !VM_RealBinary(ip->sub, cell->real, ip->k, (ip->flags & kVMOpUnsigned) != 0, &result))
            goto generic;
        sp -= 16;
        St<double>(sp, result);
        St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);
        ip += 3;
        VM_NEXT();
    }
    push_local_int : {
        VM_SLOT(cell, ip->a);
        if (cell->Kind() != VALUE_REAL || sp - base < kNarrow + kPushSlack)
            goto generic;
        sp -= kNarrow;
        St<int32_t>(sp, RealToInt32(cell->real));
        ip += 2;
        VM_NEXT();
    }
    // The element of an array value (the target, on top) by a number key under it, as pushaf
    // reads one: both go, the element comes.
    // A member of a struct (no instance: those answer through push_instance_var) the value on
    // the stack names, read from its own plain cell; what it inherits, an accessor, an unset or
    // reference value takes the handler.
    push_member : {
        ZVObjectBase* const object = Ld<ZVObjectBase*>(sp);
        if (object == nullptr || object->m_kindIndex == OBJECT_KIND_INSTANCE)
            goto generic;
        const RValue* const cell = OwnVariableCell(object, ip->a, &const_cast<VMOp*>(ip)->entry);
        if (cell == nullptr || RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_UNSET ||
            cell->Kind() == VALUE_PTR)
            goto generic;
        CopyCellWords(sp, cell);
        ++ip;
        VM_NEXT();
    }
    // A plain value over the plain own cell of a struct's member (the target on top): the
    // property keeps its attributes, as any assignment leaves them.
    pop_member : {
        if ((frameTop - sp) < 32 || (Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_OBJECT)
            goto generic;
        ZVObjectBase* const object = Ld<ZVObjectBase*>(sp);
        const uint32_t kind = Ld<uint32_t>(sp + 28);
        if (object == nullptr || object->m_kindIndex == OBJECT_KIND_INSTANCE || RValue_IsReferenceKind(kind) ||
            (kind & kRValueKindMask) == VALUE_PTR || (kind & kRValueKindMask) == VALUE_UNSET)
            goto generic;
        RValue* const cell = OwnVariableCell(object, ip->a, &const_cast<VMOp*>(ip)->entry);
        if (cell == nullptr || RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_UNSET ||
            cell->Kind() == VALUE_PTR)
            goto generic;
        const uint32_t flags = cell->flags;
        CopyCellWords(reinterpret_cast<uint8_t*>(cell), sp + 16);
        cell->flags = flags;
        sp += 32;
        ++ip;
        VM_NEXT();
    }
    // push.s: one more count of the table entry's shared record; with the conv.s.v after it the
    // record goes on as a string value at once.
    push_string : {
        if (sp - base < 16 + kPushSlack)
            goto generic;
        if ((ip->flags & kVMOpMemberCall) != 0) {
            if (uint8_t* const after = MemberByNameFused(ip, sp, frameTop, slots, slotCount)) {
                sp = after;
                ip += 4;
                VM_NEXT();
            }
        }
        StringRecord* const record = VM_StringTableRecord(static_cast<uint32_t>(ip->a));
        if (ip->b != 0) {
            RValue value;
            value.v64 = 0;
            value.str = record;
            value.flags = 0;
            value.kind = VALUE_STRING;
            sp -= 16;
            StV(sp, value);
            ip += 2;
        } else {
            sp -= 8;
            St<StringRecord*>(sp, record);
            ++ip;
        }
        VM_NEXT();
    }
    push_by_key : {
        if ((frameTop - sp) < 32 || (Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_ARRAY)
            goto generic;
        const uint32_t keyKind = Ld<uint32_t>(sp + 28) & kRValueKindMask;
        RefDynamicArrayOfRValue* const array = Ld<RefDynamicArrayOfRValue*>(sp);
        if ((keyKind != VALUE_REAL && keyKind != VALUE_INT32 && keyKind != VALUE_INT64 && keyKind != VALUE_BOOL) ||
            array == nullptr)
            goto generic;
        const int32_t i = keyKind == VALUE_REAL ? Double_ToInt32Trunc(Ld<double>(sp + 16))
                                                : RValue_ToInt32(reinterpret_cast<const RValue*>(sp + 16));
        if (i < 0 || i >= array->length)
            goto generic;
        const RValue* const element = &array->elements[i];
        const uint32_t kind = element->Kind();
        if (kind == VALUE_ARRAY) {
            if (element->arr == nullptr)
                goto generic;
            Array_ClaimOwner(array);
            Array_AddRef(element->arr);
            Array_ClaimOwner(element->arr);
        } else if (RValue_IsReferenceKind(element->kind) || kind == VALUE_UNSET || kind == VALUE_PTR) {
            goto generic;
        } else {
            Array_ClaimOwner(array);
        }
        g_CurrentArrayContainer = nullptr;
        sp += 16;
        CopyCellWords(sp, element);
        Array_Release(array);
        ++ip;
        VM_NEXT();
    }
    // The element of a local array at a local index (the four instructions' work: the array's
    // owner claimed, no reference of it left on the stack), a plain value or a row pushed; pushac's
    // form leaves a reference to a row that exists and makes the array the container.
    pushaf_local_at_local:
    pushac_local_at_local : {
        VM_SLOT(arrayCell, ip->a);
        VM_SLOT(indexCell, ip->b);
        if (arrayCell->Kind() != VALUE_ARRAY || arrayCell->arr == nullptr || indexCell->Kind() != VALUE_REAL ||
            sp - base < 16 + kPushSlack)
            goto generic;
        RefDynamicArrayOfRValue* const array = arrayCell->arr;
        const int32_t i = RealToInt32(indexCell->real);
        if (i < 0 || i >= array->length)
            goto generic;
        RValue* const element = &array->elements[i];
        const uint32_t kind = element->Kind();
        if (ip->kind == FAST_PUSHAC_LOCAL_AT_LOCAL) {
            if (kind != VALUE_ARRAY)
                goto generic;
            Array_ClaimOwner(array);
            sp -= 16;
            StV(sp, RValue_MakePtr(element));
            g_CurrentArrayContainer = array;
            ip += 4;
            VM_NEXT();
        }
        if (kind == VALUE_ARRAY) {
            if (element->arr == nullptr)
                goto generic;
            Array_AddRef(element->arr);
            Array_ClaimOwner(element->arr);
        } else if (RValue_IsReferenceKind(element->kind) || kind == VALUE_UNSET || kind == VALUE_PTR) {
            goto generic;
        }
        Array_ClaimOwner(array);
        g_CurrentArrayContainer = nullptr;
        sp -= 16;
        CopyCellWords(sp, element);
        ip += 4;
        VM_NEXT();
    }
    // a[i][j] of a local array and two local indices, read: what the seven instructions leave (both
    // arrays' owners claimed, no reference of the row left); a row element that is no plain value,
    // and everything the steps' own forms refuse, takes the steps.
    pushaf_at_locals : {
        // (the load form stores the element into a local, as its pop.v.v; generation holds the
        // largest slot the form reads)
        if (ip->generation >= slotCount)
            goto generic;
        const RValue* const arrayCell = &slots[ip->a];
        const RValue* const rowIndex = &slots[ip->b];
        const RValue* const columnIndex = &slots[ip->target];
        // (a real's kind is 0: both indices are reals when neither has a bit of kind)
        if (arrayCell->Kind() != VALUE_ARRAY || arrayCell->arr == nullptr ||
            ((rowIndex->kind | columnIndex->kind) & kRValueKindMask) != VALUE_REAL || sp - base < 16 + kPushSlack)
            goto generic;
        RefDynamicArrayOfRValue* const array = arrayCell->arr;
        const int32_t i = RealToInt32(rowIndex->real);
        if (i < 0 || i >= array->length || array->elements[i].Kind() != VALUE_ARRAY ||
            array->elements[i].arr == nullptr)
            goto generic;
        RefDynamicArrayOfRValue* const row = array->elements[i].arr;
        const int32_t j = RealToInt32(columnIndex->real);
        if (j < 0 || j >= row->length)
            goto generic;
        const RValue* const element = &row->elements[j];
        const uint32_t kind = element->Kind();
        if (RValue_IsReferenceKind(element->kind) || kind == VALUE_ARRAY || kind == VALUE_UNSET || kind == VALUE_PTR)
            goto generic;
        if (ip->kind == FAST_LOAD_AT_LOCALS) {
            RValue* const local = &slots[ip->entry];
            if (RValue_IsReferenceKind(local->kind) || local->Kind() == VALUE_PTR)
                goto generic;
            Array_ClaimOwner(row);
            Array_ClaimOwner(array);
            g_CurrentArrayContainer = nullptr;
            CopyCellWords(reinterpret_cast<uint8_t*>(local), element);
            ip += 8;
            VM_NEXT();
        }
        Array_ClaimOwner(row);
        Array_ClaimOwner(array);
        g_CurrentArrayContainer = nullptr;
        sp -= 16;
        CopyCellWords(sp, element);
        ip += 7;
        VM_NEXT();
    }
    // a[i][j] = top of a local array and two local indices: a plain value into a row the variable
    // owns (no copy on write), within its length or one past it into reserved room; everything
    // else takes the steps.
    popaf_at_locals : {
        if ((frameTop - sp) < 16)
            goto generic;
        if (ip->generation >= slotCount) // (the largest slot the form reads)
            goto generic;
        const RValue* const arrayCell = &slots[ip->a];
        const RValue* const rowIndex = &slots[ip->b];
        const RValue* const columnIndex = &slots[ip->target];
        const uint32_t valueKind = Ld<uint32_t>(sp + 12);
        if (RValue_IsReferenceKind(valueKind) || (valueKind & kRValueKindMask) == VALUE_PTR ||
            (valueKind & kRValueKindMask) == VALUE_UNSET || arrayCell->Kind() != VALUE_ARRAY ||
            arrayCell->arr == nullptr || ((rowIndex->kind | columnIndex->kind) & kRValueKindMask) != VALUE_REAL ||
            sp - base < 16 + kPushSlack)
            goto generic;
        RefDynamicArrayOfRValue* const array = arrayCell->arr;
        const int32_t i = RealToInt32(rowIndex->real);
        if (i < 0 || i >= array->length || array->elements[i].Kind() != VALUE_ARRAY ||
            array->elements[i].arr == nullptr)
            goto generic;
        RefDynamicArrayOfRValue* const row = array->elements[i].arr;
        const int32_t j = RealToInt32(columnIndex->real);
        if ((row->owner != g_CurrentArrayOwner && row->refCount != 1) || row->owner == 0 ||
            (row->arrayFlags & ARRAY_IMMUTABLE) != 0 || j < 0)
            goto generic;
        if (j >= row->length) {
            if (j != row->length || row->elements == nullptr || row->capacityOf != row->elements || j >= row->capacity)
                goto generic;
            row->length = j + 1;
        } else if (RValue_IsReferenceKind(row->elements[j].kind) || row->elements[j].Kind() == VALUE_PTR) {
            goto generic;
        }
        Array_ClaimOwner(array);
        CopyCellWords(reinterpret_cast<uint8_t*>(&row->elements[j]), sp);
        g_CurrentArrayContainer = nullptr;
        sp += 16;
        ip += 7;
        VM_NEXT();
    }
    // A real on top and a constant: the operation's typed rules (a division by zero takes the push
    // alone, and then the handler).
    op_k : {
        double result;
        const uint32_t topKind = (frameTop - sp) < 16 ? VALUE_UNSET : Ld<uint32_t>(sp + 12) & kRValueKindMask;
        if (topKind == VALUE_INT64) {
            // An int64 value: beside an integer constant the integer rules (int64 throughout),
            // beside a real one the real rules.
            if (ip->b != 0) {
                int64_t v;
                if (VM_IntegerBinary(ip->sub, Ld<int64_t>(sp), static_cast<int64_t>(ip->k), false,
                                     (ip->flags & kVMOpUnsigned) != 0, &v)) {
                    St<int64_t>(sp, v);
                    St<uint64_t>(sp + 8, uint64_t{VALUE_INT64} << 32);
                    ip += 2;
                    VM_NEXT();
                }
            } else if (VM_RealBinary(ip->sub, static_cast<double>(Ld<int64_t>(sp)), ip->k,
                                     (ip->flags & kVMOpUnsigned) != 0, &result)) {
                St<double>(sp, result);
                St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);
                ip += 2;
                VM_NEXT();
            }
        }
        if (topKind != VALUE_REAL ||
            !VM_RealBinary(ip->sub, Ld<double>(sp), ip->k, (ip->flags & kVMOpUnsigned) != 0, &result)) {
            // The push alone (the operation's own form takes other kinds and the errors).
            if (sp - base < 8 + kPushSlack)
                goto generic;
            sp -= 8;
            if (ip->b == 0)
                St<double>(sp, ip->k);
            else
                St<int32_t>(sp, static_cast<int32_t>(ip->k));
            ++ip;
            VM_NEXT();
        }
        St<double>(sp, result);
        St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);
        ip += 2;
        VM_NEXT();
    }
    // neg and not of a real value (the real of the negation, or of the complement of its int64
    // truncation) or an int64 one; other kinds take the handler.
    neg_not : {
        if ((frameTop - sp) < 16)
            goto generic;
        const uint32_t kind = Ld<uint32_t>(sp + 12) & kRValueKindMask;
        if (kind == VALUE_REAL) {
            const double d = Ld<double>(sp);
            St<double>(sp, ip->sub == OP_NEG ? -d : static_cast<double>(~TruncToInt64(d)));
            St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);
        } else if (kind == VALUE_INT64) {
            const int64_t l = Ld<int64_t>(sp);
            St<int64_t>(sp, ip->sub == OP_NEG ? static_cast<int64_t>(0 - static_cast<uint64_t>(l)) : ~l);
            St<uint64_t>(sp + 8, uint64_t{VALUE_INT64} << 32);
        } else {
            goto generic;
        }
        ++ip;
        VM_NEXT();
    }
    // A loop's counter stepped and tested at once: counter = counter + step, then the way back
    // to the test (a branch counted like the b and the bf it stands for). When the counted
    // branches reach a check, the step alone runs and the b's own form goes on.
    add_k_loop : {
        VM_SLOT(cell, ip->a);
        if (cell->Kind() != VALUE_REAL)
            goto generic;
        cell->real = cell->real + static_cast<double>(static_cast<int32_t>(ip->generation));
        St<uint64_t>(reinterpret_cast<uint8_t*>(cell) + 8, uint64_t{VALUE_REAL} << 32);
        if (((s_branchCounter + 1) & 0xFFF) == 0 || ((s_branchCounter + 2) & 0xFFF) == 0) {
            ip += 4;
            VM_NEXT();
        }
        s_branchCounter += 2;
        ip = cell->real - ip->k < -g_MathEpsilon ? VM_TARGET(ip->b) : VM_TARGET(ip->target);
        VM_NEXT();
    }
    // A real or int64 on top and a real local: the operation's typed rules; anything else pushes the local
    // alone (the operation's own form takes other kinds and the errors).
    local_binary : {
        if ((frameTop - sp) < 16 || static_cast<uint32_t>(ip->a) >= slotCount)
            goto push_local;
        const RValue* const cell = &slots[ip->a];
        const uint32_t topKind = Ld<uint32_t>(sp + 12) & kRValueKindMask;
        double result;
        // (an int64 on top beside the real takes the real rules)
        if (cell->Kind() != VALUE_REAL || (topKind != VALUE_REAL && topKind != VALUE_INT64) ||
            !VM_RealBinary(ip->sub, topKind == VALUE_REAL ? Ld<double>(sp) : static_cast<double>(Ld<int64_t>(sp)),
                           cell->real, (ip->flags & kVMOpUnsigned) != 0, &result))
            goto push_local;
        St<double>(sp, result);
        St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);
        ip += 2;
        VM_NEXT();
    }
    // A real variable and two constant operations; anything else runs the first alone.
    var_bit_k_k : {
        VM_SOURCE(cell);
        double first, second;
        if (cell->Kind() != VALUE_REAL || sp - base < 16 + kPushSlack ||
            !VM_RealBinary(ip->sub, cell->real, ip->k, (ip->flags & kVMOpUnsigned) != 0, &first) ||
            !VM_RealBinary(ip->spare, first, static_cast<double>(ip->entry), (ip->b & kVMOpUnsigned) != 0, &second))
            goto var_bit_k;
        sp -= 16;
        St<double>(sp, second);
        St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);
        ip += 5;
        VM_NEXT();
    }
    // Two operations of values in a row on three reals: a op2 (b op1 c); anything else runs the
    // first through its handler.
    binary_binary : {
        double first, second;
        if ((frameTop - sp) < 48 || (Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_REAL ||
            (Ld<uint32_t>(sp + 28) & kRValueKindMask) != VALUE_REAL ||
            (Ld<uint32_t>(sp + 44) & kRValueKindMask) != VALUE_REAL ||
            !VM_RealBinary(ip->sub, Ld<double>(sp + 16), Ld<double>(sp), (ip->flags & kVMOpUnsigned) != 0, &first) ||
            !VM_RealBinary(ip->spare, Ld<double>(sp + 32), first, (ip->target & kVMOpUnsigned) != 0, &second))
            goto generic;
        sp += 32;
        St<double>(sp, second);
        St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);
        ip += 2;
        VM_NEXT();
    }
    // Two constant operations on a real on top; anything else runs the first alone.
    op_k_k : {
        double first, second;
        if ((frameTop - sp) >= 16 && (Ld<uint32_t>(sp + 12) & kRValueKindMask) == VALUE_INT64 && ip->b != 0) {
            // An int64 value and two integer constants: the integer rules twice.
            int64_t once, twice;
            if (!VM_IntegerBinary(ip->sub, Ld<int64_t>(sp), static_cast<int64_t>(ip->k), false,
                                  (ip->flags & kVMOpUnsigned) != 0, &once) ||
                !VM_IntegerBinary(ip->spare, once, ip->a, false, (ip->target & kVMOpUnsigned) != 0, &twice))
                goto op_k;
            St<int64_t>(sp, twice);
            St<uint64_t>(sp + 8, uint64_t{VALUE_INT64} << 32);
            ip += 4;
            VM_NEXT();
        }
        if ((frameTop - sp) < 16 || (Ld<uint32_t>(sp + 12) & kRValueKindMask) != VALUE_REAL ||
            !VM_RealBinary(ip->sub, Ld<double>(sp), ip->k, (ip->flags & kVMOpUnsigned) != 0, &first) ||
            !VM_RealBinary(ip->spare, first, static_cast<double>(ip->a), (ip->target & kVMOpUnsigned) != 0, &second))
            goto op_k;
        St<double>(sp, second);
        St<uint64_t>(sp + 8, uint64_t{VALUE_REAL} << 32);
        ip += 4;
        VM_NEXT();
    }
    // A variable of an instance: self (sub 1), or the one a number on the stack names (sub 9:
    // self, other or an instance id); a built-in variable through its getter, a user variable's
    // own plain cell. Anything else takes the handler.
    push_instance_var : {
        CInstance* instance;
        int32_t popped = 0;
        if (ip->sub == 1) {
            instance = c->self;
        } else {
            if ((frameTop - sp) < 16)
                goto generic;
            const uint32_t targetKind = Ld<uint32_t>(sp + 12) & kRValueKindMask;
            if (targetKind == VALUE_OBJECT && ip->sub == 9 && (ip->flags & kVMOpPlainTarget) != 0)
                goto push_member;
            if (targetKind != VALUE_REAL && targetKind != VALUE_INT32 && targetKind != VALUE_INT64)
                goto generic;
            const int32_t n = targetKind == VALUE_REAL ? Double_ToInt32Trunc(Ld<double>(sp))
                                                       : RValue_ToInt32(reinterpret_cast<const RValue*>(sp));
            instance = n == TARGET_SELF        ? c->self
                       : n == TARGET_OTHER     ? c->other
                       : n >= kFirstInstanceId ? Variable_FindInstance(n)
                                               : nullptr;
            popped = 16;
        }
        // (a struct's own variables are no built-ins: only an instance answers through getters;
        // a struct self's variable of a built-in's name is its own cell, as any other)
        if (popped == 0 && instance != nullptr && Object_FromInstance(instance)->m_kindIndex == OBJECT_KIND_STRUCT)
            goto push_scope_var;
        if (instance == nullptr || sp + popped - base < 16 + kPushSlack ||
            Object_FromInstance(instance)->m_kindIndex != OBJECT_KIND_INSTANCE)
            goto generic;
        const int32_t id = ip->a;
        if (id < g_FirstGlobalBuiltinSlot) {
            // A getter that only reads a float field of the instance: the field itself.
            if (id >= 0 && id < g_BuiltinVariableCount && g_BuiltinVariables[id].floatField >= 0) {
                const float field = Ld<float>(reinterpret_cast<const uint8_t*>(instance) +
                                              g_BuiltinVariables[id].floatField);
                sp += popped - 16;
                StV(sp, RValue_MakeReal(static_cast<double>(field)));
                ++ip;
                VM_NEXT();
            }
            // (a getter may run anything: the registers come back after it)
            const BuiltinVariableAccessor getter = id >= 0 && id < g_BuiltinVariableCount
                                                       ? g_BuiltinVariables[id].getter
                                                       : nullptr;
            if (getter == nullptr)
                goto generic;
            const int32_t index = static_cast<int32_t>(ip - ops);
            c->current = c->starts[index];
            c->pc = c->starts[index + 1];
            c->index = index + 1;
            RValue out;
            out.v64 = 0;
            out.flags = 0;
            out.kind = VALUE_UNSET;
            if (!getter(instance, kNoArrayIndex, &out) || out.Kind() == VALUE_UNSET) {
                RValue_Free(&out);
                goto generic;
            }
            sp += popped - 16;
            StV(sp, out);
            if (c->ops != ops || c->base != base || c->pc != c->starts[index + 1]) {
                VM_LOAD();
                VM_NEXT();
            }
            VM_LOAD_CALL();
            ++ip;
            VM_NEXT();
        }
        ZVObjectBase* const object = Object_FromInstance(instance);
        const RValue* const cell = OwnVariableCell(object, id, &const_cast<VMOp*>(ip)->entry);
        if (cell == nullptr || RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_UNSET ||
            cell->Kind() == VALUE_PTR)
            goto generic;
        sp += popped - 16;
        CopyCellWords(sp, cell);
        ++ip;
        VM_NEXT();
    }
    // A plain number stored into a built-in variable of self through its setter, as the handler
    // stores it; any other value, target or variable (and a failed store, which the handler
    // reports) takes the handler.
    pop_instance_var : {
        CInstance* const instance = c->self;
        if (instance != nullptr && Object_FromInstance(instance)->m_kindIndex == OBJECT_KIND_STRUCT)
            goto pop_scope_var; // (a struct's variable of a built-in's name is a plain member)
        if ((frameTop - sp) < 16 || instance == nullptr ||
            Object_FromInstance(instance)->m_kindIndex != OBJECT_KIND_INSTANCE)
            goto generic;
        const uint32_t kind = Ld<uint32_t>(sp + 12) & kRValueKindMask;
        const int32_t id = ip->a;
        if ((kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL) || id < 0 ||
            id >= g_FirstGlobalBuiltinSlot || id >= g_BuiltinVariableCount || !g_BuiltinVariables[id].canSet ||
            g_BuiltinVariables[id].setter == nullptr)
            goto generic;
        if (g_BuiltinVariables[id].floatField >= 0) {
            // (a setter of these runs no code and cannot fail on an instance)
            RValue value = LdV(sp);
            g_BuiltinVariables[id].setter(instance, kNoArrayIndex, &value);
            sp += 16;
            ++ip;
            VM_NEXT();
        }
        const int32_t index = static_cast<int32_t>(ip - ops);
        c->current = c->starts[index];
        c->pc = c->starts[index + 1];
        c->index = index + 1;
        c->currentTop = sp;
        RValue value = LdV(sp);
        ArrayIndexError_Clear();
        bool stored;
        {
            GCContextScope gc(nullptr);
            stored = g_BuiltinVariables[id].setter(instance, kNoArrayIndex, &value);
        }
        if (!stored) {
            sp = StoreFailed(c, sp, id);
            VM_LOAD();
            VM_NEXT();
        }
        sp += 16;
        // (a setter may run anything: the registers come back after it)
        if (c->ops != ops || c->base != base || c->pc != c->starts[index + 1]) {
            VM_LOAD();
            VM_NEXT();
        }
        VM_LOAD_CALL();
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
        sp = PopFrameWithResult(c, RValue_MakeReal(0.0));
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
            c->currentTop = sp;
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
        sp = PopFrameWithResult(c, RValue_MakeReal(0.0));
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

} // namespace

namespace vm_detail {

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

} // namespace vm_detail

namespace {
const char* const* s_stringOverride = nullptr;
uint32_t s_stringOverrideCount = 0;
// The loaded data file's string table (VM_SetStringTable) and its object-model flag.
const uint8_t* s_stringImage = nullptr;
const uint8_t* s_stringTable = nullptr;
uint32_t s_stringCount = 0;
} // namespace

namespace vm_detail {
bool s_objectModel = false;
} // namespace vm_detail

void VM_SetStringTable(const uint8_t* image, const uint8_t* table, uint32_t count)
{
    s_stringImage = image;
    s_stringTable = table;
    s_stringCount = table != nullptr ? count : 0;
}

uint32_t VM_StringTableCount() { return s_stringCount; }

void VM_SetObjectModelFlag(bool on) { s_objectModel = on; }

void VM_SetStringTableOverride(const char* const* texts, uint32_t count)
{
    s_stringOverride = texts;
    s_stringOverrideCount = texts != nullptr ? count : 0;
}

namespace {
inline const char* StringTableTextOf(uint32_t index)
{
    if (s_stringOverride != nullptr)
        return index < s_stringOverrideCount && s_stringOverride[index] != nullptr ? s_stringOverride[index] : "";
    if (s_stringTable == nullptr || index >= s_stringCount || s_stringImage == nullptr)
        return "";
    uint32_t at;
    std::memcpy(&at, s_stringTable + 4ull * index, 4);
    return reinterpret_cast<const char*>(s_stringImage + at + 4);
}
} // namespace

const char* VM_StringTableText(uint32_t index) { return StringTableTextOf(index); }

namespace {

// One shared record per string-table entry for push.s: each push takes a count of it instead
// of a new copy. An entry is trusted only while the table still gives the same text at the same
// place, so a new data file (or an override) never meets an old record.
struct PushedText
{
    const char* source = nullptr;
    StringRecord* record = nullptr;
};
// Kept to the end of the process: the records stay reachable, and no value outlives them.
std::vector<PushedText>& s_pushedTexts = *new std::vector<PushedText>;

} // namespace

namespace {

// The shared record of a table entry when it holds the text, without a count; else null.
const StringRecord* SharedPushedRecord(uint32_t index, const char* text)
{
    if (index >= s_pushedTexts.size())
        return nullptr;
    const PushedText& entry = s_pushedTexts[index];
    if (entry.record == nullptr || entry.source != text || std::strcmp(entry.record->text, text) != 0)
        return nullptr;
    return entry.record;
}

} // namespace

StringRecord* VM_StringTableRecord(uint32_t index)
{
    const char* text = VM_StringTableText(index);
    if (index >= (1u << 20)) // beyond any sensible table: no cache entry
        return StringRecord::Create(text);
    if (index >= s_pushedTexts.size())
        s_pushedTexts.resize(std::max<size_t>(index + 1, s_pushedTexts.size() * 2));
    PushedText& entry = s_pushedTexts[index];
    if (entry.record == nullptr || entry.source != text || std::strcmp(entry.record->text, text) != 0) {
        StringRecord* record = StringRecord::Create(text);
        if (record == nullptr || record->text == nullptr)
            return record;
        StringRecord::Release(entry.record);
        entry.source = text;
        entry.record = record;
    }
    ++entry.record->refCount;
    return entry.record;
}

namespace {

// The Locals objects the calls of the running code gave back, by slot count, emptied and waiting
// for the next call of their size: the sized pool's round trip is left out while code runs or a
// batch of runs is open (VMRunBatch), and whatever waits goes to the pool when the outermost run
// ends outside a batch, or the outermost batch closes (nothing waits outside both).
constexpr int32_t kWaitingSlots = 32;
constexpr int32_t kWaitingDepth = 64;
struct WaitingLocals
{
    ZVObjectBase* head = nullptr; // linked through m_poolNext
    int32_t count = 0;
};
WaitingLocals s_waitingLocals[kWaitingSlots + 1];
} // namespace

namespace vm_detail {
int32_t s_waitingTotal = 0;
int32_t s_openBatches = 0;
} // namespace vm_detail

namespace {

// Keeps a call's Locals object for the next call of its size when it is as the pool would keep
// it once emptied: unlisted, slots all in use, no property map or weak reference, and no slot
// holding a reference to release.
inline bool KeepWaiting(ZVObjectBase* locals)
{
    const int32_t n = locals->m_slotCapacity;
    if ((s_nestedRuns <= 0 && s_openBatches <= 0) ||
        static_cast<uint32_t>(n - 1) >= static_cast<uint32_t>(kWaitingSlots) ||
        s_waitingLocals[n].count >= kWaitingDepth || locals->m_slots == nullptr)
        return false;
    // (one branch for the rest: listed, grown, own cells, weak references, another kind)
    if (((locals->m_tableIndex >= 0) | (locals->m_slotCount != n) | (locals->m_properties != nullptr) |
         (locals->m_weakRefCount > 0) | (locals->m_kindIndex != OBJECT_KIND_STRUCT)) != 0)
        return false;
    // One pass: a slot without a reference is emptied as it is checked (the pool would empty it
    // the same way if a later slot holds one).
    RValue* const slots = locals->m_slots;
    for (int32_t i = 0; i < n; ++i) {
        const RValueKind kind = slots[i].Kind();
        if (kind == VALUE_STRING || kind == VALUE_ARRAY || kind == VALUE_PTR)
            return false;
        slots[i].v64 = 0;
        St<uint64_t>(reinterpret_cast<uint8_t*>(&slots[i]) + 8, uint64_t{VALUE_UNSET} << 32);
    }
    locals->m_scopeLink = nullptr;
    locals->m_flags = OBJECT_EXTENSIBLE;
    WaitingLocals& waiting = s_waitingLocals[n];
    locals->m_poolNext = waiting.head;
    waiting.head = locals;
    ++waiting.count;
    ++s_waitingTotal;
    return true;
}

// A waiting Locals object of n slots, or null.
inline ZVObjectBase* TakeWaiting(int32_t n)
{
    if (static_cast<uint32_t>(n - 1) >= static_cast<uint32_t>(kWaitingSlots))
        return nullptr;
    WaitingLocals& waiting = s_waitingLocals[n];
    ZVObjectBase* const locals = waiting.head;
    if (locals == nullptr)
        return nullptr;
    waiting.head = locals->m_poolNext;
    --waiting.count;
    --s_waitingTotal;
    locals->m_poolNext = nullptr;
    locals->m_className = "Locals";
    locals->m_prototype = nullptr;
    return locals;
}

// Hands every waiting Locals object to the sized pool (the outermost run ended).
} // namespace

namespace vm_detail {

void ReleaseWaitingLocals()
{
    for (WaitingLocals& waiting : s_waitingLocals) {
        while (ZVObjectBase* locals = waiting.head) {
            waiting.head = locals->m_poolNext;
            locals->m_poolNext = nullptr;
            if (!ObjectPool_PutSized(locals))
                GC_CollectObject(locals);
        }
        waiting.count = 0;
    }
    s_waitingTotal = 0;
}

} // namespace vm_detail

VMRunBatch::VMRunBatch() { ++s_openBatches; }

VMRunBatch::~VMRunBatch()
{
    if (--s_openBatches == 0 && s_nestedRuns == 0 && s_waitingTotal > 0)
        ReleaseWaitingLocals();
}

ZVObjectBase* VM_NewLocalsObject(int32_t count)
{
    const int32_t n = count > 0 ? count : 1;
    ZVObjectBase* locals = TakeWaiting(n);
    if (locals != nullptr)
        return locals;
    {
        // Unlisted: the call that made it frees it, or lists it where something else may keep it
        // (VM_KeepLocalsObject); no collection runs while a call is under way.
        locals = ObjectPool_TakeSizedUnlisted(n);
        if (locals == nullptr)
            return nullptr;
    }
    locals->m_className = "Locals";
    locals->m_prototype = nullptr;
    return locals;
}

void VM_KeepLocalsObject(ZVObjectBase* locals) { ObjectPool_ListObject(locals); }

void VM_ReleaseLocalsObject(ZVObjectBase* locals)
{
    if (locals == nullptr || (locals->m_flags & kLocalsCaptured) != 0 || KeepWaiting(locals))
        return;
    if (!ObjectPool_PutSized(locals))
        GC_CollectObject(locals);
}
