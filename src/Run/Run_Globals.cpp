#include "Run/Run_Globals.h"

bool g_Version2Runtime = false;
