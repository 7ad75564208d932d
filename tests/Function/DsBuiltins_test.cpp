// The ds_* built-ins through the function table: ids, lists, maps with nesting and their
// order, grids, stacks, queues and priority queues, the text form and the bad-id messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/GCTestSupport.h"
#include "Function/Function_Game.h"
#include "Motion/Motion_Grid.h"
#include "Code/DsContainers.h"
#include "Run/Run_Wiring.h"
#include "support/OutputCapture.h"

#include <unistd.h>

using namespace builtin_call;

namespace {

// Compared as a whole, so every container kind checked against it has to raise exactly this text.
constexpr const char* kNoSuchDs = "Data structure with index does not exist.";

// Runs with the collector's roots made, so the arrays a test makes are collected at its end.
class DsBuiltins : public GCTest
{
protected:
    void SetUp() override
    {
        GCTest::SetUp();
        // The function table, the containers and the precision are global. They are reset before
        // the test and again after it, so ids start at 0 in each test and a changed precision does
        // not leak into the next one.
        Function_FreeAll();
        Function_DS_Register();
        Wiring_InstallDataStructures();
        DS_FreeAll();
        DS_SetPrecision(1e-08);
    }
    void TearDown() override
    {
        DS_FreeAll();
        // One grid test switches to the accessors without checks; this puts the checking ones back
        // for the tests that follow.
        DsGrid_BindAccessors(true);
        Function_FreeAll();
        DS_SetPrecision(1e-08);
        GCTest::TearDown();
    }

    // Ids come back from the built-ins as reals, so they are converted once here. The tests turn
    // them into reals again for each call.
    static int32_t Id(const char* create, std::vector<RValue> args = {})
    {
        return static_cast<int32_t>(CallReal(create, std::move(args)));
    }
    // The result's kind and number, or its text for strings.
    static std::string Show(RValue v)
    {
        std::string text;
        // Int32 and int64 values are not printed as numbers but fall to the default and show their
        // kind. A test that expects "5" therefore also checks that the value is a real.
        switch (v.Kind()) {
        case VALUE_UNDEFINED: text = "undefined"; break;
        case VALUE_STRING: text = std::string("\"") + RValue_GetStringText(&v) + "\""; break;
        case VALUE_BOOL: text = v.real != 0 ? "true" : "false"; break;
        case VALUE_REAL: {
            char buffer[64];
            // Seventeen digits tell any two doubles apart, so 9.000000001 prints as
            // 9.0000000010000001, while whole numbers such as 3 stay bare.
            std::snprintf(buffer, sizeof buffer, "%.17g", v.real);
            text = buffer;
            break;
        }
        default: text = "kind " + std::to_string(v.kind); break;
        }
        // The parameter is a copy of the struct but shares the caller's string or array. After
        // Show the caller must not use its value again, which is why the tests copy a value they
        // still need.
        RValue_Free(&v);
        return text;
    }
    static std::string ShowCall(const char* name, std::vector<RValue> args)
    {
        return Show(Call(name, std::move(args)));
    }
};

// ---- Ids -----------------------------------------------------------------------------------------

TEST_F(DsBuiltins, IdsAreReusedPerKindAndCountsNeverShrink)
{
    EXPECT_EQ(Id("ds_map_create"), 0);
    EXPECT_EQ(Id("ds_map_create"), 1);
    EXPECT_EQ(Id("ds_list_create"), 0) << "ids of different kinds are independent";
    // Destroying map 0 leaves a gap that the next create fills, so the id is 0 again and not 2.
    // The table keeps its two slots, and both are live.
    Call("ds_map_destroy", {Real(0)});
    EXPECT_EQ(Id("ds_map_create"), 0);
    EXPECT_EQ(g_DsMaps.count, 2);
    EXPECT_EQ(DsMap_CountLive(), 2);
    EXPECT_EQ(DsList_CountLive(), 1);
}

TEST_F(DsBuiltins, ExistsAnswersPerKind)
{
    const int32_t list = Id("ds_list_create");
    const int32_t grid = Id("ds_grid_create", {Real(2), Real(2)});
    const int32_t stack = Id("ds_stack_create");
    // The kind numbers used here are 1 for a map, 2 for a list, 3 for a stack and 5 for a grid.
    // Ids alone say nothing about the kind: the list, the grid and the stack all have id 0. The
    // kinds 7 and 0 answer 0 even though id 0 is in use.
    struct Case
    {
        double id, kind, expected;
    } cases[] = {
        {double(list), 2, 1},
        {double(list), 1, 0},
        {double(grid), 5, 1},
        {double(stack), 3, 1},
        {-1, 2, 0},
        {1000, 2, 0},
        {0, 7, 0},
        {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallReal("ds_exists", {Real(c.id), Real(c.kind)}), c.expected) << c.id << " kind " << c.kind;
    Call("ds_list_destroy", {Real(list)});
    EXPECT_EQ(CallReal("ds_exists", {Real(list), Real(2)}), 0);
}

TEST_F(DsBuiltins, BadIdsGiveTheExactMessage)
{
    const int32_t list = Id("ds_list_create");
    const int32_t stack = Id("ds_stack_create");
    Call("ds_list_destroy", {Real(list)});
    Call("ds_stack_destroy", {Real(stack)});
    EXPECT_EQ(ErrorOf("ds_list_destroy", {Real(list)}), "") << "a destroyed list: nothing";
    EXPECT_EQ(ErrorOf("ds_stack_destroy", {Real(stack)}), kNoSuchDs) << "a destroyed stack: an error";
    const char* calls[] = {"ds_list_size",  "ds_map_size",   "ds_queue_size", "ds_priority_size",
                           "ds_grid_width", "ds_stack_size", "ds_list_clear", "ds_map_find_first"};
    for (const char* name : calls)
        EXPECT_EQ(ErrorOf(name, {Real(99)}), kNoSuchDs) << name;
    // These ids lie outside the table. For a list that is an error, unlike the id of a destroyed
    // list, whose slot still exists and which was accepted above.
    EXPECT_EQ(ErrorOf("ds_list_destroy", {Real(-1)}), kNoSuchDs);
    EXPECT_EQ(ErrorOf("ds_map_destroy", {Real(500)}), kNoSuchDs);
    EXPECT_EQ(ErrorOf("ds_stack_push", {Real(stack)}), kNoSuchDs) << "push with no value";
    const int32_t queue = Id("ds_queue_create");
    EXPECT_EQ(ErrorOf("ds_queue_enqueue", {Real(queue)}), "") << "enqueue with no value does nothing";
    // List 0 was destroyed above. The id is checked even though there is no value to add, where an
    // existing queue with no value passes quietly.
    EXPECT_EQ(ErrorOf("ds_list_add", {Real(0)}), kNoSuchDs);

    // With error capture on, the error results come back.
    ErrorCaptureScope capture;
    // The value that comes back depends on the built-in: 0 for the sizes and for ds_map_add,
    // undefined for a lookup.
    EXPECT_EQ(ShowCall("ds_list_size", {Real(77)}), "0");
    EXPECT_EQ(ShowCall("ds_map_add", {Real(77), Str("k"), Real(1)}), "0");
    EXPECT_EQ(ShowCall("ds_grid_height", {Real(77)}), "0");
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(77), Str("k")}), "undefined");
}

// ---- Lists ---------------------------------------------------------------------------------------

TEST_F(DsBuiltins, ListOperations)
{
    const int32_t l = Id("ds_list_create");
    Call("ds_list_add", {Real(l), Real(1), Real(3), Str("x")});
    EXPECT_EQ(CallReal("ds_list_size", {Real(l)}), 3);
    Call("ds_list_insert", {Real(l), Real(3), Real(9)}); // at count: appends
    Call("ds_list_insert", {Real(l), Real(5), Real(8)}); // beyond count + 0: nothing
    EXPECT_EQ(CallReal("ds_list_size", {Real(l)}), 4);
    EXPECT_EQ(ShowCall("ds_list_find_value", {Real(l), Real(3)}), "9");
    // The list goes from [1,3,x,9] to [2,3,x,9] and, with index 1 deleted, to [2,x,9]. So "x" has
    // moved down to index 1, which both the read and the search below confirm.
    Call("ds_list_replace", {Real(l), Real(0), Real(2)});
    Call("ds_list_delete", {Real(l), Real(1)});
    EXPECT_EQ(ShowCall("ds_list_find_value", {Real(l), Real(1)}), "\"x\"");
    EXPECT_EQ(ShowCall("ds_list_find_value", {Real(l), Real(10)}), "undefined");
    EXPECT_EQ(CallReal("ds_list_find_index", {Real(l), Str("x")}), 1);
    EXPECT_EQ(CallReal("ds_list_find_index", {Real(l), Real(42)}), -1);
    EXPECT_EQ(CallReal("ds_list_empty", {Real(l)}), 0);
    Call("ds_list_clear", {Real(l)});
    EXPECT_EQ(CallReal("ds_list_empty", {Real(l)}), 1);
}

TEST_F(DsBuiltins, ListGrowthSteps)
{
    const int32_t l = Id("ds_list_create");
    CDS_List* list = g_DsLists.Find(l);
    std::vector<int32_t> capacities;
    // 182 adds fill the last expected capacity exactly; one more would cause another step.
    for (int32_t i = 0; i < 182; ++i) {
        Call("ds_list_add", {Real(l), Real(i)});
        // Records a capacity when it differs from the last one, so the vector holds the growth
        // steps and not one entry per add.
        if (capacities.empty() || capacities.back() != list->GetCapacity())
            capacities.push_back(list->GetCapacity());
    }
    // The steps fit a growth of one eighth of the capacity but at least 16: up to 144 the 16
    // applies, then 144 + 18 = 162 and 162 + 20 = 182. The eighth is rounded down, as 162 / 8 is
    // 20.25.
    EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182}));
}

TEST_F(DsBuiltins, ListSetGrowsAndReportsNegativeIndices)
{
    const int32_t l = Id("ds_list_create");
    // Setting index 5 of an empty list makes six elements; indices 0 to 4 are filled with 0.
    Call("ds_list_set", {Real(l), Real(5), Str("v")});
    EXPECT_EQ(CallReal("ds_list_size", {Real(l)}), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ShowCall("ds_list_find_value", {Real(l), Real(i)}), "0");
    // The post form returns the old value "v", the pre form the new value 8.
    EXPECT_EQ(ShowCall("ds_list_set_post", {Real(l), Real(5), Real(7)}), "\"v\"");
    EXPECT_EQ(ShowCall("ds_list_set_pre", {Real(l), Real(5), Real(8)}), "8");

    // A negative index is reported in two ways. ds_list_set prints a line with the list's id and
    // goes on, which is why output is captured, while ds_list_set_post raises an error whose text
    // ends in a line break. Neither changes the size.
    COutputCapture out(STDOUT_FILENO);
    Call("ds_list_set", {Real(l), Real(-2), Real(1)});
    EXPECT_NE(out.Finish().find("LIST 0 index is negative (-2)"), std::string::npos);
    EXPECT_EQ(ErrorOf("ds_list_set_post", {Real(l), Real(-3), Real(1)}), "DS_LIST index is negative (-3)\n");
    EXPECT_EQ(CallReal("ds_list_size", {Real(l)}), 6);
}

TEST_F(DsBuiltins, ListSearchSortAndShuffleUsePrecisionAndKeepMarks)
{
    const int32_t l = Id("ds_list_create");
    // The difference of 0.000000001 is below the precision of 1e-08, so the search for 1 finds
    // this element. With 1.001 the difference is 0.001 and the search fails.
    Call("ds_list_add", {Real(l), Real(1.000000001)});
    EXPECT_EQ(CallReal("ds_list_find_index", {Real(l), Real(1)}), 0);
    Call("ds_list_replace", {Real(l), Real(0), Real(1.001)});
    EXPECT_EQ(CallReal("ds_list_find_index", {Real(l), Real(1)}), -1);
    Call("ds_set_precision", {Real(-0.5)});
    // The element is 1.001, which is 0.399 away from 1.4 and so within 0.5. Taken with its sign, a
    // precision of -0.5 would match nothing.
    EXPECT_EQ(CallReal("ds_list_find_index", {Real(l), Real(1.4)}), 0) << "precision is the absolute value";
    Call("ds_set_precision", {Real(1e-08)});

    Call("ds_list_clear", {Real(l)});
    Call("ds_list_add", {Real(l), Real(1), Real(3), Real(2)});
    Call("ds_list_mark_as_map", {Real(l), Real(2)}); // the element 2 (no such map: never destroyed)
    // The 0 asks for descending order: [1,3,2] becomes [3,2,1]. The marked 2 moves from index 2 to
    // index 1 and must bring its mark along.
    Call("ds_list_sort", {Real(l), Real(0)});
    EXPECT_EQ(ShowCall("ds_list_find_value", {Real(l), Real(0)}), "3");
    EXPECT_EQ(ShowCall("ds_list_find_value", {Real(l), Real(1)}), "2");
    EXPECT_EQ(ShowCall("ds_list_is_map", {Real(l), Real(1)}), "true") << "the mark moved with its value";
    EXPECT_EQ(ShowCall("ds_list_find_value", {Real(l), Real(2)}), "1");
    Call("ds_list_shuffle", {Real(l)});
    // The order after a shuffle is not known, so the loop looks for the mark wherever it ended up.
    // There must be exactly one, and it must still sit on the value 2.
    int marked = 0;
    for (int i = 0; i < 3; ++i)
        if (ShowCall("ds_list_is_map", {Real(l), Real(i)}) == "true") {
            ++marked;
            EXPECT_EQ(ShowCall("ds_list_find_value", {Real(l), Real(i)}), "2");
        }
    EXPECT_EQ(marked, 1);
    // An index beyond the end gives undefined when a mark is asked for and -1 when one is to be
    // set.
    EXPECT_EQ(ShowCall("ds_list_is_map", {Real(l), Real(9)}), "undefined");
    EXPECT_EQ(ShowCall("ds_list_mark_as_list", {Real(l), Real(9)}), "-1");
}

TEST_F(DsBuiltins, ListCopyOntoItselfChangesNothing)
{
    const int32_t a = Id("ds_list_create"), b = Id("ds_list_create");
    Call("ds_list_add", {Real(a), Real(1), Str("two")});
    // Clearing the target before copying would lose the values here, because source and target are
    // the same list.
    Call("ds_list_copy", {Real(a), Real(a)});
    EXPECT_EQ(CallReal("ds_list_size", {Real(a)}), 2);
    Call("ds_list_copy", {Real(b), Real(a)});
    EXPECT_EQ(ShowCall("ds_list_find_value", {Real(b), Real(1)}), "\"two\"");
    EXPECT_EQ(ErrorOf("ds_list_copy", {Real(b), Real(40)}), kNoSuchDs);
}

// ---- Maps ----------------------------------------------------------------------------------------

TEST_F(DsBuiltins, MapAddSetReplaceAndKeyKinds)
{
    const int32_t m = Id("ds_map_create");
    EXPECT_EQ(CallReal("ds_map_add", {Real(m), Str("k"), Real(1)}), 1);
    // An add to an existing key answers 0 and keeps the old value, unlike ds_map_set, which
    // overwrites it further down.
    EXPECT_EQ(CallReal("ds_map_add", {Real(m), Str("k"), Real(2)}), 0);
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(m), Str("k")}), "1");
    Call("ds_map_set", {Real(m), Str("k"), Real(3)});
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(m), Str("k")}), "3");
    // Replace answers 1 when the key was there and 0 when it was not, but stores the value either
    // way: the size is 2 after "new".
    EXPECT_EQ(CallReal("ds_map_replace", {Real(m), Str("k"), Real(4)}), 1);
    EXPECT_EQ(CallReal("ds_map_replace", {Real(m), Str("new"), Real(5)}), 0);
    EXPECT_EQ(CallReal("ds_map_size", {Real(m)}), 2);
    // The post form returns the value it replaced, here 4. A key that did not exist has no old
    // value, so the new one, 7, comes back.
    EXPECT_EQ(ShowCall("ds_map_set_post", {Real(m), Str("k"), Real(6)}), "4");
    EXPECT_EQ(ShowCall("ds_map_set_post", {Real(m), Str("fresh"), Real(7)}), "7");
    EXPECT_EQ(ShowCall("ds_map_set_pre", {Real(m), Str("k"), Real(8)}), "8");

    // The real 5 and the int32 5 are one key; the string "5" is another.
    Call("ds_map_add", {Real(m), Real(5), Str("real")});
    EXPECT_EQ(CallReal("ds_map_add", {Real(m), RValue_MakeInt32(5), Str("int")}), 0);
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(m), RValue_MakeInt64(5)}), "\"real\"");
    EXPECT_EQ(CallReal("ds_map_add", {Real(m), Str("5"), Str("text")}), 1);
    // 1 and 1.000000001 compare equal but hash apart: two keys.
    Call("ds_map_add", {Real(m), Real(1), Real(10)});
    EXPECT_EQ(CallReal("ds_map_add", {Real(m), Real(1.000000001), Real(11)}), 1);

    Call("ds_map_delete", {Real(m), Str("k")});
    EXPECT_EQ(CallReal("ds_map_exists", {Real(m), Str("k")}), 0);
    EXPECT_EQ(CallReal("ds_map_exists", {Real(m), Real(1.000000001)}), 1);
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(m), Str("missing")}), "undefined");
}

TEST_F(DsBuiltins, MapIllegalKeyKinds)
{
    const int32_t m = Id("ds_map_create");
    // A key of the null kind is refused with an error, while a bool is accepted and stored under
    // the number it stands for.
    RValue nullKey = RValue_MakeUndefined();
    nullKey.kind = VALUE_NULL;
    EXPECT_EQ(ErrorOf("ds_map_set", {Real(m), nullKey, Real(1)}), "Illegal key type for ds_map");
    EXPECT_EQ(ErrorOf("ds_map_set", {Real(m), RValue_MakeBool(true), Real(1)}), "");
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(m), Real(1)}), "1") << "true is the key 1";
}

TEST_F(DsBuiltins, MapOrderFollowsBucketsThenInsertion)
{
    // The order of keys in a map, and with it the text ds_map_write gives, follows from these
    // hashes. The exact numbers are checked because another hash function would reorder both.
    for (auto [text, hash] : {std::pair{"a", 0x174841BCu}, {"b", 0x8E411006u}, {"abc", 0xCADBBE3Du}}) {
        RValue key = Str(text);
        EXPECT_EQ(DS_Map::HashKey(&key), hash) << text;
        RValue_Free(&key);
    }
    const RValue one = Real(1);
    EXPECT_EQ(DS_Map::HashKey(&one), 0x3807EC16u);

    const int32_t m = Id("ds_map_create");
    Call("ds_map_add", {Real(m), Str("a"), Real(1)});
    Call("ds_map_add", {Real(m), Str("b"), Real(2)});
    Call("ds_map_add", {Real(m), Real(1), Real(3)}); // bucket 22
    // The low eight bits of the hash choose among 256 buckets: "b" goes to 6, the number 1 to 22
    // and "a" to 188. Stepping follows that order, not the order of insertion, which was a, b, 1.
    EXPECT_EQ(ShowCall("ds_map_find_first", {Real(m)}), "\"b\"");
    EXPECT_EQ(ShowCall("ds_map_find_next", {Real(m), Str("b")}), "1");
    EXPECT_EQ(ShowCall("ds_map_find_next", {Real(m), Real(1)}), "\"a\"");
    EXPECT_EQ(ShowCall("ds_map_find_next", {Real(m), Str("a")}), "undefined");
    EXPECT_EQ(ShowCall("ds_map_find_last", {Real(m)}), "\"a\"");
    EXPECT_EQ(ShowCall("ds_map_find_previous", {Real(m), Str("a")}), "1");
    EXPECT_EQ(ShowCall("ds_map_find_previous", {Real(m), Str("b")}), "undefined");
    EXPECT_EQ(ShowCall("ds_map_find_next", {Real(m), Str("zz")}), "undefined");

    // Sixteen buckets: the order follows the low four bits (a: 0xC, b: 0x6, abc: 0xD).
    const int32_t small = Id("ds_map_create", {Real(16)});
    EXPECT_EQ(g_DsMaps.Find(small)->GetBucketCount(), 16);
    Call("ds_map_add", {Real(small), Str("abc"), Real(0)});
    Call("ds_map_add", {Real(small), Str("a"), Real(0)});
    Call("ds_map_add", {Real(small), Str("b"), Real(0)});
    // The array of keys has the same order as stepping. The keys went in as abc, a, b and come out
    // as b, a, abc.
    RValue keys = Call("ds_map_keys_to_array", {Real(small)});
    ASSERT_EQ(keys.Kind(), VALUE_ARRAY);
    ASSERT_EQ(keys.arr->length, 3);
    EXPECT_STREQ(RValue_GetStringText(&keys.arr->elements[0]), "b");
    EXPECT_STREQ(RValue_GetStringText(&keys.arr->elements[1]), "a");
    EXPECT_STREQ(RValue_GetStringText(&keys.arr->elements[2]), "abc");
    RValue_Free(&keys);
}

// Thousands of keys of both kinds, some replaced and some deleted: stepping forward and back,
// the arrays, lookups and the text round trip all keep the order of the 256 buckets, each in
// insertion order, whatever the lookup side of the map does as it grows.
TEST_F(DsBuiltins, ManyKeysKeepTheBucketOrderThroughStepsAndText)
{
    // What the test expects of one key, kept apart from the map. Sorting these entries gives the
    // order the map has to show.
    struct Entry
    {
        std::string text; // empty: a number key
        double number;
        uint32_t bucket;
        int order;
        bool deleted;
    };
    // Makes a new key value for each use, since Call frees the one it is given.
    const auto keyOf = [](const Entry& e) { return e.text.empty() ? Real(e.number) : Str(e.text.c_str()); };
    const auto showKey = [](const Entry& e) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", e.number);
        return e.text.empty() ? std::string(buffer) : "\"" + e.text + "\"";
    };
    std::vector<Entry> entries;
    const int32_t m = Id("ds_map_create");
    for (int i = 0; i < 3000; ++i) {
        // Every seventh entry, from i = 3 on, gets the number key i * 0.5, so 3 gives 1.5 and 10
        // gives 5. The others get string keys such as "key4".
        Entry e{i % 7 == 3 ? "" : "key" + std::to_string(i), i * 0.5, 0, i, false};
        RValue key = keyOf(e);
        // The bucket is worked out before the key goes to ds_map_set, because Call frees it.
        // Masking with 255 matches the 256 buckets of a map created without a size.
        e.bucket = DS_Map::HashKey(&key) & 255u;
        Call("ds_map_set", {Real(m), key, Real(i)});
        entries.push_back(e);
    }
    // Every third entry gets its number negated, and every sixth is deleted as well. The replaced
    // ones must keep their place, so the expected order is not touched for them.
    for (int i = 0; i < 3000; i += 3) {
        Call("ds_map_set", {Real(m), keyOf(entries[size_t(i)]), Real(-i)}); // in place
        if (i % 2 == 0) {
            Call("ds_map_delete", {Real(m), keyOf(entries[size_t(i)])});
            entries[size_t(i)].deleted = true;
        }
    }
    std::vector<Entry> expected;
    for (const Entry& e : entries)
        if (!e.deleted)
            expected.push_back(e);
    // The sort has to be stable: entries of one bucket compare as equal and must stay in the order
    // of insertion.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Entry& a, const Entry& b) { return a.bucket < b.bucket; });
    ASSERT_EQ(CallReal("ds_map_size", {Real(m)}), double(expected.size()));

    const auto walk = [&](int32_t map, bool forward) {
        std::vector<std::string> seen;
        RValue key = Call(forward ? "ds_map_find_first" : "ds_map_find_last", {Real(map)});
        // The limit ends a walk that goes round in circles after one key too many, so a broken
        // order fails the comparison instead of hanging the test.
        while (key.Kind() != VALUE_UNDEFINED && seen.size() <= expected.size()) {
            // The key is needed twice, once as text and once to step on, and both Show and Call
            // free what they are given. Hence the counted copy.
            RValue copy;
            RValue_InitUnset(&copy);
            RValue_Copy(&copy, &key);
            seen.push_back(Show(key));
            key = Call(forward ? "ds_map_find_next" : "ds_map_find_previous", {Real(map), copy});
        }
        return seen;
    };
    std::vector<std::string> order;
    for (const Entry& e : expected)
        order.push_back(showKey(e));
    EXPECT_EQ(walk(m, true), order);
    // Stepping back from the last key must give the same order reversed. This would catch links
    // that are right in one direction alone, for example after a deletion.
    std::vector<std::string> backward = walk(m, false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, order);

    for (const Entry& e : entries) {
        // Entry 10 still has 10, entry 9 was set to -9, and entry 6 was set to -6 and then
        // deleted, so it reads undefined.
        const double want = e.order % 3 == 0 ? -e.order : e.order;
        EXPECT_EQ(ShowCall("ds_map_find_value", {Real(m), keyOf(e)}), e.deleted ? "undefined" : Show(Real(want)))
            << showKey(e);
    }

    const std::string text = CallText("ds_map_write", {Real(m)});
    const int32_t read = Id("ds_map_create");
    Call("ds_map_read", {Real(read), Str(text.c_str())});
    // The order survives the text form because each key hashes into the same bucket again and the
    // keys of one bucket are added in the order they were written.
    EXPECT_EQ(walk(read, true), order);
    EXPECT_EQ(CallText("ds_map_write", {Real(read)}), text) << "the text of a map read back is the same";

    // A deleted key's node is gone from the lookup side too: setting it again appends it.
    Call("ds_map_clear", {Real(read)});
    // "key1" was in this map before the clear, so a lookup entry left behind would show up here.
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(read), Str("key1")}), "undefined");
    Call("ds_map_set", {Real(read), Str("key1"), Real(7)});
    EXPECT_EQ(ShowCall("ds_map_find_first", {Real(read)}), "\"key1\"");
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(read), Str("key1")}), "7");
}

// Stepping from a number key finds the first key equal to it in map order, the numeric text
// of another kind included, as a walk of the buckets does.
TEST_F(DsBuiltins, MapStepFromAKeyOfAnotherKind)
{
    const int32_t m = Id("ds_map_create");
    for (int i = 0; i < 40; ++i)
        Call("ds_map_set", {Real(m), Str(("s" + std::to_string(i)).c_str()), Real(i)});
    Call("ds_map_set", {Real(m), Real(5), Real(100)});
    RValue keys = Call("ds_map_keys_to_array", {Real(m)});
    ASSERT_EQ(keys.Kind(), VALUE_ARRAY);
    // The map has a single number key, so the one real in the array is it. The array order is the
    // stepping order, which makes the element after it the expected next key.
    int position = -1;
    for (int i = 0; i < keys.arr->length; ++i)
        if (keys.arr->elements[i].Kind() == VALUE_REAL)
            position = i;
    ASSERT_GE(position, 0);
    // Stays undefined if the number key happens to be the last one, which is also what
    // ds_map_find_next answers there.
    std::string after = "undefined";
    if (position + 1 < keys.arr->length) {
        RValue next;
        RValue_InitUnset(&next);
        // Show frees its argument, and the array still owns this element, so a counted copy is
        // shown.
        RValue_Copy(&next, &keys.arr->elements[position + 1]);
        after = Show(next);
    }
    RValue_Free(&keys);
    // As a string, "5" is a different map key from the number 5 and is not in this map. The step
    // finds its place by comparing values, not by a hash lookup alone.
    EXPECT_EQ(ShowCall("ds_map_find_next", {Real(m), Str("5")}), after) << "the text \"5\" equals the key 5";
    EXPECT_EQ(ShowCall("ds_map_find_next", {Real(m), RValue_MakeInt32(5)}), after);
}

TEST_F(DsBuiltins, MapToArrayForms)
{
    const int32_t m = Id("ds_map_create");
    EXPECT_EQ(ShowCall("ds_map_keys_to_array", {Real(m)}), "undefined") << "empty map, no array";
    RValue existing = RValue_MakeUndefined();
    existing.arr = Array_New();
    existing.kind = VALUE_ARRAY;
    RValue seven = Real(7);
    Array_SetElementAt(&existing, &seven, nullptr, 0);
    Call("ds_map_add", {Real(m), Str("a"), Real(1)});
    RValue same = existing;
    // `same` is a plain copy of the struct and counts for nothing. Call frees it as an argument,
    // so the array gets one more reference first; otherwise `existing` would lose its own.
    Array_AddRef(existing.arr);
    RValue out = Call("ds_map_values_to_array", {Real(m), same});
    ASSERT_EQ(out.Kind(), VALUE_ARRAY);
    EXPECT_EQ(out.arr, existing.arr) << "appends to the given array and returns it";
    // The 7 stays at index 0 and the map's value 1 is added behind it.
    ASSERT_EQ(out.arr->length, 2);
    EXPECT_EQ(out.arr->elements[1].real, 1);
    RValue_Free(&out);
    RValue_Free(&existing);
    EXPECT_EQ(ErrorOf("ds_map_keys_to_array", {Real(m), Real(3)}), "expected array got number\n");
}

TEST_F(DsBuiltins, NestedContainersAreFreedOnceWithTheirOwner)
{
    const int32_t outer = Id("ds_map_create");
    const int32_t inner = Id("ds_map_create");
    const int32_t list = Id("ds_list_create");
    const int32_t deep = Id("ds_list_create");
    // Builds a small graph: outer holds list, inner and itself; list holds deep and outer. The
    // elements are plain id numbers, and the marks are what makes a container own the one it
    // names.
    Call("ds_list_add", {Real(deep), Str("leaf")});
    Call("ds_list_add", {Real(list), Real(deep)});
    Call("ds_list_mark_as_list", {Real(list), Real(0)});
    Call("ds_list_add", {Real(list), Real(outer)});
    Call("ds_list_mark_as_map", {Real(list), Real(1)}); // a cycle back to the outer map
    EXPECT_EQ(CallReal("ds_map_add_list", {Real(outer), Str("list"), Real(list)}), 1);
    EXPECT_EQ(CallReal("ds_map_add_map", {Real(outer), Str("inner"), Real(inner)}), 1);
    EXPECT_EQ(CallReal("ds_map_add_map", {Real(outer), Str("self"), Real(outer)}), 1);
    EXPECT_EQ(ShowCall("ds_map_is_list", {Real(outer), Str("list")}), "true");
    EXPECT_EQ(ShowCall("ds_map_is_map", {Real(outer), Str("inner")}), "true");
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(outer), Str("inner")}), std::to_string(inner))
        << "the mark is cleared on the way out";

    // Two ways lead back to outer, through the list and through its own key "self". The
    // destruction must not follow it a second time, or it would not end.
    Call("ds_map_destroy", {Real(outer)});
    for (auto [id, kind] : {std::pair{outer, 1}, {inner, 1}, {list, 2}, {deep, 2}})
        EXPECT_EQ(CallReal("ds_exists", {Real(id), Real(kind)}), 0) << id << " kind " << kind;
}

TEST_F(DsBuiltins, NestingChecksAndBothMarks)
{
    const int32_t m = Id("ds_map_create");
    EXPECT_EQ(ErrorOf("ds_map_add_list", {Real(m), Str("l"), Real(5)}), "Invalid list index for value");
    // Map 0 exists, but the string "0" is not taken as an id; a number is required.
    EXPECT_EQ(ErrorOf("ds_map_add_map", {Real(m), Str("m"), Str("0")}), "Invalid map index for value");
    // Replacing a value with the map itself is refused, although ds_map_add_map accepts it in the
    // test above.
    EXPECT_EQ(ErrorOf("ds_map_replace_map", {Real(m), Str("m"), Real(m)}), "Unable to use same map for replace");
    EXPECT_EQ(ErrorOf("ds_map_replace_list", {Real(m), Str("m"), Real(9)}), "Invalid list index for value");
    const int32_t list = Id("ds_list_create");
    // The 0 means that "l" was a new key, so the refused add at the top left nothing behind. The
    // list is stored and marked all the same.
    EXPECT_EQ(CallReal("ds_map_replace_list", {Real(m), Str("l"), Real(list)}), 0);
    EXPECT_EQ(ShowCall("ds_map_is_list", {Real(m), Str("l")}), "true");

    // An element marked both ways is taken as a map id.
    const int32_t holder = Id("ds_list_create");
    const int32_t target = Id("ds_map_create");
    Call("ds_list_add", {Real(holder), Real(target)});
    Call("ds_list_mark_as_list", {Real(holder), Real(0)});
    Call("ds_list_mark_as_map", {Real(holder), Real(0)});
    Call("ds_list_destroy", {Real(holder)});
    EXPECT_EQ(CallReal("ds_exists", {Real(target), Real(1)}), 0);
    EXPECT_EQ(CallReal("ds_exists", {Real(list), Real(2)}), 1) << "list id equal to the map id untouched";
}

TEST_F(DsBuiltins, CopiedMarksShareNestedContainers)
{
    const int32_t a = Id("ds_map_create"), b = Id("ds_map_create");
    const int32_t nested = Id("ds_list_create");
    Call("ds_map_add_list", {Real(a), Str("n"), Real(nested)});
    // Copies the id and its mark, not the list behind it. From here on both maps name the same
    // list, and destroying either one destroys it.
    Call("ds_map_copy", {Real(b), Real(a)});
    EXPECT_EQ(ShowCall("ds_map_is_list", {Real(b), Str("n")}), "true");
    Call("ds_map_destroy", {Real(a)});
    EXPECT_EQ(CallReal("ds_exists", {Real(nested), Real(2)}), 0);
    const int32_t reused = Id("ds_list_create"); // takes the nested list's slot
    EXPECT_EQ(reused, nested);
    Call("ds_map_destroy", {Real(b)}); // names the reused id: destroyed as well, by design
    EXPECT_EQ(CallReal("ds_exists", {Real(reused), Real(2)}), 0);
    // Both maps are new and empty, so there is nothing to copy and nothing to replace.
    Call("ds_map_copy", {Real(Id("ds_map_create")), Real(Id("ds_map_create"))});
}

// ---- Grids ---------------------------------------------------------------------------------------

TEST_F(DsBuiltins, GridCellsAndOperations)
{
    // Three columns and two rows: x runs from 0 to 2 and y from 0 to 1.
    const int32_t g = Id("ds_grid_create", {Real(3), Real(2)});
    EXPECT_EQ(CallReal("ds_grid_width", {Real(g)}), 3);
    EXPECT_EQ(CallReal("ds_grid_height", {Real(g)}), 2);
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(g), Real(2), Real(1)}), "0");
    Call("ds_grid_set", {Real(g), Real(0), Real(0), Str("ab")});
    Call("ds_grid_add", {Real(g), Real(0), Real(0), Str("cd")});
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(g), Real(0), Real(0)}), "\"abcd\"");
    Call("ds_grid_multiply", {Real(g), Real(0), Real(0), Real(3)});
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(g), Real(0), Real(0)}), "\"abcd\"") << "multiply leaves strings";
    Call("ds_grid_add", {Real(g), Real(0), Real(0), Real(5)});
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(g), Real(0), Real(0)}), "5") << "a number replaces a string";
    // The cell holds 5, so 5 + 2 = 7 and 7 * 3 = 21.
    Call("ds_grid_add", {Real(g), Real(0), Real(0), Real(2)});
    Call("ds_grid_multiply", {Real(g), Real(0), Real(0), Real(3)});
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(g), Real(0), Real(0)}), "21");
    EXPECT_EQ(ShowCall("ds_grid_set_post", {Real(g), Real(1), Real(1), Real(4)}), "0");
    EXPECT_EQ(ShowCall("ds_grid_set_pre", {Real(g), Real(1), Real(1), Real(6)}), "6");

    COutputCapture out(STDOUT_FILENO);
    // x = 3 is the first column outside. The read gives undefined and prints a message that says
    // "writing" too; the test expects that wording for both calls.
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(g), Real(3), Real(0)}), "undefined");
    Call("ds_grid_set", {Real(g), Real(0), Real(-1), Real(1)});
    const std::string printed = out.Finish();
    EXPECT_NE(printed.find("Grid 0, index out of bounds writing [3,0] - size is [3,2]"), std::string::npos);
    EXPECT_NE(printed.find("Grid 0, index out of bounds writing [0,-1] - size is [3,2]"), std::string::npos);

    // Installs the accessors without range messages. The write outside the grid must then print
    // nothing, which the second capture checks; TearDown brings the checks back.
    DsGrid_BindAccessors(false);
    COutputCapture quiet(STDOUT_FILENO);
    Call("ds_grid_set", {Real(g), Real(7), Real(7), Real(1)});
    EXPECT_EQ(quiet.Finish(), "") << "release mode: no check messages";
}

TEST_F(DsBuiltins, GridResizeRegionsAndSelfCopy)
{
    const int32_t g = Id("ds_grid_create", {Real(3), Real(3)});
    // The corners are given in reverse, from (2,2) to (0,0), and must still cover all nine cells.
    Call("ds_grid_set_region", {Real(g), Real(2), Real(2), Real(0), Real(0), Real(1)});
    Call("ds_grid_resize", {Real(g), Real(2), Real(4)});
    // Going from 3 by 3 to 2 by 4 keeps the two left columns of the three old rows, six cells of
    // 1. The new row is 0.
    EXPECT_EQ(CallReal("ds_grid_get_sum", {Real(g), Real(0), Real(0), Real(1), Real(3)}), 6);
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(g), Real(1), Real(3)}), "0");

    const int32_t row = Id("ds_grid_create", {Real(4), Real(1)});
    for (int x = 0; x < 4; ++x)
        Call("ds_grid_set", {Real(row), Real(x), Real(0), Real(x + 1)});
    // Copies columns 0 to 2 of the row 1 2 3 4 onto columns 1 to 3 of the same grid. Source and
    // target overlap: written from left to right, the first cell would spread and give 1 1 1 1.
    Call("ds_grid_set_grid_region", {Real(row), Real(row), Real(0), Real(0), Real(2), Real(0), Real(1), Real(0)});
    std::string cells;
    for (int x = 0; x < 4; ++x)
        cells += ShowCall("ds_grid_get", {Real(row), Real(x), Real(0)}) + " ";
    EXPECT_EQ(cells, "1 1 2 3 ");

    const int32_t disk = Id("ds_grid_create", {Real(5), Real(5)});
    // A radius of 1 covers the centre (2,2) and its four direct neighbours. The diagonal ones are
    // about 1.41 away and stay 0, so the sum is 5.
    Call("ds_grid_set_disk", {Real(disk), Real(2), Real(2), Real(1), Real(1)});
    EXPECT_EQ(CallReal("ds_grid_get_sum", {Real(disk), Real(0), Real(0), Real(4), Real(4)}), 5) << "a plus shape";
    EXPECT_EQ(CallReal("ds_grid_get_disk_sum", {Real(disk), Real(2), Real(2), Real(1)}), 5);
    // With a radius of 0.5 the centre is the one cell inside, and it holds the value 1.
    EXPECT_EQ(CallReal("ds_grid_value_disk_exists", {Real(disk), Real(2), Real(2), Real(0.5), Real(1)}), 1);
    EXPECT_EQ(CallReal("ds_grid_value_disk_x", {Real(disk), Real(0), Real(0), Real(1), Real(1)}), -1);
    // The search goes down each column before moving to the next: the first match is (1,2), found
    // before (2,1). Searching row by row would report x 2 and y 1.
    EXPECT_EQ(CallReal("ds_grid_value_x", {Real(disk), Real(0), Real(0), Real(4), Real(4), Real(1)}), 1);
    EXPECT_EQ(CallReal("ds_grid_value_y", {Real(disk), Real(0), Real(0), Real(4), Real(4), Real(1)}), 2);
    EXPECT_EQ(CallReal("ds_grid_value_x", {Real(disk), Real(0), Real(0), Real(4), Real(4), Real(9)}), -1);
    // Huge regions and radii are clipped, never walked.
    Call("ds_grid_add_region", {Real(disk), Real(-1e9), Real(-1e9), Real(1e9), Real(1e9), Real(1)});
    Call("ds_grid_add_disk", {Real(disk), Real(0), Real(0), Real(1e300), Real(1)});
    // The plus shape gives 5, and the region and the disk each add 1 to all 25 cells: 5 + 25 + 25
    // = 55.
    EXPECT_EQ(CallReal("ds_grid_get_sum", {Real(disk), Real(0), Real(0), Real(4), Real(4)}), 55);
}

TEST_F(DsBuiltins, GridReductions)
{
    const int32_t g = Id("ds_grid_create", {Real(2), Real(2)});
    Call("ds_grid_set", {Real(g), Real(0), Real(0), Str("12")});
    Call("ds_grid_set", {Real(g), Real(1), Real(0), Real(4)});
    Call("ds_grid_set", {Real(g), Real(0), Real(1), Real(9)});
    Call("ds_grid_set", {Real(g), Real(1), Real(1), Real(9.000000001)});
    // The string "12" counts as 12 in the sum but is left out of the mean, which adds the other
    // three cells and divides by 3.
    EXPECT_EQ(CallReal("ds_grid_get_sum", {Real(g), Real(0), Real(0), Real(1), Real(1)}), 12 + 4 + 9 + 9.000000001);
    EXPECT_EQ(CallReal("ds_grid_get_mean", {Real(g), Real(0), Real(0), Real(1), Real(1)}), (4 + 9 + 9.000000001) / 3);
    EXPECT_EQ(ShowCall("ds_grid_get_max", {Real(g), Real(1), Real(0), Real(1), Real(1)}), "9.0000000010000001")
        << "equal within precision: the first visited (x 1, y 0 is 4; then x 1, y 1)";
    EXPECT_EQ(ShowCall("ds_grid_get_max", {Real(g), Real(0), Real(1), Real(1), Real(1)}), "9") << "ties keep the first";
    COutputCapture out(STDOUT_FILENO);
    // Show is called here to free the result; the warning about mixed kinds is what the test looks
    // at.
    Show(Call("ds_grid_get_max", {Real(g), Real(0), Real(0), Real(1), Real(1)}));
    EXPECT_NE(out.Finish().find("Warning:: ds_grid_get_max called on grid with mix of strings and numerical values"),
              std::string::npos);
    // "x" cannot be read as a number as "12" could, so the sum raises an error that names the
    // built-in.
    Call("ds_grid_set", {Real(g), Real(0), Real(0), Str("x")});
    EXPECT_NE(ErrorOf("ds_grid_get_sum", {Real(g), Real(0), Real(0), Real(1), Real(1)}).find("ds_grid_get_sum"),
              std::string::npos);
}

TEST_F(DsBuiltins, GridSortByColumn)
{
    const int32_t g = Id("ds_grid_create", {Real(2), Real(3)});
    const double keys[] = {3, 1, 2};
    for (int y = 0; y < 3; ++y) {
        // Column 0 holds the sort key and column 1 ten times that key, so a row torn apart by the
        // sort would show as a mismatched pair.
        Call("ds_grid_set", {Real(g), Real(0), Real(y), Real(keys[y])});
        Call("ds_grid_set", {Real(g), Real(1), Real(y), Real(keys[y] * 10)});
    }
    Call("ds_grid_sort", {Real(g), Real(0), Real(1)});
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(CallReal("ds_grid_get", {Real(g), Real(0), Real(y)}), y + 1);
        EXPECT_EQ(CallReal("ds_grid_get", {Real(g), Real(1), Real(y)}), (y + 1) * 10) << "rows move whole";
    }
    Call("ds_grid_sort", {Real(g), Real(5), Real(1)}); // no such column: unchanged
    EXPECT_EQ(CallReal("ds_grid_get", {Real(g), Real(0), Real(0)}), 1);
}

// ---- Stacks, queues, priority queues ----------------------------------------------------------------

TEST_F(DsBuiltins, StackQueueAndPriority)
{
    const int32_t s = Id("ds_stack_create");
    // The values are pushed in the order of the arguments, so 3 ends on top.
    Call("ds_stack_push", {Real(s), Real(1), Real(2), Real(3)});
    EXPECT_EQ(ShowCall("ds_stack_pop", {Real(s)}), "3");
    EXPECT_EQ(ShowCall("ds_stack_top", {Real(s)}), "2");
    EXPECT_EQ(CallReal("ds_stack_size", {Real(s)}), 2);
    Call("ds_stack_clear", {Real(s)});
    EXPECT_EQ(ShowCall("ds_stack_pop", {Real(s)}), "undefined");

    const int32_t q = Id("ds_queue_create");
    for (int i = 1; i <= 20; ++i)
        Call("ds_queue_enqueue", {Real(q), Real(i)});
    // Takes 1 to 17 off a queue of twenty, which leaves 18, 19 and 20. The last of these dequeues
    // moves the rest to the front of the storage and sets the start back to 0.
    for (int i = 1; i <= 17; ++i)
        EXPECT_EQ(CallReal("ds_queue_dequeue", {Real(q)}), i);
    CDS_Queue* queue = g_DsQueues.Find(q);
    EXPECT_EQ(queue->m_start, 0) << "the seventeenth dequeue compacts";
    EXPECT_EQ(CallReal("ds_queue_size", {Real(q)}), 3);
    EXPECT_EQ(CallReal("ds_queue_head", {Real(q)}), 18);
    EXPECT_EQ(CallReal("ds_queue_tail", {Real(q)}), 20);
    EXPECT_EQ(CallReal("ds_queue_dequeue", {Real(q)}), 18);
    Call("ds_queue_clear", {Real(q)});
    EXPECT_EQ(ShowCall("ds_queue_head", {Real(q)}), "undefined");
    EXPECT_EQ(CallReal("ds_queue_empty", {Real(q)}), 1);

    const int32_t p = Id("ds_priority_create");
    // On an empty priority queue, deleting the minimum gives 0 while finding it gives undefined.
    EXPECT_EQ(ShowCall("ds_priority_delete_min", {Real(p)}), "0");
    EXPECT_EQ(ShowCall("ds_priority_find_min", {Real(p)}), "undefined");
    Call("ds_priority_add", {Real(p), Str("a"), Real(5)});
    Call("ds_priority_add", {Real(p), Str("b"), Real(9)});
    Call("ds_priority_add", {Real(p), Str("c"), Real(9)});
    EXPECT_EQ(ShowCall("ds_priority_find_max", {Real(p)}), "\"b\"");
    EXPECT_EQ(ShowCall("ds_priority_delete_max", {Real(p)}), "\"b\"");
    EXPECT_EQ(ShowCall("ds_priority_find_max", {Real(p)}), "\"c\"");
    // "a", "b" and "c" sat at indices 0 to 2. Deleting "b" moved "c" down to index 1, so the
    // values stay without gaps and keep their order, which decides ties.
    EXPECT_STREQ(RValue_GetStringText(&g_DsPriorities.Find(p)->m_values[1]), "c");
    // No element has the value "zzz", so this changes nothing.
    Call("ds_priority_change_priority", {Real(p), Str("zzz"), Real(1)});
    Call("ds_priority_change_priority", {Real(p), Str("a"), Real(1.000000001)});
    Call("ds_priority_add", {Real(p), Str("d"), Real(1)});
    // "d" has the smaller priority, 1 against 1.000000001, but the difference is within the
    // precision of 1e-08. They count as equal, and "a" comes first.
    EXPECT_EQ(ShowCall("ds_priority_find_min", {Real(p)}), "\"a\"") << "equal priorities: the lower index";
    EXPECT_EQ(ShowCall("ds_priority_find_priority", {Real(p), Str("d")}), "1");
    EXPECT_EQ(ShowCall("ds_priority_find_priority", {Real(p), Str("q")}), "undefined");
    Call("ds_priority_delete_value", {Real(p), Str("a")});
    EXPECT_EQ(CallReal("ds_priority_size", {Real(p)}), 2);
}

// ---- Text form -----------------------------------------------------------------------------------

TEST_F(DsBuiltins, WriteGivesTheExactText)
{
    const int32_t l = Id("ds_list_create");
    Call("ds_list_add", {Real(l), Real(1), Str("a")});
    // The numbers are written in hex with the low byte first: header 303, count 2, kind 0 with the
    // double 1, then kind 1 with length 1 and the byte 61 for "a".
    EXPECT_EQ(CallText("ds_list_write", {Real(l)}), "2F0100000200000000000000000000000000F03F010000000100000061");

    const int32_t q = Id("ds_queue_create");
    Call("ds_queue_enqueue", {Real(q), Real(1), Real(2), Real(3)});
    const std::string queueText = CallText("ds_queue_write", {Real(q)});
    // After the header come the end, 3, the start, 0, and the size of the storage, 16. The whole
    // storage is written, unused places included.
    EXPECT_EQ(queueText.substr(0, 32), "CB000000030000000000000010000000");
    // One value takes 12 bytes, four for the kind and eight for the double, which makes 24 hex
    // digits.
    EXPECT_EQ(queueText.size(), 32u + 16u * 24u) << "sixteen values of kind and double";

    const int32_t g = Id("ds_grid_create", {Real(2), Real(3)});
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 3; ++y)
            Call("ds_grid_set", {Real(g), Real(x), Real(y), RValue_MakeInt32(x * 10 + y)});
    // After the header come the width 2 and the height 3, then the cells column by column: 0, 1, 2
    // for x = 0 and 10, 11, 12 (0A to 0C) for x = 1. An int32 cell is kind 7 and four bytes of
    // value.
    EXPECT_EQ(CallText("ds_grid_write", {Real(g)}),
              "5B02000002000000030000000700000000000000070000000100000007000000020000000700000"
              "00A000000070000000B000000070000000C000000");
}

TEST_F(DsBuiltins, RoundTripsOfEveryKind)
{
    const int32_t l = Id("ds_list_create"), l2 = Id("ds_list_create");
    RValue array = RValue_MakeUndefined();
    array.arr = Array_New();
    array.kind = VALUE_ARRAY;
    RValue text = Str("in array");
    Array_SetElementAt(&array, &text, nullptr, 1);
    // The array took its own reference to the string, so the test gives up the one it made.
    RValue_Free(&text);
    Call("ds_list_add", {Real(l), Real(2.5), Str(""), RValue_MakeBool(true), RValue_MakeInt64(-5), array,
                         RValue_MakeUndefined(), RValue_MakeInt32(7)});
    const std::string written = CallText("ds_list_write", {Real(l)});
    Call("ds_list_read", {Real(l2), Str(written.c_str())});
    // Writing the copy again and comparing the texts checks all seven values and their kinds at
    // once.
    EXPECT_EQ(CallText("ds_list_write", {Real(l2)}), written);
    RValue back = Call("ds_list_find_value", {Real(l2), Real(4)});
    ASSERT_EQ(back.Kind(), VALUE_ARRAY);
    EXPECT_STREQ(RValue_GetStringText(&back.arr->elements[1]), "in array");
    RValue_Free(&back);

    const int32_t m = Id("ds_map_create"), m2 = Id("ds_map_create"), nested = Id("ds_map_create");
    Call("ds_map_add", {Real(m), Str("x"), Real(1)});
    Call("ds_map_add_map", {Real(m), Str("n"), Real(nested)});
    Call("ds_map_read", {Real(m2), Str(CallText("ds_map_write", {Real(m)}).c_str())});
    // The nested map is written as its plain id. The map read back therefore names the same
    // container but, without the mark, does not own it.
    EXPECT_EQ(CallReal("ds_map_find_value", {Real(m2), Str("n")}), nested);
    EXPECT_EQ(ShowCall("ds_map_is_map", {Real(m2), Str("n")}), "false") << "marks are not written";

    const int32_t s = Id("ds_stack_create"), s2 = Id("ds_stack_create");
    Call("ds_stack_push", {Real(s), Real(1), Str("top")});
    Call("ds_stack_read", {Real(s2), Str(CallText("ds_stack_write", {Real(s)}).c_str())});
    EXPECT_EQ(ShowCall("ds_stack_pop", {Real(s2)}), "\"top\"");

    const int32_t p = Id("ds_priority_create"), p2 = Id("ds_priority_create");
    Call("ds_priority_add", {Real(p), Str("v"), Real(3)});
    Call("ds_priority_read", {Real(p2), Str(CallText("ds_priority_write", {Real(p)}).c_str())});
    EXPECT_EQ(ShowCall("ds_priority_find_priority", {Real(p2), Str("v")}), "3");

    const int32_t q = Id("ds_queue_create"), q2 = Id("ds_queue_create");
    Call("ds_queue_enqueue", {Real(q), Real(4), Real(5)});
    // Moves the start past the 4 before writing, so the text carries a start other than 0 and the
    // reader has to honour it.
    Call("ds_queue_dequeue", {Real(q)});
    Call("ds_queue_read", {Real(q2), Str(CallText("ds_queue_write", {Real(q)}).c_str())});
    EXPECT_EQ(CallReal("ds_queue_head", {Real(q2)}), 5);

    const int32_t g = Id("ds_grid_create", {Real(2), Real(2)}), g2 = Id("ds_grid_create", {Real(1), Real(1)});
    Call("ds_grid_set", {Real(g), Real(1), Real(0), Str("cell")});
    Call("ds_grid_read", {Real(g2), Str(CallText("ds_grid_write", {Real(g)}).c_str())});
    // Reading takes over the size in the text: the 1 by 1 grid becomes 2 by 2.
    EXPECT_EQ(CallReal("ds_grid_width", {Real(g2)}), 2);
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(g2), Real(1), Real(0)}), "\"cell\"");
}

TEST_F(DsBuiltins, OlderFormsAreRead)
{
    // Header 302: an array of two rows (c = 2), each with one real.
    const int32_t l = Id("ds_list_create");
    const char* v2 = "2E01000001000000" // 302, count 1
                     "0200000002000000" // kind array, c = 2
                     "01000000"
                     "00000000"
                     "000000000000F03F" // row 0: [1]
                     "01000000"
                     "00000000"
                     "0000000000000040"; // row 1: [2]
    Call("ds_list_read", {Real(l), Str(v2)});
    RValue rows = Call("ds_list_find_value", {Real(l), Real(0)});
    ASSERT_EQ(rows.Kind(), VALUE_ARRAY);
    ASSERT_EQ(rows.arr->length, 2);
    // The two rows of the older form come back as an array of arrays.
    ASSERT_EQ(rows.arr->elements[1].Kind(), VALUE_ARRAY);
    EXPECT_EQ(rows.arr->elements[1].arr->elements[0].real, 2);
    RValue_Free(&rows);

    // The older map text: "1" string key and number value, then a number key and string value.
    const int32_t m = Id("ds_map_create");
    // Each entry is a kind, the key and the value, with strings as hex bytes: 6B6579 is "key" and
    // 6869 is "hi". Numbers are written with the high byte first, so 3FF0000000000000 is 1 and
    // 4000000000000000 is 2.
    EXPECT_EQ(ErrorOf("ds_map_read", {Real(m), Str("1:6B6579:3FF0000000000000,2:4000000000000000:6869")}), "");
    EXPECT_EQ(CallReal("ds_map_find_value", {Real(m), Str("key")}), 1);
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(m), Real(2)}), "\"hi\"");
    Call("ds_map_read", {Real(m), Str("x")});
    EXPECT_EQ(CallReal("ds_map_size", {Real(m)}), 0) << "a one-character text empties the map";
    // A number field without digits reads as 0; one of fewer than 16 digits is padded with zeros.
    EXPECT_EQ(ErrorOf("ds_map_read", {Real(m), Str("1:6B6579:,1:6F6E65:3FF0")}), "");
    EXPECT_EQ(CallReal("ds_map_size", {Real(m)}), 2);
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(m), Str("key")}), "0");
    // The zeros are added on the right: 3FF0 becomes 3FF0000000000000, which is 1.
    EXPECT_EQ(ShowCall("ds_map_find_value", {Real(m), Str("one")}), "1");

    // Legacy form: kind, double, string per value.
    const int32_t s = Id("ds_stack_create");
    const char* legacy = "6500000002000000"
                         "00000000"
                         "0000000000001440"
                         "00000000" // kind 0: the number 5
                         "01000000"
                         "0000000000000000"
                         "020000006F6B"; // kind 1: "ok"
    // The third argument selects the legacy form. There each value carries both a double and a
    // string length, whatever its kind, so the number 5 is followed by an empty string.
    Call("ds_stack_read", {Real(s), Str(legacy), Real(1)});
    EXPECT_EQ(ShowCall("ds_stack_pop", {Real(s)}), "\"ok\"");
    EXPECT_EQ(ShowCall("ds_stack_pop", {Real(s)}), "5");
}

TEST_F(DsBuiltins, MalformedTextIsRefusedWithoutHarm)
{
    const int32_t l = Id("ds_list_create");
    // The 42 shows whether a refused text leaves the list as it was. A reader that cleared the
    // list before checking the text would lose it.
    Call("ds_list_add", {Real(l), Real(42)});
    const char* bad[] = {
        "2F010000FFFFFF7F", // a count far beyond the data
        "2F010000FFFFFFFF", // a negative count
        "2F01000001000000"
        "02000000FFFFFF7F",         // an array length far beyond the data
        "5B020000FFFFFF7FFFFFFF7F", // (grid header with a list reader: wrong header)
        "",
        "zz",
    };
    // Refusals are printed and not raised, so ErrorOf gives "" for these texts. One capture covers
    // the whole test, and the messages are looked up at its end.
    COutputCapture out(STDOUT_FILENO);
    for (const char* text : bad) {
        EXPECT_EQ(ErrorOf("ds_list_read", {Real(l), Str(text)}), "") << text;
        EXPECT_EQ(CallReal("ds_list_find_value", {Real(l), Real(0)}), 42) << "unchanged after " << text;
    }
    const int32_t q = Id("ds_queue_create");
    Call("ds_queue_read", {Real(q), Str("CB000000"
                                        "05000000"
                                        "09000000"
                                        "10000000")}); // start beyond end
    EXPECT_EQ(CallReal("ds_queue_size", {Real(q)}), 0);
    const int32_t g = Id("ds_grid_create", {Real(1), Real(1)});
    // Both sides are 2147483647, so their product does not fit in 32 bits. The grid must keep its
    // width of 1.
    Call("ds_grid_read", {Real(g), Str("5B020000FFFFFF7FFFFFFF7F")});
    EXPECT_EQ(CallReal("ds_grid_width", {Real(g)}), 1);
    const int32_t m = Id("ds_map_create");
    Call("ds_map_read", {Real(m), Str("1:6B6579:3FF00000000000000000")}); // a number of 20 digits
    // A double has 16 hex digits. Fewer are padded, but more than that refuses the text, and the
    // map stays empty.
    EXPECT_EQ(CallReal("ds_map_size", {Real(m)}), 0);

    // Arrays nested beyond the readable depth.
    std::string deep = "2F01000001000000";
    // Each round opens an array with one element, which is the array of the next round, so the
    // text nests 300 deep.
    for (int i = 0; i < 300; ++i)
        deep += "0200000001000000";
    deep += "0500000";
    Call("ds_list_read", {Real(l), Str(deep.c_str())});
    EXPECT_EQ(CallReal("ds_list_find_value", {Real(l), Real(0)}), 42);
    const std::string printed = out.Finish();
    EXPECT_NE(printed.find("ds_list_read: malformed data text"), std::string::npos);
    EXPECT_NE(printed.find("ds_queue_read: malformed data text"), std::string::npos);
}

TEST_F(DsBuiltins, GridTextWithBadSizesLeavesTheGridAlone)
{
    const int32_t g = Id("ds_grid_create", {Real(1), Real(1)});
    Call("ds_grid_set", {Real(g), Real(0), Real(0), Real(7)});
    const char* bad[] = {
        "5B020000FFFFFF7FFFFFFF7F", // far more cells than the text holds
        "5B020000FFFFFF7F",         // a huge width and no height
        "5B0200000000000003000000", // a width of 0
        "5B02000003000000FFFFFFFF", // a negative height
        "5B0200000300000003000000"
        "00000000", // 9 cells in 4 bytes of text
    };
    for (const char* text : bad) {
        // A new capture for each text makes sure that every one of them prints its own message.
        COutputCapture out(STDOUT_FILENO);
        Call("ds_grid_read", {Real(g), Str(text)});
        EXPECT_NE(out.Finish().find("ds_grid_read: malformed data text"), std::string::npos) << text;
        EXPECT_EQ(CallReal("ds_grid_width", {Real(g)}), 1) << text;
        EXPECT_EQ(CallReal("ds_grid_height", {Real(g)}), 1) << text;
        EXPECT_EQ(CallReal("ds_grid_get", {Real(g), Real(0), Real(0)}), 7) << "unchanged after " << text;
    }
    // The resize works from the grid's own sizes and cells, so it would go wrong if a refused text
    // had changed one without the other.
    Call("ds_grid_resize", {Real(g), Real(3), Real(2)}); // still a sound grid afterwards
    EXPECT_EQ(CallReal("ds_grid_width", {Real(g)}), 3);
    EXPECT_EQ(CallReal("ds_grid_get", {Real(g), Real(0), Real(0)}), 7);
}

TEST_F(DsBuiltins, ArrayHoldingItselfIsWrittenOnce)
{
    const int32_t l = Id("ds_list_create");
    RValue array = RValue_MakeUndefined();
    array.arr = Array_New();
    array.kind = VALUE_ARRAY;
    // The array now holds a reference to itself, so its count cannot fall to zero by freeing. The
    // collector in the fixture takes care of it at the end.
    Array_SetElementAt(&array, &array, nullptr, 0); // the array holds itself
    Call("ds_list_add", {Real(l), array});
    const std::string text = CallText("ds_list_write", {Real(l)});
    // The outer array is written as kind 2 with length 1. Where it meets itself again, a lone kind
    // 5 stands in its place, which ends the recursion.
    EXPECT_EQ(text, "2F01000001000000"
                    "0200000001000000"
                    "05000000");
}

TEST_F(DsBuiltins, RegistersEveryNameWithItsCount)
{
    // Checks that the names stand in this order in the table, not that they are neighbours. The
    // count -1 belongs to built-ins that take a varying number of arguments: ds_stack_push is
    // called with one, three and four in this file.
    ExpectRegisteredInOrder({{"ds_set_precision", 1},
                             {"ds_exists", 2},
                             {"ds_stack_push", -1},
                             {"ds_queue_enqueue", -1},
                             {"ds_list_create", 0},
                             {"ds_list_set_pre", 3},
                             {"ds_map_create", 0},
                             {"ds_map_keys_to_array", -1},
                             {"ds_map_secure_save_buffer", 2},
                             {"ds_priority_read", 2},
                             {"ds_grid_create", 2},
                             {"ds_grid_sort", 3}});
}

} // namespace

// ---- Grids filled by other subsystems --------------------------------------------------------------

TEST_F(DsBuiltins, MotionGridCopiesIntoADsGrid)
{
    // SetUp registers the ds_* names; the mp_grid_* built-ins used below come from this call.
    Function_Game_Register();
    const int grid = MPGrid_Create(0, 0, 3, 2, 16, 16);
    ASSERT_GE(grid, 0);
    Call("mp_grid_add_cell", {Real(grid), Real(2), Real(1)});
    const int32_t ds = Id("ds_grid_create", {Real(3), Real(2)});
    Call("ds_grid_set", {Real(ds), Real(0), Real(0), Real(5)});
    Call("mp_grid_to_ds_grid", {Real(grid), Real(ds)});
    // The whole motion grid is copied, so the old 5 at (0,0) is lost: forbidden cells become -1
    // and free ones 0.
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(ds), Real(2), Real(1)}), "-1") << "a forbidden cell";
    EXPECT_EQ(ShowCall("ds_grid_get", {Real(ds), Real(0), Real(0)}), "0") << "a free cell overwrites the old value";

    const int32_t small = Id("ds_grid_create", {Real(2), Real(2)});
    // Both sizes must match. This grid has the right height but is one column too narrow, and the
    // copy is refused with an error.
    EXPECT_EQ(ErrorOf("mp_grid_to_ds_grid", {Real(grid), Real(small)}),
              "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    // TearDown frees the ds_* containers but makes no call for motion grids, so the test frees
    // them itself.
    MPGrid_FreeAll();
}
