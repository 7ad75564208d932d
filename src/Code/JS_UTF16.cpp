/*
 * Converts script strings between UTF-8 and UTF-16 code units in both directions.
 * TextCursor_NextCodePoint is the one reader: the length count, the C_UTF16String constructor and
 * UTF8_CodeUnitAt step through text with it, so they agree on where units fall and where the text
 * ends. On the way back, SubstringToValue clamps its range and passes through UTF16_UnitsToValue
 * to UnitsToValue, which encodes with WriteUnits and WriteUtf8 and stores a new string record in
 * the result.
 */
#include "Code/JS_UTF16.h"

#include <cstring>

#include "Platform/MemoryManager.h"

// The return value 0 is the only end signal, so callers must stop on it. At the terminator the
// cursor stays put, and a further call gives 0 again.
uint32_t TextCursor_NextCodePoint(const char** cursor)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    const uint32_t lead = p[0];
    if (lead == 0)
        return 0;
    int count;
    uint32_t cp;
    if (lead < 0x80) {
        count = 1;
        cp = lead;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        count = 4;
        cp = lead & 7;
    } else if (lead & 0x20) {
        count = 3;
        cp = lead & 0x0F;
    } else {
        count = 2;
        cp = lead & 0x1F;
    }
    // Each byte is tested for the terminator before it is used, so a truncated sequence never
    // moves the cursor beyond the end of the text.
    for (int i = 1; i < count; ++i) {
        if (p[i] == 0) {
            // Cut short by the terminator: the text ends here.
            *cursor = reinterpret_cast<const char*>(p + i);
            return 0;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *cursor = reinterpret_cast<const char*>(p + count);
    return cp;
}

int64_t UTF16_LengthOf(const char* utf8)
{
    int64_t length = 0;
    for (const char* cursor = utf8; cursor != nullptr;) {
        const uint32_t cp = TextCursor_NextCodePoint(&cursor);
        if (cp == 0)
            break;
        // This split at 0xFFFF must match the one in the C_UTF16String constructor, which sizes
        // its array from this count and writes two units for each larger code point.
        length += cp > 0xFFFF ? 2 : 1;
    }
    return length;
}

C_UTF16String::C_UTF16String(const char* utf8)
{
    if (utf8 == nullptr)
        return;
    const int64_t length = UTF16_LengthOf(utf8);
    // Null, empty and overlong text, like a failed allocation below, leave the object as an empty
    // string: m_units null and m_length 0.
    if (length == 0 || length > INT32_MAX / 2)
        return;
    m_units = static_cast<uint16_t*>(MM_ALLOC(static_cast<size_t>(length) * 2, true));
    if (m_units == nullptr)
        return;
    m_length = static_cast<int32_t>(length);
    int32_t at = 0;
    for (const char* cursor = utf8; at < m_length;) {
        const uint32_t cp = TextCursor_NextCodePoint(&cursor);
        if (cp == 0)
            break;
        if (cp < 0x10000) {
            m_units[at++] = static_cast<uint16_t>(cp);
        } else {
            // U+1F600 less 0x10000 is 0xF600; its upper bits give 0x3D and so 0xD83D, its low ten
            // bits 0x200 and so 0xDE00. The low half needs no subtraction because 0x10000 has no
            // bits there.
            m_units[at++] = static_cast<uint16_t>(0xD800 | (((cp - 0x10000) >> 10) & 0x3FF));
            m_units[at++] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
        }
    }
}

C_UTF16String::~C_UTF16String() { MM_FREE(m_units); }

int32_t C_UTF16String::IndexOf(const C_UTF16String& needle, int32_t start) const
{
    if (start < 0)
        start = 0;
    if (needle.m_length == 0)
        return start < m_length ? start : m_length;
    if (start >= m_length)
        return -1;
    // The last position tried is the length less the needle's length: 5 units and a needle of 2
    // end at position 3. Both arrays are non-null here, since neither string is empty.
    for (int32_t p = start; static_cast<int64_t>(p) + needle.m_length <= m_length; ++p)
        if (std::memcmp(m_units + p, needle.m_units, static_cast<size_t>(needle.m_length) * 2) == 0)
            return p;
    return -1;
}

namespace {

int WriteUtf8(unsigned char* out, uint32_t cp)
{
    if (cp == 0)
        return 0;
    if (cp <= 0x7F) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp <= 0x7FF) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp <= 0xFFFF) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 7));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace

void C_UTF16String::SubstringToValue(RValue* result, int32_t start, int32_t count) const
{
    // A negative start moves to 0 without shortening count, so (-2, 5) gives the first five units.
    if (start < 0)
        start = 0;
    if (count < 0 || start > m_length)
        count = 0;
    if (static_cast<int64_t>(start) + count > m_length)
        count = m_length - start;
    UTF16_UnitsToValue(result, m_units != nullptr ? m_units + start : nullptr, count);
}

namespace {

// Writes the UTF-8 of count units (unit(i) gives unit i) to out, which has room for three bytes
// per unit (a pair of units gives 4 bytes); returns the bytes written. A unit 0 writes nothing.
template <typename Unit>
size_t WriteUnits(unsigned char* out, int32_t count, const Unit& unitAt)
{
    size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t unit = unitAt(i);
        // A high surrogate followed by an ordinary unit is dropped and that unit is written
        // instead: D800, D801, 'a' gives just "a". A high one reaches WriteUtf8 alone only when it
        // ends the range.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
            // A high surrogate waits for its low half; a further high one replaces it.
            while (i + 1 < count) {
                const uint32_t next = unitAt(i + 1);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    unit = ((unit - 0xD800) << 10) + 0x10000 + (next - 0xDC00);
                    ++i;
                    break;
                }
                if (next >= 0xD800 && next <= 0xDBFF) {
                    unit = next;
                    ++i;
                    continue;
                }
                unit = next;
                ++i;
                break;
            }
        }
        at += static_cast<size_t>(WriteUtf8(out + at, unit));
    }
    return at;
}

// Units up to this many are converted in a stack buffer; longer ranges are written straight
// into the result's record. Either way the result string is the only heap block made.
constexpr int32_t kStackUnits = 256;

// Takes over the record. The old value is freed only here, after the conversion has read every
// unit.
void SetRecord(RValue* result, StringRecord* record)
{
    RValue_Free(result);
    result->v64 = 0;
    result->flags = 0;
    result->str = record;
    result->kind = VALUE_STRING;
}

template <typename Unit>
void UnitsToValue(RValue* result, int32_t count, const Unit& unitAt)
{
    // SubstringToValue can pass a negative count for a start past the end: length 5 and start 8
    // give -3, which becomes an empty string here.
    if (count < 0)
        count = 0;
    if (count <= kStackUnits) {
        unsigned char buffer[kStackUnits * 6];
        const size_t at = WriteUnits(buffer, count, unitAt);
        // One byte can only be an ASCII character, as all others take at least two. With no bytes
        // written the buffer is uninitialised, so it is not read.
        if (at <= 1) {
            SetRecord(result, StringRecord::OfAsciiChar(at == 1 ? buffer[0] : 0));
            return;
        }
        StringRecord* record = StringRecord::CreateWithLength(static_cast<uint32_t>(at));
        if (record == nullptr || record->text == nullptr) {
            StringRecord::Release(record);
            RValue_SetString(result, "");
            return;
        }
        std::memcpy(record->text, buffer, at);
        record->text[at] = 0;
        SetRecord(result, record);
        return;
    }
    // The byte count is unknown until the units are written, so room is taken for the worst case
    // of three bytes each. The product must fit uint32_t, which holds for any C_UTF16String, whose
    // length is at most INT32_MAX / 2.
    StringRecord* record = StringRecord::CreateWithLength(static_cast<uint32_t>(count) * 3);
    if (record == nullptr || record->text == nullptr) {
        StringRecord::Release(record);
        RValue_SetString(result, "");
        return;
    }
    const size_t at = WriteUnits(reinterpret_cast<unsigned char*>(record->text), count, unitAt);
    record->text[at] = 0;
    // Capacity keeps the allocated size with the terminator, length the bytes in use: 300 ASCII
    // units give 901 and 300.
    record->capacity = static_cast<uint32_t>(count) * 3 + 1;
    record->length = static_cast<uint32_t>(at);
    SetRecord(result, record);
}

} // namespace

void UTF16_UnitsToValue(RValue* result, const uint16_t* units, int32_t count)
{
    if (units == nullptr)
        count = 0;
    UnitsToValue(result, count, [units](int32_t i) { return uint32_t{units[i]}; });
}

// Walks the text from its start on every call and builds no unit array, so the cost grows with the
// index. For "a" followed by U+1F600, index 1 gives 0xD83D, index 2 gives 0xDE00 and index 3 gives
// 0.
uint16_t UTF8_CodeUnitAt(const RValue* value, int32_t index)
{
    const char* text = RValue_GetStringText(value);
    if (text == nullptr || index < 0)
        return 0;
    int32_t position = 0;
    for (const char* cursor = text;;) {
        const uint32_t cp = TextCursor_NextCodePoint(&cursor);
        if (cp == 0)
            return 0;
        if (cp < 0x10000) {
            if (position == index)
                return static_cast<uint16_t>(cp);
            ++position;
        } else {
            if (position == index)
                return static_cast<uint16_t>(0xD800 | (((cp - 0x10000) >> 10) & 0x3FF));
            if (position + 1 == index)
                return static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
            position += 2;
        }
    }
}
