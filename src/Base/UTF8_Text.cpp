/*
 * Walks NUL-terminated text character by character for counting, comparing, searching and
 * indexing. The walks go forward through UTF8_DecodeChar, so they all agree on where a character
 * starts; only the backward search steps by continuation bytes. The routines keep no state, and
 * returned positions point into the caller's text.
 */
#include "Base/UTF8_Text.h"

namespace {

// Reads the next continuation byte unless the text has ended there.
inline uint32_t Next(const unsigned char*& p)
{
    // The pointer stays on the NUL, so further calls for the same character also give 0.
    if (*p == 0)
        return 0;
    return *p++ & 0x3Fu;
}

} // namespace

uint32_t UTF8_DecodeChar(const char** cursor)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    const uint32_t b = *p;
    if (b == 0)
        return 0;
    ++p;
    uint32_t c;
    if (b < 0x80) {
        c = b;
    } else if ((b & 0xF8) == 0xF0) {
        c = (b & 7u) << 18;
        c |= Next(p) << 12;
        c |= Next(p) << 6;
        c |= Next(p);
    } else if ((b & 0x20) != 0) {
        // Bit 0x20 alone decides here, so a stray 0xA9 is read as a three-byte lead and a stray
        // 0x85 as a two-byte one.
        c = (b & 0x0Fu) << 12;
        c |= Next(p) << 6;
        c |= Next(p);
    } else {
        c = (b & 0x1Fu) << 6;
        c |= Next(p);
    }
    *cursor = reinterpret_cast<const char*>(p);
    return c;
}

int UTF8_EncodedSize(uint32_t c)
{
    // The same mask as in UTF8_EncodeChar, so the size matches what that writes.
    c &= 0x1FFFFF;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

void UTF8_EncodeChar(char** cursor, uint32_t c)
{
    auto* p = reinterpret_cast<unsigned char*>(*cursor);
    c &= 0x1FFFFF;
    if (c < 0x80) {
        *p++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<unsigned char>(0xF0 | ((c >> 18) & 7));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    *cursor = reinterpret_cast<char*>(p);
}

int32_t UTF8_Length(const char* text)
{
    if (text == nullptr)
        return 0;
    int32_t n = 0;
    while (*text != 0) {
        UTF8_DecodeChar(&text);
        ++n;
    }
    return n;
}

int32_t UTF8_CompareN(const char* a, const char* b, int32_t n)
{
    if (a == nullptr)
        a = "";
    if (b == nullptr)
        b = "";
    while (*a != 0 && *b != 0 && n > 0) {
        const char* ca = a;
        const char* cb = b;
        const uint32_t x = UTF8_DecodeChar(&ca);
        const uint32_t y = UTF8_DecodeChar(&cb);
        if (x != y)
            break;
        a = ca;
        b = cb;
        --n;
    }
    // When n characters matched, or n was not positive, the texts are equal without looking at the
    // next character.
    if (n <= 0)
        return 0;
    // Either two characters differ or a text has ended, where the NUL decodes to 0: "ab" against
    // "abc" gives 0 - 99 = -99.
    const char* ca = a;
    const char* cb = b;
    return static_cast<int32_t>(UTF8_DecodeChar(&ca)) - static_cast<int32_t>(UTF8_DecodeChar(&cb));
}

int32_t UTF8_CompareNoCase(const char* a, const char* b)
{
    if (a == nullptr)
        a = "";
    if (b == nullptr)
        b = "";
    auto fold = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    while (*a != 0 && *b != 0) {
        const char* ca = a;
        const char* cb = b;
        const uint32_t x = UTF8_DecodeChar(&ca);
        const uint32_t y = UTF8_DecodeChar(&cb);
        if (fold(x) != fold(y))
            break;
        a = ca;
        b = cb;
    }
    const char* ca = a;
    const char* cb = b;
    const uint32_t x = UTF8_DecodeChar(&ca);
    const uint32_t y = UTF8_DecodeChar(&cb);
    if (fold(x) == fold(y))
        return 0;
    // "B" against "a" gives 66 - 97 = -31, although folded b comes after a.
    return static_cast<int32_t>(x) - static_cast<int32_t>(y);
}

const char* UTF8_FindString(const char* text, const char* sub)
{
    if (text == nullptr || *text == 0)
        return nullptr;
    // A null or empty sub has length 0, and UTF8_CompareN with n = 0 reports a match at once.
    const int32_t n = UTF8_Length(sub);
    while (*text != 0) {
        if (UTF8_CompareN(text, sub, n) == 0)
            return text;
        UTF8_DecodeChar(&text);
    }
    return nullptr;
}

const char* UTF8_FindLastOfEither(const char* text, int c1, int c2)
{
    if (text == nullptr)
        return nullptr;
    // Values from 128 to 255 turn negative (233 becomes -23), and decoded code points are not
    // negative, so these match nothing.
    const int32_t a = static_cast<signed char>(c1);
    const int32_t b = static_cast<signed char>(c2);
    const char* p = text;
    // The search starts on the NUL itself, so a c1 or c2 of 0 returns the end of the text.
    while (*p != 0)
        ++p;
    for (;;) {
        const char* at = p;
        const int32_t c = static_cast<int32_t>(UTF8_DecodeChar(&at));
        if (c == a || c == b)
            return p;
        if (p == text)
            return nullptr;
        // One byte back, then over continuation bytes.
        --p;
        while (p > text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80)
            --p;
    }
}

const char* UTF8_Advance(const char* text, int32_t index)
{
    if (text == nullptr)
        return "";
    // An index of 0 or below returns the start of the text.
    while (index > 0 && *text != 0) {
        UTF8_DecodeChar(&text);
        --index;
    }
    return text;
}
