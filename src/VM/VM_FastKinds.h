#pragma once
// The inline forms the dispatch loop gives instructions and fused runs of them (the op decoder
// chooses them, the loop runs them).

#include <cstdint>
#include "VM/VM_Opcodes.h"

namespace vm_detail {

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
    FAST_REM,                  // rem, mod, and, or, xor, shl and shr of reals (.d.v, .v.v, .i.v)
    FAST_MOD,
    FAST_AND,
    FAST_OR,
    FAST_XOR,
    FAST_SHL,
    FAST_SHR,
    FAST_PUSHAF,                // pushaf of an array value's plain or array element
    FAST_POPAF,                 // popaf of a plain value into an element of the array pushac named
    FAST_PUSHAC,                // pushac of an array value's element that already holds an array
    FAST_POP_LOCAL_TYPED,       // pop.v.d or pop.v.i into a local
    FAST_VAR_BIT_K,             // push.v var; push.d/.i k; rem, mod, and, or, xor, shl or shr -> var op k
    FAST_PUSH_LOCAL_INT,        // push.v local; conv.v.i of a real                      -> .i of the local
    FAST_PUSH_BY_KEY,           // push.v -10 of an array value's element by a number key
    FAST_PUSH_INSTANCE_VAR,     // push.v of a variable of self (-1) or of the instance a value on the
                                // stack names (-9): a built-in one through its getter, a user one's cell
    FAST_PUSHAF_LOCAL_AT_LOCAL, // push.v local a; push.v local i; conv.v.i; pushaf       -> a[i] pushed
    FAST_PUSHAC_LOCAL_AT_LOCAL, // push.v local a; push.v local i; conv.v.i; pushac       -> reference to a[i]
    FAST_PUSHAF_AT_LOCAL,       // push.v local i; conv.v.i; pushaf                       -> element i of the top
    FAST_POPAF_AT_LOCAL,        // push.v local i; conv.v.i; popaf                        -> element i = value
    FAST_OP_K,                  // push.d/.i k; an arithmetic or bit operation .d.v/.i.v  -> top op k
    FAST_NEG_NOT,               // neg.v or not.v of a real or int64 value
    FAST_ADD_K_LOOP,            // FAST_VAR_ADD_K_POP of a loop's counter, then the b to its
                                // FAST_VAR_LT_K_JUMP test: the step and the test at once
    FAST_PUSHAF_AT_LOCALS,      // FAST_PUSHAF_LOCAL_AT_LOCAL; FAST_PUSHAF_AT_LOCAL          -> a[i][j] pushed
    FAST_POPAF_AT_LOCALS,       // FAST_PUSHAC_LOCAL_AT_LOCAL; FAST_POPAF_AT_LOCAL           -> a[i][j] = top
    FAST_LOAD_AT_LOCALS,        // FAST_PUSHAF_AT_LOCALS; pop.v.v local                     -> local = a[i][j]
    FAST_LOCAL_BINARY,          // push.v local; an arithmetic or bit operation .v.v        -> top op local
    FAST_OP_K_K,                // FAST_OP_K; FAST_OP_K of an integer                       -> top op k op k'
    FAST_SET_JUMP,              // set of the loop's forms; bt/bf                          -> compare and branch
    FAST_VAR_BIT_K_K,           // FAST_VAR_BIT_K; FAST_OP_K of an integer                 -> var op k op k'
    FAST_BINARY_BINARY,         // two arithmetic or bit operations .v.v in a row           -> a op (b op c)
    FAST_POP_INSTANCE_VAR,      // pop.v.v of a plain number into a built-in variable of self (-1)
    FAST_PUSH_STRING,           // push.s of a string-table text (b 1: with the conv.s.v after it, a value)
    FAST_POP_MEMBER,            // pop.v.v into a plain user variable of the struct a value on the stack names
    FAST_CONV_I_V,              // conv.i.v: the int on the stack as a real value
};

// The inline form of an add, sub, mul or div instruction word.
inline uint8_t FusedArith(uint32_t word)
{
    switch (word >> 24) {
    case OPCODE_ADD: return FAST_ADD;
    case OPCODE_SUB: return FAST_SUB;
    case OPCODE_MUL: return FAST_MUL;
    default: return FAST_DIV;
    }
}

} // namespace vm_detail
