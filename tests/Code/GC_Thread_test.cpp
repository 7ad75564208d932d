// The collector's multithreaded mode: the "GC Thread" frees the same objects as the main
// thread would, strings and array counts are released only on the main thread, the mode switch
// takes effect at a sweep, and a stress run for the thread sanitizer.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "GCTestSupport.h"

namespace {

// Runs the collector's thread around the base fixture. The base SetUp turns the multithreaded
// request off, so each test sets the mode it needs.
class GCThreadTest : public GCTest
{
protected:
    void SetUp() override
    {
        GCTest::SetUp();
        ASSERT_TRUE(GC_StartThread());
    }
    void TearDown() override
    {
        // The base teardown goes first, so its full collection and cleanup happen while the thread
        // still exists.
        GCTest::TearDown();
        GC_StopThread();
    }
};

// A seeded graph of structs, arrays, strings and methods under one global; returns a watch per
// object, in the order they were made.
std::vector<CWeakRef*> BuildGraph(uint32_t seed)
{
    // The standard fixes this generator's sequence, so one seed gives the same graph in every run
    // and watches can be compared by position.
    std::mt19937 random(seed);
    std::vector<ZVObjectBase*> objects;
    ZVObjectBase* root = GCTest::NewStruct();
    GCTest::SetGlobal("graph", root);
    objects.push_back(root);
    for (int32_t i = 0; i < 3000; ++i) {
        ZVObjectBase* object = nullptr;
        switch (random() % 4) {
        case 0: object = Array_New(); break;
        case 1: object = ScriptRef_NewNative(Method_ToString, 0, false); break;
        default:
            object = GCTest::NewStruct();
            object->AddString("s", ("text " + std::to_string(i)).c_str(), 0);
            break;
        }
        // Drawn before the new object joins the list, so nothing links to itself. The parent may
        // itself be unreachable, which leaves whole subtrees as garbage.
        ZVObjectBase* from = objects[random() % objects.size()];
        // About a third of the objects are never linked. There are only four member names or
        // elements per parent, so later stores also cut off earlier children.
        if (random() % 3 != 0) {
            if (from->m_kindIndex == OBJECT_KIND_ARRAY)
                GCTest::SetElement(static_cast<RefDynamicArrayOfRValue*>(from), static_cast<int32_t>(random() % 4),
                                   object);
            else
                GCTest::Set(from, ("m" + std::to_string(random() % 4)).c_str(), object);
        }
        objects.push_back(object);
    }
    std::vector<CWeakRef*> watches;
    for (ZVObjectBase* object : objects)
        watches.push_back(GCTest::Watch(object));
    return watches;
}

std::vector<bool> Survivors(const std::vector<CWeakRef*>& watches)
{
    std::vector<bool> alive;
    for (CWeakRef* w : watches)
        alive.push_back(w->Target() != nullptr);
    return alive;
}

} // namespace

TEST_F(GCThreadTest, ThreadModeFreesExactlyTheSetTheMainThreadModeFrees)
{
    g_GCMultithreadRequested = false;
    std::vector<CWeakRef*> mainWatches = BuildGraph(77);
    GC_CollectAll();
    const std::vector<bool> mainSurvivors = Survivors(mainWatches);
    // Drops the first graph so that the second run does not start with it still reachable.
    SetGlobal("graph", nullptr);
    GC_CollectAll();

    g_GCMultithreadRequested = true;
    std::vector<CWeakRef*> threadWatches = BuildGraph(77);
    GC_Step(4);
    EXPECT_TRUE(g_GCMultithreadActive);
    // Survivors are read only after the hand-off is finished; before that, objects may still be
    // waiting to be freed.
    GC_FinishHandOff();
    const std::vector<bool> threadSurvivors = Survivors(threadWatches);
    EXPECT_EQ(threadSurvivors, mainSurvivors);
    // Without some dead and some living objects, equal lists would prove nothing.
    EXPECT_GT(std::count(mainSurvivors.begin(), mainSurvivors.end(), false), 0);
    EXPECT_GT(std::count(mainSurvivors.begin(), mainSurvivors.end(), true), 0);
}

TEST_F(GCThreadTest, StringsAndArrayCountsAreReleasedOnlyOnTheMainThread)
{
    g_GCMultithreadRequested = true;
    RValue text;
    RValue_InitUnset(&text);
    RValue_SetString(&text, "shared text");
    RefDynamicArrayOfRValue* live = Array_New();
    SetGlobal("live", live);
    const int32_t liveCount = live->refCount;

    ZVObjectBase* dead = NewStruct();
    dead->AddRValue("text", &text, 0);
    Set(dead, "array", live);
    RefDynamicArrayOfRValue* deadArray = Array_New();
    RValue deadArrayValue = StructValue(deadArray);
    Array_SetElementAt(&deadArrayValue, &text, nullptr, 0);
    // The three references are text itself, the member of dead and element 0 of deadArray.
    ASSERT_EQ(text.str->refCount, 3);
    ASSERT_EQ(live->refCount, liveCount + 1);

    GC_Step(4);
    // Waits for the thread alone, without finishing the hand-off, so the counts below show what
    // the thread did by itself.
    GC_WaitForThread();
    EXPECT_FALSE(GC_IsThreadWorkPending());
    EXPECT_EQ(text.str->refCount, 3) << "the thread released a string";
    EXPECT_EQ(live->refCount, liveCount + 1) << "the thread changed a live array's count";
    // Finishing on this thread releases what the dead objects held: the string drops from 3 to 1,
    // and live loses the one reference from dead.
    GC_FinishHandOff();
    EXPECT_EQ(text.str->refCount, 1);
    EXPECT_EQ(live->refCount, liveCount);
    RValue_Free(&text);
}

TEST_F(GCThreadTest, ThreadModeRunsDisposeOnceAndFreesOnTheNextCollection)
{
    g_GCMultithreadRequested = true;
    // Static so that the lambda can reach it without a capture, which a plain function pointer
    // would not allow. It is zeroed by hand because statics keep their value if the test is
    // repeated.
    static int calls;
    calls = 0;
    ZVObjectBase* object = NewStruct();
    Set(object, "dispose",
        ScriptRef_NewNative([](RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++calls; }, 0, false));
    CWeakRef* watch = Watch(object);
    GC_Step(4);
    GC_FinishHandOff();
    EXPECT_EQ(calls, 1);
    // The first collection only runs dispose; the object survives it and is freed by the second,
    // without another call.
    EXPECT_EQ(watch->Target(), object);
    GC_Step(4);
    GC_FinishHandOff();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(watch->Target(), nullptr);
}

TEST_F(GCThreadTest, SwitchingTheModeOffTakesEffectAtTheNextSweep)
{
    g_GCMultithreadRequested = true;
    for (int32_t i = 0; i < 2000; ++i)
        NewStruct()->AddString("s", "garbage", 0);
    GC_Step(4);
    EXPECT_TRUE(g_GCMultithreadActive);
    // The request alone changes nothing. The active flag follows at the next sweep, which also has
    // to complete any work the thread still holds.
    g_GCMultithreadRequested = false; // "MultithreadGCOff" while the thread may still work
    EXPECT_TRUE(g_GCMultithreadActive);
    CWeakRef* watch = Watch(NewStruct());
    // No GC_FinishHandOff follows: with the mode off, the object must already be gone when the
    // step returns.
    GC_Step(4);
    EXPECT_FALSE(g_GCMultithreadActive);
    EXPECT_FALSE(GC_IsThreadWorkPending());
    EXPECT_EQ(watch->Target(), nullptr) << "freed on the main thread by the next sweep";
}

TEST_F(GCThreadTest, ThreadStressWithIncrementalSlices)
{
    g_GCMultithreadRequested = true;
    // A small budget makes marking stop and resume across steps, so the stores below change the
    // graph between slices. The base teardown restores the old value.
    GC_SetMarkTimeBudget(20);
    std::mt19937 random(99);
    ZVObjectBase* keep = NewStruct();
    SetGlobal("keep", keep);
    for (int32_t round = 0; round < 300; ++round) {
        for (int32_t i = 0; i < 200; ++i) {
            ZVObjectBase* object = NewStruct();
            object->AddString("s", "stress text", 0);
            RefDynamicArrayOfRValue* array = Array_New();
            // The struct and its array refer to each other, so only the collector can free the
            // pair.
            SetElement(array, 0, object);
            Set(object, "a", array);
            // About one pair in 16 is kept under one of 64 names. Reusing a name drops the pair
            // stored there before, so reachable objects turn into garbage throughout the run.
            if (random() % 16 == 0)
                Set(keep, ("k" + std::to_string(random() % 64)).c_str(), object);
        }
        // Rounds 49, 99 and so on up to 299 pass 4, six in all; the others pass -1.
        GC_Step(round % 50 == 49 ? 4 : -1);
    }
    GC_CollectAll();
    for (int32_t k = 0; k < 64; ++k) {
        RValue* cell = keep->GetOwnCellByName(("k" + std::to_string(k)).c_str());
        // A name that was never drawn has no cell and is skipped. For the rest, reading the text
        // back shows that a kept struct and its string were not freed.
        if (cell != nullptr && cell->Kind() == VALUE_OBJECT) {
            EXPECT_STREQ(RValue_GetStringText(cell->obj->GetOwnCellByName("s")), "stress text");
        }
    }
}
