// Code from the data file runs only after every instruction is known to find the kinds of items
// it reads: build/runner refuses a block that would read numbers as a value, a number as a string
// record, or halves of two values as one, or take what lies under an open try block's position
// (where its handler expects the stack as it was), with an error that names the block and the
// offset, and
// carries on (or ends) cleanly. An instruction that reads rightly on some paths and wrongly on
// others checks the depth it finds when it runs. Try blocks whose handlers never leave them, and
// with blocks left early, end as they should; try blocks inside catch and finally parts leave the
// throw those parts handle to travel on.
#include <gtest/gtest.h>

#include <functional>

#include "VMRunnerSupport.h"

namespace {

using namespace bc;

#define REQUIRE_RUN(r)                                                                                                 \
    if (!(r).ran)                                                                                                      \
    GTEST_SKIP() << "no runner executable"

// try { call script } catch (e) { show e.message }
void CallCatchingMessage(CBytecode& c, const std::string& script, const std::function<void(CBytecode&)>& args = {},
                         int32_t argc = 0)
{
    const int caught = c.Label(), end = c.Label();
    c.TryHook(caught, -1);
    if (args)
        args(c);
    c.Call(script, argc).Popz(V);
    c.Call("@@try_unhook@@", 0).Popz(V).B(end);
    c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
    c.PushS("OUT:").Convert(S, V);
    c.PushS("message").Convert(S, V).PushVar(kSelf, "e").PushVar(kStackKey, "member");
    c.Binary(Add, V, V).Call("show_debug_message", 1).Popz(V);
    c.Call("@@finish_catch@@", 0).Popz(V);
    c.Mark(end);
}

// pop.e: the top item of `type` goes under `n` words, then `m` words are dropped.
uint32_t SwapWord(uint32_t type, int8_t n, int8_t m)
{
    return 0x450F0000u | (type << 20) | (static_cast<uint32_t>(static_cast<uint8_t>(m)) << 8) | static_cast<uint8_t>(n);
}

using Part = std::function<void(CBytecode&)>;

// try { body } catch (e) { catchPart } finally { finallyPart } with either part left out (an empty
// function), laid out as compilers do: the body and the catch part leave the try block and go on
// to the finally part with a placeholder value, which a throw reaches only when there is no catch
// part. The catch part finds the thrown value in the variable e.
void TryParts(CBytecode& c, const Part& body, const Part& catchPart, const Part& finallyPart)
{
    const int caught = c.Label(), finally = c.Label(), end = c.Label();
    c.TryHook(catchPart ? caught : -1, finallyPart ? finally : -1);
    body(c);
    c.Call("@@try_unhook@@", 0).Popz(V);
    auto leave = [&] {
        if (finallyPart)
            c.PushImm(0).Convert(I, V).B(finally);
        else
            c.B(end);
    };
    leave();
    if (catchPart) {
        c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        catchPart(c);
        c.Call("@@finish_catch@@", 0).Popz(V);
        leave();
    }
    if (finallyPart) {
        c.Mark(finally).Popz(V);
        finallyPart(c);
        c.Call("@@finish_finally@@", 0).Popz(V);
    }
    c.Mark(end);
}

void ShowE(CBytecode& c)
{
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "e"); });
}

// try { body } catch (e) { show e } finally { show "finally" } with either part left out.
void CompilerTry(CBytecode& c, bool hasCatch, bool hasFinally, const Part& body)
{
    TryParts(c, body, hasCatch ? Part(ShowE) : Part(),
             hasFinally ? Part([](CBytecode& b) { ShowText(b, "finally"); }) : Part());
}

void Throw(CBytecode& c, double value) { c.PushD(value).Convert(D, V).Call("@@throw@@", 1).Popz(V); }

} // namespace

// The room creation code reads two 64-bit numbers as one value (whose kind word says "string"
// and whose pointer is made up): it never runs; the runner says why and exits without a crash.
TEST(VMKindCheck, RoomCodeReadingNumbersAsAValueIsRefusedAndTheRunnerEndsCleanly)
{
    CBytecode c;
    ShowText(c, "ran");
    c.PushL(4294967296ll).PushL(71748523475264ll).Popz(V);
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_GE(r.exitCode, 0) << r.out << r.err;
    EXPECT_LT(r.exitCode, 128) << r.out << r.err; // no signal
    EXPECT_TRUE(r.Lines().empty()) << r.out << r.err;
    const std::string all = r.log + r.out + r.err;
    EXPECT_NE(all.find("bytecode refused: the instruction at offset 48 takes an item of another kind"),
              std::string::npos)
        << all;
}

// One script per instruction class, each reading an item of the wrong kind. Every call is refused
// with a catchable error naming the script's code and the offset; the room code goes on.
TEST(VMKindCheck, EveryInstructionClassReadingAWrongKindIsRefusedBeforeItRuns)
{
    struct Case
    {
        const char* name;
        std::function<void(CBytecode&)> code;
        const char* reason; // after "refused: "
    };
    const std::vector<Case> cases = {
        {"popz.v of two numbers", [](CBytecode& b) { b.PushL(4294967296ll).PushL(71748523475264ll).Popz(V); },
         "the instruction at offset 24 takes an item of another kind"},
        {"popz.s of a number", [](CBytecode& b) { b.PushD(1e300).Popz(S); },
         "the instruction at offset 12 takes an item of another kind"},
        {"a store of numbers as a value", [](CBytecode& b) { b.PushD(1).PushD(2).PopVar(kSelf, "x", V); },
         "the instruction at offset 24 takes an item of another kind"},
        {"arithmetic on numbers as values",
         [](CBytecode& b) { b.PushD(1).PushD(2).PushD(3).PushD(4).Binary(Add, V, V).Popz(V); },
         "the instruction at offset 48 takes an item of another kind"},
        {"a comparison of numbers as strings", [](CBytecode& b) { b.PushD(1).PushD(2).Compare(Eq, S, S).Popz(B); },
         "the instruction at offset 24 takes an item of another kind"},
        {"a conversion of a string as a value", [](CBytecode& b) { b.PushD(1).PushS("a").Convert(V, D).Popz(D); },
         "the instruction at offset 20 takes an item of another kind"},
        {"a negation of a number as a value", [](CBytecode& b) { b.PushD(1).PushD(2).Unary(Neg, V).Popz(V); },
         "the instruction at offset 24 takes an item of another kind"},
        {"a built-in call with numbers as its argument",
         [](CBytecode& b) { b.PushD(1).PushD(2).Call("string", 1).Popz(V); },
         "the instruction at offset 24 takes an item of another kind"},
        {"a dup of numbers as a value", [](CBytecode& b) { b.PushD(1).PushD(2).Dup(V).Popz(V).Popz(V); },
         "the instruction at offset 24 takes an item of another kind"},
        {"a return of a string as a value", [](CBytecode& b) { b.PushD(1).PushS("x").Ret(V); },
         "the instruction at offset 20 takes an item of another kind"},
        {"a variable whose target is a number read as a value",
         [](CBytecode& b) { b.PushD(1).PushD(2).PushVar(kStackTarget, "x").Popz(V); },
         "the instruction at offset 24 takes an item of another kind"},
        // A value copied as two plain slots: both copies would release the one string.
        {"a value copied as numbers and dropped twice",
         [](CBytecode& b) { b.PushS("abc").Convert(S, V).Dup(I, 1).Popz(V).Popz(V); },
         "the instruction at offset 16 takes an item of another kind"},
        // The kind half of a string value with the payload half of a number.
        {"halves of two values read as one",
         [](CBytecode& b) { b.PushS("abc").Convert(S, V).PushD(2).Convert(D, V).Word(SwapWord(D, 4, 4)).Popz(V); },
         "the instruction at offset 32 takes an item of another kind"},
        // The catch handler would find a real where its shape holds the string.
        {"a try block taking what lies under its position",
         [](CBytecode& b) {
             const int caught = b.Label();
             b.PushS("kept").TryHook(caught, -1).Popz(S).PushD(1);
             b.PushD(2).Convert(D, V).Call("@@throw@@", 1).Popz(V);
             b.Mark(caught).Popz(V).Call("@@try_unhook@@", 0).Popz(V).Popz(S);
         },
         "the instruction at offset 44 takes items under the position of a try block still open"},
        {"a value on one path and two strings on the other",
         [](CBytecode& b) {
             const int other = b.Label(), join = b.Label();
             b.PushArg(0).Convert(V, B).Bt(other).PushD(1).Convert(D, V).B(join);
             b.Mark(other).PushS("a").PushS("b");
             b.Mark(join).Popz(V);
         },
         "the instruction at offset 52 takes an item whose kind depends on the path to it"},
    };
    // Each script prints first, so a run of it would show.
    CBytecode prefix;
    ShowText(prefix, "ran");
    const size_t prefixBytes = prefix.Words().size() * 4;
    CBytecode c;
    std::vector<BytecodeEntry> entries;
    for (size_t k = 0; k < cases.size(); ++k) {
        CBytecode bad;
        ShowText(bad, "ran " + std::to_string(k));
        cases[k].code(bad);
        entries.push_back({"c_bad" + std::to_string(k), bad, 0, 1, 0});
        CallCatchingMessage(
            c, "scr_bad" + std::to_string(k), [](CBytecode& b) { b.PushD(1).Convert(D, V); }, 1);
    }
    ShowText(c, "after");
    BytecodeGame game = RoomCodeGame(c, entries);
    for (size_t k = 0; k < cases.size(); ++k)
        game.scripts.emplace_back("scr_bad" + std::to_string(k), static_cast<int32_t>(k + 1));
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), cases.size() + 1) << r.out << r.err;
    for (size_t k = 0; k < cases.size(); ++k) {
        std::string reason = cases[k].reason;
        const size_t at = reason.find("offset ");
        if (at != std::string::npos) { // offsets within the case's own code
            const size_t digits = reason.find(' ', at + 7);
            const size_t offset = std::stoul(reason.substr(at + 7, digits - at - 7)) + prefixBytes;
            reason = reason.substr(0, at + 7) + std::to_string(offset) + reason.substr(digits);
        }
        const std::string expected = "code c_bad" + std::to_string(k) + " refused: " + reason;
        EXPECT_NE(lines[k].find(expected), std::string::npos) << cases[k].name << ": " << lines[k];
    }
    EXPECT_EQ(lines.back(), "after");
}

// Shapes valid code has are accepted and run as before: paths meeting at different depths (a
// with block left early, a try block, an exit from a nested block), and the drop form of popenv.
// An instruction that reads rightly at one depth and wrongly at another checks its depth when it
// runs: the right path runs, the wrong one is a catchable error, never a wrong read.
TEST(VMKindCheck, PathsMeetingAtSeveralDepthsRunAndAWrongDepthStopsWithAnError)
{
    // script 0 (argument: jump or not): a string under a number only when it does not jump.
    CBytecode depths;
    {
        const int join = depths.Label();
        depths.PushS("kept").PushArg(0).Convert(V, B).Bt(join).PushImm(5);
        depths.Mark(join).Popz(S);
        ShowText(depths, "the string dropped");
        depths.Exit();
    }
    CBytecode c;
    // with (self) { show "in"; break }: the drop form leaves the block from inside its body.
    {
        const int body = c.Label(), done = c.Label(), after = c.Label();
        c.PushImm(-1).PushEnv(done).Mark(body);
        ShowText(c, "in the with body");
        c.Word(0xBBF00000u).B(after); // popenv, drop form
        c.Mark(done).PopEnv(body);
        c.Mark(after);
        ShowText(c, "after the with block");
    }
    // A value a branch leaves on the stack: the paths go on at two depths.
    {
        const int join = c.Label();
        c.PushD(3).Convert(D, V).PushImm(1).Bt(join).Popz(V);
        c.Mark(join);
    }
    CallCatchingMessage(
        c, "scr_depths", [](CBytecode& b) { b.PushD(1).Convert(D, V); }, 1);
    CallCatchingMessage(
        c, "scr_depths", [](CBytecode& b) { b.PushD(0).Convert(D, V); }, 1);
    ShowText(c, "end");
    BytecodeGame game = RoomCodeGame(c, {{"c_depths", depths, 0, 1, 0}});
    game.scripts = {{"scr_depths", 1}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    EXPECT_EQ(lines[0], "in the with body");
    EXPECT_EQ(lines[1], "after the with block");
    EXPECT_EQ(lines[2], "the string dropped");
    EXPECT_NE(lines[3].find("c_depths: the instruction at offset 28 finds items of other kinds than it reads"),
              std::string::npos)
        << lines[3];
    EXPECT_EQ(lines[4], "end");
}

// The loop runs some instructions as one op; an instruction inside such a run that reads wrongly
// at one of its depths keeps its check: operations in a row, a constant operation and an element
// store each stop with the error at the depth where the later instruction would read a typed item
// as a value, and give their result at the other.
TEST(VMKindCheck, AWrongDepthInsideARunOfInstructionsStopsWithAnError)
{
    struct Run
    {
        const char* name;
        std::function<void(CBytecode&)> tail; // over two reals (a value, or an int32 and a real item)
        const char* result;
    };
    const std::vector<Run> runs = {
        {"two operations",
         [](CBytecode& b) { b.PushD(1).Convert(D, V).PushD(3).Convert(D, V).Binary(Or, V, V).Binary(Xor, V, V); }, "4"},
        {"a local and an operation",
         [](CBytecode& b) {
             b.PushD(6).Convert(D, V).PopVar(kLocal, "k", V);
             b.PushVar(kLocal, "k").Binary(Add, V, V);
         },
         "13"},
        {"a constant operation", [](CBytecode& b) { b.PushImm(3).Binary(Shl, I, V); }, "56"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // script 0 (argument: jump or not): a real value, or an int32 and a real item, under the run.
        CBytecode depths;
        const int jumped = depths.Label(), join = depths.Label();
        depths.PushArg(0).Convert(V, B).Bt(jumped);
        depths.PushI(0).PushI(0).PushD(5).B(join);
        depths.Mark(jumped).PushD(7).Convert(D, V);
        depths.Mark(join);
        run.tail(depths);
        depths.PopVar(kLocal, "r", V);
        Show(depths, [](CBytecode& b) { b.PushVar(kLocal, "r"); });
        depths.Exit();
        CBytecode c;
        CallCatchingMessage(
            c, "scr_depths", [](CBytecode& b) { b.PushD(1).Convert(D, V); }, 1);
        CallCatchingMessage(
            c, "scr_depths", [](CBytecode& b) { b.PushD(0).Convert(D, V); }, 1);
        ShowText(c, "end");
        BytecodeGame game = RoomCodeGame(c, {{"c_depths", depths, 0, 1, 0}});
        game.scripts = {{"scr_depths", 1}};
        const RunnerRun r = RunBytecodeGame(game);
        REQUIRE_RUN(r);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::vector<std::string> lines = r.Lines();
        ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
        EXPECT_EQ(lines[0], run.result);
        EXPECT_NE(lines[1].find("finds items of other kinds than it reads"), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], "end");
    }
}

// A catch handler that ends with @@finish_finally@@ and not @@finish_catch@@ has taken the
// exception over: nothing throws again and the code goes on. A handler that throws into its own
// try block for ever (its offset is the throw itself) ends with a run-time error.
TEST(VMKindCheck, HandlersThatNeverLeaveTheirTryBlockEnd)
{
    CBytecode c;
    {
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.PushD(7).Convert(D, V).Call("@@throw@@", 1).Popz(V);
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).PopVar(kSelf, "e", V);
        Show(c, [](CBytecode& b) { b.PushVar(kSelf, "e"); });
        c.Call("@@finish_finally@@", 0).Popz(V);
        c.Mark(end);
    }
    ShowText(c, "after the catch");
    c.Call("@@try_unhook@@", 0).Popz(V);
    {
        const int again = c.Label();
        c.TryHook(again, -1);
        c.Mark(again).PushD(8).Convert(D, V).Call("@@throw@@", 1).Popz(V);
    }
    ShowText(c, "not reached");
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_LT(r.exitCode, 128) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"7", "after the catch"})) << r.out << r.err;
    const std::string all = r.log + r.out + r.err;
    EXPECT_NE(all.find("throws into the same try block again and again"), std::string::npos) << all;
}

// A block run for its result gives the value its ret returns, from whatever depth it returns (a
// script with returns under ten different stacks), also a narrow item; a block that ends on other
// items than a value gives none.
TEST(VMKindCheck, ResultsComeFromReturnsAtEveryDepthAndOnlyFromValues)
{
    CBytecode deep; // returns 10 * argument0 from under argument0 + 1 values
    for (int k = 0; k < 10; ++k) {
        const int next = deep.Label();
        deep.PushD(k).Convert(D, V);
        deep.PushArg(0).PushD(k).Compare(Eq, D, V).Bf(next);
        deep.PushD(10.0 * k).Convert(D, V).Ret(V);
        deep.Mark(next);
    }
    deep.PushS("none").Convert(S, V).Ret(V);
    CBytecode narrow; // a real returned as a real item
    narrow.PushD(2.5).Ret(D);
    CBytecode numbers; // runs off its end with two numbers on the stack
    numbers.PushD(1).PushD(2);
    CBytecode c;
    for (double arg : {0.0, 4.0, 9.0, 11.0})
        Show(c,
             [arg](CBytecode& b) { b.PushD(arg).Convert(D, V).PushD(100000).Convert(D, V).Call("script_execute", 2); });
    Show(c, [](CBytecode& b) { b.PushD(100001).Convert(D, V).Call("script_execute", 1); });
    Show(c, [](CBytecode& b) { b.PushD(100002).Convert(D, V).Call("script_execute", 1); });
    BytecodeGame game = RoomCodeGame(
        c, {{"c_deep", deep, 0, 1, 0}, {"c_narrow", narrow, 0, 0, 0}, {"c_numbers", numbers, 0, 0, 0}});
    game.scripts = {{"scr_deep", 1}, {"scr_narrow", 2}, {"scr_numbers", 3}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"0", "40", "90", "none", "2.50", "undefined"})) << r.out << r.err;
}

// Results of built-in calls without arguments left on the stack, thousands of them: the stack
// grows to hold them (each result takes a place the call did not free). (A loop leaving one on
// every pass is refused: its shape cannot follow the values, which could hold references.)
TEST(VMKindCheck, ResultsOfCallsWithoutArgumentsGrowTheStack)
{
    CBytecode c;
    for (int i = 0; i < 20000; ++i)
        c.Call("@@try_unhook@@", 0);
    ShowText(c, "20000 results");
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"20000 results"})) << r.out << r.err;
}

// Every form of try block compilers emit (catch, finally, both; with and without a throw in the
// body) is accepted and runs inside a with block, over an item kept on the stack under it, and
// nested in another: the finally part runs once, and a throw with no catch part travels on from
// the end of the finally part to the catch of the try block around it.
TEST(VMKindCheck, EveryTryFormRunsInsideWithBlocksAndOverKeptItems)
{
    struct Form
    {
        bool hasCatch, hasFinally, throws;
        std::vector<std::string> lines;
    };
    const std::vector<Form> forms = {
        {true, false, false, {}},          {true, false, true, {"7"}},
        {false, true, false, {"finally"}}, {false, true, true, {"finally", "outer", "7"}},
        {true, true, false, {"finally"}},  {true, true, true, {"7", "finally"}},
    };
    enum Around
    {
        kWithSelf,
        kKeptItem,
        kNested
    };
    CBytecode c;
    std::vector<std::string> expected;
    for (const Around around : {kWithSelf, kKeptItem, kNested}) {
        for (const Form& f : forms) {
            auto inner = [&f](CBytecode& b) {
                CompilerTry(b, f.hasCatch, f.hasFinally, [&f](CBytecode& t) {
                    if (f.throws)
                        Throw(t, 7);
                });
            };
            // try { ... } catch (e) { show "outer", e }
            const int outerCaught = c.Label(), outerEnd = c.Label();
            c.TryHook(outerCaught, -1);
            if (around == kWithSelf) {
                const int body = c.Label(), done = c.Label();
                c.PushImm(-1).PushEnv(done).Mark(body);
                inner(c);
                c.Mark(done).PopEnv(body);
            } else if (around == kKeptItem) {
                c.PushS("OUT:kept").Convert(S, V);
                inner(c);
                c.Call("show_debug_message", 1).Popz(V);
            } else {
                CompilerTry(c, true, true, inner);
            }
            c.Call("@@try_unhook@@", 0).Popz(V).B(outerEnd);
            c.Mark(outerCaught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
            ShowText(c, "outer");
            Show(c, [](CBytecode& b) { b.PushVar(kSelf, "e"); });
            c.Call("@@finish_catch@@", 0).Popz(V);
            c.Mark(outerEnd);
            ShowText(c, "-");
            const bool travels = f.throws && !f.hasCatch;
            if (around == kNested && travels) {
                // The nested block's own catch takes what travels on; its finally follows.
                expected.insert(expected.end(), {"finally", "7", "finally"});
            } else {
                expected.insert(expected.end(), f.lines.begin(), f.lines.end());
                if (around == kNested)
                    expected.push_back("finally");
            }
            if (around == kKeptItem && !travels)
                expected.push_back("kept");
            expected.push_back("-");
        }
    }
    ShowText(c, "end");
    expected.push_back("end");
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), expected) << r.out << r.err;
}

// A throw inside a try block with only a finally part runs the finally part once, then goes on
// through the finally parts of the calls around it to the first catch; with none anywhere it
// ends the code as an exception no handler takes.
TEST(VMKindCheck, AThrowThroughFinallyPartsRunsEachOnceAndTravelsOn)
{
    CBytecode thrower; // try { try { throw 9 } finally { show "finally" } } finally { show "finally" }
    CompilerTry(thrower, false, true,
                [](CBytecode& b) { CompilerTry(b, false, true, [](CBytecode& t) { Throw(t, 9); }); });
    thrower.Exit();
    CBytecode c;
    CompilerTry(c, true, false, [](CBytecode& b) { b.Call("scr_thrower", 0).Popz(V); });
    ShowText(c, "after");
    CompilerTry(c, false, true, [](CBytecode& b) { Throw(b, 8); });
    ShowText(c, "not reached");
    BytecodeGame game = RoomCodeGame(c, {{"c_thrower", thrower, 0, 0, 0}});
    game.scripts = {{"scr_thrower", 1}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_LT(r.exitCode, 128) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"finally", "finally", "9", "after", "finally"})) << r.out << r.err;
    const std::string all = r.log + r.out + r.err;
    EXPECT_NE(all.find("Unable to find a handler for exception"), std::string::npos) << all;
    EXPECT_EQ(all.find("again and again"), std::string::npos) << all;
}

// Try blocks inside the finally and catch parts of others: a throw caught inside a finally part
// a throw entered leaves that throw to travel on when the part ends; finally parts entered
// without a throw inside it (there or in a script it calls) end without throwing anything; with
// no handler anywhere the first throw is the one reported.
TEST(VMKindCheck, TryBlocksInsideHandlersLeaveTheThrowBeingHandledToTravelOn)
{
    auto thrower = [](double value) { return [value](CBytecode& b) { Throw(b, value); }; };
    auto throwText = [](const std::string& text) {
        return [text](CBytecode& b) { b.PushS(text).Convert(S, V).Call("@@throw@@", 1).Popz(V); };
    };
    auto show = [](const std::string& text) { return [text](CBytecode& b) { ShowText(b, text); }; };
    // finally { try { throw inner } catch (e) { show e } show text }
    auto catchingFinally = [&](double inner, const std::string& text) {
        return [=](CBytecode& b) {
            TryParts(b, thrower(inner), ShowE, {});
            ShowText(b, text);
        };
    };
    struct Case
    {
        const char* name;
        Part code;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"a finally part catching its own throw",
         [&](CBytecode& b) { TryParts(b, thrower(1), {}, catchingFinally(2, "finally")); },
         {"2", "finally", "outer", "1"}},
        {"a finally part with a try block ending without a throw",
         [&](CBytecode& b) {
             TryParts(b, thrower(1), {}, [&](CBytecode& f) {
                 TryParts(f, show("body"), {}, show("inner finally"));
                 ShowText(f, "finally");
             });
         },
         {"body", "inner finally", "finally", "outer", "1"}},
        {"a finally part calling a script with a try block",
         [&](CBytecode& b) {
             TryParts(b, thrower(1), {}, [](CBytecode& f) {
                 f.Call("scr_tries", 0).Popz(V);
                 ShowText(f, "finally");
             });
         },
         {"body", "inner finally", "finally", "outer", "1"}},
        {"a catch part with a try/finally inside a finally part",
         [&](CBytecode& b) {
             TryParts(b, thrower(1), {}, [&](CBytecode& f) {
                 TryParts(f, thrower(2),
                          [&](CBytecode& k) {
                              ShowE(k);
                              TryParts(k, show("body"), {}, show("inner finally"));
                          },
                          {});
                 ShowText(f, "finally");
             });
         },
         {"2", "body", "inner finally", "finally", "outer", "1"}},
        {"a catch part whose try/finally throws",
         [&](CBytecode& b) {
             TryParts(b, thrower(1),
                      [&](CBytecode& k) {
                          ShowE(k);
                          TryParts(k, thrower(2), {}, catchingFinally(3, "inner finally"));
                          ShowText(k, "not reached");
                      },
                      {});
         },
         {"1", "3", "inner finally", "outer", "2"}},
        {"three finally parts each catching a throw of its own",
         [&](CBytecode& b) {
             TryParts(
                 b,
                 [&](CBytecode& t) {
                     TryParts(
                         t, [&](CBytecode& u) { TryParts(u, throwText("one"), {}, catchingFinally(2, "f1")); }, {},
                         catchingFinally(3, "f2"));
                 },
                 {}, catchingFinally(4, "f3"));
         },
         {"2", "f1", "3", "f2", "4", "f3", "outer", "one"}},
    };
    CBytecode tries; // try { show "body" } finally { show "inner finally" }
    TryParts(tries, show("body"), {}, show("inner finally"));
    tries.Exit();
    for (const Case& k : cases) {
        CBytecode c;
        TryParts(c, k.code,
                 [](CBytecode& b) {
                     ShowText(b, "outer");
                     ShowE(b);
                 },
                 {});
        ShowText(c, "end");
        BytecodeGame game = RoomCodeGame(c, {{"c_tries", tries, 0, 0, 0}});
        game.scripts = {{"scr_tries", 1}};
        const RunnerRun r = RunBytecodeGame(game);
        REQUIRE_RUN(r);
        std::vector<std::string> expected = k.lines;
        expected.push_back("end");
        EXPECT_EQ(r.exitCode, 0) << k.name << r.out << r.err;
        EXPECT_EQ(r.Lines(), expected) << k.name << r.out << r.err;
    }
    // No handler outside: the first throw ends the code once its finally part has run.
    CBytecode c;
    TryParts(c, thrower(1), {}, catchingFinally(2, "finally"));
    ShowText(c, "not reached");
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_LT(r.exitCode, 128) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"2", "finally"})) << r.out << r.err;
    const std::string all = r.log + r.out + r.err;
    EXPECT_NE(all.find("Unable to find a handler for exception 1"), std::string::npos) << all;
}
