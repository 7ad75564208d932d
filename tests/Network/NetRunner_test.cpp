// The runner itself on a written bytecode game: its start-up registers the network and HTTP
// built-ins, its game step services the sockets and its asynchronous pump collects the HTTP
// workers, and the networking (68) and HTTP (62) events reach the game's object with their
// async_load maps. The runner runs in a child process with an offscreen window (a headless run
// steps no frames); the peers are an HTTP server in this test process and Python programs on
// Debian's own libraries (http.server, websockets, plain sockets) in tests/Network/peers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Network/NetRunnerSupport.h"
#include "support/HttpTestServer.h"
#include "support/NetTestPeer.h"

using namespace netrun;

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

    SetGlobal(create, "arrived", [](CBytecode& c) { Number(c, 0); });

    CBytecode networking;
    ShowParts(networking, "net",
              {[](CBytecode& c) { LoadKey(c, "type"); }, [](CBytecode& c) { LoadKey(c, "size"); },
               [](CBytecode& c) { LoadKey(c, "ip"); }});
    If(
        networking, [](CBytecode& c) { KeyIs(c, "type", "3"); }, [](CBytecode& c) { AddToGlobal(c, "arrived", 1); });
    CBytecode web;
    ShowParts(web, "http",
              {[](CBytecode& c) { LoadKey(c, "http_status"); }, [](CBytecode& c) { LoadKey(c, "result"); }});
    If(
        web,
        [](CBytecode& c) {
            LoadKey(c, "status");
            Number(c, 1);
            c.Compare(Ne, V, V);
        },
        [](CBytecode& c) { AddToGlobal(c, "arrived", 1); });

    // The game ends itself once the packet and the transfer's end have arrived (the server's
    // connect comes before the packet), or after 900 steps whatever came: the peers' threads and
    // the HTTP worker may be held up on a busy machine.
    CBytecode step = StepCode(900, [](CBytecode& s) {
        If(
            s,
            [](CBytecode& c) {
                Global(c, "arrived");
                Number(c, 2);
                c.Compare(Ge, V, V);
            },
            [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
    });

    Events events{create, networking, web, step};
    int exitStatus = -1;
    std::string err;
    const std::string out = RunGame(events, 60, &exitStatus, &err);

    ASSERT_NE(exitStatus, -1) << out << err; // the runner exited
    EXPECT_EQ(exitStatus, 0) << out << err;
    for (const char* line : {"OUT:connect 0\n", "OUT:sent 17\n", "OUT:net 1 undefined 127.0.0.1\n",
                             "OUT:net 3 5 127.0.0.1\n", "OUT:http 200 hello world\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out << err;
    EXPECT_EQ(http.Requests().size(), 1u);
}

TEST_F(NetRunner, MessagesUpToTheBoundArriveWholeAndLargerOnesEndTheConnectionWithoutData)
{
    if (!HaveRunner())
        GTEST_SKIP() << "no runner executable";
    if (!HavePythonModule("websockets"))
        GTEST_SKIP() << "python3-websockets is missing (scripts/setup installs it)";
    const int tcpPort = FreeLoopbackPort();
    const int wsPort = OtherFreeLoopbackPort(tcpPort);
    Events game;
    SetGlobal(game.create, "steps", [](CBytecode& c) { Number(c, 0); });
    ShowParts(game.create, "servers",
              {[&](CBytecode& c) {
                   Number(c, 8);
                   Number(c, tcpPort);
                   Number(c, 0);
                   c.Call("network_create_server", 3).Call("string", 1);
               },
               [&](CBytecode& c) {
                   Number(c, 8);
                   Number(c, wsPort);
                   Number(c, 6);
                   c.Call("network_create_server_raw", 3).Call("string", 1);
               }});
    ShowParts(game.networking, "net",
              {[](CBytecode& c) { LoadKey(c, "type"); }, [](CBytecode& c) { LoadKey(c, "size"); }});
    SetGlobal(game.create, "messages", [](CBytecode& c) { Number(c, 0); });
    SetGlobal(game.create, "ended", [](CBytecode& c) { Number(c, 0); });
    If(
        game.networking, [](CBytecode& c) { KeyIs(c, "type", "3"); },
        [](CBytecode& c) { AddToGlobal(c, "messages", 1); });
    If(
        game.networking, [](CBytecode& c) { KeyIs(c, "size", "3"); },
        [](CBytecode& c) { SetGlobal(c, "ended", [](CBytecode& t) { Number(t, 1); }); });
    // The closing "end" comes on a connection of its own, which may overtake the large messages
    // still being read on the others: the game ends once it and the four before it have come (or
    // after 3600 steps whatever came).
    game.step = StepCode(3600, [](CBytecode& s) {
        If(
            s,
            [](CBytecode& c) {
                Global(c, "ended");
                Number(c, 1);
                c.Compare(Eq, V, V);
                Global(c, "messages");
                Number(c, 5);
                c.Compare(Ge, V, V);
                c.Binary(And, B, B);
            },
            [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
    });

    CPythonPeer peer("framing_peer.py", {std::to_string(tcpPort), std::to_string(wsPort)}, m_folder + "/peer.txt");
    ASSERT_TRUE(peer.Started());
    int exitStatus = -1;
    const std::string out = RunGame(game, 150, &exitStatus);
    const std::string said = peer.Finish(10);
    std::printf("%s", said.c_str());
    EXPECT_EQ(exitStatus, 0) << out << said;
    EXPECT_NE(out.find("OUT:servers 0 1\n"), std::string::npos) << out;

    // Whole messages only: the TCP packet "hello", the largest TCP packet, the largest WebSocket
    // message, "hi" and the closing "end"; not a byte of either oversized message.
    EXPECT_EQ(Count(out, "OUT:net 3 "), 5u) << out;
    EXPECT_EQ(Count(out, "OUT:net 3 67108864\n"), 2u) << out;
    for (const char* line : {"OUT:net 3 5\n", "OUT:net 3 2\n", "OUT:net 3 3\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_NE(out.find("a packet announced more than 67108864 bytes; the connection is closed"), std::string::npos)
        << out;
    EXPECT_NE(out.find("a WebSocket message of more than 67108864 bytes; the connection is closed"), std::string::npos)
        << out;
    // Both oversized senders lose their connection; the close of the client that closed properly
    // is answered (the library reports 1006 when the answer never comes).
    EXPECT_NE(said.find("PY: tcp oversized closed\n"), std::string::npos) << said;
    EXPECT_NE(said.find("PY: ws close code 1000\n"), std::string::npos) << said;
    EXPECT_NE(said.find("PY: ws oversized close code"), std::string::npos) << said;
    EXPECT_NE(said.find("PY: done\n"), std::string::npos) << said;
}

TEST_F(NetRunner, APeerThatStopsReadingSlowsNoFrameAndGetsEveryPacketWholeInOrder)
{
    if (!HaveRunner())
        GTEST_SKIP() << "no runner executable";
    const int port = FreeLoopbackPort();
    constexpr int kPayload = 262144, kSendingSteps = 180;
    // The peer reads nothing until the game's figures are out (the runner's output, line by line,
    // goes to out.txt): every send and step is made while it does not read.
    CPythonPeer peer("stalled_reader.py",
                     {std::to_string(port), std::to_string(kPayload), m_folder + "/out.txt", "OUT:stall "},
                     m_folder + "/peer.txt");
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(peer.WaitFor("PY: listening", 10000)) << peer.Finish(0);

    Events game;
    game.speed = 60;
    SetGlobal(game.create, "steps", [](CBytecode& c) { Number(c, 0); });
    SetGlobal(game.create, "cli", [](CBytecode& c) {
        Number(c, 0);
        c.Call("network_create_socket", 1);
    });
    ShowParts(game.create, "connect", {[&](CBytecode& c) {
                  Number(c, port);
                  Text(c, "127.0.0.1");
                  Global(c, "cli");
                  c.Call("network_connect_raw", 3).Call("string", 1);
              }});
    SetGlobal(game.create, "buf", [&](CBytecode& c) {
        Number(c, 1);
        Number(c, 0);
        Number(c, kPayload);
        c.Call("buffer_create", 3);
    });
    for (const char* name : {"accepted", "refused", "maxstep", "maxsend", "last", "slowsends", "slowsteps"})
        SetGlobal(game.create, name, [](CBytecode& c) { Number(c, 0); });
    ShowParts(game.networking, "net",
              {[](CBytecode& c) { LoadKey(c, "type"); }, [](CBytecode& c) { LoadKey(c, "size"); }});
    If(
        game.networking, [](CBytecode& c) { KeyIs(c, "type", "3"); },
        [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });

    // Each of the first steps sends a packet numbered by the packets taken so far, timing the
    // send and the step; then the figures are shown and the game waits for the peer's "done".
    const auto greater = [](const std::string& a, const std::string& b) {
        return [a, b](CBytecode& c) {
            Global(c, a);
            Global(c, b);
            c.Compare(Gt, V, V);
        };
    };
    game.step = StepCode(1800, [&](CBytecode& s) {
        If(
            s,
            [&](CBytecode& c) {
                Global(c, "steps");
                Number(c, kSendingSteps);
                c.Compare(Le, V, V);
            },
            [&](CBytecode& c) {
                Global(c, "accepted");
                Number(c, 5); // buffer_u32
                Number(c, 0);
                Global(c, "buf");
                c.Call("buffer_poke", 4).Popz(V);
                SetGlobal(c, "t0", [](CBytecode& t) { t.Call("get_timer", 0); });
                SetGlobal(c, "r", [&](CBytecode& t) {
                    Number(t, kPayload);
                    Global(t, "buf");
                    Global(t, "cli");
                    t.Call("network_send_packet", 3);
                });
                SetGlobal(c, "took", [](CBytecode& t) {
                    t.Call("get_timer", 0);
                    Global(t, "t0");
                    t.Binary(Sub, V, V);
                });
                If(c, greater("took", "maxsend"),
                   [](CBytecode& t) { SetGlobal(t, "maxsend", [](CBytecode& u) { Global(u, "took"); }); });
                If(
                    c,
                    [](CBytecode& t) {
                        Global(t, "took");
                        Number(t, 50000);
                        t.Compare(Gt, V, V);
                    },
                    [](CBytecode& t) { AddToGlobal(t, "slowsends", 1); });
                const int taken = c.Label(), done = c.Label();
                Global(c, "r");
                Number(c, 0);
                c.Compare(Lt, V, V).Bf(taken);
                AddToGlobal(c, "refused", 1);
                c.B(done);
                c.Mark(taken);
                AddToGlobal(c, "accepted", 1);
                c.Mark(done);
                // The first steps run while the runner starts up; they are not counted.
                If(
                    c,
                    [](CBytecode& t) {
                        Global(t, "steps");
                        Number(t, 10);
                        t.Compare(Gt, V, V);
                    },
                    [](CBytecode& t) {
                        SetGlobal(t, "gap", [](CBytecode& u) {
                            Global(u, "t0");
                            Global(u, "last");
                            u.Binary(Sub, V, V);
                        });
                        If(
                            t,
                            [](CBytecode& u) {
                                Global(u, "gap");
                                Global(u, "maxstep");
                                u.Compare(Gt, V, V);
                            },
                            [](CBytecode& u) { SetGlobal(u, "maxstep", [](CBytecode& w) { Global(w, "gap"); }); });
                        If(
                            t,
                            [](CBytecode& u) {
                                Global(u, "gap");
                                Number(u, 100000);
                                u.Compare(Gt, V, V);
                            },
                            [](CBytecode& u) { AddToGlobal(u, "slowsteps", 1); });
                    });
                SetGlobal(c, "last", [](CBytecode& t) { Global(t, "t0"); });
            });
        If(
            s,
            [&](CBytecode& c) {
                Global(c, "steps");
                Number(c, kSendingSteps + 1);
                c.Compare(Eq, V, V);
            },
            [](CBytecode& c) {
                ShowParts(c, "stall",
                          {[](CBytecode& t) {
                               Global(t, "maxstep");
                               t.Call("string", 1);
                           },
                           [](CBytecode& t) {
                               Global(t, "maxsend");
                               t.Call("string", 1);
                           },
                           [](CBytecode& t) {
                               Global(t, "accepted");
                               t.Call("string", 1);
                           },
                           [](CBytecode& t) {
                               Global(t, "refused");
                               t.Call("string", 1);
                           },
                           [](CBytecode& t) {
                               Global(t, "slowsends");
                               t.Call("string", 1);
                           },
                           [](CBytecode& t) {
                               Global(t, "slowsteps");
                               t.Call("string", 1);
                           }});
            });
    });

    int exitStatus = -1;
    const std::string out = RunGame(game, 90, &exitStatus);
    const std::string said = peer.Finish(10);
    EXPECT_EQ(exitStatus, 0) << out << said;
    EXPECT_NE(out.find("OUT:connect 0\n"), std::string::npos) << out;
    const size_t at = out.find("OUT:stall ");
    ASSERT_NE(at, std::string::npos) << out << said;
    double maxStep = 0, maxSend = 0, accepted = 0, refused = 0, slowSends = 0, slowSteps = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "OUT:stall %lf %lf %lf %lf %lf %lf", &maxStep, &maxSend, &accepted,
                          &refused, &slowSends, &slowSteps),
              6)
        << out;
    std::printf("stalled peer: slowest step gap %.0f us, slowest send %.0f us, %g packets taken, %g refused, "
                "%g sends over 50 ms, %g step gaps over 100 ms\n",
                maxStep, maxSend, accepted, refused, slowSends, slowSteps);
    // 45 MiB fit the outgoing queue: every packet is taken, none refused.
    EXPECT_EQ(accepted, kSendingSteps);
    EXPECT_EQ(refused, 0);
    // A step lasts 16.7 ms at this speed and a send a few milliseconds. The peer reads only after
    // the last send, so once its buffer is full (within the first twenty packets) a send or step
    // that waits on the peer waits until the peer gives up after a minute or, with a time-out, at
    // every send or step after that: nearly all of them would be slow. A busy machine holds up
    // some steps now and then (a handful over 100 ms in a loaded run, the longest near a second
    // under the address sanitizer), so up to a quarter may be slow, none by two seconds.
    constexpr double kMeasuredGaps = kSendingSteps - 10;
    EXPECT_LT(slowSends, kSendingSteps / 4.0);
    EXPECT_LT(maxSend, 2000000);
    EXPECT_LT(slowSteps, kMeasuredGaps / 4);
    EXPECT_LT(maxStep, 2000000);
    EXPECT_NE(said.find("PY: packets " + std::to_string(kSendingSteps) + " in order\n"), std::string::npos) << said;
    EXPECT_NE(out.find("OUT:net 3 4\n"), std::string::npos) << out;
}

TEST_F(NetRunner, HttpResultsKeepWhatArrivedAndGetsNameNoAcceptTypes)
{
    if (!HaveRunner())
        GTEST_SKIP() << "no runner executable";
    const int port = FreeLoopbackPort();
    // Held bound for the whole run, so no other test's server can answer on it.
    const CClosedLoopbackPort dead;
    ASSERT_NE(dead.Port(), 0);
    const int deadPort = dead.Port();
    CPythonPeer server("http_peer.py", {std::to_string(port)}, m_folder + "/peer.txt");
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitFor("PY: listening", 10000)) << server.Finish(0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    Events game;
    const auto get = [&](const std::string& url) {
        Text(game.create, url);
        game.create.Call("http_get", 1).Popz(V);
    };
    const auto request = [&](const std::string& verb, const std::string& body) {
        Text(game.create, body);
        game.create.Call("ds_map_create", 0);
        Text(game.create, verb);
        Text(game.create, base + "/accept");
        game.create.Call("http_request", 4).Popz(V);
    };
    get(base + "/cut");
    get(base + "/accept");
    Text(game.create, "x=1");
    Text(game.create, base + "/accept");
    game.create.Call("http_post_string", 2).Popz(V);
    request("PUT", "body");
    request("GET", "");
    get("http://127.0.0.1:" + std::to_string(deadPort) + "/x");
    SetGlobal(game.create, "results", [](CBytecode& c) { Number(c, 0); });
    SetGlobal(game.create, "steps", [](CBytecode& c) { Number(c, 0); });
    ShowParts(game.http, "http",
              {[](CBytecode& c) { LoadKey(c, "url"); }, [](CBytecode& c) { LoadKey(c, "status"); },
               [](CBytecode& c) { LoadKey(c, "http_status"); }, [](CBytecode& c) { LoadKey(c, "result"); }});
    // Progress events (status 1) may come before a transfer ends; only the six ends are counted.
    If(
        game.http,
        [](CBytecode& c) {
            LoadKey(c, "status");
            Number(c, 1);
            c.Compare(Ne, V, V);
        },
        [](CBytecode& c) { AddToGlobal(c, "results", 1); });
    If(
        game.http,
        [](CBytecode& c) {
            Global(c, "results");
            Number(c, 6);
            c.Compare(Ge, V, V);
        },
        [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
    game.step = StepCode(900);

    int exitStatus = -1;
    const std::string out = RunGame(game, 60, &exitStatus);
    server.Finish(0);
    EXPECT_EQ(exitStatus, 0) << out;
    // Broken off after its 200: the bytes that came, status 0, the status that came.
    EXPECT_NE(out.find("OUT:http " + base + "/cut 0 200 0123456789\n"), std::string::npos) << out;
    // GETs (plain and general) name no accept types; a POST and other verbs accept anything.
    EXPECT_EQ(Count(out, "OUT:http " + base + "/accept 0 200 none\n"), 2u) << out;
    EXPECT_EQ(Count(out, "OUT:http " + base + "/accept 0 200 */*\n"), 2u) << out;
    // No status ever came: failure in "status", the HTTP status left at its default.
    EXPECT_NE(out.find("OUT:http http://127.0.0.1:" + std::to_string(deadPort) + "/x -1 200 \n"), std::string::npos)
        << out;
}

TEST_F(NetRunner, WithAsyncConnectsOnAnAsyncConnectReportsAtOnceAndAgainWhenItsHandshakeEnds)
{
    if (!HaveRunner())
        GTEST_SKIP() << "no runner executable";
    const int port = FreeLoopbackPort();
    Events game;
    SetGlobal(game.create, "steps", [](CBytecode& c) { Number(c, 0); });
    Number(game.create, 1);
    Number(game.create, 1);
    game.create.Call("network_set_config", 2).Popz(V);
    Number(game.create, 4);
    Number(game.create, port);
    Number(game.create, 0);
    game.create.Call("network_create_server", 3).Popz(V);
    SetGlobal(game.create, "cli", [](CBytecode& c) {
        Number(c, 0);
        c.Call("network_create_socket", 1);
    });
    ShowParts(game.create, "connect", {[&](CBytecode& c) {
                  Number(c, port);
                  Text(c, "127.0.0.1");
                  Global(c, "cli");
                  c.Call("network_connect_async", 3).Call("string", 1);
              }});
    ShowParts(game.networking, "net",
              {[](CBytecode& c) { LoadKey(c, "type"); }, [](CBytecode& c) { LoadKey(c, "succeeded"); }});
    SetGlobal(game.create, "events", [](CBytecode& c) { Number(c, 0); });
    SetGlobal(game.create, "settled", [](CBytecode& c) { Number(c, 0); });
    AddToGlobal(game.networking, "events", 1);
    // Once the three expected events have come (the handshake may take a while on a busy
    // machine), the game runs 60 more steps, in which a further report would show, and ends;
    // after 900 steps it ends whatever came.
    game.step = StepCode(900, [](CBytecode& s) {
        If(
            s,
            [](CBytecode& c) {
                Global(c, "events");
                Number(c, 3);
                c.Compare(Ge, V, V);
                Global(c, "settled");
                Number(c, 0);
                c.Compare(Eq, V, V);
                c.Binary(And, B, B);
            },
            [](CBytecode& c) { SetGlobal(c, "settled", [](CBytecode& t) { Global(t, "steps"); }); });
        EndGameStepsAfter(s, "settled", 60);
    });

    int exitStatus = -1;
    const std::string out = RunGame(game, 60, &exitStatus);
    EXPECT_EQ(exitStatus, 0) << out;
    EXPECT_NE(out.find("OUT:connect 1\n"), std::string::npos) << out;
    // The call's own report and the finished handshake's, both succeeded; the server's connect.
    EXPECT_EQ(Count(out, "OUT:net 4 1\n"), 2u) << out;
    EXPECT_EQ(Count(out, "OUT:net 4 "), 2u) << out;
    EXPECT_EQ(Count(out, "OUT:net 1 undefined\n"), 1u) << out;
}
