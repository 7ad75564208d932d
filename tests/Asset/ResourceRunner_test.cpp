// The runner itself on a written data file with language and tag chunks: its chunk pass reads
// them, and the resource built-ins it registered answer from its tables. The run happens in a
// forked child (the runner owns the process); its first frame calls the built-ins through the
// function table and reports on standard error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AssetFixture.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Language/Language_Manager.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "support/ChildRun.h"

namespace {

// A call through the runner's own function table, its result as text.
std::string Ask(const char* name, std::vector<RValue> args)
{
    int32_t id = -1;
    // A name that is not registered becomes ordinary text, so one missing built-in shows up as one
    // wrong report line and the other questions are still asked.
    if (!Function_Find(name, &id))
        return "<not registered>";
    const BuiltinFunctionEntry* entry = Function_EntryAt(id);
    RValue result = RValue_MakeUndefined();
    try {
        // Both instance arguments are null, so Ask suits only built-ins that work without a
        // calling instance.
        entry->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    } catch (const ZVKZLException& error) {
        result = RValue_MakeUndefined();
        for (RValue& arg : args)
            RValue_Free(&arg);
        return std::string("<error ") + error.Message() + ">";
    }
    // The arguments belong to Ask and are freed on both ways out, here and in the catch block.
    for (RValue& arg : args)
        RValue_Free(&arg);
    std::string text;
    if (result.Kind() == VALUE_ARRAY) {
        // An array value without storage is read as empty and gives []. Numbers inside an array
        // are cut to whole numbers, unlike a single number below.
        for (int32_t i = 0; result.arr != nullptr && i < result.arr->length; ++i) {
            const RValue& e = result.arr->elements[i];
            text += (i > 0 ? "," : "") + (e.Kind() == VALUE_STRING ? std::string(RValue_GetStringText(&e))
                                                                   : std::to_string(int(RValue_ToReal(&e))));
        }
        text = "[" + text + "]";
    } else if (result.Kind() == VALUE_UNDEFINED) {
        text = "undefined";
    } else if (result.Kind() == VALUE_STRING) {
        text = RValue_GetStringText(&result);
    } else {
        text = std::to_string(RValue_ToReal(&result));
        // std::to_string writes six decimals: 10.000000 loses its zeros and becomes 10., then the
        // point goes too. The point stops the stripping, so the zero of 10 itself stays.
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    RValue_Free(&result);
    return text;
}

// Ask frees what it is given, so a value made here serves for one call.
RValue S(const char* text)
{
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}
RValue N(double x) { return RValue_MakeReal(x); }

void ReportAndEnd()
{
    // The ordinary step runs first, so the frame does its normal work before the questions are
    // asked.
    DoAStep();
    // Languages count from 0, so 1 is the second one written, with the text Hallo. The null test
    // is needed because printing a null string with %s is undefined.
    std::fprintf(stderr, "LANG %d %d %s\n", Language_GetCount(), Language_GetEntryCount(),
                 Language_GetString(1, 0) != nullptr ? Language_GetString(1, 0) : "-");
    // The rows are evaluated from top to bottom, and some rely on it: pth_a gets the tag boss
    // before the assets with that tag are listed. Where two calls share a row, the comma operator
    // runs the first for its effect and keeps only the second answer.
    struct Line
    {
        const char* label;
        std::string value;
    } lines[] = {
        {"tags obj_a", Ask("asset_get_tags", {S("obj_a")})},
        {"has boss", Ask("asset_has_tags", {S("obj_a"), S("boss")})},
        {"add", Ask("asset_add_tags", {S("pth_a"), S("boss")})},
        {"assets boss", Ask("tag_get_assets", {S("boss")})},
        {"ids enemy sounds", Ask("tag_get_asset_ids", {S("enemy"), N(2)})},
        {"index snd_x", Ask("asset_get_index", {S("snd_x")})},
        {"type rm_a", Ask("asset_get_type", {S("rm_a")})},
        {"index tl_a", Ask("asset_get_index", {S("tl_a")})},
        {"object parent", (Ask("object_set_parent", {N(1), N(0)}), Ask("object_get_parent", {N(1)}))},
        {"path length", Ask("path_get_length", {N(0)})},
        {"timeline size", (Ask("timeline_moment_add_script", {N(0), N(3), N(100000)}), Ask("timeline_size", {N(0)}))},
        {"room name", Ask("room_get_name", {N(0)})},
        {"tile word", Ask("tile_set_index", {N(0), N(7)})},
    };
    for (const Line& line : lines)
        std::fprintf(stderr, "ASK %s = %s\n", line.label, line.value.c_str());
    // This asks the runner to end the game, so the child finishes after its report.
    g_RoomChangeCode = kRoomChangeGameEnd;
}

} // namespace

class ResourceRunner : public ScratchFolderTest
{
};

TEST_F(ResourceRunner, TheRunnerReadsLanguagesAndTagsAndAnswersTheResourceBuiltins)
{
    const std::string game = m_folder + "/data.win";
    {
        const std::vector<uint8_t> bytes = WriteAssetGame(
            [](CDataFileWriter& writer) {
                writer.Languages({"greeting"}, {{"English", "en", {"Hello"}}, {"Deutsch", "de", {"Hallo"}}});
                // The first number of an entry holds the asset type from bit 24 upwards and the
                // index below: 2u << 24 is type 2, index 0. Asking for enemy with type 2 therefore
                // gives [0] and leaves out obj_a, whose key 0 has type 0.
                writer.Tags({"enemy", "boss"}, {{0, {"enemy", "boss"}}, {2u << 24, {"enemy"}}, {1u << 24 | 0, {}}});
            },
            0x20, false);
        WriteBinaryFile(game, bytes);
    }
    // The hook is installed inside the child, so the test process keeps its own frame handling.
    const ChildRunnerRun run = RunRunnerMainInChild(m_folder, {"-game", game}, [] {
        Run_SetFrameHooks(RunFrameHooks{ReportAndEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
    const std::string& report = run.err;
    const std::string& console = run.out;

    ASSERT_EQ(run.exitCode, 0) << report << console;
    const char* expected[] = {
        "LANG 2 1 Hallo\n",
        "ASK tags obj_a = [enemy,boss]\n",
        "ASK has boss = 1\n",
        "ASK add = 1\n",
        "ASK assets boss = [obj_a,pth_a]\n",
        "ASK ids enemy sounds = [0]\n",
        "ASK index snd_x = 0\n",
        "ASK type rm_a = 3\n",
        "ASK index tl_a = 0\n",
        "ASK object parent = 0\n",
        "ASK path length = 10\n",
        "ASK timeline size = 1\n",
        "ASK room name = rm_a\n",
        "ASK tile word = 7\n",
    };
    // The lines are searched for one by one, so other output may stand between them. The newline
    // at the end of each matters: without it, an answer of 10 would pass for 1.
    for (const char* line : expected)
        EXPECT_NE(report.find(line), std::string::npos) << line << "in:\n" << report;
}
