/*
 * Keeps the game's scripts in a table of slots, looks them up by index, id, name, function or code
 * index, prepares their code and runs them. Script_Load fills the table from the chunk and then
 * appends the compiled globals, so Script_SetCompiledGlobals has to come before it. Script_Prepare
 * gives each script its code, then runs the global start-up blocks and, with the object-model flag
 * on, the scripts at offset 0. Script_Execute chooses between bytecode and a compiled function by
 * the pointer that CScript::Prepare set. The state is file-level and shared by all these
 * functions, without locking.
 */
#include "Script/Script_Main.h"

#include <cstdio>
#include <cstring>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Stream.h"

namespace {

// Two parallel arrays: slot i of g_ScriptNames is an owned copy of the name belonging to slot i of
// g_Scripts. The lookups treat a null script as an empty slot.
CScript** g_Scripts = nullptr;
char** g_ScriptNames = nullptr;
int32_t g_ScriptCount = 0;
int32_t g_ScriptCapacity = 0;

// Borrowed from the caller, not copied, so the list must stay valid until Script_Prepare has read
// it.
const int32_t* g_GlobalCodeIndices = nullptr;
int32_t g_GlobalCodeCount = 0;
CCode** g_GlobalCode = nullptr;
// Can stay below g_GlobalCodeCount when the game ends during start-up; FreeGlobalCode therefore
// goes by this count.
int32_t g_GlobalCodeMade = 0;
RoomChangeCodeFn g_RoomChangeQuery = nullptr;
bool g_ObjectModelFlag = false;
ZVObjectBase* g_MethodPrototype = nullptr;
constexpr int32_t kRoomChangeGameEnd = -100;

const CompiledGlobalScript* g_CompiledGlobals = nullptr;
int32_t g_CompiledGlobalCount = 0;

bool ReadU32(const uint8_t* base, size_t size, size_t offset, uint32_t* out)
{
    // The offset is compared first, so the subtraction cannot wrap; with size 10, offset 6 is the
    // last that passes.
    if (offset > size || size - offset < 4)
        return false;
    // Copied bytewise because an offset from the file need not be aligned for a 32-bit read.
    std::memcpy(out, base + offset, 4);
    return true;
}

// The NUL-terminated text at an offset of the file, or null when it does not end inside it.
const char* TextAt(const uint8_t* file, size_t fileSize, uint32_t offset)
{
    // Offset 0 stands for "no text" here, as it does for an empty slot in the chunk.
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

// Both 7 and 100007 give 7. A negative id passes through unchanged and is refused later by
// Script_GetByIndex.
int32_t IndexOfId(int32_t id) { return id >= kScriptIdBase ? id - kScriptIdBase : id; }

} // namespace

// Stream, code block and source text are owned. The compiled entry and the name belong to the code
// table, the data file or the compiled globals, so they are only cleared.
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
    // A count of zero or less also drops the pointer, so pointer and count stay consistent. The
    // array is kept by reference and read at the next Script_Load.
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
    // ReadU32 succeeding proves at least 4 bytes, so chunkSize - 4 cannot wrap. Dividing instead
    // of multiplying the count avoids overflow: a 12-byte chunk has room for 2 entries at most.
    if (chunk == nullptr || !ReadU32(chunk, chunkSize, 0, &count) || (chunkSize - 4) / 4 < count) {
        g_DebugConsole->Output("SCPT chunk is malformed (%u entries in %zu bytes)\n", count, chunkSize);
        return false;
    }
    // Summed in 64 bits because the chunk's count may use all 32 bits; the limit also keeps the
    // table's byte size within INT32_MAX.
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
            // g_ScriptCount is still 0 from the FreeTable above, so this call visits no slot and
            // only releases whichever array was obtained.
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
        // An empty slot still uses up its index, so the ids of the entries after it do not shift.
        if (entry == 0)
            continue;
        uint32_t nameOffset = 0;
        uint32_t codeIndex = 0;
        const char* name = nullptr;
        // The name is looked up last, once both words of the entry were read. Widening entry to
        // size_t before adding 4 keeps an offset near the 32-bit limit from wrapping where size_t
        // is 64 bits.
        if (!ReadU32(file, fileSize, entry, &nameOffset) || !ReadU32(file, fileSize, size_t{entry} + 4, &codeIndex) ||
            (name = TextAt(file, fileSize, nameOffset)) == nullptr) {
            g_DebugConsole->Output("SCPT entry %u lies outside the data file\n", i);
            FreeTable();
            return false;
        }
        auto* script = new CScript();
        // This pointer refers into the data file's image, which must outlive the script; the
        // table's own copy below does not depend on it.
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
        // Compiled globals follow the chunk's entries: with 3 entries in the chunk, global 0 takes
        // slot 3 and id 100003.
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
    // Searched from the end, so of two scripts with the same name the later one wins, and a
    // compiled global wins over a chunk entry. The answer is a plain index, and the name must
    // match in full, prefix included.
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
    // Both spellings are tested slot by slot in one backward pass, so a prefixed match in a later
    // slot beats an exact match in an earlier one. "kzl_Script_jump" in slot 4 answers 100004 for
    // "jump" as well as for its full name.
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
    // The result points into the stored name, past the prefix, and is valid only until the table
    // is freed.
    if (std::strncmp(stored, kScriptPrefix, kScriptPrefixLength) == 0)
        return stored + kScriptPrefixLength;
    return stored;
}

const char* Script_GetFullName(int32_t index)
{
    // Takes a plain index: unlike Script_GetName it does not subtract the id base.
    if (Script_GetByIndex(index) == nullptr || g_ScriptNames[index] == nullptr)
        return "<undefined>";
    return g_ScriptNames[index];
}

int32_t Script_GetCount() { return g_ScriptCount; }

CScript* Script_FindByFunction(CompiledFunction function)
{
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScript* script = g_Scripts[i];
        // m_compiled is set by Prepare, so nothing is found before Script_Prepare has run.
        if (script != nullptr && script->m_compiled != nullptr && script->m_compiled->function == function)
            return script;
    }
    return nullptr;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex)
{
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScript* script = g_Scripts[i];
        // Looks at code blocks only; a script that runs through a compiled entry has no m_code and
        // is not found here.
        if (script != nullptr && script->m_code != nullptr && script->m_code->m_index == codeIndex)
            return script;
    }
    return nullptr;
}

bool CScript::Prepare()
{
    // The top bit of the code index is masked off for the table lookup, so 0x80000005 asks for
    // entry 5, while the code block below receives the index unmasked. A script that takes this
    // branch first leaves m_code null, which sends Script_Execute to the compiled function.
    if (Code_IsCompiledMode() && Code_UsesCompiledEntry(m_codeIndex & 0x7FFFFFFF)) {
        m_compiled = Code_CompiledEntry(m_codeIndex & 0x7FFFFFFF);
        return true;
    }
    if (!Code_HasCodeChunk())
        return false;
    // Preparing again replaces the earlier block instead of leaking it.
    delete m_code;
    m_code = new CCode(m_codeIndex, 0);
    return true;
}

void Script_SetGlobalCode(const int32_t* codeIndices, int32_t count)
{
    g_GlobalCodeIndices = count > 0 ? codeIndices : nullptr;
    g_GlobalCodeCount = g_GlobalCodeIndices != nullptr ? count : 0;
}

void Script_SetRoomChangeQuery(RoomChangeCodeFn query) { g_RoomChangeQuery = query; }
void Script_SetObjectModelFlag(bool on) { g_ObjectModelFlag = on; }
bool Script_GetObjectModelFlag() { return g_ObjectModelFlag; }
ZVObjectBase* Script_MethodPrototype() { return g_MethodPrototype; }

namespace {

void FreeGlobalCode()
{
    for (int32_t i = 0; i < g_GlobalCodeMade; ++i)
        delete g_GlobalCode[i];
    MM_FREE(g_GlobalCode);
    g_GlobalCode = nullptr;
    g_GlobalCodeMade = 0;
}

// Without an installed query the game counts as still running.
bool GameEnded() { return g_RoomChangeQuery != nullptr && g_RoomChangeQuery() == kRoomChangeGameEnd; }

} // namespace

// Preparation stops at the first script that fails and reports it by name; the scripts before it
// stay prepared.
bool Script_Prepare()
{
    if (g_MethodPrototype == nullptr)
        g_MethodPrototype = Object_NewPrototype(); // "[[Method]]" with the default toString, rooted
    // Methods reach call, apply and bind of the object model through their shared prototype.
    if (g_MethodPrototype->m_prototype == nullptr && JS_FunctionPrototype() != nullptr) {
        // Linked once only, and the barrier tells the collector of the reference just stored in an
        // existing object.
        g_MethodPrototype->m_prototype = JS_FunctionPrototype();
        GC_WriteBarrier(g_MethodPrototype, JS_FunctionPrototype());
    }

    // Every script gets its code before any start-up code runs, since that code may call scripts
    // in later slots.
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScript* script = g_Scripts[i];
        if (script == nullptr || script->Prepare())
            continue;
        Runtime_ReportError("COMPILATION ERROR in Script: %s\n%s", g_ScriptNames[i], ErrorText_CodeFailure());
        return false;
    }

    FreeGlobalCode();
    if (g_GlobalCodeCount > 0) {
        g_GlobalCode = static_cast<CCode**>(MM_ALLOC(static_cast<size_t>(g_GlobalCodeCount) * sizeof(CCode*), true));
        if (g_GlobalCode == nullptr)
            return false;
        CInstance* global = Object_AsInstance(g_GlobalVariables);
        // The end of the game is tested before each block, so an end requested by block 0 keeps
        // block 1 from running.
        for (int32_t i = 0; i < g_GlobalCodeCount && !GameEnded(); ++i) {
            CCode* code = new CCode(g_GlobalCodeIndices[i], 0);
            // Entered in the list before it runs, so FreeGlobalCode covers the block however the
            // run ends.
            g_GlobalCode[g_GlobalCodeMade++] = code;
            RValueTemp scratch;
            Code_ExecuteChecked(global, global, code, &scratch.cell, 0);
        }
    }

    if (g_ObjectModelFlag) {
        CInstance* global = Object_AsInstance(g_GlobalVariables);
        for (int32_t i = 0; i < g_ScriptCount; ++i) {
            CScript* script = g_Scripts[i];
            // Scripts with a compiled entry have no m_code and are passed over.
            if (script == nullptr || script->m_code == nullptr || script->m_code->m_offsetInParent != 0)
                continue;
            RValueTemp scratch;
            Script_Execute(kScriptIdBase + i, global, global, 0, &scratch.cell, nullptr);
        }
    }
    return true;
}

bool Script_Execute(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result, RValue* args)
{
    CScript* script = Script_GetByIndex(IndexOfId(id));
    if (script == nullptr)
        return false;
    CCode* code = script->m_code;
    // A block with a compiled counterpart or without bytecode counts as done: the answer is true
    // and result is left as it was.
    if (code != nullptr && (code->m_compiled != nullptr || !code->HasBytecode()))
        return true;
    if (argc < 0 || args == nullptr)
        argc = 0;

    // Remembers the current argument globals on construction and puts them back on every return
    // path, so a script that runs another script finds its own arguments again.
    struct SavedArguments
    {
        RValue* args = g_CurrentArguments;
        int32_t count = g_CurrentArgumentCount;
        ~SavedArguments()
        {
            g_CurrentArguments = args;
            g_CurrentArgumentCount = count;
        }
    } saved;
    g_CurrentArguments = args;
    g_CurrentArgumentCount = argc;

    bool answer = true;
    if (code == nullptr) {
        if (script->m_compiled == nullptr || script->m_compiled->function == nullptr)
            return true;
        // Compiled functions take an array of pointers to cells, not the cells themselves. Up to
        // 16 arguments use the stack; a call with 17 allocates, and FreePointers releases only
        // that case.
        RValue* local[16];
        RValue** pointers = argc <= 16 ? local : static_cast<RValue**>(MM_ALLOC(sizeof(RValue*) * size_t(argc), false));
        if (pointers == nullptr)
            return false;
        for (int32_t i = 0; i < argc; ++i)
            pointers[i] = &args[i];
        struct FreePointers
        {
            RValue** p;
            RValue** local;
            ~FreePointers()
            {
                if (p != local)
                    MM_FREE(p);
            }
        } freePointers{pointers, local};
        script->m_compiled->function(self, other, result, argc, pointers);
    } else {
        answer = Code_ExecuteOrErrorString(self, other, code, result, self != nullptr ? 1 : 0);
        if (!answer) {
            // The new message contains the old one, so it is put together in a local buffer before
            // the stored text is replaced. Text beyond 1023 characters is cut.
            char text[1024];
            std::snprintf(text, sizeof text, "In script %s:\n%s", g_ScriptNames[IndexOfId(id)],
                          ErrorText_CodeFailure());
            ErrorText_SetCodeFailure("%s", text);
        }
        // The bytecode path uses up its arguments: each cell is released and reset to undefined,
        // so the caller must not expect its values afterwards.
        for (int32_t i = 0; i < argc; ++i) {
            RValue_Free(&args[i]);
            args[i] = RValue_MakeUndefined();
        }
    }
    return answer;
}

// The installed global code list, compiled globals, room-change query and object-model flag stay
// set.
void Script_Free()
{
    g_OutputConsole->Output("Script_Free called\n");
    FreeTable();
    FreeGlobalCode();
    // The prototype is the turn's object: the turn's last collection frees it.
    g_MethodPrototype = nullptr;
}
