/*
 * Keeps one owned copy of the game file's folder for the whole program. The first
 * WorkingDirectory_Init sets it, and later calls change nothing until WorkingDirectory_Free clears
 * it.
 */
#include "Support/Support_WorkingDirectory.h"

#include <cstring>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"

namespace {
char* g_WorkingDirectory = nullptr;
} // namespace

void WorkingDirectory_Init(const char* gameFilePath)
{
    if (g_WorkingDirectory != nullptr)
        return;
    const char* path = gameFilePath != nullptr ? gameFilePath : "";
    const char* separator = std::strrchr(path, '/');
    // A backslash counts only when the path has no forward slash at all.
    if (separator == nullptr)
        separator = std::strrchr(path, '\\');
    // The separator is kept: "/games/demo/game.bin" has its last one at index 11, so 12 bytes are
    // copied.
    const size_t length = separator != nullptr ? static_cast<size_t>(separator - path) + 1 : 0;
    g_WorkingDirectory = static_cast<char*>(MM_ALLOC(length + 2, true));
    if (g_WorkingDirectory == nullptr || length == 0)
        return;
    // No terminator is copied; the text's end relies on the block being zeroed.
    std::memcpy(g_WorkingDirectory, path, length);
    const char line[] = "#########################################################################";
    g_VerboseConsole->Output("%s\n", line);
    g_VerboseConsole->Output("####!!!!$$$$$$ pwd - %s\n", g_WorkingDirectory);
    g_VerboseConsole->Output("%s\n", line);
}

const char* WorkingDirectory_Get() { return g_WorkingDirectory != nullptr ? g_WorkingDirectory : ""; }

void WorkingDirectory_Free()
{
    MM_FREE(g_WorkingDirectory);
    g_WorkingDirectory = nullptr;
}
