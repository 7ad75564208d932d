#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Thread.h"
#include "Support/Support_Clock.h"
#include "support/OutputCapture.h"

namespace {

// A time source whose time the test drives: every reading moves it on by `step` microseconds
// (so busy loops finish), and every sleep is recorded and moves it on by the time slept.
class CSteppedClockSource final : public CClockSource
{
public:
    explicit CSteppedClockSource(int64_t step = 1) : m_step(step) {}

    int64_t NowMicroseconds() override { return m_now.fetch_add(m_step) + m_step; }
    void SleepMicroseconds(int64_t microseconds) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_sleeps.push_back(microseconds);
        }
        m_now.fetch_add(microseconds);
    }

    void Advance(int64_t microseconds) { m_now.fetch_add(microseconds); }
    std::vector<int64_t> Sleeps()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sleeps;
    }

private:
    const int64_t m_step;
    std::atomic<int64_t> m_now{1000000000};
    std::mutex m_lock;
    std::vector<int64_t> m_sleeps;
};

// Restores the clock's global settings after each test.
class ClockTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_savedMark = Thread_GetTlsValue();
        m_savedMargin = g_SleepMargin.load();
        m_savedPump = Clock_GetMessagePump();
    }
    void TearDown() override
    {
        Clock_SetSource(nullptr);
        Clock_SetMessagePump(m_savedPump);
        g_SleepMargin.store(m_savedMargin);
        Thread_SetTlsValue(m_savedMark);
    }

private:
    intptr_t m_savedMark = 0;
    int m_savedMargin = 10;
    ClockMessagePump m_savedPump = nullptr;
};

std::atomic<int> s_pumpCalls{0};
void CountingPump() { s_pumpCalls.fetch_add(1); }

} // namespace

TEST(Clock, TimespecConversionNeverOverflows)
{
    struct Case
    {
        int64_t seconds, nanoseconds, expected;
    };
    // A raw nanosecond count multiplied before dividing would overflow from about 9.2e9 seconds
    // (as a product with 1e9); converting the parts separately holds to about 9.2e12 seconds.
    const Case cases[] = {
        {0, 0, 0},
        {0, 999, 0},
        {1, 1000, 1000001},
        {86400LL * 365 * 100, 999999999, 86400LL * 365 * 100 * 1000000 + 999999},
        {1000000000000LL, 123456789, 1000000000000LL * 1000000 + 123456},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Clock_TimespecToMicroseconds(c.seconds, c.nanoseconds), c.expected) << c.seconds;
}

TEST_F(ClockTest, MicrosecondsCountFromInitOnTheSource)
{
    CSteppedClockSource source(0);
    Clock_SetSource(&source);
    EXPECT_EQ(Clock_GetMicroseconds(), 0);
    source.Advance(1234);
    EXPECT_EQ(Clock_GetMicroseconds(), 1234);
    Clock_Init();
    EXPECT_EQ(Clock_GetMicroseconds(), 0);

    // The system clock is monotonic and starts near 0.
    Clock_SetSource(nullptr);
    const int64_t first = Clock_GetMicroseconds();
    const int64_t second = Clock_GetMicroseconds();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 1000000);
    EXPECT_GE(second, first);
}

TEST_F(ClockTest, SleepRequestsAreClamped)
{
    struct Case
    {
        int64_t request;
        bool precise;
        std::vector<int64_t> sleeps; // the timed waits that reach the source
        int64_t minimumElapsed;
    };
    const Case cases[] = {
        {-5, false, {}, 0},
        {-5, true, {}, 0},
        {0, false, {}, 0},
        {0, true, {}, 0},
        {5000000, false, {3000000}, 3000000},
        {3000000, false, {3000000}, 3000000},
        {2999999, false, {2999999}, 2999999},
        {5000000, true, {2990000}, 3000000},
        {std::numeric_limits<int64_t>::max(), true, {2990000}, 3000000},
    };
    g_SleepMargin.store(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << (c.precise ? " precise" : " plain"));
        CSteppedClockSource source(100);
        Clock_SetSource(&source);
        const int64_t start = Clock_GetMicroseconds();
        Clock_SleepMicroseconds(c.request, c.precise);
        const int64_t elapsed = Clock_GetMicroseconds() - start;
        EXPECT_EQ(source.Sleeps(), c.sleeps);
        EXPECT_GE(elapsed, c.minimumElapsed);
        // Nothing beyond the clamp: the busy loop stops within a few readings of the target.
        EXPECT_LE(elapsed, c.minimumElapsed + 1000);
    }
}

TEST_F(ClockTest, PreciseSleepEndsTheTimedWaitOneMarginEarly)
{
    struct Case
    {
        int64_t request;
        int margin;
        std::vector<int64_t> sleeps;
    };
    const Case cases[] = {
        {8000, 10, {}},                            // 8 - 10 ms: no timed wait, the whole time is spun
        {25500, 10, {15000}},                      // a 15 ms wait, then spinning to 25,500 us
        {10999, 10, {}},                           // (10,999 - 10,000) / 1,000 truncates to 0
        {11000, 10, {1000}},  {25500, 0, {25000}}, // no margin: the wait takes the whole milliseconds
        {25500, -5, {25000}},                      // a negative margin counts as none, never as a longer wait
        {25500, 1000000, {}},                      // a margin longer than the request: all spinning
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << " margin " << c.margin);
        g_SleepMargin.store(c.margin);
        CSteppedClockSource source(10);
        Clock_SetSource(&source);
        const int64_t start = Clock_GetMicroseconds();
        Clock_SleepMicroseconds(c.request, true);
        const int64_t elapsed = Clock_GetMicroseconds() - start;
        EXPECT_EQ(source.Sleeps(), c.sleeps);
        EXPECT_GE(elapsed, c.request);
        EXPECT_LE(elapsed, c.request + 100);
    }
}

TEST_F(ClockTest, SleepMarginSettersClampAndMarkTheCommandLine)
{
    Clock_SetSleepMargin(-3);
    EXPECT_EQ(Clock_GetSleepMargin(), 0);
    Clock_SetSleepMargin(4);
    EXPECT_EQ(Clock_GetSleepMargin(), 4);
    EXPECT_EQ(g_SleepMargin.load(), 4);

    EXPECT_FALSE(Clock_IsSleepMarginSetByCommandLine());
    Clock_SetSleepMarginFromCommandLine(-1);
    EXPECT_EQ(Clock_GetSleepMargin(), 0);
    EXPECT_TRUE(Clock_IsSleepMarginSetByCommandLine());
}

TEST_F(ClockTest, ThreadPreciseSleepPumpsMessagesOnlyOnTheMainThread)
{
    CSteppedClockSource source(10);
    Clock_SetSource(&source);
    Clock_SetMessagePump(CountingPump);
    g_SleepMargin.store(10);

    Thread_SetTlsValue(1);
    s_pumpCalls.store(0);
    Clock_SleepMicroseconds(8000, true);
    EXPECT_GT(s_pumpCalls.load(), 0);

    // Off the main thread the pump is never called.
    s_pumpCalls.store(0);
    CThread worker;
    ASSERT_TRUE(worker.Start(
        [](CThread*) {
            Clock_SleepMicroseconds(8000, true);
            return 0;
        },
        nullptr, "SleepWorker", ThreadPriority_Normal));
    worker.WaitForExit();
    EXPECT_EQ(s_pumpCalls.load(), 0);

    // The plain sleep never pumps.
    Clock_SleepMicroseconds(8000, false);
    EXPECT_EQ(s_pumpCalls.load(), 0);
}

TEST_F(ClockTest, RealSleepsLastAtLeastTheRequest)
{
    // Real time: only lower bounds are tight; upper bounds are generous for busy machines.
    struct Case
    {
        int64_t request;
        bool precise;
        int margin;
    };
    const Case cases[] = {
        {2000, false, 10},
        {3000, true, 10},  // all spinning
        {12500, true, 10}, // a 2 ms wait, then spinning
        {6000, true, 0},   // a 6 ms wait and a short spin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << (c.precise ? " precise" : " plain"));
        g_SleepMargin.store(c.margin);
        const int64_t start = Clock_GetMicroseconds();
        Clock_Sleep(c.request, c.precise);
        const int64_t elapsed = Clock_GetMicroseconds() - start;
        EXPECT_GE(elapsed, c.request);
        EXPECT_LT(elapsed, c.request + 500000);
    }
}

TEST_F(ClockTest, TimerResolutionLogsAndLowersTheMarginUntilUnset)
{
    g_SleepMargin.store(10);
    COutputCapture capture(STDOUT_FILENO);

    Win32_SetTimerResolution(1);
    EXPECT_EQ(Clock_GetSleepMargin(), 1);
    // A new request first undoes the previous one and its margin.
    Win32_SetTimerResolution(20);
    EXPECT_EQ(Clock_GetSleepMargin(), 10); // 20 is not below the margin
    Win32_SetTimerResolution(0);
    EXPECT_EQ(Clock_GetSleepMargin(), 10);
    Win32_SetTimerResolution(0); // nothing set: nothing to undo
    Win32_SetTimerResolution(-4);
    EXPECT_EQ(Clock_GetSleepMargin(), 10);
    Win32_SetTimerResolution(2000000); // clamped to the system's range
    Win32_SetTimerResolution(0);

    EXPECT_EQ(capture.Finish(), "Setting scheduler resolution to 1\n"
                                "Unsetting previous scheduler resolution of 1\n"
                                "Setting scheduler resolution to 20\n"
                                "Unsetting previous scheduler resolution of 20\n"
                                "Setting scheduler resolution to 1000000\n"
                                "Unsetting previous scheduler resolution of 1000000\n");
}

TEST_F(ClockTest, FrameClockStepsByWholeMicrosecondsOfOneFrame)
{
    struct Case
    {
        double fps;
        int64_t step;
    };
    const Case cases[] = {{60.0, 16666}, {30.0, 33333}, {144.0, 6944}, {0.5, 2000000}};
    CSteppedClockSource source(0);
    Clock_SetSource(&source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        source.Advance(777);
        CFrameClock clock;
        clock.SetFps(c.fps);
        const int64_t first = clock.GetLastTick();
        EXPECT_EQ(first, Clock_GetMicroseconds()); // a target rate starts from now
        for (int frame = 1; frame <= 5; ++frame) {
            source.Advance(frame * 1234); // real time does not matter
            clock.Tick();
            EXPECT_EQ(clock.GetDelta(), c.step);
            EXPECT_EQ(clock.GetLastTick(), first + frame * c.step);
        }
        EXPECT_EQ(clock.GetTotal(), 5 * c.step);
        EXPECT_EQ(clock.GetFps(), c.fps);
    }
}

TEST_F(ClockTest, FrameClockAtAVanishingRateStaysInRange)
{
    CFrameClock clock;
    clock.SetFps(1e-300);
    clock.Tick();
    clock.Tick();
    EXPECT_GT(clock.GetDelta(), 0);
    EXPECT_GT(clock.GetTotal(), clock.GetDelta());
    EXPECT_GT(clock.GetLastTick(), 0);
}

TEST_F(ClockTest, FrameClockFollowsRealTimeWithoutATarget)
{
    CSteppedClockSource source(0);
    Clock_SetSource(&source);
    CFrameClock clock;
    EXPECT_EQ(clock.GetFps(), 30.0); // no rate, no tick yet

    source.Advance(5000);
    clock.Reset();
    EXPECT_EQ(clock.GetLastTick(), 0); // without a rate the first tick counts from the clock's start
    clock.Tick();
    EXPECT_EQ(clock.GetDelta(), 5000);
    source.Advance(20000);
    clock.Tick();
    EXPECT_EQ(clock.GetDelta(), 20000);
    EXPECT_EQ(clock.GetTotal(), 25000);
    EXPECT_EQ(clock.GetFps(), 50.0);

    // No time passed: the delta is 0 and the rate falls back to 30.
    clock.Tick();
    EXPECT_EQ(clock.GetDelta(), 0);
    EXPECT_EQ(clock.GetFps(), 30.0);

    // A rate of 0 or less (or NaN) means no rate.
    for (double fps : {0.0, -60.0, std::numeric_limits<double>::quiet_NaN()}) {
        clock.SetFps(fps);
        EXPECT_EQ(clock.GetLastTick(), 0);
        source.Advance(10000);
        clock.Tick();
        EXPECT_EQ(clock.GetLastTick(), Clock_GetMicroseconds());
    }
}

TEST_F(ClockTest, PausedFrameClockKeepsItsDeltaButNotItsTotal)
{
    CSteppedClockSource source(0);
    Clock_SetSource(&source);
    CFrameClock clock;
    clock.SetFps(60.0);
    clock.Tick();
    clock.SetPaused(true);
    clock.Tick();
    clock.Tick();
    EXPECT_EQ(clock.GetDelta(), 16666);
    EXPECT_EQ(clock.GetTotal(), 16666);
    clock.SetPaused(false);
    clock.Tick();
    EXPECT_EQ(clock.GetTotal(), 2 * 16666);

    // Reset clears the pause and the counts.
    clock.SetPaused(true);
    clock.Reset();
    EXPECT_FALSE(clock.IsPaused());
    EXPECT_EQ(clock.GetTotal(), 0);
    EXPECT_EQ(clock.GetDelta(), 0);
}

TEST_F(ClockTest, ThreadGameClockRateReadWhileTheMainLoopTicks)
{
    // The collector thread reads the game speed while the main loop ticks and changes it.
    std::atomic<bool> done{false};
    std::atomic<bool> sawBadRate{false};
    std::thread reader([&] {
        while (!done.load()) {
            const double fps = g_GameClock.GetFps();
            if (!(fps > 0.0))
                sawBadRate.store(true);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        g_GameClock.SetFps(i % 3 == 0 ? 0.0 : 30.0 + i % 60);
        g_GameClock.Tick();
    }
    done.store(true);
    reader.join();
    g_GameClock.SetFps(0.0);
    EXPECT_FALSE(sawBadRate.load());
}
