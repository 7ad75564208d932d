// Bytecode blocks through the virtual machine's check (the one every block passes before it first
// runs): the code is refused with a reason or its instruction tables are built, and then listed.
// Runs inside a started game, so the function and variable tables the check consults are the
// runner's own.
#include "FuzzHarness.h"

#include <cstring>

#include "Code/Code_Block.h"
#include "Code/Variable_BuiltIn.h"
#include "VM/VM.h"
#include "support/Bytecode.h"

namespace {

int Run(const uint8_t* data, size_t size)
{
    // Code words are read aligned: a copy of the input in words (the size stays the input's, so
    // sizes that are not whole words reach the check).
    std::vector<uint32_t> words((size + 3) / 4 + 1, 0);
    std::memcpy(words.data(), data, size);
    VMBuffer buffer{};
    buffer.code = reinterpret_cast<uint8_t*>(words.data());
    buffer.size = static_cast<int32_t>(size);
    if (VM_PrepareTables(&buffer)) {
        size_t lines = 0;
        VM_ListCode(&buffer, [](void* user, const char*) { ++*static_cast<size_t*>(user); }, &lines);
    } else {
        (void)VM_TablesError(&buffer);
    }
    VM_ReleaseTables(&buffer);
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
