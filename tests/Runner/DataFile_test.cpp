/*
 * Tests the loading of the game data file, from its container and header up to strings, options
 * and debug information. Most tests build a file in memory with CDataFileWriter and run the two
 * passes over it, DataFile_ReadHeaderChunks and then LoadGameData. They check the global results,
 * such as g_GameHeader and g_DataFile, and the loading log caught by CLog. Because those results
 * and the chunk readers are global, the fixture resets them around each test, and loops that load
 * several files free them between rounds. The debug information tests load their own images, and
 * the last test feeds thousands of damaged files to the loader.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Runner/Runner_Chunks.h"
#include "Run/Run_ChunkReaders.h"
#include "Run/Run_Wiring.h"
#include "Script/Script_Main.h"
#include "Option/Option_Chunk.h"
#include "Platform/MemoryManager.h"
#include "Base/CommandLine.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "support/GameDriver.h"
#include "support/DataFileWriter.h"
#include "support/OutputCapture.h"

namespace {

// Everything the consoles print, the verbose loading log included, while it lives.
class CLog
{
public:
    CLog() : m_capture(STDOUT_FILENO)
    {
        // mkdtemp writes the final name into this array, so it has to be writable memory and not a
        // string literal.
        char folder[] = "/tmp/datafile-log-XXXXXX";
        m_folder = mkdtemp(folder);
        m_file = m_folder + "/log.txt";
        Console_SetDebugMirror(m_file.c_str());
    }
    ~CLog()
    {
        // The mirror is switched off before its file is deleted, and the file goes before the
        // folder because rmdir removes only empty folders.
        Console_SetDebugMirror(nullptr);
        std::remove(m_file.c_str());
        rmdir(m_folder.c_str());
    }
    // Ends the stdout capture and returns what the mirror file holds. The capture itself serves to
    // keep the log off the test output.
    std::string Text()
    {
        m_capture.Finish();
        std::ifstream in(m_file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // Declared first, so stdout is captured before the constructor body runs and until after the
    // destructor body has finished.
    COutputCapture m_capture;
    std::string m_folder;
    std::string m_file;
};

// Positions of `lines` in `text`, checked to be in order.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& lines)
{
    // Each search starts behind the previous match, so a line cannot match twice and text between
    // the expected lines is allowed.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing or out of order: \"" << line << "\" in:\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// Shares the file builder and the loading helper, and resets the loader's global state both before
// and after a test, so what another suite left behind does not matter either.
class DataFileTest : public testing::Test
{
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        DataFile_ClearRegistrations();
        DataFile_Free();
        GameDriver_FreeTurnObjects();
        // HeaderFieldsAndDefaults sets this option and loading a file sets the version flag, so
        // both are put back by hand.
        g_CommandLine.inAWindow = false;
        g_Version2Runtime = false;
    }

    // The smallest file the tests treat as complete: header, options, two strings, an empty sprite
    // list and a chunk of length zero. It is returned by value, so a test can append chunks or
    // spoil it without affecting others.
    static CDataFileWriter ValidFile()
    {
        CDataFileWriter writer;
        writer.Header(TestHeaderFields{});
        writer.OptionsNew(0x10, 0x123456, 0, 0, 0, {{"VersionMajor", "3"}});
        writer.Strings({"hello", "world"});
        writer.Raw("SPRT", {0, 0, 0, 0}); // no sprites
        writer.Raw("HELP", {});
        return writer;
    }

    // Both passes over `file`; the log goes to `log` when given.
    static bool LoadBoth(const std::vector<uint8_t>& file, std::string* log = nullptr)
    {
        // Lives across both passes, so the text holds their output in sequence. Both passes run
        // even if the first one fails, which puts the messages of either into the log.
        CLog capture;
        const bool header = DataFile_ReadHeaderChunks(file.data(), file.size());
        const bool chunks = LoadGameData(file.data(), file.size());
        if (log != nullptr)
            *log = capture.Text();
        return header && chunks;
    }
};

// Results of ReadSprites, which has no parameter for a test's own data. A test that checks the
// count sets it to 0 first.
int s_spriteReads = 0;
uint32_t s_spriteLength = 0;
bool ReadSprites(const uint8_t*, uint32_t length, const uint8_t*, uint32_t)
{
    ++s_spriteReads;
    s_spriteLength = length;
    // Leaves a mark in the verbose log, so a test can see where between the chunk lines the reader
    // was called.
    g_VerboseConsole->Output("sprite reader\n");
    return true;
}

// The full path of a good file: a registered reader, both passes, then the values they left in the
// globals.
TEST_F(DataFileTest, AWrittenFileLoadsAndBothPassesLogInOrder)
{
    const std::vector<uint8_t> file = ValidFile().Build();
    s_spriteReads = 0;
    ASSERT_TRUE(DataFile_RegisterChunkReader("SPRT", {ReadSprites, nullptr, nullptr}));
    std::string log;
    ASSERT_TRUE(LoadBoth(file, &log));
    // The first four lines come from the header pass and the chunk lines from the main pass. The
    // reader's own line must fall between SPRT and HELP.
    EXPECT_TRUE(InOrder(log, {"Get Header Information\n", "InitKZLFunctions\n", "ID_STRG\n", "initialise everything!\n",
                              "Process Chunk: GEN8   ", "Process Chunk: OPTN   ", "Process Chunk: STRG   ",
                              "Process Chunk: SPRT   4\n", "sprite reader\n", "Process Chunk: HELP   0\n",
                              "Process Chunk: DAFL   "}));
    // One call although the file is passed over twice: the header pass does not dispatch to
    // registered readers.
    EXPECT_EQ(s_spriteReads, 1);
    // The length covers the body alone, here the four zero bytes, without the tag and length in
    // front of it.
    EXPECT_EQ(s_spriteLength, 4u);
    EXPECT_EQ(log.find("unknown Chunk"), std::string::npos);

    EXPECT_EQ(g_DataFile.dataVersion, 14);
    EXPECT_FALSE(g_DataFile.newFormat);
    EXPECT_TRUE(g_Version2Runtime);
    EXPECT_STREQ(g_GameHeader.configName, "Debug");
    EXPECT_STREQ(g_GameHeader.gameName, "Test Game");
    EXPECT_STREQ(g_GameHeader.displayName, "Test Display");
    EXPECT_EQ(g_GameOptions.versionMajor, 3);
    uint32_t length = 0;
    EXPECT_STREQ(DataFile_GetString(1, &length), "world");
    // The length does not count the terminating zero, and the index after the last string gives
    // null.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(DataFile_GetString(2, &length), nullptr);
}

// With no readers registered, a known tag is reported and passed over, so the load still succeeds.
// An unknown tag with content fails instead, as the damaged file cases show.
TEST_F(DataFileTest, KnownTagsWithoutAReaderAreSkippedWithALine)
{
    CDataFileWriter writer = ValidFile();
    writer.Raw("CODE", {0, 0, 0, 0});
    writer.Raw("VARI", {0, 0, 0, 0});
    writer.Raw("NINE", {1});
    writer.Raw("AGRP", {0, 0, 0, 0}); // audio groups are off in these options: not read at all
    std::string log;
    ASSERT_TRUE(LoadBoth(writer.Build(), &log));
    // CODE appears twice because the header pass looks for code and variables first and the main
    // pass then meets the chunk again. SPRT precedes the second mention because ValidFile wrote it
    // earlier.
    EXPECT_TRUE(
        InOrder(log, {"Code_Load()\n", "Chunk CODE: no code loader in this build, skipped\n", "VARI_Load()\n",
                      "Chunk SPRT: not read by this build, skipped\n", "Chunk CODE: not read by this build, skipped\n",
                      "Nine-slice resource type not handled yet\n"}));
    EXPECT_EQ(log.find("Chunk AGRP"), std::string::npos);
}

TEST_F(DataFileTest, RoomOrderFollowsTheDataVersion)
{
    // orderAt is the byte offset of the room count within the header body; windowSize tells
    // whether that version stores a window size.
    struct Case
    {
        uint8_t version;
        uint32_t orderAt;
        bool windowSize;
    };
    // The offset grows with the fields that newer versions add, from 36 in version 7 to 128 in
    // version 14. Version 17 shows that it then stays the same.
    const Case cases[] = {{7, 36, false},  {8, 100, true},  {10, 104, true}, {11, 112, true},
                          {12, 120, true}, {13, 124, true}, {14, 128, true}, {17, 128, true}};
    for (const Case& c : cases) {
        TestHeaderFields fields;
        fields.version = c.version;
        fields.roomOrder = {5, 3, 9};
        fields.windowWidth = 800;
        CDataFileWriter writer;
        writer.Header(fields);
        const std::vector<uint8_t> file = writer.Build();
        ASSERT_TRUE(LoadBoth(file)) << int(c.version);
        EXPECT_EQ(DataFile_RoomOrderOffset(c.version), c.orderAt);
        EXPECT_EQ(g_GameHeader.roomOrderCount, 3u) << int(c.version);
        EXPECT_EQ(DataFile_GetRoomOrder(0), 5);
        EXPECT_EQ(DataFile_GetRoomOrder(2), 9);
        // Three rooms were written, so index 3 is the first one out of range and gives -1.
        EXPECT_EQ(DataFile_GetRoomOrder(3), -1);
        EXPECT_EQ(g_GameHeader.hasWindowSize, c.windowSize);
        // Width 800 is given to the writer in every case, but version 7 has no field for it and
        // must report 0.
        EXPECT_EQ(g_GameHeader.windowWidth, c.windowSize ? 800u : 0u);
        EXPECT_EQ(g_DataFile.newFormat, c.version > 14);
        EXPECT_EQ(g_GameHeader.hasGameSpeed, c.version >= 14);
        if (c.version >= 14) {
            EXPECT_EQ(g_GameHeader.gameSpeed, 60.0f);
        }
        // Before version 12 the word is not in the file and reads as all bits set, not as 0.
        EXPECT_EQ(g_GameHeader.optionWord, c.version >= 12 ? 0ull : ~0ull);
        // Frees what this version loaded, so the next case does not start on top of it.
        DataFile_Free();
        GameDriver_FreeTurnObjects();
    }
}

// Uses values that expose wrong widths and signs: a set top bit in a low word, a word of all ones
// and a negative id.
TEST_F(DataFileTest, HeaderFieldsAndDefaults)
{
    TestHeaderFields fields;
    fields.configName = "";
    fields.flags = 0x1 | 0x8000;
    fields.value64Low = 0x80000000u; // the high word is zero-extended, never sign-extended
    fields.value64High = 0;
    fields.optionLow = 0xFFFFFFFFu;
    fields.optionHigh = 0x02000000u;
    fields.steamAppId = -7;
    CDataFileWriter writer;
    writer.Header(fields);
    // Running in a window by command line clears bit 0x1 of the header flags, so of 0x8001 only
    // 0x8000 is left. The other flag must survive.
    g_CommandLine.inAWindow = true;
    ASSERT_TRUE(LoadBoth(writer.Build()));
    EXPECT_STREQ(g_GameHeader.configName, "Default");
    EXPECT_EQ(g_GameHeader.flags, 0x8000u);
    EXPECT_EQ(g_GameHeader.value64, 0x80000000ull);
    // The high word 0x02000000 lands above the 32 ones of the low word, with no carry or sign
    // spilling between them.
    EXPECT_EQ(g_GameHeader.optionWord, 0x02000000FFFFFFFFull);
    EXPECT_EQ(g_GameHeader.steamAppId, -7);
    EXPECT_EQ(g_GameHeader.gameId, 1234u);

    // Major version 1: not a version-2 file, and no game speed is read.
    fields.majorVersion = 1;
    CDataFileWriter older;
    // The header chunk is accepted under this tag too. The data version is still the default 14,
    // so the missing game speed is due to the major version alone.
    older.Header(fields, "GENL");
    ASSERT_TRUE(LoadBoth(older.Build()));
    EXPECT_FALSE(g_Version2Runtime);
    EXPECT_FALSE(g_GameHeader.hasGameSpeed);
}

// Each case spoils one thing and names a part of the message it must cause, so a file refused for
// another reason does not pass.
TEST_F(DataFileTest, DamagedFilesFailWithAClearMessage)
{
    struct Case
    {
        const char* name;
        CDataFileWriter writer;
        const char* message;
    };
    std::vector<Case> cases;
    {
        CDataFileWriter w = ValidFile();
        // Together with the next case this pins the length as exact: one byte less and one byte
        // more are both refused.
        w.SetFormLengthDelta(-1);
        cases.push_back({"FORM length one short", w, "FORM length"});
    }
    {
        CDataFileWriter w = ValidFile();
        w.SetFormLengthDelta(1);
        cases.push_back({"FORM length one long", w, "FORM length"});
    }
    {
        CDataFileWriter w = ValidFile();
        w.Raw("SPRT", {1, 2});
        // The chunk has two bytes of body but claims 0x7FFFFFF0, far beyond the end of the file.
        w.DeclareLength(0x7FFFFFF0);
        cases.push_back({"chunk past the end", w, "runs past the end of the file"});
    }
    {
        CDataFileWriter w;
        TestHeaderFields fields;
        w.Header(fields);
        // A count of 1 fits, so the check that has to catch this is the one on the string offset
        // itself.
        w.Chunk("STRG").U32(1).U32(0xFFFFFF00u);
        cases.push_back({"STRG offset outside the file", w, "lies outside the file"});
    }
    {
        CDataFileWriter w;
        w.Header(TestHeaderFields{});
        // A thousand offsets need 4000 bytes, while the body has room for one.
        w.Chunk("STRG").U32(1000).U32(0);
        cases.push_back({"STRG count too large", w, "do not fit in the chunk"});
    }
    {
        CDataFileWriter w;
        w.Header(TestHeaderFields{});
        CChunkBody& optn = w.Chunk("OPTN");
        // 0x40000000 times an entry size that is a multiple of 4 wraps to 0 in 32 bits. A check
        // that multiplied in that width would let this count through.
        optn.I32(-1).I32(2).Zeros(52).U32(0x40000000u);
        cases.push_back({"OPTN count too large", w, "do not fit in the chunk"});
    }
    {
        CDataFileWriter w;
        w.Header(TestHeaderFields{});
        CChunkBody& optn = w.Chunk("OPTN");
        optn.I32(-1).I32(2).Zeros(52).U32(1).U32(0x10000000u).U32(0);
        cases.push_back({"OPTN name outside the file", w, "lies outside the file"});
    }
    {
        CDataFileWriter w;
        TestHeaderFields fields;
        // This case patches finished bytes, which a stored writer cannot express, so it loads and
        // checks on the spot instead of joining the list.
        fields.roomOrder = {1, 2};
        w.Header(fields);
        std::vector<uint8_t> file = w.Build();
        // Room count at body +128 of the first chunk.
        const uint32_t countAt = 8 + 8 + 128;
        // The count 2 is stored low byte first as 02 00 00 00. Setting the two low bytes gives FF
        // FF 00 00, which is 65535 rooms where two are present.
        file[countAt] = 0xFF;
        file[countAt + 1] = 0xFF;
        CLog log;
        EXPECT_FALSE(DataFile_ReadHeaderChunks(file.data(), file.size()));
        EXPECT_NE(log.Text().find("room order of 65535 rooms does not fit"), std::string::npos);
    }
    {
        CDataFileWriter w;
        TestHeaderFields fields;
        w.Header(fields);
        // The body is 1 + 1 + 20 = 22 bytes, but it claims version 14, whose room count alone lies
        // at offset 128.
        w.Chunk("GEN8").U8(0).U8(14).Zeros(20);
        cases.push_back({"header too short", w, "has no room for the fields of its version"});
    }
    {
        CDataFileWriter w = ValidFile();
        w.Raw("ZZZZ", {1, 2, 3});
        // The number is the tag read as a 32-bit value: Z is 0x5A, and 0x5A5A5A5A is 1515870810.
        cases.push_back({"unknown tag", w, "unknown Chunk ZZZZ:1515870810"});
    }
    for (Case& c : cases) {
        std::string log;
        EXPECT_FALSE(LoadBoth(c.writer.Build(), &log)) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
        // A refused file may have been loaded in part, so its state is released before the next
        // case.
        DataFile_Free();
        GameDriver_FreeTurnObjects();
    }
}

// An empty chunk is logged but not looked up, so even an unknown tag does no harm. The same kind
// of tag with three bytes of content fails in the test of damaged files.
TEST_F(DataFileTest, ZeroLengthChunksAreNeverDispatched)
{
    CDataFileWriter w = ValidFile();
    w.Raw("QQQQ", {}); // unknown, but empty
    std::string log;
    EXPECT_TRUE(LoadBoth(w.Build(), &log));
    EXPECT_NE(log.find("Process Chunk: QQQQ   0\n"), std::string::npos);
    EXPECT_EQ(log.find("unknown Chunk"), std::string::npos);
}

TEST_F(DataFileTest, ReaderFailureStopsTheLoad)
{
    ASSERT_TRUE(DataFile_RegisterChunkReader(
        "SPRT", {[](const uint8_t*, uint32_t, const uint8_t*, uint32_t) { return false; }, nullptr, nullptr}));
    // Registration is refused for GEN8, which the loader handles itself, and for a tag it does not
    // know.
    EXPECT_FALSE(DataFile_RegisterChunkReader("GEN8", {ReadSprites, nullptr, nullptr}));
    EXPECT_FALSE(DataFile_RegisterChunkReader("XXXX", {ReadSprites, nullptr, nullptr}));
    std::string log;
    EXPECT_FALSE(LoadBoth(ValidFile().Build(), &log));
    // The failing reader gives no message of its own, so the loader must name the chunk that
    // stopped the load.
    EXPECT_NE(log.find("chunk SPRT at offset"), std::string::npos);
}

// Covers both path helpers. The options file replaces everything after the last separator and is
// joined with a forward slash, even behind a backslash path. The debug file keeps the name and
// swaps the extension. In the last case the dot belongs to the folder v1.2 and must not be taken
// for an extension.
TEST_F(DataFileTest, PathsBesideTheDataFile)
{
    struct Case
    {
        const char* game;
        const char* ini;
        const char* debug;
    };
    const Case cases[] = {
        {"/games/x/data.win", "/games/x/options.ini", "/games/x/data.zvdebug"},
        {"C:\\games\\data.win", "C:\\games/options.ini", "C:\\games\\data.zvdebug"},
        {"data.win", "options.ini", "data.zvdebug"},
        {"/games/v1.2/data", "/games/v1.2/options.ini", "/games/v1.2/data.zvdebug"},
    };
    for (const Case& c : cases) {
        char* ini = DataFile_OptionsIniPath(c.game);
        char* debug = DataFile_DebugInfoPath(c.game);
        EXPECT_STREQ(ini, c.ini);
        EXPECT_STREQ(debug, c.debug);
        // The helpers return memory from the engine's allocator, which the caller has to release
        // with MM_FREE.
        MM_FREE(ini);
        MM_FREE(debug);
    }
}

TEST_F(DataFileTest, DebugInformationLookups)
{
    CDataFileWriter w;
    CChunkBody& dbgi = w.Chunk("DBGI");
    // The body starts with a count of 3 and a block index for each code, 16 bytes in all. The
    // block table follows with its count and two offsets, so the first block begins at 16 + 12 =
    // 28.
    dbgi.U32(3).U32(0).U32(1).U32(7); // code -> block
    dbgi.U32(2).SelfOffset(28).U32(0).U32(0xABCD);
    const std::vector<uint8_t> file = w.Build();
    // Lookups return pointers into this image, so it has to stay alive until DebugInfo_Free.
    uint8_t* image = static_cast<uint8_t*>(MM_ALLOC(file.size(), false));
    std::memcpy(image, file.data(), file.size());
    {
        CLog log;
        ASSERT_TRUE(DebugInfo_Load(image, static_cast<uint32_t>(file.size())));
    }
    // The file's own tag and length take 8 bytes and the chunk's another 8, which puts the block
    // at 8 + 8 + 28.
    EXPECT_EQ(DebugInfo_FindCodeBlock(0), image + 8 + 8 + 28);
    EXPECT_EQ(DebugInfo_FindCodeBlock(1), nullptr); // block offset 0
    EXPECT_EQ(DebugInfo_FindCodeBlock(2), nullptr); // block index past the table
    EXPECT_EQ(DebugInfo_FindCodeBlock(3), nullptr);
    EXPECT_EQ(DebugInfo_FindCodeBlock(-1), nullptr);
    DebugInfo_Free();
}

TEST_F(DataFileTest, LineTablesAndSourcesMustLieInsideTheFile)
{
    // Code 0: a table of one pair and a text; code 1: a table claiming more words than the file
    // holds; code 2: a text offset past the end; code 3: no text.
    CDataFileWriter w;
    CChunkBody& dbgi = w.Chunk("DBGI");
    // Codes 0, 2 and 3 share block 0, a sound line table, so codes 2 and 3 can fail only because
    // of their texts. Code 1 has a sound text and fails only because of its table.
    dbgi.U32(4).U32(0).U32(1).U32(0).U32(0);
    // The code list takes 20 bytes and this table 12, so block 0 starts at 32. It is three words
    // long, which puts block 1 at 44.
    dbgi.U32(2).SelfOffset(32).SelfOffset(44);
    dbgi.U32(2).I32(0).I32(4);
    // As a count of 4-byte words, 0x40000000 comes to 0 in 32-bit arithmetic, so the bound has to
    // be checked without that wrap.
    dbgi.U32(0x40000000u);
    w.Chunk("SCPT").U32(4).String("one\ntwo").String("x").U32(0x7FFFFFF0u).U32(0);
    const std::vector<uint8_t> file = w.Build();
    uint8_t* image = static_cast<uint8_t*>(MM_ALLOC(file.size(), false));
    std::memcpy(image, file.data(), file.size());
    Wiring_InstallDebugInfo();
    {
        CLog log;
        ASSERT_TRUE(DebugInfo_Load(image, static_cast<uint32_t>(file.size())));
    }
    CodeSourceLine line;
    ASSERT_TRUE(CodeDebug_LineOf(0, 8, &line));
    EXPECT_EQ(line.line, 2);
    EXPECT_EQ(line.text, "two");
    EXPECT_FALSE(CodeDebug_LineOf(1, 0, &line)) << "a table running past the end";
    EXPECT_FALSE(CodeDebug_LineOf(2, 0, &line)) << "a text outside the file";
    EXPECT_FALSE(CodeDebug_LineOf(3, 0, &line)) << "no text";
    // Four codes exist, so 4 is the first index past the end; -1 covers the other side.
    EXPECT_FALSE(CodeDebug_LineOf(4, 0, &line));
    EXPECT_FALSE(CodeDebug_LineOf(-1, 0, &line));
    DebugInfo_Free();
    EXPECT_FALSE(CodeDebug_LineOf(0, 8, &line)) << "nothing once the file is freed";
}

// Truncations and byte flips of a valid file: the loader must refuse or accept, never crash or
// read outside the image (the image is an exact-size heap copy, so the address sanitizer sees
// every stray read).
TEST_F(DataFileTest, FuzzedFilesNeverCrashTheLoader)
{
    CDataFileWriter w = ValidFile();
    w.Chunk("DBGI");
    // The engine's own chunks, old layout: code with operands, chained VARI and FUNC patches,
    // scripts, code lists and texture pages.
    const size_t code = w.ChunkCount();
    // The entry's header is a name and a length of 16, so its four instruction words start at
    // offset 16 of the chunk. FUNC patches the word at 16 and VARI the one at 24, which makes
    // flipped bits there reach the patching code.
    w.Chunk("CODE").U32(1).ChunkOffset(code, 8).String("gml_a").U32(16).U32(0x40020000u).U32(0).U32(0x45050000u).U32(0);
    w.Chunk("VARI").String("hp").U32(1).ChunkOffset(code, 24).String("mp").U32(0).U32(0).Zeros(8);
    w.Chunk("FUNC").String("fuzz_fn").U32(1).ChunkOffset(code, 16);
    const size_t scpt = w.ChunkCount();
    w.Chunk("SCPT").U32(1).ChunkOffset(scpt, 8).String("scr_a").U32(0);
    w.Chunk("GLOB").U32(1).I32(0);
    w.Chunk("KZEN").U32(1).I32(0);
    const size_t txtr = w.ChunkCount();
    w.Chunk("TXTR").U32(1).ChunkOffset(txtr, 8).U32(0).U32(1).ChunkOffset(txtr, 20).U32(0x474E5089u);
    // Language tables and asset tags: counts, offsets and texts a flip can push past the chunk.
    w.Languages({"greeting", "farewell"},
                {{"English", "en", {"Hello", "Bye"}}, {"Deutsch", "de", {"Hallo", "Tschuess"}}});
    w.Tags({"enemy", "boss"}, {{0u, {"enemy", "boss"}}, {(1u << 24) | 2u, {"enemy"}}}, 1);
    // Curves and sequences: nested records whose counts and offsets a flip can push anywhere.
    const TestCurveChannel channel{"x", 2, 2, {{0, 0}, {1, 1}}};
    w.AnimCurves({{false, "curve", {channel}}});
    TestSequenceKeyframe key;
    key.channels = {TestSequenceKey{}};
    key.channels[0].embedded = {channel};
    TestSequenceTrack real;
    real.type = "RealTrack";
    real.ownedCurves = {{channel}};
    real.keys = {key};
    TestSequenceTrack graphic;
    graphic.tags = {{0, 0}};
    // Nests one track in another, and the key with its embedded curve is used in both tracks and
    // again as a moment, so the same record is read at several depths.
    graphic.tracks = {real};
    graphic.keys = {key};
    TestSequence sequence;
    sequence.tracks = {graphic};
    sequence.moments = {key};
    w.Sequences({sequence});
    // Without the engine's readers the chunks added above would be skipped, and the damage inside
    // them would go unread.
    DataFile_RegisterEngineReaders();
    DataFile_SetBuiltinRegistration(nullptr);
    // Gives the FUNC chunk's name a function to resolve to.
    Function_Add(
        "fuzz_fn", [](RValue*, CInstance*, CInstance*, int32_t, RValue*) {}, 0, 0);
    const std::vector<uint8_t> valid = w.Build();
    // A fixed seed produces the same files on every run, so a failure can be repeated.
    std::mt19937 random(20240611u);
    COutputCapture quiet(STDOUT_FILENO);
    int accepted = 0;
    // The rounds take turns: i % 3 of 0 cuts the file short, 1 flips bits anywhere, and 2 flips
    // bits but restores the first 8 bytes.
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> file = valid;
        if (i % 3 == 0) {
            // The new length is between 0 and one less than the full size, so the file is always
            // shortened and can be empty.
            file.resize(random() % valid.size());
        } else {
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f)
                file[random() % file.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            if (i % 3 == 2) // keep the container length right so the chunks themselves are read
                for (int b = 0; b < 8; ++b)
                    file[b] = valid[b];
        }
        // malloc(0) may return null, so an empty file gets one byte.
        uint8_t* image = static_cast<uint8_t*>(std::malloc(file.empty() ? 1 : file.size()));
        std::memcpy(image, file.data(), file.size());
        // The second pass runs even when the first refuses the file, so it has to withstand
        // damaged input without relying on the header pass.
        const bool header = DataFile_ReadHeaderChunks(image, file.size());
        const bool chunks = LoadGameData(image, file.size());
        accepted += header && chunks;
        // The loaded state is released before the image it was read from.
        DataFile_Free();
        GameDriver_FreeTurnObjects();
        std::free(image);
    }
    // Ends the capture before the checks, because gtest prints failures to stdout.
    quiet.Finish();
    // Reset does not free the script, code, function and variable tables that the engine readers
    // and Function_Add fill, so this test does it itself.
    Script_Free();
    Code_FreeTable();
    Function_FreeAll();
    Variable_FreeTables();
    Variable_SetLinearFormat(false);
    // Guards the test itself: with nothing accepted the deeper readers may hardly have run, and
    // with everything accepted the damage would have gone unnoticed.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 3000);
}

} // namespace
