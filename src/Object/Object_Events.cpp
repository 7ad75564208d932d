/*
 * Runs object events on instances and builds the tables that tell which objects answer which
 * event. A request passes the room checks, is resolved to an event record through the object's
 * map, and runs its code while the event globals describe it; those globals are what an inherited
 * call reads to find the next ancestor. Separately, the object definitions are scanned into
 * per-event lists and collision pairs, which passes use to reach just the listening objects. The
 * lists are snapshots, so they must be rebuilt after object events change. Event records are owned
 * here and outlive the maps' use of them until the final free.
 */
#include "Object/Object_Events.h"

#include <cstring>

#include "Code/Code_Block.h"
#include "Code/Code_Error.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Listeners.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Header.h"
#include "VM/VM.h"

int32_t g_EventType = 0;
int32_t g_EventNumber = 0;
// Index of the object that defined the running event, which for an inherited event is an ancestor
// of the instance's own object.
int32_t g_EventObject = 0;
// Number of events now nested inside one another; PerformEvent refuses to go beyond
// kEventMaxDepth.
int32_t g_EventDepth = 0;
bool g_ArgumentRelative = false;
int32_t g_RoomChangeCode = kRoomChangeNone;

namespace {

// Optional hook; while it is null, the room counts as not persistent during a room change.
RoomPersistentFn s_roomPersistent = nullptr;

// ---- Event records -------------------------------------------------------------------------------

// Every record made by Event_New, freed at shutdown.
CEvent** s_events = nullptr;
int32_t s_eventCount = 0;
int32_t s_eventCapacity = 0;

// ---- Event-to-object lists -----------------------------------------------------------------------

struct ObjectList
{
    int32_t* objects;
    int32_t count;
    int32_t capacity;
};
// Static storage starts zeroed, so the first append to a list sees count 0 equal to capacity 0 and
// allocates.
ObjectList s_lists[EVENT_TYPE_COUNT][kEventSubNumberCount];
constexpr int32_t kListGrowth = 5;

ObjectPair* s_pairs = nullptr;
int32_t s_pairCount = 0;
int32_t s_pairCapacity = 0;

// Bit 57 of the header's option word: collision pairs are wanted without physics objects.
constexpr uint64_t kOptionCollisionPairs = 1ull << 57;

// Grows by kListGrowth slots when full, so capacity goes 0, 5, 10. If growing fails, the list
// keeps its old array, count and capacity and the answer is false.
bool ListAppend(ObjectList* list, int32_t object)
{
    if (list->count == list->capacity) {
        void* grown = MM_REALLOC(list->objects, static_cast<size_t>(list->capacity + kListGrowth) * sizeof(int32_t));
        if (grown == nullptr)
            return false;
        list->objects = static_cast<int32_t*>(grown);
        list->capacity += kListGrowth;
    }
    list->objects[list->count++] = object;
    return true;
}

// Stores a pair with the lower index first, so that both directions of a collision share one
// entry: (7, 3) becomes (3, 7), and a later (3, 7) is found and dropped. The search is linear over
// the pairs so far.
void PairAppend(int32_t i, int32_t j)
{
    const int32_t first = i < j ? i : j;
    const int32_t second = i < j ? j : i;
    for (int32_t k = 0; k < s_pairCount; ++k) {
        if (s_pairs[k].first == first && s_pairs[k].second == second)
            return;
    }
    if (s_pairCount == s_pairCapacity) {
        void* grown = MM_REALLOC(s_pairs, static_cast<size_t>(s_pairCapacity + kListGrowth) * sizeof(ObjectPair));
        if (grown == nullptr)
            return;
        s_pairs = static_cast<ObjectPair*>(grown);
        s_pairCapacity += kListGrowth;
    }
    s_pairs[s_pairCount++] = {first, second, Object_GetByIndex(first), Object_GetByIndex(second), 1};
}

// The highest sub-number listed for a type, or -1 when the type is not listed.
int32_t LastListedSubNumber(int32_t type)
{
    // The result is inclusive: 12 for alarms means sub-numbers 0 to 12 are scanned. Each value
    // must stay below kEventSubNumberCount because it indexes s_lists, and -1 makes the scan loop
    // run zero times.
    switch (type) {
    case EVENT_CREATE:
    case EVENT_DESTROY:
    case EVENT_PRECREATE: return 0;
    case EVENT_ALARM: return 12;
    case EVENT_STEP: return 16;
    case EVENT_KEYBOARD:
    case EVENT_MOUSE:
    case EVENT_OTHER:
    case EVENT_KEYPRESS:
    case EVENT_KEYRELEASE:
    case EVENT_GESTURE: return 128;
    case EVENT_DRAW: return 77;
    default: return -1;
    }
}

// Restores the event globals and the depth when an event ends, however it ends.
class EventScope
{
public:
    // Saves the outer event's globals before overwriting them. The depth is not raised here
    // although the destructor lowers it, so the caller must increment it first.
    EventScope(int32_t type, int32_t subNumber, int32_t owner)
        : m_type(g_EventType), m_number(g_EventNumber), m_object(g_EventObject)
    {
        g_EventType = type;
        g_EventObject = owner;
        g_EventNumber = subNumber;
    }
    ~EventScope()
    {
        --g_EventDepth;
        g_EventType = m_type;
        g_EventNumber = m_number;
        g_EventObject = m_object;
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    int32_t m_type;
    int32_t m_number;
    int32_t m_object;
};

// Restores argument_relative when an event's code ends.
class ArgumentRelativeScope
{
public:
    // Saved and restored by scope, so the caller's value also comes back when the code leaves by
    // an exception.
    ArgumentRelativeScope() : m_saved(g_ArgumentRelative) { g_ArgumentRelative = false; }
    ~ArgumentRelativeScope() { g_ArgumentRelative = m_saved; }
    ArgumentRelativeScope(const ArgumentRelativeScope&) = delete;
    ArgumentRelativeScope& operator=(const ArgumentRelativeScope&) = delete;

private:
    bool m_saved;
};

} // namespace

// ---- Event records -------------------------------------------------------------------------------

CEvent::~CEvent() { delete m_code; }

// Replaces any earlier code block. The pointer is cleared between delete and new, so it never
// refers to the freed block if the allocation throws. A negative index leaves the event without
// code.
void CEvent::CreateCode(int32_t codeIndex)
{
    delete m_code;
    m_code = nullptr;
    if (codeIndex >= 0 && (Code_HasCodeChunk() || Code_IsCompiledMode()))
        m_code = new CCode(codeIndex, 0);
}

bool CEvent::Execute(CInstance* self, CInstance* other)
{
    ArgumentRelativeScope relative;
    RValue result = RValue_MakeUndefined();
    bool done = false;
    try {
        done = Code_ExecuteChecked(self, other, m_code, &result, 1);
    } catch (...) {
        RValue_Free(&result);
        throw;
    }
    RValue_Free(&result);
    return done;
}

// The array grows before the record is made, so a failed growth returns null with no record left
// unowned. Capacity runs 64, 128, 256 and so on.
CEvent* Event_New(int32_t owner, int32_t codeIndex)
{
    if (s_eventCount == s_eventCapacity) {
        const int32_t capacity = s_eventCapacity > 0 ? s_eventCapacity * 2 : 64;
        void* grown = MM_REALLOC(s_events, static_cast<size_t>(capacity) * sizeof(CEvent*));
        if (grown == nullptr)
            return nullptr;
        s_events = static_cast<CEvent**>(grown);
        s_eventCapacity = capacity;
    }
    auto* event = new CEvent(owner, nullptr);
    event->CreateCode(codeIndex);
    s_events[s_eventCount++] = event;
    return event;
}

// Object maps hold plain pointers to these records, so no event may be looked up through them
// afterwards.
void Event_FreeAll()
{
    for (int32_t i = 0; i < s_eventCount; ++i)
        delete s_events[i];
    MM_FREE(s_events);
    s_events = nullptr;
    s_eventCount = 0;
    s_eventCapacity = 0;
}

// ---- Dispatch ------------------------------------------------------------------------------------

void Event_SetRoomPersistentQuery(RoomPersistentFn query) { s_roomPersistent = query; }

// Looks the event up in the map of objectIndex, which need not be the object of self: an inherited
// call passes an ancestor's index. Room state is not checked here; that is left to
// Event_PerformChecked.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subNumber)
{
    if (!EventMap::AnyMayHave(type, subNumber))
        return;
    // The instance's own definition when the event is its object's (the usual case), without a
    // search of the object table.
    const CObjectDef* object = self != nullptr && self->m_objectIndex == objectIndex && self->m_objectDef != nullptr
                                   ? self->m_objectDef
                                   : Object_GetByIndex(objectIndex);
    if (object == nullptr)
        return;
    CEvent* event = object->GetEvent(type, subNumber);
    if (event == nullptr)
        return;
    // Tested before the increment, so at most kEventMaxDepth events are nested; the next one is
    // reported and not run.
    if (g_EventDepth >= kEventMaxDepth) {
        Runtime_ReportError(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    // Paired with the decrement in the scope's destructor, so nothing that can return or throw may
    // come between these two lines.
    ++g_EventDepth;
    // The owner comes from the record, not from objectIndex, so Event_CallInherited continues from
    // the object that really defined the code.
    EventScope scope(type, subNumber, event->m_owner);
    event->Execute(self, other);
}

void Event_PerformChecked(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subNumber)
{
    // No object has ever had the event (the animation end of every sprite, passes nobody
    // listens to): nothing can answer it.
    if (!EventMap::AnyMayHave(type, subNumber))
        return;
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    // Clean-up still runs while a room change is pending, and is held back only once an error has
    // happened.
    if (type == EVENT_CLEANUP) {
        if (g_ErrorHappened)
            return;
    } else if (g_RoomChangeCode != kRoomChangeNone) {
        // With a room change pending, an event needs a persistent instance or a persistent room,
        // and must also be one of the five types tested below.
        const bool persistent = (self != nullptr && (self->m_instanceFlags & INSTANCE_PERSISTENT) != 0) ||
                                (s_roomPersistent != nullptr && s_roomPersistent(room));
        if (!persistent)
            return;
        if (type != EVENT_CREATE && type != EVENT_PRECREATE && type != EVENT_DESTROY && type != EVENT_ALARM &&
            type != EVENT_OTHER)
            return;
    }
    PerformEvent(self, other, objectIndex, type, subNumber);
}

// Ends a script exception at this instance, so a caller looping over instances can go on to the
// next if the handler returns.
void Event_PerformForInstance(CInstance* instance, CInstance* other, int32_t type, int32_t subNumber)
{
    if (instance == nullptr)
        return;
    try {
        Event_PerformChecked(instance, other, instance->m_objectIndex, type, subNumber);
    } catch (const ZVKZLException& exception) {
        VM_UnhandledException(exception.Value());
    }
}

void Event_PerformForAll(int32_t type, int32_t subNumber)
{
    if (g_RoomChangeCode != kRoomChangeNone || g_CurrentRoom == nullptr)
        return;
    const VMRunBatch batch;
    for (CInstance* instance = g_CurrentRoom->m_active.head; instance != nullptr;) {
        // Read before the event runs, because the event's code may change this instance's place in
        // the room list.
        CInstance* next = instance->m_roomNext;
        // The room change code is tested again for each instance, so a change requested by one
        // event also restricts the instances after it.
        if ((instance->m_instanceFlags & kInstanceNotLive) == 0)
            Event_PerformChecked(instance, instance, instance->m_objectIndex, type, subNumber);
        instance = next;
    }
}

// Starts from the owner of the running event, not from the instance's object. Say C inherits from
// B and B from A, and C uses B's event: g_EventObject is B, so A's event runs next. Starting from
// C would find B's event again and recurse up to the depth limit.
void Event_CallInherited(CInstance* self, CInstance* other)
{
    const CObjectDef* object = Object_GetByIndex(g_EventObject);
    if (object == nullptr)
        return;
    const int32_t parent = object->m_parentIndex;
    if (Object_Exists(parent))
        Event_PerformChecked(self, other, parent, g_EventType, g_EventNumber);
}

// ---- Event-to-object lists -----------------------------------------------------------------------

void ObjectLists_Build()
{
    const int32_t count = g_ObjectSlotCount;
    // A type needs an entry here and a range in LastListedSubNumber to get lists; other types stay
    // empty there, though PerformEvent can still run their events.
    static constexpr int32_t kListedTypes[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 13, 14};
    for (int32_t type : kListedTypes) {
        // Only the counts are reset; the arrays are kept and refilled.
        for (ObjectList& list : s_lists[type])
            list.count = 0;
        const int32_t last = LastListedSubNumber(type);
        for (int32_t sub = 0; sub <= last; ++sub) {
            // Objects are visited in rising index order, so each list is sorted and holds an
            // object once.
            for (int32_t i = 0; i < count; ++i) {
                const CObjectDef* object = Object_GetByIndex(i);
                if (object != nullptr && object->GetEvent(type, sub) != nullptr)
                    ListAppend(&s_lists[type][sub], i);
            }
        }
    }
    for (ObjectList& list : s_lists[EVENT_COLLISION])
        list.count = 0;

    // Pairs are recorded when the header option asks for them or at least one object uses physics;
    // the loop stops at the first such object.
    bool pairs = g_HeaderRead && (g_GameHeader.optionWord & kOptionCollisionPairs) != 0;
    for (int32_t i = 0; i < count && !pairs; ++i) {
        const CObjectDef* object = Object_GetByIndex(i);
        pairs = object != nullptr && object->m_usesPhysics;
    }
    s_pairCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        CObjectDef* object = Object_GetByIndex(i);
        if (object == nullptr)
            continue;
        int32_t position = 0;
        int64_t key;
        while (const auto* entry = object->m_events.NextUsed(&position, &key)) {
            (void)entry;
            if (EventMap::TypeOf(key) != EVENT_COLLISION)
                continue;
            // A collision event's sub-number is the index of the object collided with.
            const int32_t j = EventMap::SubNumberOf(key);
            CObjectDef* target = j < count ? Object_GetByIndex(j) : nullptr;
            if (target == nullptr)
                continue;
            if (pairs)
                PairAppend(i, j);
            // Both sides are flagged even when pairs are not recorded, since the target may have
            // no collision event of its own.
            object->m_flags |= OBJDEF_COLLISION_EVENTS;
            target->m_flags |= OBJDEF_COLLISION_EVENTS;
        }
    }
}

// Leaves everything zeroed, so the lists can be built again afterwards.
void ObjectLists_Free()
{
    for (auto& type : s_lists) {
        for (ObjectList& list : type) {
            MM_FREE(list.objects);
            list = {nullptr, 0, 0};
        }
    }
    MM_FREE(s_pairs);
    s_pairs = nullptr;
    s_pairCount = 0;
    s_pairCapacity = 0;
}

int32_t ObjectLists_Count(int32_t type, int32_t subNumber)
{
    if (type < 0 || type >= EVENT_TYPE_COUNT || subNumber < 0 || subNumber >= kEventSubNumberCount)
        return 0;
    return s_lists[type][subNumber].count;
}

// Null for an empty list or an out-of-range event. The pointer holds only until the next build or
// free, as growth may move the array.
const int32_t* ObjectLists_Get(int32_t type, int32_t subNumber)
{
    return ObjectLists_Count(type, subNumber) > 0 ? s_lists[type][subNumber].objects : nullptr;
}

int32_t ObjectLists_PairCount() { return s_pairCount; }

// Only the first ObjectLists_PairCount() entries are valid; the array may be null while there are
// none.
const ObjectPair* ObjectLists_Pairs() { return s_pairs; }

// Each accepted instance is both self and other of its event. A null accept takes them all, and
// user is handed to accept unchanged.
void Event_PerformPass(int32_t type, int32_t subNumber, bool (*accept)(CInstance*, void*), void* user)
{
    const VMRunBatch batch;
    ObjectLists_ForEachListener(type, subNumber, Instance_TakePassMark(), [&](CInstance* instance) {
        if (accept == nullptr || accept(instance, user))
            Event_PerformForInstance(instance, instance, type, subNumber);
    });
}
