/*
 * Checks how file names are mapped and how whole files and emulated streams are read and written.
 * A name is first turned into a full path, then mapped into the save area for writing or the
 * game's folder for reading, or refused when it lies outside. The loading, saving and deleting
 * tests rely on that mapping, and so do the streams, which hold their content in memory and write
 * it to the save area at close. Global whitelists, a sandbox switch and a parent folder pointer
 * alter the mapping, so a test that sets the switch or the pointer puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/LoadSaveFOpen.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Platform.h"
#include "support/FileAreas.h"

namespace {

// The fixture lets the tests write names with short markers, because the real folders are known
// only at run time. Googletest builds a new fixture object for each test, so areas is set up again
// every time.
class LoadSaveTest : public ::testing::Test
{
protected:
    // "$S", "$G", "$W" and "$R" stand for the save area, the game's folder, the current
    // directory and the test's root folder, each with a final '/'.
    std::string Expand(std::string_view text) const
    {
        // Each marker takes two characters: the case appends the folder, steps over the letter
        // with ++i and uses continue to go on with the outer loop. "$Ssave.txt" thus becomes the
        // save area followed by "save.txt".
        std::string result;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '$' && i + 1 < text.size()) {
                switch (text[i + 1]) {
                case 'S':
                    // SaveArea() already ends with a '/', while the other three folders come
                    // without one and get it added here.
                    result += areas.SaveArea();
                    ++i;
                    continue;
                case 'G':
                    result += areas.Game() + "/";
                    ++i;
                    continue;
                case 'W':
                    result += areas.Work() + "/";
                    ++i;
                    continue;
                case 'R':
                    result += areas.Root() + "/";
                    ++i;
                    continue;
                // The break leaves only the switch, so a '$' before some other letter falls
                // through to the push_back below and is kept as plain text.
                default: break;
                }
            }
            result.push_back(text[i]);
        }
        return result;
    }

    // One mapping call's outcome together with what it printed, so that a test can check the path,
    // the result and the silence or warning at once.
    struct Mapping
    {
        FileMapResult result;
        std::string path;
        std::string console;
    };
    // The capture is opened and closed around the single call, so console holds this call's output
    // alone. Googletest allows one stdout capture at a time, so this must not be called while a
    // test has its own capture open.
    Mapping MapSave(const std::string& name)
    {
        Mapping m;
        testing::internal::CaptureStdout();
        m.result = LoadSave_ResolveSaveArea(m.path, name);
        m.console = testing::internal::GetCapturedStdout();
        return m;
    }
    // The same steps as MapSave with the read mapping. The output is captured here too, because
    // the tests check that reading prints nothing.
    Mapping MapRead(const std::string& name)
    {
        Mapping m;
        testing::internal::CaptureStdout();
        m.result = LoadSave_ResolveProgramDir(m.path, name);
        m.console = testing::internal::GetCapturedStdout();
        return m;
    }
    // Takes the full path, not the name that was asked for, since the refusal line shows the path
    // after it was resolved.
    std::string Refusal(const std::string& full) const
    {
        return "Error! not allowing file operation with filename '" + full + "'.\n";
    }

    TestFileAreas areas;
};

// Builds the string from the size rather than up to a zero byte, so content with zeros inside
// compares in full. It takes ownership: the block is freed here and must not be used afterwards.
std::string TakeBlock(uint8_t* block, size_t size)
{
    std::string text(reinterpret_cast<const char*>(block), size);
    MM_FREE(block);
    return text;
}

} // namespace

// ---- mapping -------------------------------------------------------------------------------

TEST_F(LoadSaveTest, MappingTable)
{
    // Empty expectations mean "refused". A refused save mapping writes the refusal line with
    // the full path; the read mapping writes nothing.
    struct Case
    {
        // The three strings still hold markers and go through Expand in the loop. The save and
        // read columns are the paths expected from MapSave and MapRead for the same name.
        const char* name;
        const char* save;
        const char* read;
    } cases[] = {
        {"save.txt", "$Ssave.txt", "$Gsave.txt"},
        {"sub/x.ini", "$Ssub/x.ini", "$Gsub/x.ini"},
        {"sub\\x.ini", "$Ssub/x.ini", "$Gsub/x.ini"},
        {"a/./b/../c.txt", "$Sa/c.txt", "$Ga/c.txt"},
        {"$Wabs.txt", "$Sabs.txt", "$Gabs.txt"},                // under the current directory
        {"$Gdata/lvl.txt", "$Sdata/lvl.txt", "$Gdata/lvl.txt"}, // under the game's folder
        {"$Salready.txt", "$Salready.txt", ""},                 // already in the save area
        {"$Rother/x.txt", "", ""},
        {"../other/x.txt", "", ""},
        {"sub/../../other/x.txt", "", ""},
        {"$G../other/x.txt", "", ""},
        {"$S../escape.txt", "", ""},
        {"$S../Test Gamex/x.txt", "", ""}, // a neighbour with the same start is not inside
        {"/etc/passwd", "", ""},
        {"..", "", ""},
    };
    for (const Case& c : cases) {
        const std::string name = Expand(c.name);
        // Relative names are resolved against the current directory, so this is worked out for
        // each name to build the line a refusal must print. For "../other/x.txt" it gives the
        // other folder beside the work folder.
        const std::string full = Path_MakeFull(name);
        Mapping save = MapSave(name);
        EXPECT_EQ(save.path, Expand(c.save)) << name;
        // An empty first character in the save column is the mark for a refusal, and it picks both
        // the expected result here and the expected console text below.
        EXPECT_EQ(save.result, c.save[0] != '\0' ? FileMapResult::Mapped : FileMapResult::Refused) << name;
        EXPECT_EQ(save.console, c.save[0] != '\0' ? std::string() : Refusal(full)) << name;

        Mapping read = MapRead(name);
        EXPECT_EQ(read.path, Expand(c.read)) << name;
        EXPECT_EQ(read.console, "") << name;
    }
}

TEST_F(LoadSaveTest, BufferInterfaceRefusesWhatDoesNotFit)
{
    const std::string expected = areas.SaveArea() + "slot.sav";
    // One char more than the path, for the closing zero: this is the smallest buffer that must
    // succeed. The 'x' filling makes sure the path and its zero really come from the call.
    std::vector<char> buffer(expected.size() + 1, 'x');
    EXPECT_EQ(LoadSave_MapToSaveArea(buffer.data(), buffer.size(), "slot.sav"), 0);
    EXPECT_EQ(std::string(buffer.data()), expected);

    // One byte short: refused, never cut into the name of another file.
    testing::internal::CaptureStdout();
    // The capacity passed equals the path's length, so the text would fit but its closing zero
    // would not.
    EXPECT_EQ(LoadSave_MapToSaveArea(buffer.data(), expected.size(), "slot.sav"), -1);
    EXPECT_EQ(LoadSave_MapToProgramDir(buffer.data(), 8, "slot.sav"), -1);
    const std::string console = testing::internal::GetCapturedStdout();
    // A call that returns -1 also empties the buffer, so the path left by the first successful
    // call cannot be taken for a result.
    EXPECT_STREQ(buffer.data(), "");
    EXPECT_NE(console.find("'slot.sav'"), std::string::npos);

    char small[2048];
    // A null or an empty name counts as an error with -1, which differs from a proper name that is
    // refused.
    EXPECT_EQ(LoadSave_MapToSaveArea(small, sizeof small, nullptr), -1);
    EXPECT_EQ(LoadSave_MapToSaveArea(small, sizeof small, ""), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(LoadSave_MapToProgramDir(small, sizeof small, nullptr), -1);

    // Refused: 0 with an empty path.
    testing::internal::CaptureStdout();
    // Puts a character in place first, so the empty string checked below must have been written by
    // the refused call. Since a refusal returns 0 just as a success does, callers have to look at
    // the path to tell them apart.
    small[0] = 'x';
    EXPECT_EQ(LoadSave_MapToSaveArea(small, sizeof small, "/etc/passwd"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(small, "");
}

TEST_F(LoadSaveTest, WhitelistsGrantAndRedirect)
{
    // A file chosen in a save dialog outside the areas is written where it is, silently.
    FileWhitelist_Add(&g_SaveWhitelist, Expand("$Rother/x.txt").c_str(), false);
    Mapping m = MapSave(Expand("$Rother/x.txt"));
    EXPECT_EQ(m.path, Expand("$Rother/x.txt"));
    EXPECT_EQ(m.console, "");
    // The comparison ignores case but the path comes back spelled as the caller wrote it, not as
    // it stands in the list.
    EXPECT_EQ(MapSave(Expand("$ROTHER/X.TXT")).path, Expand("$ROTHER/X.TXT")); // file entries ignore case
    EXPECT_EQ(MapRead(Expand("$Rother/x.txt")).path, "");                      // the save list grants no reads

    // A chosen file in the game's folder goes to the save area, with the warning.
    FileWhitelist_Add(&g_SaveWhitelist, Expand("$Gpick.txt").c_str(), false);
    m = MapSave(Expand("$Gpick.txt"));
    EXPECT_EQ(m.result, FileMapResult::Redirected);
    EXPECT_EQ(m.path, Expand("$Spick.txt"));
    EXPECT_EQ(m.console, "Warning! Save location - redirected to: '" + Expand("$Spick.txt") + "'\n");

    // Folder entries: everything inside, at a separator only.
    FileWhitelist_Add(&g_SaveWhitelist, Expand("$Ritems/").c_str(), true);
    EXPECT_EQ(MapSave(Expand("$Ritems/a/b.dat")).path, Expand("$Ritems/a/b.dat"));
    // The entry is "items/", and "itemsX" merely begins with the same letters, so it must not
    // match.
    m = MapSave(Expand("$RitemsX/a"));
    EXPECT_EQ(m.path, "");
    EXPECT_EQ(m.console, Refusal(Expand("$RitemsX/a")));
    // The dots are resolved before the list is consulted: the name becomes "secret" beside the
    // items folder, although its text begins with the listed folder.
    m = MapSave(Expand("$Ritems/../secret"));
    EXPECT_EQ(m.path, "");

    // The read list: files picked in open dialogs.
    FileWhitelist_Add(&g_ReadWhitelist, Expand("$Rother/r.txt").c_str(), false);
    // Only the file that was added is granted; r2.txt in the same folder stays refused.
    EXPECT_EQ(MapRead(Expand("$Rother/r.txt")).path, Expand("$Rother/r.txt"));
    EXPECT_EQ(MapRead(Expand("$Rother/r2.txt")).path, "");
}

TEST_F(LoadSaveTest, SandboxOffAndParentFolder)
{
    // The switch is a global, so it is cleared again below. Otherwise the parent folder checks
    // would pass through the open sandbox and prove nothing.
    g_FileSandboxOff = true;
    EXPECT_EQ(MapSave(Expand("$Rother/x.txt")).path, Expand("$Rother/x.txt"));
    EXPECT_EQ(MapRead(Expand("$Rother/x.txt")).path, Expand("$Rother/x.txt"));
    // Relative names still start from the current directory, which lies directly under the root,
    // so ".." followed by "other" ends in the root's other folder.
    EXPECT_EQ(MapSave("../other/y.txt").path, Expand("$Rother/y.txt"));
    EXPECT_EQ(MapSave("plain.txt").path, Expand("$Splain.txt")); // names still go into the areas
    // Even with the sandbox off, a full path into the game's folder is moved to the save area, so
    // saving leaves the game's own files alone.
    EXPECT_EQ(MapSave(Expand("$Gq.txt")).path, Expand("$Sq.txt"));
    g_FileSandboxOff = false;

    std::string parent = Expand("$Rparent");
    // The global keeps a plain pointer into this string's buffer. The string must not change or go
    // away while it is set, which is why it returns to null before the test ends.
    g_ParentAppFolder = parent.data();
    Mapping m = MapSave(Expand("$Rparent/x.txt"));
    EXPECT_EQ(m.path, Expand("$Rparent/x.txt"));
    EXPECT_EQ(m.console, "");
    FileWhitelist_Add(&g_SaveWhitelist, Expand("$Rparent/w.txt").c_str(), false);
    // The path is the same as for a file that is not listed, but a list entry inside the parent
    // folder changes the result to RedirectedParent and adds the warning.
    m = MapSave(Expand("$Rparent/w.txt"));
    EXPECT_EQ(m.result, FileMapResult::RedirectedParent);
    EXPECT_EQ(m.console,
              "Warning! Save location - redirected to  parent app working dir: '" + Expand("$Rparent/w.txt") + "'\n");
    // Resolves to x.txt directly under the root, outside the parent folder, and is refused.
    EXPECT_EQ(MapSave(Expand("$Rparent/../x.txt")).path, "");
    g_ParentAppFolder = nullptr;
}

TEST_F(LoadSaveTest, CurrentDirectoryInsideTheGameFolder)
{
    areas.Write("game/sub/x.txt", "x");
    // With the current directory at game/sub, a bare name lies in both the current directory and
    // the game's folder, so the checks show which of them decides.
    ASSERT_EQ(chdir((areas.Game() + "/sub").c_str()), 0);
    EXPECT_EQ(MapRead("x.txt").path, Expand("$Gsub/x.txt"));
    // Saving drops everything up to the current directory, so "sub" does not appear in the save
    // path, whereas reading above keeps it.
    EXPECT_EQ(MapSave("x.txt").path, Expand("$Sx.txt"));
    EXPECT_EQ(MapSave("../y.txt").path, Expand("$Sy.txt")); // under the game's folder
    // Two steps up from game/sub leaves the game's folder for the root, so reading is refused.
    EXPECT_EQ(MapRead("../../other").path, "");
}

TEST_F(LoadSaveTest, ReadAreaFindsNamesOfAnotherLetterCase)
{
    areas.Write("game/Data/Level1.TXT", "level one");
    areas.Write("saves/Test Game/Data/Save.txt", "s");
    EXPECT_EQ(MapRead("data/level1.txt").path, Expand("$GData/Level1.TXT"));
    EXPECT_EQ(MapRead("DATA\\LEVEL1.txt").path, Expand("$GData/Level1.TXT"));
    // The folder "Data" does exist, yet "data" is not corrected on its own: without a match for
    // the whole name, the spelling given is kept.
    EXPECT_EQ(MapRead("data/missing.txt").path, Expand("$Gdata/missing.txt")); // no match: the name as given
    EXPECT_EQ(MapRead("DATA/*.txt").path, Expand("$GData/*.txt"));             // a search mask's folder
    EXPECT_EQ(MapSave("data/save.txt").path, Expand("$Sdata/save.txt"));       // the save area is exact

    size_t size = 0;
    uint8_t* block = LoadSave_LoadFromProgramDir("data/LEVEL1.txt", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(TakeBlock(block, size), "level one");
    EXPECT_TRUE(LoadSave_BundleFileExists("Data/level1.txt"));
    // The stored file is Data/Save.txt, and the save area does not look for other spellings, so
    // the lower case name is not found.
    EXPECT_FALSE(LoadSave_ExistsInSaveArea("data/save.txt"));
}

// ---- whole files ---------------------------------------------------------------------------

TEST_F(LoadSaveTest, WholeFileLoadsEndWithAZeroByte)
{
    // The length 4 is given because the text has a zero byte inside; without it the string would
    // end after "ab".
    areas.Write("game/bytes.bin", std::string("ab\0\xFF", 4));
    // A wrong starting value, so that the size checked below must have been set by the call.
    size_t size = 99;
    uint8_t* block = LoadSave_LoadWholeFile((areas.Game() + "/bytes.bin").c_str(), &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 4u);
    // The block is one byte longer than the reported size, and that byte is zero, so text files
    // can be used as C strings. It is not counted in size.
    EXPECT_EQ(block[4], 0);
    EXPECT_EQ(TakeBlock(block, size), std::string("ab\0\xFF", 4));

    areas.Write("game/empty.txt", "");
    block = LoadSave_LoadWholeFile((areas.Game() + "/empty.txt").c_str(), &size);
    // An empty file still gives a block, which must be freed. Null is therefore left to mean that
    // loading failed.
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(block[0], 0);
    MM_FREE(block);

    EXPECT_EQ(LoadSave_LoadWholeFile((areas.Game() + "/missing").c_str(), &size), nullptr);
    EXPECT_EQ(LoadSave_LoadWholeFile(areas.Game().c_str(), &size), nullptr); // a folder
    EXPECT_EQ(LoadSave_LoadWholeFile(nullptr, &size), nullptr);
    EXPECT_EQ(LoadSave_LoadFromProgramDir("missing.txt", nullptr), nullptr);
}

TEST_F(LoadSaveTest, SavesGoToTheSaveAreaOnly)
{
    // The slots folder does not exist beforehand; saving creates it on the way.
    EXPECT_TRUE(LoadSave_SaveToSaveArea("slots/one.sav", "first", 5));
    EXPECT_EQ(areas.Read("saves/Test Game/slots/one.sav"), "first");
    EXPECT_TRUE(LoadSave_SaveToSaveArea("slots/one.sav", "2", 1)); // replaces the whole file
    EXPECT_EQ(areas.Read("saves/Test Game/slots/one.sav"), "2");
    EXPECT_TRUE(LoadSave_ExistsInSaveArea("slots/one.sav"));
    EXPECT_FALSE(LoadSave_BundleFileExists("slots/one.sav"));

    size_t size = 0;
    uint8_t* block = LoadSave_LoadFromSaveArea("slots/one.sav", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(TakeBlock(block, size), "2");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadSave_SaveToSaveArea("../escape.sav", "x", 1));
    EXPECT_FALSE(LoadSave_SaveToSaveArea("/tmp/escape.sav", "x", 1));
    testing::internal::GetCapturedStdout();
    // Joined straight onto the save area, "../escape.sav" would land in the saves folder, so that
    // is where a stray file is looked for.
    EXPECT_FALSE(areas.Exists("saves/escape.sav"));

    // A folder where the file should go: false, the folder stays, no stray file is left.
    std::filesystem::create_directories(areas.SaveArea() + "taken.sav");
    EXPECT_FALSE(LoadSave_SaveToSaveArea("taken.sav", "x", 1));
    EXPECT_TRUE(File_DirectoryExists((areas.SaveArea() + "taken.sav").c_str()));
    // Counting the entries catches a leftover under whatever name the failed save might have used.
    // The slots folder comes from the first save above, so a third entry would be the stray.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(areas.SaveArea()))
        ++entries;
    EXPECT_EQ(entries, 2); // slots/ and taken.sav/
}

TEST_F(LoadSaveTest, DeleteOnlyInTheSaveArea)
{
    areas.Write("game/bundled.txt", "keep");
    areas.Write("saves/Test Game/old.txt", "x");
    EXPECT_TRUE(LoadSave_DeleteFile("old.txt"));
    EXPECT_FALSE(areas.Exists("saves/Test Game/old.txt"));
    // The file is already gone, and deleting a missing file reports false.
    EXPECT_FALSE(LoadSave_DeleteFile("old.txt"));
    // The name is mapped to the save area, where no such file exists, so the copy in the game's
    // folder is not touched.
    EXPECT_FALSE(LoadSave_DeleteFile("bundled.txt"));
    EXPECT_EQ(areas.Read("game/bundled.txt"), "keep");
    std::filesystem::create_directories(areas.SaveArea() + "folder");
    EXPECT_FALSE(LoadSave_DeleteFile("folder"));
    EXPECT_TRUE(File_DirectoryExists((areas.SaveArea() + "folder").c_str()));
}

TEST_F(LoadSaveTest, FileExistsAndWFOpen)
{
    // The name holds the two UTF-8 bytes of an accented letter. The path lies directly under the
    // root, outside both areas, and is opened as given without mapping.
    const std::string path = areas.Root() + "/caf\xC3\xA9.log";
    FILE* file = LoadSave_WFOpen(path.c_str(), "a+");
    ASSERT_NE(file, nullptr);
    std::fputs("line\n", file);
    std::fclose(file);
    EXPECT_EQ(areas.Read("caf\xC3\xA9.log"), "line\n");
    EXPECT_TRUE(LoadSave_FileExists(path.c_str()));
    EXPECT_FALSE(LoadSave_FileExists(areas.Root().c_str()));
    EXPECT_FALSE(LoadSave_FileExists(nullptr));
    EXPECT_EQ(LoadSave_WFOpen(nullptr, "r"), nullptr);
    EXPECT_EQ(LoadSave_WFOpen(path.c_str(), nullptr), nullptr);
}

// ---- emulated streams ----------------------------------------------------------------------

TEST_F(LoadSaveTest, StreamReadsTheGameFolderCopyFirst)
{
    areas.Write("game/both.txt", "from game");
    areas.Write("saves/Test Game/both.txt", "from save");
    areas.Write("saves/Test Game/only-save.txt", "save");
    LoadSave_FILE* file = LoadSave_FOpen("both.txt", "r");
    ASSERT_NE(file, nullptr);
    char text[16] = {};
    // Asks for 16 bytes and gets the 9 there are. The array starts zeroed, so the text stays
    // terminated for the comparison below.
    EXPECT_EQ(LoadSave_FRead(text, 1, sizeof text, file), 9u);
    EXPECT_STREQ(text, "from game");
    EXPECT_TRUE(LoadSave_FClose(file));

    file = LoadSave_FOpen("only-save.txt", "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(LoadSave_FGetc(file), 's');
    EXPECT_TRUE(LoadSave_FClose(file));

    EXPECT_EQ(LoadSave_FOpen("missing.txt", "r"), nullptr);
    EXPECT_EQ(LoadSave_FOpen("missing.txt", ""), nullptr);
    EXPECT_EQ(LoadSave_FOpen(nullptr, "r"), nullptr);
}

TEST_F(LoadSaveTest, StreamGetcTellsTheEndFromTheByteFF)
{
    areas.Write("game/ff.bin", std::string("A\xFF\0", 3));
    LoadSave_FILE* file = LoadSave_FOpen("ff.bin", "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(LoadSave_FGetc(file), 'A');
    EXPECT_FALSE(LoadSave_FEof(file));
    // The byte comes back as 255, not as a negative char, which would equal EOF and look like the
    // end of the file.
    EXPECT_EQ(LoadSave_FGetc(file), 0xFF);
    EXPECT_EQ(LoadSave_FGetc(file), 0);
    // True as soon as the third byte is read. C's feof would need one more read that fails.
    EXPECT_TRUE(LoadSave_FEof(file));
    EXPECT_EQ(LoadSave_FGetc(file), EOF);
    EXPECT_EQ(LoadSave_FGetc(file), EOF);
    // The two reads at the end did not move the position past the data.
    EXPECT_EQ(LoadSave_FTell(file), 3);
    EXPECT_TRUE(LoadSave_FClose(file));
    EXPECT_EQ(LoadSave_FGetc(nullptr), EOF);
}

TEST_F(LoadSaveTest, StreamTextModeSkipsTheByteOrderMark)
{
    // The escape \xBF ends here because 'h' is no hex digit. Text starting with a letter from a to
    // f would be drawn into it.
    areas.Write("game/bom.txt", "\xEF\xBB\xBFhi");
    areas.Write("game/onlybom.txt", "\xEF\xBB\xBF");
    areas.Write("game/short.txt", "\xEF\xBB");
    struct Case
    {
        const char* name;
        const char* mode;
        // An int, since a row may expect EOF as well as a byte value such as 0xEF. The two-byte
        // file expects its first byte back, because an incomplete mark is ordinary content.
        int first;
    } cases[] = {
        {"bom.txt", "rt", 'h'},
        {"bom.txt", "rb", 0xEF},
        {"onlybom.txt", "rt", EOF},
        {"short.txt", "rt", 0xEF},
    };
    for (const Case& c : cases) {
        LoadSave_FILE* file = LoadSave_FOpen(c.name, c.mode);
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(LoadSave_FGetc(file), c.first) << c.name << " " << c.mode;
        LoadSave_FClose(file);
    }
}

TEST_F(LoadSaveTest, StreamWriteTextMakesCrLf)
{
    struct Case
    {
        const char* text;
        const char* stored;
        // Counts the bytes stored, not those passed in: "a\nb\r\n" has 5 characters and becomes 6,
        // as the lone LF gains a CR and the existing pair is left as it is.
        size_t result;
    } cases[] = {
        {"a\nb\r\n", "a\r\nb\r\n", 6}, {"\n", "\r\n", 2},         {"", "", 0}, {"x", "x", 1},
        {"\r\n\n", "\r\n\r\n", 4},     {"\n\nz", "\r\n\r\nz", 5},
    };
    for (const Case& c : cases) {
        LoadSave_FILE* file = LoadSave_FOpen("text.txt", "w");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(LoadSave_FWriteText(file, c.text), c.result) << c.text;
        EXPECT_TRUE(LoadSave_FClose(file));
        // The file is read only after the close, since that is when the stream's content reaches
        // the disk.
        EXPECT_EQ(areas.Read("saves/Test Game/text.txt"), c.stored) << c.text;
    }
}

TEST_F(LoadSaveTest, StreamEolnAndReals)
{
    areas.Write("game/numbers.txt", " 12.5 -3e2\r\n7 x");
    LoadSave_FILE* file = LoadSave_FOpen("numbers.txt", "r");
    ASSERT_NE(file, nullptr);
    double value = -1;
    // The leading space is skipped but not counted: " 12.5" gives 4.
    EXPECT_EQ(LoadSave_FReadReal(file, &value), 4u);
    EXPECT_EQ(value, 12.5);
    EXPECT_FALSE(LoadSave_FEoln(file));
    EXPECT_EQ(LoadSave_FReadReal(file, &value), 4u);
    EXPECT_EQ(value, -300.0);
    EXPECT_TRUE(LoadSave_FEoln(file)); // before CR
    EXPECT_EQ(LoadSave_FGetc(file), '\r');
    EXPECT_TRUE(LoadSave_FEoln(file)); // before LF
    // Line ends count as space before a number, so the LF is passed over and only the "7" is
    // counted.
    EXPECT_EQ(LoadSave_FReadReal(file, &value), 1u);
    EXPECT_EQ(value, 7.0);
    EXPECT_EQ(LoadSave_FReadReal(file, &value), 0u); // "x" is no number
    // A failed read sets the value to 0 and does not leave the 7 from the read before.
    EXPECT_EQ(value, 0.0);
    // The space at offset 13 was skipped and reading stopped on the "x" at 14, which remains for
    // the next read.
    EXPECT_EQ(LoadSave_FTell(file), 14);
    LoadSave_FSeek(file, 0, SEEK_END);
    EXPECT_TRUE(LoadSave_FEoln(file)); // at the end
    EXPECT_EQ(LoadSave_FReadReal(file, &value), 0u);
    LoadSave_FClose(file);
}

TEST_F(LoadSaveTest, StreamReadRealStopsAtTheEndOfTheData)
{
    // The stream ends after "123" although the bytes after it in memory are digits too.
    LoadSave_FILE* file = LoadSave_FOpen("n.txt", "w");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(LoadSave_FWrite("1234567", 1, 7, file), 7u);
    // Shortens the stream by hand while its buffer still holds "4567", so a parser that looked for
    // a terminator instead of the size would return 1234567.
    file->size = 3;
    LoadSave_FSeek(file, 0, SEEK_SET);
    double value = 0;
    EXPECT_EQ(LoadSave_FReadReal(file, &value), 3u);
    EXPECT_EQ(value, 123.0);
    EXPECT_TRUE(LoadSave_FEof(file));
    EXPECT_TRUE(LoadSave_FClose(file));

    // A long run of digits is read whole, not cut.
    std::string digits(300, '0');
    digits += "42";
    file = LoadSave_FOpen("n.txt", "w");
    LoadSave_FWrite(digits.data(), 1, digits.size(), file);
    LoadSave_FSeek(file, 0, SEEK_SET);
    EXPECT_EQ(LoadSave_FReadReal(file, &value), digits.size());
    EXPECT_EQ(value, 42.0);
    LoadSave_FClose(file);
}

TEST_F(LoadSaveTest, StreamBlocksAndSeeks)
{
    LoadSave_FILE* file = LoadSave_FOpen("blocks.bin", "wb");
    ASSERT_NE(file, nullptr);
    const int32_t values[5] = {1, -2, 3, 0x7FFFFFFF, 5};
    EXPECT_EQ(LoadSave_FWrite(values, sizeof(int32_t), 5, file), 5u);
    EXPECT_EQ(LoadSave_FTell(file), 20);
    EXPECT_EQ(LoadSave_FSeek(file, 0, SEEK_SET), 0);
    int32_t back[5] = {};
    EXPECT_EQ(LoadSave_FRead(back, sizeof(int32_t), 5, file), 5u);
    EXPECT_EQ(std::memcmp(back, values, sizeof values), 0);

    // Returns the new position, here 20 - 6 = 14, unlike C's fseek, which returns 0 on success.
    EXPECT_EQ(LoadSave_FSeek(file, -6, SEEK_END), 14);
    // From 14 to 20 there are 6 bytes, enough for one 4-byte element. The position stops at 18 and
    // the last 2 bytes stay unread.
    EXPECT_EQ(LoadSave_FRead(back, sizeof(int32_t), 5, file), 1u); // whole elements only
    EXPECT_EQ(LoadSave_FTell(file), 18);
    EXPECT_EQ(LoadSave_FSeek(file, 100, SEEK_CUR), 20); // kept within the stream
    EXPECT_EQ(LoadSave_FSeek(file, -100, SEEK_CUR), 0);
    // Adding the offset to the size would overflow here, so the limit has to be applied without
    // computing that sum.
    EXPECT_EQ(LoadSave_FSeek(file, INT64_MAX, SEEK_END), 20);
    EXPECT_EQ(LoadSave_FSeek(file, INT64_MIN, SEEK_END), 0);
    EXPECT_EQ(LoadSave_FSeek(file, 5, 7), 0);                  // unknown origin
    // The byte count, element size times 2, does not fit in size_t and would wrap around. The call
    // must return 0 before it reads from values.
    EXPECT_EQ(LoadSave_FWrite(values, SIZE_MAX, 2, file), 0u); // size overflow
    EXPECT_EQ(LoadSave_FWrite(values, 0, 2, file), 0u);

    // Overwriting in the middle keeps the length; writing on past the end extends it.
    LoadSave_FSeek(file, 16, SEEK_SET);
    // The first four bytes replace the last number at 16 to 19 and the other four extend the
    // stream from 20 to 24.
    EXPECT_EQ(LoadSave_FWrite("ABCDEFGH", 1, 8, file), 8u);
    EXPECT_EQ(LoadSave_FSeek(file, 0, SEEK_END), 24);
    EXPECT_TRUE(LoadSave_FClose(file));
    const std::string stored = areas.Read("saves/Test Game/blocks.bin");
    ASSERT_EQ(stored.size(), 24u);
    EXPECT_EQ(stored.substr(16), "ABCDEFGH");
}

TEST_F(LoadSaveTest, StreamWriteModes)
{
    areas.Write("game/log.txt", "abc");
    struct Case
    {
        const char* mode;
        const char* written;
        const char* stored;
    } cases[] = {
        {"w", "d", "d"},    // starts empty
        {"a", "d", "abcd"}, // reads the file, writes at its end
        {"r+", "d", "dbc"}, // reads the file, writes at its start
        {"w+", "d", "d"},   // "+" writes without reading
    };
    for (const Case& c : cases) {
        // Removes what the previous row saved, so each mode starts with only the game's "abc" and
        // the file checked below must come from this row.
        std::filesystem::remove(areas.SaveArea() + "log.txt");
        LoadSave_FILE* file = LoadSave_FOpen("log.txt", c.mode);
        ASSERT_NE(file, nullptr) << c.mode;
        LoadSave_FWriteText(file, c.written);
        EXPECT_TRUE(LoadSave_FClose(file));
        EXPECT_EQ(areas.Read("saves/Test Game/log.txt"), c.stored) << c.mode;
        EXPECT_EQ(areas.Read("game/log.txt"), "abc"); // the game's folder is never written
    }

    // Appending to a file that exists nowhere yet makes it in the save area.
    LoadSave_FILE* file = LoadSave_FOpen("new/appended.txt", "a");
    ASSERT_NE(file, nullptr);
    // There is nothing to read, so the new stream is at its end from the start.
    EXPECT_TRUE(LoadSave_FEof(file));
    LoadSave_FWriteText(file, "x\n");
    EXPECT_TRUE(LoadSave_FClose(file));
    EXPECT_EQ(areas.Read("saves/Test Game/new/appended.txt"), "x\r\n");

    // A read-only handle writes nothing back.
    file = LoadSave_FOpen("log.txt", "r");
    LoadSave_FWriteText(file, "zzz");
    // Closing reports success although the text was dropped, because a read handle has nothing to
    // save.
    EXPECT_TRUE(LoadSave_FClose(file));
    EXPECT_EQ(areas.Read("game/log.txt"), "abc");
}

TEST_F(LoadSaveTest, StreamReportsAFailedSaveAtClose)
{
    LoadSave_FILE* file = LoadSave_FOpen("blocked.txt", "w");
    ASSERT_NE(file, nullptr);
    LoadSave_FWriteText(file, "data");
    // The folder is made after opening and writing have succeeded, so the failure can only show up
    // at close. Code that saves through a stream must therefore check what LoadSave_FClose
    // returns.
    std::filesystem::create_directories(areas.SaveArea() + "blocked.txt"); // a folder in the way
    testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadSave_FClose(file));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "Error! could not save file '" + areas.SaveArea() + "blocked.txt'.\n");

    // A name the save area refuses gives no handle that writes.
    testing::internal::CaptureStdout();
    // Unlike the blocked file above, a refused name is already caught when opening, so no data is
    // collected for it.
    EXPECT_EQ(LoadSave_FOpen("../outside.txt", "w"), nullptr);
    EXPECT_EQ(LoadSave_FOpen("/etc/passwd", "a"), nullptr);
    testing::internal::GetCapturedStdout();
    // Closing a null handle counts as success, so a caller can close after a failed open.
    EXPECT_TRUE(LoadSave_FClose(nullptr));
}
