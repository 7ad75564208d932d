#pragma once
// Consoles: every line the engine prints goes through one of three console objects.
//   g_DebugConsole   - the runtime's own messages, warnings and errors
//   g_OutputConsole  - user-level output (show_debug_message, the memory total)
//   g_VerboseConsole - the data-file loading log; silent unless -debugoutput is given
// Outside text (names from data files, error texts) is always passed as an argument to a
// "%s" format, never as the format itself.

struct tagIConsole
{
    virtual ~tagIConsole() = default;
    virtual bool Unused(int, int) { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

extern tagIConsole* const g_DebugConsole;
extern tagIConsole* const g_OutputConsole;
extern tagIConsole* const g_VerboseConsole;
