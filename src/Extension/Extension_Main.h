#pragma once
// Extensions: packages of native library functions that the game declares in its data file
// (EXTN), and the definition table of library functions behind them and behind external_define,
// external_call and external_free. Libraries are Linux shared objects opened at run time; a name
// that does not open as given is tried in the library forms of its base name ("lib<base>.so",
// "<base>.so", ...) in the same folder. Functions take up to 4 arguments of mixed kinds (reals
// and texts) or up to 16 reals, and give a real or a text.

#include <cstdint>

#include "Code/RValue.h"

constexpr int32_t kExternalMaxArguments = 16;
constexpr int32_t kExternalMaxMixedArguments = 4;

// ---- The EXTN chunk and the packages -----------------------------------------------------------

// The chunk-pass reader of EXTN: every package, file and function record. Offsets and counts are
// checked against the file; a record that does not fit is reported and skipped, as is a function
// with a negative id or one above 2^20. False only when the chunk's own package table does not fit.
bool Extension_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// The preparation step: every declared function is defined in the library table, so that an
// extension function found by name (Function_Find asks Extension_FindFunction) can be called.
// Always true.
bool Extension_Prepare();
// The id of the first function of that exact name, in package, file and function order; -1.
int32_t Extension_FindFunction(const char* name);
// Calls extension function `id`: false for an unknown id.
bool Extension_Call(int32_t id, int32_t argc, const RValue* args, RValue* result);
// Each file's initialisation (or finalisation) function: a script of that name, else a function
// of the package; a name that is neither is a run-time error. False when one failed.
bool Extension_CallInitFunctions();
bool Extension_CallFinalFunctions();
// Runs such a script with an instance of the world as self and other (a temporary one for each
// script, made by what the shell installs); false when the script failed. Without a runner a
// script named as an initialisation or finalisation function is a run-time error.
using ExtensionScriptRunner = bool (*)(int32_t script, RValue* result);
void Extension_SetScriptRunner(ExtensionScriptRunner runner);
// Empties the package table and the id tables (the library table stays).
void Extension_Free();
int32_t Extension_PackageCount(); // slots, null ones included

// ---- Library functions -------------------------------------------------------------------------

// Defines a library function: the index of its definition, or -1 (reported on the consoles).
// stringArguments[i] tells whether argument i is a text.
int32_t DLL_Define(const char* fileName, const char* functionName, int32_t convention, int32_t argc,
                   const bool* stringArguments, bool stringResult);
// Calls a definition. The result is the real 0 for an unknown index, a count other than the
// defined one, a freed library, or while external calls are off.
void DLL_Call(int32_t index, int32_t argc, const RValue* args, RValue* result);
// Frees the library of every definition of that file name (as DLL_Define resolved it).
void DLL_Free(const char* fileName);
// Closes every library and forgets every definition (shutdown).
void DLL_FreeAll();
int32_t DLL_Count();
// External calls off (-ext): every call gives the real 0 without entering the library.
void DLL_SetCallsOff(bool off);
