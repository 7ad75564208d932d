#pragma once
// What the parts of the virtual machine share among themselves.

#include <cstdint>

#include "VM/VM.h"

// Bytes of the operand after an instruction word: by bit 30 and the first type nibble.
inline int32_t VM_InstructionOperandLength(uint32_t word)
{
    static constexpr int8_t kLength[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    return kLength[((word >> 26) & 0x10) | ((word >> 16) & 0xF)];
}

// Counts every change of the prepared code blocks (tables built or released): a call site's
// checked callee is reused only while it holds.
extern uint32_t g_VMCodeGeneration;

// The handler an instruction runs through (specialised forms for the common words).
VMHandler VM_ChooseHandler(uint32_t word, const uint8_t* operand);
// Text n of the data file's string table ("" outside it).
const char* VM_StringTableText(uint32_t index);

// The inline form the dispatch loop gives an instruction (0: none, the handler runs).
uint8_t VM_ChooseKind(uint32_t word, const uint8_t* operand);
// Marks the runs of instructions the loop executes as one.
void VM_FuseKinds(VMTables* tables, const uint8_t* code);
// Decodes every instruction's inline form and operands into the tables' op stream.
void VM_DecodeOps(VMTables* tables, const uint8_t* code);
