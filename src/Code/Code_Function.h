#pragma once
// The built-in function table: every function that scripts can call and that the engine
// implements natively has one entry here, found by its script name. Compiled code and bytecode
// call built-ins by their index in this table; the index is resolved from the name once, at
// start-up.
//
// Callable ids: one int32 names anything that scripts can call.
//   0 .. count - 1     built-in function of that index
//   100000 + i         script i
//   500000 + i         extension function i
//   -1                 nothing

#include <cstdint>

#include "Code/Object.h"

constexpr int32_t kCallableScriptBase = 100000;
constexpr int32_t kCallableExtensionBase = 500000;
constexpr int32_t kBuiltinNameCapacity = 80; // 79 characters and the NUL: every built-in name whole

// One table entry. The name is the first field, so a pointer to an entry is a pointer to its
// name text (the running built-in is recorded that way, see g_CurrentBuiltinName).
struct BuiltinFunctionEntry
{
    char name[kBuiltinNameCapacity];
    BuiltinFunction function;
    int32_t argumentCount; // -1: any number; not enforced by the call paths
    int32_t reserved;      // -1
};

// Appends an entry. The name is cut at 79 characters. Duplicates are kept: the first
// registration of a name wins every lookup. The flag is accepted and not kept.
void Function_Add(const char* name, BuiltinFunction function, int32_t argumentCount, int32_t flag);
// Maps a name to a callable id: scripts first, then extension functions, then built-ins (the
// lowest index of an exact, case-sensitive match). *id is always written, -1 when nothing
// matches; a null or empty name finds nothing.
bool Function_Find(const char* name, int32_t* id);
// Fills the outputs for an index from 0 to count - 1 (any output may be null); other indices
// leave them untouched and answer false.
bool Function_GetByIndex(int32_t index, const char** name, BuiltinFunction* function, int32_t* argumentCount);
// The entry of an index, or null outside the table.
const BuiltinFunctionEntry* Function_EntryAt(int32_t index);
// The index of the first entry of exactly that name among the built-ins only, or -1.
int32_t Function_FindBuiltin(const char* name);
// Replaces the function of the first entry of that name; nothing happens when none matches.
void Function_SetByName(const char* name, BuiltinFunction function);
int32_t Function_GetCount();
// Frees the table (shutdown).
void Function_FreeAll();

// Extension functions, looked up by Function_Find between scripts and built-ins: answers true
// and the extension function's id for a name. The extension layer's, plugged in by the
// shell; without one there are no extension functions.
using ExtensionFindFunctionFn = bool (*)(const char* name, int32_t* id);
void Function_SetExtensionLookup(ExtensionFindFunctionFn find);

// ---- Registration ------------------------------------------------------------------------------

// The camera built-ins: registered first, at the subsystem-registration step of start-up.
void Function_Camera_Register();

// The per-file registrars, each adding its names with Function_Add in a fixed order. Every area
// of built-ins owns the body of its registrar.
void Function_HighScore_Register();
void Function_Game_Register();
void Function_Math_Register();
void Function_Graphic_Register();
void Function_Action_Register();
void Function_File_Register();
void Function_Resource_Register();
void Function_Interaction_Register();
void Function_3D_Register();
void Function_Particle_Register();
void Function_Misc_Register();
void Function_DS_Register();
void Function_Sound_Register();
void Function_Physics_Register();
void Function_Gamepad_Register();
void Function_Buffer_Register();
void Function_BufferVertex_Register();
void Function_Networking_Register();
void Function_Shader_Register();
void Function_VertexFormat_Register();
void Function_Matrix_Register();
void Function_GPU_Register();
// The platform built-ins; also registers the run-time helpers of the object model.
void Function_Platform_Register();
void Function_PlatformStubs_Register();
void Function_Layer_Register();
// The run-time helpers of the object model ("@@Other@@", "@@NewGMLArray@@", ...).
void JS_RegisterRuntimeHelpers();

// ---- Binding the compiled game's calls ---------------------------------------------------------

// Stores into each compiled code-table entry's reference cell (when it has one) the callable id
// of the entry's name, when that id is above 0.
void Function_BindCompiledCode();
