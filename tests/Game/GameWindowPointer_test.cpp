// The game's window changes under a pointer that does not move (F4: 1280 x 720 centred, then
// 1920 x 1080 at the screen's corner): the window system sends no motion, yet the game must see
// the pointer where it now is in the window. The pointer rests on the menu's play button before
// the change and over an empty part of the menu after it: the button stops swelling, and a click
// there starts nothing.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../game/Game_Link.h"
#include "../../game/Game_Support.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Code_Error.h"
#include "IO/IO_Events.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "GameRunSupport.h"
#include "support/ChildRun.h"
#include "support/XvfbDisplay.h"

namespace {

int s_frame = 0;

CInstance* Play()
{
    if (g_CurrentRoom == nullptr)
        return nullptr;
    for (CInstance* i = g_CurrentRoom->m_active.head; i != nullptr; i = i->m_roomNext)
        if (i->m_objectIndex == obj_play && i->IsLive())
            return i;
    return nullptr;
}

// The play button's hover flag (its own "in") and scale, and the mouse in the room next to where
// the pointer is in the window now.
void Report(const char* tag)
{
    CInstance* play = Play();
    RValue in = RValue_MakeReal(-1);
    if (play != nullptr)
        in = *Game_Own(play, v_in);
    SDL_Window* window = Window_GetHandle();
    int screenX = 0, screenY = 0, windowX = 0, windowY = 0, width = 0, height = 0;
    SDL_GetGlobalMouseState(&screenX, &screenY);
    SDL_GetWindowPosition(window, &windowX, &windowY);
    SDL_GetWindowSize(window, &width, &height);
    GameReport("%s window=%dx%d in=%g scale=%.2f mouse=%d,%d pointer=%d,%d\n", tag, width, height, RValue_ToReal(&in),
               play != nullptr ? double(play->m_imageXScale) : -1.0, IO_GetMouseRoomX(0), IO_GetMouseRoomY(0),
               (screenX - windowX) * 640 / width, (screenY - windowY) * 360 / height);
}

// A button of the left mouse as the window system hands it over: at the place SDL last knew.
void PushLeftButton(Uint32 type)
{
    SDL_Event event{};
    event.type = type;
    event.button.windowID = SDL_GetWindowID(Window_GetHandle());
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    SDL_GetMouseState(&event.button.x, &event.button.y);
    SDL_PushEvent(&event);
}

constexpr int kRested = 480; // the menu's buttons have shown and risen by then
constexpr int kSafety = 900;

void PointerStep()
{
    const int f = ++s_frame;
    // Two clicks turn the tutorial's page and dismiss it.
    if (f == 20 || f == 25) {
        IO_OnMouseMove(640, 360);
        IO_OnMouseButtonDown(1, 640, 360);
    }
    if (f == 21 || f == 26)
        IO_OnMouseButtonUp(1, 640, 360);
    // The pointer itself moves onto the play button's lower right part: room (240, 142), 2 window
    // pixels a room pixel. The larger window, 3 window pixels a room pixel, puts the room's
    // (320, 180) where the smaller one had it, so the pointer then lies a third of the way from
    // there towards that point: below the button, however far it swelled.
    if (f == kRested - 40)
        SDL_WarpMouseInWindow(Window_GetHandle(), 480, 284);
    if (f == kRested - 1)
        IO_OnKeyDown(115, 0, false); // F4
    if (f == kRested)
        IO_OnKeyUp(115, 0);
    if (f == kRested + 60)
        PushLeftButton(SDL_MOUSEBUTTONDOWN);
    if (f == kRested + 62)
        PushLeftButton(SDL_MOUSEBUTTONUP);
    DoAStep();
    if (f == kRested - 2)
        Report("BEFORE");
    if (f == kRested + 59)
        Report("AFTER");
    if (f == kRested + 90) {
        GameReport("CLICKED room=%d\n", g_CurrentRoomIndex);
        Runner_SetExitCode(0);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
    if (f == kSafety) {
        GameReport("SAFETY\n");
        Runner_SetExitCode(3);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

// The fields of a report line.
struct Line
{
    int width = 0, height = 0;
    double in = -1, scale = -1;
    int mouseX = -1, mouseY = -1, pointerX = -2, pointerY = -2;
};
Line Parse(const std::string& text, const std::string& tag)
{
    Line l;
    const size_t at = text.find(tag + " window=");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at + tag.size(), " window=%dx%d in=%lf scale=%lf mouse=%d,%d pointer=%d,%d",
                    &l.width, &l.height, &l.in, &l.scale, &l.mouseX, &l.mouseY, &l.pointerX, &l.pointerY);
    return l;
}

// Real X windows on a private Xvfb server whose screen holds the larger window; skipped without
// one.
class GameWindowPointerTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!m_x.Started())
            GTEST_SKIP() << "no Xvfb";
    }

    CXvfbDisplay m_x{"2560x1440x24"};
};

TEST_F(GameWindowPointerTest, AfterTheWindowChangesUnderAStillPointerTheGameSeesWhereItNowIs)
{
    s_frame = 0;
    const std::string file = m_folder + "/data.win";
    WriteGameDataFile(file);
    const ChildRunnerRun r = RunGameInChild(m_folder, {"-game", file}, PointerStep, [this] {
        setenv("DISPLAY", m_x.Name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    });
    const std::string& e = r.err;
    ASSERT_EQ(r.exitCode, 0) << e;
    // Before: the pointer is on the button, which swells.
    const Line before = Parse(e, "BEFORE"), after = Parse(e, "AFTER");
    EXPECT_EQ(before.width, 1280) << e;
    EXPECT_EQ(before.in, 1) << e;
    EXPECT_GT(before.scale, 1.0) << e;
    EXPECT_NEAR(before.mouseX, 240, 1) << e;
    EXPECT_NEAR(before.mouseY, 142, 1) << e;
    // After: the mouse is where the pointer now is in the larger window, off the button, which
    // has shrunk back.
    EXPECT_EQ(after.width, 1920) << e;
    EXPECT_NEAR(after.mouseX, after.pointerX, 1) << e;
    EXPECT_NEAR(after.mouseY, after.pointerY, 1) << e;
    EXPECT_GT(after.mouseY, 152) << e;
    EXPECT_EQ(after.in, 0) << e;
    EXPECT_EQ(after.scale, 1.0) << e;
    // The click there started nothing: still the menu's room.
    EXPECT_TRUE(Has(e, "CLICKED room=0\n")) << e;
    EXPECT_FALSE(Has(e, "SAFETY")) << e;
}

} // namespace
