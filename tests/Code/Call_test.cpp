#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Call.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "ObjectTestSupport.h"
#include "Script/Script_Main.h"

namespace {

// ---- A test double of the game's instances -----------------------------------------------------

struct FakeInstances
{
    // Live instances of the room in list order, and of each object index in with-list order.
    std::vector<CInstance*> room;
    std::vector<std::pair<int32_t, std::vector<CInstance*>>> objects;
    std::vector<std::pair<int32_t, CInstance*>> ids;
};
FakeInstances* g_Fake = nullptr;

void ForEachInRoom(WithVisitFn visit, void* context)
{
    for (CInstance* instance : g_Fake->room)
        visit(context, instance);
}
bool ForEachOfObject(int32_t objectIndex, WithVisitFn visit, void* context)
{
    for (auto& [index, list] : g_Fake->objects) {
        if (index == objectIndex) {
            for (CInstance* instance : list)
                visit(context, instance);
            return true;
        }
    }
    return false;
}
CInstance* FindById(int32_t id)
{
    for (auto& [key, instance] : g_Fake->ids) {
        if (key == id)
            return instance;
    }
    return nullptr;
}
const WithInstanceSource kFakeSource = {ForEachInRoom, ForEachOfObject, FindById};

CInstance* Fake(int n) { return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(0x1000 * n)); }

// A compiled with-block as the compiler shapes it; records self and other on every visit and
// throws from the body when asked.
std::vector<CInstance*> RunWith(CInstance*& self, CInstance*& other, RValue target, int throwAt = -1,
                                int32_t* count = nullptr)
{
    std::vector<CInstance*> visited;
    WithIterator it;
    WithBlockGuard guard(&it, &self, &other);
    const int32_t n = VM_WithBegin(&it, &self, &other, &target);
    if (count != nullptr)
        *count = n;
    if (n > 0) {
        do {
            visited.push_back(self);
            if (static_cast<int>(visited.size()) == throwAt)
                Runtime_ReportError("thrown in with body");
        } while (VM_WithNext(&it, &self, nullptr));
    }
    return visited;
}

class CallTest : public ObjectTest
{
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        Function_FreeAll();
        g_Fake = &m_fake;
        VM_SetWithInstanceSource(&kFakeSource);
        g_ErrorCapture = false;
        g_ErrorHappened = false;
    }
    void TearDown() override
    {
        VM_SetWithInstanceSource(nullptr);
        VM_SetVariableAccess(nullptr, nullptr, nullptr);
        g_Fake = nullptr;
        Function_FreeAll();
        Script_Init();
        Code_SetCompiledTable(nullptr, 0);
        StackTrace_SetTop(nullptr);
        g_ErrorCapture = false;
        ObjectTest::TearDown();
    }
    FakeInstances m_fake;
};

TEST_F(CallTest, WithBlocksVisitInTheirOrderAndRestoreState)
{
    CInstance* const A = Fake(1);
    CInstance* const B = Fake(2);
    CInstance* const C = Fake(3);
    CInstance* const D = Fake(4);
    CInstance* const S = Fake(10);
    CInstance* const O = Fake(11);
    m_fake.room = {A, B, C};
    m_fake.objects = {{5, {B, D}}, {6, {}}};
    m_fake.ids = {{100007, C}};

    struct Case
    {
        const char* what;
        RValue target;
        std::vector<CInstance*> visits;
        int32_t count;
    };
    const Case cases[] = {
        {"all", RValue_MakeReal(-3), {C, B, A}, 3},
        {"object 5", RValue_MakeReal(5), {D, B}, 2},
        {"object without instances", RValue_MakeInt32(6), {}, 0},
        {"unknown object", RValue_MakeReal(9), {}, 0},
        {"instance id", RValue_MakeInt64(100007), {C}, 1},
        {"destroyed instance id", RValue_MakeReal(100008), {}, 0},
        {"self", RValue_MakeReal(-1), {S}, 1},
        {"other", RValue_MakeReal(-2), {O}, 1},
        {"noone", RValue_MakeReal(-4), {}, -1},
        {"global", RValue_MakeReal(-5), {}, -1},
        {"other negative", RValue_MakeReal(-8), {}, 0},
    };
    for (const Case& c : cases) {
        CInstance* self = S;
        CInstance* other = O;
        int32_t count = 99;
        EXPECT_EQ(RunWith(self, other, c.target, -1, &count), c.visits) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(self, S) << c.what;
        EXPECT_EQ(other, O) << c.what;
    }
}

TEST_F(CallTest, WithBodySeesOtherAsTheOuterSelf)
{
    CInstance* self = Fake(10);
    CInstance* other = Fake(11);
    m_fake.room = {Fake(1), Fake(2)};
    const RValue target = RValue_MakeReal(-3);
    WithIterator it;
    WithBlockGuard guard(&it, &self, &other);
    ASSERT_EQ(VM_WithBegin(&it, &self, &other, &target), 2);
    EXPECT_EQ(other, Fake(10));
    ASSERT_TRUE(VM_WithNext(&it, &self, nullptr));
    EXPECT_EQ(self, Fake(1));
    EXPECT_EQ(other, Fake(10));
    EXPECT_FALSE(VM_WithNext(&it, &self, nullptr));
}

TEST_F(CallTest, WithBlockThatThrowsRestoresSelfOtherAndStackTop)
{
    CInstance* const S = Fake(10);
    CInstance* const O = Fake(11);
    m_fake.room = {Fake(1), Fake(2), Fake(3)};
    CInstance* self = S;
    CInstance* other = O;
    StackTraceScope outer("kzl_Script_outer", 4);
    StackTraceEntry* const top = StackTrace_Top();
    std::string error = ErrorOf([&] {
        StackTraceScope inner("kzl_Object_obj_a_Step_0", 12);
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
    ErrorCaptureScope capture;
    int32_t count = 5;
    EXPECT_TRUE(RunWith(self, other, RValue_MakeUndefined(), -1, &count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(g_ErrorHappened);
}

// ---- Errors thrown through compiled functions --------------------------------------------------

RValue* Innermost(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    StackTraceScope trace("kzl_Script_inner", 3);
    trace.SetLine(5);
    Runtime_ReportError("bad %s of %d", "value", 42);
    return result;
}
RValue* Middle(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    StackTraceScope trace("kzl_Script_middle", 10);
    return Innermost(self, other, result, 0, nullptr);
}
RValue* Outer(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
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
        EXPECT_EQ(StackTrace_Top(), top);
        const RValue& value = e.Value();
        ASSERT_EQ(value.Kind(), VALUE_OBJECT);
        ZVObjectBase* object = value.obj;
        EXPECT_STREQ(object->m_className, "ZVKZLException");
        ASSERT_NE(object->m_prototype, nullptr);
        EXPECT_STREQ(object->m_prototype->m_className, "[[ZVKZLException]]");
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
        const std::vector<std::string> expected = {"kzl_Script_inner (line 5)", "kzl_Script_middle (line 10)",
                                                   "kzl_Object_obj_sea_Create_0"};
        EXPECT_EQ(lines, expected);
        // The same lines travel with the exception for native catch sites.
        ASSERT_EQ(e.StackLineCount(), 3);
        EXPECT_STREQ(e.StackLine(0), "kzl_Script_inner (line 5)");
    }
}

TEST_F(CallTest, LongMessagesAreCutNotOverflowed)
{
    const std::string huge(5000, 'x');
    const std::string message = ErrorOf([&] { Runtime_ReportError("%s", huge.c_str()); });
    EXPECT_EQ(message, huge.substr(0, 1023));
}

TEST_F(CallTest, ErrorCaptureOnlySetsTheFlag)
{
    ErrorCaptureScope capture;
    g_ErrorHappened = false;
    EXPECT_NO_THROW(Runtime_ReportError("not thrown %d", 1));
    EXPECT_TRUE(g_ErrorHappened);
    g_ErrorHappened = false;
    EXPECT_NO_THROW(Runtime_ReportErrorText("also not thrown"));
    EXPECT_TRUE(g_ErrorHappened);
}

// ---- Built-in and method calls -----------------------------------------------------------------

std::string g_SeenName;
int32_t g_SeenArgc = 0;
double g_SeenFirst = 0;
CInstance* g_SeenSelf = nullptr;

void Probe(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    g_SeenName = Builtin_CurrentName();
    g_SeenArgc = argc;
    g_SeenFirst = argc > 0 ? args[0].real : -1;
    g_SeenSelf = self;
    EXPECT_EQ(result->Kind(), VALUE_UNDEFINED);
    *result = RValue_MakeReal(argc * 10.0);
}

void Raise(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Runtime_ReportError("%s failed", Builtin_CurrentName()); }

TEST_F(CallTest, CallBuiltinByIndexPassesCopiesAndNamesTheRunningBuiltin)
{
    Function_Add("first", Probe, -1, 0);
    Function_Add("probe", Probe, 2, 0);
    Function_Add("raise", Raise, 0, 0);
    RValue a = RValue_MakeReal(3.5);
    RValue b;
    RValue_InitString(&b, "kept");
    b.flags = 0;
    RValue* args[2] = {&a, &b};
    RValueTemp result;
    RValue_SetString(&result.cell, "old result is released");
    g_CurrentBuiltinName = nullptr;
    VM_CallBuiltinByIndex(nullptr, nullptr, &result.cell, 2, 1, args);
    EXPECT_EQ(g_SeenName, "probe");
    EXPECT_EQ(g_SeenArgc, 2);
    EXPECT_EQ(g_SeenFirst, 3.5);
    EXPECT_EQ(result.cell.real, 20.0);
    EXPECT_EQ(g_CurrentBuiltinName, nullptr);
    EXPECT_STREQ(RValue_GetStringText(&b), "kept");
    EXPECT_EQ(b.str->refCount, 1); // bit copies take no reference
    RValue_Free(&b);

    // The running built-in is restored when the built-in throws.
    EXPECT_EQ(ErrorOf([&] { VM_CallBuiltinByIndex(nullptr, nullptr, &result.cell, 0, 2, nullptr); }), "raise failed");
    EXPECT_EQ(g_CurrentBuiltinName, nullptr);

    // An index outside the table is never called through.
    for (int32_t index : {-1, 3, 1 << 20})
        EXPECT_EQ(ErrorOf([&] { VM_CallBuiltinByIndex(nullptr, nullptr, &result.cell, 0, index, nullptr); }),
                  "attempting to call invalid built-in function index " + std::to_string(index));
}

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
    const CompiledCodeEntry table[] = {{"kzl_Script_scr_a", CompiledScript, nullptr}};
    Code_SetCompiledTable(table, 1);
    // One script whose code index is 0.
    std::vector<uint8_t> file(16, 0);
    auto put = [&](uint32_t v) { file.insert(file.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    put(1);  // the chunk at 16: one entry
    put(24); // the entry's offset
    put(32); // the entry: name offset, code index 0
    put(0);
    const char name[] = "kzl_Script_scr_a";
    file.insert(file.end(), name, name + sizeof name);
    ASSERT_TRUE(Script_Load(file.data() + 16, 8, file.data(), file.size()));
    ASSERT_TRUE(Script_Prepare());

    RValue arg = RValue_MakeReal(7);
    RValue* args[1] = {&arg};
    RValueTemp result;
    CInstance* const self = Fake(10);

    RValue callee = RValue_MakeInt32(0);
    VM_CallMethodValue(self, nullptr, &result.cell, 1, &callee, args);
    EXPECT_EQ(result.cell.real, 10.0);
    EXPECT_EQ(g_SeenName, "probe");

    callee = RValue_MakeReal(100000);
    VM_CallMethodValue(self, nullptr, &result.cell, 1, &callee, args);
    EXPECT_EQ(result.cell.real, 107.0);
    EXPECT_EQ(g_SeenSelf, self);

    for (double bad : {1.0, 99999.0, 100001.0, -1.0}) {
        callee = RValue_MakeReal(bad);
        EXPECT_EQ(ErrorOf([&] { VM_CallMethodValue(self, nullptr, &result.cell, 1, &callee, args); }),
                  "attempting to call invalid function with script index " + std::to_string(static_cast<int>(bad)));
    }
    RValue text;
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
    EXPECT_EQ(ErrorOf([&] { VM_CallMethodValue(self, nullptr, &result.cell, 0, &plain, nullptr); }),
              "argument is not a method, unable to call");
}

// ---- Checked variable read ---------------------------------------------------------------------

VariableGetFailure g_GetReason = VARIABLE_GET_FAILED;
bool FailingGet(int32_t, int32_t, int32_t index, RValue*, VariableGetFailure* reason)
{
    *reason = g_GetReason;
    if (g_GetReason == VARIABLE_GET_INDEX_RANGE) {
        ArrayIndexError.set = true;
        ArrayIndexError.index = index;
        ArrayIndexError.length = 4;
    }
    return false;
}
const char* ObjectName(int32_t) { return "obj_wall"; }
int32_t CurrentSelfId() { return 100042; }

TEST_F(CallTest, GetVariableOrErrorNamesTheReason)
{
    VM_SetVariableAccess(FailingGet, ObjectName, CurrentSelfId);
    RValueTemp out;
    g_GetReason = VARIABLE_GET_INDEX_RANGE;
    EXPECT_EQ(ErrorOf([&] { VM_GetVariableOrError(3, 17, 9, &out.cell); }),
              "Variable Index [9] out of range [4] - 3.17(17,9)");
    g_GetReason = VARIABLE_GET_NO_INSTANCE;
    EXPECT_EQ(ErrorOf([&] { VM_GetVariableOrError(3, 17, 0, &out.cell); }),
              "Unable to find any instance for object index '3' name 'obj_wall'");
    g_GetReason = VARIABLE_GET_FAILED;
    EXPECT_EQ(ErrorOf([&] { VM_GetVariableOrError(-1, 17, kNoArrayIndex, &out.cell); }),
              "Variable Get 100042 (17, " + std::to_string(kNoArrayIndex) + ")");
    ArrayIndexError_Clear();
}

// ---- Run-time helpers --------------------------------------------------------------------------

TEST_F(CallTest, RuntimeHelpersAreRegisteredInOrderAndOtherGivesTheOtherInstance)
{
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
    EXPECT_EQ(result.cell.obj, other);

    struct Case
    {
        RValue value;
        const char* type;
    };
    RValue method;
    RValue_SetNewScriptRef(&method);
    RValue null;
    null.v64 = 0;
    null.flags = 0;
    null.kind = VALUE_NULL;
    RValue array;
    array.arr = Array_New();
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    const Case cases[] = {
        {RValue_MakeInt64(5), "number"}, {method, "function"}, {StructValue(NewStruct()), "object"},
        {null, "object"},                {array, "[[unknown]]"}, {RValue_MakeBool(true), "boolean"},
        {Unset(), "undefined"},
    };
    ASSERT_TRUE(Function_Find("@@typeof@@", &id));
    for (const Case& c : cases) {
        RValue arg = c.value;
        RValue* args[1] = {&arg};
        VM_CallBuiltinByIndex(nullptr, nullptr, &result.cell, 1, id, args);
        EXPECT_STREQ(RValue_GetStringText(&result.cell), c.type);
    }

    // Helpers not yet backed by their machinery say so instead of doing nothing.
    ASSERT_TRUE(Function_Find("@@try_hook@@", &id));
    EXPECT_EQ(ErrorOf([&] { VM_CallBuiltinByIndex(nullptr, nullptr, &result.cell, 0, id, nullptr); }),
              "@@try_hook@@: unimplemented function");
}

} // namespace
