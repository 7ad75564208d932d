/*
 * Exercises IniFile as a document that is parsed from text or a file, edited, and turned back into
 * text, then checks how the game options are taken from such a document. Parsing and writing both
 * put the newest section and entry at the head of a linked list, so parsed text comes back in
 * reverse order and a second round trip restores it. Two helpers give the views that are compared:
 * one walks the lists, the other takes the serialised text. Tests that touch files create a
 * TestFileAreas first, and saving happens through a special command key or through serialising
 * while changes are unsaved.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Base/IniFile.h"
#include "Debug/Debug_Overlay.h"
#include "Platform/MemoryManager.h"
#include "Base/Options.h"
#include "Support/Support_Clock.h"
#include "support/FileAreas.h"

namespace {

namespace fs = std::filesystem;

// Takes ownership of the text that Serialise returns and releases it with MM_FREE. A null result
// becomes an empty string. On a document with a file name and unsaved changes the call also tries
// to write the file, so it is not a pure read.
std::string Serialised(IniFile& ini)
{
    char* text = ini.Serialise();
    std::string result = text != nullptr ? text : "";
    MM_FREE(text);
    return result;
}

// Every (section, key, value) in list order.
using Triples = std::vector<std::vector<std::string>>;
// Flattens the nested lists from head to tail, so the newest item comes first. A section without
// entries adds nothing to the result.
Triples Contents(const IniFile& ini)
{
    Triples all;
    for (const IniSection* s = ini.GetSections(); s != nullptr; s = s->next)
        for (const IniEntry* e = s->entries; e != nullptr; e = e->next)
            all.push_back({s->name, e->key, e->value});
    return all;
}

// Mixes a bare value, spaces around the equals sign, single quotes and a trailing comment, so one
// text covers both the reading rules and the normalised output.
const char kExample[] = "[a]\nx=1\ny = 'two words' ; note\n[b]\nz=3\n";

} // namespace

TEST(IniFile, ExampleParsesAndSerialisesByteForByte)
{
    IniFile ini;
    ASSERT_TRUE(ini.OpenFromString(kExample));
    EXPECT_STREQ(ini.ReadString("a", "x", nullptr), "1");
    EXPECT_STREQ(ini.ReadString("a", "y", nullptr), "two words");
    EXPECT_STREQ(ini.ReadString("b", "z", nullptr), "3");
    EXPECT_EQ(ini.GetFileName(), nullptr);
    EXPECT_FALSE(ini.IsDirty());

    // Section b was parsed last and comes first, and y precedes x for the same reason. The lines
    // take 5 + 7 + 5 + 15 + 7 = 39 bytes with their CR LF ends, and GetTextSize must give exactly
    // that, without a terminating zero.
    const std::string expected = "[b]\r\nz=\"3\"\r\n[a]\r\ny=\"two words\"\r\nx=\"1\"\r\n";
    EXPECT_EQ(ini.GetTextSize(), expected.size());
    EXPECT_EQ(Serialised(ini), expected);

    // Reading the written text back gives the same document in the reverse order.
    IniFile again;
    again.OpenFromString(expected.c_str());
    EXPECT_EQ(Serialised(again), "[a]\r\nx=\"1\"\r\ny=\"two words\"\r\n[b]\r\nz=\"3\"\r\n");
}

TEST(IniFile, TolerantReading)
{
    struct Case
    {
        const char* name;
        std::string text;
        Triples expected;
    };
    // Expected triples are newest first. In the dropped-entry case "a=" and "c= ; gone" have
    // nothing left once the comment is cut, so only b and d remain, with d in front.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v", {{"s", "k", "v"}}},
        {"text before the first section", "k=1\njunk\n[s]\nk=2", {{"s", "k", "2"}}},
        {"comments and blank lines",
         "; top\n# more\n\n[s] ; after header\n  # indented\n\tk = v # inline\n",
         {{"s", "k", "v"}}},
        {"empty value drops the entry, next line kept",
         "[s]\na=\nb=2\nc= ; gone\nd=4",
         {{"s", "d", "4"}, {"s", "b", "2"}}},
        {"empty quotes keep an empty value", "[s]\nk=\"\"", {{"s", "k", ""}}},
        {"line without =", "[s]\nnothing here\nk=1", {{"s", "k", "1"}}},
        {"header without ] drops its entries", "[s]\na=1\n[broken\nb=2\n[t]\nc=3", {{"t", "c", "3"}, {"s", "a", "1"}}},
        {"CR-only line ends", "[s]\rk=1\rj=2\r", {{"s", "j", "2"}, {"s", "k", "1"}}},
        {"CR LF line ends, no final break", "[s]\r\nk=1\r\nj=2", {{"s", "j", "2"}, {"s", "k", "1"}}},
        {"quotes",
         "[s]\na=\"x 'y' z\" rest\nb='say \"hi\"'\nc=\"open\nd=it's",
         {{"s", "d", "it's"}, {"s", "c", "open"}, {"s", "b", "say \"hi\""}, {"s", "a", "x 'y' z"}}},
        {"section names verbatim, keys trimmed",
         "[ spaced name ]\n key with space \t= v \t\n",
         {{" spaced name ", "key with space", "v"}}},
        {"a value never runs into the next line", "[s]\nk=\\\nj=2", {{"s", "j", "2"}, {"s", "k", "\\"}}},
        {"no sections at all", "k=v\nj=w\n", {}},
        {"empty text", "", {}},
    };
    // Each case gets its own document, so entries of one text cannot show up in the next. The
    // label is printed on a mismatch.
    for (const Case& c : cases) {
        IniFile ini;
        ini.OpenFromString(c.text.c_str());
        EXPECT_EQ(Contents(ini), c.expected) << c.name;
    }
}

TEST(IniFile, ReadWriteAndDelete)
{
    IniFile ini;
    EXPECT_TRUE(ini.WriteString("s", "k", "1"));
    EXPECT_TRUE(ini.IsDirty());
    EXPECT_TRUE(ini.WriteString("s", "k", "2"));
    // A null value is stored as an empty string; the key exists afterwards.
    EXPECT_TRUE(ini.WriteString("s", "n", nullptr));
    EXPECT_TRUE(ini.WriteString("t", "k", "other"));
    // Overwriting k changes its value in place: it stays behind n, which was added later, and no
    // second k appears. Section t is newest and leads.
    EXPECT_EQ(Contents(ini), (Triples{{"t", "k", "other"}, {"s", "n", ""}, {"s", "k", "2"}}));
    // Section and key names are case-sensitive, so both "K" and "S" miss and the caller's default
    // is returned.
    EXPECT_STREQ(ini.ReadString("s", "K", "default"), "default");
    EXPECT_STREQ(ini.ReadString("S", "k", "default"), "default");
    EXPECT_EQ(ini.ReadString("s", "missing", nullptr), nullptr);
    EXPECT_FALSE(ini.WriteString(nullptr, "k", "v"));
    EXPECT_FALSE(ini.WriteString("s", nullptr, "v"));

    Serialised(ini);
    EXPECT_TRUE(ini.IsDirty()) << "no file name: nothing written, still unsaved";

    EXPECT_FALSE(ini.DeleteKey("s", "missing"));
    EXPECT_FALSE(ini.DeleteKey("missing", "k"));
    EXPECT_TRUE(ini.DeleteKey("s", "k"));
    EXPECT_EQ(ini.FindKey("s", "k"), nullptr);
    EXPECT_FALSE(ini.DeleteSection("missing"));
    EXPECT_TRUE(ini.DeleteSection("t"));
    EXPECT_EQ(Contents(ini), (Triples{{"s", "n", ""}}));
    EXPECT_EQ(Serialised(ini), "[s]\r\nn=\"\"\r\n");
}

// The default -5 is used only when the key is missing. A present value without leading digits,
// such as "abc", reads as 0, and values beyond the int range stop at its limits.
TEST(IniFile, ReadIntTakesLeadingDigits)
{
    IniFile ini;
    ini.OpenFromString("[n]\na=42\nb=-7x\nc=abc\nd=\" +12\"\ne=99999999999\nf=-99999999999\ng=3.9\n");
    // The smallest int is spelled -2147483647 - 1 because 2147483648 does not fit an int literal.
    // The quotes around d keep its leading space, so that case also covers skipping a space and a
    // plus sign.
    const std::pair<const char*, int> cases[] = {
        {"a", 42}, {"b", -7}, {"c", 0}, {"d", 12}, {"e", 2147483647}, {"f", -2147483647 - 1}, {"g", 3}, {"missing", -5},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(ini.ReadInt("n", key, -5), expected) << key;
}

// WriteString must refuse whatever could not be read back unchanged. A key beginning with "["
// would be read as a header, one with "=" would split early, and line breaks would start new
// lines.
TEST(IniFile, HostileTextsRoundTripOrAreRefused)
{
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
        bool stored;
    };
    // A value with both kinds of quotes can only be written bare, so it is accepted only if the
    // bare form survives reading. "it's \"both\"" does; a leading quote, outer spaces or a comment
    // mark would change it, and those are refused.
    const Case cases[] = {
        {"s", "k", "plain", true},
        {"s", "k", "say \"hi\"", true},    // written between single quotes
        {"s", "k", "it's \"both\"", true}, // written bare
        {"s", "k", "[x]", true},
        {"s", "k", "  padded  ", true},
        {"s", "k", "a = b ; c # d", true},
        {"s", "k", "", true},
        {"s", "k", "'single'", true},
        {"s", "k\"q", "v", true},
        {"[s", "k", "v", true},
        {"s", "[x]", "v", false},
        {"s", "k", "x\"\r\n[evil]\r\ninjected=\"1", false},
        {"s", "k", "line1\nline2", false},
        {"s", "k", "cr\ronly", false},
        {"s", "k", "\"both' # comment", false},
        {"s", "k", " it's \"padded\"", false},
        {"s", "k", "'both\"", false},
        {"s", "[x]\r\nevil", "v", false},
        {"s", "a=b", "v", false},
        {"s", "k\nj", "v", false},
        {"s", " k", "v", false},
        {"s", "k ", "v", false},
        {"s", "#k", "v", false},
        {"s", ";k", "v", false},
        {"s]\r\n[t", "k", "v", false},
        {"s\n", "k", "v", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.section + "] " + c.key + " = " + c.value);
        IniFile ini;
        ini.OpenFromString("[keep]\nx=1\n");
        // The baseline is taken after parsing, in normalised form, so a refused write can be
        // compared byte for byte.
        const std::string before = Serialised(ini);
        EXPECT_EQ(ini.WriteString(c.section, c.key, c.value), c.stored);

        // Whatever was written, the text reads back as exactly the same document.
        const std::string text = Serialised(ini);
        EXPECT_EQ(ini.GetTextSize(), text.size());
        IniFile reread;
        reread.OpenFromString(text.c_str());
        // One reading reverses the list order, and the second reverses it again. Only then can the
        // contents be compared with the original in order.
        const std::string rewritten = Serialised(reread);
        IniFile twice;
        twice.OpenFromString(rewritten.c_str());
        EXPECT_EQ(Contents(twice), Contents(ini));
        if (c.stored) {
            EXPECT_STREQ(reread.ReadString(c.section, c.key, nullptr), c.value);
        } else {
            EXPECT_EQ(text, before);
            EXPECT_EQ(Contents(reread), (Triples{{"keep", "x", "1"}}));
        }
    }
}

// Double quotes are the normal form and protect the "#" in k. A value containing double quotes
// moves to single quotes, and one containing both kinds is written without any.
TEST(IniFile, PlainValuesKeepTheirForm)
{
    IniFile ini;
    ini.WriteString("s", "k", "it's # here");
    ini.WriteString("s", "q", "say \"hi\"");
    ini.WriteString("s", "b", "it's \"both\"");
    EXPECT_EQ(Serialised(ini), "[s]\r\nb=it's \"both\"\r\nq='say \"hi\"'\r\nk=\"it's # here\"\r\n");
}

TEST(IniFile, SystemCommandFlushWritesTheFile)
{
    TestFileAreas areas;
    const char* name = "deep/er/scores.ini";
    IniFile ini(name, true);
    EXPECT_STREQ(ini.GetFileName(), name);
    EXPECT_EQ(ini.GetSections(), nullptr);
    ASSERT_TRUE(ini.WriteString("scores", "best", "120"));
    EXPECT_FALSE(areas.Exists("saves/Test Game/deep/er/scores.ini"));

    // Any other key of the command section is ignored and stores nothing.
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "LATER"));
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "OTHER", "NOW"));
    EXPECT_FALSE(areas.Exists("saves/Test Game/deep/er/scores.ini"));

    // The document is written into the save area, folders and all.
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(areas.Read("saves/Test Game/deep/er/scores.ini"), "[scores]\r\nbest=\"120\"\r\n");
    EXPECT_FALSE(ini.IsDirty());
    // The command is carried out and not stored, so it can never end up in the saved text.
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);

    // A second object reads the file from disk, which shows that the flush stored the data and not
    // just the first object's memory.
    IniFile reopened(name, false);
    EXPECT_STREQ(reopened.ReadString("scores", "best", nullptr), "120");
    // Nothing changed: serialising does not write again.
    fs::remove(areas.SaveArea() + name);
    Serialised(reopened);
    EXPECT_FALSE(areas.Exists("saves/Test Game/deep/er/scores.ini"));
}

TEST(IniFile, FailedWriteKeepsChangesUnsaved)
{
    TestFileAreas areas;
    // A regular file stands where a folder is needed, so the folder cannot be created and the
    // write fails whatever the permissions of the user running the test.
    areas.Write("saves/Test Game/plain", "not a folder");
    IniFile ini("plain/inside.ini", true);
    ini.WriteString("s", "k", "v");
    // The text is still returned when the write fails; only the unsaved flag shows that the file
    // was not stored.
    EXPECT_EQ(Serialised(ini), "[s]\r\nk=\"v\"\r\n");
    EXPECT_TRUE(ini.IsDirty());
    ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
    EXPECT_TRUE(ini.IsDirty());

    // A name outside every allowed place is refused and the changes stay unsaved too.
    IniFile outside("/etc/engine-test-never.ini", true);
    outside.WriteString("s", "k", "v");
    outside.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
    EXPECT_TRUE(outside.IsDirty());
    EXPECT_FALSE(fs::exists("/etc/engine-test-never.ini"));
}

TEST(IniFile, ReadsFromTheSaveAreaFirstThenTheGameFolder)
{
    TestFileAreas areas;
    areas.Write("game/game.ini", "\xEF\xBB\xBF[save]\r\nlevel=3\r\nname=\"Ann\"\r\n");
    IniFile ini("game.ini", true);
    EXPECT_EQ(ini.ReadInt("save", "level", 0), 3);
    EXPECT_STREQ(ini.ReadString("save", "name", nullptr), "Ann");
    EXPECT_FALSE(ini.IsDirty());

    // The same name now exists in both places with different levels, 3 and 7, so the value read
    // tells which file won.
    areas.Write("saves/Test Game/game.ini", "[save]\r\nlevel=7\r\n");
    IniFile saved("game.ini", true);
    EXPECT_EQ(saved.ReadInt("save", "level", 0), 7);

    // A file found nowhere leaves an empty, usable document, and Parse reports false.
    IniFile empty("missing.ini", true);
    EXPECT_EQ(empty.GetSections(), nullptr);
    EXPECT_FALSE(empty.Parse());
}

// "options.ini" settings and the command line.
class OptionsIni : public testing::Test
{
protected:
    // Options are process-wide variables, so each test starts from a reset state. The sleep margin
    // is saved and set by hand to 10, the value the tests expect when the text does not name it.
    void SetUp() override
    {
        m_savedMargin = g_SleepMargin;
        g_SleepMargin = 10;
        Option_ResetShared();
    }
    void TearDown() override
    {
        // The reset comes before the margin is put back, so the saved value is the one that
        // remains.
        Option_ResetShared();
        g_SleepMargin = m_savedMargin;
    }

private:
    int m_savedMargin = 0;
};

TEST_F(OptionsIni, AppliesWindowsAndDefaultSections)
{
    TestFileAreas areas;
    areas.Write(
        "game/options.ini",
        "[Windows]\r\nVertexBufferMethod=2\r\nAlternateSyncMethod=1\r\nSleepMargin=-5\r\n"
        "[DEFAULT]\r\nOrientLandscape=0\r\nOrientPortrait=1\r\nOrientPortraitFlipped=False\r\nDebug=1\r\nTrace=1\r\n");
    IniFile ini("options.ini", true);
    Option_ApplyIni(&ini);
    EXPECT_EQ(g_VertexBufferMethod, kVertexBufferNone);
    EXPECT_TRUE(g_ManualVSync);
    // SleepMargin=-5 is raised to 0, so a negative margin never reaches the variable.
    EXPECT_EQ(g_SleepMargin, 0);
    EXPECT_FALSE(g_Orientations.landscape);
    // The text does not name this orientation, so it shows the state left by the reset.
    EXPECT_TRUE(g_Orientations.landscapeFlipped);
    EXPECT_TRUE(g_Orientations.portrait);
    EXPECT_FALSE(g_Orientations.portraitFlipped);
    EXPECT_TRUE(g_DebugMode);
    EXPECT_EQ(g_DebugOverlayOptions, 2u);
    EXPECT_TRUE(g_TraceCalls);
}

// All three command-line values are set before the document is applied, and each one differs from
// what the document asks for. Without the precedence the results would be kVertexBufferNone, false
// and 25.
TEST_F(OptionsIni, CommandLineBeatsOptionsIni)
{
    Option_SetVertexBufferMethodFromCommandLine(kVertexBufferMultiple);
    Option_SetManualVSyncFromCommandLine();
    Option_SetSleepMarginFromCommandLine(3);
    IniFile ini;
    ini.OpenFromString("[Windows]\nVertexBufferMethod=2\nAlternateSyncMethod=0\nSleepMargin=25\n");
    Option_ApplyIni(&ini);
    EXPECT_EQ(g_VertexBufferMethod, kVertexBufferMultiple);
    EXPECT_TRUE(g_ManualVSync);
    EXPECT_EQ(g_SleepMargin, 3);
}

TEST_F(OptionsIni, WindowsValues)
{
    struct Case
    {
        const char* text;
        int method;
        bool vsync;
        int margin;
    };
    // A nonzero sync value such as 7 counts as on, and methods 3 and -1 leave the shared method.
    // "junk" is present but has no digits, so the margin becomes 0, while the lower-case section
    // name matches nothing and leaves 10.
    const Case cases[] = {
        {"[Windows]\nVertexBufferMethod=1\nAlternateSyncMethod=7\nSleepMargin=4\n", kVertexBufferMultiple, true, 4},
        {"[Windows]\nVertexBufferMethod=3\nAlternateSyncMethod=0\n", kVertexBufferShared, false, 10},
        {"[Windows]\nVertexBufferMethod=-1\nSleepMargin=junk\n", kVertexBufferShared, false, 0},
        {"[windows]\nVertexBufferMethod=2\nSleepMargin=1\n", kVertexBufferShared, false, 10},
        {"", kVertexBufferShared, false, 10},
    };
    for (const Case& c : cases) {
        // The options must be reset for each case, since a text that leaves a setting out would
        // otherwise show the value of the case before it.
        Option_ResetShared();
        g_SleepMargin = 10;
        IniFile ini;
        ini.OpenFromString(c.text);
        Option_ApplyIni(&ini);
        EXPECT_EQ(g_VertexBufferMethod, c.method) << c.text;
        EXPECT_EQ(g_ManualVSync, c.vsync) << c.text;
        EXPECT_EQ(g_SleepMargin, c.margin) << c.text;
        EXPECT_FALSE(g_DebugMode) << c.text;
    }
    // A null document must be accepted; reaching the end of the test is the check.
    Option_ApplyIni(nullptr);
}
