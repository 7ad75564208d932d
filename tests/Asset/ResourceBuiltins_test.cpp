// The object, path, timeline, room and texture-group resource built-ins through the built-in
// call path, over assets loaded by the chunk pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include "AssetFixture.h"
#include "Code/Array.h"
#include "Function/Function_Resource.h"
#include "Graphics/Graphics_Texture.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_EventMap.h"
#include "Object/Object_Events.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "Room/Room_Main.h"
#include "TimeLine/TimeLine_Main.h"
#include "support/GameDriver.h"
#include "support/OutputCapture.h"
#include "../Function/BuiltinCall.h"

using namespace builtin_call;

namespace {

// One call that must be refused and the exact error text that ErrorOf has to give back for it. The
// arguments belong to the row and are used up by the call.
struct ErrorCase
{
    const char* builtin;
    std::vector<RValue> args;
    const char* error;
};

// The list is taken by value so that each row's arguments can be moved into its call; only builtin
// and error are read after that. Rows run in order against the same tables, and a mismatch does
// not stop the later rows.
void ExpectErrors(std::vector<ErrorCase> cases)
{
    for (ErrorCase& c : cases)
        EXPECT_EQ(ErrorOf(c.builtin, std::move(c.args)), c.error) << c.builtin;
}

} // namespace

TEST_F(AssetData, ObjectBuiltinsReadAndChangeDefinitions)
{
    // Loading must succeed before anything else, since each later call reads the tables that it
    // fills. In this test 99 is an index that no object has.
    ASSERT_TRUE(Load(WriteAssetGame()));
    EXPECT_EQ(CallText("object_get_name", {Real(1)}), "obj_b");
    EXPECT_EQ(CallText("object_name", {Real(99)}), "<undefined>");
    struct Query
    {
        const char* builtin;
        double object;
        double expected;
    } defaults[] = {
        {"object_exists", 1, 1},       {"object_exists", 99, 0},         {"object_get_sprite", 99, -1},
        {"object_get_mask", 99, -1},   {"object_get_parent", 99, -1},    {"object_get_solid", 99, 0},
        {"object_get_visible", 99, 0}, {"object_get_persistent", 99, 0}, {"object_get_physics", 99, 0},
        {"object_get_visible", 0, 1},  {"object_get_solid", 0, 0},       {"object_get_parent", 1, -1},
    };
    // A missing object is not an error for a getter: the ones that return an index answer -1 and
    // the ones that return a flag answer 0. A caller therefore can't tell a missing object from
    // one without a parent by object_get_parent alone, as object 1 also gives -1.
    for (const Query& q : defaults)
        EXPECT_EQ(CallReal(q.builtin, {Real(q.object)}), q.expected) << q.builtin << "(" << q.object << ")";

    // Each row writes a value with the setter and reads it back through the matching getter. Solid
    // appears twice, set to 1 and later to 0, so a setter that could only turn the flag on would
    // fail the last row.
    struct Change
    {
        const char* setter;
        const char* getter;
        double value;
        double read;
    } changes[] = {
        {"object_set_sprite", "object_get_sprite", 5, 5},         {"object_set_mask", "object_get_mask", 7, 7},
        {"object_set_solid", "object_get_solid", 1, 1},           {"object_set_visible", "object_get_visible", 0, 0},
        {"object_set_persistent", "object_get_persistent", 1, 1}, {"object_set_solid", "object_get_solid", 0, 0},
    };
    for (const Change& c : changes) {
        Call(c.setter, {Real(1), Real(c.value)});
        Call(c.setter, {Real(99), Real(c.value)}); // a missing object: nothing happens
        EXPECT_EQ(CallReal(c.getter, {Real(1)}), c.read) << c.setter;
    }

    // The index is kept in a variable because the test needs the same one after the deletion. The
    // first delete answers 1; the second finds nothing at that index and raises the error.
    const double added = CallReal("object_add");
    EXPECT_EQ(CallReal("object_exists", {Real(added)}), 1);
    EXPECT_EQ(CallReal("object_delete", {Real(added)}), 1);
    EXPECT_EQ(CallReal("object_exists", {Real(added)}), 0);
    ExpectErrors({{"object_delete", {Real(added)}, "Trying to delete non-existing object."}});
    // The event lists forget a deleted object.
    ObjectLists_Build();
    // The lists must hold object 0 for event 3, 0 first, or the later zero would prove nothing.
    // They are not rebuilt between the two counts, so object_delete itself has to take the object
    // out.
    ASSERT_EQ(ObjectLists_Count(3, 0), 1);
    EXPECT_EQ(CallReal("object_delete", {Real(0)}), 1);
    EXPECT_EQ(ObjectLists_Count(3, 0), 0);

    // Both calls fall inside the capture but only one line is expected: object_event_add announces
    // that it is deprecated, while object_event_clear prints nothing.
    COutputCapture capture(STDOUT_FILENO);
    Call("object_event_add", {Real(0), Real(0), Real(0), Real(0)});
    Call("object_event_clear", {Real(0), Real(0), Real(0)});
    EXPECT_EQ(capture.Finish(), "object_event_add :: deprecated function\n");
}

TEST_F(AssetData, ObjectParentsAreSetDetachedAndNeverMadeIntoACycle)
{
    ASSERT_TRUE(Load(WriteAssetGame()));
    // A parent gives its events to the child and shows in the ancestor test.
    CObjectDef* a = Object_GetByIndex(0);
    // The definitions are held as pointers so that the test can compare the stored link with the
    // parent index that the built-ins report. The two must change together.
    CObjectDef* b = Object_GetByIndex(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Call("object_set_parent", {Real(1), Real(0)});
    EXPECT_EQ(CallReal("object_get_parent", {Real(1)}), 0);
    EXPECT_EQ(b->m_parent, a);
    // GetEvent also sees events that come from a parent, GetOwnEvent only those of the object
    // itself. Object 1 has no own event 3, 0, so the non-null result can only come from object 0.
    EXPECT_NE(b->GetEvent(3, 0), nullptr) << "inherited";
    EXPECT_EQ(b->GetOwnEvent(3, 0), nullptr);
    EXPECT_EQ(CallReal("object_is_ancestor", {Real(1), Real(0)}), 1);
    EXPECT_EQ(CallReal("object_is_ancestor", {Real(0), Real(1)}), 0);
    // The chain is now 2 to 1 to 0, so finding 0 from 2 takes two links and a test of the direct
    // parent alone would miss it.
    Call("object_set_parent", {Real(2), Real(1)});
    EXPECT_EQ(CallReal("object_is_ancestor", {Real(2), Real(0)}), 1) << "a grandparent";

    // With the chain 2 to 1 to 0, giving 0 the parent 2 would close the loop 0, 2, 1, 0, and
    // giving 1 the parent 2 would close 1, 2, 1. The check must therefore follow the whole chain
    // of the proposed parent before anything is changed.
    ExpectErrors({
        {"object_set_parent", {Real(0), Real(2)}, "Creating a cycle in the parent relation."},
        {"object_set_parent", {Real(1), Real(2)}, "Creating a cycle in the parent relation."},
        {"object_set_parent", {Real(1), Real(50)}, "Setting a non-existing parent."},
        {"object_set_parent", {Real(1), Real(1)}, ""},
    });
    EXPECT_EQ(CallReal("object_get_parent", {Real(0)}), -1) << "the refused parent is not set";
    // This also covers the last row above: naming object 1 as its own parent leaves its parent at
    // 0.
    EXPECT_EQ(CallReal("object_get_parent", {Real(1)}), 0) << "a missing parent changes nothing";
    EXPECT_EQ(b->m_parent, a);
    EXPECT_NE(b->GetEvent(3, 0), nullptr) << "a refused change keeps the events of the old chain";

    // Detaching clears the link too, not only the index.
    Call("object_set_parent", {Real(1), Real(-1)});
    EXPECT_EQ(CallReal("object_get_parent", {Real(1)}), -1);
    EXPECT_EQ(b->m_parent, nullptr);
    // The link has two sides. The parent keeps its children in a table looked up by object index,
    // so entry 1 has to leave that table when the child's own pointer is cleared.
    EXPECT_EQ(a->m_children.Find(1), nullptr);
    EXPECT_EQ(b->GetEvent(3, 0), nullptr) << "only its own events remain";
    // Object 2 still has 1 as its parent, but the walk now ends there, so 0 is no longer reached.
    EXPECT_EQ(CallReal("object_is_ancestor", {Real(2), Real(0)}), 0);

    // A chain that loops (as a damaged table could hold) still ends the walk.
    a->m_parentIndex = 1;
    // The fields are written directly because object_set_parent refuses a loop. Asking for 99,
    // which is nowhere in the loop 0, 1, 0, means that the walk can't end by finding its target
    // and needs a limit of its own.
    b->m_parentIndex = 0;
    EXPECT_EQ(CallReal("object_is_ancestor", {Real(0), Real(99)}), 0);
    // The loop is taken apart again so that nothing that runs after this test walks it.
    a->m_parentIndex = b->m_parentIndex = -1;
}

TEST_F(AssetData, PathBuiltinsBuildQueryAndChangePaths)
{
    ASSERT_TRUE(Load(WriteAssetGame()));
    // The data file already holds path 0, so the new path gets index 1, and its generated name
    // ends in the same number.
    const double p = CallReal("path_add");
    EXPECT_EQ(p, 1);
    EXPECT_EQ(CallText("path_get_name", {Real(p)}), "__newpath1");
    Call("path_add_point", {Real(p), Real(0), Real(0), Real(100)});
    Call("path_add_point", {Real(p), Real(30), Real(40), Real(50)});
    // The path is left open so that its length is the one leg from (0, 0) to (30, 40), which is
    // the root of 900 + 1600, or 50. A closed path would add the way back.
    Call("path_set_closed", {Real(p), Real(0)});
    // Positions run from 0 to 1 along the path: path_get_y at 0.5 lies halfway to y 40, which is
    // 20. A point index past the end, 5 on a path of two points, gives 0, whereas a missing path
    // gives -1, except for path_get_closed and path_exists, which answer 0.
    struct Query
    {
        const char* builtin;
        std::vector<double> args;
        double expected;
    } queries[] = {
        {"path_get_number", {p}, 2},
        {"path_get_length", {p}, 50},
        {"path_get_point_x", {p, 1}, 30},
        {"path_get_point_y", {p, 1}, 40},
        {"path_get_point_speed", {p, 1}, 50},
        {"path_get_point_x", {p, 5}, 0},
        {"path_get_x", {p, 1}, 30},
        {"path_get_y", {p, 0.5}, 20},
        {"path_get_closed", {p}, 0},
        {"path_get_kind", {p}, 0},
        {"path_exists", {p}, 1},
        {"path_get_number", {99}, -1},
        {"path_get_length", {99}, -1},
        {"path_get_point_x", {99, 0}, -1},
        {"path_get_x", {99, 0}, -1},
        {"path_get_closed", {99}, 0},
        {"path_get_precision", {99}, -1},
        {"path_exists", {99}, 0},
    };
    for (const Query& q : queries) {
        std::vector<RValue> args;
        for (double a : q.args)
            args.push_back(Real(a));
        // Length and position are computed in floating point, so the comparison allows a few units
        // of rounding.
        EXPECT_DOUBLE_EQ(CallReal(q.builtin, std::move(args)), q.expected) << q.builtin << " " << q.args[0];
    }

    // Appending a path to itself copies its points first.
    Call("path_append", {Real(p), Real(p)});
    // Two points plus two copies make four, and point 3 is the copy of point 1, so its x is 30.
    // Reading from the list while it grows could otherwise keep adding points or use storage that
    // has moved.
    EXPECT_EQ(CallReal("path_get_number", {Real(p)}), 4);
    EXPECT_EQ(CallReal("path_get_point_x", {Real(p), Real(3)}), 30);
    Call("path_shift", {Real(p), Real(1), Real(2)});
    // The shift adds 1 to x and 2 to y, so the first point goes from y 0 to y 2.
    EXPECT_EQ(CallReal("path_get_point_y", {Real(p), Real(0)}), 2);
    Call("path_delete_point", {Real(p), Real(0)});
    Call("path_set_kind", {Real(p), Real(1)});
    Call("path_set_precision", {Real(p), Real(6)});
    // Deleting one of the four points leaves three; changing the kind and the precision does not
    // alter the stored points.
    EXPECT_EQ(CallReal("path_get_number", {Real(p)}), 3);
    EXPECT_EQ(CallReal("path_get_kind", {Real(p)}), 1);
    EXPECT_EQ(CallReal("path_get_precision", {Real(p)}), 6);

    const double copy = CallReal("path_duplicate", {Real(0)});
    EXPECT_EQ(CallReal("path_get_number", {Real(copy)}), 2);
    // Assigning replaces the points of the target: the two of the duplicate become the three of p,
    // not five.
    Call("path_assign", {Real(copy), Real(p)});
    EXPECT_EQ(CallReal("path_get_number", {Real(copy)}), 3);
    // Clearing removes the points but keeps the path, which is why the delete below still answers
    // 1.
    Call("path_clear_points", {Real(copy)});
    EXPECT_EQ(CallReal("path_get_number", {Real(copy)}), 0);
    EXPECT_EQ(CallReal("path_delete", {Real(copy)}), 1);

    // The index in copy has just been deleted, so it stands for a missing path in these rows while
    // p still exists. The two append rows swap them to show that a missing target and a missing
    // source have separate messages.
    ExpectErrors({
        {"path_duplicate", {Real(copy)}, "Trying to duplicate non-existing path."},
        {"path_delete", {Real(copy)}, "Trying to delete non-existing path."},
        {"path_append", {Real(copy), Real(p)}, "Appending to non-existing path."},
        {"path_append", {Real(p), Real(copy)}, "Appending a non-existing path."},
        {"path_assign", {Real(p), Real(copy)}, "Error assigning a path."},
    });
}

TEST_F(AssetData, TimelineBuiltinsKeepMomentsInStepOrder)
{
    ASSERT_TRUE(Load(WriteAssetGame()));
    const double t = CallReal("timeline_add");
    EXPECT_EQ(t, 1);
    EXPECT_EQ(CallText("timeline_get_name", {Real(t)}), "__newtimeline1");
    EXPECT_EQ(CallText("timeline_name", {Real(t)}), "__newtimeline1");
    EXPECT_EQ(CallReal("timeline_max_moment", {Real(t)}), 0) << "no moments";
    // Step 5 is added twice and then step 2, which must be placed before it. A list in order of
    // arrival would end with 2, but timeline_max_moment gives 5.
    Call("timeline_moment_add_script", {Real(t), Real(5), Real(100000)});
    Call("timeline_moment_add_script", {Real(t), Real(5), Real(100000)});
    Call("timeline_moment_add_script", {Real(t), Real(2), Real(100000)});
    EXPECT_EQ(CallReal("timeline_size", {Real(t)}), 2) << "a step that has a moment does not grow the list";
    EXPECT_EQ(CallReal("timeline_max_moment", {Real(t)}), 5);
    {
        COutputCapture capture(STDOUT_FILENO);
        // The old call only prints its notice. The size is still 2 afterwards, so no moment was
        // made for step 9.
        Call("timeline_moment_add", {Real(t), Real(9), Real(0)});
        EXPECT_EQ(capture.Finish(), "timeline_moment_add :: deprecated function\n");
    }
    EXPECT_EQ(CallReal("timeline_size", {Real(t)}), 2);
    // Clearing step 5 removes its moment, so 2 becomes the highest. Step 7 has no moment, and
    // clearing it changes nothing.
    Call("timeline_moment_clear", {Real(t), Real(5)});
    Call("timeline_moment_clear", {Real(t), Real(7)});
    EXPECT_EQ(CallReal("timeline_max_moment", {Real(t)}), 2);
    Call("timeline_clear", {Real(t)});
    // An emptied timeline still exists and has size 0. Only after timeline_delete do size and
    // maximum answer -1, so callers can tell empty from missing.
    EXPECT_EQ(CallReal("timeline_size", {Real(t)}), 0);
    EXPECT_EQ(CallReal("timeline_exists", {Real(t)}), 1);
    EXPECT_EQ(CallReal("timeline_delete", {Real(t)}), 1);
    EXPECT_EQ(CallReal("timeline_exists", {Real(t)}), 0);
    EXPECT_EQ(CallReal("timeline_size", {Real(t)}), -1);
    EXPECT_EQ(CallReal("timeline_max_moment", {Real(t)}), -1);
    ExpectErrors({{"timeline_delete", {Real(t)}, "Trying to delete non-existing timeline."}});
}

TEST_F(AssetData, RoomBuiltinsChangeTheRoomAssets)
{
    ASSERT_TRUE(Load(WriteAssetGame()));
    // The room is kept as a pointer to check fields directly, and later to see that assigning the
    // room to itself does not replace it.
    CRoom* room = Room_GetByIndex(0);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(CallText("room_get_name", {Real(0)}), "rm_a");
    EXPECT_EQ(CallReal("room_get_camera", {Real(0), Real(0)}), -1);
    Call("room_set_camera", {Real(0), Real(1), Real(7)});
    EXPECT_EQ(CallReal("room_get_camera", {Real(0), Real(1)}), 7);
    Call("room_set_viewport", {Real(0), Real(2), Real(1), Real(10), Real(20), Real(300), Real(200)});
    // The array gives back the five values in the order in which room_set_viewport took them,
    // after the room and the view.
    EXPECT_EQ(Numbers(Call("room_get_viewport", {Real(0), Real(2)})), (std::vector<double>{1, 10, 20, 300, 200}));
    // A room has neither view 8 nor view -1. Reading one gives five zeros or camera -1, and
    // setting one must not write outside the room's views.
    for (double view : {8.0, -1.0}) {
        EXPECT_EQ(Numbers(Call("room_get_viewport", {Real(0), Real(view)})), (std::vector<double>(5, 0)));
        EXPECT_EQ(CallReal("room_get_camera", {Real(0), Real(view)}), -1);
        Call("room_set_camera", {Real(0), Real(view), Real(3)}); // nothing
    }
    EXPECT_EQ(Numbers(Call("room_get_viewport", {Real(99), Real(0)})), (std::vector<double>(5, 0)));

    Call("room_set_caption", {Real(0), Str("Caption")});
    Call("room_set_width", {Real(0), Real(800)});
    Call("room_set_height", {Real(0), Real(600)});
    Call("room_set_persistent", {Real(0), Real(1)});
    Call("room_set_view_enabled", {Real(0), Real(1)});
    // The last argument is kept apart from the colour: passing 0 turns the showing off, yet the
    // colour is still stored. The call spelled with color below changes the same field.
    Call("room_set_background_colour", {Real(0), Real(0x0000FF), Real(0)});
    Call("room_set_width", {Real(99), Real(1)}); // a missing room: nothing
    EXPECT_STREQ(room->m_caption, "Caption");
    EXPECT_EQ(room->m_width, 800);
    EXPECT_EQ(room->m_height, 600);
    EXPECT_TRUE(room->m_persistent);
    EXPECT_TRUE(room->m_viewsEnabled);
    EXPECT_EQ(room->m_backgroundColour, 0x0000FFu);
    EXPECT_FALSE(room->m_showBackgroundColour);
    Call("room_set_background_color", {Real(0), Real(0x00FF00), Real(1)});
    EXPECT_EQ(room->m_backgroundColour, 0x00FF00u);

    // Stored instances take ids from the live counter and stay when cleared.
    const int32_t next = Room_GetLastInstanceId() + 1;
    EXPECT_EQ(CallReal("room_instance_add", {Real(0), Real(10), Real(20), Real(1)}), next);
    EXPECT_EQ(Room_GetLastInstanceId(), next);
    EXPECT_EQ(CallReal("room_instance_add", {Real(99), Real(0), Real(0), Real(1)}), -1);
    // The count is read after the add, so only the clear lies between the two readings.
    const int32_t stored = room->m_storedInstanceCount;
    Call("room_instance_clear", {Real(0)});
    EXPECT_EQ(room->m_storedInstanceCount, stored);

    const double added = CallReal("room_add");
    EXPECT_EQ(CallReal("room_exists", {Real(added)}), 1);
    // The width 800 was set earlier in this test, so the duplicate has taken the room's present
    // values.
    const double copy = CallReal("room_duplicate", {Real(0)});
    ASSERT_NE(Room_GetByIndex(static_cast<int32_t>(copy)), nullptr);
    EXPECT_EQ(Room_GetByIndex(static_cast<int32_t>(copy))->m_width, 800);
    EXPECT_EQ(CallReal("room_duplicate", {Real(99)}), -1);
    ExpectErrors({
        {"room_assign", {Real(0), Real(0)}, ""},
        {"room_assign", {Real(0), Real(99)}, "Error assigning a room."},
    });
    EXPECT_EQ(Room_GetByIndex(0), room) << "assigning a room to itself leaves it in place";
    Call("room_assign", {Real(added), Real(0)});
    // The room is looked up again by index, so the check holds even if assigning puts another room
    // object in that place.
    EXPECT_EQ(Room_GetByIndex(static_cast<int32_t>(added))->m_width, 800);
}

TEST_F(AssetData, TextureBuiltinsWithoutTexturesOrGroups)
{
    ASSERT_TRUE(Load(WriteAssetGame()));
    // One capture spans all the lookups because the silent ones matter too: just the readiness
    // question with an unknown group name may write a line.
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(CallReal("texture_flush", {Real(12345)}), -1);
    EXPECT_EQ(CallReal("texture_flush", {Real(-7)}), -1);
    EXPECT_EQ(CallReal("texture_prefetch", {Real(99)}), -1);
    EXPECT_EQ(CallReal("texture_is_ready", {Real(99)}), 0);
    EXPECT_EQ(CallReal("texture_is_ready", {Str("ghosts")}), 0);
    EXPECT_TRUE(Numbers(Call("texturegroup_get_sprites", {Str("ghosts")})).empty());
    std::string log = capture.Finish();
    EXPECT_EQ(log, "texture_is_ready(): Texture group ghosts not found\n");
    // Both no argument and two arguments are refused with the same kind of message, so these calls
    // take exactly one.
    ExpectErrors({
        {"texturegroup_get_textures", {}, "texturegroup_get_textures() - needs the name of the texture group"},
        {"texturegroup_get_fonts",
         {Str("a"), Str("b")},
         "texturegroup_get_fonts() - needs the name of the texture group"},
    });

    // The log lines: level 1 only for textures of a group, 2 for every texture.
    GRTexture texture{};
    // This texture is built by hand and belongs to no group, so its lines say None and appear at
    // level 2 but not at level 1.
    texture.textureId = 3;
    texture.width = 64;
    texture.height = 32;
    struct Case
    {
        double level;
        const char* expected;
    } cases[] = {
        {0, ""},
        {1, ""},
        {2, "Texture flushed - Group: None, Texture ID: 3, Width: 64, Height 32\n"
            "Texture unpacked - Group: None, Texture ID: 3, Width: 64, Height 32\n"},
    };
    for (const Case& c : cases) {
        // The level is set before the capture starts, so the captured text comes from the three
        // log calls alone. The null texture must add nothing, even at level 2.
        EXPECT_EQ(CallReal("texture_debug_messages", {Real(c.level)}), -1);
        COutputCapture lines(STDOUT_FILENO);
        Texture_LogFlushed(&texture);
        Texture_LogUnpacked(&texture);
        Texture_LogFlushed(nullptr);
        EXPECT_EQ(lines.Finish(), c.expected) << c.level;
    }
    // The level stays in force after the call, so it is put back to 0 to keep later tests from
    // getting extra lines.
    Call("texture_debug_messages", {Real(0)});
}

// A moment that clears or deletes its own timeline: the moments after it in the same step do not
// run, and the game goes on.
TEST(TimelineMoments, AMomentThatClearsOrDeletesItsTimelineRunsNoFreedMoment)
{
    // Each change gets its own data file and driver, because the first run leaves its timeline
    // emptied or gone.
    for (const char* change : {"timeline_clear", "timeline_delete"}) {
        CDataFileWriter writer;
        TestHeaderFields header;
        writer.Header(header);
        TestObject object;
        object.name = "runner";
        object.events = {{0, 0, 1}}; // create: starts the timeline
        writer.Objects({object}, header.version);
        TestTimeLine timeline;
        timeline.name = "tl";
        // Each pair is a step and the code that runs there: code 2 at step 0 and code 3 at step 1.
        timeline.moments = {{0, 2}, {1, 3}};
        writer.TimeLines({timeline});
        TestRoom room;
        TestRoomInstance placed;
        placed.id = 100001;
        room.instances = {placed};
        writer.Rooms({room});

        CGameDriver driver;
        driver.On(1, [](CInstance* self, CInstance*) {
            InstancePathTimelineState* state = self->GetPathState();
            state->timelineIndex = 0;
            // At speed 2 the position goes from 0 to 2 in one step, so the moments at 0 and 1 both
            // fall due in that step. The second is then still waiting when the first one changes
            // the timeline.
            state->timelineSpeed = 2;
            state->timelinePosition = 0;
            self->SetFlag(INSTANCE_TIMELINE_RUNNING, true);
        });
        // The running moment's record outlives the change: its code is still running.
        driver.On(2, [change](CInstance*, CInstance*) {
            // The record must be fetched before the change, since afterwards the timeline may no
            // longer be there to ask. Reading it again after the call is valid only if the
            // timeline keeps the running moment alive.
            const CEvent* running = reinterpret_cast<const CEvent*>(TimeLine_FindByIndex(0)->GetMomentEntry(0));
            ASSERT_NE(running, nullptr);
            const CCode* code = running->m_code;
            Call(change, {Real(0)});
            EXPECT_EQ(running->m_code, code) << "the running moment was freed under its code";
        });
        driver.On(3, [](CInstance*, CInstance*) { ADD_FAILURE() << "a moment of a changed timeline ran"; });
        ASSERT_TRUE(driver.Start(writer.Build())) << driver.Console();
        EXPECT_TRUE(driver.Step(3)) << change;
        // Code 2 must appear once: the changed timeline neither repeats its first moment nor
        // reaches code 3.
        EXPECT_EQ(driver.Codes(), (std::vector<int32_t>{1, 2})) << change;
    }
}
