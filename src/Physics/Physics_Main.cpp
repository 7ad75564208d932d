// The physics module's place in the engine: the game step steps the current room's world,
// instances get and lose their bodies through the instance services, and the built-in table
// gets the physics family.

#include "Code/Code_Function.h"
#include "Instance/Instance.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"

namespace {

bool StepRoomWorld(CRoom* room, bool anyOnPath)
{
    if (room == nullptr || room->m_physicsWorld == nullptr)
        return false;
    room->m_physicsWorld->Update(Physics_StepRate(room), anyOnPath);
    return true;
}

void DestroyInstanceBody(CInstance* instance, void* body)
{
    auto* binding = static_cast<CPhysicsBody*>(body);
    if (instance != nullptr && instance->m_physicsBody == body)
        instance->m_physicsBody = nullptr;
    if (binding != nullptr && binding->m_world != nullptr)
        binding->m_world->DestroyBody(binding);
}

template <typename Fn, typename Ours>
void Unplug(Fn& hook, Ours ours)
{
    if (hook == ours)
        hook = nullptr;
}

} // namespace

void Physics_Install()
{
    PhysicsFixture_DeleteAll();
    PhysicsJoint_RestartIds();
    RunStepHooks step = Run_GetStepHooks();
    step.physicsStep = StepRoomWorld;
    Run_SetStepHooks(step);
    InstanceServices services = Instance_GetServices();
    services.physicsCreateBody = Physics_CreateObjectBody;
    services.physicsDestroyBody = DestroyInstanceBody;
    Instance_SetServices(services);
}

void Physics_Shutdown()
{
    PhysicsFixture_DeleteAll();
    RunStepHooks step = Run_GetStepHooks();
    Unplug(step.physicsStep, StepRoomWorld);
    Run_SetStepHooks(step);
    InstanceServices services = Instance_GetServices();
    Unplug(services.physicsCreateBody, Physics_CreateObjectBody);
    Unplug(services.physicsDestroyBody, DestroyInstanceBody);
    Instance_SetServices(services);
}

void Function_Physics_Register()
{
    Physics_RegisterBuiltins();
    Physics_RegisterParticleBuiltins();
}
