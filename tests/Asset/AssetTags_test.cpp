// Asset tags and language tables from the data file, the tag built-ins and asset lookup by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "AssetFixture.h"
#include "Code/Array.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Variable.h"
#include "Code/Object.h"
#include "Language/Language_Manager.h"
#include "Runner/Runner_Form.h"
#include "Tags/TagManager.h"
#include "support/OutputCapture.h"
#include "../Function/BuiltinCall.h"

using namespace builtin_call;

namespace {

// Builds a script array from C strings. A null entry becomes the number 7, which lets a test put a
// non-string into a tag list: {"a", nullptr} gives the elements "a" and 7.
RValue Strs(std::vector<const char*> texts)
{
    RValue array = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* made = Array_New();
    Array_Resize(made, static_cast<int32_t>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] != nullptr)
            RValue_InitString(&made->elements[i], texts[i]);
        else
            made->elements[i] = RValue_MakeReal(7);
    }
    array.arr = made;
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    return array;
}

// Packs an asset into the key of a tag entry: the index in the low 24 bits, the kind in the top 8.
// Key(1, 3) is 0x03000001, room 1. An index of 2^24 or more would spill into the kind.
constexpr uint32_t Key(uint32_t index, uint32_t type) { return index | (type << 24); }

// Tags obj_a (object 0), snd_x (sound 0) and the room "shared" (room 1). obj_a lists "enemy" twice
// to show that duplicates collapse, and "Enemy" stands in the tag list without an asset to show
// that case matters.
void TaggedGame(CDataFileWriter& writer)
{
    writer.Languages({"greeting", "farewell"},
                     {{"English", "en", {"Hello", "Bye"}}, {"Deutsch", "de", {"Hallo", "Tschuess"}}});
    writer.Tags({"enemy", "boss", "Enemy"},
                {{Key(0, 0), {"enemy", "boss", "enemy"}}, {Key(0, 2), {"enemy"}}, {Key(1, 3), {"boss"}}});
}

} // namespace

TEST_F(AssetData, TheChunkPassReadsLanguagesAndTagsInterningEntryTagsByTheirText)
{
    ASSERT_TRUE(Load(WriteAssetGame(TaggedGame)));
    EXPECT_EQ(Language_GetCount(), 2);
    EXPECT_EQ(Language_GetEntryCount(), 2);
    EXPECT_EQ(Language_GetCurrent(), 0);
    EXPECT_STREQ(Language_GetEntryName(1), "farewell");
    EXPECT_STREQ(Language_GetName(1), "Deutsch");
    EXPECT_STREQ(Language_GetSecondText(0), "en");
    EXPECT_STREQ(Language_GetString(1, 0), "Hallo");
    // Index 2 is one past the last language and gives null.
    EXPECT_EQ(Language_GetString(2, 0), nullptr);

    // The entry's texts are copies of the tag list's: they are the same tags, once each.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("obj_a")})), (std::vector<std::string>{"enemy", "boss"}));
    // The order asked for does not matter: the entry holds enemy, boss and the question is boss,
    // enemy.
    EXPECT_EQ(CallReal("asset_has_tags", {Str("obj_a"), Strs({"boss", "enemy"})}), 1);
    EXPECT_EQ(CallReal("asset_has_tags", {Str("obj_a"), Str("Enemy")}), 0) << "tags are case-sensitive";
    // Asked by index and kind, because the name "shared" finds object 2 before room 1.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Real(1), Real(3)})), (std::vector<std::string>{"boss"}));
    // Sounds have no name lookup: listed by id, never by name.
    EXPECT_EQ(Texts(Call("tag_get_assets", {Str("enemy")})), (std::vector<std::string>{"obj_a"}));
    // obj_a and snd_x both have index 0 and the tag "enemy"; the kind filter 2 leaves the sound
    // alone, so one 0 comes back instead of two.
    EXPECT_EQ(Numbers(Call("tag_get_asset_ids", {Str("enemy"), Real(2)})), (std::vector<double>{0}));
    // One matching tag is enough here: "boss" brings in obj_a and the room, and the unknown
    // "nothing" neither adds an asset nor spoils the result. Sorting keeps the test independent of
    // the order in which entries are visited.
    std::vector<std::string> both = Texts(Call("tag_get_assets", {Strs({"boss", "nothing"})}));
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"obj_a", "shared"}));
    EXPECT_TRUE(Numbers(Call("tag_get_asset_ids", {Str("nothing"), Real(-1)})).empty());
}

// The steps build on each other: obj_b starts without an entry, and each block expects the tag
// list that the one before it left behind.
TEST_F(AssetData, TagsAreAddedRemovedClearedAndQueried)
{
    ASSERT_TRUE(Load(WriteAssetGame(TaggedGame)));
    // Adding: once per tag, empty texts ignored, by name or by index and kind.
    EXPECT_EQ(CallReal("asset_add_tags", {Str("obj_b"), Strs({"a", "", "b", "c", nullptr})}), 1);
    // The result tells whether the list changed. The call above gave 1 despite its empty text and
    // its number, while repeating "a" gives 0.
    EXPECT_EQ(CallReal("asset_add_tags", {Str("obj_b"), Str("a")}), 0);
    // Index 1 of kind 0 is obj_b again, so this lands in the same entry, and "A" counts as a tag
    // other than "a".
    EXPECT_EQ(CallReal("asset_add_tags", {Real(1), Str("A"), Real(0)}), 1);
    EXPECT_EQ(Texts(Call("asset_get_tags", {Real(1), Real(0)})), (std::vector<std::string>{"a", "b", "c", "A"}));
    // Removing from the middle moves the last tag into its place.
    EXPECT_EQ(CallReal("asset_remove_tags", {Str("obj_b"), Str("b")}), 1);
    // From a, b, c, A the removal of b at position 1 puts A there and shortens the list to a, A,
    // c. Callers cannot rely on tags staying in the order they were added.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("obj_b")})), (std::vector<std::string>{"a", "A", "c"}));
    EXPECT_EQ(CallReal("asset_remove_tags", {Str("obj_b"), Str("never")}), 0);
    EXPECT_EQ(CallReal("asset_remove_tags", {Str("pth_a"), Str("a")}), 0) << "an asset without entry";

    // A tag no asset ever had is a tag the asset lacks.
    struct Case
    {
        const char* builtin;
        std::vector<const char*> tags;
        double expected;
    } cases[] = {
        {"asset_has_tags", {"a", "c"}, 1},       {"asset_has_tags", {"a", "boss"}, 0},
        {"asset_has_tags", {"a", "unknown"}, 0}, {"asset_has_tags", {"unknown"}, 0},
        {"asset_has_any_tag", {"unknown"}, 0},   {"asset_has_any_tag", {"boss", "c"}, 1},
        {"asset_has_any_tag", {"boss"}, 0},
    };
    // obj_b holds a, A and c at this point. asset_has_tags wants every tag, so {a, boss} fails on
    // boss; asset_has_any_tag is content with one, so {boss, c} passes through c.
    for (const Case& c : cases)
        EXPECT_EQ(CallReal(c.builtin, {Str("obj_b"), Strs(c.tags)}), c.expected) << c.builtin << " " << c.tags[0];
    EXPECT_EQ(CallReal("asset_has_tags", {Str("pth_a"), Str("a")}), 0) << "no entry";

    // Clearing: true for an asset with an entry, also an emptied one; false without entry.
    EXPECT_EQ(CallReal("asset_clear_tags", {Str("obj_b")}), 1);
    EXPECT_TRUE(Texts(Call("asset_get_tags", {Str("obj_b")})).empty());
    EXPECT_EQ(CallReal("asset_clear_tags", {Real(1), Real(0)}), 1);
    EXPECT_EQ(CallReal("asset_clear_tags", {Str("pth_a")}), 0);

    // Assets that cannot be keyed: a name of nothing, an index of 2^24 or more, a kind beyond 255.
    EXPECT_EQ(CallReal("asset_add_tags", {Str("no such asset"), Str("a")}), 0);
    // Packed without a range check, index 2^24 of kind 0 would give 0x01000000, the same key as
    // index 0 of kind 1.
    EXPECT_EQ(CallReal("asset_add_tags", {Real(1 << 24), Str("a"), Real(0)}), 0);
    // Likewise 256 shifted by 24 leaves 32 bits entirely and would give key 0, which is obj_a.
    EXPECT_EQ(CallReal("asset_add_tags", {Real(0), Str("a"), Real(256)}), 0);
    EXPECT_EQ(CallReal("asset_clear_tags", {Real(1 << 24), Real(0)}), 0);
    // Reading with such a kind still returns an array, only an empty one.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Real(0), Real(256)})), std::vector<std::string>{});
    // The script's text is copied: the tag outlives the string it came from.
    {
        RValue text = Str("fresh");
        RValue copy = text;
        // Gives copy a counted reference of its own, so that text can be freed separately after
        // the call.
        RValue_CopyReference(&copy, &text);
        EXPECT_EQ(CallReal("asset_add_tags", {Str("obj_b"), copy}), 1);
        RValue_Free(&text);
    }
    // The entry was cleared above, so "fresh" stands alone.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Str("obj_b")})), (std::vector<std::string>{"fresh"}));
}

// Separates two kinds of misuse. A wrong argument count or a missing kind raises a script error,
// checked through the table; a tag argument of the wrong type or an empty tag array only writes a
// console line and yields 0 or an empty array.
TEST_F(AssetData, TagBuiltinsCheckTheirArguments)
{
    ASSERT_TRUE(Load(WriteAssetGame(TaggedGame)));
    struct Case
    {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;
    };
    std::vector<Case> cases;
    cases.push_back({"asset_add_tags", {Str("obj_a")}, "asset_add_tags() - wrong number of arguments"});
    cases.push_back({"asset_remove_tags", {Real(0)}, "asset_remove_tags() - wrong number of arguments"});
    cases.push_back({"asset_has_tags", {Real(0)}, "asset_has_tag() - wrong number of arguments"});
    cases.push_back({"asset_has_any_tag", {Real(0)}, "asset_has_any_tag() - wrong number of arguments"});
    cases.push_back({"asset_get_tags", {}, "asset_get_tags() - wrong number of arguments"});
    cases.push_back({"asset_clear_tags", {}, "asset_clear_tags() - wrong number of arguments"});
    cases.push_back({"tag_get_asset_ids", {Str("a")}, "tag_get_asset_ids() - wrong number of arguments"});
    cases.push_back({"tag_get_assets", {}, "tag_get_assets() - wrong number of arguments"});
    // From here on the count is enough but the kind is missing. A name brings its kind along,
    // whereas the bare index 0 could be an object, a sound or a path.
    cases.push_back({"asset_add_tags", {Real(0), Str("a")}, "asset_add_tags() - asset type argument is required"});
    cases.push_back({"asset_has_tags", {Real(0), Str("a")}, "asset_has_tag() - asset type argument is required"});
    cases.push_back({"asset_get_tags", {Real(0)}, "asset_get_tags() - asset type argument is required"});
    cases.push_back({"asset_clear_tags", {Real(0)}, "asset_clear_tags() - asset type argument is required"});
    // The arguments are moved out of the table, so a case can be run only once.
    for (Case& c : cases)
        EXPECT_EQ(ErrorOf(c.builtin, std::move(c.args)), c.error) << c.builtin;

    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(CallReal("asset_add_tags", {Str("obj_a"), Real(3)}), 0);
    EXPECT_EQ(CallReal("asset_has_any_tag", {Str("obj_a"), Strs({})}), 0);
    EXPECT_TRUE(Numbers(Call("tag_get_asset_ids", {Real(1), Real(-1)})).empty());
    const std::string log = capture.Finish();
    // The empty array given to asset_has_any_tag is reported under the name asset_has_tag, which
    // is the text to search for.
    EXPECT_NE(log.find("asset_add_tags: parameter 2 should be string or array of strings\n"), std::string::npos) << log;
    EXPECT_NE(log.find("asset_has_tag: array parameter 2 invalid\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tag_get_asset_ids: parameter 1 should be string or array of strings\n"), std::string::npos)
        << log;
}

// A TAGS or LANG chunk inside a hand-made image: body at offset 8 of the image, texts after it.
struct RawChunk
{
    std::vector<uint8_t> image;
    // Bytes of the body without the texts. Size() is the end of the whole image; the loaders get
    // both limits, because records are bounded by the chunk and texts by the file.
    uint32_t length;

    // Writes 8 zero bytes, the words in little-endian order and then the texts, so word i lies at
    // image offset 8 + 4 * i.
    explicit RawChunk(std::vector<uint32_t> words, const std::string& texts = "")
    {
        image.assign(8, 0);
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b)
                image.push_back(static_cast<uint8_t>(w >> (8 * b)));
        // Has to be taken before the texts are appended, or they would count as part of the chunk.
        length = static_cast<uint32_t>(image.size() - 8);
        image.insert(image.end(), texts.begin(), texts.end());
    }
    const uint8_t* Body() const { return image.data() + 8; }
    uint32_t Size() const { return static_cast<uint32_t>(image.size()); }
};

TEST(TagsChunk, ADamagedChunkLeavesAnEmptyStoreAndSaysWhy)
{
    // Layout (image offsets): version, T=1, tag text, A=1, entry at 28 {key, n=1, text}; text at 40.
    const std::string texts = std::string("tag\0", 4);
    // Eight words fill the offsets 8 to 39, which puts the text at 40 and the entry, words 5 to 7,
    // at 28. Adding a word means moving both offsets.
    auto good = [] { return std::vector<uint32_t>{1, 1, 40, 1, 28, Key(4, 0), 1, 40}; };
    struct Case
    {
        const char* what;
        size_t word; // index of the word to change (-1: none)
        uint32_t value;
        bool cutText;     // the text has no terminating zero inside the image
        const char* line; // expected in the console text
    } cases[] = {
        {"another version", 0, 2, false, "unknown TAGS_VERSION:2 expected:1\n"},
        {"a tag count beyond the chunk", 1, 0xFFFFFFFFu, false, "tags do not fit"},
        {"an entry count beyond the chunk", 3, 0x40000000u, false, "asset entries do not fit"},
        {"an entry outside the file", 4, 0xFFFFFFF0u, false, "lies outside the file"},
        {"an entry tag count beyond the file", 6, 0x3FFFFFFFu, false, "run past the end of the file"},
        {"a tag text outside the file", 2, 5000, false, "TAGS text"},
        {"a text without its zero", ~size_t(0), 0, true, "TAGS text"},
    };
    // Several values are chosen to wrap in 32 bits: 0x40000000 offsets of 4 bytes make 2^32, which
    // becomes 0, and 0x3FFFFFFF tags make 0xFFFFFFFC bytes, which added to offset 36 becomes 32. A
    // limit check done in 32 bits would let them through.
    for (const Case& c : cases) {
        std::vector<uint32_t> words = good();
        if (c.word != ~size_t(0))
            words[c.word] = c.value;
        // With the zero cut off the image ends at 43, right after "tag", so the search for the
        // terminator has to stop at the file's end.
        RawChunk chunk(words, c.cutText ? std::string("tag") : texts);
        // A good store first: the damaged chunk must not leave it (or a part of it) behind.
        RawChunk before(good(), texts);
        ASSERT_TRUE(Tags_Load(before.Body(), before.length, before.image.data(), before.Size()));
        // Without this check the null expected after the damaged load would prove nothing.
        ASSERT_NE(Tags_GetAssetTags(4, 0), nullptr);
        COutputCapture capture(STDOUT_FILENO);
        EXPECT_FALSE(Tags_Load(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size())) << c.what;
        const std::string log = capture.Finish();
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(Tags_GetAssetTags(4, 0), nullptr) << c.what;
        // The empty store still takes new tags.
        const char* tag = "later";
        EXPECT_TRUE(Tags_AddToAsset(4, 0, &tag, 1)) << c.what;
    }
    // Four bytes hold a valid version and nothing else: the body ends before the tag count.
    RawChunk shortBody({1});
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_FALSE(Tags_Load(shortBody.Body(), shortBody.length, shortBody.image.data(), shortBody.Size()));
    capture.Finish();
    // These tests run without the fixture, so nothing else empties the store for the tests that
    // follow.
    Tags_Free();
}

TEST(LanguageChunk, ADamagedChunkKeepsNoTables)
{
    // Layout (image offsets): 0, L=1, E=1, entry name, then {name, second, string}; text at 36.
    const std::string texts = std::string("key\0", 4);
    // Seven words fill the offsets 8 to 35, so the text is at 36. The entry name and the
    // language's three texts all point to it and read "key".
    auto good = [] { return std::vector<uint32_t>{0, 1, 1, 36, 36, 36, 36}; };
    RawChunk ok(good(), texts);
    ASSERT_TRUE(Language_Load(ok.Body(), ok.length, ok.image.data(), ok.Size()));
    EXPECT_EQ(Language_GetCurrent(), 0);
    EXPECT_STREQ(Language_GetString(0, 0), "key");

    struct Case
    {
        const char* what;
        size_t word;
        uint32_t value;
    } cases[] = {
        {"a language count beyond the chunk", 1, 2},         {"counts whose product overflows 32 bits", 1, 0x40000000u},
        {"an entry count beyond the chunk", 2, 0xFFFFFFFFu}, {"an entry name outside the file", 3, 4000},
        {"a string outside the file", 6, 0xFFFFFFFFu},
    };
    // One language takes three words, 12 bytes, and exactly that is left after the entry name, so
    // a count of 2 is already too many. For 0x40000000 languages the size is 3 * 2^32, which a
    // 32-bit product would turn into 0.
    for (const Case& c : cases) {
        std::vector<uint32_t> words = good();
        words[c.word] = c.value;
        RawChunk chunk(words, texts);
        // Good tables are loaded again in each round, so the zero count afterwards shows that the
        // damaged load dropped them.
        ASSERT_TRUE(Language_Load(ok.Body(), ok.length, ok.image.data(), ok.Size()));
        COutputCapture capture(STDOUT_FILENO);
        EXPECT_FALSE(Language_Load(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size())) << c.what;
        EXPECT_NE(capture.Finish().find("Language tables were not read"), std::string::npos) << c.what;
        EXPECT_EQ(Language_GetCount(), 0) << c.what;
        EXPECT_EQ(Language_GetCurrent(), -1) << c.what;
        EXPECT_EQ(Language_GetString(0, 0), nullptr) << c.what;
    }
    // No language or no entry: no tables, and nothing is wrong.
    RawChunk none({0, 0, 3});
    // Damaged chunks also end with current language -1; the true result is what sets this case
    // apart.
    EXPECT_TRUE(Language_Load(none.Body(), none.length, none.image.data(), none.Size()));
    EXPECT_EQ(Language_GetCurrent(), -1);
    Language_Free();
}

// Damages both chunks in an otherwise valid file. Load must still succeed, with the failure
// visible only in the console text and the empty stores.
TEST_F(AssetData, DamagedTagsAndLanguageChunksDoNotStopTheGame)
{
    std::string log;
    ASSERT_TRUE(Load(WriteAssetGame([](CDataFileWriter& writer) {
                         // Overwrites the language count, the second word of the chunk body, after
                         // the chunk was written.
                         writer.Languages({"k"}, {{"English", "en", {"v"}}}).PutU32(4, 0x7FFFFFFF);
                         writer.Tags({"t"}, {{Key(0, 0), {"t"}}}, 3);
                     }),
                     &log))
        << log;
    EXPECT_NE(log.find("unknown TAGS_VERSION:3 expected:1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Language tables were not read"), std::string::npos) << log;
    EXPECT_EQ(Language_GetCount(), 0);
    EXPECT_TRUE(Texts(Call("asset_get_tags", {Str("obj_a")})).empty());
    // The rejected chunk listed this same tag for obj_a. A result of 1 shows that the pair was not
    // kept and that the store accepts new tags.
    EXPECT_EQ(CallReal("asset_add_tags", {Str("obj_a"), Str("t")}), 1);
}

TEST_F(AssetData, AssetsAreFoundByNameInKindOrderAndConstantsBackThemUp)
{
    ASSERT_TRUE(Load(WriteAssetGame()));
    Constant_AddNumber("MY_CONSTANT", 42);
    Constant_AddNumber("obj_a", 99); // an asset name hides the constant
    struct Case
    {
        const char* name;
        double index;
        double type;
    } cases[] = {
        {"obj_a", 0, 0},         {"obj_b", 1, 0},      {"snd_x", 0, 2},   {"pth_a", 0, 5},
        {"tl_a", 0, 8},          {"scr_a", 100000, 6}, {"rm_a", 0, 3},    {"shared", 2, 0},
        {"MY_CONSTANT", 42, -1}, {"", -1, -1},         {"OBJ_A", -1, -1}, {"nothing", -1, -1},
    };
    // "shared" names object 2 and room 1, and the object is found first. Script 0 is reported as
    // 100000. A constant gives its value as the index and shares type -1 with unknown names, so
    // the type alone does not tell whether a name exists.
    for (const Case& c : cases) {
        EXPECT_EQ(CallReal("asset_get_index", {Str(c.name)}), c.index) << c.name;
        EXPECT_EQ(CallReal("asset_get_type", {Str(c.name)}), c.type) << c.name;
    }
}

TEST_F(AssetData, TheObjectModelGetsAnObjectOfEveryAssetName)
{
    // Adds the 0x8000 header flag to the fixture's default 0x20; the other tests here load without
    // it.
    ASSERT_TRUE(Load(WriteAssetGame(nullptr, 0x20 | 0x8000)));
    ASSERT_NE(g_GlobalVariables, nullptr);
    RValue* resource = g_GlobalVariables->GetOwnCellByName("resource");
    ASSERT_NE(resource, nullptr);
    ASSERT_EQ(resource->Kind(), VALUE_OBJECT);
    struct Case
    {
        const char* name;
        double index;
    } cases[] = {{"obj_b", 1}, {"pth_a", 0}, {"tl_a", 0}, {"scr_a", 0}, {"rm_a", 0}, {"shared", 1}};
    // The numbers differ from asset_get_index on two points: scr_a is the plain index 0 instead of
    // 100000, and "shared" is room 1 instead of object 2, because here the last asset of a name
    // wins and not the first.
    for (const Case& c : cases) {
        RValue* cell = resource->obj->GetOwnCellByName(c.name);
        ASSERT_NE(cell, nullptr) << c.name;
        EXPECT_EQ(RValue_ToReal(cell), c.index) << c.name << " (a later asset of a name overwrites an earlier one)";
    }
}

// Pairs a built-in with its registered argument count. That count is no upper limit:
// asset_add_tags is listed with 2 but takes a third argument, the kind, when the asset is given by
// index. The sequence matters as much as the counts, so a row belongs where its built-in is
// registered.
TEST_F(AssetData, TheResourceFamiliesRegisterInTheirOrder)
{
    ASSERT_TRUE(Load(WriteAssetGame()));
    ExpectRegisteredInOrder({
        {"asset_add_tags", 2},
        {"asset_clear_tags", 1},
        {"asset_get_index", 1},
        {"asset_get_tags", 1},
        {"asset_get_type", 1},
        {"asset_has_any_tag", 2},
        {"asset_has_tags", 2},
        {"asset_remove_tags", 2},
        {"tag_get_asset_ids", 2},
        {"tag_get_assets", 1},
        {"font_exists", 1},
        {"object_add", 0},
        {"object_event_add", 4},
        {"object_set_visible", 2},
        {"path_add", 0},
        {"path_shift", 3},
        {"room_add", 0},
        {"room_set_viewport", 7},
        {"room_set_width", 2},
        {"script_exists", 1},
        {"script_get_name", 1},
        {"sprite_exists", 1},
        {"texture_debug_messages", 1},
        {"texturegroup_get_tilesets", 1},
        {"timeline_add", 0},
        {"timeline_size", 1},
    });
}
