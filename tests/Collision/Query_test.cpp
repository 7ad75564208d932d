/*
 * Checks the collision queries against a slow reference that walks the room's instance list and
 * tests the instances one at a time. A seeded generator builds a scene and picks the targets and
 * coordinates; each query then runs once for its first hit and once into a list, and both answers
 * are compared with the reference. Placement queries must also leave the asking instance as they
 * found it. The remaining tests use small hand-made scenes or sorted copies to pin down ordering,
 * special targets and pixel edges. MakeScene has to run before an instance is drawn from m_all.
 */
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "CollisionFixture.h"

namespace {

// A random room: objects 0 (root), 1 (child of 0), 2 (child of 1), 3 and 4 (no events; 4 has no
// instances); sprites 0..3 of different shapes (2 turns with the angle, 3 has precise masks
// answered by the built-in rectangle masks) and an index without sprite.
class Query : public CollisionTest
{
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        Object_Add(0, "root", -1);
        Object_Add(1, "child", 0);
        Object_Add(2, "grandchild", 1);
        Object_Add(3, "other", -1);
        Object_Add(4, "unused", -1);
        // Parents were given by index above, so the links are made once all objects exist.
        // Afterwards target 0 also names instances of objects 1 and 2.
        ASSERT_TRUE(Object_LinkParents());
        CollisionSprite_Define(0, MakeSprite(16, 16, 8, 8));
        // The origin is the top left corner here, so this box lies wholly right of and below the
        // position; sprite 0 is centred instead and spans x-8 to x+7.
        CollisionSprite_Define(1, MakeSprite(40, 8, 0, 0));
        CollisionSprite turning = MakeSprite(24, 12, 12, 6);
        turning.rotatedRect = true;
        CollisionSprite_Define(2, turning);
        CollisionSprite precise = MakeSprite(10, 30, 5, 5);
        precise.preciseMask = true;
        CollisionSprite_Define(3, precise);
    }

    // The same seed repeats the same sequence of draws, so a failing round can be run again.
    // Objects are drawn from 0 to 3 only, which keeps object 4 free of instances.
    void MakeScene(int count, uint32_t seed)
    {
        m_random.seed(seed);
        for (int i = 0; i < count; ++i) {
            CInstance* instance = Spawn(static_cast<int32_t>(m_random() % 4), Coordinate(), Coordinate(),
                                        static_cast<int32_t>(m_random() % 5)); // 4: no sprite
            Shake(instance);
            // About one instance in five is solid; the place_free check needs both kinds in the
            // scene.
            if (m_random() % 5 == 0)
                instance->m_instanceFlags |= INSTANCE_SOLID;
            m_all.push_back(instance);
        }
        CollisionTree_ProcessDirty();
    }

    // Draws from -500 to 499.75 in steps of a quarter. Floats hold these exactly, and the
    // fractions and negative values exercise the rounding to pixels.
    float Coordinate() { return static_cast<float>(static_cast<int>(m_random() % 4000) - 2000) / 4.0f; }

    // New scale, angle or position through the setters.
    void Shake(CInstance* instance)
    {
        // One draw in four changes nothing, so some instances keep their state between rounds.
        switch (m_random() % 4) {
        case 0: instance->SetImageAngle(static_cast<float>(m_random() % 360)); break;
        case 1: instance->SetImageXScale(m_random() % 2 ? -1.5f : 0.5f); break;
        case 2: instance->SetPosition(Coordinate(), Coordinate()); break;
        default: break;
        }
    }

    // A quarter of the draws gives everything, a quarter one instance id and half an object index
    // from 0 to 4, where 4 covers the object without instances. Needs a filled m_all.
    int32_t RandomTarget()
    {
        switch (m_random() % 4) {
        case 0: return TARGET_ALL;
        case 1: return m_all[m_random() % m_all.size()]->m_id;
        default: return static_cast<int32_t>(m_random() % 5);
        }
    }

    // The reference reading of a target: numbers from kFirstInstanceId up are instance ids,
    // smaller ones are object indices that include descendants. Negative numbers other than
    // TARGET_ALL name nothing.
    static bool Named(int32_t target, const CInstance* instance)
    {
        if (target == TARGET_ALL)
            return true;
        if (target >= kFirstInstanceId)
            return instance->m_id == target;
        return target >= 0 && Object_IsA(instance->m_objectIndex, target);
    }

    // Every live instance of the room the target names that passes `test`, in room order.
    template <class Test>
    std::vector<CInstance*> Brute(int32_t target, const CInstance* self, bool notme, Test test)
    {
        std::vector<CInstance*> hits;
        if (notme && self != nullptr && target == self->m_id)
            return hits;
        // Hits are gathered in list order, which the exact comparisons for ellipses and points
        // rely on.
        for (CInstance* instance = m_room->m_active.head; instance != nullptr; instance = instance->m_roomNext) {
            if (instance->IsLive() && Named(target, instance) && !(notme && instance == self) && test(instance))
                hits.push_back(instance);
        }
        return hits;
    }

    // Drops order and duplicates, for answers whose order is not fixed.
    static std::set<CInstance*> Set(const std::vector<CInstance*>& v) { return {v.begin(), v.end()}; }
    static std::vector<CInstance*> Vector(const CCollisionList& list)
    {
        std::vector<CInstance*> v;
        for (int32_t i = 0; i < list.Count(); ++i)
            v.push_back(list.At(i));
        return v;
    }

    // The first-hit answer must be one of the hits (or null when there is none); the list must
    // hold exactly the hits, each once.
    static void ExpectAgrees(const std::vector<CInstance*>& brute, CInstance* first, const CCollisionList& list)
    {
        // Which hit comes first is left open, so membership is enough. A null answer although hits
        // exist fails too, because null is never in the set.
        if (brute.empty())
            EXPECT_EQ(first, nullptr);
        else
            EXPECT_TRUE(Set(brute).count(first) == 1);
        const std::vector<CInstance*> listed = Vector(list);
        // Comparing sets alone would hide repeats: a list of a, a, b has size 3 but its set has
        // size 2.
        EXPECT_EQ(listed.size(), Set(listed).size());
        EXPECT_EQ(Set(listed), Set(brute));
    }

    std::mt19937 m_random;
    // Plain pointers to the spawned instances, used for picking at random.
    std::vector<CInstance*> m_all;
};

TEST_F(Query, ShapeQueriesAgreeWithBruteForceOnRandomScenes)
{
    MakeScene(400, 7);
    CCollisionList list;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Keep the scene moving so that the tree's upkeep is exercised between queries.
        for (int i = 0; i < 5; ++i)
            Shake(m_all[m_random() % m_all.size()]);
        // The tree is not brought up to date by hand here, unlike in the placement test, so the
        // queries themselves have to cope with the pending moves.
        const int32_t target = RandomTarget();
        CInstance* self = m_all[m_random() % m_all.size()];
        const bool notme = m_random() % 2 == 0;
        const bool precise = m_random() % 2 == 0;
        float x1 = Coordinate(), y1 = Coordinate();
        // The offset runs from -125 to just under 125, so the second corner may lie left of or
        // above the first and the queries must accept corners in either order.
        float x2 = x1 + Coordinate() / 4, y2 = y1 + Coordinate() / 4;
        if (round % 10 == 0)
            x2 = x1; // vertical segments, flat shapes
        // The five kinds take turns, giving each 60 of the 300 rounds.
        const int shape = round % 5;
        list.Clear();
        CInstance* first = nullptr;
        std::vector<CInstance*> brute;
        switch (shape) {
        case 0:
            // Without a list the command returns its first hit; the second call collects all hits
            // for the same arguments.
            first = Command_CollisionRectangle(self, x1, y1, x2, y2, target, precise, notme, nullptr);
            Command_CollisionRectangle(self, x1, y1, x2, y2, target, precise, notme, &list);
            brute = Brute(target, self, notme,
                          [&](CInstance* i) { return i->CollideRectangle(x1, y1, x2, y2, precise); });
            break;
        case 1:
            first = Command_CollisionLine(self, x1, y1, x2, y2, target, precise, notme, nullptr);
            Command_CollisionLine(self, x1, y1, x2, y2, target, precise, notme, &list);
            brute = Brute(target, self, notme, [&](CInstance* i) { return i->CollideLine(x1, y1, x2, y2, precise); });
            break;
        case 2:
            first = Command_CollisionEllipse(self, x1, y1, x2, y2, target, precise, notme, nullptr);
            Command_CollisionEllipse(self, x1, y1, x2, y2, target, precise, notme, &list);
            brute = Brute(target, self, notme,
                          [&](CInstance* i) { return i->CollideEllipse(x1, y1, x2, y2, precise); });
            // Direct walks list in room order (object lists follow creation, as the room does).
            EXPECT_EQ(Vector(list), brute);
            break;
        case 3:
            first = Command_CollisionPoint(self, x1, y1, target, precise, notme, nullptr);
            Command_CollisionPoint(self, x1, y1, target, precise, notme, &list);
            brute = Brute(target, self, notme, [&](CInstance* i) { return i->CollidePoint(x1, y1, precise); });
            EXPECT_EQ(Vector(list), brute);
            break;
        default:
            // This command takes no self, notme or precise flag, so the reference runs without
            // self and always with precise tests.
            first = Command_InstancePosition(x1, y1, target, nullptr);
            Command_InstancePosition(x1, y1, target, &list);
            brute = Brute(target, nullptr, false, [&](CInstance* i) { return i->CollidePoint(x1, y1, true); });
            EXPECT_EQ(Game_PositionEmpty(x1, y1), Brute(TARGET_ALL, nullptr, false, [&](CInstance* i) {
                                                      return i->CollidePoint(x1, y1, true);
                                                  }).empty());
            break;
        }
        ExpectAgrees(brute, first, list);
    }
}

TEST_F(Query, PlacementQueriesAgreeWithBruteForceAndPutSelfBack)
{
    MakeScene(400, 11);
    CCollisionList list;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 5; ++i)
            Shake(m_all[m_random() % m_all.size()]);
        CollisionTree_ProcessDirty();
        const int32_t target = RandomTarget();
        CInstance* self = m_all[m_random() % m_all.size()];
        const float x = Coordinate(), y = Coordinate();
        // The box must be current before it is saved, since the saved copy is what the queries
        // have to restore.
        Compute_BoundingBox(self, true);
        const float oldX = self->m_x, oldY = self->m_y;
        const CollisionBox oldBox = {self->m_bboxLeft, self->m_bboxTop, self->m_bboxRight, self->m_bboxBottom};

        // The brute force: self moved there by hand.
        self->m_x = x;
        self->m_y = y;
        // Position fields were written directly, bypassing SetPosition, so the box has to be
        // computed again before the reference tests run.
        Compute_BoundingBox(self, false);
        auto meets = [&](CInstance* i) { return Collision_Instance(i, self, true, true); };
        // Self is not filtered out here; the last check of the round relies on that to show that
        // an instance never meets itself.
        const std::vector<CInstance*> brute = Brute(target, self, false, meets);
        // place_free takes no target: what blocks it is any solid instance other than self.
        const bool blocked = !Brute(TARGET_ALL, self, false, [&](CInstance* i) {
                                  return (i->m_instanceFlags & INSTANCE_SOLID) != 0 && i->m_id != self->m_id &&
                                         meets(i);
                              }).empty();
        self->m_x = oldX;
        self->m_y = oldY;
        // Self goes back before the commands run, so they start from the old place and do the move
        // themselves.
        Compute_BoundingBox(self, false);

        list.Clear();
        CInstance* first = Command_InstancePlace(self, x, y, target, nullptr);
        Command_InstancePlace(self, x, y, target, &list);
        ExpectAgrees(brute, first, list);
        // The target comes second in this call but last in the neighbouring ones.
        EXPECT_EQ(Command_PlaceMeeting(self, target, x, y), !brute.empty());
        EXPECT_EQ(Command_PlaceEmpty(self, x, y, target), brute.empty());
        EXPECT_EQ(Command_PlaceFree(self, x, y), !blocked);
        // Self is back, box included, and was never its own hit.
        EXPECT_EQ(self->m_x, oldX);
        EXPECT_EQ(self->m_y, oldY);
        ExpectBox(self, oldBox.left, oldBox.top, oldBox.right, oldBox.bottom);
        EXPECT_EQ(Set(brute).count(self), 0u);
    }
}

// Callback for Collision_CopyToList; the untyped pointer must be a std::vector<double>.
void AppendId(void* list, double id) { static_cast<std::vector<double>*>(list)->push_back(id); }

TEST_F(Query, OrderedListsAreSortedByDistanceFromTheReferencePoint)
{
    MakeScene(300, 3);
    for (int round = 0; round < 40; ++round) {
        // A square of side 200, whose centre serves as the reference point below.
        const float x1 = Coordinate(), y1 = Coordinate(), x2 = x1 + 200, y2 = y1 + 200;
        CCollisionList list;
        Command_CollisionRectangle(nullptr, x1, y1, x2, y2, TARGET_ALL, false, false, &list);
        const std::set<CInstance*> found = Set(Vector(list));
        std::vector<double> ids;
        const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
        EXPECT_EQ(Collision_CopyToList(&list, AppendId, &ids, cx, cy, true), list.Count());
        ASSERT_EQ(ids.size(), found.size());
        // Below any squared distance, so the first entry passes even at distance 0. Equal
        // distances may follow each other in any order.
        float last = -1;
        std::set<CInstance*> seen;
        for (double id : ids) {
            CInstance* instance = Instance_Lookup(static_cast<int32_t>(id));
            ASSERT_NE(instance, nullptr);
            seen.insert(instance);
            // The distance is taken to the instance's position, not to its box or centre.
            const float dx = instance->m_x - cx, dy = instance->m_y - cy;
            EXPECT_GE(dx * dx + dy * dy, last);
            last = dx * dx + dy * dy;
        }
        EXPECT_EQ(seen, found);
        // Unordered: the order found.
        std::vector<double> plain;
        Collision_CopyToList(&list, AppendId, &plain, cx, cy, false);
        for (int32_t i = 0; i < list.Count(); ++i)
            EXPECT_EQ(plain[static_cast<size_t>(i)], list.At(i)->m_id);
    }
}

TEST_F(Query, TargetsSelfOtherNoneAndEmptyObjects)
{
    CInstance* a = Spawn(0, 100, 100, 0);
    // The boxes span 92 to 107 for a and 97 to 112 for b, so the two overlap.
    CInstance* b = Spawn(3, 105, 100, 0);
    // Self (-1) names nothing in the shape queries.
    EXPECT_EQ(Command_CollisionPoint(a, 100, 100, TARGET_SELF, false, false, nullptr), nullptr);
    // place_meeting resolves -1 to self and never finds self; -2 to other.
    EXPECT_FALSE(Game_PlaceMeeting(a, b, 100, 100, TARGET_SELF));
    EXPECT_TRUE(Game_PlaceMeeting(a, b, 100, 100, TARGET_OTHER));
    EXPECT_FALSE(Game_PlaceMeeting(a, b, 100, 100, TARGET_NOONE));
    // notme with self's own id: nothing at once.
    EXPECT_EQ(Command_CollisionRectangle(a, 0, 0, 300, 300, a->m_id, false, true, nullptr), nullptr);
    // Without notme the same id does find self, so the null above comes from the flag.
    EXPECT_EQ(Command_CollisionRectangle(a, 0, 0, 300, 300, a->m_id, false, false, nullptr), a);
    // An object without instances: nothing to meet, the place is empty.
    EXPECT_TRUE(Command_PlaceEmpty(a, 100, 100, 4));
    EXPECT_FALSE(Command_PlaceMeeting(a, 4, 100, 100));
    EXPECT_FALSE(Command_PlaceEmpty(a, 100, 100, 3));
    // A self that is not an instance is reported.
    {
        ErrorCaptureScope capture;
        // The flag is global and is cleared before each call, so that each report is proved by its
        // own command.
        g_ErrorHappened = false;
        EXPECT_TRUE(Command_PlaceFree(nullptr, 0, 0));
        EXPECT_TRUE(g_ErrorHappened);
        g_ErrorHappened = false;
        EXPECT_FALSE(Command_PlaceMeeting(nullptr, TARGET_ALL, 0, 0));
        EXPECT_TRUE(g_ErrorHappened);
        g_ErrorHappened = false;
    }
    // Unlike the two commands above, this one throws for a missing self.
    EXPECT_ANY_THROW(Command_PlaceEmpty(nullptr, 0, 0, TARGET_ALL));
    // position_meeting through the tree tests the whole pixel that holds the point.
    EXPECT_TRUE(Game_PositionMeeting(a, b, 107.7f, 100.2f, TARGET_ALL)); // a's box ends at 107
    // 112.7 falls in pixel 112, the last column of b; 113.0 on the next line is past both boxes.
    EXPECT_TRUE(Game_PositionMeeting(a, b, 112.7f, 100.2f, 3));
    EXPECT_FALSE(Game_PositionMeeting(a, b, 113.0f, 100.2f, 0));
    // Here -1 does resolve to self and finds it, unlike in the shape queries and place_meeting.
    EXPECT_TRUE(Game_PositionMeeting(a, b, 100, 100, TARGET_SELF));
}

TEST_F(Query, VerticalSegmentsAndRightEdgesAreFoundThroughTheTree)
{
    // Enough instances that object 0 goes through the tree.
    std::vector<CInstance*> column;
    for (int i = 0; i < 60; ++i)
        column.push_back(Spawn(0, static_cast<float>(i * 40), 0, 0)); // boxes i*40-8 .. i*40+7
    // Guards the test's purpose: if the query chose another way, the edge checks below would no
    // longer exercise the tree.
    ASSERT_EQ(Collision_PrepareQuery(0, nullptr), kQueryTree);
    // x1 = x2 on the last column of instance 10's box.
    EXPECT_EQ(Command_CollisionLine(nullptr, 407.5f, -50, 407.5f, 50, 0, false, false, nullptr), column[10]);
    // Instance 10 stands at 400 and covers 392 to 407, so 407 hits with the ends given bottom to
    // top, while 408 lies in the gap before the next box at 432.
    EXPECT_EQ(Command_CollisionLine(nullptr, 407, 50, 407, -50, 0, false, false, nullptr), column[10]);
    EXPECT_EQ(Command_CollisionLine(nullptr, 408, 50, 408, -50, 0, false, false, nullptr), nullptr);
    // Negative coordinates: the pixel left of 0 belongs to the box starting at -8.
    EXPECT_EQ(Command_CollisionRectangle(nullptr, -0.5f, -0.5f, -0.25f, -0.25f, 0, false, false, nullptr), column[0]);
}

} // namespace
