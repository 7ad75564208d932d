#pragma once
// The bytes engine sockets put on the wire and how received bytes are taken apart: the 12-byte
// packet header and the cutting of a stream into packets, the connect handshake's messages, the
// WebSocket upgrade and frames, and the reliable-datagram header. Everything here works on byte
// ranges only (no sockets), so each codec is tested on its own.
//
// Every length read from a peer is checked: a packet or frame promising more than
// kNetMaxPacketLength bytes is refused instead of being waited for, and a packet can never have
// a length that would stop the cutter from moving on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Packet header ------------------------------------------------------------------------------

constexpr uint32_t kNetPacketTag = 0xDEADC0DEu;
constexpr uint32_t kNetDebugTag = 0xBE11C0DEu;
constexpr uint32_t kNetDebugWord = 44;
constexpr int32_t kNetHeaderSize = 12;
// The largest packet (or WebSocket message) a peer may announce.
constexpr uint32_t kNetMaxPacketLength = 64u << 20;

inline uint32_t Net_ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Net_WriteU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void Net_WriteHeader(uint8_t* out, uint32_t payloadLength);

// Cuts a stream into packets. The unfinished tail of one read is kept in `partial` and joined
// with the next. `emit` (bytes, length) returns false to stop (the rest of the read is then
// dropped with the held tail). Returns false when the stream announced a packet beyond the
// limit: what was held and the rest of the read are dropped.
template <typename Emit>
bool Net_CutPackets(std::vector<uint8_t>& partial, const uint8_t* data, size_t length, Emit&& emit);
// The length of the packet at the start of `bytes` (available bytes): 0 when more bytes are
// needed (also for fewer than 12 bytes that begin a header), SIZE_MAX when the announced length
// is beyond the limit.
size_t Net_PacketLength(const uint8_t* bytes, size_t available);

// ---- Handshake ------------------------------------------------------------------------------------

constexpr int32_t kNetGreetingSize = 18;
constexpr int32_t kNetAnswerSize = 16;
constexpr int32_t kNetConfirmSize = 12;
extern const char kNetGreeting[kNetGreetingSize]; // 17 characters and a zero
constexpr uint32_t kNetAnswerWord1 = 0x51AD0C07u, kNetAnswerWord2 = 0x7E11A5EDu;
constexpr uint32_t kNetConfirmWord1 = 0xC0FFA1EDu, kNetConfirmWord2 = 0x0B5E7AC1u;
constexpr const char kNetRefusal[] = "KZ:BYE";

void Net_MakeAnswer(uint8_t out[kNetAnswerSize]);
void Net_MakeConfirm(uint8_t out[kNetConfirmSize]);
bool Net_IsGreeting(const uint8_t* bytes, size_t length);
bool Net_IsAnswer(const uint8_t* bytes, size_t length);
bool Net_IsConfirm(const uint8_t* bytes, size_t length);

// ---- WebSocket ------------------------------------------------------------------------------------

// Appends one frame (FIN set) of the opcode to `out`: masked with the key when `mask` is set.
void Ws_AppendFrame(std::vector<uint8_t>& out, int32_t opcode, const uint8_t* data, size_t length, bool mask,
                    uint32_t key);
// The client's upgrade request for the host text and port, with a 24-character key.
std::string Ws_UpgradeRequest(const char* host, int32_t port, const std::string& key);
// The key: Base64 of 16 bytes (two 64-bit little-endian readings).
std::string Ws_MakeKey(uint64_t first, uint64_t second);
// Sec-WebSocket-Accept for a key.
std::string Ws_AcceptValue(const std::string& key);
// The server's 101 response for a key.
std::string Ws_UpgradeResponse(const std::string& key);

// What the server made of a client's upgrade request.
struct WsUpgradeRequest
{
    bool ok = false;
    std::string key;
    const char* reason = nullptr; // why not, when !ok
};
WsUpgradeRequest Ws_ParseUpgradeRequest(const uint8_t* bytes, size_t length);
// The offset just past the first "\r\n\r\n", or 0 when it has not arrived yet.
size_t Ws_HeaderEnd(const uint8_t* bytes, size_t length);

// Frame decoding state of one socket: the held tail and the message being assembled.
struct WsDecoder
{
    std::vector<uint8_t> partial;
    std::vector<uint8_t> message;
    bool inMessage = false;
};
enum WsEventKind
{
    WS_MESSAGE, // a whole data message
    WS_PING,    // answer with a pong carrying the bytes
    WS_CLOSE,   // closed; code is -1 without a code
    WS_BAD,     // unknown opcode (code) or a length beyond the limit (code -2); the read is dropped
};
// Decodes frames; `on` (kind, bytes, length, code) returns false to stop. The decoder keeps an
// unfinished frame for the next read.
template <typename On>
void Ws_Decode(WsDecoder& decoder, const uint8_t* data, size_t length, On&& on);

// ---- Reliable datagrams ---------------------------------------------------------------------------

constexpr int32_t kRelyHeaderSize = 12;
enum RelyKind : uint32_t
{
    RELY_PLAIN = 0,
    RELY_DATA = 1,
    RELY_ACKS = 2,
};
// Writes the CRC over bytes 4.. into bytes 0..3.
void Rely_Seal(uint8_t* datagram, size_t length);
bool Rely_CheckCrc(const uint8_t* datagram, size_t length);

// ---- Templates ------------------------------------------------------------------------------------

template <typename Emit>
bool Net_CutPackets(std::vector<uint8_t>& partial, const uint8_t* data, size_t length, Emit&& emit)
{
    const uint8_t* cursor = data;
    const uint8_t* end = data + length;
    if (!partial.empty()) {
        partial.insert(partial.end(), data, data + length);
        // Work on a copy of the joined bytes: emit may deliver into anything but this store.
        std::vector<uint8_t> joined;
        joined.swap(partial);
        size_t at = 0;
        while (at < joined.size()) {
            const size_t n = Net_PacketLength(joined.data() + at, joined.size() - at);
            if (n == SIZE_MAX)
                return false;
            if (n == 0)
                break;
            if (!emit(joined.data() + at, n)) {
                at = joined.size();
                break;
            }
            at += n;
        }
        // What is left stays held; the store keeps its capacity for the next read.
        joined.erase(joined.begin(), joined.begin() + static_cast<ptrdiff_t>(at));
        partial.swap(joined);
        return true;
    }
    while (cursor < end) {
        const size_t n = Net_PacketLength(cursor, static_cast<size_t>(end - cursor));
        if (n == SIZE_MAX)
            return false;
        if (n == 0) {
            partial.assign(cursor, end);
            return true;
        }
        if (!emit(cursor, n))
            return true;
        cursor += n;
    }
    return true;
}

template <typename On>
void Ws_Decode(WsDecoder& decoder, const uint8_t* data, size_t length, On&& on)
{
    std::vector<uint8_t> joined;
    joined.swap(decoder.partial);
    joined.insert(joined.end(), data, data + length);
    size_t at = 0;
    while (at < joined.size()) {
        uint8_t* frame = joined.data() + at;
        const size_t left = joined.size() - at;
        if (left < 2)
            break;
        const bool fin = (frame[0] & 0x80) != 0;
        const int32_t opcode = frame[0] & 0x0F;
        const bool masked = (frame[1] & 0x80) != 0;
        uint64_t payload = frame[1] & 0x7F;
        size_t header = 2;
        if (payload == 126) {
            if (left < 4)
                break;
            payload = uint64_t(frame[2]) << 8 | frame[3];
            header = 4;
        } else if (payload == 127) {
            if (left < 10)
                break;
            payload = 0;
            for (int i = 0; i < 8; ++i)
                payload = payload << 8 | frame[2 + i];
            header = 10;
        }
        if (payload > kNetMaxPacketLength) {
            decoder.message.clear();
            decoder.inMessage = false;
            on(WS_BAD, nullptr, size_t{0}, -2);
            return;
        }
        if (masked)
            header += 4;
        if (left < header + payload)
            break;
        uint8_t* body = frame + header;
        if (masked) {
            const uint8_t* key = frame + header - 4;
            for (size_t i = 0; i < payload; ++i)
                body[i] ^= key[i & 3];
        }
        const size_t n = static_cast<size_t>(payload);
        at += header + n;
        if (opcode <= 2) {
            if (fin && opcode != 0 && !decoder.inMessage) {
                if (!on(WS_MESSAGE, body, n, 0))
                    return;
                continue;
            }
            if (opcode != 0) {
                decoder.message.clear();
                decoder.inMessage = true;
            }
            if (decoder.message.size() + n > kNetMaxPacketLength) {
                decoder.message.clear();
                decoder.inMessage = false;
                on(WS_BAD, nullptr, size_t{0}, -2);
                return;
            }
            decoder.message.insert(decoder.message.end(), body, body + n);
            if (fin) {
                std::vector<uint8_t> whole;
                whole.swap(decoder.message);
                decoder.inMessage = false;
                if (!on(WS_MESSAGE, whole.data(), whole.size(), 0))
                    return;
            }
        } else if (opcode == 8) {
            on(WS_CLOSE, body, n, n >= 2 ? int32_t(body[0]) << 8 | body[1] : -1);
            return;
        } else if (opcode == 9) {
            if (!on(WS_PING, body, n, 0))
                return;
        } else if (opcode == 10) {
            // a pong answers nothing
        } else {
            on(WS_BAD, nullptr, left, opcode | int32_t(frame[0]) << 8);
            return;
        }
    }
    // What is left stays held; the store keeps its capacity for the next read.
    joined.erase(joined.begin(), joined.begin() + static_cast<ptrdiff_t>(at));
    decoder.partial.swap(joined);
}
