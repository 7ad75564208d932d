#pragma once
// A fixture for tests that make objects: a fresh variable name table, the shared root object and
// the instance prototype made before the test starts, and at the end every object the test
// registered is freed and the pools emptied, so the sanitizer builds see no leak.

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Object.h"
#include "Code/Object.h"
#include "Code/Object_Kinds.h"

class ObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Variable_InitTables(0, 4);
        g_CurrentArrayOwner = 1;
        ArrayIndexError_Clear();
        for (int32_t i = 0; i < 1 << 16; ++i) {
            if (ZVObjectBase* object = GC_ObjectAt(i))
                m_before.insert(object);
        }
        // After the snapshot: shared objects made here go with the case.
        ObjectModel_RootObject();
        Object_InstancePrototype();
    }

    void TearDown() override
    {
        // As the collector does with a set of dead objects: first every content is released
        // (releasing an array value touches the array's count), then the objects are freed.
        const bool rootMadeHere = m_before.count(ObjectModel_RootObject()) == 0;
        std::vector<ZVObjectBase*> made;
        for (int32_t i = 0; i < 1 << 16; ++i) {
            ZVObjectBase* object = GC_ObjectAt(i);
            if (object != nullptr && m_before.count(object) == 0)
                made.push_back(object);
        }
        for (ZVObjectBase* object : made) {
            if (object->m_kindIndex == OBJECT_KIND_ARRAY)
                Array_Resize(static_cast<RefDynamicArrayOfRValue*>(object), 0);
            else
                object->ReleaseContents();
        }
        for (ZVObjectBase* object : made)
            object->Free();
        if (rootMadeHere)
            ObjectModel_ResetShared();
        ObjectPool_FreeAll();
        Variable_FreeTables();
        g_CurrentArrayOwner = 0;
        g_ArrayWriteContainer = nullptr;
        ArrayIndexError_Clear();
    }

    static RValue Unset()
    {
        RValue v;
        RValue_InitUnset(&v);
        return v;
    }

    static RValue StructValue(ZVObjectBase* object)
    {
        RValue v;
        v.obj = object;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }

    static ZVObjectBase* NewStruct()
    {
        RValue holder;
        return RValue_SetNewStruct(&holder);
    }

    // The message of the run-time error that `action` raises, or "" when it raises none.
    template <typename Action>
    static std::string ErrorOf(Action action)
    {
        try {
            action();
        } catch (const ZVKZLException& e) {
            return e.Message();
        }
        return "";
    }

private:
    std::unordered_set<ZVObjectBase*> m_before;
};

// The object model's built-in objects on a global object of the test's own (the data file's
// object-model flag off).
class JSModelTest : public ObjectTest
{
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        RValue holder;
        g_GlobalVariables = RValue_SetNewStruct(&holder);
        JS_SetObjectModelFlag(false);
        JS_Init();
    }
    void TearDown() override
    {
        JS_Reset();
        g_GlobalVariables = nullptr;
        ObjectTest::TearDown();
        ObjectModel_ResetShared();
    }
};
