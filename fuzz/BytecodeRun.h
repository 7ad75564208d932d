#pragma once
// What the bytecode targets share: a block of code taken through the steps every block of a data
// file passes before it first runs (the structural check with its tables, the listing, the check
// that every instruction finds the kinds of items it reads) and, when both checks accept it, run
// headless inside the started game (self the room's first instance) with a bounded number of
// branches. Calls reach only the built-ins a target allows.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Code/Code_Block.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"
#include "VM/VM.h"
#include "VM/VM_Opcodes.h"

namespace fuzz {

// The ids of the built-ins of the list that exist.
inline std::vector<int32_t> BuiltinIds(std::initializer_list<const char*> names)
{
    std::vector<int32_t> ids;
    for (const char* name : names) {
        const int32_t id = Function_FindBuiltin(name);
        if (id >= 0)
            ids.push_back(id);
    }
    return ids;
}

// Whether the code may run: every call reaches a built-in of `allowed` (value calls and script
// calls do not run) and no add or multiply takes the kinds of `growth`: strings repeated or
// joined grow as the code asks (to hundreds of megabytes, beyond what a fuzzing process may hold).
enum class Growth
{
    Allowed,          // the code's maker bounds its strings
    NoStrings,        // no add or multiply of a string item
    NoStringsOrValues // nor of a value (which may hold a string)
};
inline bool CallsOnlyAllowed(const VMBuffer* buffer, const std::vector<int32_t>& allowed, Growth growth)
{
    const VMTables* t = buffer->tables;
    for (int32_t i = 0; i < t->instructionCount; ++i) {
        uint32_t word;
        std::memcpy(&word, buffer->code + t->starts[i], 4);
        const uint32_t op = word >> 24;
        if (op == OPCODE_CALLV)
            return false;
        const uint32_t t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
        const bool grows = growth == Growth::NoStringsOrValues ? t1 == 6 || t2 == 6 || t1 == 5 || t2 == 5
                                                               : growth == Growth::NoStrings && (t1 == 6 || t2 == 6);
        if ((op == OPCODE_MUL || op == OPCODE_ADD) && grows)
            return false;
        if (op == OPCODE_CALL) {
            int32_t id;
            std::memcpy(&id, buffer->code + t->starts[i] + 4, 4);
            bool found = false;
            for (int32_t a : allowed)
                found = found || a == id;
            if (!found)
                return false;
        }
    }
    return true;
}

// The branches one run may take before it stops, and the bound of its stack (a loop that pushes
// on every pass, or a recursion, meets it well before the budget is spent).
constexpr uint32_t kBytecodeBranchBudget = 1u << 18;
constexpr int64_t kBytecodeStackLimit = int64_t{256} << 10;

// Checks the code and, when it is accepted and `mayRun` agrees, runs it. A copy of the bytes of
// their own size (sizes that are not whole words reach the check). While it runs, `asScript`
// (when given) is the script of the code, so calls of that script recurse into it. A run that
// leaves a with record open (none may survive the end of its run, however it ended) stops the
// process.
inline void RunBytecode(const uint8_t* data, size_t size, bool (*mayRun)(const VMBuffer*), CScript* asScript = nullptr)
{
    CCode code(0x7FFFFFFF, 0);
    code.m_name = "fuzzed";
    auto* buffer = new VMBuffer();
    buffer->size = static_cast<int32_t>(size);
    buffer->code = static_cast<uint8_t*>(MM_ALLOC(size > 0 ? size : 1, true));
    if (size > 0)
        std::memcpy(buffer->code, data, size);
    buffer->owned = true;
    code.m_bytecode = buffer;
    char why[160];
    if (!VM_PrepareTables(buffer)) {
        (void)VM_TablesError(buffer);
        return;
    }
    size_t lines = 0;
    VM_ListCode(
        buffer, [](void* user, const char*) { ++*static_cast<size_t*>(user); }, &lines);
    if (!VM_CheckStackKinds(buffer, 0, why, sizeof why))
        return;
    CInstance* self = g_CurrentRoom != nullptr ? g_CurrentRoom->m_active.head : nullptr;
    if (self == nullptr || !mayRun(buffer))
        return;
    RValue result = RValue_MakeUndefined();
    VM_SetBranchBudget(kBytecodeBranchBudget);
    const int64_t stackLimit = VM_StackLimit();
    VM_SetStackLimit(kBytecodeStackLimit);
    if (asScript != nullptr)
        asScript->m_code = &code;
    try {
        VM_ExecuteCode(&code, self, self, &result, nullptr, 0, nullptr, 0, nullptr);
    } catch (const ZVKZLException&) {
        // a run-time error or a thrown value no try block took
    } catch (const VMBranchBudgetSpent&) {
    }
    if (asScript != nullptr)
        asScript->m_code = nullptr;
    VM_SetStackLimit(stackLimit);
    VM_SetBranchBudget(0);
    RValue_Free(&result);
    if (VM_OpenWithRecords() != 0) {
        std::fprintf(stderr, "fuzz: %zu with records left open after the run\n", VM_OpenWithRecords());
        std::abort();
    }
}

} // namespace fuzz
