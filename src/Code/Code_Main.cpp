/*
 * Turns script values into C++ scalars and text for two kinds of caller. The Arg_ readers report
 * errors with the running built-in's name and the argument position, while the RValue_To
 * conversions serve engine code with their own wording. A struct read as a number is first
 * converted to a number cell, and that cell goes through the same reader again. Text is built by
 * RValue_AppendAsText, which recurses through arrays and keeps a shared path of open containers to
 * stop cycles. Text made by Arg_ToString lives in a shared scratch area, so it lasts until
 * ScratchText_Reset or a ScratchText_ReleaseTo that covers it.
 */
#include "Code/Code_Main.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/JS_Conversions.h"
#include "Code/Object.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Number.h"

// Read when an argument error is worded; while it is null the message says <unknown>.
const char* g_CurrentBuiltinName = nullptr;
// Called by AppendStruct to get a struct's text; while it is null, a struct that is not null adds
// no text.
StructToStringFn g_StructToString = nullptr;

const char* Builtin_CurrentName()
{
    if (g_CurrentBuiltinName == nullptr)
        return "<unknown>";
    return g_CurrentBuiltinName;
}

void Builtin_ReportArgumentCount()
{
    Runtime_ReportError("incorrect number of arguments to %s", Builtin_CurrentName());
}

namespace {

// ---- helpers shared by the readers -------------------------------------------------------------

[[gnu::noinline, gnu::cold]] void ReportWrongKind(int index, const RValue* value, const char* expecting)
{
    // index counts from zero and the message from one, so index 0 is reported as argument 1.
    Runtime_ReportError("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(), index + 1,
                        RValue_KindName(value), expecting);
}

// Decides which strings the numeric readers try to convert. Just the first byte is tested, so
// "12abc" goes on to JS_ToNumber, while "-5", ".5" and " 5" are refused as a wrong kind.
inline bool IsDigitLedString(const RValue* value)
{
    const StringRecord* record = value->str;
    return record != nullptr && record->text != nullptr && record->text[0] >= '0' && record->text[0] <= '9';
}

// Keeps the low 32 bits, so values out of range wrap instead of saturating: 4294967297 gives 1 and
// 2147483648 gives -2147483648.
inline int32_t LowInt32(int64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// ToNumber of a string or struct argument into *number (a number or an int64); false when the
// conversion gave nothing (a failed conversion is reported as a wrong kind).
bool ArgumentToNumber(const RValue* value, int index, bool keepInt64, const char* expecting, RValue* number)
{
    // Made unset first, so the cell can be inspected and freed below whatever JS_ToNumber did with
    // it.
    RValue_InitUnset(number);
    const int status = JS_ToNumber(number, value, keepInt64);
    const RValueKind kind = number->Kind();
    // Accepting just these two kinds keeps the readers' recursion one level deep, because each
    // reader handles both of them directly.
    if (status == JS_CONVERSION_DONE && (kind == VALUE_REAL || kind == VALUE_INT64))
        return true;
    // A result of another kind is released here, since the callers return zero on false and do not
    // look at the cell again.
    RValue_Free(number);
    RValue_InitUnset(number);
    // A conversion that finished with some other kind gives false without this report.
    if (status == JS_CONVERSION_FAILED)
        ReportWrongKind(index, value, expecting);
    return false;
}

constexpr const char* kExpectBool = "Boolean (ZVGB)";
constexpr const char* kExpectReal = "Number (ZVGR)";
constexpr const char* kExpectFloat = "Number (ZVGF)";
constexpr const char* kExpectInt32 = "Number (ZVGI32)";
constexpr const char* kExpectUInt32 = "Number (ZVGU32)";
constexpr const char* kExpectInt64 = "Number";
constexpr const char* kExpectIntOrPointer = "Number or Pointer";
constexpr const char* kExpectString = "String (ZVGS)";

double ReadReal(const RValue* value, int index)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    // A bool keeps its value in the real field, so it shares the read with a real.
    case VALUE_BOOL: return value->real;
    case VALUE_INT32: return static_cast<double>(value->v32);
    case VALUE_INT64: return static_cast<double>(value->v64);
    case VALUE_STRING:
        if (!IsDigitLedString(value))
            break;
        // From here a digit-led string takes the same ToNumber route as a struct; other strings
        // have left the switch for the report below.
        [[fallthrough]];
    case VALUE_OBJECT: {
        RValue number;
        return ArgumentToNumber(value, index, false, kExpectReal, &number) ? ReadReal(&number, index) : 0.0;
    }
    default: break;
    }
    ReportWrongKind(index, value, kExpectReal);
    return 0.0;
}

float ReadFloat(const RValue* value, int index)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<float>(value->real);
    case VALUE_INT32: return static_cast<float>(value->v32);
    case VALUE_INT64: return static_cast<float>(value->v64);
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        // Wider than IsDigitLedString: a minus sign passes when a digit follows it. "-5" therefore
        // reads as a number here but is a wrong kind for ReadReal, and "-.5" is refused by both.
        const bool numeric = text != nullptr && ((text[0] >= '0' && text[0] <= '9') ||
                                                 (text[0] == '-' && text[1] >= '0' && text[1] <= '9'));
        if (!numeric)
            break;
        [[fallthrough]];
    }
    case VALUE_OBJECT: {
        RValue number;
        return ArgumentToNumber(value, index, false, kExpectFloat, &number) ? ReadFloat(&number, index) : 0.0f;
    }
    default: break;
    }
    ReportWrongKind(index, value, kExpectFloat);
    return 0.0f;
}

int32_t ReadInt32(const RValue* value, int index)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    // Goes through 64 bits before the cut to 32, so the real 4294967298.0 wraps to 2. Arg_ToInt32
    // repeats this expression, and the two must stay alike.
    case VALUE_BOOL: return LowInt32(Double_ToInt64Trunc(value->real));
    case VALUE_INT32:
    case VALUE_INT64: return LowInt32(value->v64);
    case VALUE_STRING:
        if (!IsDigitLedString(value))
            break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        RValue number;
        if (!ArgumentToNumber(value, index, false, kExpectInt32, &number))
            return 0;
        // Passing the digit test does not guarantee a number, so a NaN gets its own message, which
        // shows the text when the argument was a string.
        if (number.Kind() == VALUE_REAL && JS_IsConversionNaN(number.real)) {
            if (value->Kind() == VALUE_STRING)
                Runtime_ReportError(
                    "%s argument %d unable to convert to integer from provided string (%s), result is nan",
                    Builtin_CurrentName(), index + 1, RValue_GetStringText(value));
            else
                Runtime_ReportError("%s argument %d unable to convert to integer, result is nan", Builtin_CurrentName(),
                                    index + 1);
        }
        // Also reached after the NaN report when that call returns, so the NaN then goes through
        // the real case like any other real.
        return ReadInt32(&number, index);
    }
    default: break;
    }
    ReportWrongKind(index, value, kExpectInt32);
    return 0;
}

uint32_t ReadUInt32(const RValue* value, int index)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Negative reals convert through int32 and are then viewed as unsigned, so -1.0 gives
        // 4294967295. The others go through 64 bits, which lets 3000000000.0 keep its value
        // although it does not fit an int32.
        if (value->real < 0.0)
            return static_cast<uint32_t>(Double_ToInt32Trunc(value->real));
        return static_cast<uint32_t>(static_cast<uint64_t>(Double_ToInt64Trunc(value->real)));
    case VALUE_INT32:
    case VALUE_INT64: return static_cast<uint32_t>(static_cast<uint64_t>(value->v64));
    case VALUE_STRING:
        if (!IsDigitLedString(value))
            break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        RValue number;
        return ArgumentToNumber(value, index, false, kExpectUInt32, &number) ? ReadUInt32(&number, index) : 0u;
    }
    default: break;
    }
    ReportWrongKind(index, value, kExpectUInt32);
    return 0;
}

int64_t ReadInt64(const RValue* value, int index)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_ToInt64Trunc(value->real);
    case VALUE_INT32: return value->v32;
    case VALUE_INT64: return value->v64;
    case VALUE_STRING:
        if (!IsDigitLedString(value))
            break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        RValue number;
        // This reader alone asks for an int64 to be kept, because integers above 2^53, such as
        // 9007199254740993, are not all exact as a double.
        return ArgumentToNumber(value, index, true, kExpectInt64, &number) ? ReadInt64(&number, index) : 0;
    }
    default: break;
    }
    ReportWrongKind(index, value, kExpectInt64);
    return 0;
}

// A memory manager block freed when the scope ends (also when an error leaves it).
struct HeapText
{
    char* buffer = nullptr;
    char* cursor = nullptr;
    // Stays 0 when the allocation fails; users of the type test buffer before they print into it.
    size_t capacity = 0;

    explicit HeapText(size_t initial)
    {
        buffer = static_cast<char*>(MM_ALLOC(initial, false));
        if (buffer != nullptr) {
            buffer[0] = 0;
            capacity = initial;
        }
        // Starts on the terminator, so cursor - buffer is the text length from the beginning.
        cursor = buffer;
    }
    // TextCursor_Append may have replaced the block through the pointers it was given, so this
    // frees whichever block is current.
    ~HeapText() { MM_FREE(buffer); }
    // A copy would free the same block a second time.
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
};

// Short text forms of the scalar kinds, written into a local buffer; the length, or -1 for a
// kind that needs the general printer.
int FormatNumber(double x, char* out, size_t size)
{
    // Tested first because a NaN has no whole part for the comparison below.
    if (std::isnan(x))
        return std::snprintf(out, size, "NaN");
    // A real equal to its whole part prints without decimals and the rest are rounded to two: 3.0
    // gives 3, 3.14159 gives 3.14 and 2.999 gives 3.00.
    const int64_t whole = Double_ToInt64Trunc(x);
    if (static_cast<double>(whole) == x)
        return std::snprintf(out, size, "%lld", static_cast<long long>(whole));
    return std::snprintf(out, size, "%.2f", x);
}

} // namespace

// ---- Argument readers --------------------------------------------------------------------------

bool Arg_ToBool(const RValue* args, int index)
{
    const RValue* value = &args[index];
    // The test for truth depends on the kind. A real must exceed 0.5, so 0.5 itself is false; a
    // bool is true for anything but zero; integers must be positive, so -1 is false.
    switch (value->Kind()) {
    case VALUE_REAL: return value->real > 0.5;
    case VALUE_BOOL: return !(value->real == 0.0);
    case VALUE_INT32: return value->v32 > 0;
    case VALUE_INT64: return value->v64 > 0;
    case VALUE_OBJECT: return value->obj != nullptr;
    // Undefined is false without an error, whereas a string, array or pointer is reported as a
    // wrong kind before it reads as false.
    case VALUE_UNDEFINED: return false;
    default: ReportWrongKind(index, value, kExpectBool); return false;
    }
}

double Arg_ToReal(const RValue* args, int index)
{
    const RValue* value = &args[index];
    // A shortcut that gives the same answer as ReadReal does for a real.
    if (value->Kind() == VALUE_REAL)
        return value->real;
    return ReadReal(value, index);
}

float Arg_ToFloat(const RValue* args, int index) { return ReadFloat(&args[index], index); }

int32_t Arg_ToInt32(const RValue* args, int index)
{
    const RValue* value = &args[index];
    if (value->Kind() == VALUE_REAL)
        return LowInt32(Double_ToInt64Trunc(value->real));
    return ReadInt32(value, index);
}

uint32_t Arg_ToUInt32(const RValue* args, int index) { return ReadUInt32(&args[index], index); }

int64_t Arg_ToInt64(const RValue* args, int index) { return ReadInt64(&args[index], index); }

int32_t Arg_ToIntOrPointer(const RValue* args, int index)
{
    const RValue* value = &args[index];
    switch (value->Kind()) {
    // Converts straight to 32 bits, without the 64-bit step and wrap of Arg_ToInt32, so the two
    // may differ for reals outside the int32 range.
    case VALUE_REAL: return Double_ToInt32Trunc(value->real);
    case VALUE_PTR:
    case VALUE_INT32:
    case VALUE_INT64: return LowInt32(value->v64);
    // Strings, structs and bools are refused here too, and the answer is -1 where the other
    // integer readers give 0.
    default: ReportWrongKind(index, value, kExpectIntOrPointer); return -1;
    }
}

// The returned text is borrowed and must not be freed. A string argument gives its own text, which
// lasts no longer than that string; other accepted kinds give scratch text. The result is never
// null: a null text, a refused kind or a failed allocation gives an empty string.
const char* Arg_ToString(const RValue* args, int index)
{
    const RValue* value = &args[index];
    char local[64];
    int length = -1;
    switch (value->Kind()) {
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        return text != nullptr ? text : "";
    }
    case VALUE_REAL: length = FormatNumber(value->real, local, sizeof local); break;
    case VALUE_INT32: length = std::snprintf(local, sizeof local, "%d", value->v32); break;
    case VALUE_INT64: length = std::snprintf(local, sizeof local, "%lld", static_cast<long long>(value->v64)); break;
    case VALUE_BOOL: length = std::snprintf(local, sizeof local, "%s", value->real == 0.0 ? "0" : "1"); break;
    case VALUE_OBJECT: {
        HeapText text(16);
        if (text.buffer == nullptr)
            return "";
        RValue_AppendAsText(&text.cursor, &text.buffer, &text.capacity, value);
        // Copied to the scratch area while text is still in scope, since its destructor frees the
        // block on return.
        return ScratchText_Copy(text.buffer, static_cast<size_t>(text.cursor - text.buffer));
    }
    default: ReportWrongKind(index, value, kExpectString); return "";
    }
    // snprintf returns the length it needed, not the length it wrote. A real such as 1e100 needs
    // 101 digits before the point, which does not fit in 64 bytes, so it gives an empty string.
    if (length < 0 || static_cast<size_t>(length) >= sizeof local)
        return "";
    return ScratchText_Copy(local, static_cast<size_t>(length));
}

// ---- Value conversions of engine code ----------------------------------------------------------

namespace {

// ToNumber of a struct for the engine's conversions: a number or int64 cell, or false.
bool StructToNumber(const RValue* value, RValue* number)
{
    RValue_InitUnset(number);
    const int status = JS_ToNumber(number, value, false);
    // Unlike ArgumentToNumber, this adds no error of its own when the conversion fails; the
    // callers just return zero.
    if (status == JS_CONVERSION_DONE && (number->Kind() == VALUE_REAL || number->Kind() == VALUE_INT64))
        return true;
    RValue_Free(number);
    return false;
}

int64_t ParseDecimal64(const char* text, bool* consumed)
{
    char* end = nullptr;
    // strtoll leaves end at text when it finds no digits, which tells "abc" apart from "0".
    // Trailing text is accepted, so "12abc" gives 12, and numbers beyond 64 bits clamp to the
    // int64 limits.
    const long long parsed = std::strtoll(text, &end, 10);
    *consumed = end != text;
    return parsed;
}

// The error of an engine conversion for a kind it refuses: "<name> argument is array", "... is
// undefined", "... is ptr", "... is unset" or "... incorrect type <kind>". The 64-bit conversion
// names itself "INT64" for arrays and "I64" otherwise.
void ReportRefusedKind(const char* arrayName, const char* name, const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_ARRAY: Runtime_ReportError("%s argument is array", arrayName); break;
    case VALUE_UNDEFINED: Runtime_ReportError("%s argument is undefined", name); break;
    case VALUE_PTR: Runtime_ReportError("%s argument is ptr", name); break;
    case VALUE_UNSET: Runtime_ReportError("%s argument is unset", name); break;
    default: Runtime_ReportError("%s argument incorrect type %d", name, static_cast<int>(value->Kind())); break;
    }
}

} // namespace

bool RValue_ToBool(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    // A bool is held to the 0.5 threshold here as well, while Arg_ToBool takes any bool other than
    // zero as true.
    case VALUE_BOOL: return value->real > 0.5;
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        if (text == nullptr)
            return false;
        bool result = false;
        // Both "0.7" and "true" give true; text that is neither a number nor one of the two words
        // is reported and reads as false.
        if (!String_ToBool(text, &result)) {
            Runtime_ReportError("unable to convert string \"%s\" to bool", text);
            return false;
        }
        return result;
    }
    case VALUE_OBJECT: return value->obj != nullptr;
    case VALUE_INT32: return value->v32 > 0;
    case VALUE_INT64: return value->v64 > 0;
    case VALUE_UNDEFINED: return false;
    default: ReportRefusedKind("bool", "bool", value); return false;
    }
}

int32_t RValue_ToInt32(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_ToInt32Trunc(value->real);
    case VALUE_PTR:
    case VALUE_INT32:
    // Integers wrap and texts saturate: an int64 of 3000000000 gives -1294967296, while the string
    // "3000000000" gives 2147483647.
    case VALUE_INT64: return LowInt32(value->v64);
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        if (text == nullptr)
            return 0;
        // A 32-bit long: out-of-range texts saturate as the C library's strtol does there.
        bool consumed = false;
        const int64_t parsed = ParseDecimal64(text, &consumed);
        if (!consumed) {
            Runtime_ReportError("unable to convert string \"%s\" to integer", text);
            return 0;
        }
        return parsed < INT32_MIN ? INT32_MIN : parsed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(parsed);
    }
    case VALUE_OBJECT: {
        RValue number;
        // StructToNumber yields a real or an int64, so the nested call ends in a direct case and
        // the local cell holds nothing to free.
        return StructToNumber(value, &number) ? RValue_ToInt32(&number) : 0;
    }
    default: ReportRefusedKind("I32", "I32", value); return 0;
    }
}

int64_t RValue_ToInt64(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_ToInt64Trunc(value->real);
    case VALUE_PTR:
    case VALUE_INT64: return value->v64;
    // Read through v32 so that the sign extends: -1 stays -1 in 64 bits whatever the upper half of
    // the cell holds.
    case VALUE_INT32: return value->v32;
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        if (text == nullptr)
            return 0;
        bool consumed = false;
        const int64_t parsed = ParseDecimal64(text, &consumed);
        if (!consumed) {
            Runtime_ReportError("unable to convert string \"%s\" to int64", text);
            return 0;
        }
        return parsed;
    }
    case VALUE_OBJECT: {
        RValue number;
        return StructToNumber(value, &number) ? RValue_ToInt64(&number) : 0;
    }
    default: ReportRefusedKind("INT64", "I64", value); return 0;
    }
}

double RValue_ToReal(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return value->real;
    case VALUE_PTR:
    // A pointer is cut to its low 32 bits, taken as signed, while RValue_ToInt64 keeps all 64.
    case VALUE_INT32: return static_cast<double>(LowInt32(value->v64));
    case VALUE_INT64: return static_cast<double>(value->v64);
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        if (text == nullptr)
            return 0.0;
        char* end = nullptr;
        // Takes fractions and exponents, which the integer conversions stop at: "1.5e3" gives 1500
        // here but 1 from RValue_ToInt64.
        const double parsed = std::strtod(text, &end);
        if (end == text) {
            Runtime_ReportError("unable to convert string \"%s\" to number", text);
            return 0.0;
        }
        return parsed;
    }
    case VALUE_OBJECT: {
        RValue number;
        return StructToNumber(value, &number) ? RValue_ToReal(&number) : 0.0;
    }
    default: ReportRefusedKind("REAL", "REAL", value); return 0.0;
    }
}

intptr_t RValue_ToPtr(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<intptr_t>(Double_ToInt64Trunc(value->real));
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        // Text is read as hexadecimal with or without a 0x prefix, so "10" gives 16. Text without
        // hexadecimal digits gives 0 with no error, unlike in the integer and real conversions.
        return text != nullptr ? static_cast<intptr_t>(std::strtoull(text, nullptr, 16)) : 0;
    }
    case VALUE_INT32: return value->v32;
    case VALUE_PTR:
    // A struct is not converted to a number here; the payload of its cell is the answer.
    case VALUE_OBJECT:
    case VALUE_INT64: return static_cast<intptr_t>(value->v64);
    default: ReportRefusedKind("PTR", "PTR", value); return 0;
    }
}

// ---- Parsers of text ---------------------------------------------------------------------------

bool String_ToBool(const char* text, bool* value)
{
    if (text == nullptr)
        return false;
    char* end = nullptr;
    // A number is tried before the words and needs only to lead the text, so "1abc" is true and
    // "0.5" is false.
    const double number = std::strtod(text, &end);
    if (end != text) {
        *value = number > 0.5;
        return true;
    }
    // Case is ignored but the whole text must match, so "TRUE" passes and "true " with a trailing
    // space does not.
    if (strcasecmp(text, "true") == 0) {
        *value = true;
        return true;
    }
    if (strcasecmp(text, "false") == 0) {
        *value = false;
        return true;
    }
    // *value is left untouched on this path, so callers that use it regardless must set it
    // beforehand, as String_ToBoolChecked does.
    return false;
}

// *failed is set on failure and left alone on success, here and in the two checked parsers below.
// The caller must clear it first, and may then use one flag for several texts.
bool String_ToBoolChecked(const char* text, bool report, bool* failed)
{
    bool value = false;
    if (!String_ToBool(text, &value)) {
        *failed = true;
        // *failed is already set here, so it holds even if the report does not return.
        if (report)
            Runtime_ReportError("unable to convert string \"%s\" to bool", text != nullptr ? text : "");
    }
    return value;
}

double String_ToRealChecked(const char* text, bool report, bool* failed)
{
    const char* source = text != nullptr ? text : "";
    char* end = nullptr;
    const double value = std::strtod(source, &end);
    if (end == source) {
        *failed = true;
        if (report)
            Runtime_ReportError("unable to convert string \"%s\" to float", source);
    }
    // strtod gives 0 when it finds no number, so a failed call returns 0.0 along with the flag.
    return value;
}

int64_t String_ToInt64Checked(const char* text, bool report, bool* failed)
{
    const char* source = text != nullptr ? text : "";
    bool consumed = false;
    const int64_t value = ParseDecimal64(source, &consumed);
    if (!consumed) {
        *failed = true;
        if (report)
            Runtime_ReportError("unable to convert string \"%s\" to int64", source);
    }
    return value;
}

bool VM_StringToReal(const char* text, RValue* slot)
{
    const char* source = text != nullptr ? text : "";
    char* end = nullptr;
    const double value = std::strtod(source, &end);
    // slot is written only after this test, so a refused text leaves its old value in place.
    if (end == source) {
        Runtime_ReportError("unable to convert string \"%s\" to float", source);
        return false;
    }
    *slot = RValue_MakeReal(value);
    return true;
}

// ---- Text form of values -----------------------------------------------------------------------

void TextCursor_Append(char** cursor, char** buffer, size_t* capacity, const char* text)
{
    if (text == nullptr)
        return;
    const size_t length = std::strlen(text);
    // Kept as a distance because growing may move the block, after which *cursor has to be rebuilt
    // from the new start.
    const size_t offset = *buffer != nullptr ? static_cast<size_t>(*cursor - *buffer) : 0;
    const size_t need = offset + length + 1;
    if (need > *capacity) {
        // Doubles the capacity, or takes one byte more than needed when that is larger. With
        // capacity 16, 10 bytes used and 40 to add, need is 51 and twice 16 is 32, so 52 bytes are
        // requested.
        const size_t grown = *capacity * 2 > need + 1 ? *capacity * 2 : need + 1;
        auto* block = static_cast<char*>(MM_REALLOC(*buffer, grown));
        // On failure the buffer, cursor and capacity are not changed, so the text so far remains
        // and this piece is left out.
        if (block == nullptr)
            return;
        *buffer = block;
        *capacity = grown;
        *cursor = block + offset;
    }
    // The terminator is copied along, so the buffer is a complete string after each append and the
    // cursor rests on that terminator, where the next piece starts.
    std::memcpy(*cursor, text, length + 1);
    *cursor += length;
}

namespace {

// Arrays and structs whose printing has begun and not yet ended, outermost first.
struct PrintPath
{
    const void** entries = nullptr;
    int count = 0;
    int capacity = 0;

    // Compares addresses in a linear search; the path is no longer than the current nesting.
    bool Contains(const void* item) const
    {
        for (int i = 0; i < count; ++i)
            if (entries[i] == item)
                return true;
        return false;
    }
};

PrintPath s_printPath;
// Above zero while an array or struct is being printed, which is what makes RValue_AppendAsText
// quote strings.
int s_printDepth = 0;
// Rises on each entry and each exit of a PrintScope. Printing [1,[2]] from 0 stamps the outer
// array 1 and the inner one 2, and leaves the counter at 4.
uint32_t s_printCounter = 0;

// Enters an array or struct for printing: stamps it and keeps it on the path until the scope
// ends, also when an error leaves the printer.
class PrintScope
{
public:
    PrintScope(const void* item, uint32_t* stamp) : m_stamp(stamp)
    {
        if (s_printPath.count == s_printPath.capacity) {
            const int grown = s_printPath.capacity == 0 ? 16 : s_printPath.capacity * 2;
            auto* entries = static_cast<const void**>(MM_REALLOC(s_printPath.entries, sizeof(void*) * grown));
            // The old path stays in use when growing fails, so the entries of the enclosing scopes
            // are kept.
            if (entries != nullptr) {
                s_printPath.entries = entries;
                s_printPath.capacity = grown;
            }
        }
        // Remembers whether this item got onto the path, so the destructor takes off no more than
        // this scope added.
        m_pushed = s_printPath.count < s_printPath.capacity;
        if (m_pushed)
            s_printPath.entries[s_printPath.count++] = item;
        *m_stamp = ++s_printCounter;
    }
    ~PrintScope()
    {
        ++s_printCounter;
        // Scopes end in the reverse order of their start, so the last entry is this scope's own
        // item.
        if (m_pushed)
            --s_printPath.count;
    }
    // A copy would take an entry off the path twice.
    PrintScope(const PrintScope&) = delete;
    PrintScope& operator=(const PrintScope&) = delete;

private:
    uint32_t* m_stamp;
    bool m_pushed = false;
};

// Holds s_printDepth one higher for the length of a scope; undoing it in the destructor covers the
// early returns of the printers.
class DepthScope
{
public:
    DepthScope() { ++s_printDepth; }
    ~DepthScope() { --s_printDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// Element `index` of an array for the text form, read as a value (a Property element gives its
// getter's value) into *out, a fresh cell the caller releases.
void ReadArrayElement(RefDynamicArrayOfRValue* array, int32_t index, RValue* out)
{
    RValue_InitUnset(out);
    RValue holder; // a borrowed view of the array: no count is taken or dropped
    holder.arr = array;
    holder.flags = 0;
    holder.kind = VALUE_ARRAY;
    Array_GetElement(out, &holder, nullptr, index, false, false);
}

void AppendArray(char** cursor, char** buffer, size_t* capacity, RefDynamicArrayOfRValue* array)
{
    // Raised before the elements are printed, so their strings are quoted: an array of the string
    // a and the number 1 prints as [ "a",1 ].
    DepthScope depth;
    // Only arrays still open count as recursive. One array held twice side by side prints in full
    // both times, while an array that contains itself gives the warning text in place of its inner
    // copy.
    if (array != nullptr && s_printPath.Contains(array)) {
        TextCursor_Append(cursor, buffer, capacity, "\"Warning: recursive array found\"");
        return;
    }
    TextCursor_Append(cursor, buffer, capacity, "[ ");
    // A null array prints the same brackets as an array without elements.
    if (array != nullptr) {
        PrintScope scope(array, &array->printStamp);
        const int32_t length = array->elements != nullptr ? array->length : 0;
        for (int32_t i = 0; i < length; ++i) {
            if (i > 0)
                TextCursor_Append(cursor, buffer, capacity, ",");
            RValueTemp element;
            ReadArrayElement(array, i, &element.cell);
            RValue_AppendAsText(cursor, buffer, capacity, &element.cell);
        }
    }
    TextCursor_Append(cursor, buffer, capacity, " ]");
}

void AppendStruct(char** cursor, char** buffer, size_t* capacity, ZVObjectBase* object)
{
    if (object == nullptr) {
        TextCursor_Append(cursor, buffer, capacity, "null");
        return;
    }
    DepthScope depth;
    if (s_printPath.Contains(object)) {
        TextCursor_Append(cursor, buffer, capacity, "\"Warning: recursive struct found\"");
        return;
    }
    // Stays open during the callback, so if printing comes back to this struct from inside it, the
    // struct is found on the path and the warning is printed instead of recursing without end.
    PrintScope scope(object, &object->m_printStamp);
    if (g_StructToString == nullptr)
        return;
    RValueTemp result;
    // The callback's text goes in without quotes even at depth above zero, since it is the form of
    // the struct and not a string value.
    if (g_StructToString(object, &result.cell) && result.cell.Kind() == VALUE_STRING && result.cell.str != nullptr)
        TextCursor_Append(cursor, buffer, capacity, result.cell.str->text);
}

} // namespace

// A stamp given after this call is larger than the value returned, until the counter wraps.
uint32_t TextForm_PrintCounter() { return s_printCounter; }

void RValue_AppendAsText(char** cursor, char** buffer, size_t* capacity, const RValue* value)
{
    char local[64];
    switch (value->Kind()) {
    case VALUE_REAL: FormatNumber(value->real, local, sizeof local); break;
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        if (text == nullptr)
            return;
        // A string on its own prints bare, as abc, but inside a container it prints as "abc".
        if (s_printDepth == 0) {
            TextCursor_Append(cursor, buffer, capacity, text);
        } else {
            TextCursor_Append(cursor, buffer, capacity, "\"");
            TextCursor_Append(cursor, buffer, capacity, text);
            TextCursor_Append(cursor, buffer, capacity, "\"");
        }
        return;
    }
    case VALUE_ARRAY: AppendArray(cursor, buffer, capacity, value->arr); return;
    case VALUE_PTR:
        if (value->ptr == nullptr)
            std::snprintf(local, sizeof local, "null");
        else
            std::snprintf(local, sizeof local, "%p", value->ptr);
        break;
    case VALUE_UNDEFINED: std::snprintf(local, sizeof local, "undefined"); break;
    case VALUE_OBJECT: AppendStruct(cursor, buffer, capacity, value->obj); return;
    case VALUE_INT32: std::snprintf(local, sizeof local, "%d", value->v32); break;
    case VALUE_INT64: std::snprintf(local, sizeof local, "%lld", static_cast<long long>(value->v64)); break;
    case VALUE_BOOL: std::snprintf(local, sizeof local, "%s", value->real == 0.0 ? "0" : "1"); break;
    // An unset cell is an error and adds no text, whereas undefined prints as a word.
    case VALUE_UNSET: Runtime_ReportError("STRING argument is unset"); return;
    default: return;
    }
    // Reached by the scalar and pointer kinds, which wrote into local; strings, arrays and structs
    // have appended their own text and returned.
    TextCursor_Append(cursor, buffer, capacity, local);
}

// ---- TextBuilder -------------------------------------------------------------------------------

char* TextBuilder::Reserve(size_t n)
{
    // One byte is held back for the terminator. capacity is tested for zero first because 0 - 0 -
    // 1 wraps to a huge unsigned number, which would look like ample room.
    if (capacity == 0 || capacity - length - 1 < n) {
        // Grows by half, or to one and a half times the needed size if that falls short. With
        // capacity 15, length 9 and n 20, half more is 22, below the 29 needed, so 29 + 14 = 43 is
        // taken.
        size_t grown = capacity == 0 ? n + n / 2 : capacity + capacity / 2;
        if (grown < length + n)
            grown = (length + n) + (length + n) / 2;
        // Matters for tiny requests: n of 1 on an empty builder gives 1 + 0 = 1 above, which
        // leaves no byte for the terminator, so 2 is used.
        if (grown < length + n + 1)
            grown = length + n + 1;
        // A new block is filled before the old one is freed, so a failed allocation leaves the
        // builder's text as it was.
        auto* block = static_cast<char*>(MM_ALLOC(grown, false));
        if (block == nullptr)
            return nullptr;
        if (data != nullptr) {
            std::memcpy(block, data, length + 1);
            MM_FREE(data);
        } else {
            block[0] = 0;
        }
        data = block;
        capacity = grown;
    }
    // Points at the end of the text. length is not advanced, so the caller writes there and then
    // adds what it wrote; the pointer goes stale once a later call grows the block.
    return data + length;
}

void TextBuilder::Append(const char* text)
{
    if (text == nullptr)
        return;
    const size_t textLength = std::strlen(text);
    // text must not point into this builder's own data, because Reserve may free that block before
    // the copy below.
    char* at = Reserve(textLength + 1);
    if (at == nullptr)
        return;
    std::memcpy(at, text, textLength + 1);
    // The terminator is copied but not counted, so the next Append writes over it.
    length += textLength;
}

TextBuilder& TextBuilder::AppendValue(const RValue* value)
{
    // The general printer would write the word undefined, so that kind is refused before it gets
    // there.
    if (value->Kind() == VALUE_UNDEFINED) {
        Runtime_ReportError("unable to add undefined to a string");
        return *this;
    }
    // The printer grows its buffer through a cursor and knows nothing of the builder, so the value
    // is printed into a temporary block and then appended.
    HeapText text(256);
    if (text.buffer == nullptr)
        return *this;
    RValue_AppendAsText(&text.cursor, &text.buffer, &text.capacity, value);
    Append(text.buffer);
    return *this;
}

void TextBuilder::Free()
{
    MM_FREE(data);
    // Back to the state Reserve treats as empty, so the builder can be used again.
    data = nullptr;
    capacity = 0;
    length = 0;
}

// ---- Scratch text area -------------------------------------------------------------------------

namespace {

// One block of the scratch area; its bytes follow the header. Blocks are chained newest first.
struct ScratchBlock
{
    ScratchBlock* previous;
    // Counts the bytes after the header and leaves the header out.
    size_t capacity;
    // Offset of the next piece. Pieces follow each other without padding, which suits text but
    // gives no alignment for other types.
    size_t used;

    // this + 1 is the first byte after the header, which is why Scratch_NewBlock allocates the
    // header size plus the capacity.
    char* Bytes() { return reinterpret_cast<char*>(this + 1); }
};

constexpr size_t kScratchInitialCapacity = 16 * 1024;
ScratchBlock* s_scratch = nullptr;
// Size of the next block made while the area is empty; ScratchText_Reset sets it to the total of a
// chain it frees.
size_t s_scratchNextCapacity = kScratchInitialCapacity;

ScratchBlock* Scratch_NewBlock(size_t capacity, ScratchBlock* previous)
{
    auto* block = static_cast<ScratchBlock*>(MM_ALLOC(sizeof(ScratchBlock) + capacity, false));
    if (block == nullptr)
        return nullptr;
    block->previous = previous;
    block->capacity = capacity;
    block->used = 0;
    return block;
}

} // namespace

char* ScratchText_Alloc(size_t n)
{
    // Only the newest block is filled. The rest of an older block stays unused until a release
    // makes that block the newest again.
    if (s_scratch == nullptr || s_scratch->used + n > s_scratch->capacity) {
        // A new block is half as large again as the newest one, or one and a half times the
        // request if that is more. After 16384 comes 24576, but a request for 30000 bytes gets
        // 45000.
        size_t capacity = s_scratch == nullptr ? s_scratchNextCapacity : s_scratch->capacity + s_scratch->capacity / 2;
        if (capacity < n + n / 2)
            capacity = n + n / 2;
        // Takes effect only when n + n / 2 has overflowed.
        if (capacity < n)
            capacity = n;
        // Older blocks stay where they are in the chain, so pieces handed out earlier keep their
        // addresses.
        ScratchBlock* block = Scratch_NewBlock(capacity, s_scratch);
        if (block == nullptr)
            return nullptr;
        s_scratch = block;
    }
    char* bytes = s_scratch->Bytes() + s_scratch->used;
    s_scratch->used += n;
    return bytes;
}

// Ends the life of every scratch piece handed out so far. A single block is kept and rewound, so
// later pieces write over the old bytes.
void ScratchText_Reset()
{
    if (s_scratch == nullptr)
        return;
    if (s_scratch->previous == nullptr) {
        s_scratch->used = 0;
        return;
    }
    // The area outgrew its first block: free the chain and start the next round with one block
    // as large as all of them together.
    size_t total = 0;
    while (s_scratch != nullptr) {
        ScratchBlock* previous = s_scratch->previous;
        total += s_scratch->capacity;
        MM_FREE(s_scratch);
        s_scratch = previous;
    }
    // No block is allocated here; the next ScratchText_Alloc makes it. Blocks of 16384 and 24576
    // bytes lead to one of 40960.
    s_scratchNextCapacity = total;
}

// A mark taken while the area has no block holds null, which ScratchText_ReleaseTo treats as a
// full reset.
ScratchMark ScratchText_Mark() { return {s_scratch, s_scratch != nullptr ? s_scratch->used : 0}; }

void ScratchText_ReleaseTo(ScratchMark mark)
{
    if (mark.block == nullptr) {
        ScratchText_Reset();
        return;
    }
    // Blocks chained after the mark go; a mark whose block is gone (a frame reset came between)
    // leaves the area as it is.
    ScratchBlock* block = s_scratch;
    // The marked block may already be freed, so its address is compared with those in the chain
    // and it is not read through the mark.
    while (block != nullptr && block != mark.block)
        block = block->previous;
    if (block == nullptr)
        return;
    while (s_scratch != block) {
        ScratchBlock* previous = s_scratch->previous;
        MM_FREE(s_scratch);
        s_scratch = previous;
    }
    // used is only ever lowered. A reset may have rewound this same block since the mark, and
    // raising used again would take up room that no live piece holds.
    if (mark.used < s_scratch->used)
        s_scratch->used = mark.used;
}

// Counts whole blocks, used or not, without their headers. After a chain has been freed it is 0
// until the next allocation.
size_t ScratchText_Capacity()
{
    size_t total = 0;
    for (const ScratchBlock* block = s_scratch; block != nullptr; block = block->previous)
        total += block->capacity;
    return total;
}

const char* ScratchText_Copy(const char* text, size_t length)
{
    // One byte more than length, for the terminator; text itself need not end in one.
    char* copy = ScratchText_Alloc(length + 1);
    if (copy == nullptr)
        return "";
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// ---- Small text routines -----------------------------------------------------------------------

void String_RepeatInto(RValue* target, const RValue* source)
{
    // target holds the count on entry and the string on return, so the count is read before
    // anything is written to it.
    const int32_t count = RValue_ToInt32(target);
    const char* text = source->Kind() == VALUE_STRING ? RValue_GetStringText(source) : nullptr;
    const size_t textLength = text != nullptr ? std::strlen(text) : 0;
    // Multiplied in 64 bits so that the check below sees the true size: 100000 bytes repeated
    // 100000 times is 10000000000, which would wrap in 32 bits. A zero or negative count gives a
    // total of 0.
    const uint64_t total = count > 0 ? static_cast<uint64_t>(textLength) * static_cast<uint64_t>(count) : 0;
    if (total > static_cast<uint64_t>(INT32_MAX)) {
        Runtime_ReportError("string repeat of %zu bytes %d times is too long", textLength, count);
        RValue_SetString(target, "");
        return;
    }
    StringRecord* record = StringRecord::CreateWithLength(static_cast<uint32_t>(total));
    if (record == nullptr)
        return;
    if (record->text != nullptr) {
        char* at = record->text;
        // With a total of 0 the loop does not run, which matters because text may be null then,
        // and a large count would otherwise spin without copying anything.
        for (int32_t i = 0; total != 0 && i < count; ++i, at += textLength)
            std::memcpy(at, text, textLength);
        record->text[record->length] = 0;
    }
    // Released only after the copy, so source may be the same cell as target or share its string.
    if (RValue_IsReferenceKind(target->kind))
        RValue_Free(target);
    target->v64 = 0;
    target->str = record;
    target->flags = 0;
    target->kind = VALUE_STRING;
}

// Returns the length the full text needs, so a result of size or more means that the text in
// buffer was cut. Any negative result becomes -1.
int String_Snprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return length < 0 ? -1 : length;
}

// buffer must have room for the longest result: 33 bytes for radix 2, which is 32 digits and the
// terminator, or 12 bytes for radix 10 with its sign.
char* Int_ToText(int32_t value, char* buffer, int radix)
{
    // kDigits has 36 symbols, and a radix below 2 would divide by zero or never bring the
    // magnitude down to 0.
    if (radix < 2 || radix > 36) {
        buffer[0] = 0;
        return buffer;
    }
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char reversed[40];
    int count = 0;
    // A sign is shown for radix 10 alone. Other radixes print the 32 bits as unsigned, so -1 in
    // radix 16 gives ffffffff.
    const bool negative = radix == 10 && value < 0;
    // Negated as unsigned because 2147483648, the magnitude of the lowest int32, does not fit an
    // int32.
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Runs at least once so that 0 prints as a digit. Digits come out lowest first, so 26 in radix
    // 16 yields a and then 1, and the loop below turns them round to 1a.
    do {
        reversed[count++] = kDigits[magnitude % static_cast<uint32_t>(radix)];
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);
    char* out = buffer;
    if (negative)
        *out++ = '-';
    while (count > 0)
        *out++ = reversed[--count];
    *out = 0;
    return buffer;
}

bool Real_IsInfinity(double x) { return std::isinf(x); }
bool Real_IsNaN(double x) { return std::isnan(x); }
