// The virtual machine's dispatch loops, handler choice and op decoding, and its entry points.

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
#include "VM/VM_CoreInternal.h"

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
    FAST_VAR_ARITH_K,          // push.v var; push.d k; arith.d.v                 -> var op k
    FAST_VAR_ARITH_K_POP,      // push.v var; push.d k; arith.d.v; pop.v.v local  -> local = var op k
    FAST_VAR_CMP_K_JUMP,       // push.v var; push.d k; set.d.v; bt/bf            -> compare and branch
    FAST_CONV_V_I,             // conv.v.i of a real
    FAST_PUSH_LOCAL_ELEM,      // push.v of an element of a local array
    FAST_POP_LOCAL_ELEM,       // pop.v.v into an element of a local array (or one past its end)
    FAST_END,                  // the entry after the last instruction
    FAST_VAR_ADD_K_POP,        // FAST_VAR_ARITH_K_POP whose operation is add
    FAST_VAR_LT_K_JUMP,        // FAST_VAR_CMP_K_JUMP of less than a finite constant, then bf
    FAST_CALL_SCRIPT,          // call.i of a script
    FAST_RET_V,                // ret.v
    FAST_PUSH_ELEM_AT_LOCAL,   // push.v local; conv.v.i; push.v of a local array's element -> push a[local]
    FAST_POP_ELEM_AT_LOCAL,    // push.v local; conv.v.i; pop.v.v into a local array's element -> a[local] = top
    FAST_B_LT_K_JUMP,          // b to a FAST_VAR_LT_K_JUMP run: the run's test at once
    FAST_ADD_POP_LOCAL,        // add.v.v; pop.v.v local                                -> local = a + b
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
                                    &&scope_arith_k_pop};
    static_assert(sizeof kLabels / sizeof kLabels[0] == FAST_SCOPE_ARITH_K_POP + 1, "one label per inline form");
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
        if (RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_UNSET || sp - base < 16 + kPushSlack)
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
        if (RValue_IsReferenceKind(cell->kind) || cell->Kind() == VALUE_PTR || RValue_IsReferenceKind(kind) ||
            (kind & kRValueKindMask) == VALUE_PTR)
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
            const double right = ip->b == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp));                   \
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
        if (cell->Kind() != VALUE_ARRAY || cell->arr == nullptr ||                                                     \
            (cell->arr->owner == 0 && g_CurrentArrayOwner != 0))                                                       \
            goto generic;                                                                                              \
        const RefDynamicArrayOfRValue* array = cell->arr;                                                              \
        if (i < 0 || i >= array->length)                                                                               \
            goto generic;                                                                                              \
        const RValue* element = &array->elements[i];                                                                   \
        if (RValue_IsReferenceKind(element->kind) || element->Kind() == VALUE_UNSET || element->Kind() == VALUE_PTR)   \
            goto generic;                                                                                              \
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
            t->kinds[i + 3] == FAST_POP_SCOPE_VAR &&
            (t->kinds[i + 1] == FAST_PUSH_D || t->kinds[i + 1] == FAST_PUSH_IMM)) {
            // The same variable read and written back: the same scope code and variable id.
            const uint32_t third = wordAt(i + 2);
            const uint32_t op = third >> 24;
            const bool arith = (op == 0x0C || op == 0x0D || op == 0x08 || op == 0x09) && ((third >> 8) & 0xF) == 0 &&
                               ((third >> 16) & 0xFF) == (t->kinds[i + 1] == FAST_PUSH_D ? 0x50u : 0x52u);
            const uint32_t read = Ld<uint32_t>(code + t->starts[i] + 4),
                           written = Ld<uint32_t>(code + t->starts[i + 3] + 4);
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
        const bool compare = op == 0x15 && types == constantTypes && ((third >> 8) & 0xF) >= 1 &&
                             ((third >> 8) & 0xF) <= 6;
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
        case FAST_PUSH_IMM: op.a = (word >> 24) == 0xC0 && T1(word) == 2 ? Ld<int32_t>(operand) : Low16(word); break;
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
                op.a = Low16(word) == -15 ? NamedArgumentNumber(reference)
                                          : static_cast<int32_t>(reference & 0x07FFFFFFu);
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
                if (kind == FAST_VAR_LT_K_JUMP &&
                    (op.flags & (kVMOpFiniteConstant | kVMOpJumpIfTrue)) != kVMOpFiniteConstant)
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
    case 0xD9:
        return t1 == 2 && Ld<int32_t>(operand) >= 0 && Ld<int32_t>(operand) < kCallableScriptBase ? FAST_CALL_BUILTIN
                                                                                                  : FAST_NONE;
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
    case TARGET_BUILTIN_SELF: return self;
    case TARGET_OTHER: return other;
    default: break;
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
            ReleaseAllWithRecords(c);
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
    uint8_t* const top = reinterpret_cast<uint8_t*>(c->frame);
    // Only a whole value on top is a result (the code's shapes where it ended tell).
    if (result != nullptr && sp < top && !c->failed && VM_EndHoldsValue(c->buffer->tables, top - sp)) {
        // The top item as a value (reference taken over; undefined stays in its place).
        RValue value = LdV(sp);
        RValue_Free(result);
        *result = value;
        StV(sp, RValue_MakeUndefined());
    }
    // What the code left on the stack is released: a returned value nobody took, or the items
    // of code that ran off its end (as the end's shape names them). An error the capture ended
    // the code with left the stack as it was mid-instruction.
    if (sp < top && !c->failed) {
        if (c->returned) {
            RValue value = LdV(sp);
            RValue_Free(&value);
        } else if (c->index == c->count) {
            ReleaseCallItems(c, c->count, sp, false, top);
        }
    }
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
    VM_SetStackLimit(g_CommandLine.vmStackMegabytes > 0 ? int64_t{g_CommandLine.vmStackMegabytes} << 20
                                                        : kVMDefaultStackLimit);
    s_branchCounter = 0;
    Code_SetBytecodeRunner(VM_ExecuteCode);
    Error_SetBytecodeContext(ErrorContextOfRunningCode);
    VM_SetJSCallFunction(JS_CallFunction);
    return true;
}
