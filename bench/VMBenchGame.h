#pragma once
// What the virtual machine's benchmarks share: a game of bytecode entries loaded once through
// the engine's own data-file path, run from its entry 0, and a twin program run in a child
// process by an interpreter (lua5.4, luajit -joff) once per iteration.

#include <benchmark/benchmark.h>

#include <cstdint>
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
