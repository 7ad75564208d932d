#pragma once
// Strict UTF-8 for text that crosses into the engine from outside (typed text, assigned text):
// malformed, overlong, truncated and surrogate sequences never pass through as they are.

#include <cstdint>

constexpr uint32_t kUnicodeReplacementChar = 0xFFFD;

// Reads one character within [*cursor, end) and advances past it. A malformed, overlong,
// truncated or surrogate sequence gives U+FFFD and consumes one byte. *cursor must be below end.
uint32_t UTF8_DecodeStrict(const unsigned char** cursor, const unsigned char* end);
// Writes one code point (1 to 4 bytes) and returns the position after it; anything that is not
// a character (surrogates, values beyond U+10FFFF) is written as U+FFFD.
char* UTF8_EncodeStrict(char* out, uint32_t codePoint);
