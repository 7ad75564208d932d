// Code shaped as compilers emit it that once took the runner into undefined behaviour: each
// program runs on build/runner, which must report what the code did wrong as a catchable error
// (or run it) and carry on to the end of the room code. The sanitizer build stops at the first
// undefined behaviour, so these programs prove the sound path there.
#include <gtest/gtest.h>

#include <functional>

#include "VMRunnerSupport.h"

namespace {

using namespace bc;

#define REQUIRE_RUN(r)                                                                                                 \
    if (!(r).ran)                                                                                                      \
    GTEST_SKIP() << "no runner executable"

// try { body; "not reached" } catch (e) { show e.message }
void ShowCaughtMessage(CBytecode& c, const std::function<void(CBytecode&)>& body)
{
    const int handler = c.Label(), end = c.Label();
    c.TryHook(handler, -1);
    body(c);
    ShowText(c, "not reached");
    c.Call("@@try_unhook@@", 0).Popz(V).B(end);
    c.Mark(handler).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
    Show(c, [](CBytecode& b) { b.PushS("message").Convert(S, V).PushVar(kSelf, "e").PushVar(kStackKey, "member"); });
    c.Call("@@finish_catch@@", 0).Popz(V);
    c.Mark(end);
}

// with (value on the stack) { body }, by the -9 code or by the value form of pushenv.
void WithValue(CBytecode& c, bool valueForm, const std::function<void(CBytecode&)>& push,
               const std::function<void(CBytecode&)>& body)
{
    const int top = c.Label(), pop = c.Label();
    push(c);
    if (!valueForm)
        c.PushImm(kStackTarget);
    valueForm ? c.PushEnvValue(pop) : c.PushEnv(pop);
    c.Mark(top);
    body(c);
    c.Mark(pop).PopEnv(top);
}

} // namespace

// Inside a with over a struct, self is the struct: the built-in instance variables read or
// written there raise the error that they need an instance, which a try block takes; the room
// code goes on.
TEST(VMRobustness, BuiltinInstanceVariablesOfAStructSelfRaiseACatchableError)
{
    CBytecode c;
    for (const bool valueForm : {false, true}) {
        ShowCaughtMessage(c, [&](CBytecode& b) {
            WithValue(
                b, valueForm, [](CBytecode& t) { t.Call("@@NewObject@@", 0); },
                [](CBytecode& t) { t.PushImm(0).Convert(I, V).PopVar(kBuiltin, "x", V); });
        });
        ShowCaughtMessage(c, [&](CBytecode& b) {
            WithValue(
                b, valueForm, [](CBytecode& t) { t.Call("@@NewObject@@", 0); },
                [](CBytecode& t) { t.PushVar(kBuiltin, "speed").Popz(V); });
        });
    }
    ShowText(c, "end");
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(lines[i].find("it needs an instance"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[4], "end");
}

// Instructions whose result takes more room than what they read make room for it: a run of
// them, each after a push of the item it reads and leaving one more item on the stack (a
// conversion to a value in its plain and object model forms, the object model's negation, a
// delete of a variable), grows the stack past its first block instead of writing below it.
TEST(VMRobustness, InstructionsGrowingTheStackMakeRoomFirst)
{
    struct Case
    {
        const char* name;
        uint32_t word; // the growing instruction (reading the plain item on top)
        bool operand;  // a variable operand follows (self.gone)
    };
    const std::vector<Case> cases = {
        {"conv.b.v", 0x07540000u, false},
        {"conv.i.v, object-model number form", 0x07520200u, false},
        {"neg.i, object-model form", 0x11020100u, false},
        {"pop.v of a delete", 0x4585FFFFu, true},
    };
    for (const Case& k : cases) {
        CBytecode c;
        for (int i = 0; i < 12000; ++i) {
            c.PushE(1).Word(k.word);
            if (k.operand) {
                c.variables.push_back({c.Size() / 4 - 1, "gone"});
                c.Word(0xA0000000u);
            }
        }
        ShowText(c, "end");
        c.Exit();
        const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
        REQUIRE_RUN(r);
        EXPECT_EQ(r.exitCode, 0) << k.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.Lines(), std::vector<std::string>{"end"}) << k.name << "\n" << r.out << r.err;
    }
}

namespace {

// try { call script(args) } catch (e) { show e.message }
void CallShowingCaughtMessage(CBytecode& c, const std::string& script, const std::function<void(CBytecode&)>& args,
                              int32_t argc)
{
    ShowCaughtMessage(c, [&](CBytecode& b) {
        args(b);
        b.Call(script, argc).Popz(V);
    });
}

// if (argument0 <= 0) return 0; return scr_down(argument0 - 1) + 1
CBytecode CountDown()
{
    CBytecode c;
    const int deeper = c.Label();
    c.PushArg(0).PushD(0).Compare(Gt, D, V).Bt(deeper);
    c.PushD(0).Convert(D, V).Ret(V);
    c.Mark(deeper).PushArg(0).PushD(1).Binary(Sub, D, V).Call("scr_down", 1);
    c.PushD(1).Binary(Add, D, V).Ret(V);
    return c;
}

// A recursion that never ends, holding a string record under each of its calls:
// "held" + string(scr_forever(argument0 + 1))
CBytecode Forever()
{
    CBytecode c;
    c.PushS("held").PushArg(0).PushD(1).Binary(Add, D, V).Call("scr_forever", 1);
    c.Popz(V).Popz(S);
    c.PushD(0).Convert(D, V).Ret(V);
    return c;
}

} // namespace

// Scripts calling scripts push their frames in the one dispatch loop, so a correct recursion goes
// as deep as the stack allows (100,000 calls here, each holding its argument, its frame and a
// value), and one that never ends raises "Stack overflow detected" when the stack reaches its bound
// (-vmstack, in megabytes): a try block takes it, every frame in between is released (the string
// record each held among them, which the sanitizer build's leak check counts), and the game goes
// on. The same bound stops a loop that pushes on every pass, at its branch.
TEST(VMRobustness, DeepRecursionRunsAndTheStackBoundEndsWhatMemoryCannotHold)
{
    CBytecode c;
    Show(c, [](CBytecode& b) { b.PushD(100000).Convert(D, V).Call("scr_down", 1); });
    CallShowingCaughtMessage(
        c, "scr_forever", [](CBytecode& b) { b.PushD(0).Convert(D, V); }, 1);
    CallShowingCaughtMessage(
        c, "scr_push", [](CBytecode&) {}, 0);
    Show(c, [](CBytecode& b) { b.PushD(2000).Convert(D, V).Call("scr_down", 1); });
    ShowText(c, "end");
    CBytecode pushes; // for (;;) push.d 1
    {
        const int top = pushes.Label();
        pushes.Mark(top).PushD(1).B(top);
    }
    BytecodeGame game = RoomCodeGame(
        c, {{"c_down", CountDown(), 0, 1, 0}, {"c_forever", Forever(), 0, 1, 0}, {"c_push", pushes, 0, 0, 0}});
    game.scripts = {{"scr_down", 1}, {"scr_forever", 2}, {"scr_push", 3}};
    const RunnerRun r = RunBytecodeGame(game, {"-vmstack", "24"});
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    EXPECT_EQ(lines[0], "100000");
    EXPECT_NE(lines[1].find("Stack overflow detected - scr_forever"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Stack overflow detected - c_push"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "2000");
    EXPECT_EQ(lines[4], "end");
}

// A built-in that runs bytecode again nests a run on the native stack: a script that calls
// itself through script_execute stops at the bound of nested runs with a catchable error, where
// the native stack still has room (also in the sanitizer build, whose frames are larger).
TEST(VMRobustness, NestedRunsThroughBuiltinsStopAtTheirBound)
{
    CBytecode again;                                                     // script_execute(scr_again)
    again.PushD(100000).Convert(D, V).Call("script_execute", 1).Popz(V); // (the id of script 0)
    again.PushD(0).Convert(D, V).Ret(V);
    CBytecode c;
    CallShowingCaughtMessage(
        c, "scr_again", [](CBytecode&) {}, 0);
    ShowText(c, "end");
    BytecodeGame game = RoomCodeGame(c, {{"c_again", again, 0, 0, 0}});
    game.scripts = {{"scr_again", 1}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
    EXPECT_NE(lines[0].find("nested code runs exceeded 256"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "end");
}

// Loops that leave an item on the stack on every pass, which no static shape of the stack can
// follow: a with record made on each pass (the pushenv at the end reads the record under it as
// its target, finds no instance and jumps back) runs until the stack bound stops it, and every
// record goes with the frame (the sanitizer build's leak check counts them). A loop that would
// leave string records or values the same way is refused by the check, since nothing could
// release them.
TEST(VMRobustness, LoopsGrowingTheStackReleaseOrAreRefused)
{
    CBytecode records; // push.i -1; pushenv ->end; loop: push.d; popz.d; end: pushenv ->loop
    {
        const int loop = records.Label(), end = records.Label();
        records.PushImm(-1).PushEnv(end).Mark(loop).PushD(1).Popz(D);
        records.Mark(end).Word(0xBA000000u | (static_cast<uint32_t>(-4) & 0x7FFFFFu));
    }
    CBytecode strings; // for (;;) push.s
    {
        const int top = strings.Label();
        strings.Mark(top).PushS("kept").B(top);
    }
    CBytecode values; // for (;;) push.v of a real
    {
        const int top = values.Label();
        values.Mark(top).PushD(3).Convert(D, V).B(top);
    }
    CBytecode c;
    for (const char* script : {"scr_records", "scr_strings", "scr_values"})
        CallShowingCaughtMessage(
            c, script, [](CBytecode&) {}, 0);
    ShowText(c, "end");
    BytecodeGame game = RoomCodeGame(
        c, {{"c_records", records, 0, 0, 0}, {"c_strings", strings, 0, 0, 0}, {"c_values", values, 0, 0, 0}});
    game.scripts = {{"scr_records", 1}, {"scr_strings", 2}, {"scr_values", 3}};
    const RunnerRun r = RunBytecodeGame(game, {"-vmstack", "2"});
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 4u) << r.out << r.err;
    EXPECT_NE(lines[0].find("Stack overflow detected - c_records"), std::string::npos) << lines[0];
    for (size_t k = 1; k < 3; ++k)
        EXPECT_NE(lines[k].find("refused: paths meet at offset 0 with a string or value"), std::string::npos)
            << lines[k];
    EXPECT_EQ(lines[3], "end");
}

// Code that runs off its end with items on the stack (room code here, the outermost call of its
// run) has them released: a string record and a value holding a string stay under a number on
// top, which is no result (the sanitizer build's leak check counts the records).
TEST(VMRobustness, ItemsLeftAtTheEndOfABlockAreReleased)
{
    CBytecode c;
    ShowText(c, "end");
    c.PushS("left as a record").PushS("left in a value").Convert(S, V).PushD(1);
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), std::vector<std::string>{"end"}) << r.out << r.err;
}
