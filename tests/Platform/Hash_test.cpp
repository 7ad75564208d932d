/*
 * Checks the hash functions, the open-addressing CHashMap and the chained CHash against fixed
 * values, hand-traced slot layouts and a standard container. Small trait structs force collisions
 * so that probing, displacement and backward shifting are exercised at known slots. A shared order
 * checker and a templated random run drive CHashMap through inserts, replacements, removals, walks
 * and drains, with std::unordered_map as the model. Hooks and destructors report releases through
 * static counters and lists, so a test that reads one resets it first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Hash.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Hash functions

TEST(HashFunctions, HashIntValues)
{
    // The expected values follow key * 0x9E3779B1 + 1 modulo 2^32. For INT32_MAX the product wraps
    // to 0xE1C8864F, and adding 1 gives 0xE1C88650.
    EXPECT_EQ(Hash_Int(0), 1u);
    EXPECT_EQ(Hash_Int(1), 0x9E3779B2u);
    EXPECT_EQ(Hash_Int(-1), 0x61C88650u);
    EXPECT_EQ(Hash_Int(INT32_MAX), 0xE1C88650u);
    // The two written forms of the same multiplication agree for every key.
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
        const auto key = static_cast<int32_t>(random());
        // 0x61C8864F is 2^32 minus 0x9E3779B1, so subtracting its product equals adding the other
        // one. The cast to unsigned keeps the wraparound defined for negative keys.
        EXPECT_EQ(Hash_Int(key), 1u - static_cast<uint32_t>(key) * 0x61C8864Fu) << key;
    }
}

TEST(HashFunctions, MurmurHash3PublishedVectors)
{
    struct Case
    {
        const char* bytes;
        // The length is stated rather than measured, because the case of four zero bytes would
        // look empty to strlen.
        uint32_t length;
        uint32_t seed;
        uint32_t expected;
    };
    // Lengths 1 to 3 exercise the tail alone, 4 exercises one whole block, and 13 and 43 mix both:
    // 43 bytes are ten blocks and a tail of three.
    const Case cases[] = {
        {"", 0, 0, 0},
        {"", 0, 1, 0x514E28B7u},
        {"", 0, 0xFFFFFFFFu, 0x81F16F39u},
        {"\0\0\0\0", 4, 0, 0x2362F9DEu},
        {"\xFF\xFF\xFF\xFF", 4, 0, 0x76293B50u},
        {"\x21\x43\x65\x87", 4, 0, 0xF55B516Bu},
        {"\x21\x43\x65\x87", 4, 0x5082EDEEu, 0x2362F9DEu},
        {"\x21\x43\x65", 3, 0, 0x7E4A8634u},
        {"\x21\x43", 2, 0, 0xA0F7B07Au},
        {"\x21", 1, 0, 0x72661CF4u},
        {"aaaa", 4, 0x9747B28Cu, 0x5A97808Au},
        {"aaa", 3, 0x9747B28Cu, 0x283E0130u},
        {"aa", 2, 0x9747B28Cu, 0x5D211726u},
        {"a", 1, 0x9747B28Cu, 0x7FA09EA6u},
        {"abcd", 4, 0x9747B28Cu, 0xF0478627u},
        {"abc", 3, 0x9747B28Cu, 0xC84A62DDu},
        {"ab", 2, 0x9747B28Cu, 0x74875592u},
        {"Hello, world!", 13, 0x9747B28Cu, 0x24884CBAu},
        {"Hello, world!", 13, 1234, 0xFAF6CDB3u},
        {"The quick brown fox jumps over the lazy dog", 43, 0, 0x2E4FF723u},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MurmurHash3_x86_32(c.bytes, c.length, c.seed), c.expected) << c.bytes << " seed " << c.seed;

    // Blocks are read as little-endian words wherever they sit in memory.
    alignas(4) char buffer[64];
    const char* text = "The quick brown fox jumps over the lazy dog";
    // The buffer is aligned to 4, so offsets 1 to 3 put the text at each misaligned position. The
    // largest use is 3 + 43 = 46 of the 64 bytes, and no terminator is copied because the length
    // is passed.
    for (int offset = 1; offset < 4; ++offset) {
        std::memcpy(buffer + offset, text, 43);
        EXPECT_EQ(MurmurHash3_x86_32(buffer + offset, 43, 0), 0x2E4FF723u) << offset;
    }
}

TEST(HashFunctions, CStringHashAndEquality)
{
    EXPECT_EQ(Hash_CString(""), 0u);
    // The C string form equals the seed 0 hash over the characters without the terminator, here 13
    // of them.
    EXPECT_EQ(Hash_CString("Hello, world!"), MurmurHash3_x86_32("Hello, world!", 13, 0));
    EXPECT_EQ(Hash_CString("The quick brown fox jumps over the lazy dog"), 0x2E4FF723u);

    EXPECT_EQ(String_Equal("abc", "abc"), 1);
    EXPECT_EQ(String_Equal("", ""), 1);
    EXPECT_EQ(String_Equal("abc", "abd"), 0);
    EXPECT_EQ(String_Equal("abc", "ab"), 0);
    EXPECT_EQ(String_Equal("", "a"), 0);
    // Two null pointers count as equal, but null and the empty text are different keys.
    EXPECT_EQ(String_Equal(nullptr, nullptr), 1);
    EXPECT_EQ(String_Equal(nullptr, ""), 0);
}

// ---------------------------------------------------------------------------------------------
// CHashMap

using IntMap = CHashMap<int32_t, void*>;
using StringMap = CHashMap<const char*, int64_t>;

// Makes a recognisable pointer value out of a number. The tests only compare it or cast it back,
// so it need not point at an object.
void* P(intptr_t n) { return reinterpret_cast<void*>(n); }

// Hashes that collide on purpose: every key's hash is its value modulo 13, so 0 (and 13, 26,
// ...) hash to 0 and share the stored hash 1 with key 1.
struct ModuloTraits
{
    // The cast comes before the modulo, so negative keys get a remainder in 0..12 too: -1 becomes
    // 4294967295, which leaves 8.
    static uint32_t Hash(int32_t key) { return static_cast<uint32_t>(key) % 13u; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};

// Texts hash by their first byte only ("" hashes to 0).
struct FirstByteTraits
{
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended. The empty text
    // yields its terminator, 0.
    static uint32_t Hash(const char* key) { return static_cast<unsigned char>(key[0]); }
    static bool Equal(const char* a, const char* b) { return String_Equal(a, b) != 0; }
};

// Mirrors the map's growth limit. For 8 slots 4.8 truncates to 4, and since growth needs a count
// above the limit, five entries fit before the map doubles.
int32_t ExpectedThreshold(int32_t capacity) { return static_cast<int32_t>(static_cast<float>(capacity) * 0.6f); }

// Every used slot is reachable: each entry sits no nearer its home than the entry before it
// allows (Robin Hood order), and its stored hash is in 1..0x7FFFFFFF.
template <typename TMap>
::testing::AssertionResult RobinHoodOrderHolds(const TMap& map)
{
    // Masking stands in for modulo because capacities are powers of two. A map without slots skips
    // the loop and passes if its count is 0.
    const int32_t mask = map.Capacity() - 1;
    int32_t used = 0;
    for (int32_t slot = 0; slot < map.Capacity(); ++slot) {
        // A stored hash of 0 marks a free slot, which is why a real entry must not carry it.
        const int32_t hash = map.EntryAt(slot).hash;
        if (hash == 0)
            continue;
        ++used;
        if (hash < 0)
            return ::testing::AssertionFailure() << "slot " << slot << " holds a negative hash";
        // Distance from the home slot, wrapping past the end: with 16 slots, hash 15 in slot 0
        // gives (0 - 15) & 15 = 1.
        const int32_t distance = (slot - hash) & mask;
        if (distance == 0)
            continue;
        const int32_t before = (slot - 1) & mask;
        const int32_t beforeHash = map.EntryAt(before).hash;
        // Distance may rise by at most one from a slot to the next. An entry at distance 3
        // therefore needs a neighbour before it at distance 2 or more; a hole or a nearer entry
        // there would mean it was placed or shifted wrongly.
        if (beforeHash == 0 || ((before - beforeHash) & mask) < distance - 1)
            return ::testing::AssertionFailure()
                   << "slot " << slot << " at distance " << distance << " follows a hole or a nearer entry";
    }
    if (used != map.Count())
        return ::testing::AssertionFailure() << used << " used slots for a count of " << map.Count();
    return ::testing::AssertionSuccess();
}

TEST(HashMap, EntriesHoldPointerSizedValuesAndKeys)
{
    // With 8-byte pointers, an int key and the hash share the first 8 bytes. A pointer key needs
    // its own aligned 8 bytes, which brings the entry to 24.
    static_assert(sizeof(IntMap::Entry) == 16);
    static_assert(sizeof(CHashMap<const char*, void*>::Entry) == 24);
    IntMap map(8);
    int object = 0;
    ASSERT_TRUE(map.Insert(5, &object));
    ASSERT_NE(map.Find(5), nullptr);
    EXPECT_EQ(*map.Find(5), &object);
}

TEST(HashMap, GrowsAtLoadSixTenthsBeforeLookingForTheKey)
{
    // The limit is tested against the count before the insertion. Keys 1 to 5 see counts 0 to 4,
    // none above 4, so the map stays at 8 slots while holding 5 entries.
    IntMap map(8);
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.GrowThreshold(), 4);
    for (int32_t key = 1; key <= 5; ++key)
        ASSERT_TRUE(map.Insert(key, P(key)));
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.Count(), 5);

    // The sixth insertion doubles the map, even when it only replaces a value.
    ASSERT_TRUE(map.Insert(3, P(33)));
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.GrowThreshold(), 9);
    EXPECT_EQ(map.Count(), 5);
    for (int32_t key = 1; key <= 5; ++key)
        EXPECT_EQ(*map.Find(key), P(key == 3 ? 33 : key)) << key;

    // Thresholds truncate capacity x 0.6 computed in single precision.
    const std::pair<int32_t, int32_t> thresholds[] = {{1, 0},  {2, 1},   {4, 2},    {8, 4},
                                                      {16, 9}, {32, 19}, {128, 76}, {1024, 614}};
    // A limit of 0 is valid: 1 * 0.6 truncates to 0, so a one-slot map still accepts its first
    // entry.
    for (const auto& [capacity, threshold] : thresholds) {
        IntMap sized(capacity);
        EXPECT_EQ(sized.Capacity(), capacity);
        EXPECT_EQ(sized.GrowThreshold(), threshold) << capacity;
    }
    // A requested size that is not a power of two is rounded up, as the slot mask requires.
    EXPECT_EQ(IntMap(100).Capacity(), 128);
}

TEST(HashMap, EmptyMapGrowsOnFirstInsert)
{
    // A default-constructed map owns no slots, so lookup and iteration must cope with capacity 0
    // before the first insertion allocates. NextUsed also accepts null for the key it would hand
    // out.
    IntMap map;
    EXPECT_EQ(map.Capacity(), 0);
    EXPECT_EQ(map.FindIndex(7), -1);
    int32_t position = 0;
    EXPECT_EQ(map.NextUsed(&position, nullptr), nullptr);
    ASSERT_TRUE(map.Insert(7, P(70)));
    EXPECT_EQ(map.Capacity(), IntMap::kDefaultCapacity);
    EXPECT_EQ(*map.Find(7), P(70));

    // Lookup must still work after Clear, and the same map can then be given a chosen size and
    // filled again.
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.FindIndex(7), -1);
    ASSERT_TRUE(map.Allocate(128));
    EXPECT_EQ(map.Capacity(), 128);
    ASSERT_TRUE(map.Insert(7, P(71)));
    EXPECT_EQ(*map.Find(7), P(71));
}

TEST(HashMap, KeysWithTheSameStoredHashStayApart)
{
    // Keys that differ only in bit 31 have the same 31-bit hash.
    const int32_t low = 12345;
    const auto high = static_cast<int32_t>(static_cast<uint32_t>(low) | 0x80000000u);
    // The multiplier is odd, so flipping bit 31 of the key flips only bit 31 of the product. The
    // mask removes that bit, leaving both keys with one stored hash.
    ASSERT_EQ(Hash_Int(low) & 0x7FFFFFFFu, Hash_Int(high) & 0x7FFFFFFFu);

    IntMap map(8);
    ASSERT_TRUE(map.Insert(low, P(1)));
    // Only the key comparison can tell the two apart. A lookup that trusted the stored hash would
    // return the entry of low here.
    EXPECT_EQ(map.FindIndex(high), -1);
    ASSERT_TRUE(map.Insert(high, P(2)));
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(*map.Find(low), P(1));
    EXPECT_EQ(*map.Find(high), P(2));

    // Replacing either touches only its own entry.
    ASSERT_TRUE(map.Insert(high, P(3)));
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(*map.Find(low), P(1));
    EXPECT_EQ(*map.Find(high), P(3));

    ASSERT_TRUE(map.Remove(low));
    EXPECT_EQ(map.FindIndex(low), -1);
    EXPECT_EQ(*map.Find(high), P(3));
}

TEST(HashMap, KeyWhoseHashIsZeroIsStoredAndFound)
{
    // The empty text hashes to 0, the mark of a free slot. It is stored under hash 1 instead;
    // otherwise the entry would be invisible to lookup and iteration.
    StringMap strings(8);
    ASSERT_EQ(Hash_CString(""), 0u);
    ASSERT_TRUE(strings.Insert("", 10));
    ASSERT_TRUE(strings.Insert("x", 20));
    EXPECT_EQ(strings.Count(), 2);
    ASSERT_NE(strings.Find(""), nullptr);
    EXPECT_EQ(*strings.Find(""), 10);

    int32_t position = 0;
    const char* key = nullptr;
    std::set<std::string> seen;
    while (strings.NextUsed(&position, &key) != nullptr)
        seen.insert(key);
    EXPECT_EQ(seen, (std::set<std::string>{"", "x"}));

    // Replacement has to apply the same change from 0 to 1 as the first insertion, or the empty
    // text would end up stored twice.
    ASSERT_TRUE(strings.Insert("", 11));
    EXPECT_EQ(strings.Count(), 2);
    EXPECT_EQ(*strings.Find(""), 11);
    ASSERT_TRUE(strings.Remove(""));
    EXPECT_EQ(strings.Find(""), nullptr);
    EXPECT_EQ(*strings.Find("x"), 20);

    // A raw hash of 0 and a raw hash of 1 share the stored hash 1 and stay two keys.
    CHashMap<int32_t, int64_t, ModuloTraits> ints(8);
    ASSERT_TRUE(ints.Insert(0, 100));
    ASSERT_TRUE(ints.Insert(1, 101));
    ASSERT_TRUE(ints.Insert(13, 113));
    EXPECT_EQ(*ints.Find(0), 100);
    EXPECT_EQ(*ints.Find(1), 101);
    EXPECT_EQ(*ints.Find(13), 113);
    // Raw hashes 0, 1 and 0 for keys 0, 1 and 13 are all stored as 1, so the three entries share
    // home slot 1 and are told apart by key.
    EXPECT_EQ(ints.EntryAt(ints.FindIndex(0)).hash, 1);
    EXPECT_TRUE(RobinHoodOrderHolds(ints));
}

TEST(HashMap, StringKeysCompareTextNotPointers)
{
    // Two arrays guarantee two addresses. Equal string literals could be merged into one, and the
    // test would then pass even with a pointer comparison.
    char first[] = "alpha";
    char second[] = "alpha";
    StringMap map(8);
    ASSERT_TRUE(map.Insert(first, 1));
    ASSERT_NE(map.Find(second), nullptr);
    ASSERT_TRUE(map.Insert(second, 2));
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(*map.Find(first), 2);
    // The key pointer of the replacing insertion is kept.
    EXPECT_EQ(map.EntryAt(map.FindIndex(first)).key, second);
}

TEST(HashMap, RemovalShiftsADisplacedRunBack)
{
    // Every key hashes to the same home, so the entries form one run.
    struct SameHome
    {
        static uint32_t Hash(int32_t) { return 5; }
        static bool Equal(int32_t a, int32_t b) { return a == b; }
    };
    // Nine entries stay within 16 slots because the growth limit there is 9. At equal distance a
    // newcomer goes behind the entries already placed, so key n lands in slot 5 + n.
    CHashMap<int32_t, int64_t, SameHome> map(16);
    for (int32_t key = 0; key < 9; ++key)
        ASSERT_TRUE(map.Insert(key, key * 10));
    ASSERT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.FindIndex(0), 5);
    EXPECT_EQ(map.FindIndex(8), 13);

    // Key 3 leaves slot 8. Keys 4 to 8 each move back one slot and slot 13 becomes free, so no
    // hole is left inside the run to cut off the later keys.
    map.RemoveSlot(map.FindIndex(3));
    EXPECT_EQ(map.Count(), 8);
    EXPECT_EQ(map.FindIndex(3), -1);
    EXPECT_EQ(map.FindIndex(4), 8); // moved back one slot
    EXPECT_EQ(map.FindIndex(8), 12);
    EXPECT_FALSE(map.IsUsed(13));
    for (int32_t key = 0; key < 9; ++key) {
        if (key != 3) {
            EXPECT_EQ(*map.Find(key), key * 10) << key;
        }
    }
    EXPECT_TRUE(RobinHoodOrderHolds(map));

    // A run that wraps from the last slot to slot 0 shifts back across the end.
    struct AtEnd
    {
        static uint32_t Hash(int32_t key) { return key < 100 ? 15u : 0u; }
        static bool Equal(int32_t a, int32_t b) { return a == b; }
    };
    // Keys 1, 2 and 3 have home 15 and take slots 15, 0 and 1. Key 100 has raw hash 0, stored as
    // 1, so its home is slot 1; it finds that taken by an entry further from home and settles in
    // slot 2.
    CHashMap<int32_t, int64_t, AtEnd> end(16);
    for (int32_t key : {1, 2, 3, 100})
        ASSERT_TRUE(end.Insert(key, key));
    EXPECT_EQ(end.FindIndex(1), 15);
    EXPECT_EQ(end.FindIndex(2), 0);
    // Each remaining entry moves back one slot: key 2 to 15, key 3 to 0 and key 100 to its home,
    // slot 1.
    end.RemoveSlot(15);
    EXPECT_EQ(end.FindIndex(2), 15);
    EXPECT_EQ(end.FindIndex(3), 0);
    EXPECT_EQ(*end.Find(100), 100);
    EXPECT_TRUE(RobinHoodOrderHolds(end));

    // Slots that hold nothing are ignored.
    end.RemoveSlot(-1);
    end.RemoveSlot(16);
    end.RemoveSlot(8);
    EXPECT_EQ(end.Count(), 3);
}

// Records what the delete hook receives. The hook is a static function with no context argument,
// so its results have to live in static members.
struct HookLog
{
    static inline int calls = 0;
    static inline std::vector<std::pair<int32_t, intptr_t>> seen;
    static void Reset()
    {
        calls = 0;
        seen.clear();
    }
    static void Hook(int32_t* key, IntMap::Entry* entry)
    {
        ++calls;
        // The key argument points into the entry itself rather than at a copy.
        EXPECT_EQ(key, &entry->key);
        seen.emplace_back(*key, reinterpret_cast<intptr_t>(entry->value));
    }
};

TEST(HashMap, DeleteHookSeesEveryReplacedAndRemovedEntry)
{
    HookLog::Reset();
    {
        IntMap map(8);
        map.SetDeleteHook(&HookLog::Hook);
        for (int32_t key = 0; key < 20; ++key)
            ASSERT_TRUE(map.Insert(key, P(key)));
        EXPECT_EQ(HookLog::calls, 0); // growth moves entries without releasing them

        // The map has 32 slots and a limit of 19 here, so a count of 20 makes this replacement
        // double the map first. The hook still runs just once, for the replaced entry.
        ASSERT_TRUE(map.Insert(4, P(400)));
        ASSERT_EQ(HookLog::calls, 1);
        // The hook sees the old value 4, not the incoming 400, so it must run before the entry is
        // overwritten.
        EXPECT_EQ(HookLog::seen.back(), (std::pair<int32_t, intptr_t>{4, 4}));
        EXPECT_EQ(map.Count(), 20);

        map.RemoveSlot(map.FindIndex(7));
        ASSERT_EQ(HookLog::calls, 2);
        EXPECT_EQ(HookLog::seen.back(), (std::pair<int32_t, intptr_t>{7, 7}));

        EXPECT_FALSE(map.Remove(7));
        EXPECT_EQ(HookLog::calls, 2);

        // Draining hands entries back without the hook.
        int32_t position = 0;
        int32_t key = -1;
        // The caller takes over the entry it is handed, so whatever the hook would have released
        // is now the caller's concern.
        ASSERT_NE(map.TakeNext(&position, &key), nullptr);
        EXPECT_EQ(HookLog::calls, 2);
        EXPECT_EQ(map.Count(), 18);
    }
    // The 18 entries left are released when the map goes.
    EXPECT_EQ(HookLog::calls, 20);
}

TEST(HashMap, HookReleasesOwnedKeyTexts)
{
    struct Owned
    {
        static char* Copy(const char* text)
        {
            // The key needs its own copy because the std::string it comes from dies at the end of
            // the insertion statement. The extra byte holds the terminator.
            auto* copy = static_cast<char*>(MM_ALLOC(std::strlen(text) + 1, false));
            std::strcpy(copy, text);
            return copy;
        }
        static void Release(const char** key, CHashMap<const char*, int64_t>::Entry*)
        {
            // The key is stored as pointer to const, so the const is cast away to hand the block
            // back to the allocator it came from.
            MM_FREE(const_cast<char*>(*key));
        }
    };
    StringMap map(8);
    map.SetDeleteHook(&Owned::Release);
    // Fifty copies go in under 30 names. Insertions 30 to 49 replace name0 to name19 and release
    // 20 old texts, the removal releases one and the destructor the last 29. That is why name5
    // ends with the value 35.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(map.Insert(Owned::Copy(("name" + std::to_string(i % 30)).c_str()), i));
    EXPECT_EQ(map.Count(), 30);
    EXPECT_EQ(*map.Find("name5"), 35);
    // The literal serves only for the lookup. The hook is given the key stored in the entry, so
    // the map's own copy is what gets freed.
    map.Remove("name6");
    EXPECT_EQ(map.Count(), 29);
    // The sanitizer build reports any text left behind or freed twice.
}

TEST(HashMap, IterationAndDraining)
{
    IntMap map(8);
    std::set<int32_t> keys;
    for (int32_t key = 100; key < 160; key += 3) {
        ASSERT_TRUE(map.Insert(key, P(key)));
        keys.insert(key);
    }

    std::set<int32_t> walked;
    int32_t position = 0;
    int32_t key = 0;
    int32_t lastSlot = -1;
    while (IntMap::Entry* entry = map.NextUsed(&position, &key)) {
        // Entries lie in one array, so the pointer difference from slot 0 is the slot number.
        const auto slot = static_cast<int32_t>(entry - &map.EntryAt(0));
        EXPECT_GT(slot, lastSlot); // storage order
        EXPECT_EQ(position, slot + 1);
        lastSlot = slot;
        EXPECT_EQ(entry->value, P(key));
        walked.insert(key);
    }
    EXPECT_EQ(walked, keys);
    // NextUsed scans to the end before it reports null, and a further call from that position
    // returns null again.
    EXPECT_EQ(position, map.Capacity());
    EXPECT_EQ(map.NextUsed(&position, &key), nullptr);

    // NextEntry stops once Count() entries have been returned, without scanning the rest.
    CHashMapCursor cursor;
    int returned = 0;
    while (map.NextEntry(&cursor, nullptr) != nullptr)
        ++returned;
    EXPECT_EQ(returned, map.Count());
    // The cursor rests just behind the last used slot, whereas the position used with NextUsed ran
    // on to the capacity.
    EXPECT_EQ(cursor.position, lastSlot + 1);

    std::set<int32_t> drained;
    position = 0;
    while (IntMap::Entry* entry = map.TakeNext(&position, &key)) {
        // TakeNext frees the slot by zeroing its hash and leaves the rest of the entry in place,
        // so the caller can read it before the slot is reused.
        EXPECT_EQ(entry->hash, 0);
        EXPECT_EQ(entry->value, P(key)); // still readable
        drained.insert(key);
    }
    EXPECT_EQ(drained, keys);
    EXPECT_EQ(map.Count(), 0);
    for (int32_t slot = 0; slot < map.Capacity(); ++slot)
        EXPECT_FALSE(map.IsUsed(slot)) << slot;
    // The drained map is an ordinary empty map again.
    ASSERT_TRUE(map.Insert(1, P(1)));
    EXPECT_EQ(*map.Find(1), P(1));
}

// Random inserts, replacements and removals checked against std::unordered_map, with the
// growth rule, the Robin Hood order and the delete hook calls checked along the way.
template <typename TMap, typename TReference>
void RunAgainstReference(const std::vector<typename TMap::KeyType>& keys,
                         const std::vector<typename TMap::KeyType>& sameKeys, uint32_t seed, int operations)
{
    using Key = typename TMap::KeyType;
    // The hook lambda captures nothing, so it can reach the counter only because the counter is
    // static. Static data outlives a run, hence the reset on the next line.
    static int hookCalls;
    hookCalls = 0;
    TMap map(8);
    map.SetDeleteHook([](Key*, typename TMap::Entry*) { ++hookCalls; });
    TReference reference;
    int expectedHookCalls = 0;
    int32_t expectedCapacity = 8;
    std::mt19937 random(seed);
    // Both key lists must hold equal keys at equal indexes. For texts, choosing between them at
    // random means a lookup often uses a different pointer from the one stored.
    const auto pick = [&](size_t index) { return random() % 2 != 0 ? keys[index] : sameKeys[index]; };

    for (int op = 0; op < operations; ++op) {
        const size_t index = random() % keys.size();
        const Key key = pick(index);
        // For text keys this builds a std::string, so the reference compares content and does not
        // depend on the pointers.
        const auto referenceKey = typename TReference::key_type(key);
        const unsigned action = random() % 10;
        if (action < 6) {
            // The low 20 bits carry the operation number, which stays below 2^20 in these runs.
            // Each written value is thus unique, and a stale one is noticed.
            const auto value = static_cast<int64_t>(random()) << 20 | op;
            // The expected capacity is updated from the count before the insertion and whether or
            // not the key is new, since a replacement can trigger growth too.
            if (map.Count() > ExpectedThreshold(expectedCapacity))
                expectedCapacity *= 2;
            ASSERT_TRUE(map.Insert(key, value));
            // emplace leaves an existing value alone and reports false, which identifies a
            // replacement. The value is then assigned, and one more hook call is expected.
            const bool replaced = !reference.emplace(referenceKey, value).second;
            if (replaced) {
                reference[referenceKey] = value;
                ++expectedHookCalls;
            }
            ASSERT_EQ(map.Capacity(), expectedCapacity) << "operation " << op;
        } else if (action < 8) {
            const bool present = reference.erase(referenceKey) != 0;
            ASSERT_EQ(map.Remove(key), present) << "operation " << op;
            expectedHookCalls += present ? 1 : 0;
        } else if (action < 9) {
            // Removes by slot rather than by key, so that FindIndex and RemoveSlot are checked as
            // a pair.
            const int32_t slot = map.FindIndex(key);
            ASSERT_EQ(slot >= 0, reference.count(referenceKey) != 0) << "operation " << op;
            if (slot >= 0) {
                map.RemoveSlot(slot);
                reference.erase(referenceKey);
                ++expectedHookCalls;
            }
        } else {
            const auto found = reference.find(referenceKey);
            const auto* value = map.Find(key);
            ASSERT_EQ(value != nullptr, found != reference.end()) << "operation " << op;
            if (value != nullptr) {
                ASSERT_EQ(*value, found->second) << "operation " << op;
            }
        }
        ASSERT_EQ(map.Count(), static_cast<int32_t>(reference.size())) << "operation " << op;
        ASSERT_EQ(hookCalls, expectedHookCalls) << "operation " << op;

        // The full comparison visits each slot and key, so it runs only on every 997th operation,
        // starting with the first, and once more after the last.
        if (op % 997 == 0 || op == operations - 1) {
            ASSERT_TRUE(RobinHoodOrderHolds(map)) << "operation " << op;
            for (size_t i = 0; i < keys.size(); ++i) {
                const auto found = reference.find(typename TReference::key_type(keys[i]));
                const auto* value = map.Find(pick(i));
                ASSERT_EQ(value != nullptr, found != reference.end()) << "key #" << i;
                if (value != nullptr) {
                    ASSERT_EQ(*value, found->second) << "key #" << i;
                }
            }
            TReference walked;
            CHashMapCursor cursor;
            Key walkedKey{};
            // A failed emplace would mean that the walk returned the same key twice. Comparing the
            // two containers afterwards also catches missing entries and wrong values.
            while (auto* entry = map.NextEntry(&cursor, &walkedKey))
                ASSERT_TRUE(walked.emplace(typename TReference::key_type(walkedKey), entry->value).second);
            ASSERT_EQ(walked, reference);
        }
    }

    // Drain what is left.
    int32_t position = 0;
    Key drainedKey{};
    size_t drained = 0;
    while (map.TakeNext(&position, &drainedKey) != nullptr) {
        ASSERT_EQ(reference.count(typename TReference::key_type(drainedKey)), 1u);
        ++drained;
    }
    EXPECT_EQ(drained, reference.size());
    EXPECT_EQ(map.Count(), 0);
    // Draining must not have called the hook, so the total still matches the replacements and
    // removals counted above.
    EXPECT_EQ(hookCalls, expectedHookCalls);
}

std::vector<int32_t> IntKeyPool(size_t count, uint32_t seed)
{
    // Half the keys come with a twin that differs only in bit 31 (the same stored hash); 0
    // and -1 are included.
    std::mt19937 random(seed);
    // The fixed keys are twins as well: 0 pairs with INT32_MIN, and -1 with INT32_MAX.
    std::set<int32_t> keys{0, -1, INT32_MIN, INT32_MAX};
    // A pass can add a key and its twin, so the pool may end up one larger than count. The set
    // drops duplicates, and the result comes out sorted.
    while (keys.size() < count) {
        const auto key = static_cast<int32_t>(random());
        keys.insert(key);
        if (random() % 2 != 0)
            keys.insert(static_cast<int32_t>(static_cast<uint32_t>(key) ^ 0x80000000u));
    }
    return {keys.begin(), keys.end()};
}

struct TextPool
{
    // Two separate copies of every text, so that stored and looked-up pointers differ.
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::vector<const char*> firstKeys;
    std::vector<const char*> secondKeys;

    explicit TextPool(size_t count)
    {
        first.emplace_back("");
        // The number makes each text unique while the leading letter repeats every 26 texts: index
        // 1 gives b_7919 and index 27 starts with b again. Under FirstByteTraits those texts
        // collide.
        for (size_t i = 1; i < count; ++i)
            first.push_back(std::string(1, static_cast<char>('a' + i % 26)) + "_" + std::to_string(i * 7919));
        second = first;
        // The pointers are taken only after both vectors have their final contents. Adding strings
        // later could move them and leave the pointers dangling, and a copied pool would still
        // point into the original.
        for (size_t i = 0; i < count; ++i) {
            firstKeys.push_back(first[i].c_str());
            secondKeys.push_back(second[i].c_str());
        }
    }
};

TEST(HashMap, RandomIntKeysAgreeWithReference)
{
    const std::vector<int32_t> keys = IntKeyPool(3000, 1);
    // Equal ints are interchangeable, so the same list serves as both key sets.
    RunAgainstReference<CHashMap<int32_t, int64_t>, std::unordered_map<int32_t, int64_t>>(keys, keys, 11, 60000);
}

TEST(HashMap, RandomCollidingIntKeysAgreeWithReference)
{
    std::vector<int32_t> keys;
    // A thousand keys share 12 stored hashes, because remainders 0 and 1 both become 1. This gives
    // long runs with much displacement.
    for (int32_t key = -300; key < 700; ++key)
        keys.push_back(key);
    RunAgainstReference<CHashMap<int32_t, int64_t, ModuloTraits>, std::unordered_map<int32_t, int64_t>>(keys, keys, 12,
                                                                                                        30000);
}

TEST(HashMap, RandomStringKeysAgreeWithReference)
{
    const TextPool pool(2500);
    RunAgainstReference<CHashMap<const char*, int64_t>, std::unordered_map<std::string, int64_t>>(
        pool.firstKeys, pool.secondKeys, 13, 50000);
}

TEST(HashMap, RandomCollidingStringKeysAgreeWithReference)
{
    const TextPool pool(600);
    RunAgainstReference<CHashMap<const char*, int64_t, FirstByteTraits>, std::unordered_map<std::string, int64_t>>(
        pool.firstKeys, pool.secondKeys, 14, 20000);
}

// ---------------------------------------------------------------------------------------------
// CHash

struct Counted
{
    static inline int destroyed = 0;
    int32_t id = 0;
    explicit Counted(int32_t value) : id(value) {}
    // Counts destructor runs, which shows whether a delete mode destroyed the value or merely
    // released its memory.
    ~Counted() { ++destroyed; }
};

// A value whose CHash pointer is not the start of its block.
struct Named
{
    virtual ~Named() = default;
    char name[24] = {};
};
struct CountedPart
{
    // Adds to the counter of Counted. Being virtual, it also lets a delete through this base
    // destroy the whole derived object.
    virtual ~CountedPart() { ++Counted::destroyed; }
    int64_t weight = 0;
};
struct Both : Named, CountedPart
{
};

// Builds the object in a block from MM_ALLOC, so it has to be released by a destructor call
// followed by a free, as CHASH_DESTROY_FREE does. A plain delete would not match the allocation.
Counted* NewOnManager(int32_t id) { return new (MM_ALLOC(sizeof(Counted), true)) Counted(id); }

TEST(ChainedHash, InsertFindAndBucketOrder)
{
    CHash<Counted> table(100);
    EXPECT_EQ(table.BucketCount(), 128);
    // These values live on the stack, so the table may only drop its nodes for them; hence
    // CHASH_KEEP throughout.
    Counted a(1), b(129), c(1), d(-127);
    ASSERT_TRUE(table.Insert(1, &a));
    ASSERT_TRUE(table.Insert(129, &b));  // same bucket as 1
    // Unlike CHashMap, a second insertion under the same key adds a node instead of replacing the
    // value. Delete then removes one node per call, the earliest first.
    ASSERT_TRUE(table.Insert(1, &c));    // second node for key 1
    ASSERT_TRUE(table.Insert(-127, &d)); // -127 & 127 == 1
    EXPECT_EQ(table.Count(), 4);
    EXPECT_EQ(table.Find(1), &a); // the older node first
    EXPECT_EQ(table.Find(129), &b);
    EXPECT_EQ(table.Find(-127), &d);
    EXPECT_EQ(table.Find(2), nullptr);

    EXPECT_TRUE(table.Delete(1, CHASH_KEEP));
    EXPECT_EQ(table.Find(1), &c);
    EXPECT_TRUE(table.Delete(1, CHASH_KEEP));
    EXPECT_EQ(table.Find(1), nullptr);
    EXPECT_FALSE(table.Delete(1, CHASH_KEEP));
    EXPECT_EQ(table.Count(), 2);

    // The rest of the bucket stays linked both ways.
    std::vector<int32_t> order;
    table.ForEach([&](CHash<Counted>::Node* node) { order.push_back(node->key); });
    EXPECT_EQ(order, (std::vector<int32_t>{129, -127}));
    // Removing the tail, then the only node left, and inserting again shows that the bucket's
    // links are kept correct down to empty and back.
    EXPECT_TRUE(table.Delete(-127, CHASH_KEEP)); // the tail
    EXPECT_TRUE(table.Delete(129, CHASH_KEEP));
    EXPECT_EQ(table.Count(), 0);
    ASSERT_TRUE(table.Insert(1, &a));
    EXPECT_EQ(table.Find(1), &a);
}

TEST(ChainedHash, DeleteModesReleaseValues)
{
    Counted::destroyed = 0;
    CHash<Counted> table(16);
    Counted kept(0);

    ASSERT_TRUE(table.Insert(0, &kept));
    ASSERT_TRUE(table.Insert(1, new Counted(1)));
    // This block holds no constructed object, so CHASH_FREE is the mode that suits it: the memory
    // goes back and the destructor count stays at 1.
    ASSERT_TRUE(table.Insert(2, static_cast<Counted*>(MM_ALLOC(sizeof(Counted), true))));
    ASSERT_TRUE(table.Insert(3, NewOnManager(3)));

    EXPECT_TRUE(table.Delete(0, CHASH_KEEP));
    EXPECT_EQ(Counted::destroyed, 0);
    EXPECT_TRUE(table.Delete(1, CHASH_DELETE));
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_TRUE(table.Delete(2, CHASH_FREE)); // freed without its destructor
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_TRUE(table.Delete(3, CHASH_DESTROY_FREE));
    EXPECT_EQ(Counted::destroyed, 2);
    EXPECT_EQ(table.Count(), 0);

    // A value seen through a base that is not at the start of its object.
    CHash<CountedPart> parts(4);
    auto* both = new (MM_ALLOC(sizeof(Both), true)) Both();
    // Named comes first in Both, so the CountedPart pointer kept by the table lies inside the
    // block. CHASH_DESTROY_FREE has to free the address MM_ALLOC returned, not the stored pointer.
    ASSERT_NE(static_cast<void*>(static_cast<CountedPart*>(both)), static_cast<void*>(both));
    ASSERT_TRUE(parts.Insert(9, both));
    EXPECT_TRUE(parts.Delete(9, CHASH_DESTROY_FREE));
    EXPECT_EQ(Counted::destroyed, 3);
    ASSERT_TRUE(parts.Insert(9, new Both()));
    EXPECT_TRUE(parts.Delete(9, CHASH_DELETE));
    EXPECT_EQ(Counted::destroyed, 4);
    // The sanitizer build checks that every block above was freed exactly once.
}

struct Recorder
{
    static inline std::vector<int32_t> order;
    int32_t id;
    // Logs its id on destruction, which turns the order of releases into a list that can be
    // compared.
    ~Recorder() { order.push_back(id); }
};

TEST(ChainedHash, ClearVisitsBucketsFromTheLast)
{
    Recorder::order.clear();
    CHash<Recorder> table(4);
    // With 4 buckets the key's low two bits choose the bucket: 0 and 4 go to bucket 0, 1, 5 and 9
    // to bucket 1, 2 to bucket 2, and 3 and 7 to bucket 3. New nodes join at the tail, so each
    // bucket keeps its insertion order.
    for (int32_t key : {0, 1, 2, 3, 4, 5, 9, 7})
        ASSERT_TRUE(table.Insert(key, new Recorder{key}));
    table.Clear(CHASH_DELETE);
    EXPECT_EQ(table.Count(), 0);
    // Buckets 3, 2, 1, 0; each from its head.
    EXPECT_EQ(Recorder::order, (std::vector<int32_t>{3, 7, 2, 1, 5, 9, 0, 4}));
    EXPECT_EQ(table.Find(3), nullptr);

    // Every mode releases each value once.
    Counted::destroyed = 0;
    // Reuses the cleared table, so this also shows that it accepts nodes again after Clear.
    for (int32_t key = 0; key < 40; ++key)
        ASSERT_TRUE(table.Insert(key, nullptr));
    table.Clear(CHASH_DELETE); // null values are skipped
    CHash<Counted> counted(8);
    // Forty keys over 8 buckets put five nodes in each, so Clear has to follow whole chains and
    // not just their heads.
    for (int32_t key = 0; key < 40; ++key)
        ASSERT_TRUE(counted.Insert(key, NewOnManager(key)));
    counted.Clear(CHASH_DESTROY_FREE);
    EXPECT_EQ(Counted::destroyed, 40);
    EXPECT_EQ(counted.Count(), 0);
}

} // namespace
