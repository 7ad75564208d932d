// Abstract equality (==), strict equality (===) and the abstract relational comparison behind
// <, <=, > and >= of the object model (ES5.1 11.9.3, 11.9.6, 11.8.5).
//
// Kept as the engine has them: a number and a bool are one type for ===, so 1 === true; ==
// converts a struct with the Number hint (also a Date), and a struct on the left whose
// conversion fails is converted once more before the TypeError. int32 and int64 operands are
// read as numbers by == as they are by ===.

#include <cmath>
#include <cstring>

#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"

namespace {

// Decides equality and order for script values. The strict test compares kinds and then payloads;
// the loose one loops, converting one operand per round until both sides have comparable kinds,
// with converted values kept in two local holders. The relational one reduces both operands to
// primitives in the order the caller asks for, then compares two strings by code point and
// anything else as doubles. Conversions may run script, so their order can be observed.
bool IsNumeric(uint32_t kind) { return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64; }

double AsDouble(const RValue* value)
{
    // A bool keeps its 0 or 1 in real, so the default branch serves it as well as VALUE_REAL. An
    // int64 beyond 2^53 rounds: 9007199254740993 becomes 9007199254740992 and then equals it.
    switch (value->Kind()) {
    case VALUE_INT32: return static_cast<double>(value->v32);
    case VALUE_INT64: return static_cast<double>(value->v64);
    default: return value->real;
    }
}

const char* TextOf(const RValue* value)
{
    const char* text = RValue_GetStringText(value);
    return text != nullptr ? text : "";
}

// The next code point of UTF-8 text; a sequence that is overlong, cut short or not a sequence
// at all sets *bad.
uint32_t NextCodePoint(const unsigned char** cursor, bool* bad)
{
    const unsigned char* p = *cursor;
    const uint32_t lead = p[0];
    if (lead == 0)
        return 0;
    if (lead < 0x80) {
        *cursor = p + 1;
        return lead;
    }
    int count = 0;
    uint32_t cp = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 2;
        cp = lead & 0x1F;
        // The smallest value that needs two bytes; C1 81 decodes to 0x41, falls below it and is
        // flagged as overlong.
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        *bad = true;
        *cursor = p + 1;
        return lead;
    }
    // A terminating zero fails the continuation test, so a sequence cut short stops here without
    // reading beyond the text.
    for (int i = 1; i < count; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            *bad = true;
            *cursor = p + 1;
            return lead;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < minimum)
        *bad = true;
    *cursor = p + count;
    return cp;
}

// 1 when a < b by code point, else 0; texts with bytes that are not sound UTF-8 compare by byte.
double StringLess(const char* a, const char* b)
{
    const size_t la = std::strlen(a), lb = std::strlen(b);
    // Settling both prefix cases first leaves texts that differ before either ends. For "abc" and
    // "ab", lb is 2, the first two bytes match and 3 >= 2, so the answer is 0.
    if (std::strncmp(a, b, lb) == 0 && la >= lb)
        return 0.0; // b is a prefix of a (or equal)
    if (std::strncmp(a, b, la) == 0)
        return 1.0; // a is a proper prefix of b
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    bool bad = false;
    for (;;) {
        const uint32_t x = NextCodePoint(&pa, &bad);
        const uint32_t y = NextCodePoint(&pb, &bad);
        // Tested before x and y are compared. Bytes after the first difference are never decoded,
        // so flaws there do not cause the byte comparison.
        if (bad)
            break;
        if (x != y)
            return x < y ? 1.0 : 0.0;
        if (x == 0)
            return 0.0;
    }
    return std::strcmp(a, b) < 0 ? 1.0 : 0.0;
}

// Turns an int64 result into a real, since the relational comparison takes any kind but VALUE_REAL
// for NaN. The status of JS_ToNumber is passed on.
int ToNumberValue(RValue* out, const RValue* value)
{
    RValue_InitUnset(out);
    const int status = JS_ToNumber(out, value, false);
    if (status == 0 && out->Kind() == VALUE_INT64) {
        const double x = static_cast<double>(out->v64);
        *out = RValue_MakeReal(x);
    }
    return status;
}

} // namespace

// No operand is converted, so this cannot fail or run script. Numbers and bools are compared as
// doubles; 1 against "1" ends at the mixed-kind test with false.
bool JS_StrictEquals(const RValue* x, const RValue* y)
{
    const uint32_t kx = x->Kind(), ky = y->Kind();
    const bool nx = IsNumeric(kx) || kx == VALUE_BOOL, ny = IsNumeric(ky) || ky == VALUE_BOOL;
    if (nx || ny) {
        if (!(nx && ny))
            return false;
        const double a = AsDouble(x), b = AsDouble(y);
        return a == b; // NaN is equal to nothing; +0 equals -0
    }
    if (kx != ky)
        return false;
    switch (kx) {
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_STRING: return std::strcmp(TextOf(x), TextOf(y)) == 0;
    case VALUE_OBJECT: return x->obj == y->obj;
    default: return false;
    }
}

// Each round either answers or replaces one operand and starts over. For an object whose primitive
// is "1" against true: true becomes 1, the object becomes "1", "1" becomes 1, and the fourth round
// compares 1 with 1. Running out of the eight rounds gives 0. The error returns leave *result
// untouched.
int JS_AbstractEquals(double* result, const RValue* xIn, const RValue* yIn)
{
    RValueTemp xHolder, yHolder;
    const RValue* x = xIn;
    const RValue* y = yIn;
    for (int32_t round = 0; round < 8; ++round) {
        const uint32_t kx = x->Kind(), ky = y->Kind();
        const bool xNumber = IsNumeric(kx), yNumber = IsNumeric(ky);
        if (kx == ky || (xNumber && yNumber)) {
            bool equal = false;
            switch (kx) {
            case VALUE_UNDEFINED:
            case VALUE_NULL: equal = true; break;
            case VALUE_REAL:
            case VALUE_INT32:
            case VALUE_INT64:
            case VALUE_BOOL: equal = AsDouble(x) == AsDouble(y); break;
            case VALUE_STRING: equal = std::strcmp(TextOf(x), TextOf(y)) == 0; break;
            case VALUE_OBJECT: equal = x->obj == y->obj; break;
            default: equal = false; break;
            }
            *result = equal ? 1.0 : 0.0;
            return 0;
        }
        if ((kx == VALUE_UNDEFINED || kx == VALUE_NULL) && (ky == VALUE_UNDEFINED || ky == VALUE_NULL)) {
            *result = 1.0;
            return 0;
        }
        // A bool is converted whatever the other side is, so true == null becomes 1 == null and
        // ends as 0.
        if (kx == VALUE_BOOL || (kx == VALUE_STRING && yNumber)) {
            // x may already point into xHolder, so the conversion writes to a separate cell and
            // the old holder is freed afterwards. The cell is then moved: resetting converted
            // keeps its destructor from freeing what xHolder now owns.
            RValueTemp converted;
            if (ToNumberValue(&converted.cell, x) != 0) {
                JS_ThrowTypeError("Failed to convert left-hand-side of == to a number.");
                return 1;
            }
            RValue_Free(&xHolder.cell);
            xHolder.cell = converted.cell;
            RValue_InitUnset(&converted.cell);
            x = &xHolder.cell;
            continue;
        }
        if (ky == VALUE_BOOL || (xNumber && ky == VALUE_STRING)) {
            RValueTemp converted;
            if (ToNumberValue(&converted.cell, y) != 0) {
                JS_ThrowTypeError("Failed to convert right-hand-side of == to a number.");
                return 1;
            }
            RValue_Free(&yHolder.cell);
            yHolder.cell = converted.cell;
            RValue_InitUnset(&converted.cell);
            y = &yHolder.cell;
            continue;
        }
        if ((kx == VALUE_STRING || xNumber) && ky == VALUE_OBJECT) {
            RValueTemp primitive;
            if (F_JS_ToPrimitive(&primitive.cell, y, VALUE_REAL) != 0 || !JS_IsPrimitive(&primitive.cell)) {
                JS_ThrowTypeError("Failed to convert right-hand-side of == to a primitive.");
                return 1;
            }
            RValue_Free(&yHolder.cell);
            yHolder.cell = primitive.cell;
            RValue_InitUnset(&primitive.cell);
            y = &yHolder.cell;
            continue;
        }
        if (kx == VALUE_OBJECT && (ky == VALUE_STRING || yNumber)) {
            RValueTemp primitive;
            int status = F_JS_ToPrimitive(&primitive.cell, x, VALUE_REAL);
            if (status == 1) // one more attempt: the object's conversion methods run again
                status = F_JS_ToPrimitive(&primitive.cell, x, VALUE_REAL);
            if (status != 0 || !JS_IsPrimitive(&primitive.cell)) {
                JS_ThrowTypeError("Failed to convert left-hand-side of == to a primitive.");
                return 1;
            }
            RValue_Free(&xHolder.cell);
            xHolder.cell = primitive.cell;
            RValue_InitUnset(&primitive.cell);
            x = &xHolder.cell;
            continue;
        }
        *result = 0.0;
        return 0;
    }
    *result = 0.0;
    return 0;
}

// Yields 1 or 0 for x < y, or undefined when a side is NaN. leftFirst changes the order of
// conversion, not the direction of the comparison, so a caller that swaps operands can still
// convert the left one of the source first.
int JS_AbstractRelationalCompare(RValue* result, const RValue* x, const RValue* y, bool leftFirst)
{
    // result is overwritten before the operands are read, so it must not be the cell of x or y.
    // The error returns leave 0 in it.
    RValue_Free(result);
    *result = RValue_MakeReal(0.0);
    RValueTemp px, py;
    const RValue* first = leftFirst ? x : y;
    const RValue* second = leftFirst ? y : x;
    RValue* firstOut = leftFirst ? &px.cell : &py.cell;
    RValue* secondOut = leftFirst ? &py.cell : &px.cell;
    int status = F_JS_ToPrimitive(firstOut, first, VALUE_REAL);
    if (status == 0)
        status = F_JS_ToPrimitive(secondOut, second, VALUE_REAL);
    if (status == 1) {
        JS_ThrowTypeError("Comparison failed to convert left argument to primitive value.");
        return 1;
    }
    if (status != 0)
        return status;
    // Text order needs two strings: "10" < "9" gives 1, but "10" < 9 compares 10 with 9 and gives
    // 0.
    if (px.cell.Kind() == VALUE_STRING && py.cell.Kind() == VALUE_STRING) {
        *result = RValue_MakeReal(StringLess(TextOf(&px.cell), TextOf(&py.cell)));
        return 0;
    }
    RValueTemp nx, ny;
    ToNumberValue(&nx.cell, &px.cell);
    ToNumberValue(&ny.cell, &py.cell);
    const double a = nx.cell.Kind() == VALUE_REAL ? nx.cell.real : JS_NaN();
    const double b = ny.cell.Kind() == VALUE_REAL ? ny.cell.real : JS_NaN();
    if (std::isnan(a) || std::isnan(b)) {
        *result = RValue_MakeUndefined();
        return 0;
    }
    *result = RValue_MakeReal(a < b ? 1.0 : 0.0);
    return 0;
}
