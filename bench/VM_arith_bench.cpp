// The virtual machine's arithmetic, bit operations, compares and array-of-array elements against
// Lua 5.4 and LuaJIT's interpreter (-joff) on the same programs, written in the forms compilers
// emit: integer constants through pushi, typed counters popped from .i, locals through push.v and
// push.l, globals, statics, instance variables of self and through a value on the stack (-9), an
// array element by a key on the stack (-10), and a[i][j] through pushac, popaf and pushaf. Every
// block keeps its locals in a Locals object (code flags 0). The Lua programs are bench/lua/*.lua
// (the *_jit.lua forms for LuaJIT, which has no integer operators); BM_Lua_Startup and
// BM_LuaJit_Startup are the parts of each Lua figure that are the interpreter's start-up.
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
#include "Runner/Runner_Form.h"
#include "Run/Run_ChunkReaders.h"
#include "Run/Run_Registry.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"
#include "VMBenchGame.h"
#include "support/Bytecode.h"

namespace {

using namespace bc;

void RunVM(benchmark::State& state, const CBytecode& main, double expect)
{
    BytecodeGame game;
    game.code.push_back({"bench_main", main, 16, 0, 0});
    TestObject object;
    object.name = "obj_bench";
    game.objects = {object};
    CBenchGame loaded(game);
    if (!loaded.Ok()) {
        state.SkipWithError("the program did not load");
        return;
    }
    auto* self = new CInstance(0, 0, 100001, 0); // an instance of the game's first object
    for (auto _ : state) {
        RValue result = RValue_MakeUndefined();
        loaded.Run(&result, self);
        const double value = result.Kind() == VALUE_REAL ? result.real : -1;
        if (value != expect) {
            state.SkipWithError("wrong result");
            break;
        }
        RValue_Free(&result);
        benchmark::DoNotOptimize(value);
    }
    self->Free();
}

// The Lua programs run in a child process, so their iterations are counted by wall time.
void RunLua(benchmark::State& state, const char* interpreter, const std::string& program)
{
    Bench_RunInterpreter(state, interpreter, program);
}

// for (var counter = 0; counter < n; counter++) { body } as compilers emit it: the counter set
// from pushi through pop.v.i, the bound an immediate, the typed compare and the integer step.
void Loop(CBytecode& c, const std::string& counter, int16_t n, const std::function<void(CBytecode&)>& body)
{
    const int top = c.Label(), done = c.Label();
    c.PushImm(0).PopVar(kLocal, counter, I);
    c.Mark(top).PushVar(kLocal, counter).PushImm(n).Compare(Lt, I, V).Bf(done);
    body(c);
    c.PushVar(kLocal, counter).PushImm(1).Binary(Add, I, V).PopVar(kLocal, counter, V);
    c.B(top).Mark(done);
}

// The same with a bound past the immediates' range: push.i with an operand.
void LongLoop(CBytecode& c, const std::string& counter, int32_t n, const std::function<void(CBytecode&)>& body)
{
    const int top = c.Label(), done = c.Label();
    c.PushImm(0).PopVar(kLocal, counter, I);
    c.Mark(top).PushVar(kLocal, counter).PushI(n).Compare(Lt, I, V).Bf(done);
    body(c);
    c.PushVar(kLocal, counter).PushImm(1).Binary(Add, I, V).PopVar(kLocal, counter, V);
    c.B(top).Mark(done);
}

// grid[i] then [j] read through two pushaf.
void PushGridCell(CBytecode& c)
{
    c.PushVar(kLocal, "grid").PushVar(kLocal, "i").Convert(V, I).Break(-2);
    c.PushVar(kLocal, "j").Convert(V, I).Break(-2);
}

// var grid = []; grid[i][j] = ((i * 31 + j) mod 17) ^ ((i << 3) | (j & 7)) for 1000 x 1000, then
// sum += (grid[i][j] div 3) & 255 and sum += (cell mod 5) | ((cell & 3) << 2) over all of it.
void BM_VM_GridBits1e6(benchmark::State& state)
{
    CBytecode main;
    main.Call("@@NewKZLArray@@", 0).PopVar(kLocal, "grid", V);
    Loop(main, "i", 1000, [](CBytecode& c) {
        Loop(c, "j", 1000, [](CBytecode& b) {
            b.PushVar(kLocal, "i").PushImm(31).Binary(Mul, I, V).PushVar(kLocal, "j").Binary(Add, V, V);
            b.PushImm(17).Binary(Mod, I, V);
            b.PushVar(kLocal, "i").PushImm(3).Binary(Shl, I, V).PushVar(kLocal, "j").PushImm(7).Binary(And, I, V);
            b.Binary(Or, V, V).Binary(Xor, V, V);
            // The element assignment: the value, the outer array, pushac of i, popaf of j.
            b.PushVar(kLocal, "grid").PushVar(kLocal, "i").Convert(V, I).Break(-4);
            b.PushVar(kLocal, "j").Convert(V, I).Break(-3);
        });
    });
    main.PushImm(0).PopVar(kLocal, "sum", I);
    Loop(main, "i", 1000, [](CBytecode& c) {
        Loop(c, "j", 1000, [](CBytecode& b) {
            b.PushVar(kLocal, "sum");
            PushGridCell(b);
            b.PushImm(3).Binary(Rem, I, V).PushImm(255).Binary(And, I, V).Binary(Add, V, V).PopVar(kLocal, "sum", V);
        });
    });
    Loop(main, "i", 1000, [](CBytecode& c) {
        Loop(c, "j", 1000, [](CBytecode& b) {
            PushGridCell(b);
            b.PopVar(kLocal, "cell", V);
            b.PushLocalById("sum").PushLocalById("cell").PushImm(5).Binary(Mod, I, V);
            b.PushLocalById("cell").PushImm(3).Binary(And, I, V).PushImm(2).Binary(Shl, I, V).Binary(Or, V, V);
            b.Binary(Add, V, V).PopVar(kLocal, "sum", V);
        });
    });
    main.PushVar(kLocal, "sum").Ret(V);
    RunVM(state, main, 132113388);
}
BENCHMARK(BM_VM_GridBits1e6)->Unit(benchmark::kMillisecond);
void BM_Lua_GridBits1e6(benchmark::State& state) { RunLua(state, "lua5.4", "grid_bits.lua"); }
BENCHMARK(BM_Lua_GridBits1e6)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LuaJit_GridBits1e6(benchmark::State& state) { RunLua(state, "luajit -joff", "grid_bits_jit.lua"); }
BENCHMARK(BM_LuaJit_GridBits1e6)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2e6 turns mixing int64, int32 and real operands:
//   global.h = (global.h * 31 + 7) & 16777215            (an int64 value throughout)
//   t = (global.h ^ i) mod 1000
//   if (t < 500) s += me.x else s -= (global.h >> 3) & 1  (me.x: self's built-in x through -9)
//   if (global.h > i * 2) static c += 1
//   q = i div 3                                           (an int32 through conv.v.i and pop.v.i)
//   s = s - (q & 3) + (~t & 1)
//   s += lut[$ i & 7]                                     (the element by a key on the stack, -10)
// and returns s + c.
void BM_VM_MixedArith2e6(benchmark::State& state)
{
    CBytecode main;
    main.PushL(7).Convert(L, V).PopVar(kGlobal, "h", V);
    main.PushImm(5).PopVar(kSelf, "x", I);
    main.PushImm(0).PopVar(kStatic, "c", I);
    main.PushImm(0).PopVar(kLocal, "s", I);
    main.PushVar(kSelf, "id").PopVar(kLocal, "me", V);
    for (const int16_t k : {6, 2, 9, 5, 1, 4, 1, 3})
        main.PushImm(k).Convert(I, V);
    main.Call("@@NewKZLArray@@", 8).PopVar(kLocal, "lut", V);
    LongLoop(main, "i", 2000000, [](CBytecode& c) {
        c.PushVar(kGlobal, "h").PushImm(31).Binary(Mul, I, V).PushImm(7).Binary(Add, I, V);
        c.PushI(16777215).Binary(And, I, V).PopVar(kGlobal, "h", V);
        c.PushGlobalById("h").PushVar(kLocal, "i").Binary(Xor, V, V).PushImm(1000).Binary(Mod, I, V);
        c.PopVar(kLocal, "t", V);
        const int otherwise = c.Label(), joined = c.Label(), skip = c.Label();
        c.PushVar(kLocal, "t").PushImm(500).Compare(Lt, I, V).Bf(otherwise);
        c.PushVar(kLocal, "s").PushVar(kLocal, "me").PushVar(kStackTarget, "x").Binary(Add, V, V);
        c.PopVar(kLocal, "s", V).B(joined);
        c.Mark(otherwise).PushVar(kLocal, "s").PushVar(kGlobal, "h").PushImm(3).Binary(Shr, I, V);
        c.PushImm(1).Binary(And, I, V).Binary(Sub, V, V).PopVar(kLocal, "s", V);
        c.Mark(joined);
        c.PushVar(kGlobal, "h").PushVar(kLocal, "i").PushImm(2).Binary(Mul, I, V).Compare(Gt, V, V).Bf(skip);
        c.PushVar(kStatic, "c").PushImm(1).Binary(Add, I, V).PopVar(kStatic, "c", V);
        c.Mark(skip);
        c.PushVar(kLocal, "i").PushImm(3).Binary(Rem, I, V).Convert(V, I).PopVar(kLocal, "q", I);
        c.PushVar(kLocal, "s").PushVar(kLocal, "q").PushImm(3).Binary(And, I, V).Binary(Sub, V, V);
        c.PushVar(kLocal, "t").Unary(Not, V).PushImm(1).Binary(And, I, V).Binary(Add, V, V);
        c.PopVar(kLocal, "s", V);
        c.PushVar(kLocal, "s").PushVar(kLocal, "i").PushImm(7).Binary(And, I, V);
        c.PushVar(kLocal, "lut").PushVar(kStackKey, "lut").Binary(Add, V, V).PopVar(kLocal, "s", V);
    });
    main.PushVar(kLocal, "s").PushVar(kStatic, "c").Binary(Add, V, V).Ret(V);
    RunVM(state, main, 13510031);
}
BENCHMARK(BM_VM_MixedArith2e6)->Unit(benchmark::kMillisecond);
void BM_Lua_MixedArith2e6(benchmark::State& state) { RunLua(state, "lua5.4", "mixed_arith.lua"); }
BENCHMARK(BM_Lua_MixedArith2e6)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LuaJit_MixedArith2e6(benchmark::State& state) { RunLua(state, "luajit -joff", "mixed_arith_jit.lua"); }
BENCHMARK(BM_LuaJit_MixedArith2e6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuaJit_Startup(benchmark::State& state) { RunLua(state, "luajit -joff", "empty.lua"); }
BENCHMARK(BM_LuaJit_Startup)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
