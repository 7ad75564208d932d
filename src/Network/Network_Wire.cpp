/*
 * Builds and recognises the byte layouts that sockets exchange: packet headers, the connect
 * handshake, the WebSocket upgrade and frames, and the checksum of reliable datagrams.
 * Net_PacketLength steers Net_CutPackets, which asks it before each cut whether to deliver, wait
 * or give up. For WebSockets, the request built from a fresh key is parsed on the other end and
 * answered with a value derived from that key. Nothing here keeps state between calls, so callers
 * hold the buffers.
 */
#include "Network/Network_Wire.h"

#include <algorithm>
#include <cstring>

#include "Support/Support_Hashing.h"

const char kNetGreeting[kNetGreetingSize] = "QUILLMOOR-NET-V01";

void Net_WriteHeader(uint8_t* out, uint32_t payloadLength)
{
    Net_WriteU32(out, kNetPacketTag);
    Net_WriteU32(out + 4, kNetHeaderSize);
    // Only the payload is counted, without the 12 header bytes: 100 payload bytes are written as
    // 100, and Net_PacketLength adds the header back to get 112.
    Net_WriteU32(out + 8, payloadLength);
}

size_t Net_PacketLength(const uint8_t* bytes, size_t available)
{
    if (available >= 12) {
        const uint32_t tag = Net_ReadU32(bytes), word = Net_ReadU32(bytes + 4), third = Net_ReadU32(bytes + 8);
        if (tag == kNetPacketTag && word == uint32_t(kNetHeaderSize)) {
            // The limit is tested before the sum, so no peer can make the cutter hold bytes for a
            // huge packet, and the addition cannot wrap.
            if (third > kNetMaxPacketLength)
                return SIZE_MAX;
            const size_t whole = size_t(kNetHeaderSize) + third;
            return available >= whole ? whole : 0;
        }
        // A debugger packet's third word is its whole length, header included: one shorter than
        // its own header would never move the cut on, so it is taken as plain bytes.
        if (tag == kNetDebugTag && word == kNetDebugWord && third >= uint32_t(kNetHeaderSize)) {
            if (third > kNetMaxPacketLength)
                return SIZE_MAX;
            return available >= third ? third : 0;
        }
        // Neither header matches, so everything available counts as one plain piece; a header
        // further on in the same bytes is not searched for.
        return available;
    }
    // Fewer than 12 bytes that begin a header are the start of a packet split over reads.
    uint8_t header[8];
    Net_WriteU32(header, kNetPacketTag);
    Net_WriteU32(header + 4, kNetHeaderSize);
    // The known start is compared as far as bytes have arrived: 5 bytes against its first 5, but
    // 10 against only 8, since the length word is still incomplete. Zero bytes match too and give
    // 0.
    if (std::memcmp(bytes, header, std::min<size_t>(available, 8)) == 0)
        return 0;
    Net_WriteU32(header, kNetDebugTag);
    Net_WriteU32(header + 4, kNetDebugWord);
    if (std::memcmp(bytes, header, std::min<size_t>(available, 8)) == 0)
        return 0;
    return available;
}

void Net_MakeAnswer(uint8_t out[kNetAnswerSize])
{
    Net_WriteU32(out, kNetAnswerWord1);
    Net_WriteU32(out + 4, kNetAnswerWord2);
    Net_WriteU32(out + 8, kNetAnswerSize);
    Net_WriteU32(out + 12, 0);
}

void Net_MakeConfirm(uint8_t out[kNetConfirmSize])
{
    Net_WriteU32(out, kNetConfirmWord1);
    Net_WriteU32(out + 4, kNetConfirmWord2);
    Net_WriteU32(out + 8, kNetConfirmSize);
}

bool Net_IsGreeting(const uint8_t* bytes, size_t length)
{
    return bytes != nullptr && length >= size_t(kNetGreetingSize) &&
           std::memcmp(bytes, kNetGreeting, size_t(kNetGreetingSize)) == 0;
}

bool Net_IsAnswer(const uint8_t* bytes, size_t length)
{
    return length >= 12 && Net_ReadU32(bytes) == kNetAnswerWord1 && Net_ReadU32(bytes + 4) == kNetAnswerWord2 &&
           Net_ReadU32(bytes + 8) == uint32_t(kNetAnswerSize);
}

bool Net_IsConfirm(const uint8_t* bytes, size_t length)
{
    return length >= 12 && Net_ReadU32(bytes) == kNetConfirmWord1 && Net_ReadU32(bytes + 4) == kNetConfirmWord2 &&
           Net_ReadU32(bytes + 8) == uint32_t(kNetConfirmSize);
}

// ---- WebSocket ------------------------------------------------------------------------------------

void Ws_AppendFrame(std::vector<uint8_t>& out, int32_t opcode, const uint8_t* data, size_t length, bool mask,
                    uint32_t key)
{
    out.push_back(uint8_t(0x80 | (opcode & 0x0F)));
    const uint8_t maskBit = mask ? 0x80 : 0;
    // The second byte holds lengths up to 125 itself; 126 there announces two length bytes and 127
    // eight, highest first. A length of 200 is sent as 126, 0x00, 0xC8.
    if (length <= 125) {
        out.push_back(uint8_t(maskBit | length));
    } else if (length < 65536) {
        out.push_back(uint8_t(maskBit | 126));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(length));
    } else {
        out.push_back(uint8_t(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(uint8_t(uint64_t(length) >> shift));
    }
    // The lowest byte goes first: the key 0x04030201 is sent as 01 02 03 04, the order in which
    // Ws_Decode applies it.
    const uint8_t keyBytes[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
    if (mask)
        out.insert(out.end(), keyBytes, keyBytes + 4);
    // The vector may already hold earlier frames, so masking starts from here. It changes the copy
    // and leaves the caller's data as it was.
    const size_t start = out.size();
    out.insert(out.end(), data, data + length);
    if (mask) {
        for (size_t i = 0; i < length; ++i)
            out[start + i] ^= keyBytes[i & 3];
    }
}

std::string Ws_MakeKey(uint64_t first, uint64_t second)
{
    uint8_t raw[16];
    for (int i = 0; i < 8; ++i) {
        raw[i] = uint8_t(first >> (8 * i));
        raw[8 + i] = uint8_t(second >> (8 * i));
    }
    char text[32];
    Base64_Encode(raw, 16, text, sizeof text);
    return text;
}

std::string Ws_UpgradeRequest(const char* host, int32_t port, const std::string& key)
{
    std::string request = "GET / HTTP/1.1\r\nHost: ";
    request += host != nullptr ? host : "";
    request += ":" + std::to_string(port) + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    request += key;
    request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return request;
}

std::string Ws_AcceptValue(const std::string& key)
{
    // The WebSocket standard fixes this text. The client repeats the calculation with its own key
    // and compares, so one changed character breaks the handshake.
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, joined.data(), joined.size());
    SHA1Result(&context);
    uint8_t digest[20];
    for (int i = 0; i < 5; ++i) {
        // Digest words are laid out highest byte first, as SHA-1 defines; host order would give a
        // different Base64 text on little-endian machines.
        digest[4 * i] = uint8_t(context.messageDigest[i] >> 24);
        digest[4 * i + 1] = uint8_t(context.messageDigest[i] >> 16);
        digest[4 * i + 2] = uint8_t(context.messageDigest[i] >> 8);
        digest[4 * i + 3] = uint8_t(context.messageDigest[i]);
    }
    char text[32];
    Base64_Encode(digest, 20, text, sizeof text);
    return text;
}

std::string Ws_UpgradeResponse(const std::string& key)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           Ws_AcceptValue(key) + "\r\n\r\n";
}

size_t Ws_HeaderEnd(const uint8_t* bytes, size_t length)
{
    // Adding 4 to i, not subtracting it from length, keeps inputs shorter than 4 bytes from
    // wrapping. The smallest hit is 4, so 0 can mean not found.
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (bytes[i] == '\r' && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n')
            return i + 4;
    }
    return 0;
}

WsUpgradeRequest Ws_ParseUpgradeRequest(const uint8_t* bytes, size_t length)
{
    WsUpgradeRequest out;
    if (length < 4 || std::memcmp(bytes, "GET", 3) != 0) {
        out.reason = "first packet isn't a HTTP request";
        return out;
    }
    bool upgrade = false, connection = false, key = false;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        const std::string line(reinterpret_cast<const char*>(bytes) + at, end - at);
        if (end < length && bytes[end] == '\r' && end + 1 < length && bytes[end + 1] == '\n')
            at = end + 2;
        else
            at = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (name == "Upgrade") {
            if (value.compare(0, 9, "websocket") != 0) {
                out.reason = "'Upgrade' is not 'websocket'";
                return out;
            }
            upgrade = true;
        } else if (name == "Connection") {
            if (value.find("Upgrade") == std::string::npos) {
                out.reason = "'Connection' does not contain 'Upgrade'";
                return out;
            }
            connection = true;
        } else if (name == "Sec-WebSocket-Key") {
            out.key = value;
            key = true;
        }
    }
    // When several fields are absent the reason names just one: the key before Connection, and
    // Connection before Upgrade.
    if (!key)
        out.reason = "'Sec-WebSocket-Key' was not sent";
    else if (!connection)
        out.reason = "'Connection' was not sent";
    else if (!upgrade)
        out.reason = "'Upgrade' was not sent";
    else
        out.ok = true;
    return out;
}

// ---- Reliable datagrams ---------------------------------------------------------------------------

void Rely_Seal(uint8_t* datagram, size_t length)
{
    // Must run after everything from byte 4 on is written, since a later change makes
    // Rely_CheckCrc fail. The length must be at least 4, or the subtraction wraps.
    Net_WriteU32(datagram, Crc32_Bytes(datagram + 4, static_cast<int32_t>(length - 4)));
}

bool Rely_CheckCrc(const uint8_t* datagram, size_t length)
{
    return length >= 8 && Net_ReadU32(datagram) == Crc32_Bytes(datagram + 4, static_cast<int32_t>(length - 4));
}
