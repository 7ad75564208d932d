// What a call's value stack holds before each instruction, worked out from the code itself.
//
// Items on the stack carry no type: the instructions know what they push and pop. When a thrown
// value unwinds frames, the items between a try block's position and the top must still be
// released (string records, values holding references, with records). This walk of the code
// gives, for every instruction it reaches, the stack as a row of 8-byte slots, each tagged as a
// plain slot, a string record, one half of a 16-byte value or one half of a with record.
//
// It runs only when an unwind first needs a block's shapes; the dispatch loop never looks at it.
// An instruction that paths reach with different depths keeps a shape for each depth (a few at
// most; past that the block's shapes are not trusted at all), and the unwinder takes the one
// whose depth it finds on the stack. Slots that meet at one depth with different tags become
// plain, so a shape never claims a reference that one path lacks.

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Code/Code_Function.h"
#include "VM/VM.h"
#include "VM/VM_Internal.h"

namespace {

constexpr int64_t kUnknown = INT64_MIN;
constexpr size_t kMaxDepths = 4; // shapes kept for one instruction

// The stack before one instruction at one depth, and what the instruction does to it.
struct Shape
{
    std::vector<uint8_t> tags;    // bottom first
    std::vector<int64_t> values;  // a known integer per slot (kUnknown otherwise)
    int32_t consumed = -1;        // slots the instruction takes (-1: not known)
    bool releases = false;        // its handler releases what it took when it throws
    uint8_t fault = 0;            // what the check of kinds holds against it (Fault)
};

uint32_t U32At(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Slots of an item by type nibble.
constexpr int32_t kSlots[16] = {1, 1, 1, 1, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The walk's view of one instruction's effect.
class Stepper
{
public:
    explicit Stepper(Shape s) : m_s(std::move(s)) {}

    bool failed = false;
    bool mistyped = false; // the instruction takes an item as a kind the stack does not hold there
    int32_t consumed = 0; // slots the instruction takes before it pushes

    Shape& shape() { return m_s; }

    int64_t Pop(int32_t slots)
    {
        if (failed || slots > static_cast<int32_t>(m_s.tags.size())) {
            failed = true;
            return kUnknown;
        }
        const int64_t top = slots > 0 ? m_s.values.back() : kUnknown;
        m_s.tags.resize(m_s.tags.size() - static_cast<size_t>(slots));
        m_s.values.resize(m_s.values.size() - static_cast<size_t>(slots));
        consumed += slots;
        return top;
    }
    // Pops an item of a type nibble; its known value (when plain).
    int64_t PopType(uint32_t type)
    {
        ExpectType(0, type);
        return Pop(kSlots[type & 15]);
    }
    // The item `below` slots under the top must be of the kind the instruction reads there: a
    // value pair, a string record or a with record (a plain slot may be read as any number).
    void ExpectPair(int32_t below, uint8_t high, uint8_t low)
    {
        const auto n = static_cast<int64_t>(m_s.tags.size());
        if (n - below - 2 < 0)
            return; // the pop finds the stack short
        if (m_s.tags[static_cast<size_t>(n - below - 1)] != low || m_s.tags[static_cast<size_t>(n - below - 2)] != high)
            mistyped = true;
    }
    void ExpectValue(int32_t below) { ExpectPair(below, kVMSlotValueHigh, kVMSlotValueLow); }
    void ExpectType(int32_t below, uint32_t type)
    {
        if (type == 5) {
            ExpectValue(below);
        } else if (type == 6) {
            const auto n = static_cast<int64_t>(m_s.tags.size());
            if (n - below - 1 >= 0 && m_s.tags[static_cast<size_t>(n - below - 1)] != kVMSlotString)
                mistyped = true;
        }
    }
    // `count` values on top.
    void ExpectValues(int32_t count)
    {
        for (int32_t k = 0; k < count; ++k)
            ExpectValue(2 * k);
    }
    void Push(uint8_t tag, int64_t value = kUnknown)
    {
        m_s.tags.push_back(tag);
        m_s.values.push_back(value);
    }
    void PushValue(int64_t value = kUnknown)
    {
        Push(kVMSlotValueHigh);
        Push(kVMSlotValueLow, value);
    }
    void PushType(uint32_t type, int64_t value = kUnknown)
    {
        if (type == 5)
            PushValue(value);
        else if (type == 6)
            Push(kVMSlotString);
        else if (kSlots[type & 15] == 1)
            Push(kVMSlotPlain, value);
    }
    // The reference parts of a variable push or pop: index, instance code, target and key.
    void PopReference(uint32_t word, const uint8_t* operand)
    {
        int64_t code = static_cast<int16_t>(word & 0xFFFF);
        if ((word & 0x40000000u) != 0) {
            const uint32_t ref = U32At(operand);
            if ((ref & 0x80000000u) == 0 || (ref & 0x90000000u) == 0x90000000u)
                Pop(1);
            if ((ref & 0x20000000u) == 0)
                code = Pop(1);
            if (code != kUnknown && (ref & 0x40000000u) != 0)
                code += 100000;
        }
        if (code == -9) {
            ExpectValues(1);
            Pop(2);
        } else if (code == -10) {
            ExpectValues(2);
            Pop(4);
        }
    }
    // Moves the top `top` slots below the `below` slots under them (byte counts; false when they
    // do not fall on slot bounds).
    void Rotate(int64_t topBytes, int64_t belowBytes)
    {
        if (topBytes % 8 != 0 || belowBytes % 8 != 0 || topBytes < 0 || belowBytes < 0) {
            failed = true;
            return;
        }
        const size_t t = static_cast<size_t>(topBytes / 8), b = static_cast<size_t>(belowBytes / 8);
        if (t + b > m_s.tags.size()) {
            failed = true;
            return;
        }
        const size_t start = m_s.tags.size() - t - b;
        std::vector<uint8_t> tags(m_s.tags.begin() + static_cast<ptrdiff_t>(start), m_s.tags.end());
        std::vector<int64_t> values(m_s.values.begin() + static_cast<ptrdiff_t>(start), m_s.values.end());
        // [below | top] becomes [top | below].
        for (size_t i = 0; i < t; ++i) {
            m_s.tags[start + i] = tags[b + i];
            m_s.values[start + i] = values[b + i];
        }
        for (size_t i = 0; i < b; ++i) {
            m_s.tags[start + t + i] = tags[i];
            m_s.values[start + t + i] = values[i];
        }
    }
    // Copies of the top `slots` slots; only a value dup copies values and only a string dup
    // copies string records (anything else is a copy of bytes, owning nothing).
    void Duplicate(int32_t slots, uint32_t type)
    {
        if (slots > static_cast<int32_t>(m_s.tags.size())) {
            failed = true;
            return;
        }
        const size_t start = m_s.tags.size() - static_cast<size_t>(slots);
        for (int32_t k = 0; (type == 5 || type == 6) && k < slots; k += kSlots[type])
            ExpectType(k, type);
        for (size_t i = start; i < start + static_cast<size_t>(slots); ++i) {
            uint8_t tag = m_s.tags[i];
            if (type == 5) {
                const bool pairLow = tag == kVMSlotValueLow && i > start && m_s.tags[i - 1] == kVMSlotValueHigh;
                const bool pairHigh = tag == kVMSlotValueHigh && i + 1 < start + static_cast<size_t>(slots) &&
                                      m_s.tags[i + 1] == kVMSlotValueLow;
                if (!pairLow && !pairHigh)
                    tag = kVMSlotPlain;
            } else if (type != 6 || tag != kVMSlotString) {
                tag = kVMSlotPlain;
            }
            Push(tag, m_s.values[i]);
        }
    }

private:
    Shape m_s;
};

} // namespace

struct VMShapes
{
    // Per instruction (and one after the last) a shape for each depth it is reached at.
    std::vector<std::vector<Shape>> shapes;
    bool overflow = false;        // an instruction was reached at more depths than are kept
    std::vector<int32_t> entries; // the start offsets walked from
};

namespace {

enum Fault : uint8_t
{
    kFaultNone,
    kFaultKind,    // takes an item as a kind the stack does not hold there
    kFaultHandler, // opens a try block whose handlers the walk cannot find
};

// A slot pair that is not a whole value or with record is plain.
void Normalise(Shape& s)
{
    const size_t n = s.tags.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t tag = s.tags[i];
        if (tag == kVMSlotValueHigh || tag == kVMSlotWithHigh) {
            const uint8_t low = tag == kVMSlotValueHigh ? kVMSlotValueLow : kVMSlotWithLow;
            if (i + 1 < n && s.tags[i + 1] == low) {
                ++i;
                continue;
            }
            s.tags[i] = kVMSlotPlain;
        } else if (tag == kVMSlotValueLow || tag == kVMSlotWithLow) {
            s.tags[i] = kVMSlotPlain;
        }
    }
}

// Merges a shape into an instruction's shape of the same depth, or adds it as a new depth;
// true when the instruction's shapes changed.
bool Merge(VMShapes* shapes, std::vector<Shape>& alternatives, const Shape& from)
{
    Shape* same = nullptr;
    for (Shape& alternative : alternatives)
        if (alternative.tags.size() == from.tags.size())
            same = &alternative;
    if (same == nullptr) {
        if (alternatives.size() >= kMaxDepths) {
            shapes->overflow = true;
            return false;
        }
        Shape added;
        added.tags = from.tags;
        added.values = from.values;
        Normalise(added);
        alternatives.push_back(std::move(added));
        return true;
    }
    Shape& into = *same;
    bool changed = false;
    for (size_t i = 0; i < into.tags.size(); ++i) {
        if (into.tags[i] != from.tags[i] && into.tags[i] != kVMSlotPlain) {
            into.tags[i] = kVMSlotPlain;
            changed = true;
        }
        if (into.values[i] != from.values[i] && into.values[i] != kUnknown) {
            into.values[i] = kUnknown;
            changed = true;
        }
    }
    if (changed)
        Normalise(into);
    return changed;
}

bool IsTryHook(int32_t id)
{
    const BuiltinFunctionEntry* entry = Function_EntryAt(id);
    return entry != nullptr && entry->function == VM_F_TryHook;
}

// The instruction index at a byte offset, or -1.
int32_t IndexAt(const VMTables* t, int64_t offset, int32_t size)
{
    if (offset < 0 || offset > size || (offset & 3) != 0)
        return -1;
    return t->offsetMap[offset / 4];
}

// Steps the instruction `i` from its shape `k` and merges what follows into its successors,
// queueing those that changed.
void StepOne(VMTables* t, VMShapes* shapes, const uint8_t* code, int32_t size, int32_t i, size_t k,
             std::vector<int32_t>& work, std::vector<uint8_t>& queued)
{
    const int32_t at = t->starts[i];
    const uint32_t word = U32At(code + at);
    const uint8_t* operand = code + at + 4;
    const uint32_t op = word >> 24;
    const uint32_t t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
    const int32_t next = i + 1;
    const int32_t branch = IndexAt(t, int64_t{at} + int64_t{static_cast<int32_t>(word << 9) >> 9} * 4, size);
    Stepper s(shapes->shapes[static_cast<size_t>(i)][k]);
    bool releases = false;
    bool unknownHandler = false;
    std::vector<std::pair<int32_t, Shape>> successors;
    bool fallsThrough = true;
    int32_t jumpsTo = -1;
    switch (op & 0x1F) {
    case 0x00: // push
        switch (t1) {
        case 0: case 3: {
            int64_t value = kUnknown;
            if (t1 == 0) {
                double d;
                std::memcpy(&d, operand, 8);
                if (d >= -2147483648.0 && d <= 2147483647.0 && d == static_cast<double>(static_cast<int32_t>(d)))
                    value = static_cast<int32_t>(d);
            }
            s.Push(kVMSlotPlain, value);
            break;
        }
        case 2: s.Push(kVMSlotPlain, static_cast<int32_t>(U32At(operand))); break;
        case 1: case 4: s.Push(kVMSlotPlain); break;
        case 15: s.Push(kVMSlotPlain, static_cast<int16_t>(word & 0xFFFF)); break;
        case 6: s.Push(kVMSlotString); break;
        case 5:
            s.PopReference(word, operand);
            releases = true;
            s.PushValue();
            break;
        default: break;
        }
        break;
    case 0x01: case 0x02: case 0x03: // push.l, push.g, push.b
        s.PushValue();
        break;
    case 0x04: // push.i
        s.Push(kVMSlotPlain, static_cast<int16_t>(word & 0xFFFF));
        break;
    case 0x05: // pop
        if (t1 == 15) {
            const int32_t n = static_cast<int8_t>(word & 0xFF);
            const int32_t m = static_cast<int8_t>((word >> 8) & 0xFF);
            s.Rotate(int64_t{kSlots[t2] * 8}, int64_t{n} * 4);
            if (m > 0)
                s.Pop(m * 4 % 8 == 0 ? m * 4 / 8 : INT32_MAX);
            else
                for (int32_t k = 0; k < -m * 4 / 8; ++k)
                    s.Push(kVMSlotPlain);
            if (m < 0 && (-m * 4) % 8 != 0)
                s.failed = true;
            s.consumed = 0;
            break;
        }
        releases = true;
        if (t2 == 8) { // delete: a bool
            s.PopReference(word, operand);
            s.PushValue();
        } else if (t1 == 2) {
            s.PopType(t2);
            s.PopReference(word, operand);
        } else {
            s.PopReference(word, operand);
            s.PopType(t2);
        }
        break;
    case 0x06: { // dup
        const int32_t itemSlots = kSlots[t1];
        if ((word & 0x8000u) == 0) {
            s.Duplicate((static_cast<int32_t>(word & 0x7FFF) + 1) * itemSlots, t1);
        } else {
            const int64_t k = word & 0x7FF, j = (word >> 11) & 0xF;
            s.Rotate(k * itemSlots * 8, j * itemSlots * 8);
        }
        break;
    }
    case 0x07: { // conv
        const uint32_t sub = (word >> 8) & 0xF;
        if (sub == 0 && t1 == t2 && (t1 == 5 || t1 == 6))
            break; // the item stays as it is
        const int64_t value = s.PopType(t1);
        if (sub == 1)
            s.Push(kVMSlotPlain);
        else if (sub == 2 || t2 == 5)
            s.PushValue(sub == 0 ? value : kUnknown);
        else if (t2 == 6)
            s.Push(kVMSlotString);
        else if (t2 <= 4)
            s.Push(kVMSlotPlain, t2 == 2 || t2 == 3 ? value : kUnknown);
        else
            s.failed = true;
        break;
    }
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10:
    case 0x13: case 0x14: { // binary
        s.PopType(t1);
        s.PopType(t2);
        const uint32_t sub = (word >> 8) & 0xF;
        const uint32_t h = op & 0x1F;
        if (sub != 0 || t1 == 5 || t2 == 5)
            s.PushValue();
        else if ((h == 0x0C && t1 == 6 && t2 == 6) || (h == 0x08 && t1 == 6 && t2 != 6))
            s.Push(kVMSlotString);
        else
            s.Push(kVMSlotPlain);
        break;
    }
    case 0x11: case 0x12: { // neg, not
        s.PopType(t1);
        const uint32_t sub = (word >> 8) & 0xF;
        if (sub != 0)
            (op & 0x1F) == 0x12 && sub == 1 ? s.Push(kVMSlotPlain) : s.PushValue();
        else if (t1 == 6 || t1 == 5)
            s.PushValue();
        else
            s.Push(kVMSlotPlain);
        break;
    }
    case 0x15: // set
        s.PopType(t1);
        s.PopType(t2);
        s.Push(kVMSlotPlain);
        break;
    case 0x16: // b
        fallsThrough = false;
        jumpsTo = branch;
        break;
    case 0x17: case 0x18: // bt, bf
        s.Pop(1);
        jumpsTo = branch;
        break;
    case 0x19: { // call
        releases = true;
        int32_t argc = static_cast<int32_t>(word & 0xFFFF);
        if (t1 == 5) {
            s.ExpectValues(2 + argc);
            s.Pop(4 + 2 * argc);
            s.PushValue();
            break;
        }
        const int32_t id = static_cast<int32_t>(U32At(operand));
        if (id == 499999) {
            s.ExpectValues(1);
            s.Pop(2);
            argc = argc > 0 ? argc - 1 : 0;
        }
        // A try block: its handlers start with the thrown value on the stack as it was before
        // the hook's arguments.
        int64_t offsets[2] = {kUnknown, kUnknown};
        const bool hook = argc == 2 && IsTryHook(id);
        if (hook && s.shape().tags.size() >= 4) {
            offsets[0] = s.shape().values[s.shape().values.size() - 1];
            offsets[1] = s.shape().values[s.shape().values.size() - 3];
        }
        s.ExpectValues(argc);
        s.Pop(2 * argc);
        if (hook && (offsets[0] == kUnknown || offsets[1] == kUnknown))
            unknownHandler = true;
        if (hook && !s.failed) {
            for (int64_t offset : offsets) {
                const int32_t handler = offset == kUnknown ? -1 : IndexAt(t, offset, size);
                if (handler < 0 || handler >= t->instructionCount)
                    continue;
                Stepper h(s.shape());
                h.PushValue();
                successors.emplace_back(handler, h.shape());
            }
        }
        s.PushValue();
        break;
    }
    case 0x1A: // pushenv
        if ((word & 0x00800000u) != 0) {
            s.ExpectValues(1);
            s.Pop(2);
        } else {
            const int64_t code = s.Pop(1);
            if (code == -9) {
                s.ExpectValues(1);
                s.Pop(2);
            }
        }
        s.Push(kVMSlotWithHigh);
        s.Push(kVMSlotWithLow);
        jumpsTo = branch;
        break;
    case 0x1B: // popenv
        if (((word >> 16) & 0xFF) != 0xF0)
            successors.emplace_back(branch, s.shape()); // back into the body, the record kept
        s.ExpectPair(0, kVMSlotWithHigh, kVMSlotWithLow);
        s.Pop(2);
        break;
    case 0x1C: case 0x1D: // ret, exit
        if ((op & 0x1F) == 0x1C)
            s.PopType(t1 == 15 ? 7 : t1);
        fallsThrough = false;
        break;
    case 0x1E: // popz
        s.PopType(t1);
        break;
    case 0x1F: { // break
        switch (static_cast<int16_t>(word & 0xFFFF)) {
        case 0: case -1: case -7: case -8: case -9: break;
        case -2: case -4: s.ExpectValue(1); s.Pop(3); s.PushValue(); break; // pushaf, pushac
        case -3: s.ExpectValue(1); s.ExpectValue(3); s.Pop(5); break;       // popaf
        case -5: s.Pop(1); break;                          // setowner
        case -6: s.Push(kVMSlotPlain); break;              // isstaticok
        default: s.failed = true; break;
        }
        break;
    }
    default:
        s.failed = true;
        break;
    }
    {
        Shape& done = shapes->shapes[static_cast<size_t>(i)][k];
        done.consumed = s.failed ? -1 : s.consumed;
        done.releases = releases;
        done.fault = s.mistyped ? kFaultKind : unknownHandler ? kFaultHandler : kFaultNone;
    }
    if (s.failed)
        return;
    if (fallsThrough)
        successors.emplace_back(next, s.shape());
    if (jumpsTo >= 0)
        successors.emplace_back(jumpsTo, s.shape());
    for (auto& [target, shape] : successors) {
        if (target < 0 || target > t->instructionCount)
            continue;
        if (Merge(shapes, shapes->shapes[static_cast<size_t>(target)], shape) && !queued[static_cast<size_t>(target)]) {
            queued[static_cast<size_t>(target)] = 1;
            work.push_back(target);
        }
    }
}

// Walks from the instructions on the work list until nothing changes.
void Walk(VMTables* t, VMShapes* shapes, const uint8_t* code, int32_t size, std::vector<int32_t> work)
{
    std::vector<uint8_t> queued(shapes->shapes.size(), 0);
    for (int32_t i : work)
        queued[static_cast<size_t>(i)] = 1;
    while (!work.empty() && !shapes->overflow) {
        const int32_t i = work.back();
        work.pop_back();
        queued[static_cast<size_t>(i)] = 0;
        if (i >= t->instructionCount)
            continue; // the end: nothing follows
        for (size_t k = 0; k < shapes->shapes[static_cast<size_t>(i)].size(); ++k)
            StepOne(t, shapes, code, size, i, k, work, queued);
    }
}

// The tables' shapes with the walk from `entryOffset` done.
VMShapes* WalkedFrom(VMTables* t, int32_t entryOffset)
{
    const int32_t size = t->starts[t->instructionCount];
    if (t->shapes == nullptr) {
        t->shapes = new VMShapes();
        t->shapes->shapes.resize(static_cast<size_t>(t->instructionCount) + 1);
    }
    VMShapes* shapes = t->shapes;
    bool walked = false;
    for (int32_t e : shapes->entries)
        walked = walked || e == entryOffset;
    if (!walked) {
        shapes->entries.push_back(entryOffset);
        const int32_t first = IndexAt(t, entryOffset, size);
        if (first >= 0 && first <= t->instructionCount) {
            Shape empty;
            if (Merge(shapes, shapes->shapes[static_cast<size_t>(first)], empty))
                Walk(t, shapes, t->code, size, {first});
        }
    }
    return shapes;
}

} // namespace

bool VM_StackShape(VMTables* t, int32_t entryOffset, int32_t index, int32_t depth, VMStackShape* out)
{
    if (t == nullptr || !t->valid || index < 0 || index > t->instructionCount || depth < 0)
        return false;
    VMShapes* shapes = WalkedFrom(t, entryOffset);
    if (shapes->overflow)
        return false;
    const std::vector<Shape>& alternatives = shapes->shapes[static_cast<size_t>(index)];
    if (static_cast<size_t>(depth) >= alternatives.size())
        return false;
    const Shape& shape = alternatives[static_cast<size_t>(depth)];
    out->tags = shape.tags.data();
    out->slots = static_cast<int32_t>(shape.tags.size());
    out->consumed = index == t->instructionCount ? 0 : shape.consumed; // the end takes nothing
    out->handlerReleases = shape.releases;
    out->depths = static_cast<int32_t>(alternatives.size());
    return true;
}

bool VM_CheckStackKinds(VMBuffer* buffer, int32_t entryOffset, char* why, size_t whySize)
{
    if (!VM_PrepareTables(buffer)) {
        std::snprintf(why, whySize, "%s", VM_TablesError(buffer));
        return false;
    }
    VMTables* t = buffer->tables;
    auto refuse = [&](const char* text) {
        std::snprintf(why, whySize, "%s", text);
        return false;
    };
    // `format` names the instruction's offset with one %d.
    auto refuseAt = [&](const char* format, int32_t i) {
        std::snprintf(why, whySize, format, t->starts[i]);
        return false;
    };
    if (t->instructionCount > 0 && IndexAt(t, entryOffset, t->starts[t->instructionCount]) < 0)
        return refuse("the code is entered where no instruction starts");
    const VMShapes* shapes = WalkedFrom(t, entryOffset);
    if (shapes->overflow)
        return refuse("paths with more stack depths than the check follows meet in the code");
    for (int32_t i = 0; i < t->instructionCount; ++i) {
        const std::vector<Shape>& alternatives = shapes->shapes[static_cast<size_t>(i)];
        if (alternatives.size() > 1)
            return refuseAt("paths with different stack depths meet at offset %d", i);
        if (alternatives.empty())
            continue;
        const Shape& shape = alternatives[0];
        if (shape.fault == kFaultKind)
            return refuseAt("the instruction at offset %d takes an item of another kind than the stack holds", i);
        if (shape.consumed < 0)
            return refuseAt("the instruction at offset %d takes more than the stack holds", i);
        if (shape.fault == kFaultHandler)
            return refuseAt("the try block at offset %d has handlers the check cannot find", i);
    }
    return true;
}

void VM_FreeStackShapes(VMTables* t)
{
    delete t->shapes;
    t->shapes = nullptr;
}
