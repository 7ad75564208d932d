/*
 * Checks built-ins that act on the running game: events, alarms, game speed, the garbage
 * collector, debug output and extension options. The fixture adds a parent and a child object to a
 * test room and gives each event handler a code number, so a test can tell from the recorded calls
 * which handler ran, for whom and in what order. Calls go through the function table by name. Many
 * built-ins work by changing global switches, so tests read these directly and put back those they
 * save.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "Base/IniFile.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "BuiltinCall.h"
#include "Function/Function_Misc.h"
#include "Object/EventFixture.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Clock.h"
#include "support/OutputCapture.h"

namespace {

using builtin_call::Real;
using builtin_call::Str;

// Calls the built-ins through the function table, by the index their names resolve to, with the
// running built-in's name set around the call, inside a room with objects and logged events.
class MiscBuiltins : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        m_savedHeaderRead = g_HeaderRead;
        m_savedMajor = g_GameHeader.majorVersion;
        // The header values must be in place before Function_Misc_Register, which decides from the
        // major version which functions to add.
        g_HeaderRead = true;
        g_GameHeader.majorVersion = 2; // the collector built-ins are registered for version-2 games
        Function_FreeAll();
        Function_Misc_Register();
        // Parent 0 (step code 1, user event 3 code 2), child 1 (step code 3).
        Object_Add(0, "parent", -1);
        Object_Add(1, "child", 0);
        // The arguments are object, event type, event number and code. The child has a step
        // handler of its own but none for event 13, so the tests can reach both an overriding
        // handler and an inherited one.
        AddEvent(0, EVENT_STEP, 0, 1);
        AddEvent(0, EVENT_OTHER, 13, 2);
        AddEvent(1, EVENT_STEP, 0, 3);
        // The child finds the parent's user event only through this link. A failure here is fatal
        // and keeps the test body from running.
        ASSERT_TRUE(Object_LinkParents());
    }
    void TearDown() override
    {
        Function_FreeAll();
        g_HeaderRead = m_savedHeaderRead;
        g_GameHeader.majorVersion = m_savedMajor;
        // game_set_speed changes the shared clock, so the rate goes back to 0 for the next test.
        g_GameClock.SetFps(0.0);
        EventTest::TearDown();
    }

    // Static, so that lambdas without captures, such as the event hook and some of those given to
    // ErrorOfCall, can use it.
    static RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr,
                       CInstance* other = nullptr)
    {
        return builtin_call::Call(name, std::move(args), self, other);
    }
    static double CallReal(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        return builtin_call::CallReal(name, std::move(args), self);
    }
    // Takes the call as a function object so that it runs inside the try block. An empty string
    // means that no engine error was raised.
    template <typename Action>
    static std::string ErrorOfCall(Action action)
    {
        try {
            action();
        } catch (const ZVKZLException& e) {
            return e.Message();
        }
        return "";
    }

private:
    bool m_savedHeaderRead = false;
    uint32_t m_savedMajor = 1;
};

TEST_F(MiscBuiltins, RegistersTheNamesWithTheirArgumentCountsInOrder)
{
    struct Entry
    {
        const char* name;
        int32_t argc;
    };
    const Entry expected[] = {
        {"event_inherited", 0},
        {"event_perform", 2},
        {"event_user", 1},
        {"event_perform_object", 3},
        {"show_debug_message", 1},
        {"debug_event", 1},
        {"alarm_set", 2},
        {"alarm_get", 1},
        {"gc_collect", 0},
        {"gc_enable", 1},
        {"gc_is_enabled", 0},
        {"gc_get_stats", 0},
        {"gc_target_frame_time", 1},
        {"gc_get_target_frame_time", 1},
        {"game_set_speed", 2},
        {"game_get_speed", 2},
        {"extension_get_string", 2},
    };
    // Each index must be greater than the one before, which checks the order but allows other
    // functions in between.
    int32_t previous = -1;
    for (const Entry& e : expected) {
        const int32_t index = Function_FindBuiltin(e.name);
        ASSERT_GE(index, 0) << e.name;
        EXPECT_GT(index, previous) << e.name;
        previous = index;
        // -2 matches none of the expected counts, so a lookup that leaves the output unwritten is
        // noticed.
        int32_t argc = -2;
        ASSERT_TRUE(Function_GetByIndex(index, nullptr, nullptr, &argc));
        EXPECT_EQ(argc, e.argc) << e.name;
    }

    // Version-1 games have no collector built-ins.
    Function_FreeAll();
    // The table was emptied first, since gc_collect would otherwise still be found from the
    // version-2 registration.
    g_GameHeader.majorVersion = 1;
    Function_Misc_Register();
    EXPECT_EQ(Function_FindBuiltin("gc_collect"), -1);
    EXPECT_GE(Function_FindBuiltin("game_get_speed"), 0);
}

TEST_F(MiscBuiltins, EventBuiltinsRunTheEventWithTheGlobalsSet)
{
    CInstance* self = NewInstance(1, 100001);
    CInstance* other = NewInstance(0, 100002);
    // An arbitrary marker: running an event sets this global, and the check after the call shows
    // that the old value was put back.
    g_EventType = 77;

    RValue r = Call("event_perform", {Real(EVENT_STEP), Real(0)}, self, other);
    // The instance belongs to the child, so its own step handler (3) runs, and the parent's (1)
    // doesn't run along with it.
    ASSERT_EQ(Codes(), (std::vector<int32_t>{3}));
    EXPECT_EQ(s_calls[0].self, self);
    EXPECT_EQ(s_calls[0].type, EVENT_STEP);
    EXPECT_EQ(s_calls[0].object, 1);
    EXPECT_EQ(g_EventType, 77);

    // event_user(3) is the other event 13, inherited from the parent.
    s_calls.clear();
    // User events are numbered from 10 within the other events, so 3 becomes 13. This call and the
    // direct one below it must both end in the parent's handler, code 2.
    Call("event_user", {Real(3)}, self, other);
    Call("event_perform", {Real(EVENT_OTHER), Real(13)}, self, other);
    ASSERT_EQ(Codes(), (std::vector<int32_t>{2, 2}));
    EXPECT_EQ(s_calls[0].number, 13);

    // event_perform_object runs the named object's event for self and other.
    s_calls.clear();
    Call("event_perform_object", {Real(0), Real(EVENT_STEP), Real(0)}, self, other);
    // The search starts at object 0, so the parent's step handler runs although self is an
    // instance of the child, which has its own.
    ASSERT_EQ(Codes(), (std::vector<int32_t>{1}));
    EXPECT_EQ(s_calls[0].self, self);
    EXPECT_EQ(s_calls[0].other, other);
    RValue_Free(&r);
}

TEST_F(MiscBuiltins, EventInheritedRunsTheParentsHandlerAndNothingWithoutAParent)
{
    CInstance* self = NewInstance(1, 100001);
    // The hook asks for the inherited event from the child's handler and again from the parent's.
    // The second request covers the case where there is no parent left.
    s_hook = [](int32_t code, CInstance* self, CInstance* other) {
        if (code == 3 || code == 1)
            Call("event_inherited", {}, self, other);
    };
    Event_PerformForInstance(self, self, EVENT_STEP, 0);
    // Child's step (3) inherits the parent's (1); the parent has none, so it stops there.
    ASSERT_EQ(Codes(), (std::vector<int32_t>{3, 1}));
    // The inherited handler is recorded under object 0, not under the instance's own object 1. The
    // next search has to start from there: starting from object 1 would find the parent's handler
    // again without end.
    EXPECT_EQ(s_calls[1].object, 0);
    // The parent's handler runs nested inside the child's, not after it.
    EXPECT_EQ(s_calls[1].depth, 2);
}

TEST_F(MiscBuiltins, AlarmsAreReadAndSetWithinRange)
{
    CInstance* self = NewInstance(1, 100001);
    Call("alarm_set", {Real(3), Real(40)}, self);
    EXPECT_EQ(self->GetAlarm(3), 40);
    EXPECT_EQ(CallReal("alarm_get", {Real(3)}, self), 40.0);
    // 11 is the last valid index. An alarm that was never set reads -1, the same answer as for an
    // index out of range.
    EXPECT_EQ(CallReal("alarm_get", {Real(11)}, self), -1.0);

    // Indices outside 0..11 read -1 and write nothing (never alarm 0).
    for (double n : {12.0, -1.0, 1000.0}) {
        EXPECT_EQ(CallReal("alarm_get", {Real(n)}, self), -1.0) << n;
        Call("alarm_set", {Real(n), Real(5)}, self);
    }
    // Looks at each alarm to show that the writes above with bad indices didn't land in another
    // slot.
    for (int32_t i = 0; i < kInstanceAlarmCount; ++i)
        EXPECT_EQ(self->GetAlarm(i), i == 3 ? 40 : -1) << i;

    // Too few arguments are refused with the engine's wording.
    EXPECT_EQ(ErrorOfCall([&] { Call("alarm_set", {Real(1)}, self); }), "incorrect number of arguments to alarm_set");
    EXPECT_EQ(ErrorOfCall([&] { Call("alarm_get", {}, self); }), "incorrect number of arguments to alarm_get");
    // The refused alarm_set(1) left the alarm as it was.
    EXPECT_EQ(self->GetAlarm(1), -1);
}

TEST_F(MiscBuiltins, GameSpeedInFramesAndMicroseconds)
{
    g_GameClock.SetFps(0.0);
    EXPECT_EQ(CallReal("game_get_speed", {Real(0)}), 0.0);

    // The second argument selects the unit: 0 is frames per second, 1 is microseconds per frame.
    // 60 frames per second reads back as 1000000 / 60, about 16666.67 microseconds.
    Call("game_set_speed", {Real(60), Real(0)});
    EXPECT_DOUBLE_EQ(CallReal("game_get_speed", {Real(0)}), 60.0);
    EXPECT_NEAR(CallReal("game_get_speed", {Real(1)}), 16666.666666, 0.001);

    // 20000 microseconds per frame is 1000000 / 20000 = 50 frames per second, which the next
    // checks read in both units.
    Call("game_set_speed", {Real(20000), Real(1)});
    EXPECT_DOUBLE_EQ(CallReal("game_get_speed", {Real(0)}), 50.0);
    EXPECT_DOUBLE_EQ(CallReal("game_get_speed", {Real(1)}), 20000.0);

    // Negative values are refused; unknown types and NaN change nothing.
    EXPECT_EQ(ErrorOfCall([] {
                  Call("game_set_speed", {Real(-1), Real(0)});
              }),
              "game_set_speed() - game time can't run backwards");
    // 2 is no known unit, so this call and the NaN after it are dropped without an error, and the
    // rate stays at 50.
    Call("game_set_speed", {Real(30), Real(2)});
    Call("game_set_speed", {Real(std::nan("")), Real(0)});
    EXPECT_DOUBLE_EQ(g_GameClock.GetTargetFps(), 50.0);

    // 0 microseconds would mean dividing by zero; the rate becomes 0 instead of infinity.
    Call("game_set_speed", {Real(0), Real(1)});
    EXPECT_EQ(g_GameClock.GetTargetFps(), 0.0);
    EXPECT_EQ(ErrorOfCall([] { Call("game_set_speed", {Real(30)}); }),
              "incorrect number of arguments to game_set_speed");
}

TEST_F(MiscBuiltins, CollectorSwitchesAndStatistics)
{
    // Both settings belong to the collector as a whole and are put back at the end of the test.
    const bool savedEach = g_GCCollectEachStep;
    const int64_t savedBudget = GC_GetMarkTimeBudget();

    Call("gc_enable", {Real(0)});
    EXPECT_FALSE(g_GCCollectEachStep);
    EXPECT_EQ(CallReal("gc_is_enabled", {}), 0.0);
    Call("gc_enable", {Real(1)});
    EXPECT_EQ(CallReal("gc_is_enabled", {}), 1.0);

    // gc_collect leaves a request behind: it sets this flag and makes 3 the next generation. The
    // flag is cleared before the call to show the change, and afterwards so that the request isn't
    // left standing.
    g_GCForce = false;
    Call("gc_collect", {});
    EXPECT_TRUE(g_GCForce);
    EXPECT_EQ(GC_GetNextGeneration(), 3);
    g_GCForce = false;

    Call("gc_target_frame_time", {Real(250)});
    RValue budget = Call("gc_get_target_frame_time", {});
    // The budget comes back as an int64, so it is read with RValue_ToInt64 and not through
    // CallReal.
    EXPECT_EQ(budget.Kind(), VALUE_INT64);
    EXPECT_EQ(RValue_ToInt64(&budget), 250);
    // A negative budget is never stored; the collector keeps its smallest working budget.
    Call("gc_target_frame_time", {Real(-5)});
    EXPECT_LE(GC_GetMarkTimeBudget(), 1);
    EXPECT_GE(GC_GetMarkTimeBudget(), 0);

    RValue stats = Call("gc_get_stats", {});
    // A fatal check, because obj may be read only when the cell really holds an object.
    ASSERT_EQ(stats.Kind(), VALUE_OBJECT);
    ZVObjectBase* object = stats.obj;
    const char* names[] = {"objects_touched", "objects_collected",    "traversal_time",  "collection_time",
                           "gc_frame",        "generation_collected", "num_generations", "num_objects_in_generation"};
    for (const char* name : names)
        EXPECT_NE(object->GetOwnCellByName(name), nullptr) << name;
    EXPECT_EQ(RValue_ToReal(object->GetOwnCellByName("num_generations")), 5.0);
    const RValue* counts = object->GetOwnCellByName("num_objects_in_generation");
    ASSERT_NE(counts, nullptr);
    ASSERT_EQ(counts->Kind(), VALUE_ARRAY);
    // The array has one count for each of the five generations, and the loop below depends on this
    // length.
    ASSERT_EQ(counts->arr->length, 5);
    double total = 0;
    for (int32_t g = 0; g < 5; ++g)
        total += RValue_ToReal(&counts->arr->elements[g]);
    EXPECT_GE(total, 1.0); // the statistics struct itself is live
    EXPECT_LE(total, GC_ObjectCount());
    // counts points into the statistics struct, so the struct is released only after the last read
    // through it.
    RValue_Free(&stats);
    RValue_Free(&budget);

    g_GCCollectEachStep = savedEach;
    GC_SetMarkTimeBudget(savedBudget);
}

TEST_F(MiscBuiltins, ShowDebugMessageReachesTheOutputConsole)
{
    struct Case
    {
        RValue value;
        std::string expected;
    };
    // Long enough to show whether the output is cut off on its way to the console. The empty
    // string below covers the other end: it still prints its line break.
    const std::string longText(2500, 'x');
    Case cases[] = {
        {Str("hello"), "hello\n"}, {Real(3), "3\n"}, {Str(""), "\n"}, {Str(longText.c_str()), longText + "\n"}};
    for (Case& c : cases) {
        // Each case gets its own capture, started just before the call and finished right after
        // it, so the compared text holds that message alone.
        COutputCapture capture(STDOUT_FILENO);
        Call("show_debug_message", {c.value});
        EXPECT_EQ(capture.Finish(), c.expected);
    }
    EXPECT_EQ(ErrorOfCall([] { Call("show_debug_message", {}); }),
              "incorrect number of arguments to show_debug_message");
}

TEST_F(MiscBuiltins, DebugEventCommandsFlipTheirSwitches)
{
    const bool savedMt = g_GCMultithreadRequested;
    // Switched on first, so that the Off command has something to change.
    g_GCMultithreadRequested = true;
    Call("debug_event", {Str("MultithreadGCOff")});
    EXPECT_FALSE(g_GCMultithreadRequested);
    Call("debug_event", {Str("MultithreadGCOn")});
    EXPECT_TRUE(g_GCMultithreadRequested);

    // Each pair switches on before it switches off, so both VM flags end up false again.
    Call("debug_event", {Str("VMTraceOn")});
    EXPECT_TRUE(g_VMTrace);
    Call("debug_event", {Str("VMTraceOff")});
    EXPECT_FALSE(g_VMTrace);
    Call("debug_event", {Str("VMBadRefsIgnore")});
    EXPECT_TRUE(g_VMRelaxedReferences);
    Call("debug_event", {Str("VMBadRefsCrash")});
    EXPECT_FALSE(g_VMRelaxedReferences);

    const bool savedOds = Console_GetOutputDebugString();
    Call("debug_event", {Str("OutputDebugOn")});
    EXPECT_TRUE(Console_GetOutputDebugString());
    Call("debug_event", {Str("OutputDebugOff")});
    EXPECT_FALSE(Console_GetOutputDebugString());
    Console_SetOutputDebugString(savedOds);

    // "hello" changes nothing; "DumpMe..." matches on six characters and prints the total.
    Call("debug_event", {Str("hello")});
    // Checks one switch that is on and one that is off, since an unknown command could disturb
    // either.
    EXPECT_TRUE(g_GCMultithreadRequested);
    EXPECT_FALSE(g_VMTrace);
    {
        COutputCapture capture(STDOUT_FILENO);
        Call("debug_event", {Str("DumpMeXYZ")});
        EXPECT_NE(capture.Finish().find("Total memory used"), std::string::npos);
    }
    g_GCMultithreadRequested = savedMt;
}

TEST_F(MiscBuiltins, ResourceCountsListEveryKindInOrder)
{
    COutputCapture capture(STDOUT_FILENO);
    Call("debug_event", {Str("ResourceCounts")});
    const std::string text = capture.Finish();
    // The search starts at the heading, and each later one at the previous match. A line that
    // appears only before its predecessor is therefore reported as missing, for example "DS Maps:
    // " printed ahead of "DS Lists: ".
    size_t at = text.find("Resource Counts\n");
    ASSERT_NE(at, std::string::npos) << text;
    for (const char* line :
         {"DS Lists: ", "DS Maps: ", "DS Queues: ", "DS Grids: ", "DS Priority: ", "DS Stacks: ", "MP Grids: ",
          "Sprites: ", "Surfaces: ", "Paths: ", "Buffers: ", "Fonts: ", "Rooms: ", "Timelines: ", "Audio Emitters: ",
          "Particle Systems: ", "Particle Types: ", "Particle Emitters: "}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found;
    }
}

TEST_F(MiscBuiltins, ExtensionOptionsComeFromTheOptionsDocument)
{
    IniFile* saved = g_DataFile.optionsIni;
    IniFile options;
    // The section name is the extension and the keys in it are its options.
    ASSERT_TRUE(options.OpenFromString("[MyExt]\nkey=value\n"));
    // The global now points at a local object, so the old pointer has to be restored before this
    // test returns.
    g_DataFile.optionsIni = &options;

    RValue text = Call("extension_get_string", {Str("MyExt"), Str("key")});
    EXPECT_STREQ(RValue_GetStringText(&text), "value");
    RValue_Free(&text);
    text = Call("extension_get_string", {Str("MyExt"), Str("missing")});
    EXPECT_STREQ(RValue_GetStringText(&text), "<none>");
    RValue_Free(&text);
    EXPECT_EQ(ErrorOfCall([] {
                  Call("extension_get_string", {Str("NoSuchExt"), Str("a")});
              }),
              "extension_get_string() - Extension not found, extension name not listed with options");
    // This built-in words a wrong argument count in its own way, unlike the "incorrect number of
    // arguments to" text of the others tested here.
    EXPECT_EQ(ErrorOfCall([] { Call("extension_get_string", {Str("MyExt")}); }),
              "extension_get_string() - should be passed two parameters");

    // Without an options document no extension is listed.
    g_DataFile.optionsIni = nullptr;
    EXPECT_EQ(ErrorOfCall([] {
                  Call("extension_get_string", {Str("MyExt"), Str("key")});
              }),
              "extension_get_string() - Extension not found, extension name not listed with options");
    g_DataFile.optionsIni = saved;
}

} // namespace
