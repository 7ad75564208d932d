// The sized object pools the calls' Locals objects come from: an object given back leaves the
// collector's records (table, remembered sets, weak references) as a freed one does, and comes
// back registered and empty; objects the pool cannot keep are refused and left as they were.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Code/Object_Kinds.h"
#include "GCTestSupport.h"

TEST_F(GCTest, SizedPoolObjectsLeaveTheCollectorsRecordsAndComeBackEmpty)
{
    ZVObjectBase* object = ObjectPool_TakeSized(7, VALUE_UNSET);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(GC_ObjectAt(object->m_tableIndex), object);
    EXPECT_EQ(object->m_generation, GC_GetAllocationGeneration());
    ASSERT_EQ(object->m_slotCapacity, 7);
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(object->m_slots[i].Kind(), VALUE_UNSET) << i;

    // It holds a string, a struct and a property of its own; a weak reference watches it, and
    // a store into the globals put it in the young generation's remembered set.
    RValue_SetString(&object->m_slots[1], "text");
    ZVObjectBase* held = NewStruct();
    object->m_slots[2] = StructValue(held);
    object->AddReal("extra", 3, 0);
    object->m_className = "Locals";
    CWeakRef* watch = Watch(object);
    SetGlobal("holder", object);
    SetGlobal("holder", nullptr);
    ASSERT_TRUE(GC_GetGeneration(0)->Remembers(object));

    const int32_t registered = GC_ObjectCount();
    const int32_t waiting = ObjectPool_SizedCount(7);
    const int32_t index = object->m_tableIndex;
    ASSERT_TRUE(ObjectPool_PutSized(object));
    EXPECT_EQ(GC_ObjectCount(), registered - 1);
    EXPECT_NE(GC_ObjectAt(index), object);
    EXPECT_FALSE(GC_GetGeneration(0)->Remembers(object)) << "a pooled object left in a remembered set";
    EXPECT_EQ(watch->Target(), nullptr);
    EXPECT_EQ(ObjectPool_SizedCount(7), waiting + 1);

    // The next object of that size is the same one, registered again with nothing of its past.
    ZVObjectBase* again = ObjectPool_TakeSized(7, VALUE_UNSET);
    ASSERT_EQ(again, object);
    EXPECT_EQ(GC_ObjectAt(again->m_tableIndex), again);
    EXPECT_EQ(ObjectPool_SizedCount(7), waiting);
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(again->m_slots[i].Kind(), VALUE_UNSET) << i;
        EXPECT_EQ(again->m_slots[i].v64, 0u) << i;
    }
    EXPECT_EQ(again->m_properties, nullptr);
    EXPECT_EQ(again->m_className, nullptr);
    EXPECT_EQ(again->m_flags, static_cast<uint32_t>(OBJECT_EXTENSIBLE));
    EXPECT_EQ(again->m_weakRefCount, 0);
    // Given back again, a full collection finds the table and the sets sound, and what the
    // object held before is gone.
    CWeakRef* heldWatch = Watch(held);
    EXPECT_TRUE(ObjectPool_PutSized(again));
    CollectFull();
    EXPECT_EQ(heldWatch->Target(), nullptr);
}

TEST_F(GCTest, SizedPoolRefusesObjectsItCannotKeep)
{
    struct Case
    {
        std::string what;
        std::function<ZVObjectBase*()> make;
    };
    const Case cases[] = {
        {"a struct without a slot array", [] { return NewStruct(); }},
        {"an element store", [] { return Object_AllocPooled(4, VALUE_UNDEFINED, OBJECT_KIND_ARRAY_STORE, true); }},
        {"fewer slots in use than it has",
         [] {
             ZVObjectBase* object = ObjectPool_TakeSized(4, VALUE_UNSET);
             object->m_slotCount = 3;
             return object;
         }},
        {"a method object",
         [] {
             RValue holder;
             return static_cast<ZVObjectBase*>(RValue_SetNewScriptRef(&holder));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZVObjectBase* object = c.make();
        ASSERT_NE(object, nullptr);
        const int32_t registered = GC_ObjectCount();
        EXPECT_FALSE(ObjectPool_PutSized(object));
        EXPECT_EQ(GC_ObjectCount(), registered);
        EXPECT_EQ(GC_ObjectAt(object->m_tableIndex), object) << "a refused object stays registered";
    }
}

// The unlisted form the calls' Locals objects take: out of the collector's table while its call
// owns it (given back to the pool without touching the table), and once listed a collected object
// like any other, which keeps what it holds while it is reached and is freed when it is not.
TEST_F(GCTest, UnlistedSizedPoolObjectsStayOutOfTheTableUntilListed)
{
    const int32_t registered = GC_ObjectCount();
    ZVObjectBase* object = ObjectPool_TakeSizedUnlisted(5);
    ASSERT_NE(object, nullptr);
    EXPECT_LT(object->m_tableIndex, 0);
    EXPECT_EQ(GC_ObjectCount(), registered);
    EXPECT_EQ(object->m_generation, 0);
    ASSERT_EQ(object->m_slotCapacity, 5);
    const int32_t waiting = ObjectPool_SizedCount(5);
    ASSERT_TRUE(ObjectPool_PutSized(object));
    EXPECT_EQ(ObjectPool_SizedCount(5), waiting + 1);
    EXPECT_EQ(GC_ObjectCount(), registered);

    // Taken again it is the same object, empty; listed, the table holds it as a new object.
    ZVObjectBase* again = ObjectPool_TakeSizedUnlisted(5);
    ASSERT_EQ(again, object);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(again->m_slots[i].Kind(), VALUE_UNSET) << i;
    ZVObjectBase* held = NewStruct();
    again->m_slots[3] = StructValue(held);
    ObjectPool_ListObject(again);
    ASSERT_GE(again->m_tableIndex, 0);
    EXPECT_EQ(GC_ObjectAt(again->m_tableIndex), again);
    EXPECT_EQ(again->m_generation, GC_GetAllocationGeneration());
    const int32_t index = again->m_tableIndex;
    ObjectPool_ListObject(again); // listing twice changes nothing
    EXPECT_EQ(again->m_tableIndex, index);

    CWeakRef* watch = Watch(again);
    CWeakRef* heldWatch = Watch(held);
    SetGlobal("holder", again);
    CollectFull();
    EXPECT_EQ(watch->Target(), again);
    EXPECT_EQ(heldWatch->Target(), held) << "what a listed object holds went with a collection";
    SetGlobal("holder", nullptr);
    CollectFull();
    EXPECT_EQ(watch->Target(), nullptr);
    EXPECT_EQ(heldWatch->Target(), nullptr);
}
