/*
 * Measures time in microseconds from a stored base reading, sleeps with an optional spin at the
 * end, and runs a frame clock that advances by fixed steps or by measured time. Readings and timed
 * waits go through a replaceable source, with the monotonic system clock standing in when none is
 * set. The base must come from the source in use, so changing the source takes a new base. The
 * same reading is the profiler's default clock and the end test of the precise sleep.
 */
#include "Support/Support_Clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "Base/Console.h"
#include "Platform/Thread.h"

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kNanosecondsPerMicrosecond = 1000;
// Milliseconds before its target at which a precise sleep stops waiting and starts to spin.
constexpr int kDefaultSleepMargin = 10;
// The range a scheduler-resolution request is clamped to, in milliseconds.
constexpr int kTimerPeriodMin = 1;
constexpr int kTimerPeriodMax = 1000000;
// The longest frame step the frame clock takes (a rate so low that one frame would be longer
// is treated as this), far inside the 64-bit range.
constexpr double kMaxFrameStepMicroseconds = 4.0e15;

int64_t MonotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Clock_TimespecToMicroseconds(now.tv_sec, now.tv_nsec);
}

class CSystemClockSource final : public CClockSource
{
public:
    int64_t NowMicroseconds() override { return MonotonicMicroseconds(); }

    void SleepMicroseconds(int64_t microseconds) override
    {
        // An absolute deadline, so a wait interrupted by a signal resumes without drifting.
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(microseconds / kMicrosecondsPerSecond);
        deadline.tv_nsec += static_cast<long>((microseconds % kMicrosecondsPerSecond) * kNanosecondsPerMicrosecond);
        // Both parts are below one second, so a single carry is enough: 700,000,000 plus
        // 500,000,000 becomes 200,000,000 and one more second. Without it clock_nanosleep would
        // reject the deadline and return at once.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        // The error number is the return value here, not errno; any result but EINTR ends the
        // wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

CSystemClockSource s_systemSource;
std::atomic<CClockSource*> s_source{nullptr}; // null: the system source, read without a call
// Taken during static initialisation, so readings already count from start-up before Clock_Init is
// called.
std::atomic<int64_t> s_clockBase{MonotonicMicroseconds()};
std::atomic<ClockMessagePump> s_messagePump{nullptr};
std::atomic<bool> s_sleepMarginFromCommandLine{false};

// The scheduler resolution in force (0: none) and the margin it replaced.
int s_timerPeriod = 0;
int s_marginBeforeTimerPeriod = kDefaultSleepMargin;

CClockSource* CurrentSource()
{
    CClockSource* source = s_source.load(std::memory_order_acquire);
    return source != nullptr ? source : &s_systemSource;
}

int64_t SourceNow()
{
    CClockSource* source = s_source.load(std::memory_order_acquire);
    return source != nullptr ? source->NowMicroseconds() : MonotonicMicroseconds();
}

inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

std::atomic<int> g_SleepMargin{kDefaultSleepMargin};
CFrameClock g_GameClock;

CClockSource* Clock_GetSystemSource() { return &s_systemSource; }

// Only the pointer is kept, so the source must outlive its use here. It is stored before
// Clock_Init, which then reads the new base from it; null goes back to the system clock.
void Clock_SetSource(CClockSource* source)
{
    s_source.store(source == &s_systemSource ? nullptr : source, std::memory_order_release);
    Clock_Init();
}

// Restarts readings near zero, so times noted before this call can't be compared with later ones.
void Clock_Init() { s_clockBase.store(SourceNow(), std::memory_order_release); }

int64_t Clock_GetMicroseconds() { return SourceNow() - s_clockBase.load(std::memory_order_acquire); }

int64_t Clock_GetStartReading() { return s_clockBase.load(std::memory_order_acquire); }

int64_t Clock_TimespecToMicroseconds(int64_t seconds, int64_t nanoseconds)
{
    return seconds * kMicrosecondsPerSecond + nanoseconds / kNanosecondsPerMicrosecond;
}

void Clock_SleepMicroseconds(int64_t microseconds, bool precise)
{
    if (microseconds <= 0)
        return;
    microseconds = std::min(microseconds, kClockMaxSleepMicroseconds);

    CClockSource* source = CurrentSource();
    if (!precise) {
        source->SleepMicroseconds(microseconds);
        return;
    }

    const int64_t start = Clock_GetMicroseconds();
    const int64_t target = start + microseconds;

    // The coarse part: a timed wait that ends one margin early.
    const int64_t margin = std::max(g_SleepMargin.load(std::memory_order_relaxed), 0);
    // With a margin of 10, a sleep of 16,666 waits 6 ms ((16,666 - 10,000) / 1000, truncated) and
    // spins for the rest. One of 8,000 gives a negative result and is spun entirely.
    const int64_t coarseMilliseconds = (microseconds - margin * 1000) / 1000;
    if (coarseMilliseconds > 0)
        source->SleepMicroseconds(coarseMilliseconds * 1000);

    // The fine part: spin to the target, keeping the window responsive on the main thread.
    const ClockMessagePump pump = Thread_IsMainThread() ? s_messagePump.load(std::memory_order_acquire) : nullptr;
    int64_t now;
    // The body runs at least once, so the pump is called even when the coarse wait overshot the
    // target. A reading below start means the base was moved during the wait; the loop ends then,
    // as the target belongs to the old base.
    do {
        if (pump != nullptr)
            pump();
        else
            SpinPause();
        now = Clock_GetMicroseconds();
    } while (now >= start && now < target);
}

void Clock_Sleep(int64_t microseconds, bool precise) { Clock_SleepMicroseconds(microseconds, precise); }

// The pump runs only inside precise sleeps on the main thread; null makes them spin without it.
void Clock_SetMessagePump(ClockMessagePump pump) { s_messagePump.store(pump, std::memory_order_release); }

ClockMessagePump Clock_GetMessagePump() { return s_messagePump.load(std::memory_order_acquire); }

void Clock_SetSleepMargin(int milliseconds)
{
    g_SleepMargin.store(std::max(milliseconds, 0), std::memory_order_relaxed);
}

int Clock_GetSleepMargin() { return g_SleepMargin.load(std::memory_order_relaxed); }

// The flag stays set even when a later Clock_SetSleepMargin replaces the value.
void Clock_SetSleepMarginFromCommandLine(int milliseconds)
{
    Clock_SetSleepMargin(milliseconds);
    s_sleepMarginFromCommandLine.store(true, std::memory_order_relaxed);
}

bool Clock_IsSleepMarginSetByCommandLine() { return s_sleepMarginFromCommandLine.load(std::memory_order_relaxed); }

// Works through the sleep margin alone. The previous period is undone first, so the margin saved
// is the one from before any period: from 10, a period of 1 gives 1, then 5 gives 5, then 0 brings
// back 10.
void Win32_SetTimerResolution(int periodMilliseconds)
{
    if (s_timerPeriod > 0) {
        g_DebugConsole->Output("Unsetting previous scheduler resolution of %d\n", s_timerPeriod);
        Clock_SetSleepMargin(s_marginBeforeTimerPeriod);
        s_timerPeriod = 0;
    }
    if (periodMilliseconds <= 0)
        return;

    const int period = std::clamp(periodMilliseconds, kTimerPeriodMin, kTimerPeriodMax);
    g_DebugConsole->Output("Setting scheduler resolution to %d\n", period);
    s_timerPeriod = period;
    s_marginBeforeTimerPeriod = Clock_GetSleepMargin();
    // The period can only shorten the margin: 20 leaves a margin of 10 alone.
    if (period < s_marginBeforeTimerPeriod)
        Clock_SetSleepMargin(period);
}

int Win32_GetTimerResolution() { return s_timerPeriod > 0 ? s_timerPeriod : -1; }

// Also lifts a pause, so SetFps, which ends here, resumes a paused clock.
void CFrameClock::Reset()
{
    m_total = 0;
    m_delta.store(0, std::memory_order_relaxed);
    m_paused = false;
    m_lastTick = GetTargetFps() > 0.0 ? Clock_GetMicroseconds() : 0;
}

void CFrameClock::SetFps(double fps)
{
    m_fps.store(fps, std::memory_order_relaxed);
    Reset();
}

// At a fixed rate the clock isn't read: each tick adds the same step to the last one, however long
// the frame really took.
void CFrameClock::Tick()
{
    const double fps = GetTargetFps();
    int64_t tick;
    if (fps > 0.0) {
        // The frame length truncated toward zero to whole microseconds: 16,666 at 60.
        // A rate so small that a frame would leave the 64-bit range takes the longest step.
        const double step = std::min(1.0 / fps * 1000000.0, kMaxFrameStepMicroseconds);
        tick = m_lastTick + static_cast<int64_t>(step);
    } else {
        tick = Clock_GetMicroseconds();
    }
    const int64_t delta = tick - m_lastTick;
    m_delta.store(delta, std::memory_order_relaxed);
    // A pause holds back only the total. The delta and the last tick still move, so the paused
    // time isn't added in one jump on resuming.
    if (!m_paused)
        m_total += delta;
    m_lastTick = tick;
}

// Without a fixed rate the result comes from the last delta, 20,000 giving 50; the fallback covers
// a delta of zero, as after Reset, and avoids the division.
double CFrameClock::GetFps() const
{
    const double fps = GetTargetFps();
    if (fps > 0.0)
        return fps;
    const int64_t delta = GetDelta();
    if (delta > 0)
        return 1000000.0 / static_cast<double>(delta);
    return 30.0;
}
