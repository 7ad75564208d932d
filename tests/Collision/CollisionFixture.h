#pragma once
// Set-up of the collision tests: the event fixture's room, objects and logged event code, plus
// sprites described to the built-in sprite service and instances entered in the collision tree
// as the room code enters them.

#include <gtest/gtest.h>

#include "Collision/Collision_Geometry.h"
#include "Collision/Collision_Query.h"
#include "Sprite/Sprite_Collision.h"
#include "Collision/Collision_Tree.h"
#include "Object/EventFixture.h"

inline CollisionSprite MakeSprite(int32_t width, int32_t height, int32_t originX, int32_t originY)
{
    CollisionSprite sprite;
    sprite.bboxRight = width - 1;
    sprite.bboxBottom = height - 1;
    sprite.originX = originX;
    sprite.originY = originY;
    return sprite;
}

class CollisionTest : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        CollisionTree_Free();
        g_CollisionAllInTree = false;
    }

    void TearDown() override
    {
        EventTest::TearDown();
        CollisionTree_Free();
        CollisionSprite_Clear();
        CollisionSprite_SetService(nullptr);
        g_CollisionAllInTree = false;
    }

public:
    // An instance of the object in the room at (x, y) with the sprite, entered in the tree.
    CInstance* Spawn(int32_t object, float x, float y, int32_t sprite)
    {
        CInstance* instance = NewInstance(object, m_nextId++);
        instance->m_x = instance->m_xprevious = x;
        instance->m_y = instance->m_yprevious = y;
        instance->m_spriteIndex = sprite;
        instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        CollisionTree_AddInstance(instance);
        return instance;
    }

protected:
    static void ExpectBox(const CInstance* instance, int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        EXPECT_EQ(instance->m_bboxLeft, left);
        EXPECT_EQ(instance->m_bboxTop, top);
        EXPECT_EQ(instance->m_bboxRight, right);
        EXPECT_EQ(instance->m_bboxBottom, bottom);
    }

    int32_t m_nextId = 100001;
};
