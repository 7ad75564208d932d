/*
 * Checks how code blocks are built from a CODE chunk, a compiled table or a constant, how they
 * run, and how an uncaught error ends the process. CodeFile assembles a data file in memory; a
 * test registers it with Code_SetCodeChunk, builds CCode objects by index, then inspects or
 * executes them. The chunk, compiled table, runner and block table are process-wide, so the
 * fixture resets them around each case. Blocks point into the registered file bytes, which must
 * therefore outlive them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Block.h"
#include "Code/Code_Call.h"
#include "Code/Code_Error.h"
#include "ObjectTestSupport.h"
#include "Script/Script_Main.h"

namespace {

// A data file with a CODE chunk in the newer format: the chunk at 16, then the entries.
struct CodeFile
{
    // The 16 leading zero bytes make the first appended item land at offset 16, so no name, record
    // or bytecode has offset 0.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16, 0);
    // Holds the file offset of each record, not the record itself; Chunk writes this list out
    // after the count.
    std::vector<uint32_t> entries;

    void Put32(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    // Returns an offset rather than a pointer because a later insert may move the whole vector.
    size_t Append(const void* data, size_t n)
    {
        const size_t at = bytes.size();
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return at;
    }
    // An entry {name, length, locals, args|flags, relative bytecode offset, offset in parent}.
    void AddEntry(const char* name, uint32_t length, int32_t relative, uint32_t inParent = 0)
    {
        // The name is stored with its terminator and ahead of the record, so its offset is known
        // when the record is filled in.
        const size_t nameAt = Append(name, std::strlen(name) + 1);
        uint8_t record[20] = {};
        const auto nameOffset = static_cast<uint32_t>(nameAt);
        std::memcpy(record, &nameOffset, 4);
        std::memcpy(record + 4, &length, 4);
        const uint16_t locals = 3;
        // The flags start at bit 13, above the argument count: 2 | (5 << 13) is 0xA002, which must
        // read back as m_argumentCount 2 and m_flags 5.
        const uint16_t args = static_cast<uint16_t>(2 | (5u << 13));
        std::memcpy(record + 8, &locals, 2);
        std::memcpy(record + 10, &args, 2);
        std::memcpy(record + 12, &relative, 4);
        std::memcpy(record + 16, &inParent, 4);
        entries.push_back(static_cast<uint32_t>(Append(record, sizeof record)));
    }
    // Lays out a 32-bit count followed by one 32-bit file offset per entry; four entries give 4 +
    // 4 * 4 = 20 bytes.
    std::vector<uint8_t> Chunk() const
    {
        std::vector<uint8_t> chunk(4 + entries.size() * 4);
        const auto n = static_cast<uint32_t>(entries.size());
        std::memcpy(chunk.data(), &n, 4);
        std::memcpy(chunk.data() + 4, entries.data(), entries.size() * 4);
        return chunk;
    }
};

class CodeBlocks : public ObjectTest
{
protected:
    // Each case starts from an empty table whatever ran before it in this process.
    void SetUp() override
    {
        // The base is set up before Reset and torn down after it, so Reset runs both times while
        // the base's state exists.
        ObjectTest::SetUp();
        Reset();
    }
    void TearDown() override
    {
        Reset();
        ObjectTest::TearDown();
    }
    // Undoes the settings the cases change. A runner left behind, for instance, would let the case
    // that expects a missing virtual machine succeed.
    static void Reset()
    {
        Code_FreeTable();
        Code_ForgetCodeChunk();
        Code_SetCompiledTable(nullptr, 0);
        Code_SetExecutionEnabled(true);
        Code_SetBytecodeRunner(nullptr);
        ErrorText_ClearCodeFailure();
    }
};

TEST_F(CodeBlocks, EntriesAreReadWithEveryOffsetChecked)
{
    CodeFile file;
    const uint8_t code[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const size_t codeAt = file.Append(code, sizeof code);
    file.AddEntry("gml_good", 8, 0);
    // Fix the relative offset of the first entry: relative to its own field at record + 12.
    const int32_t relative = static_cast<int32_t>(codeAt) - static_cast<int32_t>(file.entries[0] + 12);
    // The code sits at 16, the name at 24 and the record at 33, so the field is at 45 and holds 16
    // - 45 = -29. It is negative because the bytecode lies ahead of its entry.
    std::memcpy(&file.bytes[file.entries[0] + 12], &relative, 4);
    // A length of 1 << 30 reaches far past the end of this small file.
    file.AddEntry("gml_past_end", 1u << 30, 0);
    // The relative offset of -100000 would place the bytecode before the first byte of the file.
    file.AddEntry("gml_before_start", 4, -100000);
    // The entry has length 0, so an offset of 9 into its parent cannot fit.
    file.AddEntry("gml_parent_beyond", 0, 0, 9);
    std::vector<uint8_t> chunk = file.Chunk();
    // bytes.data() is taken after the last Append, since growing the vector would leave the
    // registered pointer dangling.
    ASSERT_TRUE(Code_SetCodeChunk(chunk.data(), chunk.size(), file.bytes.data(), file.bytes.size(), 17));

    CCode good(0, 0);
    EXPECT_STREQ(good.m_name, "gml_good");
    ASSERT_TRUE(good.HasBytecode());
    // Pointer equality shows that the block refers to the file's own bytes and holds no copy.
    EXPECT_EQ(good.m_bytecode->code, file.bytes.data() + codeAt);
    EXPECT_EQ(good.m_localsCount, 3);
    EXPECT_EQ(good.m_argumentCount, 2);
    EXPECT_EQ(good.m_flags, 5);
    // Indexes 1 to 3 are the malformed entries, 4 is the first index past the table, and 99 is far
    // beyond it.
    for (int32_t index : {1, 2, 3, 4, 99}) {
        CCode bad(index, 0);
        EXPECT_FALSE(bad.HasBytecode()) << index;
    }
    // Bit 31 of the code index is kept as flag bit 31.
    CCode flagged(static_cast<int32_t>(0x80000000u), 1);
    EXPECT_EQ(flagged.m_index, 0);
    // The entry's own flags, 5, are kept and bit 31 is added to them.
    EXPECT_EQ(static_cast<uint32_t>(flagged.m_flags), 0x80000005u);
    EXPECT_EQ(flagged.m_kind, CODE_KIND_CODE_FLAGGED);

    // A chunk whose count runs past its end is refused.
    const uint8_t broken[8] = {50, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(Code_SetCodeChunk(broken, sizeof broken, file.bytes.data(), file.bytes.size(), 17));
    // The refused call also drops the chunk registered earlier, so no old entries stay reachable.
    EXPECT_FALSE(Code_HasCodeChunk());
}

TEST_F(CodeBlocks, TableGrowsWithAndWithoutACodeChunk)
{
    // Without a CODE chunk and without compiled code: null slots, and the table still grows.
    EXPECT_EQ(Code_Add(5, 0), 0);
    EXPECT_EQ(Code_Add(6, 0), 1);
    EXPECT_EQ(Code_GetCount(), 2);
    EXPECT_EQ(Code_GetByIndex(0), nullptr);
    // An index out of range gives null, just as an empty slot does; a caller cannot tell them
    // apart by the result.
    EXPECT_EQ(Code_GetByIndex(-1), nullptr);
    EXPECT_EQ(Code_GetByIndex(2), nullptr);
    Code_FreeTable();

    CodeFile file;
    for (int i = 0; i < 4; ++i)
        file.AddEntry("gml_x", 0, 0);
    std::vector<uint8_t> chunk = file.Chunk();
    ASSERT_TRUE(Code_SetCodeChunk(chunk.data(), chunk.size(), file.bytes.data(), file.bytes.size(), 17));
    std::vector<int32_t> capacities;
    for (int i = 0; i < 12; ++i) {
        // A code index of -1 still takes up a slot, so the returned slot numbers stay consecutive.
        ASSERT_EQ(Code_Add(i % 2 == 0 ? 1 : -1, 0), i);
        capacities.push_back(Code_GetCapacity());
    }
    // A full table grows by half, rounded up: 4 to 6 on the fifth add, 6 to 9 on the seventh, 9 to
    // 14 on the tenth. The first capacity matches the chunk's four entries.
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 4, 4, 4, 6, 6, 9, 9, 9, 14, 14, 14}));
    ASSERT_NE(Code_GetByIndex(0), nullptr);
    EXPECT_EQ(Code_GetByIndex(1), nullptr); // code index -1
}

TEST_F(CodeBlocks, ConstantsCompiledCodeAndTheOldExecSwitch)
{
    RValue text;
    RValue_InitString(&text, "constant");
    text.flags = 0;
    CCode constant(text);
    // The block must hold the text by itself, since the source value is released before the first
    // run.
    RValue_Free(&text);
    RValueTemp result;
    ASSERT_TRUE(Code_Execute(nullptr, nullptr, &constant, &result.cell, 0));
    // Overwriting the result must not reach the stored constant; the second run has to deliver the
    // original text again.
    RValue_SetString(&result.cell, "changed");
    ASSERT_TRUE(Code_Execute(nullptr, nullptr, &constant, &result.cell, 0));
    EXPECT_STREQ(RValue_GetStringText(&result.cell), "constant");
    EXPECT_STREQ(RValue_GetStringText(&constant.m_constant), "constant");

    // Static, because a lambda without captures, as a plain function pointer requires, can only
    // reach variables with static storage.
    static int calls = 0;
    static const CompiledCodeEntry table[] = {{"gml_Object_o_Create_0",
                                               [](CInstance*, CInstance*, RValue* r, int32_t, RValue**) {
                                                   ++calls;
                                                   return r;
                                               },
                                               nullptr}};
    Code_SetCompiledTable(table, 1);
    CCode compiled(0, 0);
    EXPECT_STREQ(compiled.m_name, "gml_Object_o_Create_0");
    // Raised beforehand to show that running a block clears an error flag left from earlier.
    g_ErrorHappened = true;
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &compiled, &result.cell, 0));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(g_ErrorHappened);

    // With execution switched off the call still reports success, but the function does not run
    // and the counter stays at 1.
    Code_SetExecutionEnabled(false);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &compiled, &result.cell, 0));
    EXPECT_EQ(calls, 1);
}

TEST_F(CodeBlocks, BytecodeWithoutAVirtualMachineFailsVisibly)
{
    CodeFile file;
    const uint8_t code[4] = {1, 2, 3, 4};
    const size_t codeAt = file.Append(code, 4);
    file.AddEntry("gml_Script_s", 4, 0);
    const int32_t relative = static_cast<int32_t>(codeAt) - static_cast<int32_t>(file.entries[0] + 12);
    std::memcpy(&file.bytes[file.entries[0] + 12], &relative, 4);
    std::vector<uint8_t> chunk = file.Chunk();
    ASSERT_TRUE(Code_SetCodeChunk(chunk.data(), chunk.size(), file.bytes.data(), file.bytes.size(), 17));
    CCode block(0, 0);
    RValueTemp result;
    // The same failure is seen in two ways: this call returns false and leaves "ERROR" in the
    // result, while Code_ExecuteChecked raises an error naming the block.
    EXPECT_FALSE(Code_ExecuteOrErrorString(nullptr, nullptr, &block, &result.cell, 0));
    EXPECT_STREQ(RValue_GetStringText(&result.cell), "ERROR");
    EXPECT_EQ(ErrorOf([&] { Code_ExecuteChecked(nullptr, nullptr, &block, &result.cell, 0); }),
              "gml_Script_s: no virtual machine to run bytecode");

    static int runs = 0;
    Code_SetBytecodeRunner(
        [](CCode*, CInstance*, CInstance*, RValue*, ZVObjectBase*, int32_t, RValue*, int32_t, ZVObjectBase*) {
            ++runs;
            return true;
        });
    // The block that failed before now runs, so the runner is looked up at execution and not when
    // the block is built.
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &block, &result.cell, 0));
    EXPECT_EQ(runs, 1);
}

TEST(ErrStreamConsole, AppendingPastTheFirstCapacityKeepsEarlierText)
{
    TErrStreamConsole console;
    EXPECT_EQ(console.Capacity(), 102400);
    const std::string line(999, 'a');
    std::string expected;
    // Each line is 999 + 1 + 1 = 1001 bytes, so the text outgrows 102400 bytes at the 103rd line
    // and the buffer must have grown before the loop ends.
    for (int i = 0; i < 150; ++i) {
        console.Output("%s%d\n", line.c_str(), i % 10);
        expected += line + std::to_string(i % 10) + "\n";
    }
    EXPECT_GT(console.Capacity(), 102400);
    EXPECT_EQ(std::string(console.Text()), expected);
}

// ---- Uncaught exceptions end the process ---------------------------------------------------------

void ShowOnStderr(const char* text, bool) { std::fprintf(stderr, "%s", text); }

RValue* FailingEvent(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    // This scope is already gone when RunUncaught's handler runs, yet the report still names it,
    // so the trace has to be recorded when the error is raised.
    StackTraceScope trace("kzl_Object_obj_ship_Step_0", 7);
    Runtime_ReportError("index %d out of bounds", 3);
    return result;
}

void RunUncaught()
{
    // EXPECT_EXIT matches its pattern against the child's standard error, so the error text is
    // sent there.
    Error_SetShow(ShowOnStderr);
    try {
        RValue result = RValue_MakeUndefined();
        FailingEvent(nullptr, nullptr, &result, 0, nullptr);
    } catch (const ZVKZLException& e) {
        VM_UnhandledException(e.Value());
    }
}

TEST_F(CodeBlocks, UncaughtErrorPrintsTheHashBlockAndExitsWithOne)
{
    // The threadsafe style starts the test binary anew for the child instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string hashes(92, '#');
    EXPECT_EXIT(RunUncaught(), ::testing::ExitedWithCode(1),
                hashes + "\nindex 3 out of bounds" + hashes + "\nkzl_Object_obj_ship_Step_0 \\(line 7\\)\n");
}

void ThrowNumber()
{
    Error_SetShow(ShowOnStderr);
    RValue number = RValue_MakeReal(12);
    VM_UnhandledException(number);
}

// The value encodes what the handler received: 7 for exactly one argument, 3 otherwise. The exit
// code thus proves that the thrown value was passed on.
void Handler(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*)
{
    *result = RValue_MakeReal(argc == 1 ? 7 : 3);
}

void ThrowWithHandler()
{
    RValue method;
    CScriptRef* ref = RValue_SetNewScriptRef(&method);
    ref->m_native = Handler;
    RValue_Copy(Exception_UnhandledHandler(), &method);
    VM_UnhandledException(RValue_MakeReal(1));
}

TEST_F(CodeBlocks, UncaughtValuesAndUserHandlers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A thrown plain number prints as its text alone; the anchors leave no room for the block of
    // hashes.
    EXPECT_EXIT(ThrowNumber(), ::testing::ExitedWithCode(1), "^12\n$");
    EXPECT_EXIT(ThrowWithHandler(), ::testing::ExitedWithCode(7), "");
}

} // namespace
