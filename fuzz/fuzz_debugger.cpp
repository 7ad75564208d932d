// Bytes from a debugger: a loopback peer connects to the debugger link of the running game,
// passes the handshake and sends the input, which the link cuts into packets and answers. Every
// packet type and command is reachable; the link is serviced without waiting in its paused loop.
#include "FuzzHarness.h"

#include <unistd.h>

#include <cstring>

#include "Debug/Debug_Link.h"
#include "Network/Network_Wire.h"
#include "support/Bytecode.h"
#include "support/NetTestPeer.h"

using namespace fuzz;

namespace {

void Pump(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        Debug_ServiceLink();
        usleep(100);
    }
}

int Run(const uint8_t* data, size_t size)
{
    static const bool started = Debug_StartServer("127.0.0.1", 0);
    if (!started)
        return 0;
    CTestTcpPeer peer;
    if (!peer.Connect(Debug_ServerPort()))
        return 0;
    Pump(3); // accepted and greeted
    uint8_t answer[kNetAnswerSize];
    Net_MakeAnswer(answer);
    peer.Send(answer, sizeof answer);
    peer.Send(data, size);
    Pump(10);
    peer.Close();
    Pump(5); // the disconnect frees the breakpoints and resumes
    return 0;
}

std::string Packet(uint32_t type, const std::string& body)
{
    std::string out(16, '\0');
    Net_WriteU32(reinterpret_cast<uint8_t*>(out.data()), kNetDebugTag);
    Net_WriteU32(reinterpret_cast<uint8_t*>(out.data()) + 4, kNetDebugWord);
    Net_WriteU32(reinterpret_cast<uint8_t*>(out.data()) + 8, static_cast<uint32_t>(16 + body.size()));
    Net_WriteU32(reinterpret_cast<uint8_t*>(out.data()) + 12, type);
    return out + body;
}

std::string Words(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (const uint32_t word : words) {
        char bytes[4];
        std::memcpy(bytes, &word, 4);
        out.append(bytes, 4);
    }
    return out;
}

std::string Text(const std::string& text)
{
    return Words({static_cast<uint32_t>(text.size() + 1)}) + text + std::string(1, '\0');
}

void Seeds()
{
    // A watch of compiled code: push.d 1.5, then a push of a string from its own table.
    CBytecode watch;
    watch.PushD(1.5).Popz(bc::D).PushS("x");
    std::string code;
    for (const uint32_t word : watch.Words())
        code += Words({word});
    Seed(Packet(10, Words({1, 3}) + Text("w") + Text("watch") + Words({static_cast<uint32_t>(code.size())}) + code +
                        Words({0, 0, 1}) + Text("text") + Words({0})));
    // A watch whose code would free a number as a string.
    CBytecode mistyped;
    mistyped.PushD(1e300).Popz(bc::S);
    std::string bad;
    for (const uint32_t word : mistyped.Words())
        bad += Words({word});
    Seed(Packet(10, Words({1, 4}) + Text("m") + Text("watch") + Words({static_cast<uint32_t>(bad.size())}) + bad +
                        Words({0, 0, 0, 0})));
    Seed(Packet(2, "") + Packet(1, Words({7, 0})) + Packet(11, Words({0x7F})));
    Seed(Packet(9, Words({1, 0, 1, 0, 1, 0})) + Packet(3, "") + Packet(6, Words({0})) + Packet(4, ""));
    Seed(Packet(19, Words({2, 15, 1, 3, 0})) + Packet(7, Words({2, 100000, 1})));
    Seed(Packet(13, Words({2, 0, 0, 0, 5, 0, 0xFFFFFFFFu})) + Packet(16, Words({1, 0, 0})) +
         Packet(17, Words({1, 0, 0, 0, 1, 3}) + std::string("ab", 3)));
    Seed(Packet(8, Words({1, 1, 0})) + Packet(12, Words({1, 1, 0, 0})) + Packet(21, "") + Packet(20, ""));
}

} // namespace

const FuzzTarget g_FuzzTarget = {"debugger", true, Run, Seeds};
