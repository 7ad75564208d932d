// The arithmetic of compiled scripts on value cells: compound assignment (+=, -=, *=, /=) and
// the two-operand forms built on it. The pair of operand kinds picks the rule: numbers stay
// numbers (a bool stays a bool), integers stay integers where both sides are integers and wrap
// around, text is concatenated or repeated, and any other pair raises the operator error.

#include "Code/RValue_Operators.h"

#include <cstring>

#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Wrapping integer arithmetic (two's complement, no overflow UB).
inline int32_t Wrap32Add(int32_t a, int32_t b)
{
    // Signed overflow is undefined in C++, so these helpers compute on unsigned values and cast
    // back: 2147483647 + 1 gives -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Wrap32Sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Wrap32Mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int64_t Wrap64Add(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t Wrap64Sub(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t Wrap64Mul(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// The operand as a double: a number as it is, anything else through RValue_ToReal.
inline double OperandReal(const RValue& operand)
{
    return operand.Kind() == VALUE_REAL ? operand.real : RValue_ToReal(&operand);
}

// An int32 or int64 operand sign-extended to 64 bits.
inline int64_t OperandInt64(const RValue& operand)
{
    // Only for operands already known to be int32 or int64: any other kind would have its v64 read
    // without a conversion. The multiply and divide branches check the kind before they call it.
    return operand.Kind() == VALUE_INT32 ? static_cast<int64_t>(operand.v32) : operand.v64;
}

// Makes the cell a number, releasing what it held.
inline void BecomeReal(RValue& cell, double x)
{
    // The number arrives by value, so callers may compute it from this cell's own integer or text:
    // it is finished before the release takes the old content away.
    RValue_Free(&cell);
    cell.real = x;
    cell.kind = VALUE_REAL;
}

// Releases nothing, unlike BecomeReal, so the cell must not own anything. Its callers use it only
// on int32 cells.
inline void BecomeInt64(RValue& cell, int64_t n)
{
    cell.v64 = n;
    cell.kind = VALUE_INT64;
}

// The integer quotient truncated toward zero; a zero divisor and the one quotient that does
// not fit (the most negative value by -1) are run-time errors, answering false.
bool CheckedDivide32(int32_t left, int32_t right, int32_t* quotient)
{
    // On either error the quotient is not written and the caller leaves its cell as it was.
    // Otherwise 7 / 2 gives 3 and -7 / 2 gives -3.
    if (right == 0) {
        Runtime_ReportError("/= :: integer divide by zero");
        return false;
    }
    // The true quotient would be 2147483648, one more than an int32 holds, and the plain division
    // would be undefined.
    if (left == INT32_MIN && right == -1) {
        Runtime_ReportError("/= :: integer division overflow (%d / -1)", left);
        return false;
    }
    *quotient = left / right;
    return true;
}

// An int32 left side divided by an int64 also comes here, widened. The most negative int32 by -1
// is then no overflow and gives 2147483648.
bool CheckedDivide64(int64_t left, int64_t right, int64_t* quotient)
{
    if (right == 0) {
        Runtime_ReportError("/= :: integer divide by zero");
        return false;
    }
    if (left == INT64_MIN && right == -1) {
        Runtime_ReportError("/= :: integer division overflow (%lld / -1)", static_cast<long long>(left));
        return false;
    }
    *quotient = left / right;
    return true;
}

void ReportAddNumberToString() { Runtime_ReportError("unable to add a number to string"); }

} // namespace

void RValue_ReportOperatorError(const char* operatorText, const RValue* lhs, const RValue* rhs)
{
    // Both texts have to stay alive until the message is formatted. The scope objects exist before
    // anything is appended, so their destructors also run when the error leaves by an exception. A
    // builder without data prints as the empty text.
    TextBuilder left;
    TextBuilder right;
    TextBuilderScope freeLeft(left);
    TextBuilderScope freeRight(right);
    left.AppendValue(lhs);
    right.AppendValue(rhs);
    Runtime_ReportError("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", operatorText,
                        left.data != nullptr ? left.data : "", static_cast<int>(lhs->Kind()),
                        right.data != nullptr ? right.data : "", static_cast<int>(rhs->Kind()));
}

// The kind of the left side picks the branch and, except where an integer meets a real, also the
// kind of the result.
RValue& RValue::AddAssign(const RValue& operand)
{
    switch (Kind()) {
    case VALUE_REAL:
    // Only the number changes, not the kind: a bool holding 1 plus a bool holding 1 holds 2 and is
    // still a bool.
    case VALUE_BOOL: real += OperandReal(operand); break;
    case VALUE_STRING: {
        // Text takes only text. After the error the cell keeps its old string.
        if (operand.Kind() != VALUE_STRING) {
            ReportAddNumberToString();
            break;
        }
        const char* leftText = RValue_GetStringText(this);
        const char* rightText = RValue_GetStringText(&operand);
        // The joined text is built in a buffer of its own before the cell changes, so adding a
        // string to itself works too. That buffer belongs to this branch and is freed below; a
        // join that yields null stores the empty string.
        char* joined = String_Concat(leftText != nullptr ? leftText : "", rightText != nullptr ? rightText : "");
        RValue_SetString(this, joined != nullptr ? joined : "");
        MM_FREE(joined);
        break;
    }
    case VALUE_INT32:
        // A real operand turns the cell into a real, so 5 += 0.5 gives 5.5. Any other operand is
        // converted to int32 first and the cell stays int32, even when the operand is an int64;
        // MulAssign widens in that case.
        if (operand.Kind() == VALUE_REAL)
            BecomeReal(*this, static_cast<double>(v32) + operand.real);
        else
            v32 = Wrap32Add(v32, RValue_ToInt32(&operand));
        break;
    case VALUE_INT64:
        if (operand.Kind() == VALUE_REAL)
            BecomeReal(*this, static_cast<double>(v64) + operand.real);
        else
            v64 = Wrap64Add(v64, RValue_ToInt64(&operand));
        break;
    default: RValue_ReportOperatorError("+=", this, &operand); break;
    }
    return *this;
}

RValue& RValue::SubAssign(const RValue& operand)
{
    switch (Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: real -= OperandReal(operand); break;
    case VALUE_STRING: {
        // Subtraction has no meaning for text, so a string on the left is converted to a number
        // and the cell ends up real. Both sides are read before BecomeReal releases the string,
        // which keeps an operand that is this same cell readable.
        const double left = RValue_ToReal(this);
        const double right = OperandReal(operand);
        BecomeReal(*this, left - right);
        break;
    }
    case VALUE_INT32:
        if (operand.Kind() == VALUE_REAL)
            BecomeReal(*this, static_cast<double>(v32) - operand.real);
        else
            v32 = Wrap32Sub(v32, RValue_ToInt32(&operand));
        break;
    case VALUE_INT64:
        if (operand.Kind() == VALUE_REAL)
            BecomeReal(*this, static_cast<double>(v64) - operand.real);
        else
            v64 = Wrap64Sub(v64, RValue_ToInt64(&operand));
        break;
    default: RValue_ReportOperatorError("-=", this, &operand); break;
    }
    return *this;
}

RValue& RValue::MulAssign(const RValue& operand)
{
    const RValueKind kind = Kind();
    // Repetition has to be picked out before the switch, whose number branches would convert the
    // text to a number. Only the order number times string repeats: 3 * "ab" comes here, while
    // "ab" * 3 reaches the default branch and raises the operator error.
    if (operand.Kind() == VALUE_STRING &&
        (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL)) {
        String_RepeatInto(this, &operand);
        return *this;
    }
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: real *= OperandReal(operand); break;
    case VALUE_INT32:
        // The wider operand decides the width: int32 65536 times int64 65536 gives int64
        // 4294967296, but times int32 65536 it wraps to 0. Any operand that is not an integer, a
        // bool included, makes the result real.
        if (operand.Kind() == VALUE_INT64)
            BecomeInt64(*this, Wrap64Mul(static_cast<int64_t>(v32), operand.v64));
        else if (operand.Kind() == VALUE_INT32)
            v32 = Wrap32Mul(v32, operand.v32);
        else
            BecomeReal(*this, static_cast<double>(v32) * OperandReal(operand));
        break;
    case VALUE_INT64:
        if (operand.Kind() == VALUE_INT64 || operand.Kind() == VALUE_INT32)
            v64 = Wrap64Mul(v64, OperandInt64(operand));
        else
            BecomeReal(*this, static_cast<double>(v64) * OperandReal(operand));
        break;
    default: RValue_ReportOperatorError("*=", this, &operand); break;
    }
    return *this;
}

RValue& RValue::DivAssign(const RValue& operand)
{
    switch (Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Real division follows the floating-point rules, so a zero divisor raises no error here;
        // only the integer branches check for it. A pointer operand is refused and the cell keeps
        // its value.
        if (operand.Kind() == VALUE_REAL)
            real /= operand.real;
        else if (operand.Kind() == VALUE_PTR)
            RValue_ReportOperatorError("/=", this, &operand);
        else
            real /= RValue_ToReal(&operand);
        break;
    case VALUE_STRING: {
        const double left = RValue_ToReal(this);
        const double right = OperandReal(operand);
        BecomeReal(*this, left / right);
        break;
    }
    case VALUE_INT32:
        // Two integers give an integer, so 7 / 2 is 3, while 7 / 2.0 is 3.5 and turns the cell
        // into a real. An int64 divisor makes the quotient int64 as well.
        if (operand.Kind() == VALUE_INT64) {
            int64_t quotient;
            if (CheckedDivide64(v32, operand.v64, &quotient))
                BecomeInt64(*this, quotient);
        } else if (operand.Kind() == VALUE_INT32) {
            int32_t quotient;
            if (CheckedDivide32(v32, operand.v32, &quotient))
                v32 = quotient;
        } else {
            // RValue_ToReal reads a pointer operand as a 32-bit integer.
            BecomeReal(*this, static_cast<double>(v32) / OperandReal(operand));
        }
        break;
    case VALUE_INT64:
        // The pointer is refused before the fallback below could convert it; an int32 left side
        // does convert it.
        if (operand.Kind() == VALUE_PTR) {
            RValue_ReportOperatorError("/=", this, &operand);
        } else if (operand.Kind() == VALUE_INT64 || operand.Kind() == VALUE_INT32) {
            int64_t quotient;
            if (CheckedDivide64(v64, OperandInt64(operand), &quotient))
                v64 = quotient;
        } else {
            BecomeReal(*this, static_cast<double>(v64) / OperandReal(operand));
        }
        break;
    default: RValue_ReportOperatorError("/=", this, &operand); break;
    }
    return *this;
}

// Adds as AddAssign does with a real operand, without needing a cell for it. Integers become real
// even for a whole number: int32 5 plus 1.0 gives real 6.
RValue& RValue::AddAssignReal(double operand)
{
    switch (Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: real += operand; break;
    case VALUE_STRING: ReportAddNumberToString(); break;
    case VALUE_INT32: BecomeReal(*this, static_cast<double>(v32) + operand); break;
    case VALUE_INT64: BecomeReal(*this, static_cast<double>(v64) + operand); break;
    default: {
        // The error message prints the text and kind of both sides, so the plain number is wrapped
        // in a cell only on this path.
        const RValue number = RValue_MakeReal(operand);
        RValue_ReportOperatorError("+=", this, &number);
        break;
    }
    }
    return *this;
}

// Unlike AddAssignReal this keeps integer cells integers: int32 5 plus 1 stays int32 6, and a sum
// out of range wraps.
RValue& RValue::AddAssignInt(int32_t operand)
{
    switch (Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: real += static_cast<double>(operand); break;
    case VALUE_STRING: ReportAddNumberToString(); break;
    case VALUE_INT32: v32 = Wrap32Add(v32, operand); break;
    case VALUE_INT64: v64 = Wrap64Add(v64, operand); break;
    default: {
        const RValue number = RValue_MakeReal(static_cast<double>(operand));
        RValue_ReportOperatorError("+=", this, &number);
        break;
    }
    }
    return *this;
}

namespace {

// result = copy of left, then (result op= a number holding x). An error releases the result
// (it becomes undefined) before it travels on.
RValue* ApplyWithNumber(RValue* result, const RValue* left, double x, RValue& (RValue::*op)(const RValue&))
{
    // The result is marked unset before left is copied, so the two must be different cells: with
    // the same cell the operand would be lost here.
    RValue_InitUnset(result);
    RValue_Copy(result, left);
    const RValue number = RValue_MakeReal(x);
    try {
        (result->*op)(number);
    } catch (...) {
        RValue_Free(result);
        *result = RValue_MakeUndefined();
        throw;
    }
    return result;
}

} // namespace

RValue* RValue_DivReal(RValue* result, const RValue* left, double x)
{
    // The divisor is passed as a real, so integers on the left leave the checked integer division
    // aside: 7 by 2 gives 3.5, and dividing by 0 raises no divide error.
    return ApplyWithNumber(result, left, x, &RValue::DivAssign);
}
RValue* RValue_SubReal(RValue* result, const RValue* left, double x)
{
    return ApplyWithNumber(result, left, x, &RValue::SubAssign);
}
RValue* RValue_MulReal(RValue* result, const RValue* left, double x)
{
    return ApplyWithNumber(result, left, x, &RValue::MulAssign);
}
RValue* RValue_MulInt(RValue* result, const RValue* left, int32_t n)
{
    // The int32 fits a double exactly, but it makes the operand real: int32 6 times 7 gives real
    // 42, not an integer. An int64 left side beyond 2^53 can lose its lowest digits.
    return ApplyWithNumber(result, left, static_cast<double>(n), &RValue::MulAssign);
}
RValue* RValue_SubInt(RValue* result, const RValue* left, int32_t n)
{
    return ApplyWithNumber(result, left, static_cast<double>(n), &RValue::SubAssign);
}
