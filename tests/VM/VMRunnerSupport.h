#pragma once
// Runs build/runner (the executable beside the tests folder, with the compiled game linked in)
// headless on a bytecode game written by the assembler, in a child process, and hands back its
// exit code and what it wrote to its debug output.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/Bytecode.h"

struct RunnerRun
{
    bool ran = false; // false: no runner executable
    int exitCode = -1;
    std::string log; // the debug output (-debugoutput)
    std::string err;
    std::string out; // standard output (show_debug_message writes there)
    // The texts written by show_debug_message, in order.
    std::vector<std::string> Lines() const;
};

// The whole of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// The runner beside the test programs' folder.
std::string RunnerPath();

// `files` are written beside the data file first (name, bytes). A run that is not headless opens
// its window on the offscreen video driver and runs frames until the game ends itself.
RunnerRun RunBytecodeGame(const BytecodeGame& game, const std::vector<std::string>& extraArgs = {},
                          const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files = {},
                          bool headless = true);

// Prints "OUT:" followed by the text of the value that `push` leaves (a .v item).
inline void Show(CBytecode& c, const std::function<void(CBytecode&)>& push)
{
    c.PushS("OUT:").Convert(bc::S, bc::V);
    push(c);
    c.Call("string", 1);
    c.Binary(bc::Add, bc::V, bc::V);
    c.Call("show_debug_message", 1).Popz(bc::V);
}

// Prints "OUT:" followed by `text`.
inline void ShowText(CBytecode& c, const std::string& text)
{
    c.PushS("OUT:" + text).Convert(bc::S, bc::V).Call("show_debug_message", 1).Popz(bc::V);
}

// A game of one room whose creation code is `code` (entry 0) with the given further entries.
BytecodeGame RoomCodeGame(const CBytecode& code, std::vector<BytecodeEntry> more = {});
