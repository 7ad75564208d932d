// zip_unzip over archives built at test time (with entries that try to leave the folder),
// load_csv into ds grids, parameter_count / parameter_string over a set command line, and
// environment_get_variable.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "Code/Code_Function.h"
#include "Code/GCTestSupport.h"
#include "Function/Function_File.h"
#include "Run/Run_CommandLine.h"
#include "Code/DsContainers.h"
#include "Run/Run_Wiring.h"
#include "support/FileAreas.h"
#include "support/OutputCapture.h"
#include "support/ZipWriter.h"

using namespace builtin_call;

namespace {

// Runs the registered built-ins against real files in a save area and a game folder that belong to
// one test. SetUp empties the global function and data structure tables and registers what the
// tests call, and TearDown empties them again, so no grid, open file or registration passes
// between tests. A typical zip test writes an archive into the save area, unpacks it through
// Unzip, then compares the returned count, the files on disk and the console text. The CSV tests
// look up the returned index in g_DsGrids to inspect the grid itself.
class FileMiscBuiltins : public GCTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes up first and goes down last, so everything between runs inside
        // its lifetime. The function table is emptied before the two Register calls fill it.
        GCTest::SetUp();
        Function_FreeAll();
        Function_DS_Register();
        Wiring_InstallDataStructures();
        Function_File_Register();
        DS_FreeAll();
    }
    void TearDown() override
    {
        // Grids and files still open after a failed assertion are released here, since an ASSERT
        // leaves the test body early.
        DS_FreeAll();
        File_CloseAll();
        Function_FreeAll();
        DS_SetJsonServices(nullptr);
        GCTest::TearDown();
    }

    std::string SaveArea(const std::string& name = "") const { return areas.SaveArea() + name; }
    // The files (not folders) under a folder, relative to it, sorted.
    static std::vector<std::string> FilesUnder(const std::string& folder)
    {
        std::vector<std::string> files;
        // The iterator's constructor throws on a missing folder, so a destination that was never
        // created reads as an empty list.
        if (!std::filesystem::exists(folder))
            return files;
        // Links to folders below the starting folder are not descended into, so a file written
        // through such a link has to be looked for at the link's target. Iteration order is
        // unspecified, hence the sort.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(std::filesystem::relative(entry.path(), folder).string());
        std::sort(files.begin(), files.end());
        return files;
    }
    // zip_unzip's result and what the debug console printed.
    static double Unzip(const char* archive, const char* folder, std::string* printed = nullptr)
    {
        // Captures at descriptor level from here until Finish, so only output of this one call
        // lands in the text. Finish runs before the return so that later test output is not
        // swallowed.
        COutputCapture capture(STDOUT_FILENO);
        const double count = CallReal("zip_unzip", {Str(archive), Str(folder)});
        const std::string text = capture.Finish();
        if (printed != nullptr)
            *printed = text;
        return count;
    }

    // Built before SetUp and destroyed after TearDown, so the folders outlast File_CloseAll.
    TestFileAreas areas;
};

// ---- zip_unzip ------------------------------------------------------------------------------------

TEST_F(FileMiscBuiltins, UnzipWritesFilesSkipsFoldersAndCountsEveryEntry)
{
    // The explicit length 4 keeps the leading zero byte; built from the bare literal, the string
    // would be empty.
    ASSERT_TRUE(TestZip_Write(SaveArea("pack.zip"), {{"a/", "", true},
                                                     {"a/b.txt", "hello"},
                                                     {"c/d/e.bin", std::string("\0\1\2\3", 4)},
                                                     {"empty.txt", ""},
                                                     {"top.txt", std::string(100000, 'z')}}));
    // One folder entry plus four file entries make 5, though only three files are expected on
    // disk: the zero-length empty.txt is counted but leaves no file.
    EXPECT_EQ(Unzip("pack.zip", "out"), 5.0);
    EXPECT_EQ(FilesUnder(SaveArea("out")), (std::vector<std::string>{"a/b.txt", "c/d/e.bin", "top.txt"}));
    EXPECT_EQ(areas.Read("saves/Test Game/out/a/b.txt"), "hello");
    EXPECT_EQ(areas.Read("saves/Test Game/out/c/d/e.bin"), std::string("\0\1\2\3", 4));
    EXPECT_EQ(areas.Read("saves/Test Game/out/top.txt"), std::string(100000, 'z'));
}

TEST_F(FileMiscBuiltins, UnzipTakesTheArchiveFromTheGameFolderWhenTheSaveAreaLacksIt)
{
    std::filesystem::create_directories(areas.Game());
    ASSERT_TRUE(TestZip_Write(areas.Game() + "/bundled.zip", {{"x.txt", "from the game folder"}}));
    EXPECT_EQ(Unzip("bundled.zip", "unpacked"), 1.0);
    EXPECT_EQ(areas.Read("saves/Test Game/unpacked/x.txt"), "from the game folder");
    EXPECT_FALSE(areas.Exists("game/unpacked/x.txt")) << "nothing is written into the game folder";
}

TEST_F(FileMiscBuiltins, UnzipOfAMissingOrDamagedArchiveGivesZero)
{
    std::string printed;
    EXPECT_EQ(Unzip("missing.zip", "out", &printed), 0.0);
    EXPECT_NE(printed.find("Unable to open"), std::string::npos) << printed;
    EXPECT_NE(printed.find("for decompression"), std::string::npos) << printed;

    // Starts with the signature of a zip entry header but has no valid structure after it, so
    // opening must fail on content and not just on a missing file.
    areas.Write("saves/Test Game/junk.zip", "PK\3\4 this is not really an archive");
    EXPECT_EQ(Unzip("junk.zip", "out", &printed), 0.0);
    EXPECT_NE(printed.find("Unable to open"), std::string::npos) << printed;
    // Covers both calls above, as each named the same destination.
    EXPECT_TRUE(FilesUnder(SaveArea("out")).empty());
}

TEST_F(FileMiscBuiltins, UnzipRefusesEntriesThatLeaveTheFolder)
{
    // The process id keeps test runs side by side from sharing this path, and the remove clears a
    // leftover that would fail the check at the end.
    const std::string absolute = "/tmp/zv-unzip-absolute-" + std::to_string(getpid()) + ".txt";
    std::filesystem::remove(absolute);
    // Six entries must be refused and two kept. In "a/../../escape2.txt" the first ".." cancels
    // "a" and the second climbs out, so looking only at the start of a name is not enough. A
    // backslash counts as a separator and a drive prefix as absolute, even on a POSIX system.
    // "dots..name.txt" has two dots inside a name, not as a path component, and must be written.
    ASSERT_TRUE(TestZip_Write(SaveArea("evil.zip"), {{"../escape.txt", "x"},
                                                     {"a/../../escape2.txt", "x"},
                                                     {"..\\escape3.txt", "x"},
                                                     {absolute, "x"},
                                                     {"C:/drive.txt", "x"},
                                                     {"../../../../../../../../tmp/far.txt", "x"},
                                                     {"fine/ok.txt", "kept"},
                                                     {"dots..name.txt", "kept too"}}));
    std::string printed;
    EXPECT_EQ(Unzip("evil.zip", "dest", &printed), 8.0) << "refused entries still count";
    EXPECT_EQ(FilesUnder(SaveArea("dest")), (std::vector<std::string>{"dots..name.txt", "fine/ok.txt"}));
    // Nothing anywhere else in the test's tree but the archive itself.
    const std::vector<std::string> everything = FilesUnder(areas.Root());
    // rfind with position 0 matches only at the start, making it a prefix test.
    for (const std::string& file : everything)
        EXPECT_TRUE(file == "saves/Test Game/evil.zip" || file.rfind("saves/Test Game/dest/", 0) == 0 ||
                    file == "game/data.win")
            << file;
    // This path lies outside the test's tree, so the listing above cannot show it.
    EXPECT_FALSE(std::filesystem::exists(absolute));
    EXPECT_NE(printed.find("refusing entry '../escape.txt'"), std::string::npos) << printed;
}

TEST_F(FileMiscBuiltins, UnzipRefusesSymbolicLinksThatLeadOutOfTheSaveArea)
{
    const std::string outside = areas.Root() + "/outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(SaveArea("dest"));
    // A link inside the destination and a destination that is itself a link.
    ASSERT_EQ(symlink(outside.c_str(), SaveArea("dest/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), SaveArea("linked").c_str()), 0);
    // Neither name contains "..", so only resolving the real path on disk can reveal that a write
    // would land outside.
    ASSERT_TRUE(TestZip_Write(SaveArea("links.zip"), {{"link/planted.txt", "x"}, {"plain.txt", "y"}}));

    std::string printed;
    EXPECT_EQ(Unzip("links.zip", "dest", &printed), 2.0);
    EXPECT_TRUE(FilesUnder(outside).empty()) << printed;
    EXPECT_EQ(areas.Read("saves/Test Game/dest/plain.txt"), "y");
    EXPECT_NE(printed.find("refusing entry 'link/planted.txt'"), std::string::npos) << printed;

    // Here the destination itself leads out, so both entries are refused, yet the count is still
    // 2.
    EXPECT_EQ(Unzip("links.zip", "linked", &printed), 2.0);
    EXPECT_TRUE(FilesUnder(outside).empty()) << printed;

    // A link that stays inside the save area is followed.
    std::filesystem::create_directories(SaveArea("inner"));
    ASSERT_EQ(symlink(SaveArea("inner").c_str(), SaveArea("dest2").c_str()), 0);
    EXPECT_EQ(Unzip("links.zip", "dest2"), 2.0);
    EXPECT_EQ(areas.Read("saves/Test Game/inner/plain.txt"), "y");
}

TEST_F(FileMiscBuiltins, UnzipDoesNotWriteAnEntryItCannotReadWhole)
{
    const std::string content(5000, 'Q');
    // The last flag keeps the entry uncompressed, which lets the search below find its 5000 bytes
    // verbatim in the archive.
    ASSERT_TRUE(TestZip_Write(SaveArea("bad.zip"), {{"good.txt", "fine"}, {"damaged.txt", content, false, true}}));
    // Damage the stored bytes: the checksum no longer matches.
    std::string bytes = areas.Read("saves/Test Game/bad.zip");
    const size_t at = bytes.find(content);
    ASSERT_NE(at, std::string::npos);
    // Swapping one byte keeps the length, so the archive's offsets and sizes stay valid and it
    // still opens; only reading this entry fails.
    bytes[at + 100] = 'R';
    areas.Write("saves/Test Game/bad.zip", bytes);

    std::string printed;
    // The unreadable entry is counted too, so the result alone does not tell whether all files
    // were written.
    EXPECT_EQ(Unzip("bad.zip", "out", &printed), 2.0);
    EXPECT_EQ(FilesUnder(SaveArea("out")), std::vector<std::string>{"good.txt"});
    EXPECT_NE(printed.find("damaged.txt"), std::string::npos) << printed;
}

// ---- load_csv -------------------------------------------------------------------------------------

TEST_F(FileMiscBuiltins, LoadCsvFillsAGridOfStrings)
{
    areas.Write("game/table.csv", "name,score\r\n\"Smith, J\",12\r\n\"say \"\"hi\"\"\",3,extra\r\n");
    const int32_t grid = static_cast<int32_t>(CallReal("load_csv", {Str("table.csv")}));
    ASSERT_GE(grid, 0);
    DS_Grid* record = g_DsGrids.Find(grid);
    ASSERT_NE(record, nullptr);
    // The first row sets the width: "name,score" gives 2, so "extra" in the third row is dropped.
    // The closing CRLF adds no row, leaving a height of 3.
    EXPECT_EQ(record->m_width, 2);
    EXPECT_EQ(record->m_height, 3);
    // Column first, then row: cell(0, 2) is the first field of the third line.
    auto cell = [&](int x, int y) { return std::string(RValue_GetStringText(record->Cell(x, y))); };
    EXPECT_EQ(cell(0, 1), "Smith, J");
    EXPECT_EQ(cell(1, 1), "12");
    EXPECT_EQ(record->Cell(1, 1)->Kind(), VALUE_STRING) << "numbers stay text";
    // A doubled quote inside a quoted field stands for one quote character.
    EXPECT_EQ(cell(0, 2), "say \"hi\"");

    // The save area's copy wins over the game folder's.
    // Ended by a bare LF, the file has a last, empty row.
    areas.Write("saves/Test Game/table.csv", "only\n");
    const int32_t saved = static_cast<int32_t>(CallReal("load_csv", {Str("table.csv")}));
    ASSERT_GE(saved, 0);
    EXPECT_EQ(g_DsGrids.Find(saved)->m_height, 2);
    EXPECT_STREQ(RValue_GetStringText(g_DsGrids.Find(saved)->Cell(0, 0)), "only");
}

TEST_F(FileMiscBuiltins, LoadCsvOfAMissingFileOrANonString)
{
    EXPECT_EQ(CallReal("load_csv", {Str("nothing.csv")}), -1.0);
    EXPECT_EQ(ErrorOf("load_csv", {Real(3)}), "load_csv - parameter should be a filename");
    areas.Write("game/empty.csv", "");
    // An empty file differs from a missing one: it yields a valid index to a grid without cells,
    // not -1.
    const int32_t grid = static_cast<int32_t>(CallReal("load_csv", {Str("empty.csv")}));
    ASSERT_GE(grid, 0);
    EXPECT_EQ(g_DsGrids.Find(grid)->CellCount(), 0);
}

// ---- Command line and environment ----------------------------------------------------------------

TEST_F(FileMiscBuiltins, ParametersAreTheCommandLineTokens)
{
    // Quotes group words and are stripped, and the double space before the last token produces no
    // empty one. The program path is token 0 and is included in the count of 4.
    CommandLine_Parse("\"/games/my game/runner\" -game data.win  \"two words\"");
    EXPECT_EQ(CallReal("parameter_count"), 4.0);
    struct Case
    {
        double n;
        const char* text;
    } cases[] = {{0, "/games/my game/runner"},
                 {1, "-game"},
                 {2, "data.win"},
                 {3, "two words"},
                 {4, ""},
                 {-1, ""},
                 {1e12, ""},
                 {2.7, "data.win"}};
    for (const Case& c : cases)
        EXPECT_EQ(CallText("parameter_string", {Real(c.n)}), c.text) << c.n;
    // The parsed tokens are global and TearDown does not clear them, so the test frees them itself
    // and checks the state that remains.
    CommandLine_Free();
    EXPECT_EQ(CallReal("parameter_count"), 0.0);
    EXPECT_EQ(CallText("parameter_string", {Real(0)}), "");
}

TEST_F(FileMiscBuiltins, EnvironmentVariables)
{
    // The value holds UTF-8 bytes and an equals sign, so it must come back byte for byte and not
    // be cut at "=".
    setenv("ZV_JSON_TEST_VAR", "caf\xc3\xa9 = 1", 1);
    unsetenv("ZV_JSON_TEST_UNSET");
    EXPECT_EQ(CallText("environment_get_variable", {Str("ZV_JSON_TEST_VAR")}), "caf\xc3\xa9 = 1");
    EXPECT_EQ(CallText("environment_get_variable", {Str("ZV_JSON_TEST_UNSET")}), "");
    EXPECT_EQ(CallText("environment_get_variable", {Str("")}), "");
    // The environment belongs to the whole process and would otherwise carry over into later
    // tests.
    unsetenv("ZV_JSON_TEST_VAR");
}

} // namespace
