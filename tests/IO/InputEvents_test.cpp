// The keyboard and mouse event passes of the game step, through the frame driver.

#include <gtest/gtest.h>

#include "Sprite/Sprite_Collision.h"
#include "IO/IO_Events.h"
#include "Instance/Instance.h"
#include "Room/Room_Main.h"
#include "Object/Object_Events.h"
#include "support/GameDriver.h"

namespace {

// Each event is written as {type, subtype, code}, and the code is what the driver's trace reports
// when that event runs. A test posts input to the driver, steps once and compares the whole list
// of codes, so it checks the order of events and the absence of others as well as their presence.
class InputEvents : public testing::Test
{
protected:
    // Bounds are inclusive: with the instance at (100, 100), the sprite covers 100 to 131 on both
    // axes.
    void SetUp() override { CollisionSprite_Define(0, CollisionSprite{.bboxRight = 31, .bboxBottom = 31}); }
    void TearDown() override { CollisionSprite_Clear(); }

    // One object with the events, one instance at (100, 100) with a 32 x 32 sprite; the first
    // latch has run.
    void Start(std::vector<TestObjectEvent> events, uint32_t majorVersion = 2)
    {
        TestGame game;
        TestObject object;
        object.name = "obj_button";
        object.sprite = 0;
        object.events = std::move(events);
        game.objects = {object};
        TestRoom room;
        room.instances = {TestRoomInstance{.x = 100, .y = 100, .id = 100001}};
        game.rooms = {room};
        game.majorVersion = majorVersion;
        ASSERT_TRUE(m_driver.Start(GameDriver_BuildFile(game))) << m_driver.Console();
        // Input that arrives before the first latch is discarded, so this step has to run before a
        // test posts any. Clearing the trace afterwards keeps start-up events out of the results.
        m_driver.Step();
        m_driver.ClearTrace();
    }
    std::vector<int32_t> StepCodes()
    {
        // Without this the codes of earlier steps would be returned too; the result covers exactly
        // one step.
        m_driver.ClearTrace();
        m_driver.Step();
        return m_driver.Codes();
    }

    CGameDriver m_driver;
};

TEST_F(InputEvents, HoldingAAndPressingBInOneStep)
{
    // Subtype 1 stands for any key and 0 for no key. The lists below show the order: events of
    // specific keys come first, as held, pressed, released, then the any-key or no-key forms in
    // the same order.
    Start({{EVENT_KEYBOARD, 65, 1},
           {EVENT_KEYBOARD, 66, 2},
           {EVENT_KEYPRESS, 66, 3},
           {EVENT_KEYBOARD, 1, 4},
           {EVENT_KEYPRESS, 1, 5},
           {EVENT_KEYRELEASE, 0, 6},
           {EVENT_KEYBOARD, 0, 7},
           {EVENT_KEYPRESS, 0, 8},
           {EVENT_KEYRELEASE, 66, 9},
           {EVENT_KEYRELEASE, 1, 10}});
    // Nothing held: the three no-key forms.
    EXPECT_EQ(StepCodes(), (std::vector<int32_t>{7, 8, 6}));
    m_driver.KeyDown(65);
    // Uses up the press of A, so that in the next step A is held but not newly pressed.
    StepCodes();
    m_driver.KeyDown(66);
    EXPECT_EQ(StepCodes(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    m_driver.KeyUp(66);
    // A is still held, so the any-key held event (4) runs, while no press happened (8) and B's
    // release counts as any release (10).
    EXPECT_EQ(StepCodes(), (std::vector<int32_t>{1, 9, 4, 8, 10}));
    // Codes below 8 raise nothing of their own.
    m_driver.KeyUp(65);
    // Takes in A's release here; otherwise codes 9 or 10 style release events would mix into the
    // next check.
    StepCodes();
    m_driver.KeyDown(5);
    EXPECT_EQ(StepCodes(), (std::vector<int32_t>{7, 8, 6}));
}

TEST_F(InputEvents, AnInstanceMadeByAKeyEventWaitsForTheNextKeyPass)
{
    Start({{EVENT_KEYBOARD, 65, 1}, {EVENT_KEYBOARD, 66, 2}});
    CInstance* made = nullptr;
    // The callback runs inside the pass for key 65 and adds a second instance of the same object,
    // once only.
    m_driver.On(1, [&](CInstance*, CInstance*) {
        if (made == nullptr)
            made = g_CurrentRoom->CreateInstanceAtDepth(0, 0, 0, 0);
    });
    m_driver.KeyDown(65);
    m_driver.KeyDown(66);
    m_driver.ClearTrace();
    m_driver.Step();
    ASSERT_NE(made, nullptr);
    std::vector<std::pair<int32_t, int32_t>> calls;
    for (const CGameDriver::Call& call : m_driver.Trace())
        calls.emplace_back(call.code, call.self);
    // The new instance gets no code 1, because the pass for key 65 was already under way, but it
    // does get code 2 in the pass for key 66 of the same step.
    const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 100001}, {2, 100001}, {2, made->m_id}};
    EXPECT_EQ(calls, expected);
}

TEST_F(InputEvents, ALeftClickOnTheInstanceAtEachMajorVersion)
{
    for (uint32_t major : {2u, 1u}) {
        // Each version needs its own game, so the fixture's driver stays unused; the fixture still
        // supplies sprite 0.
        CGameDriver driver;
        TestGame game;
        TestObject object;
        object.sprite = 0;
        object.events = {{EVENT_MOUSE, 0, 1},  {EVENT_MOUSE, 4, 2},  {EVENT_MOUSE, 3, 3}, {EVENT_MOUSE, 12, 4},
                         {EVENT_MOUSE, 53, 5}, {EVENT_MOUSE, 50, 6}, {EVENT_MOUSE, 7, 7}, {EVENT_MOUSE, 13, 8}};
        game.objects = {object};
        TestRoom room;
        room.instances = {TestRoomInstance{.x = 100, .y = 100, .id = 100001}};
        game.rooms = {room};
        game.majorVersion = major;
        ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
        driver.Step();
        driver.MouseMove(110, 110);
        driver.MouseDown(1);
        driver.ClearTrace();
        driver.Step();
        // From major version 2 the press events (2, 4, 5) come before the held ones (1, 6); in
        // version 1 the held ones come first.
        const std::vector<int32_t> pressStep = major >= 2 ? std::vector<int32_t>{2, 4, 5, 1, 6}
                                                          : std::vector<int32_t>{1, 6, 2, 4, 5};
        EXPECT_EQ(driver.Codes(), pressStep) << major;
        driver.MouseUp(1);
        driver.ClearTrace();
        driver.Step();
        EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{3, 7, 8})) << major;
        // Away from the instance: the global events only.
        driver.MouseMove(300, 300);
        driver.MouseDown(1);
        driver.ClearTrace();
        driver.Step();
        // The same orders as above with the instance's own events, 1 and 2, taken out.
        const std::vector<int32_t> away = major >= 2 ? std::vector<int32_t>{4, 5, 6} : std::vector<int32_t>{6, 4, 5};
        EXPECT_EQ(driver.Codes(), away) << major;
    }
}

TEST_F(InputEvents, ARightPressFiresTheGlobalPressOnceAndTheWheelItsEvents)
{
    // The pointer at (0, 0) is off the instance, so its own right-press event (3) must stay
    // silent.
    Start(
        {{EVENT_MOUSE, 12, 1}, {EVENT_MOUSE, 54, 2}, {EVENT_MOUSE, 5, 3}, {EVENT_MOUSE, 60, 4}, {EVENT_MOUSE, 61, 5}});
    m_driver.MouseMove(0, 0);
    m_driver.MouseDown(2);
    EXPECT_EQ(StepCodes(), (std::vector<int32_t>{1, 2}));
    m_driver.WheelUp();
    m_driver.WheelDown();
    // The right button is still down, yet its press events do not repeat; both wheel directions
    // can fire in one step.
    EXPECT_EQ(StepCodes(), (std::vector<int32_t>{4, 5}));
}

TEST_F(InputEvents, MouseEnterAndLeaveFireOnceEach)
{
    Start({{EVENT_MOUSE, kMouseEnter, 1}, {EVENT_MOUSE, kMouseLeave, 2}});
    m_driver.MouseMove(10, 10);
    EXPECT_TRUE(StepCodes().empty());
    m_driver.MouseMove(120, 120);
    EXPECT_EQ(StepCodes(), (std::vector<int32_t>{1}));
    EXPECT_TRUE(StepCodes().empty()); // staying inside
    // Movement within the sprite's bounds is neither an enter nor a leave.
    m_driver.MouseMove(125, 101);
    EXPECT_TRUE(StepCodes().empty());
    m_driver.MouseMove(500, 120);
    EXPECT_EQ(StepCodes(), (std::vector<int32_t>{2}));
    EXPECT_TRUE(StepCodes().empty());
}

TEST_F(InputEvents, WithoutJoystickEventsTheJoystickIsNeverAsked)
{
    static int asked = 0;
    // The static's initialiser runs once per process, so a repeated run of this test needs its own
    // reset.
    asked = 0;
    static const JoystickPlatform platform{[](int) {
                                               ++asked;
                                               return true;
                                           },
                                           [](int, int32_t* x, int32_t* y, uint32_t* buttons) {
                                               ++asked;
                                               *x = 10000;
                                               *y = 32000;
                                               *buttons = 0x5;
                                               return true;
                                           }};
    // Installed before Start, so that a query during loading or the first step would be counted
    // too.
    Joystick_SetPlatform(&platform);
    Start({{EVENT_KEYBOARD, 0, 1}});
    m_driver.Step(3);
    EXPECT_EQ(asked, 0);
    Joystick_SetPlatform(nullptr);
}

TEST(InputJoystick, AJoystickLeftAndButtonsFireTheirGlobalEvents)
{
    // Only joystick 0 is present, so subtype 31 (code 7) must not fire.
    static const JoystickPlatform platform{[](int id) { return id == 0; },
                                           [](int, int32_t* x, int32_t* y, uint32_t* buttons) {
                                               *x = 10000;
                                               *y = 50000;
                                               *buttons = 0x5;
                                               return true;
                                           }};
    Joystick_SetPlatform(&platform);
    CGameDriver driver;
    TestGame game;
    TestObject object;
    object.events = {{EVENT_MOUSE, 16, 1}, {EVENT_MOUSE, 17, 2}, {EVENT_MOUSE, 19, 3}, {EVENT_MOUSE, 21, 4},
                     {EVENT_MOUSE, 22, 5}, {EVENT_MOUSE, 23, 6}, {EVENT_MOUSE, 31, 7}};
    game.objects = {object};
    TestRoom room;
    room.instances = {TestRoomInstance{.id = 100001}};
    game.rooms = {room};
    ASSERT_TRUE(driver.Start(GameDriver_BuildFile(game))) << driver.Console();
    driver.ClearTrace();
    // No warm-up step comes first: unlike key and mouse input, the joystick is expected to show in
    // the first step after Start.
    driver.Step();
    // The low x fires 16 but not 17, and the high y fires 19. Buttons 0x5 has bits 0 and 2 set,
    // which gives 21 and 23 but not 22.
    EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{1, 3, 4, 6}));
    Joystick_SetPlatform(nullptr);
}

} // namespace
