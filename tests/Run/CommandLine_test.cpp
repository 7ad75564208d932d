/*
 * Checks how a command line becomes a token list and a set of program-wide settings. Text goes
 * through CommandLine_Parse, or an argument vector through CommandLine_ParseArguments; the tests
 * then read the tokens back and look at g_CommandLine and at globals that options change
 * elsewhere, such as the sleep margin and the console mirrors. Those globals outlive a test, so
 * the fixture puts them back before and after each one. Several tests parse more than once to show
 * what a new parse resets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/Console.h"
#include "Debug/Debug_Overlay.h"
#include "Code/GC.h"
#include "Option/Option_Chunk.h"
#include "Run/Run_CommandLine.h"
#include "Base/Options.h"
#include "Support/Support_Clock.h"

namespace {

class CommandLineTest : public testing::Test
{
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        // Freeing comes before the struct is overwritten, so it still sees the pointers the last
        // parse left there.
        CommandLine_Free();
        g_CommandLine = CommandLineSettings{};
        Option_ResetShared();
        Console_SetOutputMirror(nullptr);
        Console_SetDebugMirror(nullptr);
        Console_SetOutputDebugString(false);
        Clock_SetSleepMargin(10);
        // -headless and -noerrors change these globals, which lie outside g_CommandLine, so
        // assigning fresh settings would not put them back.
        g_GCNoCollect = false;
        g_GCCollectEachStep = true;
        g_GameOptions.showErrorDialog = true;
    }
    static std::vector<std::string> Tokens()
    {
        std::vector<std::string> tokens;
        for (int i = 0; i < CommandLine_GetTokenCount(); ++i)
            tokens.push_back(CommandLine_GetToken(i));
        return tokens;
    }
    // Building a std::string from a null pointer is undefined, so null becomes a visible word. It
    // also keeps an unset option apart from one that was given an empty value.
    static std::string Text(const char* text) { return text != nullptr ? text : "<null>"; }
};

TEST_F(CommandLineTest, TokensFollowTheQuotingRules)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> tokens;
    };
    // Quotes group characters and are then dropped, even in the middle of a token: a"b c"d e gives
    // "ab cd" and "e". A quote that is never closed runs to the end of the text and keeps its
    // blanks.
    const Case cases[] = {
        {"", {}},
        {"   \t\r\n ", {}},
        {"runner.exe -game \"My Games/data file.win\"", {"runner.exe", "-game", "My Games/data file.win"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"\"\" x", {"", "x"}}, // an empty quoted token is still a token
        {"\"unterminated  quote", {"unterminated  quote"}},
        {"\x01tab\x1fsep", {"tab", "sep"}}, // control characters separate tokens
    };
    for (const Case& c : cases) {
        CommandLine_Parse(c.line);
        EXPECT_EQ(Tokens(), c.tokens) << c.line;
    }
    // Both ends are out of range: valid indices run from 0 to the count minus one, and others give
    // null.
    EXPECT_EQ(CommandLine_GetToken(-1), nullptr);
    EXPECT_EQ(CommandLine_GetToken(CommandLine_GetTokenCount()), nullptr);
}

TEST_F(CommandLineTest, ValueOptionsStoreTheirValues)
{
    CommandLine_Parse("runner -game \"/games/my game/data.win\" -exit next.win -minidumpdir dumps -dir d "
                      "-zvdebugpath z -profiledump prof.txt 120 -sleepmargin 4 -record in.rec -playback play.rec "
                      "-GAME other.win unknown");
    EXPECT_EQ(Text(g_CommandLine.gameFile), "/games/my game/data.win");
    EXPECT_EQ(Text(g_CommandLine.exitGameFile), "next.win");
    EXPECT_EQ(Text(g_CommandLine.minidumpDir), "dumps");
    EXPECT_EQ(Text(g_CommandLine.dir), "d");
    EXPECT_EQ(Text(g_CommandLine.zvDebugPath), "z");
    EXPECT_EQ(Text(g_CommandLine.profileDumpFile), "prof.txt");
    EXPECT_EQ(g_CommandLine.profileDumpFrames, 120);
    // The margin is stored in the clock rather than in g_CommandLine, with flags that tell a given
    // margin from the default one.
    EXPECT_EQ(Clock_GetSleepMargin(), 4);
    EXPECT_TRUE(g_SleepMarginSet);
    EXPECT_TRUE(Clock_IsSleepMarginSetByCommandLine());
    // -record then -playback: both modes on, the second file kept.
    EXPECT_TRUE(g_CommandLine.inputRecording);
    EXPECT_TRUE(g_CommandLine.inputPlayback);
    EXPECT_EQ(Text(g_CommandLine.inputFile), "play.rec");
    // "-GAME" is not an option: both tokens stay in the list and the game file is unchanged.
    const std::vector<std::string> tokens = Tokens();
    ASSERT_EQ(tokens.size(), 23u);
    // Options and their values are tokens too. Counting from "runner" at 0, play.rec is 19, so
    // -GAME is 20, other.win 21 and unknown 22, which makes 23.
    EXPECT_EQ(tokens[20], "-GAME");
    EXPECT_EQ(tokens[22], "unknown");
}

TEST_F(CommandLineTest, NumbersReadLeadingDigits)
{
    struct Case
    {
        const char* text;
        int value;
    };
    // Text without leading digits reads as 0, a sign is honoured, trailing letters end the number,
    // and a value too large for an int stops at the largest int.
    const Case cases[] = {{"12", 12}, {"7ms", 7}, {"abc", 0}, {"", 0}, {"-3", -3}, {"99999999999", 2147483647}};
    for (const Case& c : cases)
        EXPECT_EQ(CommandLine_ReadInt(c.text), c.value) << c.text;
    // A negative margin is stored as 0 by the clock.
    CommandLine_Parse("-sleepmargin -5");
    EXPECT_EQ(Clock_GetSleepMargin(), 0);
}

TEST_F(CommandLineTest, DebugCountsWhereverItStands)
{
    // Before and after the game file, and with the default game file the process entry names.
    for (const char* line : {"-debug -game data.win", "-game data.win -debug", "-debug"}) {
        // Each turn starts without the previous line's settings. The default game file is named
        // before the parse, so the third line has one although it lacks -game.
        CommandLine_Free();
        CommandLine_SetGameFile("/opt/game/data.win");
        CommandLine_Parse(line);
        EXPECT_TRUE(g_DebugMode) << line;
        EXPECT_EQ(g_DebugOverlayOptions, 2u) << line;
        EXPECT_TRUE(g_CommandLine.physicsAssertsAsErrors) << line;
    }
    // A new parse without it resets debug mode.
    g_CommandLine.physicsAssertsAsErrors = false;
    // The physics flag was cleared by hand just before, so its check shows only that a parse
    // without -debug leaves it off, not that the parse resets it.
    CommandLine_Parse("-game data.win");
    EXPECT_FALSE(g_DebugMode);
    EXPECT_EQ(g_DebugOverlayOptions, 0u);
    EXPECT_FALSE(g_CommandLine.physicsAssertsAsErrors);
}

TEST_F(CommandLineTest, FlagOptionsSetTheirSettings)
{
    CommandLine_Parse("-trace -vmtrace -ext -noerrors -oldexec -noaudio -inawindow -steam -audiodebug -networkdebug "
                      "-multivb -manualvsync -nodirectinput -software -intel -vanillaGFX -compresstextures -runTest "
                      "-fullminidump");
    EXPECT_TRUE(g_TraceCalls);
    EXPECT_TRUE(g_CommandLine.vmTrace);
    EXPECT_TRUE(g_CommandLine.externalCallsOff);
    EXPECT_TRUE(g_CommandLine.noErrors);
    EXPECT_FALSE(g_GameOptions.showErrorDialog);
    EXPECT_FALSE(g_CommandLine.codeRunnerOn);
    EXPECT_FALSE(g_CommandLine.audioOn);
    EXPECT_TRUE(g_CommandLine.inAWindow);
    EXPECT_TRUE(g_CommandLine.steam);
    // The whole value is compared, so this also shows that the 2 which -debug sets is absent.
    EXPECT_EQ(g_DebugOverlayOptions, 0x10u);
    EXPECT_TRUE(g_CommandLine.networkDebug);
    EXPECT_EQ(g_VertexBufferMethod, kVertexBufferMultiple);
    EXPECT_TRUE(g_VertexBufferMethodSet);
    EXPECT_TRUE(g_ManualVSync && g_ManualVSyncSet);
    EXPECT_TRUE(g_CommandLine.noDirectInput);
    EXPECT_EQ(g_CommandLine.crashDumps, kCrashDumpFull);
    EXPECT_EQ(CommandLine_GetTokenCount(), 19);

    // The next parse puts back what a parse owns.
    CommandLine_Parse("-novb -headless");
    EXPECT_FALSE(g_CommandLine.externalCallsOff);
    EXPECT_TRUE(g_CommandLine.codeRunnerOn);
    EXPECT_TRUE(g_CommandLine.audioOn);
    EXPECT_FALSE(g_CommandLine.inAWindow);
    EXPECT_FALSE(g_CommandLine.inputRecording);
    EXPECT_EQ(g_VertexBufferMethod, kVertexBufferNone);
    EXPECT_TRUE(g_CommandLine.headless);
    EXPECT_EQ(g_CommandLine.crashDumps, kCrashDumpSmall);
    // A headless run switches collection off through two flags, while g_GCEnabled stays true.
    EXPECT_TRUE(g_GCNoCollect);
    EXPECT_FALSE(g_GCCollectEachStep);
    EXPECT_TRUE(g_GCEnabled) << "objects stay tracked in a headless run";
}

TEST_F(CommandLineTest, ConsoleOptionsReachTheConsoles)
{
    CommandLine_Parse("-outputdebugstring -output out.txt -debugoutput debug.txt");
    EXPECT_TRUE(Console_GetOutputDebugString());
    EXPECT_TRUE(Console_IsOutputMirrorOn());
    EXPECT_TRUE(Console_IsDebugMirrorOn());
    // The line has no option for verbose output; it is on as a result of the console options
    // given.
    EXPECT_TRUE(Console_IsVerboseOn());
}

TEST_F(CommandLineTest, AValueOptionStandingLastTakesAnEmptyValue)
{
    CommandLine_Parse("-game");
    EXPECT_EQ(Text(g_CommandLine.gameFile), "");
    CommandLine_Parse("-profiledump dump.txt");
    EXPECT_EQ(Text(g_CommandLine.profileDumpFile), "dump.txt");
    EXPECT_EQ(g_CommandLine.profileDumpFrames, 0);
    // The fixture set the margin to 10, so reading 0 proves that the empty value was stored and
    // the option not skipped.
    CommandLine_Parse("-sleepmargin   ");
    EXPECT_EQ(Clock_GetSleepMargin(), 0);
    // A value is read as a value even when it looks like an option.
    CommandLine_Parse("-exit -debug");
    EXPECT_EQ(Text(g_CommandLine.exitGameFile), "-debug");
    EXPECT_FALSE(g_DebugMode);
}

TEST_F(CommandLineTest, LongTokensStayWholeAndTheListStops)
{
    // Tokens are never cut: a name far longer than any fixed buffer survives, quotes and all.
    const std::string longName(10000, 'x');
    // One blank in the middle makes the quotes necessary: without them this would be two tokens.
    const std::string spaced = std::string(5000, 'y') + " " + std::string(5000, 'z');
    CommandLine_Parse(("-game " + longName + " -exit \"" + spaced + "\"").c_str());
    EXPECT_EQ(Text(g_CommandLine.gameFile), longName);
    EXPECT_EQ(Text(g_CommandLine.exitGameFile), spaced);
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"-game", longName, "-exit", spaced}));
    const char* argv[] = {"-game", longName.c_str()};
    CommandLine_ParseArguments(2, argv);
    EXPECT_EQ(Text(g_CommandLine.gameFile), longName);

    std::string many;
    // The limit is 100, as the last kept token t99 shows. The loop writes t0 to t119, so -trace
    // comes 21 places past the last kept token and can be seen only through its effect.
    for (int i = 0; i < kCommandLineMaxTokens + 20; ++i)
        many += "t" + std::to_string(i) + " ";
    many += "-trace";
    CommandLine_Parse(many.c_str());
    EXPECT_EQ(CommandLine_GetTokenCount(), kCommandLineMaxTokens);
    EXPECT_EQ(Text(CommandLine_GetToken(kCommandLineMaxTokens - 1)), "t99");
    EXPECT_TRUE(g_TraceCalls); // still read as an option
}

TEST_F(CommandLineTest, ArgumentVectorsAreReadAsTokens)
{
    // The vector is already split, so the blank in the path needs no quotes. It has no closing
    // null, so reading a value for the final -sleepmargin must stop at the count of 4.
    const char* argv[] = {"/opt/runner", "-game", "/games/a b/data.win", "-sleepmargin"};
    CommandLine_ParseArguments(4, argv);
    EXPECT_EQ(Text(g_CommandLine.gameFile), "/games/a b/data.win");
    EXPECT_EQ(Clock_GetSleepMargin(), 0);
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"/opt/runner", "-game", "/games/a b/data.win", "-sleepmargin"}));
}

} // namespace
