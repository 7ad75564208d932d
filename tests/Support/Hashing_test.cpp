/*
 * Checks the CRC-32, Base64, MD5 and SHA-1 routines against fixed vectors, against zlib and by
 * round trip. The Base64 tables go through Encode and Decode, which size a buffer, call the codec
 * and check its count before handing back a string. The digest tables go through Md5Text and
 * Sha1Text, which take a context through its order of calls (start, feed, finish, convert to hex)
 * and can feed the message in pieces, so one table covers whole and split input. Short buffers,
 * null input and corrupted contexts are checked by calling the routines directly.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Support/Support_Hashing.h"

// ---------------------------------------------------------------------------------------------
// CRC-32

TEST(Crc32, KnownValuesWithoutFinalInversion)
{
    Crc32_InitTable();
    EXPECT_TRUE(Crc32_IsTableBuilt());
    struct Case
    {
        const char* text;
        uint32_t crc;
    };
    // The empty text yields 0xFFFFFFFF, the starting value of the register, because no byte has
    // changed it and no final inversion follows.
    const Case cases[] = {
        {"123456789", 0x340BC6D9u}, // complement of the usual check value 0xCBF43926
        {"abc", 0xCADBBE3Du},
        {"a", 0x174841BCu},
        {"", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Crc32_Bytes(c.text, static_cast<int32_t>(std::strlen(c.text))), c.crc) << c.text;
        EXPECT_EQ(Crc32_String(c.text), c.crc) << c.text;
    }
    // A zero or negative length and a null pointer count as empty input, so they too give the
    // starting value. The null case passes length 10 to show that the pointer is tested before any
    // byte is read.
    EXPECT_EQ(Crc32_Bytes("abc", 0), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32_Bytes("abc", -5), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32_Bytes(nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32_String(nullptr), 0xFFFFFFFFu);
}

TEST(Crc32, MatchesTheComplementOfZlibAtEveryLengthAndAlignment)
{
    std::mt19937 generator(7);
    // The 16 spare bytes leave room for the largest offset: 7 + 4096 = 4103 bytes are reached out
    // of 4112. The fixed generator seed keeps a failure repeatable.
    std::vector<uint8_t> data(4096 + 16);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(generator());
    for (size_t offset = 0; offset < 8; ++offset) {
        // The lengths sit on both sides of 8, 16 and 64, where code that works in blocks would
        // switch between its block loop and its tail. Combined with offsets 0 to 7 they also start
        // at each position within an 8-byte word.
        for (size_t length : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 100u, 1000u, 4096u}) {
            const uint8_t* bytes = data.data() + offset;
            // zlib inverts the register at the end and Crc32_Bytes does not, so the complement
            // undoes that last step and makes the two comparable.
            const uint32_t expected = ~static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(length)));
            EXPECT_EQ(Crc32_Bytes(bytes, static_cast<int32_t>(length)), expected) << offset << " " << length;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Base64

namespace {

// Encodes into a buffer of exactly Base64_EncodedSize bytes, so a size that is too small shows up
// as a refused call. That size includes the terminator, while the returned count does not: 4 bytes
// give size 9 and count 8.
std::string Encode(const std::string& bytes)
{
    std::string out(Base64_EncodedSize(static_cast<int32_t>(bytes.size())), '#');
    const int32_t count = Base64_Encode(bytes.data(), static_cast<int32_t>(bytes.size()), out.data(), out.size());
    EXPECT_EQ(count, static_cast<int32_t>(out.size()) - 1);
    // Cuts off the terminator, which would otherwise be part of the string and break comparisons
    // with the expected text.
    out.resize(static_cast<size_t>(count));
    return out;
}

// Decodes with the result of Base64_DecodedLength as the output limit, so the length prediction
// and the decoder have to agree on where the text ends. Passing false asks for no terminator,
// which lets the limit equal the data length.
std::string Decode(const char* text)
{
    const int32_t length = Base64_DecodedLength(text);
    // The 8 extra bytes hold '#' as a guard; the byte just past the data must still be '#' after
    // the call.
    std::string out(static_cast<size_t>(length) + 8, '#');
    const int32_t count = Base64_Decode(text, length, out.data(), false);
    EXPECT_EQ(count, length) << text;
    EXPECT_EQ(out[static_cast<size_t>(length)], '#') << "wrote past the decoded length";
    out.resize(static_cast<size_t>(count));
    return out;
}

} // namespace

TEST(Base64, EncodeTable)
{
    struct Case
    {
        std::string bytes;
        const char* text;
    };
    // The last three rows hold bytes above 0x7F and reach the '+' and '/' characters. The one with
    // a zero byte needs its explicit length 3, or the string would end before its first byte.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xFF\xFE", 3), "AP/+"},
        {std::string("\xFB\xEF\xBE", 3), "++++"},
        {std::string("\xFF\xFF\xFF", 3), "////"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.bytes), c.text) << c.text;
}

TEST(Base64, EncodeRefusesAShortOutput)
{
    char out[8];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(Base64_Encode("abcd", 4, out, 8), -1); // needs 9 bytes
    // A refused call still leaves an empty string in the buffer and touches nothing after the
    // first byte.
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '#');
    // Exactly enough room: 3 bytes become 4 characters plus the terminator, which makes 5.
    EXPECT_EQ(Base64_Encode("abc", 3, out, 5), 4);
    EXPECT_STREQ(out, "YWJj");
    // With size 0 there is no room even for the terminator, so the call fails. A negative input
    // length, by contrast, is taken as empty input and succeeds with 0 characters.
    EXPECT_EQ(Base64_Encode("abc", 3, out, 0), -1);
    EXPECT_EQ(Base64_Encode("abc", -1, out, 8), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Base64_EncodedSize(0), 1u);
    EXPECT_EQ(Base64_EncodedSize(1), 5u);
    EXPECT_EQ(Base64_EncodedSize(3), 5u);
    EXPECT_EQ(Base64_EncodedSize(4), 9u);
}

TEST(Base64, DecodeTable)
{
    struct Case
    {
        const char* text;
        std::string bytes;
    };
    // Each full group of 4 characters gives 3 bytes, and a last group of 2 or 3 gives 1 or 2.
    // "Zm9vYg" is therefore 3 + 1 = 4 bytes, with or without its padding.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9vYg", "foob"},   // a last group of 2 without padding
        {"Zm9vYmE", "fooba"}, // a last group of 3 without padding
        {"Zm9vY", "foo"},     // a single trailing character holds nothing
        {"Z", ""},
        {"Zm9v!!!!", "foo"}, // decoding stops at the first character outside the alphabet
        {"Zm9v\nYmFy", "foo"},
        {"Zm9vYmE=\n", "fooba"},
        {"Zg==Zm9v", "f"}, // and at the first '='
        {"AP/+", std::string("\x00\xFF\xFE", 3)},
        {"-_-_", ""}, // the URL-safe alphabet is not base64 here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64_DecodedLength(c.text), static_cast<int32_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
    }
    EXPECT_EQ(Base64_DecodedLength(nullptr), 0);
}

TEST(Base64, DecodeRespectsTheOutputSizeAndTerminator)
{
    char out[16];
    // Terminated: size - 1 data bytes at most, then a zero.
    std::memset(out, '#', sizeof out);
    // The limit 4 counts the terminator, so only 3 data bytes fit although the text holds 6. Byte
    // 4 lies outside the limit and keeps its '#'.
    EXPECT_EQ(Base64_Decode("Zm9vYmFy", 4, out, true), 3);
    EXPECT_STREQ(out, "foo");
    EXPECT_EQ(out[4], '#');

    std::memset(out, '#', sizeof out);
    // Without a terminator the whole limit is data. Here 5 cuts the second group after two of its
    // three bytes, so the decoder must be able to stop inside a group.
    EXPECT_EQ(Base64_Decode("Zm9vYmFy", 5, out, false), 5);
    EXPECT_EQ(std::string(out, 6), "fooba#");

    // The built-in's sizing: text length x 3 / 4 + 4, terminated.
    const char* text = "Zm9vYmE";
    // For these 7 characters the size is 7 * 3 / 4 + 4 = 9, which holds the 5 decoded bytes and
    // the terminator.
    std::string buffer(std::strlen(text) * 3 / 4 + 4, '#');
    EXPECT_EQ(Base64_Decode(text, static_cast<int32_t>(buffer.size()), buffer.data(), true), 5);
    EXPECT_STREQ(buffer.c_str(), "fooba");

    std::memset(out, '#', sizeof out);
    // A limit of 1 leaves room for the terminator alone, so no data is written and the count is 0.
    EXPECT_EQ(Base64_Decode("Zm9v", 1, out, true), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(Base64_Decode("Zm9v", 0, out, true), 0);
    EXPECT_EQ(Base64_Decode(nullptr, 4, out, true), 0);
    EXPECT_EQ(out[0], '\0');
}

TEST(Base64, RoundTripOfEveryLength)
{
    std::mt19937 generator(11);
    // Lengths 0 to 69 go through the three possible remainders modulo 3, and so through padding of
    // none, one and two '='. The random bytes may include zeros, which is why lengths are carried
    // by std::string.
    for (int length = 0; length < 70; ++length) {
        std::string bytes(static_cast<size_t>(length), '\0');
        for (char& c : bytes)
            c = static_cast<char>(generator());
        const std::string text = Encode(bytes);
        // Rounds up to whole groups: length 4 gives (4 + 2) / 3 * 4 = 8 characters.
        EXPECT_EQ(text.size(), static_cast<size_t>((length + 2) / 3 * 4));
        EXPECT_EQ(Decode(text.c_str()), bytes) << length;
    }
}

// ---------------------------------------------------------------------------------------------
// MD5

namespace {

// Returns the MD5 of the message as lower-case hex. A chunk of 0 passes the message in one call;
// any other value splits it into pieces of that size, with a shorter last one. An empty message
// with a nonzero chunk makes no update call at all and must still give the empty digest.
std::string Md5Text(const std::string& message, size_t chunk = 0)
{
    MD5Context context;
    MD5Init(&context);
    if (chunk == 0) {
        MD5Update(&context, message.data(), message.size());
    } else {
        for (size_t at = 0; at < message.size(); at += chunk)
            MD5Update(&context, message.data() + at, std::min(chunk, message.size() - at));
    }
    uint8_t digest[16];
    MD5Final(digest, &context);
    char text[33];
    MD5_ToText(digest, text);
    return text;
}

// The SHA-1 counterpart of Md5Text. Here the digest stays in the context, so SHA1Result must have
// returned 1 before SHA1_ToText reads it.
std::string Sha1Text(const std::string& message, size_t chunk = 0)
{
    SHA1Context context;
    SHA1Reset(&context);
    if (chunk == 0) {
        SHA1Input(&context, message.data(), message.size());
    } else {
        for (size_t at = 0; at < message.size(); at += chunk)
            SHA1Input(&context, message.data() + at, std::min(chunk, message.size() - at));
    }
    EXPECT_EQ(SHA1Result(&context), 1);
    char text[41];
    SHA1_ToText(&context, text);
    return text;
}

} // namespace

TEST(MD5, Rfc1321TestSuite)
{
    struct Case
    {
        std::string message;
        const char* digest;
    };
    // Padding adds one marker byte and an 8-byte length. A tail of 55 bytes just fills a 64-byte
    // block (55 + 1 + 8), while 56 spills into another; 119 and 120 repeat this one block later.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Lengths around the padding boundaries.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(119, 'x'), "ab347a5f68c8a443cfcddc633f12c24f"},
        {std::string(120, 'x'), "fb98667f98096de92620b64f46e1c5b5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Md5Text(c.message), c.digest) << c.message;
        // Pieces of 63 and 65 bytes drift across the 64-byte block boundary, so the context has to
        // carry partial blocks between calls, while 64 hits the boundary exactly.
        for (size_t chunk : {1u, 3u, 63u, 64u, 65u})
            EXPECT_EQ(Md5Text(c.message, chunk), c.digest) << c.message << " in pieces of " << chunk;
    }
}

// ---------------------------------------------------------------------------------------------
// SHA-1

TEST(SHA1, Fips180Vectors)
{
    struct Case
    {
        std::string message;
        const char* digest;
    };
    std::string eighty;
    for (int i = 0; i < 80; ++i)
        eighty += "01234567";
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {eighty, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        // Lengths around the padding boundaries.
        {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
        {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
        {std::string(63, 'x'), "0ddc4e0cccd9a12850deb5abb0853a4425559fec"},
        {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
        {std::string(119, 'x'), "4300320394f7ee239bcdce7d3b8bcee173a0cd5c"},
        {std::string(120, 'x'), "ceb2821639c4b6dcb10bce0e522ca2e608ce056d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sha1Text(c.message), c.digest) << c.message;
        for (size_t chunk : {1u, 3u, 63u, 64u, 65u})
            EXPECT_EQ(Sha1Text(c.message, chunk), c.digest) << c.message << " in pieces of " << chunk;
    }
    // A long message of 244 pieces of 4096 bytes and a last one of 576, which takes the running
    // bit count well past 16 bits.
    EXPECT_EQ(Sha1Text(std::string(1000000, 'a'), 4096), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(SHA1, InputAfterTheResultCorruptsTheContext)
{
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, "abc", 3);
    ASSERT_EQ(SHA1Result(&context), 1);
    ASSERT_EQ(SHA1Result(&context), 1); // a second result pads nothing more
    char text[41];
    SHA1_ToText(&context, text);
    EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");

    // Input after the result is refused only if it holds data, so this call leaves the finished
    // context valid.
    SHA1Input(&context, "x", 0); // length 0 does nothing
    EXPECT_EQ(SHA1Result(&context), 1);
    SHA1Input(&context, "x", 1);
    EXPECT_EQ(SHA1Result(&context), 0);
    // A reset clears the corrupted state; the result is then that of the empty message.
    SHA1Reset(&context);
    EXPECT_EQ(SHA1Result(&context), 1);

    SHA1Reset(&context);
    // A null pointer with a nonzero length marks the context corrupted, which shows when the
    // result is asked for.
    SHA1Input(&context, nullptr, 4);
    EXPECT_EQ(SHA1Result(&context), 0);
}

TEST(SHA1, MessageLengthOverflowCorruptsTheContext)
{
    SHA1Context context;
    SHA1Reset(&context);
    context.lengthHigh = 0xFFFFFFFFu;
    // The two fields form one 64-bit count of bits, here 16 below the wrap. One byte adds 8 and
    // still fits; two bytes add 16 and would wrap to 0, so the context reports failure instead.
    context.lengthLow = 0xFFFFFFF0u; // two bytes below 2^64 bits
    SHA1Input(&context, "a", 1);
    EXPECT_EQ(SHA1Result(&context), 1);
    SHA1Reset(&context);
    context.lengthHigh = 0xFFFFFFFFu;
    context.lengthLow = 0xFFFFFFF0u;
    SHA1Input(&context, "ab", 2); // would reach 2^64 bits
    EXPECT_EQ(SHA1Result(&context), 0);
}
