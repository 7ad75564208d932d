/*
 * Computes CRC-32, MD5 and SHA-1 values and converts bytes to and from Base64 text. The CRC and
 * Base64 tables are constant expressions, so they are ready without a set-up call. MD5 and SHA-1
 * work as streams: a context is initialised, fed pieces of any size and then finished, with each
 * full 64-byte block mixed into the state and the remainder kept in the context. Words are
 * assembled byte by byte, so results do not depend on the machine's byte order: CRC and MD5 read
 * them little-endian, SHA-1 big-endian.
 */
#include "Support/Support_Hashing.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------------
// CRC-32

// Eight tables: the first is the classic byte table (entry i is i shifted right eight times,
// XOR-ing the polynomial whenever the bit shifted out is 1); table t advances an entry of
// table t - 1 by one more zero byte, so eight bytes can be folded in per step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables BuildCrcTables()
{
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Entry 128 shows the rule: seven shifts bring its single bit down to 1, the eighth shifts
        // it out, and the entry becomes 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables[0][i] = c;
    }
    // The tables must be built in rising order, because each one is computed from the finished
    // table before it.
    for (int t = 1; t < 8; ++t) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t previous = tables[t - 1][i];
            tables[t][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr CrcTables s_crcTables = BuildCrcTables();
// Records only that Crc32_InitTable was called; the CRC functions do not consult it.
bool s_crcTableBuilt = false;

inline uint32_t LoadLE32(const uint8_t* p)
{
    // The casts come before the shifts because a byte would otherwise be promoted to int, where
    // shifting by 24 can reach the sign bit. Reading single bytes also works at any alignment.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Takes a running CRC and returns the new one, with no inversion at either end, so a message can
// be processed in several calls by passing the result back in.
uint32_t Crc32_Update(uint32_t crc, const uint8_t* p, size_t length)
{
    const auto& t = s_crcTables;
    for (; length >= 8; length -= 8, p += 8) {
        // The old CRC overlaps the first four bytes only. In each step the first byte still has
        // seven bytes after it and so uses t[7], while the last has none and uses t[0].
        const uint32_t one = LoadLE32(p) ^ crc;
        const uint32_t two = LoadLE32(p + 4);
        crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
              t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    // The remaining 0 to 7 bytes go one at a time; the result is the same as if the whole input
    // had been done this way.
    for (; length > 0; --length)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

// ---------------------------------------------------------------------------------------------
// Base64

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte as a base64 digit, -1 for anything outside the alphabet ('=' included).
constexpr std::array<int8_t, 256> BuildBase64Values()
{
    std::array<int8_t, 256> values{};
    // Zero is the value of the digit 'A', so entries outside the alphabet cannot be left at zero.
    values.fill(-1);
    for (int i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    return values;
}

constexpr std::array<int8_t, 256> s_base64Values = BuildBase64Values();

// Number of leading characters of text that are base64 digits.
size_t Base64_ValidPrefix(const char* text)
{
    size_t count = 0;
    // The zero byte is outside the alphabet, so the scan cannot run past the end of the string.
    while (s_base64Values[static_cast<uint8_t>(text[count])] >= 0)
        ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// MD5

inline uint32_t Rotl(uint32_t x, int n) { return std::rotl(x, n); }

inline void StoreLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The opposite byte order to LoadLE32: bytes 12 34 56 78 (hex) give 0x12345678.
inline uint32_t LoadBE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

constexpr char kHexDigits[] = "0123456789abcdef";

} // namespace

// -------------------------------------------------------------------------------------------------
// CRC-32

void Crc32_InitTable() { s_crcTableBuilt = true; }

bool Crc32_IsTableBuilt() { return s_crcTableBuilt; }

// The final inversion of the common CRC-32 is left out, so the result is its bitwise complement:
// "123456789" gives 0x340BC6D9, not 0xCBF43926. Null or empty input returns the start value
// 0xFFFFFFFF.
uint32_t Crc32_Bytes(const void* bytes, int32_t length)
{
    if (bytes == nullptr || length <= 0)
        return 0xFFFFFFFFu;
    return Crc32_Update(0xFFFFFFFFu, static_cast<const uint8_t*>(bytes), static_cast<size_t>(length));
}

// The closing zero byte is not part of the sum, so the result equals that of Crc32_Bytes over the
// same characters.
uint32_t Crc32_String(const char* text)
{
    if (text == nullptr)
        return 0xFFFFFFFFu;
    return Crc32_Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// -------------------------------------------------------------------------------------------------
// Base64

size_t Base64_EncodedSize(int32_t length)
{
    // Even an empty result needs a byte for its terminator.
    if (length <= 0)
        return 1;
    // Every started group of 3 bytes takes 4 characters: 4 bytes make 2 groups, so 8 characters
    // and the zero byte, 9 in all. Widening to size_t first keeps the + 2 from overflowing near
    // INT32_MAX.
    return 4 * ((static_cast<size_t>(length) + 2) / 3) + 1;
}

// Returns the number of characters without the zero byte, 0 for null or empty input, and -1 when
// out is missing or too small. Whenever out has at least one byte it ends up terminated.
int32_t Base64_Encode(const void* bytes, int32_t length, char* out, size_t outSize)
{
    if (out == nullptr || outSize == 0)
        return -1;
    if (bytes == nullptr || length <= 0) {
        out[0] = '\0';
        return 0;
    }
    // The whole size is checked in advance, so the loops below write without further checks and a
    // short buffer never receives part of the text.
    if (outSize < Base64_EncodedSize(length)) {
        out[0] = '\0';
        return -1;
    }

    const auto* in = static_cast<const uint8_t*>(bytes);
    char* o = out;
    int32_t left = length;
    for (; left >= 3; left -= 3, in += 3) {
        // Three bytes form 24 bits, read as four 6-bit digits from the top: "Man" is 0x4D616E,
        // digits 19, 22, 5 and 46, which gives "TWFu".
        const uint32_t group = static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
        o[0] = kBase64Alphabet[group >> 18];
        o[1] = kBase64Alphabet[(group >> 12) & 63];
        o[2] = kBase64Alphabet[(group >> 6) & 63];
        o[3] = kBase64Alphabet[group & 63];
        o += 4;
    }
    if (left > 0) {
        // The missing bytes count as zero bits and '=' fills the unused places: a lone "M" gives
        // 0x4D0000, digits 19 and 16, and so "TQ==".
        const uint32_t group = static_cast<uint32_t>(in[0]) << 16 | (left == 2 ? static_cast<uint32_t>(in[1]) << 8 : 0);
        o[0] = kBase64Alphabet[group >> 18];
        o[1] = kBase64Alphabet[(group >> 12) & 63];
        o[2] = left == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    *o = '\0';
    return static_cast<int32_t>(o - out);
}

int32_t Base64_DecodedLength(const char* text)
{
    if (text == nullptr)
        return 0;
    const size_t valid = Base64_ValidPrefix(text);
    const size_t tail = valid % 4;
    // Two or three leftover digits hold one or two bytes, a single one holds no full byte. Six
    // digits before "==" give 3 + 1 = 4 bytes.
    const size_t length = valid / 4 * 3 + (tail >= 2 ? tail - 1 : 0);
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

// size is the full room in out, including the zero byte when terminate is set; the return value
// leaves that byte out. Decoding ends without an error at the first character outside the
// alphabet, which covers '=', spaces and line breaks as well as the end of the text.
int32_t Base64_Decode(const char* text, int32_t size, void* out, bool terminate)
{
    if (out == nullptr || size <= 0)
        return 0;
    auto* o = static_cast<uint8_t*>(out);
    // size is at least 1 here, so the subtraction cannot wrap. A size of 1 with terminate leaves
    // no room for data, and only the zero byte is written.
    const size_t capacity = static_cast<size_t>(size) - (terminate ? 1 : 0);
    size_t written = 0;

    if (text != nullptr) {
        const auto* in = reinterpret_cast<const uint8_t*>(text);
        uint32_t group = 0;
        int count = 0;
        for (int8_t value; written < capacity && (value = s_base64Values[*in]) >= 0; ++in) {
            group = group << 6 | static_cast<uint32_t>(value);
            if (++count == 4) {
                const uint8_t three[3] = {static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 8),
                                          static_cast<uint8_t>(group)};
                // The output may fill up in the middle of a group; the bytes that do not fit are
                // dropped.
                for (int i = 0; i < 3 && written < capacity; ++i)
                    o[written++] = three[i];
                group = 0;
                count = 0;
            }
        }
        // A final group of 2 or 3 characters holds 1 or 2 bytes; a single character holds none.
        if (count >= 2) {
            // Moves the digits to where they would stand in a full group, so the first byte is
            // again at bit 16. For "TQ" the group is 0x4D0, shifted by 12 it is 0x4D0000, and the
            // byte is 0x4D, "M".
            group <<= 6 * (4 - count);
            if (written < capacity)
                o[written++] = static_cast<uint8_t>(group >> 16);
            if (count == 3 && written < capacity)
                o[written++] = static_cast<uint8_t>(group >> 8);
        }
    }
    if (terminate)
        o[written] = 0;
    return static_cast<int32_t>(written);
}

// -------------------------------------------------------------------------------------------------
// MD5

void MD5Init(MD5Context* context)
{
    // bitCount is the message length in bits, low word first. The fill level of the buffer is
    // derived from it, so clearing it also empties the buffer.
    context->bitCount[0] = 0;
    context->bitCount[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void MD5Update(MD5Context* context, const void* bytes, size_t length)
{
    if (length == 0 || bytes == nullptr)
        return;
    const auto* in = static_cast<const uint8_t*>(bytes);

    // The fill level has to be taken before the count is raised. After 70 bytes the count is 560
    // bits; 560 >> 3 is 70, and 70 & 0x3F leaves 6 bytes waiting in the buffer.
    size_t index = (context->bitCount[0] >> 3) & 0x3F;
    // Adding in 64 bits carries from the low word into the high one. Beyond 64 bits the count
    // wraps, as MD5 defines its length field.
    const uint64_t bits = (static_cast<uint64_t>(context->bitCount[1]) << 32 | context->bitCount[0]) +
                          (static_cast<uint64_t>(length) << 3);
    context->bitCount[0] = static_cast<uint32_t>(bits);
    context->bitCount[1] = static_cast<uint32_t>(bits >> 32);

    if (index > 0) {
        const size_t part = 64 - index;
        // The block is still not full, so the bytes are only stored and no transform runs.
        if (length < part) {
            std::memcpy(context->buffer + index, in, length);
            return;
        }
        std::memcpy(context->buffer + index, in, part);
        MD5Transform(context->state, context->buffer);
        in += part;
        length -= part;
    }
    // Whole blocks are read straight from the input without passing through the buffer.
    for (; length >= 64; length -= 64, in += 64)
        MD5Transform(context->state, in);
    // Fewer than 64 bytes are left, and whatever the buffer held has been processed, so they go to
    // its start.
    std::memcpy(context->buffer, in, length);
}

void MD5Final(uint8_t digest[16], MD5Context* context)
{
    uint8_t bits[8];
    // The length is saved before padding, because the MD5Update calls below add the padding to
    // bitCount too.
    StoreLE32(bits, context->bitCount[0]);
    StoreLE32(bits + 4, context->bitCount[1]);

    // Pad to 56 bytes mod 64 with 0x80 and zeros, then append the length.
    static constexpr uint8_t kPadding[64] = {0x80};
    const size_t index = (context->bitCount[0] >> 3) & 0x3F;
    // The padding is 1 to 64 bytes long. With 3 bytes waiting it is 53, ending at 56; with 60
    // waiting the length no longer fits, so 60 bytes reach 120, which is 56 in the next block.
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    // These 8 bytes complete the last block, so the state is final when the digest is read below.
    MD5Update(context, bits, 8);

    for (int i = 0; i < 4; ++i)
        StoreLE32(digest + 4 * i, context->state[i]);
    // Clears the state along with the data; the context needs MD5Init before it can be used again.
    std::memset(context, 0, sizeof *context);
}

// Mixes one 64-byte block into state. It keeps nothing between calls, and the block needs no
// alignment.
void MD5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLE32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

// One step changes a single variable. Instead of moving the four values around after it, the calls
// below rotate the argument order: a, d, c, b, then a again.
#define MD5_STEP(f, w, x_, y, z, data, s) w = Rotl(w + f(x_, y, z) + (data), s) + x_
// Chooses bit by bit: y where x_ is 1, otherwise z. MD5_G does the same with z as the selector
// between x_ and y.
#define MD5_F(x_, y, z) (z ^ (x_ & (y ^ z)))
#define MD5_G(x_, y, z) (y ^ (z & (x_ ^ y)))
#define MD5_H(x_, y, z) (x_ ^ y ^ z)
#define MD5_I(x_, y, z) (y ^ (x_ | ~z))

    MD5_STEP(MD5_F, a, b, c, d, x[0] + 0xd76aa478u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1] + 0xe8c7b756u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2] + 0x242070dbu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3] + 0xc1bdceeeu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4] + 0xf57c0fafu, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5] + 0x4787c62au, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6] + 0xa8304613u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7] + 0xfd469501u, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8] + 0x698098d8u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9] + 0x8b44f7afu, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10] + 0xffff5bb1u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11] + 0x895cd7beu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12] + 0x6b901122u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13] + 0xfd987193u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14] + 0xa679438eu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15] + 0x49b40821u, 22);

    // The second round starts at word 1 and moves on by 5 modulo 16: 1, 6, 11, 0 and so on, so
    // each word is again used once.
    MD5_STEP(MD5_G, a, b, c, d, x[1] + 0xf61e2562u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6] + 0xc040b340u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11] + 0x265e5a51u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0] + 0xe9b6c7aau, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5] + 0xd62f105du, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10] + 0x02441453u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15] + 0xd8a1e681u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4] + 0xe7d3fbc8u, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9] + 0x21e1cde6u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14] + 0xc33707d6u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3] + 0xf4d50d87u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8] + 0x455a14edu, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13] + 0xa9e3e905u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2] + 0xfcefa3f8u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7] + 0x676f02d9u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12] + 0x8d2a4c8au, 20);

    // The third round starts at word 5 and moves on by 3 modulo 16.
    MD5_STEP(MD5_H, a, b, c, d, x[5] + 0xfffa3942u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8] + 0x8771f681u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11] + 0x6d9d6122u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14] + 0xfde5380cu, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1] + 0xa4beea44u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4] + 0x4bdecfa9u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7] + 0xf6bb4b60u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10] + 0xbebfbc70u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13] + 0x289b7ec6u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0] + 0xeaa127fau, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3] + 0xd4ef3085u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6] + 0x04881d05u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9] + 0xd9d4d039u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12] + 0xe6db99e5u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15] + 0x1fa27cf8u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2] + 0xc4ac5665u, 23);

    // The fourth round starts at word 0 and moves on by 7 modulo 16.
    MD5_STEP(MD5_I, a, b, c, d, x[0] + 0xf4292244u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7] + 0x432aff97u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14] + 0xab9423a7u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5] + 0xfc93a039u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12] + 0x655b59c3u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3] + 0x8f0ccc92u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10] + 0xffeff47du, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1] + 0x85845dd1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8] + 0x6fa87e4fu, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15] + 0xfe2ce6e0u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6] + 0xa3014314u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13] + 0x4e0811a1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4] + 0xf7537e82u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11] + 0xbd3af235u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2] + 0x2ad7d2bbu, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9] + 0xeb86d391u, 21);

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

    // The result is added to the incoming state, not stored over it; this chains each block to
    // those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Writes 32 lowercase digits and a zero byte, high half of each byte first, so 0x4A becomes "4a".
void MD5_ToText(const uint8_t digest[16], char text[33])
{
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHexDigits[digest[i] >> 4];
        text[2 * i + 1] = kHexDigits[digest[i] & 15];
    }
    text[32] = '\0';
}

// -------------------------------------------------------------------------------------------------
// SHA-1

void SHA1Reset(SHA1Context* context)
{
    // Must run before the first SHA1Input, which reads the index and both flags. It is also the
    // only way to make a finished or corrupted context usable again.
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->messageBlockIndex = 0;
    context->messageDigest[0] = 0x67452301u;
    context->messageDigest[1] = 0xEFCDAB89u;
    context->messageDigest[2] = 0x98BADCFEu;
    context->messageDigest[3] = 0x10325476u;
    context->messageDigest[4] = 0xC3D2E1F0u;
    std::memset(context->messageBlock, 0, sizeof context->messageBlock);
    context->computed = 0;
    context->corrupted = 0;
}

void SHA1Input(SHA1Context* context, const void* bytes, size_t length)
{
    // Empty input is accepted in any state, even with a null pointer or after the result was
    // taken.
    if (length == 0)
        return;
    // Adding data after SHA1Result marks the context corrupted, since the padding is already mixed
    // into the digest. From then on SHA1Result returns 0.
    if (bytes == nullptr || context->computed || context->corrupted) {
        context->corrupted = 1;
        return;
    }
    const auto* in = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // Fill the block as far as the input and the 64-bit bit count allow.
        size_t take = 64 - static_cast<size_t>(context->messageBlockIndex);
        if (take > length)
            take = length;
        const uint64_t bitsBefore = static_cast<uint64_t>(context->lengthHigh) << 32 | context->lengthLow;
        // Unlike MD5Update, which lets its count wrap, this stops before the bit count would
        // overflow and marks the context corrupted.
        const uint64_t bitsRoom = (UINT64_MAX - bitsBefore) / 8; // whole bytes that still fit
        if (take > bitsRoom) {
            context->corrupted = 1;
            return;
        }
        const uint64_t bits = bitsBefore + static_cast<uint64_t>(take) * 8;
        context->lengthLow = static_cast<uint32_t>(bits);
        context->lengthHigh = static_cast<uint32_t>(bits >> 32);

        std::memcpy(context->messageBlock + context->messageBlockIndex, in, take);
        context->messageBlockIndex += static_cast<int32_t>(take);
        in += take;
        length -= take;
        // Processing sets messageBlockIndex back to 0. Without that the next take would be 0 and
        // the loop would not end.
        if (context->messageBlockIndex == 64)
            SHA1ProcessMessageBlock(context);
    }
}

// Returns 1 with the digest in messageDigest, or 0 for a corrupted context. The computed flag
// keeps a second call from padding again, so it yields the same digest.
int SHA1Result(SHA1Context* context)
{
    if (context->corrupted)
        return 0;
    if (!context->computed) {
        SHA1PadMessage(context);
        context->computed = 1;
    }
    return 1;
}

void SHA1PadMessage(SHA1Context* context)
{
    // 0x80 after the message; when the 8-byte length no longer fits, this block is filled with
    // zeros and processed, and the length goes into the next one.
    context->messageBlock[context->messageBlockIndex++] = 0x80;
    // The index already counts the 0x80 byte. A last block with 55 message bytes arrives at 56 and
    // still has room for the length; with 56 bytes it arrives at 57 and needs a second block.
    if (context->messageBlockIndex > 56) {
        std::memset(context->messageBlock + context->messageBlockIndex, 0,
                    static_cast<size_t>(64 - context->messageBlockIndex));
        context->messageBlockIndex = 64;
        SHA1ProcessMessageBlock(context);
    }
    // Starts from index 0 when the branch above ran, since processing reset it; with an index of
    // exactly 56 nothing is cleared.
    std::memset(context->messageBlock + context->messageBlockIndex, 0,
                static_cast<size_t>(56 - context->messageBlockIndex));
    // The high word goes first and both are big-endian, the reverse of the length field in
    // MD5Final.
    StoreBE32(context->messageBlock + 56, context->lengthHigh);
    StoreBE32(context->messageBlock + 60, context->lengthLow);
    context->messageBlockIndex = 64;
    SHA1ProcessMessageBlock(context);
}

void SHA1ProcessMessageBlock(SHA1Context* context)
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBE32(context->messageBlock + 4 * t);
    // Each new word depends only on earlier ones, the furthest 16 back, so one rising pass fills
    // the array.
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = context->messageDigest[0];
    uint32_t b = context->messageDigest[1];
    uint32_t c = context->messageDigest[2];
    uint32_t d = context->messageDigest[3];
    uint32_t e = context->messageDigest[4];

    // The arguments are evaluated before the call, so f is built from b, c and d as they stood
    // before this step moves them along. temp likewise has to be computed before a and e are
    // overwritten.
    auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
        const uint32_t temp = Rotl(a, 5) + f + e + word + k;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    };
    int t = 0;
    for (; t < 20; ++t)
        round((b & c) | (~b & d), 0x5A827999u, w[t]);
    for (; t < 40; ++t)
        round(b ^ c ^ d, 0x6ED9EBA1u, w[t]);
    for (; t < 60; ++t)
        round((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, w[t]);
    for (; t < 80; ++t)
        round(b ^ c ^ d, 0xCA62C1D6u, w[t]);

    context->messageDigest[0] += a;
    context->messageDigest[1] += b;
    context->messageDigest[2] += c;
    context->messageDigest[3] += d;
    context->messageDigest[4] += e;
    // Marks the block as empty; SHA1Input and SHA1PadMessage both count on this to start filling
    // at the front.
    context->messageBlockIndex = 0;
}

// Reads messageDigest as it stands, so SHA1Result has to come first for the text to be the
// finished digest. text needs 41 bytes.
void SHA1_ToText(const SHA1Context* context, char text[41])
{
    for (int i = 0; i < 5; ++i) {
        const uint32_t word = context->messageDigest[i];
        // The shift runs from 28 down to 0, so the highest digit comes first: 0x67452301 is
        // written as "67452301".
        for (int j = 0; j < 8; ++j)
            text[8 * i + j] = kHexDigits[(word >> (28 - 4 * j)) & 15];
    }
    text[40] = '\0';
}
