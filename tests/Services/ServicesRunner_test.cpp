// The runner itself answers the platform built-ins: a written bytecode game calls them in its
// create event and prints what they give; url_open reaches the opener found on PATH with the URL
// as one argument, and the achievement cache written beforehand is still in the save area after
// the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Backend/Services/Services.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"

namespace {

using namespace bc;

// Pushes x as a double and converts it to a variable value, the form the V-typed adds and compares
// below and the built-in calls work on.
void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }
void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }

// One line "OUT:<label> <string(value)>" per case; the pushes leave the call's arguments on the
// stack, last argument first.
struct Case
{
    // Value() later searches the output for this label followed by a space, so labels within one
    // game have to be distinct; it returns the first match.
    std::string label;
    // May be null for a call without arguments; otherwise it has to push exactly argc values.
    std::function<void(CBytecode&)> arguments;
    std::string function;
    int argc;
};

// Builds the line on the VM stack: the prefix stays at the bottom while the arguments go on top,
// the call replaces them with its result, string() turns that into text and Add joins the two.
void Show(CBytecode& c, const Case& shown)
{
    Text(c, "OUT:" + shown.label + " ");
    // Calling an empty std::function throws, so cases with nullptr arguments skip this step.
    if (shown.arguments)
        shown.arguments(c);
    c.Call(shown.function, shown.argc).Call("string", 1).Binary(Add, V, V);
    // show_debug_message leaves a result too; dropping it keeps the stack level, so cases can
    // follow one another in one event.
    c.Call("show_debug_message", 1).Popz(V);
}

// Takes the texts in the order a script would write them and pushes them backwards: {"a", "b"}
// pushes "b", then "a", which makes "a" the first argument. The list is captured by value, as the
// returned function runs long after this call.
std::function<void(CBytecode&)> Texts(std::vector<std::string> texts)
{
    return [texts](CBytecode& c) {
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            Text(c, *it);
    };
}

// The parts of a test game: its create event, and optionally a step event and an event for
// asynchronous Steam results (other event 69).
struct TestGame
{
    // Shown in this order, after createStart and before the optional game_end.
    std::vector<Case> create;
    // Left empty, the object gets no step event.
    std::function<void(CBytecode&)> step;
    std::function<void(CBytecode&)> steamEvent;
    int32_t steamAppId = 0;
    // When false, something else has to call game_end, normally the step event; otherwise the run
    // lasts until the timeout in Run and its exit check fails.
    bool endInCreate = true;
    // Runs ahead of the cases in the same create event, for globals or handles that the cases or
    // the step event read.
    std::function<void(CBytecode&)> createStart;
};

// Each case gets its own scratch folder (m_folder) for the data file, the captured output and
// whatever the runner writes. The usual order is WriteGame, then Run on the returned path, then
// lookups in the text that Run gives back.
class ServicesRunnerTest : public ScratchFolderTest
{
protected:
    // Assembles one room with one instance of one object and returns the path of the written data
    // file. Events are triples of type, subtype and index into game.code: entry 0 is the room's
    // creation code, entry 1 the create event, and the optional step and Steam entries follow.
    std::string WriteGame(const TestGame& test)
    {
        CBytecode create;
        if (test.createStart)
            test.createStart(create);
        for (const Case& shown : test.create)
            Show(create, shown);
        // Has to come after the cases, so that their lines are part of the create event before the
        // game is asked to end.
        if (test.endInCreate)
            create.Call("game_end", 0).Popz(V);
        CBytecode room;
        room.PushD(0).Popz(D);
        BytecodeGame game;
        game.steamAppId = test.steamAppId;
        game.rooms.push_back(TestRoom{});
        // Index into game.code, where the room's do-nothing code is entry 0.
        game.rooms[0].creationCode = 0;
        TestRoomInstance instance;
        // Index into game.objects, whose single element is assigned near the end of this method.
        instance.object = 0;
        instance.id = 100001;
        game.rooms[0].instances = {instance};
        TestObject object;
        object.name = "obj_platform";
        object.events = {{0, 0, 1}};
        game.code = {{"room_creation", room, 4, 0, 0}, {"obj_platform_create", create, 4, 0, 0}};
        if (test.step) {
            CBytecode step;
            test.step(step);
            // The step bodies below end by marking a label; this push and pop puts an instruction
            // behind it, so a jump to that label lands inside the entry.
            step.PushD(0).Popz(D);
            // The size is read before the entry is appended and so equals the index it will get:
            // 2, after the room and create entries.
            object.events.push_back({3, 0, static_cast<int32_t>(game.code.size())});
            game.code.push_back({"obj_platform_step", step, 4, 0, 0});
        }
        if (test.steamEvent) {
            CBytecode steam;
            test.steamEvent(steam);
            steam.PushD(0).Popz(D);
            // The index is 3 when a step event was added before it and 2 when not, which is why it
            // is taken from the size and not written as a constant.
            object.events.push_back({7, 69, static_cast<int32_t>(game.code.size())});
            game.code.push_back({"obj_platform_steam", steam, 4, 0, 0});
        }
        // Copies the object, so the events have to be in place by now; one added to the local
        // object later would not reach the game.
        game.objects = {object};
        const std::string file = m_folder + "/data.win";
        const std::vector<uint8_t> bytes = BytecodeGame_Build(game);
        std::ofstream out(file, std::ios::binary);
        // The stream is closed when the function returns, so the file is complete before a caller
        // can start the runner on it.
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    // Shorthand for games that only show values in the create event and end there. The initialiser
    // follows the field order of TestGame, so a reordered field has to be reordered here as well.
    std::string WriteGame(const std::vector<Case>& cases) { return WriteGame(TestGame{cases, {}, {}, 0, true, {}}); }

    // build/runner (or `runner`) on the file with the given environment; its standard output and
    // error.
    std::string Run(const std::string& file, const std::string& environment, std::string runner = "")
    {
        // An empty name selects the shared executable; cases that make the runner write beside
        // itself pass the result of PrivateRunner.
        if (runner.empty())
            runner = RunnerExecutablePath();
        // The environment text goes into the shell command as it is, so callers quote their own
        // values. Paths stand in single quotes and therefore must not contain one. A game that
        // never ends is stopped by timeout after 60 seconds and then shows up as a non-zero exit
        // status.
        const std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " + environment + " timeout 60 '" +
                                    runner + "' -game '" + file + "' >'" + m_folder + "/out.txt' 2>'" + m_folder +
                                    "/err.txt'";
        const int status = std::system(command.c_str());
        const std::string out = ReadTextFile(m_folder + "/out.txt");
        // EXPECT and not ASSERT, because an ASSERT can only be used in a function returning void.
        // The caller carries on with whatever output there is.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << ReadTextFile(m_folder + "/err.txt");
        // Standard output comes first and standard error after it, so the position of a line says
        // nothing about the order between the two streams.
        return out + ReadTextFile(m_folder + "/err.txt");
    }

    // The runner as a file of this case's own (a hard link, or a copy across file systems): what
    // it writes beside itself (the Steam app id) is then this case's alone, neither shared with the
    // cases that run at the same time nor left over from an earlier run. "" when it cannot be made.
    std::string PrivateRunner()
    {
        // A folder of its own inside the scratch folder; the Steam cases look for steam_appid.txt
        // there afterwards.
        const std::string folder = m_folder + "/program", runner = folder + "/runner";
        // The link is tried first and its error text hidden, since failing across file systems is
        // expected; cp then takes over. The braces make the fallback depend on ln alone, and a
        // failed mkdir skips both.
        const std::string command = "mkdir -p '" + folder + "' && { ln '" + RunnerExecutablePath() + "' '" + runner +
                                    "' 2>/dev/null || cp '" + RunnerExecutablePath() + "' '" + runner + "'; }";
        // Requires both a successful command and an executable result, so callers need only test
        // for an empty string.
        return std::system(command.c_str()) == 0 && access(runner.c_str(), X_OK) == 0 ? runner : "";
    }

    void SetUp() override
    {
        // The base class goes first because the test bodies and helpers rely on m_folder.
        ScratchFolderTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        // Skipping in SetUp keeps the test body from running, so a build without the runner
        // reports skipped cases instead of failed ones.
        const std::string runner = RunnerExecutablePath();
        if (runner.empty() || access(runner.c_str(), X_OK) != 0)
            GTEST_SKIP() << "no runner executable";
    }
};

// Polls until the file holds the closing END line or 30 seconds have passed. On a timeout it
// returns whatever is there, possibly nothing, so the caller's comparison fails and shows how far
// the opener got.
std::string WaitForFile(const std::string& path)
{
    // The opener runs on its own, later on a busy machine.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
        // The opener appends in several separate writes, so a file that exists may still be half
        // written; END is its last write and marks the record as complete.
        std::string text = ReadTextFile(path);
        if (text.find("END\n") != std::string::npos)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return ReadTextFile(path);
}

} // namespace

TEST_F(ServicesRunnerTest, PlatformBuiltinsAnswerThroughTheRunner)
{
    // A recording opener named like the real one, first on PATH: it writes each argument on a
    // line of its own, then the argument count.
    const std::string bin = m_folder + "/bin", record = m_folder + "/opened.txt";
    // Only this folder is put in front of PATH for the run, so the other programs the command
    // needs, such as timeout, are still found behind it.
    mkdir(bin.c_str(), 0755);
    {
        // The inner block closes the script before it is made executable and run. It appends with
        // >>, so a second launch would add a second record and break the exact comparison at the
        // end of the test.
        std::ofstream opener(bin + "/xdg-open");
        opener << "#!/bin/sh\nfor a in \"$@\"; do printf 'ARG[%s]\\n' \"$a\" >> '" << record
               << "'; done\necho \"COUNT $#\" >> '" << record << "'\necho END >> '" << record << "'\n";
    }
    // The search through PATH needs the execute bit, which a file created by ofstream does not
    // have.
    chmod((bin + "/xdg-open").c_str(), 0755);
    // An achievement cache from an earlier run: one score request for "lb" of 7.
    const std::string saveArea = m_folder + "/data/Test Game";
    // The same place the runner is pointed to below: XDG_DATA_HOME is the data folder, and the
    // game's own folder lies under it.
    std::system(("mkdir -p '" + saveArea + "'").c_str());
    // The length is given explicitly because the bytes contain zeros; built from the plain
    // literal, the string would end after its first byte. The parts add up to 4 + 3 + 4 = 11.
    const std::string cache = std::string("\x01\x00\x00\x00lb\x00\x07\x00\x00\x00", 11);
    std::ofstream(saveArea + "/playerachievementcache.dat", std::ios::binary) << cache;

    // Holds a space, both kinds of quotes, a semicolon and a variable name. A shell that
    // interpreted the text would split or change it, so getting it back unchanged as one argument
    // shows that it was passed on literally.
    const std::string url = "https://example.org/a b?q='x\"y';rm -rf $HOME";
    const std::vector<Case> cases = {
        {"url_open", Texts({url}), "url_open", 1},
        {"language", nullptr, "os_get_language", 0},
        {"region", nullptr, "os_get_region", 0},
        {"md5u", Texts({"abc"}), "md5_string_unicode", 1},
        {"sha1", Texts({"abc"}), "sha1_string_utf8", 1},
        {"b64", Texts({"hello"}), "base64_encode", 1},
        {"unb64", Texts({"aGVsbG8="}), "base64_decode", 1},
        {"domain", nullptr, "url_get_domain", 0},
        {"achievement_post",
         [](CBytecode& c) {
             // Pushed last argument first, so this is achievement_post("ach", 50).
             Number(c, 50);
             Text(c, "ach");
         },
         "achievement_post", 2},
        {"available", nullptr, "achievement_available", 0},
        {"console", nullptr, "xboxlive_get_user_count", 0},
        {"joycon", nullptr, "switch_controller_get_default joycon_assignment", 0},
        {"win8", [](CBytecode& c) { Text(c, "x"); }, "win8_share_text", 1},
        {"uwp", nullptr, "uwp_livetile_tile_clear", 0},
        {"push", nullptr, "push_get_application_badge_number", 0},
        {"tile", [](CBytecode& c) { Number(c, 1); }, "winphone_tile_title", 1},
        {"paused", nullptr, "os_is_paused", 0},
        {"dpi", nullptr, "display_get_dpi_x", 0},
        {"compiled", nullptr, "code_is_compiled", 0},
        {"udid",
         [](CBytecode& c) {
             // The key goes down first and the map that os_get_info returns lands on top, which
             // gives ds_map_find_value(os_get_info(), "udid").
             Text(c, "udid");
             c.Call("os_get_info", 0);
         },
         "ds_map_find_value", 2},
    };
    // LC_ALL and LC_MESSAGES are emptied because they take precedence over LANG. With LANG left to
    // decide, de_AT.UTF-8 has to give the language "de" and the region "AT".
    const std::string out = Run(WriteGame(cases), "PATH='" + bin +
                                                      "':\"$PATH\" LC_ALL= LC_MESSAGES= LANG=de_AT.UTF-8 "
                                                      "XDG_DATA_HOME='" +
                                                      m_folder + "/data'");
    // Looked up in the combined output in no particular order. The line end is part of each text,
    // so "dpi 96" cannot match a longer number. The last three are messages the built-ins print
    // besides returning a value.
    for (const char* line : {"OUT:url_open 0\n",
                             "OUT:language de\n",
                             "OUT:region AT\n",
                             "OUT:md5u ce1473cf80c6b3fda8e3dfc006adc315\n",
                             "OUT:sha1 a9993e364706816aba3e25717850c26c9cd0d89d\n",
                             "OUT:b64 aGVsbG8=\n",
                             "OUT:unb64 hello\n",
                             "OUT:domain localhost\n",
                             "OUT:achievement_post 0\n",
                             "OUT:available 0\n",
                             "OUT:console -1\n",
                             "OUT:joycon -1\n",
                             "OUT:win8 0\n",
                             "OUT:uwp 0\n",
                             "OUT:push -1\n",
                             "OUT:tile 0\n",
                             "OUT:paused 0\n",
                             "OUT:dpi 96\n",
                             "OUT:compiled 1\n",
                             "Windows8 functionality not supported\n",
                             "Windows UWP functionality not supported\n",
                             "incorrect arguments to winphone_tile_title( title )\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    // Only the label is looked for here; the value behind it is not compared.
    EXPECT_NE(out.find("OUT:udid "), std::string::npos) << out;

    // Compares the whole record: one launch, one argument equal to the URL, and a count of 1.
    EXPECT_EQ(WaitForFile(record), "ARG[" + url + "]\nCOUNT 1\nEND\n");
    // The file has to be byte for byte what was written before the run, even though the game
    // called achievement_post.
    EXPECT_EQ(ReadTextFile(saveArea + "/playerachievementcache.dat"), cache);
}

namespace {

// Pushes string(ds_map_find_value(async_load, key)).
void LoadKey(CBytecode& c, const std::string& key)
{
    // With the key below and the map on top, the call reads ds_map_find_value(async_load, key).
    // string() makes the result fit for joining and turns an absent key into the text "undefined",
    // which the expected lines below rely on.
    Text(c, key);
    c.PushBuiltin("async_load").Call("ds_map_find_value", 2).Call("string", 1);
}

// Prints "ASYNC" and the async_load values of the keys, separated by '|'.
void ShowAsyncKeys(CBytecode& c, const std::vector<std::string>& keys)
{
    // Keeps one growing text on the stack and appends to it, so the values stand in the order of
    // the keys. For the keys "id" and "status" holding 3 and 0 the line is "ASYNC|3|0".
    Text(c, "ASYNC");
    for (const std::string& key : keys) {
        Text(c, "|");
        c.Binary(Add, V, V);
        LoadKey(c, key);
        c.Binary(Add, V, V);
    }
    c.Call("show_debug_message", 1).Popz(V);
}

// The text after "OUT:<label> " up to the line end.
std::string Value(const std::string& out, const std::string& label)
{
    // The trailing space ends the label, so looking for "up" does not stop at "OUT:up2 ".
    const std::string key = "OUT:" + label + " ";
    const size_t at = out.find(key);
    // A marker of its own, because an empty text is a valid result for some calls, such as reading
    // a file that does not exist.
    if (at == std::string::npos)
        return "<missing>";
    // For "OUT:up 1" at position 0 the key is 7 characters long and the line ends at 8, leaving 8
    // - 0 - 7 = 1 character. Without a line end the count is huge and substr cuts it to the rest
    // of the text. A value that itself contains a line break is returned only up to that break.
    const size_t end = out.find('\n', at);
    return out.substr(at + key.size(), end - at - key.size());
}

// The counterpart of Texts for numbers: Numbers({480, 0}) pushes 0 first and 480 last. An empty
// list pushes nothing, which suits calls without arguments.
std::function<void(CBytecode&)> Numbers(std::vector<double> values)
{
    return [values](CBytecode& c) {
        for (auto it = values.rbegin(); it != values.rend(); ++it)
            Number(c, *it);
    };
}

} // namespace

// kzl_release_mode switches ds_grid_set to its fast form, which skips the out-of-bounds message
// (and the write); switched off, the checked form reports again.
// os_get_info through the runner on an adapter described by a sysfs tree in the scratch folder.
TEST_F(ServicesRunnerTest, OsGetInfoNamesTheAdapterFromSysfs)
{
    // Follows the layout the Linux kernel uses for graphics cards, below a root that the child
    // process is told to use in place of /sys.
    const std::string device = m_folder + "/sys/class/drm/card0/device";
    std::system(("mkdir -p '" + device + "'").c_str());
    // Identifiers are hexadecimal text and memory sizes decimal, each with a line end. The stream
    // is a temporary, so each file is closed before the next one is written.
    for (const auto& [name, text] :
         std::vector<std::pair<std::string, std::string>>{{"vendor", "0x1002\n"},
                                                          {"device", "0x73bf\n"},
                                                          {"subsystem_vendor", "0x1da2\n"},
                                                          {"subsystem_device", "0xe445\n"},
                                                          {"revision", "0xc1\n"},
                                                          {"mem_info_vram_total", "17163091968\n"},
                                                          {"mem_info_gtt_total", "33554432000\n"}})
        std::ofstream(device + "/" + name) << text;
    std::vector<Case> cases;
    for (const char* key : {"vendorid", "deviceid", "subsysid", "revision", "dedicatedvideomemory",
                            "dedicatedsystemmemory", "sharedsystemmemory"})
        cases.push_back({key,
                         [key](CBytecode& c) {
                             // The map's keys carry this prefix, while the labels in the output
                             // leave it out.
                             Text(c, std::string("video_adapter_") + key);
                             c.Call("os_get_info", 0);
                         },
                         "ds_map_find_value", 2});
    const std::string file = WriteGame(cases);
    const std::string sysRoot = m_folder + "/sys";
    // The sys root is set by a function call inside the program and not by an environment
    // variable, so Run cannot be used; the runner's main goes through the child helper with this
    // callback instead.
    const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-game", file}, [sysRoot] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        Services_SetSysRoot(sysRoot.c_str());
    });
    // Stops here on a failed run, so that the lookups below do not add a list of missing lines to
    // the real error.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The hexadecimal texts come back as decimal numbers: 0x1002 is 4098, 0x73bf is 29631 and 0xc1
    // is 193. The subsystem id joins both parts with the device in the high 16 bits: 0xe4451da2 is
    // 3829734818. The tree has no file for dedicated system memory, and 0 is expected for it.
    for (const char* line : {"OUT:vendorid 4098\n", "OUT:deviceid 29631\n", "OUT:subsysid 3829734818\n",
                             "OUT:revision 193\n", "OUT:dedicatedvideomemory 17163091968\n",
                             "OUT:dedicatedsystemmemory 0\n", "OUT:sharedsystemmemory 33554432000\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "in:\n" << run.out;
}

TEST_F(ServicesRunnerTest, ReleaseModeSwitchesTheGridAccessorsToTheirFastForms)
{
    TestGame game;
    game.createStart = [](CBytecode& c) {
        // Calls a built-in for its effect and drops the result. It captures c by reference, which
        // holds because it is used only while createStart is running.
        const auto call = [&c](const std::string& name, std::vector<double> args) {
            for (auto it = args.rbegin(); it != args.rend(); ++it)
                Number(c, *it);
            c.Call(name, static_cast<int32_t>(args.size())).Popz(V);
        };
        // The id it returns is dropped; the calls below address the grid as 0, the id the first
        // grid gets.
        call("ds_grid_create", {2, 2});
        call("kzl_release_mode", {1});
        // The two writes outside the 2 by 2 grid use different cells, 5,5 and 6,6, so a message in
        // the output tells which of them was reported.
        call("ds_grid_set", {0, 5, 5, 1});
        call("kzl_release_mode", {0});
        call("ds_grid_set", {0, 6, 6, 1});
    };
    // Reads cell 0,0 once both writes are done; it still holds 0, so neither of them landed in
    // that cell.
    game.create = {{"cell",
                    [](CBytecode& c) {
                        Number(c, 0);
                        Number(c, 0);
                        Number(c, 0);
                    },
                    "ds_grid_get", 3}};
    const std::string out = Run(WriteGame(game), "");
    EXPECT_EQ(out.find("writing [5,5]"), std::string::npos) << out;
    EXPECT_NE(out.find("Grid 0, index out of bounds writing [6,6] - size is [2,2]"), std::string::npos) << out;
    EXPECT_NE(out.find("OUT:cell 0"), std::string::npos) << out;
}

TEST_F(ServicesRunnerTest, SteamThroughTheLayerLibrary)
{
    const std::string log = m_folder + "/steam.log";
    TestGame test;
    test.steamAppId = 480;
    // Leaderboard results arrive as asynchronous events after the create event, so the game has to
    // keep running; the step event ends it.
    test.endInCreate = false;
    test.create = {
        {"initialised", nullptr, "steam_initialised", 0},
        {"ready0", nullptr, "steam_stats_ready", 0},
        {"write",
         [](CBytecode& c) {
             // Asks for 11 bytes of a 12-character text, so the last character must be missing
             // when the file is read back.
             Number(c, 11);
             Text(c, "hello cloud!");
             Text(c, "save.txt");
         },
         "steam_file_write", 3},
        {"read", Texts({"save.txt"}), "steam_file_read", 1},
        {"size", Texts({"save.txt"}), "steam_file_size", 1},
        {"missing", Texts({"nothing.txt"}), "steam_file_read", 1},
        {"persona", nullptr, "steam_get_persona_name", 0},
        {"overlay6", Numbers({6}), "steam_activate_overlay", 1},
        {"overlay1", Numbers({1}), "steam_activate_overlay", 1},
        {"appid", nullptr, "steam_get_app_id", 0},
        {"quota", nullptr, "steam_get_quota_free", 0},
        {"dl",
         [](CBytecode& c) {
             // Reads steam_download_scores("best", 1, 10), which shows up in the library's log as
             // entries 1 to 10.
             Number(c, 10);
             Number(c, 1);
             Text(c, "best");
         },
         "steam_download_scores", 3},
        {"up",
         [](CBytecode& c) {
             // The last argument, 1, asks for a forced update. In the log this upload carries a 2
             // after the board's name, where the plain steam_upload_score further down carries a
             // 1.
             Number(c, 1);
             Number(c, 100);
             Text(c, "best");
         },
         "steam_upload_score_ext", 3},
        {"dl2",
         [](CBytecode& c) {
             // A board the library does not know: the call still returns an id, and the failure
             // comes later as an event with status -1.
             Number(c, 5);
             Number(c, 1);
             Text(c, "nosuch");
         },
         "steam_download_scores", 3},
        {"create",
         [](CBytecode& c) {
             // Creates the board that the next case uploads to, so these two cases have to keep
             // their order.
             Number(c, 0);
             Number(c, 1);
             Text(c, "fresh");
         },
         "steam_create_leaderboard", 3},
        {"up2",
         [](CBytecode& c) {
             Number(c, 5);
             Text(c, "fresh");
         },
         "steam_upload_score", 2},
    };
    // Counts steps in a global, shows a second group of cases on step 3 and ends the game on step
    // 12.
    test.step = [](CBytecode& c) {
        Number(c, 1);
        c.PushVar(kGlobal, "steps").Binary(Add, V, V).PopVar(kGlobal, "steps", V);
        const int notThree = c.Label();
        c.PushVar(kGlobal, "steps");
        Number(c, 3);
        c.Compare(Eq, V, V).Bf(notThree);
        // These wait for a later step because the statistics are not ready in the create event:
        // "ready0" is expected to be 0 there, and "ready" to be 1 here.
        for (const Case& shown : std::vector<Case>{
                 {"ready", nullptr, "steam_stats_ready", 0},
                 {"set", Texts({"ACH_WIN"}), "steam_set_achievement", 1},
                 {"get", Texts({"ACH_WIN"}), "steam_get_achievement", 1},
                 {"stat",
                  [](CBytecode& b) {
                      Number(b, 7);
                      Text(b, "kills");
                  },
                  "steam_set_stat_int", 2},
                 {"statget", Texts({"kills"}), "steam_get_stat_int", 1},
                 {"overlayon", nullptr, "steam_is_overlay_activated", 0},
             })
            Show(c, shown);
        c.Mark(notThree);
        const int notEnd = c.Label();
        // Steps 4 to 12 leave time for the remaining events. Ending earlier could lose expected
        // ASYNC lines, and not ending at all would run into the timeout.
        c.PushVar(kGlobal, "steps");
        Number(c, 12);
        c.Compare(Eq, V, V).Bf(notEnd);
        c.Call("game_end", 0).Popz(V);
        c.Mark(notEnd);
    };
    // Prints the same ten keys for any Steam event, whether it has them or not. An expected line
    // therefore also pins down which keys an event leaves undefined.
    test.steamEvent = [](CBytecode& c) {
        ShowAsyncKeys(c, {"event_type", "id", "status", "lb_name", "num_entries", "success", "updated", "post_id",
                          "score", "entries"});
    };
    // The first step reads this global before it writes it, so it needs a value by then.
    test.createStart = [](CBytecode& c) {
        Number(c, 0);
        c.PopVar(kGlobal, "steps", V);
    };
    const std::string file = WriteGame(test);
    // With a positive app id the runner writes steam_appid.txt beside itself, so this case must
    // not use the shared executable.
    const std::string runner = PrivateRunner();
    ASSERT_FALSE(runner.empty());
    // STEAM_FAKE_FOLDER is a string literal from the build and joins the literals around it. The
    // library found there writes the calls it receives to the log file, which is how the test sees
    // the arguments that reached it.
    const std::string out = Run(file, "LD_LIBRARY_PATH='" STEAM_FAKE_FOLDER "' STEAM_FAKE_LOG='" + log + "'", runner);
    const std::string calls = ReadTextFile(log);

    EXPECT_EQ(Value(out, "initialised"), "1") << out;
    EXPECT_EQ(Value(out, "ready0"), "0");
    EXPECT_EQ(Value(out, "write"), "1");
    // The first 11 characters of the 12 that were passed, in agreement with the size below.
    EXPECT_EQ(Value(out, "read"), "hello cloud");
    EXPECT_EQ(Value(out, "size"), "11");
    EXPECT_EQ(Value(out, "missing"), "");
    EXPECT_NE(out.find("File read failed: file does not exist\n"), std::string::npos);
    EXPECT_EQ(Value(out, "persona"), "Tester");
    EXPECT_EQ(Value(out, "overlay6"), "0");
    EXPECT_EQ(Value(out, "overlay1"), "1");
    EXPECT_EQ(Value(out, "appid"), "480");
    EXPECT_EQ(Value(out, "quota"), "999000");
    // Post ids count the uploads in call order, so "up" gets 1 and "up2" gets 2. The matching
    // upload events below carry the same numbers as post_id.
    EXPECT_EQ(Value(out, "up"), "1");
    EXPECT_EQ(Value(out, "up2"), "2");
    EXPECT_EQ(Value(out, "create"), "1");
    EXPECT_EQ(Value(out, "ready"), "1");
    EXPECT_EQ(Value(out, "set"), "1");
    EXPECT_EQ(Value(out, "get"), "1");
    EXPECT_EQ(Value(out, "stat"), "1");
    EXPECT_EQ(Value(out, "statget"), "7");
    EXPECT_EQ(Value(out, "overlayon"), "1");

    // The ids are taken from the output instead of being fixed in the test: they have to differ
    // from each other and come back in the matching event.
    const std::string dl = Value(out, "dl"), dl2 = Value(out, "dl2");
    EXPECT_NE(dl, dl2);
    // The whole text the event gives for its entries: quotes and backslashes in a name are
    // escaped, and an entry without attached data has no "data" part. It contains line breaks,
    // which is why it is searched for in the full output and not fetched with Value.
    const std::string entries = "{\n\"entries\": [\n{ \"name\":\"Ann \\\"the\\\" \\\\best\" , \"score\":900 , "
                                "\"rank\":1, \"data\":\"YWJjZA==\" },\n{ \"name\":\"Bob\" , \"score\":800 , "
                                "\"rank\":2 }\n]}";
    // The fields follow the key order in steamEvent. The failed download has status -1 with zeros
    // for name, count and entries; the uploads have no id or status but fill success, updated,
    // post_id and score.
    for (const std::string& line :
         {"ASYNC|leaderboard_download|" + dl + "|0|best|2|undefined|undefined|undefined|undefined|" + entries + "\n",
          "ASYNC|leaderboard_download|" + dl2 + "|-1|0|0|undefined|undefined|undefined|undefined|0\n",
          std::string("ASYNC|leaderboard_upload|undefined|undefined|best|undefined|1|1|1|100|undefined\n"),
          std::string("ASYNC|leaderboard_upload|undefined|undefined|fresh|undefined|1|1|2|5|undefined\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;

    // Checks that each call reached the library with these arguments; their order in the log is
    // not checked.
    for (const char* call :
         {"init 480\n", "request_current_stats\n", "hook_screenshots 1\n", "file_forget save.txt\n",
          "file_write save.txt 11\n", "set_sync_platforms save.txt -1\n", "find_leaderboard best\n",
          "download_entries best 0 1 10\n", "upload_score best 2 100 0 0\n", "find_leaderboard nosuch\n",
          "find_or_create_leaderboard fresh 1 0\n", "upload_score fresh 1 5 0 0\n", "activate_overlay Community\n",
          "set_achievement ACH_WIN\n", "set_stat_int kills 7\n", "store_stats\n", "shutdown\n"})
        EXPECT_NE(calls.find(call), std::string::npos) << call << "in:\n" << calls;
    EXPECT_EQ(ReadTextFile(m_folder + "/program/steam_appid.txt"), "480");
}

TEST_F(ServicesRunnerTest, WithoutTheLibraryEverySteamBuiltinGivesItsNotInitialisedValue)
{
    const std::string s = "x";
    // Pairs each call with the text that string() gives for its result. The label equals the
    // function name, so a mismatch names the built-in at once. Most give -1, but some are expected
    // to give an empty text, 0 or undefined.
    const std::vector<std::pair<Case, std::string>> table = {
        {{"steam_activate_overlay", Numbers({1}), "steam_activate_overlay", 1}, "-1"},
        {{"steam_is_overlay_enabled", nullptr, "steam_is_overlay_enabled", 0}, "-1"},
        {{"steam_is_overlay_activated", nullptr, "steam_is_overlay_activated", 0}, "-1"},
        {{"steam_get_persona_name", nullptr, "steam_get_persona_name", 0}, ""},
        {{"steam_initialised", nullptr, "steam_initialised", 0}, "0"},
        {{"steam_is_cloud_enabled_for_app", nullptr, "steam_is_cloud_enabled_for_app", 0}, "-1"},
        {{"steam_is_cloud_enabled_for_account", nullptr, "steam_is_cloud_enabled_for_account", 0}, "-1"},
        {{"steam_file_persisted", Texts({s}), "steam_file_persisted", 1}, "-1"},
        {{"steam_get_quota_total", nullptr, "steam_get_quota_total", 0}, "-1"},
        {{"steam_get_quota_free", nullptr, "steam_get_quota_free", 0}, "-1"},
        {{"steam_file_write",
          [](CBytecode& c) {
              // Pushed in reverse, this is steam_file_write("f", "a", 1).
              Number(c, 1);
              Text(c, "a");
              Text(c, "f");
          },
          "steam_file_write", 3},
         "-1"},
        {{"steam_file_write_file", Texts({s, s}), "steam_file_write_file", 2}, "-1"},
        {{"steam_file_read", Texts({s}), "steam_file_read", 1}, ""},
        {{"steam_file_delete", Texts({s}), "steam_file_delete", 1}, "-1"},
        {{"steam_file_exists", Texts({s}), "steam_file_exists", 1}, "-1"},
        {{"steam_file_size", Texts({s}), "steam_file_size", 1}, "-1"},
        {{"steam_file_share", Texts({s}), "steam_file_share", 1}, "-1"},
        {{"steam_is_screenshot_requested", nullptr, "steam_is_screenshot_requested", 0}, "-1"},
        {{"steam_send_screenshot",
          [](CBytecode& c) {
              Number(c, 2);
              Number(c, 2);
              Text(c, "p.png");
          },
          "steam_send_screenshot", 3},
         "-1"},
        {{"steam_is_user_logged_on", nullptr, "steam_is_user_logged_on", 0}, "-1"},
        {{"steam_get_user_steam_id", nullptr, "steam_get_user_steam_id", 0}, "-1"},
        {{"steam_current_game_language", Numbers({0}), "steam_current_game_language", 1}, ""},
        {{"steam_available_languages", Numbers({0}), "steam_available_languages", 1}, ""},
        {{"steam_activate_overlay_browser", Texts({s}), "steam_activate_overlay_browser", 1}, "0"},
        {{"steam_activate_overlay_user",
          [](CBytecode& c) {
              Number(c, 5);
              Text(c, "steamid");
          },
          "steam_activate_overlay_user", 2},
         "0"},
        {{"steam_activate_overlay_store", Numbers({480}), "steam_activate_overlay_store", 1}, "0"},
        {{"steam_get_user_persona_name", Numbers({5}), "steam_get_user_persona_name", 1}, "0"},
        {{"steam_set_achievement", Texts({s}), "steam_set_achievement", 1}, "-1"},
        {{"steam_get_achievement", Texts({s}), "steam_get_achievement", 1}, "-1"},
        {{"steam_clear_achievement", Texts({s}), "steam_clear_achievement", 1}, "-1"},
        {{"steam_set_stat_int",
          [](CBytecode& c) {
              Number(c, 1);
              Text(c, "k");
          },
          "steam_set_stat_int", 2},
         "-1"},
        {{"steam_set_stat_float",
          [](CBytecode& c) {
              Number(c, 1);
              Text(c, "k");
          },
          "steam_set_stat_float", 2},
         "-1"},
        {{"steam_set_stat_avg_rate",
          [](CBytecode& c) {
              Number(c, 1);
              Number(c, 1);
              Text(c, "k");
          },
          "steam_set_stat_avg_rate", 3},
         "-1"},
        {{"steam_get_stat_int", Texts({s}), "steam_get_stat_int", 1}, "-1"},
        {{"steam_get_stat_float", Texts({s}), "steam_get_stat_float", 1}, "-1"},
        {{"steam_get_stat_avg_rate", Texts({s}), "steam_get_stat_avg_rate", 1}, "-1"},
        {{"steam_reset_all_stats", nullptr, "steam_reset_all_stats", 0}, "undefined"},
        {{"steam_reset_all_stats_achievements", nullptr, "steam_reset_all_stats_achievements", 0}, "undefined"},
        {{"steam_stats_ready", nullptr, "steam_stats_ready", 0}, "-1"},
        {{"steam_create_leaderboard",
          [](CBytecode& c) {
              Number(c, 0);
              Number(c, 1);
              Text(c, "b");
          },
          "steam_create_leaderboard", 3},
         "-1"},
        {{"steam_upload_score",
          [](CBytecode& c) {
              Number(c, 1);
              Text(c, "b");
          },
          "steam_upload_score", 2},
         "-1"},
        {{"steam_download_scores_around_user",
          [](CBytecode& c) {
              Number(c, 1);
              Number(c, 1);
              Text(c, "b");
          },
          "steam_download_scores_around_user", 3},
         "-1"},
        {{"steam_download_scores",
          [](CBytecode& c) {
              Number(c, 1);
              Number(c, 1);
              Text(c, "b");
          },
          "steam_download_scores", 3},
         "-1"},
        {{"steam_download_friends_scores", Texts({s}), "steam_download_friends_scores", 1}, "-1"},
        {{"steam_upload_score_buffer",
          [](CBytecode& c) {
              Number(c, 0);
              Number(c, 1);
              Text(c, "b");
          },
          "steam_upload_score_buffer", 3},
         "-1"},
        {{"steam_upload_score_ext",
          [](CBytecode& c) {
              Number(c, 1);
              Number(c, 1);
              Text(c, "b");
          },
          "steam_upload_score_ext", 3},
         "-1"},
        {{"steam_upload_score_buffer_ext",
          [](CBytecode& c) {
              // Four arguments, last one first: the board name on top is the first, and this 1 is
              // the fourth.
              Number(c, 1);
              Number(c, 0);
              Number(c, 1);
              Text(c, "b");
          },
          "steam_upload_score_buffer_ext", 4},
         "-1"},
        {{"steam_get_app_id", nullptr, "steam_get_app_id", 0}, "-1"},
        {{"steam_get_user_account_id", nullptr, "steam_get_user_account_id", 0}, "-1"},
    };
    // The workshop built-ins, each given zeros for its arguments.
    const std::vector<std::pair<std::string, int>> workshop = {
        {"steam_ugc_download", 2},
        {"steam_ugc_create_item", 2},
        {"steam_ugc_start_item_update", 2},
        {"steam_ugc_set_item_title", 2},
        {"steam_ugc_set_item_description", 2},
        {"steam_ugc_set_item_visibility", 2},
        {"steam_ugc_set_item_tags", 2},
        {"steam_ugc_set_item_content", 2},
        {"steam_ugc_set_item_preview", 2},
        {"steam_ugc_submit_item_update", 2},
        {"steam_ugc_get_item_update_progress", 1},
        {"steam_ugc_subscribe_item", 1},
        {"steam_ugc_unsubscribe_item", 1},
        {"steam_ugc_num_subscribed_items", 0},
        {"steam_ugc_get_subscribed_items", 1},
        {"steam_ugc_get_item_install_info", 2},
        {"steam_ugc_get_item_update_info", 2},
        {"steam_ugc_request_item_details", 2},
        {"steam_ugc_create_query_user", 4},
        {"steam_ugc_create_query_user_ex", 7},
        {"steam_ugc_create_query_all", 3},
        {"steam_ugc_create_query_all_ex", 5},
        {"steam_ugc_query_set_cloud_filename_filter", 2},
        {"steam_ugc_query_set_match_any_tag", 2},
        {"steam_ugc_query_set_search_text", 2},
        {"steam_ugc_query_set_ranked_by_trend_days", 2},
        {"steam_ugc_query_add_required_tag", 2},
        {"steam_ugc_query_add_excluded_tag", 2},
        {"steam_ugc_query_set_return_long_description", 2},
        {"steam_ugc_query_set_return_total_only", 2},
        {"steam_ugc_query_set_allow_cached_response", 2},
        {"steam_ugc_send_query", 1},
    };
    std::vector<std::pair<Case, std::string>> rows = table;
    // Fills each call with as many zeros as it takes; a count of 0 gives an empty list, so nothing
    // is pushed. Only steam_ugc_start_item_update is expected to give undefined.
    for (const auto& [name, argc] : workshop)
        rows.push_back({{name, Numbers(std::vector<double>(static_cast<size_t>(argc), 0.0)), name, argc},
                        name == "steam_ugc_start_item_update" ? "undefined" : "-1"});
    TestGame test;
    // The log line checked at the end shows that the sign is dropped for the initialisation, which
    // still uses 480.
    test.steamAppId = -480; // used as it is: nothing is written beside the executable
    for (const auto& row : rows)
        test.create.push_back(row.first);
    const std::string runner = PrivateRunner();
    ASSERT_FALSE(runner.empty());
    // The library path is the scratch folder, where this test puts no Steam library, so loading is
    // expected to fail and the built-ins answer uninitialised.
    const std::string out = Run(WriteGame(test), "LD_LIBRARY_PATH='" + m_folder + "'", runner);
    // access gives -1 when the file does not exist, which is what the negative app id should lead
    // to.
    EXPECT_EQ(access((m_folder + "/program/steam_appid.txt").c_str(), F_OK), -1);
    // 49 rows from the table and 32 workshop calls. A built-in added to either list has to be
    // counted here too.
    EXPECT_EQ(rows.size(), 81u);
    // Names such as steam_upload_score and steam_upload_score_ext begin alike; the space that
    // Value puts behind the label keeps them apart.
    for (const auto& row : rows)
        EXPECT_EQ(Value(out, row.first.label), row.second) << row.first.label;
    for (const char* line : {"Steam being initialised with appId 480\n",
                             "Failed LoadSteamLib() call: Error loading "
                             "libsteam_layer.so\n",
                             "SteamInit failed: Error loading libsteam_layer.so\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
}

TEST_F(ServicesRunnerTest, SteamWorkshopItemsThroughTheLayerLibrary)
{
    const std::string log = m_folder + "/steam.log", items = m_folder + "/item9001";
    // The folder has to exist before the run, because its path is handed to the library as the
    // installed item's folder and is expected in the runner's output.
    std::system(("mkdir -p '" + items + "'").c_str());
    TestGame test;
    test.steamAppId = 480;
    test.endInCreate = false;
    // Starts the item update before the cases and keeps its handle in a global, since several
    // cases need the same one.
    test.createStart = [](CBytecode& c) {
        Number(c, 0);
        c.PopVar(kGlobal, "steps", V);
        // Reads steam_ugc_start_item_update(480, 9001): the app id comes first, then the item.
        Number(c, 9001);
        Number(c, 480);
        c.Call("steam_ugc_start_item_update", 2).PopVar(kGlobal, "h", V);
    };
    // For calls that take the update handle first and a text second; the handle is read from the
    // global when the game runs, not when the test is built.
    auto withHandle = [](const std::string& text) {
        return [text](CBytecode& c) {
            Text(c, text);
            c.PushVar(kGlobal, "h");
        };
    };
    // The return values shown here are only the immediate answers. Where a call starts a request,
    // its result is an id that the matching event has to repeat.
    test.create = {
        {"create", Numbers({480, 0}), "steam_ugc_create_item", 2},
        {"handle", [](CBytecode& c) { c.PushVar(kGlobal, "h"); }, "string", 1},
        {"title", withHandle("My Level"), "steam_ugc_set_item_title", 2},
        {"content", withHandle("no-such-folder"), "steam_ugc_set_item_content", 2},
        {"submit", withHandle("first"), "steam_ugc_submit_item_update", 2},
        {"progress",
         [](CBytecode& c) {
             Number(c, -1);
             c.PushVar(kGlobal, "h");
         },
         "steam_ugc_get_item_update_progress", 2},
        {"subscribe", Numbers({9001}), "steam_ugc_subscribe_item", 1},
        {"count", nullptr, "steam_ugc_num_subscribed_items", 0},
        {"install", Numbers({9001, -1}), "steam_ugc_get_item_install_info", 2},
        {"details", Numbers({9001, 60}), "steam_ugc_request_item_details", 2},
        {"query",
         [](CBytecode& c) {
             // The inner call creates the query and leaves its handle on the stack, where it
             // becomes the only argument of steam_ugc_send_query.
             Number(c, 1);
             Number(c, 0);
             Number(c, 0);
             c.Call("steam_ugc_create_query_all", 3);
         },
         "steam_ugc_send_query", 1},
        {"emptyquery",
         [](CBytecode& c) {
             // The same pattern with a query for one user's items, for which the event is expected
             // to report no results.
             Number(c, 1);
             Number(c, 0);
             Number(c, 0);
             Number(c, 0);
             c.Call("steam_ugc_create_query_user", 4);
         },
         "steam_ugc_send_query", 1},
        {"download",
         [](CBytecode& c) {
             Text(c, "dl.bin");
             Number(c, 123);
         },
         "steam_ugc_download", 2},
    };
    // Counts steps as in the leaderboard test and ends the game on step 8, by which time the
    // expected events must have arrived.
    test.step = [](CBytecode& c) {
        Number(c, 1);
        c.PushVar(kGlobal, "steps").Binary(Add, V, V).PopVar(kGlobal, "steps", V);
        const int notEnd = c.Label();
        c.PushVar(kGlobal, "steps");
        Number(c, 8);
        c.Compare(Eq, V, V).Bf(notEnd);
        c.Call("game_end", 0).Popz(V);
        c.Mark(notEnd);
    };
    // One fixed set of nine keys for the different workshop events; those an event lacks print as
    // undefined.
    test.steamEvent = [](CBytecode& c) {
        ShowAsyncKeys(c, {"event_type", "id", "result", "published_file_id", "num_results", "title", "dest_filename",
                          "original_filename", "legal_agreement_required"});
    };
    const std::string runner = PrivateRunner();
    ASSERT_FALSE(runner.empty());
    // The item folder is passed along with the log path, so the library can report an installed
    // item that really exists on disk.
    const std::string out = Run(WriteGame(test),
                                "LD_LIBRARY_PATH='" STEAM_FAKE_FOLDER "' STEAM_FAKE_LOG='" + log +
                                    "' STEAM_FAKE_ITEM_DIR='" + items + "'",
                                runner);
    const std::string calls = ReadTextFile(log);

    // The library hands out this handle, and the log lines below show that the same number is
    // passed back with the title and the submission.
    EXPECT_EQ(Value(out, "handle"), "555") << out;
    EXPECT_EQ(Value(out, "title"), "1");
    // The folder does not exist, so the call gives 0 and an error naming it is expected in the
    // output below.
    EXPECT_EQ(Value(out, "content"), "0");
    EXPECT_EQ(Value(out, "progress"), "1");
    EXPECT_EQ(Value(out, "count"), "1");
    EXPECT_EQ(Value(out, "install"), "1");
    const std::string u = "undefined";
    // Subscribing leads to two lines: the answer to the request, with its id, and a separate
    // announcement that the item is subscribed, without one. The two queries differ in
    // num_results, 1 against 0.
    for (const std::string& line :
         {"ASYNC|ugc_create_item|" + Value(out, "create") + "|1|9001|" + u + "|" + u + "|" + u + "|" + u + "|0\n",
          "ASYNC|ugc_update_item|" + Value(out, "submit") + "|1|" + u + "|" + u + "|" + u + "|" + u + "|" + u + "|0\n",
          "ASYNC|ugc_subscribe_item|" + Value(out, "subscribe") + "|1|9001|" + u + "|" + u + "|" + u + "|" + u + "|" +
              u + "\n",
          "ASYNC|ugc_item_subscribed|" + u + "|" + u + "|9001|" + u + "|" + u + "|" + u + "|" + u + "|" + u + "\n",
          "ASYNC|ugc_item_details|" + Value(out, "details") + "|1|9001|" + u + "|Fake Item|" + u + "|" + u + "|" + u +
              "\n",
          "ASYNC|ugc_query|" + Value(out, "query") + "|1|" + u + "|1|" + u + "|" + u + "|" + u + "|" + u + "\n",
          "ASYNC|ugc_query|" + Value(out, "emptyquery") + "|1|" + u + "|0|" + u + "|" + u + "|" + u + "|" + u + "\n",
          "ASYNC|ugc_download|" + Value(out, "download") + "|1|" + u + "|" + u + "|" + u + "|dl.bin|orig.bin|" + u +
              "\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    // Only this game's item is announced.
    EXPECT_EQ(out.find("4242"), std::string::npos);
    for (const std::string& line :
         {std::string("Found 1 subscribed items\n"), "Adding Workshop Item to whitelist: " + items + "\n",
          std::string("ERROR:failed to find content directory no-such-folder\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    // Besides the arguments, this checks that both queries, 777 and 778, are released, and that
    // the app id 480 is added to them without the script passing it.
    for (const char* call :
         {"ugc_create_item 480 0\n", "ugc_set_item_title 555 My Level\n", "ugc_submit_item_update 555 first\n",
          "ugc_create_query_all 0 0 0 480 1\n", "ugc_create_query_user 22202 0 0 0 0 480 1\n",
          "ugc_release_query 777\n", "ugc_release_query 778\n", "ugc_request_item_details 9001 60\n"})
        EXPECT_NE(calls.find(call), std::string::npos) << call << "in:\n" << calls;
    // The log has the full target path between these two parts, and it depends on where the save
    // area lies, so only the beginning and the end are compared.
    EXPECT_NE(calls.find("ugc_download 123 "), std::string::npos) << calls;
    EXPECT_NE(calls.find("/dl.bin 0\n"), std::string::npos) << calls;
}
