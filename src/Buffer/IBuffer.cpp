/*
 * Implements a byte buffer with a moving position and typed values, whose kind decides what
 * happens at the end: grow buffers enlarge, wrap buffers run round, the others refuse or cut.
 * Typed writes turn a value into raw bytes with EncodeValue and then store them; typed reads copy
 * bytes out and pass them to DecodeValue. Writes finish in RaiseUsed, which keeps the high-water
 * mark that saving, base64 and compression work from, while the digests walk the full size. For
 * wrap buffers m_wrapPhase records how past turns shifted the alignment, so the typed accesses
 * align to the endless stream rather than to the block.
 */
#include "Buffer/IBuffer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/Code_Main.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Hashing.h"

namespace {

// The % operator keeps the sign of x, so -3 % 10 is -3 and becomes 7 here. m must be positive.
inline int64_t Mod(int64_t x, int64_t m)
{
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
}

inline int32_t ClampToInt32(int64_t x) { return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)); }

// The text a string or text value writes; null when the value has none.
const char* ValueText(const RValue* value, int argument)
{
    switch (value->Kind()) {
    case VALUE_STRING: return RValue_GetStringText(value);
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    // The reader takes the start of an argument array and an index, so value must really be
    // element `argument` of such an array; with 0 it stands alone.
    case VALUE_OBJECT: return Arg_ToString(value - argument, argument);
    default: return nullptr;
    }
}

// Where the value being encoded stands among the running built-in's arguments, for the
// readers' messages.
int s_valueArgument = 0;

// The bytes of a value as `type` stores it: numbers into `local`, texts in place. False for a
// type outside 1..13 or a value without text.
bool EncodeValue(int32_t type, const RValue* value, uint8_t local[8], const uint8_t** bytes, int32_t* length)
{
    *bytes = local;
    switch (type) {
    // Signed and unsigned bytes share a case because only the low 8 bits are kept: -1 and 255 both
    // store 0xFF.
    case BUFFER_U8:
    case BUFFER_S8:
        local[0] = static_cast<uint8_t>(Arg_ToInt32(value - s_valueArgument, s_valueArgument));
        *length = 1;
        return true;
    case BUFFER_U16: {
        const uint16_t v = static_cast<uint16_t>(Arg_ToUInt32(value - s_valueArgument, s_valueArgument));
        std::memcpy(local, &v, 2);
        *length = 2;
        return true;
    }
    case BUFFER_S16: {
        const int16_t v = static_cast<int16_t>(Arg_ToInt32(value - s_valueArgument, s_valueArgument));
        std::memcpy(local, &v, 2);
        *length = 2;
        return true;
    }
    case BUFFER_U32: {
        const uint32_t v = Arg_ToUInt32(value - s_valueArgument, s_valueArgument);
        std::memcpy(local, &v, 4);
        *length = 4;
        return true;
    }
    case BUFFER_S32: {
        const int32_t v = Arg_ToInt32(value - s_valueArgument, s_valueArgument);
        std::memcpy(local, &v, 4);
        *length = 4;
        return true;
    }
    case BUFFER_F16: {
        // The value is narrowed twice, from double to float and then to half.
        const uint16_t v = Buffer_FloatToHalf(static_cast<float>(Arg_ToReal(value - s_valueArgument, s_valueArgument)));
        std::memcpy(local, &v, 2);
        *length = 2;
        return true;
    }
    case BUFFER_F32: {
        const float v = Arg_ToFloat(value - s_valueArgument, s_valueArgument);
        std::memcpy(local, &v, 4);
        *length = 4;
        return true;
    }
    case BUFFER_F64: {
        const double v = Arg_ToReal(value - s_valueArgument, s_valueArgument);
        std::memcpy(local, &v, 8);
        *length = 8;
        return true;
    }
    case BUFFER_BOOL:
        local[0] = Arg_ToBool(value - s_valueArgument, s_valueArgument) ? 1 : 0;
        *length = 1;
        return true;
    case BUFFER_U64: {
        // Read as a signed number, but the eight stored bytes are the same for either sign.
        const int64_t v = Arg_ToInt64(value - s_valueArgument, s_valueArgument);
        std::memcpy(local, &v, 8);
        *length = 8;
        return true;
    }
    case BUFFER_STRING:
    case BUFFER_TEXT: {
        // The bytes are not copied here, so callers must store them before the value is freed or
        // changed.
        const char* text = ValueText(value, s_valueArgument);
        if (text == nullptr)
            return false;
        // A string counts its NUL and a text does not: "ab" takes 3 bytes or 2.
        const size_t n = std::strlen(text) + (type == BUFFER_STRING ? 1 : 0);
        // Checked before the length is narrowed to 32 bits.
        if (n > static_cast<size_t>(kBufferMaxSize))
            return false;
        *bytes = reinterpret_cast<const uint8_t*>(text);
        *length = static_cast<int32_t>(n);
        return true;
    }
    default: return false;
    }
}

void SetReal(RValue* out, double x)
{
    // Whatever out held is released first, so a string in it does not leak.
    RValue_Free(out);
    *out = RValue_MakeReal(x);
}

void SetText(RValue* out, const uint8_t* bytes, size_t length)
{
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    // out is already undefined here, so a failed allocation cannot leave it pointing at released
    // text.
    StringRecord* record = StringRecord::CreateWithLength(static_cast<uint32_t>(length));
    if (record == nullptr || record->text == nullptr) {
        if (record != nullptr)
            StringRecord::Release(record);
        RValue_InitString(out, "");
        return;
    }
    std::memcpy(record->text, bytes, length);
    record->text[length] = '\0';
    // The record's reference passes to out, which is why it is not released here.
    out->str = record;
    out->kind = VALUE_STRING;
}

// A fixed-size value from its little-endian bytes.
void DecodeValue(int32_t type, const uint8_t* b, RValue* out)
{
    // b must hold Buffer_SizeOfType(type) bytes. They are copied with memcpy because b need not be
    // aligned for the type.
    RValue_Free(out);
    switch (type) {
    case BUFFER_U8:
    case BUFFER_BOOL: *out = RValue_MakeInt32(b[0]); break;
    // The cast brings back the sign: 0xFF reads as -1.
    case BUFFER_S8: *out = RValue_MakeInt32(static_cast<int8_t>(b[0])); break;
    case BUFFER_U16: {
        uint16_t v;
        std::memcpy(&v, b, 2);
        *out = RValue_MakeInt32(v);
        break;
    }
    case BUFFER_S16: {
        int16_t v;
        std::memcpy(&v, b, 2);
        *out = RValue_MakeInt32(v);
        break;
    }
    case BUFFER_U32: {
        uint32_t v;
        // Goes out as a 64-bit integer, since 0xFFFFFFFF (4294967295) does not fit a signed 32-bit
        // one.
        std::memcpy(&v, b, 4);
        *out = RValue_MakeInt64(v);
        break;
    }
    case BUFFER_S32: {
        int32_t v;
        std::memcpy(&v, b, 4);
        *out = RValue_MakeInt32(v);
        break;
    }
    case BUFFER_F16: {
        uint16_t v;
        std::memcpy(&v, b, 2);
        *out = RValue_MakeReal(Buffer_HalfToFloat(v));
        break;
    }
    case BUFFER_F32: {
        float v;
        std::memcpy(&v, b, 4);
        *out = RValue_MakeReal(v);
        break;
    }
    case BUFFER_F64: {
        double v;
        std::memcpy(&v, b, 8);
        *out = RValue_MakeReal(v);
        break;
    }
    case BUFFER_U64: {
        int64_t v;
        // Read as signed, so a stored value with its top bit set comes back negative.
        std::memcpy(&v, b, 8);
        *out = RValue_MakeInt64(v);
        break;
    }
    default: *out = RValue_MakeReal(0.0); break;
    }
}

// The copy of Memory_CopyWithWrap; also reports how many bytes were written and whether the
// destination ran round its end.
int32_t CopyWithWrap(uint8_t* destination, int32_t destinationLength, const uint8_t* source, int32_t sourceLength,
                     int32_t sourceOffset, int32_t size, int32_t destinationOffset, bool wrapDestination,
                     bool wrapSource, int64_t* written, bool* wrapped)
{
    *written = 0;
    *wrapped = false;
    if (destination == nullptr || source == nullptr || sourceLength < 1 || destinationLength < 1)
        return -1;
    // A negative size stands for the whole source length.
    int64_t n = size < 0 ? sourceLength : size;
    int64_t s;
    if (wrapSource) {
        // A wrapping source may be asked for more than it holds and then repeats: 5 bytes from
        // "abc" at offset 1 give "bcabc".
        s = Mod(sourceOffset, sourceLength);
    } else {
        // An offset past the end falls on the last byte: offset 10 in a 4-byte source gives s = 3
        // and at most 1 byte.
        s = std::clamp<int64_t>(sourceOffset, 0, sourceLength - 1);
        n = std::min<int64_t>(n, sourceLength - s);
    }
    int64_t d;
    if (wrapDestination) {
        d = Mod(destinationOffset, destinationLength);
    } else {
        d = std::max<int32_t>(destinationOffset, 0);
        // A start at or past the end of a destination that does not wrap is a failure, not a copy
        // of nothing.
        if (d >= destinationLength)
            return -1;
        n = std::min<int64_t>(n, destinationLength - d);
    }
    *written = n;
    // Each chunk stops at whichever end comes first. Five bytes into a 10-byte wrapping
    // destination at offset 8 go as 2 bytes at 8 and 3 at 0; the result is 3 and wrapped is set.
    while (n > 0) {
        int64_t chunk = n;
        if (wrapSource)
            chunk = std::min<int64_t>(chunk, sourceLength - s);
        if (wrapDestination)
            chunk = std::min<int64_t>(chunk, destinationLength - d);
        // memmove, because source and destination may be ranges of the same buffer.
        std::memmove(destination + d, source + s, static_cast<size_t>(chunk));
        n -= chunk;
        s += chunk;
        if (s >= sourceLength)
            s = 0;
        d += chunk;
        if (wrapDestination && d >= destinationLength) {
            d = 0;
            *wrapped = true;
        }
    }
    // A wrapping copy that ends exactly at the end returns 0, so callers need the wrapped flag to
    // know how much is used.
    return static_cast<int32_t>(d);
}

// Walks a range of the whole buffer as the digests see it: size < 0 is the whole size; a wrap
// buffer runs round its end, other kinds cut the range at it.
template <typename Fn>
bool ForEachDigestPiece(const IBuffer& buffer, int32_t offset, int32_t size, Fn&& fn)
{
    // The false answer lets MD5 and SHA1 leave their result untouched for an empty buffer.
    if (buffer.m_size <= 0 || buffer.m_data == nullptr)
        return false;
    int64_t total = size < 0 ? buffer.m_size : size;
    if (buffer.m_kind == BUFFER_WRAP) {
        // An 8-byte wrap buffer at offset 6 with size 5 gives 2 bytes from 6, then 3 from 0. A
        // size above the buffer's goes over the bytes again.
        int64_t at = Mod(offset, buffer.m_size);
        while (total > 0) {
            const int64_t chunk = std::min<int64_t>(total, buffer.m_size - at);
            fn(buffer.m_data + at, static_cast<size_t>(chunk));
            total -= chunk;
            at = 0;
        }
    } else {
        const int64_t at = std::clamp<int64_t>(offset, 0, buffer.m_size - 1);
        total = std::min<int64_t>(total, buffer.m_size - at);
        if (total > 0)
            fn(buffer.m_data + at, static_cast<size_t>(total));
    }
    return true;
}

} // namespace

// The previous index is kept and put back at the end of the scope, so scopes may nest.
BufferValueArgumentScope::BufferValueArgumentScope(int index) : m_previous(s_valueArgument) { s_valueArgument = index; }
BufferValueArgumentScope::~BufferValueArgumentScope() { s_valueArgument = m_previous; }

// ---- Helpers -------------------------------------------------------------------------------------

int32_t Buffer_SizeOfType(int32_t type)
{
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_BOOL: return 1;
    case BUFFER_U16:
    case BUFFER_S16:
    case BUFFER_F16: return 2;
    case BUFFER_U32:
    case BUFFER_S32:
    case BUFFER_F32: return 4;
    case BUFFER_F64:
    case BUFFER_U64: return 8;
    // Strings, texts and unknown types have no fixed size, and callers take 0 to mean that.
    default: return 0;
    }
}

uint16_t Buffer_FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu);
    uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) {
        if ((mantissa & 0x400000u) != 0)
            return sign | 0x7E00u; // quiet NaN
        return sign | 0x7C00u;     // infinity and signalling NaN
    }
    if (exponent >= 127 + 16)
        return sign | 0x7C00u; // 65536 and above
    if (exponent >= 113) {
        // The exponent bias is 127 in a float and 15 in a half, a difference of 112. For 1.0 the
        // exponent 127 becomes 15 and the result is 0x3C00.
        int32_t e = exponent - 112;
        // Thirteen mantissa bits are dropped. When the highest of them is set, one is added to the
        // lowest kept bit, so ties round away from zero.
        if ((mantissa & 0x1000u) != 0) {
            mantissa += 0x2000u;
            // Rounding can carry out of the mantissa, which then restarts at 0 under the next
            // exponent. For 65520 this takes e from 30 to 31, and the check below turns it into
            // infinity.
            if ((mantissa & 0x800000u) != 0) {
                mantissa = 0;
                ++e;
            }
        }
        if (e >= 31)
            return sign | 0x7C00u;
        return static_cast<uint16_t>(sign | (e << 10) | (mantissa >> 13));
    }
    // Below the normal range: a subnormal from the significand with its leading one.
    const int32_t shift = 113 - exponent;
    // Nothing is left after such a shift, so the result is a signed zero. The test also keeps the
    // shift count below 32, as an exponent of 0 gives 113.
    if (shift > 24)
        return sign;
    uint32_t significand = mantissa | 0x800000u;
    if ((significand & 0x1000u) != 0)
        significand += 0x2000u;
    // For 2^-15 the exponent is 112 and the shift 1, so 0x800000 becomes 0x200, half of the
    // smallest normal value.
    return static_cast<uint16_t>(sign | ((significand >> shift) >> 13));
}

float Buffer_HalfToFloat(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        // Infinity and NaN keep an exponent of all ones, and the mantissa bits are carried over.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise the mantissa.
        int32_t e = 113;
        // Each shift towards the implicit leading bit lowers the exponent by one. For 0x0001 there
        // are ten shifts, e ends at 103 and the value is 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        mantissa &= 0x3FFu;
        bits = sign | (static_cast<uint32_t>(e) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

int32_t Buffer_RoundAlignment(int32_t alignment)
{
    // Doubling gives the next power of two, as the address masks need: 5 becomes 8, and anything
    // up to 1 stays 1.
    int32_t a = 1;
    while (a < alignment && a < kBufferMaxAlignment)
        a <<= 1;
    return a;
}

int32_t Memory_CopyWithWrap(uint8_t* destination, int32_t destinationLength, const uint8_t* source,
                            int32_t sourceLength, int32_t sourceOffset, int32_t size, int32_t destinationOffset,
                            bool wrapDestination, bool wrapSource)
{
    int64_t written;
    bool wrapped;
    return CopyWithWrap(destination, destinationLength, source, sourceLength, sourceOffset, size, destinationOffset,
                        wrapDestination, wrapSource, &written, &wrapped);
}

int32_t Buffer_CopyFromMemory(IBuffer* buffer, const uint8_t* source, int32_t sourceLength, int32_t sourceOffset,
                              int32_t size, int32_t destinationOffset, bool grow, bool wrapDestination, bool wrapSource)
{
    if (buffer == nullptr || source == nullptr || sourceLength < 1)
        return -1;
    // Both the caller's wish and the kind must allow growth; otherwise the copy is cut at the
    // present end.
    if (grow && buffer->m_kind == BUFFER_GROW) {
        int64_t n = size < 0 ? sourceLength : size;
        // The same clamping as in CopyWithWrap, so the size grown to is the size the copy needs.
        if (!wrapSource)
            n = std::min<int64_t>(n, sourceLength - std::clamp<int64_t>(sourceOffset, 0, sourceLength - 1));
        const int64_t end = static_cast<int64_t>(std::max(destinationOffset, 0)) + n;
        if (end > buffer->m_size) {
            if (end > kBufferMaxSize)
                return -1;
            // Resize may refuse and leave the size as it was. CopyWithWrap then works within the
            // old size.
            buffer->Resize(static_cast<int32_t>(end));
        }
    }
    if (buffer->m_size < 1)
        return -1;
    int64_t written;
    bool wrapped;
    const int32_t end = CopyWithWrap(buffer->m_data, buffer->m_size, source, sourceLength, sourceOffset, size,
                                     destinationOffset, wrapDestination, wrapSource, &written, &wrapped);
    if (end < 0)
        return -1;
    // After a turn round the end the returned position is small, although the bytes up to the end
    // count as used.
    buffer->RaiseUsed(wrapped ? buffer->m_size : end);
    return end;
}

// ---- Construction --------------------------------------------------------------------------------

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment)
{
    m_scratch = RValue_MakeReal(0.0);
    // An unusable size gives an empty buffer instead of an error.
    if (size < 0 || size > kBufferMaxSize)
        size = 0;
    m_alignment = Buffer_RoundAlignment(alignment);
    m_kind = kind;
    // The extra bytes leave room for `size` bytes after the start is rounded up to the alignment.
    m_blockSize = size + m_alignment;
    m_rawBlock = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(m_blockSize), true));
    const uintptr_t raw = reinterpret_cast<uintptr_t>(m_rawBlock);
    const uintptr_t a = static_cast<uintptr_t>(m_alignment);
    // With an alignment of 16, an address ending in 0x03 moves up to 0x10. The mask works only
    // because the alignment is a power of two.
    m_data = m_rawBlock != nullptr ? reinterpret_cast<uint8_t*>((raw + a - 1) & ~(a - 1)) : nullptr;
    // A failed allocation leaves size 0, which the range checks elsewhere turn into refusals.
    m_size = m_rawBlock != nullptr ? size : 0;
    m_ownsMemory = true;
}

IBuffer::IBuffer() { InitEmpty(); }

IBuffer::~IBuffer()
{
    ReleaseBlock();
    RValue_Free(&m_scratch);
}

void IBuffer::ReleaseBlock()
{
    // The raw block is freed, not m_data, which may start some bytes into it. Memory the buffer
    // does not own is only let go.
    if (m_ownsMemory && m_rawBlock != nullptr)
        MM_FREE(m_rawBlock);
    m_rawBlock = nullptr;
    m_data = nullptr;
    m_blockSize = 0;
    m_size = 0;
}

void IBuffer::InitOverMemory(void* memory, int32_t size, int32_t kind, int32_t alignment, bool owns)
{
    ReleaseBlock();
    m_rawBlock = static_cast<uint8_t*>(memory);
    // The memory is used where it lies: the alignment then applies to positions, not to the
    // address.
    m_data = m_rawBlock;
    m_size = memory != nullptr ? std::max(size, 0) : 0;
    m_blockSize = m_size;
    m_alignment = Buffer_RoundAlignment(alignment);
    m_kind = kind;
    m_ownsMemory = owns;
    m_position = 0;
    // The contents do not count as used until the caller raises this.
    m_usedSize = 0;
    m_wrapPhase = 0;
}

void IBuffer::InitEmpty()
{
    ReleaseBlock();
    m_scratch = RValue_MakeReal(0.0);
    m_alignment = 1;
    // Starts as a grow buffer without storage; the first write that needs room gets it through
    // Resize.
    m_kind = BUFFER_GROW;
    m_position = 0;
    m_usedSize = 0;
    m_wrapPhase = 0;
    m_ownsMemory = true;
    m_users = 0;
}

void IBuffer::RaiseUsed(int64_t end)
{
    // The mark only rises here and is held to the buffer size, so callers may pass an end beyond
    // it.
    const int64_t used = std::min<int64_t>(std::max<int64_t>(m_usedSize, end), m_size);
    m_usedSize = static_cast<int32_t>(std::max<int64_t>(used, 0));
}

void IBuffer::AlignPosition()
{
    if (m_alignment > 1) {
        const int64_t a = m_alignment;
        // Position plus phase is the place in the endless stream, and that is what gets rounded
        // up. After one turn of a 10-byte buffer with alignment 4 the phase is 2, so position 0 is
        // stream offset 10 and moves to 2, offset 12.
        const int64_t p = (((static_cast<int64_t>(m_position) + m_wrapPhase + a - 1) / a) * a) - m_wrapPhase;
        m_position = ClampToInt32(p);
    }
    // Rounding up, or an earlier seek, can leave the position past the end; whole turns are taken
    // off it and added to the phase.
    if (m_kind == BUFFER_WRAP && m_size > 0 && m_position >= m_size) {
        const int64_t turns = m_position / m_size;
        m_position = static_cast<int32_t>(m_position - turns * m_size);
        m_wrapPhase = static_cast<int32_t>(Mod(m_wrapPhase + turns * m_size, m_alignment));
    }
}

// ---- Typed access --------------------------------------------------------------------------------

int32_t IBuffer::Write(int32_t type, const RValue* value)
{
    // The position is aligned before any check, so it may have moved even when the write is
    // refused.
    AlignPosition();
    // A wrap buffer gets here only with size 0, since AlignPosition folds its position otherwise.
    // Without this return its loop below would copy chunks of 0 bytes for ever.
    if (m_position >= m_size && m_kind != BUFFER_GROW)
        return kBufferNoFit;
    if (type < BUFFER_U8 || type > BUFFER_TEXT)
        return kBufferBadType;
    uint8_t local[8];
    const uint8_t* bytes;
    int32_t length;
    if (!EncodeValue(type, value, local, &bytes, &length))
        return kBufferBadType;
    const int64_t end = static_cast<int64_t>(m_position) + length;
    if (end > m_size) {
        if (m_kind == BUFFER_GROW) {
            if (end > kBufferMaxSize)
                return kBufferNoFit;
            // Doubling starts from at least 1: a size of 10 that must reach 45 goes to 20, 40 and
            // then 80.
            int64_t grown = std::max(m_size, 1);
            while (grown < end)
                grown *= 2;
            Resize(static_cast<int32_t>(std::min<int64_t>(grown, kBufferMaxSize)));
            // Resize gives no answer when it refuses, so the size itself shows whether it worked.
            if (end > m_size)
                return kBufferNoFit;
        } else if (m_kind != BUFFER_WRAP) {
            return kBufferNoFit;
        }
    }
    if (m_kind == BUFFER_WRAP) {
        bool wrapped = false;
        int32_t done = 0;
        while (done < length) {
            // A value may straddle the end: 4 bytes at position 6 of 8 go as 2 at 6 and 2 at 0,
            // leaving the position at 2.
            const int32_t chunk = std::min(length - done, m_size - m_position);
            std::memcpy(m_data + m_position, bytes + done, static_cast<size_t>(chunk));
            done += chunk;
            m_position += chunk;
            if (m_position >= m_size) {
                // The position returns to 0 as soon as it reaches the end, and the phase takes
                // over the turn so that later alignment stays on the stream.
                m_position = 0;
                m_wrapPhase = static_cast<int32_t>(Mod(static_cast<int64_t>(m_wrapPhase) + m_size, m_alignment));
                wrapped = true;
            }
        }
        RaiseUsed(wrapped ? m_size : m_position);
        return kBufferOk;
    }
    std::memcpy(m_data + m_position, bytes, static_cast<size_t>(length));
    m_position += length;
    RaiseUsed(m_position);
    return kBufferOk;
}

int32_t IBuffer::WriteArray(int32_t type, const uint8_t* source, int32_t count)
{
    // Raw bytes are stored at the position as it stands, without the alignment step of Write.
    if (type != BUFFER_U8)
        return kBufferNotU8;
    if (source == nullptr || count <= 0)
        return kBufferOk;
    const int64_t end = static_cast<int64_t>(m_position) + count;
    if (end > m_size) {
        // Only a grow buffer can take bytes past its end here. A wrap buffer refuses them as well,
        // and nothing is written in part.
        if (m_kind != BUFFER_GROW || end > kBufferMaxSize)
            return kBufferNoFit;
        // Takes the larger of double the size and the size needed: 25 bytes at position 10 of 10
        // compare 20 with 35 and give 35.
        Resize(static_cast<int32_t>(
            std::min<int64_t>(std::max<int64_t>(2 * static_cast<int64_t>(m_size), end), kBufferMaxSize)));
        if (end > m_size)
            return kBufferNoFit;
    }
    std::memcpy(m_data + m_position, source, static_cast<size_t>(count));
    m_position += count;
    RaiseUsed(m_position);
    return kBufferOk;
}

int32_t IBuffer::Read(int32_t type, RValue* out)
{
    // out holds 0 from the start, which is what an unknown type leaves in it.
    SetReal(out, 0.0);
    AlignPosition();
    if (m_position >= m_size) {
        SetReal(out, kBufferReadOutside);
        return kBufferBadType;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const uint8_t* start = m_data + m_position;
        const size_t available = static_cast<size_t>(m_size - m_position);
        // The search is limited to the buffer, so a string without a NUL ends at the buffer's end,
        // in a wrap buffer too.
        const void* zero = std::memchr(start, 0, available);
        const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start)
                                              : available;
        SetText(out, start, length);
        // The extra 1 steps over the NUL. Without a NUL the position lands one past the end, where
        // the next read of a buffer that does not wrap is refused.
        m_position += static_cast<int32_t>(length) + 1;
        return kBufferOk;
    }
    const int32_t n = Buffer_SizeOfType(type);
    // An unknown type has n = 0, passes this test and is turned away further down without moving
    // the position.
    if (m_kind != BUFFER_WRAP && static_cast<int64_t>(m_position) + n > m_size) {
        SetReal(out, kBufferReadOutside);
        return kBufferBadType;
    }
    uint8_t bytes[8];
    if (m_kind == BUFFER_WRAP) {
        for (int32_t i = 0; i < n; ++i) {
            // Taken byte by byte because the value may run round the end.
            bytes[i] = m_data[m_position++];
            if (m_position >= m_size) {
                m_position = 0;
                m_wrapPhase = static_cast<int32_t>(Mod(static_cast<int64_t>(m_wrapPhase) + m_size, m_alignment));
            }
        }
    } else {
        std::memcpy(bytes, m_data + m_position, static_cast<size_t>(n));
        m_position += n;
    }
    if (n == 0)
        return kBufferBadType;
    DecodeValue(type, bytes, out);
    return kBufferOk;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset)
{
    switch (base) {
    case BUFFER_SEEK_START:
        // The position may be set past the end; reads and writes check it later. Seeking from a
        // fixed point also restarts the alignment phase.
        m_position = std::max(offset, 0);
        m_wrapPhase = 0;
        break;
    case BUFFER_SEEK_RELATIVE:
        if (m_kind == BUFFER_WRAP && m_size > 0) {
            int64_t p = static_cast<int64_t>(m_position) + offset;
            const int64_t a = m_alignment;
            // With size 10, position 2 and offset -5, p is -3, one turn is added and the position
            // becomes 7. The phase goes back by 10 mod 4 = 2 for an alignment of 4, the reverse of
            // what a forward turn does.
            if (p < 0) {
                // Each size added moves the stream start back by one buffer length.
                const int64_t turns = (-p + m_size - 1) / m_size;
                p += turns * m_size;
                m_wrapPhase = static_cast<int32_t>(Mod(m_wrapPhase - turns * Mod(m_size, a), a));
            } else if (p >= m_size) {
                const int64_t turns = p / m_size;
                p -= turns * m_size;
                m_wrapPhase = static_cast<int32_t>(Mod(m_wrapPhase + turns * Mod(m_size, a), a));
            }
            m_position = static_cast<int32_t>(p);
        } else {
            // Stops at 0 going back, but may pass the end going forward.
            m_position = static_cast<int32_t>(
                std::clamp<int64_t>(static_cast<int64_t>(m_position) + offset, 0, INT32_MAX));
        }
        break;
    case BUFFER_SEEK_END:
        // The offset counts back from the end: 3 in a 10-byte buffer gives 7, and more than the
        // size gives 0.
        m_position = m_size - std::min(m_size, std::max(offset, 0));
        m_wrapPhase = 0;
        break;
    default: break;
    }
    return m_position;
}

void IBuffer::Peek(int32_t offset, int32_t type, RValue* out)
{
    // The position is neither used nor moved. Offsets that cannot be read leave out as it was,
    // negative ones even in a wrap buffer.
    if (offset < 0 || m_size <= 0)
        return;
    if (m_kind == BUFFER_WRAP)
        offset = static_cast<int32_t>(Mod(offset, m_size));
    if (offset >= m_size)
        return;
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const uint8_t* start = m_data + offset;
        const size_t available = static_cast<size_t>(m_size - offset);
        const void* zero = std::memchr(start, 0, available);
        SetText(out, start,
                zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : available);
        return;
    }
    const int32_t n = Buffer_SizeOfType(type);
    if (n == 0) {
        SetReal(out, 0.0);
        return;
    }
    uint8_t bytes[8];
    if (m_kind == BUFFER_WRAP) {
        for (int32_t i = 0; i < n; ++i)
            bytes[i] = m_data[(offset + i) % m_size];
    } else {
        // A value that would cross the end is not read in part.
        if (static_cast<int64_t>(offset) + n > m_size)
            return;
        std::memcpy(bytes, m_data + offset, static_cast<size_t>(n));
    }
    DecodeValue(type, bytes, out);
}

void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value)
{
    if (offset < 0 || m_size <= 0)
        return;
    uint8_t local[8];
    const uint8_t* bytes;
    int32_t length;
    if (!EncodeValue(type, value, local, &bytes, &length))
        return;
    if (m_kind == BUFFER_WRAP) {
        int64_t written;
        bool wrapped;
        CopyWithWrap(m_data, m_size, bytes, length, 0, length, offset, true, false, &written, &wrapped);
        const int64_t start = Mod(offset, m_size);
        // The offset is folded in the same way as in the copy, so the end is measured from where
        // the bytes really went.
        RaiseUsed(wrapped ? m_size : start + length);
        return;
    }
    // Poke does not enlarge even a grow buffer: the value fits as a whole or nothing changes.
    if (static_cast<int64_t>(offset) + length > m_size)
        return;
    std::memcpy(m_data + offset, bytes, static_cast<size_t>(length));
    RaiseUsed(static_cast<int64_t>(offset) + length);
}

// ---- Files, codecs and digests -------------------------------------------------------------------

void IBuffer::CopyOut(uint8_t** block, int32_t* size, int32_t offset, int32_t length)
{
    *block = nullptr;
    *size = 0;
    // Works from the used size, not the full size, so bytes beyond the high-water mark are left
    // out.
    if (m_usedSize <= 0 || m_data == nullptr)
        return;
    // An offset past the used bytes falls on the last one. With 10 used, offset 4 and length -1
    // give 6 bytes. The caller must free the block.
    const int32_t start = std::clamp(offset, 0, m_usedSize - 1);
    const int32_t available = m_usedSize - start;
    const int32_t n = length < 0 ? available : std::min(length, available);
    if (n <= 0)
        return;
    *block = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(n), false));
    if (*block == nullptr)
        return;
    std::memcpy(*block, m_data + start, static_cast<size_t>(n));
    *size = n;
}

int32_t IBuffer::CopyIn(const uint8_t* bytes, int32_t length, int32_t sourceOffset, int32_t size,
                        int32_t destinationOffset)
{
    if (bytes == nullptr)
        return 0;
    // The buffer's own kind decides between growing and wrapping, and the source is read once
    // without wrapping. The 1 below says only that bytes was not null.
    Buffer_CopyFromMemory(this, bytes, length, sourceOffset, size, destinationOffset, m_kind == BUFFER_GROW,
                          m_kind == BUFFER_WRAP, false);
    return 1;
}

bool IBuffer::Save(const char* name, int32_t offset, int32_t size)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    uint8_t* block;
    int32_t length;
    CopyOut(&block, &length, offset, size);
    // An empty range is still saved, as a file of length 0, and this byte gives the call a
    // non-null pointer for it.
    static const uint8_t kNothing = 0;
    const bool saved = LoadSave_SaveToSaveArea(name, block != nullptr ? block : &kNothing, static_cast<size_t>(length));
    MM_FREE(block);
    return saved;
}

int32_t IBuffer::Load(const char* name, int32_t sourceOffset, int32_t size, int32_t destinationOffset)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    // Web addresses are not loaded here and count as a failure.
    if (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0)
        return 0;
    size_t length = 0;
    uint8_t* bytes = nullptr;
    // A file in the save area takes precedence over a bundled one of the same name.
    if (LoadSave_ExistsInSaveArea(name))
        bytes = LoadSave_LoadFromSaveArea(name, &length);
    else if (LoadSave_BundleFileExists(name))
        bytes = LoadSave_LoadFromProgramDir(name, &length);
    if (bytes == nullptr)
        return 0;
    // Checked before the length is narrowed to 32 bits for CopyIn.
    if (length > static_cast<size_t>(kBufferMaxSize)) {
        g_DebugConsole->Output("buffer load: %s is too large for a buffer\n", name);
        MM_FREE(bytes);
        return 0;
    }
    CopyIn(bytes, static_cast<int32_t>(length), sourceOffset, size, destinationOffset);
    MM_FREE(bytes);
    return 1;
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t size)
{
    uint8_t* block;
    int32_t length;
    CopyOut(&block, &length, offset, size);
    // A range without bytes encodes as the empty string, and so does a failure further down.
    if (block == nullptr) {
        RValue_SetString(out, "");
        return;
    }
    const size_t textSize = Base64_EncodedSize(length);
    auto* text = static_cast<char*>(MM_ALLOC(textSize, false));
    if (text != nullptr && Base64_Encode(block, length, text, textSize) >= 0)
        RValue_SetString(out, text);
    else
        RValue_SetString(out, "");
    MM_FREE(text);
    MM_FREE(block);
}

int32_t IBuffer::Base64Decode(const char* text, int32_t destinationOffset, int32_t size)
{
    if (text == nullptr)
        return 0;
    const int32_t length = Base64_DecodedLength(text);
    if (length <= 0)
        return 0;
    auto* bytes = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(length), false));
    if (bytes == nullptr)
        return 0;
    // The count really decoded, which may differ from the length reserved, is what gets copied in.
    const int32_t decoded = Base64_Decode(text, length, bytes, false);
    int32_t result = 0;
    if (decoded > 0)
        result = CopyIn(bytes, decoded, 0, size, destinationOffset);
    MM_FREE(bytes);
    return result;
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t size)
{
    MD5Context context;
    MD5Init(&context);
    // The context is fed piece by piece, so a range running round the end digests like one
    // continuous block.
    if (!ForEachDigestPiece(*this, offset, size, [&](const uint8_t* p, size_t n) { MD5Update(&context, p, n); }))
        return;
    uint8_t digest[16];
    MD5Final(digest, &context);
    char text[33];
    MD5_ToText(digest, text);
    RValue_SetString(out, text);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t size)
{
    SHA1Context context;
    SHA1Reset(&context);
    if (!ForEachDigestPiece(*this, offset, size, [&](const uint8_t* p, size_t n) { SHA1Input(&context, p, n); }))
        return;
    SHA1Result(&context);
    char text[41];
    SHA1_ToText(&context, text);
    RValue_SetString(out, text);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t size)
{
    // The register runs on over the pieces; no final inversion, as Crc32_Bytes.
    uint32_t crc = 0xFFFFFFFFu;
    // An empty buffer supplies no piece, so the result is then the start value, 4294967295.
    ForEachDigestPiece(*this, offset, size, [&](const uint8_t* p, size_t n) {
        while (n > 0) {
            // zlib takes the length as an unsigned int, which can be narrower than size_t, so long
            // pieces are split.
            const int32_t chunk = static_cast<int32_t>(std::min<size_t>(n, 1u << 30));
            // zlib's crc32 inverts on entry and on exit, so it continues a register R
            // (kept without inversion) as ~crc32(~R, data).
            crc = ~static_cast<uint32_t>(::crc32(~crc & 0xFFFFFFFFu, p, static_cast<uInt>(chunk)));
            p += chunk;
            n -= static_cast<size_t>(chunk);
        }
    });
    // A double holds every unsigned 32-bit value exactly.
    SetReal(out, static_cast<double>(crc));
}

// ---- Whole-buffer operations ---------------------------------------------------------------------

void IBuffer::Resize(int32_t size)
{
    if (size < 0 || size > kBufferMaxSize)
        return;
    // Readers working in place hold addresses inside the block, so it must not move. The size
    // stays unchanged, which callers that need the room have to check.
    if (m_inPlaceReaders > 0) {
        g_DebugConsole->Output("Buffer is in use by %d sound(s) and cannot be resized\n", m_inPlaceReaders);
        return;
    }
    const int32_t blockSize = size + m_alignment;
    auto* raw = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(blockSize), true));
    if (raw == nullptr)
        return;
    const uintptr_t a = static_cast<uintptr_t>(m_alignment);
    auto* data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + a - 1) & ~(a - 1));
    // The old bytes are copied before their block is freed, and only as many as both sizes hold.
    if (m_data != nullptr)
        std::memcpy(data, m_data, static_cast<size_t>(std::min(m_size, size)));
    if (m_ownsMemory && m_rawBlock != nullptr)
        MM_FREE(m_rawBlock);
    m_rawBlock = raw;
    m_blockSize = blockSize;
    m_data = data;
    m_size = size;
    // Memory that belonged to someone else has been left to its owner; from here on the buffer has
    // a block of its own.
    m_ownsMemory = true;
    // A position that no longer lies inside goes back to the start. Growing from 10 to 20 keeps a
    // position of 10.
    if (m_position >= size) {
        m_position = 0;
        m_wrapPhase = 0;
    }
    m_usedSize = std::min(std::max(m_usedSize, m_position), size);
}

void IBuffer::Copy(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset)
{
    if (destination == nullptr)
        return;
    // The source wraps by this buffer's kind and the destination by its own.
    Buffer_CopyFromMemory(destination, m_data, m_size, sourceOffset, size, destinationOffset,
                          destination->m_kind == BUFFER_GROW || destination->m_size == 0,
                          destination->m_kind == BUFFER_WRAP, m_kind == BUFFER_WRAP);
}

void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t elementLength,
                   bool zeroGaps)
{
    if (m_size <= 0 || m_data == nullptr || type < BUFFER_U8 || type > BUFFER_TEXT)
        return;
    uint8_t local[8];
    const uint8_t* bytes;
    int32_t length;
    if (!EncodeValue(type, value, local, &bytes, &length))
        return;
    // With an element length the values follow one another without gaps and are cut to that
    // length; without one each starts on an alignment boundary.
    const bool packed = elementLength > 0;
    if (packed)
        length = std::min(length, elementLength);
    // An element of no bytes (an empty text) places nothing.
    if (length <= 0)
        return;
    int64_t remaining = size < 0 ? m_size : size;
    int64_t at;
    const bool wrap = m_kind == BUFFER_WRAP;
    if (wrap) {
        // A wrap buffer folds the offset, while the other kinds refuse one outside the buffer and
        // stop at the end.
        at = Mod(offset, m_size);
    } else {
        if (offset < 0 || offset >= m_size)
            return;
        at = offset;
        remaining = std::min<int64_t>(remaining, m_size - at);
    }
    // Writes n bytes (or zeros) at `at`, running round the end of a wrap buffer.
    auto put = [&](const uint8_t* source, int64_t n) {
        while (n > 0) {
            const int64_t chunk = std::min<int64_t>(n, m_size - at);
            if (source != nullptr) {
                std::memcpy(m_data + at, source, static_cast<size_t>(chunk));
                source += chunk;
            } else {
                std::memset(m_data + at, 0, static_cast<size_t>(chunk));
            }
            n -= chunk;
            at += chunk;
            if (at >= m_size) {
                // The mark is raised before `at` goes back to 0; the call after the loop would
                // otherwise see only the small position.
                RaiseUsed(m_size);
                at = 0;
            }
        }
        RaiseUsed(at);
    };
    const int64_t a = packed ? 1 : m_alignment;
    while (remaining > 0) {
        // With alignment 4, position 6 gives (4 - 2) % 4 = 2 and position 8 gives 0. A one-byte
        // value over 10 bytes from 0 thus lands at 0, 4 and 8.
        const int64_t gap = (a - at % a) % a;
        if (gap > 0) {
            const int64_t n = std::min(gap, remaining);
            if (zeroGaps) {
                put(nullptr, n);
            } else {
                // The gap is stepped over and its old bytes stay.
                at += n;
                if (at >= m_size)
                    at -= m_size;
            }
            // Gaps use up the requested size just as elements do.
            remaining -= n;
            continue;
        }
        // A tail shorter than one element is left as it is.
        if (remaining < length)
            break;
        put(bytes, length);
        remaining -= length;
    }
}

uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* length)
{
    *length = 0;
    uint8_t* source;
    int32_t n;
    CopyOut(&source, &n, offset, size);
    if (source == nullptr)
        return nullptr;
    // Room for the larger of two worst-case estimates, as compress fails when its output does not
    // fit.
    const uLong bound = std::max<uLong>(compressBound(static_cast<uLong>(n)),
                                        static_cast<uLong>(n) + static_cast<uLong>(n) / 100 + 12);
    auto* block = static_cast<uint8_t*>(MM_ALLOC(bound, false));
    uLongf written = bound;
    // compress takes the room in `written` and replaces it with the real length. On success the
    // block passes to the caller.
    if (block == nullptr || compress(block, &written, source, static_cast<uLong>(n)) != Z_OK ||
        written > static_cast<uLongf>(kBufferMaxSize)) {
        MM_FREE(block);
        MM_FREE(source);
        return nullptr;
    }
    MM_FREE(source);
    *length = static_cast<int32_t>(written);
    return block;
}

uint8_t* IBuffer::Decompress(int32_t* length)
{
    *length = 0;
    // The whole used part is the input, whatever the position is.
    if (m_data == nullptr || m_usedSize <= 0)
        return nullptr;
    // The zeroed stream makes zlib use its own allocation functions.
    z_stream stream{};
    const int init = inflateInit(&stream);
    if (init != Z_OK) {
        g_DebugConsole->Output("inflateInit failed with error:%d\n", init);
        return nullptr;
    }
    // Output starts with, and grows by, twice the input but at least 8192 bytes: 1000 bytes of
    // input give 8192, 10000 give 20000.
    const int64_t step = std::max<int64_t>(8192, 2 * static_cast<int64_t>(m_usedSize));
    int64_t capacity = std::min<int64_t>(step, kBufferMaxSize);
    auto* out = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(capacity), false));
    if (out == nullptr) {
        inflateEnd(&stream);
        return nullptr;
    }
    stream.next_in = m_data;
    stream.avail_in = static_cast<uInt>(m_usedSize);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity);
    for (;;) {
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK) {
            // Damaged data, or a stream cut short (no input left before its end).
            g_DebugConsole->Output("inflate failed with error:%d %s\n", status,
                                   stream.msg != nullptr ? stream.msg : "");
            inflateEnd(&stream);
            MM_FREE(out);
            return nullptr;
        }
        // inflate has filled the output without reaching the end of the stream, so more room is
        // needed before it can go on.
        if (stream.avail_out == 0) {
            const int64_t grown = capacity + step;
            if (capacity >= kBufferMaxSize) {
                g_DebugConsole->Output("inflate failed with error:%d %s\n", Z_MEM_ERROR,
                                       "output too large for a buffer");
                inflateEnd(&stream);
                MM_FREE(out);
                return nullptr;
            }
            const int64_t newCapacity = std::min<int64_t>(grown, kBufferMaxSize);
            auto* bigger = static_cast<uint8_t*>(MM_REALLOC(out, static_cast<size_t>(newCapacity)));
            // The old block is still held when enlarging fails and has to be freed here.
            if (bigger == nullptr) {
                inflateEnd(&stream);
                MM_FREE(out);
                return nullptr;
            }
            out = bigger;
            // The block may have moved, so the output pointer is set again, just after the
            // `capacity` bytes already filled.
            stream.next_out = out + capacity;
            stream.avail_out = static_cast<uInt>(newCapacity - capacity);
            capacity = newCapacity;
        }
    }
    *length = static_cast<int32_t>(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// ---- Engine-side helpers -------------------------------------------------------------------------

int32_t IBuffer::ReadBlock(void* destination, int32_t elementSize, int32_t count)
{
    // Multiplied in 64 bits so that a large element size and count cannot overflow before the
    // range test.
    int64_t n = static_cast<int64_t>(elementSize) * count;
    if (n <= 0 || destination == nullptr || n > INT32_MAX)
        return 0;
    auto* out = static_cast<uint8_t*>(destination);
    if (m_kind == BUFFER_WRAP) {
        if (m_size <= 0)
            return 0;
        // The position is folded but not aligned. A request longer than the buffer reads round it
        // again and still returns the full count.
        int64_t at = Mod(m_position, m_size);
        int64_t left = n;
        while (left > 0) {
            const int64_t chunk = std::min<int64_t>(left, m_size - at);
            std::memcpy(out, m_data + at, static_cast<size_t>(chunk));
            out += chunk;
            left -= chunk;
            at += chunk;
            if (at >= m_size)
                at = 0;
        }
        m_position = static_cast<int32_t>(at);
        return static_cast<int32_t>(n);
    }
    if (m_position < 0)
        m_position = 0;
    if (m_position >= m_size)
        return 0;
    // Other kinds give what is left: 8 bytes asked for at position 6 of 10 return 4. The result
    // counts bytes, not elements.
    n = std::min<int64_t>(n, m_size - m_position);
    std::memcpy(out, m_data + m_position, static_cast<size_t>(n));
    m_position += static_cast<int32_t>(n);
    return static_cast<int32_t>(n);
}

int32_t IBuffer::WriteBlock(const void* source, int32_t elementSize, int32_t count)
{
    int64_t n = static_cast<int64_t>(elementSize) * count;
    if (n <= 0) {
        // Writing nothing still counts the bytes before the position as used.
        RaiseUsed(m_position);
        return 0;
    }
    if (source == nullptr || n > INT32_MAX)
        return 0;
    const auto* in = static_cast<const uint8_t*>(source);
    if (m_kind == BUFFER_WRAP) {
        if (m_size <= 0)
            return 0;
        int64_t written;
        bool wrapped;
        const int32_t end = CopyWithWrap(m_data, m_size, in, static_cast<int32_t>(n), 0, static_cast<int32_t>(n),
                                         m_position, true, false, &written, &wrapped);
        // The copy returns a position already folded into the buffer, so it can be kept as it is.
        m_position = end;
        RaiseUsed(wrapped ? m_size : end);
        return static_cast<int32_t>(n);
    }
    if (m_position < 0)
        m_position = 0;
    if (m_kind == BUFFER_GROW) {
        const int64_t end = static_cast<int64_t>(m_position) + n;
        if (end > kBufferMaxSize)
            return 0;
        // Grows to exactly the size needed, without the doubling that Write does.
        if (end > m_size)
            Resize(static_cast<int32_t>(end));
        if (end > m_size)
            return 0;
    } else {
        if (m_position >= m_size)
            return 0;
        // Fixed kinds take as much as fits, and the smaller result tells the caller so.
        n = std::min<int64_t>(n, m_size - m_position);
    }
    std::memcpy(m_data + m_position, in, static_cast<size_t>(n));
    m_position += static_cast<int32_t>(n);
    RaiseUsed(m_position);
    return static_cast<int32_t>(n);
}

int32_t IBuffer::WriteString(const char* text)
{
    // A null text is stored as the single byte 4 and a NUL, which keeps it apart from an empty
    // string.
    static const char kNullText[] = {4, 0};
    RValue_SetString(&m_scratch, text != nullptr ? text : kNullText);
    // Goes through the typed Write, so the position is aligned and the NUL is stored.
    const int32_t result = Write(BUFFER_STRING, &m_scratch);
    RValue_Free(&m_scratch);
    m_scratch = RValue_MakeUndefined();
    return result;
}

char* IBuffer::ReadString()
{
    RValue value = RValue_MakeUndefined();
    Read(BUFFER_STRING, &value);
    char* text = nullptr;
    // A read outside the buffer leaves a number here instead of a string, and the result is then
    // null. Otherwise the copy belongs to the caller.
    if (value.Kind() == VALUE_STRING) {
        const char* read = RValue_GetStringText(&value);
        text = String_Duplicate(read != nullptr ? read : "");
    }
    RValue_Free(&value);
    return text;
}

// ---- Buffer_Fast -----------------------------------------------------------------------------------

int32_t Buffer_Fast::Write(int32_t type, const RValue* value)
{
    // Bytes are the only type, so there is no alignment, growing or wrapping to handle.
    if (type != BUFFER_U8)
        return kBufferNotU8;
    if (m_position >= m_size)
        return kBufferNoFit;
    // Only the low 8 bits are kept: 300 stores 44.
    m_data[m_position] = static_cast<uint8_t>(Arg_ToInt32(value - s_valueArgument, s_valueArgument));
    ++m_position;
    RaiseUsed(m_position);
    return kBufferOk;
}

int32_t Buffer_Fast::Read(int32_t type, RValue* out)
{
    // A refused read leaves 0 in out, so a caller must look at the result to tell it from a stored
    // 0.
    SetReal(out, 0.0);
    if (type != BUFFER_U8)
        return kBufferNotU8;
    if (m_position >= m_size)
        return kBufferNoFit;
    *out = RValue_MakeReal(m_data[m_position]);
    ++m_position;
    return kBufferOk;
}

void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* out)
{
    // Set first, so a wrong type or an offset outside gives 0, where the base version may leave
    // out untouched.
    SetReal(out, 0.0);
    if (type == BUFFER_U8 && offset >= 0 && offset < m_size)
        *out = RValue_MakeReal(m_data[offset]);
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, const RValue* value)
{
    if (type != BUFFER_U8 || offset < 0 || offset >= m_size)
        return;
    m_data[offset] = static_cast<uint8_t>(Arg_ToInt32(value - s_valueArgument, s_valueArgument));
    // The byte at `offset` is now used, so the mark must be at least one past it.
    RaiseUsed(static_cast<int64_t>(offset) + 1);
}
