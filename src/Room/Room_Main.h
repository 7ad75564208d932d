#pragma once
// The current room's active instance list and the step's two pending instance lists.
//
// Target -3 (all) of variable access and the with-iteration over all instances walk the
// current room's active list in order. Targets naming an object look, after the object's own
// list, at the instances whose object changed during the step (g_ObjectChangeList) and those
// activated during the step (g_ActivationList); both are applied at the end of the step.

#include <cstdint>

#include "Platform/cARRAY_STRUCTURE.h"

class CInstance;

// A doubly linked list threaded through the instances' room links.
struct InstanceList
{
    CInstance* head = nullptr;
    CInstance* tail = nullptr;
    int32_t count = 0;

    // Appends the instance (taken off any list it was on first).
    void Append(CInstance* instance);
    // Takes the instance off this list; nothing when it is not on it.
    void Unlink(CInstance* instance);
    // Inserts the instance (taken off any list it was on first) so that the list stays in
    // ascending depth: after the last instance whose depth key is at or below its depth, so
    // that among equal depths the newest is last. Its depth key becomes its depth.
    // (Instance/Instance.cpp)
    void InsertByDepth(CInstance* instance);
};

constexpr int32_t kRoomBackgroundCount = 8;
constexpr int32_t kRoomViewCount = 8;

// One of a room's eight old-style background slots.
struct RoomBackground
{
    bool visible = false;
    bool foreground = false;
    int32_t index = -1;
    float x = 0.0f;
    float y = 0.0f;
    bool htiled = false;
    bool vtiled = false;
    float hspeed = 0.0f;
    float vspeed = 0.0f;
    float xscale = 1.0f;
    float yscale = 1.0f;
    int32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
};

// One of a room's eight view slots.
struct RoomView
{
    bool visible = false;
    float viewX = 0.0f;
    float viewY = 0.0f;
    float viewWidth = 0.0f;
    float viewHeight = 0.0f;
    int32_t portX = 0;
    int32_t portY = 0;
    int32_t portWidth = 0;
    int32_t portHeight = 0;
    float angle = 0.0f;
    int32_t borderX = 0;
    int32_t borderY = 0;
    int32_t speedX = 0;
    int32_t speedY = 0;
    int32_t followed = -1; // object index or instance id
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};

class CRoom
{
public:
    ~CRoom();

    char* m_caption = nullptr; // owned
    int32_t m_speed = 30;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_persistent = false;
    uint32_t m_backgroundColour = 0; // 0xBBGGRR
    bool m_showBackgroundColour = false;
    RoomBackground m_backgrounds[kRoomBackgroundCount];
    bool m_viewsEnabled = false;
    RoomView m_views[kRoomViewCount];
    InstanceList m_active;
};

// The room the game is in (its index) and the pending room change: -1 none, a room index, or
// one of the markers below. The frame loop applies the change at the end of the step.
constexpr int32_t kRoomGotoNone = -1;
constexpr int32_t kRoomGotoQuit = -400;
extern int32_t g_CurrentRoomIndex;
extern int32_t g_NewRoom;

// The game's rooms in their play order (the header's room order).
void Room_SetOrder(const int32_t* order, int32_t count);
// The first and last room of the order; -1 without rooms.
int32_t Room_GetFirst();
int32_t Room_GetLast();
bool Room_Exists(int32_t index);
// Sets the pending room change; a number naming no room reports "Unexisting room number: "
// and makes the change the immediate quit.
void Room_Goto(int32_t index);

// The current room, or null before the first room.
extern CRoom* g_CurrentRoom;

// A growable array of instance pointers that does not own the instances.
class CInstancePendingList
{
public:
    int32_t Count() const { return m_count; }
    CInstance* At(int32_t index) const { return index >= 0 && index < m_count ? m_items[index] : nullptr; }
    bool Add(CInstance* instance);
    // Removes every entry of the instance, keeping the order of the others.
    void Remove(CInstance* instance);
    void Clear();

private:
    cARRAY_STRUCTURE<CInstance*> m_items;
    int32_t m_count = 0;
};

extern CInstancePendingList g_ObjectChangeList;
extern CInstancePendingList g_ActivationList;
