/*
 * Builds small data files in memory, each holding one options chunk, runs them through
 * Option_Load() and compares the global option state with what the chunk said. Two layouts are
 * covered: one packs the switches into a flag word, the other gives each option a word of its own.
 * The results land in globals that outlive a test, so the fixture resets them around each one.
 * Refused chunks are checked too: they have to leave those globals as they were.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Option/Option_Chunk.h"
#include "Runner/Runner_Form.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Clock.h"
#include "support/DataFileWriter.h"
#include "support/OutputCapture.h"

namespace {

class OptionChunkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The tests on refused chunks compare against the defaults set here, such as a visible
        // cursor and no constants.
        Option_Init();
        g_FileSandboxOff = false;
        g_GameOptions.audioEngineOn = false;
        Clock_SetSleepMargin(10);
    }
    void TearDown() override
    {
        Option_Free();
        // The sandbox flag and the clock's margin live outside g_GameOptions and are changed by
        // loads (one test leaves the margin at 5), so they are put back by hand.
        g_FileSandboxOff = false;
        Clock_SetSleepMargin(10);
    }

    // Builds a file holding only the chunk and reads it; the image must outlive the reads.
    OptionLoadResult Load(const CDataFileWriter& writer)
    {
        m_file = writer.Build();
        // Two headers of eight bytes come before the body, so it starts at byte 16. The word at
        // 12, the last of the chunk's header, is its length.
        const uint8_t* body = m_file.data() + 8 + 8;
        const uint32_t length = DataFile_U32(m_file.data() + 12);
        // Stays in scope until the load returns, which keeps the loader's messages out of the test
        // output.
        COutputCapture quiet(STDOUT_FILENO);
        return Option_Load(body, length, m_file.data(), static_cast<uint32_t>(m_file.size()));
    }
    static std::vector<std::string> Names()
    {
        // Joining name and value in table order lets one comparison check the names, values, order
        // and number of the constants.
        std::vector<std::string> names;
        for (int i = 0; i < g_GameOptions.constantCount; ++i)
            names.push_back(std::string(g_GameOptions.constantNames[i]) + "=" + g_GameOptions.constantValues[i]);
        return names;
    }
    std::vector<uint8_t> m_file;
};

TEST_F(OptionChunkTest, FlagWordLayout)
{
    CDataFileWriter writer;
    // The cursor and Alt+Enter flags are left out on purpose, so both options must read false
    // below. The codes 2, 3 and 6 stand for depth, size and frequency.
    writer.OptionsNew(kOptionFlagAudio | kOptionFlagDisplayMode | kOptionFlagFreeze | kOptionFlagAbortErrors |
                          kOptionFlagSandboxOff,
                      0x0000FF, 2, 3, 6,
                      {{"@@SleepMargin", "5"},
                       {"A", "1"},
                       {"@@DrawColour", "0x0000FF"},
                       {"VersionMajor", "4"},
                       {"VersionMinor", "2"},
                       {"@@sleepmargin", "9"}});
    ASSERT_EQ(Load(writer), OptionLoadResult::Loaded);
    EXPECT_TRUE(g_GameOptions.audioEngineOn);
    EXPECT_FALSE(g_GameOptions.showCursor);
    EXPECT_TRUE(g_GameOptions.switchDisplayMode);
    EXPECT_FALSE(g_GameOptions.altEnterFullscreen);
    EXPECT_TRUE(g_GameOptions.freezeWhileInactive);
    EXPECT_TRUE(g_GameOptions.abortOnEveryError);
    EXPECT_TRUE(g_FileSandboxOff);
    // The colour keeps its byte order and gains a full alpha byte on top: 0x0000FF becomes
    // 0xFF0000FF.
    EXPECT_EQ(g_GameOptions.windowColourArgb, 0xFF0000FFu);
    const OptionDisplayMode mode = Option_GetDisplayMode();
    EXPECT_EQ(mode.bitsPerPixel, 32);
    EXPECT_EQ(mode.width, 800);
    EXPECT_EQ(mode.height, 600);
    EXPECT_EQ(mode.frequency, -1); // code 6 has no frequency
    // The special names are settings, not constants; letter case counts.
    EXPECT_TRUE(g_GameOptions.sleepMarginSet);
    EXPECT_EQ(g_GameOptions.sleepMargin, 5);
    // The margin must reach the clock as well as the options.
    EXPECT_EQ(Clock_GetSleepMargin(), 5);
    EXPECT_TRUE(g_GameOptions.drawColourSet);
    EXPECT_EQ(g_GameOptions.drawColour, 0x0000FFu);
    // Six entries went in and two were taken as settings. The lower-case name stays a constant,
    // and its 9 does not replace the margin of 5.
    EXPECT_EQ(Names(), (std::vector<std::string>{"A=1", "VersionMajor=4", "VersionMinor=2", "@@sleepmargin=9"}));
    // The version numbers are read out of constants that also stay in the list above.
    EXPECT_EQ(g_GameOptions.versionMajor, 4);
    EXPECT_EQ(g_GameOptions.versionMinor, 2);
}

TEST_F(OptionChunkTest, UnknownLayoutVersionChangesNothing)
{
    CDataFileWriter writer;
    // The final 3 is the layout version. The freeze flag, colour and constant are all non-default,
    // so applying any of them would show.
    writer.OptionsNew(kOptionFlagFreeze, 0x00FF00, 1, 1, 1, {{"A", "1"}}, 3);
    EXPECT_EQ(Load(writer), OptionLoadResult::WrongVersion);
    EXPECT_TRUE(g_GameOptions.showCursor);
    EXPECT_FALSE(g_GameOptions.freezeWhileInactive);
    EXPECT_EQ(g_GameOptions.windowColour, 0xFFFFFFu);
    EXPECT_EQ(g_GameOptions.constantCount, 0);
}

TEST_F(OptionChunkTest, OldLayoutOneWordPerOption)
{
    // Starting from true, against the fixture's false, exposes a loader that clears the flag.
    g_FileSandboxOff = true; // the old layout has no sandbox word
    CDataFileWriter writer;
    writer.OptionsOld({{8, 1}, {16, 0}, {32, 0x00FF00}, {36, 1}, {40, 1}, {44, 1}, {48, 5}, {60, 0}, {88, 7}, {128, 1}},
                      {{"", "dropped"}, {"B", "two"}, {"@@DrawColour", "0777"}, {"@@SleepMargin", "  -3x"}});
    ASSERT_EQ(Load(writer), OptionLoadResult::Loaded);
    EXPECT_TRUE(g_GameOptions.audioEngineOn);
    EXPECT_FALSE(g_GameOptions.showCursor);
    EXPECT_EQ(g_GameOptions.windowColour, 0x00FF00u);
    EXPECT_TRUE(g_GameOptions.switchDisplayMode);
    const OptionDisplayMode mode = Option_GetDisplayMode();
    EXPECT_EQ(mode.bitsPerPixel, 16);
    EXPECT_EQ(mode.width, 320);
    EXPECT_EQ(mode.frequency, 120);
    EXPECT_FALSE(g_GameOptions.altEnterFullscreen);
    EXPECT_TRUE(g_GameOptions.freezeWhileInactive);
    EXPECT_TRUE(g_GameOptions.abortOnEveryError);
    EXPECT_TRUE(g_FileSandboxOff);
    // A leading zero means octal, so the text 0777 is 511.
    EXPECT_EQ(g_GameOptions.drawColour, 0777u);
    // Reading skips the blanks and stops at the x.
    EXPECT_EQ(g_GameOptions.sleepMargin, -3);
    EXPECT_EQ(Clock_GetSleepMargin(), 0); // the clock never stores a negative margin
    // The entry with the empty name is dropped and the two special names become settings, which
    // leaves one constant.
    EXPECT_EQ(Names(), (std::vector<std::string>{"B=two"}));
}

TEST_F(OptionChunkTest, SpecialValueTexts)
{
    struct Signed
    {
        const char* text;
        int32_t value;
    };
    // Leading blanks and a sign are accepted, reading ends at the first character that is no
    // digit, and a text without digits gives 0.
    for (const Signed& c : {Signed{"12", 12}, Signed{" +7", 7}, Signed{"-4ms", -4}, Signed{"x", 0}, Signed{"", 0}})
        EXPECT_EQ(Option_ReadSignedDecimal(c.text), c.value) << c.text;
    struct Unsigned
    {
        const char* text;
        uint32_t value;
    };
    // The prefix picks the base: 0x is hexadecimal, a leading 0 octal. In "019" the 9 is no octal
    // digit, so reading stops after the 1. A value too large is clamped: wrapping 99999999999 to
    // 32 bits would give 1215752191 instead.
    for (const Unsigned& c :
         {Unsigned{"0x0000FF", 0xFF}, Unsigned{"0XfF", 0xFF}, Unsigned{"010", 8}, Unsigned{"019", 1},
          Unsigned{"255", 255}, Unsigned{"99999999999", 0xFFFFFFFFu}, Unsigned{"zz", 0}})
        EXPECT_EQ(Option_ReadUnsignedAuto(c.text), c.value) << c.text;
}

TEST_F(OptionChunkTest, DamagedChunksChangeNothing)
{
    CDataFileWriter shortChunk;
    // The body is 28 bytes long, while the constant count in the last case below sits at byte 60.
    shortChunk.Chunk("OPTN").I32(-1).I32(2).Zeros(20);
    EXPECT_EQ(Load(shortChunk), OptionLoadResult::Damaged);

    CDataFileWriter oldShort;
    // A first word other than -1 selects the old layout. These 104 bytes end before the word at
    // 128 that the old layout test fills.
    oldShort.Chunk("OPTN").U32(0).Zeros(100);
    EXPECT_EQ(Load(oldShort), OptionLoadResult::Damaged);

    CDataFileWriter badValue;
    CChunkBody& body = badValue.Chunk("OPTN");
    // Everything is valid up to the constant's value, whose offset lies far past the file. The
    // freeze flag must still read false afterwards, so a load checks the constants before it
    // applies any option.
    body.I32(-1).I32(2).U32(kOptionFlagFreeze).Zeros(48).U32(1).String("A").U32(0xFFFFFFF0u);
    EXPECT_EQ(Load(badValue), OptionLoadResult::Damaged);
    EXPECT_FALSE(g_GameOptions.freezeWhileInactive);
    EXPECT_EQ(g_GameOptions.constantCount, 0);
}

} // namespace
