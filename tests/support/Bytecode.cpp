/*
 * Turns chained instruction calls into 32-bit code words and lays whole test games out as data
 * files. While a program is assembled, operands that cannot be known yet (branch targets, texts,
 * variable and function links) are left as placeholders, with their word indexes recorded beside
 * the code. Words() settles the branches and try offsets on a copy; BytecodeGame_Build then places
 * the entries one after another, fills in text numbers and links the uses of each name into
 * chains. The chunks naming the chain heads follow the code, because they need its final
 * positions.
 */
#include "support/Bytecode.h"

#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include "VM/VM_Opcodes.h"

namespace {

// Packs an instruction as opcode in bits 24-31, t2 in 20-23, t1 in 16-19 and a 16-bit immediate
// below. The masks matter: a sign-extended immediate would otherwise spill into the type fields.
uint32_t MakeWord(uint32_t opcode, uint32_t t1, uint32_t t2, uint32_t low)
{
    return (opcode << 24) | ((t2 & 0xF) << 20) | ((t1 & 0xF) << 16) | (low & 0xFFFF);
}

// Names the data file leaves unscoped: they are the engine's built-in variables.
bool IsBuiltinName(const std::string& name)
{
    static const std::set<std::string> names = {
        "argument",       "argument_count", "x",           "y",     "id",        "room",         "depth",
        "visible",        "alarm",          "score",       "lives", "health",    "current_time", "fps",
        "instance_count", "object_index",   "image_index", "speed", "direction", "async_load",   "event_data",
        "pointer_null",   "pointer_invalid"};
    static const std::set<std::string> motion = {"xprevious", "yprevious", "xstart",  "ystart",           "hspeed",
                                                 "vspeed",    "friction",  "gravity", "gravity_direction"};
    if (names.count(name) != 0 || motion.count(name) != 0)
        return true;
    // Accepts numbered arguments: "argument0" and "argument12" pass because digits alone follow
    // the eight-letter prefix, while "arguments" fails on its last letter.
    if (name.rfind("argument", 0) == 0 && name.size() > 8) {
        for (size_t i = 8; i < name.size(); ++i)
            if (name[i] < '0' || name[i] > '9')
                return false;
        return true;
    }
    return false;
}

} // namespace

int CBytecode::Label()
{
    // A new label holds -1 until Mark gives it a word index; Words() takes a negative value as
    // unmarked and throws. The returned number is the label's index in m_labels.
    m_labels.push_back(-1);
    return static_cast<int>(m_labels.size() - 1);
}

CBytecode& CBytecode::Mark(int label)
{
    // The label refers to the next word to be appended, so marking at the very end of the code is
    // valid. A number that Label() never returned makes at() throw.
    m_labels.at(static_cast<size_t>(label)) = static_cast<int64_t>(m_words.size());
    return *this;
}

CBytecode& CBytecode::Word(uint32_t word)
{
    m_words.push_back(word);
    return *this;
}

CBytecode& CBytecode::PushD(double value)
{
    uint32_t parts[2];
    // Copies the bit pattern, not the numeric value; the two halves follow the instruction in the
    // host's memory order.
    std::memcpy(parts, &value, 8);
    m_words.push_back(MakeWord(OPCODE_PUSH, bc::D, 0, 0));
    m_words.push_back(parts[0]);
    m_words.push_back(parts[1]);
    return *this;
}

CBytecode& CBytecode::PushF(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    m_words.push_back(MakeWord(OPCODE_PUSH, bc::F, 0, 0));
    m_words.push_back(bits);
    return *this;
}

CBytecode& CBytecode::PushI(int32_t value)
{
    m_words.push_back(MakeWord(OPCODE_PUSH, bc::I, 0, 0));
    m_words.push_back(static_cast<uint32_t>(value));
    return *this;
}

CBytecode& CBytecode::PushImm(int16_t value)
{
    // The cast to uint16_t keeps the two's complement pattern, so -1 is stored as 0xFFFF in the
    // instruction word and no operand word follows.
    m_words.push_back(MakeWord(OPCODE_PUSH_IMMEDIATE, bc::I, 0, static_cast<uint16_t>(value)));
    return *this;
}

CBytecode& CBytecode::PushE(int16_t value)
{
    m_words.push_back(MakeWord(OPCODE_PUSH, bc::E, 0, static_cast<uint16_t>(value)));
    return *this;
}

CBytecode& CBytecode::PushL(int64_t value)
{
    uint32_t parts[2];
    std::memcpy(parts, &value, 8);
    m_words.push_back(MakeWord(OPCODE_PUSH, bc::L, 0, 0));
    m_words.push_back(parts[0]);
    m_words.push_back(parts[1]);
    return *this;
}

CBytecode& CBytecode::PushB(bool value)
{
    m_words.push_back(MakeWord(OPCODE_PUSH, bc::B, 0, 0));
    m_words.push_back(value ? 1u : 0u);
    return *this;
}

CBytecode& CBytecode::PushS(const std::string& text)
{
    m_words.push_back(MakeWord(OPCODE_PUSH, bc::S, 0, 0));
    // Recorded after the instruction is appended, so the index is that of the operand word pushed
    // next. Build overwrites that zero with the text's number.
    strings.emplace_back(m_words.size(), text);
    m_words.push_back(0);
    return *this;
}

CBytecode& CBytecode::PushVar(int16_t instance, const std::string& name, bc::Ref ref, bool codeOnStack)
{
    // Recorded before the instruction is appended: a variable use names its instruction word, and
    // Build finds the operand one word later. Swapping these lines would shift the whole chain by
    // a word.
    variables.push_back({m_words.size(), name});
    m_words.push_back(MakeWord(OPCODE_PUSH, bc::V, 0, static_cast<uint16_t>(instance)));
    // Only the top bits carry meaning here; the low 28 are left zero for the chain distance. A
    // plain reference with its instance code in the word gives 0xA0000000, and codeOnStack drops
    // 0x20000000 from that.
    m_words.push_back(static_cast<uint32_t>(ref) | (codeOnStack ? 0u : 0x20000000u));
    return *this;
}

CBytecode& CBytecode::PushArg(int32_t n, int32_t depth)
{
    m_words.push_back(MakeWord(OPCODE_PUSH, bc::V, 0, static_cast<uint16_t>(bc::kArgument)));
    // The argument number sits in the low byte and the depth in the byte above, so n = 2 at depth
    // 1 gives 0xA0000102. The use is not added to `variables`, which keeps Build from overwriting
    // these bits with a chain distance.
    m_words.push_back(0xA0000000u | static_cast<uint32_t>((depth & 0xFF) << 8) | static_cast<uint32_t>(n & 0xFF));
    return *this;
}

CBytecode& CBytecode::PopArg(int32_t n, int32_t depth)
{
    m_words.push_back(MakeWord(OPCODE_POP, bc::V, bc::V, static_cast<uint16_t>(bc::kArgument)));
    m_words.push_back(0xA0000000u | static_cast<uint32_t>((depth & 0xFF) << 8) | static_cast<uint32_t>(n & 0xFF));
    return *this;
}

CBytecode& CBytecode::PopVar(int16_t instance, const std::string& name, bc::T from, bc::Ref ref, bool codeOnStack)
{
    // As in PushVar, the use must be recorded before the instruction word goes in.
    variables.push_back({m_words.size(), name});
    m_words.push_back(MakeWord(OPCODE_POP, bc::V, from, static_cast<uint16_t>(instance)));
    m_words.push_back(static_cast<uint32_t>(ref) | (codeOnStack ? 0u : 0x20000000u));
    return *this;
}

CBytecode& CBytecode::PushBuiltin(const std::string& name)
{
    variables.push_back({m_words.size(), name});
    m_words.push_back(MakeWord(OPCODE_PUSH_BUILTIN, bc::V, 0, 0));
    m_words.push_back(0xA0000000u);
    return *this;
}

CBytecode& CBytecode::PushLocalById(const std::string& name)
{
    variables.push_back({m_words.size(), name});
    m_words.push_back(MakeWord(OPCODE_PUSH_LOCAL, bc::V, 0, static_cast<uint16_t>(bc::kLocal)));
    m_words.push_back(0xA0000000u);
    return *this;
}

CBytecode& CBytecode::PushGlobalById(const std::string& name)
{
    variables.push_back({m_words.size(), name});
    m_words.push_back(MakeWord(OPCODE_PUSH_GLOBAL, bc::V, 0, static_cast<uint16_t>(bc::kGlobal)));
    m_words.push_back(0xA0000000u);
    return *this;
}

CBytecode& CBytecode::Binary(bc::Op op, bc::T right, bc::T left, uint32_t sub)
{
    // The right operand's type goes in the lower type field and the left one's in the upper; `sub`
    // takes bits 8-11, the same place Compare uses for its comparison code.
    m_words.push_back(MakeWord(op, right, left, (sub & 0xF) << 8));
    return *this;
}

CBytecode& CBytecode::Unary(bc::Op op, bc::T type, uint32_t sub)
{
    m_words.push_back(MakeWord(op, type, 0, (sub & 0xF) << 8));
    return *this;
}

CBytecode& CBytecode::Compare(bc::Cmp cmp, bc::T right, bc::T left)
{
    // The comparison code lands in bits 8 and up, so Lt (1) becomes 0x0100 in the low half.
    m_words.push_back(MakeWord(bc::Set, right, left, static_cast<uint32_t>(cmp) << 8));
    return *this;
}

CBytecode& CBytecode::Convert(bc::T from, bc::T to)
{
    m_words.push_back(MakeWord(bc::Conv, from, to, 0));
    return *this;
}

CBytecode& CBytecode::Dup(bc::T type, int32_t extra)
{
    // The mask limits `extra` to 15 bits, leaving bit 15 of the word clear.
    m_words.push_back(MakeWord(OPCODE_DUP, type, 0, static_cast<uint32_t>(extra) & 0x7FFF));
    return *this;
}

CBytecode& CBytecode::Popz(bc::T type)
{
    m_words.push_back(MakeWord(OPCODE_POPZ, type, 0, 0));
    return *this;
}

// Notes the index of the word the caller is about to append and returns it with an empty offset.
// The result must therefore be pushed at once, with no other word in between, or the fixup would
// hit the wrong word.
uint32_t CBytecode::Branch(uint32_t opcode, int label)
{
    m_branchFixups.emplace_back(m_words.size(), label);
    return opcode << 24;
}

CBytecode& CBytecode::B(int label)
{
    m_words.push_back(Branch(OPCODE_B, label));
    return *this;
}
CBytecode& CBytecode::Bt(int label)
{
    m_words.push_back(Branch(OPCODE_BT, label));
    return *this;
}
CBytecode& CBytecode::Bf(int label)
{
    m_words.push_back(Branch(OPCODE_BF, label));
    return *this;
}

CBytecode& CBytecode::Call(const std::string& function, int32_t argc)
{
    m_words.push_back(MakeWord(OPCODE_CALL, bc::I, 0, static_cast<uint32_t>(argc)));
    // Unlike a variable use, a call is recorded by its operand word, hence after the instruction
    // is appended.
    functions.push_back({m_words.size(), function});
    m_words.push_back(0);
    return *this;
}

CBytecode& CBytecode::CallId(int32_t id, int32_t argc)
{
    m_words.push_back(MakeWord(OPCODE_CALL, bc::I, 0, static_cast<uint32_t>(argc)));
    m_words.push_back(static_cast<uint32_t>(id));
    return *this;
}

CBytecode& CBytecode::CallValue(int32_t argc)
{
    m_words.push_back(MakeWord(OPCODE_CALLV, bc::V, 0, static_cast<uint32_t>(argc)));
    return *this;
}

CBytecode& CBytecode::Ret(bc::T type)
{
    m_words.push_back(MakeWord(OPCODE_RET, type, 0, 0));
    return *this;
}

CBytecode& CBytecode::Exit()
{
    m_words.push_back(MakeWord(OPCODE_EXIT, bc::I, 0, 0));
    return *this;
}

CBytecode& CBytecode::PushEnv(int label)
{
    m_words.push_back(Branch(OPCODE_PUSHENV, label));
    return *this;
}

CBytecode& CBytecode::PushEnvValue(int label)
{
    // Bit 23 lies just above the 23-bit offset that Words() fills in, so the flag survives the
    // fixup.
    m_words.push_back(Branch(OPCODE_PUSHENV, label) | 0x00800000u);
    return *this;
}

CBytecode& CBytecode::PopEnv(int label)
{
    m_words.push_back(Branch(OPCODE_POPENV, label));
    return *this;
}

CBytecode& CBytecode::Break(int16_t sub)
{
    m_words.push_back(MakeWord(OPCODE_BREAK, bc::E, 0, static_cast<uint16_t>(sub)));
    return *this;
}

// Emits a push and a conversion for each offset, then a two-argument call whose result is popped,
// so the sequence leaves nothing on the stack.
CBytecode& CBytecode::TryHook(int catchLabel, int finallyLabel)
{
    // Arguments pushed last to first: the finally offset, then the catch offset.
    for (int label : {finallyLabel, catchLabel}) {
        m_words.push_back(MakeWord(OPCODE_PUSH, bc::I, 0, 0));
        // A negative label means there is no such block: the operand becomes -1 for good and gets
        // no fixup.
        if (label < 0) {
            m_words.push_back(0xFFFFFFFFu);
        } else {
            m_offsetFixups.emplace_back(m_words.size(), label);
            m_words.push_back(0);
        }
        m_words.push_back(MakeWord(OPCODE_CONV, bc::I, bc::V, 0)); // conv.i.v
    }
    Call("@@try_hook@@", 2);
    return Popz(bc::V);
}

// The test stands before the body, so n = 0 skips it and n = 3 runs it with the counter at 0, 1
// and 2. The body has to leave the stack as it found it and keep its hands off the counter unless
// it means to change the number of passes.
CBytecode& CBytecode::CountedLoop(const std::string& counter, double n, const std::function<void(CBytecode&)>& body)
{
    const int top = Label(), done = Label();
    PushD(0).PopVar(bc::kLocal, counter, bc::D);
    Mark(top).PushVar(bc::kLocal, counter).PushD(n).Compare(bc::Lt, bc::D, bc::V).Bf(done);
    body(*this);
    PushVar(bc::kLocal, counter).PushD(1).Binary(bc::Add, bc::D, bc::V).PopVar(bc::kLocal, counter, bc::V);
    return B(top).Mark(done);
}

// Works on a copy of m_words, so the program keeps its placeholders and can be resolved
// repeatedly, as Build does, or extended afterwards.
std::vector<uint32_t> CBytecode::Words(uint32_t byteBase) const
{
    std::vector<uint32_t> words = m_words;
    for (const auto& [at, label] : m_branchFixups) {
        const int64_t target = m_labels.at(static_cast<size_t>(label));
        if (target < 0)
            throw std::logic_error("branch to an unmarked label");
        // Branch offsets count words from the branch instruction itself, not from the one after
        // it. A branch at word 5 back to word 2 gives -3, stored in 23 bits as 0x7FFFFD.
        const int64_t offset = target - static_cast<int64_t>(at);
        // OR is enough because Branch() left these 23 bits zero; the opcode and the flag above
        // them stay untouched.
        words[at] |= static_cast<uint32_t>(offset) & 0x7FFFFFu;
    }
    for (const auto& [at, label] : m_offsetFixups) {
        const int64_t target = m_labels.at(static_cast<size_t>(label));
        if (target < 0)
            throw std::logic_error("try offset of an unmarked label");
        // Try offsets are absolute bytes within the code block: word 6 gives 24, or 28 with the
        // base of 4 that function bodies use.
        words[at] = static_cast<uint32_t>(target * 4) + byteBase;
    }
    return words;
}

// Writes the chunks in a fixed order, leaving out SCPT and GLOB when they would be empty but not
// CODE, VARI and FUNC. Throws std::logic_error for an unmarked label that is used, or for a
// function body with no non-empty entry before it.
std::vector<uint8_t> BytecodeGame_Build(const BytecodeGame& game)
{
    CDataFileWriter w;
    TestHeaderFields header;
    header.version = 15;
    header.flags = game.headerFlags;
    header.steamAppId = game.steamAppId;
    header.gameSpeed = game.gameSpeed;
    header.quiet = game.quiet;
    header.windowWidth = game.windowWidth;
    header.windowHeight = game.windowHeight;
    // Drops whatever default order the header fields bring, so that the order lists exactly the
    // game's rooms, by index.
    header.roomOrder.clear();
    for (size_t i = 0; i < game.rooms.size(); ++i)
        header.roomOrder.push_back(static_cast<int32_t>(i));
    w.Header(header);
    // User constants bring in the options chunk even when `options` is false, since they are
    // stored there.
    if (game.options || !game.constants.empty())
        w.OptionsNew(0x10, 0, 0, 0, 0, game.constants);
    w.Objects(game.objects, header.version);
    w.Rooms(game.rooms);
    if (game.moreChunks)
        game.moreChunks(w);

    if (!game.scripts.empty()) {
        // Taken before Chunk() adds SCPT, so the count equals the index the new chunk will get;
        // the offsets below refer to it.
        const size_t scpt = w.ChunkCount();
        CChunkBody& body = w.Chunk("SCPT");
        body.U32(static_cast<uint32_t>(game.scripts.size()));
        // The records follow the count and one offset per script, and each takes 8 bytes: a name
        // and a code index. With two scripts they start at 12 and 20.
        const uint32_t first = 4 + 4 * static_cast<uint32_t>(game.scripts.size());
        for (size_t i = 0; i < game.scripts.size(); ++i)
            body.ChunkOffset(scpt, first + 8 * static_cast<uint32_t>(i));
        for (const auto& [name, index] : game.scripts)
            body.String(name).I32(index);
    }
    if (!game.globalCode.empty()) {
        CChunkBody& body = w.Chunk("GLOB");
        body.U32(static_cast<uint32_t>(game.globalCode.size()));
        for (int32_t index : game.globalCode)
            body.I32(index);
    }

    // CODE: the entries, then every entry's words.
    const size_t codeChunk = w.ChunkCount();
    CChunkBody& code = w.Chunk("CODE");
    const uint32_t count = static_cast<uint32_t>(game.code.size());
    code.U32(count);
    const uint32_t entriesAt = 4 + 4 * count;
    for (uint32_t i = 0; i < count; ++i)
        code.ChunkOffset(codeChunk, entriesAt + 20 * i);
    // The words start after the count, the offset table and the 20-byte entry records: with two
    // entries the records are at 12 and 32 and the first code word at 52.
    uint32_t bytesAt = entriesAt + 20 * count;
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < count; ++i) {
        const BytecodeEntry& e = game.code[i];
        const uint32_t entryAt = entriesAt + 20 * i;
        starts.push_back(bytesAt);
        // A function body's block borrows the last word of the entry before it, so that entry must
        // exist and hold at least one word.
        if (e.functionBody && (i == 0 || game.code[i - 1].code.Size() == 0))
            throw std::logic_error("a function body needs a non-empty entry before it");
        // For a function body the block starts 4 bytes early: its length grows by 4, its start
        // moves back by 4, and the last field gives the 4 bytes to skip.
        const uint32_t lead = e.functionBody ? 4 : 0;
        // The arguments take the low 13 bits of their field and the flags the top 3. The code's
        // place is stored relative to the field that holds it, 12 bytes into the record: with a
        // single entry the field is at 20 and the code at 28, so it holds 8.
        code.String(e.name)
            .U32(static_cast<uint32_t>(e.code.Size()) + lead)
            .U16(e.locals)
            .U16(static_cast<uint16_t>((e.arguments & 0x1FFF) | (e.flags << 13)))
            .I32(static_cast<int32_t>(bytesAt - lead) - static_cast<int32_t>(entryAt + 12))
            .U32(lead);
        bytesAt += static_cast<uint32_t>(e.code.Size());
    }
    // Strings of push.s, numbered in order of first use.
    std::vector<std::string> texts;
    std::map<std::string, uint32_t> textIndex;
    // Occurrence chains (body positions of the CODE chunk).
    std::map<std::string, std::vector<uint32_t>> variableUses, functionUses;
    // The maps iterate alphabetically, so these lists preserve the order of first use, which
    // decides the order of the VARI and FUNC entries and the variable numbers.
    std::vector<std::string> variableOrder, functionOrder;
    for (uint32_t i = 0; i < count; ++i) {
        const CBytecode& c = game.code[i].code;
        std::vector<uint32_t> words = c.Words(game.code[i].functionBody ? 4 : 0);
        for (const auto& [at, text] : c.strings) {
            auto found = textIndex.find(text);
            if (found == textIndex.end()) {
                found = textIndex.emplace(text, static_cast<uint32_t>(texts.size())).first;
                texts.push_back(text);
            }
            // Equal texts share one number across all entries. It is an index into `texts`, so
            // that list must reach Strings() in this same order.
            words[at] = found->second;
        }
        for (const auto& use : c.variables) {
            if (variableUses.count(use.name) == 0)
                variableOrder.push_back(use.name);
            // Turns a word index into a position in the chunk body. Uses are gathered entry by
            // entry, so positions rise and one chain can run through several entries.
            variableUses[use.name].push_back(starts[i] + 4 * static_cast<uint32_t>(use.word));
        }
        for (const auto& use : c.functions) {
            if (functionUses.count(use.name) == 0)
                functionOrder.push_back(use.name);
            functionUses[use.name].push_back(starts[i] + 4 * static_cast<uint32_t>(use.word));
        }
        // The chains: each operand holds the distance to the next occurrence.
        for (const uint32_t word : words)
            code.U32(word);
    }
    // Patch the chain distances into the operands now that all positions are known.
    auto wordAt = [&](uint32_t bodyPosition) -> std::pair<uint32_t, uint32_t> {
        // `starts` holds where an entry's own words begin, without the borrowed word, so the
        // ranges do not overlap and a position belongs to one entry.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t start = starts[i];
            if (bodyPosition >= start && bodyPosition < start + game.code[i].code.Size())
                return {i, (bodyPosition - start) / 4};
        }
        throw std::logic_error("occurrence outside the code");
    };
    std::vector<std::vector<uint32_t>> resolved;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint32_t> words = game.code[i].code.Words(game.code[i].functionBody ? 4 : 0);
        resolved.push_back(words);
    }
    for (const auto& name : variableOrder) {
        const auto& uses = variableUses[name];
        for (size_t k = 0; k < uses.size(); ++k) {
            // Uses at 60, 84 and 100 get the distances 24, 16 and 0. The last is always 0, so the
            // number of uses stored in VARI tells where the chain ends.
            const uint32_t distance = k + 1 < uses.size() ? uses[k + 1] - uses[k] : 0;
            const auto [entry, word] = wordAt(uses[k]);
            // The operand's top four bits say how the variable is referenced and have to be kept;
            // the distance replaces just the 28 bits below.
            const uint32_t flags = resolved[entry][word + 1] & 0xF0000000u;
            code.PutU32(uses[k] + 4, flags | (distance & 0x0FFFFFFFu));
        }
    }
    for (const auto& name : functionOrder) {
        const auto& uses = functionUses[name];
        for (size_t k = 0; k < uses.size(); ++k) {
            const uint32_t distance = k + 1 < uses.size() ? uses[k + 1] - uses[k] : 0;
            // Call operands carry no flags, so the distance replaces the whole word. It is
            // measured from operand to operand.
            code.PutU32(uses[k], distance);
        }
    }

    // VARI: the counts, then one entry per name with its chain.
    CChunkBody& vari = w.Chunk("VARI");
    vari.I32(0).I32(static_cast<int32_t>(variableOrder.size())).I32(game.localVariableCount);
    // Counts ordinary names alone; built-in ones take no number. First uses in the order x, hp, y,
    // mp give hp 0 and mp 1.
    int32_t number = 0;
    for (const auto& name : variableOrder) {
        // Uses are keyed by name and not by instance code, so a name used both as a global and on
        // an instance has one entry and one chain.
        const auto& uses = variableUses[name];
        if (IsBuiltinName(name))
            vari.String(name).I32(-6).I32(-6);
        else
            vari.String(name).I32(-1).I32(number++);
        vari.U32(static_cast<uint32_t>(uses.size())).ChunkOffset(codeChunk, uses.front());
    }
    vari.Zeros(20);

    // FUNC: one entry per function with its chain, then the code locals.
    CChunkBody& func = w.Chunk("FUNC");
    func.U32(static_cast<uint32_t>(functionOrder.size()));
    for (const auto& name : functionOrder) {
        const auto& uses = functionUses[name];
        // The head of the chain is the first call's operand word, whereas VARI points at an
        // instruction word.
        func.String(name).U32(static_cast<uint32_t>(uses.size())).ChunkOffset(codeChunk, uses.front());
    }
    func.U32(static_cast<uint32_t>(game.codeLocals.size()));
    for (const auto& [codeName, names] : game.codeLocals) {
        func.String(codeName).U32(static_cast<uint32_t>(names.size()));
        for (const std::string& name : names)
            func.String(name);
    }

    // Has to come after the pass over the code, which is what fills `texts`.
    w.Strings(texts);
    return w.Build();
}

BytecodeGame BytecodeGame_OneInstance(const std::string& objectName, std::vector<TestObjectEvent> events,
                                      std::vector<BytecodeEntry> code)
{
    CBytecode room;
    // Pushes a value and drops it: no effect, yet the entry is not empty, so the first entry of
    // `code` may be a function body.
    room.PushD(0).Popz(bc::D);
    BytecodeGame game;
    game.rooms.push_back(TestRoom{});
    game.rooms[0].creationCode = 0;
    TestRoomInstance instance;
    instance.object = 0;
    instance.id = 100001;
    game.rooms[0].instances = {instance};
    TestObject object;
    object.name = objectName;
    object.events = std::move(events);
    game.objects = {object};
    game.code.push_back({"room_creation", room, 4, 0, 0});
    // The caller's entries land from index 1 on, after the room's creation code. `code` was passed
    // by value, so moving out of it leaves the caller's own vector alone.
    for (BytecodeEntry& entry : code)
        game.code.push_back(std::move(entry));
    return game;
}

std::string BytecodeGame_WriteFile(const BytecodeGame& game, const std::string& file)
{
    const std::vector<uint8_t> bytes = BytecodeGame_Build(game);
    // Binary mode keeps the platform from translating newline bytes, which would shift the offsets
    // stored in the file. The stream closes on return, so the bytes are flushed before the caller
    // uses the path.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}
