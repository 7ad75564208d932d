/*
 * Checks how values become numbers, booleans, pointers and text, and which errors they raise when
 * they cannot. The Arg_ readers name the running built-in and the argument position in their
 * messages, the RValue_ conversions name only the wanted type, and JS_ToNumber reports through
 * status codes. Errors arrive as ZVKZLException, or, while an ErrorCaptureScope is alive, are
 * recorded in g_ErrorHappened and a default is returned. Structs are converted through function
 * pointers that tests replace and must set back to null, since they are shared by the whole
 * process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/JS_Conversions.h"
#include "Code/Object.h"
#include "Code/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// The returned value owns a reference to a new string, so each user has to release it with
// RValue_Free or hand it to Fill.
RValue Str(const char* text)
{
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}

// Builds a value with a kind but an all-zero payload, for example a string without a record or an
// array with a null pointer. It shows whether a conversion copes with the kind alone.
RValue Kind(uint32_t kind)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = kind;
    return v;
}

// Stores the pointer without taking a reference, so the value merely borrows the array.
RValue ArrayValue(RefDynamicArrayOfRValue* array)
{
    RValue v = Kind(VALUE_ARRAY);
    v.arr = array;
    return v;
}

RValue StructValue(ZVObjectBase* object)
{
    RValue v = Kind(VALUE_OBJECT);
    v.obj = object;
    return v;
}

// Fills an empty array with copies of the values (the array takes its own references; the
// values given are released).
void Fill(RefDynamicArrayOfRValue* array, std::vector<RValue> values)
{
    array->elements = static_cast<RValue*>(MM_ALLOC(sizeof(RValue) * values.size(), true));
    for (size_t i = 0; i < values.size(); ++i) {
        // The allocated slot is made a proper unset value before RValue_Copy writes into it.
        RValue_InitUnset(&array->elements[i]);
        RValue_Copy(&array->elements[i], &values[i]);
        RValue_Free(&values[i]);
    }
    array->length = static_cast<int32_t>(values.size());
}

// Empties an array without releasing its elements (for arrays that hold each other).
void Forget(RefDynamicArrayOfRValue* array)
{
    // The length stays as it was, so freeing the array later walks over undefined values and does
    // not follow a cycle.
    for (int32_t i = 0; i < array->length; ++i)
        array->elements[i] = RValue_MakeUndefined();
}

// The message of the run-time error that f raises, or "" when it raises none.
template <typename F>
std::string ErrorOf(F f)
{
    // An error with an empty message would look like no error at all. Exceptions of other types
    // are not caught here and fail the test.
    try {
        f();
    } catch (const ZVKZLException& e) {
        return e.Message();
    }
    return "";
}

// The text form of a value through a heap cursor buffer.
std::string TextForm(const RValue& value)
{
    TextBuilder builder;
    // The scope releases the buffer even when AppendValue raises an error, and on the normal path
    // not before the returned string has been copied from it.
    TextBuilderScope free(builder);
    builder.AppendValue(&value);
    // The data pointer stays null when nothing was appended, as for a value whose text is empty.
    return builder.data != nullptr ? builder.data : "";
}

const char* const kTestBuiltinName = "test_builtin";

class ArgumentReaders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The built-in's name is process-wide and appears in the readers' messages, so it is saved
        // here and put back in TearDown.
        m_savedName = g_CurrentBuiltinName;
        g_CurrentBuiltinName = kTestBuiltinName;
        ScratchText_Reset();
    }
    void TearDown() override
    {
        g_CurrentBuiltinName = m_savedName;
        g_JSObjectDefaultValue = nullptr;
        g_ErrorHappened = false;
    }
    const char* m_savedName = nullptr;
};

// Seventeen significant digits tell any two doubles apart. They expose the precision lost in
// Arg_ToFloat: 2.7 prints as 2.7000000000000002 when read as a double and as 2.7000000476837158
// through a float.
std::string Fmt(double x)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// Each reader's result as text.
using Reader = std::string (*)(const RValue*);
struct ReaderInfo
{
    const char* name;
    Reader read;
    const char* expecting; // the end of its wrong-kind message
    const char* fallback;  // its result after a captured error
};

// The order of this table is the column order of ReaderRow::expected; moving a reader means moving
// a column in each row.
const ReaderInfo kReaders[] = {
    {"Bool", [](const RValue* a) -> std::string { return Arg_ToBool(a, 0) ? "true" : "false"; }, "a Boolean (ZVGB)",
     "false"},
    {"Real", [](const RValue* a) { return Fmt(Arg_ToReal(a, 0)); }, "a Number (ZVGR)", "0"},
    {"Float", [](const RValue* a) { return Fmt(Arg_ToFloat(a, 0)); }, "a Number (ZVGF)", "0"},
    {"Int32", [](const RValue* a) { return std::to_string(Arg_ToInt32(a, 0)); }, "a Number (ZVGI32)", "0"},
    {"UInt32", [](const RValue* a) { return std::to_string(Arg_ToUInt32(a, 0)); }, "a Number (ZVGU32)", "0"},
    {"Int64", [](const RValue* a) { return std::to_string(Arg_ToInt64(a, 0)); }, "a Number", "0"},
    {"IntOrPtr", [](const RValue* a) { return std::to_string(Arg_ToIntOrPointer(a, 0)); }, "a Number or Pointer", "-1"},
    {"String", [](const RValue* a) { return std::string(Arg_ToString(a, 0)); }, "a String (ZVGS)", ""},
};

// "!" marks a wrong-kind error.
struct ReaderRow
{
    const char* label;
    // A function and not a stored value, because each reader gets a fresh value that is released
    // afterwards, and the struct row needs a pointer that is set only when the test runs.
    RValue (*make)();
    // One result per entry of kReaders, in the same order.
    const char* expected[8];
};

int s_structValueOfCalls = 0;
// Answers with 7.9 so that the rows can tell truncation from rounding: the integer readers must
// give 7.
int StandInDefaultValue(ZVObjectBase*, RValue* out, int hint)
{
    ++s_structValueOfCalls;
    EXPECT_EQ(hint, 0); // numbers ask for hint number
    RValue_Free(out);
    *out = RValue_MakeReal(7.9);
    return JS_CONVERSION_DONE;
}

// The row functions cannot capture, so the struct reaches them through this pointer, which is set
// only while the table test runs.
ZVObjectBase* s_structForRows = nullptr;

// Numbers count as true above 0.5, so 0.5 and -2.7 are false. Integer readers cut toward zero and
// then keep the low bits: -2.7 becomes -2, which is 4294967294 unsigned, and 4294967296 becomes 0.
// IntOrPtr does not wrap; it gives -2147483648 for a real that is out of range. The string reader
// prints whole numbers without decimals and others with two.
const ReaderRow kReaderRows[] = {
    {"number 2.7",
     [] { return RValue_MakeReal(2.7); },
     {"true", "2.7000000000000002", "2.7000000476837158", "2", "2", "2", "2", "2.70"}},
    {"number -2.7",
     [] { return RValue_MakeReal(-2.7); },
     {"false", "-2.7000000000000002", "-2.7000000476837158", "-2", "4294967294", "-2", "-2", "-2.70"}},
    {"number 0.5", [] { return RValue_MakeReal(0.5); }, {"false", "0.5", "0.5", "0", "0", "0", "0", "0.50"}},
    {"number 4294967296",
     [] { return RValue_MakeReal(4294967296.0); },
     {"true", "4294967296", "4294967296", "0", "0", "4294967296", "-2147483648", "4294967296"}},
    {"number 2147483648",
     [] { return RValue_MakeReal(2147483648.0); },
     {"true", "2147483648", "2147483648", "-2147483648", "2147483648", "2147483648", "-2147483648", "2147483648"}},
    {"number NaN",
     [] { return RValue_MakeReal(std::nan("")); },
     {"false", "nan", "nan", "0", "0", "-9223372036854775808", "-2147483648", "NaN"}},
    {"bool true", [] { return RValue_MakeBool(true); }, {"true", "1", "1", "1", "1", "1", "!", "1"}},
    {"bool NaN",
     [] {
         // A bool keeps its payload as a real. NaN reads as true here but as false in the number
         // row, so the two kinds use different tests for truth.
         RValue v = RValue_MakeBool(false);
         v.real = std::nan("");
         return v;
     },
     {"true", "nan", "nan", "0", "0", "-9223372036854775808", "!", "1"}},
    {"int32 -5", [] { return RValue_MakeInt32(-5); }, {"false", "-5", "-5", "-5", "4294967291", "-5", "-5", "-5"}},
    {"int64 2^32+7",
     [] { return RValue_MakeInt64(4294967303ll); },
     {"true", "4294967303", "4294967296", "7", "7", "4294967303", "7", "4294967303"}},
    {"string 42", [] { return Str("42"); }, {"!", "42", "42", "42", "42", "42", "!", "42"}},
    {"string 0x10", [] { return Str("0x10"); }, {"!", "16", "16", "16", "16", "16", "!", "0x10"}},
    {"string -5", [] { return Str("-5"); }, {"!", "!", "-5", "!", "!", "!", "!", "-5"}},
    {"string abc", [] { return Str("abc"); }, {"!", "!", "!", "!", "!", "!", "!", "abc"}},
    {"string null record", [] { return Kind(VALUE_STRING); }, {"!", "!", "!", "!", "!", "!", "!", ""}},
    {"undefined", [] { return RValue_MakeUndefined(); }, {"false", "!", "!", "!", "!", "!", "!", "!"}},
    {"ptr",
     [] { return RValue_MakePtr(reinterpret_cast<void*>(0x1234)); },
     {"!", "!", "!", "!", "!", "!", "4660", "!"}},
    {"array", [] { return Kind(VALUE_ARRAY); }, {"!", "!", "!", "!", "!", "!", "!", "!"}},
    {"null", [] { return Kind(VALUE_NULL); }, {"!", "!", "!", "!", "!", "!", "!", "!"}},
    {"vec3", [] { return Kind(VALUE_VEC3); }, {"!", "!", "!", "!", "!", "!", "!", "!"}},
    {"unset", [] { return Kind(VALUE_UNSET); }, {"!", "!", "!", "!", "!", "!", "!", "!"}},
    {"struct",
     [] { return StructValue(s_structForRows); },
     {"true", "7.9000000000000004", "7.9000000953674316", "7", "7", "7", "!", ""}},
};

} // namespace

TEST_F(ArgumentReaders, TableOfReadersAndKindsWithExactMessagesAndDefaults)
{
    ZVObjectBase object(0, VALUE_UNSET);
    s_structForRows = &object;
    g_JSObjectDefaultValue = StandInDefaultValue;
    for (const ReaderRow& row : kReaderRows) {
        for (size_t r = 0; r < std::size(kReaders); ++r) {
            const ReaderInfo& reader = kReaders[r];
            // Built anew for each reader, so that a conversion that changed its argument could not
            // influence the next column.
            RValue value = row.make();
            SCOPED_TRACE(std::string(row.label) + " / " + reader.name);
            std::string result;
            const std::string error = ErrorOf([&] { result = reader.read(&value); });
            if (std::strcmp(row.expected[r], "!") == 0) {
                EXPECT_EQ(error, std::string("test_builtin argument 1 incorrect type (") + RValue_KindName(&value) +
                                     ") expecting " + reader.expecting);
                // With errors captured the reader records the error and gives its default.
                ErrorCaptureScope capture;
                // Cleared first, so that the check below proves this very call recorded the error.
                g_ErrorHappened = false;
                EXPECT_EQ(reader.read(&value), reader.fallback);
                EXPECT_TRUE(g_ErrorHappened);
            } else {
                EXPECT_EQ(error, "");
                EXPECT_EQ(result, row.expected[r]);
            }
            RValue_Free(&value);
        }
    }
    // The object is local and about to be destroyed, so the pointer to it must not outlive the
    // test.
    s_structForRows = nullptr;
}

TEST_F(ArgumentReaders, LiteralMessagesAndTheSecondArgumentPosition)
{
    RValue args[2] = {RValue_MakeReal(1), Str("abc")};
    // Positions in messages count from 1, so index 1 is reported as argument 2.
    EXPECT_EQ(ErrorOf([&] { Arg_ToInt32(args, 1); }),
              "test_builtin argument 2 incorrect type (string) expecting a Number (ZVGI32)");
    RValue undefinedArg = RValue_MakeUndefined();
    EXPECT_EQ(ErrorOf([&] { Arg_ToString(&undefinedArg, 0); }),
              "test_builtin argument 1 incorrect type (undefined) expecting a String (ZVGS)");
    // Without a running built-in the message falls back to "<unknown>" instead of printing a null
    // name.
    g_CurrentBuiltinName = nullptr;
    EXPECT_EQ(ErrorOf([&] { Arg_ToBool(args, 1); }),
              "<unknown> argument 2 incorrect type (string) expecting a Boolean (ZVGB)");
    RValue_Free(&args[1]);
}

TEST_F(ArgumentReaders, Int32ReportsNaNFromDigitLedTextAndFromStructs)
{
    // The table above refuses "abc" as a wrong kind. This text passes that check because it begins
    // with a digit, then fails as a number, and so gets the message about the conversion instead.
    RValue text = Str("12abc"); // digit-led, but not a number
    EXPECT_EQ(ErrorOf([&] { Arg_ToInt32(&text, 0); }),
              "test_builtin argument 1 unable to convert to integer from provided string (12abc), result is nan");
    {
        ErrorCaptureScope capture;
        // When errors are captured, the NaN case gives the same default as a wrong kind.
        EXPECT_EQ(Arg_ToInt32(&text, 0), 0);
    }
    ZVObjectBase object(0, VALUE_UNSET);
    g_JSObjectDefaultValue = [](ZVObjectBase*, RValue* out, int) {
        *out = RValue_MakeUndefined(); // ToNumber(undefined) is NaN
        // The cast gives the lambda the return type int, which it needs to convert to the hook's
        // function pointer type.
        return int(JS_CONVERSION_DONE);
    };
    RValue structArg = StructValue(&object);
    EXPECT_EQ(ErrorOf([&] { Arg_ToInt32(&structArg, 0); }),
              "test_builtin argument 1 unable to convert to integer, result is nan");
    // A struct without an object model to convert it is refused as a wrong kind.
    g_JSObjectDefaultValue = nullptr;
    EXPECT_EQ(ErrorOf([&] { Arg_ToReal(&structArg, 0); }),
              "test_builtin argument 1 incorrect type (struct) expecting a Number (ZVGR)");
    RValue_Free(&text);
}

TEST_F(ArgumentReaders, Int64KeepsHexadecimalTextExact)
{
    // This is 2^63 - 1. A double has 53 bits of precision and would round it up to 2^63, so the
    // text has to be read directly as an integer.
    RValue text = Str("0x7FFFFFFFFFFFFFFF");
    EXPECT_EQ(Arg_ToInt64(&text, 0), INT64_MAX);
    RValue_Free(&text);
}

TEST(ScratchText, GrowingNeverMovesTextAlreadyHandedOut)
{
    ScratchText_Reset();
    std::vector<std::pair<const char*, std::string>> handedOut;
    // The lengths vary from one text to the next, so block boundaries fall at many different
    // places.
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "text number " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x');
        handedOut.emplace_back(ScratchText_Copy(text.c_str(), text.size()), text);
    }
    char* big = ScratchText_Alloc(1 << 20); // far larger than any block so far
    ASSERT_NE(big, nullptr);
    std::memset(big, 'y', 1 << 20);
    // Checked only after all the growth: the pointers handed out first must still show their own
    // text, which rules out growing by reallocation.
    for (const auto& [pointer, text] : handedOut)
        ASSERT_EQ(std::string(pointer), text);
    ScratchText_Reset();
    // After a reset the area starts again with room for everything the last round used.
    const char* first = ScratchText_Alloc(1 << 20);
    const char* second = ScratchText_Alloc(1000);
    // Both requests lie back to back, so the reset has left one block large enough for them, and
    // no padding is added between allocations.
    EXPECT_EQ(second, first + (1 << 20));
    ScratchText_Reset();
}

TEST(ScratchText, ReleasingToAMarkKeepsWhatCameBeforeIt)
{
    ScratchText_Reset();
    const char* outer = ScratchText_Copy("held by the caller", 18);
    const ScratchMark mark = ScratchText_Mark();
    const char* inner = ScratchText_Copy("the inner call's", 16);
    // Taken before the oversized request, to compare with the capacity once the chained block has
    // been released.
    const size_t capacity = ScratchText_Capacity();
    ScratchText_Alloc(capacity + 1); // more than the block holds: chains a block of its own
    ScratchText_ReleaseTo(mark);
    EXPECT_STREQ(outer, "held by the caller");
    // The new text lands on the address of the inner one, so text handed out after a mark must not
    // be used once that mark has been released.
    EXPECT_EQ(ScratchText_Copy("next", 4), inner) << "the space after the mark is handed out again";
    EXPECT_STREQ(outer, "held by the caller");
    EXPECT_EQ(ScratchText_Capacity(), capacity) << "the block chained after the mark is gone";

    // A mark a reset has made stale changes nothing.
    ScratchText_Reset();
    // One byte more than the current capacity forces a second block, so the mark that follows
    // refers to a block the reset does not keep as it was.
    ScratchText_Alloc(ScratchText_Capacity() + 1);
    const ScratchMark stale = ScratchText_Mark();
    ScratchText_Reset();
    const char* kept = ScratchText_Copy("kept", 4);
    ScratchText_ReleaseTo(stale);
    EXPECT_STREQ(kept, "kept");
    // "kept" takes four characters and a terminator, so the next text must begin five bytes on.
    // Any other address would mean that the stale mark had moved the position.
    EXPECT_EQ(ScratchText_Copy("x", 1), kept + 5);
    ScratchText_Reset();
}

TEST(ScratchText, NumberArgumentsLiveInTheScratchArea)
{
    ScratchText_Reset();
    RValue args[2] = {RValue_MakeReal(3.0), RValue_MakeReal(0.1)};
    // Each number's text gets its own space, so several converted arguments can be used at the
    // same time; with a single static buffer the second call would overwrite the first.
    const char* a = Arg_ToString(args, 0);
    const char* b = Arg_ToString(args, 1);
    EXPECT_STREQ(a, "3");
    EXPECT_STREQ(b, "0.10");
    EXPECT_NE(a, b);
    ScratchText_Reset();
}

TEST(Conversions, EngineConversionsByKindWithTheirMessages)
{
    struct Case
    {
        RValue (*make)();
        const char* real; // result or error message of each conversion
        const char* int32;
        const char* int64;
        const char* boolean;
        const char* ptr;
    };
    // A real out of the 32-bit range gives -2147483648, while an int64 keeps its low 32 bits:
    // -4294967297 becomes -1. Text that is too large stops at 2147483647. The pointer conversion
    // reads text as hexadecimal, so " 12" is 18, and text with no such digits gives 0. A pointer
    // read as a number keeps its low 32 bits with their sign: 0x180000000 becomes -2147483648.
    const Case cases[] = {
        {[] { return RValue_MakeReal(-2.9); }, "-2.8999999999999999", "-2", "-2", "false", "-2"},
        {[] { return RValue_MakeReal(4294967296.0); }, "4294967296", "-2147483648", "4294967296", "true", "4294967296"},
        {[] { return RValue_MakeReal(std::nan("")); }, "nan", "-2147483648", "-9223372036854775808", "false",
         "-9223372036854775808"},
        {[] { return RValue_MakeInt64(-4294967297ll); }, "-4294967297", "-1", "-4294967297", "false", "-4294967297"},
        {[] { return Str(" 12"); }, "12", "12", "12", "true", "18"},
        {[] { return Str("99999999999"); }, "99999999999", "2147483647", "99999999999", "true", "10555311626649"},
        {[] { return Str("TRUE"); }, "unable to convert string \"TRUE\" to number",
         "unable to convert string \"TRUE\" to integer", "unable to convert string \"TRUE\" to int64", "true", "0"},
        {[] { return Str("yes"); }, "unable to convert string \"yes\" to number",
         "unable to convert string \"yes\" to integer", "unable to convert string \"yes\" to int64",
         "unable to convert string \"yes\" to bool", "0"},
        {[] { return Kind(VALUE_STRING); }, "0", "0", "0", "false", "0"},
        {[] { return RValue_MakePtr(reinterpret_cast<void*>(0x180000000ull)); }, "-2147483648", "-2147483648",
         "6442450944", "bool argument is ptr", "6442450944"},
        {[] { return Kind(VALUE_ARRAY); }, "REAL argument is array", "I32 argument is array", "INT64 argument is array",
         "bool argument is array", "PTR argument is array"},
        {[] { return RValue_MakeUndefined(); }, "REAL argument is undefined", "I32 argument is undefined",
         "I64 argument is undefined", "false", "PTR argument is undefined"},
        {[] { return Kind(VALUE_UNSET); }, "REAL argument is unset", "I32 argument is unset", "I64 argument is unset",
         "bool argument is unset", "PTR argument is unset"},
        {[] { return Kind(VALUE_NULL); }, "REAL argument incorrect type 12", "I32 argument incorrect type 12",
         "I64 argument incorrect type 12", "bool argument incorrect type 12", "PTR argument incorrect type 12"},
    };
    for (const Case& c : cases) {
        RValue v = c.make();
        // Prints the case's position in the table when a check fails, since the cases have no
        // names.
        SCOPED_TRACE(&c - cases);
        // Each expected text is either a result or an error message. When the conversion raises an
        // error, it is repeated with errors captured and must then return 0 or false and set the
        // flag.
        auto check = [&](const char* expected, auto convert) {
            std::string result;
            const std::string error = ErrorOf([&] { result = convert(); });
            EXPECT_EQ(error.empty() ? result : error, expected);
            if (!error.empty()) {
                ErrorCaptureScope capture;
                g_ErrorHappened = false;
                const std::string fallback = convert();
                EXPECT_TRUE(fallback == "0" || fallback == "false") << fallback;
                EXPECT_TRUE(g_ErrorHappened);
            }
        };
        check(c.real, [&] { return Fmt(RValue_ToReal(&v)); });
        check(c.int32, [&] { return std::to_string(RValue_ToInt32(&v)); });
        check(c.int64, [&] { return std::to_string(RValue_ToInt64(&v)); });
        check(c.boolean, [&]() -> std::string { return RValue_ToBool(&v) ? "true" : "false"; });
        check(c.ptr, [&] { return std::to_string(RValue_ToPtr(&v)); });
        RValue_Free(&v);
    }
    // The captured errors leave this process-wide flag set, so it is cleared for later tests.
    g_ErrorHappened = false;
}

TEST(Conversions, TextParsers)
{
    bool value = false;
    EXPECT_TRUE(String_ToBool("TRUE", &value));
    EXPECT_TRUE(value);
    // Text holding a number follows the rule for numbers: 0.6 is above one half and true, 0.5 is
    // not and gives false.
    EXPECT_TRUE(String_ToBool("0.6", &value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(String_ToBool("0.5", &value));
    EXPECT_FALSE(value);
    EXPECT_TRUE(String_ToBool("fAlSe", &value));
    EXPECT_FALSE(value);
    // Set to true first, so that a failing call that wrote false would be noticed.
    value = true;
    EXPECT_FALSE(String_ToBool("yes", &value));
    EXPECT_TRUE(value); // untouched

    bool failed = false;
    // The second argument chooses how failure is reported: with false the call sets the flag and
    // returns 0, with true it raises an error.
    EXPECT_EQ(String_ToRealChecked("x", false, &failed), 0.0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(ErrorOf([&] { String_ToRealChecked("x", true, &failed); }), "unable to convert string \"x\" to float");
    // Empty text is a failure here, whereas JS_ToNumber reads it as 0.
    EXPECT_EQ(ErrorOf([&] { String_ToInt64Checked("", true, &failed); }), "unable to convert string \"\" to int64");
    EXPECT_EQ(ErrorOf([&] { String_ToBoolChecked("maybe", true, &failed); }),
              "unable to convert string \"maybe\" to bool");
    failed = false;
    // The value lies outside the 32-bit range, so a conversion passing through a 32-bit integer
    // would lose part of it.
    EXPECT_EQ(String_ToInt64Checked("-9000000000", true, &failed), -9000000000ll);
    EXPECT_FALSE(failed);

    RValue slot = RValue_MakeUndefined();
    // The slot held undefined; success replaces both its kind and its value.
    EXPECT_TRUE(VM_StringToReal("2.5e1", &slot));
    EXPECT_EQ(slot.Kind(), VALUE_REAL);
    EXPECT_EQ(slot.real, 25.0);
    EXPECT_EQ(ErrorOf([&] { VM_StringToReal("z", &slot); }), "unable to convert string \"z\" to float");
}

TEST(JSToNumber, TextRules)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* text;
        double number;
        uint32_t kind;
    };
    // Hexadecimal results stay real up to 0x7FFFFFFF and become int64 above that, as 0xFFFFFFFF
    // does. A sign is allowed before a decimal number but not before 0x, "Infinity" must match in
    // case, and blank text is 0. Text that is not a number gives NaN and no error. Spaces outside
    // ASCII are trimmed as well; their literals are split because a digit right after a \x escape
    // would become part of that escape.
    const Case cases[] = {
        {"  0x1F  ", 31, VALUE_REAL},
        {"0x", nan, VALUE_REAL},
        {"0xFFFFFFFF", 4294967295.0, VALUE_INT64},
        {"0x7FFFFFFF", 2147483647.0, VALUE_REAL},
        {"1X5", nan, VALUE_REAL},
        {"", 0, VALUE_REAL},
        {"\t \n", 0, VALUE_REAL},
        {"Infinity", HUGE_VAL, VALUE_REAL},
        {"+Infinity", HUGE_VAL, VALUE_REAL},
        {" -Infinity ", -HUGE_VAL, VALUE_REAL},
        {"infinity", nan, VALUE_REAL},
        {"inf", nan, VALUE_REAL},
        {"-0x10", nan, VALUE_REAL},
        {"nan", nan, VALUE_REAL},
        {"-", nan, VALUE_REAL},
        {".", nan, VALUE_REAL},
        {"12abc", nan, VALUE_REAL},
        {"1e3", 1000, VALUE_REAL},
        {"1e", nan, VALUE_REAL},
        {".5", 0.5, VALUE_REAL},
        {"-.5e-1", -0.05, VALUE_REAL},
        {"\xC2\xA0"
         "5\xE2\x80\xA8",
         5, VALUE_REAL},
        {"\xE3\x80\x80"
         "7\xE2\x80\xAF",
         7, VALUE_REAL},
        {"\xC2\x85"
         "5",
         nan, VALUE_REAL}, // U+0085 is not white space
        {"1e400", HUGE_VAL, VALUE_REAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RValue text = Str(c.text);
        RValue out;
        RValue_InitUnset(&out);
        EXPECT_EQ(JS_ToNumber(&out, &text, false), JS_CONVERSION_DONE);
        ASSERT_EQ(out.Kind(), c.kind);
        if (c.kind == VALUE_INT64) {
            EXPECT_EQ(static_cast<double>(out.v64), c.number);
        } else if (std::isnan(c.number)) {
            // NaN compares unequal to itself, so it needs a check of its own instead of EXPECT_EQ.
            EXPECT_TRUE(JS_IsConversionNaN(out.real));
        } else {
            EXPECT_EQ(out.real, c.number);
        }
        RValue_Free(&text);
    }

    RValue hex = Str("0x10");
    RValue out;
    RValue_InitUnset(&out);
    // The last argument asks for an int64 even when the number is small; without it 0x10 becomes a
    // real.
    JS_ToNumber(&out, &hex, true);
    EXPECT_EQ(out.Kind(), VALUE_INT64);
    EXPECT_EQ(out.v64, 16);
    // The output may be the string itself.
    JS_ToNumber(&hex, &hex, false);
    // The call read its text before it overwrote the same value. The variable now holds a plain
    // number, so there is no string left to release.
    EXPECT_EQ(hex.Kind(), VALUE_REAL);
    EXPECT_EQ(hex.real, 16.0);
}

TEST(JSToNumber, OtherKindsAndTheObjectSeam)
{
    RValue out;
    // Starting from unset makes it visible whether a conversion wrote to the output at all.
    RValue_InitUnset(&out);
    const RValue undefinedValue = RValue_MakeUndefined();
    JS_ToNumber(&out, &undefinedValue, false);
    EXPECT_TRUE(JS_IsConversionNaN(out.real));
    const RValue nullValue = Kind(VALUE_NULL);
    JS_ToNumber(&out, &nullValue, false);
    EXPECT_EQ(out.real, 0.0);
    const RValue trueValue = RValue_MakeBool(true);
    JS_ToNumber(&out, &trueValue, false);
    EXPECT_EQ(out.Kind(), VALUE_REAL);
    EXPECT_EQ(out.real, 1.0);
    // Kinds without a rule leave the output as it was.
    RValue_InitUnset(&out);
    const RValue arrayValue = Kind(VALUE_ARRAY);
    EXPECT_EQ(JS_ToNumber(&out, &arrayValue, false), JS_CONVERSION_DONE);
    EXPECT_EQ(out.Kind(), VALUE_UNSET);

    ZVObjectBase object(0, VALUE_UNSET);
    const RValue structValue = StructValue(&object);
    // With no hook installed a struct cannot be converted; the call says so in its status and
    // raises no error.
    EXPECT_EQ(JS_ToNumber(&out, &structValue, false), JS_CONVERSION_FAILED);
    g_JSObjectDefaultValue = [](ZVObjectBase*, RValue*, int) { return int(JS_CONVERSION_UNWINDING); };
    // A status from the hook that tells of unwinding is passed on unchanged, so the caller can
    // tell it from an ordinary failure.
    EXPECT_EQ(JS_ToNumber(&out, &structValue, false), JS_CONVERSION_UNWINDING);
    // The hook delivers text, so its answer has to go through the text rules again: the spaces are
    // trimmed and 0x20 becomes 32.
    g_JSObjectDefaultValue = [](ZVObjectBase*, RValue* o, int) {
        RValue_SetString(o, " 0x20 ");
        return int(JS_CONVERSION_DONE);
    };
    EXPECT_EQ(JS_ToNumber(&out, &structValue, false), JS_CONVERSION_DONE);
    EXPECT_EQ(out.real, 32.0);
    // The default-value hook is still installed and would give 32. Getting 100001 shows that an
    // instance is converted by its id before that hook is considered.
    object.m_kindIndex = OBJECT_KIND_INSTANCE;
    g_JSInstanceId = [](ZVObjectBase*) { return 100001.0; };
    EXPECT_EQ(JS_ToNumber(&out, &structValue, false), JS_CONVERSION_DONE);
    EXPECT_EQ(out.real, 100001.0);
    // Both hooks are cleared before the test ends, because other tests expect structs to convert
    // without an object model.
    g_JSInstanceId = nullptr;
    g_JSObjectDefaultValue = nullptr;
    // ToPrimitive refuses kinds without a primitive.
    EXPECT_EQ(ErrorOf([&] { F_JS_ToPrimitive(&out, &arrayValue, 0); }), "unhandled type for F_JS_ToPrimitive (2)");
}

TEST(TextForm, ScalarKinds)
{
    EXPECT_EQ(TextForm(RValue_MakeReal(3)), "3");
    EXPECT_EQ(TextForm(RValue_MakeReal(2.5)), "2.50");
    // Negative zero prints without its sign.
    EXPECT_EQ(TextForm(RValue_MakeReal(-0.0)), "0");
    EXPECT_EQ(TextForm(RValue_MakeReal(std::nan(""))), "NaN");
    EXPECT_EQ(TextForm(RValue_MakeReal(HUGE_VAL)), "inf");
    // A whole number normally prints without decimals, but 1e20 is outside the 64-bit integer
    // range and takes the form with two decimals.
    EXPECT_EQ(TextForm(RValue_MakeReal(1e20)), "100000000000000000000.00");
    EXPECT_EQ(TextForm(RValue_MakeInt32(-7)), "-7");
    EXPECT_EQ(TextForm(RValue_MakeInt64(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(TextForm(RValue_MakeBool(true)), "1");
    EXPECT_EQ(TextForm(RValue_MakeBool(false)), "0");
    EXPECT_EQ(TextForm(RValue_MakePtr(nullptr)), "null");
    EXPECT_EQ(TextForm(RValue_MakePtr(reinterpret_cast<void*>(0xabc))), "0xabc");
    EXPECT_EQ(TextForm(Kind(VALUE_VEC3)), "");
    EXPECT_EQ(TextForm(StructValue(nullptr)), "null");
    RValue s = Str("plain");
    EXPECT_EQ(TextForm(s), "plain");
    RValue_Free(&s);
    EXPECT_EQ(ErrorOf([] { TextForm(RValue_MakeUndefined()); }), "unable to add undefined to a string");
    EXPECT_EQ(ErrorOf([] { TextForm(Kind(VALUE_UNSET)); }), "STRING argument is unset");
    // The cursor form appends "undefined" for undefined.
    char* buffer = nullptr;
    char* cursor = nullptr;
    size_t capacity = 0;
    const RValue undefinedValue = RValue_MakeUndefined();
    RValue_AppendAsText(&cursor, &buffer, &capacity, &undefinedValue);
    EXPECT_STREQ(buffer, "undefined");
    // The cursor stops on the terminator, nine characters in, so the next append overwrites it and
    // continues the text.
    EXPECT_EQ(cursor, buffer + 9);
    MM_FREE(buffer);
}

TEST(TextForm, NestedAndSelfContainingArrays)
{
    RefDynamicArrayOfRValue* inner = Array_New();
    Fill(inner, {RValue_MakeReal(2)});
    RefDynamicArrayOfRValue* outer = Array_New();
    // A string inside an array prints in quotes, while the same string on its own prints without
    // them.
    Fill(outer, {RValue_MakeReal(1), Str("a"), ArrayValue(inner)});
    EXPECT_EQ(TextForm(ArrayValue(outer)), "[ 1,\"a\",[ 2 ] ]");

    // The same array side by side prints in full both times.
    RefDynamicArrayOfRValue* twice = Array_New();
    Fill(twice, {ArrayValue(inner), ArrayValue(inner)});
    // An array counts as recursive only while it is still being printed; the first copy is
    // finished when the second begins.
    EXPECT_EQ(TextForm(ArrayValue(twice)), "[ [ 2 ],[ 2 ] ]");

    // An array holding itself, and one reached again through a second array.
    RefDynamicArrayOfRValue* self = Array_New();
    RefDynamicArrayOfRValue* other = Array_New();
    // The other array takes in self while self is still empty. Arrays are held by pointer, so what
    // is filled in next shows up here too.
    Fill(other, {ArrayValue(self), RValue_MakeInt32(5)});
    Fill(self, {RValue_MakeReal(1), ArrayValue(self), ArrayValue(other)});
    // Self is open from the start, so both its own element and the one inside the other array
    // become warnings, and the 5 after it still prints.
    EXPECT_EQ(TextForm(ArrayValue(self)),
              "[ 1,\"Warning: recursive array found\",[ \"Warning: recursive array found\",5 ] ]");
    // Starting from the other array, both are open by the time self's elements print, so each of
    // its two array elements becomes a warning.
    EXPECT_EQ(TextForm(ArrayValue(other)),
              "[ [ 1,\"Warning: recursive array found\",\"Warning: recursive array found\" ],5 ]");

    // Print stamps: entering takes the next counter value, leaving moves the counter on again.
    const uint32_t before = TextForm_PrintCounter();
    TextForm(ArrayValue(inner));
    // With a counter of 10, say, the array is stamped 11 and the counter stands at 12 afterwards,
    // so a stamp from a finished print never equals the stamp of a running one.
    EXPECT_EQ(inner->printStamp, before + 1);
    EXPECT_EQ(TextForm_PrintCounter(), before + 2);

    // The two arrays hold each other, so their elements are cleared before either is freed. The
    // inner array is freed last because outer and twice refer to it.
    Forget(self);
    Forget(other);
    for (RefDynamicArrayOfRValue* array : {outer, twice, self, other, inner})
        array->Free();
}

TEST(TextForm, StructsPrintThroughTheToStringSeam)
{
    ZVObjectBase object(0, VALUE_UNSET);
    RValue structValue = StructValue(&object);
    EXPECT_EQ(TextForm(structValue), ""); // no toString without the object model

    // A stand-in toString that prints the struct's slot 0 inside braces.
    static ZVObjectBase* s_self = nullptr;
    static RValue s_field;
    s_self = &object;
    g_StructToString = [](ZVObjectBase* o, RValue* out) {
        EXPECT_EQ(o, s_self);
        // This nested print uses a builder of its own, so the detection of recursion cannot depend
        // on state kept in the builder.
        std::string text = "{ " + TextForm(s_field) + " }";
        RValue_SetString(out, text.c_str());
        return true;
    };
    s_field = RValue_MakeReal(4);
    EXPECT_EQ(TextForm(structValue), "{ 4 }");
    // A struct whose toString prints the struct again: the inner print is the warning.
    s_field = structValue;
    // The outer print marks the struct as open, the print inside toString meets that mark and
    // gives the quoted warning, and toString then adds its braces.
    EXPECT_EQ(TextForm(structValue), "{ \"Warning: recursive struct found\" }");
    // An error inside toString leaves the printer ready for the next print.
    g_StructToString = [](ZVObjectBase*, RValue*) -> bool {
        Runtime_ReportError("toString failed");
        return false;
    };
    EXPECT_EQ(ErrorOf([&] { TextForm(structValue); }), "toString failed");
    g_StructToString = [](ZVObjectBase*, RValue* out) {
        RValue_SetString(out, "S");
        return true;
    };
    // Had the failed print left the struct marked as open, this would give the recursion warning
    // instead of the text.
    EXPECT_EQ(TextForm(structValue), "S");
    g_StructToString = nullptr;
    // Arg_ToString of a struct copies its text into the scratch area.
    g_StructToString = [](ZVObjectBase*, RValue* out) {
        RValue_SetString(out, "a long struct text over sixteen bytes");
        return true;
    };
    // The string made by the hook does not have to outlive the call, since the returned pointer
    // refers to the copy.
    EXPECT_STREQ(Arg_ToString(&structValue, 0), "a long struct text over sixteen bytes");
    g_StructToString = nullptr;
    ScratchText_Reset();
}

TEST(TextBuilding, CursorAndBuilderGrowth)
{
    char* buffer = nullptr;
    char* cursor = nullptr;
    size_t capacity = 0;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string part = std::to_string(i) + ",";
        // Cursor and buffer are both passed by address: when the buffer grows it may move, and the
        // cursor must then point into the new one.
        TextCursor_Append(&cursor, &buffer, &capacity, part.c_str());
        expected += part;
        ASSERT_EQ(*cursor, 0);
        // The distance from the buffer's start has to equal the text length after each append,
        // also right after the buffer has moved.
        ASSERT_EQ(static_cast<size_t>(cursor - buffer), expected.size());
    }
    EXPECT_EQ(std::string(buffer), expected);
    MM_FREE(buffer);

    TextBuilder builder;
    // Appending null is accepted and changes nothing, so callers need no check of their own.
    builder.Append(nullptr);
    EXPECT_EQ(builder.length, 0u);
    for (int i = 0; i < 100; ++i)
        builder.Append("ab");
    builder.Append("c");
    // One hundred times two characters and one more make 201; the capacity must be larger still to
    // hold the terminator.
    EXPECT_EQ(builder.length, 201u);
    EXPECT_EQ(std::strlen(builder.data), 201u);
    EXPECT_GT(builder.capacity, builder.length);
    // Free also resets the fields, so the builder can be used again afterwards, as the last append
    // does.
    builder.Free();
    EXPECT_EQ(builder.data, nullptr);
    EXPECT_EQ(builder.capacity, 0u);
    // The first reservation of one byte leaves room for it and its terminator.
    builder.Append("x");
    EXPECT_STREQ(builder.data, "x");
    builder.Free();
}

TEST(TextBuilding, RepeatSnprintfAndIntegerText)
{
    // The target is both input and output: it carries the repeat count into the call and holds the
    // resulting string after it.
    RValue target = RValue_MakeReal(3);
    RValue ab = Str("ab");
    String_RepeatInto(&target, &ab);
    EXPECT_STREQ(RValue_GetStringText(&target), "ababab");
    EXPECT_EQ(target.str->length, 6u);
    RValue_Free(&target);
    // A negative count gives an empty string, not an error.
    target = RValue_MakeReal(-1);
    String_RepeatInto(&target, &ab);
    EXPECT_STREQ(RValue_GetStringText(&target), "");
    RValue_Free(&target);
    target = RValue_MakeInt32(4);
    const RValue notText = RValue_MakeReal(1);
    // A source that is not a string also gives an empty string, whatever the count.
    String_RepeatInto(&target, &notText);
    EXPECT_STREQ(RValue_GetStringText(&target), "");
    RValue_Free(&target);
    // A result past the largest string is an error, not an attempt to allocate it.
    target = RValue_MakeInt32(INT32_MAX);
    EXPECT_NE(ErrorOf([&] { String_RepeatInto(&target, &ab); }), "");
    RValue_Free(&target);
    RValue_Free(&ab);

    char small[5];
    // The result is the full length of "abc-123", 7, although only four characters and the
    // terminator fit. A result of at least the buffer's size therefore means that the text was
    // cut.
    EXPECT_EQ(String_Snprintf(small, sizeof small, "%s-%d", "abc", 123), 7);
    EXPECT_STREQ(small, "abc-");
    // With no buffer the call only measures, which lets a caller find the size before allocating.
    EXPECT_EQ(String_Snprintf(nullptr, 0, "%d", 12345), 5);

    // Large enough for the longest result: 32 binary digits and the terminator.
    char text[40];
    EXPECT_STREQ(Int_ToText(255, text, 16), "ff");
    EXPECT_STREQ(Int_ToText(-255, text, 10), "-255");
    // The smallest value has no positive counterpart in 32 bits, so simply negating it before
    // taking digits would overflow.
    EXPECT_STREQ(Int_ToText(INT32_MIN, text, 10), "-2147483648");
    // In base 16 the value is read as unsigned, so -1 prints all its bits; a minus sign appears in
    // base 10.
    EXPECT_STREQ(Int_ToText(-1, text, 16), "ffffffff");
    EXPECT_STREQ(Int_ToText(5, text, 2), "101");
    EXPECT_STREQ(Int_ToText(35, text, 36), "z");
    EXPECT_STREQ(Int_ToText(0, text, 10), "0");
    EXPECT_TRUE(Real_IsInfinity(-HUGE_VAL));
    EXPECT_FALSE(Real_IsInfinity(std::nan("")));
    EXPECT_TRUE(Real_IsNaN(std::nan("")));
}
