#pragma once
// The maths and random built-ins, and the routines of them that the compiled game calls
// directly instead of through the built-in table.
//
// Most built-ins are one C library call on doubles. The 2D helpers (point_distance,
// point_direction, lengthdir_x/y, angle_difference, the normalised dot products) read their
// arguments as floats and compute in single precision; trigonometric results closer to 0 than
// g_MathEpsilon become exactly 0. Main thread only.

#include <cstdint>

#include "Code/RValue.h"

// Registers every maths and random built-in with Function_Add, in the fixed order.
void Function_Math_Register();

// ---- Entry points of the compiled game --------------------------------------------------------

// *result receives a copy of one of the n values, picked as choose picks; the real 0 for n <= 0.
void Random_Choose(RValue* result, int32_t n, RValue** values);
// Random_Real(1) × x.
double Random_RealScaled(double x);
// A real between the two bounds, as random_range.
double Random_RealRange(double a, double b);
// An integer from min(a, b) to max(a, b), both included, as irandom_range.
double Random_IntRange64(int64_t a, int64_t b);
// A random integer from 0 to |m| - 1 carrying the sign of m (0 for m = 0).
int64_t Random_Int64(int64_t m);
// 1 for x > 0, 0 for x = 0, -1 otherwise (NaN included).
double Math_Sign(double x);
// x × π / 180.
double Math_DegToRad(double x);
// Nearest integer with halves to even; NaN, infinities and values beyond the 64-bit range give 0.
double Math_Round(double x);
