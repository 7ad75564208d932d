/*
 * Converts script values to primitives, booleans, numbers, integers and strings, following the ES5
 * rules. Objects are first reduced through F_JS_ToPrimitive, which calls the
 * g_JSObjectDefaultValue hook, and the primitive that comes back goes through the same conversion
 * again. Text takes its own path: StringToNumber strips white space, recognises hexadecimal,
 * Infinity or decimal forms, and demands that nothing but white space follows. The integer
 * conversions share NumberOf, so they inherit all of these rules. Conversions that return an int
 * report a failed object conversion as a status, which callers must check before they use the
 * output.
 */
#include "Code/JS_Conversions.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Code/Code_Error.h"
#include "Code/Object.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Number.h"

// Starts null; until it is set, converting an object to a primitive fails with
// JS_CONVERSION_FAILED.
JSDefaultValueFn g_JSObjectDefaultValue = nullptr;
// Optional: while it is null, JS_ToNumber sends instances through F_JS_ToPrimitive like other
// objects.
JSInstanceIdFn g_JSInstanceId = nullptr;

// Built from a fixed bit pattern so that JS_IsConversionNaN can recognise it by its bits; a NaN
// with a different pattern does not match there.
double JS_NaN() { return std::bit_cast<double>(kJSNaNBits); }
bool JS_IsConversionNaN(double value) { return std::bit_cast<uint64_t>(value) == kJSNaNBits; }

namespace {

// An inclusive run of code points; a single character has first equal to last.
struct CodePointRange
{
    uint32_t first;
    uint32_t last;
};

// Code points above U+00A0 that are white space: the categories Zs, Zl and Zp, and the byte
// order mark U+FEFF.
constexpr CodePointRange kWhiteSpaceRanges[] = {
    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
    {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF},
};

// Decodes one UTF-8 sequence at text; *length receives its byte count (at least 1). A bad
// sequence decodes as U+FFFD, which is never white space.
uint32_t DecodeUtf8(const unsigned char* text, int* length)
{
    const uint32_t lead = text[0];
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    int count;
    uint32_t codePoint;
    // The high bits of the lead byte give the sequence length and its low bits start the code
    // point. For E2 80 A8 the lead leaves 2, and the two following bytes shift in six bits each,
    // giving U+2028.
    if ((lead & 0xE0) == 0xC0) {
        count = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        codePoint = lead & 0x07;
    } else {
        *length = 1;
        return 0xFFFD;
    }
    for (int i = 1; i < count; ++i) {
        // A terminating zero is not a continuation byte, so a sequence cut short by the end of the
        // text stops here before anything past the terminator is read. Reporting one byte lets the
        // caller resume at the next one.
        if ((text[i] & 0xC0) != 0x80) {
            *length = 1;
            return 0xFFFD;
        }
        codePoint = (codePoint << 6) | (text[i] & 0x3F);
    }
    *length = count;
    return codePoint;
}

// Returns the first character that is not white space, or the terminator when there is none, so
// callers test for "nothing left" by looking for a zero byte.
const char* SkipWhiteSpace(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        int length = 1;
        if (!JS_IsWhiteSpace(DecodeUtf8(p, &length)))
            break;
        p += length;
    }
    return reinterpret_cast<const char*>(p);
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the decimal number at text: [sign] digits [. digits] [e [sign] digits], with at
// least one digit before or after the point; text itself when there is none.
const char* ScanDecimal(const char* text)
{
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (IsDecimalDigit(*p)) {
        ++p;
        ++digits;
    }
    if (*p == '.') {
        ++p;
        while (IsDecimalDigit(*p)) {
            ++p;
            ++digits;
        }
    }
    // A lone sign or point has no digits and is rejected by returning the start, although p has
    // already moved on.
    if (digits == 0)
        return text;
    // The exponent is taken only if a digit follows it. In "1e+" the end stays after the 1, and
    // the leftover "e+" then makes StringToNumber return NaN.
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        if (IsDecimalDigit(*exponent)) {
            while (IsDecimalDigit(*exponent))
                ++exponent;
            p = exponent;
        }
    }
    return p;
}

// strtod of exactly the bytes [text, end), which ScanDecimal found to be a decimal number.
double ReadDecimal(const char* text, const char* end)
{
    const size_t length = static_cast<size_t>(end - text);
    char local[128];
    // Up to 127 characters fit in the local buffer with their terminator; longer text goes to the
    // heap and is freed below. A failed allocation yields NaN.
    char* copy = length < sizeof local ? local : static_cast<char*>(MM_ALLOC(length + 1, false));
    if (copy == nullptr)
        return JS_NaN();
    // The copy ends where the scan ended, so strtod cannot read on into forms the scanner did not
    // accept, such as the hexadecimal part of "-0x10".
    std::memcpy(copy, text, length);
    copy[length] = 0;
    const double value = std::strtod(copy, nullptr);
    if (copy != local)
        MM_FREE(copy);
    return value;
}

// Stores a real after releasing any reference the output held, since writing the payload first
// would lose it. x arrives by value, so it may have been read from the same record.
void SetNumber(RValue* out, double x)
{
    if (RValue_IsReferenceKind(out->kind))
        RValue_Free(out);
    out->real = x;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

// Same order as SetNumber: release the old reference, then overwrite the payload and kind.
void SetInt64(RValue* out, int64_t n)
{
    if (RValue_IsReferenceKind(out->kind))
        RValue_Free(out);
    out->v64 = n;
    out->flags = 0;
    out->kind = VALUE_INT64;
}

// ES5 9.3.1 over UTF-8 text.
void StringToNumber(RValue* out, const char* text, bool keepInt64)
{
    // Null, empty and all-white-space text count as 0, not NaN.
    if (text == nullptr || *text == 0) {
        SetNumber(out, 0.0);
        return;
    }
    const char* p = SkipWhiteSpace(text);
    if (*p == 0) {
        SetNumber(out, 0.0);
        return;
    }
    // The prefix is matched without a sign, so "-0x10" falls to the decimal branch, which stops
    // after "-0" and ends as NaN.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        if (!Text_IsDigitOfRadix(static_cast<unsigned char>(*p), 16)) {
            SetNumber(out, JS_NaN());
            return;
        }
        // Each digit multiplies the sum by 16: "0x1F" gives 1 * 16 + 15 = 31. The sum is unsigned,
        // so more than 64 bits wrap around instead of overflowing a signed type.
        uint64_t accumulated = 0;
        while (Text_IsDigitOfRadix(static_cast<unsigned char>(*p), 16)) {
            accumulated = accumulated * 16 + static_cast<uint64_t>(Text_DigitValue(static_cast<unsigned char>(*p), 16));
            ++p;
        }
        if (*SkipWhiteSpace(p) != 0) {
            SetNumber(out, JS_NaN());
            return;
        }
        const auto value = static_cast<int64_t>(accumulated);
        // Without keepInt64, values in the int32 range become reals. Larger ones stay int64
        // regardless: "0x80000000" is 2147483648, one above INT32_MAX. Callers must therefore
        // accept both kinds of result.
        if (keepInt64 || value < INT32_MIN || value > INT32_MAX)
            SetInt64(out, value);
        else
            SetNumber(out, static_cast<double>(value));
        return;
    }

    double number = 0.0;
    const char* end = p;
    // The Infinity spellings need their own tests because ScanDecimal accepts digits only. They
    // are case-sensitive.
    if (std::strncmp(p, "Infinity", 8) == 0) {
        number = HUGE_VAL;
        end = p + 8;
    } else if (std::strncmp(p, "-Infinity", 9) == 0) {
        number = -HUGE_VAL;
        end = p + 9;
    } else if (std::strncmp(p, "+Infinity", 9) == 0) {
        number = HUGE_VAL;
        end = p + 9;
    } else {
        end = ScanDecimal(p);
        if (end != p)
            number = ReadDecimal(p, end);
    }
    // The whole text must be used up: " 12 " gives 12, while "12px" leaves "px" and gives NaN. end
    // equal to p means that no number was found at all.
    if (end == p || *SkipWhiteSpace(end) != 0)
        number = JS_NaN();
    SetNumber(out, number);
}

} // namespace

// Common characters are settled by the switch, the rest up to U+00A0 are refused at once, and
// higher ones search the range table.
bool JS_IsWhiteSpace(uint32_t codePoint)
{
    switch (codePoint) {
    case 0x20:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case 0x0B:
    case 0xA0:
    case 0x0C:
    case 0x2028: return true;
    default: break;
    }
    if (codePoint <= 0xA0)
        return false;
    for (const CodePointRange& range : kWhiteSpaceRanges) {
        // Relies on the table being in ascending order: U+2010 lies past the range ending at
        // U+200A and before U+2028, so the search can stop. A new range must be inserted in its
        // place.
        if (codePoint < range.first)
            return false;
        if (codePoint <= range.last)
            return true;
    }
    return false;
}

// Returns -1 for anything that is not a digit of the radix. Letters count from 10 in either case:
// with radix 16, 'f' is 15, while 'g' would be 16 and is refused.
int Text_DigitValue(uint32_t character, int radix)
{
    int value;
    if (character >= '0' && character <= '9')
        value = static_cast<int>(character - '0');
    else if (character >= 'a' && character <= 'z')
        value = static_cast<int>(character - 'a') + 10;
    else if (character >= 'A' && character <= 'Z')
        value = static_cast<int>(character - 'A') + 10;
    else
        return -1;
    return value < radix ? value : -1;
}

bool Text_IsDigitOfRadix(uint32_t character, int radix) { return Text_DigitValue(character, radix) >= 0; }

bool JS_IsPrimitive(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL: return true;
    default: return false;
    }
}

// Passes on the hook's status unchanged; the hint is the kind the caller would prefer, VALUE_REAL
// from JS_ToNumber and VALUE_STRING from JS_ToString.
int JS_Object_DefaultValue(ZVObjectBase* object, RValue* out, int hint)
{
    if (object == nullptr || g_JSObjectDefaultValue == nullptr)
        return JS_CONVERSION_FAILED;
    return g_JSObjectDefaultValue(object, out, hint);
}

// Primitives are copied through as they are and ignore the hint. Kinds that are neither primitive
// nor object report an error and fail.
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint)
{
    if (JS_IsPrimitive(value)) {
        RValue_Copy(out, value);
        return JS_CONVERSION_DONE;
    }
    if (value->Kind() == VALUE_OBJECT)
        return JS_Object_DefaultValue(value->obj, out, hint);
    Runtime_ReportError("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(value->Kind()));
    return JS_CONVERSION_FAILED;
}

// The result is a real, except that hexadecimal text may produce an int64; keepInt64 affects that
// case alone. An int64 input becomes a double, so magnitudes above 2^53 can lose low digits.
int JS_ToNumber(RValue* out, const RValue* value, bool keepInt64)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: SetNumber(out, value->real); return JS_CONVERSION_DONE;
    case VALUE_INT32: SetNumber(out, static_cast<double>(value->v32)); return JS_CONVERSION_DONE;
    case VALUE_INT64: SetNumber(out, static_cast<double>(value->v64)); return JS_CONVERSION_DONE;
    case VALUE_UNDEFINED: SetNumber(out, JS_NaN()); return JS_CONVERSION_DONE;
    case VALUE_NULL: SetNumber(out, 0.0); return JS_CONVERSION_DONE;
    case VALUE_STRING:
        // Read the text before the output is touched: the two may share a record.
        {
            const char* text = RValue_GetStringText(value);
            if (out == value || (out->Kind() == VALUE_STRING && out->str == value->str)) {
                // The temporary copy keeps the text available while StringToNumber replaces the
                // record it came from.
                RValue keep;
                RValue_InitUnset(&keep);
                RValue_Copy(&keep, value);
                StringToNumber(out, RValue_GetStringText(&keep), keepInt64);
                RValue_Free(&keep);
            } else {
                StringToNumber(out, text, keepInt64);
            }
        }
        return JS_CONVERSION_DONE;
    case VALUE_OBJECT: {
        ZVObjectBase* object = value->obj;
        // Instances convert directly to their id, without asking for a default value.
        if (object != nullptr && object->m_kindIndex == OBJECT_KIND_INSTANCE && g_JSInstanceId != nullptr) {
            SetNumber(out, g_JSInstanceId(object));
            return JS_CONVERSION_DONE;
        }
        RValue primitive;
        RValue_InitUnset(&primitive);
        int status = F_JS_ToPrimitive(&primitive, value, VALUE_REAL);
        // Recursion goes one level deep at most, because it is entered only with a primitive. An
        // object returned as the default value counts as a failed conversion.
        if (status == JS_CONVERSION_DONE)
            status = JS_IsPrimitive(&primitive) ? JS_ToNumber(out, &primitive, keepInt64) : JS_CONVERSION_FAILED;
        RValue_Free(&primitive);
        return status;
    }
    default: return JS_CONVERSION_DONE;
    }
}

// ---- The rest of the conversions ------------------------------------------------------------------

JSWrapPrimitiveFn g_JSNewNumberObject = nullptr;
JSWrapPrimitiveFn g_JSNewStringObject = nullptr;

bool JS_ToBoolean(const RValue* value)
{
    switch (value->Kind()) {
    // NaN needs its own test because it compares unequal to 0 and would otherwise count as true.
    case VALUE_REAL: return value->real != 0.0 && !std::isnan(value->real);
    case VALUE_INT32: return value->v32 != 0;
    case VALUE_INT64: return value->v64 != 0;
    case VALUE_BOOL: return value->real != 0.0;
    // Text is true whenever it is not empty, so "0" and "false" are both true.
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        return text != nullptr && text[0] != 0;
    }
    case VALUE_OBJECT: return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    default: Runtime_ReportError("unhandled type (%d) for JS_ToBoolean", static_cast<int>(value->Kind())); return false;
    }
}

namespace {

// The number a value converts to; a value that does not convert counts as NaN.
double NumberOf(const RValue* value, int* status)
{
    RValue number;
    RValue_InitUnset(&number);
    *status = JS_ToNumber(&number, value, false);
    double x = JS_NaN();
    if (*status == JS_CONVERSION_DONE) {
        if (number.Kind() == VALUE_REAL)
            x = number.real;
        else if (number.Kind() == VALUE_INT64)
            x = static_cast<double>(number.v64);
    }
    RValue_Free(&number);
    return x;
}

// The low 32 bits of a finite non-zero number truncated toward zero (0 for NaN, infinities and
// magnitudes of 2^64 and above, whose low 32 bits are all zero).
uint32_t Low32(double x)
{
    if (std::isnan(x) || std::isinf(x) || x == 0.0)
        return 0;
    const double truncated = std::trunc(x);
    // fmod keeps the sign of its first operand, so negative remainders are lifted by 2^32 to get
    // the two's complement bits: -1 becomes 4294967295, and 4294967301 becomes 5.
    const double modulus = std::fmod(truncated, 4294967296.0);
    double positive = modulus < 0 ? modulus + 4294967296.0 : modulus;
    if (positive >= 4294967296.0)
        positive = 0;
    return static_cast<uint32_t>(positive);
}

} // namespace

// Has no status to return: a failed conversion looks like NaN and gives 0. Infinities and signed
// zeros pass through unchanged.
double JS_ToInteger(const RValue* value)
{
    int status = 0;
    const double x = NumberOf(value, &status);
    if (std::isnan(x))
        return 0.0;
    if (std::isinf(x) || x == 0.0)
        return x;
    // Rounds toward zero by flooring the magnitude: -3.7 becomes -3, where a plain floor would
    // give -4.
    return x < 0 ? -std::floor(-x) : std::floor(x);
}

int JS_ToInt32(RValue* out, const RValue* value)
{
    int status = 0;
    const double x = NumberOf(value, &status);
    // On failure the output is left as it was.
    if (status != JS_CONVERSION_DONE)
        return status;
    const uint32_t u = Low32(x);
    // The upper half of the unsigned range stands for negative numbers: 4294967295 becomes -1 and
    // 2147483648 becomes -2147483648.
    SetNumber(out, u >= 0x80000000u ? static_cast<double>(u) - 4294967296.0 : static_cast<double>(u));
    return JS_CONVERSION_DONE;
}

int JS_ToUint32(RValue* out, const RValue* value)
{
    int status = 0;
    const double x = NumberOf(value, &status);
    if (status != JS_CONVERSION_DONE)
        return status;
    SetNumber(out, static_cast<double>(Low32(x)));
    return JS_CONVERSION_DONE;
}

int JS_ToString(RValue* out, const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: {
        const double x = value->Kind() == VALUE_REAL    ? value->real
                         : value->Kind() == VALUE_INT32 ? static_cast<double>(value->v32)
                                                        : static_cast<double>(value->v64);
        char buffer[256];
        const char* text = buffer;
        // NaN and zero are handled before the formatter. Negative zero also equals 0.0, so it
        // prints as "0" without a sign.
        if (std::isnan(x))
            text = "NaN";
        else if (x == 0.0)
            text = "0";
        else if (Double_FormatShortest(buffer, &x, 0, sizeof buffer) == nullptr)
            text = "NaN";
        RValue_SetString(out, text);
        return JS_CONVERSION_DONE;
    }
    case VALUE_STRING: {
        if (out == value)
            return JS_CONVERSION_DONE;
        // The copy is taken before the output is released, because both may refer to the same
        // string. Its contents then move into the output, so the local record must not be freed as
        // well.
        RValue copy;
        RValue_InitUnset(&copy);
        RValue_Copy(&copy, value);
        RValue_Free(out);
        *out = copy;
        out->flags = 0;
        return JS_CONVERSION_DONE;
    }
    case VALUE_UNDEFINED: RValue_SetString(out, "undefined"); return JS_CONVERSION_DONE;
    case VALUE_NULL: RValue_SetString(out, "null"); return JS_CONVERSION_DONE;
    case VALUE_BOOL: RValue_SetString(out, value->real != 0.0 ? "true" : "false"); return JS_CONVERSION_DONE;
    case VALUE_OBJECT: {
        RValue primitive;
        RValue_InitUnset(&primitive);
        // Same scheme as in JS_ToNumber, but with a string hint; the temporary is released whether
        // or not the conversion worked.
        int status = F_JS_ToPrimitive(&primitive, value, VALUE_STRING);
        if (status == JS_CONVERSION_DONE)
            status = JS_IsPrimitive(&primitive) ? JS_ToString(out, &primitive) : JS_CONVERSION_FAILED;
        RValue_Free(&primitive);
        return status;
    }
    // Kinds without a conversion still succeed, with a placeholder text.
    default: RValue_SetString(out, "[[unknown]]"); return JS_CONVERSION_DONE;
    }
}
