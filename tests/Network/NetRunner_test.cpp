// The runner itself on a written bytecode game: its start-up registers the network and HTTP
// built-ins, its game step services the sockets and its asynchronous pump collects the HTTP
// workers, and the networking (68) and HTTP (62) events reach the game's object with their
// async_load maps. The runner runs in a child process with an offscreen window (a headless run
// steps no frames); the HTTP server runs in this test process.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/Bytecode.h"
#include "support/ChildRun.h"
#include "support/NetTestPeer.h"
#include "support/HttpTestServer.h"

namespace {

using namespace bc;

void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }
void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }
// Pushes string(ds_map_find_value(async_load, key)).
void LoadKey(CBytecode& c, const std::string& key)
{
    Text(c, key);
    c.PushBuiltin("async_load").Call("ds_map_find_value", 2).Call("string", 1);
}
// show_debug_message("OUT:" + label + the pushed parts joined by spaces).
void ShowParts(CBytecode& c, const std::string& label, const std::vector<std::function<void(CBytecode&)>>& parts)
{
    Text(c, "OUT:" + label);
    for (const auto& part : parts) {
        Text(c, " ");
        c.Binary(Add, V, V);
        part(c);
        c.Binary(Add, V, V);
    }
    c.Call("show_debug_message", 1).Popz(V);
}

class NetRunner : public ScratchFolderTest
{
};

} // namespace

TEST_F(NetRunner, TheRunnerDeliversNetworkingAndHttpEventsToTheGame)
{
    const std::string runner = RunnerExecutablePath();
    if (runner.empty() || access(runner.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no runner executable";
    CHttpTestServer http;
    const int port = FreeLoopbackPort();

    CBytecode create;
    Number(create, 4);
    Number(create, port);
    Number(create, 0);
    create.Call("network_create_server", 3).PopVar(kGlobal, "srv", V);
    Number(create, 0);
    create.Call("network_create_socket", 1).PopVar(kGlobal, "cli", V);
    ShowParts(create, "connect", {[&](CBytecode& c) {
                  Number(c, port);
                  Text(c, "127.0.0.1");
                  c.PushVar(kGlobal, "cli").Call("network_connect", 3).Call("string", 1);
              }});
    Number(create, 1);
    Number(create, 1);
    Number(create, 16);
    create.Call("buffer_create", 3).PopVar(kGlobal, "buf", V);
    Text(create, "ping");
    Number(create, 11);
    create.PushVar(kGlobal, "buf").Call("buffer_write", 3).Popz(V);
    ShowParts(create, "sent", {[](CBytecode& c) {
                  Number(c, 5);
                  c.PushVar(kGlobal, "buf").PushVar(kGlobal, "cli").Call("network_send_packet", 3).Call("string", 1);
              }});
    Text(create, http.Url("/hello"));
    create.Call("http_get", 1).Popz(V);
    Number(create, 0);
    create.PopVar(kGlobal, "steps", V);

    CBytecode networking;
    ShowParts(networking, "net", {[](CBytecode& c) { LoadKey(c, "type"); }, [](CBytecode& c) { LoadKey(c, "size"); },
                                  [](CBytecode& c) { LoadKey(c, "ip"); }});
    CBytecode web;
    ShowParts(web, "http", {[](CBytecode& c) { LoadKey(c, "http_status"); }, [](CBytecode& c) { LoadKey(c, "result"); }});

    // The game ends itself after 45 steps.
    CBytecode step;
    const int skip = step.Label();
    Number(step, 1);
    step.PushVar(kGlobal, "steps").Binary(Add, V, V).PopVar(kGlobal, "steps", V);
    step.PushVar(kGlobal, "steps");
    Number(step, 45);
    step.Compare(Eq, V, V).Bf(skip);
    step.Call("game_end", 0).Popz(V);
    step.Mark(skip);
    step.PushD(0).Popz(D);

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
    object.name = "obj_net";
    object.events = {{0, 0, 1}, {7, 68, 2}, {7, 62, 3}, {3, 0, 4}};
    game.objects = {object};
    game.code = {{"room_creation", room, 4, 0, 0},
                 {"obj_net_create", create, 4, 0, 0},
                 {"obj_net_networking", networking, 4, 0, 0},
                 {"obj_net_http", web, 4, 0, 0},
                 {"obj_net_step", step, 4, 0, 0}};

    const std::string dir = m_folder, file = dir + "/data.win";
    WriteBinaryFile(file, BytecodeGame_Build(game));
    const std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout 60 '" + runner + "' -game '" +
                                file + "' >'" + dir + "/out.txt' 2>'" + dir + "/err.txt'";
    const int status = std::system(command.c_str());
    const std::string out = ReadTextFile(dir + "/out.txt"), err = ReadTextFile(dir + "/err.txt");

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
    for (const char* line : {"OUT:connect 0\n", "OUT:sent 17\n", "OUT:net 1 undefined 127.0.0.1\n",
                             "OUT:net 3 5 127.0.0.1\n", "OUT:http 200 hello world\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out << err;
    EXPECT_EQ(http.Requests().size(), 1u);
}
