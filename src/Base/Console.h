#pragma once
// Consoles: every line the engine prints goes through one of three console objects.
//   g_DebugConsole   - the runtime's own messages, warnings and errors
//   g_OutputConsole  - user-level output (show_debug_message, the memory total)
//   g_VerboseConsole - the data-file loading log; silent unless -debugoutput is given
// Outside text (names from data files, error texts) is always passed as an argument to a
// "%s" format, never as the format itself.
//
// A printing console writes each message to standard output, to standard error while the
// debug-output flag is on (-outputdebugstring; the debugger output of the engine), and appends
// it to a mirror file when one is named: -debugoutput for the engine's own messages,
// -output for user output.

#include <atomic>
#include <cstdint>
#include <cstdio>

struct tagIConsole
{
    virtual ~tagIConsole() = default;
    virtual bool Unused(int, int) { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// The printing console. The debug flag marks the console of the engine's own messages and
// selects the debug mirror file; user output goes to the output mirror file.
class TConsole : public tagIConsole
{
public:
    explicit TConsole(bool debug) : m_debug(debug) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    bool IsDebug() const { return m_debug; }

private:
    bool m_debug;
};

// The verbose console: silent, until -debugoutput turns it into a printing console that
// behaves as one with its debug flag set.
class DummyConsole : public tagIConsole
{
public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
};

extern tagIConsole* const g_DebugConsole;
extern tagIConsole* const g_OutputConsole;
extern tagIConsole* const g_VerboseConsole;

// Longest text, in bytes, that a message keeps in the debug output, the mirror files and the
// version-2 standard output; the rest is cut (never inside a UTF-8 sequence).
constexpr size_t kConsoleMaxMessageLength = 4095;

// Set from the data file's header: the major version is above 1. Consoles then write standard
// output with CR LF and LF CR pairs turned into one LF.
extern std::atomic<bool> g_Version2Runtime;

// Settings that the command line and debug_event change.
// -outputdebugstring / "OutputDebugOn" / "OutputDebugOff": also write every message to stderr.
// Every message of the printing consoles is also handed to the tap (any thread; null: none).
using ConsoleTapFn = void (*)(const char* text, size_t length);
void Console_SetTap(ConsoleTapFn tap);
void Console_SetOutputDebugString(bool on);
bool Console_GetOutputDebugString();
// -output NAME: append user output to NAME. Null turns the mirror off.
void Console_SetOutputMirror(const char* fileName);
// -debugoutput NAME: append the engine's own messages to NAME and make g_VerboseConsole print
// as the debug console does. Null turns both off again.
void Console_SetDebugMirror(const char* fileName);
bool Console_IsOutputMirrorOn();
bool Console_IsDebugMirrorOn();
bool Console_IsVerboseOn();

// fprintf under the engine's name; nothing is written to a null file (result -1).
int File_Printf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
