#pragma once
// A fixture for collector tests: fresh name tables, the global-variables object and the root
// container made as the data-file loader makes them, and every object that existed before the
// test kept alive as a root, so a collection only ever frees what the test made. At the end a
// full collection runs, whatever the test still holds is freed and the records are reset.

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/Object_Kinds.h"

class GCTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        Variable_InitTables(0, 4);
        ObjectModel_RootObject();
        Object_InstancePrototype();
        g_CurrentArrayOwner = 1;
        g_GCMultithreadRequested = false;
        GC_FinishHandOff();
        GC_ResetGenerations();
        for (int32_t i = 0; i < GC_TableCapacity(); ++i) {
            if (ZVObjectBase* object = GC_ObjectAt(i))
                m_before.insert(object);
        }
        g_GlobalVariables = nullptr;
        GC_CreateRoots();
        for (ZVObjectBase* object : m_before)
            GC_AddRoot(object);
        m_savedBudget = GC_GetMarkTimeBudget();
    }

    void TearDown() override
    {
        GC_CollectAll();
        GC_SetRootContainer(nullptr);
        g_GlobalVariables = nullptr;
        std::vector<ZVObjectBase*> made;
        for (int32_t i = 0; i < GC_TableCapacity(); ++i) {
            ZVObjectBase* object = GC_ObjectAt(i);
            if (object != nullptr && m_before.count(object) == 0)
                made.push_back(object);
        }
        for (ZVObjectBase* object : made)
            object->ReleaseForFree();
        for (ZVObjectBase* object : made)
            object->Free();
        GC_ResetGenerations();
        ObjectPool_FreeAll();
        Variable_FreeTables();
        GC_SetMarkTimeBudget(m_savedBudget);
        GC_SetMethodCaller(nullptr);
        g_GCMultithreadRequested = true;
        g_GCCollectEachStep = true;
        g_GCNoCollect = false;
        g_GCForce = false;
        g_CurrentArrayOwner = 0;
    }

    static RValue StructValue(ZVObjectBase* object)
    {
        RValue v;
        v.obj = object;
        v.flags = 0;
        v.kind = object != nullptr && object->m_kindIndex == OBJECT_KIND_ARRAY ? VALUE_ARRAY : VALUE_OBJECT;
        return v;
    }

    static ZVObjectBase* NewStruct()
    {
        RValue holder;
        return RValue_SetNewStruct(&holder);
    }

    // Stores a reference (null: undefined) into a named member of an object.
    static void Set(ZVObjectBase* object, const char* name, ZVObjectBase* value)
    {
        const RValue v = value != nullptr ? StructValue(value) : RValue_MakeUndefined();
        object->AddRValue(name, &v, 0);
    }
    static void SetGlobal(const char* name, ZVObjectBase* value) { Set(g_GlobalVariables, name, value); }

    // Stores a reference into element i of an array.
    static void SetElement(RefDynamicArrayOfRValue* array, int32_t index, ZVObjectBase* value)
    {
        RValue arrayValue = StructValue(array);
        const RValue v = value != nullptr ? StructValue(value) : RValue_MakeUndefined();
        Array_SetElementAt(&arrayValue, &v, nullptr, index);
    }

    // A rooted weak reference: it outlives its target and tells whether the target was freed.
    static CWeakRef* Watch(ZVObjectBase* target)
    {
        CWeakRef* weakRef = WeakRef_New(target);
        GC_AddRoot(weakRef);
        return weakRef;
    }

    static void CollectFull() { GC_CollectAll(); }

private:
    std::unordered_set<ZVObjectBase*> m_before;
    int64_t m_savedBudget = 100;
};
