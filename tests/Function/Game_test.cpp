/*
 * Calls the game built-ins the way a script would, by name through the registered function table,
 * and checks what they return and what they do to the room. The fixture defines a small object
 * tree and one box sprite; each test then spawns instances, calls through the helpers and looks at
 * the results, the instance fields, the recorded event codes or the global lists. Much of that
 * state is global and outlives a test, such as the activation list, the destroyed count and the
 * last instance id, so it is reset both before and after. Functions must be registered, and the
 * objects added, given events and linked, before an instance is made.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Collision/CollisionFixture.h"
#include "Function/Function_Game.h"
#include "Instance/Instance_Commands.h"
#include "Runner/Runner_Chunks.h"

namespace {

// The arguments in these tests are built here, so object indexes, instance ids and yes/no flags
// reach the functions as reals too.
RValue Real(double x) { return RValue_MakeReal(x); }

// Objects: 0 "parent" (pre-create code 1, create code 2, destroy code 3, clean-up code 4),
// 1 "child" of 0, 2 "other" of parent 0, 3 "wall" (solid), 4 "mover". Sprite 0 is a 16 x 16
// box with its origin at the top left corner.
class GameBuiltins : public CollisionTest
{
protected:
    // The function table is emptied before the functions are registered, because the registry test
    // reads it from index 0 and expects the total to match its own list. The objects get their
    // events first and are linked to their parents afterwards.
    void SetUp() override
    {
        CollisionTest::SetUp();
        Function_FreeAll();
        Function_Game_Register();
        Object_Add(0, "parent", -1);
        Object_Add(1, "child", 0);
        Object_Add(2, "other", 0);
        Object_Add(3, "wall", -1);
        Object_Add(4, "mover", -1);
        // The flag sets the wall apart from the mover, which has the same box but does not block:
        // the movement and bounce tests of the solid variants rely on it.
        Object_GetByIndex(3)->m_flags |= OBJDEF_SOLID;
        // These events belong to object 0 alone. Tests that create or destroy an instance of
        // object 1 still expect these codes, so they also check that events are inherited.
        AddEvent(0, EVENT_PRECREATE, 0, 1);
        AddEvent(0, EVENT_CREATE, 0, 2);
        AddEvent(0, EVENT_DESTROY, 0, 3);
        AddEvent(0, EVENT_CLEANUP, 0, 4);
        // Without the link, objects 1 and 2 would be unrelated to object 0, and both the inherited
        // events and the counts by parent would come out wrong. The assert stops the test here,
        // since later results would mean little.
        ASSERT_TRUE(Object_LinkParents());
        // The box covers 16 pixels counted from the position, so an instance at x = 100 fills 100
        // to 115 and one at x = 84 ends at 99. The positions in the movement and region tests
        // follow from this.
        ASSERT_TRUE(CollisionSprite_Define(0, MakeSprite(16, 16, 0, 0)));
        g_ActivationList.Clear();
        g_ObjectChangeList.Clear();
        Instance_FreeCaches();
        g_InstancesDestroyedCount = 0;
        // The counter is shared by the whole test program, so its value is kept for TearDown.
        // Object indexes and instance ids are passed in the same argument of many functions;
        // starting at 500000 keeps new ids far from the indexes 0 to 4.
        m_savedLastId = Room_GetLastInstanceId();
        Room_SetLastInstanceId(500000);
    }
    // Undoes SetUp with the base class last, so the lists and caches are emptied before the base
    // fixture takes its own state down. Skipping a reset would let one test's instances show up in
    // the counts of the next.
    void TearDown() override
    {
        Room_SetLastInstanceId(m_savedLastId);
        g_ActivationList.Clear();
        g_ObjectChangeList.Clear();
        Instance_FreeCaches();
        g_InstancesDestroyedCount = 0;
        Function_FreeAll();
        CollisionTest::TearDown();
    }

    // Finds the function by name and runs its table entry directly. The arguments are taken by
    // value, which gives the function a writable array that lives until it returns. An unknown
    // name is noted as a test failure, and a null entry then gives back undefined instead of being
    // called. The caller owns the result; CallReal frees its own.
    static RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr,
                       CInstance* other = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        const BuiltinFunctionEntry* entry = Function_EntryAt(id);
        RValue result = RValue_MakeUndefined();
        if (entry == nullptr)
            return result;
        // Error texts contain the name of the running function, as in "incorrect number of
        // arguments to place_meeting", so it has to be set before the call.
        const char* saved = g_CurrentBuiltinName;
        g_CurrentBuiltinName = entry->name;
        // A destructor puts the old name back, because the function may leave by an exception. A
        // plain assignment after the call would be skipped then, and the name of the failed
        // function would stay in place.
        struct Restore
        {
            const char* saved;
            ~Restore() { g_CurrentBuiltinName = saved; }
        } restore{saved};
        entry->function(&result, self, other, static_cast<int32_t>(args.size()), args.data());
        return result;
    }
    // The number is read before the result is freed. Boolean answers are turned into 1.0 or 0.0
    // here, so a test that cares about the kind of the value must use Call instead.
    static double CallReal(const char* name, std::vector<RValue> args, CInstance* self = nullptr,
                           CInstance* other = nullptr)
    {
        RValue result = Call(name, std::move(args), self, other);
        const double x = RValue_ToReal(&result);
        RValue_Free(&result);
        return x;
    }
    // For errors that are thrown, that is, when no ErrorCaptureScope is open. Other exception
    // types pass through and fail the test.
    static std::string ErrorOf(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        try {
            Call(name, std::move(args), self);
        } catch (const ZVKZLException& e) {
            return e.Message();
        }
        return "";
    }
    int32_t m_savedLastId = 0;
};

// ---- The registry -------------------------------------------------------------------------------

TEST_F(GameBuiltins, RegistryKeepsTheFixedOrderAndArgumentCounts)
{
    // The order counts as much as the contents: entries are compared by position, so a function
    // inserted in the middle shifts all those after it. A count of -1 goes with functions that
    // accept a varying number of arguments; instance_destroy, for one, is called in these tests
    // with none, one and two.
    const std::vector<std::pair<const char*, int32_t>> expected = {{"move_random", 2},
                                                                   {"place_free", 2},
                                                                   {"place_empty", 2},
                                                                   {"place_meeting", 3},
                                                                   {"place_snapped", 2},
                                                                   {"move_snap", 2},
                                                                   {"move_towards_point", 3},
                                                                   {"move_contact_solid", 2},
                                                                   {"move_contact_all", 2},
                                                                   {"move_outside_solid", 2},
                                                                   {"move_outside_all", 2},
                                                                   {"move_bounce_solid", 1},
                                                                   {"move_bounce_all", 1},
                                                                   {"move_wrap", 3},
                                                                   {"motion_set", 2},
                                                                   {"motion_add", 2},
                                                                   {"distance_to_point", 2},
                                                                   {"distance_to_object", 1},
                                                                   {"path_start", 4},
                                                                   {"path_end", 0},
                                                                   {"mp_linear_step", 4},
                                                                   {"mp_linear_path", 5},
                                                                   {"mp_linear_step_object", 4},
                                                                   {"mp_linear_path_object", 5},
                                                                   {"mp_potential_settings", 4},
                                                                   {"mp_potential_step", 4},
                                                                   {"mp_potential_path", 6},
                                                                   {"mp_potential_step_object", 4},
                                                                   {"mp_potential_path_object", 6},
                                                                   {"mp_grid_create", 6},
                                                                   {"mp_grid_destroy", 1},
                                                                   {"mp_grid_clear_all", 1},
                                                                   {"mp_grid_clear_cell", 3},
                                                                   {"mp_grid_clear_rectangle", 5},
                                                                   {"mp_grid_add_cell", 3},
                                                                   {"mp_grid_get_cell", 3},
                                                                   {"mp_grid_add_rectangle", 5},
                                                                   {"mp_grid_add_instances", 3},
                                                                   {"mp_grid_path", 7},
                                                                   {"mp_grid_draw", 1},
                                                                   {"mp_grid_to_ds_grid", 1},
                                                                   {"collision_point", 5},
                                                                   {"collision_point_list", 7},
                                                                   {"collision_rectangle", 7},
                                                                   {"collision_rectangle_list", 9},
                                                                   {"collision_circle", 6},
                                                                   {"collision_circle_list", 8},
                                                                   {"collision_ellipse", 7},
                                                                   {"collision_ellipse_list", 9},
                                                                   {"collision_line", 7},
                                                                   {"collision_line_list", 9},
                                                                   {"instance_find", 2},
                                                                   {"instance_exists", 1},
                                                                   {"instance_number", 1},
                                                                   {"instance_position", 3},
                                                                   {"instance_position_list", 4},
                                                                   {"instance_nearest", 3},
                                                                   {"instance_furthest", 3},
                                                                   {"instance_place", 3},
                                                                   {"instance_place_list", 5},
                                                                   {"instance_create_depth", 4},
                                                                   {"instance_create_layer", 4},
                                                                   {"instance_copy", 1},
                                                                   {"instance_change", 2},
                                                                   {"instance_destroy", -1},
                                                                   {"position_empty", 2},
                                                                   {"position_meeting", 3},
                                                                   {"position_destroy", 2},
                                                                   {"position_change", 4},
                                                                   {"instance_id_get", 1},
                                                                   {"instance_deactivate_all", 1},
                                                                   {"instance_deactivate_object", 1},
                                                                   {"instance_deactivate_region", 6},
                                                                   {"instance_activate_all", 0},
                                                                   {"instance_activate_object", 1},
                                                                   {"instance_activate_region", 5},
                                                                   {"room_goto", 1},
                                                                   {"room_goto_previous", 0},
                                                                   {"room_goto_next", 0},
                                                                   {"room_previous", 1},
                                                                   {"room_next", 1},
                                                                   {"room_restart", 0},
                                                                   {"game_end", -1},
                                                                   {"game_restart", 0},
                                                                   {"game_load", 1},
                                                                   {"game_save", 1},
                                                                   {"game_save_buffer", 1},
                                                                   {"game_load_buffer", 1},
                                                                   {"transition_define", 2},
                                                                   {"transition_exists", 1},
                                                                   {"sleep", 1},
                                                                   {"scheduler_resolution_set", 1},
                                                                   {"scheduler_resolution_get", 0},
                                                                   {"point_in_rectangle", 6},
                                                                   {"point_in_triangle", 8},
                                                                   {"point_in_circle", 5},
                                                                   {"rectangle_in_rectangle", 8},
                                                                   {"rectangle_in_triangle", 10},
                                                                   {"rectangle_in_circle", 7}};
    // Guards the list above against a lost or doubled line. A new function needs its entry in the
    // right place and this number raised.
    ASSERT_EQ(expected.size(), 99u);
    int32_t index = 0;
    for (const auto& [name, count] : expected) {
        const char* registered = nullptr;
        // Starts at -2, which is neither a real count nor the -1 for varying counts, so a count
        // that is not filled in cannot pass.
        int32_t registeredCount = -2;
        // An assert and not an expectation: without an entry the name would still be null, and the
        // comparisons below would have nothing to work on.
        ASSERT_TRUE(Function_GetByIndex(index, &registered, nullptr, &registeredCount)) << name;
        EXPECT_STREQ(registered, name);
        EXPECT_EQ(registeredCount, count) << name;
        ++index;
    }
    // Catches functions registered beyond the last expected one, which the loop does not reach.
    EXPECT_EQ(Function_GetCount(), index);
}

TEST_F(GameBuiltins, ArgumentCountsAreCheckedBeforeAnythingIsRead)
{
    // A valid self is supplied so that the argument count is the one thing wrong with the
    // place_meeting call. It is also the single instance counted at the end.
    CInstance* self = Spawn(4, 0, 0, 0);
    EXPECT_EQ(ErrorOf("place_meeting", {Real(1), Real(2)}, self), "incorrect number of arguments to place_meeting");
    EXPECT_EQ(ErrorOf("point_in_triangle", {Real(0)}), "incorrect number of arguments to point_in_triangle");
    // While the scope is open, an error sets g_ErrorHappened and the call returns normally, so its
    // result can be examined. The flag is cleared first because an earlier error may have left it
    // set.
    ErrorCaptureScope capture;
    g_ErrorHappened = false;
    RValue result = Call("instance_create_depth", {Real(0), Real(0)});
    EXPECT_TRUE(g_ErrorHappened);
    // The function stopped without writing a result, so this is still the undefined value that
    // Call prepared.
    EXPECT_EQ(result.Kind(), VALUE_UNDEFINED);
    // Just the spawned instance: the failed call did not create one from the two arguments it had.
    EXPECT_EQ(m_room->m_active.count, 1);
}

TEST_F(GameBuiltins, CommandsOnANonInstanceSelfReturnAfterTheCapturedError)
{
    // With errors captured, nothing is thrown to leave the function, so each command has to return
    // by itself after reporting, before it uses the null self.
    ErrorCaptureScope capture;
    // These four all take two arguments, so the error comes from the missing self and not from the
    // argument count. move_bounce_all takes one and is therefore called on its own below.
    for (const char* name : {"move_contact_solid", "move_outside_all", "move_snap", "motion_set"}) {
        // Cleared on each pass; otherwise the error of the first command would make the checks for
        // the later ones succeed.
        g_ErrorHappened = false;
        Call(name, {Real(1), Real(1)}, nullptr);
        EXPECT_TRUE(g_ErrorHappened) << name;
    }
    g_ErrorHappened = false;
    Call("move_bounce_all", {Real(1)}, nullptr);
    EXPECT_TRUE(g_ErrorHappened);
}

// ---- Instance commands --------------------------------------------------------------------------

TEST_F(GameBuiltins, CreateAndDestroyRunTheirEventsInOrder)
{
    // The arguments are x, y, depth and object. Object 1 is used because it has no events of its
    // own, so the codes below must come from its parent.
    const double id = CallReal("instance_create_depth", {Real(5), Real(6), Real(-10), Real(1)});
    // A failed creation answers -1, so this has to hold before the id is looked up.
    ASSERT_GE(id, 100000.0);
    CInstance* made = Instance_FindById(static_cast<int32_t>(id));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{1, 2}));
    // The call had no self and no other. The new instance therefore appears as self because it
    // runs the event, and as other because creation passes it there as well.
    EXPECT_EQ(s_calls[0].self, made);
    EXPECT_EQ(s_calls[1].other, made);
    EXPECT_NE(made->m_instanceFlags & INSTANCE_CREATED, 0u);
    EXPECT_FLOAT_EQ(made->m_depth, -10.0f);

    // Drops the codes of the creation so that the next comparison sees those of the destruction
    // alone.
    s_calls.clear();
    Call("instance_destroy", {Real(id)});
    EXPECT_EQ(Codes(), (std::vector<int32_t>{3, 4}));
    // The pointer can still be read: destroying marks the instance, and it is taken off the room's
    // lists later by RemoveDestroyedInstances.
    EXPECT_TRUE(made->IsDestroyed());
    EXPECT_EQ(g_InstancesDestroyedCount, 1);
    // Destroyed once: a second destroy runs nothing.
    s_calls.clear();
    Instance_DestroyWithEvents(made);
    EXPECT_TRUE(s_calls.empty());
    // The mark is enough for queries to pass the instance over, even before it is removed from the
    // room.
    EXPECT_EQ(CallReal("instance_exists", {Real(id)}), 0.0);
}

TEST_F(GameBuiltins, DestroyWithoutEventsRunsOnlyTheCleanUpAndNoArgumentsDestroySelf)
{
    CInstance* a = Spawn(0, 0, 0, -1);
    CInstance* b = Spawn(1, 0, 0, -1);
    // The second argument, 0, turns off the destroy event (code 3). The clean-up event (code 4)
    // runs regardless, so that is where code that must run for each destroyed instance belongs.
    Call("instance_destroy", {Real(a->m_id), Real(0)});
    EXPECT_EQ(Codes(), (std::vector<int32_t>{4}));
    EXPECT_TRUE(a->IsDestroyed());
    s_calls.clear();
    // Without arguments the target is self. Here other is the instance destroyed above, so a
    // mix-up of the two would leave b alive and run no events.
    Call("instance_destroy", {}, b, a);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{3, 4}));
    EXPECT_TRUE(b->IsDestroyed());
    EXPECT_EQ(g_InstancesDestroyedCount, 2);
}

TEST_F(GameBuiltins, FailedCreationsAnswerMinusOneForDepthAndNooneForLayer)
{
    // The unknown object 42 is reported as an error, which would be thrown and end the test if it
    // were not captured.
    ErrorCaptureScope capture;
    g_ErrorHappened = false;
    EXPECT_EQ(CallReal("instance_create_depth", {Real(0), Real(0), Real(0), Real(42)}), -1.0);
    EXPECT_TRUE(g_ErrorHappened);
    // The same unknown object gives a different answer from each function: -1 by depth and -4 by
    // layer. Callers must test for the right one.
    EXPECT_EQ(CallReal("instance_create_layer", {Real(0), Real(0), Real(1), Real(42)}), -4.0);
    // An existing object on a layer that does not exist.
    EXPECT_EQ(CallReal("instance_create_layer", {Real(0), Real(0), Real(12345), Real(1)}), -4.0);
    // Failure must come before anything is added to the room, so no half-made instance may remain.
    EXPECT_EQ(m_room->m_active.count, 0);
}

TEST_F(GameBuiltins, NumberAndFindCountLiveInstancesOfAnObjectAndItsChildren)
{
    CInstance* p = Spawn(0, 0, 0, -1);
    CInstance* c1 = Spawn(1, 10, 0, -1);
    CInstance* c2 = Spawn(1, 20, 0, -1);
    // The wall is unrelated to object 0. It should be missing from the counts by object and show
    // up under -3, which stands for all instances.
    Spawn(3, 30, 0, -1);
    // Object 0 covers itself and its children, 1 + 2 = 3, while object 1 gives 2 and -3 gives all
    // 4. With -1 the instance passed as self is counted, and an unknown object gives 0 without an
    // error.
    EXPECT_EQ(CallReal("instance_number", {Real(0)}), 3.0);
    EXPECT_EQ(CallReal("instance_number", {Real(1)}), 2.0);
    EXPECT_EQ(CallReal("instance_number", {Real(-3)}), 4.0);
    EXPECT_EQ(CallReal("instance_number", {Real(-1)}, c1), 1.0);
    EXPECT_EQ(CallReal("instance_number", {Real(77)}), 0.0);
    // The ids go into a set because the order in which a parent and its children are visited is
    // not part of what is checked. A set of three also proves that no id was given twice.
    std::set<double> found;
    for (int n = 0; n < 3; ++n)
        found.insert(CallReal("instance_find", {Real(0), Real(n)}));
    EXPECT_EQ(found, (std::set<double>{double(p->m_id), double(c1->m_id), double(c2->m_id)}));
    // With three matches the valid numbers are 0 to 2, so 3 is one past the end and gives -4.
    EXPECT_EQ(CallReal("instance_find", {Real(0), Real(3)}), -4.0);

    // Sets the flag directly, so no events run and the instance stays on the room's list. Queries
    // have to skip it by its flag, and the numbering closes up: c2 moves from 1 to 0.
    c1->m_instanceFlags |= INSTANCE_DESTROYED;
    EXPECT_EQ(CallReal("instance_number", {Real(1)}), 1.0);
    EXPECT_EQ(CallReal("instance_find", {Real(1), Real(0)}), double(c2->m_id));
    EXPECT_EQ(CallReal("instance_find", {Real(1), Real(1)}), -4.0);
}

TEST_F(GameBuiltins, PendingObjectChangeCountsUnderTheNewIndexOnly)
{
    Spawn(0, 0, 0, -1);
    CInstance* c = Spawn(1, 0, 0, -1);
    // The 0 asks for a change without events. The change is still waiting to be applied by the
    // room when the counts below are taken.
    Call("instance_change", {Real(2), Real(0)}, c);
    EXPECT_EQ(c->m_objectIndex, 2);
    EXPECT_EQ(CallReal("instance_number", {Real(2)}), 1.0);
    EXPECT_EQ(CallReal("instance_number", {Real(1)}), 0.0);
    // One, although object 2 is also a child of object 0: until the change is applied, the changed
    // instance counts under its exact new index and not under the parent. What is counted is the
    // instance spawned first.
    EXPECT_EQ(CallReal("instance_number", {Real(0)}), 1.0);
    // Into the object it already has: no events.
    s_calls.clear();
    Call("instance_change", {Real(2), Real(1)}, c);
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(GameBuiltins, NearestAndFurthestKeepTheFirstOfEqualDistances)
{
    // This one and the next are both 10 away from the origin, at x = 10 and x = -10. The first one
    // found must win, so a later instance may replace it only when strictly nearer.
    CInstance* a = Spawn(1, 10, 0, -1);
    Spawn(1, -10, 0, -1);
    CInstance* far = Spawn(0, 100, 0, -1);
    EXPECT_EQ(CallReal("instance_nearest", {Real(0), Real(0), Real(1)}), double(a->m_id));
    EXPECT_EQ(CallReal("instance_furthest", {Real(0), Real(0), Real(0)}), double(far->m_id));
    // This function expects an object, so the id of a living instance finds nothing and gives -4.
    EXPECT_EQ(CallReal("instance_nearest", {Real(0), Real(0), Real(a->m_id)}), -4.0);
}

TEST_F(GameBuiltins, CopyTakesANewIdAndRunsTheCreateEventsWhenAsked)
{
    CInstance* source = Spawn(0, 7, 8, -1);
    // The 1 asks for the create events to run on the copy.
    const double id = CallReal("instance_copy", {Real(1)}, source);
    CInstance* copy = Instance_FindById(static_cast<int32_t>(id));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->m_id, static_cast<int32_t>(id));
    // The fields are copied but the id must not be: if the copy had kept it, two instances would
    // share one id and this lookup could return the wrong one.
    EXPECT_EQ(Instance_FindById(source->m_id), source);
    EXPECT_FLOAT_EQ(copy->m_x, 7.0f);
    // Both codes come from the copy, since Spawn puts an instance in the room without running its
    // events.
    EXPECT_EQ(Codes(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(s_calls[0].self, copy);
}

// ---- Rooms and the game -------------------------------------------------------------------------

TEST_F(GameBuiltins, RoomAndGameCodes)
{
    {
        // Captured so that the effect of an unknown room can be seen after the call: both the
        // change code and the new room are set to quit.
        ErrorCaptureScope capture;
        Call("room_goto", {Real(99)});
        EXPECT_EQ(g_RoomChangeCode, kRoomChangeQuit);
        EXPECT_EQ(g_NewRoom, kRoomChangeQuit);
    }
    // Back to none, so that the next check cannot succeed on a code left from the call before.
    g_RoomChangeCode = kRoomChangeNone;
    Call("game_restart", {});
    EXPECT_EQ(g_RoomChangeCode, kRoomChangeRestart);
    g_RoomChangeCode = kRoomChangeNone;
    // The exit code belongs to the whole test program, so it is saved here and put back once
    // game_end(3) has been checked.
    const int32_t savedExit = Runner_ExitCode();
    Call("game_end", {Real(3)});
    EXPECT_EQ(g_RoomChangeCode, kRoomChangeGameEnd);
    EXPECT_EQ(Runner_ExitCode(), 3);
    // Starts at 0 so that the expected -1 must have been written by the call.
    int32_t count = 0;
    DataFile_GetGameEndCode(&count);
    EXPECT_EQ(count, -1);
    Runner_SetExitCode(savedExit);
    // No capture scope is open here, so this also shows that an unknown room gives -1 without
    // raising an error.
    EXPECT_EQ(CallReal("room_next", {Real(99)}), -1.0);
}

// ---- Activation ---------------------------------------------------------------------------------

TEST_F(GameBuiltins, DeactivateAllNotMeKeepsSelfAndListsItTwice)
{
    CInstance* self = Spawn(0, 0, 0, -1);
    CInstance* a = Spawn(1, 0, 0, -1);
    CInstance* b = Spawn(3, 0, 0, -1);
    // The 1 means that self is to be spared.
    Call("instance_deactivate_all", {Real(1)}, self);
    EXPECT_TRUE(self->IsLive());
    EXPECT_FALSE(a->IsLive());
    EXPECT_FALSE(b->IsLive());
    // Three instances give four entries: one for each of the two others and two for self. Code
    // that walks this list must cope with an instance that appears twice.
    EXPECT_EQ(g_ActivationList.Count(), 4);
    // Deactivation takes effect for queries at once, though the instances have not yet been moved
    // between the room's lists.
    EXPECT_EQ(CallReal("instance_exists", {Real(1)}), 0.0);
    EXPECT_EQ(CallReal("instance_number", {Real(0)}), 1.0);

    // This is the step that moves the two instances to the deactivated list. The activation list
    // is emptied separately, as its entries have now been dealt with.
    m_room->ApplyActivationChanges();
    g_ActivationList.Clear();
    EXPECT_EQ(m_room->m_deactivated.count, 2);
    // Activation by object includes children, so object 0 reaches the instance of object 1 but not
    // the wall.
    Call("instance_activate_object", {Real(0)});
    EXPECT_TRUE(a->IsLive());
    EXPECT_FALSE(b->IsLive());
    Call("instance_activate_all", {});
    EXPECT_TRUE(b->IsLive());
    // Self on an active instance is listed all the same.
    g_ActivationList.Clear();
    Call("instance_activate_object", {Real(-1)}, self);
    EXPECT_EQ(g_ActivationList.Count(), 1);
}

// An instance that joins the room after the active instances were last walked (a room's start,
// an instance made in a create event) is reached by the next walk.
TEST_F(GameBuiltins, DeactivateAllReachesInstancesAddedSinceTheLastWalk)
{
    CInstance* first = Spawn(0, 0, 0, -1);
    // Forces the walk below to rebuild its cache, which then holds one instance. For the instance
    // added afterwards the flag is not set by hand, so adding it must by itself make the cache out
    // of date; otherwise the deactivation would miss it.
    g_ActiveListChanged = true;
    ASSERT_EQ(Instance_GetActiveCache(nullptr).count, 1);
    CInstance* added = m_room->CreateInstanceAtDepth(0, 0, 0, 1);
    ASSERT_NE(added, nullptr);
    Call("instance_deactivate_all", {Real(0)});
    EXPECT_FALSE(first->IsLive());
    EXPECT_FALSE(added->IsLive());
}

TEST_F(GameBuiltins, RegionsTestBoxesWithTouchingEdgesInside)
{
    // Regions are given as left, top, width and height, so 115 with a size of 85 ends at 200. The
    // fifth argument chooses the instances inside with 1 and those outside with 0.
    CInstance* near = Spawn(4, 0, 0, 0);       // box 0..15
    CInstance* middle = Spawn(4, 100, 100, 0); // box 100..115
    CInstance* far = Spawn(4, 300, 300, 0);
    // The region 115..200 touches the middle box's right edge.
    Call("instance_deactivate_region", {Real(115), Real(115), Real(85), Real(85), Real(1), Real(0)});
    EXPECT_TRUE(near->IsLive());
    EXPECT_FALSE(middle->IsLive());
    EXPECT_TRUE(far->IsLive());
    // Nothing else is inside: deactivate_all still finds every active instance after the walk.
    Call("instance_deactivate_region", {Real(1000), Real(1000), Real(10), Real(10), Real(1), Real(0)});
    Call("instance_deactivate_all", {Real(0)});
    EXPECT_FALSE(near->IsLive());
    EXPECT_FALSE(far->IsLive());
    // Activation outside a region reaches the far ones too.
    Call("instance_activate_region", {Real(0), Real(0), Real(50), Real(50), Real(0)});
    // The region is 0 to 50. The near box, 0 to 15, lies inside and so stays inactive, while the
    // boxes at 100 and 300 are outside and come back.
    EXPECT_FALSE(near->IsLive());
    EXPECT_TRUE(middle->IsLive());
    EXPECT_TRUE(far->IsLive());
}

TEST_F(GameBuiltins, ActivationByRegionUsesThePositionWithoutSpriteOrMask)
{
    // No sprite, so there is no box of any size to test. The region 40 to 60 contains its position
    // (50, 50).
    CInstance* bare = Spawn(4, 50, 50, -1);
    // Deactivated by its box (a point at its position), activated by its position.
    Call("instance_deactivate_region", {Real(40), Real(40), Real(20), Real(20), Real(1), Real(0)});
    EXPECT_FALSE(bare->IsLive());
    Call("instance_activate_region", {Real(40), Real(40), Real(20), Real(20), Real(1)});
    EXPECT_TRUE(bare->IsLive());
    // Deactivated by id this time, so that the region below is the only thing that decides. It
    // spans 51 to 71 across, which misses x = 50 by one, while y = 50 is within 40 to 60.
    Call("instance_deactivate_object", {Real(bare->m_id)});
    Call("instance_activate_region", {Real(51), Real(40), Real(20), Real(20), Real(1)});
    EXPECT_FALSE(bare->IsLive());
}

TEST_F(GameBuiltins, DestroyedAndDeactivatedInstancesLeaveTheListTheyAreOn)
{
    CInstance* stays = Spawn(1, 0, 0, -1);
    CInstance* moved = Spawn(1, 0, 0, -1);
    CInstance* flagged = Spawn(1, 0, 0, -1);
    // One deactivated and moved to the deactivated list, one only flagged, both destroyed.
    Call("instance_deactivate_object", {Real(moved->m_id)});
    // After this, the first instance is on the deactivated list. The one deactivated next is
    // merely flagged: it is still on the active list and has an entry waiting in the activation
    // list. Removal must handle both states.
    m_room->ApplyActivationChanges();
    g_ActivationList.Clear();
    Call("instance_deactivate_object", {Real(flagged->m_id)});
    Instance_DestroyWithEvents(moved);
    Instance_DestroyWithEvents(flagged);
    // Destroying an instance that is already on the deactivated list has to mark that list as
    // changed, as well as count the instance.
    EXPECT_TRUE(g_DeactivatedListChanged);
    EXPECT_EQ(g_InstancesDestroyedCount, 2);
    // One instance leaves each of the two lists, and the waiting activation entry goes as well. If
    // it stayed, the next ApplyActivationChanges would find an entry for an instance no longer in
    // the room.
    m_room->RemoveDestroyedInstances();
    EXPECT_EQ(m_room->m_active.count, 1);
    EXPECT_EQ(m_room->m_active.head, stays);
    EXPECT_EQ(m_room->m_deactivated.count, 0);
    EXPECT_EQ(g_ActivationList.Count(), 0);
    EXPECT_EQ(CallReal("instance_number", {Real(1)}), 1.0);
}

// ---- Movement -----------------------------------------------------------------------------------

TEST_F(GameBuiltins, MoveContactStopsBeforeTheWall)
{
    Spawn(3, 100, 0, 0); // wall box 100..115
    CInstance* mover = Spawn(4, 0, 0, 0);
    // Direction 0 is to the right and the second argument limits the distance. Nothing is in
    // reach, so the full 10 is travelled.
    Call("move_contact_solid", {Real(0), Real(10)}, mover);
    EXPECT_FLOAT_EQ(mover->m_x, 10.0f);
    Call("move_contact_solid", {Real(0), Real(-1)}, mover);
    // A distance of -1 sets no limit of 10 or the like: the mover goes on until the next step
    // would overlap. At 84 its box ends at 99, just before the wall at 100.
    EXPECT_FLOAT_EQ(mover->m_x, 84.0f);
    // Compared with a tolerance, since a move along an angle may leave a tiny rounding error in y.
    EXPECT_NEAR(mover->m_y, 0.0f, 1e-4f);
    // Already touching: nothing moves.
    Call("move_contact_all", {Real(0), Real(-1)}, mover);
    EXPECT_FLOAT_EQ(mover->m_x, 84.0f);
}

TEST_F(GameBuiltins, MoveOutsideLeavesTheWallOrStaysWhenFree)
{
    Spawn(3, 100, 0, 0);
    // The box covers 90 to 105 and so overlaps the wall at 100. Moving left, 84 is the first whole
    // position that is clear, six pixels away.
    CInstance* mover = Spawn(4, 90, 0, 0);
    Call("move_outside_solid", {Real(180), Real(-1)}, mover);
    EXPECT_NEAR(mover->m_x, 84.0f, 1e-4f);
    // Overlaps nothing at the start, so the allowed 50 pixels must not be used at all.
    CInstance* free = Spawn(4, 0, 200, 0);
    Call("move_outside_all", {Real(90), Real(50)}, free);
    EXPECT_FLOAT_EQ(free->m_x, 0.0f);
    EXPECT_FLOAT_EQ(free->m_y, 200.0f);
}

TEST_F(GameBuiltins, SimpleBounceReversesTheBlockedSpeeds)
{
    // The tests look at the position one step ahead. In the first case 80 + 8 = 88 gives a box of
    // 88 to 103, which meets the wall at 100. In the second, moving along x or y alone is clear
    // because the other axis still ends at 95; just the combined step overlaps, so both speeds are
    // reversed.
    struct Case
    {
        float wallX, wallY, x, y, hspeed, vspeed, expectH, expectV;
    };
    const Case cases[] = {
        {100, 0, 80, 0, 8, 0, -8, 0},     // wall ahead: hspeed only
        {100, 100, 80, 80, 8, 8, -8, -8}, // only the diagonal blocked: both
        {0, 100, 0, 80, 0, 8, 0, -8},     // wall below: vspeed only
        {500, 500, 0, 0, 8, 8, 8, 8},     // nothing in the way
    };
    for (const Case& c : cases) {
        CInstance* wall = Spawn(3, c.wallX, c.wallY, 0);
        CInstance* mover = Spawn(4, c.x, c.y, 0);
        mover->SetHSpeed(c.hspeed);
        mover->SetVSpeed(c.vspeed);
        // With 0 the simple bounce is used, which flips the speed components; 1 selects the
        // advanced one, tested further down.
        Call("move_bounce_solid", {Real(0)}, mover);
        EXPECT_FLOAT_EQ(mover->m_hspeed, c.expectH) << c.wallX << "," << c.wallY;
        EXPECT_FLOAT_EQ(mover->m_vspeed, c.expectV) << c.wallX << "," << c.wallY;
        // Flagged as destroyed so that the instances of this case play no part in the next; they
        // remain in the room's list.
        wall->m_instanceFlags |= INSTANCE_DESTROYED;
        mover->m_instanceFlags |= INSTANCE_DESTROYED;
    }
}

TEST_F(GameBuiltins, CornerBounceReversesBoth)
{
    Spawn(3, 100, 0, 0); // to the right
    Spawn(3, 80, 20, 0); // below
    // Both steps are blocked separately. To the right, the box becomes 88 to 103 and meets the
    // wall at 100; downwards it becomes 8 to 23 and meets the one whose top is at 20.
    CInstance* mover = Spawn(4, 84, 0, 0);
    mover->SetHSpeed(4);
    mover->SetVSpeed(8);
    Call("move_bounce_all", {Real(0)}, mover);
    EXPECT_FLOAT_EQ(mover->m_hspeed, -4.0f);
    EXPECT_FLOAT_EQ(mover->m_vspeed, -8.0f);
}

TEST_F(GameBuiltins, AdvancedBounceTurnsAroundAtAWall)
{
    Spawn(3, 100, 0, 0);
    // Its box ends at 99, right against the wall, so a step of 4 to the right is blocked and the
    // heading turns from 0 to 180.
    CInstance* mover = Spawn(4, 84, 0, 0);
    mover->SetDirection(0);
    mover->SetSpeed(4);
    Call("move_bounce_solid", {Real(1)}, mover);
    EXPECT_NEAR(mover->m_direction, 180.0f, 1e-3f);
    // Nothing near: the direction stays.
    CInstance* free = Spawn(4, 300, 300, 0);
    free->SetDirection(44);
    free->SetSpeed(4);
    Call("move_bounce_solid", {Real(1)}, free);
    EXPECT_NEAR(free->m_direction, 44.0f, 1e-3f);
}

TEST_F(GameBuiltins, WrapSnapAndTowards)
{
    // The room here is 640 by 480: -10 + 640 = 630 across, and 500 - 480 = 20 down.
    CInstance* a = Spawn(4, -10, 500, -1);
    Call("move_wrap", {Real(1), Real(1), Real(0)}, a);
    EXPECT_FLOAT_EQ(a->m_x, 630.0f);
    EXPECT_FLOAT_EQ(a->m_y, 20.0f);
    a->SetPosition(-10, 0);
    // The margin of 5 widens the range on both sides, so the jump is 640 + 2 * 5 = 650 and -10
    // becomes 640.
    Call("move_wrap", {Real(1), Real(0), Real(5)}, a);
    EXPECT_FLOAT_EQ(a->m_x, 640.0f);

    a->SetPosition(24, 40);
    // Both coordinates lie exactly halfway between grid lines, and halves go to the even multiple.
    // Rounding halves away from zero would turn 2.5 into 3 and give y = 48.
    Call("move_snap", {Real(16), Real(16)}, a);
    EXPECT_FLOAT_EQ(a->m_x, 32.0f); // 1.5 -> 2
    EXPECT_FLOAT_EQ(a->m_y, 32.0f); // 2.5 -> 2
    EXPECT_EQ(CallReal("place_snapped", {Real(16), Real(16)}, a), 1.0);
    // One pixel off the grid is enough to fail: 33 is not a multiple of 16.
    a->SetPosition(33, 32);
    EXPECT_EQ(CallReal("place_snapped", {Real(16), Real(0)}, a), 0.0);

    a->SetPosition(0, 0);
    Call("move_towards_point", {Real(0), Real(10), Real(3)}, a);
    // The target is straight below. Angles run counter-clockwise while y grows downwards, so down
    // is 270 degrees and the vertical speed is positive.
    EXPECT_NEAR(a->m_direction, 270.0f, 1e-4f);
    EXPECT_NEAR(a->m_vspeed, 3.0f, 1e-4f);
    EXPECT_NEAR(a->m_hspeed, 0.0f, 1e-4f);
}

TEST_F(GameBuiltins, DistancesMeasureBetweenBoxes)
{
    CInstance* a = Spawn(4, 0, 0, 0);  // 0..15
    CInstance* b = Spawn(3, 30, 0, 0); // 30..45: gap 15
    // Measured from the nearest edge of the box, which ends at 15: 18 - 15 = 3 and 19 - 15 = 4, so
    // the distance is 5. A point inside the box is at distance 0.
    EXPECT_DOUBLE_EQ(CallReal("distance_to_point", {Real(18), Real(19)}, a), 5.0);
    EXPECT_DOUBLE_EQ(CallReal("distance_to_point", {Real(5), Real(5)}, a), 0.0);
    EXPECT_DOUBLE_EQ(CallReal("distance_to_object", {Real(3)}, a), 15.0);
    // The only instance of object 4 is the caller, which does not count for itself. 1000000 is the
    // answer when nothing is found.
    EXPECT_DOUBLE_EQ(CallReal("distance_to_object", {Real(4)}, a), 1000000.0);
    (void)b;
}

// ---- Queries and geometry -------------------------------------------------------------------------

TEST_F(GameBuiltins, PlaceMeetingThroughTheTable)
{
    CInstance* wall = Spawn(3, 100, 0, 0);
    CInstance* self = Spawn(4, 0, 0, 0);
    // The function tests as if self stood at x = 90, where its box of 90 to 105 meets the wall at
    // 100. At 50 the box ends at 65 and is clear.
    EXPECT_EQ(CallReal("place_meeting", {Real(90), Real(0), Real(3)}, self), 1.0);
    EXPECT_EQ(CallReal("place_meeting", {Real(50), Real(0), Real(3)}, self), 0.0);
    EXPECT_EQ(CallReal("place_meeting", {Real(90), Real(0), Real(wall->m_id)}, self), 1.0);
    EXPECT_EQ(CallReal("place_meeting", {Real(90), Real(0), Real(-4)}, self), 0.0);
    EXPECT_EQ(CallReal("place_free", {Real(90), Real(0)}, self), 0.0);
    EXPECT_EQ(CallReal("place_empty", {Real(50), Real(0)}, self), 1.0);
    // Self may be tried at other places during these tests but must be back at its own position
    // afterwards.
    EXPECT_FLOAT_EQ(self->m_x, 0.0f);
    // Under -3 self matches too, so it has to be left out for the wall to be the answer.
    EXPECT_EQ(CallReal("instance_place", {Real(90), Real(0), Real(-3)}, self), double(wall->m_id));
    RValue meeting = Call("position_meeting", {Real(105), Real(5), Real(3)}, self);
    // Checked on the raw result, because CallReal would turn a boolean and a real into the same
    // 1.0.
    EXPECT_EQ(meeting.Kind(), VALUE_BOOL);
    EXPECT_TRUE(RValue_ToBool(&meeting));
}

TEST_F(GameBuiltins, ListFormsReportAMissingList)
{
    CInstance* self = Spawn(4, 0, 0, 0);
    // No list was created, so index 0 does not exist. Self is alone in the room and there would be
    // nothing to add, so the list must be checked even when there are no hits.
    EXPECT_EQ(ErrorOf("instance_place_list", {Real(0), Real(0), Real(-3), Real(0), Real(0)}, self),
              "Data structure with index does not exist.");
}

TEST_F(GameBuiltins, GeometryTests)
{
    EXPECT_EQ(CallReal("point_in_rectangle", {Real(5), Real(5), Real(0), Real(0), Real(10), Real(10)}), 1.0);
    // The same rectangle with its left and right sides exchanged. The corners are not sorted, so
    // no x can be both at least 10 and at most 0, and the answer is 0.
    EXPECT_EQ(CallReal("point_in_rectangle", {Real(5), Real(5), Real(10), Real(0), Real(0), Real(10)}), 0.0);
    // The point is at distance 5, exactly on the rim of the circle, which counts as inside.
    EXPECT_EQ(CallReal("point_in_circle", {Real(3), Real(4), Real(0), Real(0), Real(5)}), 1.0);
    EXPECT_EQ(CallReal("point_in_triangle", {Real(1), Real(1), Real(0), Real(0), Real(10), Real(0), Real(0), Real(10)}),
              1.0);
    // On the edge opposite the first corner: outside.
    EXPECT_EQ(CallReal("point_in_triangle", {Real(5), Real(5), Real(0), Real(0), Real(10), Real(0), Real(0), Real(10)}),
              0.0);
    // Each row holds two rectangles and the answer: 1 when the first lies within the second, 2
    // when they overlap in part, 0 when they are apart. Touching at x = 10 already counts as
    // overlap, and a first rectangle that surrounds the second gives 2, not 1.
    const double rr[][9] = {{1, 1, 2, 2, 0, 0, 10, 10, 1},
                            {5, 5, 15, 15, 0, 0, 10, 10, 2},
                            {10, 0, 20, 5, 0, 0, 10, 10, 2},
                            {11, 11, 20, 20, 0, 0, 10, 10, 0},
                            {-5, -5, 15, 15, 0, 0, 10, 10, 2}};
    for (const auto& c : rr)
        EXPECT_EQ(CallReal("rectangle_in_rectangle", {Real(c[0]), Real(c[1]), Real(c[2]), Real(c[3]), Real(c[4]),
                                                      Real(c[5]), Real(c[6]), Real(c[7])}),
                  c[8]);
    // All corners are about 1.41 from the centre, within the radius of 5. Next, (0, 0) is inside
    // but (10, 10) is not, which gives 2. In the last case even the nearest corner is about 14.1
    // away, which gives 0.
    EXPECT_EQ(CallReal("rectangle_in_circle", {Real(-1), Real(-1), Real(1), Real(1), Real(0), Real(0), Real(5)}), 1.0);
    EXPECT_EQ(CallReal("rectangle_in_circle", {Real(0), Real(0), Real(10), Real(10), Real(0), Real(0), Real(5)}), 2.0);
    EXPECT_EQ(CallReal("rectangle_in_circle", {Real(10), Real(10), Real(20), Real(20), Real(0), Real(0), Real(5)}),
              0.0);
    // The triangle has its corners at (0, 0), (10, 0) and (0, 10), so a point is within its long
    // edge while x + y is below 10. In the second row (4, 4) adds up to 8 and (8, 8) to 16, hence
    // 2. In the fourth, (5, 5) lies on the edge and gives 0, unlike two rectangles that touch.
    const double rt[][11] = {{1, 1, 2, 2, 0, 0, 10, 0, 0, 10, 1},
                             {4, 4, 8, 8, 0, 0, 10, 0, 0, 10, 2},
                             {20, 20, 30, 30, 0, 0, 10, 0, 0, 10, 0},
                             {5, 5, 10, 10, 0, 0, 10, 0, 0, 10, 0}, // touches the long edge only
                             {-5, -5, 15, 15, 0, 0, 10, 0, 0, 10, 2}};
    for (const auto& c : rt)
        EXPECT_EQ(CallReal("rectangle_in_triangle", {Real(c[0]), Real(c[1]), Real(c[2]), Real(c[3]), Real(c[4]),
                                                     Real(c[5]), Real(c[6]), Real(c[7]), Real(c[8]), Real(c[9])}),
                  c[10]);
}

} // namespace
