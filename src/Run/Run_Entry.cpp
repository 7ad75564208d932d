#include "Run/Run_Entry.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Backend/Dialog/Dialog.h"
#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_BuiltIn.h"
#include "Function/Function_File.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Room/Room_Camera.h"
#include "Run/Run_CommandLine.h"
#include "Run/Run_CrashDump.h"
#include "Run/Run_Globals.h"
#include "Run/Run_Prepare.h"
#include "Run/Run_SaveGame.h"
#include "Run/Run_State.h"
#include "Runner/Runner_Chunks.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_Hashing.h"
#include "Support/Support_Platform.h"

namespace {

struct HookInfo
{
    const char* logged;
    const char* name;
};
const HookInfo kHooks[RunnerHook_Count] = {
    {"Create Window\n", "Create Window"},       {"Init Graphics\n", "Init Graphics"},
    {"IO Init\n", "IO Init"},                   {"Process Messages\n", "Process Messages"},
    {"Splash!\n", "Splash!"},                   {"Start Frame\n", "Start Frame"},
    {"Part Create Textures\n", "Part Create Textures"}, {"VM Init\n", "VM Init"},
};
bool (*s_hooks[RunnerHook_Count])() = {};
void (*s_runFrames)() = nullptr;

bool RunHook(RunnerStartupHook hook)
{
    g_VerboseConsole->Output("%s", kHooks[hook].logged);
    if (s_hooks[hook] == nullptr) {
        g_VerboseConsole->Output("%s: not part of this build yet; skipped\n", kHooks[hook].name);
        return true;
    }
    return s_hooks[hook]();
}

void ShowFailure(const char* format, const char* detail)
{
    char text[4400];
    std::snprintf(text, sizeof text, format, detail != nullptr ? detail : "");
    Win32_ShowMessage(text);
}

// "data.win" in the executable's folder, when it can be read.
void NameDefaultGameFile()
{
    std::string path = Win32_GetExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    path.resize(slash + 1);
    path += "data.win";
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        CommandLine_SetGameFile(path.c_str());
    }
}

void MakeGameFileAbsolute()
{
    if (g_CommandLine.gameFile == nullptr)
        return;
    char resolved[PATH_MAX];
    if (realpath(g_CommandLine.gameFile, resolved) != nullptr)
        CommandLine_SetGameFile(resolved);
}

// The start-up sequence; false when it ended early (already reported).
bool StartUp()
{
    g_VerboseConsole->Output("Create Error Form\n");
    g_VerboseConsole->Output("\n***************************************\n*     Zorv Games Runner v%d.%d(%d)[r%d]    *\n"
                             "***************************************\t \n",
                             1, 0, 999, 32908);
    if (!RunnerLoadGame()) {
        ShowFailure("Unable to find game!!: %s", g_CommandLine.gameFile);
        return false;
    }
    g_VerboseConsole->Output("Get Resolution\n");
    if (!DataFile_ReadHeaderChunks(g_DataFile.image, g_DataFile.size)) {
        ShowFailure("The game's data file is damaged and cannot be read: %s", g_CommandLine.gameFile);
        return false;
    }
    // The conditional groups of built-in constants follow this game's header, so a restart into
    // another game never keeps the previous game's flags.
    Constant_RegisterBuiltins(Constant_GameFlags());
    for (int hook = RunnerHook_CreateWindow; hook <= RunnerHook_ParticleTextures; ++hook) {
        if (!RunHook(static_cast<RunnerStartupHook>(hook))) {
            ShowFailure("Start-up failed at step \"%s\"", kHooks[hook].name);
            return false;
        }
    }
    g_VerboseConsole->Output("Debug Init Remote Interface\n");
    if (!RunHook(RunnerHook_VMInit)) {
        ShowFailure("Start-up failed at step \"%s\"", kHooks[RunnerHook_VMInit].name);
        return false;
    }
    g_VerboseConsole->Output("Create Load Form\n");
    g_VerboseConsole->Output("Do The Work\n");
    if (!Runner_LoadAndPrepare()) {
        // Preparation failures have shown their own text; a load failure only logged it.
        ShowFailure("Failed to load the game: %s", g_CommandLine.gameFile);
        return false;
    }
    return true;
}

// The registrations that do not depend on the game: the clock, the CRC table, the temp folder
// and the built-in variable table.
void InitSubsystems()
{
    Clock_Init();
    Crc32_InitTable();
    File_InitTempDirectory();
    BuiltinVar_Init();
    Camera_InstallWindowMapping();
}

void Shutdown()
{
    GameLoad_Reset();
    DS_FreeAll();
    Constant_FreeAll();
    BuiltinVar_Clear();
    Script_Free();
    Code_FreeTable();
    File_CloseAll();
    DataFile_Free();
    Function_FreeAll();
    Variable_FreeGlobalVarFlags();
    Variable_FreeTables();
}

} // namespace

void Runner_SetStartupHook(RunnerStartupHook hook, bool (*run)())
{
    if (hook >= 0 && hook < RunnerHook_Count)
        s_hooks[hook] = run;
}

void Runner_SetFrameLoop(void (*runFrames)()) { s_runFrames = runFrames; }

int Runner_Main(int argc, char** argv)
{
    Globals_InitDefaults();
    MemoryManager_Init();
    Thread_SetTlsValue(1);
    int exitCode = 0;

    NameDefaultGameFile();
    CommandLine_ParseArguments(argc, argv);
    if (g_CommandLine.crashDumps != kCrashDumpOff)
        CrashDump_Install(g_CommandLine.minidumpDir, g_CommandLine.crashDumps == kCrashDumpFull);
    MakeGameFileAbsolute();
    InitSubsystems();
    DataFile_RegisterEngineReaders();

    try {
        if (!StartUp()) {
            exitCode = 1;
        } else if (!g_CommandLine.headless) {
            if (s_runFrames != nullptr)
                s_runFrames();
            else
                g_DebugConsole->Output("runner: the frame loop is not part of this build yet; the game was loaded "
                                       "and prepared and ends here\n");
        }
        g_GameRunning = false;
        Shutdown();
    } catch (const ZVKZLException& error) {
        // An uncaught script error during start-up: the game's handler or the report, then the
        // process ends with the handler's exit code (1 without one).
        VM_UnhandledException(error.Value());
    }
    if (CrashDump_IsInstalled())
        CrashDump_Uninstall();
    CommandLine_Free();
    Globals_Shutdown();
    return exitCode;
}
