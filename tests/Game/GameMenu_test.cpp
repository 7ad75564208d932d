// The menu and its frame objects played through, end to end, on the generated data file: the
// spawner's scene, the tutorial overlay holding the room still until two clicks dismiss it, the
// title and subtitle sliding in, the play and exit buttons showing, rising and swelling under the
// mouse, F4 toggling the window, a click on the play button starting the game room, F2 switching
// the ghost recorder there, and Escape (or a click on the exit button) ending the game; no
// run-time error along the way.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../game/Game_Link.h"
#include "../../game/Game_Support.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Code_Function.h"
#include "GameData/GameData.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Room/Room_Main.h"
#include "Code/Code_Error.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Entry.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "GameRunSupport.h"
#include "support/ChildRun.h"

namespace {

// ---- looking at the running game (in the child) ------------------------------------------------

// Live or deactivated instances of an object in the current room, in list order.
std::vector<CInstance*> AllOf(int32_t object, bool withDeactivated)
{
    std::vector<CInstance*> found;
    if (g_CurrentRoom == nullptr)
        return found;
    for (const InstanceList* list : {&g_CurrentRoom->m_active, &g_CurrentRoom->m_deactivated})
        for (CInstance* instance = list->head; instance != nullptr; instance = instance->m_roomNext) {
            if (instance->m_objectIndex != object || instance->IsDestroyed())
                continue;
            if (withDeactivated || instance->IsLive())
                found.push_back(instance);
        }
    return found;
}
CInstance* First(int32_t object)
{
    const std::vector<CInstance*> all = AllOf(object, false);
    return all.empty() ? nullptr : all[0];
}
int32_t Live(int32_t object) { return static_cast<int32_t>(AllOf(object, false).size()); }
int32_t Deactivated(int32_t object)
{
    return static_cast<int32_t>(AllOf(object, true).size() - AllOf(object, false).size());
}
double Own(CInstance* instance, GameVar v)
{
    return instance == nullptr ? std::nan("") : RValue_ToReal(instance->GetCell(Game_VarId(v)));
}

RValue Real(double x) { return RValue_MakeReal(x); }
RValue Text(const char* text)
{
    RValue value = RValue_MakeUndefined();
    RValue_SetString(&value, text);
    return value;
}

// The ds maps that exist among the first 16 ids, as a bit set.
uint32_t MapsThatExist()
{
    uint32_t bits = 0;
    for (int32_t id = 0; id < 16; ++id)
        if (CallReal("ds_exists", {Real(id), Real(1)}) > 0.5)
            bits |= 1u << id;
    return bits;
}

void Click(int x, int y)
{
    IO_OnMouseMove(x, y);
    IO_OnMouseButtonDown(1, x, y);
}
void Unclick(int x, int y) { IO_OnMouseButtonUp(1, x, y); }
void Tap(int f, int at, int key)
{
    if (f == at)
        IO_OnKeyDown(key, 0, false);
    if (f == at + 1)
        IO_OnKeyUp(key, 0);
}

// ---- the scripts ------------------------------------------------------------------------------

// Window positions of the buttons at rest: view 0 shows the 640 x 360 room in the 1280 x 720 window.
constexpr int kPlayX = 400, kPlayY = 240; // room (200, 120)
constexpr int kExitX = 880, kExitY = 240; // room (440, 120)
constexpr int kRested = 480;              // the buttons have shown and risen by then
constexpr int kSafety = 900;              // frames after which a script gives up

int s_frame = 0;
int s_gameFrame = 0;
uint32_t s_mapsBefore = 0;

void MenuReport(int f)
{
    if (f == 1) {
        GameReport("START room=%d wave=%d pelv=%d tutbg=%d tut=%d playLive=%d playAsleep=%d spawnerAsleep=%d\n",
                   g_CurrentRoomIndex, Live(obj_wave) + Deactivated(obj_wave),
                   Live(obj_menu_pelv) + Deactivated(obj_menu_pelv), Live(obj_tut_bg), Live(obj_tut), Live(obj_play),
                   Deactivated(obj_play), Deactivated(obj_spawner_menu));
        CInstance* camera = AllOf(obj_camera, true).empty() ? nullptr : AllOf(obj_camera, true)[0];
        GameReport("CAMERA win=%g window=%dx%d views=%g\n", Own(camera, v_win), Window_GetClientWidth(),
                   Window_GetClientHeight(), CallReal("view_get_visible", {Real(0)}));
        GameReport("MUSIC playing=%g\n", CallReal("audio_is_playing", {Real(0)}));
        if (CInstance* sea = AllOf(obj_sea, true).empty() ? nullptr : AllOf(obj_sea, true)[0])
            GameReport("SEA alpha=%g\n", double(sea->m_imageAlpha));
    }
    if (f == 5 && First(obj_tut_bg) != nullptr)
        GameReport("PAGE sprite=%d\n", First(obj_tut_bg)->m_spriteIndex);
    if (f == 11)
        GameReport("DISMISSED tutbg=%d tut=%d asleep=%d\n", Live(obj_tut_bg), Live(obj_tut),
                   Deactivated(obj_play) + Deactivated(obj_spawner_menu) + Deactivated(obj_camera));
    if (f == 200) {
        CInstance* play = First(obj_play);
        GameReport("HIDDEN on=%g y=%g\n", Own(play, v_on), play ? double(play->m_y) : -1.0);
    }
    if (f == kRested) {
        CInstance* play = First(obj_play);
        CInstance* exit = First(obj_exit);
        CInstance* title = First(obj_title);
        CInstance* subtitle = First(obj_subtitle);
        GameReport("RESTED play=%g,%g exit=%g,%g scale=%g\n", Own(play, v_on), play ? double(play->m_y) : -1.0,
                   Own(exit, v_on), exit ? double(exit->m_y) : -1.0, play ? double(play->m_imageXScale) : -1.0);
        GameReport("TITLES title=%d,%g,%g subtitle=%d,%g,%g\n", Live(obj_title), title ? double(title->m_x) : -1.0,
                   title ? double(title->m_y) : -1.0, Live(obj_subtitle), subtitle ? double(subtitle->m_x) : -1.0,
                   subtitle ? double(subtitle->m_y) : -1.0);
    }
    const int clouds = Live(obj_cloud);
    if (clouds > 6)
        GameReport("TOO MANY clouds=%d at %d\n", clouds, f);
    if (f == kRested)
        GameReport("CLOUDS some=%d\n", clouds >= 1);
}

// The whole tour: menu, window keys, the play button, the game room's recorder, Escape.
void TourStep()
{
    const int f = ++s_frame;
    // Two clicks anywhere turn the tutorial's page and dismiss it.
    if (f == 4 || f == 9)
        Click(100, 100);
    if (f == 5 || f == 10)
        Unclick(100, 100);
    // Hover over the play button, then leave it.
    if (f == kRested + 1)
        IO_OnMouseMove(kPlayX, kPlayY);
    if (f == kRested + 46)
        IO_OnMouseMove(20, 20);
    // F4 twice (the window takes its new size some frames later).
    Tap(f, kRested + 100, 115);
    Tap(f, kRested + 130, 115);
    // The play button.
    if (f == kRested + 160)
        Click(kPlayX, kPlayY);
    if (f == kRested + 161)
        Unclick(kPlayX, kPlayY);
    if (g_CurrentRoomIndex == 1)
        ++s_gameFrame;
    const int g = s_gameFrame;
    // F2 four times in the game room, then Escape.
    for (int at : {10, 20, 30, 40})
        Tap(g, at, 113);
    Tap(g, 60, 27);
    // The end of a run: the game-over screen with the run's time at 1.25.
    if (g == 45) {
        Game_SetGlobalReal(v_aliveTime, 1.25);
        Command_InstanceCreateLayerNamed(obj_gameOver, 100, 100, "Instances", nullptr, true);
    }

    DoAStep();

    if (g_CurrentRoomIndex == 0)
        MenuReport(f);
    if (f == kRested + 44) {
        CInstance* play = First(obj_play);
        GameReport("HOVERED in=%g scale=%g,%g\n", Own(play, v_in), double(play->m_imageXScale),
                   double(play->m_imageYScale));
    }
    if (f == kRested + 95) {
        CInstance* play = First(obj_play);
        GameReport("LEFT in=%g scale=%g,%g\n", Own(play, v_in), double(play->m_imageXScale),
                   double(play->m_imageYScale));
    }
    if (f == kRested + 125)
        GameReport("F4 win=%g window=%dx%d\n", Own(First(obj_camera), v_win), Window_GetClientWidth(),
                   Window_GetClientHeight());
    if (f == kRested + 155)
        GameReport("F4F4 win=%g window=%dx%d at=%d,%d\n", Own(First(obj_camera), v_win), Window_GetClientWidth(),
                   Window_GetClientHeight(), Window_GetClientX(), Window_GetClientY());
    if (g == 1) {
        GameReport("GAME room=%d at=%d\n", g_CurrentRoomIndex, f);
        s_mapsBefore = MapsThatExist();
    }
    if (g == 11 || g == 21 || g == 31 || g == 41) {
        CInstance* recorder = First(o_record);
        const uint32_t maps = MapsThatExist() & ~s_mapsBefore;
        int32_t count = 0, rootIsList = 0;
        for (int32_t id = 0; id < 16; ++id)
            if ((maps >> id) & 1u) {
                ++count;
                const double root = CallReal("ds_map_find_value", {Real(id), Text("root")});
                rootIsList += root == Own(recorder, v_ghostRecordList) &&
                              CallReal("ds_map_is_list", {Real(id), Text("root")}) > 0.5;
            }
        GameReport("F2 %d record=%g frames=%g maps=%d rootIsList=%d listExists=%g\n", g / 10,
                   Own(recorder, v_ghostRecord), Own(recorder, v_ghostRecordFrames), count, rootIsList,
                   CallReal("ds_exists", {Real(Own(recorder, v_ghostRecordList)), Real(2)}));
    }
    if (g == 45) {
        std::string buttons;
        for (int32_t object : {obj_play, obj_exit})
            for (CInstance* button : AllOf(object, false))
                buttons += " " + std::to_string(object) + "@" + std::to_string(int(button->m_x)) + "," +
                           std::to_string(int(button->m_y)) + "/" + std::to_string(int(Own(button, v_on)));
        GameReport("GAMEOVER distance=%g buttons=%s\n", Game_GlobalReal(v_Distance), buttons.c_str());
    }
    if (f == kSafety) {
        GameReport("SAFETY at=%d\n", f);
        Runner_SetExitCode(3);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

// A click on the exit button once it has risen ends the game.
void ExitStep()
{
    const int f = ++s_frame;
    if (f == 4 || f == 9)
        Click(100, 100);
    if (f == 5 || f == 10)
        Unclick(100, 100);
    if (f == kRested)
        Click(kExitX, kExitY);
    DoAStep();
    if (f == kRested)
        GameReport("EXIT clicked room=%d\n", g_CurrentRoomIndex);
    if (f > kRested)
        GameReport("AFTER exit frame %d\n", f);
    if (f == kSafety) {
        Runner_SetExitCode(3);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

// The how-to-play pages with input that arrives all in one frame: a click whose press and
// release come between two steps turns the page; then Escape, pressed and released together,
// ends the game as the page says.
void PageStep()
{
    const int f = ++s_frame;
    if (f == 4) {
        IO_OnMouseMove(100, 100);
        IO_OnMouseButtonDown(1, 100, 100);
        IO_OnMouseButtonUp(1, 100, 100);
    }
    if (f == 8) {
        IO_OnKeyDown(27, 0, false);
        IO_OnKeyUp(27, 0);
    }
    DoAStep();
    if (f == 3 || f == 5)
        GameReport("PAGE %d sprite=%d\n", f, First(obj_tut_bg) != nullptr ? First(obj_tut_bg)->m_spriteIndex : -1);
    if (f > 8)
        GameReport("AFTER escape frame %d\n", f);
    if (f == 60) {
        Runner_SetExitCode(3);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

using ChildRun = ChildRunnerRun;

class GameMenuTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        m_file = m_folder + "/data.win";
        ASSERT_TRUE(WriteGameDataFile(m_file));
    }

    // Runner_Main owns the process: the game runs in a forked child whose frames run `step`.
    ChildRun RunInChild(void (*step)()) { return RunGameInChild(m_folder, {"-game", m_file}, step); }

    std::string m_file;
};

TEST_F(GameMenuTest, MenuTourPlayButtonRecorderAndEscape)
{
    const ChildRun r = RunInChild(TourStep);
    const std::string& e = r.err;
    EXPECT_EQ(r.exitCode, 0) << e;

    // The spawner's scene at once: the wave and the menu character, put to sleep with everything
    // else (the hint too) by the tutorial overlay, which alone stays awake; the camera sized the
    // window.
    EXPECT_TRUE(Has(e, "START room=0 wave=1 pelv=1 tutbg=1 tut=0 playLive=0 playAsleep=1 spawnerAsleep=1\n")) << e;
    EXPECT_TRUE(Has(e, "CAMERA win=720 window=1280x720 views=1\n")) << e;
    EXPECT_TRUE(Has(e, "MUSIC playing=1\n")) << e;
    EXPECT_TRUE(Has(e, "SEA alpha=0.7\n")) << e;
    // The first click shows the second page; the second dismisses the overlay, wakes the room,
    // and the hint goes with it.
    EXPECT_TRUE(Has(e, "PAGE sprite=28\n")) << e;
    EXPECT_TRUE(Has(e, "DISMISSED tutbg=0 tut=0 asleep=0\n")) << e;
    // Hidden below the room for 320 steps, then shown and risen to a third of the room's height.
    EXPECT_TRUE(Has(e, "HIDDEN on=0 y=400\n")) << e;
    EXPECT_TRUE(Has(e, "RESTED play=1,120 exit=1,120 scale=1\n")) << e;
    EXPECT_TRUE(Has(e, "TITLES title=1,320,65 subtitle=1,320,85\n")) << e;
    EXPECT_TRUE(Has(e, "CLOUDS some=1\n")) << e;
    EXPECT_FALSE(Has(e, "TOO MANY")) << e;
    // Hovering swells the button to 1.3 and no further; leaving shrinks it back to 1.
    EXPECT_TRUE(Has(e, "HOVERED in=1 scale=1.3,1.3\n")) << e;
    EXPECT_TRUE(Has(e, "LEFT in=0 scale=1,1\n")) << e;
    // F4: the large window, then back to 1280 x 720 at (960 - 640, 540 - 360).
    EXPECT_TRUE(Has(e, "F4 win=1080 window=1920x1080\n")) << e;
    EXPECT_TRUE(Has(e, "F4F4 win=720 window=1280x720")) << e;
    // The play button's press starts the game room.
    EXPECT_TRUE(Has(e, "GAME room=1 at=" + std::to_string(kRested + 161) + "\n")) << e;
    // F2: on, then off with one map holding the list under "root"; on again; off with a second.
    EXPECT_TRUE(Has(e, "F2 1 record=1 frames=0 maps=0 rootIsList=0 listExists=1\n")) << e;
    EXPECT_TRUE(Has(e, "F2 2 record=0 frames=0 maps=1 rootIsList=1 listExists=1\n")) << e;
    EXPECT_TRUE(Has(e, "F2 3 record=1 frames=0 maps=1 rootIsList=1 listExists=1\n")) << e;
    EXPECT_TRUE(Has(e, "F2 4 record=0 frames=0 maps=2 rootIsList=2 listExists=1\n")) << e;
    // The game-over screen: the distance is the run's time less 1.25, a hidden play button and
    // exit button wait below the room.
    EXPECT_TRUE(Has(e, "GAMEOVER distance=0 buttons= 18@200,400/0 2@400,400/0\n")) << e;
    // Escape ended the game well before the script's own limit; no run-time error was shown.
    EXPECT_FALSE(Has(e, "SAFETY")) << e;
    EXPECT_FALSE(Has(e, "#####")) << e;
}

TEST_F(GameMenuTest, ExitButtonEndsTheGame)
{
    const ChildRun r = RunInChild(ExitStep);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "EXIT clicked room=0\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "AFTER exit frame")) << r.err;
    EXPECT_FALSE(Has(r.err, "#####")) << r.err;
}

TEST_F(GameMenuTest, OneFrameClickTurnsTheHowToPlayPageAndEscapeQuitsThere)
{
    const ChildRun r = RunInChild(PageStep);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "PAGE 3 sprite=12\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "PAGE 5 sprite=28\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "AFTER escape frame")) << r.err;
    EXPECT_FALSE(Has(r.err, "#####")) << r.err;
}

} // namespace
