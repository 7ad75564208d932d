// Text, ds structures and access by name, as a compiler emits game code for them, against Lua 5.4
// (and LuaJIT with its compiler off) on the same work:
// - Text: a 3e5-character text walked with string_char_at and string_ord_at under a loop bound of
//   string_length, its characters concatenated one by one into a new text, which then goes
//   through string_replace_all and string_upper.
// - DsMapList: 1e5 string keys set, found and deleted in a ds_map, then 1e5 values pushed on a
//   ds_list and popped off its end.
// - ByName: 1e6 turns of variable_struct_get/set, st[$ key] (which compiles to the same
//   built-ins), st.field through a stack target, then 1e5 for-in walks over the struct's names.
// The VM programs are written with the test assembler and loaded through the engine's data-file
// path; the Lua programs (bench/lua/text_*.lua) run in child processes, and the *_Startup
// figures are the interpreters' start-up, to take from theirs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/RValue.h"
#include "Code/Variable_BuiltIn.h"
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
    CBenchGame loaded(game);
    if (!loaded.Ok()) {
        state.SkipWithError("the program did not load");
        return;
    }
    for (auto _ : state) {
        RValue result = RValue_MakeUndefined();
        const bool ran = loaded.Run(&result);
        const double value = result.Kind() == VALUE_REAL ? result.real : -1;
        RValue_Free(&result);
        if (!ran || value != expect) {
            state.SkipWithError(("wrong result " + std::to_string(value)).c_str());
            break;
        }
    }
}

void RunInterpreter(benchmark::State& state, const char* interpreter, const char* program)
{
    Bench_RunInterpreter(state, interpreter, program);
}

// Local i counts from 0 while i < bound, where `bound` pushes the bound as a value.
template <typename Bound, typename Body>
void CountUp(CBytecode& c, const char* counter, Bound bound, Body body)
{
    const int top = c.Label(), done = c.Label();
    c.PushImm(0).PopVar(kLocal, counter, I);
    c.Mark(top).PushVar(kLocal, counter);
    bound(c);
    c.Compare(Lt, V, V).Bf(done);
    body(c);
    c.PushVar(kLocal, counter).PushImm(1).Binary(Add, I, V).PopVar(kLocal, counter, V);
    c.B(top).Mark(done);
}

auto Bound(int32_t n)
{
    return [n](CBytecode& c) { c.PushI(n).Convert(I, V); };
}

// i + 1 as a value.
void NextIndex(CBytecode& c, const char* counter) { c.PushVar(kLocal, counter).PushImm(1).Binary(Add, I, V); }

// "k" + string(i)
void KeyOf(CBytecode& c) { c.PushS("k").PushVar(kLocal, "i").Call("string", 1).Binary(Add, V, S); }

void BM_VM_Text3e5(benchmark::State& state)
{
    CBytecode c;
    // t = string_repeat("abcdefghij", 30000); out = ""; n = 0
    c.PushImm(30000).Convert(I, V).PushS("abcdefghij").Convert(S, V).Call("string_repeat", 2).PopVar(kLocal, "t", V);
    c.PushS("").PopVar(kLocal, "out", S);
    c.PushImm(0).PopVar(kLocal, "n", I);
    CountUp(
        c, "i", [](CBytecode& b) { b.PushVar(kLocal, "t").Call("string_length", 1); },
        [](CBytecode& b) {
            // if (string_ord_at(t, i + 1) == 97) n = n + 1
            const int skip = b.Label();
            NextIndex(b, "i");
            b.PushVar(kLocal, "t").Call("string_ord_at", 2).PushImm(97).Compare(Eq, I, V).Bf(skip);
            b.PushVar(kLocal, "n").PushImm(1).Binary(Add, I, V).PopVar(kLocal, "n", V);
            b.Mark(skip);
            // out = out + string_char_at(t, i + 1)
            b.PushVar(kLocal, "out");
            NextIndex(b, "i");
            b.PushVar(kLocal, "t").Call("string_char_at", 2).Binary(Add, V, V).PopVar(kLocal, "out", V);
        });
    // out = string_upper(string_replace_all(out, "a", "AA")); return string_length(out) + n
    c.PushS("AA").Convert(S, V).PushS("a").Convert(S, V).PushVar(kLocal, "out").Call("string_replace_all", 3);
    c.Call("string_upper", 1).PopVar(kLocal, "out", V);
    c.PushVar(kLocal, "out").Call("string_length", 1).PushVar(kLocal, "n").Binary(Add, V, V).Ret(V);
    RunVM(state, c, 360000);
}
BENCHMARK(BM_VM_Text3e5)->Unit(benchmark::kMillisecond);
void BM_Lua_Text3e5(benchmark::State& state) { RunInterpreter(state, "lua5.4", "text_text.lua"); }
BENCHMARK(BM_Lua_Text3e5)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LuaJitOff_Text3e5(benchmark::State& state) { RunInterpreter(state, "luajit -joff", "text_text.lua"); }
BENCHMARK(BM_LuaJitOff_Text3e5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VM_DsMapList1e5(benchmark::State& state)
{
    constexpr int32_t n = 100000;
    CBytecode c;
    c.Call("ds_map_create", 0).PopVar(kLocal, "m", V);
    // ds_map_set(m, "k" + string(i), i)
    CountUp(c, "i", Bound(n), [](CBytecode& b) {
        b.PushVar(kLocal, "i");
        KeyOf(b);
        b.PushVar(kLocal, "m").Call("ds_map_set", 3).Popz(V);
    });
    // s = s + ds_map_find_value(m, "k" + string(i))
    c.PushImm(0).PopVar(kLocal, "s", I);
    CountUp(c, "i", Bound(n), [](CBytecode& b) {
        b.PushVar(kLocal, "s");
        KeyOf(b);
        b.PushVar(kLocal, "m").Call("ds_map_find_value", 2).Binary(Add, V, V).PopVar(kLocal, "s", V);
    });
    // ds_map_delete(m, "k" + string(i))
    CountUp(c, "i", Bound(n), [](CBytecode& b) {
        KeyOf(b);
        b.PushVar(kLocal, "m").Call("ds_map_delete", 2).Popz(V);
    });
    // l = ds_list_create(); ds_list_add(l, i) for each i
    c.Call("ds_list_create", 0).PopVar(kLocal, "l", V);
    CountUp(c, "i", Bound(n),
            [](CBytecode& b) { b.PushVar(kLocal, "i").PushVar(kLocal, "l").Call("ds_list_add", 2).Popz(V); });
    // last = ds_list_size(l) - 1; s = s + ds_list_find_value(l, last); ds_list_delete(l, last)
    CountUp(c, "i", Bound(n), [](CBytecode& b) {
        b.PushVar(kLocal, "l").Call("ds_list_size", 1).PushImm(1).Binary(Sub, I, V).PopVar(kLocal, "last", V);
        b.PushVar(kLocal, "s").PushVar(kLocal, "last").PushVar(kLocal, "l").Call("ds_list_find_value", 2);
        b.Binary(Add, V, V).PopVar(kLocal, "s", V);
        b.PushVar(kLocal, "last").PushVar(kLocal, "l").Call("ds_list_delete", 2).Popz(V);
    });
    // return s + ds_map_size(m) + ds_list_size(l), the structures destroyed
    c.PushVar(kLocal, "s").PushVar(kLocal, "m").Call("ds_map_size", 1).Binary(Add, V, V);
    c.PushVar(kLocal, "l").Call("ds_list_size", 1).Binary(Add, V, V).PopVar(kLocal, "s", V);
    c.PushVar(kLocal, "m").Call("ds_map_destroy", 1).Popz(V);
    c.PushVar(kLocal, "l").Call("ds_list_destroy", 1).Popz(V);
    c.PushVar(kLocal, "s").Ret(V);
    RunVM(state, c, 2.0 * (n - 1) * n / 2);
}
BENCHMARK(BM_VM_DsMapList1e5)->Unit(benchmark::kMillisecond);
void BM_Lua_DsMapList1e5(benchmark::State& state) { RunInterpreter(state, "lua5.4", "text_ds.lua"); }
BENCHMARK(BM_Lua_DsMapList1e5)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LuaJitOff_DsMapList1e5(benchmark::State& state) { RunInterpreter(state, "luajit -joff", "text_ds.lua"); }
BENCHMARK(BM_LuaJitOff_DsMapList1e5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VM_ByName1e6(benchmark::State& state)
{
    CBytecode c;
    // st = {a: 0, b: 0, c: 0}
    c.PushImm(0).Convert(I, V).PushS("c").Convert(S, V).PushImm(0).Convert(I, V).PushS("b").Convert(S, V);
    c.PushImm(0).Convert(I, V).PushS("a").Convert(S, V).Call("@@NewObject@@", 6).PopVar(kLocal, "st", V);
    CountUp(c, "i", Bound(1000000), [](CBytecode& b) {
        // variable_struct_set(st, "a", variable_struct_get(st, "a") + 1)
        b.PushS("a").Convert(S, V).PushVar(kLocal, "st").Call("variable_struct_get", 2).PushImm(1).Binary(Add, I, V);
        b.PushS("a").Convert(S, V).PushVar(kLocal, "st").Call("variable_struct_set", 3).Popz(V);
        // st[$ "b"] = st[$ "b"] + 2
        b.PushS("b").Convert(S, V).PushVar(kLocal, "st").Call("variable_struct_get", 2).PushImm(2).Binary(Add, I, V);
        b.PushS("b").Convert(S, V).PushVar(kLocal, "st").Call("variable_struct_set", 3).Popz(V);
        // st.c = st.a + st.b - i
        b.PushVar(kLocal, "st").PushVar(kStackTarget, "a").PushVar(kLocal, "st").PushVar(kStackTarget, "b");
        b.Binary(Add, V, V).PushVar(kLocal, "i").Binary(Sub, V, V);
        b.PushVar(kLocal, "st").PopVar(kStackTarget, "c", V);
    });
    // for (k in st) s += st[$ k], 1e5 times: names = variable_struct_get_names(st), then by index
    c.PushImm(0).PopVar(kLocal, "s", I);
    CountUp(c, "j", Bound(100000), [](CBytecode& b) {
        b.PushVar(kLocal, "st").Call("variable_struct_get_names", 1).PopVar(kLocal, "names", V);
        CountUp(
            b, "k", [](CBytecode& x) { x.PushVar(kLocal, "names").Call("array_length", 1); },
            [](CBytecode& x) {
                x.PushVar(kLocal, "s");
                x.PushVar(kLocal, "k").Convert(V, I).PushVar(kLocal, "names", Indexed);
                x.PushVar(kLocal, "st").Call("variable_struct_get", 2).Binary(Add, V, V).PopVar(kLocal, "s", V);
            });
    });
    c.PushVar(kLocal, "s").Ret(V);
    // a = 1e6, b = 2e6, c = a + b - (1e6 - 1) on the last turn: 2e6 + 1.
    RunVM(state, c, 100000.0 * (1e6 + 2e6 + 2e6 + 1));
}
BENCHMARK(BM_VM_ByName1e6)->Unit(benchmark::kMillisecond);
void BM_Lua_ByName1e6(benchmark::State& state) { RunInterpreter(state, "lua5.4", "text_byname.lua"); }
BENCHMARK(BM_Lua_ByName1e6)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LuaJitOff_ByName1e6(benchmark::State& state) { RunInterpreter(state, "luajit -joff", "text_byname.lua"); }
BENCHMARK(BM_LuaJitOff_ByName1e6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lua_TextStartup(benchmark::State& state) { RunInterpreter(state, "lua5.4", "empty.lua"); }
BENCHMARK(BM_Lua_TextStartup)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_LuaJitOff_TextStartup(benchmark::State& state) { RunInterpreter(state, "luajit -joff", "empty.lua"); }
BENCHMARK(BM_LuaJitOff_TextStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
