/*
 * Checks who owns what a value points to: string records are counted and freed with their last
 * holder, arrays are counted but freed explicitly, and a pointer's object is deleted only through
 * a value flagged as its owner. Further tests cover error reporting, the stack of collector
 * contexts with its object table, property cells found through a prototype, and the pool of value
 * cells. Counts are checked through raw pointers kept beside the values, so the order of the frees
 * matters. Tests that touch globals put them back before they end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

RValue MakeString(const char* text)
{
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}

// Takes over the count from Array_New without adding one, so a further holder needs Array_AddRef.
RValue MakeArrayValue(RefDynamicArrayOfRValue* array)
{
    RValue v;
    v.arr = array;
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    return v;
}

TEST(RValue, IsSixteenBytesWithTheReferenceKinds)
{
    // Code that steps through arrays of values depends on this size, as does the 16-byte alignment
    // checked for pool cells.
    EXPECT_EQ(sizeof(RValue), 16u);
    for (uint32_t kind = 0; kind <= VALUE_ITERATOR; ++kind)
        EXPECT_EQ(RValue_IsReferenceKind(kind), kind == VALUE_STRING || kind == VALUE_ARRAY || kind == VALUE_OBJECT)
            << kind;
    EXPECT_FALSE(RValue_IsReferenceKind(VALUE_UNSET));
    // The high byte of the kind word travels with the value but takes no part in kind tests.
    EXPECT_TRUE(RValue_IsReferenceKind(0xAB000000u | VALUE_STRING));
}

TEST(RValue, StringCopiesShareOneRecordFreedAtTheLastRelease)
{
    RValue a = MakeString("hello");
    // Kept so that the count can still be read after a lets go. It is dangling once b has been
    // freed as well.
    StringRecord* record = a.str;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->refCount, 1);
    EXPECT_EQ(record->length, 5u);

    RValue b;
    RValue_InitUnset(&b);
    RValue_Copy(&b, &a);
    EXPECT_EQ(b.str, record);
    EXPECT_EQ(record->refCount, 2);

    RValue_Free(&a);
    // Freeing clears the pointer in the value, so a no longer leads to the record that b still
    // holds.
    EXPECT_EQ(a.str, nullptr);
    EXPECT_EQ(record->refCount, 1);
    EXPECT_STREQ(RValue_GetStringText(&b), "hello");
    RValue_Free(&b); // frees the record; AddressSanitizer reports any second free
}

// A null text still gets a record, with null text and length 0. RValue_GetStringText returns null
// both for it and for a value that is no string, so null alone does not tell the two apart.
TEST(RValue, NullTextsMakeEmptyRecords)
{
    RValue v = MakeString(nullptr);
    ASSERT_NE(v.str, nullptr);
    EXPECT_EQ(v.str->text, nullptr);
    EXPECT_EQ(v.str->length, 0u);
    EXPECT_EQ(RValue_GetStringText(&v), nullptr);
    RValue_Free(&v);

    RValue number = RValue_MakeReal(1.0);
    EXPECT_EQ(RValue_GetStringText(&number), nullptr);
}

TEST(RValue, SetStringOverAnArrayReleasesItsCountAndClearsFlags)
{
    RefDynamicArrayOfRValue* array = Array_New();
    RValue cell = MakeArrayValue(array);
    cell.flags = PROPERTY_ENUMERABLE | PROPERTY_WRITABLE;
    // The count is now 2: one from Array_New, held by the cell, and one for the other holder.
    // Overwriting the cell must give back exactly the first.
    Array_AddRef(array); // a second holder elsewhere
    ASSERT_EQ(array->refCount, 2);

    RValue_SetString(&cell, "text");
    EXPECT_EQ(array->refCount, 1);
    EXPECT_EQ(cell.Kind(), VALUE_STRING);
    EXPECT_EQ(cell.flags, 0u);
    EXPECT_STREQ(RValue_GetStringText(&cell), "text");
    RValue_Free(&cell);
    array->Free();
}

TEST(RValue, KindNames)
{
    struct Case
    {
        uint32_t kind;
        const char* name;
    };
    const Case cases[] = {
        {VALUE_REAL, "number"}, {VALUE_STRING, "string"},       {VALUE_ARRAY, "array"},       {VALUE_PTR, "ptr"},
        {VALUE_VEC3, "vec3"},   {VALUE_UNDEFINED, "undefined"}, {VALUE_INT32, "int32"},       {VALUE_VEC4, "vec4"},
        {VALUE_VEC44, "vec44"}, {VALUE_INT64, "int64"},         {VALUE_ACCESSOR, "accessor"}, {VALUE_NULL, "null"},
        {VALUE_BOOL, "bool"},   {VALUE_ITERATOR, "iterator"},   {VALUE_UNSET, "unknown"},     {15, "unknown"},
    };
    for (const Case& c : cases) {
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = c.kind;
        EXPECT_STREQ(RValue_KindName(&v), c.name) << c.kind;
    }

    RValue object;
    // With a null object the name has to be found without reading m_kindIndex; it falls back to
    // "struct".
    object.obj = nullptr;
    object.flags = 0;
    object.kind = VALUE_OBJECT;
    EXPECT_STREQ(RValue_KindName(&object), "struct");
    ZVObjectBase method(0, VALUE_UNSET);
    // The value's kind stays VALUE_OBJECT throughout. Only the object's own kind index turns the
    // name into "method" and back.
    method.m_kindIndex = OBJECT_KIND_SCRIPTREF;
    object.obj = &method;
    EXPECT_STREQ(RValue_KindName(&object), "method");
    method.m_kindIndex = OBJECT_KIND_STRUCT;
    EXPECT_STREQ(RValue_KindName(&object), "struct");
}

TEST(RValue, AssignToItselfChangesNothing)
{
    RValue v = MakeString("same");
    StringRecord* record = v.str;
    // The record has a single holder, so releasing the old value before taking the new one would
    // free the text being assigned.
    v.Assign(v);
    EXPECT_EQ(v.str, record);
    EXPECT_EQ(record->refCount, 1);
    RValue_Free(&v);
}

TEST(RValue, AssignKeepsArrayCountsOnePerHolder)
{
    RefDynamicArrayOfRValue* array = Array_New(); // count 1: held by `a`
    RValue a = MakeArrayValue(array);
    RValue b;
    RValue_InitUnset(&b);
    b.Assign(a);
    EXPECT_EQ(array->refCount, 2);

    // Assigning the array over a cell that holds the only other reference to it.
    b.Assign(a);
    EXPECT_EQ(array->refCount, 2);
    // Both cells already hold the array, so one reference is taken and one given back, and the
    // count stays at 2.
    a.Assign(b);
    EXPECT_EQ(array->refCount, 2);

    RValue_Free(&a);
    RValue_Free(&b);
    EXPECT_EQ(array->refCount, 0); // nothing is freed at zero: arrays belong to the collector
    array->Free();
}

TEST(RValue, AssignFromInsideTheReleasedValue)
{
    // The source cell lives inside the array that the destination releases.
    RefDynamicArrayOfRValue* array = Array_New();
    array->elements = static_cast<RValue*>(MemoryManager_Alloc(sizeof(RValue), __FILE__, __LINE__, true));
    array->length = 1;
    RValue_InitString(&array->elements[0], "inner");
    array->elements[0].flags = 0;
    RValue holder = MakeArrayValue(array);

    // Releasing the array first could destroy the very cell being read, so the string must be
    // taken before the old value is let go. Its count then is 2: the holder and the array's
    // element.
    holder.Assign(array->elements[0]);
    EXPECT_STREQ(RValue_GetStringText(&holder), "inner");
    EXPECT_EQ(holder.str->refCount, 2);
    RValue_Free(&holder);
    array->Free();
}

// Counts its deletions in an int owned by the test, which can still be read after the object is
// gone. The virtual destructor makes a delete through RValueOwnedObject arrive here.
class CountedPointee : public RValueOwnedObject
{
public:
    explicit CountedPointee(int* deaths) : m_deaths(deaths) {}
    ~CountedPointee() override { ++*m_deaths; }

private:
    int* m_deaths;
};

TEST(RValue, OwnedPointersAreDeletedOnceAndOnlyWhenOwned)
{
    int deaths = 0;
    auto* pointee = new CountedPointee(&deaths);
    // RValue_MakePtr alone does not make the value an owner, so freeing it leaves the object alive
    // for the rest of the test.
    RValue borrowed = RValue_MakePtr(pointee);
    RValue_Free(&borrowed);
    EXPECT_EQ(deaths, 0);

    RValue owned = RValue_MakePtr(pointee);
    owned.flags = PROPERTY_OWNED_POINTER;
    RValue copy;
    RValue_InitUnset(&copy);
    RValue_Copy(&copy, &owned); // a copy borrows the pointee
    EXPECT_EQ(copy.flags & PROPERTY_OWNED_POINTER, 0u);
    RValue_Free(&copy);
    EXPECT_EQ(deaths, 0);
    RValue_Free(&owned);
    EXPECT_EQ(deaths, 1);
}

TEST(RValue, StringHelpers)
{
    // Two nulls give null and no allocation; with one null the result is a new copy of the other
    // text, which the caller frees.
    EXPECT_EQ(String_Concat(nullptr, nullptr), nullptr);
    char* left = String_Concat("ab", nullptr);
    char* right = String_Concat(nullptr, "cd");
    char* both = String_Concat("ab", "cd");
    EXPECT_STREQ(left, "ab");
    EXPECT_STREQ(right, "cd");
    EXPECT_STREQ(both, "abcd");
    MemoryManager_Free(left);
    MemoryManager_Free(right);
    MemoryManager_Free(both);

    // Starts at 99 so that the zero below must have been written by the call.
    uint32_t length = 99;
    EXPECT_EQ(String_DuplicateWithLength(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);

    StringRecord* record = StringRecord::CreateWithLength(3);
    // Four bytes are copied, three characters and the terminator: a record of length 3 has room
    // for one more byte than its length.
    std::memcpy(record->text, "xyz", 4);
    EXPECT_EQ(record->length, 3u);
    StringRecord::Release(record);
}

TEST(RuntimeError, ThrowsUnlessCaptured)
{
    try {
        Runtime_ReportError("%s argument %d incorrect type (%s)", "abs", 1, "string");
        // Reached only if nothing was thrown, which would otherwise let the test pass unnoticed.
        FAIL() << "no exception";
    } catch (const ZVKZLException& e) {
        EXPECT_STREQ(e.Message(), "abs argument 1 incorrect type (string)");
    }

    g_ErrorHappened = false;
    {
        ErrorCaptureScope capture;
        Runtime_ReportError("%s", "only recorded");
        EXPECT_TRUE(g_ErrorHappened);
    }
    // Leaving the scope turns capturing off again, but g_ErrorHappened keeps its value and is
    // cleared separately.
    EXPECT_FALSE(g_ErrorCapture);
    g_ErrorHappened = false;
}

TEST(GCContext, StackAndObjectTable)
{
    ZVObjectBase a(0, VALUE_UNSET);
    ZVObjectBase b(0, VALUE_UNSET);
    EXPECT_EQ(GC_TopContext(), nullptr);
    {
        GCContextScope outer(&a);
        EXPECT_EQ(GC_TopContext(), &a);
        {
            GCContextScope inner(&b);
            EXPECT_EQ(GC_TopContext(), &b);
        }
        EXPECT_EQ(GC_TopContext(), &a);
    }
    EXPECT_EQ(GC_TopContext(), nullptr);
    // Asking for five pops on an empty stack is allowed and leaves a depth of 0.
    EXPECT_EQ(GC_PopContext(5), 0); // never below empty

    // Other code may have registered objects already, so the count is compared with this starting
    // value and not with zero.
    const int32_t before = GC_ObjectCount();
    const int32_t indexA = GC_RegisterObject(&a);
    const int32_t indexB = GC_RegisterObject(&b);
    EXPECT_NE(indexA, indexB);
    EXPECT_EQ(GC_ObjectAt(indexA), &a);
    GC_UnregisterObject(&a);
    EXPECT_EQ(a.m_tableIndex, -1);
    EXPECT_EQ(GC_ObjectAt(indexA), nullptr);
    EXPECT_EQ(GC_RegisterObject(&a), indexA); // a freed index is reused
    // Both objects live on the stack and must leave the table before the test returns, or it would
    // keep pointers to dead objects.
    GC_UnregisterObject(&a);
    GC_UnregisterObject(&b);
    EXPECT_EQ(GC_ObjectCount(), before);
}

TEST(Object, CellLookupLooksOneLevelUpTheChain)
{
    ZVObjectBase grand(0, VALUE_UNSET);
    ZVObjectBase parent(0, VALUE_UNSET);
    ZVObjectBase child(0, VALUE_UNSET);
    // The chain is child, parent, grand. Each cell is put on one object only, so a lookup shows
    // how far it went.
    parent.m_prototype = &grand;
    child.m_prototype = &parent;

    *parent.GetOwnCell(100001) = RValue_MakeReal(7.0);
    *grand.GetOwnCell(100002) = RValue_MakeReal(9.0);

    // Found on the prototype for reading, without giving the child its own cell.
    RValue* inherited = child.GetCell(100001);
    // The pointer returned is the parent's own cell. A write through it would change the value for
    // the parent too, which is what GetCellForWrite avoids.
    EXPECT_EQ(inherited, parent.FindOwnCell(100001));
    EXPECT_EQ(child.FindOwnCell(100001), nullptr);

    // Two levels up is not looked at: a new own cell of the default kind is made, once.
    RValue* fresh = child.GetCell(100002);
    EXPECT_EQ(fresh->Kind(), VALUE_UNSET);
    EXPECT_EQ(child.GetCell(100002), fresh);

    // Writing gives the child its own copy and leaves the prototype's cell alone.
    RValue* own = child.GetCellForWrite(100001);
    EXPECT_NE(own, parent.FindOwnCell(100001));
    // The new cell starts with the inherited 7.0, and changing it to 8.0 must not reach the
    // parent.
    EXPECT_EQ(own->real, 7.0);
    own->real = 8.0;
    EXPECT_EQ(parent.FindOwnCell(100001)->real, 7.0);
}

} // namespace

TEST(ValueCellPool, CellsAreAlignedZeroedAndReusedNewestFirst)
{
    RValue* a = RValuePool_Alloc();
    RValue* b = RValuePool_Alloc();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    EXPECT_EQ(a->v64, 0);
    EXPECT_EQ(a->kind, 0u);
    // Reuse order and byte counts belong to the pool alone, so the test stops here when cells come
    // straight from the heap, after giving both back.
    if (kMemoryPassthrough) {
        RValuePool_Release(a);
        RValuePool_Release(b);
        GTEST_SKIP() << "cells are plain heap blocks in this build";
    }
    const int64_t before = RValuePool_BytesUsed();
    RValuePool_Release(a);
    RValuePool_Release(b);
    EXPECT_EQ(RValuePool_BytesUsed(), before + 32);
    // The cell released last is handed out first: a went back before b, so b returns first and
    // then a.
    EXPECT_EQ(RValuePool_Alloc(), b);
    EXPECT_EQ(RValuePool_Alloc(), a);
    RValuePool_Release(a);
    RValuePool_Release(b);
}
