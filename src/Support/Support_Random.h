#pragma once
// The engine's one pseudo-random generator: WELL512a over 16 words of state, seeded through a
// 16-bit linear congruential chain so that a seed reproduces the same sequence on every run.
// At program start it is seeded as with seed 0. Main thread only (the state is unlocked).

#include <cstdint>

// Stores the seed and refills the state from it; the state index restarts at 0.
void Random_SetSeed(uint32_t seed);
// The last seed given (0 until one is given).
uint32_t Random_GetSeed();
// Copies the 16 state words (for diagnostics and tests).
void Random_CopyState(uint32_t words[16]);
// One WELL512a step.
uint32_t Random_NextU32();
// A value in 0 .. |n| - 1; 0 when n is 0.
uint32_t Random_Int(int32_t n);
// A value in [0, x) ((x, 0] for a negative x) with a resolution of 2^-32 of x.
double Random_Real(double x);
