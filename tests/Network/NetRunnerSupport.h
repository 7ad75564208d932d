#pragma once
// What the runner tests of the networking share: bytecode helpers that make a one-object game
// whose create, networking (68), HTTP (62) and step events the test writes, the runner run on it
// in a child process, and the Python peer programs of tests/Network/peers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Bytecode.h"
#include "support/ChildRun.h"

namespace netrun {

using namespace bc;

inline void Number(CBytecode& c, double x) { c.PushD(x).Convert(D, V); }
inline void Text(CBytecode& c, const std::string& s) { c.PushS(s).Convert(S, V); }
// Pushes string(ds_map_find_value(async_load, key)).
inline void LoadKey(CBytecode& c, const std::string& key)
{
    Text(c, key);
    c.PushBuiltin("async_load").Call("ds_map_find_value", 2).Call("string", 1);
}
// show_debug_message("OUT:" + label + the pushed parts joined by spaces).
inline void ShowParts(CBytecode& c, const std::string& label, const std::vector<std::function<void(CBytecode&)>>& parts)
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

inline void If(CBytecode& c, const std::function<void(CBytecode&)>& condition,
               const std::function<void(CBytecode&)>& body)
{
    const int skip = c.Label();
    condition(c);
    c.Bf(skip);
    body(c);
    c.Mark(skip);
}
inline void Global(CBytecode& c, const std::string& name) { c.PushVar(kGlobal, name); }
// Ends the game `steps` steps after the step the global `mark` recorded (0: not recorded yet).
inline void EndGameStepsAfter(CBytecode& s, const std::string& mark, double steps)
{
    If(
        s,
        [&](CBytecode& c) {
            Global(c, mark);
            Number(c, 0);
            c.Compare(Gt, V, V);
            Global(c, "steps");
            Global(c, mark);
            Number(c, steps);
            c.Binary(Add, V, V);
            c.Compare(Ge, V, V);
            c.Binary(And, B, B);
        },
        [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
}
inline void SetGlobal(CBytecode& c, const std::string& name, const std::function<void(CBytecode&)>& value)
{
    value(c);
    c.PopVar(kGlobal, name, V);
}
inline void AddToGlobal(CBytecode& c, const std::string& name, double amount)
{
    Number(c, amount);
    Global(c, name);
    c.Binary(Add, V, V).PopVar(kGlobal, name, V);
}
// Pushes (string(ds_map_find_value(async_load, key)) == text).
inline void KeyIs(CBytecode& c, const std::string& key, const std::string& text)
{
    LoadKey(c, key);
    Text(c, text);
    c.Compare(Eq, V, V);
}
// Ends the game once global `steps` (counted by the step code made here) reaches `last`; `each`
// runs first in every step.
inline CBytecode StepCode(int last, const std::function<void(CBytecode&)>& each = {})
{
    CBytecode step;
    AddToGlobal(step, "steps", 1);
    if (each)
        each(step);
    If(
        step,
        [&](CBytecode& c) {
            Global(c, "steps");
            Number(c, last);
            c.Compare(Ge, V, V);
        },
        [](CBytecode& c) { c.Call("game_end", 0).Popz(V); });
    step.PushD(0).Popz(D);
    return step;
}

class NetRunner : public ScratchFolderTest
{
protected:
    struct Events
    {
        CBytecode create, networking, http, step;
        int speed = 30;
    };
    // Writes a one-object game of the events: the data file's path.
    std::string WriteGame(Events& events)
    {
        CBytecode room;
        room.PushD(0).Popz(D);
        for (CBytecode* code : {&events.create, &events.networking, &events.http})
            code->PushD(0).Popz(D);
        BytecodeGame game;
        game.rooms.push_back(TestRoom{});
        game.rooms[0].creationCode = 0;
        game.rooms[0].speed = events.speed;
        TestRoomInstance instance;
        instance.object = 0;
        instance.id = 100001;
        game.rooms[0].instances = {instance};
        TestObject object;
        object.name = "obj_net";
        object.events = {{0, 0, 1}, {7, 68, 2}, {7, 62, 3}, {3, 0, 4}};
        game.objects = {object};
        game.code = {{"room_creation", room, 4, 0, 0},
                     {"obj_net_create", events.create, 4, 0, 0},
                     {"obj_net_networking", events.networking, 4, 0, 0},
                     {"obj_net_http", events.http, 4, 0, 0},
                     {"obj_net_step", events.step, 4, 0, 0}};
        const std::string file = m_folder + "/data.win";
        WriteBinaryFile(file, BytecodeGame_Build(game));
        return file;
    }
    // Writes the game and runs it through the runner (at most `seconds`): its standard output
    // and error, or only its output when `err` takes the error.
    std::string RunGame(Events& events, int seconds, int* exitStatus, std::string* err = nullptr)
    {
        const std::string file = WriteGame(events);
        const std::string command =
            "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy no_proxy='*' NO_PROXY='*' timeout " +
            std::to_string(seconds) + " '" + RunnerExecutablePath() + "' -game '" + file + "' >'" + m_folder +
            "/out.txt' 2>'" + m_folder + "/err.txt'";
        const int status = std::system(command.c_str());
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::string out = ReadTextFile(m_folder + "/out.txt"), errText = ReadTextFile(m_folder + "/err.txt");
        if (err != nullptr) {
            *err = errText;
            return out;
        }
        return out + errText;
    }
    // Writes the game and starts the runner on it without waiting (output to out.txt and
    // err.txt): the runner's process id, or -1.
    pid_t StartGame(Events& events)
    {
        const std::string file = WriteGame(events), runner = RunnerExecutablePath();
        const std::string out = m_folder + "/out.txt", err = m_folder + "/err.txt";
        const pid_t child = fork();
        if (child == 0) {
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFd < 0 || errFd < 0)
                _exit(99);
            dup2(outFd, 1);
            dup2(errFd, 2);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("no_proxy", "*", 1);
            setenv("NO_PROXY", "*", 1);
            execl(runner.c_str(), runner.c_str(), "-game", file.c_str(), static_cast<char*>(nullptr));
            _exit(98);
        }
        return child;
    }
    // Waits at most `seconds` for a started runner, stopping it after that: its exit status, or
    // -1 when it did not exit by itself.
    static int WaitGame(pid_t child, int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A process's resident size in bytes (0 when it cannot be read).
    static size_t ResidentBytes(pid_t process)
    {
        size_t kib = 0;
        if (FILE* in = std::fopen(("/proc/" + std::to_string(process) + "/status").c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, in) != nullptr) {
                if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1)
                    break;
            }
            std::fclose(in);
        }
        return kib * 1024;
    }
    static bool HaveRunner()
    {
        const std::string runner = RunnerExecutablePath();
        return !runner.empty() && access(runner.c_str(), X_OK) == 0;
    }
};

// Debian's Python, which the Debian packages of the peers' libraries serve (a python3 found
// first on PATH may be another one).
inline const char* const kPython = "/usr/bin/python3";

// A Python peer program from tests/Network/peers, its output kept in a file; stopped (by its
// process id) when it has not ended by itself.
class CPythonPeer
{
public:
    CPythonPeer(const std::string& script, const std::vector<std::string>& args, const std::string& output)
        : m_output(output)
    {
        std::vector<std::string> words = {kPython, "-u", std::string(NET_PEERS_FOLDER) + "/" + script};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, kPython, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CPythonPeer() { Finish(0); }
    CPythonPeer(const CPythonPeer&) = delete;
    CPythonPeer& operator=(const CPythonPeer&) = delete;

    // True once the program's output holds `text` (within `ms`); a peer says so when it listens,
    // since a probing connection would be the one it accepts.
    bool WaitFor(const std::string& text, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (ReadTextFile(m_output).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Waits up to `seconds` for the program to end, stops it after that; its output.
    std::string Finish(int seconds)
    {
        if (m_pid > 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            int status = 0;
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= end) {
                    kill(m_pid, SIGTERM);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            m_pid = -1;
        }
        return ReadTextFile(m_output);
    }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    std::string m_output;
};

inline bool HavePythonModule(const char* module)
{
    const std::string command = std::string(kPython) + " -c 'import " + module + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace netrun
