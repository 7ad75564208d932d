// One physics step of a room's world through the game step's entry (CPhysicsWorld::Update at 60
// steps a second): a thousand boxes piled in a walled pit (sleeping off, so every body stays in
// the solver), and ten thousand particles poured into a closed box.

#include <benchmark/benchmark.h>

#include <vector>

#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_EventMap.h"
#include "Object/Object_Events.h"
#include "Physics/Physics_Particles.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Main.h"

namespace {

struct Scene
{
    CRoom room;
    std::vector<CInstance*> instances;

    Scene()
    {
        Object_Add(0, "obj_bench_body", -1);
        Object_GetByIndex(0)->m_events.Insert(EventMap_Key(EVENT_COLLISION, 0), Event_New(0, -1));
        ObjectLists_Build();
        room.m_physicsEnabled = true;
        room.m_pixelsToMetres = 0.1f;
        room.m_speed = 60;
        room.m_gravityY = 10;
        g_CurrentRoom = &room;
        Physics_CreateRoomWorld(&room);
    }
    ~Scene()
    {
        for (CInstance* instance : instances) {
            if (CPhysicsBody* binding = Physics_BodyOf(instance)) {
                instance->m_physicsBody = nullptr;
                binding->m_world->DestroyBody(binding);
            }
            delete instance;
        }
        Physics_DeleteRoomWorld(&room);
        g_CurrentRoom = nullptr;
        ObjectLists_Free();
        Object_FreeAll();
    }
    CPhysicsWorld* World() { return room.m_physicsWorld; }

    // An instance at (x, y) pixels with a box of half extents (hw, hh) pixels at an offset.
    CInstance* Box(float x, float y, float hw, float hh, float density, float ox = 0, float oy = 0,
                   CInstance* onto = nullptr)
    {
        CInstance* instance = onto;
        if (instance == nullptr) {
            instance = new CInstance(x, y, 0, 0);
            instances.push_back(instance);
        }
        PhysicsFixture fixture;
        PhysicsFixture_SetBox(&fixture, hw * 0.1f, hh * 0.1f);
        fixture.density = density;
        World()->BindFixture(&fixture, instance, ox, oy, false);
        return instance;
    }

    // A closed box of four walls around (x, y), half extents (hw, hh) pixels inside.
    void Walls(float x, float y, float hw, float hh)
    {
        CInstance* walls = Box(x, y + hh + 10, hw + 20, 10, 0);
        Box(0, 0, hw + 20, 10, 0, 0, -2 * hh - 20, walls);
        Box(0, 0, 10, hh + 20, 0, -hw - 10, -hh - 10, walls);
        Box(0, 0, 10, hh + 20, 0, hw + 10, -hh - 10, walls);
    }
};

void BM_Physics_BoxPile(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    Scene scene;
    scene.World()->World()->SetAllowSleeping(false);
    scene.Walls(0, 0, 400, 400);
    for (int i = 0; i < count; ++i)
        scene.Box(-380 + static_cast<float>(i % 40) * 19, 380 - static_cast<float>(i / 40) * 19, 8, 8, 1);
    for (int i = 0; i < 60; ++i) // a second of falling first
        scene.World()->Update(60, false);
    for (auto _ : state)
        scene.World()->Update(60, false);
    state.counters["bodies"] = count;
}
BENCHMARK(BM_Physics_BoxPile)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Physics_Particles(benchmark::State& state)
{
    Scene scene;
    scene.Walls(0, 0, 200, 200);
    CPhysicsParticles* particles = scene.World()->Particles();
    particles->m_radius = 0.1f; // 1 pixel
    const float stride = 0.75f * 2.0f * particles->m_radius;
    PhysicsParticleGroupDef& def = particles->m_def;
    def.shape = 2;
    def.halfWidth = def.halfHeight = 50.0f * stride; // 100 x 100 particles
    def.position.Set(0.0f, 0.0f);
    particles->CreateGroup();
    for (int i = 0; i < 60; ++i)
        scene.World()->Update(60, false);
    for (auto _ : state)
        scene.World()->Update(60, false);
    state.counters["particles"] = particles->Count();
    // Neighbours closer than a diameter, on average.
    const float d = 2.0f * particles->m_radius;
    int64_t pairs = 0;
    for (int32_t i = 0; i < particles->Count(); ++i)
        for (int32_t j = i + 1; j < particles->Count(); ++j)
            pairs += b2DistanceSquared(particles->m_position[i], particles->m_position[j]) < d * d ? 1 : 0;
    state.counters["neighbours"] = 2.0 * static_cast<double>(pairs) / particles->Count();
}
BENCHMARK(BM_Physics_Particles)->Unit(benchmark::kMillisecond);

} // namespace
