#pragma once
// The constants table: named values that services look up by name at run time (asset_get_index,
// key names in ini files, the object model's global object). Compiled code and bytecode carry
// their constants' values already; this table only serves lookups by name.
//
// Entries, in order of registration: the engine's built-in constants and the platform's
// constants (start-up), then the game's user constants (game preparation). Lookups search from
// the newest entry to the oldest, so a later entry hides an earlier one of the same name. Names
// need not be unique and entries are never removed while the game runs.
//
// Main thread only; no lock.

#include <cstdint>

#include "Code/RValue.h"

// ---- The table ---------------------------------------------------------------------------------

// Appends an entry: a copy of the name and the table's own copy of the value (made with the
// value-copy rules inside a collector context of no object).
void Constant_Add(const char* name, const RValue* value);
void Constant_AddNumber(const char* name, double value);

// True when the text is not empty, starts with an ASCII letter or '_' and goes on with ASCII
// letters, digits and '_' only.
bool Constant_IsValidName(const char* text);

// Frees the text *slot holds and stores a new copy of `text` without its leading and trailing
// bytes of value 32 or less read as signed 8-bit numbers: blanks, control characters and every
// byte from 0x80 up (so non-ASCII bytes at either end go too). text must not be null.
void String_TrimCopy(char** slot, const char* text);

// Reads a constant's value text, as the options chunk and extension files keep it: a number
// (decimal with optional sign, fraction and exponent; hexadecimal after "0x", "0X" or "$"), a
// quoted text ('...' or "...", with the escapes \n \r \t \\ \" \'), true or false, or the name
// of an asset or of a constant already in the table. Blanks around the text are ignored. *out
// (a cell whose old contents need no release) receives the value; false, with *out the real 0,
// when the text is none of these.
bool Constant_ParseValueText(const char* text, RValue* out);

// Adds a constant whose name and value come as texts (user constants, extension constants): the
// name is trimmed and checked; a valid name is added with its parsed value (a value text that
// does not parse gives 0 and a note on the debug console) and the result is true. An invalid
// name shows "Constant name %s  is not valid." in the message box and answers false.
bool Constant_AddFromText(const char* name, const char* valueText);

// The game preparation step: adds the user constants (the options chunk keeps them: `count`
// names and their value texts, values null for all empty), in order, as Constant_AddFromText
// does. Stops at the first invalid name (the names before it stay) and answers false; true after
// the last one.
bool Code_Constant_Prepare(int count, const char* const* names, const char* const* values);

// The step as the game preparation runs it: logs "Code_Constant_Prepare() \n" on the verbose
// console, runs Code_Constant_Prepare and, when it fails, shows kConstantPrepareFailedText in
// the message box. Answers the step's result.
inline constexpr char kConstantPrepareFailedText[] = "Failed to define the constants.";
bool Constant_RunPrepareStep(int count, const char* const* names, const char* const* values);

// asset_get_index's lookup: *out first becomes the real -1. An asset name gives the asset's
// index (see Constant_SetAssetLookup); otherwise the newest constant of exactly that name (case
// counts) gives a copy of its value. False, with *out still -1, when neither knows the name.
// *out must hold nothing that needs a release.
bool Constant_ResolveName(const char* name, RValue* out);

// The newest constant whose name equals `name` ignoring ASCII case, or null. The caller reads
// the cell in place; it stays valid until the table grows or is freed.
const RValue* Constant_Find(const char* name);

int32_t Constant_GetCount();
// The name and value of entry `index` (0 is the oldest), or null outside the table.
const char* Constant_GetName(int32_t index);
const RValue* Constant_GetValue(int32_t index);

// Frees every entry (shutdown). A later start-up registers the built-ins again.
void Constant_FreeAll();

// Calls `visit` for every entry except the one named "global", oldest first, so that a later
// entry of a name is visited after (and may overwrite) an earlier one. The object model makes
// each one a property of its global object.
using ConstantVisitFn = void (*)(const char* name, const RValue* value, void* context);
void Constant_ForEachGlobalProperty(ConstantVisitFn visit, void* context);

// ---- Services the table asks for -----------------------------------------------------------------

// The asset tables' name lookup for Constant_ResolveName: the index of the asset of that name
// (objects, sprites, sounds, backgrounds, paths, fonts, timelines, scripts, rooms, shaders,
// sequences, animation curves, the first that knows it), or -1. The asset layer's, plugged in
// by the shell; without one no name is an asset.
using ConstantAssetLookupFn = int32_t (*)(const char* name);
void Constant_SetAssetLookup(ConstantAssetLookupFn lookup);

// The game shell's message box. Without one the text goes to the debug console.
using ConstantMessageFn = void (*)(const char* text);
void Constant_SetMessageHandler(ConstantMessageFn show);

// ---- Built-in constants ----------------------------------------------------------------------------

// The flags that decide the conditional groups of the built-in constants.
struct BuiltinConstantFlags
{
    bool version2; // the game's major version is above 1
    bool steam;    // -steam on the command line or the Steam flag in the data file's header
};

// Registers the engine's built-in constants (reals, in their fixed order), then the platform's
// constants. The conditional groups follow `flags`, so the game shell registers the built-ins
// once the data file's header is read (before the object model copies them onto its global
// object), with Constant_GameFlags().
//   version2 only:  tf_*, mip_*, ev_cleanup, ev_gesture, ev_pre_create and the gesture events;
//   without it:     os_psp;
//   without steam:  dll_cdecl, dll_stdcall.
void Constant_RegisterBuiltins(const BuiltinConstantFlags& flags);

// The platform's constants (operating systems, devices, browsers, achievements, asset kinds, ds
// types, virtual keyboard): os_psp only without version 2, the 23 kbv_* only with it
// (88 reals without version 2, 110 with it); called last by Constant_RegisterBuiltins.
void Platform_RegisterConstants(const BuiltinConstantFlags& flags);
