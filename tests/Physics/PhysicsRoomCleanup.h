#pragma once
// What the physics fixtures undo after each case: every body of the room's active instances, the
// room's world and the fixture templates.

#include "Physics/Physics_World.h"
#include "Room/Room_Main.h"

inline void Physics_ClearTestRoom(CRoom* room)
{
    for (CInstance* instance = room->m_active.head; instance != nullptr; instance = instance->m_roomNext)
        if (CPhysicsBody* binding = Physics_BodyOf(instance)) {
            instance->m_physicsBody = nullptr;
            binding->m_world->DestroyBody(binding);
        }
    Physics_DeleteRoomWorld(room);
    PhysicsFixture_DeleteAll();
}
