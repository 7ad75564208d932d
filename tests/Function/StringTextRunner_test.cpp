// Texts built a piece at a time through build/runner: a local that grows by concatenation while
// other variables keep earlier texts of it, and the character counts that the string built-ins
// keep per text while it grows by one-byte, multibyte and cut-short characters.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VM/VMRunnerSupport.h"

namespace {

using namespace bc;

// local = local + text, the shape a compiler gives `s += t` (add.v.v then pop.v.v).
void AppendTo(CBytecode& c, const std::string& local, const std::function<void(CBytecode&)>& text)
{
    c.PushVar(kLocal, local);
    text(c);
    c.Binary(Add, V, V).PopVar(kLocal, local, V);
}

auto Text(const std::string& text)
{
    return [text](CBytecode& b) { b.PushS(text).Convert(S, V); };
}

// "[" + string_length(local) + "]" + local
void ShowCounted(CBytecode& c, const std::string& local)
{
    Show(c, [local](CBytecode& b) {
        b.PushS("[").Convert(S, V).PushVar(kLocal, local).Call("string_length", 1).Call("string", 1);
        b.Binary(Add, V, V).PushS("]").Convert(S, V).Binary(Add, V, V).PushVar(kLocal, local).Binary(Add, V, V);
    });
}

// The room's code with a slot for every local it names.
BytecodeGame Game(const CBytecode& c)
{
    BytecodeGame game = RoomCodeGame(c);
    game.code[0].locals = 8;
    return game;
}

} // namespace

TEST(StringTextRunner, GrowingLocalLeavesEveryOtherHolderItsOwnText)
{
    CBytecode c;
    c.PushS("ab").PopVar(kLocal, "s", S);
    AppendTo(c, "s", Text("c"));                      // s = "abc"
    c.PushVar(kLocal, "s").PopVar(kLocal, "keep", V); // keep shares s's text
    AppendTo(c, "s", Text("d"));                      // s = "abcd"; keep stays "abc"
    AppendTo(c, "keep", Text("!"));                   // keep = "abc!"; s stays "abcd"
    c.PushVar(kLocal, "s").PopVar(kGlobal, "held", V);
    AppendTo(c, "s", [](CBytecode& b) { b.PushVar(kLocal, "s"); }); // s = s + s
    AppendTo(c, "s", Text("e"));                                    // held stays "abcd"
    // A loop of one-character pieces from string_char_at, as text is copied character by
    // character.
    c.PushS("").PopVar(kLocal, "t", S);
    c.CountedLoop("i", 5, [](CBytecode& b) {
        AppendTo(b, "t", [](CBytecode& x) {
            x.PushVar(kLocal, "i").PushImm(1).Binary(Add, I, V).PushS("hello").Convert(S, V);
            x.Call("string_char_at", 2);
        });
    });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "s"); });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "keep"); });
    Show(c, [](CBytecode& b) { b.PushVar(kGlobal, "held"); });
    Show(c, [](CBytecode& b) { b.PushVar(kLocal, "t"); });
    const RunnerRun r = RunBytecodeGame(Game(c));
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"abcdabcde", "abc!", "abcd", "hello"})) << r.out << r.err;
}

// The count string_length gives is that of the whole text after every append, also where a
// character cut short by the end of one piece is completed by the next.
TEST(StringTextRunner, CountsFollowTheTextAsItGrows)
{
    CBytecode c;
    c.PushS("ab").PopVar(kLocal, "s", S);
    ShowCounted(c, "s");
    AppendTo(c, "s", Text("c"));
    ShowCounted(c, "s");
    AppendTo(c, "s", Text("\xC3\xA9")); // é
    ShowCounted(c, "s");
    AppendTo(c, "s", Text("d"));
    ShowCounted(c, "s");
    c.PushS("x\xC3").PopVar(kLocal, "u", S); // ends in a lead byte without its second byte
    c.PushVar(kLocal, "u").Call("string_length", 1).Popz(V);
    AppendTo(c, "u", Text("\xA9"));
    ShowCounted(c, "u");
    AppendTo(c, "u", Text("y"));
    ShowCounted(c, "u");
    Show(c, [](CBytecode& b) { b.PushImm(2).Convert(I, V).PushVar(kLocal, "u").Call("string_char_at", 2); });
    Show(c, [](CBytecode& b) { b.PushImm(3).Convert(I, V).PushVar(kLocal, "u").Call("string_ord_at", 2); });
    const RunnerRun r = RunBytecodeGame(Game(c));
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"[2]ab", "[3]abc", "[4]abc\xC3\xA9",
                                                   "[5]abc\xC3\xA9"
                                                   "d",
                                                   "[2]x\xC3\xA9", "[3]x\xC3\xA9y", "\xC3\xA9", "121"}))
        << r.out << r.err;
}
