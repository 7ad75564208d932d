/*
 * Checks a call-tree profiler against a hand-driven clock, so that the expected times can be
 * worked out exactly and compared as numbers or as report text. The fixture gives the profiler a
 * host made of plain functions over file-level state: a clock, name tables, a runtime flag and a
 * save folder. A typical test calls Init, then StartFrame, nested Push and Pop or BeginStep and
 * EndStep, and EndFrame, moving s_now between the calls. Results are read back through getters,
 * through a dump file in a temporary folder, or through a sink that records what the debugger
 * would be sent. The file-level state outlives a test, so SetUp resets it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Support/Profiler.h"

namespace {

// The test clock: reads return s_now after advancing it by s_readCost, so a test can both place
// events at exact times and give the profiler's own clock reads a cost.
int64_t s_now = 0;
int64_t s_readCost = 0;
int64_t TestClock()
{
    s_now += s_readCost;
    return s_now;
}

const char* const kBuiltinNames[] = {"abs", "string"};
const char* const kCodeNames[] = {"kzl_Script_walk", "player_Step_0"};
// Returned by IsVersion2. SetUp puts it back to false, so a test that wants the other runtime sets
// it before calling Init.
bool s_version2 = false;
// File-level because MapToSaveArea receives no pointer to the fixture; SetUp points it at the
// test's own temporary folder.
std::string s_saveArea;

int BuiltinCount() { return 2; }
// Neither name function checks its index, so the profiler has to compare it with the count first.
// The dump test relies on this: built-in 7 and code 9 lie beyond the two names and must come out
// as "<?>".
const char* BuiltinName(int index) { return kBuiltinNames[index]; }
int CodeCount() { return 2; }
const char* CodeName(int index) { return kCodeNames[index]; }
const char* DataFilePath() { return "/games/demo/data.win"; }
bool IsVersion2() { return s_version2; }
int MapToSaveArea(char* out, size_t size, const char* name)
{
    std::snprintf(out, size, "%s/%s", s_saveArea.c_str(), name);
    return 0;
}

// Records the debugger writes as text, one value per item.
class RecordingSink final : public IProfilerSink
{
public:
    // The type is part of the recorded text, so a value written with the wrong call fails the
    // comparison even when the number is the same.
    void WriteS32(int32_t value) override { items.push_back("s32 " + std::to_string(value)); }
    void WriteU32(uint32_t value) override { items.push_back("u32 " + std::to_string(value)); }
    void WriteF32(float value) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "f32 %.3f", static_cast<double>(value));
        items.push_back(text);
    }
    void WriteWords(const uint32_t* words, size_t count) override
    {
        // A block of words becomes a single item whatever its length, so the expected lists also
        // check that the samples arrive in one call.
        std::string text = "words";
        for (size_t i = 0; i < count; ++i)
            text += " " + std::to_string(words[i]);
        items.push_back(text);
    }
    std::vector<std::string> items;
};

class ProfilerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // These variables keep their values from one test to the next in the same process; a read
        // cost left at 100, for example, would shift the times of whichever test ran next.
        s_now = 0;
        s_readCost = 0;
        s_version2 = false;
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/profiler_test_XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer with its own
        // terminating zero rather than the string's constant text.
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        const char* made = mkdtemp(buffer.data());
        // A failure here is fatal, so the test body is skipped and nothing is written relative to
        // an empty folder name.
        ASSERT_NE(made, nullptr) << templ;
        m_dir = made;
        s_saveArea = m_dir;

        ProfilerHost host;
        host.getMicroseconds = TestClock;
        host.isVersion2Runtime = IsVersion2;
        host.getDataFilePath = DataFilePath;
        host.getBuiltinCount = BuiltinCount;
        host.getBuiltinName = BuiltinName;
        host.getCodeCount = CodeCount;
        host.getCodeName = CodeName;
        host.mapToSaveArea = MapToSaveArea;
        m_profiler.SetHost(host);
        m_dumpPath = m_dir + "/profile.txt";
    }

    void TearDown() override
    {
        m_profiler.Free();
        // With an error_code, remove_all reports a failed delete there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    static std::string ReadFile(const std::string& path)
    {
        // Binary mode keeps the bytes as written for exact comparison. A file that can't be opened
        // reads as an empty string, so tests that care about existence check that separately.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A frame with nothing timed in it, from start to end.
    void EmptyFrame(int64_t start, int64_t end)
    {
        s_now = start;
        m_profiler.StartFrame();
        s_now = end;
        m_profiler.EndFrame();
    }

    // Sets the clock to absolute times, so with no read cost the entry gains exactly end - start.
    // Called while another scope is open, it records a child of that scope. The clock is left at
    // end.
    void Scope(uint32_t kind, uint32_t index, int64_t start, int64_t end)
    {
        s_now = start;
        m_profiler.Push(kind, index);
        s_now = end;
        m_profiler.Pop();
    }

    CProfiler m_profiler;
    std::string m_dir;
    std::string m_dumpPath;
};

const char* const kReportHead = "/games/demo/data.win (Win32)\n"
                                "\n";
const char* const kCallHeader =
    "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME\n";

// Times include nested scopes: [DoAStep] gets the full 2500 us even though the two code blocks
// inside it account for 1800 of them.
TEST_F(ProfilerTest, DumpMergesEntriesByIdAndSortsByTime)
{
    m_profiler.Init(m_dumpPath.c_str(), 0);
    ASSERT_TRUE(m_profiler.IsEnabled());

    // Frame 1: a step running two code blocks that both call the built-in "string".
    s_now = 1000;
    m_profiler.StartFrame();
    m_profiler.BeginStep();
    s_now = 1100;
    m_profiler.Push(ProfilerKind_Code, 0);
    Scope(ProfilerKind_Builtin, 1, 1200, 1500);
    s_now = 2100;
    m_profiler.Pop();
    s_now = 2200;
    m_profiler.Push(ProfilerKind_Code, 1);
    Scope(ProfilerKind_Builtin, 1, 2300, 2400);
    Scope(ProfilerKind_Builtin, 7, 2500, 2600); // beyond the built-in count
    s_now = 3000;
    m_profiler.Pop();
    s_now = 3500;
    m_profiler.EndStep();
    s_now = 5000;
    m_profiler.EndFrame();

    // Frame 2: no step; an engine section and a code block with no known name.
    s_now = 17000;
    m_profiler.StartFrame();
    Scope(ProfilerKind_Section, ProfilerSection_DrawRoom, 17000, 19000);
    Scope(ProfilerKind_Code, 9, 19000, 20000);
    s_now = 21000;
    m_profiler.EndFrame();

    EXPECT_EQ(m_profiler.GetFrameCount(), 2);
    EXPECT_EQ(m_profiler.GetStepTotal(), 2500);
    // Measured from one frame start to the next: 17000 - 1000 = 16000. The gap between the first
    // end and the second start would be only 12000.
    EXPECT_EQ(m_profiler.GetBetweenFramesTotal(), 16000);
    // One entry per (parent, id): "string" appears under both code blocks.
    EXPECT_EQ(m_profiler.GetEntryCount(), 9);

    m_profiler.DumpToFile();
    // Rows are merged by id across parents, then divided by the two frames. For "string", 300 +
    // 100 us in 2 calls gives 0.200 ms per frame, 0.200 per call and 1.000 calls per frame. The
    // two "<?>" rows stay apart because their ids differ, although their printed names are equal.
    const std::string expected = std::string(kReportHead) +
                                 "Frame Count:                   2\n"
                                 "Frame total ms:                8\n"
                                 "Average frame time(ms):        4.00\n"
                                 "Average step time(ms):         1.25\n"
                                 "\n" +
                                 kCallHeader +
                                 "[DoAStep]                                          1.250        2.500        0.500\n"
                                 "[DrawRoom]                                         1.000        2.000        0.500\n"
                                 "kzl_Script_walk                                    0.500        1.000        0.500\n"
                                 "<?>                                                0.500        1.000        0.500\n"
                                 "player_Step_0                                      0.400        0.800        0.500\n"
                                 "string                                             0.200        0.200        1.000\n"
                                 "<?>                                                0.050        0.100        0.500\n";
    EXPECT_EQ(ReadFile(m_dumpPath), expected);
}

// Covers both divisors being zero: first no frames at all, then an entry whose call count is still
// 0. The averages must print as zeros.
TEST_F(ProfilerTest, DumpWithoutFramesOrCallsDividesByNothing)
{
    m_profiler.Init(m_dumpPath.c_str(), 0);
    m_profiler.DumpToFile();
    const std::string empty = std::string(kReportHead) +
                              "Frame Count:                   0\n"
                              "Frame total ms:                0\n"
                              "Average frame time(ms):        0.00\n"
                              "Average step time(ms):         0.00\n"
                              "\n" +
                              kCallHeader;
    EXPECT_EQ(ReadFile(m_dumpPath), empty);

    // A scope still open at the dump has an entry with no calls, in a profile with no frames.
    s_now = 100;
    m_profiler.StartFrame();
    // The entry is created by Push, but the call is counted only when the scope is popped, so this
    // row appears with zeros in every column.
    m_profiler.Push(ProfilerKind_Code, 0);
    m_profiler.DumpToFile();
    EXPECT_EQ(ReadFile(m_dumpPath),
              empty + "kzl_Script_walk                                    0.000        0.000        0.000\n");
}

TEST_F(ProfilerTest, WithoutDumpFileOrDebuggerNothingIsRecorded)
{
    m_profiler.Init(nullptr, 0);
    EXPECT_FALSE(m_profiler.IsEnabled());
    EXPECT_FALSE(m_profiler.IsDumpMode());
    EXPECT_TRUE(m_profiler.IsSampling());

    m_profiler.StartFrame();
    EXPECT_FALSE(m_profiler.IsRunning());
    m_profiler.BeginStep();
    m_profiler.EndStep();
    m_profiler.EndFrame();
    EXPECT_EQ(m_profiler.GetFrameCount(), 0);
    // The one entry is the root, which exists from Init onwards even when nothing is recorded.
    EXPECT_EQ(m_profiler.GetEntryCount(), 1);
    EXPECT_EQ(m_profiler.GetStackDepth(), 0);

    // Nothing is written at shutdown either.
    m_profiler.DumpIfRequested();
    EXPECT_FALSE(std::filesystem::exists(m_dumpPath));
}

TEST_F(ProfilerTest, EnableAndPauseStopTheFrameAtOnce)
{
    m_profiler.Init(nullptr, 0);
    m_profiler.SetEnabled(true);

    EmptyFrame(0, 10);
    EXPECT_EQ(m_profiler.GetFrameCount(), 1);

    // Pausing clears the running flag at once; the interrupted frame is not counted.
    s_now = 100;
    m_profiler.StartFrame();
    EXPECT_TRUE(m_profiler.IsRunning());
    m_profiler.SetPaused(true);
    EXPECT_FALSE(m_profiler.IsRunning());
    m_profiler.EndFrame();
    EXPECT_EQ(m_profiler.GetFrameCount(), 1);

    // While paused no frame starts; resuming takes effect at the next frame start.
    m_profiler.StartFrame();
    EXPECT_FALSE(m_profiler.IsRunning());
    m_profiler.SetPaused(false);
    EXPECT_FALSE(m_profiler.IsRunning());
    m_profiler.EndFrame();
    EmptyFrame(200, 210);
    EXPECT_EQ(m_profiler.GetFrameCount(), 2);

    // Turning it off mid-frame works the same way.
    s_now = 300;
    m_profiler.StartFrame();
    m_profiler.SetEnabled(false);
    EXPECT_FALSE(m_profiler.IsRunning());
    m_profiler.EndFrame();
    EmptyFrame(400, 410);
    EXPECT_EQ(m_profiler.GetFrameCount(), 2);
    // Only the frames 0 to 10 and 200 to 210 contribute, 10 us each. The two interrupted frames
    // and the one run while disabled add no time.
    EXPECT_EQ(m_profiler.GetFrameTotal(), 20);
}

TEST_F(ProfilerTest, GlobalProfilerDrivesTheCallPointFlag)
{
    ProfilerHost host;
    // Only the clock is supplied. The other callbacks stay at their defaults, which is enough here
    // because no report with names is produced.
    host.getMicroseconds = TestClock;
    g_Profiler.SetHost(host);
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetEnabled(true);

    s_now = 0;
    g_Profiler.StartFrame();
    EXPECT_TRUE(g_ProfilerRunning);
    // The caller tests the flag before Push, whereas Profiler_EndScope is called without a test
    // and must do nothing by itself when no frame is running.
    if (g_ProfilerRunning)
        g_Profiler.Push(ProfilerKind_Builtin, 0);
    s_now = 40;
    Profiler_EndScope();
    g_Profiler.EndFrame();
    EXPECT_FALSE(g_ProfilerRunning);
    ASSERT_EQ(g_Profiler.GetEntryCount(), 2);
    EXPECT_EQ(g_Profiler.GetEntry(1)->time, 40u);

    // Outside a frame the call point does nothing.
    Profiler_EndScope();
    EXPECT_EQ(g_Profiler.GetEntry(1)->calls, 1u);

    g_Profiler.Free();
    // g_Profiler outlives this test, so its host is put back to the default as well as its tables
    // being freed.
    g_Profiler.SetHost(ProfilerHost{});
    EXPECT_FALSE(g_ProfilerRunning);
    EXPECT_FALSE(g_Profiler.IsInitialised());
}

TEST_F(ProfilerTest, OwnPushCostIsTakenOutOfEnclosingScopes)
{
    m_profiler.Init(nullptr, 0);
    m_profiler.SetEnabled(true);
    s_readCost = 100; // every clock read costs 100 us

    s_now = 0;
    m_profiler.StartFrame();                  // reads 100
    m_profiler.Push(ProfilerKind_Code, 0);    // reads 200, 300: overhead 100
    m_profiler.Push(ProfilerKind_Builtin, 0); // reads 400, 500: overhead 200
    s_now += 1000;                            // the work
    m_profiler.Pop();                         // reads 1600
    m_profiler.Pop();                         // reads 1700
    m_profiler.EndFrame();                    // reads 1800

    const ProfilerEntry* outer = m_profiler.GetEntry(1);
    const ProfilerEntry* inner = m_profiler.GetEntry(2);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    // Inner: the work and the read that closes it. Outer: the inner scope and one more closing
    // read; the inner push's two reads are not in it.
    EXPECT_EQ(inner->time, 1100u);
    // From 300 to 1700 is 1400; the 100 of overhead that the inner push added meanwhile is
    // subtracted, leaving 1300.
    EXPECT_EQ(outer->time, 1300u);
    // The closing read, less the overhead of both pushes, less the frame's opening read at 100:
    // 1500 in all.
    EXPECT_EQ(m_profiler.GetFrameTotal(), 1800 - 200 - 100);

    m_profiler.StartFrame();
    // Read after the next StartFrame, this still gives the finished frame's overhead, 100 for each
    // of its two pushes.
    EXPECT_EQ(m_profiler.GetLastFrameOverhead(), 200);
}

// Pops and an EndStep with nothing open are tried before the frame, inside it and after a complete
// scope. None may create an entry, add a call or push the stack depth below zero.
TEST_F(ProfilerTest, UnmatchedPopsAreIgnored)
{
    m_profiler.Init(m_dumpPath.c_str(), 0);
    m_profiler.Pop();
    s_now = 10;
    m_profiler.StartFrame();
    m_profiler.Pop();
    m_profiler.EndStep();
    Scope(ProfilerKind_Code, 1, 20, 50);
    m_profiler.Pop();
    m_profiler.EndFrame();
    EXPECT_EQ(m_profiler.GetEntryCount(), 2);
    EXPECT_EQ(m_profiler.GetEntry(1)->calls, 1u);
    EXPECT_EQ(m_profiler.GetStackDepth(), 0);
}

TEST_F(ProfilerTest, DeepAndWideTreesGrowTheTables)
{
    m_profiler.Init(nullptr, 0);
    m_profiler.SetEnabled(true);

    // 40 frames, each with 300 built-ins under the root and a recursion 25 scopes deep: the
    // entry table, the stack and the sample buffer all outgrow their first size.
    for (int frame = 0; frame < 40; ++frame) {
        s_now = frame * 100000;
        m_profiler.StartFrame();
        for (uint32_t i = 0; i < 300; ++i)
            Scope(ProfilerKind_Builtin, i, s_now, s_now + 1);
        // Entries are keyed by parent and id, so the same code index pushed inside itself makes a
        // new child at each level instead of raising one entry's count.
        for (uint32_t depth = 0; depth < 25; ++depth)
            m_profiler.Push(ProfilerKind_Code, 0);
        EXPECT_EQ(m_profiler.GetStackDepth(), 25);
        for (uint32_t depth = 0; depth < 25; ++depth)
            m_profiler.Pop();
        m_profiler.EndFrame();
    }

    ASSERT_EQ(m_profiler.GetEntryCount(), 1 + 300 + 25);
    // The recursion is a chain of first children.
    int32_t entry = m_profiler.GetEntry(0)->firstChild;
    // Children are linked in the order they were first seen, so 300 steps from the first built-in
    // lead to the outermost recursive scope, the root's 301st child.
    for (int i = 0; i < 300; ++i)
        entry = m_profiler.GetEntry(entry)->nextSibling;
    for (int depth = 0; depth < 25; ++depth) {
        ASSERT_GE(entry, 0);
        // Later frames reuse the entries of the first, so each level has one call per frame.
        EXPECT_EQ(m_profiler.GetEntry(entry)->calls, 40u);
        entry = m_profiler.GetEntry(entry)->firstChild;
    }
    EXPECT_EQ(entry, -1);
    // A sampled frame takes 3 header words plus 3 per entry, and there are 326 entries including
    // the root: 981 words a frame, 39240 for the 40 frames.
    EXPECT_EQ(m_profiler.GetSampleCount(), 40u * (3 + 3 * 326));
}

TEST_F(ProfilerTest, SerialiseHandsTotalsTreeAndSamplesToTheDebugger)
{
    m_profiler.Init(nullptr, 0);
    m_profiler.SetEnabled(true);

    s_now = 1000;
    m_profiler.StartFrame();
    m_profiler.BeginStep();
    Scope(ProfilerKind_Builtin, 1, 1100, 1400);

    RecordingSink midFrame;
    m_profiler.SerialiseToDebugger(midFrame);
    // A request in the middle of a frame sends only a zero and leaves the recording alone; the
    // frame goes on below and is sent complete afterwards.
    EXPECT_EQ(midFrame.items, std::vector<std::string>{"s32 0"});

    s_now = 1500;
    m_profiler.EndStep();
    s_now = 2000;
    m_profiler.EndFrame();

    RecordingSink sink;
    m_profiler.SerialiseToDebugger(sink);
    // Each entry is sent as id, calls, time, first child and next sibling, with -1 for no link. In
    // the sample words both links share one word, first child in the low 16 bits and sibling in
    // the high 16: 4294901761 is 0xFFFF0001, child 1 and no sibling, and 4294967295 means neither.
    const std::vector<std::string> expected = {
        "s32 1",
        "f32 1.000",
        "f32 0.500",
        "f32 0.000",
        "s32 3",
        // root, [DoAStep], string
        "u32 0",
        "u32 0",
        "u32 0",
        "s32 1",
        "s32 -1",
        "u32 600021",
        "u32 1",
        "u32 500",
        "s32 2",
        "s32 -1",
        "u32 1",
        "u32 1",
        "u32 300",
        "s32 -1",
        "s32 -1",
        "u32 1",
        // frame time, step time, entry count; per entry id, frame time, links
        "words 1000 500 3 0 0 4294901761 600021 500 4294901762 1 300 4294967295",
    };
    EXPECT_EQ(sink.items, expected);

    // Everything starts afresh.
    EXPECT_EQ(m_profiler.GetFrameCount(), 0);
    EXPECT_EQ(m_profiler.GetEntryCount(), 1);
    EXPECT_EQ(m_profiler.GetSampleCount(), 0u);
    RecordingSink again;
    m_profiler.SerialiseToDebugger(again);
    EXPECT_EQ(again.items, std::vector<std::string>{"s32 0"});
}

TEST_F(ProfilerTest, Version2RuntimeDoesNotSample)
{
    s_version2 = true;
    m_profiler.Init(nullptr, 0);
    EXPECT_FALSE(m_profiler.IsSampling());
    m_profiler.SetEnabled(true);
    EmptyFrame(0, 250);

    RecordingSink sink;
    m_profiler.SerialiseToDebugger(sink);
    // The totals are still sent, 250 us as 0.250 ms, but the list ends with a zero and no block of
    // sample words follows.
    const std::vector<std::string> expected = {"s32 1", "f32 0.250", "f32 0.000", "f32 0.000", "s32 1", "u32 0"};
    EXPECT_EQ(sink.items, expected);
}

// The interval is in seconds, the clock in microseconds, and the check is made as a frame ends.
// Counting from 1000000, the end at 11000000 is exactly 10 s later and the one at 11000001 is the
// first beyond it.
TEST_F(ProfilerTest, PeriodicDumpAfterMoreThanTheInterval)
{
    m_profiler.Init(m_dumpPath.c_str(), 10);

    EmptyFrame(0, 1000000);         // notes the time
    EmptyFrame(10000000, 11000000); // exactly 10 s later: not yet
    EXPECT_FALSE(std::filesystem::exists(m_dumpPath));
    EmptyFrame(11000000, 11000001);
    ASSERT_TRUE(std::filesystem::exists(m_dumpPath));
    EXPECT_NE(ReadFile(m_dumpPath).find("Frame Count:                   3\n"), std::string::npos);

    std::filesystem::remove(m_dumpPath);
    // Ends about one second after the dump, so no new file may appear: the wait starts again from
    // each dump.
    EmptyFrame(12000000, 12000000);
    EXPECT_FALSE(std::filesystem::exists(m_dumpPath));

    // Shutdown writes the last state.
    m_profiler.DumpIfRequested();
    EXPECT_NE(ReadFile(m_dumpPath).find("Frame Count:                   4\n"), std::string::npos);
}

TEST_F(ProfilerTest, DumpFileNameWithoutFolderGoesToTheSaveArea)
{
    m_profiler.Init("profile.txt", 0);
    EXPECT_EQ(std::string(m_profiler.GetDumpFileName()), m_dir + "/profile.txt");

    // Init is called again without Free in between; the new name must replace the old one, and a
    // path with a folder is kept as given.
    m_profiler.Init(m_dumpPath.c_str(), 0);
    EXPECT_EQ(std::string(m_profiler.GetDumpFileName()), m_dumpPath);

    // An empty name is no dump file.
    m_profiler.Init("", 5);
    EXPECT_FALSE(m_profiler.IsDumpMode());
    // Compared as a pointer, since a std::string can't be built from null as in the checks above.
    EXPECT_EQ(m_profiler.GetDumpFileName(), nullptr);
}

TEST_F(ProfilerTest, UnopenableDumpFileIsReported)
{
    // The folder "missing" is never created, so opening a file for writing inside it fails.
    const std::string path = m_dir + "/missing/profile.txt";
    m_profiler.Init(path.c_str(), 0);
    testing::internal::CaptureStdout();
    m_profiler.DumpIfRequested();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "Dumping profile data to " + path + "\n...FAILED to open file\n");
}

TEST_F(ProfilerTest, FreeLeavesNothingRunning)
{
    m_profiler.Init(m_dumpPath.c_str(), 0);
    m_profiler.StartFrame();
    m_profiler.Push(ProfilerKind_Code, 0);
    // Called with a frame running and a scope open, so Free has to clear the running state itself
    // instead of relying on Pop and EndFrame.
    m_profiler.Free();
    EXPECT_FALSE(m_profiler.IsInitialised());
    EXPECT_FALSE(m_profiler.IsEnabled());
    EXPECT_FALSE(m_profiler.IsRunning());

    m_profiler.StartFrame();
    EXPECT_FALSE(m_profiler.IsRunning());
    m_profiler.Push(ProfilerKind_Code, 0);
    m_profiler.Pop();
    // The dump file given to Init is forgotten by Free, so a later shutdown dump writes nothing.
    m_profiler.DumpIfRequested();
    EXPECT_FALSE(std::filesystem::exists(m_dumpPath));
    // A repeated Free must be harmless; TearDown calls it once more after this.
    m_profiler.Free();
}

} // namespace
