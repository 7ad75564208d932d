// The virtual machine's handler choice and op decoding: the handler each instruction runs
// through, the inline forms and fused runs the dispatch loop gives them, and their operands.

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "VM/VM_CoreInternal.h"
#include "VM/VM_FastKinds.h"
#include "VM/VM_Opcodes.h"

using namespace vm_detail;

VMHandler VM_ChooseHandler(uint32_t word, const uint8_t* operand)
{
    const uint32_t op = word >> 24;
    const uint32_t h = VM_OpKindOf(op);
    const uint32_t t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
    const uint32_t sub = (word >> 8) & 0xF;
    if (op == OPCODE_POP && t1 == 5 && t2 == 5 && static_cast<int16_t>(word & 0xFFFF) == -7)
        return DoPopLocalFast;
    if (op == OPCODE_PUSH && t1 == 5) {
        const uint32_t ref = Ld<uint32_t>(operand);
        if ((ref & 0xB0000000u) == 0xA0000000u) { // instance code in the word, no index, plain read
            if (static_cast<int16_t>(word & 0xFFFF) == -7)
                return DoPushLocalVar;
            if (static_cast<int16_t>(word & 0xFFFF) == -13)
                return DoPushArgumentFast;
        }
        if ((word & 0x40000000u) != 0 && (ref & 0xF0000000u) == 0x20000000u &&
            static_cast<int16_t>(word & 0xFFFF) == -7)
            return DoPushLocalIndexed; // a local's element by an index on the stack
    }
    if (h == OP_CONV && sub == 0 && ((word >> 16) & 0xFF) == 0x52)
        return DoConvIntToReal;
    if (op == OPCODE_CALL) {
        const int32_t id = Ld<int32_t>(operand);
        if (id < kCallableScriptBase)
            return DoCallBuiltinFast;
        if (id > kCallableExtensionBase || id == 499999)
            return DoCall;
        return DoCallScriptFast;
    }
    if (sub == 0 && ((op == OPCODE_ADD) || op == OPCODE_SUB || op == OPCODE_MUL || op == OPCODE_DIV)) {
        switch (op) {
        case OPCODE_ADD: return DoArithFast<OP_ADD>;
        case OPCODE_SUB: return DoArithFast<OP_SUB>;
        case OPCODE_MUL: return DoArithFast<OP_MUL>;
        default: return DoArithFast<OP_DIV>;
        }
    }
    if (op == OPCODE_SET && sub >= 1 && sub <= 6)
        return DoSetFast;
    if (sub == 0 && ((op >= OPCODE_REM && op <= OPCODE_XOR) || op == OPCODE_SHL || op == OPCODE_SHR))
        return DoBinaryFast;
    if (sub == 0 && (op == OPCODE_NEG || op == OPCODE_NOT))
        return DoNegNotFast;
    if (op == OPCODE_BREAK) {
        switch (Low16(word)) {
        case BREAK_PUSHAF: return DoPushArrayElement;
        case BREAK_POPAF: return DoPopArrayElement;
        case BREAK_PUSHAC: return DoPushArrayContainer;
        default: break;
        }
    }
    return kHandlerTable[h];
}

namespace {

// 1 for a built-in that reads a member by name (target, name), 2 for one that writes it
// (target, name, value), 3 for @@This@@ and 4 for @@Other@@ (the loop pushes the object), 5 for
// array_length of one argument, else 0: the call forms the loop may answer in place.
uint8_t MemberBuiltinOf(int32_t id, int32_t argc)
{
    const BuiltinFunctionEntry* entry = Function_EntryAt(id);
    if (entry == nullptr || entry->name == nullptr)
        return 0;
    const char* name = entry->name;
    if (argc == 2 && (std::strcmp(name, "variable_struct_get") == 0 || std::strcmp(name, "variable_instance_get") == 0))
        return 1;
    if (argc == 3 && (std::strcmp(name, "variable_struct_set") == 0 || std::strcmp(name, "variable_instance_set") == 0))
        return 2;
    if (argc == 0 && std::strcmp(name, "@@This@@") == 0)
        return 3;
    if (argc == 0 && std::strcmp(name, "@@Other@@") == 0)
        return 4;
    if (argc == 1 && std::strcmp(name, "array_length") == 0)
        return 5;
    return 0;
}

} // namespace

void VM_FuseKinds(VMTables* t, const uint8_t* code)
{
    auto wordAt = [&](int32_t i) { return Ld<uint32_t>(code + t->starts[i]); };
    // (push.v and push.l: the fused forms take a push.v's scope from its instance code.)
    auto isPlainVar = [&](int32_t i) {
        const uint8_t kind = t->kinds[i];
        return (kind == FAST_PUSH_LOCAL || kind == FAST_PUSH_ARG) &&
               ((wordAt(i) >> 24) == OPCODE_PUSH || (wordAt(i) >> 24) == OPCODE_PUSH_LOCAL);
    };
    for (int32_t i = 0; i + 2 < t->instructionCount; ++i) {
        if (t->kinds[i] == FAST_PUSH_LOCAL && i + 3 < t->instructionCount && t->kinds[i + 1] == FAST_PUSH_LOCAL &&
            t->kinds[i + 2] == FAST_CONV_V_I && (t->kinds[i + 3] == FAST_PUSHAF || t->kinds[i + 3] == FAST_PUSHAC)) {
            t->kinds[i] = t->kinds[i + 3] == FAST_PUSHAF ? FAST_PUSHAF_LOCAL_AT_LOCAL : FAST_PUSHAC_LOCAL_AT_LOCAL;
            continue;
        }
        if (t->kinds[i] == FAST_PUSH_LOCAL && t->kinds[i + 1] == FAST_CONV_V_I) {
            if (t->kinds[i + 2] == FAST_PUSH_LOCAL_ELEM)
                t->kinds[i] = FAST_PUSH_ELEM_AT_LOCAL;
            else if (t->kinds[i + 2] == FAST_POP_LOCAL_ELEM)
                t->kinds[i] = FAST_POP_ELEM_AT_LOCAL;
            else if (t->kinds[i + 2] == FAST_PUSHAF)
                t->kinds[i] = FAST_PUSHAF_AT_LOCAL;
            else if (t->kinds[i + 2] == FAST_POPAF)
                t->kinds[i] = FAST_POPAF_AT_LOCAL;
            else
                t->kinds[i] = FAST_PUSH_LOCAL_INT;
            continue;
        }
        if (t->kinds[i] == FAST_PUSH_SCOPE_VAR && (wordAt(i) >> 24) == OPCODE_PUSH && i + 3 < t->instructionCount &&
            t->kinds[i + 3] == FAST_POP_SCOPE_VAR &&
            (t->kinds[i + 1] == FAST_PUSH_D || t->kinds[i + 1] == FAST_PUSH_IMM)) {
            // The same variable read and written back: the same scope code and variable id.
            const uint32_t third = wordAt(i + 2);
            const uint32_t op = third >> 24;
            const bool arith = (op == OPCODE_ADD || op == OPCODE_SUB || op == OPCODE_MUL || op == OPCODE_DIV) &&
                               ((third >> 8) & 0xF) == 0 &&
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
        const bool arith = (op == OPCODE_ADD || op == OPCODE_SUB || op == OPCODE_MUL || op == OPCODE_DIV) &&
                           ((third >> 8) & 0xF) == 0 && types == constantTypes;
        const bool compare = op == OPCODE_SET && types == constantTypes && ((third >> 8) & 0xF) >= 1 &&
                             ((third >> 8) & 0xF) <= 6;
        const bool bits = (op == OPCODE_REM || op == OPCODE_MOD || op == OPCODE_AND || op == OPCODE_OR ||
                           op == OPCODE_XOR || op == OPCODE_SHL || op == OPCODE_SHR) &&
                          ((third >> 8) & 0xF) == 0 && types == constantTypes;
        if (bits) {
            t->kinds[i] = FAST_VAR_BIT_K;
            continue;
        }
        if (arith) {
            t->kinds[i] = FAST_VAR_ARITH_K;
            if (i + 3 < t->instructionCount && t->kinds[i + 3] == FAST_POP_LOCAL &&
                (Ld<uint32_t>(code + t->starts[i + 3] + 4) & 0xB0000000u) == 0xA0000000u)
                t->kinds[i] = op == OPCODE_ADD ? FAST_VAR_ADD_K_POP : FAST_VAR_ARITH_K_POP;
        } else if (compare && i + 3 < t->instructionCount &&
                   (t->kinds[i + 3] == FAST_BT || t->kinds[i + 3] == FAST_BF)) {
            t->kinds[i] = ((third >> 8) & 0xF) == 1 ? FAST_VAR_LT_K_JUMP : FAST_VAR_CMP_K_JUMP;
        }
    }
    // A constant pushed for the operation after it (the variable forms above took theirs).
    for (int32_t i = 0; i + 1 < t->instructionCount; ++i) {
        if (t->kinds[i] != FAST_PUSH_D && t->kinds[i] != FAST_PUSH_IMM)
            continue;
        const uint32_t next = wordAt(i + 1);
        const uint32_t op = next >> 24;
        const bool arith = op >= OPCODE_MUL && op <= OPCODE_SHR && op != OPCODE_NEG && op != OPCODE_NOT;
        if (arith && ((next >> 8) & 0xF) == 0 && ((next >> 16) & 0xFF) == (t->kinds[i] == FAST_PUSH_D ? 0x50u : 0x52u))
            t->kinds[i] = FAST_OP_K;
    }
    t->kinds[t->instructionCount] = FAST_END;
}

namespace {

// An arithmetic or bit operation of two values (.v.v) the loop runs itself.
bool IsValueBinary(const VMOp& op)
{
    return op.b == 1 && ((op.kind >= FAST_ADD && op.kind <= FAST_DIV) || (op.kind >= FAST_REM && op.kind <= FAST_SHR));
}

} // namespace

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
        if ((word >> 24) == OPCODE_PUSH && T1(word) == 0)
            return Ld<double>(code + at + 4);
        if ((word >> 24) == OPCODE_PUSH && T1(word) == 2)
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
            if ((word >> 24) == OPCODE_CALL && T1(word) == 2) {
                const int32_t id = Ld<int32_t>(operand);
                if (id >= kCallableScriptBase && id <= kCallableExtensionBase && id != 499999) {
                    kind = FAST_CALL_SCRIPT;
                    op.a = id - kCallableScriptBase;
                    op.b = static_cast<int32_t>(word & 0xFFFF);
                    op.target = t->starts[i + 1];
                }
            } else if ((word >> 24) == OPCODE_RET && T1(word) == 5) {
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
        case FAST_POP_LOCAL_TYPED:
            if ((Ld<uint32_t>(operand) & 0xB0000000u) != 0xA0000000u)
                kind = FAST_NONE;
            op.a = slotOf(Ld<uint32_t>(operand));
            op.b = static_cast<int32_t>(T2(word));
            break;
        case FAST_REM:
        case FAST_MOD:
        case FAST_AND:
        case FAST_OR:
        case FAST_XOR:
        case FAST_SHL:
        case FAST_SHR:
            // Reals of .d over .v, .v over .v or .i over .v; other types take the handler. The
            // unsigned form of shr keeps its flag.
            if (types != 0x50 && types != 0x55 && types != 0x52)
                kind = FAST_NONE;
            op.b = types == 0x55 ? 1 : types == 0x52 ? 2 : 0;
            op.sub = static_cast<uint8_t>(word >> 24);
            op.spare = op.sub;
            if ((word & 0x8000u) != 0)
                op.flags = kVMOpUnsigned;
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
        case FAST_NEG_NOT: op.sub = static_cast<uint8_t>(word >> 24); break;
        case FAST_PUSH_D: op.k = Ld<double>(operand); break;
        case FAST_PUSH_IMM:
            op.a = (word >> 24) == OPCODE_PUSH && T1(word) == 2 ? Ld<int32_t>(operand) : Low16(word);
            break;
        case FAST_PUSH_SCOPE_VAR:
        case FAST_POP_SCOPE_VAR:
            op.sub = (word >> 24) == OPCODE_PUSH_GLOBAL ? 5 : static_cast<uint8_t>(-Low16(word));
            op.a = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
            op.entry = -1; // the property-map entry of the last lookup (checked at every use)
            break;
        case FAST_CALL_BUILTIN:
            op.a = Ld<int32_t>(operand);
            op.b = static_cast<int32_t>(word & 0xFFFF);
            op.sub = MemberBuiltinOf(op.a, op.b);
            op.entry = -1;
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
            op.spare = static_cast<uint8_t>(word >> 24);
            break;
        case FAST_B:
        case FAST_BT:
        case FAST_BF: op.a = targetOf(at); break;
        case FAST_PUSH_LOCAL_INT:
        case FAST_PUSHAF_AT_LOCAL:
        case FAST_POPAF_AT_LOCAL: op.a = slotOf(Ld<uint32_t>(operand)); break;
        case FAST_OP_K: {
            op.k = constantOf(at);
            op.b = (word >> 24) == OPCODE_PUSH && T1(word) == 0 ? 0 : 2; // a real, else an integer (push.i, .e)
            const uint32_t next = Ld<uint32_t>(code + t->starts[i + 1]);
            op.sub = static_cast<uint8_t>(next >> 24);
            if ((next & 0x8000u) != 0)
                op.flags = kVMOpUnsigned;
            break;
        }
        case FAST_PUSHAF_LOCAL_AT_LOCAL:
        case FAST_PUSHAC_LOCAL_AT_LOCAL:
            op.a = slotOf(Ld<uint32_t>(operand));
            op.b = slotOf(Ld<uint32_t>(code + t->starts[i + 1] + 4));
            break;
        case FAST_POP_INSTANCE_VAR:
            op.a = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
            op.sub = 1; // self (a struct self takes the user-variable form)
            op.entry = -1;
            break;
        case FAST_PUSH_STRING:
            op.a = static_cast<int32_t>(Ld<uint32_t>(operand));
            // conv.s.v right after it: the pushed record becomes a value at once
            op.b = i + 1 < t->instructionCount &&
                   (Ld<uint32_t>(code + t->starts[i + 1]) & 0xFFFF0F00u) == (uint32_t{OPCODE_CONV} << 24 | 0x560000u);
            break;
        case FAST_POP_MEMBER:
            op.a = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
            op.entry = -1;
            break;
        case FAST_PUSH_INSTANCE_VAR:
            op.sub = static_cast<uint8_t>(-Low16(word));
            op.a = static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu);
            op.entry = -1;
            if ((Ld<uint32_t>(operand) & 0x40000000u) == 0)
                op.flags = kVMOpPlainTarget;
            break;
        case FAST_VAR_BIT_K:
        case FAST_VAR_ARITH_K:
        case FAST_VAR_ARITH_K_POP:
        case FAST_VAR_ADD_K_POP:
        case FAST_VAR_CMP_K_JUMP:
        case FAST_VAR_LT_K_JUMP: {
            // push.v var; push of the constant; the operation; pop.v.v or the branch.
            const uint32_t reference = Ld<uint32_t>(operand);
            if (Low16(word) == -7 || (word >> 24) == OPCODE_PUSH_LOCAL) { // (push.l: a local whatever the code)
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
                if ((Ld<uint32_t>(code + fourth) >> 24) == OPCODE_BT)
                    op.flags |= kVMOpJumpIfTrue;
                if (std::isfinite(op.k))
                    op.flags |= kVMOpFiniteConstant;
                if (kind == FAST_VAR_LT_K_JUMP &&
                    (op.flags & (kVMOpFiniteConstant | kVMOpJumpIfTrue)) != kVMOpFiniteConstant)
                    kind = FAST_VAR_CMP_K_JUMP; // the fixed form: a finite constant, then bf
            } else if (kind == FAST_VAR_BIT_K) {
                op.sub = static_cast<uint8_t>(third >> 24);
                if ((third & 0x8000u) != 0)
                    op.flags |= kVMOpUnsigned;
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
        // push.s name; conv.s.v; push.v local; call of a by-name member built-in (its value, for a
        // write, pushed before): the push takes the call's cell at once.
        if (op.kind == FAST_PUSH_STRING && op.b == 1 && i + 3 < t->instructionCount &&
            t->ops[i + 2].kind == FAST_PUSH_LOCAL && t->ops[i + 3].kind == FAST_CALL_BUILTIN &&
            (t->ops[i + 3].sub == 1 || t->ops[i + 3].sub == 2)) {
            op.flags |= kVMOpMemberCall;
            op.target = t->ops[i + 2].a;
            continue;
        }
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
    // An element of a row of a local array at two local indices, read or written: one op, the
    // second index's slot in target.
    for (int32_t i = 0; i + 4 < t->instructionCount; ++i) {
        VMOp& op = t->ops[i];
        const VMOp& inner = t->ops[i + 4];
        if (op.kind == FAST_PUSHAF_LOCAL_AT_LOCAL && inner.kind == FAST_PUSHAF_AT_LOCAL)
            op.kind = FAST_PUSHAF_AT_LOCALS;
        else if (op.kind == FAST_PUSHAC_LOCAL_AT_LOCAL && inner.kind == FAST_POPAF_AT_LOCAL)
            op.kind = FAST_POPAF_AT_LOCALS;
        else
            continue;
        op.target = inner.a;
        // The largest of the slots the form reads: one test against the Locals' size covers them.
        op.generation = static_cast<uint32_t>(std::max({op.a, op.b, op.target}));
        if (op.a < 0 || op.b < 0 || op.target < 0)
            op.generation = UINT32_MAX;
    }
    // The element read straight into a local; a local as the right operand of the operation after
    // it (the operation's opcode in sub); a compare and the branch on it (the branch's target in
    // a); two constant operations in a row (the second one's integer in a, its opcode in spare,
    // its flags in target; after a variable's the integer in entry, the flags in b); two value
    // operations in a row (their opcodes in sub and spare, the second one's flags in target).
    for (int32_t i = 0; i + 1 < t->instructionCount; ++i) {
        VMOp& op = t->ops[i];
        const VMOp& next = t->ops[i + 1];
        if (op.kind == FAST_PUSHAF_AT_LOCALS && i + 7 < t->instructionCount && t->ops[i + 7].kind == FAST_POP_LOCAL) {
            op.kind = FAST_LOAD_AT_LOCALS;
            op.entry = t->ops[i + 7].a;
            if (op.entry < 0 || static_cast<uint32_t>(op.entry) > op.generation)
                op.generation = op.entry < 0 ? UINT32_MAX : static_cast<uint32_t>(op.entry);
        } else if (op.kind == FAST_PUSH_LOCAL && next.b == 1 &&
                   ((next.kind >= FAST_ADD && next.kind <= FAST_DIV) ||
                    (next.kind >= FAST_REM && next.kind <= FAST_SHR))) {
            op.kind = FAST_LOCAL_BINARY;
            op.sub = next.spare;
            op.flags = next.flags;
        } else if (op.kind == FAST_VAR_BIT_K && i + 3 < t->instructionCount && t->ops[i + 3].kind == FAST_OP_K &&
                   t->ops[i + 3].b == 2) {
            const VMOp& second = t->ops[i + 3];
            op.kind = FAST_VAR_BIT_K_K;
            op.entry = static_cast<int32_t>(second.k);
            op.spare = second.sub;
            op.b = second.flags;
        } else if (IsValueBinary(op) && IsValueBinary(next)) {
            op.kind = FAST_BINARY_BINARY;
            op.sub = op.spare;
            op.spare = next.spare;
            op.target = next.flags;
        } else if (op.kind == FAST_SET && (next.kind == FAST_BT || next.kind == FAST_BF)) {
            op.kind = FAST_SET_JUMP;
            op.a = next.a;
            if (next.kind == FAST_BT)
                op.flags |= kVMOpJumpIfTrue;
        } else if (op.kind == FAST_OP_K && i + 2 < t->instructionCount && t->ops[i + 2].kind == FAST_OP_K &&
                   t->ops[i + 2].b == 2) {
            const VMOp& second = t->ops[i + 2];
            op.kind = FAST_OP_K_K;
            op.a = static_cast<int32_t>(second.k);
            op.spare = second.sub;
            op.target = second.flags;
        }
    }
    // A loop's step (counter = counter + k, k an integer) followed by its way back to a test of
    // that counter: one op, with the branch's operands and the step in generation.
    for (int32_t i = 0; i + 4 < t->instructionCount; ++i) {
        VMOp& op = t->ops[i];
        const VMOp& back = t->ops[i + 4];
        if (op.kind != FAST_VAR_ADD_K_POP || back.kind != FAST_B_LT_K_JUMP || (op.flags & kVMOpSourceArgument) != 0 ||
            (back.flags & kVMOpSourceArgument) != 0 || op.a != op.b || back.a != op.a ||
            !(op.k >= -2147483648.0 && op.k <= 2147483647.0) || op.k != std::trunc(op.k))
            continue;
        const int32_t step = static_cast<int32_t>(op.k);
        op = back;
        op.kind = FAST_ADD_K_LOOP;
        op.generation = static_cast<uint32_t>(step);
    }
}

int32_t VM_FusedSpan(uint8_t kind)
{
    switch (kind) {
    case FAST_VAR_ARITH_K:
    case FAST_PUSH_ELEM_AT_LOCAL:
    case FAST_POP_ELEM_AT_LOCAL:
    case FAST_VAR_BIT_K:
    case FAST_PUSHAF_AT_LOCAL:
    case FAST_POPAF_AT_LOCAL: return 3;
    case FAST_VAR_ARITH_K_POP:
    case FAST_VAR_CMP_K_JUMP:
    case FAST_VAR_ADD_K_POP:
    case FAST_VAR_LT_K_JUMP:
    case FAST_STORE_LOCAL_AT_LOCAL:
    case FAST_SCOPE_ARITH_K_POP:
    case FAST_PUSHAF_LOCAL_AT_LOCAL:
    case FAST_PUSHAC_LOCAL_AT_LOCAL:
    case FAST_OP_K_K: return 4;
    case FAST_ADD_POP_LOCAL:
    case FAST_PUSH_LOCAL_INT:
    case FAST_OP_K:
    case FAST_LOCAL_BINARY:
    case FAST_SET_JUMP:
    case FAST_BINARY_BINARY: return 2;
    case FAST_ADD_K_LOOP:
    case FAST_VAR_BIT_K_K: return 5;
    case FAST_PUSHAF_AT_LOCALS:
    case FAST_POPAF_AT_LOCALS: return 7;
    case FAST_LOAD_AT_LOCALS: return 8;
    default: return 1; // (a branch to a test runs the test's own run, which reads only what it pushes)
    }
}

uint8_t VM_ChooseKind(uint32_t word, const uint8_t* operand)
{
    const uint32_t op = word >> 24;
    const uint32_t t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
    const uint32_t sub = (word >> 8) & 0xF;
    const int32_t code = static_cast<int16_t>(word & 0xFFFF);
    switch (op) {
    case OPCODE_PUSH:
        if (t1 == 0)
            return FAST_PUSH_D;
        if (t1 == 6)
            return FAST_PUSH_STRING;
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
            if (code == -10)
                return FAST_PUSH_BY_KEY;
            if (code == -9 ||
                (code == -1 && static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu) < g_FirstGlobalBuiltinSlot))
                return FAST_PUSH_INSTANCE_VAR;
        }
        return FAST_NONE;
    case OPCODE_PUSH_IMMEDIATE: return FAST_PUSH_IMM;
    // push.l of a user variable reads the local push.v reads; push.g the global's own cell.
    case OPCODE_PUSH_LOCAL:
        return t1 == 5 && static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu) >= kVariableUserBase
                   ? FAST_PUSH_LOCAL
                   : FAST_NONE;
    case OPCODE_PUSH_GLOBAL: return t1 == 5 ? FAST_PUSH_SCOPE_VAR : FAST_NONE;
    case OPCODE_POP:
        if (t1 == 5 && t2 == 5 && code == -7 && (Ld<uint32_t>(operand) & 0xF0000000u) == 0x20000000u)
            return FAST_POP_LOCAL_ELEM;
        if (t1 == 5 && t2 == 5 && (code == -1 || code == -2 || code == -5 || code == -6 || code == -16) &&
            (Ld<uint32_t>(operand) & 0xB0000000u) == 0xA0000000u && IsUserVariable(Ld<uint32_t>(operand)))
            return FAST_POP_SCOPE_VAR;
        if (t1 == 5 && (t2 == 0 || t2 == 2) && code == -7)
            return FAST_POP_LOCAL_TYPED;
        if (t1 == 5 && t2 == 5 && code == -1 && (Ld<uint32_t>(operand) & 0xB0000000u) == 0xA0000000u &&
            (word & (kOpcodeOperand << 24)) != 0 &&
            static_cast<int32_t>(Ld<uint32_t>(operand) & 0x07FFFFFFu) < g_FirstGlobalBuiltinSlot)
            return FAST_POP_INSTANCE_VAR;
        if (t1 == 5 && t2 == 5 && code == -9 && (Ld<uint32_t>(operand) & 0xF0000000u) == 0xA0000000u &&
            IsUserVariable(Ld<uint32_t>(operand)))
            return FAST_POP_MEMBER;
        return t1 == 5 && t2 == 5 && code == -7 ? FAST_POP_LOCAL : FAST_NONE;
    case OPCODE_CONV:
        if (t1 == 2 && t2 == 5 && sub == 0)
            return FAST_CONV_I_V;
        return t1 == 5 && t2 == 2 && sub == 0 ? FAST_CONV_V_I : FAST_NONE;
    case OPCODE_NEG:
    case OPCODE_NOT: return t1 == 5 && sub == 0 ? FAST_NEG_NOT : FAST_NONE;
    case OPCODE_REM: return sub == 0 ? FAST_REM : FAST_NONE;
    case OPCODE_MOD: return sub == 0 ? FAST_MOD : FAST_NONE;
    case OPCODE_AND: return sub == 0 ? FAST_AND : FAST_NONE;
    case OPCODE_OR: return sub == 0 ? FAST_OR : FAST_NONE;
    case OPCODE_XOR: return sub == 0 ? FAST_XOR : FAST_NONE;
    case OPCODE_SHL: return sub == 0 ? FAST_SHL : FAST_NONE;
    case OPCODE_SHR: return sub == 0 ? FAST_SHR : FAST_NONE;
    case OPCODE_BREAK:
        switch (code) {
        case BREAK_PUSHAF: return FAST_PUSHAF;
        case BREAK_POPAF: return FAST_POPAF;
        case BREAK_PUSHAC: return FAST_PUSHAC;
        default: return FAST_NONE;
        }
    case OPCODE_ADD: return sub == 0 ? FAST_ADD : FAST_NONE;
    case OPCODE_SUB: return sub == 0 ? FAST_SUB : FAST_NONE;
    case OPCODE_MUL: return sub == 0 ? FAST_MUL : FAST_NONE;
    case OPCODE_DIV: return sub == 0 ? FAST_DIV : FAST_NONE;
    case OPCODE_SET: return sub >= 1 && sub <= 6 ? FAST_SET : FAST_NONE;
    case OPCODE_B: return FAST_B;
    case OPCODE_BT: return FAST_BT;
    case OPCODE_BF: return FAST_BF;
    case OPCODE_POPZ: return t1 == 5 && word <= 0xFEFFFFFFu ? FAST_POPZ_V : FAST_NONE;
    case OPCODE_CALL:
        return t1 == 2 && Ld<int32_t>(operand) >= 0 && Ld<int32_t>(operand) < kCallableScriptBase ? FAST_CALL_BUILTIN
                                                                                                  : FAST_NONE;
    default: return FAST_NONE;
    }
}
