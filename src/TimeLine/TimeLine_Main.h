#pragma once
// Timelines: lists of moments, each a step number with code to run. An instance with a running
// timeline advances its position by its timeline speed every step and runs the moments it passes
// over, with itself as self and other (TimeLine_StepInstances, once per game step).
//
// TMLN body (little-endian; offsets from the start of the data file):
//   u32 count N, N x u32 entry offset (0: empty slot)
// entry: u32 name, u32 moment count M, M x {i32 step, u32 action list offset}; an action list
// is u32 count and that many action offsets; the first action's i32 at +32 is the code index.
// Steps must be ascending and distinct.

#include <cstdint>

class CEvent;
class CInstance;

class CTimeLine
{
public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // A moment entry: a CEvent* (data-file moments) or a script tag, script index x 2 + 1.
    using Entry = uintptr_t;
    static Entry ScriptTag(int32_t script) { return (static_cast<Entry>(static_cast<uint32_t>(script)) << 1) | 1u; }
    static bool IsScriptTag(Entry entry) { return (entry & 1u) != 0; }

    // Drops every moment (event records are freed, script tags are not pointers).
    void Clear();
    // Checks every moment's entry; always true.
    bool Prepare();

    int32_t GetMomentCount() const { return m_count; }
    // The entry or 0, the time or 0, outside 0..count-1.
    Entry GetMomentEntry(int32_t index) const { return index >= 0 && index < m_count ? m_entries[index] : 0; }
    int32_t GetMomentTime(int32_t index) const { return index >= 0 && index < m_count ? m_times[index] : 0; }
    // The moment at exactly that time, or -1.
    int32_t FindMoment(int32_t time) const;
    // The first index whose time >= x (the count when none; 0 when empty).
    int32_t FirstAtOrAfter(double x) const;
    // The last index whose time <= x (-1 when none).
    int32_t LastAtOrBefore(double x) const;
    // Makes the moment at that time run the script: its entry is replaced, or a moment is
    // inserted in time order. False when no memory is left.
    bool AddScriptMoment(int32_t time, int32_t script);
    // Removes the moment at exactly that time, if any.
    void ClearMoment(int32_t time);
    // Appends a moment whose code is a data-file code index (times must stay ascending).
    bool AppendEventMoment(int32_t time, int32_t codeIndex);

private:
    bool Reserve(int32_t capacity);
    static void ReleaseEntry(Entry entry);

    Entry* m_entries = nullptr;
    int32_t* m_times = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// Empties the table (before the chunks are read).
void TimeLine_InitTables();
// The TMLN reader. Every offset and count is checked, and the steps of a timeline must ascend:
// a damaged chunk is reported on the debug console, leaves the table empty and answers false.
bool TimeLine_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool TimeLine_RegisterChunkReader();
// Checks every timeline's moments (the event globals keep the last values set); true.
bool TimeLine_Prepare();

CTimeLine* TimeLine_FindByIndex(int32_t index);
bool TimeLine_Exists(int32_t index);
// The name, or "<undefined>".
const char* TimeLine_GetName(int32_t index);
int32_t TimeLine_GetCount();
// The first index holding a timeline of exactly that name, or -1.
int32_t TimeLine_FindByName(const char* name);
// A new empty timeline named "__newtimeline<index>" at the next index; its index, or -1.
int32_t TimeLine_Add();
// Destroys the timeline of the index; the other timelines keep their indices. False for none.
bool TimeLine_Delete(int32_t index);
void TimeLine_FreeAll();

// Runs one moment with the event globals set to (100000, the moment's time, the timeline index);
// nothing while a room change is pending, for a missing timeline or an empty entry.
void TimeLine_PerformMoment(CInstance* self, CInstance* other, int32_t timeline, int32_t moment);
// The per-step advance of every running timeline of the current room's live instances.
void TimeLine_StepInstances();
