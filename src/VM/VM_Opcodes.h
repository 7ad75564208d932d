#pragma once
// The bytecode's opcodes. An instruction's first word holds the opcode in its top byte, the
// type nibbles of its items in bits 16-19 (t1) and 20-23 (t2) and a 16-bit field below them.
//
// The opcode's low five bits name its operation (OpKind); the bits above them give its form:
// kOpcodeOneType marks an instruction of one type nibble (without it and without a branch
// field an instruction has two), kOpcodeOperand an operand after the word (its size by the
// t1 nibble), kOpcodeBranch a branch distance in the word's low 23 bits.

#include <cstdint>

// The operations: an opcode's low five bits (the dispatch table's index).
enum OpKind
{
    OP_PUSH = 0x00,           // push, pushv
    OP_PUSH_LOCAL = 0x01,     // push.l
    OP_PUSH_GLOBAL = 0x02,    // push.g
    OP_PUSH_BUILTIN = 0x03,   // push.b
    OP_PUSH_IMMEDIATE = 0x04, // push.i
    OP_POP = 0x05,            // pop, popv
    OP_DUP = 0x06,
    OP_CONV = 0x07,
    OP_MUL = 0x08,
    OP_DIV = 0x09,
    OP_REM = 0x0A,
    OP_MOD = 0x0B,
    OP_ADD = 0x0C,
    OP_SUB = 0x0D,
    OP_AND = 0x0E,
    OP_OR = 0x0F,
    OP_XOR = 0x10,
    OP_NEG = 0x11,
    OP_NOT = 0x12,
    OP_SHL = 0x13,
    OP_SHR = 0x14,
    OP_SET = 0x15, // the comparisons (kind 1..6 in bits 8-11)
    OP_B = 0x16,
    OP_BT = 0x17,
    OP_BF = 0x18,
    OP_CALL = 0x19, // call, call of a value
    OP_PUSHENV = 0x1A,
    OP_POPENV = 0x1B,
    OP_RET = 0x1C,
    OP_EXIT = 0x1D,
    OP_POPZ = 0x1E,
    OP_BREAK = 0x1F, // the sub-operation (VMBreakOp) in the low 16 bits
};
constexpr uint32_t kOpKindMask = 0x1F;
constexpr int32_t kOpKindCount = 32;

// The form bits above the operation.
constexpr uint32_t kOpcodeOneType = 0x80;
constexpr uint32_t kOpcodeOperand = 0x40;
constexpr uint32_t kOpcodeBranch = 0x20;

// The opcodes, with their listing's mnemonics.
enum VMOpcode : uint32_t
{
    OPCODE_PUSH = 0xC0,           // push: of the item its type names
    OPCODE_PUSHV = 0x80,          // pushv: a variable whose parts are on the stack
    OPCODE_PUSH_LOCAL = 0xC1,     // push.l
    OPCODE_PUSH_GLOBAL = 0xC2,    // push.g
    OPCODE_PUSH_BUILTIN = 0xC3,   // push.b
    OPCODE_PUSH_IMMEDIATE = 0x84, // push.i: of the low 16 bits
    OPCODE_POP = 0x45,            // pop
    OPCODE_POPV = 0x05,           // popv
    OPCODE_DUP = 0x86,            // dup
    OPCODE_CONV = 0x07,           // conv
    OPCODE_MUL = 0x08,            // mul
    OPCODE_DIV = 0x09,            // div
    OPCODE_REM = 0x0A,            // rem
    OPCODE_MOD = 0x0B,            // mod
    OPCODE_ADD = 0x0C,            // add
    OPCODE_SUB = 0x0D,            // sub
    OPCODE_AND = 0x0E,            // and
    OPCODE_OR = 0x0F,             // or
    OPCODE_XOR = 0x10,            // xor
    OPCODE_NEG = 0x11,            // neg
    OPCODE_NOT = 0x12,            // not
    OPCODE_SHL = 0x13,            // shl
    OPCODE_SHR = 0x14,            // shr
    OPCODE_SET = 0x15,            // set: a comparison
    OPCODE_B = 0xB6,              // b
    OPCODE_BT = 0xB7,             // bt
    OPCODE_BF = 0xB8,             // bf
    OPCODE_CALL = 0xD9,           // call: of the function its operand names
    OPCODE_CALLV = 0x99,          // call: of the value on the stack
    OPCODE_PUSHENV = 0xBA,        // pushenv
    OPCODE_POPENV = 0xBB,         // popenv
    OPCODE_RET = 0x9C,            // ret
    OPCODE_EXIT = 0x9D,           // exit
    OPCODE_POPZ = 0x9E,           // popz
    OPCODE_BREAK = 0xFF,          // break and its sub-operations
};

// The opcode's operation.
constexpr uint32_t VM_OpKindOf(uint32_t opcode) { return opcode & kOpKindMask; }

// The sub-operations of the break opcode (its low 16 bits, signed).
enum VMBreakOp : int32_t
{
    BREAK_PLAIN = 0,        // break
    BREAK_CHKINDEX = -1,    // chkindex
    BREAK_PUSHAF = -2,      // pushaf
    BREAK_POPAF = -3,       // popaf
    BREAK_PUSHAC = -4,      // pushac
    BREAK_SETOWNER = -5,    // setowner
    BREAK_ISSTATICOK = -6,  // isstaticok
    BREAK_SETSTATIC = -7,   // setstatic
    BREAK_SAVEAREF = -8,    // savearef
    BREAK_RESTOREAREF = -9, // restorearef
};
