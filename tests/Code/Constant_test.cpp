/*
 * Checks the table of named constants: its two lookups, the parsing of value texts, the constants
 * a game defines and the built-in set. User constants travel from the options' parallel name and
 * value arrays through Code_Constant_Prepare into the table, where they are appended after the
 * built-ins and win because lookups search newest first. Which built-ins exist depends on flags
 * taken from the game's header and the command line. Table, options, header and hooks are
 * process-wide, so the fixture clears them around each case.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Code/Code_Constant.h"
#include "Option/Option_Chunk.h"
#include "Platform/MemoryManager.h"
#include "Base/CommandLine.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "support/DataFileWriter.h"
#include "support/OutputCapture.h"

namespace {

// At file scope because the message handler is a plain function pointer with no context argument.
std::vector<std::string> g_messages;
void CaptureMessage(const char* text) { g_messages.emplace_back(text); }

// Stands in for the asset tables: returns an asset index, or -1 when no asset has the name.
int32_t FindAsset(const char* name)
{
    if (std::strcmp(name, "spr_player") == 0)
        return 4;
    if (std::strcmp(name, "c_red") == 0) // an asset named like a constant
        return 9;
    return -1;
}

// Looks up through Constant_Find, so case is ignored and the newest entry counts. A missing name
// fails the test but does not stop it, so the remaining names in a loop are still checked.
double NumberOf(const char* name)
{
    const RValue* cell = Constant_Find(name);
    if (cell == nullptr) {
        ADD_FAILURE() << name << " is not a constant";
        return -12345;
    }
    EXPECT_EQ(cell->Kind(), VALUE_REAL) << name;
    return cell->real;
}

// Walks the whole table, because the lookups return a single entry and would hide a name
// registered twice. Unlike Constant_Find it compares case exactly.
int CountOf(const char* name)
{
    int n = 0;
    for (int32_t i = 0; i < Constant_GetCount(); ++i)
        n += std::strcmp(Constant_GetName(i), name) == 0 ? 1 : 0;
    return n;
}

class Constants : public testing::Test
{
protected:
    void SetUp() override
    {
        // Empties the table first, since registering appends and entries left over from another
        // test would shift the counts and indexes checked here.
        Constant_FreeAll();
        Constant_SetMessageHandler(CaptureMessage);
        g_messages.clear();
        Option_Init();
    }
    void TearDown() override
    {
        Constant_FreeAll();
        Constant_SetMessageHandler(nullptr);
        Constant_SetAssetLookup(nullptr);
        Option_Free();
        // Without this the version and Steam flags of a header read in one case would decide the
        // built-ins of the next.
        DataFile_ForgetHeader();
        g_CommandLine.steam = false;
    }

    // Stores user constants as the options chunk keeps them.
    // The user constants as the options chunk keeps them.
    static int UserCount() { return g_GameOptions.constantCount; }
    static const char* const* UserNames() { return g_GameOptions.constantNames; }
    static const char* const* UserValues() { return g_GameOptions.constantValues; }

    static void SetUserConstants(const std::vector<std::pair<const char*, const char*>>& constants)
    {
        // Releases the constants of an earlier call before the pointers to them are overwritten.
        Option_Free();
        g_GameOptions.constantCount = static_cast<int>(constants.size());
        g_GameOptions.constantNames = static_cast<char**>(MM_ALLOC(sizeof(char*) * constants.size(), true));
        g_GameOptions.constantValues = static_cast<char**>(MM_ALLOC(sizeof(char*) * constants.size(), true));
        for (size_t i = 0; i < constants.size(); ++i) {
            // The literals are duplicated so that the options hold heap strings of their own, as
            // they do after loading a file.
            g_GameOptions.constantNames[i] = String_Duplicate(constants[i].first);
            g_GameOptions.constantValues[i] = String_Duplicate(constants[i].second);
        }
    }

    // Reads a general header of the given major version and flags, as the pre-scan does.
    void ReadHeader(uint32_t majorVersion, uint32_t flags)
    {
        CDataFileWriter writer;
        TestHeaderFields fields;
        fields.majorVersion = majorVersion;
        fields.flags = flags;
        writer.Header(fields);
        // Kept in a member so that the bytes handed to DataFile_ReadHeader stay alive after this
        // function returns.
        m_file = writer.Build();
        // The first chunk's length is the 32-bit value at offset 12 and its contents start at 16,
        // so the header must be the first chunk written.
        const uint32_t length = DataFile_U32(m_file.data() + 12);
        ASSERT_TRUE(
            DataFile_ReadHeader(m_file.data() + 16, length, m_file.data(), static_cast<uint32_t>(m_file.size())));
    }

    std::vector<uint8_t> m_file;
};

// ---- The table ---------------------------------------------------------------------------------

TEST_F(Constants, LookupsSearchNewestFirstExactOrIgnoringCase)
{
    Constant_AddNumber("vk_left", 37);
    Constant_AddNumber("twice", 1);
    Constant_AddNumber("twice", 2);

    // The newest entry of a name wins both lookups.
    EXPECT_EQ(NumberOf("twice"), 2);
    RValue out;
    ASSERT_TRUE(Constant_ResolveName("twice", &out));
    EXPECT_EQ(out.real, 2);

    // Constant_Find ignores case; Constant_ResolveName compares exactly and leaves -1.
    EXPECT_EQ(NumberOf("VK_LEFT"), 37);
    EXPECT_FALSE(Constant_ResolveName("VK_LEFT", &out));
    // A failed lookup overwrites the 2 left by the previous call, so a caller that ignores the
    // result does not go on with a stale value.
    EXPECT_EQ(out.Kind(), VALUE_REAL);
    EXPECT_EQ(out.real, -1);
    // A shorter and a longer name both miss: the whole name has to match, not a prefix.
    EXPECT_EQ(Constant_Find("vk_lef"), nullptr);
    EXPECT_EQ(Constant_Find("vk_left_"), nullptr);
    EXPECT_EQ(Constant_Find(nullptr), nullptr);
}

TEST_F(Constants, ResolveNameAsksTheAssetsFirst)
{
    Constant_AddNumber("c_red", 255);
    Constant_SetAssetLookup(FindAsset);
    RValue out;
    // The asset index 9 hides the constant's 255, although both carry the same name.
    ASSERT_TRUE(Constant_ResolveName("c_red", &out));
    EXPECT_EQ(out.real, 9);
    // This name is not in the table at all; the asset lookup alone answers it.
    ASSERT_TRUE(Constant_ResolveName("spr_player", &out));
    EXPECT_EQ(out.real, 4);
    EXPECT_EQ(NumberOf("c_red"), 255); // the case-ignoring lookup knows no assets
}

TEST_F(Constants, StringValuesAreSharedCopies)
{
    RValue text;
    RValue_InitString(&text, "hello");
    text.flags = 0;
    Constant_Add("greeting", &text);
    // One reference belongs to text and one to the table entry, so Constant_Add shares the string
    // record instead of copying its characters.
    EXPECT_EQ(text.str->refCount, 2);
    RValue out;
    ASSERT_TRUE(Constant_ResolveName("greeting", &out));
    EXPECT_EQ(out.str, text.str);
    // Resolving adds a third reference, owned by out, which the caller must release.
    EXPECT_EQ(text.str->refCount, 3);
    RValue_Free(&out);
    Constant_FreeAll();
    // Releasing out took the count from 3 to 2 and freeing the table took it to 1, so the table
    // gives back exactly the reference it took.
    EXPECT_EQ(text.str->refCount, 1);
    RValue_Free(&text);
}

TEST_F(Constants, NameRulesAndTrimming)
{
    for (const char* good : {"_", "a1", "A_b", "c_red"})
        EXPECT_TRUE(Constant_IsValidName(good)) << good;
    // These cover an empty name, a leading digit, a character outside letters, digits and
    // underscore, non-ASCII bytes and an inner space.
    for (const char* bad : {"", "1abc", "a-b", "caf\xC3\xA9", "a b"})
        EXPECT_FALSE(Constant_IsValidName(bad)) << bad;

    // The slot starts as a heap string, because String_TrimCopy works through its address and the
    // final string is released with MM_FREE.
    char* slot = String_Duplicate("old");
    String_TrimCopy(&slot, " \tname\t\n");
    EXPECT_STREQ(slot, "name");
    String_TrimCopy(&slot, "\xC3\xA9x\xC3\xA9"); // non-ASCII bytes at the ends are cut too
    EXPECT_STREQ(slot, "x");
    // Text made only of spaces becomes an empty string and not a null pointer.
    String_TrimCopy(&slot, "   ");
    EXPECT_STREQ(slot, "");
    MM_FREE(slot);
}

TEST_F(Constants, ValueTexts)
{
    Constant_AddNumber("c_red", 255);
    Constant_SetAssetLookup(FindAsset);
    struct Case
    {
        const char* text;
        double value;
        bool parsed;
    };
    // Hexadecimal is accepted after 0x or $ and may carry a sign, so "-0x10" is -16. "c_red" gives
    // the asset's 9, not the 255 registered above, because names resolve to assets first. "inf"
    // and "nan" are refused although the C library's number parser would accept them, and "1 + 2"
    // is refused because expressions are not evaluated.
    const Case cases[] = {
        {"42", 42, true},           {" -1.5 ", -1.5, true}, {"1e3", 1000, true},     {".5", 0.5, true},
        {"0x1F", 31, true},         {"$ff", 255, true},     {"-0x10", -16, true},    {"true", 1, true},
        {"false", 0, true},         {"c_red", 9, true},     {"spr_player", 4, true}, {"", 0, false},
        {"1 + 2", 0, false},        {"inf", 0, false},      {"nan", 0, false},       {"0x", 0, false},
        {"unknown_name", 0, false}, {"12abc", 0, false},
    };
    for (const Case& c : cases) {
        RValue out;
        EXPECT_EQ(Constant_ParseValueText(c.text, &out), c.parsed) << c.text;
        // The output is a real even when parsing fails, with the value 0, so a caller can use it
        // without checking.
        EXPECT_EQ(out.Kind(), VALUE_REAL) << c.text;
        EXPECT_EQ(out.real, c.value) << c.text;
    }
    RValue out;
    // Without the C++ escapes the text is "say \"hi\"\n" in quotes; the parser itself has to turn
    // \" into a quote and \n into a line break.
    ASSERT_TRUE(Constant_ParseValueText("\"say \\\"hi\\\"\\n\"", &out));
    ASSERT_EQ(out.Kind(), VALUE_STRING);
    EXPECT_STREQ(RValue_GetStringText(&out), "say \"hi\"\n");
    RValue_Free(&out);
    ASSERT_TRUE(Constant_ParseValueText("'x'", &out));
    EXPECT_STREQ(RValue_GetStringText(&out), "x");
    RValue_Free(&out);
    // A string without its closing quote is refused instead of being read to the end of the text.
    EXPECT_FALSE(Constant_ParseValueText("\"open", &out));
}

// ---- User constants ------------------------------------------------------------------------------

TEST_F(Constants, UserConstantsTakeTheirParsedValuesAndHideBuiltins)
{
    // The built-ins go in before the user constants; in the other order the built-in c_red would
    // be the newest entry and win.
    Constant_RegisterBuiltins({false, false});
    const int32_t builtins = Constant_GetCount();
    // Order matters here: ALIAS follows c_red, so it resolves to the game's 0x00FF00 and not to
    // the built-in 255. The first name carries a space and a tab that must be trimmed off.
    SetUserConstants(
        {{" MAX_HP\t", "100"}, {"c_red", "0x00FF00"}, {"TITLE", "\"Quest\""}, {"ALIAS", "c_red"}, {"odd", "1 + 1"}});
    // Keeps whatever the preparation prints on standard output out of the test log.
    COutputCapture quiet(STDOUT_FILENO);
    ASSERT_TRUE(Code_Constant_Prepare(UserCount(), UserNames(), UserValues()));
    // The game's c_red adds an entry rather than replacing the built-in one, and "odd" gets an
    // entry despite its bad value, so all five count.
    EXPECT_EQ(Constant_GetCount(), builtins + 5);
    EXPECT_EQ(NumberOf("MAX_HP"), 100);
    EXPECT_EQ(NumberOf("c_red"), 0x00FF00);
    RValue out;
    ASSERT_TRUE(Constant_ResolveName("c_red", &out));
    EXPECT_EQ(out.real, 0x00FF00);
    EXPECT_EQ(NumberOf("ALIAS"), 0x00FF00); // an earlier user constant is already known
    EXPECT_EQ(NumberOf("odd"), 0);          // a value that does not parse reads 0
    const RValue* title = Constant_Find("title");
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(RValue_GetStringText(title), "Quest");
    // A value that does not parse sends nothing to the message handler; an invalid name does.
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Constants, AnInvalidUserConstantStopsThePreparation)
{
    // The second name consists of spaces, so nothing is left of it after trimming and it cannot be
    // valid.
    SetUserConstants({{"first", "1"}, {"  ", "2"}, {"third", "3"}});
    EXPECT_FALSE(Code_Constant_Prepare(UserCount(), UserNames(), UserValues()));
    ASSERT_EQ(g_messages.size(), 1u);
    // The message joins the untrimmed name directly to "Constant name": its two spaces and the one
    // before "is" make the three seen here.
    EXPECT_EQ(g_messages[0], "Constant name   is not valid.");
    EXPECT_EQ(Constant_GetCount(), 1); // the names before it stay
    EXPECT_EQ(NumberOf("first"), 1);
    EXPECT_EQ(Constant_Find("third"), nullptr);

    g_messages.clear();
    // Preparing appends to the table, so the entry left by the first run is removed before the
    // next one.
    Constant_FreeAll();
    SetUserConstants({{"ok", "1"}, {" 1st ", "2"}});
    // This step wraps the preparation and adds a second, general message after the one about the
    // name.
    EXPECT_FALSE(Constant_RunPrepareStep(UserCount(), UserNames(), UserValues()));
    EXPECT_EQ(g_messages,
              (std::vector<std::string>{"Constant name 1st  is not valid.", "Failed to define the constants."}));

    g_messages.clear();
    SetUserConstants({{"fine", "1"}});
    EXPECT_TRUE(Constant_RunPrepareStep(UserCount(), UserNames(), UserValues()));
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Constants, UserConstantsFromTheOptionsChunk)
{
    CDataFileWriter writer;
    // Of the three constants in the chunk, the one whose name begins with @@ must not reach the
    // table, which leaves a count of 2.
    writer.OptionsNew(0, 0, 0, 0, 0, {{"@@SleepMargin", "5"}, {"SPEED", "2.5"}, {"NAME", "'hero'"}});
    const std::vector<uint8_t> file = writer.Build();
    {
        COutputCapture quiet(STDOUT_FILENO);
        ASSERT_EQ(Option_Load(file.data() + 16, DataFile_U32(file.data() + 12), file.data(),
                              static_cast<uint32_t>(file.size())),
                  OptionLoadResult::Loaded);
    }
    ASSERT_TRUE(Code_Constant_Prepare(UserCount(), UserNames(), UserValues()));
    EXPECT_EQ(Constant_GetCount(), 2);
    EXPECT_EQ(NumberOf("speed"), 2.5);
    EXPECT_STREQ(RValue_GetStringText(Constant_Find("NAME")), "hero");
    EXPECT_EQ(Constant_Find("@@SleepMargin"), nullptr);
}

TEST_F(Constants, GlobalObjectSeesEveryEntryButGlobal)
{
    Constant_AddNumber("self", -1);
    Constant_AddNumber("global", -5);
    Constant_AddNumber("self", -10);
    std::vector<std::pair<std::string, double>> seen;
    // The callback cannot capture, so the list to fill is passed through the context pointer.
    Constant_ForEachGlobalProperty(
        [](const char* name, const RValue* value, void* context) {
            static_cast<std::vector<std::pair<std::string, double>>*>(context)->emplace_back(name, value->real);
        },
        &seen);
    // Entries come oldest first and doubles are kept. A receiver that stores them by name
    // therefore ends with -10 for "self", the same value the newest-first lookups give.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, double>>{{"self", -1}, {"self", -10}}));
}

// ---- Built-in constants -------------------------------------------------------------------------

TEST_F(Constants, BuiltinValuesSpotChecked)
{
    Constant_RegisterBuiltins({false, false});
    // Colours keep red in the lowest byte: 4235519 is 0x40A0FF, that is red 255, green 160 and
    // blue 64, and aqua is 0xFFFF00. The value of pi is the single-precision one widened to
    // double, which is why its digits differ from the usual ones after the sixth decimal.
    const std::map<std::string, double> expected = {
        {"self", -1},
        {"other", -2},
        {"all", -3},
        {"noone", -4},
        {"global", -5},
        {"local", -7},
        {"true", 1},
        {"false", 0},
        {"pi", 3.1415927410125732},
        {"pr_trianglefan", 6},
        {"c_red", 255},
        {"c_orange", 4235519},
        {"c_ltgray", 12632256},
        {"c_silver", 12632256},
        {"c_aqua", 0xFFFF00},
        {"c_yellow", 0x00FFFF},
        {"bm_inv_dest_colour", 10},
        {"bm_src_alpha_sat", 11},
        {"mb_any", -1},
        {"mb_middle", 3},
        {"vk_f12", 123},
        {"vk_numpad9", 105},
        {"vk_ralt", 165},
        {"gp_face1", 32769},
        {"gp_axis_orientation_w", 32798},
        {"ev_clean_up", 12},
        {"ev_global_release", 13},
        {"ev_joystick1_button8", 28},
        {"ev_joystick2_button1", 36},
        {"ev_global_middle_release", 58},
        {"ev_mouse_wheel_down", 61},
        {"ev_user15", 25},
        {"ev_outside_view7", 47},
        {"ev_boundary_view0", 50},
        {"ev_broadcast_message", 76},
        {"ev_system_event", 75},
        {"ev_step_end", 2},
        {"ev_gui", 64},
        {"dll_stdcall", 1},
        {"fa_archive", 32},
        {"cr_beam", -4},
        {"cr_size_nesw", -6},
        {"cr_size_all", -22},
        {"pt_shape_snow", 13},
        {"ef_snow", 11},
        {"os_psp", 2},
        {"os_uwp", 18},
        {"os_tvos", 20},
        {"os_amazon", 19},
        {"phy_joint_angle", 8},
        {"phy_joint_motor_speed", 7},
        {"phy_debug_render_collision_pairs", 64},
        {"ugc_query_RankedByTextSearch", 11},
        {"ugc_match_ControllerBindings", 11},
        {"buffer_text", 13},
        {"buffer_seek_end", 2},
        // The platform's constants.
        {"os_llvm_winphone", 65543},
        {"device_tablet", 2},
        {"browser_ie_mobile", 10},
        {"achievement_stat_event", 1015},
        {"asset_timeline", 8},
        {"ds_type_priority", 6},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(NumberOf(name.c_str()), value) << name;
    // The virtual keyboard's constants are a version-2 game's.
    Constant_FreeAll();
    Constant_RegisterBuiltins({true, false});
    EXPECT_EQ(NumberOf("kbv_returnkey_emergency"), 11);
    EXPECT_EQ(NumberOf("kbv_autocapitalize_characters"), 3);
    // Guards against a more precise pi slipping in, which would change the results of games that
    // compute with it.
    EXPECT_NE(NumberOf("pi"), 3.141592653589793);
    EXPECT_EQ(Constant_Find("bm_inv_dest_color"), nullptr);
    EXPECT_EQ(Constant_Find("os_19"), nullptr);
    // Every built-in constant is a real.
    for (int32_t i = 0; i < Constant_GetCount(); ++i)
        EXPECT_EQ(Constant_GetValue(i)->Kind(), VALUE_REAL) << Constant_GetName(i);
}

TEST_F(Constants, ConditionalGroupsFollowTheFlags)
{
    struct Case
    {
        BuiltinConstantFlags flags;
        int32_t builtins; // before the platform's
    };
    // Version 2 adds 555 - 521 = 34 entries and Steam removes 521 - 519 = 2. The two effects are
    // independent, so both together give 521 + 34 - 2 = 553.
    for (const Case& c :
         {Case{{false, false}, 521}, Case{{true, false}, 555}, Case{{false, true}, 519}, Case{{true, true}, 553}}) {
        // Registering appends, so without this the second round would count the entries of the
        // first as well.
        Constant_FreeAll();
        Constant_RegisterBuiltins(c.flags);
        SCOPED_TRACE(testing::Message() << "version2 " << c.flags.version2 << " steam " << c.flags.steam);
        // The platform's 111 less os_psp with version 2, less the 23 kbv_* without it.
        EXPECT_EQ(Constant_GetCount(), c.builtins + (c.flags.version2 ? 110 : 88));
        EXPECT_EQ(Constant_Find("kbv_type_default") != nullptr, c.flags.version2);
        EXPECT_EQ(Constant_Find("ev_gesture_tap") != nullptr, c.flags.version2);
        EXPECT_EQ(Constant_Find("tf_anisotropic") != nullptr, c.flags.version2);
        RValue out;
        EXPECT_EQ(Constant_ResolveName("ev_cleanup", &out), c.flags.version2);
        EXPECT_EQ(Constant_Find("dll_stdcall") != nullptr, !c.flags.steam);
        EXPECT_EQ(NumberOf("ev_clean_up"), 12);
        // Without version 2 the name is registered once in the common part and once among the
        // platform's constants; with it, both are left out.
        EXPECT_EQ(CountOf("os_psp"), c.flags.version2 ? 0 : 2);
        if (c.flags.version2) {
            EXPECT_EQ(NumberOf("ev_global_gesture_rotate_end"), 76);
            EXPECT_EQ(NumberOf("ev_gesture_rotate_end"), 12);
            EXPECT_EQ(NumberOf("ev_pre_create"), 14);
            EXPECT_EQ(NumberOf("mip_markedonly"), 2);
        }
    }
}

TEST_F(Constants, RegistrationOrderAndDoubles)
{
    Constant_RegisterBuiltins({false, false});
    const char* const first[] = {"self",  "other", "all",   "noone", "global",
                                 "local", "true",  "false", "pi",    "pr_pointlist"};
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_STREQ(Constant_GetName(i), first[i]);
    // Index 520 is the last of the 521 common entries, so the platform's group has to begin at
    // 521.
    EXPECT_STREQ(Constant_GetName(520), "buffer_seek_end");
    EXPECT_STREQ(Constant_GetName(521), "os_unknown");
    EXPECT_STREQ(Constant_GetName(Constant_GetCount() - 1), "ds_type_priority");
    // These names are registered twice on purpose of the table's order; removing either entry
    // would shift the indexes and counts checked in this suite.
    for (const char* twice : {"audio_3d", "audio_falloff_none", "ev_social", "ev_push_notification",
                              "ev_audio_recording", "ev_audio_playback", "ev_system_event"})
        EXPECT_EQ(CountOf(twice), 2) << twice;
    // Of the two entries the later one decides, since lookups start from the newest.
    EXPECT_EQ(NumberOf("ev_social"), 70);
}

// A game that follows a version-2 Steam game in the same process sees its own flags: the
// built-ins are registered once the new header is read.
TEST_F(Constants, RestartRegistersTheFlagsOfTheNewGame)
{
    // The header has to be read before the built-ins are registered, because Constant_GameFlags
    // takes its answer from it.
    ReadHeader(2, kHeaderFlagSteam);
    Constant_RegisterBuiltins(Constant_GameFlags());
    EXPECT_NE(Constant_Find("ev_gesture_tap"), nullptr);
    EXPECT_EQ(Constant_Find("dll_cdecl"), nullptr);
    EXPECT_TRUE(g_Version2Runtime);

    // Shutdown, then the start-up of the next game.
    Constant_FreeAll();
    // Freeing the table does not clear the flags; the header has to be forgotten separately.
    DataFile_ForgetHeader();
    EXPECT_FALSE(Constant_GameFlags().version2); // not the previous game's flag
    ReadHeader(1, 0);
    Constant_RegisterBuiltins(Constant_GameFlags());
    // The total is 609, the same as for a version-1 game started in a fresh process, so nothing of
    // the first game remains.
    EXPECT_EQ(Constant_GetCount(), 521 + 88);
    EXPECT_EQ(Constant_Find("ev_gesture_tap"), nullptr);
    EXPECT_NE(Constant_Find("dll_cdecl"), nullptr);
    EXPECT_EQ(CountOf("os_psp"), 2);

    // -steam holds whatever the header says.
    g_CommandLine.steam = true;
    // The header just read has no Steam flag set, so the answer comes from the command line alone.
    EXPECT_TRUE(Constant_GameFlags().steam);
    g_Version2Runtime = false;
}

} // namespace
