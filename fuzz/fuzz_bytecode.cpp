// Bytecode blocks through the virtual machine: the checks every block passes before it first
// runs (the structural one, and the one that every instruction finds the kinds of items it
// reads) refuse the code with a reason, or the block is listed and run, headless, inside the
// started game (self the room's first instance). A run is bounded: a few hundred thousand branches,
// then it stops. Calls reach only built-ins without lasting effects (the try/catch helpers, the
// constructors of arrays and structs, conversions), so any input runs to an end; code that grows
// strings by arithmetic is only checked.
#include "FuzzHarness.h"

#include <vector>

#include "BytecodeRun.h"
#include "Code/Variable_BuiltIn.h"
#include "support/Bytecode.h"

namespace {

// The built-ins a fuzzed block may call.
const std::vector<int32_t>& CallableBuiltins()
{
    static const std::vector<int32_t> ids = fuzz::BuiltinIds({"@@try_hook@@",
                                                              "@@try_unhook@@",
                                                              "@@throw@@",
                                                              "@@finish_catch@@",
                                                              "@@finish_finally@@",
                                                              "@@NewArray@@",
                                                              "@@NewObject@@",
                                                              "@@NewKZLArray@@",
                                                              "@@ForInIterator@@",
                                                              "@@ForInIteratorGetNext@@",
                                                              "@@ForInIteratorDelete@@",
                                                              "string",
                                                              "real",
                                                              "typeof",
                                                              "is_string",
                                                              "is_real",
                                                              "array_length",
                                                              "string_length",
                                                              "method",
                                                              "ptr"});
    return ids;
}

bool MayRun(const VMBuffer* buffer)
{
    return fuzz::CallsOnlyAllowed(buffer, CallableBuiltins(), fuzz::Growth::NoStrings);
}

int Run(const uint8_t* data, size_t size)
{
    fuzz::RunBytecode(data, size, MayRun);
    return 0;
}

void SeedWords(const CBytecode& code)
{
    const std::vector<uint32_t> words = code.Words();
    fuzz::Seed(std::string_view(reinterpret_cast<const char*>(words.data()), words.size() * 4));
}

void Seeds()
{
    {
        CBytecode code;
        const int top = code.Label();
        code.Mark(top).PushD(1).Popz(bc::D).B(top);
        SeedWords(code);
    }
    {
        CBytecode code;
        const int done = code.Label();
        code.PushI(3).PushI(4).Binary(bc::Add, bc::I, bc::I).PushI(7).Compare(bc::Eq, bc::I, bc::I).Bf(done);
        code.PushS("text").Popz(bc::S).PushL(1ll << 40).PushF(2.5f).Convert(bc::F, bc::D).Binary(bc::Mul, bc::D, bc::L);
        code.Popz(bc::D).PushB(true).Unary(bc::Not, bc::B).Popz(bc::B);
        code.Mark(done).PushImm(0).Ret(bc::I);
        SeedWords(code);
    }
    {
        CBytecode code;
        const int body = code.Label(), end = code.Label();
        code.PushImm(-1).PushEnv(end).Mark(body).PushD(0).Popz(bc::D).PopEnv(body).Mark(end).Exit();
        SeedWords(code);
    }
    {
        CBytecode code;
        const int catcher = code.Label();
        code.TryHook(catcher, -1).CallId(0, 0).Popz(bc::V).Mark(catcher).Dup(bc::V).Popz(bc::V).Exit();
        SeedWords(code);
    }
    // Code that runs: a value thrown and caught, values kept across joins, a with block left by
    // its drop form, a value on top at the end.
    {
        CBytecode code;
        const int caught = code.Label(), end = code.Label();
        code.TryHook(caught, -1);
        code.PushD(7).Convert(bc::D, bc::V).CallId(Function_FindBuiltin("@@throw@@"), 1).Popz(bc::V);
        code.CallId(Function_FindBuiltin("@@try_unhook@@"), 0).Popz(bc::V).B(end);
        code.Mark(caught).CallId(Function_FindBuiltin("string"), 1).Popz(bc::V);
        code.CallId(Function_FindBuiltin("@@try_unhook@@"), 0).Popz(bc::V);
        code.CallId(Function_FindBuiltin("@@finish_catch@@"), 0).Popz(bc::V);
        code.Mark(end).PushD(1).Convert(bc::D, bc::S).Convert(bc::S, bc::V).Ret(bc::V);
        SeedWords(code);
    }
    {
        CBytecode code;
        const int body = code.Label(), done = code.Label(), after = code.Label(), other = code.Label(),
                  join = code.Label();
        code.PushImm(-1).PushEnv(done).Mark(body).PushD(1).Convert(bc::D, bc::V).Popz(bc::V);
        code.Word(0xBBF00000u).B(after); // popenv, drop form
        code.Mark(done).PopEnv(body).Mark(after);
        code.PushD(1).Convert(bc::D, bc::S).PushB(true).Bt(other).PushD(2).Convert(bc::D, bc::S).B(join);
        code.Mark(other).PushD(3).Convert(bc::D, bc::S);
        code.Mark(join).Binary(bc::Add, bc::S, bc::S).Convert(bc::S, bc::V).Dup(bc::V).Popz(bc::V);
        SeedWords(code);
    }
    {
        // A loop whose unary operator (its ECMAScript form) leaves a value where it took an 8-byte
        // item, so the stack grows each time round: the stack must grow with it.
        CBytecode code;
        const int top = code.Label();
        code.PushD(1).Word(0x1210009Eu).Word(0x12121212u).Word(0x12121212u);
        code.Mark(top).Word(0x12127312u).B(top);
        SeedWords(code);
    }
    {
        // The shapes compilers emit: plain user variables of self, the globals, the built-in scope
        // and the statics, argument0 by name, integer constants over values, a built-in call.
        constexpr uint32_t kPlainUser = 0xA0000000u | 100000u;
        CBytecode code;
        const int done = code.Label();
        code.Word(0xC005FFFFu).Word(kPlainUser).PushImm(1).Binary(bc::Add, bc::I, bc::V);
        code.Word(0x4555FFFBu).Word(kPlainUser);
        code.Word(0xC005FFF1u).Word(0xA0000000u | static_cast<uint32_t>(g_FirstGlobalBuiltinSlot + 2));
        code.PushI(3).Compare(bc::Lt, bc::I, bc::V).Bf(done);
        code.Word(0xC005FFFAu).Word(kPlainUser).Word(0xC005FFF0u).Word(kPlainUser).Binary(bc::Mul, bc::V, bc::V);
        code.CallId(0, 1).Word(0x4555FFFAu).Word(kPlainUser);
        code.Mark(done).Exit();
        SeedWords(code);
    }
}

} // namespace

const FuzzTarget g_FuzzTarget = {"bytecode", true, Run, Seeds};
