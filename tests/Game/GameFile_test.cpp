// The game's generated data file (tools/GameData): it matches the compiled game's link tables,
// the engine loads it the way the runner does, both rooms start with their instances and layers,
// and a few hundred frames with injected input run without a run-time error, windowed (offscreen)
// and, through the runner executable, headless.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../game/Game_Link.h"
#include "Code/Code_Block.h"
#include "Code/Code_Error.h"
#include "GameData/GameData.h"
#include "Graphics_API/TexturesM.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_EventMap.h"
#include "Object/Object_Events.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Entry.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Support/Support_Frame.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Runner/Runner_Link.h"
#include "Sound/Audio_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "GameRunSupport.h"
#include "support/ChildRun.h"

namespace {

std::string BuildFolder()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, static_cast<size_t>(length));
    path.resize(path.rfind('/')); // build/tests
    path.resize(path.rfind('/')); // build
    return path;
}

// ---- the file's tables ----------------------------------------------------------------------

TEST(GameFileTables, EveryCodeEntryBecomesOneObjectEventOrTheMenuRoomsCode)
{
    std::vector<std::vector<GameDataEvent>> events;
    int32_t menuCode = -1;
    std::string error;
    ASSERT_TRUE(GameData_EventTables(&events, &menuCode, &error)) << error;
    EXPECT_EQ(menuCode, 0);
    ASSERT_EQ(events.size(), size_t(kGameDataObjectCount));
    std::vector<int32_t> seen(kGameCodeCount, 0);
    seen[0] = 1;
    for (int32_t object = 0; object < kGameDataObjectCount; ++object) {
        bool preCreate = false;
        for (const GameDataEvent& e : events[size_t(object)]) {
            ASSERT_GE(e.code, 1);
            ASSERT_LT(e.code, kGameCodeCount);
            ++seen[size_t(e.code)];
            preCreate |= e.type == 14 && e.number == 0;
        }
        EXPECT_TRUE(preCreate) << kGameDataObjectNames[object] << " has no pre-create event";
    }
    for (int32_t code = 0; code < kGameCodeCount; ++code)
        EXPECT_EQ(seen[size_t(code)], 1) << "code " << code << " is used " << seen[size_t(code)] << " times";

    // Spots where the name's word and number decide the pair: alarms, mouse, keys, GUI drawing,
    // outside-room, clean-up, and collisions naming the other object by its index.
    struct Spot
    {
        int32_t object, type, number, code;
    };
    const Spot spots[] = {
        {kObjSpawnerMenu, 2, 2, 7},     {kObjExit, 6, 11, 15},           {kObjCamera, 9, 115, 31},
        {kObjRecord, 12, 0, 42},        {kObjCloud, 7, 0, 79},           {kObjTutBg, 6, 53, 85},
        {kObjGameManager, 8, 64, 95},   {kObjGameManager, 9, 82, 97},    {kObjPelvara, 4, kObjHazzard, 106},
        {kObjPelvara, 4, kObjEgg, 107}, {kObjPelvara, 4, kObjItem, 108}, {kObjTut, 3, 0, 36},
    };
    for (const Spot& s : spots) {
        bool found = false;
        for (const GameDataEvent& e : events[size_t(s.object)])
            found |= e.type == s.type && e.number == s.number && e.code == s.code;
        EXPECT_TRUE(found) << kGameDataObjectNames[s.object] << " (" << s.type << ", " << s.number << ") -> " << s.code;
    }
}

TEST(GameFileTables, SpritesHaveFramesOfOneSizeAndTheFramesTheCodeAsksFor)
{
    const std::vector<GameDataSprite> sprites = GameData_Sprites();
    ASSERT_EQ(sprites.size(), size_t(kGameDataSpriteCount));
    for (const GameDataSprite& s : sprites) {
        ASSERT_FALSE(s.frames.empty()) << s.name;
        for (const CCanvas& frame : s.frames) {
            EXPECT_EQ(frame.Width(), s.frames[0].Width()) << s.name;
            EXPECT_EQ(frame.Height(), s.frames[0].Height()) << s.name;
            int32_t l, t, r, b;
            EXPECT_TRUE(frame.OpaqueBox(&l, &t, &r, &b)) << s.name << " has an empty frame";
        }
    }
    // Frames the game's code selects: the sun's day and night, the hearts' empty and full, the
    // death animation stopping on frame 4, the duzere shown at frame 4, four cloud frames.
    struct Need
    {
        int32_t sprite;
        size_t frames;
    };
    for (const Need& n : {Need{26, 2}, Need{29, 2}, Need{30, 5}, Need{25, 5}, Need{21, 4}})
        EXPECT_GE(sprites[size_t(n.sprite)].frames.size(), n.frames) << sprites[size_t(n.sprite)].name;
    // The death animation reaches frame 4 exactly (the step event compares within 0.00001).
    const float speed = sprites[30].speed;
    float index = 0.0f;
    int32_t steps = 0;
    while (index < 4.0f && steps < 1000) {
        index += speed;
        ++steps;
    }
    EXPECT_EQ(index, 4.0f);
    // The player, its hurt and dying pictures and the pieces on its back share one frame and
    // origin, so the pieces sit on its back.
    for (int32_t piece : {1, 5, 19, 14, 13, 8, 30, 27}) {
        EXPECT_EQ(sprites[size_t(piece)].frames[0].Width(), sprites[33].frames[0].Width())
            << sprites[size_t(piece)].name;
        EXPECT_EQ(sprites[size_t(piece)].frames[0].Height(), sprites[33].frames[0].Height());
        EXPECT_EQ(sprites[size_t(piece)].originX, sprites[33].originX);
        EXPECT_EQ(sprites[size_t(piece)].originY, sprites[33].originY);
    }
}

TEST(GameFileTables, FramesPackApartInsidePagesTrimmedToTheirRows)
{
    struct Case
    {
        const char* name;
        std::vector<GameDataSprite> sprites;
        size_t pages;
    };
    // Frames of 300 x 200 pixels: six to a row, five rows to a page (the padding leaves no room
    // for a sixth), so 70 of them fill two pages and start a third.
    GameDataSprite many;
    many.name = "many";
    for (int i = 0; i < 70; ++i)
        many.frames.emplace_back(300, 200);
    GameDataSprite tooLarge;
    tooLarge.name = "huge";
    tooLarge.frames.emplace_back(kGameDataPageWidth, 16);
    const Case cases[] = {{"the game's sprites", GameData_Sprites(), 1}, {"many frames", {many}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<GameDataPackedFrame>> placed;
        std::vector<CCanvas> pages;
        std::string error;
        ASSERT_TRUE(GameData_PackFrames(c.sprites, &placed, &pages, &error)) << error;
        ASSERT_EQ(pages.size(), c.pages);
        struct Cell
        {
            size_t page;
            int32_t left, top, right, bottom;
        };
        std::vector<Cell> cells;
        std::vector<int64_t> framePixels(pages.size(), 0);
        std::vector<int32_t> usedRows(pages.size(), 0);
        for (size_t s = 0; s < c.sprites.size(); ++s)
            for (size_t f = 0; f < c.sprites[s].frames.size(); ++f) {
                const GameDataPackedFrame& at = placed[s][f];
                const CCanvas& frame = c.sprites[s].frames[f];
                ASSERT_LT(size_t(at.page), pages.size());
                const Cell cell{size_t(at.page), at.x - 1, at.y - 1, at.x - 1 + frame.Width() + kGameDataPagePadding,
                                at.y - 1 + frame.Height() + kGameDataPagePadding};
                EXPECT_GE(cell.left, 0);
                EXPECT_GE(cell.top, 0);
                EXPECT_LE(cell.right, kGameDataPageWidth);
                EXPECT_LE(cell.bottom, pages[cell.page].Height()) << "frame " << s << "/" << f;
                for (const Cell& other : cells)
                    EXPECT_FALSE(other.page == cell.page && other.left < cell.right && cell.left < other.right &&
                                 other.top < cell.bottom && cell.top < other.bottom)
                        << "frame " << s << "/" << f << " overlaps another";
                cells.push_back(cell);
                framePixels[cell.page] += int64_t(frame.Width()) * frame.Height();
                usedRows[cell.page] = std::max(usedRows[cell.page], cell.bottom);
            }
        for (size_t p = 0; p < pages.size(); ++p) {
            EXPECT_EQ(pages[p].Width(), kGameDataPageWidth);
            EXPECT_EQ(pages[p].Height(), (usedRows[p] + 7) / 8 * 8) << "page " << p;
        }
        // The game's page is mostly frames (shelves left a quarter of it empty).
        if (c.pages == 1) {
            EXPECT_GT(double(framePixels[0]) / (double(pages[0].Width()) * pages[0].Height()), 0.85);
        }
    }
    std::vector<std::vector<GameDataPackedFrame>> placed;
    std::vector<CCanvas> pages;
    std::string error;
    EXPECT_FALSE(GameData_PackFrames({tooLarge}, &placed, &pages, &error));
    EXPECT_EQ(error, "sprite huge is larger than a texture page");
}

TEST(GameFileTables, TheMusicIsAWaveFileOfSixteenBitMonoSamples)
{
    const std::vector<uint8_t> wav = GameData_MusicWav();
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVE", 4), 0);
    EXPECT_EQ(wav[22], 1);  // mono
    EXPECT_EQ(wav[34], 16); // bits
    // It ends in silence, so the loop point makes no click.
    const auto last = static_cast<int16_t>(wav[wav.size() - 2] | (wav[wav.size() - 1] << 8));
    EXPECT_LT(std::abs(last), 200);
}

TEST(GameFileTables, TheToolWritesTheSameFileEveryTime)
{
    std::string error;
    const std::vector<uint8_t> first = GameData_Build(&error);
    ASSERT_FALSE(first.empty()) << error;
    EXPECT_EQ(first, GameData_Build(&error));
    EXPECT_EQ(std::memcmp(first.data(), "FORM", 4), 0);
    EXPECT_EQ(DataFile_U32(first.data() + 4) + 8, first.size());

    const std::string tool = BuildFolder() + "/make-game-data";
    ASSERT_EQ(access(tool.c_str(), X_OK), 0) << "no tool at " << tool;
    char folder[] = "/tmp/gamefile-tool-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/data.win";
    ASSERT_EQ(std::system(("'" + tool + "' '" + path + "'").c_str()), 0);
    const std::string written = ReadTextFile(path);
    EXPECT_TRUE(written.size() == first.size() && std::memcmp(written.data(), first.data(), first.size()) == 0);
    // A folder it cannot write into: a message and exit code 1, no file.
    const int status = std::system(("'" + tool + "' /nonexistent-folder/data.win 2>/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// ---- running it -----------------------------------------------------------------------------
//
// Runner_Main owns the process, so each run happens in a forked child with the compiled game's
// link record. Its frames run a script of input around the game step and print what they see
// on standard error; the parent reads the lines.

using ChildRun = ChildRunnerRun;

int s_frame = 0;
constexpr int kMenuFrames = 90;
constexpr int kGameFrames = 400;

// The loaded tables against the compiled game: each object's events run the code entry of the
// same name; sprites have their page entries on made textures; the music is sound 0.
void ReportTables()
{
    std::vector<std::vector<GameDataEvent>> events;
    int32_t menuCode = -1;
    std::string error;
    GameData_EventTables(&events, &menuCode, &error);
    int bad = 0;
    for (int32_t object = 0; object < kGameDataObjectCount; ++object) {
        const CObjectDef* def = Object_GetByIndex(object);
        if (def == nullptr || std::strcmp(def->m_name, kGameDataObjectNames[object]) != 0) {
            GameReport("BAD object %d\n", object);
            ++bad;
            continue;
        }
        for (const GameDataEvent& e : events[size_t(object)]) {
            const CEvent* event = def->m_events.Get(e.type, e.number);
            const char* expected = Game_CodeRef(e.code)->name;
            if (event == nullptr || event->m_code == nullptr || event->m_code->m_name == nullptr ||
                std::strcmp(event->m_code->m_name, expected) != 0) {
                GameReport("BAD event %s (%d, %d)\n", def->m_name, e.type, e.number);
                ++bad;
            }
        }
    }
    GameReport("OBJECTS bad=%d\n", bad);
    int spritesBad = 0;
    for (int32_t i = 0; i < Sprite_GetCount(); ++i) {
        const CSprite* sprite = Sprite_FindByIndex(i);
        bool ok = sprite != nullptr && sprite->m_frameCount > 0;
        for (int32_t f = 0; ok && f < sprite->m_frameCount; ++f) {
            const TPageEntry* entry = sprite->m_pageEntries[size_t(f)];
            ok = entry != nullptr && entry->width == sprite->m_width && entry->height == sprite->m_height &&
                 Texture_Exists(entry->texture);
        }
        if (!ok) {
            GameReport("BAD sprite %d\n", i);
            ++spritesBad;
        }
    }
    GameReport("SPRITES count=%d bad=%d\n", Sprite_GetCount(), spritesBad);
    GameReport("SOUND 0 exists=%d name=%s\n", Audio_SoundExists(0), Audio_GetSoundName(0));
    GameReport("HEADER %ux%u rooms=%u first=%d second=%d speed=%g\n", g_GameHeader.windowWidth,
               g_GameHeader.windowHeight, g_GameHeader.roomOrderCount, DataFile_GetRoomOrder(0),
               DataFile_GetRoomOrder(1), double(g_GameHeader.gameSpeed));
}

// The current room: its index and name, the layers the game code names, and every placed
// instance (ids from 100001 in creation order) with its object and position, deactivated ones
// too (the menu's tutorial overlay puts the room's instances to sleep at once).
void ReportRoom(const char* tag)
{
    CRoom* room = g_CurrentRoom;
    GameReport("%s room=%d name=%s size=%dx%d speed=%d\n", tag, g_CurrentRoomIndex, Room_GetName(g_CurrentRoomIndex),
               room->m_width, room->m_height, room->m_speed);
    for (const char* layer : {"Background", "Sea", "Instances", "Hazzards", "Clouds", "Text"})
        GameReport("%s layer %s=%d\n", tag, layer, Room_FindLayerByName(room, layer) != nullptr);
    for (int32_t id = 100001; id <= 100020; ++id)
        if (const CInstance* instance = Instance_Lookup(id); instance != nullptr && !instance->IsDestroyed())
            GameReport("%s instance %d object=%d at=%g,%g\n", tag, id, instance->m_objectIndex, double(instance->m_x),
                       double(instance->m_y));
}

void Press(int key) { IO_OnKeyDown(key, 0, false); }
void Release(int key) { IO_OnKeyUp(key, 0); }
void Click(int x, int y)
{
    IO_OnMouseMove(x, y);
    IO_OnMouseButtonDown(1, x, y);
}

// The script: in the menu, mouse moves and clicks (the tutorial pages, the play and exit buttons'
// hover); the game room follows (the room the play button's press goes to); there, jumps with the
// up arrow, W and space, dives with the down arrow held and S, F2 twice, clicks on the sun.
void ScriptedStep()
{
    ++s_frame;
    const int f = s_frame;
    if (f < kMenuFrames) {
        if (f % 20 == 5)
            Click(400 + f, 300);
        if (f % 20 == 6)
            IO_OnMouseButtonUp(1, 400 + f, 300);
    } else if (f > kMenuFrames + 1) {
        const int g = f - kMenuFrames;
        if (g % 40 == 2)
            Press(38);
        if (g % 40 == 3)
            Release(38);
        if (g % 40 == 12)
            Press(87);
        if (g % 40 == 13)
            Release(87);
        if (g % 40 == 22)
            Press(32);
        if (g % 40 == 23)
            Release(32);
        if (g % 80 == 30)
            Press(40);
        if (g % 80 == 38)
            Release(40);
        if (g % 80 == 70)
            Press(83);
        if (g % 80 == 71)
            Release(83);
        if (g == 100 || g == 200)
            Press(113);
        if (g == 101 || g == 201)
            Release(113);
        if (g % 50 == 25)
            Click(1180, 80);
        if (g % 50 == 26)
            IO_OnMouseButtonUp(1, 1180, 80);
    }
    DoAStep();
    if (f == 1) {
        ReportTables();
        ReportRoom("MENU");
    }
    if (f == kMenuFrames) {
        GameReport("MENU running=%d room=%d\n", int(g_GameRunning.load()), g_CurrentRoomIndex);
        g_RoomChangeCode = kGameDataPlayRoom;
    }
    if (f == kMenuFrames + 1)
        ReportRoom("GAME");
    if (f == kMenuFrames + kGameFrames) {
        const CInstance* player = Instance_FindById(100013);
        GameReport("DONE frames=%d room=%d running=%d player=%d\n", f, g_CurrentRoomIndex, int(g_GameRunning.load()),
                   player != nullptr && player->m_objectIndex == kObjPelvara);
        Runner_SetExitCode(0);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

class GameFileRunTest : public ScratchFolderTest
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

    ChildRun RunInChild(std::vector<std::string> args)
    {
        args.push_back("-debugoutput");
        args.push_back(m_folder + "/log.txt");
        // The save area (duzere.ini) inside the test's folder.
        return RunGameInChild(m_folder, std::move(args), ScriptedStep);
    }

    std::string m_file;
};

TEST_F(GameFileRunTest, TheGameRunsBothRoomsWindowedWithInputAndNoRunTimeError)
{
    const ChildRun r = RunInChild({"-game", m_file});
    const std::string all = r.err + "\n--- log ---\n" + r.log;
    ASSERT_EQ(r.exitCode, 0) << all;

    // The tables as loaded.
    EXPECT_TRUE(Has(r.err, "OBJECTS bad=0\n")) << all;
    EXPECT_TRUE(Has(r.err, "SPRITES count=37 bad=0\n")) << all;
    EXPECT_TRUE(Has(r.err, "SOUND 0 exists=1 name=snd_music\n")) << all;
    EXPECT_TRUE(Has(r.err, "HEADER 1280x720 rooms=2 first=0 second=1 speed=60\n")) << all;

    // The menu: room 0 with every layer the code names and its placed instances in creation
    // order: camera, sun, sea, play and exit buttons, the spawner right of the room, the hint.
    EXPECT_TRUE(Has(r.err, "MENU room=0 name=rm_menu size=640x360 speed=60\n")) << all;
    for (const char* layer : {"Background", "Sea", "Instances", "Hazzards", "Clouds", "Text"})
        EXPECT_TRUE(Has(r.err, std::string("MENU layer ") + layer + "=1\n")) << layer;
    const char* menuInstances[] = {"100001 object=7 at=0,0",     "100002 object=12 at=590,40",
                                   "100003 object=0 at=0,247",   "100004 object=18 at=200,400",
                                   "100005 object=2 at=440,400", "100006 object=1 at=660,0",
                                   "100007 object=9 at=320,322"};
    for (const char* line : menuInstances)
        EXPECT_TRUE(Has(r.err, std::string("MENU instance ") + line + "\n")) << line << "\n" << all;
    EXPECT_TRUE(Has(r.err, "MENU running=1 room=0\n")) << all;

    // The game room: the manager before the player before the loader, the sea and the diving
    // floor on the layer "Sea".
    EXPECT_TRUE(Has(r.err, "GAME room=1 name=rm_game size=640x360 speed=60\n")) << all;
    for (const char* layer : {"Background", "Sea", "Instances", "Hazzards", "Clouds", "Text"})
        EXPECT_TRUE(Has(r.err, std::string("GAME layer ") + layer + "=1\n")) << layer;
    const char* gameInstances[] = {"100008 object=7 at=0,0",    "100009 object=12 at=600,150",
                                   "100010 object=0 at=0,247",  "100011 object=3 at=0,322",
                                   "100012 object=30 at=660,0", "100013 object=33 at=160,215",
                                   "100015 object=11 at=0,0"};
    for (const char* line : gameInstances)
        EXPECT_TRUE(Has(r.err, std::string("GAME instance ") + line + "\n")) << line << "\n" << all;
    // The loader (100014) reads the progress file in its create event and destroys itself there.
    EXPECT_FALSE(Has(r.err, "GAME instance 100014 ")) << all;

    // Four hundred frames of play with input, still running, no error report.
    EXPECT_TRUE(Has(r.err, "DONE frames=490 room=1 running=1 player=1\n")) << all;
    EXPECT_FALSE(Has(r.err, "#####")) << all;
    EXPECT_FALSE(Has(r.err, "BAD ")) << all;
}

TEST_F(GameFileRunTest, TheRunnerExecutableStartsTheFileHeadless)
{
    const std::string runner = BuildFolder() + "/runner";
    ASSERT_EQ(access(runner.c_str(), X_OK), 0) << "no runner at " << runner;
    const std::string out = m_folder + "/headless.txt";
    const std::string command = "cd '" + m_folder + "' && HOME='" + m_folder + "' '" + runner + "' -game '" + m_file +
                                "' -headless > '" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadTextFile(out);
    EXPECT_TRUE(Has(ReadTextFile(out), "Entering main loop.")) << ReadTextFile(out);
}

} // namespace
