#pragma once
// The engine's clocks: a monotonic microsecond clock, sleeps with a wake-up margin, and the
// frame clock that turns a target frame rate into a steady tick.

#include <cstdint>

// Starts the microsecond clock; every reading is relative to this moment.
void Clock_Init();
// Microseconds since Clock_Init (monotonic; safe from any thread).
int64_t Clock_GetMicroseconds();

// The precise sleep wakes this many milliseconds early and spins for the rest (10 by default).
extern int g_SleepMargin;
