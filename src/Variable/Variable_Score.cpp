/*
 * Holds the run's score, lives and health; the three captions are owned records, released through
 * RunState_FreeCaptions.
 */
#include "Variable/Variable_Score.h"

#include "Code/Code_Error.h"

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
    // Releasing first keeps a repeated init from leaking records; the score and lives captions
    // stay null.
    RunState_FreeCaptions();
    g_HealthCaption = ErrorTextRecord_New("Health: ");
}
