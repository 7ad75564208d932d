#pragma once
// Small helpers shared by every area: heap copies of text and little-endian reads of bytes
// taken from files.

#include <cstddef>
#include <cstdint>

// A memory-manager copy of the text (freed with MM_FREE); null for a null text.
char* String_Duplicate(const char* text);
// A memory-manager copy of the first `length` bytes of `text`, terminated; null when out of memory.
char* String_DuplicateN(const char* text, size_t length);

// The value of a hexadecimal digit (either case), or -1 for any other character.
inline int Text_HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The little-endian 32-bit word at `bytes` (no alignment needed).
inline uint32_t Bytes_ReadU32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
