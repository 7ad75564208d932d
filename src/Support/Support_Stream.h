#pragma once
// CByteStream: a growable in-memory byte buffer with one read/write position.
//
// Values are stored little-endian with no alignment and no type tags:
//   32-bit integer  4 bytes
//   64-bit integer  8 bytes
//   real            the 8 bytes of an IEEE double
//   string          a 32-bit length, then that many bytes, no terminator (null writes length 0)
// The hexadecimal text form (ds containers saved as strings) is two upper-case digits per byte.
// A compressed block is a 32-bit length L followed by L bytes of a zlib stream (RFC 1950).
//
// A stream may wrap memory it does not own (a foreign stream): that memory is never freed,
// reallocated or grown by the stream, so writes past its end fail instead of growing.
// Sizes and positions stay within 0 .. INT32_MAX.

#include <cstddef>
#include <cstdint>

class CByteStream
{
public:
    // A stream of `initialCapacity` zero bytes (no buffer for 0), position 0.
    explicit CByteStream(int64_t initialCapacity = 0);
    // A foreign stream over `size` bytes at `buffer`, position 0.
    CByteStream(void* buffer, int64_t size);
    ~CByteStream();

    CByteStream(const CByteStream&) = delete;
    CByteStream& operator=(const CByteStream&) = delete;

    // Streams handed out by ZDecompress live in the memory manager's heap like every other block.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // Frees the buffer unless it is foreign; the stream is then empty (capacity 0).
    void Free();

    int32_t GetPosition() const { return static_cast<int32_t>(m_position); }
    int32_t GetSize() const { return static_cast<int32_t>(m_capacity); }
    uint8_t* GetBuffer() const { return m_buffer; }
    bool IsForeign() const { return m_foreign; }

    // Origin 0: from the start; 1: from the position; 2: from the end. Any other origin leaves
    // the position. A position before the start becomes 0. Returns the new position.
    int32_t Seek(int32_t offset, int origin);

    // Copies `count` bytes in, growing the buffer when needed. Returns the bytes written:
    // 0 for a null source, a count of 0 or less, or when the buffer cannot grow.
    int32_t WriteBytes(const void* bytes, int32_t count);
    void WriteInt32(int32_t value);
    void WriteInt64(int64_t value);
    void WriteDouble(double value);
    // A 32-bit length then the bytes; null is written as length 0.
    void WriteString(const char* text);

    // Copies min(count, bytes remaining) bytes out and advances; 0 when nothing is copied.
    int32_t ReadBytes(void* destination, int32_t count);
    // 0 at or past the end (position unchanged). Bytes missing before the end read as 0.
    int32_t ReadInt32();
    int64_t ReadInt64();
    double ReadDouble();
    // A new zero-terminated text (memory manager block, owned by the caller) through *out, or
    // null for a length of 0 or less. A length larger than the bytes that remain reads what
    // remains: the block is never larger than the remaining bytes plus the terminator.
    void ReadString(char** out);

    // A new text (owned by the caller) of the bytes from the start up to the position, two
    // hex digits each; null when the position is 0.
    void ToHex(char** out) const;
    // Replaces the contents with the bytes of the leading hex pairs of `hex` (0-9, A-F, a-f);
    // the first bad character or a single last character ends the scan. Position 0 afterwards.
    // A null or empty text leaves the stream unchanged.
    void FromHex(const char* hex);

    // Inflates the compressed block at the source's position into a new stream (position 0,
    // size the inflated length), or null when the block is truncated or its data is bad. A source whose position is at its
    // end (no length word), or a length word of 0, inflates the whole source buffer.
    static CByteStream* ZDecompress(CByteStream* source);

private:
    // Makes room for `needed` bytes at the position; false when the buffer cannot grow.
    bool Reserve(int64_t needed);
    template <typename T>
    void WriteValue(T value);
    template <typename T>
    T ReadValue();

    bool m_foreign;
    int64_t m_capacity;
    int64_t m_position;
    uint8_t* m_buffer;
};

// Inflates the zlib stream read from `source` (from its position) into `destination`.
// Returns 0 when the end of the zlib stream was reached, else a zlib error code:
// -3 for bad or incomplete data (or a preset dictionary), -4 out of memory, -1 when the
// destination could not take the bytes.
int ZStream_Inflate(CByteStream* source, CByteStream* destination);
