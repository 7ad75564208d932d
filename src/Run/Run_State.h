#pragma once
// Process-wide state of the run: whether frames are running. The frame loop reads it once per
// frame; the message pump clears it when it sees the quit message, the frame clears it when the
// game ends and the start-up clears it when the start fails. Any thread may read it.

#include <atomic>
#include <cstdint>

extern std::atomic<bool> g_GameRunning;
// Set with the quit message (the window closed, an interrupt or termination signal): code that
// runs when it comes stops at its next look at the message pump, the game then ends as after a
// quit between frames. Each game's start clears it.
extern std::atomic<bool> g_QuitRequested;

// ---- Game state read and written by scripts ----------------------------------------------------

struct StringRecord;
class CInstance;

// Score, lives and health with their display flags and caption texts (counted records, null
// while without text).
extern int32_t g_Score;  // 0 at start
extern int32_t g_Lives;  // -1 at start
extern double g_Health;  // 100 at start
extern bool g_ShowScore; // on at start
extern bool g_ShowLives;
extern bool g_ShowHealth;
extern bool g_ShowScoreSet; // set once a script chose show_score; kept in saved games
extern StringRecord* g_ScoreCaption;
extern StringRecord* g_LivesCaption;
extern StringRecord* g_HealthCaption; // "Health: " once RunState_InitCaptions ran
void RunState_InitCaptions();
void RunState_FreeCaptions();

// The action index of the event being performed (the event globals themselves are the event
// performer's, Object/Object_Events.h).
extern int32_t g_EventAction;
// Ids of the data of the asynchronous event being dispatched; -1 when none.
extern int32_t g_AsyncLoad;
extern int32_t g_EventData;
extern int32_t g_IapData;
constexpr int32_t kEventOther = 7;
constexpr int32_t kEventOtherNoMoreLives = 6;
constexpr int32_t kEventOtherNoMoreHealth = 9;

// The room transition kind and the view being drawn.
extern int32_t g_TransitionKind;
extern int32_t g_CurrentView;

// Frame pacing and display facts.
extern int32_t g_CursorSprite;  // -1 at start
extern int32_t g_Fps;           // frames counted in the last whole second
extern float g_FpsReal;         // 1,000,000 / the last frame's microseconds
extern int64_t g_StepDeltaTime; // microseconds between the starts of the last two steps
extern int32_t g_DisplayAAMask; // 2, 4, 8, 16 added for each supported sample count

// Whether the room draws each step (draw_enable_drawevent).
extern bool g_DrawEnabled;
// Steps completed since the game started (kept in saved games); the game step counts them.
uint32_t Run_GetStepCounter();
void Run_SetStepCounter(uint32_t steps);

// Instances whose depth changed during the step; emptied when the step's list changes apply.
struct CPtrList
{
    void** items = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
};
extern CPtrList g_DepthChangeList;
// The index of the pointer in the list, appended when absent; -1 when memory ran out.
int32_t PtrList_AddUnique(CPtrList* list, void* pointer);
void PtrList_Clear(CPtrList* list);
// Removes every entry of the pointer, keeping the order of the others.
void PtrList_Remove(CPtrList* list, const void* pointer);
