// The command line both ways the runner reads it: as one text (the command line a restart hands
// on, with its quoting; a text ends at the first zero byte) and as an argument vector (the
// process's own arguments; zero bytes split the input into them). Each read is followed by the
// token list as parameter_count / parameter_string see it and by the values read for numbers.
// The parse runs in the scratch folder (an -output option names a file the console's lines
// then go to) and every setting it made is forgotten afterwards.
#include "FuzzHarness.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Run/Run_CommandLine.h"
#include "Base/Options.h"

namespace {

// Reads back everything the parse kept, as the built-ins and the start-up do.
void ReadBack()
{
    const int count = CommandLine_GetTokenCount();
    size_t total = 0;
    for (int i = -1; i <= count; ++i)
        if (const char* token = CommandLine_GetToken(i))
            total += std::strlen(token);
    for (const char* text : {g_CommandLine.gameFile, g_CommandLine.exitGameFile, g_CommandLine.minidumpDir,
                             g_CommandLine.dir, g_CommandLine.zvDebugPath, g_CommandLine.inputFile,
                             g_CommandLine.profileDumpFile, g_CommandLine.debuggerHost, g_CommandLine.debuggerPingHost})
        if (text != nullptr)
            total += std::strlen(text);
    (void)total;
}

// What a parse may have switched on beyond the settings it owns.
void ForgetEverything()
{
    CommandLine_Free();
    Console_SetOutputMirror(nullptr);
    Console_SetDebugMirror(nullptr);
    Console_SetOutputDebugString(false);
    g_TraceCalls = false;
    Option_ResetShared();
}

int Run(const uint8_t* data, size_t size)
{
    char start[4096];
    if (getcwd(start, sizeof start) == nullptr || chdir(fuzz::ScratchFolder().c_str()) != 0)
        return 0;
    fuzz::Input input(data, size);
    const uint8_t choice = input.Byte();
    const std::string rest(input.Rest());
    CommandLine_SetGameFile("data.win");
    if (choice & 1) {
        std::vector<std::string> arguments;
        size_t at = 0;
        while (at <= rest.size()) {
            const size_t end = std::min(rest.find('\0', at), rest.size());
            arguments.push_back(rest.substr(at, end - at));
            at = end + 1;
        }
        std::vector<const char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        CommandLine_ParseArguments(static_cast<int>(argv.size()), argv.data());
    } else {
        CommandLine_Parse(rest.c_str());
    }
    ReadBack();
    // A second read replaces the first (the restart loop reads once per turn).
    if (choice & 2) {
        CommandLine_Parse(rest.c_str());
        ReadBack();
    }
    ForgetEverything();
    if (chdir(start) != 0)
        std::perror("fuzz: back from the scratch folder");
    return 0;
}

void Seeds()
{
    using fuzz::Seed;
    // A restart's command line: quoted paths with spaces, options with values, one left last.
    Seed(std::string("\0", 1) + "runner -game \"/tmp/my game/data.win\" -debugger 6502 -debuggerhost 127.0.0.1 "
                                "-sleepmargin -12 -profiledump prof.txt 40 -noaudio -headless \"two words\" -exit");
    Seed(std::string("\0", 1) + "-record \"in put.rec\" -debuggerping 127.0.0.1 99999999999 -multivb -novb\t-trace "
                                "-manualvsync -oldexec -ext -noerrors -inawindow -minidump -fullminidump -dir");
    // The process's arguments, one per zero byte.
    const char arguments[] = "runner\0-game\0data.win\0-playback\0x.rec\0-sleepmargin\0+7\0-debug\0-zvdebugpath\0"
                             "a b\0-minidumpdir\0dumps\0-profiledump\0only";
    Seed(std::string("\1", 1) + std::string(arguments, sizeof arguments - 1));
    // More tokens than the list keeps.
    std::string many = "\2";
    for (int i = 0; i < kCommandLineMaxTokens + 5; ++i)
        many += (i % 7 == 0 ? "-steam " : "t") + std::to_string(i) + " ";
    Seed(many);
}

} // namespace

const FuzzTarget g_FuzzTarget = {"command_line", false, Run, Seeds};
