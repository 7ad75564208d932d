// Collision: the collision event pass (tree upkeep for the instances that moved, the candidate
// searches and both events of every touching pair) and the placement queries place_meeting and
// instance_place, in rooms of 1,000, 10,000 and 50,000 instances of 16 x 16 pixels at a constant
// density (about one instance per 40 x 40 pixels, so a few percent touch a neighbour).
// A query's time should grow with the tree's height, the logarithm of the instance count. The
// work does (nodes entered and boxes tested); from 10,000 instances on the lower tree levels and
// the instances no longer fit the caches, so each such level and each candidate adds a wait on
// memory that the smaller rooms do not pay.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Code/Code_Block.h"
#include "Code/Code_Variable.h"
#include "Code/Object.h"
#include "Collision/Collision_Query.h"
#include "Sprite/Sprite_Collision.h"
#include "Collision/Collision_Tree.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Class.h"
#include "Object/Object_EventMap.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"

namespace {

RValue* NoOp(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

// Objects 0 ("ship", with a collision event against 1) and 1 ("rock", with one against 0).
class Scene
{
public:
    explicit Scene(int64_t count) : m_random(42)
    {
        Variable_InitTables(0, 4);
        static CompiledCodeEntry table[1] = {{"bench_collision_noop", NoOp, nullptr}};
        Code_SetCompiledTable(table, 1);
        Object_Add(0, "ship", -1);
        Object_Add(1, "rock", -1);
        Object_GetByIndex(0)->m_events.Insert(EventMap_Key(EVENT_COLLISION, 1), Event_New(0, 0));
        Object_GetByIndex(1)->m_events.Insert(EventMap_Key(EVENT_COLLISION, 0), Event_New(1, 0));
        Object_LinkParents();
        ObjectLists_Build();
        CollisionSprite sprite;
        sprite.bboxRight = 15;
        sprite.bboxBottom = 15;
        sprite.originX = 8;
        sprite.originY = 8;
        CollisionSprite_Define(0, sprite);
        g_CurrentRoom = &m_room;
        m_side = static_cast<float>(std::sqrt(static_cast<double>(count)) * 40.0);
        for (int64_t i = 0; i < count; ++i) {
            auto* instance = new CInstance(Coordinate(), Coordinate(), static_cast<int32_t>(100001 + i),
                                           static_cast<int32_t>(i % 2));
            instance->m_spriteIndex = 0;
            instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
            m_room.m_active.Append(instance);
            CollisionTree_AddInstance(instance);
            m_instances.push_back(instance);
        }
        HandleCollision();
    }

    ~Scene()
    {
        for (CInstance* instance : m_instances) {
            m_room.m_active.Unlink(instance);
            instance->Free();
        }
        g_CurrentRoom = nullptr;
        CollisionTree_Free();
        CollisionSprite_Clear();
        Object_FreeAll();
        ObjectLists_Free();
        Code_SetCompiledTable(nullptr, 0);
        ObjectPool_FreeAll();
        Variable_FreeTables();
        g_CollisionAllInTree = false;
    }

    float Coordinate() { return static_cast<float>(m_random() % 100000) / 100000.0f * m_side; }
    CInstance* Any() { return m_instances[m_random() % m_instances.size()]; }

    // Moves one instance in ten by a few pixels, as a step of a busy room does.
    void Stir()
    {
        const size_t moved = m_instances.size() / 10;
        for (size_t i = 0; i < moved; ++i) {
            CInstance* instance = Any();
            instance->m_xprevious = instance->m_x;
            instance->m_yprevious = instance->m_y;
            instance->SetPosition(instance->m_x + static_cast<float>(m_random() % 7) - 3.0f,
                                  instance->m_y + static_cast<float>(m_random() % 7) - 3.0f);
        }
    }

private:
    CRoom m_room;
    std::mt19937 m_random;
    float m_side = 0.0f;
    std::vector<CInstance*> m_instances;
};

void BM_CollisionPass(benchmark::State& state)
{
    Scene scene(state.range(0));
    int64_t pairs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.Stir();
        state.ResumeTiming();
        HandleCollision();
        pairs += Collision_LastPairCount();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["pairs/pass"] = benchmark::Counter(static_cast<double>(pairs) /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CollisionPass)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_PlaceMeeting(benchmark::State& state)
{
    Scene scene(state.range(0));
    int64_t met = 0;
    for (auto _ : state) {
        CInstance* self = scene.Any();
        met += Command_PlaceMeeting(self, 1, scene.Coordinate(), scene.Coordinate()) ? 1 : 0;
    }
    benchmark::DoNotOptimize(met);
    state.SetItemsProcessed(state.iterations());
    state.counters["tree height"] = CollisionTree_Get()->GetHeight();
}
BENCHMARK(BM_PlaceMeeting)->Arg(1000)->Arg(10000)->Arg(50000);

void BM_InstancePlaceAll(benchmark::State& state)
{
    Scene scene(state.range(0));
    int64_t found = 0;
    for (auto _ : state) {
        CInstance* self = scene.Any();
        found += Command_InstancePlace(self, scene.Coordinate(), scene.Coordinate(), TARGET_ALL, nullptr) != nullptr;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstancePlaceAll)->Arg(1000)->Arg(10000)->Arg(50000);

void BM_InstancePlaceList(benchmark::State& state)
{
    Scene scene(state.range(0));
    CCollisionList list;
    for (auto _ : state) {
        list.Clear();
        CInstance* self = scene.Any();
        Command_InstancePlace(self, self->m_x + 4, self->m_y, 0, &list);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstancePlaceList)->Arg(1000)->Arg(10000)->Arg(50000);

} // namespace
