#pragma once
// The start-up registry: every family of built-in functions and every built-in variable, each
// registered from here in one fixed order.

#include <cstdint>

// Registers every family of built-ins, writing each family's label to the verbose console first
// ("HighScore..", "Game..", ... "Zorv..", then "Fini\n") and calling its registrars in order.
void InitKZLFunctions();

// One family of InitKZLFunctions: its progress label and its registrars, in call order.
struct BuiltinRegistrarGroup
{
    const char* label;
    void (*registrars[4])();
};
// The families in registration order; *count receives their number.
const BuiltinRegistrarGroup* Function_GetRegistrarGroups(int32_t* count);

// Empties the built-in variable table, registers every built-in variable and installs the table
// into the variable access layer (name lookups and the instance accessors).
void BuiltinVar_Init();
