/*
 * Gives the networking tests plain loopback sockets whose waits for input end at a deadline. The
 * TCP peer connects first, may upgrade to WebSocket, and then exchanges raw bytes or frames. Its
 * buffer m_held carries bytes between calls: Upgrade leaves what followed the headers there,
 * ReadFrame cuts frames from it, and Read hands it out first. The UDP relay moves datagrams only
 * while Pump runs. The port functions pick a number, reserve it among test processes and check
 * that it can be bound.
 */
#include "support/NetTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// poll also returns above zero for a hang-up or an error, so true means that recv won't wait, not
// that bytes are there. A time-out and a failed poll both give false.
bool WaitIn(int fd, int ms)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, ms) > 0;
}

} // namespace

CTestTcpPeer::~CTestTcpPeer() { Close(); }

bool CTestTcpPeer::Connect(int port)
{
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

// Harmless to repeat, since m_fd becomes -1. Held bytes go too, so a later Connect never parses
// the remains of the previous connection.
void CTestTcpPeer::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_held.clear();
}

// A partly accepted write counts as failure. MSG_NOSIGNAL turns a write to a closed connection
// into false instead of a SIGPIPE that would end the process.
bool CTestTcpPeer::Send(const void* bytes, size_t length)
{
    return m_fd >= 0 && send(m_fd, bytes, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

// Held bytes count towards atLeast, so the socket isn't read when they are enough. The result may
// be longer than atLeast, or shorter after a time-out, an error or a close.
std::vector<uint8_t> CTestTcpPeer::Read(size_t atLeast, int ms)
{
    std::vector<uint8_t> out;
    out.swap(m_held);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < atLeast && m_fd >= 0) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0 || !WaitIn(m_fd, left))
            break;
        uint8_t chunk[65536];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

// Bytes that arrive meanwhile are read and thrown away, because the end of the stream shows only
// after them. A recv error counts as closed too; a peer without a socket gives false.
bool CTestTcpPeer::WaitClosed(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_fd >= 0 && std::chrono::steady_clock::now() < end) {
        if (!WaitIn(m_fd, 10))
            continue;
        uint8_t chunk[4096];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

bool CTestTcpPeer::Upgrade(bool split, std::string (*accept)(const std::string& key))
{
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: " +
                                key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (split) {
        // The first 30 bytes end inside the Host line, before the last digit of the address. The
        // pause lets the server read that part alone, so it has to join two reads.
        if (!Send(request.substr(0, 30)))
            return false;
        usleep(30000);
        if (!Send(request.substr(30)))
            return false;
    } else if (!Send(request)) {
        return false;
    }
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<uint8_t> more = Read(1, 50);
        got.insert(got.end(), more.begin(), more.end());
        text.assign(got.begin(), got.end());
        const size_t stop = text.find("\r\n\r\n");
        if (stop != std::string::npos) {
            // A server may send its first frame right behind the headers, so whatever follows the
            // blank line is kept for ReadFrame.
            m_held.assign(got.begin() + static_cast<ptrdiff_t>(stop + 4), got.end());
            return text.compare(0, 12, "HTTP/1.1 101") == 0 &&
                   text.find("Sec-WebSocket-Accept: " + accept(key) + "\r\n") != std::string::npos;
        }
    }
    return false;
}

// The length takes its shortest form: a final frame with opcode 1 starts with 81 85 for 5 bytes,
// and with 81 FE 01 2C for 300, since 300 = 1 * 256 + 44.
bool CTestTcpPeer::SendFrame(int opcode, const std::vector<uint8_t>& payload, bool fin)
{
    std::vector<uint8_t> frame;
    frame.push_back(static_cast<uint8_t>((fin ? 0x80 : 0) | opcode));
    const size_t n = payload.size();
    if (n <= 125) {
        frame.push_back(static_cast<uint8_t>(0x80 | n));
    } else if (n < 65536) {
        frame.push_back(0x80 | 126);
        frame.push_back(static_cast<uint8_t>(n >> 8));
        frame.push_back(static_cast<uint8_t>(n));
    } else {
        frame.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<uint8_t>(static_cast<uint64_t>(n) >> shift));
    }
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    frame.insert(frame.end(), key, key + 4);
    for (size_t i = 0; i < n; ++i)
        frame.push_back(payload[i] ^ key[i & 3]);
    return Send(frame.data(), frame.size());
}

// Receives more only while the frame at the front of m_held is incomplete. On false the outputs
// are untouched and the partial bytes stay held, so a later call carries on. FIN isn't reported:
// the parts of a split message come back as separate frames.
bool CTestTcpPeer::ReadFrame(int* opcode, std::vector<uint8_t>* payload, bool* masked, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (m_held.size() >= 2) {
            size_t header = 2;
            uint64_t n = m_held[1] & 0x7F;
            const bool hasMask = (m_held[1] & 0x80) != 0;
            bool whole = true;
            if (n == 126) {
                whole = m_held.size() >= 4;
                if (whole)
                    n = uint64_t(m_held[2]) << 8 | m_held[3];
                header = 4;
            } else if (n == 127) {
                whole = m_held.size() >= 10;
                if (whole) {
                    n = 0;
                    for (int i = 0; i < 8; ++i)
                        n = n << 8 | m_held[2 + i];
                }
                header = 10;
            }
            if (hasMask)
                header += 4;
            // An unmasked 300-byte frame has a header of 4 and needs 304 held bytes; a masked one
            // also carries the four key bytes and needs 308.
            if (whole && m_held.size() >= header + n) {
                *opcode = m_held[0] & 0x0F;
                *masked = hasMask;
                payload->assign(m_held.begin() + static_cast<ptrdiff_t>(header),
                                m_held.begin() + static_cast<ptrdiff_t>(header + n));
                if (hasMask) {
                    for (size_t i = 0; i < n; ++i)
                        (*payload)[i] ^= m_held[header - 4 + (i & 3)];
                }
                m_held.erase(m_held.begin(), m_held.begin() + static_cast<ptrdiff_t>(header + n));
                return true;
            }
        }
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0 || m_fd < 0 || !WaitIn(m_fd, left))
            return false;
        uint8_t chunk[65536];
        const ssize_t got = recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        m_held.insert(m_held.end(), chunk, chunk + got);
    }
}

// ---- The relay -------------------------------------------------------------------------------------

CTestUdpRelay::CTestUdpRelay(int targetPort, int dropEvery, int repeatEvery)
    : m_target(targetPort), m_dropEvery(dropEvery), m_repeatEvery(repeatEvery)
{
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = Loopback(0);
    bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

CTestUdpRelay::~CTestUdpRelay()
{
    if (m_fd >= 0)
        close(m_fd);
}

// Sent from the relay's own socket, so the receiver sees the relay's port as the sender and
// answers through it.
void CTestUdpRelay::Forward(const std::vector<uint8_t>& datagram, int toPort)
{
    const sockaddr_in to = Loopback(toPort);
    sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Empties the socket's queue without waiting. The sender's port tells the directions apart; what
// the target sends goes to the latest client unaltered, or nowhere before one is known. With
// dropEvery 4 and repeatEvery 2, datagram 1 is held, 2 sends 2, 1, 2, then 3 is held, 4 is dropped
// and 5 sends 5, 3.
void CTestUdpRelay::Pump()
{
    for (;;) {
        uint8_t chunk[65536];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(m_fd, chunk, sizeof chunk, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                   &length);
        if (n < 0)
            break;
        const std::vector<uint8_t> datagram(chunk, chunk + n);
        const int port = ntohs(from.sin_port);
        if (port == m_target) {
            if (m_clientPort != 0)
                Forward(datagram, m_clientPort);
            continue;
        }
        m_clientPort = port;
        ++m_count;
        if (m_dropEvery > 0 && m_count % m_dropEvery == 0) {
            ++m_dropped;
            continue;
        }
        if (!m_holdingAny) {
            // Held back: it goes out after the next one.
            m_holding = datagram;
            m_holdingAny = true;
            continue;
        }
        Forward(datagram, m_target);
        Forward(m_holding, m_target);
        if (m_repeatEvery > 0 && m_count % m_repeatEvery == 0)
            Forward(datagram, m_target);
        m_holdingAny = false;
    }
}

CClosedLoopbackPort::CClosedLoopbackPort()
{
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Without a listen call the bound port refuses connections. m_port stays 0 when one of these
    // steps fails.
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        m_port = ntohs(address.sin_port);
}

CClosedLoopbackPort::~CClosedLoopbackPort()
{
    if (m_fd >= 0)
        close(m_fd);
}

namespace {

// The system's range of ephemeral ports (the ones it picks for a bind to port 0 and for the local
// end of an outgoing connection).
void EphemeralRange(int* low, int* high)
{
    *low = 32768;
    *high = 60999;
    // The defaults stay when the file can't be opened. A half-read pair is reset as a whole, since
    // fscanf may have stored low already.
    if (FILE* file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(file, "%d %d", low, high) != 2) {
            *low = 32768;
            *high = 60999;
        }
        std::fclose(file);
    }
}

// Holds the port for this process (and the children it forks) by a socket in the abstract
// namespace: the system drops it when the last holder ends, so a crashed test leaves nothing.
bool ReservePort(int port)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which marks an abstract name. Every byte within the
    // given size belongs to such a name, so the size stops after the last digit: for port 20000,
    // the zero byte plus 22 characters.
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "engine-test-port-%d", port);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    // Fails when the name is taken, by another process or by an earlier call in this one, so a
    // process doesn't get the same port twice.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        close(fd);
        return false;
    }
    static std::vector<int> held;
    held.push_back(fd); // kept until the process ends
    return true;
}

// True when a plain bind to the loopback port works now (no listener, no lingering connection).
bool CanBind(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = Loopback(port);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

} // namespace

int FreeLoopbackPort()
{
    // Below the ephemeral range: the system never hands such a port to another socket by itself,
    // so neither another test's server on port 0 nor any connection's local end (a connect
    // retried on a port nobody listens on yet can otherwise meet itself) takes it between this
    // choice and the bind that comes later in another process. Tests that choose ports this way
    // reserve them against each other.
    int low = 0, high = 0;
    EphemeralRange(&low, &high);
    int first = 20000, last = low - 1;
    // The default range leaves 20000 to 32767. With too few ports below, say when low is 20500,
    // those above the range are used.
    if (last - first < 1000) {
        first = high + 1;
        last = 65535;
    }
    const int span = last - first + 1;
    // Neighbouring process ids start 7919 places apart: with a span of 12768, id 1000 starts at
    // port 22840 and id 1001 at 30759. Later calls go on from where the last one stopped.
    static int next = static_cast<int>((static_cast<unsigned>(getpid()) * 7919u) % static_cast<unsigned>(span));
    for (int tries = 0; tries < span; ++tries) {
        const int port = first + (next++ % span);
        // Reserved before it is tested, so two test processes don't try the same port at once and
        // make a free one look taken.
        if (ReservePort(port) && CanBind(port))
            return port;
    }
    return 0;
}

int OtherFreeLoopbackPort(int taken)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int port = FreeLoopbackPort();
        if (port != taken)
            return port;
    }
    return 0;
}
