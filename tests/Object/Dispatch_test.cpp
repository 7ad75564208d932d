/*
 * Checks which code an object event runs, what that code sees while it runs, and when nothing may
 * run. The fixture's native functions log each call in s_calls and then run s_hook, through which
 * tests start nested events from inside a running one. SetUp builds a chain of three objects, so
 * most expected codes come from looking an event up through the parents. Tests that go through
 * several situations clear s_calls in between, since the log otherwise keeps growing. The last
 * test runs no events: it builds the object lists from the same event maps.
 */
#include <gtest/gtest.h>

#include "EventFixture.h"

namespace {

class Dispatch : public EventTest
{
protected:
    void SetUp() override
    {
        // Must come first: it clears the log and the hook, installs the code table and makes the
        // room that NewInstance appends to.
        EventTest::SetUp();
        // Grandparent 0 (step code 1, create code 2), parent 1 (step code 3), child 2 (none of
        // its own but a draw, code 4).
        Object_Add(0, "grand", -1);
        Object_Add(1, "parent", 0);
        Object_Add(2, "child", 1);
        AddEvent(0, EVENT_STEP, 0, 1);
        AddEvent(0, EVENT_CREATE, 0, 2);
        AddEvent(1, EVENT_STEP, 0, 3);
        AddEvent(2, EVENT_DRAW, 0, 4);
        AddEvent(0, EVENT_CLEANUP, 0, 5);
        AddEvent(0, EVENT_ALARM, 3, 6);
        // Once linked, a step on object 2 finds code 3 one level up, and alarm 3 finds code 6 two
        // levels up.
        ASSERT_TRUE(Object_LinkParents());
    }
};

TEST_F(Dispatch, TheEventRunsWithSelfOtherAndTheEventGlobalsWhichComeBack)
{
    CInstance* self = NewInstance(2, 100001);
    CInstance* other = NewInstance(0, 100002);
    // Values unlike those of a step event, so the checks after the call can tell restored globals
    // from ones left set or reset to zero.
    g_EventType = 77;
    g_EventNumber = 78;
    g_EventObject = 79;
    Event_PerformChecked(self, other, 2, EVENT_STEP, 0);
    ASSERT_EQ(s_calls.size(), 1u);
    const EventCall& call = s_calls[0];
    EXPECT_EQ(call.code, 3); // the parent's step, the nearest ancestor's
    EXPECT_EQ(call.self, self);
    EXPECT_EQ(call.other, other);
    EXPECT_EQ(call.type, EVENT_STEP);
    EXPECT_EQ(call.number, 0);
    EXPECT_EQ(call.object, 1); // the defining object
    EXPECT_EQ(call.depth, 1);
    EXPECT_EQ(g_EventType, 77);
    EXPECT_EQ(g_EventNumber, 78);
    EXPECT_EQ(g_EventObject, 79);
    EXPECT_EQ(g_EventDepth, 0);

    // Missing events and objects run nothing.
    Event_PerformChecked(self, other, 2, EVENT_STEP, 1);
    // No object 9 was added, so the index itself leads nowhere.
    Event_PerformChecked(self, other, 9, EVENT_STEP, 0);
    Event_PerformForInstance(nullptr, other, EVENT_STEP, 0);
    EXPECT_EQ(s_calls.size(), 1u);
    // No room: nothing.
    g_CurrentRoom = nullptr;
    Event_PerformChecked(self, other, 2, EVENT_STEP, 0);
    g_CurrentRoom = m_room;
    EXPECT_EQ(s_calls.size(), 1u);
}

TEST_F(Dispatch, InheritedEventsRunTheParentsEventWithItsOwner)
{
    CInstance* self = NewInstance(2, 100001);
    // The hook is a plain function pointer, so the lambda can't capture. Event_CallInherited gets
    // only the two instances and climbs from the owner of the running event: from code 3, owned by
    // object 1, it goes to object 0. Starting from the instance's own object 2 would find code 3
    // again.
    s_hook = [](int32_t code, CInstance* self, CInstance* other) {
        if (code == 3 || code == 1)
            Event_CallInherited(self, other);
    };
    Event_PerformForInstance(self, self, EVENT_STEP, 0);
    // Child runs parent's step (3); event_inherited from it runs grandparent's (1); the
    // grandparent has no parent, so the chain ends.
    ASSERT_EQ(Codes(), (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(s_calls[0].object, 1);
    EXPECT_EQ(s_calls[1].object, 0);
    EXPECT_EQ(s_calls[1].depth, 2);
    EXPECT_EQ(g_EventDepth, 0);
}

TEST_F(Dispatch, ThirtyTwoNestedEventsRunAndTheThirtyThirdIsReported)
{
    CInstance* self = NewInstance(0, 100001);
    // Each run performs the same step again, so nothing but the depth limit ends the recursion.
    s_hook = [](int32_t, CInstance* self, CInstance* other) { Event_PerformChecked(self, other, 0, EVENT_STEP, 0); };
    g_EventType = 5;
    EXPECT_EQ(ErrorOf([&] { Event_PerformChecked(self, self, 0, EVENT_STEP, 0); }),
              "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    // The 33rd event is refused before its code runs, so it leaves no entry in the log.
    EXPECT_EQ(s_calls.size(), 32u);
    EXPECT_EQ(s_calls.back().depth, 32);
    // The unwinding exception brought the depth and the globals back.
    EXPECT_EQ(g_EventDepth, 0);
    EXPECT_EQ(g_EventType, 5);

    // Under error capture the 33rd is only recorded and every level returns normally.
    s_calls.clear();
    {
        ErrorCaptureScope capture;
        g_ErrorHappened = false;
        Event_PerformChecked(self, self, 0, EVENT_STEP, 0);
        EXPECT_TRUE(g_ErrorHappened);
    }
    EXPECT_EQ(s_calls.size(), 32u);
    EXPECT_EQ(g_EventDepth, 0);
}

TEST_F(Dispatch, ThePendingRoomChangeAndRecordedErrorsGateEvents)
{
    CInstance* plain = NewInstance(0, 100001);
    CInstance* persistent = NewInstance(0, 100002);
    // The two instances share object 0 and differ only in this flag, so a difference in what runs
    // comes from persistence.
    persistent->m_instanceFlags |= INSTANCE_PERSISTENT;
    struct Case
    {
        int32_t type;
        int32_t sub;
        int32_t code;
    };
    const Case kinds[] = {{EVENT_CREATE, 0, 2}, {EVENT_STEP, 0, 1}, {EVENT_ALARM, 3, 6}, {EVENT_CLEANUP, 0, 5}};

    g_RoomChangeCode = 3;
    for (const Case& c : kinds) {
        s_calls.clear();
        Event_PerformChecked(plain, plain, 0, c.type, c.sub);
        Event_PerformChecked(persistent, persistent, 0, c.type, c.sub);
        std::vector<int32_t> expected;
        // With a change pending, clean-up runs for both instances, step for neither, and create
        // and alarm for the persistent one alone. Create thus logs {2}, alarm {6}, clean-up {5, 5}
        // and step nothing.
        if (c.type == EVENT_CLEANUP)
            expected = {c.code, c.code};
        else if (c.type != EVENT_STEP)
            expected = {c.code};
        EXPECT_EQ(Codes(), expected) << c.type;
    }
    // A persistent room lets the same kinds through for every instance.
    Event_SetRoomPersistentQuery([](const CRoom*) { return true; });
    s_calls.clear();
    Event_PerformChecked(plain, plain, 0, EVENT_CREATE, 0);
    Event_PerformChecked(plain, plain, 0, EVENT_STEP, 0);
    // Only the create code is there: a persistent room doesn't let steps through while the change
    // is pending.
    EXPECT_EQ(Codes(), (std::vector<int32_t>{2}));
    // Put back by hand, because EventTest's TearDown resets the room change code but not this
    // query.
    Event_SetRoomPersistentQuery(nullptr);
    g_RoomChangeCode = kRoomChangeNone;

    // A clean-up right after a recorded error is skipped.
    s_calls.clear();
    g_ErrorHappened = true;
    Event_PerformChecked(plain, plain, 0, EVENT_CLEANUP, 0);
    Event_PerformChecked(plain, plain, 0, EVENT_STEP, 0);
    // The clean-up's code 5 is missing while the step performed after it did run, so the recorded
    // error doesn't hold back every kind.
    EXPECT_EQ(Codes(), (std::vector<int32_t>{1}));
}

TEST_F(Dispatch, PerformForAllWalksTheRoomInOrderSkippingDeadInstances)
{
    CInstance* a = NewInstance(0, 100001);
    CInstance* b = NewInstance(2, 100002);
    CInstance* c = NewInstance(1, 100003);
    b->m_instanceFlags |= INSTANCE_DESTROYED;
    Event_PerformForAll(EVENT_STEP, 0);
    // The destroyed instance is still in the room's list; had it run, its inherited step would put
    // a second 3 between these two.
    ASSERT_EQ(Codes(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(s_calls[0].self, a);
    EXPECT_EQ(s_calls[1].self, c);
    EXPECT_EQ(s_calls[1].other, c);
    g_RoomChangeCode = -100;
    Event_PerformForAll(EVENT_STEP, 0);
    EXPECT_EQ(s_calls.size(), 2u);
}

TEST_F(Dispatch, ObjectListsNameTheObjectsOfEachEventAndMarkCollisions)
{
    Object_Add(3, "target", -1);
    // For a collision the sub-number is the index of the object collided with, here 3.
    AddEvent(2, EVENT_COLLISION, 3, 7);
    AddEvent(2, EVENT_OTHER, 128, 8);
    AddEvent(2, EVENT_OTHER, 129, 8); // beyond the listed range
    ObjectLists_Build();
    // Inherited events count: object 0 has its own step, 1 overrides it and 2 takes it from 1. The
    // list runs in index order.
    ASSERT_EQ(ObjectLists_Count(EVENT_STEP, 0), 3);
    EXPECT_EQ(ObjectLists_Get(EVENT_STEP, 0)[0], 0);
    EXPECT_EQ(ObjectLists_Get(EVENT_STEP, 0)[2], 2);
    EXPECT_EQ(ObjectLists_Count(EVENT_ALARM, 3), 3);
    EXPECT_EQ(ObjectLists_Count(EVENT_DRAW, 0), 1);
    EXPECT_EQ(ObjectLists_Count(EVENT_OTHER, 128), 1);
    EXPECT_EQ(ObjectLists_Count(EVENT_OTHER, 129), 0);
    // Object 0 does have a clean-up event and object 2 a collision with 3, but neither kind gets a
    // list.
    EXPECT_EQ(ObjectLists_Count(EVENT_CLEANUP, 0), 0);
    EXPECT_EQ(ObjectLists_Count(EVENT_COLLISION, 3), 0);
    EXPECT_EQ(ObjectLists_Get(EVENT_STEP, 5), nullptr);
    EXPECT_NE(Object_GetByIndex(2)->m_flags & OBJDEF_COLLISION_EVENTS, 0u);
    // Object 3 has no collision event of its own; being the target of one is enough for the flag.
    EXPECT_NE(Object_GetByIndex(3)->m_flags & OBJDEF_COLLISION_EVENTS, 0u);
    EXPECT_EQ(Object_GetByIndex(0)->m_flags & OBJDEF_COLLISION_EVENTS, 0u);
    EXPECT_EQ(ObjectLists_PairCount(), 0); // no physics objects

    // With a physics object the pairs are listed once per unordered pair.
    Object_GetByIndex(0)->m_usesPhysics = true;
    // The reverse of the event from 2 to 3 above. Both describe the same two objects, so one pair
    // comes out, with the lower index first.
    AddEvent(3, EVENT_COLLISION, 2, 9);
    ObjectLists_Build();
    ASSERT_EQ(ObjectLists_PairCount(), 1);
    EXPECT_EQ(ObjectLists_Pairs()[0].first, 2);
    EXPECT_EQ(ObjectLists_Pairs()[0].second, 3);
    EXPECT_EQ(ObjectLists_Count(EVENT_STEP, 0), 3); // rebuilt, not appended
}

} // namespace
