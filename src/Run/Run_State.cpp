/*
 * Defines the run-wide state that other code reads and writes directly, with its starting values,
 * and the functions that manage the captions and pointer lists. The step counter is kept private
 * and goes through its getter and setter. Captions are owned records, released before their
 * pointers are dropped.
 */
#include "Run/Run_State.h"

#include "Code/Code_Error.h"
#include "Code/RValue.h"
#include "Platform/MemoryManager.h"

std::atomic<bool> g_GameRunning{false};
std::atomic<bool> g_QuitRequested{false};

int32_t g_Score = 0;
int32_t g_Lives = -1;
double g_Health = 100.0;
bool g_ShowScore = true;
bool g_ShowLives = false;
bool g_ShowHealth = false;
bool g_ShowScoreSet = false;
StringRecord* g_ScoreCaption = nullptr;
StringRecord* g_LivesCaption = nullptr;
StringRecord* g_HealthCaption = nullptr;

int32_t g_EventAction = 0;
int32_t g_AsyncLoad = -1;
int32_t g_EventData = -1;
int32_t g_IapData = -1;

int32_t g_TransitionKind = 0;
int32_t g_CurrentView = 0;

int32_t g_CursorSprite = -1;
int32_t g_Fps = 0;
float g_FpsReal = 0.0f;
int64_t g_StepDeltaTime = 0;
int32_t g_DisplayAAMask = 0;
bool g_DrawEnabled = true;

namespace {
uint32_t s_stepCounter = 0;
} // namespace

uint32_t Run_GetStepCounter() { return s_stepCounter; }
void Run_SetStepCounter(uint32_t steps) { s_stepCounter = steps; }

CPtrList g_DepthChangeList;

void RunState_FreeCaptions()
{
    for (StringRecord** caption : {&g_ScoreCaption, &g_LivesCaption, &g_HealthCaption}) {
        if (*caption != nullptr)
            ErrorTextRecord_Release(*caption);
        *caption = nullptr;
    }
}

void RunState_InitCaptions()
{
    // Freeing first lets this run again without leaking the old records; the score and lives
    // captions stay null.
    RunState_FreeCaptions();
    g_HealthCaption = ErrorTextRecord_New("Health: ");
}

// Returns the pointer's index, whether it was already listed or has just been appended, or -1 when
// the list could not grow.
int32_t PtrList_AddUnique(CPtrList* list, void* pointer)
{
    if (list->count == list->capacity) {
        // Capacity goes from 0 to 32, 64, 128 and so on; the list's fields change only after the
        // reallocation succeeds.
        const int32_t grown = list->capacity < 1 ? 32 : list->capacity * 2;
        void* block = list->items;
        if (MM_REALLOC_IN_PLACE(&block, static_cast<size_t>(grown) * sizeof(void*)) == nullptr)
            return -1;
        list->items = static_cast<void**>(block);
        list->capacity = grown;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->items[i] == pointer)
            return i;
    }
    list->items[list->count] = pointer;
    return list->count++;
}

// Frees the list's array, not what its pointers refer to; the next add starts again with 32 slots.
void PtrList_Clear(CPtrList* list)
{
    MM_FREE(list->items);
    list->items = nullptr;
    list->capacity = 0;
    list->count = 0;
}

void PtrList_Remove(CPtrList* list, const void* pointer)
{
    // Compacts in place and keeps the order: removing A from A, B, A, C leaves B, C with a count
    // of 2. Later entries move down, so indexes from PtrList_AddUnique may no longer match.
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->items[i] != pointer)
            list->items[kept++] = list->items[i];
    }
    list->count = kept;
}
