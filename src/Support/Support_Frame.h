#pragma once
// The run and its frames: whether frames are running, the step count and the pacing facts the
// frame loop measures. The frame loop reads g_GameRunning once per frame; the message pump
// clears it when it sees the quit message, the frame clears it when the game ends and the
// start-up clears it when the start fails. Any thread may read it.

#include <atomic>
#include <cstdint>

extern std::atomic<bool> g_GameRunning;
// Set with the quit message (the window closed, an interrupt or termination signal): code that
// runs when it comes stops at its next look at the message pump, the game then ends as after a
// quit between frames. Each game's start clears it.
extern std::atomic<bool> g_QuitRequested;

// Frames finished since the process started (the debug overlay's frame end counts them): a cache
// keyed by frame tells this frame's uses from older ones.
extern std::atomic<uint32_t> g_FramesFinished;
extern int32_t g_Fps;           // frames counted in the last whole second
extern float g_FpsReal;         // 1,000,000 / the last frame's microseconds
extern int64_t g_StepDeltaTime; // microseconds between the starts of the last two steps
extern int32_t g_DisplayAAMask; // 2, 4, 8, 16 added for each supported sample count

// Steps completed since the game started (kept in saved games); the game step counts them.
uint32_t Run_GetStepCounter();
void Run_SetStepCounter(uint32_t steps);
