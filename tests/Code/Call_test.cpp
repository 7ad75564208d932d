/*
 * Exercises the calls that compiled scripts make into the run time: with-blocks, errors thrown
 * through nested functions, calls by built-in index or method value, checked variable reads and
 * the registered helper functions. The fixture gives the tests a room and clean global tables, and
 * the tests spawn instances into that room or onto object lists. RunWith drives a with-block from
 * begin to end and returns the visited instances, while Probe and CompiledScript store what they
 * were called with in globals that the tests read afterwards. Much of the state is global, so
 * setup and teardown reset it around each test, and a test registers its objects, functions and
 * scripts before using them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Call.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "ObjectTestSupport.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"

namespace {

// A stand-in for self or other that the code under test only passes around.
CInstance* Fake(int n) { return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(0x1000 * n)); }

// A compiled with-block as the compiler shapes it; records self and other on every visit and
// throws from the body when asked.
std::vector<CInstance*> RunWith(CInstance*& self, CInstance*& other, RValue target, int throwAt = -1,
                                int32_t* count = nullptr)
{
    std::vector<CInstance*> visited;
    WithIterator it;
    // The guard must exist before VM_WithBegin changes self and other. It puts both back when this
    // function is left, by the return as well as by an exception from the body.
    WithBlockGuard guard(&it, &self, &other);
    const int32_t n = VM_WithBegin(&it, &self, &other, &target);
    if (count != nullptr)
        *count = n;
    // The count is 0 when nothing matches and -1 for noone and global; the body must run in
    // neither case.
    if (n > 0) {
        // VM_WithBegin has already set self to the first instance, so the body comes before the
        // first VM_WithNext.
        do {
            visited.push_back(self);
            // The visit is recorded before this test, so throwAt counts from 1: with 2 the body
            // throws during its second visit. The default -1 never matches a size.
            if (static_cast<int>(visited.size()) == throwAt)
                Runtime_ReportError("thrown in with body");
        } while (VM_WithNext(&it, &self, nullptr));
    }
    return visited;
}

// Fixture that owns the room and resets the global tables, lists and error flags the call code
// works with.
class CallTest : public ObjectTest
{
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        // Starting from an empty function table makes the first function a test registers index 0,
        // which several tests rely on.
        Function_FreeAll();
        g_CurrentRoom = &m_room;
        // With capture off, a reported error is thrown. Tests that want only the flag open an
        // ErrorCaptureScope themselves.
        g_ErrorCapture = false;
        g_ErrorHappened = false;
    }
    void TearDown() override
    {
        // The pending lists and the room hold plain pointers to the test's instances, so they are
        // emptied before the base teardown runs.
        g_ObjectChangeList.Clear();
        g_ActivationList.Clear();
        while (m_room.m_active.head != nullptr)
            m_room.m_active.Unlink(m_room.m_active.head);
        // The global points into this fixture and must not outlive it.
        g_CurrentRoom = nullptr;
        Function_FreeAll();
        Script_Free(); // the method prototype a preparation made goes with the test's objects
        // The table a test registers is a local array of that test and has ended by now, so the
        // registration is reset here.
        Code_SetCompiledTable(nullptr, 0);
        StackTrace_SetTop(nullptr);
        g_ErrorCapture = false;
        ObjectTest::TearDown();
        Object_FreeAll();
        g_VariableNoInstance = false;
    }

    // A new instance of the object; in the room unless told otherwise.
    CInstance* Spawn(int32_t id, int32_t objectIndex, bool inRoom = true)
    {
        // An object index registered beforehand puts the instance on that object's list even when
        // it stays out of the room; -1 leaves it on none. The tests keep plain pointers and delete
        // none of them.
        auto* instance = new CInstance(0, 0, id, objectIndex);
        if (inRoom)
            m_room.m_active.Append(instance);
        return instance;
    }

    // Lives as long as the fixture; g_CurrentRoom refers to it between SetUp and TearDown.
    CRoom m_room;
};

TEST_F(CallTest, WithBlocksVisitInTheirOrderAndRestoreState)
{
    Object_Add(5, "obj_five", -1);
    Object_Add(6, "obj_six", -1);
    // The last argument is the parent, so a with-block over object 5 also reaches instances of
    // object 7.
    Object_Add(7, "obj_seven", 5);
    CInstance* const A = Spawn(100001, 6);
    CInstance* const B = Spawn(100002, 5);
    CInstance* const C = Spawn(100007, 6);
    CInstance* const D = Spawn(100004, 7, false); // a child's instance, in no room
    CInstance* const dead = Spawn(100008, 5);
    // The destroyed and the deactivated instance both stay in the room and on object 5's list, so
    // their absence from the visits shows that the flags are checked.
    dead->m_instanceFlags |= INSTANCE_DESTROYED;
    CInstance* const asleep = Spawn(100009, 5);
    asleep->m_instanceFlags |= INSTANCE_DEACTIVATED;
    // Neither address points to a real instance; these are only compared, never dereferenced here.
    CInstance* const S = Fake(10);
    CInstance* const O = Fake(11);

    struct Case
    {
        const char* what;
        RValue target;
        std::vector<CInstance*> visits;
        // What VM_WithBegin returns, kept apart from the visits because 0 and -1 both mean an
        // empty list.
        int32_t count;
    };
    // Visits run backwards through the gathered instances: A, B, C were spawned in that order, so
    // "all" gives C, B, A. For object 5 its own B is gathered before the child's D, which gives D,
    // B.
    const Case cases[] = {
        {"all, live only", RValue_MakeReal(-3), {C, B, A}, 3},
        {"object 5 with its child's instance", RValue_MakeReal(5), {D, B}, 2},
        {"object 6", RValue_MakeInt32(6), {C, A}, 2},
        {"object without instances", RValue_MakeInt32(7), {D}, 1},
        {"unknown object", RValue_MakeReal(9), {}, 0},
        {"instance id", RValue_MakeInt64(100007), {C}, 1},
        {"destroyed instance id", RValue_MakeReal(100008), {}, 0},
        {"deactivated instance id", RValue_MakeReal(100009), {}, 0},
        {"unknown instance id", RValue_MakeReal(100099), {}, 0},
        {"self", RValue_MakeReal(-1), {S}, 1},
        {"other", RValue_MakeReal(-2), {O}, 1},
        {"noone", RValue_MakeReal(-4), {}, -1},
        {"global", RValue_MakeReal(-5), {}, -1},
        {"other negative", RValue_MakeReal(-8), {}, 0},
    };
    for (const Case& c : cases) {
        CInstance* self = S;
        CInstance* other = O;
        // No case expects 99, so a count that was never written would fail the comparison.
        int32_t count = 99;
        EXPECT_EQ(RunWith(self, other, c.target, -1, &count), c.visits) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        // Both must be back even for targets that never ran the body.
        EXPECT_EQ(self, S) << c.what;
        EXPECT_EQ(other, O) << c.what;
    }

    // Without a room, "all" visits nothing.
    g_CurrentRoom = nullptr;
    CInstance* self = S;
    CInstance* other = O;
    int32_t count = 99;
    EXPECT_TRUE(RunWith(self, other, RValue_MakeReal(-3), -1, &count).empty());
    EXPECT_EQ(count, 0);
}

TEST_F(CallTest, WithObjectTakesThePendingListsAfterTheObjectsOwn)
{
    Object_Add(5, "obj_five", -1);
    Object_Add(6, "obj_six", 5);
    CInstance* const own = Spawn(100001, 5);
    // Changed to object 5 during the step: still on object 6's list.
    CInstance* const changed = Spawn(100002, 6);
    // Writing the index directly does not move the instance between object lists, which is the
    // state a pending change leaves behind.
    changed->m_objectIndex = 5;
    // Activated during the step, object 5.
    CInstance* const activated = Spawn(100003, -1, false);
    // Created with index -1, it is on no object's list, so only the activation list can lead to
    // it.
    activated->m_objectIndex = 5;
    // A child's instance on the change list: it carries another object index.
    CInstance* const child = Spawn(100004, 6);
    g_ObjectChangeList.Add(changed);
    g_ObjectChangeList.Add(child);
    g_ActivationList.Add(activated);
    // On the object's own list and pending too: visited once, in its pending place.
    g_ActivationList.Add(own);

    // Traced: the own list gives own, changed, child. The change list moves changed to the end and
    // skips child, whose index is 6: own, child, changed. The activation list adds activated and
    // moves own to the end: child, changed, activated, own. Read backwards, that is the expected
    // order.
    CInstance* self = Fake(10);
    CInstance* other = Fake(11);
    int32_t count = 0;
    // Visits run from the last gathered to the first: own list (own, changed, child), the
    // change list (changed moves to the tail), the activation list (activated, own).
    EXPECT_EQ(RunWith(self, other, RValue_MakeReal(5), -1, &count),
              (std::vector<CInstance*>{own, activated, changed, child}));
    // Six finds make four visits, because an instance met again is moved rather than added.
    EXPECT_EQ(count, 4);
}

TEST_F(CallTest, WithBodySeesOtherAsTheOuterSelf)
{
    CInstance* self = Fake(10);
    CInstance* other = Fake(11);
    CInstance* const first = Spawn(100001, -1);
    CInstance* const second = Spawn(100002, -1);
    const RValue target = RValue_MakeReal(-3);
    WithIterator it;
    // Stays active to the end of the test, so self and other are still the with-block's values in
    // the checks below.
    WithBlockGuard guard(&it, &self, &other);
    ASSERT_EQ(VM_WithBegin(&it, &self, &other, &target), 2);
    // The instance spawned last is visited first.
    EXPECT_EQ(self, second);
    EXPECT_EQ(other, Fake(10));
    ASSERT_TRUE(VM_WithNext(&it, &self, nullptr));
    EXPECT_EQ(self, first);
    // Moving on changes self only; other remains the outer self for the whole block.
    EXPECT_EQ(other, Fake(10));
    EXPECT_FALSE(VM_WithNext(&it, &self, nullptr));
}

TEST_F(CallTest, WithBlockThatThrowsRestoresSelfOtherAndStackTop)
{
    CInstance* const S = Fake(10);
    CInstance* const O = Fake(11);
    Spawn(100001, -1);
    Spawn(100002, -1);
    Spawn(100003, -1);
    CInstance* self = S;
    CInstance* other = O;
    StackTraceScope outer("kzl_Script_outer", 4);
    // Taken after the outer scope is entered and before the inner one, so it is the value
    // unwinding must return to.
    StackTraceEntry* const top = StackTrace_Top();
    std::string error = ErrorOf([&] {
        StackTraceScope inner("kzl_Object_obj_a_Step_0", 12);
        // Throws on the second of three visits, leaving the iteration unfinished when the guard
        // and the inner scope unwind.
        RunWith(self, other, RValue_MakeReal(-3), 2);
    });
    EXPECT_EQ(error, "thrown in with body");
    EXPECT_EQ(self, S);
    EXPECT_EQ(other, O);
    EXPECT_EQ(StackTrace_Top(), top);
}

TEST_F(CallTest, InvalidWithReferenceIsAnError)
{
    CInstance* self = Fake(10);
    CInstance* other = Fake(11);
    EXPECT_EQ(ErrorOf([&] { RunWith(self, other, RValue_MakeUndefined()); }), "invalid with reference");
    // Under capture the report returns instead of throwing, so VM_WithBegin has to go on and yield
    // a usable count.
    ErrorCaptureScope capture;
    int32_t count = 5;
    EXPECT_TRUE(RunWith(self, other, RValue_MakeUndefined(), -1, &count).empty());
    // An invalid target counts as 0, not as the -1 of noone and global.
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(g_ErrorHappened);
}

// ---- Errors thrown through compiled functions --------------------------------------------------

RValue* Innermost(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    StackTraceScope trace("kzl_Script_inner", 3);
    trace.SetLine(5);
    Runtime_ReportError("bad %s of %d", "value", 42);
    // Reached only when the error is captured rather than thrown.
    return result;
}
RValue* Middle(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    StackTraceScope trace("kzl_Script_middle", 10);
    return Innermost(self, other, result, 0, nullptr);
}
RValue* Outer(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    // A line of -1 means no line is known, and the trace then prints the name alone.
    StackTraceScope trace("kzl_Object_obj_sea_Create_0", -1);
    return Middle(self, other, result, 0, nullptr);
}

TEST_F(CallTest, ErrorInsideCompiledFunctionsCarriesTheExceptionStruct)
{
    StackTraceEntry* const top = StackTrace_Top();
    RValueTemp result;
    try {
        Outer(nullptr, nullptr, &result.cell, 0, nullptr);
        FAIL() << "no exception";
    } catch (const ZVKZLException& e) {
        // The three scopes have already unwound here, yet the stack lines checked below are
        // intact, so they were gathered when the error was raised.
        EXPECT_EQ(StackTrace_Top(), top);
        const RValue& value = e.Value();
        ASSERT_EQ(value.Kind(), VALUE_OBJECT);
        ZVObjectBase* object = value.obj;
        EXPECT_STREQ(object->m_className, "ZVKZLException");
        ASSERT_NE(object->m_prototype, nullptr);
        EXPECT_STREQ(object->m_prototype->m_className, "[[ZVKZLException]]");
        // The chain ends after one step: the exception struct, its prototype, then null.
        EXPECT_EQ(object->m_prototype->m_prototype, nullptr);
        EXPECT_NE(object->m_prototype->GetOwnCellByName("toString"), nullptr);

        auto text = [&](const char* name) {
            const RValue* cell = object->GetOwnCellByName(name);
            const char* t = cell != nullptr ? RValue_GetStringText(cell) : nullptr;
            return std::string(t != nullptr ? t : "<none>");
        };
        EXPECT_EQ(text("message"), "bad value of 42");
        EXPECT_EQ(text("longMessage"), "bad value of 42");
        EXPECT_EQ(text("script"), "unknown");
        const RValue* line = object->GetOwnCellByName("line");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->Kind(), VALUE_REAL);
        EXPECT_EQ(line->real, 0.0);

        const RValue* stack = object->GetOwnCellByName("stacktrace");
        ASSERT_NE(stack, nullptr);
        ASSERT_EQ(stack->Kind(), VALUE_ARRAY);
        std::vector<std::string> lines;
        for (int32_t i = 0; i < stack->arr->length; ++i)
            lines.emplace_back(RValue_GetStringText(&stack->arr->elements[i]));
        // Innermost call first.
        const std::vector<std::string> expected = {"kzl_Script_inner (line 5)", "kzl_Script_middle (line 10)",
                                                   "kzl_Object_obj_sea_Create_0"};
        EXPECT_EQ(lines, expected);
        // The same lines travel with the exception for native catch sites.
        ASSERT_EQ(e.StackLineCount(), 3);
        EXPECT_STREQ(e.StackLine(0), "kzl_Script_inner (line 5)");
    }
}

// Report callback that puts 40000 characters and a line break before the message, to make the long
// report much larger than the message itself.
void LongHeader(std::string* header, const char* message, int32_t)
{
    *header = std::string(40000, 'h') + "\n";
    *header += message;
}

TEST_F(CallTest, LongReportsStayWhole)
{
    // The message, the report built around it and the stack lines are never cut.
    const std::string huge(50000, 'x');
    EXPECT_EQ(ErrorOf([&] { Runtime_ReportError("%s", huge.c_str()); }), huge);

    const std::string name = "kzl_Script_" + std::string(3000, 'n');
    Error_SetReportContext(nullptr, LongHeader);
    try {
        StackTraceScope trace(name.c_str(), 7);
        Runtime_ReportError("%s!", huge.c_str());
        FAIL() << "no exception";
    } catch (const ZVKZLException& e) {
        // The header goes into the long message only: 40000 + 1 + 50000 + 1 = 90002 characters,
        // while the plain message keeps its 50001.
        EXPECT_EQ(std::string(e.Message()), huge + "!");
        EXPECT_EQ(std::string(e.LongMessage()), std::string(40000, 'h') + "\n" + huge + "!");
        ASSERT_EQ(e.StackLineCount(), 1);
        EXPECT_EQ(std::string(e.StackLine(0)), name + " (line 7)");
    }
    // TearDown does not reset the report context, so the test takes its own callback back.
    Error_SetReportContext(nullptr, nullptr);

    // The uncaught-error report collects pieces of any size.
    TErrStreamConsole report;
    report.Output("%s", huge.c_str());
    report.Output("%s\n", name.c_str());
    // Pieces are joined without separators: 50000 + 3011 + 1 characters.
    EXPECT_EQ(std::string(report.Text()), huge + name + "\n");
}

TEST_F(CallTest, ErrorCaptureOnlySetsTheFlag)
{
    ErrorCaptureScope capture;
    // Cleared before each call so that each of the two report functions has to set the flag
    // itself.
    g_ErrorHappened = false;
    EXPECT_NO_THROW(Runtime_ReportError("not thrown %d", 1));
    EXPECT_TRUE(g_ErrorHappened);
    g_ErrorHappened = false;
    EXPECT_NO_THROW(Runtime_ReportErrorText("also not thrown"));
    EXPECT_TRUE(g_ErrorHappened);
}

// ---- Built-in and method calls -----------------------------------------------------------------

std::string g_SeenName;
// These globals hold the values of the latest call and are not reset between tests. CompiledScript
// writes only the argument count and self, so the name and the first argument stay from the last
// Probe.
int32_t g_SeenArgc = 0;
double g_SeenFirst = 0;
CInstance* g_SeenSelf = nullptr;

// Built-in that records its call and returns ten times the argument count, so two arguments give
// 20. Built-ins receive their arguments as one contiguous array of values.
void Probe(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    g_SeenName = Builtin_CurrentName();
    g_SeenArgc = argc;
    g_SeenFirst = argc > 0 ? args[0].real : -1;
    g_SeenSelf = self;
    // The caller has to release the old result and hand over an undefined one.
    EXPECT_EQ(result->Kind(), VALUE_UNDEFINED);
    *result = RValue_MakeReal(argc * 10.0);
}

void Raise(RValue*, CInstance*, CInstance*, int32_t, RValue*)
{
    // The name is looked up while the built-in runs, so the message shows which one the run time
    // considers current.
    Runtime_ReportError("%s failed", Builtin_CurrentName());
}

TEST_F(CallTest, CallBuiltinByIndexPassesCopiesAndNamesTheRunningBuiltin)
{
    // Registration order gives the indices: first is 0, probe 1, raise 2. The valid range is
    // therefore 0 to 2, and 3 is the first index past the end.
    Function_Add("first", Probe, -1, 0);
    Function_Add("probe", Probe, 2, 0);
    Function_Add("raise", Raise, 0, 0);
    RValue a = RValue_MakeReal(3.5);
    RValue b;
    RValue_InitString(&b, "kept");
    b.flags = 0;
    RValue* args[2] = {&a, &b};
    RValueTemp result;
    // A string left in the result makes the check in Probe meaningful, because it must be gone
    // before the built-in starts.
    RValue_SetString(&result.cell, "old result is released");
    g_CurrentBuiltinName = nullptr;
    // The argument count comes before the function index: two arguments for index 1.
    VM_CallBuiltinByIndex(nullptr, nullptr, &result.cell, 2, 1, args);
    EXPECT_EQ(g_SeenName, "probe");
    EXPECT_EQ(g_SeenArgc, 2);
    EXPECT_EQ(g_SeenFirst, 3.5);
    EXPECT_EQ(result.cell.real, 20.0);
    EXPECT_EQ(g_CurrentBuiltinName, nullptr);
    EXPECT_STREQ(RValue_GetStringText(&b), "kept");
    EXPECT_EQ(b.str->refCount, 1); // bit copies take no reference
    // The single reference still belongs to the test, which releases it.
    RValue_Free(&b);

    // The running built-in is restored when the built-in throws.
    EXPECT_EQ(ErrorOf([&] { VM_CallBuiltinByIndex(nullptr, nullptr, &result.cell, 0, 2, nullptr); }), "raise failed");
    EXPECT_EQ(g_CurrentBuiltinName, nullptr);

    // An index outside the table is never called through.
    for (int32_t index : {-1, 3, 1 << 20})
        EXPECT_EQ(ErrorOf([&] { VM_CallBuiltinByIndex(nullptr, nullptr, &result.cell, 0, index, nullptr); }),
                  "attempting to call invalid built-in function index " + std::to_string(index));
}

// Compiled functions receive an array of pointers to values, unlike built-ins. The result is the
// first argument plus 100, or 100 without arguments.
RValue* CompiledScript(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** args)
{
    g_SeenSelf = self;
    g_SeenArgc = argc;
    *result = RValue_MakeReal(argc > 0 ? args[0]->real + 100 : 100);
    return result;
}

TEST_F(CallTest, CallMethodValueByIdAndByMethodStruct)
{
    Function_Add("probe", Probe, -1, 0);
    // The name matches the one written into the script data below, which is how script 0 ends up
    // in CompiledScript.
    const CompiledCodeEntry table[] = {{"kzl_Script_scr_a", CompiledScript, nullptr}};
    Code_SetCompiledTable(table, 1);
    // One script whose code index is 0.
    std::vector<uint8_t> file(16, 0);
    auto put = [&](uint32_t v) {
        // Appends the four bytes in the order the host stores them.
        file.insert(file.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    };
    put(1);  // the chunk at 16: one entry
    put(24); // the entry's offset
    // Offsets count from the start of the file. The count is at 16, the offset list at 20, this
    // entry at 24 and its code index at 28, so the name begins at 32.
    put(32); // the entry: name offset, code index 0
    put(0);
    const char name[] = "kzl_Script_scr_a";
    file.insert(file.end(), name, name + sizeof name);
    // The pointers are taken after the last insert, because growing the vector can move its bytes.
    // The chunk length 8 covers the count and the one offset.
    ASSERT_TRUE(Script_Load(file.data() + 16, 8, file.data(), file.size()));
    ASSERT_TRUE(Script_Prepare());

    RValue arg = RValue_MakeReal(7);
    RValue* args[1] = {&arg};
    RValueTemp result;
    CInstance* const self = Fake(10);

    // Ids below 100000 are indices into the built-in table, so 0 is probe, and one argument gives
    // 10.
    RValue callee = RValue_MakeInt32(0);
    VM_CallMethodValue(self, nullptr, &result.cell, 1, &callee, args);
    EXPECT_EQ(result.cell.real, 10.0);
    EXPECT_EQ(g_SeenName, "probe");

    // Scripts start at 100000, so this is script 0: 7 + 100 = 107.
    callee = RValue_MakeReal(100000);
    VM_CallMethodValue(self, nullptr, &result.cell, 1, &callee, args);
    EXPECT_EQ(result.cell.real, 107.0);
    EXPECT_EQ(g_SeenSelf, self);

    // One built-in and one script are registered, so these lie just past each table's end, just
    // below the first script, and below zero.
    for (double bad : {1.0, 99999.0, 100001.0, -1.0}) {
        callee = RValue_MakeReal(bad);
        EXPECT_EQ(ErrorOf([&] { VM_CallMethodValue(self, nullptr, &result.cell, 1, &callee, args); }),
                  "attempting to call invalid function with script index " + std::to_string(static_cast<int>(bad)));
    }
    RValue text;
    // The text names a registered built-in, yet a string is not looked up as a function.
    RValue_InitString(&text, "probe");
    text.flags = 0;
    EXPECT_EQ(ErrorOf([&] { VM_CallMethodValue(self, nullptr, &result.cell, 1, &text, args); }),
              "argument is not a method, unable to call");
    RValue_Free(&text);

    // A method bound to a struct runs with that struct as self.
    RValue method;
    CScriptRef* ref = RValue_SetNewScriptRef(&method);
    ASSERT_NE(ref, nullptr);
    ref->m_compiled = CompiledScript;
    ZVObjectBase* bound = NewStruct();
    // The bound struct takes the place of the self passed to the call, as the next check shows.
    ref->m_boundSelf = StructValue(bound);
    VM_CallMethodValue(self, nullptr, &result.cell, 1, &method, args);
    EXPECT_EQ(g_SeenSelf, Object_AsInstance(bound));
    EXPECT_EQ(result.cell.real, 107.0);
    // Unbound: self stays.
    ref->m_boundSelf = RValue_MakeUndefined();
    VM_CallMethodValue(self, nullptr, &result.cell, 0, &method, nullptr);
    EXPECT_EQ(g_SeenSelf, self);
    EXPECT_EQ(result.cell.real, 100.0);
    // A plain struct is no method.
    RValue plain = StructValue(NewStruct());
    // Being an object is not enough; the value must be a script reference.
    EXPECT_EQ(ErrorOf([&] { VM_CallMethodValue(self, nullptr, &result.cell, 0, &plain, nullptr); }),
              "argument is not a method, unable to call");
}

// ---- Checked variable read ---------------------------------------------------------------------

TEST_F(CallTest, GetVariableOrErrorNamesTheReason)
{
    Object_Add(3, "obj_wall", -1);
    Object_Add(4, "obj_floor", -1);
    CInstance* const wall = Spawn(100042, 3);
    const int32_t list = Variable_GetIdByName(nullptr, "list");
    const int32_t hp = Variable_GetIdByName(nullptr, "hp");
    const RValue seven = RValue_MakeReal(7);
    // Writing index 3 first creates the elements below it too, hence the length 4 in the range
    // message.
    Variable_SetOnObject(wall, list, 3, &seven); // an array of four

    RValueTemp out;
    // An object index as the target reads from an instance of that object, here wall.
    VM_GetVariableOrError(3, list, 3, &out.cell);
    EXPECT_EQ(out.cell.real, 7.0);
    EXPECT_EQ(ErrorOf([&] { VM_GetVariableOrError(3, list, 9, &out.cell); }),
              "Variable Index [9] out of range [4] - 3." + std::to_string(list) + "(" + std::to_string(list) + ",9)");
    // Object 4 is registered but has no instance, which is reported separately from a missing
    // variable.
    EXPECT_EQ(ErrorOf([&] { VM_GetVariableOrError(4, hp, 0, &out.cell); }),
              "Unable to find any instance for object index '4' name 'obj_floor'");
    // The instance exists but hp was never set on it, so the general message appears, with the raw
    // array index in it.
    EXPECT_EQ(ErrorOf([&] { VM_GetVariableOrError(100042, hp, kNoArrayIndex, &out.cell); }),
              "Variable Get 100042 (" + std::to_string(hp) + ", " + std::to_string(kNoArrayIndex) + ")");
    // Nothing is left recorded for the next read.
    EXPECT_FALSE(ArrayIndexError.set);
    EXPECT_FALSE(g_VariableNoInstance);
}

// ---- Run-time helpers --------------------------------------------------------------------------

TEST_F(CallTest, RuntimeHelpersAreRegisteredInOrderAndOtherGivesTheOtherInstance)
{
    // The table is empty after SetUp, so the ids checked below are positions in the registration
    // order, starting at 0.
    JS_RegisterRuntimeHelpers();
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("$PRINT", &id));
    EXPECT_EQ(id, 0);
    ASSERT_TRUE(Function_Find("@@Other@@", &id));
    EXPECT_EQ(id, 19);
    ASSERT_TRUE(Function_Find("@@ForInIteratorDelete@@", &id));
    EXPECT_EQ(id, 31);

    ZVObjectBase* other = NewStruct();
    RValueTemp result;
    ASSERT_TRUE(Function_Find("@@Other@@", &id));
    VM_CallBuiltinByIndex(Fake(10), Object_AsInstance(other), &result.cell, 0, id, nullptr);
    ASSERT_EQ(result.cell.Kind(), VALUE_OBJECT);
    // The very struct passed as other comes back, not a copy.
    EXPECT_EQ(result.cell.obj, other);

    struct Case
    {
        RValue value;
        const char* type;
    };
    RValue method;
    RValue_SetNewScriptRef(&method);
    RValue null;
    // Built by hand: the whole payload is zeroed and only the kind marks it as null.
    null.v64 = 0;
    null.flags = 0;
    null.kind = VALUE_NULL;
    RValue array;
    array.arr = Array_New();
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    // A struct and null both give "object", a method gives "function", and an array has no name of
    // its own here.
    const Case cases[] = {
        {RValue_MakeInt64(5), "number"},
        {method, "function"},
        {StructValue(NewStruct()), "object"},
        {null, "object"},
        {array, "[[unknown]]"},
        {RValue_MakeBool(true), "boolean"},
        {Unset(), "undefined"},
    };
    ASSERT_TRUE(Function_Find("@@typeof@@", &id));
    for (const Case& c : cases) {
        // Copied because the argument list takes pointers to values that are not const.
        RValue arg = c.value;
        RValue* args[1] = {&arg};
        VM_CallBuiltinByIndex(nullptr, nullptr, &result.cell, 1, id, args);
        EXPECT_STREQ(RValue_GetStringText(&result.cell), c.type);
    }
}

} // namespace
