// What a call's value stack holds before each instruction, worked out from the code itself.
//
// Items on the stack carry no type: the instructions know what they push and pop. Code from a
// data file is outside input, so before a block first runs from an entry this walk follows every
// path from there and checks that each instruction finds the kinds of items it reads: a whole
// 16-byte value where it reads a value (both halves pushed together), a string record where it
// reads a string (popenv tells its own with records from anything else itself). While a try
// block is open nothing may take what lies under its position, where its handlers expect the
// stack as it was. The same shapes tell the unwinder which items between a try block's position
// and the top still need releasing after a throw.
//
// A shape is the stack as a row of 8-byte slots, each tagged as a plain slot, a string record, one
// half of a value or of a with record, or "any" (paths bring different kinds there). Shapes are
// persistent lists of slot nodes sharing their lower parts, so an instruction's step costs what it
// pushes and pops, not the depth of the stack, and the walk is a work list over instructions.
// An instruction keeps one shape per stack depth paths reach it with (up to eight); further
// depths fold into one open shape, which knows only the slots nearest the top, and its other
// shapes fold into that one too. An instruction that reads correctly at some of its depths and
// not at others checks the depth it finds at run time before it runs; any other wrong read
// refuses the block. So does a meeting of paths where a string record or a value stops being
// followed (another kind on another path, or under the slots an open shape knows): nothing could
// release it if the run stopped there. With records need no shape (the run lists those open).
// The walk's work is bounded by a multiple of the code's size.

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Code/Code_Function.h"
#include "VM/VM.h"
#include "VM/VM_Internal.h"
#include "VM/VM_Opcodes.h"

namespace {

constexpr int64_t kUnknown = INT64_MIN;
constexpr size_t kMaxDepths = 8; // closed shapes kept for one instruction

// One slot of a shape; `parent` is the slot under it (-1: the bottom, or the open end).
struct Node
{
    int32_t parent;
    int32_t pair;  // value halves pushed together share a number (0: none)
    int64_t value; // a known integer (kUnknown otherwise)
    uint8_t tag;
};

enum Fault : uint8_t
{
    kFaultNone,
    kFaultKind,    // takes an item as a kind the stack does not hold there
    kFaultPath,    // takes an item as a kind only some paths to it hold
    kFaultShort,   // takes more than the stack holds
    kFaultFloor,   // takes items under the slots an open shape knows
    kFaultHandler, // opens a try block whose handlers the walk cannot find
    kFaultTry,     // takes items under the position of a try block still open
};

// The stack before one instruction at one depth, and what the instruction does to it.
struct Shape
{
    int32_t top = -1;      // the top slot's node
    int32_t depth = 0;     // slots (for an open shape: those it knows)
    bool open = false;     // more slots of unknown kinds may lie under the known ones
    int32_t tries = -1;    // the innermost open try block (a TryFloor), -1: none
    int32_t consumed = -1; // slots the instruction takes (-1: not known)
    bool releases = false; // its handler releases what it took when it throws
    uint8_t fault = kFaultNone;
};

uint32_t U32At(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// An open try block: its handlers start with the stack as it was at `depth` slots, so no
// instruction may take what lies under that position until the block is left.
struct TryFloor
{
    int32_t parent; // the try block around it
    int32_t depth;  // kNoFloor: a finally block a throw entered, whose record takes no more throws
};

constexpr int32_t kNoFloor = INT32_MIN;

// Slots of an item by type nibble.
constexpr int32_t kSlots[16] = {1, 1, 1, 1, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Whether a slot holds an item that must be released: a string record or a half of a value (the
// run keeps a list of its open with records, so those need no shape).
bool Owned(uint8_t tag) { return tag == kVMSlotString || tag == kVMSlotValueHigh || tag == kVMSlotValueLow; }

// The shapes of one instruction: most have one, so it is kept in place.
class Alternatives
{
public:
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    Shape& operator[](size_t k) { return k == 0 ? m_first : m_more[k - 1]; }
    const Shape& operator[](size_t k) const { return k == 0 ? m_first : m_more[k - 1]; }
    // Only `s` from now on.
    void assign(const Shape& s)
    {
        m_first = s;
        m_more.clear();
        m_count = 1;
    }
    void push_back(const Shape& s)
    {
        if (m_count == 0)
            m_first = s;
        else
            m_more.push_back(s);
        ++m_count;
    }

private:
    size_t m_count = 0;
    Shape m_first;
    std::vector<Shape> m_more;
};

} // namespace

struct VMShapes
{
    std::vector<Node> nodes;
    std::vector<TryFloor> tries;
    // Per instruction (and one for the end) the shapes it is reached with.
    std::vector<Alternatives> shapes;
    // Per instruction where its steps led (the next one, a branch target, the end, handlers).
    std::vector<std::array<int32_t, 4>> edges;
    // Scratch rows of the steps and merges (kept, so a step allocates nothing).
    std::vector<Node> taken, merged;
    std::vector<int32_t> as, bs;
    struct Entry
    {
        int32_t offset;
        bool judged;
        bool ok;
        char why[160];
    };
    std::vector<Entry> entries; // the start offsets walked from, with the check's verdict
    // Per instruction: paths meet there with a string record or a value that the merged shape no
    // longer follows (another kind on another path, or under the slots an open shape knows).
    std::vector<uint8_t> lost;
    int32_t nextPair = 1;
    int64_t work = 0; // slots the walk has touched
    int64_t budget = 0;
    bool overBudget = false;
    std::unordered_map<int64_t, std::vector<uint8_t>> rows; // shapes spelt out for the unwinder
};

namespace {

// The walk's view of one instruction's effect on a shape.
class Stepper
{
public:
    Stepper(VMShapes* m, const Shape& s) : m_m(m), m_top(s.top), m_depth(s.depth), m_open(s.open), m_tries(s.tries) {}

    uint8_t fault = kFaultNone;
    int32_t consumed = 0; // slots the instruction takes before it pushes
    bool failed() const { return fault == kFaultShort || fault == kFaultFloor || fault == kFaultTry; }

    Shape shape() const
    {
        Shape s;
        s.top = m_top;
        s.depth = m_depth;
        s.open = m_open;
        s.tries = m_tries;
        return s;
    }
    int32_t depth() const { return m_depth; }

    // A try block opens at the present depth, or the innermost one closes.
    void OpenTry()
    {
        m_m->tries.push_back(TryFloor{m_tries, m_depth});
        m_tries = static_cast<int32_t>(m_m->tries.size() - 1);
    }
    void CloseTry()
    {
        if (m_tries >= 0)
            m_tries = m_m->tries[static_cast<size_t>(m_tries)].parent;
    }
    // A throw enters the finally block of the innermost try block: its record stays until the
    // block ends or unhooks it, but its position binds nothing any more.
    void EnterFinally()
    {
        if (m_tries < 0)
            return;
        m_m->tries.push_back(TryFloor{m_m->tries[static_cast<size_t>(m_tries)].parent, kNoFloor});
        m_tries = static_cast<int32_t>(m_m->tries.size() - 1);
    }
    // The end of a finally block leaves the try block a throw entered it from.
    void EndFinally()
    {
        if (m_tries >= 0 && m_m->tries[static_cast<size_t>(m_tries)].depth == kNoFloor)
            CloseTry();
    }
    // Whether taking `slots` reaches under an open try block's position.
    bool UnderTry(int64_t slots) const
    {
        int32_t k = m_tries;
        while (k >= 0 && m_m->tries[static_cast<size_t>(k)].depth == kNoFloor)
            k = m_m->tries[static_cast<size_t>(k)].parent;
        if (k < 0)
            return false;
        return m_open || m_depth - slots < m_m->tries[static_cast<size_t>(k)].depth;
    }

    // The node `below` slots under the top, or null past the known slots.
    const Node* At(int32_t below) const
    {
        if (below < 0 || below >= m_depth)
            return nullptr;
        int32_t n = m_top;
        for (int32_t k = 0; k < below; ++k)
            n = m_m->nodes[static_cast<size_t>(n)].parent;
        m_m->work += below + 1;
        return &m_m->nodes[static_cast<size_t>(n)];
    }
    int64_t ValueAt(int32_t below) const
    {
        const Node* n = At(below);
        return n != nullptr ? n->value : kUnknown;
    }

    int64_t Pop(int32_t slots)
    {
        if (failed())
            return kUnknown;
        if (slots < 0 || slots > m_depth) {
            Fail(m_open ? kFaultFloor : kFaultShort);
            return kUnknown;
        }
        if (slots > 0 && UnderTry(slots)) {
            Fail(kFaultTry);
            return kUnknown;
        }
        const int64_t top = slots > 0 ? m_m->nodes[static_cast<size_t>(m_top)].value : kUnknown;
        for (int32_t k = 0; k < slots; ++k)
            m_top = m_m->nodes[static_cast<size_t>(m_top)].parent;
        m_depth -= slots;
        consumed += slots;
        m_m->work += slots;
        return top;
    }
    void Push(uint8_t tag, int64_t value = kUnknown, int32_t pair = 0)
    {
        m_m->nodes.push_back(Node{m_top, pair, value, tag});
        m_top = static_cast<int32_t>(m_m->nodes.size() - 1);
        ++m_depth;
        ++m_m->work;
    }
    void PushValue(int64_t value = kUnknown)
    {
        const int32_t pair = m_m->nextPair++;
        Push(kVMSlotValueHigh, kUnknown, pair);
        Push(kVMSlotValueLow, value, pair);
    }

    // The item `below` slots under the top must be of the kind the instruction reads there (a
    // plain slot may be read as any number; too short a stack is the pop's to find).
    void ExpectValue(int32_t below)
    {
        const Node* low = At(below);
        const Node* high = At(below + 1);
        if (low == nullptr || high == nullptr)
            return;
        if (low->tag == kVMSlotValueLow && high->tag == kVMSlotValueHigh && low->pair == high->pair && low->pair != 0)
            return;
        Mistyped(low->tag == kVMSlotAny || high->tag == kVMSlotAny);
    }
    void ExpectString(int32_t below)
    {
        const Node* n = At(below);
        if (n != nullptr && n->tag != kVMSlotString)
            Mistyped(n->tag == kVMSlotAny);
    }
    // A number read where a string record or a half of a value lies would take what it holds
    // unreleased.
    void ExpectPlain(int32_t below)
    {
        const Node* n = At(below);
        if (n != nullptr && Owned(n->tag))
            Mistyped(false);
    }
    void ExpectType(int32_t below, uint32_t type)
    {
        if (type == 5)
            ExpectValue(below);
        else if (type == 6)
            ExpectString(below);
        else if (type <= 4)
            ExpectPlain(below);
    }
    // `count` values on top.
    void ExpectValues(int32_t count)
    {
        int32_t n = m_top;
        for (int32_t k = 0; k < count && 2 * k + 1 < m_depth; ++k) {
            const Node& low = m_m->nodes[static_cast<size_t>(n)];
            const Node& high = m_m->nodes[static_cast<size_t>(low.parent)];
            if (!Whole(low, high))
                Mistyped(low.tag == kVMSlotAny || high.tag == kVMSlotAny);
            n = high.parent;
        }
        m_m->work += 2 * int64_t{count};
    }
    static bool Whole(const Node& low, const Node& high)
    {
        return low.tag == kVMSlotValueLow && high.tag == kVMSlotValueHigh && low.pair == high.pair && low.pair != 0;
    }
    // Pops an item of a type nibble; its known value (when plain).
    int64_t PopType(uint32_t type)
    {
        ExpectType(0, type);
        return Pop(kSlots[type & 15]);
    }

    // The reference parts of a variable push or pop: index, instance code, target and key.
    void PopReference(uint32_t word, const uint8_t* operand)
    {
        int64_t code = static_cast<int16_t>(word & 0xFFFF);
        if ((word & (kOpcodeOperand << 24)) != 0) {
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

    // Moves the top `topBytes` below the `belowBytes` under them.
    void Rotate(int64_t topBytes, int64_t belowBytes)
    {
        if (failed())
            return;
        if (topBytes % 8 != 0 || belowBytes % 8 != 0 || topBytes < 0 || belowBytes < 0) {
            Fail(kFaultShort);
            return;
        }
        const int64_t t = topBytes / 8, b = belowBytes / 8;
        if (t + b > m_depth) {
            Fail(m_open ? kFaultFloor : kFaultShort);
            return;
        }
        if (t + b > 0 && UnderTry(t + b)) {
            Fail(kFaultTry);
            return;
        }
        std::vector<Node>& taken = m_m->taken; // top first
        taken.clear();
        for (int64_t k = 0; k < t + b; ++k) {
            taken.push_back(m_m->nodes[static_cast<size_t>(m_top)]);
            m_top = taken.back().parent;
        }
        m_depth -= static_cast<int32_t>(t + b);
        m_m->work += t + b;
        // [below | top] becomes [top | below] (bottom first).
        for (int64_t k = t - 1; k >= 0; --k)
            Push(taken[static_cast<size_t>(k)].tag, taken[static_cast<size_t>(k)].value,
                 taken[static_cast<size_t>(k)].pair);
        for (int64_t k = t + b - 1; k >= t; --k)
            Push(taken[static_cast<size_t>(k)].tag, taken[static_cast<size_t>(k)].value,
                 taken[static_cast<size_t>(k)].pair);
    }

    // Copies of the top `slots` slots; only a value dup copies values (each whole one a new
    // value) and only a string dup copies string records (anything else copies bytes, owning
    // nothing).
    void Duplicate(int32_t slots, uint32_t type)
    {
        if (failed())
            return;
        if (slots > m_depth) {
            Fail(m_open ? kFaultFloor : kFaultShort);
            return;
        }
        std::vector<Node>& taken = m_m->taken; // top first
        taken.clear();
        int32_t n = m_top;
        for (int32_t k = 0; k < slots; ++k) {
            taken.push_back(m_m->nodes[static_cast<size_t>(n)]);
            n = taken.back().parent;
        }
        m_m->work += slots;
        // A value dup reads whole values, a string dup string records.
        if (type == 5)
            for (int32_t k = 0; k + 1 < slots; k += 2) {
                const Node& low = taken[static_cast<size_t>(k)];
                const Node& high = taken[static_cast<size_t>(k + 1)];
                if (!Whole(low, high))
                    Mistyped(low.tag == kVMSlotAny || high.tag == kVMSlotAny);
            }
        else if (type == 6)
            for (const Node& node : taken)
                if (node.tag != kVMSlotString)
                    Mistyped(node.tag == kVMSlotAny);
        for (int32_t k = slots - 1; k >= 0; --k) {
            const Node& from = taken[static_cast<size_t>(k)];
            if (type == 5 && from.tag == kVMSlotValueHigh && k > 0 &&
                taken[static_cast<size_t>(k - 1)].tag == kVMSlotValueLow &&
                taken[static_cast<size_t>(k - 1)].pair == from.pair && from.pair != 0) {
                PushValue(taken[static_cast<size_t>(k - 1)].value);
                --k;
            } else if (type == 6 && from.tag == kVMSlotString) {
                Push(kVMSlotString);
            } else {
                Push(from.tag == kVMSlotAny ? kVMSlotAny : kVMSlotPlain, from.value);
            }
        }
    }

    void Fail(uint8_t f)
    {
        if (!failed())
            fault = f;
    }

private:
    void Mistyped(bool byPath)
    {
        if (fault == kFaultNone || (fault == kFaultPath && !byPath))
            fault = byPath ? kFaultPath : kFaultKind;
    }

    VMShapes* m_m;
    int32_t m_top;
    int32_t m_depth;
    bool m_open;
    int32_t m_tries;
};

// Whether any of the `count` slots under the top `skip` of the row at `top` is owned.
bool HoldsOwned(VMShapes* m, int32_t top, int32_t skip, int32_t count)
{
    m->work += static_cast<int64_t>(skip) + count;
    int32_t n = top;
    for (int32_t k = 0; k < skip && n >= 0; ++k)
        n = m->nodes[static_cast<size_t>(n)].parent;
    for (int32_t k = 0; k < count && n >= 0; ++k) {
        if (Owned(m->nodes[static_cast<size_t>(n)].tag))
            return true;
        n = m->nodes[static_cast<size_t>(n)].parent;
    }
    return false;
}

// Merges the top `n` slots of two shapes slot by slot into the first (a slot whose kind differs
// becomes "any", a value half stays one only while it is whole on both sides); the merged top,
// and whether the first changed. `lost` is set where a string or value becomes "any".
int32_t MergeRows(VMShapes* m, int32_t a, int32_t b, int32_t n, bool* changed, bool* lost)
{
    std::vector<int32_t>& as = m->as; // the differing slots, top first
    std::vector<int32_t>& bs = m->bs;
    as.clear();
    bs.clear();
    while (static_cast<int32_t>(as.size()) < n && a != b) {
        as.push_back(a);
        bs.push_back(b);
        a = m->nodes[static_cast<size_t>(a)].parent;
        b = m->nodes[static_cast<size_t>(b)].parent;
    }
    m->work += static_cast<int64_t>(as.size());
    const size_t count = as.size();
    std::vector<Node>& merged = m->merged;
    merged.assign(count, Node{});
    bool differs = false;
    auto whole = [&](const std::vector<int32_t>& side, size_t k) {
        const Node& low = m->nodes[static_cast<size_t>(side[k])];
        const Node& high = m->nodes[static_cast<size_t>(side[k + 1])];
        return low.tag == kVMSlotValueLow && high.tag == kVMSlotValueHigh && low.pair == high.pair && low.pair != 0;
    };
    for (size_t k = 0; k < count; ++k) {
        const Node& x = m->nodes[static_cast<size_t>(as[k])];
        const Node& y = m->nodes[static_cast<size_t>(bs[k])];
        Node& out = merged[k];
        out = x;
        if (x.value != y.value)
            out.value = kUnknown;
        const bool halves = x.tag == kVMSlotValueHigh || x.tag == kVMSlotValueLow;
        if (x.tag != y.tag) {
            *lost = *lost || Owned(x.tag) || Owned(y.tag);
            out.tag = kVMSlotAny;
            out.pair = 0;
        } else if (halves && x.pair != y.pair) {
            if (x.tag == kVMSlotValueLow && k + 1 < count && whole(as, k) && whole(bs, k)) {
                // Whole on both sides: the pair keeps the first side's number.
                const Node& xh = m->nodes[static_cast<size_t>(as[k + 1])];
                const Node& yh = m->nodes[static_cast<size_t>(bs[k + 1])];
                merged[k + 1] = xh;
                if (xh.value != yh.value)
                    merged[k + 1].value = kUnknown;
                ++k;
                continue;
            }
            *lost = true;
            out.tag = kVMSlotAny;
            out.pair = 0;
        }
    }
    for (size_t k = 0; k < count; ++k) {
        const Node& x = m->nodes[static_cast<size_t>(as[k])];
        if (merged[k].tag != x.tag || merged[k].value != x.value || merged[k].pair != x.pair)
            differs = true;
    }
    *changed = differs;
    if (!differs)
        return count > 0 ? as[0] : a;
    int32_t top = a;
    for (size_t k = count; k-- > 0;) {
        Node node = merged[k];
        node.parent = top;
        m->nodes.push_back(node);
        top = static_cast<int32_t>(m->nodes.size() - 1);
    }
    m->work += static_cast<int64_t>(count);
    return top;
}

// The innermost try block of a chain whose position binds (past finally blocks entered).
int32_t BindingTry(const VMShapes* m, int32_t k)
{
    while (k >= 0 && m->tries[static_cast<size_t>(k)].depth == kNoFloor)
        k = m->tries[static_cast<size_t>(k)].parent;
    return k;
}

// Paths that meet with different open try blocks: the one whose innermost binding position lies
// higher is kept (it forbids more), and of two with the same one, that with a finally block
// entered around it (its record takes one more unhook); true when the shape changed.
bool MergeTries(VMShapes* m, Shape* into, const Shape& from)
{
    if (into->tries == from.tries || from.tries < 0)
        return false;
    if (into->tries < 0) {
        into->tries = from.tries;
        return true;
    }
    const int32_t a = BindingTry(m, into->tries), b = BindingTry(m, from.tries);
    const int32_t da = a < 0 ? kNoFloor : m->tries[static_cast<size_t>(a)].depth;
    const int32_t db = b < 0 ? kNoFloor : m->tries[static_cast<size_t>(b)].depth;
    if (db > da || (b == a && b == into->tries)) {
        into->tries = from.tries;
        return true;
    }
    return false;
}

// Merges a shape into an open one: it keeps the slots both have, aligned at the top; true when it
// changed. The slots under those, of either, are no longer followed.
bool MergeOpen(VMShapes* m, Shape* open, const Shape& from, bool* lost)
{
    const int32_t n = open->depth < from.depth ? open->depth : from.depth;
    if (HoldsOwned(m, open->top, n, open->depth - n) || HoldsOwned(m, from.top, n, from.depth - n))
        *lost = true;
    bool changed = false;
    open->top = MergeRows(m, open->top, from.top, n, &changed, lost);
    if (n < open->depth) {
        open->depth = n;
        changed = true;
    }
    return MergeTries(m, open, from) || changed;
}

// Merges a shape into an instruction's shapes: into the one of the same depth, as a new depth,
// or (past the depths kept) into one open shape that every shape of the instruction folds into,
// so that an instruction reached with an open shape has that one alone (its depth at run time
// then never picks a closed shape some other path made); true when the instruction's shapes
// changed. `lost` is set where an owned item stops being followed.
bool Merge(VMShapes* m, Alternatives& alternatives, const Shape& from, bool* lost)
{
    Shape* same = nullptr;
    size_t closed = 0;
    for (size_t k = 0; k < alternatives.size(); ++k) {
        Shape& alternative = alternatives[k];
        if (alternative.open)
            return MergeOpen(m, &alternative, from, lost);
        ++closed;
        if (!from.open && alternative.depth == from.depth)
            same = &alternative;
    }
    if (same != nullptr) {
        bool changed = false;
        same->top = MergeRows(m, same->top, from.top, same->depth, &changed, lost);
        return MergeTries(m, same, from) || changed;
    }
    if (!from.open && closed < kMaxDepths) {
        Shape added;
        added.top = from.top;
        added.depth = from.depth;
        added.tries = from.tries;
        alternatives.push_back(added);
        return true;
    }
    Shape opened;
    opened.top = from.top;
    opened.depth = from.depth;
    opened.tries = from.tries;
    opened.open = true;
    for (size_t k = 0; k < alternatives.size(); ++k)
        MergeOpen(m, &opened, alternatives[k], lost);
    alternatives.assign(opened);
    return true;
}

bool IsTryHook(int32_t id)
{
    const BuiltinFunctionEntry* entry = Function_EntryAt(id);
    return entry != nullptr && entry->function == VM_F_TryHook;
}

bool IsTryUnhook(int32_t id)
{
    const BuiltinFunctionEntry* entry = Function_EntryAt(id);
    return entry != nullptr && entry->function == VM_F_TryUnhook;
}

bool IsFinishFinally(int32_t id)
{
    const BuiltinFunctionEntry* entry = Function_EntryAt(id);
    return entry != nullptr && entry->function == VM_F_FinishFinally;
}

// The instruction index at a byte offset, or -1.
int32_t IndexAt(const VMTables* t, int64_t offset, int32_t size)
{
    if (offset < 0 || offset > size || (offset & 3) != 0)
        return -1;
    return t->offsetMap[offset / 4];
}

// Where an instruction leads (the next one, a branch target, the end, two handlers at most).
struct Successors
{
    std::pair<int32_t, Shape> items[4];
    size_t count = 0;
    void emplace_back(int32_t target, const Shape& shape)
    {
        if (count < 4)
            items[count++] = {target, shape};
    }
    const std::pair<int32_t, Shape>* begin() const { return items; }
    const std::pair<int32_t, Shape>* end() const { return items + count; }
};

// Steps instruction `i` from its shape `k` and merges what follows into its successors, queueing
// those that changed.
void StepOne(VMTables* t, VMShapes* m, const uint8_t* code, int32_t size, int32_t i, size_t k,
             std::vector<int32_t>& work, std::vector<uint8_t>& queued)
{
    const int32_t at = t->starts[i];
    const uint32_t word = U32At(code + at);
    const uint8_t* operand = code + at + 4;
    const uint32_t op = word >> 24;
    const uint32_t t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
    const int32_t next = i + 1;
    const int32_t end = t->instructionCount;
    const int32_t branch = IndexAt(t, int64_t{at} + int64_t{static_cast<int32_t>(word << 9) >> 9} * 4, size);
    Stepper s(m, m->shapes[static_cast<size_t>(i)][k]);
    bool releases = false;
    bool unknownHandler = false;
    Successors successors;
    bool fallsThrough = true;
    int32_t jumpsTo = -1;
    switch (VM_OpKindOf(op)) {
    case OP_PUSH: // push
        switch (t1) {
        case 0:
        case 3: {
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
        case 1:
        case 4: s.Push(kVMSlotPlain); break;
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
    case OP_PUSH_LOCAL:
    case OP_PUSH_GLOBAL:
    case OP_PUSH_BUILTIN: // push.l, push.g, push.b
        s.PushValue();
        break;
    case OP_PUSH_IMMEDIATE: // push.i
        s.Push(kVMSlotPlain, static_cast<int16_t>(word & 0xFFFF));
        break;
    case OP_POP: // pop
        if (t1 == 15) {
            const int32_t n = static_cast<int8_t>(word & 0xFF);
            const int32_t mm = static_cast<int8_t>((word >> 8) & 0xFF);
            s.Rotate(int64_t{kSlots[t2] * 8}, int64_t{n} * 4);
            if (mm > 0)
                s.Pop(mm * 4 % 8 == 0 ? mm * 4 / 8 : INT32_MAX);
            else
                for (int32_t j = 0; j < -mm * 4 / 8; ++j)
                    s.Push(kVMSlotPlain);
            if (mm < 0 && (-mm * 4) % 8 != 0)
                s.Fail(kFaultShort);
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
    case OP_DUP: { // dup
        const int32_t itemSlots = kSlots[t1];
        if ((word & 0x8000u) == 0) {
            s.Duplicate((static_cast<int32_t>(word & 0x7FFF) + 1) * itemSlots, t1);
        } else {
            const int64_t kk = word & 0x7FF, j = (word >> 11) & 0xF;
            s.Rotate(kk * itemSlots * 8, j * itemSlots * 8);
        }
        break;
    }
    case OP_CONV: { // conv
        const uint32_t sub = (word >> 8) & 0xF;
        if (sub == 0 && t1 == t2 && (t1 == 5 || t1 == 6)) {
            s.ExpectType(0, t1); // read, and left as it is
            break;
        }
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
            s.Fail(kFaultShort);
        break;
    }
    case OP_MUL:
    case OP_DIV:
    case OP_REM:
    case OP_MOD:
    case OP_ADD:
    case OP_SUB:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_SHL:
    case OP_SHR: { // binary
        s.PopType(t1);
        s.PopType(t2);
        const uint32_t sub = (word >> 8) & 0xF;
        const uint32_t h = VM_OpKindOf(op);
        if (sub != 0 || t1 == 5 || t2 == 5)
            s.PushValue();
        else if ((h == OP_ADD && t1 == 6 && t2 == 6) || (h == OP_MUL && t1 == 6 && t2 != 6))
            s.Push(kVMSlotString);
        else
            s.Push(kVMSlotPlain);
        break;
    }
    case OP_NEG:
    case OP_NOT: { // neg, not
        s.PopType(t1);
        const uint32_t sub = (word >> 8) & 0xF;
        if (sub != 0)
            VM_OpKindOf(op) == OP_NOT&& sub == 1 ? s.Push(kVMSlotPlain) : s.PushValue();
        else if (t1 == 6 || t1 == 5)
            s.PushValue();
        else
            s.Push(kVMSlotPlain);
        break;
    }
    case OP_SET: // set
        s.PopType(t1);
        s.PopType(t2);
        s.Push(kVMSlotPlain);
        break;
    case OP_B: // b
        fallsThrough = false;
        jumpsTo = branch;
        break;
    case OP_BT:
    case OP_BF: // bt, bf
        s.ExpectPlain(0);
        s.Pop(1);
        jumpsTo = branch;
        break;
    case OP_CALL: { // call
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
        if (hook && s.depth() >= 4) {
            offsets[0] = s.ValueAt(0);
            offsets[1] = s.ValueAt(2);
        }
        s.ExpectValues(argc);
        s.Pop(2 * argc);
        if (hook && (offsets[0] == kUnknown || offsets[1] == kUnknown))
            unknownHandler = true;
        if (hook)
            s.OpenTry();
        else if (argc == 0 && IsTryUnhook(id))
            s.CloseTry();
        else if (argc == 0 && IsFinishFinally(id))
            s.EndFinally();
        // A throw goes to the catch offset, or to the finally offset when there is no catch
        // part; code reaches a finally part after a catch part by its own branches.
        if (hook && !s.failed() && !unknownHandler) {
            const bool finallyOnly = offsets[0] == -1;
            const int32_t handler = IndexAt(t, finallyOnly ? offsets[1] : offsets[0], size);
            if (handler >= 0 && handler < t->instructionCount) {
                Stepper h(m, s.shape());
                if (finallyOnly)
                    h.EnterFinally();
                h.PushValue();
                successors.emplace_back(handler, h.shape());
            }
        }
        s.PushValue();
        break;
    }
    case OP_PUSHENV: // pushenv
        if ((word & 0x00800000u) != 0) {
            s.ExpectValues(1);
            s.Pop(2);
        } else {
            s.ExpectPlain(0);
            const int64_t instance = s.Pop(1);
            if (instance == -9) {
                s.ExpectValues(1);
                s.Pop(2);
            }
        }
        s.Push(kVMSlotWithHigh);
        s.Push(kVMSlotWithLow);
        jumpsTo = branch;
        break;
    case OP_POPENV: { // popenv
        // The handler takes only a record pushenv made and that is still open: on any other
        // item it stops with an error, so nothing follows.
        const Node* low = s.At(0);
        const Node* high = s.At(1);
        if (low != nullptr && high != nullptr && low->tag != kVMSlotAny && high->tag != kVMSlotAny &&
            (low->tag != kVMSlotWithLow || high->tag != kVMSlotWithHigh)) {
            fallsThrough = false;
            break;
        }
        if (((word >> 16) & 0xFF) != 0xF0)
            successors.emplace_back(branch, s.shape()); // back into the body, the record kept
        s.Pop(2);
        break;
    }
    case OP_RET: { // ret: the outermost call ends with the returned item alone, as a value
        const uint32_t type = t1 == 15 ? 7 : t1;
        s.PopType(type);
        if (!s.failed()) {
            Stepper r(m, Shape{});
            if (t1 != 15)
                r.PushValue();
            successors.emplace_back(end, r.shape());
        }
        fallsThrough = false;
        break;
    }
    case OP_EXIT: // exit: the outermost call ends with nothing on the stack
        successors.emplace_back(end, Shape{});
        fallsThrough = false;
        break;
    case OP_POPZ: // popz
        s.PopType(t1);
        break;
    case OP_BREAK: { // break
        switch (static_cast<int16_t>(word & 0xFFFF)) {
        case BREAK_PLAIN:
        case BREAK_CHKINDEX:
        case BREAK_SETSTATIC:
        case BREAK_SAVEAREF:
        case BREAK_RESTOREAREF: break;
        case BREAK_PUSHAF:
        case BREAK_PUSHAC:
            s.ExpectValue(1);
            s.Pop(3);
            s.PushValue();
            break; // pushaf, pushac
        case BREAK_POPAF:
            s.ExpectValue(1);
            s.ExpectValue(3);
            s.Pop(5);
            break;                                          // popaf
        case BREAK_SETOWNER: s.Pop(1); break;               // setowner
        case BREAK_ISSTATICOK: s.Push(kVMSlotPlain); break; // isstaticok
        default: s.Fail(kFaultShort); break;
        }
        break;
    }
    default: s.Fail(kFaultShort); break;
    }
    {
        Shape& done = m->shapes[static_cast<size_t>(i)][k];
        done.consumed = s.failed() ? -1 : s.consumed;
        done.releases = releases;
        done.fault = s.fault != kFaultNone ? s.fault
                                           : static_cast<uint8_t>(unknownHandler ? kFaultHandler : kFaultNone);
    }
    if (s.failed())
        return;
    if (fallsThrough)
        successors.emplace_back(next, s.shape());
    if (jumpsTo >= 0)
        successors.emplace_back(jumpsTo, s.shape());
    std::array<int32_t, 4>& edges = m->edges[static_cast<size_t>(i)];
    for (auto& [target, shape] : successors) {
        if (target < 0 || target > t->instructionCount)
            continue;
        for (int32_t& edge : edges) {
            if (edge == target)
                break;
            if (edge < 0) {
                edge = target;
                break;
            }
        }
        bool lost = false;
        const bool changed = Merge(m, m->shapes[static_cast<size_t>(target)], shape, &lost);
        if (lost)
            m->lost[static_cast<size_t>(target)] = 1;
        if (changed && !queued[static_cast<size_t>(target)]) {
            queued[static_cast<size_t>(target)] = 1;
            work.push_back(target);
        }
    }
}

// Walks from the instruction on the work list until nothing changes (or the work passes the
// budget).
void Walk(VMTables* t, VMShapes* m, const uint8_t* code, int32_t size, std::vector<int32_t> work)
{
    std::vector<uint8_t> queued(m->shapes.size(), 0);
    for (int32_t i : work)
        queued[static_cast<size_t>(i)] = 1;
    while (!work.empty()) {
        if (m->work > m->budget) {
            m->overBudget = true;
            return;
        }
        const int32_t i = work.back();
        work.pop_back();
        queued[static_cast<size_t>(i)] = 0;
        if (i >= t->instructionCount)
            continue; // the end: nothing follows
        for (size_t k = 0; k < m->shapes[static_cast<size_t>(i)].size(); ++k)
            StepOne(t, m, code, size, i, k, work, queued);
    }
}

// The tables' shapes with the walk from `entryOffset` done; the entry's record.
VMShapes::Entry* WalkedFrom(VMTables* t, int32_t entryOffset)
{
    const int32_t size = t->starts[t->instructionCount];
    if (t->shapes == nullptr) {
        t->shapes = new VMShapes();
        t->shapes->shapes.resize(static_cast<size_t>(t->instructionCount) + 1);
        t->shapes->edges.assign(static_cast<size_t>(t->instructionCount) + 1, {-1, -1, -1, -1});
        t->shapes->lost.assign(static_cast<size_t>(t->instructionCount) + 1, 0);
        // Valid code touches a few slots per instruction; the walk of any code stops past this.
        t->shapes->budget = 64 * (int64_t{t->instructionCount} + 1) + (int64_t{1} << 20);
    }
    VMShapes* m = t->shapes;
    for (VMShapes::Entry& e : m->entries)
        if (e.offset == entryOffset)
            return &e;
    m->entries.push_back(VMShapes::Entry{entryOffset, false, true, ""});
    const int32_t first = IndexAt(t, entryOffset, size);
    if (first >= 0 && first <= t->instructionCount) {
        bool lost = false;
        if (Merge(m, m->shapes[static_cast<size_t>(first)], Shape{}, &lost))
            Walk(t, m, t->code, size, {first});
    }
    return &m->entries.back();
}

const char* FaultText(uint8_t fault)
{
    switch (fault) {
    case kFaultKind: return "the instruction at offset %d takes an item of another kind than the stack holds";
    case kFaultPath: return "the instruction at offset %d takes an item whose kind depends on the path to it";
    case kFaultShort: return "the instruction at offset %d takes more than the stack holds";
    case kFaultFloor: return "the instruction at offset %d takes items under those all paths to it agree on";
    case kFaultHandler: return "the try block at offset %d has handlers the check cannot find";
    case kFaultTry: return "the instruction at offset %d takes items under the position of a try block still open";
    default: return nullptr;
    }
}

// Decides the entry's verdict from the walked shapes: an instruction wrong at every depth it is
// reached with, or wrong where the depth does not tell the paths apart, refuses the block; one
// wrong at only some of its depths is guarded (it checks its depth before it runs).
void Judge(VMTables* t, VMShapes::Entry* e, int32_t first)
{
    const VMShapes* m = t->shapes;
    if (m->overBudget) {
        e->ok = false;
        std::snprintf(e->why, sizeof e->why, "the code has more paths than the check follows");
        return;
    }
    // Only what this entry reaches counts (other entries of the code may hold faults of their own).
    std::vector<uint8_t> reached(static_cast<size_t>(t->instructionCount) + 1, 0);
    std::vector<int32_t> work{first};
    reached[static_cast<size_t>(first)] = 1;
    while (!work.empty()) {
        const int32_t i = work.back();
        work.pop_back();
        for (int32_t next : m->edges[static_cast<size_t>(i)]) {
            if (next >= 0 && reached[static_cast<size_t>(next)] == 0) {
                reached[static_cast<size_t>(next)] = 1;
                work.push_back(next);
            }
        }
    }
    for (int32_t i = 0; i < t->instructionCount; ++i) {
        if (reached[static_cast<size_t>(i)] == 0)
            continue;
        const Alternatives& alternatives = m->shapes[static_cast<size_t>(i)];
        uint8_t fault = kFaultNone;
        size_t faulty = 0;
        bool open = false;
        for (size_t k = 0; k < alternatives.size(); ++k) {
            const Shape& s = alternatives[k];
            open = open || s.open;
            if (s.fault != kFaultNone) {
                ++faulty;
                if (fault == kFaultNone || s.fault == kFaultKind)
                    fault = s.fault;
            }
        }
        if (faulty == 0)
            continue;
        if (faulty == alternatives.size() || open || fault == kFaultHandler) {
            e->ok = false;
            std::snprintf(e->why, sizeof e->why, FaultText(fault), t->starts[i]);
            return;
        }
        t->handlers[i] = VM_DoGuardedInstruction;
        t->ops[i].kind = 0;
        // A run the loop takes as one op from an earlier instruction would pass the check by:
        // that instruction runs alone, through its handler.
        for (int32_t j = std::max(0, i - 7); j < i; ++j)
            if (j + VM_FusedSpan(t->ops[j].kind) > i)
                t->ops[j].kind = 0;
    }
    for (int32_t i = 0; i <= t->instructionCount; ++i) {
        if (reached[static_cast<size_t>(i)] != 0 && m->lost[static_cast<size_t>(i)] != 0) {
            // Nothing could release the item if the run stopped there (the unwinder and the
            // returns release what the shapes name).
            e->ok = false;
            std::snprintf(e->why, sizeof e->why,
                          i < t->instructionCount
                              ? "paths meet at offset %d with a string or value on one where another holds something "
                                "else, or under the items all paths agree on"
                              : "paths meet at the end (offset %d) with a string or value on one where another holds "
                                "something else, or under the items all paths agree on",
                          t->starts[i]);
            return;
        }
    }
}

// The closed shape of instruction `index` whose depth is `slots`, or null (none, or the
// instruction has an open shape, which could hold that depth too).
const Shape* ShapeOfDepth(const VMTables* t, int32_t index, int64_t slots)
{
    if (t == nullptr || t->shapes == nullptr || index < 0 || index > t->instructionCount)
        return nullptr;
    const Shape* found = nullptr;
    const Alternatives& alternatives = t->shapes->shapes[static_cast<size_t>(index)];
    for (size_t k = 0; k < alternatives.size(); ++k) {
        const Shape& s = alternatives[k];
        if (s.open)
            return nullptr;
        if (s.depth == slots)
            found = &s;
    }
    return found;
}

} // namespace

bool VM_StackShape(VMTables* t, int32_t entryOffset, int32_t index, int32_t depth, VMStackShape* out)
{
    if (t == nullptr || !t->valid || index < 0 || index > t->instructionCount || depth < 0)
        return false;
    WalkedFrom(t, entryOffset);
    VMShapes* m = t->shapes;
    if (m->overBudget)
        return false;
    const Alternatives& alternatives = m->shapes[static_cast<size_t>(index)];
    if (static_cast<size_t>(depth) >= alternatives.size())
        return false;
    // An instruction with an open shape has that one alone (the walk folds the others into it).
    const bool open = alternatives[0].open;
    if (open && alternatives.size() != 1)
        return false;
    const Shape& shape = alternatives[static_cast<size_t>(depth)];
    // Spelt out bottom first; a value half without its partner is plain (nothing to release).
    std::vector<uint8_t>& row = m->rows[(int64_t{index} << 8) | depth];
    std::vector<int32_t> pairs(static_cast<size_t>(shape.depth));
    row.assign(static_cast<size_t>(shape.depth), kVMSlotPlain);
    int32_t n = shape.top;
    for (int32_t k = shape.depth - 1; k >= 0; --k) {
        const Node& node = m->nodes[static_cast<size_t>(n)];
        row[static_cast<size_t>(k)] = node.tag == kVMSlotAny ? static_cast<uint8_t>(kVMSlotPlain) : node.tag;
        pairs[static_cast<size_t>(k)] = node.pair;
        n = node.parent;
    }
    for (size_t k = 0; k < row.size(); ++k) {
        const uint8_t tag = row[k];
        if (tag == kVMSlotValueHigh || tag == kVMSlotWithHigh) {
            const uint8_t low = tag == kVMSlotValueHigh ? kVMSlotValueLow : kVMSlotWithLow;
            if (k + 1 < row.size() && row[k + 1] == low && (tag == kVMSlotWithHigh || pairs[k] == pairs[k + 1])) {
                ++k;
                continue;
            }
            row[k] = kVMSlotPlain;
        } else if (tag == kVMSlotValueLow || tag == kVMSlotWithLow) {
            row[k] = kVMSlotPlain;
        }
    }
    out->tags = row.data();
    out->slots = shape.depth;
    out->consumed = index == t->instructionCount ? 0 : shape.consumed; // the end takes nothing
    out->handlerReleases = shape.releases;
    out->depths = static_cast<int32_t>(alternatives.size());
    out->open = open;
    return true;
}

bool VM_CheckStackKinds(VMBuffer* buffer, int32_t entryOffset, char* why, size_t whySize)
{
    if (!VM_PrepareTables(buffer)) {
        std::snprintf(why, whySize, "%s", VM_TablesError(buffer));
        return false;
    }
    VMTables* t = buffer->tables;
    const int32_t first = IndexAt(t, entryOffset, t->starts[t->instructionCount]);
    if (first < 0) {
        std::snprintf(why, whySize, "the code is entered where no instruction starts");
        return false;
    }
    if (t->kindsChecked != nullptr && t->kindsChecked[first] != 0)
        return true;
    VMShapes::Entry* e = WalkedFrom(t, entryOffset);
    if (!e->judged) {
        e->judged = true;
        Judge(t, e, first);
    }
    if (!e->ok) {
        std::snprintf(why, whySize, "%s", e->why);
        return false;
    }
    if (t->kindsChecked == nullptr)
        t->kindsChecked = new uint8_t[static_cast<size_t>(t->instructionCount) + 1]();
    t->kindsChecked[first] = 1;
    return true;
}

bool VM_DepthReadsRightKinds(const VMTables* t, int32_t index, int64_t depthBytes)
{
    if (depthBytes < 0 || depthBytes % 8 != 0)
        return false;
    const Shape* s = ShapeOfDepth(t, index, depthBytes / 8);
    return s != nullptr && s->fault == kFaultNone;
}

bool VM_EndHoldsValue(const VMTables* t, int64_t depthBytes)
{
    if (t == nullptr || depthBytes < 16 || depthBytes % 8 != 0)
        return false;
    const Shape* s = ShapeOfDepth(t, t->instructionCount, depthBytes / 8);
    if (s == nullptr)
        return false;
    const Node& low = t->shapes->nodes[static_cast<size_t>(s->top)];
    const Node& high = t->shapes->nodes[static_cast<size_t>(low.parent)];
    return low.tag == kVMSlotValueLow && high.tag == kVMSlotValueHigh && low.pair == high.pair && low.pair != 0;
}

void VM_FreeStackShapes(VMTables* t)
{
    delete t->shapes;
    t->shapes = nullptr;
    delete[] t->kindsChecked;
    t->kindsChecked = nullptr;
}
