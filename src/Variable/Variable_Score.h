#pragma once
// Score, lives and health with their display flags and caption texts (counted records, null
// while without text), read and written by scripts and kept in saved games.

#include <cstdint>

struct StringRecord;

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
