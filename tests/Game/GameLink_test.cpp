// The compiled game's link tables bound by the engine's three stages, the shared frame of its
// compiled functions, and the runner started as a child process on a written data file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../../game/Game_Events.h"
#include "../../game/Game_Frame.h"
#include "../../game/Game_Link.h"
#include "Code/Code_Call.h"
#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "GameTestSupport.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Link.h"
#include "Run/Run_Registry.h"

namespace {

// Checks the link record in layers: its raw tables, then the ids that binding writes into them,
// then one compiled function called directly, and last the runner as a process of its own. The
// binding tests follow one order: register the built-ins, set the filler, call Link_Build, then
// Load a file made in memory. References, the array owner and the stack-trace head are shared
// state that outlives a test, so it is put back afterwards. The names below stand in the order of
// the record's built-in table and are looked up by position, so a change there must be made here
// at the same index.
const std::vector<std::string> kGameBuiltins = {"audio_stop_all",
                                                "audio_play_sound",
                                                "instance_create_layer",
                                                "camera_create_view",
                                                "view_set_camera",
                                                "view_set_visible",
                                                "window_set_size",
                                                "camera_set_view_angle",
                                                "layer_get_id",
                                                "layer_background_get_id",
                                                "layer_background_blend",
                                                "window_set_position",
                                                "window_center",
                                                "place_meeting",
                                                "ds_list_create",
                                                "keyboard_check_pressed",
                                                "ds_exists",
                                                "ds_map_create",
                                                "ds_map_add_list",
                                                "ds_list_destroy",
                                                "ini_close",
                                                "file_exists",
                                                "room_goto",
                                                "randomize",
                                                "instance_deactivate_all",
                                                "instance_activate_all",
                                                "draw_text",
                                                "@@Other@@"};

// Adds to the base fixture a reset of the link ids on both sides of a test, because binding
// overwrites them: after StartUpBindsTheGamesReferences, code entry 2 holds 100000 instead of an
// id made from its own index.
class GameLinkTest : public GameDataTest
{
protected:
    void SetUp() override
    {
        GameDataTest::SetUp();
        Game_ResetLinkIds();
    }
    void TearDown() override
    {
        GameDataTest::TearDown();
        Game_ResetLinkIds();
    }
    // Builds the smallest file these tests load: a header, one room, two code names, one script
    // and an empty GLOB. Nothing is written to disk, so the caller decides whether to load the
    // bytes or save them.
    static std::vector<uint8_t> GameFile()
    {
        CDataFileWriter w;
        TestHeaderFields header;
        header.version = 15;
        w.Header(header);
        w.Rooms({TestRoom{}}); // the room the room order starts with
        WriteCode(w, {"kzl_Room_rm_menu_Create", "kzl_Object_obj_sea_Create_0"}, true);
        // The index has to be taken before the chunk is added, as it is then the number SCPT will
        // get. Offset 8 skips the 4-byte count and the 4-byte offset itself, so it lands on the
        // script's record: its name, then code index 2.
        const size_t scpt = w.ChunkCount();
        // A script named like code entry 2 gives that entry the script's id.
        w.Chunk("SCPT").U32(1).ChunkOffset(scpt, 8).String("kzl_Object_obj_sea_Step_0").U32(2);
        w.Chunk("GLOB").U32(0);
        return w.Build();
    }
};

// Works on the record straight from the filler, with neither Link_Build nor Load, so the ids seen
// here are the ones from before binding.
TEST_F(GameLinkTest, TablesHoldTheGamesNamesInOrder)
{
    GameLinkRecord record = {};
    ASSERT_EQ(Game_FillLinkRecord(&record), &record);
    EXPECT_EQ(record.embeddedData, nullptr);
    EXPECT_EQ(record.embeddedLength, 24860922);
    EXPECT_EQ(record.globalCount, 57);
    EXPECT_EQ(record.instanceCount, 57);
    ASSERT_EQ(record.codeCount, 112);
    EXPECT_EQ(record.stackTraceHead, &g_GameStackTraceHead);
    int variables = 0;
    // The variable table carries no count and ends with a null pointer. It holds the 57 user names
    // at 0 to 56, then 17 built-in ones at 57 to 73, which makes 74.
    while (record.variables[variables] != nullptr)
        ++variables;
    EXPECT_EQ(variables, 74);
    EXPECT_STREQ(record.variables[0]->name, "aliveTime");
    EXPECT_STREQ(record.variables[56]->name, "win");
    EXPECT_STREQ(record.variables[57]->name, "image_alpha");
    EXPECT_STREQ(record.variables[73]->name, "image_blend");
    int builtins = 0;
    for (; record.builtins[builtins] != nullptr; ++builtins)
        EXPECT_EQ(record.builtins[builtins]->name, kGameBuiltins[builtins]);
    EXPECT_EQ(builtins, 28);
    struct Spot
    {
        int index;
        const char* name;
    };
    for (const Spot& s :
         {Spot{0, "kzl_Room_rm_menu_Create"}, Spot{18, "kzl_Object_obj_diver_sea_PreCreate_0"},
          Spot{42, "kzl_Object_o_record_CleanUp_0"}, Spot{86, "kzl_Object_obj_tut_bg_PreCreate_0"},
          Spot{96, "kzl_Object_obj_gameManager_Draw_0"}, Spot{106, "kzl_Object_obj_pelvara_Collision_obj_hazzard"},
          Spot{110, "kzl_Object_obj_pelvara_PreCreate_0"}}) {
        const CodeTableEntry& entry = record.codeTable[s.index];
        EXPECT_STREQ(entry.name, s.name);
        ASSERT_NE(entry.reference, nullptr);
        EXPECT_STREQ(entry.reference->name, s.name);
        // Before binding, an entry's id is 100000 plus its index, so entry 42 has 100042. Binding
        // may replace it with a script's id.
        EXPECT_EQ(entry.reference->id, 100000 + s.index);
        EXPECT_NE(entry.function, nullptr);
    }
}

TEST_F(GameLinkTest, StartUpBindsTheGamesReferences)
{
    UseBuiltins(kGameBuiltins);
    // The filler must be set before Link_Build, which has no other source for the game's tables in
    // this test.
    Link_SetFiller(Game_FillLinkRecord);
    ASSERT_TRUE(Link_Build());
    std::string log;
    ASSERT_TRUE(Load(GameFile(), &log)) << log;
    for (int32_t i = 0; i < kGameUserVariableCount; ++i)
        EXPECT_EQ(Game_VariableRef(i)->id, 100000 + i) << Game_VariableRef(i)->name;
    // The built-in variable table is not merged yet: its slots come from the lookup double.
    for (int32_t i = 0; i < kGameBuiltinVariableCount; ++i)
        EXPECT_EQ(Game_VariableRef(kGameUserVariableCount + i)->id, i)
            << Game_VariableRef(kGameUserVariableCount + i)->name;
    // Index 58 is the second built-in variable, after the 57 user ones: 58 - 57 = slot 1.
    EXPECT_EQ(Game_VariableRef(58)->id, 1); // room_width
    for (int32_t i = 0; i < kGameBuiltinFunctionCount; ++i)
        EXPECT_EQ(Game_BuiltinRef(i)->id, Function_FindBuiltin(kGameBuiltins[i].c_str()));
    // Without the script of the same name this would be 100002, from the entry's own index.
    EXPECT_EQ(Game_CodeRef(2)->id, 100000 + 0); // script 0 carries its name
    EXPECT_EQ(Game_CodeRef(5)->id, 100005);     // no script, extension or built-in does
    // The loaded file names just two code entries; 112 is the code count of the link record.
    EXPECT_EQ(Code_CompiledCount(), 112);
    // The game's stack-trace head is the engine's list top.
    EXPECT_EQ(StackTrace_Top(), nullptr);
    {
        // The inner block ends the scope before the next check, so its destructor has already
        // taken the entry off the list.
        StackTraceScope scope("probe", 1);
        EXPECT_NE(g_GameStackTraceHead, nullptr);
    }
    EXPECT_EQ(g_GameStackTraceHead, nullptr);
    // The global-variables object has room for the 57 names.
    EXPECT_NE(g_GlobalVariables, nullptr);
    // Built-in variables are not counted here: 57, not the table's 74.
    EXPECT_EQ(Variable_GetGlobalCount(), 57);
}

TEST_F(GameLinkTest, AMissingBuiltinStopsStartUpNamingIt)
{
    std::vector<std::string> some = kGameBuiltins;
    some.erase(some.begin() + 26); // draw_text
    UseBuiltins(some);
    Link_SetFiller(Game_FillLinkRecord);
    // A missing built-in does not show at this stage; the names are resolved during Load, which is
    // where the failure is expected.
    ASSERT_TRUE(Link_Build());
    std::string log;
    EXPECT_FALSE(Load(GameFile(), &log));
    EXPECT_NE(log.find("Unable to find function draw_text"), std::string::npos) << log;
    // An id of -1 marks a reference that was not bound.
    EXPECT_EQ(Game_BuiltinRef(26)->id, -1);
}

TEST_F(GameLinkTest, CompiledFunctionsRestoreTheStackTraceAndFreeTheirTemporaries)
{
    EXPECT_EQ(StackTrace_Top(), nullptr);
    // A made-up address that must not be dereferenced. It serves as a recognisable value: the
    // array owner is expected to be this same 0x1234.
    auto* self = reinterpret_cast<CInstance*>(static_cast<intptr_t>(0x1234));
    RValue result;
    result.kind = VALUE_UNDEFINED;
    // An event without statements (the sea's step) needs no instance behind self: it leaves the
    // array owner and nothing else. Events with statements run on real instances (GameFile tests).
    GameLinkRecord record = {};
    Game_FillLinkRecord(&record);
    int32_t empty = 0;
    for (int32_t i = 0; i < kGameCodeCount; ++i) {
        if (std::string(record.codeTable[i].name) != "kzl_Object_obj_sea_Step_0")
            continue;
        record.codeTable[i].function(self, self, &result, 0, nullptr);
        EXPECT_EQ(StackTrace_Top(), nullptr);
        EXPECT_EQ(g_CurrentArrayOwner, 0x1234);
        ++empty;
    }
    // Guards the loop above: if the entry were renamed, nothing would be called and the checks
    // inside would pass unseen.
    EXPECT_EQ(empty, 1);
    // An error passing through a frame: the string temporary is freed (the sanitizer build sees
    // a leak otherwise) and the list top is the one before the frame.
    StackTraceScope outer("outer", 3);
    // With an outer entry in place the expected top is not null, so a frame that merely cleared
    // the list would fail the last check.
    StackTraceEntry* before = StackTrace_Top();
    try {
        CGameFrame<3> frame(self, "kzl_test", 1);
        EXPECT_EQ(frame.Result().kind, static_cast<uint32_t>(VALUE_UNDEFINED));
        EXPECT_EQ(frame.Temporary(1).kind, static_cast<uint32_t>(VALUE_UNSET));
        frame.Line(3);
        RValue_SetString(&frame.Temporary(1), "a text that must be freed");
        EXPECT_EQ(StackTrace_Top()->line, 3);
        // Unwinding runs the frame's destructor before the handler is entered, so the list can be
        // compared right after the catch.
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(StackTrace_Top(), before);
    // The array owner is a global and still holds the made-up address from the call above.
    g_CurrentArrayOwner = 0;
}

// The runner itself, started as a child process with -headless.
std::string RunnerPath()
{
    // readlink adds no terminating zero, so the string is built from the returned length. The
    // runner is expected one folder above the test binary. On failure the path is empty and the
    // caller's access check stops the test.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, static_cast<size_t>(length));
    path.resize(path.rfind('/'));
    return path + "/../runner";
}

// Runs the runner to its end and returns its exit code, or -1 when a signal ended it. Both output
// streams go to a file beside the data file, which is read after waitpid, when the child has
// finished writing, and then removed.
int RunChild(const std::string& runner, const std::string& file, std::string* output)
{
    const std::string outPath = file + ".out";
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::fopen(outPath.c_str(), "w");
        if (out != nullptr) {
            dup2(fileno(out), STDOUT_FILENO);
            dup2(fileno(out), STDERR_FILENO);
        }
        execl(runner.c_str(), runner.c_str(), "-game", file.c_str(), "-headless", static_cast<char*>(nullptr));
        // Reached only when execl fails. 127 differs from the 0 and 1 the test expects, and _exit
        // keeps the forked copy from running the test program's exit handlers or flushing its
        // copied buffers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(outPath);
    std::stringstream text;
    text << in.rdbuf();
    *output = text.str();
    std::remove(outPath.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(GameLinkTest, TheRunnerLoadsAWrittenFileHeadlessAndFailsOnADamagedOne)
{
    const std::string runner = RunnerPath();
    ASSERT_EQ(access(runner.c_str(), X_OK), 0) << "no runner at " << runner;
    // mkdtemp writes the folder's name over the X's, so this must be a writable array.
    char folder[] = "/tmp/gamedata-run-XXXXXX";
    const std::string dir = mkdtemp(folder);
    const std::string good = dir + "/game.win";
    const std::string damaged = dir + "/damaged.win";
    std::vector<uint8_t> file = GameFile();
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before a child opens it.
    std::ofstream(good, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    file.resize(file.size() - 3); // the FORM length no longer matches
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    // The runner binds the game's 28 built-ins by name: every one exists, so the written file
    // loads, prepares and starts, and the run ends with exit code 0.
    Function_Camera_Register();
    // Registers into this process's own table just to look the names up; the child does its own
    // registration. Function_FreeAll then empties the table again.
    InitKZLFunctions();
    for (const std::string& name : kGameBuiltins)
        EXPECT_GE(Function_FindBuiltin(name.c_str()), 0) << name;
    Function_FreeAll();

    std::string output;
    EXPECT_EQ(RunChild(runner, good, &output), 0) << output;
    EXPECT_EQ(RunChild(runner, damaged, &output), 1) << output;
    EXPECT_NE(output.find("FORM length"), std::string::npos) << output;
    EXPECT_EQ(RunChild(runner, dir + "/missing.win", &output), 1) << output;
    EXPECT_NE(output.find("Unable to find game!!"), std::string::npos) << output;
    std::remove(good.c_str());
    std::remove(damaged.c_str());
    // rmdir removes only an empty folder, so both data files go first; RunChild has already
    // removed its output files, the one for missing.win included.
    rmdir(dir.c_str());
}

} // namespace
