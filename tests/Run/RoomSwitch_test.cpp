// Game start, room switching, persistent instances and rooms, game end, through the frame
// driver on written data files.

#include <gtest/gtest.h>

#include "Code/Code_Variable.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "Function/Function_Game.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Main.h"
#include "Support/Support_Frame.h"
#include "support/GameDriver.h"

namespace {

using Calls = std::vector<std::pair<int32_t, int32_t>>; // (code, self id)

Calls CodesAndSelves(const CGameDriver& driver)
{
    Calls calls;
    for (const CGameDriver::Call& call : driver.Trace())
        calls.emplace_back(call.code, call.self);
    return calls;
}

TestRoom Room(const char* name, std::vector<TestRoomInstance> instances = {}, int32_t creationCode = -1,
              uint32_t persistent = 0)
{
    TestRoom room;
    room.name = name;
    room.instances = std::move(instances);
    room.creationCode = creationCode;
    room.persistent = persistent;
    return room;
}

// Objects: 0 obj_a with pre-create 1, create 2, game start 3, room start 4, room end 5, game
// end 6; 1 obj_p (persistent) with create 7, room start 8.
TestGame TwoRoomGame()
{
    TestGame game;
    TestObject a;
    a.name = "obj_a";
    a.events = {{EVENT_PRECREATE, 0, 1}, {EVENT_CREATE, 0, 2}, {EVENT_OTHER, 2, 3},
                {EVENT_OTHER, 4, 4},     {EVENT_OTHER, 5, 5},  {EVENT_OTHER, 3, 6}};
    TestObject p;
    p.name = "obj_p";
    p.persistent = 1;
    p.events = {{EVENT_CREATE, 0, 7}, {EVENT_OTHER, 4, 8}};
    game.objects = {a, p};
    // Room 1 comes first in the room order.
    game.rooms = {
        Room("rm_second", {TestRoomInstance{.x = 5, .object = 0, .id = 100010}}),
        Room("rm_first",
             {TestRoomInstance{.x = 1, .object = 0, .id = 100001, .creationCode = 10, .preCreateCode = 11},
              TestRoomInstance{.object = -1, .id = 100002}, TestRoomInstance{.x = 3, .object = 1, .id = 100003}},
             12)};
    game.roomOrder = {1, 0};
    return game;
}

// A header naming a last id below the rooms' own ids (a damaged or hand-made file) must not make
// new instances take ids a room's instances have or will have when their room starts.
TEST(RoomSwitch, NewInstanceIdsStartPastEveryRoomsInstancesWhateverTheHeaderSays)
{
    TestGame game = TwoRoomGame();
    game.lastInstanceId = 100000; // below 100001..100010
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    EXPECT_EQ(Room_GetLastInstanceId(), 100010);
    EXPECT_EQ(Room_NextInstanceId(), 100011);
}

TEST(RoomSwitch, TheGameStartsInTheFirstRoomOfTheOrderWithEverythingInCreationOrder)
{
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(TwoRoomGame()))) << driver.Console();
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    ASSERT_NE(g_CurrentRoom, nullptr);
    EXPECT_EQ(g_CurrentRoom->m_active.count, 2);
    // Per instance in creation order: pre-create event, pre-create code, create event, creation
    // code; then game start for all, the room's creation code (a stand-in self of id 0), room
    // start for all.
    const Calls expected = {{1, 100001}, {11, 100001}, {2, 100001}, {10, 100001}, {7, 100003},
                            {3, 100001}, {12, 0},      {4, 100001}, {8, 100003}};
    EXPECT_EQ(CodesAndSelves(driver), expected);
    EXPECT_EQ(driver.Trace()[6].type, -2); // room creation code context
    EXPECT_TRUE(driver.Find(100001)->m_instanceFlags & INSTANCE_CREATED);
    EXPECT_EQ(driver.Find(100002), nullptr);
    EXPECT_TRUE(Run_GameStarted());
}

TEST(RoomSwitch, RoomGotoSwitchesAfterTheStepAndCarriesPersistentInstances)
{
    CGameDriver driver;
    int32_t steps = 0;
    driver.On(20, [&](CInstance*, CInstance*) {
        if (++steps == 2)
            Room_Goto(0);
    });
    TestGame game = TwoRoomGame();
    game.objects[0].events.push_back({EVENT_STEP, 0, 20});
    game.objects[0].events.push_back({EVENT_STEP, 2, 21});
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    CInstance* persistent = driver.Find(100003);
    ASSERT_NE(persistent, nullptr);
    persistent->m_x = 77.0f;
    driver.Step();
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    driver.ClearTrace();
    driver.Step();
    // The step that asked for the room change stops at the next checkpoint: no end step; the
    // frame then switches.
    EXPECT_EQ(g_CurrentRoomIndex, 0);
    const Calls expected = {{20, 100001}, {5, 100001}, {1, 100010}, {2, 100010}, {4, 100010}, {8, 100003}};
    EXPECT_EQ(CodesAndSelves(driver), expected);
    // The persistent instance came along without a new create event, keeping its id and state;
    // the other instance of the left room is gone.
    EXPECT_EQ(driver.Find(100003), persistent);
    EXPECT_EQ(persistent->m_x, 77.0f);
    EXPECT_EQ(driver.Find(100001), nullptr);
    EXPECT_EQ(g_CurrentRoom->m_active.count, 2);
    EXPECT_FALSE(persistent->m_instanceFlags & kInstanceCarried);
    EXPECT_EQ(g_RoomChangeCode, kRoomChangeNone);

    // Back to the first room (not persistent): it is built again, without a second copy of the
    // persistent instance.
    driver.ClearTrace();
    Room_Goto(1);
    ASSERT_TRUE(Run_ActOnRoomChange());
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(driver.InstancesOf(1).size(), 1u);
    EXPECT_EQ(driver.Find(100003), persistent);
    const Calls back = {{5, 100010},  {1, 100001}, {11, 100001}, {2, 100001},
                        {10, 100001}, {12, 0},     {4, 100001},  {8, 100003}};
    EXPECT_EQ(CodesAndSelves(driver), back);
}

TEST(RoomSwitch, APersistentRoomResumesWhereItWas)
{
    TestGame game;
    TestObject a;
    a.name = "obj_a";
    a.events = {{EVENT_CREATE, 0, 1}, {EVENT_OTHER, 4, 2}};
    game.objects = {a};
    game.rooms = {Room("rm_kept", {TestRoomInstance{.x = 4, .object = 0, .id = 100001}}, 3, 1), Room("rm_other")};
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    CInstance* kept = driver.Find(100001);
    ASSERT_NE(kept, nullptr);
    kept->m_x = 50.0f;
    kept->m_hspeed = 2.0f;
    CRoom* live = g_CurrentRoom;

    Room_Goto(1);
    ASSERT_TRUE(Run_ActOnRoomChange());
    EXPECT_EQ(Run_GetLiveRoom(0), live);
    EXPECT_EQ(driver.Find(100001), nullptr); // out of the id map while its room is not running
    EXPECT_EQ(kept->m_roomList, &live->m_active);

    driver.ClearTrace();
    Room_Goto(0);
    ASSERT_TRUE(Run_ActOnRoomChange());
    EXPECT_EQ(g_CurrentRoom, live);
    EXPECT_EQ(driver.Find(100001), kept);
    EXPECT_EQ(kept->m_x, 50.0f);
    // No create event and no creation code again; room start runs.
    EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{2}));
    driver.Step();
    EXPECT_EQ(kept->m_x, 52.0f);
    EXPECT_EQ(driver.InstancesOf(0).size(), 1u);
}

TEST(RoomSwitch, RoomGotoInACreateEventOfTheFirstRoomSwitchesOnceMoreAtStart)
{
    TestGame game = TwoRoomGame();
    CGameDriver driver;
    driver.On(2, [](CInstance*, CInstance*) { Room_Goto(0); });
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    EXPECT_EQ(g_CurrentRoomIndex, 0);
    // The first room finished starting (its creation code 12 ran) before the switch; events for
    // all instances (game start, room start) do not run while the change is pending, room end
    // does. The second room's create event asks again, and that request waits for the frame.
    const std::vector<int32_t> codes = driver.Codes();
    const std::vector<int32_t> expected = {1, 11, 2, 10, 7, 12, 5, 1, 2};
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(g_RoomChangeCode, 0);
}

TEST(RoomSwitch, DuringRoomEndTheRoomChangeReadsNoneAndIsRestored)
{
    TestGame game = TwoRoomGame();
    CGameDriver driver;
    int32_t seen = 99;
    driver.On(5, [&](CInstance*, CInstance*) { seen = g_RoomChangeCode; });
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    Room_Goto(0);
    Run_EndRoom(false);
    EXPECT_EQ(seen, kRoomChangeNone);
    EXPECT_EQ(g_RoomChangeCode, 0);
    Run_StartRoom(0, false);
    EXPECT_EQ(g_CurrentRoomIndex, 0);
}

TEST(RoomSwitch, AnEmptyRoomOrderOrOneNamingNoRoomFailsTheStartWithAMessage)
{
    // A room order that begins with a room the file does not have (16776448 here) must not
    // grow the table of live rooms to that size.
    const std::vector<std::vector<int32_t>> orders = {{}, {16776448, 0}, {2}};
    for (const std::vector<int32_t>& order : orders) {
        TestGame game = TwoRoomGame();
        game.roomOrder = order;
        CGameDriver driver;
        EXPECT_FALSE(driver.Start(GameDriver_BuildFile(game)));
        EXPECT_NE(driver.Console().find("No rooms to start the game with"), std::string::npos) << driver.Console();
        EXPECT_FALSE(g_GameRunning);
        EXPECT_FALSE(Run_GameStarted());
        EXPECT_EQ(g_CurrentRoom, nullptr);
        // Nothing to end: no game-end or room-end event runs.
        Run_EndGame();
        EXPECT_TRUE(driver.Trace().empty());
    }
}

TEST(RoomSwitch, GameEndRunsRoomEndAndGameEndOnceAndRestartStartsAgain)
{
    TestGame game = TwoRoomGame();
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    CInstance* persistent = driver.Find(100003);
    persistent->m_x = 9.0f;

    // Restart: the game ends (room end, game end) and starts again in the first room.
    driver.ClearTrace();
    Game_Restart();
    ASSERT_TRUE(driver.Step());
    std::vector<int32_t> codes = driver.Codes();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ((std::vector<int32_t>{codes[0], codes[1]}), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    // The carried persistent instance did not outlive the old game: a fresh one was made.
    ASSERT_NE(driver.Find(100003), nullptr);
    EXPECT_EQ(driver.Find(100003)->m_x, 3.0f);
    EXPECT_EQ(driver.InstancesOf(1).size(), 1u);

    driver.ClearTrace();
    g_RoomChangeCode = kRoomChangeGameEnd;
    EXPECT_FALSE(Run_ActOnRoomChange());
    EXPECT_FALSE(g_GameRunning);
    Run_EndGame();
    Run_EndGame();
    EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(g_CurrentRoom, nullptr);
    EXPECT_EQ(Run_GetLiveRoom(1), nullptr);
}

} // namespace

// Instances deactivated in a room that is not persistent go with the room: none of them wakes up
// in the next room, whether the deactivation was applied or still pending at the change.
TEST(RoomSwitch, DeactivatedInstancesOfALeftRoomStayBehind)
{
    for (const bool stepBetween : {true, false}) {
        CGameDriver driver;
        ASSERT_TRUE(driver.Start(GameDriver_BuildFile(TwoRoomGame()))) << driver.Console();
        ASSERT_TRUE(driver.Step());
        Instance_DeactivateAll(nullptr, false);
        if (stepBetween) {
            ASSERT_TRUE(driver.Step());
        }
        g_RoomChangeCode = 0; // rm_second
        ASSERT_TRUE(driver.Step());
        ASSERT_TRUE(driver.Step());
        EXPECT_EQ(g_CurrentRoomIndex, 0) << stepBetween;
        EXPECT_EQ(driver.Find(100001), nullptr) << stepBetween;
        EXPECT_EQ(Instance_NumberDirect(nullptr, nullptr, 0), 1) << "only rm_second's own obj_a; " << stepBetween;
    }
}
