// The json_* built-ins and the JSON conversions behind them: the exact text json_encode and
// json_stringify write, what json_decode and json_parse build (marks, kinds, key order), the
// cycle rule, bad text (a fuzz run included), and the secure map files that carry JSON.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <json-c/json_object.h>

#include "BuiltinCall.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/GCTestSupport.h"
#include "Function/Function_File.h"
#include "Platform/MemoryManager.h"
#include "Code/DsContainers.h"
#include "Code/Json_Convert.h"
#include "Run/Run_Wiring.h"
#include "support/FileAreas.h"
#include "support/OutputCapture.h"

#include <unistd.h>

using namespace builtin_call;

namespace {

// Fixture over process-wide state: the function table, the ds containers, which are named by
// integer ids, and the JSON services the ds code calls. Its helpers work on ids and turn results
// into text, either the JSON that json_encode writes or the form that Describe() makes, which also
// shows the kinds.
class JsonBuiltins : public GCTest
{
protected:
    void SetUp() override
    {
        GCTest::SetUp();
        Function_FreeAll();
        Function_DS_Register();
        Wiring_InstallDataStructures();
        Wiring_InstallJson();
        Function_File_Register();
        // Tests compare the live container counts with exact numbers, so each one has to start
        // with none.
        DS_FreeAll();
    }
    void TearDown() override
    {
        DS_FreeAll();
        File_CloseAll();
        Function_FreeAll();
        DS_SetJsonServices(nullptr);
        // The base fixture was set up first and is taken down last, after the containers and the
        // values in them are gone.
        GCTest::TearDown();
    }

    static int32_t NewMap() { return DsMap_Create(); }
    static DS_Map* MapOf(int32_t id) { return g_DsMaps.Find(id); }
    static CDS_List* ListOf(int32_t id) { return g_DsLists.Find(id); }

    // Takes over value and frees it together with the key after Add(); the stored entry stays
    // usable. A mark turns a number into a reference: Real(list) with kDsMarkList is read as the
    // list of that id, and without the mark it is a plain number.
    static void Put(int32_t map, const char* key, RValue value, uint32_t mark = 0)
    {
        RValue k = Str(key);
        value.kind |= mark;
        MapOf(map)->Add(&k, &value);
        RValue_Free(&k);
        // The mark was meant for the stored entry and is stripped so that RValue_Free() sees the
        // plain kind.
        value.kind &= ~kDsMarkBits;
        RValue_Free(&value);
    }
    static std::string Encode(int32_t map) { return CallText("json_encode", {Real(map)}); }
    static int32_t Decode(const char* text) { return static_cast<int32_t>(CallReal("json_decode", {Str(text)})); }

    // A stored value in a readable form: nested containers spelled out through their marks.
    static std::string Describe(const RValue* v, int depth = 0)
    {
        // A container may hold itself, so the walk needs an end: past depth 16 it writes dots
        // instead of going deeper.
        if (depth > 16)
            return "...";
        // The marks have to be tested before the kind: a marked value is still a real that holds
        // the id, and would otherwise print as that number.
        if ((v->kind & kDsMarkMap) != 0)
            return "map" + DescribeMap(static_cast<int32_t>(v->real), depth + 1);
        if ((v->kind & kDsMarkList) != 0) {
            CDS_List* list = ListOf(static_cast<int32_t>(v->real));
            if (list == nullptr)
                return "list<missing>";
            std::string text = "[";
            for (int32_t i = 0; i < list->m_count; ++i)
                text += (i ? "," : "") + Describe(&list->m_values[i], depth + 1);
            return text + "]";
        }
        char buffer[64];
        switch (v->Kind()) {
        // Seventeen significant digits tell two different doubles apart and leave whole ones bare,
        // so 2500.0 prints as 2500.
        case VALUE_REAL: std::snprintf(buffer, sizeof buffer, "%.17g", v->real); return buffer;
        case VALUE_STRING: return std::string("\"") + (RValue_GetStringText(v) ? RValue_GetStringText(v) : "") + "\"";
        case VALUE_UNDEFINED: return "undefined";
        case VALUE_PTR: return v->ptr == nullptr ? "ptr(null)" : "ptr";
        case VALUE_INT64: return "i64:" + std::to_string(v->v64);
        default: return "kind " + std::to_string(v->Kind());
        }
    }
    // Keys appear in the order ForEach() visits them, which follows the key hashes and not the
    // insertion, so expected texts with several keys depend on it. The depth is handed on so that
    // maps and lists share one limit.
    static std::string DescribeMap(int32_t id, int depth = 0)
    {
        DS_Map* map = MapOf(id);
        if (map == nullptr)
            return "<missing>";
        std::string text = "{";
        bool first = true;
        map->ForEach([&](DS_MapEntry& entry) {
            text += (first ? "" : ",") + Describe(&entry.key, depth) + ":" + Describe(&entry.value, depth);
            first = false;
        });
        return text + "}";
    }
    static std::string Stringify(RValue value) { return CallText("json_stringify", {value}); }
};

// ---- Registration ---------------------------------------------------------------------------------

TEST_F(JsonBuiltins, RegisteredAfterTheIniBuiltinsInOrder)
{
    ExpectRegisteredInOrder({{"ini_section_delete", 1},
                             {"json_encode", 1},
                             {"json_decode", 1},
                             {"json_stringify", 1},
                             {"json_parse", 1},
                             {"zip_unzip", 2},
                             {"load_csv", 1},
                             {"parameter_count", 0},
                             {"parameter_string", 1},
                             {"environment_get_variable", 1}});
}

// ---- Writing --------------------------------------------------------------------------------------

TEST_F(JsonBuiltins, NumbersAreWrittenWithThirtyTwoDigitsAndAPointZero)
{
    // Up to 32 significant digits are written and trailing zeros dropped, which is why 0.1 shows
    // the digits of its nearest double. A ".0" is added where the text would otherwise look like
    // an integer: 1e22 has 23 digits and gets it, while 1e40 does not fit into 32 and takes an
    // exponent. JSON has no number for infinity or NaN, so these become strings.
    struct Case
    {
        double number;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {1e22, "10000000000000000000000.0"},
        {-0.0, "-0.0"},
        {0.1, "0.10000000000000000555111512312578"},
        {2.5, "2.5"},
        {-3.0, "-3.0"},
        {1e-5, "1.0000000000000000818030539140313e-05"},
        {1e40, "1.0000000000000000303786028427004e+40"},
        {std::numeric_limits<double>::infinity(), "\"infinity\""},
        {-std::numeric_limits<double>::infinity(), "\"-infinity\""},
        {std::nan(""), "\"nan\""},
    };
    for (const Case& c : cases) {
        std::string out;
        JSON_WriteDouble(c.number, &out);
        EXPECT_EQ(out, c.text);
    }
}

TEST_F(JsonBuiltins, StringsEscapeControlsQuotesSlashesAndPassUtf8)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a/b", "\"a\\/b\""},
        {"a\tb", "\"a\\tb\""},
        {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"\b\n\r", "\"\\b\\n\\r\""},
        {"\x01\x1f\f", "\"\\u0001\\u001f\\u000c\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},
        {"", "\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stringify(Str(c.in)), c.out) << c.in;
}

TEST_F(JsonBuiltins, EncodeWritesTheSpacedFormOfMapsAndMarkedLists)
{
    const int32_t list = DsList_Create();
    RValue one = Real(1), two = Real(2);
    ListOf(list)->Add(&one);
    ListOf(list)->Add(&two);
    const int32_t map = NewMap();
    Put(map, "a", Real(list), kDsMarkList);
    EXPECT_EQ(Encode(map), "{ \"a\": [ 1.0, 2.0 ] }");

    const int32_t empty = NewMap();
    EXPECT_EQ(Encode(empty), "{ }");
    Put(empty, "l", Real(DsList_Create()), kDsMarkList);
    Put(empty, "m", Real(NewMap()), kDsMarkMap);
    const std::string text = Encode(empty);
    EXPECT_NE(text.find("\"l\": [ ]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"m\": { }"), std::string::npos) << text;

    // Map order: b (bucket 6) before a (bucket 188) whatever the insertion order.
    const int32_t two_keys = NewMap();
    Put(two_keys, "a", Str("x"));
    Put(two_keys, "b", Real(0.5));
    EXPECT_EQ(Encode(two_keys), "{ \"b\": 0.5, \"a\": \"x\" }");
}

TEST_F(JsonBuiltins, EncodeOfEachValueKind)
{
    int anything = 0;
    // An int64 takes one of three forms. 2147483646 and -2147483647 are bare integers, but
    // 2147483647 already goes out as a real with ".0". 2^53 + 1 does not fit a double exactly, so
    // it becomes a string with its hex digits, 20000000000001, between @i64@ and $i64$. INT64_MIN
    // is -2^63, which a double holds exactly, and is written as a real.
    struct Case
    {
        RValue value;
        const char* text;
    } cases[] = {
        {RValue_MakeUndefined(), "null"},
        {RValue_MakePtr(nullptr), "null"},
        {RValue_MakeBool(true), "true"},
        {RValue_MakeBool(false), "false"},
        {RValue_MakeInt32(-7), "-7"},
        {RValue_MakeInt64(2147483646), "2147483646"},
        {RValue_MakeInt64(-2147483647), "-2147483647"},
        {RValue_MakeInt64(2147483647), "2147483647.0"},
        {RValue_MakeInt64((1LL << 53) + 1), "\"@i64@20000000000001$i64$\""},
        {RValue_MakeInt64(-1), "-1"},
        {RValue_MakeInt64(INT64_MIN), "-9223372036854775808.0"},
        {RValue_MakeInt64(INT64_MAX), "\"@i64@7fffffffffffffff$i64$\""},
        {Real(12.0), "12.0"},
    };
    for (Case& c : cases)
        EXPECT_EQ(Stringify(c.value), c.text);
    char address[32];
    std::snprintf(address, sizeof address, "\"%p\"", static_cast<void*>(&anything));
    EXPECT_EQ(Stringify(RValue_MakePtr(&anything)), address);

    // A string value without text writes the empty string.
    RValue textless;
    textless.str = StringRecord::Create(nullptr);
    textless.flags = 0;
    textless.kind = VALUE_STRING;
    EXPECT_EQ(Stringify(textless), "\"\"");
}

TEST_F(JsonBuiltins, MarkedIdsOfMissingContainersAndNonStringKeys)
{
    const int32_t map = NewMap();
    Put(map, "m", Real(900), kDsMarkMap);
    EXPECT_EQ(Encode(map), "{ \"m\": null }");

    const int32_t keys = NewMap();
    RValue whole = Real(3), fraction = Real(2.5), value = Real(1);
    // Member names in JSON are strings, so number keys are converted: the whole 3 to "3", and 2.5
    // to "2.50" with two decimals.
    MapOf(keys)->Add(&whole, &value);
    EXPECT_EQ(Encode(keys), "{ \"3\": 1.0 }");
    DS_Map* record = MapOf(keys);
    record->Delete(&whole);
    record->Add(&fraction, &value);
    EXPECT_EQ(Encode(keys), "{ \"2.50\": 1.0 }");
}

TEST_F(JsonBuiltins, ALaterMemberOfTheSameNameReplacesAndMovesToTheEnd)
{
    // The real key 3 and the string key "3" both become the member "3". With a key between the
    // two in map order, the later "3" replaces the earlier one and is written after that key.
    RValue realKey = Real(3), stringKey = Str("3");
    // The low 8 bits of the hash give the bucket, 0 to 255, and the map is walked in rising bucket
    // order. Which of the two keys comes first is computed here instead of being written into the
    // test.
    uint32_t realBucket = DS_Map::HashKey(&realKey) & 255, stringBucket = DS_Map::HashKey(&stringKey) & 255;
    const bool realFirst = realBucket < stringBucket;
    const uint32_t low = realFirst ? realBucket : stringBucket, high = realFirst ? stringBucket : realBucket;
    ASSERT_LT(low + 1, high) << "the test needs a bucket between the two keys";
    std::string middle;
    for (char c = 'a'; c <= 'z' && middle.empty(); ++c)
        for (char d = 'a'; d <= 'z' && middle.empty(); ++d) {
            const char text[3] = {c, d, 0};
            RValue key = Str(text);
            const uint32_t bucket = DS_Map::HashKey(&key) & 255;
            if (bucket > low && bucket < high)
                middle = text;
            RValue_Free(&key);
        }
    ASSERT_FALSE(middle.empty());

    const int32_t map = NewMap();
    RValue first = Real(1), second = Real(2), between = Real(9);
    RValue middleKey = Str(middle.c_str());
    MapOf(map)->Add(&realKey, &first);
    MapOf(map)->Add(&stringKey, &second);
    MapOf(map)->Add(&middleKey, &between);
    // The member met last wins: the string key's 2 if the real key has the lower bucket, otherwise
    // the real key's 1.
    const char* later = realFirst ? "2.0" : "1.0";
    EXPECT_EQ(Encode(map), "{ \"" + middle + "\": 9.0, \"3\": " + later + " }");
    RValue_Free(&stringKey);
    RValue_Free(&middleKey);
}

TEST_F(JsonBuiltins, ContainersOnTheirOwnPathAreNullButSharedOnesAreWrittenTwice)
{
    // The map is reached again through its own member while it is still being written; without a
    // check of the current path the writer would recurse without end.
    const int32_t self = NewMap();
    Put(self, "me", Real(self), kDsMarkMap);
    EXPECT_EQ(Encode(self), "{ \"me\": null }");

    // A list holding itself, two levels down.
    const int32_t outer = DsList_Create();
    const int32_t inner = DsList_Create();
    RValue toInner = Real(inner), toOuter = Real(outer);
    toInner.kind |= kDsMarkList;
    toOuter.kind |= kDsMarkList;
    // Outer holds inner and inner holds outer. Outer opens one bracket, inner opens the second,
    // and outer, met again while still open, is the null in the middle.
    ListOf(outer)->Add(&toInner);
    ListOf(inner)->Add(&toOuter);
    const int32_t holder = NewMap();
    Put(holder, "l", Real(outer), kDsMarkList);
    EXPECT_EQ(Encode(holder), "{ \"l\": [ [ null ] ] }");

    // One list reached by two keys.
    const int32_t shared = DsList_Create();
    RValue seven = Real(7);
    ListOf(shared)->Add(&seven);
    // The first writing of the shared list has ended when the second key is reached, so the list
    // is no longer on the path and is written in full again.
    const int32_t twice = NewMap();
    Put(twice, "a", Real(shared), kDsMarkList);
    Put(twice, "b", Real(shared), kDsMarkList);
    EXPECT_EQ(Encode(twice), "{ \"b\": [ 7.0 ], \"a\": [ 7.0 ] }");
    // Both keys name one list: destroying the map must destroy it once only.
    MapOf(twice)->Clear();
}

TEST_F(JsonBuiltins, EncodeOfAnIndexThatNamesNoMapIsEmptyAndNoError)
{
    // ErrorOf() gives an empty string when no error was raised. The index -1, which a failed
    // json_decode returns, also encodes to empty text.
    EXPECT_EQ(ErrorOf("json_encode", {Real(42)}), "");
    EXPECT_EQ(Encode(42), "");
    EXPECT_EQ(Encode(-1), "");
}

TEST_F(JsonBuiltins, DeepChainsOfContainersEndInNullNotACrash)
{
    // Each list holds the next one, far deeper than anything JSON text is read back from.
    int32_t previous = DsList_Create();
    const int32_t first = previous;
    // After the loop there are 5001 lists, and each of the first 5000 holds the id of the next as
    // its one element.
    for (int i = 0; i < 5000; ++i) {
        const int32_t next = DsList_Create();
        RValue link = Real(next);
        link.kind |= kDsMarkList;
        ListOf(previous)->Add(&link);
        previous = next;
    }
    const int32_t map = NewMap();
    Put(map, "deep", Real(first), kDsMarkList);
    // The writer reports the cut on standard output. The capture ends before the checks, so the
    // message of a failing check is not swallowed with it.
    COutputCapture capture(STDOUT_FILENO);
    const std::string text = Encode(map);
    const std::string printed = capture.Finish();
    EXPECT_NE(printed.find("nested deeper than"), std::string::npos) << printed;
    EXPECT_NE(text.find("[ null ]"), std::string::npos);
    EXPECT_EQ(text.substr(0, 12), "{ \"deep\": [ ");
}

// ---- Reading ds maps ------------------------------------------------------------------------------

TEST_F(JsonBuiltins, DecodeBuildsNestedMarkedMapsAndLists)
{
    const int32_t map = Decode(
        "{\"a\": {\"b\": [1, \"x\", null, {\"c\": true}, [false]]}, \"n\": null, \"s\": \"\\u00e9\\u4e2d\\/\\n\","
        " \"i\": -5, \"d\": 2.5e3, \"big\": 12345678901234567890}");
    ASSERT_GE(map, 0);
    DS_Map* record = MapOf(map);
    ASSERT_NE(record, nullptr);
    // The pointer leads into the map's own entry and is valid no longer than the map, so lookups
    // have to come before ds_map_destroy below.
    auto value = [&](const char* key) -> const RValue* {
        RValue k = Str(key);
        DS_MapEntry* entry = record->FindEntry(&k);
        RValue_Free(&k);
        return entry != nullptr ? &entry->value : nullptr;
    };
    ASSERT_NE(value("a"), nullptr);
    EXPECT_EQ(Describe(value("a")), "map{\"b\":[1,\"x\",undefined,map{\"c\":1},[0]]}");
    EXPECT_EQ(Describe(value("n")), "ptr(null)") << "null in an object: a pointer holding null";
    EXPECT_EQ(Describe(value("s")), "\"\xc3\xa9\xe4\xb8\xad/\n\"");
    EXPECT_EQ(Describe(value("i")), "-5");
    EXPECT_EQ(Describe(value("d")), "2500");
    // 12345678901234567890 is above the int64 maximum of 9223372036854775807, so it is kept as a
    // real.
    EXPECT_EQ(value("big")->Kind(), VALUE_REAL);
    EXPECT_EQ(record->GetCount(), 6);
    // The nested containers are owned: destroying the top map destroys them too.
    const int32_t lists = DsList_CountLive(), maps = DsMap_CountLive();
    // The two lists are the one under b and the inner [false]; the three maps are the top one, the
    // one under a and the one holding c.
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(maps, 3);
    Call("ds_map_destroy", {Real(map)});
    EXPECT_EQ(DsList_CountLive(), 0);
    EXPECT_EQ(DsMap_CountLive(), 0);
}

TEST_F(JsonBuiltins, DecodeWrapsTextThatIsNotAnObject)
{
    // Arrays and plain text are put under the key "default" of a new map. "[1,2" lacks its closing
    // bracket and counts as text, while "[abc]" looks like an array, fails to parse and gives -1.
    // A number argument first becomes text with two decimals, so Real(5) gives "5.00", but the
    // string "12" stays "12".
    struct Case
    {
        RValue argument;
        const char* expected; // the map, or "-1"
    } cases[] = {
        {Str("[1,2]"), "{\"default\":[1,2]}"},
        {Str("  [ ]  "), "{\"default\":[]}"},
        {Str("hello"), "{\"default\":\"hello\"}"},
        {Str(""), "{\"default\":\"\"}"},
        {Real(5), "{\"default\":\"5.00\"}"},
        {Real(-2.5), "{\"default\":\"-2.50\"}"},
        {Str("a\"b"), "-1"},
        {Str("[1,2"), "{\"default\":\"[1,2\"}"},
        {Str("{abc}"), "{\"default\":\"{abc}\"}"},
        {Str("[abc]"), "-1"},
        {Str("\xEF\xBB\xBF{\"k\": 1}"), "{\"k\":1}"},
        {Str("\n\t {\"k\": \"v\"} \r\n"), "{\"k\":\"v\"}"},
        {Str("12"), "{\"default\":\"12\"}"},
    };
    for (Case& c : cases) {
        const std::string shown = c.argument.Kind() == VALUE_STRING ? RValue_GetStringText(&c.argument) : "<number>";
        const int32_t map = static_cast<int32_t>(CallReal("json_decode", {c.argument}));
        EXPECT_EQ(map < 0 ? "-1" : DescribeMap(map), c.expected) << shown;
    }
}

TEST_F(JsonBuiltins, DecodedKeysComeInMapOrderAndEncodeBack)
{
    const int32_t map = Decode("{\"a\": 1, \"b\": 2}");
    EXPECT_EQ(CallText("ds_map_find_first", {Real(map)}), "b");
    EXPECT_EQ(Encode(map), "{ \"b\": 2.0, \"a\": 1.0 }");

    const char* text = "{ \"list\": [ 1.5, \"t\\/x\", { \"in\": [ ] }, true ] }";
    const int32_t again = Decode(text);
    EXPECT_EQ(Encode(again), "{ \"list\": [ 1.5, \"t\\/x\", { \"in\": [ ] }, 1.0 ] }");
}

TEST_F(JsonBuiltins, Int64TextFormReadsBackAsInt64)
{
    // Hex digits are required between the two markers: with none, or with zz, the value stays a
    // string. 0x20000000000001 is 2^53 + 1, or 9007199254740993.
    const int32_t map = Decode(
        "{\"v\": \"@i64@20000000000001$i64$\", \"short\": \"@i64@$i64$\", \"bad\": \"@i64@zz$i64$\"}");
    EXPECT_EQ(DescribeMap(map).find("\"v\":i64:9007199254740993") != std::string::npos, true) << DescribeMap(map);
    EXPECT_NE(DescribeMap(map).find("\"short\":\"@i64@$i64$\""), std::string::npos);
    EXPECT_NE(DescribeMap(map).find("\"bad\":\"@i64@zz$i64$\""), std::string::npos);
}

// ---- Script values --------------------------------------------------------------------------------

TEST_F(JsonBuiltins, StringifyAndParseRoundTripInt64AndInfinity)
{
    const std::string big = Stringify(RValue_MakeInt64((1LL << 53) + 1));
    EXPECT_EQ(big, "\"@i64@20000000000001$i64$\"");
    RValue parsed = Call("json_parse", {Str(big.c_str())});
    ASSERT_EQ(parsed.Kind(), VALUE_INT64);
    // Compared as integers, because as a double the expected value would round to 9007199254740992
    // and a lost last bit would go unnoticed.
    EXPECT_EQ(parsed.v64, (1LL << 53) + 1);

    // Infinity does not make the round trip: it is written as a string with nothing to mark it as
    // a number, so it is read back as that string.
    const std::string inf = Stringify(Real(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(inf, "\"infinity\"");
    RValue text = Call("json_parse", {Str(inf.c_str())});
    ASSERT_EQ(text.Kind(), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(&text), "infinity");
    RValue_Free(&text);
}

TEST_F(JsonBuiltins, ParseMakesStructsAndArraysAndStringifyWritesThemBack)
{
    RValue value = Call("json_parse", {Str("{\"a\": [1, {\"b\": \"c\"}, null, true], \"n\": null, \"e\": {}}")});
    ASSERT_EQ(value.Kind(), VALUE_OBJECT);
    ZVObjectBase* object = value.obj;
    EXPECT_STREQ(object->m_className, "___struct___");
    RValue* a = object->GetOwnCellByName("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->Kind(), VALUE_ARRAY);
    ASSERT_EQ(a->arr->length, 4);
    EXPECT_EQ(a->arr->elements[0].Kind(), VALUE_REAL);
    EXPECT_EQ(a->arr->elements[1].Kind(), VALUE_OBJECT);
    // Differs from json_decode, which stores a null inside an array as undefined. Here arrays and
    // objects both get the null pointer.
    EXPECT_EQ(a->arr->elements[2].Kind(), VALUE_PTR) << "null in an array: a pointer holding null";
    EXPECT_EQ(a->arr->elements[2].ptr, nullptr);
    EXPECT_EQ(a->arr->elements[3].real, 1.0);
    RValue* n = object->GetOwnCellByName("n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Kind(), VALUE_PTR);

    // Back to text: every member, booleans now numbers and null pointers null.
    const std::string text = Stringify(value);
    EXPECT_NE(text.find("\"a\": [ 1.0, { \"b\": \"c\" }, null, 1.0 ]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"n\": null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"e\": { }"), std::string::npos) << text;

    RValue array = Call("json_parse", {Str("[3, [4], \"five\"]")});
    ASSERT_EQ(array.Kind(), VALUE_ARRAY);
    EXPECT_EQ(Stringify(array), "[ 3.0, [ 4.0 ], \"five\" ]");
    EXPECT_EQ(Stringify(Call("json_parse", {Str("[]")})), "[ ]");
}

TEST_F(JsonBuiltins, StringifyOfAStructInsideItselfWritesNull)
{
    RValue value = Call("json_parse", {Str("{\"k\": 1}")});
    ASSERT_EQ(value.Kind(), VALUE_OBJECT);
    // The struct becomes a member of itself. The rule for maps holds here too: met again while it
    // is being written, it is null.
    value.obj->AddRValue("self", &value, PROPERTY_ENUMERABLE | PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE);
    const std::string text = Stringify(value);
    EXPECT_NE(text.find("\"self\": null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"k\": 1.0"), std::string::npos) << text;

    // An array holding itself.
    RValue array = Call("json_parse", {Str("[1]")});
    Array_SetElementAt(&array, &array, nullptr, 1);
    EXPECT_EQ(Stringify(array), "[ 1.0, null ]");
}

TEST_F(JsonBuiltins, ParseAndStringifyErrors)
{
    // An argument of the wrong kind gets its own message, while bad text shares one. The word null
    // is well-formed JSON but is refused like broken text, and so is the empty string, which
    // json_decode accepts and wraps.
    EXPECT_EQ(ErrorOf("json_stringify", {}), "json_stringify expects a parameter");
    EXPECT_EQ(ErrorOf("json_parse", {Real(1)}), "json_parse : expects a string argument");
    EXPECT_EQ(ErrorOf("json_parse", {Str("{\"a\": ")}), "JSON parse error");
    EXPECT_EQ(ErrorOf("json_parse", {Str("null")}), "JSON parse error");
    EXPECT_EQ(ErrorOf("json_parse", {Str("")}), "JSON parse error");
    EXPECT_EQ(ErrorOf("json_parse", {Str("[1, 2]")}), "");
}

// ---- Bad text -------------------------------------------------------------------------------------

TEST_F(JsonBuiltins, DeepNestingIsRefusedNotACrash)
{
    // Unbalanced brackets are not an array: the text becomes the string "default".
    const std::string deep(200000, '[');
    const int32_t asText = Decode(deep.c_str());
    ASSERT_GE(asText, 0);
    // The 14 extra characters are what DescribeMap() puts around the text: 12 for the brace, the
    // quoted key, the colon and the opening quote, and 2 at the end.
    EXPECT_EQ(DescribeMap(asText).size(), 200000u + 14u);
    // Here the brackets balance, so the text is taken as an array and it is the reader's depth
    // limit that rejects it.
    std::string closed = std::string(20000, '[') + std::string(20000, ']');
    EXPECT_EQ(Decode(closed.c_str()), -1) << "deeper than the reader goes";
    EXPECT_EQ(ErrorOf("json_parse", {Str(closed.c_str())}), "JSON parse error");
    // Five hundred levels (and the "default" wrapping) are read and written back whole.
    std::string fine = std::string(500, '[') + std::string(500, ']');
    const int32_t map = Decode(fine.c_str());
    ASSERT_GE(map, 0);
    std::string expected = "{ \"default\": ";
    // 499 opening brackets and the innermost "[ ]" make the 500 levels; 499 closing brackets
    // follow.
    for (int i = 0; i < 499; ++i)
        expected += "[ ";
    expected += "[ ]";
    for (int i = 0; i < 499; ++i)
        expected += " ]";
    EXPECT_EQ(Encode(map), expected + " }");
}

TEST_F(JsonBuiltins, MutatedTextNeverCrashesAndEveryResultIsAMapOrMinusOne)
{
    const std::vector<std::string> seeds = {
        "{\"a\": [1, 2.5, \"x\\u00e9\", null, true, {\"b\": {\"c\": []}}], \"d\": -1e300}",
        "[{\"k\": \"@i64@ff$i64$\"}, [[[]]], \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]",
        "{ \"default\" : \"text\" }",
        "\xEF\xBB\xBF{\"bom\": 1}",
    };
    // The escape \x00 puts a real zero byte into the set: sizeof minus 1 drops the terminator but
    // keeps that byte. Once inserted, it ends the text early, because the text is passed on
    // through c_str().
    const char alphabet[] = "{}[]\",:\\u0123456789.eE+-tfnrul \t\n\x80\xff\x00";
    std::mt19937 random(12345);
    int decoded = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seeds[round % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        // An erase or a cut can leave the text empty. The check has to come before the remainder
        // by text.size(), which would then divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            const char c = alphabet[random() % (sizeof alphabet - 1)];
            switch (random() % 4) {
            case 0: text[at] = c; break;
            case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            case 2: text.erase(at, 1 + random() % 4); break;
            default: text = text.substr(0, at); break;
            }
        }
        const int32_t map = Decode(text.c_str());
        if (map >= 0) {
            ++decoded;
            ASSERT_NE(MapOf(map), nullptr) << text;
            const std::string back = Encode(map);
            ASSERT_EQ(back.front(), '{') << text;
            Call("ds_map_destroy", {Real(map)});
        } else {
            ASSERT_EQ(map, -1) << text;
        }
        // json_parse reports refused text as a ZVKZLException, which is an accepted outcome here;
        // another type of exception would still fail the test.
        try {
            RValue value = Call("json_parse", {Str(text.c_str())});
            RValue_Free(&value);
        } catch (const ZVKZLException&) {
        }
    }
    // Without this check, a decoder that refused every text would pass.
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(DsMap_CountLive(), 0) << "no map is left behind by a failed or destroyed decode";
    EXPECT_EQ(DsList_CountLive(), 0);
}

TEST_F(JsonBuiltins, TextToMapRefusesTextThatIsNotAnObject)
{
    // With -1 as the second argument a new map is made, while a map id fills that map. Unlike
    // json_decode, nothing is wrapped under "default": arrays and bare numbers are refused.
    EXPECT_EQ(JSON_TextToMap("[1, 2]", -1), -1);
    EXPECT_EQ(JSON_TextToMap("5", -1), -1);
    EXPECT_EQ(JSON_TextToMap("{\"a\":", -1), -1);
    EXPECT_EQ(DsMap_CountLive(), 0);
    const int32_t map = JSON_TextToMap("{\"a\": [1]}", -1);
    ASSERT_GE(map, 0);
    // Filling an existing map: a key it holds keeps its value and the list made for the new one
    // does not outlive the call.
    EXPECT_EQ(JSON_TextToMap("{\"a\": [2, 3], \"b\": 4}", map), -1);
    // Key b was added despite the -1 result, so a caller cannot take -1 to mean that the map is
    // unchanged.
    EXPECT_EQ(DescribeMap(map), "{\"b\":4,\"a\":[1]}");
    EXPECT_EQ(DsList_CountLive(), 1);

    char* slot = nullptr;
    // The text is allocated into the slot and belongs to the caller, who releases it with MM_FREE.
    JSON_MapToText(map, &slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot, "{ \"b\": 4.0, \"a\": [ 1.0 ] }");
    JSON_MapToText(999, &slot);
    EXPECT_STREQ(slot, "{ \"b\": 4.0, \"a\": [ 1.0 ] }") << "no map: the slot keeps its text";
    MM_FREE(slot);
}

// ---- Secure map files -----------------------------------------------------------------------------

const char* MachineId() { return "json-test-machine"; }

TEST_F(JsonBuiltins, SecureMapFilesRoundTripNestedContent)
{
    TestFileAreas areas;
    DS_SetDeviceIdSource(MachineId);
    const int32_t map = Decode("{\"name\": \"p\\u00e9\", \"score\": 12.25, \"items\": [1, {\"x\": null}], \"big\": "
                               "\"@i64@20000000000001$i64$\"}");
    ASSERT_GE(map, 0);
    const std::string before = DescribeMap(map);
    EXPECT_EQ(CallReal("ds_map_secure_save", {Real(map), Str("secure.dat")}), 0);
    const std::string bytes = areas.Read("saves/Test Game/secure.dat");
    ASSERT_GT(bytes.size(), 80u);
    EXPECT_EQ(bytes.find("score"), std::string::npos) << "the JSON is not stored as plain text";

    const int32_t loaded = static_cast<int32_t>(CallReal("ds_map_secure_load", {Str("secure.dat")}));
    ASSERT_GE(loaded, 0);
    EXPECT_NE(loaded, map);
    // Both forms are compared because the JSON text writes undefined and a null pointer alike as
    // null, while Describe() tells them apart.
    EXPECT_EQ(DescribeMap(loaded), before);
    EXPECT_EQ(Encode(loaded), Encode(map));
    DS_SetDeviceIdSource(nullptr);
}

} // namespace
