#pragma once
// The start-up settings of the command line and its tokens, in order, for parameter_count and
// parameter_string (the program's own path is token 0 when the command line begins with it).
// The shell's parser (Run/Run_CommandLine.h) fills them once per turn of the restart loop,
// before any subsystem starts; every layer reads them.
//
// The list keeps at most kCommandLineMaxTokens tokens; tokens past it are still read as options
// but not kept in the list.

#include <cstdint>

constexpr int kCommandLineMaxTokens = 100;

enum CrashDumpMode
{
    kCrashDumpOff = 0,
    kCrashDumpSmall = 1, // -minidump, -headless
    kCrashDumpFull = 2,  // -fullminidump
};

// The start-up settings owned by the command line. Texts are owned copies (memory manager);
// null when not given. The shared settings (debug mode, tracing, sleep margin, vertex-buffer and
// sync methods) live in Base/Options.h; the console mirrors in Base/Console.h.
struct CommandLineSettings
{
    char* gameFile;        // -game, or the default set by the process entry; not reset by a parse
    char* exitGameFile;    // -exit: restart with this data file after the game ends
    char* minidumpDir;     // -minidumpdir
    char* dir;             // -dir (stored, not read)
    char* zvDebugPath;     // -zvdebugpath (stored, not read)
    char* inputFile;       // -record / -playback (one setting)
    char* profileDumpFile; // -profiledump
    int profileDumpFrames;
    bool inputRecording;         // -record
    bool inputPlayback;          // -playback
    bool vmTrace;                // -vmtrace
    int vmStackMegabytes;        // -vmstack <MB>: the bound of a bytecode run's stack (0: the default)
    bool externalCallsOff;       // -ext
    bool noErrors;               // -noerrors
    bool codeRunnerOn;           // cleared by -oldexec
    bool audioOn;                // cleared by -noaudio
    bool inAWindow;              // -inawindow
    int crashDumps;              // CrashDumpMode
    bool steam;                  // -steam
    bool networkDebug;           // -networkdebug
    bool headless;               // -headless
    bool noDirectInput;          // -nodirectinput
    bool physicsAssertsAsErrors; // -debug
    bool debugger;               // -debugger <port>: the debugger link listens on that port (0: any)
    int debuggerPort;
    char* debuggerHost;     // -debuggerhost: the address it listens on (the loopback address without)
    char* debuggerPingHost; // -debuggerping <host> <port>: announce the link there by UDP until a
    int debuggerPingPort;   // debugger connects
};

extern CommandLineSettings g_CommandLine;

// Names the data file before the command line is read (the process entry's default); null
// forgets it.
void CommandLine_SetGameFile(const char* path);

// Forgets the -exit data file (the restart that used it is under way).
void CommandLine_ForgetExitGameFile();

// parameter_count / parameter_string.
int CommandLine_GetTokenCount();
// The n-th token, or null outside the list.
const char* CommandLine_GetToken(int n);

// For the parser: appends a copy of a token to the list (past the limit, once, a console line
// says the rest are not kept); empties the list; replaces an owned text of the settings (null
// forgets it).
void CommandLine_AppendToken(const char* token);
void CommandLine_ClearTokens();
void CommandLine_ReplaceText(char*& slot, const char* text);
// Frees the tokens and every text of the settings, and puts the settings back as before the first
// read.
void CommandLine_FreeSettings();
