// Bytes from network peers: a loopback peer connects to servers of the running game and sends
// the input, which the engine's sockets then take apart on their own poll (Network_Tick): packets
// after the connect handshake (which the peer answers itself), raw bytes, a WebSocket upgrade
// request with whatever follows it, frames after an upgrade the peer makes itself, and UDP
// datagrams to a plain server and to a socket with reliable datagrams on. The first byte picks
// the way in. The events that result are then processed and freed as a game step does.
#include "FuzzHarness.h"
#include "NetFuzzWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Network/Network.h"
#include "Network/Network_Wire.h"
#include "Code/Async_Queue.h"
#include "support/NetTestPeer.h"

using namespace fuzz;

namespace {

enum Way
{
    kHandshake,
    kRaw,
    kWebSocketUpgrade,
    kWebSocketFrames,
    kUdp,
    kReliableUdp,
    kWayCount
};

struct Targets
{
    int32_t id[kWayCount];
    int32_t port[kWayCount];
};

int32_t PortOf(int32_t id)
{
    zvSocket* socket = SocketTable_SocketOf(id);
    return socket != nullptr ? NetSocket_LocalPort(socket->m_os) : -1;
}

const Targets& TheTargets()
{
    static const Targets targets = [] {
        Targets t{};
        const auto server = [](const char* builtin, int32_t kind) {
            return static_cast<int32_t>(CallReal(builtin, {Real(kind), Real(0), Real(64)}));
        };
        t.id[kHandshake] = server("network_create_server", NST_TCP);
        t.id[kRaw] = server("network_create_server_raw", NST_TCP);
        t.id[kWebSocketUpgrade] = server("network_create_server_raw", NST_WEBSOCKET);
        t.id[kWebSocketFrames] = server("network_create_server_raw", NST_WEBSOCKET);
        t.id[kUdp] = server("network_create_server_raw", NST_UDP);
        // Reliable datagrams are a socket's setting (a server refuses it).
        t.id[kReliableUdp] = static_cast<int32_t>(CallReal("network_create_socket_ext", {Real(NST_UDP), Real(0)}));
        CallVoid("network_set_config", {Real(2), Real(t.id[kReliableUdp])});
        for (int i = 0; i < kWayCount; ++i)
            t.port[i] = PortOf(t.id[i]);
        return t;
    }();
    return targets;
}

void Pump(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        Network_Tick();
        usleep(100);
    }
}

// Reads what the game sends until `enough` says it is all there (a few hundred rounds at most).
std::string ReadUntil(CTestTcpPeer& peer, bool (*enough)(const std::string&))
{
    std::string got;
    for (int round = 0; round < 200 && !enough(got); ++round) {
        Pump(1);
        const std::vector<uint8_t> more = peer.Read(1, 1);
        got.append(more.begin(), more.end());
    }
    return got;
}

// Datagrams from one sending port (the reliable layer keeps a record per peer): the input is
// cut into datagrams, each after a 2-byte little-endian length.
void SendDatagrams(int port, std::string_view bytes)
{
    static const int sender = [] {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        return fd;
    }();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t at = 0;
    for (int count = 0; at < bytes.size() && count < 16; ++count) {
        size_t n = bytes.size() - at;
        if (n >= 2) {
            n = std::min<size_t>(n - 2, uint8_t(bytes[at]) | size_t(uint8_t(bytes[at + 1])) << 8);
            at += 2;
        }
        sendto(sender, bytes.data() + at, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        at += n;
        Pump(2);
    }
    Pump(3);
}

const std::string& UpgradeRequest()
{
    static const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
        Ws_MakeKey(0x0123456789ABCDEFull, 0x0F1E2D3C4B5A6978ull) + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return request;
}

int Run(const uint8_t* data, size_t size)
{
    const Targets& targets = TheTargets();
    Input input(data, size);
    const int way = input.Byte() % kWayCount;
    const std::string_view bytes = input.Rest();
    if (targets.port[way] <= 0)
        return 0;
    if (way == kUdp || way == kReliableUdp) {
        SendDatagrams(targets.port[way], bytes);
        if (way == kReliableUdp)
            ReliableUdp_Reset(); // each input starts with no peer records
    } else {
        CTestTcpPeer peer;
        if (!peer.Connect(targets.port[way]))
            return 0;
        Pump(3); // accepted (the handshake server greets)
        if (way == kHandshake) {
            ReadUntil(peer, [](const std::string& got) { return got.size() >= size_t(kNetGreetingSize); });
            uint8_t answer[kNetAnswerSize];
            Net_MakeAnswer(answer);
            peer.Send(answer, sizeof answer);
            ReadUntil(peer, [](const std::string& got) { return got.size() >= size_t(kNetConfirmSize); });
        } else if (way == kWebSocketFrames) {
            peer.Send(UpgradeRequest());
            ReadUntil(peer, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
        }
        peer.Send(bytes.data(), bytes.size());
        Pump(10);
        peer.Close();
        Pump(5); // the disconnect
    }
    AsyncProcessRequests();
    return 0;
}

std::string Frames()
{
    std::vector<uint8_t> frames;
    const std::string packet = NetPacket("in a frame"), text = "a text message", big(200, 'b');
    Ws_AppendFrame(frames, 2, reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), true, 0x01020304u);
    Ws_AppendFrame(frames, 1, reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, 0x11223344u);
    Ws_AppendFrame(frames, 9, reinterpret_cast<const uint8_t*>("p"), 1, true, 0x55667788u);
    Ws_AppendFrame(frames, 1, reinterpret_cast<const uint8_t*>(big.data()), big.size(), true, 0x99AABBCCu);
    // A message in two frames around a pong.
    std::vector<uint8_t> first;
    Ws_AppendFrame(first, 2, reinterpret_cast<const uint8_t*>("par"), 3, true, 0x0A0B0C0Du);
    first[0] &= 0x7F;
    frames.insert(frames.end(), first.begin(), first.end());
    Ws_AppendFrame(frames, 10, nullptr, 0, true, 0x10203040u);
    Ws_AppendFrame(frames, 0, reinterpret_cast<const uint8_t*>("ts"), 2, true, 0x50607080u);
    const uint8_t code[2] = {0x03, 0xE8};
    Ws_AppendFrame(frames, 8, code, 2, true, 0xDDEEFF00u);
    return std::string(frames.begin(), frames.end());
}

// A datagram after its 2-byte length.
std::string Datagram(const std::string& bytes)
{
    return std::string{char(bytes.size() & 0xFF), char(bytes.size() >> 8)} + bytes;
}

std::string Reliable(uint32_t kind, uint32_t sequence, const std::string& payload)
{
    std::string datagram(kRelyHeaderSize, '\0');
    datagram += payload;
    auto* bytes = reinterpret_cast<uint8_t*>(datagram.data());
    Net_WriteU32(bytes + 4, kind);
    Net_WriteU32(bytes + 8, sequence);
    Rely_Seal(bytes, datagram.size());
    return datagram;
}

void Seeds()
{
    Seed(std::string(1, kHandshake) + NetPacket("hello") + NetPacket(std::string(300, 'x')));
    Seed(std::string(1, kRaw) + "raw bytes of any kind\n" + NetPacket("and a packet"));
    Seed(std::string(1, kWebSocketUpgrade) + UpgradeRequest() + Frames());
    Seed(std::string(1, kWebSocketFrames) + Frames());
    Seed(std::string(1, kUdp) + Datagram("a datagram") + Datagram(NetPacket("a packet")));
    // Reliable datagrams: data (twice, as a repeat would come), a plain one and acknowledgements.
    std::string acks(8, '\0');
    Net_WriteU32(reinterpret_cast<uint8_t*>(acks.data()), 1);
    Net_WriteU32(reinterpret_cast<uint8_t*>(acks.data()) + 4, 7);
    Seed(std::string(1, kReliableUdp) + Datagram(Reliable(RELY_DATA, 1, NetPacket("reliable payload"))) +
         Datagram(Reliable(RELY_DATA, 1, NetPacket("reliable payload"))) + Datagram(Reliable(RELY_PLAIN, 0, "plain")) +
         Datagram(Reliable(RELY_ACKS, 0, acks)));
}

} // namespace

const FuzzTarget g_FuzzTarget = {"network", true, Run, Seeds};
