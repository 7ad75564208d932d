// The world of the game on its generated data file: hazards, eggs, items, the duzere, connectors,
// bubbles, clouds, the sun and the pieces that sit on the player, and the duzere progress file
// written by the saver and read back by the loader when the game room starts. Each run happens
// in a forked child (Runner_Main owns the process); its scripted frames make instances as the
// spawners do, check what the events did and print "FAIL ..." lines for the parent.
#include <gtest/gtest.h>

#include <sys/stat.h>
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
#include "GameData/GameData.h"
#include "Code/Code_Error.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Function/Function_Game.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Entry.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "Support/Support_Platform.h"
#include "GameRunSupport.h"
#include "support/ChildRun.h"

namespace {

// ---- what the child's frames use ---------------------------------------------------------------

int s_frame = 0;
// Counts passed and failed checks alike, so the parent can tell a script that ran through from one
// that skipped its checks.
int s_checks = 0;

// The attribute makes the compiler match the arguments against the format: the format is parameter
// 2 and its values start at 3. It stands on a separate declaration because GCC does not accept it
// on a definition.
void Check(bool ok, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A failed check only prints a line and the script goes on, so one run can report several
// failures. Text beyond 511 characters is cut off. The caller's arguments are evaluated even when
// the check holds, so they must be valid in both cases.
void Check(bool ok, const char* format, ...)
{
    ++s_checks;
    if (ok)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    GameReport("FAIL frame %d: %s\n", s_frame, text);
}

// The object's create event has run when this returns: callers read the values it set straight
// away. The result may already be marked destroyed, as with an item made when no pieces remain.
CInstance* Make(int32_t object, float x, float y, const char* layer)
{
    return Command_InstanceCreateLayerNamed(object, x, y, layer, nullptr, true);
}

// The live instance of the id, or null.
CInstance* Live(int32_t id)
{
    // An instance can still be found by its id after it was marked destroyed, hence the second
    // test.
    CInstance* instance = Instance_FindById(id);
    return instance != nullptr && !instance->IsDestroyed() ? instance : nullptr;
}

int32_t CountOf(int32_t object) { return Instance_Count(object); }

CInstance* First(int32_t object) { return Instance_Find(nullptr, nullptr, object, 0); }

// The default tolerance absorbs the difference between float fields and double literals, such as
// 1.4f against 1.4. A NaN on either side gives false.
bool Near(double a, double b, double tolerance = 0.001) { return std::fabs(a - b) <= tolerance; }

// Adds the separator only where the save area's path lacks one. Without a save area the result is
// the bare file name, relative to the working folder.
std::string ProgressPath()
{
    std::string path = Win32_GetSaveAreaPath() != nullptr ? Win32_GetSaveAreaPath() : "";
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + "duzere.ini";
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Asks for the game's end and returns, so the caller must leave its own frame in order. The exit
// code is 0 even after failed checks; the parent finds those by their FAIL lines.
void Finish()
{
    GameReport("CHECKED %d\n", s_checks);
    Runner_SetExitCode(0);
    g_RoomChangeCode = kRoomChangeGameEnd;
}

// ---- script 1: the moving world and the progress file's round trip ----------------------------

struct WorldIds
{
    // Ids are kept instead of pointers because the events may destroy an instance between frames;
    // each later check looks its id up again through Live.
    int32_t hazard = 0, hazardAtEdge = 0, hazardPastEdge = 0, egg = 0, item = 0, itemAllOwned = 0, duzere = 0,
            connector = 0, connectorAtEdge = 0, bubble = 0, menuCloud = 0, outsideCloud = 0, gameCloud = 0;
    int32_t decorations[5] = {};
    // Positions read at creation, the base for the distances checked one step later.
    float hazardX = 0, eggX = 0, menuCloudX = 0, gameCloudX = 0;
} s_ids;

// The menu asks for the game room at the end of frame 8, and the checks of that room begin with
// this frame. The later phases are counted from here.
constexpr int kGameStart = 10;

// Fixes the values the events under test depend on. All five pieces are cleared before hut and
// tree are set, so the item's choice does not depend on what the player started with.
void SetUpRun(CInstance* player, CInstance* manager)
{
    Game_SetGlobalReal(v_aliveTime, 1.25);
    Game_SetOwnReal(manager, v_stuff, 3);
    for (GameVar owned : {v_hutcol, v_treecol, v_vulccol, v_fishcol, v_totcol})
        Game_SetOwnReal(player, owned, 0);
    Game_SetOwnReal(player, v_hutcol, 1);
    Game_SetOwnReal(player, v_treecol, 1);
}

// Runs one frame of the script: preparations come before DoAStep, checks of their effect after it.
// Frames below kGameStart belong to the menu and return early; from there on the player and the
// manager must exist.
void WorldStep()
{
    ++s_frame;
    const int f = s_frame;
    // The menu's tutorial overlay put everything else to sleep at the start; a player's two
    // presses take it away, here it goes at once so that the presses below reach the sun.
    if (f == 2) {
        Instance_ActivateAll();
        if (CInstance* overlay = First(obj_tut_bg)) {
            RValue target = RValue_MakeReal(overlay->m_id);
            Instance_DestroyDirect(overlay, overlay, 1, &target);
        }
    }
    // Menu room: the sun makes it day; two presses on it give night, then day again.
    if (f == 2) {
        Check(Near(Game_GlobalReal(v_day), 1), "day after the sun's creation is %g", Game_GlobalReal(v_day));
        CInstance* cloud = Make(obj_cloud, 300, 100, "Clouds");
        s_ids.menuCloud = cloud->m_id;
        // The spd may be any of three values, so the check after the step uses the cloud's own
        // value and not a fixed distance.
        const double spd = Game_OwnReal(cloud, v_spd);
        const float frame = cloud->m_imageIndex;
        Check(spd == 1 || spd == 2 || spd == 3, "menu cloud spd %g", spd);
        Check(frame == 0 || frame == 1 || frame == 2 || frame == 3, "menu cloud frame %g", double(frame));
        // Read before DoAStep, which moves the cloud in this same frame.
        s_ids.menuCloudX = cloud->m_x;
        s_ids.outsideCloud = Make(obj_cloud, -500, 100, "Clouds")->m_id;
    }
    // A press on the sun (the window-to-room mapping of presses through the menu camera's view is
    // the menu's own test): its left-press event.
    if (f == 3 || f == 6) {
        if (CInstance* sun = First(obj_sun))
            Event_PerformForInstance(sun, sun, EVENT_MOUSE, 4);
    }

    DoAStep();

    if (f == 2) {
        CInstance* cloud = Live(s_ids.menuCloud);
        Check(cloud != nullptr && Near(cloud->m_x, s_ids.menuCloudX - Game_OwnReal(cloud, v_spd)),
              "the menu cloud moves left by its spd");
    }
    // Frame 5 lies between the presses of frames 3 and 6 and so sees the effect of the first
    // alone; frame 8 sees both.
    if (f == 5)
        Check(Near(Game_GlobalReal(v_day), 0), "one press on the sun: day is %g", Game_GlobalReal(v_day));
    if (f == 8)
        Check(Near(Game_GlobalReal(v_day), 1), "two presses on the sun: day is %g", Game_GlobalReal(v_day));
    if (f == 5)
        Check(Live(s_ids.outsideCloud) == nullptr, "a cloud outside the room is destroyed");
    if (f == 8) {
        // Checked before the room change is requested, so the loader is known to start without a
        // file.
        Check(!FileExists(ProgressPath()), "no progress file before a death (%s)", ProgressPath().c_str());
        g_RoomChangeCode = kGameDataPlayRoom;
    }
    if (f < kGameStart)
        return;

    CInstance* player = First(obj_pelvara);
    CInstance* manager = First(obj_gameManager);
    // The later phases read both pointers. Ending the run here gives the parent a FAIL line
    // instead of a crash in the child.
    if (player == nullptr || manager == nullptr) {
        Check(false, "the game room has no player or no manager");
        Finish();
        return;
    }
    // The game room's first frame: the loader found no file.
    if (f == kGameStart) {
        Check(CountOf(obj_loader) == 0, "the loader destroys itself");
        for (GameVar v : {v_duzerehut, v_duzerefish, v_duzerevulc, v_duzeretree, v_duzeretot, v_duzereppl})
            Check(Near(Game_GlobalReal(v), 0), "duzere global %d without a file is %g", int(v), Game_GlobalReal(v));
        Check(!FileExists(ProgressPath()), "reading creates no file");
    }
}

} // namespace

// Script 1 continues in a second function, so each phase stays readable.
namespace {

// Prepares the next frame: what is made here first steps in the following DoAStep and is checked
// by WorldCheckAfter one frame later.
void WorldPlay()
{
    const int f = s_frame;
    CInstance* player = First(obj_pelvara);
    CInstance* manager = First(obj_gameManager);
    if (f == kGameStart + 1) {
        SetUpRun(player, manager);
        CInstance* hazard = Make(obj_hazzard, 600, 20, "Hazzards");
        s_ids.hazard = hazard->m_id;
        s_ids.hazardX = hazard->m_x;
        // This pair straddles the limit of -100: after one step the first must still live and the
        // second must be gone.
        s_ids.hazardAtEdge = Make(obj_hazzard, -100, 20, "Hazzards")->m_id;
        s_ids.hazardPastEdge = Make(obj_hazzard, -100.5f, 20, "Hazzards")->m_id;
        CInstance* egg = Make(obj_egg, 600, 40, "Hazzards");
        s_ids.egg = egg->m_id;
        s_ids.eggX = egg->m_x;
        CInstance* item = Make(obj_Item, 600, 20, "Instances");
        s_ids.item = item->m_id;
        Check(Near(item->m_imageXScale, 1.4) && Near(item->m_imageYScale, 1.4), "an item's scale is 1.4");
        // The duzere takes the last run's pieces and its speed at creation.
        Game_SetGlobalReal(v_duzerehut, 1);
        Game_SetGlobalReal(v_duzeretree, 0);
        Game_SetGlobalReal(v_duzerefish, 1);
        Game_SetGlobalReal(v_duzerevulc, 0);
        Game_SetGlobalReal(v_duzeretot, 0);
        Game_SetGlobalReal(v_duzereppl, 2);
        // Made after the globals are set, because the create event copies them. The mix of 1, 0
        // and 2 shows that the values were taken over and not merely left at a default.
        CInstance* duzere = Make(obj_muln_duzere, 600, 200, "Instances");
        s_ids.duzere = duzere->m_id;
        Check(Near(Game_OwnReal(duzere, v_hut), 1) && Near(Game_OwnReal(duzere, v_tree), 0) &&
                  Near(Game_OwnReal(duzere, v_fish), 1) && Near(Game_OwnReal(duzere, v_ppl), 2) &&
                  Near(Game_OwnReal(duzere, v_pop), 0),
              "the duzere copies the last run's pieces");
        Check(Near(duzere->m_speed, -7.5) && Near(duzere->m_imageIndex, 4) && duzere->m_imageSpeed == 0,
              "the duzere: speed %g, frame %g", double(duzere->m_speed), double(duzere->m_imageIndex));
        Game_SetGlobalReal(v_duzeretree, 1); // later wins change nothing
        CInstance* connector = Make(obj_connector, 0, 60, "Instances");
        s_ids.connector = connector->m_id;
        Check(Near(Game_OwnReal(connector, v_owner), -4), "a connector starts without an owner");
        Game_SetOwnReal(connector, v_owner, s_ids.hazard);
        // Two pixels a step take it from -49 to -51 in the next frame, past the limit of -50; the
        // frame after that must find it gone.
        CInstance* atEdge = Make(obj_connector, -49, 60, "Instances");
        s_ids.connectorAtEdge = atEdge->m_id;
        int32_t n = 0;
        // The list must not outgrow the five places of s_ids.decorations. All start at (10, 10),
        // so finding them on the player later shows that they follow it.
        for (int32_t object : {obj_hut, obj_vul, obj_totem, obj_tree, obj_fish})
            s_ids.decorations[n++] = Make(object, 10, 10, "Instances")->m_id;
        CInstance* bubble = Make(obj_bubble, 600, 10, "Instances");
        s_ids.bubble = bubble->m_id;
        Check(bubble->m_imageXScale == 0 && bubble->m_imageYScale == 0, "a bubble's scale is 0");
        CInstance* cloud = Make(obj_cloud, 300, 100, "Clouds");
        s_ids.gameCloud = cloud->m_id;
        // The kind is looked at instead of the number, because a value that was never set has no
        // meaningful number to compare.
        const RValueKind spd = Game_Own(cloud, v_spd)->Kind();
        Check(spd == VALUE_UNSET || spd == VALUE_UNDEFINED, "a cloud outside the menu room picks no spd");
        Game_SetOwnReal(cloud, v_spd, 2); // as its creator does
        s_ids.gameCloudX = cloud->m_x;
        // An item made while no pieces remain destroys itself at once.
        Game_SetOwnReal(manager, v_stuff, 0);
        CInstance* none = Make(obj_Item, 600, 20, "Instances");
        // The pointer is used at once, in the same frame, while the destroyed instance can still
        // be read.
        Check(none->IsDestroyed(), "an item made with stuff 0 destroys itself");
        // Put back so that the instances made above take their next step with pieces remaining.
        Game_SetOwnReal(manager, v_stuff, 3);
    }
    // An item made while every piece is owned.
    if (f == kGameStart + 2) {
        // WorldCheckAfter has already looked at the first item in this frame, so changing the
        // ownership now cannot disturb that check.
        for (GameVar owned : {v_hutcol, v_treecol, v_vulccol, v_fishcol, v_totcol})
            Game_SetOwnReal(player, owned, 1);
        Game_SetOwnReal(manager, v_stuff, 3);
        s_ids.itemAllOwned = Make(obj_Item, 600, 20, "Instances")->m_id;
    }
}

// Checks what WorldPlay set up one frame earlier, then makes the changes that the following
// frame's checks need. It has to run before WorldPlay, which alters the player's pieces in the
// same frame that the first item is checked.
void WorldCheckAfter()
{
    const int f = s_frame;
    CInstance* player = First(obj_pelvara);
    if (f == kGameStart + 2) {
        // Read back from the game, so the expected speeds follow its current value. At 1.25 a
        // hazard goes 10 left in a step, an egg 12.5 and an item 7.5.
        const double aliveTime = Game_GlobalReal(v_aliveTime);
        const CInstance* hazard = Live(s_ids.hazard);
        const CInstance* egg = Live(s_ids.egg);
        Check(hazard != nullptr && Near(hazard->m_speed, -8 * aliveTime) &&
                  Near(hazard->m_x, s_ids.hazardX - 8 * aliveTime),
              "a hazard moves 8 x aliveTime left");
        Check(egg != nullptr && Near(egg->m_speed, -10 * aliveTime) && Near(egg->m_x, s_ids.eggX - 10 * aliveTime),
              "an egg moves 10 x aliveTime left");
        // It has moved left in this step and still lives: the limit is tested against the position
        // before the move. That is why its end is expected one frame later.
        Check(Live(s_ids.hazardAtEdge) != nullptr, "a hazard at x = -100 stays");
        Check(Live(s_ids.hazardPastEdge) == nullptr, "a hazard at x = -100.5 is destroyed");
        const CInstance* item = Live(s_ids.item);
        // The fallback of -1 is needed because the argument is evaluated even when the item is
        // missing.
        Check(item != nullptr && item->m_spriteIndex == 18, "hut and tree owned: the hut item turns volcano (%d)",
              item != nullptr ? item->m_spriteIndex : -1);
        Check(item != nullptr && Near(item->m_speed, -6 * aliveTime), "an item moves 6 x aliveTime left");
        const CInstance* connector = Live(s_ids.connector);
        // hazardX is the owner's position before this step's move, and the connector is placed
        // from that one. With an owner that began at 600 it stands at 940, although the owner
        // itself has moved on.
        Check(connector != nullptr && Near(connector->m_x, s_ids.hazardX + 340),
              "a connector sits 340 right of its owner (x %g)", connector != nullptr ? double(connector->m_x) : 0);
        const CInstance* atEdge = Live(s_ids.connectorAtEdge);
        Check(atEdge != nullptr && Near(atEdge->m_x, -51), "an ownerless connector at -49 drifts to -51");
        for (int32_t id : s_ids.decorations) {
            const CInstance* decoration = Live(id);
            // The x must match closely, while the y may differ by up to 16 pixels.
            Check(decoration != nullptr && Near(decoration->m_x, player->m_x) && Near(decoration->m_y, player->m_y, 16),
                  "decoration %d sits on the player", id);
        }
        Check(Live(s_ids.bubble) == nullptr, "a bubble out of the sea is destroyed");
        const CInstance* cloud = Live(s_ids.gameCloud);
        Check(cloud != nullptr && Near(cloud->m_x, s_ids.gameCloudX - 2), "a game-room cloud moves left by its spd");
        const CInstance* duzere = Live(s_ids.duzere);
        Check(duzere != nullptr && Near(duzere->m_speed, -7.5), "the duzere keeps its speed");
        // The owner goes: the connector drifts from where it was.
        Instance_Destroy(nullptr, nullptr, s_ids.hazard, false);
        // From here on hazardX holds the connector's position, the base for the next frame's drift
        // of 2. Without a connector the 0 does no harm, since the next check fails on the null
        // first.
        s_ids.hazardX = connector != nullptr ? connector->m_x : 0;
    }
    if (f == kGameStart + 3) {
        const CInstance* item = Live(s_ids.itemAllOwned);
        // The player has owned all five pieces since the previous frame, so no unowned piece is
        // left to turn into and the sprite must be the hut's again.
        Check(item != nullptr && item->m_spriteIndex == 31, "every piece owned: the item goes round to the hut (%d)",
              item != nullptr ? item->m_spriteIndex : -1);
        Check(Live(s_ids.connectorAtEdge) == nullptr, "a connector past -50 is destroyed");
        const CInstance* connector = Live(s_ids.connector);
        Check(connector != nullptr && Near(connector->m_x, s_ids.hazardX - 2), "an orphaned connector drifts 2 left");
        Check(Live(s_ids.hazardAtEdge) == nullptr, "the hazard left of -100 goes in the next step");
        const CInstance* duzere = Live(s_ids.duzere);
        // The global for the tree was set to 1 after the duzere was made, so a 0 here proves a
        // copy and not a live read. The cast only serves Game_OwnReal's parameter type.
        Check(duzere != nullptr && Near(Game_OwnReal(const_cast<CInstance*>(duzere), v_tree), 0),
              "the duzere keeps its own pieces");
    }
    // The death: the saver writes the run, clears the staging and goes.
    if (f == kGameStart + 4) {
        CInstance* manager = First(obj_gameManager);
        // The all-owned case left every piece at 1, so all are cleared before the two for this
        // save are set.
        for (GameVar owned : {v_hutcol, v_treecol, v_vulccol, v_fishcol, v_totcol})
            Game_SetOwnReal(player, owned, 0);
        Game_SetOwnReal(player, v_hutcol, 1);
        Game_SetOwnReal(player, v_fishcol, 1);
        Game_SetOwnReal(manager, v_stuff, 3);
        Game_SetGlobalReal(v_Distance, 42.5);
        // The saver does its whole work in its create event, so the file and the globals can be
        // checked as soon as Make returns.
        CInstance* saver = Make(obj_saver, player->m_x, player->m_y, "Instances");
        Check(saver->IsDestroyed() && CountOf(obj_saver) == 0, "the saver destroys itself");
        for (GameVar staging : {v_hut, v_fish, v_vulc, v_tree, v_tot})
            Check(Near(Game_GlobalReal(staging), 0), "staging global %d is cleared", int(staging));
        const std::string text = ReadTextFile(ProgressPath());
        // Each value is stored as quoted text with six decimals, and lines end in CR LF. The 3 in
        // ppl comes from the manager's stuff and the 42.5 in dis from the Distance global.
        for (const char* line :
             {"[items]\r\n", "hut=\"1.000000\"\r\n", "fish=\"1.000000\"\r\n", "vulc=\"0.000000\"\r\n",
              "tree=\"0.000000\"\r\n", "tot=\"0.000000\"\r\n", "ppl=\"3.000000\"\r\n", "dis=\"42.500000\"\r\n"})
            Check(text.find(line) != std::string::npos, "the file holds %s", line);
        // A second save overwrites the values; the section stays single.
        Game_SetOwnReal(player, v_fishcol, 0);
        Game_SetOwnReal(player, v_totcol, 1);
        Make(obj_saver, player->m_x, player->m_y, "Instances");
        const std::string second = ReadTextFile(ProgressPath());
        // One value falls from 1 to 0 and the other rises from 0 to 1, so neither a kept old value
        // nor a merge of both saves would pass.
        Check(second.find("fish=\"0.000000\"") != std::string::npos &&
                  second.find("tot=\"1.000000\"") != std::string::npos,
              "a second save overwrites");
        // The first and the last occurrence are at the same place only when there is no second
        // one.
        Check(second.find("[items]") == second.rfind("[items]"), "one section after two saves");
        // Asks for the same room again, so that its loader runs in the next frame's step and finds
        // the file.
        g_RoomChangeCode = kGameDataPlayRoom;
    }
    // The game room again: the loader reads what the saver wrote.
    if (f == kGameStart + 5) {
        // These are the second save's values: tot is 1 and fish is 0, the reverse of the first
        // save. The distance comes back under another name, from the key dis into the spawn
        // global.
        const struct
        {
            GameVar v;
            double value;
        } expected[] = {{v_duzerehut, 1}, {v_duzerefish, 0}, {v_duzerevulc, 0}, {v_duzeretree, 0},
                        {v_duzeretot, 1}, {v_duzereppl, 3},  {v_spawn, 42.5}};
        for (const auto& e : expected)
            Check(Near(Game_GlobalReal(e.v), e.value), "global %d read back as %g, not %g", int(e.v),
                  Game_GlobalReal(e.v), e.value);
    }
    // The room plays on for 235 frames after the last check, so an error raised in that time still
    // shows in the child's report.
    if (f == kGameStart + 240)
        Finish();
}

void WorldScript()
{
    WorldStep();
    // WorldStep may have ended the run because the player or the manager was missing, and both
    // phases read them without a test of their own. The upper bound includes the frame in which
    // WorldPlay calls Finish.
    if (s_frame > kGameStart && s_frame <= kGameStart + 240 && First(obj_pelvara) != nullptr &&
        First(obj_gameManager) != nullptr) {
        // WorldStep ran the frame; the phases set up the next one and check this one.
        WorldCheckAfter();
        WorldPlay();
    }
}

// ---- script 2: a hand-edited file ----------------------------------------------------------

void EditedFileScript()
{
    // The file is written before the room change is requested, because the loader reads it once,
    // when the game room starts. The checks follow in the next frame.
    ++s_frame;
    if (s_frame == 2) {
        const std::string path = ProgressPath();
        // The save folder need not exist before the first save. The part of the path up to its
        // last slash is the folder; the quotes keep a path with spaces in one piece.
        std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
        std::ofstream out(path, std::ios::binary);
        // Covers three cases at once: hut holds text, vulc and dis hold numbers, and fish has no
        // line at all.
        out << "[items]\r\nhut=\"abc\"\r\nvulc=\"1.000000\"\r\ndis=\"7.000000\"\r\n";
        // Closed by hand so that the buffered text is in the file before DoAStep lets the loader
        // open it.
        out.close();
        g_RoomChangeCode = kGameDataPlayRoom;
    }
    DoAStep();
    if (s_frame == 3) {
        // The parent expects exactly four checks from this script, so its number has to change
        // along with these.
        Check(Near(Game_GlobalReal(v_duzerehut), 0), "a text value reads as 0");
        Check(Near(Game_GlobalReal(v_duzerefish), 0), "a missing key reads as 0");
        Check(Near(Game_GlobalReal(v_duzerevulc), 1), "a present key is read");
        Check(Near(Game_GlobalReal(v_spawn), 7), "dis is read into spawn");
        Finish();
    }
}

// ---- script 3: a saver with no player ----------------------------------------------------------

void SaverWithoutPlayerScript()
{
    // The expected course ends inside frame 4: the saver's create event reads the missing player,
    // and the run-time error ends the process. What follows that call is reached only if the error
    // does not come, and Finish then gives an exit code of 0, which fails the test.
    ++s_frame;
    if (s_frame == 2)
        g_RoomChangeCode = kGameDataPlayRoom;
    if (s_frame == 4) {
        // An object index is passed here where the world script passes an instance id, so the
        // player goes without its id being known.
        Instance_Destroy(nullptr, nullptr, obj_pelvara, false);
        // The two reports bracket the creation: the first without the second shows that the run
        // stopped inside Make.
        GameReport("SAVING\n");
        Make(obj_saver, 100, 100, "Instances");
        GameReport("SAVED\n");
    }
    DoAStep();
    if (s_frame == 6) {
        GameReport("FILE %d\n", int(FileExists(ProgressPath())));
        Finish();
    }
}

// ---- the parent ----------------------------------------------------------------------------

struct ChildRun
{
    int exitCode = -1;
    // Despite its name this holds the error text, the standard output and the log one after the
    // other, so a single search covers all three.
    std::string err;
};

class GameWorldTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        // A fatal assertion in the base's SetUp returns only from that function, so it has to be
        // asked about here before the folder is used.
        if (HasFatalFailure())
            return;
        m_file = m_folder + "/data.win";
        ASSERT_TRUE(WriteGameDataFile(m_file));
    }

    ChildRun Run(void (*script)())
    {
        // The hook at the end zeroes both counters. The scripts raise s_frame before they use it,
        // so their first frame is number 1.
        ChildRunnerRun run = RunGameInChild(m_folder, {"-game", m_file, "-debugoutput", m_folder + "/log.txt"}, script,
                                            [] {
                                                s_frame = 0;
                                                s_checks = 0;
                                            });
        return ChildRun{run.exitCode, run.err + "\n--- out ---\n" + run.out + "\n--- log ---\n" + run.log};
    }

    std::string m_file;
};

// Under the sanitizer build a child's report lands in its error text. A run that a run-time error
// ends leaves the process through exit() with the game still loaded, so only memory errors count
// there, not what the leak check finds.
void ExpectNoSanitizerReport(const ChildRun& r, bool leaksCount = true)
{
    // The short word also matches a leak report. The longer one matches only the memory errors
    // that AddressSanitizer itself reports.
    EXPECT_FALSE(Has(r.err, leaksCount ? "Sanitizer" : "ERROR: AddressSanitizer")) << r.err;
}

int Checked(const std::string& text)
{
    // Finish prints this line, so -1 means that the script never reached it. The 8 skips the word
    // and its space: "CHECKED 4" gives 4.
    const size_t at = text.find("CHECKED ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 8);
}

TEST_F(GameWorldTest, HazardsEggsItemsConnectorsAndScenerySpawnMoveAndGoAndTheProgressFileRoundTrips)
{
    const ChildRun r = Run(WorldScript);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Has(r.err, "FAIL ")) << r.err;
    // No error report (its rule is 92 '#'; the start-up's working-folder banner has 73).
    EXPECT_FALSE(Has(r.err, std::string(92, '#'))) << r.err;
    // Guards against a script that ended early: with too few checks made, the absence of FAIL
    // lines would prove little.
    EXPECT_GT(Checked(r.err), 60) << r.err;
    ExpectNoSanitizerReport(r);
}

TEST_F(GameWorldTest, AHandEditedProgressFileReadsTextAndMissingKeysAsZero)
{
    const ChildRun r = Run(EditedFileScript);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Has(r.err, "FAIL ")) << r.err;
    EXPECT_EQ(Checked(r.err), 4) << r.err;
    ExpectNoSanitizerReport(r);
}

TEST_F(GameWorldTest, ASaverWithoutAPlayerStopsAtTheReadAndWritesNothing)
{
    const ChildRun r = Run(SaverWithoutPlayerScript);
    // The run-time error gives 1, whereas a script that reaches Finish gives 0.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "SAVING\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "SAVED\n")) << r.err;
    // The error report must name the saver's create event, which shows that the run stopped there
    // and not at some other failure.
    EXPECT_TRUE(Has(r.err, "kzl_Object_obj_saver_Create_0 (line 1)")) << r.err;
    EXPECT_FALSE(Has(r.err, "FILE 1")) << r.err;
    ExpectNoSanitizerReport(r, false);
}

} // namespace
