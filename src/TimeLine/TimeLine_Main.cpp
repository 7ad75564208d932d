/*
 * Fills a table of timelines from the data file or from script calls, and runs the moments
 * instances pass over in a game step. A timeline keeps two parallel arrays, entries and times,
 * sorted by time, so edits and the step pass find their place by binary search. The step pass
 * works out a range of moment indices and hands them one by one to TimeLine_PerformMoment, which
 * looks the timeline up again because earlier moment code may have altered the table. Event
 * records dropped while a moment runs wait in a shared list until the outermost moment ends.
 */
#include "TimeLine/TimeLine_Main.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/Console.h"
#include "Code/RValue.h"
#include "Instance/Instance.h"
#include "Instance/Instance_PathState.h"
#include "Object/Object_EventMap.h"
#include "Object/Object_Events.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Form.h"
#include "Script/Script_Main.h"

namespace {

// The position of a slot is the timeline's index. A null timeline marks an index that was empty in
// the data file or has been deleted; lookups answer for it as for an index out of range.
struct TimeLineSlot
{
    CTimeLine* timeline;
    const char* name; // into the data file unless owned
    bool owned;
};

TimeLineSlot* s_slots = nullptr;
// Counts slots, empty ones included, so it is not the number of live timelines. Slots from here up
// to the capacity are unset memory and must be written before the count covers them.
int32_t s_count = 0;
int32_t s_capacity = 0;

// More slots than this cannot be addressed by a script index.
constexpr uint32_t kMaxTimeLines = 0x7FFFFFF;

void ReportDamage(const char* what, uint32_t index)
{
    g_DebugConsole->Output("Data file is damaged: TMLN chunk: %s (timeline %u)\n", what, index);
}

// Compares by subtraction because offset + bytes could wrap. With size 100 and offset 96, 4 bytes
// fit and 8 do not.
bool Holds(uint32_t size, uint32_t offset, uint64_t bytes) { return offset <= size && size - offset >= bytes; }

bool Grow(int32_t needed)
{
    if (needed <= s_capacity)
        return true;
    // Capacity doubles from 8, so a need of 20 gives 32. Callers keep the need within
    // kMaxTimeLines, where doubling stops at 2^27 and cannot overflow.
    int32_t capacity = s_capacity > 0 ? s_capacity : 8;
    while (capacity < needed)
        capacity *= 2;
    // s_slots keeps the old array until the new one is known to exist. Growth may move the slots
    // but not the CTimeLine objects they point to, so pointers from TimeLine_FindByIndex survive
    // it.
    void* grown = MM_REALLOC(s_slots, static_cast<size_t>(capacity) * sizeof(TimeLineSlot));
    if (grown == nullptr)
        return false;
    s_slots = static_cast<TimeLineSlot*>(grown);
    s_capacity = capacity;
    return true;
}

// Restores the event globals when a moment ends, however it ends.
// Moments running now (a moment's code may run another), and the event records released by a
// timeline change made from inside one: the running record must outlive its own code.
int32_t s_runningMoments = 0;
std::vector<CEvent*> s_releasedEvents;

// Scopes nest: when a moment of timeline 2 runs one of timeline 5, the inner scope saves 2 as the
// event object and puts it back, so the outer code goes on with its own values.
class MomentScope
{
public:
    MomentScope(int32_t timeline, int32_t time) : m_type(g_EventType), m_number(g_EventNumber), m_object(g_EventObject)
    {
        ++s_runningMoments;
        g_EventObject = timeline;
        g_EventType = EVENT_TIMELINE_MOMENT;
        g_EventNumber = time;
    }
    ~MomentScope()
    {
        // The event records a moment's code released while moments ran are freed once none runs.
        if (--s_runningMoments == 0) {
            // An inner moment's end takes the count from 2 to 1 and frees nothing, since the outer
            // moment's own record may be in the list.
            for (CEvent* event : s_releasedEvents)
                delete event;
            s_releasedEvents.clear();
        }
        g_EventType = m_type;
        g_EventNumber = m_number;
        g_EventObject = m_object;
    }
    MomentScope(const MomentScope&) = delete;
    MomentScope& operator=(const MomentScope&) = delete;

private:
    int32_t m_type;
    int32_t m_number;
    int32_t m_object;
};

// The instance's timeline, or null when it has none or the timeline is gone.
const CTimeLine* TimeLineOf(const InstancePathTimelineState* state)
{
    return state != nullptr ? TimeLine_FindByIndex(state->timelineIndex) : nullptr;
}

} // namespace

// ---- CTimeLine -----------------------------------------------------------------------------------

CTimeLine::~CTimeLine() { Clear(); }

// Takes over an entry its timeline no longer wants. The running count is shared by all timelines,
// so a record waits even when the moment running belongs to another one.
void CTimeLine::ReleaseEntry(Entry entry)
{
    if (entry == 0 || IsScriptTag(entry))
        return;
    if (s_runningMoments > 0)
        s_releasedEvents.push_back(reinterpret_cast<CEvent*>(entry));
    else
        delete reinterpret_cast<CEvent*>(entry);
}

void CTimeLine::Clear()
{
    for (int32_t i = 0; i < m_count; ++i)
        ReleaseEntry(m_entries[i]);
    MM_FREE(m_entries);
    MM_FREE(m_times);
    // Leaves an empty timeline that can be filled again, and lets the destructor call Clear after
    // an explicit Clear without releasing anything twice.
    m_entries = nullptr;
    m_times = nullptr;
    m_count = 0;
    m_capacity = 0;
}

bool CTimeLine::Reserve(int32_t capacity)
{
    if (capacity <= m_capacity)
        return true;
    int32_t size = m_capacity > 0 ? m_capacity : 4;
    while (size < capacity)
        size *= 2;
    void* entries = MM_REALLOC(m_entries, static_cast<size_t>(size) * sizeof(Entry));
    if (entries == nullptr)
        return false;
    m_entries = static_cast<Entry*>(entries);
    // If this second growth fails, the entries array is already larger but m_capacity keeps the
    // old figure, which both arrays still satisfy.
    void* times = MM_REALLOC(m_times, static_cast<size_t>(size) * sizeof(int32_t));
    if (times == nullptr)
        return false;
    m_times = static_cast<int32_t*>(times);
    m_capacity = size;
    return true;
}

// Works only through the event globals and restores none of them: times 0, 10, 20 leave the event
// number at 20, and an empty timeline leaves the number as it was.
bool CTimeLine::Prepare()
{
    g_EventType = EVENT_TIMELINE_MOMENT;
    for (int32_t i = 0; i < m_count; ++i)
        g_EventNumber = m_times[i];
    return true;
}

int32_t CTimeLine::FindMoment(int32_t time) const
{
    const int32_t index = FirstAtOrAfter(time);
    return index < m_count && m_times[index] == time ? index : -1;
}

// Times before low are below x and times from high on are not, until the two meet. For times 0,
// 10, 20, x = 10 gives 1 and x = 10.5 gives 2. Comparing as double keeps each int32 time exact.
int32_t CTimeLine::FirstAtOrAfter(double x) const
{
    int32_t low = 0;
    int32_t high = m_count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (static_cast<double>(m_times[middle]) < x)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Here low ends just past the last time not above x, hence the step back by one. For times 0, 10,
// 20, x = 10 ends with low = 2 and answers 1; x = -1 answers -1.
int32_t CTimeLine::LastAtOrBefore(double x) const
{
    int32_t low = 0;
    int32_t high = m_count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (static_cast<double>(m_times[middle]) <= x)
            low = middle + 1;
        else
            high = middle;
    }
    return low - 1;
}

bool CTimeLine::AddScriptMoment(int32_t time, int32_t script)
{
    // One search serves both cases: an equal time is replaced in place, otherwise the new moment
    // belongs right after this index. Adding 10 to times 0, 20 finds 0 and inserts at 1, moving
    // one moment up.
    const int32_t last = LastAtOrBefore(time);
    if (last >= 0 && m_times[last] == time) {
        ReleaseEntry(m_entries[last]);
        m_entries[last] = ScriptTag(script);
        return true;
    }
    if (!Reserve(m_count + 1))
        return false;
    const int32_t at = last + 1;
    std::memmove(m_entries + at + 1, m_entries + at, static_cast<size_t>(m_count - at) * sizeof(Entry));
    std::memmove(m_times + at + 1, m_times + at, static_cast<size_t>(m_count - at) * sizeof(int32_t));
    m_entries[at] = ScriptTag(script);
    m_times[at] = time;
    ++m_count;
    return true;
}

void CTimeLine::ClearMoment(int32_t time)
{
    const int32_t at = FindMoment(time);
    if (at < 0)
        return;
    ReleaseEntry(m_entries[at]);
    // Both arrays must shift together, or times would pair with the wrong code. Later moments drop
    // by one index.
    std::memmove(m_entries + at, m_entries + at + 1, static_cast<size_t>(m_count - at - 1) * sizeof(Entry));
    std::memmove(m_times + at, m_times + at + 1, static_cast<size_t>(m_count - at - 1) * sizeof(int32_t));
    --m_count;
}

bool CTimeLine::AppendEventMoment(int32_t time, int32_t codeIndex)
{
    // Refuses an equal time as well as an earlier one, because the binary searches and FindMoment
    // rely on strictly ascending times.
    if (m_count > 0 && time <= m_times[m_count - 1])
        return false;
    if (!Reserve(m_count + 1))
        return false;
    // The record is made only once there is room for it, so a failed Reserve leaves nothing to
    // free. Its address must be even, since bit 0 marks a script tag; memory from new is aligned
    // accordingly.
    auto* event = new CEvent(-1, nullptr);
    event->CreateCode(codeIndex);
    m_entries[m_count] = reinterpret_cast<Entry>(event);
    m_times[m_count] = time;
    ++m_count;
    return true;
}

// ---- The table -----------------------------------------------------------------------------------

void TimeLine_FreeAll()
{
    for (int32_t i = 0; i < s_count; ++i) {
        delete s_slots[i].timeline;
        // Only names made by TimeLine_Add are owned; the others point into the data file and must
        // not be freed here.
        if (s_slots[i].owned)
            MM_FREE(const_cast<char*>(s_slots[i].name));
    }
    MM_FREE(s_slots);
    s_slots = nullptr;
    s_count = 0;
    s_capacity = 0;
}

void TimeLine_InitTables() { TimeLine_FreeAll(); }

bool TimeLine_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    TimeLine_InitTables();
    if (body == nullptr || length < 4) {
        ReportDamage("the chunk is too short for its count", 0);
        return false;
    }
    const uint32_t count = DataFile_U32(body);
    // Dividing avoids the overflow that count * 4 could have. A chunk of 12 bytes has room for 2
    // offsets after its count.
    if (count > (length - 4) / 4 || count > kMaxTimeLines) {
        ReportDamage("the count runs past the chunk", count);
        return false;
    }
    // Without an image a nonzero entry offset fails the bounds check below, while a table of empty
    // slots still loads.
    if (image == nullptr)
        imageSize = 0;
    if (!Grow(static_cast<int32_t>(count))) {
        ReportDamage("out of memory", count);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The slot is cleared before the count covers it, so TimeLine_FreeAll never meets unset
        // memory when a later check fails.
        s_slots[i] = {nullptr, nullptr, false};
        s_count = static_cast<int32_t>(i) + 1;
        const uint32_t at = DataFile_U32(body + 4 + i * 4);
        if (at == 0)
            continue;
        const char* why = nullptr;
        const char* name = nullptr;
        if (!Holds(imageSize, at, 8))
            why = "the entry lies outside the file";
        else if (!DataFile_ReadString(image, imageSize, DataFile_U32(image + at), &name, "timeline name"))
            why = "the name lies outside the file";
        const uint32_t moments = why == nullptr ? DataFile_U32(image + at + 4) : 0;
        // The check of the 8-byte head already proved that at + 8 cannot wrap. The product is
        // 64-bit, so a huge moment count fails here instead of wrapping to a small size.
        if (why == nullptr && !Holds(imageSize, at + 8, static_cast<uint64_t>(moments) * 8))
            why = "the moments run past the file";
        auto* timeline = why == nullptr ? new CTimeLine() : nullptr;
        // Stored before its moments are read, so the table owns the timeline and TimeLine_FreeAll
        // destroys it if a moment turns out damaged.
        s_slots[i] = {timeline, name, false};
        for (uint32_t m = 0; why == nullptr && m < moments; ++m) {
            const int32_t time = DataFile_I32(image + at + 8 + m * 8);
            const uint32_t listAt = DataFile_U32(image + at + 12 + m * 8);
            // An empty action list keeps -1 as its code index, and the moment is still added with
            // its time. Of a longer list only the first action is read.
            int32_t codeIndex = -1;
            if (!Holds(imageSize, listAt, 4)) {
                why = "an action list lies outside the file";
                break;
            }
            const uint32_t actions = DataFile_U32(image + listAt);
            if (!Holds(imageSize, listAt + 4, static_cast<uint64_t>(actions) * 4)) {
                why = "an action list runs past the file";
                break;
            }
            if (actions > 0) {
                const uint32_t actionAt = DataFile_U32(image + listAt + 4);
                if (!Holds(imageSize, actionAt, 36)) {
                    why = "an action lies outside the file";
                    break;
                }
                codeIndex = DataFile_I32(image + actionAt + 32);
            }
            if (!timeline->AppendEventMoment(time, codeIndex))
                why = "the moments are not in ascending order";
        }
        if (why != nullptr) {
            ReportDamage(why, i);
            TimeLine_FreeAll();
            return false;
        }
    }
    return true;
}

bool TimeLine_RegisterChunkReader()
{
    return DataFile_RegisterChunkReader("TMLN", {TimeLine_LoadChunk, TimeLine_InitTables, TimeLine_FreeAll});
}

// Afterwards the event object is the highest index that holds a timeline, or unchanged when there
// is none.
bool TimeLine_Prepare()
{
    for (int32_t i = 0; i < s_count; ++i) {
        if (s_slots[i].timeline != nullptr) {
            g_EventObject = i;
            s_slots[i].timeline->Prepare();
        }
    }
    return true;
}

CTimeLine* TimeLine_FindByIndex(int32_t index)
{
    return index >= 0 && index < s_count ? s_slots[index].timeline : nullptr;
}

bool TimeLine_Exists(int32_t index) { return TimeLine_FindByIndex(index) != nullptr; }

// The pointer is borrowed: the name of an added timeline is freed when that timeline is deleted.
const char* TimeLine_GetName(int32_t index)
{
    return TimeLine_Exists(index) && s_slots[index].name != nullptr ? s_slots[index].name : "<undefined>";
}

int32_t TimeLine_GetCount() { return s_count; }

int32_t TimeLine_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < s_count; ++i) {
        if (s_slots[i].timeline != nullptr && s_slots[i].name != nullptr && std::strcmp(s_slots[i].name, name) == 0)
            return i;
    }
    return -1;
}

int32_t TimeLine_Add()
{
    if (s_count >= static_cast<int32_t>(kMaxTimeLines) || !Grow(s_count + 1))
        return -1;
    // New timelines go at the end and do not reuse deleted slots. With three slots, one of them
    // deleted, the new index is 3 and the name "__newtimeline3".
    const int32_t index = s_count;
    char text[40];
    std::snprintf(text, sizeof text, "__newtimeline%d", index);
    char* name = String_Duplicate(text);
    if (name == nullptr)
        return -1;
    s_slots[index] = {new CTimeLine(), name, true};
    s_count = index + 1;
    return index;
}

bool TimeLine_Delete(int32_t index)
{
    if (!TimeLine_Exists(index))
        return false;
    delete s_slots[index].timeline;
    if (s_slots[index].owned)
        MM_FREE(const_cast<char*>(s_slots[index].name));
    // The slot stays as a hole so that higher indices remain valid, and its null fields keep
    // TimeLine_FreeAll from freeing the same timeline or name again.
    s_slots[index] = {nullptr, nullptr, false};
    return true;
}

// ---- Running -------------------------------------------------------------------------------------

void TimeLine_PerformMoment(CInstance* self, CInstance* other, int32_t timeline, int32_t moment)
{
    // Once a moment asks for a room change, the rest of its range is skipped here, although the
    // step pass still advances the positions.
    if (g_RoomChangeCode != kRoomChangeNone)
        return;
    const CTimeLine* line = TimeLine_FindByIndex(timeline);
    if (line == nullptr)
        return;
    const CTimeLine::Entry entry = line->GetMomentEntry(moment);
    if (entry == 0)
        return;
    // Entry and time are copied out first; line is not used after this, because the code that runs
    // may delete the timeline.
    MomentScope scope(timeline, line->GetMomentTime(moment));
    if (CTimeLine::IsScriptTag(entry)) {
        RValue result = RValue_MakeUndefined();
        try {
            // Shifting drops the tag bit: script 5 is stored as 11, and 11 >> 1 is 5 again.
            Script_Execute(static_cast<int32_t>(entry >> 1), self, other, 0, &result, nullptr);
        } catch (...) {
            RValue_Free(&result);
            throw;
        }
        RValue_Free(&result);
    } else {
        reinterpret_cast<CEvent*>(entry)->Execute(self, other);
    }
}

void TimeLine_StepInstances()
{
    // Taken before the loop so that instances with a creation serial above it are passed over in
    // this step.
    const uint64_t mark = Instance_TakePassMark();
    if (g_CurrentRoom == nullptr)
        return;
    for (CInstance* instance = g_CurrentRoom->m_active.head; instance != nullptr;) {
        CInstance* next = instance->m_roomNext;
        InstancePathTimelineState* state = instance->m_pathState;
        const CTimeLine* line = TimeLineOf(state);
        // A non-null line also proves that state is non-null, which the reads below depend on.
        if ((instance->m_instanceFlags & kInstanceNotLive) != 0 || instance->m_creationSerial > mark ||
            (instance->m_instanceFlags & INSTANCE_TIMELINE_RUNNING) == 0 || line == nullptr ||
            line->GetMomentCount() == 0) {
            instance = next;
            continue;
        }
        const int32_t index = state->timelineIndex;
        const float p = state->timelinePosition;
        const float v = state->timelineSpeed;
        if (v == 0.0f) {
            // At speed 0 only a position moved from outside runs moments: going from 3 to 8 runs
            // times 3 to 7, and a move backwards runs none. In all three branches the range is
            // fixed before the first moment runs.
            const int32_t end = line->FirstAtOrAfter(p);
            for (int32_t m = line->FirstAtOrAfter(state->timelinePositionPrevious); m < end; ++m)
                TimeLine_PerformMoment(instance, instance, index, m);
        } else if (v > 0.0f) {
            // Runs p <= time < p + v, so successive steps neither repeat nor miss a moment. From
            // 10 at speed 1, the moment at 10 runs now and the one at 11 in the next step.
            const float to = p + v;
            const int32_t end = line->FirstAtOrAfter(to);
            for (int32_t m = line->FirstAtOrAfter(p); m < end; ++m)
                TimeLine_PerformMoment(instance, instance, index, m);
            // A position that a moment's code has set is kept; only an untouched one advances.
            if (state->timelinePosition == p)
                state->timelinePosition = to;
        } else {
            // The moments with p + v < time <= p, latest first: the mirror of a forward step.
            const float to = p + v;
            const int32_t end = line->LastAtOrBefore(to);
            for (int32_t m = line->LastAtOrBefore(p); m > end; --m)
                TimeLine_PerformMoment(instance, instance, index, m);
            if (state->timelinePosition == p)
                state->timelinePosition = to;
        }
        state->timelinePositionPrevious = p;

        // A moment may have changed or deleted the timeline: the loop reads it again.
        const CTimeLine* now = TimeLineOf(state);
        if ((instance->m_instanceFlags & INSTANCE_TIMELINE_LOOP) != 0 && now != nullptr && now->GetMomentCount() > 0) {
            const float lastTime = static_cast<float>(now->GetMomentTime(now->GetMomentCount() - 1));
            // The comparison is strict because a moment at the last time has not run when the
            // position just reaches it. With the last time 20, position 20 stays and 21.5 becomes
            // 0, dropping the excess. Backwards, 0 stays and anything below it becomes 20.
            if (v >= 0.0f && state->timelinePosition > lastTime)
                state->timelinePosition = 0.0f;
            else if (v < 0.0f && state->timelinePosition < 0.0f)
                state->timelinePosition = lastTime;
        }
        instance = next;
    }
}
