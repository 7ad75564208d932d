#include "Runner/Runner_Link.h"

#include <algorithm>
#include <cstring>

#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Code/Code_Call.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

namespace {

GameLinkFiller s_filler = nullptr;
GameLinkRecord* s_record = nullptr;
CompiledCodeEntry* s_codeEntries = nullptr; // the code table as the code blocks see it

const char* NameOf(const NameRef* ref) { return ref->name != nullptr ? ref->name : "<null>"; }

} // namespace

void Link_SetFiller(GameLinkFiller filler) { s_filler = filler; }
GameLinkFiller Link_GetFiller() { return s_filler; }
const GameLinkRecord* Link_Record() { return s_record; }

bool Link_Build()
{
    Link_Free();
    if (s_filler == nullptr)
        return true;
    s_record = static_cast<GameLinkRecord*>(MM_ALLOC(sizeof(GameLinkRecord), true));
    std::memset(s_record, 0, sizeof *s_record);
    s_filler(s_record);
    const GameLinkRecord& r = *s_record;
    if (r.globalCount < 0 || r.instanceCount < 0 || r.codeCount < 0 || (r.codeCount > 0 && r.codeTable == nullptr) ||
        (r.embeddedData != nullptr && r.embeddedLength <= 0)) {
        g_DebugConsole->Output("Link record is damaged: counts %d %d %d, code table %s\n", r.globalCount,
                               r.instanceCount, r.codeCount, r.codeTable != nullptr ? "present" : "missing");
        Link_Free();
        return false;
    }
    if (r.codeCount > 0) {
        s_codeEntries = static_cast<CompiledCodeEntry*>(
            MM_ALLOC(static_cast<size_t>(r.codeCount) * sizeof(CompiledCodeEntry), true));
        for (int32_t i = 0; i < r.codeCount; ++i) {
            const CodeTableEntry& entry = r.codeTable[i];
            s_codeEntries[i] = {entry.name, entry.function,
                                entry.reference != nullptr ? &entry.reference->id : nullptr};
        }
        Code_SetCompiledTable(s_codeEntries, r.codeCount);
    }
    if (r.stackTraceHead != nullptr)
        StackTrace_SetTopPointer(r.stackTraceHead);
    return true;
}

namespace {

// Whether the data file's variable chunk (new layout) named variables of another game: one of
// the compiled game's names is not where the compiled code expects it. Such a file keeps its
// names; the compiled code of this build runs only the game it was made with.
bool FileNamesOtherVariables(const GameLinkRecord& r)
{
    const int32_t named = Variable_GetInstanceCount();
    if (Variable_IsLinearFormat() || named <= 0 || r.variables == nullptr)
        return false;
    int32_t i = 0;
    for (; i < named && r.variables[i] != nullptr; ++i)
        if (Variable_FindIdByName(nullptr, r.variables[i]->name) != kVariableUserBase + i)
            return true;
    return false;
}

} // namespace

void Link_BindBeforeChunks()
{
    if (s_record == nullptr || g_GlobalVariables != nullptr)
        return;
    const GameLinkRecord& r = *s_record;
    if (FileNamesOtherVariables(r)) {
        for (NameRef** ref = r.variables; *ref != nullptr; ++ref)
            if ((*ref)->id == -1)
                (*ref)->id = Variable_FindBuiltin((*ref)->name);
        return;
    }
    const int32_t globals = r.globalCount >= 1 ? r.globalCount : Variable_GetGlobalCount();
    const int32_t instances = r.instanceCount >= 1 ? r.instanceCount : Variable_GetInstanceCount();
    // A fresh start: names an old-layout VARI chunk put in the plain list would shift the ids
    // that the compiled code carries as numbers.
    Variable_FreeTables();
    Variable_InitTables(globals, instances);
    if (r.variables == nullptr)
        return;
    int32_t i = 0;
    for (; i < instances && r.variables[i] != nullptr; ++i)
        Variable_Resolve(r.variables[i]->name, VARIABLE_TYPE_SELF, i);
    for (int32_t g = 0; g < globals && r.variables[g] != nullptr; ++g)
        Variable_SetGlobalName(g, r.variables[g]->name);
    for (NameRef** ref = r.variables; *ref != nullptr; ++ref)
        if ((*ref)->id == -1)
            (*ref)->id = Variable_FindBuiltin((*ref)->name);
}

bool Link_BindAfterChunks(const char** failed)
{
    if (failed != nullptr)
        *failed = nullptr;
    if (s_record == nullptr)
        return true;
    const GameLinkRecord& r = *s_record;
    if (r.variables != nullptr)
        for (NameRef** ref = r.variables; *ref != nullptr; ++ref)
            (*ref)->id = Variable_FindOrAddLinear((*ref)->name);
    bool all = true;
    if (r.builtins != nullptr) {
        for (NameRef** ref = r.builtins; *ref != nullptr; ++ref) {
            // Compiled calls index the built-in table without a check: only a built-in index
            // may reach a reference.
            const int32_t index = (*ref)->name != nullptr ? Function_FindBuiltin((*ref)->name) : -1;
            (*ref)->id = index;
            if (index < 0) {
                g_DebugConsole->Output("Error on load\nUnable to find function %s\n", NameOf(*ref));
                if (all && failed != nullptr)
                    *failed = NameOf(*ref);
                all = false;
            }
        }
    }
    Function_BindCompiledCode();
    return all;
}

void Link_Free()
{
    if (s_codeEntries != nullptr)
        Code_SetCompiledTable(nullptr, 0);
    MM_FREE(s_codeEntries);
    s_codeEntries = nullptr;
    if (s_record != nullptr && s_record->stackTraceHead != nullptr)
        StackTrace_SetTopPointer(nullptr);
    MM_FREE(s_record);
    s_record = nullptr;
}
