// Array.prototype.sort in process, on arrays larger than a script run would build: the order of
// the quicksort over long runs of equal keys, and the depth it needs for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Variable.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "ObjectTestSupport.h"

namespace {

class JSArraySort : public JSModelTest
{
protected:
    // A new Array object holding the values (flags of array operations).
    ZVObjectBase* NewArray(const std::vector<RValue>& values)
    {
        RValue holder;
        ZVObjectBase* array = JS_NewArrayObject(&holder, values.size());
        for (size_t i = 0; i < values.size(); ++i)
            JS_ArraySetElement(array, i, &values[i], PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
        return array;
    }

    void Sort(ZVObjectBase* array)
    {
        RValueTemp sort, result;
        JS_Get(JS_ArrayPrototype(), &sort.cell, "sort");
        ASSERT_TRUE(JS_IsCallable(&sort.cell));
        JS_CallFunctionObject(array, sort.cell.obj, &result.cell, 0, nullptr);
        EXPECT_EQ(JS_ObjectOf(&result.cell), array);
    }
};

// The order the sort must give: the quicksort around the middle cell, recursing into both parts
// in turn, on (key, payload) pairs compared by key text.
void ReferenceSort(std::vector<std::pair<std::string, int>>& cells, int64_t lo, int64_t hi)
{
    if (lo >= hi)
        return;
    std::swap(cells[static_cast<size_t>((lo + hi) / 2)], cells[static_cast<size_t>(lo)]);
    int64_t last = lo;
    for (int64_t j = lo + 1; j <= hi; ++j)
        if (cells[static_cast<size_t>(j)].first < cells[static_cast<size_t>(lo)].first)
            std::swap(cells[static_cast<size_t>(++last)], cells[static_cast<size_t>(j)]);
    std::swap(cells[static_cast<size_t>(lo)], cells[static_cast<size_t>(last)]);
    ReferenceSort(cells, lo, last - 1);
    ReferenceSort(cells, last + 1, hi);
}

} // namespace

// Keys with many repeats, each element told apart by its kind and value (1 and "1" have the
// same text): the order is exactly the plain quicksort's, equal runs included.
TEST_F(JSArraySort, OrderOfEqualKeysIsThePlainQuicksorts)
{
    std::mt19937 random(7);
    std::vector<RValue> values;
    std::vector<std::pair<std::string, int>> reference;
    for (int i = 0; i < 3000; ++i) {
        const int key = static_cast<int>(random() % 4);
        // Odd positions hold the key as a string, even ones as a number: same text, other kind.
        RValue value;
        RValue_InitUnset(&value);
        if (i % 2 != 0)
            RValue_SetString(&value, std::to_string(key).c_str());
        else
            value = RValue_MakeReal(key);
        values.push_back(value);
        reference.emplace_back(std::to_string(key), i);
    }
    ZVObjectBase* array = NewArray(values);
    for (RValue& value : values)
        RValue_Free(&value);
    Sort(array);
    ReferenceSort(reference, 0, static_cast<int64_t>(reference.size()) - 1);
    ASSERT_EQ(JS_ArrayLength(array), reference.size());
    for (uint32_t i = 0; i < reference.size(); ++i) {
        const RValue* cell = JS_ArrayElementCell(array, i);
        const bool isString = reference[i].second % 2 != 0;
        ASSERT_EQ(cell->Kind(), isString ? VALUE_STRING : VALUE_REAL) << i;
        RValueTemp text;
        JS_ToString(&text.cell, cell);
        EXPECT_EQ(RValue_GetStringText(&text.cell), reference[i].first) << i;
    }
}

// 100000 equal keys: a sort that recursed into every part would go 100000 calls deep.
TEST_F(JSArraySort, HundredThousandEqualKeysStayShallow)
{
    constexpr int kCount = 100000;
    std::vector<RValue> values;
    for (int i = 0; i < kCount; ++i) {
        RValue value;
        RValue_InitUnset(&value);
        if (i % 2 != 0)
            RValue_SetString(&value, "5");
        else
            value = RValue_MakeReal(5);
        values.push_back(value);
    }
    ZVObjectBase* array = NewArray(values);
    for (RValue& value : values)
        RValue_Free(&value);
    Sort(array);
    ASSERT_EQ(JS_ArrayLength(array), static_cast<uint32_t>(kCount));
    int strings = 0;
    for (uint32_t i = 0; i < kCount; ++i)
        strings += JS_ArrayElementCell(array, i)->Kind() == VALUE_STRING ? 1 : 0;
    EXPECT_EQ(strings, kCount / 2);
    // The first cell is the middle of the whole range (index 49999, a string), the second the
    // middle of the rest.
    EXPECT_EQ(JS_ArrayElementCell(array, 0)->Kind(), VALUE_STRING);
    EXPECT_EQ(JS_ArrayElementCell(array, 1)->Kind(), VALUE_REAL);
}
