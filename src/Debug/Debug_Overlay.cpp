#include "Debug/Debug_Overlay.h"

uint32_t g_DebugOverlayOptions = 0;
