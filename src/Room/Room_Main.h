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
};

class CRoom
{
public:
    ~CRoom();

    char* m_caption = nullptr;
    int32_t m_speed = 30;
    int32_t m_width = 0;
    int32_t m_height = 0;
    InstanceList m_active;
};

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
