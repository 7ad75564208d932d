/*
 * Hashes a byte buffer to 32 bits with MurmurHash3: whole four-byte blocks are mixed into the
 * seeded state, then the leftover bytes, then the length and a final scramble.
 */
#include "Platform/Hash.h"

namespace {

// bits must stay within 1 to 31, since shifting by 32 is undefined.
inline uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

inline uint32_t LoadLittleEndian(const uint8_t* bytes)
{
    // Building the value bytewise needs no alignment and gives the same hash on either byte order.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

uint32_t MurmurHash3_x86_32(const void* bytes, uint32_t length, uint32_t seed)
{
    constexpr uint32_t c1 = 0xCC9E2D51u;
    constexpr uint32_t c2 = 0x1B873593u;
    const auto* data = static_cast<const uint8_t*>(bytes);
    const uint32_t blockCount = length / 4;
    uint32_t h = seed;

    for (uint32_t block = 0; block < blockCount; ++block) {
        uint32_t k = LoadLittleEndian(data + block * 4);
        k *= c1;
        k = RotateLeft(k, 15);
        k *= c2;
        h ^= k;
        h = RotateLeft(h, 13);
        h = h * 5 + 0xE6546B64u;
    }

    const uint8_t* tail = data + blockCount * 4;
    uint32_t k = 0;
    // Length 7 leaves three bytes, so all three cases run; a multiple of four leaves h unchanged.
    switch (length & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = RotateLeft(k, 15);
        k *= c2;
        h ^= k;
        break;
    default: break;
    }

    // A single zero byte leaves h at the seed, just like empty input; only the length separates
    // them.
    h ^= length;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}
