#include <gtest/gtest.h>

#include "EventFixture.h"

namespace {

using ObjectDefs = EventTest;

// A small game: obj_a (step 3/0 code 1, collision with 2 code 2), an empty entry, obj_b
// (parent 0, create code 3).
std::vector<TestObject> SmallGame()
{
    TestObject a;
    a.name = "obj_a";
    a.sprite = 0x80000005u; // bit 31 is a marker here
    a.visible = 0;
    a.solid = 1;
    a.depth = -10;
    a.persistent = 1;
    a.mask = 7;
    a.usesPhysics = 1;
    a.shape = 2;
    a.friction = 0.75f;
    a.awake = 0;
    a.kinematic = 1;
    a.points = {{1, 2}, {3, 4}, {5, 6}};
    a.events = {{3, 0, 1}, {4, 2, 2}};
    TestObject gap;
    gap.empty = true;
    TestObject b;
    b.name = "obj_b";
    b.parent = 0;
    b.events = {{0, 0, 3}};
    return {a, gap, b};
}

TEST_F(ObjectDefs, EachLayoutReadsSettingsPhysicsAndEvents)
{
    for (int32_t version : {5, 8, 13}) {
        SCOPED_TRACE(version);
        CDataFileWriter writer;
        writer.Objects(SmallGame(), version);
        BuiltChunk chunk = BuildOnly(writer);
        g_ObjectSpriteMarker = 0;
        ASSERT_TRUE(Object_ReadChunk(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size(), version));

        EXPECT_EQ(Object_GetCount(), 4); // three entries and the internal object
        EXPECT_FALSE(Object_Exists(1));
        EXPECT_EQ(Object_GetInternalIndex(), 3);
        EXPECT_STREQ(Object_GetName(3), "__ZVInternalObject__3");
        EXPECT_STREQ(Object_GetName(-5), "<undefined>");
        EXPECT_EQ(Object_FindByName("obj_b"), 2);
        EXPECT_EQ(Object_FindByName("OBJ_B"), -1);

        const CObjectDef* a = Object_GetByIndex(0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->m_spriteIndex, 5);
        EXPECT_EQ(g_ObjectSpriteMarker, 0x80000000u);
        EXPECT_EQ(a->m_flags, OBJDEF_SOLID | OBJDEF_PERSISTENT | OBJDEF_MAY_ENTER_TREE | OBJDEF_EVENTS_INHERITED);
        EXPECT_EQ(a->m_depth, -10);
        EXPECT_EQ(a->m_maskIndex, 7);
        ASSERT_NE(a->GetEvent(3, 0), nullptr);
        EXPECT_EQ(a->GetEvent(3, 0)->m_owner, 0);
        EXPECT_STREQ(a->GetEvent(3, 0)->m_code->m_name, "kzl_test_code_1");
        EXPECT_TRUE(a->HasEvent(4, 2));
        EXPECT_FALSE(a->HasEvent(3, 1));
        if (version < 6) {
            EXPECT_FALSE(a->m_usesPhysics);
            EXPECT_EQ(a->m_physicsPointCount, 0);
        } else {
            EXPECT_TRUE(a->m_usesPhysics);
            EXPECT_EQ(a->m_physicsShape, 2);
            ASSERT_EQ(a->m_physicsPointCount, 3);
            EXPECT_EQ(a->m_physicsPoints[2].x, 5.0f);
            EXPECT_EQ(a->m_physicsPoints[2].y, 6.0f);
            // Versions 6 to 8 carry no friction, awake or kinematic: fixed values are used.
            EXPECT_EQ(a->m_physicsFriction, version >= 9 ? 0.75f : 0.2f);
            EXPECT_EQ(a->m_physicsAwake, version < 9);
            EXPECT_EQ(a->m_physicsKinematic, version >= 9);
        }

        const CObjectDef* b = Object_GetByIndex(2);
        EXPECT_EQ(b->m_parent, a);
        EXPECT_TRUE(b->IsChildOf(0));
        EXPECT_FALSE(a->IsChildOf(2));
        // The child inherits its parent's step; its own create stays its own.
        ASSERT_NE(b->GetEvent(3, 0), nullptr);
        EXPECT_EQ(b->GetEvent(3, 0)->m_owner, 0);
        EXPECT_EQ(b->GetOwnEvent(3, 0), nullptr);
        EXPECT_NE(b->GetOwnEvent(0, 0), nullptr);
        Object_InitTable();
    }
}

TEST_F(ObjectDefs, DamagedChunksAreRefusedAndLeaveNoObjects)
{
    struct Damage
    {
        const char* what;
        int32_t version;
        size_t position; // in the body; entry-relative when `inEntry`
        bool inEntry;
        bool inEvents;
        uint32_t value;
    };
    const Damage cases[] = {
        {"count past the chunk", 13, 0, false, false, 1000},
        {"entry offset past the file", 13, 4, false, false, 0xFFFFFFF0u},
        {"name past the file", 13, 0, true, false, 0x7FFFFFFFu},
        {"point count negative", 13, 64, true, false, 0xFFFFFFFFu},
        {"point count past the file", 8, 64, true, false, 0x10000000u},
        {"event list count past the file", 5, 0, true, true, 0x40000000u},
        {"event list offset past the file", 5, 4, true, true, 0xFFFFFFFFu},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        CDataFileWriter writer;
        std::vector<TestEntryLayout> layout;
        writer.Objects(SmallGame(), damage.version, &layout);
        BuiltChunk chunk = BuildOnly(writer);
        size_t at = damage.position;
        if (damage.inEntry)
            at += damage.inEvents ? layout[0].eventLists : layout[0].entry;
        chunk.Poke(at, damage.value);
        EXPECT_FALSE(Object_ReadChunk(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size(), damage.version));
        EXPECT_EQ(Object_GetCount(), 0);
        EXPECT_FALSE(Object_Exists(0));
    }
    EXPECT_FALSE(Object_ReadChunk(nullptr, 0, nullptr, 0, 13));
}

TEST_F(ObjectDefs, AParentCycleIsRefusedInsteadOfLooping)
{
    for (const std::vector<int32_t>& parents :
         {std::vector<int32_t>{1, 0}, std::vector<int32_t>{0}, std::vector<int32_t>{-1, 2, 3, 1}}) {
        std::vector<TestObject> objects(parents.size());
        for (size_t i = 0; i < parents.size(); ++i) {
            objects[i].parent = parents[i];
            objects[i].events = {{3, 0, 1}};
        }
        CDataFileWriter writer;
        writer.Objects(objects, 13);
        BuiltChunk chunk = BuildOnly(writer);
        EXPECT_FALSE(Object_ReadChunk(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size(), 13));
        EXPECT_EQ(Object_GetCount(), 0);
    }
    // A parent index naming no object, or an instance-id range value, leaves no parent.
    std::vector<TestObject> objects(2);
    objects[0].parent = 7;
    objects[1].parent = 100001;
    CDataFileWriter writer;
    writer.Objects(objects, 13);
    BuiltChunk chunk = BuildOnly(writer);
    ASSERT_TRUE(Object_ReadChunk(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size(), 13));
    EXPECT_EQ(Object_GetByIndex(0)->m_parent, nullptr);
    EXPECT_EQ(Object_GetByIndex(1)->m_parent, nullptr);
}

// Grandparent G (0) step code 1 and collision with A (3) code 2; parent P (1) step code 4;
// child C (2) none but its own collision with B (6) code 5, while P collides with B by code 6.
// A has children A1 (4) and A2 (5); A1 has a child A11 (7).
std::vector<TestObject> Family()
{
    std::vector<TestObject> o(8);
    const char* names[] = {"G", "P", "C", "A", "A1", "A2", "B", "A11"};
    for (size_t i = 0; i < o.size(); ++i)
        o[i].name = names[i];
    o[0].events = {{3, 0, 1}, {4, 3, 2}};
    o[1].parent = 0;
    o[1].events = {{3, 0, 4}, {4, 6, 6}};
    o[2].parent = 1;
    o[2].events = {{4, 6, 5}};
    o[4].parent = 3;
    o[5].parent = 3;
    o[7].parent = 4;
    return o;
}

TEST_F(ObjectDefs, AncestorsEventsMergeNearestFirstAndCollisionsReachDescendants)
{
    CDataFileWriter writer;
    writer.Objects(Family(), 13);
    BuiltChunk chunk = BuildOnly(writer);
    ASSERT_TRUE(Object_ReadChunk(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size(), 13));
    const CObjectDef* g = Object_GetByIndex(0);
    const CObjectDef* p = Object_GetByIndex(1);
    const CObjectDef* c = Object_GetByIndex(2);

    // The nearest ancestor's step wins.
    EXPECT_EQ(c->GetEvent(3, 0), p->GetEvent(3, 0));
    EXPECT_EQ(c->GetEvent(3, 0)->m_owner, 1);
    // A child's own collision event against B wins over its parent's.
    EXPECT_EQ(c->GetEvent(4, 6)->m_owner, 2);
    EXPECT_EQ(p->GetEvent(4, 6)->m_owner, 1);
    // G's collision with A also answers A's descendants, in G and in everything below it.
    for (const CObjectDef* object : {g, p, c}) {
        for (int32_t target : {3, 4, 5, 7}) {
            ASSERT_NE(object->GetEvent(4, target), nullptr) << object->m_name << " vs " << target;
            EXPECT_EQ(object->GetEvent(4, target)->m_owner, 0);
        }
    }
    EXPECT_EQ(Object_GetByIndex(3)->m_children.Count(), 2);
    // Only the targets' descendants get copies: B has none.
    EXPECT_EQ(g->GetEvent(4, 6), nullptr);

    // Removing the inherited events leaves the own ones; copying brings the ancestors' back.
    CObjectDef* child = Object_GetByIndex(2);
    child->RemoveInheritedEvents();
    EXPECT_EQ(child->m_events.Count(), 1);
    EXPECT_EQ(child->GetEvent(3, 0), nullptr);
    child->CopyAncestorEvents();
    EXPECT_EQ(child->GetEvent(3, 0)->m_owner, 1);
    EXPECT_EQ(child->GetEvent(4, 6)->m_owner, 2);
}

TEST_F(ObjectDefs, EventMapGrowsPastItsThresholdAndKeepsEveryKey)
{
    EventMap map(8);
    std::vector<CEvent*> events;
    for (int32_t i = 0; i < 40; ++i)
        events.push_back(Event_New(0, -1));
    for (int32_t i = 0; i < 5; ++i)
        ASSERT_TRUE(map.Insert(EventMap_Key(i % 3, i), events[i]));
    EXPECT_EQ(map.Capacity(), 8);
    ASSERT_TRUE(map.Insert(EventMap_Key(7, 0), events[5]));
    EXPECT_EQ(map.Capacity(), 16);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(map.Get(i % 3, i), events[i]);

    // Negative sub-numbers keep one key per type.
    ASSERT_TRUE(map.Insert(EventMap_Key(2, -1), events[6]));
    ASSERT_TRUE(map.Insert(EventMap_Key(3, -1), events[7]));
    EXPECT_EQ(map.Get(2, -1), events[6]);
    EXPECT_EQ(map.Get(3, -1), events[7]);
    EXPECT_EQ(EventMap::TypeOf(EventMap_Key(3, -1)), 3);
    EXPECT_EQ(EventMap::SubNumberOf(EventMap_Key(3, -1)), -1);

    // Many inserts and removals: every remaining key is still found.
    for (int32_t i = 8; i < 40; ++i)
        ASSERT_TRUE(map.Insert(EventMap_Key(i % 15, i * 7), events[i]));
    for (int32_t i = 8; i < 40; i += 2)
        ASSERT_TRUE(map.Remove(EventMap_Key(i % 15, i * 7)));
    for (int32_t i = 8; i < 40; ++i)
        EXPECT_EQ(map.Get(i % 15, i * 7), i % 2 == 0 ? nullptr : events[i]) << i;

    // The quick "no such event" answer never hides a key: after removal, re-insertion and a
    // fresh allocation every key present is found, every absent one is not, and a key once
    // inserted in any map is known to be possible.
    for (int32_t i = 8; i < 40; i += 2)
        ASSERT_TRUE(map.InsertMissing(EventMap_Key(i % 15, i * 7), events[i]));
    for (int32_t i = 8; i < 40; ++i) {
        EXPECT_EQ(map.Get(i % 15, i * 7), events[i]) << i;
        EXPECT_TRUE(map.Has(EventMap_Key(i % 15, i * 7))) << i;
        EXPECT_TRUE(EventMap::AnyMayHave(i % 15, i * 7)) << i;
    }
    EXPECT_EQ(map.Get(8, 72), nullptr);
    EXPECT_EQ(map.Get(14, 999), nullptr);
    ASSERT_TRUE(map.Allocate(8));
    EXPECT_EQ(map.Get(0, 0), nullptr);
    ASSERT_TRUE(map.Insert(EventMap_Key(0, 0), events[0]));
    EXPECT_EQ(map.Get(0, 0), events[0]);
    Event_FreeAll();
}

TEST_F(ObjectDefs, InstanceListsHoldOwnAndDescendantInstances)
{
    Object_Add(0, "parent", -1);
    Object_Add(1, "child", 0);
    ASSERT_TRUE(Object_LinkParents());
    CInstance* p = NewInstance(0, 100001);
    CInstance* c = NewInstance(1, 100002);
    const CObjectDef* parent = Object_GetByIndex(0);
    EXPECT_EQ(parent->m_ownInstances.count, 1);
    EXPECT_EQ(parent->m_instanceCount, 2);
    EXPECT_EQ(Object_GetByIndex(1)->m_ownInstances.head->instance, c);
    CObjectDef::RemoveInstance(c->m_object, c);
    EXPECT_EQ(parent->m_instanceCount, 1);
    EXPECT_EQ(parent->m_instances->instance, p);
    EXPECT_EQ(Object_GetByIndex(1)->m_ownInstances.count, 0);
    Object_EmptyInstanceLists();
    EXPECT_EQ(parent->m_instanceCount, 0);
    EXPECT_EQ(p->m_object, nullptr);
    EXPECT_TRUE(Object_Delete(1));
    EXPECT_FALSE(Object_Delete(1));
    EXPECT_EQ(parent->m_children.Count(), 0);
}

} // namespace
