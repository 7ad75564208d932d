// The Math object of the object model: eight constants and eighteen functions over doubles.
#include <cmath>
#include <cstdint>
#include <limits>

#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Support/Support_Random.h"

namespace {

// Releases the old content of result before overwriting it. The callers convert their arguments
// first, so a failed conversion returns with result unchanged.
void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// Converts an argument to a double. False when the conversion failed: a TypeError has been
// raised for a value that has no number, and an exception thrown by a user valueOf is passed on
// as it stands.
bool ReadNumber(const RValue* value, double* out)
{
    RValueTemp number;
    const int status = JS_ToNumber(&number.cell, value, false);
    if (status != 0) {
        if (status == 1)
            JS_ThrowTypeError("NoMessage");
        return false;
    }
    // The widening is exact up to 2^53 in magnitude; beyond that the nearest double is taken, so
    // 9007199254740993 becomes 9007199254740992.
    if (number.cell.Kind() == VALUE_INT64)
        *out = static_cast<double>(number.cell.v64);
    else if (number.cell.Kind() == VALUE_REAL)
        *out = number.cell.real;
    else
        *out = JS_NaN();
    return true;
}

// Wraps a plain double function as a builtin. The function is a template argument, so each
// instantiation has the signature the table in JS_Math_Init needs. Without an argument the answer
// is NaN, and extra arguments are ignored.
template <double (*Apply)(double)>
void OneArgument(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1) {
        SetReal(result, JS_NaN());
        return;
    }
    double x = 0;
    if (!ReadNumber(&args[0], &x))
        return;
    SetReal(result, Apply(x));
}

double Abs(double x) { return std::fabs(x); }
double Acos(double x) { return std::acos(x); }
double Asin(double x) { return std::asin(x); }
double Atan(double x) { return std::atan(x); }
double Ceil(double x) { return std::ceil(x); }
double Cos(double x) { return std::cos(x); }
double Exp(double x) { return std::exp(x); }
double Floor(double x) { return std::floor(x); }
double Log(double x) { return std::log(x); }
double Sin(double x) { return std::sin(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Tan(double x) { return std::tan(x); }

// Nearest integer with ties to even (the processor's default rounding). NaN and the infinities
// give 0; a value outside the 32-bit range keeps its rounded double.
double Round(double x)
{
    // Has to come first: NaN would fail both range comparisons below and be returned as it is.
    if (!std::isfinite(x))
        return 0;
    const double rounded = std::nearbyint(x);
    // The range test guards the cast, which is undefined for values an int32_t cannot hold. The
    // cast also removes a negative zero: -0.4 rounds to -0.0 and comes back as 0. Ties go to the
    // even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    if (rounded >= -2147483648.0 && rounded <= 2147483647.0)
        return static_cast<double>(static_cast<int32_t>(rounded));
    return rounded;
}

void F_Atan2(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 2) {
        SetReal(result, JS_NaN());
        return;
    }
    double y = 0, x = 0;
    // The first argument is y, as in C. If its conversion fails, the second argument is not
    // converted at all.
    if (!ReadNumber(&args[0], &y) || !ReadNumber(&args[1], &x))
        return;
    SetReal(result, std::atan2(y, x));
}

// Serves both max and min. The start value loses to any finite number, so max() without arguments
// gives -Infinity and min() gives Infinity.
template <bool Largest>
void Extreme(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    double running = Largest ? -HUGE_VAL : HUGE_VAL;
    for (int32_t i = 0; i < argc; ++i) {
        double x = 0;
        if (!ReadNumber(&args[i], &x))
            return;
        // Once running is NaN, both comparisons with it are false, so it stays NaN: max(1, NaN, 5)
        // goes 1, NaN, NaN. The remaining arguments are still converted, so their errors are still
        // raised.
        if (std::isnan(x) || (Largest ? x > running : x < running))
            running = x;
    }
    SetReal(result, running);
}

bool IsInteger(double y) { return std::isfinite(y) && std::floor(y) == y; }
// fmod keeps the sign of its first operand, so -3 gives -1 and needs the fabs. Doubles of 2^53 and
// more in magnitude are all even and answer false.
bool IsOddInteger(double y) { return IsInteger(y) && std::fabs(std::fmod(y, 2.0)) == 1.0; }

// Settles the special cases by hand and leaves the ordinary ones to std::pow. The order counts: a
// zero exponent is tested before a NaN base, so Power(NaN, 0) is 1.
double Power(double x, double y)
{
    if (std::isnan(y))
        return JS_NaN();
    if (y == 0)
        return 1;
    if (std::isnan(x))
        return JS_NaN();
    const double ax = std::fabs(x);
    if (std::isinf(y)) {
        // Here the result differs from C, where pow(1, INFINITY) is 1.
        if (ax == 1)
            return JS_NaN();
        if (ax > 1)
            return y > 0 ? HUGE_VAL : 0.0;
        return y > 0 ? 0.0 : HUGE_VAL;
    }
    if (std::isinf(x)) {
        if (x > 0)
            return y > 0 ? HUGE_VAL : 0.0;
        // A negative base keeps its sign only under odd integer exponents: -Infinity to the power
        // 3 is -Infinity, to the power 2 Infinity, and to the power -3 negative zero.
        if (y > 0)
            return IsOddInteger(y) ? -HUGE_VAL : HUGE_VAL;
        return IsOddInteger(y) ? -0.0 : 0.0;
    }
    if (x == 0) {
        // Both zeros compare equal to 0, so only signbit tells them apart. Negative zero to the
        // power -3 gives -Infinity, to the power -2 Infinity.
        if (!std::signbit(x))
            return y > 0 ? 0.0 : HUGE_VAL;
        if (y > 0)
            return IsOddInteger(y) ? -0.0 : 0.0;
        return IsOddInteger(y) ? -HUGE_VAL : HUGE_VAL;
    }
    // A negative base needs an integer exponent: -2 to the power 3 is -8, while -8 to the power
    // 0.5 has no real value and falls through to NaN.
    if (x > 0 || IsInteger(y))
        return std::pow(x, y);
    return JS_NaN();
}

void F_Pow(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 2) {
        SetReal(result, JS_NaN());
        return;
    }
    double x = 0, y = 0;
    // The exponent is converted before the base, an order a script can observe through valueOf. If
    // the exponent fails, the base is not converted.
    if (!ReadNumber(&args[1], &y) || !ReadNumber(&args[0], &x))
        return;
    SetReal(result, Power(x, y));
}

void F_Random(RValue* result, CInstance*, CInstance*, int32_t, RValue*)
{
    // A 32-bit value times 2^-32 lies from 0 up to but not including 1: 4294967295 gives about
    // 0.99999999977. Both the cast and the scaling are exact in a double.
    SetReal(result, static_cast<double>(Random_NextU32()) * 0x1p-32);
}

} // namespace

void JS_Math_Init(ZVObjectBase* global)
{
    RValue holder;
    ZVObjectBase* math = JS_NewPlainObject(&holder);
    math->m_className = "Math";
    math->m_flags |= OBJECT_EXTENSIBLE;
    JS_AddObjectProperty(global, "Math", math, 0);

    math->AddReal("E", 2.718281828459045, 0);
    math->AddReal("LN10", 2.302585092994046, 0);
    math->AddReal("LN2", 0.6931471805599453, 0);
    math->AddReal("LOG2E", 1.4426950408889634, 0);
    math->AddReal("LOG10E", 0.4342944819032518, 0);
    math->AddReal("PI", 3.141592653589793, 0);
    math->AddReal("SQRT1_2", 0.7071067811865476, 0);
    math->AddReal("SQRT2", 1.4142135623730951, 0);

    struct Entry
    {
        const char* name;
        BuiltinFunction function;
    };
    // To add a function, add a row: the loop below makes a native function object for it and
    // attaches it under the name.
    static const Entry kFunctions[] = {
        {"abs", OneArgument<Abs>},
        {"acos", OneArgument<Acos>},
        {"asin", OneArgument<Asin>},
        {"atan", OneArgument<Atan>},
        {"atan2", F_Atan2},
        {"ceil", OneArgument<Ceil>},
        {"cos", OneArgument<Cos>},
        {"exp", OneArgument<Exp>},
        {"floor", OneArgument<Floor>},
        {"log", OneArgument<Log>},
        {"max", Extreme<true>},
        {"min", Extreme<false>},
        {"pow", F_Pow},
        {"random", F_Random},
        {"round", OneArgument<Round>},
        {"sin", OneArgument<Sin>},
        {"sqrt", OneArgument<Sqrt>},
        {"tan", OneArgument<Tan>},
    };
    for (const Entry& entry : kFunctions) {
        CScriptRef* function = JS_NewNativeFunction(entry.function, 0);
        // A function object that could not be made is skipped, and the remaining entries are still
        // added.
        if (function != nullptr)
            JS_AddObjectProperty(math, entry.name, function, 0);
    }
}
