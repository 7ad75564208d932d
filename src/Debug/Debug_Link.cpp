// The debugger link: the server, its packets and commands, breakpoints, the paused loop.

#include "Debug/Debug_Link.h"
#include "Debug/Debug_LinkInternal.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Backend/Net/Net_Socket.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Block.h"
#include "Code/Code_Call.h"
#include "Code/Code_Debug.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Code/Object.h"
#include "Code/Variable_BuiltIn.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/RValue.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Buffer/Buffer_Manager.h"
#include "Collision/Collision_Query.h"
#include "Graphics/GR_Device.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "IO/IO_Main.h"
#include "Buffer/IBuffer.h"
#include "Support/Profiler.h"
#include "Code/Code_Library.h"
#include "Instance/Instance.h"
#include "Network/Network_Wire.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Instance/ObjectDef.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"
#include "Support/Support_Text.h"
#include "TimeLine/TimeLine_Main.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Frame.h"
#include "Support/Support_Clock.h"
#include "Code/DsContainers.h"
#include "VM/VM.h"

using namespace debug_link;

namespace {

constexpr uint32_t kPacketLimit = 1u << 20; // a debugger packet is never larger than this
// Bytes before a packet's body: the tag at 0, a fixed word at 4, the length of the whole packet,
// header included, at 8 and the type at 12.
constexpr int32_t kFromDebuggerHeader = 16;

// ---- Link state -----------------------------------------------------------------------------------------

enum class ClientState
{
    // No debugger is attached.
    None,
    // The greeting is out and the debugger's answer is awaited; no packet is accepted yet.
    Greeted,
    // The handshake is done and inbound bytes are read as packets.
    Connected,
};

NetHandle s_listen = kNetInvalid;
NetHandle s_client = kNetInvalid;
ClientState s_clientState = ClientState::None;
// Received bytes not yet taken as whole messages; a packet may arrive in several pieces.
std::vector<uint8_t> s_inbound;
int32_t s_port = 0;
bool s_connected = false;
// Set by the quit packet. The server itself stops in Debug_Tick once the client has gone.
bool s_quitRequested = false;
int32_t s_stepOriginDepth = 0; // the call depth where the step began
// The source text and line of the last stop, when the debug information gives its code lines:
// steps then go by source lines.
const char* s_stopSource = nullptr;
int32_t s_stopLine = -1;
int32_t s_pickedInstance = -1;

// One slot of the fixed breakpoint table. The position is a code handle plus a byte offset, as
// Debug_DecodePosition takes it apart, and an empty condition means the breakpoint stops the game
// unconditionally.
struct Breakpoint
{
    uint64_t position = 0;
    bool used = false;
    std::vector<uint8_t> condition;
};
Breakpoint s_breakpoints[kDebugBreakpointCount];
// Kept in step with the table: each used slot has one entry here. OnInstruction looks positions up
// in it and leaves early when it is empty.
std::unordered_map<uint64_t, int32_t> s_breakpointIndex; // position -> record

struct LogEntry
{
    uint32_t category;
    std::string text;
};
std::vector<LogEntry> s_log;
// Set when a message was refused because the log was full; cleared together with the log.
bool s_logOverflow = false;

void CloseClient(const char* reason);

} // namespace

namespace debug_link {

bool s_paused = false;
int32_t s_stepMode = -1;                   // 1 over, 2 out, any other: the next instruction
const VMContext* s_breakContext = nullptr; // the bytecode stopped at a breakpoint or step
int32_t s_breakOffset = -1;

// What the consoles printed since the debugger last read it (any thread appends).
constexpr size_t kConsoleBufferLimit = 32766;
std::mutex s_consoleLock;
std::string s_console;

void AppendConsole(const char* text, size_t length)
{
    std::lock_guard<std::mutex> lock(s_consoleLock);
    // A text that does not fit is dropped whole, not cut. With 32760 bytes held, a text of 10 is
    // lost while one of 6 is still taken.
    if (s_console.size() + length <= kConsoleBufferLimit)
        s_console.append(text, length);
}

// The console text as a text record, then emptied.
void WriteConsole(Writer& w)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(s_consoleLock);
        // Swapping empties the shared text in one short step, so other threads can print while the
        // reply is being written.
        text.swap(s_console);
    }
    w.Text(text.c_str());
}

} // namespace debug_link

namespace {

// ---- Commands ----------------------------------------------------------------------------------------------

// The reply body of one command; false when the request was malformed.
bool ReadCommand(uint32_t command, Writer& w, Reader& r)
{
    switch (command) {
    case 1: { // status
        const uint32_t word = r.U32();
        const int32_t flags = r.S32();
        // All arguments are read before the first reply byte is written, so a malformed request
        // leaves the log and the console text untouched.
        if (!r.ok)
            return false;
        w.U32(s_paused ? 1 : 0);
        w.U32(word);
        WriteFrameTimes(w);
        WriteMemory(w);
        if (g_Version2Runtime) {
            // The count travels in 16 bits, so at most 65535 entries are written.
            const size_t count = std::min<size_t>(s_log.size(), 0xFFFF);
            w.Put(static_cast<uint16_t>(count));
            for (size_t i = 0; i < count; ++i) {
                w.Put(static_cast<uint16_t>(s_log[i].category));
                w.Text(s_log[i].text.c_str());
            }
            // The messages are cleared as soon as they are in the reply, so each is reported once.
            Debug_ClearEventMessages();
        }
        WriteConsole(w);
        // Bit 0 of the flags switches the profiler on or off before its data is written, so the
        // debugger controls profiling with every status request.
        g_Profiler.SetEnabled((flags & 1) != 0);
        ReplySink sink{w};
        g_Profiler.SerialiseToDebugger(sink);
        return true;
    }
    case 7: { // instances by id
        const uint32_t count = r.U32();
        if (!r.Count(count, 4))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = r.U32();
            w.U32(id);
            CInstance* instance = Instance_FindById(static_cast<int32_t>(id));
            // A presence word follows each id, and the record follows only when that word is 1. An
            // unknown id therefore costs eight bytes and the reply stays in the order of the
            // request.
            w.U32(instance != nullptr ? 1 : 0);
            if (instance != nullptr)
                WriteInstanceRecord(w, instance);
        }
        return true;
    }
    case 8: { // structs
        const uint32_t count = r.U32();
        if (!r.Count(count, 8))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t handle = r.U64();
            w.U64(handle);
            const RValue* value = ValueOfHandle(handle);
            // A handle may name nothing by now, or something other than a struct; the debugger
            // then gets a 0 in place of the record.
            if (value == nullptr || value->Kind() != VALUE_OBJECT || value->obj == nullptr) {
                w.U32(0);
                continue;
            }
            w.U32(1);
            WriteStructRecord(w, value->obj);
        }
        return true;
    }
    case 10: { // watches
        const uint32_t count = r.U32();
        if (!r.Count(count, 12))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = r.U32();
            r.Text(); // the watch's name
            DebuggerCode code;
            // Read even when it does not compile, because the next watch begins where this one's
            // code ends.
            const bool compiled = ReadDebuggerCode(r, &code);
            if (!r.ok)
                return false;
            RValue value = RValue_MakeUndefined();
            if (!compiled || !EvaluateDebuggerCode(code, &value)) {
                // Whatever a failed evaluation left behind is released before the text takes its
                // place.
                RValue_Free(&value);
                RValue_SetString(&value, "Unable to evaluate");
            }
            w.U32(id);
            WriteValue(w, value);
            RValue_Free(&value);
        }
        return true;
    }
    case 11: { // snapshot
        const int32_t flags = r.S32();
        if (!r.ok)
            return false;
        WriteSnapshot(w, flags);
        return true;
    }
    case 12: { // arrays
        const uint32_t count = r.U32();
        if (!r.Count(count, 12))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t handle = r.U64();
            r.S32();
            w.U64(handle);
            const RValue* value = ValueOfHandle(handle);
            const auto* array = value != nullptr && value->Kind() == VALUE_ARRAY
                                    ? static_cast<const RefDynamicArrayOfRValue*>(value->arr)
                                    : nullptr;
            // A stale handle, a value that is not an array and a negative length all come out as
            // an empty array.
            const uint32_t length = array != nullptr ? static_cast<uint32_t>(std::max(array->length, 0)) : 0;
            w.U32(length);
            w.U32(0);
            w.U32(length);
            for (uint32_t e = 0; e < length; ++e)
                WriteValue(w, array->elements[e]);
        }
        return true;
    }
    case 13: { // containers
        const uint32_t count = r.U32();
        if (!r.Count(count, 12))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t kind = r.U32(), index = r.U32();
            const int32_t start = r.S32();
            w.U32(kind);
            w.U32(index);
            w.S32(std::max(start, 0));
            WriteContainer(w, kind, static_cast<int32_t>(index), start);
        }
        return true;
    }
    case 15: w.U32(static_cast<uint32_t>(s_pickedInstance)); return true;
    case 17: { // set a container value
        const uint32_t kind = r.U32(), index = r.U32(), key = r.U32(), row = r.U32(), valueKind = r.U32();
        // A malformed request can return below without freeing: the string is made only when the
        // reader is still good, and neither undefined nor a number owns memory.
        RValue value = RValue_MakeUndefined();
        if (valueKind == 1) {
            const std::string text = r.Text();
            if (r.ok)
                RValue_SetString(&value, text.c_str());
        } else {
            value = RValue_MakeReal(r.Get<double>());
        }
        if (!r.ok)
            return false;
        w.U32(SetContainerValue(kind, static_cast<int32_t>(index), key, row, value) ? 1 : 0);
        RValue_Free(&value);
        return true;
    }
    case 16: { // buffers: one 1024-byte block of each
        const int32_t count = r.S32();
        if (!r.ok || count < 0 || !r.Count(static_cast<uint32_t>(count), 8))
            return false;
        w.U32(static_cast<uint32_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            const int32_t id = r.S32();
            const uint32_t block = r.U32();
            w.U32(static_cast<uint32_t>(id));
            IBuffer* buffer = Buffer_GetByIndex(id);
            // The marker stands in the place of the size, and nothing more follows for this entry.
            if (buffer == nullptr || buffer->m_data == nullptr || buffer->m_size < 0) {
                w.U32(0xFFFFFFFFu);
                continue;
            }
            const uint32_t size = static_cast<uint32_t>(buffer->m_size);
            // Computed in 64 bits, so a large block number cannot wrap round to a small offset.
            uint64_t offset = static_cast<uint64_t>(block) * 1024u;
            // A block past the end is answered with the last one: for size 3000 and block 5,
            // offset 5120 becomes 2999 / 1024 * 1024 = 2048, and the remaining 952 bytes are sent.
            // An empty buffer gives offset 0 and no bytes.
            if (offset >= size)
                offset = size == 0 ? 0 : (size - 1) / 1024u * 1024u;
            const uint32_t bytes = std::min<uint32_t>(size - static_cast<uint32_t>(offset), 1024u);
            w.U32(size);
            w.U32(static_cast<uint32_t>(buffer->m_kind));
            w.U32(static_cast<uint32_t>(buffer->m_alignment));
            w.U32(static_cast<uint32_t>(buffer->m_position));
            w.U32(static_cast<uint32_t>(offset));
            w.U32(bytes);
            w.bytes.insert(w.bytes.end(), buffer->m_data + offset, buffer->m_data + offset + bytes);
        }
        return true;
    }
    case 18: { // images: the pixels of surfaces and texture-page entries
        const int32_t count = r.S32();
        if (!r.ok || count < 0 || !r.Count(static_cast<uint32_t>(count), 8))
            return false;
        w.U32(static_cast<uint32_t>(count));
        // One running total is handed to every image of the request, so it covers the whole reply
        // and not a single image.
        uint64_t pixelBytes = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t id = r.S32();
            const bool surface = r.U32() == 1;
            WriteImage(w, id, surface, &pixelBytes);
        }
        return true;
    }
    default:
        g_DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", static_cast<int32_t>(command));
        return true;
    }
}

// Ends both a pause and a pending step, so that the game runs on until the next breakpoint or
// pause request.
void Resume()
{
    g_Profiler.SetPaused(false);
    s_paused = false;
    s_stepMode = -1;
}

// Works on a copy, because the length at byte 4 is known only now. It returns when everything is
// sent or the link is closed; a full socket makes it wait and try again, so the caller is held up
// meanwhile.
void SendReply(const Writer& w)
{
    std::vector<uint8_t> bytes = w.bytes;
    Net_WriteU32(bytes.data() + 4, static_cast<uint32_t>(bytes.size()));
    size_t sent = 0;
    // The client is tested on every turn because CloseClient sets it to invalid.
    while (sent < bytes.size() && s_client != kNetInvalid) {
        const int32_t n = NetSocket_Send(s_client, bytes.data() + sent, static_cast<int32_t>(bytes.size() - sent));
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (NetSocket_WouldBlock()) {
            NetSocket_WaitWritable(s_client, 100);
        } else {
            CloseClient("the debugger stopped reading");
            return;
        }
    }
}

// Replies have a shorter header than requests: the tag, the length and the type, 12 bytes in all.
Writer ReplyHeader(uint32_t type)
{
    Writer w;
    w.U32(kNetDebugTag);
    w.U32(0); // the length, patched when sent
    w.U32(type);
    return w;
}

// One packet from the debugger (header already checked); false when it was malformed.
bool ProcessPacket(const uint8_t* packet, uint32_t length)
{
    const uint32_t type = Net_ReadU32(packet + 12);
    Reader r(packet + kFromDebuggerHeader, length - kFromDebuggerHeader);
    switch (type) {
    case 1:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18: {
        Writer w = ReplyHeader(type);
        // A malformed request sends no reply at all, as the half-written body is thrown away with
        // the writer.
        if (!ReadCommand(type, w, r))
            return false;
        SendReply(w);
        return true;
    }
    // Several commands in one packet. Each command's number is echoed before its body, and one
    // malformed command drops the replies of all of them.
    case 19: {
        const int32_t count = r.S32();
        if (!r.ok || count < 0 || !r.Count(static_cast<uint32_t>(count), 4))
            return false;
        Writer w = ReplyHeader(19);
        w.S32(count);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t command = r.U32();
            w.U32(command);
            if (!r.ok || !ReadCommand(command, w, r))
                return false;
        }
        SendReply(w);
        return true;
    }
    case 2: {
        Writer w = ReplyHeader(2);
        WriteGameDescription(w);
        SendReply(w);
        return true;
    }
    // Only sets the state; the game is actually held when Debug_Tick or a stop in OnInstruction
    // runs PausedLoop.
    case 3:
        g_Profiler.SetPaused(true);
        s_paused = true;
        s_stepMode = -1;
        return true;
    case 4: Resume(); return true;
    case 6: {
        const uint32_t mode = r.U32();
        if (!r.ok)
            return false;
        // The top bit is masked off because a negative mode means "no step": 0xFFFFFFFF becomes
        // 0x7FFFFFFF, which steps to the next instruction.
        s_stepMode = static_cast<int32_t>(mode & 0x7FFFFFFF);
        // Over and out compare later call depths with this one, so it has to be taken while the
        // stopped code is still known.
        s_stepOriginDepth = CallDepth(s_breakContext);
        s_paused = false;
        return true;
    }
    case 9: {
        const uint32_t count = r.U32();
        // A record takes at least 12 bytes, 8 for the position and 4 for the flag. With the
        // version 2 runtime a sized condition follows.
        if (!r.Count(count, 12))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t position = r.U64();
            const uint32_t enabled = r.U32();
            std::vector<uint8_t> condition;
            if (g_Version2Runtime) {
                const uint32_t size = r.U32();
                condition = r.Bytes(size);
            }
            // Records before a malformed one have been applied already and stay so.
            if (!r.ok)
                return false;
            if (enabled == 0)
                Debug_RemoveBreakpoint(position);
            else if (!Debug_SetBreakpoint(position, condition))
                g_DebugConsole->Output("Debugger: no breakpoint set at %016llx\n",
                                       static_cast<unsigned long long>(position));
        }
        return true;
    }
    case 14:
        // Restart: the breakpoints stay, the game starts again and runs.
        g_NewRoom = -200;
        if (s_paused)
            Resume();
        return true;
    // This reply carries no type word: the tag and the length are followed directly by the debug
    // information, or by a single 0 when there is none.
    case 21: {
        Writer w;
        w.U32(kNetDebugTag);
        w.U32(0);
        if (g_DataFile.debugInfo != nullptr && g_DataFile.debugInfoSize > 0)
            w.bytes.insert(w.bytes.end(), g_DataFile.debugInfo, g_DataFile.debugInfo + g_DataFile.debugInfoSize);
        else
            w.U32(0);
        g_DebugConsole->Output("Debug_SendZVDebug: packet size %d\n", static_cast<int32_t>(w.bytes.size()));
        SendReply(w);
        return true;
    }
    case 15: {
        Writer w = ReplyHeader(15);
        w.U32(static_cast<uint32_t>(s_pickedInstance));
        SendReply(w);
        return true;
    }
    case 20:
        g_DebugConsole->Output("Got Debugger quit command\n");
        // Only noted here, since stopping the server now would close the link from inside its own
        // packet processing.
        s_quitRequested = true;
        return true;
    default:
        g_DebugConsole->Output("ProcessDebugPacket called with unknown command %d\n", static_cast<int32_t>(type));
        return true;
    }
}

// ---- Transport ------------------------------------------------------------------------------------------------

// ---- Announcing the link -----------------------------------------------------------------------------------

NetHandle s_pingSocket = kNetInvalid;
// The address text is kept beside the address for the log lines; 16 characters hold a dotted IPv4
// address with its terminator.
NetAddress s_pingTo;
char s_pingHost[16] = "";
std::chrono::steady_clock::time_point s_lastPing;
constexpr char kPingText[] = "KZS:Ping";
constexpr auto kPingInterval = std::chrono::microseconds(500000);

void DestroyPingSocket()
{
    if (s_pingSocket == kNetInvalid)
        return;
    g_DebugConsole->Output("DebuggerDestroyIPSocket %d\n", s_pingSocket);
    NetSocket_Close(s_pingSocket);
    s_pingSocket = kNetInvalid;
}

void PingIP()
{
    g_DebugConsole->Output("PingIP %s Port:%d\n", s_pingHost, s_pingTo.port);
    if (s_pingSocket == kNetInvalid)
        return;
    // The terminator is left out of the datagram: the header is followed by the 8 characters of
    // the text, and the header's length says the same.
    uint8_t datagram[kNetHeaderSize + sizeof kPingText - 1];
    Net_WriteHeader(datagram, sizeof kPingText - 1);
    std::memcpy(datagram + kNetHeaderSize, kPingText, sizeof kPingText - 1);
    const int32_t sent = NetSocket_SendTo(s_pingSocket, s_pingTo, datagram, static_cast<int32_t>(sizeof datagram));
    g_DebugConsole->Output("---sent= %d\n", sent);
}

void PingWhenDue()
{
    // Announcing ends with the connection, which also destroys the socket. After a disconnect
    // nothing is sent until Debug_StartPing is called again.
    if (s_pingSocket == kNetInvalid || s_connected)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - s_lastPing < kPingInterval)
        return;
    s_lastPing = now;
    PingIP();
}

void SetConnected(bool connected)
{
    s_connected = connected;
    if (connected) {
        DestroyPingSocket();
        g_DebugConsole->Output("Debugger connected\n");
        return;
    }
    g_DebugConsole->Output("Debugger disconnected\n");
    // Nobody is left to read the measurements, so profiling stops with the link.
    g_Profiler.SetEnabled(false);
}

void CloseClient(const char* reason)
{
    if (s_client == kNetInvalid)
        return;
    g_DebugConsole->Output("Debugger link closed: %s\n", reason);
    NetSocket_Close(s_client);
    // Marked invalid before the rest is torn down, so a nested call returns at once and the loops
    // in SendReply and PausedLoop come to an end.
    s_client = kNetInvalid;
    s_inbound.clear();
    const bool wasConnected = s_clientState == ClientState::Connected;
    s_clientState = ClientState::None;
    // Breakpoints and pauses exist only after the handshake. They must go with the debugger, or
    // the game would stop with nobody there to resume it.
    if (wasConnected) {
        Debug_ResetBreakpoints();
        Resume();
        SetConnected(false);
    }
    // Handles given to this debugger mean nothing to the next one.
    ReleaseHandles();
}

void AcceptClient()
{
    NetAddress peer;
    const NetHandle client = NetSocket_Accept(s_listen, &peer);
    if (client == kNetInvalid)
        return;
    // The newcomer is told and closed, while the present link goes on undisturbed.
    if (s_client != kNetInvalid) {
        // One debugger at a time.
        NetSocket_Send(client, kNetRefusal, 6);
        NetSocket_Close(client);
        return;
    }
    s_client = client;
    // Service reads until the socket would block, which on a blocking socket would hang the game.
    NetSocket_SetNonBlocking(client, true);
    NetSocket_SetNoDelay(client, true);
    s_clientState = ClientState::Greeted;
    // A short send counts as failure too, because the debugger could not make sense of half a
    // greeting.
    if (NetSocket_Send(client, kNetGreeting, kNetGreetingSize) != kNetGreetingSize)
        CloseClient("the greeting could not be sent");
}

// Takes whole messages off the inbound bytes; false when the link was closed.
bool ProcessInbound()
{
    size_t at = 0;
    while (s_client != kNetInvalid) {
        // Bytes before "at" are consumed. They are erased in one go after the loop, not message by
        // message.
        const size_t available = s_inbound.size() - at;
        if (s_clientState == ClientState::Greeted) {
            if (available < static_cast<size_t>(kNetAnswerSize))
                break;
            if (!Net_IsAnswer(s_inbound.data() + at, kNetAnswerSize)) {
                CloseClient("the handshake was answered wrongly");
                return false;
            }
            at += kNetAnswerSize;
            uint8_t confirm[kNetConfirmSize];
            Net_MakeConfirm(confirm);
            NetSocket_Send(s_client, confirm, kNetConfirmSize);
            s_clientState = ClientState::Connected;
            SetConnected(true);
            // The same bytes may already hold the first packets, so the loop goes on instead of
            // waiting for more.
            continue;
        }
        if (available < static_cast<size_t>(kFromDebuggerHeader))
            break;
        const uint8_t* packet = s_inbound.data() + at;
        const uint32_t length = Net_ReadU32(packet + 8);
        // With a bad header the start of the next packet is unknown, so the link is closed. A bad
        // body, further down, costs only that one packet.
        if (Net_ReadU32(packet) != kNetDebugTag || Net_ReadU32(packet + 4) != kNetDebugWord ||
            length < static_cast<uint32_t>(kFromDebuggerHeader) || length > kPacketLimit) {
            g_DebugConsole->Output("Debugger: malformed packet header (tag %08x, length %u)\n", Net_ReadU32(packet),
                                   length);
            CloseClient("malformed packet header");
            return false;
        }
        // The rest has not arrived yet; the part at hand stays in the buffer for the next call.
        // The length was bounded above, so the wait is for 1048576 bytes at the most.
        if (available < length)
            break;
        // Copied, because a reply that fails closes the link and so empties the inbound buffer
        // while the packet is still being read.
        std::vector<uint8_t> copy(packet, packet + length);
        at += length;
        if (!ProcessPacket(copy.data(), length))
            g_DebugConsole->Output("Debugger: malformed packet of type %u refused\n", Net_ReadU32(copy.data() + 12));
    }
    // When the link was closed the buffer is empty and "at" no longer fits it.
    if (s_client != kNetInvalid)
        s_inbound.erase(s_inbound.begin(), s_inbound.begin() + static_cast<std::ptrdiff_t>(at));
    return s_client != kNetInvalid;
}

// One round of work for the link: take a waiting connection, read what has arrived, then process
// the whole messages. It does not wait for data, so it can be called every frame.
void Service()
{
    if (s_listen == kNetInvalid)
        return;
    uint8_t ready = 0;
    if (NetSocket_PollReadable(&s_listen, 1, &ready, 0) > 0 && ready != 0)
        AcceptClient();
    if (s_client == kNetInvalid)
        return;
    uint8_t buffer[16384];
    for (;;) {
        const int32_t n = NetSocket_Receive(s_client, buffer, sizeof buffer);
        if (n > 0) {
            // Twice the packet limit leaves room for one unfinished packet of full size and as
            // much again behind it.
            if (s_inbound.size() + static_cast<size_t>(n) > 2 * static_cast<size_t>(kPacketLimit)) {
                CloseClient("too much unread data");
                return;
            }
            s_inbound.insert(s_inbound.end(), buffer, buffer + n);
            continue;
        }
        if (n == 0) {
            CloseClient("the debugger went away");
            return;
        }
        // Having nothing more to read is the normal way out of the loop; every other error ends
        // the link.
        if (!NetSocket_WouldBlock()) {
            CloseClient("receive failed");
            return;
        }
        break;
    }
    ProcessInbound();
}

bool s_pickButtonDown = false;

// The mouse as the game sees it: the live state the window messages write, or the frame state
// while an input file is played back.
void PickMouseState(bool* down, int32_t* windowX, int32_t* windowY)
{
    if (IO_PlayingBack()) {
        *down = g_FrameInput.mouseDown[0] != 0;
        *windowX = g_FrameInput.mouseWindowX;
        *windowY = g_FrameInput.mouseWindowY;
    } else {
        *down = g_PendingInput.mouseDown[0] != 0;
        *windowX = g_PendingInput.mouseWindowX;
        *windowY = g_PendingInput.mouseWindowY;
    }
}

} // namespace

// Acts on the moment the button goes down. The last state is kept between calls, so holding the
// button picks once, and a click on empty space sets the pick to -1.
void Debug_PickInstanceUnderMouse()
{
    bool down = false;
    int32_t windowX = 0, windowY = 0;
    PickMouseState(&down, &windowX, &windowY);
    const bool changed = down != s_pickButtonDown;
    s_pickButtonDown = down;
    if (!changed || !down)
        return;
    // Starts from the window position, which the conversion is given to overwrite.
    int roomX = windowX, roomY = windowY;
    Window_ToRoomOrWindow(windowX, windowY, &roomX, &roomY);
    CInstance* found = Command_InstancePosition(static_cast<float>(roomX), static_cast<float>(roomY), -3, nullptr);
    s_pickedInstance = found != nullptr ? found->m_id : -1;
}

namespace {

// Waits while the debugger holds the game; true when it asked for a step.
bool PausedLoop()
{
    s_paused = true;
    // Ends on resume, on a lost link and when the game shuts down, so a debugger that vanishes
    // cannot hold the game for good.
    while (s_paused && s_client != kNetInvalid && g_GameRunning.load()) {
        Debug_PickInstanceUnderMouse();
        // Messages are still handled, which keeps the window responsive and the picking above
        // supplied with mouse input.
        Win32_PumpMessages();
        Service();
        if (s_stepMode >= 0)
            return true;
        // Waits briefly for the debugger instead of spinning, yet returns often enough for the
        // window.
        if (s_client != kNetInvalid)
            NetSocket_WaitReadable(s_client, 16);
    }
    s_paused = false;
    return false;
}

// Before every instruction of bytecode while the link runs.
void OnInstruction(const VMContext* c, int32_t offset)
{
    const bool stepping = s_stepMode >= 0;
    // This runs before every instruction, so the common case leaves first. Code evaluated for the
    // debugger must not stop either, or a watch or condition would pause inside the pause.
    if (s_evaluating || (!stepping && s_breakpointIndex.empty()))
        return;
    if (c->code == nullptr)
        return;
    // The same sum of handle and offset that Debug_SetBreakpoint stored as the key.
    const auto hit = s_breakpointIndex.find(Debug_CodeHandle(c->code->m_index) + static_cast<uint32_t>(offset));
    bool atBreakpoint = hit != s_breakpointIndex.end();
    if (atBreakpoint && !stepping && !s_breakpoints[hit->second].condition.empty()) {
        // A condition stops the game only when it holds; one that cannot run stops it too.
        const std::vector<uint8_t>& condition = s_breakpoints[hit->second].condition;
        Reader r(condition.data(), condition.size());
        DebuggerCode code;
        RValue value = RValue_MakeUndefined();
        const VMContext* saved = s_breakContext;
        // The condition is evaluated against the code about to run, so that code is named as the
        // stopped one for the duration and the former value is put back afterwards.
        s_breakContext = c;
        if (ReadDebuggerCode(r, &code) && EvaluateDebuggerCode(code, &value))
            atBreakpoint = RValue_ToBool(&value);
        s_breakContext = saved;
        RValue_Free(&value);
    }
    if (!atBreakpoint && !stepping)
        return;
    CodeSourceLine where;
    const bool hasLine = CodeDebug_LineOf(c->code->m_index, offset, &where);
    // A breakpoint stops the game at whatever depth it lies; the rules below hold for steps alone.
    if (!atBreakpoint) {
        const int32_t depth = CallDepth(c);
        if (hasLine) {
            // By source lines: nothing on the line of the last stop; into stops on any other
            // line, over at the origin's depth or shallower, out there too once in another text.
            if (where.source == s_stopSource && where.line == s_stopLine)
                return;
            if ((s_stepMode == 1 && depth > s_stepOriginDepth) ||
                (s_stepMode == 2 && (depth > s_stepOriginDepth || where.source == s_stopSource)))
                return;
        } else if ((s_stepMode == 1 && depth > s_stepOriginDepth) || (s_stepMode == 2 && depth >= s_stepOriginDepth)) {
            // By instructions: over waits for the origin's depth or shallower, out for shallower.
            return;
        }
    }
    // Remembered so that the next step can tell when it has left this line. Without line
    // information the values match no line.
    s_stopSource = hasLine ? where.source : nullptr;
    s_stopLine = hasLine ? where.line : -1;
    // The step is done. Cleared before the loop, which takes a mode of 0 or more as a new request
    // from the debugger.
    s_stepMode = -1;
    s_breakContext = c;
    s_breakOffset = offset;
    PausedLoop();
    // The context is valid only while this instruction waits, so it must not outlive the pause.
    s_breakContext = nullptr;
    s_breakOffset = -1;
}

} // namespace

// ---- The server -------------------------------------------------------------------------------------------

namespace {
// The server's watcher (Debug_SetServerWatch).
void (*s_serverWatch)(bool running) = nullptr;
} // namespace

bool Debug_StartServer(const char* host, int32_t port)
{
    // Starting again replaces a running server. This also ends a running announcement, so
    // Debug_StartPing has to come after this call, and the watcher hears false before it hears
    // true.
    Debug_StopServer();
    NetAddress address;
    if (!NetSocket_Resolve(host != nullptr && host[0] != '\0' ? host : "127.0.0.1", &address)) {
        g_DebugConsole->Output("Debugger: cannot listen on %s\n", host);
        return false;
    }
    address.port = port;
    s_listen = NetSocket_Create(NET_STREAM);
    if (s_listen == kNetInvalid || NetSocket_SetReuseAddress(s_listen, true) != 0 ||
        NetSocket_BindAddress(s_listen, address) != 0 || NetSocket_Listen(s_listen, 4) != 0) {
        g_DebugConsole->Output("Debugger: cannot listen on %s:%d: %s\n", host, port,
                               NetSocket_ErrorReason(NetSocket_LastError()));
        if (s_listen != kNetInvalid)
            NetSocket_Close(s_listen);
        s_listen = kNetInvalid;
        return false;
    }
    NetSocket_SetNonBlocking(s_listen, true);
    // Read back from the socket, because a request for port 0 lets the system choose one.
    s_port = NetSocket_LocalPort(s_listen);
    g_DebugConsole->Output("Debugger server listening on port %d\n", s_port);
    if (s_serverWatch != nullptr)
        s_serverWatch(true);
    return true;
}

void Debug_StopServer()
{
    // The thread uses the same sockets, so it must have ended before they are closed.
    Debug_StopThread();
    if (s_client != kNetInvalid)
        CloseClient("the server stopped");
    if (s_listen != kNetInvalid)
        NetSocket_Close(s_listen);
    s_listen = kNetInvalid;
    s_port = 0;
    // A quit request belongs to the server that received it and must not stop the next one.
    s_quitRequested = false;
    DestroyPingSocket();
    if (s_serverWatch != nullptr)
        s_serverWatch(false);
}

// OnInstruction and AppendConsole are private to this code; whoever installs the hooks gets them
// through this pair.
DebugLinkTaps Debug_LinkTaps() { return {OnInstruction, AppendConsole}; }

void Debug_SetServerWatch(void (*watch)(bool running)) { s_serverWatch = watch; }

bool Debug_StartPing(const char* host, int32_t port)
{
    DestroyPingSocket();
    NetAddress to;
    // The port is checked here because a datagram needs a real destination; 0 is no use for one.
    if (host == nullptr || !NetSocket_Resolve(host, &to) || port <= 0 || port > 65535) {
        g_DebugConsole->Output("Debugger: cannot announce the link to %s port %d\n", host != nullptr ? host : "<null>",
                               static_cast<int>(port));
        return false;
    }
    to.port = port;
    s_pingSocket = NetSocket_Create(NET_DATAGRAM);
    if (s_pingSocket == kNetInvalid)
        return false;
    s_pingTo = to;
    NetSocket_AddressText(to, s_pingHost, sizeof s_pingHost);
    // Set one interval back, so the first announcement goes out at the next tick instead of half a
    // second later.
    s_lastPing = std::chrono::steady_clock::now() - kPingInterval;
    return true;
}

bool Debug_ServerRunning() { return s_listen != kNetInvalid; }
int32_t Debug_ServerPort() { return s_port; }
bool Debug_IsConnected() { return s_connected; }

// Does nothing without a connected debugger. Otherwise the call blocks the caller until the
// debugger resumes, steps or goes away.
void Debug_HoldForError(const char* text)
{
    if (!s_connected || s_client == kNetInvalid)
        return;
    // Stored before the wait, so that it is in place when the debugger asks for its snapshot.
    Error_SetLastScriptError(text);
    g_Profiler.SetPaused(true);
    // The debugger reads the error from its next snapshot; the game goes on once it resumes or
    // steps (or goes away).
    PausedLoop();
    g_Profiler.SetPaused(false);
}
bool Debug_IsPaused() { return s_paused; }

void Debug_ServiceLink() { Service(); }

namespace {

std::thread s_thread;
std::mutex s_threadLock;
bool s_threadStop = false;

} // namespace

// Serves the link from a thread of its own while the profiler is paused. Needs a connected
// debugger, and a second call while the thread exists does nothing.
void Debug_StartThread()
{
    if (!s_connected || s_thread.joinable())
        return;
    g_Profiler.SetPaused(true);
    {
        std::lock_guard<std::mutex> lock(s_threadLock);
        // Cleared before the thread starts; a value left from the last stop would end it at once.
        s_threadStop = false;
    }
    s_thread = std::thread([] {
        pthread_setname_np(pthread_self(), "Debugger Thread");
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(s_threadLock);
                if (s_threadStop)
                    return;
            }
            Service();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    });
}

// Returns when the thread has finished its current round. It must not be called on that thread,
// which cannot join itself.
void Debug_StopThread()
{
    if (!s_thread.joinable())
        return;
    g_Profiler.SetPaused(false);
    {
        // The lock is released before the join, since the thread needs it to see the flag.
        std::lock_guard<std::mutex> lock(s_threadLock);
        s_threadStop = true;
    }
    s_thread.join();
}

void Debug_Tick()
{
    if (s_listen == kNetInvalid)
        return;
    Service();
    PingWhenDue();
    // A pause packet handled by Service above takes hold here, between two frames, when no
    // bytecode is stopped.
    if (s_paused)
        PausedLoop();
    // Taken after the pause loop and once per tick, so time spent here belongs to the tick that
    // waited.
    RecordFrameTime();
    // The server waits for the debugger to leave by itself, so replies still under way are not cut
    // off.
    if (s_client == kNetInvalid && s_quitRequested) {
        g_DebugConsole->Output("Killing debug server\n");
        Debug_StopServer();
    }
}

// ---- Breakpoints ---------------------------------------------------------------------------------------------

uint64_t Debug_CodeHandle(int32_t codeIndex)
{
    // The index plus one goes into the upper half, so 0 is no valid handle. Code 4 at offset 12
    // has the position 0x50000000C: 5 in the upper half, 12 in the lower.
    return static_cast<uint64_t>(static_cast<uint32_t>(codeIndex) + 1u) << 32;
}

bool Debug_DecodePosition(uint64_t position, int32_t* codeIndex, int32_t* offset)
{
    const uint64_t high = position >> 32;
    // Zero would mean index -1, and anything above 0x7FFFFFFF would not fit a signed index.
    if (high == 0 || high > 0x7FFFFFFFu)
        return false;
    const CCode* code = Code_ListHead();
    while (code != nullptr && (code->m_index != static_cast<int32_t>(high - 1) || !code->HasBytecode()))
        code = code->m_next;
    const uint32_t at = static_cast<uint32_t>(position & 0xFFFFFFFFu);
    // An offset has to be a multiple of 4 and lie inside the bytecode. The results are written
    // only when everything holds.
    if (code == nullptr || !code->HasBytecode() || (at & 3) != 0 || at >= static_cast<uint32_t>(code->m_bytecode->size))
        return false;
    *codeIndex = static_cast<int32_t>(high - 1);
    *offset = static_cast<int32_t>(at);
    return true;
}

// False when the position names no instruction or the table is full. A position that is already
// set answers true and keeps its first condition, so a new condition needs a removal first.
bool Debug_SetBreakpoint(uint64_t position, const std::vector<uint8_t>& condition)
{
    int32_t codeIndex = 0, offset = 0;
    if (!Debug_DecodePosition(position, &codeIndex, &offset))
        return false;
    if (s_breakpointIndex.count(position) != 0)
        return true;
    for (int32_t i = 0; i < kDebugBreakpointCount; ++i) {
        if (s_breakpoints[i].used)
            continue;
        s_breakpoints[i] = Breakpoint{position, true, condition};
        s_breakpointIndex[position] = i;
        return true;
    }
    return false;
}

void Debug_RemoveBreakpoint(uint64_t position)
{
    const auto it = s_breakpointIndex.find(position);
    if (it == s_breakpointIndex.end())
        return;
    // Resetting the slot frees the condition and makes it available again; the index entry goes
    // with it.
    s_breakpoints[it->second] = Breakpoint{};
    s_breakpointIndex.erase(it);
}

void Debug_ResetBreakpoints()
{
    for (Breakpoint& breakpoint : s_breakpoints)
        breakpoint = Breakpoint{};
    s_breakpointIndex.clear();
}

int32_t Debug_BreakpointCount() { return static_cast<int32_t>(s_breakpointIndex.size()); }

// ---- Message log ---------------------------------------------------------------------------------------------

void Debug_AddEventMessage(uint32_t category, const char* format, ...)
{
    // When the log is full the new message is the one lost, and the flag records it.
    if (static_cast<int32_t>(s_log.size()) >= kDebugLogLimit) {
        s_logOverflow = true;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (s_log.capacity() == 0)
        s_log.reserve(64);
    s_log.push_back(LogEntry{category, text});
}

int32_t Debug_EventMessageCount() { return static_cast<int32_t>(s_log.size()); }
// Null for an index out of range. The text belongs to the log and holds until a message is added
// or the log is cleared.
const char* Debug_EventMessageText(int32_t index)
{
    return index >= 0 && index < static_cast<int32_t>(s_log.size()) ? s_log[size_t(index)].text.c_str() : nullptr;
}
bool Debug_EventLogOverflowed() { return s_logOverflow; }
void Debug_ClearEventMessages()
{
    s_log.clear();
    s_logOverflow = false;
}

// ---- debug_get_callstack --------------------------------------------------------------------------------------

namespace {

LIBRARY_BUILTIN(F_DebugGetCallstack)
{
    // The number of entries wanted, 100 when not given. Zero or less yields an array holding just
    // the closing 0.
    const int32_t depth = argc >= 1 ? Arg_ToInt32(args, 0) : 100;
    std::vector<std::string> texts;
    const StackTraceEntry* entry = StackTrace_Top();
    // The entry of this built-in's own call is not part of the caller's stack.
    if (entry != nullptr && entry->name != nullptr && std::strcmp(entry->name, "debug_get_callstack") == 0)
        entry = entry->previous;
    for (; entry != nullptr && static_cast<int32_t>(texts.size()) < depth; entry = entry->previous) {
        std::string text = entry->name != nullptr ? entry->name : "";
        if (entry->line >= 0)
            text += ":" + std::to_string(entry->line + 1);
        texts.push_back(std::move(text));
    }
    RefDynamicArrayOfRValue* array = Array_New();
    // One element more than there are texts, for the closing 0: two callers give an array of
    // three.
    if (array == nullptr || !Array_Resize(array, static_cast<int32_t>(texts.size()) + 1))
        return;
    for (size_t i = 0; i < texts.size(); ++i)
        RValue_SetString(&array->elements[i], texts[i].c_str());
    RValue_Free(&array->elements[texts.size()]);
    array->elements[texts.size()] = RValue_MakeReal(0.0);
    // The old result is released before the array takes its place, and the kind is set last, once
    // the pointer is there.
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

} // namespace

void Debug_RegisterBuiltins() { Function_Add("debug_get_callstack", F_DebugGetCallstack, 0, 1); }
