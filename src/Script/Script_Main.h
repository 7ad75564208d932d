#pragma once
// Scripts: the game's named functions. The data file's SCPT chunk lists them by name and code
// index; each becomes a CScript whose code is a code block over bytecode or, in compiled mode,
// an entry of the compiled game's code table. Script ids are index + 100000 wherever a callable
// id is meant; the lookups accept both forms. Compiled scripts carry the name prefix
// "kzl_Script_", which lookups accept or omit and names shown to users drop.

#include <cstddef>
#include <cstdint>

#include "Code/Code_Block.h"

class CByteStream;

constexpr int32_t kScriptIdBase = 100000;
constexpr const char* kScriptPrefix = "kzl_Script_";
constexpr size_t kScriptPrefixLength = 11;

class CScript
{
public:
    CScript() = default;
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // Sets up the script's code; false without compiled code and without a CODE chunk.
    bool Prepare();
    CCode* GetCode() const { return m_code; }

    CByteStream* m_stream = nullptr;
    CCode* m_code = nullptr;
    const CompiledCodeEntry* m_compiled = nullptr;
    int32_t m_reserved = 0;
    int32_t m_codeIndex = 0;
    char* m_sourceText = nullptr; // oldest format only: an owned copy of the script's text
    const char* m_name = nullptr;
    int32_t m_extra = 0;
};

// One global-script entry of the compiled game: becomes a script after those of the chunk.
struct CompiledGlobalScript
{
    const char* name;
    int32_t codeIndex;
    int32_t extra;
};
void Script_SetCompiledGlobals(const CompiledGlobalScript* scripts, int32_t count);

void Script_Init();
// Reads the SCPT chunk: u32 N, N x u32 entry offsets (0: empty slot), each entry {u32 name
// offset, u32 code index}; offsets count from the start of the data file. Every offset is
// checked: false (with a message naming the entry, and the table left empty) on a malformed chunk.
bool Script_Load(const uint8_t* chunk, size_t chunkSize, const uint8_t* file, size_t fileSize);
bool Script_Prepare();
// Runs a script (id: index or index + 100000). args may be null when argc is 0.
bool Script_Execute(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result, RValue* args);
CScript* Script_GetByIndex(int32_t index);
bool Script_Exists(int32_t id);
int32_t Script_Find(const char* name);
int32_t Script_FindByName(const char* name);
const char* Script_GetName(int32_t id);
const char* Script_GetFullName(int32_t index);
int32_t Script_GetCount();
CScript* Script_FindByFunction(CompiledFunction function);
CScript* Script_FindByCodeIndex(int32_t codeIndex);
void Script_Free();

// The global start-up code: the data file's GLOB list of code indices.
void Script_SetGlobalCode(const int32_t* codeIndices, int32_t count);
// The room-change code that ends the game (-100) stops the global start-up code; installed
// by the game shell.
using RoomChangeCodeFn = int32_t (*)();
void Script_SetRoomChangeQuery(RoomChangeCodeFn query);
// The object-model flag of the general header (0x8000): scripts at offset 0 run once at
// preparation.
void Script_SetObjectModelFlag(bool on);
bool Script_GetObjectModelFlag();
// The shared prototype of method values made by Script_Prepare.
ZVObjectBase* Script_MethodPrototype();
