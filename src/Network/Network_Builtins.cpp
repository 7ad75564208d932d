// The network_* built-ins: sockets and servers in the socket table, connects, sends, names,
// options. What arrives reaches the scripts as networking events (Network_Tick).

#include <algorithm>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Network/Network.h"
#include "Network/Network_Http.h"
#include "Platform/Mutex.h"
#include "Base/CommandLine.h"

namespace {

// Whatever the result holds is freed before the new value goes in, so a built-in can write its
// failure value first and overwrite it later.
inline void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}
inline int32_t I(const RValue* args, int i) { return Arg_ToInt32(args, i); }

constexpr int32_t kMaxServerClients = 1014;

// Returns the new socket's id, or -1 with the table entry given back. The mutex is held from
// taking the entry to the end, so no other holder of it meets an entry whose socket is half set
// up.
int32_t NewSocket(int32_t kind, bool bindPort, int32_t port)
{
    if (kind == NST_BLUETOOTH) {
        Runtime_ReportError("Error: Bluetooth not yet implemented");
        return -1;
    }
    CMutexLock lock(SocketTable_Mutex());
    const int32_t id = SocketTable_AllocSlot();
    if (id < 0) {
        Runtime_ReportError("Cannot allocate any more sockets");
        return -1;
    }
    auto* socket = new zvSocket(kind);
    socket->m_id = id;
    // Resized rather than reserved, because the vector's size is what counts as the receive
    // capacity.
    socket->m_receive.resize(65536);
    // The socket goes into its entry before any OS call, since the failure paths below undo the
    // work through FreeSocket(id).
    SocketTable_Get(id)->socket = socket;
    const bool datagramKind = kind == NST_UDP || kind == 4 || kind == 5;
    // A stream socket that asks for no port gets no OS socket here. Its m_os stays kNetInvalid,
    // and F_NetworkSend answers -1 while that lasts.
    if (bindPort || datagramKind) {
        if (!socket->CreateOsSocket()) {
            FreeSocket(id);
            return -1;
        }
    }
    // Kind 3 has its OS socket made above but is not bound, and no port is recorded for it.
    if (bindPort && kind != 3) {
        if (socket->Bind(port) != 0) {
            FreeSocket(id);
            return -1;
        }
        socket->m_port = port;
    }
    return id;
}

LIBRARY_BUILTIN(F_NetworkCreateSocket)
{
    SetReal(result, -1);
    LIBRARY_NEED(1);
    SetReal(result, NewSocket(I(args, 0), false, 0));
}

LIBRARY_BUILTIN(F_NetworkCreateSocketExt)
{
    SetReal(result, -1);
    LIBRARY_NEED(2);
    SetReal(result, NewSocket(I(args, 0), true, I(args, 1)));
}

// Checks the limits before taking a table entry, so a refused call has nothing to undo. With 0
// clients, 1015 clients or Bluetooth the answer is -1 and the table is unchanged.
int32_t CreateServer(int32_t kind, int32_t port, int32_t maxClients, bool raw)
{
    CMutexLock lock(SocketTable_Mutex());
    if (maxClients > kMaxServerClients) {
        Runtime_ReportError("Maximum number of clients for server must be less than %d on this platform",
                            kMaxServerClients);
        return -1;
    }
    if (maxClients < 1) {
        Runtime_ReportError("Maximum number of clients for server cannot be less than 1");
        return -1;
    }
    if (kind == NST_BLUETOOTH) {
        Runtime_ReportError("Error: Bluetooth not yet implemented");
        return -1;
    }
    const int32_t id = SocketTable_AllocSlot();
    if (id < 0) {
        Runtime_ReportError("Cannot allocate anymore sockets");
        return -1;
    }
    auto* server = new zvServer(raw);
    SocketSlot* slot = SocketTable_Get(id);
    // The entry's socket stays null for a server. ConnectTarget and the reliable datagram options
    // tell a server from a script's socket by that.
    slot->server = server;
    // The entry was marked in use when it was allocated, so a failed open must reset it as well as
    // delete the server, or the id would stay taken.
    if (server->Open(kind, port, maxClients, false) != 0) {
        delete server;
        *slot = SocketSlot{};
        return -1;
    }
    server->SetId(id);
    return id;
}

template <bool Raw>
LIBRARY_BUILTIN(F_NetworkCreateServer)
{
    SetReal(result, -1);
    LIBRARY_NEED(3);
    SetReal(result, CreateServer(I(args, 0), I(args, 1), I(args, 2), Raw));
}

// The script's own socket of an id (not a server's), or null.
zvSocket* ConnectTarget(int32_t id)
{
    // Only a negative id is reported as an error. An id without an entry, or one that holds a
    // server, quietly gives null, and DoConnect turns that into -1.
    if (id < 0) {
        Runtime_ReportError("Illegal socket index");
        return nullptr;
    }
    SocketSlot* slot = SocketTable_Get(id);
    return slot != nullptr ? slot->socket : nullptr;
}

// raw: no engine handshake; async: the connect returns at once and its result reaches the
// scripts as a connect-result event once it is known.
int32_t DoConnect(const RValue* args, bool raw, bool async)
{
    CMutexLock lock(SocketTable_Mutex());
    const int32_t id = I(args, 0);
    zvSocket* socket = ConnectTarget(id);
    if (socket == nullptr)
        return -1;
    const char* host = Arg_ToString(args, 1);
    const int32_t port = I(args, 2);
    // The asyncConnect setting makes the plain connect built-ins non-blocking too, not just the
    // ones with async in their name.
    const bool nonBlocking = async || Network_Settings().asyncConnect;
    // A raw WebSocket connect still goes through ConnectWrap, because the upgrade has to run even
    // when the engine's handshake is left out.
    if (raw && socket->m_kind != NST_WEBSOCKET) {
        const int32_t r = socket->Connect(host, port, nonBlocking);
        // Cleared so that no engine handshake follows a raw connect, even if the socket was set up
        // for one earlier.
        socket->m_handshakeAfterConnect = false;
        return r;
    }
    return socket->ConnectWrap(host, port, !raw, nonBlocking);
}

// Wants exactly three arguments and reports any other count itself.
LIBRARY_BUILTIN(F_NetworkConnect)
{
    SetReal(result, 0);
    if (argc != 3) {
        Runtime_ReportError("Illegal argument count");
        return;
    }
    SetReal(result, DoConnect(args, false, false));
}

LIBRARY_BUILTIN(F_NetworkConnectRaw)
{
    SetReal(result, 0);
    LIBRARY_NEED(3);
    SetReal(result, DoConnect(args, true, false));
}

// Unlike the blocking connects, this returns the socket id when the connect is under way, and -1
// when it could not start.
template <bool Raw>
LIBRARY_BUILTIN(F_NetworkConnectAsync)
{
    SetReal(result, -1);
    LIBRARY_NEED(3);
    const int32_t r = DoConnect(args, Raw, true);
    if (r < 0)
        return;
    SetReal(result, I(args, 0));
    // With asynchronous connects switched on, the call itself reports at once, before the
    // connect-result event of the finished connect follows.
    if (Network_Settings().asyncConnect)
        Network_PostConnectResultEvent(I(args, 0), true);
}

// The buffer's first `size` bytes, never past its end.
bool SendSource(const RValue* args, int bufferArg, int sizeArg, const uint8_t** bytes, int32_t* size)
{
    // The pointer handed out belongs to the buffer, so it must be used before the buffer can
    // change or go away. A size of 300 on a buffer of 256 bytes becomes 256, and -5 becomes 0.
    IBuffer* buffer = Buffer_GetByIndex(I(args, bufferArg));
    if (buffer == nullptr)
        return false;
    *bytes = buffer->m_data;
    *size = std::clamp(I(args, sizeArg), 0, buffer->m_size);
    return true;
}

// Header selects between a packet with the engine's header and bare bytes; a WebSocket carries
// either one inside a frame. The id of a server stands for its listening socket here.
template <bool Header>
LIBRARY_BUILTIN(F_NetworkSend)
{
    SetReal(result, -1);
    LIBRARY_NEED(3);
    CMutexLock lock(SocketTable_Mutex());
    zvSocket* socket = SocketTable_SocketOf(I(args, 0));
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (socket == nullptr || socket->m_os == kNetInvalid || !SendSource(args, 1, 2, &bytes, &size))
        return;
    if (socket->m_kind == NST_WEBSOCKET)
        SetReal(result, socket->SendWebSocketFrame(bytes, size, Header));
    else if (Header)
        SetReal(result, socket->SendPacket(bytes, size));
    else
        SetReal(result, socket->SendRaw(bytes, size));
}

// The buffer is looked up ahead of the socket so that a bad buffer id gets its own error message,
// while a bad socket id only gives -1.
LIBRARY_BUILTIN(F_NetworkSendBroadcast)
{
    SetReal(result, -1);
    LIBRARY_NEED(4);
    if (Buffer_GetByIndex(I(args, 2)) == nullptr) {
        Runtime_ReportError("Illegal Buffer ID");
        return;
    }
    CMutexLock lock(SocketTable_Mutex());
    zvSocket* socket = SocketTable_SocketOf(I(args, 0));
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (socket == nullptr || !SendSource(args, 2, 3, &bytes, &size))
        return;
    // Success is answered with the clamped payload size, not with what the socket reported. Asking
    // for 500 bytes of a 100-byte buffer returns 100.
    const int32_t r = socket->SendBroadcast(I(args, 1), bytes, size);
    SetReal(result, r < 0 ? r : size);
}

// The buffer id and size go on as the script gave them; neither is looked up or clamped at this
// point.
template <bool Header>
LIBRARY_BUILTIN(F_NetworkSendUdp)
{
    SetReal(result, -1);
    LIBRARY_NEED(5);
    SetReal(result, Network_SendUdp(I(args, 0), Arg_ToString(args, 1), I(args, 2), I(args, 3), I(args, 4), Header));
}

// The result is a string in every case. It starts out empty, which is also the answer for a name
// that does not resolve.
LIBRARY_BUILTIN(F_NetworkResolve)
{
    RValue_Free(result);
    RValue_InitString(result, "");
    LIBRARY_NEED(1);
    NetAddress address;
    if (NetSocket_Resolve(Arg_ToString(args, 0), &address)) {
        char text[64];
        NetSocket_AddressText(address, text, sizeof text);
        // The empty string set above is released before the address text takes its place.
        RValue_Free(result);
        RValue_InitString(result, text);
    }
}

LIBRARY_BUILTIN(F_NetworkDestroy)
{
    (void)result;
    LIBRARY_NEED(1);
    FreeSocket(I(args, 0));
}

LIBRARY_BUILTIN(F_NetworkSetTimeout)
{
    SetReal(result, 0);
    LIBRARY_NEED(3);
    CMutexLock lock(SocketTable_Mutex());
    if (zvSocket* socket = SocketTable_SocketOf(I(args, 0)))
        SetReal(result, socket->SetTimeouts(I(args, 1), I(args, 2)));
}

// Keys 0 and 1 change settings shared by all sockets, while keys 2 to 4 act on the one whose id is
// the second argument. An unknown key reports an error and gives -1.
LIBRARY_BUILTIN(F_NetworkSetConfig)
{
    SetReal(result, 0);
    LIBRARY_NEED(2);
    const int32_t key = I(args, 0);
    CMutexLock lock(SocketTable_Mutex());
    switch (key) {
    case 0: Network_Settings().connectTimeoutMs = I(args, 1); return;
    case 1: Network_Settings().asyncConnect = Arg_ToBool(args, 1); return;
    // Key 2 switches reliable datagrams on and key 3 switches them off. Both need a script's own
    // socket, so a server's id is refused with an error.
    case 2:
    case 3: {
        SocketSlot* slot = SocketTable_Get(I(args, 1));
        if (slot == nullptr)
            return;
        if (slot->socket == nullptr) {
            Runtime_ReportError(key == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                         : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        slot->socket->m_reliableUdp = key == 2;
        return;
    }
    // This option goes through SocketTable_SocketOf, so a server's id is accepted and reaches its
    // listening socket.
    case 4:
        if (zvSocket* socket = SocketTable_SocketOf(I(args, 1)))
            SetReal(result, socket->SetLinger());
        return;
    default:
        SetReal(result, -1);
        Runtime_ReportError("network_set_config : unknown parameter");
        return;
    }
}

struct NetworkBuiltin
{
    const char* name;
    BuiltinFunction function;
    int32_t argumentCount;
};
// Pairs of names share one template: the bool argument selects the raw form for servers and async
// connects, and the packet header for sends.
const NetworkBuiltin kNetworkBuiltins[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer<false>, 3},
    {"network_create_server_raw", F_NetworkCreateServer<true>, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_async", F_NetworkConnectAsync<false>, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_raw_async", F_NetworkConnectAsync<true>, 3},
    {"network_send_packet", F_NetworkSend<true>, 3},
    {"network_send_raw", F_NetworkSend<false>, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 4},
    {"network_send_udp", F_NetworkSendUdp<true>, 5},
    {"network_send_udp_raw", F_NetworkSendUdp<false>, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, 2},
};
// Adding or removing a row means changing this count too, or the build stops.
static_assert(sizeof kNetworkBuiltins / sizeof kNetworkBuiltins[0] == 17);

} // namespace

// Also empties the socket table and puts the settings back to their defaults, so it belongs at
// start-up, before any script holds a socket id.
void Network_RegisterBuiltins()
{
    SocketTable_Clear();
    Network_Settings() = NetworkSettings{};
    // Has to follow the reset above, which would otherwise turn the hex dump off again.
    Network_Settings().hexDump = g_CommandLine.networkDebug;
    for (const NetworkBuiltin& builtin : kNetworkBuiltins)
        Function_Add(builtin.name, builtin.function, builtin.argumentCount, 1);
}

void Function_Networking_Register()
{
    Network_RegisterBuiltins();
    Http_RegisterBuiltins();
}
