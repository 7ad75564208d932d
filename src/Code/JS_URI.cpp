// The URI functions of the object model's global object (ES5.1 15.1.3): encodeURI and
// encodeURIComponent write the UTF-8 octets of every code unit outside their unescaped set as
// "%XY"; decodeURI and decodeURIComponent read such escapes back, leaving the escapes of their
// reserved set as they are. Malformed input raises URIError.
//
// Encoding reads the string's UTF-16 code units as the String methods do (a pair of units is one
// code point, a lone surrogate is an error). Decoding works on the UTF-8 bytes of the text: every
// byte of a character outside ASCII is above 0x7F, so the escapes, which are ASCII, are found
// exactly where the code units would show them, and the text between escapes is kept byte for
// byte. A decoded U+0000 writes nothing, as fromCharCode(0) does: script strings end at a zero.
#include <cstdint>
#include <cstring>
#include <string>

#include "Base/Common.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_UTF16.h"

namespace {

constexpr const char* kReserved = ";/?:@&=+$,";
constexpr const char* kMarks = "-_.!~*'()";

bool IsAlphaOrDigit(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool InSet(uint32_t c, const char* set) { return c != 0 && c < 0x80 && std::strchr(set, static_cast<int>(c)); }

// The characters that encodeURI (withReserved) or encodeURIComponent write as they are.
bool Unescaped(uint32_t c, bool withReserved)
{
    if (IsAlphaOrDigit(c) || InSet(c, kMarks))
        return true;
    return withReserved && (InSet(c, kReserved) || c == '#');
}

// The escapes that decodeURI keeps as they are; decodeURIComponent keeps none.
bool Reserved(uint32_t c, bool withReserved) { return withReserved && (InSet(c, kReserved) || c == '#'); }

// The byte of the escape at p ("%XY"), or -1 when p holds none. Reads stop at the terminator.
int EscapeAt(const char* p)
{
    if (p[0] != '%')
        return -1;
    const int high = Text_HexDigit(p[1]);
    if (high < 0)
        return -1;
    const int low = Text_HexDigit(p[2]);
    return low < 0 ? -1 : high * 16 + low;
}

void AppendEscape(std::string* out, uint32_t byte)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out->push_back('%');
    out->push_back(kHex[(byte >> 4) & 0xF]);
    out->push_back(kHex[byte & 0xF]);
}

// The argument as a string; false when an error was raised.
bool ArgumentText(int32_t argc, RValue* args, RValue* out)
{
    const RValue undefined = RValue_MakeUndefined();
    const int status = JS_ToString(out, argc > 0 ? &args[0] : &undefined);
    if (status == JS_CONVERSION_FAILED)
        JS_ThrowTypeError("NoMessage");
    return status == JS_CONVERSION_DONE;
}

void SetText(RValue* result, const std::string& text)
{
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_SetString(result, text.c_str());
}

// Encode of ES5.1 15.1.3; false with the URIError raised.
bool Encode(const char* text, bool withReserved, std::string* out)
{
    const C_UTF16String units(text);
    const uint16_t* u = units.Units();
    const int32_t length = units.Length();
    for (int32_t k = 0; k < length; ++k) {
        uint32_t c = u[k];
        if (Unescaped(c, withReserved)) {
            out->push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (k + 1 >= length || u[k + 1] < 0xDC00 || u[k + 1] > 0xDFFF)
                return false;
            c = (c - 0xD800) * 0x400 + (u[k + 1] - 0xDC00) + 0x10000;
            ++k;
        }
        if (c < 0x80) {
            AppendEscape(out, c);
        } else if (c < 0x800) {
            AppendEscape(out, 0xC0 | (c >> 6));
            AppendEscape(out, 0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            AppendEscape(out, 0xE0 | (c >> 12));
            AppendEscape(out, 0x80 | ((c >> 6) & 0x3F));
            AppendEscape(out, 0x80 | (c & 0x3F));
        } else {
            AppendEscape(out, 0xF0 | (c >> 18));
            AppendEscape(out, 0x80 | ((c >> 12) & 0x3F));
            AppendEscape(out, 0x80 | ((c >> 6) & 0x3F));
            AppendEscape(out, 0x80 | (c & 0x3F));
        }
    }
    return true;
}

// Decode of ES5.1 15.1.3; false with the URIError raised.
bool Decode(const char* text, bool withReserved, std::string* out)
{
    for (const char* p = text; *p != 0;) {
        if (*p != '%') {
            out->push_back(*p++);
            continue;
        }
        const int first = EscapeAt(p);
        if (first < 0)
            return false;
        if (first < 0x80) {
            if (Reserved(static_cast<uint32_t>(first), withReserved))
                out->append(p, 3);
            else if (first != 0)
                out->push_back(static_cast<char>(first));
            p += 3;
            continue;
        }
        // The number of octets from the leading one bits: 2, 3 or 4.
        int count;
        uint32_t codePoint;
        if ((first & 0xE0) == 0xC0) {
            count = 2;
            codePoint = first & 0x1F;
        } else if ((first & 0xF0) == 0xE0) {
            count = 3;
            codePoint = first & 0x0F;
        } else if ((first & 0xF8) == 0xF0) {
            count = 4;
            codePoint = first & 0x07;
        } else {
            return false;
        }
        char octets[4] = {static_cast<char>(first)};
        p += 3;
        for (int j = 1; j < count; ++j) {
            const int next = EscapeAt(p);
            if (next < 0 || (next & 0xC0) != 0x80)
                return false;
            octets[j] = static_cast<char>(next);
            codePoint = (codePoint << 6) | (static_cast<uint32_t>(next) & 0x3F);
            p += 3;
        }
        // Only the shortest form of a scalar value is valid UTF-8 (no surrogates, nothing above
        // U+10FFFF).
        static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[count] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        out->append(octets, static_cast<size_t>(count));
    }
    return true;
}

template <bool IsEncode, bool WithReserved>
void F_URIFunction(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp text;
    if (!ArgumentText(argc, args, &text.cell))
        return;
    const char* s = RValue_GetStringText(&text.cell);
    std::string out;
    const bool done = IsEncode ? Encode(s != nullptr ? s : "", WithReserved, &out)
                               : Decode(s != nullptr ? s : "", WithReserved, &out);
    if (!done) {
        JS_ThrowURIError("URI malformed");
        return;
    }
    SetText(result, out);
}

} // namespace

void F_JS_DecodeURI(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    F_URIFunction<false, true>(result, self, other, argc, args);
}

void F_JS_DecodeURIComponent(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    F_URIFunction<false, false>(result, self, other, argc, args);
}

void F_JS_EncodeURI(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    F_URIFunction<true, true>(result, self, other, argc, args);
}

void F_JS_EncodeURIComponent(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    F_URIFunction<true, false>(result, self, other, argc, args);
}
