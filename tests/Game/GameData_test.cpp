// The engine's own chunks: CODE (and its old-layout translation), VARI and FUNC with their
// patches, GLOB, KZEN and TXTR; a link record supplied by the test; damaged chunks.
#include <gtest/gtest.h>

#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "GameTestSupport.h"
#include "Runner/Runner_Chunks.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Link.h"
#include "Script/Script_Main.h"

namespace {

uint32_t WordAt(const std::vector<uint8_t>& image, uint32_t at) { return DataFile_U32(image.data() + at); }

TestHeaderFields Header(uint8_t version)
{
    TestHeaderFields fields;
    fields.version = version;
    return fields;
}

TEST(GameDataInstructions, OldOpcodesTranslateThroughTheTable)
{
    struct Case
    {
        uint32_t word, expected;
    };
    const Case cases[] = {
        {0x00000000u, 0x00000000u}, // 0 stays 0
        {0x01123456u, 0x05123456u}, // 1 -> 5, low bits kept
        {0xE1000000u, 0xE5000000u}, // bits 29-31 kept
        {0x11AB00CDu, 0x15AB01CDu}, // 17 -> 21 kind 1 in bits 8-15
        {0x16AB77CDu, 0x15AB06CDu}, // 22 -> 21 kind 6
        {0x17000000u, 0x16000000u}, // 23 -> 22
        {0x1F000000u, 0x1F000000u}, // 31 -> 31
        {0x1E000000u, 0x1D000000u}, // 30 -> 29
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataFile_TranslateInstruction(c.word), c.expected) << std::hex << c.word;
    EXPECT_EQ(DataFile_OperandSize(0), 8);
    EXPECT_EQ(DataFile_OperandSize(3), 8);
    EXPECT_EQ(DataFile_OperandSize(5), 4);
    EXPECT_EQ(DataFile_OperandSize(7), 0);
    EXPECT_EQ(DataFile_OperandSize(15), 0);
}

TEST_F(GameDataTest, NewLayoutPatchesFunctionsAndVariablesAlongTheirChains)
{
    UseBuiltins({"show_message", "draw_text"});
    CDataFileWriter w;
    w.Header(Header(15));
    const TestCodeLayout code = WriteCode(w, {"gml_first", "gml_second"}, true);
    // VARI: "hp" at both variable instructions (a chain of two), "speed" none.
    CChunkBody& vari = w.Chunk("VARI");
    vari.U32(1).U32(3).U32(0);
    vari.String("hp").I32(-1).I32(0).U32(2).ChunkOffset(code.codeChunk, code.varInstr[0]);
    vari.String("score").I32(-5).I32(0).U32(0).U32(0);
    vari.U32(0).Zeros(16); // the end
    // FUNC: "draw_text" at both call operands.
    CChunkBody& func = w.Chunk("FUNC");
    func.U32(1).String("draw_text").U32(2).ChunkOffset(code.codeChunk, code.callOperand[0]);
    func.U32(0); // no code locals
    std::vector<uint8_t> file = w.Build();
    // Chain links: the first occurrence's word holds the distance to the second, with high bits.
    const uint32_t codeBody = w.ChunkOffsets()[code.codeChunk] + 8;
    auto put = [&](uint32_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(codeBody + code.varInstr[0] + 4, 0xA0000000u | (code.varInstr[1] - code.varInstr[0]));
    put(codeBody + code.varInstr[1] + 4, 0x50000000u);
    put(codeBody + code.callOperand[0], code.callOperand[1] - code.callOperand[0]);

    std::string log;
    ASSERT_TRUE(Load(file, &log)) << log;
    EXPECT_NE(log.find("got 1 global variables\n"), std::string::npos);
    EXPECT_NE(log.find("got 3 instance variables\n"), std::string::npos);
    const int32_t hp = Variable_LookupId("hp");
    EXPECT_EQ(hp, kVariableUserBase + 0);
    EXPECT_EQ(WordAt(m_image, codeBody + code.varInstr[0] + 4), 0xA0000000u | static_cast<uint32_t>(hp));
    // Bit 27 of 0x5... is cleared, bits 28-31 kept.
    EXPECT_EQ(WordAt(m_image, codeBody + code.varInstr[1] + 4), 0x50000000u | static_cast<uint32_t>(hp));
    const uint32_t drawText = static_cast<uint32_t>(Function_FindBuiltin("draw_text"));
    EXPECT_EQ(WordAt(m_image, codeBody + code.callOperand[0]), drawText);
    EXPECT_EQ(WordAt(m_image, codeBody + code.callOperand[1]), drawText);
    // New-layout bytecode is not translated.
    EXPECT_EQ(WordAt(m_image, codeBody + code.bytecode[0]), 0x40020000u);
    // The CODE chunk is the game's code without a link record.
    EXPECT_EQ(Code_CodeChunkCount(), 2);
    ASSERT_NE(g_GlobalVariables, nullptr);
    EXPECT_NE(g_GlobalVariables->GetOwnCellByName("ObjectContainer"), nullptr);
}

TEST_F(GameDataTest, OldLayoutTranslatesOnceAndPatchesAfterTheInstruction)
{
    UseBuiltins({"draw_text"});
    CDataFileWriter w;
    w.Header(Header(14));
    // A trailing double operand (type 0: 8 bytes) must be stepped over, not translated.
    const TestCodeLayout code = WriteCode(w, {"gml_old"}, false, {0x11400000u | 0x40000000u, 0x01010101u, 0x01010101u});
    CChunkBody& vari = w.Chunk("VARI");
    vari.String("hp").U32(1).ChunkOffset(code.codeChunk, code.varInstr[0]);
    vari.String("mana").U32(0).U32(0);
    vari.Zeros(8);
    CChunkBody& func = w.Chunk("FUNC");
    func.String("draw_text").U32(1).ChunkOffset(code.codeChunk, code.bytecode[0]);
    std::string log;
    ASSERT_TRUE(Load(w.Build(), &log)) << log;
    const uint32_t codeBody = w.ChunkOffsets()[code.codeChunk] + 8;
    EXPECT_TRUE(Variable_IsLinearFormat());
    EXPECT_EQ(WordAt(m_image, codeBody + code.varInstr[0] + 4), static_cast<uint32_t>(Variable_FindOrAddLinear("hp")));
    EXPECT_EQ(WordAt(m_image, codeBody + code.callOperand[0]),
              static_cast<uint32_t>(Function_FindBuiltin("draw_text")));
    EXPECT_EQ(WordAt(m_image, codeBody + code.varInstr[0]), 0x49050000u); // old 5 -> 9
    // 0x51400000: old opcode 17 with an operand of type 0 -> opcode 21, kind 1; operand kept.
    EXPECT_EQ(WordAt(m_image, codeBody + code.bytecode[0] + 16), 0x55400100u);
    EXPECT_EQ(WordAt(m_image, codeBody + code.bytecode[0] + 20), 0x01010101u);
    // A second chunk pass over the same image does not translate again.
    ASSERT_TRUE(LoadGameData(m_image.data(), m_image.size()));
    EXPECT_EQ(WordAt(m_image, codeBody + code.varInstr[0]), 0x49050000u);
}

TEST_F(GameDataTest, ShortVariableChunkEmptiesTheTables)
{
    UseBuiltins({});
    for (uint32_t size : {31u, 32u}) {
        CDataFileWriter w;
        w.Header(Header(15));
        CChunkBody& vari = w.Chunk("VARI");
        vari.U32(4).U32(0).U32(2).Zeros(size - 12);
        ASSERT_TRUE(Load(w.Build()));
        EXPECT_EQ(Variable_GetGlobalCount(), size == 31 ? 0 : 4);
        EXPECT_EQ(Variable_GetInstanceCount(), size == 31 ? 0 : 2); // 0 is taken as 2
        EXPECT_EQ(Variable_GetLocalCount(), size == 31 ? 0 : 2);
    }
}

TEST_F(GameDataTest, CodeListsAndTexturePagesAreKept)
{
    UseBuiltins({});
    CDataFileWriter w;
    w.Header(Header(15));
    WriteCode(w, {"a", "b", "c"}, true);
    w.Chunk("GLOB").U32(2).I32(2).I32(0);
    w.Chunk("KZEN").U32(1).I32(1);
    const size_t txtr = w.ChunkCount();
    CChunkBody& pages = w.Chunk("TXTR");
    pages.U32(2).ChunkOffset(txtr, 12).ChunkOffset(txtr, 24);
    pages.U32(1).U32(7).ChunkOffset(txtr, 36); // flags, extra word, blob
    pages.U32(0).U32(0).U32(0);                // no image data
    pages.U32(0x474E5089u);
    ASSERT_TRUE(Load(w.Build()));
    int32_t count = 0;
    const int32_t* list = DataFile_GetGlobalCode(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 0);
    list = DataFile_GetGameEndCode(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], 1);
    uint32_t pageCount = 0;
    const DataFileTexturePage* page = DataFile_GetTexturePages(&pageCount);
    ASSERT_EQ(pageCount, 2u);
    EXPECT_EQ(page[0].flags, 1u);
    EXPECT_EQ(page[0].extra, 7u);
    ASSERT_NE(page[0].blob, nullptr);
    EXPECT_EQ(DataFile_U32(page[0].blob), 0x474E5089u);
    EXPECT_EQ(page[1].blob, nullptr);
}

// Each damaged chunk refuses the load with a line naming the fault; nothing is written outside
// the image (the image is an exact-size heap copy under the sanitizer).
TEST_F(GameDataTest, DamagedChunksAreRefused)
{
    struct Case
    {
        const char* what;
        void (*write)(CDataFileWriter& w, const TestCodeLayout& code);
        const char* message;
    };
    const Case cases[] = {
        {"function chain leaves the file",
         [](CDataFileWriter& w, const TestCodeLayout&) {
             w.Chunk("FUNC").U32(1).String("draw_text").U32(1).U32(0xFFFFFFF0u).U32(0);
         },
         "occurrence 0 of function draw_text"},
        {"too many occurrences",
         [](CDataFileWriter& w, const TestCodeLayout& code) {
             w.Chunk("FUNC")
                 .U32(1)
                 .String("draw_text")
                 .U32(0x7FFFFFFFu)
                 .ChunkOffset(code.codeChunk, code.callOperand[0])
                 .U32(0);
         },
         "more than the file holds"},
        {"unknown function",
         [](CDataFileWriter& w, const TestCodeLayout&) {
             w.Chunk("FUNC").U32(1).String("no_such_fn").U32(0).U32(0).U32(0);
         },
         "Unable to find function no_such_fn"},
        {"function count beyond the chunk",
         [](CDataFileWriter& w, const TestCodeLayout&) { w.Chunk("FUNC").U32(5).U32(0); }, "5 functions do not fit"},
        {"variable that cannot be stored",
         [](CDataFileWriter& w, const TestCodeLayout&) {
             w.Chunk("VARI").U32(0).U32(2).U32(0).String("bad").I32(-1).I32(-3).U32(0).U32(0).Zeros(4);
         },
         "Unable to find variable bad"},
        {"code list names missing code",
         [](CDataFileWriter& w, const TestCodeLayout&) { w.Chunk("GLOB").U32(1).I32(9); }, "GLOB entry 0 names code 9"},
        {"negative code index", [](CDataFileWriter& w, const TestCodeLayout&) { w.Chunk("KZEN").U32(1).I32(-1); },
         "KZEN entry 0 names code -1"},
        {"texture page outside",
         [](CDataFileWriter& w, const TestCodeLayout&) { w.Chunk("TXTR").U32(1).U32(0xFFFFFF00u); },
         "texture page 0 at offset"},
        {"code entry outside",
         [](CDataFileWriter& w, const TestCodeLayout&) { w.Chunk("CODE").U32(1).U32(0xFFFFFF00u); },
         "code entry 0 at offset"},
    };
    for (const Case& c : cases) {
        Reset();
        UseBuiltins({"draw_text"});
        CDataFileWriter w;
        w.Header(Header(15));
        const TestCodeLayout code = WriteCode(w, {"a"}, true);
        c.write(w, code);
        std::string log;
        EXPECT_FALSE(Load(w.Build(), &log)) << c.what;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ":\n" << log;
    }
}

// A link record supplied by a test: its code table replaces the CODE chunk's, and a code entry
// whose name a script carries takes the script's id while the others keep 100000 + index.
NameRef s_testVars[] = {{"speed_up", 100000}, {"lives_left", 100001}, {"x", -1}};
NameRef* s_testVarRefs[] = {&s_testVars[0], &s_testVars[1], &s_testVars[2], nullptr};
NameRef s_testBuiltin = {"draw_text", 0};
NameRef* s_testBuiltinRefs[] = {&s_testBuiltin, nullptr};
NameRef s_testCode[] = {{"gml_Object_a_Create_0", 100000}, {"scr_move", 100001}};
int s_compiledRuns = 0;
RValue* CompiledDouble(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    ++s_compiledRuns;
    return result;
}
CodeTableEntry s_testTable[] = {{"gml_Object_a_Create_0", CompiledDouble, &s_testCode[0]},
                                {"scr_move", CompiledDouble, &s_testCode[1]}};
GameLinkRecord* FillTestRecord(GameLinkRecord* record)
{
    record->globalCount = 1;
    record->instanceCount = 2;
    record->codeCount = 2;
    record->variables = s_testVarRefs;
    record->builtins = s_testBuiltinRefs;
    record->codeTable = s_testTable;
    return record;
}

TEST_F(GameDataTest, ALinkRecordFromATestIsBound)
{
    UseBuiltins({"show_message", "draw_text"});
    Link_SetFiller(FillTestRecord);
    ASSERT_TRUE(Link_Build());
    CDataFileWriter w;
    w.Header(Header(15));
    WriteCode(w, {"gml_Object_a_Create_0", "scr_move"}, true);
    const size_t scpt = w.ChunkCount();
    w.Chunk("SCPT").U32(1).ChunkOffset(scpt, 8).String("scr_move").U32(1);
    w.Chunk("GLOB").U32(2).I32(0).I32(1);
    std::string log;
    ASSERT_TRUE(Load(w.Build(), &log)) << log;
    EXPECT_EQ(s_testVars[0].id, 100000);
    EXPECT_EQ(s_testVars[1].id, 100001);
    EXPECT_EQ(s_testVars[2].id, 4); // the built-in variable double's slot of "x"
    EXPECT_EQ(s_testBuiltin.id, Function_FindBuiltin("draw_text"));
    EXPECT_EQ(s_testCode[0].id, 100000);     // no script of that name
    EXPECT_EQ(s_testCode[1].id, 100000 + 0); // script 0 carries the name
    EXPECT_TRUE(Code_IsCompiledMode());
    // The chunk is read too: its entries without bytecode stand for the compiled functions.
    EXPECT_TRUE(Code_HasCodeChunk());
    // The GLOB list runs the compiled code at preparation.
    s_compiledRuns = 0;
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(s_compiledRuns, 2);
    s_testCode[1].id = 100001;
    s_testBuiltin.id = 0;
    s_testVars[2].id = -1;
}

} // namespace
