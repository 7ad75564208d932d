// The physics world's binding: bodies and fixtures of instances, joints and their table, the
// contact stack, collision categories, refused shapes and values, and the particle system's
// indices and buffer copies.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "Buffer/IBuffer.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Object/EventFixture.h"
#include "Physics/Physics_Particles.h"
#include "Physics/Physics_World.h"
#include "PhysicsRoomCleanup.h"
#include "Support/Support_Clock.h"

namespace {

// Builds a fresh room world for a test. At the scale of 0.1 set here, 10 pixels are 1 metre. Box
// and Revolute build in whatever world m_world points to, so a test can redirect them to another
// room's world for a while.
class PhysicsTest : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        // Physics objects: the pairs of objects joined by collision events are listed.
        for (int32_t i = 0; i < 3; ++i)
            Object_Add(i, i == 0 ? "obj_a" : i == 1 ? "obj_b" : "obj_c", -1)->m_usesPhysics = true;
        // a and b collide with each other; c with nothing.
        AddEvent(0, EVENT_COLLISION, 1, 0);
        // The order matters from here on: events are added before ObjectLists_Build, which lists
        // the colliding pairs, and the room's scale, speed and gravity are set before the world is
        // created from them.
        ASSERT_TRUE(Object_LinkParents());
        ObjectLists_Build();
        m_room->m_physicsEnabled = true;
        m_room->m_pixelsToMetres = 0.1f;
        m_room->m_speed = 60;
        // In metres per second squared, not pixels: the stepping test at the end expects a speed
        // of 10 * seconds from it. Positive y points down the screen.
        m_room->m_gravityY = 10;
        Physics_CreateRoomWorld(m_room);
        // A fatal failure here makes gtest skip the test body, so the tests can use m_world
        // without checking it.
        ASSERT_NE(m_room->m_physicsWorld, nullptr);
        m_world = m_room->m_physicsWorld;
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse: the physics part goes before the base fixture's part.
        Physics_ClearTestRoom(m_room);
        EventTest::TearDown();
    }

    // An instance at (x, y) pixels with a box body of half extents (hw, hh) pixels.
    CInstance* Box(int32_t object, int32_t id, float x, float y, float hw, float hh, float density)
    {
        // Needs an id not yet in use. Density decides the body type: 0 gives a static body, a
        // positive value one that falls.
        CInstance* instance = NewInstance(object, id);
        instance->m_x = x;
        instance->m_y = y;
        PhysicsFixture fixture;
        // Shapes are given in metres while positions stay in pixels: a half width of 10 pixels
        // becomes 1 metre.
        PhysicsFixture_SetBox(&fixture, hw * 0.1f, hh * 0.1f);
        fixture.density = density;
        // Index 0 is the first fixture of a new body. The definition is a local that ends with
        // this call, while the body made from it is used afterwards.
        EXPECT_EQ(m_world->BindFixture(&fixture, instance, 0, 0, false), 0);
        return instance;
    }

    // Reads through the binding without a check, so the instance must already have a body.
    b2Body* BodyOf(CInstance* instance) { return Physics_BodyOf(instance)->m_body; }

    // Pins b to the centre of a. The order of the arguments counts when a gear is built on the
    // joint: Box2D takes the second body of each joint as the one the gear turns.
    PhysicsJoint* Revolute(CInstance* a, CInstance* b)
    {
        b2RevoluteJointDef def;
        def.Initialize(BodyOf(a), BodyOf(b), BodyOf(a)->GetPosition());
        return m_world->CreateJoint(def);
    }

    CPhysicsWorld* m_world = nullptr;
    // Static because the hook that fills it is a lambda without captures, which can reach neither
    // a test's locals nor its fixture object. The value -1 means the hook has not run.
    static inline int32_t s_points = -1;
};

// ---- Bodies, joints and worlds ----------------------------------------------------------------

TEST_F(PhysicsTest, ABodyTakesItsJointsAndTheGearsBuiltOnThemWithIt)
{
    // Density 0 makes the ground static, so both wheels turn against something fixed, as a gear
    // between two revolute joints expects.
    CInstance* ground = Box(0, 100001, 0, 0, 10, 10, 0);
    CInstance* wheelA = Box(1, 100002, 100, 0, 10, 10, 1);
    CInstance* wheelB = Box(1, 100003, 200, 0, 10, 10, 1);
    PhysicsJoint* first = Revolute(ground, wheelA);
    PhysicsJoint* second = Revolute(ground, wheelB);
    b2GearJointDef gear;
    gear.bodyA = BodyOf(wheelA);
    gear.bodyB = BodyOf(wheelB);
    // A Box2D gear keeps pointers to the two joints it links, so it has to be destroyed before
    // either of them. That is the rule the deletions below exercise.
    gear.joint1 = first->joint;
    gear.joint2 = second->joint;
    gear.ratio = 2;
    ASSERT_NE(m_world->CreateJoint(gear), nullptr);
    EXPECT_EQ(PhysicsJoint_Count(), 3);
    // The ids are copied now because the joints are looked up again after they have been deleted,
    // when the pointers can no longer be used.
    const int32_t firstId = first->id, secondId = second->id;
    EXPECT_EQ(firstId + 1, secondId); // ids count up from the last one made

    // Deleting a joint that a gear turns takes the gear first.
    EXPECT_TRUE(m_world->DeleteJoint(secondId));
    // Three joints become one: the second revolute joint and the gear are gone, the first is left.
    // The table and Box2D's own count must agree.
    EXPECT_EQ(PhysicsJoint_Count(), 1);
    EXPECT_EQ(m_world->World()->GetJointCount(), 1);
    EXPECT_FALSE(m_world->DeleteJoint(secondId));

    // Destroying a body deletes its joints through the table before Box2D frees them.
    CPhysicsBody* binding = Physics_BodyOf(ground);
    // The binding is fetched first and the instance's pointer cleared before the destruction, so
    // the instance is not left pointing at a destroyed body.
    ground->m_physicsBody = nullptr;
    m_world->DestroyBody(binding);
    EXPECT_EQ(PhysicsJoint_Count(), 0);
    EXPECT_EQ(m_world->World()->GetJointCount(), 0);
    // A lookup by the id of a deleted joint gives null, so a stale id is harmless to look up.
    EXPECT_EQ(PhysicsJoint_Find(firstId), nullptr);
}

TEST_F(PhysicsTest, DeletingAWorldLetsGoOfTheBodiesAndJointsOfARoomThatIsNotCurrent)
{
    CRoom other;
    other.m_physicsEnabled = true;
    other.m_pixelsToMetres = 0.1f;
    Physics_CreateRoomWorld(&other);
    CPhysicsWorld* current = m_world;
    // Redirects Box and Revolute, which build in m_world, to the other room's world; it is put
    // back before that world is deleted.
    m_world = other.m_physicsWorld;
    CInstance* a = Box(0, 100001, 0, 0, 10, 10, 1);
    CInstance* b = Box(1, 100002, 50, 0, 10, 10, 1);
    Revolute(a, b);
    m_world = current;
    // The precondition that gives the test its point: a cleanup that went only through the current
    // room's world would leave a and b pointing at freed bodies.
    ASSERT_NE(g_CurrentRoom, &other);
    Physics_DeleteRoomWorld(&other);
    EXPECT_EQ(a->m_physicsBody, nullptr);
    EXPECT_EQ(b->m_physicsBody, nullptr);
    // The joint table is shared by all worlds, so the joint made in the other world would still be
    // counted here if deleting that world left it behind.
    EXPECT_EQ(PhysicsJoint_Count(), 0);
}

TEST_F(PhysicsTest, ARoomScaleThatIsNotAPositiveNumberBecomesATenth)
{
    // NaN compares false with everything and infinity is greater than zero, so a plain "scale <=
    // 0" check would let both through. Hence the four values.
    for (float scale : {0.0f, -2.0f, NAN, INFINITY}) {
        CRoom room;
        room.m_physicsEnabled = true;
        room.m_pixelsToMetres = scale;
        Physics_CreateRoomWorld(&room);
        ASSERT_NE(room.m_physicsWorld, nullptr);
        EXPECT_EQ(room.m_physicsWorld->m_scale, 0.1f) << scale;
    }
}

// A step rate past the int range (a damaged header's game speed, read as the rate in a version-2
// runtime) gives a world that takes no steps, without an undefined conversion on the way.
TEST_F(PhysicsTest, AStepRatePastTheIntRangeMakesAWorldThatTakesNoSteps)
{
    // The runtime flag and the clock's rate are global state, so the old values are kept and put
    // back at the end for the tests that follow.
    const bool version2 = g_Version2Runtime.load();
    const double fps = g_GameClock.GetTargetFps();
    g_Version2Runtime = true;
    // 3e9 is past the 32-bit limit of 2147483647 but would fit 64 bits; 1.58775e29 fits neither.
    // Together they also cover a conversion that goes through a wider integer.
    for (double rate : {1.58775e29, 3e9}) {
        g_GameClock.SetFps(rate);
        CRoom room;
        room.m_physicsEnabled = true;
        room.m_pixelsToMetres = 0.1f;
        Physics_CreateRoomWorld(&room);
        ASSERT_NE(room.m_physicsWorld, nullptr);
        // An update speed of zero or below is what stands for "no steps", so the exact value is
        // left open.
        EXPECT_LE(room.m_physicsWorld->m_updateSpeed, 0) << rate;
    }
    g_GameClock.SetFps(fps);
    g_Version2Runtime = version2;
}

// ---- Shapes ------------------------------------------------------------------------------------

TEST_F(PhysicsTest, DegenerateShapesAndValuesAreRefusedWithAMessage)
{
    // The make function spoils one thing in a new fixture, and the message must match in full,
    // down to the line break that ends the first one.
    struct Case
    {
        const char* what;
        std::function<void(PhysicsFixture*)> make;
        const char* message;
    };
    const Case cases[] = {
        {"no shape", [](PhysicsFixture*) {}, "No fixture shape data present for obj_a\n"},
        {"two points",
         [](PhysicsFixture* f) {
             PhysicsFixture_SetPolygon(f);
             // The points are assigned directly, past the checks of PhysicsFixture_AddPoint, so
             // that BindFixture itself has to catch them.
             f->points = {{0, 0}, {1, 0}};
         },
         "Too few vertices in polygon shape fixture for obj_a"},
        {"collinear",
         [](PhysicsFixture* f) {
             PhysicsFixture_SetPolygon(f);
             // Three distinct points, but the cross product of the two edges is 1 * 0 - 0 * 1 = 0:
             // they enclose no area.
             f->points = {{0, 0}, {1, 0}, {2, 0}};
         },
         "Physics fixture for obj_a refused: a polygon needs at least 3 distinct points enclosing an area"},
        {"repeated",
         [](PhysicsFixture* f) {
             PhysicsFixture_SetPolygon(f);
             // Three entries but only two distinct points, so counting entries is not enough.
             f->points = {{0, 0}, {0, 0}, {1, 1}};
         },
         "Physics fixture for obj_a refused: a polygon needs at least 3 distinct points enclosing an area"},
        {"not finite",
         [](PhysicsFixture* f) {
             PhysicsFixture_SetPolygon(f);
             f->points = {{0, 0}, {1, NAN}, {1, 1}};
         },
         "Physics fixture for obj_a refused: a point is not a finite number"},
        {"flat box", [](PhysicsFixture* f) { PhysicsFixture_SetBox(f, 1, 0); },
         "Physics fixture for obj_a refused: a box needs a positive width and height"},
        {"no radius", [](PhysicsFixture* f) { PhysicsFixture_SetCircle(f, 0); },
         "Physics fixture for obj_a refused: a circle needs a positive radius"},
        {"point edge", [](PhysicsFixture* f) { PhysicsFixture_SetEdge(f, 1, 1, 1, 1); },
         "Physics fixture for obj_a refused: an edge needs two distinct ends"},
        {"short chain",
         [](PhysicsFixture* f) {
             // Closed, so three points are needed. By the message's own rule, the same two points
             // would do for an open chain.
             PhysicsFixture_SetChain(f, true);
             f->points = {{0, 0}, {1, 0}};
         },
         "Physics fixture for obj_a refused: a chain needs at least 2 points (3 when closed)"},
        {"infinite density",
         [](PhysicsFixture* f) {
             // The circle is valid, so the density alone causes the refusal.
             PhysicsFixture_SetCircle(f, 1);
             f->density = INFINITY;
         },
         "Physics fixture for obj_a refused: a setting or the instance's position is not a finite number"},
    };
    // One instance serves all the cases, so a body left behind by one refusal would show up in the
    // checks that follow.
    CInstance* instance = NewInstance(0, 100001);
    for (const Case& c : cases) {
        PhysicsFixture fixture;
        c.make(&fixture);
        EXPECT_EQ(ErrorOf([&] { m_world->BindFixture(&fixture, instance, 0, 0, false); }), c.message) << c.what;
        // The refusal has to come before a body is attached. The count after the loop also catches
        // a body made in the world but not attached to the instance.
        EXPECT_EQ(instance->m_physicsBody, nullptr) << c.what;
    }
    EXPECT_EQ(m_world->World()->GetBodyCount(), 0);
}

TEST_F(PhysicsTest, PolygonPointsAreCheckedForConvexityAndCount)
{
    PhysicsFixture* fixture = PhysicsFixture_Create();
    EXPECT_EQ(ErrorOf([&] { PhysicsFixture_AddPoint(fixture, 0, 0); }),
              "physics_fixture_add_point called without shape having been set");
    // Setting the shape again empties the point list. The test relies on this: with earlier points
    // left over, the eight added further down would not fit.
    PhysicsFixture_SetPolygon(fixture);
    EXPECT_TRUE(PhysicsFixture_AddPoint(fixture, 0, 0));
    EXPECT_TRUE(PhysicsFixture_AddPoint(fixture, 10, 0));
    // The edges (10, 0) and (0, 10) have the cross product 10 * 10 - 0 * 0 = 100. Positive is
    // clockwise here, because y points down.
    EXPECT_TRUE(PhysicsFixture_AddPoint(fixture, 10, 10)); // clockwise on screen
    PhysicsFixture_SetPolygon(fixture);
    PhysicsFixture_AddPoint(fixture, 0, 0);
    PhysicsFixture_AddPoint(fixture, 0, 10);
    // The edges are now (0, 10) and (10, 0), with a cross product of 0 * 0 - 10 * 10 = -100, so
    // the third point is refused. Two points have no turn to check, which is why the first two
    // pass.
    EXPECT_EQ(ErrorOf([&] { PhysicsFixture_AddPoint(fixture, 10, 10); }), "ERROR: The polygon shape for fixture " +
                                                                              std::to_string(fixture->id) +
                                                                              " is concave or ordered anti-clockwise");
    PhysicsFixture_SetPolygon(fixture);
    // Eight is Box2D's usual limit for polygon vertices. The growing angle runs clockwise on
    // screen, since sin(a) leads downwards first, so the order passes the turn check.
    for (int i = 0; i < 8; ++i) {
        const float a = static_cast<float>(i) * 2.0f * 3.14159265f / 8.0f;
        EXPECT_TRUE(PhysicsFixture_AddPoint(fixture, std::cos(a), std::sin(a))) << i;
    }
    // Too many points gives a plain false, unlike the wrong order above, which raises an error.
    EXPECT_FALSE(PhysicsFixture_AddPoint(fixture, 0, 0)); // a ninth point
    // Ids are not reused.
    const int32_t id = fixture->id;
    EXPECT_TRUE(PhysicsFixture_Delete(id));
    EXPECT_EQ(PhysicsFixture_Create()->id, id + 1);
}

// ---- Bodies ----------------------------------------------------------------------------------

TEST_F(PhysicsTest, BodyTypesFixtureIndicesAndOffsets)
{
    // Density 0 is what makes the body static. The type is fixed by the first fixture, as the next
    // lines show.
    CInstance* instance = Box(0, 100001, 100, 100, 10, 10, 0);
    b2Body* body = BodyOf(instance);
    EXPECT_EQ(body->GetType(), b2_staticBody);
    // A dense second fixture keeps the body static; indices count on after a removal.
    PhysicsFixture dense;
    PhysicsFixture_SetCircle(&dense, 0.5f);
    dense.density = 1;
    EXPECT_EQ(m_world->BindFixture(&dense, instance, 0, 0, false), 1);
    EXPECT_EQ(body->GetType(), b2_staticBody);
    EXPECT_TRUE(Physics_BodyOf(instance)->RemoveFixture(0));
    EXPECT_FALSE(Physics_BodyOf(instance)->RemoveFixture(0));
    // The next index is 2 although only one fixture is left, so an index held for the removed
    // fixture cannot come to mean another one.
    EXPECT_EQ(m_world->BindFixture(&dense, instance, 0, 0, false), 2);
    // A velocity on a static body makes it kinematic.
    Physics_BodyOf(instance)->SetLinearVelocity(1, 0);
    // Box2D ignores a velocity set on a static body, so the type must change for the call to have
    // any effect. A kinematic body moves by its velocity but does not answer to forces.
    EXPECT_EQ(body->GetType(), b2_kinematicBody);

    // An offset of (10, 0) on an instance turned by 90 degrees lies 10 pixels above the origin.
    CInstance* turned = NewInstance(0, 100002);
    turned->m_x = 300;
    turned->m_y = 300;
    // Image angles are in degrees and turn anti-clockwise on screen. With y pointing down, (10, 0)
    // turned by 90 becomes (0, -10), hence the expected y of 290.
    turned->SetImageAngle(90);
    PhysicsFixture small;
    PhysicsFixture_SetCircle(&small, 0.1f);
    m_world->BindFixture(&small, turned, 10, 0, false);
    const b2Fixture* fixture = BodyOf(turned)->GetFixtureList();
    // The circle's m_p is relative to the body, so it goes through the body's transform before it
    // is compared. Dividing by 0.1 turns metres back into pixels.
    const b2Vec2 centre = b2Mul(BodyOf(turned)->GetTransform(),
                                static_cast<const b2CircleShape*>(fixture->GetShape())->m_p);
    EXPECT_NEAR(centre.x / 0.1f, 300.0f, 1e-3f);
    EXPECT_NEAR(centre.y / 0.1f, 290.0f, 1e-3f);
}

// The overlap test against an exact separating-axis check of two boxes, over random placements
// (placements within 0.05 m of touching are left out: Box2D counts its skin).
TEST_F(PhysicsTest, TheOverlapTestAgreesWithASeparatingAxisCheck)
{
    // The pixel sizes here and the metre sizes of shapeA and shapeB describe the same boxes: half
    // extents 10 by 5 become 1.0 by 0.5, and b at (30, 20) becomes (3, 2). Change them together.
    CInstance* a = Box(0, 100001, 0, 0, 10, 5, 1);
    CInstance* b = Box(1, 100002, 30, 20, 8, 8, 0);
    b2PolygonShape shapeA, shapeB;
    shapeA.SetAsBox(1.0f, 0.5f);
    shapeB.SetAsBox(0.8f, 0.8f);
    const b2Transform placedB(b2Vec2(3, 2), b2Rot(0));
    // Gives the widest gap found along the edge normals of p: positive if one of them separates
    // the shapes, negative if they overlap along all of them. With a unturned at the origin and b
    // at (3, 2), the normal (1, 0) gives 2.2 - 1.0 = 1.2 and (0, 1) gives 1.2 - 0.5 = 0.7, so the
    // result is 1.2.
    auto separation = [](const b2PolygonShape& p, const b2Transform& xp, const b2PolygonShape& q,
                         const b2Transform& xq) {
        float best = -1e9f;
        for (int32 i = 0; i < p.m_count; ++i) {
            // A normal is a direction, so it is only rotated; the vertex on the next line is
            // rotated and moved.
            const b2Vec2 n = b2Mul(xp.q, p.m_normals[i]);
            const b2Vec2 v = b2Mul(xp, p.m_vertices[i]);
            float least = 1e9f;
            for (int32 j = 0; j < q.m_count; ++j)
                least = std::fmin(least, b2Dot(n, b2Mul(xq, q.m_vertices[j]) - v));
            best = std::fmax(best, least);
        }
        return best;
    };
    // A fixed seed repeats the same placements on each run. The standard leaves the distribution's
    // arithmetic to the library, so they may differ between libraries, and the totals below are
    // only lower bounds.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(0.0f, 6.0f), angle(-3.14f, 3.14f);
    int checked = 0, overlapping = 0;
    for (int i = 0; i < 400; ++i) {
        // x covers 0 to 6 and y covers -1 to 5, a square centred on b at (3, 2).
        const float x = position(random), y = position(random) - 1.0f, r = angle(random);
        const b2Transform placedA(b2Vec2(x, y), b2Rot(r));
        // The separating axis of two convex polygons can be a normal of either one, so both
        // directions are tried and the larger gap counts.
        const float sep = std::fmax(separation(shapeA, placedA, shapeB, placedB),
                                    separation(shapeB, placedB, shapeA, placedA));
        if (std::fabs(sep) < 0.05f)
            continue;
        ++checked;
        overlapping += sep < 0 ? 1 : 0;
        // The placement is passed in metres and radians and replaces a's own position, while b is
        // tested where its body stands.
        EXPECT_EQ(m_world->TestOverlap(a, b, x, y, r), sep < 0) << x << "," << y << " angle " << r;
    }
    // Keeps the loop from passing on too little: enough placements must be clear of the skin, and
    // enough of those must really overlap.
    EXPECT_GT(checked, 300);
    EXPECT_GT(overlapping, 40);
}

// ---- Categories and contacts ---------------------------------------------------------------------

TEST_F(PhysicsTest, OnlyObjectsJoinedByCollisionEventsTouch)
{
    // An object without collision events gets no category, shown by -1, and so uses up none of the
    // limited number.
    EXPECT_EQ(m_world->CategoryForObject(2), -1);
    const int32_t a = m_world->CategoryForObject(0);
    const int32_t b = m_world->CategoryForObject(1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Only a has the event, yet both masks must name the other's bit: Box2D lets two fixtures
    // touch only if each accepts the other.
    EXPECT_NE(m_world->m_categories[a].mask & m_world->m_categories[b].bit, 0u);
    EXPECT_NE(m_world->m_categories[b].mask & m_world->m_categories[a].bit, 0u);
    // Two boxes of c (no events) pass through each other; a box of a lands on one of b.
    CInstance* c1 = Box(2, 100001, 0, 0, 10, 10, 0);
    // It starts above c1, as y points down. In 120 frames of 1/60 second it falls about 0.5 * 10 *
    // 2 * 2 = 20 metres, or 200 pixels, ending near 170, well past the 100 checked below.
    CInstance* c2 = Box(2, 100002, 0, -30, 10, 10, 1);
    CInstance* floor = Box(1, 100003, 100, 0, 10, 10, 0);
    CInstance* faller = Box(0, 100004, 100, -30, 10, 10, 1);
    for (int i = 0; i < 120; ++i)
        m_world->Update(60, false);
    EXPECT_GT(c2->m_y, 100.0f);
    // The floor's top is at -10 and the box's half height is 10, so it rests with its centre at
    // -20. The margin allows for Box2D's small contact skin.
    EXPECT_NEAR(faller->m_y, -20.0f, 0.5f);
    (void)c1;
    (void)floor;
    // The collision events fired with the other instance.
    bool sawA = false;
    // Code 0 is the one SetUp gave to a's collision event.
    for (const EventCall& call : s_calls)
        sawA |= call.code == 0;
    EXPECT_TRUE(sawA);
}

TEST_F(PhysicsTest, TheThirtyThirdObjectNeedingACategoryIsReported)
{
    for (int32_t i = 3; i < 3 + 34; ++i)
        Object_Add(i, ("obj_" + std::to_string(i)).c_str(), -1);
    for (int32_t i = 3; i < 3 + 34; ++i)
        AddEvent(i, EVENT_COLLISION, i, 1); // each collides with itself
    // The pairs were listed in SetUp, before these objects existed, so the lists must be built
    // again for the new events to count.
    ObjectLists_Build();
    int32_t made = 2; // a and b
    m_world->CategoryForObject(0);
    m_world->CategoryForObject(1);
    // With two categories taken, the loop gives the other thirty to objects 3 to 32. Object 33 (3
    // + 30) is then the thirty-third to ask.
    for (int32_t i = 3; made < 32; ++i, ++made)
        EXPECT_GE(m_world->CategoryForObject(i), 0);
    EXPECT_EQ(ErrorOf([&] { m_world->CategoryForObject(3 + 30); }),
              "Unable to assign a collision category for object obj_33.\nConsider using parenting to reduce collision "
              "overheads where possible.");
}

TEST_F(PhysicsTest, RemovedFixturesAndDestroyedBodiesAreForgottenByTheContactStack)
{
    // Both ways of losing a fixture with a contact pending are tried: the fixture alone, or the
    // whole body.
    for (bool destroyBody : {false, true}) {
        s_calls.clear();
        CInstance* floor = Box(1, 100001, 0, 0, 50, 10, 0);
        // The bottom of this box is at -9 and the floor's top at -10, so they overlap by 1 pixel
        // and the first step already makes a contact.
        CInstance* faller = Box(0, 100002, 0, -19, 10, 10, 1);
        // Steps the Box2D world directly instead of calling Update, so the contact is recorded but
        // its events are not yet sent. The fixture is removed in that gap.
        m_world->World()->Step(1.0f / 60, 8, 8);
        ASSERT_GT(m_world->ContactStackCount(), 0);
        CPhysicsBody* binding = Physics_BodyOf(faller);
        if (destroyBody) {
            faller->m_physicsBody = nullptr;
            m_world->DestroyBody(binding);
        } else {
            EXPECT_TRUE(binding->RemoveFixture(0));
        }
        // An entry left for the removed fixture would now produce an event, so an empty call list
        // shows that it was dropped.
        m_world->DispatchCollisionEvents();
        EXPECT_TRUE(s_calls.empty()) << destroyBody;
        EXPECT_EQ(m_world->ContactStackCount(), 0);
        // The next pass uses the same ids and places, so the bodies still left must go first.
        // After the pass that destroys the faller's body, only the floor's is left.
        for (CInstance* instance : {floor, faller})
            if (CPhysicsBody* left = Physics_BodyOf(instance)) {
                instance->m_physicsBody = nullptr;
                m_world->DestroyBody(left);
            }
    }
}

// ---- Joint values -----------------------------------------------------------------------------------

TEST_F(PhysicsTest, JointValueCodesReadAndWriteTheirKinds)
{
    CInstance* a = Box(0, 100001, 0, 0, 10, 10, 0);
    CInstance* b = Box(1, 100002, 100, 0, 10, 10, 1);
    PhysicsJoint* revolute = Revolute(a, b);
    PhysicsJoint_SetValue(revolute, 21, 2);
    EXPECT_EQ(PhysicsJoint_GetValue(revolute, 21), 1.0f);
    // 0.5 reads back as 0 while 2 read back as 1, so this on/off value is not simply "anything but
    // zero".
    PhysicsJoint_SetValue(revolute, 21, 0.5f);
    EXPECT_EQ(PhysicsJoint_GetValue(revolute, 21), 0.0f);
    PhysicsJoint_SetValue(revolute, 14, 50); // a prismatic code: nothing
    // A code belonging to another kind of joint writes nothing and reads as 0.
    EXPECT_EQ(PhysicsJoint_GetValue(revolute, 14), 0.0f);
    PhysicsJoint_SetValue(revolute, 20, 45);
    EXPECT_NEAR(PhysicsJoint_GetValue(revolute, 20), 45.0f, 1e-4f);
    // The upper limit has to be set first for this to mean anything. Box2D asserts that the lower
    // limit does not exceed the upper, so 90 cannot be passed on as it is.
    PhysicsJoint_SetValue(revolute, 19, 90); // above the upper limit: held at it
    EXPECT_LE(PhysicsJoint_GetValue(revolute, 19), PhysicsJoint_GetValue(revolute, 20));
    EXPECT_NEAR(PhysicsJoint_GetValue(revolute, 0), 0.0f, 1e-4f);

    b2DistanceJointDef distanceDef;
    distanceDef.Initialize(BodyOf(a), BodyOf(b), BodyOf(a)->GetPosition(), BodyOf(b)->GetPosition());
    PhysicsJoint* distance = m_world->CreateJoint(distanceDef);
    // The anchors are the two body centres, 10 metres apart, which reads as 100 pixels.
    EXPECT_NEAR(PhysicsJoint_GetValue(distance, 15), 100.0f, 1e-3f);
    PhysicsJoint_SetValue(distance, 15, 100); // written in metres, read in pixels
    EXPECT_NEAR(PhysicsJoint_GetValue(distance, 15), 1000.0f, 1e-2f);
    EXPECT_EQ(PhysicsJoint_GetValue(distance, 8), 0.0f);
    PhysicsJoint_SetValue(distance, 18, 4);
    PhysicsJoint_SetValue(distance, 17, 0.5f);
    // Box2D's distance joint stores a stiffness and a damping in place of these two values, yet
    // both must read back as they were written while the stiffness becomes positive.
    EXPECT_EQ(PhysicsJoint_GetValue(distance, 18), 4.0f);
    EXPECT_EQ(PhysicsJoint_GetValue(distance, 17), 0.5f);
    EXPECT_GT(static_cast<b2DistanceJoint*>(distance->joint)->GetStiffness(), 0.0f);
    PhysicsJoint_SetValue(distance, 18, NAN);
    // Writing NaN is ignored and the earlier value stays.
    EXPECT_EQ(PhysicsJoint_GetValue(distance, 18), 4.0f);
}

// ---- Particles ------------------------------------------------------------------------------------------

TEST_F(PhysicsTest, ParticleAndGroupIndicesAreCheckedAndGroupsStayContiguous)
{
    CPhysicsParticles* particles = m_world->Particles();
    particles->m_radius = 0.5f;
    EXPECT_EQ(particles->Create(0, b2Vec2(0, 0), b2Vec2(0, 0), 0, 1), 0);
    particles->m_def.shape = 2;
    particles->m_def.halfWidth = 1;
    particles->m_def.halfHeight = 1;
    // The groups get category 2 and the loose particles 1, so the order of the particles can be
    // checked after the join.
    particles->m_def.category = 2;
    const int32_t first = particles->CreateGroup();
    // Placed between the two groups on purpose. With n particles a group, the order is now one
    // loose, n of the first group, one loose, n of the second, so a join has to move particles.
    particles->Create(0, b2Vec2(9, 9), b2Vec2(0, 0), 0, 1);
    particles->m_def.position.Set(20, 0);
    const int32_t second = particles->CreateGroup();
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    // Read before the join, which changes the group's count.
    const int32_t perGroup = particles->Group(first)->count;
    EXPECT_GT(perGroup, 4);
    EXPECT_EQ(particles->Count(), 2 + 2 * perGroup);
    // The two nearest invalid indices: one below the first particle and one past the last.
    for (int32_t bad : {-1, particles->Count()})
        EXPECT_FALSE(particles->Destroy(bad)) << bad;
    EXPECT_EQ(particles->Group(-1), nullptr);
    EXPECT_EQ(particles->Group(7), nullptr);
    EXPECT_FALSE(particles->JoinGroups(first, 7));
    EXPECT_FALSE(particles->DeleteGroup(7));

    // Joining moves the second run next to the first: one run, the loose particle after it.
    ASSERT_TRUE(particles->JoinGroups(first, second));
    EXPECT_EQ(particles->Group(second), nullptr);
    const PhysicsParticleGroup* joined = particles->Group(first);
    EXPECT_EQ(joined->count, 2 * perGroup);
    for (int32_t i = joined->first; i < joined->first + joined->count; ++i)
        EXPECT_EQ(particles->m_category[i], 2) << i;
    // The particle right after the joined run is the loose one that stood between the groups. It
    // moved back to make room, and the particle at index 0 stayed in front.
    EXPECT_EQ(particles->m_category[joined->first + joined->count], 1);

    // Deleting particles inside a region shortens the run; a group emptied that way goes.
    b2CircleShape everything;
    // The circle's own centre is zero by default, so with this radius it also covers the second
    // group's particles around x = 20.
    everything.m_radius = 1000;
    particles->DestroyInShape(everything, b2Transform(b2Vec2(0, 0), b2Rot(0)));
    EXPECT_EQ(particles->Count(), 0);
    EXPECT_EQ(particles->Group(first), nullptr);
    // Free slots are taken first.
    particles->m_def.position.Set(0, 0);
    // Group slots are reused, unlike the ids of fixtures: slot 0 is handed out again.
    EXPECT_EQ(particles->CreateGroup(), 0);
}

TEST_F(PhysicsTest, ParticleDataGoesIntoABufferAndTheBufferKeepsItsPosition)
{
    CPhysicsParticles* particles = m_world->Particles();
    particles->Create(1, b2Vec2(1, 2), b2Vec2(0.5f, 0), 0x11223344u, 7);
    particles->Create(2, b2Vec2(3, 4), b2Vec2(0, 0), 0, 8);
    IBuffer buffer(64, BUFFER_GROW, 1);
    // A start other than 0 shows that the copy goes to the buffer's current position, here byte 4,
    // and leaves that position where it was.
    buffer.m_position = 4;
    particles->CopyToBuffer(&buffer, 0, 2, 2 + 16, 0.1f);
    EXPECT_EQ(buffer.m_position, 4);
    float x;
    int32_t category;
    std::memcpy(&x, buffer.m_data + 4, 4);
    // Positions are divided by the scale on the way out: 1 metre / 0.1 = 10 pixels.
    EXPECT_NEAR(x, 10.0f, 1e-4f);
    std::memcpy(&category, buffer.m_data + 4 + 8, 4);
    EXPECT_EQ(category, 7);
    // Flags 2 and 16 select the position (8 bytes) and the category (4 bytes). The second particle
    // therefore starts at byte 4 + 12 = 16, with its category at byte 24.
    std::memcpy(&category, buffer.m_data + 4 + 12 + 8, 4); // 12 bytes a particle
    EXPECT_EQ(category, 8);
    // Colour as alpha, red, green, blue from the top byte down.
    particles->CopyToBuffer(&buffer, 0, 1, 8, 0.1f);
    uint32_t colour;
    std::memcpy(&colour, buffer.m_data + 4, 4);
    // From 0x11223344 the bytes 22 and 44 change places, while 11 and 33 stay.
    EXPECT_EQ(colour, 0x11443322u);
    // A range outside the particles writes nothing.
    std::memset(buffer.m_data, 0, 64);
    particles->CopyToBuffer(&buffer, 1, 3, 16, 0.1f);
    // Particle 1 does exist, and its category is 8, so copying just the valid part of the range
    // would have left a value here.
    EXPECT_EQ(buffer.m_data[4], 0);
}

} // namespace

namespace {

TEST_F(PhysicsTest, ASensorReportsEveryStepWhileItOverlapsAndAPausedWorldStandsStill)
{
    // A floating body (Box2D pairs a sensor only with a dynamic body) inside a static sensor.
    CInstance* ground = Box(1, 100001, 0, 0, 50, 10, 1);
    // Without gravity the ground keeps its place, so the overlap lasts through all three steps.
    BodyOf(ground)->SetGravityScale(0);
    CInstance* sensor = NewInstance(0, 100002);
    PhysicsFixture fixture;
    // Object 0 owns the collision event, so the sensor is the self of each call and the ground the
    // other.
    PhysicsFixture_SetBox(&fixture, 1, 1);
    fixture.sensor = true;
    m_world->BindFixture(&fixture, sensor, 0, 0, false);
    int32_t points = -1;
    s_hook = [](int32_t, CInstance* self, CInstance*) {
        s_points = Physics_CurrentWorld()->GetContactPointCount(self);
    };
    for (int step = 1; step <= 3; ++step) {
        m_world->Update(60, false);
        int32_t events = 0;
        for (const EventCall& call : s_calls)
            events += call.code == 0 && call.self == sensor && call.other == ground ? 1 : 0;
        // The calls are not cleared between steps, so the total must grow by exactly one a step.
        // Box2D reports the beginning of a contact only once, so the repeats have to come from the
        // world's own contact stack.
        EXPECT_EQ(events, step);
    }
    points = s_points;
    // Box2D computes no contact points for a sensor, hence 0. A -1 would mean that the hook had
    // not run.
    EXPECT_EQ(points, 0);

    CInstance* faller = Box(0, 100003, 200, -100, 5, 5, 1);
    m_world->m_paused = true;
    s_calls.clear();
    m_world->Update(60, false);
    EXPECT_EQ(faller->m_y, -100.0f);
    // The sensor and the ground still overlap, so this also shows that a paused world sends no
    // events for contacts it already has.
    EXPECT_TRUE(s_calls.empty());
    m_world->m_paused = false;
    m_world->Update(60, false);
    EXPECT_GT(faller->m_y, -100.0f);
}

} // namespace

namespace {

// A frame simulates 1 / rate seconds in steps of 1 / update speed (the last one shorter), and at
// most a thousand steps.
TEST_F(PhysicsTest, AFrameStepsByTheUpdateSpeedAndTheRate)
{
    struct Case
    {
        int32_t updateSpeed;
        double rate;
        float seconds;
    };
    // {45, 30} needs 1/30 second: one step of 1/45 and a shorter one of 1/90. {30, 60} has a step
    // longer than the frame, so it is cut to 1/60. {100000, 1} would need 100000 steps and stops
    // at 1000, which is 1000 / 100000 = 0.01 second.
    const Case cases[] = {{60, 60, 1.0f / 60}, {45, 30, 1.0f / 30}, {30, 60, 1.0f / 60}, {100000, 1, 0.01f}};
    int32_t id = 100001;
    for (const Case& c : cases) {
        const int32_t fallerId = id++;
        CInstance* faller = Box(0, fallerId, static_cast<float>(fallerId) * 100, 0, 5, 5, 1);
        m_world->m_updateSpeed = c.updateSpeed;
        m_world->Update(c.rate, false);
        // Each step adds gravity times its length to the speed, so the speed measures the total
        // time simulated however it was divided. The distance fallen would depend on the number of
        // steps.
        EXPECT_NEAR(BodyOf(faller)->GetLinearVelocity().y, 10.0f * c.seconds, 1e-4f) << c.updateSpeed << " " << c.rate;
        CPhysicsBody* binding = Physics_BodyOf(faller);
        faller->m_physicsBody = nullptr;
        m_world->DestroyBody(binding);
    }
}

} // namespace
