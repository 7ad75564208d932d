#include "Support/Support_Clock.h"

#include <time.h>

namespace {

int64_t MonotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds are converted separately, so the reading cannot overflow.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t s_clockBase = MonotonicMicroseconds();

} // namespace

int g_SleepMargin = 10;

void Clock_Init() { s_clockBase = MonotonicMicroseconds(); }

int64_t Clock_GetMicroseconds() { return MonotonicMicroseconds() - s_clockBase; }
