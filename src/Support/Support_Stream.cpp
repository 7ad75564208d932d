/*
 * Implements a byte stream with one position shared by reading and writing, plus hex conversion
 * and zlib inflation on top of it. A stream either owns a growable buffer or wraps foreign memory,
 * which it neither grows nor frees. Writes first pass through Reserve, while reads are limited by
 * m_capacity, which serves as the end of the readable bytes. ZDecompress cuts a compressed block
 * out of one stream, runs ZStream_Inflate into a second and returns that one rewound.
 */
#include "Base/Common.h"
#include "Support/Support_Stream.h"

#include <zlib.h>

#include <cstring>
#include <limits>

#include "Base/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Sizes and positions are held as int64 but kept within int32, so that Seek can return a position
// as int32 and sums of the two do not overflow.
constexpr int64_t kMaxStreamBytes = std::numeric_limits<int32_t>::max();
constexpr uInt kInflateChunk = 16384;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Limits a position to the int32 range, not to the capacity, so a position may lie past the end of
// the data.
int64_t ClampPosition(int64_t position)
{
    if (position < 0)
        return 0;
    return position > kMaxStreamBytes ? kMaxStreamBytes : position;
}

// zlib's memory comes from the memory manager, zero-filled.
voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    // Keeps the product from wrapping where size_t is only 32 bits wide.
    if (size != 0 && items > std::numeric_limits<size_t>::max() / size)
        return Z_NULL;
    return MM_ALLOC(static_cast<size_t>(items) * size, true);
}

void ZFree(voidpf, voidpf block) { MM_FREE(block); }

} // namespace

CByteStream::CByteStream(int64_t initialCapacity) : m_foreign(false), m_capacity(0), m_position(0), m_buffer(nullptr)
{
    if (initialCapacity > 0 && initialCapacity <= kMaxStreamBytes) {
        m_buffer = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(initialCapacity), true));
        // The capacity is set only once the memory exists. Otherwise the stream starts empty and a
        // later write makes it grow.
        if (m_buffer != nullptr)
            m_capacity = initialCapacity;
    }
}

// Wraps the memory without copying it, so it must outlive the stream or the stream's switch to its
// own buffer in FromHex.
CByteStream::CByteStream(void* buffer, int64_t size)
    : m_foreign(true), m_capacity(0), m_position(0), m_buffer(static_cast<uint8_t*>(buffer))
{
    if (buffer != nullptr && size > 0)
        m_capacity = size > kMaxStreamBytes ? kMaxStreamBytes : size;
}

CByteStream::~CByteStream() { Free(); }

// Being noexcept, a null result makes the new expression yield null without running the
// constructor. The null tests after new in ZDecompress depend on this.
void* CByteStream::operator new(size_t size) noexcept { return MM_ALLOC(size, true); }

void CByteStream::operator delete(void* block) noexcept { MM_FREE(block); }

void CByteStream::Free()
{
    if (!m_foreign)
        MM_FREE(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
}

int32_t CByteStream::Seek(int32_t offset, int origin)
{
    switch (origin) {
    case 0: m_position = ClampPosition(offset); break;
    case 1: m_position = ClampPosition(m_position + offset); break;
    // Origin 2 counts from the capacity, so a negative offset is needed to land inside the data.
    case 2: m_position = ClampPosition(m_capacity + offset); break;
    // An unknown origin leaves the position as it is, and the return value reports it.
    default: break;
    }
    return static_cast<int32_t>(m_position);
}

// Makes room for `needed` bytes from the position on, which may already lie past the end.
bool CByteStream::Reserve(int64_t needed)
{
    if (m_capacity - m_position >= needed)
        return true;
    // Memory the stream does not own is never reallocated.
    if (m_foreign)
        return false;
    // Doubling keeps repeated small writes from reallocating each time. With capacity 8 and
    // position 8, one more byte gives 16, while 20 more give exactly 28.
    int64_t capacity = m_capacity * 2;
    if (m_position + needed >= capacity)
        capacity = m_position + needed;
    if (capacity > kMaxStreamBytes)
        return false;
    void* grown = MM_REALLOC(m_buffer, static_cast<size_t>(capacity));
    if (grown == nullptr)
        return false;
    // The members change only after the growth succeeded, so a refusal leaves the stream as it
    // was.
    m_buffer = static_cast<uint8_t*>(grown);
    m_capacity = capacity;
    return true;
}

// Writes the whole count or nothing, so a result other than count means failure.
int32_t CByteStream::WriteBytes(const void* bytes, int32_t count)
{
    if (bytes == nullptr || count <= 0 || !Reserve(count))
        return 0;
    std::memcpy(m_buffer + m_position, bytes, static_cast<size_t>(count));
    m_position += count;
    return count;
}

// Stores the value low byte first without alignment: the int32 0x01020304 goes out as 04 03 02 01.
template <typename T>
void CByteStream::WriteValue(T value)
{
    // A value is written whole or not at all: a failed growth never writes past the buffer.
    if (!Reserve(sizeof value))
        return;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    for (size_t i = 0; i < sizeof value; ++i)
        m_buffer[m_position + static_cast<int64_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
    m_position += sizeof value;
}

void CByteStream::WriteInt32(int32_t value) { WriteValue(value); }
void CByteStream::WriteInt64(int64_t value) { WriteValue(value); }
void CByteStream::WriteDouble(double value) { WriteValue(value); }

void CByteStream::WriteString(const char* text)
{
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // A text too long for the length word is stored as an empty one, and so is null. WriteBytes
    // then adds nothing, and no zero byte follows the text in the stream.
    const int32_t count = length > static_cast<size_t>(kMaxStreamBytes) ? 0 : static_cast<int32_t>(length);
    WriteInt32(count);
    WriteBytes(text, count);
}

int32_t CByteStream::ReadBytes(void* destination, int32_t count)
{
    // Negative when the position is past the end, which the test below turns into a result of 0.
    // Unlike WriteBytes, a read may deliver fewer bytes than asked for.
    int64_t available = m_capacity - m_position;
    if (available > count)
        available = count;
    if (available <= 0 || destination == nullptr)
        return 0;
    std::memcpy(destination, m_buffer + m_position, static_cast<size_t>(available));
    m_position += available;
    return static_cast<int32_t>(available);
}

// A value cut short by the end gets zeros for its missing high bytes. With only 34 12 left,
// ReadInt32 gives 0x1234.
template <typename T>
T CByteStream::ReadValue()
{
    if (m_position >= m_capacity)
        return T{};
    const int64_t available = m_capacity - m_position;
    const size_t present = available < static_cast<int64_t>(sizeof(T)) ? static_cast<size_t>(available) : sizeof(T);
    uint64_t bits = 0;
    for (size_t i = 0; i < present; ++i)
        bits |= static_cast<uint64_t>(m_buffer[m_position + static_cast<int64_t>(i)]) << (8 * i);
    // Moves by the full size even for a partial value, so the position can end up past the end and
    // later reads give 0.
    m_position = ClampPosition(m_position + static_cast<int64_t>(sizeof(T)));
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t CByteStream::ReadInt32() { return ReadValue<int32_t>(); }
int64_t CByteStream::ReadInt64() { return ReadValue<int64_t>(); }
double CByteStream::ReadDouble() { return ReadValue<double>(); }

void CByteStream::ReadString(char** out)
{
    if (out == nullptr)
        return;
    *out = nullptr;
    // Fewer than 4 bytes left: what remains fills the low bytes of the length.
    uint8_t lengthBytes[4] = {};
    // ReadBytes stops at the end of the data, whereas ReadInt32 would move the position beyond it.
    ReadBytes(lengthBytes, 4);
    const int32_t length = static_cast<int32_t>(
        static_cast<uint32_t>(lengthBytes[0]) | static_cast<uint32_t>(lengthBytes[1]) << 8 |
        static_cast<uint32_t>(lengthBytes[2]) << 16 | static_cast<uint32_t>(lengthBytes[3]) << 24);
    // An empty text therefore comes back as null, not as "".
    if (length <= 0)
        return;
    // A length word cannot make us allocate more than the stream still holds.
    int64_t take = m_capacity - m_position;
    if (take < 0)
        take = 0;
    if (take > length)
        take = length;
    // The block is zero-filled, so its extra byte terminates the text. A length of 10 with 3 bytes
    // left gives a text of 3.
    auto* text = static_cast<char*>(MM_ALLOC(static_cast<size_t>(take) + 1, true));
    if (text == nullptr)
        return;
    ReadBytes(text, static_cast<int32_t>(take));
    *out = text;
}

void CByteStream::ToHex(char** out) const
{
    if (out == nullptr)
        return;
    *out = nullptr;
    // Converts the bytes before the position, that is, what has been written so far, and not the
    // whole capacity.
    const int64_t count = m_position < m_capacity ? m_position : m_capacity;
    if (count <= 0)
        return;
    auto* text = static_cast<char*>(MM_ALLOC(static_cast<size_t>(count) * 2 + 1, false));
    if (text == nullptr)
        return;
    for (int64_t i = 0; i < count; ++i) {
        // High half first: the byte 0x2F becomes "2F".
        text[2 * i] = kHexDigits[m_buffer[i] >> 4];
        text[2 * i + 1] = kHexDigits[m_buffer[i] & 15];
    }
    text[2 * count] = '\0';
    *out = text;
}

void CByteStream::FromHex(const char* hex)
{
    if (hex == nullptr || hex[0] == '\0')
        return;
    // Counts the leading complete pairs, so "1F2" gives one. The second digit is looked at only
    // when the first is valid, which stops the scan at the terminating zero.
    size_t pairs = 0;
    while (Text_HexDigit(hex[2 * pairs]) >= 0 && Text_HexDigit(hex[2 * pairs + 1]) >= 0 &&
           pairs < static_cast<size_t>(kMaxStreamBytes))
        ++pairs;

    // The new buffer is held in a local until it is ready, so a failed allocation returns with the
    // stream's members unchanged.
    uint8_t* buffer;
    if (m_foreign) {
        // The wrapped memory stays untouched: the new contents get a buffer of their own.
        buffer = pairs != 0 ? static_cast<uint8_t*>(MM_ALLOC(pairs, false)) : nullptr;
        if (pairs != 0 && buffer == nullptr)
            return;
        // From here on the stream owns its buffer, and Free must release it.
        m_foreign = false;
    } else if (pairs == 0) {
        MM_FREE(m_buffer);
        buffer = nullptr;
    } else {
        buffer = static_cast<uint8_t*>(MM_REALLOC(m_buffer, pairs));
        if (buffer == nullptr)
            return;
    }
    for (size_t i = 0; i < pairs; ++i)
        buffer[i] = static_cast<uint8_t>(Text_HexDigit(hex[2 * i]) << 4 | Text_HexDigit(hex[2 * i + 1]));
    m_buffer = buffer;
    // The capacity is exactly the decoded size and the position returns to 0, ready for reading.
    // Text without a valid first pair leaves an empty stream.
    m_capacity = static_cast<int64_t>(pairs);
    m_position = 0;
}

// Expects a 4-byte length, low byte first, and then that many bytes of zlib data. The caller owns
// the returned stream; null means failure.
CByteStream* CByteStream::ZDecompress(CByteStream* source)
{
    if (source == nullptr)
        return nullptr;
    const int64_t start = source->m_position;
    int64_t remaining = source->m_capacity - start;
    // Stays 0 when the position is at or past the end, which selects the whole buffer from offset
    // 0 as input below.
    uint32_t length = 0;
    if (remaining > 0) {
        // A length word cut short by the end of the stream is a truncated block.
        if (remaining < 4)
            return nullptr;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<uint32_t>(source->m_buffer[start + i]) << (8 * i);
        remaining -= 4;
        // So is a block that claims more bytes than the stream holds.
        if (length > remaining)
            return nullptr;
        source->m_position = start + 4;
    }

    CByteStream* input;
    if (length != 0) {
        // Wraps the block in place, so deleting input leaves the source's memory alone. The
        // source's position moves past the block before inflating, ready for a block that follows.
        input = new CByteStream(source->m_buffer + source->m_position, length);
        source->m_position += length;
    } else {
        input = new CByteStream(source->m_capacity);
        if (input != nullptr && input->m_capacity == source->m_capacity && source->m_capacity > 0)
            std::memcpy(input->m_buffer, source->m_buffer, static_cast<size_t>(source->m_capacity));
        source->m_position = source->m_capacity;
    }
    if (input == nullptr)
        return nullptr;

    g_DebugConsole->Output("ZDecompressStream %d\n", static_cast<int>(length));
    CByteStream* output = new CByteStream(0);
    // Output received before an error is discarded, so a caller never gets partial data.
    if (output == nullptr || ZStream_Inflate(input, output) != Z_OK) {
        delete output;
        delete input;
        return nullptr;
    }
    g_DebugConsole->Output("Done ZDecompressStream\n");
    delete input;
    // The stream ends where the inflated data ends, not at the slack its growth left behind.
    if (output->m_position < output->m_capacity) {
        if (output->m_position == 0) {
            output->Free();
        } else if (void* fitted = MM_REALLOC(output->m_buffer, static_cast<size_t>(output->m_position))) {
            output->m_buffer = static_cast<uint8_t*>(fitted);
            output->m_capacity = output->m_position;
        }
    }
    // Inflating left the position at the end of the data; the caller reads from the start.
    output->m_position = 0;
    return output;
}

// Feeds the source through zlib in chunks and appends the output at the destination's position.
// Chunks are taken whole, so the source's position may end beyond the compressed data.
int ZStream_Inflate(CByteStream* source, CByteStream* destination)
{
    if (source == nullptr || destination == nullptr)
        return Z_STREAM_ERROR;
    z_stream stream{};
    // The allocators must be set before inflateInit, which already uses them for its own state.
    stream.zalloc = ZAlloc;
    stream.zfree = ZFree;
    stream.opaque = Z_NULL;
    int result = inflateInit(&stream);
    if (result != Z_OK)
        return result;

    Bytef in[kInflateChunk];
    Bytef out[kInflateChunk];
    do {
        const int32_t taken = source->ReadBytes(in, static_cast<int32_t>(kInflateChunk));
        if (taken <= 0)
            break;
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(taken);
        // A full output chunk may mean that more is pending, so inflate runs again before new
        // input is read. Input that expands to 40000 bytes comes out as 16384, 16384 and 7232.
        do {
            stream.next_out = out;
            stream.avail_out = kInflateChunk;
            result = inflate(&stream, Z_NO_FLUSH);
            switch (result) {
            // No preset dictionary is supplied, so a stream that asks for one cannot be decoded.
            case Z_NEED_DICT: result = Z_DATA_ERROR; [[fallthrough]];
            case Z_DATA_ERROR:
            case Z_MEM_ERROR:
            case Z_STREAM_ERROR: inflateEnd(&stream); return result;
            // Z_BUF_ERROR also lands here. It only means that no progress was possible, as when
            // the output ended exactly on a full chunk, and the loop goes on to the next input.
            default: break;
            }
            const int32_t produced = static_cast<int32_t>(kInflateChunk - stream.avail_out);
            // A short write means the destination could not grow. zlib's state is released before
            // this return, as on the other error paths.
            if (produced > 0 && destination->WriteBytes(out, produced) != produced) {
                inflateEnd(&stream);
                return Z_ERRNO;
            }
        } while (stream.avail_out == 0);
    } while (result != Z_STREAM_END);

    inflateEnd(&stream);
    // Running out of input before zlib's end mark leaves another result, so truncated or empty
    // input counts as a data error.
    return result == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}
