#pragma once
// The script text toolkit: script strings are UTF-8 and every string built-in counts positions
// in characters. Character boundaries follow one lead-byte rule shared by every routine here:
// below 0x80 one byte, (b & 0xF8) == 0xF0 four bytes, else bit 0x20 set three bytes, else two.
// The bytes after a lead are taken as they come; a sequence cut short by the terminating NUL ends
// at the NUL (the missing bytes read as zero bits), so no routine ever steps past the end.

#include <cstddef>
#include <cstdint>

// The code point at the cursor; the cursor moves past it (never past the NUL).
uint32_t UTF8_DecodeChar(const char** cursor);
// Writes 1 to 4 bytes (no NUL) and moves the cursor past them. Bits above bit 20 are dropped.
void UTF8_EncodeChar(char** cursor, uint32_t codePoint);
// The bytes the encoding of a code point takes (1 to 4).
int UTF8_EncodedSize(uint32_t codePoint);
// The number of characters before the NUL; null counts 0.
int32_t UTF8_Length(const char* text);
// Compares at most n characters: 0 when equal, else the difference of the first differing code
// points (a text that ends first compares below the other).
int32_t UTF8_CompareN(const char* a, const char* b, int32_t n);
// Compares whole texts with ASCII letters folded to lower case; the difference is of the code
// points as stored.
int32_t UTF8_CompareNoCase(const char* a, const char* b);
// The first character of text at which sub starts, or null; an empty sub matches at the first
// character of a non-empty text.
const char* UTF8_FindString(const char* text, const char* sub);
// The last character of text equal to c1 or c2 (each taken as a signed 8-bit value), the
// terminating NUL included; null when none.
const char* UTF8_FindLastOfEither(const char* text, int c1, int c2);
// The start of character `index` (from 0) of text, or the NUL when the text is shorter.
const char* UTF8_Advance(const char* text, int32_t index);
