#pragma once
// Networking: the socket table that scripts name sockets and servers by (1024 entries, the index
// is the id), the socket object over the platform layer's sockets, servers, the per-step network
// service and the networking events (other event 68 with async_load {"type", ...}).
//
// All of it runs on the main thread. "SocketMutex" (re-entrant) guards the table; it is taken
// before the ds_map lock and the asynchronous queue's lock, never after them.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Backend/Net/Net_Socket.h"
#include "Network/Network_Wire.h"

class CMutex;
class zvServer;

constexpr int32_t kSocketTableSize = 1024;
// The most bytes a socket holds that the OS has not taken yet: the largest packet a peer may
// take (kNetMaxPacketLength and its header or frame bytes) with room for more behind it. A send
// that would go past it is refused whole.
constexpr size_t kNetMaxSendQueue = size_t(kNetMaxPacketLength) + (16u << 20);
constexpr int32_t kNetworkEvent = 68;
// What one network service hands the game at most: packets (datagrams read, stream packets
// delivered) and microseconds of reading. The rest waits in the system's queues, or with its
// socket for packets already cut from a stream, and comes in the next steps in order; a flood
// then costs each step a bounded share instead of holding one step for as long as it lasts.
constexpr int32_t kNetPacketsPerStep = 1000;
constexpr int64_t kNetReadUsPerStep = 8000;
// The most bytes one read takes from a stream.
constexpr int32_t kNetStreamReadSize = 65536;

enum NetworkSocketType : int32_t
{
    NST_TCP = 0,
    NST_UDP = 1,
    NST_BLUETOOTH = 2,
    NST_WEBSOCKET = 6,
};

enum ServerClientState : int32_t
{
    SCS_NONE = 0,
    SCS_GREETED = 1,
    SCS_CONNECTED = 2,
    SCS_CLOSED = 3,
    SCS_UPGRADE = 4,
};

enum ClientHandshakeState : int32_t
{
    CHS_START = 0,
    CHS_GREETING = 1,
    CHS_CONFIRM = 3,
    CHS_UPGRADE = 4,
};

enum NetworkEventType : int32_t
{
    NET_EVENT_CONNECT = 1,
    NET_EVENT_DISCONNECT = 2,
    NET_EVENT_DATA = 3,
    NET_EVENT_CONNECT_RESULT = 4,
};

class zvSocket
{
public:
    explicit zvSocket(int32_t kind);
    ~zvSocket();
    zvSocket(const zvSocket&) = delete;
    zvSocket& operator=(const zvSocket&) = delete;

    // kind 1 a datagram socket, others a stream socket; false when none could be made.
    bool CreateOsSocket();
    // The listening socket of a server: 0 or negative.
    int32_t CreateServerSocket();
    int32_t Bind(int32_t port);
    int32_t SetTimeouts(int32_t receiveMs, int32_t sendMs);
    int32_t SetLinger();
    void CloseOs();
    // Closes both OS sockets and frees every buffer and held byte.
    void Release();

    // 0 connected (or under way with `async`), negative failed. The OS socket is closed on failure.
    int32_t Connect(const char* host, int32_t port, bool async);
    // Connect, then the WebSocket upgrade and the engine's handshake as wanted, synchronously unless
    // `async` (Tick finishes the work then).
    int32_t ConnectWrap(const char* host, int32_t port, bool handshake, bool async);
    // Per step: a connect under way and a handshake.
    void Tick();

    // Reads a stream: false when nothing could be read. Packets go to the server's client
    // handling, or without a server to DeliverPacket.
    bool ReadStream(zvServer* server);
    void ReadDatagrams();
    // One packet for the scripts: a data event with a new buffer.
    void DeliverPacket(const uint8_t* bytes, int32_t length);

    // Sends go through the socket's outgoing queue: what the OS takes at once goes now, the rest
    // waits for later frames (Flush), so no send ever waits on a peer. Only whole packets and
    // frames are queued: the bytes or none of them, true when taken.
    bool Queue(const uint8_t* bytes, size_t length);
    // Sends what the socket takes now; false after a send failed (the queue is then dropped).
    bool Flush();
    size_t Queued() const { return m_queued; }

    int32_t SendPacket(const uint8_t* bytes, int32_t length);
    int32_t SendRaw(const uint8_t* bytes, int32_t length);
    int32_t SendWebSocketFrame(const uint8_t* bytes, int32_t length, bool header, int32_t opcode = 2);
    int32_t SendDatagram(const char* host, int32_t port, const uint8_t* bytes, int32_t length);
    int32_t SendTo(const char* host, int32_t port, const uint8_t* bytes, int32_t length, bool header);
    int32_t SendBroadcast(int32_t port, const uint8_t* bytes, int32_t length);

    // 0 failed (socket closed), 1 pending, 2 done; a step may take `stepMs` milliseconds.
    int32_t ProcessHandshake(int64_t stepMs);
    // Runs ProcessHandshake until it ends, waiting on the socket and keeping this program's own
    // servers serviced meanwhile.
    int32_t HandshakeSync(int64_t stepMs);

    NetHandle m_os = kNetInvalid;
    NetHandle m_broadcast = kNetInvalid;
    int32_t m_kind;
    int32_t m_serverClientState = SCS_NONE;
    bool m_debugger = false;
    bool m_connecting = false;
    bool m_handshakeAfterConnect = false;
    bool m_handshakeWanted = false;
    bool m_handshaking = false;
    bool m_reliableUdp = false;
    int32_t m_clientHandshakeState = CHS_START;
    int64_t m_handshakeStart = 0;
    int64_t m_connectStart = 0;
    std::vector<uint8_t> m_receive; // capacity = size
    std::vector<uint8_t> m_send;
    std::vector<uint8_t> m_partialPacket;
    WsDecoder m_ws;
    // Upgrade text gathered over reads (request on a server's client, response on a client).
    std::vector<uint8_t> m_upgrade;
    // Whole messages decoded while a handshake still ran; delivered by the next read.
    std::deque<std::vector<uint8_t>> m_early;
    int32_t m_id = -1;
    char m_ip[64] = {};
    int32_t m_port = 0;
    int32_t m_otherPort = 0;
    int32_t m_receiveTimeout = 120;
    int32_t m_sendTimeout = 120;
    zvServer* m_server = nullptr;
    std::string m_host; // the host text a connect was given (the upgrade's Host line)
    // A server's client whose handling decided to drop it; its server frees it after the read
    // (posting a disconnect event when m_announceDrop is set as well).
    bool m_dropped = false;
    bool m_announceDrop = false;
    // Unsent bytes: one block per send, the front one sent up to m_outgoingAt; m_queued in all.
    std::deque<std::vector<uint8_t>> m_outgoing;
    size_t m_outgoingAt = 0;
    size_t m_queued = 0;

    // Packets cut from a stream after the step's budget ran out, each as its length (4 bytes)
    // and its bytes, handed on from m_heldAt in later steps before anything more is read.
    std::vector<uint8_t> m_held;
    size_t m_heldAt = 0;
    bool HasHeld() const { return m_heldAt < m_held.size(); }
    // Hands held packets on while the step's budget lasts, or all of them; true when any went.
    bool DeliverHeld(bool all);

    // Hands a whole message (stream read or decoded WebSocket message) to packet cutting.
    bool HandleMessage(zvServer* server, const uint8_t* bytes, size_t length);
    // Decodes frames; messages go to HandleMessage. False when the peer was dropped meanwhile.
    bool DecodeFrames(zvServer* server, const uint8_t* bytes, size_t length);

    // Ends the connection after a peer broke the framing (the reason goes to the console): a
    // WebSocket peer is first sent a close frame of `closeCode`; a server's client is dropped
    // with a disconnect event, a script's socket is closed.
    void Abandon(const char* reason, int32_t closeCode);
    // Answers a peer's close frame with one of the same code, then ends the connection.
    void AnswerClose(int32_t code);
    // What both share: a server's client is marked for its server to drop (announced), a
    // script's socket is closed; held bytes either way are gone.
    void EndConnection();
    void DropQueue();

private:
    int32_t ReadPending(int32_t wanted);
    // Handshake helpers: the next whole handshake message of the size.
    bool TakeHandshakeBytes(int32_t size, std::vector<uint8_t>* out, bool* closed);
    // Decodes WebSocket bytes that came while a handshake ran: messages wait in m_early, pings
    // are answered; false when anything else (a close, a fault) came.
    bool DecodeEarly(const uint8_t* data, size_t size);
    int32_t ReadUpgradeResponse();
    void Fail(const char* reason);
};

class zvServer
{
public:
    explicit zvServer(bool raw);
    ~zvServer();
    zvServer(const zvServer&) = delete;
    zvServer& operator=(const zvServer&) = delete;

    int32_t Open(int32_t kind, int32_t port, int32_t maxClients, bool debugger);
    void Service();
    void HandleClientData(zvSocket* client, const uint8_t* bytes, int32_t length);
    bool RemoveClient(zvSocket* client);
    void SetId(int32_t id);
    bool HasClient(const zvSocket* client) const;

    zvSocket* m_listen = nullptr;
    std::vector<zvSocket*> m_clients; // the listening socket is not among them
    int32_t m_id = -1;
    bool m_raw;
    int32_t m_kind = 0;
    int32_t m_maxClients = 1014;
    int32_t m_clientCount = 0;

private:
    void Accept();
    void HandleUpgrade(zvSocket* client, const uint8_t* bytes, int32_t length);
    void DropClient(zvSocket* client, bool announce);
    void StreamPass();
    void DatagramPass();
    // Where the next stream pass starts among the clients: the one the last pass's budget ran
    // out at, so that no client waits behind the others for long.
    size_t m_resumeAt = 0;
    std::vector<NetHandle> m_pollHandles;
    std::vector<zvSocket*> m_pollSockets;
};

// ---- The table ------------------------------------------------------------------------------------

struct SocketSlot
{
    bool inUse = false;
    bool serverClient = false;
    zvSocket* socket = nullptr;
    zvServer* server = nullptr;
};

CMutex& SocketTable_Mutex();
// The first free entry, marked in use; -1 when all are.
int32_t SocketTable_AllocSlot();
SocketSlot* SocketTable_Get(int32_t id);
// The socket of an entry, or its server's listening socket.
zvSocket* SocketTable_SocketOf(int32_t id);
void SocketTable_Clear();
// The number of entries in use.
int32_t SocketTable_InUse();

void FreeSocket(int32_t id);
int32_t FreeSocket(zvSocket* socket);

// The per-step service: sockets, servers, reading, then the reliable datagrams' resends.
void Network_Tick();
void Network_ServiceServers();

// The budget of the service under way (kNetPacketsPerStep, kNetReadUsPerStep); each
// Network_Tick and Network_ServiceServers starts a new one.
void NetBudget_Reset();
// Packets and time are left.
bool NetBudget_Left();
// Takes one packet: false (nothing taken) when the budget is spent.
bool NetBudget_Take();
// Everything freed (program end).
void Network_Shutdown();

// The module settings.
struct NetworkSettings
{
    int32_t connectTimeoutMs = 50000;
    bool asyncConnect = false;
    bool hexDump = false;
};
NetworkSettings& Network_Settings();

// Sends `size` bytes of a buffer as a datagram (with the packet header when `header`; reliable
// when the socket has reliable datagrams on): the bytes on the wire (reliable: payload bytes),
// or negative.
double Network_SendUdp(int32_t id, const char* host, int32_t port, int32_t buffer, int32_t size, bool header);

// Events (other event 68).
void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected);
void Network_PostDataEvent(int32_t socketId, int32_t buffer, int32_t size);
void Network_PostConnectResultEvent(int32_t socketId, bool succeeded);

// Rows of 16 bytes on the debug console.
void Network_HexDump(const uint8_t* bytes, int32_t length);

// ---- Reliable datagrams ---------------------------------------------------------------------------

// Sends the payload as a reliable data datagram: the payload bytes sent, or negative.
int32_t ReliableUdp_Send(int32_t id, const char* host, int32_t port, const uint8_t* bytes, int32_t length);
// A received datagram: the payload to deliver (pointer into the datagram) or null.
const uint8_t* ReliableUdp_Receive(int32_t id, const uint8_t* datagram, int32_t length, const char* host, int32_t port,
                                   int32_t* payloadLength);
void ReliableUdp_Tick();
void ReliableUdp_Reset();
// Counts for tests and diagnostics.
int32_t ReliableUdp_PendingResends();
int32_t ReliableUdp_PeerCount();

// Limits of the reliable datagrams.
constexpr int64_t kRelyAckIntervalUs = 1000000;
constexpr int64_t kRelyResendUs = 3000000;
constexpr int32_t kRelyMaxResends = 10;
constexpr int64_t kRelyPeerIdleUs = 60000000;

// Built-ins.
void Network_RegisterBuiltins();
