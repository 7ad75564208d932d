#pragma once
// Variable ids and the variable name table.
//
// Scripts name variables; the engine names them by number. Every variable, struct member and
// property name gets a variable id from one name table:
//   0 .. 9999          a built-in variable (its slot in the built-in variable table)
//   100000 + n         user variable n: entry n of the variable name list
//   1000000 + n        a name the data file left unscoped: entry n of its variable table
// On the global-variables object the declared globals use their index in the globals list.
//
// The access layer that reads and writes variables through these ids lives beside this table.

#include <cstddef>
#include <cstdint>

class ZVObjectBase;

constexpr int32_t kVariableUserBase = 100000;
constexpr int32_t kVariableUnscopedBase = 1000000;
constexpr int32_t kGlobalVarFlagCount = 10000;

// Types of the data file's variable table entries.
enum VariableTableType : int32_t
{
    VARIABLE_TYPE_SELF = -1,
    VARIABLE_TYPE_GLOBAL = -5,
    VARIABLE_TYPE_UNSCOPED = -6,
    VARIABLE_TYPE_LOCAL = -16,
};

// The built-in variable table as the name table sees it: a slot by name (-1 when the name is no
// built-in variable) and a name by slot (null when out of range). Without a lookup installed
// there are no built-in variables.
using BuiltinVarFindByNameFn = int32_t (*)(const char* name);
using BuiltinVarNameAtFn = const char* (*)(int32_t slot);
void Variable_SetBuiltinLookup(BuiltinVarFindByNameFn findByName, BuiltinVarNameAtFn nameAt);
// The built-in variable's slot, or -1.
int32_t Variable_FindBuiltin(const char* name);

// The global-variables object: made by the data-file loader, a root of the collector.
extern ZVObjectBase* g_GlobalVariables;

// Sets both name lists to the given lengths (emptying them) and makes a new name map. The
// instance count is the slot count of the plain structs the value model makes; the local count
// is kept for the locals objects of the virtual machine.
void Variable_InitTables(int32_t globalCount, int32_t instanceCount, int32_t localCount = 0);
// Frees every table (names, map, plain list, code locals).
void Variable_FreeTables();
int32_t Variable_GetGlobalCount();
int32_t Variable_GetInstanceCount();
int32_t Variable_GetLocalCount();
// Names a declared global (the data file's globals list). False for an index outside the list.
bool Variable_SetGlobalName(int32_t index, const char* name);

// Data files of the older code format keep one plain list of names, searched linearly.
void Variable_SetLinearFormat(bool linear);
bool Variable_IsLinearFormat();

// The id of a name, entered as a new user variable when unknown. The owner is not used.
int32_t Variable_GetIdByName(ZVObjectBase* owner, const char* name);
// The id the name map holds for the name, or -1; nothing is added.
int32_t Variable_FindIdByName(ZVObjectBase* owner, const char* name);
int32_t Variable_LookupId(const char* name);
// The name of an id, or "<unknown variable>" / "<unknown built-in variable>"; null for an entry
// of the list that has no name. Owner and scope are not used.
const char* Variable_GetName(ZVObjectBase* owner, int32_t scope, int32_t id);
// Maps one entry of the data file's variable table (name, type, number n) to an id; -1 when
// the entry cannot be stored (no name, n negative or beyond the table's limit).
int32_t Variable_Resolve(const char* name, int32_t type, int32_t n);
// Older code format: a built-in slot, else 100000 + the name's index in the plain list.
int32_t Variable_FindOrAddLinear(const char* name);

// The local-variable names of one code block.
struct VariableCodeLocals
{
    char* codeName;
    int32_t count;
    char** names;
};

// Reads the code-locals part of the FUNC chunk: u32 entry count, then per entry {u32 offset of
// the code block's name, u32 local count, that many u32 name offsets}; offsets count from the
// start of the data file and point at NUL-terminated texts. Every text is copied. False (with
// the table left as it was) when the part or an offset lies outside its buffer.
bool Variable_LoadCodeLocals(const uint8_t* part, size_t partSize, const uint8_t* file, size_t fileSize);
const VariableCodeLocals* Variable_FindCodeLocals(const char* codeName);
int32_t Variable_CodeLocalsCount();

// Globalvar flags: one byte per user variable id, set for variables declared with globalvar.
void Variable_InitGlobalVarFlags();
void Variable_FreeGlobalVarFlags();
bool Variable_IsGlobalVar(int32_t id);
void Variable_SetGlobalVar(int32_t id, bool declared);
