/*
 * Wraps IPv4 stream and datagram sockets in small calls that return plain values and keep the
 * failure code aside. A failing system call passes through Fail, which stores errno for the
 * calling thread; NetSocket_LastError and NetSocket_WouldBlock read that stored code later.
 * Addresses cross the interface as four bytes and a port in host order, and are converted to the
 * system's form at the edge. Sends and receives start again when a signal interrupts them, so
 * callers do not see EINTR from those.
 */
#include "Backend/Net/Net_Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// One per thread, so a failure on one thread cannot hide another's. Success does not reset it, so
// it means something only right after a call that failed.
thread_local int32_t t_lastError = 0;

// Has to run directly after the failing call, before anything else can change errno. The -1 suits
// the int32_t functions; those returning a handle or bool ignore it.
int32_t Fail()
{
    t_lastError = errno;
    return -1;
}

// The four address bytes are already in network order and are copied as they are; only the port is
// swapped. Port 80 is stored as the bytes 0 and 80.
sockaddr_in ToSockaddr(const NetAddress& address)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(address.port));
    std::memcpy(&out.sin_addr.s_addr, address.ip, 4);
    return out;
}

NetAddress FromSockaddr(const sockaddr_in& in)
{
    NetAddress out;
    std::memcpy(out.ip, &in.sin_addr.s_addr, 4);
    out.port = ntohs(in.sin_port);
    return out;
}

int32_t SetIntOption(NetHandle handle, int level, int name, int value)
{
    return setsockopt(handle, level, name, &value, sizeof value) == 0 ? 0 : Fail();
}

// 1500 ms becomes 1 s and 500000 us. Zero or less leaves the time at zero, which the system takes
// as no timeout at all.
int32_t SetTimeout(NetHandle handle, int name, int32_t milliseconds)
{
    timeval time{};
    if (milliseconds > 0) {
        time.tv_sec = milliseconds / 1000;
        time.tv_usec = (milliseconds % 1000) * 1000;
    }
    return setsockopt(handle, SOL_SOCKET, name, &time, sizeof time) == 0 ? 0 : Fail();
}

// Gives 1 when the handle is ready, 0 when the time ran out and -1 on failure. Ready includes an
// error or hang-up, which poll reports unasked, so the next call on the socket may still fail.
int32_t WaitFor(NetHandle handle, short events, int32_t milliseconds)
{
    pollfd entry{handle, events, 0};
    for (;;) {
        const int n = poll(&entry, 1, milliseconds < 0 ? -1 : milliseconds);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail();
        return n > 0 ? 1 : 0;
    }
}

} // namespace

NetHandle NetSocket_Create(NetKind kind)
{
    // Close-on-exec keeps the socket from leaking into programs this process starts. Any kind
    // other than NET_DATAGRAM gives a stream socket.
    const int handle = socket(AF_INET, (kind == NET_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (handle < 0)
        Fail();
    return handle < 0 ? kNetInvalid : handle;
}

void NetSocket_Close(NetHandle handle)
{
    // A negative handle is ignored, so the result of a failed create or accept can be passed in.
    if (handle >= 0)
        close(handle);
}

int32_t NetSocket_SetNonBlocking(NetHandle handle, bool on)
{
    const int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0)
        return Fail();
    // Changes only the non-blocking bit and writes the other flags back as they were read.
    return fcntl(handle, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0 ? 0 : Fail();
}

// On means small writes go out at once instead of being held back to be merged while earlier data
// is unacknowledged.
int32_t NetSocket_SetNoDelay(NetHandle handle, bool on) { return SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, on); }

int32_t NetSocket_SetLinger(NetHandle handle, bool on)
{
    // The linger time is zero, so with this on, closing a TCP connection drops unsent data and
    // resets it; off gives the normal close in the background.
    linger value{on ? 1 : 0, 0};
    return setsockopt(handle, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : Fail();
}

// The system looks at this when the socket is bound, so it has to be set before NetSocket_Bind.
int32_t NetSocket_SetReuseAddress(NetHandle handle, bool on)
{
    return SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, on);
}
// Without it, sending to a broadcast address is refused with EACCES.
int32_t NetSocket_SetBroadcast(NetHandle handle, bool on) { return SetIntOption(handle, SOL_SOCKET, SO_BROADCAST, on); }
// Limits how long NetSocket_Receive blocks. When the time runs out it fails with EAGAIN, so
// NetSocket_WouldBlock is true. Peek and ReceiveFrom do not wait in any case.
int32_t NetSocket_SetReceiveTimeout(NetHandle handle, int32_t milliseconds)
{
    return SetTimeout(handle, SO_RCVTIMEO, milliseconds);
}
int32_t NetSocket_SetSendTimeout(NetHandle handle, int32_t milliseconds)
{
    return SetTimeout(handle, SO_SNDTIMEO, milliseconds);
}

// Listens on all local interfaces. Port 0 lets the system pick a free one, which
// NetSocket_LocalPort then reports.
int32_t NetSocket_Bind(NetHandle handle, int32_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : Fail();
}

int32_t NetSocket_BindAddress(NetHandle handle, const NetAddress& address)
{
    sockaddr_in native{};
    native.sin_family = AF_INET;
    std::memcpy(&native.sin_addr.s_addr, address.ip, 4);
    native.sin_port = htons(static_cast<uint16_t>(address.port));
    return bind(handle, reinterpret_cast<const sockaddr*>(&native), sizeof native) == 0 ? 0 : Fail();
}

int32_t NetSocket_Listen(NetHandle handle, int32_t backlog) { return listen(handle, backlog) == 0 ? 0 : Fail(); }
int32_t NetSocket_LargestBacklog() { return SOMAXCONN; }

// Returns the port in host order, or -1 on failure.
int32_t NetSocket_LocalPort(NetHandle handle)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Fail();
    return ntohs(address.sin_port);
}

// The new handle belongs to the caller and must be closed separately from the listening one. On
// Linux it starts out blocking even when the listener is not, so the mode has to be set again. The
// peer may be null when it is not wanted.
NetHandle NetSocket_Accept(NetHandle handle, NetAddress* peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int client = accept4(handle, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (client < 0) {
        Fail();
        return kNetInvalid;
    }
    if (peer != nullptr)
        *peer = FromSockaddr(address);
    return client;
}

// Writes the peer only on success; a socket that is not connected fails.
bool NetSocket_PeerName(NetHandle handle, NetAddress* peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail();
        return false;
    }
    *peer = FromSockaddr(address);
    return true;
}

// Returns 0 when connected, 1 when the attempt goes on in the background and -1 when it failed.
// After a 1, wait with NetSocket_WaitWritable and then ask NetSocket_PendingError, where 0 means
// the connection stands.
int32_t NetSocket_Connect(NetHandle handle, const NetAddress& address)
{
    const sockaddr_in to = ToSockaddr(address);
    for (;;) {
        if (connect(handle, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // Only copies errno, so the test below still sees the code from connect. A pending connect
        // is recorded too, which makes NetSocket_WouldBlock true for it.
        Fail();
        return errno == EINPROGRESS || errno == EAGAIN ? 1 : -1;
    }
}

// Reading SO_ERROR also clears it in the system, so a second call returns 0. A code found here is
// kept in t_lastError for later.
int32_t NetSocket_PendingError(NetHandle handle)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    if (error != 0)
        t_lastError = error;
    return error;
}

// A peer that closed its side also counts as readable; NetSocket_Receive then returns 0. On a
// listening socket it means a connection is waiting to be accepted.
int32_t NetSocket_WaitReadable(NetHandle handle, int32_t milliseconds) { return WaitFor(handle, POLLIN, milliseconds); }
int32_t NetSocket_WaitWritable(NetHandle handle, int32_t milliseconds)
{
    return WaitFor(handle, POLLOUT, milliseconds);
}

// Waits on many handles at once and marks each one that is ready. The return value is the number
// ready, 0 on timeout or -1 on failure, in which case the marks are not written.
int32_t NetSocket_PollReadable(const NetHandle* handles, int32_t count, uint8_t* ready, int32_t milliseconds)
{
    // Kept per thread between calls, so repeated polling does not allocate once the largest count
    // has been seen.
    thread_local std::vector<pollfd> entries;
    entries.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        entries[static_cast<size_t>(i)] = {handles[i], POLLIN, 0};
    int n;
    do
        n = poll(entries.data(), static_cast<nfds_t>(count), milliseconds < 0 ? -1 : milliseconds);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return Fail();
    // poll skips negative handles, so unused slots may stay in the array and are marked 0. Any
    // event counts as ready, including errors and hang-ups.
    for (int32_t i = 0; i < count; ++i)
        ready[i] = handles[i] >= 0 && entries[static_cast<size_t>(i)].revents != 0 ? 1 : 0;
    return n;
}

// Bytes that can be read without waiting; for a UDP socket on Linux, the size of the next
// datagram. A failure also gives 0, with the code in t_lastError.
int32_t NetSocket_Pending(NetHandle handle)
{
    int count = 0;
    if (ioctl(handle, FIONREAD, &count) != 0) {
        Fail();
        return 0;
    }
    return count;
}

// May accept less than asked on a stream: if 1000 bytes are given and 600 come back, the caller
// has to send the other 400.
int32_t NetSocket_Send(NetHandle handle, const void* bytes, int32_t length)
{
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t n = send(handle, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? Fail() : static_cast<int32_t>(n);
    }
}

int32_t NetSocket_SendNow(NetHandle handle, const void* bytes, int32_t length)
{
    for (;;) {
        // MSG_DONTWAIT makes just this call non-blocking, whatever mode the socket is in. A full
        // send buffer gives -1 with NetSocket_WouldBlock true.
        const ssize_t n = send(handle, bytes, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? Fail() : static_cast<int32_t>(n);
    }
}

// On a stream, 0 means the peer has finished sending, provided length was not 0. A datagram longer
// than the buffer is cut and its rest is lost.
int32_t NetSocket_Receive(NetHandle handle, void* bytes, int32_t length)
{
    for (;;) {
        const ssize_t n = recv(handle, bytes, static_cast<size_t>(length), 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? Fail() : static_cast<int32_t>(n);
    }
}

int32_t NetSocket_Peek(NetHandle handle, void* bytes, int32_t length)
{
    for (;;) {
        // The bytes stay queued, so the next receive returns them again. An open but silent
        // connection gives -1 with NetSocket_WouldBlock true, while a closed one gives 0.
        const ssize_t n = recv(handle, bytes, static_cast<size_t>(length), MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? Fail() : static_cast<int32_t>(n);
    }
}

int32_t NetSocket_SendTo(NetHandle handle, const NetAddress& to, const void* bytes, int32_t length)
{
    const sockaddr_in address = ToSockaddr(to);
    for (;;) {
        const ssize_t n = sendto(handle, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? Fail() : static_cast<int32_t>(n);
    }
}

// Never waits, even on a blocking socket; use NetSocket_WaitReadable first to wait for a datagram.
// The sender may be null and is written only on success.
int32_t NetSocket_ReceiveFrom(NetHandle handle, void* bytes, int32_t length, NetAddress* from)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    for (;;) {
        const ssize_t n = recvfrom(handle, bytes, static_cast<size_t>(length), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&address), &size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail();
        if (from != nullptr)
            *from = FromSockaddr(address);
        return static_cast<int32_t>(n);
    }
}

namespace {
// A plain pointer read without a lock, so set it before other threads start resolving names.
NetNameLookup s_lookup = nullptr;
} // namespace

void NetSocket_SetNameLookup(NetNameLookup lookup) { s_lookup = lookup; }

// Tries the cheapest source first: "localhost", then a dotted address, then the installed lookup
// or else the system resolver. Only the four address bytes are filled in from the first two and
// the resolver; the port is left for the caller.
bool NetSocket_Resolve(const char* host, NetAddress* address)
{
    if (host == nullptr)
        return false;
    *address = NetAddress{};
    if (std::strcmp(host, "localhost") == 0)
        host = "127.0.0.1";
    in_addr direct{};
    if (inet_pton(AF_INET, host, &direct) == 1) {
        std::memcpy(address->ip, &direct.s_addr, 4);
        return true;
    }
    // An installed lookup replaces the system resolver completely: when it finds nothing, the
    // search ends here.
    if (s_lookup != nullptr) {
        if (s_lookup(host, address))
            return true;
        t_lastError = EHOSTUNREACH;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    const int code = getaddrinfo(host, nullptr, &hints, &results);
    if (code != 0 || results == nullptr) {
        // errno holds the reason only when the resolver says EAI_SYSTEM. Its other codes are
        // numbers of their own and would be misread as errno values, so they all become
        // EHOSTUNREACH.
        t_lastError = code == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return false;
    }
    // Takes the first IPv4 entry. The bytes are copied out before the list is freed, because the
    // entry lies inside it.
    for (addrinfo* result = results; result != nullptr; result = result->ai_next) {
        if (result->ai_family == AF_INET && result->ai_addr != nullptr) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
            std::memcpy(address->ip, &in->sin_addr.s_addr, 4);
            freeaddrinfo(results);
            return true;
        }
    }
    freeaddrinfo(results);
    t_lastError = EHOSTUNREACH;
    return false;
}

void NetSocket_AddressText(const NetAddress& address, char* out, int32_t outSize)
{
    std::snprintf(out, static_cast<size_t>(outSize), "%d.%d.%d.%d", address.ip[0], address.ip[1], address.ip[2],
                  address.ip[3]);
}

int32_t NetSocket_LastError() { return t_lastError; }
// Looks at the stored code rather than errno, so it still answers correctly if other system calls
// ran in between. Ask only after a failure or a pending connect.
bool NetSocket_WouldBlock()
{
    return t_lastError == EAGAIN || t_lastError == EWOULDBLOCK || t_lastError == EINPROGRESS;
}

// Expresses errno values under their Winsock names, each line ending in a newline. Null means
// there is no line for the code, so the caller must check before printing.
const char* NetSocket_ErrorLine(int32_t code)
{
    switch (code) {
    case EINTR: return "Error (WSAEINTR): interrupted system call\n";
    case EBADF: return "Error (WSAEBADF): bad file number\n";
    case EACCES: return "Error (WSAEACCES): permission denied\n";
    case EFAULT: return "Error (WSAEFAULT): bad address\n";
    case EINVAL: return "Error (WSAEINVAL): invalid argument\n";
    case EMFILE: return "Error (WSAEMFILE): too many open files\n";
    case EAGAIN: return "Error (WSAEWOULDBLOCK): operation would block\n";
    case EINPROGRESS: return "Error (WSAEINPROGRESS): operation now in progress\n";
    case EALREADY: return "Error (WSAEALREADY): operation already in progress\n";
    case ENOTSOCK: return "Error (WSAENOTSOCK): socket operation on non-socket\n";
    case EDESTADDRREQ: return "Error (WSAEDESTADDRREQ): destination address required\n";
    case EMSGSIZE: return "Error (WSAEMSGSIZE): message too long\n";
    case EPROTOTYPE: return "Error (WSAEPROTOTYPE): protocol wrong type for socket\n";
    case ENOPROTOOPT: return "Error (WSAENOPROTOOPT): bad protocol option\n";
    case EPROTONOSUPPORT: return "Error (WSAEPROTONOSUPPORT): protocol not suppported\n";
    case EOPNOTSUPP: return "Error (WSAEOPNOTSUPP): operation not supported on socket\n";
    case ETIMEDOUT: return "Error (WSAETIMEDOUT): Connection timed out.\n";
    case ECONNREFUSED: return "Error (WSAECONNREFUSED): Connection refused.\n";
    // NetSocket_Resolve records this same code for a name it cannot find, hence the name-service
    // wording.
    case EHOSTUNREACH: return "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n";
    default: return nullptr;
    }
}

// Unlike NetSocket_ErrorLine this gives a text for any code. The text from strerror may be
// overwritten by a later call, so copy it if it has to last.
const char* NetSocket_ErrorReason(int32_t code)
{
    switch (code) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "timed out";
    case ECONNRESET: return "connection reset";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case EADDRINUSE: return "address in use";
    case EPIPE: return "connection closed";
    default: return std::strerror(code);
    }
}
