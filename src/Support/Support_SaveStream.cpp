/*
 * Writes typed values and texts to a byte stream and reads them back in the same order and widths.
 * The reader's fixed-size reads go through Take, while texts are searched for directly in the
 * stream's buffer and then passed with Seek. Both paths share m_ok: once it is false, later reads
 * leave the position alone, so a caller can test it after a group of reads.
 */
#include "Support/Support_SaveStream.h"

#include <cmath>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Support/Support_Stream.h"

void Save_WriteS16(CByteStream* stream, int16_t value) { stream->WriteBytes(&value, sizeof value); }
void Save_WriteS32(CByteStream* stream, int32_t value) { stream->WriteInt32(value); }
void Save_WriteU32(CByteStream* stream, uint32_t value) { stream->WriteBytes(&value, sizeof value); }
void Save_WriteF32(CByteStream* stream, float value) { stream->WriteBytes(&value, sizeof value); }
void Save_WriteF64(CByteStream* stream, double value) { stream->WriteDouble(value); }
void Save_WriteU64(CByteStream* stream, uint64_t value) { stream->WriteBytes(&value, sizeof value); }

void Save_WriteString(CByteStream* stream, const char* text)
{
    if (text == nullptr)
        text = "";
    // The zero byte is written too, as String and SkipString find the end of a text by it.
    stream->WriteBytes(text, static_cast<int32_t>(std::strlen(text) + 1));
}

int32_t Save_TruncateToInt(double value)
{
    // Written as a negated range test so that NaN, which fails both comparisons, also gives 0. The
    // open lower bound lets -2147483648.5 truncate to -2147483648.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return 0;
    return static_cast<int32_t>(value);
}

int64_t CSaveReader::Remaining() const
{
    // The position can lie past the end after a seek, so a negative difference is held at 0.
    const int64_t left = static_cast<int64_t>(m_stream->GetSize()) - m_stream->GetPosition();
    return left > 0 ? left : 0;
}

bool CSaveReader::Take(void* out, int32_t size)
{
    // Checked beforehand because ReadBytes would deliver a partial value when fewer bytes are
    // left.
    if (!m_ok || Remaining() < size) {
        m_ok = false;
        // The typed readers ignore the result and return their variable, so it must be filled on
        // failure as well.
        std::memset(out, 0, static_cast<size_t>(size));
        return false;
    }
    m_stream->ReadBytes(out, size);
    return true;
}

int16_t CSaveReader::S16()
{
    int16_t value;
    Take(&value, sizeof value);
    return value;
}

int32_t CSaveReader::S32()
{
    int32_t value;
    Take(&value, sizeof value);
    return value;
}

uint32_t CSaveReader::U32()
{
    uint32_t value;
    Take(&value, sizeof value);
    return value;
}

float CSaveReader::F32()
{
    float value;
    Take(&value, sizeof value);
    return value;
}

double CSaveReader::F64()
{
    double value;
    Take(&value, sizeof value);
    return value;
}

uint64_t CSaveReader::U64()
{
    uint64_t value;
    Take(&value, sizeof value);
    return value;
}

char* CSaveReader::String()
{
    if (!m_ok)
        return nullptr;
    const int64_t left = Remaining();
    const uint8_t* start = m_stream->GetBuffer() + m_stream->GetPosition();
    // The search is bounded by the bytes left, so a text lacking its zero byte cannot run beyond
    // the buffer.
    const void* end = left > 0 ? std::memchr(start, 0, static_cast<size_t>(left)) : nullptr;
    if (end == nullptr) {
        m_ok = false;
        return nullptr;
    }
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - start);
    auto* text = static_cast<char*>(MM_ALLOC(length + 1, false));
    if (text == nullptr) {
        m_ok = false;
        return nullptr;
    }
    std::memcpy(text, start, length + 1);
    // Origin 1 moves from the current position: "ab" has length 2 and moves it by 3, past the zero
    // byte.
    m_stream->Seek(static_cast<int32_t>(length + 1), 1);
    return text;
}

bool CSaveReader::SkipString()
{
    if (!m_ok)
        return false;
    const int64_t left = Remaining();
    const uint8_t* start = m_stream->GetBuffer() + m_stream->GetPosition();
    const void* end = left > 0 ? std::memchr(start, 0, static_cast<size_t>(left)) : nullptr;
    if (end == nullptr) {
        m_ok = false;
        return false;
    }
    m_stream->Seek(static_cast<int32_t>(static_cast<const uint8_t*>(end) - start + 1), 1);
    return true;
}

void CSaveReader::Skip(int64_t count)
{
    // A negative count is refused, so Skip cannot move backwards.
    if (!m_ok || count < 0 || Remaining() < count) {
        m_ok = false;
        return;
    }
    m_stream->Seek(static_cast<int32_t>(count), 1);
}

int32_t CSaveReader::Count(int64_t minBytesEach)
{
    const int32_t count = S32();
    // Remaining is measured after the count itself was read. The product is taken in 64 bits: 3
    // items of at least 4 bytes need 12 bytes, so 11 left fails.
    if (!m_ok || count < 0 || static_cast<int64_t>(count) * minBytesEach > Remaining()) {
        m_ok = false;
        return -1;
    }
    return count;
}
