// The virtual machine's arithmetic, comparison and conversion handlers.

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "VM/VM_CoreInternal.h"

namespace vm_detail {

// ---- Arithmetic ------------------------------------------------------------------------------

static const char* HandlerName(uint32_t op)
{
    // The low five bits select the operation; the mask is needed because DoBinary and DoNegNot
    // pass the whole top byte of the instruction word. Cases 7 and 21 are the op numbers DoConv
    // and DoSet hand to ReadNum, so their operand errors carry the right name.
    switch (op & 0x1F) {
    case OP_MUL: return "DoMul";
    case OP_DIV: return "DoDiv";
    case OP_REM: return "DoRem";
    case OP_MOD: return "DoMod";
    case OP_ADD: return "DoAdd";
    case OP_SUB: return "DoSub";
    case OP_AND: return "DoAnd";
    case OP_OR: return "DoOr";
    case OP_XOR: return "DoXor";
    case OP_NEG: return "DoNeg";
    case OP_NOT: return "DoNot";
    case OP_SHL: return "DoShl";
    case OP_SHR: return "DoShr";
    case 7: return "DoConv";
    case 21: return "DoSet";
    default: return "Do";
    }
}

// Tags which member of Num or Result is live: N_D uses d, N_I and N_B use i, N_L uses l, N_S uses
// s. N_BAD marks an operand that ReadNum refused.
enum NumType
{
    N_D,
    N_I,
    N_L,
    N_S,
    N_B,
    N_BAD
};
// One decoded operand. The text pointer s is borrowed from the string record still held by the
// stack item, so a Num must not be read for its text after ReleaseItem has run on that item.
struct Num
{
    NumType t;
    double d;
    int32_t i;
    int64_t l;
    const char* s;
    bool fromValue;
};

// Reads an operand item; false (reported) for a kind arithmetic cannot take.
static bool ReadNum(uint32_t type, const uint8_t* p, Num* n, VMContext* c, uint32_t op, int side)
{
    // Cleared up front because the typed cases below return early; case 5 sets fromValue again for
    // operands that came wrapped in a value.
    n->fromValue = false;
    n->s = nullptr;
    switch (type) {
    case 0:
        n->t = N_D;
        n->d = Ld<double>(p);
        return true;
    case 1:
        n->t = N_D;
        // A float item is widened here, so the arithmetic further down has a single real form to
        // deal with.
        n->d = Ld<float>(p);
        return true;
    case 2:
        n->t = N_I;
        n->i = Ld<int32_t>(p);
        return true;
    case 3:
        n->t = N_L;
        n->l = Ld<int64_t>(p);
        return true;
    case 4:
        // A typed bool keeps its own tag, which lets TypedBinary give it logical and/or/xor and
        // refuse it elsewhere. A bool inside a value takes another way, in case 5.
        n->t = N_B;
        n->i = Ld<int32_t>(p);
        return true;
    case 6: {
        StringRecord* r = Ld<StringRecord*>(p);
        n->t = N_S;
        // A null record or a record without text reads as the empty string, so later strlen,
        // strcmp and strtod calls get a valid pointer.
        n->s = r != nullptr && r->text != nullptr ? r->text : "";
        return true;
    }
    case 5: {
        RValue v = LdV(p);
        n->fromValue = true;
        switch (v.Kind()) {
        // A bool held in a value is stored as a real and is read as one. It therefore takes part
        // in arithmetic, where a typed bool item (case 4) mostly ends in an error.
        case VALUE_REAL:
        case VALUE_BOOL:
            n->t = N_D;
            n->d = v.real;
            return true;
        case VALUE_STRING:
            n->t = N_S;
            n->s = RValue_GetStringText(&v) != nullptr ? RValue_GetStringText(&v) : "";
            return true;
        case VALUE_INT32:
            n->t = N_I;
            n->i = v.v32;
            return true;
        case VALUE_INT64:
            n->t = N_L;
            n->l = v.v64;
            return true;
        default: break;
        }
        // Multiply has its own wording and leaves out the handler name and the side; the other
        // operations print both. Side 1 is the right operand, on top of the stack, and side 2 is
        // the left one.
        const bool mul = (op & 0x1F) == OP_MUL;
        const char* what = v.Kind() == VALUE_ARRAY       ? "illegal array use"
                           : v.Kind() == VALUE_PTR       ? "illegal pointer use"
                           : v.Kind() == VALUE_UNDEFINED ? "undefined value"
                                                         : (mul ? "Variable is malformed" : "Malformed variable");
        if (mul)
            VM_ReportError(c, "%s", what);
        else
            VM_ReportError(c, "%s :%d: %s", HandlerName(op), side, what);
        // A refused operand stays on the stack: nothing is released here, and the callers return
        // their sp unchanged.
        n->t = N_BAD;
        return false;
    }
    default:
        n->t = N_BAD;
        VM_ReportError(c, "%s :: Execution Error", HandlerName(op));
        return false;
    }
}

// Turns a string operand into a real in place, so the numeric branches can go on with it. strtod
// takes the longest numeric prefix, so "12abc" becomes 12; failure means that not one character
// was consumed.
static bool ParseReal(Num* n, VMContext* c, uint32_t op)
{
    char* end = nullptr;
    const double d = std::strtod(n->s, &end);
    if (end == n->s) {
        Runtime_ReportError("unable to convert string \"%s\" to float", n->s);
        VM_ReportError(c, "%s :: Execution Engine - Cannot operate on string type", HandlerName(op));
        return false;
    }
    n->t = N_D;
    n->d = d;
    return true;
}

// Expects N_D, N_I or N_L: any other tag would fall through to l, which strings and bools do not
// fill. Callers sort those out first. An int64 beyond 2^53 may be rounded.
static double AsDouble(const Num& n) { return n.t == N_D ? n.d : n.t == N_I ? n.i : static_cast<double>(n.l); }
// Has the same precondition as AsDouble. The plain cast of a real is undefined outside the int64
// range, so the callers here route N_D through TruncToInt64 and use this for integers.
static int64_t AsInt64(const Num& n) { return n.t == N_L ? n.l : n.t == N_I ? n.i : static_cast<int64_t>(n.d); }

// The outcome of an operation before it is placed on the stack. For N_S the record in s is a new
// one whose ownership passes to the stack item that WriteResult stores.
struct Result
{
    NumType t; // N_D real, N_I int32, N_L int64, N_S string, N_B bool
    double d;
    int32_t i;
    int64_t l;
    StringRecord* s;
};

// Writes a result at `at` (the lowest address of the result item) after the operands were released.
static uint8_t* WriteResult(const Result& r, uint8_t* end, bool asValue)
{
    // The stack grows downwards: `end` is the address just past the consumed operands, the result
    // is laid directly below it, and the returned address is the new stack top. With a 16-byte
    // value over operands ending at 1000, the value starts at 984.
    if (asValue) {
        RValue v;
        v.flags = 0;
        switch (r.t) {
        case N_D:
            v.real = r.d;
            v.kind = VALUE_REAL;
            break;
        case N_I:
            // Clears the whole 64-bit payload first, so the half that the int32 does not cover
            // holds zero and not leftover bytes.
            v.v64 = 0;
            v.v32 = r.i;
            v.kind = VALUE_INT32;
            break;
        case N_L:
            v.v64 = r.l;
            v.kind = VALUE_INT64;
            break;
        case N_B:
            // Bools in values are kept as the reals 1.0 and 0.0, the form in which ReadNum and
            // DoConv read them back through v.real.
            v.real = r.i != 0 ? 1.0 : 0.0;
            v.kind = VALUE_BOOL;
            break;
        default:
            // The record moves into the value without a further reference being taken here, so the
            // caller must not release it afterwards.
            v.str = r.s;
            v.kind = VALUE_STRING;
            break;
        }
        end -= 16;
        StV(end, v);
        return end;
    }
    switch (r.t) {
    case N_D:
        end -= 8;
        St<double>(end, r.d);
        return end;
    case N_I:
        // int32 and bool items take kNarrow bytes of stack, whatever the four bytes of payload
        // need; stepping by sizeof(int32_t) instead could put the next handler's offsets out of
        // step.
        end -= kNarrow;
        St<int32_t>(end, r.i);
        return end;
    case N_L:
        end -= 8;
        St<int64_t>(end, r.l);
        return end;
    case N_B:
        end -= kNarrow;
        St<int32_t>(end, r.i);
        return end;
    default:
        end -= 8;
        St<StringRecord*>(end, r.s);
        return end;
    }
}

// Builds a new record that the caller owns; neither input is changed or released. For "ab" and
// "cd" the copies go to offsets 0 and 2 and the terminator to offset 4.
static StringRecord* Concat(const char* a, const char* b)
{
    const size_t la = std::strlen(a), lb = std::strlen(b);
    StringRecord* r = StringRecord::CreateWithLength(static_cast<uint32_t>(la + lb));
    std::memcpy(r->text, a, la);
    std::memcpy(r->text + la, b, lb);
    r->text[la + lb] = '\0';
    return r;
}

// Integer operation on int32 or int64 operands.
static bool IntegerOp(uint32_t op, int64_t a, int64_t b, bool is32, Result* out, VMContext* c, bool shrUnsigned)
{
    int64_t v = 0;
    switch (op) {
    // Multiply, add and subtract run on unsigned numbers because signed overflow is undefined in
    // C++, while unsigned arithmetic wraps. For int32 operands the 64-bit result is narrowed at
    // the end by WrapInt32.
    case OP_MUL: v = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); break;
    case OP_ADD: v = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); break;
    case OP_SUB: v = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); break;
    case OP_DIV:
        // Integer division by zero has no result and would stop the process on common hardware, so
        // it is reported. The real form in TypedBinary lets IEEE division give an infinity or NaN
        // instead.
        if (b == 0) {
            VM_ReportError(c, "DoDiv :: Divide by zero");
            return false;
        }
        // The smallest value by -1 wraps to itself.
        if (b == -1)
            v = static_cast<int64_t>(0 - static_cast<uint64_t>(a));
        else
            v = is32 ? int64_t{static_cast<int32_t>(a) / static_cast<int32_t>(b)} : a / b;
        break;
    case OP_REM:
    case OP_MOD:
        if (b == 0) {
            VM_ReportError(c, op == OP_REM ? "DoRem :: Divide by zero" : "DoMod :: Divide by zero");
            return false;
        }
        // The remainder by -1 is 0 for every a, but computing it for the smallest int64 overflows
        // inside the division, hence the shortcut. Otherwise the sign follows a: -7 mod 3 gives
        // -1.
        v = b == -1 ? 0 : a % b;
        break;
    case OP_AND: v = a & b; break;
    case OP_OR: v = a | b; break;
    case OP_XOR: v = a ^ b; break;
    case OP_SHL:
        // An int32 shift uses the low five bits of the count, so 1 shl 33 gives 2. An int64 shift
        // looks at the low eight bits and gives 0 from 64 upwards, since C++ leaves a shift by the
        // full width or more undefined.
        if (is32)
            v = static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31));
        else
            v = (b & 0xFF) >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << (b & 0xFF));
        break;
    case OP_SHR:
        // Casting to uint32_t drops the sign extension that an int32 operand got when it was
        // widened. For -8 shifted by 1 the signed form gives -4 and the unsigned form 2147483644.
        // Int64 counts of 64 or more yield what endless shifting would: all sign bits, or 0 when
        // unsigned.
        if (is32)
            v = shrUnsigned ? static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31))
                            : static_cast<int32_t>(a) >> (b & 31);
        else if ((b & 0xFF) >= 64)
            v = shrUnsigned ? 0 : (a < 0 ? -1 : 0);
        else
            v = shrUnsigned ? static_cast<int64_t>(static_cast<uint64_t>(a) >> (b & 0xFF)) : a >> (b & 0xFF);
        break;
    default: VM_ReportError(c, "%s :: Execution Error", HandlerName(op)); return false;
    }
    // The result keeps the width of the operands: two int32 operands give an int32 that wraps,
    // never a silent promotion to int64.
    if (is32) {
        out->t = N_I;
        out->i = WrapInt32(v);
    } else {
        out->t = N_L;
        out->l = v;
    }
    return true;
}

// Works out a typed operation by testing kinds in a fixed order: strings, then bools, then reals,
// then integers. Each stage relies on the earlier ones having removed their kinds, since AsDouble
// and AsInt64 cannot read them. A false return means the error has been reported and the operands
// are still unreleased. Both Nums are taken by reference because ParseReal rewrites them.
static bool TypedBinary(uint32_t op, Num& l, Num& r, Result* out, VMContext* c, uint32_t word)
{
    // This bit of the instruction word selects a right shift that fills with zeros; the other
    // operations ignore it.
    const bool shrUnsigned = (word & 0x8000u) != 0;
    // Strings.
    if (l.t == N_S || r.t == N_S) {
        if (op == OP_ADD && l.t == N_S && r.t == N_S) {
            out->t = N_S;
            out->s = Concat(l.s, r.s);
            return true;
        }
        // A number on the left times a string on the right repeats the string. The reverse order,
        // string times number, is not accepted and ends in the error further down.
        if (op == OP_MUL && r.t == N_S && l.t != N_S) {
            if (l.t == N_B) {
                VM_ReportError(c, "DoMul :: Execution Error");
                return false;
            }
            // The count is cut to a whole number, so 2.9 times "ab" gives "abab". Zero, negative
            // and NaN counts all fail the `times > 0` tests and give an empty string.
            const double times = std::trunc(AsDouble(l));
            const size_t unit = std::strlen(r.s);
            // The total length is formed as a double and compared with the limit before anything
            // is cast to an integer, because a large product would wrap in integer arithmetic and
            // pass the test.
            const double total = times > 0 ? times * static_cast<double>(unit) : 0;
            if (total > static_cast<double>(kArrayMaxLength) * 16) {
                VM_ReportError(c, "DoMul :: string repeated %.0f times is too long", times);
                return false;
            }
            const size_t n = times > 0 ? static_cast<size_t>(times) : 0;
            StringRecord* s = StringRecord::CreateWithLength(static_cast<uint32_t>(n * unit));
            for (size_t k = 0; k < n; ++k)
                std::memcpy(s->text + k * unit, r.s, unit);
            s->text[n * unit] = '\0';
            out->t = N_S;
            out->s = s;
            return true;
        }
        // With a number on the left, + converts the string on the right to that number's kind
        // instead of joining text. A bool on the left matches neither branch and falls to the
        // error below.
        if (op == OP_ADD && r.t == N_S && l.t != N_S) {
            if (l.t == N_D) {
                bool failed = false;
                const double d = String_ToRealChecked(r.s, false, &failed);
                if (failed) {
                    VM_ReportError(c, "unable to convert string \"%s\" to float", r.s);
                    return false;
                }
                out->t = N_D;
                // The fraction of the string's number is dropped, though that of the left operand
                // is kept: 1.5 + "2.7" gives 3.5.
                out->d = l.d + std::trunc(d);
                return true;
            }
            if (l.t == N_I || l.t == N_L) {
                bool failed = false;
                const int64_t v = String_ToInt64Checked(r.s, false, &failed);
                if (failed) {
                    VM_ReportError(c, "unable to convert string \"%s\" to int64", r.s);
                    return false;
                }
                // The width follows the left operand: with an int32 there the sum is narrowed back
                // to int32, even though the string was parsed as an int64.
                return IntegerOp(OP_ADD, AsInt64(l), v, l.t == N_I, out, c, false);
            }
        }
        // What remains for + and * are pairs without a rule, such as string + number or string *
        // string. They must stop here, or the parsing below would treat them as numeric.
        if (op == OP_ADD || op == OP_MUL) {
            VM_ReportError(c, "%s :: Execution Error", HandlerName(op));
            return false;
        }
        // The other operations parse strings as reals, so "10" - 4 runs in the real branch and
        // gives the real 6, even when the other operand is an integer.
        if (l.t == N_S && !ParseReal(&l, c, op))
            return false;
        if (r.t == N_S && !ParseReal(&r, c, op))
            return false;
    }
    if (l.t == N_B || r.t == N_B) {
        // Two typed bools give a logical result that is a bool again. Non-zero payloads count as
        // true, which is why the values are compared with 0 and not combined bit by bit.
        if (l.t == N_B && r.t == N_B && (op == OP_AND || op == OP_OR || op == OP_XOR)) {
            out->t = N_B;
            out->i = op == OP_AND  ? (l.i != 0 && r.i != 0)
                     : op == OP_OR ? (l.i != 0 || r.i != 0)
                                   : ((l.i != 0) != (r.i != 0));
            return true;
        }
        VM_ReportError(c, "%s :: Execution Error", HandlerName(op));
        return false;
    }
    // One real operand is enough to make the whole operation real; an integer partner is converted
    // by AsDouble.
    if (l.t == N_D || r.t == N_D) {
        const double a = AsDouble(l), b = AsDouble(r);
        out->t = N_D;
        switch (op) {
        case OP_MUL: out->d = a * b; return true;
        case OP_ADD: out->d = a + b; return true;
        case OP_SUB: out->d = a - b; return true;
        case OP_DIV: out->d = a / b; return true;
        case OP_REM: {
            // Both sides are cut to int64 before dividing, so 7.9 rem 2.1 is 7 / 2 = 3. The zero
            // test comes after the cut: a divisor of 0.5 becomes 0 and is reported.
            const int64_t x = TruncToInt64(a), y = TruncToInt64(b);
            if (y == 0) {
                VM_ReportError(c, "DoRem :: Divide by zero");
                return false;
            }
            // Negation through unsigned arithmetic stands in for division by -1, which overflows
            // for the smallest int64.
            out->d = y == -1 ? static_cast<double>(static_cast<int64_t>(0 - static_cast<uint64_t>(x)))
                             : static_cast<double>(x / y);
            return true;
        }
        case OP_MOD:
            // Divisors closer to zero than 1e-10 count as zero. Past that, fmod keeps the fraction
            // and the sign of the left side: -7.5 mod 2 gives -1.5.
            if (std::fabs(b) < 1e-10) {
                VM_ReportError(c, "DoMod :: Divide by zero");
                return false;
            }
            out->d = std::fmod(a, b);
            return true;
        default: {
            Result r64;
            // Bit operations and shifts on reals are done on the truncated 64-bit integers and
            // handed back as a real: 6.9 and 3.2 under OP_AND become 6 & 3 = 2.
            if (!IntegerOp(op, TruncToInt64(a), TruncToInt64(b), false, &r64, c, shrUnsigned))
                return false;
            out->d = static_cast<double>(r64.l);
            return true;
        }
        }
    }
    // A mix of int32 and int64 counts as 64-bit, so the result does not wrap at 32 bits.
    const bool is32 = l.t == N_I && r.t == N_I;
    if (op == OP_REM) {
        // Integer quotient, as the real form gives it.
        const int64_t a = AsInt64(l), b = AsInt64(r);
        if (b == 0) {
            VM_ReportError(c, "DoRem :: Divide by zero");
            return false;
        }
        // Rounds towards zero, as C++ division does: -7 rem 2 gives -3. In the int32 case the
        // smallest value by -1 gives 2147483648 here, which is why the narrowing below is still
        // needed.
        const int64_t q = b == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a / b;
        if (is32) {
            out->t = N_I;
            out->i = WrapInt32(q);
        } else {
            out->t = N_L;
            out->l = q;
        }
        return true;
    }
    return IntegerOp(op, AsInt64(l), AsInt64(r), is32, out, c, shrUnsigned);
}

static uint8_t* EcmaBinary(uint32_t word, uint8_t* sp, VMContext* c);

// Entry for the full binary rules. It checks the depth, decodes both operands, computes, then
// releases the operands and writes the result. On any typed error before the release, sp is
// returned as it was, with both operands in place.
HANDLER(DoBinary)
{
    (void)operand;
    const uint32_t op = word >> 24;
    // These four bits are zero for the typed form; anything else picks the script conversion
    // rules.
    if (((word >> 8) & 0xF) != 0)
        return EcmaBinary(word, sp, c);
    // The right operand was pushed last and lies at sp; the left one lies above it, at sp + rs.
    const uint32_t rt = T1(word), lt = T2(word);
    const int32_t rs = kItemSize[rt], ls = kItemSize[lt];
    if (!NeedItems(c, sp, rs + ls, HandlerName(op)))
        return sp;
    Num r, l;
    uint8_t* end = sp + rs + ls;
    if (!ReadNum(rt, sp, &r, c, op, 1) || !ReadNum(lt, sp + rs, &l, c, op, 2))
        return sp;
    Result res{};
    const bool done = TypedBinary(op, l, r, &res, c, word);
    if (!done)
        return sp;
    // Releasing has to wait until the result exists, since the text in the Nums belongs to these
    // items, and has to come before WriteResult, which overwrites their memory.
    ReleaseItem(rt, sp);
    ReleaseItem(lt, sp + rs);
    // The result is wrapped in a value as soon as either operand was one; two typed items give a
    // typed item.
    return WriteResult(res, end, rt == 5 || lt == 5);
}

// ---- Numbers of the plain kinds ------------------------------------------------------------
// Operands that are reals, int32 or int64 (typed items or values) take the rules of TypedBinary
// and CompareNums without their general reading; every other kind goes to the full handler.

// Every arithmetic and bit operation of the typed forms on plain numbers.
HANDLER(DoBinaryFast)
{
    if (((word >> 8) & 0xF) == 0) {
        // A null return means that the pair was not handled here, and the same sp then goes to
        // DoBinary. The error reports are thus kept in one place.
        uint8_t* const after = VM_PlainBinary((word >> 24) & 0x1F, T1(word), T2(word), (word & 0x8000u) != 0, sp,
                                              ValueStackTop(c));
        if (after != nullptr)
            return after;
    }
    return DoBinary(word, sp, operand, c); // other kinds, and the errors
}

// neg and not of the typed forms on plain numbers.
HANDLER(DoNegNotFast)
{
    const uint32_t op = (word >> 24) & 0x1F;
    const uint32_t t = T1(word);
    int k;
    double d = 0;
    int64_t l = 0;
    // The order matters: the depth test must pass before ReadPlainNum looks at the stack. Float
    // items (type 1) are sent on because their result has to stay a float, which DoNegNot takes
    // care of.
    if (((word >> 8) & 0xF) != 0 || t == 1 || Depth(c, sp) < kItemSize[t] || !ReadPlainNum(t, sp, &k, &d, &l))
        return DoNegNot(word, sp, operand, c);
    Result res{};
    // ReadPlainNum reports the kind in k: 0 for a real in d, 1 for an int32 carried in l, and
    // otherwise an int64 in l. The not of a real works on its truncated integer, so 5.7 gives -6.
    if (k == 0) {
        res.t = N_D;
        res.d = op == OP_NEG ? -d : static_cast<double>(~TruncToInt64(d));
    } else if (k == 1) {
        res.t = N_I;
        // Subtracting from an unsigned zero avoids signed overflow; the smallest int32 stays as it
        // is.
        res.i = op == OP_NEG ? static_cast<int32_t>(0u - static_cast<uint32_t>(l)) : ~static_cast<int32_t>(l);
    } else {
        res.t = N_L;
        res.l = op == OP_NEG ? static_cast<int64_t>(0 - static_cast<uint64_t>(l)) : ~l;
    }
    // The result takes the place of an operand of the same size, so this path needs no call to
    // Room.
    return WriteResult(res, sp + kItemSize[t], t == 5);
}

// add/sub/mul/div of two values or reals when both are reals: the loop's common case.
template <uint32_t OP>
HANDLER(DoArithFast)
{
    const uint32_t rt = T1(word), lt = T2(word);
    if (rt == 5 && lt == 5 && Depth(c, sp) >= 32) {
        // A value has its payload at offset 0, its flags at 8 and its kind at 12, so the two kinds
        // lie at sp + 12 and sp + 28. The mask removes bits of that word that are not part of the
        // kind.
        const uint32_t rk = Ld<uint32_t>(sp + 12) & kRValueKindMask, lk = Ld<uint32_t>(sp + 28) & kRValueKindMask;
        if (rk == VALUE_REAL && lk == VALUE_REAL) {
            const double b = Ld<double>(sp), a = Ld<double>(sp + 16);
            // OP is a template argument, so this chain is settled at compile time and each
            // instance carries out a single operation.
            const double v = OP == OP_ADD ? a + b : OP == OP_SUB ? a - b : OP == OP_MUL ? a * b : a / b;
            // The result replaces the left value in place and the right one is dropped by moving
            // sp up 16 bytes. Reals hold no reference, so nothing needs releasing.
            St<double>(sp + 16, v);
            // A single 64-bit store sets flags to 0 and the kind to real; this relies on
            // little-endian order, where the upper half lands at offset 12.
            St<uint64_t>(sp + 24, uint64_t{VALUE_REAL} << 32);
            return sp + 16;
        }
    } else if ((rt == 0 || rt == 2) && lt == 5 && Depth(c, sp) >= 24) {
        // A real or an integer over a real value (the integer taken as a real).
        if ((Ld<uint32_t>(sp + 20) & kRValueKindMask) == VALUE_REAL) {
            // The right item is taken as 8 bytes wide for an int32 too, which puts the left
            // value's payload at sp + 8 and its kind at sp + 20. A change to the item sizes must
            // be carried through to these offsets.
            const double b = rt == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp)), a = Ld<double>(sp + 8);
            const double v = OP == OP_ADD ? a + b : OP == OP_SUB ? a - b : OP == OP_MUL ? a * b : a / b;
            St<double>(sp + 8, v);
            St<uint64_t>(sp + 16, uint64_t{VALUE_REAL} << 32); // flags 0, kind real: one store
            return sp + 8;
        }
    } else if (rt == 0 && lt == 0 && Depth(c, sp) >= 16) {
        const double b = Ld<double>(sp), a = Ld<double>(sp + 8);
        St<double>(sp + 8, OP == OP_ADD ? a + b : OP == OP_SUB ? a - b : OP == OP_MUL ? a * b : a / b);
        return sp + 8;
    }
    // Reached for other kinds and for a stack that is too shallow, so the depth error comes from
    // the general handler and not from here.
    return DoBinaryFast(word, sp, operand, c);
}
// The template body lives in this source file, so these explicit instantiations are what lets
// other files link to the four handlers.
template uint8_t* DoArithFast<OP_ADD>(uint32_t, uint8_t*, const uint8_t*, VMContext*);
template uint8_t* DoArithFast<OP_SUB>(uint32_t, uint8_t*, const uint8_t*, VMContext*);
template uint8_t* DoArithFast<OP_MUL>(uint32_t, uint8_t*, const uint8_t*, VMContext*);
template uint8_t* DoArithFast<OP_DIV>(uint32_t, uint8_t*, const uint8_t*, VMContext*);

// Handles neg and not for all operand kinds, in a script form (sub not 0) and a typed form. Both
// share the Room call, after which sp may have a new value, so no address into the stack may be
// worked out before it.
HANDLER(DoNegNot)
{
    (void)operand;
    const uint32_t op = word >> 24;
    const uint32_t t = T1(word);
    const int32_t s = kItemSize[t];
    if (!NeedItems(c, sp, s, HandlerName(op)))
        return sp;
    // The result may take more room than the operand (a value for an 8-byte item), and such code
    // may run in a loop that grows the stack each time round.
    sp = Room(sp, c, 16);
    const uint32_t sub = (word >> 8) & 0xF;
    if (sub != 0) {
        RValue v = ItemToValue(t, sp);
        if (v.Kind() == VALUE_UNSET) {
            VM_RaiseError(c, kReferenceError, "could not find variable for unary operator");
            return sp;
        }
        // The converted number goes into a separate value, which leaves the operand intact on the
        // stack in case the conversion throws.
        RValue num;
        RValue_InitUnset(&num);
        Result res{};
        // Sub 1 of not is the logical form: it tests truthiness and leaves a typed bool, while the
        // other script results here are real values.
        if (op == OP_NOT && sub == 1) {
            res.t = N_B;
            res.i = JS_ToBoolean(&v) ? 0 : 1;
            RValue_Free(&v);
            return WriteResult(res, sp + s, false);
        }
        int status = op == OP_NOT ? JS_ToInt32(&num, &v) : JS_ToNumber(&num, &v, false);
        if (status == JS_CONVERSION_DONE && num.Kind() == VALUE_UNSET)
            status = JS_CONVERSION_FAILED; // a kind without a conversion rule (array, pointer ...)
        if (status != JS_CONVERSION_DONE) {
            // The error throws with the operand still on the stack (the unwinder releases it);
            // while errors are captured it goes here.
            RValue_Free(&num);
            if (status == JS_CONVERSION_FAILED)
                VM_RaiseError(c, kTypeError, "%s",
                              op == OP_NEG ? "Unary - could not convert expr to a number"
                                           : "Unary ~ could not convert expr to a number");
            DropItem(t, sp);
            return sp;
        }
        // The number is read out before both values are freed. Freeing v gives up the reference
        // the stack item held, so ReleaseItem must not be called for it as well.
        const double d = RValue_ToReal(&num);
        RValue_Free(&num);
        RValue_Free(&v);
        res.t = N_D;
        // For neg, sub 1 negates and any other sub acts as unary plus, returning the converted
        // number. For not, d came from JS_ToInt32, so the cast is exact: 5 gives -6.
        res.d = op == OP_NEG ? (sub == 1 ? -d : d) : static_cast<double>(~static_cast<int32_t>(d));
        return WriteResult(res, sp + s, true);
    }
    Num n;
    if (!ReadNum(t, sp, &n, c, op, 1))
        return sp;
    Result res{};
    if (n.t == N_S && !ParseReal(&n, c, op))
        return sp;
    if (op == OP_NEG) {
        switch (n.t) {
        case N_D:
            res.t = N_D;
            res.d = -n.d;
            break;
        // Negating a typed bool gives an int32, so true becomes -1.
        case N_I:
        case N_B:
            res.t = N_I;
            res.i = static_cast<int32_t>(0u - static_cast<uint32_t>(n.i));
            break;
        case N_L:
            res.t = N_L;
            res.l = static_cast<int64_t>(0 - static_cast<uint64_t>(n.l));
            break;
        default: return sp;
        }
        if (t == 4)
            res.t = N_I;
    } else {
        switch (n.t) {
        // A typed bool is flipped logically. A bitwise ~ would turn 1 into -2, which still counts
        // as true.
        case N_B:
            res.t = N_B;
            res.i = n.i == 0;
            break;
        case N_I:
            res.t = N_I;
            res.i = ~n.i;
            break;
        case N_L:
            res.t = N_L;
            res.l = ~n.l;
            break;
        case N_D:
            res.t = N_D;
            res.d = static_cast<double>(~TruncToInt64(n.d));
            break;
        default: return sp;
        }
    }
    // A string item gives a real wrapped in a value, not a plain real item. This 16-byte result
    // for an 8-byte operand is one of the cases the Room call provides for.
    const bool fromString = t == 6;
    ReleaseItem(t, sp);
    if (fromString)
        return WriteResult(res, sp + s, true);
    // WriteResult has no float form, so the number is stored straight over the operand, which has
    // the same size.
    if (t == 1 && res.t == N_D) { // .f stays a float item
        float f = static_cast<float>(res.d);
        St<float>(sp, f);
        return sp;
    }
    return WriteResult(res, sp + s, t == 5);
}

// ---- Ecma forms ------------------------------------------------------------------------------

// The operator sign an unset operand's ReferenceError names, and the TypeError of a failed
// conversion of each side.
struct EcmaTexts
{
    const char* unset; // "could not find variable %s '-'" style, %s "before"/"after"
    const char* left;
    const char* right;
};

// Each `unset` text is used as a format string with a single argument, so a new entry must hold
// exactly one %s. The texts for multiply, div and mod expect "lhs" or "rhs" there, the rest
// "before" or "after".
static EcmaTexts EcmaTextsOf(uint32_t op, uint32_t sub)
{
    switch (op) {
    case OP_MUL:
        return {"could not find %s variable on multiply",
                "Could not convert left-hand-side of '*' operator to a number",
                "Could not convert right-hand-side of '*' operator to a number"};
    case OP_DIV:
        return {"could not find %s variable on div", "Could not convert left-hand-side of '/' operator to a number",
                "Could not convert right-hand-side of '/' operator to a number"};
    case OP_REM:
    case OP_MOD:
        return {"could not find %s variable on mod", "Could not convert left-hand-side of '%' operator to a number",
                "Could not convert right-hand-side of '%' operator to a number"};
    case OP_SUB:
        return {"could not find variable %s '-'",
                "Could not convert left-hand-side of subtraction operator to a number",
                "Could not convert right-hand-side of subtraction operator to a number"};
    case OP_ADD:
        // For add, sub 1 is the form that may join strings; the other form is purely numeric. The
        // texts keep the two apart.
        return sub == 2 ? EcmaTexts{"could not find variable %s '+'",
                                    "Could not convert left-hand-side of add operator to a number # 2",
                                    "Could not convert right-hand-side of add operator to a number # 2"}
                        : EcmaTexts{"could not find variable %s '+' operator",
                                    "Could not convert left-hand-side of add operator to a number",
                                    "Could not convert right-hand-side of add operator to a number"};
    case OP_AND:
        return {"could not find variable %s '&'", "DoAnd - could not convert lhs expr to a number",
                "DoAnd - could not convert rhs expr to a number"};
    case OP_OR:
        return {"could not find variable %s '|'", "DoOr - could not convert lhs expr to a number",
                "DoOr - could not convert rhs expr to a number"};
    case OP_XOR:
        return {"could not find variable %s '^'", "DoXor - could not convert lhs expr to a number",
                "DoXor - could not convert rhs expr to a number"};
    case OP_SHL:
        return {"could not find variable %s '<<'", "DoShl - could not convert lhs expr to a number",
                "DoShl - could not convert rhs expr to a number"};
    default:
        return {"could not find variable %s '>>'", "DoShr - could not convert lhs expr to a number",
                "DoShr - could not convert rhs expr to a number"};
    }
}

// Applies a binary operator under script conversion rules: reject unset operands, convert left
// before right, compute on doubles, then release the operands and push a value. Up to that
// release, an error return leaves both operands where they were.
static uint8_t* EcmaBinary(uint32_t word, uint8_t* sp, VMContext* c)
{
    const uint32_t op = (word >> 24) & 0x1F;
    const uint32_t sub = (word >> 8) & 0xF;
    const uint32_t rt = T1(word), lt = T2(word);
    const int32_t rs = kItemSize[rt], ls = kItemSize[lt];
    if (!NeedItems(c, sp, rs + ls, HandlerName(op)))
        return sp;
    RValue r = ItemToValue(rt, sp), l = ItemToValue(lt, sp + rs);
    uint8_t* end = sp + rs + ls;
    const EcmaTexts texts = EcmaTextsOf(op, sub);
    if (l.Kind() == VALUE_UNSET || r.Kind() == VALUE_UNSET) {
        const bool left = l.Kind() == VALUE_UNSET;
        // Must agree with the wording in EcmaTextsOf, as this picks the word that fills the %s.
        const bool side = op == OP_MUL || op == OP_DIV || op == OP_MOD || op == OP_REM;
        VM_RaiseError(c, kReferenceError, texts.unset, side ? (left ? "lhs" : "rhs") : (left ? "before" : "after"));
        return sp;
    }
    // The operands stay on the stack while a conversion may throw (the unwinder releases them);
    // the converted values are temporaries released on every path.
    RValueTemp lp, rp, ln, rn;
    Result res{};
    res.t = N_D;
    // A failed conversion raises the side's TypeError; a script exception already unwinding
    // (status 2) passes through.
    auto failed = [&](int status, bool left, const RValueTemp& out) {
        // Returns true when the handler has to stop. A conversion can report success and yet leave
        // its output unset, and that counts as a failure too.
        if (status == JS_CONVERSION_DONE && out.cell.Kind() != VALUE_UNSET)
            return false;
        if (status == JS_CONVERSION_DONE)
            status = JS_CONVERSION_FAILED; // a kind without a conversion rule (array, pointer ...)
        if (status == JS_CONVERSION_FAILED)
            VM_RaiseError(c, kTypeError, "%s", left ? texts.left : texts.right);
        return true;
    };
    const RValue* a = &l;
    const RValue* b = &r;
    if (op == OP_ADD && sub == 1) {
        // The || keeps the order of conversion: the right side is not converted if the left one
        // failed, which a script can notice when conversions have side effects.
        if (failed(F_JS_ToPrimitive(&lp.cell, &l, -1), true, lp) ||
            failed(F_JS_ToPrimitive(&rp.cell, &r, -1), false, rp))
            return sp;
        // From here on a and b refer to the primitives, so the numeric path below does not convert
        // the original objects a second time.
        a = &lp.cell;
        b = &rp.cell;
        // One string among the two primitives is enough to make + join text: "1" + 2 gives "12",
        // while 1 + 2 goes on to the numeric part.
        if (a->Kind() == VALUE_STRING || b->Kind() == VALUE_STRING) {
            if (failed(JS_ToString(&ln.cell, a), true, ln) || failed(JS_ToString(&rn.cell, b), false, rn))
                return sp;
            const char* x = RValue_GetStringText(&ln.cell);
            const char* y = RValue_GetStringText(&rn.cell);
            res.t = N_S;
            // Concat copies both texts, so the record does not depend on the temporaries or on the
            // operands freed next.
            res.s = Concat(x != nullptr ? x : "", y != nullptr ? y : "");
            RValue_Free(&r);
            RValue_Free(&l);
            return WriteResult(res, end, true);
        }
    }
    const bool bitwise = op == OP_AND || op == OP_OR || op == OP_XOR || op == OP_SHL || op == OP_SHR;
    if (bitwise) {
        if (failed(JS_ToInt32(&ln.cell, a), true, ln) || failed(JS_ToInt32(&rn.cell, b), false, rn))
            return sp;
    } else if (failed(JS_ToNumber(&ln.cell, a, false), true, ln) ||
               failed(JS_ToNumber(&rn.cell, b, false), false, rn)) {
        return sp;
    }
    const double x = RValue_ToReal(&ln.cell), y = RValue_ToReal(&rn.cell);
    if (bitwise) {
        const auto i = static_cast<int32_t>(x), j = static_cast<int32_t>(y);
        // Only the low five bits of the count matter, so a shift by 33 shifts by 1.
        const uint32_t count = static_cast<uint32_t>(j) & 31;
        switch (op) {
        case OP_AND: res.d = i & j; break;
        case OP_OR: res.d = i | j; break;
        case OP_XOR: res.d = i ^ j; break;
        case OP_SHL: res.d = static_cast<int32_t>(static_cast<uint32_t>(i) << count); break;
        default:
            // The zero-filling form can exceed the int32 range: -1 shifted by 0 gives 4294967295.
            // The result is therefore stored as a real.
            res.d = (word & 0x8000u) != 0 ? static_cast<double>(static_cast<uint32_t>(i) >> count) : (i >> count);
            break;
        }
    } else {
        switch (op) {
        case OP_ADD: res.d = x + y; break;
        case OP_SUB: res.d = x - y; break;
        case OP_MUL: res.d = x * y; break;
        case OP_DIV: res.d = x / y; break;
        // Rem and mod are the same operation in this form: the remainder with the sign of the left
        // side, so -7 and 3 give -1. A zero divisor raises no error and gives NaN.
        default: res.d = std::fmod(x, y); break;
        }
    }
    RValue_Free(&r);
    RValue_Free(&l);
    return WriteResult(res, end, true);
}

// ---- Comparison ----------------------------------------------------------------------------

static int CompareNums(Num& l, Num& r, uint32_t kind, VMContext* c, bool* error)
{
    *error = false;
    // Kinds are numbered 1 <, 2 <=, 3 ==, 4 !=, 5 >=, and the default is >. The epsilon applies to
    // the real comparison at the end; strings and integers compare exactly.
    const double e = g_MathEpsilon;
    if (l.t == N_S && r.t == N_S) {
        const int cmp = std::strcmp(l.s, r.s);
        switch (kind) {
        case 1: return cmp < 0;
        case 2: return cmp <= 0;
        case 3: return cmp == 0;
        case 4: return cmp != 0;
        case 5: return cmp >= 0;
        default: return cmp > 0;
        }
    }
    if (l.t == N_S || r.t == N_S) {
        // With one string, that side is parsed and rewritten in place as a real, so such a
        // comparison uses the epsilon even against an integer.
        Num& s = l.t == N_S ? l : r;
        char* end = nullptr;
        const double d = std::strtod(s.s, &end);
        if (end == s.s) {
            // Text that is not a number simply differs from every number: == gives false and !=
            // gives true. The ordering tests have no such answer and report an error.
            if (kind == 3 || kind == 4)
                return kind == 4;
            Runtime_ReportError("unable to convert string \"%s\" to float", s.s);
            *error = true;
            return 0;
        }
        s.t = N_D;
        s.d = d;
    }
    auto value = [](const Num& n) { return n.t == N_B ? static_cast<double>(n.i) : AsDouble(n); };
    // Integers are compared as int64 because doubles cannot tell apart neighbours above 2^53, and
    // the epsilon would have no use here.
    if ((l.t == N_L || l.t == N_I || l.t == N_B) && (r.t == N_L || r.t == N_I || r.t == N_B)) {
        const int64_t a = l.t == N_B ? l.i : AsInt64(l), b = r.t == N_B ? r.i : AsInt64(r);
        switch (kind) {
        case 1: return a < b;
        case 2: return a <= b;
        case 3: return a == b;
        case 4: return a != b;
        case 5: return a >= b;
        default: return a > b;
        }
    }
    const double a = value(l), b = value(r);
    double d = a - b;
    // Two equal infinities subtract to NaN, which would fail the equality test, so their
    // difference is set to 0.
    if (std::isinf(a) && a == b)
        d = 0;
    // Differences within e count as equal throughout. With e = 0.00001, 1.000001 == 1 holds, and
    // so 1.000001 > 1 must not hold.
    switch (kind) {
    case 1: return d < -e;
    case 2: return d <= e;
    case 3: return d >= -e && d <= e;
    case 4: return d < -e || d > e;
    case 5: return d >= -e;
    default: return d > e;
    }
    (void)c;
}

// Compares the top two items and leaves an int32 of 0 or 1. Kinds below 7 use the typed rules of
// CompareNums, with an identity test for references; kinds from 7 up use the script rules.
HANDLER(DoSet)
{
    (void)operand;
    const uint32_t kind = (word >> 8) & 0xF;
    const uint32_t rt = T1(word), lt = T2(word);
    const int32_t rs = kItemSize[rt], ls = kItemSize[lt];
    if (!NeedItems(c, sp, rs + ls, "DoSet"))
        return sp;
    uint8_t* end = sp + rs + ls;
    int result = 0;
    if (kind >= 7) {
        RValue r = ItemToValue(rt, sp), l = ItemToValue(lt, sp + rs);
        // An unset operand raises a ReferenceError whose text depends on the kind: up to 10 the
        // relations, 11 `in`, 12 and 13 loose equality, 14 and 15 strict equality.
        if (l.Kind() == VALUE_UNSET || r.Kind() == VALUE_UNSET) {
            const char* side = l.Kind() == VALUE_UNSET ? "before" : "after";
            if (kind <= 10)
                VM_RaiseError(c, kReferenceError, "could not find lhs variable on assignment");
            else if (kind == 11)
                VM_RaiseError(c, kReferenceError, "could not find variable %s 'in'", side);
            else if (kind >= 14)
                VM_RaiseError(c, kReferenceError, "could not find variable %s '==='/'!=='", side);
            else
                VM_RaiseError(c, kReferenceError, "could not find variable %s comparison", side);
            return sp;
        }
        switch (kind) {
        // The strict pair runs the other way round from the loose one: 14 is !== and 15 is ===,
        // while 12 is == and 13 is !=.
        case 14: result = !JS_StrictEquals(&l, &r); break;
        case 15: result = JS_StrictEquals(&l, &r); break;
        case 12:
        case 13: {
            double eq = 0.0;
            // A failed comparison counts as unequal, so == gives false and != gives true.
            if (JS_AbstractEquals(&eq, &l, &r) != 0)
                eq = 0.0;
            result = kind == 12 ? eq != 0.0 : eq == 0.0;
            break;
        }
        case 11: {
            // The operands stay on the stack while an error may throw (the unwinder releases them).
            RValueTemp text;
            const int status = JS_ToString(&text.cell, &l);
            if (status != JS_CONVERSION_DONE || RValue_GetStringText(&text.cell) == nullptr) {
                // An exception already on its way must not be replaced by a second one, so the
                // TypeError is raised for other failures alone.
                if (status != JS_CONVERSION_UNWINDING)
                    VM_RaiseError(c, kTypeError, "could not convert left-hand side of in operator to a string");
                return sp;
            }
            if (r.Kind() != VALUE_OBJECT || r.obj == nullptr) {
                VM_RaiseError(c, kTypeError, "right-hand side of in operator must be an object");
                return sp;
            }
            RValue found;
            JS_GetProperty(r.obj, &found, RValue_GetStringText(&text.cell));
            // Presence is judged by the lookup result: a property counts as there unless the
            // lookup gives unset. A property that holds undefined is therefore found.
            result = found.Kind() != VALUE_UNSET;
            break;
        }
        default: {
            // < and >= compare (l, r) left first; > and <= compare (r, l) with the right first.
            RValue answer;
            RValue_InitUnset(&answer);
            const bool swapped = kind == 8 || kind == 9;
            const int status = swapped ? JS_AbstractRelationalCompare(&answer, &r, &l, false)
                                       : JS_AbstractRelationalCompare(&answer, &l, &r, true);
            // The comparison answers with the real 1 or 0, or with something else when there is no
            // order, as ECMAScript has it for NaN. All four relations are then false, so >= is not
            // simply the opposite of <. Kinds 7 and 8 (< and >) want 1; 9 and 10 (<= and >=) want
            // 0.
            if (status != 0 || answer.Kind() != VALUE_REAL)
                result = 0;
            else if (kind == 7 || kind == 8)
                result = answer.real == 1.0;
            else
                result = answer.real == 0.0;
            break;
        }
        }
        RValue_Free(&r);
        RValue_Free(&l);
        end -= kNarrow;
        St<int32_t>(end, result);
        return end;
    }
    // Typed: references and kinds arithmetic cannot take compare by identity.
    if (rt == 5 || lt == 5) {
        RValue r = ItemToValue(rt, sp), l = ItemToValue(lt, sp + rs);
        // Lists the value kinds ReadNum accepts. A pair of these goes on to the normal comparison;
        // with any other kind on either side, the identity rules apply.
        auto plain = [](const RValue& v) {
            const uint32_t k = v.Kind();
            return k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_STRING || k == VALUE_INT32 || k == VALUE_INT64;
        };
        if (!plain(r) || !plain(l)) {
            bool eq;
            if (l.Kind() == VALUE_UNDEFINED && r.Kind() == VALUE_UNDEFINED)
                eq = true;
            else if ((l.Kind() == VALUE_ARRAY || r.Kind() == VALUE_ARRAY) && kind != 3 && kind != 4) {
                VM_ReportError(c, "illegal array use");
                return sp;
            } else if (l.Kind() == r.Kind() && l.Kind() != VALUE_UNDEFINED)
                eq = l.ptr == r.ptr;
            else
                eq = false;
            // The items may be released before the ordering test below, because l and r are copies
            // and just their pointer bits are compared, never what they point to.
            ReleaseItem(rt, sp);
            ReleaseItem(lt, sp + rs);
            if (kind == 3 || kind == 4)
                result = kind == 3 ? eq : !eq;
            else if (l.Kind() == r.Kind() && l.Kind() != VALUE_UNDEFINED) {
                const intptr_t a = reinterpret_cast<intptr_t>(l.ptr), b = reinterpret_cast<intptr_t>(r.ptr);
                // References of the same kind are ordered by address, which gives a consistent
                // order within a run but says nothing about their contents.
                result = kind == 1 ? a < b : kind == 2 ? a <= b : kind == 5 ? a >= b : a > b;
            } else
                result = 0;
            end -= kNarrow;
            St<int32_t>(end, result);
            return end;
        }
    }
    Num r, l;
    if (!ReadNum(rt, sp, &r, c, 21, 1) || !ReadNum(lt, sp + rs, &l, c, 21, 2))
        return sp;
    bool error = false;
    result = CompareNums(l, r, kind, c, &error);
    // CompareNums is done with the borrowed text by now, so the items can go. Unlike an operand
    // error, a failed string conversion still consumes both operands and pushes 0.
    ReleaseItem(rt, sp);
    ReleaseItem(lt, sp + rs);
    if (error)
        result = 0;
    end -= kNarrow;
    St<int32_t>(end, result);
    return end;
}

// set of two reals or real values: the loop test's common case.
HANDLER(DoSetFast)
{
    const uint32_t rt = T1(word), lt = T2(word);
    // This path needs a typed kind, 1 to 6, since the switch below has no cases for the script
    // rules.
    const uint32_t kind = (word >> 8) & 0xF;
    double a, b;
    int32_t bytes;
    if (rt == 5 && lt == 5 && Depth(c, sp) >= 32 && (Ld<uint32_t>(sp + 12) & kRValueKindMask) == VALUE_REAL &&
        (Ld<uint32_t>(sp + 28) & kRValueKindMask) == VALUE_REAL) {
        b = Ld<double>(sp);
        a = Ld<double>(sp + 16);
        // Total size of both operands, used at the end to find where the result goes.
        bytes = 32;
    } else if ((rt == 0 || rt == 2) && lt == 5 && Depth(c, sp) >= 24 &&
               (Ld<uint32_t>(sp + 20) & kRValueKindMask) == VALUE_REAL) {
        b = rt == 0 ? Ld<double>(sp) : static_cast<double>(Ld<int32_t>(sp));
        a = Ld<double>(sp + 8);
        bytes = 24;
    } else if (rt == 0 && lt == 0 && Depth(c, sp) >= 16) {
        b = Ld<double>(sp);
        a = Ld<double>(sp + 8);
        bytes = 16;
    } else {
        // Covers the remaining plain numbers; a null answer leaves the pair to DoSet, with sp
        // unchanged.
        uint8_t* const after = VM_PlainCompare(kind, rt, lt, sp, ValueStackTop(c));
        return after != nullptr ? after : DoSet(word, sp, operand, c);
    }
    // These tests repeat the real branch of CompareNums and must be changed together with it, or a
    // loop condition would depend on which path took it.
    const double e = g_MathEpsilon;
    double d = a - b;
    if (std::isinf(a) && a == b)
        d = 0;
    int32_t result;
    switch (kind) {
    case 1: result = d < -e; break;
    case 2: result = d <= e; break;
    case 3: result = d >= -e && d <= e; break;
    case 4: result = d < -e || d > e; break;
    case 5: result = d >= -e; break;
    default: result = d > e; break;
    }
    // Puts the result in the last kNarrow bytes of the operand area, the same place DoSet reaches
    // by stepping down from `end`.
    sp += bytes - kNarrow;
    St<int32_t>(sp, result);
    return sp;
}

// ---- Conversion ------------------------------------------------------------------------------

HANDLER(DoConv)
{
    (void)operand;
    const uint32_t from = T1(word), to = T2(word);
    const uint32_t sub = (word >> 8) & 0xF;
    const int32_t fs = kItemSize[from];
    if (!NeedItems(c, sp, fs, "DoConv"))
        return sp;
    sp = Room(sp, c, 16); // a value result is larger than an 8-byte operand
    // Has to be worked out after Room, whose return value may differ from the old sp.
    uint8_t* end = sp + fs;
    // These are the script conversions: sub 1 to a typed bool by truthiness, sub 2 to a number in
    // a real value. The target type in the word plays no part in either.
    if (sub == 1 || sub == 2) {
        RValue v = ItemToValue(from, sp);
        if (v.Kind() == VALUE_UNSET) {
            VM_RaiseError(c, kReferenceError, "could not find lhs variable on conv");
            return sp;
        }
        Result res{};
        if (sub == 1) {
            res.t = N_B;
            res.i = JS_ToBoolean(&v) ? 1 : 0;
            RValue_Free(&v);
            return WriteResult(res, end, false);
        }
        RValue n;
        RValue_InitUnset(&n);
        int status = JS_ToNumber(&n, &v, false);
        if (status == JS_CONVERSION_DONE && n.Kind() == VALUE_UNSET)
            status = JS_CONVERSION_FAILED; // a kind without a conversion rule (array, pointer ...)
        if (status != JS_CONVERSION_DONE) {
            RValue_Free(&n);
            if (status == JS_CONVERSION_FAILED)
                VM_RaiseError(c, kTypeError, "DoConv - could not convert expr to a number");
            DropItem(from, sp);
            return sp;
        }
        res.t = N_D;
        res.d = RValue_ToReal(&n);
        RValue_Free(&n);
        RValue_Free(&v);
        return WriteResult(res, end, true);
    }
    // Source as a typed number.
    Num n{};
    RValue whole = RValue_MakeUndefined();
    // Values are decoded here and not by ReadNum, because conversion also accepts objects,
    // undefined and null, which arithmetic refuses.
    if (from == 5) {
        whole = LdV(sp);
        switch (whole.Kind()) {
        case VALUE_REAL:
            n.t = N_D;
            n.d = whole.real;
            break;
        case VALUE_BOOL:
            n.t = N_D;
            n.d = whole.real;
            break;
        case VALUE_INT32:
            n.t = N_I;
            n.i = whole.v32;
            break;
        case VALUE_INT64:
            n.t = N_L;
            n.l = whole.v64;
            break;
        case VALUE_OBJECT:
            // An object converts by way of its address as an int64, so to a bool it is true for a
            // non-null pointer that is positive as a signed number.
            n.t = N_L;
            n.l = static_cast<int64_t>(reinterpret_cast<intptr_t>(whole.ptr));
            break;
        case VALUE_STRING:
            n.t = N_S;
            n.s = RValue_GetStringText(&whole) ? RValue_GetStringText(&whole) : "";
            break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            // Undefined and null convert to false and stay as they are when the target is a value;
            // other targets are errors. They hold no reference, so nothing is released.
            if (to == 4) {
                end -= kNarrow;
                St<int32_t>(end, 0);
                return end;
            }
            if (to == 5)
                return sp;
            VM_ReportError(c, "DoConv :1: illegal undefined/null use");
            return sp;
        case VALUE_UNSET: VM_ReportError(c, "DoConv :1: Could not find variable"); return sp;
        default:
            if (to == 5)
                return sp;
            VM_ReportError(c, "DoConv :1: %s",
                           whole.Kind() == VALUE_ARRAY ? "illegal array use" : "illegal pointer use");
            return sp;
        }
        // Must come before the general code, which would otherwise rebuild the value from n and,
        // for instance, turn a bool into a real.
        if (to == 5)
            return sp; // a value stays as it is
    } else if (!ReadNum(from, sp, &n, c, 7, 1)) {
        return sp;
    }
    Result res{};
    // Large enough for the formats below: %g prints six significant digits, so 1234567 becomes
    // "1.23457e+06", and an int64 needs at most 20 characters.
    char text[64];
    // Prints n.s, so it may run only while the operand is still unreleased; the paths that call it
    // return with the operand in place.
    auto fail = [&](const char* what) { Runtime_ReportError("unable to convert string \"%s\" to %s", n.s, what); };
    switch (to) {
    case 0:
    case 1: {
        double d = 0;
        if (n.t == N_S) {
            bool failed = false;
            d = String_ToRealChecked(n.s, false, &failed);
            if (failed) {
                fail("float");
                return sp;
            }
        } else {
            d = n.t == N_B ? (n.i != 0 ? 1.0 : 0.0) : AsDouble(n);
        }
        if (to == 1) {
            // WriteResult has no float form, so this branch does its own release and store. The
            // text behind n.s has already been parsed by then.
            ReleaseItem(from, sp);
            end -= kNarrow;
            St<float>(end, static_cast<float>(d));
            return end;
        }
        res.t = N_D;
        res.d = d;
        break;
    }
    case 2:
    case 3: {
        int64_t v = 0;
        if (n.t == N_S) {
            bool failed = false;
            v = String_ToInt64Checked(n.s, false, &failed);
            if (failed) {
                fail("int64");
                return sp;
            }
        } else if (n.t == N_B) {
            v = n.i != 0;
        } else {
            v = n.t == N_D ? TruncToInt64(n.d) : AsInt64(n);
        }
        if (to == 2) {
            // Both integer targets go through an int64, and the int32 result is narrowed from it,
            // so a large input is not refused.
            res.t = N_I;
            res.i = WrapInt32(v);
        } else {
            res.t = N_L;
            res.l = v;
        }
        break;
    }
    case 4:
        res.t = N_B;
        if (n.t == N_S) {
            bool value = false;
            if (!String_ToBool(n.s, &value)) {
                fail("bool");
                return sp;
            }
            res.i = value;
        } else {
            // Thresholds differ by kind: a real must be above 0.5, so 0.5 is false and 0.6 true,
            // and an integer must be above 0, so -3 is false.
            res.i = n.t == N_D ? n.d > 0.5 : n.t == N_B ? n.i != 0 : AsInt64(n) > 0;
        }
        break;
    case 5: {
        Result v{};
        if (from == 6) {
            // The record moves into a string value.
            RValue s = ItemToValue(6, sp);
            // No ReleaseItem here: the stack's hold on the record passes to the new value, and
            // releasing it would leave that value with a dead record.
            end -= 16;
            StV(end, s);
            return end;
        }
        if (from == 4) {
            RValue b = RValue_MakeBool(n.i != 0);
            end -= 16;
            StV(end, b);
            return end;
        }
        // An int64 keeps its kind so that no digits are lost; int32, float and double items all
        // become real values.
        if (n.t == N_L) {
            v.t = N_L;
            v.l = n.l;
        } else {
            v.t = N_D;
            v.d = AsDouble(n);
        }
        return WriteResult(v, end, true);
    }
    case 6:
        if (from == 6)
            return sp;
        switch (n.t) {
        case N_D: std::snprintf(text, sizeof text, "%g", n.d); break;
        case N_I: std::snprintf(text, sizeof text, "%d", n.i); break;
        case N_L: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n.l)); break;
        case N_B: std::snprintf(text, sizeof text, "%s", n.i != 0 ? "true" : "false"); break;
        case N_S: {
            RValue s;
            // The copy must be made before ReleaseItem, because n.s points into the record held by
            // the value. This case is met for strings inside values; typed string items have
            // returned above.
            s.str = NewRecord(n.s);
            ReleaseItem(from, sp);
            end -= 8;
            St<StringRecord*>(end, s.str);
            return end;
        }
        default: return sp;
        }
        res.t = N_S;
        res.s = NewRecord(text);
        break;
    default: VM_ReportError(c, "DoConv :: Execution Error"); return sp;
    }
    // Common end for the targets that only filled `res`: the source is released after its last
    // use, and the result is written as a typed item, not a value.
    ReleaseItem(from, sp);
    return WriteResult(res, end, false);
}

// Short form of DoConv for one fixed pair, an int32 item to a real value, without decoding the
// word.
HANDLER(DoConvIntToReal)
{
    (void)word;
    (void)operand;
    if (!NeedItems(c, sp, kNarrow, "DoConv"))
        return sp;
    // Read before the stack changes, since the wider result is written over the item that holds
    // this number.
    const double d = Ld<int32_t>(sp);
    // The value ends where the int32 item ended, so it needs 16 - kNarrow bytes below it. Room is
    // asked for that much first, and then sp is lowered by the same amount.
    sp = Room(sp, c, 16 - kNarrow) - (16 - kNarrow);
    StV(sp, RValue_MakeReal(d));
    return sp;
}

} // namespace vm_detail
