// Code shaped as compilers emit it that once took the runner into undefined behaviour: each
// program runs on build/runner, which must report what the code did wrong as a catchable error
// (or run it) and carry on to the end of the room code. The sanitizer build stops at the first
// undefined behaviour, so these programs prove the sound path there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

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

// An iterator of a for-in loop over { x: 1 } on the stack.
void PushIterator(CBytecode& c)
{
    c.PushD(1).Convert(D, V).PushS("x").Convert(S, V).Call("@@NewObject@@", 2);
    c.Call("@@ForInIterator@@", 1);
}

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

// Copies of a for-in iterator value (a dup, a variable) outlive the delete of the iterator: a
// later step or delete through any copy is a catchable error, never a read of the freed
// iterator (the sanitizer build stops at one). The loop's own use still walks the names, and an
// iterator no code deletes goes at the game's end (the leak check of the sanitizer build).
TEST(VMRobustness, ForInIteratorCopiesFindTheirIteratorGoneOnceDeleted)
{
    CBytecode c;
    // The plain walk: "x", then undefined.
    PushIterator(c);
    c.Dup(V).Call("@@ForInIteratorGetNext@@", 1).PopVar(kSelf, "name", V);
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "name"); });
    c.Dup(V).Call("@@ForInIteratorGetNext@@", 1).PopVar(kSelf, "name", V);
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "name"); });
    c.Call("@@ForInIteratorDelete@@", 1).Popz(V);
    // A dup deleted, then a step through the original.
    ShowCaughtMessage(c, [](CBytecode& b) {
        PushIterator(b);
        b.Dup(V).Call("@@ForInIteratorDelete@@", 1).Popz(V);
        b.Call("@@ForInIteratorGetNext@@", 1).Popz(V);
    });
    // Deleted twice.
    ShowCaughtMessage(c, [](CBytecode& b) {
        PushIterator(b);
        b.Dup(V).Call("@@ForInIteratorDelete@@", 1).Popz(V);
        b.Call("@@ForInIteratorDelete@@", 1).Popz(V);
    });
    // A copy kept in a variable, used after the delete; a new iterator takes the freed place
    // meanwhile and goes on walking.
    ShowCaughtMessage(c, [](CBytecode& b) {
        PushIterator(b);
        b.Dup(V).PopVar(kSelf, "kept", V);
        b.Call("@@ForInIteratorDelete@@", 1).Popz(V);
        PushIterator(b);
        b.PopVar(kSelf, "fresh", V);
        b.PushVar(kSelf, "kept").Call("@@ForInIteratorGetNext@@", 1).Popz(V);
    });
    Show(c, [](CBytecode& b) { b.PushVar(kSelf, "fresh").Call("@@ForInIteratorGetNext@@", 1); });
    // Never deleted.
    PushIterator(c);
    c.Popz(V);
    ShowText(c, "end");
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 7u) << r.out << r.err;
    EXPECT_EQ(lines[0], "x");
    EXPECT_EQ(lines[1], "undefined");
    for (size_t i = 2; i < 5; ++i)
        EXPECT_NE(lines[i].find("the for-in iterator has been deleted"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[5], "x");
    EXPECT_EQ(lines[6], "end");
}

// An iterator kept in a variable across frames keeps the struct it walks, which nothing else
// holds, alive through the collections of those frames: it still walks its names afterwards.
TEST(VMRobustness, AKeptForInIteratorKeepsItsStructAliveThroughCollections)
{
    CBytecode create; // it = the iterator of { x: 1 }; n = 0
    PushIterator(create);
    create.PopVar(kSelf, "it", V).PushD(0).Convert(D, V).PopVar(kSelf, "n", V);
    CBytecode step; // n += 1; collections at 1 and 2; at 4 the walk, then the end
    step.PushVar(kSelf, "n").PushD(1).Binary(Add, D, V).PopVar(kSelf, "n", V);
    for (const double at : {1.0, 2.0}) {
        const int skip = step.Label();
        step.PushVar(kSelf, "n").PushD(at).Compare(Eq, D, V).Bf(skip);
        step.Call("gc_collect", 0).Popz(V).Mark(skip);
    }
    {
        const int skip = step.Label();
        step.PushVar(kSelf, "n").PushD(4).Compare(Eq, D, V).Bf(skip);
        for (int k = 0; k < 2; ++k)
            Show(step, [](CBytecode& b) { b.PushVar(kSelf, "it").Call("@@ForInIteratorGetNext@@", 1); });
        step.PushVar(kSelf, "it").Call("@@ForInIteratorDelete@@", 1).Popz(V);
        step.Call("game_end", 0).Popz(V).Mark(skip);
    }
    const BytecodeGame game = BytecodeGame_OneInstance(
        "obj_walker", {{0, 0, 1}, {3, 0, 2}},
        {BytecodeEntry{"c_create", create, 0, 0, 0}, BytecodeEntry{"c_step", step, 0, 0, 0}});
    const RunnerRun r = RunBytecodeGame(game, {}, {}, false);
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"x", "undefined"})) << r.out << r.err;
}

// Built-ins that act on self as an instance (its events, its drawing, its alarms, its image
// index, its skeleton) refuse a struct self inside a with over a struct with a catchable error,
// in both forms of the with; those that only name self among instances find none there. None
// reads the struct as an instance.
TEST(VMRobustness, BuiltinsActingOnSelfRefuseAStructSelf)
{
    struct Case
    {
        const char* name;
        std::vector<double> args;
    };
    const std::vector<Case> cases = {
        {"event_user", {0}},
        {"event_perform", {7, 10}},
        {"event_perform_object", {0, 7, 10}},
        {"event_inherited", {}},
        {"draw_self", {}},
        {"alarm_set", {0, 5}},
        {"alarm_get", {0}},
        {"draw_sprite", {0, -1, 0, 0}},
        {"skeleton_animation_get", {}},
    };
    CBytecode c;
    for (const bool valueForm : {false, true}) {
        for (const Case& k : cases) {
            ShowCaughtMessage(c, [&](CBytecode& b) {
                WithValue(
                    b, valueForm, [](CBytecode& t) { t.Call("@@NewObject@@", 0); },
                    [&](CBytecode& t) {
                        for (size_t a = k.args.size(); a-- > 0;)
                            t.PushD(k.args[a]).Convert(D, V);
                        t.Call(k.name, static_cast<int32_t>(k.args.size())).Popz(V);
                    });
            });
        }
    }
    // Those that name self among other instances find no instance in a struct self.
    const std::vector<Case> answers = {
        {"instance_exists", {-1}},  {"instance_find", {-1, 0}},
        {"instance_number", {-1}},  {"collision_point", {0, 0, -3, 0, 1}},
        {"instance_destroy", {-1}},
    };
    for (const Case& k : answers) {
        WithValue(
            c, true, [](CBytecode& t) { t.Call("@@NewObject@@", 0); },
            [&](CBytecode& t) {
                Show(t, [&](CBytecode& u) {
                    for (size_t a = k.args.size(); a-- > 0;)
                        u.PushD(k.args[a]).Convert(D, V);
                    u.Call(k.name, static_cast<int32_t>(k.args.size()));
                });
            });
    }
    ShowText(c, "end");
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 2 * cases.size() + answers.size() + 1) << r.out << r.err;
    for (size_t i = 0; i < 2 * cases.size(); ++i)
        EXPECT_NE(lines[i].find("current self is not an instance"), std::string::npos)
            << cases[i % cases.size()].name << ": " << lines[i];
    const std::vector<std::string> answered(lines.begin() + static_cast<std::ptrdiff_t>(2 * cases.size()),
                                            lines.end() - 1);
    EXPECT_EQ(answered, (std::vector<std::string>{"0", "-4", "0", "-4", "undefined"})) << r.out << r.err;
    EXPECT_EQ(lines.back(), "end");
}

// Distances of the movement built-ins past the int range, and NaN, move nothing (the sanitizer
// build stops at an undefined conversion); an ordinary distance still moves.
TEST(VMRobustness, MovementDistancesPastTheIntRangeMoveNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        double direction, distance;
    };
    const std::vector<Case> cases = {
        {"move_contact_all", 0, 1e10},   {"move_contact_all", 0, nan}, {"move_contact_solid", 0, 2147483647},
        {"move_outside_all", 0, 1e10},   {"move_outside_all", 0, nan}, {"move_outside_solid", 1e10, 2147483647},
        {"move_contact_all", 0, -1e300}, {"move_contact_all", 0, 5},
    };
    CBytecode c;
    for (const Case& k : cases) {
        c.PushD(0).Convert(D, V).PopVar(kBuiltin, "x", V);
        c.PushD(k.distance).Convert(D, V).PushD(k.direction).Convert(D, V).Call(k.name, 2).Popz(V);
        Show(c, [](CBytecode& b) { b.PushVar(kBuiltin, "x"); });
    }
    const RunnerRun r = RunBytecodeGame(RoomCodeGame(c));
    REQUIRE_RUN(r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A distance of 0 or less is the longest search, 1000 steps.
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "1000", "5"})) << r.out << r.err;
}

// A game whose room code loops for ever ends on an interrupt or a termination signal as when
// its window closes, within a second, headless and with a window, and so does one looping in a
// step event: the branches of the loop see the quit request. The child starts with both signals
// at their defaults (a background job of a shell may inherit them ignored). A counted loop
// whose counter never reaches its bound ends so too.
TEST(VMRobustness, SignalsEndAGameLoopingForEver)
{
    const std::string runner = RunnerPath();
    if (runner.empty() || access(runner.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no runner executable";
    CBytecode c;
    ShowText(c, "looping");
    const int loop = c.Label();
    c.Mark(loop).B(loop);
    char folder[] = "/tmp/vm-signal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder, out = dir + "/out.txt";
    const std::string roomCode = BytecodeGame_WriteFile(RoomCodeGame(c), dir + "/room.win");
    const std::string stepEvent = BytecodeGame_WriteFile(
        BytecodeGame_OneInstance("obj_loop", {{3, 0, 1}}, {BytecodeEntry{"c_step", c, 0, 0, 0}}), dir + "/step.win");
    // for (i = 0; i < 1; i += 0): the counter's step and the way back run as one op.
    CBytecode counted;
    ShowText(counted, "looping");
    const int top = counted.Label(), done = counted.Label();
    counted.PushImm(0).PopVar(kLocal, "i", I);
    counted.Mark(top).PushVar(kLocal, "i").PushImm(1).Compare(Lt, I, V).Bf(done);
    counted.PushVar(kLocal, "i").PushImm(0).Binary(Add, I, V).PopVar(kLocal, "i", V);
    counted.B(top).Mark(done);
    const std::string countedLoop = BytecodeGame_WriteFile(RoomCodeGame(counted), dir + "/counted.win");
    struct Variant
    {
        const char* name;
        std::string file;
        bool headless;
    };
    const Variant variants[] = {
        {"room code, headless", roomCode, true},
        {"room code, windowed", roomCode, false},
        {"step event, windowed", stepEvent, false},
        {"counted loop, headless", countedLoop, true},
    };
    for (const Variant& variant : variants) {
        const std::string& file = variant.file;
        const bool headless = variant.headless;
        for (const int sig : {SIGTERM, SIGINT}) {
            const std::string what = std::string(variant.name) + ", signal " + std::to_string(sig);
            std::remove(out.c_str());
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                signal(SIGINT, SIG_DFL);
                signal(SIGTERM, SIG_DFL);
                sigset_t none;
                sigemptyset(&none);
                sigprocmask(SIG_SETMASK, &none, nullptr);
                if (!headless)
                    setenv("SDL_VIDEODRIVER", "offscreen", 1);
                if (!freopen(out.c_str(), "w", stdout))
                    _exit(127);
                std::vector<const char*> argv = {runner.c_str(), "-game", file.c_str()};
                if (headless)
                    argv.push_back("-headless");
                argv.push_back(nullptr);
                execv(runner.c_str(), const_cast<char* const*>(argv.data()));
                _exit(127);
            }
            using Clock = std::chrono::steady_clock;
            const Clock::time_point startBy = Clock::now() + std::chrono::seconds(60);
            while (ReadFile(out).find("OUT:looping") == std::string::npos && Clock::now() < startBy &&
                   waitpid(child, nullptr, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // well inside the loop
            ASSERT_EQ(kill(child, sig), 0) << what;
            const Clock::time_point sent = Clock::now();
            int status = 0;
            pid_t ended = 0;
            while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() - sent < std::chrono::seconds(1))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (ended == 0) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << what << ": still running a second after the signal\n" << ReadFile(out);
                continue;
            }
            EXPECT_TRUE(WIFEXITED(status)) << what << ": ended by signal " << WTERMSIG(status);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0) << what << "\n" << ReadFile(out);
            }
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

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
