#include "Run/Run_Entry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Backend/Dialog/Dialog.h"
#include "Background/Background_Main.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Block.h"
#include "Code/Code_Call.h"
#include "Code/Code_Main.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/Variable_BuiltIn.h"
#include "Support/Support_WorkingDirectory.h"
#include "Collision/Collision_Tree.h"
#include "Debug/Debug_Link.h"
#include "Debug/Debug_Overlay.h"
#include "Support/Profiler.h"
#include "Function/Function_Buffer.h"
#include "Function/Function_File.h"
#include "Function/Function_Game.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Text.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexFormat.h"
#include "Backend/Dialog/DialogForm.h"
#include "Font/Font_Default.h"
#include "IO/Gamepad.h"
#include "IO/Gesture.h"
#include "IO/IO_Main.h"
#include "Support/Posix/LoadSave.h"
#include "Image/Gif_Writer.h"
#include "Motion/Motion_Grid.h"
#include "Network/Network.h"
#include "Network/Network_Http.h"
#include "Object/Object_EventMap.h"
#include "Object/Object_Events.h"
#include "Option/Option_Chunk.h"
#include "Particle/Particle_Main.h"
#include "Physics/Physics_World.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Main.h"
#include "Code/Async_Queue.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_CommandLine.h"
#include "Run/Run_CrashDump.h"
#include "Run/Run_Frame.h"
#include "Run/Run_ErrorDialog.h"
#include "Run/Run_Globals.h"
#include "Run/Run_Main.h"
#include "Run/Run_Prepare.h"
#include "Run/Run_SaveGame.h"
#include "Run/Run_BuiltinImages.h"
#include "Run/Run_Splash.h"
#include "Support/Support_Frame.h"
#include "Room/Room_State.h"
#include "Variable/Variable_Score.h"
#include "Run/Run_Wiring.h"
#include "Run/Run_ChunkReaders.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Script/Script_Main.h"
#include "Services/Services.h"
#include "Steam/Steam.h"
#include "Sound/Audio_Main.h"
#include "VM/VM.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Clock.h"
#include "Code/DsContainers.h"
#include "Support/Support_Hashing.h"
#include "Support/Support_Platform.h"
#include "Support/Support_Text.h"
#include "Run/Run_Registry.h"

namespace {

struct HookInfo
{
    const char* logged;
    const char* name;
};
const HookInfo kHooks[RunnerHook_Count] = {
    {"Create Window\n", "Create Window"},
    {"Init Graphics\n", "Init Graphics"},
    {"IO Init\n", "IO Init"},
    {"Process Messages\n", "Process Messages"},
    {"Splash!\n", "Splash!"},
    {"Start Frame\n", "Start Frame"},
    {"Part Create Textures\n", "Part Create Textures"},
    {"VM Init\n", "VM Init"},
};
bool (*s_hooks[RunnerHook_Count])() = {};
void (*s_runFrames)() = nullptr;
bool s_gameStarted = false;
void (*s_runStart)() = nullptr;
// The time start-up read the data file (the game's start time).
std::time_t s_startTime = 0;

// ---- built-in steps ----

// The window reads the header's display bits as they stand.
constexpr bool SameBit(GameWindowFlags window, GameHeaderFlags header)
{
    return static_cast<uint32_t>(window) == static_cast<uint32_t>(header);
}
static_assert(SameBit(kGameWindowFullscreen, kHeaderFlagFullscreen) &&
              SameBit(kGameWindowKeepAspect, kHeaderFlagKeepAspect) &&
              SameBit(kGameWindowShowCursor, kHeaderFlagShowCursor) &&
              SameBit(kGameWindowSizeable, kHeaderFlagSizeable) &&
              SameBit(kGameWindowBorderless, kHeaderFlagBorderless));

bool CreateWindowStep()
{
    if (g_CommandLine.headless) {
        g_VerboseConsole->Output("headless: no window\n");
        return true;
    }
    // A window that cannot be made is reported by the window layer; graphics then fails.
    Window_SetGameFacts(g_GameHeader.flags, g_GameHeader.displayName);
    Win32_CreateGameWindow(g_GameHeader.windowWidth, g_GameHeader.windowHeight);
    return true;
}

bool IOInitStep()
{
    IO_Init();
    Gamepad_Init();
    return true;
}

bool ProcessMessagesStep()
{
    Win32_PumpMessages();
    return true;
}

bool SplashStep()
{
    Runner_ShowSplashFrames();
    return true;
}

bool StartFrameStep()
{
    Start_Frame();
    return true;
}

bool ParticleTexturesStep() { return Particles_CreateTextures(); }

using StepFn = bool (*)();
const StepFn kBuiltin[RunnerHook_Count] = {
    CreateWindowStep, Runner_InitGraphics, IOInitStep,           ProcessMessagesStep,
    SplashStep,       StartFrameStep,      ParticleTexturesStep, VM_Init,
};

bool RunHook(RunnerStartupHook hook)
{
    g_VerboseConsole->Output("%s", kHooks[hook].logged);
    return s_hooks[hook] != nullptr ? s_hooks[hook]() : kBuiltin[hook]();
}

void ShowFailure(const char* format, const char* detail)
{
    // The detail is outside text (a path of any length): the whole message, never cut.
    Win32_ShowMessage(Text_Format(format, detail != nullptr ? detail : "").c_str());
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

// Crash dumps go to the -minidumpdir folder from the start of the turn; without one, to the save
// area once the data file's header has named the game (each turn, so a restart follows the next
// game). The crash notice lists the running scripts.
void SettleCrashDumps(bool gameNamed)
{
    if (g_CommandLine.crashDumps == kCrashDumpOff)
        return;
    const bool folderGiven = g_CommandLine.minidumpDir != nullptr && g_CommandLine.minidumpDir[0] != '\0';
    if (folderGiven ? CrashDump_IsInstalled() : !gameNamed)
        return;
    if (CrashDump_Install(g_CommandLine.minidumpDir, g_CommandLine.crashDumps == kCrashDumpFull))
        CrashDump_SetScriptStackWriter(CrashDump_WriteScriptStack);
}

// A failed allocation of the main thread becomes a run-time error of the running code; other
// threads are handed null, which their callers handle.
void ReportAllocationFailure(const char* message, int)
{
    if (Thread_IsMainThread())
        Runtime_ReportErrorText(message);
}

// The start-up sequence; false when it ended early (already reported).
bool StartUp()
{
    g_VerboseConsole->Output("Create Error Form\n");
    g_VerboseConsole->Output("\n***************************************\n*     Zorv Games Runner v%d.%d(%d)[r%d]    *\n"
                             "***************************************\t \n",
                             1, 0, 999, 32908);
    Thread_SetTlsValue(1);
    if (!RunnerLoadGame()) {
        ShowFailure("Unable to find game!!: %s", g_CommandLine.gameFile);
        return false;
    }
    s_startTime = std::time(nullptr);
    g_VerboseConsole->Output("Get Resolution\n");
    if (!DataFile_ReadHeaderChunks(g_DataFile.image, g_DataFile.size)) {
        ShowFailure("The game's data file is damaged and cannot be read: %s", g_CommandLine.gameFile);
        return false;
    }
    // The header named the game, and with it the save area.
    SettleCrashDumps(true);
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
    if (g_CommandLine.debugger && Debug_StartServer(g_CommandLine.debuggerHost, g_CommandLine.debuggerPort) &&
        g_CommandLine.debuggerPingHost != nullptr)
        Debug_StartPing(g_CommandLine.debuggerPingHost, g_CommandLine.debuggerPingPort);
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

// The game-state globals before preparation: a version-2 game's start draw colour and frame
// clock (the header's game speed); score, lives, cursor sprite, step counter and transition
// kind; the window's cursor as the options show it; texture interpolation on every stage.
bool InitGameGlobals()
{
    if (g_Version2Runtime) {
        if (g_GameOptions.drawColourSet)
            Draw_SetStartColour(g_GameOptions.drawColour);
        g_GameClock.SetFps(g_GameHeader.hasGameSpeed ? g_GameHeader.gameSpeed : 0.0f);
    }
    g_Score = 0;
    g_Lives = -1;
    g_CursorSprite = -1;
    Run_SetStepCounter(0);
    g_TransitionKind = 0;
    Window_SetCursor(g_GameOptions.showCursor ? 0 : -1);
    GR_SetTexFilter(g_InterpolatePixels);
    return true;
}

// What follows a successful preparation: the run starts (the game's first room) and the frame
// timing is reset.
void RunStart()
{
    if (s_runStart != nullptr)
        s_runStart();
    else
        Run_Start();
    Run_Init();
}

// What the profiler's report names: the data file, the built-ins and the code by index; a dump
// file without a folder goes to the save area.
void InstallProfilerHost()
{
    ProfilerHost host;
    host.getMicroseconds = Clock_GetMicroseconds;
    host.isVersion2Runtime = [] { return g_Version2Runtime.load(std::memory_order_relaxed); };
    host.getDataFilePath = [] {
        return g_CommandLine.gameFile != nullptr ? static_cast<const char*>(g_CommandLine.gameFile) : "";
    };
    host.getBuiltinCount = [] { return static_cast<int>(Function_GetCount()); };
    host.getBuiltinName = [](int index) {
        const BuiltinFunctionEntry* entry = Function_EntryAt(index);
        return entry != nullptr ? static_cast<const char*>(entry->name) : "";
    };
    // Code blocks are reported by their index in the data file being run, under its names.
    host.getCodeCount = [] { return static_cast<int>(Code_IndexCount()); };
    host.getCodeName = [](int index) -> const char* {
        const char* name = Code_IndexName(index);
        return name != nullptr ? name : "";
    };
    host.mapToSaveArea = LoadSave_MapToSaveArea;
    g_Profiler.SetHost(host);
}

// The game's messages for the debugger (restart, graphics, saved and loaded games) go to the
// link's message log.
void InstallDebuggerMessages()
{
    GameDebuggerHooks hooks{};
    hooks.postMessage = [](const char* text, int32_t category) {
        Debug_AddEventMessage(static_cast<uint32_t>(category), "%s", text);
    };
    Game_SetDebuggerHooks(hooks);
}

// The registrations that do not depend on the game: the clock, the CRC table, the temp folder,
// the window state, the built-in variable table and the message pump.
void InitSubsystems()
{
    // The images built into the program (the splash, the particle shapes, the overlay's face).
    GR_SetBuiltinImageTable(Run_BuiltinImageTable());
    Clock_Init();
    Crc32_InitTable();
    File_InitTempDirectory();
    Draw_ResetCirclePrecision();
    Window_ResetState();
    RunState_InitCaptions();
    BuiltinVar_Init();
    Camera_InstallWindowMapping();
    // The camera built-ins come first in the function table, before the data file's
    // registration of every other family.
    Function_Camera_Register();
    Window_InstallPump();
    Run_SetMessagePump(Win32_PumpMessages);
    g_GRHooks.frameWait = Run_FrameWait;
    // Every area's hooks, from the shell's one wiring file.
    Wiring_Install();
    InstallProfilerHost();
    InstallDebuggerMessages();
    // A dead struct's "dispose" method runs through the engine's own method call.
    GC_SetMethodCaller(VM_CallMethodOnObject);
    // A struct prints as its "toString" says.
    g_StructToString = Struct_CallToString;
    // What the window asks of the game: losing the focus is the platform's pause event; the
    // options decide the cursor and Alt+Enter; the quit message stops the game.
    g_GameWindowHooks.appPaused = Platform_RegisterPauseEvent;
    g_GameWindowHooks.showCursor = [] { return g_GameOptions.showCursor; };
    g_GameWindowHooks.altEnterAllowed = [] { return g_GameOptions.altEnterFullscreen; };
    g_GameWindowHooks.quit = [] {
        g_GameRunning.store(false);
        g_QuitRequested.store(true);
    };
    // Gamepads and joysticks that come or go are rescanned.
    g_GameWindowHooks.devicesChanged = Gamepad_OnDeviceChange;
    // The window's keyboard, text and mouse events go to the input handlers.
    IO_ConnectWindowInput();
    // The engine's own dialogs write with the built-in face.
    Dialog_SetGlyphs(Font_DefaultGlyphColumns);
    // Run-time errors name their event and reach the player through the error dialog.
    ErrorReport_Install();
    g_GRHooks.showMessage = Win32_ShowMessage;
    // A user constant that cannot be defined names itself in the message box.
    Constant_SetMessageHandler(Win32_ShowMessage);
    Prepare_SetRunStart(RunStart);
    if (Prepare_GetStep(PrepareStep_InitGameGlobals) == nullptr)
        Prepare_SetStep(PrepareStep_InitGameGlobals, InitGameGlobals);
    Win32_PumpMessages();
}

// Input recording finishes first, then the profiler's last report when -profiledump asked for
// one.
void BeforeShutdown()
{
    IO_CloseInputFile();
    g_Profiler.DumpIfRequested();
}

// Every subsystem of the turn, so that a restart rebuilds them from the next data file. The order
// is the shell's: pending platform work, the code and name tables, the world (grids, instances,
// object lists, particles), scripts, built-in variables, rooms, text, files, the data file's
// assets, the profiler, the graphics device and the window, buffers, and the collector last.
void Shutdown()
{
    GameLoad_Reset();
    // The achievement requests still waiting stay in their cache file.
    Platform_ShutdownStep();
    Steam_Shutdown();
    Debug_StopServer();
    // Sockets close and HTTP workers finish before the queue they post into goes.
    Http_Shutdown();
    Network_Shutdown();
    Async_FreeAll();
    Audio_Shutdown();
    IO_End();
    Gesture_ClearAll();
    Constant_FreeAll();
    Function_FreeAll();
    Code_FreeTable();
    Variable_FreeGlobalVarFlags();
    MPGrid_FreeAll();
    Instance_FreeCaches();
    Run_FreeCarriedInstances();
    ObjectLists_Free();
    Event_FreeAll();
    Particles_Shutdown();
    Physics_Shutdown();
    Wiring_Remove();
    Script_Free();
    BuiltinVar_Clear();
    g_CameraManager.DestroyAll();
    Room_Free();
    CollisionTree_Free();
    Text_FreeDefaultFont();
    File_CloseAll();
    // The file whitelists (the dialogs' picks) are the turn's.
    File_OnShutdown();
    DataFile_Free();
    g_Profiler.Free();
    // The vertex formats and the texture table go while the device they name still exists.
    VertexFormat_FreeAll();
    Texture_FreeAll();
    GR_D3D_Shutdown();
    Win32_DestroyGameWindow();
    // GIF animations never saved hold buffers of their own.
    Gif_FreeAll();
    Buffer_FreeAll();
    Buffer_FreeBuiltinState();
    // The collector's thread finishes what it holds; then the ds containers, one full
    // collection and fresh generations for the next turn.
    GC_Shutdown();
    DS_FreeAll();
    // A headless run never collects while it runs; its objects still all go with the turn.
    g_GCNoCollect = false;
    GC_CollectAll();
    GC_ResetGenerations();
    // The name tables last: what the data file's assets freed above still named its variables.
    Variable_FreeTables();
}

void FreeGlobals()
{
    // Past the turn's error handling: a failed allocation is handed back as null again.
    MemoryManager_SetFatalErrorHook(nullptr);
    WorkingDirectory_Free();
    // Nothing of the turn is reachable any more: a full collection, then the pooled objects go.
    GC_CollectAll();
    ObjectPool_FreeAll();
    // The quit that destroying the window posted belongs to this turn.
    Window_ResetState();
    RunState_FreeCaptions();
    g_GRHooks.frameWait = nullptr;
    g_GRHooks.showMessage = nullptr;
    Run_SetMessagePump(nullptr);
}

} // namespace

void Runner_SetStartupHook(RunnerStartupHook hook, bool (*run)())
{
    if (hook >= 0 && hook < RunnerHook_Count)
        s_hooks[hook] = run;
}

void Runner_SetFrameLoop(void (*runFrames)()) { s_runFrames = runFrames; }

bool Runner_GameStarted() { return s_gameStarted; }

int Win32_MigrateAtFiles()
{
    DIR* folder = opendir(".");
    if (folder == nullptr)
        return 0;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        // Hidden files stay where they are.
        if (name.empty() || name[0] == '.' || name.find('@') == std::string::npos)
            continue;
        struct stat info;
        // Plain, writable files only (not folders, links or read-only files).
        if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(name.c_str(), W_OK) != 0)
            continue;
        names.push_back(name);
    }
    closedir(folder);
    int moved = 0;
    for (const std::string& name : names) {
        std::string target;
        for (char c : name) {
            if (c == '@') {
                if (!target.empty())
                    mkdir(target.c_str(), 0755);
                target += '/';
            } else {
                target += c;
            }
        }
        // A name that begins or ends with '@' would leave the working folder or name a folder.
        if (target.empty() || target[0] == '/' || target.back() == '/')
            continue;
        if (std::rename(name.c_str(), target.c_str()) == 0)
            ++moved;
    }
    return moved;
}

void Runner_SetRunStart(void (*runStart)()) { s_runStart = runStart; }

void Runner_RunOneFrame()
{
    std::memcpy(g_FramePointers, g_PendingPointers, sizeof g_FramePointers);
    Run_Frame();
    // The frame pumps the messages itself when it reaches its end.
    if (!Run_TakeFramePumped())
        Win32_PumpMessages();
}

void Runner_RunFrames()
{
    while (g_GameRunning)
        Runner_RunOneFrame();
}

bool Runner_InitGraphics()
{
    const OptionDisplayMode mode = Option_GetDisplayMode();
    if (mode.width > 0 || mode.frequency > 0 || mode.bitsPerPixel > 0)
        Display_SetMode(mode.width, mode.height, mode.frequency, mode.bitsPerPixel);

    g_VerboseConsole->Output("GR_D3D_Init()\n");
    CSDLWindow* window = nullptr;
    if (g_CommandLine.headless) {
        // Headless runs draw nothing: the recording back-end creates nothing and keeps no list.
        GR_SetDeviceBackend(DeviceBackend::Recording, false);
    } else {
        window = Window_GetSDLWindow();
        if (window == nullptr) {
            g_DebugConsole->Output("Init Graphics: there is no game window to draw in\n");
            return false;
        }
        GR_SetDeviceBackend(DeviceBackend::OpenGL);
    }
    const int width = g_GameWindow.clientWidth > 0 ? g_GameWindow.clientWidth
                                                   : static_cast<int>(g_GameHeader.windowWidth);
    const int height = g_GameWindow.clientHeight > 0 ? g_GameWindow.clientHeight
                                                     : static_cast<int>(g_GameHeader.windowHeight);
    if (!GR_D3D_Init(window, width > 0 ? width : kWindowDefaultWidth, height > 0 ? height : kWindowDefaultHeight,
                     g_GameHeader.flags))
        return false;
    if (!GR_HasDevice()) {
        g_DebugConsole->Output("Init Graphics: no graphics device could be made\n");
        return false;
    }
    // display_aa: the sample counts the device offers.
    g_DisplayAAMask = static_cast<int32_t>(GR_GetSupportedMultisampling());
    DebugOverlay_Init();
    g_VerboseConsole->Output("Background_InitTextures()\n");
    Background_InitTextures();
    g_VerboseConsole->Output("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    return true;
}

void Runner_ShowSplashFrames()
{
    if (g_CommandLine.headless || !Win32_HasSplash())
        return;
    const bool interpolate = g_InterpolatePixels;
    g_InterpolatePixels = true;
    for (int frame = 0; frame < 5; ++frame) {
        Start_Frame();
        GR_Clear(0xFF000000u, 1.0f, 0, 3);
        Win32_ShowSplash(frame);
        End_Frame(true);
        Win32_PumpMessages();
    }
    g_InterpolatePixels = interpolate;
    Win32_ShowSplash(-1);
}

bool Runner_PrepareRestart(std::string* commandLine)
{
    if (g_CommandLine.exitGameFile == nullptr || g_CommandLine.exitGameFile[0] == '\0')
        return false;
    // Growable text: a data file of any path length restarts whole.
    *commandLine = "-game \"";
    *commandLine += g_CommandLine.exitGameFile;
    *commandLine += "\"";
    CommandLine_ForgetExitGameFile();
    // The save area is worked out again from the next game's name.
    Platform_SetGameName("");
    return true;
}

// The turn's world and subsystems go after an uncaught script error left the start-up, the run or
// the shutdown part-way (only where the process is kept); errors of the game's own end events are
// reported and dropped. A shutdown already under way is not run twice.
namespace {
bool s_shuttingDown = false;

void EndAfterUnhandledError()
{
    g_GameRunning = false;
    if (s_shuttingDown)
        return;
    try {
        if (s_gameStarted)
            Run_DiscardGame();
    } catch (const ZVKZLException& error) {
        VM_UnhandledException(error.Value());
    }
    BeforeShutdown();
    Win32_PostQuit();
    Shutdown();
}
} // namespace

// Runs a part of the turn. Code that the quit message stopped ends the part early (true): the
// game stops running and ends as after a quit between frames.
template <class Part>
bool StoppedByQuit(Part&& part)
{
    try {
        part();
        return false;
    } catch (const VMQuitRequested&) {
        g_GameRunning = false;
        return true;
    }
}

int Runner_Main(int argc, char** argv)
{
    Globals_InitDefaults();
    MemoryManager_Init();
    Thread_SetTlsValue(1);
    Runner_SetExitCode(0);
    Win32_MigrateAtFiles();
    bool failed = false;
    bool restart = false;
    bool firstTurn = true;
    std::string commandLine;

    do {
        restart = false;
        s_gameStarted = false;
        s_shuttingDown = false;
        g_GameRunning = false;
        g_QuitRequested = false;
        // Each game reports its own errors (after a restart, or a game an error ended in a kept
        // process).
        g_ErrorAborted = false;
        // The end code of the game before a restart is no request for the next one.
        g_RoomChangeCode = kRoomChangeNone;
        NameDefaultGameFile();
        if (firstTurn)
            CommandLine_ParseArguments(argc, argv);
        else
            CommandLine_Parse(commandLine.c_str());
        firstTurn = false;
        SettleCrashDumps(false);
        // -oldexec: no code of the game runs.
        Code_SetExecutionEnabled(g_CommandLine.codeRunnerOn);
        MakeGameFileAbsolute();
        InitSubsystems();
        DataFile_RegisterEngineReaders();
        Win32_SetTimerResolution(1);

        try {
            // Inside the turn's error handling: a failed allocation raises a run-time error.
            MemoryManager_SetFatalErrorHook(ReportAllocationFailure);
            bool startedUp = false;
            // The quit message may stop the code of the first room's start: the game began.
            const bool quitInStart = StoppedByQuit([&] { startedUp = StartUp(); });
            if (quitInStart)
                startedUp = Run_GameStarted();
            s_gameStarted = startedUp && (g_GameRunning || quitInStart);
            if (!startedUp) {
                failed = true;
            } else if (!s_gameStarted) {
                Win32_ShowMessage("The game did not start.");
                failed = true;
            } else if (!g_CommandLine.headless && !quitInStart) {
                StoppedByQuit([] {
                    if (s_runFrames != nullptr)
                        s_runFrames();
                    else
                        Runner_RunFrames();
                });
            }
            // Only a game that started is ended; a headless run never stopped running: its world
            // is freed without the end's events. The end's code runs unless a further quit
            // message stops it too.
            g_QuitRequested = false;
            if (s_gameStarted && !g_GameRunning) {
                if (StoppedByQuit(Run_FrameEndGame))
                    Run_DiscardGame();
            } else if (s_gameStarted) {
                Run_DiscardGame();
            }
            g_GameRunning = false;
            s_shuttingDown = true;
            BeforeShutdown();
            Win32_PostQuit();
            Shutdown();
        } catch (const ZVKZLException& error) {
            // An uncaught script error during start-up or shutdown: the game's handler or the
            // report, then the process ends with the handler's exit code (1 without one).
            VM_UnhandledException(error.Value());
            // A host that keeps the process takes the game down as after a failed start-up.
            EndAfterUnhandledError();
        }
        if (!failed)
            restart = Runner_PrepareRestart(&commandLine);
        FreeGlobals();
    } while (restart);

    GC_StopThread();
    Audio_CloseOutput();
    Win32_SetTimerResolution(0);
    if (CrashDump_IsInstalled())
        CrashDump_Uninstall();
    CommandLine_Free();
    Globals_Shutdown();
    return failed ? 1 : Runner_ExitCode();
}
