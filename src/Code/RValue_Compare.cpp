/*
 * Orders two script values, and turns values into a tagged byte stream and back. A comparison
 * picks its rule from the pair of kinds, converting text when it meets a number, integer or bool;
 * pairs without a rule of their own fall through to shared checks at the end. Saving walks nested
 * arrays depth first and writes a kind word followed by the payload that kind needs. Loading walks
 * the same layout and must consume exactly what saving wrote, so the two have to change together.
 * A load that fails part way is torn down from its root value.
 */
#include "Code/RValue_Compare.h"

#include <cmath>
#include <cstring>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Number.h"
#include "Support/Support_Stream.h"

// RValue_Compare takes its tolerance as an argument and does not read this, so a change here
// reaches only callers that pass it on.
double g_MathEpsilon = 0.00001;

namespace {

// Compares directly instead of subtracting, which could overflow for integers far apart. Callers
// name T so that mixed widths widen first: an int32 against an int64 is ordered as int64.
template <typename T>
inline int32_t Order(T a, T b)
{
    return a < b ? -1 : (a == b ? 0 : 1);
}

// 0 within the tolerance, else the sign of d (NaN counts as greater).
inline int32_t SignWithin(double d, double epsilon)
{
    if (std::fabs(d) <= epsilon)
        return 0;
    return d < 0.0 ? -1 : 1;
}

inline bool IsNumberOrBool(RValueKind k) { return k == VALUE_REAL || k == VALUE_BOOL; }
// The kinds that meet arrays and undefined with "Illegal array use" and -2.
inline bool IsScalarOrStruct(RValueKind k)
{
    return k == VALUE_REAL || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}
// Strings, undefined and null are not in this set, so against an unset value they raise no error
// and get the final fallback of RValue_Compare.
inline bool MeetsUnsetError(RValueKind k) { return IsScalarOrStruct(k) || k == VALUE_ARRAY || k == VALUE_UNSET; }

const char* TextOf(const RValue* value) { return RValue_GetStringText(value); }

// number against a numeric string: exact, no tolerance.
int32_t CompareRealWithText(double number, const char* text, bool textOnLeft, bool report)
{
    // Text that does not parse yields 1 whichever side it is on, so swapping the operands does not
    // flip the sign in that case.
    bool failed = false;
    const double parsed = String_ToRealChecked(text, report, &failed);
    if (failed)
        return 1;
    double d = textOnLeft ? parsed - number : number - parsed;
    // Subtracting two infinities gives NaN only when their signs match, so this makes equal
    // infinities compare equal. Opposite infinities already give an infinite difference with the
    // right sign.
    if (std::isnan(d) && std::isinf(parsed) && std::isinf(number))
        d = 0.0;
    if (d == 0.0)
        return 0;
    return d < 0.0 ? -1 : 1;
}

int32_t CompareStrings(const RValue* lhs, const RValue* rhs)
{
    const char* a = TextOf(lhs);
    const char* b = TextOf(rhs);
    if (a != nullptr && b != nullptr) {
        const int c = std::strcmp(a, b); // strcmp orders bytes as unsigned char
        return c < 0 ? -1 : (c == 0 ? 0 : 1);
    }
    // At least one text is null here. A null text equals an empty one, and against a non-empty
    // text the result is 1 on either side.
    const char* present = a != nullptr ? a : b;
    return present == nullptr || present[0] == 0 ? 0 : 1;
}

} // namespace

// Returns -1, 0 or 1 for less, equal or greater, and -2 for undefined against a number, integer,
// bool or struct. A 1 may also just mean "not equal", as with arrays or unparsable text, so it
// does not always imply an order. `report` is handed to the text conversions and controls the
// array error, but not the unset error.
int32_t RValue_Compare(const RValue* lhs, const RValue* rhs, double epsilon, bool report)
{
    const RValueKind a = lhs->Kind();
    const RValueKind b = rhs->Kind();

    // A bool keeps its payload in `real`, so both kinds share one subtraction and the tolerance:
    // with epsilon 0.00001, true equals 1.000001.
    if (IsNumberOrBool(a) && IsNumberOrBool(b)) {
        double d = lhs->real - rhs->real;
        if (std::isnan(d) && std::isinf(lhs->real) && std::isinf(rhs->real))
            d = 0.0;
        return SignWithin(d, epsilon);
    }

    switch (a) {
    case VALUE_REAL:
        if (b == VALUE_INT32) {
            // Both sides are narrowed to float before subtracting, so large neighbours can merge:
            // 16777217 becomes 16777216 and equals the real 16777216. The mirrored int32 case does
            // the same, which keeps the two orders consistent.
            const float d = static_cast<float>(lhs->real) - static_cast<float>(rhs->v32);
            return SignWithin(d, epsilon);
        }
        if (b == VALUE_INT64)
            return SignWithin(lhs->real - static_cast<double>(rhs->v64), epsilon);
        if (b == VALUE_STRING)
            return CompareRealWithText(lhs->real, TextOf(rhs), false, report);
        break;
    case VALUE_BOOL:
        if (b == VALUE_INT32)
            return Order<int32_t>(Double_ToInt32Trunc(lhs->real), rhs->v32);
        if (b == VALUE_INT64)
            return Order<int64_t>(Double_ToInt64Trunc(lhs->real), rhs->v64);
        if (b == VALUE_STRING) {
            bool failed = false;
            const bool parsed = String_ToBoolChecked(TextOf(rhs), report, &failed);
            return failed ? 1 : Order<int32_t>(Double_ToInt32Trunc(lhs->real), parsed ? 1 : 0);
        }
        break;
    case VALUE_INT32:
        switch (b) {
        case VALUE_REAL: {
            const float d = static_cast<float>(lhs->v32) - static_cast<float>(rhs->real);
            return SignWithin(d, epsilon);
        }
        case VALUE_BOOL: return Order<int32_t>(lhs->v32, Double_ToInt32Trunc(rhs->real));
        case VALUE_INT32: return Order<int32_t>(lhs->v32, rhs->v32);
        case VALUE_INT64: return Order<int64_t>(lhs->v32, rhs->v64);
        case VALUE_STRING: {
            bool failed = false;
            const int64_t parsed = String_ToInt64Checked(TextOf(rhs), report, &failed);
            // Only the low 32 bits of the parsed integer take part: a parsed 4294967297 becomes 1
            // and equals an int32 of 1. The int64 cases keep the full width.
            return failed ? 1 : Order<int32_t>(lhs->v32, static_cast<int32_t>(static_cast<uint32_t>(parsed)));
        }
        default: break;
        }
        break;
    case VALUE_INT64:
        switch (b) {
        case VALUE_REAL: return SignWithin(static_cast<double>(lhs->v64) - rhs->real, epsilon);
        case VALUE_BOOL: return Order<int64_t>(lhs->v64, Double_ToInt64Trunc(rhs->real));
        case VALUE_INT32: return Order<int64_t>(lhs->v64, rhs->v32);
        case VALUE_INT64: return Order<int64_t>(lhs->v64, rhs->v64);
        case VALUE_STRING: {
            bool failed = false;
            const int64_t parsed = String_ToInt64Checked(TextOf(rhs), report, &failed);
            return failed ? 1 : Order<int64_t>(lhs->v64, parsed);
        }
        default: break;
        }
        break;
    case VALUE_STRING:
        switch (b) {
        case VALUE_REAL: return CompareRealWithText(rhs->real, TextOf(lhs), true, report);
        case VALUE_BOOL: {
            bool failed = false;
            const bool parsed = String_ToBoolChecked(TextOf(lhs), report, &failed);
            return failed ? 1 : Order<int32_t>(parsed ? 1 : 0, Double_ToInt32Trunc(rhs->real));
        }
        case VALUE_INT32: {
            bool failed = false;
            const int64_t parsed = String_ToInt64Checked(TextOf(lhs), report, &failed);
            return failed ? 1 : Order<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(parsed)), rhs->v32);
        }
        case VALUE_INT64: {
            bool failed = false;
            const int64_t parsed = String_ToInt64Checked(TextOf(lhs), report, &failed);
            return failed ? 1 : Order<int64_t>(parsed, rhs->v64);
        }
        case VALUE_STRING: return CompareStrings(lhs, rhs);
        default: break;
        }
        break;
    case VALUE_UNDEFINED:
        if (b == VALUE_UNDEFINED)
            return 0;
        // An array value with a null pointer counts as equal to undefined; the array case below
        // mirrors this.
        if (b == VALUE_ARRAY)
            return rhs->arr != nullptr ? 1 : 0;
        break;
    case VALUE_ARRAY:
        // Arrays compare by identity, never by contents: two separate arrays with the same
        // elements give 1.
        if (b == VALUE_ARRAY)
            return lhs->arr != nullptr && lhs->arr == rhs->arr ? 0 : 1;
        if (b == VALUE_UNDEFINED)
            return lhs->arr != nullptr ? 1 : 0;
        break;
    case VALUE_PTR:
        if (b == VALUE_PTR) {
            const auto p = reinterpret_cast<uintptr_t>(lhs->ptr);
            const auto q = reinterpret_cast<uintptr_t>(rhs->ptr);
            // The order runs against the addresses: the lower address on the left gives 1, so
            // 0x1000 against 0x2000 is 1. Structs below follow the same rule.
            return p == q ? 0 : (p < q ? 1 : -1);
        }
        break;
    case VALUE_OBJECT:
        if (b == VALUE_OBJECT) {
            const auto p = reinterpret_cast<uintptr_t>(lhs->obj);
            const auto q = reinterpret_cast<uintptr_t>(rhs->obj);
            return p == q ? 0 : (p < q ? 1 : -1);
        }
        break;
    default: break;
    }

    // Reached only by pairs that no case above returned for. The kind sets are tested in both
    // directions, so the operand order does not matter for these three checks.
    if ((IsScalarOrStruct(a) && b == VALUE_ARRAY) || (a == VALUE_ARRAY && IsScalarOrStruct(b))) {
        if (report)
            Runtime_ReportError("Illegal array use");
        return 1;
    }
    if ((IsScalarOrStruct(a) && b == VALUE_UNDEFINED) || (a == VALUE_UNDEFINED && IsScalarOrStruct(b)))
        return -2;
    if ((MeetsUnsetError(a) && b == VALUE_UNSET) || (a == VALUE_UNSET && MeetsUnsetError(b))) {
        Runtime_ReportError("Cannot compare unset variables");
        return 0;
    }
    // The remaining pairs depend only on the left kind: a real against null gives -1, and null
    // against a real gives 1.
    return a != VALUE_REAL ? 1 : -1;
}

// ---- Save format -------------------------------------------------------------------------------

namespace {

// Arrays being written, outermost first: an array met again inside itself is written as
// undefined instead of recursing for ever.
struct SavePath
{
    // Holds only the arrays currently open, not every array seen. An array found twice side by
    // side is therefore written twice and loads as two separate arrays.
    const RefDynamicArrayOfRValue* entries[kValueSaveMaxDepth];
    int count = 0;

    bool Contains(const RefDynamicArrayOfRValue* array) const
    {
        for (int i = 0; i < count; ++i)
            if (entries[i] == array)
                return true;
        return false;
    }
};

void WriteUInt32(CByteStream* buffer, uint32_t value) { buffer->WriteInt32(static_cast<int32_t>(value)); }

void WriteValue(const RValue* value, CByteStream* buffer, SavePath& path)
{
    // The whole word is used, not Kind(). A word with high bits set matches no payload case below,
    // so it is written alone, and the reader likewise expects nothing after it.
    const uint32_t kindWord = value->kind;
    // This depth test also bounds `entries`, because it runs before the push below. The reader
    // refuses arrays from the same depth on, so what is written here stays within what it accepts.
    if (kindWord == VALUE_ARRAY && value->arr != nullptr &&
        (path.count >= kValueSaveMaxDepth || path.Contains(value->arr))) {
        WriteUInt32(buffer, VALUE_UNDEFINED);
        return;
    }
    WriteUInt32(buffer, kindWord);
    switch (kindWord) {
    case VALUE_REAL:
    case VALUE_BOOL: buffer->WriteDouble(value->real); break;
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(value);
        if (text == nullptr)
            text = "";
        // The terminating NUL is written too; the reader finds the end of the text by searching
        // for it.
        buffer->WriteBytes(text, static_cast<int32_t>(std::strlen(text) + 1));
        break;
    }
    case VALUE_ARRAY: {
        // An array value without array is written with length 0: the reader always reads a
        // length after the array kind, and a missing one would shift every later value.
        RefDynamicArrayOfRValue* array = value->arr;
        const int32_t length = array != nullptr && array->elements != nullptr ? array->length : 0;
        buffer->WriteInt32(length);
        if (array == nullptr)
            break;
        path.entries[path.count++] = array;
        for (int32_t i = 0; i < length; ++i)
            WriteValue(&array->elements[i], buffer, path);
        // Closing the array lets a later sibling that refers to it be written in full instead of
        // as undefined.
        --path.count;
        break;
    }
    case VALUE_PTR: buffer->WriteInt64(value->v64); break;
    case VALUE_INT32: buffer->WriteInt32(value->v32); break;
    case VALUE_INT64: buffer->WriteInt64(value->v64); break;
    default: break;
    }
}

// The stream's bytes from its position to its end.
int64_t Remaining(const CByteStream* buffer)
{
    const int64_t left = static_cast<int64_t>(buffer->GetSize()) - buffer->GetPosition();
    return left > 0 ? left : 0;
}

// Frees what a failed read built: the arrays it made belong to nobody else yet.
void DiscardRead(RValue* cell)
{
    if (cell->Kind() == VALUE_ARRAY && cell->arr != nullptr) {
        RefDynamicArrayOfRValue* array = cell->arr;
        // Nested arrays are reachable only through these elements, so they are discarded before
        // the array that holds them.
        for (int32_t i = 0; array->elements != nullptr && i < array->length; ++i)
            DiscardRead(&array->elements[i]);
        array->Free();
    } else {
        RValue_Free(cell);
    }
    *cell = RValue_MakeUndefined();
}

// Returns false on truncated or unacceptable input and leaves the cleanup to
// RValue_ReadFromBuffer. The kind is stored only after its payload, so a failed scalar or string
// leaves an undefined cell; arrays differ, as their partial contents must be found again.
bool ReadValue(RValue* cell, CByteStream* buffer, int depth)
{
    *cell = RValue_MakeUndefined();
    if (Remaining(buffer) < 4)
        return false;
    const auto kindWord = static_cast<uint32_t>(buffer->ReadInt32());
    cell->v64 = 0;
    cell->flags = 0;
    switch (kindWord) {
    case VALUE_REAL:
    case VALUE_BOOL:
        if (Remaining(buffer) < 8)
            return false;
        cell->real = buffer->ReadDouble();
        cell->kind = kindWord;
        return true;
    case VALUE_STRING: {
        const uint8_t* start = buffer->GetBuffer() + buffer->GetPosition();
        const int64_t left = Remaining(buffer);
        const void* end = left > 0 ? std::memchr(start, 0, static_cast<size_t>(left)) : nullptr;
        // Without a NUL in the remaining bytes the text is cut off, and copying it would read past
        // the end of the stream.
        if (end == nullptr) {
            buffer->Seek(0, 2);
            return false;
        }
        const auto length = static_cast<int32_t>(static_cast<const uint8_t*>(end) - start);
        StringRecord* record = StringRecord::Create(reinterpret_cast<const char*>(start));
        // The text was taken straight from the buffer, so the position still has to move past it
        // and its NUL: "abc" advances it by 4.
        buffer->Seek(length + 1, 1);
        if (record == nullptr)
            return false;
        cell->str = record;
        cell->kind = VALUE_STRING;
        return true;
    }
    case VALUE_ARRAY: {
        if (depth >= kValueSaveMaxDepth || Remaining(buffer) < 4)
            return false;
        // The length comes from the stream, so it is checked before it sizes an allocation. The
        // product is formed in 64 bits because a length of 1073741824 times 4 would overflow 32.
        const int32_t length = buffer->ReadInt32();
        // Every element takes at least its 4-byte kind word.
        if (length < 0 || static_cast<int64_t>(length) * 4 > Remaining(buffer))
            return false;
        RefDynamicArrayOfRValue* array = Array_New();
        // Attached to the cell before its elements are read, so that DiscardRead can find it if
        // one of them fails.
        cell->arr = array;
        cell->kind = VALUE_ARRAY;
        if (length > 0) {
            // DiscardRead visits all `length` elements, including those never reached by a failed
            // read, so their kind words must be harmless from the start; a zero kind is
            // VALUE_REAL, which releases nothing.
            array->elements = static_cast<RValue*>(MM_ALLOC(sizeof(RValue) * static_cast<size_t>(length), true));
            if (array->elements == nullptr)
                return false;
            array->length = length;
        }
        for (int32_t i = 0; i < length; ++i) {
            RValue* element = &array->elements[i];
            if (!ReadValue(element, buffer, depth + 1))
                return false;
            // Arrays are the only collector-managed payload a load can produce, since structs are
            // not rebuilt; strings are reference counted and need no barrier.
            if (element->Kind() == VALUE_ARRAY)
                GC_WriteBarrier(array, element->arr);
        }
        return true;
    }
    case VALUE_PTR:
        // The whole 64 bits come back as an opaque handle (pointer_null and pointer_invalid
        // compare as they did); it owns nothing, and every use of a ptr value looks it up or
        // checks it before following it.
        if (Remaining(buffer) < 8)
            return false;
        cell->v64 = buffer->ReadInt64();
        cell->kind = VALUE_PTR;
        return true;
    case VALUE_INT32:
        if (Remaining(buffer) < 4)
            return false;
        cell->v32 = buffer->ReadInt32();
        cell->kind = VALUE_INT32;
        return true;
    case VALUE_INT64:
        if (Remaining(buffer) < 8)
            return false;
        cell->v64 = buffer->ReadInt64();
        cell->kind = VALUE_INT64;
        return true;
    default: break;
    }
    // Nothing follows any other kind word. Keep those whose zero payload is a sound value (the
    // high byte of the word travels with it); structs, vectors, accessors and iterators would
    // need their objects, which a save does not hold.
    switch (kindWord & kRValueKindMask) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_UNSET: cell->kind = kindWord; break;
    default: break;
    }
    // A kind that was not kept leaves the cell undefined but still counts as success, so a saved
    // struct loads as undefined and the values after it stay in step.
    return true;
}

} // namespace

void RValue_WriteToBuffer(const RValue* value, CByteStream* buffer)
{
    SavePath path;
    WriteValue(value, buffer, path);
}

// The old contents of the cell are overwritten without being released, so the caller must pass one
// that holds nothing to free. On failure the cell ends up undefined and the stream position is not
// restored.
bool RValue_ReadFromBuffer(RValue* cell, CByteStream* buffer)
{
    if (ReadValue(cell, buffer, 0))
        return true;
    DiscardRead(cell);
    return false;
}
