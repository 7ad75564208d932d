/*
 * Holds the start-up settings and the ordered token list, and owns the text in both. Changes to a
 * text go through CommandLine_ReplaceText, and CommandLine_FreeSettings releases everything at
 * once.
 */
#include "Base/CommandLine.h"

#include "Base/Common.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"

CommandLineSettings g_CommandLine = {};

namespace {

// The first s_tokenCount entries are owned copies; the rest are null.
char* s_tokens[kCommandLineMaxTokens];
int s_tokenCount = 0;
bool s_listFullReported = false;

} // namespace

void CommandLine_ReplaceText(char*& slot, const char* text)
{
    // The copy is made before the old text is freed, so `text` may point into the slot's own text.
    char* copy = text != nullptr ? String_Duplicate(text) : nullptr;
    MM_FREE(slot);
    slot = copy;
}

void CommandLine_ClearTokens()
{
    for (int i = 0; i < s_tokenCount; ++i) {
        MM_FREE(s_tokens[i]);
        s_tokens[i] = nullptr;
    }
    s_tokenCount = 0;
    s_listFullReported = false;
}

void CommandLine_AppendToken(const char* token)
{
    if (s_tokenCount >= kCommandLineMaxTokens) {
        if (!s_listFullReported)
            g_DebugConsole->Output("Command line: more than %d arguments; the rest are not kept\n",
                                   kCommandLineMaxTokens);
        s_listFullReported = true;
        return;
    }
    char* copy = String_Duplicate(token);
    // A failed copy takes no place, so the list has no null tokens inside its count.
    if (copy != nullptr)
        s_tokens[s_tokenCount++] = copy;
}

int CommandLine_GetTokenCount() { return s_tokenCount; }

const char* CommandLine_GetToken(int n)
{
    if (n < 0 || n >= s_tokenCount)
        return nullptr;
    return s_tokens[n];
}

void CommandLine_SetGameFile(const char* path) { CommandLine_ReplaceText(g_CommandLine.gameFile, path); }

void CommandLine_ForgetExitGameFile() { CommandLine_ReplaceText(g_CommandLine.exitGameFile, nullptr); }

void CommandLine_FreeSettings()
{
    CommandLine_ClearTokens();
    // Must name every owned text of the settings, because the reset below drops the pointers.
    for (char** text : {&g_CommandLine.gameFile, &g_CommandLine.exitGameFile, &g_CommandLine.minidumpDir,
                        &g_CommandLine.dir, &g_CommandLine.zvDebugPath, &g_CommandLine.inputFile,
                        &g_CommandLine.profileDumpFile, &g_CommandLine.debuggerHost, &g_CommandLine.debuggerPingHost}) {
        MM_FREE(*text);
        *text = nullptr;
    }
    g_CommandLine = CommandLineSettings{};
}
