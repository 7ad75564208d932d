// Sockets and servers made by the network_* built-ins, on real loopback sockets: connects with
// and without the handshake, packets, raw bytes, datagrams, reliable datagrams through a lossy
// relay, WebSocket servers and clients, and the keys of every event they post.
#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "NetFixture.h"
#include "Support/Support_Clock.h"
#include "support/NetTestPeer.h"
#include "support/OutputCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A plain listening socket on the loopback address; the port in *port.
int PlainListener(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

int32_t TcpServer(bool raw, int max = 8, int kind = 0)
{
    return static_cast<int32_t>(NetTest::Real(raw ? "network_create_server_raw" : "network_create_server",
                                              {NetTest::N(kind), NetTest::N(0), NetTest::N(max)}));
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

} // namespace

class NetSocket : public NetTest
{
};

TEST_F(NetSocket, AHandshakeConnectExchangesPacketsAndEveryEventCarriesItsKeys)
{
    const int32_t server = TcpServer(false);
    ASSERT_GE(server, 0);
    const int32_t port = PortOf(server);
    const int32_t client = static_cast<int32_t>(Real("network_create_socket", {N(0)}));
    ASSERT_GE(client, 0);
    EXPECT_EQ(Real("network_connect", {N(client), S("127.0.0.1"), N(port)}), 0);
    // The server announced the client once its answer was checked.
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 1; }));
    const NetEvent connect = EventsOfType(1)[0];
    const int32_t accepted = std::stoi(connect.at("socket"));
    EXPECT_EQ(connect.at("id"), std::to_string(server));
    EXPECT_EQ(connect.at("port"), std::to_string(port));
    EXPECT_EQ(connect.at("ip"), "127.0.0.1");
    EXPECT_NE(connect.at("other_port"), "0");

    // A packet of 10 bytes puts 22 on the wire and arrives as 10 with the client's id.
    const int32_t buffer = BufferOf("0123456789");
    EXPECT_EQ(Real("network_send_packet", {N(client), N(buffer), N(10)}), 22);
    // A size beyond the buffer sends only the buffer's bytes.
    EXPECT_EQ(Real("network_send_packet", {N(client), N(buffer), N(1000)}), 22);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(3).size() == 2; }));
    for (const NetEvent& data : EventsOfType(3)) {
        EXPECT_EQ(data.at("id"), std::to_string(accepted));
        EXPECT_EQ(data.at("size"), "10");
        EXPECT_EQ(BufferText(data), "0123456789");
        EXPECT_EQ(data.at("ip"), "127.0.0.1");
        EXPECT_EQ(data.at("port"), std::to_string(port));
    }
    // The server's client answers with raw bytes; the client's data event names its server.
    EXPECT_EQ(Real("network_send_raw", {N(accepted), N(BufferOf("pong")), N(4)}), 4);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(3).size() == 3; }));
    const NetEvent back = EventsOfType(3)[2];
    EXPECT_EQ(back.at("id"), std::to_string(client));
    EXPECT_EQ(BufferText(back), "pong");
    EXPECT_EQ(back.at("port"), std::to_string(port));

    // The client goes: the server posts the disconnect with the same keys as the connect.
    Call("network_destroy", {N(client)});
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(2).size() == 1; }));
    const NetEvent gone = EventsOfType(2)[0];
    for (const char* key : {"id", "socket", "port", "other_port", "ip"})
        EXPECT_EQ(gone.at(key), connect.at(key)) << key;
    EXPECT_EQ(SocketTable_Get(accepted), nullptr);
    EXPECT_TRUE(EventsOfType(4).empty());
}

TEST_F(NetSocket, RawServersAnnounceAtAcceptAndPeersCannotMakeThemTrustLengths)
{
    const int32_t server = TcpServer(true);
    ASSERT_GE(server, 0);
    CTestTcpPeer peer;
    ASSERT_TRUE(peer.Connect(PortOf(server)));
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 1; }));
    const int32_t accepted = std::stoi(EventsOfType(1)[0].at("socket"));

    // Two packets in one write give two events; a packet split over writes gives one.
    std::vector<uint8_t> two(12);
    Net_WriteHeader(two.data(), 3);
    two.insert(two.end(), {'a', 'b', 'c'});
    two.insert(two.end(), two.begin(), two.end());
    ASSERT_TRUE(peer.Send(two.data(), two.size()));
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(3).size() == 2; }));
    ASSERT_TRUE(peer.Send(two.data(), 7));
    PumpFor(30);
    ASSERT_TRUE(peer.Send(two.data() + 7, 8));
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(3).size() == 3; }));
    EXPECT_EQ(BufferText(EventsOfType(3)[2]), "abc");

    // A header promising 4 GB is not waited for, and nothing behind it is taken for packets: the
    // connection ends with its disconnect event and no further data event.
    std::vector<uint8_t> lie(12);
    Net_WriteHeader(lie.data(), 0xFFFFFFF0u);
    lie.insert(lie.end(), two.begin(), two.end());
    COutputCapture out(STDOUT_FILENO);
    ASSERT_TRUE(peer.Send(lie.data(), lie.size()));
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(2).size() == 1; }));
    PumpFor(30);
    const std::string said = out.Finish();
    EXPECT_EQ(EventsOfType(3).size(), 3u);
    EXPECT_EQ(SocketTable_Get(accepted), nullptr);
    EXPECT_TRUE(peer.WaitClosed(1000));
    EXPECT_NE(said.find("a packet announced more than 67108864 bytes; the connection is closed"), std::string::npos)
        << said;

    // A peer that closes is announced once.
    CTestTcpPeer other;
    ASSERT_TRUE(other.Connect(PortOf(server)));
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 2; }));
    other.Close();
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(2).size() == 2; }));
    PumpFor(30);
    EXPECT_EQ(EventsOfType(2).size(), 2u);
}

TEST_F(NetSocket, FullServersRefuseAndWrongAnswersAreDroppedWithoutEvents)
{
    const int32_t server = TcpServer(false, 1);
    const int32_t port = PortOf(server);
    const int32_t first = static_cast<int32_t>(Real("network_create_socket", {N(0)}));
    ASSERT_EQ(Real("network_connect", {N(first), S("localhost"), N(port)}), 0);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 1; }));
    // The second is refused with the refusal text and its connect fails at once.
    const int32_t second = static_cast<int32_t>(Real("network_create_socket", {N(0)}));
    EXPECT_LT(Real("network_connect", {N(second), S("127.0.0.1"), N(port)}), 0);
    EXPECT_EQ(SocketTable_Get(server)->server->m_clientCount, 1);
    Call("network_destroy", {N(first)});
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(2).size() == 1; }));

    // A peer answering the greeting wrongly is dropped without any event.
    CTestTcpPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    PumpUntil([&] { return false; }, 30);
    const std::vector<uint8_t> greeting = peer.Read(18, 1000);
    ASSERT_EQ(greeting.size(), 18u);
    EXPECT_TRUE(Net_IsGreeting(greeting.data(), greeting.size()));
    ASSERT_TRUE(peer.Send(std::string(16, 'x')));
    bool closed = false;
    PumpUntil([&] { return closed = peer.WaitClosed(1); }, 2000);
    EXPECT_TRUE(closed);
    EXPECT_EQ(EventsOfType(1).size(), 1u);
    EXPECT_EQ(EventsOfType(2).size(), 1u);
    EXPECT_EQ(SocketTable_Get(server)->server->m_clientCount, 0);
}

TEST_F(NetSocket, RefusedConnectsFailAtOnceAndAsyncConnectsReportTheirResults)
{
    // A port nobody listens on, held bound for the whole case: a port freed by destroying a server
    // could be taken by another test's server (or a connection's local end) meanwhile.
    const CClosedLoopbackPort dead;
    ASSERT_NE(dead.Port(), 0);
    const int32_t deadPort = dead.Port();

    const int32_t socket = static_cast<int32_t>(Real("network_create_socket", {N(0)}));
    const int64_t start = Clock_GetMicroseconds();
    EXPECT_EQ(Real("network_connect_raw", {N(socket), S("127.0.0.1"), N(deadPort)}), -1);
    EXPECT_LT(Clock_GetMicroseconds() - start, 2000000);
    EXPECT_TRUE(Events().empty());

    // Asynchronous: the id at once, then exactly one result event, failed, long before the
    // connect time-out.
    EXPECT_EQ(Real("network_connect_raw_async", {N(socket), S("127.0.0.1"), N(deadPort)}), socket);
    EXPECT_TRUE(Events().empty());
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(4).size() == 1; }, 3000));
    EXPECT_EQ(EventsOfType(4)[0].at("succeeded"), "0");
    PumpFor(30);
    EXPECT_EQ(EventsOfType(4).size(), 1u);

    // A reachable server with the handshake: one event, succeeded, after the handshake.
    const int32_t server = TcpServer(false);
    EXPECT_EQ(Real("network_connect_async", {N(socket), S("127.0.0.1"), N(PortOf(server))}), socket);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(4).size() == 2; }));
    const NetEvent result = EventsOfType(4)[1];
    EXPECT_EQ(result.at("succeeded"), "1");
    EXPECT_EQ(result.at("socket"), std::to_string(socket));
    EXPECT_EQ(result.at("id"), std::to_string(socket));
    EXPECT_EQ(result.at("ip"), "127.0.0.1");
    EXPECT_EQ(result.at("port"), std::to_string(PortOf(server)));
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 1; }));
    EXPECT_EQ(Real("network_send_packet", {N(socket), N(BufferOf("hi")), N(2)}), 14);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(3).size() == 1; }));

    // With asynchronous connects configured, network_connect returns at once and the handshake's
    // outcome arrives as a result event.
    Call("network_set_config", {N(1), N(1)});
    const int32_t later = static_cast<int32_t>(Real("network_create_socket", {N(0)}));
    EXPECT_EQ(Real("network_connect", {N(later), S("127.0.0.1"), N(PortOf(server))}), 0);
    EXPECT_EQ(EventsOfType(4).size(), 2u);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(4).size() == 3; }));
    EXPECT_EQ(EventsOfType(4)[2].at("succeeded"), "1");
    EXPECT_EQ(EventsOfType(4)[2].at("id"), std::to_string(later));

    // network_connect_async with them configured: the call reports at once, and the finished
    // connect and handshake report again.
    const int32_t both = static_cast<int32_t>(Real("network_create_socket", {N(0)}));
    EXPECT_EQ(Real("network_connect_async", {N(both), S("127.0.0.1"), N(PortOf(server))}), both);
    ASSERT_EQ(EventsOfType(4).size(), 4u);
    EXPECT_EQ(EventsOfType(4)[3].at("succeeded"), "1");
    EXPECT_EQ(EventsOfType(4)[3].at("id"), std::to_string(both));
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(4).size() == 5; }));
    EXPECT_EQ(EventsOfType(4)[4].at("succeeded"), "1");
    EXPECT_EQ(EventsOfType(4)[4].at("id"), std::to_string(both));
    PumpFor(30);
    EXPECT_EQ(EventsOfType(4).size(), 5u);
}

TEST_F(NetSocket, APeerThatStopsReadingHoldsUpNoSendAndStillGetsWholePacketsInOrder)
{
    int port = 0;
    const int listener = PlainListener(&port);
    ASSERT_GE(listener, 0);
    const int32_t socket = static_cast<int32_t>(Real("network_create_socket", {N(0)}));
    ASSERT_EQ(Real("network_connect_raw", {N(socket), S("127.0.0.1"), N(port)}), 0);
    const int peer = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(peer, 0);

    // 1 MiB packets, each starting with its number, while the peer reads nothing: the kernel's
    // buffers fill, then the queue, then further packets are refused whole.
    constexpr int32_t kSize = 1 << 20, kCount = 120;
    const int32_t buffer = BufferOf(std::string(kSize, 'p'));
    IBuffer* bytes = Buffer_GetByIndex(buffer);
    COutputCapture out(STDOUT_FILENO);
    int32_t accepted = 0, refused = 0, slow = 0;
    int64_t slowest = 0;
    for (int32_t i = 0; i < kCount; ++i) {
        Net_WriteU32(bytes->m_data, static_cast<uint32_t>(accepted));
        const int64_t start = Clock_GetMicroseconds();
        const double sent = Real("network_send_packet", {N(socket), N(buffer), N(kSize)});
        const int64_t took = Clock_GetMicroseconds() - start;
        slowest = std::max(slowest, took);
        slow += took > 100000 ? 1 : 0;
        if (sent == kSize + kNetHeaderSize) {
            EXPECT_EQ(refused, 0) << "a packet was taken after one was refused";
            ++accepted;
        } else {
            EXPECT_EQ(sent, -1);
            ++refused;
        }
        Network_Tick();
    }
    const std::string said = out.Finish();
    EXPECT_GT(refused, 0);
    EXPECT_LE(SocketTable_SocketOf(socket)->Queued(), kNetMaxSendQueue);
    EXPECT_NE(said.find("still wait to be sent;"), std::string::npos) << said;
    // A send only copies (a millisecond or so); waiting on the peer took a second a time, for
    // every send after the kernel's buffers filled. A busy machine may hold up a few sends, so up
    // to a quarter may be slow, none by two seconds (a wait without a time-out never ends here:
    // the peer reads only after the last send).
    EXPECT_LT(slow, kCount / 4) << "slowest " << slowest << " microseconds";
    EXPECT_LT(slowest, 2000000) << "microseconds";

    // The peer reads again: every accepted packet arrives whole, in order, and nothing else.
    std::vector<uint8_t> got;
    const size_t expected = size_t(accepted) * (kSize + kNetHeaderSize);
    const int64_t until = Clock_GetMicroseconds() + 20000000;
    std::vector<uint8_t> chunk(1 << 20);
    while (got.size() < expected && Clock_GetMicroseconds() < until) {
        Network_Tick();
        const ssize_t n = recv(peer, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0)
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        else
            usleep(200);
    }
    ASSERT_EQ(got.size(), expected);
    for (int32_t i = 0; i < accepted; ++i) {
        const uint8_t* packet = got.data() + size_t(i) * (kSize + kNetHeaderSize);
        ASSERT_EQ(Net_ReadU32(packet), kNetPacketTag) << i;
        ASSERT_EQ(Net_ReadU32(packet + 8), uint32_t(kSize)) << i;
        ASSERT_EQ(Net_ReadU32(packet + 12), uint32_t(i));
        ASSERT_EQ(packet[12 + kSize - 1], 'p') << i;
    }
    EXPECT_EQ(SocketTable_SocketOf(socket)->Queued(), 0u);
    // Room again: the next packet is taken.
    EXPECT_EQ(Real("network_send_packet", {N(socket), N(buffer), N(kSize)}), kSize + kNetHeaderSize);
    close(peer);
}

TEST_F(NetSocket, DatagramsReachUdpServersAndSocketsWithTheSendersAddress)
{
    const int32_t server = TcpServer(false, 4, 1);
    ASSERT_GE(server, 0);
    const int32_t serverPort = PortOf(server);
    const int32_t sender = static_cast<int32_t>(Real("network_create_socket", {N(1)}));
    EXPECT_EQ(Real("network_send_udp", {N(sender), S("127.0.0.1"), N(serverPort), N(BufferOf("datagram")), N(8)}), 20);
    EXPECT_EQ(Real("network_send_udp_raw", {N(sender), S("127.0.0.1"), N(serverPort), N(BufferOf("raw")), N(3)}), 3);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(3).size() == 2; }));
    const NetEvent first = EventsOfType(3)[0];
    EXPECT_EQ(first.at("id"), std::to_string(server));
    EXPECT_EQ(BufferText(first), "datagram");
    EXPECT_EQ(first.at("ip"), "127.0.0.1");
    EXPECT_NE(first.at("port"), std::to_string(serverPort));
    EXPECT_EQ(BufferText(EventsOfType(3)[1]), "raw");

    // The server's listening socket answers the sender, whose socket reads it.
    const int32_t senderPort = std::stoi(first.at("port"));
    EXPECT_EQ(Real("network_send_udp", {N(server), S("127.0.0.1"), N(senderPort), N(BufferOf("back")), N(4)}), 16);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(3).size() == 3; }));
    EXPECT_EQ(EventsOfType(3)[2].at("id"), std::to_string(sender));
    EXPECT_EQ(BufferText(EventsOfType(3)[2]), "back");

    // A datagram whose header claims more than arrived is dropped, not read past its end.
    std::vector<uint8_t> lie(12);
    Net_WriteHeader(lie.data(), 500);
    lie.push_back('x');
    const int32_t lieBuffer = BufferOf(std::string(lie.begin(), lie.end()));
    EXPECT_EQ(Real("network_send_udp_raw", {N(sender), S("127.0.0.1"), N(serverPort), N(lieBuffer), N(13)}), 13);
    PumpFor(50);
    EXPECT_EQ(EventsOfType(3).size(), 3u);
}

namespace {

// A clock the test moves forward on top of the real one.
class SkipClock : public CClockSource
{
public:
    int64_t NowMicroseconds() override { return Clock_GetSystemSource()->NowMicroseconds() + skipped; }
    void SleepMicroseconds(int64_t microseconds) override { Clock_GetSystemSource()->SleepMicroseconds(microseconds); }
    int64_t skipped = 0;
};

} // namespace

TEST_F(NetSocket, ReliableDatagramsArriveExactlyOnceThroughLossReorderingAndRepeats)
{
    SkipClock clock;
    Clock_SetSource(&clock);
    const int32_t receiver = static_cast<int32_t>(Real("network_create_socket_ext", {N(1), N(0)}));
    // The port the system gave the receiver.
    const int32_t receiverPort = NetSocket_LocalPort(SocketTable_SocketOf(receiver)->m_os);
    const int32_t sender = static_cast<int32_t>(Real("network_create_socket", {N(1)}));
    Call("network_set_config", {N(2), N(receiver)});
    Call("network_set_config", {N(2), N(sender)});
    CTestUdpRelay relay(receiverPort, 3, 4);

    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i) {
        const std::string text = "msg" + std::to_string(i);
        // A reliable send reports the payload bytes, not the datagram's.
        EXPECT_EQ(
            Real("network_send_udp", {N(sender), S("127.0.0.1"), N(relay.Port()), N(BufferOf(text)), N(text.size())}),
            static_cast<double>(text.size()));
        relay.Pump();
        Network_Tick();
    }
    // Time moves on in steps past the acknowledgement and resend intervals until all arrived.
    const bool all = PumpUntil(
        [&] { return EventsOfType(3).size() >= size_t(kCount) && ReliableUdp_PendingResends() == 0; }, 10000,
        [&] {
            relay.Pump();
            clock.skipped += 400000;
        });
    Clock_SetSource(nullptr);
    ASSERT_TRUE(all) << EventsOfType(3).size() << " arrived, " << ReliableUdp_PendingResends() << " unacknowledged";
    EXPECT_GT(relay.Dropped(), 0);
    std::multiset<std::string> got;
    for (const NetEvent& event : EventsOfType(3)) {
        EXPECT_EQ(event.at("id"), std::to_string(receiver));
        got.insert(BufferText(event));
    }
    std::multiset<std::string> sent;
    for (int i = 0; i < kCount; ++i)
        sent.insert("msg" + std::to_string(i));
    EXPECT_EQ(got, sent);
}

TEST_F(NetSocket, ReliableResendsAndPeerRecordsEnd)
{
    SkipClock clock;
    Clock_SetSource(&clock);
    // Nobody acknowledges: the resends stop after their limit.
    const int32_t sink = static_cast<int32_t>(Real("network_create_socket_ext", {N(1), N(0)}));
    const int32_t sinkPort = NetSocket_LocalPort(SocketTable_SocketOf(sink)->m_os);
    const int32_t sender = static_cast<int32_t>(Real("network_create_socket", {N(1)}));
    Call("network_set_config", {N(2), N(sender)});
    Real("network_send_udp", {N(sender), S("127.0.0.1"), N(sinkPort), N(BufferOf("lost")), N(4)});
    EXPECT_EQ(ReliableUdp_PendingResends(), 1);
    for (int i = 0; i <= kRelyMaxResends + 1; ++i) {
        clock.skipped += kRelyResendUs + 1000;
        Network_Tick();
    }
    EXPECT_EQ(ReliableUdp_PendingResends(), 0);
    // The plain receiver saw the datagrams whole (no reliable filter): the first and every resend.
    PumpFor(20);
    EXPECT_EQ(EventsOfType(3).size(), size_t(kRelyMaxResends + 1));

    // A receiver's peer record goes once it is idle with nothing to acknowledge; acknowledgements
    // are not themselves acknowledged, so two peers fall silent.
    const int32_t receiver = static_cast<int32_t>(Real("network_create_socket_ext", {N(1), N(0)}));
    const int32_t receiverPort = NetSocket_LocalPort(SocketTable_SocketOf(receiver)->m_os);
    Call("network_set_config", {N(2), N(receiver)});
    Real("network_send_udp", {N(sender), S("127.0.0.1"), N(receiverPort), N(BufferOf("kept")), N(4)});
    ASSERT_TRUE(PumpUntil([] { return ReliableUdp_PeerCount() == 1; }));
    clock.skipped += kRelyAckIntervalUs + 1000;
    ASSERT_TRUE(PumpUntil([] { return ReliableUdp_PendingResends() == 0; }));
    clock.skipped += kRelyPeerIdleUs + 1000;
    PumpFor(20);
    Clock_SetSource(nullptr);
    EXPECT_EQ(ReliableUdp_PeerCount(), 0);
}

TEST_F(NetSocket, WebSocketServersUpgradeSplitRequestsAndExchangeFrames)
{
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "handshake");
        NetMapStore::Get().Reset();
        const int32_t server = TcpServer(raw, 4, 6);
        ASSERT_GE(server, 0);
        CTestTcpPeer peer;
        ASSERT_TRUE(peer.Connect(PortOf(server)));
        bool upgraded = false;
        std::thread upgrade([&] { upgraded = peer.Upgrade(true, Ws_AcceptValue); });
        PumpUntil([&] { return false; }, 200);
        upgrade.join();
        ASSERT_TRUE(upgraded);
        int opcode = 0;
        bool masked = true;
        std::vector<uint8_t> payload;
        if (!raw) {
            PumpFor(20);
            ASSERT_TRUE(peer.ReadFrame(&opcode, &payload, &masked, 1000));
            EXPECT_TRUE(Net_IsGreeting(payload.data(), payload.size()));
            EXPECT_TRUE(EventsOfType(1).empty());
            std::vector<uint8_t> answer(16);
            Net_MakeAnswer(answer.data());
            ASSERT_TRUE(peer.SendFrame(2, answer));
            PumpFor(50);
            ASSERT_TRUE(peer.ReadFrame(&opcode, &payload, &masked, 1000));
            EXPECT_TRUE(Net_IsConfirm(payload.data(), payload.size()));
        }
        ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 1; }));
        const int32_t client = std::stoi(EventsOfType(1)[0].at("socket"));

        // A packet inside a frame, and a message in two frames around a ping.
        std::vector<uint8_t> packet(12);
        Net_WriteHeader(packet.data(), 5);
        packet.insert(packet.end(), {'f', 'r', 'a', 'm', 'e'});
        ASSERT_TRUE(peer.SendFrame(2, packet));
        ASSERT_TRUE(peer.SendFrame(2, {'p', 'a', 'r'}, false));
        ASSERT_TRUE(peer.SendFrame(9, {'!'}));
        ASSERT_TRUE(peer.SendFrame(0, {'t', 's'}));
        ASSERT_TRUE(PumpUntil([] { return EventsOfType(3).size() == 2; }));
        EXPECT_EQ(BufferText(EventsOfType(3)[0]), "frame");
        EXPECT_EQ(BufferText(EventsOfType(3)[1]), "parts");
        ASSERT_TRUE(peer.ReadFrame(&opcode, &payload, &masked, 1000));
        EXPECT_EQ(opcode, 10);
        EXPECT_EQ(Bytes(payload), "!");

        // The server's frames to its client are unmasked binary frames holding the header.
        EXPECT_EQ(Real("network_send_packet", {N(client), N(BufferOf("reply")), N(5)}), 2 + 12 + 5);
        ASSERT_TRUE(peer.ReadFrame(&opcode, &payload, &masked, 1000));
        EXPECT_EQ(opcode, 2);
        EXPECT_FALSE(masked);
        ASSERT_EQ(payload.size(), 17u);
        EXPECT_EQ(Bytes(payload).substr(12), "reply");

        // A close is answered with the same code, then the server ends the connection.
        ASSERT_TRUE(peer.SendFrame(8, {0x03, 0xE9}));
        PumpFor(30);
        ASSERT_TRUE(peer.ReadFrame(&opcode, &payload, &masked, 1000));
        EXPECT_EQ(opcode, 8);
        EXPECT_EQ(payload, (std::vector<uint8_t>{0x03, 0xE9}));
        EXPECT_TRUE(peer.WaitClosed(1000));
        ASSERT_TRUE(PumpUntil([] { return EventsOfType(2).size() == 1; }));
        Call("network_destroy", {N(server)});
    }
}

TEST_F(NetSocket, AWebSocketPeerThatBreaksTheFramingLosesItsConnectionAndNoByteIsDelivered)
{
    // A frame announcing more than a message may hold, and a frame of an unknown kind; each is
    // followed by a good frame that must not be read.
    std::vector<uint8_t> tooLong = {0x82, 0xFF, 0, 0, 0, 0, 0x04, 0, 0, 1, 1, 2, 3, 4};
    std::vector<uint8_t> unknown = {0x83, 0x81, 1, 2, 3, 4, 'x' ^ 1};
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* said;
    } cases[] = {
        {"too long", tooLong, "a WebSocket message of more than 67108864 bytes; the connection is closed"},
        {"unknown opcode", unknown, "an unknown WebSocket opcode; the connection is closed"},
    };
    const int32_t server = TcpServer(true, 4, 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetMapStore::Get().Reset();
        CTestTcpPeer peer;
        ASSERT_TRUE(peer.Connect(PortOf(server)));
        bool upgraded = false;
        std::thread upgrade([&] { upgraded = peer.Upgrade(false, Ws_AcceptValue); });
        PumpUntil([&] { return false; }, 100);
        upgrade.join();
        ASSERT_TRUE(upgraded);
        ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 1; }));
        COutputCapture out(STDOUT_FILENO);
        ASSERT_TRUE(peer.Send(c.bytes.data(), c.bytes.size()));
        ASSERT_TRUE(peer.SendFrame(2, {'g', 'o', 'o', 'd'}));
        ASSERT_TRUE(PumpUntil([] { return EventsOfType(2).size() == 1; }));
        PumpFor(30);
        const std::string said = out.Finish();
        EXPECT_TRUE(EventsOfType(3).empty());
        EXPECT_TRUE(peer.WaitClosed(1000));
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

TEST_F(NetSocket, AWebSocketClientAnswersTheServersCloseAndEndsTheConnection)
{
    int port = 0;
    const int listener = PlainListener(&port);
    ASSERT_GE(listener, 0);
    // The server side on plain sockets: upgrade, a close with code 1001, then the client's answer.
    std::vector<uint8_t> answer;
    bool ended = false;
    std::atomic<bool> connected{false};
    std::thread server([&] {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string request;
        char chunk[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, static_cast<size_t>(n));
        }
        const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                     "Upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n";
        send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        for (int i = 0; i < 300 && !connected; ++i)
            usleep(10000);
        const uint8_t closing[] = {0x88, 0x02, 0x03, 0xE9};
        send(fd, closing, sizeof closing, MSG_NOSIGNAL);
        timeval wait{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        for (;;) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ended = n == 0;
                break;
            }
            answer.insert(answer.end(), chunk, chunk + n);
        }
        close(fd);
    });
    const int32_t client = static_cast<int32_t>(Real("network_create_socket", {N(6)}));
    EXPECT_EQ(Real("network_connect_raw", {N(client), S("127.0.0.1"), N(port)}), 0);
    connected = true;
    PumpFor(200);
    server.join();
    close(listener);
    // One masked close frame of the same code, then the end of the stream.
    ASSERT_EQ(answer.size(), 8u);
    EXPECT_EQ(answer[0], 0x88);
    EXPECT_EQ(answer[1], 0x82);
    EXPECT_EQ(answer[6] ^ answer[2], 0x03);
    EXPECT_EQ(answer[7] ^ answer[3], 0xE9);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(EventsOfType(3).empty());
}

TEST_F(NetSocket, EngineWebSocketClientsTalkToEngineWebSocketServers)
{
    const int32_t server = TcpServer(false, 4, 6);
    const int32_t client = static_cast<int32_t>(Real("network_create_socket", {N(6)}));
    EXPECT_EQ(Real("network_connect", {N(client), S("127.0.0.1"), N(PortOf(server))}), 0);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 1; }));
    const int32_t accepted = std::stoi(EventsOfType(1)[0].at("socket"));
    // Client frames are masked (2 + 4 bytes of frame header), the server's are not.
    EXPECT_EQ(Real("network_send_packet", {N(client), N(BufferOf("up")), N(2)}), 6 + 12 + 2);
    EXPECT_EQ(Real("network_send_raw", {N(accepted), N(BufferOf("down")), N(4)}), 2 + 4);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(3).size() == 2; }));
    for (const NetEvent& event : EventsOfType(3))
        EXPECT_EQ(BufferText(event), event.at("id") == std::to_string(accepted) ? "up" : "down");
}

TEST_F(NetSocket, BuiltinsRefuseBadArgumentsWithTheirTexts)
{
    EXPECT_EQ(Call("network_create_server", {N(0), N(0), N(1015)}).error,
              "Maximum number of clients for server must be less than 1014 on this platform");
    EXPECT_EQ(Call("network_create_server", {N(0), N(0), N(0)}).error,
              "Maximum number of clients for server cannot be less than 1");
    const int32_t big = TcpServer(true, 1014);
    EXPECT_GE(big, 0);
    const NetResult unknown = Call("network_set_config", {N(7), N(1)});
    EXPECT_EQ(unknown.error, "network_set_config : unknown parameter");
    EXPECT_EQ(Call("network_set_config", {N(2), N(big)}).error,
              "unable to enable reliable UDP on a server it must be a socket");
    EXPECT_EQ(Call("network_create_socket", {N(2)}).error, "Error: Bluetooth not yet implemented");
    EXPECT_EQ(Call("network_connect", {N(-1), S("x"), N(1)}).error, "Illegal socket index");
    EXPECT_EQ(Real("network_send_packet", {N(900), N(BufferOf("x")), N(1)}), -1);
    EXPECT_EQ(Call("network_resolve", {S("localhost")}).text, "127.0.0.1");
    EXPECT_EQ(Call("network_resolve", {S("peer.test")}).text, "127.0.0.1");
    EXPECT_EQ(Call("network_resolve", {S("no-such-host.invalid")}).text, "");
    // The table holds 1024 entries.
    int32_t made = SocketTable_InUse();
    for (; made < kSocketTableSize; ++made)
        ASSERT_GE(Real("network_create_socket", {N(0)}), 0);
    EXPECT_EQ(Call("network_create_socket", {N(0)}).error, "Cannot allocate any more sockets");
}

TEST_F(NetSocket, TheNetworkDebugOptionDumpsWhatIsWrittenAndRead)
{
    Network_Settings().hexDump = true;
    const int32_t server = TcpServer(true);
    const int32_t client = static_cast<int32_t>(Real("network_create_socket", {N(0)}));
    ASSERT_EQ(Real("network_connect_raw", {N(client), S("127.0.0.1"), N(PortOf(server))}), 0);
    COutputCapture out(STDOUT_FILENO);
    COutputCapture err(STDERR_FILENO);
    Real("network_send_raw", {N(client), N(BufferOf("Hi, you!")), N(8)});
    PumpUntil([] { return EventsOfType(3).size() == 1; });
    const std::string printed = out.Finish() + err.Finish();
    EXPECT_NE(printed.find("WRI : 00000000 ::  48 69 2c 20 79 6f 75 21\t H i . . y o u .\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("RCV : 00000000 ::  48 69 2c 20 79 6f 75 21\t H i . . y o u .\n"), std::string::npos)
        << printed;
}

TEST_F(NetSocket, AServerAnsweringTheHandshakeWronglyFailsTheConnectWithTheStepsText)
{
    // A raw server stands in for a server that speaks another protocol: its greeting is 18 bytes
    // of something else.
    const int32_t server = TcpServer(true);
    const int32_t client = static_cast<int32_t>(Real("network_create_socket", {N(0)}));
    COutputCapture out(STDOUT_FILENO);
    COutputCapture err(STDERR_FILENO);
    ASSERT_EQ(Real("network_connect_async", {N(client), S("127.0.0.1"), N(PortOf(server))}), client);
    ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 1; }));
    const double accepted = std::stod(EventsOfType(1)[0].at("socket"));
    Real("network_send_raw", {N(accepted), N(BufferOf(std::string(18, 'x'))), N(18)});
    const bool reported = PumpUntil([] { return EventsOfType(4).size() == 1; }, 3000);
    const std::string printed = out.Finish() + err.Finish();
    ASSERT_TRUE(reported) << printed;
    EXPECT_EQ(EventsOfType(4)[0].at("succeeded"), "0");
    EXPECT_NE(printed.find("Handshake step 1 failed (format mismatch)."), std::string::npos) << printed;
}

TEST_F(NetSocket, AStepHandsOverABoundedShareOfAFloodAndTheRestFollowInOrderBeforeTheEnd)
{
    constexpr int kPackets = 2500;
    for (const int kind : {NST_TCP, NST_WEBSOCKET}) {
        SCOPED_TRACE(kind == NST_TCP ? "tcp" : "websocket");
        NetMapStore::Get().Reset();
        const int32_t server = TcpServer(true, 4, kind);
        ASSERT_GE(server, 0);
        CTestTcpPeer peer;
        ASSERT_TRUE(peer.Connect(PortOf(server)));
        if (kind == NST_WEBSOCKET) {
            bool upgraded = false;
            std::thread upgrade([&] { upgraded = peer.Upgrade(false, Ws_AcceptValue); });
            PumpUntil([&] { return false; }, 200);
            upgrade.join();
            ASSERT_TRUE(upgraded);
        }
        ASSERT_TRUE(PumpUntil([] { return EventsOfType(1).size() == 1; }));

        // Numbered packets in one write (or one frame each), then the end of the connection.
        std::vector<uint8_t> stream;
        for (int i = 0; i < kPackets; ++i) {
            const std::string text = std::to_string(i);
            std::vector<uint8_t> packet(12);
            Net_WriteHeader(packet.data(), static_cast<uint32_t>(text.size()));
            packet.insert(packet.end(), text.begin(), text.end());
            if (kind == NST_WEBSOCKET)
                ASSERT_TRUE(peer.SendFrame(2, packet));
            else
                stream.insert(stream.end(), packet.begin(), packet.end());
        }
        if (!stream.empty())
            ASSERT_TRUE(peer.Send(stream.data(), stream.size()));
        peer.Close();
        // All of it is in the server's queue before the first step reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        std::vector<size_t> perStep;
        size_t seen = 0;
        for (int step = 0; step < 200 && EventsOfType(2).empty(); ++step) {
            Network_Tick();
            const size_t now = EventsOfType(3).size();
            perStep.push_back(now - seen);
            seen = now;
        }
        const std::vector<NetEvent> data = EventsOfType(3);
        ASSERT_EQ(data.size(), size_t(kPackets));
        for (int i = 0; i < kPackets; ++i)
            ASSERT_EQ(BufferText(data[static_cast<size_t>(i)]), std::to_string(i)) << i;
        EXPECT_LE(*std::max_element(perStep.begin(), perStep.end()), size_t(kNetPacketsPerStep));
        // Three steps at least; the time share of a slow machine may make it more.
        EXPECT_GE(perStep.size(), 3u);
        // The end is announced once, after every packet.
        const std::vector<NetEvent> all = Events();
        ASSERT_EQ(EventsOfType(2).size(), 1u);
        EXPECT_EQ(all.back().at("type"), "2");
        Call("network_destroy", {N(server)});
    }
}
