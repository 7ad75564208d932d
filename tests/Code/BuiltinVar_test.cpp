/*
 * Checks the table of built-in variables: how names map to slots, and what reading or writing each
 * slot does to an instance, the current room or global game state. The fixture registers the
 * table, defines object 3 with recording events and makes its own room current; its helpers look a
 * slot up by name and then go through the getter or setter. Much of the state is global, such as
 * the current room, the argument block, lives and health, so steps within a test build on each
 * other and TearDown resets the pointers into test data. Many cases pin down a conversion rule,
 * because variables differ in how they round, truncate or clamp a number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Object/Object_Events.h"
#include "Object/Object_EventMap.h"
#include "Code/Code_Block.h"
#include "Code/Variable_BuiltIn.h"
#include "Support/Support_WorkingDirectory.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "ObjectTestSupport.h"
#include "Room/Room_Main.h"
#include "support/BackgroundTestSupport.h"
#include "Code/Code_EventData.h"
#include "Instance/Instance_DepthChanges.h"
#include "Variable/Variable_Score.h"
#include "Run/Run_Registry.h"

namespace {

// Event code of obj_ball: records which event ran.
std::vector<std::pair<int32_t, int32_t>> g_Events;
RValue* RecordEvent(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    // The event is taken from the globals because the signature does not carry it, which lets one
    // function serve both events.
    g_Events.emplace_back(g_EventType, g_EventNumber);
    return result;
}
const CompiledCodeEntry kEventCode[] = {{"kzl_test_record_event", RecordEvent, nullptr}};

class BuiltinVarTest : public ObjectTest
{
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        BuiltinVar_Init();
        CObjectDef* ball = Object_Add(3, "obj_ball", -1);
        // Both events below are built with the same Event_New(3, 0) and end in RecordEvent, so
        // only the recorded pair tells them apart.
        Code_SetCompiledTable(kEventCode, 1);
        for (int32_t number : {kEventOtherNoMoreLives, kEventOtherNoMoreHealth})
            ball->m_events.Insert(EventMap_Key(kEventOther, number), Event_New(3, 0));
        g_CurrentRoom = &m_room;
        g_RoomChangeCode = kRoomChangeNone;
        g_Events.clear();
        g_ErrorCapture = false;
    }
    void TearDown() override
    {
        // Unlink moves the head on, so taking the head each time empties the list.
        while (m_room.m_active.head != nullptr)
            m_room.m_active.Unlink(m_room.m_active.head);
        // The room is a member of the fixture and the arguments are locals of a test, so the
        // globals must not keep pointing at them once the test is over.
        g_CurrentRoom = nullptr;
        g_CurrentArguments = nullptr;
        g_CurrentArgumentCount = 0;
        PtrList_Clear(&g_DepthChangeList);
        ObjectTest::TearDown();
        Object_FreeAll();
        BuiltinVar_Clear();
    }

    CInstance* Spawn(int32_t id)
    {
        auto* instance = new CInstance(0, 0, id, 3);
        // Being in the current room's active list is what lets instance_count, instance_id and the
        // lives and health events find the instance.
        m_room.m_active.Append(instance);
        return instance;
    }

    static int32_t Slot(const char* name)
    {
        const int32_t slot = BuiltinVar_FindByName(name);
        // An unknown name is recorded as a failure and gives -1, a slot both accessors refuse, so
        // the test can go on.
        EXPECT_GE(slot, 0) << name;
        return slot;
    }
    // Reads a variable; the number it holds (NaN for other kinds).
    static double Get(CInstance* self, const char* name, int32_t index = kNoArrayIndex)
    {
        RValueTemp out;
        EXPECT_TRUE(Variable_GetBuiltin(self, Slot(name), index, &out.cell)) << name;
        // NaN equals nothing, itself included, so an EXPECT_EQ on a variable of the wrong kind
        // fails instead of matching by chance.
        return out.cell.Kind() == VALUE_REAL ? out.cell.real : NAN;
    }
    static std::string GetText(CInstance* self, const char* name)
    {
        RValueTemp out;
        Variable_GetBuiltin(self, Slot(name), kNoArrayIndex, &out.cell);
        const char* text = out.cell.Kind() == VALUE_STRING ? RValue_GetStringText(&out.cell) : nullptr;
        // The marker keeps a missing text apart from an empty one, which several tests expect as a
        // real result.
        return text != nullptr ? text : "<none>";
    }
    static bool Set(CInstance* self, const char* name, double value, int32_t index = kNoArrayIndex)
    {
        RValue v = RValue_MakeReal(value);
        // Goes straight to the setter, so a read-only variable gives false here; the run-time
        // error comes from Variable_SetOnObject.
        return BuiltinVar_SetBySlot(self, Slot(name), index, &v);
    }
    static bool SetText(CInstance* self, const char* name, const char* text)
    {
        RValueTemp v;
        RValue_SetString(&v.cell, text);
        return BuiltinVar_SetBySlot(self, Slot(name), kNoArrayIndex, &v.cell);
    }

    CRoom m_room;
};

TEST_F(BuiltinVarTest, SlotsFollowTheRegistrationOrder)
{
    EXPECT_EQ(g_BuiltinVariableCount, 213);
    // Slots 0 to 88 come before the global ones: sequence_instance is the last of them and
    // argument_relative, at 89, is the first global.
    EXPECT_EQ(g_FirstGlobalBuiltinSlot, 89);
    struct Case
    {
        const char* name;
        int32_t slot;
    };
    // The slots are fixed numbers, so adding or moving a registration shifts everything after it.
    // The numbered arguments are consecutive: argument15 is 91 + 15 = 106.
    const Case cases[] = {
        {"x", 0},
        {"y", 1},
        {"alarm", 16},
        {"async_load", 52},
        {"phy_rotation", 55},
        {"display_aa", 83},
        {"layer", 86},
        {"sequence_instance", 88},
        {"argument_relative", 89},
        {"argument", 90},
        {"argument0", 91},
        {"argument15", 106},
        {"argument_count", 107},
        {"room", 114},
        {"background_colour", 138},
        {"view_camera", 173},
        {"font_texture_page_size", 206},
        {"os_type", 207},
        {"browser_height", 212},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuiltinVar_FindByName(c.name), c.slot) << c.name;
    // The lookup is case-sensitive and takes the bare name, without an index.
    EXPECT_EQ(BuiltinVar_FindByName("X"), -1);
    EXPECT_EQ(BuiltinVar_FindByName("view_xview[0]"), -1);
    EXPECT_EQ(BuiltinVar_FindByName(nullptr), -1);
    EXPECT_STREQ(BuiltinVar_GetName(0), "x");
    EXPECT_STREQ(BuiltinVar_GetName(-1), "<unknown built-in variable>");
    // With 213 entries the last valid slot is 212, so 213 is the first one past the end.
    EXPECT_STREQ(BuiltinVar_GetName(213), "<unknown built-in variable>");
    // Read-only entries have no setter.
    EXPECT_FALSE(g_BuiltinVariables[Slot("id")].canSet);
    EXPECT_TRUE(g_BuiltinVariables[Slot("x")].canSet);
    // The access layer sees the table.
    EXPECT_EQ(Variable_FindBuiltin("argument"), 90);
    EXPECT_EQ(Variable_GetAccessServices().firstGlobalBuiltinSlot, 89);
}

TEST_F(BuiltinVarTest, SlotsWithoutAccessorsAreRefused)
{
    CInstance* self = Spawn(100001);
    RValueTemp out;
    for (int32_t slot : {-1, 213, 499, 9999, 10000}) {
        EXPECT_FALSE(Variable_GetBuiltin(self, slot, kNoArrayIndex, &out.cell)) << slot;
        // A refused read leaves the cell unset, which differs from an undefined value that was
        // read successfully.
        EXPECT_EQ(out.cell.Kind(), VALUE_UNSET) << slot;
        RValue v = RValue_MakeReal(1);
        EXPECT_FALSE(BuiltinVar_SetBySlot(self, slot, kNoArrayIndex, &v)) << slot;
    }
    // A read-only variable has no setter to call.
    EXPECT_FALSE(Set(self, "id", 5));
    // Through the access layer a read-only write is the run-time error.
    RValue v = RValue_MakeReal(5);
    EXPECT_EQ(ErrorOf([&] { Variable_SetOnObject(self, Slot("object_index"), kNoArrayIndex, &v); }),
              "unable to set built in variable object_index\n");
}

TEST_F(BuiltinVarTest, RoundingTakesHalvesToEvenAndZeroForTheUnrepresentable)
{
    struct Case
    {
        double value;
        int32_t nearest;
    };
    // A tie goes to the even neighbour, so 1.5 and 2.5 both give 2. A value outside int32_t, such
    // as 3e9, becomes 0 instead of being clamped, while both ends of the range still convert.
    const Case cases[] = {{0.5, 0},
                          {1.5, 2},
                          {2.5, 2},
                          {-0.5, 0},
                          {-1.5, -2},
                          {65.5, 66},
                          {64.5, 64},
                          {NAN, 0},
                          {INFINITY, 0},
                          {-INFINITY, 0},
                          {3e9, 0},
                          {-2147483648.0, INT32_MIN},
                          {2147483647.0, INT32_MAX}};
    for (const Case& c : cases)
        EXPECT_EQ(Real_Nearest(c.value), c.nearest) << c.value;
    EXPECT_EQ(Real_NearestSingle(2.5), 2);
    EXPECT_EQ(Real_NearestSingle(NAN), 0);
}

TEST_F(BuiltinVarTest, InstanceVariablesReadAndWriteTheInstance)
{
    CInstance* self = Spawn(100001);
    struct Case
    {
        const char* name;
        double write;
        double read;
    };
    // The rows run in order on one instance. Flags differ in how they treat a number: visible and
    // solid take a negative as true, while timeline_running takes -1 and 0.5 as false. mask_index
    // rounds ties to even, and path_position is capped at 1.
    const Case cases[] = {
        {"x", 10.25, 10.25},
        {"friction", 0.5, 0.5},
        {"visible", -1, 1},
        {"visible", 0.4, 0},
        {"solid", -3, 1},
        {"persistent", 0.4, 0},
        {"image_speed", 0.5, 0.5},
        {"timeline_running", -1, 0},
        {"timeline_running", 0.5, 0},
        {"timeline_running", 1, 1},
        {"mask_index", 2.5, 2},
        {"mask_index", 3.5, 4},
        {"path_speed", 2, 2},
        {"path_position", 4, 1},
        {"image_blend", 0xFFFFFE, 0xFFFFFE},
        {"depth", -7, -7},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Set(self, c.name, c.write)) << c.name;
        EXPECT_EQ(Get(self, c.name), c.read) << c.name << " = " << c.write;
    }
    // Motion keeps its two forms in step.
    Set(self, "hspeed", 3);
    Set(self, "vspeed", -4);
    // The length of (3, -4) is the square root of 9 + 16, which is 5.
    EXPECT_FLOAT_EQ(Get(self, "speed"), 5.0f);
    Set(self, "direction", 450);
    EXPECT_FLOAT_EQ(Get(self, "direction"), 90.0f);
    // 450 wraps to 90 degrees, which points up. Since y grows downwards, a speed of 5 becomes a
    // vspeed of -5.
    EXPECT_FLOAT_EQ(Get(self, "vspeed"), -5.0f);
    // Near zero EXPECT_FLOAT_EQ has almost no tolerance, so the tiny remainder a plain float
    // cosine of 90 degrees leaves would fail here.
    EXPECT_FLOAT_EQ(Get(self, "hspeed"), 0.0f);
    // Alarms: the index picks the alarm, out of range means alarm 0, values truncate.
    Set(self, "alarm", 5, 12);
    EXPECT_EQ(Get(self, "alarm", 0), 5);
    Set(self, "alarm", 2.9, 3);
    EXPECT_EQ(Get(self, "alarm", 3), 2);
    // Truncation goes towards zero, so -2.9 gives -2 and not -3.
    Set(self, "alarm", -2.9, 3);
    EXPECT_EQ(Get(self, "alarm", 3), -2);
    // The bounding box follows the position.
    Set(self, "x", 40);
    EXPECT_EQ(Get(self, "bbox_left"), 40);
    // image_single.
    Set(self, "image_single", 3);
    EXPECT_EQ(Get(self, "image_index"), 3);
    EXPECT_EQ(Get(self, "image_speed"), 0);
    Set(self, "image_single", -1);
    EXPECT_EQ(Get(self, "image_speed"), 1);
    EXPECT_EQ(Get(self, "image_index"), 3);
    EXPECT_EQ(Get(self, "image_single"), -1);
    // Simple drawing.
    Set(self, "image_blend", 0xFFFFFF);
    Set(self, "image_alpha", 1);
    // The flag needs both the blend 0xFFFFFF and the alpha 1. The table above left the blend at
    // 0xFFFFFE, so it is restored first, and changing it by one clears the flag again.
    EXPECT_TRUE(self->m_instanceFlags & INSTANCE_SIMPLE_DRAW);
    Set(self, "image_blend", 0xFFFFFE);
    EXPECT_FALSE(self->m_instanceFlags & INSTANCE_SIMPLE_DRAW);
    // Path and timeline defaults before and after the record exists.
    CInstance* fresh = Spawn(100002);
    EXPECT_EQ(Get(fresh, "timeline_position"), -1);
    EXPECT_EQ(Get(fresh, "timeline_speed"), -1);
    EXPECT_EQ(Get(fresh, "path_index"), -1);
    // Path and timeline values share one record, made by the first write to either. That is why
    // writing path_speed also changes timeline_speed from its no-record answer of -1 to 1.
    Set(fresh, "path_speed", 1);
    EXPECT_EQ(Get(fresh, "path_scale"), 0);
    EXPECT_EQ(Get(fresh, "timeline_speed"), 1);
    // Identity.
    EXPECT_EQ(Get(fresh, "id"), 100002);
    EXPECT_EQ(Get(fresh, "object_index"), 3);
    // Depth: an equal value lists nothing, new values list the instance once.
    Set(fresh, "depth", 0);
    EXPECT_EQ(g_DepthChangeList.count, 1); // self from the table above
    Set(fresh, "depth", 5);
    Set(fresh, "depth", 6);
    // Two changes, 5 and then 6, add a single entry for fresh, next to the one for self.
    EXPECT_EQ(g_DepthChangeList.count, 2);
}

TEST_F(BuiltinVarTest, InstanceAccessorsOnAStructOrNothingAreErrors)
{
    ZVObjectBase* plain = NewStruct();
    CInstance* asInstance = Object_AsInstance(plain); // as compiled code hands a struct in as self
    for (const char* name : {"x", "alarm", "bbox_left", "path_speed", "phy_mass", "sequence_instance"}) {
        EXPECT_EQ(ErrorOf([&] { Get(asInstance, name); }),
                  std::string("unable to access built in variable ") + name + ": it needs an instance")
            << name;
        // Some of these names are read-only, and for them there is no setter whose error could be
        // checked.
        if (g_BuiltinVariables[Slot(name)].canSet) {
            EXPECT_NE(ErrorOf([&] { Set(nullptr, name, 1); }), "") << name;
        }
    }
    // Captured, the read fails and leaves the cell undefined.
    {
        ErrorCaptureScope capture;
        RValueTemp out;
        EXPECT_FALSE(Variable_GetBuiltin(asInstance, Slot("y"), kNoArrayIndex, &out.cell));
    }
    // A struct of class "Object" has the id -1; game-wide variables of the instance list need no instance.
    plain->m_className = "Object";
    EXPECT_EQ(Get(asInstance, "id"), -1);
    EXPECT_EQ(Get(nullptr, "webgl_enabled"), 1);
    EXPECT_EQ(Get(nullptr, "async_load"), -1);
}

TEST_F(BuiltinVarTest, PhysicsVariablesAnswerWithoutPhysics)
{
    CInstance* self = Spawn(100001);
    RValueTemp out;
    // Read directly because the result is undefined, although the call succeeds; Get would turn
    // that into NaN.
    EXPECT_TRUE(Variable_GetBuiltin(self, Slot("phy_mass"), kNoArrayIndex, &out.cell));
    EXPECT_EQ(out.cell.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(ErrorOf([&] { Set(self, "phy_rotation", 90); }),
              "Can not set the physics property for object \"obj_ball\", as physics have not been enabled for this "
              "object.");
    // The position setter looks at the room, while the rotation setter above complains about the
    // object, so the two texts differ.
    EXPECT_EQ(ErrorOf([&] { Set(self, "phy_position_x", 50); }),
              "Can not set any physics properties as physics has not been in this room.");
    // Get passes kNoArrayIndex when no index is given, and its value, -2147483648, appears in the
    // message.
    EXPECT_EQ(ErrorOf([&] { Get(self, "phy_collision_x"); }), "Invalid index passed to phy_collision_x -2147483648");
    g_CurrentRoom = nullptr;
    // With no current room the same write raises nothing and reports success.
    EXPECT_TRUE(Set(self, "phy_position_x", 50));
}

TEST_F(BuiltinVarTest, ArgumentsReadWithinTheBlockAndRefuseWritesPastIt)
{
    RValue args[2];
    RValue_InitString(&args[0], "hello");
    args[1] = RValue_MakeReal(2);
    g_CurrentArguments = args;
    g_CurrentArgumentCount = 2;

    EXPECT_EQ(Get(nullptr, "argument_count"), 2);
    EXPECT_EQ(GetText(nullptr, "argument0"), "hello");
    EXPECT_EQ(Get(nullptr, "argument1"), 2);
    RValueTemp out;
    Variable_GetBuiltin(nullptr, Slot("argument5"), kNoArrayIndex, &out.cell);
    // A numbered argument past the block reads as undefined without an error. The indexed form
    // below raises one for the same situation.
    EXPECT_EQ(out.cell.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Get(nullptr, "argument", 1), 2);
    const std::string missing = "illegal access of argument, argument is not provided to script";
    EXPECT_EQ(ErrorOf([&] { Get(nullptr, "argument", 2); }), missing);
    EXPECT_EQ(ErrorOf([&] { Get(nullptr, "argument", -1); }), missing);
    // Leaving out the index does not fall back to argument 0 here, unlike alarm or view_xview.
    EXPECT_EQ(ErrorOf([&] { Get(nullptr, "argument"); }), missing);

    // Writes: index 17 reaches argument 0; arguments past the block are refused.
    EXPECT_TRUE(Set(nullptr, "argument", 9, 17));
    EXPECT_EQ(args[0].Kind(), VALUE_REAL);
    EXPECT_EQ(args[0].real, 9);
    // Index 2 is just past the two arguments passed in, so it is refused, whereas 17 above fell
    // back to 0.
    EXPECT_EQ(ErrorOf([&] { Set(nullptr, "argument", 1, 2); }), missing);
    EXPECT_EQ(ErrorOf([&] { Set(nullptr, "argument2", 1); }), missing);
    EXPECT_EQ(ErrorOf([&] { Set(nullptr, "argument15", 1); }), missing);
    EXPECT_TRUE(Set(nullptr, "argument1", 4));
    EXPECT_EQ(args[1].real, 4);
    {
        ErrorCaptureScope capture;
        EXPECT_FALSE(Set(nullptr, "argument3", 1));
    }
    // The cells belong to the test, so it frees them itself; TearDown only clears the pointer to
    // them.
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
}

TEST_F(BuiltinVarTest, GameStateVariables)
{
    // An obj_ball in the room receives the "no more lives/health" events.
    CInstance* ball = Spawn(100099);
    // Set through the global so that preparing the value cannot fire an event itself.
    g_Lives = 3;
    Set(nullptr, "lives", 0);
    Set(nullptr, "lives", 0);
    g_Lives = 1;
    // 0.5 rounds to 0, so going from 1 counts as running out and fires the second event. The
    // repeated 0 above fired nothing because lives had already reached 0.
    Set(nullptr, "lives", 0.5);
    EXPECT_EQ(g_Events, (std::vector<std::pair<int32_t, int32_t>>{{7, 6}, {7, 6}}));
    g_Events.clear();
    g_Health = 10;
    Set(nullptr, "health", 0);
    // Health is already at 0, so going further down is no new crossing and only one event is
    // recorded.
    Set(nullptr, "health", -5);
    EXPECT_EQ(g_Events, (std::vector<std::pair<int32_t, int32_t>>{{7, 9}}));
    // Taken out so that the instance_id and instance_count checks below start from an empty room.
    m_room.m_active.Unlink(ball);
    Set(nullptr, "score", 2.5);
    EXPECT_EQ(Get(nullptr, "score"), 2);
    // The threshold is 0.5 inclusive; rounding ties to even would have given 0 here.
    Set(nullptr, "error_occurred", 0.5);
    EXPECT_EQ(Get(nullptr, "error_occurred"), 1);
    Set(nullptr, "error_occurred", 0.49);
    EXPECT_EQ(Get(nullptr, "error_occurred"), 0);
    SetText(nullptr, "caption_score", "Points: ");
    EXPECT_EQ(GetText(nullptr, "caption_score"), "Points: ");
    // Writing a number to a text variable empties the text instead of formatting the number.
    Set(nullptr, "caption_score", 1);
    EXPECT_EQ(GetText(nullptr, "caption_score"), "");
    SetText(nullptr, "error_last", "boom");
    EXPECT_EQ(GetText(nullptr, "error_last"), "boom");
    // The last error record is global and TearDown does not reset it.
    ErrorText_SetLastErrorRecord(nullptr);

    RValueTemp out;
    // Get answers NaN for a wrong kind too, so the number is read from the cell itself.
    Variable_GetBuiltin(nullptr, Slot("NaN"), kNoArrayIndex, &out.cell);
    EXPECT_TRUE(std::isnan(out.cell.real));
    Variable_GetBuiltin(nullptr, Slot("pointer_null"), kNoArrayIndex, &out.cell);
    EXPECT_EQ(out.cell.Kind(), VALUE_PTR);

    // With no instance in the room the answer is -4, not an error.
    EXPECT_EQ(Get(nullptr, "instance_id"), -4);
    CInstance* first = Spawn(100005);
    Spawn(100006);
    EXPECT_EQ(Get(nullptr, "instance_id", 0), first->m_id);
    EXPECT_EQ(Get(nullptr, "instance_count"), 2);
    g_CurrentRoom = nullptr;
    EXPECT_EQ(Get(nullptr, "instance_count"), -1);
}

TEST_F(BuiltinVarTest, RoomBackgroundAndViewVariables)
{
    Set(nullptr, "view_xview", 100);
    EXPECT_EQ(m_room.m_views[0].viewX, 100);
    // An index past the last view falls back to view 0, as does leaving the index out.
    EXPECT_EQ(Get(nullptr, "view_xview", 9), 100);
    Set(nullptr, "view_wport", 320.5, 2);
    EXPECT_EQ(m_room.m_views[2].portWidth, 320);
    // Ties go to the even number: 320.5 gave 320, and 321.5 gives 322.
    Set(nullptr, "view_wport", 321.5, 2);
    EXPECT_EQ(m_room.m_views[2].portWidth, 322);
    // Here exactly 0.5 still counts as false, the opposite of error_occurred.
    Set(nullptr, "background_visible", 0.5, 1);
    EXPECT_FALSE(m_room.m_backgrounds[1].visible);
    Set(nullptr, "background_visible", 0.51, 1);
    EXPECT_TRUE(m_room.m_backgrounds[1].visible);
    Set(nullptr, "background_color", 4294967295.0);
    EXPECT_EQ(Get(nullptr, "background_colour"), 0); // beyond 32 bits signed: 0
    // Put straight into the field, because the setter cannot store it: the getter reads all 32
    // bits as unsigned, while the setter converts through a signed integer.
    m_room.m_backgroundColour = 0xFFFFFFFF;
    EXPECT_EQ(Get(nullptr, "background_color"), 4294967295.0);
    Set(nullptr, "background_colour", 255);
    EXPECT_EQ(Get(nullptr, "background_color"), 255);

    // background_width and background_height: the size of the asset the slot shows.
    TestBackground asset;
    asset.page = {0, 0, 40, 20, 2, 3, 40, 20, 64, 32, 0};
    std::vector<uint8_t> file;
    // The empty entry comes first, so index 0 is a slot with no asset and the real background is
    // index 1.
    ASSERT_TRUE(LoadTestBackgrounds({TestBackground{.empty = true}, asset}, false, &file));
    m_room.m_backgrounds[3].index = 1;
    // The size comes from the 64 by 32 in the record, not from the 40 by 20 that also stands in
    // it.
    EXPECT_EQ(Get(nullptr, "background_width", 3), 64);
    EXPECT_EQ(Get(nullptr, "background_height", 3), 32);
    m_room.m_backgrounds[3].index = 0; // an empty slot of the table
    EXPECT_EQ(Get(nullptr, "background_width", 3), 0);
    Background_FreeAll();

    // The speed is truncated before it is checked: 0.4 becomes 0 and is refused, and 45.7 below
    // becomes 45.
    EXPECT_EQ(ErrorOf([&] { Set(nullptr, "room_speed", 0.4); }), "Trying to set the room speed to a value <= 0.");
    Set(nullptr, "room_speed", 45.7);
    EXPECT_EQ(m_room.m_speed, 45);
    Set(nullptr, "room_caption", 5);
    EXPECT_EQ(m_room.m_caption, nullptr);
    SetText(nullptr, "room_caption", "Level 1");
    EXPECT_EQ(GetText(nullptr, "room_caption"), "Level 1");
    // Writes to the transition variables are accepted and dropped, so they still read 0.
    Set(nullptr, "transition_kind", 3);
    EXPECT_EQ(Get(nullptr, "transition_kind"), 0);
    Set(nullptr, "transition_steps", 10);
    EXPECT_EQ(Get(nullptr, "transition_steps"), 0);

    // Without a room each variable has its own fallback: -1 for the width, 0 for the camera and
    // the background size, an empty text for the caption. Writes report success.
    g_CurrentRoom = nullptr;
    EXPECT_EQ(Get(nullptr, "room_width"), -1);
    EXPECT_EQ(Get(nullptr, "view_camera"), 0);
    EXPECT_EQ(Get(nullptr, "background_width"), 0);
    EXPECT_EQ(GetText(nullptr, "room_caption"), "");
    EXPECT_TRUE(Set(nullptr, "room_width", 5));
}

TEST_F(BuiltinVarTest, InputTimeAndEnvironmentVariables)
{
    IO_Init();
    Set(nullptr, "keyboard_key", 65.5);
    EXPECT_EQ(Get(nullptr, "keyboard_key"), 66);
    // Neither 300 nor -1 is accepted as a key, so the 66 from before stays.
    Set(nullptr, "keyboard_key", 300);
    Set(nullptr, "keyboard_key", -1);
    EXPECT_EQ(Get(nullptr, "keyboard_key"), 66);
    Set(nullptr, "keyboard_key", 64.5);
    EXPECT_EQ(Get(nullptr, "keyboard_key"), 64);
    Set(nullptr, "mouse_button", 2);
    // Writing 0 does not clear the button; the earlier 2 stays.
    Set(nullptr, "mouse_button", 0);
    EXPECT_EQ(Get(nullptr, "mouse_button"), 2);
    SetText(nullptr, "keyboard_lastchar", "Apple");
    // Only the first character of the text is kept, 'A', which is 65.
    EXPECT_EQ(IO_GetLastChar(), 65);
    EXPECT_EQ(GetText(nullptr, "keyboard_lastchar"), "A");
    // A number leaves the last character as it was, while keyboard_string below is emptied by one.
    Set(nullptr, "keyboard_lastchar", 7);
    EXPECT_EQ(IO_GetLastChar(), 65);
    SetText(nullptr, "keyboard_string", "typed");
    EXPECT_EQ(GetText(nullptr, "keyboard_string"), "typed");
    Set(nullptr, "keyboard_string", 5);
    EXPECT_EQ(GetText(nullptr, "keyboard_string"), "");
    IO_Clear();

    const double now = Get(nullptr, "current_time");
    // The time is a whole number, with no fraction of a unit.
    EXPECT_EQ(now, std::floor(now));
    const double month = Get(nullptr, "current_month");
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    EXPECT_EQ(Get(nullptr, "application_surface"), -17899859);
    EXPECT_EQ(Get(nullptr, "font_texture_page_size"), 1024);

    RValueTemp dir;
    RValue_SetDirectory(&dir.cell, "C:\\games\\x");
    // A backslash is added only when the path does not already end in a separator, and the forward
    // slash of the next case counts as one.
    EXPECT_STREQ(RValue_GetStringText(&dir.cell), "C:\\games\\x\\");
    RValue_SetDirectory(&dir.cell, "/tmp/");
    EXPECT_STREQ(RValue_GetStringText(&dir.cell), "/tmp/");
    WorkingDirectory_Free();
    WorkingDirectory_Init("C:\\a/b\\data.win");
    // The cut falls after the last forward slash even though a backslash comes later, so
    // b\data.win is dropped as a whole.
    EXPECT_EQ(GetText(nullptr, "working_directory"), "C:\\a/");
    WorkingDirectory_Free();
    WorkingDirectory_Init("data.win");
    // A bare file name has no directory part, so the result is an empty text.
    EXPECT_EQ(GetText(nullptr, "working_directory"), "");
    WorkingDirectory_Free();
}

} // namespace
