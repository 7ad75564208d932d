#pragma once
// The general built-in library: strings, arrays, conversions and type tests, weak references,
// variables by name, dates, script execution and the external library calls. Each family has
// its own registrar, called from the registrar of the family it belongs to at start-up.

#include <cstddef>
#include <cstdint>

#include "Code/Code_Library.h"
#include "Code/RValue.h"

// Function_Math_Register: the string built-ins, then the array built-ins, then the conversion,
// type-test and weak-reference built-ins.
void String_RegisterBuiltins();
void Array_RegisterBuiltins();
void Types_RegisterBuiltins();
// Function_Misc_Register: the external calls (after the event built-ins, unless the game runs
// in Steam mode), the variable built-ins (after the alarms) and the date built-ins (after the
// clipboard).
void External_RegisterBuiltins();
// Function_Misc_Register, after show_debug_message: show_debug_overlay.
void DebugOverlay_RegisterBuiltin();
void Variable_RegisterBuiltins();
void Date_RegisterBuiltins();
// Function_Resource_Register: script_execute, script_execute_ext, script_exists, script_get_name.
void ScriptExecute_RegisterBuiltins();

// Calendar rules of the date built-ins.
bool Date_IsLeapYear(int32_t year);
int32_t Date_DaysInMonth(int32_t month, int32_t year); // month 1-12; 0 for another month
bool Date_IsValid(int32_t day, int32_t month, int32_t year);
// Seconds from the start of the year (month 1-12, day from 1); 0 for a negative year.
int64_t Date_SecondOfYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
