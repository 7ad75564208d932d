// Checking bytecode before it first runs, the shared instruction tables and the listing.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "Code/Code_Function.h"
#include "Code/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "VM/VM.h"
#include "VM/VM_Internal.h"
#include "VM/VM_Opcodes.h"

// Bytecode is checked once for each code address before it runs, and the result, good or bad, is
// kept in tables that buffers with the same code pointer share by reference count.
// VM_PrepareTables looks the address up, and for new code runs the check and then, if it passed,
// fills the per-instruction arrays. VM_ReleaseTables gives a reference back and frees the tables
// with the last one. The generation counter moves when tables are built and at each release call,
// so a remembered value tells whether either has happened since. The listing decodes the raw bytes
// itself and needs no tables.
uint32_t g_VMCodeGeneration = 1;

namespace {

// The map is a function-local static, so it is built on first use and does not depend on the order
// in which global objects are initialised. The key is the address of the code, not its content.
std::unordered_map<const uint8_t*, VMTables*>& TableMap()
{
    static std::unordered_map<const uint8_t*, VMTables*> map;
    return map;
}

// Copying the bytes avoids an unaligned or wrongly typed read through the byte pointer. The word
// comes out in the byte order of the host.
uint32_t U32At(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool KnownOpcode(uint32_t op)
{
    switch (op) {
    case OPCODE_PUSH:
    case OPCODE_PUSHV:
    case OPCODE_PUSH_LOCAL:
    case OPCODE_PUSH_GLOBAL:
    case OPCODE_PUSH_BUILTIN:
    case OPCODE_PUSH_IMMEDIATE:
    case OPCODE_POP:
    case OPCODE_POPV:
    case OPCODE_DUP:
    case OPCODE_CONV:
    case OPCODE_MUL:
    case OPCODE_DIV:
    case OPCODE_REM:
    case OPCODE_MOD:
    case OPCODE_ADD:
    case OPCODE_SUB:
    case OPCODE_AND:
    case OPCODE_OR:
    case OPCODE_XOR:
    case OPCODE_NEG:
    case OPCODE_NOT:
    case OPCODE_SHL:
    case OPCODE_SHR:
    case OPCODE_SET:
    case OPCODE_B:
    case OPCODE_BT:
    case OPCODE_BF:
    case OPCODE_CALL:
    case OPCODE_CALLV:
    case OPCODE_PUSHENV:
    case OPCODE_POPENV:
    case OPCODE_RET:
    case OPCODE_EXIT:
    case OPCODE_POPZ:
    case OPCODE_BREAK: return true;
    default: return false;
    }
}

// A value item type (the readers' sizes): .d .f .i .l .b .v .s
bool ValueType(uint32_t t) { return t <= 6; }

// Each format must consume exactly two unsigned arguments. Messages with one number end in "%.0u"
// and pass 0, which prints no characters at all. The result is false so that a check can return it
// directly.
bool Fail(VMTables* t, const char* format, uint32_t a, uint32_t b)
{
    std::snprintf(t->error, sizeof t->error, format, a, b);
    t->valid = false;
    return false;
}

// Checks every instruction of the code; fills the offset map as it goes.
bool Check(VMTables* t, const uint8_t* code, int32_t size)
{
    // Size 0 passes: both loops are skipped, the single map cell becomes 0 and the code counts as
    // valid.
    if (size < 0 || size % 4 != 0)
        return Fail(t, "code size %u is not a multiple of 4%.0u", static_cast<uint32_t>(size), 0);
    const uint32_t strings = VM_StringTableCount();
    // First pass: instruction starts.
    int32_t count = 0;
    // All instruction starts must be known before any branch is judged, since a branch may lead
    // forward to an instruction not yet walked. That is why there are two passes.
    for (int32_t at = 0; at < size;) {
        const uint32_t word = U32At(code + at);
        const uint32_t op = word >> 24;
        if (!KnownOpcode(op))
            return Fail(t, "unknown opcode 0x%02x at offset %u", op, static_cast<uint32_t>(at));
        const int32_t length = 4 + VM_InstructionOperandLength(word);
        // Comparing with the bytes that remain, rather than adding to the offset, cannot overflow.
        // The second pass and the later walks rely on this test and read operands without one of
        // their own.
        if (length > size - at)
            return Fail(t, "the operand at offset %u runs past the end of the code (%u bytes)",
                        static_cast<uint32_t>(at), static_cast<uint32_t>(size));
        // Cells of operand words keep the -1 they were given. An 8-byte instruction followed by a
        // 4-byte one gives the map 0, -1, 1 and then 2 for the end at offset 12.
        t->offsetMap[at / 4] = count++;
        at += length;
    }
    // The end of the code gets the index after the last instruction, which makes a branch to the
    // very end acceptable.
    t->offsetMap[size / 4] = count;
    t->instructionCount = count;
    // Second pass: operands, targets and indices.
    for (int32_t at = 0; at < size;) {
        const uint32_t word = U32At(code + at);
        const uint32_t op = word >> 24;
        const uint32_t t1 = (word >> 16) & 0xF;
        const uint32_t t2 = (word >> 20) & 0xF;
        const bool hasOperand = (word & (kOpcodeOperand << 24)) != 0;
        const uint8_t* operand = code + at + 4;
        const uint32_t where = static_cast<uint32_t>(at);
        // The drop form of popenv (type byte 0xF0, over the top of the branch field) leaves the
        // with block and goes nowhere.
        const bool dropsWith = op == OPCODE_POPENV && ((word >> 16) & 0xFF) == 0xF0;
        // The range test depends on the numeric order of the opcodes: a branch opcode added
        // outside OPCODE_B to OPCODE_POPENV would go unchecked.
        if (op >= OPCODE_B && op <= OPCODE_POPENV && !dropsWith) {
            // The low 23 bits are a signed distance in 4-byte words, counted from the branch
            // itself. Shifting left by 9 and back copies bit 22 into the upper bits, so 0x7FFFFF
            // becomes -1 and leads 4 bytes back.
            int32_t offset = static_cast<int32_t>(word << 9) >> 9;
            const int64_t target = int64_t{at} + int64_t{offset} * 4;
            // The bounds must be tested before the map is read, as the target indexes it. A target
            // inside an operand is in bounds but has -1 in its cell.
            if (target < 0 || target > size || t->offsetMap[target / 4] < 0)
                return Fail(t, "the branch at offset %u leads to %u, no instruction of the code", where,
                            static_cast<uint32_t>(target));
        }
        switch (op) {
        case OPCODE_PUSH: // push
            // The index is compared unsigned, so one with the top bit set fails as too large.
            if (t1 == 6 && hasOperand && U32At(operand) >= strings)
                return Fail(t, "push.s at offset %u names string %u outside the string table", where, U32At(operand));
            if (t1 == 7)
                return Fail(t, "push of a debugger string at offset %u outside debugger code%.0u", where, 0);
            break;
        case OPCODE_PUSHV: // pushv: the variable's parts are on the stack, no operand
            if (t1 != 5)
                return Fail(t, "pushv at offset %u is not of a value%.0u", where, 0);
            break;
        case OPCODE_PUSH_BUILTIN: // push.b
            if (t1 != 5)
                return Fail(t, "built-in variable push at offset %u is not of a value%.0u", where, 0);
            // The low 27 bits hold the variable's index; the upper five are masked off before the
            // comparison, so 0xA0000005 names variable 5.
            if ((U32At(operand) & 0x07FFFFFFu) >= static_cast<uint32_t>(g_BuiltinVariableCount))
                return Fail(t, "push.b at offset %u names built-in variable %u outside the table", where,
                            U32At(operand) & 0x07FFFFFFu);
            break;
        case OPCODE_PUSH_LOCAL:
        case OPCODE_PUSH_GLOBAL:
            if (t1 != 5)
                return Fail(t, "local or global push at offset %u is not of a value%.0u", where, 0);
            break;
        case OPCODE_POP:
        case OPCODE_POPV: // pop, popv
            if (t1 != 2 && t1 != 5 && t1 != 15)
                return Fail(t, "pop at offset %u has destination type %u", where, t1);
            // With destination type 15 the second type is not looked at. Otherwise 0 to 6, 8 and 9
            // pass, while 7 and 10 to 15 are refused.
            if (t1 != 15 && !(ValueType(t2) || t2 == 8 || t2 == 9))
                return Fail(t, "pop at offset %u stores type %u", where, t2);
            break;
        case OPCODE_RET: // ret
            if (!ValueType(t1) && t1 != 15)
                return Fail(t, "ret at offset %u returns no value item (type %u)", where, t1);
            break;
        case OPCODE_CALL: { // call.i
            if (t1 != 2)
                return Fail(t, "call at offset %u has operand type %u", where, t1);
            const int32_t id = static_cast<int32_t>(U32At(operand));
            // The table bound applies to ids below kCallableScriptBase; higher ids are not looked
            // up in the function table here.
            if (id < 0 || (id < kCallableScriptBase && id >= Function_GetCount()))
                return Fail(t, "call at offset %u names function %u outside the table", where,
                            static_cast<uint32_t>(id));
            break;
        }
        case OPCODE_CALLV:
            if (t1 != 5)
                return Fail(t, "call of a value at offset %u has type %u", where, t1);
            break;
        case OPCODE_BREAK: {
            // The sub-operation is the low half of the word read as signed: 0xFFFF is -1 and
            // 0xFFF7 is -9, the lowest accepted. The range matches the name table in VM_Mnemonic,
            // so a new sub-operation needs both changed.
            const int32_t sub = static_cast<int16_t>(word & 0xFFFF);
            if (sub < -9 || sub > 0)
                return Fail(t, "break at offset %u has sub-operation %u", where, word & 0xFFFF);
            break;
        }
        case OPCODE_DUP: // dup
            if (t1 > 6)
                return Fail(t, "dup at offset %u of type %u", where, t1);
            break;
        // Arithmetic, comparison and conversion read items of value types only (another type
        // nibble would make a result out of nothing).
        case OPCODE_CONV:
        case OPCODE_MUL:
        case OPCODE_DIV:
        case OPCODE_REM:
        case OPCODE_MOD:
        case OPCODE_ADD:
        case OPCODE_SUB:
        case OPCODE_AND:
        case OPCODE_OR:
        case OPCODE_XOR:
        case OPCODE_SHL:
        case OPCODE_SHR:
        case OPCODE_SET:
            // Either nibble can be the bad one; the message names the first if it is out of range,
            // otherwise the second.
            if (!ValueType(t1) || !ValueType(t2))
                return Fail(t, "the instruction at offset %u names type %u, no item of a value", where,
                            ValueType(t1) ? t2 : t1);
            break;
        case OPCODE_NEG:
        case OPCODE_NOT: // neg, not
            if (!ValueType(t1))
                return Fail(t, "the instruction at offset %u names type %u, no item of a value", where, t1);
            break;
        default: break;
        }
        at += 4 + VM_InstructionOperandLength(word);
    }
    // Set last, after every instruction has passed. Until then the flag holds the zero the tables
    // were cleared to.
    t->valid = true;
    return true;
}

} // namespace

// Bytes an operand of the type takes in the code, not on the stack: type 5 has a 4-byte reference
// here, though a whole value is larger. Types from 7 up have no operand size.
int32_t VM_OperandSize(uint32_t typeNibble)
{
    switch (typeNibble) {
    case 0:
    case 3: return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6: return 4;
    default: return 0;
    }
}

// Masking to four bits keeps the index inside the 16 entries whatever the caller passes.
const char* VM_TypeSuffix(uint32_t t)
{
    static const char* const kSuffix[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                            ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    return kSuffix[t & 15];
}

// The word matters for break alone, where it selects the sub-operation. Unknown opcodes still get
// a text, since the listing also runs over code that was not checked.
const char* VM_Mnemonic(uint32_t opcode, uint32_t word)
{
    switch (opcode) {
    case OPCODE_PUSH: return "push";
    case OPCODE_PUSHV: return "pushv";
    case OPCODE_PUSH_LOCAL: return "push.l";
    case OPCODE_PUSH_GLOBAL: return "push.g";
    case OPCODE_PUSH_BUILTIN: return "push.b";
    case OPCODE_PUSH_IMMEDIATE: return "push.i";
    case OPCODE_POP: return "pop";
    case OPCODE_POPV: return "popv";
    case OPCODE_DUP: return "dup";
    case OPCODE_CONV: return "conv";
    case OPCODE_MUL: return "mul";
    case OPCODE_DIV: return "div";
    case OPCODE_REM: return "rem";
    case OPCODE_MOD: return "mod";
    case OPCODE_ADD: return "add";
    case OPCODE_SUB: return "sub";
    case OPCODE_AND: return "and";
    case OPCODE_OR: return "or";
    case OPCODE_XOR: return "xor";
    case OPCODE_NEG: return "neg";
    case OPCODE_NOT: return "not";
    case OPCODE_SHL: return "shl";
    case OPCODE_SHR: return "shr";
    case OPCODE_SET: return "set";
    case OPCODE_B: return "b";
    case OPCODE_BT: return "bt";
    case OPCODE_BF: return "bf";
    case OPCODE_CALL:
    case OPCODE_CALLV: return "call";
    case OPCODE_PUSHENV: return "pushenv";
    case OPCODE_POPENV: return "popenv";
    case OPCODE_RET: return "ret";
    case OPCODE_EXIT: return "exit";
    case OPCODE_POPZ: return "popz";
    case OPCODE_BREAK: {
        static const char* const kSub[10] = {"break",    "chkindex",   "pushaf",    "popaf",    "pushac",
                                             "setowner", "isstaticok", "setstatic", "savearef", "restorearef"};
        const int32_t sub = static_cast<int16_t>(word & 0xFFFF);
        // Sub-operations count downwards, so the sign is flipped to index the names: 0xFFFD is -3
        // and gives "popaf". Values outside the table fall back to the plain name.
        return sub <= 0 && sub >= -9 ? kSub[-sub] : "break";
    }
    default: return "unknown";
    }
}

namespace {

// Reads of locals beyond this many slots take the Locals object's own cells: a damaged reference
// cannot make every call of its code allocate a huge object.
constexpr int32_t kMaxNamedLocalSlots = 4096;

// One past the Locals slot a push or pop of a local names (user variable n is slot n), else 0.
int32_t LocalSlotNamed(uint32_t word, const uint8_t* operand)
{
    const uint32_t op = word >> 24;
    // A local is named either by the dedicated push, or by a general push or pop of type 5 whose
    // low half is -7 (0xFFF9).
    const bool local = op == OPCODE_PUSH_LOCAL ||
                       ((op == OPCODE_PUSH || op == OPCODE_POP) && ((word >> 16) & 0xF) == 5 &&
                        static_cast<int16_t>(word & 0xFFFF) == -7);
    if (!local)
        return 0;
    const int32_t slot = static_cast<int32_t>(U32At(operand) & 0x07FFFFFFu) - kVariableUserBase;
    // Adding one keeps 0 free to mean that no slot is named: slot 0 gives 1, slot 4095 gives 4096,
    // and slot 4096 gives 0.
    return slot >= 0 && slot < kMaxNamedLocalSlots ? slot + 1 : 0;
}

} // namespace

// Answers whether the buffer's code may run. A failed check is remembered like a passed one, so
// bad code is not checked again and its message stays readable.
bool VM_PrepareTables(VMBuffer* buffer)
{
    // A buffer holds at most one reference, so preparing it again must not count another.
    if (buffer->tables != nullptr)
        return buffer->tables->valid;
    auto& map = TableMap();
    auto found = map.find(buffer->code);
    // The address alone is compared, so buffers that share code also share the size the tables
    // were first built with.
    if (found != map.end()) {
        buffer->tables = found->second;
        ++buffer->tables->references;
        return buffer->tables->valid;
    }
    ++g_VMCodeGeneration;
    auto* t = static_cast<VMTables*>(MM_ALLOC(sizeof(VMTables), true));
    // Clearing matters for code that fails the check: its arrays stay null and its flag false. The
    // maximum taken over localSlots below also starts from this zero.
    std::memset(t, 0, sizeof *t);
    t->references = 1;
    t->code = buffer->code;
    const int32_t size = buffer->size > 0 ? buffer->size : 0;
    // One cell for each 4-byte word and one for the end of the code: 12 bytes need 4 cells.
    t->offsetMap = static_cast<int32_t*>(MM_ALLOC(sizeof(int32_t) * (static_cast<size_t>(size) / 4 + 1), true));
    // The check writes cells of instruction starts only and reads a negative cell as "no
    // instruction", so the map must be filled before it runs.
    for (int32_t i = 0; i <= size / 4; ++i)
        t->offsetMap[i] = -1;
    if (buffer->code == nullptr && size > 0)
        Fail(t, "no code for %u bytes%.0u", static_cast<uint32_t>(size), 0);
    else
        Check(t, buffer->code, size);
    // The walk below has no bounds tests and is fit for checked code only.
    if (t->valid) {
        t->handlers = static_cast<VMHandler*>(
            MM_ALLOC(sizeof(VMHandler) * (static_cast<size_t>(t->instructionCount) + 1), true));
        t->kinds = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(t->instructionCount) + 1, true));
        t->starts = static_cast<int32_t*>(
            MM_ALLOC(sizeof(int32_t) * (static_cast<size_t>(t->instructionCount) + 1), true));
        int32_t i = 0;
        for (int32_t at = 0; at < size; ++i) {
            const uint32_t word = U32At(buffer->code + at);
            // The operand pointer is passed even for an instruction without an operand; it then
            // points at the next instruction or at the end of the code.
            t->handlers[i] = VM_ChooseHandler(word, buffer->code + at + 4);
            t->kinds[i] = VM_ChooseKind(word, buffer->code + at + 4);
            t->starts[i] = at;
            // Ends as one past the highest local slot named in the code, or 0 when none is named.
            t->localSlots = std::max(t->localSlots, LocalSlotNamed(word, buffer->code + at + 4));
            at += 4 + VM_InstructionOperandLength(word);
        }
        // This walk takes the same steps as the check, so the index now equals the instruction
        // count. The extra entry marks the end with a null handler and the code size as its start.
        t->handlers[i] = nullptr;
        t->starts[i] = size;
        // Runs once the kinds and starts of the whole code are filled in; the decoded operations
        // are made last, from the finished tables.
        VM_FuseKinds(t, buffer->code);
        t->ops = static_cast<VMOp*>(MM_ALLOC(sizeof(VMOp) * (static_cast<size_t>(t->instructionCount) + 1), true));
        VM_DecodeOps(t, buffer->code);
    }
    map[buffer->code] = t;
    buffer->tables = t;
    return t->valid;
}

// The text lives inside the shared tables, so the pointer is good only until their last reference
// is released.
const char* VM_TablesError(const VMBuffer* buffer)
{
    return buffer != nullptr && buffer->tables != nullptr ? buffer->tables->error : "";
}

// The generation moves even when the buffer has no tables or others still share them.
void VM_ReleaseTables(VMBuffer* buffer)
{
    ++g_VMCodeGeneration;
    VMTables* t = buffer->tables;
    if (t == nullptr)
        return;
    // Clearing the pointer first keeps a second release of the same buffer from taking away
    // another buffer's reference.
    buffer->tables = nullptr;
    if (--t->references > 0)
        return;
    auto& map = TableMap();
    // The key comes from the tables, not the buffer, and the entry is erased only if it still
    // refers to these tables.
    auto found = map.find(t->code);
    if (found != map.end() && found->second == t)
        map.erase(found);
    // This needs the tables themselves, so it comes before they are freed.
    VM_FreeStackShapes(t);
    MM_FREE(t->handlers);
    MM_FREE(t->kinds);
    MM_FREE(t->ops);
    MM_FREE(t->starts);
    MM_FREE(t->offsetMap);
    MM_FREE(t);
}

// Calls back with one line of text for each instruction. The text sits in a local array that is
// reused, so a callback that wants to keep it must copy it.
void VM_ListCode(const VMBuffer* buffer, void (*line)(void* user, const char* text), void* user)
{
    if (buffer == nullptr || buffer->code == nullptr)
        return;
    const uint8_t* code = buffer->code;
    // Rounds down to whole words, 14 bytes to 12, so that reading an instruction word stays inside
    // the code.
    const int32_t size = buffer->size & ~3;
    for (int32_t at = 0; at < size;) {
        const uint32_t word = U32At(code + at);
        const uint32_t op = word >> 24;
        const int32_t length = 4 + VM_InstructionOperandLength(word);
        // An instruction cut off by the end stops the listing without a line of its own.
        if (length > size - at)
            break;
        char text[256];
        int n = std::snprintf(text, sizeof text, "%08x : ", static_cast<uint32_t>(at));
        // The offset part takes 11 characters and 12 bytes take 24 more, 35 in all, so the limit
        // leaves at least one space before column 36.
        for (int32_t b = 0; b < length && b < 12; ++b)
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02x", code[at + b]);
        while (n < 36)
            text[n++] = ' ';
        text[n] = '\0';
        const uint32_t t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s", VM_Mnemonic(op, word));
        // One-type instructions show a single suffix, those with neither flag show both types, and
        // those with the branch flag show none, because the offset covers part of the type bits.
        if ((op & (kOpcodeOneType | kOpcodeBranch)) == kOpcodeOneType)
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s", VM_TypeSuffix(t1));
        else if ((op & (kOpcodeOneType | kOpcodeBranch)) == 0)
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s%s", VM_TypeSuffix(t1),
                               VM_TypeSuffix(t2));
        while (n < 56)
            text[n++] = ' ';
        text[n] = '\0';
        const uint8_t* operand = code + at + 4;
        const size_t room = sizeof text - static_cast<size_t>(n);
        // The number is part of the instruction word, as a signed low half: 0xFFFF prints as -1.
        if (op == OPCODE_PUSH_IMMEDIATE) {
            std::snprintf(text + n, room, "%d", static_cast<int16_t>(word & 0xFFFF));
        } else if ((word & (kOpcodeOperand << 24)) != 0 && op != OPCODE_BREAK) {
            switch (t1) {
            case 0: {
                double d;
                // An 8-byte operand may start on a 4-byte boundary, as after a word at offset 0,
                // so it is copied rather than read in place.
                std::memcpy(&d, operand, 8);
                std::snprintf(text + n, room, "%f", d);
                break;
            }
            case 1: {
                float f;
                std::memcpy(&f, operand, 4);
                std::snprintf(text + n, room, "%f", static_cast<double>(f));
                break;
            }
            case 2: {
                const int32_t v = static_cast<int32_t>(U32At(operand));
                const char* name = nullptr;
                // Only ids below kCallableScriptBase are looked up by name; if that fails, the
                // plain number is printed.
                if (op == OPCODE_CALL && v >= 0 && v < kCallableScriptBase &&
                    Function_GetByIndex(v, &name, nullptr, nullptr))
                    std::snprintf(text + n, room, "%s", name);
                else
                    std::snprintf(text + n, room, "%d", v);
                break;
            }
            case 3: {
                int64_t l;
                std::memcpy(&l, operand, 8);
                std::snprintf(text + n, room, "%lld", static_cast<long long>(l));
                break;
            }
            case 4: std::snprintf(text + n, room, "%s", U32At(operand) != 0 ? "true" : "false"); break;
            case 5: std::snprintf(text + n, room, "$%d$", static_cast<int32_t>(U32At(operand) & 0x07FFFFFF)); break;
            // Text starts at column 56 of a 256-byte array, so a long string is cut to fit 199
            // characters, its opening quote included.
            case 6: std::snprintf(text + n, room, "\"%s\"", VM_StringTableText(U32At(operand))); break;
            default: break;
            }
        } else if (t1 == 15 && op == OPCODE_PUSH) {
            std::snprintf(text + n, room, "%d", static_cast<int16_t>(word & 0xFFFF));
        } else if ((op & kOpcodeBranch) != 0 && op != OPCODE_BREAK) {
            // Decoded as in the check but printed as an absolute offset: a distance of 3 at offset
            // 0x20 shows 0x0000002c. The target is not tested here.
            const int32_t offset = static_cast<int32_t>(word << 9) >> 9;
            std::snprintf(text + n, room, "0x%08x", static_cast<uint32_t>(at + offset * 4));
        }
        line(user, text);
        at += length;
    }
}
