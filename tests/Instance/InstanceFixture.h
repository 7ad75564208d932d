#pragma once
// Shared set-up of the instance tests: the event fixture (a current room, logged event code),
// three objects (0 and 1 plain, 2 solid at depth 5), service doubles that count what the
// physics world is asked, the real collision tree (reset for every test), and a straight open
// path of length 100 from (0, 0) to (100, 0).

#include <gtest/gtest.h>

#include "Collision/Collision_Tree.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/EventFixture.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_DepthChanges.h"

class InstanceTest : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        CollisionTree_Reset();
        s_bodiesMade = 0;
        s_bodiesDestroyed = 0;
        InstanceServices services = {};
        services.physicsCreateBody = [](CInstance*, CRoom*) -> void* { return &s_bodies[s_bodiesMade++ % 8]; };
        services.physicsDestroyBody = [](CInstance*, void*) { ++s_bodiesDestroyed; };
        Instance_SetServices(services);
        Object_Add(0, "obj_a", -1);
        Object_Add(1, "obj_b", -1);
        CObjectDef* solid = Object_Add(2, "obj_solid", -1);
        solid->m_flags |= OBJDEF_SOLID;
        solid->m_depth = 5;
        solid->m_maskIndex = 3;
        ASSERT_TRUE(Object_LinkParents());
        m_path = Path_Add();
        CPath* path = Path_FindByIndex(m_path);
        path->SetClosed(false);
        path->AddPoint(0, 0, 100);
        path->AddPoint(100, 0, 100);
        ASSERT_FLOAT_EQ(path->GetLength(), 100.0f);
        g_Version2Runtime = false;
    }

    void TearDown() override
    {
        Path_FreeAll();
        EventTest::TearDown();
        CollisionTree_Free();
        g_ObjectChangeList.Clear();
        PtrList_Clear(&g_DepthChangeList);
        Instance_SetServices({});
        g_Version2Runtime = false;
    }

    // True when the collision tree has an entry for the instance anywhere.
    static bool InTree(CInstance* instance)
    {
        struct Search
        {
            CInstance* wanted;
            bool found;
        } search{instance, false};
        const CollisionTree::Rect everywhere{{INT32_MIN / 2, INT32_MIN / 2}, {INT32_MAX / 2, INT32_MAX / 2}};
        CollisionTree_QueryRect(
            everywhere,
            [](CInstance* entry, void* user) {
                auto* s = static_cast<Search*>(user);
                s->found |= entry == s->wanted;
                return true;
            },
            &search);
        return search.found;
    }

    // An instance at (x, y) on the room's active list (appended).
    CInstance* Make(int32_t objectIndex, int32_t id, float x = 0, float y = 0)
    {
        CInstance* instance = NewInstance(objectIndex, id);
        instance->SetPosition(x, y);
        return instance;
    }

    static bool OnOwnList(int32_t objectIndex, const CInstance* instance)
    {
        for (ObjectInstanceNode* node = Object_GetByIndex(objectIndex)->m_ownInstances.head; node != nullptr;
             node = node->next) {
            if (node->instance == instance)
                return true;
        }
        return false;
    }

    static inline int s_bodiesMade = 0;
    static inline int s_bodiesDestroyed = 0;
    static inline int s_bodies[8] = {};
    int32_t m_path = -1;
};
