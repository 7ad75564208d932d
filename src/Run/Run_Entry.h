#pragma once
// The process entry of the runner: prepares the process, reads the command line, runs the logged
// start-up sequence (data file, header, window, graphics, input, splash, preparation), runs the
// frames and shuts every subsystem down. app/main.cpp only installs the compiled game's link
// filler (Link_SetFiller) and calls Runner_Main.
//
// Exit codes: 0 when the game ran (or, with -headless, was loaded and prepared) and ended
// normally, unless the game set another; 1 when no data file can be read, the file is refused,
// the load or the preparation fails, or an uncaught script error ends the run. Every failure
// writes a clear message (a message box, which prints to standard error with -headless).
//
// Start-up steps whose subsystem is not part of this build yet (window, graphics, input, splash,
// frames) are logged with their name and say so on the verbose console.

int Runner_Main(int argc, char** argv);

// Steps of the start-up sequence that other subsystems own. Each returns false on failure (the
// start-up then ends with exit code 1). Unset ones are reported and skipped.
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
// The frame loop (Run_Frame and the message pump) for runs that are not headless.
void Runner_SetFrameLoop(void (*runFrames)());
