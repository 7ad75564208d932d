/*
 * Drives element reads, writes and copies on script arrays held in two variables, a and b, and
 * checks both the values and the array behind them. Whether a write changes an array in place or
 * copies it first depends on g_CurrentArrayOwner, the owner stored in the array and, for
 * Array_SetElement, the reference count, so tests change the owner between steps. Index failures
 * show up in ArrayIndexError, which has to be cleared before a call if its flag is to prove
 * anything. Other failures are raised as errors, whose text ErrorOf returns.
 */
#include <gtest/gtest.h>

#include <climits>

#include "Code/Array.h"
#include "ObjectTestSupport.h"

namespace {

class ArrayTest : public ObjectTest
{
protected:
    void TearDown() override
    {
        // Both cells are released before the base fixture is torn down. A test that puts a value
        // of its own into a or b can therefore leave it there.
        RValue_Free(&a);
        RValue_Free(&b);
        ObjectTest::TearDown();
    }

    // a holds [10, 11, 12] made under owner 1.
    void MakeA()
    {
        // The first write turns the unset cell into an array, and each later one grows it by one.
        for (int32_t i = 0; i < 3; ++i) {
            RValue v = RValue_MakeReal(10.0 + i);
            Array_SetElement(&a, &v, nullptr, i);
        }
    }

    double Read(RValue* cell, int32_t index)
    {
        RValue out = Unset();
        // A failed read is only recorded and the helper still returns. It hands back real without
        // looking at the kind, so it suits elements known to be numbers.
        EXPECT_TRUE(Array_GetElement(&out, cell, nullptr, index, false, false));
        return out.real;
    }

    RValue a = Unset();
    RValue b = Unset();
};

TEST_F(ArrayTest, WritingPastTheEndOfAnUndefinedVariableMakesAnArrayFilledWithZeros)
{
    a = RValue_MakeUndefined();
    a.flags = PROPERTY_ENUMERABLE;
    RValue v = RValue_MakeReal(7.0);
    Array_SetElement(&a, &v, nullptr, 5);
    ASSERT_EQ(a.Kind(), VALUE_ARRAY);
    EXPECT_EQ(a.flags, PROPERTY_ENUMERABLE); // the flags word is kept
    // The length becomes the written index plus one, 5 + 1 = 6, and the gap 0 to 4 is filled with
    // real zeros rather than undefined.
    ASSERT_EQ(a.arr->length, 6);
    EXPECT_EQ(a.arr->owner, 1);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a.arr->elements[i].Kind(), VALUE_REAL);
        EXPECT_EQ(a.arr->elements[i].real, 0.0);
    }
    EXPECT_EQ(a.arr->elements[5].real, 7.0);
}

// b = a, then b[0] = 99 under some owner, with the array shared (count 2) or not (count 1).
struct CopyOnWriteCase
{
    const char* name;
    // Goes into g_CurrentArrayOwner just before the write; the array itself was made under owner
    // 1.
    int64_t writeOwner;
    bool shared;
    // True when the writing variable must end up with a different array from the one it started
    // with.
    bool copies;
};

TEST_F(ArrayTest, SetElementCopiesOnlyASharedArrayOfAnotherOwner)
{
    const CopyOnWriteCase cases[] = {
        {"same owner, shared", 1, true, false},
        {"other owner, shared", 2, true, true},
        {"other owner, only holder", 2, false, false},
    };
    for (const CopyOnWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round left its own writeOwner here, and MakeA needs owner 1 again for the
        // cases to mean what they say.
        g_CurrentArrayOwner = 1;
        RValue_Free(&a);
        RValue_Free(&b);
        a = Unset();
        b = Unset();
        MakeA();
        RefDynamicArrayOfRValue* original = a.arr;
        RValue* writer = &a;
        if (c.shared) {
            // kNoArrayIndex assigns the whole value, so b takes a reference to the same array and
            // no elements are copied.
            Array_SetElement(&b, &a, nullptr, kNoArrayIndex);
            EXPECT_EQ(original->refCount, 2);
            writer = &b;
        }
        g_CurrentArrayOwner = c.writeOwner;
        RValue v = RValue_MakeReal(99.0);
        Array_SetElement(writer, &v, nullptr, 0);
        EXPECT_EQ(writer->arr != original, c.copies);
        EXPECT_EQ(Read(writer, 0), 99.0);
        // Element 2 was not written, so 12 must survive either way: in place, or carried over by
        // the copy.
        EXPECT_EQ(Read(writer, 2), 12.0);
        if (c.copies) {
            EXPECT_EQ(writer->arr->owner, 2);
            EXPECT_EQ(writer->arr->refCount, 1);
            EXPECT_EQ(original->refCount, 1); // the copy took the writer's reference
            EXPECT_EQ(Read(&a, 0), 10.0);
        } else if (c.shared) {
            // The array was not split, so the write made through b shows in a.
            EXPECT_EQ(Read(&a, 0), 99.0);
        }
    }
}

// Array_SetElement leaves an array with one holder in place for any owner; this path looks at the
// owner alone, so owner 3 against 1 is enough to copy at count 1.
TEST_F(ArrayTest, GetElementForWriteWithGrowCopiesWheneverTheOwnerDiffers)
{
    MakeA();
    RefDynamicArrayOfRValue* original = a.arr;
    ASSERT_EQ(original->refCount, 1);

    // Same owner: no copy, the array grows to hold the index and out points at the element.
    RValue out = Unset();
    ASSERT_TRUE(Array_GetElement(&out, &a, nullptr, 4, true, true));
    EXPECT_EQ(a.arr, original);
    EXPECT_EQ(original->length, 5);
    ASSERT_EQ(out.Kind(), VALUE_PTR);
    // With both flags true, out holds the address of the cell inside the element block, not a
    // value. It is valid only until that block moves, so use it before the outer array grows
    // again.
    auto* element = static_cast<RValue*>(out.ptr);
    EXPECT_EQ(element, &original->elements[4]);
    // A non-array element becomes an inner array: this is how a[i][j] = v reaches it.
    EXPECT_EQ(element->Kind(), VALUE_ARRAY);
    EXPECT_EQ(g_CurrentArrayContainer, original);
    RValue v = RValue_MakeReal(5.0);
    Array_SetElement(element, &v, nullptr, 1);
    EXPECT_EQ(element->arr->length, 2);

    // Another owner, although the array has a single holder: copied.
    g_CurrentArrayOwner = 3;
    ASSERT_TRUE(Array_GetElement(&out, &a, nullptr, 0, true, true));
    EXPECT_NE(a.arr, original);
    EXPECT_EQ(a.arr->owner, 3);
    EXPECT_EQ(a.arr->length, 5);
    EXPECT_EQ(a.arr->elements[4].arr, original->elements[4].arr); // elements are shared copies
    // One reference comes from the original's element and one from the copy's.
    EXPECT_EQ(original->elements[4].arr->refCount, 2);
}

TEST_F(ArrayTest, IndicesOutsideTheArrayFillTheIndexError)
{
    MakeA();
    // INT_MIN itself is left out because it is kNoArrayIndex, which reads the whole value instead
    // of an element.
    for (int32_t index : {-1, 3, INT_MAX, INT_MIN + 1}) {
        SCOPED_TRACE(index);
        ArrayIndexError_Clear();
        // Starting from 42 shows that a failed read overwrites out with 0 instead of leaving it
        // alone.
        RValue out = RValue_MakeReal(42.0);
        EXPECT_FALSE(Array_GetElement(&out, &a, nullptr, index, false, false));
        EXPECT_EQ(out.Kind(), VALUE_REAL);
        EXPECT_EQ(out.real, 0.0);
        EXPECT_TRUE(ArrayIndexError.set);
        EXPECT_EQ(ArrayIndexError.index, index);
        EXPECT_EQ(ArrayIndexError.index2, 0);
        EXPECT_EQ(ArrayIndexError.length, 3);
        EXPECT_EQ(ArrayIndexError.length2, -1);
    }

    // A variable holding an array kind with no array at all reports length 0.
    b.kind = VALUE_ARRAY;
    b.arr = nullptr;
    RValue out = Unset();
    EXPECT_FALSE(Array_GetElement(&out, &b, nullptr, 0, false, false));
    EXPECT_EQ(ArrayIndexError.length, 0);
}

TEST_F(ArrayTest, NegativeAndHugeWritesStoreNothing)
{
    MakeA();
    RefDynamicArrayOfRValue* array = a.arr;
    RValue v = RValue_MakeReal(1.0);
    // kArrayMaxLength is already refused as an index. For INT_MAX the needed length, index + 1,
    // does not fit in int32_t, so the refusal has to come before that sum is formed.
    for (int32_t index : {-1, kArrayMaxLength, INT_MAX - 1, INT_MAX}) {
        SCOPED_TRACE(index);
        ArrayIndexError_Clear();
        Array_SetElement(&a, &v, nullptr, index);
        EXPECT_TRUE(ArrayIndexError.set);
        EXPECT_EQ(ArrayIndexError.index, index);
        EXPECT_EQ(a.arr, array);
        EXPECT_EQ(array->length, 3);

        // Cleared again so that the flag checked below comes from the growing read and not from
        // the write above.
        ArrayIndexError_Clear();
        RValue out = Unset();
        EXPECT_FALSE(Array_GetElement(&out, &a, nullptr, index, true, true));
        EXPECT_TRUE(ArrayIndexError.set);
        EXPECT_EQ(array->length, 3);
    }
    EXPECT_EQ(Read(&a, 2), 12.0);
}

TEST_F(ArrayTest, IndexingANonArray)
{
    a = RValue_MakeReal(4.0);
    RValue out = Unset();
    EXPECT_EQ(ErrorOf([&] { Array_GetElement(&out, &a, nullptr, 0, false, false); }),
              "trying to index a variable which is not an array");
    // The whole-value index reads the number itself.
    EXPECT_TRUE(Array_GetElement(&out, &a, nullptr, kNoArrayIndex, false, false));
    EXPECT_EQ(out.real, 4.0);
    // With error capture the read goes on with the whole value.
    {
        ErrorCaptureScope capture;
        out = Unset();
        EXPECT_TRUE(Array_GetElement(&out, &a, nullptr, 2, false, false));
        EXPECT_EQ(out.real, 4.0);
    }
    // Indexing for write turns the variable into an array.
    ASSERT_TRUE(Array_GetElement(&out, &a, nullptr, 2, true, true));
    EXPECT_EQ(a.Kind(), VALUE_ARRAY);
    EXPECT_EQ(a.arr->length, 3);
}

TEST_F(ArrayTest, ElementAt)
{
    MakeA();
    ASSERT_NE(Array_ElementAt(&a, 2), nullptr);
    EXPECT_EQ(Array_ElementAt(&a, 2)->real, 12.0);
    EXPECT_EQ(Array_ElementAt(&a, 3), nullptr);
    EXPECT_EQ(Array_ElementAt(&a, -1), nullptr);
    RValue number = RValue_MakeReal(1.0);
    // A number gives null without an error, while an unset cell raises one.
    EXPECT_EQ(Array_ElementAt(&number, 0), nullptr);
    RValue unset = Unset();
    EXPECT_EQ(ErrorOf([&] { Array_ElementAt(&unset, 0); }), "ARRAY argument is unset");
}

TEST_F(ArrayTest, ImmutableArraysRefuseWrites)
{
    MakeA();
    // Set only after filling, since the flag would make MakeA's own writes fail.
    a.arr->arrayFlags |= ARRAY_IMMUTABLE;
    RValue v = RValue_MakeReal(0.5);
    EXPECT_EQ(ErrorOf([&] { Array_SetElement(&a, &v, nullptr, 0); }), "Unable to write to immutable array");
    EXPECT_EQ(Read(&a, 0), 10.0);
}

TEST_F(ArrayTest, ValuesFromInsideTheArrayOrTheVariableItself)
{
    // a[5] = a[0]: the value lives in the element block that the growth moves.
    MakeA();
    RValue text;
    RValue_InitString(&text, "moved");
    text.flags = 0;
    Array_SetElement(&a, &text, nullptr, 0);
    // Dropping the local reference leaves the string held by array elements alone, so the count of
    // 2 below is exactly elements 0 and 5.
    RValue_Free(&text);
    Array_SetElement(&a, &a.arr->elements[0], nullptr, 5);
    EXPECT_STREQ(RValue_GetStringText(&a.arr->elements[5]), "moved");
    EXPECT_EQ(a.arr->elements[5].str->refCount, 2);

    // b[1] = b while b holds a number: the number is stored.
    b = RValue_MakeReal(3.0);
    // Source and target are one cell, so the number has to be taken out before the cell is turned
    // into an array.
    Array_SetElement(&b, &b, nullptr, 1);
    ASSERT_EQ(b.Kind(), VALUE_ARRAY);
    EXPECT_EQ(b.arr->elements[1].real, 3.0);
}

TEST_F(ArrayTest, CopyCopiesElementsAndDropsOneReference)
{
    MakeA();
    RValue text;
    RValue_InitString(&text, "s");
    text.flags = 0;
    Array_SetElement(&a, &text, nullptr, 1);
    RValue_Free(&text);
    // Array_Copy takes one reference away from its source. The extra one here brings the count to
    // 2, so it ends at 1, the reference a still holds.
    Array_AddRef(a.arr);

    RefDynamicArrayOfRValue* copy = Array_Copy(a.arr, 9);
    EXPECT_EQ(a.arr->refCount, 1);
    EXPECT_EQ(copy->refCount, 1);
    // The owner is the argument, not g_CurrentArrayOwner.
    EXPECT_EQ(copy->owner, 9);
    ASSERT_EQ(copy->length, 3);
    EXPECT_EQ(copy->elements[1].str, a.arr->elements[1].str);
    EXPECT_EQ(copy->elements[1].str->refCount, 2);
    EXPECT_EQ(Array_Copy(nullptr, 1), nullptr);
}

} // namespace
