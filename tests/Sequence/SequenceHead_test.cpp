#include <gtest/gtest.h>

#include <cmath>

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
    const Case cases[] = {
        {SEQ_PLAY_ONESHOT, 60, 60.5f, 1, 60, 1, true, true},
        {SEQ_PLAY_ONESHOT, 60, 30, 1, 30, 1, false, false},
        {SEQ_PLAY_ONESHOT, 60, -0.5f, -1, 0, -1, true, true},
        {SEQ_PLAY_ONESHOT, 60, 0, 0, 0, 0, false, false},   // no direction never finishes
        {SEQ_PLAY_ONESHOT, 60, 61, -1, 60, -1, false, false}, // moving inward
        {SEQ_PLAY_LOOP, 10, 10.5f, 1, 0.5f, 1, false, true},
        {SEQ_PLAY_LOOP, 10, -0.25f, -1, 9.75f, -1, false, true},
        {SEQ_PLAY_LOOP, 10, 9.5f, 1, 9.5f, 1, false, false},
        {SEQ_PLAY_PINGPONG, 10, 10.5f, 1, 9.5f, -1, false, true},
        {SEQ_PLAY_PINGPONG, 10, -0.5f, -1, 0.5f, 1, false, true},
        {SEQ_PLAY_PINGPONG, 10, 25, 1, 5, 1, false, true},
        {SEQ_PLAY_LOOP, 0, 3, 1, 3, 1, false, true},         // no length: left as it is
        {SEQ_PLAY_LOOP, 10, NAN, 1, 0, 1, false, true},      // not a number starts over
        {7, 10, 12, 1, 12, 1, false, false},                 // an unknown mode does nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " head " << c.head);
        CSequence sequence;
        sequence.playbackMode = c.mode;
        sequence.length = c.length;
        float head = c.head, direction = c.direction;
        bool finished = false, wrapped = false;
        Sequence_WrapHeadPosition(&sequence, &head, &direction, &finished, &wrapped);
        EXPECT_FLOAT_EQ(head, c.expectedHead);
        EXPECT_FLOAT_EQ(direction, c.expectedDirection);
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(wrapped, c.wrapped);
    }
}

} // namespace
