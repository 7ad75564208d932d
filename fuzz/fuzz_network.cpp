// Bytes from network peers: a loopback peer connects to servers of the running game and sends
// the input, which the engine's sockets then take apart on their own poll (Network_Tick): packets
// after the connect handshake, raw bytes, a WebSocket upgrade request followed by frames, and
// UDP datagrams (plain and reliable). The first byte picks the server. The events that result
// are then processed and freed as a game step does.
#include "FuzzHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Network/Network.h"
#include "Network/Network_Wire.h"
#include "Run/Run_Async.h"
#include "support/NetTestPeer.h"

using namespace fuzz;

namespace {

enum Server { kHandshake, kRaw, kWebSocket, kUdp, kServerCount };

struct Servers
{
    int32_t id[kServerCount];
    int32_t port[kServerCount];
};

int32_t PortOf(int32_t id)
{
    zvSocket* socket = SocketTable_SocketOf(id);
    return socket != nullptr ? socket->m_port : -1;
}

const Servers& TheServers()
{
    static const Servers servers = [] {
        Servers s{};
        s.id[kHandshake] = static_cast<int32_t>(CallReal("network_create_server", {Real(NST_TCP), Real(0), Real(64)}));
        s.id[kRaw] = static_cast<int32_t>(CallReal("network_create_server_raw", {Real(NST_TCP), Real(0), Real(64)}));
        s.id[kWebSocket] =
            static_cast<int32_t>(CallReal("network_create_server_raw", {Real(NST_WEBSOCKET), Real(0), Real(64)}));
        s.id[kUdp] = static_cast<int32_t>(CallReal("network_create_server_raw", {Real(NST_UDP), Real(0), Real(64)}));
        for (int i = 0; i < kServerCount; ++i)
            s.port[i] = PortOf(s.id[i]);
        return s;
    }();
    return servers;
}

void Pump(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        Network_Tick();
        usleep(100);
    }
}

int Run(const uint8_t* data, size_t size)
{
    const Servers& servers = TheServers();
    Input input(data, size);
    const int which = input.Byte() % kServerCount;
    const std::string_view bytes = input.Rest();
    if (servers.port[which] <= 0)
        return 0;
    if (which == kUdp) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(servers.port[which]));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        close(fd);
        Pump(5);
    } else {
        CTestTcpPeer peer;
        if (!peer.Connect(servers.port[which]))
            return 0;
        Pump(3); // accepted (the handshake server greets)
        peer.Send(bytes.data(), bytes.size());
        Pump(10);
        peer.Close();
        Pump(5); // the disconnect
    }
    AsyncProcessRequests();
    return 0;
}

std::string Packet(const std::string& payload)
{
    std::string out(kNetHeaderSize, '\0');
    Net_WriteHeader(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(payload.size()));
    return out + payload;
}

void Seeds()
{
    uint8_t answer[kNetAnswerSize];
    Net_MakeAnswer(answer);
    Seed(std::string(1, kHandshake) + std::string(reinterpret_cast<char*>(answer), sizeof answer) + Packet("hello") +
         Packet(std::string(300, 'x')));
    Seed(std::string(1, kRaw) + "raw bytes of any kind\n");
    const std::string key = Ws_MakeKey(0x0123456789ABCDEFull, 0x0F1E2D3C4B5A6978ull);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::vector<uint8_t> frames;
    const std::string text = "a text message";
    Ws_AppendFrame(frames, 2, reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, 0x11223344u);
    Ws_AppendFrame(frames, 9, reinterpret_cast<const uint8_t*>("p"), 1, true, 0x55667788u);
    const std::string big(200, 'b');
    Ws_AppendFrame(frames, 1, reinterpret_cast<const uint8_t*>(big.data()), big.size(), true, 0x99AABBCCu);
    Ws_AppendFrame(frames, 8, nullptr, 0, true, 0xDDEEFF00u);
    Seed(std::string(1, kWebSocket) + request + std::string(frames.begin(), frames.end()));
    Seed(std::string(1, kUdp) + "a datagram");
    // A reliable datagram: the header sealed with its CRC, then the payload.
    std::string reliable(kRelyHeaderSize, '\0');
    reliable += "reliable payload";
    Net_WriteU32(reinterpret_cast<uint8_t*>(reliable.data()) + 4, RELY_DATA);
    Rely_Seal(reinterpret_cast<uint8_t*>(reliable.data()), reliable.size());
    Seed(std::string(1, kUdp) + reliable);
}

} // namespace

const FuzzTarget g_FuzzTarget = {"network", true, Run, Seeds};
