/*
 * Keeps the growing table of native functions and resolves names to callable ids across scripts,
 * extension functions and this table. An entry's position is its id, so entries are only appended
 * and are never removed singly. Function_BindCompiledCode runs the same lookup for compiled code,
 * so registration, scripts and the extension lookup have to be in place before it. The table is
 * unlocked shared state.
 */
#include "Code/Code_Function.h"

#include <cstring>

#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Platform/MemoryManager.h"
#include "Script/Script_Main.h"

namespace {

BuiltinFunctionEntry* g_Functions = nullptr;
int32_t g_FunctionCount = 0;
int32_t g_FunctionCapacity = 0;
ExtensionFindFunctionFn g_ExtensionFind = nullptr;

constexpr int32_t kFunctionGrowth = 500;

} // namespace

void Function_Add(const char* name, BuiltinFunction function, int32_t argumentCount, int32_t /*flag*/)
{
    // Growing may move the block, so a pointer from Function_EntryAt must not be kept across a
    // later Function_Add. The 501st entry takes the capacity from 500 to 1000.
    if (g_FunctionCount >= g_FunctionCapacity) {
        const int32_t capacity = g_FunctionCapacity + kFunctionGrowth;
        void* block = g_Functions;
        if (MM_REALLOC_IN_PLACE(&block, static_cast<size_t>(capacity) * sizeof(BuiltinFunctionEntry)) == nullptr)
            return; // the memory manager has reported the failure; the table stays as it was
        g_Functions = static_cast<BuiltinFunctionEntry*>(block);
        g_FunctionCapacity = capacity;
    }
    BuiltinFunctionEntry& entry = g_Functions[g_FunctionCount++];
    // strncpy adds no NUL when it fills its limit; clearing the whole field first keeps a cut name
    // terminated.
    std::memset(entry.name, 0, sizeof entry.name);
    if (name != nullptr)
        std::strncpy(entry.name, name, sizeof entry.name - 1);
    entry.function = function;
    entry.argumentCount = argumentCount;
    entry.reserved = -1;
}

int32_t Function_FindBuiltin(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < g_FunctionCount; ++i) {
        if (std::strcmp(g_Functions[i].name, name) == 0)
            return i;
    }
    return -1;
}

bool Function_Find(const char* name, int32_t* id)
{
    int32_t dummy;
    // A null id is redirected to a local, so the code below can write its result without testing.
    int32_t& out = id != nullptr ? *id : dummy;
    out = -1;
    if (name == nullptr || name[0] == '\0')
        return false;

    const int32_t script = Script_Find(name);
    if (script >= 0) {
        // Script 3 becomes 100003, which keeps the kinds of callable apart in one number.
        out = kCallableScriptBase + script;
        return true;
    }
    int32_t extension = -1;
    // A negative id counts as not found, and the search goes on to the built-ins.
    if (g_ExtensionFind != nullptr && g_ExtensionFind(name, &extension) && extension >= 0) {
        out = kCallableExtensionBase + extension;
        return true;
    }
    const int32_t builtin = Function_FindBuiltin(name);
    if (builtin >= 0) {
        out = builtin;
        return true;
    }
    return false;
}

bool Function_GetByIndex(int32_t index, const char** name, BuiltinFunction* function, int32_t* argumentCount)
{
    const BuiltinFunctionEntry* entry = Function_EntryAt(index);
    if (entry == nullptr)
        return false;
    if (name != nullptr)
        *name = entry->name;
    if (function != nullptr)
        *function = entry->function;
    if (argumentCount != nullptr)
        *argumentCount = entry->argumentCount;
    return true;
}

const BuiltinFunctionEntry* Function_EntryAt(int32_t index)
{
    if (index < 0 || index >= g_FunctionCount)
        return nullptr;
    return &g_Functions[index];
}

void Function_SetByName(const char* name, BuiltinFunction function)
{
    const int32_t index = Function_FindBuiltin(name);
    if (index >= 0)
        g_Functions[index].function = function;
}

int32_t Function_GetCount() { return g_FunctionCount; }

void Function_FreeAll()
{
    MM_FREE(g_Functions);
    // Pointer, count and capacity are reset together, so a later Function_Add starts a new table.
    g_Functions = nullptr;
    g_FunctionCount = 0;
    g_FunctionCapacity = 0;
}

void Function_SetExtensionLookup(ExtensionFindFunctionFn find) { g_ExtensionFind = find; }

// ---- Binding -----------------------------------------------------------------------------------

void Function_BindCompiledCode()
{
    for (int32_t i = 0; i < Code_CompiledCount(); ++i) {
        const CompiledCodeEntry* entry = Code_CompiledEntry(i);
        if (entry == nullptr || entry->reference == nullptr)
            continue;
        int32_t id = -1;
        // When the name is not found, the cell keeps the value it had.
        if (Function_Find(entry->name, &id) && id > 0)
            *entry->reference = id;
    }
}
