/*
 * Checks two steps of sequence playback: bringing a head position that ran past an end back into
 * range, and finding which event keys the head crossed on its way. The first is a table of inputs
 * and expected results for the playback modes. The second goes through a helper that turns the
 * reported index ranges into a flat list, so the tests can compare the order of delivery as well
 * as the keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"

namespace {

TEST(SequenceHead, PlaybackModesAtTheEnds)
{
    struct Case
    {
        int32_t mode;
        float length, head, direction;
        float expectedHead, expectedDirection;
        bool finished, wrapped;
    };
    // A loop keeps the overshoot: 10.5 in a length of 10 becomes 0.5. Ping-pong reflects it: 10.5
    // becomes 9.5 with the direction turned. At 25 it has bounced at both ends, so it stands at 5
    // and moves forwards again.
    const Case cases[] = {
        {SEQ_PLAY_ONESHOT, 60, 60.5f, 1, 60, 1, true, true},
        {SEQ_PLAY_ONESHOT, 60, 30, 1, 30, 1, false, false},
        {SEQ_PLAY_ONESHOT, 60, -0.5f, -1, 0, -1, true, true},
        {SEQ_PLAY_ONESHOT, 60, 0, 0, 0, 0, false, false},     // no direction never finishes
        {SEQ_PLAY_ONESHOT, 60, 61, -1, 60, -1, false, false}, // moving inward
        {SEQ_PLAY_LOOP, 10, 10.5f, 1, 0.5f, 1, false, true},
        {SEQ_PLAY_LOOP, 10, -0.25f, -1, 9.75f, -1, false, true},
        {SEQ_PLAY_LOOP, 10, 9.5f, 1, 9.5f, 1, false, false},
        {SEQ_PLAY_PINGPONG, 10, 10.5f, 1, 9.5f, -1, false, true},
        {SEQ_PLAY_PINGPONG, 10, -0.5f, -1, 0.5f, 1, false, true},
        {SEQ_PLAY_PINGPONG, 10, 25, 1, 5, 1, false, true},
        {SEQ_PLAY_LOOP, 0, 3, 1, 3, 1, false, true},    // no length: left as it is
        {SEQ_PLAY_LOOP, 10, NAN, 1, 0, 1, false, true}, // not a number starts over
        {7, 10, 12, 1, 12, 1, false, false},            // an unknown mode does nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " head " << c.head);
        CSequence sequence;
        sequence.playbackMode = c.mode;
        sequence.length = c.length;
        float head = c.head, direction = c.direction;
        // Both flags start as false, so a mode that leaves them alone is seen as neither finished
        // nor wrapped.
        bool finished = false, wrapped = false;
        Sequence_WrapHeadPosition(&sequence, &head, &direction, &finished, &wrapped);
        EXPECT_FLOAT_EQ(head, c.expectedHead);
        EXPECT_FLOAT_EQ(direction, c.expectedDirection);
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(wrapped, c.wrapped);
    }
}

} // namespace

namespace {

SequenceKeyframeStore EventKeys(std::initializer_list<float> frames)
{
    // Frames must differ, because the store refuses a second key on the same frame and the
    // expected indices would then be off.
    SequenceKeyframeStore store;
    for (float frame : frames) {
        SequenceKeyframe key;
        key.frame = frame;
        store.Add(std::move(key));
    }
    return store;
}

// The indices passed, in the order they are delivered.
std::vector<int32_t> Passed(const SequenceKeyframeStore& store, int32_t mode, float length, float previous, float head,
                            float direction, bool wrapped)
{
    // Two ranges are needed because a wrap or bounce splits the path in two: up to the end, then
    // on from there. They are read only when the call returns true.
    int32_t first[2], last[2];
    std::vector<int32_t> passed;
    if (!Sequence_FindPassedKeys(store, mode, 1.0f, length, previous, head, direction, first, last, true, wrapped))
        return passed;
    for (int r = 0; r < 2; ++r) {
        if (first[r] == -1)
            continue;
        // Both ends are included, and a range with first above last is walked downwards: first 1
        // and last 0 gives 1, 0. The exit test sits after the push so that a range of a single key
        // is delivered once.
        for (int32_t i = first[r];; i += first[r] <= last[r] ? 1 : -1) {
            passed.push_back(i);
            if (i == last[r])
                break;
        }
    }
    return passed;
}

// A key is delivered by the step that reaches it and not by the next one, yet a key at 0 is still
// delivered when playback starts on it.
TEST(SequenceKeysPassed, ForwardsWrappingAndBouncing)
{
    const SequenceKeyframeStore at10 = EventKeys({10});
    EXPECT_EQ(Passed(at10, SEQ_PLAY_ONESHOT, 20, 9.5f, 10.5f, 1, false), (std::vector<int32_t>{0}));
    EXPECT_TRUE(Passed(at10, SEQ_PLAY_ONESHOT, 20, 10.5f, 11.5f, 1, false).empty()); // once only
    const SequenceKeyframeStore at0 = EventKeys({0});
    EXPECT_EQ(Passed(at0, SEQ_PLAY_ONESHOT, 20, 0, 0.5f, 1, false), (std::vector<int32_t>{0}));
    // A loop that wrapped from 19.5 to 0.5 passes the key at 19.8 before the one at 0.2.
    const SequenceKeyframeStore ends = EventKeys({0.2f, 19.8f});
    EXPECT_EQ(Passed(ends, SEQ_PLAY_LOOP, 20, 19.5f, 0.5f, 1, true), (std::vector<int32_t>{1, 0}));
    // A ping-pong bounce at the end passes the key at 19.9 going up and coming down.
    const SequenceKeyframeStore near = EventKeys({19.9f});
    EXPECT_EQ(Passed(near, SEQ_PLAY_PINGPONG, 20, 19.8f, 19.2f, -1, true), (std::vector<int32_t>{0, 0}));
    // Backwards over a key, and nothing in an empty store.
    EXPECT_EQ(Passed(EventKeys({3, 5}), SEQ_PLAY_ONESHOT, 20, 6, 2.5f, -1, false), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(Passed(EventKeys({}), SEQ_PLAY_LOOP, 20, 0, 1, 1, false).empty());
}

} // namespace
