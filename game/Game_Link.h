#pragma once
// The compiled game's side of the link with the runner: Game_FillLinkRecord stores the game's
// tables in the record the runner allocated (see Runner/Runner_Link.h for the binding).
//
// Tables: 111 code entries (entry i is the data file's code index i), 57 user variables (ids
// 100000 + position, compiled into the code), then 17 built-in variables (-1 until bound), and 28
// built-in functions called by index (0 until bound).

#include <cstdint>

#include "Runner/Runner_Link.h"

constexpr int32_t kGameCodeCount = 112;
constexpr int32_t kGameUserVariableCount = 57;
constexpr int32_t kGameBuiltinVariableCount = 17;
constexpr int32_t kGameBuiltinFunctionCount = 28;

struct StackTraceEntry;
// The innermost running compiled function's record; null while no compiled code runs.
extern StackTraceEntry* g_GameStackTraceHead;

GameLinkRecord* Game_FillLinkRecord(GameLinkRecord* record);

// The references by position (null outside): variables 0..73, built-ins 0..27, code 0..110.
const NameRef* Game_VariableRef(int32_t n);
const NameRef* Game_BuiltinRef(int32_t n);
const NameRef* Game_CodeRef(int32_t n);
// Puts every id back to its value before start-up (a second start in one process, tests).
void Game_ResetLinkIds();
