#include "Support/Support_Number.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Significant digits of the longest exact decimal expansion of a double.
constexpr int kExactDigitsMax = 767;

// Number of decimal digits of a non-negative exponent (at most 3 for a double).
int ExponentDigits(int value) { return value >= 100 ? 3 : value >= 10 ? 2 : 1; }

} // namespace

int Double_ToDecimalDigits(double value, int mode, int digitCount, char* digits, int* decimalPoint)
{
    *decimalPoint = 0;
    if (!std::isfinite(value) || value == 0.0)
        return 0;
    value = std::fabs(value);

    // Scientific form "d[.ddd]e(+|-)xx[x]": correctly rounded by the standard library, shortest
    // round-trip digits when no precision is given.
    char text[kExactDigitsMax + 16];
    std::to_chars_result result;
    if (mode == 0) {
        result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    } else {
        const int precision = std::clamp(digitCount, 1, kExactDigitsMax) - 1;
        result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision);
    }
    const char* const end = result.ptr;

    int count = 0;
    const char* p = text;
    digits[count++] = *p++;
    if (*p == '.') {
        for (++p; *p != 'e'; ++p)
            digits[count++] = *p;
    }
    // p is at 'e'; the exponent has a sign and at least two digits.
    ++p;
    const bool negativeExponent = *p++ == '-';
    int exponent = 0;
    for (; p != end; ++p)
        exponent = exponent * 10 + (*p - '0');
    if (negativeExponent)
        exponent = -exponent;

    while (count > 1 && digits[count - 1] == '0')
        --count;
    *decimalPoint = exponent + 1;
    return count;
}

char* Double_FormatShortest(char* buffer, const double* value, int digits, int size)
{
    const int64_t wanted = std::max(digits, 0);
    if (buffer == nullptr || value == nullptr || size < wanted + 10)
        return nullptr;

    const double d = *value;
    const bool negative = std::signbit(d);
    char* out = buffer;

    // Every special text fits in the 10 bytes checked above.
    if (std::isnan(d)) {
        std::memcpy(out, "NaN", 3);
        out[3] = '\0';
        return out + 3;
    }
    if (negative)
        *out++ = '-';
    if (std::isinf(d)) {
        std::memcpy(out, "Infinity", 8);
        out[8] = '\0';
        return out + 8;
    }
    if (d == 0.0) {
        *out++ = '0';
        *out = '\0';
        return out;
    }

    // Integers below 2^53 (the most common script numbers) always take the plain form, which
    // is their integer text.
    if (digits <= 0 && std::fabs(d) < 9007199254740992.0 && d == std::trunc(d)) {
        char integer[24];
        const char* const end =
            std::to_chars(integer, integer + sizeof integer, static_cast<int64_t>(std::fabs(d))).ptr;
        const int length = static_cast<int>(end - integer);
        int k = length;
        while (integer[k - 1] == '0')
            --k;
        if (size < k + 6 || (negative ? 1 : 0) + length + 1 > size)
            return nullptr;
        std::memcpy(out, integer, static_cast<size_t>(length));
        out += length;
        *out = '\0';
        return out;
    }

    char text[kDoubleDecimalDigitsMax];
    int n = 0;
    const int k = Double_ToDecimalDigits(d, digits <= 0 ? 0 : 2, digits, text, &n);
    if (size < k + 6)
        return nullptr;

    // Length of the whole text including the terminator, checked before anything is written.
    const bool exponentForm = n <= -6 || n > k + 20;
    int64_t length = (negative ? 1 : 0) + 1;
    if (exponentForm) {
        const int e = n - 1 < 0 ? 1 - n : n - 1;
        length += k + (k > 1 ? 1 : 0) + 2 + ExponentDigits(e);
    } else if (n >= 1) {
        length += std::max(k, n) + (k > n ? 1 : 0);
    } else {
        length += 2 - n + k;
    }
    if (length > size)
        return nullptr;

    if (exponentForm) {
        *out++ = text[0];
        if (k > 1) {
            *out++ = '.';
            std::memcpy(out, text + 1, static_cast<size_t>(k - 1));
            out += k - 1;
        }
        *out++ = 'e';
        int e = n - 1;
        if (e < 0) {
            *out++ = '-';
            e = -e;
        } else {
            *out++ = '+';
        }
        const int count = ExponentDigits(e);
        for (int i = count - 1; i >= 0; --i, e /= 10)
            out[i] = static_cast<char>('0' + e % 10);
        out += count;
    } else if (n >= 1) {
        if (k > n) {
            std::memcpy(out, text, static_cast<size_t>(n));
            out += n;
            *out++ = '.';
            std::memcpy(out, text + n, static_cast<size_t>(k - n));
            out += k - n;
        } else {
            std::memcpy(out, text, static_cast<size_t>(k));
            out += k;
            std::memset(out, '0', static_cast<size_t>(n - k));
            out += n - k;
        }
    } else {
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', static_cast<size_t>(-n));
        out += -n;
        std::memcpy(out, text, static_cast<size_t>(k));
        out += k;
    }
    *out = '\0';
    return out;
}
