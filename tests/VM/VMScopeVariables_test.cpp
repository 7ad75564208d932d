// The dispatch loop's own forms for the shapes compilers emit: plain variables of self, other,
// the globals and the statics read and written in place (through the property-map entry the
// last lookup found), arguments read by name, integer constants beside real values, and
// built-in calls. Each program changes what such a form found last (the map grows, self
// changes, cells change kind, statics appear) and prints what the handlers' rules give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VMRunnerSupport.h"

namespace {

using namespace bc;

// name(target, "key", value) for the variable_*_set built-ins (the last argument pushed first).
void SetByName(CBytecode& c, const std::string& function, const std::function<void(CBytecode&)>& target,
               const std::function<void(CBytecode&)>& key, const std::function<void(CBytecode&)>& value)
{
    value(c);
    key(c);
    target(c);
    c.Call(function, 3).Popz(V);
}

// "k" + string(local i)
void KeyOfCounter(CBytecode& c, const std::string& prefix)
{
    c.PushS(prefix).Convert(S, V).PushVar(kLocal, "i").Call("string", 1).Binary(Add, V, V);
}

// while (i < n) { body; i = i + 1 } as compilers emit it (integer bound and step).
void Loop(CBytecode& c, int32_t n, const std::function<void(CBytecode&)>& body)
{
    const int top = c.Label(), done = c.Label();
    c.PushImm(0).PopVar(kLocal, "i", I);
    c.Mark(top).PushVar(kLocal, "i").PushI(n).Compare(Lt, I, V).Bf(done);
    body(c);
    c.PushVar(kLocal, "i").PushImm(1).Binary(Add, I, V).PopVar(kLocal, "i", V);
    c.B(top).Mark(done);
}

// scope.name = scope.name + k
void Step(CBytecode& c, int16_t scope, const std::string& name, int16_t k)
{
    c.PushVar(scope, name).PushImm(k).Binary(Add, I, V).PopVar(scope, name, V);
}

// try { body; "no error" } catch { "caught" }
void ShowCaughtText(CBytecode& c, const std::function<void(CBytecode&)>& body)
{
    const int handler = c.Label(), end = c.Label();
    c.TryHook(handler, -1);
    body(c);
    ShowText(c, "no error");
    c.Call("@@try_unhook@@", 0).Popz(V).B(end);
    c.Mark(handler).Popz(V).Call("@@try_unhook@@", 0).Popz(V);
    ShowText(c, "caught");
    c.Call("@@finish_catch@@", 0).Popz(V);
    c.Mark(end);
}

// A game whose one instance (object 0, id 100001) runs `create` as its create event.
BytecodeGame InstanceGame(const CBytecode& create, std::vector<BytecodeEntry> more = {})
{
    more.insert(more.begin(), BytecodeEntry{"c_create", create, 4, 0, 0});
    return BytecodeGame_OneInstance("obj_probe", {{0, 0, 1}}, std::move(more));
}

struct ScopeCase
{
    const char* name;
    std::function<BytecodeGame()> game;
    std::vector<std::string> lines;
};

const std::vector<ScopeCase>& Cases()
{
    static const std::vector<ScopeCase> cases = {
        // Every turn adds a variable to self, so its property map grows (and moves its entries)
        // between two runs of the same instructions; each must still find its own cell.
        {"the map of self grows between reads",
         [] {
             CBytecode c;
             c.PushImm(1).PopVar(kSelf, "a", I).PushImm(100).PopVar(kSelf, "b", I);
             Loop(c, 40, [](CBytecode& b) {
                 Step(b, kSelf, "a", 1);
                 SetByName(
                     b, "variable_instance_set", [](CBytecode& t) { t.PushVar(kSelf, "id"); },
                     [](CBytecode& k) { KeyOfCounter(k, "v"); }, [](CBytecode& v) { v.PushVar(kLocal, "i"); });
                 // b through the built-in scope, which names self's own variables too
                 b.PushVar(kBuiltin, "b").PushVar(kSelf, "a").Binary(Add, V, V).PopVar(kBuiltin, "b", V);
             });
             Show(c, [](CBytecode& b) { b.PushVar(kSelf, "a"); });
             Show(c, [](CBytecode& b) { b.PushVar(kSelf, "b"); });
             Show(c, [](CBytecode& b) {
                 b.PushS("v39").Convert(S, V).PushVar(kSelf, "id").Call("variable_instance_get", 2);
             });
             return InstanceGame(c);
         },
         {"41", "960", "39"}}, // b = 100 + (2 + 3 + ... + 41)
        // The same instructions inside a with block see a new self every turn, and other is the
        // code's own self there.
        {"with changes self under the same instructions",
         [] {
             CBytecode c;
             c.PushImm(0).PopVar(kSelf, "total", I);
             for (const int32_t id : {100001, 100002}) {
                 SetByName(
                     c, "variable_instance_set", [id](CBytecode& t) { t.PushI(id).Convert(I, V); },
                     [](CBytecode& k) { k.PushS("hits").Convert(S, V); },
                     [id](CBytecode& v) { v.PushD((id - 100000) * 10.0).Convert(D, V); });
                 // a total of their own, which other.total must not reach
                 SetByName(
                     c, "variable_instance_set", [id](CBytecode& t) { t.PushI(id).Convert(I, V); },
                     [](CBytecode& k) { k.PushS("total").Convert(S, V); },
                     [](CBytecode& v) { v.PushD(1000).Convert(D, V); });
             }
             Loop(c, 2, [](CBytecode& b) {
                 const int body = b.Label(), done = b.Label();
                 b.PushImm(0).PushEnv(done);
                 b.Mark(body);
                 Step(b, kSelf, "hits", 1);
                 b.PushVar(kOther, "total").PushVar(kSelf, "hits").Binary(Add, V, V).PopVar(kOther, "total", V);
                 b.Mark(done).PopEnv(body);
             });
             for (const int32_t id : {100001, 100002})
                 Show(c, [id](CBytecode& b) { b.PushI(id).PushVar(0, "hits", Plain, true); });
             Show(c, [](CBytecode& b) { b.PushVar(kSelf, "total"); });
             Show(c, [](CBytecode& b) { b.PushI(100002).PushVar(0, "total", Plain, true); });
             TestObject object;
             object.name = "obj_counter";
             BytecodeGame game = RoomCodeGame(c);
             game.objects = {object};
             TestRoomInstance first, second;
             first.object = 0;
             first.id = 100001;
             second.object = 0;
             second.id = 100002;
             game.rooms[0].instances = {first, second};
             return game;
         },
         {"12", "22", "66", "1000"}},
        // Reads of variables never set keep their errors; a store makes the variable, after
        // which the same read finds it.
        {"unset variables keep the handlers' errors",
         [] {
             CBytecode c;
             ShowCaughtText(c, [](CBytecode& b) { b.PushVar(kSelf, "never").Popz(V); });
             ShowCaughtText(c, [](CBytecode& b) { b.PushVar(kGlobal, "never").Popz(V); });
             Loop(c, 2, [](CBytecode& b) {
                 ShowCaughtText(b, [](CBytecode& t) { Show(t, [](CBytecode& u) { u.PushVar(kSelf, "later"); }); });
                 b.PushImm(5).PopVar(kSelf, "later", I);
             });
             return InstanceGame(c);
         },
         {"caught", "caught", "caught", "5", "no error"}},
        // Globals made while the code runs (by name, between two runs of the same read).
        {"globals created at run time",
         [] {
             CBytecode c;
             c.PushImm(0).PopVar(kGlobal, "g", I);
             Loop(c, 30, [](CBytecode& b) {
                 Step(b, kGlobal, "g", 2);
                 b.PushVar(kLocal, "i");
                 KeyOfCounter(b, "n");
                 b.Call("variable_global_set", 2).Popz(V);
             });
             Show(c, [](CBytecode& b) { b.PushVar(kGlobal, "g"); });
             Show(c, [](CBytecode& b) { b.PushS("n29").Convert(S, V).Call("variable_global_get", 1); });
             return RoomCodeGame(c);
         },
         {"60", "29"}},
        // A global that holds an array or a string, then a real: the array's sharing (one owner,
        // so no copy on write) and the references the stores release follow the handlers' rules.
        {"cells that change kind",
         [] {
             CBytecode c;
             c.PushImm(1).Convert(I, V).PushImm(0).PopVar(kGlobal, "arr", V, Indexed);
             c.PushVar(kGlobal, "arr").PopVar(kLocal, "copy", V);
             c.PushImm(9).Convert(I, V).PushImm(0).PopVar(kLocal, "copy", V, Indexed);
             Show(c, [](CBytecode& b) { b.PushImm(0).PushVar(kGlobal, "arr", Indexed); });
             Show(c, [](CBytecode& b) { b.PushImm(0).PushVar(kLocal, "copy", Indexed); });
             c.PushS("ab").Convert(S, V).PopVar(kGlobal, "s", V);
             Loop(c, 2, [](CBytecode& b) {
                 b.PushVar(kGlobal, "s").PushS("c").Convert(S, V).Binary(Add, V, V).PopVar(kGlobal, "s", V);
             });
             Show(c, [](CBytecode& b) { b.PushVar(kGlobal, "s"); });
             c.PushD(1.5).Convert(D, V).PopVar(kGlobal, "s", V);
             Step(c, kGlobal, "s", 1);
             Show(c, [](CBytecode& b) { b.PushVar(kGlobal, "s"); });
             c.PushVar(kGlobal, "s").PopVar(kGlobal, "arr", V);
             Show(c, [](CBytecode& b) { b.PushVar(kGlobal, "arr"); });
             return RoomCodeGame(c);
         },
         {"9", "9", "abcc", "2.50", "2.50"}},
        // Integer constants beside values of every kind: reals take the loop's forms, the rest
        // the typed rules (int64 stays int64, texts and undefined are errors or compare false).
        {"integer constants beside values of every kind",
         [] {
             CBytecode c;
             c.PushL(5).Convert(L, V).PopVar(kLocal, "v", V);
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "v").PushImm(1).Binary(Add, I, V).Call("typeof", 1); });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "v").PushImm(1).Binary(Add, I, V); });
             c.PushD(7).PopVar(kLocal, "r", D);
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "r").PushImm(2).Binary(Div, I, V); });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "r").PushI(-3).Binary(Mul, I, V); });
             Show(c,
                  [](CBytecode& b) { b.PushVar(kLocal, "r").PushE(7).Compare(Eq, I, V).Convert(B, D).Convert(D, V); });
             c.PushS("x").Convert(S, V).PopVar(kLocal, "t", V);
             ShowCaughtText(c, [](CBytecode& b) { b.PushVar(kLocal, "t").PushImm(1).Binary(Add, I, V).Popz(V); });
             Show(c, [](CBytecode& b) {
                 b.PushVar(kLocal, "t").PushImm(1).Compare(Eq, I, V).Convert(B, D).Convert(D, V);
             });
             // compare-and-branch runs: a real, then an int64 past the reach of a real's epsilon
             for (const char* name : {"r", "v"}) {
                 const int no = c.Label(), end = c.Label();
                 c.PushVar(kLocal, name).PushImm(6).Compare(Gt, I, V).Bf(no);
                 ShowText(c, "gt");
                 c.B(end).Mark(no);
                 ShowText(c, "not gt");
                 c.Mark(end);
             }
             return RoomCodeGame(c);
         },
         {"int64", "6", "3.50", "-21", "1", "caught", "0", "gt", "not gt"}},
        // argument0 ... by name: present, past the call's count (undefined), and a text.
        {"arguments read by name",
         [] {
             CBytecode twice; // scr_twice(n): n * 2, then argument1 as text
             Show(twice, [](CBytecode& b) { b.PushVar(kArguments, "argument1").Call("typeof", 1); });
             twice.PushVar(kArguments, "argument0").PushImm(2).Binary(Mul, I, V).Ret(V);
             CBytecode c;
             Show(c, [](CBytecode& b) { b.PushImm(21).Convert(I, V).Call("scr_twice", 1); });
             Show(c,
                  [](CBytecode& b) { b.PushS("second").Convert(S, V).PushImm(4).Convert(I, V).Call("scr_twice", 2); });
             BytecodeGame game = RoomCodeGame(c, {{"c_twice", twice, 0, 1, 0}});
             game.scripts = {{"scr_twice", 1}};
             return game;
         },
         {"undefined", "42", "string", "8"}},
        // Statics of a script: made by its first call, read in place by the later ones.
        {"statics made by the first call",
         [] {
             CBytecode tick; // scr_tick(): if (!global.made) { static.n = 10; global.made = 1 } static.n += 1
             const int made = tick.Label();
             tick.PushVar(kGlobal, "made").PushImm(0).Compare(Ne, I, V).Bt(made);
             tick.PushImm(10).PopVar(kStatic, "n", I).PushImm(1).PopVar(kGlobal, "made", I);
             tick.Mark(made);
             tick.PushVar(kStatic, "n").PushImm(1).Binary(Add, I, V).PopVar(kStatic, "n", V);
             tick.PushVar(kStatic, "n").Ret(V);
             CBytecode c;
             c.PushImm(0).PopVar(kGlobal, "made", I);
             Loop(c, 3, [](CBytecode& b) { Show(b, [](CBytecode& t) { t.Call("scr_tick", 0); }); });
             BytecodeGame game = RoomCodeGame(c, {{"c_tick", tick, 0, 0, 0}});
             game.scripts = {{"scr_tick", 1}};
             return game;
         },
         {"11", "12", "13"}},
        // Struct members through a stack target and by name: plain cells read and written in
        // place while the struct grows and new names enter the tables, cells that hold a text,
        // and a name whose text grows in place after a lookup by it.
        {"struct members through a stack target and by name",
         [] {
             CBytecode c;
             c.PushImm(0).PopVar(kLocal, "k", I); // (named first: a slot of the Locals object)
             c.PushS("t").Convert(S, V).PushS("b").Convert(S, V).PushImm(1).Convert(I, V).PushS("a").Convert(S, V);
             c.Call("@@NewObject@@", 4).PopVar(kLocal, "st", V);
             const auto st = [](CBytecode& t) { t.PushVar(kLocal, "st"); };
             Loop(c, 30, [&](CBytecode& b) {
                 b.PushVar(kLocal, "st").PushVar(kStackTarget, "a").PushImm(2).Binary(Add, I, V);
                 b.PushVar(kLocal, "st").PopVar(kStackTarget, "a", V);
                 SetByName(
                     b, "variable_struct_set", st, [](CBytecode& k) { k.PushS("a").Convert(S, V); },
                     [](CBytecode& v) {
                         v.PushS("a").Convert(S, V).PushVar(kLocal, "st").Call("variable_struct_get", 2);
                         v.PushImm(1).Binary(Add, I, V);
                     });
                 SetByName(
                     b, "variable_struct_set", st, [](CBytecode& k) { KeyOfCounter(k, "k"); },
                     [](CBytecode& v) { v.PushVar(kLocal, "i"); });
             });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "st").PushVar(kStackTarget, "a"); });
             Show(c, [](CBytecode& b) {
                 b.PushS("k29").Convert(S, V).PushVar(kLocal, "st").Call("variable_struct_get", 2);
             });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "st").PushVar(kStackTarget, "b"); });
             c.PushImm(5).Convert(I, V).PushVar(kLocal, "st").PopVar(kStackTarget, "b", V);
             Loop(c, 2, [](CBytecode& b) {
                 b.PushVar(kLocal, "st").PushVar(kStackTarget, "b").PushImm(1).Binary(Add, I, V);
                 b.PushVar(kLocal, "st").PopVar(kStackTarget, "b", V);
             });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "st").PushVar(kStackTarget, "b"); });
             c.PushImm(1).PopVar(kLocal, "i", I);
             KeyOfCounter(c, "k");
             c.PopVar(kLocal, "k", V);
             const auto byKey = [](CBytecode& b) {
                 b.PushVar(kLocal, "k").PushVar(kLocal, "st").Call("variable_struct_get", 2);
             };
             Show(c, byKey);
             c.PushVar(kLocal, "k").PushS("0").Convert(S, V).Binary(Add, V, V).PopVar(kLocal, "k", V);
             Show(c, byKey);
             return RoomCodeGame(c);
         },
         {"91", "29", "t", "7", "1", "10"}},
        // A struct's names walked by index, as a for-in over a struct compiles: a new names
        // array stored over the last one (which another local still holds unchanged), its
        // string elements read by an index on the stack, array_length of it and of a number, an
        // array stored over a number (sharing it: a write through one shows through the other) and a
        // read past the end.
        {"struct names walked by index",
         [] {
             CBytecode c;
             c.PushImm(3).Convert(I, V).PushS("c").Convert(S, V).PushImm(2).Convert(I, V).PushS("b").Convert(S, V);
             c.PushImm(1).Convert(I, V).PushS("a").Convert(S, V).Call("@@NewObject@@", 6).PopVar(kLocal, "st", V);
             Loop(c, 3, [](CBytecode& b) {
                 b.PushVar(kLocal, "st").Call("variable_struct_get_names", 1).PopVar(kLocal, "names", V);
                 const int kept = b.Label();
                 b.PushVar(kLocal, "i").PushImm(0).Compare(Ne, I, V).Bt(kept);
                 b.PushVar(kLocal, "names").PopVar(kLocal, "keep", V);
                 b.Mark(kept);
                 b.PushImm(0).PopVar(kLocal, "s", I).PushImm(0).PopVar(kLocal, "k", I);
                 const int top = b.Label(), done = b.Label();
                 b.Mark(top).PushVar(kLocal, "k").PushVar(kLocal, "names").Call("array_length", 1);
                 b.Compare(Lt, V, V).Bf(done);
                 b.PushVar(kLocal, "s").PushVar(kLocal, "k").Convert(V, I).PushVar(kLocal, "names", Indexed);
                 b.PushVar(kLocal, "st").Call("variable_struct_get", 2).Binary(Add, V, V).PopVar(kLocal, "s", V);
                 b.PushVar(kLocal, "k").PushImm(1).Binary(Add, I, V).PopVar(kLocal, "k", V);
                 b.B(top).Mark(done);
                 SetByName(
                     b, "variable_struct_set", [](CBytecode& t) { t.PushVar(kLocal, "st"); },
                     [](CBytecode& k) { KeyOfCounter(k, "d"); }, [](CBytecode& v) { v.PushVar(kLocal, "i"); });
             });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "s"); }); // 1 + 2 + 3 + 0 + 1
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "names").Call("array_length", 1); });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "keep").Call("array_length", 1); });
             Show(c, [](CBytecode& b) { b.PushImm(2).PushVar(kLocal, "keep", Indexed).Call("string_length", 1); });
             c.PushImm(5).PopVar(kLocal, "names", I);
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "names").Call("array_length", 1).Call("typeof", 1); });
             c.PushVar(kLocal, "keep").PopVar(kLocal, "names", V);
             c.PushS("zz").Convert(S, V).PushImm(0).PopVar(kLocal, "keep", V, Indexed);
             Show(c, [](CBytecode& b) { b.PushImm(0).PushVar(kLocal, "names", Indexed); });
             Show(c, [](CBytecode& b) { b.PushImm(0).PushVar(kLocal, "keep", Indexed); });
             ShowCaughtText(c, [](CBytecode& b) { b.PushImm(3).PushVar(kLocal, "names", Indexed).Popz(V); });
             return RoomCodeGame(c);
         },
         {"7", "5", "3", "1", "undefined", "zz", "zz", "caught"}},
        // Built-ins through call.i: results, a text argument, and an error raised inside one
        // (its arguments released as a finished call's are).
        {"built-in calls",
         [] {
             CBytecode c;
             c.PushImm(0).PopVar(kLocal, "s", I);
             Loop(c, 5, [](CBytecode& b) {
                 b.PushVar(kLocal, "s").PushVar(kLocal, "i").PushImm(2).Binary(Sub, I, V).Call("abs", 1);
                 b.Binary(Add, V, V).PopVar(kLocal, "s", V);
             });
             Show(c, [](CBytecode& b) { b.PushVar(kLocal, "s"); });
             Show(c, [](CBytecode& b) { b.PushS("abc").Convert(S, V).Call("string_length", 1); });
             ShowCaughtText(c, [](CBytecode& b) {
                 b.PushS("text").Convert(S, V).PushS("more").Convert(S, V).Call("@@throw@@", 1).Popz(V).Popz(V);
             });
             return RoomCodeGame(c);
         },
         {"6", "3", "caught"}},
    };
    return cases;
}

} // namespace

// Each program runs in the dispatch loop and in the traced loop, which runs every instruction
// through its handler: both print the same.
TEST(VMScopeVariables, InPlaceFormsFollowTheHandlersRulesWhateverChangedSinceTheLastRun)
{
    for (const ScopeCase& test : Cases()) {
        for (const bool traced : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (traced ? " (traced)" : ""));
            const RunnerRun r = RunBytecodeGame(test.game(), traced ? std::vector<std::string>{"-vmtrace"}
                                                                    : std::vector<std::string>{});
            if (!r.ran)
                GTEST_SKIP() << "no runner executable";
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(r.Lines(), test.lines) << r.out << r.err;
        }
    }
}
