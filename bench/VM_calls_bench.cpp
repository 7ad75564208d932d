// Calls in the virtual machine against Lua 5.4 and LuaJIT's interpreter (luajit -joff) on the
// shapes a compiler emits for ordinary game code: a recursive script whose body keeps a local
// (so every call makes a Locals object), a constructor making 200,000 structs of three fields
// with a method called on each through callv, 10^6 method values made by method(self, fn) and
// called, and 2,000 instances whose step event runs for 300 frames. The VM programs are written with the test assembler in the instruction forms a
// compiler emits (typed pushes and pops of every scope, push.i constants, conversions, call of
// scripts and built-ins, callv, @@NewKZLObject@@, code blocks that make their Locals object) and
// loaded through the engine's own data-file path; their results are checked. The Lua twins
// (bench/lua/*.lua) run in a child process whose printed result is checked too, and
// BM_CallsLua_Startup / BM_CallsLuaJit_Startup are the part of each figure that is start-up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/RValue.h"
#include "Code/Variable_BuiltIn.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Chunks.h"
#include "Runner/Runner_Form.h"
#include "Run/Run_ChunkReaders.h"
#include "Run/Run_Registry.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"
#include "VMBenchGame.h"
#include "support/Bytecode.h"

namespace {

using namespace bc;

constexpr int32_t kScriptBase = 100000; // the call id of script 0

// The main entry (flags 0: it makes its Locals object) and the further entries.
BytecodeGame CallsGame(const CBytecode& main, std::vector<BytecodeEntry> more,
                       std::vector<std::pair<std::string, int32_t>> scripts)
{
    BytecodeGame game;
    game.code.push_back({"calls_main", main, 8, 0, 0});
    for (BytecodeEntry& e : more)
        game.code.push_back(std::move(e));
    game.scripts = std::move(scripts);
    TestObject object;
    object.name = "obj_calls";
    game.objects = {object};
    return game;
}

// Runs the program on an instance of the game's object; its result must be `expect`. The game is
// loaded once: a load keeps the globals of the one before it, and the constructor a program
// makes itself is such a global, so a game loaded again would find its old one.
void RunCallsVM(benchmark::State& state, CBenchGame*& slot, const BytecodeGame& game, double expect)
{
    if (slot == nullptr)
        slot = new CBenchGame(game, true); // kept to the end of the process
    CBenchGame& loaded = *slot;
    if (!loaded.Ok()) {
        state.SkipWithError("the program did not load");
        return;
    }
    auto* self = new CInstance(0, 0, 100001, 0);
    for (auto _ : state) {
        RValue result = RValue_MakeUndefined();
        loaded.Run(&result, self);
        const bool right = result.Kind() == VALUE_REAL && result.real == expect;
        RValue_Free(&result);
        if (!right) {
            state.SkipWithError("wrong result");
            break;
        }
    }
    self->Free();
}

// Runs a Lua twin under `interpreter`; what it prints must be `expect`.
void RunCallsLua(benchmark::State& state, const char* interpreter, const char* program, const char* expect)
{
    Bench_RunInterpreter(state, interpreter, program, expect);
}

// scr_fib(n) { var a = n; if (a < 2) return a; return scr_fib(a - 1) + scr_fib(a - 2); }
CBytecode FibWithALocal()
{
    CBytecode fib;
    const int recurse = fib.Label();
    fib.PushVar(kArguments, "argument0").PopVar(kLocal, "a", V);
    fib.PushVar(kLocal, "a").PushImm(2).Compare(Lt, I, V).Bf(recurse);
    fib.PushVar(kLocal, "a").Ret(V);
    fib.Mark(recurse);
    fib.PushVar(kLocal, "a").PushImm(1).Binary(Sub, I, V).Call("scr_fib", 1);
    fib.PushVar(kLocal, "a").PushImm(2).Binary(Sub, I, V).Call("scr_fib", 1);
    fib.Binary(Add, V, V).Ret(V);
    return fib;
}

// scr_fib(n) { var a = n; if (a < 2) return a; return scr_fib(a - 1) + scr_fib(a - 2); }
// with flags 0, so each of the 1.35 million calls makes a Locals object.
void BM_CallsVM_FibLocal30(benchmark::State& state)
{
    const CBytecode fib = FibWithALocal();
    CBytecode main;
    main.PushImm(30).Convert(I, V).Call("scr_fib", 1).Ret(V);
    static CBenchGame* loaded = nullptr;
    RunCallsVM(state, loaded, CallsGame(main, {{"calls_fib", fib, 1, 1, 0}}, {{"scr_fib", 1}}), 832040);
}
BENCHMARK(BM_CallsVM_FibLocal30)->Unit(benchmark::kMillisecond);

// The same scr_fib in a game whose other code has state.range(0) local names (one code block
// holding them all, so the data file's local count says so too, as a compiler writes it): the
// cost of a call must not grow with the locals other blocks have.
void BM_CallsVM_FibLocal30_ManyNames(benchmark::State& state)
{
    const int names = static_cast<int>(state.range(0));
    const CBytecode fib = FibWithALocal();
    CBytecode other; // var l0 = 0, l1 = 1, ...; sum them
    for (int i = 0; i < names; ++i)
        other.PushImm(static_cast<int16_t>(i)).PopVar(kLocal, "l" + std::to_string(i), I);
    other.PushImm(0);
    for (int i = 0; i < names; ++i)
        other.PushVar(kLocal, "l" + std::to_string(i)).Binary(Add, V, i == 0 ? I : V);
    other.Popz(V).Exit();
    CBytecode main;
    main.PushImm(30).Convert(I, V).Call("scr_fib", 1).Ret(V);
    BytecodeGame game = CallsGame(
        main, {{"calls_fib", fib, 1, 1, 0}, {"calls_other", other, static_cast<uint16_t>(names), 0, 0}},
        {{"scr_fib", 1}, {"scr_other", 2}});
    game.localVariableCount = names;
    static std::map<int, CBenchGame*> loaded;
    RunCallsVM(state, loaded[names], game, 832040);
}
BENCHMARK(BM_CallsVM_FibLocal30_ManyNames)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
void BM_CallsLua_FibLocal30(benchmark::State& state) { RunCallsLua(state, "lua5.4", "fib_local.lua", "832040"); }
BENCHMARK(BM_CallsLua_FibLocal30)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CallsLuaJit_FibLocal30(benchmark::State& state)
{
    RunCallsLua(state, "luajit -joff", "fib_local.lua", "832040");
}
BENCHMARK(BM_CallsLuaJit_FibLocal30)->Unit(benchmark::kMillisecond)->UseRealTime();

// function Vec(x, y, z) constructor { self.x = x; self.y = y; self.z = z; }
// function vec_sum() { return self.x + self.y + self.z; }
// global.vsum = method(undefined, vec_sum);
// for (i = 0; i < 200000; i++) { var s = new Vec(i, i + 1, i + 2); total += global.vsum of s (callv) }
void BM_CallsVM_Constructor2e5(benchmark::State& state)
{
    CBytecode vec;
    vec.PushVar(kArguments, "argument0").PopVar(kSelf, "x", V);
    vec.PushVar(kArguments, "argument1").PopVar(kSelf, "y", V);
    vec.PushVar(kArguments, "argument2").PopVar(kSelf, "z", V);
    vec.Exit();
    CBytecode sum;
    sum.PushVar(kSelf, "x").PushVar(kSelf, "y").Binary(Add, V, V).PushVar(kSelf, "z").Binary(Add, V, V).Ret(V);
    CBytecode main;
    main.PushImm(0).PopVar(kLocal, "total", I);
    main.PushI(kScriptBase + 1).Convert(I, V).Call("@@NullObject@@", 0).Call("method", 2).PopVar(kGlobal, "vsum", V);
    TypedLoop(main, 200000, [](CBytecode& c) {
        c.PushVar(kLocal, "i").PushImm(2).Binary(Add, I, V);
        c.PushVar(kLocal, "i").PushImm(1).Binary(Add, I, V);
        c.PushVar(kLocal, "i");
        c.PushI(kScriptBase + 0).Convert(I, V).Call("@@NewKZLObject@@", 4).PopVar(kLocal, "s", V);
        c.PushVar(kLocal, "total").PushVar(kLocal, "s").PushVar(kGlobal, "vsum").CallValue(0);
        c.Binary(Add, V, V).PopVar(kLocal, "total", V);
    });
    main.PushVar(kLocal, "total").Ret(V);
    static CBenchGame* loaded = nullptr;
    RunCallsVM(state, loaded,
               CallsGame(main, {{"calls_vec", vec, 0, 3, 0}, {"calls_vec_sum", sum, 0, 0, 0}},
                         {{"Vec", static_cast<int32_t>(0x80000001u)}, {"vec_sum", 2}}),
               60000300000.0);
}
BENCHMARK(BM_CallsVM_Constructor2e5)->Unit(benchmark::kMillisecond);
void BM_CallsLua_Constructor2e5(benchmark::State& state)
{
    RunCallsLua(state, "lua5.4", "constructor.lua", "60000300000");
}
BENCHMARK(BM_CallsLua_Constructor2e5)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CallsLuaJit_Constructor2e5(benchmark::State& state)
{
    RunCallsLua(state, "luajit -joff", "constructor.lua", "60000300000");
}
BENCHMARK(BM_CallsLuaJit_Constructor2e5)->Unit(benchmark::kMillisecond)->UseRealTime();

// self.step = 1; function add(a) { return a + self.step; }
// for (i = 0; i < 1000000; i++) { var m = method(self, add); total += m(i); }
void BM_CallsVM_MethodValues1e6(benchmark::State& state)
{
    CBytecode add;
    add.PushVar(kArguments, "argument0").PushVar(kSelf, "step").Binary(Add, V, V).Ret(V);
    CBytecode main;
    main.PushImm(1).PopVar(kSelf, "step", I);
    main.PushImm(0).PopVar(kLocal, "total", I);
    TypedLoop(main, 1000000, [](CBytecode& c) {
        c.PushI(kScriptBase + 0).Convert(I, V).Call("@@This@@", 0).Call("method", 2).PopVar(kLocal, "m", V);
        c.PushVar(kLocal, "total");
        c.PushVar(kLocal, "i").Call("@@This@@", 0).PushVar(kLocal, "m").CallValue(1);
        c.Binary(Add, V, V).PopVar(kLocal, "total", V);
    });
    main.PushVar(kLocal, "total").Ret(V);
    static CBenchGame* loaded = nullptr;
    RunCallsVM(state, loaded, CallsGame(main, {{"calls_add", add, 0, 1, 0}}, {{"add", 1}}), 500000500000.0);
}
BENCHMARK(BM_CallsVM_MethodValues1e6)->Unit(benchmark::kMillisecond);
void BM_CallsLua_MethodValues1e6(benchmark::State& state)
{
    RunCallsLua(state, "lua5.4", "method_values.lua", "500000500000");
}
BENCHMARK(BM_CallsLua_MethodValues1e6)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CallsLuaJit_MethodValues1e6(benchmark::State& state)
{
    RunCallsLua(state, "luajit -joff", "method_values.lua", "500000500000");
}
BENCHMARK(BM_CallsLuaJit_MethodValues1e6)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2,000 instances of an object whose step event (code flags 0: each entry makes its Locals
// object) moves them by their own speeds through the built-in x and y and bounces them off the
// room's edges, run for 300 frames the way the frame's step pass enters event code; the create
// event gives each its speeds from its id. The sum of the positions is checked.
void BM_CallsVM_InstanceSteps(benchmark::State& state)
{
    constexpr int32_t kInstances = 2000, kFrames = 300;
    CBytecode create; // hs = (id mod 7) - 3; vs = (id mod 5) - 2
    create.PushVar(kSelf, "id").PushImm(7).Binary(Mod, I, V).PushImm(3).Binary(Sub, I, V).PopVar(kSelf, "hs", V);
    create.PushVar(kSelf, "id").PushImm(5).Binary(Mod, I, V).PushImm(2).Binary(Sub, I, V).PopVar(kSelf, "vs", V);
    create.Exit();
    CBytecode step; // var nx = x + hs; x = nx; if (x < 0 || x > 1000) hs = -hs; the same for y
    for (const auto& [position, speed, next] : {std::tuple{"x", "hs", "nx"}, std::tuple{"y", "vs", "ny"}}) {
        const int flip = step.Label(), done = step.Label();
        step.PushVar(kSelf, position).PushVar(kSelf, speed).Binary(Add, V, V).PopVar(kLocal, next, V);
        step.PushVar(kLocal, next).PopVar(kSelf, position, V);
        step.PushVar(kSelf, position).PushImm(0).Compare(Lt, I, V).Bt(flip);
        step.PushVar(kSelf, position).PushI(1000).Compare(Gt, I, V).Bf(done);
        step.Mark(flip).PushVar(kSelf, speed).Unary(Neg, V).PopVar(kSelf, speed, V);
        step.Mark(done);
    }
    step.Exit();
    CBytecode main;
    main.Exit();
    BytecodeGame game;
    game.code = {{"calls_main", main, 0, 0, 0}, {"mover_create", create, 8, 0, 0}, {"mover_step", step, 8, 0, 0}};
    TestObject object;
    object.name = "obj_mover";
    object.events = {{EVENT_CREATE, 0, 1}, {EVENT_STEP, 0, 2}};
    game.objects = {object};
    static CBenchGame* loaded = nullptr;
    if (loaded == nullptr)
        loaded = new CBenchGame(game); // kept to the end of the process
    if (!loaded->Ok()) {
        state.SkipWithError("the program did not load");
        return;
    }
    std::vector<CInstance*> instances;
    for (int32_t i = 0; i < kInstances; ++i)
        instances.push_back(new CInstance(float(i % 1000), float((i * 7) % 1000), 100001 + i, 0));
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t i = 0; i < kInstances; ++i) {
            instances[size_t(i)]->m_x = float(i % 1000);
            instances[size_t(i)]->m_y = float((i * 7) % 1000);
            PerformEvent(instances[size_t(i)], instances[size_t(i)], 0, EVENT_CREATE, 0);
        }
        state.ResumeTiming();
        for (int32_t frame = 0; frame < kFrames; ++frame) {
            const VMRunBatch pass; // as the step pass opens one over its walk
            for (CInstance* instance : instances)
                PerformEvent(instance, instance, 0, EVENT_STEP, 0);
        }
        double sum = 0;
        for (CInstance* instance : instances)
            sum += double(instance->m_x) + double(instance->m_y);
        if (sum != 2001318.0) {
            state.SkipWithError(("wrong positions: " + std::to_string(sum)).c_str());
            break;
        }
    }
    for (CInstance* instance : instances)
        instance->Free();
}
BENCHMARK(BM_CallsVM_InstanceSteps)->Unit(benchmark::kMillisecond);
void BM_CallsLua_InstanceSteps(benchmark::State& state)
{
    RunCallsLua(state, "lua5.4", "instance_steps.lua", "2001318");
}
BENCHMARK(BM_CallsLua_InstanceSteps)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CallsLuaJit_InstanceSteps(benchmark::State& state)
{
    RunCallsLua(state, "luajit -joff", "instance_steps.lua", "2001318");
}
BENCHMARK(BM_CallsLuaJit_InstanceSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The interpreters on an empty program: their start-up, to take from the figures above.
void BM_CallsLua_Startup(benchmark::State& state) { RunCallsLua(state, "lua5.4", "empty.lua", ""); }
BENCHMARK(BM_CallsLua_Startup)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CallsLuaJit_Startup(benchmark::State& state) { RunCallsLua(state, "luajit -joff", "empty.lua", ""); }
BENCHMARK(BM_CallsLuaJit_Startup)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
