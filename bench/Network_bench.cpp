// Networking: 10,000 small packets from a client socket to a server on loopback, through the
// engine's own sockets, packet cutting, delivery buffers and data events (fired and freed by the
// asynchronous pump after each service, as in the game step); a burst from 200 clients at once
// with the game's own event maps (the cost of each packet the game is handed); and the packet
// cutter alone on a stream of the same packets.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Network/Network.h"
#include "Code/Async_Queue.h"
#include "Code/DsContainers.h"

namespace {

constexpr int32_t kPackets = 10000;
constexpr int32_t kPayload = 16;

void InstallServices()
{
    static const AsyncMapServices services{[] { return -1; },
                                           [](int32_t) {},
                                           [](int32_t, const char*, const char*) {},
                                           [](int32_t, const char*, double) {},
                                           Buffer_DeleteByIndex,
                                           nullptr};
    Async_SetMapServices(&services);
}

void BM_NetworkTcpPackets(benchmark::State& state)
{
    InstallServices();
    SocketTable_Clear();
    const int32_t serverId = SocketTable_AllocSlot();
    auto* server = new zvServer(true);
    SocketTable_Get(serverId)->server = server;
    if (server->Open(NST_TCP, 0, 8, false) != 0) {
        state.SkipWithError("no server");
        return;
    }
    server->SetId(serverId);
    const int32_t clientId = SocketTable_AllocSlot();
    auto* client = new zvSocket(NST_TCP);
    client->m_id = clientId;
    client->m_receive.resize(65536);
    SocketTable_Get(clientId)->socket = client;
    if (client->Connect("127.0.0.1", server->m_listen->m_port, false) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    while (server->m_clientCount == 0)
        Network_Tick();
    Async_FreeAll();
    uint8_t payload[kPayload];
    std::memset(payload, 'p', sizeof payload);
    for (auto _ : state) {
        for (int32_t i = 0; i < kPackets; ++i) {
            std::memcpy(payload, &i, sizeof i);
            client->SendPacket(payload, kPayload);
        }
        // As the game step does: the network service, then the pump fires and frees the events.
        int32_t delivered = 0;
        while (delivered < kPackets) {
            Network_Tick();
            delivered += Async_RequestCount();
            AsyncProcessRequests();
        }
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * kPackets),
                                                         benchmark::Counter::kIsRate);
    Network_Shutdown();
    Async_SetMapServices(nullptr);
}
BENCHMARK(BM_NetworkTcpPackets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The event maps the game gets: the data structure module's own.
void InstallGameMaps()
{
    static const AsyncMapServices services{
        DsMap_Create,
        [](int32_t map) { DsMap_DestroyId(map); },
        [](int32_t map, const char* key, const char* value) { DsMap_AddStringLocked(map, key, value); },
        [](int32_t map, const char* key, double value) { DsMap_AddRealLocked(map, key, value); },
        Buffer_DeleteByIndex,
        &DsMutex_Get()};
    Async_SetMapServices(&services);
}

// 200 clients of one server send 100 packets each at once; the service and the pump run as the
// game step runs them until every packet has been handed over (an event with its map and
// buffer, fired and freed). The time per packet is the time an iteration takes over 20,000.
void BM_NetworkClientBurst(benchmark::State& state)
{
    constexpr int32_t kClients = 200, kEach = 100;
    InstallGameMaps();
    SocketTable_Clear();
    const int32_t serverId = SocketTable_AllocSlot();
    auto* server = new zvServer(true);
    SocketTable_Get(serverId)->server = server;
    if (server->Open(NST_TCP, 0, kClients, false) != 0) {
        state.SkipWithError("no server");
        return;
    }
    server->SetId(serverId);
    std::vector<zvSocket*> clients;
    for (int32_t i = 0; i < kClients; ++i) {
        const int32_t id = SocketTable_AllocSlot();
        auto* client = new zvSocket(NST_TCP);
        client->m_id = id;
        SocketTable_Get(id)->socket = client;
        if (client->Connect("127.0.0.1", server->m_listen->m_port, false) != 0) {
            state.SkipWithError("no connection");
            return;
        }
        clients.push_back(client);
        Network_ServiceServers(); // accepted as they come
    }
    while (server->m_clientCount < kClients)
        Network_ServiceServers();
    AsyncProcessRequests();
    uint8_t payload[kPayload];
    std::memset(payload, 'p', sizeof payload);
    for (auto _ : state) {
        for (int32_t n = 0; n < kEach; ++n) {
            for (zvSocket* client : clients) {
                std::memcpy(payload, &n, sizeof n);
                client->SendPacket(payload, kPayload);
            }
        }
        int32_t delivered = 0;
        while (delivered < kClients * kEach) {
            Network_ServiceServers();
            delivered += Async_RequestCount();
            AsyncProcessRequests();
        }
    }
    state.SetItemsProcessed(state.iterations() * kClients * kEach);
    state.counters["s_per_packet"] = benchmark::Counter(static_cast<double>(state.iterations() * kClients * kEach),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Network_Shutdown();
    Async_SetMapServices(nullptr);
}
BENCHMARK(BM_NetworkClientBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NetworkCutPackets(benchmark::State& state)
{
    std::vector<uint8_t> stream;
    for (int32_t i = 0; i < kPackets; ++i) {
        uint8_t packet[kNetHeaderSize + kPayload] = {};
        Net_WriteHeader(packet, kPayload);
        stream.insert(stream.end(), packet, packet + sizeof packet);
    }
    std::vector<uint8_t> partial;
    // Reads of 4096 bytes, as a socket hands them over: packets straddle the reads.
    for (auto _ : state) {
        int32_t count = 0;
        for (size_t at = 0; at < stream.size(); at += 4096) {
            const size_t n = std::min<size_t>(4096, stream.size() - at);
            Net_CutPackets(partial, stream.data() + at, n, [&](const uint8_t*, size_t) {
                ++count;
                return true;
            });
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_NetworkCutPackets);

} // namespace
