#include "Run/Run_Globals.h"

#include "Base/Console.h"
#include "Code/GC.h"
#include "Code/RValue.h"
#include "Graphics/GR_State.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_DepthChanges.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Random.h"

namespace {

// Settings whose defaults are plain values. The renderer's vertex-buffer method (one shared
// buffer) joins this step with the renderer.
void FixedSettings_Init() { g_SleepMargin = 10; }

// The game clock follows real time until the data file's header sets the game speed.
void GameClock_Init() { g_GameClock.SetFps(0.0); }

void Random_Init() { Random_SetSeed(0); }

// Five fresh generation records.
void GCGenerations_Init() { GC_ResetGenerations(); }

// The step's pending lists start empty: changed objects, activations, depth changes.
void PendingLists_Init()
{
    g_ObjectChangeList.Clear();
    g_ActivationList.Clear();
    PtrList_Clear(&g_DepthChangeList);
}

// The name an empty highscore entry shows.
StringRecord* s_highscoreDefaultName = nullptr;
void HighscoreDefaultName_Init() { s_highscoreDefaultName = StringRecord::Create("<nobody>"); }
void HighscoreDefaultName_Cleanup()
{
    if (s_highscoreDefaultName != nullptr)
        StringRecord::Release(s_highscoreDefaultName);
    s_highscoreDefaultName = nullptr;
}

// The current render state starts as a copy of the renderer's defaults.
void RenderState_Init() { g_GPUState.SetDefaults(); }

// The engine's steps, in GlobalsStep order. The subsystems that own the other globals join
// at their place in the order.
const GlobalsStepRecord s_engineSteps[] = {
    {GlobalsStep_FixedSettings, "fixed settings", FixedSettings_Init, nullptr},
    {GlobalsStep_GCGenerations, "collector generations", GCGenerations_Init, nullptr},
    {GlobalsStep_PendingLists, "pending lists", PendingLists_Init, nullptr},
    {GlobalsStep_GameClock, "game clock", GameClock_Init, nullptr},
    {GlobalsStep_Random, "random generator", Random_Init, nullptr},
    {GlobalsStep_HighscoreDefaultName, "highscore default name", HighscoreDefaultName_Init,
     HighscoreDefaultName_Cleanup},
    {GlobalsStep_RenderState, "render state", RenderState_Init, nullptr},
};

bool s_ran = false;
const GlobalsStepRecord* s_ranSteps = nullptr;
size_t s_ranCount = 0;

bool IsValidTable(const GlobalsStepRecord* steps, size_t count)
{
    if (steps == nullptr && count > 0)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const GlobalsStepRecord& record = steps[i];
        if (record.step < 0 || record.step >= GlobalsStep_Count || record.name == nullptr || record.init == nullptr)
            return false;
        if (i > 0 && record.step <= steps[i - 1].step)
            return false;
    }
    return true;
}

} // namespace

bool Globals_Run(const GlobalsStepRecord* steps, size_t count)
{
    if (s_ran)
        return false;
    if (!IsValidTable(steps, count)) {
        g_DebugConsole->Output("%s\n", "Globals_Run: the start-up steps are not in step order; none was run");
        return false;
    }
    s_ran = true;
    s_ranSteps = steps;
    s_ranCount = count;
    for (size_t i = 0; i < count; ++i)
        steps[i].init();
    return true;
}

void Globals_Shutdown()
{
    const GlobalsStepRecord* steps = s_ranSteps;
    const size_t count = s_ranCount;
    for (size_t i = count; i-- > 0;) {
        if (steps[i].cleanup != nullptr)
            steps[i].cleanup();
    }
    s_ran = false;
    s_ranSteps = nullptr;
    s_ranCount = 0;
}

bool Globals_InitDefaults()
{
    size_t count = 0;
    const GlobalsStepRecord* steps = Globals_GetEngineSteps(&count);
    return Globals_Run(steps, count);
}

const StringRecord* Globals_HighscoreDefaultName() { return s_highscoreDefaultName; }

const GlobalsStepRecord* Globals_GetEngineSteps(size_t* count)
{
    if (count != nullptr)
        *count = sizeof s_engineSteps / sizeof s_engineSteps[0];
    return s_engineSteps;
}
