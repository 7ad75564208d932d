/*
 * Checks how names turn into ids: built-ins get their registration index, scripts get 100000 plus
 * their slot, and extension functions get 500000 plus the id their lookup returns. ScriptFile
 * builds chunk bytes in memory for Script_Load, and the loaded scripts then take part in
 * Function_Find and in the binding tests. The function table, extension lookup, script list, link
 * filler and compiled table outlive a single test, so the literal ids expected here hold only
 * because that state is reset. Registration and loading come before lookup or binding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Runner/Runner_Link.h"
#include "Script/Script_Main.h"
#include "Run/Run_Registry.h"

namespace {

// The tests compare only the addresses of these two functions; neither is called.
void BuiltinA(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { *result = RValue_MakeReal(1); }
void BuiltinB(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { *result = RValue_MakeReal(2); }

// A little data file holding a SCPT chunk: the chunk at offset 16, then the entries and names.
struct ScriptFile
{
    std::vector<uint8_t> bytes;
    size_t chunkOffset = 0;
    size_t chunkSize = 0;

    // For {"other", nullptr, "shared"} the count sits at 16, the three-entry table at 20 to 31,
    // and the first entry at 32 with its name at 40. chunkSize is then 16: it covers the count and
    // the table, not the entries.
    explicit ScriptFile(const std::vector<const char*>& names)
    {
        bytes.assign(16, 0);
        chunkOffset = bytes.size();
        Put32(static_cast<uint32_t>(names.size()));
        const size_t table = bytes.size();
        // The new bytes are zero, so a null name leaves offset 0 in its table cell. No real entry
        // can start at 0 because of the 16 bytes in front.
        bytes.resize(bytes.size() + names.size() * 4);
        chunkSize = bytes.size() - chunkOffset;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == nullptr)
                continue; // an empty slot
            // Offsets count from the start of the whole file, not from the chunk.
            const auto entry = static_cast<uint32_t>(bytes.size());
            std::memcpy(&bytes[table + i * 4], &entry, 4);
            // Kept as an index, not a pointer, because the inserts below can move the vector's
            // storage. The field is written as 0 and patched once the name's position is known.
            const size_t nameField = bytes.size();
            Put32(0);
            Put32(static_cast<uint32_t>(i));
            const auto nameOffset = static_cast<uint32_t>(bytes.size());
            std::memcpy(&bytes[nameField], &nameOffset, 4);
            // The terminator is copied too; the malformed-chunk test removes exactly this last
            // byte.
            bytes.insert(bytes.end(), names[i], names[i] + std::strlen(names[i]) + 1);
        }
    }
    void Put32(uint32_t v)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + 4);
    }
    // The whole file goes in along with the chunk, since entries and names lie beyond chunkSize.
    bool Load() const { return Script_Load(bytes.data() + chunkOffset, chunkSize, bytes.data(), bytes.size()); }
};

// Stands in for the extension lookup. It needs a non-null name, and on a miss it leaves *id alone.
bool FindExtension(const char* name, int32_t* id)
{
    if (std::strcmp(name, "ext_fn") == 0 || std::strcmp(name, "shared") == 0) {
        *id = 3;
        return true;
    }
    return false;
}

// Emptying the table first makes each test's registrations start at index 0. Afterwards the lookup
// and the scripts go too, or they would hide built-ins of the same name in later tests.
class FunctionTable : public ::testing::Test
{
protected:
    void SetUp() override { Function_FreeAll(); }
    void TearDown() override
    {
        Function_FreeAll();
        Function_SetExtensionLookup(nullptr);
        Script_Init();
    }
};

TEST_F(FunctionTable, LookupPrecedenceIsScriptThenExtensionThenBuiltin)
{
    Function_Add("plain", BuiltinA, 0, 0);
    Function_Add("shared", BuiltinA, 0, 0);
    Function_Add("ext_fn", BuiltinA, 0, 0);
    Function_SetExtensionLookup(FindExtension);
    // "shared" is in slot 2, and the empty slot before it still counts, hence 100002 below.
    ScriptFile file({"other", nullptr, "shared"});
    ASSERT_TRUE(file.Load());

    struct Case
    {
        const char* name;
        bool found;
        int32_t id;
    };
    const Case cases[] = {
        {"shared", true, 100002},                       // a script hides both the extension and the built-in
        {"ext_fn", true, 500003},                       // an extension hides the built-in
        {"plain", true, 0},       {"Plain", false, -1}, // case-sensitive
        {"", false, -1},          {nullptr, false, -1},
    };
    for (const Case& c : cases) {
        // A value no lookup returns, so the -1 expected on a miss must have been written by
        // Function_Find.
        int32_t id = 12345;
        EXPECT_EQ(Function_Find(c.name, &id), c.found) << (c.name ? c.name : "null");
        EXPECT_EQ(id, c.id) << (c.name ? c.name : "null");
    }
}

TEST_F(FunctionTable, FirstRegistrationOfADuplicateWinsAndSetByNameReplacesIt)
{
    // A duplicate is not rejected: it takes index 1 and counts, but lookup by name stops at index
    // 0.
    Function_Add("twice", BuiltinA, 1, 0);
    Function_Add("twice", BuiltinB, 2, 1);
    EXPECT_EQ(Function_GetCount(), 2);
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("twice", &id));
    EXPECT_EQ(id, 0);

    // Only the function pointer of the first match changes. The argument count stays 1, as first
    // registered, and does not become the duplicate's 2.
    Function_SetByName("twice", BuiltinB);
    BuiltinFunction fn = nullptr;
    int32_t argc = 0;
    ASSERT_TRUE(Function_GetByIndex(0, nullptr, &fn, &argc));
    EXPECT_EQ(fn, BuiltinB);
    EXPECT_EQ(argc, 1);
    Function_SetByName("missing", BuiltinA); // changes nothing
    ASSERT_TRUE(Function_GetByIndex(1, nullptr, &fn, nullptr));
    EXPECT_EQ(fn, BuiltinB);

    // Indices outside the table leave the outputs untouched.
    fn = BuiltinA;
    argc = 77;
    EXPECT_FALSE(Function_GetByIndex(2, nullptr, &fn, &argc));
    EXPECT_FALSE(Function_GetByIndex(-1, nullptr, &fn, &argc));
    EXPECT_EQ(fn, BuiltinA);
    EXPECT_EQ(argc, 77);
}

TEST_F(FunctionTable, GrowsPastFiveHundredKeepingEntriesAndIndices)
{
    // Each name is a temporary string that dies after the call, so the table has to hold its own
    // copy. Argument counts cycle from -1 to 3.
    for (int i = 0; i < 1234; ++i)
        Function_Add(("fn_" + std::to_string(i)).c_str(), (i % 2) != 0 ? BuiltinB : BuiltinA, i % 5 - 1, 0);
    ASSERT_EQ(Function_GetCount(), 1234);
    // Both ends of the table and the neighbours around 500 and 1000, where an entry lost or
    // shifted by growth would show. Index 499, for example, must hold BuiltinB with count 3.
    for (int i : {0, 499, 500, 999, 1000, 1233}) {
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(("fn_" + std::to_string(i)).c_str(), &id));
        EXPECT_EQ(id, i);
        const BuiltinFunctionEntry* entry = Function_EntryAt(i);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->function, (i % 2) != 0 ? BuiltinB : BuiltinA);
        EXPECT_EQ(entry->argumentCount, i % 5 - 1);
        EXPECT_EQ(entry->reserved, -1);
        // The entry's address is its name's address.
        EXPECT_EQ(static_cast<const void*>(entry), static_cast<const void*>(entry->name));
    }
}

TEST_F(FunctionTable, LongNamesAreCutToTheNameField)
{
    const std::string longName(100, 'x');
    Function_Add(longName.c_str(), BuiltinA, 0, 0);
    // The longest name of the built-ins, 64 characters, stays whole.
    const char* whole = "switch_irsensor_moment_config_set_preprocess_intensity_threshold";
    Function_Add(whole, BuiltinB, 2, 0);
    const char* name = nullptr;
    ASSERT_TRUE(Function_GetByIndex(0, &name, nullptr, nullptr));
    // Of the 100 characters, 79 are kept.
    EXPECT_EQ(std::string(name), longName.substr(0, 79));
    EXPECT_EQ(Function_FindBuiltin(whole), 1);
    // One character short of a registered name must miss: the comparison covers the whole name,
    // not a prefix.
    EXPECT_EQ(Function_FindBuiltin("switch_irsensor_moment_config_set_preprocess_intensity_threshol"), -1);
}

TEST_F(FunctionTable, RegistrarGroupsFollowTheStartUpOrder)
{
    int32_t count = 0;
    const BuiltinRegistrarGroup* groups = Function_GetRegistrarGroups(&count);
    std::string labels;
    std::vector<int> registrars;
    for (int32_t i = 0; i < count; ++i) {
        // Joining the labels checks their order and spelling in one comparison.
        labels += groups[i].label;
        int n = 0;
        // Unused places in a group's registrar list are null, so only the others count. Buffers
        // has 2, Shaders 4 and Zorv 3; the remaining groups have 1.
        for (auto* r : groups[i].registrars)
            n += r != nullptr ? 1 : 0;
        registrars.push_back(n);
    }
    EXPECT_EQ(labels, "HighScore..Game..Math..Graphic..Action..File..Resource..Interaction..3D..Particle..Misc..DS.."
                      "Sound..Physics..Gamepad..Buffers..Networking..Shaders..Zorv..");
    const std::vector<int> expected = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 4, 3};
    EXPECT_EQ(registrars, expected);
}

// The runner's binding: the compiled game's built-in references take the index of their name
// from the link record at the end of the chunk pass.
NameRef s_goodCall{"instance_create", 0};
NameRef s_otherCall{"@@Other@@", 0};
NameRef s_unknownCall{"no_such_fn", 0};
NameRef s_scriptCall{"scr_move", 0};
// A null pointer ends each list. The order differs from the registration order in the test, so
// binding by position would give wrong ids.
NameRef* s_goodCalls[] = {&s_goodCall, &s_otherCall, nullptr};
NameRef* s_badCalls[] = {&s_otherCall, &s_unknownCall, &s_scriptCall, nullptr};
// FillCalls reads this when it runs, so a test must choose the list before it calls Link_Build.
NameRef** s_calls = s_goodCalls;
GameLinkRecord* FillCalls(GameLinkRecord* record)
{
    record->builtins = s_calls;
    return record;
}

TEST_F(FunctionTable, LinkRecordsBindByNameAndUnknownNamesRefuse)
{
    Function_Add("@@Other@@", BuiltinA, 0, 0);
    Function_Add("instance_create", BuiltinB, 3, 0);
    ScriptFile file({"scr_move"});
    ASSERT_TRUE(file.Load());

    const GameLinkFiller savedFiller = Link_GetFiller();
    Link_SetFiller(FillCalls);
    s_calls = s_goodCalls;
    ASSERT_TRUE(Link_Build());
    const char* failed = "untouched";
    EXPECT_TRUE(Link_BindAfterChunks(&failed));
    // Success overwrites the pointer with null instead of leaving the old text.
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(s_goodCall.id, 1);
    EXPECT_EQ(s_otherCall.id, 0);

    // An unknown name and a name that is a script (not a built-in index) stay unbound (-1) and
    // the first of them is named.
    s_calls = s_badCalls;
    ASSERT_TRUE(Link_Build());
    // Binding goes on past the first failure: s_scriptCall comes after the unknown name, yet its
    // id changes from 0 to -1.
    EXPECT_FALSE(Link_BindAfterChunks(&failed));
    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed, "no_such_fn");
    EXPECT_EQ(s_otherCall.id, 0);
    EXPECT_EQ(s_unknownCall.id, -1);
    EXPECT_EQ(s_scriptCall.id, -1);
    Link_Free();
    Link_SetFiller(savedFiller);

    // The compiled code table's reference cells receive the ids of their names (above 0 only).
    int32_t cells[3] = {-7, -7, -7};
    // Unlike link records, this table accepts script names: "scr_move" in slot 0 gives 100000. The
    // first name resolves to nothing, so its cell keeps -7, and the last row shows that an entry
    // may have no cell.
    const CompiledCodeEntry table[] = {{"kzl_Script_x", nullptr, &cells[0]},
                                       {"scr_move", nullptr, &cells[1]},
                                       {"instance_create", nullptr, &cells[2]},
                                       {"@@Other@@", nullptr, nullptr}};
    Code_SetCompiledTable(table, 4);
    Function_BindCompiledCode();
    // The table and its cells are locals, so they are detached before the test returns.
    Code_SetCompiledTable(nullptr, 0);
    EXPECT_EQ(cells[0], -7);
    EXPECT_EQ(cells[1], 100000);
    EXPECT_EQ(cells[2], 1);
}

} // namespace

namespace {

class Scripts : public ::testing::Test
{
protected:
    void TearDown() override { Script_Init(); }
};

TEST_F(Scripts, NamesAndLookupsWithAndWithoutThePrefix)
{
    ScriptFile file({"kzl_Script_move", nullptr, "kzl_Script_jump", "kzl_Script_move"});
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(Script_GetCount(), 4);
    // Names and lookups accept a bare slot or an id from 100000 up, and Script_GetName drops the
    // prefix.
    EXPECT_STREQ(Script_GetName(0), "move");
    EXPECT_STREQ(Script_GetName(100002), "jump");
    EXPECT_STREQ(Script_GetName(1), "<undefined>"); // empty slot
    EXPECT_STREQ(Script_GetName(-1), "<undefined>");
    EXPECT_STREQ(Script_GetFullName(2), "kzl_Script_jump");
    // The later of two equal names wins.
    EXPECT_EQ(Script_Find("kzl_Script_move"), 3);
    EXPECT_EQ(Script_FindByName("move"), 100003);
    EXPECT_EQ(Script_FindByName("kzl_Script_jump"), 100002);
    EXPECT_EQ(Script_Find("jump"), -1);
    EXPECT_FALSE(Script_Exists(100001));
    EXPECT_TRUE(Script_Exists(100002));

    RValue result = RValue_MakeReal(5);
    // Slot 9 is past the four loaded, so the call fails and result keeps its 5.
    EXPECT_FALSE(Script_Execute(100009, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_EQ(result.real, 5.0);
}

TEST_F(Scripts, MalformedChunksAreRefused)
{
    ScriptFile file({"a", "b"});
    std::vector<uint8_t> bytes = file.bytes;
    // An entry offset past the end of the file.
    const uint32_t far = 1u << 30;
    // Offset 8 is the second table cell, after the count and the first cell. The first entry is
    // still valid, yet the refused load leaves no scripts at all.
    std::memcpy(&bytes[file.chunkOffset + 8], &far, 4);
    EXPECT_FALSE(Script_Load(bytes.data() + file.chunkOffset, file.chunkSize, bytes.data(), bytes.size()));
    EXPECT_EQ(Script_GetCount(), 0);
    // A count larger than the chunk.
    const uint32_t many = 1000;
    bytes = file.bytes;
    // A table of 1000 entries needs 4000 bytes, but this chunk has 12 in all.
    std::memcpy(&bytes[file.chunkOffset], &many, 4);
    EXPECT_FALSE(Script_Load(bytes.data() + file.chunkOffset, file.chunkSize, bytes.data(), bytes.size()));
    // A name that does not end inside the file.
    bytes = file.bytes;
    bytes.pop_back();
    EXPECT_FALSE(Script_Load(bytes.data() + file.chunkOffset, file.chunkSize, bytes.data(), bytes.size()));
}

} // namespace
