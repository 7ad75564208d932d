// The receivers a compiled call asks for (@@This@@, @@Other@@) as a game meets them through
// build/runner: the running self and other of a script called plainly, of a method value bound
// to a struct, and of one bound to nothing, also over many calls in a loop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMRunnerSupport.h"

using namespace bc;

namespace {

#define REQUIRE_RUN(r)                                                                                                 \
    if (!(r).ran)                                                                                                      \
    GTEST_SKIP() << "no runner executable"

// Pushes variable_instance_get(receiver, "tag"), the receiver from the call `receiver`.
void PushTagOf(CBytecode& b, const char* receiver)
{
    b.PushS("tag").Convert(S, V).Call(receiver, 0).Call("variable_instance_get", 2);
}

} // namespace

TEST(VMCallsReceivers, ThisAndOtherNameTheRunningSelfAndOther)
{
    CBytecode who; // return tag of self + tag of other
    PushTagOf(who, "@@This@@");
    PushTagOf(who, "@@Other@@");
    who.Binary(Add, V, V).Ret(V);
    CBytecode c;
    c.PushS("I").Convert(S, V).PopVar(kSelf, "tag", V);
    c.PushS("S").Convert(S, V).PushS("tag").Convert(S, V).Call("@@NewObject@@", 2).PopVar(kSelf, "s", V);
    Show(c, [](CBytecode& b) { b.Call("scr_who", 0); });
    // Bound to the struct: self is the struct, other the caller.
    c.PushI(100000).Convert(I, V).PushVar(kSelf, "s").Call("method", 2).PopVar(kSelf, "m", V);
    Show(c, [](CBytecode& b) { b.Call("@@This@@", 0).PushVar(kSelf, "m").CallValue(0); });
    // Bound to nothing: the caller's self.
    c.PushI(100000).Convert(I, V).Call("@@NullObject@@", 0).Call("method", 2).PopVar(kSelf, "u", V);
    Show(c, [](CBytecode& b) { b.Call("@@This@@", 0).PushVar(kSelf, "u").CallValue(0); });
    // Calls in a loop keep the same answers.
    c.PushS("").Convert(S, V).PopVar(kSelf, "all", V);
    c.CountedLoop("k", 3, [](CBytecode& b) {
        b.PushVar(kSelf, "all").Call("@@This@@", 0).PushVar(kSelf, "m").CallValue(0).Binary(Add, V, V);
        b.PopVar(kSelf, "all", V);
    });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "all"); });

    BytecodeGame game = RoomCodeGame(c, {{"c_who", who, 8, 0, 0}});
    game.scripts = {{"scr_who", 1}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"II", "SI", "II", "SISISI"})) << r.out << r.err;
}

// A constructor's first stores of its fields make own, enumerable cells of the struct: a static
// of the same name (the prototype's) is shadowed, not changed (the constructor reads it back); a text takes the same path as a
// number; each struct keeps its own values.
TEST(VMCallsReceivers, ConstructorFieldsAreOwnCellsThatShadowTheStatics)
{
    // function Box(a) constructor { static k = 1; k = a; n = a * 2; label = "b"; sk = static k; x = a + 1 }
    // (x, the name of an instance's built-in, is a plain member of a struct)
    CBytecode box;
    box.PushImm(1).Convert(I, V).PopVar(kStatic, "k", V);
    box.PushArg(0).PopVar(kSelf, "k", V);
    box.PushArg(0).PushImm(2).Binary(Mul, I, V).PopVar(kSelf, "n", V);
    box.PushS("b").Convert(S, V).PopVar(kSelf, "label", V);
    box.PushVar(kStatic, "k").PopVar(kSelf, "sk", V);
    box.PushArg(0).PushImm(1).Binary(Add, I, V).PopVar(kSelf, "x", V);
    box.Exit();
    CBytecode getX; // function getX() { x += 10; return x }
    getX.PushVar(kSelf, "x").PushImm(10).Binary(Add, I, V).PopVar(kSelf, "x", V);
    getX.PushVar(kSelf, "x").Ret(V);
    CBytecode c;
    for (const char* name : {"s", "t"}) {
        c.PushImm(name[0] == 's' ? 5 : 6).Convert(I, V).PushI(100000).Convert(I, V);
        c.Call("@@NewKZLObject@@", 2).PopVar(kSelf, name, V);
    }
    for (const char* name : {"s", "t"}) {
        Show(c, [&](CBytecode& b) { b.PushS("k").Convert(S, V).PushVar(kSelf, name).Call("variable_struct_get", 2); });
        Show(c, [&](CBytecode& b) { b.PushS("n").Convert(S, V).PushVar(kSelf, name).Call("variable_struct_get", 2); });
        Show(c, [&](CBytecode& b) { b.PushS("sk").Convert(S, V).PushVar(kSelf, name).Call("variable_struct_get", 2); });
        Show(c, [&](CBytecode& b) { b.PushVar(kSelf, name).Call("variable_struct_names_count", 1); });
        Show(c, [&](CBytecode& b) {
            b.PushI(100001).Convert(I, V).PushVar(kSelf, name).Call("method", 2).PopVar(kSelf, "m", V);
            b.Call("@@This@@", 0).PushVar(kSelf, "m").CallValue(0);
        });
    }

    BytecodeGame game = RoomCodeGame(c, {{"c_box", box, 8, 1, 0}, {"c_getx", getX, 8, 0, 0}});
    game.scripts = {{"Box", static_cast<int32_t>(0x80000001u)}, {"getX", 2}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"5", "10", "1", "5", "16", "6", "12", "1", "5", "17"}))
        << r.out << r.err;
}
