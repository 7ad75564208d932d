#pragma once
// The room state the game step and the drawing share: the room transition kind, the view being
// drawn, the cursor sprite and whether the room draws each step (draw_enable_drawevent).

#include <cstdint>

extern int32_t g_TransitionKind;
extern int32_t g_CurrentView;
extern int32_t g_CursorSprite; // -1 at start
extern bool g_DrawEnabled;
