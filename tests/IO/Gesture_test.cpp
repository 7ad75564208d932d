// The gesture recognisers on an explicit clock: fingers go down, move and lift through the touch
// handlers, each step latches the input and runs the gesture step at a given time, and the test
// reads the kinds of the events that step raised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "IO/Gesture.h"
#include "IO/IO_Main.h"
#include "IO/IO_Touch.h"

namespace {

// Step compares these as plain ints with the kind of each raised event, so the numbers must match
// the ones the recognisers write there.
enum : int
{
    kTap = 0,
    kDoubleTap = 1,
    kDragStart = 2,
    kDragging = 3,
    kDragEnd = 4,
    kFlick = 5,
    kPinchStart = 6,
    kPinchIn = 7,
    kPinchOut = 8,
    kPinchEnd = 9,
    kRotateStart = 10,
    kRotating = 11,
    kRotateEnd = 12,
};

// Gesture_StepAt gets a thousand clock units a millisecond, so Step(16) runs the gestures at
// 16000.
constexpr int64_t kMs = 1000;

// The recognisers and the touch input live outside the fixture, so it clears the gestures at both
// ends; m_all gathers the kinds of all steps since the last SetUp.
class GestureTest : public testing::Test
{
protected:
    // Tests with a loop call this again at the start of each pass, so it must also work in the
    // middle of a test.
    void SetUp() override
    {
        IO_SetPlatform(nullptr);
        IO_Init();
        IoFrameUpdate(); // the first latch drops what came before it
        Gesture_ClearAll();
        m_all.clear();
    }
    void TearDown() override { Gesture_ClearAll(); }

    // One step at `ms` milliseconds; the kinds it raised.
    std::vector<int> Step(int64_t ms)
    {
        // The latch has to come first: it makes the touch calls queued since the last step visible
        // to the gesture step below.
        IoFrameUpdate();
        Gesture_StepAt(ms * kMs);
        std::vector<int> kinds;
        for (const GestureRaised& raised : Gesture_LastRaised())
            kinds.push_back(raised.kind);
        m_all.insert(m_all.end(), kinds.begin(), kinds.end());
        return kinds;
    }
    // Whether the kinds appear in this order among everything raised so far.
    bool RaisedInOrder(const std::vector<int>& kinds) const
    {
        // Each search goes on from the last match, so other kinds may lie between: 2, 3, 3, 4
        // holds 2, 3, 4 in order, but not 3, 2.
        auto at = m_all.begin();
        for (int kind : kinds) {
            at = std::find(at, m_all.end(), kind);
            if (at == m_all.end())
                return false;
            // Moving past the match keeps one event from serving for two equal kinds in a row.
            ++at;
        }
        return true;
    }
    bool Raised(int kind) const { return std::find(m_all.begin(), m_all.end(), kind) != m_all.end(); }

    std::vector<int> m_all;
};

using Kinds = std::vector<int>;

} // namespace

TEST_F(GestureTest, AQuickClickIsOneTapOnReleaseOrAfterTheDoubleTapTimeWithoutCounting)
{
    for (bool counting : {true, false}) {
        SCOPED_TRACE(counting);
        SetUp();
        // Set on both passes, so neither relies on the value the other left.
        Gesture_Settings().tapCount = counting;
        IO_OnTouchDown(1, 100, 100);
        EXPECT_EQ(Step(0), Kinds{});
        IO_OnTouchUp(1, 100, 100);
        EXPECT_EQ(Step(16), counting ? Kinds{kTap} : Kinds{});
        EXPECT_EQ(Step(60), Kinds{});
        // Without counting, the tap is held back while a second one could still come: 44 ms after
        // the release it is pending, 184 ms after it is raised, and once only.
        EXPECT_EQ(Step(200), counting ? Kinds{} : Kinds{kTap});
        EXPECT_EQ(Step(400), Kinds{});
    }
}

TEST_F(GestureTest, TwoQuickClicksCountTwoTapsAndADoubleTap)
{
    for (bool counting : {true, false}) {
        SCOPED_TRACE(counting);
        SetUp();
        Gesture_Settings().tapCount = counting;
        IO_OnTouchDown(1, 100, 100);
        Step(0);
        IO_OnTouchUp(1, 100, 100);
        EXPECT_EQ(Step(16), counting ? Kinds{kTap} : Kinds{});
        IO_OnTouchDown(1, 101, 100);
        EXPECT_EQ(Step(40), Kinds{});
        IO_OnTouchUp(1, 101, 100);
        // With counting, the tap recogniser's second tap comes before the double tap.
        EXPECT_EQ(Step(56), counting ? (Kinds{kTap, kDoubleTap}) : Kinds{kDoubleTap});
        // A late step gives a tap still pending time to show up; without counting there must be
        // none, as the double tap has used up both clicks.
        Step(300);
        EXPECT_EQ(std::count(m_all.begin(), m_all.end(), kTap), counting ? 2 : 0);
    }
}

TEST_F(GestureTest, HoldingStillStartsADragAndOnlyMovesGiveDraggingEvents)
{
    IO_OnTouchDown(1, 100, 100);
    Step(0);
    EXPECT_EQ(Step(100), Kinds{});
    EXPECT_EQ(Step(200), Kinds{kDragStart}) << "after the drag time";
    IO_OnTouchMove(1, 150, 100);
    EXPECT_EQ(Step(216), Kinds{kDragging});
    EXPECT_EQ(Step(232), Kinds{}) << "no move, no event";
    IO_OnTouchUp(1, 150, 100);
    EXPECT_EQ(Step(1000), Kinds{kDragEnd}) << "a slow release is no flick";
}

TEST_F(GestureTest, ReleasingWhileMovingFastIsAFlick)
{
    IO_OnTouchDown(1, 100, 100);
    Step(0);
    IO_OnTouchMove(1, 150, 100);
    // The 50 pixel move starts the drag at 16 ms, while a finger held still is undecided even at
    // 100 ms.
    EXPECT_EQ(Step(16), Kinds{kDragStart}) << "moving beyond the drag distance decides at once";
    IO_OnTouchMove(1, 200, 100);
    EXPECT_EQ(Step(32), Kinds{kDragging});
    IO_OnTouchUp(1, 200, 100);
    EXPECT_EQ(Step(48), (Kinds{kDragEnd, kFlick}));
}

TEST_F(GestureTest, TwoFingersMovingApartOrTogetherPinch)
{
    // The gap starts at 100 pixels and changes by 24 a step: to 196 when moving apart, to 4 when
    // closing, so the fingers never cross.
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        // Starting afresh also empties m_all; otherwise the pinch out of the first pass would fail
        // the second pass's check.
        SetUp();
        int left = 200, right = 300;
        IO_OnTouchDown(1, left, 200);
        IO_OnTouchDown(2, right, 200);
        Step(0);
        for (int k = 1; k <= 4; ++k) {
            left -= 12 * direction;
            right += 12 * direction;
            IO_OnTouchMove(1, left, 200);
            IO_OnTouchMove(2, right, 200);
            Step(16 * k);
        }
        IO_OnTouchUp(1, left, 200);
        IO_OnTouchUp(2, right, 200);
        Step(100);
        EXPECT_TRUE(RaisedInOrder({kPinchStart, direction > 0 ? kPinchOut : kPinchIn, kPinchEnd}));
        EXPECT_FALSE(Raised(direction > 0 ? kPinchIn : kPinchOut));
        EXPECT_FALSE(Raised(kRotateStart));
    }
}

TEST_F(GestureTest, TwoFingersTurningAroundTheirMiddleRotate)
{
    const double pi = std::acos(-1.0);
    // Both fingers sit on a circle of radius 60 around (250, 250), half a turn apart, and advance
    // 4 degrees a step: step 0 gives (310, 250) and (190, 250).
    const auto place = [&](int step, int finger) {
        const double angle = step * 4.0 * pi / 180.0 + (finger == 2 ? pi : 0.0);
        return std::pair<int, int>{250 + static_cast<int>(std::lround(60 * std::cos(angle))),
                                   250 + static_cast<int>(std::lround(60 * std::sin(angle)))};
    };
    for (int finger : {1, 2}) {
        const auto [x, y] = place(0, finger);
        IO_OnTouchDown(finger, x, y);
    }
    Step(0);
    // Declared outside the loop because the release needs it: it ends at 21, so step - 1 is the
    // last place the fingers were moved to, 80 degrees round.
    int step = 1;
    for (; step <= 20; ++step) {
        for (int finger : {1, 2}) {
            const auto [x, y] = place(step, finger);
            IO_OnTouchMove(finger, x, y);
        }
        Step(16 * step);
    }
    for (int finger : {1, 2}) {
        const auto [x, y] = place(step - 1, finger);
        IO_OnTouchUp(finger, x, y);
    }
    Step(16 * step + 100);
    EXPECT_TRUE(RaisedInOrder({kRotateStart, kRotating, kRotateEnd}));
    EXPECT_FALSE(Raised(kPinchStart)) << "turning keeps the distance";
}

// Fingers beyond ten are ignored; each lifted finger frees its device for the next.
TEST_F(GestureTest, FingersTakeTheFreeDevicesInOrder)
{
    // Finger ids run from 100 to 110, apart from the device numbers, and each finger's position
    // equals its expected device, so device 9 reads x 9.
    for (int finger = 0; finger < 11; ++finger)
        IO_OnTouchDown(100 + finger, finger, finger);
    IoFrameUpdate();
    EXPECT_EQ(IO_GetTouchDevice(100), 0);
    EXPECT_EQ(IO_GetTouchDevice(109), 9);
    EXPECT_EQ(IO_GetTouchDevice(110), -1);
    EXPECT_TRUE(IO_MouseDown(1, 0));
    EXPECT_TRUE(IO_MousePressed(1, 9));
    EXPECT_EQ(IO_GetDeviceRawX(9), 9);
    IO_OnTouchUp(103, 3, 3);
    // Latching between the lift and the next press gives the release a frame of its own before
    // device 3 is taken again.
    IoFrameUpdate();
    EXPECT_TRUE(IO_MouseReleased(1, 3));
    // Finger 110 found no device before; pressed anew, it gets 3, the only one free.
    IO_OnTouchDown(110, 50, 60);
    IoFrameUpdate();
    EXPECT_EQ(IO_GetTouchDevice(110), 3);
    EXPECT_TRUE(IO_MousePressed(1, 3));
    EXPECT_EQ(IO_GetDeviceRawY(3), 60);
}
