#pragma once
// Numbers to text, and the engine's conversions of doubles to integers.
//
// Double_FormatShortest lays a double out in the engine's ECMAScript-style number notation
// from the correctly rounded decimal digits of Double_ToDecimalDigits.
//
// The integer conversions give exactly what the x86 conversion instructions give, including
// their "integer indefinite" result (the most negative integer) for NaN and for values out of
// range, so that every caller gets one defined answer where a plain C++ cast would be
// undefined behaviour.

#include <cmath>
#include <cstdint>

// Room for the digits of any request to Double_ToDecimalDigits: a double has at most 767
// significant decimal digits, and requests for more are answered with those.
inline constexpr int kDoubleDecimalDigitsMax = 768;

// The decimal digits of |value| (finite, not zero): digits receives them without leading or
// trailing zeros (ASCII, not terminated) and *decimalPoint the point position n, so that
// |value| = 0.d1d2...dk x 10^n; the result is k.
//   mode 0: the shortest digits that read back as the same double (digitCount is ignored);
//   mode 2: max(digitCount, 1) significant digits, correctly rounded (ties to even).
// digits must hold kDoubleDecimalDigitsMax characters. NaN, infinities and zeros give k = 0.
int Double_ToDecimalDigits(double value, int mode, int digitCount, char* digits, int* decimalPoint);

// Writes *value as text into buffer (size bytes) and returns the address of the terminating
// zero written, or null when the buffer is too small (nothing usable is written then).
// digits <= 0 asks for the shortest text that reads back as the same double, a positive
// count for that many significant digits. Layout, with k digits and point position n:
//   n <= -6 or n > k + 20  exponent form "d.ddde+x" / "de-x";
//   1 <= n <= k + 20       plain digits, padded with zeros when n > k;
//   -5 <= n <= 0           "0.000ddd".
// NaN gives "NaN", the infinities "Infinity" and "-Infinity", zeros "0" and "-0".
// A buffer smaller than max(digits, 0) + 10 bytes always gives null.
char* Double_FormatShortest(char* buffer, const double* value, int digits, int size);

// double -> int32 by truncation toward zero (x86 cvttsd2si): NaN and results outside the
// int32 range give INT32_MIN (0x80000000).
inline int32_t Double_ToInt32Trunc(double value)
{
    if (value > -2147483649.0 && value < 2147483648.0)
        return static_cast<int32_t>(value);
    return INT32_MIN;
}

// double -> int64 by truncation toward zero (x86-64 cvttsd2si): NaN and results outside the
// int64 range give INT64_MIN (0x8000000000000000).
inline int64_t Double_ToInt64Trunc(double value)
{
    // -2^63 is representable and converts exactly; 2^63 is the first value out of range.
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0)
        return static_cast<int64_t>(value);
    return INT64_MIN;
}

// double -> int32 rounded to the nearest integer, halves to even (x86 cvtsd2si in the default
// rounding mode): NaN and results outside the int32 range give INT32_MIN.
inline int32_t Double_ToInt32Round(double value)
{
    const double rounded = std::nearbyint(value);
    if (rounded >= -2147483648.0 && rounded <= 2147483647.0)
        return static_cast<int32_t>(rounded);
    return INT32_MIN;
}

// double -> int64 rounded to the nearest integer, halves to even (x86-64 cvtsd2si): NaN and
// results outside the int64 range give INT64_MIN.
inline int64_t Double_ToInt64Round(double value)
{
    const double rounded = std::nearbyint(value);
    if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)
        return static_cast<int64_t>(rounded);
    return INT64_MIN;
}

// double -> int32 by truncation toward zero, held at the int32 range's ends past them, NaN 0:
// for coordinates and sizes, where a value past the range means "as far as it goes".
inline int32_t Double_ToInt32Saturate(double value)
{
    if (!(value == value))
        return 0;
    if (value <= -2147483648.0)
        return INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}
