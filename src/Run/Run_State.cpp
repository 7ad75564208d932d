#include "Run/Run_State.h"

std::atomic<bool> g_GameRunning{false};
