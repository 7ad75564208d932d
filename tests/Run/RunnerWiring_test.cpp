// What the runner starts and calls on its own: the collector's thread, the profiler's dump file,
// the per-frame scratch text reset, the user constants, the error report of the game's own code.
// Each case runs the runner executable (build/runner) or the process entry in a child process on
// a data file written by the test writer; games whose own code does the work carry bytecode.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_Call.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_BuiltIn.h"
#include "IO/IO_Main.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Entry.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"

namespace {

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// The names of the process's threads.
std::vector<std::string> ThreadNames(pid_t pid)
{
    std::vector<std::string> names;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (tasks == nullptr)
        return names;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string name = ReadTextFile(folder + "/" + entry->d_name + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

class RunnerWiringTest : public ScratchFolderTest
{
protected:
    // A game of one empty room (64 x 48); not quiet, so the profiler is set up at run start.
    std::string WriteGame(float gameSpeed = 30.0f)
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.quiet = 0;
        header.windowWidth = 64;
        header.windowHeight = 48;
        header.gameSpeed = gameSpeed;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        writer.Strings({"x"});
        writer.Rooms({TestRoom{}});
        return Save("game.win", writer.Build());
    }

    std::string Save(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        return WriteBinaryFile(m_folder + "/" + name, bytes);
    }

    // Starts build/runner with the arguments; standard output and error go to out.txt/err.txt.
    pid_t Spawn(std::vector<std::string> args)
    {
        args.insert(args.begin(), RunnerExecutablePath());
        const std::string out = m_folder + "/out.txt", err = m_folder + "/err.txt";
        const pid_t child = fork();
        if (child == 0) {
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFd < 0 || errFd < 0)
                _exit(99);
            dup2(outFd, 1);
            dup2(errFd, 2);
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
            setenv("SDL_AUDIODRIVER", "dummy", 0);
            chdir(m_folder.c_str());
            std::vector<char*> argv;
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(98);
        }
        return child;
    }

    // Runner_Main on the game (and the further arguments) in a child whose frames run `frame`,
    // stopped after `seconds`.
    ChildRunnerRun RunWithFrame(const std::string& game, void (*frame)(), unsigned seconds,
                                std::vector<std::string> more = {})
    {
        more.insert(more.begin(), {"-game", game});
        return RunRunnerMainInChild(m_folder, more, [frame, seconds] {
            alarm(seconds);
            Run_SetFrameHooks(RunFrameHooks{frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }

    // Waits for the child's end; its exit code (-1 when it did not exit by itself in time).
    static int Wait(pid_t child, int seconds = 30)
    {
        for (int tenth = 0; tenth < seconds * 10; ++tenth) {
            int status = 0;
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
};

TEST_F(RunnerWiringTest, TheRunnerStartsTheCollectorThreadAndWritesTheProfileByIntervalAndAtExit)
{
    const std::string runner = RunnerExecutablePath();
    ASSERT_EQ(access(runner.c_str(), X_OK), 0) << runner;
    const std::string game = WriteGame();
    const std::string profile = m_folder + "/profile.txt", log = m_folder + "/log.txt";
    const pid_t child = Spawn({"-game", game, "-profiledump", profile, "1", "-debugoutput", log});
    ASSERT_GT(child, 0);

    bool collectorThread = false;
    struct stat info
    {
    };
    bool dumpedWhileRunning = false;
    // A runner under a sanitizer on a busy machine may take a while to start.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !(collectorThread && dumpedWhileRunning) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const std::string& name : ThreadNames(child))
            collectorThread = collectorThread || name == "GC Thread";
        dumpedWhileRunning = stat(profile.c_str(), &info) == 0 && info.st_size > 0;
    }
    EXPECT_TRUE(collectorThread) << "threads seen: " << testing::PrintToString(ThreadNames(child));
    EXPECT_TRUE(dumpedWhileRunning) << "no report after the one-second interval\n" << ReadTextFile(log);

    // The window closes (the terminate signal arrives as a quit): the report is written again.
    std::remove(profile.c_str());
    kill(child, SIGTERM);
    EXPECT_EQ(Wait(child), 0) << ReadTextFile(m_folder + "/err.txt");
    const std::string report = ReadTextFile(profile);
    EXPECT_FALSE(report.empty()) << "no report at shutdown\n" << ReadTextFile(log);
    EXPECT_EQ(report.rfind(game + " (", 0), 0u) << "the report names its data file first\n" << report;
    EXPECT_NE(report.find("Frame Count:"), std::string::npos) << report;
    EXPECT_GE(Count(ReadTextFile(log), "Dumping profile data to " + profile), 2u) << ReadTextFile(log);
}

TEST_F(RunnerWiringTest, AQuietGameRunsWithoutTheProfiler)
{
    CDataFileWriter writer;
    TestHeaderFields header; // quiet by default
    header.windowWidth = 64;
    header.windowHeight = 48;
    writer.Header(header);
    writer.OptionsNew(0x10, 0, 0, 0, 0, {});
    writer.Strings({"x"});
    writer.Rooms({TestRoom{}});
    const std::string game = Save("quiet.win", writer.Build());
    const std::string profile = m_folder + "/profile.txt";
    const pid_t child = Spawn({"-game", game, "-profiledump", profile, "1"});
    ASSERT_GT(child, 0);
    // The collector's thread starts with the game's load: from then on the run is past its start-up
    // and a terminate signal arrives as a quit, however slow the machine.
    bool loaded = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !loaded && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const std::string& name : ThreadNames(child))
            loaded = loaded || name == "GC Thread";
    }
    ASSERT_TRUE(loaded) << ReadTextFile(m_folder + "/err.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(child, SIGTERM);
    EXPECT_EQ(Wait(child), 0) << ReadTextFile(m_folder + "/err.txt");
    EXPECT_EQ(access(profile.c_str(), F_OK), -1) << ReadTextFile(profile);
}

// ---- long runs through the process entry --------------------------------------------------------

int s_frames = 0;
size_t ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Each frame hands out argument texts from the scratch area as built-in calls do, then runs the
// game's own step; the figures after frame 1,000 and frame 10,000 go to standard error.
void StepWithArgumentTexts()
{
    DoAStep();
    for (int call = 0; call < 40; ++call)
        ScratchText_Copy("an argument text of a built-in call, copied for the call's length", 64);
    ++s_frames;
    if (s_frames == 1000 || s_frames == 10000)
        std::fprintf(stderr, "FRAME %d scratch=%zu rss=%zu\n", s_frames, ScratchText_Capacity(), ResidentBytes());
    if (s_frames == 10000)
        g_RoomChangeCode = kRoomChangeGameEnd;
}

TEST_F(RunnerWiringTest, TenThousandFramesKeepTheScratchAreaAndResidentMemoryFlat)
{
    const std::string game = WriteGame(1000000.0f); // paced at no rate: the frames run back to back
    const ChildRunnerRun run = RunWithFrame(game, StepWithArgumentTexts, 240);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string& text = run.err;
    size_t scratch1 = 0, rss1 = 0, scratch2 = 0, rss2 = 0;
    const size_t first = text.find("FRAME 1000 "), last = text.find("FRAME 10000 ");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(last, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + first, "FRAME 1000 scratch=%zu rss=%zu", &scratch1, &rss1), 2);
    ASSERT_EQ(std::sscanf(text.c_str() + last, "FRAME 10000 scratch=%zu rss=%zu", &scratch2, &rss2), 2);
    // Each frame's 2,600 bytes of texts fit the area's first block again and again.
    EXPECT_EQ(scratch2, scratch1) << text;
    EXPECT_LT(scratch2, 64u * 1024u) << text;
    // Nothing grows with the frame count: nine thousand more frames add less than 4 MiB.
    if (kResidentSizeIsMeaningful) {
        EXPECT_LT(rss2, rss1 + 4u * 1024u * 1024u) << text;
    }
    std::printf("scratch area %zu -> %zu bytes, resident %zu -> %zu KiB (frames 1,000 -> 10,000)\n", scratch1, scratch2,
                rss1 / 1024, rss2 / 1024);
}

// ---- preparation --------------------------------------------------------------------------------

// Reads names back through the game's own built-in asset_get_index on the first step.
void StepReadsConstants()
{
    int32_t index = -1;
    if (!Function_Find("asset_get_index", &index)) {
        std::fprintf(stderr, "NO asset_get_index\n");
    } else {
        for (const char* name : {"LIVES", "GREETING", "HEX", "UNKNOWN"}) {
            RValue argument;
            RValue_InitString(&argument, name);
            RValue* args[] = {&argument};
            RValue result = RValue_MakeUndefined();
            VM_CallBuiltinByIndex(nullptr, nullptr, &result, 1, index, args);
            const char* text = RValue_GetStringText(&result);
            if (text != nullptr)
                std::fprintf(stderr, "CONSTANT %s = \"%s\"\n", name, text);
            else
                std::fprintf(stderr, "CONSTANT %s = %g\n", name, RValue_ToReal(&result));
            RValue_Free(&result);
            RValue_Free(&argument);
        }
    }
    g_RoomChangeCode = kRoomChangeGameEnd;
}

std::string WriteConstantsGame(const std::string& folder, const std::vector<TestConstant>& constants)
{
    CDataFileWriter writer;
    TestHeaderFields header;
    header.windowWidth = 64;
    header.windowHeight = 48;
    writer.Header(header);
    writer.OptionsNew(0x10, 0, 0, 0, 0, constants);
    writer.Strings({"x"});
    writer.Rooms({TestRoom{}});
    const std::vector<uint8_t> bytes = writer.Build();
    const std::string path = folder + "/constants.win";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST_F(RunnerWiringTest, TheOptionsUserConstantsReadBackByNameWhileTheGameRuns)
{
    const std::string game = WriteConstantsGame(m_folder,
                                                {{"LIVES", "3"}, {" GREETING ", "\"hello\""}, {"HEX", "0x10"}});
    const std::string log = m_folder + "/log.txt";
    const ChildRunnerRun run = RunWithFrame(game, StepReadsConstants, 60, {"-debugoutput", log});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string& text = run.err;
    EXPECT_NE(text.find("CONSTANT LIVES = 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CONSTANT GREETING = \"hello\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CONSTANT HEX = 16\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CONSTANT UNKNOWN = -1\n"), std::string::npos) << text;
    // Every step of preparation ran under its owner, in order.
    const std::string steps = ReadTextFile(log);
    size_t at = 0;
    for (const char* line :
         {"PrepareGame()\n", "Extension_Prepare() \n", "Code_Constant_Prepare() \n", "Script_Prepare() \n",
          "TimeLine_Prepare() \n", "Object_Prepare() \n", "Preparing 0 objects:\n", "Room_Prepare() \n",
          "InitGraphics() \n", "Finished PrepareGame() \n", "Run_Start\n"}) {
        const size_t found = steps.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << steps;
        at = found;
    }
    for (const char* owner : {"Code_Constant_Prepare:", "TimeLine_Prepare:", "Object_Prepare:", "InitGraphics:"})
        EXPECT_EQ(steps.find(std::string(owner) + " no owner"), std::string::npos) << owner;
}

TEST_F(RunnerWiringTest, AnInvalidConstantNameStopsPreparationWithTheStepsText)
{
    const std::string game = WriteConstantsGame(m_folder, {{"GOOD", "1"}, {"9lives", "2"}, {"LATER", "3"}});
    const pid_t child = Spawn({"-game", game, "-headless"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(Wait(child), 1);
    const std::string err = ReadTextFile(m_folder + "/err.txt");
    const size_t name = err.find("Constant name 9lives  is not valid.");
    ASSERT_NE(name, std::string::npos) << err;
    EXPECT_NE(err.find("Failed to define the constants.", name), std::string::npos) << err;
    EXPECT_EQ(err.find("Entering main loop"), std::string::npos) << err;
}

TEST_F(RunnerWiringTest, WithoutADataFileTheRunnerSaysHowToNameOneAndExitsOne)
{
    // A copy of the runner in a folder without data.win, started without -game.
    const std::string copy = m_folder + "/runner";
    ASSERT_EQ(std::system(("cp '" + RunnerExecutablePath() + "' '" + copy + "'").c_str()), 0);
    for (const std::string& mode : {std::string("-headless"), std::string("-noerrors")}) {
        const std::string command = "cd '" + m_folder + "' && SDL_VIDEODRIVER=offscreen '" + copy + "' " + mode +
                                    " >'" + m_folder + "/out.txt' 2>'" + m_folder + "/err.txt'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << mode;
        const std::string err = ReadTextFile(m_folder + "/err.txt");
        EXPECT_NE(err.find("No game data file was found. Start the runner with -game <data file>"), std::string::npos)
            << mode << "\n"
            << err;
    }
}

// ---- built-in variables the runner keeps -----------------------------------------------------

int s_variableSteps = 0;
void PrintVariable(const char* name)
{
    RValue value = RValue_MakeUndefined();
    if (!Variable_GetBuiltin(nullptr, Variable_FindBuiltin(name), -1, &value))
        std::fprintf(stderr, "VAR %s unreadable\n", name);
    else if (const char* text = RValue_GetStringText(&value))
        std::fprintf(stderr, "VAR %s = \"%s\"\n", name, text);
    else
        std::fprintf(stderr, "VAR %s = %g\n", name, RValue_ToReal(&value));
    RValue_Free(&value);
}
// The mouse moves in the first step; the third reads the variables.
void StepReadsVariables()
{
    ++s_variableSteps;
    if (s_variableSteps == 1)
        IO_OnMouseMove(10, 20);
    DoAStep();
    if (s_variableSteps == 3) {
        for (const char* name : {"working_directory", "fps_real", "display_aa", "mouse_x", "mouse_y"})
            PrintVariable(name);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

TEST_F(RunnerWiringTest, TheRunnerKeepsTheFolderFrameRateSampleCountsAndRoomMousePosition)
{
    const std::string game = WriteGame(); // a 64 x 48 window on a 640 x 480 room
    const ChildRunnerRun run = RunWithFrame(game, StepReadsVariables, 60);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string& text = run.err;
    EXPECT_NE(text.find("VAR working_directory = \"" + m_folder + "/\"\n"), std::string::npos) << text;
    double fps = 0.0;
    const size_t at = text.find("VAR fps_real = ");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "VAR fps_real = %lf", &fps), 1);
    // Kept from the frames' own timing: positive and finite (how high depends on the machine).
    EXPECT_TRUE(std::isfinite(fps) && fps > 0.0) << text;
    double samples = -1.0;
    const size_t aa = text.find("VAR display_aa = ");
    ASSERT_NE(aa, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + aa, "VAR display_aa = %lf", &samples), 1);
    EXPECT_EQ(static_cast<int>(samples) & ~(2 | 4 | 8 | 16), 0) << text;
    EXPECT_GT(samples, 0.0) << "the software rasteriser offers multisampling\n" << text;
    // Window (10, 20) in a 64 x 48 window over a 640 x 480 room without views.
    EXPECT_NE(text.find("VAR mouse_x = 100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VAR mouse_y = 200\n"), std::string::npos) << text;
}

// ---- games whose own code runs in the runner ----------------------------------------------------

using namespace bc;

// show_debug_message("OUT:" + string(value)), the value left by `push` as a .v item.
template <typename Push>
void ShowValue(CBytecode& c, Push push)
{
    c.PushS("OUT:").Convert(S, V);
    push(c);
    c.Call("string", 1).Binary(Add, V, V).Call("show_debug_message", 1).Popz(V);
}

// The texts after "OUT:" in the order they were written.
std::vector<std::string> OutLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = text.find("OUT:"); at != std::string::npos; at = text.find("OUT:", at + 1)) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4));
    }
    return lines;
}

// A game of one room whose only instance is of `object` (object 0).
BytecodeGame OneInstanceGame(const TestObject& object, std::vector<BytecodeEntry> code)
{
    BytecodeGame game;
    game.objects = {object};
    TestRoom room;
    TestRoomInstance instance;
    instance.object = 0;
    instance.id = 100001;
    room.instances = {instance};
    game.rooms = {room};
    game.code = std::move(code);
    return game;
}

TEST_F(RunnerWiringTest, TheGamesOwnCodeReadsTheOptionsUserConstantsByName)
{
    CBytecode c;
    for (const char* name : {"LIVES", "GREETING", "HEX", "UNKNOWN"})
        ShowValue(c, [name](CBytecode& b) { b.PushS(name).Convert(S, V).Call("asset_get_index", 1); });
    BytecodeGame game;
    TestRoom room;
    room.creationCode = 0;
    game.rooms = {room};
    game.code = {{"room_creation", c, 4, 0, 0}};
    game.constants = {{"LIVES", "3"}, {" GREETING ", "\"hello\""}, {"HEX", "0x10"}};
    const std::string file = Save("constants.win", BytecodeGame_Build(game));

    const pid_t child = Spawn({"-game", file, "-headless"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(Wait(child), 0) << ReadTextFile(m_folder + "/err.txt");
    EXPECT_EQ(OutLines(ReadTextFile(m_folder + "/out.txt")), (std::vector<std::string>{"3", "hello", "16", "-1"}))
        << ReadTextFile(m_folder + "/out.txt") << ReadTextFile(m_folder + "/err.txt");
}

// The ds containers reach the services the shell plugs in at start-up: a map saved into a buffer
// in its secure form (the JSON and buffer services) comes back whole, and a CSV file the game
// wrote loads into a grid (the CSV loader's grid service). Each gives nothing without its service.
TEST_F(RunnerWiringTest, TheGamesOwnCodeReachesTheServicesTheDsContainersAreGiven)
{
    auto pushReal = [](CBytecode& b, double value) -> CBytecode& { return b.PushD(value).Convert(D, V); };
    CBytecode c;
    c.Call("ds_map_create", 0).PopVar(kGlobal, "map", V);
    pushReal(c, 3).PushS("lives").Convert(S, V).PushVar(kGlobal, "map").Call("ds_map_add", 3).Popz(V);
    pushReal(pushReal(pushReal(c, 1), 1), 1).Call("buffer_create", 3).PopVar(kGlobal, "buf", V);
    c.PushVar(kGlobal, "buf").PushVar(kGlobal, "map").Call("ds_map_secure_save_buffer", 2).Popz(V);
    pushReal(pushReal(c, 0), 0).PushVar(kGlobal, "buf").Call("buffer_seek", 3).Popz(V);
    c.PushVar(kGlobal, "buf").Call("ds_map_secure_load_buffer", 1).PopVar(kGlobal, "copy", V);
    ShowValue(
        c, [](CBytecode& b) { b.PushS("lives").Convert(S, V).PushVar(kGlobal, "copy").Call("ds_map_find_value", 2); });
    c.PushS("grid.csv").Convert(S, V).Call("file_text_open_write", 1).PopVar(kGlobal, "file", V);
    c.PushS("a,b\n1,2\n").Convert(S, V).PushVar(kGlobal, "file").Call("file_text_write_string", 2).Popz(V);
    c.PushVar(kGlobal, "file").Call("file_text_close", 1).Popz(V);
    c.PushS("grid.csv").Convert(S, V).Call("load_csv", 1).PopVar(kGlobal, "grid", V);
    ShowValue(
        c, [pushReal](CBytecode& b) { pushReal(pushReal(b, 1), 1).PushVar(kGlobal, "grid").Call("ds_grid_get", 3); });
    BytecodeGame game;
    TestRoom room;
    room.creationCode = 0;
    game.rooms = {room};
    game.code = {{"room_creation", c, 4, 0, 0}};
    const std::string file = Save("services.win", BytecodeGame_Build(game));

    const pid_t child = Spawn({"-game", file, "-headless"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(Wait(child), 0) << ReadTextFile(m_folder + "/err.txt");
    EXPECT_EQ(OutLines(ReadTextFile(m_folder + "/out.txt")), (std::vector<std::string>{"3", "2"}))
        << ReadTextFile(m_folder + "/out.txt") << ReadTextFile(m_folder + "/err.txt");
}

// The create event first catches one error and shows where the exception says it happened, then
// raises one nobody catches. The report names the event, the object and the running code; the
// process ends with 1 whether it runs headless or windowed without the dialog (-noerrors).
TEST_F(RunnerWiringTest, AnErrorInTheGamesOwnEventIsReportedWithItsEventHeaderAndCode)
{
    CBytecode create;
    {
        const int caught = create.Label(), end = create.Label();
        create.TryHook(caught, -1);
        create.PushD(0).Convert(D, V).PushS("caught first").Convert(S, V).Call("show_error", 2).Popz(V);
        create.Call("@@try_unhook@@", 0).Popz(V).B(end);
        create.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        for (const char* member : {"script", "longMessage"})
            ShowValue(create, [member](CBytecode& b) {
                b.PushS(member).Convert(S, V).PushVar(kSelf, "e").PushVar(kStackKey, "member");
            });
        create.Call("@@finish_catch@@", 0).Popz(V);
        create.Mark(end);
    }
    create.PushD(1).Convert(D, V).PushS("the hull breached").Convert(S, V).Call("show_error", 2).Popz(V);
    ShowValue(create, [](CBytecode& b) { b.PushS("not reached").Convert(S, V); });
    TestObject object;
    object.name = "obj_faulty";
    object.events = {{0, 0, 0}};
    BytecodeGame game = OneInstanceGame(object, {{"gml_Object_obj_faulty_Create_0", create, 4, 0, 0}});
    game.options = true; // the options show the error dialog
    const std::string file = Save("faulty.win", BytecodeGame_Build(game));

    const std::string header = "ERROR in\naction number 1\nof Create Event\nfor object obj_faulty:\n\n\n";
    for (const char* mode : {"-headless", "-noerrors"}) {
        SCOPED_TRACE(mode);
        const pid_t child = Spawn({"-game", file, mode});
        ASSERT_GT(child, 0);
        const int status = Wait(child);
        const std::string out = ReadTextFile(m_folder + "/out.txt"), err = ReadTextFile(m_folder + "/err.txt");
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(out.find("OUT:gml_Object_obj_faulty_Create_0\nOUT:" + header +
                           "caught first\nat gml_Object_obj_faulty_Create_0\n"),
                  std::string::npos)
            << out << err;
        EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
        EXPECT_NE(err.find(std::string(92, '#') + "\n" + header +
                           "the hull breached\nat gml_Object_obj_faulty_Create_0\n" + std::string(92, '#')),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("Code Error"), std::string::npos) << "no dialog\n" << err;
    }
}

// 10,000 frames of a game whose step event makes texts (one through the scratch area), a struct
// and an array every frame, run back to back in an offscreen window; the runner's resident size
// is sampled from outside.
TEST_F(RunnerWiringTest, TenThousandFramesOfTheRunnerKeepItsResidentMemoryFlat)
{
    CBytecode create;
    create.PushD(0).PopVar(kGlobal, "frames", D);
    CBytecode step;
    step.PushVar(kGlobal, "frames").PushD(1).Binary(Add, D, V).PopVar(kGlobal, "frames", V);
    // string_upper of a number: the built-in reads its argument as a text in the scratch area.
    step.PushVar(kGlobal, "frames").Call("string_upper", 1).PushS(" frames").Convert(S, V).Binary(Add, V, V);
    step.PopVar(kSelf, "label", V);
    step.Call("@@NewObject@@", 0).PopVar(kSelf, "record", V);
    step.PushD(64).Convert(D, V).Call("array_create", 1).PopVar(kSelf, "list", V);
    const int more = step.Label();
    step.PushVar(kGlobal, "frames").PushD(10000).Compare(Lt, D, V).Bt(more);
    ShowValue(step, [](CBytecode& b) { b.PushVar(kSelf, "label"); });
    step.Call("game_end", 0).Popz(V);
    step.Mark(more);
    TestObject object;
    object.name = "obj_ticker";
    object.events = {{0, 0, 0}, {3, 0, 1}};
    BytecodeGame game = OneInstanceGame(object, {{"c_create", create, 4, 0, 0}, {"c_step", step, 4, 0, 0}});
    game.gameSpeed = 1000000.0f; // paced at no rate: the frames run back to back
    game.windowWidth = 64;
    game.windowHeight = 48;
    const std::string file = Save("ticker.win", BytecodeGame_Build(game));

    const pid_t child = Spawn({"-game", file});
    ASSERT_GT(child, 0);
    const std::string statm = "/proc/" + std::to_string(child) + "/statm";
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<size_t> samples; // resident bytes every 20 ms
    int status = 0;
    for (int tick = 0; tick < 12000 && waitpid(child, &status, WNOHANG) == 0; ++tick) {
        long pages = 0, resident = 0;
        if (FILE* in = std::fopen(statm.c_str(), "r")) {
            if (std::fscanf(in, "%ld %ld", &pages, &resident) == 2 && resident > 0)
                samples.push_back(static_cast<size_t>(resident) * static_cast<size_t>(page));
            std::fclose(in);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the game did not end\n" << ReadTextFile(m_folder + "/err.txt");
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadTextFile(m_folder + "/err.txt");
    EXPECT_EQ(OutLines(ReadTextFile(m_folder + "/out.txt")), (std::vector<std::string>{"10000 frames"}));
    ASSERT_GE(samples.size(), 8u) << "too short a run to see";
    // The second half of the run takes no more than the first half reached (start-up, the
    // driver's first draws and the collector's first cycles all lie in the first half of a run
    // this short), so nothing grows with the frame count.
    const size_t half = samples.size() / 2;
    const size_t quarter = *std::max_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(half));
    size_t peak = 0;
    for (size_t i = half; i < samples.size(); ++i)
        peak = std::max(peak, samples[i]);
    if (kResidentSizeIsMeaningful) {
        EXPECT_LT(peak, quarter + 4u * 1024u * 1024u);
    }
    std::printf("runner resident %zu KiB at most in the first half of %zu samples, peak %zu KiB after, %zu KiB last\n",
                quarter / 1024, samples.size(), peak / 1024, samples.back() / 1024);
}

// A struct with a dispose method that nothing refers to any more: the collector finds it and the
// engine calls its dispose (the game's own script) before it is freed.
TEST_F(RunnerWiringTest, TheCollectorCallsTheGamesDisposeMethodOfAnUnreachableStruct)
{
    CBytecode dispose; // prints what its self holds
    ShowValue(dispose, [](CBytecode& b) { b.PushVar(kSelf, "name"); });
    dispose.PushD(0).Convert(D, V).Ret(V);
    CBytecode c;
    c.Call("@@NewObject@@", 0).PopVar(kSelf, "s", V);
    c.PushS("the lost struct").Convert(S, V).PushVar(kSelf, "s").PopVar(kStackTarget, "name", V);
    c.PushD(100000)
        .Convert(D, V)
        .PushVar(kSelf, "s")
        .Call("method", 2)
        .PushVar(kSelf, "s")
        .PopVar(kStackTarget, "dispose", V);
    c.PushD(0).PopVar(kSelf, "s", D); // the only reference goes
    c.Call("gc_collect", 0).Popz(V);
    CBytecode step; // the game ends in its fifth step
    step.PushVar(kGlobal, "frames").PushD(1).Binary(Add, D, V).PopVar(kGlobal, "frames", V);
    const int more = step.Label();
    step.PushVar(kGlobal, "frames").PushD(5).Compare(Lt, D, V).Bt(more);
    step.Call("game_end", 0).Popz(V);
    step.Mark(more);
    TestObject object;
    object.name = "obj_clock";
    object.events = {{3, 0, 2}};
    BytecodeGame game = OneInstanceGame(
        object, {{"room_creation", c, 4, 0, 0}, {"c_dispose", dispose, 0, 0, 4}, {"c_step", step, 4, 0, 0}});
    c.PushD(0).PopVar(kGlobal, "frames", D);
    game.code[0].code = c;
    game.rooms[0].creationCode = 0;
    game.scripts = {{"scr_dispose", 1}};
    game.windowWidth = 64;
    game.windowHeight = 48;
    const std::string file = Save("dispose.win", BytecodeGame_Build(game));
    const pid_t child = Spawn({"-game", file});
    ASSERT_GT(child, 0);
    ASSERT_EQ(Wait(child), 0) << ReadTextFile(m_folder + "/err.txt");
    EXPECT_EQ(OutLines(ReadTextFile(m_folder + "/out.txt")), (std::vector<std::string>{"the lost struct"}))
        << ReadTextFile(m_folder + "/out.txt") << ReadTextFile(m_folder + "/err.txt");
}

// A built-in reads a number as a text from the scratch area, then a struct whose toString runs
// the game's own script: the texts the built-in already holds stay what they were.
TEST_F(RunnerWiringTest, ScriptsRunWhileABuiltInReadsItsArgumentsLeaveItsTextsAlone)
{
    CBytecode toString; // returns "<" + string(7) + ">", calling built-ins of its own
    toString.PushS("<").Convert(S, V).PushD(7).Convert(D, V).Call("string", 1).Binary(Add, V, V);
    toString.PushS(">").Convert(S, V).Binary(Add, V, V).Ret(V);
    CBytecode c;
    c.Call("@@NewObject@@", 0).PopVar(kSelf, "s", V);
    c.PushD(100000)
        .Convert(D, V)
        .PushVar(kSelf, "s")
        .Call("method", 2)
        .PushVar(kSelf, "s")
        .PopVar(kStackTarget, "toString", V);
    // string_replace_all(1234, "2", s): "1" + "<7>" + "34"
    ShowValue(c, [](CBytecode& b) {
        b.PushVar(kSelf, "s").PushS("2").Convert(S, V).PushD(1234).Convert(D, V).Call("string_replace_all", 3);
    });
    BytecodeGame game;
    TestRoom room;
    room.creationCode = 0;
    game.rooms = {room};
    game.code = {{"room_creation", c, 4, 0, 0}, {"c_to_string", toString, 0, 0, 4}};
    game.scripts = {{"scr_to_string", 1}};
    const std::string file = Save("texts.win", BytecodeGame_Build(game));
    const pid_t child = Spawn({"-game", file, "-headless"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(Wait(child), 0) << ReadTextFile(m_folder + "/err.txt");
    EXPECT_EQ(OutLines(ReadTextFile(m_folder + "/out.txt")), (std::vector<std::string>{"1<7>34"}))
        << ReadTextFile(m_folder + "/out.txt") << ReadTextFile(m_folder + "/err.txt");
}

} // namespace
