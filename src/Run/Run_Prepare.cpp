/*
 * Runs the start-up sequence that takes a game from unread data to its first room.
 * Runner_LoadAndPrepare seeds rand, loads the game data, then calls PrepareGame, which walks two
 * parallel tables indexed by PrepareStep: kSteps holds the fixed texts, s_run the replaceable
 * owner functions. Owners must be installed before that walk, since a slot is read only when its
 * step comes up. The run-start and audio-status callbacks follow only if preparation succeeded.
 */
#include "Run/Run_Prepare.h"

#include <cstdlib>
#include <ctime>

#include "Backend/Dialog/Dialog.h"
#include "Base/Console.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Variable.h"
#include "Graphics/GR_State.h"
#include "Object/Object_Class.h"
#include "Extension/Extension_Main.h"
#include "Option/Option_Chunk.h"
#include "Room/Room_Main.h"
#include "Base/CommandLine.h"
#include "Runner/Runner_Form.h"
#include "Script/Script_Main.h"
#include "TimeLine/TimeLine_Main.h"
#include "Support/Support_Hashing.h"

namespace {

// Rows are matched to PrepareStep by position alone, so a step added or moved in the enum needs
// the same change here, in kDefaultRun and in s_run. A null third field also makes a false result
// from that step harmless.
const PrepareStepInfo kSteps[PrepareStep_Count] = {
    {"Run_InitGameGlobals", nullptr, nullptr},
    {"Extension_Prepare", "Extension_Prepare() \n", "Failed to prepare extension packages."},
    {"Code_Constant_Prepare", "Code_Constant_Prepare() \n", "Failed to define the constants."},
    {"Script_Prepare", "Script_Prepare() \n", "Failed to compile the scripts."},
    {"TimeLine_Prepare", "TimeLine_Prepare() \n", "Failed to compile the actions in the time lines."},
    {"Object_Prepare", "Object_Prepare() \n", "Failed to compile the actions in the objects."},
    {"Room_Prepare", "Room_Prepare() \n", nullptr},
    {"Audio_Prepare", nullptr, nullptr},
    {"Sequence_Prepare", nullptr, "Failed to prepare Sequences"},
    {"AudioGroup_Prepare", nullptr, nullptr},
    {"InitGraphics", "InitGraphics() \n", nullptr},
};

// The user constants the options chunk kept.
bool PrepareConstants()
{
    return Code_Constant_Prepare(g_GameOptions.constantCount, g_GameOptions.constantNames,
                                 g_GameOptions.constantValues);
}

// The render state preparation leaves is saved for the game's start to go back to.
bool PushGPUState()
{
    g_GPUState.Push();
    return true;
}

// The start-up owners of the steps this file can name. The game-state reset is the process
// entry's, the audio steps the audio module's and the sequences' the sequence module's (they
// plug themselves in).
constexpr PrepareStepFn kDefaultRun[PrepareStep_Count] = {
    nullptr,      Extension_Prepare, PrepareConstants, Script_Prepare, TimeLine_Prepare, Object_Prepare,
    Room_Prepare, nullptr,           nullptr,          nullptr,        PushGPUState};

// Filled statically with the same entries as kDefaultRun, so the steps work without a prior
// Prepare_ResetSteps. Keep the two lists equal, or a reset would give a different set from a fresh
// start.
PrepareStepFn s_run[PrepareStep_Count] = {nullptr,          Extension_Prepare, PrepareConstants, Script_Prepare,
                                          TimeLine_Prepare, Object_Prepare,    Room_Prepare,     nullptr,
                                          nullptr,          nullptr,           PushGPUState};
void (*s_runStart)() = nullptr;
void (*s_postAudioStatus)() = nullptr;

void InstallDefaults()
{
    for (int i = 0; i < PrepareStep_Count; ++i)
        s_run[i] = kDefaultRun[i];
}

} // namespace

// The index is not checked here, unlike in the setter and getter below: pass a value from 0 to
// PrepareStep_Count - 1.
const PrepareStepInfo& Prepare_GetStepInfo(PrepareStep step) { return kSteps[step]; }

void Prepare_SetStep(PrepareStep step, PrepareStepFn run)
{
    if (step >= 0 && step < PrepareStep_Count)
        s_run[step] = run;
}

PrepareStepFn Prepare_GetStep(PrepareStep step)
{
    return step >= 0 && step < PrepareStep_Count ? s_run[step] : nullptr;
}

void Prepare_ResetSteps()
{
    InstallDefaults();
    s_runStart = nullptr;
    s_postAudioStatus = nullptr;
}

void Prepare_SetRunStart(void (*runStart)()) { s_runStart = runStart; }
void Prepare_SetAudioStatusPost(void (*post)()) { s_postAudioStatus = post; }

bool PrepareGame()
{
    for (int i = 0; i < PrepareStep_Count; ++i) {
        const PrepareStepInfo& info = kSteps[i];
        if (info.logged != nullptr)
            g_VerboseConsole->Output("%s", info.logged);
        // Either switch being off skips the step, and this comes before the owner check, so a
        // skipped step prints no "no owner" line.
        if (i == PrepareStep_AudioGroups && (!g_CommandLine.audioOn || !g_GameOptions.audioEngineOn))
            continue;
        if (s_run[i] == nullptr) {
            g_VerboseConsole->Output("%s: no owner installed; nothing prepared\n", info.name);
            continue;
        }
        const bool ok = s_run[i]();
        // A false result stops the loop only when the step has a failure text. If Room_Prepare
        // returned false, for example, the loop would go on to the audio step. Steps already done
        // are not undone on failure.
        if (!ok && info.failureText != nullptr) {
            Win32_ShowMessage(info.failureText);
            return false;
        }
    }
    g_VerboseConsole->Output("Finished PrepareGame() \n");
    return true;
}

bool Runner_LoadAndPrepare()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    Crc32_InitTable();
    if (!Runner_LoadGameData()) {
        g_DebugConsole->Output("Failed to load the game\n");
        return false;
    }
    Variable_InitGlobalVarFlags();
    g_VerboseConsole->Output("PrepareGame()\n");
    if (!PrepareGame())
        return false;
    g_VerboseConsole->Output("Run_Start\n");
    // A missing callback is only logged, so true means that preparation succeeded, not that a room
    // was started.
    if (s_runStart != nullptr)
        s_runStart();
    else
        g_VerboseConsole->Output("Run_Start: no owner installed; the first room is not started\n");
    if (s_postAudioStatus != nullptr)
        s_postAudioStatus();
    else
        g_VerboseConsole->Output("audio_system_status: no audio module installed to post it\n");
    return true;
}
