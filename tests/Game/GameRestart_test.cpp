// A restart of the real game (R in the game room) leaves nothing of the run's look behind: the
// draw colour and alpha, the text alignment and the window's cursor are back to the game's
// start; the room switch that led there reached the debugger's log naming both rooms.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../game/Game_Link.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Code_Error.h"
#include "Debug/Debug_Link.h"
#include "GameData/GameData.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Text.h"
#include "IO/IO_Main.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "GameRunSupport.h"
#include "support/ChildRun.h"

namespace {

int s_frame = 0;

void Look(const char* when)
{
    bool switched = false;
    for (int32_t i = 0; i < Debug_EventMessageCount(); ++i)
        switched = switched || std::string(Debug_EventMessageText(i)) == "Room switch from rm_menu to rm_game";
    GameReport("%s room=%d colour=%06X alpha=%.2f halign=%d cursor=%d switched=%d\n", when, g_CurrentRoomIndex,
               Draw_GetColour() & 0xFFFFFF, double(Draw_GetAlpha()), Text_GetHAlign(), Window_GetCursor(), switched);
}

void RestartStep()
{
    const int f = ++s_frame;
    ClickIntoTheGame(f);
    if (f == 40) {
        Draw_SetColour(0x0000FF);
        Draw_SetAlpha(0.5f);
        Text_SetHAlign(2);
        Window_SetCursor(-3);
        Look("BEFORE");
        IO_OnKeyDown(82, 0, false);
    }
    if (f == 41)
        IO_OnKeyUp(82, 0);
    DoAStep();
    if (f == 41)
        Look("RESTARTED");
    if (f == 45) {
        Runner_SetExitCode(0);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

class GameRestartTest : public ScratchFolderTest
{
};

TEST_F(GameRestartTest, ARestartResetsTheDrawingStateAndTheCursor)
{
    const std::string file = m_folder + "/data.win";
    ASSERT_TRUE(WriteGameDataFile(file));
    const ChildRunnerRun r = RunGameInChild(m_folder, {"-game", file}, RestartStep);
    const std::string& e = r.err;
    EXPECT_EQ(r.exitCode, 0) << e;
    EXPECT_TRUE(Has(e, "BEFORE room=1 colour=0000FF alpha=0.50 halign=2 cursor=-3 switched=1\n")) << e;
    // The game's start colour (white) and full alpha, left alignment, the default cursor.
    EXPECT_TRUE(Has(e, "RESTARTED room=0 colour=FFFFFF alpha=1.00 halign=0 cursor=0 switched=1\n")) << e;
    EXPECT_FALSE(Has(e, "#####")) << e;
}

} // namespace
