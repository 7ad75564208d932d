/*
 * Checks three areas of the value type: the compound operators with their number forms, ordering
 * and equality through RValue_Compare, and the binary save format. The operator and comparison
 * tables store functions, so operands are built inside the running test and freed there after the
 * check. A failing operation is expected to throw, and ErrorOf turns the exception into text;
 * inside an ErrorCaptureScope the call returns instead and the global g_ErrorHappened tells of the
 * error. The save tests write a value to a CByteStream, rewind it or cut its bytes, and judge what
 * the reader rebuilds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Object.h"
#include "Code/RValue.h"
#include "Code/RValue_Compare.h"
#include "Code/RValue_Operators.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Stream.h"

namespace {

// The value returned holds a string record, so the caller has to hand it to RValue_Free. The flags
// are cleared by hand to give a defined word whatever RValue_InitString does with them.
RValue Str(const char* text)
{
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}

// Clearing v64 clears the whole payload, and the pointers share that storage. A reference kind
// therefore gets a null pointer: Kind(VALUE_STRING) is a string without a record,
// Kind(VALUE_ARRAY) an array value without an array.
RValue Kind(uint32_t kind)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = kind;
    return v;
}

// An empty result means that f threw nothing, which is also the case when an ErrorCaptureScope is
// active. Only ZVKZLException is caught; another exception type passes through to the test
// framework.
template <typename F>
std::string ErrorOf(F f)
{
    try {
        f();
    } catch (const ZVKZLException& e) {
        return e.Message();
    }
    return "";
}

// "kind:text" of a value, e.g. "7:3" for the int32 3.
std::string Describe(const RValue& v)
{
    if (v.Kind() == VALUE_UNDEFINED)
        return "5:undefined";
    TextBuilder builder;
    TextBuilderScope free(builder);
    builder.AppendValue(&v);
    // The returned std::string has its own copy of the text, so it outlives the builder. Nothing
    // appended leaves data null, which gives just the kind and the colon.
    return std::to_string(v.Kind()) + ":" + (builder.data != nullptr ? builder.data : "");
}

enum Op
{
    ADD,
    SUB,
    MUL,
    DIV
};

struct OpCase
{
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    // Building operands on demand keeps string records out of the static table, where a single run
    // would use them up.
    RValue (*left)();
    Op op;
    RValue (*right)();
    const char* expected; // Describe() of the result, or the error message
};

RValue I32(int32_t n) { return RValue_MakeInt32(n); }
RValue I64(int64_t n) { return RValue_MakeInt64(n); }
RValue Num(double x) { return RValue_MakeReal(x); }

// The kind before the colon is part of each expectation. Int32 sums wrap and stay int32, while an
// int64 operand widens the result: 3 * 5000000000 is 10:15000000000. Integer division drops the
// fraction towards zero, so -7 / 2 is -3. INT32_MIN / -1 is an error between two int32 values, but
// with an int64 divisor it fits and gives 2147483648. A string on the left is joined by ADD,
// turned into a number by SUB and DIV, and refused by MUL, which repeats text only when the number
// is on the left.
const OpCase kOpCases[] = {
    {[] { return Num(1.5); }, ADD, [] { return Num(2); }, "0:3.50"},
    {[] { return RValue_MakeBool(true); }, ADD, [] { return Num(1); }, "13:1"},
    {[] { return I32(INT32_MAX); }, ADD, [] { return I32(1); }, "7:-2147483648"},
    {[] { return I32(5); }, ADD, [] { return Num(0.5); }, "0:5.50"},
    {[] { return I32(5); }, ADD, [] { return Str("7"); }, "7:12"},
    {[] { return I64(INT64_MAX); }, ADD, [] { return I32(1); }, "10:-9223372036854775808"},
    {[] { return I64(1); }, ADD, [] { return Num(1); }, "0:2"},
    {[] { return Str("ab"); }, ADD, [] { return Str("cd"); }, "1:abcd"},
    {[] { return Kind(VALUE_STRING); }, ADD, [] { return Str("x"); }, "1:x"},
    {[] { return Str("a"); }, ADD, [] { return Num(1); }, "unable to add a number to string"},
    {[] { return RValue_MakeUndefined(); }, ADD, [] { return Num(1); }, "unable to add undefined to a string"},
    {[] { return Kind(VALUE_NULL); }, ADD, [] { return Num(1); }, "invalid type for += lhs= (type=12), rhs=1 (type=0)"},
    {[] { return Num(1); }, ADD, [] { return RValue_MakeUndefined(); }, "REAL argument is undefined"},
    {[] { return Str("5"); }, SUB, [] { return Num(2); }, "0:3"},
    {[] { return Str("x"); }, SUB, [] { return Num(2); }, "unable to convert string \"x\" to number"},
    {[] { return I32(INT32_MIN); }, SUB, [] { return I32(1); }, "7:2147483647"},
    {[] { return I64(10); }, SUB, [] { return Num(0.5); }, "0:9.50"},
    {[] { return RValue_MakeBool(false); }, SUB, [] { return Num(1); }, "13:1"}, // bool holding -1 prints 1
    {[] { return Num(3); }, MUL, [] { return Str("ab"); }, "1:ababab"},
    {[] { return I32(2); }, MUL, [] { return Str("xy"); }, "1:xyxy"},
    {[] { return Str("ab"); }, MUL, [] { return Num(3); }, "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)"},
    {[] { return I32(65536); }, MUL, [] { return I32(65536); }, "7:0"},
    {[] { return I32(3); }, MUL, [] { return I64(5000000000); }, "10:15000000000"},
    {[] { return I32(3); }, MUL, [] { return Num(0.5); }, "0:1.50"},
    {[] { return I64(3); }, MUL, [] { return I32(-2); }, "10:-6"},
    {[] { return I32(7); }, DIV, [] { return I32(2); }, "7:3"},
    {[] { return I32(-7); }, DIV, [] { return I32(2); }, "7:-3"},
    {[] { return I32(7); }, DIV, [] { return Num(2); }, "0:3.50"},
    {[] { return I32(7); }, DIV, [] { return I64(2); }, "10:3"},
    {[] { return I64(-9); }, DIV, [] { return I32(2); }, "10:-4"},
    {[] { return Num(1); }, DIV, [] { return Num(0); }, "0:inf"},
    {[] { return Num(1); }, DIV, [] { return Str("4"); }, "0:0.25"},
    {[] { return Str("9"); }, DIV, [] { return Num(2); }, "0:4.50"},
    {[] { return I32(7); }, DIV, [] { return I32(0); }, "/= :: integer divide by zero"},
    {[] { return I32(7); }, DIV, [] { return I64(0); }, "/= :: integer divide by zero"},
    {[] { return I64(7); }, DIV, [] { return I32(0); }, "/= :: integer divide by zero"},
    {[] { return I32(INT32_MIN); }, DIV, [] { return I32(-1); }, "/= :: integer division overflow (-2147483648 / -1)"},
    {[] { return I64(INT64_MIN); }, DIV, [] { return I64(-1); },
     "/= :: integer division overflow (-9223372036854775808 / -1)"},
    {[] { return I32(INT32_MIN); }, DIV, [] { return I64(-1); }, "10:2147483648"},
    {[] { return Num(8); }, DIV, [] { return RValue_MakePtr(nullptr); },
     "invalid type for /= lhs=8 (type=0), rhs=null (type=3)"},
    {[] { return I64(8); }, DIV, [] { return RValue_MakePtr(nullptr); },
     "invalid type for /= lhs=8 (type=10), rhs=null (type=3)"},
};

} // namespace

TEST(Operators, CompoundAssignmentTable)
{
    for (const OpCase& c : kOpCases) {
        RValue left = c.left();
        RValue right = c.right();
        // Rendering is tried once under ErrorOf, because a value that cannot be rendered would
        // otherwise throw out of the loop and end the whole table. Such a left side is traced with
        // empty text.
        const std::string before = ErrorOf([&] { Describe(left); }).empty() ? Describe(left) : "";
        // Table entries have no names, so a failure is located by the index, taken from the
        // distance to the start of the table. The operator prints as its enum number: 0 for ADD up
        // to 3 for DIV.
        SCOPED_TRACE(std::to_string(&c - kOpCases) + ": " + before + " op " + std::to_string(int(c.op)));
        const std::string error = ErrorOf([&] {
            switch (c.op) {
            case ADD: left.AddAssign(right); break;
            case SUB: left.SubAssign(right); break;
            case MUL: left.MulAssign(right); break;
            case DIV: left.DivAssign(right); break;
            }
        });
        // The table does not say which cases fail; the thrown text decides. An unexpected error is
        // then compared with a result such as "7:3", and an unexpected result with an error
        // message, so both mix-ups fail the test.
        if (!error.empty()) {
            EXPECT_EQ(error, c.expected);
            // The left side is unchanged by a failed operator.
            if (left.Kind() != VALUE_UNDEFINED && left.Kind() != VALUE_NULL) {
                // For "ab" multiplied by 3, the left side must still read 1:ab after the error.
                EXPECT_EQ(Describe(left), before);
            }
        } else {
            EXPECT_EQ(Describe(left), c.expected);
        }
        RValue_Free(&left);
        RValue_Free(&right);
    }
}

// With errors captured, DivAssign comes back to its caller instead of throwing, so the left
// operand has to stay usable: still an int32 and still INT32_MIN.
TEST(Operators, IntegerDivisionErrorsAreCapturedWithoutChange)
{
    ErrorCaptureScope capture;
    // The flag is global and may be left over from earlier code; clearing it first makes the later
    // EXPECT_TRUE prove that this division set it.
    g_ErrorHappened = false;
    RValue left = I32(INT32_MIN);
    left.DivAssign(I32(-1));
    EXPECT_TRUE(g_ErrorHappened);
    EXPECT_EQ(left.Kind(), VALUE_INT32);
    EXPECT_EQ(left.v32, INT32_MIN);
    left.DivAssign(I32(0));
    EXPECT_EQ(left.v32, INT32_MIN);
    // The end of the capture scope does not stand in for this reset: the flag is a separate global
    // that later tests read.
    g_ErrorHappened = false;
}

TEST(Operators, SelfOperandAndNumberForms)
{
    RValue s = Str("ab");
    // Source and target are the same object here. The joined text has to be complete before the
    // old record is released, or the right side would be read from freed memory.
    s.AddAssign(s);
    EXPECT_STREQ(RValue_GetStringText(&s), "abab");
    RValue_Free(&s);

    RValue n = RValue_MakeBool(true);
    // A bool keeps its number in the real field, so true + 1.5 stores 2.5 there while the kind
    // stays bool.
    n.AddAssignReal(1.5);
    EXPECT_EQ(n.Kind(), VALUE_BOOL);
    EXPECT_EQ(n.real, 2.5);
    // Plain assignment without RValue_Free is fine for n, since the number kinds it holds own
    // nothing.
    n = I32(INT32_MAX);
    n.AddAssignInt(1);
    EXPECT_EQ(n.Kind(), VALUE_INT32);
    EXPECT_EQ(n.v32, INT32_MIN);
    n = I32(1);
    // A real operand changes the kind of an int32 target, unlike the int operand above, which
    // wraps within 32 bits.
    n.AddAssignReal(0.25);
    EXPECT_EQ(n.Kind(), VALUE_REAL);
    EXPECT_EQ(n.real, 1.25);
    n = I64(1);
    n.AddAssignInt(-2);
    EXPECT_EQ(n.Kind(), VALUE_INT64);
    EXPECT_EQ(n.v64, -1);
    RValue text = Str("t");
    EXPECT_EQ(ErrorOf([&] { text.AddAssignInt(1); }), "unable to add a number to string");
    EXPECT_STREQ(RValue_GetStringText(&text), "t");
    RValue unset = Kind(VALUE_UNSET);
    EXPECT_EQ(ErrorOf([&] { unset.AddAssignReal(1); }), "STRING argument is unset");
    RValue nul = Kind(VALUE_NULL);
    // The message gives the int operand 4 as type 0, so it is treated as a number value by the
    // time the error is reported.
    EXPECT_EQ(ErrorOf([&] { nul.AddAssignInt(4); }), "invalid type for += lhs= (type=12), rhs=4 (type=0)");

    RValue result;
    // The text "t" cannot become a number, so the call fails after it has begun to fill the
    // result. The result must end as undefined and not keep a reference to the string.
    EXPECT_EQ(ErrorOf([&] { RValue_SubReal(&result, &text, 1.0); }), "unable to convert string \"t\" to number");
    EXPECT_EQ(result.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(text.str->refCount, 1); // the copy taken for the result was released
    const RValue seven = I32(7);
    RValue_MulInt(&result, &seven, 3);
    EXPECT_EQ(Describe(result), "0:21"); // a number operand makes the int32 a number
    RValue_SubInt(&result, &seven, 2);
    EXPECT_EQ(Describe(result), "0:5");
    RValue_MulReal(&result, &seven, 0.5);
    EXPECT_EQ(Describe(result), "0:3.50");
    RValue_Free(&text);
}

TEST(Compare, NumbersWithTheToleranceAndExactText)
{
    // The expectations below depend on this tolerance: 3 and 3.000001 differ by 0.000001 and count
    // as equal, whereas 1 and 1.0001 differ by 0.0001 and do not.
    EXPECT_EQ(g_MathEpsilon, 0.00001);
    struct Case
    {
        RValue (*lhs)();
        RValue (*rhs)();
        // More than a three-way order: 1 also stands for pairs without an order, such as NaN on
        // either side, and -2 for undefined against a number, a bool or a struct.
        int32_t expected;
    };
    // Equal infinities need their own path, since inf - inf is NaN and fits no tolerance. A number
    // against a string is compared by text precision instead: 0.30000000000000004 is above "0.3".
    // 16777217 equals 16777216.0 because the int32 is compared in single precision, which cannot
    // hold 2^24 + 1. The -2000000000 and 2000000000 pair would come out wrong if the order were
    // taken from a 32-bit difference, as that wraps to 294967296. Unequal pointers give 1 when the
    // left address is the lower one.
    const Case cases[] = {
        {[] { return Num(0.1 + 0.2); }, [] { return Num(0.3); }, 0},
        {[] { return Num(1); }, [] { return Num(1.0001); }, -1},
        {[] { return Num(HUGE_VAL); }, [] { return Num(HUGE_VAL); }, 0},
        {[] { return Num(std::nan("")); }, [] { return Num(1); }, 1},
        {[] { return Num(1); }, [] { return Num(std::nan("")); }, 1},
        {[] { return RValue_MakeBool(true); }, [] { return Num(1); }, 0},
        {[] { return Num(0.30000000000000004); }, [] { return Str("0.3"); }, 1},
        {[] { return Str("0.3"); }, [] { return Num(0.3); }, 0},
        {[] { return Str("1"); }, [] { return Num(2); }, -1},
        {[] { return Num(HUGE_VAL); }, [] { return Str("inf"); }, 0},
        {[] { return I32(16777217); }, [] { return Num(16777216.0); }, 0},
        {[] { return Num(16777216.0); }, [] { return I32(16777217); }, 0},
        {[] { return I32(-2000000000); }, [] { return I32(2000000000); }, -1},
        {[] { return I64(5); }, [] { return I32(5); }, 0},
        {[] { return I32(6); }, [] { return I64(5); }, 1},
        {[] { return I64(3); }, [] { return Num(3.000001); }, 0},
        {[] { return RValue_MakeBool(true); }, [] { return I32(2); }, -1},
        {[] { return I64(1); }, [] { return RValue_MakeBool(true); }, 0},
        {[] { return RValue_MakeBool(true); }, [] { return Str("TRUE"); }, 0},
        {[] { return Str("false"); }, [] { return RValue_MakeBool(true); }, -1},
        {[] { return Str("4294967301"); }, [] { return I32(5); }, 0}, // low 32 bits
        {[] { return I32(5); }, [] { return Str("6"); }, -1},
        {[] { return Str("10"); }, [] { return I64(9); }, 1},
        {[] { return Str("abc"); }, [] { return Str("abd"); }, -1},
        {[] { return Str("\xC3\xA9"); }, [] { return Str("z"); }, 1}, // unsigned bytes
        {[] { return Str("x"); }, [] { return Str("x"); }, 0},
        {[] { return Kind(VALUE_STRING); }, [] { return Str(""); }, 0},
        {[] { return Kind(VALUE_STRING); }, [] { return Str("a"); }, 1},
        {[] { return RValue_MakeUndefined(); }, [] { return RValue_MakeUndefined(); }, 0},
        {[] { return RValue_MakeUndefined(); }, [] { return Num(0); }, -2},
        {[] { return RValue_MakeBool(false); }, [] { return RValue_MakeUndefined(); }, -2},
        {[] { return RValue_MakeUndefined(); }, [] { return Kind(VALUE_ARRAY); }, 0},
        {[] { return RValue_MakePtr(reinterpret_cast<void*>(1)); },
         [] { return RValue_MakePtr(reinterpret_cast<void*>(2)); }, 1},
        {[] { return RValue_MakePtr(reinterpret_cast<void*>(2)); },
         [] { return RValue_MakePtr(reinterpret_cast<void*>(1)); }, -1},
        {[] { return Str("1"); }, [] { return Kind(VALUE_ARRAY); }, 1},
        {[] { return Num(1); }, [] { return RValue_MakePtr(nullptr); }, -1},
        {[] { return RValue_MakePtr(nullptr); }, [] { return Num(1); }, 1},
        {[] { return Kind(VALUE_UNSET); }, [] { return Str("a"); }, 1},
    };
    for (const Case& c : cases) {
        RValue lhs = c.lhs();
        RValue rhs = c.rhs();
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(RValue_Compare(&lhs, &rhs, g_MathEpsilon, true), c.expected);
        RValue_Free(&lhs);
        RValue_Free(&rhs);
    }
}

// Arrays and structs are equal only to themselves; two separate empty arrays give 1. The last
// argument chooses what a mismatch or a failed text conversion does: true reports an error, false
// returns 1. An unset operand is reported even with false.
TEST(Compare, IdentityOfArraysAndStructsAndTheErrors)
{
    RefDynamicArrayOfRValue* a = Array_New();
    RefDynamicArrayOfRValue* b = Array_New();
    RValue va = Kind(VALUE_ARRAY);
    // The value takes over the count that Array_New gave the array. No reference is added, and the
    // arrays are released by the Free calls at the end.
    va.arr = a;
    RValue vb = Kind(VALUE_ARRAY);
    vb.arr = b;
    EXPECT_EQ(RValue_Compare(&va, &va, g_MathEpsilon, true), 0);
    EXPECT_EQ(RValue_Compare(&va, &vb, g_MathEpsilon, true), 1);
    const RValue undefinedValue = RValue_MakeUndefined();
    EXPECT_EQ(RValue_Compare(&va, &undefinedValue, g_MathEpsilon, true), 1);

    // The struct lives on the stack, so vs only borrows it and must not be passed on to anything
    // that would delete it.
    ZVObjectBase object(0, VALUE_UNSET);
    RValue vs = Kind(VALUE_OBJECT);
    vs.obj = &object;
    EXPECT_EQ(RValue_Compare(&vs, &vs, g_MathEpsilon, true), 0);
    EXPECT_EQ(ErrorOf([&] { RValue_Compare(&vs, &va, g_MathEpsilon, true); }), "Illegal array use");
    EXPECT_EQ(RValue_Compare(&vs, &va, g_MathEpsilon, false), 1);
    EXPECT_EQ(RValue_Compare(&vs, &undefinedValue, g_MathEpsilon, true), -2);

    const RValue unset = Kind(VALUE_UNSET);
    const RValue one = Num(1);
    EXPECT_EQ(ErrorOf([&] { RValue_Compare(&unset, &one, g_MathEpsilon, false); }), "Cannot compare unset variables");
    EXPECT_EQ(ErrorOf([&] { RValue_Compare(&va, &unset, g_MathEpsilon, false); }), "Cannot compare unset variables");
    RValue text = Str("x");
    EXPECT_EQ(ErrorOf([&] { RValue_Compare(&one, &text, g_MathEpsilon, true); }),
              "unable to convert string \"x\" to float");
    EXPECT_EQ(RValue_Compare(&one, &text, g_MathEpsilon, false), 1);
    const RValue i32 = I32(1);
    EXPECT_EQ(ErrorOf([&] { RValue_Compare(&text, &i32, g_MathEpsilon, true); }),
              "unable to convert string \"x\" to int64");
    const RValue yes = RValue_MakeBool(true);
    EXPECT_EQ(ErrorOf([&] { RValue_Compare(&yes, &text, g_MathEpsilon, true); }),
              "unable to convert string \"x\" to bool");
    {
        // Under capture even a pair of unset values gets an answer, 0, instead of an exception.
        ErrorCaptureScope capture;
        EXPECT_EQ(RValue_Compare(&unset, &unset, g_MathEpsilon, true), 0);
    }
    g_ErrorHappened = false;
    RValue_Free(&text);
    a->Free();
    b->Free();
}

namespace {

// The copy ends at the current position, so call this straight after writing. Once the stream has
// been rewound with Seek(0, 0) the result is empty.
std::vector<uint8_t> Bytes(const CByteStream& stream)
{
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetPosition());
}

// Uses up the values passed in: each is copied into its slot and then freed, which leaves the new
// array as the holder of a string's record.
RefDynamicArrayOfRValue* NewArray(std::vector<RValue> values)
{
    RefDynamicArrayOfRValue* array = Array_New();
    // One slot more than needed is allocated, so an empty list still has a usable first element.
    // The deep nesting test stores into elements[0] of such an array.
    array->elements = static_cast<RValue*>(MM_ALLOC(sizeof(RValue) * (values.size() + 1), true));
    for (size_t i = 0; i < values.size(); ++i) {
        // The slot is fresh memory; giving it a defined kind first means the copy never meets a
        // stray one.
        RValue_InitUnset(&array->elements[i]);
        RValue_Copy(&array->elements[i], &values[i]);
        RValue_Free(&values[i]);
    }
    array->length = static_cast<int32_t>(values.size());
    return array;
}

// Adds no reference: the value takes over the count the array already has.
RValue ArrayValue(RefDynamicArrayOfRValue* array)
{
    RValue v = Kind(VALUE_ARRAY);
    v.arr = array;
    return v;
}

// Frees a tree of arrays that nothing else holds.
void FreeTree(RValue* value)
{
    if (value->Kind() == VALUE_ARRAY && value->arr != nullptr) {
        RefDynamicArrayOfRValue* array = value->arr;
        for (int32_t i = 0; i < array->length; ++i)
            FreeTree(&array->elements[i]);
        // The recursion has already set the elements to undefined, so nothing in them is released
        // a second time. Counts are not consulted, which is why an array reached twice or
        // containing itself must not come here.
        array->Free();
    } else {
        RValue_Free(value);
    }
    *value = RValue_MakeUndefined();
}

} // namespace

TEST(SaveFormat, LayoutOfAnArrayOfTwoStrings)
{
    RValue value = ArrayValue(NewArray({Str("ab"), Str("")}));
    CByteStream stream;
    RValue_WriteToBuffer(&value, &stream);
    // Kinds and lengths are 32-bit words with the low byte first. The array is kind 2 and length
    // 2; each string is kind 1 followed by its characters and a zero, with no length or padding.
    // That makes 8 + 7 + 5 = 20 bytes, and the empty string still has its terminator.
    const std::vector<uint8_t> expected = {2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(stream), expected);
    value.arr->Free();
}

TEST(SaveFormat, RoundTripsOfEveryKind)
{
    // The pointer is kept because the nested array is freed on its own at the end, after the outer
    // one.
    RefDynamicArrayOfRValue* inner = NewArray({I64(-5), Str("in")});
    RValue value = ArrayValue(NewArray(
        {Num(2.5), RValue_MakeBool(true), Str("text"), Kind(VALUE_STRING), ArrayValue(inner), I32(-7), I64(INT64_MIN),
         RValue_MakeUndefined(), Kind(VALUE_NULL), Kind(VALUE_UNSET), RValue_MakePtr(reinterpret_cast<void*>(0x1234)),
         Kind(VALUE_OBJECT), Kind(VALUE_VEC3), Kind(VALUE_ARRAY)}));
    CByteStream stream;
    RValue_WriteToBuffer(&value, &stream);
    // Compared with the position after reading: a reader that took too few or too many bytes for
    // one kind would end somewhere else.
    const int32_t written = stream.GetPosition();
    stream.Seek(0, 0);
    RValue back;
    ASSERT_TRUE(RValue_ReadFromBuffer(&back, &stream));
    EXPECT_EQ(stream.GetPosition(), written);
    ASSERT_EQ(back.Kind(), VALUE_ARRAY);
    EXPECT_EQ(back.arr->refCount, 1);
    EXPECT_EQ(back.arr->owner, 0);
    ASSERT_EQ(back.arr->length, 14);
    const RValue* e = back.arr->elements;
    EXPECT_EQ(Describe(e[0]), "0:2.50");
    EXPECT_EQ(Describe(e[1]), "13:1");
    EXPECT_EQ(Describe(e[2]), "1:text");
    EXPECT_EQ(Describe(e[3]), "1:"); // a string without text comes back empty
    EXPECT_EQ(Describe(e[4]), "2:[ -5,\"in\" ]");
    EXPECT_EQ(Describe(e[5]), "7:-7");
    EXPECT_EQ(Describe(e[6]), "10:-9223372036854775808");
    EXPECT_EQ(e[7].Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(e[8].Kind(), VALUE_NULL);
    EXPECT_EQ(e[9].kind, VALUE_UNSET);
    // A pointer comes back whole as a handle that owns nothing; structs and vectors cannot come
    // back from a file (their objects are not in it): they read as undefined, never as a struct
    // value without its object.
    EXPECT_EQ(e[10].Kind(), VALUE_PTR);
    EXPECT_EQ(e[10].v64, 0x1234);
    EXPECT_EQ(e[11].Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(e[12].Kind(), VALUE_UNDEFINED);
    // An array value without array is written as an empty array and reads back as one.
    EXPECT_EQ(e[13].Kind(), VALUE_ARRAY);
    // The layout has no place for flags, so the reader has to clear them itself on each element.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(e[i].flags, 0u);
    FreeTree(&back);
    value.arr->Free();
    inner->Free();
}

TEST(SaveFormat, SelfContainingArraysAreWrittenOnce)
{
    RefDynamicArrayOfRValue* array = NewArray({I32(1), I32(2)});
    RValue self = ArrayValue(array);
    // Replaces the 2 with a reference to the array itself. The writer has to notice the array it
    // is already inside, or it would never finish; the inner occurrence reads back as undefined.
    RValue_Copy(&array->elements[1], &self);
    CByteStream stream;
    RValue_WriteToBuffer(&self, &stream);
    stream.Seek(0, 0);
    RValue back;
    ASSERT_TRUE(RValue_ReadFromBuffer(&back, &stream));
    EXPECT_EQ(Describe(back), "2:[ 1,undefined ]");
    FreeTree(&back);
    // Breaks the cycle before the array is freed, so that Free does not come upon a reference to
    // the array it is freeing.
    array->elements[1] = RValue_MakeUndefined();
    array->Free();
}

TEST(SaveFormat, DamagedBuffersGiveUndefinedAndFalse)
{
    RValue value = ArrayValue(NewArray({Str("hello"), Num(1), ArrayValue(NewArray({I64(3)}))}));
    CByteStream stream;
    RValue_WriteToBuffer(&value, &stream);
    const std::vector<uint8_t> good = Bytes(stream);
    FreeTree(&value);

    // Every truncation of a good save fails cleanly.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(cut));
        // The stream is given the vector's memory, so bytes is declared first and outlives it. An
        // empty cut passes an explicit null with size 0.
        CByteStream shortStream(bytes.empty() ? nullptr : bytes.data(), static_cast<int64_t>(bytes.size()));
        RValue back;
        EXPECT_FALSE(RValue_ReadFromBuffer(&back, &shortStream)) << cut;
        EXPECT_EQ(back.Kind(), VALUE_UNDEFINED) << cut;
        // Even a refused read must not move past the bytes that were there.
        EXPECT_LE(shortStream.GetPosition(), static_cast<int32_t>(cut));
    }

    auto readBytes = [](std::vector<uint8_t> bytes, RValue* back) {
        CByteStream foreign(bytes.data(), static_cast<int64_t>(bytes.size()));
        return RValue_ReadFromBuffer(back, &foreign);
    };
    RValue back;
    // A huge or negative array length.
    EXPECT_FALSE(readBytes({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, &back));
    // These four bytes are -1 as an int32. The length in the case before is 2147483647, with only
    // four bytes behind it.
    EXPECT_FALSE(readBytes({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, &back));
    // A string without its terminator.
    EXPECT_FALSE(readBytes({1, 0, 0, 0, 'a', 'b'}, &back));
    EXPECT_EQ(back.Kind(), VALUE_UNDEFINED);
    // Nesting deeper than the save format allows.
    std::vector<uint8_t> deep;
    // Counting up to and including the limit gives kValueSaveMaxDepth + 1 nested arrays of one
    // element each.
    for (int i = 0; i <= kValueSaveMaxDepth; ++i)
        deep.insert(deep.end(), {2, 0, 0, 0, 1, 0, 0, 0});
    // The innermost element is undefined, a kind without payload. The bytes are thus complete, and
    // depth is the only ground for refusing them.
    deep.insert(deep.end(), {5, 0, 0, 0});
    EXPECT_FALSE(readBytes(deep, &back));
    EXPECT_EQ(back.Kind(), VALUE_UNDEFINED);
    // A kind word with high bits set keeps only words whose empty payload is sound.
    EXPECT_TRUE(readBytes({0, 0, 0, 0x01}, &back));
    // The fourth byte is the top of the kind word, which comes back unmasked. No payload follows
    // these four bytes, and the read still succeeds with a zero payload.
    EXPECT_EQ(back.kind, 0x01000000u);
    EXPECT_EQ(back.v64, 0);
    EXPECT_TRUE(readBytes({1, 0, 0, 0x01}, &back)); // a string kind with no text to read
    EXPECT_EQ(back.Kind(), VALUE_UNDEFINED);
    // Pointers keep all 64 bits (pointer_invalid's -1 among them); a struct's kind alone is
    // undefined; a pointer cut short is refused.
    EXPECT_TRUE(readBytes({3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, &back));
    EXPECT_EQ(back.Kind(), VALUE_PTR);
    EXPECT_EQ(back.v64, -1);
    EXPECT_EQ(back.flags, 0u);
    EXPECT_TRUE(readBytes({3, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x01, 0, 0, 0}, &back));
    // The fifth payload byte lands above bit 31, so a reader that kept only 32 bits would give
    // 0x12345678.
    EXPECT_EQ(back.v64, 0x112345678);
    EXPECT_TRUE(readBytes({6, 0, 0, 0}, &back));
    EXPECT_EQ(back.Kind(), VALUE_UNDEFINED);
    EXPECT_FALSE(readBytes({3, 0, 0, 0, 1, 2, 3}, &back));
    EXPECT_EQ(back.Kind(), VALUE_UNDEFINED);
}

TEST(SaveFormat, DeepArraysWrittenAtTheLimitReadBack)
{
    RValue root = ArrayValue(NewArray({}));
    RefDynamicArrayOfRValue* last = root.arr;
    // Builds a chain deeper than the format allows. The writer has to stop at a depth its own
    // reader accepts, because the read below must succeed.
    for (int i = 0; i < kValueSaveMaxDepth + 4; ++i) {
        RefDynamicArrayOfRValue* next = NewArray({});
        last->elements[0] = ArrayValue(next);
        Array_AddRef(next);
        // The length is raised only after the element is in place, so the array never counts a
        // slot that has not been filled.
        last->length = 1;
        last = next;
    }
    CByteStream stream;
    RValue_WriteToBuffer(&root, &stream);
    stream.Seek(0, 0);
    RValue back;
    EXPECT_TRUE(RValue_ReadFromBuffer(&back, &stream));
    FreeTree(&back);
    FreeTree(&root);
}
