// The virtual machine against Lua 5.4 on the same programs: recursive fib(30), 3e7 float
// additions, 3e5 string concatenations, filling and summing an array of 3e6 elements, and the
// shapes a compiler emits for ordinary scripts: fib reading argument0 by its built-in name, a
// local and a global counter updated with integer constants and typed compares, an instance
// variable of self updated the same way, and a built-in called a million times. The VM programs
// are written with the test assembler and loaded through the engine's own data-file path; the
// Lua programs (bench/lua/*.lua) run in lua5.4 beside them, and BM_Lua_Startup is the part of
// each Lua figure that is the interpreter's start-up.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/RValue.h"
#include "Code/Variable_BuiltIn.h"
#include "Instance/Instance.h"
#include "Runner/Runner_Chunks.h"
#include "Run/Run_ChunkReaders.h"
#include "Runner/Runner_Form.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"
#include "VMBenchGame.h"
#include "support/Bytecode.h"
#include "Run/Run_Registry.h"

namespace {

using namespace bc;

BytecodeGame Game(const CBytecode& main, std::vector<BytecodeEntry> more = {},
                  std::vector<std::pair<std::string, int32_t>> scripts = {})
{
    BytecodeGame game;
    game.code.push_back({"bench_main", main, 8, 0, 0});
    for (BytecodeEntry& e : more)
        game.code.push_back(std::move(e));
    game.scripts = std::move(scripts);
    return game;
}

// while (i < n) { body; i = i + 1 }
void Loop(CBytecode& c, double n, const std::function<void(CBytecode&)>& body) { c.CountedLoop("i", n, body); }

// With `withSelf` the program runs on an instance of the game's first object.
void RunVM(benchmark::State& state, const BytecodeGame& game, double expect, bool withSelf = false)
{
    CBenchGame loaded(game);
    if (!loaded.Ok()) {
        state.SkipWithError("the program did not load");
        return;
    }
    CInstance* self = withSelf ? new CInstance(0, 0, 100001, 0) : nullptr;
    for (auto _ : state) {
        RValue result = RValue_MakeUndefined();
        loaded.Run(&result, self);
        const double value = result.Kind() == VALUE_STRING ? 0 : result.real;
        if (result.Kind() != VALUE_STRING && value != expect)
            state.SkipWithError("wrong result");
        RValue_Free(&result);
        benchmark::DoNotOptimize(value);
    }
    if (self != nullptr)
        self->Free();
}

void RunLua(benchmark::State& state, const char* program) { Bench_RunInterpreter(state, "lua5.4", program); }

void BM_VM_Fib30(benchmark::State& state)
{
    CBytecode fib;
    const int recurse = fib.Label();
    fib.PushArg(0).PushD(2).Compare(Lt, D, V).Bf(recurse).PushArg(0).Ret(V);
    fib.Mark(recurse);
    fib.PushArg(0).PushD(1).Binary(Sub, D, V).Call("scr_fib", 1);
    fib.PushArg(0).PushD(2).Binary(Sub, D, V).Call("scr_fib", 1);
    fib.Binary(Add, V, V).Ret(V);
    CBytecode main;
    main.PushD(30).Convert(D, V).Call("scr_fib", 1).Ret(V);
    RunVM(state, Game(main, {{"bench_fib", fib, 0, 1, 4}}, {{"scr_fib", 1}}), 832040);
}
BENCHMARK(BM_VM_Fib30)->Unit(benchmark::kMillisecond);
void BM_Lua_Fib30(benchmark::State& state) { RunLua(state, "fib.lua"); }
BENCHMARK(BM_Lua_Fib30)->Unit(benchmark::kMillisecond);

// fib(30) as a compiler emits it: argument0 read by its name (instance code -15), the
// constants pushed as integers and compared and subtracted by the typed forms.
void BM_VM_Fib30ByArgumentName(benchmark::State& state)
{
    CBytecode fib;
    const int recurse = fib.Label();
    fib.PushVar(kArguments, "argument0").PushImm(2).Compare(Lt, I, V).Bf(recurse);
    fib.PushVar(kArguments, "argument0").Ret(V);
    fib.Mark(recurse);
    fib.PushVar(kArguments, "argument0").PushImm(1).Binary(Sub, I, V).Call("scr_fib", 1);
    fib.PushVar(kArguments, "argument0").PushImm(2).Binary(Sub, I, V).Call("scr_fib", 1);
    fib.Binary(Add, V, V).Ret(V);
    CBytecode main;
    main.PushImm(30).Convert(I, V).Call("scr_fib", 1).Ret(V);
    RunVM(state, Game(main, {{"bench_fib", fib, 0, 1, 4}}, {{"scr_fib", 1}}), 832040);
}
BENCHMARK(BM_VM_Fib30ByArgumentName)->Unit(benchmark::kMillisecond);

// global.g = 0; for 1e7 turns of a local counter: global.g = global.g + 1.
void BM_VM_GlobalCounter1e7(benchmark::State& state)
{
    CBytecode main;
    main.PushImm(0).PopVar(kGlobal, "g", I);
    TypedLoop(main, 10000000,
              [](CBytecode& c) { c.PushVar(kGlobal, "g").PushImm(1).Binary(Add, I, V).PopVar(kGlobal, "g", V); });
    main.PushVar(kGlobal, "g").Ret(V);
    RunVM(state, Game(main), 1e7);
}
BENCHMARK(BM_VM_GlobalCounter1e7)->Unit(benchmark::kMillisecond);
void BM_Lua_GlobalCounter1e7(benchmark::State& state) { RunLua(state, "global_counter.lua"); }
BENCHMARK(BM_Lua_GlobalCounter1e7)->Unit(benchmark::kMillisecond)->UseRealTime();

// self.count = 0; for 1e7 turns of a local counter: self.count = self.count + 1, on an instance.
void BM_VM_SelfCounter1e7(benchmark::State& state)
{
    CBytecode main;
    main.PushImm(0).PopVar(kSelf, "count", I);
    TypedLoop(main, 10000000,
              [](CBytecode& c) { c.PushVar(kSelf, "count").PushImm(1).Binary(Add, I, V).PopVar(kSelf, "count", V); });
    main.PushVar(kSelf, "count").Ret(V);
    BytecodeGame game = Game(main);
    TestObject object;
    object.name = "obj_bench";
    game.objects = {object};
    RunVM(state, game, 1e7, true);
}
BENCHMARK(BM_VM_SelfCounter1e7)->Unit(benchmark::kMillisecond);
void BM_Lua_SelfCounter1e7(benchmark::State& state) { RunLua(state, "self_counter.lua"); }
BENCHMARK(BM_Lua_SelfCounter1e7)->Unit(benchmark::kMillisecond)->UseRealTime();

// s = s + abs(i - 500000) for 1e6 turns: a built-in through call.i.
void BM_VM_BuiltinCall1e6(benchmark::State& state)
{
    CBytecode main;
    main.PushImm(0).PopVar(kLocal, "s", I);
    TypedLoop(main, 1000000, [](CBytecode& c) {
        c.PushVar(kLocal, "s").PushVar(kLocal, "i").PushI(500000).Binary(Sub, I, V).Call("abs", 1);
        c.Binary(Add, V, V).PopVar(kLocal, "s", V);
    });
    main.PushVar(kLocal, "s").Ret(V);
    RunVM(state, Game(main), 250000000000.0);
}
BENCHMARK(BM_VM_BuiltinCall1e6)->Unit(benchmark::kMillisecond);
void BM_Lua_BuiltinCall1e6(benchmark::State& state) { RunLua(state, "builtin_call.lua"); }
BENCHMARK(BM_Lua_BuiltinCall1e6)->Unit(benchmark::kMillisecond)->UseRealTime();

// lua5.4 on an empty program: its start-up, to take from the figures above. The Lua programs
// run in a child process, so their iterations are counted by wall time.
void BM_Lua_Startup(benchmark::State& state) { RunLua(state, "empty.lua"); }
BENCHMARK(BM_Lua_Startup)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1e4 values thrown by a called script over a string of its own and caught over a string of the
// caller's: the unwind path (the throw, the frame popped, the items released by the code's shape).
void BM_VM_CaughtThrow1e4(benchmark::State& state)
{
    CBytecode thrower;
    thrower.PushS("y").PushArg(0).Call("@@throw@@", 1).Popz(V).Popz(S).PushD(0).Convert(D, V).Ret(V);
    CBytecode main;
    main.PushD(0).PopVar(kLocal, "s", D);
    Loop(main, 1e4, [](CBytecode& c) {
        const int caught = c.Label(), end = c.Label();
        c.TryHook(caught, -1);
        c.PushS("x").PushD(1).Convert(D, V).Call("scr_throw", 1).Popz(V).Popz(S);
        c.Call("@@try_unhook@@", 0).Popz(V).B(end);
        c.Mark(caught).Popz(V).Call("@@try_unhook@@", 0).Popz(V).Call("@@finish_catch@@", 0).Popz(V);
        c.PushVar(kLocal, "s").PushD(1).Binary(Add, D, V).PopVar(kLocal, "s", V);
        c.Mark(end);
    });
    main.PushVar(kLocal, "s").Ret(V);
    RunVM(state, Game(main, {{"bench_throw", thrower, 0, 1, 4}}, {{"scr_throw", 1}}), 1e4);
}
BENCHMARK(BM_VM_CaughtThrow1e4)->Unit(benchmark::kMillisecond);

void BM_VM_FloatAdd3e7(benchmark::State& state)
{
    CBytecode main;
    main.PushD(0).PopVar(kLocal, "s", D);
    Loop(main, 3e7, [](CBytecode& c) { c.PushVar(kLocal, "s").PushD(1.5).Binary(Add, D, V).PopVar(kLocal, "s", V); });
    main.PushVar(kLocal, "s").Ret(V);
    RunVM(state, Game(main), 45e6);
}
BENCHMARK(BM_VM_FloatAdd3e7)->Unit(benchmark::kMillisecond);
void BM_Lua_FloatAdd3e7(benchmark::State& state) { RunLua(state, "float_add.lua"); }
BENCHMARK(BM_Lua_FloatAdd3e7)->Unit(benchmark::kMillisecond);

void BM_VM_Concat3e5(benchmark::State& state)
{
    CBytecode main;
    main.PushS("").PopVar(kLocal, "s", S);
    Loop(main, 3e5, [](CBytecode& c) { c.PushVar(kLocal, "s").PushS("x").Binary(Add, S, V).PopVar(kLocal, "s", V); });
    main.PushVar(kLocal, "s").Call("string_length", 1).Ret(V);
    RunVM(state, Game(main), 3e5);
}
BENCHMARK(BM_VM_Concat3e5)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_Lua_Concat3e5(benchmark::State& state) { RunLua(state, "concat.lua"); }
BENCHMARK(BM_Lua_Concat3e5)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_VM_ArrayFillSum3e6(benchmark::State& state)
{
    CBytecode main;
    Loop(main, 3e6, [](CBytecode& c) {
        c.PushVar(kLocal, "i").PushVar(kLocal, "i").Convert(V, I).PopVar(kLocal, "a", V, Indexed);
    });
    main.PushD(0).PopVar(kLocal, "sum", D);
    Loop(main, 3e6, [](CBytecode& c) {
        c.PushVar(kLocal, "sum").PushVar(kLocal, "i").Convert(V, I).PushVar(kLocal, "a", Indexed);
        c.Binary(Add, V, V).PopVar(kLocal, "sum", V);
    });
    main.PushVar(kLocal, "sum").Ret(V);
    RunVM(state, Game(main), 4499998500000.0);
}
BENCHMARK(BM_VM_ArrayFillSum3e6)->Unit(benchmark::kMillisecond);
void BM_Lua_ArrayFillSum3e6(benchmark::State& state) { RunLua(state, "array.lua"); }
BENCHMARK(BM_Lua_ArrayFillSum3e6)->Unit(benchmark::kMillisecond);

// The kind check every block passes before it first runs, on blocks of n instructions in three
// forms: n pushes, one dup of all of them and 2n drops (a stack n deep, of numbers or of values),
// and n/8 branches whose two arms leave a value of different origin that the join drops (shapes
// merging n/8 times).
// The check is linear: the time per instruction stays flat as n grows.
VMBuffer* KindCheckBuffer(const std::vector<uint32_t>& words)
{
    auto* buffer = new VMBuffer();
    buffer->code = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(words.data()));
    buffer->size = static_cast<int32_t>(words.size() * 4);
    return buffer;
}

void RunKindCheck(benchmark::State& state, const CBytecode& code, int64_t instructions)
{
    const std::vector<uint32_t> words = code.Words();
    for (auto _ : state) {
        VMBuffer* buffer = KindCheckBuffer(words);
        char why[160];
        if (!VM_CheckStackKinds(buffer, 0, why, sizeof why))
            state.SkipWithError(why);
        VM_ReleaseTables(buffer);
        delete buffer;
    }
    state.SetItemsProcessed(state.iterations() * instructions);
}

void BM_VM_KindCheckDeepStack(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    CBytecode code;
    for (int32_t k = 0; k < n; ++k)
        code.PushD(k);
    code.Dup(D, n - 1);
    for (int32_t k = 0; k < 2 * n; ++k)
        code.Popz(D);
    RunKindCheck(state, code, 3 * int64_t{n} + 1);
}
BENCHMARK(BM_VM_KindCheckDeepStack)->Arg(2000)->Arg(8000)->Arg(32768)->Unit(benchmark::kMillisecond);

// The same with values: the dup reads n whole values, and a value call takes all 2n of them.
void BM_VM_KindCheckDeepValues(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    CBytecode code;
    for (int32_t k = 0; k < n; ++k)
        code.PushD(k).Convert(D, V);
    code.Dup(V, n - 1).CallValue(2 * n - 2).Popz(V); // (a method, its self and the rest)
    RunKindCheck(state, code, 2 * int64_t{n} + 3);
}
BENCHMARK(BM_VM_KindCheckDeepValues)->Arg(2000)->Arg(32768)->Unit(benchmark::kMillisecond);

void BM_VM_KindCheckBranches(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    CBytecode code;
    code.PushD(0).Convert(D, V); // kept under every branch
    for (int32_t k = 0; k < n / 8; ++k) {
        const int other = code.Label(), join = code.Label();
        code.PushB(true).Bt(other).PushD(1).Convert(D, V).B(join);
        code.Mark(other).PushD(2).Convert(D, V);
        code.Mark(join).Popz(V);
    }
    code.Popz(V);
    RunKindCheck(state, code, n);
}
BENCHMARK(BM_VM_KindCheckBranches)->Arg(8000)->Arg(32768)->Arg(262144)->Unit(benchmark::kMillisecond);

} // namespace
