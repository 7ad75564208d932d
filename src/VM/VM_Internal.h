#pragma once
// What the parts of the virtual machine share among themselves.

#include <cstdint>

#include "Code/RValue.h"
#include "Platform/MemoryManager.h"
#include "VM/VM.h"

// The pointer list a compiled function takes for `argc` arguments: on the stack for up to 16,
// else from the memory manager (freed with the list); `pointers` is null when that failed.
struct VMArgumentPointers
{
    RValue* local[16];
    RValue** pointers;
    VMArgumentPointers(RValue* args, int32_t argc)
        : pointers(argc <= 16 ? local : static_cast<RValue**>(MM_ALLOC(sizeof(RValue*) * size_t(argc), false)))
    {
        if (pointers != nullptr)
            for (int32_t i = 0; i < argc; ++i)
                pointers[i] = &args[i];
    }
    ~VMArgumentPointers()
    {
        if (pointers != local)
            MM_FREE(pointers);
    }
    VMArgumentPointers(const VMArgumentPointers&) = delete;
    VMArgumentPointers& operator=(const VMArgumentPointers&) = delete;
};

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
// The entries of the data file's string table (VM_SetStringTable).
uint32_t VM_StringTableCount();
// The string record push.s gives for entry `index` (one count for the caller).
StringRecord* VM_StringTableRecord(uint32_t index);

// The inline form the dispatch loop gives an instruction (0: none, the handler runs).
uint8_t VM_ChooseKind(uint32_t word, const uint8_t* operand);
// Marks the runs of instructions the loop executes as one.
void VM_FuseKinds(VMTables* tables, const uint8_t* code);
// Decodes every instruction's inline form and operands into the tables' op stream.
void VM_DecodeOps(VMTables* tables, const uint8_t* code);
// How many instructions an op of inline form `kind` runs as one (1 for the single forms).
int32_t VM_FusedSpan(uint8_t kind);

// ---- Stack shapes ----------------------------------------------------------------------------

// What one 8-byte stack slot holds: nothing to release, a string record, the halves of a 16-byte
// value (the high half lies deeper) or of a with record.
enum VMSlotTag : uint8_t
{
    kVMSlotPlain,
    kVMSlotString,
    kVMSlotValueHigh,
    kVMSlotValueLow,
    kVMSlotWithHigh,
    kVMSlotWithLow,
    kVMSlotAny, // paths bring different kinds (the check's own; shapes handed out say plain)
};

// A call's value stack before one instruction: `slots` tags, the bottom one first.
struct VMStackShape
{
    const uint8_t* tags;
    int32_t slots;
    int32_t consumed;     // slots the instruction takes (-1: not known)
    bool handlerReleases; // its handler releases what it took when it throws
    int32_t depths;       // the stack depths paths reach the instruction with (one shape each)
    bool open;            // the tags are the top slots all paths agree on; any number may lie
                          // under them, none a string or a value (with records are listed apart)
};
// Shape `depth` (0 up to its `depths` - 1) before instruction `index` of a call that entered the
// code at `entryOffset`; false when there is no such shape (the instruction is not reached from
// there, or the code is unsound). An instruction reached at more depths than are kept has one
// open shape. Worked out on first use and kept with the tables.
bool VM_StackShape(VMTables* tables, int32_t entryOffset, int32_t index, int32_t depth, VMStackShape* out);
void VM_FreeStackShapes(VMTables* tables);
// Whether instruction `index`, run with `depthBytes` of its call's value stack in use, finds the
// kinds of items it reads (an instruction that paths reach at several depths and that reads
// wrongly at some runs through VM_DoGuardedInstruction, which asks this first).
bool VM_DepthReadsRightKinds(const VMTables* tables, int32_t index, int64_t depthBytes);
uint8_t* VM_DoGuardedInstruction(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* context);
// Whether a run of the code that ended (off its end, by ret or by exit) with `depthBytes` in use
// left a whole value on top.
bool VM_EndHoldsValue(const VMTables* tables, int64_t depthBytes);
// Whether the kind check passed for the entry at instruction `index` (the quick test before a
// call enters the code).
inline bool VM_KindsChecked(const VMTables* tables, int32_t index)
{
    return tables->kindsChecked != nullptr && index >= 0 && tables->kindsChecked[index] != 0;
}
