/*
 * Checks the object kinds of the object model through their public calls: pooled structs, named
 * property maps, accessor properties, weak references, native methods, object containers, shared
 * prototypes and struct printing. The tests run on the ObjectTest fixture, which frees what is
 * still in the object table when a test ends, so many objects here are made and never freed by
 * hand. The accessor tests share one log, filled by a getter and a setter, and read it back to see
 * which object an accessor ran on and with which index. Ownership is checked through reference
 * counts, pool counts and list lengths, taken before and after a step.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Code/ObjectPropertyMap.h"
#include "ObjectTestSupport.h"

namespace {

// A value without string text gives "" here, because building a std::string from a null pointer is
// undefined.
std::string TextOf(const RValue& value)
{
    const char* text = RValue_GetStringText(&value);
    return text != nullptr ? text : "";
}

// ---------------------------------------------------------------------------------------------
// Pools and named properties

TEST_F(ObjectTest, PooledObjectsComeBackReset)
{
    // Allocated without slots, then given a property, a class name, a prototype and other flags,
    // so that every reset checked after reuse has something to undo.
    ZVObjectBase* object = Object_AllocPooled(4, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    object->AddString("name", "text", 7);
    object->m_className = "Thing";
    object->m_prototype = ObjectModel_RootObject();
    object->m_flags = OBJECT_CONSTRUCTOR;
    // Counted after the allocation, so the Free below must raise it by exactly one.
    const int32_t pooled = ObjectPool_Count(OBJECT_KIND_STRUCT);

    object->Free();
    // The object can still be read here because a freed struct goes to the pool and is not
    // deleted. The index -1 says it has left the object table, which also keeps the fixture from
    // freeing it a second time.
    EXPECT_EQ(object->m_tableIndex, -1);
    ASSERT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), pooled + 1);

    ZVObjectBase* reused = Object_AllocPooled(6, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    // The checks that follow prove a reset only if this is the same memory; a brand new object
    // would pass them without showing anything.
    ASSERT_EQ(reused, object);
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), pooled);
    EXPECT_GE(reused->m_tableIndex, 0);
    EXPECT_EQ(GC_ObjectAt(reused->m_tableIndex), reused);
    EXPECT_EQ(reused->m_className, nullptr);
    EXPECT_EQ(reused->m_prototype, nullptr);
    EXPECT_EQ(reused->m_flags, static_cast<uint32_t>(OBJECT_EXTENSIBLE));
    EXPECT_EQ(reused->m_defaultKind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(reused->FindOwnCell(Variable_LookupId("name")), nullptr);
    // A released object had no slot array: a new zero-filled one is made.
    ASSERT_NE(reused->m_slots, nullptr);
    EXPECT_EQ(reused->m_slotCount, 6);
    EXPECT_EQ(reused->m_slotCapacity, 6);
    // A zero-filled slot has the kind VALUE_REAL. The VALUE_UNDEFINED asked for is recorded in
    // m_defaultKind but not written into the slots on this path, unlike the accessor object below,
    // whose slots do get their kind.
    EXPECT_EQ(reused->SlotAt(5)->Kind(), VALUE_REAL);
    EXPECT_EQ(reused->SlotAt(5), &reused->m_slots[5]);

    // A fresh object with another default kind gives its slots that kind.
    ZVObjectBase* typed = Object_AllocPooled(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, true);
    EXPECT_EQ(typed->m_kindIndex, OBJECT_KIND_ACCESSOR);
    EXPECT_EQ(typed->m_slots[1].Kind(), VALUE_UNSET);
}

TEST_F(ObjectTest, OnlyPlainObjectsArePooledAndTheArrayStoreIsNoInstance)
{
    const int32_t structs = ObjectPool_Count(OBJECT_KIND_STRUCT);
    const int32_t stores = ObjectPool_Count(OBJECT_KIND_ARRAY_STORE);

    // The element store of the object model's arrays: its own kind, freed with its cells.
    ZVObjectBase* store = Object_AllocPooled(3, VALUE_UNDEFINED, OBJECT_KIND_ARRAY_STORE, true);
    EXPECT_NE(store->m_kindIndex, OBJECT_KIND_INSTANCE);
    // Gives the store a string to release, so that freeing it has to clean up its cells as well as
    // its own memory.
    RValue_InitString(&store->m_slots[0], "element");
    store->Free(); // deleted: the sanitizer build reports a leaked string or store
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_ARRAY_STORE), stores);

    // A subclass is deleted even when its kind is a pooled one.
    CScriptRef* method = ScriptRef_NewNative(Method_ToString, 0, false);
    method->Free();
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_SCRIPTREF), 0);
    // The method must not land in the struct pool either, so that count still equals the one taken
    // at the start.
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), structs);

    NewStruct()->Free();
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), structs + 1);
    ObjectPool_FreeAll();
    EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 0);
}

TEST_F(ObjectTest, NamedAddsAndLookups)
{
    ZVObjectBase* object = NewStruct();
    ZVObjectBase* other = NewStruct();
    RValue copied;
    RValue_InitString(&copied, "copied");
    copied.flags = 0;

    object->AddString("s", "text", 1);
    object->AddRValue("v", &copied, 2);
    object->AddInt("i", 12, 3);
    object->AddReal("r", 2.5, 4);
    object->AddObject("o", other, 5);
    // The flag argument joins PROPERTY_OWNED_POINTER with 1, and only the 1 may reach the cell.
    // The pointer is to a local variable, which the object must not release.
    object->AddPointer("p", &copied, PROPERTY_OWNED_POINTER | 1);
    object->AddBool("b", true, 6);
    // Adding under a name already in use replaces the flags along with the value: "s" goes from 1
    // to 7.
    object->AddString("s", "replaced", 7); // the old string is released

    EXPECT_EQ(TextOf(*object->GetOwnCellByName("s")), "replaced");
    EXPECT_EQ(object->GetOwnCellByName("s")->flags, 7u);
    // The local value and the cell "v" hold the same string, so its count is 2 and no text was
    // duplicated.
    EXPECT_EQ(copied.str->refCount, 2);
    // AddInt stores its number as a real, so 12 is read back as 12.0. A bool also keeps its number
    // in the real field, as 1.0, but with its own kind.
    EXPECT_EQ(object->GetOwnCellByName("i")->real, 12.0);
    EXPECT_EQ(object->GetOwnCellByName("r")->real, 2.5);
    EXPECT_EQ(object->GetOwnCellByName("o")->obj, other);
    EXPECT_EQ(object->GetOwnCellByName("p")->flags, 1u); // never owned
    EXPECT_EQ(object->GetOwnCellByName("b")->Kind(), VALUE_BOOL);
    EXPECT_EQ(object->GetOwnCellByName("b")->real, 1.0);
    EXPECT_TRUE(object->HasOwnProperty("b"));
    EXPECT_FALSE(other->HasOwnProperty("b"));
    EXPECT_EQ(object->GetOwnCellByName("never registered"), nullptr);
    EXPECT_FALSE(object->HasOwnProperty("never registered"));

    // Not extensible: nothing changes and nothing is added.
    object->m_flags &= ~static_cast<uint32_t>(OBJECT_EXTENSIBLE);
    // "r" already exists, yet the write is refused as well: clearing the flag blocks changes to
    // existing properties and not just new names.
    object->AddReal("r", 9.0, 0);
    object->AddRValue("v2", &copied, 0);
    object->AddString("s2", "x", 0);
    EXPECT_EQ(object->GetOwnCellByName("r")->real, 2.5);
    EXPECT_FALSE(object->HasOwnProperty("v2"));
    EXPECT_FALSE(object->HasOwnProperty("s2"));
    // Gives up only the local reference; the cell "v" holds the other one until its object is
    // freed.
    RValue_Free(&copied);
}

TEST_F(ObjectTest, PropertyMapWalkAndCopy)
{
    ZVObjectBase* source = NewStruct();
    source->AddString("a", "shared", 7);
    source->AddReal("b", 1.0, 0);
    source->AddReal("c", 2.0, 0);
    ObjectPropertyMap* map = source->m_properties;

    // The cursor starts at 0 and is moved on by each NextEntry call, which returns null after the
    // last entry. The walk must visit entries in the same order as GetNth counts them.
    int32_t cursor = 0;
    int32_t id = 0;
    int32_t walked = 0;
    while (ObjectPropertyMap_NextEntry(map, &cursor, &id) != nullptr) {
        int32_t nthId = -1;
        ASSERT_NE(ObjectPropertyMap_GetNth(map, walked, &nthId), nullptr);
        EXPECT_EQ(nthId, id);
        ++walked;
    }
    EXPECT_EQ(walked, 3);
    // With three entries the valid positions are 0 to 2, so 3 and -1 both give null.
    EXPECT_EQ(ObjectPropertyMap_GetNth(map, 3, &id), nullptr);
    EXPECT_EQ(ObjectPropertyMap_GetNth(map, -1, &id), nullptr);
    EXPECT_EQ(PropertyMap_FindIndex(map, Variable_LookupId("zzz")), -1);

    ZVObjectBase* dest = NewStruct();
    dest->AddReal("old", 1.0, 0);
    // The copy replaces the whole content of the destination, so "old" disappears. Cells are
    // separate, but strings are shared: the text of "a" ends with a count of 2.
    ObjectPropertyMap::CopyFrom(dest, source);
    EXPECT_FALSE(dest->HasOwnProperty("old"));
    RValue* a = dest->GetOwnCellByName("a");
    EXPECT_NE(a, source->GetOwnCellByName("a"));
    EXPECT_EQ(a->str, source->GetOwnCellByName("a")->str);
    EXPECT_EQ(a->str->refCount, 2);
    EXPECT_EQ(a->flags, 7u);
    EXPECT_EQ(dest->GetOwnCellByName("c")->real, 2.0);
}

// ---------------------------------------------------------------------------------------------
// Property objects

struct AccessorLog
{
    ZVObjectBase* self = nullptr;
    int64_t index = 0;
    double stored = 0.0;
    // Raised by the getter and the setter alike, so 0 proves that neither ran.
    int calls = 0;
};
// Outlives a single test, so each test that reads it first assigns an empty log.
AccessorLog g_log;

// The one argument is the index. It is read as a full 64-bit integer, so that the way a negative
// index was widened stays visible.
RValue* LogGetter(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args)
{
    EXPECT_EQ(self, other);
    EXPECT_EQ(argc, 1);
    g_log.self = Object_FromInstance(self);
    g_log.index = args[0]->v64;
    ++g_log.calls;
    *result = RValue_MakeReal(123.0);
    return result;
}

// The value comes first and the index second, so the index is in args[1] here but in args[0] for
// the getter. The result is returned as it came in.
RValue* LogSetter(CInstance* self, CInstance* /*other*/, RValue* result, int32_t argc, RValue** args)
{
    EXPECT_EQ(argc, 1);
    g_log.self = Object_FromInstance(self);
    g_log.stored = args[0]->real;
    g_log.index = args[1]->v64;
    ++g_log.calls;
    return result;
}

TEST_F(ObjectTest, PropertyAccessorsRunOnReadAndWrite)
{
    g_log = {};
    ZVObjectBase* object = NewStruct();
    // The second argument chooses the self: false ties the accessors to this object, true runs
    // them on whichever object does the access.
    object->AddAccessorProperty("bound", false, LogGetter, LogSetter, 0);
    object->AddAccessorProperty("free", true, LogGetter, LogSetter, 0);
    RValue* bound = object->GetOwnCellByName("bound");
    ASSERT_TRUE(Value_IsPropertyCell(bound));
    EXPECT_EQ(bound->obj->m_className, std::string("Property"));

    // Bound: the accessors run on the object whatever self reads; the whole-value read passes
    // the no-index marker sign-extended.
    ZVObjectBase* reader = NewStruct();
    RValue out = Unset();
    ASSERT_TRUE(Array_GetElement(&out, bound, reader, kNoArrayIndex, false, false));
    EXPECT_EQ(out.real, 123.0);
    EXPECT_EQ(g_log.self, object);
    // The marker is the smallest 32-bit integer. Widened with its sign it stays -2147483648;
    // widened without it, the getter would see 2147483648.
    EXPECT_EQ(g_log.index, -2147483648LL);

    // Unbound: they run on the reading self; an index is passed through.
    RValue* unbound = object->GetOwnCellByName("free");
    ASSERT_TRUE(Array_GetElement(&out, unbound, reader, 3, false, false)); // no "not an array" error
    EXPECT_EQ(g_log.self, reader);
    EXPECT_EQ(g_log.index, 3);

    RValue v = RValue_MakeReal(8.0);
    // The write goes to the setter, which receives 8.0. Storing the value in the cell instead
    // would destroy the property.
    Array_SetElement(unbound, &v, reader, kNoArrayIndex);
    EXPECT_EQ(g_log.stored, 8.0);
    EXPECT_EQ(g_log.self, reader);
    EXPECT_TRUE(Value_IsPropertyCell(unbound)); // the cell itself is unchanged
}

TEST_F(ObjectTest, PropertyErrors)
{
    g_log = {};
    ZVObjectBase* object = NewStruct();
    // With neither accessor present, reading and writing both fail, each with its own message.
    object->AddAccessorProperty("readonly", true, nullptr, nullptr, 0);
    object->AddAccessorProperty("unbound", true, LogGetter, LogSetter, 0);
    RValue* readonly = object->GetOwnCellByName("readonly");
    RValue* unbound = object->GetOwnCellByName("unbound");
    RValue out = Unset();
    RValue v = RValue_MakeReal(1.0);

    EXPECT_EQ(ErrorOf([&] { Value_ReadCell(&out, readonly, object, kNoArrayIndex); }), "Unable to get property");
    EXPECT_EQ(ErrorOf([&] { Value_AssignCell(readonly, &v, object, kNoArrayIndex); }), "Unable to set property");
    EXPECT_TRUE(Value_IsPropertyCell(readonly));
    // An unbound property takes its self from the caller, so a null self leaves it no object to
    // run on, even though both accessors exist.
    EXPECT_EQ(ErrorOf([&] { Value_ReadCell(&out, unbound, nullptr, kNoArrayIndex); }),
              "Dynamically bound property called with NULL self");
    EXPECT_EQ(ErrorOf([&] { Value_AssignCell(unbound, &v, nullptr, kNoArrayIndex); }),
              "Dynamically bound property called with NULL self");

    // With error capture the access returns without calling anything.
    ErrorCaptureScope capture;
    Value_ReadCell(&out, unbound, nullptr, kNoArrayIndex);
    Value_AssignCell(unbound, &v, nullptr, kNoArrayIndex);
    // The log was cleared at the top of the test, so this covers the raised errors above as well
    // as the captured ones.
    EXPECT_EQ(g_log.calls, 0);
    EXPECT_EQ(out.Kind(), VALUE_UNSET);
}

// ---------------------------------------------------------------------------------------------
// Weak references

TEST_F(ObjectTest, WeakReferenceReadsAsDeadAfterItsTargetIsFreed)
{
    ZVObjectBase* target = NewStruct();
    CWeakRef* weak = WeakRef_New(target);
    EXPECT_EQ(weak->m_className, std::string("WeakRef"));
    EXPECT_EQ(weak->m_prototype, ObjectModel_RootObject());
    // Making a weak reference also lists it in the target, which is how freeing the target can
    // reach the reference and clear it.
    ASSERT_EQ(target->m_weakRefCount, 1);

    RValue* ref = weak->GetOwnCellByName("ref");
    ASSERT_NE(ref, nullptr);
    RValue out = Unset();
    // Self is null in these reads, which an unbound property would reject; "ref" works because it
    // runs on the weak reference itself.
    ASSERT_TRUE(Array_GetElement(&out, ref, nullptr, kNoArrayIndex, false, false));
    EXPECT_EQ(out.Kind(), VALUE_OBJECT);
    EXPECT_EQ(out.obj, target);
    // Only the no-index marker yields the target; a real index, even 0, is an error.
    EXPECT_EQ(ErrorOf([&] { Array_GetElement(&out, ref, nullptr, 0, false, false); }),
              "trying to index a property which is not an array");

    target->Free();
    EXPECT_EQ(weak->Target(), nullptr);
    ASSERT_TRUE(Array_GetElement(&out, ref, nullptr, kNoArrayIndex, false, false));
    EXPECT_EQ(out.Kind(), VALUE_PTR); // a null pointer, not undefined
    EXPECT_EQ(out.ptr, nullptr);
}

TEST_F(ObjectTest, AFreedWeakReferenceLeavesItsTargetsList)
{
    ZVObjectBase* target = NewStruct();
    CWeakRef* first = WeakRef_New(target);
    CWeakRef* second = WeakRef_New(target);
    target->AddWeakRef(second); // listed once
    ASSERT_EQ(target->m_weakRefCount, 2);

    first->Free();
    // The remaining entry moves to the front, so the list has no gap where the first reference
    // was.
    ASSERT_EQ(target->m_weakRefCount, 1);
    EXPECT_EQ(target->m_weakRefs[0], second);

    // Retargeting leaves the old target's list too.
    ZVObjectBase* next = NewStruct();
    second->SetTarget(next);
    // Repeating this call would change nothing, since the list keeps one entry for each reference.
    next->AddWeakRef(second);
    EXPECT_EQ(target->m_weakRefCount, 0);
    second->Free();
    EXPECT_EQ(next->m_weakRefCount, 0);
    next->Free(); // would touch the dead weak reference if it were still listed
}

// ---------------------------------------------------------------------------------------------
// Methods, containers and shared objects

TEST_F(ObjectTest, MethodText)
{
    // The 2 becomes the "length" property and the true sets OBJECT_CONSTRUCTOR.
    CScriptRef* method = ScriptRef_NewNative(Method_ToString, 2, true);
    EXPECT_EQ(method->m_kindIndex, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(method->m_capturedScope.Kind(), VALUE_UNSET);
    EXPECT_EQ(method->m_boundSelf.Kind(), VALUE_UNSET);
    EXPECT_NE(method->m_flags & OBJECT_CONSTRUCTOR, 0u);
    EXPECT_EQ(method->GetOwnCellByName("length")->real, 2.0);

    RValue result = Unset();
    Method_ToString(&result, Object_AsInstance(method), nullptr, 0, nullptr);
    EXPECT_EQ(TextOf(result), "function");
    // Without a name the text is just "function"; with one, a space and the name follow.
    method->m_name = "kzl_Script_move";
    Method_ToString(&result, Object_AsInstance(method), nullptr, 0, nullptr);
    EXPECT_EQ(TextOf(result), "function kzl_Script_move");
    RValue_Free(&result);
}

TEST_F(ObjectTest, ContainerSetInsertsOnceAndShrinks)
{
    auto* container = new GCObjectContainer();
    EXPECT_EQ(container->m_kindIndex, OBJECT_KIND_CONTAINER);
    ZVObjectBase* objects[40];
    for (ZVObjectBase*& object : objects) {
        object = NewStruct();
        // Inserted twice on purpose: the count must be 40, not 80.
        container->Insert(object);
        container->Insert(object);
    }
    EXPECT_EQ(container->Count(), 40);
    const int32_t grown = container->Objects()->Capacity();
    // Leaves only the last two objects, so the capacity must drop to 8 from what 40 entries
    // needed.
    for (int32_t i = 0; i < 38; ++i)
        EXPECT_TRUE(container->Remove(objects[i]));
    EXPECT_FALSE(container->Remove(objects[0]));
    EXPECT_LT(container->Objects()->Capacity(), grown);
    EXPECT_EQ(container->Objects()->Capacity(), 8);
    EXPECT_TRUE(container->Contains(objects[39]));
    EXPECT_FALSE(container->Contains(objects[0]));
}

TEST_F(ObjectTest, RootsAndSharedPrototypes)
{
    auto* root = new GCObjectContainer();
    // Set before the prototype is made, because Object_NewPrototype adds its object to the current
    // root container.
    GC_SetRootContainer(root);
    ZVObjectBase* statics = Object_NewPrototype();
    EXPECT_TRUE(root->Contains(statics));
    EXPECT_EQ(statics->m_className, std::string("[[Method]]"));
    RValue* toString = statics->GetOwnCellByName("toString");
    ASSERT_EQ(toString->Kind(), VALUE_OBJECT);
    EXPECT_EQ(toString->flags, 6u);
    EXPECT_EQ(static_cast<CScriptRef*>(toString->obj)->m_native, &Struct_DefaultToString);

    static const BuiltinClassAccessor accessors[] = {{"width", LogGetter, LogSetter}};
    // Starts as null, so the first init call makes the prototype and stores it here. The second
    // call finds it set and reuses it, which is why both objects end with the same prototype.
    ZVObjectBase* shared = nullptr;
    ZVObjectBase* first = NewStruct();
    ZVObjectBase* second = NewStruct();
    Object_InitBuiltinClass(first, &shared, "Curve", "[[Curve]]", accessors, 1);
    Object_InitBuiltinClass(second, &shared, "Curve", "[[Curve]]", accessors, 1);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(root->Contains(shared));
    EXPECT_EQ(first->m_prototype, shared);
    EXPECT_EQ(second->m_prototype, shared);
    EXPECT_EQ(first->m_className, std::string("Curve"));
    EXPECT_EQ(shared->m_className, std::string("[[Curve]]"));

    // The accessor is found one prototype level up and runs on the reading object.
    g_log = {};
    // GetCell follows the prototype chain, while FindOwnCell looks only at the object itself and
    // must find nothing.
    RValue* width = second->GetCell(Variable_LookupId("width"));
    EXPECT_EQ(second->FindOwnCell(Variable_LookupId("width")), nullptr);
    RValue out = Unset();
    Value_ReadCell(&out, width, second, kNoArrayIndex);
    EXPECT_EQ(g_log.self, second);

    GC_RemoveRoot(statics);
    EXPECT_FALSE(root->Contains(statics));
    // The root container is global state, so it is cleared to keep later prototypes from being
    // added to this test's container.
    GC_SetRootContainer(nullptr);
}

TEST_F(ObjectTest, StructTextForms)
{
    RValue result = Unset();
    // Every print writes into the same result value, which is released once at the end of the
    // test.
    auto print = [&](ZVObjectBase* object, bool withPrototypes) {
        if (withPrototypes)
            Struct_ToStringWithPrototypes(&result, Object_AsInstance(object), nullptr, 0, nullptr);
        else
            Struct_DefaultToString(&result, Object_AsInstance(object), nullptr, 0, nullptr);
        return TextOf(result);
    };

    ZVObjectBase* empty = NewStruct();
    // The braces each bring their own space, so an empty struct shows two spaces between them.
    EXPECT_EQ(print(empty, true), "{  }");
    ZVObjectBase* emptyParent = NewStruct();
    empty->m_prototype = emptyParent;
    EXPECT_EQ(print(empty, true), "{ ,  }"); // the separator comes with every prototype
    EXPECT_EQ(print(empty, false), "{  }");

    ZVObjectBase* child = NewStruct();
    ZVObjectBase* parent = NewStruct();
    child->m_prototype = parent;
    child->AddReal("x", 1.0, 7);
    *child->ValueByName("unset") = Unset(); // skipped
    parent->AddString("label", "p", 7);
    // The child's "x : 1" comes first, then ", ", then the parent's "label : p". Whole reals print
    // without decimals.
    EXPECT_EQ(print(child, true), "{ x : 1, label : p }");
    EXPECT_EQ(print(child, false), "{ x : 1 }");

    ZVObjectBase* single = NewStruct();
    *single->ValueByName("u") = RValue_MakeUndefined();
    // An undefined member is printed, unlike an unset one, which is left out.
    EXPECT_EQ(print(single, false), "{ u : undefined }");

    // A struct that holds itself is recursive; a member printed earlier is not.
    ZVObjectBase* loop = NewStruct();
    loop->AddObject("me", loop, 7);
    EXPECT_EQ(print(loop, false), "{ me : \"Warning: recursive struct found\" }");
    ZVObjectBase* holder = NewStruct();
    holder->AddObject("inner", child, 7);
    // A member struct prints through its own "toString"; without a callable one, nothing.
    EXPECT_EQ(print(holder, false), "{ inner :  }");

    // An accessor member prints its getter's value, read with the printed struct as self.
    g_log = {};
    ZVObjectBase* accessor = NewStruct();
    accessor->AddAccessorProperty("a", true, LogGetter, nullptr, 0);
    // The getter returns 123.0, and it is that value that is printed, not the property object held
    // in the cell.
    EXPECT_EQ(print(accessor, false), "{ a : 123 }");
    EXPECT_EQ(g_log.self, accessor);

    RValue_Free(&result);
}

} // namespace
