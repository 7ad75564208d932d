// The variable built-ins on globals and structs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "Code/Array.h"
#include "Code/GCTestSupport.h"
#include "Code/Variable_BuiltIn.h"
#include "Function/Function_Library.h"
#include "Run/Run_Registry.h"

namespace {

using namespace builtin_call;

// The base fixture comes up first and goes down last. Function_FreeAll runs ahead of the
// registration and again in teardown, so registrations do not carry over from one test to the
// next.
class VariableBuiltins : public GCTest
{
protected:
    void SetUp() override
    {
        GCTest::SetUp();
        BuiltinVar_Init();
        Function_FreeAll();
        Variable_RegisterBuiltins();
    }
    void TearDown() override
    {
        Function_FreeAll();
        GCTest::TearDown();
    }
    // For built-ins that answer yes or no. A wrong kind is reported without stopping the test, and
    // the number is still read and compared with zero.
    static bool Bool(const char* name, std::vector<RValue> args)
    {
        RValue r = Call(name, std::move(args));
        EXPECT_EQ(r.Kind(), VALUE_BOOL) << name;
        return r.real != 0.0;
    }
};

TEST_F(VariableBuiltins, Globals)
{
    // Reading a name that was never set yields undefined and not an error.
    EXPECT_EQ(Call("variable_global_get", {Str("nothing_here")}).Kind(), VALUE_UNDEFINED);
    EXPECT_FALSE(Bool("variable_global_exists", {Str("g1")}));
    Call("variable_global_set", {Str("g1"), Real(5)});
    EXPECT_EQ(CallReal("variable_global_get", {Str("g1")}), 5);
    EXPECT_TRUE(Bool("variable_global_exists", {Str("g1")}));
    // An instance's built-in variable is no global.
    EXPECT_EQ(Call("variable_global_get", {Str("x")}).Kind(), VALUE_UNDEFINED);
    // The write does not create a global either: the read after it is still undefined, not 1.
    Call("variable_global_set", {Str("x"), Real(1)});
    EXPECT_EQ(Call("variable_global_get", {Str("x")}).Kind(), VALUE_UNDEFINED);
}

TEST_F(VariableBuiltins, StructMembers)
{
    ZVObjectBase* s = NewStruct();
    // Holding the struct in a global keeps it reachable for the collector while the calls below
    // create values.
    SetGlobal("holder", s);
    const RValue target = StructValue(s);
    Call("variable_struct_set", {target, Str("a"), Real(1)});
    // Existence is separate from value: "b" holds undefined and exists, while "never" also reads
    // as undefined but does not exist.
    Call("variable_struct_set", {target, Str("b"), RValue_MakeUndefined()});
    EXPECT_TRUE(Bool("variable_struct_exists", {target, Str("b")})) << "a member holding undefined exists";
    EXPECT_FALSE(Bool("variable_struct_exists", {target, Str("never")}));
    EXPECT_EQ(CallReal("variable_struct_get", {target, Str("a")}), 1);
    EXPECT_EQ(Call("variable_struct_get", {target, Str("never")}).Kind(), VALUE_UNDEFINED);
    // The post form returns the value from before the write (1) and stores 7; the pre form returns
    // the value just written (8).
    EXPECT_EQ(CallReal("variable_struct_set_post", {target, Str("a"), Real(7)}), 1);
    EXPECT_EQ(CallReal("variable_struct_set_pre", {target, Str("a"), Real(8)}), 8);
    EXPECT_EQ(CallReal("variable_instance_get", {target, Str("a")}), 8) << "the instance family takes structs too";

    // Both "a" and "b" count, the undefined one included. The failed read of "never" added no
    // member.
    EXPECT_EQ(CallReal("variable_struct_names_count", {target}), 2);
    RValue names = Call("variable_struct_get_names", {target});
    // Fatal on purpose, because the loop below reads through names.arr.
    ASSERT_EQ(names.Kind(), VALUE_ARRAY);
    std::vector<std::string> got;
    for (int32_t i = 0; i < names.arr->length; ++i)
        got.push_back(RValue_GetStringText(&names.arr->elements[i]));
    // Sorting keeps the check independent of the order in which the names are returned.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));

    Call("variable_struct_remove", {target, Str("a")});
    EXPECT_FALSE(Bool("variable_struct_exists", {target, Str("a")}));
    EXPECT_EQ(CallReal("variable_struct_names_count", {target}), 1);
    // Removing a member that is not there is harmless: the count stays at 1, for "b".
    Call("variable_struct_remove", {target, Str("missing")});
    EXPECT_EQ(CallReal("variable_struct_names_count", {target}), 1);

    // A member named like an instance's built-in variable lives in the struct's own cell.
    Call("variable_struct_set", {target, Str("x"), Real(42)});
    EXPECT_EQ(CallReal("variable_struct_get", {target, Str("x")}), 42);
    EXPECT_TRUE(Bool("variable_struct_exists", {target, Str("x")}));

    // With no target the family answers by kind of result: a count of -1, an undefined value, and
    // an array of length 0 that can still be looped over.
    EXPECT_EQ(CallReal("variable_struct_names_count", {Real(123456)}), -1) << "no such instance";
    EXPECT_EQ(Call("variable_instance_get", {Real(123456), Str("a")}).Kind(), VALUE_UNDEFINED);
    RValue empty = Call("variable_instance_get_names", {Real(123456)});
    ASSERT_EQ(empty.Kind(), VALUE_ARRAY);
    EXPECT_EQ(empty.arr->length, 0);
}

} // namespace

#include "Object/EventFixture.h"

namespace {

// Runs the same family against real instances. Object 0 is added last in the setup, and the test
// uses that index both to create instances and as a target.
class VariableInstanceBuiltins : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        BuiltinVar_Init();
        Function_FreeAll();
        Variable_RegisterBuiltins();
        Object_Add(0, "thing", -1);
    }
    void TearDown() override
    {
        Function_FreeAll();
        EventTest::TearDown();
    }
};

TEST_F(VariableInstanceBuiltins, ObjectIndexTargetsTheLiveInstances)
{
    CInstance* destroyed = NewInstance(0, 100001);
    CInstance* live = NewInstance(0, 100002);
    const RValue one = RValue_MakeReal(1);
    // Written directly, before the flag is set, so the only instance holding "hp" is the destroyed
    // one. If the lookup by object index did not skip it, the first check below would be true.
    Variable_SetOnObject(Object_FromInstance(destroyed), Variable_GetIdByName(nullptr, "hp"), kNoArrayIndex, &one);
    destroyed->SetFlag(INSTANCE_DESTROYED, true);
    auto exists = [](double target, const char* name) {
        RValue r = Call("variable_instance_exists", {Real(target), Str(name)});
        return r.real != 0.0;
    };
    EXPECT_FALSE(exists(0, "hp")) << "a destroyed instance does not count";
    EXPECT_FALSE(exists(100002, "hp")) << "never set";
    Call("variable_instance_set", {Real(100002), Str("hp"), Real(9)});
    // Target 0 now finds the variable through the live instance 100002, although the destroyed one
    // has the same object index.
    EXPECT_TRUE(exists(0, "hp"));
    EXPECT_EQ(CallReal("variable_instance_get", {Real(100002), Str("hp")}), 9);
    // The built-in variable of an instance goes through its accessor.
    Call("variable_instance_set", {Real(100002), Str("x"), Real(12)});
    // The write reached the instance's own float field. 12 is exact in a float, so plain equality
    // works here.
    EXPECT_EQ(live->m_x, 12.0f);
    EXPECT_EQ(CallReal("variable_instance_get", {Real(100002), Str("x")}), 12);
    // Only a lower bound: "hp" must be counted, and the check leaves open whether built-in
    // variables are.
    EXPECT_GE(CallReal("variable_instance_names_count", {Real(100002)}), 1);
}

} // namespace
