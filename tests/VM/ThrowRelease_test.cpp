// A thrown value that a try block takes leaves nothing behind: every item the abandoned
// expressions and calls held on the VM stack (values, string records, with blocks) is released,
// in the catching call and in every call, script or nested run between it and the throw. The
// programs run in build/runner; each loop leaves one or more 20,000-byte strings on the stack
// per round when they are not released, which the heap figure of debug_event("DumpMemory")
// shows before and after the loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "VMRunnerSupport.h"

namespace {

using namespace bc;

constexpr int kRounds = 200;
constexpr double kBigBytes = 20000;

// A .v string of kBigBytes bytes; and the same as a .s record.
void PushBigValue(CBytecode& c) { c.PushD(kBigBytes).Convert(D, V).PushS("x").Convert(S, V).Call("string_repeat", 2); }
void PushBigRecord(CBytecode& c)
{
    PushBigValue(c);
    c.Convert(V, S);
}

void DumpMemory(CBytecode& c) { c.PushS("DumpMemory").Convert(S, V).Call("debug_event", 1).Popz(V); }

// try { body } catch (e) { }
void TryCatch(CBytecode& c, const std::function<void(CBytecode&)>& body)
{
    const int caught = c.Label(), end = c.Label();
    c.TryHook(caught, -1);
    body(c);
    c.Call("@@try_unhook@@", 0).Popz(V).B(end);
    c.Mark(caught).Popz(V).Call("@@try_unhook@@", 0).Popz(V);
    c.Call("@@finish_catch@@", 0).Popz(V);
    c.Mark(end);
}

// repeat (kRounds) { body }, between two heap figures.
CBytecode MeasuredLoop(const std::function<void(CBytecode&)>& body)
{
    CBytecode c;
    DumpMemory(c);
    c.CountedLoop("i", kRounds, body);
    DumpMemory(c);
    ShowText(c, "done");
    return c;
}

// The heap figures the run printed, in order.
std::vector<long long> HeapFigures(const std::string& out)
{
    std::vector<long long> figures;
    const std::string marker = "Total memory used = ";
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1))
        figures.push_back(std::atoll(out.c_str() + at + marker.size()));
    return figures;
}

// Scripts of the cases: 0 throws its argument with a big string of its own on the stack; 1 calls
// script 0 over another; 2 catches what script 0 throws and throws it again from its catch block,
// each block holding a big string when the value passes.
std::vector<BytecodeEntry> Scripts()
{
    CBytecode thrower;
    PushBigValue(thrower);
    thrower.PushArg(0).Call("@@throw@@", 1).Popz(V).Popz(V).PushD(0).Convert(D, V).Ret(V);
    CBytecode deep;
    PushBigRecord(deep);
    deep.PushArg(0).Call("scr_throw", 1).Popz(V).Popz(S).PushD(0).Convert(D, V).Ret(V);
    CBytecode rethrow;
    {
        const int caught = rethrow.Label(), end = rethrow.Label();
        rethrow.TryHook(caught, -1);
        PushBigValue(rethrow);
        rethrow.PushD(3).Convert(D, V).Call("scr_throw", 1).Popz(V).Popz(V);
        rethrow.Call("@@try_unhook@@", 0).Popz(V).B(end);
        rethrow.Mark(caught).PopVar(kLocal, "e", V).Call("@@try_unhook@@", 0).Popz(V);
        PushBigValue(rethrow);
        rethrow.PushVar(kLocal, "e").Call("@@throw@@", 1).Popz(V).Popz(V);
        rethrow.Call("@@finish_catch@@", 0).Popz(V);
        rethrow.Mark(end);
    }
    return {{"c_throw", thrower, 0, 1, 0}, {"c_deep", deep, 0, 1, 0}, {"c_rethrow", rethrow, 2, 0, 0}};
}

// Runs the loop as script 4 of a game whose room has one instance of object 0 (its creation
// code sets self.marker and calls the loop); the heap must not grow over the loop.
void ExpectNoGrowth(const char* name, CBytecode c, std::vector<BytecodeEntry> scripts = Scripts(),
                    std::vector<std::pair<std::string, int32_t>> names = {
                        {"scr_throw", 1}, {"scr_deep", 2}, {"scr_rethrow", 3}, {"scr_loop", 4}})
{
    // After the loop self is the room's own again.
    c.PushS("OUT:").Convert(S, V).PushVar(kSelf, "marker").Binary(Add, V, V).Call("show_debug_message", 1).Popz(V);
    CBytecode start;
    start.PushS("room").Convert(S, V).PopVar(kSelf, "marker", V);
    scripts.push_back({"c_loop", c, 4, 0, 0});
    BytecodeGame game = RoomCodeGame(start, scripts);
    game.scripts = std::move(names);
    game.code[0].code.Call("scr_loop", 0).Popz(V);
    TestObject object;
    object.name = "obj_target";
    game.objects = {object};
    TestRoomInstance instance;
    instance.object = 0;
    instance.id = 100001;
    game.rooms[0].instances = {instance};
    const RunnerRun r = RunBytecodeGame(game);
    if (!r.ran)
        GTEST_SKIP() << "no runner executable";
    EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"done", "room"})) << name << "\n" << r.out << r.err;
    const std::vector<long long> heap = HeapFigures(r.out);
    ASSERT_GE(heap.size(), 2u) << name << "\n" << r.out;
    // The loop's two figures come first (the start of the run prints its own after them).
    const long long before = heap[0], after = heap[1];
    std::printf("%s: heap %lld -> %lld bytes over %d rounds\n", name, before, after, kRounds);
    // Unreleased, each loop keeps at least 200 x 20,000 bytes.
    EXPECT_LT(after - before, 2'000'000LL) << name << ": the heap grew from " << before << " to " << after;
}

// A throwing script called with one big string more on one path than on the other (`shallower`
// takes the path without it); nothing follows the call, which always throws, so the two depths
// never meet again.
void CallWhereTwoDepthsMeet(CBytecode& b, bool shallower)
{
    const int join = b.Label();
    PushBigValue(b);
    b.PushB(shallower).Bt(join);
    PushBigValue(b);
    b.Mark(join).PushD(7).Convert(D, V).Call("scr_throw", 1).Exit();
}

struct Case
{
    const char* name;
    std::function<void(CBytecode&)> body; // one round
};

} // namespace

TEST(VMThrowRelease, ACaughtThrowReleasesEveryItemTheAbandonedCallsHeld)
{
    const std::vector<Case> cases = {
        {"a built-in throws over a value and a string record",
         [](CBytecode& b) {
             PushBigValue(b);
             PushBigRecord(b);
             b.PushD(7).Convert(D, V).Call("@@throw@@", 1).Popz(V).Popz(S).Popz(V);
         }},
        {"an instruction fails over two values",
         [](CBytecode& b) {
             PushBigValue(b);
             PushBigValue(b);
             b.PushD(5).PushD(0).Binary(Rem, D, D).Popz(D).Popz(V).Popz(V);
         }},
        {"a script two calls deep throws",
         [](CBytecode& b) {
             PushBigValue(b);
             b.PushD(7).Convert(D, V).Call("scr_deep", 1).Popz(V).Popz(V);
         }},
        {"a script called where paths of two depths meet throws (the deeper path)",
         [](CBytecode& b) { CallWhereTwoDepthsMeet(b, false); }},
        {"a script called where paths of two depths meet throws (the shallower path)",
         [](CBytecode& b) { CallWhereTwoDepthsMeet(b, true); }},
        {"a called script's catch block throws again",
         [](CBytecode& b) {
             PushBigRecord(b);
             b.Call("scr_rethrow", 0).Popz(V).Popz(S);
         }},
        {"a built-in's run of a script throws two calls deep",
         [](CBytecode& b) {
             PushBigValue(b);
             b.PushD(1).Convert(D, V).PushD(100001).Convert(D, V).Call("script_execute", 2).Popz(V).Popz(V);
         }},
        {"a method called inside a with block throws",
         [](CBytecode& b) {
             PushBigValue(b);
             const int body = b.Label(), done = b.Label();
             b.PushImm(0).PushEnv(done); // with (object 0)
             b.Mark(body);
             PushBigValue(b);
             b.PushD(2).Convert(D, V);                                                  // the argument
             b.PushImm(-1).Convert(I, V);                                               // self
             b.PushD(100000).Convert(D, V).PushImm(-1).Convert(I, V).Call("method", 2); // method(self, scr_throw)
             b.CallValue(1).Popz(V).Popz(V);
             b.Mark(done).PopEnv(body);
             b.Popz(V);
         }},
    };
    for (const Case& k : cases)
        ExpectNoGrowth(k.name, MeasuredLoop([&](CBytecode& b) { TryCatch(b, k.body); }));
}

// A call that returns or exits while it still holds items (under the returned value, in a with
// block it leaves) releases them; a script that runs off its end does too.
TEST(VMThrowRelease, ACallLeftWithItemsOnItsStackReleasesThem)
{
    CBytecode returns; // return from under a big string: scr_returns
    PushBigValue(returns);
    returns.PushD(1).Convert(D, V).Ret(V);
    CBytecode exits; // exit from a with block holding big strings: scr_exits
    {
        const int body = exits.Label(), done = exits.Label();
        exits.PushD(-1.6e271).Popz(D); // a constant no 32-bit integer holds, on the release's walk
        PushBigValue(exits);
        exits.PushImm(0).PushEnv(done);
        exits.Mark(body);
        PushBigRecord(exits);
        exits.Exit();
        exits.Mark(done).PopEnv(body);
        exits.Popz(V);
    }
    CBytecode falls; // runs off its end over a big string: scr_falls
    PushBigValue(falls);
    const std::vector<Case> cases = {
        {"ret over an item", [](CBytecode& b) { b.Call("scr_returns", 0).Popz(V); }},
        {"exit inside a with block", [](CBytecode& b) { b.Call("scr_exits", 0).Popz(V); }},
        {"running off the end", [](CBytecode& b) { b.Call("scr_falls", 0).Popz(V); }},
    };
    for (const Case& k : cases) {
        std::vector<BytecodeEntry> more = {
            {"c_returns", returns, 0, 0, 0}, {"c_exits", exits, 0, 0, 0}, {"c_falls", falls, 0, 0, 0}};
        ExpectNoGrowth(k.name, MeasuredLoop(k.body), std::move(more),
                       {{"scr_returns", 1}, {"scr_exits", 2}, {"scr_falls", 3}, {"scr_loop", 4}});
    }
}
