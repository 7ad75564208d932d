/*
 * Runs the program's sockets and servers from one table, whose index is the id that scripts use.
 * Once a step Network_Tick takes the table's mutex, renews a budget of packets and time, moves
 * connects, handshakes and waiting sends on, then reads. Stream bytes are decoded and cut into
 * packets; each packet for the game becomes a buffer and an asynchronous event, or is held with
 * its socket once the budget is spent. Outgoing stream bytes go through a per-socket queue that
 * keeps their order. A server's clients have entries of their own but are read, and dropped, by
 * their server's pass.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Network/Network.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Code/Async_Queue.h"
#include "Support/Support_Clock.h"

namespace {

// The index is the socket id. Server clients take entries from the same table as sockets and
// servers, so they count towards its size.
SocketSlot s_table[kSocketTableSize];
NetworkSettings s_settings;

// Larger than the biggest payload a UDP datagram can have, so one read takes a datagram whole.
constexpr int32_t kScriptReceiveSize = 65536;
// Only the size an accepted client starts with: ReadStream enlarges the buffer as far as
// kNetStreamReadSize when more bytes are waiting.
constexpr int32_t kClientReceiveSize = 4096;
// The most a client may send towards its upgrade request while the end of the header has not been
// found.
constexpr int32_t kUpgradeLimit = 16384;
// The limit of one handshake step, not of the whole handshake: the start time is renewed at each
// step. A WebSocket connect with the handshake wanted has three (upgrade, greeting, confirm), so
// it may block for about 15 seconds.
constexpr int32_t kSyncStepMs = 5000;

// A code that has no line of its own prints nothing.
void PrintError(int32_t code)
{
    if (const char* line = NetSocket_ErrorLine(code))
        g_DebugConsole->Output("%s", line);
}

// ---- Event maps ----------------------------------------------------------------------------------

class EventMap
{
public:
    // Takes the ds lock and keeps it until Finish or the destructor. Stream passes post events
    // with the table's mutex held, so the order is table first, ds second; whatever needs the
    // table has to be read before an EventMap is made.
    EventMap() : m_services(Async_GetMapServices())
    {
        // Without services m_map stays -1, which turns Real and Text into no-ops and makes Finish
        // return -1.
        if (m_services == nullptr)
            return;
        if (m_services->lock != nullptr)
            m_services->lock->Lock();
        m_map = m_services->create();
    }
    // Gives the lock back when a map is left without Finish; after Finish it does nothing.
    ~EventMap() { Unlock(); }
    EventMap(const EventMap&) = delete;
    EventMap& operator=(const EventMap&) = delete;
    void Real(const char* key, double value)
    {
        // The map's index is tested first: it can only be 0 or more when m_services is not null,
        // so the second test never reads through a null pointer.
        if (m_map >= 0 && m_services->addReal != nullptr)
            m_services->addReal(m_map, key, value);
    }
    void Text(const char* key, const char* value)
    {
        if (m_map >= 0 && m_services->addText != nullptr)
            m_services->addText(m_map, key, value != nullptr ? value : "");
    }
    // The map, with the ds lock released (posting takes the queue's lock).
    int32_t Finish()
    {
        Unlock();
        return m_map;
    }

private:
    void Unlock()
    {
        // m_unlocked lets Finish and the destructor both call this while the lock is released just
        // once.
        if (m_services != nullptr && m_services->lock != nullptr && !m_unlocked)
            m_services->lock->Unlock();
        m_unlocked = true;
    }
    const AsyncMapServices* m_services;
    int32_t m_map = -1;
    bool m_unlocked = false;
};

int64_t NowUs() { return Clock_GetMicroseconds(); }

// The budget of the service under way.
int32_t s_budgetPackets = kNetPacketsPerStep;
int64_t s_budgetEnd = 0;
// Where the next walk of the table starts: the entry the last walk's budget ran out at.
int32_t s_resumeAt = 0;
// Packets handed over since the C heap last gave its free pages back. A burst leaves the pages
// of its buffers and event maps (freed by the events) with the heap, which hands them back once
// the burst is over: at the first step that reads nothing after a thousand packets or more.
int64_t s_packetsSinceReturn = 0;

// Held packets' store: given back once it has grown past a few reads.
void ClearHeld(zvSocket* socket)
{
    // The read offset and the store go back together; an offset left behind would point past the
    // emptied store.
    socket->m_heldAt = 0;
    // clear() keeps the memory for the next burst, while swapping with an empty vector gives it
    // back. The limit is four full stream reads.
    if (socket->m_held.capacity() > size_t(4 * kNetStreamReadSize))
        std::vector<uint8_t>().swap(socket->m_held);
    else
        socket->m_held.clear();
}

// The socket's address, read under the table's lock before an event map is made (empty and 0
// once the socket is gone).
struct SocketAddress
{
    char ip[64] = {};
    int32_t port = 0;
};

// Returns a copy, so the caller can use it after the lock is gone. For a UDP server's id the
// socket found is the listening one, whose address DatagramPass has just set to the sender of the
// datagram being delivered.
SocketAddress AddressOf(int32_t socketId)
{
    SocketAddress address;
    CMutexLock lock(SocketTable_Mutex());
    if (const zvSocket* socket = SocketTable_SocketOf(socketId)) {
        std::memcpy(address.ip, socket->m_ip, sizeof address.ip);
        address.port = socket->m_port;
    }
    return address;
}

} // namespace

// ---- The budget ---------------------------------------------------------------------------------

void NetBudget_Reset()
{
    // Whichever limit is reached first ends the reading: the packet count or the time.
    // Network_ServiceServers renews both as well, so each round of a synchronous handshake starts
    // with a full budget.
    s_budgetPackets = kNetPacketsPerStep;
    s_budgetEnd = NowUs() + kNetReadUsPerStep;
}

bool NetBudget_Left() { return s_budgetPackets > 0 && NowUs() < s_budgetEnd; }

// Leaves the count alone when the budget is spent, so it does not fall below 0. Network_Tick
// relies on that when it works out how many packets were handed over.
bool NetBudget_Take()
{
    if (!NetBudget_Left())
        return false;
    --s_budgetPackets;
    return true;
}

// ---- Settings, table ----------------------------------------------------------------------------

NetworkSettings& Network_Settings() { return s_settings; }

CMutex& SocketTable_Mutex()
{
    // Made on first use and not deleted, so it stays usable while static objects are destroyed.
    // The same thread takes it again while holding it (Network_Tick, then StreamPass, then
    // FreeSocket), so it must be a re-entrant lock.
    static CMutex* mutex = new CMutex("SocketMutex");
    return *mutex;
}

// Hands out the lowest free id, so a freed id is soon used again: with 0, 1 and 3 taken the next
// is 2. Returns -1 when the table is full.
int32_t SocketTable_AllocSlot()
{
    CMutexLock lock(SocketTable_Mutex());
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        if (!s_table[i].inUse) {
            // Marks the entry as taken with neither socket nor server; the caller fills in one of
            // them.
            s_table[i] = SocketSlot{true, false, nullptr, nullptr};
            return i;
        }
    }
    return -1;
}

// Takes no lock itself. The caller must hold the table's mutex for as long as it uses the pointer,
// since another thread could free the entry.
SocketSlot* SocketTable_Get(int32_t id)
{
    if (id < 0 || id >= kSocketTableSize || !s_table[id].inUse)
        return nullptr;
    return &s_table[id];
}

// A server's id stands for its listening socket, which lets a script send datagrams from a UDP
// server. The result is null for a free entry and for a server that has no listening socket.
zvSocket* SocketTable_SocketOf(int32_t id)
{
    SocketSlot* slot = SocketTable_Get(id);
    if (slot == nullptr)
        return nullptr;
    if (slot->socket != nullptr)
        return slot->socket;
    return slot->server != nullptr ? slot->server->m_listen : nullptr;
}

// Resets the entries only. Closing and deleting sockets and servers is the work of FreeSocket.
void SocketTable_Clear()
{
    CMutexLock lock(SocketTable_Mutex());
    for (SocketSlot& slot : s_table)
        slot = SocketSlot{};
}

int32_t SocketTable_InUse()
{
    CMutexLock lock(SocketTable_Mutex());
    int32_t count = 0;
    for (const SocketSlot& slot : s_table)
        count += slot.inUse ? 1 : 0;
    return count;
}

// Closes and deletes what the entry holds, and for a server its clients and their entries too. No
// disconnect event is posted here; DropClient does that for a client that ends by itself. Freeing
// an entry that is already free does nothing.
void FreeSocket(int32_t id)
{
    if (id < 0 || id >= kSocketTableSize) {
        g_DebugConsole->Output("FreeSocket: Specified socket %d invalid\n", id);
        return;
    }
    CMutexLock lock(SocketTable_Mutex());
    SocketSlot& slot = s_table[id];
    if (!slot.inUse)
        return;
    // Cleared first, so the loops below pass over this entry while its socket or server is being
    // deleted.
    slot.inUse = false;
    slot.serverClient = false;
    if (zvServer* server = slot.server) {
        for (SocketSlot& other : s_table) {
            // HasClient picks out the clients of this server; those of other servers keep their
            // entries.
            if (other.inUse && other.serverClient && other.socket != nullptr && server->HasClient(other.socket)) {
                server->RemoveClient(other.socket);
                other.serverClient = false;
                other.socket->Release();
                delete other.socket;
                other.socket = nullptr;
                other.inUse = false;
            }
        }
        // The destructor deletes the listening socket but not the clients, which is why they are
        // freed above while the client list still exists.
        delete server;
    }
    if (zvSocket* socket = slot.socket) {
        // A server that still listed this socket would poll a deleted object on its next pass.
        // RemoveClient does nothing for a server that does not know it.
        for (SocketSlot& other : s_table) {
            if (other.inUse && other.server != nullptr)
                other.server->RemoveClient(socket);
        }
        socket->CloseOs();
        socket->m_serverClientState = SCS_CLOSED;
        socket->Release();
        delete socket;
    }
    slot.socket = nullptr;
    slot.server = nullptr;
}

// Finds the entry by its socket pointer and returns the id it had. For a socket that is in no
// entry the result is -1 and nothing is freed; a server's listening socket is not found this way
// either.
int32_t FreeSocket(zvSocket* socket)
{
    int32_t id = -1;
    {
        CMutexLock lock(SocketTable_Mutex());
        for (int32_t i = 0; i < kSocketTableSize && id < 0; ++i) {
            if (s_table[i].inUse && s_table[i].socket == socket)
                id = i;
        }
    }
    if (id >= 0)
        FreeSocket(id);
    return id;
}

// ---- Events --------------------------------------------------------------------------------------

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected)
{
    // The address comes in as arguments instead of being looked up by id, because at a disconnect
    // the client is already deleted and its entry free.
    EventMap map;
    map.Real("type", connected ? NET_EVENT_CONNECT : NET_EVENT_DISCONNECT);
    map.Real("id", serverId);
    map.Real("socket", clientId);
    map.Real("port", port);
    map.Real("other_port", otherPort);
    map.Text("ip", ip);
    AsyncPostEvent(map.Finish(), kNetworkEvent);
}

void Network_PostDataEvent(int32_t socketId, int32_t buffer, int32_t size)
{
    // Must come before the map is made: AddressOf takes the table's mutex, which may not be waited
    // for with the ds lock held.
    const SocketAddress address = AddressOf(socketId);
    EventMap map;
    map.Real("type", NET_EVENT_DATA);
    map.Real("id", socketId);
    map.Real("buffer", buffer);
    map.Real("size", size);
    map.Text("ip", address.ip);
    map.Real("port", address.port);
    // The buffer is named to the queue along with the map because it belongs to the event from
    // here on.
    AsyncPostEventWithBuffer(map.Finish(), buffer, kNetworkEvent);
}

// Posted once per asynchronous connect, when its outcome is known: after the handshake where there
// is one, otherwise as soon as the connection stands or fails.
void Network_PostConnectResultEvent(int32_t socketId, bool succeeded)
{
    const SocketAddress address = AddressOf(socketId);
    EventMap map;
    map.Real("type", NET_EVENT_CONNECT_RESULT);
    map.Real("socket", socketId);
    map.Real("id", socketId);
    map.Real("succeeded", succeeded ? 1 : 0);
    map.Text("ip", address.ip);
    map.Real("port", address.port);
    AsyncPostEvent(map.Finish(), kNetworkEvent);
}

void Network_HexDump(const uint8_t* bytes, int32_t length)
{
    for (int32_t row = 0; row < length; row += 16) {
        const int32_t end = std::min(length, row + 16);
        // A full row needs 12 characters of offset, 48 of hex, a tab, 32 of text and the final
        // zero, 94 in all, so the 128 here are enough and the remaining size passed to snprintf
        // stays positive.
        char line[16 * 6 + 32];
        int at = std::snprintf(line, sizeof line, "%08x :: ", static_cast<unsigned>(row));
        for (int32_t i = row; i < end; ++i)
            at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %02x", bytes[i]);
        at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "\t");
        for (int32_t i = row; i < end; ++i) {
            const uint8_t c = bytes[i];
            // Only ASCII letters and digits are shown as themselves; other bytes, spaces and
            // punctuation included, appear as a dot.
            const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %c", shown ? c : '.');
        }
        g_DebugConsole->Output("%s\n", line);
    }
}

// ---- zvSocket ------------------------------------------------------------------------------------

zvSocket::zvSocket(int32_t kind) : m_kind(kind) {}

zvSocket::~zvSocket() { Release(); }

// For sockets that connect or send. Any kind but UDP gets a stream handle here, while
// CreateServerSocket refuses kinds it does not know.
bool zvSocket::CreateOsSocket()
{
    m_os = NetSocket_Create(m_kind == NST_UDP ? NET_DATAGRAM : NET_STREAM);
    return m_os != kNetInvalid;
}

// Returns 0 when the handle is ready for Bind. On failure the handle may still be open; Open then
// deletes the socket, and its destructor closes it.
int32_t zvSocket::CreateServerSocket()
{
    if (m_kind == NST_TCP || m_kind == NST_WEBSOCKET)
        m_os = NetSocket_Create(NET_STREAM);
    else if (m_kind == NST_UDP)
        m_os = NetSocket_Create(NET_DATAGRAM);
    else
        return -1;
    if (m_os == kNetInvalid) {
        g_DebugConsole->Output("Error: Can't create socket\n");
        return -1;
    }
    if (m_kind != NST_UDP) {
        // Connections this port had (a run that closed its clients) wait out their close for a
        // minute; the address stays usable for a listener reopened meanwhile. Set before the
        // first bind, where it counts.
        if (NetSocket_SetReuseAddress(m_os, true) != 0)
            g_DebugConsole->Output("Error (0x%08x): Could not set socket option\n", NetSocket_LastError());
        if (NetSocket_SetNoDelay(m_os, true) != 0) {
            g_DebugConsole->Output("Error (0x%8x): Could not set socket option\n", NetSocket_LastError());
            return -1;
        }
        // Lingering is switched on for the debugger's server and off for others.
        if (NetSocket_SetLinger(m_os, m_debugger) != 0) {
            g_DebugConsole->Output("Error (0x%08x): Could not set socket option\n", NetSocket_LastError());
            return -1;
        }
    }
    // Accept loops until nobody is waiting, so it needs a listening handle that returns at once
    // instead of blocking the step.
    if (NetSocket_SetNonBlocking(m_os, true) != 0)
        g_DebugConsole->Output("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(m_receiveTimeout, m_sendTimeout);
}

// Stream sockets have address reuse from CreateServerSocket already, so the option set before the
// second try is new for UDP only. Returns 0, or the result of the second bind.
int32_t zvSocket::Bind(int32_t port)
{
    int32_t result = NetSocket_Bind(m_os, port);
    if (result != 0) {
        g_DebugConsole->Output("Error (0x%8x): Can't bind port\n", NetSocket_LastError());
        g_DebugConsole->Output("Setting SO_REUSEADDR and retrying...");
        NetSocket_SetReuseAddress(m_os, true);
        result = NetSocket_Bind(m_os, port);
        if (result != 0)
            g_DebugConsole->Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", NetSocket_LastError());
    }
    return result;
}

// The values are kept even while there is no handle, which counts as success; CreateServerSocket
// applies them once it has made one.
int32_t zvSocket::SetTimeouts(int32_t receiveMs, int32_t sendMs)
{
    m_receiveTimeout = receiveMs;
    m_sendTimeout = sendMs;
    if (m_os == kNetInvalid)
        return 0;
    if (NetSocket_SetReceiveTimeout(m_os, receiveMs) != 0)
        return -1;
    return NetSocket_SetSendTimeout(m_os, sendMs) != 0 ? -1 : 0;
}

// Connect switches lingering off, so this has an effect only on a connection made before the call.
int32_t zvSocket::SetLinger()
{
    if (m_os == kNetInvalid)
        return -1;
    if (NetSocket_SetLinger(m_os, true) != 0) {
        g_DebugConsole->Output("Error (0x%08x): Could not set socket option\n", NetSocket_LastError());
        return -1;
    }
    return 0;
}

// Closes the handle but leaves packets in m_held, so that Network_Tick can still hand over what
// arrived before the end.
void zvSocket::CloseOs()
{
    NetSocket_Close(m_os);
    m_os = kNetInvalid;
    m_connecting = false;
}

// Runs twice for a freed socket, from FreeSocket and again from the destructor, so it leaves each
// member in a state that can be released again. The swaps give the memory back, which clear()
// would not.
void zvSocket::Release()
{
    CloseOs();
    NetSocket_Close(m_broadcast);
    m_broadcast = kNetInvalid;
    std::vector<uint8_t>().swap(m_receive);
    std::vector<uint8_t>().swap(m_send);
    std::vector<uint8_t>().swap(m_partialPacket);
    std::vector<uint8_t>().swap(m_upgrade);
    DropQueue();
    m_ws = WsDecoder{};
    m_early.clear();
    std::vector<uint8_t>().swap(m_held);
    m_heldAt = 0;
}

void zvSocket::DropQueue()
{
    // These three belong together: m_outgoingAt is how much of the front block has gone out, and
    // m_queued is the number of bytes still unsent over the whole queue.
    m_outgoing.clear();
    m_outgoingAt = 0;
    m_queued = 0;
}

// Sends waiting bytes for as long as the system takes them. True means the connection is usable,
// not that the queue is empty; false means there is no handle or the send failed, and the queue is
// then dropped.
bool zvSocket::Flush()
{
    if (m_os == kNetInvalid) {
        DropQueue();
        return false;
    }
    while (!m_outgoing.empty()) {
        const std::vector<uint8_t>& front = m_outgoing.front();
        const size_t left = front.size() - m_outgoingAt;
        // Capped at 2^30 bytes a call so that the length fits the int32_t parameter.
        const int32_t n = NetSocket_SendNow(m_os, front.data() + m_outgoingAt,
                                            static_cast<int32_t>(std::min<size_t>(left, size_t(1) << 30)));
        if (n < 0) {
            if (NetSocket_WouldBlock())
                break;
            PrintError(NetSocket_LastError());
            DropQueue();
            return false;
        }
        // Trying again at once after nothing was taken could loop for ever; the rest waits for the
        // next Flush.
        if (n == 0)
            break;
        // With a front block of 1000 bytes of which 400 are taken, m_outgoingAt becomes 400 and
        // m_queued falls by 400; the next send starts at byte 400 with 600 left.
        m_outgoingAt += static_cast<size_t>(n);
        m_queued -= static_cast<size_t>(n);
        if (m_outgoingAt == front.size()) {
            m_outgoing.pop_front();
            m_outgoingAt = 0;
        }
    }
    return true;
}

// Takes a whole block for sending, in order. True means that it was sent or copied to the queue;
// Tick flushes what is left on later steps. False means no handle, a failed send or no room.
bool zvSocket::Queue(const uint8_t* bytes, size_t length)
{
    if (m_os == kNetInvalid)
        return false;
    // Older bytes go first; a connect under way takes nothing yet.
    if (!m_connecting && !Flush())
        return false;
    // Written as a subtraction so that a huge length cannot wrap the sum. It is valid because
    // m_queued never passes kNetMaxSendQueue. The test comes before any byte goes out, so a
    // refused block leaves no fragment in the stream.
    if (length > kNetMaxSendQueue - m_queued) {
        g_DebugConsole->Output("Socket(%d): %zu bytes still wait to be sent; %zu more are refused\n", m_id, m_queued,
                               length);
        return false;
    }
    // Sending directly is allowed only with an empty queue; otherwise these bytes would overtake
    // older ones. If 600 of 1000 bytes are taken, the last 400 are queued below.
    if (m_queued == 0 && !m_connecting) {
        size_t sent = 0;
        while (sent < length) {
            const int32_t n = NetSocket_SendNow(m_os, bytes + sent,
                                                static_cast<int32_t>(std::min<size_t>(length - sent, size_t(1) << 30)));
            if (n < 0) {
                if (NetSocket_WouldBlock())
                    break;
                PrintError(NetSocket_LastError());
                return false;
            }
            if (n == 0)
                break;
            sent += static_cast<size_t>(n);
        }
        bytes += sent;
        length -= sent;
    }
    if (length > 0) {
        // A copy, since callers pass m_send or a local array that they reuse or lose right after
        // the call.
        m_outgoing.emplace_back(bytes, bytes + length);
        m_queued += length;
    }
    return true;
}

void zvSocket::Abandon(const char* reason, int32_t closeCode)
{
    g_DebugConsole->Output("Socket(%d): %s; the connection is closed\n", m_id, reason);
    // Which handshake state counts depends on the side: a server's client has m_serverClientState,
    // a socket a script connected has m_clientHandshakeState. Before the upgrade is through, the
    // peer expects HTTP text and could not read a close frame.
    const bool upgraded = m_server != nullptr ? m_serverClientState != SCS_UPGRADE
                                              : m_clientHandshakeState != CHS_UPGRADE;
    if (m_kind == NST_WEBSOCKET && upgraded && m_os != kNetInvalid) {
        // The close code goes out with its high byte first: 1002 becomes the bytes 3 and 234.
        const uint8_t body[2] = {uint8_t(closeCode >> 8), uint8_t(closeCode)};
        SendWebSocketFrame(body, 2, false, 8);
        // The one chance for the close frame of a script's socket to leave, since EndConnection
        // drops the queue of such a socket.
        Flush();
    }
    EndConnection();
}

void zvSocket::AnswerClose(int32_t code)
{
    uint8_t body[2] = {uint8_t(code >> 8), uint8_t(code)};
    // A close without a code is answered without one; the answer goes out before the end if the
    // socket takes it now.
    SendWebSocketFrame(body, code < 0 ? 0 : 2, false, 8);
    Flush();
    EndConnection();
}

// Ends a connection while its bytes may still be in the middle of being decoded. Half-received
// packets and frames are forgotten; packets that were held stay for delivery.
void zvSocket::EndConnection()
{
    m_partialPacket.clear();
    m_ws = WsDecoder{};
    if (m_server != nullptr) {
        // A server's client is only marked. ReadStream and StreamPass are still working with the
        // object, and StreamPass calls DropClient once the read has returned. m_announceDrop asks
        // for the disconnect event.
        m_dropped = true;
        m_announceDrop = true;
        return;
    }
    CloseOs();
    DropQueue();
}

// Posts no event. ProcessHandshake returns 0 after this, from which Tick posts the failed result
// or ConnectWrap returns -1.
void zvSocket::Fail(const char* reason)
{
    g_DebugConsole->Output("Socket(%d): %s\n", m_id, reason);
    CloseOs();
    m_handshaking = false;
}

// Returns 0 when connected or, with async, when the connect is under way; -1 on failure. In the
// asynchronous case Tick finds out how it ended.
int32_t zvSocket::Connect(const char* host, int32_t port, bool async)
{
    NetAddress address;
    if (!NetSocket_Resolve(host, &address)) {
        PrintError(NetSocket_LastError());
        return -1;
    }
    address.port = port;
    NetSocket_AddressText(address, m_ip, sizeof m_ip);
    m_port = port;
    m_host = host != nullptr ? host : "";
    // The same object can be connected again, so what the last connection left half-read, held or
    // unsent must not run into the new stream.
    m_partialPacket.clear();
    m_ws = WsDecoder{};
    m_upgrade.clear();
    m_early.clear();
    ClearHeld(this);
    DropQueue();
    if (m_os == kNetInvalid && !CreateOsSocket())
        return -1;
    NetSocket_SetNoDelay(m_os, true);
    if (NetSocket_SetLinger(m_os, false) != 0)
        g_DebugConsole->Output("Error (0x%08x): Could not set socket option\n", NetSocket_LastError());
    // A non-blocking connect returns at once, so the wait below can use the program's own time-out
    // instead of the system's.
    if (NetSocket_SetNonBlocking(m_os, true) != 0)
        g_DebugConsole->Output("ioctlsocket failed with error: %ld\n", static_cast<long>(NetSocket_LastError()));
    if (NetSocket_Connect(m_os, address) < 0) {
        PrintError(NetSocket_LastError());
        CloseOs();
        return -1;
    }
    if (async) {
        m_connecting = true;
        m_connectStart = NowUs();
        return 0;
    }
    const int32_t ready = NetSocket_WaitWritable(m_os, s_settings.connectTimeoutMs);
    // Anything but 1 ends the attempt, a failed wait as well as a time-out.
    if (ready != 1) {
        g_DebugConsole->Output("Socket timeout connecting\n");
        CloseOs();
        return -1;
    }
    // A refused or unreachable peer shows as a pending error once the socket is ready.
    const int32_t error = NetSocket_PendingError(m_os);
    if (error != 0) {
        PrintError(error);
        CloseOs();
        return -1;
    }
    // Back to blocking. The stream reads ask only for bytes that NetSocket_Pending has reported,
    // so they do not stall on such a handle.
    NetSocket_SetNonBlocking(m_os, false);
    return 0;
}

// Connects and then runs the handshakes the socket needs: at once when synchronous, step by step
// from Tick when asynchronous. In the second case 0 only says that the connect has begun, and the
// result event tells the rest.
int32_t zvSocket::ConnectWrap(const char* host, int32_t port, bool handshake, bool async)
{
    const int32_t result = Connect(host, port, async);
    if (result != 0) {
        g_DebugConsole->Output("Socket ConnectWrap failed error:%d\n", result);
        return result;
    }
    m_handshakeWanted = handshake;
    m_clientHandshakeState = CHS_START;
    if (async) {
        // The upgrade request of a connect finished later names the resolved address.
        m_host = m_ip;
        // A WebSocket has to send its upgrade request even if the script wants no further
        // handshake; ProcessHandshake stops after the upgrade in that case.
        m_handshakeAfterConnect = handshake || m_kind == NST_WEBSOCKET;
        g_DebugConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                               handshake ? 1 : 0, m_id);
        return 0;
    }
    m_handshakeAfterConnect = false;
    if (m_kind != NST_WEBSOCKET && !handshake)
        return 0;
    // 2 is the only success. 0 has already been reported and closed by Fail.
    if (HandshakeSync(kSyncStepMs) != 2) {
        g_DebugConsole->Output("Socket(%d): synchronous handshake failed.\n", m_id);
        CloseOs();
        return -1;
    }
    g_DebugConsole->Output("Socket(%d): synchronous handshake completed.\n", m_id);
    return 0;
}

// Repeats ProcessHandshake until it is done (2) or has failed (0). Each step has its own limit, so
// the loop ends even if the peer stays silent.
int32_t zvSocket::HandshakeSync(int64_t stepMs)
{
    for (;;) {
        const int32_t result = ProcessHandshake(stepMs);
        if (result != 1)
            return result;
        // The request or answer just made may still be queued, and the peer cannot reply to what
        // it has not received.
        Flush();
        // Waits up to 2 ms for an answer, which keeps the loop from spinning at full load.
        if (m_os != kNetInvalid)
            NetSocket_WaitReadable(m_os, 2);
        // This program's own servers keep answering while the client waits for them.
        Network_ServiceServers();
    }
}

// One step of work that needs no packet budget: waiting sends, then a connect under way, then the
// handshake. A connect that completes here goes on into its handshake in the same call.
void zvSocket::Tick()
{
    if (!m_connecting && Queued() > 0)
        Flush();
    if (m_connecting && m_os != kNetInvalid) {
        const int32_t ready = NetSocket_WaitWritable(m_os, 0);
        if (ready == 1) {
            // A socket becomes ready for writing when a connect fails too, so only the pending
            // error tells the two cases apart.
            const int32_t error = NetSocket_PendingError(m_os);
            m_connecting = false;
            m_connectStart = 0;
            if (error != 0) {
                // Refused or unreachable: reported now, not after the whole time-out.
                PrintError(error);
                CloseOs();
                Network_PostConnectResultEvent(m_id, false);
                return;
            }
            NetSocket_SetNonBlocking(m_os, false);
            if (m_handshakeAfterConnect) {
                m_clientHandshakeState = CHS_START;
                // The result event is put off until the handshake ends, so a script does not send
                // into a connection that is not ready for packets.
                m_handshaking = true;
            } else {
                Network_PostConnectResultEvent(m_id, true);
            }
        } else if (NowUs() - m_connectStart > int64_t(s_settings.connectTimeoutMs) * 1000) {
            // The time-out is in milliseconds and the clock in microseconds, so 30000 stands for
            // 30,000,000; the 64-bit cast keeps long time-outs from overflowing.
            CloseOs();
            Network_PostConnectResultEvent(m_id, false);
            return;
        }
    }
    if (m_handshaking) {
        // 1 means still waiting: m_handshaking stays set and the next step tries again.
        const int32_t result = ProcessHandshake(s_settings.connectTimeoutMs);
        if (result == 0) {
            m_handshaking = false;
            Network_PostConnectResultEvent(m_id, false);
        } else if (result == 2) {
            m_handshaking = false;
            Network_PostConnectResultEvent(m_id, true);
        }
    }
}

// Fetches one handshake message. True puts it in out. False with closed unset means wait longer;
// false with closed set means that the peer is gone, has refused, or sent something that ends the
// connection.
bool zvSocket::TakeHandshakeBytes(int32_t size, std::vector<uint8_t>* out, bool* closed)
{
    *closed = false;
    if (m_os == kNetInvalid) {
        *closed = true;
        return false;
    }
    // A WebSocket message has its own length, so size is not applied here; the caller's format
    // check rejects a wrong one.
    if (m_kind == NST_WEBSOCKET) {
        if (m_early.empty()) {
            const int32_t pending = NetSocket_Pending(m_os);
            if (pending > 0) {
                const int32_t n = ReadPending(pending);
                if (!DecodeEarly(m_receive.data(), static_cast<size_t>(n))) {
                    *closed = true;
                    return false;
                }
            }
        }
        if (!m_early.empty()) {
            // Takes the first message only. Later ones may be packets sent right behind the
            // handshake; they stay in m_early until ReadStream hands them on.
            out->swap(m_early.front());
            m_early.pop_front();
            return true;
        }
    } else {
        const int32_t pending = NetSocket_Pending(m_os);
        // Reads exactly size bytes once they are all there. What follows them stays in the
        // system's queue for ReadStream.
        if (pending >= size) {
            out->resize(static_cast<size_t>(size));
            return NetSocket_Receive(m_os, out->data(), size) == size;
        }
        // A full server sends these six bytes in place of the greeting (see Accept). They are
        // peeked at, not read, so the beginning of a real message is not lost.
        if (pending >= 6) {
            char peek[6];
            if (NetSocket_Peek(m_os, peek, 6) == 6 && std::memcmp(peek, kNetRefusal, 6) == 0) {
                *closed = true;
                return false;
            }
        }
    }
    // A peer that has gone shows as readable with nothing to read.
    if (NetSocket_WaitReadable(m_os, 0) == 1) {
        uint8_t byte;
        if (NetSocket_Peek(m_os, &byte, 1) == 0 && m_early.empty())
            *closed = true;
    }
    return false;
}

// Collects the server's reply to the upgrade request over as many calls as it takes. Returns 1
// when it was accepted, 0 when it failed and -1 while the header is incomplete.
int32_t zvSocket::ReadUpgradeResponse()
{
    if (m_os == kNetInvalid)
        return 0;
    const int32_t pending = NetSocket_Pending(m_os);
    if (pending > 0) {
        const int32_t n = ReadPending(std::min(pending, 65536));
        m_upgrade.insert(m_upgrade.end(), m_receive.begin(), m_receive.begin() + n);
    }
    const size_t end = Ws_HeaderEnd(m_upgrade.data(), m_upgrade.size());
    if (end == 0) {
        // A reply without an end of header may not grow past 65536 bytes.
        if (m_upgrade.size() > 65536)
            return 0;
        if (pending <= 0 && NetSocket_WaitReadable(m_os, 0) == 1) {
            uint8_t byte;
            if (NetSocket_Peek(m_os, &byte, 1) == 0)
                return 0;
        }
        return -1; // not yet
    }
    // "HTTP/1.1 101" has 12 characters; the length is tested first so that the comparison stays
    // within the header.
    if (end < 12 || std::memcmp(m_upgrade.data(), "HTTP/1.1 101", 12) != 0)
        return 0;
    // What follows the header is already WebSocket frames, possibly the greeting. It is copied
    // before m_upgrade gives up its memory, then decoded.
    std::vector<uint8_t> rest(m_upgrade.begin() + static_cast<ptrdiff_t>(end), m_upgrade.end());
    std::vector<uint8_t>().swap(m_upgrade);
    return DecodeEarly(rest.data(), rest.size()) ? 1 : 0;
}

// Decodes frames that arrive during the handshake. Messages go to m_early, pings are answered at
// once with a pong (opcode 10), and a close or bad frame makes the result false.
bool zvSocket::DecodeEarly(const uint8_t* data, size_t size)
{
    bool bad = false;
    Ws_Decode(m_ws, data, size, [&](WsEventKind kind, const uint8_t* bytes, size_t length, int32_t) {
        if (kind == WS_MESSAGE)
            m_early.emplace_back(bytes, bytes + length);
        else if (kind == WS_PING)
            SendWebSocketFrame(bytes, static_cast<int32_t>(length), false, 10);
        else
            bad = true;
        return !bad;
    });
    return !bad;
}

// Moves the client's side one step on: start, then the upgrade for a WebSocket, then greeting and
// confirm if wanted. Returns 1 while under way, 2 when complete and 0 after a failure, by which
// time the handle is closed.
int32_t zvSocket::ProcessHandshake(int64_t stepMs)
{
    const int64_t now = NowUs();
    // Measured from the start of the current step. CHS_START does not look at it, since it sets
    // that time itself.
    const bool expired = now - m_handshakeStart > stepMs * 1000;
    std::vector<uint8_t> message;
    bool closed = false;
    // A step's message from the server: -1 once it is here and well-formed, 1 while it is still
    // awaited, 0 after the failure is reported.
    const auto AwaitStep = [&](int step, int32_t size, bool (*wellFormed)(const uint8_t*, size_t)) -> int32_t {
        char reason[64];
        // The message is looked for before the time-out counts, so one that has arrived is still
        // taken after a long step.
        if (!TakeHandshakeBytes(size, &message, &closed)) {
            if (!closed && !expired)
                return 1;
            std::snprintf(reason, sizeof reason,
                          closed ? "Handshake step %d failed (connection closed)." : "Handshake step %d timed out.",
                          step);
            Fail(reason);
            return 0;
        }
        if (!wellFormed(message.data(), message.size())) {
            std::snprintf(reason, sizeof reason, "Handshake step %d failed (format mismatch).", step);
            Fail(reason);
            return 0;
        }
        return -1;
    };
    switch (m_clientHandshakeState) {
    case CHS_START: {
        m_handshakeStart = now;
        if (m_kind == NST_WEBSOCKET) {
            g_DebugConsole->Output("Starting WebSocket handshake for socket(%d) at t=%lld\n", m_id,
                                   static_cast<long long>(now));
            const uint64_t a = static_cast<uint64_t>(NowUs()), b = static_cast<uint64_t>(NowUs()) * 2654435761u;
            const std::string request = Ws_UpgradeRequest(m_host.c_str(), m_port, Ws_MakeKey(a, b));
            if (!Queue(reinterpret_cast<const uint8_t*>(request.data()), request.size())) {
                Fail("WebSocket upgrade request could not be sent.");
                return 0;
            }
            m_clientHandshakeState = CHS_UPGRADE;
            return 1;
        }
        if (!m_handshakeWanted) {
            g_DebugConsole->Output("ProcessKZSHandshake shouldn't happen %d\n", m_id);
            return 2;
        }
        g_DebugConsole->Output("Starting KZS handshake for socket(%d) at t=%lld\n", m_id, static_cast<long long>(now));
        m_clientHandshakeState = CHS_GREETING;
        return 1;
    }
    case CHS_GREETING:
        if (const int32_t waiting = AwaitStep(1, kNetGreetingSize, Net_IsGreeting); waiting >= 0)
            return waiting;
        {
            uint8_t answer[kNetAnswerSize];
            Net_MakeAnswer(answer);
            // The two calls report differently: SendWebSocketFrame gives the frame's size or -1,
            // Queue gives true or false.
            const bool sent = m_kind == NST_WEBSOCKET ? SendWebSocketFrame(answer, kNetAnswerSize, false) > 0
                                                      : Queue(answer, kNetAnswerSize);
            if (!sent) {
                Fail("Handshake step 1 failed (send).");
                return 0;
            }
        }
        g_DebugConsole->Output("Socket(%d): Handshake step 1 completed.\n", m_id);
        // The confirm gets a full time limit of its own.
        m_handshakeStart = now;
        m_clientHandshakeState = CHS_CONFIRM;
        return 1;
    case CHS_CONFIRM:
        if (const int32_t waiting = AwaitStep(2, kNetConfirmSize, Net_IsConfirm); waiting >= 0)
            return waiting;
        g_DebugConsole->Output("Socket(%d): Handshake completed.\n", m_id);
        return 2;
    case CHS_UPGRADE: {
        const int32_t result = ReadUpgradeResponse();
        if (result == -1) {
            if (expired) {
                Fail("WebSocket handshake expired.");
                return 0;
            }
            return 1;
        }
        if (result == 0) {
            // A refusal and a closed connection end here alike; Fail prints the one reason for
            // both.
            Fail("WebSocket handshake failed.");
            return 0;
        }
        g_DebugConsole->Output("Socket(%d): WebSocket handshake completed.\n", m_id);
        if (!m_handshakeWanted)
            return 2;
        m_handshakeStart = now;
        m_clientHandshakeState = CHS_GREETING;
        // Goes on at once because the greeting may have come in the same read as the reply. The
        // inner call works out expired afresh from the new start and cannot come back to this
        // case, so the recursion is one level deep.
        return ProcessHandshake(stepMs);
    }
    default: Fail("Handshake in an unknown state."); return 0;
    }
}

// Reads up to wanted bytes to the front of m_receive, overwriting what was there, and returns how
// many came; 0 is possible.
int32_t zvSocket::ReadPending(int32_t wanted)
{
    int32_t total = 0;
    while (total < wanted && m_os != kNetInvalid) {
        const int32_t pending = NetSocket_Pending(m_os);
        if (pending <= 0)
            break;
        // Makes room for what was read so far plus what is waiting. With 4096 bytes of buffer and
        // 5000 waiting it grows to 21384, and resize keeps the bytes already read.
        const size_t need = static_cast<size_t>(total) + static_cast<size_t>(pending);
        if (m_receive.size() < need)
            m_receive.resize(need + 16384);
        const int32_t ask = std::min(wanted - total, pending);
        const int32_t n = NetSocket_Receive(m_os, m_receive.data() + total, ask);
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

// Cuts stream bytes into packets; a packet that is not complete waits in m_partialPacket for later
// bytes. The result says whether the connection still stands, which DecodeFrames uses to stop
// decoding.
bool zvSocket::HandleMessage(zvServer* server, const uint8_t* bytes, size_t length)
{
    const bool whole = Net_CutPackets(m_partialPacket, bytes, length, [&](const uint8_t* packet, size_t n) {
        // A server's client answers its handshake at once; packets for the game take the step's
        // budget, and once it is spent they are held (behind any held before) for later steps.
        if (server != nullptr && m_serverClientState != SCS_CONNECTED) {
            server->HandleClientData(this, packet, static_cast<int32_t>(n));
            return !m_dropped;
        }
        // HasHeld comes first: once one packet is held, newer ones must queue behind it even if
        // budget is left, or the game would get them out of order.
        if (HasHeld() || !NetBudget_Take()) {
            // A held packet is stored as a 4-byte size followed by its bytes, so one of 10 bytes
            // takes 14. DeliverHeld reads the same layout.
            const uint32_t size = static_cast<uint32_t>(n);
            const size_t at = m_held.size();
            m_held.resize(at + 4 + n);
            std::memcpy(m_held.data() + at, &size, 4);
            std::memcpy(m_held.data() + at + 4, packet, n);
            return true;
        }
        DeliverPacket(packet, static_cast<int32_t>(n));
        return true;
    });
    if (!whole) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "a packet announced more than %u bytes", kNetMaxPacketLength);
        Abandon(reason, 1002); // a protocol error
        return false;
    }
    return !m_dropped && m_os != kNetInvalid;
}

// Decodes WebSocket frames and acts on each event as it comes. False once the connection has
// ended, after which the remaining bytes do not matter.
bool zvSocket::DecodeFrames(zvServer* server, const uint8_t* bytes, size_t length)
{
    Ws_Decode(m_ws, bytes, length, [&](WsEventKind kind, const uint8_t* data, size_t n, int32_t code) {
        switch (kind) {
        case WS_MESSAGE: return HandleMessage(server, data, n);
        // A ping is answered with a pong (opcode 10) that carries the same bytes.
        case WS_PING: SendWebSocketFrame(data, static_cast<int32_t>(n), false, 10); return true;
        case WS_CLOSE:
            if (code < 0)
                g_DebugConsole->Output("Socket(%d): Connection closed, no error.\n", m_id);
            else
                g_DebugConsole->Output("Socket(%d): Connection closed, error code %d.\n", m_id, code);
            AnswerClose(code);
            return false;
        case WS_BAD:
        default: {
            char reason[96];
            int32_t closeCode = 1002; // a protocol error
            // -2 stands for a message over the size limit. Other codes pack the opcode in the low
            // four bits and the header byte in bits 8 to 15: 0x8303 prints as opcode 3, header
            // 0x83.
            if (code == -2) {
                std::snprintf(reason, sizeof reason, "a WebSocket message of more than %u bytes", kNetMaxPacketLength);
                closeCode = 1009; // too big to take
            } else {
                g_DebugConsole->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_id,
                                       code & 0x0F, (code >> 8) & 0xFF, static_cast<int32_t>(n));
                std::snprintf(reason, sizeof reason, "an unknown WebSocket opcode");
            }
            Abandon(reason, closeCode);
            return false;
        }
        }
    });
    return !m_dropped && m_os != kNetInvalid;
}

// Hands on held packets, oldest first, and returns whether there were any. With all set the budget
// is ignored, which DropClient needs because the store goes away with the client.
bool zvSocket::DeliverHeld(bool all)
{
    bool any = false;
    while (HasHeld() && (all || NetBudget_Take())) {
        uint32_t size = 0;
        // Copied out byte by byte because a record can start at any offset, which a direct
        // uint32_t read may not allow.
        std::memcpy(&size, m_held.data() + m_heldAt, 4);
        const size_t at = m_heldAt + 4;
        m_heldAt = at + size;
        // Delivery makes a buffer and an event; it never adds to this store.
        DeliverPacket(m_held.data() + at, static_cast<int32_t>(size));
        any = true;
    }
    // Space at the front is not reused while packets remain; the whole store is reset once the
    // last one is out.
    if (!HasHeld())
        ClearHeld(this);
    return any;
}

// Hands on packets in the order they arrived: held ones, then messages that came during the
// handshake, then new bytes. Returns whether anything was handled; for a client that polled
// readable, StreamPass takes false to mean that the peer has closed.
bool zvSocket::ReadStream(zvServer* server)
{
    bool any = DeliverHeld(false);
    while (!m_early.empty() && !m_dropped) {
        std::vector<uint8_t> message;
        message.swap(m_early.front());
        m_early.pop_front();
        HandleMessage(server, message.data(), message.size());
        any = true;
    }
    // Reads go on while the step's budget lasts and nothing is held: what is left stays in the
    // system's queue (its window then holds the peer back) for the next step.
    while (m_os != kNetInvalid && !m_dropped && !HasHeld() && NetBudget_Left()) {
        const int32_t pending = NetSocket_Pending(m_os);
        if (pending <= 0)
            break;
        const int32_t wanted = std::min(pending, kNetStreamReadSize);
        // The buffer only grows, and a single read is at most kNetStreamReadSize, so that is as
        // far as this can take it.
        if (m_receive.size() < static_cast<size_t>(wanted))
            m_receive.resize(static_cast<size_t>(wanted));
        const int32_t n = NetSocket_Receive(m_os, m_receive.data(), wanted);
        if (n <= 0)
            break;
        any = true;
        // Nothing below reads into the receive buffer or frees this socket (a dropped client is
        // only marked), so the bytes are handled where they lie.
        const bool upgrading = m_serverClientState == SCS_UPGRADE;
        // Until the upgrade is done a WebSocket client sends HTTP text, which is no frame. The
        // state is looked at again for each read because HandleUpgrade may have changed it in the
        // last one.
        if (m_kind == NST_WEBSOCKET && !upgrading)
            DecodeFrames(server, m_receive.data(), static_cast<size_t>(n));
        else
            HandleMessage(server, m_receive.data(), static_cast<size_t>(n));
    }
    return any;
}

void zvSocket::ReadDatagrams()
{
    if (m_os == kNetInvalid)
        return;
    if (m_receive.size() < size_t(kScriptReceiveSize))
        m_receive.resize(size_t(kScriptReceiveSize));
    // One datagram a packet of the budget, whether or not it is delivered (acknowledgements,
    // repeats): what is left waits in the system's queue for the next step.
    while (NetBudget_Left()) {
        const int32_t pending = NetSocket_Pending(m_os);
        // Makes the buffer larger than what is waiting, since a datagram that does not fit would
        // lose its end.
        if (pending > static_cast<int32_t>(m_receive.size()))
            m_receive.resize(m_receive.size() + 32768 + static_cast<size_t>(pending));
        NetAddress from;
        const int32_t n = NetSocket_ReceiveFrom(m_os, m_receive.data(), static_cast<int32_t>(m_receive.size()), &from);
        if (n <= 0)
            return;
        NetBudget_Take();
        // Must be set before delivery: the data event reads its address back from the socket, so
        // the script sees the sender of this datagram.
        NetSocket_AddressText(from, m_ip, sizeof m_ip);
        m_port = from.port;
        if (m_reliableUdp) {
            int32_t payload = 0;
            const uint8_t* bytes = ReliableUdp_Receive(m_id, m_receive.data(), n, m_ip, m_port, &payload);
            // Null means there is nothing for the game: an acknowledgement, a repeat or a datagram
            // that failed its checks.
            if (bytes != nullptr)
                DeliverPacket(bytes, payload);
        } else {
            DeliverPacket(m_receive.data(), n);
        }
    }
}

// Turns one packet into a fixed buffer and a data event. A packet header is stripped if there is
// one; bytes without it are delivered as they came.
void zvSocket::DeliverPacket(const uint8_t* bytes, int32_t length)
{
    if (s_settings.hexDump) {
        g_DebugConsole->Output("RCV : ");
        Network_HexDump(bytes, length);
    }
    const uint8_t* payload = bytes;
    int32_t size = length;
    if (length >= kNetHeaderSize && Net_ReadU32(bytes) == kNetPacketTag && Net_ReadU32(bytes + 4) == kNetHeaderSize) {
        const uint32_t announced = Net_ReadU32(bytes + 8);
        // With 40 bytes after the header, an announced 50 drops the packet, while an announced 30
        // delivers the first 30 and leaves the other 10 out.
        if (announced > uint32_t(length - kNetHeaderSize)) {
            g_DebugConsole->Output("Socket(%d): packet header announces %u bytes but %d arrived; packet dropped\n",
                                   m_id, announced, length - kNetHeaderSize);
            return;
        }
        payload = bytes + kNetHeaderSize;
        size = static_cast<int32_t>(announced);
    }
    const int32_t buffer = Buffer_Create(size, BUFFER_FIXED, 1);
    IBuffer* target = Buffer_GetByIndex(buffer);
    if (target == nullptr)
        return;
    // An empty packet has nothing to write but still gets its buffer and event.
    if (size > 0) {
        target->WriteArray(BUFFER_U8, payload, size);
        // Writing moved the position to the end; the script expects to read from the start.
        target->Seek(BUFFER_SEEK_START, 0);
    }
    Network_PostDataEvent(m_id, buffer, size);
}

// Returns payload plus header size even if some of it is still queued, and -1 if Queue refuses it.
int32_t zvSocket::SendPacket(const uint8_t* bytes, int32_t length)
{
    if (s_settings.hexDump) {
        g_DebugConsole->Output("WRI : ");
        Network_HexDump(bytes, length);
    }
    m_send.resize(static_cast<size_t>(length) + kNetHeaderSize);
    Net_WriteHeader(m_send.data(), static_cast<uint32_t>(length));
    if (length > 0)
        std::memcpy(m_send.data() + kNetHeaderSize, bytes, static_cast<size_t>(length));
    return Queue(m_send.data(), m_send.size()) ? length + kNetHeaderSize : -1;
}

int32_t zvSocket::SendRaw(const uint8_t* bytes, int32_t length)
{
    if (s_settings.hexDump) {
        g_DebugConsole->Output("WRI : ");
        Network_HexDump(bytes, length);
    }
    // std::max keeps a negative length from becoming a huge size_t.
    return Queue(bytes, static_cast<size_t>(std::max(length, 0))) ? length : -1;
}

// Sends one frame, a data message by default or a close (8) or pong (10) by its opcode. Returns
// the size of the whole frame, or -1.
int32_t zvSocket::SendWebSocketFrame(const uint8_t* bytes, int32_t length, bool header, int32_t opcode)
{
    if (s_settings.hexDump) {
        g_DebugConsole->Output("WRI : ");
        Network_HexDump(bytes, length);
    }
    // The packet header and payload are joined here and not in m_send, because the frame is built
    // in m_send from this body.
    std::vector<uint8_t> data;
    const uint8_t* body = bytes;
    size_t size = static_cast<size_t>(length);
    if (header) {
        data.resize(size + kNetHeaderSize);
        Net_WriteHeader(data.data(), static_cast<uint32_t>(length));
        if (length > 0)
            std::memcpy(data.data() + kNetHeaderSize, bytes, size);
        body = data.data();
        size = data.size();
    }
    m_send.clear();
    // Frames from a socket a script connected are masked; a server's client answers unmasked.
    const bool masked = m_server == nullptr;
    Ws_AppendFrame(m_send, opcode, body, size, masked, static_cast<uint32_t>(NowUs()));
    return Queue(m_send.data(), m_send.size()) ? static_cast<int32_t>(std::min<size_t>(m_send.size(), INT32_MAX)) : -1;
}

// Returns 0 when the whole datagram was sent, -1 if the host does not resolve, -2 on a send error
// and -3 if fewer bytes went out.
int32_t zvSocket::SendDatagram(const char* host, int32_t port, const uint8_t* bytes, int32_t length)
{
    NetAddress to;
    if (!NetSocket_Resolve(host, &to))
        return -1;
    to.port = port;
    const int32_t n = NetSocket_SendTo(m_os, to, bytes, length);
    if (n < 0) {
        PrintError(NetSocket_LastError());
        return -2;
    }
    return n < length ? -3 : 0;
}

// Returns the bytes sent, header included, or the negative code of SendDatagram. Datagrams bypass
// the stream queue.
int32_t zvSocket::SendTo(const char* host, int32_t port, const uint8_t* bytes, int32_t length, bool header)
{
    if (m_os == kNetInvalid)
        return -1;
    const uint8_t* data = bytes;
    int32_t total = length;
    if (header) {
        m_send.resize(static_cast<size_t>(length) + kNetHeaderSize);
        Net_WriteHeader(m_send.data(), static_cast<uint32_t>(length));
        if (length > 0)
            std::memcpy(m_send.data() + kNetHeaderSize, bytes, static_cast<size_t>(length));
        data = m_send.data();
        total = length + kNetHeaderSize;
    }
    const int32_t result = SendDatagram(host, port, data, total);
    return result < 0 ? result : total;
}

int32_t zvSocket::SendBroadcast(int32_t port, const uint8_t* bytes, int32_t length)
{
    // Broadcasts use a handle of their own, made at the first one and kept until Release.
    if (m_broadcast == kNetInvalid) {
        m_broadcast = NetSocket_Create(NET_DATAGRAM);
        if (m_broadcast == kNetInvalid || NetSocket_SetBroadcast(m_broadcast, true) != 0)
            return -1;
    }
    NetAddress to;
    to.ip[0] = to.ip[1] = to.ip[2] = to.ip[3] = 255;
    to.port = port;
    const int32_t n = NetSocket_SendTo(m_broadcast, to, bytes, length);
    if (n < 0) {
        PrintError(NetSocket_LastError());
        return -2;
    }
    return n < length ? -3 : 0;
}

// ---- zvServer ------------------------------------------------------------------------------------

zvServer::zvServer(bool raw) : m_raw(raw) {}

// Clients are not deleted here: they belong to their table entries, and FreeSocket deletes them
// before the server.
zvServer::~zvServer()
{
    delete m_listen;
    m_listen = nullptr;
}

bool zvServer::HasClient(const zvSocket* client) const
{
    // Compares addresses and reads nothing through the pointer, so StreamPass can ask about a
    // client that has been deleted meanwhile.
    return std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end();
}

bool zvServer::RemoveClient(zvSocket* client)
{
    auto found = std::find(m_clients.begin(), m_clients.end(), client);
    if (found == m_clients.end())
        return false;
    m_clients.erase(found);
    // Goes down together with the list, because Accept compares this count with m_maxClients.
    --m_clientCount;
    return true;
}

void zvServer::SetId(int32_t id)
{
    m_id = id;
    // The listening socket bears the server's id, so datagrams it delivers are reported under that
    // id.
    if (m_listen != nullptr)
        m_listen->m_id = id;
}

// Sets up the listening socket. Returns 0, -1 for a bad kind or a failed socket, or the result of
// the failed bind or listen; on those failures no listening socket is left and Service does
// nothing.
int32_t zvServer::Open(int32_t kind, int32_t port, int32_t maxClients, bool debugger)
{
    m_maxClients = maxClients;
    m_kind = kind;
    if (kind != NST_TCP && kind != NST_UDP && (kind < 3 || kind > 6))
        return -1;
    delete m_listen;
    m_listen = new zvSocket(kind);
    m_listen->m_debugger = debugger;
    if (m_listen->CreateServerSocket() != 0 || m_listen->m_os == kNetInvalid) {
        g_DebugConsole->Output("Error: Can't open main server socket\n");
        delete m_listen;
        m_listen = nullptr;
        return -1;
    }
    int32_t result = m_listen->Bind(port);
    if (result != 0) {
        g_DebugConsole->Output("cannot bind port ");
        delete m_listen;
        m_listen = nullptr;
        return result;
    }
    if (kind != NST_UDP) {
        // The system's largest queue: a burst of clients connecting at once waits there for
        // the next accept instead of being turned away.
        result = NetSocket_Listen(m_listen->m_os, NetSocket_LargestBacklog());
        if (result != 0) {
            g_DebugConsole->Output("cannot listen on selected port");
            delete m_listen;
            m_listen = nullptr;
            return result;
        }
    } else {
        m_listen->m_receive.resize(size_t(kScriptReceiveSize));
    }
    // With port 0 the system picks one, so the real port is read back; the requested one serves if
    // that fails.
    const int32_t bound = NetSocket_LocalPort(m_listen->m_os);
    m_listen->m_port = bound > 0 ? bound : port;
    m_clients.clear();
    return 0;
}

void zvServer::Service()
{
    if (m_listen == nullptr || m_listen->m_os == kNetInvalid)
        return;
    if (m_kind == NST_UDP)
        DatagramPass();
    else
        StreamPass();
}

// Takes in whoever is waiting. A raw stream client is connected at once; otherwise a TCP client
// starts as SCS_GREETED and a WebSocket client as SCS_UPGRADE, and the connect event waits for the
// handshake.
void zvServer::Accept()
{
    for (;;) {
        NetAddress peer;
        const NetHandle handle = NetSocket_Accept(m_listen->m_os, &peer);
        // Nobody waiting (or a failed accept): no client is made and nothing is counted.
        if (handle == kNetInvalid)
            return;
        auto* client = new zvSocket(m_kind);
        client->m_os = handle;
        client->m_server = this;
        client->m_receive.resize(size_t(kClientReceiveSize));
        NetSocket_AddressText(peer, client->m_ip, sizeof client->m_ip);
        client->m_otherPort = peer.port;
        int32_t id = -1;
        // No entry is taken when the server is at its limit, so id stays -1 for a full server and
        // a full table alike.
        if (m_clientCount < m_maxClients)
            id = SocketTable_AllocSlot();
        if (id < 0) {
            g_DebugConsole->Output("Client Refused: %s\n", client->m_ip);
            if (NetSocket_Send(handle, kNetRefusal, 6) != 6)
                g_DebugConsole->Output("send error");
            // Also closes the connection, since the client already owns the handle.
            delete client;
            continue;
        }
        // serverClient tells Network_Tick to leave the reading of this entry to the server.
        SocketSlot* slot = SocketTable_Get(id);
        slot->serverClient = true;
        slot->socket = client;
        client->m_id = id;
        ++m_clientCount;
        m_clients.push_back(client);
        NetSocket_SetNoDelay(handle, true);
        // Limits how long a send that blocks, such as the greeting below, can hold up the step.
        NetSocket_SetSendTimeout(handle, 1000);
        g_DebugConsole->Output("Client(%d) Connected: %s\n", id, client->m_ip);
        client->m_port = m_listen->m_port;
        if (!m_raw && m_kind != NST_WEBSOCKET) {
            client->m_serverClientState = SCS_GREETED;
            if (NetSocket_Send(handle, kNetGreeting, kNetGreetingSize) != kNetGreetingSize) {
                g_DebugConsole->Output("send error");
                RemoveClient(client);
            }
        }
        if (m_kind == NST_WEBSOCKET) {
            client->m_serverClientState = SCS_UPGRADE;
        } else if (m_raw) {
            client->m_serverClientState = SCS_CONNECTED;
            Network_PostConnectEvent(m_id, id, client->m_port, client->m_otherPort, client->m_ip, true);
        }
    }
}

void zvServer::DropClient(zvSocket* client, bool announce)
{
    // Copied first: FreeSocket deletes the client, and the event afterwards still needs these.
    const int32_t id = client->m_id, port = client->m_port, otherPort = client->m_otherPort;
    char ip[64];
    std::memcpy(ip, client->m_ip, sizeof ip);
    // What came before the end is the game's, budget or not.
    client->DeliverHeld(true);
    RemoveClient(client);
    client->CloseOs();
    client->m_serverClientState = SCS_CLOSED;
    FreeSocket(id);
    // Posted after the held packets were delivered, so the script sees the client's last data
    // before its disconnect.
    if (announce)
        Network_PostConnectEvent(m_id, id, port, otherPort, ip, false);
}

// One pass over the listening socket and the clients: a single poll without waiting finds who has
// bytes, then each is handled while the budget lasts.
void zvServer::StreamPass()
{
    CMutexLock lock(SocketTable_Mutex());
    m_pollHandles.clear();
    m_pollSockets.clear();
    // The listening socket is at index 0, so client k of this pass is at index k + 1 in both
    // lists.
    m_pollHandles.push_back(m_listen->m_os);
    m_pollSockets.push_back(m_listen);
    // The clients from where the last pass's budget ran out, then the rest.
    const size_t count = m_clients.size();
    const size_t first = count > 0 ? m_resumeAt % count : 0;
    bool anyHeld = false;
    for (size_t k = 0; k < count; ++k) {
        // With 5 clients and first 3 the order is 3, 4, 0, 1, 2. Starting where the last pass
        // stopped keeps busy clients at the front from starving the rest.
        zvSocket* client = m_clients[(first + k) % count];
        m_pollHandles.push_back(client->m_os);
        m_pollSockets.push_back(client);
        anyHeld = anyHeld || client->HasHeld();
    }
    static thread_local std::vector<uint8_t> ready;
    ready.assign(m_pollHandles.size(), 0);
    const int32_t n = NetSocket_PollReadable(m_pollHandles.data(), static_cast<int32_t>(m_pollHandles.size()),
                                             ready.data(), 0);
    if (n < 0) {
        PrintError(NetSocket_LastError());
        return;
    }
    m_resumeAt = 0;
    if (n == 0 && !anyHeld)
        return;
    const std::vector<zvSocket*> sockets = m_pollSockets;
    const std::vector<uint8_t> which = ready;
    bool stopped = false;
    for (size_t i = 0; i < sockets.size(); ++i) {
        zvSocket* socket = sockets[i];
        // Clients with held packets have them handed on whether or not more came.
        if (which[i] == 0 && (socket == m_listen || !socket->HasHeld()))
            continue;
        if (socket == m_listen) {
            Accept();
            continue;
        }
        if (!HasClient(socket))
            continue; // freed by an earlier client's handling
        // The loop keeps going after the budget ends but only skips. Index i is client i - 1 of
        // the rotated order: with 5 clients, first 3 and i 4, the next pass starts at (3 + 4 - 1)
        // % 5 = 1. The modulo taken there keeps it in range if clients have left.
        if (!NetBudget_Left()) {
            // The rest wait in the system's queues (or with their socket) for the next pass,
            // which starts with this one.
            if (!stopped)
                m_resumeAt = (first + i - 1) % count;
            stopped = true;
            continue;
        }
        const int32_t previous = socket->m_serverClientState;
        const bool read = socket->ReadStream(this);
        if (socket->m_dropped) {
            const int32_t state = socket->m_serverClientState;
            // A failed login or upgrade sets m_dropped without m_announceDrop, so such a client
            // goes without a disconnect event.
            DropClient(socket, socket->m_announceDrop && (state == SCS_CONNECTED || state == SCS_UPGRADE));
            continue;
        }
        // Readable with nothing to read is how a closed stream shows itself.
        if (!read) {
            g_DebugConsole->Output("Client(%d) Disconnected: %s\n", socket->m_id, socket->m_ip);
            const int32_t state = socket->m_serverClientState;
            (void)previous;
            DropClient(socket, state == SCS_CONNECTED || state == SCS_UPGRADE);
        }
    }
}

// A UDP server has no client objects. The listening socket plays that part and takes on the
// address of each sender in turn, which the data event then reports.
void zvServer::DatagramPass()
{
    zvSocket* listen = m_listen;
    while (NetBudget_Left()) {
        const int32_t pending = NetSocket_Pending(listen->m_os);
        if (pending > static_cast<int32_t>(listen->m_receive.size()))
            listen->m_receive.resize(listen->m_receive.size() + 32768 + static_cast<size_t>(pending));
        NetAddress from;
        const int32_t n = NetSocket_ReceiveFrom(listen->m_os, listen->m_receive.data(),
                                                static_cast<int32_t>(listen->m_receive.size()), &from);
        if (n <= 0)
            return;
        NetBudget_Take();
        NetSocket_AddressText(from, listen->m_ip, sizeof listen->m_ip);
        listen->m_port = from.port;
        listen->m_otherPort = from.port;
        HandleClientData(listen, listen->m_receive.data(), n);
    }
}

// Server side of the WebSocket upgrade. Once the request is whole, it is answered and the client
// moves on to the greeting, or straight to connected on a raw server.
void zvServer::HandleUpgrade(zvSocket* client, const uint8_t* bytes, int32_t length)
{
    client->m_upgrade.insert(client->m_upgrade.end(), bytes, bytes + length);
    const std::vector<uint8_t>& text = client->m_upgrade;
    const size_t end = Ws_HeaderEnd(text.data(), text.size());
    WsUpgradeRequest request;
    if (end == 0) {
        // The request may arrive over several reads; what cannot be one is refused at once.
        const size_t check = std::min<size_t>(3, text.size());
        // Compares only what has arrived, at most three bytes: "GE" is allowed to wait for more,
        // while "PO" is refused at once.
        if (std::memcmp(text.data(), "GET", check) != 0)
            request.reason = "first packet isn't a HTTP request";
        else if (text.size() > size_t(kUpgradeLimit))
            request.reason = "request too long";
        else
            return;
    } else {
        request = Ws_ParseUpgradeRequest(text.data(), end);
    }
    if (!request.ok) {
        g_DebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->m_id, request.reason);
        client->m_dropped = true;
        return;
    }
    const std::string response = Ws_UpgradeResponse(request.key);
    // text refers to m_upgrade itself, so the bytes after the header must be copied before the
    // swap empties it.
    std::vector<uint8_t> rest(text.begin() + static_cast<ptrdiff_t>(end), text.end());
    std::vector<uint8_t>().swap(client->m_upgrade);
    client->Queue(reinterpret_cast<const uint8_t*>(response.data()), response.size());
    g_DebugConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_id);
    if (m_raw) {
        client->m_serverClientState = SCS_CONNECTED;
        Network_PostConnectEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_ip, true);
    } else {
        client->m_serverClientState = SCS_GREETED;
        client->SendWebSocketFrame(reinterpret_cast<const uint8_t*>(kNetGreeting), kNetGreetingSize, false);
    }
    // The client may have sent frames right behind its request. They are decoded only now, when
    // the state shows how to treat them.
    if (!rest.empty())
        client->DecodeFrames(this, rest.data(), rest.size());
}

// Treats a packet by the client's state: as part of the upgrade, as the answer to the greeting, or
// as data for the game.
void zvServer::HandleClientData(zvSocket* client, const uint8_t* bytes, int32_t length)
{
    switch (client->m_serverClientState) {
    case SCS_UPGRADE: HandleUpgrade(client, bytes, length); return;
    case SCS_GREETED:
        if (Net_IsAnswer(bytes, static_cast<size_t>(length))) {
            uint8_t confirm[kNetConfirmSize];
            Net_MakeConfirm(confirm);
            if (client->m_kind == NST_WEBSOCKET)
                client->SendWebSocketFrame(confirm, kNetConfirmSize, false);
            else
                client->Queue(confirm, kNetConfirmSize);
            // Set after the confirm is queued, so the confirm goes out ahead of anything the game
            // sends in reply to the connect event.
            client->m_serverClientState = SCS_CONNECTED;
            Network_PostConnectEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_ip, true);
        } else {
            g_DebugConsole->Output("ERROR: login failed\n");
            client->m_dropped = true;
        }
        return;
    default:
        // Stream data in any other state is ignored. A UDP listening socket goes through no
        // handshake, so its state is not looked at.
        if (m_kind != NST_UDP && client->m_serverClientState != SCS_CONNECTED)
            return;
        client->DeliverPacket(bytes, length);
        return;
    }
}

// ---- The service ---------------------------------------------------------------------------------

void Network_ServiceServers()
{
    CMutexLock lock(SocketTable_Mutex());
    // Runs with a fresh budget because HandshakeSync calls this outside the regular step, when the
    // last one may be spent.
    NetBudget_Reset();
    for (SocketSlot& slot : s_table) {
        if (slot.inUse && slot.server != nullptr)
            slot.server->Service();
    }
}

// The step's whole network work under one lock. Later entries still get their Tick after the
// budget is spent; only reading and the servers' passes wait.
void Network_Tick()
{
    CMutexLock lock(SocketTable_Mutex());
    NetBudget_Reset();
    // Every entry's connect, handshake and sends go on each step; the reading starts at the
    // entry the last step's budget ran out at.
    const int32_t first = s_resumeAt;
    s_resumeAt = 0;
    bool stopped = false;
    for (int32_t k = 0; k < kSocketTableSize; ++k) {
        // Starting from entry 3 the walk goes 3, 4 and on to the end, then 0, 1, 2, so each entry
        // comes up once.
        const int32_t id = (first + k) % kSocketTableSize;
        SocketSlot& slot = s_table[id];
        if (!slot.inUse)
            continue;
        if (slot.socket != nullptr)
            slot.socket->Tick();
        if (!slot.inUse)
            continue;
        if (!stopped && !NetBudget_Left()) {
            stopped = true;
            // The first entry that found the budget spent is the first to be read next time.
            s_resumeAt = id;
        }
        if (slot.server != nullptr) {
            if (!stopped)
                slot.server->Service();
            continue;
        }
        zvSocket* socket = slot.socket;
        // A server's client is read in its server's pass; reading it here as well would skip the
        // server's handshake and its handling of a disconnect.
        if (socket == nullptr || slot.serverClient || stopped)
            continue;
        // Packets held from a connection that has ended since still reach the game.
        if (socket->m_os == kNetInvalid) {
            if (socket->HasHeld())
                socket->DeliverHeld(false);
            continue;
        }
        // During a connect or handshake the incoming bytes belong to ProcessHandshake, which would
        // miss them if they were read as packets.
        if (socket->m_receive.empty() || socket->m_connecting || socket->m_handshaking)
            continue;
        if (socket->m_kind == NST_TCP || socket->m_kind == 3 || socket->m_kind == NST_WEBSOCKET)
            socket->ReadStream(nullptr);
        else
            socket->ReadDatagrams();
    }
    ReliableUdp_Tick();
    // What the step took from the budget, held packets that were delivered included.
    const int32_t handed = kNetPacketsPerStep - s_budgetPackets;
    if (handed > 0) {
        s_packetsSinceReturn += handed;
    } else if (s_packetsSinceReturn >= kNetPacketsPerStep) {
        s_packetsSinceReturn = 0;
        MemoryManager_ReturnFreePages();
    }
}

// Frees entries without posting disconnect events, then forgets the reliable peers and resends,
// which refer to sockets by id.
void Network_Shutdown()
{
    for (int32_t id = 0; id < kSocketTableSize; ++id)
        FreeSocket(id);
    ReliableUdp_Reset();
}

double Network_SendUdp(int32_t id, const char* host, int32_t port, int32_t buffer, int32_t size, bool header)
{
    CMutexLock lock(SocketTable_Mutex());
    IBuffer* source = Buffer_GetByIndex(buffer);
    if (SocketTable_Get(id) == nullptr || source == nullptr)
        return -1;
    // The size never reaches past the buffer's bytes.
    const int32_t n = std::clamp(size, 0, source->m_size);
    zvSocket* socket = SocketTable_SocketOf(id);
    if (socket == nullptr)
        return -1;
    // Only sends with a header use the reliable protocol; raw ones go out once, without a sequence
    // id or resend.
    if (header && socket->m_reliableUdp)
        return ReliableUdp_Send(id, host, port, source->m_data, n);
    return socket->SendTo(host, port, source->m_data, n, header);
}
