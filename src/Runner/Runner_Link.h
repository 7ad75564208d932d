#pragma once
// The link record through which the compiled game hands its name tables to the runner.
//
// The compiled game's code reaches user variables, built-in variables and built-in functions
// through NameRef records whose ids the runner writes at start-up, in three stages:
//   1. RunnerLoadGame: the record is allocated and filled (Link_Build); its code table becomes
//      the engine's compiled code table and its stack-trace head the error reporter's list top.
//   2. The start of the chunk pass (Link_BindBeforeChunks): the variable tables are sized from
//      the record, the first instance-count references become instance variables 100000 + i,
//      the first global-count names the global name list, and references whose id is -1 take
//      their built-in variable slot.
//   3. The end of the chunk pass (Link_BindAfterChunks): every variable reference takes
//      Variable_FindOrAddLinear of its name, every built-in reference the built-in index of its
//      name, and every code entry's reference the callable id of its name when that is above 0.
//      A built-in reference whose name no built-in carries refuses the start.
//
// The filler is installed by the program (the runner installs the compiled game's
// Game_FillLinkRecord; a test installs its own). Without a filler there is no record and the
// data file's own code is used.

#include <cstdint>

#include "Code/Object.h"

struct StackTraceEntry;

struct NameRef
{
    const char* name;
    int32_t id;
};

struct CodeTableEntry
{
    const char* name;
    CompiledFunction function;
    NameRef* reference; // same name; id starts as 100000 + the entry's index; may be null
};

struct GameLinkRecord
{
    const uint8_t* embeddedData; // a data file compiled into the program, or null
    int32_t embeddedLength;
    int32_t globalCount;   // global variable names
    int32_t instanceCount; // instance variable names
    int32_t codeCount;     // entries of the code table
    NameRef** variables;   // null-terminated
    NameRef** builtins;    // null-terminated
    CodeTableEntry* codeTable;
    StackTraceEntry** stackTraceHead;
};

using GameLinkFiller = GameLinkRecord* (*)(GameLinkRecord* record);
void Link_SetFiller(GameLinkFiller filler);
GameLinkFiller Link_GetFiller();

// Stage 1: allocates and fills the record when a filler is installed, installs the code table
// (as the compiled code table) and the stack-trace head. False when the record is unusable
// (a negative count, a code count without a table), reported on the debug console.
bool Link_Build();
// The record, or null.
const GameLinkRecord* Link_Record();
// Stage 2; does nothing without a record or once the global-variables object exists.
void Link_BindBeforeChunks();
// Stage 3. False when a built-in reference names no built-in: "Unable to find function %s"
// on the debug console; *failed (may be null) receives the first such name.
bool Link_BindAfterChunks(const char** failed);
// Forgets the record and the compiled code table (DataFile_Free).
void Link_Free();
