// The wire codecs on byte ranges: cutting streams into packets, WebSocket frames and the
// upgrade, and the reliable-datagram CRC.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Network/Network_Wire.h"

namespace {

// Builds a 12-byte header with the payload behind it. Leaving announced at UINT32_MAX writes the
// payload's true size; another value makes the header claim a length the bytes don't have, so
// Packet("abc", 1000) is 15 bytes long but promises 1012.
std::vector<uint8_t> Packet(const std::string& payload, uint32_t announced = UINT32_MAX)
{
    std::vector<uint8_t> out(12);
    Net_WriteHeader(out.data(), announced == UINT32_MAX ? static_cast<uint32_t>(payload.size()) : announced);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Precondition: at must not exceed bytes.size(), or the iterators run past the end.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Split(const std::vector<uint8_t>& bytes, size_t at)
{
    return {std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at)),
            std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end())};
}

// Cuts the reads in turn; each emitted packet's length.
std::vector<size_t> Cut(const std::vector<std::vector<uint8_t>>& reads, bool* whole = nullptr)
{
    // Lives across all the reads of one call, so a packet begun in one read can be finished by the
    // next. Each call of Cut is thus a stream of its own.
    std::vector<uint8_t> partial;
    std::vector<size_t> out;
    bool ok = true;
    // The call stands to the left of && so that later reads are still cut after one has failed;
    // with ok first, the short circuit would skip them.
    for (const auto& read : reads)
        ok = Net_CutPackets(partial, read.data(), read.size(),
                            [&](const uint8_t*, size_t n) {
                                out.push_back(n);
                                return true;
                            }) &&
             ok;
    if (whole != nullptr)
        *whole = ok;
    return out;
}

} // namespace

TEST(NetWire, StreamsAreCutIntoPacketsByTheirHeaders)
{
    const auto a = Packet("12345678"), b = Packet("ab");
    const std::vector<uint8_t> both = Join({a, b});
    // Packet a takes 12 + 8 = 20 bytes, so a cut at 15 falls three payload bytes after a complete
    // header. The second read then holds the last 5 bytes of a and all 14 of b.
    const std::vector<uint8_t> first(both.begin(), both.begin() + 15), rest(both.begin() + 15, both.end());
    std::vector<uint8_t> debug(12);
    Net_WriteU32(debug.data(), kNetDebugTag);
    Net_WriteU32(debug.data() + 4, kNetDebugWord);
    // Unlike the length in an ordinary header, this word counts the header too: 16 means 12 header
    // bytes and the four 'x' added below.
    Net_WriteU32(debug.data() + 8, 16);
    debug.resize(16, 'x');
    // Copied after the resize, so it keeps all 16 bytes while announcing 0. A cutter that trusted
    // the 0 would never advance.
    std::vector<uint8_t> debugZero = debug;
    Net_WriteU32(debugZero.data() + 8, 0);

    struct Case
    {
        const char* name;
        std::vector<std::vector<uint8_t>> reads;
        std::vector<size_t> packets;
    } cases[] = {
        {"two packets in one read", {both}, {20, 14}},
        {"a packet split over two reads", {first, rest}, {20, 14}},
        {"raw bytes are one packet", {std::vector<uint8_t>(11, 'r')}, {11}},
        {"raw data with the tag is cut by its third word",
         {Join({Packet("xyz"), std::vector<uint8_t>(5, 'q')})},
         {15, 5}},
        {"an empty payload is a 12-byte packet", {Join({Packet(""), Packet(""), Packet("z")})}, {12, 12, 13}},
        {"a debugger packet by its total length", {Join({debug, Packet("k")})}, {16, 13}},
        {"a debugger length of 0 is plain bytes, not a loop", {debugZero}, {16}},
        {"a header split inside its first 12 bytes",
         {Split(Packet("hello"), 5).first, Split(Packet("hello"), 5).second},
         {17}},
        {"11 raw bytes beginning like no header", {{0xDE, 0xC0, 0xAD, 0x00, 1, 2, 3, 4, 5, 6, 7}}, {11}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cut(c.reads), c.packets) << c.name;
}

TEST(NetWire, AnnouncedLengthsBeyondTheLimitAreRefusedNotAwaited)
{
    // Starts as the opposite of the expected result, so that a Cut which never wrote the flag
    // would be noticed.
    bool whole = true;
    EXPECT_TRUE(Cut({Packet("abc", 0xFFFFFFF0u)}, &whole).empty());
    EXPECT_FALSE(whole);
    // Within the limit a long packet is held whole until its bytes arrive.
    whole = false;
    EXPECT_TRUE(Cut({Packet("abc", 1000)}, &whole).empty());
    EXPECT_TRUE(whole);
    // SIZE_MAX is the answer for a refused length, and the 12 header bytes alone are enough to get
    // it.
    EXPECT_EQ(Net_PacketLength(Packet("", kNetMaxPacketLength + 1).data(), 12), SIZE_MAX);
}

TEST(NetWire, WebSocketFramesUseTheShortestLengthFormAndRoundTripMasked)
{
    // The sizes lie on both sides of each change of length form: 125 is the last to fit the second
    // byte, 126 to 65535 take two extra bytes, and 65536 is the first to take eight.
    for (size_t n : {size_t(0), size_t(125), size_t(126), size_t(65535), size_t(65536)}) {
        std::vector<uint8_t> data(n);
        // Since 7 and 256 share no factor, the pattern repeats only every 256 bytes, so a payload
        // shifted by a few bytes doesn't compare equal.
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        for (bool mask : {false, true}) {
            std::vector<uint8_t> frame;
            Ws_AppendFrame(frame, 2, data.data(), n, mask, 0xA1B2C3D4u);
            EXPECT_EQ(frame[0], 0x82);
            // Two fixed bytes, then 0, 2 or 8 of extended length, then 4 of masking key. A masked
            // frame of 126 bytes has a header of 4 + 4 = 8 and is 134 bytes long.
            const size_t header = (n <= 125 ? 2 : n < 65536 ? 4 : 10) + (mask ? 4 : 0);
            EXPECT_EQ(frame.size(), header + n) << n;
            // In these seven bits 126 and 127 aren't lengths but markers for the 16-bit and 64-bit
            // forms, which is why a payload of exactly 126 bytes already needs the longer header.
            EXPECT_EQ(frame[1] & 0x7F, n <= 125 ? n : n < 65536 ? 126u : 127u);
            EXPECT_EQ((frame[1] & 0x80) != 0, mask);
            // Its header delivered byte by byte and the rest at once, the message arrives once
            // and whole.
            WsDecoder decoder;
            std::vector<std::vector<uint8_t>> got;
            const auto on = [&](WsEventKind kind, const uint8_t* bytes, size_t length, int32_t) {
                EXPECT_EQ(kind, WS_MESSAGE);
                got.emplace_back(bytes, bytes + length);
                return true;
            };
            // Two payload bytes are fed singly as well, to cross the border between header and
            // data. With n = 0 the frame ends at its header, so the minimum keeps the loop inside
            // it and the last call passes zero bytes.
            const size_t head = std::min(frame.size(), header + 2);
            for (size_t i = 0; i < head; ++i)
                Ws_Decode(decoder, &frame[i], 1, on);
            Ws_Decode(decoder, frame.data() + head, frame.size() - head, on);
            ASSERT_EQ(got.size(), 1u) << n;
            EXPECT_EQ(got[0], data);
        }
    }
}

TEST(NetWire, WebSocketMessagesInSeveralFramesPingsClosesAndHugeLengths)
{
    // opcode 2 without FIN, then two continuation frames, the last with FIN.
    std::vector<uint8_t> stream = {0x02, 3, 'a', 'b', 'c', 0x00, 2, 'd', 'e', 0x80, 1, 'f', 0x89, 2, 'p', 'g'};
    WsDecoder decoder;
    std::vector<std::string> events;
    Ws_Decode(decoder, stream.data(), stream.size(), [&](WsEventKind kind, const uint8_t* bytes, size_t n, int32_t) {
        events.push_back(std::to_string(kind) + ":" + std::string(reinterpret_cast<const char*>(bytes), n));
        return true;
    });
    // The number before the colon is the event kind, 0 for a message and 1 for a ping. The three
    // fragments give a single event, and only once the one with FIN is in.
    EXPECT_EQ(events, (std::vector<std::string>{"0:abcdef", "1:pg"}));

    events.clear();
    // The close code is big-endian: 0x03E9 is 3 * 256 + 233 = 1001. The complete frame with 'z'
    // behind it must give no event, and the decoder is the one that has just joined the fragments.
    std::vector<uint8_t> close = {0x88, 2, 0x03, 0xE9, 0x82, 1, 'z'};
    Ws_Decode(decoder, close.data(), close.size(), [&](WsEventKind kind, const uint8_t*, size_t, int32_t code) {
        events.push_back(std::to_string(kind) + ":" + std::to_string(code));
        return true;
    });
    EXPECT_EQ(events, (std::vector<std::string>{"2:1001"}));

    // A 64-bit length beyond the limit is refused at once instead of being waited for.
    events.clear();
    WsDecoder fresh;
    // The eight length bytes spell 2^32. Their low 32 bits are zero, so a decoder that narrowed
    // the length too early would take this for an empty message.
    std::vector<uint8_t> huge = {0x82, 127, 0, 0, 0, 1, 0, 0, 0, 0, 'x'};
    Ws_Decode(fresh, huge.data(), huge.size(), [&](WsEventKind kind, const uint8_t*, size_t, int32_t code) {
        events.push_back(std::to_string(kind) + ":" + std::to_string(code));
        return true;
    });
    EXPECT_EQ(events, (std::vector<std::string>{"3:-2"}));
    EXPECT_TRUE(fresh.partial.empty());
}

TEST(NetWire, UpgradeRequestsAreCheckedAndAnsweredAsTheStandardSays)
{
    // This key and its answer are the sample pair of RFC 6455, so the check doesn't depend on the
    // project's own key maker.
    EXPECT_EQ(Ws_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string request = Ws_UpgradeRequest("example.org", 6510, Ws_MakeKey(1, 2));
    EXPECT_EQ(request.substr(0, 40), "GET / HTTP/1.1\r\nHost: example.org:6510\r\n");
    const auto parse = [](const std::string& text) {
        return Ws_ParseUpgradeRequest(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    const WsUpgradeRequest good = parse(request);
    EXPECT_TRUE(good.ok);
    // Base64 turns the 16 bytes of a WebSocket key into 24 characters, padding included.
    EXPECT_EQ(good.key.size(), 24u);
    // Several texts lack more than one thing, which fixes the order of the checks: the h2c request
    // also has no Connection and no key, yet its wrong Upgrade value is what gets reported.
    struct Case
    {
        std::string text;
        const char* reason;
    } cases[] = {
        {"POST / HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
        {"GET / HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", "'Upgrade' is not 'websocket'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n\r\n",
         "'Connection' does not contain 'Upgrade'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "'Sec-WebSocket-Key' was not sent"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n\r\n", "'Connection' was not sent"},
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n\r\n", "'Upgrade' was not sent"},
    };
    for (const Case& c : cases) {
        const WsUpgradeRequest parsed = parse(c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        EXPECT_STREQ(parsed.reason, c.reason) << c.text;
    }
    // The result is the offset just past the blank line, 2 + 4 = 6 here. 0 means that the end
    // hasn't arrived, as below where the last line feed is missing.
    EXPECT_EQ(Ws_HeaderEnd(reinterpret_cast<const uint8_t*>("ab\r\n\r\ncd"), 8), 6u);
    EXPECT_EQ(Ws_HeaderEnd(reinterpret_cast<const uint8_t*>("ab\r\n\r"), 5), 0u);
}

TEST(NetWire, ReliableDatagramsCarryACrcOfEverythingAfterIt)
{
    // The first four bytes stay zero until Rely_Seal, which must come after the other words are
    // written because the CRC covers them.
    std::vector<uint8_t> datagram(16);
    Net_WriteU32(datagram.data() + 4, RELY_DATA);
    Net_WriteU32(datagram.data() + 8, 7);
    Net_WriteU32(datagram.data() + 12, 0x01020304);
    Rely_Seal(datagram.data(), datagram.size());
    EXPECT_TRUE(Rely_CheckCrc(datagram.data(), datagram.size()));
    // One flipped bit in the last word is enough to break the match.
    datagram[13] ^= 1;
    EXPECT_FALSE(Rely_CheckCrc(datagram.data(), datagram.size()));
    EXPECT_FALSE(Rely_CheckCrc(datagram.data(), 7));
}
