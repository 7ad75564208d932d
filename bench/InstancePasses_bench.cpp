// The per-frame passes over a room's instances, per instance, in rooms of 10,000 and 50,000
// instances of one object that answers no event, all on one layer (the instances made one after
// another, as a room's are): the movement pass (friction, gravity, path, the move itself and the
// collision tree's dirty mark), the layer update over a layer of instances, the animation-end
// event every instance is asked for at each image wrap (no object has one), and the walk of the
// layer draw over the instance elements (flags, the instance's object events; no sprite is drawn).
// At 50,000 instances the records no longer fit the caches: these passes are paced by memory,
// which is what the layout of the instance record and the walks' prefetching address.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Base/Console.h"
#include "Code/Code_Variable.h"
#include "Code/Object.h"
#include "Collision/Collision_Tree.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Room/Room_Prefetch.h"

namespace {

constexpr int32_t kEventOther = EVENT_OTHER;
constexpr int32_t kAnimationEnd = 7;

class Scene
{
public:
    explicit Scene(int64_t count)
    {
        m_wasVersion2 = g_Version2Runtime;
        g_Version2Runtime = true;
        Variable_InitTables(0, 4);
        Object_Add(0, "mover", -1);
        Object_LinkParents();
        ObjectLists_Build();
        g_CurrentRoom = &m_room;
        m_layer = Room_CreateLayer(&m_room, 0, "Instances");
        for (int64_t i = 0; i < count; ++i) {
            auto* instance = new CInstance(float(i % 1280), float(i % 720), int32_t(100001 + i), 0);
            instance->m_hspeed = float(i % 9) - 4.0f;
            instance->m_vspeed = float(i % 7) - 3.0f;
            m_room.m_active.Append(instance);
            auto* holder = static_cast<CLayerInstanceElement*>(LayerElement_Alloc(LAYER_ELEMENT_INSTANCE));
            holder->instanceId = instance->m_id;
            holder->instance = instance;
            Room_AddElementToLayer(&m_room, m_layer, holder, false);
            m_instances.push_back(instance);
        }
    }

    ~Scene()
    {
        Room_TearDownAllElements(&m_room);
        while (m_layer->first != nullptr)
            Room_RemoveElement(&m_room, m_layer, m_layer->first, false);
        for (CInstance* instance : m_instances) {
            m_room.m_active.Unlink(instance);
            instance->Free();
        }
        g_CurrentRoom = nullptr;
        CollisionTree_Free();
        Object_FreeAll();
        ObjectLists_Free();
        ObjectPool_FreeAll();
        Variable_FreeTables();
        g_Version2Runtime = m_wasVersion2;
    }

    CRoom& Room() { return m_room; }
    CLayer* Layer() { return m_layer; }

private:
    CRoom m_room;
    CLayer* m_layer = nullptr;
    std::vector<CInstance*> m_instances;
    bool m_wasVersion2 = false;
};

void BM_MovementPass(benchmark::State& state)
{
    Scene scene(state.range(0));
    for (auto _ : state)
        Motion_StepInstances(&scene.Room());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MovementPass)->Arg(10000)->Arg(50000);

void BM_LayerUpdate(benchmark::State& state)
{
    Scene scene(state.range(0));
    for (auto _ : state)
        scene.Room().UpdateLayers();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayerUpdate)->Arg(10000)->Arg(50000);

void BM_UnansweredEvent(benchmark::State& state)
{
    Scene scene(state.range(0));
    for (auto _ : state) {
        for (CInstance* instance = scene.Room().m_active.head; instance != nullptr;) {
            CInstance* next = instance->m_roomNext;
            Instance_PrefetchStep(instance, next);
            Event_PerformForInstance(instance, instance, kEventOther, kAnimationEnd);
            instance = next;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnansweredEvent)->Arg(10000)->Arg(50000);

// The layer draw's walk without the drawing: each instance element's flags and whether its
// object has a draw event.
void BM_LayerDrawWalk(benchmark::State& state)
{
    Scene scene(state.range(0));
    for (auto _ : state) {
        int64_t drawn = 0;
        for (CLayerElement* element = scene.Layer()->first; element != nullptr;) {
            CLayerElement* next = element->next;
            Layer_PrefetchAhead(element, next);
            const CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance;
            if ((instance->m_instanceFlags & INSTANCE_VISIBLE) != 0 && instance->GetObjectDef() != nullptr &&
                !instance->GetObjectDef()->HasEvent(EVENT_DRAW, 0))
                drawn += instance->m_spriteIndex + int64_t(instance->m_imageIndex) + int64_t(instance->m_x);
            element = next;
        }
        benchmark::DoNotOptimize(drawn);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayerDrawWalk)->Arg(10000)->Arg(50000);

} // namespace
