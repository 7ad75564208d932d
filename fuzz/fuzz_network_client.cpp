// Bytes from the servers a game's own sockets connect to: the game connects (asynchronously, as
// network_set_config(1) makes every connect) to a loopback listener of the target, which answers
// as a server would and then sends the input: after the engine's handshake (TCP or inside
// WebSocket frames), after a plain connect, after a WebSocket upgrade, or in place of the upgrade
// response (the input is then the response and what follows it). The first byte picks the way.
// The socket's own poll (Network_Tick) takes the bytes apart; the socket is destroyed after each
// input and the events are processed and freed as a game step does.
#include "FuzzHarness.h"
#include "NetFuzzWire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "Network/Network.h"
#include "Network/Network_Wire.h"
#include "Code/Async_Queue.h"

using namespace fuzz;

namespace {

enum Way
{
    kHandshake,
    kRaw,
    kWebSocket,
    kWebSocketHandshake,
    kUpgradeResponse,
    kWayCount
};

int Listener(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("fuzz: the loopback listener");
        std::exit(2);
    }
    *port = ntohs(address.sin_port);
    return fd;
}

void Pump(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        Network_Tick();
        usleep(100);
    }
}

// The game's side, read while its socket is pumped, until `enough` or a few hundred rounds.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& enough)
{
    std::string got;
    for (int round = 0; round < 200 && !enough(got); ++round) {
        Pump(1);
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n > 0)
            got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

void SendAll(int fd, std::string_view bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        pollfd out{fd, POLLOUT, 0};
        if (poll(&out, 1, 100) <= 0)
            return;
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
        Pump(1);
    }
}

// A server's frame: unmasked, FIN set.
std::string ServerFrame(int opcode, const uint8_t* bytes, size_t length)
{
    std::vector<uint8_t> frame;
    Ws_AppendFrame(frame, opcode, bytes, length, false, 0);
    return std::string(frame.begin(), frame.end());
}

const char kUpgradeAnswer[] = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

int Run(const uint8_t* data, size_t size)
{
    static int port = 0;
    static const int listener = Listener(&port);
    static const bool configured = [] {
        CallVoid("network_set_config", {Real(1), Real(1)});
        return true;
    }();
    (void)configured;
    Input input(data, size);
    const int way = input.Byte() % kWayCount;
    const std::string_view bytes = input.Rest();
    const bool webSocket = way == kWebSocket || way == kWebSocketHandshake || way == kUpgradeResponse;
    const bool handshake = way == kHandshake || way == kWebSocketHandshake;
    const int32_t id = static_cast<int32_t>(
        CallReal("network_create_socket", {Real(webSocket ? NST_WEBSOCKET : NST_TCP)}));
    if (id < 0)
        return 0;
    CallVoid(handshake ? "network_connect_async" : "network_connect_raw_async",
             {Real(id), Text("127.0.0.1"), Real(port)});
    int fd = -1;
    for (int round = 0; round < 200 && fd < 0; ++round) {
        pollfd in{listener, POLLIN, 0};
        if (poll(&in, 1, 1) == 1)
            fd = accept(listener, nullptr, nullptr);
        Pump(1);
    }
    if (fd >= 0) {
        if (webSocket)
            ReadUntil(fd, [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
        if (way == kUpgradeResponse) {
            SendAll(fd, bytes);
        } else {
            if (webSocket)
                SendAll(fd, kUpgradeAnswer);
            if (handshake) {
                uint8_t confirm[kNetConfirmSize];
                Net_MakeConfirm(confirm);
                const auto* greeting = reinterpret_cast<const uint8_t*>(kNetGreeting);
                SendAll(fd, webSocket ? ServerFrame(2, greeting, kNetGreetingSize)
                                      : std::string(kNetGreeting, kNetGreetingSize));
                // The answer: 16 bytes, inside a masked frame on a WebSocket.
                const size_t answer = webSocket ? 2 + 4 + kNetAnswerSize : kNetAnswerSize;
                ReadUntil(fd, [answer](const std::string& got) { return got.size() >= answer; });
                SendAll(fd, webSocket ? ServerFrame(2, confirm, kNetConfirmSize)
                                      : std::string(reinterpret_cast<const char*>(confirm), kNetConfirmSize));
            }
            Pump(3);
            SendAll(fd, bytes);
        }
        Pump(10);
        close(fd);
        Pump(3);
    }
    CallVoid("network_destroy", {Real(id)});
    AsyncProcessRequests();
    return 0;
}

std::string Frames(bool close = true)
{
    std::string frames;
    const std::string packet = NetPacket("in a frame"), text = "a text message";
    frames += ServerFrame(2, reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    frames += ServerFrame(1, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    frames += ServerFrame(9, reinterpret_cast<const uint8_t*>("p"), 1);
    std::string first = ServerFrame(2, reinterpret_cast<const uint8_t*>("par"), 3);
    first[0] = static_cast<char>(first[0] & 0x7F);
    frames += first + ServerFrame(0, reinterpret_cast<const uint8_t*>("ts"), 2);
    const uint8_t code[2] = {0x03, 0xE8};
    if (close)
        frames += ServerFrame(8, code, 2);
    return frames;
}

void Seeds()
{
    Seed(std::string(1, kHandshake) + NetPacket("hello") + NetPacket(std::string(300, 'x')));
    Seed(std::string(1, kRaw) + "raw bytes\n" + NetPacket("a packet"));
    Seed(std::string(1, kWebSocket) + Frames());
    Seed(std::string(1, kWebSocketHandshake) + Frames());
    Seed(std::string(1, kUpgradeResponse) + kUpgradeAnswer + Frames(false));
    Seed(std::string(1, kUpgradeResponse) + "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n");
}

} // namespace

const FuzzTarget g_FuzzTarget = {"network_client", true, Run, Seeds};
