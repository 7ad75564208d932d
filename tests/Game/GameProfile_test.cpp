// The profiler's report after a short run of the real game with -profiledump: every engine
// section the frame opens appears, and the built-ins the game's scripts call are timed each
// under its own name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../../game/Game_Link.h"
#include "Code/Code_Error.h"
#include "GameData/GameData.h"
#include "IO/IO_Main.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "GameRunSupport.h"
#include "support/ChildRun.h"

namespace {

int s_frame = 0;

// The how-to-play pages clicked away, the game room started, a second of play, the end.
void ProfiledStep()
{
    const int f = ++s_frame;
    ClickIntoTheGame(f);
    DoAStep();
    if (f == 80) {
        Runner_SetExitCode(0);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

class GameProfileTest : public ScratchFolderTest
{
};

TEST_F(GameProfileTest, TheReportTimesTheFramesSectionsAndTheGamesBuiltins)
{
    const std::string file = m_folder + "/data.win", profile = m_folder + "/profile.txt";
    ASSERT_TRUE(WriteGameDataFile(file));
    const ChildRunnerRun r = RunGameInChild(m_folder, {"-game", file, "-profiledump", profile, "0"}, ProfiledStep);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string report = ReadTextFile(profile);
    ASSERT_FALSE(report.empty()) << r.err;
    for (const char* name :
         {"[Mainloop_Process]", "[TickDebugger]", "[SoundTick]", "[Start_Frame]", "[DoAStep]", "[DrawRoom]",
          "[DrawTheRoom]", "[GraphicsFlush]", "[End_Frame]", "[ProcessMessages]", "[HandleStep]", "[UpdateActiveLists]",
          "[SpriteDraw]", "draw_text ", "instance_create_layer ", "keyboard_check_pressed ", "place_meeting "})
        EXPECT_NE(report.find(std::string("\n") + name), std::string::npos) << name << "\n" << report;
}

} // namespace
