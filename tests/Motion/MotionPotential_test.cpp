/*
 * Checks how instances step toward a goal, how whole routes are planned into a path object, and
 * how the planning grid marks cells and searches them. Part of the tests call the motion functions
 * directly, the rest go through the script built-ins, looked up by name and run with an argument
 * list. Both kinds work on instances placed in the collision world that the fixture sets up.
 * Potential settings, grids, paths, the built-in table and the ds_grid hooks are global state, so
 * the fixture builds or resets them around each test. Expected positions follow from the 10 x 10
 * boxes, which reach from x - 5 to x + 4.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Collision/CollisionFixture.h"
#include "Function/Function_Game.h"
#include "Graphics_API/VertexBuilder.h"
#include "Motion/Motion_Grid.h"
#include "Motion/Motion_Potential.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"

namespace {

RValue Real(double x) { return RValue_MakeReal(x); }

// Objects: 0 "wall" (solid), 1 "block" (not solid), 2 "mover". Sprite 0 is a 10 x 10 box with its
// origin in the middle (box x - 5 .. x + 4), sprite 1 a 20 x 20 rectangle that turns with the
// instance, origin in the middle.
class MotionPlanning : public CollisionTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the objects, sprites and instances below are placed
        // in the world it prepares. The built-in table is then emptied and filled again, so
        // lookups by name start from a known table.
        CollisionTest::SetUp();
        Function_FreeAll();
        Function_Game_Register();
        Object_Add(0, "wall", -1);
        Object_Add(1, "block", -1);
        Object_Add(2, "mover", -1);
        // This marks the object only. Whether a spawned instance blocks is set on the instance
        // itself, in Obstacle.
        Object_GetByIndex(0)->m_flags |= OBJDEF_SOLID;
        ASSERT_TRUE(Object_LinkParents());
        ASSERT_TRUE(CollisionSprite_Define(0, MakeSprite(10, 10, 5, 5)));
        CollisionSprite turning = MakeSprite(20, 20, 10, 10);
        turning.rotatedRect = true;
        ASSERT_TRUE(CollisionSprite_Define(1, turning));
        Motion_ResetPotentialSettings();
    }
    void TearDown() override
    {
        // Settings, grids, paths and hooks outlive a test unless they are dropped here. Tests
        // count on that: one expects its first grid to get id 0, another the default rotation
        // limit of 30 degrees. The base fixture is torn down last, mirroring SetUp.
        Motion_ResetPotentialSettings();
        Motion_FreePlannerBuffers();
        MPGrid_FreeAll();
        Path_FreeAll();
        Game_SetDsGridHooks({});
        Function_FreeAll();
        CollisionTest::TearDown();
    }

    // A wall (solid) or block (not solid) instance whose solid flag follows its object.
    CInstance* Obstacle(int32_t object, float x, float y)
    {
        CInstance* instance = Spawn(object, x, y, 0);
        instance->SetFlag(INSTANCE_SOLID, object == 0);
        return instance;
    }
    CInstance* Mover(float x, float y, float direction = 0.0f)
    {
        CInstance* instance = Spawn(2, x, y, 0);
        instance->SetDirection(direction);
        return instance;
    }

    // Runs a built-in the way a script call would, with the same instance as self and other. An
    // unknown name fails the test but still returns undefined, so the test goes on. The caller
    // owns the result and frees it if it may hold more than a number.
    static RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        const BuiltinFunctionEntry* entry = Function_EntryAt(id);
        RValue result = RValue_MakeUndefined();
        if (entry == nullptr)
            return result;
        const char* saved = g_CurrentBuiltinName;
        g_CurrentBuiltinName = entry->name;
        // A built-in can leave by exception, which ErrorOf depends on. The destructor puts the
        // previous name back on that way out too, so a later call does not run under a stale name.
        struct Restore
        {
            const char* saved;
            ~Restore() { g_CurrentBuiltinName = saved; }
        } restore{saved};
        entry->function(&result, self, self, static_cast<int32_t>(args.size()), args.data());
        return result;
    }
    static double CallReal(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        RValue result = Call(name, std::move(args), self);
        const double x = RValue_ToReal(&result);
        RValue_Free(&result);
        return x;
    }
    // An empty string means the call finished without an error. Only the engine's own exception
    // type is turned into text; another type would pass through and fail the test.
    static std::string ErrorOf(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        try {
            RValue result = Call(name, std::move(args), self);
            RValue_Free(&result);
        } catch (const ZVKZLException& e) {
            return e.Message();
        }
        return "";
    }
};

// ---- Directions and single steps ----------------------------------------------------------------

TEST_F(MotionPlanning, PointDirectionTable)
{
    // y grows downward, so an offset of (0, 1) points down the screen and is 270 degrees, while
    // (0, -1) is 90. A zero offset has no direction and answers 0.
    const struct
    {
        float dx, dy, expected;
    } cases[] = {
        {0, 0, 0},
        {1, 0, 0},
        {0, 1, 270},
        {0, -1, 90},
        {-1, 0, 180},
        {1, -1, 45},
        {-1, -1, 135},
        {-1, 1, 225},
        {1, 1, 315},
        {3, -0.0f, 0},
        // A tiny angle below the axis: 360 - a rounds to 360 and is brought back to 0.
        {1, 1e-7f, 0},
    };
    for (const auto& c : cases) {
        const float d = Motion_PointDirection(10, 20, 10 + c.dx, 20 + c.dy);
        EXPECT_NEAR(d, c.expected, 1e-4f) << c.dx << ", " << c.dy;
        EXPECT_GE(d, 0.0f);
        EXPECT_LT(d, 360.0f);
        // Negative zero passes the >= 0 check above, so the sign bit is tested on its own.
        EXPECT_FALSE(std::signbit(d)) << c.dx << ", " << c.dy;
    }
}

// The answer says whether the goal lies within the step, not whether the mover got there. For the
// goal at x 95 the mover's box would be 90..99 and meet the wall at 95..104, so it stays at 0
// facing 45, yet the answer is true. A goal exactly one step away counts as reached: (3, -4) is 5
// away with step 5.
TEST_F(MotionPlanning, LinearStepCases)
{
    Obstacle(0, 100, 0); // solid wall, box 95..104
    Obstacle(1, 0, 100); // non-solid block, box -5..4 by 95..104
    const struct
    {
        const char* what;
        float xg, yg, step;
        // -3 tests against instances of every object, a value from 0 up against that object alone.
        // That is why the mover may end up inside the wall at x 95 when only the block is named.
        int32_t target;
        // When false, only instances with the solid flag stop the mover. The object rows pass
        // true, as the block they name is not solid.
        bool checkAll;
        bool answer;
        float x, y, direction;
    } cases[] = {
        {"on the goal", 0, 0, 4, -3, false, true, 0, 0, 45},
        {"free step", 50, 0, 4, -3, false, false, 4, 0, 0},
        {"goal within the step", 3, -4, 5, -3, false, true, 3, -4, 53.130104f},
        {"goal one step away but blocked", 95, 0, 95, -3, false, true, 0, 0, 45},
        {"blocked step", 200, 0, 95, -3, false, false, 0, 0, 45},
        {"non-solid ignored when checking solid only", 0, 200, 95, -3, false, false, 0, 95, 270},
        {"non-solid stops a check of all", 0, 200, 95, -3, true, false, 0, 0, 45},
        {"object form: the block stops it", 0, 200, 95, 1, true, false, 0, 0, 45},
        {"object form: the wall does not", 200, 0, 95, 1, true, false, 95, 0, 0},
        {"zero step keeps the direction", 50, 0, 0, -3, false, false, 0, 0, 45},
        {"negative step moves away", 50, 0, -4, -3, false, false, -4, 0, 180},
        {"not a number", NAN, 0, 4, -3, false, false, 0, 0, 45},
    };
    CInstance* mover = Mover(0, 0, 45);
    for (const auto& c : cases) {
        // One mover serves all rows, so it is put back first; otherwise a row would start where
        // the last one ended. The start direction 45 matches no expected heading, which makes an
        // unwanted turn visible.
        mover->SetPosition(0, 0);
        mover->SetDirection(45);
        EXPECT_EQ(Motion_LinearStep(mover, c.xg, c.yg, c.step, c.target, c.checkAll), c.answer) << c.what;
        EXPECT_FLOAT_EQ(mover->m_x, c.x) << c.what;
        EXPECT_FLOAT_EQ(mover->m_y, c.y) << c.what;
        EXPECT_NEAR(mover->m_direction, c.direction, 1e-3f) << c.what;
    }
}

TEST_F(MotionPlanning, PotentialStepTurnsAtMostTheMaximumRotation)
{
    // Facing directly away from the goal: the first try within 30 degrees is goal - 150.
    CInstance* mover = Mover(100, 100, 180);
    // The goal lies at 0 degrees and the mover faces 180. Tries fan out from the goal direction,
    // and 150 off is the first distance within 30 of the facing. Both 150 and 210 qualify there,
    // so the expected 210 also fixes that the minus side is tried before the plus side.
    EXPECT_FALSE(Motion_PotentialStep(mover, 200, 100, 5, -3, false));
    EXPECT_NEAR(mover->m_direction, 210.0f, 1e-4f);
    EXPECT_NEAR(mover->m_x, 100.0f + 5.0f * std::cos(210.0f * kInstancePi / 180.0f), 1e-4f);
    // The sine is subtracted because y grows downward: at 210 degrees a step of 5 ends near
    // (95.67, 102.5).
    EXPECT_NEAR(mover->m_y, 100.0f - 5.0f * std::sin(210.0f * kInstancePi / 180.0f), 1e-4f);

    // Shut in on every side: it turns on the spot, or stays put with the setting off.
    CInstance* boxed = Mover(500, 500, 0);
    // Eight walls spaced 10 apart touch without a gap and leave just the centre box 495..504 free,
    // so the mover starts in a free place but no step of 3 is possible.
    for (float dx : {-10.0f, 0.0f, 10.0f})
        for (float dy : {-10.0f, 0.0f, 10.0f})
            if (dx != 0.0f || dy != 0.0f)
                Obstacle(0, 500 + dx, 500 + dy);
    EXPECT_FALSE(Motion_PotentialStep(boxed, 600, 500, 3, -3, false));
    EXPECT_FLOAT_EQ(boxed->m_x, 500.0f);
    // With nowhere to go, the turn on the spot is the full maximum rotation, from 0 to 30.
    EXPECT_FLOAT_EQ(boxed->m_direction, 30.0f);
    // The maximum is raised to 45 as well, so a turn that still happened would show up as 75
    // instead of 30. These settings stay in force for the rest of the test.
    Motion_PotentialSettings(45, 10, 3, false);
    EXPECT_FALSE(Motion_PotentialStep(boxed, 600, 500, 3, -3, false));
    EXPECT_FLOAT_EQ(boxed->m_direction, 30.0f);

    // The goal within the step: true even when it is blocked (no move then).
    CInstance* near = Mover(300, 300, 0);
    Obstacle(0, 300, 310);
    EXPECT_TRUE(Motion_PotentialStep(near, 300, 310, 20, -3, false));
    EXPECT_FLOAT_EQ(near->m_y, 300.0f);
    EXPECT_TRUE(Motion_PotentialStep(near, 300, 290, 20, -3, false));
    EXPECT_FLOAT_EQ(near->m_y, 290.0f);
    // The mover was created facing 0 and now faces 90, though 45 is the largest rotation set
    // above: the final step onto the goal is not held to the rotation limit.
    EXPECT_FLOAT_EQ(near->m_direction, 90.0f);
}

TEST_F(MotionPlanning, PotentialStepsGoAroundAWall)
{
    // A wall of three boxes straight across the way, x 95..104, y 85..114.
    for (float y : {90.0f, 100.0f, 110.0f})
        Obstacle(0, 100, y);
    // The straight way is 160 long, about 54 steps of 3. The cap of 200 leaves room for the detour
    // and ends the loop if the mover gets stuck.
    CInstance* mover = Mover(20, 100, 0);
    bool reached = false;
    for (int step = 0; step < 200 && !reached; ++step) {
        const float before = mover->m_direction;
        reached = Motion_PotentialStep(mover, 180, 100, 3, -3, false);
        EXPECT_TRUE(Motion_PlaceFreeFor(mover, mover->m_x, mover->m_y, -3, false)) << "step " << step;
        // The step that reaches the goal is left out, since it may turn by more than the limit.
        if (!reached) {
            float turn = std::fabs(mover->m_direction - before);
            // Headings wrap at 360, so the difference is folded to the shorter way round: from 350
            // to 10 gives 340, which becomes 20.
            turn = turn > 180.0f ? 360.0f - turn : turn;
            EXPECT_LE(turn, 30.0f + 1e-3f) << "step " << step;
        }
    }
    EXPECT_TRUE(reached);
    EXPECT_FLOAT_EQ(mover->m_x, 180.0f);
    EXPECT_FLOAT_EQ(mover->m_y, 100.0f);
}

// ---- Planned paths ------------------------------------------------------------------------------

TEST_F(MotionPlanning, LinearPathToAFreeGoalAndBehindAWall)
{
    CPath path;
    CInstance* mover = Mover(0, 0, 123);
    // The path holds the start and one point per step, with the last step cut short at the goal:
    // 0, 4, 8, 10.
    ASSERT_TRUE(Motion_LinearPath(mover, &path, 10, 0, 4, -3, false));
    ASSERT_EQ(path.GetNumberOfPoints(), 4);
    const float xs[] = {0, 4, 8, 10};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(path.GetPoint(i).x, xs[i]);
        EXPECT_EQ(path.GetPoint(i).speed, 100.0f);
    }
    EXPECT_EQ(path.GetKind(), kPathStraight);
    EXPECT_FALSE(path.GetClosed());
    // Planning must not disturb the instance it plans for. The odd direction 123 differs from the
    // heading of 0 toward the goal, so a direction that was not put back would show.
    EXPECT_FLOAT_EQ(mover->m_x, 0.0f);
    EXPECT_FLOAT_EQ(mover->m_direction, 123.0f);

    // Behind a wall: the path ends where the first blocked step left the instance.
    Obstacle(0, 30, 0); // box 25..34; the mover's box reaches x + 4
    EXPECT_FALSE(Motion_LinearPath(mover, &path, 60, 0, 4, -3, false));
    // The path from the first plan is replaced, not extended. At x 20 the mover's box ends at 24,
    // just short of the wall at 25; at x 24 it would end at 28. So the points are 0, 4, 8, 12, 16
    // and 20.
    ASSERT_EQ(path.GetNumberOfPoints(), 6);
    EXPECT_FLOAT_EQ(path.GetPoint(5).x, 20.0f);
    EXPECT_FLOAT_EQ(mover->m_x, 0.0f);
    EXPECT_FLOAT_EQ(mover->m_direction, 123.0f);

    // A step size that is not above 0 leaves the path alone.
    for (float step : {0.0f, -1.0f, NAN, INFINITY})
        EXPECT_FALSE(Motion_LinearPath(mover, &path, 60, 0, step, -3, false));
    EXPECT_EQ(path.GetNumberOfPoints(), 6);
    EXPECT_FALSE(Motion_LinearPath(mover, nullptr, 60, 0, 4, -3, false));
}

TEST_F(MotionPlanning, PotentialPathFindsAWayOrGivesUp)
{
    for (float y : {90.0f, 100.0f, 110.0f})
        Obstacle(0, 100, y);
    CInstance* mover = Mover(20, 100, 0);
    CPath path;
    ASSERT_TRUE(Motion_PotentialPath(mover, &path, 180, 100, 3, 4, -3, false));
    const int n = path.GetNumberOfPoints();
    ASSERT_GT(n, 2);
    EXPECT_FLOAT_EQ(path.GetPoint(0).x, 20.0f);
    EXPECT_FLOAT_EQ(path.GetPoint(n - 1).x, 180.0f);
    // The factor bounds the route at 4 times the straight distance of 160, and one more step of 3
    // may be taken before the limit is noticed: 643 in all.
    EXPECT_LE(path.GetLength(), 160.0f * 4.0f + 3.0f);
    // Every place on the way was free.
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE(Motion_PlaceFreeFor(mover, path.GetPoint(i).x, path.GetPoint(i).y, -3, false)) << i;
    EXPECT_FLOAT_EQ(mover->m_x, 20.0f);
    EXPECT_FLOAT_EQ(mover->m_direction, 0.0f);

    // A factor below 1 answers at once and leaves the path alone.
    EXPECT_FALSE(Motion_PotentialPath(mover, &path, 180, 100, 3, 0.5f, -3, false));
    // The count is compared with the successful plan from before, which shows that refused
    // arguments neither clear nor shorten an existing path.
    EXPECT_EQ(path.GetNumberOfPoints(), n);
    EXPECT_FALSE(Motion_PotentialPath(mover, &path, 180, 100, 0, 4, -3, false));
    EXPECT_FALSE(Motion_PotentialPath(mover, &path, 180, 100, 3, NAN, -3, false));
    EXPECT_EQ(path.GetNumberOfPoints(), n);

    // A goal shut in by walls: the plan ends (too long or standing still) and fails.
    for (float dx : {-10.0f, 0.0f, 10.0f})
        for (float dy : {-10.0f, 0.0f, 10.0f})
            if (dx != 0.0f || dy != 0.0f)
                Obstacle(0, 400 + dx, 100 + dy);
    EXPECT_FALSE(Motion_PotentialPath(mover, &path, 400, 100, 3, 3, -3, false));
    // A plan that was started and failed does write its points, unlike one refused for its
    // arguments. Callers therefore have to look at the answer, not at whether the path has points.
    EXPECT_GT(path.GetNumberOfPoints(), 1);
    EXPECT_FLOAT_EQ(mover->m_x, 20.0f);
    EXPECT_FLOAT_EQ(mover->m_y, 100.0f);
}

// ---- The stepping built-ins ---------------------------------------------------------------------

TEST_F(MotionPlanning, SteppingBuiltins)
{
    Obstacle(1, 30, 0); // non-solid block, box 25..34
    CInstance* mover = Mover(0, 0, 0);
    EXPECT_EQ(CallReal("mp_linear_step", {Real(100), Real(0), Real(4), Real(0)}, mover), 0.0);
    EXPECT_FLOAT_EQ(mover->m_x, 4.0f);
    // The call above left the mover at x 4, which is this goal, so the answer is 1 without a move.
    EXPECT_EQ(CallReal("mp_linear_step_object", {Real(4), Real(0), Real(4), Real(1)}, mover), 1.0);

    const int32_t p = Path_Add();
    // The last argument means different things in the two forms. Here 0 checks solid instances
    // only, and the non-solid block is ignored; 1 checks all and the block stops the plan. In the
    // object forms it is an object index, so 1 names the block and 0 the wall, of which there is
    // none here.
    EXPECT_EQ(CallReal("mp_linear_path", {Real(p), Real(100), Real(0), Real(4), Real(0)}, mover), 1.0);
    EXPECT_EQ(CallReal("mp_linear_path", {Real(p), Real(100), Real(0), Real(4), Real(1)}, mover), 0.0);
    EXPECT_EQ(CallReal("mp_linear_path_object", {Real(p), Real(100), Real(0), Real(4), Real(1)}, mover), 0.0);
    EXPECT_EQ(CallReal("mp_linear_path_object", {Real(p), Real(100), Real(0), Real(4), Real(0)}, mover), 1.0);
    EXPECT_EQ(CallReal("mp_potential_path", {Real(p), Real(100), Real(0), Real(4), Real(3), Real(1)}, mover), 1.0);
    EXPECT_EQ(CallReal("mp_potential_path_object", {Real(p), Real(100), Real(0), Real(4), Real(0.5), Real(1)}, mover),
              0.0);
    EXPECT_EQ(CallReal("mp_potential_step", {Real(100), Real(0), Real(4), Real(1)}, mover), 0.0);
    EXPECT_EQ(CallReal("mp_potential_step_object", {Real(8), Real(0), Real(40), Real(0)}, mover), 1.0);

    // Zeros are raised to the smallest accepted value of 1 for the three numbers, while the flag
    // is simply taken as off.
    Call("mp_potential_settings", {Real(0), Real(0), Real(0), Real(0)});
    // This is a reference to the live settings, so the values of the second call below can be read
    // through it without fetching it again.
    const MotionPotentialSettings& s = Motion_GetPotentialSettings();
    EXPECT_EQ(s.maxRotation, 1.0f);
    EXPECT_EQ(s.rotationStep, 1.0f);
    EXPECT_EQ(s.lookAhead, 1.0f);
    EXPECT_FALSE(s.onTheSpot);
    Call("mp_potential_settings", {Real(90), Real(5.5), Real(2), Real(1)});
    EXPECT_EQ(s.maxRotation, 90.0f);
    EXPECT_EQ(s.rotationStep, 5.5f);
    EXPECT_TRUE(s.onTheSpot);
}

TEST_F(MotionPlanning, SteppingBuiltinErrors)
{
    CInstance* mover = Mover(0, 0, 0);
    const char* missing = "Trying to assign to a non-existing path.";
    EXPECT_EQ(ErrorOf("mp_linear_path", {Real(77), Real(1), Real(1), Real(1), Real(0)}, mover), missing);
    EXPECT_EQ(ErrorOf("mp_potential_path_object", {Real(-1), Real(1), Real(1), Real(1), Real(2), Real(0)}, mover),
              missing);
    // No grid exists in this test either, so the message shows that the path is looked up before
    // the grid. A missing grid with a valid path merely answers 0.
    EXPECT_EQ(ErrorOf("mp_grid_path", {Real(0), Real(77), Real(0), Real(0), Real(0), Real(0), Real(0)}), missing);
    EXPECT_EQ(ErrorOf("mp_linear_step", {Real(1), Real(1), Real(1)}, mover),
              "incorrect number of arguments to mp_linear_step");
    // Without an instance as self the step reports it and answers 0.
    EXPECT_EQ(ErrorOf("mp_potential_step", {Real(1), Real(1), Real(1), Real(0)}), "current self is not an instance");
    // While this scope is active the same errors do not arrive as exceptions. The built-in returns
    // to the caller, and g_ErrorHappened tells that something went wrong, so the flag is cleared
    // before each call.
    ErrorCaptureScope capture;
    g_ErrorHappened = false;
    RValue result = Call("mp_linear_step", {Real(1), Real(1), Real(1), Real(0)});
    EXPECT_TRUE(g_ErrorHappened);
    EXPECT_EQ(RValue_ToReal(&result), 0.0);
    g_ErrorHappened = false;
    result = Call("mp_linear_path", {Real(5), Real(1), Real(1), Real(1), Real(0)}, mover);
    EXPECT_TRUE(g_ErrorHappened);
    // The fallback result depends on the error: a missing path leaves the result undefined, a
    // missing self gives 0.
    EXPECT_EQ(result.Kind(), VALUE_UNDEFINED);
}

// ---- The grid built-ins -------------------------------------------------------------------------

TEST_F(MotionPlanning, GridBuiltinsWithBadIdsDoNothing)
{
    const double id = CallReal("mp_grid_create", {Real(0), Real(0), Real(4), Real(4), Real(10), Real(10)});
    ASSERT_EQ(id, 0.0);
    EXPECT_EQ(CallReal("mp_grid_create", {Real(0), Real(0), Real(0), Real(4), Real(10), Real(10)}), -1.0);
    const int32_t p = Path_Add();
    // One negative id, the first index past the only grid, and one far beyond it.
    for (double bad : {-1.0, 1.0, 100.0}) {
        Call("mp_grid_add_cell", {Real(bad), Real(0), Real(0)});
        Call("mp_grid_add_rectangle", {Real(bad), Real(0), Real(0), Real(40), Real(40)});
        Call("mp_grid_clear_all", {Real(bad)});
        Call("mp_grid_clear_cell", {Real(bad), Real(0), Real(0)});
        Call("mp_grid_clear_rectangle", {Real(bad), Real(0), Real(0), Real(9), Real(9)});
        Call("mp_grid_add_instances", {Real(bad), Real(-3), Real(0)});
        Call("mp_grid_draw", {Real(bad)});
        Call("mp_grid_destroy", {Real(bad)});
        // -1 is also the value of a blocked cell, so this answer alone does not tell a bad id from
        // an obstacle.
        EXPECT_EQ(CallReal("mp_grid_get_cell", {Real(bad), Real(0), Real(0)}), -1.0);
        EXPECT_EQ(CallReal("mp_grid_path", {Real(bad), Real(p), Real(5), Real(5), Real(35), Real(35), Real(1)}), 0.0);
        EXPECT_EQ(ErrorOf("mp_grid_to_ds_grid", {Real(bad), Real(0)}), "Invalid source or destination grid");
    }
    // The one real grid must have come through the bad calls untouched.
    EXPECT_EQ(MPGrid_Count(), 1);
    EXPECT_EQ(CallReal("mp_grid_get_cell", {Real(id), Real(3), Real(3)}), 0.0);

    // A working grid through the built-ins.
    Call("mp_grid_add_rectangle", {Real(id), Real(19), Real(35), Real(10), Real(0)});
    // The rectangle was given with its corners reversed, from (19, 35) to (10, 0). It still covers
    // x 10..19 and y 0..35, which is column 1 in rows 0 to 3.
    EXPECT_EQ(CallReal("mp_grid_get_cell", {Real(id), Real(1), Real(3)}), -1.0);
    EXPECT_EQ(CallReal("mp_grid_get_cell", {Real(id), Real(2), Real(3)}), 0.0);
    // Column 1 is now closed from top to bottom and cuts the start in column 0 off from the goal
    // in column 3.
    EXPECT_EQ(CallReal("mp_grid_path", {Real(id), Real(p), Real(5), Real(5), Real(35), Real(5), Real(0)}), 0.0);
    Call("mp_grid_clear_rectangle", {Real(id), Real(10), Real(10), Real(10), Real(10)});
    EXPECT_EQ(CallReal("mp_grid_path", {Real(id), Real(p), Real(5), Real(5), Real(35), Real(5), Real(0)}), 1.0);
    // The rectangle calls take room coordinates, so the single point (10, 10) opened cell (1, 1).
    // The final 0 forbids diagonal moves, and the route is (0,0), (0,1), (1,1), (2,1), (2,0),
    // (3,0): one point per cell.
    EXPECT_EQ(Path_FindByIndex(p)->GetNumberOfPoints(), 6);
    // The cell calls take column and row, not room coordinates. Opening (1, 0) clears the top row,
    // and the route shrinks to its four cells.
    Call("mp_grid_clear_cell", {Real(id), Real(1), Real(0)});
    EXPECT_EQ(CallReal("mp_grid_path", {Real(id), Real(p), Real(5), Real(5), Real(35), Real(5), Real(0)}), 1.0);
    EXPECT_EQ(Path_FindByIndex(p)->GetNumberOfPoints(), 4);
    Call("mp_grid_clear_all", {Real(id)});
    EXPECT_EQ(CallReal("mp_grid_get_cell", {Real(id), Real(1), Real(0)}), 0.0);
    Call("mp_grid_destroy", {Real(id)});
    EXPECT_EQ(MPGrid_Count(), 0);
}

TEST_F(MotionPlanning, GridAddInstancesByBoxOrByMask)
{
    const int id = MPGrid_Create(0, 0, 10, 10, 4, 4);
    // A turning 20 x 20 rectangle at 45 degrees: its box is about 28 wide, its corners are empty.
    CInstance* turned = Spawn(2, 20, 20, 1);
    turned->SetImageAngle(45);
    Obstacle(1, -5, 35); // box -10..-1: column 0 through truncation toward zero
    Call("mp_grid_add_instances", {Real(id), Real(2), Real(0)});
    // The turning mask is tested cell by cell even without the precise flag.
    EXPECT_EQ(MPGrid_GetCell(id, 5, 5), -1);
    // Cell (2, 2) covers 8..11 both ways. Its nearest corner (12, 12) is 8 + 8 = 16 from the
    // centre measured along the axes, beyond the half diagonal of about 14.1, so the turned square
    // misses it although its box does not.
    EXPECT_EQ(MPGrid_GetCell(id, 2, 2), 0);
    EXPECT_EQ(MPGrid_GetCell(id, 2, 5), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 8), 0);
    // With a mask index the box decides.
    turned->SetMaskIndex(1);
    Call("mp_grid_add_instances", {Real(id), Real(2), Real(0)});
    EXPECT_EQ(MPGrid_GetCell(id, 2, 2), -1);
    // The block's box ends less than a cell left of the grid and still marks column 0.
    Call("mp_grid_add_instances", {Real(id), Real(1), Real(0)});
    // -1 / 4 truncates to 0, whereas rounding down would give column -1. The box covers y 30..39,
    // so rows 7 to 9 are marked.
    EXPECT_EQ(MPGrid_GetCell(id, 0, 9), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 1, 9), 0);
    // Deactivated instances are left out.
    MPGrid_ClearAll(id);
    // Marks pile up from call to call, so the grid was cleared first; otherwise the old marks
    // would hide that this instance is skipped.
    turned->SetDeactivated(true);
    Call("mp_grid_add_instances", {Real(id), Real(-3), Real(0)});
    EXPECT_EQ(MPGrid_GetCell(id, 5, 5), 0);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 8), -1);
    turned->SetDeactivated(false);
    // Self names the calling instance.
    MPGrid_ClearAll(id);
    Call("mp_grid_add_instances", {Real(id), Real(-1), Real(0)}, turned);
    EXPECT_EQ(MPGrid_GetCell(id, 5, 5), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 8), 0);
}

TEST_F(MotionPlanning, GridToDsGridThroughTheHooks)
{
    const int id = MPGrid_Create(0, 0, 3, 2, 8, 8);
    MPGrid_AddCell(id, 2, 1);
    // Static storage lets the lambdas below use the vector without a capture. The starting value 5
    // is neither free nor blocked, so a cell that was not written would stand out.
    static std::vector<double> cells;
    cells.assign(6, 5.0);
    GameDsGridHooks hooks;
    hooks.find = [](int32_t index) -> void* { return index == 4 ? &cells : nullptr; };
    hooks.size = [](void*, int32_t* width, int32_t* height) { *width = 3, *height = 2; };
    hooks.set = [](void* grid, int32_t x, int32_t y, double value) {
        (*static_cast<std::vector<double>*>(grid))[y * 3 + x] = value;
    };
    Game_SetDsGridHooks(hooks);
    EXPECT_EQ(ErrorOf("mp_grid_to_ds_grid", {Real(id), Real(4)}), "");
    // Cells are stored row by row, so the blocked cell (2, 1) lands at index 1 * 3 + 2 = 5. Free
    // cells are written as 0, not skipped.
    EXPECT_EQ(cells, (std::vector<double>{0, 0, 0, 0, 0, -1}));
    EXPECT_EQ(ErrorOf("mp_grid_to_ds_grid", {Real(id), Real(3)}), "Invalid source or destination grid");
    // 2 x 3 has the same six cells as 3 x 2, so comparing the cell count alone would not catch
    // this mismatch.
    const int other = MPGrid_Create(0, 0, 2, 3, 8, 8);
    EXPECT_EQ(ErrorOf("mp_grid_to_ds_grid", {Real(other), Real(4)}),
              "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    EXPECT_EQ(ErrorOf("mp_grid_to_ds_grid", {Real(id)}), "incorrect number of arguments to mp_grid_to_ds_grid");
}

TEST_F(MotionPlanning, GridDrawQueuesOneRectangleRequestPerCell)
{
    const int id = MPGrid_Create(0, 0, 3, 2, 8, 8);
    // The counter may already hold earlier requests, so only its growth is compared: 3 x 2 cells
    // give 6.
    const uint64_t before = GR_GetBatchStats().allocations;
    Call("mp_grid_draw", {Real(id)});
    EXPECT_EQ(GR_GetBatchStats().allocations - before, 6u);
    // Hands back the vertices the drawing reserved: 6 cells times 6 vertices, two triangles per
    // rectangle.
    GR_UnallocVerts(36);
}

} // namespace
