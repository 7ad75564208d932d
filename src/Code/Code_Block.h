#pragma once
// Code blocks: every piece of game code the engine runs (an object event, a script, creation
// code, the global start-up and game-end code) is a CCode. A block holds the ahead-of-time
// compiled native function that the compiled game supplies for it, or bytecode for the virtual
// machine, or a constant value. Code_Execute runs any of them.

#include <cstddef>
#include <cstdint>

#include "Code/Object.h"
#include "Code/RValue.h"

class CCode;

// One entry of the compiled game's code table: the code's name, its native function and the
// cell that receives the callable id of the name at start-up (may be null).
struct CompiledCodeEntry
{
    const char* name;
    CompiledFunction function;
    int32_t* reference;
};

// Bytecode of one block. The code points into the data file (not owned) unless `owned` is set.
class VMBuffer
{
public:
    virtual ~VMBuffer();

    int32_t size = 0; // bytes
    int32_t localsCount = 0;
    int32_t argumentWord = 0;
    uint8_t* code = nullptr;
    bool owned = false;
    // The instruction tables, built and checked on demand by the virtual machine and shared
    // (counted) by every buffer over the same code.
    struct VMTables* tables = nullptr;
};

enum CodeKind : int32_t
{
    CODE_KIND_CODE = 1,
    CODE_KIND_CODE_FLAGGED = 2, // made with the construction flag set; runs as kind 1
    CODE_KIND_CONSTANT = 3,
};

class CCode
{
public:
    // Builds the block of a code index (bit 31 is kept as flag bit 31): kind 2 when flag is 1,
    // else 1; links it at the head of the global list.
    CCode(int32_t codeIndex, int32_t flag);
    // A constant block (kind 3) that yields a copy of value.
    explicit CCode(const RValue& constant);
    virtual ~CCode();

    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    // The statics object, made on first use (a collector root).
    ZVObjectBase* GetStatics();
    bool HasBytecode() const { return m_bytecode != nullptr && m_bytecode->size > 0; }

    CCode* m_next = nullptr;
    int32_t m_kind = CODE_KIND_CODE;
    bool m_constructed = false;
    const char* m_source = "";
    RValue m_constant;
    VMBuffer* m_bytecode = nullptr;
    VMBuffer* m_lineTable = nullptr;
    const char* m_sourceAgain = "";
    const char* m_name = nullptr;
    int32_t m_index = 0;
    const CompiledCodeEntry* m_compiled = nullptr;
    bool m_unlisted = false;
    int32_t m_offsetInParent = 0;
    int32_t m_localsCount = 0;
    int32_t m_argumentCount = 0;
    int32_t m_flags = 0;
    ZVObjectBase* m_statics = nullptr;
};

// ---- What code blocks read of the loaded game --------------------------------------------------

// The compiled game's code table (compiled mode). Null turns compiled mode off.
void Code_SetCompiledTable(const CompiledCodeEntry* table, int32_t count);
bool Code_IsCompiledMode();
const CompiledCodeEntry* Code_CompiledEntry(int32_t index);
int32_t Code_CompiledCount();
// Whether the block of a code index runs the compiled game's function: compiled mode, an entry
// of that index, and a data-file entry that has no bytecode or names that same function.
bool Code_UsesCompiledEntry(int32_t index);

// The CODE chunk: u32 entry count, then that many u32 offsets of code entry records (offsets
// from the start of the data file). Every offset and length is checked against the file; an
// entry that does not fit makes an empty block. False (and no CODE chunk) when the chunk
// itself is malformed. bytecodeVersion 15 or later selects the newer entry format.
bool Code_SetCodeChunk(const uint8_t* chunk, size_t chunkSize, const uint8_t* file, size_t fileSize,
                       int32_t bytecodeVersion);
void Code_ForgetCodeChunk();
bool Code_HasCodeChunk();
int32_t Code_CodeChunkCount();
// The code indices of the game being run and their names: the data file's CODE entries when it
// has them, else the compiled game's table. Null for an index without a name.
int32_t Code_IndexCount();
const char* Code_IndexName(int32_t index);

// ---- The code table ----------------------------------------------------------------------------

// Appends a block for a code index (null slot for -1, or when there is neither a CODE chunk
// nor compiled code); the slot index, or -1 when the table cannot grow.
int32_t Code_Add(int32_t codeIndex, int32_t flag);
CCode* Code_GetByIndex(int32_t index);
int32_t Code_GetCount();
int32_t Code_GetCapacity();
// Deletes every block of the table and the table itself.
void Code_FreeTable();
// The global list of every live block.
CCode* Code_ListHead();
int32_t Code_ListCount();

// ---- Running code ------------------------------------------------------------------------------

// The -oldexec switch: while off, Code_Execute runs nothing and answers true.
void Code_SetExecutionEnabled(bool enabled);
bool Code_IsExecutionEnabled();

// Runs bytecode: installed by the virtual machine. Without one, bytecode blocks do nothing.
using VMExecuteCodeFn = bool (*)(CCode* code, CInstance* self, CInstance* other, RValue* result, ZVObjectBase* locals,
                                 int32_t argc, RValue* args, int32_t flags, ZVObjectBase* arguments);
void Code_SetBytecodeRunner(VMExecuteCodeFn run);

// The current argument registers read by argument, argument0.. and argument_count.
extern RValue* g_CurrentArguments;
extern int32_t g_CurrentArgumentCount;

bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flags);
// Code_Execute; on failure a run-time error with the recorded failure text.
bool Code_ExecuteChecked(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flags);
// Code_Execute; on failure the result becomes the string "ERROR".
bool Code_ExecuteOrErrorString(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flags);
void CodeMain_ShutdownStub();
