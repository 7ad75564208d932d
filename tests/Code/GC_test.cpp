// The collector on the main thread: roots and remembered sets, cycles, weak references,
// "dispose", the freeing order, incremental marking against a reachability oracle, the step
// driver and its switches.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "GCTestSupport.h"

namespace {

// Builds small object graphs, runs collections over them and asks which objects are left. Each
// test looks at its objects through weak references made by Watch, whose Target() turns null once
// the object is freed, so a freed object is never read. SetGlobal and Set on a held object make
// something reachable, and storing nullptr drops it again. GC_Step(n) with n from 0 to 4 collects
// a chosen generation, while CollectFull goes on far enough to run a "dispose" and free its object
// in one call. The dispose callbacks report through file-level variables that outlive a test, so a
// test resets those it depends on before collecting.
int g_disposeCalls = 0;
// Text the last dispose read from the child. It keeps its old value when the object has no child,
// so a test that checks it clears it first.
std::string g_disposeSawChild;
// When set, the running dispose stores its object here under "saved". Null turns that off; the
// target must itself be alive during the collection.
ZVObjectBase* g_resurrectInto = nullptr;

// A "dispose" that reads through its object's child while it runs.
void Dispose_ReadChild(RValue* /*result*/, CInstance* self, CInstance* /*other*/, int32_t /*argc*/, RValue* /*args*/)
{
    // Counted before anything is read, so a call on an object without a child still shows.
    ++g_disposeCalls;
    ZVObjectBase* object = Object_FromInstance(self);
    RValue* child = object->GetOwnCellByName("child");
    // The cell may hold something other than an object, such as the null a test stores to drop a
    // child, so the kind is checked before obj is followed.
    if (child != nullptr && child->Kind() == VALUE_OBJECT && child->obj != nullptr) {
        const char* text = RValue_GetStringText(child->obj->GetOwnCellByName("text"));
        g_disposeSawChild = text != nullptr ? text : "";
    }
    if (g_resurrectInto != nullptr) {
        // The store happens after marking has already found the object dead, which is the case the
        // collector must notice.
        const RValue v = GCTest::StructValue(object);
        g_resurrectInto->AddRValue("saved", &v, 0);
    }
}

void AddDispose(ZVObjectBase* object, BuiltinFunction function)
{
    // The method object hangs only from this property. It is found dead together with its owner,
    // yet has to last until the call is over.
    CScriptRef* method = ScriptRef_NewNative(function, 0, false);
    GCTest::Set(object, "dispose", method);
}

} // namespace

TEST_F(GCTest, YoungObjectHeldByGlobalSurvivesYoungCollectionsAndIsFreedOnceDropped)
{
    ZVObjectBase* young = NewStruct();
    young->AddString("text", "kept", 0);
    CWeakRef* watch = Watch(young);
    SetGlobal("holder", young);

    // A generation 4 object now refers to a generation 0 one, and the records differ by
    // generation: generation 0 remembers the young target itself, generations 1 to 3 remember the
    // older holder.
    EXPECT_EQ(young->m_generation, 0);
    EXPECT_EQ(g_GlobalVariables->m_generation, 4);
    EXPECT_TRUE(GC_GetGeneration(0)->Remembers(young));
    for (int32_t g = 1; g <= 3; ++g)
        EXPECT_TRUE(GC_GetGeneration(g)->Remembers(g_GlobalVariables)) << g;

    // Generation 4 is not collected here, so the remembered records alone keep the object. Five
    // rounds show that they last beyond the first collection.
    for (int32_t i = 0; i < 5; ++i)
        GC_Step(0);
    // An ASSERT, because the next line reads through the pointer and must not run if the object is
    // gone.
    ASSERT_EQ(watch->Target(), young);
    EXPECT_STREQ(RValue_GetStringText(young->GetOwnCellByName("text")), "kept");

    SetGlobal("holder", nullptr);
    // A collection of generation 4 covers the younger ones too, so it finds the object whatever
    // generation it has reached by now.
    GC_Step(4);
    EXPECT_EQ(watch->Target(), nullptr);
}

TEST_F(GCTest, CyclesAreFreed)
{
    ZVObjectBase* a = NewStruct();
    ZVObjectBase* b = NewStruct();
    Set(a, "next", b);
    Set(b, "next", a);
    ZVObjectBase* self = NewStruct();
    Set(self, "me", self);
    // The array holds both itself and a, so a has two ways to be reached: the global "cycle" and
    // this array.
    RefDynamicArrayOfRValue* array = Array_New();
    SetElement(array, 0, array);
    SetElement(array, 1, a);
    std::vector<CWeakRef*> watches = {Watch(a), Watch(b), Watch(self), Watch(array)};
    SetGlobal("cycle", a);
    SetGlobal("array", array);

    // With both globals set, b survives only through a's "next"; the self-referring struct was
    // never rooted and goes now.
    CollectFull();
    EXPECT_NE(watches[0]->Target(), nullptr);
    EXPECT_NE(watches[1]->Target(), nullptr);
    EXPECT_EQ(watches[2]->Target(), nullptr) << "a self-referring object held by nothing else";
    EXPECT_NE(watches[3]->Target(), nullptr);
    // Both globals must be dropped: clearing "cycle" alone would leave a, and through it b, held
    // by the array.
    SetGlobal("cycle", nullptr);
    SetGlobal("array", nullptr);
    CollectFull();
    for (CWeakRef* w : watches)
        EXPECT_EQ(w->Target(), nullptr);
}

TEST_F(GCTest, WeakReferenceTargetsOfEveryKindBecomeDead)
{
    // A struct, an array, a native function, a container and a weak reference without a target:
    // each kind has to clear the references to it when it dies.
    std::vector<ZVObjectBase*> targets = {NewStruct(), Array_New(), ScriptRef_NewNative(Method_ToString, 0, false),
                                          new GCObjectContainer(), WeakRef_New(nullptr)};
    std::vector<CWeakRef*> watches;
    for (ZVObjectBase* target : targets)
        watches.push_back(Watch(target));
    // Until the holder takes them the targets are reachable from nothing, so no collection may run
    // before the loop below is done.
    ZVObjectBase* holder = NewStruct();
    SetGlobal("holder", holder);
    for (size_t i = 0; i < targets.size(); ++i)
        Set(holder, ("t" + std::to_string(i)).c_str(), targets[i]);

    CollectFull();
    for (CWeakRef* w : watches)
        EXPECT_NE(w->Target(), nullptr);
    SetGlobal("holder", nullptr);
    CollectFull();
    for (size_t i = 0; i < watches.size(); ++i) {
        EXPECT_EQ(watches[i]->Target(), nullptr) << "target kind " << i;
        // The script view of the weak reference reads no target either.
        RValueTemp ref;
        // A dead reference reads as a null pointer value and not as an object, so both the kind
        // and the pointer are checked.
        Value_ReadCell(&ref.cell, watches[i]->GetOwnCellByName("ref"), watches[i], kNoArrayIndex);
        EXPECT_EQ(ref.cell.Kind(), VALUE_PTR);
        EXPECT_EQ(ref.cell.ptr, nullptr);
    }
}

TEST_F(GCTest, DisposeRunsAfterTheSweepWithItsSubgraphIntactAndOnlyOnce)
{
    g_disposeCalls = 0;
    g_disposeSawChild.clear();
    g_resurrectInto = nullptr;
    ZVObjectBase* object = NewStruct();
    ZVObjectBase* child = NewStruct();
    child->AddString("text", "child text", 0);
    Set(object, "child", child);
    AddDispose(object, Dispose_ReadChild);
    CWeakRef* watchObject = Watch(object);
    CWeakRef* watchChild = Watch(child);

    // A single GC_Step(4), not CollectFull, so that the state between running dispose and freeing
    // the object can be looked at.
    GC_Step(4);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(g_disposeSawChild, "child text") << "the child was freed under the running dispose";
    EXPECT_EQ(watchObject->Target(), object) << "survives the collection that ran its dispose";
    EXPECT_EQ(watchChild->Target(), child);

    // Nothing stored the object anywhere during its dispose, so this pass finds it dead again and
    // frees it with its child.
    GC_Step(4);
    EXPECT_EQ(g_disposeCalls, 1) << "found dead again: freed without a second call";
    EXPECT_EQ(watchObject->Target(), nullptr);
    EXPECT_EQ(watchChild->Target(), nullptr);
}

// An older object whose "dispose" ran stays in the remembered set of a younger generation (it
// still refers to a young object): a young collection marks it from there as a root, which is
// not a sign that anything reaches it again, so the next full collection frees it without a
// second call.
TEST_F(GCTest, DisposeRunsOnceForAnOlderObjectThatAYoungCollectionMarksFromItsRememberedSet)
{
    g_disposeCalls = 0;
    g_resurrectInto = nullptr;
    ZVObjectBase* object = NewStruct();
    AddDispose(object, Dispose_ReadChild);
    SetGlobal("holder", object);
    // Surviving collections moves the object up. The bound of six ends the loop should promotion
    // stop working, and the ASSERT then reports it.
    for (int32_t i = 0; i < 6 && object->m_generation < 2; ++i)
        GC_Step(4);
    ASSERT_GE(object->m_generation, 2);
    // The child is made only after the promotion, so the store below points from generation 2 or
    // higher to generation 0 and puts the object into the remembered set.
    ZVObjectBase* child = NewStruct();
    child->AddString("text", "young", 0);
    Set(object, "child", child);
    ASSERT_TRUE(GC_GetGeneration(1)->Remembers(object));
    CWeakRef* watch = Watch(object);
    SetGlobal("holder", nullptr);

    GC_Step(4);
    ASSERT_EQ(g_disposeCalls, 1);
    ASSERT_EQ(watch->Target(), object);
    // These collections may mark the object as a remembered root. That must not wipe out the note
    // that its dispose has run, or the full collection below would call it again.
    for (int32_t generation = 0; generation < 3; ++generation)
        GC_Step(generation);
    GC_Step(4);
    EXPECT_EQ(g_disposeCalls, 1) << "found dead again: freed without a second call";
    EXPECT_EQ(watch->Target(), nullptr);
}

TEST_F(GCTest, DisposeThatMakesItsObjectReachableKeepsIt)
{
    g_disposeCalls = 0;
    ZVObjectBase* keeper = NewStruct();
    SetGlobal("keeper", keeper);
    // The keeper is held by a global, so an object stored in it is truly reachable and not merely
    // part of another dead graph.
    g_resurrectInto = keeper;
    ZVObjectBase* object = NewStruct();
    ZVObjectBase* child = NewStruct();
    child->AddString("text", "still here", 0);
    Set(object, "child", child);
    AddDispose(object, Dispose_ReadChild);
    CWeakRef* watch = Watch(object);

    GC_Step(4);
    // Cleared so that the later dispose does not store the object again, which would keep it alive
    // for good.
    g_resurrectInto = nullptr;
    // Three more full collections while the object is held: the call count must stay at 1.
    for (int32_t i = 0; i < 3; ++i)
        GC_Step(4);
    ASSERT_EQ(watch->Target(), object);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_STREQ(RValue_GetStringText(child->GetOwnCellByName("text")), "still here");

    // Dropped again: its dispose runs again (it was reachable in between), then it goes.
    Set(keeper, "saved", nullptr);
    // One call both runs the second dispose and frees the object, so the count is 2 and the target
    // is already null afterwards.
    CollectFull();
    EXPECT_EQ(g_disposeCalls, 2);
    EXPECT_EQ(watch->Target(), nullptr);
}

namespace {

int g_compiledCalls = 0;
int g_scriptCalls = 0;

// Compiled methods take their parameters in another order than the native Dispose_ReadChild: self
// and other first, then the result, which is also returned.
RValue* Dispose_Compiled(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    ++g_compiledCalls;
    return result;
}

// Stands in for the script runner: it counts the hand-over and runs nothing.
void Dispose_ScriptCaller(CScriptRef*, ZVObjectBase*, RValue*) { ++g_scriptCalls; }

} // namespace

TEST_F(GCTest, DisposeCallsCompiledMethodsAndHandsScriptMethodsToTheCaller)
{
    g_compiledCalls = 0;
    g_scriptCalls = 0;
    GC_SetMethodCaller(Dispose_ScriptCaller);
    ZVObjectBase* compiled = NewStruct();
    RValue holder;
    CScriptRef* compiledMethod = RValue_SetNewScriptRef(&holder);
    // A set m_compiled selects the direct call. The second method leaves it alone and so goes to
    // the caller installed above.
    compiledMethod->m_compiled = Dispose_Compiled;
    Set(compiled, "dispose", compiledMethod);
    ZVObjectBase* script = NewStruct();
    CScriptRef* scriptMethod = RValue_SetNewScriptRef(&holder);
    Set(script, "dispose", scriptMethod);

    CollectFull();
    // Each count is exactly 1 although CollectFull keeps going until disposed objects are freed.
    EXPECT_EQ(g_compiledCalls, 1);
    EXPECT_EQ(g_scriptCalls, 1);
}

TEST_F(GCTest, DeadArraysReferringToEachOtherAreFreedInASafeOrder)
{
    // Releasing an array's elements lowers other arrays' counts: with every dead object deleted
    // as soon as it is released, the sanitizer sees a use after free here.
    std::vector<RefDynamicArrayOfRValue*> arrays;
    for (int32_t i = 0; i < 64; ++i)
        arrays.push_back(Array_New());
    // Makes a ring with links both ways: array 0 holds 1 and 63, array 10 holds 11 and 9.
    // Whichever array is released first, its neighbours still refer to it.
    for (int32_t i = 0; i < 64; ++i) {
        SetElement(arrays[static_cast<size_t>(i)], 0, arrays[static_cast<size_t>((i + 1) % 64)]);
        SetElement(arrays[static_cast<size_t>(i)], 1, arrays[static_cast<size_t>((i + 63) % 64)]);
    }
    CWeakRef* watch = Watch(arrays[10]);
    CollectFull();
    EXPECT_EQ(watch->Target(), nullptr);
}

TEST_F(GCTest, StoresDuringIncrementalMarkingKeepTheirTargets)
{
    // Enough objects that a one-microsecond budget spreads marking over many slices: holders
    // h_i each hold a candidate c_i.
    ZVObjectBase* list = NewStruct();
    SetGlobal("list", list);
    std::vector<ZVObjectBase*> holders;
    std::vector<ZVObjectBase*> candidates;
    for (int32_t i = 0; i < 4000; ++i) {
        ZVObjectBase* holder = NewStruct();
        ZVObjectBase* candidate = NewStruct();
        Set(holder, "c", candidate);
        Set(list, ("h" + std::to_string(i)).c_str(), holder);
        holders.push_back(holder);
        candidates.push_back(candidate);
    }
    GC_Step(1); // promote nothing yet; the records now hold the objects' ranges
    GC_SetMarkTimeBudget(1);
    // Runs the first slice only. The rest of the test needs the collection still open and the
    // global-variables object already marked, hence the two ASSERTs.
    GC_Collect(1, 0, false);
    ASSERT_TRUE(GC_IsCollectionInProgress());
    ASSERT_TRUE(GC_IsMarkedThisCycle(g_GlobalVariables));
    // Move a candidate that marking has not reached from its unscanned holder into the
    // already scanned global-variables object: only the write barrier can keep it.
    size_t moved = candidates.size();
    for (size_t i = 0; i < candidates.size(); ++i) {
        // The holder must be unmarked as well: a marked holder might already have passed its
        // candidate on to marking, and the test would then succeed without the write barrier.
        if (!GC_IsMarkedThisCycle(candidates[i]) && !GC_IsMarkedThisCycle(holders[i])) {
            moved = i;
            break;
        }
    }
    ASSERT_LT(moved, candidates.size());
    CWeakRef* watchMoved = Watch(candidates[moved]);
    // Stored in the new place before the old edge is cut, so the candidate is reachable at every
    // moment.
    SetGlobal("moved", candidates[moved]);
    Set(holders[moved], "c", nullptr);
    ZVObjectBase* during = NewStruct(); // made during the collection: outside the protected range
    CWeakRef* watchDuring = Watch(during);
    // Starts at 1 for the slice run above.
    int32_t slices = 1;
    while (GC_IsCollectionInProgress()) {
        GC_Collect(1, 0, false);
        ++slices;
    }
    // More than two slices show that marking really went on after the move and did not finish in
    // the next call.
    EXPECT_GT(slices, 2);
    EXPECT_EQ(watchMoved->Target(), candidates[moved]);
    EXPECT_EQ(watchDuring->Target(), during) << "an object made during a collection is not swept by it";

    // A fresh collection has no leftover protection: the moved object stays because a global holds
    // it, the unheld new one goes.
    CollectFull();
    EXPECT_EQ(watchMoved->Target(), candidates[moved]);
    EXPECT_EQ(watchDuring->Target(), nullptr);
}

TEST_F(GCTest, PromotionMovesSurvivorsUpAndPacksTheTable)
{
    std::vector<ZVObjectBase*> kept;
    for (int32_t i = 0; i < 200; ++i) {
        ZVObjectBase* object = NewStruct();
        // Every fourth object is kept, 50 of 200, so the table has 150 dead entries to close up.
        if (i % 4 == 0) {
            SetGlobal(("k" + std::to_string(i)).c_str(), object);
            kept.push_back(object);
        }
    }
    int32_t highestBefore = 0;
    for (ZVObjectBase* object : kept)
        highestBefore = std::max(highestBefore, object->m_tableIndex);
    // Collects the generations up to 3; survivors of generation 0 move up by one, not straight to
    // the top.
    GC_Step(3);
    int32_t highestAfter = 0;
    for (ZVObjectBase* object : kept) {
        // The index stored in the object and the table slot must still agree after the move.
        EXPECT_EQ(GC_ObjectAt(object->m_tableIndex), object);
        EXPECT_EQ(object->m_generation, 1);
        highestAfter = std::max(highestAfter, object->m_tableIndex);
    }
    EXPECT_LT(highestAfter, highestBefore);
    // Remembered objects moved up with them: a young collection still keeps them.
    GC_Step(0);
    // The kept objects now sit in generation 1, and generation 4 with the globals is not
    // collected, so only remembered records that moved along can save them.
    GC_Step(1);
    for (ZVObjectBase* object : kept)
        EXPECT_EQ(GC_ObjectAt(object->m_tableIndex), object);
}

TEST_F(GCTest, StepSwitchesDecideWhetherAnythingIsCollected)
{
    CWeakRef* watch = Watch(NewStruct());
    GC_Enable(false);
    // With -1 the driver decides what to do, so the switches apply.
    for (int32_t i = 0; i < 3; ++i)
        GC_Step(-1);
    EXPECT_NE(watch->Target(), nullptr) << "gc_enable off: nothing collected";
    // A request is served even while collecting is disabled, and g_GCForce is cleared afterwards
    // so that later steps do not collect again.
    GC_RequestCollect();
    GC_Step(-1);
    EXPECT_EQ(watch->Target(), nullptr) << "gc_collect: the next step collects to completion";
    EXPECT_FALSE(g_GCForce);
    EXPECT_FALSE(GC_IsCollectionInProgress());

    // Enabled again first, so that the switches set below are the only thing that can hold the
    // next collections back.
    GC_Enable(true);
    CWeakRef* headless = Watch(NewStruct());
    g_GCNoCollect = true;
    g_GCCollectEachStep = false;
    GC_Step(-1);
    GC_CollectAll();
    EXPECT_NE(headless->Target(), nullptr) << "-headless: neither steps nor full collections collect";
    // With both switches back, the same GC_CollectAll that did nothing before now frees the
    // struct.
    g_GCNoCollect = false;
    g_GCCollectEachStep = true;
    GC_CollectAll();
    EXPECT_EQ(headless->Target(), nullptr);

    GCStats stats{};
    GC_GetStats(&stats);
    EXPECT_EQ(stats.generationCount, 5);
    EXPECT_GE(stats.objectsCollected, 1);
}

TEST_F(GCTest, RandomMutationsWithSlicesNeverFreeReachableObjects)
{
    // The model: nodes (structs or arrays) with up to four edges, sixteen global roots. Only
    // reachable nodes are touched; after every slice each reachable node must still be alive.
    struct Node
    {
        // May dangle once the node is freed, so it is followed only for nodes taken from live; the
        // watch tells whether it still stands.
        ZVObjectBase* object;
        bool isArray;
        CWeakRef* watch;
        // Indices into nodes, -1 for an empty slot. Nodes are never removed from the vector, so an
        // index stays valid after its object dies.
        int32_t edges[4];
    };
    std::vector<Node> nodes;
    int32_t roots[16];
    std::fill(std::begin(roots), std::end(roots), -1);
    // A fixed seed, so a failure comes back at the same step.
    std::mt19937 random(12345);
    static const char* kEdgeNames[4] = {"e0", "e1", "e2", "e3"};
    static const char* kRootNames[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5",  "r6",  "r7",
                                         "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};

    // Walks the model's edges from the roots. A node is marked when pushed, so it enters the work
    // list once and cycles end.
    auto reachable = [&]() {
        std::vector<char> seen(nodes.size(), 0);
        std::vector<int32_t> work;
        for (int32_t r : roots) {
            if (r >= 0 && !seen[static_cast<size_t>(r)]) {
                seen[static_cast<size_t>(r)] = 1;
                work.push_back(r);
            }
        }
        while (!work.empty()) {
            const int32_t n = work.back();
            work.pop_back();
            for (int32_t e : nodes[static_cast<size_t>(n)].edges) {
                if (e >= 0 && !seen[static_cast<size_t>(e)]) {
                    seen[static_cast<size_t>(e)] = 1;
                    work.push_back(e);
                }
            }
        }
        return seen;
    };
    // Changes the heap and the model together. Every mutation goes through here or setRoot, as a
    // store made on one side only would make the comparison meaningless.
    auto setEdge = [&](int32_t from, int32_t slot, int32_t to) {
        Node& node = nodes[static_cast<size_t>(from)];
        ZVObjectBase* target = to >= 0 ? nodes[static_cast<size_t>(to)].object : nullptr;
        if (node.isArray)
            SetElement(static_cast<RefDynamicArrayOfRValue*>(node.object), slot, target);
        else
            Set(node.object, kEdgeNames[slot], target);
        node.edges[slot] = to;
    };
    auto setRoot = [&](int32_t slot, int32_t to) {
        SetGlobal(kRootNames[slot], to >= 0 ? nodes[static_cast<size_t>(to)].object : nullptr);
        roots[slot] = to;
    };

    GC_SetMarkTimeBudget(1);
    std::vector<int32_t> live;
    int64_t checks = 0;
    constexpr int32_t kMutations = 100000;
    for (int32_t step = 0; step < kMutations; ++step) {
        // Ten mutations pass between slices. Nodes cut off in that time may stay in live: no slice
        // has run, so they still exist and can be linked in again.
        if (step % 10 == 0) {
            // Before a slice only what the model reaches may be touched afterwards: a node
            // dropped since the last slice may be freed by this one.
            const std::vector<char> seen = reachable();
            live.clear();
            for (size_t i = 0; i < nodes.size(); ++i) {
                if (seen[i]) {
                    live.push_back(static_cast<int32_t>(i));
                    if (step % 500 == 0) {
                        ASSERT_EQ(nodes[i].watch->Target(), nodes[i].object)
                            << "reachable node " << i << " freed by step " << step;
                    }
                }
            }
            if (step % 500 == 0)
                ++checks;
            // Incremental slices; now and then a collection of a chosen generation to completion.
            if (step % 9970 == 0)
                GC_Step(static_cast<int32_t>(random() % 5));
            else
                GC_Step(-1);
        }
        // Out of 100: 0 to 14 make a node, 15 to 79 change an edge, 80 to 99 change a root. With
        // nothing live a node is made in any case.
        const uint32_t action = random() % 100;
        auto pickLive = [&]() { return live.empty() ? -1 : live[random() % live.size()]; };
        if (action < 15 || live.empty()) {
            // A new node, hung from a root or from a live node.
            const bool isArray = random() % 4 == 0;
            ZVObjectBase* object = isArray ? static_cast<ZVObjectBase*>(Array_New()) : NewStruct();
            if (!isArray && random() % 8 == 0)
                object->AddString("s", "some text", 0);
            nodes.push_back({object, isArray, Watch(object), {-1, -1, -1, -1}});
            const int32_t index = static_cast<int32_t>(nodes.size()) - 1;
            // Picked before the new index joins live, so the node cannot be hung from itself and
            // left unreachable; -1 sends it to a root.
            const int32_t from = pickLive();
            if (from >= 0 && random() % 2 == 0)
                setEdge(from, static_cast<int32_t>(random() % 4), index);
            else
                setRoot(static_cast<int32_t>(random() % 16), index);
            live.push_back(index);
        } else if (action < 80) {
            // Cannot be -1 here, since an empty live list took the first branch.
            const int32_t from = pickLive();
            const int32_t to = random() % 5 == 0 ? -1 : pickLive();
            setEdge(from, static_cast<int32_t>(random() % 4), to);
        } else {
            setRoot(static_cast<int32_t>(random() % 16), random() % 3 == 0 ? -1 : pickLive());
        }
    }
    EXPECT_GT(checks, 0);

    CollectFull();
    const std::vector<char> finalReachable = reachable();
    int32_t freed = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (finalReachable[i]) {
            EXPECT_EQ(nodes[i].watch->Target(), nodes[i].object) << "reachable node " << i;
        } else {
            // Only now is the other direction checked: during the run a dead node may linger until
            // a later collection, after a full one it may not.
            EXPECT_EQ(nodes[i].watch->Target(), nullptr) << "unreachable node " << i << " left after a full collection";
            ++freed;
        }
    }
    // Guards against a run that produced no garbage and so proved nothing about freeing.
    EXPECT_GT(freed, 0);
}
