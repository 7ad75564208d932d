#include <gtest/gtest.h>

#include "Run/Run_Splash.h"
#include "Runner/Runner_Header.h"
#include "support/FileAreas.h"

namespace {

TEST(Splash, FromTheHeaderFlagOrASplashFileBesideTheDataFile)
{
    TestFileAreas areas;
    const GameHeader saved = g_GameHeader;
    g_HeaderRead = true;
    g_GameHeader.flags = 0;
    EXPECT_FALSE(Win32_HasSplash());

    g_GameHeader.flags = kHeaderFlagBuiltinSplash;
    EXPECT_TRUE(Win32_HasSplash());

    g_GameHeader.flags = 0;
    areas.Write("game/Splash.PNG", "not really a png");
    EXPECT_TRUE(Win32_HasSplash()) << "the read area's letter-case fallback finds it";

    // A splash file in the save area or the current folder is not the game's.
    TestFileAreas other;
    other.Write("saves/Test Game/splash.png", "x");
    other.Write("work/splash.png", "x");
    EXPECT_FALSE(Win32_HasSplash());

    g_GameHeader = saved;
    g_HeaderRead = false;
}

} // namespace
