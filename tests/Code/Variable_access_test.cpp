// Variable access: objects, globals, the global scope chain and the targets by which compiled
// scripts name instances, with the errors of failed accesses and the globals of a saved game.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/RValue_Compare.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "ObjectTestSupport.h"
#include "Room/Room_Main.h"
#include "Support/Support_Stream.h"
#include "support/OutputCapture.h"

namespace {

// A built-in variable table of three entries: instance variables "x" (read-write) and "id"
// (read-only), then the global "fps".
bool GetX(CInstance* self, int32_t /*index*/, RValue* value)
{
    *value = RValue_MakeReal(static_cast<CInstance*>(Object_FromInstance(self))->m_x);
    return true;
}
// The real is narrowed to float on the way into m_x, so a value read back through GetX has float
// precision. The 6.5 that the tests write is exact in both types.
bool SetX(CInstance* self, int32_t /*index*/, RValue* value)
{
    static_cast<CInstance*>(Object_FromInstance(self))->m_x = static_cast<float>(RValue_ToReal(value));
    return true;
}
bool GetId(CInstance* self, int32_t /*index*/, RValue* value)
{
    *value = RValue_MakeReal(static_cast<CInstance*>(Object_FromInstance(self))->m_id);
    return true;
}
bool GetFps(CInstance* /*self*/, int32_t /*index*/, RValue* value)
{
    *value = RValue_MakeReal(60);
    return true;
}

char g_NameX[] = "x";
char g_NameId[] = "id";
char g_NameFps[] = "fps";
// The position in the table is the variable id: reading id 0 runs GetX, id 1 GetId. The order
// matters, because UseServices splits the table by position, with instance variables first and
// globals from id 2 on. An entry without a setter is also marked as not writable.
const BuiltinVariableEntry kBuiltins[] = {
    {g_NameX, GetX, SetX, true},
    {g_NameId, GetId, nullptr, false},
    {g_NameFps, GetFps, nullptr, false},
};

// Its body is empty because only its address matters: a read of the global "show_message" must
// give a script reference whose native function is this one.
void ShowMessage(RValue* /*result*/, CInstance* /*self*/, CInstance* /*other*/, int32_t /*argc*/, RValue* /*args*/) {}
// Knows a single name and answers null for others, which is how the tests tell an unassigned
// global that names a function from one that names nothing.
BuiltinFunction FindFunction(const char* name)
{
    return std::strcmp(name, "show_message") == 0 ? ShowMessage : nullptr;
}

// What FrameStatics hands to the code under test. It stays null, meaning no statics, until a test
// assigns a struct, and TearDown sets it back to null.
ZVObjectBase* g_Statics = nullptr;
ZVObjectBase* FrameStatics() { return g_Statics; }
// No test creates an instance with this id, so 100777 in an error text can only have come from
// this callback.
int32_t FrameSelfId() { return 100777; }

// Gives 42 whatever the object or pair, a value no test stores, so reading 42 proves that the
// getter ran.
void CallGetter(ZVObjectBase* /*thisObject*/, RValue* out, const RValue* /*pair*/) { *out = RValue_MakeReal(42); }
ZVObjectBase* g_SetterThis = nullptr;
double g_SetterValue = 0;
// Records its object and value and stores nothing, so the test can also check that the cell still
// holds the accessor pair after the write.
void CallSetter(ZVObjectBase* thisObject, const RValue* value, const RValue* /*pair*/)
{
    g_SetterThis = thisObject;
    g_SetterValue = RValue_ToReal(value);
}

// Object indexes share the target parameter with instance ids. The tests keep them apart by size:
// objects are small numbers such as 0 to 4, instances are 100001 and up.
constexpr int32_t kParent = 0;
constexpr int32_t kChild = 1;
constexpr int32_t kLoner = 2;

// Builds a small world for each test: three named globals, a parent object with one child object,
// an unrelated object and an empty current room. Access services are not installed here, so a test
// that needs built-in variables, function names, statics or accessor calls has to call UseServices
// itself.
class VariableAccess : public ObjectTest
{
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        Variable_InitTables(3, 4);
        Variable_SetGlobalName(0, "score");
        Variable_SetGlobalName(1, "lives");
        Variable_SetGlobalName(2, "title");
        Variable_InitGlobalVarFlags();
        // The globals object starts with no variable assigned, so the first write to a global has
        // to create its cell.
        g_GlobalVariables = Object_AllocPooled(4, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        Object_Add(kParent, "obj_parent", -1);
        // The child names its parent by index, and the parent was added just before. Instances of
        // the child are then reached through kParent as well.
        Object_Add(kChild, "obj_child", kParent);
        Object_Add(kLoner, "obj_loner", -1);
        // The fixture owns the room and g_CurrentRoom merely points at it. TearDown deletes m_room
        // and not g_CurrentRoom, so a test may point the global at another room or at null.
        m_room = new CRoom();
        g_CurrentRoom = m_room;
        // "hp" is looked up before "list" and gets id 100000, while "list" gets 100001. The
        // expected error texts contain these numbers, so swapping the two lookups or adding one
        // before them would break those tests.
        m_hp = Variable_GetIdByName(nullptr, "hp");
        m_list = Variable_GetIdByName(nullptr, "list");
    }

    // Everything reset here is process-wide: services, current room, both pending lists, the
    // globals object, the statics and the no-instance flag. Anything left behind would leak into
    // the next test, for instance a pending list still naming an instance of this one.
    void TearDown() override
    {
        Variable_SetAccessServices(VariableAccessServices{});
        delete m_room;
        g_CurrentRoom = nullptr;
        g_ObjectChangeList.Clear();
        g_ActivationList.Clear();
        ObjectTest::TearDown();
        Object_FreeAll();
        // The globals object came from the pool, so the pointer is dropped once Object_FreeAll has
        // run, and so is g_Statics.
        g_GlobalVariables = nullptr;
        g_Statics = nullptr;
        g_VariableNoInstance = false;
        Variable_FreeGlobalVarFlags();
    }

    static void UseServices()
    {
        VariableAccessServices services;
        services.builtins = kBuiltins;
        services.builtinCount = 3;
        // Ids 0 and 1 go through accessors on an instance. From id 2 on the entries are global, so
        // the same id on an instance is a plain cell.
        services.firstGlobalBuiltinSlot = 2;
        services.findFunction = FindFunction;
        services.frameStatics = FrameStatics;
        services.frameSelfId = FrameSelfId;
        services.callGetter = CallGetter;
        services.callSetter = CallSetter;
        Variable_SetAccessServices(services);
    }

    // A new instance of the object; in the room unless told otherwise.
    CInstance* Spawn(int32_t id, int32_t objectIndex, bool inRoom = true)
    {
        // The instance also joins the list of its object, if objectIndex names one, even when
        // inRoom is false. A test that wants it reachable through a pending list alone either
        // passes an index with no object, such as 40, or takes it off with
        // CObjectDef::RemoveInstance.
        auto* instance = new CInstance(0, 0, id, objectIndex);
        if (inRoom)
            m_room->m_active.Append(instance);
        return instance;
    }

    // Writes through Variable_SetOnObject, so with services installed an id of 0 on an instance
    // ends in SetX and not in a cell. A failed ASSERT_TRUE leaves only this helper, and the
    // calling test continues.
    static void Put(ZVObjectBase* object, int32_t id, double value)
    {
        const RValue v = RValue_MakeReal(value);
        ASSERT_TRUE(Variable_SetOnObject(object, id, kNoArrayIndex, &v));
    }

    // The real a read gives, NaN when the read fails or gives no number.
    static double Read(ZVObjectBase* object, int32_t id)
    {
        RValueTemp out;
        if (!Variable_GetFromObject(object, id, kNoArrayIndex, &out.cell, false, false) ||
            out.cell.Kind() != VALUE_REAL)
            return std::nan("");
        // Since NaN equals nothing, an EXPECT_EQ on the result also fails when the read itself
        // failed; tests that expect a failed read use std::isnan.
        return out.cell.real;
    }

    // The same convention as Read, but by target number and through the unchecked read. That one
    // raises no error when no instance is found; it reports this through g_VariableNoInstance.
    static double TargetRead(int32_t target, int32_t id)
    {
        RValueTemp out;
        if (!Variable_GetFromTarget(target, id, kNoArrayIndex, &out.cell, false, false) ||
            out.cell.Kind() != VALUE_REAL)
            return std::nan("");
        return out.cell.real;
    }

    CRoom* m_room = nullptr;
    int32_t m_hp = -1;
    int32_t m_list = -1;
};

// ---- Objects -------------------------------------------------------------------------------------

TEST_F(VariableAccess, StructVariablesReadWriteAndComeFromThePrototype)
{
    // Only the link set below connects the two structs. Each has its own cells, so the test can
    // tell which of them a read or write touched.
    ZVObjectBase* object = NewStruct();
    ZVObjectBase* prototype = NewStruct();
    object->m_prototype = prototype;

    RValueTemp out;
    EXPECT_FALSE(Variable_GetFromObject(object, m_hp, kNoArrayIndex, &out.cell, false, false));
    EXPECT_EQ(out.cell.Kind(), VALUE_UNSET);
    EXPECT_EQ(object->FindOwnCell(m_hp), nullptr) << "a plain read adds nothing";

    // Read for write: the variable becomes an empty array, then grows to hold the index.
    ASSERT_TRUE(Variable_GetFromObject(object, m_list, 2, &out.cell, true, true));
    ASSERT_EQ(out.cell.Kind(), VALUE_PTR);
    const RValue* list = object->FindOwnCell(m_list);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Kind(), VALUE_ARRAY);
    // Index 2 needs elements 0, 1 and 2, hence a length of 3.
    EXPECT_EQ(list->arr->length, 3);
    // A read for write gives the address of the element itself and not a copy, so a store through
    // the pointer changes the array in the variable.
    EXPECT_EQ(out.cell.ptr, &list->arr->elements[2]);
    // The container noted for an array write must not outlast the call.
    EXPECT_EQ(g_ArrayWriteContainer, nullptr);

    // Only the prototype has it: read from there; a write shadows it with an own cell.
    *prototype->GetOwnCell(m_hp) = RValue_MakeReal(7);
    EXPECT_EQ(Read(object, m_hp), 7);
    Put(object, m_hp, 9);
    EXPECT_EQ(Read(object, m_hp), 9);
    EXPECT_EQ(prototype->FindOwnCell(m_hp)->real, 7);

    // Array elements by index, and an index past the end.
    const RValue v = RValue_MakeReal(5);
    // Index 4 lies past the current length of 3, so the write grows the array, whereas the plain
    // read of index 9 below fails and sets ArrayIndexError.
    ASSERT_TRUE(Variable_SetOnObject(object, m_list, 4, &v));
    ASSERT_TRUE(Variable_GetFromObject(object, m_list, 4, &out.cell, false, false));
    EXPECT_EQ(out.cell.real, 5);
    EXPECT_FALSE(Variable_GetFromObject(object, m_list, 9, &out.cell, false, false));
    EXPECT_TRUE(ArrayIndexError.set);
    // A null object is an ordinary failure for both reads and writes: the result is false.
    EXPECT_FALSE(Variable_GetFromObject(nullptr, m_hp, kNoArrayIndex, &out.cell, false, false));
    EXPECT_FALSE(Variable_SetOnObject(nullptr, m_hp, kNoArrayIndex, &v));
}

namespace {
ZVObjectBase* g_PropertySelf = nullptr;
// Notes the object it runs for and ignores the value, so after a write nothing but g_PropertySelf
// shows that it was called.
RValue* PropertySetter(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    g_PropertySelf = Object_FromInstance(self);
    return result;
}
} // namespace

TEST_F(VariableAccess, APrototypePropertyRunsItsSetterForTheWritingObject)
{
    ZVObjectBase* object = NewStruct();
    ZVObjectBase* prototype = NewStruct();
    object->m_prototype = prototype;
    // The property lives on the prototype alone and has a setter but no getter. The write must
    // find it there before it creates an own cell on the object.
    prototype->AddAccessorProperty("hp", true, nullptr, PropertySetter, 0);
    g_PropertySelf = nullptr;
    Put(object, m_hp, 3);
    // The setter runs with the object that was written to as self, not the prototype that defines
    // the property.
    EXPECT_EQ(g_PropertySelf, object);
    EXPECT_EQ(object->FindOwnCell(m_hp), nullptr) << "no own cell shadows the property";
}

TEST_F(VariableAccess, StaticsOfTheRunningCodeBlockAreReadLast)
{
    UseServices();
    g_Statics = NewStruct();
    *g_Statics->GetOwnCell(m_hp) = RValue_MakeReal(11);
    ZVObjectBase* object = NewStruct();
    // Neither the object nor a prototype has the variable, so the read falls through to the
    // statics. The write that follows gives the object its own cell, which then hides the 11 in
    // the statics without changing it.
    EXPECT_EQ(Read(object, m_hp), 11);
    Put(object, m_hp, 12);
    EXPECT_EQ(Read(object, m_hp), 12);
    EXPECT_EQ(g_Statics->FindOwnCell(m_hp)->real, 11);
}

TEST_F(VariableAccess, BuiltinIdsGoThroughAccessorsOnInstancesOnly)
{
    UseServices();
    CInstance* instance = Spawn(100001, kParent);
    instance->m_x = 4;
    // Id 0 is "x", so the 4 comes straight from the m_x field set above, and the write of 6.5
    // lands in that field too.
    EXPECT_EQ(Read(instance, 0), 4);
    Put(instance, 0, 6.5);
    EXPECT_FLOAT_EQ(instance->m_x, 6.5f);
    EXPECT_EQ(Read(instance, 1), 100001);
    const RValue v = RValue_MakeReal(1);
    // "id" has no setter, so the write raises an error whose text ErrorOf returns.
    EXPECT_EQ(ErrorOf([&] { Variable_SetOnObject(instance, 1, kNoArrayIndex, &v); }),
              "unable to set built in variable id\n");
    {
        // Under capture the error is recorded and the call returns, which makes its false result
        // visible.
        ErrorCaptureScope capture;
        EXPECT_FALSE(Variable_SetOnObject(instance, 1, kNoArrayIndex, &v));
    }
    // A global built-in slot, and any slot on a struct, is a plain cell.
    Put(instance, 2, 3);
    // Reads back the stored 3 and not the 60 that GetFps would give, which shows that the accessor
    // was not used.
    EXPECT_EQ(Read(instance, 2), 3);
    ZVObjectBase* object = NewStruct();
    Put(object, 1, 8);
    EXPECT_EQ(Read(object, 1), 8);

    // Without the table there are no built-in variables.
    Variable_SetAccessServices(VariableAccessServices{});
    // The same write to id 1 failed while the table was installed; without it the id is an
    // ordinary cell.
    Put(instance, 1, 2);
    EXPECT_EQ(Read(instance, 1), 2);
}

// ---- Globals -------------------------------------------------------------------------------------

TEST_F(VariableAccess, GlobalsKeepTheirFlagsAndNameBuiltinFunctions)
{
    UseServices();
    const RValue v = RValue_MakeReal(10);
    Variable_SetGlobal(0, kNoArrayIndex, &v);
    RValue* cell = g_GlobalVariables->FindOwnCell(0);
    ASSERT_NE(cell, nullptr);
    // The first write creates the cell with flags 7. The test then changes the flags, because a
    // second write that reset them to 7 could not otherwise be told from one that kept them.
    EXPECT_EQ(cell->flags, 7u);
    cell->flags = PROPERTY_ENUMERABLE;
    Variable_SetGlobal(0, kNoArrayIndex, &v);
    EXPECT_EQ(cell->flags, static_cast<uint32_t>(PROPERTY_ENUMERABLE));

    RValueTemp out;
    ASSERT_TRUE(Variable_GetGlobal(0, kNoArrayIndex, &out.cell, false, false));
    EXPECT_EQ(out.cell.real, 10);
    // An indexed read for write makes it an array.
    ASSERT_TRUE(Variable_GetGlobal(1, 0, &out.cell, true, true));
    // Global 1 was never assigned. The indexed read for write turns it into an array and returns
    // the address of element 0.
    EXPECT_EQ(out.cell.Kind(), VALUE_PTR);
    EXPECT_EQ(g_GlobalVariables->FindOwnCell(1)->Kind(), VALUE_ARRAY);

    // Never assigned: unset, unless the name is a built-in function's.
    Variable_GetGlobal(Variable_GetIdByName(nullptr, "nothing"), kNoArrayIndex, &out.cell, false, false);
    // The return value is left unchecked here; what counts is that the output is unset, as
    // FindFunction does not know this name.
    EXPECT_EQ(out.cell.Kind(), VALUE_UNSET);
    ASSERT_TRUE(
        Variable_GetGlobal(Variable_GetIdByName(nullptr, "show_message"), kNoArrayIndex, &out.cell, false, false));
    ASSERT_EQ(out.cell.Kind(), VALUE_OBJECT);
    ASSERT_EQ(out.cell.obj->m_kindIndex, OBJECT_KIND_SCRIPTREF);
    // The name resolves to a script reference wrapping the native function, so a script can use a
    // built-in function as a value.
    EXPECT_EQ(static_cast<CScriptRef*>(out.cell.obj)->m_native, ShowMessage);

    // A global-variables object without slots holds nothing.
    g_GlobalVariables->m_slotCount = 0;
    // With a slot count of 0 the write is dropped and the read fails, even though global 0 was
    // assigned above.
    Variable_SetGlobal(2, kNoArrayIndex, &v);
    EXPECT_FALSE(Variable_GetGlobal(0, kNoArrayIndex, &out.cell, false, false));
    EXPECT_EQ(g_GlobalVariables->FindOwnCell(2), nullptr);
    // Puts the real slot count back before TearDown frees the object.
    g_GlobalVariables->m_slotCount = 4;
}

TEST_F(VariableAccess, ScopeChainReadsWritesAndDeletesTheFirstHolder)
{
    // The chain runs from the globals object to middle to last. Each step below puts a variable at
    // a chosen link and checks which object was read or changed.
    UseServices();
    ZVObjectBase* middle = NewStruct();
    ZVObjectBase* last = NewStruct();
    g_GlobalVariables->m_scopeLink = middle;
    middle->m_scopeLink = last;

    const RValue one = RValue_MakeReal(1);
    *last->GetOwnCell(m_hp) = RValue_MakeReal(5);
    // Differs from the 7 that a new cell gets, so the check after the write can tell kept flags
    // from fresh ones.
    last->FindOwnCell(m_hp)->flags = PROPERTY_CONFIGURABLE;
    RValueTemp out;
    ASSERT_TRUE(Variable_ScopeChainGet(m_hp, kNoArrayIndex, &out.cell));
    EXPECT_EQ(out.cell.real, 5);

    // The holder receives the write and keeps its flags; a name nobody holds goes to the head.
    Variable_ScopeChainSet(m_hp, kNoArrayIndex, &one);
    EXPECT_EQ(last->FindOwnCell(m_hp)->real, 1);
    EXPECT_EQ(last->FindOwnCell(m_hp)->flags, static_cast<uint32_t>(PROPERTY_CONFIGURABLE));
    // The write went to the holder at the end of the chain, and the head did not gain a cell that
    // would hide it.
    EXPECT_EQ(g_GlobalVariables->FindOwnCell(m_hp), nullptr);
    Variable_ScopeChainSet(m_list, kNoArrayIndex, &one);
    ASSERT_NE(g_GlobalVariables->FindOwnCell(m_list), nullptr);
    EXPECT_EQ(g_GlobalVariables->FindOwnCell(m_list)->flags, 7u);

    // Delete: a cell that is not configurable stays; a configurable one becomes unset.
    g_GlobalVariables->FindOwnCell(m_list)->flags = PROPERTY_WRITABLE;
    EXPECT_FALSE(Variable_ScopeChainDelete(m_list, kNoArrayIndex));
    // Deleting does not remove the cell from its object: it can still be found but is unset, and a
    // later chain read treats the name as missing.
    EXPECT_TRUE(Variable_ScopeChainDelete(m_hp, kNoArrayIndex));
    EXPECT_EQ(last->FindOwnCell(m_hp)->Kind(), VALUE_UNSET);
    // Deleting a name that nobody holds counts as success; false is the answer for a cell that may
    // not be deleted.
    EXPECT_TRUE(Variable_ScopeChainDelete(Variable_GetIdByName(nullptr, "nobody"), kNoArrayIndex));
    EXPECT_FALSE(Variable_ScopeChainGet(m_hp, kNoArrayIndex, &out.cell));
    EXPECT_EQ(out.cell.Kind(), VALUE_UNSET);
    // The chain read also falls back to built-in functions once no link holds the name.
    ASSERT_TRUE(Variable_ScopeChainGet(Variable_GetIdByName(nullptr, "show_message"), kNoArrayIndex, &out.cell));
    EXPECT_EQ(out.cell.Kind(), VALUE_OBJECT);

    // Accessor pairs run their getter and setter on the object that holds them.
    ZVObjectBase* pair = Object_AllocPooled(0, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
    // middle comes before last in the chain, so this pair is found before the unset cell that last
    // still has for the same variable.
    RValue* cell = middle->GetOwnCell(m_hp);
    *cell = StructValue(pair);
    ASSERT_TRUE(Variable_ScopeChainGet(m_hp, kNoArrayIndex, &out.cell));
    EXPECT_EQ(out.cell.real, 42);
    Variable_ScopeChainSet(m_hp, kNoArrayIndex, &one);
    // The setter gets the object that holds the pair, not the head of the chain where the walk
    // began.
    EXPECT_EQ(g_SetterThis, middle);
    EXPECT_EQ(g_SetterValue, 1);
    // The pair is still in place: the write called the setter instead of overwriting the cell.
    EXPECT_EQ(cell->obj, pair);

    // A cycle of scope links ends the walk instead of hanging.
    last->m_scopeLink = middle;
    // A name that nobody holds forces the walk through every link, so it is the lookup that would
    // circle between middle and last.
    EXPECT_FALSE(Variable_ScopeChainGet(Variable_GetIdByName(nullptr, "nobody"), kNoArrayIndex, &out.cell));
    // Cuts the cycle off from the globals object so that nothing after this point walks into it.
    g_GlobalVariables->m_scopeLink = nullptr;
}

// ---- Targets -------------------------------------------------------------------------------------

TEST_F(VariableAccess, TargetsFindTheFirstLiveInstance)
{
    // Six instances, one for each state a lookup has to tell apart: destroyed, deactivated, live
    // child, live parent, waiting on the change list and waiting on the activation list.
    CInstance* gone = Spawn(100001, kChild);
    CInstance* asleep = Spawn(100002, kChild);
    CInstance* child = Spawn(100003, kChild);
    CInstance* parent = Spawn(100004, kParent);
    CInstance* changed = Spawn(100005, kLoner, false);
    // Index 40 names no object, so this instance is on no object's list. Once it gets kChild as
    // its index below, the activation list is the only way to reach it by object.
    CInstance* woken = Spawn(100006, 40, false);
    gone->m_instanceFlags |= INSTANCE_DESTROYED;
    asleep->m_instanceFlags |= INSTANCE_DEACTIVATED;
    changed->m_objectIndex = kChild; // changed to obj_child this step, still on obj_loner's list
    woken->m_objectIndex = kChild;
    g_ObjectChangeList.Add(changed);
    g_ActivationList.Add(woken);
    // The hp values 1 to 6 follow the order of this list and so identify the instance found: 3 is
    // child, 5 is changed and 6 is woken.
    int32_t n = 1;
    for (CInstance* instance : {gone, asleep, child, parent, changed, woken})
        Put(instance, m_hp, n++);

    struct Case
    {
        int32_t target;
        double hp; // NaN: no instance
    };
    const Case cases[] = {
        {TARGET_ALL, 3},                         // destroyed and deactivated are skipped
        {kParent, 3},                            // the parent's list holds its child's instances
        {kChild, 3},         {100004, 4},        // by id
        {100002, 2},                             // deactivated, but not destroyed: found by id
        {100001, NAN},                           // destroyed
        {100099, NAN},                           // no such instance
        {TARGET_NOONE, NAN}, {TARGET_SELF, NAN}, // self, other and global are the callers' to resolve
        {-7, NAN},           {99, NAN},          // no such object
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const double hp = TargetRead(c.target, m_hp);
        // NaN never compares equal, so expected failures need their own branch. They must also set
        // g_VariableNoInstance, while a read that finds an instance leaves it false.
        if (std::isnan(c.hp)) {
            EXPECT_TRUE(std::isnan(hp));
            EXPECT_TRUE(g_VariableNoInstance);
        } else {
            EXPECT_EQ(hp, c.hp);
            EXPECT_FALSE(g_VariableNoInstance);
        }
    }

    // With the lists emptied but the pending ones: changed (then activated) instances whose
    // object is the target or descends from it.
    child->m_instanceFlags |= INSTANCE_DESTROYED;
    // child is destroyed and parent deactivated, so no usable instance is left on the lists of
    // obj_parent and obj_child.
    parent->m_instanceFlags |= INSTANCE_DEACTIVATED;
    // Both changed (5) and woken (6) descend from obj_parent; the 5 shows that the change list is
    // searched first.
    EXPECT_EQ(TargetRead(kParent, m_hp), 5);
    changed->m_instanceFlags |= INSTANCE_DEACTIVATED;
    // With changed deactivated too, the search goes on to the activation list and finds woken.
    EXPECT_EQ(TargetRead(kChild, m_hp), 6);
    EXPECT_TRUE(std::isnan(TargetRead(kLoner, m_hp))); // the changed ones are no longer obj_loner
    g_CurrentRoom = nullptr;
    // TARGET_ALL walks the current room, so without a room it finds nothing.
    EXPECT_TRUE(std::isnan(TargetRead(TARGET_ALL, m_hp)));
}

TEST_F(VariableAccess, CheckedReadsRaiseTheDefinedErrors)
{
    UseServices();
    CInstance* first = Spawn(100001, kParent);
    CInstance* second = Spawn(100002, kParent);
    CInstance* third = Spawn(100003, kChild);
    Spawn(100004, kChild); // has no hp: skipped by target -3
    Put(first, m_hp, 1);
    Put(second, m_hp, 2);
    Put(third, m_hp, 3);
    const RValue v = RValue_MakeReal(0);
    // Writing index 1 gives the array a length of 2, the [2] in the out-of-range messages below.
    ASSERT_TRUE(Variable_SetOnObject(first, m_list, 1, &v));

    RValueTemp out;
    // Unlike the unchecked read, which stops at the first instance (hp 1), this reads each one in
    // turn. The 3 of the third remains, because the fourth has no hp and leaves the result alone.
    ASSERT_TRUE(Variable_GetFromTargetChecked(TARGET_ALL, m_hp, kNoArrayIndex, &out.cell, false, false));
    EXPECT_EQ(out.cell.real, 3) << "the last instance read wins";
    // Here noone succeeds and gives undefined, whereas TargetRead fails for the same target.
    ASSERT_TRUE(Variable_GetFromTargetChecked(TARGET_NOONE, m_hp, kNoArrayIndex, &out.cell, false, false));
    EXPECT_EQ(out.cell.Kind(), VALUE_UNDEFINED);
    ASSERT_TRUE(Variable_GetFromTargetChecked(100002, m_hp, kNoArrayIndex, &out.cell, false, false));
    EXPECT_EQ(out.cell.real, 2);

    // Gives the error text of one checked read, with a fresh result cell per call so that no value
    // carries over between cases.
    auto checked = [&](int32_t target, int32_t id, int32_t index) {
        return ErrorOf([&] {
            RValueTemp result;
            Variable_GetFromTargetChecked(target, id, index, &result.cell, false, false);
        });
    };
    struct Case
    {
        int32_t target;
        int32_t id;
        int32_t index;
        const char* message;
    };
    // The cases cover three failures: no instance for the target, an index outside the array and a
    // variable the instance lacks. The 100000 in the texts is the id of hp, and -2147483648 is how
    // kNoArrayIndex prints. For self the text shows 100777, the id from FrameSelfId.
    const Case cases[] = {
        {kLoner, m_hp, kNoArrayIndex, "Unable to find any instance for object index '2' name 'obj_loner'"},
        {77, m_hp, kNoArrayIndex, "Unable to find any instance for object index '77' name '<undefined>'"},
        {100099, m_hp, kNoArrayIndex, "Unable to find any instance for object index '100099' name '<undefined>'"},
        {100001, m_list, 5, "Variable Index [5] out of range [2] - 100001.100001(100001,5)"},
        {100001, m_list, -1, "Variable Index [-1] out of range [2] - 100001.100001(100001,-1)"},
        {100004, m_hp, kNoArrayIndex, "Variable Get 100004 (100000, -2147483648)"},
        {TARGET_SELF, m_hp, kNoArrayIndex, "Variable Get 100777 (100000, -2147483648)"},
        {-7, m_hp, 3, "Variable Get -7 (100000, 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(checked(c.target, c.id, c.index), c.message);
        // ArrayIndexError must be cleared once its message is made, or the next failed read would
        // report an old range error.
        EXPECT_FALSE(ArrayIndexError.set) << "the reason is used once";
    }
    // Without a running frame self shows as -1; the error is only recorded under capture.
    Variable_SetAccessServices(VariableAccessServices{});
    EXPECT_EQ(checked(TARGET_SELF, m_hp, kNoArrayIndex), "Variable Get -1 (100000, -2147483648)");
    {
        ErrorCaptureScope capture;
        // The cases above may have left the flag set, so it is cleared to make sure this read is
        // what sets it.
        g_ErrorHappened = false;
        EXPECT_FALSE(Variable_GetFromTargetChecked(kLoner, m_hp, kNoArrayIndex, &out.cell, false, false));
        EXPECT_TRUE(g_ErrorHappened);
    }

    // Read for write gives the instance an own cell holding an array.
    ASSERT_TRUE(Variable_GetFromTargetChecked(100004, m_list, 0, &out.cell, true, true));
    EXPECT_EQ(out.cell.Kind(), VALUE_PTR);
    // Addressing by id changed instance 100004 alone; another instance of the same object gained
    // no cell.
    EXPECT_EQ(third->FindOwnCell(m_list), nullptr);

    // In the pending lists an object index names exactly that object, not its ancestors.
    Object_Add(3, "obj_base", -1);
    Object_Add(4, "obj_derived", 3);
    // Spawned under an index without an object and then given index 4, so only the change list
    // leads to it.
    CInstance* pending = Spawn(100010, 40, false);
    pending->m_objectIndex = 4;
    Put(pending, m_hp, 10);
    g_ObjectChangeList.Add(pending);
    ASSERT_TRUE(Variable_GetFromTargetChecked(4, m_hp, kNoArrayIndex, &out.cell, false, false));
    EXPECT_EQ(out.cell.real, 10);
    EXPECT_EQ(checked(3, m_hp, kNoArrayIndex), "Unable to find any instance for object index '3' name 'obj_base'");
    EXPECT_EQ(TargetRead(3, m_hp), 10) << "the unchecked read takes descendants";
}

// A write differs from a read in that it goes to each instance the target names, not just the
// first. The test places instances on the object lists, in the room and on the two pending lists,
// then checks which of them changed.
TEST_F(VariableAccess, WritesReachEveryNamedInstance)
{
    UseServices();
    CInstance* a = Spawn(100001, kParent);
    CInstance* b = Spawn(100002, kChild);
    CInstance* asleep = Spawn(100003, kChild);
    asleep->m_instanceFlags |= INSTANCE_DEACTIVATED;
    CInstance* changed = Spawn(100004, kLoner, false);
    changed->m_objectIndex = kChild;
    g_ObjectChangeList.Add(changed);
    CInstance* woken = Spawn(100005, kChild, false);
    // Spawn put it on the list of obj_child. It is taken off so that a write through the object
    // can reach it by the activation list alone.
    CObjectDef::RemoveInstance(woken->m_object, woken);
    g_ActivationList.Add(woken);

    Object_Add(3, "obj_empty", -1);
    const RValue v = RValue_MakeReal(8);
    // Four routes at once: a is an obj_parent, b is on the parent's list through its own object,
    // changed is on the change list and woken on the activation list. asleep is skipped because it
    // is deactivated.
    EXPECT_TRUE(Variable_SetOnTarget(kParent, m_hp, kNoArrayIndex, &v));
    for (CInstance* instance : {a, b, changed, woken})
        EXPECT_EQ(Read(instance, m_hp), 8) << instance->m_id;
    EXPECT_TRUE(std::isnan(Read(asleep, m_hp)));

    const RValue w = RValue_MakeReal(9);
    EXPECT_TRUE(Variable_SetOnTarget(TARGET_ALL, m_hp, kNoArrayIndex, &w));
    EXPECT_EQ(Read(a, m_hp), 9);
    EXPECT_EQ(Read(b, m_hp), 9);
    EXPECT_EQ(Read(changed, m_hp), 8) << "not in the room";
    // By id the instance is found although it is not in the room.
    EXPECT_TRUE(Variable_SetOnTarget(100004, m_hp, kNoArrayIndex, &w));
    EXPECT_EQ(Read(changed, m_hp), 9);

    // The result is the last object write's: a read-only built-in fails under capture.
    {
        ErrorCaptureScope capture;
        // Id 1 is the read-only "id", so the single object write fails and the target write passes
        // that result on.
        EXPECT_FALSE(Variable_SetOnTarget(100001, 1, kNoArrayIndex, &w));
    }
    EXPECT_FALSE(Variable_SetOnTarget(-7, m_hp, kNoArrayIndex, &w));

    struct Case
    {
        int32_t target;
        const char* message;
    };
    // Writes word their errors differently from checked reads: an unknown object shows as '(null)'
    // and not '<undefined>', and a missing instance id has no name part.
    const Case cases[] = {
        {3, "Unable to find any instance for object index '3' name 'obj_empty'"},
        {55, "Unable to find any instance for object index '55' name '(null)'"},
        {100099, "Unable to find any instance for object index '100099'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { Variable_SetOnTarget(c.target, m_hp, kNoArrayIndex, &w); }), c.message);
    CRoom empty;
    g_CurrentRoom = &empty;
    EXPECT_EQ(ErrorOf([&] { Variable_SetOnTarget(TARGET_ALL, m_hp, kNoArrayIndex, &w); }),
              "Unable to find any instance for object index '-3'");
    g_CurrentRoom = nullptr;
    // A missing room gives false without any error text, while a room with no instances raises the
    // error.
    EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(Variable_SetOnTarget(TARGET_ALL, m_hp, kNoArrayIndex, &w)); }), "");
    // The room named empty dies at the end of this test, so the global must stop pointing at it
    // first.
    g_CurrentRoom = m_room;
}

TEST_F(VariableAccess, SlotWritesBypassBuiltinSetters)
{
    UseServices();
    CInstance* a = Spawn(100001, kParent);
    CInstance* changed = Spawn(100002, kLoner, false);
    changed->m_objectIndex = kParent;
    g_ObjectChangeList.Add(changed);
    CInstance* woken = Spawn(100003, kChild, false);
    CObjectDef::RemoveInstance(woken->m_object, woken);
    g_ActivationList.Add(woken);

    // Slot 1 is the read-only "id": a slot write stores into the cell instead.
    const RValue v = RValue_MakeReal(5);
    // The target names a by its object and changed by its new object index. Both get a cell under
    // id 1 although Variable_SetOnTarget refuses that id.
    EXPECT_TRUE(Variable_SetSlotOnTarget(kParent, 1, kNoArrayIndex, &v));
    EXPECT_EQ(a->FindOwnCell(1)->real, 5);
    EXPECT_EQ(changed->FindOwnCell(1)->real, 5);
    EXPECT_EQ(woken->FindOwnCell(1), nullptr) << "activated instances are not written";
    // The cell and the m_id field are separate, so the instance keeps its identity after the slot
    // write.
    EXPECT_EQ(a->m_id, 100001);

    // The write through kParent passed over this instance, but its id still finds it. Index 2
    // makes an array of length 3.
    EXPECT_TRUE(Variable_SetSlotOnTarget(100003, m_hp, 2, &v));
    EXPECT_EQ(woken->FindOwnCell(m_hp)->arr->length, 3);
    EXPECT_TRUE(Variable_SetSlotOnTarget(100099, m_hp, kNoArrayIndex, &v)) << "nothing found, nothing reported";
    EXPECT_TRUE(Variable_SetSlotOnTarget(TARGET_ALL, m_list, kNoArrayIndex, &v));
    EXPECT_EQ(a->FindOwnCell(m_list)->real, 5);
    // noone is refused, unlike the unknown id above, which counts as success.
    EXPECT_FALSE(Variable_SetSlotOnTarget(TARGET_NOONE, m_hp, kNoArrayIndex, &v));
}

TEST_F(VariableAccess, ValueTargetsNameInstancesOrStructs)
{
    CInstance* a = Spawn(100001, kParent);
    Put(a, m_hp, 4);
    ZVObjectBase* object = NewStruct();
    Put(object, m_hp, 6);
    // Three number kinds holding the same instance id, then 0, the index of obj_parent, whose only
    // instance is a. All four must therefore read the hp of 4.
    const RValue targets[] = {RValue_MakeReal(100001), RValue_MakeInt32(100001), RValue_MakeInt64(100001),
                              RValue_MakeReal(0)};
    for (const RValue& target : targets) {
        RValueTemp out;
        Variable_GetFromValueTarget(&target, m_hp, kNoArrayIndex, &out.cell);
        EXPECT_EQ(out.cell.real, 4);
    }
    const RValue structTarget = StructValue(object);
    RValueTemp out;
    Variable_GetFromValueTarget(&structTarget, m_hp, kNoArrayIndex, &out.cell);
    EXPECT_EQ(out.cell.real, 6);

    // A number naming no instance (self, which the caller did not resolve, or a stale id) is
    // the run-time error, never a read through the number.
    const RValue self = RValue_MakeReal(TARGET_SELF);
    EXPECT_EQ(ErrorOf([&] { Variable_GetFromValueTarget(&self, m_hp, kNoArrayIndex, &out.cell); }),
              "Unable to find any instance for object index '-1' name '<undefined>'");
    // The boolean is converted to the number 1 and taken as the index of obj_child.
    const RValue stale = RValue_MakeBool(true); // object index 1 has no instances
    EXPECT_EQ(ErrorOf([&] { Variable_GetFromValueTarget(&stale, m_hp, kNoArrayIndex, &out.cell); }),
              "Unable to find any instance for object index '1' name 'obj_child'");
    const RValue undefined = RValue_MakeUndefined();
    // undefined is neither a number nor an object. The read has to return without an error here,
    // while the write further down reports false.
    Variable_GetFromValueTarget(&undefined, m_hp, kNoArrayIndex, &out.cell);

    const RValue v = RValue_MakeReal(7);
    EXPECT_TRUE(Variable_SetOnValueTarget(&targets[1], m_hp, kNoArrayIndex, &v));
    EXPECT_EQ(Read(a, m_hp), 7);
    EXPECT_TRUE(Variable_SetOnValueTarget(&structTarget, m_hp, kNoArrayIndex, &v));
    EXPECT_EQ(Read(object, m_hp), 7);
    EXPECT_FALSE(Variable_SetOnValueTarget(&undefined, m_hp, kNoArrayIndex, &v));
    // A new value, because both targets already hold 7 and a slot write that did nothing would go
    // unnoticed.
    const RValue nine = RValue_MakeReal(9);
    Variable_SetSlotOnValueTarget(&targets[0], m_hp, kNoArrayIndex, &nine);
    Variable_SetSlotOnValueTarget(&structTarget, m_hp, kNoArrayIndex, &nine);
    EXPECT_EQ(Read(a, m_hp), 9);
    EXPECT_EQ(Read(object, m_hp), 9);
}

TEST_F(VariableAccess, TargetNamesForMessages)
{
    CInstance* child = Spawn(100001, kChild);
    CInstance* orphan = Spawn(100002, 40); // an object index naming no object
    ZVObjectBase* script = NewStruct();
    script->m_className = "kzl_Script_Player";
    ZVObjectBase* anonymous = NewStruct();
    anonymous->m_className = "___struct___17";
    ZVObjectBase* nameless = NewStruct();
    RValue holder;
    // holder is the value that refers to the new script reference; method is the same object, used
    // to pass it as self.
    CScriptRef* method = RValue_SetNewScriptRef(&holder);
    ZVObjectBase* pair = Object_AllocPooled(0, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
    g_GlobalVariables->m_className = "Global";

    struct Case
    {
        ZVObjectBase* self;
        int32_t target;
        const char* name;
        bool noInstance;
    };
    // noInstance goes with the <unknown_object> name, not with a failed search: 100002 finds
    // orphan, but its object index 40 has no name, so the flag is set. For all and for kParent the
    // name comes from child, the first instance found.
    const Case cases[] = {
        {child, TARGET_SELF, "obj_child", false},        {script, TARGET_SELF, "Player", false},
        {anonymous, TARGET_SELF, "struct", false},       {method, TARGET_SELF, "function", false},
        {pair, TARGET_SELF, "accessor", false},          {nameless, TARGET_SELF, "<unknown_object>", true},
        {orphan, TARGET_SELF, "<unknown_object>", true}, {nullptr, TARGET_SELF, "<unknown_object>", true},
        {nullptr, TARGET_OTHER, "obj_child", false}, // other is the child below
        {nullptr, TARGET_ALL, "obj_child", false},       {nullptr, kParent, "obj_child", false},
        {nullptr, 100002, "<unknown_object>", true},     {nullptr, TARGET_NOONE, "<unknown_object>", true},
        {nullptr, TARGET_GLOBAL, "Global", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that the flag checked below was set by this call.
        g_VariableNoInstance = false;
        EXPECT_STREQ(Variable_TargetName(Object_AsInstance(c.self), child, c.target), c.name);
        EXPECT_EQ(g_VariableNoInstance, c.noInstance);
    }
}

// ---- Globals in a saved game ---------------------------------------------------------------------

class SavedGlobals : public VariableAccess
{
protected:
    // Makes one global of each sort: 0 is a string, 1 an array of length 3 with only element 2
    // written, and 2 is never assigned. It also marks variable 100005 as a global variable.
    void Fill()
    {
        RValue text;
        RValue_InitString(&text, "hero");
        text.flags = 0;
        Variable_SetGlobal(0, kNoArrayIndex, &text);
        // The global keeps its own hold on the text, so freeing this value leaves "hero" readable,
        // as the tests check later.
        RValue_Free(&text);
        const RValue three = RValue_MakeReal(3);
        Variable_SetGlobal(1, 2, &three);
        Variable_SetGlobalVar(100005, true);
    }

    // A save with the given values and flag bytes written by hand.
    static void WriteSave(CByteStream* buffer, const std::vector<double>& values, int32_t flagCount)
    {
        // The layout is a count, the values, a flag count and one s32 per flag. A real takes 12
        // bytes, so three values and 16 flags make 4 + 36 + 4 + 64 = 108 bytes.
        buffer->WriteInt32(static_cast<int32_t>(values.size()));
        for (double value : values) {
            const RValue v = RValue_MakeReal(value);
            RValue_WriteToBuffer(&v, buffer);
        }
        buffer->WriteInt32(flagCount);
        // Flag i belongs to variable id 100000 + i, so the one flag set here is seen as 100003.
        for (int32_t i = 0; i < flagCount; ++i)
            buffer->WriteInt32(i == 3 ? 1 : 0);
    }

    // NaN stands for a missing cell or one that holds no real, so comparing it with an expected
    // number fails.
    static double Global(int32_t index)
    {
        const RValue* cell = g_GlobalVariables->FindOwnCell(index);
        return cell != nullptr && cell->Kind() == VALUE_REAL ? cell->real : std::nan("");
    }
};

TEST_F(SavedGlobals, RoundTrip)
{
    Fill();
    CByteStream buffer;
    Variable_WriteGlobals(&buffer);
    const int32_t size = buffer.GetPosition();
    EXPECT_EQ(size % 4, 1) << "the string's terminator is the only odd byte";

    // Change everything, then read the save back.
    const RValue zero = RValue_MakeReal(0);
    // Global 2 is assigned as well, although the save has it as never assigned, so that the read
    // must actively reset it.
    for (int32_t i = 0; i < 3; ++i)
        Variable_SetGlobal(i, kNoArrayIndex, &zero);
    Variable_SetGlobalVar(100005, false);
    buffer.Seek(0, 0);
    ASSERT_TRUE(Variable_ReadGlobals(&buffer));
    // The read has to end exactly where the write did, otherwise whatever follows the globals in a
    // stream would be read from the wrong place.
    EXPECT_EQ(buffer.GetPosition(), size);
    EXPECT_STREQ(RValue_GetStringText(g_GlobalVariables->FindOwnCell(0)), "hero");
    const RValue* array = g_GlobalVariables->FindOwnCell(1);
    ASSERT_EQ(array->Kind(), VALUE_ARRAY);
    ASSERT_EQ(array->arr->length, 3);
    EXPECT_EQ(array->arr->elements[2].real, 3);
    EXPECT_EQ(g_GlobalVariables->FindOwnCell(2)->Kind(), VALUE_UNSET) << "never assigned";
    EXPECT_TRUE(Variable_IsGlobalVar(100005));
    EXPECT_FALSE(Variable_IsGlobalVar(100004));
}

TEST_F(SavedGlobals, OtherCountsReadWhatTheGameHas)
{
    // A save with fewer globals: the missing ones are left never assigned.
    const RValue nine = RValue_MakeReal(9);
    // Gives global 2 a value that the two-value save below must clear instead of leaving it in
    // place.
    Variable_SetGlobal(2, kNoArrayIndex, &nine);
    {
        CByteStream buffer;
        WriteSave(&buffer, {1, 2}, 8);
        const int32_t end = buffer.GetPosition();
        buffer.Seek(0, 0);
        // The notice about the changed format goes to standard output, so that is captured to
        // check the text.
        COutputCapture capture(STDOUT_FILENO);
        ASSERT_TRUE(Variable_ReadGlobals(&buffer));
        EXPECT_NE(capture.Finish().find("Save game format has changed"), std::string::npos);
        EXPECT_EQ(buffer.GetPosition(), end);
    }
    EXPECT_EQ(Global(0), 1);
    EXPECT_EQ(Global(1), 2);
    EXPECT_EQ(g_GlobalVariables->FindOwnCell(2)->Kind(), VALUE_UNSET);
    EXPECT_TRUE(Variable_IsGlobalVar(100003));
    // Eight flags cover 100000 to 100007, and an id past the array counts as not set.
    EXPECT_FALSE(Variable_IsGlobalVar(100008)) << "the flag array is as long as the save's";

    // A save with more: the extra values are read past, and the flags after them still read.
    {
        CByteStream buffer;
        // The game has three globals, so 4, 5 and 6 are stored while 7 and 8 are read and dropped.
        // Skipping them without reading would make the flag count come from the middle of a value.
        WriteSave(&buffer, {4, 5, 6, 7, 8}, 10000);
        const int32_t end = buffer.GetPosition();
        buffer.Seek(0, 0);
        COutputCapture capture(STDOUT_FILENO);
        ASSERT_TRUE(Variable_ReadGlobals(&buffer));
        capture.Finish();
        EXPECT_EQ(buffer.GetPosition(), end);
    }
    EXPECT_EQ(Global(0), 4);
    EXPECT_EQ(Global(2), 6);
    EXPECT_TRUE(Variable_IsGlobalVar(100003));
    EXPECT_FALSE(Variable_IsGlobalVar(100004));

    // No flags at all.
    {
        CByteStream buffer;
        WriteSave(&buffer, {1, 2, 3}, 0);
        buffer.Seek(0, 0);
        ASSERT_TRUE(Variable_ReadGlobals(&buffer));
    }
    // The previous save had set this flag, so an empty flag array must replace the old one and not
    // leave it standing.
    EXPECT_FALSE(Variable_IsGlobalVar(100003));
}

// Loading is all or nothing. The flags follow the values in the stream, so a save cut in its flags
// has three good values that still must not be applied.
TEST_F(SavedGlobals, DamagedSavesChangeNothing)
{
    Fill();
    CByteStream good;
    WriteSave(&good, {1, 2, 3}, 16);
    const int32_t size = good.GetPosition();

    // One way to damage the good save: either keep only its first bytes or overwrite one s32 in
    // it.
    struct Case
    {
        const char* what;
        int32_t cut;     // bytes kept of the good save (-1: all)
        int32_t patchAt; // byte offset of an s32 to overwrite (-1: none)
        int32_t patchValue;
    };
    // The offsets follow from the layout: the count is at 0, the values start at 4, 16 and 28, and
    // the flag count is at 40. A flag count of 0x40000000 times 4 bytes is 2^32, which becomes 0
    // in 32-bit arithmetic, so a size check done that way would let it through.
    const Case cases[] = {
        {"empty", 0, -1, 0},
        {"cut in the count", 2, -1, 0},
        {"cut in a value", 10, -1, 0},
        {"cut before the flags", 3 * 12 + 4, -1, 0},
        {"cut in the flags", size - 6, -1, 0},
        {"negative count", -1, 0, -1},
        {"huge count", -1, 0, 0x7FFFFFFF},
        {"negative flag count", -1, 40, -5},
        {"huge flag count", -1, 40, 0x40000000},
        {"bad value kind", -1, 4 + 12, 2}, // an array whose length runs past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t length = c.cut >= 0 ? c.cut : size;
        std::vector<uint8_t> bytes(good.GetBuffer(), good.GetBuffer() + length);
        if (c.patchAt >= 0)
            std::memcpy(bytes.data() + c.patchAt, &c.patchValue, 4);
        // Offset 16 is where the second value starts, with its kind. As an array, its next s32 at
        // offset 20 is the length, set here to 1048576 elements when only 84 bytes follow.
        if (c.patchAt == 16) {
            const int32_t hugeLength = 1 << 20;
            std::memcpy(bytes.data() + 20, &hugeLength, 4);
        }
        // An empty vector may have no storage, so the empty case passes null with size 0.
        CByteStream buffer(bytes.empty() ? nullptr : bytes.data(), static_cast<int64_t>(bytes.size()));
        COutputCapture capture(STDOUT_FILENO);
        EXPECT_FALSE(Variable_ReadGlobals(&buffer));
        capture.Finish();
        // The state from Fill must survive every case, as it is not refilled inside the loop.
        // 100003 is the flag the damaged save carries, so seeing it set would mean that part of
        // the save was applied.
        EXPECT_STREQ(RValue_GetStringText(g_GlobalVariables->FindOwnCell(0)), "hero");
        EXPECT_EQ(g_GlobalVariables->FindOwnCell(1)->Kind(), VALUE_ARRAY);
        EXPECT_TRUE(Variable_IsGlobalVar(100005));
        EXPECT_FALSE(Variable_IsGlobalVar(100003));
    }
}

} // namespace
