#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Object/EventFixture.h"
#include "Platform/Mutex.h"
#include "Code/Async_Queue.h"
#include "Code/Code_EventData.h"
#include "Run/Run_Wiring.h"

namespace {

// The least ds_map the queue needs: maps of text values by id, ids reused lowest first as the
// data structure module does, and a count of destroy requests per id.
struct MapStore
{
    // Workers create and fill maps while the main thread destroys others, so the static functions,
    // Read and Live take this lock.
    std::mutex guard;
    std::map<int32_t, std::map<std::string, std::string>> maps;
    std::map<int32_t, int32_t> destroyed; // destroy requests that found the map
    int32_t skipped = 0;                  // destroy requests for ids that were gone
    std::vector<int32_t> deletedBuffers;
    // Handed to the queue as the map module's lock. The store itself never takes it, so a test can
    // tell whether the queue has let go of it.
    CMutex dsMutex{"DsMutex"};

    static MapStore& Get()
    {
        static MapStore store;
        return store;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(guard);
        maps.clear();
        destroyed.clear();
        skipped = 0;
        deletedBuffers.clear();
    }
    static int32_t Create()
    {
        MapStore& s = Get();
        std::lock_guard<std::mutex> lock(s.guard);
        int32_t id = 0;
        // Takes the lowest free id: with 0 and 2 in use the next is 1. A destroyed id can come
        // back at once, which is why destroys are counted per id.
        while (s.maps.count(id) != 0)
            ++id;
        s.maps[id];
        return id;
    }
    static void Destroy(int32_t map)
    {
        MapStore& s = Get();
        std::lock_guard<std::mutex> lock(s.guard);
        // Telling a real destroy from one that found nothing lets the tests see a second request
        // for the same map.
        if (s.maps.erase(map) != 0)
            ++s.destroyed[map];
        else
            ++s.skipped;
    }
    static void AddText(int32_t map, const char* key, const char* value)
    {
        MapStore& s = Get();
        std::lock_guard<std::mutex> lock(s.guard);
        auto found = s.maps.find(map);
        if (found != s.maps.end())
            found->second[key] = value;
    }
    static void AddReal(int32_t map, const char* key, double value)
    {
        // AddText takes the lock, which is not recursive, so it must not be held here. The cast
        // drops the fraction, giving 4000 as "4000" where to_string on a double would give
        // "4000.000000".
        AddText(map, key, std::to_string(static_cast<int64_t>(value)).c_str());
    }
    static void DeleteBuffer(int32_t buffer)
    {
        MapStore& s = Get();
        std::lock_guard<std::mutex> lock(s.guard);
        s.deletedBuffers.push_back(buffer);
    }
    // Missing maps and missing keys give different texts, so a log entry shows whether the map was
    // gone or just lacked the tag.
    std::string Read(int32_t map, const char* key)
    {
        std::lock_guard<std::mutex> lock(guard);
        auto found = maps.find(map);
        if (found == maps.end())
            return "<no map>";
        auto value = found->second.find(key);
        return value != found->second.end() ? value->second : "<no key>";
    }
    size_t Live()
    {
        std::lock_guard<std::mutex> lock(guard);
        return maps.size();
    }
};

// The lock is taken and dropped for each entry. That is enough, since no other thread knows the id
// until the map is posted.
int32_t NewMap(std::initializer_list<std::pair<const char*, std::string>> entries)
{
    const int32_t map = MapStore::Create();
    for (const auto& [key, value] : entries)
        MapStore::AddText(map, key, value.c_str());
    return map;
}

// What an async event saw of its map.
struct Seen
{
    int32_t code;
    int32_t number;
    int32_t asyncLoad;
    // Copied while the event runs, because the map is destroyed after it.
    std::string tag;
    std::thread::id thread;
    CInstance* self;
};

class AsyncQueue : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        MapStore::Get().Reset();
        const AsyncMapServices services{MapStore::Create,  MapStore::Destroy,      MapStore::AddText,
                                        MapStore::AddReal, MapStore::DeleteBuffer, &MapStore::Get().dsMutex};
        Async_SetMapServices(&services);
        // The events fire through the shell's firing, as the runner's start-up wires it.
        Wiring_InstallAsyncEvents();
        s_seen.clear();
        s_eventHook = nullptr;
        // Object 0 listens to 60 (code 1) and 62 (code 2); object 1 to 62 (code 3) and 65 (code 4).
        Object_Add(0, "listener", -1);
        Object_Add(1, "other", -1);
        AddEvent(0, EVENT_OTHER, 60, 1);
        AddEvent(0, EVENT_OTHER, 62, 2);
        AddEvent(1, EVENT_OTHER, 62, 3);
        AddEvent(1, EVENT_OTHER, 65, 4);
        // The objects, events and parents have to be in place before the lists of listeners are
        // built from them.
        ASSERT_TRUE(Object_LinkParents());
        ObjectLists_Build();
        s_hook = [](int32_t code, CInstance* self, CInstance*) {
            // Logged before the test's hook runs, so the entry survives a hook that destroys the
            // map or throws.
            s_seen.push_back({code, g_EventNumber, g_AsyncLoad, MapStore::Get().Read(g_AsyncLoad, "tag"),
                              std::this_thread::get_id(), self});
            if (s_eventHook != nullptr)
                s_eventHook(code, self);
        };
    }
    void TearDown() override
    {
        // Goes first because records still in the list may own maps, and releasing those needs the
        // services that the next line takes away.
        Async_FreeAll();
        Async_SetMapServices(nullptr);
        Async_SetEventFirer(nullptr);
        g_AsyncLoad = -1;
        EventTest::TearDown();
    }

    static inline std::vector<Seen> s_seen;
    static inline void (*s_eventHook)(int32_t code, CInstance* self) = nullptr;
    // Ids for instances made inside events, clear of the 100001 to 100003 used by the tests.
    static inline int32_t s_nextId = 100100;
};

TEST_F(AsyncQueue, EventsPostedFromSeveralThreadsFireInOrderOnTheMainThreadWithTheirMap)
{
    NewInstance(0, 100001);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 60;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &started] {
            ++started;
            // Each worker waits here until all four have started, so that their posts overlap.
            while (started.load() < kThreads) {
            }
            for (int i = 0; i < kPerThread; ++i)
                AsyncPostEvent(NewMap({{"tag", std::to_string(t) + ":" + std::to_string(i)}}), 60);
        });
    }
    // The main thread pumps while the workers post: records appear in the middle of walks.
    size_t fired = 0;
    // The log is written and read on this thread alone, so it needs no lock. The loop ends once
    // all 4 * 60 = 240 events have fired.
    while (fired < size_t(kThreads * kPerThread)) {
        AsyncProcessRequests();
        fired = s_seen.size();
    }
    for (std::thread& thread : threads)
        thread.join();
    // Once the workers have ended, one more pump must add nothing to the log.
    AsyncProcessRequests();

    ASSERT_EQ(s_seen.size(), size_t(kThreads * kPerThread));
    // The next number expected from each thread. Threads may mix in any way, but the posts of one
    // thread must keep their order.
    int next[kThreads] = {};
    for (const Seen& seen : s_seen) {
        EXPECT_EQ(seen.code, 1);
        EXPECT_EQ(seen.number, 60);
        EXPECT_EQ(seen.thread, std::this_thread::get_id());
        const size_t colon = seen.tag.find(':');
        ASSERT_NE(colon, std::string::npos) << seen.tag;
        const int t = std::stoi(seen.tag.substr(0, colon));
        const int i = std::stoi(seen.tag.substr(colon + 1));
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
    // Every map went once (ids are reused, so the requests are counted), the list is empty
    // and async_load is back to none.
    EXPECT_EQ(MapStore::Get().Live(), 0u);
    int32_t destroys = 0;
    for (const auto& [map, count] : MapStore::Get().destroyed)
        destroys += count;
    EXPECT_EQ(destroys, kThreads * kPerThread);
    EXPECT_EQ(MapStore::Get().skipped, 0);
    EXPECT_EQ(Async_RequestCount(), 0);
    EXPECT_EQ(g_AsyncLoad, -1);
}

// Five records are posted: the first reaches two listeners, the next two fire nothing, and the
// last two reach one listener each, giving four log entries.
TEST_F(AsyncQueue, EventsFireInPostingOrderToEveryListeningObjectAndReleaseMapsAndBuffersOnce)
{
    CInstance* a = NewInstance(0, 100001);
    CInstance* b = NewInstance(1, 100002);
    CInstance* gone = NewInstance(1, 100003);
    gone->SetFlag(INSTANCE_DEACTIVATED, true);

    AsyncPostEvent(NewMap({{"tag", "first"}}), 62);
    // Object 1 does listen to 65, but the pump does not fire that number, so code 4 never shows
    // up. The map is still released.
    AsyncPostEvent(NewMap({{"tag", "skipped 65"}}), 65);
    AsyncPostEvent(NewMap({{"tag", "below 60"}}), 12);
    AsyncPostEventWithBuffer(NewMap({{"tag", "with buffer"}}), 7, 60);
    AsyncPostEvent(-1, 60);
    EXPECT_EQ(Async_RequestCount(), 5);
    AsyncProcessRequests();

    ASSERT_EQ(s_seen.size(), 4u);
    EXPECT_EQ(s_seen[0].code, 2);
    EXPECT_EQ(s_seen[0].self, a);
    EXPECT_EQ(s_seen[0].tag, "first");
    EXPECT_EQ(s_seen[1].code, 3);
    EXPECT_EQ(s_seen[1].self, b); // the deactivated instance is passed over
    // Both listeners see the same map, which may therefore go only after the last of them has run.
    EXPECT_EQ(s_seen[1].asyncLoad, s_seen[0].asyncLoad);
    EXPECT_EQ(s_seen[2].tag, "with buffer");
    EXPECT_EQ(s_seen[3].asyncLoad, -1);
    EXPECT_EQ(s_seen[3].tag, "<no map>");

    EXPECT_EQ(Async_RequestCount(), 0);
    EXPECT_EQ(MapStore::Get().Live(), 0u);
    // All four maps existed at the same time and so had different ids; the fifth record had none.
    EXPECT_EQ(MapStore::Get().destroyed.size(), 4u);
    for (const auto& [map, count] : MapStore::Get().destroyed)
        EXPECT_EQ(count, 1) << map;
    EXPECT_EQ(MapStore::Get().skipped, 0);
    EXPECT_EQ(MapStore::Get().deletedBuffers, std::vector<int32_t>{7});
    EXPECT_EQ(g_AsyncLoad, -1);
}

// The event's destroy finds the map and is counted, while the one made after the event finds
// nothing and lands in skipped.
TEST_F(AsyncQueue, AnEventThatDestroysItsOwnMapCausesNoSecondDestroy)
{
    NewInstance(0, 100001);
    s_eventHook = [](int32_t, CInstance*) { MapStore::Destroy(g_AsyncLoad); };
    AsyncPostEvent(NewMap({{"tag", "mine"}}), 60);
    AsyncProcessRequests();
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(MapStore::Get().Live(), 0u);
    EXPECT_EQ(MapStore::Get().destroyed.begin()->second, 1);
    EXPECT_EQ(MapStore::Get().skipped, 1); // the pump's request finds it gone and passes
}

TEST_F(AsyncQueue, AnInstanceCreatedDuringAFiringWaitsForTheNextFiring)
{
    CInstance* first = NewInstance(0, 100001);
    // Static because the hook is a plain function pointer and cannot capture; assigned on its own
    // line so that a repeated run gets the current room.
    static CRoom* room;
    room = m_room;
    static std::vector<CInstance*> made;
    made.clear();
    s_eventHook = [](int32_t code, CInstance*) {
        // The limit keeps creation finite. "one" makes made[0]; "two" makes made[1] from the first
        // instance and made[2] from made[0], and neither of those two runs.
        if (code == 1 && made.size() < 3) {
            auto* instance = new CInstance(0, 0, s_nextId++, 0);
            room->m_active.Append(instance);
            made.push_back(instance);
        }
    };
    AsyncPostEvent(NewMap({{"tag", "one"}}), 60);
    AsyncPostEvent(NewMap({{"tag", "two"}}), 60);
    AsyncProcessRequests();

    // "one" reaches only the first instance; "two" (a new firing, a new mark) reaches both.
    ASSERT_EQ(s_seen.size(), 3u);
    EXPECT_EQ(s_seen[0].tag, "one");
    EXPECT_EQ(s_seen[0].self, first);
    EXPECT_EQ(s_seen[1].tag, "two");
    EXPECT_EQ(s_seen[1].self, first);
    EXPECT_EQ(s_seen[2].tag, "two");
    EXPECT_EQ(s_seen[2].self, made[0]);
}

// The first instance marks the second as destroyed before its turn comes, so the firing has to
// look at the flag just before each call.
TEST_F(AsyncQueue, AnInstanceDestroyedByAnEarlierEventOfTheFiringIsPassedOver)
{
    NewInstance(0, 100001);
    static CInstance* victim;
    victim = NewInstance(0, 100002);
    s_eventHook = [](int32_t, CInstance* self) {
        if (self != victim)
            victim->SetFlag(INSTANCE_DESTROYED, true);
    };
    AsyncPostEvent(-1, 60);
    AsyncProcessRequests();
    EXPECT_EQ(s_seen.size(), 1u);
}

// A request whose body is arriving, behind it a posted event.
int32_t NoResult(HTTP_REQ_CONTEXT*, void*, int32_t*) { return -1; }

TEST_F(AsyncQueue, ABodyArrivingGetsOneProgressEventPerPumpWithItsProgressMap)
{
    NewInstance(0, 100001);
    NewInstance(1, 100002);
    // The request puts itself on the queue when constructed, and so comes ahead of the events
    // posted below.
    auto* request = new HTTP_REQ_CONTEXT("http://example.invalid/file", 16, NoResult, nullptr, nullptr, false);
    EXPECT_EQ(request->m_buffer[0], 0xFF);
    EXPECT_EQ(request->m_buffer[15], 0xFF);
    request->m_contentLength = 4000;
    request->m_received = 1500;
    HttpRequest_SetState(request, HTTP_REQ_STATE_BODY);
    // Captures the progress map inside the event (the pump destroys it afterwards).
    static std::map<std::string, std::string> progress;
    progress.clear();
    s_eventHook = [](int32_t code, CInstance*) {
        if (code == 2) {
            MapStore& s = MapStore::Get();
            std::lock_guard<std::mutex> lock(s.guard);
            progress = s.maps[g_AsyncLoad];
        }
    };
    AsyncPostEvent(NewMap({{"tag", "posted"}}), 60);
    AsyncPostEvent(NewMap({{"tag", "posted again"}}), 60);
    AsyncProcessRequests();

    // One progress event (62 to both objects) even though two records behind it completed.
    std::vector<int32_t> codes;
    for (const Seen& seen : s_seen)
        codes.push_back(seen.code);
    // Codes 2 and 3 are the one progress event at its two listeners; the two 1s are the posted
    // events, which fire although the request ahead of them is unfinished.
    EXPECT_EQ(codes, (std::vector<int32_t>{2, 3, 1, 1}));
    EXPECT_EQ(progress["id"], std::to_string(request->m_id));
    EXPECT_EQ(progress["status"], "1");
    EXPECT_EQ(progress["url"], "http://example.invalid/file");
    EXPECT_EQ(progress["contentLength"], "4000");
    EXPECT_EQ(progress["sizeDownloaded"], "1500");
    EXPECT_EQ(Async_RequestCount(), 1);

    // The request stays until complete; then its process result (below 60) fires nothing.
    AsyncProcessRequests();
    // The second pump sends progress again to both objects: 4 + 2 = 6.
    EXPECT_EQ(s_seen.size(), 6u);
    // On completion NoResult returns -1, so the request leaves the list without an event and the
    // log stays at six.
    HttpRequest_SetState(request, HTTP_REQ_STATE_COMPLETE);
    AsyncProcessRequests();
    EXPECT_EQ(s_seen.size(), 6u);
    EXPECT_EQ(Async_RequestCount(), 0);
    EXPECT_EQ(MapStore::Get().Live(), 0u); // the progress maps and the header map are gone
}

TEST_F(AsyncQueue, ResponseHeadersFillTheHeaderMap)
{
    auto* request = new HTTP_REQ_CONTEXT("http://example.invalid/", 0, nullptr, nullptr, nullptr, true);
    ASSERT_GE(request->m_responseHeaders, 0);
    // A header needs a colon followed by a space, and the first such pair splits it, so "X-Two"
    // keeps "a: b". The status line and "bad:line" have none and are passed over, while the last
    // line counts even without a line end.
    request->ParseResponseHeaders("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Two: a: b\r\nbad:line\r\n"
                                  "Last: end");
    MapStore& s = MapStore::Get();
    EXPECT_EQ(s.Read(request->m_responseHeaders, "Content-Type"), "text/plain");
    EXPECT_EQ(s.Read(request->m_responseHeaders, "X-Two"), "a: b");
    EXPECT_EQ(s.Read(request->m_responseHeaders, "Last"), "end");
    {
        std::lock_guard<std::mutex> lock(s.guard);
        EXPECT_EQ(s.maps[request->m_responseHeaders].size(), 3u);
    }
    // Copied now, since the request cannot be read after the delete.
    const int32_t headers = request->m_responseHeaders;
    // Deleted by its owner while still listed: it leaves the list with its map.
    delete request;
    EXPECT_EQ(s.Read(headers, "Last"), "<no map>");
    EXPECT_EQ(Async_RequestCount(), 0);
}

// The pump has to clean up while the exception passes through it, leaving the queue usable with
// the later record still waiting.
TEST_F(AsyncQueue, AnExceptionLeavingAnEventReleasesTheLocksTheRecordAndTheMap)
{
    NewInstance(0, 100001);
    s_eventHook = [](int32_t, CInstance*) { throw std::runtime_error("out of memory"); };
    AsyncPostEvent(NewMap({{"tag", "throws"}}), 60);
    AsyncPostEvent(NewMap({{"tag", "later"}}), 60);
    EXPECT_THROW(AsyncProcessRequests(), std::runtime_error);

    EXPECT_EQ(g_AsyncLoad, -1);
    EXPECT_EQ(Async_RequestCount(), 1); // the failed record went; the later one waits
    // The map left is the one of the waiting record.
    EXPECT_EQ(MapStore::Get().Live(), 1u);
    // Both locks are free for another thread.
    bool httpFree = false;
    bool dsFree = false;
    // Asked from another thread because a recursive lock would let its own holder in again and
    // hide that it is still held.
    std::thread([&] {
        httpFree = Async_GetMutex().try_lock();
        if (httpFree)
            Async_GetMutex().unlock();
        dsFree = MapStore::Get().dsMutex.try_lock();
        if (dsFree)
            MapStore::Get().dsMutex.unlock();
    }).join();
    EXPECT_TRUE(httpFree);
    EXPECT_TRUE(dsFree);

    s_eventHook = nullptr;
    // With the throwing hook gone, the next pump delivers the waiting event and releases its map.
    AsyncProcessRequests();
    EXPECT_EQ(s_seen.back().tag, "later");
    EXPECT_EQ(MapStore::Get().Live(), 0u);
}

} // namespace
