/*
 * Checks the maths and random built-ins by calling them by name through the function table and
 * comparing results exactly, down to the sign of zero. The fixture empties and refills the table
 * before each test, sets the global tolerance to 0.00001, and puts both the tolerance and the
 * random seed back afterwards. Its helpers build on one another: CallValue returns the raw result
 * cell, Call insists on a real and releases the cell, and ErrorOf turns a raised error into its
 * text. Random tests depend on reseeding, since equal seeds followed by the same order of calls
 * must give equal values. The last test calls the C++ routines without the fixture, so it resets
 * the seed itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue_Compare.h"
#include "BuiltinCall.h"
#include "Function/Function_Math.h"
#include "Support/Support_Random.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

RValue Real(double x) { return RValue_MakeReal(x); }
RValue Str(const char* text)
{
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}

// Calls a built-in through the function table, as the call paths do: by the index its name
// resolves to, with the running built-in's name set around the call.
class MathBuiltins : public testing::Test
{
protected:
    void SetUp() override
    {
        // The table outlives a single test, so it is emptied before registering. The order test
        // depends on this: it expects "abs" at index 0.
        Function_FreeAll();
        Function_Math_Register();
        // math_set_epsilon writes this global, and the expected values that snap to 0 or accept
        // arguments such as 1.000001 hold only for this tolerance.
        g_MathEpsilon = 0.00001;
    }
    void TearDown() override
    {
        Function_FreeAll();
        g_MathEpsilon = 0.00001;
        // The generator state is global too, so a test that reseeds it must not decide what a
        // later one draws.
        Random_SetSeed(0);
    }

    // The result cell of a call; the caller releases it.
    static RValue CallValue(const char* name, std::vector<RValue> args)
    {
        return builtin_call::Call(name, std::move(args));
    }
    static double Call(const char* name, std::vector<RValue> args)
    {
        RValue result = CallValue(name, std::move(args));
        // A result of another kind fails here, so tests that expect a string or an int64 back have
        // to use CallValue and release the cell themselves when needed.
        EXPECT_EQ(result.Kind(), VALUE_REAL) << name;
        const double x = result.real;
        RValue_Free(&result);
        return x;
    }
    // The message of the run-time error a call raises, or "" when it raises none.
    static std::string ErrorOf(const char* name, std::vector<RValue> args)
    {
        // Only the engine's own exception becomes text. An exception of another type leaves this
        // helper and fails the test.
        try {
            RValue result = CallValue(name, std::move(args));
            RValue_Free(&result);
        } catch (const ZVKZLException& e) {
            return e.Message();
        }
        return "";
    }
};

// Exact equality that also tells 0 from -0 and matches NaN with NaN.
void ExpectSame(double actual, double expected, const std::string& what)
{
    // NaN compares unequal even to itself, so this case has to be settled before the equality
    // check below.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
        return;
    }
    EXPECT_EQ(actual, expected) << what;
    // 0 == -0 is true, so the line above can't tell them apart. Rows such as point_direction(0, 0,
    // 10, 0), which expects -0, depend on this check.
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << what << " sign of " << actual;
}

TEST_F(MathBuiltins, RegisteredNamesAndCountsInOrder)
{
    // A position in this list is the index the function gets in the table, so both the order and
    // the counts are fixed. A count of -1 stands for the functions that take a varying number of
    // arguments, such as min, which is called below with none, one and three.
    const std::vector<std::pair<const char*, int32_t>> expected = {
        {"abs", 1},
        {"round", 1},
        {"floor", 1},
        {"ceil", 1},
        {"sign", 1},
        {"frac", 1},
        {"sqrt", 1},
        {"sqr", 1},
        {"exp", 1},
        {"ln", 1},
        {"log10", 1},
        {"log2", 1},
        {"logn", 2},
        {"power", 2},
        {"sin", 1},
        {"tan", 1},
        {"cos", 1},
        {"arcsin", 1},
        {"arccos", 1},
        {"arctan", 1},
        {"arctan2", 2},
        {"dsin", 1},
        {"dcos", 1},
        {"dtan", 1},
        {"darcsin", 1},
        {"darccos", 1},
        {"darctan", 1},
        {"darctan2", 2},
        {"degtorad", 1},
        {"radtodeg", 1},
        {"min", -1},
        {"max", -1},
        {"mean", -1},
        {"median", -1},
        {"clamp", 3},
        {"lerp", 3},
        {"dot_product", 4},
        {"dot_product_3d", 6},
        {"dot_product_normalised", 4},
        {"dot_product_normalized", 4},
        {"dot_product_3d_normalised", 6},
        {"dot_product_3d_normalized", 6},
        {"point_distance", 4},
        {"point_distance_3d", 6},
        {"point_direction", 4},
        {"lengthdir_x", 2},
        {"lengthdir_y", 2},
        {"angle_difference", 1},
        {"math_set_epsilon", 1},
        {"math_get_epsilon", 0},
        {"random", 1},
        {"random_range", 2},
        {"irandom", 1},
        {"irandom_range", 2},
        {"random_set_seed", 1},
        {"random_get_seed", 0},
        {"randomize", 0},
        {"randomise", 0},
        {"choose", -1},
    };
    // The string, array and type built-ins follow the maths ones.
    ASSERT_GT(Function_GetCount(), static_cast<int32_t>(expected.size()));
    // The list fills indices 0 to 58, so the first entry after it sits at 59. The strict
    // comparison above guarantees that this entry exists before its name is read.
    EXPECT_STREQ(Function_EntryAt(static_cast<int32_t>(expected.size()))->name, "string_length");
    for (size_t i = 0; i < expected.size(); ++i) {
        const BuiltinFunctionEntry* entry = Function_EntryAt(static_cast<int32_t>(i));
        EXPECT_STREQ(entry->name, expected[i].first);
        EXPECT_EQ(entry->argumentCount, expected[i].second) << expected[i].first;
    }
    // Both spellings share one routine.
    EXPECT_EQ(Function_EntryAt(38)->function, Function_EntryAt(39)->function);
    // 56 and 57 are the positions of randomize and randomise in the list above, just as 38 and 39
    // are those of the two spellings of dot_product_normalised. A new entry placed before them
    // shifts these numbers.
    EXPECT_EQ(Function_EntryAt(56)->function, Function_EntryAt(57)->function);
}

// Several rows fix what happens at the edge of a function's domain. round gives 0 for NaN,
// infinity and 1e19, which don't fit a 64-bit integer, while sign counts NaN as negative. With
// crossed bounds clamp lets the upper one win, so clamp(5, 10, 0) is 0. median takes the element
// at count / 2 after sorting: 4, 1, 3, 2 becomes 1, 2, 3, 4 and index 2 holds 3.
TEST_F(MathBuiltins, NumericResults)
{
    struct Case
    {
        const char* name;
        std::vector<double> args;
        // Compared without any margin, so a row for a single-precision function has to narrow its
        // expected value to float at the same steps as the function does.
        double expected;
    };
    // Used by the lengthdir_y(1, 45) row, where the angle is turned into radians in single
    // precision. Starting from the double kPi could change the last bit, and the exact comparison
    // would then fail.
    const float piF = 3.14159265358979323846f;
    // In the geometry rows y grows downwards: from (0, 0) to (0, 10) is direction 270, and
    // lengthdir_y(100, 30) is -50. angle_difference subtracts the second angle from the first and
    // wraps the result into -180 up to but not including 180: 200 - 10 = 190 becomes -170, and 180
    // - 0 becomes -180. lengthdir_x drops a tiny excess over a whole number, so 3.00002 gives 3,
    // but it doesn't round 2.99999 up.
    const std::vector<Case> cases = {
        {"abs", {-2.5}, 2.5},
        // Halves to even, computed as a 64-bit integer.
        {"round", {0.5}, 0},
        {"round", {1.5}, 2},
        {"round", {2.5}, 2},
        {"round", {-1.5}, -2},
        {"round", {-2.5}, -2},
        {"round", {2.4999}, 2},
        {"round", {1e15 + 0.5}, 1e15},
        {"round", {kNaN}, 0},
        {"round", {INFINITY}, 0},
        {"round", {1e19}, 0},
        {"floor", {-1.5}, -2},
        {"ceil", {-1.5}, -1},
        {"sign", {kNaN}, -1},
        {"sign", {-0.0}, 0},
        {"sign", {-3}, -1},
        {"sign", {0.001}, 1},
        {"frac", {-1.25}, -0.25},
        {"frac", {3.75}, 0.75},
        {"sqrt", {16}, 4},
        {"sqrt", {kNaN}, kNaN},
        {"sqr", {-3}, 9},
        {"exp", {0}, 1},
        {"ln", {0}, -INFINITY},
        {"log10", {1000}, 3},
        {"log2", {8}, std::log(8.0) / std::log(2.0)},
        {"logn", {3, 81}, std::log(81.0) / std::log(3.0)},
        {"power", {2, 10}, 1024},
        {"power", {-8, 1.0 / 3}, kNaN},
        // Trigonometry snaps results below the tolerance to 0.
        {"sin", {kPi}, 0},
        {"sin", {kPi / 6}, std::sin(kPi / 6)},
        {"cos", {kPi / 2}, 0},
        {"cos", {1}, static_cast<double>(static_cast<float>(std::cos(1.0)))},
        {"tan", {0.5}, std::tan(0.5)},
        {"arcsin", {1.000001}, kPi / 2},
        {"arcsin", {0.5}, std::asin(static_cast<double>(0.5f))},
        {"arcsin", {0.3}, std::asin(static_cast<double>(0.3f))}, // the argument is read as a float
        {"arccos", {-1.000001}, kPi},
        {"arccos", {0.3}, std::acos(0.3)},
        {"arctan", {1}, kPi / 4},
        {"arctan2", {1, -1}, std::atan2(1.0, -1.0)},
        {"dsin", {30}, std::sin(30 * kPi / 180)},
        {"dcos", {90}, 0},
        {"dtan", {45}, std::tan(45 * kPi / 180)},
        {"darcsin", {1}, 90},
        {"darccos", {0.5}, std::acos(0.5) * 180 / kPi},
        {"darctan", {1}, 45},
        {"darctan2", {-1, 0}, -90},
        {"degtorad", {180}, kPi},
        {"radtodeg", {kPi}, 180},
        // Aggregates.
        {"min", {}, 0},
        {"min", {3, -2, 5}, -2},
        {"max", {3, -2, 5}, 5},
        {"mean", {}, 0},
        {"mean", {1, 2, 6}, 3},
        {"median", {}, 0},
        {"median", {4, 1, 3, 2}, 3},
        {"median", {5, 1, 3}, 3},
        {"median", {kNaN, 2, 1}, 2}, // NaNs sort last
        {"median", {kNaN, kNaN, 1}, kNaN},
        {"clamp", {5, 10, 0}, 0},
        {"clamp", {-5, 0, 10}, 0},
        {"clamp", {7, 0, 10}, 7},
        {"lerp", {10, 20, 0.25}, 12.5},
        {"dot_product", {1, 2, 3, 4}, 11},
        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
        // Single precision.
        {"dot_product_normalised", {1, 0, 1, 1}, static_cast<double>(1.0f / static_cast<float>(std::sqrt(2.0)))},
        {"dot_product_normalized", {0, 0, 1, 1}, kNaN},
        {"dot_product_3d_normalised", {1, 0, 0, 0, 3, 4}, 0},
        {"point_distance", {0, 0, 1, 1}, static_cast<double>(static_cast<float>(std::sqrt(2.0)))},
        {"point_distance", {0.1, 0, 0.4, 0}, static_cast<double>(0.4f - 0.1f)},
        {"point_distance_3d", {0, 0, 0, 1, 2, 2}, 3},
        {"point_direction", {0, 0, 0, 10}, 270},
        {"point_direction", {0, 0, 0, -10}, 90},
        {"point_direction", {5, 5, 5, 5}, 0},
        {"point_direction", {0, 0, 10, 10}, 315},
        {"point_direction", {0, 0, -10, 0}, 180},
        {"point_direction", {0, 0, 10, 0}, -0.0},
        {"point_direction", {0, 0, 10, -10}, 45},
        {"lengthdir_y", {100, 30}, -50},
        {"lengthdir_x", {10, 60}, static_cast<double>(4.9999995f)},
        {"lengthdir_x", {10, 90}, -0.0},
        {"lengthdir_y", {10, 90}, -10},
        {"lengthdir_x", {3.00002, 0}, 3},
        {"lengthdir_x", {2.99999, 0}, static_cast<double>(2.99999f)},
        {"lengthdir_y",
         {1, 45},
         static_cast<double>(-(static_cast<float>(std::sin(static_cast<double>(45 * piF / 180))) * 1.0f))},
        {"angle_difference", {20, 10}, 10},
        {"angle_difference", {10, 20}, -10},
        {"angle_difference", {200, 10}, -170},
        {"angle_difference", {350, 10}, -20},
        {"angle_difference", {10, 350}, 20},
        {"angle_difference", {180, 0}, -180},
        {"math_get_epsilon", {}, 0.00001},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        // The label identifies the failing row, for example "max(3.000000,-2.000000,5.000000,)".
        // std::to_string prints six decimals, so a very small argument can show as zero.
        std::string what = std::string(c.name) + "(";
        for (double a : c.args) {
            args.push_back(Real(a));
            what += std::to_string(a) + ",";
        }
        what += ")";
        ExpectSame(Call(c.name, args), c.expected, what);
    }
}

TEST_F(MathBuiltins, ArgumentsOfOtherKinds)
{
    RValue int32 = RValue_MakeInt32(-7);
    // Call also checks that the result is a real, so this row shows that an int32 argument doesn't
    // make abs answer with an int32.
    EXPECT_EQ(Call("abs", {int32}), 7);
    EXPECT_EQ(Call("sqr", {RValue_MakeBool(true)}), 1);
    EXPECT_EQ(Call("floor", {Str("2.7")}), 2); // a digit-led string reads as its number
    // The string is read as -3, so the distance runs from (-3, 0) to (0, 4): the square root of 9
    // + 16 is 5.
    EXPECT_EQ(Call("point_distance", {Str("-3"), Real(0), Real(0), Real(4)}), 5);
    // No seed is needed: the only whole number from 0 to 0 is 0, whatever the generator gives.
    EXPECT_EQ(Call("irandom", {RValue_MakeInt64(0)}), 0);
}

TEST_F(MathBuiltins, ErrorsAndTheirMessages)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    std::vector<Case> cases;
    // Only a negative number is refused. sqrt(NaN) raises nothing and returns NaN, as the table of
    // results shows.
    cases.push_back({"sqrt", {Real(-1)}, "Cannot apply sqrt to negative number."});
    // 1.1 lies outside the tolerance of 0.00001 around the valid range. 1.000001 lies inside it
    // and is treated as 1, giving π/2 in the results test.
    cases.push_back({"arcsin", {Real(1.1)}, "Error in function arcsin()."});
    // The degree versions report under the name of the radian function, so the message says arcsin
    // although darcsin was called.
    cases.push_back({"darcsin", {Real(-1.1)}, "Error in function arcsin()."});
    cases.push_back({"arccos", {Real(kNaN)}, "Error in function arccos()."});
    cases.push_back({"darccos", {Real(2)}, "Error in function arccos()."});
    cases.push_back({"abs", {Str("abc")}, "abs argument 1 incorrect type (string) expecting a Number (ZVGR)"});
    // Arguments are numbered from 1 in the message: the undefined value at index 2 is argument 3.
    // The bracketed ending differs between built-ins and is part of the expected text.
    cases.push_back({"point_distance",
                     {Real(0), Real(0), RValue_MakeUndefined(), Real(0)},
                     "point_distance argument 3 incorrect type (undefined) expecting a Number (ZVGF)"});
    cases.push_back({"irandom", {Str("x")}, "irandom argument 1 incorrect type (string) expecting a Number"});
    cases.push_back({"random_set_seed",
                     {RValue_MakeUndefined()},
                     "random_set_seed argument 1 incorrect type (undefined) expecting a Number (ZVGU32)"});
    // Text that doesn't read as a number is refused, while max(2, '5') is accepted in a later
    // test. The message points at the second argument because the first one is valid.
    cases.push_back({"max", {Real(1), Str("y")}, "max argument 2 incorrect type (string) expecting a Number (ZVGR)"});
    // Too few arguments would read past the argument array.
    cases.push_back({"clamp", {Real(1), Real(2)}, "incorrect number of arguments to clamp"});
    cases.push_back({"abs", {}, "incorrect number of arguments to abs"});
    // The refusal doesn't follow the count in the table: angle_difference is registered with 1, is
    // called with two arguments in the results test, and turns down a single one here.
    cases.push_back({"angle_difference", {Real(10)}, "incorrect number of arguments to angle_difference"});
    cases.push_back({"dot_product_3d_normalized",
                     {Real(1), Real(2), Real(3), Real(4), Real(5)},
                     "incorrect number of arguments to dot_product_3d_normalized"});
    for (Case& c : cases)
        EXPECT_EQ(ErrorOf(c.name, std::move(c.args)), c.message) << c.name;

    // While errors are only captured, the call goes on with 0.
    ErrorCaptureScope capture;
    // The capture scope lasts until the end of the test, so the calls below record their errors
    // instead of throwing, which Call wouldn't catch. The flag is cleared first so that the final
    // check proves these calls set it.
    g_ErrorHappened = false;
    EXPECT_EQ(Call("sqrt", {Real(-4)}), 0);
    EXPECT_EQ(Call("arcsin", {Real(3)}), 0);
    EXPECT_EQ(Call("lerp", {Real(1)}), 0);
    EXPECT_EQ(Call("abs", {Str("abc")}), 0);
    EXPECT_TRUE(g_ErrorHappened);
}

TEST_F(MathBuiltins, TheToleranceSnapsTrigonometry)
{
    // cos works in single precision: cos(π/2) is about -4.4e-8, sin(π) about 1.2e-16.
    EXPECT_EQ(Call("math_set_epsilon", {Real(0)}), 0);
    // A tolerance of 0 is stored as 1e-11. That is still above the 1.2e-16 of sin(π), which
    // therefore snaps to 0, but far below the 4.4e-8 of cos(π/2), which now comes through.
    EXPECT_EQ(g_MathEpsilon, 1e-11);
    const double c = Call("cos", {Real(kPi / 2)});
    // Follows the function's own steps: the argument is narrowed to float, the cosine is taken in
    // double, and the result is narrowed again. Leaving out either narrowing would give another
    // value.
    EXPECT_EQ(c, static_cast<double>(static_cast<float>(std::cos(static_cast<double>(static_cast<float>(kPi / 2))))));
    EXPECT_LT(c, -4e-8);
    EXPECT_EQ(Call("sin", {Real(kPi)}), 0);

    Call("math_set_epsilon", {Real(0.01)});
    EXPECT_EQ(Call("math_get_epsilon", {}), 0.01);
    // 0.005 is below the new tolerance of 0.01 and becomes 0. In the same way 1.005 exceeds 1 by
    // only 0.005, so arcsin takes it as 1.
    EXPECT_EQ(Call("sin", {Real(0.005)}), 0);
    EXPECT_EQ(Call("arcsin", {Real(1.005)}), kPi / 2);
    // Values of 1 and above, negative values and NaN are ignored without an error, leaving the
    // 0.01 set before.
    for (double ignored : {1.0, -0.1, kNaN, 5.0}) {
        Call("math_set_epsilon", {Real(ignored)});
        EXPECT_EQ(g_MathEpsilon, 0.01) << ignored;
    }
}

TEST_F(MathBuiltins, MinAndMaxReturnTheWinningArgumentItself)
{
    // max(2, '5') is the string itself.
    RValue result = CallValue("max", {Real(2), Str("5")});
    // The comparison is numeric, but the answer keeps the kind of the winning argument. Hence
    // CallValue, as Call would reject a string.
    ASSERT_EQ(result.Kind(), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(&result), "5");
    RValue_Free(&result);
    // Ties keep the earlier argument: the real 3, not the int64 3 after it.
    result = CallValue("max", {Real(1), Real(3), RValue_MakeInt64(3)});
    EXPECT_EQ(result.Kind(), VALUE_REAL);
    EXPECT_EQ(result.real, 3);
    result = CallValue("min", {RValue_MakeInt32(4), Real(4), RValue_MakeInt64(-1)});
    // -1 wins over the two fours before it and comes back as an int64, so its value is read from
    // v64 and not from real.
    EXPECT_EQ(result.Kind(), VALUE_INT64);
    EXPECT_EQ(result.v64, -1);
    // A single argument wins unopposed and is still returned as the string it was, not converted
    // to a number.
    result = CallValue("min", {Str("12")});
    ASSERT_EQ(result.Kind(), VALUE_STRING);
    RValue_Free(&result);
}

TEST_F(MathBuiltins, MedianOfManyArguments)
{
    std::vector<RValue> args;
    // 101 is prime, so multiplying by 37 modulo 101 hits each value from 0 to 100 exactly once.
    // Sorted, index 101 / 2 = 50 holds 50; with 1000 added there are 102 values and index 51 holds
    // 51.
    for (int i = 0; i < 101; ++i)
        args.push_back(Real((i * 37) % 101)); // 0..100 shuffled
    EXPECT_EQ(Call("median", args), 50);
    args.push_back(Real(1000));
    EXPECT_EQ(Call("median", args), 51); // the upper middle value of an even count
}

TEST_F(MathBuiltins, TheSameSeedRepeatsTheSameSequence)
{
    // Seeding comes first, so each call of this lambda starts the generator from a known point.
    // The built-ins share one generator, so changing the order or number of calls in the loop
    // changes all the values after it.
    auto sequence = [](uint32_t seed) {
        std::vector<double> values;
        Call("random_set_seed", {Real(seed)});
        for (int i = 0; i < 20; ++i) {
            values.push_back(Call("random", {Real(10)}));
            values.push_back(Call("irandom", {Real(100)}));
            values.push_back(Call("random_range", {Real(5), Real(-5)}));
            values.push_back(Call("irandom_range", {Real(3), Real(-3)}));
        }
        values.push_back(Call("choose", {Real(1), Real(2), Real(3)}));
        return values;
    };
    const std::vector<double> first = sequence(12345);
    // The getter answers the seed that was set, not the current state of the generator: 81 random
    // calls have been made since then.
    EXPECT_EQ(Call("random_get_seed", {}), 12345);
    EXPECT_EQ(sequence(12345), first);
    EXPECT_NE(sequence(54321), first);
    // The seed is read as an unsigned 32-bit number.
    Call("random_set_seed", {Real(-1)});
    // -1 wraps round modulo 2^32 to 4294967295.
    EXPECT_EQ(Call("random_get_seed", {}), 4294967295.0);

    // randomize seeds from the clock and answers the seed it used.
    const double seed = Call("randomize", {});
    // The clock can't be predicted, so only agreement between the returned and the stored seed is
    // checked. The two seeds aren't compared with each other, since both calls may see the same
    // clock reading.
    EXPECT_EQ(Call("random_get_seed", {}), seed);
    const double other = Call("randomise", {});
    EXPECT_EQ(Call("random_get_seed", {}), other);
}

TEST_F(MathBuiltins, RandomRangesAndTheirDerivation)
{
    // A fixed seed makes the 300 rounds draw the same values on each run, so a failure can be
    // repeated.
    Random_SetSeed(77);
    for (int i = 0; i < 300; ++i) {
        // A negative argument mirrors the range: 0 can occur and -2 can't. random_range sorts its
        // bounds, so (3, 1) covers 1 up to but not including 3, while irandom_range includes both
        // ends.
        const double r = Call("random", {Real(-2)});
        EXPECT_TRUE(r <= 0 && r > -2) << r;
        const double range = Call("random_range", {Real(3), Real(1)});
        EXPECT_TRUE(range >= 1 && range < 3) << range;
        const double n = Call("irandom", {Real(-3)});
        EXPECT_TRUE(n >= -3 && n <= 0 && n == std::floor(n)) << n;
        const double m = Call("irandom_range", {Real(5), Real(2)});
        EXPECT_TRUE(m >= 2 && m <= 5 && m == std::floor(m)) << m;
        EXPECT_EQ(Call("irandom", {Real(0)}), 0);
    }

    // Random_Int64: a 63-bit number from two generator steps, reduced and given m's sign.
    for (int64_t m : {int64_t{7}, int64_t{-7}, int64_t{1} << 40, INT64_MIN, INT64_MAX}) {
        Random_SetSeed(5);
        // The order of the two steps matters: the first gives the low 32 bits, the second the high
        // ones.
        const uint64_t lo = Random_NextU32();
        // Dropping the top bit keeps the combined number below 2^63, so it fits a signed 64-bit
        // integer without turning negative.
        const uint64_t hi = Random_NextU32() & 0x7FFFFFFFu;
        const uint64_t v = (hi << 32) | lo;
        // Negating INT64_MIN as a signed number would overflow. Subtracting from 0 in unsigned
        // arithmetic gives its magnitude, 2^63.
        const uint64_t magnitude = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
        // The sign is applied after the remainder, so m = 7 gives 0 to 6 and m = -7 gives 0 to -6;
        // m itself is never reached.
        const int64_t expected = m < 0 ? -static_cast<int64_t>(v % magnitude) : static_cast<int64_t>(v % magnitude);
        Random_SetSeed(5);
        EXPECT_EQ(Random_Int64(m), expected) << m;
    }
    // A remainder by zero is undefined, so 0 needs its own answer.
    EXPECT_EQ(Random_Int64(0), 0);

    // irandom(n) is Random_Int64(n + 1); irandom_range(a, b) is low + Random_Int64(|a - b| + 1).
    Random_SetSeed(9);
    const int64_t direct = Random_Int64(11);
    Random_SetSeed(9);
    EXPECT_EQ(Call("irandom", {Real(10)}), static_cast<double>(direct));
    Random_SetSeed(9);
    // The bounds -1 and 2 are 3 apart, so the argument is 3 + 1 = 4. The offset is then 0 to 3 and
    // the result -1 to 2, both ends included.
    const int64_t offset = Random_Int64(4);
    Random_SetSeed(9);
    EXPECT_EQ(Call("irandom_range", {Real(-1), Real(2)}), static_cast<double>(-1 + offset));
    Random_SetSeed(9);
    EXPECT_EQ(Random_IntRange64(2, -1), static_cast<double>(-1 + offset));

    // The widest ranges stay inside their bounds.
    for (int i = 0; i < 50; ++i) {
        // The count of values in this range is 2^64, which wraps to 0 in 64 bits. The result is a
        // double, and INT64_MAX rounds up to 2^63 there, which is why the upper bound below is
        // 9223372036854775808 and is inclusive.
        const double wide = Random_IntRange64(INT64_MIN, INT64_MAX);
        EXPECT_TRUE(wide >= -9223372036854775808.0 && wide <= 9223372036854775808.0);
        // Adding 1 to INT64_MAX leaves the signed range, yet the result must not turn negative.
        const double big = Call("irandom", {RValue_MakeInt64(INT64_MAX)});
        EXPECT_GE(big, 0);
        EXPECT_EQ(Random_IntRange64(INT64_MAX, INT64_MAX), static_cast<double>(INT64_MAX));
    }
}

TEST_F(MathBuiltins, ChooseCopiesOneArgumentWithItsKind)
{
    EXPECT_EQ(Call("choose", {}), 0);
    bool sawString = false;
    bool sawReal = false;
    // With the seed fixed, the 64 picks are the same on each run, so the check that both kinds
    // turned up can't fail by chance.
    Random_SetSeed(3);
    for (int i = 0; i < 64; ++i) {
        RValue result = CallValue("choose", {Str("a"), Real(1)});
        if (result.Kind() == VALUE_STRING) {
            EXPECT_STREQ(RValue_GetStringText(&result), "a");
            sawString = true;
        } else {
            EXPECT_EQ(result.Kind(), VALUE_REAL);
            EXPECT_EQ(result.real, 1);
            sawReal = true;
        }
        RValue_Free(&result);
    }
    EXPECT_TRUE(sawString && sawReal);

    // The compiled game's entry takes the same steps as the built-in.
    RValue values[3] = {Real(10), Real(20), Real(30)};
    // Random_Choose takes an array of pointers to cells, unlike the built-in call, which is given
    // the values themselves. With equal seeds both must pick the same position.
    RValue* pointers[3] = {&values[0], &values[1], &values[2]};
    Random_SetSeed(8);
    const double viaTable = Call("choose", {Real(10), Real(20), Real(30)});
    Random_SetSeed(8);
    RValue picked = RValue_MakeUndefined();
    Random_Choose(&picked, 3, pointers);
    EXPECT_EQ(picked.real, viaTable);
    // A count of 0 still writes the result, replacing the earlier pick with a real 0.
    Random_Choose(&picked, 0, pointers);
    EXPECT_EQ(picked.Kind(), VALUE_REAL);
    EXPECT_EQ(picked.real, 0);
}

TEST(MathEntryPoints, DirectRoutines)
{
    EXPECT_EQ(Math_Sign(-0.0), 0);
    EXPECT_EQ(Math_Sign(kNaN), -1);
    EXPECT_EQ(Math_Sign(2), 1);
    EXPECT_EQ(Math_DegToRad(90), kPi / 2);
    EXPECT_EQ(Math_Round(-0.5), 0);
    EXPECT_EQ(Math_Round(3.5), 4);
    Random_SetSeed(4);
    const double scaled = Random_RealScaled(8);
    Random_SetSeed(4);
    // Multiplying by 8, a power of two, is exact, so this comparison doesn't depend on where the
    // routine rounds.
    EXPECT_EQ(scaled, Random_Real(1) * 8);
    Random_SetSeed(4);
    const double range = Random_RealRange(9, 1);
    Random_SetSeed(4);
    // The bounds are given in reverse: the lower one is 1 and the span is 9 - 1 = 8.
    EXPECT_EQ(range, 1 + Random_Real(1) * 8);
    // There is no fixture here to put the seed back.
    Random_SetSeed(0);
}

} // namespace
