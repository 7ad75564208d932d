#include "Run/Run_Splash.h"

#include "IO/Posix/LoadSave.h"
#include "Runner/Runner_Header.h"

bool Win32_HasSplash()
{
    if (g_HeaderRead && (g_GameHeader.flags & kHeaderFlagBuiltinSplash) != 0)
        return true;
    return LoadSave_BundleFileExists("splash.png");
}
