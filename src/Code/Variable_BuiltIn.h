#pragma once
// The built-in variable table: x, y, room, argument0, view_xview, current_time, ... Each
// built-in variable is a getter and an optional setter registered once at start-up under its
// script name; its position in the table (its slot) is its variable id. The instance variables
// come first (slots below g_FirstGlobalBuiltinSlot), the game-wide ones after them:
//   slot 0 x, slot 89 argument_relative, slot 90 argument, 91 .. 106 argument0 .. argument15,
//   206 font_texture_page_size, 207 .. 212 the platform variables; 213 in all.
//
// Rules every accessor follows: number reads store reals; setters take a real value as it is
// and convert any other kind with RValue_ToReal; integer fields take the nearest integer with
// halves to even (NaN, infinities and values outside 32 bits give 0); variables with a fixed
// number of elements (views, backgrounds, alarms, argument) read an index outside their range
// as 0. The instance accessors run only on instances: on anything else they raise a run-time
// error instead of reading.

#include <cstdint>
#include <ctime>

#include "Code/Code_Variable.h"
#include "Code/RValue.h"

constexpr int32_t kBuiltinVariableCapacity = 500;
constexpr int32_t kBuiltinVariableIdLimit = 10000;

extern BuiltinVariableEntry g_BuiltinVariables[kBuiltinVariableCapacity];
extern int32_t g_BuiltinVariableCount;
extern int32_t g_FirstGlobalBuiltinSlot;

// Installs the table into the variable access layer (name lookups and the instance accessors),
// once its variables are registered (BuiltinVar_Init of the start-up registry does both).
void BuiltinVar_Publish();
// Appends one entry; past 500 entries the message box says "INTERNAL ERROR: Adding too many
// variables" and nothing is added.
void BuiltinVar_Register(const char* name, BuiltinVariableAccessor getter, BuiltinVariableAccessor setter);
// BuiltinVar_Register of a variable whose getter reads only the instance's float field at byte
// offset `field` and whose setter runs no code (see BuiltinVariableEntry::floatField).
void BuiltinVar_RegisterFloatField(const char* name, BuiltinVariableAccessor getter, BuiltinVariableAccessor setter,
                                   int32_t field);
// The slot of a name (exact match), or -1.
int32_t BuiltinVar_FindByName(const char* name);
// The entry's name, or "<unknown built-in variable>".
const char* BuiltinVar_GetName(int32_t slot);
// Reads a slot: out is marked unset first; false for a slot that has no registered getter.
bool Variable_GetBuiltin(CInstance* self, int32_t slot, int32_t arrayIndex, RValue* out);
// Writes a slot; false for a slot that has no registered setter.
bool BuiltinVar_SetBySlot(CInstance* self, int32_t slot, int32_t arrayIndex, RValue* value);
// Frees the names, empties the table and the name map, and releases the globalvar flags.
void BuiltinVar_Clear();

// ---- Rules shared by the accessors -------------------------------------------------------------

// The nearest integer, halves to even; 0 for NaN, infinities and results outside 32 bits.
int32_t Real_Nearest(double value);
// The same after narrowing the value to single precision.
int32_t Real_NearestSingle(double value);
// A setter's value as a real: a real as it is, any other kind through RValue_ToReal.
double BuiltinVar_ToReal(const RValue* value);

// ---- State owned by the accessors --------------------------------------------------------------

// Whether the date variables break the time down in local time (else universal time).
extern bool g_DateUseLocalTime;
void Date_CurrentBrokenDown(struct tm* out);

// The value becomes a string of the text with a backslash appended unless it already ends with
// '/' or '\\' (the empty text stays empty).
void RValue_SetDirectory(RValue* value, const char* text);

// Getters of game-wide variables that sit in the instance list.
bool BuiltinVar_GetAsyncLoad(CInstance* self, int32_t arrayIndex, RValue* value);
bool BuiltinVar_GetEventData(CInstance* self, int32_t arrayIndex, RValue* value);
bool BuiltinVar_GetIapData(CInstance* self, int32_t arrayIndex, RValue* value);
bool BuiltinVar_GetDisplayAA(CInstance* self, int32_t arrayIndex, RValue* value);
bool BuiltinVar_GetDeltaTime(CInstance* self, int32_t arrayIndex, RValue* value);
bool BuiltinVar_GetWebGLEnabled(CInstance* self, int32_t arrayIndex, RValue* value);

// Cell helpers of the accessors: the cell's old content is released first.
void BuiltinVar_SetReal(RValue* out, double value);
void BuiltinVar_SetUndefined(RValue* out);
