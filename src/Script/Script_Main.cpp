#include "Script/Script_Main.h"

#include <cstring>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Stream.h"

namespace {

CScript** g_Scripts = nullptr;
char** g_ScriptNames = nullptr;
int32_t g_ScriptCount = 0;
int32_t g_ScriptCapacity = 0;

const CompiledGlobalScript* g_CompiledGlobals = nullptr;
int32_t g_CompiledGlobalCount = 0;

bool ReadU32(const uint8_t* base, size_t size, size_t offset, uint32_t* out)
{
    if (offset > size || size - offset < 4)
        return false;
    std::memcpy(out, base + offset, 4);
    return true;
}

// The NUL-terminated text at an offset of the file, or null when it does not end inside it.
const char* TextAt(const uint8_t* file, size_t fileSize, uint32_t offset)
{
    if (offset == 0 || offset >= fileSize)
        return nullptr;
    const void* end = std::memchr(file + offset, 0, fileSize - offset);
    return end != nullptr ? reinterpret_cast<const char*>(file + offset) : nullptr;
}

void FreeSlots()
{
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        delete g_Scripts[i];
        g_Scripts[i] = nullptr;
        MM_FREE(g_ScriptNames[i]);
        g_ScriptNames[i] = nullptr;
    }
}

void FreeTable()
{
    FreeSlots();
    MM_FREE(g_Scripts);
    MM_FREE(g_ScriptNames);
    g_Scripts = nullptr;
    g_ScriptNames = nullptr;
    g_ScriptCount = 0;
    g_ScriptCapacity = 0;
}

int32_t IndexOfId(int32_t id) { return id >= kScriptIdBase ? id - kScriptIdBase : id; }

} // namespace

CScript::~CScript()
{
    delete m_stream;
    delete m_code;
    MM_FREE(m_sourceText);
    m_stream = nullptr;
    m_code = nullptr;
    m_sourceText = nullptr;
    m_compiled = nullptr;
    m_name = nullptr;
}

void Script_SetCompiledGlobals(const CompiledGlobalScript* scripts, int32_t count)
{
    g_CompiledGlobals = count > 0 ? scripts : nullptr;
    g_CompiledGlobalCount = g_CompiledGlobals != nullptr ? count : 0;
}

void Script_Init()
{
    g_OutputConsole->Output("Script_Init called with Script_Main_number %d\n", g_ScriptCount);
    if (g_Scripts != nullptr)
        FreeTable();
}

bool Script_Load(const uint8_t* chunk, size_t chunkSize, const uint8_t* file, size_t fileSize)
{
    uint32_t count = 0;
    if (chunk == nullptr || !ReadU32(chunk, chunkSize, 0, &count) || (chunkSize - 4) / 4 < count) {
        g_DebugConsole->Output("SCPT chunk is malformed (%u entries in %zu bytes)\n", count, chunkSize);
        return false;
    }
    const int64_t total = static_cast<int64_t>(count) + g_CompiledGlobalCount;
    if (total > INT32_MAX / static_cast<int64_t>(sizeof(void*))) {
        g_DebugConsole->Output("SCPT chunk is malformed (%u entries)\n", count);
        return false;
    }
    FreeTable();
    if (total > 0) {
        g_Scripts = static_cast<CScript**>(MM_ALLOC(static_cast<size_t>(total) * sizeof(CScript*), true));
        g_ScriptNames = static_cast<char**>(MM_ALLOC(static_cast<size_t>(total) * sizeof(char*), true));
        if (g_Scripts == nullptr || g_ScriptNames == nullptr) {
            FreeTable();
            return false;
        }
        g_ScriptCapacity = static_cast<int32_t>(total);
    }
    g_ScriptCount = static_cast<int32_t>(total);

    const bool takesIndex = Code_IsCompiledMode() || Code_HasCodeChunk();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        ReadU32(chunk, chunkSize, 4 + static_cast<size_t>(i) * 4, &entry);
        if (entry == 0)
            continue;
        uint32_t nameOffset = 0;
        uint32_t codeIndex = 0;
        const char* name = nullptr;
        if (!ReadU32(file, fileSize, entry, &nameOffset) || !ReadU32(file, fileSize, size_t{entry} + 4, &codeIndex) ||
            (name = TextAt(file, fileSize, nameOffset)) == nullptr) {
            g_DebugConsole->Output("SCPT entry %u lies outside the data file\n", i);
            FreeTable();
            return false;
        }
        auto* script = new CScript();
        script->m_name = name;
        if (takesIndex) {
            script->m_codeIndex = static_cast<int32_t>(codeIndex);
        } else {
            // The oldest format keeps the script's source text where the code index would be.
            const char* text = TextAt(file, fileSize, codeIndex);
            script->m_sourceText = String_Duplicate(text != nullptr ? text : "");
        }
        g_Scripts[i] = script;
        g_ScriptNames[i] = String_Duplicate(name);
    }
    for (int32_t j = 0; j < g_CompiledGlobalCount; ++j) {
        const CompiledGlobalScript& global = g_CompiledGlobals[j];
        auto* script = new CScript();
        script->m_name = global.name;
        script->m_codeIndex = global.codeIndex;
        script->m_extra = global.extra;
        const int32_t slot = static_cast<int32_t>(count) + j;
        g_Scripts[slot] = script;
        g_ScriptNames[slot] = String_Duplicate(global.name != nullptr ? global.name : "");
    }
    return true;
}

CScript* Script_GetByIndex(int32_t index)
{
    if (index < 0 || index >= g_ScriptCount)
        return nullptr;
    return g_Scripts[index];
}

bool Script_Exists(int32_t id) { return Script_GetByIndex(IndexOfId(id)) != nullptr; }

int32_t Script_Find(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = g_ScriptCount - 1; i >= 0; --i) {
        if (g_Scripts[i] != nullptr && g_ScriptNames[i] != nullptr && std::strcmp(g_ScriptNames[i], name) == 0)
            return i;
    }
    return -1;
}

int32_t Script_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = g_ScriptCount - 1; i >= 0; --i) {
        const char* stored = g_ScriptNames[i];
        if (g_Scripts[i] == nullptr || stored == nullptr)
            continue;
        if (std::strcmp(stored, name) == 0)
            return kScriptIdBase + i;
        if (std::strncmp(stored, kScriptPrefix, kScriptPrefixLength) == 0 &&
            std::strcmp(stored + kScriptPrefixLength, name) == 0)
            return kScriptIdBase + i;
    }
    return -1;
}

const char* Script_GetName(int32_t id)
{
    const int32_t index = IndexOfId(id);
    if (Script_GetByIndex(index) == nullptr || g_ScriptNames[index] == nullptr)
        return "<undefined>";
    const char* stored = g_ScriptNames[index];
    if (std::strncmp(stored, kScriptPrefix, kScriptPrefixLength) == 0)
        return stored + kScriptPrefixLength;
    return stored;
}

const char* Script_GetFullName(int32_t index)
{
    if (Script_GetByIndex(index) == nullptr || g_ScriptNames[index] == nullptr)
        return "<undefined>";
    return g_ScriptNames[index];
}

int32_t Script_GetCount() { return g_ScriptCount; }

CScript* Script_FindByFunction(CompiledFunction function)
{
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScript* script = g_Scripts[i];
        if (script != nullptr && script->m_compiled != nullptr && script->m_compiled->function == function)
            return script;
    }
    return nullptr;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex)
{
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScript* script = g_Scripts[i];
        if (script != nullptr && script->m_code != nullptr && script->m_code->m_index == codeIndex)
            return script;
    }
    return nullptr;
}
