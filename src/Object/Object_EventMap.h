#pragma once
// Events of objects: CEvent holds the code block of one event and the index of the object that
// defined it; EventMap maps (event type, sub-number) to the events an object answers, its own
// and those it inherited. Inherited entries point at the ancestor's record, so the owner of an
// event found in a child's map names the defining ancestor.

#include <cstdint>

#include "Platform/Hash.h"

class CCode;
class CInstance;

class CEvent
{
public:
    CEvent(int32_t owner, CCode* code) : m_code(code), m_owner(owner) {}
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Makes the code block of a data-file code index, when there is code to run (a CODE chunk
    // or compiled code); otherwise the event has no code block.
    void CreateCode(int32_t codeIndex);
    // Runs the code with self and other (argument_relative false meanwhile); the code's success.
    // A run-time error in the code propagates as ZVKZLException.
    bool Execute(CInstance* self, CInstance* other);
    // Does nothing: a cleared event stays in place.
    void Clear() {}

    CCode* m_code = nullptr; // owned
    int32_t m_owner = -1;
};

// Records made with Event_New live until Event_FreeAll (shutdown); maps only point at them.
CEvent* Event_New(int32_t owner, int32_t codeIndex);
void Event_FreeAll();

// Event key: (type << 32) | sub-number. The sub-number's 32 bits are taken as they are, so a
// negative sub-number cannot spill into the type word and every (type, sub-number) pair keeps a
// key of its own.
constexpr int64_t EventMap_Key(int32_t type, int32_t subNumber)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
                                static_cast<uint64_t>(static_cast<uint32_t>(subNumber)));
}

struct EventKeyTraits
{
    // The high word of key x 0x9E3779B97F4A7C55, plus one (the map keeps 31 bits and never 0).
    static uint32_t Hash(int64_t key)
    {
        const uint64_t product = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C55ull;
        return static_cast<uint32_t>(product >> 32) + 1u;
    }
    static bool Equal(int64_t a, int64_t b) { return a == b; }
};

// Robin Hood map from event key to CEvent* (no delete hook: clearing a map frees no event).
//
// Most lookups ask for an event the object does not have (every instance is asked for every
// draw and step pass), so each map keeps a 64-bit summary of the keys ever inserted: one bit per
// key, picked by the key's hash. A clear bit answers "no such event" without probing the
// table. Removals leave their bits set: a stale bit only costs the probe it would have cost
// anyway. A second summary, shared by every map, tells whether any object has a key at all.
class EventMap : public CHashMap<int64_t, CEvent*, EventKeyTraits>
{
public:
    explicit EventMap(int32_t capacity) : CHashMap(capacity) {}

    static uint64_t SummaryBit(int64_t key) { return uint64_t(1) << (EventKeyTraits::Hash(key) >> 26); }

    CEvent* Get(int32_t type, int32_t subNumber) const
    {
        const int64_t key = EventMap_Key(type, subNumber);
        if ((m_summary & SummaryBit(key)) == 0)
            return nullptr;
        CEvent* const* found = Find(key);
        return found != nullptr ? *found : nullptr;
    }
    bool Has(int64_t key) const { return (m_summary & SummaryBit(key)) != 0 && FindIndex(key) >= 0; }
    // Inserts the key or replaces its event; false only when the map could not grow.
    bool Insert(int64_t key, CEvent* event)
    {
        m_summary |= SummaryBit(key);
        s_anySummary |= SummaryBit(key);
        return CHashMap::Insert(key, event);
    }
    // Inserts unless the key is there already; true when inserted.
    bool InsertMissing(int64_t key, CEvent* event) { return !Has(key) && Insert(key, event); }
    // False when no map of any object has ever held the event (then no instance can answer it).
    static bool AnyMayHave(int32_t type, int32_t subNumber)
    {
        return (s_anySummary & SummaryBit(EventMap_Key(type, subNumber))) != 0;
    }
    static int32_t TypeOf(int64_t key) { return static_cast<int32_t>(static_cast<uint64_t>(key) >> 32); }
    static int32_t SubNumberOf(int64_t key) { return static_cast<int32_t>(static_cast<uint64_t>(key) & 0xFFFFFFFFu); }

private:
    uint64_t m_summary = 0;
    static inline uint64_t s_anySummary = 0;
};
