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
// them, each leaving one more item on the stack (a conversion to a value in its plain and object
// model forms, the object model's negation, a delete of a variable), grows the stack past its
// first block instead of writing below it.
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
        c.PushE(1);
        for (int i = 0; i < 12000; ++i) {
            c.Word(k.word);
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
