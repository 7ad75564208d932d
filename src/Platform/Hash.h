#pragma once
// Hash functions and the engine's two hash tables.
//
// CHashMap<key, value>: open addressing with Robin Hood probing, keyed by a 32-bit integer
// (Hash_Int) or by a C string (Hash_CString); it keeps a 31-bit hash beside every entry and
// grows at a load of 0.6. Property lookup runs through FindIndex, the hottest path of the
// script engine, so it stays small and inline.
//
// CHash<T>: a chained table with a fixed number of buckets, from a 32-bit key to a T*, with
// the delete modes that say what happens to a value taken out of it.
//
// Every block of either table comes from the memory manager.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Platform/MemoryManager.h"

// ---------------------------------------------------------------------------------------------
// Hash functions

// 1 + key x 0x9E3779B1 (mod 2^32), the same as 1 - key x 0x61C8864F; key 0 hashes to 1.
inline uint32_t Hash_Int(int32_t key) { return 1u + static_cast<uint32_t>(key) * 0x9E3779B1u; }

// The published MurmurHash3, x86 32-bit variant (4-byte little-endian blocks).
uint32_t MurmurHash3_x86_32(const void* bytes, uint32_t length, uint32_t seed);

// MurmurHash3 (seed 0) of the text without its terminator; a null text hashes as "".
inline uint32_t Hash_CString(const char* text)
{
    if (text == nullptr)
        return 0;
    return MurmurHash3_x86_32(text, static_cast<uint32_t>(std::strlen(text)), 0);
}

// 1 when both texts are equal byte for byte, else 0. A null text equals only another null.
inline int32_t String_Equal(const char* a, const char* b)
{
    if (a == b)
        return 1;
    if (a == nullptr || b == nullptr)
        return 0;
    return std::strcmp(a, b) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// CHashMap

// How a key type is hashed and compared. Integer keys of up to 32 bits use Hash_Int; C-string
// keys use Hash_CString and String_Equal. A map over any other key type passes its own traits.
template <typename TKey, typename = void>
struct CHashMapKeyTraits;

template <typename TKey>
struct CHashMapKeyTraits<TKey, std::enable_if_t<std::is_integral_v<TKey> && sizeof(TKey) <= 4>>
{
    static uint32_t Hash(TKey key) { return Hash_Int(static_cast<int32_t>(key)); }
    static bool Equal(TKey a, TKey b) { return a == b; }
};

template <>
struct CHashMapKeyTraits<const char*>
{
    static uint32_t Hash(const char* key) { return Hash_CString(key); }
    static bool Equal(const char* a, const char* b) { return String_Equal(a, b) != 0; }
};

template <>
struct CHashMapKeyTraits<char*> : CHashMapKeyTraits<const char*>
{
};

// Position of a walk over a map that stops once every counted entry has been seen.
struct CHashMapCursor
{
    int32_t position = 0;
    int32_t seen = 0;
};

template <typename TKey, typename TValue, typename TTraits = CHashMapKeyTraits<TKey>>
class CHashMap
{
    static_assert(std::is_trivially_copyable_v<TKey> && std::is_trivially_copyable_v<TValue>,
                  "map entries are moved as plain bytes");

public:
    using KeyType = TKey;
    using ValueType = TValue;

    // One slot. A hash of 0 marks an empty slot; a used slot holds the key's hash with bit 31
    // cleared, and 1 in place of 0, so it is always in 1..0x7FFFFFFF.
    struct Entry
    {
        TValue value;
        TKey key;
        int32_t hash;
    };

    // Called with an entry that is about to be overwritten or removed, so that the owner can
    // release what its key and value point to.
    using DeleteHook = void (*)(TKey* key, Entry* entry);

    static constexpr int32_t kDefaultCapacity = 8;

    // A map without slots; the first insertion gives it kDefaultCapacity.
    CHashMap() = default;
    // A map with `capacity` slots (rounded up to a power of two).
    explicit CHashMap(int32_t capacity) { Allocate(capacity); }
    ~CHashMap() { Clear(); }

    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    int32_t GrowThreshold() const { return m_growThreshold; }

    void SetDeleteHook(DeleteHook hook) { m_deleteHook = hook; }
    DeleteHook GetDeleteHook() const { return m_deleteHook; }

    // Releases whatever the map holds (as Clear) and makes a new, empty slot array of
    // `capacity` slots, rounded up to a power of two. False when the memory manager refused;
    // the map is then left without slots.
    bool Allocate(int32_t capacity);

    // Calls the delete hook for every entry, then frees the slot array; the map is left
    // without slots (the next insertion makes kDefaultCapacity of them, or call Allocate).
    void Clear();

    // Inserts the key, or replaces the value of an equal key (the delete hook sees the old
    // entry first). The load check runs before the key is looked for, so a replacement can grow
    // the map too. False only when the map is full and could not grow.
    bool Insert(TKey key, TValue value);

    // The slot holding the key, or -1.
    int32_t FindIndex(TKey key) const
    {
        const int32_t hash = StoredHash(TTraits::Hash(key));
        const int32_t mask = m_mask;
        const Entry* const entries = m_entries;
        int32_t slot = hash & mask;
        for (int32_t distance = 0;; ++distance) {
            const int32_t resident = entries[slot].hash;
            if (resident == 0)
                return -1;
            if (resident == hash && TTraits::Equal(entries[slot].key, key))
                return slot;
            // Robin Hood order: a resident nearer its home than we are from ours means the
            // key would have been placed here.
            if (distance > ((slot - resident) & mask))
                return -1;
            slot = (slot + 1) & mask;
        }
    }

    // The value stored under the key, or null.
    TValue* Find(TKey key)
    {
        const int32_t slot = FindIndex(key);
        return slot >= 0 ? &m_entries[slot].value : nullptr;
    }
    const TValue* Find(TKey key) const { return const_cast<CHashMap*>(this)->Find(key); }

    // Removes the entry in a used slot: the delete hook sees it, then the run of displaced
    // entries after it shifts back one place. An empty or out-of-range slot is ignored.
    void RemoveSlot(int32_t slot);

    // Removes the key's entry; false when the key is absent.
    bool Remove(TKey key)
    {
        const int32_t slot = FindIndex(key);
        if (slot < 0)
            return false;
        RemoveSlot(slot);
        return true;
    }

    Entry& EntryAt(int32_t slot) { return m_entries[slot]; }
    const Entry& EntryAt(int32_t slot) const { return m_entries[slot]; }
    bool IsUsed(int32_t slot) const { return slot >= 0 && slot < m_capacity && m_entries[slot].hash != 0; }

    // The first used slot at or after *position (which then moves past it), its key stored
    // through outKey when that is not null; null after the last slot.
    Entry* NextUsed(int32_t* position, TKey* outKey);
    // As NextUsed, but also null once Count() entries have been returned through the cursor.
    Entry* NextEntry(CHashMapCursor* cursor, TKey* outKey);
    // As NextUsed, and the returned slot is marked empty and uncounted without shifting the
    // others: for draining a map whose entries are all being taken out. The returned entry
    // still holds its key and value. Lookups are not reliable until the drain is complete.
    Entry* TakeNext(int32_t* position, TKey* outKey);

private:
    static int32_t StoredHash(uint32_t hash)
    {
        const int32_t stored = static_cast<int32_t>(hash & 0x7FFFFFFFu);
        return stored | static_cast<int32_t>(stored == 0);
    }

    static int32_t ThresholdFor(int32_t capacity)
    {
        if (capacity == 0)
            return -1; // the first insertion grows
        return static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
    }

    // The shared slot array of a map without slots: one empty slot, never written.
    static Entry* NoEntries()
    {
        static Entry none[1] = {};
        return none;
    }

    int32_t ProbeDistance(int32_t slot) const { return (slot - m_entries[slot].hash) & m_mask; }

    bool Grow();
    // Places an entry whose key is known to be absent, probing from `slot` at probe distance
    // `distance`; the caller counts it.
    void PlaceNew(Entry carried, int32_t slot, int32_t distance);

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_mask = 0;
    int32_t m_growThreshold = -1;
    Entry* m_entries = NoEntries();
    DeleteHook m_deleteHook = nullptr;
};

template <typename TValue>
using StringHashMap = CHashMap<const char*, TValue>;

template <typename TKey, typename TValue, typename TTraits>
bool CHashMap<TKey, TValue, TTraits>::Allocate(int32_t capacity)
{
    Clear();
    int32_t size = 1;
    while (size < capacity && size < (1 << 30))
        size <<= 1;
    auto* entries = static_cast<Entry*>(MM_ALLOC(sizeof(Entry) * static_cast<size_t>(size), true));
    if (entries == nullptr)
        return false;
    m_entries = entries;
    m_capacity = size;
    m_mask = size - 1;
    m_count = 0;
    m_growThreshold = ThresholdFor(size);
    return true;
}

template <typename TKey, typename TValue, typename TTraits>
void CHashMap<TKey, TValue, TTraits>::Clear()
{
    if (m_entries != NoEntries()) {
        if (m_deleteHook != nullptr) {
            for (int32_t slot = 0; slot < m_capacity; ++slot) {
                if (m_entries[slot].hash != 0)
                    m_deleteHook(&m_entries[slot].key, &m_entries[slot]);
            }
        }
        MM_FREE(m_entries);
    }
    m_entries = NoEntries();
    m_capacity = 0;
    m_count = 0;
    m_mask = 0;
    m_growThreshold = ThresholdFor(0);
}

template <typename TKey, typename TValue, typename TTraits>
bool CHashMap<TKey, TValue, TTraits>::Grow()
{
    if (m_capacity >= (1 << 30))
        return false;
    const int32_t capacity = m_capacity > 0 ? m_capacity * 2 : kDefaultCapacity;
    auto* entries = static_cast<Entry*>(MM_ALLOC(sizeof(Entry) * static_cast<size_t>(capacity), true));
    if (entries == nullptr)
        return false;

    Entry* const old = m_entries;
    const int32_t oldCapacity = m_capacity;
    m_entries = entries;
    m_capacity = capacity;
    m_mask = capacity - 1;
    m_growThreshold = ThresholdFor(capacity);
    // Stored hashes carry over: they depend on the key alone, never on the capacity.
    for (int32_t slot = 0; slot < oldCapacity; ++slot) {
        if (old[slot].hash != 0)
            PlaceNew(old[slot], old[slot].hash & m_mask, 0);
    }
    if (old != NoEntries())
        MM_FREE(old);
    return true;
}

template <typename TKey, typename TValue, typename TTraits>
void CHashMap<TKey, TValue, TTraits>::PlaceNew(Entry carried, int32_t slot, int32_t distance)
{
    for (;;) {
        Entry& resident = m_entries[slot];
        if (resident.hash == 0) {
            resident = carried;
            return;
        }
        const int32_t residentDistance = ProbeDistance(slot);
        if (residentDistance < distance) {
            const Entry displaced = resident;
            resident = carried;
            carried = displaced;
            distance = residentDistance;
        }
        slot = (slot + 1) & m_mask;
        ++distance;
    }
}

template <typename TKey, typename TValue, typename TTraits>
bool CHashMap<TKey, TValue, TTraits>::Insert(TKey key, TValue value)
{
    if (m_count > m_growThreshold && !Grow() && m_count >= m_capacity)
        return false;

    ++m_count;
    Entry carried{value, key, StoredHash(TTraits::Hash(key))};
    int32_t slot = carried.hash & m_mask;
    int32_t distance = 0;
    for (;;) {
        Entry& resident = m_entries[slot];
        if (resident.hash == 0) {
            resident = carried;
            return true;
        }
        const int32_t residentDistance = ProbeDistance(slot);
        if (residentDistance < distance) {
            // The new key is absent (it would sit before this slot): place it here and carry
            // the resident on; the rest needs no key comparison.
            const Entry displaced = resident;
            resident = carried;
            PlaceNew(displaced, (slot + 1) & m_mask, residentDistance + 1);
            return true;
        }
        // An equal key has the same hash, so the same home and the same distance here.
        if (resident.hash == carried.hash && TTraits::Equal(resident.key, carried.key)) {
            if (m_deleteHook != nullptr)
                m_deleteHook(&resident.key, &resident);
            resident.key = carried.key;
            resident.value = carried.value;
            --m_count;
            return true;
        }
        slot = (slot + 1) & m_mask;
        ++distance;
    }
}

template <typename TKey, typename TValue, typename TTraits>
void CHashMap<TKey, TValue, TTraits>::RemoveSlot(int32_t slot)
{
    if (!IsUsed(slot))
        return;
    if (m_deleteHook != nullptr)
        m_deleteHook(&m_entries[slot].key, &m_entries[slot]);
    // Backward shift: every entry of the run after the hole moves one place nearer its home,
    // which keeps the Robin Hood order without tombstones.
    int32_t next = (slot + 1) & m_mask;
    while (m_entries[next].hash != 0 && ProbeDistance(next) != 0) {
        m_entries[slot] = m_entries[next];
        slot = next;
        next = (next + 1) & m_mask;
    }
    m_entries[slot].hash = 0;
    --m_count;
}

template <typename TKey, typename TValue, typename TTraits>
typename CHashMap<TKey, TValue, TTraits>::Entry* CHashMap<TKey, TValue, TTraits>::NextUsed(int32_t* position,
                                                                                           TKey* outKey)
{
    for (int32_t slot = *position < 0 ? 0 : *position; slot < m_capacity; ++slot) {
        if (m_entries[slot].hash != 0) {
            *position = slot + 1;
            if (outKey != nullptr)
                *outKey = m_entries[slot].key;
            return &m_entries[slot];
        }
    }
    *position = m_capacity;
    return nullptr;
}

template <typename TKey, typename TValue, typename TTraits>
typename CHashMap<TKey, TValue, TTraits>::Entry* CHashMap<TKey, TValue, TTraits>::NextEntry(CHashMapCursor* cursor,
                                                                                            TKey* outKey)
{
    if (cursor->seen >= m_count)
        return nullptr;
    Entry* entry = NextUsed(&cursor->position, outKey);
    if (entry != nullptr)
        ++cursor->seen;
    return entry;
}

template <typename TKey, typename TValue, typename TTraits>
typename CHashMap<TKey, TValue, TTraits>::Entry* CHashMap<TKey, TValue, TTraits>::TakeNext(int32_t* position,
                                                                                           TKey* outKey)
{
    Entry* entry = NextUsed(position, outKey);
    if (entry != nullptr) {
        entry->hash = 0;
        --m_count;
    }
    return entry;
}

// ---------------------------------------------------------------------------------------------
// CHash

// What happens to a value that leaves a CHash.
enum CHashDeleteMode : int32_t
{
    CHASH_KEEP = 0,         // nothing: the caller still owns it
    CHASH_DELETE = 1,       // delete: destructor, then operator delete
    CHASH_FREE = 2,         // its memory block is freed, no destructor
    CHASH_DESTROY_FREE = 3, // destructor, then its memory block is freed through the memory manager
};

template <typename T>
class CHash
{
public:
    struct Node
    {
        Node* previous;
        Node* next;
        int32_t key;
        T* value;
    };

    struct Bucket
    {
        Node* head;
        Node* tail;
    };

    // `bucketCount` is rounded up to a power of two (at least 1) and fixed for the table's life.
    explicit CHash(int32_t bucketCount)
    {
        int32_t size = 1;
        while (size < bucketCount && size < (1 << 30))
            size <<= 1;
        m_buckets = static_cast<Bucket*>(MM_ALLOC(sizeof(Bucket) * static_cast<size_t>(size), true));
        m_mask = m_buckets != nullptr ? size - 1 : -1;
    }
    // Frees the nodes; the values stay with their owners.
    ~CHash()
    {
        Clear(CHASH_KEEP);
        MM_FREE(m_buckets);
    }

    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    int32_t Count() const { return m_count; }
    int32_t BucketCount() const { return m_mask + 1; }

    // Appends a node at the tail of the key's bucket; an existing node with the same key stays
    // (and is found first). False when no node could be allocated.
    bool Insert(int32_t key, T* value)
    {
        if (m_buckets == nullptr)
            return false;
        auto* node = static_cast<Node*>(MM_ALLOC(sizeof(Node), true));
        if (node == nullptr)
            return false;
        node->key = key;
        node->value = value;
        Bucket& bucket = m_buckets[key & m_mask];
        node->previous = bucket.tail;
        if (bucket.tail != nullptr)
            bucket.tail->next = node;
        else
            bucket.head = node;
        bucket.tail = node;
        ++m_count;
        return true;
    }

    // The oldest node with the key, or null.
    Node* FindNode(int32_t key) const
    {
        if (m_buckets == nullptr)
            return nullptr;
        for (Node* node = m_buckets[key & m_mask].head; node != nullptr; node = node->next) {
            if (node->key == key)
                return node;
        }
        return nullptr;
    }

    // The value of the oldest node with the key, or null.
    T* Find(int32_t key) const
    {
        const Node* node = FindNode(key);
        return node != nullptr ? node->value : nullptr;
    }

    // Unlinks and frees the oldest node with the key and releases its value by the mode;
    // false when no node has the key.
    bool Delete(int32_t key, int32_t mode)
    {
        Node* node = FindNode(key);
        if (node == nullptr)
            return false;
        Bucket& bucket = m_buckets[key & m_mask];
        if (node->previous != nullptr)
            node->previous->next = node->next;
        else
            bucket.head = node->next;
        if (node->next != nullptr)
            node->next->previous = node->previous;
        else
            bucket.tail = node->previous;
        T* value = node->value;
        MM_FREE(node);
        --m_count;
        Release(value, mode);
        return true;
    }

    // Empties the table, buckets from the last to the first, each from its head, releasing
    // every value by the mode.
    void Clear(int32_t mode)
    {
        for (int32_t index = m_mask; index >= 0; --index) {
            Bucket& bucket = m_buckets[index];
            Node* node = bucket.head;
            bucket.head = nullptr;
            bucket.tail = nullptr;
            while (node != nullptr) {
                Node* next = node->next;
                T* value = node->value;
                MM_FREE(node);
                --m_count;
                Release(value, mode);
                node = next;
            }
        }
    }

    // Calls visit(node) for every node, buckets in order, each from its head. The visitor may
    // delete the node it is given.
    template <typename TVisit>
    void ForEach(TVisit&& visit)
    {
        for (int32_t index = 0; index <= m_mask; ++index) {
            for (Node* node = m_buckets[index].head; node != nullptr;) {
                Node* next = node->next;
                visit(node);
                node = next;
            }
        }
    }

    // Releases a value as the table does when it leaves by the given mode.
    static void Release(T* value, int32_t mode)
    {
        if (value == nullptr)
            return;
        switch (mode) {
        case CHASH_DELETE:
            if constexpr (std::is_void_v<T>)
                MM_FREE(value);
            else
                delete value;
            break;
        case CHASH_FREE: MM_FREE(MostDerived(value)); break;
        case CHASH_DESTROY_FREE: {
            void* block = MostDerived(value);
            if constexpr (!std::is_void_v<T>)
                value->~T();
            MM_FREE(block);
            break;
        }
        default: break;
        }
    }

private:
    // The start of the block that holds the value (not the same address for a base class
    // that is not the first of its object).
    static void* MostDerived(T* value)
    {
        if constexpr (std::is_polymorphic_v<T>)
            return dynamic_cast<void*>(value);
        else
            return const_cast<std::remove_cv_t<T>*>(value);
    }

    Bucket* m_buckets = nullptr;
    int32_t m_mask = -1;
    int32_t m_count = 0;
};
