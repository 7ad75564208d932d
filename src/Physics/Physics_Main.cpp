// The physics module's place in the engine: what the game step and the instance services call
// (the shell's wiring plugs them in), and the physics family of the built-in table.

#include "Code/Code_Function.h"
#include "Instance/Instance.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Main.h"

bool Physics_StepRoomWorld(CRoom* room, bool anyOnPath)
{
    if (room == nullptr || room->m_physicsWorld == nullptr)
        return false;
    room->m_physicsWorld->Update(Physics_StepRate(room), anyOnPath);
    return true;
}

void Physics_DestroyInstanceBody(CInstance* instance, void* body)
{
    auto* binding = static_cast<CPhysicsBody*>(body);
    if (instance != nullptr && instance->m_physicsBody == body)
        instance->m_physicsBody = nullptr;
    if (binding != nullptr && binding->m_world != nullptr)
        binding->m_world->DestroyBody(binding);
}

void Physics_Reset()
{
    PhysicsFixture_DeleteAll();
    PhysicsJoint_RestartIds();
}

void Physics_Shutdown() { PhysicsFixture_DeleteAll(); }
