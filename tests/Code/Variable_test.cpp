/*
 * Checks how variable names become ids and back, how locals are loaded from a byte image, and how
 * a name is looked up by scope. The fixture installs a three-name built-in lookup, creates the
 * tables and names two globals before each test, then undoes this afterwards. That state sits
 * behind free functions rather than in the fixture, so the steps inside a test build on each other
 * and their order matters. Expected ids show where a name was found: small numbers are built-in
 * slots or declared globals, 100000 upwards are list entries, and 1000000 upwards are unscoped
 * names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

namespace {

// A built-in variable table of three names.
const char* const kBuiltins[] = {"x", "y", "argument"};

// Compares whole, case-sensitive text from the front, so "argument" gives 2 and an unlisted name
// gives -1. strcmp needs a real string, so name must not be null.
int32_t FindBuiltin(const char* name)
{
    for (int32_t i = 0; i < 3; ++i) {
        if (std::strcmp(kBuiltins[i], name) == 0)
            return i;
    }
    return -1;
}

// The reverse of FindBuiltin. The range check keeps slots such as 3 or -5 from reading outside the
// table; they give null.
const char* BuiltinName(int32_t slot) { return slot >= 0 && slot < 3 ? kBuiltins[slot] : nullptr; }

class VariableNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Variable_SetBuiltinLookup(FindBuiltin, BuiltinName);
        Variable_InitTables(2, 4, 3);
        Variable_SetGlobalName(0, "score");
        Variable_SetGlobalName(1, "lives");
    }
    void TearDown() override
    {
        Variable_FreeTables();
        // The lookup and the format switch outlive the fixture object, so both are put back here;
        // otherwise the linear format set by one test would still be on in the next.
        Variable_SetBuiltinLookup(nullptr, nullptr);
        Variable_SetLinearFormat(false);
    }
};

TEST_F(VariableNames, ResolveGivesTheSpecifiedIds)
{
    struct Entry
    {
        const char* name;
        int32_t type;
        int32_t n;
        int32_t id;
    };
    // The rows run in order against the same tables. The unscoped "speed" gets 100000 only because
    // the first row has already entered it, and "loose" with number 6 gets 1000000 + 6.
    const Entry table[] = {
        {"speed", VARIABLE_TYPE_SELF, 0, 100000},
        {"total", VARIABLE_TYPE_GLOBAL, 1, 100001},
        {"i", VARIABLE_TYPE_LOCAL, 2, 100002},
        {"lives", VARIABLE_TYPE_UNSCOPED, 3, 1},       // a declared global: its index
        {"y", VARIABLE_TYPE_UNSCOPED, 4, 1},           // a built-in: its slot
        {"speed", VARIABLE_TYPE_UNSCOPED, 5, 100000},  // already in the map
        {"loose", VARIABLE_TYPE_UNSCOPED, 6, 1000006}, // entered as unscoped
        {"other", -2, 7, 100007},                      // any other type: not stored
        {"bad", VARIABLE_TYPE_SELF, -1, -1},
        {"y", VARIABLE_TYPE_UNSCOPED, -6, 1}, // a negative number: the built-in's slot
        {"y", VARIABLE_TYPE_SELF, -6, 1},
        {nullptr, VARIABLE_TYPE_SELF, 8, -1},
    };
    for (const Entry& e : table) {
        SCOPED_TRACE(e.name != nullptr ? e.name : "(null)");
        EXPECT_EQ(Variable_Resolve(e.name, e.type, e.n), e.id);
    }
    EXPECT_EQ(Variable_LookupId("loose"), 1000006);
    EXPECT_EQ(Variable_LookupId("other"), -1);
    EXPECT_EQ(Variable_FindIdByName(nullptr, "i"), 100002);

    EXPECT_STREQ(Variable_GetName(nullptr, 0, 100002), "i");
    EXPECT_STREQ(Variable_GetName(nullptr, 0, 1000006), "loose");
    // EXPECT_STREQ accepts null only against null, so this tells a missing name from an empty one.
    EXPECT_STREQ(Variable_GetName(nullptr, 0, 100004), nullptr); // inside the list, never named
    // Number 7 went to "other", which received an id but no entry, so the id cannot be turned back
    // into its name.
    EXPECT_STREQ(Variable_GetName(nullptr, 0, 100007), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(nullptr, 0, 1000099), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(nullptr, 0, 2), "argument");
    EXPECT_STREQ(Variable_GetName(nullptr, 0, 3), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetName(nullptr, 0, -5), "<unknown built-in variable>");

    // Resolving an entry number again replaces its name; the map keeps both names valid.
    EXPECT_EQ(Variable_Resolve("renamed", VARIABLE_TYPE_SELF, 0), 100000);
    EXPECT_STREQ(Variable_GetName(nullptr, 0, 100000), "renamed");
    EXPECT_EQ(Variable_LookupId("speed"), 100000);
}

TEST_F(VariableNames, NewNamesFillEmptyEntriesThenGrowTheTable)
{
    // Takes id 100002 before the new names arrive, so "first" and "second" fill 100000 and 100001
    // and "third" has to step over it to 100003.
    Variable_Resolve("fixed", VARIABLE_TYPE_SELF, 2);
    EXPECT_EQ(Variable_GetIdByName(nullptr, "x"), 0); // a built-in
    EXPECT_EQ(Variable_GetIdByName(nullptr, "first"), 100000);
    EXPECT_EQ(Variable_GetIdByName(nullptr, "second"), 100001);
    EXPECT_EQ(Variable_GetIdByName(nullptr, "third"), 100003);
    EXPECT_EQ(Variable_GetIdByName(nullptr, "first"), 100000);

    std::vector<int32_t> ids;
    // Ids up to 100003 are in use, so member 0 is expected at 100004 and member 2999 at 103003.
    // The text passed in is a temporary that is gone after the call, so the names read back later
    // must come from a copy.
    for (int32_t i = 0; i < 3000; ++i)
        ids.push_back(Variable_GetIdByName(nullptr, ("member" + std::to_string(i)).c_str()));
    // Reading back starts once all 3000 names are in, so an id or name disturbed by later
    // additions would show up.
    for (int32_t i = 0; i < 3000; ++i) {
        const std::string name = "member" + std::to_string(i);
        ASSERT_EQ(ids[static_cast<size_t>(i)], 100004 + i);
        ASSERT_EQ(Variable_FindIdByName(nullptr, name.c_str()), ids[static_cast<size_t>(i)]);
        ASSERT_STREQ(Variable_GetName(nullptr, 0, ids[static_cast<size_t>(i)]), name.c_str());
    }
    EXPECT_EQ(Variable_FindIdByName(nullptr, "never"), -1);
    EXPECT_EQ(Variable_GetIdByName(nullptr, nullptr), -1);

    // A new table forgets every name.
    Variable_InitTables(0, 0);
    // This lookup has to come before GetIdByName, which adds the name again and so starts the
    // emptied list at 100000.
    EXPECT_EQ(Variable_LookupId("first"), -1);
    EXPECT_EQ(Variable_GetIdByName(nullptr, "first"), 100000);
}

TEST_F(VariableNames, OlderFormatUsesThePlainList)
{
    Variable_SetLinearFormat(true);
    // A built-in answers with its slot and uses up no list position, which is why "a" still starts
    // at 100000.
    EXPECT_EQ(Variable_FindOrAddLinear("y"), 1);
    EXPECT_EQ(Variable_FindOrAddLinear("a"), 100000);
    EXPECT_EQ(Variable_FindOrAddLinear("b"), 100001);
    EXPECT_EQ(Variable_FindOrAddLinear("a"), 100000);
    EXPECT_STREQ(Variable_GetName(nullptr, 0, 100001), "b");
    EXPECT_STREQ(Variable_GetName(nullptr, 0, 100002), "<unknown variable>");
}

TEST_F(VariableNames, GlobalVarFlags)
{
    Variable_InitGlobalVarFlags();
    EXPECT_FALSE(Variable_IsGlobalVar(100005));
    Variable_SetGlobalVar(100005, true);
    EXPECT_TRUE(Variable_IsGlobalVar(100005));
    EXPECT_FALSE(Variable_IsGlobalVar(5));
    // The first id past the flags; the last one covered is one lower.
    EXPECT_FALSE(Variable_IsGlobalVar(100000 + kGlobalVarFlagCount));
    Variable_SetGlobalVar(100000 + kGlobalVarFlagCount, true); // ignored
    Variable_FreeGlobalVarFlags();
    EXPECT_FALSE(Variable_IsGlobalVar(100005));
}

// A data file image: texts at fixed offsets, then the code-locals part.
struct LocalsImage
{
    std::vector<uint8_t> file;

    // Returns an offset rather than a pointer because the vector may move its bytes as more text
    // is added. The terminating zero is stored too.
    uint32_t AddText(const char* text)
    {
        const auto offset = static_cast<uint32_t>(file.size());
        file.insert(file.end(), text, text + std::strlen(text) + 1);
        return offset;
    }
    // Writes the lowest byte first, so 2 becomes the bytes 2, 0, 0, 0.
    static void Put(std::vector<uint8_t>& part, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            part.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
};

TEST_F(VariableNames, CodeLocals)
{
    LocalsImage image;
    const uint32_t create = image.AddText("gml_Object_obj_Create_0");
    const uint32_t i = image.AddText("i");
    const uint32_t total = image.AddText("total");
    const uint32_t step = image.AddText("gml_Object_obj_Step_0");
    // Seven 32-bit words, 28 bytes: the block count, then for each block its name offset, its
    // number of locals and that many name offsets. Bytes 4 to 7 hold the first name offset and
    // bytes 8 to 11 that block's number of locals.
    std::vector<uint8_t> part;
    LocalsImage::Put(part, 2);
    LocalsImage::Put(part, create);
    LocalsImage::Put(part, 2);
    LocalsImage::Put(part, i);
    LocalsImage::Put(part, total);
    LocalsImage::Put(part, step);
    LocalsImage::Put(part, 0);

    ASSERT_TRUE(Variable_LoadCodeLocals(part.data(), part.size(), image.file.data(), image.file.size()));
    ASSERT_EQ(Variable_CodeLocalsCount(), 2);
    const VariableCodeLocals* locals = Variable_FindCodeLocals("gml_Object_obj_Create_0");
    ASSERT_NE(locals, nullptr);
    ASSERT_EQ(locals->count, 2);
    EXPECT_STREQ(locals->names[1], "total");
    EXPECT_NE(locals->names[1], reinterpret_cast<const char*>(image.file.data() + total)); // copied
    EXPECT_EQ(Variable_FindCodeLocals("gml_Object_obj_Step_0")->count, 0);

    // Damaged parts are refused and the loaded table stays.
    std::vector<uint8_t> outside = part;
    outside[8] = 0xFF; // first code name offset beyond the file
    // Leaves 23 bytes, cutting off the last count and one byte of the offset before it.
    std::vector<uint8_t> truncated(part.begin(), part.end() - 5);
    std::vector<uint8_t> hugeCount = part;
    // Sets the top byte of the block count, which makes it 0x7F000002, far more blocks than 28
    // bytes can hold.
    hugeCount[3] = 0x7F;
    // Drops the zero that ends the last text, so reading that name would run past the image.
    std::vector<uint8_t> unterminated(image.file.begin(), image.file.end() - 1);
    for (const auto* damaged : {&outside, &truncated, &hugeCount}) {
        EXPECT_FALSE(Variable_LoadCodeLocals(damaged->data(), damaged->size(), image.file.data(), image.file.size()));
    }
    EXPECT_FALSE(Variable_LoadCodeLocals(part.data(), part.size(), unterminated.data(), unterminated.size()));
    EXPECT_FALSE(Variable_LoadCodeLocals(nullptr, 0, nullptr, 0));
    EXPECT_EQ(Variable_CodeLocalsCount(), 2);

    // The debugger's names by scope: the name map for global, instance and any; the running
    // block's local names for local (and for any when the map does not know the name).
    Variable_Resolve("total", VARIABLE_TYPE_SELF, 7); // an instance variable of the same name
    // "hp" is known only to the map, "i" only to the running block, and "total" to both under
    // different ids, so each result shows which source answered.
    Variable_Resolve("hp", VARIABLE_TYPE_SELF, 8);
    const char* running = "gml_Object_obj_Create_0";
    struct Case
    {
        const char* name;
        int32_t scope;
        const char* code;
        int32_t id;
    };
    // Local ids are 100000 plus the position in the block, so "total" at scope 2 gives 100001.
    // Scope 4 asks the map first and gives 100007 for "total", but falls through to the block for
    // "i". Scope 2 does not fall back to the map, hence -1 for "hp".
    for (const Case& c :
         {Case{"total", 1, running, 100007}, Case{"total", 0, running, 100007}, Case{"total", 2, running, 100001},
          Case{"i", 2, running, 100000}, Case{"i", 4, running, 100000}, Case{"total", 4, running, 100007},
          Case{"hp", 2, running, -1}, Case{"i", 1, running, -1}, Case{"i", 2, nullptr, -1},
          Case{"i", 2, "gml_Object_obj_Step_0", -1}, Case{"i", 3, running, -1},
          Case{"x", 2, running, Variable_FindBuiltin("x")}, Case{nullptr, 4, running, -1}}) {
        EXPECT_EQ(Variable_FindByScope(c.name, c.scope, c.code), c.id)
            << (c.name != nullptr ? c.name : "(null)") << " scope " << c.scope << " in "
            << (c.code != nullptr ? c.code : "(none)");
    }
}

} // namespace
