// The game step: the order of its passes, the checkpoints that end it on a room change, alarms,
// "other" events, animation end, delta_time and the step counter, through the frame driver.

#include <gtest/gtest.h>

#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_BuiltIn.h"
#include "Sprite/Sprite_Collision.h"
#include "Collision/Collision_Tree.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Option/Option_Chunk.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Main.h"
#include "Support/Support_Frame.h"
#include "Instance/Instance_DepthChanges.h"
#include "support/GameDriver.h"

namespace {

// Wraps a name and its instances into a TestRoom. The other fields keep the TestRoom defaults, so
// a test that needs layers or another format edits game.rooms afterwards.
TestRoom Room(const char* name, std::vector<TestRoomInstance> instances = {})
{
    TestRoom room;
    room.name = name;
    room.instances = std::move(instances);
    return room;
}

// Builds the game that the step tests start from: object 0 carries the given events, room 0 holds
// the instances, and room 1 is an empty target for Room_Goto(1). The default sprite is all bits
// set, -1 when read as signed; tests that need a collision box or frames pass 0, which SetUp
// defines.
TestGame OneObjectGame(std::vector<TestObjectEvent> events, std::vector<TestRoomInstance> instances,
                       uint32_t sprite = 0xFFFFFFFFu)
{
    TestGame game;
    TestObject object;
    object.name = "obj";
    object.sprite = sprite;
    object.events = std::move(events);
    game.objects = {object};
    game.rooms = {Room("rm_play", std::move(instances)), Room("rm_other")};
    return game;
}

// Kept at file scope so that the drawRoom lambda can count without capturing anything.
int s_draws = 0;

// Counts the room drawings (a driver's end clears the hooks).
void CountDraws()
{
    // Zeroing the count together with installing the hook lets a loop call this once per case and
    // compare plain totals.
    s_draws = 0;
    RunStepHooks hooks{};
    hooks.drawRoom = [] { ++s_draws; };
    Run_SetStepHooks(hooks);
}

// Gives the tests a draw counter and a collision box for sprite 0. Hooks, sprites and services are
// global state, so TearDown puts them back to empty for the next test.
class StepTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CountDraws();
        // The right and bottom edges are inclusive, so 15 makes a box 16 pixels wide and high.
        CollisionSprite_Define(0, CollisionSprite{.bboxRight = 15, .bboxBottom = 15});
    }
    void TearDown() override
    {
        CollisionSprite_Clear();
        Run_SetStepHooks({});
        // The animation test installs a frame count for sprite 0; left in place, it would change
        // the image index in later tests.
        Instance_SetServices({});
    }
};

// Each event gets its own code number, the third value in the table, numbered in the order the
// passes are expected to run. The trace of codes then shows the pass order directly, and pairs of
// equal codes show that a pass visits both instances before the next pass begins.
TEST_F(StepTest, OneStepRunsItsPassesInTheFixedOrder)
{
    // Two overlapping instances outside the room (16 x 16 sprite): both get every event.
    const std::vector<TestObjectEvent> events = {
        {EVENT_CREATE, 0, 10},   {EVENT_STEP, 1, 1},   {EVENT_ALARM, 0, 2}, {EVENT_KEYBOARD, 65, 3},
        {EVENT_KEYPRESS, 65, 4}, {EVENT_MOUSE, 12, 5}, {EVENT_STEP, 0, 6},  {EVENT_OTHER, 1, 7},
        {EVENT_COLLISION, 0, 8}, {EVENT_STEP, 2, 9},
    };
    // The boxes span x -100 to -85 and -95 to -80. They overlap, which gives the collision event,
    // and both end left of 0, which gives the outside event.
    TestGame game = OneObjectGame(
        events, {TestRoomInstance{.x = -100, .id = 100001}, TestRoomInstance{.x = -95, .id = 100002}}, 0);
    CGameDriver driver;
    // An alarm of 2 counts to 1 in the first step and fires in the second, the one that is traced.
    driver.On(10, [](CInstance* self, CInstance*) { self->SetAlarm(0, 2); });
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    driver.Step(); // the first latch after start-up drops what arrived before it
    // Drops the create calls and the first step's calls, so the trace holds the second step alone.
    driver.ClearTrace();
    driver.KeyDown(65);
    driver.MouseDown(1);
    driver.Step();
    const std::vector<int32_t> expected = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
    EXPECT_EQ(driver.Codes(), expected);
    // The draw count was not cleared with the trace, so it covers both steps.
    EXPECT_EQ(s_draws, 2);
    EXPECT_EQ(Run_GetStepCounter(), 2u);
    // Events see their type and number.
    EXPECT_EQ(driver.Trace()[2].type, EVENT_ALARM);
    // With two calls per pass, index 2 is the first alarm call and index 4 the first keyboard
    // call, whose number is the key that was pressed.
    EXPECT_EQ(driver.Trace()[4].number, 65);
}

// Where room_goto is called, and the codes that run in that step.
TEST_F(StepTest, ARoomChangeStopsTheStepAtTheNextCheckpoint)
{
    // gotoIn is the code that calls Room_Goto, or -1 for no room change. moved tells whether the
    // movement pass was reached, and draws whether the drawing was.
    struct Case
    {
        int32_t gotoIn;
        std::vector<int32_t> ran;
        bool moved;
        int draws;
    };
    // The rows locate the checkpoints. A change in begin step (1) stops before the alarms, one in
    // the alarm (2) stops before the step event, and one in the step event (6) stops before
    // movement. From the outside event (7) the instance has moved but end step is skipped; from
    // end step (9) just the drawing is lost.
    const Case cases[] = {
        {1, {1}, false, 0},         {2, {1, 2}, false, 0},         {6, {1, 2, 6}, false, 0},
        {7, {1, 2, 6, 7}, true, 0}, {9, {1, 2, 6, 7, 9}, true, 0}, {-1, {1, 2, 6, 7, 9}, true, 1},
    };
    for (const Case& c : cases) {
        TestGame game = OneObjectGame({{EVENT_CREATE, 0, 10},
                                       {EVENT_STEP, 1, 1},
                                       {EVENT_ALARM, 0, 2},
                                       {EVENT_STEP, 0, 6},
                                       {EVENT_OTHER, 0, 7},
                                       {EVENT_STEP, 2, 9}},
                                      {TestRoomInstance{.x = 1, .id = 100001}});
        CGameDriver driver;
        // Called again for every case because the previous driver cleared the hooks when it ended.
        CountDraws();
        // Alarm 0 set to 1 fires in the first step. The speed takes x from 1 to -4 in that step,
        // which leaves the room and triggers the outside event, code 7.
        driver.On(10, [](CInstance* self, CInstance*) {
            self->SetAlarm(0, 1);
            self->SetHSpeed(-5.0f);
        });
        if (c.gotoIn >= 0)
            driver.On(c.gotoIn, [](CInstance*, CInstance*) { Room_Goto(1); });
        ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
        CInstance* instance = driver.Find(100001);
        driver.ClearTrace();
        driver.Step();
        EXPECT_EQ(driver.Codes(), c.ran) << c.gotoIn;
        // x is 1 + -5 = -4 if the movement pass ran, and still 1 if the step ended before it.
        EXPECT_EQ(instance->m_x == -4.0f, c.moved) << c.gotoIn;
        EXPECT_EQ(s_draws, c.draws) << c.gotoIn;
        // The new room is already current when Step returns, so the change is carried out within
        // the same driver step and not at the start of the next one.
        EXPECT_EQ(g_CurrentRoomIndex, c.gotoIn >= 0 ? 1 : 0) << c.gotoIn;
        // A step cut short by a room change leaves the counter at 0; the uninterrupted step leaves
        // it at 1.
        EXPECT_EQ(Run_GetStepCounter(), c.gotoIn >= 0 ? 0u : 1u) << c.gotoIn;
    }
}

// Covers the two smallest alarm values: 1 reaches 0 in the next step and fires, while 0 expires
// without running its event.
TEST_F(StepTest, AlarmOneFiresNextStepAndAlarmZeroNever)
{
    TestGame game = OneObjectGame({{EVENT_CREATE, 0, 10}, {EVENT_ALARM, 0, 1}, {EVENT_ALARM, 1, 2}},
                                  {TestRoomInstance{.x = 1, .id = 100001}});
    CGameDriver driver;
    driver.On(10, [](CInstance* self, CInstance*) {
        self->SetAlarm(0, 0);
        self->SetAlarm(1, 1);
    });
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    driver.ClearTrace();
    driver.Step();
    EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{2}));
    // The trace is not cleared here, so a list that still holds a single 2 shows that the alarm
    // did not fire again in three more steps.
    driver.Step(3);
    EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{2}));
    CInstance* instance = driver.Find(100001);
    // Both alarms end at -1, the idle value, whether or not they fired.
    EXPECT_EQ(instance->GetAlarm(0), -1);
    EXPECT_EQ(instance->GetAlarm(1), -1);
}

// Code 1 is the outside event and code 2 the boundary event. The outside event is tied to the
// moment of leaving, the boundary event to every step spent across the edge.
TEST_F(StepTest, OutsideRoomFiresOnceEachTimeTheInstanceLeaves)
{
    TestGame game = OneObjectGame({{EVENT_OTHER, 0, 1}, {EVENT_OTHER, 1, 2}}, {TestRoomInstance{.x = 5, .id = 100001}});
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    CInstance* instance = driver.Find(100001);
    instance->SetHSpeed(-10.0f);
    driver.ClearTrace();
    driver.Step(3); // -5, -15, -25: out once, across the boundary every step
    EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{1, 2, 2, 2}));
    // The speed is still -10, so the step moves x from 100 to 90. This step inside the room is
    // what lets the outside event fire a second time.
    instance->SetPosition(100.0f, 10.0f);
    driver.ClearTrace();
    driver.Step(); // 90: inside again
    EXPECT_TRUE(driver.Codes().empty());
    // Moves from 5 to -5, leaving the room again. The trace was empty, so it needs no clearing.
    instance->SetPosition(5.0f, 10.0f);
    driver.Step();
    EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{1, 2}));
}

// The step pass does not pick up an instance that was added while it ran, but the later end step
// pass does.
TEST_F(StepTest, AnInstanceCreatedInAStepEventGetsTheEndStepButNotTheStep)
{
    TestGame game = OneObjectGame({{EVENT_STEP, 0, 1}, {EVENT_STEP, 2, 2}}, {TestRoomInstance{.x = 5, .id = 100001}});
    CGameDriver driver;
    CInstance* made = nullptr;
    // The new instance is also of object 0 and has the same step event, so the null check limits
    // the test to one creation however often code 1 runs.
    driver.On(1, [&](CInstance*, CInstance*) {
        if (made == nullptr)
            made = g_CurrentRoom->CreateInstanceAtDepth(10, 10, 0, 0);
    });
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    driver.ClearTrace();
    driver.Step();
    ASSERT_NE(made, nullptr);
    // Pairs of code and instance id. The id of the new instance is known only after the step, so
    // the list is built here.
    const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 100001}, {2, 100001}, {2, made->m_id}};
    std::vector<std::pair<int32_t, int32_t>> calls;
    for (const CGameDriver::Call& call : driver.Trace())
        calls.emplace_back(call.code, call.self);
    EXPECT_EQ(calls, expected);
}

// Instance 100001 counts up through frames 0 to 3 and wraps on the fourth step, then again on the
// eighth. Instance 100002 runs backwards from 0 and wraps in the first step.
TEST_F(StepTest, AnimationEndAtTheWrapOfAFourFrameSprite)
{
    InstanceServices services{};
    // Sprite 0 has four frames; -1 is the answer for any other index.
    services.spriteFrameCount = [](int32_t sprite) { return sprite == 0 ? 4 : -1; };
    Instance_SetServices(services);
    TestGame game = OneObjectGame(
        {{EVENT_OTHER, 7, 1}},
        {TestRoomInstance{.x = 5, .id = 100001}, TestRoomInstance{.x = 5, .id = 100002, .imageSpeed = -1.0f}}, 0);
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    driver.ClearTrace();
    std::vector<uint32_t> endedAt;
    for (uint32_t step = 1; step <= 8; ++step) {
        driver.Step();
        for (const CGameDriver::Call& call : driver.Trace())
            if (call.self == 100001)
                endedAt.push_back(step);
        if (step == 1) {
            // Speed -1 wrapped below 0 to 3 at once.
            EXPECT_EQ(driver.Find(100002)->m_imageIndex, 3.0f);
            // The one call in step 1 belongs to 100002, because 100001 does not wrap before step
            // 4.
            EXPECT_EQ(driver.Trace().size(), 1u);
        }
        // Cleared each time so that a call is credited to the step it happened in.
        driver.ClearTrace();
    }
    EXPECT_EQ(endedAt, (std::vector<uint32_t>{4, 8}));
}

TEST_F(StepTest, DeltaTimeFollowsTheClockAndAFrozenStepRunsNothing)
{
    TestGame game = OneObjectGame({{EVENT_STEP, 0, 1}}, {TestRoomInstance{.x = 5, .id = 100001}});
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    driver.Step();
    // One step at 60 per second in microseconds: 1000000 / 60, cut to a whole number.
    EXPECT_EQ(g_StepDeltaTime, 16666);
    driver.AdvanceClock(5000);
    driver.Step();
    // The extra 5000 adds to the normal frame time: 16666 + 5000.
    EXPECT_EQ(g_StepDeltaTime, 21666);
    EXPECT_EQ(Run_GetStepCounter(), 2u);

    // Freeze while inactive, another window active: only the input latch runs.
    RunStepHooks hooks = Run_GetStepHooks();
    // Changes a copy of the current hooks, so the draw counter stays installed.
    hooks.windowActive = [] { return false; };
    Run_SetStepHooks(hooks);
    g_GameOptions.freezeWhileInactive = true;
    driver.ClearTrace();
    driver.KeyDown(65);
    driver.Step(2);
    // The option is global, so it is switched off before the checks and does not reach later
    // tests.
    g_GameOptions.freezeWhileInactive = false;
    EXPECT_TRUE(driver.Trace().empty());
    EXPECT_EQ(Run_GetStepCounter(), 2u);
    // The value was 21666 before the freeze, so delta_time is still updated in frozen steps
    // although the step counter stands still.
    EXPECT_EQ(g_StepDeltaTime, 16666);
}

// Depth and object changes made inside a begin step event must not disturb the pass that is
// walking the list. They take effect at the checkpoint after it, before the step event is
// dispatched.
TEST_F(StepTest, DepthChangesAndObjectChangesWaitForTheCheckpoint)
{
    TestGame game = OneObjectGame({{EVENT_STEP, 1, 1}, {EVENT_STEP, 0, 2}},
                                  {TestRoomInstance{.x = 5, .id = 100001}, TestRoomInstance{.x = 6, .id = 100002}});
    game.majorVersion = 1; // old-style rooms: the active list itself is kept in depth order
    TestObject other;
    other.name = "obj_other";
    other.events = {{EVENT_STEP, 0, 3}};
    game.objects.push_back(other);
    CGameDriver driver;
    driver.On(1, [](CInstance* self, CInstance*) {
        if (self->m_id == 100001) {
            self->m_depth = 50.0f;
            // Queued twice on purpose: a repeated request must still leave the list empty and the
            // instance linked once.
            PtrList_AddUnique(&g_DepthChangeList, self);
            PtrList_AddUnique(&g_DepthChangeList, self);
            self->ChangeObject(1);
        }
    });
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    // The instance has to start at the head, or finding it at the tail later would prove nothing.
    ASSERT_EQ(g_CurrentRoom->m_active.head->m_id, 100001);
    driver.ClearTrace();
    driver.Step();
    // After begin step's checkpoint the first instance is an obj_other at the deepest end.
    EXPECT_EQ(g_CurrentRoom->m_active.tail->m_id, 100001);
    EXPECT_EQ(g_DepthChangeList.count, 0);
    // Both instances run begin step as obj. Then 100002, now first, runs code 2, and 100001 runs
    // code 3, the step event of its new object.
    EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{1, 1, 2, 3}));
    EXPECT_EQ(driver.Trace()[3].self, 100001);
}

// A destroyed instance may still be queued for a depth change. If the removal pass left it there,
// the next depth update would link it back into the active list.
TEST_F(StepTest, ADestroyedInstanceLeavesTheDepthChangeListInTheRemovalPass)
{
    TestGame game = OneObjectGame({{EVENT_STEP, 0, 1}},
                                  {TestRoomInstance{.x = 5, .id = 100001}, TestRoomInstance{.x = 6, .id = 100002}});
    game.majorVersion = 1;
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    CInstance* doomed = driver.Find(100001);
    ASSERT_NE(doomed, nullptr);
    doomed->m_depth = 50.0f;
    PtrList_AddUnique(&g_DepthChangeList, doomed);
    Instance_Destroy(doomed, doomed, -1, false);
    // Called directly and not through a step, so the list can be inspected between the removal and
    // the depth update.
    g_CurrentRoom->RemoveDestroyedInstances();
    EXPECT_EQ(g_DepthChangeList.count, 0);
    // The depth update that follows finds nothing to put back.
    Run_ApplyDepthChanges();
    // Compares pointers without following doomed, which may no longer be valid after the removal.
    for (CInstance* instance = g_CurrentRoom->m_active.head; instance != nullptr; instance = instance->m_roomNext)
        EXPECT_NE(instance, doomed);
    EXPECT_EQ(driver.Instances().size(), 1u);
}

// Reads a built-in variable the way game code would, through its slot and getter. The number is
// taken out before the value is freed.
double ReadVar(CInstance* self, const char* name)
{
    RValue value = RValue_MakeUndefined();
    Variable_GetBuiltin(self, Variable_FindBuiltin(name), -1, &value);
    const double real = RValue_ToReal(&value);
    RValue_Free(&value);
    return real;
}
void WriteVar(CInstance* self, const char* name, double real)
{
    RValue value = RValue_MakeReal(real);
    BuiltinVar_SetBySlot(self, Variable_FindBuiltin(name), -1, &value);
}

// Writing the layer variable has three visible effects that must agree: the value read back, the
// instance's depth and the room's own record of which layer holds it.
TEST_F(StepTest, TheLayerVariableMovesTheInstanceBetweenTheRoomsLayers)
{
    TestGame game = OneObjectGame({}, {TestRoomInstance{.x = 5, .id = 100001}});
    TestLayer low;
    low.name = "Low";
    low.id = 7;
    low.depth = 100;
    // Starts the instance on Low; High is left without instances so that the move is unmistakable.
    low.instances = {100001};
    TestLayer high;
    high.name = "High";
    high.id = 9;
    high.depth = -50;
    game.rooms[0].format = 2;
    game.rooms[0].layers = {low, high};
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    CInstance* instance = driver.Find(100001);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(ReadVar(instance, "layer"), 7.0);

    WriteVar(instance, "layer", 9.7); // truncated toward zero
    EXPECT_EQ(ReadVar(instance, "layer"), 9.0);
    EXPECT_EQ(instance->m_depth, -50.0f) << "the instance takes its new layer's depth";
    EXPECT_EQ(Room_GetInstanceLayerId(g_CurrentRoom, 100001), 9);

    // A layer the room does not have leaves the instance on none.
    WriteVar(instance, "layer", 1234);
    EXPECT_EQ(ReadVar(instance, "layer"), -1.0);
    EXPECT_EQ(Room_GetInstanceLayerId(g_CurrentRoom, 100001), -1);
}

// A change of solid must also update tree membership. Sprite 0 is passed so that the instance has
// a box to put there.
TEST_F(StepTest, TheSolidVariableKeepsTheCollisionTreeRight)
{
    TestGame game = OneObjectGame({}, {TestRoomInstance{.x = 5, .id = 100001}}, 0);
    CGameDriver driver;
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    CInstance* instance = driver.Find(100001);
    ASSERT_NE(instance, nullptr);
    auto inTree = [&] { return (instance->m_instanceFlags & INSTANCE_IN_COLLISION_TREE) != 0; };
    // With this set, membership would not depend on solid and the checks below could not tell the
    // difference.
    g_CollisionAllInTree = false;
    WriteVar(instance, "solid", 1);
    EXPECT_EQ(ReadVar(instance, "solid"), 1.0);
    // Insertion waits until the dirty instances are processed, while the check after clearing
    // solid needs no such call.
    CollisionTree_ProcessDirty();
    EXPECT_TRUE(inTree()) << "a solid instance is kept in the tree";
    WriteVar(instance, "solid", 0);
    EXPECT_EQ(ReadVar(instance, "solid"), 0.0);
    EXPECT_FALSE(inTree()) << "nothing else keeps it there";
}

} // namespace
