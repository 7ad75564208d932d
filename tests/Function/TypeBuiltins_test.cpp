// The conversion, type-test and weak-reference built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "Code/Array.h"
#include "Code/GCTestSupport.h"
#include "Code/Object_Kinds.h"
#include "Function/Function_Library.h"

namespace {

using namespace builtin_call;

RValue Value(ZVObjectBase* object) { return GCTest::StructValue(object); }

// Built on GCTest because the tests create structs, arrays and weak references, which belong to
// the collector.
class TypeBuiltins : public GCTest
{
protected:
    void SetUp() override
    {
        GCTest::SetUp();
        Function_FreeAll();
        Types_RegisterBuiltins();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the function table goes before the collector's teardown.
        Function_FreeAll();
        GCTest::TearDown();
    }
    // The first `strings` elements are texts and the rest are int32 numbers. Array16(0) is
    // therefore the sixteen numbers is_matrix accepts, and Array16(1) differs from it in one
    // element only.
    static RValue Array16(int strings)
    {
        RValue a;
        // Cleared before the pointer goes in: both use the same payload, so the other order would
        // wipe the pointer.
        a.v64 = 0;
        a.arr = Array_New();
        a.flags = 0;
        a.kind = VALUE_ARRAY;
        for (int32_t i = 0; i < 16; ++i) {
            RValue v = i < strings ? Str("s") : RValue_MakeInt32(i);
            Array_SetElementAt(&a, &v, nullptr, i);
            RValue_Free(&v);
        }
        return a;
    }
};

TEST_F(TypeBuiltins, ConversionsAndKindTests)
{
    // A fraction is printed with two decimals, a whole number with none.
    EXPECT_EQ(CallText("string", {Real(1.5)}), "1.50");
    EXPECT_EQ(CallText("string", {Real(3)}), "3");
    EXPECT_EQ(CallReal("real", {Str("12")}), 12);
    RValue b = Call("bool", {Str("true")});
    EXPECT_EQ(b.Kind(), VALUE_BOOL);
    // A bool keeps its value in the real field, as 1.0 or 0.0, so that is the field to compare.
    EXPECT_EQ(b.real, 1.0);
    RValue i = Call("int64", {Real(2.7)});
    EXPECT_EQ(i.Kind(), VALUE_INT64);
    // The fraction is cut off, not rounded: 2.7 gives 2.
    EXPECT_EQ(i.v64, 2);
    EXPECT_EQ(Call("ptr", {Real(16)}).Kind(), VALUE_PTR);

    ZVObjectBase* plain = NewStruct();
    RValue method;
    method.v64 = 0;
    // It has no function behind it and is not called; only its type is tested. Its kind is
    // VALUE_OBJECT like a struct's, so is_struct accepts both and is_method has to look at the
    // object itself.
    method.obj = ScriptRef_NewNative(nullptr, 0, false);
    method.flags = 0;
    method.kind = VALUE_OBJECT;
    struct Case
    {
        const char* name;
        RValue value;
        double expected;
    };
    // is_real accepts only a double, so an int64 fails it, while is_numeric takes even a bool.
    // Neither converts: the text "1" is not numeric.
    const Case cases[] = {
        {"is_numeric", RValue_MakeBool(true), 1},
        {"is_numeric", Str("1"), 0},
        {"is_real", RValue_MakeInt64(5), 0},
        {"is_real", Real(5), 1},
        {"is_int64", RValue_MakeInt64(5), 1},
        {"is_int32", RValue_MakeInt32(5), 1},
        {"is_bool", RValue_MakeBool(false), 1},
        {"is_string", Str(""), 1},
        {"is_undefined", RValue_MakeUndefined(), 1},
        {"is_ptr", RValue_MakePtr(nullptr), 1},
        {"is_array", Array16(0), 1},
        {"is_struct", Value(plain), 1},
        {"is_struct", method, 1},
        {"is_method", method, 1},
        {"is_method", Value(plain), 0},
        {"is_struct", Real(1), 0},
        {"is_matrix", Array16(0), 1},
        {"is_matrix", Array16(1), 0},
        {"is_nan", Str("abc"), 0},
        {"is_nan", Real(NAN), 1},
        {"is_infinity", Real(-INFINITY), 1},
        {"is_infinity", Real(1e308), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallReal(c.name, {c.value}), c.expected) << c.name << " of " << RValue_KindName(&c.value);
    EXPECT_FALSE(g_ErrorHappened) << "is_nan of a text raises nothing";
    // All numbers, but one element short of sixteen, so the length alone makes is_matrix refuse
    // it.
    RValue short15 = Array16(0);
    Array_Resize(short15.arr, 15);
    EXPECT_EQ(CallReal("is_matrix", {short15}), 0);
}

TEST_F(TypeBuiltins, KindAndClassNames)
{
    EXPECT_EQ(CallText("typeof", {Real(1)}), "number");
    EXPECT_EQ(CallText("typeof", {Str("a")}), "string");
    EXPECT_EQ(CallText("typeof", {RValue_MakeInt64(1)}), "int64");
    RValue unset;
    // Unset is a different kind from undefined, and typeof raises an error for it instead of
    // naming it.
    RValue_InitUnset(&unset);
    EXPECT_EQ(ErrorOf("typeof", {unset}), "typeof : argument is unset");

    ZVObjectBase* foo = NewStruct();
    foo->m_className = "kzl_Script_Foo";
    ZVObjectBase* anonymous = NewStruct();
    anonymous->m_className = "___struct___12";
    // The "kzl_Script_" prefix is dropped, and a name starting with "___struct___" is shown as
    // plain "struct".
    EXPECT_EQ(CallText("instanceof", {Value(foo)}), "Foo");
    EXPECT_EQ(CallText("instanceof", {Value(anonymous)}), "struct");
    EXPECT_EQ(CallText("instanceof", {Value(WeakRef_New(foo))}), "weakref");
    EXPECT_EQ(Call("instanceof", {Real(3)}).Kind(), VALUE_UNDEFINED);
    // The count is checked even though the first argument alone would have given undefined.
    EXPECT_EQ(ErrorOf("instanceof", {Real(1), Real(2)}), "too many arguments to instanceof");
    // The names are string literals the structs do not own, so they are taken back before the
    // teardown.
    foo->m_className = nullptr;
    anonymous->m_className = nullptr;
}

TEST_F(TypeBuiltins, WeakReferencesDieWithTheirTarget)
{
    ZVObjectBase* kept = NewStruct();
    // The global keeps this struct reachable, while nothing but a weak reference will point to the
    // dropped one.
    SetGlobal("kept", kept);
    ZVObjectBase* dropped = NewStruct();
    RValue live = Call("weak_ref_create", {Value(kept)});
    RValue dead = Call("weak_ref_create", {Value(dropped)});
    ASSERT_EQ(dead.Kind(), VALUE_OBJECT);
    // The reference objects are held only by C++ locals, so without roots the collection could
    // free them too. Rooting one does not keep its target alive.
    GC_AddRoot(live.obj);
    GC_AddRoot(dead.obj);
    // Checked before the collection, so that the 0 afterwards can only come from the target being
    // freed.
    RValue alive = Call("weak_ref_alive", {dead});
    EXPECT_EQ(alive.Kind(), VALUE_BOOL);
    EXPECT_EQ(alive.real, 1.0);

    CollectFull();
    EXPECT_EQ(CallReal("weak_ref_alive", {dead}), 0) << "the collector freed the target";
    EXPECT_EQ(CallReal("weak_ref_alive", {live}), 1);

    RValue list;
    list.v64 = 0;
    list.arr = Array_New();
    list.flags = 0;
    list.kind = VALUE_ARRAY;
    // The dead reference comes first: the whole list gives true only if the search goes on to
    // index 1, and offset 0 with count 1 covers the dead one alone.
    Array_SetElementAt(&list, &dead, nullptr, 0);
    Array_SetElementAt(&list, &live, nullptr, 1);
    RValue any = Call("weak_ref_any_alive", {list});
    EXPECT_EQ(any.Kind(), VALUE_BOOL);
    EXPECT_EQ(any.real, 1.0);
    EXPECT_EQ(CallReal("weak_ref_any_alive", {list, Real(0), Real(1)}), 0);
    // An offset beyond the two elements gives undefined, not false.
    EXPECT_EQ(Call("weak_ref_any_alive", {list, Real(5)}).Kind(), VALUE_UNDEFINED);
    const RValue five = Real(5);
    Array_SetElementAt(&list, &five, nullptr, 2);
    // The live reference does not settle the answer: an element that is no weak reference makes it
    // undefined.
    EXPECT_EQ(Call("weak_ref_any_alive", {list, Real(1)}).Kind(), VALUE_UNDEFINED) << "[live, 5]";
    EXPECT_EQ(Call("weak_ref_alive", {Real(1)}).Kind(), VALUE_UNDEFINED);

    EXPECT_EQ(ErrorOf("weak_ref_create", {Real(1)}), "invalid argument passed to weak_ref_create");
    EXPECT_EQ(ErrorOf("weak_ref_create", {}), "incorrect number of arguments to weak_ref_create");
    EXPECT_EQ(ErrorOf("weak_ref_any_alive", {Real(1)}), "first argument to weak_ref_any_alive is not an array");
    // Removed before TearDown, so that no root is left pointing at an object the collector has
    // freed.
    GC_RemoveRoot(live.obj);
    GC_RemoveRoot(dead.obj);
}

} // namespace
