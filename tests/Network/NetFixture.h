/*
 * Test networking code in-process and inspect the events it posts. SetUp installs the store's
 * static functions as the async queue's map services, so each map the queue creates and fills
 * lands in one process-wide store as text. A test calls built-ins by name through Call, drives the
 * network service with PumpUntil or PumpFor, then reads results with Events, EventsOfType and
 * BufferText. TearDown shuts the network layers down before it withdraws the map services and
 * frees the buffers.
 */
#pragma once
// Shared set-up of the networking tests: the built-ins registered once and called through the
// function table, event maps kept in a small store (in posting order) so that every key of every
// posted event can be read, and a pump that runs the per-step network service until a condition
// holds.

#include <gtest/gtest.h>
#include <cstdlib>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Network/Network.h"
#include "Network/Network_Http.h"
#include "Platform/Mutex.h"
#include "Code/Async_Queue.h"

using NetEvent = std::map<std::string, std::string>;

class NetMapStore
{
public:
    static NetMapStore& Get()
    {
        static NetMapStore store;
        return store;
    }
    // Ids start at 0 and keep rising, since Reset leaves m_next alone. An id left from an earlier
    // test therefore never matches a newer map. The empty entry is made here because AddText
    // ignores ids it cannot find.
    static int32_t Create()
    {
        NetMapStore& s = Get();
        std::lock_guard<std::mutex> lock(s.m_guard);
        const int32_t id = s.m_next++;
        s.m_maps[id];
        s.m_order.push_back(id);
        return id;
    }
    // A destroyed map (fired events destroy theirs) stays readable for the test.
    static void Destroy(int32_t map)
    {
        NetMapStore& s = Get();
        std::lock_guard<std::mutex> lock(s.m_guard);
        s.m_destroyed.insert(map);
    }
    // Returns a copy, so the caller can read it without holding m_guard. An unknown id gives an
    // empty event.
    NetEvent Map(int32_t id)
    {
        std::lock_guard<std::mutex> lock(m_guard);
        auto found = m_maps.find(id);
        return found != m_maps.end() ? found->second : NetEvent{};
    }
    // A repeated key overwrites the earlier value, and a write to an id that Reset has cleared is
    // dropped.
    static void AddText(int32_t map, const char* key, const char* value)
    {
        NetMapStore& s = Get();
        std::lock_guard<std::mutex> lock(s.m_guard);
        auto found = s.m_maps.find(map);
        if (found != s.m_maps.end())
            found->second[key] = value;
    }
    // Takes no lock itself: AddText locks m_guard, which is not recursive.
    static void AddReal(int32_t map, const char* key, double value)
    {
        char text[64];
        // Whole numbers of up to ten digits come out without a point or exponent, so 3.0 is stored
        // as "3", the form EventsOfType compares with.
        std::snprintf(text, sizeof text, "%.10g", value);
        AddText(map, key, text);
    }
    static void DeleteBuffer(int32_t buffer) { Buffer_DeleteByIndex(buffer); }

    // The live maps that carry `key`, in creation order.
    std::vector<NetEvent> With(const char* key)
    {
        // m_destroyed is not consulted, so maps already passed to Destroy are returned too.
        std::lock_guard<std::mutex> lock(m_guard);
        std::vector<NetEvent> out;
        for (int32_t id : m_order) {
            auto found = m_maps.find(id);
            if (found != m_maps.end() && found->second.count(key) != 0)
                out.push_back(found->second);
        }
        return out;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_guard);
        m_maps.clear();
        m_order.clear();
        m_destroyed.clear();
    }
    // Handed to the async queue by address in SetUp. It is separate from m_guard, which the
    // store's own methods take, so those can run while this one is held.
    CMutex lock{"DsMutex"};

private:
    std::mutex m_guard;
    std::map<int32_t, NetEvent> m_maps;
    std::vector<int32_t> m_order;
    std::set<int32_t> m_destroyed;
    int32_t m_next = 0;
};

// The text of a built-in's result, or "<error message>" when it raised one.
struct NetResult
{
    // Stays 0 for a string or undefined result, so check error before trusting a 0.
    double real = 0;
    std::string text;
    std::string error;
};

class NetTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The function table outlives a single test, so registration runs once per process, while
        // the state below is reset for every test.
        static bool registered = false;
        if (!registered) {
            Function_Networking_Register();
            registered = true;
        }
        SocketTable_Clear();
        Network_Settings() = NetworkSettings{};
        // Names go to a stand-in resolver and no proxy is used: nothing leaves the machine.
        NetSocket_SetNameLookup(StandInLookup);
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
        NetMapStore::Get().Reset();
        const AsyncMapServices services{NetMapStore::Create,  NetMapStore::Destroy,      NetMapStore::AddText,
                                        NetMapStore::AddReal, NetMapStore::DeleteBuffer, &NetMapStore::Get().lock};
        Async_SetMapServices(&services);
    }
    // "peer.test" is 127.0.0.1; every other name is unknown.
    static bool StandInLookup(const char* host, NetAddress* address)
    {
        if (std::string_view(host) != "peer.test")
            return false;
        address->ip[0] = 127;
        address->ip[3] = 1;
        return true;
    }
    void TearDown() override
    {
        NetSocket_SetNameLookup(nullptr);
        Http_Shutdown();
        Network_Shutdown();
        Async_FreeAll();
        // Withdrawn only after the shutdowns and Async_FreeAll, so the store's functions are still
        // installed while those run.
        Async_SetMapServices(nullptr);
        Buffer_FreeAll();
    }

    static RValue S(const char* text)
    {
        RValue v;
        RValue_InitString(&v, text);
        return v;
    }
    static RValue N(double x) { return RValue_MakeReal(x); }

    // Takes over the arguments and frees them after the call, also when the built-in raised an
    // error, so callers must not free them or reuse their strings.
    static NetResult Call(const char* name, std::vector<RValue> args)
    {
        NetResult out;
        int32_t id = -1;
        if (!Function_Find(name, &id)) {
            out.error = "<not registered>";
            return out;
        }
        RValue result = RValue_MakeUndefined();
        try {
            Function_EntryAt(id)->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        } catch (const ZVKZLException& error) {
            out.error = error.Message();
        }
        for (RValue& arg : args)
            RValue_Free(&arg);
        if (result.Kind() == VALUE_STRING)
            out.text = RValue_GetStringText(&result);
        else if (result.Kind() != VALUE_UNDEFINED)
            out.real = RValue_ToReal(&result);
        // The text was copied into out above, so the result can be released here.
        RValue_Free(&result);
        return out;
    }
    // Drops the error text: an unregistered name simply reads as 0.
    static double Real(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).real; }

    // A buffer holding the bytes.
    static int32_t BufferOf(const std::string& bytes)
    {
        const int32_t index = Buffer_Create(static_cast<int32_t>(bytes.size()), 1, 1);
        IBuffer* buffer = Buffer_GetByIndex(index);
        // The length is passed explicitly, so zero bytes inside the string are kept.
        buffer->WriteArray(1, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
        return index;
    }
    static std::string BufferText(const NetEvent& event)
    {
        // The event must have a "buffer" key, as at() throws otherwise.
        IBuffer* buffer = Buffer_GetByIndex(std::stoi(event.at("buffer")));
        if (buffer == nullptr)
            return "<no buffer>";
        // Covers the buffer's whole m_size, not just the part last written.
        return std::string(reinterpret_cast<const char*>(buffer->m_data), static_cast<size_t>(buffer->m_size));
    }
    static int32_t PortOf(int32_t id)
    {
        zvSocket* socket = SocketTable_SocketOf(id);
        return socket != nullptr ? socket->m_port : -1;
    }

    // Networking events ("type" maps), in posting order.
    static std::vector<NetEvent> Events() { return NetMapStore::Get().With("type"); }
    static std::vector<NetEvent> EventsOfType(int type)
    {
        std::vector<NetEvent> out;
        for (const NetEvent& event : Events()) {
            // at() cannot throw here, because Events returns only maps that have a "type" key.
            if (event.at("type") == std::to_string(type))
                out.push_back(event);
        }
        return out;
    }

    // Runs the network service (and `also`) until `done` holds or `ms` pass.
    static bool PumpUntil(const std::function<bool()>& done, int ms = 3000, const std::function<void()>& also = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Network_Tick();
            if (also)
                also();
            // Checked after the tick and before the deadline, so even with ms at 0 the service
            // runs once, and a condition met in the last pass still counts as success.
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static void PumpFor(int ms)
    {
        // The condition never holds, so this runs for the full time and the false result is
        // ignored.
        PumpUntil([] { return false; }, ms);
    }
};
