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

#include "Code/Object.h"

class CByteStream;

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
// The declared global's name, or null (outside the list, or not named).
const char* Variable_GetGlobalName(int32_t index);
// The variable-name list (id 100000 + position): its length (up to its last entry ever filled),
// and the name at a position (null for an empty entry or outside the list).
int32_t Variable_GetNameCount();
const char* Variable_GetNameAt(int32_t position);

// Data files of the older code format keep one plain list of names, searched linearly.
void Variable_SetLinearFormat(bool linear);
bool Variable_IsLinearFormat();

// The id of a name, entered as a new user variable when unknown. The owner is not used.
int32_t Variable_GetIdByName(ZVObjectBase* owner, const char* name);
// The id the name map holds for the name, or -1; nothing is added.
int32_t Variable_FindIdByName(ZVObjectBase* owner, const char* name);
// A number that changes whenever what a name resolves to may have changed: a name entered, the
// name tables made or freed, the built-in variables registered or cleared. Caches of ids by name
// are valid while it stays the same.
extern uint32_t g_VariableNamesGeneration;
inline uint32_t Variable_NamesGeneration() { return g_VariableNamesGeneration; }
void Variable_NamesChanged();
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

// The id of a name as the debugger's code names it with a scope (0 global, 1 instance, 2 local,
// 4 any): a built-in variable's slot; else, for scopes 0, 1 and 4, the name map's id; else, for
// scopes 2 and 4 while bytecode runs (`runningCode`, the running code block's name, not null),
// 100000 + the name's index among that block's local names; else -1.
int32_t Variable_FindByScope(const char* name, int32_t scope, const char* runningCode);

// Globalvar flags: one byte per user variable id, set for variables declared with globalvar.
void Variable_InitGlobalVarFlags();
void Variable_FreeGlobalVarFlags();
bool Variable_IsGlobalVar(int32_t id);
void Variable_SetGlobalVar(int32_t id, bool declared);

// ---------------------------------------------------------------------------------------------
// Variable access
//
// Targets (InstanceTarget) by which scripts name instances: -1 self, -2 other, -3 every
// instance of the current room, -4 noone, -5 the global-variables object, -11 the global scope
// chain, 0 .. 99999 an object index (the object's instances and its children's), 100000 and
// above an instance id. Self, other and global are resolved by the callers.

enum InstanceTarget : int32_t
{
    TARGET_SELF = -1,
    TARGET_OTHER = -2,
    TARGET_ALL = -3,
    TARGET_NOONE = -4,
    TARGET_GLOBAL = -5,
    TARGET_BUILTIN_SELF = -6,
    TARGET_LOCAL = -7,
    TARGET_ARGUMENT = -8,
    TARGET_SCOPE_CHAIN = -11, // the global scope chain (the virtual machine only)
};
constexpr int32_t kFirstInstanceId = 100000;

// One entry of the built-in variable table. Getters write the variable into the cell, setters
// read the assigned value from it; the array index is kNoArrayIndex without an index. The
// result tells whether the access was carried out.
using BuiltinVariableAccessor = bool (*)(CInstance* self, int32_t arrayIndex, RValue* value);
struct BuiltinVariableEntry
{
    char* name;
    BuiltinVariableAccessor getter;
    BuiltinVariableAccessor setter;
    bool canSet;
    // For a variable of an instance whose getter only reads a float field of it, and whose setter
    // (if any) only updates the instance's own state (it runs no code and cannot fail on an
    // instance): the field's byte offset from the start of the instance, so that code may read
    // the field itself and call the setter without preparing for code to run (-1: neither).
    int32_t floatField = -1;
};

// What variable access uses of the built-in variable table, the built-in functions, the
// running bytecode frame and the object model. Every member may be left null: no built-in
// variables, no function names, no frame running, no accessor pairs.
struct VariableAccessServices
{
    // Entries [0, builtinCount); ids below firstGlobalBuiltinSlot read or written on an
    // instance go through the entry's getter and setter.
    const BuiltinVariableEntry* builtins = nullptr;
    int32_t builtinCount = 0;
    int32_t firstGlobalBuiltinSlot = 0;
    // The built-in function of a name, or null: a global that was never assigned and bears a
    // built-in function's name reads as a method for it.
    BuiltinFunction (*findFunction)(const char* name) = nullptr;
    // The statics object of the running bytecode frame's code block (null without one).
    ZVObjectBase* (*frameStatics)() = nullptr;
    // The id of the running bytecode frame's self instance; -1 while no bytecode frame runs.
    int32_t (*frameSelfId)() = nullptr;
    // The object model's accessor pairs (objects of kind OBJECT_KIND_ACCESSOR): run the getter
    // into out, or the setter with the value, on `thisObject`.
    void (*callGetter)(ZVObjectBase* thisObject, RValue* out, const RValue* pair) = nullptr;
    void (*callSetter)(ZVObjectBase* thisObject, const RValue* value, const RValue* pair) = nullptr;
};
// Installs the services (copied); call again whenever one of them changes.
void Variable_SetAccessServices(const VariableAccessServices& services);
const VariableAccessServices& Variable_GetAccessServices();

// What variable access by target, with blocks and the virtual machine's instance paths need of
// the world's instances: instances by id, the current room's and an object's instances. The
// world provides them and the shell installs them; every member may be left null, and then no
// instance is found. A visit answers false to stop the walk; the walks answer false when a visit
// stopped them.
using InstanceVisit = bool (*)(void* context, CInstance* instance);
enum InstanceMatch : int32_t
{
    INSTANCE_MATCH_OBJECT_OR_ANCESTOR, // the instance's object is the target or descends from it
    INSTANCE_MATCH_OBJECT_EXACTLY,     // the instance's object index is the target
};
struct InstanceAccessServices
{
    // The live instance with the id; null for an unknown id and a destroyed or deactivated one.
    CInstance* (*findLive)(int32_t id) = nullptr;
    // The instance with the id unless it is destroyed (a deactivated one is found).
    CInstance* (*findUndestroyed)(int32_t id) = nullptr;
    // The live instances of the current room's active list, in list order. Null `visit` only
    // asks for the room: false when there is no current room.
    bool (*visitRoom)(InstanceVisit visit, void* context) = nullptr;
    // The live instances of the object's instance list (its children's included).
    bool (*visitObject)(int32_t objectIndex, InstanceVisit visit, void* context) = nullptr;
    // The live instances waiting on the step's pending object changes, then (with `activation`)
    // on its pending activations, that the match takes for the object.
    bool (*visitPending)(int32_t objectIndex, InstanceMatch match, bool activation, InstanceVisit visit,
                         void* context) = nullptr;
    // True when an object has the index.
    bool (*objectExists)(int32_t objectIndex) = nullptr;
    // The object's name; null when no object has the index or the object has no name.
    const char* (*objectName)(int32_t objectIndex) = nullptr;
    // The object index of an instance.
    int32_t (*objectIndexOf)(const CInstance* instance) = nullptr;
};
// The installed services (Variable_SetInstanceServices copies them in).
extern InstanceAccessServices g_InstanceAccess;
void Variable_SetInstanceServices(const InstanceAccessServices& services);
// The live instance with the id (null without the services).
inline CInstance* Variable_FindInstance(int32_t id)
{
    return g_InstanceAccess.findLive != nullptr ? g_InstanceAccess.findLive(id) : nullptr;
}

// Set by target accesses that found no live instance; read by their error path.
extern bool g_VariableNoInstance;

// The global-variables object. Each read starts with out unset; `forWrite` hands out a ptr to
// the element cell (the variable made an array first), `grow` lets the write grow the array.
bool Variable_GetGlobal(int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
void Variable_SetGlobal(int32_t id, int32_t arrayIndex, const RValue* value);

// The global scope chain: the global-variables object, then the scope links of objects.
bool Variable_ScopeChainGet(int32_t id, int32_t arrayIndex, RValue* out);
void Variable_ScopeChainSet(int32_t id, int32_t arrayIndex, const RValue* value);
bool Variable_ScopeChainDelete(int32_t id, int32_t arrayIndex);

// Any object: built-in ids of instances through their accessors, else the own cell, the
// prototype's or the running code block's statics.
bool Variable_GetFromObject(ZVObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite,
                            bool grow);
bool Variable_SetOnObject(ZVObjectBase* object, int32_t id, int32_t arrayIndex, const RValue* value);

// Targets.
bool Variable_GetFromTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
// The compiled game's read of another instance's variable: plain cells only, and a run-time
// error when nothing can be read.
bool Variable_GetFromTargetChecked(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool forWrite,
                                   bool grow);
// Raises the error of a failed target read by the reason recorded: the array index error,
// the no-instance flag, or neither.
void Variable_ReportTargetReadFailure(int32_t target, int32_t id, int32_t arrayIndex);
void Variable_GetFromValueTarget(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out);
bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value);
bool Variable_SetOnValueTarget(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value);
// Stores straight into the instances' cells, never through built-in setters.
bool Variable_SetSlotOnTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value);
void Variable_SetSlotOnValueTarget(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value);

// The name of what a target names, for messages: an instance's object name, "accessor",
// "function", a struct's class name; "<unknown_object>" (and the no-instance flag) without one.
const char* Variable_TargetName(CInstance* self, CInstance* other, int32_t target);

// The globals part of a saved game, in the value save format.
void Variable_WriteGlobals(CByteStream* buffer);
// False, with nothing changed, when the part is damaged or ends early.
bool Variable_ReadGlobals(CByteStream* buffer);
