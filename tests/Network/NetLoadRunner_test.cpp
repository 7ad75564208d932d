// The runner under network load from real peers on loopback: a datagram flood, a burst of TCP
// and WebSocket clients each sending at once, and a server reopened on its port straight after
// a run that closed its clients. The game measures its own frames (get_timer between steps)
// and counts the events each frame handled; the test samples the runner's resident memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Network/NetRunnerSupport.h"
#include "support/NetTestPeer.h"

using namespace netrun;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The most packets one network service hands the game (the engine's bound per step).
constexpr int kPacketsPerStep = 1000;

// Pushes ds_map_find_value(async_load, key).
void LoadValue(CBytecode& c, const std::string& key)
{
    Text(c, key);
    c.PushBuiltin("async_load").Call("ds_map_find_value", 2);
}
// global.name = buffer_peek(async_load[? "buffer"], offset, buffer_u32).
void PeekWord(CBytecode& c, const std::string& name, int offset)
{
    SetGlobal(c, name, [offset](CBytecode& t) {
        Number(t, 5); // buffer_u32
        Number(t, offset);
        LoadValue(t, "buffer");
        t.Call("buffer_peek", 3);
    });
}
// if (global.value > global.target) global.target = global.value
void KeepLargest(CBytecode& c, const std::string& target, const std::string& value)
{
    If(
        c,
        [&](CBytecode& t) {
            Global(t, value);
            Global(t, target);
            t.Compare(Gt, V, V);
        },
        [&](CBytecode& t) { SetGlobal(t, target, [&](CBytecode& u) { Global(u, value); }); });
}
std::function<void(CBytecode&)> ShowGlobal(const std::string& name)
{
    return [name](CBytecode& c) {
        Global(c, name);
        c.Call("string", 1);
    };
}

// The frame figures: every step after the first `warm` ones measures the time since the step
// before (the frame between them, its asynchronous events included) and the networking events
// that frame handled (counted in "per" by the networking event). Frames without any are counted
// apart: when they are slow as well, the machine held the runner up.
void StartFrameFigures(CBytecode& create)
{
    for (const char* name : {"per", "maxper", "maxgap", "slow", "busy", "idle", "idleslow", "last"})
        SetGlobal(create, name, [](CBytecode& c) { Number(c, 0); });
}
// global.count += 1, and global.slow += 1 when the gap is over 50 ms.
void CountFrame(CBytecode& c, const std::string& count, const std::string& slow)
{
    AddToGlobal(c, count, 1);
    If(
        c,
        [](CBytecode& t) {
            Global(t, "gap");
            Number(t, 50000);
            t.Compare(Gt, V, V);
        },
        [&](CBytecode& t) { AddToGlobal(t, slow, 1); });
}
void MeasureFrame(CBytecode& step, int warm)
{
    SetGlobal(step, "now", [](CBytecode& c) { c.Call("get_timer", 0); });
    If(
        step,
        [warm](CBytecode& c) {
            Global(c, "steps");
            Number(c, warm);
            c.Compare(Gt, V, V);
        },
        [](CBytecode& c) {
            SetGlobal(c, "gap", [](CBytecode& t) {
                Global(t, "now");
                Global(t, "last");
                t.Binary(Sub, V, V);
            });
            KeepLargest(c, "maxgap", "gap");
            KeepLargest(c, "maxper", "per");
            const int idle = c.Label(), done = c.Label();
            Global(c, "per");
            Number(c, 0);
            c.Compare(Gt, V, V).Bf(idle);
            CountFrame(c, "busy", "slow");
            c.B(done);
            c.Mark(idle);
            CountFrame(c, "idle", "idleslow");
            c.Mark(done);
        });
    SetGlobal(step, "per", [](CBytecode& c) { Number(c, 0); });
    SetGlobal(step, "last", [](CBytecode& c) { Global(c, "now"); });
}
// Shows "OUT:ready" in the step after which frames are measured: the test starts its peers then.
void AnnounceReady(CBytecode& step, int warm)
{
    If(
        step,
        [warm](CBytecode& c) {
            Global(c, "steps");
            Number(c, warm);
            c.Compare(Eq, V, V);
        },
        [](CBytecode& c) { ShowParts(c, "ready", {}); });
}
const std::vector<std::function<void(CBytecode&)>> kFrameFigures = {ShowGlobal("busy"),   ShowGlobal("slow"),
                                                                    ShowGlobal("maxgap"), ShowGlobal("maxper"),
                                                                    ShowGlobal("idle"),   ShowGlobal("idleslow")};

struct FrameFigures
{
    double busy = 0, slow = 0, maxGap = 0, maxPer = 0, idle = 0, idleSlow = 0;
};

// The frame figures at the end of a shown line's other `before` numbers.
bool ReadFigures(const std::string& out, const std::string& label, std::vector<double>* before, FrameFigures* frames)
{
    const size_t at = out.find("OUT:" + label + " ");
    if (at == std::string::npos)
        return false;
    const size_t end = out.find('\n', at);
    std::vector<double> numbers;
    const std::string line = out.substr(at, end - at);
    for (size_t word = line.find(' '); word != std::string::npos; word = line.find(' ', word + 1))
        numbers.push_back(std::atof(line.c_str() + word + 1));
    if (numbers.size() != before->size() + 6)
        return false;
    std::copy(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(before->size()), before->begin());
    const size_t n = before->size();
    *frames = FrameFigures{numbers[n], numbers[n + 1], numbers[n + 2], numbers[n + 3], numbers[n + 4], numbers[n + 5]};
    return true;
}

std::string Describe(const FrameFigures& frames)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "%.0f busy frames, %.0f over 50 ms, the longest %.1f ms, at most %.0f events a frame; %.0f idle "
                  "frames, %.0f over 50 ms",
                  frames.busy, frames.slow, frames.maxGap / 1000, frames.maxPer, frames.idle, frames.idleSlow);
    return text;
}

// More runnable work than the processors can take (the load of the last minute): a runner then
// waits for a processor in many of its frames.
bool MachineIsCrowded()
{
    double load = 0;
    if (FILE* in = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(in, "%lf", &load) != 1)
            load = 0;
        std::fclose(in);
    }
    return load > static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}

// What proves the bound whatever the machine does is the count of events a frame handled. Frame
// times prove it too where the machine lets them: a service that read until nothing was pending
// made the frames of a burst last as long as the burst. On a crowded machine (sixteen test
// programs at once, a sanitizer) the runner waits for a processor in many frames, and when even
// its idle frames were held up (more than one in twenty) its times say nothing about the
// service; otherwise at most a quarter of the busy frames may be slow.
void ExpectShortFrames(const FrameFigures& frames)
{
    EXPECT_LE(frames.maxPer, kPacketsPerStep) << Describe(frames);
    if (kSanitized || MachineIsCrowded() || frames.idleSlow * 20 > frames.idle) {
        std::printf("frame times not judged: %s\n", Describe(frames).c_str());
        return;
    }
    EXPECT_LE(frames.slow, std::max(3.0, frames.busy / 4)) << Describe(frames);
}

bool WaitForOutput(const std::string& path, const std::string& text, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (ReadTextFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class NetLoadRunner : public NetRunner
{
};

} // namespace

TEST_F(NetLoadRunner, ADatagramFloodKeepsFramesShortArrivesInOrderAndGivesItsMemoryBack)
{
    if (!HaveRunner())
        GTEST_SKIP() << "no runner executable";
    const int port = FreeLoopbackPort();
    constexpr int kDatagrams = 200000, kQuietSteps = 60;
    Events game;
    game.speed = 60;
    SetGlobal(game.create, "steps", [](CBytecode& c) { Number(c, 0); });
    ShowParts(game.create, "server", {[&](CBytecode& c) {
                  Number(c, 8);
                  Number(c, port);
                  Number(c, 1); // network_socket_udp
                  c.Call("network_create_server", 3).Call("string", 1);
              }});
    for (const char* name : {"count", "disorder", "lastseq", "quiet", "reported"})
        SetGlobal(game.create, name, [](CBytecode& c) { Number(c, 0); });
    SetGlobal(game.create, "lastseq", [](CBytecode& c) { Number(c, -1); });
    StartFrameFigures(game.create);

    // Each datagram's number must be above the last one's.
    If(
        game.networking, [](CBytecode& c) { KeyIs(c, "type", "3"); },
        [](CBytecode& c) {
            PeekWord(c, "seq", 0);
            If(
                c,
                [](CBytecode& t) {
                    Global(t, "seq");
                    Global(t, "lastseq");
                    t.Compare(Le, V, V);
                },
                [](CBytecode& t) { AddToGlobal(t, "disorder", 1); });
            SetGlobal(c, "lastseq", [](CBytecode& t) { Global(t, "seq"); });
            AddToGlobal(c, "count", 1);
            AddToGlobal(c, "per", 1);
            SetGlobal(c, "quiet", [](CBytecode& t) { Number(t, 0); });
        });

    // Ready after 30 steps (start-up is over); once datagrams have come and a second has passed
    // without any, the figures are shown, and the game ends a second later (the test samples
    // the memory in between).
    game.step = StepCode(3000, [&](CBytecode& s) {
        MeasureFrame(s, 30);
        AnnounceReady(s, 30);
        If(
            s,
            [](CBytecode& c) {
                Global(c, "count");
                Number(c, 0);
                c.Compare(Gt, V, V);
            },
            [](CBytecode& c) { AddToGlobal(c, "quiet", 1); });
        If(
            s,
            [](CBytecode& c) {
                Global(c, "quiet");
                Number(c, kQuietSteps);
                c.Compare(Eq, V, V);
            },
            [](CBytecode& c) {
                std::vector<std::function<void(CBytecode&)>> parts = {ShowGlobal("count"), ShowGlobal("disorder")};
                parts.insert(parts.end(), kFrameFigures.begin(), kFrameFigures.end());
                ShowParts(c, "flood", parts);
            });
        If(
            s,
            [](CBytecode& c) {
                Global(c, "quiet");
                Number(c, 2 * kQuietSteps);
                c.Compare(Ge, V, V);
            },
            [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
    });

    const pid_t runner = StartGame(game);
    ASSERT_GT(runner, 0);
    const std::string outPath = m_folder + "/out.txt";
    if (!WaitForOutput(outPath, "OUT:ready\n", 30000)) {
        WaitGame(runner, 0);
        FAIL() << "the game did not get ready\n" << ReadTextFile(outPath) << ReadTextFile(m_folder + "/err.txt");
    }
    const size_t start = ResidentBytes(runner);
    size_t peak = start;
    CPythonPeer flood("udp_flood.py", {std::to_string(port), std::to_string(kDatagrams), "32"}, m_folder + "/peer.txt");
    ASSERT_TRUE(flood.Started());
    // Sampled every 5 ms until the figures are out, then once more: the events are all handled.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (ReadTextFile(outPath).find("OUT:flood ") == std::string::npos && std::chrono::steady_clock::now() < until) {
        peak = std::max(peak, ResidentBytes(runner));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const size_t after = ResidentBytes(runner);
    const int exitStatus = WaitGame(runner, 20);
    const std::string out = ReadTextFile(outPath);
    const std::string said = flood.Finish(5);
    EXPECT_EQ(exitStatus, 0) << out << said;
    EXPECT_NE(out.find("OUT:server 0\n"), std::string::npos) << out;
    std::vector<double> counts(2);
    FrameFigures frames;
    ASSERT_TRUE(ReadFigures(out, "flood", &counts, &frames)) << out << said;
    std::printf("flood: %s%.0f datagrams arrived, %.0f out of order; %s; resident %zu -> %zu KiB (peak %zu KiB)\n",
                said.c_str(), counts[0], counts[1], Describe(frames).c_str(), start / 1024, after / 1024, peak / 1024);
    EXPECT_NE(said.find("PY: sent 200000 "), std::string::npos) << said;
    // The system drops what its queue cannot hold; what it delivered comes in order.
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    ExpectShortFrames(frames);
    if (kResidentSizeIsMeaningful) {
        EXPECT_LT(after, start + (20u << 20)) << start << " -> " << after;
    }
}

TEST_F(NetLoadRunner, TcpAndWebSocketClientsSendingAtOnceAreAllServedInOrderWithShortFrames)
{
    if (!HaveRunner())
        GTEST_SKIP() << "no runner executable";
    if (!HavePythonModule("websockets"))
        GTEST_SKIP() << "python3-websockets is missing (scripts/setup installs it)";
    const int tcpPort = FreeLoopbackPort();
    const int wsPort = OtherFreeLoopbackPort(tcpPort);
    // Under the sanitizers the runner accepts and reads several times slower: a quarter of the
    // clients connect at once there, each sending as many messages.
    constexpr int kClients = kSanitized ? 50 : 200, kMessages = 100, kTotal = 2 * kClients * kMessages;
    Events game;
    game.speed = 60;
    SetGlobal(game.create, "steps", [](CBytecode& c) { Number(c, 0); });
    ShowParts(game.create, "servers",
              {[&](CBytecode& c) {
                   Number(c, 2 * kClients);
                   Number(c, tcpPort);
                   Number(c, 0);
                   c.Call("network_create_server", 3).Call("string", 1);
               },
               [&](CBytecode& c) {
                   Number(c, 2 * kClients);
                   Number(c, wsPort);
                   Number(c, 6);
                   c.Call("network_create_server_raw", 3).Call("string", 1);
               }});
    for (const char* name : {"count", "disorder", "connects", "drops", "done"})
        SetGlobal(game.create, name, [](CBytecode& c) { Number(c, 0); });
    // The number each client's next packet must carry.
    SetGlobal(game.create, "next", [](CBytecode& c) { c.Call("ds_list_create", 0); });
    game.create.CountedLoop("i", 2 * kClients, [](CBytecode& c) {
        Number(c, 0);
        Global(c, "next");
        c.Call("ds_list_add", 2).Popz(V);
    });
    StartFrameFigures(game.create);

    If(
        game.networking, [](CBytecode& c) { KeyIs(c, "type", "1"); },
        [](CBytecode& c) { AddToGlobal(c, "connects", 1); });
    If(
        game.networking, [](CBytecode& c) { KeyIs(c, "type", "2"); }, [](CBytecode& c) { AddToGlobal(c, "drops", 1); });
    If(
        game.networking, [](CBytecode& c) { KeyIs(c, "type", "3"); },
        [](CBytecode& c) {
            PeekWord(c, "client", 0);
            PeekWord(c, "seq", 4);
            If(
                c,
                [](CBytecode& t) {
                    Global(t, "seq");
                    Global(t, "client");
                    Global(t, "next");
                    t.Call("ds_list_find_value", 2);
                    t.Compare(Ne, V, V);
                },
                [](CBytecode& t) { AddToGlobal(t, "disorder", 1); });
            Number(c, 1);
            Global(c, "seq");
            c.Binary(Add, V, V);
            Global(c, "client");
            Global(c, "next");
            c.Call("ds_list_replace", 3).Popz(V);
            AddToGlobal(c, "count", 1);
            AddToGlobal(c, "per", 1);
        });

    // Once every packet has come (or after 2400 steps whatever came) the figures are shown; the
    // game ends a few steps later, when the peer has let its clients go.
    game.step = StepCode(2700, [&](CBytecode& s) {
        MeasureFrame(s, 30);
        AnnounceReady(s, 30);
        If(
            s,
            [](CBytecode& c) {
                Global(c, "done");
                Number(c, 0);
                c.Compare(Eq, V, V);
                Global(c, "count");
                Number(c, kTotal);
                c.Compare(Ge, V, V);
                Global(c, "steps");
                Number(c, 2400);
                c.Compare(Ge, V, V);
                c.Binary(Or, B, B);
                c.Binary(And, B, B);
            },
            [](CBytecode& c) {
                std::vector<std::function<void(CBytecode&)>> parts = {ShowGlobal("count"), ShowGlobal("disorder"),
                                                                      ShowGlobal("connects")};
                parts.insert(parts.end(), kFrameFigures.begin(), kFrameFigures.end());
                ShowParts(c, "burst", parts);
                SetGlobal(c, "done", [](CBytecode& t) { Global(t, "steps"); });
            });
        EndGameStepsAfter(s, "done", 30);
    });

    const pid_t runner = StartGame(game);
    ASSERT_GT(runner, 0);
    const std::string outPath = m_folder + "/out.txt";
    if (!WaitForOutput(outPath, "OUT:ready\n", 30000)) {
        WaitGame(runner, 0);
        FAIL() << "the game did not get ready\n" << ReadTextFile(outPath) << ReadTextFile(m_folder + "/err.txt");
    }
    CPythonPeer peer("stream_burst.py",
                     {std::to_string(tcpPort), std::to_string(wsPort), std::to_string(kClients),
                      std::to_string(kMessages), outPath, "OUT:burst "},
                     m_folder + "/peer.txt");
    ASSERT_TRUE(peer.Started());
    const int exitStatus = WaitGame(runner, 55);
    const std::string out = ReadTextFile(outPath);
    const std::string said = peer.Finish(10);
    EXPECT_EQ(exitStatus, 0) << out << said;
    EXPECT_NE(out.find("OUT:servers 0 1\n"), std::string::npos) << out;
    std::vector<double> counts(3);
    FrameFigures frames;
    ASSERT_TRUE(ReadFigures(out, "burst", &counts, &frames)) << out << said;
    std::printf("burst: %s%.0f packets arrived, %.0f out of order, %.0f clients connected; %s\n", said.c_str(),
                counts[0], counts[1], counts[2], Describe(frames).c_str());
    EXPECT_EQ(counts[0], kTotal);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 2 * kClients);
    EXPECT_NE(said.find("PY: failures 0\n"), std::string::npos) << said;
    EXPECT_EQ(Count(out, "Client Refused"), 0u) << out;
    ExpectShortFrames(frames);
}

TEST_F(NetLoadRunner, AServerReopensItsPortAtOnceAfterARunThatClosedItsClients)
{
    if (!HaveRunner())
        GTEST_SKIP() << "no runner executable";
    const int port = FreeLoopbackPort();
    // The first run closes each client the moment it connects, so the closing side (the
    // server's) keeps the connection in its waiting state after the run; the second opens a
    // server on the same port straight away and ends when a client has connected.
    const auto server = [port](CBytecode& c) {
        Number(c, 4);
        Number(c, port);
        Number(c, 0);
        c.Call("network_create_server_raw", 3).Call("string", 1);
    };
    Events first;
    SetGlobal(first.create, "steps", [](CBytecode& c) { Number(c, 0); });
    SetGlobal(first.create, "closed", [](CBytecode& c) { Number(c, 0); });
    ShowParts(first.create, "server", {server});
    If(
        first.networking, [](CBytecode& c) { KeyIs(c, "type", "1"); },
        [](CBytecode& c) {
            LoadValue(c, "socket");
            c.Call("network_destroy", 1).Popz(V);
            AddToGlobal(c, "closed", 1);
        });
    first.step = StepCode(600, [](CBytecode& s) {
        If(
            s,
            [](CBytecode& c) {
                Global(c, "closed");
                Number(c, 3);
                c.Compare(Ge, V, V);
            },
            [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
    });
    Events second;
    SetGlobal(second.create, "steps", [](CBytecode& c) { Number(c, 0); });
    ShowParts(second.create, "server", {server});
    If(
        second.networking, [](CBytecode& c) { KeyIs(c, "type", "1"); },
        [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
    second.step = StepCode(600);

    // Clients connect again and again until the run ends, each waiting for its close.
    const auto clients = [port](std::atomic<bool>* stop, int* closed) {
        while (!stop->load()) {
            CTestTcpPeer peer;
            if (peer.Connect(port) && peer.WaitClosed(2000))
                ++*closed;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    std::atomic<bool> stop{false};
    int closedFirst = 0, closedSecond = 0;
    std::thread firstClients(clients, &stop, &closedFirst);
    int exitStatus = -1;
    const std::string out1 = RunGame(first, 40, &exitStatus);
    stop = true;
    firstClients.join();
    EXPECT_EQ(exitStatus, 0) << out1;
    EXPECT_NE(out1.find("OUT:server 0\n"), std::string::npos) << out1;
    EXPECT_GE(closedFirst, 3) << out1;

    stop = false;
    std::thread secondClients(clients, &stop, &closedSecond);
    const std::string out2 = RunGame(second, 40, &exitStatus);
    stop = true;
    secondClients.join();
    EXPECT_EQ(exitStatus, 0) << out2;
    EXPECT_NE(out2.find("OUT:server 0\n"), std::string::npos) << out2;
    EXPECT_EQ(out2.find("Can't bind port"), std::string::npos) << out2;
    EXPECT_GE(closedSecond, 1) << out2;
}
