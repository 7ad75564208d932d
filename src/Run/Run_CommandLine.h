#pragma once
// The command line: read once per turn of the restart loop, after the default data file has been
// named and before any subsystem starts. Options only set start-up settings that their owners read
// later; reading them opens nothing. Every token is also kept, in order, for parameter_count and
// parameter_string (the program's own path is token 0 when the command line begins with it).
//
// Tokens: characters below '!' separate tokens; a double quote toggles quoting and is not copied,
// so quoted spaces stay in the token. Options are matched case-sensitively as whole tokens; an
// option that takes a value reads the next token (empty when it stands last). Unknown tokens stay
// in the token list and change nothing.
//
// Limits: tokens are read into growable text, so a token of any length (a deep path, a restart
// command line naming one) is kept whole. The list keeps at most kCommandLineMaxTokens tokens;
// tokens past it are still read as options but not kept in the list.

#include <cstdint>
#include <string>

constexpr int kCommandLineMaxTokens = 100;

enum CrashDumpMode
{
    kCrashDumpOff = 0,
    kCrashDumpSmall = 1, // -minidump, -headless
    kCrashDumpFull = 2,  // -fullminidump
};

// The start-up settings owned by the command line. Texts are owned copies (memory manager);
// null when not given. The shared settings (debug mode, tracing, sleep margin, vertex-buffer and
// sync methods) live in Run/Run_Options.h; the console mirrors in Base/Console.h.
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

// Resets the settings it owns (not the game file), then reads every token of `commandLine`
// (UTF-8; null reads as empty).
void CommandLine_Parse(const char* commandLine);
// The same for an argument vector: each element is one token as it stands (no quote handling;
// the shell has done that).
void CommandLine_ParseArguments(int argc, const char* const* argv);

// Reads one token starting at `position` into `token` and appends a copy to the token list.
// Returns the position after the token; *found is false when only separators were left.
const char* CommandLine_NextToken(const char* position, std::string* token, bool* found);

// parameter_count / parameter_string.
int CommandLine_GetTokenCount();
// The n-th token, or null outside the list.
const char* CommandLine_GetToken(int n);

// Frees every text and the token list (shutdown); the game file is forgotten too, and every
// setting is back at its state before the first read.
void CommandLine_Free();

// Leading decimal digits after an optional sign, saturated to the int range; 0 when none.
int CommandLine_ReadInt(const char* text);
