#pragma once
// Checksums, codecs and digests shared by the engine: CRC-32, base64, MD5 (RFC 1321) and
// SHA-1 (FIPS 180-1, RFC 3174).
//
// The engine's CRC-32 is the standard reflected CRC (polynomial 0xEDB88320, register starting
// at 0xFFFFFFFF) returned WITHOUT the final inversion, i.e. the bitwise complement of the
// usual CRC-32. Every CRC the engine stores or compares is in this form.

#include <cstddef>
#include <cstdint>

// Marks the CRC table as ready. The table is built at compile time, so a CRC taken before
// this call is already correct; the start-up sequence still calls it first.
void Crc32_InitTable();
bool Crc32_IsTableBuilt();

// CRC-32 register over length bytes, without the final inversion; 0xFFFFFFFF when length <= 0
// or bytes is null.
uint32_t Crc32_Bytes(const void* bytes, int32_t length);
// The same over the bytes of a zero-terminated text; null gives 0xFFFFFFFF.
uint32_t Crc32_String(const char* text);

// Base64, standard alphabet with '=' padding.
//
// Bytes needed to encode length bytes, terminator included: 4 x ceil(length / 3) + 1.
size_t Base64_EncodedSize(int32_t length);
// Encodes length bytes into out (outSize bytes) with a terminating zero and returns the number
// of characters written. When out cannot hold Base64_EncodedSize(length) bytes nothing is
// encoded: out becomes an empty text (when outSize > 0) and the result is -1. A length of 0 or
// less encodes nothing.
int32_t Base64_Encode(const void* bytes, int32_t length, char* out, size_t outSize);
// The number of bytes Base64_Decode gives for text: characters are read up to the end of the
// text, an '=' or the first character outside the alphabet; every group of 4 gives 3 bytes
// and a final group of 2 or 3 characters 1 or 2 bytes. Null or empty text gives 0.
int32_t Base64_DecodedLength(const char* text);
// Decodes text into out, reading as Base64_DecodedLength describes (decoding stops quietly at
// a character outside the alphabet). out receives at most size bytes; with terminate set at
// most size - 1 data bytes followed by a zero. Returns the number of data bytes written.
int32_t Base64_Decode(const char* text, int32_t size, void* out, bool terminate);

// MD5 (RFC 1321), streaming.
struct MD5Context
{
    uint32_t bitCount[2]; // message length in bits, low word first
    uint32_t state[4];    // A, B, C, D
    uint8_t buffer[64];   // the block being filled
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* bytes, size_t length);
// Pads the message, writes the 16-byte digest and clears the context.
void MD5Final(uint8_t digest[16], MD5Context* context);
// Runs the compression function over one 64-byte block.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
// The digest as 32 lower-case hex digits plus a terminator.
void MD5_ToText(const uint8_t digest[16], char text[33]);

// SHA-1 (FIPS 180-1 / RFC 3174), streaming.
struct SHA1Context
{
    uint32_t messageDigest[5]; // the digest words, read after SHA1Result returned 1
    uint32_t lengthLow;        // message length in bits, low word
    uint32_t lengthHigh;       // and high word
    uint8_t messageBlock[64];  // the block being filled
    int32_t messageBlockIndex; // bytes in messageBlock
    int32_t computed;          // the result has been taken
    int32_t corrupted;         // input after the result, or a message of 2^64 bits or more
};

void SHA1Reset(SHA1Context* context);
// Adds length bytes. Length 0 does nothing; input after SHA1Result, or to a corrupted context,
// marks the context corrupted and is ignored.
void SHA1Input(SHA1Context* context, const void* bytes, size_t length);
// 0 when the context is corrupted; otherwise pads the message (on the first call only), marks
// the context computed and returns 1. The digest is then context->messageDigest.
int SHA1Result(SHA1Context* context);
// Pads the pending block with 0x80, zeros and the 64-bit length and processes it.
void SHA1PadMessage(SHA1Context* context);
// Processes the full 64-byte messageBlock and empties it.
void SHA1ProcessMessageBlock(SHA1Context* context);
// The digest words as 40 lower-case hex digits plus a terminator.
void SHA1_ToText(const SHA1Context* context, char text[41]);
