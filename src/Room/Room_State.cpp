/*
 * Holds the single definitions and start values of the shared room state.
 */
#include "Room/Room_State.h"

int32_t g_TransitionKind = 0;
int32_t g_CurrentView = 0;
int32_t g_CursorSprite = -1;
bool g_DrawEnabled = true;
