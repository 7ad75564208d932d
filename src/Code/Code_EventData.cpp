/*
 * Gives the event globals their start values before any event runs.
 */
#include "Code/Code_EventData.h"

int32_t g_EventAction = 0;
int32_t g_AsyncLoad = -1;
int32_t g_EventData = -1;
int32_t g_IapData = -1;
