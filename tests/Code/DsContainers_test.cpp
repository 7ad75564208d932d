// The ds containers below the built-ins: values they hold are collector roots, the engine-level
// map builders, the end-of-game cleanup and the secure map data.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Main.h"
#include "Code/GCTestSupport.h"
#include "Code/Object_Kinds.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Code/Code_EventData.h"
#include "Code/DsContainers.h"
#include "Support/Support_Hashing.h"
#include "support/FileAreas.h"

namespace {

class DsCollector : public GCTest
{
protected:
    void TearDown() override
    {
        // The containers let go of their values while the base fixture is still in place; only
        // then does the base class take down its own state.
        DS_FreeAll();
        GCTest::TearDown();
    }
    static RValue Ref(ZVObjectBase* object) { return StructValue(object); }
    static RefDynamicArrayOfRValue* NewArray()
    {
        RefDynamicArrayOfRValue* array = Array_New();
        return array;
    }
};

TEST_F(DsCollector, HeldValuesSurviveCollectionsUntilTheContainerLetsGo)
{
    // One of each kind holds a collected value nobody else refers to.
    const int32_t list = DsList_Create();
    const int32_t map = DsMap_Create();
    const int32_t stack = DsStack_New();
    const int32_t queue = DsQueue_New();
    const int32_t grid = DsGrid_New(2, 2);
    const int32_t priority = DsPriority_New();
    const int32_t numbers = DsList_Create();

    std::vector<CWeakRef*> watches;
    // Each call makes one struct, files a weak reference to it and returns a value that refers to
    // it. The watches follow the order of the calls: 0 is the list's struct, 1 the map key, 2 the
    // stack's, 3 the queue's, 4 the grid's and 5 the priority queue's, so the index in a failure
    // message tells which container lost its value.
    auto stored = [&]() {
        ZVObjectBase* object = NewStruct();
        watches.push_back(Watch(object));
        return Ref(object);
    };
    RValue v = stored();
    g_DsLists.Find(list)->Add(&v);
    // The struct is the map's key here and the value is a plain number, so this entry survives
    // only if keys are traced as well as values.
    RValue key = stored();
    RValue one = RValue_MakeReal(1);
    g_DsMaps.Find(map)->Add(&key, &one);
    v = stored();
    g_DsStacks.Find(stack)->Push(&v);
    v = stored();
    g_DsQueues.Find(queue)->Enqueue(&v);
    v = stored();
    g_DsGrids.Find(grid)->SetCell(1, 1, &v);
    RValue priorityValue = stored();
    g_DsPriorities.Find(priority)->Add(&one, &priorityValue);
    // This list holds a number and nothing the collector manages, which sets up the check below
    // that no proxy is made for it.
    g_DsLists.Find(numbers)->Add(&one);

    CollectFull();
    for (size_t i = 0; i < watches.size(); ++i)
        EXPECT_NE(watches[i]->Target(), nullptr) << "value " << i << " is reachable through its container";
    EXPECT_EQ(g_DsLists.Find(numbers)->m_proxy, nullptr) << "numbers need no proxy";
    ASSERT_NE(g_DsLists.Find(list)->m_proxy, nullptr);
    EXPECT_EQ(g_DsLists.Find(list)->m_proxy->m_kindIndex, OBJECT_KIND_CONTAINER);

    // The locals v, key and priorityValue still hold struct pointers after this point. The final
    // loop expects the structs to be freed all the same, so a value in a C++ local does not count
    // as a root and the containers alone kept them alive.
    DsList_DestroyId(list);
    DsMap_DestroyId(map);
    DsStack_DestroyId(stack);
    DsQueue_DestroyId(queue);
    DsGrid_DestroyId(grid);
    DsPriority_DestroyId(priority);
    CollectFull();
    for (size_t i = 0; i < watches.size(); ++i)
        EXPECT_EQ(watches[i]->Target(), nullptr) << "value " << i << " is free once its container is gone";
}

TEST_F(DsCollector, CopiesAndReadsKeepTheirValuesAlive)
{
    const int32_t a = DsList_Create(), b = DsList_Create();
    ZVObjectBase* object = NewStruct();
    CWeakRef* watch = Watch(object);
    RValue v = Ref(object);
    g_DsLists.Find(a)->Add(&v);
    // The source list is destroyed before the collection, so the struct can only survive through a
    // reference that the copy registered for itself.
    g_DsLists.Find(b)->CopyFrom(g_DsLists.Find(a));
    DsList_DestroyId(a);
    CollectFull();
    EXPECT_NE(watch->Target(), nullptr) << "the copy holds it";

    // An array read back from text belongs to the list that read it.
    const int32_t c = DsList_Create();
    // The text gives a list whose item 0 is an array with 1 as its first element, as the checks
    // below show. No script value refers to that array, so the list is its only holder.
    ASSERT_TRUE(g_DsLists.Find(c)->ReadText("2F01000001000000"
                                            "0200000001000000"
                                            "00000000"
                                            "000000000000F03F",
                                            false));
    RValue* array = g_DsLists.Find(c)->GetItem(0);
    ASSERT_EQ(array->Kind(), VALUE_ARRAY);
    // The watch is taken while the list is alive, because after the destroy below the array may be
    // asked about only through the weak reference.
    CWeakRef* arrayWatch = Watch(array->arr);
    CollectFull();
    EXPECT_NE(arrayWatch->Target(), nullptr);
    EXPECT_EQ(array->arr->elements[0].real, 1);
    DsList_DestroyId(c);
    CollectFull();
    EXPECT_EQ(arrayWatch->Target(), nullptr);
}

// ---- Engine-level builders and cleanup ---------------------------------------------------------

class DsEngine : public testing::Test
{
protected:
    // The container tables are global and outlive a single test. Emptying them on both sides keeps
    // leftovers of another test out of the live counts and out of the ids handed out here.
    void SetUp() override { DS_FreeAll(); }
    void TearDown() override { DS_FreeAll(); }
};

TEST_F(DsEngine, MapsFromPairsAndLockedAdders)
{
    // Each of the 3 entries is a key, a real and a string. A null string means the real is stored,
    // otherwise the string is: "status" gets 1.0, while "url" gets the text and its 0.0 is
    // ignored. The third entry repeats "status" with 2.0 and is dropped, which leaves a count of
    // 2.
    const int32_t map = DsMap_CreateFromPairs(3, "status", 1.0, static_cast<const char*>(nullptr), "url", 0.0,
                                              "http://x", "status", 2.0, static_cast<const char*>(nullptr));
    DS_Map* record = DsMap_GetByIndex(map);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetCount(), 2) << "a repeated key keeps its first value";
    EXPECT_EQ(record->GetBucketCount(), 256);
    RValueTemp key;
    RValue_SetString(&key.cell, "status");
    EXPECT_EQ(record->FindEntry(&key.cell)->value.real, 1.0);
    RValue_SetString(&key.cell, "url");
    EXPECT_STREQ(RValue_GetStringText(&record->FindEntry(&key.cell)->value), "http://x");

    EXPECT_TRUE(DsMap_AddRealLocked(map, "n", 4));
    // The locked adders report whether an entry was added, so a repeated key gives false. The
    // checked adder further down reports whether the request was valid: a null key, a negative id
    // or an id without a map gives false, but an existing key gives true.
    EXPECT_FALSE(DsMap_AddRealLocked(map, "n", 5));
    EXPECT_TRUE(DsMap_AddStringLocked(map, "s", "t"));
    EXPECT_FALSE(DsMap_AddRealChecked(map, nullptr, 1));
    EXPECT_FALSE(DsMap_AddRealChecked(-1, "k", 1));
    EXPECT_FALSE(DsMap_AddRealChecked(map + 100, "k", 1));
    EXPECT_TRUE(DsMap_AddRealChecked(map, "n", 6)) << "true also when the key existed";
    EXPECT_EQ(DsMap_GetByIndex(-1), nullptr);

    const int32_t list = DsList_Create();
    DsList_AddMap(list, map);
    DsList_AddInt64(list, 1LL << 40);
    // The nested map is stored as its id with a mark bit set in the kind field. That mark makes
    // the clear below destroy the map too; an unmarked number would be dropped as plain data.
    EXPECT_NE(g_DsLists.Find(list)->GetItem(0)->kind & kDsMarkMap, 0u);
    EXPECT_EQ(g_DsLists.Find(list)->GetItem(1)->Kind(), VALUE_INT64);
    DsList_Clear(list);
    EXPECT_EQ(DsMap_GetByIndex(map), nullptr) << "clearing the list destroyed the marked map";
    // A size query on an id that names no queue answers 0, unlike the map calls in the next test,
    // which throw for a bad id.
    EXPECT_EQ(DsQueue_Size(-3), 0);
}

TEST_F(DsEngine, EngineAddersDoTheMapBuiltinsWork)
{
    const int32_t map = DsMap_Create();
    const int32_t list = DsList_Create();
    DsMap_AddReal(map, "r", 1.5);
    DsMap_AddInt(map, "i", 7);
    DsMap_AddInt64(map, "w", 1LL << 40);
    DsMap_AddString(map, "s", "text");
    DsMap_AddList(map, "l", list);
    DsMap_AddReal(map, "r", 9.0);
    DS_Map* record = DsMap_GetByIndex(map);
    ASSERT_NE(record, nullptr);
    // Six adds were made but "r" came twice, so five entries remain: r, i, w, s and l.
    EXPECT_EQ(record->GetCount(), 5);
    RValueTemp key;
    const auto value = [&](const char* name) {
        RValue_SetString(&key.cell, name);
        const DS_MapEntry* entry = record->FindEntry(&key.cell);
        return entry != nullptr ? &entry->value : nullptr;
    };
    EXPECT_EQ(value("r")->real, 1.5) << "an existing key keeps its value";
    // The int adder stores a real, while the 64-bit adder keeps its own kind.
    EXPECT_EQ(value("i")->Kind(), VALUE_REAL);
    EXPECT_EQ(value("w")->Kind(), VALUE_INT64);
    EXPECT_STREQ(RValue_GetStringText(value("s")), "text");
    EXPECT_EQ(value("l")->kind & kDsMarkBits, kDsMarkList);

    // Ids that name nothing are run-time errors; the running built-in's name is put back and
    // the map lock is free again (another thread takes it).
    const char* before = g_CurrentBuiltinName;
    EXPECT_ANY_THROW(DsMap_AddReal(map + 50, "k", 1));
    EXPECT_ANY_THROW(DsMap_AddList(map, "bad", list + 50));
    EXPECT_ANY_THROW(DsMap_Clear(-1));
    EXPECT_ANY_THROW(DsMap_Destroy(map + 50));
    EXPECT_EQ(g_CurrentBuiltinName, before);
    EXPECT_EQ(record->GetCount(), 5) << "a refused nested id adds nothing";
    bool locked = false;
    // The attempt runs on another thread because a try_lock from the thread that may still own the
    // mutex would prove nothing. The join comes before locked is read, so the write is finished by
    // then.
    std::thread([&locked] {
        locked = DsMutex_Get().try_lock();
        if (locked)
            DsMutex_Get().unlock();
    }).join();
    EXPECT_TRUE(locked);

    // Destroying the map destroys the list it holds marked; clearing empties it in place.
    const int32_t other = DsMap_Create();
    DsMap_AddString(other, "k", "v");
    DsMap_Clear(other);
    // Clearing keeps the id valid with an empty map behind it, whereas the destroy below makes the
    // id name nothing.
    EXPECT_EQ(DsMap_GetByIndex(other)->GetCount(), 0);
    DsMap_Destroy(map);
    EXPECT_EQ(DsMap_GetByIndex(map), nullptr);
    EXPECT_EQ(g_DsLists.Find(list), nullptr);
}

TEST_F(DsEngine, ThreadsBuildMapsWithoutTakingOneSlotTwice)
{
    std::vector<std::thread> threads;
    // There is one slot for each map built, 8 threads times 50. Thread t writes only indexes t *
    // 50 to t * 50 + 49, for example 150 to 199 for thread 3, so the vector needs no lock as long
    // as it is never resized.
    std::vector<int32_t> ids(8 * 50, -1);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &ids]() {
            for (int i = 0; i < 50; ++i) {
                const int32_t id = DsMap_CreateFromPairs(1, "k", double(i), static_cast<const char*>(nullptr));
                DsMap_AddStringLocked(id, "thread", "x");
                ids[static_cast<size_t>(t * 50 + i)] = id;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Sorting brings equal ids next to each other, so adjacent_find reports a slot given out
    // twice. The live count of 400 then shows that no map was lost.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(DsMap_CountLive(), 400);
}

TEST_F(DsEngine, FreeAllEmptiesEverySlotAndResetsAsyncLoad)
{
    const int32_t map = DsMap_Create();
    DsList_Create();
    DsStack_New();
    DsQueue_New();
    DsGrid_New(3, 3);
    DsPriority_New();
    const int32_t nested = DsList_Create();
    // The same marked id serves as key and as value, and the list also has its own slot in the
    // list table, so the cleanup comes across one list under several references.
    RValue id = RValue_MakeReal(nested);
    id.kind |= kDsMarkList;
    DsMap_GetByIndex(map)->Add(&id, &id);
    g_AsyncLoad = map;
    DS_FreeAll();
    EXPECT_EQ(g_AsyncLoad, -1);
    // Checking the sum is enough, since a live count cannot be negative and a zero total means
    // each kind is empty.
    EXPECT_EQ(DsMap_CountLive() + DsList_CountLive() + DsStack_CountLive() + DsQueue_CountLive() + DsGrid_CountLive() +
                  DsPriority_CountLive(),
              0);
    EXPECT_EQ(DsMap_Create(), 0) << "ids restart through slot reuse";
}

TEST_F(DsEngine, SelfHoldingMapIsDestroyedOnce)
{
    const int32_t map = DsMap_Create();
    // The map's only value is its own id marked as a map, so following the mark leads back to the
    // map being destroyed. The destroy has to end and still report success.
    RValue self = RValue_MakeReal(map);
    self.kind |= kDsMarkMap;
    RValue key = RValue_MakeReal(0);
    DsMap_GetByIndex(map)->Add(&key, &self);
    EXPECT_TRUE(DsMap_DestroyId(map));
    EXPECT_EQ(DsMap_GetByIndex(map), nullptr);
}

TEST_F(DsEngine, DeepNestingIsDestroyedWithoutRecursion)
{
    // 100000 lists each holding the next: destruction walks them without deep recursion.
    int32_t previous = DsList_Create();
    // The head of the chain is kept because destroying it must bring down all 100001 lists through
    // the marks. With one nested call for each list, the stack would have to hold that many frames
    // at once.
    const int32_t first = previous;
    for (int i = 0; i < 100000; ++i) {
        const int32_t next = DsList_Create();
        RValue v = RValue_MakeReal(next);
        v.kind |= kDsMarkList;
        g_DsLists.Find(previous)->Add(&v);
        previous = next;
    }
    EXPECT_TRUE(DsList_DestroyId(first));
    EXPECT_EQ(DsList_CountLive(), 0);
}

TEST_F(DsEngine, DequeueAndDeleteOfEqualHashKeys)
{
    DS_Map map(1); // one bucket: every key collides on the bucket
    RValue a = RValue_MakeReal(1), b = RValue_MakeReal(2), c = RValue_MakeReal(3);
    map.Add(&a, &a);
    map.Add(&b, &b);
    map.Add(&c, &c);
    // The entry removed is the middle one of the three in the single bucket, so the links on both
    // sides have to be joined again. Keys 1 and 3 remain as first and last, and a second delete
    // finds nothing.
    EXPECT_TRUE(map.Delete(&b));
    EXPECT_FALSE(map.Delete(&b));
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_EQ(map.GetFirstEntry()->key.real, 1);
    EXPECT_EQ(map.GetLastEntry()->key.real, 3);
    DS_MapIterator it(&map);
    int n = 0;
    while (it.Next() != nullptr)
        ++n;
    EXPECT_EQ(n, 2);
    // Once Next has returned null, the iterator marks its end with bucket -1.
    EXPECT_EQ(it.bucket, -1);
}

// ---- Secure map data -----------------------------------------------------------------------------

const char* s_deviceId = "machine-one";
// The pointer is read anew at each call, so a test changes machine just by assigning s_deviceId.
const char* DeviceId() { return s_deviceId; }

// A stand-in JSON conversion of flat maps of string keys and real values: "k=v;" pairs.
char* FakeMapToText(int32_t map)
{
    DS_Map* record = g_DsMaps.Find(map);
    if (record == nullptr)
        return nullptr;
    std::string text;
    record->ForEach([&](DS_MapEntry& entry) {
        // Values are cut to whole numbers, so 12.0 is written as "12" and 1.5 would be written as
        // "1". A key must not contain '=' or ';', because the reader splits on them.
        text += RValue_GetStringText(&entry.key);
        text += "=" + std::to_string(static_cast<int>(entry.value.real)) + ";";
    });
    // The text is copied out because the std::string ends with this function. The extra byte holds
    // the terminating zero, and ownership of the block passes to the caller.
    char* out = static_cast<char*>(MM_ALLOC(text.size() + 1, false));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}
int32_t FakeTextToMap(const char* text)
{
    const int32_t map = DsMap_Create();
    std::string all(text);
    size_t start = 0;
    while (start < all.size()) {
        const size_t eq = all.find('=', start), end = all.find(';', start);
        if (eq == std::string::npos || end == std::string::npos)
            return -1;
        // For "score=12;" eq is 5 and end is 8, so the key is characters 0 to 4 and the number is
        // the two characters from 6. The next start is 9, the text's length, and the loop ends.
        // Empty text gives an empty map.
        DsMap_AddRealLocked(map, all.substr(start, eq - start).c_str(), std::stod(all.substr(eq + 1, end - eq - 1)));
        start = end + 1;
    }
    return map;
}

class DsSecure : public DsEngine
{
protected:
    void SetUp() override
    {
        DsEngine::SetUp();
        s_deviceId = "machine-one";
        DS_SetDeviceIdSource(DeviceId);
        const DsJsonServices json{FakeMapToText, FakeTextToMap};
        DS_SetJsonServices(&json);
    }
    void TearDown() override
    {
        // The id source, the JSON functions and the salt are global settings, so they are reset
        // here to keep them from reaching later tests.
        DS_SetDeviceIdSource(nullptr);
        DS_SetJsonServices(nullptr);
        DS_SetSecureSalt(nullptr);
        DsEngine::TearDown();
    }
    TestFileAreas m_areas;
};

TEST_F(DsSecure, TagIsEightyHexDigitsAndDependsOnMachineAndSalt)
{
    char* tag = DS_DeviceTag();
    ASSERT_EQ(std::strlen(tag), 80u);
    EXPECT_EQ(std::strspn(tag, "0123456789abcdef"), 80u);
    EXPECT_TRUE(DS_DeviceTagMatches(tag));
    // The tag belongs to the caller and is freed right away; the copy is what the later
    // comparisons use after the machine or the salt has changed.
    const std::string first(tag);
    MM_FREE(tag);
    s_deviceId = "machine-two";
    EXPECT_FALSE(DS_DeviceTagMatches(first.c_str()));
    s_deviceId = "machine-one";
    DS_SetSecureSalt("another salt");
    EXPECT_FALSE(DS_DeviceTagMatches(first.c_str()));
    // A null salt goes back to the default. With the first machine name also restored, the
    // original tag matches again, so the tag depends on these inputs and not on the moment it was
    // made.
    DS_SetSecureSalt(nullptr);
    EXPECT_TRUE(DS_DeviceTagMatches(first.c_str()));
}

TEST_F(DsSecure, SaveAndLoadOnOneMachineOnly)
{
    const int32_t map = DsMap_Create();
    DsMap_AddRealLocked(map, "score", 12);
    EXPECT_EQ(DS_SecureSave(map, "secure.dat"), 0);
    const std::string bytes = m_areas.Read("saves/Test Game/secure.dat");
    // This has to stop the test on failure, since the code below takes the first 80 bytes as the
    // tag and reads on from offset 80.
    ASSERT_GT(bytes.size(), 80u);
    char* tag = DS_DeviceTag();
    EXPECT_EQ(bytes.substr(0, 80), std::string(tag));
    MM_FREE(tag);
    std::vector<char> decoded(64, '\0');
    // What follows the tag is Base64 text. It decodes to 10 bytes: the nine characters of
    // "score=12;" and a zero. The expected string is built with an explicit length because it
    // would otherwise end before that zero.
    const int32_t n = Base64_Decode(bytes.c_str() + 80, 64, decoded.data(), false);
    EXPECT_EQ(std::string(decoded.data(), static_cast<size_t>(n)), std::string("score=12;\0", 10))
        << "the JSON text and its zero byte";

    const int32_t loaded = DS_SecureLoad("secure.dat");
    ASSERT_GE(loaded, 0);
    RValueTemp key;
    RValue_SetString(&key.cell, "score");
    EXPECT_EQ(DsMap_GetByIndex(loaded)->FindEntry(&key.cell)->value.real, 12);

    // Each refused load returns -1: a tag made for another machine name, a file that does not
    // exist, and a file of 3 bytes that cannot even hold the 80-digit tag.
    s_deviceId = "elsewhere";
    EXPECT_EQ(DS_SecureLoad("secure.dat"), -1) << "a file from another machine";
    s_deviceId = "machine-one";
    EXPECT_EQ(DS_SecureLoad("missing.dat"), -1);
    m_areas.Write("saves/Test Game/short.dat", "abc");
    EXPECT_EQ(DS_SecureLoad("short.dat"), -1);
    EXPECT_EQ(DS_SecureSaveBuffer(map, 0), -1) << "no buffer module";
    EXPECT_EQ(DS_SecureLoadBuffer(0), -1);
}

} // namespace
