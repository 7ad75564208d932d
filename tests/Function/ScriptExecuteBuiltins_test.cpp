// script_execute, script_execute_ext, script_exists and script_get_name over a compiled script and
// probe built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "Code/Array.h"
#include "Code/Code_Block.h"
#include "Code/GCTestSupport.h"
#include "Function/Function_Library.h"
#include "Script/Script_Main.h"

namespace {

using namespace builtin_call;

// CompiledScript and Probe write these recorders and the tests read them right after a call. SetUp
// does not reset them, so a check must follow the call it is about.
int32_t g_seenArgc = -1;
int32_t g_seenArgumentCount = -1;
std::vector<double> g_seenArgs;
// Borrowed pointer to a test's local array. Mutator follows it without a null check, so it must be
// set before Mutator runs.
RValue* g_mutated = nullptr;

RValue* CompiledScript(CInstance*, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    g_seenArgc = argc;
    // Taken during the call, because by the time script_execute returns the global holds the
    // caller's count again.
    g_seenArgumentCount = g_CurrentArgumentCount;
    g_seenArgs.clear();
    for (int32_t i = 0; i < argc; ++i)
        g_seenArgs.push_back(RValue_ToReal(args[i]));
    *result = RValue_MakeReal(100 + argc);
    return result;
}

// Registered with three arguments: reads all three whatever it is given.
void Probe(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    g_seenArgc = argc;
    g_seenArgs.clear();
    // The loop ignores argc, so it relies on the caller having padded the arguments to the
    // registered three. An undefined slot is recorded as -1.
    for (int32_t i = 0; i < 3; ++i)
        g_seenArgs.push_back(args[i].Kind() == VALUE_UNDEFINED ? -1 : RValue_ToReal(&args[i]));
    *result = RValue_MakeReal(argc);
}

// Empties the array the test handed to script_execute_ext, then reads its own arguments.
void Mutator(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // This must come before the arguments are read: if args pointed into the array's own storage,
    // the sum below would no longer match.
    Array_Resize(g_mutated->arr, 0);
    double sum = 0;
    for (int32_t i = 0; i < argc; ++i)
        sum += RValue_ToReal(&args[i]);
    *result = RValue_MakeReal(sum);
}

class ScriptExecuteBuiltins : public GCTest
{
protected:
    void SetUp() override
    {
        GCTest::SetUp();
        Function_FreeAll();
        ScriptExecute_RegisterBuiltins();
        Function_Add("probe", Probe, 3, 1);
        Function_Add("mutator", Mutator, -1, 1);
        // The name equals the one stored in the file image built below, which is how script 100000
        // ends up running CompiledScript. The table is static so that it outlives SetUp; TearDown
        // takes it out again.
        static const CompiledCodeEntry table[] = {{"kzl_Script_scr_a", CompiledScript, nullptr}};
        Code_SetCompiledTable(table, 1);
        // A minimal file image whose offsets count from its start. After 16 filler bytes come the
        // count 1 (at 16) and the offset 24 of the one record (at 20); the record at 24 begins
        // with the name's offset 32, and the name follows there with its NUL. Adding a field
        // shifts the later offsets.
        std::vector<uint8_t> file(16, 0);
        auto put = [&](uint32_t v) {
            file.insert(file.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
        };
        put(1);
        put(24);
        put(32);
        put(0);
        const char name[] = "kzl_Script_scr_a";
        file.insert(file.end(), name, name + sizeof name);
        // Just the count and the offset list make up the 8 bytes of the chunk; the record and the
        // name lie beyond it, so the whole image is passed as well.
        ASSERT_TRUE(Script_Load(file.data() + 16, 8, file.data(), file.size()));
        ASSERT_TRUE(Script_Prepare());
    }
    void TearDown() override
    {
        // As a turn ends: the method prototype is forgotten before the collector's teardown
        // frees it, so the next test's preparation makes its own.
        Script_Free();
        Code_SetCompiledTable(nullptr, 0);
        Function_FreeAll();
        GCTest::TearDown();
    }
    static RValue Arr(const std::vector<double>& values)
    {
        std::vector<RValue> reals;
        for (double x : values)
            reals.push_back(Real(x));
        return ArrayOf(reals);
    }
    // Returned as a double because the tests pass the number on as a real argument.
    static double Index(const char* name) { return Function_FindBuiltin(name); }
};

TEST_F(ScriptExecuteBuiltins, ScriptsAndBuiltinsByNumber)
{
    g_CurrentArgumentCount = 5;
    // The script number is not passed on: 7 and 8 remain, so the result is 100 + 2.
    EXPECT_EQ(CallReal("script_execute", {Real(100000), Real(7), Real(8)}), 102);
    EXPECT_EQ(g_seenArgc, 2);
    EXPECT_EQ(g_seenArgumentCount, 2);
    EXPECT_EQ(g_seenArgs, (std::vector<double>{7, 8}));
    EXPECT_EQ(g_CurrentArgumentCount, 5) << "the caller's argument count comes back";

    // A built-in gets its registered count of arguments, the missing ones undefined.
    EXPECT_EQ(CallReal("script_execute", {Real(Index("probe")), Real(4)}), 1);
    // The result 1 is the count actually given, while the two padded slots show up as -1.
    EXPECT_EQ(g_seenArgs, (std::vector<double>{4, -1, -1}));

    EXPECT_EQ(ErrorOf("script_execute", {}), "Trying to execute non-existing script.");
    EXPECT_EQ(ErrorOf("script_execute", {Real(99999)}), "Trying to execute non-existing script.");
    EXPECT_EQ(ErrorOf("script_execute", {Real(200000)}), "Trying to execute non-existing script.");
    EXPECT_EQ(ErrorOf("script_execute", {Real(100001)}), "Trying to execute non-existing script.");
}

TEST_F(ScriptExecuteBuiltins, ArgumentsFromAnArray)
{
    const RValue arr = Arr({1, 2, 3});
    struct Case
    {
        std::vector<RValue> extra;
        std::vector<double> expected;
    };
    // After the array come an offset and a count: offset 1 with count 1 picks {2}. An offset equal
    // to the length, a negative count or a value that is not an array all still run the script,
    // with no arguments.
    const Case cases[] = {
        {{arr}, {1, 2, 3}},
        {{arr, Real(2)}, {3}},
        {{arr, Real(1), Real(1)}, {2}},
        {{arr, Real(3)}, {}},
        {{arr, Real(0), Real(-4)}, {}},
        {{Real(5)}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args = {Real(100000)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // A marker the script clears when it runs. Without it, the rows expecting an empty list
        // would pass even if the script was not called.
        g_seenArgs = {-99};
        Call("script_execute_ext", args);
        EXPECT_EQ(g_seenArgs, c.expected);
    }
    // The upper bound is inclusive: offset 3 passes in the table above with nothing to hand over,
    // and 4 is the first to raise.
    EXPECT_EQ(ErrorOf("script_execute_ext", {Real(100000), arr, Real(4)}), "array base offset 4 is out of range 0..3");
    EXPECT_EQ(ErrorOf("script_execute_ext", {Real(100000), arr, Real(-1)}),
              "array base offset -1 is out of range 0..3");

    // The called function gets copies: emptying the array under it leaves its arguments whole.
    RValue held = Arr({10, 20, 30});
    g_mutated = &held;
    // Offset 1 leaves 20 and 30, so the sum is 50 only if both survive the resize.
    EXPECT_EQ(CallReal("script_execute_ext", {Real(Index("mutator")), held, Real(1)}), 50);
    g_mutated = nullptr;
    // Shows that Mutator emptied the very array that was passed, so the 50 above was not reached
    // by missing it.
    EXPECT_EQ(held.arr->length, 0);
}

TEST_F(ScriptExecuteBuiltins, ExistsAndNames)
{
    // With one script loaded, 0 and 100000 are both accepted and 1 is not.
    EXPECT_EQ(CallReal("script_exists", {Real(0)}), 1);
    EXPECT_EQ(CallReal("script_exists", {Real(100000)}), 1);
    EXPECT_EQ(CallReal("script_exists", {Real(1)}), 0);
    // The name comes back without its "kzl_Script_" prefix. A number in the script range with no
    // script gives "<undefined>", a negative one "<unknown>".
    EXPECT_EQ(CallText("script_get_name", {Real(100000)}), "scr_a");
    EXPECT_EQ(CallText("script_get_name", {Real(100007)}), "<undefined>");
    EXPECT_EQ(CallText("script_get_name", {Real(-1)}), "<unknown>");
    EXPECT_EQ(CallText("script_get_name", {Real(Index("probe"))}), "probe");
}

} // namespace
