#pragma once
// A small bytecode assembler: programs for the virtual machine written as readable sequences of
// instructions, which BytecodeGame lays out as the CODE, VARI, FUNC, SCPT and STRG chunks of a
// data file (variable and function operands become the loader's patch chains, texts entries of
// the string table).
//
//     CBytecode code;
//     code.PushD(2).PushVar(kSelf, "hp").Binary(op::Add, T::D, T::V).PopVar(kSelf, "hp", T::V);

#include <cstdint>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "support/DataFileWriter.h"
#include "VM/VM_Opcodes.h"

namespace bc {

enum T : uint32_t
{
    D = 0,
    F = 1,
    I = 2,
    L = 3,
    B = 4,
    V = 5,
    S = 6,
    E = 15
};

enum Op : uint32_t
{
    Conv = OPCODE_CONV,
    Mul = OPCODE_MUL,
    Div = OPCODE_DIV,
    Rem = OPCODE_REM,
    Mod = OPCODE_MOD,
    Add = OPCODE_ADD,
    Sub = OPCODE_SUB,
    And = OPCODE_AND,
    Or = OPCODE_OR,
    Xor = OPCODE_XOR,
    Neg = OPCODE_NEG,
    Not = OPCODE_NOT,
    Shl = OPCODE_SHL,
    Shr = OPCODE_SHR,
    Set = OPCODE_SET,
};
enum Cmp : uint32_t
{
    Lt = 1,
    Le = 2,
    Eq = 3,
    Ne = 4,
    Ge = 5,
    Gt = 6
};

// Instance codes.
constexpr int16_t kSelf = -1, kOther = -2, kAll = -3, kNoone = -4, kGlobal = -5, kBuiltin = -6, kLocal = -7,
                  kStackTarget = -9, kStackKey = -10, kArgument = -13, kArguments = -15, kStatic = -16;

// How a variable operand is written: plain (no index), or with an index on the stack.
enum Ref : uint32_t
{
    Plain = 0x80000000u,
    Indexed = 0
};

} // namespace bc

class CBytecode
{
public:
    // Labels: made first, marked where they stand, used by branches and try offsets.
    int Label();
    CBytecode& Mark(int label);

    CBytecode& Word(uint32_t word); // a raw word (damage tests)
    CBytecode& PushD(double value);
    CBytecode& PushF(float value);
    CBytecode& PushI(int32_t value);   // push.i with an operand
    CBytecode& PushImm(int16_t value); // push.i of the low 16 bits
    CBytecode& PushE(int16_t value);   // push.e
    CBytecode& PushL(int64_t value);
    CBytecode& PushB(bool value);
    CBytecode& PushS(const std::string& text);
    // push.v of a variable by name: the instance code in the word (or on the stack with
    // codeOnStack), an index taken from the stack unless plain.
    CBytecode& PushVar(int16_t instance, const std::string& name, bc::Ref ref = bc::Plain, bool codeOnStack = false);
    // push.v of an argument of the running call (depth 0) or of the call `depth` enclosing
    // scopes out; PopArg stores into one.
    CBytecode& PushArg(int32_t n, int32_t depth = 0);
    CBytecode& PopArg(int32_t n, int32_t depth = 0);
    // pop of a value of type `from` into a variable (destination .v).
    CBytecode& PopVar(int16_t instance, const std::string& name, bc::T from = bc::V, bc::Ref ref = bc::Plain,
                      bool codeOnStack = false);
    // The built-in push.b of a built-in variable by name.
    CBytecode& PushBuiltin(const std::string& name);
    // push.l and push.g: a local or a global read by the id the loader patches in.
    CBytecode& PushLocalById(const std::string& name);
    CBytecode& PushGlobalById(const std::string& name);
    CBytecode& Binary(bc::Op op, bc::T right, bc::T left, uint32_t sub = 0);
    CBytecode& Unary(bc::Op op, bc::T type, uint32_t sub = 0);
    CBytecode& Compare(bc::Cmp cmp, bc::T right, bc::T left);
    CBytecode& Convert(bc::T from, bc::T to);
    CBytecode& Dup(bc::T type, int32_t extra = 0);
    CBytecode& Popz(bc::T type);
    CBytecode& B(int label);
    CBytecode& Bt(int label);
    CBytecode& Bf(int label);
    // call of a function (built-in, script or extension) by name; scripts resolve by the loader.
    CBytecode& Call(const std::string& function, int32_t argc);
    // call with a raw function id (no FUNC patch).
    CBytecode& CallId(int32_t id, int32_t argc);
    CBytecode& CallValue(int32_t argc);
    CBytecode& Ret(bc::T type);
    CBytecode& Exit();
    CBytecode& PushEnv(int label);      // with: to the matching popenv
    CBytecode& PushEnvValue(int label); // with over the value on top (a struct or instance value)
    CBytecode& PopEnv(int label);       // back to the body
    CBytecode& Break(int16_t sub);
    // try: pushes the byte offsets of the catch and finally labels (-1: none) and calls the hook.
    CBytecode& TryHook(int catchLabel, int finallyLabel);
    // counter = 0; while (counter < n) { body; counter = counter + 1 } with a local counter.
    CBytecode& CountedLoop(const std::string& counter, double n, const std::function<void(CBytecode&)>& body);

    // Resolved code words; the labels must all be marked. Try offsets count from `byteBase`
    // bytes before the first word (the start of the code block holding the words).
    std::vector<uint32_t> Words(uint32_t byteBase = 0) const;
    size_t Size() const { return m_words.size() * 4; }

    struct Use
    {
        size_t word; // the word index of the instruction (variables) or operand (functions)
        std::string name;
    };
    std::vector<Use> variables;                          // instruction word of each variable reference
    std::vector<std::pair<Use, int32_t>> variableKinds;  // with the VARI type of the name
    std::vector<Use> functions;                          // operand word of each call by name
    std::vector<std::pair<size_t, std::string>> strings; // operand word of each push.s

private:
    uint32_t Branch(uint32_t opcode, int label);
    std::vector<uint32_t> m_words;
    std::vector<int64_t> m_labels;
    std::vector<std::pair<size_t, int>> m_branchFixups; // word index, label
    std::vector<std::pair<size_t, int>> m_offsetFixups; // operand word that receives a label's byte offset
};

// One code entry of a bytecode game.
struct BytecodeEntry
{
    std::string name;
    CBytecode code;
    uint16_t locals = 0;
    uint16_t arguments = 0;
    uint16_t flags = 0; // 0x1 arguments object, 0x2 locals kept, 0x4 no locals
    // A function's code inside its script: its block starts one word before these words (the
    // last word of the entry before it) and it runs from the second word, so the start-up run of
    // top-level scripts under the object model passes it by. Never the first entry.
    bool functionBody = false;
};

// A game whose code is bytecode: objects and rooms as for the frame driver, then the code
// chunks. Scripts name code entries by index.
struct BytecodeGame
{
    std::vector<TestObject> objects;
    std::vector<TestRoom> rooms;
    std::vector<BytecodeEntry> code;
    std::vector<std::pair<std::string, int32_t>> scripts; // name, code index
    std::vector<int32_t> globalCode;                      // GLOB
    uint32_t headerFlags = 0x20;
    int32_t steamAppId = 0; // the header's Steam app id (0: none)
    // Further chunks (sounds, ...), written after the rooms.
    std::function<void(CDataFileWriter&)> moreChunks;
    float gameSpeed = 60.0f;
    uint8_t quiet = 1;
    uint32_t windowWidth = 640, windowHeight = 480;
    // The FUNC chunk's local-name table: per code entry name, its local variables' names.
    std::vector<std::pair<std::string, std::vector<std::string>>> codeLocals;
    // VARI's count of local variables, as a compiler writes it (the most any code block has).
    int32_t localVariableCount = 0;
    // OPTN (new layout) with these user constants when set; no options chunk otherwise.
    bool options = false;
    std::vector<TestConstant> constants;
};
std::vector<uint8_t> BytecodeGame_Build(const BytecodeGame& game);

// A game of one room (its creation code is entry 0 and does nothing) holding one instance, id
// 100001, of one object with `events`; `code` follows entry 0, so the events name it from 1.
BytecodeGame BytecodeGame_OneInstance(const std::string& objectName, std::vector<TestObjectEvent> events,
                                      std::vector<BytecodeEntry> code);
// Builds the game into `file` and returns the file's path.
std::string BytecodeGame_WriteFile(const BytecodeGame& game, const std::string& file);
