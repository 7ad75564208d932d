/*
 * Checks the ways an instance takes over state: changing its object, copying another instance, and
 * being written to and read from a byte record. A change of object sets the fields at once but
 * queues the move between object lists until Instance_CompleteObjectChanges runs. A copy takes
 * fields and variables directly, and a flag decides whether it joins its new object's list. A
 * saved record goes through a byte stream and is applied as a whole or not at all. Objects, room,
 * path and physics counters come from the shared InstanceTest fixture.
 */
#include <cstring>
#include <vector>

#include "Code/Code_Variable.h"
#include "Code/ObjectPropertyMap.h"
#include "InstanceFixture.h"
#include "Support/Support_Stream.h"

namespace {

using ObjectChange = InstanceTest;

TEST_F(ObjectChange, FieldsChangeAtOnceAndListsWhenTheChangeCompletes)
{
    CInstance* low = Make(0, 100001);
    CInstance* instance = Make(0, 100002);
    CInstance* high = Make(0, 100003);
    // Depths 0 and 10 leave room for the 5 that object 2 gives, so the re-sorted instance has
    // exactly one correct place.
    low->m_depth = 0;
    high->m_depth = 10;
    high->m_depthKey = 10;

    instance->ChangeObject(1);
    instance->ChangeObject(2); // twice before completion
    EXPECT_EQ(instance->m_objectIndex, 2);
    EXPECT_EQ(instance->GetObjectDef(), Object_GetByIndex(2));
    // Completion has to take the instance off the list it really stands on, which is still that of
    // object 0. Overwriting this with object 1 on the second change would lose that.
    EXPECT_EQ(instance->m_pendingObject, Object_GetByIndex(0)); // the first object still
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_OBJECT_CHANGED, 0u);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_SOLID, 0u);
    EXPECT_EQ(instance->m_maskIndex, 3);
    EXPECT_EQ(instance->m_depth, 5.0f); // a version-1 game takes the object's depth
    // The instance is queued once although it changed twice.
    EXPECT_EQ(g_ObjectChangeList.Count(), 1);
    EXPECT_EQ(g_DepthChangeList.count, 1);
    // Until completion the instance is walked as a member of its former object.
    EXPECT_TRUE(OnOwnList(0, instance));
    EXPECT_FALSE(OnOwnList(2, instance));

    Instance_CompleteObjectChanges();
    EXPECT_FALSE(OnOwnList(0, instance));
    // Object 1 was passed through only between two changes, so the instance never shows up on its
    // list.
    EXPECT_FALSE(OnOwnList(1, instance));
    EXPECT_TRUE(OnOwnList(2, instance));
    EXPECT_EQ(instance->m_pendingObject, nullptr);
    EXPECT_EQ(instance->m_instanceFlags & INSTANCE_OBJECT_CHANGED, 0u);
    EXPECT_EQ(g_ObjectChangeList.Count(), 0);
    // Re-sorted by its new depth: between depth 0 and depth 10.
    EXPECT_EQ(m_room->m_active.head, low);
    EXPECT_EQ(low->m_roomNext, instance);
    EXPECT_EQ(instance->m_roomNext, high);
    // Re-sorting unlinks and links again, and the count shows that it neither lost nor doubled an
    // entry.
    EXPECT_EQ(m_room->m_active.count, 3);
}

TEST_F(ObjectChange, AVersion2GameKeepsTheDepthAndADestroyedInstanceLeavesThePendingLists)
{
    g_Version2Runtime = true;
    CInstance* instance = Make(0, 100001);
    instance->m_depth = -3;
    instance->ChangeObject(2);
    EXPECT_EQ(instance->m_depth, -3.0f);
    // The depth stays as it was, so there is nothing to re-sort and no entry is queued.
    EXPECT_EQ(g_DepthChangeList.count, 0);

    g_Version2Runtime = false;
    CInstance* other = Make(0, 100002);
    other->ChangeObject(2);
    // The first instance's change is still pending, which gives two object changes but only one
    // depth change, that of the version-1 instance.
    ASSERT_EQ(g_ObjectChangeList.Count(), 2);
    ASSERT_EQ(g_DepthChangeList.count, 1);
    // Taken off the room's list by hand before the delete, so that the list doesn't keep a pointer
    // to freed memory.
    m_room->m_active.Unlink(other);
    delete other;
    // Deleting the instance removes its own entries and leaves those of the first. An entry left
    // behind would make the completion step follow a dead pointer.
    EXPECT_EQ(g_ObjectChangeList.Count(), 1);
    EXPECT_EQ(g_DepthChangeList.count, 0);
}

TEST_F(ObjectChange, PhysicsBodiesFollowTheObject)
{
    // Only object 1 is marked here, so a change from 0 to 1 has to create a body and a change back
    // has to destroy it.
    Object_GetByIndex(1)->m_usesPhysics = true;
    CInstance* instance = Make(0, 100001);
    instance->CreatePhysicsBody(m_room);
    EXPECT_EQ(instance->m_physicsBody, nullptr); // object 0 does not use physics
    instance->ChangeObject(1);
    // The body exists without a call to Instance_CompleteObjectChanges, so it is one of the things
    // that change at once.
    EXPECT_NE(instance->m_physicsBody, nullptr);
    EXPECT_EQ(s_bodiesMade, 1);
    instance->RecreatePhysicsBody(m_room);
    EXPECT_EQ(s_bodiesMade, 2);
    // Recreating destroys the old body and makes one new one, which keeps the number alive at 2 -
    // 1 = 1.
    EXPECT_EQ(s_bodiesDestroyed, 1);
    instance->CreatePhysicsBody(nullptr); // no room: nothing
    EXPECT_EQ(s_bodiesMade, 2);
    instance->ChangeObject(0);
    EXPECT_EQ(instance->m_physicsBody, nullptr);
    EXPECT_EQ(s_bodiesDestroyed, 2);
}

using InstanceCopy = InstanceTest;

TEST_F(InstanceCopy, TakesFieldsVariablesByReferenceAndThePathRecord)
{
    CInstance* source = Make(1, 100001, 12, 34);
    source->SetSpeed(4);
    // Direction 90 points up while y grows downwards, so speed 4 becomes a vertical speed of -4.
    source->SetDirection(90);
    source->SetAlarm(4, 9);
    source->m_imageBlend = 0x123456;
    source->m_layerId = 7;
    source->m_instanceFlags |= INSTANCE_PERSISTENT;
    source->StartPath(m_path, 10, 1, 0, true, PATH_END_REVERSE);
    RValue_SetString(source->GetOwnCell(3), "shared text");
    ZVObjectBase* structure = RValue_SetNewStruct(source->GetOwnCell(4));
    *source->GetOwnCell(5) = RValue_MakeReal(2.5);

    CInstance* copy = Make(0, 100002);
    // The flag puts the copy on the list of its new object. It leaves object 0's list as well, and
    // takes over even the source's id.
    copy->CopyFrom(source, true);
    EXPECT_EQ(copy->m_id, 100001);
    EXPECT_EQ(copy->m_objectIndex, 1);
    EXPECT_TRUE(OnOwnList(1, copy));
    EXPECT_FALSE(OnOwnList(0, copy));
    EXPECT_EQ(copy->m_x, 12.0f);
    EXPECT_EQ(copy->m_y, 34.0f);
    EXPECT_EQ(copy->m_vspeed, -4.0f);
    EXPECT_EQ(copy->GetAlarm(4), 9);
    EXPECT_EQ(copy->m_imageBlend, 0x123456u);
    EXPECT_EQ(copy->m_layerId, 7);
    EXPECT_EQ(copy->m_instanceFlags, source->m_instanceFlags);
    ASSERT_NE(copy->m_pathState, nullptr);
    // The path record is duplicated and not shared, so each instance can move along the path and
    // release its record on its own.
    EXPECT_NE(copy->m_pathState, source->m_pathState);
    EXPECT_EQ(copy->m_pathState->pathIndex, m_path);
    EXPECT_EQ(copy->m_pathState->pathEndAction, PATH_END_REVERSE);
    // Strings and structs are shared, plain values copied.
    EXPECT_EQ(copy->FindOwnCell(3)->str, source->FindOwnCell(3)->str);
    EXPECT_EQ(copy->FindOwnCell(4)->obj, structure);
    // The cells themselves are separate even where they refer to the same string or struct, so
    // assigning to a variable of one instance doesn't change the other.
    EXPECT_NE(copy->FindOwnCell(5), source->FindOwnCell(5));
    EXPECT_EQ(copy->FindOwnCell(5)->real, 2.5);

    // Copying a source without path record leaves the copy without one.
    CInstance* plain = Make(0, 100003);
    copy->CopyFrom(plain, false);
    EXPECT_EQ(copy->m_pathState, nullptr);
    // Without the flag the copy leaves the list of object 1 but is not entered under object 0, so
    // it stands on neither.
    EXPECT_FALSE(OnOwnList(0, copy));
    EXPECT_FALSE(OnOwnList(1, copy));
}

// ---- Saved record ---------------------------------------------------------------------------------

class SavedRecord : public InstanceTest
{
protected:
    // Only the bytes up to the stream's position are the record; the buffer behind it may be
    // larger.
    static std::vector<uint8_t> Write(CInstance* instance)
    {
        CByteStream stream;
        instance->WriteToBuffer(&stream);
        const auto* bytes = stream.GetBuffer();
        return std::vector<uint8_t>(bytes, bytes + stream.GetPosition());
    }

    // The bytes are taken by value because the stream wants a pointer it may write through. The
    // vector lives until the read has returned.
    static bool Read(CInstance* instance, std::vector<uint8_t> bytes, bool registerIds = false)
    {
        CByteStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
        return instance->ReadFromBuffer(&stream, registerIds);
    }

    // Copied byte by byte, as the offset need not suit an int32_t's alignment. At least 4 bytes
    // must remain after it.
    static int32_t I32At(const std::vector<uint8_t>& bytes, size_t at)
    {
        int32_t value;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    }

    // Offsets of the fixed part.
    static constexpr size_t kXAt = 52;
    static constexpr size_t kPathMarkerAt = 172;
    // After the marker at 172 come the marker itself, the layer and the variable count, 4 bytes
    // each: 172 + 12 = 184.
    static constexpr size_t kFixedSizeWithoutPath = 184;

    // Makes an instance with values unlike those of a fresh one in each part of the record:
    // speeds, an alarm, a cleared flag, a path under way and two variables. A part that the reader
    // skips would then show.
    CInstance* MakeSaved()
    {
        CInstance* saved = Make(1, 100001, 12.5f, -3);
        saved->SetHSpeed(3);
        saved->SetVSpeed(-4);
        saved->m_friction = 0.25f;
        saved->SetAlarm(11, 42);
        saved->m_imageBlend = 0xABCDEF;
        saved->m_layerId = 9;
        saved->m_instanceFlags &= ~INSTANCE_VISIBLE;
        saved->StartPath(m_path, 10, 2, 30, true, PATH_END_CONTINUE);
        // One step along the path, so the record holds a state that merely starting the path again
        // would not produce.
        saved->AdvancePath();
        RValue_SetString(saved->GetOwnCell(6), "hello");
        *saved->GetOwnCell(8) = RValue_MakeReal(-1.5);
        return saved;
    }
};

TEST_F(SavedRecord, RoundTripRestoresTheInstance)
{
    CInstance* saved = MakeSaved();
    const std::vector<uint8_t> bytes = Write(saved);
    ASSERT_GT(bytes.size(), kFixedSizeWithoutPath);
    EXPECT_EQ(I32At(bytes, 0), 100001);
    EXPECT_EQ(I32At(bytes, 8), 1);
    float x;
    std::memcpy(&x, bytes.data() + kXAt, 4);
    // Compared with the saved instance and not with 12.5, since the path step may have moved it.
    EXPECT_EQ(x, saved->m_x);
    EXPECT_EQ(I32At(bytes, kPathMarkerAt), 1);

    // Object 0 is visible; the record says not visible, and the record wins.
    CInstance* loaded = Make(0, 100050);
    // Set only on the reading instance, so the test can tell a bit that was kept from one that
    // came out of the record.
    loaded->m_instanceFlags |= INSTANCE_ON_LAYER;
    ASSERT_TRUE(Read(loaded, bytes, true));
    EXPECT_EQ(loaded->m_id, 100001);
    EXPECT_EQ(loaded->m_objectIndex, 1);
    EXPECT_TRUE(OnOwnList(1, loaded));
    EXPECT_FALSE(OnOwnList(0, loaded));
    EXPECT_EQ(loaded->m_instanceFlags & ~uint32_t{INSTANCE_ON_LAYER},
              saved->m_instanceFlags & ~uint32_t{INSTANCE_ON_LAYER});
    EXPECT_NE(loaded->m_instanceFlags & INSTANCE_ON_LAYER, 0u); // the reader's own bit is kept
    EXPECT_EQ(loaded->m_instanceFlags & INSTANCE_VISIBLE, 0u);
    EXPECT_EQ(loaded->m_x, saved->m_x);
    EXPECT_EQ(loaded->m_y, saved->m_y);
    EXPECT_EQ(loaded->m_direction, saved->m_direction);
    EXPECT_EQ(loaded->m_friction, 0.25f);
    EXPECT_EQ(loaded->GetAlarm(11), 42);
    EXPECT_EQ(loaded->m_imageBlend, 0xABCDEFu);
    EXPECT_EQ(loaded->m_layerId, 9);
    EXPECT_EQ(loaded->m_bboxLeft, saved->m_bboxLeft);
    EXPECT_EQ(loaded->m_framesSeen, -1.0f);
    ASSERT_NE(loaded->m_pathState, nullptr);
    // The whole path record must match byte for byte, so a field added to it is covered without a
    // change here.
    EXPECT_EQ(std::memcmp(loaded->m_pathState, saved->m_pathState, sizeof(InstancePathTimelineState)), 0);
    EXPECT_STREQ(RValue_GetStringText(loaded->FindOwnCell(6)), "hello");
    EXPECT_EQ(loaded->FindOwnCell(8)->real, -1.5);
    EXPECT_EQ(Instance_Lookup(100050), nullptr); // entered under the id it read
    // Writing the loaded instance again gives a record of the same length, so no variable was lost
    // or added on the way.
    EXPECT_EQ(Write(loaded).size(), bytes.size());

    // Without registering: the object's lists stay untouched.
    CInstance* quiet = Make(0, 100051);
    ASSERT_TRUE(Read(quiet, bytes, false));
    EXPECT_FALSE(OnOwnList(1, quiet));
    EXPECT_FALSE(OnOwnList(0, quiet));
    // Without registering, the instance can still be looked up under the id it had before the
    // read.
    EXPECT_EQ(Instance_Lookup(100051), quiet);
}

TEST_F(SavedRecord, AnInstanceWithoutPathOrVariablesWritesTheShortForm)
{
    CInstance* plain = Make(0, 100001);
    // A precondition: no variable cell has been asked for yet, so the instance has no variable
    // storage at all.
    ASSERT_EQ(plain->m_properties, nullptr);
    const std::vector<uint8_t> bytes = Write(plain);
    ASSERT_EQ(bytes.size(), kFixedSizeWithoutPath);
    EXPECT_EQ(I32At(bytes, kPathMarkerAt), 0);
    // The path state is left out, so only the marker and the layer, 8 bytes, lie before the count.
    EXPECT_EQ(I32At(bytes, kPathMarkerAt + 8), 0); // no variables
    CInstance* loaded = Make(0, 100002);
    ASSERT_TRUE(Read(loaded, bytes));
    EXPECT_EQ(loaded->m_pathState, nullptr);
}

TEST_F(SavedRecord, DamagedRecordsLeaveTheInstanceAsItWas)
{
    const std::vector<uint8_t> bytes = Write(MakeSaved());
    CInstance* target = Make(0, 100070, 5, 6);
    target->SetAlarm(0, 17);
    // The checks cover fields from different parts of the record. The record has a path and
    // variables while the target has neither, so anything put in place before the damage was
    // noticed would show.
    auto unchanged = [&](const char* what) {
        EXPECT_EQ(target->m_id, 100070) << what;
        EXPECT_EQ(target->m_x, 5.0f) << what;
        EXPECT_EQ(target->GetAlarm(0), 17) << what;
        EXPECT_EQ(target->m_objectIndex, 0) << what;
        EXPECT_EQ(target->m_pathState, nullptr) << what;
        EXPECT_EQ(target->m_properties, nullptr) << what;
    };

    // Every truncation.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // Stops at the first length that is accepted, because the target is then changed and the
        // later checks would only repeat the failure.
        ASSERT_FALSE(Read(target, std::vector<uint8_t>(bytes.begin(), bytes.begin() + length))) << length;
        unchanged("truncated");
    }

    // The variable count and the first variable id follow the layer.
    const size_t countAt = kPathMarkerAt + 4 + 13 * 4 + 4;
    // Confirms the computed offset before bytes there are damaged: 172 + 4 + 52 + 4 = 232, where
    // 52 is the size of the path state.
    ASSERT_EQ(I32At(bytes, countAt), 2);
    // A negative count, one that needs more bytes than the record has, and the largest int32_t,
    // which would overflow if it were multiplied by an entry size.
    const int32_t badCounts[] = {-1, 1000000, 0x7FFFFFFF};
    for (int32_t count : badCounts) {
        std::vector<uint8_t> damaged = bytes;
        std::memcpy(damaged.data() + countAt, &count, 4);
        EXPECT_FALSE(Read(target, damaged)) << count;
        unchanged("count");
    }
    std::vector<uint8_t> badId = bytes;
    const int32_t negative = -7;
    // The first variable's id follows the 4 byte count, and its value's kind comes 4 bytes after
    // that.
    std::memcpy(badId.data() + countAt + 4, &negative, 4);
    EXPECT_FALSE(Read(target, badId));
    unchanged("id");
    std::vector<uint8_t> badKind = bytes;
    const int32_t kind = VALUE_ARRAY; // an array whose length runs past the end
    std::memcpy(badKind.data() + countAt + 8, &kind, 4);
    EXPECT_FALSE(Read(target, badKind));
    unchanged("kind");
    // No stream at all counts as a failed read, even when registering is asked for.
    EXPECT_FALSE(target->ReadFromBuffer(nullptr, true));
}

} // namespace
