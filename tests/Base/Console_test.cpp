/*
 * Checks where console text goes and in what form. A message is formatted, then sent to standard
 * output and, depending on global settings, to a mirror file and to standard error. The output
 * console has its own mirror; the debug and verbose consoles share another, and the verbose one
 * speaks only while that mirror is set. The tests redirect the real file descriptors, write, and
 * call Finish to get the text back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Console.h"
#include "support/OutputCapture.h"

namespace {

// A temporary folder for mirror files, and console settings restored after every test.
class ConsoleTest : public testing::Test
{
protected:
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the
    // pattern afterwards holds the real folder name.
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "console-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // The mirrors are switched off before the folder goes, so no later message is aimed at a
        // path inside it.
        Console_SetOutputMirror(nullptr);
        Console_SetDebugMirror(nullptr);
        Console_SetOutputDebugString(false);
        g_Version2Runtime.store(false);
        // With an error code remove_all reports a failure instead of throwing, so cleaning up
        // cannot fail a test.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string PathOf(const char* name) const { return (m_folder / name).string(); }

    // Reads in binary so that line ends come back exactly as written. A missing file gives an
    // empty string, so tests that care about the difference ask Exists.
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

private:
    std::filesystem::path m_folder;
};

} // namespace

TEST_F(ConsoleTest, LineEndsNormalisedOnlyForVersion2Runtime)
{
    struct Case
    {
        std::string text;
        std::string version2;
    };
    // Either order of the pair, \r\n or \n\r, becomes one \n, while a lone \r stays. In "\r\r\n"
    // the first \r has no \n next to it and is kept; the remaining pair becomes \n. Pairs are
    // taken from the left, so "\n\r\n\r" gives two line ends and not three.
    const Case cases[] = {
        {"a\r\nb\n\rc\r", "a\nb\nc\r"},
        {"\r\n\r\n", "\n\n"},
        {"\n\r\n\r", "\n\n"},
        {"\r\r\n", "\r\n"},
        {"\n\n", "\n\n"},
        {"\r", "\r"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        for (bool version2 : {false, true}) {
            g_Version2Runtime.store(version2);
            COutputCapture capture(STDOUT_FILENO);
            g_DebugConsole->Output("%s", c.text.c_str());
            // Without the version-2 runtime the text must pass through byte for byte.
            EXPECT_EQ(capture.Finish(), version2 ? c.version2 : c.text) << "version 2: " << version2;
        }
    }
}

TEST_F(ConsoleTest, LongMessagesAreCutInTheMirrorButNotInDirectOutput)
{
    const std::string mirror = PathOf("debug.log");
    Console_SetDebugMirror(mirror.c_str());
    Console_SetOutputDebugString(true);
    const std::string text(5000, 'x');

    {
        COutputCapture out(STDOUT_FILENO);
        COutputCapture err(STDERR_FILENO);
        g_DebugConsole->Output("%s", text.c_str());
        // Standard error and the mirror file share the limit of 4095 bytes; the remaining 905 of
        // the 5000 are dropped.
        EXPECT_EQ(err.Finish(), text.substr(0, 4095));
        EXPECT_EQ(out.Finish(), text); // the direct standard output has no limit
    }
    EXPECT_EQ(ReadFile(mirror), text.substr(0, 4095));

    // The version-2 standard output carries the cut text.
    g_Version2Runtime.store(true);
    COutputCapture out(STDOUT_FILENO);
    g_DebugConsole->Output("%s", text.c_str());
    EXPECT_EQ(out.Finish(), text.substr(0, 4095));
}

TEST_F(ConsoleTest, CutNeverLeavesHalfAUtf8Character)
{
    const std::string mirror = PathOf("out.log");
    Console_SetOutputMirror(mirror.c_str());
    // 4,094 bytes, then a 3-byte character that does not fit whole.
    const std::string text = std::string(4094, 'a') + "\xE2\x82\xAC" + "tail";
    COutputCapture out(STDOUT_FILENO);
    g_OutputConsole->Output("%s", text.c_str());
    out.Finish();
    // A cut at 4095 would keep only the first byte of the character, so the cut moves back to
    // 4094.
    EXPECT_EQ(ReadFile(mirror), std::string(4094, 'a'));

    // A character that ends exactly at the limit stays.
    const std::string fits = std::string(4092, 'a') + "\xE2\x82\xAC" + "tail";
    // Mirrors are appended to, so the first text has to go before the second is checked.
    std::filesystem::remove(mirror);
    COutputCapture again(STDOUT_FILENO);
    g_OutputConsole->Output("%s", fits.c_str());
    again.Finish();
    // 4092 + 3 = 4095: the character is whole at the limit and only "tail" is lost.
    EXPECT_EQ(ReadFile(mirror), fits.substr(0, 4095));
}

TEST_F(ConsoleTest, MirrorFileIsAppendedAcrossMessagesAndRuns)
{
    const std::string mirror = PathOf("output.log");
    {
        // The inner block closes the stream, so the earlier text is on disk before the console
        // appends to it.
        std::ofstream earlier(mirror, std::ios::binary);
        earlier << "from an earlier run\n";
    }
    Console_SetOutputMirror(mirror.c_str());
    COutputCapture out(STDOUT_FILENO);
    g_OutputConsole->Output("first %d\n", 1);
    g_OutputConsole->Output("second %s\n", "message");
    // A new run names the same file again: nothing is truncated.
    Console_SetOutputMirror(mirror.c_str());
    g_OutputConsole->Output("third\n");
    EXPECT_EQ(out.Finish(), "first 1\nsecond message\nthird\n");
    EXPECT_EQ(ReadFile(mirror), "from an earlier run\nfirst 1\nsecond message\nthird\n");
}

TEST_F(ConsoleTest, TextThatLooksLikeAFormatIsWrittenUnchanged)
{
    const std::string mirror = PathOf("debug.log");
    Console_SetDebugMirror(mirror.c_str());
    Console_SetOutputDebugString(true);
    const char* text = "100%s done %d%n %x\n";
    for (bool version2 : {false, true}) {
        g_Version2Runtime.store(version2);
        COutputCapture out(STDOUT_FILENO);
        COutputCapture err(STDERR_FILENO);
        // The text is an argument here, not the format. If any later stage used the finished
        // message as a format again, %s and %n would act on arguments that do not exist.
        g_DebugConsole->Output("%s", text);
        EXPECT_EQ(err.Finish(), text);
        EXPECT_EQ(out.Finish(), text);
    }
    // The text appears twice, once for each runtime version.
    EXPECT_EQ(ReadFile(mirror), std::string(text) + text);
}

TEST_F(ConsoleTest, OutputMirrorTakesOnlyTheOutputConsole)
{
    const std::string mirror = PathOf("output.log");
    Console_SetOutputMirror(mirror.c_str());
    EXPECT_TRUE(Console_IsOutputMirrorOn());
    EXPECT_FALSE(Console_IsDebugMirrorOn());
    COutputCapture out(STDOUT_FILENO);
    g_OutputConsole->Output("user %d\n", 1);
    g_DebugConsole->Output("engine %d\n", 2);
    g_VerboseConsole->Output("loading %d\n", 3);
    // The verbose line is missing even from standard output, because an output mirror does not
    // turn the verbose console on.
    EXPECT_EQ(out.Finish(), "user 1\nengine 2\n");
    EXPECT_EQ(ReadFile(mirror), "user 1\n");
}

TEST_F(ConsoleTest, DebugMirrorTakesTheEngineAndTheVerboseConsole)
{
    const std::string debugMirror = PathOf("debug.log");
    const std::string outputMirror = PathOf("output.log");
    Console_SetDebugMirror(debugMirror.c_str());
    Console_SetOutputMirror(outputMirror.c_str());
    // No separate switch is set: the debug mirror alone makes the verbose console speak.
    EXPECT_TRUE(Console_IsVerboseOn());
    COutputCapture out(STDOUT_FILENO);
    g_OutputConsole->Output("user\n");
    g_DebugConsole->Output("engine\n");
    g_VerboseConsole->Output("chunk %s\n", "GEN8");
    EXPECT_EQ(out.Finish(), "user\nengine\nchunk GEN8\n");
    EXPECT_EQ(ReadFile(debugMirror), "engine\nchunk GEN8\n");
    EXPECT_EQ(ReadFile(outputMirror), "user\n");
}

TEST_F(ConsoleTest, VerboseConsoleIsSilentWithoutDebugOutput)
{
    const std::string outputMirror = PathOf("output.log");
    Console_SetOutputMirror(outputMirror.c_str());
    // The standard error flag is set to show that it does not wake the verbose console either.
    Console_SetOutputDebugString(true);
    EXPECT_FALSE(Console_IsVerboseOn());
    for (bool version2 : {false, true}) {
        g_Version2Runtime.store(version2);
        COutputCapture out(STDOUT_FILENO);
        COutputCapture err(STDERR_FILENO);
        g_VerboseConsole->Output("loading %s\n", "chunk");
        EXPECT_EQ(err.Finish(), "");
        EXPECT_EQ(out.Finish(), "");
    }
    // Naming a mirror does not create the file; nothing was written through the output console, so
    // none exists.
    EXPECT_FALSE(Exists(outputMirror));

    // Turning -debugoutput off again silences it once more.
    Console_SetDebugMirror(PathOf("debug.log").c_str());
    Console_SetDebugMirror(nullptr);
    COutputCapture out(STDOUT_FILENO);
    g_VerboseConsole->Output("loading\n");
    EXPECT_EQ(out.Finish(), "");
}

TEST_F(ConsoleTest, DebugOutputFlagWritesToStandardError)
{
    // Both captures span all three messages, so one run shows the flag taking effect and ending
    // between calls while standard output gets everything.
    COutputCapture err(STDERR_FILENO);
    COutputCapture out(STDOUT_FILENO);
    g_DebugConsole->Output("hidden\n");
    Console_SetOutputDebugString(true);
    EXPECT_TRUE(Console_GetOutputDebugString());
    g_OutputConsole->Output("shown %d\n", 1);
    Console_SetOutputDebugString(false);
    g_DebugConsole->Output("hidden again\n");
    EXPECT_EQ(out.Finish(), "hidden\nshown 1\nhidden again\n");
    EXPECT_EQ(err.Finish(), "shown 1\n");
}

TEST_F(ConsoleTest, UnopenableMirrorAndNullFormatAreSkipped)
{
    // The parent folder does not exist, so the file cannot be opened; the message must still reach
    // standard output.
    const std::string missing = PathOf("no-such-folder/out.log");
    Console_SetOutputMirror(missing.c_str());
    COutputCapture out(STDOUT_FILENO);
    g_OutputConsole->Output("still printed\n");
    const char* noFormat = nullptr;
    // A null format prints nothing, and must not be handed on to the formatting functions.
    g_OutputConsole->Output(noFormat);
    g_DebugConsole->Output(noFormat);
    EXPECT_EQ(out.Finish(), "still printed\n");
    EXPECT_FALSE(Exists(missing));
}

TEST_F(ConsoleTest, FilePrintfFormatsIntoTheFile)
{
    const std::string path = PathOf("printf.txt");
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // The result is the number of bytes written: 5 for "value", 1 for "=", 2 for "12" and 1 for
    // the line end.
    EXPECT_EQ(File_Printf(file, "%s=%d\n", "value", 12), 9);
    std::fclose(file);
    EXPECT_EQ(ReadFile(path), "value=12\n");
    EXPECT_EQ(File_Printf(nullptr, "%d", 1), -1);
}

TEST_F(ConsoleTest, ThreadMessagesFromSeveralThreadsStayWholeInTheMirror)
{
    const std::string mirror = PathOf("output.log");
    Console_SetOutputMirror(mirror.c_str());
    // Keep this at ten or fewer: the size check below relies on a one-digit thread number.
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    const std::string body(200, 'm');
    {
        COutputCapture out(STDOUT_FILENO);
        std::vector<std::thread> threads;
        // Each thread copies t, which changes as the loop goes on. The body is shared by
        // reference, which holds because the threads are joined before it goes out of scope.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &body] {
                for (int i = 0; i < kLines; ++i)
                    g_OutputConsole->Output("%d:%s\n", t, body.c_str());
            });
        for (std::thread& thread : threads)
            thread.join();
        // Finish comes after the joins, so no thread is still writing when standard output is put
        // back.
        out.Finish();
    }
    std::istringstream lines(ReadFile(mirror));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // The thread number and the colon take 2 characters, so a whole line has 202. Two messages
        // mixed together would change the length or the body.
        ASSERT_EQ(line.size(), 2 + body.size()) << line;
        EXPECT_EQ(line.substr(2), body);
    }
    // 4 x 50 = 200 lines; the order between threads is left open, but none may be lost.
    EXPECT_EQ(count, kThreads * kLines);
}
