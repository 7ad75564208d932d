/*
 * Builds timeline chunks in memory, loads them into the global table and steps instances over
 * them, comparing the codes run in each step with the expected lists. A test loads a timeline
 * first and then makes instances that run timeline 0, with position and speed kept in their path
 * state. The recorded calls are cleared before each step, so they describe the latest step only.
 * Further tests edit a timeline by hand, look up, add and delete table entries, and feed in
 * damaged chunks.
 */
#include <gtest/gtest.h>

#include "Instance/Instance_PathState.h"
#include "Object/EventFixture.h"
#include "TimeLine/TimeLine_Main.h"

namespace {

class TimeLines : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        // Object 0 is the one that the instances made by Running belong to.
        Object_Add(0, "obj", -1);
    }
    void TearDown() override
    {
        // The table goes first, while the base fixture's state is still in place.
        TimeLine_FreeAll();
        EventTest::TearDown();
    }

    // Loads one timeline whose moment at step s runs code s % kCodeCount.
    static void Load(const std::vector<int32_t>& steps)
    {
        TestTimeLine line;
        line.name = "tl_main";
        for (int32_t step : steps)
            line.moments.push_back({step, step % kCodeCount});
        CDataFileWriter writer;
        writer.TimeLines({line});
        BuiltChunk chunk = BuildOnly(writer);
        // A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_TRUE(TimeLine_LoadChunk(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size()));
        // Moving the vector keeps its bytes at the same address, so those pointers stay valid.
        // Being static, it outlives this call.
        s_image = std::move(chunk.image); // names point into the image
    }

    CInstance* Running(float speed, bool loop)
    {
        // The id follows the number of active instances, so it can repeat once one has been
        // unlinked.
        CInstance* instance = NewInstance(0, 100001 + static_cast<int32_t>(m_room->m_active.count));
        InstancePathTimelineState* state = instance->GetPathState();
        state->timelineIndex = 0;
        state->timelineSpeed = speed;
        instance->m_instanceFlags |= INSTANCE_TIMELINE_RUNNING | (loop ? uint32_t{INSTANCE_TIMELINE_LOOP} : 0u);
        return instance;
    }

    // The moments each of `steps` steps ran.
    std::vector<std::vector<int32_t>> Steps(int32_t steps)
    {
        std::vector<std::vector<int32_t>> runs;
        for (int32_t i = 0; i < steps; ++i) {
            s_calls.clear();
            TimeLine_StepInstances();
            runs.push_back(Codes());
        }
        return runs;
    }

    static inline std::vector<uint8_t> s_image;
};

using Runs = std::vector<std::vector<int32_t>>;

// A forward step covers the times from its start up to but not including its end. At speed 1 the
// step from 10 to 11 is the eleventh, so moment 10 shows up in runs[10].
TEST_F(TimeLines, MomentsFireInOrderAsThePositionAdvances)
{
    Load({0, 10});
    CInstance* instance = Running(1.0f, false);
    Runs runs = Steps(12);
    EXPECT_EQ(runs[0], (std::vector<int32_t>{0}));
    for (int32_t i = 1; i < 10; ++i)
        EXPECT_TRUE(runs[i].empty()) << i;
    EXPECT_EQ(runs[10], (std::vector<int32_t>{10}));
    EXPECT_TRUE(runs[11].empty());
    EXPECT_EQ(instance->m_pathState->timelinePosition, 12.0f);
    EXPECT_EQ(instance->m_pathState->timelinePositionPrevious, 11.0f);
}

TEST_F(TimeLines, SpeedNegativeSpeedAndLooping)
{
    Load({0, 1, 2, 3, 4, 5});
    Running(2.5f, false);
    // The steps cover 0 to 2.5, 2.5 to 5 and 5 to 7.5. Moment 5 waits for the third, because the
    // second ends on it.
    EXPECT_EQ(Steps(3), (Runs{{0, 1, 2}, {3, 4}, {5}}));
    TimeLine_FreeAll();
    // An instance left in the room would add its own codes to the next lists.
    m_room->m_active.Unlink(m_room->m_active.head);

    Load({0, 1, 2, 3, 4, 5});
    CInstance* back = Running(-2.0f, true);
    back->m_pathState->timelinePosition = 5.0f;
    // (3, 5] then (1, 3] then (-1, 1], after which the position wraps to the last moment's time.
    EXPECT_EQ(Steps(4), (Runs{{5, 4}, {3, 2}, {1, 0}, {5, 4}}));
    m_room->m_active.Unlink(back);

    // A backward speed that does not land on moment times still runs every moment it passes.
    CInstance* fraction = Running(-1.5f, false);
    fraction->m_pathState->timelinePosition = 5.0f;
    // 5 to 3.5 runs 5 and 4. 3.5 to 2 runs only 3, since the end is excluded, and 2 to 0.5 then
    // runs 2 and 1.
    EXPECT_EQ(Steps(3), (Runs{{5, 4}, {3}, {2, 1}}));
    m_room->m_active.Unlink(fraction);

    CInstance* loop = Running(3.0f, true);
    // The second step ends at 6, past the last moment, so the position wraps to 0 and the third
    // runs the opening moments again.
    EXPECT_EQ(Steps(3), (Runs{{0, 1, 2}, {3, 4, 5}, {0, 1, 2}}));
    EXPECT_EQ(loop->m_pathState->timelinePosition, 3.0f);
}

TEST_F(TimeLines, AMomentSeesTheTimelineGlobalsAndMayMoveThePosition)
{
    Load({0, 1, 2, 7});
    CInstance* instance = Running(1.0f, false);
    // An arbitrary value that must be back in place after the pass, although the moments ran with
    // their own event type.
    g_EventType = 3;
    s_hook = [](int32_t code, CInstance* self, CInstance*) {
        if (code == 1)
            self->m_pathState->timelinePosition = 7.0f; // jump: kept as set, no advance
    };
    // The second step sets the position to 7. Had the speed been added as well, the third would
    // have started at 8.
    EXPECT_EQ(Steps(3), (Runs{{0}, {1}, {7}}));
    EXPECT_EQ(s_calls[0].type, EVENT_TIMELINE_MOMENT);
    EXPECT_EQ(s_calls[0].number, 7);
    EXPECT_EQ(s_calls[0].object, 0);
    EXPECT_EQ(s_calls[0].self, instance);
    EXPECT_EQ(s_calls[0].other, instance);
    EXPECT_EQ(g_EventType, 3);

    // Speed 0 runs the moments a script passed over since the last step.
    instance->m_pathState->timelineSpeed = 0.0f;
    instance->m_pathState->timelinePosition = 2.5f;
    instance->m_pathState->timelinePositionPrevious = 0.5f;
    EXPECT_EQ(Steps(2), (Runs{{1, 2}, {}}));

    // Nothing runs while a room change is pending, for stopped or newly made instances.
    g_RoomChangeCode = 2;
    // Moment 0 is due at this position, so the empty list shows that the pending room change held
    // it back.
    instance->m_pathState->timelinePosition = 0.0f;
    instance->m_pathState->timelineSpeed = 1.0f;
    EXPECT_EQ(Steps(1), (Runs{{}}));
    g_RoomChangeCode = kRoomChangeNone;
    instance->m_instanceFlags &= ~INSTANCE_TIMELINE_RUNNING;
    EXPECT_EQ(Steps(1), (Runs{{}}));
}

TEST_F(TimeLines, InstancesMadeDuringThePassWaitForTheNextOne)
{
    Load({0, 1, 2, 3});
    Running(1.0f, false);
    s_hook = [](int32_t code, CInstance*, CInstance*) {
        if (code == 0) {
            // Appended to the list that the pass is walking, which must not pick it up until the
            // next pass.
            auto* made = new CInstance(0, 0, 100050, 0);
            g_CurrentRoom->m_active.Append(made);
            made->GetPathState()->timelineIndex = 0;
            made->m_instanceFlags |= INSTANCE_TIMELINE_RUNNING;
        }
    };
    // In the second step the older instance runs 1 before the newcomer runs 0.
    EXPECT_EQ(Steps(2), (Runs{{0}, {1, 0}}));
}

TEST_F(TimeLines, ScriptMomentsAndClearingMoments)
{
    CTimeLine line;
    ASSERT_TRUE(line.AppendEventMoment(1, -1));
    ASSERT_TRUE(line.AppendEventMoment(5, 3));
    ASSERT_TRUE(line.AppendEventMoment(9, 4));
    // An appended time must be greater than the last one, so a second 9 is refused.
    EXPECT_FALSE(line.AppendEventMoment(9, 4)); // times stay ascending and distinct
    // Time 5 is already taken, so its entry is replaced and the count stays at three.
    ASSERT_TRUE(line.AddScriptMoment(5, 12));
    EXPECT_EQ(line.GetMomentEntry(1), CTimeLine::ScriptTag(12));
    ASSERT_TRUE(line.AddScriptMoment(7, 2));
    // Script moments may arrive in any order; this one goes in front and shifts the rest up.
    ASSERT_TRUE(line.AddScriptMoment(0, 1));
    EXPECT_EQ(line.GetMomentCount(), 5);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(line.GetMomentTime(i), (std::vector<int32_t>{0, 1, 5, 7, 9})[i]);
    EXPECT_EQ(line.FindMoment(7), 3);
    EXPECT_EQ(line.FirstAtOrAfter(7.5), 4);
    // With no moment late enough the result is the count, here 5, while the search backwards gives
    // -1.
    EXPECT_EQ(line.FirstAtOrAfter(10), 5);
    EXPECT_EQ(line.LastAtOrBefore(-1), -1);
    EXPECT_EQ(line.LastAtOrBefore(6.9), 2);
    line.ClearMoment(5);
    // No moment sits at 6, so this changes nothing and only time 5 is gone.
    line.ClearMoment(6);
    EXPECT_EQ(line.GetMomentCount(), 4);
    EXPECT_EQ(line.FindMoment(5), -1);
    // Index 4 is now past the end, and an index out of range reads as 0.
    EXPECT_EQ(line.GetMomentEntry(4), 0u);
    EXPECT_EQ(line.GetMomentTime(-1), 0);
    line.Clear();
    EXPECT_EQ(line.FirstAtOrAfter(3), 0);
}

TEST_F(TimeLines, TableNamesAddAndDelete)
{
    TestTimeLine a;
    a.name = "tl_a";
    a.moments = {{2, 1}};
    TestTimeLine gap;
    // An empty entry still takes up an index, which puts tl_b at 2.
    gap.empty = true;
    TestTimeLine b;
    b.name = "tl_b";
    CDataFileWriter writer;
    writer.TimeLines({a, gap, b});
    BuiltChunk chunk = BuildOnly(writer);
    ASSERT_TRUE(TimeLine_LoadChunk(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size()));
    EXPECT_EQ(TimeLine_GetCount(), 3);
    EXPECT_FALSE(TimeLine_Exists(1));
    EXPECT_EQ(TimeLine_FindByName("tl_b"), 2);
    EXPECT_EQ(TimeLine_FindByName("TL_B"), -1);
    EXPECT_EQ(TimeLine_FindByIndex(0)->GetMomentTime(0), 2);
    // A new timeline goes at the end; the hole at 1 is not reused.
    EXPECT_EQ(TimeLine_Add(), 3);
    EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
    EXPECT_TRUE(TimeLine_Delete(0));
    EXPECT_FALSE(TimeLine_Delete(0));
    EXPECT_STREQ(TimeLine_GetName(0), "<undefined>");
    // Deleting leaves a hole, so the indexes of the others do not shift.
    EXPECT_EQ(TimeLine_FindByName("tl_b"), 2);
    EXPECT_TRUE(TimeLine_Prepare());
    EXPECT_EQ(g_EventObject, 3);
}

TEST_F(TimeLines, DamagedChunksAreRefused)
{
    TestTimeLine line;
    line.moments = {{0, 1}, {4, 2}};
    struct Damage
    {
        const char* what;
        size_t position; // relative to the entry unless in the table
        bool inEntry;
        uint32_t value;
    };
    // The entry begins with the name and the moment count, followed by eight-byte pairs of step
    // and action list. Position 16 is thus the second step, and writing 0 there makes it equal the
    // first. The count 0x20000000 times 8 is 2^32, which would wrap to 0 in 32 bits.
    const Damage cases[] = {
        {"count past the chunk", 0, false, 99},
        {"entry past the file", 4, false, 0xFFFFFF00u},
        {"name past the file", 0, true, 0xFFFFFF00u},
        {"moment count past the file", 4, true, 0x20000000u},
        {"action list past the file", 12, true, 0xFFFFFFF0u},
        {"steps out of order", 16, true, 0u},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        // Each case starts from a fresh chunk, so one damaged word is its only defect.
        CDataFileWriter writer;
        std::vector<TestEntryLayout> layout;
        writer.TimeLines({line}, &layout);
        BuiltChunk chunk = BuildOnly(writer);
        chunk.Poke(damage.position + (damage.inEntry ? layout[0].entry : 0), damage.value);
        EXPECT_FALSE(TimeLine_LoadChunk(chunk.Body(), chunk.length, chunk.image.data(), chunk.Size()));
        // A refused chunk leaves no entries behind, not even those read before the damage.
        EXPECT_EQ(TimeLine_GetCount(), 0);
    }
}

} // namespace
