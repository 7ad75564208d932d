// What the shell's start-up installs, seen through build/runner (or Runner_Main in a child) on
// data files written by the test writer: the report of a failed allocation, -oldexec, the crash
// dump folder and its script stack, the data-file chooser, and the built-ins and constants that
// follow the data file's version.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Backend/Dialog/Dialog.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Code/Variable_BuiltIn.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"

namespace {

using namespace bc;

// show_debug_message("OUT:" + text)
void ShowText(CBytecode& c, const std::string& text)
{
    c.PushS("OUT:" + text).Convert(S, V).Call("show_debug_message", 1).Popz(V);
}

// A game of one room whose creation code is entry 0, with the further entries after it.
BytecodeGame RoomCodeGame(const CBytecode& code, std::vector<BytecodeEntry> more = {})
{
    BytecodeGame game;
    TestRoom room;
    room.creationCode = 0;
    game.rooms = {room};
    game.code = {{"room_creation", code, 4, 0, 0}};
    for (BytecodeEntry& entry : more)
        game.code.push_back(std::move(entry));
    game.windowWidth = 64;
    game.windowHeight = 48;
    return game;
}

class ShellStartUp : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_runner = RunnerExecutablePath();
        if (m_runner.empty() || access(m_runner.c_str(), X_OK) != 0)
            GTEST_SKIP() << "no runner executable";
    }

    // build/runner with the arguments through /bin/sh (`prefix` runs first, e.g. a ulimit);
    // standard output and error go to out.txt and err.txt. The exit code, -1 for a signal.
    int Run(const std::string& arguments, const std::string& prefix = "")
    {
        const std::string command = prefix + "cd '" + m_folder +
                                    "' && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " + "XDG_DATA_HOME='" +
                                    m_folder + "/data' timeout 60 '" + m_runner + "' " + arguments + " >'" + m_folder +
                                    "/out.txt' 2>'" + m_folder + "/err.txt'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return ReadTextFile(m_folder + "/out.txt"); }
    std::string Err() const { return ReadTextFile(m_folder + "/err.txt"); }

    std::string m_runner;
};

// ---- a failed allocation ------------------------------------------------------------------------

// A buffer of nearly 2 GB in an address space of 1.5 GB: the allocation fails, and the game's code
// meets it as a run-time error with the allocator's message, not a crash or a missing buffer.
TEST_F(ShellStartUp, AFailedAllocationIsARunTimeErrorOfTheRunningCode)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limited address space";
#endif
    CBytecode c;
    ShowText(c, "before");
    c.PushD(1).Convert(D, V).PushD(0).Convert(D, V).PushD(2000000000).Convert(D, V).Call("buffer_create", 3);
    c.PopVar(kGlobal, "b", V);
    ShowText(c, "after");
    const std::string file = BytecodeGame_WriteFile(RoomCodeGame(c), m_folder + "/alloc.win");
    const int code = Run("-headless -game '" + file + "'", "ulimit -v 1500000; ");
    const std::string all = Out() + Err();
    EXPECT_EQ(code, 1) << all;
    EXPECT_NE(all.find("OUT:before"), std::string::npos) << all;
    EXPECT_EQ(all.find("OUT:after"), std::string::npos) << all;
    EXPECT_NE(all.find("Total memory used = "), std::string::npos) << all;
    EXPECT_NE(all.find("Memory allocation failed: Attempting to allocate "), std::string::npos) << all;
    EXPECT_NE(all.find("room_creation"), std::string::npos) << "the error names the running code: " << all;
}

// ---- -oldexec -----------------------------------------------------------------------------------

TEST_F(ShellStartUp, OldExecRunsNoCodeOfTheGame)
{
    CBytecode c;
    ShowText(c, "ran");
    const std::string file = BytecodeGame_WriteFile(RoomCodeGame(c), m_folder + "/oldexec.win");
    ASSERT_EQ(Run("-headless -game '" + file + "'"), 0) << Err();
    EXPECT_NE(Out().find("OUT:ran"), std::string::npos) << Out();
    ASSERT_EQ(Run("-headless -oldexec -game '" + file + "'"), 0) << Err();
    EXPECT_EQ(Out().find("OUT:ran"), std::string::npos) << Out();
}

// ---- crash dumps ---------------------------------------------------------------------------------

// The names of the files in `folder` that end in ".dmp".
std::vector<std::string> Dumps(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.ends_with(".dmp"))
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// -headless (and -minidump) without -minidumpdir: the dump goes to the game's save area, named
// once the data file's header is read, and the notice lists the running scripts. The fault is a
// SIGSEGV sent while the game's script spins.
TEST_F(ShellStartUp, AFaultWritesADumpToTheSaveAreaAndListsTheScriptStack)
{
    CBytecode spin; // scr_spin: says so, then loops for ever
    ShowText(spin, "spinning");
    const int loop = spin.Label();
    spin.Mark(loop);
    spin.B(loop);
    CBytecode c;
    c.Call("scr_spin", 0).Popz(V);
    BytecodeGame game = RoomCodeGame(c, {{"kzl_Script_scr_spin", spin, 0, 0, 0}});
    game.scripts = {{"scr_spin", 1}};
    const std::string file = BytecodeGame_WriteFile(game, m_folder + "/crash.win");
    for (const std::string& mode : {std::string("-headless"), std::string("-minidump")}) {
        SCOPED_TRACE(mode);
        const std::string out = m_folder + "/out.txt";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("XDG_DATA_HOME", (m_folder + "/data").c_str(), 1);
            alarm(60);
            execl(m_runner.c_str(), m_runner.c_str(), mode.c_str(), "-game", file.c_str(), static_cast<char*>(nullptr));
            _exit(98);
        }
        bool spinning = false;
        for (int tenth = 0; tenth < 300 && !spinning; ++tenth) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            spinning = ReadTextFile(out).find("OUT:spinning") != std::string::npos;
        }
        if (spinning)
            kill(child, SIGSEGV);
        else
            kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string text = ReadTextFile(out);
        ASSERT_TRUE(spinning) << text;
        ASSERT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(WEXITSTATUS(status), 1) << text;
        EXPECT_NE(text.find("Exception detected during headless!\nKZL stack frame is!\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Failing function is\nkzl_Script_scr_spin\n"), std::string::npos) << text;
        EXPECT_NE(text.find("room_creation\n"), std::string::npos) << "the caller is listed: " << text;
        EXPECT_NE(text.find("Minidump created."), std::string::npos) << text;
        // The save area: the data folder and the game's name.
        const size_t named = text.find("Minidump filepath is " + m_folder + "/data/");
        ASSERT_NE(named, std::string::npos) << text;
        const std::string path = text.substr(named + 21, text.find(".dmp.\n", named) + 4 - (named + 21));
        const std::string saveArea = path.substr(0, path.rfind('/'));
        EXPECT_NE(saveArea, m_folder + "/data") << path;
        EXPECT_EQ(Dumps(saveArea).size(), 1u) << saveArea;
        EXPECT_NE(ReadTextFile(path).find("Signal: 11 (SIGSEGV)"), std::string::npos) << path;
        std::remove(path.c_str());
    }
}

// ---- no data file --------------------------------------------------------------------------------

// Answers the open-file request with a path (or cancels when the path is empty).
class CGameChooser : public CDialogBackend
{
public:
    explicit CGameChooser(std::string path) : m_path(std::move(path)) {}
    int Show(const DialogRequest&) override { return 0; }
    int AskText(const DialogTextRequest&, std::string*, std::string*) override { return 0; }
    int AskFile(const DialogFileRequest& request, std::string* path) override
    {
        std::fprintf(stderr, "CHOOSE %d [%s]\n", request.save ? 1 : 0, request.filter != nullptr ? request.filter : "");
        if (m_path.empty())
            return 0;
        *path = m_path;
        return 1;
    }

private:
    std::string m_path;
};

// Without a data file beside it and none named, the runner asks the dialogs' back-end for one
// (where nobody can answer, RunnerWiring's no-data-file case shows the message and exit 1).
TEST_F(ShellStartUp, WithoutADataFileThePlayerChoosesOneOrTheRunEnds)
{
    CBytecode c;
    ShowText(c, "chosen game runs");
    const std::string file = BytecodeGame_WriteFile(RoomCodeGame(c), m_folder + "/chosen.win");
    struct Case
    {
        std::string answer;
        int exitCode;
    };
    for (const Case& k : {Case{file, 0}, Case{"", 1}}) {
        SCOPED_TRACE(k.answer);
        const std::string answer = k.answer;
        const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-headless"}, [answer] {
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            alarm(60);
            static CGameChooser chooser(answer);
            Dialog_SetBackend(&chooser);
        });
        const std::string all = run.out + run.err;
        EXPECT_EQ(run.exitCode, k.exitCode) << all;
        EXPECT_NE(all.find("CHOOSE 0 [All Files (*.*)|*]"), std::string::npos) << all;
        EXPECT_EQ(all.find("OUT:chosen game runs") != std::string::npos, k.exitCode == 0) << all;
        EXPECT_EQ(all.find("Unable to find game!!") != std::string::npos, k.exitCode != 0) << all;
        EXPECT_EQ(all.find("No game data file was found"), std::string::npos) << all;
    }
}

// ---- what a turn leaves behind -------------------------------------------------------------------

// show_debug_message("OUT:<label> [" + string(<value left by push>) + "]")
template <typename Push>
void ShowLabelled(CBytecode& c, const std::string& label, Push push)
{
    c.PushS("OUT:" + label + " [").Convert(S, V);
    push(c);
    c.Call("string", 1).Binary(Add, V, V);
    c.PushS("]").Convert(S, V).Binary(Add, V, V).Call("show_debug_message", 1).Popz(V);
}

// The first line of the file at global.path when it opens, else "closed".
void ReadFirstLine(CBytecode& c, const std::string& label)
{
    c.PushVar(kGlobal, "path").Call("file_text_open_read", 1).PopVar(kGlobal, "file", V);
    const int closed = c.Label(), done = c.Label();
    c.PushVar(kGlobal, "file");
    c.PushD(0).Convert(D, V);
    c.Compare(Lt, V, V).Bt(closed);
    ShowLabelled(c, label, [](CBytecode& b) { b.PushVar(kGlobal, "file").Call("file_text_read_string", 1); });
    c.PushVar(kGlobal, "file").Call("file_text_close", 1).Popz(V);
    c.B(done);
    c.Mark(closed);
    ShowText(c, label + " closed");
    c.Mark(done);
}

// A file the player picked in the first game's dialog opens there; the next game in the same
// process (-exit) does not inherit the pick: its sandbox refuses the file again.
TEST_F(ShellStartUp, APickedFileIsOpenOnlyToTheGameThatAskedForIt)
{
    const std::string elsewhere = m_folder + "/elsewhere";
    ASSERT_EQ(std::system(("mkdir -p '" + elsewhere + "' '" + m_folder + "/one' '" + m_folder + "/two'").c_str()), 0);
    const std::string picked = elsewhere + "/picked.txt";
    {
        FILE* f = std::fopen(picked.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("picked text\n", f);
        std::fclose(f);
    }
    CBytecode first;
    first.PushS("").Convert(S, V).PushS("Text|*.txt").Convert(S, V).Call("get_open_filename", 2);
    first.PopVar(kGlobal, "path", V);
    ReadFirstLine(first, "first");
    first.Call("game_end", 0).Popz(V);
    CBytecode second;
    second.PushS(picked).Convert(S, V).PopVar(kGlobal, "path", V);
    ReadFirstLine(second, "second");
    const std::string one = BytecodeGame_WriteFile(RoomCodeGame(first), m_folder + "/one/one.win");
    const std::string two = BytecodeGame_WriteFile(RoomCodeGame(second), m_folder + "/two/two.win");
    const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-headless", "-game", one, "-exit", two}, [picked] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        alarm(60);
        static CGameChooser chooser(picked);
        Dialog_SetBackend(&chooser);
    });
    const std::string all = run.out + run.err;
    ASSERT_EQ(run.exitCode, 0) << all;
    EXPECT_NE(all.find("OUT:first [picked text]"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:second closed"), std::string::npos) << all;
    EXPECT_EQ(all.find("OUT:second ["), std::string::npos) << all;
}

// The vertex formats are the turn's: the next game in the process (-exit) does not find the
// first game's format under its id (the first format of a process is 0x1000000).
TEST_F(ShellStartUp, AVertexFormatIsGoneForTheNextGame)
{
    auto useFormat = [](CBytecode& c, const std::string& label) {
        c.PushD(1).Convert(D, V).PushD(1).Convert(D, V).PushD(64).Convert(D, V).Call("buffer_create", 3);
        c.PopVar(kGlobal, "buf", V);
        c.PushD(0x1000000).Convert(D, V).PushVar(kGlobal, "buf").Call("vertex_create_buffer_from_buffer", 2);
        c.Popz(V);
        ShowText(c, label + " found the format");
    };
    CBytecode first;
    first.Call("vertex_format_begin", 0).Popz(V).Call("vertex_format_add_position", 0).Popz(V);
    ShowLabelled(first, "format", [](CBytecode& b) { b.Call("vertex_format_end", 0); });
    useFormat(first, "first");
    first.Call("game_end", 0).Popz(V);
    CBytecode second;
    useFormat(second, "second");
    const std::string one = BytecodeGame_WriteFile(RoomCodeGame(first), m_folder + "/one.win");
    const std::string two = BytecodeGame_WriteFile(RoomCodeGame(second), m_folder + "/two.win");
    const int code = Run("-headless -game '" + one + "' -exit '" + two + "'");
    const std::string all = Out() + Err();
    EXPECT_NE(all.find("OUT:format [16777216]"), std::string::npos) << all;
    EXPECT_NE(all.find("OUT:first found the format"), std::string::npos) << all;
    EXPECT_EQ(all.find("OUT:second found the format"), std::string::npos) << all;
    EXPECT_NE(all.find("vertex_create_buffer_from_buffer: specified vertex format doesn't exist"), std::string::npos)
        << all;
    EXPECT_EQ(code, 1) << all;
}

// ---- saved games ------------------------------------------------------------------------------------

// A saved and loaded game gives its instance's pointers back: pointer_null and pointer_invalid
// compare as they did, and a struct (whose object a save does not hold) comes back undefined.
TEST_F(ShellStartUp, ASavedGameKeepsItsPointers)
{
    CBytecode create;
    create.PushD(0).PopVar(kGlobal, "steps", D);
    create.PushBuiltin("pointer_null").PopVar(kSelf, "p", V);
    create.PushBuiltin("pointer_invalid").PopVar(kSelf, "q", V);
    create.Call("@@NewObject@@", 0).PopVar(kSelf, "s", V);
    create.PushS("p.sav").Convert(S, V).Call("game_save", 1).Popz(V);
    for (const char* name : {"p", "q", "s"})
        create.PushD(0).PopVar(kSelf, name, D);
    create.PushS("p.sav").Convert(S, V).Call("game_load", 1).Popz(V);
    CBytecode step; // the second step reads what the load gave back, then the game ends
    step.PushVar(kGlobal, "steps").PushD(1).Binary(Add, D, V).PopVar(kGlobal, "steps", V);
    const int early = step.Label();
    step.PushVar(kGlobal, "steps").PushD(2).Compare(Lt, D, V).Bt(early);
    ShowLabelled(step, "p", [](CBytecode& b) { b.PushVar(kSelf, "p").Call("typeof", 1); });
    ShowLabelled(step, "p null", [](CBytecode& b) {
        b.PushBuiltin("pointer_null").PushVar(kSelf, "p").Compare(Eq, V, V).Convert(B, V);
    });
    ShowLabelled(step, "q invalid", [](CBytecode& b) {
        b.PushBuiltin("pointer_invalid").PushVar(kSelf, "q").Compare(Eq, V, V).Convert(B, V);
    });
    ShowLabelled(step, "s", [](CBytecode& b) { b.PushVar(kSelf, "s").Call("typeof", 1); });
    step.Call("game_end", 0).Popz(V);
    step.Mark(early);
    BytecodeGame game = BytecodeGame_OneInstance(
        "obj_save", {{0, 0, 1}, {3, 0, 2}}, {{"obj_save_create", create, 4, 0, 0}, {"obj_save_step", step, 4, 0, 0}});
    game.windowWidth = 64;
    game.windowHeight = 48;
    const std::string file = BytecodeGame_WriteFile(game, m_folder + "/save.win");
    ASSERT_EQ(Run("-game '" + file + "'"), 0) << Out().substr(0, 3000) << Err().substr(0, 3000);
    const std::string out = Out();
    for (const char* line : {"OUT:p [ptr]", "OUT:p null [1]", "OUT:q invalid [1]", "OUT:s [undefined]"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out.substr(0, 3000) << Err().substr(0, 3000);
}

// ---- what follows the data file's version -------------------------------------------------------

void ReportRegistrations()
{
    DoAStep();
    int32_t id = -1;
    std::fprintf(stderr, "GIF %d\n", Function_Find("gif_open", &id) ? 1 : 0);
    const int32_t callstack = Function_FindBuiltin("debug_get_callstack");
    const BuiltinFunctionEntry* entry = Function_EntryAt(callstack);
    std::fprintf(stderr, "CALLSTACK %d\n", entry != nullptr ? entry->argumentCount : -99);
    std::fprintf(stderr, "LONG %d\n",
                 Function_FindBuiltin("switch_irsensor_moment_config_set_preprocess_intensity_threshold") >= 0 ? 1 : 0);
    std::fprintf(stderr, "PSP %d KBV %d\n", Constant_Find("os_psp") != nullptr ? 1 : 0,
                 Constant_Find("kbv_type_default") != nullptr ? 1 : 0);
    RValue os = RValue_MakeUndefined();
    Variable_GetBuiltin(nullptr, Variable_FindBuiltin("os_type"), -1, &os);
    std::fprintf(stderr, "OS %g\n", RValue_ToReal(&os));
    g_RoomChangeCode = kRoomChangeGameEnd;
}

TEST_F(ShellStartUp, BuiltInsAndConstantsFollowTheDataFileVersion)
{
    struct Case
    {
        uint32_t major;
        const char* expected;
    };
    for (const Case& k : {Case{1, "GIF 0\nCALLSTACK 0\nLONG 1\nPSP 1 KBV 0\nOS 6\n"},
                          Case{2, "GIF 1\nCALLSTACK 0\nLONG 1\nPSP 0 KBV 1\nOS 6\n"}}) {
        SCOPED_TRACE(k.major);
        CDataFileWriter writer;
        TestHeaderFields header;
        header.majorVersion = k.major;
        header.windowWidth = 64;
        header.windowHeight = 48;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        writer.Strings({"x"});
        writer.Rooms({TestRoom{}});
        const std::string file = WriteBinaryFile(m_folder + "/version.win", writer.Build());
        const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-game", file}, [] {
            alarm(60);
            Run_SetFrameHooks(RunFrameHooks{ReportRegistrations, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const size_t at = run.err.find("GIF ");
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(at, std::string(k.expected).size()), k.expected) << run.err;
    }
}

} // namespace
