#pragma once
// The engine's clocks: a monotonic microsecond clock, sleeps with a wake-up margin, and the
// frame clock that turns a target frame rate into a steady tick.

#include <atomic>
#include <cstdint>

// Where the clock reads the time and how it waits. The engine runs on the system source
// (CLOCK_MONOTONIC and clock_nanosleep); tests install a source whose time they drive.
class CClockSource
{
public:
    virtual ~CClockSource() = default;
    // Microseconds on a monotonic scale with any origin.
    virtual int64_t NowMicroseconds() = 0;
    // Blocks the calling thread for `microseconds` (above 0) on this source's scale.
    virtual void SleepMicroseconds(int64_t microseconds) = 0;
};

// The source the engine runs on.
CClockSource* Clock_GetSystemSource();
// Replaces the time source (null: the system source) and restarts the clock from it, as
// Clock_Init does. Call it only while no other thread reads the clock.
void Clock_SetSource(CClockSource* source);

// Starts the microsecond clock; every reading is relative to this moment.
void Clock_Init();
// Microseconds since Clock_Init (monotonic; safe from any thread).
int64_t Clock_GetMicroseconds();
// The source's raw reading that Clock_Init stored (the origin of Clock_GetMicroseconds).
int64_t Clock_GetStartReading();
// A monotonic reading in microseconds. Seconds and nanoseconds are converted separately, so no
// product of a raw counter can overflow.
int64_t Clock_TimespecToMicroseconds(int64_t seconds, int64_t nanoseconds);

// The longest wait a sleep request gives (3 seconds); longer requests are cut to it.
constexpr int64_t kClockMaxSleepMicroseconds = 3000000;

// Waits `microseconds`: nothing for 0 or less, at most kClockMaxSleepMicroseconds.
// Plain: one timed wait. Precise: a timed wait that ends the sleep margin early, then a busy
// loop (pumping window messages on the main thread) until the requested time has passed.
void Clock_SleepMicroseconds(int64_t microseconds, bool precise);
// The frame wait and the collector thread's entry to Clock_SleepMicroseconds.
void Clock_Sleep(int64_t microseconds, bool precise);

// The window layer's message pump, called in the precise sleep's busy loop. It is only ever
// called on the main thread (Thread_IsMainThread). Null: no pump.
using ClockMessagePump = void (*)();
void Clock_SetMessagePump(ClockMessagePump pump);
ClockMessagePump Clock_GetMessagePump();

// The precise sleep wakes this many milliseconds early and spins for the rest (10 by default).
// Prefer the setters below, which never store a negative margin; the sleep treats a negative
// value as 0 either way.
extern std::atomic<int> g_SleepMargin;
void Clock_SetSleepMargin(int milliseconds);
int Clock_GetSleepMargin();
// -sleepmargin: sets the margin and marks it as set, so start-up settings read later
// ("options.ini") leave it alone.
void Clock_SetSleepMarginFromCommandLine(int milliseconds);
bool Clock_IsSleepMarginSetByCommandLine();

// The scheduler-resolution request at start-up and its undo at the end of the main loop
// (period 0). The system timer needs no change here; what stays is the log lines and the sleep
// margin: a period below the margin lowers the margin to it until the resolution is unset.
void Win32_SetTimerResolution(int periodMilliseconds);
// The period in force, or -1 while none is set.
int Win32_GetTimerResolution();

// Turns a target frame rate into a steady tick, or follows real time without one.
// The rate and the last delta may be read from any thread (GetFps, GetTargetFps); everything
// else belongs to the thread that ticks the clock.
class CFrameClock
{
public:
    constexpr CFrameClock() = default;

    // Total and delta 0, pause cleared; the last tick is now with a target rate, else 0.
    void Reset();
    // Stores the target rate (0 or less: follow real time), then resets.
    void SetFps(double fps);
    // With a target rate the tick advances by the whole microseconds of one frame (16,666 at
    // 60 frames per second) whatever the real time; without one it takes the clock's reading.
    // The delta is always updated; the total only while not paused.
    void Tick();
    // The target rate when above 0; else 1,000,000 / the last delta when that is above 0; else 30.
    double GetFps() const;
    double GetTargetFps() const { return m_fps.load(std::memory_order_relaxed); }

    int64_t GetTotal() const { return m_total; }
    int64_t GetLastTick() const { return m_lastTick; }
    int64_t GetDelta() const { return m_delta.load(std::memory_order_relaxed); }
    bool IsPaused() const { return m_paused; }
    void SetPaused(bool paused) { m_paused = paused; }

private:
    int64_t m_total = 0;
    int64_t m_lastTick = 0;
    bool m_paused = false;
    std::atomic<double> m_fps{0.0};
    std::atomic<int64_t> m_delta{0};
};

// The game's frame clock: paced by the main loop, read by the collector thread and the speed
// built-ins.
extern CFrameClock g_GameClock;
