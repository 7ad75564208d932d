// Reliable datagrams: every data datagram carries a CRC and a sequence id; the receiver drops
// repeats (a ring of the last 255 ids per peer) and acknowledges ids in batches; the sender
// resends what stays unacknowledged.
//
// Acknowledgement datagrams are not acknowledged in turn (two peers would otherwise keep
// acknowledging each other's acknowledgements for ever); instead a repeated data datagram is
// acknowledged again, so a lost acknowledgement only costs one resend. Resends stop after
// kRelyMaxResends attempts, and a peer record with nothing pending is forgotten after
// kRelyPeerIdleUs without traffic.

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Network/Network.h"
#include "Platform/Mutex.h"
#include "Support/Support_Clock.h"

namespace {

constexpr int32_t kRingSize = 255;
constexpr size_t kFlushAt = 254;

struct Peer
{
    std::string host;
    int32_t port = 0;
    int32_t socket = -1;
    uint32_t ring[kRingSize] = {};
    uint8_t write = 0;
    std::vector<uint32_t> pending; // ids to acknowledge
    int64_t lastFlush = 0;
    int64_t lastSeen = 0;
};

struct Resend
{
    uint32_t id;
    std::vector<uint8_t> datagram;
    std::string host;
    int32_t port;
    int32_t socket;
    int64_t sent;
    int32_t tries;
};

std::list<Peer> s_peers;
std::list<Resend> s_resends; // oldest first
uint32_t s_nextId = 1;

// A datagram without any header, straight through the socket of the id.
int32_t SendRaw(int32_t socketId, const char* host, int32_t port, const uint8_t* bytes, int32_t length)
{
    zvSocket* socket = SocketTable_SocketOf(socketId);
    if (socket == nullptr)
        return -1;
    return socket->SendTo(host, port, bytes, length, false);
}

Peer* FindPeer(int32_t socketId, const char* host, int32_t port, bool make)
{
    for (Peer& peer : s_peers) {
        if (peer.socket == socketId && peer.port == port && peer.host == host)
            return &peer;
    }
    if (!make)
        return nullptr;
    Peer& peer = s_peers.emplace_back();
    peer.host = host;
    peer.port = port;
    peer.socket = socketId;
    peer.lastFlush = peer.lastSeen = Clock_GetMicroseconds();
    return &peer;
}

void FlushAcks(Peer& peer)
{
    if (peer.pending.empty())
        return;
    std::vector<uint8_t> datagram(size_t(kRelyHeaderSize) + peer.pending.size() * 4);
    const uint32_t id = s_nextId++;
    Net_WriteU32(datagram.data() + 4, RELY_ACKS);
    Net_WriteU32(datagram.data() + 8, id);
    for (size_t i = 0; i < peer.pending.size(); ++i)
        Net_WriteU32(datagram.data() + kRelyHeaderSize + 4 * i, peer.pending[i]);
    Rely_Seal(datagram.data(), datagram.size());
    SendRaw(peer.socket, peer.host.c_str(), peer.port, datagram.data(), static_cast<int32_t>(datagram.size()));
    peer.pending.clear();
    peer.lastFlush = Clock_GetMicroseconds();
}

// False for a repeat. A repeat is acknowledged again (its first acknowledgement may be lost).
bool MarkReceived(int32_t socketId, const char* host, int32_t port, uint32_t id)
{
    Peer* peer = FindPeer(socketId, host, port, true);
    peer->lastSeen = Clock_GetMicroseconds();
    const bool repeat = std::find(peer->ring, peer->ring + kRingSize, id) != peer->ring + kRingSize;
    if (!repeat) {
        peer->ring[peer->write] = id;
        peer->write = static_cast<uint8_t>((peer->write + 1) % kRingSize);
    }
    if (std::find(peer->pending.begin(), peer->pending.end(), id) == peer->pending.end())
        peer->pending.push_back(id);
    if (peer->pending.size() >= kFlushAt)
        FlushAcks(*peer);
    return !repeat;
}

} // namespace

int32_t ReliableUdp_Send(int32_t id, const char* host, int32_t port, const uint8_t* bytes, int32_t length)
{
    CMutexLock lock(SocketTable_Mutex());
    const uint32_t sequence = s_nextId++;
    std::vector<uint8_t> datagram(size_t(kRelyHeaderSize) + static_cast<size_t>(length));
    Net_WriteU32(datagram.data() + 4, RELY_DATA);
    Net_WriteU32(datagram.data() + 8, sequence);
    if (length > 0)
        std::memcpy(datagram.data() + kRelyHeaderSize, bytes, static_cast<size_t>(length));
    Rely_Seal(datagram.data(), datagram.size());
    const int32_t sent = SendRaw(id, host, port, datagram.data(), static_cast<int32_t>(datagram.size()));
    if (sent < 0)
        return sent;
    s_resends.push_back(Resend{sequence, std::move(datagram), host, port, id, Clock_GetMicroseconds(), 0});
    return sent > kRelyHeaderSize ? sent - kRelyHeaderSize : -4;
}

const uint8_t* ReliableUdp_Receive(int32_t id, const uint8_t* datagram, int32_t length, const char* host, int32_t port,
                                   int32_t* payloadLength)
{
    CMutexLock lock(SocketTable_Mutex());
    *payloadLength = 0;
    if (length < 8)
        return nullptr;
    if (!Rely_CheckCrc(datagram, static_cast<size_t>(length))) {
        g_DebugConsole->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", host, port);
        return nullptr;
    }
    const uint32_t kind = Net_ReadU32(datagram + 4) & 0xFF;
    if (kind == RELY_PLAIN) {
        *payloadLength = length - 8;
        return datagram + 8;
    }
    if (length < kRelyHeaderSize || kind > RELY_ACKS) {
        g_DebugConsole->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", host, port);
        return nullptr;
    }
    const uint32_t sequence = Net_ReadU32(datagram + 8);
    if (kind == RELY_DATA) {
        if (!MarkReceived(id, host, port, sequence)) {
            g_DebugConsole->Output("Already received packet %u from %s:%d\n", sequence, host, port);
            return nullptr;
        }
        *payloadLength = length - kRelyHeaderSize;
        return datagram + kRelyHeaderSize;
    }
    // Acknowledgements: every listed id that this socket still waits on is done.
    if (Peer* peer = FindPeer(id, host, port, false))
        peer->lastSeen = Clock_GetMicroseconds();
    const int32_t count = (length - kRelyHeaderSize) / 4;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t acked = Net_ReadU32(datagram + kRelyHeaderSize + 4 * i);
        for (auto record = s_resends.begin(); record != s_resends.end(); ++record) {
            if (record->id == acked && record->socket == id) {
                s_resends.erase(record);
                break;
            }
        }
    }
    return nullptr;
}

void ReliableUdp_Tick()
{
    CMutexLock lock(SocketTable_Mutex());
    const int64_t now = Clock_GetMicroseconds();
    for (auto peer = s_peers.begin(); peer != s_peers.end();) {
        if (!peer->pending.empty() && now - peer->lastFlush > kRelyAckIntervalUs)
            FlushAcks(*peer);
        if (peer->pending.empty() && now - peer->lastSeen > kRelyPeerIdleUs)
            peer = s_peers.erase(peer);
        else
            ++peer;
    }
    // Each record is looked at once per pass: a resent record goes to the back.
    for (size_t left = s_resends.size(); left > 0 && !s_resends.empty(); --left) {
        Resend& oldest = s_resends.front();
        if (now - oldest.sent <= kRelyResendUs)
            break;
        Resend record = std::move(oldest);
        s_resends.pop_front();
        if (record.tries >= kRelyMaxResends) {
            g_DebugConsole->Output("RELY: packet %u to %s:%d unacknowledged after %d resends, given up\n", record.id,
                                   record.host.c_str(), record.port, record.tries);
            continue;
        }
        const int32_t sent = SendRaw(record.socket, record.host.c_str(), record.port, record.datagram.data(),
                                     static_cast<int32_t>(record.datagram.size()));
        if (sent < 0)
            continue;
        record.sent = now;
        ++record.tries;
        s_resends.push_back(std::move(record));
    }
}

void ReliableUdp_Reset()
{
    CMutexLock lock(SocketTable_Mutex());
    s_peers.clear();
    s_resends.clear();
}

int32_t ReliableUdp_PendingResends()
{
    CMutexLock lock(SocketTable_Mutex());
    return static_cast<int32_t>(s_resends.size());
}

int32_t ReliableUdp_PeerCount()
{
    CMutexLock lock(SocketTable_Mutex());
    return static_cast<int32_t>(s_peers.size());
}
