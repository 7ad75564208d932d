#pragma once
// The platform layer's sockets: IPv4 stream and datagram sockets over POSIX, waited on with
// poll, sent with MSG_NOSIGNAL (a peer that went away never raises SIGPIPE). The engine names a
// socket by its handle (-1 none) and addresses by NetAddress; every call answers plainly (a
// count, 0 or a negative result) and leaves the system error code for NetSocket_LastError.
//
// Nothing here knows the engine: the socket table, packets and events are the engine's own.

#include <cstdint>

using NetHandle = int;
constexpr NetHandle kNetInvalid = -1;

struct NetAddress
{
    uint8_t ip[4] = {0, 0, 0, 0}; // dotted order
    int32_t port = 0;             // host order
};

enum NetKind : int32_t
{
    NET_STREAM = 0,
    NET_DATAGRAM = 1,
};

// ---- Making and setting up --------------------------------------------------------------------

NetHandle NetSocket_Create(NetKind kind);
void NetSocket_Close(NetHandle handle);
// 0, or -1 with the error kept.
int32_t NetSocket_SetNonBlocking(NetHandle handle, bool on);
int32_t NetSocket_SetNoDelay(NetHandle handle, bool on);
// SO_LINGER on with a zero time (a close resets the connection) or off.
int32_t NetSocket_SetLinger(NetHandle handle, bool on);
int32_t NetSocket_SetReuseAddress(NetHandle handle, bool on);
int32_t NetSocket_SetBroadcast(NetHandle handle, bool on);
// SO_RCVTIMEO and SO_SNDTIMEO in milliseconds (0: wait without limit); 0 or -1.
int32_t NetSocket_SetReceiveTimeout(NetHandle handle, int32_t milliseconds);
int32_t NetSocket_SetSendTimeout(NetHandle handle, int32_t milliseconds);

// Binds to any local address and the port (0: the system picks one); 0 or -1.
int32_t NetSocket_Bind(NetHandle handle, int32_t port);
// Binds to one local address (the loopback address keeps a listener away from other machines).
int32_t NetSocket_BindAddress(NetHandle handle, const NetAddress& address);
int32_t NetSocket_Listen(NetHandle handle, int32_t backlog);
// The longest listen queue a program may ask for (SOMAXCONN; the system may cut it shorter).
int32_t NetSocket_LargestBacklog();
// The port the socket is bound to, or -1.
int32_t NetSocket_LocalPort(NetHandle handle);
// A new connection (the peer in *peer, may be null), or kNetInvalid (the error kept; a listening
// socket with nobody waiting gives kNetInvalid with NetSocket_WouldBlock true).
NetHandle NetSocket_Accept(NetHandle handle, NetAddress* peer);
bool NetSocket_PeerName(NetHandle handle, NetAddress* peer);

// ---- Connecting -------------------------------------------------------------------------------

// 0 connected, 1 under way (a non-blocking socket), -1 failed.
int32_t NetSocket_Connect(NetHandle handle, const NetAddress& address);
// The socket's pending error (SO_ERROR): 0 when the connect succeeded.
int32_t NetSocket_PendingError(NetHandle handle);

// ---- Waiting ------------------------------------------------------------------------------------

// Waits at most `milliseconds` (0: only looks, -1: without limit) for the socket to become
// readable or writable. 1 ready, 0 not yet, -1 failed. A socket with a pending error or a
// hung-up peer counts as ready.
int32_t NetSocket_WaitReadable(NetHandle handle, int32_t milliseconds);
int32_t NetSocket_WaitWritable(NetHandle handle, int32_t milliseconds);
// Waits on several sockets for readability; ready[i] (1 or 0) says which. The number ready, or -1.
int32_t NetSocket_PollReadable(const NetHandle* handles, int32_t count, uint8_t* ready, int32_t milliseconds);

// ---- Moving bytes -----------------------------------------------------------------------------

// Bytes that can be read now (FIONREAD), 0 when none or on failure.
int32_t NetSocket_Pending(NetHandle handle);
// send / recv: the count, or -1 (for recv, 0 means the peer closed the stream).
int32_t NetSocket_Send(NetHandle handle, const void* bytes, int32_t length);
// send that never waits, whatever the socket's mode: the count taken (possibly fewer than
// `length`), or -1 (NetSocket_WouldBlock true when the socket takes nothing now).
int32_t NetSocket_SendNow(NetHandle handle, const void* bytes, int32_t length);
int32_t NetSocket_Receive(NetHandle handle, void* bytes, int32_t length);
// recv with MSG_PEEK and MSG_DONTWAIT: the bytes stay queued; 0 means the peer closed, -1 none yet.
int32_t NetSocket_Peek(NetHandle handle, void* bytes, int32_t length);
int32_t NetSocket_SendTo(NetHandle handle, const NetAddress& to, const void* bytes, int32_t length);
int32_t NetSocket_ReceiveFrom(NetHandle handle, void* bytes, int32_t length, NetAddress* from);

// ---- Names and errors -------------------------------------------------------------------------

// "localhost" (exactly) is 127.0.0.1; a dotted address is read directly; any other name goes to
// the system resolver (IPv4 results only). False when the name does not resolve.
bool NetSocket_Resolve(const char* host, NetAddress* address);
// Replaces the system resolver for names (null restores it): true with the address filled, or
// false when the name is unknown. Dotted addresses and "localhost" never reach it.
using NetNameLookup = bool (*)(const char* host, NetAddress* address);
void NetSocket_SetNameLookup(NetNameLookup lookup);
// "%d.%d.%d.%d" into out (at least 16 bytes).
void NetSocket_AddressText(const NetAddress& address, char* out, int32_t outSize);

// The system error code of this thread's last failed call.
int32_t NetSocket_LastError();
// The last failure was "would block" / "in progress".
bool NetSocket_WouldBlock();
// The engine's console line for an error code ("Error (WSAECONNREFUSED): Connection refused.\n"),
// or null for codes without a line.
const char* NetSocket_ErrorLine(int32_t code);
// The same error spelled as a plain reason ("connection refused"), for messages.
const char* NetSocket_ErrorReason(int32_t code);
