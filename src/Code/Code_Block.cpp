/*
 * Builds blocks of game code and runs them. The compiled table and the CODE chunk must be
 * installed first, because the CCode constructor reads them once to pick a native function or
 * bytecode; blocks built earlier do not change. Code_Add stores the blocks in a growing table,
 * while each constructor also links its block into a global list that the destructor walks to take
 * it off again. Code_Execute then goes by the block's kind and contents: a constant is copied, a
 * native function called, bytecode handed to the installed runner. The file data is borrowed, so
 * it must outlive the blocks.
 */
#include "Code/Code_Block.h"

#include <cstring>

#include "Code/Code_Error.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "VM/VM.h"
#include "Support/Profiler.h"
#include "Platform/MemoryManager.h"

// These registers feed Code_Execute, which passes them to the bytecode runner as the argument
// count and values.
RValue* g_CurrentArguments = nullptr;
int32_t g_CurrentArgumentCount = 0;

namespace {

// The loaded game.
const CompiledCodeEntry* g_CompiledTable = nullptr;
int32_t g_CompiledCount = 0;

// Borrowed pointers into the loaded file. Code_SetCodeChunk sets the whole group together and
// Code_ForgetCodeChunk clears it, so a null file goes with size 0 and count 0.
const uint8_t* g_File = nullptr;
size_t g_FileSize = 0;
const uint8_t* g_CodeEntries = nullptr; // the chunk's offset list
int32_t g_CodeEntryCount = 0;
int32_t g_BytecodeVersion = 0;
bool g_HasCodeChunk = false;

// The code table.
CCode** g_Codes = nullptr;
int32_t g_CodeCount = 0;
int32_t g_CodeCapacity = 0;

// Every live block.
CCode* g_ListHead = nullptr;
int32_t g_ListCount = 0;

bool g_ExecutionEnabled = true;
VMExecuteCodeFn g_BytecodeRunner = nullptr;

// Testing the offset before subtracting keeps the unsigned difference from wrapping. With a
// 10-byte file, offset 7 leaves 3 bytes and fails. On failure *out is left as it was, so callers
// must check the answer.
bool Read32(size_t offset, uint32_t* out)
{
    if (g_File == nullptr || offset > g_FileSize || g_FileSize - offset < 4)
        return false;
    std::memcpy(out, g_File + offset, 4);
    return true;
}

bool Read16(size_t offset, uint16_t* out)
{
    if (g_File == nullptr || offset > g_FileSize || g_FileSize - offset < 2)
        return false;
    std::memcpy(out, g_File + offset, 2);
    return true;
}

// Offset 0 means no text. The search for a zero byte before the file's end matters because callers
// treat the result as a C string and would otherwise read past the file.
const char* TextAt(uint32_t offset)
{
    if (offset == 0 || offset >= g_FileSize)
        return nullptr;
    return std::memchr(g_File + offset, 0, g_FileSize - offset) != nullptr
               ? reinterpret_cast<const char*>(g_File + offset)
               : nullptr;
}

void Link(CCode* code)
{
    code->m_next = g_ListHead;
    g_ListHead = code;
    ++g_ListCount;
}

// Walks the links rather than the blocks, so the head needs no special case. The cost grows with
// the list length, and a block that is not found changes nothing.
void Unlink(CCode* code)
{
    for (CCode** link = &g_ListHead; *link != nullptr; link = &(*link)->m_next) {
        if (*link == code) {
            *link = code->m_next;
            --g_ListCount;
            return;
        }
    }
}

} // namespace

VMBuffer::~VMBuffer()
{
    // The tables are released while the code pointer is still set, since they are shared between
    // buffers over the same code. Borrowed file bytes must not be freed, hence the test of owned.
    VM_ReleaseTables(this);
    if (owned)
        MM_FREE(code);
    code = nullptr;
}

CCode::CCode(int32_t codeIndex, int32_t flag)
{
    // The constant cell must hold a valid value in every block, because the destructor frees it
    // whatever the kind.
    RValue_InitUnset(&m_constant);
    m_kind = flag == 1 ? CODE_KIND_CODE_FLAGGED : CODE_KIND_CODE;
    // Splits the index from its top bit: 0x80000005 gives index 5 and flags 0x80000000. The masked
    // index cannot be negative, so the later test against the entry count needs no lower bound.
    m_index = codeIndex & 0x7FFFFFFF;
    m_flags = static_cast<int32_t>(static_cast<uint32_t>(codeIndex) & 0x80000000u);

    if (Code_IsCompiledMode() && Code_UsesCompiledEntry(m_index)) {
        m_compiled = Code_CompiledEntry(m_index);
        if (m_compiled != nullptr)
            m_name = m_compiled->name;
    } else if (m_index < g_CodeEntryCount) {
        uint32_t record = 0;
        // The entry is copied bytewise because the chunk may lie at any alignment. It is an offset
        // from the start of the file, not of the chunk.
        std::memcpy(&record, g_CodeEntries + static_cast<size_t>(m_index) * 4, 4);
        uint32_t nameOffset = 0;
        uint32_t length = 0;
        if (Read32(record, &nameOffset) && Read32(size_t{record} + 4, &length)) {
            m_name = TextAt(nameOffset);
            // Before version 15 the code follows directly after the name offset and the length, 8
            // bytes into the record.
            size_t codeStart = size_t{record} + 8;
            bool fits = true;
            uint16_t locals = 0;
            uint16_t argumentWord = 0;
            uint32_t inParent = 0;
            if (g_BytecodeVersion >= 15) {
                uint32_t relative = 0;
                fits = Read16(size_t{record} + 8, &locals) && Read16(size_t{record} + 10, &argumentWord) &&
                       Read32(size_t{record} + 12, &relative) && Read32(size_t{record} + 16, &inParent);
                // The offset is signed and counts from its own field at record + 12, so code may
                // lie before its record: record 1000 with offset -412 starts at 1000 + 12 - 412 =
                // 600. The 64-bit sum lets a negative start be seen and refused.
                const int64_t start = static_cast<int64_t>(record) + 12 + static_cast<int32_t>(relative);
                fits = fits && start >= 0;
                codeStart = fits ? static_cast<size_t>(start) : 0;
            }
            // The start is compared before the subtraction so that it cannot wrap. The length must
            // also fit the signed size field, and the offset in the parent may not exceed the
            // length.
            fits = fits && codeStart <= g_FileSize && g_FileSize - codeStart >= length && length <= INT32_MAX &&
                   inParent <= length;
            if (fits) {
                m_localsCount = locals;
                // One word carries two values: the low 13 bits are the argument count and the top
                // 3 become flag bits 0 to 2. For 0x6002 that is 2 arguments and flags 3, added
                // beside bit 31.
                m_argumentCount = argumentWord & 0x1FFF;
                m_flags |= argumentWord >> 13;
                m_offsetInParent = static_cast<int32_t>(inParent);
                m_bytecode = new VMBuffer();
                m_bytecode->size = static_cast<int32_t>(length);
                m_bytecode->localsCount = locals;
                m_bytecode->argumentWord = argumentWord;
                m_bytecode->code = const_cast<uint8_t*>(g_File + codeStart);
            }
        }
    }
    m_constructed = true;
    // A block whose record did not fit is linked too; it has no bytecode, so running it does
    // nothing.
    Link(this);
}

CCode::CCode(const RValue& constant)
{
    RValue_InitUnset(&m_constant);
    RValue_Copy(&m_constant, &constant);
    m_kind = CODE_KIND_CONSTANT;
    m_constructed = true;
    Link(this);
}

CCode::~CCode()
{
    // A block marked unlisted must already be off the list, because the walk is skipped and a link
    // left behind would point at freed memory.
    if (!m_unlisted)
        Unlink(this);
    delete m_bytecode;
    m_bytecode = nullptr;
    RValue_Free(&m_constant);
    if (m_statics != nullptr)
        GC_RemoveRoot(m_statics);
    m_statics = nullptr;
}

ZVObjectBase* CCode::GetStatics()
{
    if (m_statics == nullptr)
        m_statics = Object_NewPrototype();
    return m_statics;
}

// ---- The loaded game ---------------------------------------------------------------------------

void Code_SetCompiledTable(const CompiledCodeEntry* table, int32_t count)
{
    // A null table or a count of zero or less switches compiled mode off, and both variables are
    // cleared together so that no index passes the range test.
    g_CompiledTable = count > 0 ? table : nullptr;
    g_CompiledCount = g_CompiledTable != nullptr ? count : 0;
}

bool Code_IsCompiledMode() { return g_CompiledTable != nullptr; }

const CompiledCodeEntry* Code_CompiledEntry(int32_t index)
{
    if (index < 0 || index >= g_CompiledCount)
        return nullptr;
    return &g_CompiledTable[index];
}

int32_t Code_CompiledCount() { return g_CompiledCount; }

bool Code_UsesCompiledEntry(int32_t index)
{
    if (Code_CompiledEntry(index) == nullptr)
        return false;
    // Indices the data file does not cover can only be compiled code. Past this test the index is
    // known to lie inside the offset list, which the copy below relies on.
    if (!g_HasCodeChunk || index < 0 || index >= g_CodeEntryCount)
        return true;
    // The data file's entry of the index: without bytecode of its own, or naming the compiled
    // function, it stands for the compiled code; any other entry carries its own code.
    uint32_t record = 0;
    std::memcpy(&record, g_CodeEntries + static_cast<size_t>(index) * 4, 4);
    uint32_t nameOffset = 0;
    uint32_t length = 0;
    if (!Read32(record, &nameOffset) || !Read32(size_t{record} + 4, &length) || length == 0)
        return true;
    const char* name = TextAt(nameOffset);
    const char* compiled = g_CompiledTable[index].name;
    return name == nullptr || (compiled != nullptr && std::strcmp(name, compiled) == 0);
}

bool Code_SetCodeChunk(const uint8_t* chunk, size_t chunkSize, const uint8_t* file, size_t fileSize,
                       int32_t bytecodeVersion)
{
    // Clearing first means a refused chunk leaves no chunk at all, rather than the previous one.
    Code_ForgetCodeChunk();
    uint32_t count = 0;
    if (chunk == nullptr || file == nullptr || chunkSize < 4)
        return false;
    std::memcpy(&count, chunk, 4);
    // Checks that the offset list fits without multiplying the count, which could overflow: a
    // 12-byte chunk has room for (12 - 4) / 4 = 2 offsets, so a count of 3 is refused.
    if ((chunkSize - 4) / 4 < count || count > INT32_MAX)
        return false;
    g_File = file;
    g_FileSize = fileSize;
    g_CodeEntries = chunk + 4;
    g_CodeEntryCount = static_cast<int32_t>(count);
    g_BytecodeVersion = bytecodeVersion;
    g_HasCodeChunk = true;
    return true;
}

// Existing blocks are not touched and keep their pointers into the old file, so it may be released
// only once they are gone.
void Code_ForgetCodeChunk()
{
    g_File = nullptr;
    g_FileSize = 0;
    g_CodeEntries = nullptr;
    g_CodeEntryCount = 0;
    g_BytecodeVersion = 0;
    g_HasCodeChunk = false;
}

bool Code_HasCodeChunk() { return g_HasCodeChunk; }
int32_t Code_CodeChunkCount() { return g_CodeEntryCount; }

int32_t Code_IndexCount() { return g_HasCodeChunk ? g_CodeEntryCount : g_CompiledCount; }

const char* Code_IndexName(int32_t index)
{
    if (!g_HasCodeChunk) {
        const CompiledCodeEntry* entry = Code_CompiledEntry(index);
        return entry != nullptr ? entry->name : nullptr;
    }
    if (index < 0 || index >= g_CodeEntryCount)
        return nullptr;
    uint32_t record = 0, nameOffset = 0;
    std::memcpy(&record, g_CodeEntries + static_cast<size_t>(index) * 4, 4);
    return Read32(record, &nameOffset) ? TextAt(nameOffset) : nullptr;
}

// ---- The code table ----------------------------------------------------------------------------

int32_t Code_Add(int32_t codeIndex, int32_t flag)
{
    if (g_CodeCount + 1 > g_CodeCapacity) {
        // Grows by half, rounded up: 10 becomes 15 and 1 becomes 2. Zero stays zero, so the first
        // growth takes the number of CODE entries, which usually makes room for the whole game at
        // once.
        int64_t capacity = (static_cast<int64_t>(g_CodeCapacity) * 3 + 1) / 2;
        if (capacity == 0)
            capacity = g_CodeEntryCount;
        // Without a CODE chunk the first growth would give no room at all.
        if (capacity < g_CodeCount + 1)
            capacity = g_CodeCount + 1;
        if (capacity > INT32_MAX / static_cast<int64_t>(sizeof(CCode*)))
            return -1;
        void* block = g_Codes;
        if (MM_REALLOC_IN_PLACE(&block, static_cast<size_t>(capacity) * sizeof(CCode*)) == nullptr)
            return -1;
        // The table and its capacity change only after the growth has succeeded, so a failed call
        // leaves the recorded table as it was.
        g_Codes = static_cast<CCode**>(block);
        g_CodeCapacity = static_cast<int32_t>(capacity);
    }
    CCode* code = nullptr;
    if ((g_HasCodeChunk || Code_IsCompiledMode()) && codeIndex != -1)
        code = new CCode(codeIndex, flag);
    // A null slot still uses up an index, which keeps slot numbers in step with the calls. Readers
    // of the table must therefore expect null.
    g_Codes[g_CodeCount] = code;
    return g_CodeCount++;
}

CCode* Code_GetByIndex(int32_t index)
{
    if (index < 0 || index >= g_CodeCount)
        return nullptr;
    return g_Codes[index];
}

int32_t Code_GetCount() { return g_CodeCount; }
int32_t Code_GetCapacity() { return g_CodeCapacity; }

void Code_FreeTable()
{
    // Each destructor also takes its block off the global list; blocks made outside the table stay
    // alive and listed.
    for (int32_t i = 0; i < g_CodeCount; ++i)
        delete g_Codes[i];
    MM_FREE(g_Codes);
    g_Codes = nullptr;
    g_CodeCount = 0;
    g_CodeCapacity = 0;
}

CCode* Code_ListHead() { return g_ListHead; }
int32_t Code_ListCount() { return g_ListCount; }

// ---- Running code ------------------------------------------------------------------------------

void Code_SetExecutionEnabled(bool enabled) { g_ExecutionEnabled = enabled; }
bool Code_IsExecutionEnabled() { return g_ExecutionEnabled; }
void Code_SetBytecodeRunner(VMExecuteCodeFn run) { g_BytecodeRunner = run; }

bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flags)
{
    if (!g_ExecutionEnabled)
        return true;
    // Cleared only when execution is enabled, so that a failure seen afterwards belongs to this
    // run.
    g_ErrorHappened = false;
    if (code == nullptr || code->m_kind <= 0)
        return true;
    if (code->m_kind == CODE_KIND_CONSTANT) {
        // The old result is released before the copy, so the caller must pass an initialised cell.
        RValue_Free(result);
        RValue_InitUnset(result);
        RValue_Copy(result, &code->m_constant);
        return true;
    }
    if (code->m_compiled != nullptr) {
        // Compiled code receives no arguments on this path. An entry without a function does
        // nothing and does not fall back to bytecode.
        if (code->m_compiled->function != nullptr)
            code->m_compiled->function(self, other, result, 0, nullptr);
        return true;
    }
    if (!code->HasBytecode())
        return true;
    if (g_BytecodeRunner == nullptr) {
        // The one case answered with false here. The text is recorded rather than shown, and
        // Code_ExecuteChecked later reports it.
        ErrorText_SetCodeFailure("%s: no virtual machine to run bytecode",
                                 code->m_name != nullptr ? code->m_name : "<unknown code>");
        return false;
    }
    // Remembered once, because the code being run may start or stop the profiler; the pop must
    // match the push made here.
    const bool profiled = g_ProfilerRunning;
    if (profiled)
        g_Profiler.Push(ProfilerKind_Code, static_cast<uint32_t>(code->m_index));
    // A destructor does the pop so that it also happens when the runner leaves by an exception.
    struct ProfilerPop
    {
        bool on;
        ~ProfilerPop()
        {
            if (on)
                Profiler_EndScope();
        }
    } pop{profiled};
    g_BytecodeRunner(code, self, other, result, nullptr, g_CurrentArgumentCount, g_CurrentArguments, flags, nullptr);
    return true;
}

bool Code_ExecuteChecked(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flags)
{
    if (Code_Execute(self, other, code, result, flags))
        return true;
    // Reporting comes before the flag is cleared, so the failure counts as handled once this
    // returns false.
    Runtime_ReportError("%s", ErrorText_CodeFailure());
    g_ErrorHappened = false;
    return false;
}

bool Code_ExecuteOrErrorString(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flags)
{
    if (Code_Execute(self, other, code, result, flags))
        return true;
    RValue_SetString(result, "ERROR");
    return false;
}

void CodeMain_ShutdownStub() {}
