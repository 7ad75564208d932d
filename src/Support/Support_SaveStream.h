#pragma once
// Typed values of the saved-game stream on a CByteStream: little-endian s16, s32, u32, f32, f64
// and u64 with no alignment, and texts as their bytes followed by one zero byte (not the
// stream's own length-prefixed strings). Booleans are s32 0 or 1.
//
// The reader never trusts the stream: a value that does not fit in the bytes left, a text
// without its zero byte or a count larger than the bytes left could hold marks the reader
// failed; every later read then answers 0 (or null) without moving. Callers check Ok() once
// after a group of reads.

#include <cstdint>

class CByteStream;

void Save_WriteS16(CByteStream* stream, int16_t value);
void Save_WriteS32(CByteStream* stream, int32_t value);
void Save_WriteU32(CByteStream* stream, uint32_t value);
void Save_WriteF32(CByteStream* stream, float value);
void Save_WriteF64(CByteStream* stream, double value);
void Save_WriteU64(CByteStream* stream, uint64_t value);
inline void Save_WriteBool(CByteStream* stream, bool value) { Save_WriteS32(stream, value ? 1 : 0); }
// A null text is written as the empty text.
void Save_WriteString(CByteStream* stream, const char* text);
// A float as a whole number truncated toward zero; 0 for values outside the s32 range or NaN.
int32_t Save_TruncateToInt(double value);

class CSaveReader
{
public:
    explicit CSaveReader(CByteStream* stream) : m_stream(stream) {}

    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    CByteStream* Stream() const { return m_stream; }
    // Bytes from the position to the end of the stream.
    int64_t Remaining() const;

    int16_t S16();
    int32_t S32();
    uint32_t U32();
    float F32();
    double F64();
    uint64_t U64();
    bool Bool() { return S32() != 0; }
    // A new zero-terminated copy (memory manager block, owned by the caller), or null on failure.
    char* String();
    // Skips a text; false (and failed) when it has no zero byte.
    bool SkipString();
    // Skips `count` bytes (failed when fewer are left).
    void Skip(int64_t count);
    // An s32 count that is not negative and whose items, at least `minBytesEach` bytes each,
    // fit in the bytes left; -1 (failed) otherwise.
    int32_t Count(int64_t minBytesEach);

private:
    bool Take(void* out, int32_t size);

    CByteStream* m_stream;
    bool m_ok = true;
};
