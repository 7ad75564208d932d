#pragma once
// The debugger link: a TCP server that an outside debugger connects to, started only when the
// command line asks for it (-debugger <port>, on the loopback address unless -debuggerhost names
// another). The debugger pauses, steps and resumes the game, sets breakpoints in bytecode
// blocks, and reads the call stack, variables, structs, arrays and the message log. Every packet
// is checked against its own length before a field is read; a malformed packet is refused with
// a message and a stream whose framing is lost is closed. Handles the debugger sends back
// (structs, arrays, code positions) are looked up in tables the link keeps; none is ever used as
// an address.
//
// The message log and debug_get_callstack work without a debugger.
//
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "VM/VM.h"

// ---- The server ---------------------------------------------------------------------------------

// Listens on host:port (port 0: any free port); false with a message when it cannot.
bool Debug_StartServer(const char* host, int32_t port);
void Debug_StopServer();
// What the running server needs of the areas below it: a look before every instruction of
// bytecode and a copy of every console line. Whoever watches the server (the shell's wiring)
// installs them when it starts and takes them away when it stops.
struct DebugLinkTaps
{
    VMDebugHook instruction;
    ConsoleTapFn console;
};
DebugLinkTaps Debug_LinkTaps();
// Called with true once the server listens and with false once it has stopped.
void Debug_SetServerWatch(void (*watch)(bool running));
// While no debugger is connected, the running server announces itself to host:port with a UDP
// datagram ("KZS:Ping" behind the network packet header) at most every half second; the first
// debugger to connect ends it. False with a message when the host does not resolve.
bool Debug_StartPing(const char* host, int32_t port);
bool Debug_ServerRunning();
// The port the server listens on (0 without a server).
int32_t Debug_ServerPort();
bool Debug_IsConnected();
bool Debug_IsPaused();
// An error shown while a debugger is connected goes to the debugger in place of the dialog:
// the text becomes the snapshot's last error and the game waits, paused, until the debugger
// resumes or steps it. Nothing without a connected debugger.
void Debug_HoldForError(const char* text);
// Once per frame: services the link, and waits in the paused loop while the debugger paused the
// game.
void Debug_Tick();
// In the paused loop: when the left mouse button has just gone down, the first live instance of
// the current room whose mask holds the mouse's room position becomes the picked instance (-1
// when none); the debugger asks for it by id.
void Debug_PickInstanceUnderMouse();
// One service of the link (accepting, reading, answering) without waiting in the paused loop.
void Debug_ServiceLink();

// While the main thread waits in a modal dialog, the "Debugger Thread" services the link so the
// debugger keeps its connection; nothing happens without a connected debugger.
void Debug_StartThread();
void Debug_StopThread();
// Runs the thread for the lifetime of a dialog's wait.
class DebugDialogScope
{
public:
    DebugDialogScope() { Debug_StartThread(); }
    ~DebugDialogScope() { Debug_StopThread(); }
    DebugDialogScope(const DebugDialogScope&) = delete;
    DebugDialogScope& operator=(const DebugDialogScope&) = delete;
};

// ---- Breakpoints --------------------------------------------------------------------------------

constexpr int32_t kDebugBreakpointCount = 255;

// A code position as the debugger names it: the code block's handle (its code index + 1 in the
// high 32 bits) plus the byte offset of the instruction.
uint64_t Debug_CodeHandle(int32_t codeIndex);
// The block and offset of a position; false when it names no instruction of a bytecode block.
bool Debug_DecodePosition(uint64_t position, int32_t* codeIndex, int32_t* offset);
// False when the position names no instruction or every record is in use; a position already
// set keeps its record.
bool Debug_SetBreakpoint(uint64_t position, const std::vector<uint8_t>& condition);
void Debug_RemoveBreakpoint(uint64_t position);
void Debug_ResetBreakpoints();
int32_t Debug_BreakpointCount();

// ---- Message log ----------------------------------------------------------------------------------

constexpr int32_t kDebugLogLimit = 4096;
void Debug_AddEventMessage(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t Debug_EventMessageCount();
// The text of the index-th message waiting for the debugger; null outside the log.
const char* Debug_EventMessageText(int32_t index);
bool Debug_EventLogOverflowed();
void Debug_ClearEventMessages();

// ---- Built-ins ----------------------------------------------------------------------------------------

// debug_get_callstack([depth]): the newest entries of the stack-trace list as "name:line" texts
// (line + 1; the name alone without a line), then the number 0.
void Debug_RegisterBuiltins();
