#pragma once
// Game preparation: the "Do The Work" step of start-up. The data file's chunks are read, then
// every asset kind is prepared in a fixed order, each step by the subsystem that owns it. A step
// that fails shows its failure text in a message box and stops preparation; the game then does
// not start.
//
// The steps, in order (logged name, failure text):
//   InitGameGlobals  (not logged)                   -
//   Extensions       "Extension_Prepare() \n"       "Failed to prepare extension packages."
//   Constants        "Code_Constant_Prepare() \n"   "Failed to define the constants."
//   Scripts          "Script_Prepare() \n"          "Failed to compile the scripts."
//   TimeLines        "TimeLine_Prepare() \n"        "Failed to compile the actions in the time lines."
//   Objects          "Object_Prepare() \n"          "Failed to compile the actions in the objects."
//   Rooms            "Room_Prepare() \n"            - (always succeeds)
//   Audio            (not logged)                   - (result not checked)
//   Sequences        (not logged)                   "Failed to prepare Sequences"
//   AudioGroups      (not logged)                   - (skipped with -noaudio)
//   Graphics         "InitGraphics() \n"            -
// then "Finished PrepareGame() \n".
//
// Owners plug their step in with Prepare_SetStep (the runner's start-up installs every one). A
// step without an owner (a host that installs fewer) does nothing and says so on the verbose
// console; it never claims a success it did not earn.

enum PrepareStep
{
    PrepareStep_InitGameGlobals,
    PrepareStep_Extensions,
    PrepareStep_Constants,
    PrepareStep_Scripts,
    PrepareStep_TimeLines,
    PrepareStep_Objects,
    PrepareStep_Rooms,
    PrepareStep_Audio,
    PrepareStep_Sequences,
    PrepareStep_AudioGroups,
    PrepareStep_Graphics,
    PrepareStep_Count
};

using PrepareStepFn = bool (*)();

struct PrepareStepInfo
{
    const char* name;        // for the verbose console's "no owner" line
    const char* logged;      // logged before the step runs, or null
    const char* failureText; // shown when the step fails, or null when its result is not checked
};
const PrepareStepInfo& Prepare_GetStepInfo(PrepareStep step);

// Installs (or with null removes) the owner of a step. The scripts step starts with
// Script_Prepare installed.
void Prepare_SetStep(PrepareStep step, PrepareStepFn run);
PrepareStepFn Prepare_GetStep(PrepareStep step);
// Puts every step back to its start-up owner.
void Prepare_ResetSteps();

// What follows a successful preparation: the run starts (Run_Start) and the audio status event
// is queued. Installed by their owners; absent ones are reported on the verbose console.
void Prepare_SetRunStart(void (*runStart)());
void Prepare_SetAudioStatusPost(void (*post)());

// The preparation steps; false at the first failing step.
bool PrepareGame();
// Seeds rand, builds the CRC table, loads the chunks ("Failed to load the game\n" on the debug
// console when that fails), makes the globalvar flags, prepares and starts the run.
bool Runner_LoadAndPrepare();
