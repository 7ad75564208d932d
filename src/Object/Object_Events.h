#pragma once
// Event dispatch: every event an instance receives goes through Event_PerformChecked, which
// knows which events may run while a room change is pending, and PerformEvent, which finds the
// event in the object's map (own or inherited), limits nesting to 32 events and sets the event
// globals that scripts read. Also the event-to-object lists that the step passes walk.
//
// Event types: 0 create, 1 destroy, 2 alarm, 3 step, 4 collision, 5 keyboard, 6 mouse, 7 other,
// 8 draw, 9 key press, 10 key release, 11 trigger, 12 clean-up, 13 gesture, 14 pre-create.

#include <cstdint>

class CInstance;
class CRoom;

enum EventType : int32_t
{
    EVENT_CREATE = 0,
    EVENT_DESTROY = 1,
    EVENT_ALARM = 2,
    EVENT_STEP = 3,
    EVENT_COLLISION = 4,
    EVENT_KEYBOARD = 5,
    EVENT_MOUSE = 6,
    EVENT_OTHER = 7,
    EVENT_DRAW = 8,
    EVENT_KEYPRESS = 9,
    EVENT_KEYRELEASE = 10,
    EVENT_TRIGGER = 11,
    EVENT_CLEANUP = 12,
    EVENT_GESTURE = 13,
    EVENT_PRECREATE = 14,
    EVENT_TYPE_COUNT = 15,
    EVENT_TIMELINE_MOMENT = 100000, // event_type inside a timeline moment
};
constexpr int32_t kEventSubNumberCount = 256;
constexpr int32_t kEventMaxDepth = 32;

// The innermost running event (scripts read them as event_type, event_number, event_object).
extern int32_t g_EventType;
extern int32_t g_EventNumber;
extern int32_t g_EventObject;
// The number of events running inside each other; 0 when none runs.
extern int32_t g_EventDepth;
// The built-in variable argument_relative; false while an event's code runs.
extern bool g_ArgumentRelative;

// The pending room change (-1 none, a room index, -100 end, -200 restart, -400 quit).
extern int32_t g_RoomChangeCode;
constexpr int32_t kRoomChangeNone = -1;
// Whether a room is persistent; installed by the room module (without one no room is).
using RoomPersistentFn = bool (*)(const CRoom* room);
void Event_SetRoomPersistentQuery(RoomPersistentFn query);

// Performs the event for one instance inside a guard: a script exception raised by the event
// goes to the unhandled-exception handling (the game's handler, else the report that ends the
// process). Nothing for a null instance.
void Event_PerformForInstance(CInstance* instance, CInstance* other, int32_t type, int32_t subNumber);

// The per-event pass pattern: a pass mark, then for each object listening to (type, sub-number)
// in list order, each of its own instances in list order that is live and not newer than the
// mark, when `accept` (may be null) says yes, gets the event with itself as other.
void Event_PerformPass(int32_t type, int32_t subNumber, bool (*accept)(CInstance* instance, void* user) = nullptr,
                       void* user = nullptr);
// Performs the event for every live instance of the current room's active list, with the
// instance as self and other; nothing while a room change is pending or without a room. The next
// link is read before each event runs. Exceptions pass through.
void Event_PerformForAll(int32_t type, int32_t subNumber);
// The gate (no room; clean-up after a recorded error; a pending room change lets only create,
// pre-create, destroy, alarm and other of persistent instances or rooms through), then
// PerformEvent.
void Event_PerformChecked(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subNumber);
// Runs the event of the object (own or inherited) with the event globals set, at most 32 deep:
// the 33rd nested event reports "PerformEvent recursion depth failure - check for infinite loops,
// check objects for parenting" and does not run. The depth and the globals come back on every
// exit, also when an exception passes through.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subNumber);
// event_inherited: the running event of the parent of the object that defined it.
void Event_CallInherited(CInstance* self, CInstance* other);

// The event-to-object lists: for (type, sub-number) the object indices, ascending, that have
// the event. Collision events are not listed (their objects are marked 0x08 instead) and feed
// the object-pair list. Rebuilt at game start and after changes of events or parents.
void ObjectLists_Build();
void ObjectLists_Free();
int32_t ObjectLists_Count(int32_t type, int32_t subNumber);
// The array of ObjectLists_Count object indices (null when empty).
const int32_t* ObjectLists_Get(int32_t type, int32_t subNumber);

// One pair of objects joined by a collision event, lower index first.
struct ObjectPair
{
    int32_t first;
    int32_t second;
    class CObjectDef* firstObject;
    class CObjectDef* secondObject;
    int32_t active;
};
int32_t ObjectLists_PairCount();
const ObjectPair* ObjectLists_Pairs();
