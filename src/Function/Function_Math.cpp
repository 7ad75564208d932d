// The maths and random built-ins.

#include "Function/Function_Math.h"
#include "Function/Function_Library.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue_Compare.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Random.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Single-precision pi for point_direction and the lengthdir pair. Using kPi there would promote
// the whole expression to double and could change the last digits of the results.
constexpr float kPiF = 3.14159265358979323846f;
// The nearest float to 0.0001, widened; it is slightly below the double 0.0001, so the literal
// must keep its f suffix for the limit to stay the same.
constexpr double kLengthdirSnap = static_cast<double>(0.0001f);

inline void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }

// Trigonometric results closer to 0 than the tolerance are 0.
inline double Snap(double x) { return std::fabs(x) < g_MathEpsilon ? 0.0 : x; }

// A C library function of one double, computed in single precision.
inline float FloatCall(double (*fn)(double), float x) { return static_cast<float>(fn(static_cast<double>(x))); }

// Inverse sine and cosine accept values up to the tolerance beyond [-1, 1], clamped; anything
// else (NaN included) is an error. False after the error.
bool ArcArgument(double x, const char* message, double* clamped)
{
    const double e = g_MathEpsilon;
    // The test is written as a negated "inside" check because comparisons with NaN are false, so
    // NaN lands in the error branch. With a tolerance of 0.00001, 1.000005 is accepted and then
    // clamped to 1, since the C library's asin and acos give NaN beyond 1. *clamped is written on
    // success and left alone after an error.
    if (!(x >= -1.0 - e && x <= 1.0 + e)) {
        Runtime_ReportError("%s", message);
        return false;
    }
    *clamped = std::clamp(x, -1.0, 1.0);
    return true;
}
// Shared by the radian and the degree variants, as is the arccosine text below.
constexpr const char* kArcsinError = "Error in function arcsin().";
constexpr const char* kArccosError = "Error in function arccos().";

// Random_Int64 on a magnitude and a sign: 0 to magnitude - 1, negated for a negative sign.
int64_t RandomBelow(uint64_t magnitude, bool negative)
{
    // The low word is drawn before the high one; swapping the two draws would change the numbers a
    // given seed produces.
    const uint64_t lo = Random_NextU32();
    // Dropping the top bit keeps v below 2^63, so the remainder fits a signed 64-bit integer and
    // so does its negation.
    const uint64_t hi = Random_NextU32() & 0x7FFFFFFFu;
    const uint64_t v = (hi << 32) | lo;
    // A magnitude of 0 skips the modulo, which would otherwise divide by zero. Random_IntRange64
    // passes 0 when its bounds are the two extremes of the 64-bit range and the span wraps.
    // Otherwise v = 17 with magnitude 5 gives 2, or -2 for a negative sign.
    const uint64_t r = magnitude != 0 ? v % magnitude : v;
    return negative ? static_cast<int64_t>(0 - r) : static_cast<int64_t>(r);
}

// The index choose picks among n values (n >= 1).
int32_t ChooseIndex(int32_t n)
{
    // The one draw behind choose and Random_Choose, so both pick the same index from the same
    // generator state.
    const auto i = static_cast<int32_t>(Random_Int(n));
    const float f = static_cast<float>(static_cast<double>(i)) + 0.0f;
    const auto picked = static_cast<int32_t>(std::floor(f));
    // The trip through float can round a large index up: with n = 16777220, index 16777219 becomes
    // 16777220 as a float, which is one past the end. The minimum brings it back to n - 1.
    return std::min(picked, n - 1);
}

// ---- Rounding and powers ----------------------------------------------------------------------

LIBRARY_BUILTIN(F_Abs)
{
    // The count is checked before args is read; when the check fails, the handler sets no result
    // of its own.
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, std::fabs(Arg_ToReal(args, 0)));
}
// Halves go to the even neighbour through Math_Round: 2.5 gives 2 and 3.5 gives 4.
LIBRARY_BUILTIN(F_Round)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Math_Round(Arg_ToReal(args, 0)));
}
LIBRARY_BUILTIN(F_Floor)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, std::floor(Arg_ToReal(args, 0)));
}
LIBRARY_BUILTIN(F_Ceil)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, std::ceil(Arg_ToReal(args, 0)));
}
LIBRARY_BUILTIN(F_Sign)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Math_Sign(Arg_ToReal(args, 0)));
}
LIBRARY_BUILTIN(F_Frac)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    double whole = 0.0;
    // modf cuts towards zero, so the fraction keeps the sign of the argument: -2.75 gives -0.75,
    // not 0.25.
    SetReal(result, std::modf(Arg_ToReal(args, 0), &whole));
}
LIBRARY_BUILTIN(F_Sqrt)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    const double x = Arg_ToReal(args, 0);
    // Stored before the check so that the result is already a real 0 if the error call returns.
    // NaN is not below 0, so it passes the check and comes out as NaN.
    SetReal(result, 0.0);
    if (x < 0.0) {
        Runtime_ReportError("Cannot apply sqrt to negative number.");
        return;
    }
    SetReal(result, std::sqrt(x));
}
LIBRARY_BUILTIN(F_Sqr)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    const double x = Arg_ToReal(args, 0);
    SetReal(result, x * x);
}
LIBRARY_BUILTIN(F_Exp)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, std::exp(Arg_ToReal(args, 0)));
}
// Nothing is reported outside the domain, unlike sqrt: 0 gives minus infinity and a negative
// number gives NaN. The other logarithms behave the same way.
LIBRARY_BUILTIN(F_Ln)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, std::log(Arg_ToReal(args, 0)));
}
LIBRARY_BUILTIN(F_Log10)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, std::log10(Arg_ToReal(args, 0)));
}
LIBRARY_BUILTIN(F_Log2)
{
    // A quotient of natural logarithms, so an exact power of two may come out a rounding step away
    // from the whole number.
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, std::log(Arg_ToReal(args, 0)) / std::log(2.0));
}
LIBRARY_BUILTIN(F_LogN)
{
    if (!Library_HasArguments(result, argc, 2))
        return;
    // The base comes first: logn(2, 8) is log(8) / log(2), which is 3 up to rounding. A base of 1
    // makes the divisor 0.
    const double n = Arg_ToReal(args, 0);
    const double x = Arg_ToReal(args, 1);
    SetReal(result, std::log(x) / std::log(n));
}
LIBRARY_BUILTIN(F_Power)
{
    if (!Library_HasArguments(result, argc, 2))
        return;
    const double x = Arg_ToReal(args, 0);
    const double n = Arg_ToReal(args, 1);
    SetReal(result, std::pow(x, n));
}

// ---- Trigonometry ------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_Sin)
{
    // The sine of kPi is about 1.2e-16 in doubles; with a tolerance of 1e-11, Snap turns it into
    // an exact 0 that scripts can compare with.
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Snap(std::sin(Arg_ToReal(args, 0))));
}
LIBRARY_BUILTIN(F_Tan)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Snap(std::tan(Arg_ToReal(args, 0))));
}
// Unlike sine and tangent, cosine narrows its argument and its result to float. Near a quarter
// turn this leaves about -4.4e-8, which becomes 0 only when the tolerance is larger than that.
LIBRARY_BUILTIN(F_Cos)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Snap(FloatCall(std::cos, static_cast<float>(Arg_ToReal(args, 0)))));
}
LIBRARY_BUILTIN(F_Arcsin)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    // The argument is read as a float before it is widened, while F_Arccos reads the full double;
    // the range check therefore sees the value rounded to single precision.
    double x = Arg_ToFloat(args, 0);
    // The 0 stays as the result when ArcArgument refuses the value. The other inverse sine and
    // cosine built-ins follow the same order.
    SetReal(result, 0.0);
    if (ArcArgument(x, kArcsinError, &x))
        SetReal(result, Snap(std::asin(x)));
}
LIBRARY_BUILTIN(F_Arccos)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    double x = Arg_ToReal(args, 0);
    SetReal(result, 0.0);
    if (ArcArgument(x, kArccosError, &x))
        SetReal(result, Snap(std::acos(x)));
}
LIBRARY_BUILTIN(F_Arctan)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Snap(std::atan(Arg_ToReal(args, 0))));
}
LIBRARY_BUILTIN(F_Arctan2)
{
    if (!Library_HasArguments(result, argc, 2))
        return;
    // The vertical part is the first argument: arctan2(1, 0) is a quarter turn, about 1.5708.
    const double y = Arg_ToReal(args, 0);
    const double x = Arg_ToReal(args, 1);
    SetReal(result, Snap(std::atan2(y, x)));
}
LIBRARY_BUILTIN(F_DSin)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Snap(std::sin(Arg_ToReal(args, 0) * kPi / 180.0)));
}
// Works in doubles throughout, unlike F_Cos: 90 degrees gives about 6e-17, which a tolerance of
// 1e-11 turns into 0.
LIBRARY_BUILTIN(F_DCos)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Snap(std::cos(Arg_ToReal(args, 0) * kPi / 180.0)));
}
LIBRARY_BUILTIN(F_DTan)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Snap(std::tan(Arg_ToReal(args, 0) * kPi / 180.0)));
}
LIBRARY_BUILTIN(F_DArcsin)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    double x = Arg_ToReal(args, 0);
    SetReal(result, 0.0);
    // Snap runs after the conversion, so the tolerance is compared with degrees. With a tolerance
    // of 1e-11, an argument of 1e-12 yields about 5.7e-11 degrees and is kept, whereas F_Arcsin
    // returns 0 for it.
    if (ArcArgument(x, kArcsinError, &x))
        SetReal(result, Snap(std::asin(x) * 180.0 / kPi));
}
LIBRARY_BUILTIN(F_DArccos)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    double x = Arg_ToReal(args, 0);
    SetReal(result, 0.0);
    if (ArcArgument(x, kArccosError, &x))
        SetReal(result, Snap(std::acos(x) * 180.0 / kPi));
}
LIBRARY_BUILTIN(F_DArctan)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Snap(std::atan(Arg_ToReal(args, 0)) * 180.0 / kPi));
}
LIBRARY_BUILTIN(F_DArctan2)
{
    if (!Library_HasArguments(result, argc, 2))
        return;
    const double y = Arg_ToReal(args, 0);
    const double x = Arg_ToReal(args, 1);
    SetReal(result, Snap(std::atan2(y, x) * 180.0 / kPi));
}
LIBRARY_BUILTIN(F_DegToRad)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Math_DegToRad(Arg_ToReal(args, 0)));
}
LIBRARY_BUILTIN(F_RadToDeg)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Arg_ToReal(args, 0) * 180.0 / kPi);
}

// ---- Aggregates ---------------------------------------------------------------------------------

// min and max: a copy of the first argument that beats every later one (ties keep the earlier).
template <bool kMax>
void MinMax(RValue* result, int32_t argc, RValue* args)
{
    if (argc <= 0) {
        SetReal(result, 0.0);
        return;
    }
    // The RValue itself is copied, while the comparisons below use its conversion to a real; the
    // winner therefore comes back as it was passed.
    RValue_Copy(result, &args[0]);
    double best = Arg_ToReal(args, 0);
    for (int32_t i = 1; i < argc; ++i) {
        const double v = Arg_ToReal(args, i);
        // A strict comparison, false whenever a NaN is involved: a later NaN never wins, but a NaN
        // in first place is never beaten and becomes the result.
        if (kMax ? v > best : v < best) {
            RValue_Copy(result, &args[i]);
            best = v;
        }
    }
}
LIBRARY_BUILTIN(F_Min) { MinMax<false>(result, argc, args); }
LIBRARY_BUILTIN(F_Max) { MinMax<true>(result, argc, args); }

LIBRARY_BUILTIN(F_Mean)
{
    // With no arguments the division below would be 0 / 0, so the answer is fixed at 0.
    if (argc <= 0) {
        SetReal(result, 0.0);
        return;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < argc; ++i)
        sum += Arg_ToReal(args, i);
    SetReal(result, sum / argc);
}

LIBRARY_BUILTIN(F_Median)
{
    if (argc <= 0) {
        SetReal(result, 0.0);
        return;
    }
    // Up to 64 values are sorted in a stack buffer; only longer argument lists need a heap block.
    constexpr int32_t kLocal = 64;
    double local[kLocal];
    double* values = local;
    if (argc > kLocal) {
        values = static_cast<double*>(MM_ALLOC(sizeof(double) * static_cast<size_t>(argc), false));
        if (values == nullptr) {
            SetReal(result, 0.0);
            return;
        }
    }
    // Frees the heap block when the function ends. It holds null when the stack buffer is in use,
    // so that buffer's address never reaches MM_FREE.
    struct Release
    {
        double* block;
        ~Release() { MM_FREE(block); }
    } release{values != local ? values : nullptr};
    for (int32_t i = 0; i < argc; ++i)
        values[i] = Arg_ToReal(args, i);
    // Ascending; NaNs (which no order places) go last, so the sort always sees a strict order.
    double* end = std::partition(values, values + argc, [](double v) { return !std::isnan(v); });
    // Only the part before the NaNs is sorted; comparing NaNs with < would break the ordering
    // std::sort requires.
    std::sort(values, end);
    // For an even count this is the upper of the two middle values, not their average: 1, 2, 3, 4
    // gives 3. NaNs still count towards the position: NaN, 1, 2 is arranged as 1, 2, NaN and gives
    // 2.
    SetReal(result, values[argc / 2]);
}

LIBRARY_BUILTIN(F_Clamp)
{
    if (!Library_HasArguments(result, argc, 3))
        return;
    const double value = Arg_ToReal(args, 0);
    const double low = Arg_ToReal(args, 1);
    const double high = Arg_ToReal(args, 2);
    // The lower bound is applied first and the upper one last, so the upper bound wins when the
    // two are crossed: clamp(5, 10, 3) raises 5 to 10 and then returns 3. A NaN value fails both
    // comparisons and is returned unchanged.
    const double m = low > value ? low : value;
    SetReal(result, high < m ? high : m);
}

LIBRARY_BUILTIN(F_Lerp)
{
    if (!Library_HasArguments(result, argc, 3))
        return;
    const double a = Arg_ToReal(args, 0);
    const double b = Arg_ToReal(args, 1);
    const double t = Arg_ToReal(args, 2);
    // t is not limited to 0 to 1, so values outside extrapolate: lerp(10, 20, 1.5) gives 25.
    SetReal(result, a + t * (b - a));
}

// ---- Vectors ------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_DotProduct)
{
    if (!Library_HasArguments(result, argc, 4))
        return;
    const double x1 = Arg_ToReal(args, 0), y1 = Arg_ToReal(args, 1);
    const double x2 = Arg_ToReal(args, 2), y2 = Arg_ToReal(args, 3);
    SetReal(result, x1 * x2 + y1 * y2);
}
LIBRARY_BUILTIN(F_DotProduct3D)
{
    if (!Library_HasArguments(result, argc, 6))
        return;
    const double x1 = Arg_ToReal(args, 0), y1 = Arg_ToReal(args, 1), z1 = Arg_ToReal(args, 2);
    const double x2 = Arg_ToReal(args, 3), y2 = Arg_ToReal(args, 4), z2 = Arg_ToReal(args, 5);
    SetReal(result, x1 * x2 + y1 * y2 + z1 * z2);
}
LIBRARY_BUILTIN(F_DotProductNormalised)
{
    if (!Library_HasArguments(result, argc, 4))
        return;
    const float x1 = Arg_ToFloat(args, 0), y1 = Arg_ToFloat(args, 1);
    const float x2 = Arg_ToFloat(args, 2), y2 = Arg_ToFloat(args, 3);
    const float length2 = FloatCall(std::sqrt, x2 * x2 + y2 * y2);
    const float length1 = FloatCall(std::sqrt, x1 * x1 + y1 * y1);
    // Dividing by both lengths leaves the cosine of the angle between the vectors: (3, 4) and (4,
    // 3) give 24 / (5 × 5) = 0.96. A zero vector makes this 0 / 0, which is NaN.
    SetReal(result, (x1 * x2 + y1 * y2) / (length2 * length1));
}
LIBRARY_BUILTIN(F_DotProduct3DNormalised)
{
    if (!Library_HasArguments(result, argc, 6))
        return;
    const float x1 = Arg_ToFloat(args, 0), y1 = Arg_ToFloat(args, 1), z1 = Arg_ToFloat(args, 2);
    const float x2 = Arg_ToFloat(args, 3), y2 = Arg_ToFloat(args, 4), z2 = Arg_ToFloat(args, 5);
    const float length2 = FloatCall(std::sqrt, x2 * x2 + y2 * y2 + z2 * z2);
    const float length1 = FloatCall(std::sqrt, x1 * x1 + y1 * y1 + z1 * z1);
    SetReal(result, (x1 * x2 + y1 * y2 + z1 * z2) / (length2 * length1));
}
LIBRARY_BUILTIN(F_PointDistance)
{
    if (!Library_HasArguments(result, argc, 4))
        return;
    // Floats hold whole numbers exactly only up to 16777216, so larger coordinates are rounded
    // before the subtraction.
    const float x1 = Arg_ToFloat(args, 0), y1 = Arg_ToFloat(args, 1);
    const float x2 = Arg_ToFloat(args, 2), y2 = Arg_ToFloat(args, 3);
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    SetReal(result, FloatCall(std::sqrt, dx * dx + dy * dy));
}
LIBRARY_BUILTIN(F_PointDistance3D)
{
    if (!Library_HasArguments(result, argc, 6))
        return;
    const float x1 = Arg_ToFloat(args, 0), y1 = Arg_ToFloat(args, 1), z1 = Arg_ToFloat(args, 2);
    const float x2 = Arg_ToFloat(args, 3), y2 = Arg_ToFloat(args, 4), z2 = Arg_ToFloat(args, 5);
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float dz = z2 - z1;
    SetReal(result, FloatCall(std::sqrt, dx * dx + dy * dy + dz * dz));
}
// Degrees from (x1, y1) to (x2, y2), anticlockwise on screen (y grows downwards).
LIBRARY_BUILTIN(F_PointDirection)
{
    if (!Library_HasArguments(result, argc, 4))
        return;
    const float x1 = Arg_ToFloat(args, 0), y1 = Arg_ToFloat(args, 1);
    const float x2 = Arg_ToFloat(args, 2), y2 = Arg_ToFloat(args, 3);
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    // Vertical directions are answered exactly, without atan2 and its rounding: 270 for down, 90
    // for up. Two equal points give 0.
    if (dx == 0.0f) {
        SetReal(result, dy > 0.0f ? 270.0 : (dy < 0.0f ? 90.0 : 0.0));
        return;
    }
    const float a = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx))) * 180.0f / kPiF;
    // atan2 measures clockwise on screen because y grows downwards, so the angle is flipped and
    // brought into 0 to 360. For dx = 1, dy = -1, a is -45 and the result 45; for dx = 1, dy = 1,
    // a is 45 and the result 315.
    SetReal(result, a <= 0.0f ? -a : 360.0f - a);
}
// A length-and-direction component: values within 0.0001 of a whole number become that number.
double LengthdirSnap(float v)
{
    double whole = 0.0;
    // modf cuts towards zero, so the fraction is small only just past a whole number: 3.00005
    // becomes 3, while 2.99995 has the fraction 0.99995 and stays as it is.
    const double fraction = std::modf(static_cast<double>(v), &whole);
    return std::fabs(fraction) < kLengthdirSnap ? whole : static_cast<double>(v);
}
LIBRARY_BUILTIN(F_LengthdirX)
{
    if (!Library_HasArguments(result, argc, 2))
        return;
    const float length = Arg_ToFloat(args, 0);
    const float direction = Arg_ToFloat(args, 1);
    // Length 10 at 90 degrees gives about -4.4e-7 here, because the float angle is not an exact
    // quarter turn; LengthdirSnap removes that remainder. The limit is fixed and does not follow
    // g_MathEpsilon.
    const float v = FloatCall(std::cos, direction * kPiF / 180.0f) * length;
    SetReal(result, LengthdirSnap(v));
}
LIBRARY_BUILTIN(F_LengthdirY)
{
    if (!Library_HasArguments(result, argc, 2))
        return;
    const float length = Arg_ToFloat(args, 0);
    const float direction = Arg_ToFloat(args, 1);
    // Negated because y grows downwards: length 10 at 90 degrees points up and gives -10.
    const float v = -(FloatCall(std::sin, direction * kPiF / 180.0f) * length);
    SetReal(result, LengthdirSnap(v));
}
// The signed difference a - b in degrees, in [-180, 180).
LIBRARY_BUILTIN(F_AngleDifference)
{
    if (!Library_HasArguments(result, argc, 2))
        return;
    const float a = Arg_ToFloat(args, 0);
    const float b = Arg_ToFloat(args, 1);
    const float d = a - b;
    // The first fmod leaves a value between -360 and 360 that keeps the sign of d. Adding 540,
    // which is 360 + 180, makes it positive, so the second fmod lands in 0 to 360 and taking 180
    // off centres it. For a = 10, b = 350: -340, then 200, then 20. A difference of exactly 180
    // comes out as -180.
    float r = static_cast<float>(std::fmod(static_cast<double>(d), 360.0));
    r = r + 540.0f;
    r = static_cast<float>(std::fmod(static_cast<double>(r), 360.0));
    SetReal(result, r - 180.0f);
}

// ---- Tolerance ----------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_MathSetEpsilon)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    const double e = Arg_ToReal(args, 0);
    // Values outside the range, NaN included, leave the tolerance as it was without an error. A
    // request for 0 is stored as 1e-11, because Snap uses a strict comparison and the tolerance is
    // meant to stay above 0.
    if (e >= 0.0 && e < 1.0)
        g_MathEpsilon = e == 0.0 ? 1e-11 : e;
    SetReal(result, 0.0);
}
LIBRARY_BUILTIN(F_MathGetEpsilon) { SetReal(result, g_MathEpsilon); }

// ---- Random numbers ----------------------------------------------------------------------------

LIBRARY_BUILTIN(F_Random)
{
    if (Library_HasArguments(result, argc, 1))
        SetReal(result, Random_RealScaled(Arg_ToReal(args, 0)));
}
LIBRARY_BUILTIN(F_RandomRange)
{
    if (!Library_HasArguments(result, argc, 2))
        return;
    const double a = Arg_ToReal(args, 0);
    const double b = Arg_ToReal(args, 1);
    SetReal(result, Random_RealRange(a, b));
}
LIBRARY_BUILTIN(F_IRandom)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    const int64_t n = Arg_ToInt64(args, 0);
    // m = n + 1 for n >= 0, else n - 1, taken as a magnitude so that no step overflows.
    const bool negative = n < 0;
    // Negating in unsigned arithmetic also works for the smallest 64-bit integer, whose positive
    // counterpart does not fit a signed one. The added 1 makes n itself reachable: n = 3 gives
    // magnitude 4 and results 0 to 3, and n = -3 gives 0 down to -3.
    const uint64_t magnitude = (negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n)) + 1;
    SetReal(result, static_cast<double>(RandomBelow(magnitude, negative)));
}
LIBRARY_BUILTIN(F_IRandomRange)
{
    if (!Library_HasArguments(result, argc, 2))
        return;
    const int64_t a = Arg_ToInt64(args, 0);
    const int64_t b = Arg_ToInt64(args, 1);
    SetReal(result, Random_IntRange64(a, b));
}
LIBRARY_BUILTIN(F_RandomSetSeed)
{
    if (!Library_HasArguments(result, argc, 1))
        return;
    Random_SetSeed(Arg_ToUInt32(args, 0));
    SetReal(result, 0.0);
}
LIBRARY_BUILTIN(F_RandomGetSeed) { SetReal(result, static_cast<double>(Random_GetSeed())); }
LIBRARY_BUILTIN(F_Randomize)
{
    // Added as unsigned values so that a wrap is well defined.
    const auto t = static_cast<uint64_t>(Clock_GetMicroseconds()) + static_cast<uint64_t>(Clock_GetStartReading());
    const auto lo = static_cast<uint32_t>(t);
    const auto hi = static_cast<uint32_t>(t >> 32);
    // Folds the 64-bit time into 32 bits: the halves are added, then both 16-bit parts of the low
    // word are mixed in at each other's place. With hi = 0 and lo = 0x00010002 the seed is
    // 0x00030003.
    const uint32_t seed = (lo + hi) ^ (lo >> 16) ^ (lo << 16);
    Random_SetSeed(seed);
    // A 32-bit value is exact in a double, so a script can keep this seed and pass it to
    // random_set_seed to replay the sequence.
    SetReal(result, static_cast<double>(seed));
}
LIBRARY_BUILTIN(F_Choose)
{
    if (argc <= 0) {
        SetReal(result, 0.0);
        return;
    }
    // Only the picked argument is copied; the generator is not touched at all when there are no
    // arguments.
    RValue_Copy(result, &args[ChooseIndex(argc)]);
}

struct MathBuiltin
{
    const char* name;
    BuiltinFunction function;
    // -1 marks the built-ins that take any number of arguments; their handlers deal with an empty
    // list themselves instead of calling Library_HasArguments.
    int32_t argumentCount;
};

// The rows are registered from top to bottom, so their position is part of the fixed order.
// British and American spellings are separate rows that share one handler.
constexpr MathBuiltin kMathBuiltins[] = {
    {"abs", F_Abs, 1},
    {"round", F_Round, 1},
    {"floor", F_Floor, 1},
    {"ceil", F_Ceil, 1},
    {"sign", F_Sign, 1},
    {"frac", F_Frac, 1},
    {"sqrt", F_Sqrt, 1},
    {"sqr", F_Sqr, 1},
    {"exp", F_Exp, 1},
    {"ln", F_Ln, 1},
    {"log10", F_Log10, 1},
    {"log2", F_Log2, 1},
    {"logn", F_LogN, 2},
    {"power", F_Power, 2},
    {"sin", F_Sin, 1},
    {"tan", F_Tan, 1},
    {"cos", F_Cos, 1},
    {"arcsin", F_Arcsin, 1},
    {"arccos", F_Arccos, 1},
    {"arctan", F_Arctan, 1},
    {"arctan2", F_Arctan2, 2},
    {"dsin", F_DSin, 1},
    {"dcos", F_DCos, 1},
    {"dtan", F_DTan, 1},
    {"darcsin", F_DArcsin, 1},
    {"darccos", F_DArccos, 1},
    {"darctan", F_DArctan, 1},
    {"darctan2", F_DArctan2, 2},
    {"degtorad", F_DegToRad, 1},
    {"radtodeg", F_RadToDeg, 1},
    {"min", F_Min, -1},
    {"max", F_Max, -1},
    {"mean", F_Mean, -1},
    {"median", F_Median, -1},
    {"clamp", F_Clamp, 3},
    {"lerp", F_Lerp, 3},
    {"dot_product", F_DotProduct, 4},
    {"dot_product_3d", F_DotProduct3D, 6},
    {"dot_product_normalised", F_DotProductNormalised, 4},
    {"dot_product_normalized", F_DotProductNormalised, 4},
    {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6},
    {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6},
    {"point_distance", F_PointDistance, 4},
    {"point_distance_3d", F_PointDistance3D, 6},
    {"point_direction", F_PointDirection, 4},
    {"lengthdir_x", F_LengthdirX, 2},
    {"lengthdir_y", F_LengthdirY, 2},
    {"angle_difference", F_AngleDifference, 1},
    {"math_set_epsilon", F_MathSetEpsilon, 1},
    {"math_get_epsilon", F_MathGetEpsilon, 0},
    {"random", F_Random, 1},
    {"random_range", F_RandomRange, 2},
    {"irandom", F_IRandom, 1},
    {"irandom_range", F_IRandomRange, 2},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomize", F_Randomize, 0},
    {"randomise", F_Randomize, 0},
    {"choose", F_Choose, -1},
};

} // namespace

void Function_Math_Register()
{
    for (const MathBuiltin& builtin : kMathBuiltins)
        Function_Add(builtin.name, builtin.function, builtin.argumentCount, 0);
    // The other families follow the maths table in this sequence, which Function_Library.h also
    // states; moving a call changes the registration order.
    String_RegisterBuiltins();
    Array_RegisterBuiltins();
    Types_RegisterBuiltins();
}

// ---- Entry points of the compiled game --------------------------------------------------------

void Random_Choose(RValue* result, int32_t n, RValue** values)
{
    // Unlike args in F_Choose, values is an array of pointers. An empty or null list returns
    // before the draw, so the generator does not advance.
    if (n <= 0 || values == nullptr) {
        SetReal(result, 0.0);
        return;
    }
    RValue_Copy(result, values[ChooseIndex(n)]);
}

// The scaling happens outside the generator, so a negative x simply mirrors the draw to the other
// side of 0.
double Random_RealScaled(double x) { return Random_Real(1.0) * x; }

double Random_RealRange(double a, double b)
{
    // The bounds may come in either order: for 10 and 4, low is 4 and d is 6, so a draw of 0.5
    // gives 7.
    const double low = std::min(a, b);
    const double d = std::fabs(a - b);
    return low + Random_Real(1.0) * d;
}

double Random_IntRange64(int64_t a, int64_t b)
{
    const int64_t low = std::min(a, b);
    const int64_t high = std::max(a, b);
    // The span in unsigned arithmetic: every pair of 64-bit bounds has one.
    const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
    // For a = 5 and b = -5 the span is 11, so the offset runs from 0 to 10 and both bounds can be
    // reached.
    const auto offset = static_cast<uint64_t>(RandomBelow(span, false));
    // Adding as unsigned lets a negative low wrap back correctly: -5 plus an offset of 7 gives 2.
    // Results beyond 2^53 are rounded by the conversion to double.
    return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(low) + offset));
}

int64_t Random_Int64(int64_t m)
{
    // Returns before any draw, leaving the generator state alone; RandomBelow would treat a
    // magnitude of 0 as no limit.
    if (m == 0)
        return 0;
    const bool negative = m < 0;
    // No 1 is added here, unlike F_IRandom, so m itself is never returned: m = -10 gives 0 down to
    // -9.
    return RandomBelow(negative ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m), negative);
}

double Math_Sign(double x)
{
    // Negative zero fails the second half of this test and gives 0 below; NaN fails both tests and
    // reaches the final -1.
    if (x >= 0.0 && x != 0.0)
        return 1.0;
    if (x == 0.0)
        return 0.0;
    return -1.0;
}

double Math_DegToRad(double x) { return x * kPi / 180.0; }

double Math_Round(double x)
{
    // llrint has no defined result for values that do not fit 64 bits, so they are caught first.
    // The upper bound is exclusive because 2^63 itself does not fit, and the negated form also
    // catches NaN.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
        return 0.0;
    // llrint follows the current rounding mode, which by default sends halves to even. Passing
    // through an integer also turns a negative zero into a plain 0, as for -0.5.
    return static_cast<double>(std::llrint(x));
}
