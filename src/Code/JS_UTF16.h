#pragma once
// UTF-16 views of script strings: the String methods of the object model index, search and cut
// strings by UTF-16 code units while script strings are UTF-8.
//
// UTF-8 is read leniently: a lead byte F0-F7 starts four bytes, one with bit 0x20 set three,
// any other non-ASCII byte two; continuation bytes give their low 6 bits unchecked. The text
// ends at the first code point 0, and a sequence cut short by the terminating NUL ends it too.

#include <cstdint>

#include "Code/RValue.h"

// Objects a property can own (kind ptr with PROPERTY_OWNED_POINTER): deleted with the property.
class COwnedObject : public RValueOwnedObject
{
};

class C_UTF16String : public COwnedObject
{
public:
    explicit C_UTF16String(const char* utf8);
    ~C_UTF16String() override;
    C_UTF16String(const C_UTF16String&) = delete;
    C_UTF16String& operator=(const C_UTF16String&) = delete;

    // The first position at or after start where the needle occurs, or -1; an empty needle
    // gives the smaller of start and the length.
    int32_t IndexOf(const C_UTF16String& needle, int32_t start) const;
    // The UTF-8 string value of units [start, start + count): pairs become their code point,
    // lone surrogates their three-byte forms. The range is clamped to the string.
    void SubstringToValue(RValue* result, int32_t start, int32_t count) const;

    const uint16_t* Units() const { return m_units; }
    int32_t Length() const { return m_length; }

private:
    uint16_t* m_units = nullptr;
    int32_t m_length = 0;
};

// The number of UTF-16 units of a UTF-8 text read as above.
int64_t UTF16_LengthOf(const char* utf8);
// The UTF-8 string value of UTF-16 units, as SubstringToValue writes them.
void UTF16_UnitsToValue(RValue* result, const uint16_t* units, int32_t count);
// The UTF-16 code unit at an index of a string value's text (0 past the end).
uint16_t UTF8_CodeUnitAt(const RValue* value, int32_t index);
// Reads one code point at the cursor and moves the cursor past it (0 at the end of the text).
uint32_t TextCursor_NextCodePoint(const char** cursor);
