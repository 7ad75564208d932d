/*
 * Checks the conversion of doubles to decimal text, to raw decimal digits and to integers. Format
 * wraps the text formatter with guard bytes and pointer checks, and most formatting tests compare
 * its string with a table. Digit count 0 asks for the shortest text that reads back as the same
 * double, while a positive count asks for that many significant digits. In the notes below, k is
 * the number of digits and n the position of the decimal point counted from the first digit, so
 * 123.456 has k = 6 and n = 3.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "Support/Support_Number.h"

namespace {

// Formats value into a buffer of `size` bytes; "<null>" when the formatter refuses. Checks that
// the returned pointer is the terminator of the text written.
std::string Format(double value, int digits = 0, int size = 256)
{
    // The 8 extra bytes lie past the size given to the formatter, so a write at buffer[size]
    // destroys a '#' and is caught without leaving the allocation.
    std::string buffer(static_cast<size_t>(size) + 8, '#');
    char* end = Double_FormatShortest(buffer.data(), &value, digits, size);
    if (end == nullptr)
        return "<null>";
    EXPECT_EQ(*end, '\0');
    const size_t length = static_cast<size_t>(end - buffer.data());
    EXPECT_EQ(std::strlen(buffer.data()), length);
    // Strictly less, because the terminator must also fit within size.
    EXPECT_LT(length, static_cast<size_t>(size));
    EXPECT_EQ(buffer[static_cast<size_t>(size)], '#') << "wrote past the buffer";
    return std::string(buffer.data(), length);
}

struct FormatCase
{
    double value;
    const char* text;
};

} // namespace

TEST(NumberFormat, ShortestTextTable)
{
    // Large values switch to an exponent when n exceeds k + 20: 1e20 has k = 1 and n = 21 and
    // stays plain, while 1e21 has n = 22 and does not. Small values switch between 0.000001 (n =
    // -5) and 0.0000001 (n = -6). Minus zero keeps its sign, but a NaN prints without one. The
    // literal 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it is already ...992
    // before formatting.
    const FormatCase cases[] = {
        {123.0, "123"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-2.5, "-2.5"},
        {1.0, "1"},
        {-1.0, "-1"},
        {0.5, "0.5"},
        {100.0, "100"},
        {123.456, "123.456"},
        {-0.001, "-0.001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {1.5e21, "1500000000000000000000"}, // k = 2, n = 22: not above k + 20
        {1.5e22, "1.5e+22"},
        {1.2345678901234567e30, "1234567890123456700000000000000"},       // n = 31 <= 17 + 20
        {1.2345678901234567e36, "1234567890123456700000000000000000000"}, // n = 37 = k + 20
        {1.2345678901234568e37, "1.2345678901234568e+37"},                // n = 38 > k + 20
        {-1e21, "-1e+21"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {1.25e-7, "1.25e-7"},
        {0.0000123, "0.0000123"},
        {-1.5e-10, "-1.5e-10"},
        {1e100, "1e+100"},
        {1e-100, "1e-100"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {-DBL_MAX, "-1.7976931348623157e+308"},
        {DBL_MIN, "2.2250738585072014e-308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {9007199254740992.0, "9007199254740992"},
        {9007199254740993.0, "9007199254740992"},
        {4294967295.0, "4294967295"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(Format(c.value), c.text) << "value " << c.text;
}

TEST(NumberFormat, SignificantDigitsAreCorrectlyRounded)
{
    struct DigitsCase
    {
        double value;
        int digits;
        const char* text;
    };
    // Rounding works on the exact binary value. 0.125 and 0.375 are exact, so they are true halves
    // and go to the even digit, 0.12 and 0.38. Digits before the point that are rounded away
    // become zeros, as in 123460, and a carry may lengthen the integer part, as in 9.99 to 10.
    // With 25 digits, 0.1 shows the value that is actually stored.
    const DigitsCase cases[] = {
        {1.0 / 3.0, 3, "0.333"}, {2.0 / 3.0, 3, "0.667"},
        {123456.0, 5, "123460"}, {123456.0, 1, "100000"},
        {2.5, 1, "2"}, // exact halves go to even
        {3.5, 1, "4"},           {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},      {1.0, 5, "1"}, // trailing zeros are dropped
        {9.99, 2, "10"},         {0.1, 25, "0.1000000000000000055511151"},
        {1e21, 3, "1e+21"},      {-1.0 / 3.0, 4, "-0.3333"},
    };
    for (const DigitsCase& c : cases)
        EXPECT_EQ(Format(c.value, c.digits), c.text) << c.text;

    // Far more digits than a double holds: the exact expansion of 2^-1074 (751 digits).
    const std::string exact = Format(std::numeric_limits<double>::denorm_min(), 1000, 2000);
    EXPECT_EQ(exact.substr(0, 8), "4.940656");
    EXPECT_EQ(exact.substr(exact.size() - 8), "625e-324");
    // 751 digits, the point and the 5 characters of "e-324".
    EXPECT_EQ(exact.size(), 751u + 1 + 5);
    // The longest exact expansion of any double: the largest subnormal, 767 digits.
    const std::string longest = Format(2.225073858507201e-308, 1000, 2000);
    EXPECT_EQ(longest.substr(0, 11), "2.225073858");
    EXPECT_EQ(longest.substr(longest.size() - 15), "6552734375e-308");
    EXPECT_EQ(longest.size(), 767u + 1 + 5);
}

TEST(NumberFormat, BufferSizes)
{
    // Fewer than 10 bytes never works, even for a one-character text.
    for (int size = 0; size < 10; ++size) {
        EXPECT_EQ(Format(1.0, 0, size), "<null>") << size;
        EXPECT_EQ(Format(std::nan(""), 0, size), "<null>") << size;
    }
    EXPECT_EQ(Format(1.0, 0, 10), "1");
    EXPECT_EQ(Format(-std::numeric_limits<double>::infinity(), 0, 10), "-Infinity");
    // A positive digit count raises the minimum to digits + 10.
    EXPECT_EQ(Format(1.0, 5, 14), "<null>");
    EXPECT_EQ(Format(1.0, 5, 15), "1");
    // The request is far larger than the buffer, and adding 10 to it would overflow an int, so the
    // size check must not form that sum in int.
    EXPECT_EQ(Format(1.0, std::numeric_limits<int>::max(), 256), "<null>");

    // Long texts: refused until the text and its terminator fit.
    EXPECT_EQ(Format(DBL_MAX, 0, 23), "<null>");
    EXPECT_EQ(Format(DBL_MAX, 0, 24), "1.7976931348623157e+308");
    EXPECT_EQ(Format(1e20, 0, 21), "<null>");
    EXPECT_EQ(Format(1e20, 0, 22), "100000000000000000000");
    EXPECT_EQ(Format(-1.25e-5, 0, 10), "<null>");
    EXPECT_EQ(Format(-1.25e-5, 0, 11), "-0.0000125");
    // Sixteen digits need k + 6 = 22 bytes, though the 19-character text would fit in 20.
    EXPECT_EQ(Format(-1.0 / 3.0, 0, 21), "<null>");
    EXPECT_EQ(Format(-1.0 / 3.0, 0, 22), "-0.3333333333333333");

    double one = 1.0;
    EXPECT_EQ(Double_FormatShortest(nullptr, &one, 0, 256), nullptr);
    char buffer[16];
    EXPECT_EQ(Double_FormatShortest(buffer, nullptr, 0, 16), nullptr);
}

TEST(NumberFormat, IntegersMatchTheGeneralLayout)
{
    // Integral values take a quicker path; it must agree with the digit generator's layout
    // (17 correctly rounded digits are exact for every integer below 2^53).
    const double values[] = {
        1,    7,   10, 100000, 123000, 999999999, 1e15, 4503599627370497.0, 9007199254740991.0, 9007199254740992.0,
        1e16, 1e17};
    // Count 0 takes the integer path and count 17 the digit generator. 1e16 and 1e17 lie above
    // 2^53 but are still exact doubles with a single significant digit, so 17 digits describe them
    // fully as well.
    for (double value : values) {
        EXPECT_EQ(Format(value), Format(value, 17)) << value;
        EXPECT_EQ(Format(-value), Format(-value, 17)) << value;
    }
    EXPECT_EQ(Format(100000.0, 0, 10), "100000");
    // The requirement is k + 6 and not the text length: 9 digits ask for 15 bytes although
    // "-123456789" with its terminator takes 11. Trailing zeros do not count towards k, so 100000
    // has k = 1 and passes with the minimum of 10.
    EXPECT_EQ(Format(-123456789.0, 0, 14), "<null>"); // k + 6 = 15
    EXPECT_EQ(Format(-123456789.0, 0, 15), "-123456789");
    EXPECT_EQ(Format(1234567891234567.0, 0, 21), "<null>"); // k + 6 = 22
    EXPECT_EQ(Format(1234567891234567.0, 0, 22), "1234567891234567");
}

TEST(NumberFormat, ShortestTextReadsBackAsTheSameDouble)
{
    std::mt19937_64 generator(20240611);
    char buffer[256];
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns spread the values over the whole exponent range, which random
        // decimal values would not do. Infinities, NaNs and zeros are skipped.
        uint64_t bits = generator();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value) || value == 0.0)
            continue;
        ASSERT_NE(Double_FormatShortest(buffer, &value, 0, sizeof buffer), nullptr);
        const double back = std::strtod(buffer, nullptr);
        // Compares the bits, so a text that reads back as a neighbouring double fails, and so does
        // a lost sign.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << buffer;
    }
}

TEST(NumberFormat, DecimalDigitsAndPointPosition)
{
    char digits[kDoubleDecimalDigitsMax];
    int point = 99;
    // The sign is dropped and the digits come without a point. Point 4 means 0.12345 * 10^4 =
    // 1234.5. The returned count, not a terminator, marks the end of the digits.
    int k = Double_ToDecimalDigits(-1234.5, 0, 0, digits, &point);
    EXPECT_EQ(std::string(digits, static_cast<size_t>(k)), "12345");
    EXPECT_EQ(point, 4);

    k = Double_ToDecimalDigits(0.00042, 0, 0, digits, &point);
    EXPECT_EQ(std::string(digits, static_cast<size_t>(k)), "42");
    // A negative point counts zeros after the decimal point: 0.42 * 10^-3 = 0.00042.
    EXPECT_EQ(point, -3);

    // Rounding 9.96 to two digits carries to 10. The trailing zero is dropped, leaving the digit
    // "1", and the point moves from 1 to 2.
    k = Double_ToDecimalDigits(9.96, 2, 2, digits, &point);
    EXPECT_EQ(std::string(digits, static_cast<size_t>(k)), "1");
    EXPECT_EQ(point, 2);

    // Zero and NaN have no digits to report, so the count is 0 and callers must handle these
    // values themselves.
    EXPECT_EQ(Double_ToDecimalDigits(0.0, 0, 0, digits, &point), 0);
    EXPECT_EQ(Double_ToDecimalDigits(std::nan(""), 0, 0, digits, &point), 0);
}

TEST(NumberConvert, IntegerConversionsGiveTheX86Results)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        int32_t trunc32;
        int32_t round32;
        int64_t trunc64;
        int64_t round64;
    };
    // Out-of-range values and NaN give the smallest integer of the target type, as the x86
    // conversion instructions do. Rounding sends halves to the even neighbour, and the range is
    // tested after the fraction is dealt with: 2147483647.6 truncates to INT32_MAX but rounds to
    // 2^31, which no longer fits and gives INT32_MIN. 9223372036854774784 is 2^63 - 1024, the
    // largest double that fits in 64 bits.
    const Case cases[] = {
        {0.0, 0, 0, 0, 0},
        {1.9, 1, 2, 1, 2},
        {-1.9, -1, -2, -1, -2},
        {2.5, 2, 2, 2, 2},
        {3.5, 3, 4, 3, 4},
        {-2.5, -2, -2, -2, -2},
        {2147483647.0, INT32_MAX, INT32_MAX, 2147483647, 2147483647},
        {2147483647.4, INT32_MAX, INT32_MAX, 2147483647, 2147483647},
        {2147483647.6, INT32_MAX, INT32_MIN, 2147483647, 2147483648},
        {2147483648.0, INT32_MIN, INT32_MIN, 2147483648, 2147483648},
        {-2147483648.0, INT32_MIN, INT32_MIN, -2147483648LL, -2147483648LL},
        {-2147483648.9, INT32_MIN, INT32_MIN, -2147483648LL, -2147483649LL},
        {-2147483649.0, INT32_MIN, INT32_MIN, -2147483649LL, -2147483649LL},
        {9223372036854775807.0, INT32_MIN, INT32_MIN, INT64_MIN, INT64_MIN}, // rounds to 2^63
        {-9223372036854775808.0, INT32_MIN, INT32_MIN, INT64_MIN, INT64_MIN},
        {9223372036854774784.0, INT32_MIN, INT32_MIN, 9223372036854774784LL, 9223372036854774784LL},
        {1e300, INT32_MIN, INT32_MIN, INT64_MIN, INT64_MIN},
        {inf, INT32_MIN, INT32_MIN, INT64_MIN, INT64_MIN},
        {-inf, INT32_MIN, INT32_MIN, INT64_MIN, INT64_MIN},
        {nan, INT32_MIN, INT32_MIN, INT64_MIN, INT64_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Double_ToInt32Trunc(c.value), c.trunc32) << c.value;
        EXPECT_EQ(Double_ToInt32Round(c.value), c.round32) << c.value;
        EXPECT_EQ(Double_ToInt64Trunc(c.value), c.trunc64) << c.value;
        EXPECT_EQ(Double_ToInt64Round(c.value), c.round64) << c.value;
    }
}
