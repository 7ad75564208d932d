// The string built-ins. Positions are 1-based characters, clamped into the text; counts below 0
// count 0. Texts are read with Arg_ToString, so a null text reads as the empty text.

#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/UTF8_Text.h"
#include "Base/UserLocale.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Function/Function_Library.h"

namespace {

// The longest text the growing built-ins make.
constexpr uint64_t kLongestText = 1u << 28;
// The widest text string_format prints (field width plus decimals, or the number's own length).
constexpr int kLongestFormat = 1 << 20;

void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }

// A text argument with what its string record knows about it: the character count is counted
// once per record, and on a text of one-byte characters a position is a byte offset.
class CText
{
public:
    // The record is taken only when Arg_ToString handed back the record's own buffer. If it gave
    // some other text, the stored count and length would describe the wrong characters.
    CText(const RValue* args, int index) : m_text(Arg_ToString(args, index))
    {
        const RValue& value = args[index];
        if (value.Kind() == VALUE_STRING && value.str != nullptr && value.str->text == m_text)
            m_record = value.str;
    }
    const char* Text() const { return m_text; }
    // With a record the count comes from there; without one the whole text is walked on each call,
    // so callers keep the number instead of asking again.
    int32_t Characters() const { return m_record != nullptr ? m_record->Characters() : UTF8_Length(m_text); }
    // False also means "not known": a plain ASCII text without a record answers false, and callers
    // then take the UTF-8 walk, which gives the same answer more slowly.
    bool SingleByte() const { return m_record != nullptr && m_record->IsSingleByte(); }
    size_t Bytes() const { return m_record != nullptr && SingleByte() ? m_record->length : std::strlen(m_text); }
    // The start of character `index` (from 0), or the NUL when the text is shorter.
    const char* At(int32_t index) const
    {
        // Zero and negative indexes clamp to the first character, which also makes the unsigned
        // cast below lossless.
        if (index <= 0)
            return m_text;
        // On one-byte text the index is the offset, clamped to the length: index 10 in a text of 3
        // bytes lands on offset 3, the NUL.
        if (SingleByte())
            return m_text + std::min<uint32_t>(static_cast<uint32_t>(index), m_record->length);
        return UTF8_Advance(m_text, index);
    }

private:
    // Borrowed from the argument and never freed here, so a CText must not outlive the args it was
    // built from.
    const char* m_text;
    // Null when the text did not come straight from a string record; the methods then measure
    // m_text themselves.
    StringRecord* m_record = nullptr;
};

// The result of a text of one one-byte character, or of the empty text (lead 0): such results
// share a record. False for any other lead byte.
bool SetAsciiCharacter(RValue* result, unsigned char lead)
{
    // On false the result is untouched, so the caller still has to set it.
    if (lead >= 0x80)
        return false;
    // A reference held by the old result must be released before its fields are overwritten, or it
    // would leak.
    if (RValue_IsReferenceKind(result->kind))
        RValue_Free(result);
    result->v64 = 0;
    result->str = StringRecord::OfAsciiChar(lead);
    result->flags = 0;
    result->kind = VALUE_STRING;
    return true;
}

LIBRARY_BUILTIN(F_StringLength)
{
    LIBRARY_NEED(1);
    SetReal(result, CText(args, 0).Characters());
}

LIBRARY_BUILTIN(F_StringByteLength)
{
    LIBRARY_NEED(1);
    SetReal(result, static_cast<double>(CText(args, 0).Bytes()));
}

LIBRARY_BUILTIN(F_StringCharAt)
{
    LIBRARY_NEED(2);
    const CText text(args, 0);
    const int32_t index = Arg_ToInt32(args, 1);
    // The position becomes a 0-based index, with 0, 1 and negatives all meaning the first
    // character. Testing before subtracting also keeps the smallest int32 from overflowing.
    const char* at = text.At(index > 1 ? index - 1 : 0);
    // A position past the end lands on the NUL, which is lead 0, so that case becomes the empty
    // text here along with the plain ASCII characters.
    if (SetAsciiCharacter(result, static_cast<unsigned char>(*at)))
        return;
    char buffer[8];
    char* out = buffer;
    UTF8_EncodeChar(&out, UTF8_DecodeChar(&at));
    Library_SetStringBytes(result, buffer, static_cast<size_t>(out - buffer));
}

LIBRARY_BUILTIN(F_StringOrdAt)
{
    LIBRARY_NEED(2);
    const CText text(args, 0);
    const int32_t index = Arg_ToInt32(args, 1);
    const char* at = text.At(index > 1 ? index - 1 : 0);
    // The NUL test tells "no character there" (-1) from a real code, and covers both an empty text
    // and a position past the end.
    SetReal(result, *at == 0 ? -1.0 : static_cast<double>(UTF8_DecodeChar(&at)));
}

LIBRARY_BUILTIN(F_StringByteAt)
{
    LIBRARY_NEED(2);
    const CText source(args, 0);
    const char* text = source.Text();
    const int32_t index = Arg_ToInt32(args, 1);
    const size_t length = source.Bytes();
    // Empty text has to leave here: the clamp below computes length - 1, which would wrap around
    // for a length of 0.
    if (length == 0) {
        SetReal(result, 0.0);
        return;
    }
    size_t k = index > 1 ? static_cast<size_t>(index - 1) : 0;
    // Positions past the end read the last byte: for "abc" and position 9, k is 8, becomes 2, and
    // the result is 99, the code of c.
    if (k >= length)
        k = length - 1;
    SetReal(result, static_cast<unsigned char>(text[k]));
}

LIBRARY_BUILTIN(F_StringSetByteAt)
{
    LIBRARY_NEED(3);
    std::string copy = Arg_ToString(args, 0);
    // Widened to 64 bits before the subtraction, so the smallest int32 does not overflow and
    // simply fails the range check.
    const int64_t k = static_cast<int64_t>(Arg_ToInt32(args, 1)) - 1;
    const int32_t byte = Arg_ToInt32(args, 2);
    // Unlike the reading built-ins, a bad position is not clamped: it is reported, and the text
    // stays unchanged as the result. Otherwise only the low eight bits are stored, so 321 writes
    // 65.
    if (k < 0 || k >= static_cast<int64_t>(copy.size()))
        Runtime_ReportError("string_set_byte_at : index beyond end of string");
    else
        copy[static_cast<size_t>(k)] = static_cast<char>(byte & 0xFF);
    RValue_SetString(result, copy.c_str());
}

LIBRARY_BUILTIN(F_StringCopy)
{
    LIBRARY_NEED(3);
    const CText text(args, 0);
    const int32_t index = Arg_ToInt32(args, 1);
    const int32_t count = Arg_ToInt32(args, 2);
    // For "hello", index 2 and count 3, first is 1 and the end is character 4, which gives "ell".
    const int32_t first = (index > 1 ? index : 1) - 1;
    const char* start = text.At(first);
    // One-byte text finds the end by offset; the sum is made in 64 bits and capped, since first +
    // count can exceed an int32. Other text is walked on from start, which avoids rescanning the
    // part before it.
    const char* end = text.SingleByte() ? text.At(static_cast<int32_t>(
                                              std::min<int64_t>(int64_t{first} + (count > 0 ? count : 0), INT32_MAX)))
                                        : UTF8_Advance(start, count > 0 ? count : 0);
    // Empty and one-byte ASCII results share a record. A single byte of 0x80 or more is refused by
    // SetAsciiCharacter and falls through to the ordinary copy.
    if (end - start <= 1 && SetAsciiCharacter(result, end == start ? 0 : static_cast<unsigned char>(*start)))
        return;
    Library_SetStringBytes(result, start, static_cast<size_t>(end - start));
}

LIBRARY_BUILTIN(F_StringDelete)
{
    LIBRARY_NEED(3);
    const CText source(args, 0);
    const char* text = source.Text();
    const int32_t index = Arg_ToInt32(args, 1);
    const int32_t count = Arg_ToInt32(args, 2);
    const int32_t length = source.Characters();
    // An index outside the text deletes nothing rather than being clamped, so index 0 returns the
    // text whole where string_copy would start at the first character.
    if (count <= 0 || index < 1 || index > length) {
        RValue_SetString(result, text);
        return;
    }
    // One past the last deleted character, counted from 0. For "hello", index 4 and count 10, it
    // is min(5, 13) = 5, so "lo" goes and "hel" stays. The 64-bit sum keeps a huge count from
    // overflowing.
    const int64_t last = std::min<int64_t>(length, static_cast<int64_t>(index) - 1 + count);
    const char* cut = source.At(index - 1);
    const char* rest = source.SingleByte() ? source.At(static_cast<int32_t>(last))
                                           : UTF8_Advance(cut, static_cast<int32_t>(last - (index - 1)));
    std::string out(text, static_cast<size_t>(cut - text));
    out += rest;
    Library_SetStringBytes(result, out.data(), out.size());
}

LIBRARY_BUILTIN(F_StringInsert)
{
    LIBRARY_NEED(3);
    const char* sub = Arg_ToString(args, 0);
    const CText source(args, 1);
    const char* text = source.Text();
    const int32_t index = Arg_ToInt32(args, 2);
    // An index of 1 or less puts the new text in front, and one past the end lands on the NUL and
    // appends. Inserting "X" at 2 in "abc" gives "aXbc".
    const char* at = source.At(index > 1 ? index - 1 : 0);
    std::string out(text, static_cast<size_t>(at - text));
    out += sub;
    out += at;
    Library_SetStringBytes(result, out.data(), out.size());
}

LIBRARY_BUILTIN(F_StringPos)
{
    LIBRARY_NEED(2);
    const char* needle = Arg_ToString(args, 0);
    const char* text = Arg_ToString(args, 1);
    // An empty needle counts as not found, so 0 is returned instead of a match at position 1.
    if (*needle == 0 || *text == 0) {
        SetReal(result, 0.0);
        return;
    }
    const int32_t n = UTF8_Length(needle);
    int32_t position = 1;
    // The pointer and the position advance together by one character, so the result counts
    // characters even where they take several bytes.
    for (const char* p = text; *p != 0; UTF8_DecodeChar(&p), ++position) {
        if (UTF8_CompareN(p, needle, n) == 0) {
            SetReal(result, position);
            return;
        }
    }
    SetReal(result, 0.0);
}

LIBRARY_BUILTIN(F_StringPosExt)
{
    LIBRARY_NEED(3);
    const char* needle = Arg_ToString(args, 0);
    const char* text = Arg_ToString(args, 1);
    int32_t start = Arg_ToInt32(args, 2);
    const int32_t n = UTF8_Length(needle);
    int32_t i = 0;
    for (const char* p = text; *p != 0; UTF8_DecodeChar(&p), ++i) {
        // The start value is the number of characters to skip before comparing begins. With
        // "abcabc", needle "a" and start 1, the first "a" is passed over and the result is 4,
        // still counted from the start of the text.
        if (start != 0) {
            --start;
            continue;
        }
        if (UTF8_CompareN(p, needle, n) == 0) {
            SetReal(result, i + 1);
            return;
        }
    }
    SetReal(result, 0.0);
}

// The backward search of string_last_pos from character `from` (1-based) of text: one byte back,
// then back over continuation bytes, at each step.
int32_t LastPosFrom(const char* needle, const char* text, int32_t from)
{
    // Covers an empty text and a start of 0, where there is no character to begin from.
    if (from < 1)
        return 0;
    const int32_t n = UTF8_Length(needle);
    // From here p and c must name the same character, so `from` may be at most one past the last
    // character; both callers keep to that.
    const char* p = UTF8_Advance(text, from - 1);
    for (int32_t c = from; c >= 1; --c) {
        if (UTF8_CompareN(p, needle, n) == 0)
            return c;
        // Checked before stepping back, so p never moves in front of the buffer.
        if (p == text)
            break;
        --p;
        // Continuation bytes have the top bits 10. In a two-byte character C3 A9, one step back
        // lands on A9, and this loop moves on to the lead byte C3.
        while (p > text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80)
            --p;
    }
    return 0;
}

LIBRARY_BUILTIN(F_StringLastPos)
{
    LIBRARY_NEED(2);
    const char* needle = Arg_ToString(args, 0);
    const char* text = Arg_ToString(args, 1);
    SetReal(result, LastPosFrom(needle, text, UTF8_Length(text)));
}

LIBRARY_BUILTIN(F_StringLastPosExt)
{
    LIBRARY_NEED(3);
    const char* needle = Arg_ToString(args, 0);
    const char* text = Arg_ToString(args, 1);
    const int32_t start = Arg_ToInt32(args, 2);
    const int32_t textLength = UTF8_Length(text);
    const int32_t needleLength = UTF8_Length(needle);
    // Ruling out a needle longer than the text also keeps the upper bound below at 1 or more.
    if (start < 0 || needleLength > textLength) {
        SetReal(result, 0.0);
        return;
    }
    // The start is pulled back to the last place where the needle still fits: with 6 characters
    // and a needle of 2, that is position 5.
    SetReal(result, LastPosFrom(needle, text, std::min(start, textLength - needleLength + 1)));
}

LIBRARY_BUILTIN(F_StringCount)
{
    LIBRARY_NEED(2);
    const char* needle = Arg_ToString(args, 0);
    const char* text = Arg_ToString(args, 1);
    // Occurrences may overlap: the search goes on one byte after the start of each match.
    int32_t count = 0;
    for (const char* p = text; *p != 0;) {
        const char* match = UTF8_FindString(p, needle);
        if (match == nullptr)
            break;
        ++count;
        // Stepping past the match's start, not its end, is what allows overlaps: "aa" is found
        // twice in "aaa".
        p = match + 1;
    }
    SetReal(result, count);
}

// Shared by both replace built-ins. Only the source is searched, never the output, so a
// replacement that contains the needle is not replaced again: "a" to "aa" in "aba" gives "aabaa".
void Replace(RValue* result, RValue* args, bool all)
{
    const CText source(args, 0);
    const char* text = source.Text();
    const char* needle = Arg_ToString(args, 1);
    const char* replacement = Arg_ToString(args, 2);
    const size_t needleBytes = std::strlen(needle);
    // An empty needle would match everywhere without moving p forward, so the loops below rely on
    // at least one byte.
    if (needleBytes == 0) {
        RValue_SetString(result, text);
        return;
    }
    std::string out;
    const char* p = text;
    if (source.SingleByte()) {
        // Every byte starts a character: the matches are those of a plain byte search.
        out.reserve(source.Bytes());
        for (const char* match; (match = std::strstr(p, needle)) != nullptr;) {
            out.append(p, static_cast<size_t>(match - p));
            out += replacement;
            p = match + needleBytes;
            if (!all)
                break;
        }
        // Adds what follows the last match, or the whole text when nothing matched.
        out += p;
        Library_SetStringBytes(result, out.data(), out.size());
        return;
    }
    while (*p != 0) {
        // The comparison is tried only at character starts, because every other step moves over a
        // whole character. It stops at a NUL, so it does not read past the text's end.
        if (std::strncmp(p, needle, needleBytes) == 0) {
            out += replacement;
            p += needleBytes;
            if (!all) {
                // After the first replacement the rest is copied unsearched.
                out += p;
                break;
            }
            continue;
        }
        const char* next = p;
        UTF8_DecodeChar(&next);
        // The source bytes are copied as they stand; decoding serves only to find where the
        // character ends.
        out.append(p, static_cast<size_t>(next - p));
        p = next;
    }
    Library_SetStringBytes(result, out.data(), out.size());
}

LIBRARY_BUILTIN(F_StringReplace)
{
    LIBRARY_NEED(3);
    Replace(result, args, false);
}

LIBRARY_BUILTIN(F_StringReplaceAll)
{
    LIBRARY_NEED(3);
    Replace(result, args, true);
}

LIBRARY_BUILTIN(F_StringRepeat)
{
    LIBRARY_NEED(2);
    const char* text = Arg_ToString(args, 0);
    const int32_t count = Arg_ToInt32(args, 1);
    const uint64_t bytes = std::strlen(text);
    if (count <= 0 || bytes == 0) {
        RValue_SetString(result, "");
        return;
    }
    // The count is known to be positive here, so the cast is lossless. A text of 2^20 bytes
    // repeated 256 times is exactly the limit and passes; 257 times is reported.
    if (bytes * static_cast<uint64_t>(count) > kLongestText) {
        Runtime_ReportError("string_repeat :: the result of %llu bytes repeated %d times is too long",
                            static_cast<unsigned long long>(bytes), count);
        RValue_SetString(result, "");
        return;
    }
    std::string out;
    out.reserve(static_cast<size_t>(bytes * static_cast<uint64_t>(count)));
    for (int32_t i = 0; i < count; ++i)
        out.append(text, static_cast<size_t>(bytes));
    RValue_SetString(result, out.c_str());
}

void MapCase(RValue* result, RValue* args, bool toLower)
{
    const CText source(args, 0);
    const locale_t locale = UserLocale_Get();
    // Only characters the locale classes as the opposite case are converted; digits, signs and
    // letters already in the wanted case come back as they are.
    const auto map = [&](uint32_t c) {
        const auto wide = static_cast<wint_t>(c);
        if (toLower && iswupper_l(wide, locale))
            return static_cast<uint32_t>(towlower_l(wide, locale));
        if (!toLower && iswlower_l(wide, locale))
            return static_cast<uint32_t>(towupper_l(wide, locale));
        return c;
    };
    // The one-byte characters are mapped once per call (the locale may map them beyond 0x7F).
    uint32_t ascii[128];
    for (uint32_t c = 0; c < 128; ++c)
        ascii[c] = map(c);
    std::string out;
    // A starting size, not a limit: a character's other case may take a different number of bytes.
    out.reserve(source.Bytes());
    for (const char* p = source.Text(); *p != 0;) {
        const auto lead = static_cast<unsigned char>(*p);
        uint32_t c;
        if (lead < 0x80) {
            ++p;
            c = ascii[lead];
            // A mapped value beyond 0x7F no longer fits one byte and goes on to the encoder. In a
            // Turkish locale, lowering "I" gives U+0131, which takes two bytes.
            if (c < 0x80) {
                out += static_cast<char>(c);
                continue;
            }
        } else {
            c = map(UTF8_DecodeChar(&p));
        }
        char buffer[4];
        char* end = buffer;
        UTF8_EncodeChar(&end, c);
        out.append(buffer, static_cast<size_t>(end - buffer));
    }
    Library_SetStringBytes(result, out.data(), out.size());
}

LIBRARY_BUILTIN(F_StringLower)
{
    LIBRARY_NEED(1);
    MapCase(result, args, true);
}

LIBRARY_BUILTIN(F_StringUpper)
{
    LIBRARY_NEED(1);
    MapCase(result, args, false);
}

// One body serves three built-ins, chosen by the two flags. Letters means A to Z and a to z
// whatever the locale, so accented letters are dropped: "Room 12" gives "Room", "12" or "Room12".
template <bool letters, bool digits>
LIBRARY_BUILTIN(F_StringFilter)
{
    LIBRARY_NEED(1);
    const char* text = Arg_ToString(args, 0);
    std::string out;
    for (const char* p = text; *p != 0;) {
        const uint32_t c = UTF8_DecodeChar(&p);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if ((letters && letter) || (digits && digit))
            out += static_cast<char>(c);
    }
    RValue_SetString(result, out.c_str());
}

LIBRARY_BUILTIN(F_StringFormat)
{
    LIBRARY_NEED(3);
    // A string argument is returned as it is, with the width and decimals ignored.
    if (args[0].Kind() == VALUE_STRING) {
        RValue_Copy(result, &args[0]);
        return;
    }
    const double value = Arg_ToReal(args, 0);
    const int32_t total = std::max(Arg_ToInt32(args, 1), 0);
    const int32_t decimals = std::max(Arg_ToInt32(args, 2), 0);
    // The second argument counts only the places before the point, so the decimals and the point
    // are added. For 3.14159 with 5 and 2, the width is 8 and the text is "3.14" after four
    // spaces. The sum is 64-bit because both parts can be near the int32 maximum.
    const int64_t width = static_cast<int64_t>(total) + decimals + (decimals > 0 ? 1 : 0);
    // The printed text grows with the width, the precision and the number's size; its length is
    // measured first and the buffer made to fit.
    const int needed = width > kLongestFormat
                           ? -1
                           : std::snprintf(nullptr, 0, "%*.*f", static_cast<int>(width), decimals, value);
    // Catches three cases: a width refused above, a printing error, and a number whose own digits
    // exceed the limit though the width did not.
    if (needed < 0 || needed > kLongestFormat) {
        Runtime_ReportError("string_format :: a text of width %lld with %d decimals is too long",
                            static_cast<long long>(width), decimals);
        RValue_SetString(result, "");
        return;
    }
    // The extra byte holds the NUL that snprintf writes; the result takes only the `needed` bytes
    // before it.
    std::string out(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%*.*f", static_cast<int>(width), decimals, value);
    Library_SetStringBytes(result, out.data(), static_cast<size_t>(needed));
}

LIBRARY_BUILTIN(F_StringHashToNewline)
{
    LIBRARY_NEED(1);
    const char* text = Arg_ToString(args, 0);
    std::string out;
    uint32_t previous = 0;
    for (const char* p = text; *p != 0;) {
        const char* start = p;
        const uint32_t c = UTF8_DecodeChar(&p);
        // A # after a backslash is kept, and so is the backslash; any other # becomes a carriage
        // return and line feed.
        if (c == '#' && previous != '\\')
            out += "\r\n";
        else
            out.append(start, static_cast<size_t>(p - start));
        // Remembers the source character, not what was written, so "##" gives two line breaks.
        previous = c;
    }
    RValue_SetString(result, out.c_str());
}

LIBRARY_BUILTIN(F_Chr)
{
    LIBRARY_NEED(1);
    const int32_t c = Arg_ToInt32(args, 0);
    char buffer[4];
    char* end = buffer;
    // Negative codes take this branch too and are cut to seven bits, so -1 gives 0x7F.
    if (c <= 0x7F)
        *end++ = static_cast<char>(c & 0x7F);
    else
        UTF8_EncodeChar(&end, static_cast<uint32_t>(c));
    // Code 0 gives the empty text, since a NUL would end the text anyway.
    Library_SetStringBytes(result, buffer, buffer[0] == 0 ? 0 : static_cast<size_t>(end - buffer));
}

LIBRARY_BUILTIN(F_AnsiChar)
{
    LIBRARY_NEED(1);
    // Stores the low eight bits as one raw byte: 200 stays a single byte here, while chr encodes
    // it as two.
    const char c = static_cast<char>(Arg_ToInt32(args, 0) & 0xFF);
    Library_SetStringBytes(result, &c, c == 0 ? 0 : 1);
}

LIBRARY_BUILTIN(F_Ord)
{
    LIBRARY_NEED(1);
    const char* text = Arg_ToString(args, 0);
    // Only the first character is read, so "AB" gives 65; decoding moves the local pointer, not
    // the argument.
    SetReal(result, UTF8_DecodeChar(&text));
}

// Each row's number matches the LIBRARY_NEED count in its function, so change the two together.
const LibraryBuiltin kStringBuiltins[] = {
    {"string_length", F_StringLength, 1},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_copy", F_StringCopy, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_pos", F_StringPos, 2},
    {"string_pos_ext", F_StringPosExt, 3},
    {"string_last_pos", F_StringLastPos, 2},
    {"string_last_pos_ext", F_StringLastPosExt, 3},
    {"string_count", F_StringCount, 2},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_repeat", F_StringRepeat, 2},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_letters", F_StringFilter<true, false>, 1},
    {"string_digits", F_StringFilter<false, true>, 1},
    {"string_lettersdigits", F_StringFilter<true, true>, 1},
    {"string_format", F_StringFormat, 3},
    {"string_hash_to_newline", F_StringHashToNewline, 1},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
};

} // namespace

// The only function here visible to other sources. The table has static storage, so it stays valid
// after this call.
void String_RegisterBuiltins() { Library_Register(kStringBuiltins); }
