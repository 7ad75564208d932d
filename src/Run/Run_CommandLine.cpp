/*
 * Turns a command line, given as one text or as an argument vector, into start-up settings and a
 * kept list of tokens. Both parse functions reset the owned settings first, then pass each token
 * that is not a value to HandleToken, which finds it in kOptions and pulls the values it needs
 * through a callback; this lets both sources share one table. ApplyOption then writes
 * g_CommandLine or hands the value to the console, clock, option and collector settings. The
 * dialogs are told last, once both flags they depend on have been read.
 */
#include "Run/Run_CommandLine.h"

#include <climits>
#include <cstring>
#include <string>

#include "Backend/Dialog/Dialog.h"
#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/GC.h"
#include "Debug/Debug_Overlay.h"
#include "Option/Option_Chunk.h"
#include "Platform/MemoryManager.h"
#include "Base/Options.h"
#include "Support/Support_Clock.h"

namespace {

// Runs at the start of each parse and again in CommandLine_Free. codeRunnerOn and audioOn go back
// to true because their options can only clear them. The token list is emptied too, or a second
// parse would append its tokens to those of the first.
void ResetOwnedSettings()
{
    g_DebugMode = false;
    g_DebugOverlayOptions = 0;
    g_CommandLine.externalCallsOff = false;
    g_CommandLine.inputRecording = false;
    g_CommandLine.inputPlayback = false;
    g_CommandLine.codeRunnerOn = true;
    g_CommandLine.audioOn = true;
    g_CommandLine.inAWindow = false;
    g_CommandLine.debugger = false;
    CommandLine_ClearTokens();
}

enum OptionId
{
    kOptDebug,
    kOptTrace,
    kOptVMTrace,
    kOptExt,
    kOptNoErrors,
    kOptOldExec,
    kOptNoAudio,
    kOptInAWindow,
    kOptMinidump,
    kOptFullMinidump,
    kOptOutputDebugString,
    kOptMinidumpDir,
    kOptGame,
    kOptExit,
    kOptDir,
    kOptZVDebugPath,
    kOptRecord,
    kOptSteam,
    kOptSoftware,
    kOptIntel,
    kOptAudioDebug,
    kOptNetworkDebug,
    kOptVanillaGFX,
    kOptPlayback,
    kOptOutput,
    kOptDebugOutput,
    kOptHeadless,
    kOptProfileDump,
    kOptSleepMargin,
    kOptVMStack,
    kOptMultiVB,
    kOptNoVB,
    kOptCompressTextures,
    kOptManualVSync,
    kOptNoDirectInput,
    kOptRunTest,
    kOptDebugger,
    kOptDebuggerHost,
    kOptDebuggerPing,
};

// One row of the option table. HandleToken has room for two values, so a row asking for three
// would write past its array.
struct OptionRecord
{
    const char* name;
    OptionId id;
    int values; // tokens read after the option
};

// In matching order.
constexpr OptionRecord kOptions[] = {
    {"-debug", kOptDebug, 0},
    {"-trace", kOptTrace, 0},
    {"-vmtrace", kOptVMTrace, 0},
    {"-ext", kOptExt, 0},
    {"-noerrors", kOptNoErrors, 0},
    {"-oldexec", kOptOldExec, 0},
    {"-noaudio", kOptNoAudio, 0},
    {"-inawindow", kOptInAWindow, 0},
    {"-minidump", kOptMinidump, 0},
    {"-fullminidump", kOptFullMinidump, 0},
    {"-outputdebugstring", kOptOutputDebugString, 0},
    {"-minidumpdir", kOptMinidumpDir, 1},
    {"-game", kOptGame, 1},
    {"-exit", kOptExit, 1},
    {"-dir", kOptDir, 1},
    {"-zvdebugpath", kOptZVDebugPath, 1},
    {"-record", kOptRecord, 1},
    {"-steam", kOptSteam, 0},
    {"-software", kOptSoftware, 0},
    {"-intel", kOptIntel, 0},
    {"-audiodebug", kOptAudioDebug, 0},
    {"-networkdebug", kOptNetworkDebug, 0},
    {"-vanillaGFX", kOptVanillaGFX, 0},
    {"-playback", kOptPlayback, 1},
    {"-output", kOptOutput, 1},
    {"-debugoutput", kOptDebugOutput, 1},
    {"-headless", kOptHeadless, 0},
    {"-profiledump", kOptProfileDump, 2},
    {"-sleepmargin", kOptSleepMargin, 1},
    {"-vmstack", kOptVMStack, 1},
    {"-multivb", kOptMultiVB, 0},
    {"-novb", kOptNoVB, 0},
    {"-compresstextures", kOptCompressTextures, 0},
    {"-manualvsync", kOptManualVSync, 0},
    {"-nodirectinput", kOptNoDirectInput, 0},
    {"-runTest", kOptRunTest, 0},
    {"-debugger", kOptDebugger, 1},
    {"-debuggerhost", kOptDebuggerHost, 1},
    {"-debuggerping", kOptDebuggerPing, 2},
};

// Compares the whole token with case, so "-Debug" and "-debug=1" both give null and are left as
// plain tokens.
const OptionRecord* FindOption(const char* token)
{
    for (const OptionRecord& option : kOptions)
        if (std::strcmp(option.name, token) == 0)
            return &option;
    return nullptr;
}

// values[i] is null when the value token was dropped for its length.
void ApplyOption(OptionId id, const char* const* values)
{
    // Options are applied as they are met, so where two write the same setting the later one wins.
    switch (id) {
    case kOptDebug:
        // Wherever it stands: before or after -game, and with a data file beside the runner.
        Option_TurnDebugModeOn();
        g_CommandLine.physicsAssertsAsErrors = true;
        break;
    case kOptTrace: g_TraceCalls = true; break;
    case kOptVMTrace: g_CommandLine.vmTrace = true; break;
    case kOptExt: g_CommandLine.externalCallsOff = true; break;
    case kOptNoErrors:
        // The flag also feeds TellDialogs at the end of the parse; showErrorDialog is switched off
        // at once.
        g_CommandLine.noErrors = true;
        g_GameOptions.showErrorDialog = false;
        break;
    case kOptOldExec: g_CommandLine.codeRunnerOn = false; break;
    case kOptNoAudio: g_CommandLine.audioOn = false; break;
    case kOptInAWindow: g_CommandLine.inAWindow = true; break;
    case kOptMinidump: g_CommandLine.crashDumps = kCrashDumpSmall; break;
    case kOptFullMinidump: g_CommandLine.crashDumps = kCrashDumpFull; break;
    case kOptOutputDebugString: Console_SetOutputDebugString(true); break;
    case kOptMinidumpDir: CommandLine_ReplaceText(g_CommandLine.minidumpDir, values[0]); break;
    case kOptGame: CommandLine_ReplaceText(g_CommandLine.gameFile, values[0]); break;
    case kOptExit: CommandLine_ReplaceText(g_CommandLine.exitGameFile, values[0]); break;
    case kOptDir: CommandLine_ReplaceText(g_CommandLine.dir, values[0]); break;
    case kOptZVDebugPath: CommandLine_ReplaceText(g_CommandLine.zvDebugPath, values[0]); break;
    // Recording and playback share inputFile. With both given, both flags are set and the file
    // named last is the one kept.
    case kOptRecord:
        g_CommandLine.inputRecording = true;
        CommandLine_ReplaceText(g_CommandLine.inputFile, values[0]);
        break;
    case kOptPlayback:
        g_CommandLine.inputPlayback = true;
        CommandLine_ReplaceText(g_CommandLine.inputFile, values[0]);
        break;
    case kOptSteam: g_CommandLine.steam = true; break;
    case kOptAudioDebug: g_DebugOverlayOptions |= kDebugOverlayAudio; break;
    case kOptNetworkDebug: g_CommandLine.networkDebug = true; break;
    case kOptOutput: Console_SetOutputMirror(values[0]); break;
    case kOptDebugOutput: Console_SetDebugMirror(values[0]); break;
    case kOptHeadless:
        g_CommandLine.headless = true;
        // Overwrites an earlier choice: "-fullminidump -headless" ends with small dumps,
        // "-headless -fullminidump" with full ones.
        g_CommandLine.crashDumps = kCrashDumpSmall;
        // Objects stay tracked; the collector just never collects in a headless run.
        g_GCNoCollect = true;
        g_GCCollectEachStep = false;
        break;
    case kOptProfileDump:
        if (values[1] == nullptr)
            return;
        CommandLine_ReplaceText(g_CommandLine.profileDumpFile, values[0]);
        // For "-profiledump out.txt 60", values[0] is "out.txt" and values[1] is "60", which gives
        // 60 frames.
        g_CommandLine.profileDumpFrames = CommandLine_ReadInt(values[1]);
        break;
    case kOptSleepMargin: {
        // The margin is handed to both the option module and the clock, so the two get the same
        // number.
        const int margin = CommandLine_ReadInt(values[0]);
        Option_SetSleepMarginFromCommandLine(margin);
        Clock_SetSleepMarginFromCommandLine(margin);
        break;
    }
    // A value that is missing or has no digits reads as 0, which stands for the default size.
    case kOptVMStack: g_CommandLine.vmStackMegabytes = CommandLine_ReadInt(values[0]); break;
    case kOptMultiVB: Option_SetVertexBufferMethodFromCommandLine(kVertexBufferMultiple); break;
    case kOptNoVB: Option_SetVertexBufferMethodFromCommandLine(kVertexBufferNone); break;
    case kOptManualVSync: Option_SetManualVSyncFromCommandLine(); break;
    case kOptNoDirectInput: g_CommandLine.noDirectInput = true; break;
    case kOptDebugger:
        g_CommandLine.debugger = true;
        g_CommandLine.debuggerPort = CommandLine_ReadInt(values[0]);
        break;
    case kOptDebuggerHost: CommandLine_ReplaceText(g_CommandLine.debuggerHost, values[0]); break;
    case kOptDebuggerPing:
        CommandLine_ReplaceText(g_CommandLine.debuggerPingHost, values[0]);
        g_CommandLine.debuggerPingPort = CommandLine_ReadInt(values[1]);
        break;
    case kOptSoftware:
    case kOptIntel:
    case kOptVanillaGFX:
    case kOptCompressTextures:
    case kOptRunTest: break;
    }
}

// Applies one token read as a possible option; reads the option's values through `next`.
template <typename NextToken>
void HandleToken(const char* token, NextToken&& next)
{
    // A token that is no option needs no work here, since the reader that produced it has already
    // put it in the token list.
    const OptionRecord* option = FindOption(token);
    if (option == nullptr)
        return;
    const char* values[2] = {nullptr, nullptr};
    // Values are taken without looking at them, so in "-game -debug" the second token becomes the
    // file name and debug mode stays off.
    for (int i = 0; i < option->values; ++i)
        values[i] = next();
    ApplyOption(option->id, values);
}

} // namespace

// Reads up to the first character that is not a digit: "12ab" gives 12, "+5" gives 5, and "abc",
// "-" and null give 0.
int CommandLine_ReadInt(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    bool negative = false;
    // The sign is stepped over in either case, but only '-' sets the flag.
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        // Capping at INT_MAX + 1 inside the loop keeps a long row of digits from overflowing. The
        // extra one leaves room for INT_MIN: "-2147483648" reaches 2147483648 and is negated to
        // fit exactly, while the same digits without the sign are lowered to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

// Splits off one token and leaves the position on the character that ended it, so the next call
// skips that separator itself. At the end of the text the position stays on the terminator, and
// further calls keep reporting nothing found.
const char* CommandLine_NextToken(const char* position, std::string* token, bool* found)
{
    *found = false;
    token->clear();
    // Unsigned characters matter here: the bytes of a UTF-8 letter are 0x80 and up, and as signed
    // values they would fall below '!' and split the token.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(position != nullptr ? position : "");
    while (*p != 0 && *p < '!')
        ++p;
    if (*p == 0)
        return reinterpret_cast<const char*>(p);

    *found = true;
    // Found is set before any character is copied, so a bare pair of quotes counts as an empty
    // token and can serve as an option's value.
    bool quoted = false;
    for (; *p != 0 && (quoted || *p >= '!'); ++p) {
        // Quotes may open or close anywhere in a token: a"b c"d becomes ab cd as one token. A
        // quote left open runs to the end of the text.
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        token->push_back(static_cast<char>(*p));
    }
    // Value tokens come through here as well, so the list holds options and values in the order
    // they were typed.
    CommandLine_AppendToken(token->c_str());
    return reinterpret_cast<const char*>(p);
}

namespace {

// Nobody answers a dialog in a -headless run, and -noerrors asks for none.
void TellDialogs() { Dialog_SetNonInteractive(g_CommandLine.headless || g_CommandLine.noErrors); }

} // namespace

void CommandLine_Parse(const char* commandLine)
{
    ResetOwnedSettings();
    const char* position = commandLine != nullptr ? commandLine : "";
    std::string token;
    // Two separate texts, because an option with two values needs both pointers valid at once when
    // ApplyOption runs.
    std::string value[2];

    while (true) {
        bool found = false;
        position = CommandLine_NextToken(position, &token, &found);
        if (!found)
            break;
        int valueIndex = 0;
        // Moves the same position the outer loop uses, so a token taken as a value is not read
        // again as an option.
        HandleToken(token.c_str(), [&]() -> const char* {
            std::string& text = value[valueIndex++];
            bool valueFound = false;
            position = CommandLine_NextToken(position, &text, &valueFound);
            return text.c_str(); // an option standing last takes ""
        });
    }
    // Waits for the whole line, as either of two options can silence the dialogs.
    TellDialogs();
}

void CommandLine_ParseArguments(int argc, const char* const* argv)
{
    ResetOwnedSettings();
    int index = 0;
    // Serves both as the loop's token source and as the value source. Past the end it gives ""
    // without adding to the list, so an option standing last gets an empty value, as in
    // CommandLine_Parse.
    auto next = [&]() -> const char* {
        if (index >= argc || argv == nullptr)
            return "";
        const char* argument = argv[index++];
        // A null element is read as an empty token, which matches no option and is not listed.
        if (argument == nullptr)
            return "";
        CommandLine_AppendToken(argument);
        return argument;
    };
    while (index < argc && argv != nullptr) {
        const char* token = next();
        if (token != nullptr)
            HandleToken(token, next);
    }
    TellDialogs();
}

void CommandLine_Free()
{
    // Every setting goes back to its state before any command line was read, so that an engine
    // started again in the same process (a test, an embedding) sees no option of the last run.
    ResetOwnedSettings();
    CommandLine_FreeSettings();
}
