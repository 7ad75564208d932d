#pragma once
// What the virtual machine's benchmarks share: a game of bytecode entries loaded once through
// the engine's own data-file path, run from its entry 0, and a twin program run in a child
// process by an interpreter (lua5.4, luajit -joff) once per iteration.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/Bytecode.h"

class CCode;
class CInstance;
struct RValue;

class CBenchGame
{
public:
    // With `pools` the memory manager's pools are on, as the runner's start-up has them.
    explicit CBenchGame(const BytecodeGame& game, bool pools = false);
    ~CBenchGame();
    CBenchGame(const CBenchGame&) = delete;
    CBenchGame& operator=(const CBenchGame&) = delete;

    bool Ok() const { return m_ok && m_code != nullptr; }
    // Runs entry 0 with `self` as self and other (none: null).
    bool Run(RValue* result, CInstance* self = nullptr);

private:
    std::vector<uint8_t> m_file;
    bool m_ok = false;
    CCode* m_code = nullptr;
};

// Runs "INTERPRETER bench/lua/PROGRAM" once per iteration. With `expect` what it prints must be
// that line (an empty text: nothing); without, its output is discarded and only its exit counts.
void Bench_RunInterpreter(benchmark::State& state, const char* interpreter, const std::string& program,
                          const char* expect = nullptr);

// while (i < n) { body; i = i + 1 } with a local counter, as a compiler emits it: the bound pushed
// as an integer operand, the step as an immediate, the compare and the add of the typed forms.
inline void TypedLoop(CBytecode& c, int32_t n, const std::function<void(CBytecode&)>& body)
{
    using namespace bc;
    const int top = c.Label(), done = c.Label();
    c.PushImm(0).PopVar(kLocal, "i", I);
    c.Mark(top).PushVar(kLocal, "i").PushI(n).Compare(Lt, I, V).Bf(done);
    body(c);
    c.PushVar(kLocal, "i").PushImm(1).Binary(Add, I, V).PopVar(kLocal, "i", V);
    c.B(top).Mark(done);
}
