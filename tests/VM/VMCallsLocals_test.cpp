// The Locals objects of script calls as a game meets them through build/runner: every call
// starts with locals of its own however often Locals objects are made and given back (holding
// texts or only numbers), also
// after a constructor that throws; a Locals object a function value captured outlives its call
// while calls of the same size come and go; a method value's "length" pads its arguments.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VMRunnerSupport.h"

using namespace bc;

namespace {

#define REQUIRE_RUN(r)                                                                                                 \
    if (!(r).ran)                                                                                                      \
    GTEST_SKIP() << "no runner executable"

constexpr int16_t kLocalScopes = -12; // the chain of Locals objects through the enclosing scopes

// try { body } catch (e) { show e }
void ShowCaughtValue(CBytecode& c, const std::function<void(CBytecode&)>& body)
{
    const int caught = c.Label(), end = c.Label();
    c.TryHook(caught, -1);
    body(c);
    c.Call("@@try_unhook@@", 0).Popz(V).B(end);
    c.Mark(caught).PopVar(kSelf, "e", V).Call("@@try_unhook@@", 0).Popz(V);
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "e"); });
    c.Call("@@finish_catch@@", 0).Popz(V);
    c.Mark(end);
}

} // namespace

TEST(VMCallsLocals, CallsStartWithTheirOwnLocalsAndCapturedOnesOutliveTheirCall)
{
    CBytecode clobber; // scr_clobber(): var a = 99; var b = "left over"
    clobber.PushImm(99).PopVar(kLocal, "a", I).PushS("left over").PopVar(kLocal, "b", S).Exit();
    CBytecode fresh; // scr_fresh(): "fresh" when reading a and reading b fail, as unset locals do
    fresh.PushS("").Convert(S, V).PopVar(kSelf, "seen", V);
    for (const char* name : {"a", "b"}) {
        const int caught = fresh.Label(), end = fresh.Label();
        fresh.TryHook(caught, -1);
        fresh.PushVar(kLocal, name).Popz(V).PushS("stale ").Convert(S, V).PopVar(kSelf, "seen", V);
        fresh.Call("@@try_unhook@@", 0).Popz(V).B(end);
        fresh.Mark(caught).Popz(V).Call("@@try_unhook@@", 0).Popz(V).Call("@@finish_catch@@", 0).Popz(V);
        fresh.Mark(end);
    }
    fresh.PushVar(kSelf, "seen").PushS("fresh").Convert(S, V).Binary(Add, V, V).Ret(V);
    CBytecode make; // scr_make(n): var a = n; return function() { return a; }
    make.PushArg(0).PopVar(kLocal, "a", V);
    make.PushI(100003).Convert(I, V).Call("@@script_ref@@", 1).Ret(V);
    CBytecode inner; // the function: a from the scope it was made in
    inner.PushVar(kLocalScopes, "a").Ret(V);
    CBytecode bad; // constructor scr_bad(): var a = 7; throw "boom"
    bad.PushImm(7).PopVar(kLocal, "a", I).PushS("boom").Convert(S, V).Call("@@throw@@", 1).Popz(V).Exit();
    CBytecode padded; // scr_padded(p, q): return typeof(q)
    padded.PushArg(1).Call("@@typeof@@", 1).Ret(V);

    CBytecode numbers; // scr_numbers(): var a = 99; var b = 98 (nothing to release in its locals)
    numbers.PushImm(99).PopVar(kLocal, "a", I).PushImm(98).Convert(I, V).PopVar(kLocal, "b", V).Exit();

    CBytecode c;
    c.Call("scr_clobber", 0).Popz(V);
    Show(c, [](CBytecode& b) { b.Call("scr_fresh", 0); });
    c.Call("scr_numbers", 0).Popz(V);
    Show(c, [](CBytecode& b) { b.Call("scr_fresh", 0); });
    c.CountedLoop("k", 20, [](CBytecode& b) { b.Call("scr_numbers", 0).Popz(V); });
    Show(c, [](CBytecode& b) { b.Call("scr_fresh", 0); });
    // Two closures over two calls' locals, then many calls that make and give back Locals
    // objects of the same size.
    c.PushImm(42).Convert(I, V).Call("scr_make", 1).PopVar(kSelf, "f", V);
    c.PushImm(43).Convert(I, V).Call("scr_make", 1).PopVar(kSelf, "g", V);
    c.CountedLoop("k", 50, [](CBytecode& b) {
        b.Call("scr_clobber", 0).Popz(V);
        b.Call("scr_fresh", 0).Popz(V);
    });
    Show(c, [](CBytecode& b) { b.Call("@@This@@", 0).PushVar(kSelf, "f").CallValue(0); });
    Show(c, [](CBytecode& b) { b.Call("@@This@@", 0).PushVar(kSelf, "g").CallValue(0); });
    // A constructor that throws leaves its locals behind it.
    ShowCaughtValue(c, [](CBytecode& b) { b.PushI(100004).Convert(I, V).Call("@@NewKZLObject@@", 1).Popz(V); });
    Show(c, [](CBytecode& b) { b.Call("scr_fresh", 0); });
    // A method value called with fewer arguments than its function declares gets undefined.
    c.PushI(100005).Convert(I, V).Call("@@This@@", 0).Call("method", 2).PopVar(kSelf, "m", V);
    Show(c, [](CBytecode& b) { b.PushImm(1).Convert(I, V).Call("@@This@@", 0).PushVar(kSelf, "m").CallValue(1); });

    BytecodeGame game = RoomCodeGame(c, {{"c_clobber", clobber, 8, 0, 0},
                                         {"c_fresh", fresh, 8, 0, 0},
                                         {"c_make", make, 8, 1, 0},
                                         {"c_inner", inner, 8, 0, 0},
                                         {"c_bad", bad, 8, 0, 0},
                                         {"c_padded", padded, 8, 2, 0},
                                         {"c_numbers", numbers, 8, 0, 0}});
    game.scripts = {{"scr_clobber", 1},
                    {"scr_fresh", 2},
                    {"scr_make", 3},
                    {"scr_inner", 4},
                    {"scr_bad", static_cast<int32_t>(0x80000005u)},
                    {"scr_padded", 6},
                    {"scr_numbers", 7}};
    const RunnerRun r = RunBytecodeGame(game);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{"fresh", "fresh", "fresh", "42", "43", "boom", "fresh", "undefined"}))
        << r.out << r.err;
}

// A frame's step pass runs the step events of several instances one after another (their Locals
// objects wait for the next event between them): every event starts with locals of its own,
// whether the one before left numbers or a text in them, frame after frame.
TEST(VMCallsLocals, EachEventOfAPassStartsWithItsOwnLocals)
{
    CBytecode step; // "fresh" or "stale" as reading a fails or not; var a = id; var b = "text" (odd ids)
    const int caught = step.Label(), tried = step.Label(), even = step.Label(), more = step.Label();
    step.TryHook(caught, -1);
    step.PushVar(kLocal, "a").Popz(V);
    Show(step, [](CBytecode& b) { b.PushS("stale").Convert(S, V); });
    step.Call("@@try_unhook@@", 0).Popz(V).B(tried);
    step.Mark(caught).Popz(V).Call("@@try_unhook@@", 0).Popz(V);
    Show(step, [](CBytecode& b) { b.PushS("fresh").Convert(S, V); });
    step.Call("@@finish_catch@@", 0).Popz(V);
    step.Mark(tried);
    step.PushVar(kSelf, "id").PopVar(kLocal, "a", V);
    step.PushVar(kSelf, "id").PushImm(2).Binary(Mod, I, V).PushImm(0).Compare(Eq, I, V).Bt(even);
    step.PushS("text").Convert(S, V).PopVar(kLocal, "b", V);
    step.Mark(even);
    step.PushVar(kGlobal, "events").PushImm(1).Binary(Add, I, V).PopVar(kGlobal, "events", V);
    step.PushVar(kGlobal, "events").PushImm(6).Compare(Lt, I, V).Bt(more);
    step.Call("game_end", 0).Popz(V);
    step.Mark(more);
    step.Exit();
    CBytecode rc;
    rc.PushImm(0).PopVar(kGlobal, "events", I).Exit();
    BytecodeGame game = RoomCodeGame(rc, {{"c_step", step, 8, 0, 0}});
    TestObject object;
    object.name = "obj_pass";
    object.events = {{3, 0, 1}};
    game.objects = {object};
    for (int32_t id : {100001, 100002, 100003}) {
        TestRoomInstance instance;
        instance.object = 0;
        instance.id = id;
        game.rooms[0].instances.push_back(instance);
    }
    const RunnerRun r = RunBytecodeGame(game, {}, {}, false);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), std::vector<std::string>(6, "fresh")) << r.out << r.err;
}
