// Bytecode shaped as compilers emit it, through the virtual machine. The input is a stream of
// choices: a generator writes a block with the test support's assembler while it keeps a model
// of the stack (the kind of every item, the longest string it may hold, whether it may be an
// array or struct), so nearly every block passes both checks and runs deep into the execution
// paths: constants of every kind, variables of every scope (plain, array elements, the stack
// target and key forms), arithmetic, comparisons and conversions over mixed kinds (with the
// object model's forms), dup and swap, branches and bounded loops, with blocks, try, catch and
// finally, arrays and structs, for-in iterators, calls of pure built-ins and of the block itself
// (a recursion that ends, or now and then one that runs into the stack's bound), and loops that
// leave items on the stack on every pass until the bound or the branch budget stops them. At a low rate a
// choice is wrong on purpose (an item of another kind, an unbalanced stack, a branch anywhere),
// so the checks' refusals stay reached too. Blocks then go the way of the bytecode target's
// inputs (BytecodeRun.h).
//
// Strings stay bounded: the model refuses a join or repeat past a few kilobytes, and only short
// strings and plain values are stored where later code or a loop's next turn reads them again.
// The user variables the blocks use are reset before each run and the data structures a block
// leaves are destroyed after it, so no input depends on the ones before.
#include "FuzzHarness.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "BytecodeRun.h"
#include "Code/Array.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/Variable_BuiltIn.h"
#include "Instance/Instance.h"
#include "Runner/Runner_Form.h"
#include "Script/Script_Main.h"
#include "VM/VM_Internal.h"
#include "support/Bytecode.h"
#include "VM/VM_Opcodes.h"

namespace {

// The game's string table: short texts of every shape the string built-ins meet.
const std::vector<std::string> kStrings = {
    "fuzz", "",       "a",   "x",     "y",    "name",    "value", "hello world",
    "12",   "-3.5",   "1e3", "0x1F",  "true", "  pad  ", "A b C", "\xc3\xa9t\xc3\xa9",
    "#",    "abcabc", "NaN", "100001"};
// The names structs are made with (indices into kStrings).
constexpr uint32_t kMemberNames[] = {0, 2, 3, 4, 5, 6};

constexpr int32_t kUserVars = 8;                         // user variables 100000 .. 100007
constexpr int32_t kCounterBase = kVariableUserBase + 40; // loop counters (one per nesting level)
constexpr int32_t kMapVar = kVariableUserBase + 60;      // the ds_map of the block
constexpr int32_t kListVar = kVariableUserBase + 61;     // the ds_list of the block
constexpr int32_t kCallsVar = kVariableUserBase + 62;    // the block's calls of itself so far (of self)
constexpr int32_t kSelfScript = 0;                       // the script the running block is
constexpr uint32_t kStringCap = 4096;                    // longest string a join may make
constexpr uint32_t kStoreCap = 512;                      // longest string stored
constexpr uint32_t kBig = 1u << 24;                      // a string of unknown length
constexpr size_t kMaxWords = 6000;
constexpr size_t kMaxItems = 24;

uint32_t MakeWord(uint32_t opcode, uint32_t t1, uint32_t t2, uint32_t low)
{
    return (opcode << 24) | ((t2 & 0xF) << 20) | ((t1 & 0xF) << 16) | (low & 0xFFFF);
}

// A model stack item.
struct Item
{
    bc::T kind;
    uint32_t len = 0;   // the longest string it may be (0: never a string)
    bool agg = false;   // may be an array, struct or other reference
    bool known = false; // a known small integer (value)
    int32_t value = 0;
};

bool Plain(bc::T k) { return k != bc::V && k != bc::S; }

// What a built-in takes: n a number, s a short string, a anything plain, x any value, m the
// block's map, l its list, c a small count.
struct Builtin
{
    const char* name;
    const char* args;
    uint32_t resultLen; // 0: a number, else the longest string
    bool aggResult = false;
    bool makesDs = false;
};

const Builtin kBuiltins[] = {
    {"abs", "n", 0},
    {"sign", "n", 0},
    {"round", "n", 0},
    {"floor", "n", 0},
    {"ceil", "n", 0},
    {"frac", "n", 0},
    {"sqrt", "n", 0},
    {"sqr", "n", 0},
    {"power", "nn", 0},
    {"exp", "n", 0},
    {"ln", "n", 0},
    {"log2", "n", 0},
    {"sin", "n", 0},
    {"cos", "n", 0},
    {"arctan2", "nn", 0},
    {"min", "nnn", 0},
    {"max", "nn", 0},
    {"clamp", "nnn", 0},
    {"lerp", "nnn", 0},
    {"point_distance", "nnnn", 0},
    {"point_direction", "nnnn", 0},
    {"string_length", "s", 0},
    {"string_copy", "snn", kStoreCap},
    {"string_char_at", "sn", 8},
    {"string_pos", "ss", 0},
    {"string_upper", "s", kStoreCap},
    {"string_lower", "s", kStoreCap},
    {"string_delete", "snn", kStoreCap},
    {"string_insert", "ssn", 2 * kStoreCap},
    {"string_replace", "sss", 2 * kStoreCap},
    {"string_count", "ss", 0},
    {"string_digits", "s", kStoreCap},
    {"string_letters", "s", kStoreCap},
    {"chr", "n", 8},
    {"ord", "s", 0},
    {"real", "a", 0},
    {"string", "a", 64},
    {"int64", "a", 0},
    {"bool", "a", 0},
    {"typeof", "x", 16},
    {"is_string", "x", 0},
    {"is_real", "x", 0},
    {"is_array", "x", 0},
    {"is_struct", "x", 0},
    {"is_method", "x", 0},
    {"is_undefined", "x", 0},
    {"is_numeric", "x", 0},
    {"is_bool", "x", 0},
    {"is_int32", "x", 0},
    {"is_int64", "x", 0},
    {"is_ptr", "x", 0},
    {"array_length", "x", 0},
    {"array_create", "ca", 0, true},
    {"array_get", "xn", kStoreCap, true},
    // Built-ins acting on self as an instance (called inside with blocks over structs too).
    {"event_user", "c", 0},
    {"event_perform", "cc", 0},
    {"event_inherited", "", 0},
    {"alarm_get", "c", 0},
    {"alarm_set", "cn", 0},
    {"draw_self", "", 0},
    {"draw_sprite", "nnnn", 0},
    {"ds_map_create", "", 0, false, true},
    {"ds_map_add", "maa", 0},
    {"ds_map_find_value", "ma", kStoreCap},
    {"ds_map_exists", "ma", 0},
    {"ds_map_size", "m", 0},
    {"ds_list_create", "", 0, false, true},
    {"ds_list_add", "la", 0},
    {"ds_list_find_value", "ln", kStoreCap},
    {"ds_list_size", "l", 0},
};

const std::vector<int32_t>& CallableBuiltins()
{
    static const std::vector<int32_t> ids = [] {
        std::vector<int32_t> all = fuzz::BuiltinIds({"@@try_hook@@", "@@try_unhook@@", "@@throw@@", "@@finish_catch@@",
                                                     "@@finish_finally@@", "@@NewArray@@", "@@NewObject@@",
                                                     "@@NewKZLArray@@", "@@ForInIterator@@", "@@ForInIteratorGetNext@@",
                                                     "@@ForInIteratorDelete@@", "ds_map_destroy", "ds_list_destroy"});
        all.push_back(kCallableScriptBase + kSelfScript);
        for (const Builtin& b : kBuiltins) {
            const int32_t id = Function_FindBuiltin(b.name);
            if (id >= 0)
                all.push_back(id);
        }
        return all;
    }();
    return ids;
}

// A built-in's id (looked up once: the lookup compares names).
int32_t Id(const std::string& name)
{
    static std::unordered_map<std::string, int32_t> ids;
    auto found = ids.find(name);
    if (found == ids.end())
        found = ids.emplace(name, Function_FindBuiltin(name.c_str())).first;
    return found->second;
}

// Built-in variables the blocks read, and those they write (none with lasting effects beyond
// the instance).
const char* const kBuiltinReads[] = {"x",
                                     "y",
                                     "id",
                                     "depth",
                                     "visible",
                                     "speed",
                                     "direction",
                                     "image_index",
                                     "alarm",
                                     "argument_count",
                                     "current_time",
                                     "instance_count",
                                     "object_index",
                                     "score",
                                     "lives",
                                     "health",
                                     "argument",
                                     "argument0",
                                     "async_load",
                                     "event_data",
                                     "fps"};
const char* const kBuiltinWrites[] = {"x", "y", "speed", "direction", "image_index", "score", "lives", "health"};

class Generator
{
public:
    Generator(const uint8_t* data, size_t size) : m_in(data, size) {}

    bool wild = false; // a choice was wrong on purpose

    bool madeDs = false; // the block makes a map and a list

    std::vector<uint32_t> Build()
    {
        if (OneIn(3))
            MakeDataStructures();
        Body(0, 0);
        Finish();
        madeDs = m_dsReady;
        std::vector<uint32_t> words = m_code.Words();
        for (const CBytecode::Use& use : m_code.functions)
            words[use.word] = static_cast<uint32_t>(Id(use.name));
        const uint32_t count = g_DataFile.stringTable != nullptr ? g_DataFile.stringCount : 0;
        for (size_t k = 0; k < m_code.strings.size(); ++k)
            words[m_code.strings[k].first] = count > 0 ? m_stringIndex[k] % count : 0;
        return words;
    }

private:
    // ---- Choices ----
    bool Done() const { return m_in.Rest().empty() || m_code.Size() / 4 > kMaxWords; }
    uint32_t Pick(uint32_t n) { return n <= 1 ? 0 : m_in.Byte() % n; }
    bool OneIn(uint32_t n) { return Pick(n) == 0; }
    int32_t SmallInt()
    {
        static const int32_t values[] = {0, 1, 2, 3, -1, 7, 8, 16, 31, 32, 100, -100, 255, 65535, 100001, 100002};
        return values[Pick(16)];
    }
    double AnyReal()
    {
        static const double values[] = {0.0,     1.0, -1.0, 0.5,      2.5,  1e300,
                                        -1e-300, 3.0, 1e9,  100001.0, -0.0, 4294967296.0};
        if (OneIn(16)) {
            uint64_t bits = 0;
            for (int k = 0; k < 8; ++k)
                bits = bits << 8 | m_in.Byte();
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        return values[Pick(12)];
    }

    // ---- The model ----
    Item& Top(size_t below = 0) { return m_stack[m_stack.size() - 1 - below]; }
    size_t Above() const { return m_stack.size() - m_floor; } // items this body may take
    void PushItem(Item item) { m_stack.push_back(item); }
    Item PopItem()
    {
        Item item = m_stack.back();
        m_stack.pop_back();
        return item;
    }
    static Item Number(bc::T kind, bool known = false, int32_t value = 0)
    {
        Item item;
        item.kind = kind;
        item.known = known;
        item.value = value;
        return item;
    }
    static Item Value(uint32_t len, bool agg)
    {
        Item item;
        item.kind = bc::V;
        item.len = len;
        item.agg = agg;
        return item;
    }

    // ---- Leaves: one new item ----
    void PushString()
    {
        const uint32_t index = Pick(static_cast<uint32_t>(kStrings.size()));
        m_code.PushS("");
        m_stringIndex.push_back(index);
        Item item;
        item.kind = bc::S;
        item.len = static_cast<uint32_t>(kStrings[index].size()) + 1;
        PushItem(item);
    }
    void PushConstant()
    {
        switch (Pick(9)) {
        case 0: {
            const double d = AnyReal();
            m_code.PushD(d);
            const bool small = d >= -8 && d <= 8 && d == static_cast<double>(static_cast<int32_t>(d));
            PushItem(Number(bc::D, small, small ? static_cast<int32_t>(d) : 0));
            break;
        }
        case 1:
            m_code.PushF(static_cast<float>(AnyReal()));
            PushItem(Number(bc::F));
            break;
        case 2: {
            const int32_t v = SmallInt();
            m_code.PushI(v);
            PushItem(Number(bc::I, v >= -8 && v <= 8, v));
            break;
        }
        case 3: {
            const int64_t v = OneIn(2) ? int64_t{SmallInt()} : (int64_t{1} << 40) + SmallInt();
            m_code.PushL(v);
            PushItem(Number(bc::L));
            break;
        }
        case 4:
            m_code.PushB(OneIn(2));
            PushItem(Number(bc::B));
            break;
        case 5: PushString(); break;
        case 6: {
            const int16_t v = static_cast<int16_t>(SmallInt());
            m_code.PushE(v);
            PushItem(Number(bc::I, v >= -8 && v <= 8, v));
            break;
        }
        case 7: {
            // A value constant: a number or string converted, as compilers emit for var x = 1.
            PushConstantNumber();
            ToValue();
            break;
        }
        default: {
            const int16_t v = static_cast<int16_t>(SmallInt());
            m_code.PushImm(v);
            PushItem(Number(bc::I, v >= -8 && v <= 8, v));
            break;
        }
        }
    }
    void PushConstantNumber()
    {
        if (OneIn(2)) {
            const int16_t v = static_cast<int16_t>(static_cast<int32_t>(Pick(12)) - 3);
            m_code.PushImm(v);
            PushItem(Number(bc::I, true, v));
        } else {
            m_code.PushD(AnyReal());
            PushItem(Number(bc::D));
        }
    }
    // The top item as a value (conv to .v).
    void ToValue()
    {
        Item& top = Top();
        if (top.kind == bc::V)
            return;
        m_code.Convert(top.kind, bc::V);
        top.kind = bc::V;
    }

    // ---- Variables ----
    // The operand of a variable: the reference bits and the id.
    static uint32_t Ref(bool plain, int32_t id) { return (plain ? 0x80000000u : 0u) | 0x20000000u | (id & 0x07FFFFFF); }
    // User variables 0 .. 3 only ever hold numbers; 4 .. 7 start as arrays and take anything
    // short.
    int32_t NumberId() { return kVariableUserBase + static_cast<int32_t>(Pick(kUserVars / 2)); }
    int32_t ArrayId() { return kVariableUserBase + kUserVars / 2 + static_cast<int32_t>(Pick(kUserVars / 2)); }
    // The id of a struct member name.
    int32_t MemberId()
    {
        static const std::vector<int32_t> ids = [] {
            std::vector<int32_t> all;
            for (uint32_t name : kMemberNames)
                all.push_back(Variable_GetIdByName(nullptr, kStrings[name].c_str()));
            return all;
        }();
        return ids[Pick(static_cast<uint32_t>(ids.size()))];
    }
    int32_t BuiltinId(bool write)
    {
        static const auto slots = [](const auto& names) {
            std::vector<int32_t> all;
            for (const char* name : names)
                all.push_back(std::max(BuiltinVar_FindByName(name), 0));
            return all;
        };
        static const std::vector<int32_t> reads = slots(kBuiltinReads), writes = slots(kBuiltinWrites);
        const std::vector<int32_t>& from = write ? writes : reads;
        return from[Pick(static_cast<uint32_t>(from.size()))];
    }
    // An instance code for a user variable: 100001 is written as 1 with the instance bit.
    int16_t UserScope()
    {
        static const int16_t scopes[] = {bc::kSelf,    bc::kOther, bc::kGlobal, bc::kSelf, bc::kAll,
                                         bc::kBuiltin, bc::kLocal, bc::kStatic, 1,         bc::kSelf};
        return scopes[Pick(std::size(scopes))];
    }
    // Whether a read finds the variable set: locals and statics start unset, noone has none.
    bool IsSet(int16_t scope, int32_t id) const
    {
        if (scope == bc::kLocal)
            return (m_localsSet >> (id - kVariableUserBase) & 1) != 0;
        if (scope == bc::kStatic)
            return (m_staticsSet >> (id - kVariableUserBase) & 1) != 0;
        return scope != bc::kNoone;
    }
    void MarkSet(int16_t scope, int32_t id)
    {
        if (scope == bc::kLocal)
            m_localsSet |= 1u << (id - kVariableUserBase);
        if (scope == bc::kStatic)
            m_staticsSet |= 1u << (id - kVariableUserBase);
    }
    // A scope whose variable is set, mostly (a read of an unset one ends the block).
    int16_t ReadScope(int32_t id)
    {
        int16_t scope = OneIn(64) ? bc::kNoone : UserScope();
        if (!IsSet(scope, id) && !OneIn(16))
            scope = bc::kSelf;
        return scope;
    }
    // An array index: in range mostly, outside it (negative, past the end, huge) sometimes.
    void PushIndex(bool write)
    {
        static const int32_t outside[] = {-1, 4, 100, 31999, 32000, 1 << 30, -100000};
        const int32_t v = OneIn(12) ? outside[Pick(std::size(outside))] : static_cast<int32_t>(Pick(write ? 6 : 4));
        if (OneIn(3))
            m_code.PushImm(static_cast<int16_t>(v));
        else
            m_code.PushI(v);
        PushItem(Number(bc::I, v >= -8 && v <= 8, v));
    }
    void EmitVarWord(uint32_t opcode, uint32_t t2, int16_t scope, uint32_t ref)
    {
        const bool instance = scope >= 0;
        m_code.Word(MakeWord(opcode, bc::V, t2, static_cast<uint16_t>(scope)));
        m_code.Word(ref | (instance ? 0x40000000u : 0u));
    }
    // What a variable read yields.
    static Item Read(int32_t id)
    {
        return id < kVariableUserBase + kUserVars / 2 ? Value(0, false) : Value(kStoreCap, true);
    }
    // A number variable read, for arguments and conditions.
    void ReadNumber()
    {
        const int32_t id = NumberId();
        EmitVarWord(OPCODE_PUSH, 0, ReadScope(id), Ref(true, id));
        PushItem(Value(0, false));
    }
    // push.v of a variable; the index (and target, key) parts are pushed first.
    void ReadVariable()
    {
        switch (Pick(10)) {
        case 0:
        case 1:
        case 2: { // a user variable of a scope, plain
            const int32_t id = OneIn(2) ? NumberId() : ArrayId();
            EmitVarWord(OPCODE_PUSH, 0, ReadScope(id), Ref(true, id));
            PushItem(Read(id));
            break;
        }
        case 3: { // an element of an array variable
            const int32_t id = ArrayId();
            const int16_t scope = OneIn(2) ? bc::kSelf : OneIn(2) ? bc::kGlobal : ReadScope(id);
            PushIndex(false);
            PopItem();
            EmitVarWord(OPCODE_PUSH, 0, scope, Ref(false, id));
            PushItem(Value(kStoreCap, true));
            break;
        }
        case 4: { // a built-in variable, plain or indexed, in the built-in scope or of self
            const int32_t id = BuiltinId(false);
            const bool indexed = OneIn(3);
            if (indexed) {
                PushIndex(false);
                PopItem();
            }
            const int16_t scope = OneIn(3) ? bc::kSelf : bc::kBuiltin;
            if (OneIn(4) && !indexed)
                m_code.Word(MakeWord(OPCODE_PUSH_BUILTIN, bc::V, 0, 0)).Word(0xA0000000u | static_cast<uint32_t>(id));
            else
                EmitVarWord(OPCODE_PUSH, 0, scope, Ref(!indexed, id));
            PushItem(Value(64, true));
            break;
        }
        case 5: { // an argument: by number (-13) or by name (-15)
            if (OneIn(2)) {
                m_code.PushArg(static_cast<int32_t>(Pick(3)));
            } else {
                const int32_t argumentId = g_FirstGlobalBuiltinSlot + 1;
                if (OneIn(2)) {
                    PushIndex(false);
                    PopItem();
                    EmitVarWord(OPCODE_PUSH, 0, bc::kArguments, Ref(false, argumentId));
                } else {
                    EmitVarWord(OPCODE_PUSH, 0, bc::kArguments,
                                Ref(true, argumentId + 1 + static_cast<int32_t>(Pick(17))));
                }
            }
            PushItem(Value(kStoreCap, true));
            break;
        }
        case 6: { // the stack-target form: a member of an instance or struct on the stack
            const bool structTarget = PushTarget();
            PopItem();
            const int32_t id = structTarget ? MemberId() : (OneIn(2) ? NumberId() : ArrayId());
            const bool indexed = !structTarget && id >= kVariableUserBase + kUserVars / 2 && OneIn(3);
            if (indexed) {
                PushIndex(false);
                PopItem();
            }
            EmitVarWord(OPCODE_PUSH, 0, bc::kStackTarget, Ref(!indexed, id));
            PushItem(structTarget || indexed ? Value(kStoreCap, true) : Read(id));
            break;
        }
        case 7: { // the stack-key form: target and key on the stack
            const bool structTarget = PushTarget();
            PushKey(structTarget);
            PopItem();
            PopItem();
            EmitVarWord(OPCODE_PUSH, 0, bc::kStackKey, Ref(true, structTarget ? MemberId() : ArrayId()));
            PushItem(Value(kStoreCap, true));
            break;
        }
        case 8: { // push.l and push.g
            const int32_t id = OneIn(2) ? NumberId() : ArrayId();
            if (OneIn(2) && IsSet(bc::kLocal, id))
                m_code.Word(MakeWord(OPCODE_PUSH_LOCAL, bc::V, 0, static_cast<uint16_t>(bc::kLocal)))
                    .Word(Ref(true, id));
            else
                m_code.Word(MakeWord(OPCODE_PUSH_GLOBAL, bc::V, 0, static_cast<uint16_t>(bc::kGlobal)))
                    .Word(Ref(true, id));
            PushItem(Read(id));
            break;
        }
        default: { // the instance code on the stack (bit 29 clear)
            const int32_t id = OneIn(2) ? NumberId() : ArrayId();
            m_code.PushImm(OneIn(2) ? bc::kSelf : bc::kGlobal);
            m_code.Word(MakeWord(OPCODE_PUSH, bc::V, 0, 0)).Word(0x80000000u | static_cast<uint32_t>(id));
            PushItem(Read(id));
            break;
        }
        }
    }
    // A target value for the -9 and -10 forms and with blocks: an instance id as a number, a
    // new struct, or rarely a variable (which may hold anything). True for a struct.
    bool PushTarget()
    {
        switch (Pick(6)) {
        case 0: m_code.PushI(OneIn(2) ? 100001 : 100002); break;
        case 1: m_code.PushImm(bc::kSelf); break;
        case 2:
        case 3: NewStruct(); return true;
        case 4: m_code.PushD(OneIn(8) ? 99.0 : 100002.0); break;
        default: {
            const int32_t id = OneIn(2) ? NumberId() : ArrayId();
            EmitVarWord(OPCODE_PUSH, 0, bc::kSelf, Ref(true, id));
            PushItem(Read(id));
            return false;
        }
        }
        PushItem(Number(bc::I));
        ToValue();
        return false;
    }
    void PushKey(bool structTarget)
    {
        if (structTarget) {
            const uint32_t name = kMemberNames[Pick(std::size(kMemberNames))];
            m_code.PushS("");
            m_stringIndex.push_back(name);
            PushItem(Item{bc::S, 8});
        } else {
            PushIndex(false);
        }
        ToValue();
    }
    // A store of the top item (or of a new one) into a variable.
    void WriteVariable()
    {
        if (Above() == 0 || !Storable(Top(), false) || OneIn(4))
            PushConstant();
        if (!Storable(Top(), false))
            return;
        const bc::T from = Top().kind;
        const bool number = Numberish(Top());
        switch (Pick(8)) {
        case 0:
        case 1:
        case 2: { // a user variable
            static const int16_t scopes[] = {bc::kSelf,    bc::kOther, bc::kGlobal, bc::kLocal, bc::kStatic,
                                             bc::kBuiltin, bc::kAll,   1,           bc::kLocal, bc::kSelf};
            const int16_t scope = scopes[Pick(std::size(scopes))];
            const int32_t id = number && OneIn(2) ? NumberId() : ArrayId();
            const bool typed = from != bc::V && from != bc::F && OneIn(2);
            if (!typed)
                ToValue();
            EmitVarWord(OPCODE_POP, typed ? from : bc::V, scope, Ref(true, id));
            PopItem();
            MarkSet(scope, id);
            break;
        }
        case 3: { // an element: value, then the index (pop.v.v), or the index first (pop.i.v)
            if (!Storable(Top(), true))
                return;
            const int16_t scope = OneIn(3) ? bc::kGlobal : bc::kSelf;
            const int32_t id = ArrayId();
            ToValue();
            if (OneIn(2)) {
                PushIndex(true);
                PopItem();
                EmitVarWord(OPCODE_POP, bc::V, scope, Ref(false, id));
                PopItem();
            } else {
                m_code.Popz(bc::V);
                PopItem();
                PushIndex(true);
                PushConstant();
                ToValue();
                m_code.Word(MakeWord(OPCODE_POP, bc::I, bc::V, static_cast<uint16_t>(scope)));
                m_code.Word(Ref(false, id));
                PopItem();
                PopItem();
            }
            break;
        }
        case 4: { // a built-in variable
            ToValue();
            EmitVarWord(OPCODE_POP, bc::V, OneIn(3) ? bc::kSelf : bc::kBuiltin, Ref(true, BuiltinId(true)));
            PopItem();
            break;
        }
        case 5: { // a member through the stack target
            if (!Storable(Top(), true))
                return;
            ToValue();
            const bool structTarget = PushTarget();
            const int32_t id = structTarget ? MemberId() : (number ? NumberId() : ArrayId());
            EmitVarWord(OPCODE_POP, bc::V, bc::kStackTarget, Ref(true, id));
            PopItem();
            PopItem();
            break;
        }
        case 6: { // a member by key
            if (!Storable(Top(), true))
                return;
            ToValue();
            const bool structTarget = PushTarget();
            PushKey(structTarget);
            EmitVarWord(OPCODE_POP, bc::V, bc::kStackKey, Ref(true, structTarget ? MemberId() : ArrayId()));
            PopItem();
            PopItem();
            PopItem();
            break;
        }
        default: { // an argument by number (the block has none: an error, now and then)
            if (!OneIn(4)) {
                m_code.Popz(Top().kind);
                PopItem();
                break;
            }
            ToValue();
            m_code.PopArg(static_cast<int32_t>(Pick(3)));
            PopItem();
            break;
        }
        }
    }
    // Whether an item may be stored where later code reads it again: short strings, and (but
    // for elements and members) arrays and structs kept whole.
    static bool Storable(const Item& item, bool element) { return item.len <= kStoreCap && !(element && item.agg); }

    // ---- Operators ----
    static bool Numberish(const Item& item) { return item.len == 0 && !item.agg; }
    void BinaryOp()
    {
        if (Above() < 2) {
            PushConstant();
            return;
        }
        static const bc::Op ops[] = {bc::Add, bc::Sub, bc::Mul, bc::Div, bc::Rem, bc::Mod, bc::And,
                                     bc::Or,  bc::Xor, bc::Shl, bc::Shr, bc::Add, bc::Sub, bc::Mul};
        const bc::Op op = ops[Pick(std::size(ops))];
        uint32_t sub = OneIn(4) ? 1 + Pick(2) : 0;
        const Item right = Top(0), left = Top(1);
        const bool strings = right.len > 0 || left.len > 0;
        // Arrays and structs in arithmetic, and strings in anything but joins and repeats, end
        // the block with an error: now and then only.
        if ((right.agg || left.agg || (strings && op != bc::Add && op != bc::Mul)) && !OneIn(8))
            return;
        uint32_t len = 0;
        if (op == bc::Add && strings && (sub != 2)) {
            if (sub == 1 && (right.agg || left.agg))
                return; // joining the text of an array or struct
            len = (right.len > 0 ? right.len : 32) + (left.len > 0 ? left.len : 32);
            if (len > kStringCap)
                return;
        } else if (op == bc::Mul && strings && sub == 0) {
            // A string repeated: only by a known small count.
            if (right.len > 0 && left.len > 0)
                return;
            const Item& count = right.len > 0 ? left : right;
            const Item& text = right.len > 0 ? right : left;
            if (!Numberish(count) || !count.known || count.value < 0 || count.value > 8)
                return;
            len = text.len * static_cast<uint32_t>(count.value) + 1;
            if (len > kStringCap)
                return;
        }
        m_code.Binary(op, right.kind, left.kind, sub);
        PopItem();
        PopItem();
        Item result;
        if (sub != 0 || right.kind == bc::V || left.kind == bc::V) {
            result = Value(len, false);
        } else if ((op == bc::Add && right.kind == bc::S && left.kind == bc::S) ||
                   (op == bc::Mul && right.kind == bc::S && left.kind != bc::S)) {
            result.kind = bc::S;
            result.len = len;
        } else {
            const bool real = right.kind == bc::D || left.kind == bc::D || right.kind == bc::F || left.kind == bc::F ||
                              right.kind == bc::S || left.kind == bc::S;
            result = Number(real ? bc::D : (right.kind == bc::L || left.kind == bc::L ? bc::L : bc::I));
            result.len = 0;
        }
        PushItem(result);
    }
    void CompareOp()
    {
        if (Above() < 2) {
            PushConstant();
            return;
        }
        const bc::Cmp cmp = static_cast<bc::Cmp>(1 + Pick(6));
        m_code.Compare(cmp, Top(0).kind, Top(1).kind);
        PopItem();
        PopItem();
        PushItem(Number(bc::B));
    }
    void UnaryOp()
    {
        if (Above() < 1) {
            PushConstant();
            return;
        }
        const bc::Op op = OneIn(2) ? bc::Neg : bc::Not;
        const uint32_t sub = OneIn(3) ? 1 + Pick(2) : 0;
        const bc::T kind = Top().kind;
        m_code.Unary(op, kind, sub);
        PopItem();
        if (sub != 0)
            PushItem(op == bc::Not && sub == 1 ? Number(bc::B) : Value(0, false));
        else if (kind == bc::S || kind == bc::V)
            PushItem(Value(0, false));
        else
            PushItem(Number(kind));
    }
    void ConvertOp()
    {
        if (Above() < 1) {
            PushConstant();
            return;
        }
        static const bc::T kinds[] = {bc::D, bc::F, bc::I, bc::L, bc::B, bc::V, bc::S};
        const bc::T to = kinds[Pick(std::size(kinds))];
        // Arrays and structs converted to numbers, and most strings, end the block with an error.
        if ((Top().agg || Top().len > 0) && to != bc::V && to != bc::S && !OneIn(Top().agg ? 8 : 3))
            return;
        Item item = PopItem();
        const uint32_t sub = OneIn(5) ? 1 + Pick(2) : 0;
        if (sub != 0) {
            m_code.Word(MakeWord(bc::Conv, item.kind, bc::V, sub << 8));
            PushItem(sub == 1 ? Number(bc::B) : Value(0, false));
            return;
        }
        m_code.Convert(item.kind, to);
        if (to == bc::S) {
            item.len = item.agg ? kBig : (item.len > 0 ? item.len : 32);
            item.agg = false;
        } else if (to != bc::V) {
            item.len = 0;
            item.agg = false;
        }
        item.kind = to;
        PushItem(item);
    }
    void DupOp()
    {
        if (Above() < 1 || m_stack.size() > kMaxItems) {
            PushConstant();
            return;
        }
        const bc::T kind = Top().kind;
        // Items of the same kind on top (plain items of any kind copy as slots).
        uint32_t same = 0;
        while (same < Above() && same < 4 &&
               (kind == bc::V || kind == bc::S ? Top(same).kind == kind : Plain(Top(same).kind)))
            ++same;
        if (OneIn(3) && (kind == bc::V || Plain(kind)) && same >= 2) {
            // swap form: the top k items under the j below them
            const uint32_t k = 1 + Pick(same - 1), j = 1 + Pick(same - k);
            const bc::T t = kind == bc::V ? bc::V : bc::I;
            m_code.Word(MakeWord(OPCODE_DUP, t, 0, 0x8000u | (j << 11) | k));
            std::rotate(m_stack.end() - static_cast<long>(k + j), m_stack.end() - static_cast<long>(k), m_stack.end());
            return;
        }
        const uint32_t extra = Pick(std::min<uint32_t>(same, 2));
        m_code.Dup(Plain(kind) ? bc::I : kind, static_cast<int32_t>(extra));
        std::vector<Item> copies(m_stack.end() - static_cast<long>(extra + 1), m_stack.end());
        for (Item& item : copies) {
            if (Plain(item.kind) && !Plain(kind))
                item.kind = bc::I;
            PushItem(item);
        }
    }
    void PopzOp()
    {
        if (Above() < 1)
            return;
        m_code.Popz(Top().kind);
        PopItem();
    }

    // ---- Calls ----
    // One argument of a built-in, as a value.
    void Argument(char kind)
    {
        switch (kind) {
        case 'n':
            if (OneIn(4)) {
                ReadNumber();
            } else {
                PushConstantNumber();
            }
            break;
        case 'c':
            m_code.PushImm(static_cast<int16_t>(Pick(5)));
            PushItem(Number(bc::I, true, 0));
            break;
        case 's': PushString(); break;
        case 'm':
        case 'l':
            EmitVarWord(OPCODE_PUSH, 0, bc::kGlobal, Ref(true, kind == 'm' ? kMapVar : kListVar));
            PushItem(Value(0, false));
            break;
        case 'x':
            if (OneIn(2)) {
                ReadVariable();
            } else if (OneIn(2)) {
                NewArray();
            } else {
                PushConstant();
            }
            break;
        default: PushConstant(); break;
        }
        ToValue();
    }
    void CallBuiltin()
    {
        const Builtin& b = kBuiltins[Pick(std::size(kBuiltins))];
        const int32_t id = Id(b.name);
        if (id < 0)
            return;
        const bool ds = std::strchr(b.args, 'm') != nullptr || std::strchr(b.args, 'l') != nullptr;
        if (b.makesDs || (ds && !m_dsReady))
            return; // the block's map and list are made at its start
        const int32_t argc = static_cast<int32_t>(std::strlen(b.args));
        // Arguments pushed last first; the first may be an item already there.
        for (int32_t k = argc - 1; k >= 0; --k) {
            if (k == argc - 1 && Above() > 0 && Top().kind == bc::V && b.args[k] == 'x' && OneIn(2))
                continue;
            Argument(b.args[k]);
        }
        if (static_cast<int32_t>(Above()) < argc)
            return;
        for (int32_t k = 0; k < argc; ++k)
            if (Top(static_cast<size_t>(k)).kind != bc::V)
                return;
        // ds_*_add store values: only short strings and plain values.
        if (std::strcmp(b.name, "ds_map_add") == 0 || std::strcmp(b.name, "ds_list_add") == 0)
            for (int32_t k = 1; k < argc; ++k)
                if (!Storable(Top(static_cast<size_t>(k)), true))
                    return;
        m_code.CallId(id, argc);
        for (int32_t k = 0; k < argc; ++k)
            PopItem();
        PushItem(Value(b.resultLen, b.aggResult));
    }
    // A call of the block itself (the script it is while it runs) with one value. The calls a run
    // makes are counted on self: a recursion ends after a few, or rarely (3,000 calls, more than
    // the stack holds) goes on until the stack's bound stops it with an error, which a try block
    // around may take.
    void CallItself()
    {
        const int skip = m_code.Label();
        EmitVarWord(OPCODE_PUSH, 0, bc::kSelf, Ref(true, kCallsVar));
        m_code.PushI(OneIn(32) ? 3000 : static_cast<int32_t>(1 + Pick(16))).Compare(bc::Lt, bc::I, bc::V).Bf(skip);
        EmitVarWord(OPCODE_PUSH, 0, bc::kSelf, Ref(true, kCallsVar));
        m_code.PushImm(1).Binary(bc::Add, bc::I, bc::V);
        EmitVarWord(OPCODE_POP, bc::V, bc::kSelf, Ref(true, kCallsVar));
        PushConstant();
        ToValue();
        m_code.CallId(kCallableScriptBase + kSelfScript, 1).Popz(bc::V);
        PopItem();
        m_code.Mark(skip);
    }
    // A loop that leaves items on the stack on every pass and never ends: the branch budget or the
    // stack's bound stops it (a try block around it takes the overflow error; what follows the loop
    // is never reached). Its items are numbers, or with records (the pushenv at its end reads the
    // record under it as its target, finds no instance and jumps back, the iterator of every pass
    // left open), or rarely strings or values, which the check refuses (nothing could release
    // them).
    void GrowingLoop()
    {
        const int top = m_code.Label();
        switch (Pick(8)) {
        case 0:
            m_code.Mark(top);
            PushString();
            PopItem();
            m_code.B(top);
            break;
        case 1:
            m_code.Mark(top);
            PushConstant();
            ToValue();
            PopItem();
            m_code.B(top);
            break;
        case 2:
        case 3:
        case 4: {
            const int end = m_code.Label();
            m_code.PushImm(bc::kSelf).PushEnv(end).Mark(top);
            PushConstantNumber();
            m_code.Popz(PopItem().kind);
            m_code.Mark(end).PushEnv(top).B(top);
            break;
        }
        default:
            m_code.Mark(top);
            for (uint32_t n = 1 + Pick(3); n > 0; --n) {
                PushConstantNumber();
                PopItem();
            }
            if (OneIn(2))
                m_code.PushB(true).Bt(top); // (and on: the way out is never taken)
            m_code.B(top);
            break;
        }
    }
    // The block's map and list, made once (outside loops) into their variables, destroyed at
    // the end.
    void MakeDataStructures()
    {
        m_code.CallId(Id("ds_map_create"), 0);
        EmitVarWord(OPCODE_POP, bc::V, bc::kGlobal, Ref(true, kMapVar));
        m_code.CallId(Id("ds_list_create"), 0);
        EmitVarWord(OPCODE_POP, bc::V, bc::kGlobal, Ref(true, kListVar));
        m_dsReady = true;
    }
    void NewArray()
    {
        const int32_t argc = static_cast<int32_t>(Pick(5));
        for (int32_t k = 0; k < argc; ++k) {
            PushConstant();
            ToValue();
        }
        const bool kzl = OneIn(2);
        m_code.CallId(Id(kzl ? "@@NewKZLArray@@" : "@@NewArray@@"), argc);
        for (int32_t k = 0; k < argc; ++k)
            PopItem();
        PushItem(Value(0, true));
    }
    void NewStruct()
    {
        const int32_t pairs = static_cast<int32_t>(Pick(4));
        for (int32_t k = 0; k < pairs; ++k) {
            PushConstant();
            ToValue();
            const uint32_t name = kMemberNames[Pick(std::size(kMemberNames))];
            m_code.PushS("");
            m_stringIndex.push_back(name);
            PushItem(Item{bc::S, 8});
            ToValue();
        }
        m_code.CallId(Id("@@NewObject@@"), 2 * pairs);
        for (int32_t k = 0; k < 2 * pairs; ++k)
            PopItem();
        PushItem(Value(0, true));
    }
    // Nested arrays through pushac, pushaf and popaf, as a[i][j] reads and stores compile.
    void ArrayForms()
    {
        const int32_t id = ArrayId();
        switch (Pick(4)) {
        case 0: { // a[i][j]
            EmitVarWord(OPCODE_PUSH, 0, bc::kSelf, Ref(true, id));
            m_code.PushImm(static_cast<int16_t>(Pick(3))).Break(-4);     // pushac
            m_code.PushImm(static_cast<int16_t>(Pick(4) - 1)).Break(-2); // pushaf
            PushItem(Value(kStoreCap, true));
            break;
        }
        case 1: { // a[i][j] = v
            PushConstant();
            ToValue();
            if (!Storable(Top(), true)) {
                m_code.Popz(bc::V);
                PopItem();
                return;
            }
            EmitVarWord(OPCODE_PUSH, 0, bc::kSelf, Ref(true, id));
            m_code.PushImm(static_cast<int16_t>(Pick(3))).Break(-4);
            m_code.PushImm(static_cast<int16_t>(Pick(4))).Break(-3); // popaf
            PopItem();
            break;
        }
        case 2: { // an element of a value on the stack
            NewArray();
            m_code.PushImm(static_cast<int16_t>(Pick(4))).Break(-2);
            Top().len = kStoreCap;
            break;
        }
        default: { // index checks and the owner
            m_code.PushImm(static_cast<int16_t>(SmallInt())).Break(-1).Popz(bc::I);
            if (OneIn(2))
                m_code.PushI(SmallInt()).Break(-5);
            if (OneIn(2))
                m_code.Break(-6).Popz(bc::I);
            if (OneIn(3))
                m_code.Break(-8).Break(-9);
            break;
        }
        }
    }
    // A for-in walk over a struct: the iterator, a few of its names, its release. Now and then
    // a copy of the iterator (a dup, a variable) outlives the release, and is dropped, stored or
    // (rarely: it ends the block) used once more.
    void ForIn()
    {
        if (OneIn(2))
            NewStruct();
        else
            Argument('x');
        const int32_t next = Id("@@ForInIteratorGetNext@@"), release = Id("@@ForInIteratorDelete@@");
        m_code.CallId(Id("@@ForInIterator@@"), 1);
        const int32_t steps = static_cast<int32_t>(Pick(4));
        for (int32_t k = 0; k < steps; ++k)
            m_code.Dup(bc::V).CallId(next, 1).Popz(bc::V);
        switch (Pick(4)) {
        case 0: { // a dup released first; the original dropped or used again
            m_code.Dup(bc::V).CallId(release, 1).Popz(bc::V);
            if (OneIn(4))
                m_code.CallId(OneIn(2) ? next : release, 1);
            m_code.Popz(bc::V);
            break;
        }
        case 1: { // a copy kept in a variable, read back after the release
            const int32_t id = ArrayId();
            m_code.Dup(bc::V);
            EmitVarWord(OPCODE_POP, bc::V, bc::kSelf, Ref(true, id));
            m_code.CallId(release, 1).Popz(bc::V);
            if (OneIn(4)) {
                EmitVarWord(OPCODE_PUSH, 0, bc::kSelf, Ref(true, id));
                m_code.CallId(OneIn(2) ? next : release, 1).Popz(bc::V);
            }
            break;
        }
        default: m_code.CallId(release, 1).Popz(bc::V); break;
        }
        PopItem();
    }

    // ---- Statements ----
    // One step of an expression: an item pushed, or items on top combined.
    void Expression()
    {
        switch (Pick(16)) {
        case 0:
        case 1:
        case 2: PushConstant(); break;
        case 3:
        case 4: ReadVariable(); break;
        case 5: WriteVariable(); break;
        case 6:
        case 7: BinaryOp(); break;
        case 8: CompareOp(); break;
        case 9: UnaryOp(); break;
        case 10: ConvertOp(); break;
        case 11: DupOp(); break;
        case 12: PopzOp(); break;
        case 13:
            if (m_noCalls == 0)
                OneIn(4) ? CallItself() : CallBuiltin();
            break;
        case 14:
            if (OneIn(2))
                NewArray();
            else
                NewStruct();
            break;
        default: ArrayForms(); break;
        }
    }

    // A body of statements over the current stack; it leaves the stack as it found it (or with
    // one more value when `value`).
    void Body(int depth, int value)
    {
        const size_t floor = m_floor;
        m_floor = m_stack.size();
        const uint32_t length = 1 + Pick(depth == 0 ? 255 : 24);
        for (uint32_t n = 0; n < length && !Done(); ++n) {
            if (m_stack.size() > kMaxItems) {
                PopzOp();
                continue;
            }
            const uint32_t choice = Pick(64);
            if (choice == 0 && OneIn(16)) {
                Wrong();
            } else if (choice < 40 || depth > 4) {
                Expression();
            } else {
                Structure(depth, choice);
            }
        }
        Cleanup();
        if (value > 0) {
            PushConstant();
            ToValue();
        }
        m_floor = floor;
    }
    // Pops what this body pushed.
    void Cleanup()
    {
        while (Above() > 0)
            PopzOp();
    }
    void Structure(int depth, uint32_t choice)
    {
        switch (choice % 12) {
        case 0:
        case 1: If(depth); break;
        case 2: Loop(depth); break;
        case 3: With(depth); break;
        case 4: Try(depth); break;
        case 5:
            if (m_noCalls == 0)
                ForIn();
            break;
        case 6: Throw(); break;
        case 7:
            if (OneIn(4))
                Ending();
            else if (OneIn(6))
                GrowingLoop();
            break;
        case 8: Jump(); break;
        case 9: Loop(depth); break;
        default: IfValue(depth); break;
        }
    }
    // A condition: the top item (when plain) or a comparison made for it.
    void Condition()
    {
        if (Above() > 0 && Plain(Top().kind) && OneIn(2)) {
            PopItem();
            return;
        }
        if (OneIn(2)) {
            ReadNumber();
            PushConstantNumber();
            m_code.Compare(static_cast<bc::Cmp>(1 + Pick(6)), Top(0).kind, Top(1).kind);
            PopItem();
            PopItem();
        } else {
            m_code.PushB(OneIn(2));
        }
    }
    void If(int depth)
    {
        const int otherwise = m_code.Label(), end = m_code.Label();
        Condition();
        OneIn(2) ? m_code.Bf(otherwise) : m_code.Bt(otherwise);
        Body(depth + 1, 0);
        if (OneIn(2)) {
            m_code.B(end).Mark(otherwise);
            Body(depth + 1, 0);
            m_code.Mark(end);
        } else {
            m_code.Mark(otherwise).Mark(end);
        }
    }
    // a ? b : c — a value kept across the join.
    void IfValue(int depth)
    {
        const int otherwise = m_code.Label(), end = m_code.Label();
        Condition();
        m_code.Bf(otherwise);
        Body(depth + 1, 1);
        PopItem();
        m_code.B(end).Mark(otherwise);
        Body(depth + 1, 1);
        m_code.Mark(end);
        Top().len = kStoreCap;
        Top().agg = true;
    }
    // A counted loop (0 .. 5 turns) with break and continue, or rarely one that runs until the
    // branch budget stops it (no calls in its body).
    void Loop(int depth)
    {
        if (m_loops >= 3)
            return;
        const int top = m_code.Label(), next = m_code.Label(), done = m_code.Label();
        const int32_t counter = kCounterBase + m_loops;
        const bool endless = OneIn(128);
        m_code.PushImm(0)
            .Word(MakeWord(OPCODE_POP, bc::V, bc::I, static_cast<uint16_t>(bc::kSelf)))
            .Word(Ref(true, counter));
        m_code.Mark(top);
        if (!endless) {
            EmitVarWord(OPCODE_PUSH, 0, bc::kSelf, Ref(true, counter));
            m_code.PushI(static_cast<int32_t>(Pick(6))).Compare(bc::Lt, bc::I, bc::V).Bf(done);
        }
        ++m_loops;
        m_noCalls += endless ? 1 : 0;
        m_breaks.push_back({next, done, m_stack.size(), m_tries});
        Body(depth + 1, 0);
        m_breaks.pop_back();
        m_noCalls -= endless ? 1 : 0;
        --m_loops;
        m_code.Mark(next);
        EmitVarWord(OPCODE_PUSH, 0, bc::kSelf, Ref(true, counter));
        m_code.PushImm(1).Binary(bc::Add, bc::I, bc::V);
        EmitVarWord(OPCODE_POP, bc::V, bc::kSelf, Ref(true, counter));
        m_code.B(top).Mark(done);
    }
    // break / continue of the innermost loop, or the drop form leaving a with block.
    void Jump()
    {
        if (!m_withs.empty() && m_withs.back().items == m_stack.size() && m_withs.back().tries == m_tries && OneIn(2)) {
            m_code.Word(0xBBF00000u).B(m_withs.back().after);
            return;
        }
        if (m_breaks.empty() || m_breaks.back().items != m_stack.size() || m_breaks.back().tries != m_tries)
            return;
        if (OneIn(2)) {
            Condition();
            m_code.Bt(OneIn(2) ? m_breaks.back().next : m_breaks.back().done);
        } else {
            m_code.B(OneIn(2) ? m_breaks.back().next : m_breaks.back().done);
        }
    }
    // with (target) { body }: over an instance code, or a value (the -9 code, or the value form).
    void With(int depth)
    {
        const int body = m_code.Label(), pop = m_code.Label(), after = m_code.Label();
        bool valueForm = false;
        switch (Pick(4)) {
        case 0: {
            static const int16_t codes[] = {bc::kSelf, bc::kOther, bc::kAll, bc::kNoone, 0, bc::kGlobal};
            m_code.PushImm(codes[Pick(std::size(codes))]);
            break;
        }
        case 1: m_code.PushI(OneIn(2) ? 100001 : 100002); break;
        case 2:
            PushTarget();
            PopItem();
            m_code.PushImm(bc::kStackTarget);
            break;
        default: // the value form: pushenv takes the value itself
            PushTarget();
            PopItem();
            valueForm = true;
            break;
        }
        valueForm ? m_code.PushEnvValue(pop) : m_code.PushEnv(pop);
        m_code.Mark(body);
        PushItem(Item{bc::E}); // the with record (never taken by the body)
        m_withs.push_back({after, m_stack.size(), m_tries});
        Body(depth + 1, 0);
        m_withs.pop_back();
        PopItem();
        m_code.Mark(pop).PopEnv(body).Mark(after);
    }
    // try { body } catch (e) { body } finally { body }
    void Try(int depth)
    {
        const int caught = m_code.Label(), finally = m_code.Label(), end = m_code.Label();
        // catch, finally, both, over whatever the stack holds (inside with blocks too)
        const uint32_t shape = Pick(3);
        const bool hasCatch = shape != 1, hasFinally = shape != 0;
        m_code.TryHook(hasCatch ? caught : -1, hasFinally ? finally : -1);
        const int32_t unhook = Id("@@try_unhook@@");
        ++m_tries;
        Body(depth + 1, 0);
        --m_tries;
        m_code.CallId(unhook, 0).Popz(bc::V);
        if (hasFinally)
            m_code.PushImm(0).Convert(bc::I, bc::V).B(finally);
        else
            m_code.B(end);
        if (hasCatch) {
            m_code.Mark(caught);
            // The thrown value stored in a local or dropped; the handler leaves the try block
            // before its body runs.
            if (OneIn(2)) {
                const int32_t id = ArrayId();
                m_code.Word(MakeWord(OPCODE_POP, bc::V, bc::V, static_cast<uint16_t>(bc::kLocal))).Word(Ref(true, id));
                MarkSet(bc::kLocal, id);
            } else {
                m_code.Popz(bc::V);
            }
            m_code.CallId(unhook, 0).Popz(bc::V);
            Body(depth + 1, 0);
            m_code.CallId(Id("@@finish_catch@@"), 0).Popz(bc::V);
            if (hasFinally)
                m_code.PushImm(0).Convert(bc::I, bc::V).B(finally);
            else
                m_code.B(end);
        }
        if (hasFinally) {
            m_code.Mark(finally).Popz(bc::V);
            ++m_finally;
            Body(depth + 1, 0);
            --m_finally;
            m_code.CallId(Id("@@finish_finally@@"), 0).Popz(bc::V);
        }
        m_code.Mark(end);
    }
    void Throw()
    {
        // Outside a try body (and inside a finally handler, which runs outside its try block) a
        // throw ends the block unless a try block further out takes it: now and then only.
        if (m_noCalls > 0 || ((m_tries == 0 || m_finally > 0) && !OneIn(8)))
            return;
        if (OneIn(2))
            NewStruct();
        else {
            PushConstant();
            ToValue();
        }
        m_code.CallId(Id("@@throw@@"), 1).Popz(bc::V);
        PopItem();
    }
    // exit, or a return of an item.
    void Ending()
    {
        if (OneIn(2)) {
            m_code.Exit();
            return;
        }
        PushConstant();
        if (Top().kind == bc::S || OneIn(2))
            ToValue();
        m_code.Ret(Top().kind);
        PopItem();
    }
    void Finish()
    {
        m_floor = 0;
        Cleanup();
        if (m_dsReady) {
            EmitVarWord(OPCODE_PUSH, 0, bc::kGlobal, Ref(true, kMapVar));
            m_code.CallId(Id("ds_map_destroy"), 1).Popz(bc::V);
            EmitVarWord(OPCODE_PUSH, 0, bc::kGlobal, Ref(true, kListVar));
            m_code.CallId(Id("ds_list_destroy"), 1).Popz(bc::V);
        }
        switch (Pick(3)) {
        case 0: m_code.Exit(); break;
        case 1:
            PushConstant();
            ToValue();
            m_code.Ret(bc::V);
            PopItem();
            break;
        default: break; // off the end
        }
    }

    // A choice wrong on purpose: the block stays runnable only if the checks take it.
    void Wrong()
    {
        wild = true;
        switch (Pick(6)) {
        case 0: // an item read as another kind
            if (Above() > 0)
                m_code.Popz(Top().kind == bc::V ? bc::S : bc::V);
            break;
        case 1: // more taken than there is
            m_code.Popz(bc::V).Popz(bc::V);
            break;
        case 2: // a branch anywhere
            m_code.Word((0xB6u + Pick(3)) << 24 |
                        (static_cast<uint32_t>(static_cast<int32_t>(Pick(64)) - 32) & 0x7FFFFF));
            break;
        case 3: // a raw word
            m_code.Word(static_cast<uint32_t>(m_in.Byte()) << 24 | static_cast<uint32_t>(m_in.Byte()) << 16 |
                        static_cast<uint32_t>(m_in.Byte()) << 8 | m_in.Byte());
            break;
        case 4: { // an item left over at a join
            const int join = m_code.Label();
            m_code.PushB(true).Bt(join).PushD(1).Mark(join).Popz(bc::D);
            break;
        }
        default: // a value half
            m_code.PushD(1).Popz(bc::V);
            break;
        }
        // The model no longer says what the code does: end the block here.
        m_in = fuzz::Input(nullptr, 0);
    }

    fuzz::Input m_in;
    CBytecode m_code;
    std::vector<uint32_t> m_stringIndex; // the string of each push.s, in order
    std::vector<Item> m_stack;
    size_t m_floor = 0;
    uint32_t m_localsSet = 0, m_staticsSet = 0;
    int m_loops = 0, m_noCalls = 0;
    bool m_dsReady = false;
    int m_tries = 0;   // try blocks open around the code being written
    int m_finally = 0; // finally handlers around it
    struct Breaks
    {
        int next, done;
        size_t items;
        int tries;
    };
    std::vector<Breaks> m_breaks;
    struct Withs
    {
        int after;
        size_t items;
        int tries;
    };
    std::vector<Withs> m_withs;
};

// The user variables blocks read start as numbers on both instances and in the globals; the
// loop counters and the data structure variables are cleared.
// Variables 4 .. 7 start as arrays of four elements: the same arrays every run, made once and
// kept from the collector as roots (arrays made anew for every run were never reclaimed).
RValue StartValue(int32_t k)
{
    if (k < kUserVars / 2)
        return RValue_MakeReal(k);
    static RValue arrays[kUserVars / 2] = {};
    RValue& array = arrays[k - kUserVars / 2];
    if (array.Kind() != VALUE_ARRAY) {
        array = fuzz::Call("array_create", {fuzz::Real(4), fuzz::Real(k)});
        if (array.Kind() == VALUE_ARRAY && array.arr != nullptr)
            GC_AddRoot(array.arr);
    }
    RValue copy;
    RValue_InitUnset(&copy);
    RValue_Copy(&copy, &array);
    return copy;
}

void ResetVariables()
{
    for (CInstance* instance = g_CurrentRoom != nullptr ? g_CurrentRoom->m_active.head : nullptr; instance != nullptr;
         instance = instance->m_roomNext) {
        for (int32_t k = 0; k < kUserVars; ++k) {
            RValue value = StartValue(k);
            Variable_SetOnObject(Object_FromInstance(instance), kVariableUserBase + k, kNoArrayIndex, &value);
            RValue_Free(&value);
        }
        RValue calls = RValue_MakeReal(0);
        Variable_SetOnObject(Object_FromInstance(instance), kCallsVar, kNoArrayIndex, &calls);
    }
    for (int32_t k = 0; k < kUserVars; ++k) {
        RValue value = StartValue(k);
        Variable_SetGlobal(kVariableUserBase + k, kNoArrayIndex, &value);
        RValue_Free(&value);
    }
}

void DestroyDataStructures()
{
    for (int32_t id = 0; id < 64; ++id) {
        if (fuzz::CallReal("ds_exists", {fuzz::Real(id), fuzz::Real(1)}) > 0)
            fuzz::CallVoid("ds_map_destroy", {fuzz::Real(id)});
        if (fuzz::CallReal("ds_exists", {fuzz::Real(id), fuzz::Real(2)}) > 0)
            fuzz::CallVoid("ds_list_destroy", {fuzz::Real(id)});
    }
}

bool s_wild = false;
bool s_madeDs = false;

bool MayRun(const VMBuffer* buffer)
{
    return fuzz::CallsOnlyAllowed(buffer, CallableBuiltins(),
                                  s_wild ? fuzz::Growth::NoStringsOrValues : fuzz::Growth::Allowed);
}

std::vector<uint32_t> Generate(const uint8_t* data, size_t size, bool* wild)
{
    Generator generator(data, size);
    std::vector<uint32_t> words = generator.Build();
    *wild = generator.wild;
    s_madeDs = generator.madeDs;
    return words;
}

// The script the running block is: the game's script table is made of this one (no code of its
// own: the block's for the length of its run).
CScript* SelfScript()
{
    static CScript* const script = [] {
        static const uint8_t chunk[] = {1, 0, 0, 0, 16, 0, 0, 0};
        static const uint8_t file[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   32,  0,   0,   0,   0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'f', 'u', 'z', 'z', '_', 's', 'e', 'l', 'f', 0};
        if (Script_GetCount() == 0)
            Script_Load(chunk, sizeof chunk, file, sizeof file);
        return Script_GetByIndex(kSelfScript);
    }();
    return script;
}

int Run(const uint8_t* data, size_t size)
{
    const std::vector<uint32_t> words = Generate(data, size, &s_wild);
    ResetVariables();
    fuzz::RunBytecode(reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4, MayRun, SelfScript());
    if (s_madeDs)
        DestroyDataStructures();
    return 0;
}

// Seeds: choice streams that make long blocks of every construct.
void Seeds()
{
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::string bytes;
        uint32_t state = seed * 2654435761u;
        const size_t length = 512 + 256 * seed;
        for (size_t k = 0; k < length; ++k) {
            state = state * 1103515245u + 12345u;
            bytes.push_back(static_cast<char>(state >> 16));
        }
        fuzz::Seed(bytes);
    }
}

} // namespace

const FuzzTarget g_FuzzTarget = {"bytecode_gen", true, Run, Seeds};

// The harness's small game (one object, its two instances 100001 and 100002 in one room) in the
// newer code format, with the string table above and a variable table with room for the
// globals, instance variables and locals the blocks use.
std::vector<uint8_t> FuzzHarnessGame()
{
    std::vector<uint8_t> variables(32, 0);
    const int32_t counts[3] = {kCallsVar - kVariableUserBase + 1, kCallsVar - kVariableUserBase + 1, kUserVars};
    std::memcpy(variables.data(), counts, sizeof counts);
    const std::string_view chunk(reinterpret_cast<const char*>(variables.data()), variables.size());
    return fuzz::SmallDataFile({{"VARI", chunk}}, kStrings, 15);
}
