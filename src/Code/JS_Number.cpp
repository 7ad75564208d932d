// Number objects of the object model, the methods of Number.prototype with the number
// formatting, and the methods of Boolean.prototype.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"

namespace {

// The prototype given to new Number objects. It is null before JS_Number_Init and after
// JS_Number_Reset; objects made in that state keep the prototype they got from JS_NewPlainObject.
ZVObjectBase* s_numberPrototype = nullptr;

void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// The text is already a separate string, so result can be freed and reset before it is filled.
void SetText(RValue* result, const std::string& text)
{
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_SetString(result, text.c_str());
}

// The number stored in a wrapper cell, read by its kind.
double StoredNumber(const RValue* cell)
{
    switch (cell->Kind()) {
    case VALUE_REAL: return cell->real;
    case VALUE_INT32: return static_cast<double>(cell->v32);
    case VALUE_INT64: return static_cast<double>(cell->v64);
    // A boolean is kept in the real field, so it is compared with 0.0 and normalised to exactly 1
    // or 0.
    case VALUE_BOOL: return cell->real != 0.0 ? 1.0 : 0.0;
    default: return JS_NaN();
    }
}

// The primitive cell of this when it is an object of the class, else null.
RValue* PrimitiveOf(CInstance* self, const char* className)
{
    // Both tests are needed before the lookup: the receiver may be no object at all, or an object
    // of another class that must not be read as this one.
    ZVObjectBase* object = Object_FromInstance(self);
    if (object == nullptr || !JS_HasClass(object, className))
        return nullptr;
    return object->GetOwnCellByName("[[PrimitiveValue]]");
}

// The number of this for the Number methods; false (a TypeError raised) for another receiver.
bool ThisNumber(CInstance* self, const char* message, double* x)
{
    // A Number object that has lost its primitive cell is treated like a foreign receiver and gets
    // the same TypeError.
    const RValue* cell = PrimitiveOf(self, "Number");
    if (cell == nullptr) {
        JS_ThrowTypeError(message);
        return false;
    }
    *x = StoredNumber(cell);
    return true;
}

// Goes through the general conversion, so number methods that need no special format agree with
// ordinary string conversion.
std::string NumberText(double x)
{
    RValueTemp text;
    const RValue number = RValue_MakeReal(x);
    JS_ToString(&text.cell, &number);
    const char* s = RValue_GetStringText(&text.cell);
    return s != nullptr ? s : "";
}

// printf into a string of the size the conversion needs.
template <typename... Args>
std::string Format(const char* format, Args... args)
{
    // The first call only measures. The buffer gets one more character for the closing zero that
    // snprintf writes, and the resize then drops it again. An error or an empty result gives an
    // empty string.
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0)
        return {};
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<size_t>(size));
    return text;
}

// Builds the object in out, which therefore has to be free to overwrite. If no object can be made,
// the function returns without adding anything.
void NewNumberObject(RValue* out, double x)
{
    ZVObjectBase* object = JS_NewPlainObject(out);
    if (object == nullptr)
        return;
    object->m_className = "Number";
    object->m_flags |= OBJECT_EXTENSIBLE;
    if (s_numberPrototype != nullptr) {
        object->m_prototype = s_numberPrototype;
        // The prototype is stored directly in the field, so the collector has to be told about the
        // new reference separately.
        GC_WriteBarrier(object, s_numberPrototype);
    }
    object->AddReal("[[PrimitiveValue]]", x, 0);
}

// Has the form the g_JSNewNumberObject hook takes, and turns a value that is not numeric into a
// Number object holding NaN.
void WrapNumber(RValue* out, const RValue* value) { NewNumberObject(out, StoredNumber(value)); }

// ---- Number --------------------------------------------------------------------------------------------

void F_NumberCall(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // A call without arguments gives 0, whereas an explicit argument always goes through
    // JS_ToNumber.
    if (argc < 1) {
        SetReal(result, 0.0);
        return;
    }
    RValueTemp number;
    const int status = JS_ToNumber(&number.cell, &args[0], false);
    if (status != 0) {
        if (status == 1)
            JS_ThrowTypeError("Could not convert to a number");
        return;
    }
    SetReal(result, StoredNumber(&number.cell));
}

// The counterpart of F_NumberCall for construction: the same conversion, but the number ends up
// inside a new object. Returns 0, or the conversion status, in which case result is left alone.
int NumberConstruct(ZVObjectBase*, RValue* result, int32_t argc, RValue* args)
{
    double x = 0.0;
    if (argc > 0) {
        RValueTemp number;
        const int status = JS_ToNumber(&number.cell, &args[0], false);
        if (status != 0) {
            if (status == 1)
                JS_ThrowTypeError("Could not convert to a number");
            return status;
        }
        x = StoredNumber(&number.cell);
    }
    // Freed only after the argument has been converted, so a failing conversion does not cost the
    // caller the old value.
    RValue_Free(result);
    NewNumberObject(result, x);
    return 0;
}

// Expects a value from 0 to 35; 10 gives a and 35 gives z.
char Digit(int value) { return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10); }

// x (finite, not NaN) in a radix from 2 to 36. Radixes that are powers of two give the exact
// fraction; the others stop once the digits carry more than a double's precision.
std::string RadixText(double x, int radix)
{
    std::string text;
    double fraction = 0;
    double whole = 0;
    // modf gives both parts the sign of x, so a negative number needs both negated below. For
    // -10.5 the parts are -10 and -0.5, then 10 and 0.5 after the minus sign is written.
    fraction = std::modf(x, &whole);
    if (x < 0) {
        text += '-';
        whole = -whole;
        fraction = -fraction;
    }
    if (whole == 0) {
        text += '0';
    } else {
        std::string digits;
        // The digits come out lowest first and are appended in reverse: 10 in radix 2 yields 0, 1,
        // 0, 1 and is written as 1010.
        while (whole > 0) {
            digits += Digit(static_cast<int>(std::fmod(whole, radix)));
            whole = std::floor(whole / radix);
        }
        text.append(digits.rbegin(), digits.rend());
    }
    if (fraction != 0) {
        // A power of two has a single bit set, so radix & (radix - 1) is 0: 8 & 7 is 0, but 10 & 9
        // is 8.
        const bool exact = (radix & (radix - 1)) == 0;
        // The smallest double is 2^-1074, so 1074 binary digits are enough and 1100 never cuts an
        // exact fraction short. For radix 3 the limit is ceil(53 / 1.585) + 1 = 35 digits.
        const int limit = exact ? 1100 : static_cast<int>(std::ceil(53.0 / std::log2(radix))) + 1;
        text += '.';
        // Each multiplication moves the next digit in front of the point. With 0.5 in radix 2 the
        // product is 1.0, which writes 1, leaves 0 and ends the loop. At the limit the rest is
        // dropped without rounding.
        for (int n = 0; fraction != 0 && n < limit; ++n) {
            fraction *= radix;
            double digit = 0;
            fraction = std::modf(fraction, &digit);
            text += Digit(static_cast<int>(digit));
        }
    }
    return text;
}

void F_NumberToString(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    double x = 0;
    if (!ThisNumber(self, "Cannot use Number.prototype.toString on an object which is not of type Number.", &x))
        return;
    double radix = 10;
    if (argc == 1 && args[0].Kind() != VALUE_UNDEFINED && args[0].Kind() != VALUE_UNSET)
        radix = std::trunc(JS_ToInteger(&args[0]));
    // Infinity has no digits for RadixText to produce, so it takes the ordinary text here, ahead
    // of the range check.
    if (radix == 10 || std::isinf(x)) {
        SetText(result, NumberText(x));
        return;
    }
    // Written as a negated range so that a NaN radix is refused too; it would pass a test for less
    // than 2 or more than 36.
    if (!(radix >= 2 && radix <= 36)) {
        JS_ThrowRangeError("Number.prototype.toString radix must be between 2 and 36 inclusive.");
        return;
    }
    // NaN is handled here because RadixText needs a finite number. The radix has been checked by
    // then, so a bad radix raises even for NaN.
    SetText(result, std::isnan(x) ? std::string("NaN") : RadixText(x, static_cast<int>(radix)));
}

// Uses no locale: the text is the one toString gives without a radix, and arguments are ignored.
void F_NumberToLocaleString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    double x = 0;
    if (ThisNumber(self, "NoMessage", &x))
        SetText(result, NumberText(x));
}

void F_NumberValueOf(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    double x = 0;
    if (ThisNumber(self, "NoMessage", &x))
        SetReal(result, x);
}

// The digits argument of the formatting methods: false (a RangeError raised) outside the range.
bool ReadDigits(int32_t argc, RValue* args, double fallback, double low, const char* message, int* digits)
{
    double d = fallback;
    if (argc > 0 && args[0].Kind() != VALUE_UNDEFINED && args[0].Kind() != VALUE_UNSET)
        d = JS_ToInteger(&args[0]);
    // NaN would slip through both comparisons below and reach the cast to int, which is undefined
    // for it. As 0 it is accepted where low is 0 and refused where low is 1.
    if (std::isnan(d))
        d = 0;
    if (d < low || d > 20) {
        JS_ThrowRangeError(message);
        return false;
    }
    *digits = static_cast<int>(d);
    return true;
}

void F_NumberToFixed(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    double x = 0;
    if (!ThisNumber(self, "NoMessage", &x))
        return;
    int f = 0;
    if (!ReadDigits(argc, args, 0, 0, "Number.prototype.toFixed fraction digits should be >= 1 and <= 20", &f))
        return;
    if (std::isnan(x)) {
        SetText(result, "NaN");
        return;
    }
    if (std::isinf(x) || std::fabs(x) >= 1e21) {
        SetText(result, x >= 1e21 || std::isinf(x) ? NumberText(x) : Format("%.*f", f, x));
        return;
    }
    // The rounding works on the exact binary value: 1.005 is stored slightly below that number, so
    // two digits give 1.00.
    SetText(result, Format("%.*f", f, x));
}

void F_NumberToExponential(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    double x = 0;
    if (!ThisNumber(self, "NoMessage", &x))
        return;
    int f = 5;
    if (!ReadDigits(argc, args, 5, 0, "Number.prototype.toExponential fraction digits should be >= 1 and <= 20", &f))
        return;
    // Handled before Format, because printf has its own spellings for these values. The digits
    // argument has been checked already, so a bad one raises for NaN as well.
    if (std::isnan(x) || std::isinf(x)) {
        SetText(result, NumberText(x));
        return;
    }
    // The exponent is written the way C does, with at least two digits: 12345 with f = 2 gives
    // 1.23e+04. PrecisionText builds its exponent itself, without padding.
    SetText(result, Format("%.*e", f, x));
}

// p significant digits: fixed notation while the exponent is from -6 to p - 1, else one digit,
// the point and p - 1 digits with the exponent as "e+N" or "e-N".
std::string PrecisionText(double x, int p)
{
    std::string sign;
    if (x < 0) {
        sign = "-";
        x = -x;
    }
    // The digits and the decimal exponent, correctly rounded by the C conversion.
    const std::string e = Format("%.*e", p - 1, x);
    std::string digits;
    size_t i = 0;
    // Keeps digits only, which drops the point whatever character the C locale uses for it, and
    // stops at the e in front of the exponent.
    for (; i < e.size() && e[i] != 'e'; ++i)
        if (e[i] >= '0' && e[i] <= '9')
            digits += e[i];
    const int exponent = i < e.size() ? std::atoi(e.c_str() + i + 1) : 0;
    if (x == 0 || (exponent >= -6 && exponent < p)) {
        // Zero has no leading digit to place, so it is written directly: p = 3 gives 0.00.
        if (x == 0)
            return sign + (p > 1 ? "0." + std::string(static_cast<size_t>(p - 1), '0') : "0");
        // The point goes after exponent + 1 digits. 123.456 with p = 4 has the digits 1235 and
        // exponent 2, which gives 123.5; the point is left out when no digits remain.
        if (exponent >= 0) {
            std::string text = digits.substr(0, static_cast<size_t>(exponent) + 1);
            if (exponent + 1 < p)
                text += "." + digits.substr(static_cast<size_t>(exponent) + 1);
            return sign + text;
        }
        // Below 1 the zeros after the point are filled in: 0.00012345 with p = 3 has the digits
        // 123 and exponent -4, so three zeros come first and the text is 0.000123.
        return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    // 1234.5 with p = 2 has the digits 12 and exponent 3, which is not below p, so it becomes
    // 1.2e+3.
    std::string text = digits.substr(0, 1);
    if (p > 1)
        text += "." + digits.substr(1);
    return sign + text + "e" + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
}

void F_NumberToPrecision(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    double x = 0;
    if (!ThisNumber(self, "NoMessage", &x))
        return;
    // Without a precision this is the plain number text, so the fallback passed to ReadDigits
    // below is not reached.
    if (argc < 1 || args[0].Kind() == VALUE_UNDEFINED || args[0].Kind() == VALUE_UNSET) {
        SetText(result, NumberText(x));
        return;
    }
    int p = 1;
    if (!ReadDigits(argc, args, 1, 1, "Number.prototype.toPrecision fraction digits should be > 1 and <= 20", &p))
        return;
    if (std::isnan(x) || std::isinf(x)) {
        SetText(result, NumberText(x));
        return;
    }
    SetText(result, PrecisionText(x, p));
}

// ---- Boolean.prototype ---------------------------------------------------------------------------------

void F_BooleanToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = Object_FromInstance(self);
    if (object == nullptr || !JS_HasClass(object, "Boolean")) {
        JS_ThrowTypeError("Boolean.toString : object is not a Boolean");
        return;
    }
    const RValue* cell = object->GetOwnCellByName("[[PrimitiveValue]]");
    // A Boolean object without its primitive cell still gets a text, whereas F_BooleanValueOf
    // leaves result unchanged in that case.
    SetText(result, cell == nullptr ? "unknown-bool" : (JS_ToBoolean(cell) ? "true" : "false"));
}

void F_BooleanValueOf(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = Object_FromInstance(self);
    if (object == nullptr || !JS_HasClass(object, "Boolean")) {
        JS_ThrowTypeError("Boolean.valueOf : object is not a Boolean");
        return;
    }
    if (const RValue* cell = object->GetOwnCellByName("[[PrimitiveValue]]")) {
        // Read before result is freed, so the cell is no longer needed once the old value goes.
        const bool value = JS_ToBoolean(cell);
        RValue_Free(result);
        *result = RValue_MakeBool(value);
    }
}

} // namespace

// Works on a prototype made by the caller. It becomes a Boolean itself, holding false, so toString
// called directly on it gives "false" and not a TypeError.
void JS_BooleanPrototype_Init(ZVObjectBase* prototype)
{
    prototype->m_className = "Boolean";
    prototype->m_flags |= OBJECT_EXTENSIBLE;
    const RValue no = RValue_MakeBool(false);
    prototype->AddRValue("[[PrimitiveValue]]", &no, 0);
    JS_AddMethod(prototype, "toString", F_BooleanToString, 0, 0);
    JS_AddMethod(prototype, "valueOf", F_BooleanValueOf, 0, 0);
}

void JS_Number_Init(ZVObjectBase* global)
{
    ZVObjectBase* prototype = JS_NewPrototypeObject(&s_numberPrototype, "Number");
    if (prototype == nullptr)
        return;
    // The cell PrimitiveOf looks for, here with the number 0.
    prototype->AddReal("[[PrimitiveValue]]", 0.0, 0);
    JS_AddMethod(prototype, "toString", F_NumberToString, 0);
    JS_AddMethod(prototype, "toLocaleString", F_NumberToLocaleString, 0);
    JS_AddMethod(prototype, "valueOf", F_NumberValueOf, 0);
    JS_AddMethod(prototype, "toFixed", F_NumberToFixed, 1);
    JS_AddMethod(prototype, "toExponential", F_NumberToExponential, 1);
    JS_AddMethod(prototype, "toPrecision", F_NumberToPrecision, 1);

    CScriptRef* constructor = JS_NewConstructor(global, "Number", F_NumberCall, 0, NumberConstruct, prototype);
    if (constructor == nullptr)
        return;
    constructor->AddReal("MAX_VALUE", 1.7976931348623157e308, 0);
    // The smallest positive double, a subnormal; the most negative finite one is -MAX_VALUE.
    constructor->AddReal("MIN_VALUE", 4.9406564584124654e-324, 0);
    constructor->AddReal("NaN", JS_NaN(), 0);
    constructor->AddReal("NEGATIVE_INFINITY", -HUGE_VAL, 0);
    constructor->AddReal("POSITIVE_INFINITY", HUGE_VAL, 0);
    if (ZVObjectBase* objectPrototype = JS_ObjectPrototype()) {
        constructor->m_prototype = objectPrototype;
        GC_WriteBarrier(constructor, objectPrototype);
    }
    // Installed last, when the prototype exists, so numbers wrapped through the hook can be linked
    // to it. The early returns above leave the hook as it was.
    g_JSNewNumberObject = WrapNumber;
}

// Clears the pointer and the hook together, so nothing here refers to the old prototype any more.
// JS_Number_Init has to run again before numbers can be wrapped through the hook.
void JS_Number_Reset()
{
    s_numberPrototype = nullptr;
    g_JSNewNumberObject = nullptr;
}
