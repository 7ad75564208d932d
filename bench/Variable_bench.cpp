// Variable access of compiled scripts: a struct member read through Variable_GetFromObject and
// a read of another instance's variable by instance id and by object index.

#include <benchmark/benchmark.h>

#include "Code/Code_Variable.h"
#include "Code/Object.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Run/Run_Wiring.h"
#include "Room/Room_Main.h"

namespace {

// Must stay a power of two: the loops wrap their index with & (kVariables - 1), so 17 becomes 1.
constexpr int32_t kVariables = 16;
constexpr int32_t kInstances = 64;

// The world the benchmarks read: a struct with a prototype, and 64 instances of two related
// objects in one room. It works through globals (the current room, the variable and object
// tables), so only one may be alive at a time.
struct Scene
{
    ZVObjectBase* object = nullptr;
    ZVObjectBase* prototype = nullptr;
    CInstance* instances[kInstances] = {};
    CRoom room;

    Scene()
    {
        // Target reads and writes reach the instances as the runner wires them.
        Wiring_InstallInstanceAccess();
        Variable_InitTables(0, 4);
        Object_Add(0, "obj_parent", -1);
        Object_Add(1, "obj_child", 0);
        object = Object_AllocPooled(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        prototype = Object_AllocPooled(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        // The object owns slots 0 to 15 and the prototype slots 16 to 31, both counted from
        // kVariableUserBase. A read of the upper range therefore misses the object's own cells and
        // has to go on to the prototype.
        object->m_prototype = prototype;
        for (int32_t i = 0; i < kVariables; ++i) {
            *object->GetOwnCell(kVariableUserBase + i) = RValue_MakeReal(i);
            *prototype->GetOwnCell(kVariableUserBase + kVariables + i) = RValue_MakeReal(i);
        }
        for (int32_t i = 0; i < kInstances; ++i) {
            // The last argument alternates the object index: even instances are obj_parent, odd
            // ones obj_child, 32 of each.
            instances[i] = new CInstance(0, 0, kFirstInstanceId + i, i & 1);
            room.m_active.Append(instances[i]);
            for (int32_t v = 0; v < kVariables; ++v)
                *instances[i]->GetOwnCell(kVariableUserBase + v) = RValue_MakeReal(v);
        }
        // The first instances of the child object are destroyed: a target read walks past them.
        for (int32_t i = 1; i < 16; i += 2)
            instances[i]->m_instanceFlags |= INSTANCE_DESTROYED;
        g_CurrentRoom = &room;
    }
    // The global pointer goes first, because the room it points to is a member and dies with the
    // scene. The tables go last, after the objects and instances that were built on them.
    ~Scene()
    {
        g_CurrentRoom = nullptr;
        for (CInstance* instance : instances)
            instance->Free();
        object->Free();
        prototype->Free();
        ObjectPool_FreeAll();
        Object_FreeAll();
        Variable_FreeTables();
    }
};

void BM_Variable_GetFromObject(benchmark::State& state)
{
    Scene scene;
    // Argument 0 starts at the object's own variables, argument 1 sixteen slots higher at the
    // prototype's.
    const int32_t base = kVariableUserBase + static_cast<int32_t>(state.range(0)) * kVariables;
    int32_t i = 0;
    RValue out;
    RValue_InitUnset(&out);
    for (auto _ : state) {
        Variable_GetFromObject(scene.object, base + (i++ & (kVariables - 1)), kNoArrayIndex, &out, false, false);
        benchmark::DoNotOptimize(out.real);
    }
}
BENCHMARK(BM_Variable_GetFromObject)->Arg(0)->Arg(1)->ArgNames({"prototype"});

void BM_Variable_GetFromTargetChecked_Id(benchmark::State& state)
{
    Scene scene;
    int32_t i = 0;
    RValue out;
    RValue_InitUnset(&out);
    for (auto _ : state) {
        // Ids run over instances 16 to 47, clear of the destroyed ones among the first 16. The
        // same i picks the variable: at i = 20 it is instance 36, variable 4.
        const int32_t id = kFirstInstanceId + 16 + (i & 31);
        Variable_GetFromTargetChecked(id, kVariableUserBase + (i++ & (kVariables - 1)), kNoArrayIndex, &out, false,
                                      false);
        benchmark::DoNotOptimize(out.real);
    }
}
BENCHMARK(BM_Variable_GetFromTargetChecked_Id);

void BM_Variable_GetFromTarget_Object(benchmark::State& state)
{
    Scene scene;
    int32_t i = 0;
    RValue out;
    RValue_InitUnset(&out);
    for (auto _ : state) {
        // Target 1 is obj_child. Its instances 1, 3 and so on up to 15 are destroyed, so the first
        // live one is instance 17.
        Variable_GetFromTarget(1, kVariableUserBase + (i++ & (kVariables - 1)), kNoArrayIndex, &out, false, false);
        benchmark::DoNotOptimize(out.real);
    }
}
BENCHMARK(BM_Variable_GetFromTarget_Object);

void BM_Variable_SetOnTarget_All(benchmark::State& state)
{
    Scene scene;
    const RValue value = RValue_MakeReal(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Variable_SetOnTarget(TARGET_ALL, kVariableUserBase, kNoArrayIndex, &value));
    // Eight of the 64 instances are destroyed, which leaves 56 writes to count per call.
    state.SetItemsProcessed(state.iterations() * (kInstances - 8));
}
BENCHMARK(BM_Variable_SetOnTarget_All);

} // namespace
