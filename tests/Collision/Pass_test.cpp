#include <algorithm>

#include "CollisionFixture.h"

namespace {

// Objects: 0 "ship" (collision event against 1, code 1), 1 "rock" (collision event against 0,
// code 2), 2 "wall" (no events). Sprite 0 is a 16 x 16 square with its origin at the corner.
class Pass : public CollisionTest
{
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        Object_Add(0, "ship", -1);
        Object_Add(1, "rock", -1);
        Object_Add(2, "wall", -1);
        AddEvent(0, EVENT_COLLISION, 1, 1);
        AddEvent(1, EVENT_COLLISION, 0, 2);
        ASSERT_TRUE(Object_LinkParents());
        ObjectLists_Build();
        CollisionSprite_Define(0, MakeSprite(16, 16, 0, 0));
        CollisionSprite animated = MakeSprite(16, 16, 0, 0);
        animated.preciseMask = true;
        animated.frameCount = 4;
        CollisionSprite_Define(1, animated);
    }

    int Count(int32_t code) const
    {
        return static_cast<int>(
            std::count_if(s_calls.begin(), s_calls.end(), [code](const EventCall& call) { return call.code == code; }));
    }
};

TEST_F(Pass, OnePairPerPassFiresBothEventsTheQueryingInstancesFirst)
{
    CInstance* ship = Spawn(0, 0, 0, 0);
    CInstance* rock = Spawn(1, 10, 10, 0);
    HandleCollision();
    EXPECT_EQ(Collision_LastPairCount(), 1);
    ASSERT_EQ(s_calls.size(), 2u);
    // The rock joined the candidate list last, so it sits at the front and queries first.
    EXPECT_EQ(s_calls[0].code, 2);
    EXPECT_EQ(s_calls[0].self, rock);
    EXPECT_EQ(s_calls[0].other, ship);
    EXPECT_EQ(s_calls[0].type, EVENT_COLLISION);
    EXPECT_EQ(s_calls[0].number, 0);
    EXPECT_EQ(s_calls[1].code, 1);
    EXPECT_EQ(s_calls[1].self, ship);
    EXPECT_EQ(s_calls[1].other, rock);
    EXPECT_EQ(s_calls[1].number, 1);

    // While they overlap the pair fires once in every pass (the events keep the other one a
    // candidate), with no duplicate.
    for (int pass = 0; pass < 3; ++pass) {
        s_calls.clear();
        HandleCollision();
        EXPECT_EQ(Collision_LastPairCount(), 1);
        EXPECT_EQ(Count(1), 1);
        EXPECT_EQ(Count(2), 1);
    }
    s_calls.clear();
    // Moving apart: the candidate finds nothing.
    rock->SetPosition(100, 100);
    HandleCollision();
    EXPECT_TRUE(s_calls.empty());
    EXPECT_EQ(Collision_LastPairCount(), 0);
    // Moving back: one pair again.
    ship->SetPosition(95, 95);
    HandleCollision();
    EXPECT_EQ(Count(1), 1);
    EXPECT_EQ(Count(2), 1);
}

TEST_F(Pass, ManyInstancesEachPairOnceAndOnlyTouchingPairs)
{
    // A row of ships and rocks overlapping their neighbours by 6 pixels.
    std::vector<CInstance*> row;
    for (int i = 0; i < 20; ++i)
        row.push_back(Spawn(i % 2, static_cast<float>(i * 10), 0, 0));
    // A wall among them has no events and makes no pair.
    Spawn(2, 5, 0, 0);
    HandleCollision();
    // Neighbours i, i + 1 are always a ship and a rock: 19 pairs; i, i + 2 do not touch.
    EXPECT_EQ(Collision_LastPairCount(), 19);
    EXPECT_EQ(Count(1), 19);
    EXPECT_EQ(Count(2), 19);
    for (const EventCall& call : s_calls)
        EXPECT_NE(call.self->m_objectIndex, call.other->m_objectIndex);
}

TEST_F(Pass, SolidInstancesGoBackEvenWhenTheirEventMovedThem)
{
    CInstance* ship = Spawn(0, 0, 0, 0);
    CInstance* rock = Spawn(1, 40, 0, 0);
    rock->m_instanceFlags |= INSTANCE_SOLID;
    HandleCollision();
    // The ship moves into the rock from x = 20.
    ship->m_xprevious = 20;
    ship->SetPosition(30, 0);
    // The ship's event moves it further in.
    s_hook = [](int32_t code, CInstance* self, CInstance*) {
        if (code == 1)
            self->SetPosition(35, 0);
    };
    s_calls.clear();
    HandleCollision();
    EXPECT_EQ(Count(1), 1);
    EXPECT_EQ(Count(2), 1);
    EXPECT_FLOAT_EQ(ship->m_x, 20.0f);
    EXPECT_FLOAT_EQ(rock->m_x, 40.0f);
    // Both events saw the instances put back already.
    // Still apart after the pass: nothing next time.
    s_hook = nullptr;
    s_calls.clear();
    HandleCollision();
    HandleCollision();
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(Pass, SolidPairsStepOnWithTheirSpeedWhenThatIsFree)
{
    CInstance* ship = Spawn(0, 0, 0, 0);
    CInstance* rock = Spawn(1, 40, 0, 0);
    ship->m_instanceFlags |= INSTANCE_SOLID;
    HandleCollision();
    ship->m_xprevious = 20;
    ship->SetPosition(30, 0);
    // The event turns the ship round: after going back it steps 5 pixels away.
    s_hook = [](int32_t code, CInstance* self, CInstance*) {
        if (code == 1)
            self->SetHSpeed(-5);
    };
    HandleCollision();
    EXPECT_FLOAT_EQ(ship->m_x, 15.0f);
    EXPECT_FLOAT_EQ(rock->m_x, 40.0f);
}

TEST_F(Pass, AnimatedPreciseMasksStayCandidatesWithoutMoving)
{
    CInstance* ship = Spawn(0, 0, 0, 1);
    Spawn(1, 100, 0, 0);
    HandleCollision();
    EXPECT_EQ(ship->m_collisionPassMark, Collision_PassNumber() - 1);
    HandleCollision();
    EXPECT_EQ(ship->m_collisionPassMark, Collision_PassNumber() - 1); // queried again
    // A still mask is queried once.
    ship->SetSpriteIndex(0);
    HandleCollision();
    const int32_t mark = ship->m_collisionPassMark;
    HandleCollision();
    EXPECT_EQ(ship->m_collisionPassMark, mark);
}

TEST_F(Pass, AnInstanceMadeDuringAnEventWaitsForTheNextPass)
{
    Spawn(0, 0, 0, 0);
    Spawn(1, 10, 0, 0);
    static CInstance* made = nullptr;
    static Pass* fixture = nullptr;
    made = nullptr;
    fixture = this;
    s_hook = [](int32_t code, CInstance*, CInstance*) {
        if (code == 2 && made == nullptr)
            made = fixture->Spawn(0, 5, 0, 0);
    };
    HandleCollision();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Count(1), 1);
    EXPECT_EQ(Count(2), 1);
    EXPECT_EQ(made->m_collisionPassMark, -1);
    s_calls.clear();
    s_hook = nullptr;
    HandleCollision();
    EXPECT_EQ(made->m_collisionPassMark, Collision_PassNumber() - 1);
    EXPECT_GE(Count(2), 1);
}

TEST_F(Pass, DeactivatedAndDestroyedInstancesMakeNoEvents)
{
    CInstance* ship = Spawn(0, 0, 0, 0);
    CInstance* rock = Spawn(1, 10, 0, 0);
    rock->m_instanceFlags |= INSTANCE_DEACTIVATED;
    HandleCollision();
    EXPECT_TRUE(s_calls.empty());
    rock->m_instanceFlags &= ~INSTANCE_DEACTIVATED;
    ship->m_instanceFlags |= INSTANCE_DESTROYED;
    rock->SetPosition(11, 0);
    HandleCollision();
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(Pass, TheTreeFollowsMovesRemovalsAndRebuilds)
{
    CInstance* ship = Spawn(0, 0, 0, 0);
    CInstance* rock = Spawn(1, 500, 500, 0);
    CollisionTree* tree = CollisionTree_Get();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->Count(), 2);
    EXPECT_NE(ship->m_instanceFlags & INSTANCE_IN_COLLISION_TREE, 0u);

    auto finds = [](int x, int y, CInstance* who) {
        CollisionTree::Rect rect{{x, y}, {x, y}};
        bool found = false;
        struct Look
        {
            CInstance* who;
            bool* found;
        } look{who, &found};
        CollisionTree_QueryRect(
            rect,
            [](CInstance* instance, void* user) {
                auto* l = static_cast<Look*>(user);
                *l->found |= instance == l->who;
                return true;
            },
            &look);
        return found;
    };
    ship->SetPosition(300, 300);
    EXPECT_TRUE(finds(5, 5, ship)); // not yet swept
    CollisionTree_ProcessDirty();
    EXPECT_FALSE(finds(5, 5, ship));
    EXPECT_TRUE(finds(305, 305, ship));

    // An entry stored under a box that no longer matches is still removed.
    rock->m_bboxLeft = rock->m_bboxRight = -1000;
    CollisionTree_RemoveInstance(rock);
    EXPECT_EQ(tree->Count(), 1);
    EXPECT_EQ(rock->m_instanceFlags & INSTANCE_IN_COLLISION_TREE, 0u);

    // A wall (no events, not solid) is not eligible; a solid one is.
    CInstance* wall = Spawn(2, 50, 50, 0);
    EXPECT_EQ(wall->m_instanceFlags & INSTANCE_IN_COLLISION_TREE, 0u);
    wall->m_instanceFlags |= INSTANCE_SOLID;
    wall->SetPosition(60, 60);
    CollisionTree_ProcessDirty();
    EXPECT_NE(wall->m_instanceFlags & INSTANCE_IN_COLLISION_TREE, 0u);

    // A rebuild makes a fresh tree of the room's eligible instances.
    CollisionTree_Rebuild(true);
    EXPECT_EQ(CollisionTree_Get()->Count(), 3);
    // Freeing an instance takes it out of the tree and off the lists.
    ship->SetPosition(0, 0);
    ship->Free();
    EXPECT_EQ(CollisionTree_Get()->Count(), 2);
    CollisionTree_ProcessDirty();
    HandleCollision();
}

} // namespace
