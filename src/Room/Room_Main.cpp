/*
 * Keeps the table of rooms with a matching table of names, the play order, and the last instance
 * and tile ids handed out. Loading fills the table from the data file; the order and id counters
 * are set afterwards, because finding the highest instance id means scanning the loaded rooms.
 * Rooms added at run time go on the end, so existing indices keep their meaning until the table is
 * freed. The table owns its rooms, and the current room pointer is cleared or redirected when its
 * room is deleted. The instance and pending lists at the end refer to instances without owning
 * them.
 */
#include "Room/Room_Main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Room/Room_State.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Draw.h"

CRoom* g_CurrentRoom = nullptr;
int32_t g_CurrentRoomIndex = -1;
// A second name for g_RoomChangeCode, not a copy: a write through either is seen by both.
int32_t& g_NewRoom = g_RoomChangeCode;
int32_t g_InstancesDestroyedCount = 0;

namespace {
// Heap copy of the play order, holding room indices; null exactly when the count is 0.
int32_t* g_RoomOrder = nullptr;
int32_t g_RoomOrderCount = 0;

// The room table and the names, in step.
cARRAY_STRUCTURE<CRoom*> g_Rooms;
cARRAY_STRUCTURE<char*> g_RoomNames;
// Slots below this count exist in both arrays, but a room slot may be null, so callers test the
// pointer as well as the range.
int32_t g_RoomCount = 0;

// The last id handed out, not the next free one: with 100 here, the next instance gets 101.
int32_t g_LastInstanceId = 0;
int32_t g_LastTileId = 0;

// Deletes the rooms and names and leaves an empty table. It also works on a partly filled table,
// which Room_Load relies on when a room fails to read.
void FreeTable()
{
    for (int32_t i = 0; i < g_RoomCount; ++i) {
        if (g_Rooms[i] != nullptr) {
            // Without this the current room pointer would outlive the room it names.
            if (g_CurrentRoom == g_Rooms[i])
                g_CurrentRoom = nullptr;
            delete g_Rooms[i];
        }
        MM_FREE(g_RoomNames[i]);
    }
    g_Rooms.SetLength(0);
    g_RoomNames.SetLength(0);
    g_RoomCount = 0;
}

// Appends a room and its name; the new index, or -1 when the table cannot grow (room freed).
int32_t AppendRoom(CRoom* room)
{
    const int32_t index = g_RoomCount;
    // Both arrays grow before anything is stored, and the count rises last, so a refused growth
    // leaves the visible table as it was.
    if (!g_Rooms.SetLength(index + 1) || !g_RoomNames.SetLength(index + 1)) {
        delete room;
        return -1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "__newroom%d", index);
    room->SetName(name);
    g_Rooms[index] = room;
    // The name table has its own copy, separate from the room's, and FreeTable releases it.
    g_RoomNames[index] = String_Duplicate(name);
    g_RoomCount = index + 1;
    return index;
}
} // namespace

void Room_SetOrder(const int32_t* order, int32_t count)
{
    // The old order is freed first, so the argument must not point into g_RoomOrder. A null or
    // empty argument, or a refused allocation, leaves no order at all.
    MM_FREE(g_RoomOrder);
    g_RoomOrder = nullptr;
    g_RoomOrderCount = 0;
    if (order == nullptr || count <= 0)
        return;
    g_RoomOrder = static_cast<int32_t*>(MM_ALLOC(static_cast<size_t>(count) * sizeof(int32_t), false));
    if (g_RoomOrder == nullptr)
        return;
    std::memcpy(g_RoomOrder, order, static_cast<size_t>(count) * sizeof(int32_t));
    g_RoomOrderCount = count;
}

bool Room_LoadOrder()
{
    // The header parser checked that the order fits inside the header chunk.
    const uint32_t count = g_HeaderRead ? g_GameHeader.roomOrderCount : 0;
    int32_t* order = count > 0 ? static_cast<int32_t*>(MM_ALLOC(count * sizeof(int32_t), false)) : nullptr;
    if (count > 0 && order == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        order[i] = DataFile_GetRoomOrder(i);
    Room_SetOrder(order, static_cast<int32_t>(count));
    MM_FREE(order);
    // The header names the last id the rooms use; a header that names less would hand out ids
    // the rooms' own instances take when their room starts, so the counter starts past both.
    int32_t lastInstanceId = g_HeaderRead ? static_cast<int32_t>(g_GameHeader.lastInstanceId) : 0;
    // For example, a header value of 500 and a stored instance with id 520 give 520, so the next
    // new instance gets 521. Empty room slots are skipped.
    for (int32_t r = 0; r < Room_GetCount(); ++r)
        if (const CRoom* room = Room_GetByIndex(r))
            for (int32_t i = 0; i < room->m_storedInstanceCount; ++i)
                lastInstanceId = std::max(lastInstanceId, room->m_storedInstances[i].id);
    Room_SetLastInstanceId(lastInstanceId);
    Room_SetLastTileId(g_HeaderRead ? static_cast<int32_t>(g_GameHeader.lastTileId) : 0);
    return true;
}

bool Room_Prepare()
{
    Room_LoadOrder();
    return true;
}

int32_t Room_GetFirst() { return g_RoomOrderCount > 0 ? g_RoomOrder[0] : -1; }
int32_t Room_GetLast() { return g_RoomOrderCount > 0 ? g_RoomOrder[g_RoomOrderCount - 1] : -1; }

int32_t Room_GetNext(int32_t index)
{
    // Searches from the back, starting at the last entry but one because the final entry has no
    // successor. When a room is listed twice the later place counts: in 3, 5, 3, 7 the room after
    // 3 is 7. The last room, or one not in the order, gives -1.
    for (int32_t p = g_RoomOrderCount - 2; p >= 0; --p) {
        if (g_RoomOrder[p] == index)
            return g_RoomOrder[p + 1];
    }
    return -1;
}

int32_t Room_GetPrevious(int32_t index)
{
    // Starts at the second entry, since the first has no predecessor. In 3, 5, 3, 7 the room
    // before 3 is 5, from its second place.
    for (int32_t p = 1; p < g_RoomOrderCount; ++p) {
        if (g_RoomOrder[p] == index)
            return g_RoomOrder[p - 1];
    }
    return -1;
}

void Room_Init()
{
    FreeTable();
    Room_SetOrder(nullptr, 0);
}

bool Room_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    FreeTable();
    if (body == nullptr || length < 4) {
        g_DebugConsole->Output("Data file is damaged: the ROOM chunk of %u bytes holds no room count\n", length);
        return false;
    }
    const uint32_t count = DataFile_U32(body);
    // Dividing the space left, rather than multiplying the count, keeps a huge count from
    // overflowing. A chunk of 12 bytes has room for 2 offsets after the count.
    if (count > (length - 4) / 4) {
        g_DebugConsole->Output("Data file is damaged: the ROOM chunk's %u room offsets do not fit in %u bytes\n", count,
                               length);
        return false;
    }
    if (!g_Rooms.SetLength(static_cast<int32_t>(count)) || !g_RoomNames.SetLength(static_cast<int32_t>(count))) {
        g_DebugConsole->Output("Out of memory reading %u rooms\n", count);
        return false;
    }
    // Every slot is nulled before the count is published, so FreeTable can clean up if a later
    // room fails.
    for (uint32_t i = 0; i < count; ++i) {
        g_Rooms[static_cast<int32_t>(i)] = nullptr;
        g_RoomNames[static_cast<int32_t>(i)] = nullptr;
    }
    g_RoomCount = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = DataFile_U32(body + 4 + 4 * i);
        // A zero offset leaves an empty slot, so the rooms after it keep their indices.
        if (at == 0)
            continue;
        auto* room = new CRoom();
        if (!room->LoadFromData(image, imageSize, at)) {
            g_DebugConsole->Output("Data file is damaged: room %u could not be read\n", i);
            delete room;
            FreeTable();
            return false;
        }
        g_Rooms[static_cast<int32_t>(i)] = room;
        g_RoomNames[static_cast<int32_t>(i)] = String_Duplicate(room->m_name);
    }
    // The cameras made so far (the default camera and the rooms' view cameras) belong to the data
    // file: cameras made later never take their slots, and room ends never destroy them.
    g_CameraManager.SetSearchStart(g_CameraManager.Count());
    return true;
}

void Room_ResetForLoading()
{
    Room_Init();
    // The old cameras go before the default one is made, otherwise it would be destroyed with
    // them.
    g_CameraManager.DestroyAll();
    Camera_ClearCache();
    Camera_CreateDefault();
    RoomDraw_Reset();
}

bool Room_RegisterChunkReader()
{
    return DataFile_RegisterChunkReader("ROOM", {Room_Load, Room_ResetForLoading, Room_Free});
}

void Room_Free()
{
    g_CurrentRoom = nullptr;
    FreeTable();
    Room_SetOrder(nullptr, 0);
}

int32_t Room_GetCount() { return g_RoomCount; }

// Null for an index out of range and for an empty slot alike; the other lookups build on this
// single check.
CRoom* Room_GetByIndex(int32_t index) { return index >= 0 && index < g_RoomCount ? g_Rooms[index] : nullptr; }

bool Room_Exists(int32_t index) { return Room_GetByIndex(index) != nullptr; }

const char* Room_GetName(int32_t index)
{
    return Room_Exists(index) && g_RoomNames[index] != nullptr ? g_RoomNames[index] : "<undefined>";
}

// Matches case exactly; the lowest index wins when names repeat.
int32_t Room_Find(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < g_RoomCount; ++i) {
        if (g_Rooms[i] != nullptr && g_RoomNames[i] != nullptr && std::strcmp(g_RoomNames[i], name) == 0)
            return i;
    }
    return -1;
}

int32_t Room_Add()
{
    auto* room = new CRoom();
    room->m_hasSource = true; // an empty stored instance and tile list of its own
    return AppendRoom(room);
}

// The copy gets a generated name from its new index, not the source's name.
int32_t Room_Duplicate(int32_t source)
{
    CRoom* from = Room_GetByIndex(source);
    if (from == nullptr)
        return -1;
    auto* room = new CRoom();
    room->CopyFrom(from, false);
    return AppendRoom(room);
}

bool Room_Assign(int32_t index, int32_t source)
{
    CRoom* target = Room_GetByIndex(index);
    CRoom* from = Room_GetByIndex(source);
    if (target == nullptr || from == nullptr)
        return false;
    // Assigning a room to itself succeeds without replacing the object.
    if (target == from)
        return true;
    // The copy keeps the stored instances as stored instances: they come alive when the room
    // starts, not in an asset that no step runs.
    auto* room = new CRoom();
    // The copy is complete before the target is deleted, and it takes the target's name, so the
    // entry in the name table still matches. The index stays the same, but pointers to the old
    // room object become invalid.
    room->CopyFrom(from, false);
    room->SetName(target->m_name);
    if (g_CurrentRoom == target)
        g_CurrentRoom = room;
    delete target;
    g_Rooms[index] = room;
    return true;
}

void Room_SetLastInstanceId(int32_t id) { g_LastInstanceId = id; }
void Room_SetLastTileId(int32_t id) { g_LastTileId = id; }
int32_t Room_GetLastInstanceId() { return g_LastInstanceId; }
int32_t Room_GetLastTileId() { return g_LastTileId; }
int32_t Room_NextInstanceId() { return ++g_LastInstanceId; }
int32_t Room_NextTileId() { return ++g_LastTileId; }

void Room_Goto(int32_t index)
{
    // A missing room stores kRoomGotoQuit in place of the index and leaves the transition kind
    // alone.
    if (!Room_Exists(index)) {
        g_NewRoom = kRoomGotoQuit;
        Runtime_ReportError("Unexisting room number: %d", index);
        return;
    }
    g_NewRoom = index;
    g_TransitionKind = 0;
}
CInstancePendingList g_ObjectChangeList;
CInstancePendingList g_ActivationList;

void InstanceList::Append(CInstance* instance)
{
    if (instance == nullptr)
        return;
    // An instance belongs to one list at a time. Unlinking comes before tail is read, so appending
    // an instance already in this list moves it to the end.
    if (instance->m_roomList != nullptr)
        instance->m_roomList->Unlink(instance);
    instance->m_roomPrevious = tail;
    instance->m_roomNext = nullptr;
    if (tail != nullptr)
        tail->m_roomNext = instance;
    else
        head = instance;
    tail = instance;
    instance->m_roomList = this;
    ++count;
}

// Keeps the list in ascending depth, searching from the tail. Equal depths keep insertion order:
// with keys 0, 10, 20, a new instance of depth 10 lands between 10 and 20.
void InstanceList::InsertByDepth(CInstance* instance)
{
    if (instance == nullptr)
        return;
    if (instance->m_roomList != nullptr)
        instance->m_roomList->Unlink(instance);
    const float depth = instance->m_depth;
    CInstance* before = tail;
    // Compares the depth recorded at insertion, not the live m_depth, so changing an instance's
    // depth does not disturb the order until it is inserted again.
    while (before != nullptr && before->m_depthKey > depth)
        before = before->m_roomPrevious;
    instance->m_roomPrevious = before;
    instance->m_roomNext = before != nullptr ? before->m_roomNext : head;
    if (instance->m_roomNext != nullptr)
        instance->m_roomNext->m_roomPrevious = instance;
    else
        tail = instance;
    if (before != nullptr)
        before->m_roomNext = instance;
    else
        head = instance;
    instance->m_depthKey = depth;
    instance->m_roomList = this;
    ++count;
}

void InstanceList::Unlink(CInstance* instance)
{
    // Does nothing for an instance held by another list, whose links and count must not be altered
    // from here.
    if (instance == nullptr || instance->m_roomList != this)
        return;
    if (instance->m_roomPrevious != nullptr)
        instance->m_roomPrevious->m_roomNext = instance->m_roomNext;
    else
        head = instance->m_roomNext;
    if (instance->m_roomNext != nullptr)
        instance->m_roomNext->m_roomPrevious = instance->m_roomPrevious;
    else
        tail = instance->m_roomPrevious;
    instance->m_roomPrevious = nullptr;
    instance->m_roomNext = nullptr;
    instance->m_roomList = nullptr;
    --count;
}

bool CInstancePendingList::Add(CInstance* instance)
{
    // Capacity goes 0, 8, 16, 32. On a refused growth the instance is not added. Duplicates are
    // accepted.
    if (m_count == m_items.Length() && !m_items.SetLength(m_count < 8 ? 8 : m_count * 2))
        return false;
    m_items[m_count++] = instance;
    return true;
}

// Removes every occurrence by shifting the kept entries down in place; their order holds and the
// capacity stays for reuse. Positions change, so an index held across this call may name another
// instance.
void CInstancePendingList::Remove(CInstance* instance)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_items[i] != instance)
            m_items[kept++] = m_items[i];
    }
    m_count = kept;
}

void CInstancePendingList::Clear()
{
    m_items.SetLength(0);
    m_count = 0;
}
