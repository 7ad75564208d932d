#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Support/Support_Stream.h"

namespace {

std::vector<uint8_t> Bytes(const CByteStream& stream)
{
    const uint8_t* data = stream.GetBuffer();
    return std::vector<uint8_t>(data, data + stream.GetSize());
}

// The bytes before the position (growth leaves slack after them).
std::vector<uint8_t> Written(const CByteStream& stream)
{
    const uint8_t* data = stream.GetBuffer();
    return std::vector<uint8_t>(data, data + stream.GetPosition());
}

// Test data that compresses to more than one 16 KB input chunk and inflates to many output
// chunks: a noisy half (LCG bytes) and a repetitive half.
std::vector<uint8_t> SampleData(size_t size)
{
    std::vector<uint8_t> data(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = i < size / 2 ? static_cast<uint8_t>(state >> 16) : static_cast<uint8_t>("quillmoor"[i % 9]);
    }
    return data;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, int level = Z_DEFAULT_COMPRESSION)
{
    uLongf size = compressBound(data.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), level), Z_OK);
    out.resize(size);
    return out;
}

void WriteBlock(CByteStream& stream, const std::vector<uint8_t>& block, uint32_t length)
{
    stream.WriteInt32(static_cast<int32_t>(length));
    stream.WriteBytes(block.data(), static_cast<int32_t>(block.size()));
}

} // namespace

TEST(ByteStream, ValuesAreLittleEndianAndReadBack)
{
    CByteStream stream(0);
    stream.WriteInt32(0x12345678);
    EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(stream.GetSize(), 4);
    stream.WriteInt64(-2);
    stream.WriteDouble(-1.5);
    stream.WriteString("abc");
    stream.WriteString(nullptr);
    stream.WriteString("");

    const std::vector<uint8_t> bytes = Written(stream);
    ASSERT_EQ(bytes.size(), 4u + 8 + 8 + 7 + 4 + 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 12),
              (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 20),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF8, 0xBF}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.end()),
              (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0}));

    EXPECT_EQ(stream.Seek(0, 0), 0);
    EXPECT_EQ(stream.ReadInt32(), 0x12345678);
    EXPECT_EQ(stream.ReadInt64(), -2);
    EXPECT_EQ(stream.ReadDouble(), -1.5);
    char* text = nullptr;
    stream.ReadString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    MM_FREE(text);
    stream.ReadString(&text);
    EXPECT_EQ(text, nullptr);
    stream.ReadString(&text);
    EXPECT_EQ(text, nullptr);

    // At the end (the capacity, growth slack included): reads give 0 and leave the position.
    EXPECT_EQ(stream.GetPosition(), 35);
    const int32_t end = stream.Seek(0, 2);
    EXPECT_EQ(end, stream.GetSize());
    EXPECT_EQ(stream.ReadInt32(), 0);
    EXPECT_EQ(stream.ReadDouble(), 0.0);
    EXPECT_EQ(stream.GetPosition(), end);
}

TEST(ByteStream, GrowsByDoublingOrToTheNeed)
{
    CByteStream stream(0);
    EXPECT_EQ(stream.GetBuffer(), nullptr);
    stream.WriteInt32(1);
    EXPECT_EQ(stream.GetSize(), 4);
    stream.WriteInt32(2);
    EXPECT_EQ(stream.GetSize(), 8);
    stream.WriteInt64(3);
    EXPECT_EQ(stream.GetSize(), 16);
    const std::string big(100, 'x');
    EXPECT_EQ(stream.WriteBytes(big.data(), 100), 100);
    EXPECT_EQ(stream.GetSize(), 116);

    // Growing after a seek past the end: the gap reads as zeros.
    CByteStream gap(2);
    gap.Seek(10, 0);
    gap.WriteInt32(-1);
    EXPECT_EQ(gap.GetSize(), 14);
    EXPECT_EQ(Bytes(gap), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    EXPECT_EQ(stream.WriteBytes(nullptr, 4), 0);
    EXPECT_EQ(stream.WriteBytes("x", 0), 0);
    EXPECT_EQ(stream.WriteBytes("x", -1), 0);
}

TEST(ByteStream, SeekOrigins)
{
    CByteStream stream(16);
    struct Case
    {
        int32_t start, offset;
        int origin;
        int32_t expected;
    };
    const Case cases[] = {
        {5, 3, 0, 3},  {5, 3, 1, 8},  {5, -2, 2, 14}, {5, 7, 9, 5},
        {5, -9, 0, 0}, {5, -9, 1, 0}, {5, -20, 2, 0}, {5, 20, 2, 36},
    };
    for (const Case& c : cases) {
        stream.Seek(c.start, 0);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.offset << " from origin " << c.origin;
        EXPECT_EQ(stream.GetPosition(), c.expected);
    }
}

TEST(ByteStream, ShortReadsStopAtTheEnd)
{
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    CByteStream stream(const_cast<uint8_t*>(data), sizeof data);
    uint8_t out[16] = {};
    EXPECT_EQ(stream.ReadBytes(out, 4), 4);
    // Two bytes remain: the value takes them as its low bytes and the rest as zeros.
    EXPECT_EQ(stream.ReadInt32(), 0x0605);
    EXPECT_EQ(stream.ReadInt32(), 0);
    stream.Seek(3, 0);
    EXPECT_EQ(stream.ReadInt64(), 0x060504);
    stream.Seek(4, 0);
    EXPECT_EQ(stream.ReadBytes(out, 16), 2);
    EXPECT_EQ(stream.ReadBytes(out, 16), 0);
    stream.Seek(0, 0);
    EXPECT_EQ(stream.ReadBytes(nullptr, 4), 0);
    EXPECT_EQ(stream.ReadBytes(out, -3), 0);
    EXPECT_EQ(stream.GetPosition(), 0);
}

TEST(ByteStream, ReadStringNeverAllocatesBeyondTheStream)
{
    // A length word far beyond the bytes that follow: only what remains is read.
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0x7F, 'x', 'y', 'z'};
    CByteStream stream(const_cast<uint8_t*>(bytes), sizeof bytes);
    char* text = nullptr;
    stream.ReadString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "xyz");
    uint32_t header[2];
    std::memcpy(header, text - 32, sizeof header);
    EXPECT_EQ(header[1], 4u) << "block size";
    EXPECT_EQ(stream.GetPosition(), 7);
    MM_FREE(text);

    // A length word cut short: the remaining bytes form its low bytes; nothing is left to read.
    const uint8_t cut[] = {5, 0};
    CByteStream shortWord(const_cast<uint8_t*>(cut), sizeof cut);
    shortWord.ReadString(&text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(shortWord.GetPosition(), 2);
    MM_FREE(text);

    // A negative length gives no text.
    CByteStream negative(0);
    negative.WriteInt32(-4);
    negative.WriteBytes("abcd", 4);
    negative.Seek(0, 0);
    negative.ReadString(&text);
    EXPECT_EQ(text, nullptr);
}

TEST(ByteStream, ForeignMemoryIsNeverGrownOrFreed)
{
    uint8_t memory[6] = {9, 9, 9, 9, 9, 9};
    {
        CByteStream stream(memory, sizeof memory);
        EXPECT_TRUE(stream.IsForeign());
        stream.WriteInt32(0x01020304);
        EXPECT_EQ(stream.WriteBytes("abcdef", 6), 0);
        stream.WriteInt32(-1); // two bytes left: nothing is written
        EXPECT_EQ(stream.GetSize(), 6);
        EXPECT_EQ(stream.GetPosition(), 4);
        EXPECT_EQ(stream.WriteBytes("ab", 2), 2);
    }
    EXPECT_EQ(std::vector<uint8_t>(memory, memory + 6), (std::vector<uint8_t>{4, 3, 2, 1, 'a', 'b'}));

    // Replacing the contents of a foreign stream gives it a buffer of its own.
    CByteStream stream(memory, sizeof memory);
    stream.FromHex("A1B2");
    EXPECT_FALSE(stream.IsForeign());
    EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{0xA1, 0xB2}));
    EXPECT_EQ(memory[0], 4);
}

TEST(ByteStream, HexTextForm)
{
    CByteStream stream(0);
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    stream.WriteBytes(bytes, 3);
    char* hex = nullptr;
    stream.ToHex(&hex);
    ASSERT_NE(hex, nullptr);
    EXPECT_STREQ(hex, "00AB7F");
    MM_FREE(hex);
    // Only the bytes before the position.
    stream.Seek(1, 0);
    stream.ToHex(&hex);
    EXPECT_STREQ(hex, "00");
    MM_FREE(hex);
    stream.Seek(0, 0);
    stream.ToHex(&hex);
    EXPECT_EQ(hex, nullptr);

    struct Case
    {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"00ab7fZ9", {0x00, 0xAB, 0x7F}}, {"ABC", {0xAB}}, {"fF10", {0xFF, 0x10}}, {"G0", {}}, {"1", {}},
    };
    for (const Case& c : cases) {
        CByteStream target(8);
        target.Seek(5, 0);
        target.FromHex(c.text);
        EXPECT_EQ(Bytes(target), c.bytes) << c.text;
        EXPECT_EQ(target.GetPosition(), 0) << c.text;
    }

    // An empty or null text leaves the stream as it was.
    CByteStream kept(0);
    kept.WriteInt32(7);
    kept.FromHex("");
    kept.FromHex(nullptr);
    EXPECT_EQ(kept.GetSize(), 4);
    EXPECT_EQ(kept.GetPosition(), 4);

    // Round trip of every byte value.
    CByteStream all(0);
    for (int i = 0; i < 256; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        all.WriteBytes(&b, 1);
    }
    all.ToHex(&hex);
    CByteStream back(0);
    back.FromHex(hex);
    MM_FREE(hex);
    EXPECT_EQ(Bytes(back), Written(all));
}

TEST(ByteStream, InflatesBlocksWithAndWithoutLengthWord)
{
    const std::vector<uint8_t> data = SampleData(200000);
    const std::vector<uint8_t> block = Compress(data);
    ASSERT_GT(block.size(), 16384u * 2);

    // A block between other values: the source moves past exactly the block.
    CByteStream source(0);
    source.WriteInt32(111);
    WriteBlock(source, block, static_cast<uint32_t>(block.size()));
    source.WriteInt32(222);
    source.Seek(4, 0);
    CByteStream* out = CByteStream::ZDecompress(&source);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetPosition(), 0);
    EXPECT_EQ(out->GetSize(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(Bytes(*out), data);
    EXPECT_EQ(source.ReadInt32(), 222);
    delete out;

    // No length word: a source positioned at its end inflates its whole buffer.
    CByteStream raw(static_cast<int64_t>(block.size()));
    raw.WriteBytes(block.data(), static_cast<int32_t>(block.size()));
    out = CByteStream::ZDecompress(&raw);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(*out), data);
    EXPECT_EQ(raw.GetPosition(), raw.GetSize());
    delete out;

    // A length word of 0 also inflates the whole source buffer from its start. A stored block
    // (level 0) of data holding four zero bytes carries them verbatim: point the position there.
    const std::vector<uint8_t> plain = {'h', 'i', 0, 0, 0, 0, '!'};
    const std::vector<uint8_t> stored = Compress(plain, 0);
    CByteStream zeroWord(static_cast<int64_t>(stored.size()));
    zeroWord.WriteBytes(stored.data(), static_cast<int32_t>(stored.size()));
    const uint8_t zeros[4] = {};
    const auto at = std::search(stored.begin(), stored.end(), zeros, zeros + 4);
    ASSERT_NE(at, stored.end());
    zeroWord.Seek(static_cast<int32_t>(at - stored.begin()), 0);
    out = CByteStream::ZDecompress(&zeroWord);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(*out), plain);
    EXPECT_EQ(zeroWord.GetPosition(), zeroWord.GetSize());
    delete out;
}

TEST(ByteStream, BadBlocksGiveNull)
{
    const std::vector<uint8_t> data = SampleData(50000);
    const std::vector<uint8_t> block = Compress(data);

    // The length word claims more bytes than the stream holds: nothing past the end is read and
    // the source is left where it was.
    {
        CByteStream source(0);
        WriteBlock(source, block, static_cast<uint32_t>(block.size()) + 1);
        source.Seek(0, 0);
        EXPECT_EQ(CByteStream::ZDecompress(&source), nullptr);
        EXPECT_EQ(source.GetPosition(), 0);
    }
    {
        CByteStream source(0);
        WriteBlock(source, block, 0xFFFFFFFFu);
        source.Seek(0, 0);
        EXPECT_EQ(CByteStream::ZDecompress(&source), nullptr);
    }
    // A length word cut short by the end of the stream.
    {
        const uint8_t cut[] = {0x10, 0x00};
        CByteStream source(const_cast<uint8_t*>(cut), sizeof cut);
        EXPECT_EQ(CByteStream::ZDecompress(&source), nullptr);
    }
    // A consistent length word over a zlib stream cut in half: the stream never ends.
    {
        const std::vector<uint8_t> half(block.begin(), block.begin() + static_cast<long>(block.size() / 2));
        CByteStream source(0);
        WriteBlock(source, half, static_cast<uint32_t>(half.size()));
        source.Seek(0, 0);
        EXPECT_EQ(CByteStream::ZDecompress(&source), nullptr);
    }
    // Corrupt data, a corrupt header and a length word of 0 in front of the block (the whole
    // buffer then starts with the zero word, which is no zlib header).
    {
        std::vector<uint8_t> corrupt = block;
        for (size_t i = 10; i < corrupt.size(); i += 97)
            corrupt[i] ^= 0x5A;
        CByteStream source(0);
        WriteBlock(source, corrupt, static_cast<uint32_t>(corrupt.size()));
        source.Seek(0, 0);
        EXPECT_EQ(CByteStream::ZDecompress(&source), nullptr);

        std::vector<uint8_t> header = block;
        header[0] = 0x12;
        CByteStream badHeader(0);
        WriteBlock(badHeader, header, static_cast<uint32_t>(header.size()));
        badHeader.Seek(0, 0);
        EXPECT_EQ(CByteStream::ZDecompress(&badHeader), nullptr);

        CByteStream zeroWord(0);
        WriteBlock(zeroWord, block, 0);
        zeroWord.Seek(0, 0);
        EXPECT_EQ(CByteStream::ZDecompress(&zeroWord), nullptr);
    }
    EXPECT_EQ(CByteStream::ZDecompress(nullptr), nullptr);
}

TEST(ByteStream, InflateResultCodes)
{
    const std::vector<uint8_t> data = SampleData(40000);
    const std::vector<uint8_t> block = Compress(data);

    // A destination that cannot take the bytes (foreign memory too small) gives -1.
    CByteStream source(const_cast<uint8_t*>(block.data()), static_cast<int64_t>(block.size()));
    std::vector<uint8_t> small(100);
    CByteStream destination(small.data(), static_cast<int64_t>(small.size()));
    EXPECT_EQ(ZStream_Inflate(&source, &destination), Z_ERRNO);

    // A stream that needs a preset dictionary is a data error.
    z_stream deflater{};
    ASSERT_EQ(deflateInit(&deflater, Z_DEFAULT_COMPRESSION), Z_OK);
    const char dictionary[] = "quillmoor quillmoor";
    ASSERT_EQ(deflateSetDictionary(&deflater, reinterpret_cast<const Bytef*>(dictionary), sizeof dictionary - 1), Z_OK);
    std::vector<uint8_t> withDictionary(deflateBound(&deflater, data.size()));
    deflater.next_in = const_cast<Bytef*>(data.data());
    deflater.avail_in = static_cast<uInt>(data.size());
    deflater.next_out = withDictionary.data();
    deflater.avail_out = static_cast<uInt>(withDictionary.size());
    ASSERT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
    withDictionary.resize(deflater.total_out);
    deflateEnd(&deflater);
    CByteStream needsDictionary(withDictionary.data(), static_cast<int64_t>(withDictionary.size()));
    CByteStream sink(0);
    EXPECT_EQ(ZStream_Inflate(&needsDictionary, &sink), Z_DATA_ERROR);

    // Empty input never reaches the end of a zlib stream.
    CByteStream empty(0);
    EXPECT_EQ(ZStream_Inflate(&empty, &sink), Z_DATA_ERROR);

    CByteStream good(const_cast<uint8_t*>(block.data()), static_cast<int64_t>(block.size()));
    CByteStream inflated(0);
    EXPECT_EQ(ZStream_Inflate(&good, &inflated), Z_OK);
    EXPECT_EQ(Written(inflated), data);
}
