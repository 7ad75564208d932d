/*
 * Exercises the file layer from pure path text up to the disk: normalising and matching names,
 * whitelists, attributes and merged searches, creating and deleting folder trees, and the choice
 * of temp, save and game folders. Tests that touch the disk build their files under the root of a
 * TestFileAreas object. Texts returned from the memory manager go through Take, which copies and
 * frees them. Tests that change environment variables do so through ScopedEnv, because the
 * environment belongs to the whole process and would otherwise leak into later tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Platform.h"
#include "support/FileAreas.h"

namespace {

// Takes a memory-manager text and frees it.
std::string Take(char* text)
{
    // Building a std::string from a null pointer is undefined, and a visible marker keeps a null
    // result distinct from an empty text in the comparisons.
    if (text == nullptr)
        return "<null>";
    std::string copy = text;
    MM_FREE(text);
    return copy;
}

// Sets or clears environment variables for one scope and puts the old values back.
class ScopedEnv
{
public:
    // A null value removes the variable, which is not the same as setting it to an empty text.
    void Set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        // The old value is copied before the change, since setenv and unsetenv may invalidate the
        // pointer that getenv returned. An empty optional records that the variable did not exist.
        m_saved.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // Undoing runs backwards so that a name set twice ends at its first value: going from A to
        // B to C saves A then B, and restoring B then A leaves A.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace

// ---- path text -----------------------------------------------------------------------------

TEST(FilePath, NormaliseResolvesDotsAndSeparatorsOnTheText)
{
    // A ".." removes the part before it. With nothing left to remove, a relative path keeps it
    // (a/../../b gives ../b) while an absolute one drops it at the root (/a/../../b gives /b). A
    // final separator survives, and a path that cancels out becomes ".", though an empty one stays
    // empty.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a/b/../c", "a/c"},
        {"/a/../../b", "/b"},
        {"a\\b\\c", "a/b/c"},
        {"../x", "../x"},
        {"a/../../b", "../b"},
        {"a/..", "."},
        {"/", "/"},
        {"//a//b/", "/a/b/"},
        {"./a/./b", "a/b"},
        {"", ""},
        {"/..", "/"},
        {"C:\\Games\\x.sav", "C:/Games/x.sav"},
        {"dir/sub/", "dir/sub/"},
        {"/a/b/../../..", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Path_Normalise(c.in), c.out) << c.in;
}

TEST(FilePath, IsUnderMatchesOnlyAtASeparator)
{
    // The folder may be given with or without its final separator, and a path counts as under
    // itself with an empty rest. An empty folder contains nothing, whereas "/" contains /x.
    struct Case
    {
        const char* path;
        const char* folder;
        bool under;
        const char* rest;
    } cases[] = {
        {"/games/a/x", "/games/a", true, "x"},
        {"/games/a/x/y", "/games/a/", true, "x/y"},
        {"/games/ab", "/games/a", false, ""},
        {"/games/a", "/games/a/", true, ""},
        {"/x", "/", true, "x"},
        {"/games/a", "", false, ""},
        {"/Games/a/x", "/games/a", false, ""},
        {"/games", "/games/a", false, ""},
    };
    for (const Case& c : cases) {
        std::string_view rest = "<unset>";
        EXPECT_EQ(Path_IsUnder(c.path, c.folder, &rest), c.under) << c.path << " in " << c.folder;
        // The rest has a meaning only on a match, so rows that expect false do not compare it.
        if (c.under) {
            EXPECT_EQ(rest, c.rest) << c.path;
        }
    }
}

TEST(FilePath, TextFunctions)
{
    // Both kinds of slash separate, and the later one wins. The text before it is returned as
    // written, so a\b keeps its backslash. The flag decides whether the separator stays at the
    // end.
    EXPECT_EQ(Take(Path_GetDirectory("dir/file", false)), "dir");
    EXPECT_EQ(Take(Path_GetDirectory("dir/file", true)), "dir/");
    EXPECT_EQ(Take(Path_GetDirectory("a\\b/c", false)), "a\\b");
    EXPECT_EQ(Take(Path_GetDirectory("file", true)), "");
    EXPECT_EQ(Take(Path_GetDirectory(nullptr, true)), "");
    EXPECT_EQ(Take(Path_GetFileName("a\\b/c.txt")), "c.txt");
    EXPECT_EQ(Take(Path_GetFileName("plain")), "plain");
    // The extension starts at the last dot of the whole text, even when a separator follows that
    // dot.
    EXPECT_EQ(Take(Path_GetExtension("a.b\\c")), ".b\\c");
    EXPECT_EQ(Take(Path_GetExtension("archive.tar.gz")), ".gz");
    EXPECT_EQ(Take(Path_GetExtension("noext")), "");
    EXPECT_EQ(Take(Path_GetDrive("C:\\x")), "C:");
    EXPECT_EQ(Take(Path_GetDrive("/x")), "");

    // The function edits the text in place, so it needs a writable array and not a literal. The
    // second call shows that a text without a final backslash is left unchanged.
    char text[] = "folder\\";
    Path_StripTrailingBackslash(text);
    EXPECT_STREQ(text, "folder");
    Path_StripTrailingBackslash(text);
    EXPECT_STREQ(text, "folder");

    EXPECT_TRUE(File_IsDotEntry("."));
    EXPECT_TRUE(File_IsDotEntry(".."));
    EXPECT_FALSE(File_IsDotEntry("..."));
    EXPECT_FALSE(File_IsDotEntry(".hidden"));
    EXPECT_FALSE(File_IsDotEntry(nullptr));
}

TEST(FilePath, CaseInsensitiveNamesAndMasks)
{
    EXPECT_TRUE(File_NamesEqualIgnoringCase("Save.TXT", "save.txt"));
    // Letter case is folded on whole UTF-8 characters: C3 89 and C3 A9 are one letter in two
    // cases, which an ASCII-only comparison would miss.
    EXPECT_TRUE(File_NamesEqualIgnoringCase("\xC3\x89T\xC3\x89.txt", "\xC3\xA9t\xC3\xA9.TXT")); // ÉTÉ / été
    EXPECT_FALSE(File_NamesEqualIgnoringCase("a", "ab"));
    EXPECT_FALSE(File_NamesEqualIgnoringCase("\xC3", "\xC3\x89")); // a cut sequence is not a character

    // A mask has to cover the entire name, so *.txt rejects x.txt.bak. The mask *.* also accepts
    // names without a dot, and ? takes one character, not one byte: the two-byte É matches a
    // single ?.
    struct Case
    {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"level1.dat", "LEVEL?.DAT", true},
        {"a.txt", "*.*", true},
        {"noext", "*.*", true},
        {"abc", "a*c*", true},
        {"abc", "a*d", false},
        {"x.txt.bak", "*.txt", false},
        {"x.txt", "*.txt", true},
        {"ab", "a?b", false},
        {"\xC3\x89t\xC3\xA9", "?t?", true},
        {"", "*", true},
        {"aaa", "*a*a*a*", true},
        {"aa", "*a*a*a*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(File_MatchMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

// ---- whitelists ----------------------------------------------------------------------------

TEST(FileWhitelist, FolderEntriesByPrefixFileEntriesIgnoringCase)
{
    // The list is addressed through its head pointer, with null as the empty list. Adding returns
    // the stored, normalised path, or null when an empty path is refused.
    FileWhitelistEntry* list = nullptr;
    EXPECT_STREQ(FileWhitelist_Add(&list, "C:\\Items\\", true), "C:/Items/");
    FileWhitelist_Add(&list, "/items/", true);
    FileWhitelist_Add(&list, "/data/A.txt", false);
    EXPECT_EQ(FileWhitelist_Add(&list, "", false), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->path, "/data/A.txt"); // new entries go to the head

    EXPECT_TRUE(FileWhitelist_Contains(list, "/items/a/b.dat"));
    EXPECT_TRUE(FileWhitelist_Contains(list, "/items"));
    EXPECT_FALSE(FileWhitelist_Contains(list, "/Items/a/b.dat")); // folder entries keep letter case
    EXPECT_FALSE(FileWhitelist_Contains(list, "/itemsX/a"));      // only at a separator
    // The path is normalised before it is compared. On the raw text the prefix /items/ would
    // match, although the path really leads to /etc/passwd.
    EXPECT_FALSE(FileWhitelist_Contains(list, "/items/../etc/passwd"));
    EXPECT_TRUE(FileWhitelist_Contains(list, "C:\\Items\\a\\b.dat"));
    EXPECT_TRUE(FileWhitelist_Contains(list, "/data/a.TXT"));
    EXPECT_FALSE(FileWhitelist_Contains(list, "/data/A.txt.bak"));
    // This query looks at folder entries alone, so a file entry does not count even when its path
    // is identical.
    EXPECT_FALSE(FileWhitelist_ContainsFolder(list, "/data/A.txt"));
    EXPECT_TRUE(FileWhitelist_ContainsFolder(list, "/items/x"));
    EXPECT_FALSE(FileWhitelist_Contains(list, nullptr));

    FileWhitelist_Clear(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_FALSE(FileWhitelist_Contains(list, "/items/a"));
}

// ---- attributes and searches ---------------------------------------------------------------

class FileSearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both folders hold an a.txt, so a merged search meets a repeated name. The mixed-case
        // b.TXT, the dot file, the read-only file and the subfolders each give a filter or mask
        // something to separate.
        areas.Write("one/a.txt", "a");
        areas.Write("one/b.TXT", "b");
        areas.Write("one/.hidden", "h");
        areas.Write("one/ro.txt", "r");
        areas.Write("one/sub/inner.txt", "i");
        areas.Write("two/a.txt", "a2");
        areas.Write("two/c.txt", "c");
        areas.Write("two/folder/x", "x");
        ASSERT_EQ(chmod((areas.Root() + "/one/ro.txt").c_str(), 0444), 0);
    }
    std::vector<std::string> Find(const char* first, const char* second, int filter)
    {
        std::vector<std::string> list;
        // The full paths stay in local strings because the search receives pointers into them. A
        // null argument is passed on as null, meaning no search there, and not as an empty path.
        const std::string a = first != nullptr ? areas.Root() + "/" + first : std::string();
        const std::string b = second != nullptr ? areas.Root() + "/" + second : std::string();
        lastResult = File_FindFirst(list, first ? a.c_str() : nullptr, second ? b.c_str() : nullptr, filter);
        return list;
    }
    TestFileAreas areas;
    int lastResult = 0;
};

TEST_F(FileSearch, AttributesOfFilesAndFolders)
{
    const std::string one = areas.Root() + "/one/";
    EXPECT_EQ(File_GetAttributes((one + "a.txt").c_str()), FILE_ATTR_ARCHIVE);
    EXPECT_EQ(File_GetAttributes((one + "ro.txt").c_str()), FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE);
    EXPECT_EQ(File_GetAttributes((one + ".hidden").c_str()), FILE_ATTR_HIDDEN | FILE_ATTR_ARCHIVE);
    EXPECT_EQ(File_GetAttributes((one + "sub").c_str()), FILE_ATTR_DIRECTORY);
    EXPECT_EQ(File_GetAttributes((one + "sub/").c_str()), FILE_ATTR_DIRECTORY);
    // A result of 0 means nothing was found; the plain files here carry at least the archive bit,
    // so an existing one cannot be confused with a missing one.
    EXPECT_EQ(File_GetAttributes((one + "missing").c_str()), 0);
    EXPECT_EQ(File_GetAttributes((one + "*.TXT").c_str()), FILE_ATTR_ARCHIVE); // first match: a.txt
    EXPECT_EQ(File_GetAttributes((one + "r*").c_str()), FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE);
    EXPECT_EQ(File_GetAttributes(nullptr), 0);

    EXPECT_TRUE(File_Exists((one + "a.txt").c_str()));
    EXPECT_FALSE(File_Exists((one + "sub").c_str()));
    // The device exists but is not a regular file, so testing for mere existence would give the
    // wrong answer.
    EXPECT_FALSE(File_Exists("/dev/null"));
    EXPECT_FALSE(File_Exists((one + "missing").c_str()));
    EXPECT_TRUE(File_DirectoryExists((one + "sub").c_str()));
    EXPECT_FALSE(File_DirectoryExists((one + "a.txt").c_str()));
}

TEST_F(FileSearch, FilterDecidesFilesAndFolders)
{
    // The directory bit adds folders to the result, while the read-only and hidden bits narrow the
    // files to those that carry them. Names come sorted within each folder, the first folder's
    // before the second's, and the a.txt of "two" is missing because "one" already supplied it.
    struct Case
    {
        int filter;
        std::vector<std::string> names;
    } cases[] = {
        {0, {".hidden", "a.txt", "b.TXT", "ro.txt", "c.txt"}}, // files, no folders
        {FILE_ATTR_DIRECTORY, {".hidden", "a.txt", "b.TXT", "ro.txt", "sub", "c.txt", "folder"}},
        {FILE_ATTR_READONLY, {"ro.txt"}}, // read-only files only
        {FILE_ATTR_HIDDEN, {".hidden"}},
        {FILE_ATTR_READONLY | FILE_ATTR_DIRECTORY, {"ro.txt", "sub", "folder"}},
        {FILE_ATTR_SYSTEM, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Find("one/*", "two/*", c.filter), c.names) << "filter " << c.filter;
}

TEST_F(FileSearch, MasksMergeWithoutRepeatsAndReportAnEmptySecondSearch)
{
    EXPECT_EQ(Find("one/*.txt", "two/*.TXT", 0), (std::vector<std::string>{"a.txt", "b.TXT", "ro.txt", "c.txt"}));
    EXPECT_EQ(lastResult, 1);
    // The result tells how the last search went, not whether the list has names: three were found
    // in "one", yet the second mask matched nothing and the result is -1.
    EXPECT_EQ(Find("one/*.txt", "two/*.none", 0), (std::vector<std::string>{"a.txt", "b.TXT", "ro.txt"}));
    EXPECT_EQ(lastResult, -1);
    EXPECT_EQ(Find(nullptr, "two/c.txt", 0), (std::vector<std::string>{"c.txt"}));
    EXPECT_EQ(Find("missing/*", nullptr, 0), (std::vector<std::string>{}));
    EXPECT_EQ(lastResult, -1);

    // Names already in the list stay once.
    std::vector<std::string> list{"c.txt"};
    // Results are appended to what the caller already has, so c.txt keeps its place at the front
    // and only a.txt is new.
    File_FindFirst(list, (areas.Root() + "/two/*").c_str(), nullptr, 0);
    EXPECT_EQ(list, (std::vector<std::string>{"c.txt", "a.txt"}));
}

TEST_F(FileSearch, CaseFallbackFindsTheEntryOfAnotherLetterCase)
{
    const std::string folder = areas.Root() + "/";
    // Each part below the given folder is looked up regardless of letter case and replaced by the
    // spelling on disk. An empty text reports failure.
    EXPECT_EQ(File_FindIgnoringCase(folder, "ONE/SUB/Inner.TXT"), folder + "one/sub/inner.txt");
    EXPECT_EQ(File_FindIgnoringCase(folder, "one/a.txt"), folder + "one/a.txt");
    EXPECT_EQ(File_FindIgnoringCase(folder, "One/*.txt"), folder + "one/*.txt"); // a mask's folder
    EXPECT_EQ(File_FindIgnoringCase(folder, "one/nothing.txt"), "");
    // The target exists, but a path containing ".." is refused rather than resolved.
    EXPECT_EQ(File_FindIgnoringCase(folder, "one/../two/c.txt"), "");
}

// ---- folder trees --------------------------------------------------------------------------

TEST(FileTree, CreateMakesEveryMissingParent)
{
    TestFileAreas areas;
    const std::string deep = areas.Root() + "/x/y/z";
    EXPECT_TRUE(File_CreateDirectoryTree(deep.c_str()));
    EXPECT_TRUE(File_DirectoryExists(deep.c_str()));
    EXPECT_TRUE(File_CreateDirectoryTree((deep + "/").c_str())); // exists already
    EXPECT_FALSE(File_CreateDirectory(deep.c_str()));            // one folder: not when it exists
    EXPECT_FALSE(File_CreateDirectoryTree("nested"));            // relative without a separator
    EXPECT_FALSE(File_CreateDirectoryTree("rel/nested/more"));   // "rel" is missing and has no parent
    EXPECT_FALSE(File_CreateDirectoryTree(nullptr));
    EXPECT_FALSE(File_CreateDirectoryTree(""));

    // A regular file cannot serve as a parent folder, so the creation has to fail instead of
    // reporting an existing path as success.
    areas.Write("file", "x");
    EXPECT_FALSE(File_CreateDirectoryTree((areas.Root() + "/file/sub").c_str())); // a file in the way

    // Folders are made up to the last separator and the file itself is not created. A bare file
    // name needs no folder, so it succeeds, whereas the tree function rejects a bare name.
    EXPECT_TRUE(Directory_CreateForFile((areas.Root() + "/p/q/save.dat").c_str()));
    EXPECT_TRUE(File_DirectoryExists((areas.Root() + "/p/q").c_str()));
    EXPECT_FALSE(areas.Exists("p/q/save.dat"));
    EXPECT_TRUE(Directory_CreateForFile("nofolder.dat"));
}

TEST(FileTree, DeleteRemovesLinksButNeverFollowsThem)
{
    TestFileAreas areas;
    const std::string root = areas.Root();
    areas.Write("victim/keep.txt", "precious");
    areas.Write("victim-file.txt", "precious");
    areas.Write("tree/a.txt", "a");
    areas.Write("tree/sub/deeper/b.txt", "b");
    // The links sit at different depths and point at a folder, a file and nothing. Walking through
    // the folder link would delete keep.txt, and the dangling one has to be removed as a link,
    // since looking up its target fails.
    ASSERT_EQ(symlink((root + "/victim").c_str(), (root + "/tree/sub/link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink((root + "/victim-file.txt").c_str(), (root + "/tree/link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (root + "/tree/dangling").c_str()), 0);
    // On POSIX systems, removing a file needs write permission on its folder, not on the file, so
    // a read-only file must not stop the deletion.
    ASSERT_EQ(chmod((root + "/tree/a.txt").c_str(), 0444), 0);

    EXPECT_TRUE(File_DeleteDirectoryTree((root + "/tree").c_str()));
    EXPECT_FALSE(areas.Exists("tree"));
    EXPECT_EQ(areas.Read("victim/keep.txt"), "precious");
    EXPECT_EQ(areas.Read("victim-file.txt"), "precious");

    // A link given as the folder itself (with or without a final separator) is left alone.
    ASSERT_EQ(symlink((root + "/victim").c_str(), (root + "/top-link").c_str()), 0);
    EXPECT_FALSE(File_DeleteDirectoryTree((root + "/top-link").c_str()));
    // With a final separator the system resolves the link and reports the folder behind it, so a
    // link check on the path as given would miss it.
    EXPECT_FALSE(File_DeleteDirectoryTree((root + "/top-link/").c_str()));
    EXPECT_EQ(areas.Read("victim/keep.txt"), "precious");
    EXPECT_TRUE(areas.Exists("top-link"));

    EXPECT_FALSE(File_DeleteDirectoryTree((root + "/missing").c_str()));
    EXPECT_FALSE(File_DeleteDirectoryTree((root + "/victim-file.txt").c_str()));
    EXPECT_FALSE(File_DeleteDirectoryTree(nullptr));
    EXPECT_FALSE(File_DeleteDirectoryTree("/"));
}

// ---- environment, temp folder, platform folders -------------------------------------------

TEST(FileEnvironment, TempFolderOrder)
{
    // TMPDIR comes before TEMP, then TMP, and /tmp is the last resort. An empty variable counts as
    // unset: the final row skips TMPDIR and ends at /t3.
    struct Case
    {
        const char* tmpdir;
        const char* temp;
        const char* tmp;
        const char* expected;
    } cases[] = {
        {"/t1", "/t2", "/t3", "/t1"},        {nullptr, "/t2", "/t3", "/t2"}, {nullptr, nullptr, "/t3", "/t3"},
        {nullptr, nullptr, nullptr, "/tmp"}, {"", nullptr, "/t3", "/t3"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that each row's variables are restored before the next row
        // saves and sets its own.
        ScopedEnv env;
        env.Set("TMPDIR", c.tmpdir);
        env.Set("TEMP", c.temp);
        env.Set("TMP", c.tmp);
        // The folder is chosen here and kept for later queries, so this has to run after the
        // variables change.
        File_InitTempDirectory();
        EXPECT_EQ(Take(File_GetTempDirectory()), c.expected);
    }
    // By now the original environment is back; choosing again keeps the last row's folder from
    // staying in force for later tests.
    File_InitTempDirectory();
}

TEST(FileEnvironment, VariablesAndWorkingDirectory)
{
    ScopedEnv env;
    env.Set("FILE_TEST_VARIABLE", "caf\xC3\xA9");
    env.Set("FILE_TEST_UNSET", nullptr);
    EXPECT_EQ(Take(Env_GetVariableUTF8("FILE_TEST_VARIABLE")), "caf\xC3\xA9");
    EXPECT_EQ(Env_GetVariableUTF8("FILE_TEST_UNSET"), nullptr);
    EXPECT_EQ(Env_GetVariableUTF8(nullptr), nullptr);

    TestFileAreas areas;
    EXPECT_EQ(Take(File_GetWorkingDirectory()), areas.Work());
}

TEST(FilePlatform, GameNamesBecomeOneSafeFolder)
{
    // Separators and control characters become underscores, so the name stays a single path part.
    // A name that is just "." or ".." would point at an existing folder and loses its dots, but
    // "..a" is an ordinary name and keeps them.
    struct Case
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"My Game", "My Game"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"..", "__"},
        {".", "_"},
        {"x\x01y", "x_y"},
        {"", ""},
        {"..a", "..a"},
        {"../../etc", ".._.._etc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform_SanitiseFolderName(c.in), c.out) << c.in;

    // 200 characters make 400 bytes, above the 255-byte limit. Cutting at 255 would leave a lone
    // lead byte 0xC3, so 127 whole characters, 254 bytes, remain.
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "\xC3\xA9"; // two bytes each
    const std::string cut = Platform_SanitiseFolderName(longName);
    EXPECT_EQ(cut.size(), 254u); // 255 would split a character
    EXPECT_NE(static_cast<unsigned char>(cut.back()), 0xC3u);
}

TEST(FilePlatform, SaveAreaUnderTheUserDataFolder)
{
    ScopedEnv env;
    TestFileAreas areas;
    EXPECT_EQ(std::string(Win32_GetSaveAreaPath()), areas.SaveArea());

    // A null root lifts the override that put the save area inside the test folders, so the
    // environment decides from here on.
    Platform_SetSaveAreaRoot(nullptr);
    env.Set("XDG_DATA_HOME", (areas.Root() + "/xdg").c_str());
    Platform_SetGameName("../Sneaky/Game");
    EXPECT_EQ(std::string(Win32_GetSaveAreaPath()), areas.Root() + "/xdg/.._Sneaky_Game/");
    Platform_SetRoamingSaveArea(true); // the same place
    EXPECT_EQ(std::string(Win32_GetSaveAreaPath()), areas.Root() + "/xdg/.._Sneaky_Game/");
    Platform_SetRoamingSaveArea(false);

    // The XDG rules require an absolute path, so a relative value is ignored and the folder falls
    // back to .local/share under HOME.
    env.Set("XDG_DATA_HOME", "relative/not/allowed");
    env.Set("HOME", (areas.Root() + "/home").c_str());
    Platform_SetGameName("Game");
    EXPECT_EQ(std::string(Win32_GetSaveAreaPath()), areas.Root() + "/home/.local/share/Game/");

    // Without a game name there is no save area at all; joining an empty name would yield the data
    // folder shared by other programs.
    Platform_SetGameName("");
    EXPECT_STREQ(Win32_GetSaveAreaPath(), "");
}

TEST(FilePlatform, GameFolderAndExecutable)
{
    TestFileAreas areas;
    EXPECT_EQ(std::string(Win32_GetGameFolder()), areas.Game() + "/");
    // The file name is dropped after the last separator of either kind and backslashes are turned
    // round, so rel\dir/data.win gives rel/dir/ below the working directory.
    Platform_SetGameFile("rel\\dir/data.win"); // relative: taken against the current directory
    EXPECT_EQ(std::string(Win32_GetGameFolder()), areas.Work() + "/rel/dir/");
    Platform_SetGameFile(nullptr);
    EXPECT_STREQ(Win32_GetGameFolder(), "");

    const std::string exe = Win32_GetExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    // This ties the test to the name of its own binary; renaming the build target means changing
    // the name here too.
    EXPECT_EQ(std::filesystem::path(exe).filename(), "test_Support");
}
