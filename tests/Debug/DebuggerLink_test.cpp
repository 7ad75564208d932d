// The debugger link through the runner itself: a client of the tests connects to the runner
// started with -debugger, passes the handshake, reads the game description, sets a breakpoint in
// a bytecode block, waits for the game to stop there, reads the call stack and the variables,
// has a malformed packet refused, clears the breakpoint and lets the game run on to its end.
// Also the message log and debug_get_callstack on their own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Code/Code_Call.h"
#include "Code/Code_Function.h"
#include "Code/RValue.h"
#include "Code/Array.h"
#include "Debug/Debug_Link.h"
#include "IO/IO_Main.h"
#include "Network/Network_Wire.h"
#include "support/Bytecode.h"
#include "support/ChildRun.h"
#include "support/GameDriver.h"
#include "support/NetTestPeer.h"
#include "support/SpriteTestSupport.h"

namespace {

using namespace bc;

// A packet body under construction, little-endian.
struct Body
{
    std::vector<uint8_t> bytes;
    Body& Text(const std::string& text)
    {
        Put(static_cast<uint32_t>(text.size() + 1));
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return *this;
    }
    Body& Words(const std::vector<uint32_t>& words)
    {
        for (const uint32_t word : words)
            Put(word);
        return *this;
    }
    template <typename T>
    Body& Put(T value)
    {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof value);
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return *this;
    }
};

// Reads a reply body.
struct Cursor
{
    explicit Cursor(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    const std::vector<uint8_t> bytes;
    size_t at = 0;
    template <typename T>
    T Get()
    {
        T value{};
        if (at + sizeof value <= bytes.size())
            std::memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return value;
    }
    std::string Text()
    {
        const uint32_t length = Get<uint32_t>();
        std::string text;
        if (length > 0 && at + length <= bytes.size())
            text.assign(reinterpret_cast<const char*>(bytes.data() + at), length - 1);
        at += length;
        return text;
    }
    // Handles of the arrays (kind 2) and structs (kind 6) read so far.
    std::vector<std::pair<uint32_t, uint64_t>> handles;
    // A value record: its kind and, for numbers, the number (NaN for others, whose payload is skipped).
    double Value(uint32_t* kind)
    {
        *kind = Get<uint32_t>() & 0xFFFFFFu;
        switch (*kind) {
        case 0:
        case 13: return Get<double>();
        case 1: Text(); return std::nan("");
        case 2: handles.push_back({2, Get<uint64_t>()}); return std::nan("");
        case 3:
        case 10: Get<uint64_t>(); return std::nan("");
        case 6:
            handles.push_back({6, Get<uint64_t>()});
            Get<int32_t>();
            return std::nan("");
        case 7: return Get<int32_t>();
        default: return std::nan("");
        }
    }
    // A variable list: the numbers it holds.
    std::vector<double> Numbers()
    {
        std::vector<double> numbers;
        const uint32_t count = Get<uint32_t>();
        for (uint32_t i = 0; i < count && at < bytes.size(); ++i) {
            Get<int32_t>();
            uint32_t kind = 0;
            const double value = Value(&kind);
            if (kind == 0)
                numbers.push_back(value);
        }
        return numbers;
    }
    // A call stack's frames (after its argument stack): the line of each.
    std::vector<uint32_t> FrameLines()
    {
        std::vector<uint32_t> lines;
        const uint32_t frames = Get<uint32_t>();
        for (uint32_t f = 0; f < frames && at < bytes.size(); ++f) {
            Get<int32_t>();
            lines.push_back(Get<uint32_t>());
            Reference();
            Reference();
            const uint32_t argc = Get<uint32_t>();
            for (uint32_t a = 0; a < argc; ++a) {
                uint32_t kind = 0;
                Value(&kind);
            }
            Numbers();
        }
        return lines;
    }
    uint32_t Reference()
    {
        const uint32_t id = Get<uint32_t>();
        if (id == 0xFFFFFFFFu) {
            uint32_t kind = 0;
            Value(&kind);
        }
        return id;
    }
};

class DebuggerClient
{
public:
    ~DebuggerClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // Tries until the runner listens (a runner under a sanitizer on a busy machine starts slowly).
    bool Connect(int port)
    {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;) {
            m_fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                return true;
            close(m_fd);
            m_fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    bool Receive(void* out, size_t length)
    {
        auto* bytes = static_cast<uint8_t*>(out);
        size_t got = 0;
        while (got < length) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return false;
            const ssize_t n = recv(m_fd, bytes + got, length - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    void SendRaw(const std::vector<uint8_t>& bytes) { send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    bool Handshake()
    {
        char greeting[kNetGreetingSize];
        if (!Receive(greeting, sizeof greeting) || std::memcmp(greeting, kNetGreeting, sizeof greeting) != 0)
            return false;
        uint8_t answer[kNetAnswerSize];
        Net_MakeAnswer(answer);
        SendRaw(std::vector<uint8_t>(answer, answer + sizeof answer));
        uint8_t confirm[kNetConfirmSize];
        return Receive(confirm, sizeof confirm);
    }
    void Send(uint32_t type, const Body& body = {})
    {
        Body packet;
        packet.Put(kNetDebugTag).Put(kNetDebugWord).Put(static_cast<uint32_t>(16 + body.bytes.size())).Put(type);
        packet.bytes.insert(packet.bytes.end(), body.bytes.begin(), body.bytes.end());
        SendRaw(packet.bytes);
    }
    // The next reply: its type and body; false when none came.
    bool Reply(uint32_t* type, std::vector<uint8_t>* body)
    {
        uint32_t header[3];
        if (!Receive(header, sizeof header) || header[0] != kNetDebugTag || header[1] < 12)
            return false;
        *type = header[2];
        body->assign(header[1] - 12, 0);
        return body->empty() || Receive(body->data(), body->size());
    }
    std::vector<uint8_t> Request(uint32_t type, const Body& body = {})
    {
        Send(type, body);
        uint32_t replyType = 0;
        std::vector<uint8_t> reply;
        EXPECT_TRUE(Reply(&replyType, &reply)) << "no reply to " << type;
        EXPECT_EQ(replyType, type);
        return reply;
    }

private:
    int m_fd = -1;
};

void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }

// How long a poll of the runner may wait for a state (a loaded machine runs frames slowly).
std::chrono::steady_clock::time_point Soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

// The listening sockets on the port, as "address:port" texts of /proc/net/tcp (hex).
std::vector<std::string> Listeners(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::vector<std::string> found;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted)
            found.push_back(local);
    }
    return found;
}

// Runs build/runner in a child: skipped without it.
// The runners StartRunner started, so that a case that stops early leaves none running.
std::vector<pid_t> s_startedRunners;

class DebuggerLinkTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        runner = RunnerExecutablePath();
        if (runner.empty() || access(runner.c_str(), X_OK) != 0)
            GTEST_SKIP() << "no runner executable";
    }
    void TearDown() override
    {
        // Still this process's child (not yet waited for): stopped and waited for.
        for (const pid_t child : s_startedRunners) {
            if (waitpid(child, nullptr, WNOHANG) == 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        }
        s_startedRunners.clear();
        ScratchFolderTest::TearDown();
    }
    std::string runner;
};

// The start of a step event that does nothing until the test's client has attached (it writes
// the file "attached" beside the data file after its handshake): the game's life counts from
// there, however long a busy machine keeps the client from attaching. The label it gives is
// EndAtCount's `idle`.
int UntilAttached(CBytecode* step)
{
    const int idle = step->Label();
    step->PushS("attached").Convert(S, V).Call("file_exists", 1).Convert(V, B).Bf(idle);
    return idle;
}

// Written by the client once it is attached (see UntilAttached).
void Attached(const std::string& folder) { std::ofstream(folder + "/attached") << "yes"; }

// The end of a step event: the game ends once global.counter reaches `frames`; `create` starts
// the counter at 0. `idle` (from UntilAttached) lands here.
void EndAtCount(int frames, CBytecode* step, CBytecode* create, int idle = -1)
{
    const int skip = step->Label();
    step->PushVar(kGlobal, "counter");
    Number(*step, frames);
    step->Compare(Eq, V, V).Bf(skip);
    step->Call("game_end", 0).Popz(V);
    step->Mark(skip);
    if (idle >= 0)
        step->Mark(idle);
    step->PushD(0).Popz(D);
    Number(*create, 0);
    create->PopVar(kGlobal, "counter", V);
}

// A step event that counts global.counter up by one (once the client has attached) and ends the
// game when it reaches `frames`; `create` starts the counter at 0.
void CountingGame(int frames, CBytecode* step, CBytecode* create)
{
    const int idle = UntilAttached(step);
    Number(*step, 1);
    step->PushVar(kGlobal, "counter").Binary(Add, V, V).PopVar(kGlobal, "counter", V);
    EndAtCount(frames, step, create, idle);
}

// The runner on `file` with its link on `port` and the further options, its output in `out`.
pid_t StartRunner(const std::string& runner, const std::string& file, int port, const std::string& out,
                  std::vector<std::string> options = {})
{
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        options.insert(options.begin(), {runner, "-game", file, "-debugger", std::to_string(port)});
        std::vector<char*> argv;
        for (std::string& option : options)
            argv.push_back(option.data());
        argv.push_back(nullptr);
        execv(runner.c_str(), argv.data());
        _exit(127);
    }
    if (child > 0)
        s_startedRunners.push_back(child);
    return child;
}

// Waits up to 30 s for the runner to end by itself (killed after that); its wait status.
int WaitForRunner(pid_t child)
{
    int status = 0;
    for (int i = 0; i < 600 && waitpid(child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the runner did not end";
    }
    return status;
}

// The code index of the named block in a game description reply; -1 when it is not listed.
int64_t CodeIndexInDescription(const std::vector<uint8_t>& description, const std::string& wanted)
{
    Cursor d{description};
    for (int i = 0; i < 4; ++i)
        d.Get<uint32_t>();
    const uint32_t codeCount = d.Get<uint32_t>();
    for (uint32_t i = 0; i < codeCount && d.at < d.bytes.size(); ++i) {
        const uint32_t index = d.Get<uint32_t>();
        if (d.Text() == wanted)
            return index;
    }
    return -1;
}

// Resumes the held game without breakpoints at `position` and waits until it runs.
void ResumeWithoutBreakpoint(DebuggerClient& client, uint64_t position)
{
    client.Send(9, Body().Put(1u).Put(position).Put(0u).Put(0u));
    client.Send(4);
    bool running = false;
    for (const auto until = Soon(); std::chrono::steady_clock::now() < until && !running;) {
        Cursor r{client.Request(1, Body().Put(1u).Put(0))};
        running = r.Get<uint32_t>() == 0;
    }
    EXPECT_TRUE(running);
}

} // namespace

TEST_F(DebuggerLinkTest, AClientStopsTheGameAtABreakpointAndReadsItsState)
{
    // Step: mine = 42; global.counter += 1; <breakpoint here>; the game ends after 40 steps (from
    // the client's attaching on).
    CBytecode step;
    const int idle = UntilAttached(&step);
    Number(step, 42);
    step.PopVar(kLocal, "mine", V);
    Number(step, 1);
    step.PushVar(kGlobal, "counter").Binary(Add, V, V).PopVar(kGlobal, "counter", V);
    const uint32_t breakOffset = static_cast<uint32_t>(step.Size());
    CBytecode create;
    EndAtCount(40, &step, &create, idle);
    // A list of 60 numbers and a 3 x 2 grid.
    create.Call("ds_list_create", 0).PopVar(kGlobal, "lst", V);
    for (int i = 0; i < 60; ++i) {
        Number(create, i);
        create.PushVar(kGlobal, "lst").Call("ds_list_add", 2).Popz(V);
    }
    Number(create, 2);
    Number(create, 3);
    create.Call("ds_grid_create", 2).PopVar(kGlobal, "grd", V);
    // A struct and an array for the debugger to read by handle.
    create.PushS("{\"a\":5}").Convert(S, V).Call("json_parse", 1).PopVar(kGlobal, "st", V);
    Number(create, 7);
    Number(create, 3);
    create.Call("array_create", 2).PopVar(kGlobal, "arr", V);
    // The room's code names "mine" first, so its id (100000) is that of the step code's first
    // local in the local-name table, as the compiler numbers locals.
    CBytecode room;
    Number(room, 0);
    room.PopVar(kLocal, "mine", V);
    BytecodeGame game;
    game.codeLocals = {{"obj_dbg_step", {"mine"}}};
    game.rooms.push_back(TestRoom{});
    game.rooms[0].creationCode = 0;
    TestRoomInstance instance;
    instance.object = 0;
    instance.id = 100001;
    instance.x = 12;
    instance.y = 34;
    game.rooms[0].instances = {instance};
    TestObject object;
    object.name = "obj_dbg";
    object.events = {{0, 0, 1}, {3, 0, 2}};
    game.objects = {object};
    game.code = {
        {"room_creation", room, 4, 0, 0}, {"obj_dbg_create", create, 4, 0, 0}, {"obj_dbg_step", step, 4, 0, 0}};
    const std::string file = BytecodeGame_WriteFile(game, m_folder + "/data.win");

    const int port = FreeLoopbackPort();
    const std::string out = m_folder + "/out.txt";
    const pid_t child = StartRunner(runner, file, port, out);
    ASSERT_GT(child, 0);

    {
        DebuggerClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Handshake()) << ReadTextFile(out);
        Attached(m_folder);
        // Only the loopback address listens.
        EXPECT_EQ(Listeners(port), std::vector<std::string>{"0100007F:" + [&] {
                      char hex[8];
                      std::snprintf(hex, sizeof hex, "%04X", port);
                      return std::string(hex);
                  }()});

        // The game description names the step code and its index.
        const std::vector<uint8_t> description = client.Request(2);
        Cursor d{description};
        EXPECT_EQ(d.Get<uint32_t>(), 0x5645525Fu);
        EXPECT_EQ(d.Get<uint32_t>(), 14u);
        d.Get<uint32_t>();
        EXPECT_EQ(d.Get<uint32_t>(), 0x434F4445u);
        const uint32_t codeCount = d.Get<uint32_t>();
        int64_t stepIndex = -1;
        std::string names;
        for (uint32_t i = 0; i < codeCount; ++i) {
            const uint32_t index = d.Get<uint32_t>();
            const std::string name = d.Text();
            names += name + " ";
            if (name == "obj_dbg_step")
                stepIndex = index;
        }
        ASSERT_GE(stepIndex, 0) << codeCount << " codes: " << names;
        const uint64_t position = (static_cast<uint64_t>(stepIndex + 1) << 32) + breakOffset;

        // A breakpoint that names no instruction is not set; the real one is.
        client.Send(9, Body().Put(2u).Put(position + 2).Put(1u).Put(0u).Put(position).Put(1u).Put(0u));
        bool paused = false;
        std::string statusBytes;
        for (const auto until = Soon(); std::chrono::steady_clock::now() < until && !paused;) {
            const std::vector<uint8_t> status = client.Request(1, Body().Put(7u).Put(0));
            statusBytes.append(status.begin(), status.end());
            Cursor s{status};
            paused = s.Get<uint32_t>() == 1;
            EXPECT_EQ(s.Get<uint32_t>(), 7u);
            if (!paused)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(paused);
        // The status replies carry what the consoles printed meanwhile.
        EXPECT_NE(statusBytes.find("Debugger connected\n"), std::string::npos);

        // The snapshot: stopped at the breakpoint with self 100001, the local 42, a call stack
        // and the global counter.
        const std::vector<uint8_t> snapshot = client.Request(11, Body().Put(int32_t{1 | 8 | 16 | 64}));
        Cursor s{snapshot};
        EXPECT_EQ(s.Get<uint32_t>(), 1u);
        s.Get<uint32_t>();
        s.Get<uint64_t>();
        EXPECT_EQ(s.Get<uint64_t>(), position);
        s.Get<uint32_t>();
        EXPECT_EQ(s.Reference(), 100001u);
        s.Reference();
        const std::vector<double> locals = s.Numbers();
        EXPECT_NE(std::find(locals.begin(), locals.end(), 42.0), locals.end());
        EXPECT_EQ(s.Get<uint32_t>(), 0u); // no full instance record
        EXPECT_EQ(s.Get<uint32_t>(), 0u); // argument stack
        EXPECT_LE(s.FrameLines().size(), 100u);
        const std::vector<double> globals = s.Numbers();
        EXPECT_NE(std::find_if(globals.begin(), globals.end(), [](double v) { return v >= 1.0 && v < 40.0; }),
                  globals.end());
        std::vector<uint64_t> structHandles, arrayHandles;
        for (const auto& [kind, handle] : s.handles)
            (kind == 6 ? structHandles : arrayHandles).push_back(handle);
        ASSERT_FALSE(structHandles.empty());
        ASSERT_FALSE(arrayHandles.empty());
        s.Text(); // the console text since the last status
        for (int k = 0; k < 6; ++k)
            s.Get<uint32_t>();
        EXPECT_EQ(s.Get<uint32_t>(), 1u); // one instance in the room
        EXPECT_EQ(s.Get<uint32_t>(), 100001u);
        EXPECT_EQ(s.Get<uint32_t>(), 0u);

        // The struct and the array by their handles; a handle never given names nothing.
        Body structRequest;
        structRequest.Put(static_cast<uint32_t>(structHandles.size() + 1));
        for (const uint64_t handle : structHandles)
            structRequest.Put(handle);
        structRequest.Put(uint64_t{0xDEAD});
        const std::vector<uint8_t> structs = client.Request(8, structRequest);
        Cursor sc{structs};
        EXPECT_EQ(sc.Get<uint32_t>(), structHandles.size() + 1);
        double a = 0;
        for (const uint64_t handle : structHandles) {
            EXPECT_EQ(sc.Get<uint64_t>(), handle);
            ASSERT_EQ(sc.Get<uint32_t>(), 1u);
            const uint32_t properties = sc.Get<uint32_t>();
            for (uint32_t i = 0; i < properties && sc.at < structs.size(); ++i) {
                const std::string name = sc.Text();
                uint32_t kind = 9;
                const double value = sc.Value(&kind);
                if (name == "a")
                    a = value;
            }
        }
        EXPECT_EQ(a, 5.0);
        EXPECT_EQ(sc.Get<uint64_t>(), uint64_t{0xDEAD});
        EXPECT_EQ(sc.Get<uint32_t>(), 0u);
        Body arrayRequest;
        arrayRequest.Put(static_cast<uint32_t>(arrayHandles.size()));
        for (const uint64_t handle : arrayHandles)
            arrayRequest.Put(handle).Put(int32_t{0});
        const std::vector<uint8_t> arrays = client.Request(12, arrayRequest);
        Cursor ac{arrays};
        EXPECT_EQ(ac.Get<uint32_t>(), arrayHandles.size());
        bool sevens = false;
        for (const uint64_t handle : arrayHandles) {
            EXPECT_EQ(ac.Get<uint64_t>(), handle);
            const uint32_t length = ac.Get<uint32_t>();
            ac.Get<uint32_t>();
            EXPECT_EQ(ac.Get<uint32_t>(), length);
            std::vector<double> values;
            for (uint32_t e = 0; e < length; ++e) {
                uint32_t kind = 9;
                values.push_back(ac.Value(&kind));
            }
            sevens = sevens || values == std::vector<double>{7, 7, 7};
        }
        EXPECT_TRUE(sevens);

        // One step: the game stops again at the next instruction of the same block.
        client.Send(6, Body().Put(0u));
        uint64_t stepped = position;
        for (const auto until = Soon(); std::chrono::steady_clock::now() < until && stepped == position;) {
            Cursor st{client.Request(11, Body().Put(int32_t{0}))};
            if (st.Get<uint32_t>() != 1)
                continue;
            st.Get<uint32_t>();
            st.Get<uint64_t>();
            stepped = st.Get<uint64_t>();
        }
        EXPECT_EQ(stepped >> 32, position >> 32);
        EXPECT_GT(stepped & 0xFFFFFFFFu, position & 0xFFFFFFFFu);
        EXPECT_LT(stepped & 0xFFFFFFFFu, (position & 0xFFFFFFFFu) + 16);

        // Watches: compiled code reading a global, code naming a variable nobody has, and code
        // that would free a number as a string (refused before it runs); the stopped code's
        // local by the local scope (2), and a global's name by that scope, which no local has.
        CBytecode watch;
        watch.PushVar(kGlobal, "counter");
        CBytecode mistyped;
        mistyped.PushD(1e300).Popz(bc::S);
        CBytecode local;
        local.PushVar(kLocal, "mine");
        auto watchBody = [&](uint32_t id, const std::string& variable, const CBytecode& code, uint32_t scope = 0) {
            const std::vector<uint32_t> words = code.Words();
            Body b;
            b.Put(id).Text(variable).Text("watch").Put(static_cast<uint32_t>(words.size() * 4)).Words(words);
            b.Put(1u).Text(variable).Put(1u).Put(scope).Put(0u);
            b.Put(0u).Put(0u).Put(0u);
            return b.bytes;
        };
        Body watches;
        watches.Put(5u);
        for (const auto& part :
             {watchBody(5, "counter", watch), watchBody(6, "nobody_has_this", watch), watchBody(7, "counter", mistyped),
              watchBody(8, "mine", local, 2), watchBody(9, "counter", local, 2)})
            watches.bytes.insert(watches.bytes.end(), part.begin(), part.end());
        const std::vector<uint8_t> watched = client.Request(10, watches);
        Cursor wc{watched};
        EXPECT_EQ(wc.Get<uint32_t>(), 5u);
        EXPECT_EQ(wc.Get<uint32_t>(), 5u);
        uint32_t watchKind = 9;
        const double counterValue = wc.Value(&watchKind);
        EXPECT_EQ(watchKind, 0u);
        EXPECT_GE(counterValue, 1.0);
        EXPECT_EQ(wc.Get<uint32_t>(), 6u);
        EXPECT_EQ(wc.Get<uint32_t>() & 0xFFFFFFu, 1u);
        EXPECT_EQ(wc.Text(), "Unable to evaluate");
        EXPECT_EQ(wc.Get<uint32_t>(), 7u);
        EXPECT_EQ(wc.Get<uint32_t>() & 0xFFFFFFu, 1u);
        EXPECT_EQ(wc.Text(), "Unable to evaluate");
        EXPECT_EQ(wc.Get<uint32_t>(), 8u);
        watchKind = 9;
        EXPECT_EQ(wc.Value(&watchKind), 42.0);
        EXPECT_EQ(watchKind, 0u);
        EXPECT_EQ(wc.Get<uint32_t>(), 9u);
        EXPECT_EQ(wc.Get<uint32_t>() & 0xFFFFFFu, 1u);
        EXPECT_EQ(wc.Text(), "Unable to evaluate");

        // The instance records: the one that exists, and one that does not.
        const std::vector<uint8_t> records = client.Request(7, Body().Put(2u).Put(100001u).Put(999u));
        Cursor ir{records};
        EXPECT_EQ(ir.Get<uint32_t>(), 2u);
        EXPECT_EQ(ir.Get<uint32_t>(), 100001u);
        EXPECT_EQ(ir.Get<uint32_t>(), 1u);
        EXPECT_EQ(ir.Get<uint32_t>(), 100001u);
        EXPECT_EQ(ir.Get<uint32_t>(), 0u); // object_index
        EXPECT_EQ(ir.Get<float>(), 12.0f);
        EXPECT_EQ(ir.Get<float>(), 34.0f);
        ir.at += 4 * (9 + 9); // motion and image fields
        for (int alarm = 0; alarm < 12; ++alarm)
            EXPECT_EQ(ir.Get<int32_t>(), -1) << "alarm " << alarm;
        ASSERT_GE(records.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(records.end() - 8, records.end()),
                  (std::vector<uint8_t>{0xE7, 0x03, 0, 0, 0, 0, 0, 0}));

        // Containers: a page of 50 of the list's 60 entries; a grid cell set, then all the grid.
        const std::vector<uint8_t> page = client.Request(13, Body().Put(1u).Put(0u).Put(0u).Put(int32_t{0}));
        Cursor lc{page};
        EXPECT_EQ(lc.Get<uint32_t>(), 1u);
        EXPECT_EQ(lc.Get<uint32_t>(), 0u);
        EXPECT_EQ(lc.Get<uint32_t>(), 0u);
        EXPECT_EQ(lc.Get<int32_t>(), 0);
        EXPECT_EQ(lc.Get<uint32_t>(), 60u);
        ASSERT_EQ(lc.Get<uint32_t>(), 50u);
        for (int i = 0; i < 50; ++i) {
            uint32_t kind = 9;
            EXPECT_EQ(lc.Value(&kind), i);
        }
        EXPECT_EQ(lc.at, page.size());
        const std::vector<uint8_t> set = client.Request(17, Body().Put(5u).Put(0u).Put(2u).Put(1u).Put(0u).Put(9.5));
        EXPECT_EQ(set, (std::vector<uint8_t>{1, 0, 0, 0}));
        const std::vector<uint8_t> outside = client.Request(17,
                                                            Body().Put(5u).Put(0u).Put(3u).Put(0u).Put(0u).Put(1.0));
        EXPECT_EQ(outside, (std::vector<uint8_t>{0, 0, 0, 0}));
        const std::vector<uint8_t> grid = client.Request(13, Body().Put(1u).Put(5u).Put(0u).Put(int32_t{-1}));
        Cursor gc{grid};
        gc.at = 16;
        EXPECT_EQ(gc.Get<uint32_t>(), 3u);
        EXPECT_EQ(gc.Get<uint32_t>(), 2u);
        ASSERT_EQ(gc.Get<uint32_t>(), 3u);
        std::vector<double> cells;
        for (int i = 0; i < 6; ++i) {
            uint32_t kind = 9;
            cells.push_back(gc.Value(&kind));
        }
        EXPECT_EQ(cells, (std::vector<double>{0, 0, 0, 0, 0, 9.5}));

        // A buffer that does not exist; the debug-information file the game has none of.
        const std::vector<uint8_t> buffers = client.Request(16, Body().Put(int32_t{1}).Put(int32_t{0}).Put(0u));
        EXPECT_EQ(buffers, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
        client.Send(21);
        uint32_t infoWord = 1;
        std::vector<uint8_t> info;
        ASSERT_TRUE(client.Reply(&infoWord, &info));
        EXPECT_EQ(infoWord, 0u);
        EXPECT_TRUE(info.empty());

        // Malformed and unknown packets are refused and the link stays.
        client.Send(11);
        client.Send(9, Body().Put(1000000u));
        client.Send(5);
        const std::vector<uint8_t> still = client.Request(1, Body().Put(9u).Put(0));
        Cursor again{still};
        EXPECT_EQ(again.Get<uint32_t>(), 1u);
        EXPECT_EQ(again.Get<uint32_t>(), 9u);

        // A breakpoint whose condition holds from the 30th step on stops the game there.
        CBytecode condition;
        condition.PushVar(kGlobal, "counter");
        Number(condition, 30);
        condition.Compare(Ge, V, V).Convert(B, V);
        const std::vector<uint32_t> conditionWords = condition.Words();
        Body conditionBody;
        conditionBody.Text("condition").Put(static_cast<uint32_t>(conditionWords.size() * 4)).Words(conditionWords);
        conditionBody.Put(1u).Text("counter").Put(1u).Put(0u).Put(0u);
        conditionBody.Put(0u).Put(0u).Put(0u);
        Body conditional;
        conditional.Put(1u).Put(position).Put(1u).Put(static_cast<uint32_t>(conditionBody.bytes.size()));
        conditional.bytes.insert(conditional.bytes.end(), conditionBody.bytes.begin(), conditionBody.bytes.end());
        client.Send(9, Body().Put(1u).Put(position).Put(0u).Put(0u));
        client.Send(9, conditional);
        client.Send(4);
        double counterAtStop = 0;
        for (const auto until = Soon(); std::chrono::steady_clock::now() < until && counterAtStop == 0;) {
            Cursor cs{client.Request(11, Body().Put(int32_t{8}))};
            if (cs.Get<uint32_t>() != 1)
                continue;
            cs.Get<uint32_t>();
            cs.Get<uint64_t>();
            cs.Get<uint64_t>();
            cs.Get<uint32_t>();
            cs.Reference();
            cs.Reference();
            cs.Get<uint32_t>(); // locals not asked for
            cs.Get<uint32_t>(); // no instance record
            cs.Get<uint32_t>(); // no call stack
            const std::vector<double> numbers = cs.Numbers();
            for (const double value : numbers)
                if (value >= 1 && value <= 40)
                    counterAtStop = value;
        }
        EXPECT_EQ(counterAtStop, 30.0);

        // The breakpoint goes and the game runs on.
        ResumeWithoutBreakpoint(client, position);
        // A header that breaks the framing closes the link.
        client.SendRaw(std::vector<uint8_t>(16, 0x41));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    const int status = WaitForRunner(child);
    const std::string text = ReadTextFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    for (const char* line :
         {"Debugger connected\n", "Debugger: malformed packet of type 11 refused\n",
          "Debugger: malformed packet of type 9 refused\n", "ProcessDebugPacket called with unknown command 5\n",
          "Debugger: malformed packet header (tag 41414141, length 1094795585)\n", "Debugger disconnected\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    EXPECT_NE(text.find("Debugger: no breakpoint set at"), std::string::npos) << text;
}

namespace {

// Reads a paused snapshot asked for with flags 64 (the call stack only): the stopped position and
// line, the lines of the call stack's frames and the last error text.
struct StackSnapshot
{
    bool paused = false;
    uint64_t position = 0;
    uint32_t line = 0;
    std::vector<uint32_t> frameLines;
    std::string lastError;
};

StackSnapshot ReadStackSnapshot(const std::vector<uint8_t>& bytes)
{
    StackSnapshot snapshot;
    Cursor s{bytes};
    snapshot.paused = s.Get<uint32_t>() == 1;
    if (!snapshot.paused)
        return snapshot;
    s.Get<uint32_t>();
    s.Get<uint64_t>();
    snapshot.position = s.Get<uint64_t>();
    if (snapshot.position == ~0ull) {
        // No code runs: the frame block ends here.
        s.Get<uint32_t>(); // no globals
        s.Text();
        s.at += 4 * (6 + 1 + 1 + 2);
        snapshot.lastError = s.Text();
        EXPECT_EQ(s.at, bytes.size());
        return snapshot;
    }
    snapshot.line = s.Get<uint32_t>();
    s.Reference();
    s.Reference();
    s.Get<uint32_t>(); // no locals
    s.Get<uint32_t>(); // no instance record
    s.Get<uint32_t>(); // the argument stack
    snapshot.frameLines = s.FrameLines();
    s.Get<uint32_t>(); // no globals
    s.Text();          // the console
    for (int k = 0; k < 6; ++k)
        s.Get<uint32_t>();
    s.Get<uint32_t>(); // no instance list
    s.Get<uint32_t>(); // no input block
    s.Get<uint32_t>(); // no textures
    s.Get<uint32_t>(); // no surfaces
    snapshot.lastError = s.Text();
    EXPECT_EQ(s.at, bytes.size());
    return snapshot;
}

// The character index of `what` in the source (the sources here are ASCII).
int32_t At(const std::string& source, const std::string& what) { return static_cast<int32_t>(source.find(what)); }

} // namespace

// With the debug-information file beside the game, the snapshot names the source lines of the
// stopped code and of the caller waiting in the call stack, and carries, once, the report of the
// last script error with its line and text.
TEST_F(DebuggerLinkTest, TheSnapshotSendsSourceLinesAndTheLastErrorOnce)
{
    // scr_hull: try { show_error("the hull breached", false) } catch {}; global.counter += 1.
    CBytecode script;
    {
        const int caught = script.Label(), end = script.Label();
        script.TryHook(caught, -1);
        script.PushD(0).Convert(D, V).PushS("the hull breached").Convert(S, V).Call("show_error", 2).Popz(V);
        script.Call("@@try_unhook@@", 0).Popz(V).B(end);
        script.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        script.Call("@@finish_catch@@", 0).Popz(V);
        script.Mark(end);
    }
    const uint32_t counterOffset = static_cast<uint32_t>(script.Size());
    Number(script, 1);
    script.PushVar(kGlobal, "counter").Binary(Add, V, V).PopVar(kGlobal, "counter", V);
    Number(script, 0);
    script.Ret(V);
    // Step: scr_hull(); the game ends after 40 steps (from the client's attaching on).
    CBytecode step;
    const int idle = UntilAttached(&step);
    step.Call("scr_hull", 0).Popz(V);
    const uint32_t ifOffset = static_cast<uint32_t>(step.Size());
    CBytecode create;
    EndAtCount(40, &step, &create, idle);
    BytecodeGame game = BytecodeGame_OneInstance(
        "obj_dbg", {{0, 0, 1}, {3, 0, 2}},
        {{"obj_dbg_create", create, 4, 0, 0}, {"obj_dbg_step", step, 4, 0, 0}, {"scr_hull", script, 0, 0, 0}});
    game.scripts = {{"scr_hull", 3}};
    const std::string file = BytecodeGame_WriteFile(game, m_folder + "/data.win");
    // The debug information: line tables of the step (code 2) and the script (code 3) and their
    // sources; the step's source renames and renumbers itself from its first line.
    const std::string stepSource = "#line obj_dbg_Step 20\nscr_hull();\nif (global.counter == 40) game_end();\n";
    const std::string scriptSource = "function scr_hull() {\n    try { show_error(\"the hull breached\", false); } "
                                     "catch (e) {}\n    global.counter += 1;\n}\n";
    {
        CDataFileWriter w;
        CChunkBody& dbgi = w.Chunk("DBGI");
        dbgi.U32(4).U32(0xFFFFFFFFu).U32(0xFFFFFFFFu).U32(0).U32(1);
        dbgi.U32(2).SelfOffset(32).SelfOffset(52);
        dbgi.U32(4).I32(0).I32(At(stepSource, "scr_hull();")).I32(int32_t(ifOffset)).I32(At(stepSource, "if ("));
        dbgi.U32(4).I32(0).I32(At(scriptSource, "try")).I32(int32_t(counterOffset)).I32(At(scriptSource, "global"));
        w.Chunk("SCPT").U32(4).U32(0).U32(0).String(stepSource).String(scriptSource);
        const std::vector<uint8_t> bytes = w.Build();
        std::ofstream(m_folder + "/data.zvdebug", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    const int port = FreeLoopbackPort();
    const std::string out = m_folder + "/out.txt";
    const pid_t child = StartRunner(runner, file, port, out);
    ASSERT_GT(child, 0);
    {
        DebuggerClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Handshake()) << ReadTextFile(out);
        Attached(m_folder);
        const int64_t scriptIndex = CodeIndexInDescription(client.Request(2), "scr_hull");
        ASSERT_EQ(scriptIndex, 3);
        const uint64_t position = (static_cast<uint64_t>(scriptIndex + 1) << 32) + counterOffset;
        client.Send(9, Body().Put(1u).Put(position).Put(1u).Put(0u));
        StackSnapshot first;
        for (const auto until = Soon(); std::chrono::steady_clock::now() < until && !first.paused;)
            first = ReadStackSnapshot(client.Request(11, Body().Put(int32_t{64})));
        ASSERT_TRUE(first.paused);
        EXPECT_EQ(first.position, position);
        EXPECT_EQ(first.line, 3u);
        ASSERT_FALSE(first.frameLines.empty());
        EXPECT_EQ(first.frameLines.front(), 21u)
            << "the step's call of the script, after its #line 20 " << ::testing::PrintToString(first.frameLines);
        EXPECT_NE(first.lastError.find("the hull breached"), std::string::npos) << first.lastError;
        EXPECT_NE(first.lastError.find(" at scr_hull (line 2) -     try { show_error(\"the hull breached\", false); } "
                                       "catch (e) {}\n"),
                  std::string::npos)
            << first.lastError;
        // Sent once: the next snapshot of the same stop has no error.
        const StackSnapshot second = ReadStackSnapshot(client.Request(11, Body().Put(int32_t{64})));
        EXPECT_TRUE(second.paused);
        EXPECT_EQ(second.line, 3u);
        EXPECT_EQ(second.lastError, "");

        // Steps go by source lines: into leaves the script's last line for the caller's line
        // 21 (past the call), over then stops on line 22, at its first instruction.
        auto stepTo = [&](uint32_t mode, uint64_t from) {
            client.Send(6, Body().Put(mode));
            StackSnapshot next;
            for (const auto until = Soon(); std::chrono::steady_clock::now() < until;) {
                next = ReadStackSnapshot(client.Request(11, Body().Put(int32_t{64})));
                if (next.paused && next.position != from)
                    break;
            }
            return next;
        };
        const StackSnapshot into = stepTo(0, position);
        EXPECT_EQ(into.position >> 32, 3u) << "the step event's code";
        EXPECT_EQ(into.line, 21u);
        const StackSnapshot over = stepTo(1, into.position);
        EXPECT_EQ(over.position, (uint64_t{3} << 32) + ifOffset);
        EXPECT_EQ(over.line, 22u);
        ResumeWithoutBreakpoint(client, position);
    }
    const int status = WaitForRunner(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadTextFile(out);
}

// An error nobody catches, while a debugger is connected: no dialog; the game waits, paused, with
// the report as the snapshot's last error until the debugger resumes it, and then ends as an
// uncaught error ends it.
TEST_F(DebuggerLinkTest, AnErrorShownWhileConnectedGoesToTheDebugger)
{
    CBytecode step, create;
    CountingGame(1000, &step, &create);
    CBytecode raise;
    const int later = raise.Label();
    raise.PushVar(kGlobal, "counter");
    Number(raise, 5);
    raise.Compare(Eq, V, V).Bf(later);
    raise.PushD(0).Convert(D, V).PushS("the reactor melted").Convert(S, V).Call("show_error", 2).Popz(V);
    raise.Mark(later);
    raise.PushD(0).Popz(D);
    const std::string file = BytecodeGame_WriteFile(
        BytecodeGame_OneInstance("obj_reactor", {{0, 0, 1}, {3, 0, 2}, {3, 2, 3}},
                                 {{"obj_reactor_create", create, 4, 0, 0},
                                  {"obj_reactor_step", step, 4, 0, 0},
                                  {"obj_reactor_end_step", raise, 4, 0, 0}}),
        m_folder + "/data.win");
    const int port = FreeLoopbackPort();
    const std::string out = m_folder + "/out.txt";
    const pid_t child = StartRunner(runner, file, port, out);
    ASSERT_GT(child, 0);
    {
        DebuggerClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Handshake()) << ReadTextFile(out);
        Attached(m_folder);
        StackSnapshot held;
        for (const auto until = Soon(); std::chrono::steady_clock::now() < until && !held.paused;)
            held = ReadStackSnapshot(client.Request(11, Body().Put(int32_t{64})));
        ASSERT_TRUE(held.paused);
        EXPECT_NE(held.lastError.find("the reactor melted"), std::string::npos) << held.lastError;
        EXPECT_NE(held.lastError.find("for object obj_reactor"), std::string::npos) << held.lastError;
        client.Send(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int status = WaitForRunner(child);
    const std::string text = ReadTextFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
    EXPECT_NE(text.find("ERROR!!! :: "), std::string::npos) << text;
}

// The left button goes down over an instance while the game is held: the debugger's picked
// instance becomes that instance. The button comes from a played-back input file, so the test
// needs no window events.
TEST_F(DebuggerLinkTest, ThePausedGamePicksTheInstanceUnderTheMouse)
{
    CBytecode step, create;
    CountingGame(20, &step, &create);
    // Three 16 x 32 surfaces for the texture and surface lists.
    for (int i = 0; i < 3; ++i) {
        Number(create, 32);
        Number(create, 16);
        create.Call("surface_create", 2).PopVar(kGlobal, "surf", V);
    }
    // The last one is cleared to red.
    create.PushVar(kGlobal, "surf").Call("surface_set_target", 1).Popz(V);
    Number(create, 255);
    create.Call("draw_clear", 1).Popz(V);
    create.Call("surface_reset_target", 0).Popz(V);
    CBytecode room;
    room.PushD(0).Popz(D);
    BytecodeGame game;
    game.rooms.push_back(TestRoom{});
    game.rooms[0].creationCode = 0;
    TestRoomInstance far, under;
    far.object = 0;
    far.id = 100001;
    far.x = 400;
    far.y = 300;
    under.object = 0;
    under.id = 100002;
    under.x = 100;
    under.y = 100;
    game.rooms[0].instances = {far, under};
    TestObject object;
    object.name = "obj_pick";
    object.sprite = 0;
    object.events = {{0, 0, 1}, {3, 0, 2}};
    game.objects = {object};
    game.code = {
        {"room_creation", room, 4, 0, 0}, {"obj_pick_create", create, 4, 0, 0}, {"obj_pick_step", step, 4, 0, 0}};
    game.moreChunks = [](CDataFileWriter& w) {
        std::vector<std::string> rows(16, std::string(16, '#'));
        w.Sprites({MaskSprite(rows, 0, 0)}, false, nullptr);
    };
    const std::string file = BytecodeGame_WriteFile(game, m_folder + "/data.win");
    // Every frame the left button is held at window (108, 108), inside the second instance.
    const std::string input = m_folder + "/input.rec";
    {
        FrameInputState state{};
        state.mouseDown[0] = 1;
        state.button[0] = 1;
        state.mouseWindowX = 108;
        state.mouseWindowY = 108;
        state.keyDown[65] = 1;
        state.key = 65;
        uint8_t record[kInputRecordSize];
        IO_EncodeRecord(state, record);
        std::ofstream recording(input, std::ios::binary);
        for (int i = 0; i < 200; ++i)
            recording.write(reinterpret_cast<const char*>(record), sizeof record);
    }

    const int port = FreeLoopbackPort();
    const std::string out = m_folder + "/out.txt";
    const pid_t child = StartRunner(runner, file, port, out, {"-playback", input});
    ASSERT_GT(child, 0);

    {
        DebuggerClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Handshake()) << ReadTextFile(out);
        Attached(m_folder);
        // Nothing is picked while the game runs.
        Cursor before{client.Request(15)};
        EXPECT_EQ(before.Get<int32_t>(), -1);
        const int64_t stepIndex = CodeIndexInDescription(client.Request(2), "obj_pick_step");
        ASSERT_GE(stepIndex, 0);
        const uint64_t position = static_cast<uint64_t>(stepIndex + 1) << 32;
        client.Send(9, Body().Put(1u).Put(position).Put(1u).Put(0u));
        int32_t picked = -1;
        for (const auto until = Soon(); std::chrono::steady_clock::now() < until && picked == -1;) {
            Cursor p{client.Request(15)};
            picked = p.Get<int32_t>();
            if (picked == -1)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(picked, 100002);
        // Inside a batch the command answers the same.
        Cursor batch{client.Request(19, Body().Put(int32_t{1}).Put(int32_t{15}))};
        EXPECT_EQ(batch.Get<uint32_t>(), 1u);
        EXPECT_EQ(batch.Get<uint32_t>(), 15u);
        EXPECT_EQ(batch.Get<int32_t>(), 100002);

        // The held game's input block and its texture and surface lists.
        Cursor s{client.Request(11, Body().Put(int32_t{2 | 4}))};
        EXPECT_EQ(s.Get<uint32_t>(), 1u);
        s.Get<uint32_t>();
        s.Get<uint64_t>();
        EXPECT_EQ(s.Get<uint64_t>(), position);
        s.Get<uint32_t>();
        EXPECT_EQ(s.Reference(), 100001u); // the first instance's step is held
        s.Reference();
        EXPECT_EQ(s.Get<uint32_t>(), 0u);          // locals not asked for
        EXPECT_EQ(s.Get<uint32_t>(), 0u);          // no instance record
        EXPECT_EQ(s.Get<uint32_t>(), 0xFFFFFFFFu); // no call stack
        EXPECT_EQ(s.Get<uint32_t>(), 0u);          // no globals
        s.Text();
        for (int i = 0; i < 6; ++i)
            s.Get<uint32_t>();
        EXPECT_EQ(s.Get<uint32_t>(), 0u); // no instance list
        ASSERT_EQ(s.Get<uint32_t>(), 38u);
        std::vector<uint32_t> words;
        for (int i = 0; i < 35; ++i)
            words.push_back(s.Get<uint32_t>());
        EXPECT_EQ(words[0], 65u);         // the key
        EXPECT_EQ(words[3], 1u);          // the button
        EXPECT_EQ(words[5 + 2], 1u << 1); // key 65 held
        EXPECT_EQ(words[13 + 2], 0u);     // and not pressed in this step
        EXPECT_EQ(words[29] & 1u, 1u);    // the left button held
        EXPECT_EQ(words[31], 108u);
        EXPECT_EQ(words[32], 108u);
        EXPECT_EQ(s.Get<float>(), 108.0f);
        EXPECT_EQ(s.Get<float>(), 108.0f);
        s.Get<uint32_t>();
        const uint32_t textureCount = s.Get<uint32_t>();
        const uint32_t surfaceCount = s.Get<uint32_t>();
        std::vector<int32_t> textures;
        for (uint32_t i = 0; i < textureCount && s.at < s.bytes.size(); ++i)
            textures.push_back(s.Get<int32_t>());
        EXPECT_GE(surfaceCount, 6u); // three from each instance's create event
        std::vector<int32_t> surfaceIds;
        for (uint32_t i = 0; i < surfaceCount && s.at < s.bytes.size(); ++i) {
            surfaceIds.push_back(s.Get<int32_t>());
            const int32_t texture = s.Get<int32_t>();
            EXPECT_NE(std::find(textures.begin(), textures.end(), texture), textures.end()) << texture;
        }
        EXPECT_TRUE(std::is_sorted(surfaceIds.begin(), surfaceIds.end()));
        EXPECT_EQ(std::adjacent_find(surfaceIds.begin(), surfaceIds.end()), surfaceIds.end());
        EXPECT_EQ(s.Text(), ""); // no script error
        EXPECT_EQ(s.at, s.bytes.size());

        // The surfaces' pixels; a surface and a page entry that do not exist cannot be read.
        Body images;
        images.Put(static_cast<int32_t>(surfaceIds.size() + 2));
        for (const int32_t id : surfaceIds)
            images.Put(id).Put(1u);
        images.Put(int32_t{99999}).Put(1u).Put(int32_t{-7}).Put(0u);
        Cursor im{client.Request(18, images)};
        ASSERT_EQ(im.Get<uint32_t>(), surfaceIds.size() + 2);
        int redSurfaces = 0;
        for (const int32_t id : surfaceIds) {
            ASSERT_EQ(im.Get<int32_t>(), id);
            EXPECT_EQ(im.Get<int32_t>(), -1);
            const uint32_t width = im.Get<uint32_t>();
            const uint32_t height = im.Get<uint32_t>();
            const uint32_t bytes = im.Get<uint32_t>();
            ASSERT_EQ(bytes, width * height * 4);
            ASSERT_LE(im.at + bytes, im.bytes.size());
            bool red = width == 16 && height == 32;
            for (uint32_t p = 0; p < bytes && red; p += 4)
                red = im.bytes[im.at + p] == 0xFF && im.bytes[im.at + p + 1] == 0 && im.bytes[im.at + p + 2] == 0;
            redSurfaces += red ? 1 : 0;
            im.at += bytes;
        }
        EXPECT_EQ(redSurfaces, 2); // the last surface of each instance
        EXPECT_EQ(im.Get<int32_t>(), -1);
        EXPECT_EQ(im.Get<int32_t>(), -1);
        EXPECT_EQ(im.at, im.bytes.size());
        // A count larger than the request holds is refused.
        client.Send(18, Body().Put(int32_t{1000}).Put(0).Put(1u));
        ResumeWithoutBreakpoint(client, position);
    }

    const int status = WaitForRunner(child);
    const std::string text = ReadTextFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("Debugger: malformed packet of type 18 refused\n"), std::string::npos) << text;
}

// The game description lists objects with their events, scripts, the names, the rooms' creation
// codes and the timelines; the status replies carry the game's messages: its surfaces, its saved
// and loaded game and its restart.
TEST_F(DebuggerLinkTest, TheDescriptionHasEverySectionAndTheLogCarriesTheGamesMessages)
{
    // Step 3: surface_create(8, 8), game_save, game_load; step 6: game_restart (the create
    // event starts the counter again, so this repeats until the runner is stopped).
    CBytecode step, create;
    Number(step, 1);
    step.PushVar(kGlobal, "counter").Binary(Add, V, V).PopVar(kGlobal, "counter", V);
    const int notThree = step.Label(), notSix = step.Label();
    step.PushVar(kGlobal, "counter");
    Number(step, 3);
    step.Compare(Eq, V, V).Bf(notThree);
    Number(step, 8);
    Number(step, 8);
    step.Call("surface_create", 2).Popz(V);
    step.PushS("s.dat").Convert(S, V).Call("game_save", 1).Popz(V);
    step.PushS("s.dat").Convert(S, V).Call("game_load", 1).Popz(V);
    step.Mark(notThree);
    step.PushVar(kGlobal, "counter");
    Number(step, 6);
    step.Compare(Eq, V, V).Bf(notSix);
    step.Call("game_restart", 0).Popz(V);
    step.Mark(notSix);
    step.PushD(0).Popz(D);
    Number(create, 0);
    create.PopVar(kGlobal, "counter", V);
    CBytecode nothing;
    nothing.PushD(0).Popz(D);
    BytecodeGame game = BytecodeGame_OneInstance("obj_dbg", {{0, 0, 1}, {3, 0, 2}},
                                                 {{"obj_dbg_create", create, 4, 0, 0},
                                                  {"obj_dbg_step", step, 4, 0, 0},
                                                  {"kzl_Script_scr_noop", nothing, 0, 0, 0},
                                                  {"inst_creation", nothing, 4, 0, 0}});
    game.scripts = {{"scr_noop", 3}};
    game.rooms[0].instances[0].creationCode = 4;
    game.quiet = 0;
    const std::string file = BytecodeGame_WriteFile(game, m_folder + "/data.win");

    const int port = FreeLoopbackPort();
    const std::string out = m_folder + "/out.txt";
    const pid_t child = StartRunner(runner, file, port, out);
    ASSERT_GT(child, 0);
    {
        DebuggerClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Handshake());
        const std::vector<uint8_t> description = client.Request(2);
        Cursor d{description};
        EXPECT_EQ(d.Get<uint32_t>(), 0x5645525Fu);
        EXPECT_EQ(d.Get<uint32_t>(), 14u);
        EXPECT_EQ(d.Get<uint32_t>(), 6u); // os_linux, as os_type says
        EXPECT_EQ(d.Get<uint32_t>(), 0x434F4445u);
        std::map<std::string, uint32_t> codeIndex;
        const uint32_t codes = d.Get<uint32_t>();
        for (uint32_t i = 0; i < codes; ++i) {
            const uint32_t index = d.Get<uint32_t>();
            codeIndex[d.Text()] = index;
        }
        auto handle = [](uint32_t index) { return static_cast<uint64_t>(index + 1) << 32; };
        // OBJ_: per object its index, flags, sprite, mask, depth, parent, name and events; the
        // game's object is visible and has its two events.
        EXPECT_EQ(d.Get<uint32_t>(), 0x4F424A5Fu);
        const uint32_t objects = d.Get<uint32_t>();
        std::string objectNames;
        std::vector<std::string> events;
        for (uint32_t o = 0; o < objects && d.at < description.size(); ++o) {
            const uint32_t index = d.Get<uint32_t>(), flags = d.Get<uint32_t>();
            d.at += 4 * 4;
            const std::string name = d.Text();
            objectNames += name + " ";
            if (name == "obj_dbg") {
                EXPECT_EQ(index, 0u);
                EXPECT_EQ(flags, 2u);
            }
            for (uint32_t type = 0; type <= 14; ++type) {
                const uint32_t count = d.Get<uint32_t>();
                for (uint32_t e = 0; e < count; ++e) {
                    const uint32_t sub = d.Get<uint32_t>(), code = d.Get<uint32_t>();
                    const uint64_t h = d.Get<uint64_t>();
                    const std::string codeName = d.Text();
                    EXPECT_EQ(codeIndex[codeName], code) << codeName;
                    EXPECT_EQ(h, handle(code)) << codeName;
                    if (name == "obj_dbg")
                        events.push_back(std::to_string(type) + "/" + std::to_string(sub) + " " + codeName);
                }
            }
        }
        EXPECT_NE(objectNames.find("obj_dbg "), std::string::npos) << objectNames;
        EXPECT_EQ(events, (std::vector<std::string>{"0/0 obj_dbg_create", "3/0 obj_dbg_step"}));
        // SCRT: the script, its code's start and end, its name.
        EXPECT_EQ(d.Get<uint32_t>(), 0x53435254u);
        ASSERT_EQ(d.Get<uint32_t>(), 1u);
        const uint32_t scriptCode = d.Get<uint32_t>();
        EXPECT_EQ(scriptCode, codeIndex["kzl_Script_scr_noop"]);
        EXPECT_EQ(d.Get<uint64_t>(), handle(scriptCode));
        EXPECT_EQ(d.Get<uint64_t>(), handle(scriptCode) + nothing.Size());
        EXPECT_EQ(d.Text(), "scr_noop");
        // FUNC: the built-ins (debug_get_callstack among them), no declared globals, the names.
        EXPECT_EQ(d.Get<uint32_t>(), 0x46554E43u);
        const uint32_t builtins = d.Get<uint32_t>();
        std::vector<std::string> builtinNames;
        for (uint32_t i = 0; i < builtins; ++i)
            builtinNames.push_back(d.Text());
        EXPECT_GT(builtins, 1000u);
        EXPECT_NE(std::find(builtinNames.begin(), builtinNames.end(), "debug_get_callstack"), builtinNames.end());
        EXPECT_EQ(d.Get<uint32_t>(), 0u);
        const uint32_t names = d.Get<uint32_t>();
        std::vector<std::string> variableNames;
        for (uint32_t i = 0; i < names; ++i)
            variableNames.push_back(d.Text());
        EXPECT_NE(std::find(variableNames.begin(), variableNames.end(), "counter"), variableNames.end());
        // CCOD: the room, its creation code, its instance's creation code.
        EXPECT_EQ(d.Get<uint32_t>(), 0x43434F44u);
        ASSERT_EQ(d.Get<uint32_t>(), 1u);
        d.Text();
        const uint32_t roomCode = d.Get<uint32_t>();
        EXPECT_EQ(roomCode, codeIndex["room_creation"]);
        EXPECT_EQ(d.Get<uint64_t>(), handle(roomCode));
        ASSERT_EQ(d.Get<uint32_t>(), 1u);
        const uint32_t instanceCode = d.Get<uint32_t>();
        EXPECT_EQ(instanceCode, codeIndex["inst_creation"]);
        EXPECT_EQ(d.Get<uint64_t>(), handle(instanceCode));
        EXPECT_EQ(d.Text(), "obj_dbg");
        EXPECT_EQ(d.Get<uint32_t>(), 100001u);
        // TMLN: none; then the end of the packet.
        EXPECT_EQ(d.Get<uint32_t>(), 0x544D4C4Eu);
        EXPECT_EQ(d.Get<uint32_t>(), 0u);
        EXPECT_EQ(d.at, description.size());

        // The message log, read from the status replies until the four kinds have come.
        std::set<std::string> seen;
        const std::set<std::string> wanted = {"2 Save game", "2 Load game", "2 Game restarted", "4 Create 8x8 surface"};
        for (const auto until = Soon(); std::chrono::steady_clock::now() < until;) {
            Cursor st{client.Request(1, Body().Put(1u).Put(0))};
            st.Get<uint32_t>();
            st.Get<uint32_t>();
            const uint32_t times = st.Get<uint32_t>();
            st.at += 4 * times + 4 + 4 + 8;
            const uint16_t entries = st.Get<uint16_t>();
            for (uint16_t i = 0; i < entries; ++i) {
                const uint16_t category = st.Get<uint16_t>();
                std::string text = st.Text();
                if (text.starts_with("Create 8x8 surface"))
                    text = "Create 8x8 surface";
                seen.insert(std::to_string(category) + " " + text);
            }
            if (std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const std::string& message : wanted)
            EXPECT_EQ(seen.count(message), 1u) << message;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// Started with -debuggerping, the runner announces its link by UDP until a debugger connects.
TEST_F(DebuggerLinkTest, TheLinkAnnouncesItselfUntilADebuggerConnects)
{
    // The game ends by itself after 240 steps.
    CBytecode step, create;
    CountingGame(240, &step, &create);
    CBytecode room;
    room.PushD(0).Popz(D);
    const std::string file = BytecodeGame_WriteFile(
        BytecodeGame_OneInstance("obj_ping", {{0, 0, 1}, {3, 0, 2}},
                                 {{"obj_ping_create", create, 4, 0, 0}, {"obj_ping_step", step, 4, 0, 0}}),
        m_folder + "/data.win");

    // The debugger's side: a UDP socket on the loopback address.
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    socklen_t localSize = sizeof local;
    getsockname(udp, reinterpret_cast<sockaddr*>(&local), &localSize);
    const int pingPort = ntohs(local.sin_port);
    auto nextPing = [udp](int milliseconds, std::vector<uint8_t>* datagram) {
        pollfd p{udp, POLLIN, 0};
        if (poll(&p, 1, milliseconds) <= 0)
            return false;
        datagram->assign(256, 0);
        const ssize_t n = recv(udp, datagram->data(), datagram->size(), 0);
        datagram->resize(n > 0 ? static_cast<size_t>(n) : 0);
        return n > 0;
    };

    const int port = FreeLoopbackPort();
    const std::string out = m_folder + "/out.txt";
    const pid_t child = StartRunner(runner, file, port, out, {"-debuggerping", "localhost", std::to_string(pingPort)});
    ASSERT_GT(child, 0);

    std::vector<uint8_t> datagram;
    ASSERT_TRUE(nextPing(20000, &datagram));
    Body expected;
    expected.Put(uint32_t{0xDEADC0DEu}).Put(12u).Put(8u);
    for (const char c : std::string("KZS:Ping"))
        expected.Put(c);
    EXPECT_EQ(datagram, expected.bytes);
    {
        DebuggerClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Handshake()) << ReadTextFile(out);
        Attached(m_folder);
        // Once the debugger is in, the announcements stop.
        Cursor status{client.Request(1, Body().Put(1u).Put(0))};
        EXPECT_EQ(status.Get<uint32_t>(), 0u);
        while (nextPing(0, &datagram)) {
        }
        EXPECT_FALSE(nextPing(1200, &datagram));
    }
    close(udp);

    const int status = WaitForRunner(child);
    const std::string text = ReadTextFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    for (const char* line : {"PingIP 127.0.0.1 Port:", "---sent= 20\n", "DebuggerDestroyIPSocket "})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
}

TEST(DebuggerLog, TheMessageLogKeepsAtMostItsLimit)
{
    Debug_ClearEventMessages();
    for (int i = 0; i < kDebugLogLimit + 10; ++i)
        Debug_AddEventMessage(1, "message %d", i);
    EXPECT_EQ(Debug_EventMessageCount(), kDebugLogLimit);
    EXPECT_TRUE(Debug_EventLogOverflowed());
    Debug_ClearEventMessages();
    EXPECT_EQ(Debug_EventMessageCount(), 0);
    EXPECT_FALSE(Debug_EventLogOverflowed());
}

TEST(DebuggerCallstack, NewestEntriesFirstWithLinesAndAFinalZero)
{
    if (Function_FindBuiltin("debug_get_callstack") < 0)
        Debug_RegisterBuiltins();
    BuiltinFunction function = nullptr;
    ASSERT_TRUE(Function_GetByIndex(Function_FindBuiltin("debug_get_callstack"), nullptr, &function, nullptr));
    StackTraceScope outer("gml_Script_outer", 4);
    StackTraceScope middle("gml_Script_middle", -1);
    StackTraceScope inner("gml_Script_inner", 0);
    const struct
    {
        int argc;
        double depth;
        std::vector<std::string> texts;
    } cases[] = {
        {0, 0, {"gml_Script_inner:1", "gml_Script_middle", "gml_Script_outer:5"}},
        {1, 2, {"gml_Script_inner:1", "gml_Script_middle"}},
        {1, 0, {}},
    };
    for (const auto& c : cases) {
        RValue result = RValue_MakeUndefined();
        RValue depth = RValue_MakeReal(c.depth);
        function(&result, nullptr, nullptr, c.argc, &depth);
        ASSERT_EQ(result.Kind(), VALUE_ARRAY);
        ASSERT_EQ(result.arr->length, static_cast<int32_t>(c.texts.size()) + 1);
        for (size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_STREQ(RValue_GetStringText(&result.arr->elements[i]), c.texts[i].c_str());
        EXPECT_EQ(result.arr->elements[c.texts.size()].Kind(), VALUE_REAL);
        EXPECT_EQ(result.arr->elements[c.texts.size()].real, 0.0);
        RValue_Free(&result);
    }
    // Arrays are the collector's to free.
    GameDriver_FreeTurnObjects();
}

TEST(DebuggerThread, TheLinkAnswersWhileTheMainThreadWaitsInADialog)
{
    ASSERT_TRUE(Debug_StartServer("127.0.0.1", 0));
    {
        DebuggerClient client;
        ASSERT_TRUE(client.Connect(Debug_ServerPort()));
        // The handshake is served by this thread, as the frame function would.
        // Until the handshake ends (however long a busy machine keeps the client waiting).
        std::thread serve([] {
            const auto until = Soon();
            while (!Debug_IsConnected() && std::chrono::steady_clock::now() < until) {
                Debug_ServiceLink();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ASSERT_TRUE(client.Handshake());
        serve.join();
        ASSERT_TRUE(Debug_IsConnected());
        {
            // This thread now "waits in a dialog": only the debugger thread serves.
            const DebugDialogScope dialog;
            const std::vector<uint8_t> status = client.Request(1, Body().Put(42u).Put(0));
            Cursor s{status};
            EXPECT_EQ(s.Get<uint32_t>(), 0u);
            EXPECT_EQ(s.Get<uint32_t>(), 42u);
        }
    }
    Debug_StopServer();
    EXPECT_FALSE(Debug_ServerRunning());
}
