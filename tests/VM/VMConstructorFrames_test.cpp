// `new` of a script constructor as a game meets it through build/runner: the call's result is
// the new struct however the constructor ends (a returned value, running off its end), the
// constructor sees the struct as self and its caller's self as other, constructors nest (the same
// code making structs inside itself), and the constructor's method stays bound to the last struct
// it made.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMRunnerSupport.h"

using namespace bc;

namespace {

#define REQUIRE_RUN(r)                                                                                                 \
    if (!(r).ran)                                                                                                      \
    GTEST_SKIP() << "no runner executable"

constexpr int32_t kNode = 100000, kLeaf = 100001; // the script ids of the two constructors

// new CONSTRUCTOR(n) with the argument pushed by `argument`.
void New(CBytecode& c, int32_t constructor, int16_t n)
{
    c.PushImm(n).Convert(I, V).PushI(constructor).Convert(I, V).Call("@@NewKZLObject@@", 2);
}

} // namespace

TEST(VMConstructorFrames, NewGivesTheStructWithItsSelfOtherAndNesting)
{
    // function Node(n) constructor { v = n; tag = n; from = other.tag; if (n > 0) next = new Node(n - 1);
    // return 5; }
    CBytecode node;
    const int done = node.Label();
    node.PushArg(0).PopVar(kSelf, "v", V);
    node.PushArg(0).PopVar(kSelf, "tag", V);
    node.PushVar(kOther, "tag").PopVar(kSelf, "from", V);
    node.PushArg(0).PushImm(0).Compare(Gt, I, V).Bf(done);
    node.PushArg(0).PushImm(1).Binary(Sub, I, V).PushI(kNode).Convert(I, V).Call("@@NewKZLObject@@", 2);
    node.PopVar(kSelf, "next", V);
    node.Mark(done).PushImm(5).Convert(I, V).Ret(V);
    // function Leaf(a) constructor { self.a = a } (the code runs off its end)
    CBytecode leaf;
    leaf.PushArg(0).PopVar(kSelf, "a", V);

    CBytecode c;
    c.PushS("caller").Convert(S, V).PopVar(kSelf, "tag", V);
    New(c, kNode, 2);
    c.PopVar(kLocal, "s", V);
    for (const std::vector<std::string>& path : std::vector<std::vector<std::string>>{
             {"v"}, {"from"}, {"next", "v"}, {"next", "from"}, {"next", "next", "v"}, {"next", "next", "from"}}) {
        Show(c, [&](CBytecode& b) {
            b.PushVar(kLocal, "s");
            for (const std::string& name : path)
                b.PushVar(kStackTarget, name);
        });
    }
    // The constructor's method is bound to the last struct it made: the innermost one.
    Show(c, [](CBytecode& b) { b.PushVar(kGlobal, "Node").Call("method_get_self", 1).PushVar(kStackTarget, "v"); });
    Show(c, [](CBytecode& b) {
        New(b, kLeaf, 7);
        b.PushVar(kStackTarget, "a");
    });
    Show(c, [](CBytecode& b) {
        New(b, kLeaf, 8);
        b.Call("typeof", 1);
    });
    // Many structs in a row, each its own.
    c.PushImm(0).PopVar(kLocal, "sum", I);
    c.CountedLoop("k", 100, [](CBytecode& b) {
        b.PushVar(kLocal, "sum");
        New(b, kNode, 1);
        b.PushVar(kStackTarget, "next").PushVar(kStackTarget, "from");
        b.Binary(Add, V, V).PopVar(kLocal, "sum", V);
    });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "sum"); });

    BytecodeGame game = RoomCodeGame(c, {{"c_node", node, 8, 1, 0}, {"c_leaf", leaf, 8, 1, 0}});
    game.scripts = {{"Node", static_cast<int32_t>(0x80000001u)}, {"Leaf", static_cast<int32_t>(0x80000002u)}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"2", "caller", "1", "2", "0", "1", "0", "7", "struct", "100"}))
        << r.out << r.err;
}
