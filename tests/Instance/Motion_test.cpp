#include <cmath>
#include <vector>

#include "InstanceFixture.h"

namespace {

using InstanceMotion = InstanceTest;

TEST_F(InstanceMotion, FrictionSlowsToRestAndNeverPastIt)
{
    struct Case
    {
        float speed, friction;
        std::vector<float> steps;
    };
    const Case cases[] = {
        {3, 1, {2, 1, 0, 0}}, {-3, 1, {-2, -1, 0, 0}}, {2.5f, 1, {1.5f, 0.5f, 0, 0}},
        {0, -1, {0, 0}}, // a resting instance is not pushed by negative friction
        {2, -1, {3, 4}}, // a moving one is
    };
    for (const Case& c : cases) {
        CInstance* instance = Make(0, 0);
        instance->SetSpeed(c.speed);
        instance->m_friction = c.friction;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            instance->ApplyFriction();
            EXPECT_FLOAT_EQ(instance->m_speed, c.steps[i]) << c.speed << " / " << c.friction << " step " << i;
            EXPECT_FLOAT_EQ(instance->m_hspeed, c.steps[i]); // direction 0: all of it horizontal
        }
    }
}

TEST_F(InstanceMotion, GravityPullsAlongItsDirection)
{
    CInstance* instance = Make(0, 100001);
    instance->m_gravity = 0.5f;
    for (int step = 1; step <= 3; ++step) {
        instance->ApplyFriction();
        EXPECT_FLOAT_EQ(instance->m_vspeed, 0.5f * step);
        EXPECT_NEAR(instance->m_hspeed, 0.0f, 1e-6);
        EXPECT_EQ(instance->m_direction, 270.0f);
        EXPECT_FLOAT_EQ(instance->m_speed, 0.5f * step);
    }
    // Sideways gravity on a falling instance bends its direction.
    instance->m_gravityDirection = 0;
    instance->ApplyFriction();
    EXPECT_FLOAT_EQ(instance->m_hspeed, 0.5f);
    EXPECT_NEAR(instance->m_direction, 360.0 - std::atan2(1.5, 0.5) * 180.0 / M_PI, 1e-4);
}

TEST_F(InstanceMotion, MotionAddCombinesMotions)
{
    CInstance* instance = Make(0, 100001);
    instance->AddMotion(0, 2);
    EXPECT_EQ(instance->m_hspeed, 2.0f);
    EXPECT_EQ(instance->m_vspeed, 0.0f);
    EXPECT_EQ(instance->m_direction, 0.0f);
    EXPECT_EQ(instance->m_speed, 2.0f);
    instance->AddMotion(90, 2);
    EXPECT_FLOAT_EQ(instance->m_vspeed, -2.0f);
    EXPECT_FLOAT_EQ(instance->m_direction, 45.0f);
    EXPECT_FLOAT_EQ(instance->m_speed, std::sqrt(8.0f));
}

TEST_F(InstanceMotion, StartingAPathPlacesTheInstanceOrRefusesThePath)
{
    // Absolute with negative speed: onto the last point, position 1.
    CInstance* instance = Make(0, 100001, 40, 40);
    instance->StartPath(m_path, -10, 1, 0, false, 0);
    EXPECT_EQ(instance->m_x, 100.0f);
    EXPECT_EQ(instance->m_y, 0.0f);
    EXPECT_EQ(instance->m_pathState->pathPosition, 1.0f);
    EXPECT_EQ(instance->m_pathState->pathIndex, m_path);

    // Relative: the first point goes where the instance is.
    instance->SetPosition(50, 50);
    instance->StartPath(m_path, 10, 1, 0, true, 0);
    EXPECT_EQ(instance->m_pathState->pathXStart, 50.0f);
    EXPECT_TRUE(!instance->AdvancePath());
    EXPECT_FLOAT_EQ(instance->m_x, 60.0f);
    EXPECT_FLOAT_EQ(instance->m_y, 50.0f);
    // The path moves the instance: speed reads 0 while direction follows the path.
    EXPECT_EQ(instance->m_speed, 0.0f);
    EXPECT_EQ(instance->m_hspeed, 0.0f);
    EXPECT_EQ(instance->m_direction, 0.0f);

    // Orientation 90 turns the path counter-clockwise: it now runs upwards.
    instance->SetPosition(0, 0);
    instance->StartPath(m_path, 10, 2, 90, true, 0);
    instance->AdvancePath();
    EXPECT_NEAR(instance->m_x, 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(instance->m_y, -10.0f); // scale 2 doubles the path but not the speed
    EXPECT_FLOAT_EQ(instance->m_direction, 90.0f);

    // Refused: a path of length 0, a missing path, a scale of 0 or below.
    const int32_t dot = Path_Add();
    Path_FindByIndex(dot)->AddPoint(5, 5, 100);
    const struct
    {
        int32_t path;
        float scale;
    } refused[] = {{dot, 1}, {999, 1}, {m_path, 0}, {m_path, -1}};
    for (const auto& r : refused) {
        instance->StartPath(r.path, 10, r.scale, 0, true, 0);
        EXPECT_EQ(instance->m_pathState->pathIndex, -1) << r.path << " " << r.scale;
    }
    // path_end.
    instance->StartPath(m_path, 10, 1, 0, true, 0);
    instance->StartPath(-1, 0, 1, 0, false, 0);
    EXPECT_EQ(instance->m_pathState->pathIndex, -1);
}

TEST_F(InstanceMotion, AScaleOfZeroWrittenLaterIsNeverDividedBy)
{
    CInstance* instance = Make(0, 100001, 10, 10);
    instance->StartPath(m_path, 10, 1, 0, true, 0);
    instance->SetPathScale(0);
    EXPECT_FALSE(instance->AdvancePath());
    EXPECT_EQ(instance->m_x, 10.0f);
    EXPECT_EQ(instance->m_pathState->pathPosition, 0.0f);
    instance->SetPathScale(-2);
    EXPECT_FALSE(instance->AdvancePath());
    EXPECT_TRUE(std::isfinite(instance->m_x));
    EXPECT_EQ(instance->m_pathState->pathPosition, 0.0f);
}

// Steps an instance that started the path relatively at (0, 0) with speed 50 (half the path per
// step) until it reaches the end, and returns what the end step answered.
struct EndStep
{
    bool reached;
    float position, x, speed;
    int32_t index;
};

TEST_F(InstanceMotion, TheFourEndActions)
{
    auto run = [&](int32_t action) {
        CInstance* instance = Make(0, 0);
        instance->StartPath(m_path, 50, 1, 0, true, action);
        EXPECT_FALSE(instance->AdvancePath());
        EXPECT_FLOAT_EQ(instance->m_x, 50.0f);
        const bool reached = instance->AdvancePath();
        const InstancePathTimelineState* state = instance->m_pathState;
        EndStep end{reached, state->pathPosition, instance->m_x, state->pathSpeed, state->pathIndex};
        // One more step shows where the instance goes on to.
        instance->AdvancePath();
        return std::make_pair(end, instance->m_x);
    };

    auto [stop, afterStop] = run(PATH_END_STOP);
    EXPECT_TRUE(stop.reached);
    EXPECT_EQ(stop.position, 1.0f);
    EXPECT_EQ(stop.index, -1);
    EXPECT_FLOAT_EQ(stop.x, 100.0f);
    EXPECT_FLOAT_EQ(afterStop, 100.0f); // no path any more

    auto [restart, afterRestart] = run(PATH_END_RESTART);
    EXPECT_TRUE(restart.reached);
    EXPECT_EQ(restart.position, 0.0f);
    EXPECT_FLOAT_EQ(restart.x, 0.0f);
    EXPECT_FLOAT_EQ(afterRestart, 50.0f);

    auto [cont, afterContinue] = run(PATH_END_CONTINUE);
    EXPECT_TRUE(cont.reached);
    EXPECT_EQ(cont.position, 0.0f);
    EXPECT_FLOAT_EQ(cont.x, 100.0f); // the start point moved to where the path ended
    EXPECT_FLOAT_EQ(afterContinue, 150.0f);

    auto [reverse, afterReverse] = run(PATH_END_REVERSE);
    EXPECT_TRUE(reverse.reached);
    EXPECT_EQ(reverse.position, 1.0f);
    EXPECT_EQ(reverse.speed, -50.0f);
    EXPECT_FLOAT_EQ(afterReverse, 50.0f);

    auto [other, afterOther] = run(7);
    EXPECT_TRUE(other.reached);
    EXPECT_EQ(other.position, 1.0f);
    EXPECT_EQ(other.index, -1);
    EXPECT_FLOAT_EQ(afterOther, 100.0f);
}

TEST_F(InstanceMotion, EndActionsAtTheStartOfAPathRunBackwards)
{
    // Reverse at the start: the speed turns positive again.
    CInstance* instance = Make(0, 0);
    instance->StartPath(m_path, -50, 1, 0, false, PATH_END_REVERSE);
    EXPECT_FALSE(instance->AdvancePath());
    EXPECT_TRUE(instance->AdvancePath());
    EXPECT_EQ(instance->m_pathState->pathPosition, 0.0f);
    EXPECT_EQ(instance->m_pathState->pathSpeed, 50.0f);

    // Continue at the start shifts the start point back by the path's extent.
    CInstance* back = Make(0, 0, 200, 0);
    back->StartPath(m_path, -50, 1, 0, true, PATH_END_CONTINUE);
    // Relative with negative speed: position 1 is at the instance's start offset by the path.
    back->AdvancePath();
    EXPECT_TRUE(back->AdvancePath());
    EXPECT_EQ(back->m_pathState->pathPosition, 1.0f);
    EXPECT_FLOAT_EQ(back->m_pathState->pathXStart, 100.0f);
    EXPECT_FLOAT_EQ(back->m_x, 200.0f);
}

TEST_F(InstanceMotion, TheMovementPassFiresTheEndOfPathEventOnceForInstancesMadeBeforeIt)
{
    AddEvent(0, EVENT_OTHER, 8, 1);
    CInstance* walker = Make(0, 100001);
    walker->StartPath(m_path, 50, 1, 0, true, PATH_END_RESTART);
    CInstance* mover = Make(1, 100002);
    mover->SetDirection(0);
    mover->SetSpeed(3);
    // An instance made during the first pass: it moves but its end-of-path event waits.
    CInstance* late = Make(0, 100003);
    late->StartPath(m_path, 100, 1, 0, true, PATH_END_RESTART);
    late->m_creationSerial = g_CreationCounter + 1;

    Motion_StepInstances(m_room);
    EXPECT_TRUE(s_calls.empty());
    EXPECT_FLOAT_EQ(walker->m_x, 50.0f);
    EXPECT_FLOAT_EQ(mover->m_x, 3.0f);
    EXPECT_FLOAT_EQ(late->m_x, 0.0f); // reached the end and restarted at once

    // The next pass reaches both: the walker at its end, the late one made before this pass.
    Motion_StepInstances(m_room);
    ASSERT_EQ(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[0].self, walker);
    EXPECT_EQ(s_calls[0].type, EVENT_OTHER);
    EXPECT_EQ(s_calls[0].number, 8);
    EXPECT_EQ(s_calls[1].self, late);
    EXPECT_FLOAT_EQ(mover->m_x, 6.0f);

    Motion_StepInstances(m_room);
    ASSERT_EQ(s_calls.size(), 3u); // the walker is half-way: only the late one ends again
    EXPECT_EQ(s_calls[2].self, late);

    // Destroyed instances do not move.
    mover->m_instanceFlags |= INSTANCE_DESTROYED;
    Motion_StepInstances(m_room);
    EXPECT_FLOAT_EQ(mover->m_x, 9.0f);
    Motion_StepInstances(nullptr);
}

} // namespace
