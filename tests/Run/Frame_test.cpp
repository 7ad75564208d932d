#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Backend/SDL/SDL_GameWindow.h"
#include "Base/Console.h"
#include "Code/Object.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Support/Support_Frame.h"
#include "Room/Room_State.h"
#include "Support/Support_Clock.h"

namespace {

// ---- the pacing decision ----------------------------------------------------------------------

struct PacingCase
{
    const char* name;
    int32_t target;
    float refresh;
    int64_t elapsed;
    bool vsync;
    bool paced;
    bool ruleOff;
    int64_t budget; // expected
    bool intervalSet;
    int32_t interval;
    bool multiple;
};

TEST(FramePacing, SleepOrVerticalBlankMultipleByTheCases)
{
    const PacingCase cases[] = {
        // A 60 Hz display: speed 60 is one blank a frame, 30 is two, both without sleeping.
        {"60 on 60 Hz", 60, 60.0f, 1000, true, true, false, 0, true, 1, true},
        {"30 on 60 Hz", 30, 60.0f, 1000, true, true, false, 0, true, 2, true},
        // Ratio 1.2: 0.2 from 1, too far; the frame sleeps the rest of its 20 ms.
        {"50 on 60 Hz", 50, 60.0f, 1000, true, true, false, 19000, true, 1, false},
        // Ratio 6 is a whole number but not below 5.
        {"10 on 60 Hz", 10, 60.0f, 0, true, true, false, 100000, true, 1, false},
        // Ratio 4 is the largest multiple taken.
        {"15 on 60 Hz", 15, 60.0f, 0, true, true, false, 0, true, 4, true},
        // Within 0.1 of 2 from below: ceil.
        {"60 on 119.88 Hz", 60, 119.88f, 0, true, true, false, 0, true, 2, true},
        {"60 on 144 Hz", 60, 144.0f, 0, true, true, false, 16666, true, 1, false},
        // Vertical sync off: the interval starts at 0, the multiple still raises it.
        {"60 on 60 Hz, no vsync", 60, 60.0f, 0, false, true, false, 0, true, 1, true},
        {"50 on 60 Hz, no vsync", 50, 60.0f, 0, false, true, false, 20000, true, 0, false},
        // Not paced (a version-2 game without a speed): only the vsync interval.
        {"unpaced", 60, 60.0f, 0, true, false, false, 16666, true, 1, false},
        // The timing method or the display turned the rule off: the interval stays as it was.
        {"rule off", 60, 60.0f, 0, true, true, true, 16666, false, 0, false},
        // A late frame does not sleep, whatever the rule says.
        {"late", 50, 60.0f, 25000, true, true, false, 0, true, 1, false},
        // A target below 1 aims at one frame a second.
        {"target 0", 0, 60.0f, 0, true, true, false, 1000000, true, 1, false},
    };
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacingInputs in{};
        in.targetRate = c.target;
        in.paced = c.paced;
        in.elapsedMicroseconds = c.elapsed;
        in.vblankPacingEnabled = true;
        in.multipleRuleOff = c.ruleOff;
        in.vsync = c.vsync;
        in.refreshRate = c.refresh;
        const FramePacingDecision out = Run_DecidePacing(in);
        EXPECT_EQ(out.budgetMicroseconds, c.budget);
        EXPECT_EQ(out.intervalSet, c.intervalSet);
        if (c.intervalSet) {
            EXPECT_EQ(out.vblankInterval, c.interval);
        }
        EXPECT_EQ(out.vblankMultiple, c.multiple);
    }

    // The ratio's distance as the rule sees it.
    FramePacingInputs in{50, true, 0, false, true, false, true, 60.0f};
    const FramePacingDecision out = Run_DecidePacing(in);
    EXPECT_EQ(out.multiple, 1);
    EXPECT_NEAR(out.distance, 0.2f, 1e-5f);

    // No budget at all for a version-2 game with a speed of 0; pacing switched off leaves the
    // interval alone and keeps the sleep.
    in = FramePacingInputs{50, false, 0, true, true, false, true, 60.0f};
    EXPECT_EQ(Run_DecidePacing(in).budgetMicroseconds, 0);
    in = FramePacingInputs{50, true, 0, false, false, false, true, 60.0f};
    EXPECT_EQ(Run_DecidePacing(in).budgetMicroseconds, 20000);
    EXPECT_FALSE(Run_DecidePacing(in).intervalSet);
}

TEST(FramePacing, WaitBudgetIsSinglePrecisionTruncatedAndCapped)
{
    EXPECT_EQ(Run_WaitBudget(60, 0), 16666);
    EXPECT_EQ(Run_WaitBudget(60, 16000), 666);
    EXPECT_EQ(Run_WaitBudget(60, 17000), 0);
    EXPECT_EQ(Run_WaitBudget(1, 0), 1000000);
    EXPECT_EQ(Run_WaitBudget(1, -5000000), 1000000) << "a clock that went back never waits past a second";
    EXPECT_EQ(Run_WaitBudget(-3, 0), 1000000);
    EXPECT_EQ(Run_WaitBudget(1000000000, 0), 0);
}

TEST(FramePacing, FpsCountsTheFramesOfTheLastWholeSecond)
{
    FpsCounter counter{0, 0, 0};
    // 50 frames in the first second.
    for (int i = 0; i < 50; ++i)
        Fps_CountFrame(&counter, 100 + i * 20000);
    EXPECT_EQ(counter.fps, 0) << "no whole second has passed";
    Fps_CountFrame(&counter, 1000100);
    EXPECT_EQ(counter.fps, 50);
    EXPECT_EQ(counter.frameCount, 1);
    // A frame that skips several seconds reports what the last counted second held.
    Fps_CountFrame(&counter, 5000000);
    EXPECT_EQ(counter.fps, 1);
    // A clock that went back restarts the second there.
    Fps_CountFrame(&counter, 3000000);
    EXPECT_EQ(counter.secondStart, 3000000);
    EXPECT_EQ(counter.fps, 1);
}

// ---- frames on a driven clock -----------------------------------------------------------------

// A clock that moves only by sleeping and by a microsecond per reading (so the precise sleep's
// spin ends), plus whatever the test's step spends.
class CFakeClock final : public CClockSource
{
public:
    int64_t NowMicroseconds() override { return ++m_now; }
    void SleepMicroseconds(int64_t microseconds) override
    {
        m_slept += microseconds;
        m_now += microseconds;
    }
    void Advance(int64_t microseconds) { m_now += microseconds; }
    int64_t Slept() const { return m_slept; }
    void ResetSlept() { m_slept = 0; }

private:
    int64_t m_now = 1000;
    int64_t m_slept = 0;
};

struct StepLog
{
    int steps = 0;
    int64_t stepCost = 0;                 // microseconds each step takes
    int32_t codeAtStep = kRoomChangeNone; // the room change the step asks for (once)
    std::vector<std::string> calls;
};
StepLog s_log;
CFakeClock* s_clock = nullptr;

void TestStep()
{
    ++s_log.steps;
    s_log.calls.push_back("step");
    if (s_clock != nullptr)
        s_clock->Advance(s_log.stepCost);
    if (s_log.codeAtStep != kRoomChangeNone) {
        g_RoomChangeCode = s_log.codeAtStep;
        s_log.codeAtStep = kRoomChangeNone;
    }
}
void TestSwitchRoom(int32_t index)
{
    s_log.calls.push_back("switch " + std::to_string(index));
    g_RoomChangeCode = kRoomChangeNone;
}
void TestEndGame() { s_log.calls.push_back("end"); }
void TestStartGame()
{
    s_log.calls.push_back("start");
    g_RoomChangeCode = kRoomChangeNone;
}

class FrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Clock_SetSource(&m_clock);
        s_clock = &m_clock;
        s_log = StepLog{};
        Clock_SetSleepMargin(1);
        g_GRHooks = GRHooks{};
        g_GRHooks.frameWait = Run_FrameWait;
        // Sleep-based presentation: the frame's own wait is what the tests look at (the renderer
        // neither sleeps nor waits, and the vertical-blank multiple rule is off).
        g_GRFrameInputs = GRFrameInputs{60.0, 0, kGRTiming_SleepBased, 0};
        GR_SetDeviceBackend(DeviceBackend::Recording, false);
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 32, kGRDisplay_VSync));
        GR_SetRefreshRate(60.0f);
        Run_SetFrameHooks(
            RunFrameHooks{TestStep, TestSwitchRoom, TestEndGame, TestStartGame, nullptr, nullptr, nullptr});
        g_Version2Runtime = false;
        g_RoomChangeCode = kRoomChangeNone;
        m_room.m_speed = 50;
        g_CurrentRoom = &m_room;
        g_GameRunning = true;
        Run_Init();
    }
    void TearDown() override
    {
        g_GameRunning = false;
        g_CurrentRoom = nullptr;
        g_RoomChangeCode = kRoomChangeNone;
        Run_SetFrameHooks(RunFrameHooks{});
        GR_D3D_Shutdown();
        GR_SetDeviceBackend(DeviceBackend::Recording);
        g_GRHooks = GRHooks{};
        g_GRFrameInputs = GRFrameInputs{60.0, 1, kGRTiming_VSyncCounting, 0};
        g_GameClock.SetFps(0.0);
        Clock_SetSleepMargin(10);
        s_clock = nullptr;
        Clock_SetSource(nullptr);
    }

    CFakeClock m_clock;
    CRoom m_room;
};

TEST_F(FrameTest, AFrameSleepsTheRestOfItsSlot)
{
    // 50 frames a second: a step of 5 ms leaves 15 ms to sleep.
    s_log.stepCost = 5000;
    EXPECT_EQ(Run_Frame(), 50);
    const int64_t first = g_FrameTiming.frameStart;
    m_clock.ResetSlept();
    EXPECT_EQ(Run_Frame(), 50);
    EXPECT_FALSE(g_FrameTiming.lastVBlankMultiple);
    // The coarse sleep ends a margin (1 ms) early in whole milliseconds; the clock spins the rest.
    EXPECT_NEAR(static_cast<double>(m_clock.Slept()), 13500.0, 600.0);
    EXPECT_NEAR(static_cast<double>(g_FrameTiming.frameStart - first), 20000.0, 200.0);
    EXPECT_EQ(g_GRFrameInputs.targetFps, 50.0);

    // A frame that already took too long does not sleep at all.
    s_log.stepCost = 30000;
    Run_Frame();
    m_clock.ResetSlept();
    Run_Frame();
    EXPECT_EQ(g_FrameTiming.lastBudget, 0);
    EXPECT_EQ(m_clock.Slept(), 0);
    EXPECT_EQ(s_log.steps, 4);
}

TEST_F(FrameTest, AWholeMultipleOfTheRefreshRateLeavesThePacingToThePresent)
{
    // Vertical-sync timing: 30 frames a second on 60 Hz is two blanks a frame, and the frame
    // does not sleep; the renderer paces the present instead.
    g_GRFrameInputs.timingMethod = kGRTiming_VSyncCounting;
    GR_ApplyDisplayMode();
    ASSERT_FALSE(GR_GetFrameStats().vsyncTimingFailed);
    m_room.m_speed = 30;
    Run_Frame();
    const int64_t start = g_FrameTiming.frameStart;
    EXPECT_TRUE(g_FrameTiming.lastVBlankMultiple);
    EXPECT_EQ(g_FrameTiming.lastBudget, 0);
    EXPECT_EQ(g_GRFrameInputs.vblankCount, 2);
    EXPECT_EQ(g_GRFrameInputs.targetFps, 30.0);

    // This device cannot wait for a vertical blank: the renderer slept to the frame's target
    // time less its 1.5 ms margin, then fell back to sleep-based timing; from then on the frame
    // sleeps itself, and the frames keep their 33 ms.
    EXPECT_TRUE(GR_GetFrameStats().vsyncTimingFailed);
    Run_Frame();
    EXPECT_FALSE(g_FrameTiming.lastVBlankMultiple);
    EXPECT_GT(g_FrameTiming.lastBudget, 0);
    const int64_t second = g_FrameTiming.frameStart;
    Run_Frame();
    EXPECT_NEAR(static_cast<double>(g_FrameTiming.frameStart - second), 33333.0, 300.0);
    EXPECT_GT(second - start, 30000);
}

TEST_F(FrameTest, TargetRateFollowsTheRoomOrTheGameSpeed)
{
    // A room speed of 0 becomes 1 in the room itself.
    m_room.m_speed = 0;
    EXPECT_EQ(Run_Frame(), 1);
    EXPECT_EQ(m_room.m_speed, 1);
    EXPECT_EQ(g_FrameTiming.targetRate, 1);

    // Without a room: 60.
    g_CurrentRoom = nullptr;
    EXPECT_EQ(Run_Frame(), 60);
    EXPECT_EQ(g_FrameTiming.targetRate, 60);

    // Version 2: the frame clock's speed; without one, 60 and no budget.
    g_Version2Runtime = true;
    g_GameClock.SetFps(40.0);
    EXPECT_EQ(Run_Frame(), 40);
    EXPECT_EQ(g_FrameTiming.targetRate, 40);
    g_GameClock.SetFps(0.0);
    m_clock.ResetSlept();
    EXPECT_EQ(Run_Frame(), 0);
    EXPECT_EQ(g_FrameTiming.targetRate, 60);
    EXPECT_EQ(m_clock.Slept(), 0);
    // A speed below one frame a second aims at one, never at zero.
    g_GameClock.SetFps(0.5);
    Run_Frame();
    EXPECT_EQ(g_FrameTiming.targetRate, 1);
}

TEST_F(FrameTest, FpsIsMeasuredFromTheFramesRun)
{
    // 50 frames a second for a little over two seconds.
    for (int i = 0; i < 110; ++i)
        Run_Frame();
    EXPECT_NEAR(g_Fps, 50, 1);
    EXPECT_EQ(g_FrameTiming.frameCounter, 110u);

    // 25 frames a second: the next whole second reports it.
    m_room.m_speed = 25;
    for (int i = 0; i < 60; ++i)
        Run_Frame();
    EXPECT_NEAR(g_Fps, 25, 1);
}

TEST_F(FrameTest, RoomChangesAreActedOnAfterThePresent)
{
    const int presents = GR_GetFrameStats().presents;
    // A room index switches rooms; the frame with a pending change is not shown.
    s_log.codeAtStep = 3;
    Run_Frame();
    EXPECT_EQ(s_log.calls, (std::vector<std::string>{"step", "switch 3"}));
    EXPECT_EQ(GR_GetFrameStats().presents, presents);
    EXPECT_TRUE(g_GameRunning);

    // Restart: end, then start.
    s_log.calls.clear();
    s_log.codeAtStep = kRoomChangeRestart;
    Run_Frame();
    EXPECT_EQ(s_log.calls, (std::vector<std::string>{"step", "end", "start"}));
    EXPECT_TRUE(g_GameRunning);

    // A value that is neither a code nor a room (a damaged saved game) is dropped.
    s_log.calls.clear();
    s_log.codeAtStep = -300;
    Run_Frame();
    EXPECT_EQ(s_log.calls, (std::vector<std::string>{"step"}));
    EXPECT_EQ(g_RoomChangeCode, kRoomChangeNone);
    EXPECT_TRUE(g_GameRunning);

    // A frame without a change is presented, unless drawing is switched off.
    const int before = GR_GetFrameStats().presents;
    Run_Frame();
    EXPECT_EQ(GR_GetFrameStats().presents, before + 1);
    g_DrawEnabled = false;
    Run_Frame();
    EXPECT_EQ(GR_GetFrameStats().presents, before + 1);
    g_DrawEnabled = true;

    // game_end and the quit after an aborting error stop the run.
    for (int32_t code : {kRoomChangeGameEnd, kRoomChangeQuit}) {
        SCOPED_TRACE(code);
        g_GameRunning = true;
        g_RoomChangeCode = kRoomChangeNone;
        s_log.calls.clear();
        s_log.codeAtStep = code;
        EXPECT_EQ(Run_Frame(), 60);
        EXPECT_FALSE(g_GameRunning);
        EXPECT_EQ(s_log.calls, (std::vector<std::string>{"step"}));
    }

    // No step runs once the game has stopped.
    g_RoomChangeCode = kRoomChangeNone;
    s_log.calls.clear();
    EXPECT_EQ(Run_Frame(), 60);
    EXPECT_TRUE(s_log.calls.empty());
}

TEST_F(FrameTest, TheDisplayResetCountdownRunsDownWithTheFrames)
{
    g_GameWindow.resetCountdown = 3;
    Run_Frame();
    EXPECT_EQ(g_GameWindow.resetCountdown, 2);
    Run_Frame();
    EXPECT_EQ(g_GameWindow.resetCountdown, 1);
    // The frame of the reset presents nothing.
    const int presents = GR_GetFrameStats().presents;
    Run_Frame();
    EXPECT_EQ(g_GameWindow.resetCountdown, 0);
    EXPECT_EQ(GR_GetFrameStats().presents, presents);
    EXPECT_EQ(g_GRFrameInputs.displayResetCountdown, 0);
    Run_Frame();
    EXPECT_EQ(GR_GetFrameStats().presents, presents + 1);
}

// ---- freeing during the wait --------------------------------------------------------------------

std::vector<ZVObjectBase*> FillPool(int count)
{
    std::vector<ZVObjectBase*> objects;
    for (int i = 0; i < count; ++i)
        objects.push_back(Object_AllocPooled(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
    for (ZVObjectBase* object : objects)
        object->Free();
    return objects;
}

bool NeverOver(void*) { return false; }
bool AlwaysOver(void* calls)
{
    ++*static_cast<int*>(calls);
    return true;
}

TEST(FrameWait, FreesATenthOfEachPoolOldestFirstWithinTheBudget)
{
    ObjectPool_FreeAll();
    const std::vector<ZVObjectBase*> objects = FillPool(100);
    ASSERT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 100);

    EXPECT_EQ(ObjectPool_FreeOldest(OBJECT_KIND_STRUCT, NeverOver, nullptr), 10);
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 90);
    // The newest stay: the next allocation takes the object freed last.
    ZVObjectBase* reused = Object_AllocPooled(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(reused, objects.back());
    reused->Free();

    // Over budget: the clock is asked when a multiple of 8 is left to free (9 of 9: the first
    // check comes after the first object, with 8 left).
    int checks = 0;
    EXPECT_EQ(ObjectPool_FreeOldest(OBJECT_KIND_STRUCT, AlwaysOver, &checks), 1);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 89);

    // Small pools still lose one; empty ones nothing.
    ObjectPool_FreeAll();
    FillPool(5);
    EXPECT_EQ(ObjectPool_FreeOldest(OBJECT_KIND_STRUCT, NeverOver, nullptr), 1);
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 4);
    ObjectPool_FreeAll();
    EXPECT_EQ(ObjectPool_FreeOldest(OBJECT_KIND_STRUCT, NeverOver, nullptr), 0);
    EXPECT_EQ(ObjectPool_FreeOldest(-1, NeverOver, nullptr), 0);
    EXPECT_EQ(ObjectPool_FreeOldest(OBJECT_KIND_COUNT, NeverOver, nullptr), 0);

    // The frame's wait gives back what freeing did not use.
    CFakeClock clock;
    Clock_SetSource(&clock);
    FillPool(40);
    const int64_t left = Run_FreeDuringWait(10000);
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 36);
    EXPECT_GT(left, 9000);
    EXPECT_LE(left, 10000);
    EXPECT_EQ(Run_FreeDuringWait(0), 0);
    Clock_SetSource(nullptr);
    ObjectPool_FreeAll();
}

} // namespace
