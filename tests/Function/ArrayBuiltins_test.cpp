// The array built-ins, called through the function table on arrays made by the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "Code/Array.h"
#include "Code/GCTestSupport.h"
#include "Code/Object_Kinds.h"
#include "Code/RValue_Compare.h"
#include "Function/Function_Library.h"

namespace {

using namespace builtin_call;

// Makes a second counted reference to a value. Call frees its arguments, so an array that is still
// needed after the call has to be passed through this. The unset state gives RValue_Copy a defined
// target instead of indeterminate bytes.
RValue Ref(const RValue& v)
{
    RValue c;
    RValue_InitUnset(&c);
    RValue_Copy(&c, &v);
    return c;
}

// An array of the values, which it takes over.
RValue Arr(const std::vector<RValue>& values)
{
    // ArrayOf takes its own references, so the ones passed in are released afterwards. The vector
    // is const, hence the loop frees through a copy of each value; the copy shares the same string
    // or array.
    RValue a = ArrayOf(values);
    for (RValue copy : values)
        RValue_Free(&copy);
    return a;
}

// "[1,a,[2,3]]": reals as integers where they are, strings bare, other kinds by their kind name.
std::string Text(const RValue& v)
{
    // Nested arrays are printed by recursion without a check for cycles, so an array that contains
    // itself must not be passed. The cast drops fractions: use it for whole numbers.
    switch (v.Kind()) {
    case VALUE_REAL: return std::to_string(static_cast<long long>(v.real));
    case VALUE_STRING: return RValue_GetStringText(&v) != nullptr ? RValue_GetStringText(&v) : "";
    case VALUE_ARRAY: {
        std::string out = "[";
        for (int32_t i = 0; v.arr != nullptr && i < v.arr->length; ++i)
            out += (i > 0 ? "," : "") + Text(v.arr->elements[i]);
        return out + "]";
    }
    default: return RValue_KindName(&v);
    }
}

class ArrayBuiltins : public GCTest
{
protected:
    void SetUp() override
    {
        // The base class comes up first and goes down last, so the function table is filled and
        // emptied while the collector's test setup is in place.
        GCTest::SetUp();
        Function_FreeAll();
        Array_RegisterBuiltins();
        // The equality test depends on this value: 1 and 1.000001 differ by 0.000001, which is
        // below it, and so count as equal.
        g_MathEpsilon = 0.00001;
    }
    void TearDown() override
    {
        Function_FreeAll();
        GCTest::TearDown();
    }
};

TEST_F(ArrayBuiltins, WholeArrayOperations)
{
    // Each row calls one built-in on a fresh array and checks the array itself. Inserting 7 at
    // index 5 of [1] fills indices 1 to 4 with 0 first. Deleting at index 3, the length, is
    // allowed and removes nothing; a count past the end is cut off, even at 2147483647, where
    // index plus count would overflow 32 bits.
    struct Case
    {
        std::vector<double> start;
        const char* name;
        std::vector<double> args; // after the array
        const char* expected;
    };
    const Case cases[] = {
        {{9}, "array_push", {1, 2, 3}, "[9,1,2,3]"},     {{1, 2, 3}, "array_insert", {1, 7, 8}, "[1,7,8,2,3]"},
        {{1}, "array_insert", {5, 7}, "[1,0,0,0,0,7]"},  {{1, 2, 3}, "array_insert", {1}, "[1,2,3]"},
        {{1, 2, 3}, "array_delete", {1, 10}, "[1]"},     {{1, 2, 3}, "array_delete", {3, 1}, "[1,2,3]"},
        {{1, 2, 3}, "array_delete", {1, -5}, "[1,2,3]"}, {{1, 2, 3}, "array_delete", {1, 2147483647}, "[1]"},
        {{1, 2, 3}, "array_delete", {0, 1}, "[2,3]"},    {{1, 2, 3}, "array_resize", {-4}, "[]"},
        {{1}, "array_resize", {3}, "[1,0,0]"},           {{1, 2}, "array_set", {5, 1}, "[1,2,0,0,0,1]"},
        {{3, 1, 2}, "array_sort", {1}, "[1,2,3]"},       {{3, 1, 2}, "array_sort", {0}, "[3,2,1]"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> elements;
        for (double x : c.start)
            elements.push_back(Real(x));
        RValue a = Arr(elements);
        // The array goes in as a reference, because `a` is printed after Call has freed the
        // arguments.
        std::vector<RValue> args = {Ref(a)};
        for (double x : c.args)
            args.push_back(Real(x));
        RValue result = Call(c.name, args);
        RValue_Free(&result);
        EXPECT_EQ(Text(a), c.expected) << c.name;
    }
    RValue a = Arr({Real(1), Real(2), Real(3), Real(4)});
    // Copies three elements from index 0 to index 1 of the same array. Copying front to back would
    // overwrite the 2 before it is read and give [1,1,1,1].
    Call("array_copy", {Ref(a), Real(1), Ref(a), Real(0), Real(3)});
    EXPECT_EQ(Text(a), "[1,1,2,3]") << "an overlapping copy toward higher indices";

    RValue p = Arr({Real(1), Str("a")});
    RValue popped = Call("array_pop", {Ref(p)});
    EXPECT_EQ(Text(popped), "a");
    EXPECT_EQ(Text(p), "[1]");
    RValue_Free(&popped);
    RValue e = Arr({});
    EXPECT_EQ(Call("array_pop", {Ref(e)}).Kind(), VALUE_UNDEFINED);
}

TEST_F(ArrayBuiltins, CreateLengthsAndElementAccess)
{
    RValue three = Call("array_create", {Real(3)});
    EXPECT_EQ(Text(three), "[0,0,0]");
    RValue none = Call("array_create", {Real(0), Str("x")});
    EXPECT_EQ(Text(none), "[]");
    RValue shared = Call("array_create", {Real(2), Str("x")});
    ASSERT_EQ(Text(shared), "[x,x]");
    EXPECT_EQ(shared.arr->elements[0].str, shared.arr->elements[1].str) << "one string, shared";

    // The two built-ins treat a value that is no array differently: array_length answers
    // undefined, array_height_2d answers 0.
    EXPECT_EQ(Call("array_length", {Real(5)}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(CallReal("array_length", {Ref(three)}), 3);
    EXPECT_EQ(CallReal("array_height_2d", {Real(5)}), 0);
    EXPECT_EQ(CallReal("array_length_2d", {Ref(three), Real(5)}), 0);

    RValue a = Arr({Real(1), Real(2)});
    // The pre form returns the value just written, the post form the one it replaced: writing 7
    // gives 7, then writing 8 gives 7 and leaves 8 in the array.
    EXPECT_EQ(CallReal("array_set_pre", {Ref(a), Real(0), Real(7)}), 7);
    EXPECT_EQ(CallReal("array_set_post", {Ref(a), Real(0), Real(8)}), 7);
    EXPECT_EQ(CallReal("array_get", {Ref(a), Real(0)}), 8);

    RValue grid = Arr({});
    Call("array_set_2D", {Ref(grid), Real(1), Real(2), Str("x")});
    EXPECT_EQ(Text(grid), "[0,[0,0,x]]") << "the outer array grows with 0, element 1 becomes an array";
    EXPECT_EQ(CallText("array_get_2D", {Ref(grid), Real(1), Real(2)}), "x");
    EXPECT_EQ(CallText("array_set_2D_post", {Ref(grid), Real(1), Real(2), Str("y")}), "x");
    EXPECT_EQ(CallText("array_set_2D_pre", {Ref(grid), Real(1), Real(0), Str("z")}), "z");
    EXPECT_EQ(Text(grid), "[0,[z,0,y]]");
    EXPECT_EQ(CallReal("array_length_2d", {Ref(grid), Real(1)}), 3);
}

TEST_F(ArrayBuiltins, Messages)
{
    RValue a = Arr({Real(1), Real(2)});
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    // Messages are compared exactly, down to the spelling of 2D or 2d, which differs between
    // errors of the same built-in. The references in a row are freed by its one call, so a row
    // must not be run twice.
    const Case cases[] = {
        {"array_set", {Ref(a), Real(-1), Real(1)}, "array_set :: variable Index [-1] out of range [2]"},
        {"array_set", {Ref(a), Real(0)}, "array_set :: takes 3 arguments"},
        {"array_set", {Real(3), Real(0), Real(1)}, "array_set :: argument 0 is not an array"},
        {"array_set_post", {Ref(a), Real(0)}, "array_set_post :: takes 3 arguments"},
        {"array_set_post", {Real(3), Real(0), Real(1)}, "array_set_post :: argument 0 is not an array"},
        {"array_set_post", {Ref(a), Real(9), Real(1)}, "array_set_post :: variable Index [9] out of range [2]"},
        {"array_get", {Ref(a), Real(5)}, "array_get :: Index [5] out of range [2]"},
        {"array_get", {Real(5), Real(0)}, "array_get :: argument 0 is not an array 0(00000000)"},
        {"array_get_2D", {Ref(a), Real(0), Real(0)}, "array_get_2D :: first referenced entry is not an array"},
        {"array_get_2D", {Ref(a), Real(7), Real(0)}, "array_get_2d :: variable Index [7] out of range [2]"},
        {"array_set_2D", {Ref(a), Real(0), Real(0)}, "array_set_2d :: takes 4 arguments"},
        {"array_set_2D",
         {Ref(a), Real(-1), Real(0), Real(1)},
         "array_set_2D :: first referenced entry is not an array"},
        {"array_delete", {Ref(a), Real(4), Real(1)}, "array_delete :: index is not within the array bounds"},
        {"array_delete", {Ref(a), Real(-1), Real(1)}, "array_delete :: base index cannot be negative"},
        {"array_insert", {Ref(a), Real(-1), Real(1)}, "array_insert :: base index cannot be negative"},
        {"array_insert", {Real(1), Real(0), Real(1)}, "array_insert :: argument 0 is not an array"},
        {"array_copy", {Ref(a), Real(0), Real(5), Real(0), Real(1)}, "array_copy :: argument 2 is not an array"},
        {"array_copy", {Ref(a), Real(0)}, "array_copy :: takes 5 arguments"},
        {"array_equals", {Ref(a), Real(1)}, "array_equals :: argument 1 is not an array"},
        {"array_push", {Real(1), Real(1)}, "array_push :: argument 0 is not an array"},
        {"array_pop", {Real(1)}, "array_pop :: argument 0 is not an array"},
        {"array_resize", {Real(1), Real(1)}, "array_resize :: argument 0 is not an array"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.name, c.args), c.message) << c.name;

    RValue frozen = Arr({Real(1), Real(2)});
    // The flag goes on after the array is filled, since built-ins refuse to write once it is set.
    // The last check below shows that the refused calls changed no element.
    frozen.arr->arrayFlags |= ARRAY_IMMUTABLE;
    EXPECT_EQ(ErrorOf("array_pop", {Ref(frozen)}), "Unable to write to immutable array");
    EXPECT_EQ(ErrorOf("array_resize", {Ref(frozen), Real(0)}), "Unable to resize an immutable array");
    EXPECT_EQ(ErrorOf("array_delete", {Ref(frozen), Real(0), Real(1)}), "Unable to resize an immutable array");
    EXPECT_EQ(ErrorOf("array_push", {Ref(frozen), Real(3)}), "Unable to write to immutable array");
    EXPECT_EQ(Text(frozen), "[1,2]");
}

TEST_F(ArrayBuiltins, EqualityIncludingArraysThatContainThemselves)
{
    // Passes references, so x and y stay valid and can be compared again. The result must be of
    // the bool kind, whose truth value is read from the real field.
    auto equals = [&](const RValue& x, const RValue& y) {
        RValue r = Call("array_equals", {Ref(x), Ref(y)});
        EXPECT_EQ(r.Kind(), VALUE_BOOL);
        return r.real != 0.0;
    };
    EXPECT_TRUE(equals(Arr({Real(1), Arr({Real(2), Real(3)})}), Arr({Real(1), Arr({Real(2), Real(3)})})));
    EXPECT_TRUE(equals(Arr({Real(1)}), Arr({Real(1.000001)})));
    EXPECT_FALSE(equals(Arr({Real(1)}), Arr({Real(1), Real(2)})));
    EXPECT_FALSE(equals(Arr({Str("a")}), Arr({Str("b")})));

    RValue a = Arr({Real(1)});
    RValue b = Arr({Real(1)});
    RValue c = Arr({Real(2)});
    // Comparing a with b leads from element 1 back to a and b, so the built-in has to recognise a
    // pair it is already comparing or it would not end. c differs from a at element 0, 2 against
    // 1.
    for (RValue* x : {&a, &b, &c})
        Array_SetElementAt(x, x, nullptr, 1); // each holds itself at index 1
    EXPECT_TRUE(equals(a, b));
    EXPECT_FALSE(equals(a, c));
    EXPECT_TRUE(equals(a, a));
}

// A comparison method: y - x (descending), or one that answers at random and empties the array.
RValue* s_sorted = nullptr;
// For the pair (1, 3) the answer is 3 - 1 = 2. A positive answer puts the second value first, so
// [1,3,2] becomes [3,2,1].
void Descending(RValue* result, CInstance*, CInstance*, int32_t, RValue* args)
{
    *result = RValue_MakeReal(RValue_ToReal(&args[1]) - RValue_ToReal(&args[0]));
}
// Answers -1, 0 or 1 with no regard to its arguments, so the answers can contradict each other.
// The generator starts from a fixed number, which makes a failing run repeatable; its unsigned
// arithmetic wraps by definition.
void Unruly(RValue* result, CInstance*, CInstance*, int32_t, RValue*)
{
    static uint32_t state = 12345;
    state = state * 1103515245u + 12345u;
    // Sets the array under sort to 0 to 3 elements in the middle of the sort. Once its length is 0
    // it is left alone.
    if (s_sorted != nullptr && s_sorted->arr->length > 0)
        Array_Resize(s_sorted->arr, (state >> 8) % 4);
    *result = RValue_MakeReal(static_cast<int32_t>(state >> 16) % 3 - 1);
}

// Wraps a native function as a method value that array_sort accepts in place of the 1 or 0 for the
// direction. All 64 bits are cleared before the pointer is stored, so none stay undefined where
// pointers are shorter.
RValue MethodValue(BuiltinFunction function)
{
    RValue m;
    m.v64 = 0;
    m.obj = ScriptRef_NewNative(function, 2, false);
    m.flags = 0;
    m.kind = VALUE_OBJECT;
    return m;
}

TEST_F(ArrayBuiltins, SortWithAComparisonMethodStaysSafe)
{
    RValue a = Arr({Real(1), Real(3), Real(2)});
    Call("array_sort", {Ref(a), MethodValue(Descending)});
    EXPECT_EQ(Text(a), "[3,2,1]");

    std::vector<RValue> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(Real(i));
    RValue b = Arr(many);
    // Unruly reaches the array through this pointer. It is set for this one sort and cleared
    // straight after, so it does not outlast the local `b`.
    s_sorted = &b;
    Call("array_sort", {Ref(b), MethodValue(Unruly)});
    s_sorted = nullptr;
    // Whatever the method answered and did to the array, the array holds its 200 values.
    ASSERT_EQ(b.arr->length, 200);
    // The values 0 to 199 serve as indices here. If each of the 200 counters ends at 1, the array
    // is a reordering of its first contents, with nothing lost or doubled.
    std::vector<int> seen(200, 0);
    for (int32_t i = 0; i < 200; ++i)
        ++seen[static_cast<size_t>(b.arr->elements[i].real)];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 200);
}

TEST_F(ArrayBuiltins, AWriteReferenceDoesNotOutliveItsElement)
{
    RValue a = Arr({Real(1), Real(2)});
    // The third argument asks for a reference to the element instead of its value, which comes
    // back as a pointer kind. Element 0 holds the number 1 until the write through the reference
    // turns it into an array.
    RValue ref = Call("array_get", {Ref(a), Real(0), RValue_MakeBool(true)});
    ASSERT_EQ(ref.Kind(), VALUE_PTR);
    EXPECT_EQ(ErrorOf("array_set", {ref, Real(1), Real(5)}), "");
    EXPECT_EQ(Text(a), "[[0,5],2]") << "the write went through the reference into the nested array";

    // The array shrinks past the element: the reference is refused, nothing is written.
    Call("array_resize", {Ref(a), Real(0)});
    EXPECT_EQ(ErrorOf("array_set", {ref, Real(1), Real(6)}),
              "array_set :: argument 0 refers to an array element that no longer exists");
    // A made-up cell address is never followed.
    RValue bogus = RValue_MakePtr(&ref);
    EXPECT_EQ(ErrorOf("array_get", {bogus, Real(0)}),
              "array_get :: argument 0 refers to an array element that no longer exists");
}

} // namespace
