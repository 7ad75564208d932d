// The runner itself runs bytecode: room creation code, object events and scripts written with
// the assembler, run by build/runner headless in a child process. Each program prints what it
// computed through show_debug_message ("OUT:" lines), which the tests compare.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "VMRunnerSupport.h"

namespace {

using namespace bc;

#define REQUIRE_RUN(r)                                                                                                 \
    if (!(r).ran)                                                                                                      \
    GTEST_SKIP() << "no runner executable"

} // namespace

TEST(VMRunner, RoomCreationCodeRunsAsBytecodeAndVariablesHoldValues)
{
    CBytecode c;
    c.PushD(2.5).PopVar(kSelf, "hp", D); // hp = 2.5 (self is the room's dummy: global)
    c.PushD(40).PushD(2).Binary(Add, D, D).PopVar(kGlobal, "total", D);
    Show(c, [](CBytecode& b) { b.PushVar(kGlobal, "total"); });
    Show(c, [](CBytecode& b) { b.PushI(7).PushI(2).Binary(Div, I, I).Convert(I, V); });
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"42", "3"})) << r.out << r.err;
}

namespace {

// Pushes target.member as a .v item (target and key taken from the stack).
void PushMember(CBytecode& c, const std::function<void(CBytecode&)>& target, const std::string& member)
{
    c.PushS(member).Convert(S, V);
    target(c);
    c.PushVar(kStackKey, "member");
}

// Runs a game of one instance (id 100001, of an object named `objectName`) whose create event
// is `create`, ended by an exit.
RunnerRun RunCreateOfOneInstance(CBytecode create, const char* objectName)
{
    create.Exit();
    TestObject object;
    object.name = objectName;
    object.events = {{0, 0, 1}};
    CBytecode rc;
    rc.Exit();
    BytecodeGame game = RoomCodeGame(rc, {{"c_create", create, 4, 0, 0}});
    game.objects = {object};
    TestRoomInstance a;
    a.object = 0;
    a.id = 100001;
    game.rooms[0].instances = {a};
    return RunBytecodeGame(game);
}

} // namespace

// Typed arithmetic, logic, comparison and conversion over the item types, with the quirks the
// language keeps: integer division of int32 items, truncating rem, fmod, string repetition and
// parsing, epsilon equality, and the wrapped results of the smallest integers by -1.
TEST(VMRunner, TypedInstructionsFollowTheLanguageRules)
{
    struct Case
    {
        const char* expect;
        std::function<void(CBytecode&)> push; // leaves a .v
    };
    const std::vector<Case> cases = {
        {"3", [](CBytecode& b) { b.PushI(7).PushI(2).Binary(Div, I, I).Convert(I, V); }},
        {"3.50", [](CBytecode& b) { b.PushD(7).PushD(2).Binary(Div, D, D).Convert(D, V); }},
        {"2", [](CBytecode& b) { b.PushD(5.9).PushD(2.5).Binary(Rem, D, D).Convert(D, V); }},
        {"-1", [](CBytecode& b) { b.PushD(-7).PushD(3).Binary(Mod, D, D).Convert(D, V); }},
        {"1", [](CBytecode& b) { b.PushI(7).PushI(3).Binary(Mod, I, I).Convert(I, V); }},
        {"ababab", [](CBytecode& b) { b.PushD(3).PushS("ab").Binary(Mul, S, D).Convert(S, V); }},
        {"", [](CBytecode& b) { b.PushD(-2).PushS("ab").Binary(Mul, S, D).Convert(S, V); }},
        {"3.50", [](CBytecode& b) { b.PushD(1.5).PushS("2.7").Binary(Add, S, D).Convert(D, V); }},
        {"12", [](CBytecode& b) { b.PushI(10).PushS("2").Binary(Add, S, I).Convert(I, V); }},
        {"foobar", [](CBytecode& b) { b.PushS("foo").PushS("bar").Binary(Add, S, S).Convert(S, V); }},
        {"1",
         [](CBytecode& b) {
             b.PushD(0.1).PushD(0.2).Binary(Add, D, D).PushD(0.3).Compare(Eq, D, D).Convert(B, D).Convert(D, V);
         }},
        {"0", [](CBytecode& b) { b.PushD(1).PushD(1.00002).Compare(Eq, D, D).Convert(B, D).Convert(D, V); }},
        {"0", [](CBytecode& b) { b.PushS("abc").PushD(1).Compare(Eq, D, S).Convert(B, D).Convert(D, V); }},
        {"1", [](CBytecode& b) { b.PushS("abc").PushD(1).Compare(Ne, D, S).Convert(B, D).Convert(D, V); }},
        {"1", [](CBytecode& b) { b.PushS("abc").PushS("abd").Compare(Lt, S, S).Convert(B, D).Convert(D, V); }},
        {"0", [](CBytecode& b) { b.PushB(true).PushB(false).Binary(And, B, B).Convert(B, D).Convert(D, V); }},
        {"1", [](CBytecode& b) { b.PushB(true).PushB(false).Binary(Or, B, B).Convert(B, D).Convert(D, V); }},
        {"-2147483648",
         [](CBytecode& b) { b.PushI(INT32_MIN).PushI(-1).Binary(Div, I, I).Convert(I, D).Convert(D, V); }},
        {"0", [](CBytecode& b) { b.PushI(INT32_MIN).PushI(-1).Binary(Mod, I, I).Convert(I, V); }},
        {"0", [](CBytecode& b) { b.PushL(INT64_MIN).PushL(-1).Binary(Mod, L, L).Convert(L, D).Convert(D, V); }},
        {"-9223372036854775808",
         [](CBytecode& b) { b.PushL(INT64_MIN).PushL(-1).Binary(Div, L, L).Convert(L, S).Convert(S, V); }},
        {"40", [](CBytecode& b) { b.PushI(5).PushI(3).Binary(Shl, I, I).Convert(I, V); }},
        {"6", [](CBytecode& b) { b.PushD(6.9).Convert(D, I).Convert(I, V); }},
        {"2.50", [](CBytecode& b) { b.PushS("2.5").Convert(S, D).Convert(D, V); }},
        {"0.333333", [](CBytecode& b) { b.PushD(1.0 / 3).Convert(D, S).Convert(S, V); }},
        {"-5", [](CBytecode& b) { b.PushI(5).Unary(Neg, I).Convert(I, V); }},
        {"-6", [](CBytecode& b) { b.PushI(5).Unary(Not, I).Convert(I, V); }},
        {"7", [](CBytecode& b) { b.PushD(3).Convert(D, V).PushD(4).Convert(D, V).Binary(Add, V, V); }},
        {"-3", [](CBytecode& b) { b.PushImm(-3).Convert(I, V); }},
        {"30", [](CBytecode& b) { b.PushD(6).PushD(5).Binary(Mul, D, D).Convert(D, V); }},
        {"1", [](CBytecode& b) { b.PushD(6).PushI(6).Compare(Eq, I, D).Convert(B, D).Convert(D, V); }},
    };
    CBytecode c;
    for (const Case& k : cases)
        Show(c, k.push);
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), cases.size()) << r.out << r.err;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].expect) << "case " << i;
}

// Errors of instructions are script exceptions: a try block catches them, also when they
// happen in a script called from the block, and finally blocks run.
TEST(VMRunner, TryCatchTakesErrorsAndThrownValuesAcrossScriptCalls)
{
    CBytecode thrower; // script 0: throws its argument
    thrower.PushArg(0).Call("@@throw@@", 1).Popz(V).PushD(1).Convert(D, V).Ret(V);
    CBytecode divider; // script 1: 5 rem 0.5
    divider.PushD(5).PushD(0.5).Binary(Rem, D, D).Convert(D, V).Ret(V);

    CBytecode c;
    // try { 5 rem 0.5 } catch (e) { show e.message }
    {
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.Call("scr_divide", 0).Popz(V);
        ShowText(c, "not reached");
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        Show(c, [](CBytecode& b) {
            PushMember(
                b, [](CBytecode& t) { t.PushVar(kSelf, "e"); }, "message");
        });
        c.Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end);
    }
    // try { throw "boom" two calls deep } catch (e) { show e }
    {
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.PushS("boom").Convert(S, V).Call("scr_throw", 1).Popz(V);
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        Show(c, [](CBytecode& b) { b.PushVar(kSelf, "e"); });
        c.Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end);
    }
    // try { try { throw 7 } finally { show "finally" } } catch (e) { show e }
    {
        const int outerCatch = c.Label(), innerFinally = c.Label(), end = c.Label();
        c.TryHook(outerCatch, -1);
        c.TryHook(-1, innerFinally);
        c.PushD(7).Convert(D, V).Call("@@throw@@", 1).Popz(V);
        c.Mark(innerFinally).Popz(V).Call("@@try_unhook@@", 0).Popz(V);
        ShowText(c, "finally");
        c.Call("@@finish_finally@@", 0).Popz(V);
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(outerCatch).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        Show(c, [](CBytecode& b) { b.PushVar(kSelf, "e"); });
        c.Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end);
    }
    ShowText(c, "after");

    BytecodeGame game = RoomCodeGame(c, {{"scr_throw_code", thrower, 0, 1, 0}, {"scr_divide_code", divider, 0, 0, 0}});
    game.scripts = {{"scr_throw", 1}, {"scr_divide", 2}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"DoRem :: Divide by zero", "boom", "finally", "7", "after"}))
        << r.out << r.err;
}

// Calls between bytecode scripts, built-ins and values with argument counts above and below the
// declared ones; the ways a script call ends; recursion, and its depth limit as a catchable error.
TEST(VMRunner, CallsPassArgumentsAndResultsBetweenScriptsBuiltinsAndValues)
{
    CBytecode shows; // scr_shows(a, b, c): shows argument_count and argument2, returns argument0
    Show(shows, [](CBytecode& b) { b.PushBuiltin("argument_count"); });
    Show(shows, [](CBytecode& b) { b.PushVar(kArguments, "argument2"); });
    shows.PushArg(0).Ret(V);
    CBytecode exits; // exit: undefined
    exits.Exit();
    CBytecode falls; // runs off its end: 0
    falls.PushD(1).Popz(D);
    CBytecode fib; // fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2)
    {
        const int recurse = fib.Label();
        fib.PushArg(0).PushD(2).Compare(Lt, D, V).Bf(recurse).PushArg(0).Ret(V);
        fib.Mark(recurse);
        fib.PushArg(0).PushD(1).Binary(Sub, D, V).Call("scr_fib", 1);
        fib.PushArg(0).PushD(2).Binary(Sub, D, V).Call("scr_fib", 1);
        fib.Binary(Add, V, V).Ret(V);
    }
    CBytecode forever; // calls itself without end
    forever.Call("scr_forever", 0).Ret(V);

    CBytecode c;
    Show(c, [](CBytecode& b) { b.PushS("one").Convert(S, V).Call("scr_shows", 1); });
    Show(c, [](CBytecode& b) {
        b.PushD(3).Convert(D, V).PushD(2).Convert(D, V).PushD(1).Convert(D, V).PushD(0).Convert(D, V);
        b.Call("scr_shows", 4);
    });
    Show(c, [](CBytecode& b) { b.Call("scr_exits", 0); });
    Show(c, [](CBytecode& b) { b.Call("scr_falls", 0); });
    Show(c,
         [](CBytecode& b) { b.PushD(3).Convert(D, V).PushD(5).Convert(D, V).PushD(1).Convert(D, V).Call("max", 3); });
    Show(c, [](CBytecode& b) { b.PushD(15).Convert(D, V).Call("scr_fib", 1); });
    // Calling a value: the script id as a number, self -1.
    Show(c, [](CBytecode& b) {
        b.PushD(10).Convert(D, V).PushImm(-1).Convert(I, V).PushD(100003).Convert(D, V).CallValue(1);
    });
    {
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.Call("scr_forever", 0).Popz(V);
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        ShowText(c, "deep recursion caught");
        c.Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end);
    }
    ShowText(c, "after");

    BytecodeGame game = RoomCodeGame(c, {{"c_shows", shows, 0, 3, 4},
                                         {"c_exits", exits, 0, 0, 4},
                                         {"c_falls", falls, 0, 0, 4},
                                         {"c_fib", fib, 0, 1, 4},
                                         {"c_forever", forever, 0, 0, 4}});
    game.scripts = {{"scr_shows", 1}, {"scr_exits", 2}, {"scr_falls", 3}, {"scr_fib", 4}, {"scr_forever", 5}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"3", "undefined", "one", "4", "2", "0", "undefined", "0", "5", "610",
                                                   "55", "deep recursion caught", "after"}))
        << r.out << r.err;
}

// with over an object's instances runs the body once per instance with self switched and
// restores self after; with over noone runs nothing. Object events are bytecode too.
TEST(VMRunner, WithBlocksVisitEveryInstanceAndObjectEventsRunAsBytecode)
{
    CBytecode create; // create event: hits = 0
    create.PushD(0).PopVar(kSelf, "hits", D);
    CBytecode c;
    {
        const int body = c.Label(), done = c.Label();
        c.PushImm(0).PushEnv(done); // with (object 0)
        c.Mark(body);
        c.PushVar(kSelf, "hits").PushD(1).Binary(Add, D, V).PopVar(kSelf, "hits", V);
        c.Mark(done).PopEnv(body);
    }
    {
        const int body = c.Label(), done = c.Label();
        c.PushImm(kNoone).PushEnv(done);
        c.Mark(body);
        ShowText(c, "noone body");
        c.Mark(done).PopEnv(body);
    }
    Show(c, [](CBytecode& b) { b.PushImm(0).Convert(I, V).Call("instance_number", 1); });
    for (int32_t id : {100001, 100002})
        Show(c, [id](CBytecode& b) { b.PushI(id).PushVar(0, "hits", Plain, true); });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "marker"); });
    TestObject object;
    object.name = "obj_counter";
    object.events = {{0, 0, 1}};
    CBytecode rc; // the room's own code runs the with blocks after setting a marker on its self
    rc.PushS("room self").Convert(S, V).PopVar(kSelf, "marker", V);
    BytecodeGame game = RoomCodeGame(rc, {{"c_create", create, 0, 0, 0}, {"c_with", c, 4, 0, 0}});
    game.objects = {object};
    TestRoomInstance a, b2;
    a.object = 0;
    a.id = 100001;
    b2.object = 0;
    b2.id = 100002;
    game.rooms[0].instances = {a, b2};
    // The room code: marker, then the with code through a script.
    game.code[0].code.Call("scr_with", 0).Popz(V);
    game.scripts = {{"scr_with", 2}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"2", "1", "1", "room self"})) << r.out << r.err;
}

// Code is checked before it first runs: a block with an unknown opcode, an operand past its end,
// a branch outside it or into an operand, a string or built-in index outside its table, a ret
// without a value, a pushv of another type than a value (which would read an operand it does not
// have), or arithmetic on a type that is no item (whose result would come from nothing) is refused
// with an error (a catchable one when called), and never runs.
TEST(VMRunner, BadBlocksAreRefusedBeforeTheyRun)
{
    std::vector<CBytecode> bad(9);
    ShowText(bad[0], "ran 0");
    bad[0].Word(0x42000000u); // unknown opcode
    ShowText(bad[1], "ran 1");
    bad[1].Word(0xC0000000u).Word(0); // push.d whose 8-byte operand runs past the end
    ShowText(bad[2], "ran 2");
    bad[2].Word(0xB6000000u | 0x100u); // b 256 words ahead
    ShowText(bad[3], "ran 3");
    bad[3].PushD(1).Word(0xB6000000u | (0x7FFFFFu & static_cast<uint32_t>(-2))); // b into push.d's operand
    ShowText(bad[4], "ran 4");
    bad[4].Word(0xC0060000u).Word(999); // push.s of string 999
    ShowText(bad[5], "ran 5");
    bad[5].Word(0xD9020000u).Word(99999); // call of built-in 99999
    ShowText(bad[6], "ran 6");
    bad[6].Word(0x9C080000u); // ret.~
    ShowText(bad[7], "ran 7");
    bad[7].Word(0x80000000u); // pushv.d, the last word of the code
    ShowText(bad[8], "ran 8");
    bad[8].PushD(1).Word(0x0C0F0100u); // add.e.d, the ECMAScript form
    CBytecode c;
    std::vector<BytecodeEntry> entries;
    for (size_t k = 0; k < bad.size(); ++k) {
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.Call("scr_bad" + std::to_string(k), 0).Popz(V);
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        Show(c, [](CBytecode& b) {
            PushMember(
                b, [](CBytecode& t) { t.PushVar(kSelf, "e"); }, "message");
        });
        c.Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end);
        entries.push_back({"c_bad" + std::to_string(k), bad[k], 0, 0, 4});
    }
    BytecodeGame game = RoomCodeGame(c, entries);
    for (size_t k = 0; k < bad.size(); ++k)
        game.scripts.emplace_back("scr_bad" + std::to_string(k), static_cast<int32_t>(k + 1));
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), bad.size()) << r.out << r.err;
    const char* reasons[] = {"unknown opcode",
                             "runs past the end",
                             "leads to",
                             "leads to",
                             "string 999",
                             "outside the table",
                             "no value item",
                             "pushv at offset 24 is not of a value",
                             "the instruction at offset 36 names type 15"};
    for (size_t k = 0; k < bad.size(); ++k) {
        EXPECT_NE(lines[k].find("refused"), std::string::npos) << lines[k];
        EXPECT_NE(lines[k].find(reasons[k]), std::string::npos) << lines[k];
    }
}

// method makes callable values of scripts and built-ins, which call through the value-call
// instruction with their bound self; method_get_index and method_get_self read them back.
TEST(VMRunner, MethodValuesCallScriptsWithTheirBoundSelf)
{
    CBytecode twice; // returns argument0 * 2 + self.base
    twice.PushArg(0).PushD(2).Binary(Mul, D, V).PushVar(kSelf, "base").Binary(Add, V, V).Ret(V);
    CBytecode c;
    // s = {}; s.base = 100; m = method(s, scr_twice)
    c.Call("@@NewObject@@", 0).PopVar(kSelf, "s", V);
    // s.base = 100 via the stack target form (-9)
    c.PushD(100).Convert(D, V).PushVar(kSelf, "s").PopVar(kStackTarget, "base", V);
    c.PushD(100000).Convert(D, V).PushVar(kSelf, "s").Call("method", 2).PopVar(kSelf, "m", V);
    Show(c, [](CBytecode& b) { b.PushD(5).Convert(D, V).PushImm(-1).Convert(I, V).PushVar(kSelf, "m").CallValue(1); });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "m").Call("method_get_index", 1); });
    Show(c, [](CBytecode& b) {
        b.PushVar(kSelf, "m")
            .Call("method_get_self", 1)
            .PushVar(kSelf, "s")
            .Compare(Eq, V, V)
            .Convert(B, D)
            .Convert(D, V);
    });
    BytecodeGame game = RoomCodeGame(c, {{"c_twice", twice, 0, 1, 4}});
    game.scripts = {{"scr_twice", 1}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"110", "100000", "1"})) << r.out << r.err;
}

// The extended break operations: a[i][j] = v makes a[i] an array first, element reads through
// pushaf, the index check, the statics marker; and dup copies values with their references.
TEST(VMRunner, ArrayElementAssignmentStaticsAndDupWork)
{
    CBytecode c;
    // a = [10, 20]
    c.PushD(20).Convert(D, V).PushD(10).Convert(D, V).Call("@@NewKZLArray@@", 2).PopVar(kSelf, "a", V);
    // a[1][2] = 7: value, outer array, index 1, pushac, index 2, popaf
    c.PushD(7).Convert(D, V).PushVar(kSelf, "a").PushI(1).Break(-4).PushI(2).Break(-3);
    // show a[1][2] through pushaf twice
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "a").PushI(1).Break(-2).PushI(2).Break(-2); });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "a").Call("array_length", 1); });
    // A local indexed store and read: la[3] = 5
    c.PushD(5).Convert(D, V).PushI(3).PopVar(kLocal, "la", V, Indexed);
    Show(c, [](CBytecode& b) { b.PushI(3).PushVar(kLocal, "la", Indexed); });
    // chkindex passes 31999
    Show(c, [](CBytecode& b) { b.PushI(31999).Break(-1).Convert(I, V); });
    // statics: isstaticok is 0, then after setstatic 1
    Show(c, [](CBytecode& b) { b.Break(-6).Convert(B, D).Convert(D, V); });
    c.Break(-7);
    Show(c, [](CBytecode& b) { b.Break(-6).Convert(B, D).Convert(D, V); });
    // dup.v of a string keeps both copies alive
    Show(c, [](CBytecode& b) { b.PushS("ab").Convert(S, V).Dup(V).Binary(Add, V, V); });
    // dup.i of two items: 3 4 -> 3 4 3 4, summed
    Show(c, [](CBytecode& b) {
        b.PushI(3).PushI(4).Dup(I, 1).Binary(Add, I, I).Binary(Add, I, I).Binary(Add, I, I).Convert(I, V);
    });
    // chkindex refuses 32000 (an error a try block takes)
    {
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.PushI(32000).Break(-1).Popz(I);
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        Show(c, [](CBytecode& b) {
            PushMember(
                b, [](CBytecode& t) { t.PushVar(kSelf, "e"); }, "message");
        });
        c.Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end);
    }
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{"7", "2", "5", "31999", "0", "1", "abab", "14", "Array index must be < 32000"}))
        << r.out << r.err;
}

namespace {

// try { body } catch (e) { show e.name + ": " + e.message }
// try { body; "not reached" } catch (e) { caught }
void TryShow(CBytecode& c, const std::function<void(CBytecode&)>& body, const std::function<void(CBytecode&)>& caught)
{
    const int handler = c.Label(), end = c.Label();
    c.TryHook(handler, -1);
    body(c);
    ShowText(c, "not reached");
    c.Call("@@try_unhook@@", 0).Popz(V).B(end);
    c.Mark(handler).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
    caught(c);
    c.Call("@@finish_catch@@", 0).Popz(V);
    c.Mark(end);
}

void ShowCaught(CBytecode& c, const std::function<void(CBytecode&)>& body)
{
    TryShow(c, body, [](CBytecode& b) {
        Show(b, [](CBytecode& t) {
            PushMember(
                t, [](CBytecode& u) { u.PushVar(kSelf, "e"); }, "message");
            t.PushS(": ").Convert(S, V);
            PushMember(
                t, [](CBytecode& u) { u.PushVar(kSelf, "e"); }, "name");
            t.Binary(Add, V, V).Binary(Add, V, V);
        });
    });
}

// try { body; "not reached" } catch { "caught" }
void ShowCaughtText(CBytecode& c, const std::function<void(CBytecode&)>& body)
{
    TryShow(c, body, [](CBytecode& b) { ShowText(b, "caught"); });
}

// A bool .v as 1 or 0 (a .v real).
void AsNumber(CBytecode& b) { b.Convert(V, D).Convert(D, V); }

} // namespace

// Function values made from scripts: new gives an object whose prototype is the function's
// own prototype object (instanceof true) and drops the function's result; arguments missing
// against the function's length read as undefined; typeof and the errors of new and
// instanceof, caught as script errors with their names.
TEST(VMRunner, ScriptFunctionValuesConstructAndAnswerInstanceof)
{
    CBytecode point; // scr_point(x, y): self.x = x; self.y = y; return 99
    point.PushArg(0).PopVar(kSelf, "px", V).PushArg(1).PopVar(kSelf, "py", V).PushD(99).Convert(D, V).Ret(V);
    CBytecode c;
    c.PushI(100001).Convert(I, V).Call("@@script_ref@@", 1).PopVar(kSelf, "f", V);
    c.PushD(3).Convert(D, V).PushVar(kSelf, "f").Call("@@new@@", 2).PopVar(kSelf, "p", V);
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "p").PushVar(kStackTarget, "px"); });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "p").PushVar(kStackTarget, "py").Call("@@typeof@@", 1); });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "f").Call("@@typeof@@", 1); });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "p").Call("@@typeof@@", 1); });
    Show(c, [](CBytecode& b) {
        b.PushVar(kSelf, "p").PushVar(kSelf, "f").Call("@@instanceof@@", 2);
        AsNumber(b);
    });
    Show(c, [](CBytecode& b) {
        b.PushD(4).Convert(D, V).PushVar(kSelf, "f").Call("@@instanceof@@", 2);
        AsNumber(b);
    });
    // An object made otherwise is no instance.
    Show(c, [](CBytecode& b) {
        b.Call("@@NewObject@@", 0).PushVar(kSelf, "f").Call("@@instanceof@@", 2);
        AsNumber(b);
    });
    Show(c, [](CBytecode& b) {
        b.PushD(1).Convert(D, V).PushD(2).Convert(D, V).Call("@@NewKZLArray@@", 2).Call("@@typeof@@", 1);
    });
    ShowCaught(c, [](CBytecode& b) { b.PushD(5).Convert(D, V).Call("@@new@@", 1).Popz(V); });
    ShowCaught(c, [](CBytecode& b) { b.Call("@@NewObject@@", 0).Call("@@new@@", 1).Popz(V); });
    ShowCaught(
        c, [](CBytecode& b) { b.PushD(1).Convert(D, V).Call("@@NewObject@@", 0).Call("@@instanceof@@", 2).Popz(V); });
    ShowCaught(c,
               [](CBytecode& b) { b.PushD(1).Convert(D, V).PushD(1).Convert(D, V).Call("@@instanceof@@", 2).Popz(V); });
    // A script id that names no script gives nothing.
    Show(c, [](CBytecode& b) { b.PushI(100777).Convert(I, V).Call("@@script_ref@@", 1).Call("@@typeof@@", 1); });

    BytecodeGame game = RoomCodeGame(c, {{"c_point", point, 0, 2, 4, true}});
    // The helpers raise error objects of their kinds while the game asks for the object model.
    game.headerFlags |= 0x8000;
    game.scripts = {{"scr_other", 1}, {"scr_point", 1}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{"3", "undefined", "function", "object", "1", "0", "0", "[[unknown]]",
                                        "Trying to construct something which isn't an object: TypeError",
                                        "Trying to construct something that isn't a function: TypeError",
                                        "Trying to find instances of something which isn't a function (2): TypeError",
                                        "Trying to look for instances of something which isn't an object: TypeError",
                                        "undefined"}))
        << r.out << r.err;
}

// Constructors called by id: the struct is built by the script with self the new struct and
// other the caller, the script becomes a global method of its name (which stays bound to the
// struct it built last), the struct's class is the script's name, and the constructor's own
// result is dropped. A script that is not marked as a constructor is refused.
TEST(VMRunner, ConstructorsByScriptIdBuildStructs)
{
    CBytecode vec; // scr_vec(a): self.a = a; self.n = argument_count; return 5
    vec.PushArg(0).PopVar(kSelf, "a", V).PushBuiltin("argument_count").PopVar(kSelf, "n", V);
    vec.PushD(5).Convert(D, V).Ret(V);
    CBytecode plain; // not a constructor
    plain.PushD(1).Convert(D, V).Ret(V);
    CBytecode c;
    c.PushD(8).Convert(D, V).PushI(100000).Convert(I, V).Call("@@NewKZLObject@@", 2).PopVar(kSelf, "v", V);
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "v").PushVar(kStackTarget, "a"); });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "v").PushVar(kStackTarget, "n"); });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "v").Call("instanceof", 1); });
    Show(c,
         [](CBytecode& b) { b.PushS("scr_vec").Convert(S, V).Call("variable_global_get", 1).Call("@@typeof@@", 1); });
    // A second struct is a new one.
    c.PushD(9).Convert(D, V).PushI(100000).Convert(I, V).Call("@@NewKZLObject@@", 2).PopVar(kSelf, "w", V);
    Show(c, [](CBytecode& b) {
        b.PushVar(kSelf, "v").PushVar(kStackTarget, "a").PushVar(kSelf, "w").PushVar(kStackTarget, "a");
        b.Binary(Add, V, V);
    });
    // The constructor method stays bound to the struct it built last.
    Show(c, [](CBytecode& b) {
        b.PushS("scr_vec").Convert(S, V).Call("variable_global_get", 1).Call("method_get_self", 1);
        b.PushVar(kSelf, "w").Compare(Eq, V, V).Convert(B, D).Convert(D, V);
    });
    ShowCaught(c, [](CBytecode& b) { b.Call("@@NewObject@@", 0).Call("@@NewKZLObject@@", 1).Popz(V); });
    {
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.PushI(100001).Convert(I, V).Call("@@NewKZLObject@@", 1).Popz(V);
        ShowText(c, "not reached");
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        Show(c, [](CBytecode& b) {
            PushMember(
                b, [](CBytecode& t) { t.PushVar(kSelf, "e"); }, "message");
        });
        c.Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end);
    }
    // Statics copies with a script id that names nothing do nothing.
    c.PushI(123456).Convert(I, V).Call("@@CopyStatic@@", 1).Popz(V);
    c.PushI(-5).Convert(I, V).Call("@@CopyStatic@@", 1).Popz(V);
    ShowText(c, "end");

    BytecodeGame game = RoomCodeGame(c, {{"c_vec", vec, 0, 1, 4}, {"c_plain", plain, 0, 0, 4}});
    // The helpers raise error objects of their kinds while the game asks for the object model.
    game.headerFlags |= 0x8000;
    game.scripts = {{"scr_vec", static_cast<int32_t>(0x80000001u)}, {"scr_plain", 2}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 9u) << r.out << r.err;
    EXPECT_EQ(lines[0], "8");
    EXPECT_EQ(lines[1], "1");
    EXPECT_EQ(lines[2], "scr_vec");
    EXPECT_EQ(lines[3], "function");
    EXPECT_EQ(lines[4], "17");
    EXPECT_EQ(lines[5], "1");
    EXPECT_EQ(lines[6], "Trying to construct something that isn't a function: TypeError");
    EXPECT_NE(lines[7].find("must be a constructor"), std::string::npos) << lines[7];
    EXPECT_EQ(lines[8], "end");
}

namespace {

// names = ""; it = for-in iterator of target (undefined: no loop); while ((k = next(it)) !== undefined)
// names += k; delete it
void ForInNames(CBytecode& c, const std::function<void(CBytecode&)>& target,
                const std::function<void(CBytecode&)>& afterStart = nullptr)
{
    c.PushS("").Convert(S, V).PopVar(kSelf, "names", V);
    target(c);
    c.Call("@@ForInIterator@@", 1).PopVar(kSelf, "it", V);
    if (afterStart)
        afterStart(c);
    const int loop = c.Label(), done = c.Label();
    c.PushVar(kSelf, "it").Call("@@typeof@@", 1).PushS("undefined").Compare(Eq, S, V).Bt(done); // nothing to visit
    c.Mark(loop);
    c.PushVar(kSelf, "it").Call("@@ForInIteratorGetNext@@", 1).PopVar(kSelf, "k", V);
    c.PushVar(kSelf, "k").Call("@@typeof@@", 1).PushS("undefined").Compare(Eq, S, V).Bt(done);
    c.PushVar(kSelf, "names").PushVar(kSelf, "k").Binary(Add, V, V).PopVar(kSelf, "names", V);
    c.B(loop);
    c.Mark(done);
    c.PushVar(kSelf, "it").Call("@@ForInIteratorDelete@@", 1).Popz(V);
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "names"); });
}

std::string Sorted(std::string text)
{
    std::sort(text.begin(), text.end());
    return text;
}

} // namespace

// for-in visits every enumerable name once, also inherited ones not shadowed; a name removed
// before its turn is skipped; null and undefined give no iteration; a value that is no iterator
// is an error.
TEST(VMRunner, ForInVisitsEachEnumerableNameOnce)
{
    CBytecode ctor; // scr_ctor(): variable_struct_set(self, "own", 1)
    ctor.PushD(1).Convert(D, V).PushS("own").Convert(S, V).Call("@@This@@", 0);
    ctor.Call("variable_struct_set", 3).Popz(V).Exit();
    CBytecode c;
    auto object3 = [](CBytecode& b) {
        b.PushD(3).Convert(D, V).PushS("c").Convert(S, V).PushD(2).Convert(D, V).PushS("b").Convert(S, V);
        b.PushD(1).Convert(D, V).PushS("a").Convert(S, V).Call("@@NewObject@@", 6);
    };
    c.Call("@@NewObject@@", 0).PopVar(kSelf, "dummy", V);
    object3(c);
    c.PopVar(kSelf, "o", V);
    ForInNames(c, [](CBytecode& b) { b.PushVar(kSelf, "o"); });
    ForInNames(
        c, [](CBytecode& b) { b.PushVar(kSelf, "o"); },
        [](CBytecode& b) { b.PushS("b").Convert(S, V).PushVar(kSelf, "o").Call("variable_struct_remove", 2).Popz(V); });
    ForInNames(c, [](CBytecode& b) { b.Call("@@Null@@", 0); });
    // A constructed struct: its own name and the statics of its constructor's prototype chain.
    c.PushI(100000).Convert(I, V).Call("@@NewKZLObject@@", 1).PopVar(kSelf, "s", V);
    ForInNames(c, [](CBytecode& b) { b.PushVar(kSelf, "s"); });
    {
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.PushD(1).Convert(D, V).Call("@@ForInIteratorGetNext@@", 1).Popz(V);
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        Show(c, [](CBytecode& b) {
            PushMember(
                b, [](CBytecode& t) { t.PushVar(kSelf, "e"); }, "message");
        });
        c.Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end);
    }
    BytecodeGame game = RoomCodeGame(c, {{"c_ctor", ctor, 0, 0, 4}});
    game.scripts = {{"scr_ctor", static_cast<int32_t>(0x80000001u)}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    const std::vector<std::string> lines = r.Lines();
    ASSERT_GE(lines.size(), 5u) << r.out << r.err;
    EXPECT_EQ(Sorted(lines[0]), "abc");
    EXPECT_EQ(Sorted(lines[1]), "ac");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "own");
    EXPECT_NE(lines[4].find("For-in loop stack inbalance"), std::string::npos) << lines[4];
}

// A thrown value no try block takes ends the game with a report naming it, built without
// running the value's own toString.
TEST(VMRunner, UncaughtThrowsAreReportedWithoutRunningScriptCode)
{
    CBytecode text; // scr_text: shows that it ran
    ShowText(text, "toString ran");
    text.PushS("text").Convert(S, V).Ret(V);
    for (const bool throwStruct : {false, true}) {
        CBytecode c;
        if (throwStruct) {
            c.PushI(100000).Convert(I, V).Call("@@script_ref@@", 1).PushS("toString").Convert(S, V);
            c.PushS("boom").Convert(S, V).PushS("why").Convert(S, V).Call("@@NewObject@@", 4);
        } else {
            c.PushS("boom").Convert(S, V);
        }
        c.Call("@@throw@@", 1).Popz(V);
        ShowText(c, "not reached");
        BytecodeGame game = RoomCodeGame(c, {{"c_text", text, 0, 0, 4}});
        game.scripts = {{"scr_text", 1}};
        const RunnerRun r = RunBytecodeGame(game);
        REQUIRE_RUN(r);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        const std::string all = r.out + r.err + r.log;
        EXPECT_NE(all.find("Unable to find a handler for exception"), std::string::npos) << all;
        EXPECT_NE(all.find(throwStruct ? "why" : "boom"), std::string::npos) << all;
        EXPECT_NE(all.find("NO CALLSTACK"), std::string::npos) << all;
        EXPECT_EQ(all.find("toString ran"), std::string::npos) << all;
        EXPECT_EQ(all.find("not reached"), std::string::npos) << all;
    }
}

// A function value called with fewer arguments than its length runs with the rest undefined,
// while the Arguments object it gets (the Locals object's variable 0 under the object model)
// counts the arguments given and names the function as callee.
TEST(VMRunner, FunctionCallsPadArgumentsAndBuildTheArgumentsObject)
{
    CBytecode three; // scr_three(a, b, c), using its arguments object
    Show(three, [](CBytecode& b) { b.PushBuiltin("argument_count"); });
    Show(three, [](CBytecode& b) { b.PushArg(2).Call("@@typeof@@", 1); });
    Show(three, [](CBytecode& b) {
        PushMember(
            b, [](CBytecode& t) { t.PushVar(kLocal, "x"); }, "length");
    });
    Show(three, [](CBytecode& b) {
        PushMember(
            b, [](CBytecode& t) { t.PushVar(kLocal, "x"); }, "callee");
        b.PushVar(kGlobal, "f").Compare(Eq, V, V).Convert(B, D).Convert(D, V);
    });
    three.Exit();
    CBytecode c;
    c.PushI(100001).Convert(I, V).Call("@@script_ref@@", 1).PopVar(kGlobal, "f", V);
    c.PushS("one").Convert(S, V).PushVar(kGlobal, "f").Call("@@new@@", 2).Popz(V);
    BytecodeGame game = RoomCodeGame(c, {{"c_three", three, 0, 3, 0x1, true}});
    game.scripts = {{"scr_other", 1}, {"scr_three", 1}};
    game.headerFlags |= 0x8000;
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"3", "undefined", "1", "1"})) << r.out << r.err;
}

// popenv takes only a with record that pushenv made and that is still open: a ptr value a
// script made is refused with a catchable error instead of being used as a record.
TEST(VMRunner, EndOfWithRefusesRecordsItDidNotMake)
{
    CBytecode c;
    {
        const int caught = c.Label(), end = c.Label(), body = c.Label();
        c.TryHook(caught, -1);
        c.Mark(body);
        c.PushD(4096).Convert(D, V).Call("ptr", 1).PopEnv(body);
        ShowText(c, "not reached");
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        Show(c, [](CBytecode& b) {
            PushMember(
                b, [](CBytecode& t) { t.PushVar(kSelf, "e"); }, "message");
        });
        c.Call("@@finish_catch@@", 0).Popz(V);
        c.Mark(end);
    }
    ShowText(c, "after");
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"DoPopEnv :: with record missing", "after"})) << r.out << r.err;
}

// Local arrays filled one element past the end at a time and read back, the number-to-int32
// conversion of values, an array shared by two locals written through one of them, and reads
// outside the array, which stay errors.
TEST(VMRunner, LocalArrayElementsFillReadAndShare)
{
    CBytecode c;
    // i = 0; while (i < 50) { a[i] = i * 2; i += 1 }
    {
        const int top = c.Label(), done = c.Label();
        c.PushD(0).PopVar(kLocal, "i", D);
        c.Mark(top).PushVar(kLocal, "i").PushD(50).Compare(Lt, D, V).Bf(done);
        c.PushVar(kLocal, "i").PushD(2).Binary(Mul, D, V).PushVar(kLocal, "i").Convert(V, I);
        c.PopVar(kLocal, "a", V, Indexed);
        c.PushVar(kLocal, "i").PushD(1).Binary(Add, D, V).PopVar(kLocal, "i", V);
        c.B(top).Mark(done);
    }
    // sum = 0; i = 0; while (i < 50) { sum += a[i]; i += 1 }
    {
        const int top = c.Label(), done = c.Label();
        c.PushD(0).PopVar(kLocal, "sum", D).PushD(0).PopVar(kLocal, "i", D);
        c.Mark(top).PushVar(kLocal, "i").PushD(50).Compare(Lt, D, V).Bf(done);
        c.PushVar(kLocal, "sum").PushVar(kLocal, "i").Convert(V, I).PushVar(kLocal, "a", Indexed);
        c.Binary(Add, V, V).PopVar(kLocal, "sum", V);
        c.PushVar(kLocal, "i").PushD(1).Binary(Add, D, V).PopVar(kLocal, "i", V);
        c.B(top).Mark(done);
    }
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "sum"); });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "a").Call("array_length", 1); });
    Show(c, [](CBytecode& b) { b.PushD(-2.7).Convert(D, V).Convert(V, I).Convert(I, V); });
    Show(c, [](CBytecode& b) { b.PushD(4e9).Convert(D, V).Convert(V, I).Convert(I, V); });
    // b = a; b[3] = "x": both see it (one array, one owner)
    c.PushVar(kLocal, "a").PopVar(kLocal, "b", V);
    c.PushS("x").Convert(S, V).PushI(3).PopVar(kLocal, "b", V, Indexed);
    Show(c, [](CBytecode& b) { b.PushI(3).PushVar(kLocal, "a", Indexed); });
    // a[2] = a[3] + "y" (a string element read and replaced)
    c.PushI(3).PushVar(kLocal, "a", Indexed).PushS("y").Convert(S, V).Binary(Add, V, V).PushI(2);
    c.PopVar(kLocal, "a", V, Indexed);
    Show(c, [](CBytecode& b) { b.PushI(2).PushVar(kLocal, "a", Indexed); });
    for (const int32_t index : {50, -1})
        ShowCaughtText(c, [index](CBytecode& b) { b.PushI(index).PushVar(kLocal, "a", Indexed).Popz(V); });
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"2450", "50", "-2", "-294967296", "x", "xy", "caught", "caught"}))
        << r.out << r.err;
}

// Loops, calls, returns, sums and element accesses the dispatch loop runs by itself leave every
// unusual case to the instruction handlers: a loop through the message pump's turn, texts added
// into a local, a call into another block and back, a called script's own Locals through
// recursion, an argument holding a reference, fractional, one-past-the-end and negative element
// indices read from locals.
TEST(VMRunner, InlineCallsReturnsAndElementsKeepTheHandlersRules)
{
    CBytecode add; // scr_add(a, b): t = b - a; return t * 10 (a Locals object of its own)
    add.PushArg(1).PushArg(0).Binary(Sub, V, V).PopVar(kLocal, "t", V);
    add.PushVar(kLocal, "t").PushD(10).Binary(Mul, D, V).Ret(V);
    CBytecode keep; // scr_keep(x): return x
    keep.PushArg(0).Ret(V);
    CBytecode count; // scr_count(n): m = n - 1; n < 1 ? 0 : scr_count(m) + m, so n(n-1)/2
    {
        const int more = count.Label();
        count.PushArg(0).PushD(1).Binary(Sub, D, V).PopVar(kLocal, "m", V);
        count.PushArg(0).PushD(1).Compare(Lt, D, V).Bf(more).PushD(0).Convert(D, V).Ret(V);
        count.Mark(more).PushVar(kLocal, "m").Call("scr_count", 1).PushVar(kLocal, "m").Binary(Add, V, V).Ret(V);
    }

    CBytecode c;
    // s = 0; i = 0; while (i < 5000) { s = s + 2; i = i + 1 }: more branches than one message
    // pump interval, so the pump's turn falls inside the loop
    {
        const int top = c.Label(), done = c.Label();
        c.PushD(0).PopVar(kLocal, "s", D).PushD(0).PopVar(kLocal, "i", D);
        c.Mark(top).PushVar(kLocal, "i").PushD(5000).Compare(Lt, D, V).Bf(done);
        c.PushVar(kLocal, "s").PushD(2).Binary(Add, D, V).PopVar(kLocal, "s", V);
        c.PushVar(kLocal, "i").PushD(1).Binary(Add, D, V).PopVar(kLocal, "i", V);
        c.B(top).Mark(done);
    }
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "s"); });
    c.PushD(7).PopVar(kLocal, "k", D);
    // sums stored straight into a local: reals, then texts (the handlers' add)
    c.PushVar(kLocal, "k").PushVar(kLocal, "k").Binary(Add, V, V).PopVar(kLocal, "t", V);
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "t"); });
    c.PushS("a").Convert(S, V).PushS("b").Convert(S, V).Binary(Add, V, V).PopVar(kLocal, "t", V);
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "t"); });
    Show(c, [](CBytecode& b) { b.PushD(3).Convert(D, V).PushD(8).Convert(D, V).Call("scr_add", 2); });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "k"); });
    Show(c, [](CBytecode& b) { b.PushD(10).Convert(D, V).Call("scr_count", 1); });
    // arr = [0, 11, 22]; scr_keep(arr) hands the same array back
    for (const int32_t i : {0, 1, 2}) {
        c.PushD(11.0 * i).Convert(D, V).PushI(i).PopVar(kLocal, "arr", V, Indexed);
    }
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "arr").Call("scr_keep", 1).Call("array_length", 1); });
    c.PushD(2.9).PopVar(kLocal, "j", D);
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "j").Convert(V, I).PushVar(kLocal, "arr", Indexed); });
    c.PushD(99).Convert(D, V).PushVar(kLocal, "j").Convert(V, I).PopVar(kLocal, "arr", V, Indexed);
    Show(c, [](CBytecode& b) { b.PushI(2).PushVar(kLocal, "arr", Indexed); });
    c.PushD(3).PopVar(kLocal, "j", D);
    c.PushS("end").Convert(S, V).PopVar(kLocal, "v", V);
    c.PushVar(kLocal, "v").PushVar(kLocal, "j").Convert(V, I).PopVar(kLocal, "arr", V, Indexed);
    // arr[0] = v with v a real
    c.PushD(33).PopVar(kLocal, "v", D).PushD(0.5).PopVar(kLocal, "j0", D);
    c.PushVar(kLocal, "v").PushVar(kLocal, "j0").Convert(V, I).PopVar(kLocal, "arr", V, Indexed);
    Show(c, [](CBytecode& b) { b.PushI(0).PushVar(kLocal, "arr", Indexed); });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "arr").Call("array_length", 1); });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "j").Convert(V, I).PushVar(kLocal, "arr", Indexed); });
    c.PushD(-1).PopVar(kLocal, "j", D);
    ShowCaughtText(c,
                   [](CBytecode& b) { b.PushVar(kLocal, "j").Convert(V, I).PushVar(kLocal, "arr", Indexed).Popz(V); });

    BytecodeGame game = RoomCodeGame(c,
                                     {{"c_add", add, 1, 2, 0}, {"c_keep", keep, 0, 1, 4}, {"c_count", count, 1, 1, 0}});
    game.scripts = {{"scr_add", 1}, {"scr_keep", 2}, {"scr_count", 3}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"10000", "14", "ab", "-50", "7", "45", "3", "22", "99", "33", "4",
                                                   "end", "caught"}))
        << r.out << r.err;
}

// -trace names every block and script call on the debug output and -vmtrace every instruction;
// traced runs give the results plain ones do.
TEST(VMRunner, TraceOptionsNameBlocksCallsAndInstructions)
{
    CBytecode twice; // scr_twice(n): n * 2
    twice.PushArg(0).PushD(2).Binary(Mul, D, V).Ret(V);
    CBytecode c; // scr_twice(scr_twice(5)), then scr_twice(21)
    Show(c, [](CBytecode& b) { b.PushD(5).Convert(D, V).Call("scr_twice", 1).Call("scr_twice", 1); });
    Show(c, [](CBytecode& b) { b.PushD(21).Convert(D, V).Call("scr_twice", 1); });
    BytecodeGame game = RoomCodeGame(c, {{"c_twice", twice, 0, 1, 4}});
    game.scripts = {{"scr_twice", 1}};
    for (const char* option : {"", "-trace", "-vmtrace"}) {
        const std::string name = option;
        const RunnerRun r = RunBytecodeGame(game,
                                            name.empty() ? std::vector<std::string>{} : std::vector<std::string>{name});
        REQUIRE_RUN(r);
        EXPECT_EQ(r.exitCode, 0) << name << r.out << r.err;
        EXPECT_EQ(r.Lines(), (std::vector<std::string>{"20", "42"})) << name << r.out << r.err;
        size_t calls = 0;
        for (size_t at = r.log.find("script call = scr_twice"); at != std::string::npos;
             at = r.log.find("script call = scr_twice", at + 1))
            ++calls;
        EXPECT_EQ(calls, name == "-trace" ? 3u : 0u) << name << r.log;
        EXPECT_EQ(r.log.find("c_twice [00000000] push.v") != std::string::npos, name == "-vmtrace") << name << r.log;
    }
}

// The runner carries a compiled game of its own; a data file that is not that game keeps its
// own variable names, so a lookup by name finds the variable the bytecode wrote by id.
TEST(VMRunner, DataFileVariablesKeepTheirOwnNamesBesideTheLinkedGame)
{
    CBytecode c;
    c.PushD(42).PopVar(kGlobal, "total", D);
    c.PushD(2.5).PopVar(kSelf, "hp", D);
    Show(c, [](CBytecode& b) { b.PushS("total").Convert(S, V).Call("variable_global_get", 1); });
    Show(c, [](CBytecode& b) { b.PushS("hp").Convert(S, V).PushI(-1).Convert(I, V).Call("variable_instance_get", 2); });
    Show(c, [](CBytecode& b) { b.PushS("total").Convert(S, V).Call("variable_global_exists", 1); });
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"42", "2.50", "1"})) << r.out << r.err;
}

// The profiler's report of a data file's bytecode (the frames' calls): its code blocks go by the
// names the data file gives them, not by those of the compiled game linked into the runner at the
// same indices.
TEST(VMRunner, TheProfilersReportNamesTheDataFilesOwnCodeBlocks)
{
    CBytecode create;
    create.PushD(0).PopVar(kGlobal, "steps", D);
    CBytecode step;
    step.PushVar(kGlobal, "steps").PushD(1).Binary(Add, D, V).PopVar(kGlobal, "steps", V);
    const int early = step.Label();
    step.PushVar(kGlobal, "steps").PushD(30).Compare(Lt, D, V).Bt(early);
    step.Call("game_end", 0).Popz(V);
    step.Mark(early);
    BytecodeGame game = BytecodeGame_OneInstance(
        "obj_test", {{0, 0, 1}, {3, 0, 2}},
        {{"kzl_Object_obj_test_Create_0", create, 4, 0, 0}, {"kzl_Object_obj_test_Step_0", step, 4, 0, 0}});
    game.quiet = 0; // profiled
    game.windowWidth = 64;
    game.windowHeight = 48;
    char folder[] = "/tmp/vm-profile-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string profile = std::string(folder) + "/profile.txt";
    const RunnerRun r = RunBytecodeGame(game, {"-profiledump", "'" + profile + "'", "1"}, {}, false);
    std::stringstream text;
    text << std::ifstream(profile).rdbuf();
    const std::string report = text.str();
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    REQUIRE_RUN(r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(report.empty()) << r.log;
    EXPECT_NE(report.find("kzl_Object_obj_test_Step_0"), std::string::npos) << report;
    // Every code block named is one of the data file's.
    for (size_t at = report.find("kzl_"); at != std::string::npos; at = report.find("kzl_", at + 1))
        EXPECT_EQ(report.compare(at, 20, "kzl_Object_obj_test_"), 0) << report.substr(at, 40) << "\n" << report;
    EXPECT_EQ(report.find("<?>"), std::string::npos) << report;
}

// Stores into the built-in variables of an instance from its own event go through their setters
// whatever kind of number is stored (the loop's store and the handler's): a position of each
// kind reads back, hspeed and vspeed make speed and direction, a direction past a turn wraps, and
// a text stored into x is the handler's error.
TEST(VMRunner, StoresIntoBuiltinVariablesOfSelfRunTheirSetters)
{
    CBytecode create;
    create.PushD(12.5).Convert(D, V).PopVar(kSelf, "x", V);
    Show(create, [](CBytecode& b) { b.PushVar(kSelf, "x"); });
    create.PushI(-7).Convert(I, V).PopVar(kSelf, "x", V);
    create.PushL(40).Convert(L, V).PopVar(kSelf, "y", V);
    Show(create, [](CBytecode& b) { b.PushVar(kSelf, "x").PushVar(kSelf, "y").Binary(Add, V, V); });
    create.PushB(true).Convert(B, V).PopVar(kSelf, "y", V);
    Show(create, [](CBytecode& b) { b.PushVar(kSelf, "y"); });
    // a direction past a turn wraps, stored as a value (the loop) or as a real (the handler)
    create.PushD(370).Convert(D, V).PopVar(kSelf, "direction", V);
    Show(create, [](CBytecode& b) { b.PushVar(kSelf, "direction"); });
    create.PushD(-90).PopVar(kSelf, "direction", D);
    Show(create, [](CBytecode& b) { b.PushVar(kSelf, "direction"); });
    // x = x + 1 a thousand times, as a step moves an instance
    create.PushImm(0).Convert(I, V).PopVar(kSelf, "x", V);
    create.CountedLoop("k", 1000,
                       [](CBytecode& b) { b.PushVar(kSelf, "x").PushImm(1).Binary(Add, I, V).PopVar(kSelf, "x", V); });
    Show(create, [](CBytecode& b) { b.PushVar(kSelf, "x"); });
    ShowCaughtText(create, [](CBytecode& b) { b.PushS("left").Convert(S, V).PopVar(kSelf, "x", V); });
    Show(create, [](CBytecode& b) { b.PushVar(kSelf, "x"); });
    const RunnerRun r = RunCreateOfOneInstance(create, "obj_setters");
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"12.50", "33", "1", "10", "270", "1000", "caught", "1000"}))
        << r.out << r.err;
}

// A game with hundreds of local names: each block's Locals object is sized by the locals that
// block names, so a block whose locals are numbered past every other block's (and past its own
// code record's count) still reads them right, through recursion, and the big block's locals
// and the caller's keep their values.
TEST(VMRunner, LocalsReadRightInAGameWithManyLocalNames)
{
    constexpr int kNames = 600;
    CBytecode c;
    c.PushD(5).PopVar(kLocal, "r", D);
    Show(c, [](CBytecode& b) { b.Call("scr_many", 0); });
    Show(c, [](CBytecode& b) { b.PushD(15).Convert(D, V).Call("scr_fib", 1); });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "r"); });
    CBytecode many; // var l0 = 0, ..., l599 = 599; return their sum
    for (int i = 0; i < kNames; ++i)
        many.PushD(i).PopVar(kLocal, "l" + std::to_string(i), D);
    many.PushD(0);
    for (int i = 0; i < kNames; ++i)
        many.PushVar(kLocal, "l" + std::to_string(i)).Binary(Add, V, i == 0 ? D : V);
    many.Ret(V);
    CBytecode fib; // var a = argument0, b = a - 1; if (a < 2) return a; return fib(b) + fib(a - 2)
    const int recurse = fib.Label();
    fib.PushArg(0).PopVar(kLocal, "a", V);
    fib.PushVar(kLocal, "a").PushD(1).Binary(Sub, D, V).PopVar(kLocal, "b", V);
    fib.PushVar(kLocal, "a").PushD(2).Compare(Lt, D, V).Bf(recurse);
    fib.PushVar(kLocal, "a").Ret(V);
    fib.Mark(recurse);
    fib.PushVar(kLocal, "b").Call("scr_fib", 1);
    fib.PushVar(kLocal, "a").PushD(2).Binary(Sub, D, V).Call("scr_fib", 1);
    fib.Binary(Add, V, V).PushVar(kLocal, "b").Binary(Sub, V, V).PushVar(kLocal, "b").Binary(Add, V, V).Ret(V);
    BytecodeGame game = RoomCodeGame(c, {{"scr_many_code", many, kNames, 0, 0}, {"scr_fib_code", fib, 1, 1, 0}});
    game.scripts = {{"scr_many", 1}, {"scr_fib", 2}};
    game.localVariableCount = kNames;
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{std::to_string(kNames * (kNames - 1) / 2), "610", "5"}))
        << r.out << r.err;
}

// Reads of the position and motion variables from instance code (self, an instance id on the stack,
// other) give what was stored, also where a setter changed a related variable (hspeed and vspeed
// make speed and direction).
TEST(VMRunner, ReadsOfBuiltinMotionVariablesGiveTheirValues)
{
    const std::vector<std::pair<std::string, double>> stores = {{"hspeed", 3},
                                                                {"vspeed", -4},
                                                                {"x", 3.25},
                                                                {"y", -4},
                                                                {"xprevious", 5},
                                                                {"yprevious", 6},
                                                                {"xstart", 7},
                                                                {"ystart", 8.5},
                                                                {"friction", 0.5},
                                                                {"gravity", 0.25},
                                                                {"gravity_direction", 180}};
    const std::vector<std::pair<std::string, std::string>> reads = {{"x", "3.25"},
                                                                    {"y", "-4"},
                                                                    {"xprevious", "5"},
                                                                    {"yprevious", "6"},
                                                                    {"xstart", "7"},
                                                                    {"ystart", "8.50"},
                                                                    {"hspeed", "3"},
                                                                    {"vspeed", "-4"},
                                                                    {"direction", "53.13"},
                                                                    {"speed", "5"},
                                                                    {"friction", "0.50"},
                                                                    {"gravity", "0.25"},
                                                                    {"gravity_direction", "180"}};
    CBytecode create;
    for (const auto& [name, value] : stores)
        create.PushD(value).Convert(D, V).PopVar(kSelf, name, V);
    std::vector<std::string> expected;
    for (const auto& [name, text] : reads) {
        Show(create, [&name](CBytecode& b) { b.PushVar(kSelf, name); });
        Show(create, [&name](CBytecode& b) { b.PushI(100001).Convert(I, V).PushVar(kStackTarget, name); });
        Show(create, [&name](CBytecode& b) { b.PushVar(kOther, name); });
        expected.insert(expected.end(), {text, text, text});
    }
    // x = x + hspeed, as a step moves an instance: the read follows the store
    create.CountedLoop("k", 10, [](CBytecode& b) {
        b.PushVar(kSelf, "x").PushVar(kSelf, "hspeed").Binary(Add, V, V).PopVar(kSelf, "x", V);
    });
    Show(create, [](CBytecode& b) { b.PushVar(kSelf, "x"); });
    expected.push_back("33.25");
    const RunnerRun r = RunCreateOfOneInstance(create, "obj_readers");
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), expected) << r.out << r.err;
}
