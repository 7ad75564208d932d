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
#include <vector>

#include "support/Bytecode.h"
#include "support/ChildRun.h"

namespace {

using namespace bc;

void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }
void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }

// One line "OUT:<label> <string(value)>" per case; the pushes leave the call's arguments on the
// stack, last argument first.
struct Case
{
    std::string label;
    std::function<void(CBytecode&)> arguments;
    std::string function;
    int argc;
};

void Show(CBytecode& c, const Case& shown)
{
    Text(c, "OUT:" + shown.label + " ");
    if (shown.arguments)
        shown.arguments(c);
    c.Call(shown.function, shown.argc).Call("string", 1).Binary(Add, V, V);
    c.Call("show_debug_message", 1).Popz(V);
}

std::function<void(CBytecode&)> Texts(std::vector<std::string> texts)
{
    return [texts](CBytecode& c) {
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            Text(c, *it);
    };
}

class ServicesRunnerTest : public ScratchFolderTest
{
protected:
    std::string WriteGame(const std::vector<Case>& cases)
    {
        CBytecode create;
        for (const Case& shown : cases)
            Show(create, shown);
        create.Call("game_end", 0).Popz(V);
        CBytecode room;
        room.PushD(0).Popz(D);
        BytecodeGame game;
        game.rooms.push_back(TestRoom{});
        game.rooms[0].creationCode = 0;
        TestRoomInstance instance;
        instance.object = 0;
        instance.id = 100001;
        game.rooms[0].instances = {instance};
        TestObject object;
        object.name = "obj_platform";
        object.events = {{0, 0, 1}};
        game.objects = {object};
        game.code = {{"room_creation", room, 4, 0, 0}, {"obj_platform_create", create, 4, 0, 0}};
        const std::string file = m_folder + "/data.win";
        const std::vector<uint8_t> bytes = BytecodeGame_Build(game);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    // build/runner on the file with the given environment; its standard output.
    std::string Run(const std::string& file, const std::string& environment)
    {
        const std::string runner = RunnerExecutablePath();
        const std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " + environment + " timeout 60 '" +
                                    runner + "' -game '" + file + "' >'" + m_folder + "/out.txt' 2>'" + m_folder +
                                    "/err.txt'";
        const int status = std::system(command.c_str());
        const std::string out = ReadTextFile(m_folder + "/out.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << ReadTextFile(m_folder + "/err.txt");
        return out + ReadTextFile(m_folder + "/err.txt");
    }

    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string runner = RunnerExecutablePath();
        if (runner.empty() || access(runner.c_str(), X_OK) != 0)
            GTEST_SKIP() << "no runner executable";
    }
};

std::string WaitForFile(const std::string& path)
{
    for (int i = 0; i < 200; ++i) {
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
    mkdir(bin.c_str(), 0755);
    {
        std::ofstream opener(bin + "/xdg-open");
        opener << "#!/bin/sh\nfor a in \"$@\"; do printf 'ARG[%s]\\n' \"$a\" >> '" << record
               << "'; done\necho \"COUNT $#\" >> '" << record << "'\necho END >> '" << record << "'\n";
    }
    chmod((bin + "/xdg-open").c_str(), 0755);
    // An achievement cache from an earlier run: one score request for "lb" of 7.
    const std::string saveArea = m_folder + "/data/Test Game";
    std::system(("mkdir -p '" + saveArea + "'").c_str());
    const std::string cache = std::string("\x01\x00\x00\x00lb\x00\x07\x00\x00\x00", 11);
    std::ofstream(saveArea + "/playerachievementcache.dat", std::ios::binary) << cache;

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
        {"achievement_post", [](CBytecode& c) { Number(c, 50); Text(c, "ach"); }, "achievement_post", 2},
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
        {"udid", [](CBytecode& c) {
             Text(c, "udid");
             c.Call("os_get_info", 0);
         }, "ds_map_find_value", 2},
    };
    const std::string out = Run(WriteGame(cases), "PATH='" + bin + "':\"$PATH\" LC_ALL= LC_MESSAGES= LANG=de_AT.UTF-8 "
                                                   "XDG_DATA_HOME='" + m_folder + "/data'");
    for (const char* line :
         {"OUT:url_open 0\n", "OUT:language de\n", "OUT:region AT\n", "OUT:md5u ce1473cf80c6b3fda8e3dfc006adc315\n",
          "OUT:sha1 a9993e364706816aba3e25717850c26c9cd0d89d\n", "OUT:b64 aGVsbG8=\n", "OUT:unb64 hello\n",
          "OUT:domain localhost\n", "OUT:achievement_post 0\n", "OUT:available 0\n", "OUT:console -1\n",
          "OUT:joycon -1\n", "OUT:win8 0\n", "OUT:uwp 0\n", "OUT:push -1\n", "OUT:tile 0\n", "OUT:paused 0\n",
          "OUT:dpi 96\n", "OUT:compiled 1\n", "Windows8 functionality not supported\n",
          "Windows UWP functionality not supported\n", "incorrect arguments to winphone_tile_title( title )\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    EXPECT_NE(out.find("OUT:udid "), std::string::npos) << out;

    EXPECT_EQ(WaitForFile(record), "ARG[" + url + "]\nCOUNT 1\nEND\n");
    EXPECT_EQ(ReadTextFile(saveArea + "/playerachievementcache.dat"), cache);
}
