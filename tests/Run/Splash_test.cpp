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

TEST(Splash, TheImageIsFittedWithItsAspectKept)
{
    struct Case
    {
        int bw, bh, iw, ih;
        SplashFit fit;
    };
    const Case cases[] = {
        {640, 480, 320, 240, {0.0f, 0.0f, 1.0f, 1.0f}},   // same aspect: the whole buffer
        {800, 400, 400, 400, {0.25f, 0.0f, 0.75f, 1.0f}}, // wider buffer: bars left and right
        {400, 800, 400, 400, {0.0f, 0.25f, 1.0f, 0.75f}}, // taller buffer: bars above and below
        {0, 480, 320, 240, {0.0f, 0.0f, 1.0f, 1.0f}},     // sizes of 0 change nothing
        {640, 480, 320, 0, {0.0f, 0.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        const SplashFit fit = Splash_Fit(c.bw, c.bh, c.iw, c.ih);
        EXPECT_FLOAT_EQ(fit.left, c.fit.left) << c.bw << "x" << c.bh << " " << c.iw << "x" << c.ih;
        EXPECT_FLOAT_EQ(fit.top, c.fit.top);
        EXPECT_FLOAT_EQ(fit.right, c.fit.right);
        EXPECT_FLOAT_EQ(fit.bottom, c.fit.bottom);
    }
}

} // namespace
