// One run of play on the generated data file, end to end: the game starts in the game room and a
// script of input and placed instances drives the player (floating, jumps with up, W and space,
// dives with down held and S, hazards, eggs and items put in its way, its last heart taken) while
// the game manager paces its spawns; R then restarts the game at the menu room. The run happens
// in a forked child (the runner owns the process); its frames print what they see on standard
// error and the parent reads the lines.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../game/Game_Link.h"
#include "../../game/Game_Support.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "GameData/GameData.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Entry.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Support/Support_Frame.h"
#include "Runner/Runner_Link.h"
#include "GameRunSupport.h"
#include "support/ChildRun.h"

namespace {

// ---- the child's side ---------------------------------------------------------------------------

int s_frame = 0;
int s_game = -1;             // steps done in the game room (-1 before it)
std::vector<int32_t> s_mine; // instances the script placed
std::set<std::string> s_texts;
BuiltinFunction s_drawText = nullptr;

// draw_text as the game calls it: every text seen for the first time is reported with the step.
void RecordDrawText(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (argc >= 3) {
        const char* text = RValue_GetStringText(&args[2]);
        if (text != nullptr && s_texts.insert(text).second)
            GameReport("TEXT g=%d %s\n", s_game, text);
    }
    s_drawText(result, self, other, argc, args);
}

double Own(CInstance* instance, GameVar v) { return RValue_ToReal(instance->GetCell(Game_VarId(v))); }
void SetOwn(CInstance* instance, GameVar v, double x) { Game_StoreReal(instance->GetCellForWrite(Game_VarId(v)), x); }

CInstance* Player() { return Instance_Find(nullptr, nullptr, obj_pelvara, 0); }
CInstance* Manager() { return Instance_Find(nullptr, nullptr, obj_gameManager, 0); }

bool Mine(int32_t id)
{
    for (int32_t m : s_mine)
        if (m == id)
            return true;
    return false;
}

// Places an instance of the object on the player (its create event runs), as the script's own.
CInstance* PlaceOnPlayer(int32_t object)
{
    CInstance* player = Player();
    CInstance* made = Command_InstanceCreateLayerNamed(object, player->m_x, player->m_y, "Hazzards", nullptr, true);
    if (made != nullptr)
        s_mine.push_back(made->m_id);
    return made;
}

// What the manager spawned this step is reported, then taken away so that the player's checks
// stay exact: hazards and eggs with their height and sprite, items, the last run's duzere.
void ReportAndClearSpawns()
{
    for (int32_t object : {int32_t(obj_hazzard), int32_t(obj_egg), int32_t(obj_Item), int32_t(obj_muln_duzere)}) {
        std::vector<CInstance*> found;
        for (int32_t n = 0; CInstance* instance = Instance_Find(nullptr, nullptr, object, n); ++n)
            if (!Mine(instance->m_id))
                found.push_back(instance);
        for (CInstance* instance : found) {
            GameReport("SPAWN g=%d object=%d y=%g sprite=%d imagespeed=%g\n", s_game, object, double(instance->m_y),
                       instance->m_spriteIndex, double(instance->m_imageSpeed));
            Instance_Destroy(nullptr, nullptr, instance->m_id, false);
        }
    }
}

void ReportPlayer(const char* tag)
{
    CInstance* p = Player();
    if (p == nullptr) {
        GameReport("%s g=%d no player\n", tag, s_game);
        return;
    }
    const RValue* doing = p->GetCell(Game_VarId(v_doing));
    GameReport("%s g=%d y=%g vspd=%g doing=%lld/%u under=%g hp=%g iframe=%g sprite=%d alarm0=%d blend=%u\n", tag,
               s_game, double(p->m_y), Own(p, v_vspd), static_cast<long long>(doing->v64), doing->Kind(),
               Own(p, v_under), Own(p, v_hp), Own(p, v_iframe), p->m_spriteIndex, p->m_alarms[0], p->m_imageBlend);
}

void PlayStep()
{
    ++s_frame;
    if (s_game >= 0)
        ++s_game;
    const int g = s_game;
    // Input before the step: it is latched at the step's start.
    switch (g) {
    case 10: IO_OnKeyDown(38, 0, false); break; // up: jump
    case 11: IO_OnKeyUp(38, 0); break;
    case 45: IO_OnKeyDown(87, 0, false); break; // W: jump
    case 46: IO_OnKeyUp(87, 0); break;
    case 80: IO_OnKeyDown(32, 0, false); break; // space: jump
    case 81: IO_OnKeyUp(32, 0); break;
    case 115: // up with down held: a dive, no jump
        IO_OnKeyDown(38, 0, false);
        IO_OnKeyDown(40, 0, false);
        break;
    case 116: IO_OnKeyUp(38, 0); break;
    case 141: IO_OnKeyUp(40, 0); break;
    case 180: IO_OnKeyDown(83, 0, false); break; // S: one diving step
    case 181: IO_OnKeyUp(83, 0); break;
    case 450: IO_OnKeyDown(82, 0, false); break; // R: restart
    case 451: IO_OnKeyUp(82, 0); break;
    default: break;
    }

    DoAStep();

    if (s_frame == 1) {
        // Straight into the game room; draw_text is watched from here on.
        s_drawText = nullptr;
        Function_GetByIndex(Function_FindBuiltin("draw_text"), nullptr, &s_drawText, nullptr);
        if (s_drawText != nullptr)
            Function_SetByName("draw_text", RecordDrawText);
        g_RoomChangeCode = kGameDataPlayRoom;
        s_game = 0;
        return;
    }
    if (g > 449) {
        if (g == 452) {
            GameReport("RESTARTED g=%d room=%d running=%d\n", g, g_CurrentRoomIndex, int(g_GameRunning.load()));
            Runner_SetExitCode(0);
            g_RoomChangeCode = kRoomChangeGameEnd;
        }
        return;
    }
    if (g_CurrentRoomIndex != kGameDataPlayRoom || Player() == nullptr || Manager() == nullptr) {
        GameReport("LOST g=%d room=%d\n", g, g_CurrentRoomIndex);
        Runner_SetExitCode(3);
        g_RoomChangeCode = kRoomChangeGameEnd;
        return;
    }
    ReportAndClearSpawns();

    CInstance* player = Player();
    CInstance* manager = Manager();
    GameReport("ALIVE g=%d %.9f distance=%g stuff=%g clouds=%d\n", g, Game_GlobalReal(v_aliveTime),
               Game_GlobalReal(v_Distance), Own(manager, v_stuff), Instance_Count(obj_cloud));
    if (g == 5 || (g >= 10 && g <= 12) || g == 44 || g == 45 || g == 79 || g == 80 || g == 114 || g == 115 ||
        g == 140 || g == 141 || g == 175 || g == 180 || g == 181 || (g >= 220 && g <= 246) || g == 300 ||
        (g >= 400 && g <= 412) || g == 432 || g == 445)
        ReportPlayer("PLAYER");
    if (g == 115 || g == 140)
        GameReport("BUBBLES g=%d %d\n", g, Instance_Count(obj_bubble));

    // Things put in the player's way (they meet it in the next step's collision pass).
    switch (g) {
    case 220: PlaceOnPlayer(obj_hazzard); break;
    case 225: PlaceOnPlayer(obj_hazzard); break;
    case 230: PlaceOnPlayer(obj_egg); break;
    case 235: PlaceOnPlayer(obj_egg); break;
    case 240:
        if (CInstance* item = PlaceOnPlayer(obj_Item))
            Game_SetBuiltinReal(item, bv_sprite_index, 31); // a hut
        break;
    case 430: PlaceOnPlayer(obj_egg); break;
    default: break;
    }
    // Hazards placed by the script are taken away after their step; the others went themselves.
    if (g == 221 || g == 226) {
        for (int32_t id : s_mine) {
            CInstance* i = Instance_FindById(id);
            if (i != nullptr && i->m_objectIndex == obj_hazzard && !i->IsDestroyed())
                Instance_Destroy(nullptr, nullptr, id, false);
        }
    }
    if (g == 231 || g == 236 || g == 241 || g == 431)
        GameReport("LEFT g=%d mine=%d\n", g, [] {
            int live = 0;
            for (int32_t id : s_mine)
                if (CInstance* i = Instance_FindById(id); i != nullptr && !i->IsDestroyed())
                    ++live;
            return live;
        }());
    if (g == 241)
        GameReport("ITEM g=%d hut=%g hutcol=%g tree=%g stuff=%g\n", g, Own(player, v_hut), Own(player, v_hutcol),
                   Own(player, v_tree), Own(manager, v_stuff));
    if (g == 250)
        Game_SetGlobalReal(v_aliveTime, 1.39993); // the last run's duzere is two steps away
    if (g == 410)
        SetOwn(player, v_hp, 0); // the last heart
    if (g == 411 || g == 445)
        GameReport("OVER g=%d gameover=%d saver=%d image=%g imagespeed=%g people=%d\n", g, Instance_Count(obj_gameOver),
                   Instance_Count(obj_saver), double(player->m_imageIndex), double(player->m_imageSpeed),
                   Instance_Count(obj_people));
    if (g == 440)
        SetOwn(manager, v_stuff, 0); // every kind collected
    if (g == 441)
        GameReport("PEOPLE g=%d %d\n", g, Instance_Count(obj_people));
}

// ---- the parent's side ------------------------------------------------------------------------

struct PlayRun
{
    int exitCode = -1;
    std::string err; // the frames' reports
    std::string out; // the output console (show_debug_message)
};

class GamePlayTest : public ScratchFolderTest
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

    PlayRun Run()
    {
        const ChildRunnerRun run = RunGameInChild(m_folder, {"-game", m_file}, PlayStep);
        return PlayRun{run.exitCode, run.err, run.out};
    }

    std::string m_file;
};

// The report line that starts with `prefix` (empty when there is none).
std::string Line(const std::string& text, const std::string& prefix)
{
    const size_t at = text.find(prefix);
    if (at == std::string::npos)
        return {};
    return text.substr(at, text.find('\n', at) - at);
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

TEST_F(GamePlayTest, OneRunFromTheFirstStepToTheEndTextAndBackToTheMenu)
{
    const PlayRun r = Run();
    const std::string all = r.err + "\n--- output ---\n" + r.out;
    ASSERT_EQ(r.exitCode, 0) << all;
    EXPECT_FALSE(Has(r.err, "LOST ")) << all;
    EXPECT_FALSE(Has(r.err + r.out, "#####")) << all;

    // Floating: the player rests on the sea at the height the room placed it.
    EXPECT_TRUE(Has(r.err, "PLAYER g=5 y=215 vspd=0 doing=0/10 under=0 hp=3 iframe=0 sprite=33 ")) << all;
    // Up, W and space each start a jump from rest: -40 at once, moved at the next step, then gravity.
    EXPECT_TRUE(Has(r.err, "PLAYER g=10 y=215 vspd=-40 doing=0/10 ")) << all;
    EXPECT_TRUE(Has(r.err, "PLAYER g=11 y=175 vspd=-37 ")) << all;
    EXPECT_TRUE(Has(r.err, "PLAYER g=12 y=138 vspd=-34 ")) << all;
    EXPECT_TRUE(Has(r.err, "PLAYER g=44 y=215 vspd=0 ")) << all; // landed again on the sea
    EXPECT_TRUE(Has(r.err, "PLAYER g=45 y=215 vspd=-40 ")) << all;
    EXPECT_TRUE(Has(r.err, "PLAYER g=79 y=215 vspd=0 ")) << all;
    EXPECT_TRUE(Has(r.err, "PLAYER g=80 y=215 vspd=-40 ")) << all;
    // Up together with down held dives instead; the dive ends on the lower floor, with bubbles.
    EXPECT_TRUE(Has(r.err, "PLAYER g=114 y=215 vspd=0 ")) << all;
    EXPECT_TRUE(Has(r.err, "PLAYER g=115 y=215 vspd=3 doing=2/10 under=1 ")) << all;
    EXPECT_TRUE(Has(r.err, "PLAYER g=140 y=290 vspd=0 doing=2/10 under=1 ")) << all;
    EXPECT_EQ(Line(r.err, "BUBBLES g=115 "), "BUBBLES g=115 1") << all;
    const std::string bubbles = Line(r.err, "BUBBLES g=140 ");
    EXPECT_TRUE(bubbles == "BUBBLES g=140 1" || bubbles == "BUBBLES g=140 2") << all; // at most one more
    // Released: swimming again, rising 10 a step while below 190, on top of the swimming moves.
    EXPECT_TRUE(Has(r.err, "PLAYER g=141 y=280 vspd=0 doing=0/10 under=1 ")) << all;
    EXPECT_TRUE(Has(r.err, "PLAYER g=175 y=184 vspd=9 doing=0/10 under=1 ")) << all;
    // S pressed: one diving step only.
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=180 "), "doing=2/10 under=1 ")) << all;
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=181 "), "doing=0/10 under=1 ")) << all;
    // The rise is tested after the fall of the step, which never ends above 190 here: the player
    // bobs between the surface and 183 (the statements' order; under stays set).
    const char* bobbing[] = {"g=223 y=188 vspd=6 ",  "g=224 y=184 vspd=9 ",  "g=225 y=183 vspd=12 ",
                             "g=226 y=185 vspd=15 ", "g=227 y=190 vspd=18 ", "g=228 y=198 vspd=21 ",
                             "g=229 y=205 vspd=0 ",  "g=230 y=195 vspd=3 "};
    for (const char* step : bobbing)
        EXPECT_TRUE(Has(r.err, std::string("PLAYER ") + step + "doing=0/10 under=1 ")) << step << "\n" << all;

    // A hazard costs a heart, the hurt sprite, grey, and 180 steps of invulnerability.
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=220 "), "hp=3 iframe=0 sprite=33 alarm0=-1 ")) << all;
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=221 "), "hp=2 iframe=1 sprite=8 alarm0=180 ")) << all;
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=222 "), "hp=2 iframe=1 sprite=8 alarm0=179 blend=8421504")) << all;
    // A second one while invulnerable changes nothing.
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=226 "), "hp=2 iframe=1 sprite=8 ")) << all;
    // An egg is taken and gives the heart back; at full health it is taken all the same.
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=231 "), "hp=3 ")) << all;
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=236 "), "hp=3 ")) << all;
    // A hut item: "collision", the piece on the back, one kind fewer for the manager.
    EXPECT_EQ(Line(r.err, "ITEM g=241 "), "ITEM g=241 hut=1 hutcol=1 tree=0 stuff=4") << all;
    EXPECT_EQ(Line(r.err, "LEFT g=231 "), "LEFT g=231 mine=0") << all;
    EXPECT_EQ(Line(r.err, "LEFT g=236 "), "LEFT g=236 mine=0") << all;
    EXPECT_EQ(Line(r.err, "LEFT g=241 "), "LEFT g=241 mine=0") << all;
    EXPECT_EQ(Count(r.out, "collision\n"), 1u) << all;
    // The invulnerability ends with alarm 0: the normal sprite, white again from the next draw.
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=400 "), "iframe=1 sprite=8 alarm0=1 ")) << all;
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=401 "), "iframe=0 sprite=33 ")) << all;
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=402 "), "iframe=0 sprite=33 alarm0=-1 blend=16777215")) << all;

    // The last heart: the game-over object once (the saver writes the progress file in its create
    // event and removes itself there), the dead state at 220, the death sprite stopping on frame 4,
    // "dead" at every step while no heart is left.
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=411 "), "y=220 vspd=18 doing=3/10 under=1 hp=0 iframe=0 sprite=30 ")) << all;
    // Dead: the fall onto the sea stops at once (it already meets it) and y goes back to 220.
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=412 "), "y=220 vspd=0 doing=3/10 under=1 hp=0 ")) << all;
    EXPECT_TRUE(Has(Line(r.err, "OVER g=411 "), "gameover=1 saver=0 ")) << all;
    EXPECT_TRUE(Has(Line(r.err, "OVER g=445 "), "gameover=1 saver=0 image=4 imagespeed=0 ")) << all;
    // An egg after the end gives a heart: no more "dead", still in the dead state.
    EXPECT_TRUE(Has(Line(r.err, "PLAYER g=432 "), "y=220 vspd=0 doing=3/10 under=1 hp=1 ")) << all;
    EXPECT_EQ(Count(r.out, "dead\n"), 21u) << all; // steps 411 to 431
    // The end texts, drawn from the step the run ended; the people with every kind collected.
    EXPECT_TRUE(Has(r.err, "TEXT g=411 Your Journey has ended Pelvara\n")) << all;
    EXPECT_TRUE(Has(r.err, "TEXT g=411 You Are Not Ready, Try Again!\n")) << all;
    EXPECT_TRUE(Has(r.err, "TEXT g=441 You Have Become OMRA\n")) << all;
    EXPECT_EQ(Line(r.err, "PEOPLE g=441 "), "PEOPLE g=441 1") << all;
    EXPECT_TRUE(Has(r.err, "TEXT g=1 Distance: \n")) << all;

    // The manager: the speed factor grows 0.000075 a step until the run ends, then stands still.
    auto aliveAt = [&](int g) {
        const std::string line = Line(r.err, "ALIVE g=" + std::to_string(g) + " ");
        return line.empty() ? -1.0 : std::atof(line.c_str() + line.find(' ', 6) + 1);
    };
    EXPECT_NEAR(aliveAt(1), 1.25 + 0.000075, 1e-9);
    EXPECT_NEAR(aliveAt(100), 1.25 + 0.000075 * 100, 1e-9);
    EXPECT_NEAR(aliveAt(410), 1.39993 + 0.000075 * 160, 1e-9); // set to 1.39993 after step 250
    EXPECT_NEAR(aliveAt(411), 1.39993 + 0.000075 * 161, 1e-9); // the step that ends the run still adds
    EXPECT_EQ(aliveAt(449), aliveAt(411));
    // The distance stays 0 while the run lasts (the game-over screen sets it).
    for (int g : {1, 100, 410})
        EXPECT_TRUE(Has(Line(r.err, "ALIVE g=" + std::to_string(g) + " "), "distance=0 ")) << g;
    // stuff starts at 5.
    EXPECT_TRUE(Has(Line(r.err, "ALIVE g=1 "), "stuff=5 ")) << all;
    // A cloud every 60 steps from step 60.
    EXPECT_TRUE(Has(Line(r.err, "ALIVE g=59 "), "clouds=0")) << all;
    EXPECT_TRUE(Has(Line(r.err, "ALIVE g=60 "), "clouds=1")) << all;
    EXPECT_TRUE(Has(Line(r.err, "ALIVE g=120 "), "clouds=2")) << all;
    // Hazards from step 210 at one of three heights, the sprite by the height; eggs from 300.
    EXPECT_EQ(Line(r.err, "SPAWN g=").rfind("SPAWN g=210 object=19 ", 0), 0u) << all;
    size_t hazards = 0, eggs = 0, duzeres = 0;
    for (size_t at = r.err.find("SPAWN "); at != std::string::npos; at = r.err.find("SPAWN ", at + 1)) {
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        int g = 0, object = 0, sprite = 0;
        double y = 0, speed = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "SPAWN g=%d object=%d y=%lf sprite=%d imagespeed=%lf", &g, &object, &y,
                              &sprite, &speed),
                  5)
            << line;
        EXPECT_LE(g, 411) << "spawns after the run's end: " << line;
        if (object == obj_hazzard) {
            ++hazards;
            EXPECT_TRUE((y == 100 && sprite == 32) || (y == 215 && sprite == 4) || (y == 290 && sprite == 36)) << line;
        } else if (object == obj_egg) {
            ++eggs;
            EXPECT_EQ(g, 300) << line;
            EXPECT_TRUE(y == 100 || y == 215 || y == 290) << line;
        } else if (object == obj_muln_duzere) {
            // Once aliveTime exceeds 1.4 by more than the maths epsilon: 1.400005 does not, 1.40008 does.
            ++duzeres;
            EXPECT_EQ(g, 252) << line;
            EXPECT_EQ(y, 220) << line;
        } else {
            ADD_FAILURE() << "unexpected spawn " << line; // items come from step 600
        }
    }
    // 200 steps of hazards at 48 to 144 steps apart.
    EXPECT_GE(hazards, 2u) << all;
    EXPECT_LE(hazards, 5u) << all;
    EXPECT_EQ(eggs, 1u) << all;
    EXPECT_EQ(duzeres, 1u) << all;

    // R: the game starts again at the menu room.
    EXPECT_TRUE(Has(r.err, "RESTARTED g=452 room=0 running=1\n")) << all;
}

} // namespace
