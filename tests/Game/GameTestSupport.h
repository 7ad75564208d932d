#pragma once
// Shared set-up of the game-data tests: a clean loader, built-in function and built-in variable
// doubles (the built-in variable table is another subsystem's; its lookup is replaced here by a
// table of the names the game uses), and a written data file with CODE, VARI, FUNC, SCPT and
// GLOB chunks whose bytecode carries the occurrences that FUNC and VARI patch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DataFileWriter.h"

// The names the built-in variable double knows; slot = position.
extern const std::vector<std::string> kTestBuiltinVariables;

class GameDataTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    static void Reset();
    // Registers the engine's readers with `builtins` as the only built-in functions.
    static void UseBuiltins(std::vector<std::string> builtins);
    // Both passes over an exact-size heap copy of `file`; the log (debug and verbose consoles)
    // goes to `log` when given. The copy lives until the next call or the test's end.
    bool Load(const std::vector<uint8_t>& file, std::string* log = nullptr);

    std::vector<uint8_t> m_image;
};

// Positions inside the written CODE chunk of one test file.
struct TestCodeLayout
{
    size_t codeChunk = 0;              // index of the CODE chunk among the written chunks
    std::vector<uint32_t> callOperand; // per code entry: body position of its call operand word
    std::vector<uint32_t> varInstr;    // per code entry: body position of its variable instruction
    std::vector<uint32_t> bytecode;    // per code entry: body position of its first word
};

// Writes CODE with one entry per name: a call instruction (0x40000000 | type 2 << 16, one
// operand) and a variable instruction (its operand word follows). New layout when `newLayout`.
TestCodeLayout WriteCode(CDataFileWriter& writer, const std::vector<std::string>& names, bool newLayout,
                         const std::vector<uint32_t>& extraWords = {});
