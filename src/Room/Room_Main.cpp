#include "Room/Room_Main.h"

#include <cstring>

#include "Code/Code_Error.h"
#include "Instance/Instance.h"
#include "Platform/MemoryManager.h"

CRoom* g_CurrentRoom = nullptr;
int32_t g_CurrentRoomIndex = -1;
int32_t g_NewRoom = kRoomGotoNone;

namespace {
int32_t* g_RoomOrder = nullptr;
int32_t g_RoomOrderCount = 0;
} // namespace

void Room_SetOrder(const int32_t* order, int32_t count)
{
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

int32_t Room_GetFirst() { return g_RoomOrderCount > 0 ? g_RoomOrder[0] : -1; }
int32_t Room_GetLast() { return g_RoomOrderCount > 0 ? g_RoomOrder[g_RoomOrderCount - 1] : -1; }

bool Room_Exists(int32_t index)
{
    for (int32_t i = 0; i < g_RoomOrderCount; ++i) {
        if (g_RoomOrder[i] == index)
            return true;
    }
    return false;
}

void Room_Goto(int32_t index)
{
    if (!Room_Exists(index)) {
        g_NewRoom = kRoomGotoQuit;
        Runtime_ReportError("Unexisting room number: %d", index);
        return;
    }
    g_NewRoom = index;
}
CInstancePendingList g_ObjectChangeList;
CInstancePendingList g_ActivationList;

void InstanceList::Append(CInstance* instance)
{
    if (instance == nullptr)
        return;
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

void InstanceList::Unlink(CInstance* instance)
{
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

CRoom::~CRoom()
{
    while (m_active.head != nullptr)
        m_active.Unlink(m_active.head);
    MM_FREE(m_caption);
    if (g_CurrentRoom == this)
        g_CurrentRoom = nullptr;
}

bool CInstancePendingList::Add(CInstance* instance)
{
    if (m_count == m_items.Length() && !m_items.SetLength(m_count < 8 ? 8 : m_count * 2))
        return false;
    m_items[m_count++] = instance;
    return true;
}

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
