// The runner's process entry.
#include <cstdio>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_Globals.h"

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    Globals_InitDefaults();
    MemoryManager_Init();
    g_DebugConsole->Output("%s\n", "runner: the data-file loader is not part of this build yet; nothing to run.");
    Globals_Shutdown();
    return 1;
}
