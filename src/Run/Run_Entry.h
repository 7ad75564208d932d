#pragma once
// The process entry of the runner: prepares the process, then runs the restart loop. Each turn
// names the data file, reads the command line, registers the subsystems, runs the logged
// start-up sequence (data file, header, window, graphics, input, splash, preparation), runs the
// frames while the game runs, ends the game that started and shuts every subsystem down; with
// an `-exit` data file the turn restarts the process's game with `-game "<file>"`.
// app/main.cpp only installs the compiled game's link filler (Link_SetFiller) and calls
// Runner_Main.
//
// Start-up steps, each name on the verbose console before it runs: "Create Error Form", the
// banner, the data file, "Get Resolution" (header pre-scan), "Create Window", "Init Graphics"
// ("GR_D3D_Init()", "Background_InitTextures()", "Sprite_InitTextures()"), "IO Init", "Process
// Messages", "Splash!", "Start Frame", "Part Create Textures", "Debug Init Remote Interface",
// "VM Init", "Create Load Form", "Do The Work" (load and prepare, then the run starts).
//
// -headless: no window, the renderer on its recording back-end (which draws nothing and keeps
// no call list), no splash and no frames: the game is loaded, prepared and started, then shut
// down.
//
// Exit codes: 1 when no data file can be read, the file is refused, the window or graphics
// cannot start, the load or the preparation fails, or the game did not start; every failure
// writes a clear message (a message box, which prints to standard error with -headless or
// without a display). Otherwise the code game_end stored (0 unless the game set another). An
// uncaught script error ends the process through the unhandled-exception handler (1 unless the
// game's handler says otherwise).
//
// Only a game that started is ended (game-end events, rooms released): a failed start goes
// straight to shutdown.

#include <string>

int Runner_Main(int argc, char** argv);

// Steps of the start-up sequence that other subsystems own or that tests replace. A hook runs in
// place of the built-in step and returns false on failure (the start-up then ends, exit code 1).
enum RunnerStartupHook
{
    RunnerHook_CreateWindow,
    RunnerHook_InitGraphics,
    RunnerHook_IOInit,
    RunnerHook_ProcessMessages,
    RunnerHook_Splash,
    RunnerHook_StartFrame,
    RunnerHook_ParticleTextures,
    RunnerHook_VMInit,
    RunnerHook_Count
};
void Runner_SetStartupHook(RunnerStartupHook hook, bool (*run)());
// Replaces the frame loop (null: the built-in one, which runs Run_Frame and pumps messages while
// g_GameRunning is set).
void Runner_SetFrameLoop(void (*runFrames)());

// One turn of the frame loop: copy the pending pointers, run a frame, pump the messages.
void Runner_RunOneFrame();
// The built-in frame loop: Runner_RunOneFrame while the game runs.
void Runner_RunFrames();

// The built-in steps.
bool Runner_InitGraphics();
void Runner_ShowSplashFrames();

// The command line the next turn of the restart loop reads: with an `-exit` data file,
// "-game \"<file>\"" (any length), the `-exit` name forgotten and true; else false.
bool Runner_PrepareRestart(std::string* commandLine);

// The game start after a successful preparation (Run_Start: the running flag on, the first
// room). Null: the engine's own. The frame timing is reset (Run_Init) after it either way.
void Runner_SetRunStart(void (*runStart)());

// Files in the working folder whose names hold '@' move to the path with each '@' read as a
// folder separator (the folders are made as needed): "a@b.txt" becomes "a/b.txt". Folders,
// hidden and read-only files are left alone, and so are names that begin or end with '@'.
// Returns how many files moved. Run once at process entry.
int Win32_MigrateAtFiles();

// Whether the last turn's game started (the running flag came on during start-up).
bool Runner_GameStarted();
