#pragma once
// Crash reports: when the process faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS) a
// signal handler prints the crash notice on standard output, writes a text report with a
// backtrace to "<uuid>.dmp" in the dump folder and ends the process with exit code 1.
//
// The dump folder is the -minidumpdir folder, else the save area. Its path is worked out and
// the folder made when the handler is installed; the handler itself only uses
// async-signal-safe calls (open, write, getrandom, backtrace_symbols_fd, _exit) on a stack of
// its own, so a stack overflow is reported too. A second fault while the report is written ends
// the process at once.
//
// The report ("<uuid>.dmp", plain text):
//   Crash report
//   Exception happened code=<signal, 8 hex digits> address=<fault address>
//   Signal: <number> (<name>)
//   Process: <pid>
//   Backtrace:
//   <one line per frame>
// and, for full dumps (-fullminidump), "Memory map:" with the process's mappings.

#include <cstddef>

// What the crash notice prints of the running scripts: the writer puts the script call stack on
// `fd` with async-signal-safe calls only (write). Null: nothing.
using CrashStackWriter = void (*)(int fd);
void CrashDump_SetScriptStackWriter(CrashStackWriter writer);
// The shell's writer: one line per running script (the bytecode runs innermost first with their
// callers, then the stack-trace list as "name (line n)"), then "Failing function is" and the
// innermost one's name.
void CrashDump_WriteScriptStack(int fd);

// Installs the handler. `folder` null or "" takes the -minidumpdir folder, else the save area;
// `full` adds the memory map. False (with the reason on the debug console) when there is no
// folder or the handler cannot be installed.
bool CrashDump_Install(const char* folder, bool full);
// Puts the handlers that were in place before back.
void CrashDump_Uninstall();
bool CrashDump_IsInstalled();
// The folder reports go to, with a final separator; "" when not installed.
const char* CrashDump_GetFolder();

// Formats a version-4 UUID from 16 random bytes into `out` (36 characters and a zero).
void CrashDump_FormatUuid(const unsigned char bytes[16], char out[37]);
// The dump file's path: folder, a '/' unless the folder ends in '/' or '\', then uuid ".dmp".
// False when it does not fit `capacity`.
bool CrashDump_MakePath(const char* folder, const char* uuid, char* out, size_t capacity);
