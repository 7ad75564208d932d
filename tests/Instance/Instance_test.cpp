#include <cmath>

#include "InstanceFixture.h"

namespace {

using InstanceRecord = InstanceTest;

TEST_F(InstanceRecord, SpeedComponentsAndDirectionStayInStep)
{
    struct Case
    {
        float hspeed, vspeed;
        float direction, speed;
    };
    const Case cases[] = {
        {3, -4, 53.130102f, 5},  // up and right; the speed is exactly 5
        {3, 4, 306.869898f, 5},  // down and right
        {-3, 4, 233.130102f, 5}, // down and left
        {0, 2, 270, 2},          // straight down
        {0, -2, 90, 2},          // straight up
        {-2, 0, 180, 2},         // left
        {0, 0, 0, 0},            // at rest: direction 0
    };
    CInstance* instance = Make(0, 100001);
    for (const Case& c : cases) {
        // Start from a motion that differs in both components, so that both setters act.
        instance->SetDirection(45);
        instance->SetSpeed(7);
        instance->SetHSpeed(c.hspeed);
        instance->SetVSpeed(c.vspeed);
        EXPECT_NEAR(instance->m_direction, c.direction, 1e-4) << c.hspeed << "," << c.vspeed;
        EXPECT_EQ(instance->m_speed, c.speed) << c.hspeed << "," << c.vspeed;
    }

    // Direction and speed give exact components at multiples of 90 degrees (snapped).
    instance->SetSpeed(2);
    instance->SetDirection(90);
    EXPECT_EQ(instance->m_hspeed, 0.0f);
    EXPECT_EQ(instance->m_vspeed, -2.0f);
    instance->SetDirection(53.130102f);
    instance->SetSpeed(5);
    EXPECT_EQ(instance->m_hspeed, 3.0f);
    EXPECT_EQ(instance->m_vspeed, -4.0f);

    // Directions are brought into [0, 360).
    const float wraps[][2] = {{-90, 270}, {720, 0}, {-360, 0}, {370, 10}, {-1e-7f, 0}};
    for (const auto& w : wraps) {
        instance->SetDirection(w[0]);
        EXPECT_FLOAT_EQ(instance->m_direction, w[1]) << w[0];
        EXPECT_FALSE(std::signbit(instance->m_direction)) << w[0];
    }
}

TEST_F(InstanceRecord, GeometrySettersMarkTheBoxOnlyOnChange)
{
    CInstance* instance = Make(2, 100001, 10, 20); // solid: tracked by the collision tree
    instance->ComputeBoundingBox();
    CollisionTree_ProcessDirty();
    ASSERT_FALSE(instance->m_dirtyLink.IsLinked());
    instance->SetPosition(10, 20);
    instance->SetImageXScale(1);
    instance->SetImageAngle(0);
    instance->SetMaskIndex(instance->m_maskIndex);
    EXPECT_EQ(instance->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    EXPECT_FALSE(instance->m_dirtyLink.IsLinked());

    instance->SetPosition(11, 20);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    EXPECT_TRUE(instance->m_dirtyLink.IsLinked()); // the tree updates it before its next query

    // The simple-draw flag follows scales and angle.
    instance->UpdateSimpleDraw();
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_SIMPLE_DRAW, 0u);
    instance->SetImageYScale(2);
    EXPECT_EQ(instance->m_instanceFlags & INSTANCE_SIMPLE_DRAW, 0u);
    instance->SetImageYScale(1);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_SIMPLE_DRAW, 0u);
}

TEST_F(InstanceRecord, AlarmsOutsideTheTwelveAreRefused)
{
    CInstance* instance = Make(0, 100001);
    instance->SetAlarm(11, 3);
    instance->SetAlarm(12, 5);
    instance->SetAlarm(-1, 5);
    EXPECT_EQ(instance->GetAlarm(11), 3);
    EXPECT_EQ(instance->GetAlarm(12), -1);
    EXPECT_EQ(instance->GetAlarm(-1), -1);
    for (int32_t i = 0; i < 11; ++i)
        EXPECT_EQ(instance->GetAlarm(i), -1) << i;
}

TEST_F(InstanceRecord, ObjectBindingTakesTheObjectsSettings)
{
    CInstance* solid = Make(2, 100001);
    EXPECT_EQ(solid->GetObjectDef(), Object_GetByIndex(2));
    EXPECT_TRUE(OnOwnList(2, solid));
    EXPECT_EQ(solid->m_instanceFlags & (INSTANCE_SOLID | INSTANCE_VISIBLE | INSTANCE_BBOX_DIRTY),
              uint32_t{INSTANCE_SOLID | INSTANCE_VISIBLE | INSTANCE_BBOX_DIRTY});
    EXPECT_EQ(solid->m_depth, 5.0f);
    EXPECT_EQ(solid->m_maskIndex, 3);

    // Rebinding to a plain object leaves the solid object's list and takes it out of the tree.
    CollisionTree_ProcessDirty();
    CollisionTree_Enter(solid);
    ASSERT_TRUE(InTree(solid));
    solid->SetObjectIndex(0, true);
    EXPECT_FALSE(OnOwnList(2, solid));
    EXPECT_TRUE(OnOwnList(0, solid));
    EXPECT_EQ(solid->m_instanceFlags & INSTANCE_SOLID, 0u);
    EXPECT_FALSE(InTree(solid));

    // -1 reads back as 0 without a definition; a missing object leaves none either.
    solid->SetObjectIndex(-1, true);
    EXPECT_EQ(solid->m_objectIndex, 0);
    EXPECT_EQ(solid->GetObjectDef(), nullptr);
    EXPECT_FALSE(OnOwnList(0, solid));
    solid->SetObjectIndex(57, true);
    EXPECT_EQ(solid->m_objectIndex, 57);
    EXPECT_EQ(solid->GetObjectDef(), nullptr);

    // Without the link flag the instance is bound but on no list.
    auto* unlinked = new CInstance(0, 0, 100002, 1, false);
    EXPECT_EQ(unlinked->GetObjectDef(), Object_GetByIndex(1));
    EXPECT_FALSE(OnOwnList(1, unlinked));
}

TEST_F(InstanceRecord, IdsSharingABucketAreBothFound)
{
    EXPECT_EQ(Instance_FindById(-1), nullptr);
    const int32_t before = Instance_Count();
    auto* five = new CInstance(0, 0, 5, 0);
    auto* other = new CInstance(0, 0, 517, 0); // 517 & 511 == 5
    auto* third = new CInstance(0, 0, 1029, 0);
    EXPECT_EQ(Instance_Count(), before + 3);
    EXPECT_EQ(Instance_FindById(5), five);
    EXPECT_EQ(Instance_FindById(517), other);
    EXPECT_EQ(Instance_FindById(1029), third);

    // Removing the middle of a chain keeps both ends.
    EXPECT_TRUE(Instance_RemoveFromIdHash(517));
    EXPECT_FALSE(Instance_RemoveFromIdHash(517));
    EXPECT_EQ(Instance_Lookup(517), nullptr);
    EXPECT_EQ(Instance_FindById(5), five);
    EXPECT_EQ(Instance_FindById(1029), third);

    // A destroyed instance is still registered but not live.
    five->m_instanceFlags |= INSTANCE_DESTROYED;
    EXPECT_EQ(Instance_Lookup(5), five);
    EXPECT_EQ(Instance_FindById(5), nullptr);

    // Entering an instance again moves it; a deleted instance leaves no entry behind.
    Instance_AddToIdHash(2053, third);
    EXPECT_EQ(Instance_Lookup(1029), nullptr);
    EXPECT_EQ(Instance_Lookup(2053), third);
    delete third;
    EXPECT_EQ(Instance_Lookup(2053), nullptr);
    EXPECT_EQ(Instance_Count(), before + 1);
    delete other;
}

TEST_F(InstanceRecord, AnInstanceWhoseIdWasCopiedLeavesNoStaleEntry)
{
    CInstance* source = Make(0, 100010);
    CInstance* copy = Make(0, 100011);
    copy->CopyFrom(source, true);
    EXPECT_EQ(copy->m_id, 100010);
    // The hash still knows the copy under the id it was entered with, and only there.
    EXPECT_EQ(Instance_Lookup(100010), source);
    EXPECT_EQ(Instance_Lookup(100011), copy);
    m_room->m_active.Unlink(copy);
    delete copy;
    EXPECT_EQ(Instance_Lookup(100011), nullptr);
    EXPECT_EQ(Instance_Lookup(100010), source);
}

TEST_F(InstanceRecord, ClearingTheIdMapDeletesEveryInstance)
{
    new CInstance(0, 0, 7, 0);
    new CInstance(0, 0, 519, 1);
    CInstance* inRoom = Make(2, 100003);
    EXPECT_GE(Instance_Count(), 3);
    Instance_ClearIdMap();
    EXPECT_EQ(Instance_Count(), 0);
    EXPECT_EQ(Instance_Lookup(7), nullptr);
    EXPECT_EQ(Instance_Lookup(519), nullptr);
    EXPECT_EQ(m_room->m_active.count, 0); // the deleted instance left the room's list
    EXPECT_EQ(Object_GetByIndex(2)->m_ownInstances.count, 0);
    (void)inRoom;
}

TEST_F(InstanceRecord, InsertionByDepthKeepsAscendingOrderAndNewestLastAmongEquals)
{
    InstanceList list;
    const float depths[] = {10, 0, 10, -5, 10, 0};
    CInstance* made[6];
    for (int i = 0; i < 6; ++i) {
        made[i] = new CInstance(0, 0, 100100 + i, 0);
        made[i]->m_depth = depths[i];
        list.InsertByDepth(made[i]);
    }
    const CInstance* expected[] = {made[3], made[1], made[5], made[0], made[2], made[4]};
    ASSERT_EQ(list.count, 6);
    const CInstance* previous = nullptr;
    int i = 0;
    for (CInstance* at = list.head; at != nullptr; at = at->m_roomNext, ++i) {
        ASSERT_LT(i, 6);
        EXPECT_EQ(at, expected[i]) << i;
        EXPECT_EQ(at->m_roomPrevious, previous);
        EXPECT_EQ(at->m_depthKey, at->m_depth);
        previous = at;
    }
    EXPECT_EQ(list.tail, made[4]);

    // Re-inserting after a depth change moves the instance instead of adding it twice.
    made[3]->m_depth = 20;
    list.InsertByDepth(made[3]);
    EXPECT_EQ(list.count, 6);
    EXPECT_EQ(list.tail, made[3]);
    EXPECT_EQ(list.head, made[1]);
    EXPECT_EQ(list.head->m_roomPrevious, nullptr);
    while (list.head != nullptr)
        list.Unlink(list.head);
}

TEST_F(InstanceRecord, DeactivationRaisesTheListMarksOnRealChangesOnly)
{
    CInstance* instance = Make(2, 100001); // solid: tracked by the collision tree
    g_ActiveListChanged = false;
    g_DeactivatedListChanged = false;
    instance->SetDeactivated(false);
    EXPECT_FALSE(g_ActiveListChanged);
    instance->SetDeactivated(true);
    EXPECT_TRUE(g_ActiveListChanged);
    EXPECT_TRUE(g_DeactivatedListChanged);
    EXPECT_FALSE(instance->IsLive());
    CollisionTree_ProcessDirty();
    g_ActiveListChanged = false;
    instance->SetDeactivated(false);
    EXPECT_TRUE(g_ActiveListChanged);
    EXPECT_TRUE(instance->m_dirtyLink.IsLinked()); // the tree learns of the instance again
    EXPECT_TRUE(instance->IsLive());
}

TEST_F(InstanceRecord, AFreedObjectIsForgottenByItsInstances)
{
    CInstance* instance = Make(1, 100001);
    instance->ChangeObject(0);
    ASSERT_EQ(instance->m_pendingObject, Object_GetByIndex(1));
    Object_FreeAll();
    EXPECT_EQ(instance->GetObjectDef(), nullptr);
    EXPECT_EQ(instance->m_pendingObject, nullptr);
    EXPECT_EQ(instance->m_object, nullptr);
    Instance_CompleteObjectChanges(); // nothing left to touch
    EXPECT_EQ(g_ObjectChangeList.Count(), 0);
}

} // namespace
