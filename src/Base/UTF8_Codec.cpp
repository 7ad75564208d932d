/*
 * Converts between UTF-8 bytes and code points one character at a time, passing only values up to
 * U+10FFFF outside the surrogate range. Both directions share one range test, so whatever the
 * decoder returns can be written back unchanged by the encoder.
 */
#include "Base/UTF8_Codec.h"

namespace {

bool IsCharacter(uint32_t codePoint) { return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF); }

} // namespace

uint32_t UTF8_DecodeStrict(const unsigned char** cursor, const unsigned char* end)
{
    const unsigned char* s = *cursor;
    // The cursor moves one byte before any check, so each early return below consumes just the
    // lead byte.
    const unsigned lead = s[0];
    *cursor = s + 1;
    if (lead < 0x80)
        return lead;
    int extra;
    uint32_t codePoint;
    uint32_t minimum;
    // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so they
    // fail with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, codePoint = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, codePoint = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return kUnicodeReplacementChar;
    }
    // With 2 bytes left and extra = 2, 2 <= 2 means truncated.
    if (end - s <= extra)
        return kUnicodeReplacementChar;
    for (int i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return kUnicodeReplacementChar;
        codePoint = (codePoint << 6) | (s[i] & 0x3F);
    }
    // E0 80 80 gives 0, below 0x800, so it is overlong; ED A0 80 gives the surrogate 0xD800.
    if (codePoint < minimum || !IsCharacter(codePoint))
        return kUnicodeReplacementChar;
    *cursor = s + 1 + extra;
    return codePoint;
}

char* UTF8_EncodeStrict(char* out, uint32_t codePoint)
{
    // Replaced before the size is chosen, so it takes the three-byte branch.
    if (!IsCharacter(codePoint))
        codePoint = kUnicodeReplacementChar;
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}
