/*
 * Holds the single definitions of the run's shared flags and frame measurements, all starting at
 * zero or false; only the step counter sits behind accessors.
 */
#include "Support/Support_Frame.h"

std::atomic<bool> g_GameRunning{false};
std::atomic<bool> g_QuitRequested{false};

std::atomic<uint32_t> g_FramesFinished{0};
int32_t g_Fps = 0;
float g_FpsReal = 0.0f;
int64_t g_StepDeltaTime = 0;
int32_t g_DisplayAAMask = 0;

namespace {
uint32_t s_stepCounter = 0;
} // namespace

uint32_t Run_GetStepCounter() { return s_stepCounter; }
void Run_SetStepCounter(uint32_t steps) { s_stepCounter = steps; }
