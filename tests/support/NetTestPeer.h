#pragma once
// Plain loopback peers for the networking tests, written straight on POSIX sockets so that they
// check the engine's bytes instead of sharing its code: a TCP peer (raw bytes, WebSocket
// upgrade and frames) and a UDP relay that drops, reorders and repeats datagrams.

#include <cstdint>
#include <string>
#include <vector>

// A loopback TCP port for a server that another process (a runner, a peer program) binds later:
// free now, outside the range the system hands out by itself, and given to no other test process
// while this one lives. 0 when none is left.
int FreeLoopbackPort();
// Another such port, not `taken` (0 when none is left).
int OtherFreeLoopbackPort(int taken);

// A loopback TCP port held bound but not listening while the object lives: connecting to it is
// refused, and no other test can take it meanwhile.
class CClosedLoopbackPort
{
public:
    CClosedLoopbackPort();
    ~CClosedLoopbackPort();
    CClosedLoopbackPort(const CClosedLoopbackPort&) = delete;
    CClosedLoopbackPort& operator=(const CClosedLoopbackPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class CTestTcpPeer
{
public:
    CTestTcpPeer() = default;
    ~CTestTcpPeer();
    CTestTcpPeer(const CTestTcpPeer&) = delete;
    CTestTcpPeer& operator=(const CTestTcpPeer&) = delete;

    bool Connect(int port);
    void Close();
    bool Send(const void* bytes, size_t length);
    bool Send(const std::string& text) { return Send(text.data(), text.size()); }
    // Reads what arrives within `ms` milliseconds, at least `atLeast` bytes when they come.
    std::vector<uint8_t> Read(size_t atLeast, int ms);
    // True when the peer closed the connection within `ms`.
    bool WaitClosed(int ms);

    // WebSocket client side: sends the upgrade request (in two writes when `split`) and reads
    // the response headers; the accept value must be the one `accept` gives for the key.
    bool Upgrade(bool split, std::string (*accept)(const std::string& key));
    // One frame (FIN set), masked as a client must.
    bool SendFrame(int opcode, const std::vector<uint8_t>& payload, bool fin = true);
    // The next whole frame: opcode and payload; false on time-out.
    bool ReadFrame(int* opcode, std::vector<uint8_t>* payload, bool* masked, int ms);

    int Handle() const { return m_fd; }

private:
    int m_fd = -1;
    std::vector<uint8_t> m_held;
};

// A datagram relay on its own port between one client (the first sender) and a target port:
// forwards each way, dropping every `dropEvery`-th datagram from the client, holding one back
// to swap it with the next, and sending every `repeatEvery`-th twice.
class CTestUdpRelay
{
public:
    CTestUdpRelay(int targetPort, int dropEvery, int repeatEvery);
    ~CTestUdpRelay();
    int Port() const { return m_port; }
    // Moves what waits (call from the test's pump).
    void Pump();
    int Dropped() const { return m_dropped; }

private:
    void Forward(const std::vector<uint8_t>& datagram, int toPort);
    int m_fd = -1;
    int m_port = 0;
    int m_target;
    int m_clientPort = 0;
    int m_dropEvery, m_repeatEvery;
    int m_count = 0;
    int m_dropped = 0;
    std::vector<uint8_t> m_holding;
    bool m_holdingAny = false;
};
