// The physics built-ins and the phy_ variables on a room with a world: their refusals without a
// world, fixture binding by target, joints by instance argument, the particle built-ins' shapes
// and buffers, and the unit conversions of the variables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Variable_BuiltIn.h"
#include "Object/EventFixture.h"
#include "Physics/Physics_Particles.h"
#include "Physics/Physics_World.h"
#include "PhysicsRoomCleanup.h"
#include "Code/DsContainers.h"
#include "Run/Run_Registry.h"

namespace {

// Drives physics built-ins and instance variables by name, the way game code reaches them, and
// checks the results against the world's own state. Each case starts with two physics objects and
// a room whose world uses 0.1 metres a pixel and 30 steps a second, so the expected numbers follow
// from those two values. Call and Set send numbers in and Get reads variables back, each wrapping
// the value in an RValue, while ErrorOf turns a thrown message into a string to compare. Body
// builds the usual test instance through the fixture built-ins, so a broken bind shows up in
// several cases.
class PhysicsBuiltins : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        // The function table is emptied so that only the physics built-ins are registered for the
        // case; TearDown empties it again.
        Function_FreeAll();
        Function_Physics_Register();
        // The variable table is filled only when phy_mass is not found, so a table left by an
        // earlier case is used as it is.
        if (BuiltinVar_FindByName("phy_mass") < 0)
            BuiltinVar_Init();
        for (int32_t i = 0; i < 2; ++i)
            Object_Add(i, i == 0 ? "obj_a" : "obj_b", -1)->m_usesPhysics = true;
        AddEvent(0, EVENT_COLLISION, 1, 0);
        ASSERT_TRUE(Object_LinkParents());
        ObjectLists_Build();
        // The room's scale and speed are set before the world is created. The unit checks depend
        // on them: 10 pixels are 1 metre, and one pixel a step is 0.1 * 30 = 3 metres a second.
        m_room->m_physicsEnabled = true;
        m_room->m_pixelsToMetres = 0.1f;
        m_room->m_speed = 30;
        Physics_CreateRoomWorld(m_room);
        m_world = m_room->m_physicsWorld;
    }

    void TearDown() override
    {
        // This has to come before the base TearDown, because it walks the room's active instances
        // to destroy their bodies, and it does so while the world that owns them still exists.
        Physics_ClearTestRoom(m_room);
        Function_FreeAll();
        EventTest::TearDown();
    }

    // Looks the built-in up by name and calls its table entry directly, with every argument passed
    // as a real. A result that is not a real comes back as -999, so a check against 0 or -1 can't
    // pass by accident on an undefined result. Exceptions pass through to ErrorOf.
    static double Call(const char* name, std::vector<double> numbers, CInstance* self = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        const BuiltinFunctionEntry* entry = Function_EntryAt(id);
        std::vector<RValue> args;
        for (double n : numbers)
            args.push_back(RValue_MakeReal(n));
        RValue result = RValue_MakeUndefined();
        entry->function(&result, self, nullptr, static_cast<int32_t>(args.size()), args.data());
        const double value = result.Kind() == VALUE_REAL ? result.real : -999;
        RValue_Free(&result);
        return value;
    }
    // An empty string means that nothing was thrown, so comparing with "" asserts that a call
    // stays silent. Only ZVKZLException is caught; another exception type would fail the case.
    static std::string ErrorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const ZVKZLException& e) {
            return e.Message();
        }
        return "";
    }

    // An instance at (x, y) with a 20 x 20 box of the given density bound by the built-ins.
    CInstance* Body(int32_t object, int32_t id, float x, float y, double density)
    {
        // The instance is placed before the bind, which gives it its body. The shape call takes
        // half extents, so 10 and 10 make the 20 x 20 box. Density 0 makes the body static, and a
        // positive density makes it dynamic.
        CInstance* instance = NewInstance(object, id);
        instance->m_x = x;
        instance->m_y = y;
        const double f = Call("physics_fixture_create", {});
        Call("physics_fixture_set_box_shape", {f, 10, 10});
        Call("physics_fixture_set_density", {f, density});
        // The bind returns the fixture's index on the body, which is 0 for the first one.
        EXPECT_EQ(Call("physics_fixture_bind", {f, static_cast<double>(id)}), 0);
        return instance;
    }

    // INT32_MIN stands for a read without an index. Undefined maps to -777 and other kinds that
    // are not real to -999, so a refused read can be told from a value of the wrong type.
    static double Get(CInstance* self, const char* name, int32_t index = INT32_MIN)
    {
        RValue out = RValue_MakeUndefined();
        Variable_GetBuiltin(self, BuiltinVar_FindByName(name), index, &out);
        const double value = out.Kind() == VALUE_REAL ? out.real : (out.Kind() == VALUE_UNDEFINED ? -777 : -999);
        RValue_Free(&out);
        return value;
    }
    static bool Set(CInstance* self, const char* name, double value)
    {
        RValue v = RValue_MakeReal(value);
        return BuiltinVar_SetBySlot(self, BuiltinVar_FindByName(name), INT32_MIN, &v);
    }

    // Borrowed from the room, not owned. It dangles once the room's world is deleted, so a case
    // that replaces the world must fetch the pointer again.
    CPhysicsWorld* m_world = nullptr;
};

// The instance is made first and the world deleted afterwards, so the calls have a valid self and
// fail only for want of a world or a body.
TEST_F(PhysicsBuiltins, WithoutAWorldEachBuiltinNamesWhatIsMissing)
{
    CInstance* self = NewInstance(0, 100001);
    Physics_DeleteRoomWorld(m_room);
    struct Case
    {
        const char* name;
        std::vector<double> args;
        const char* message;
    };
    // Messages are compared whole, and their prefix is not always the name called:
    // physics_particle_draw reports physics_particles_draw(). Torque is refused because of the
    // instance's missing body, not the missing world.
    const Case cases[] = {
        {"physics_world_gravity", {0, 10}, "The current room does not have a physics world representation"},
        {"physics_pause_enable",
         {1},
         "physics_pause_enable() The current room does not have a physics world representation"},
        {"physics_fixture_set_box_shape", {1, 2, 2}, "The current room does not have a physics world representation"},
        {"physics_fixture_bind", {1, -1}, "Cannot bind a fixture if no physics world exists for the current room"},
        {"physics_particle_create",
         {0, 1, 1, 0, 0, 0, 1, 0},
         "physics_particle_create() The current room does not have a physics world representation"},
        {"physics_particle_draw",
         {0, 0, 0, 0},
         "physics_particles_draw() The current room does not have a physics world representation"},
        {"physics_particle_get_data",
         {0, 2},
         "physics_particle_data() The current room does not have a physics world representation"},
        {"physics_particle_get_radius",
         {},
         "physics_particle_radius() The current room does not have a physics world representation"},
        {"physics_particle_set_density", {1}, "The current room does not have a physics world representation"},
        {"physics_apply_torque", {1}, "The instance does not have an associated physics representation"},
        {"physics_joint_delete", {1}, "The current room does not have a physics world representation"},
    };
    // Creating a fixture needs no world. This one gets id 1, which the shape and bind cases pass,
    // so their refusal can't come from an unknown fixture.
    Call("physics_fixture_create", {});
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { Call(c.name, c.args, self); }), c.message) << c.name;
    // Without a current room there is nothing to attach a world to. The pointer is restored
    // straight after, before the call that has to succeed.
    g_CurrentRoom = nullptr;
    EXPECT_EQ(ErrorOf([&] { Call("physics_world_create", {0.1}); }),
              "No room is available to create a physics world for");
    g_CurrentRoom = m_room;
    // The argument is the scale and replaces the room's 0.1, while the update speed still comes
    // from the room's speed of 30.
    Call("physics_world_create", {0.05});
    ASSERT_NE(m_room->m_physicsWorld, nullptr);
    m_world = m_room->m_physicsWorld;
    EXPECT_EQ(m_world->m_scale, 0.05f);
    EXPECT_EQ(m_world->m_updateSpeed, 30);
}

// Fixture ids start at 1 and body fixture indices at 0. Instance 100001 is static and the two
// instances of object 1 are dynamic, at 100 and 200 pixels to its right.
TEST_F(PhysicsBuiltins, FixturesBindToTargetsAndJointsFindTheirInstances)
{
    EXPECT_EQ(Call("physics_fixture_create", {}), 1);
    CInstance* a = Body(0, 100001, 0, 0, 0);
    CInstance* b = Body(1, 100002, 100, 0, 1);
    Body(1, 100003, 200, 0, 1);
    // No instance of the object: -1 without a message; every instance of an object: the last index.
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_circle_shape", {f, 4});
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Call("physics_fixture_bind", {f, 5}), -1); }), "");
    // Target 1 is an object index, so both its instances get the circle. Each already has its box
    // at index 0, which makes the circle index 1 on both.
    EXPECT_EQ(Call("physics_fixture_bind", {f, 1}), 1);
    EXPECT_EQ(Physics_BodyOf(b)->m_fixtures.size(), 2u);

    EXPECT_EQ(ErrorOf([&] {
                  Call("physics_joint_distance_create", {100001, 123456, 0, 0, 0, 0, 0});
              }),
              "Unable to find instance: 123456");
    // The anchors at x = 0 and x = 100 lie on the two instances' positions, which sets the length
    // read back further down.
    const double distance = Call("physics_joint_distance_create", {100001, 100002, 0, 0, 100, 0, 0});
    const double other = Call("physics_joint_distance_create", {100001, 100003, 0, 0, 200, 0, 0});
    EXPECT_GT(distance, 0);
    // A gear needs revolute or prismatic joints.
    EXPECT_EQ(Call("physics_joint_gear_create", {100002, 100003, distance, other, 1}), -1);
    EXPECT_EQ(ErrorOf([&] {
                  Call("physics_joint_gear_create", {100002, 100003, distance, 999, 1});
              }),
              "A joint does not exist");
    // A joint of a body with itself is refused.
    EXPECT_EQ(ErrorOf([&] {
                  Call("physics_joint_weld_create", {100002, 100002, 0, 0, 0, 0, 0, 0});
              }),
              "A joint needs two different bodies");
    // A zero axis is refused before it reaches Box2D.
    EXPECT_EQ(ErrorOf([&] {
                  Call("physics_joint_prismatic_create", {100001, 100002, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
              }),
              "A joint axis must be a non-zero direction");
    // The result equals the gap between the anchors in pixels; in metres it would be 10.
    EXPECT_EQ(Call("physics_joint_get_value", {distance, 15}), 100.0);
    // A joint to an instance without a body names the built-in (the rope keeps its own older name).
    NewInstance(0, 100010);
    EXPECT_EQ(ErrorOf([&] {
                  Call("physics_joint_friction_create", {100001, 100010, 0, 0, 0, 0, 0});
              }),
              "physics_joint_friction_create: An instance does not have an associated physics representation");
    EXPECT_EQ(ErrorOf([&] {
                  Call("physics_joint_rope_create", {100010, 100001, 0, 0, 0, 0, 1, 0});
              }),
              "physics_rope_distance_create: An instance does not have an associated physics representation");

    // physics_remove_fixture answers for each target with a body.
    EXPECT_EQ(Call("physics_remove_fixture", {100002, 1}), 1);
    // Index 1 was removed by the call before, so the same request now finds nothing and answers 0
    // without an error.
    EXPECT_EQ(Call("physics_remove_fixture", {100002, 1}), 0);
    // The built-in reads self's fixture by index: the box at 0 has density 1, and an index past
    // the end gives 0. Only a self without a body throws.
    EXPECT_EQ(Call("physics_get_density", {0}, b), 1);
    EXPECT_EQ(Call("physics_get_density", {9}, b), 0);
    EXPECT_EQ(ErrorOf([&] { Call("physics_get_density", {0}, NewInstance(0, 100009)); }),
              "The instance does not have an associated physics representation");
    (void)a;
}

// Self supplies the shapes, and the arguments give the x, y and angle to try them at, then the
// target object.
TEST_F(PhysicsBuiltins, TheOverlapTestPlacesTheCallersShapesAtTheGivenPointAndAngle)
{
    CInstance* bar = NewInstance(0, 100001);
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_box_shape", {f, 40, 2});
    Call("physics_fixture_bind", {f, 100001});
    Body(1, 100002, 0, 30, 0);
    // Lying flat at (0, 0) the bar misses the box 30 below; turned by 90 degrees it reaches it.
    EXPECT_EQ(Call("physics_test_overlap", {0, 0, 0, 1}, bar), 0);
    // The target covers y from 20 to 40. Flat at the origin the 80 x 4 bar covers -2 to 2, upright
    // it covers -40 to 40, and flat at y = 25 it covers 23 to 27.
    EXPECT_EQ(Call("physics_test_overlap", {0, 0, 90, 1}, bar), 1);
    EXPECT_EQ(Call("physics_test_overlap", {0, 25, 0, 1}, bar), 1);
}

// An instance without a body reads undefined but throws on a write, so the two directions are
// checked separately.
TEST_F(PhysicsBuiltins, VariablesConvertUnitsAndRefuseWithoutABody)
{
    CInstance* plain = NewInstance(0, 100009);
    EXPECT_EQ(Get(plain, "phy_mass"), -777);
    EXPECT_EQ(Get(plain, "phy_collision_points"), 0); // the world's, not the body's
    EXPECT_EQ(
        ErrorOf([&] { Set(plain, "phy_rotation", 90); }),
        "Can not set the physics property for object \"obj_a\", as physics have not been enabled for this object.");
    // Contact variables need an index; a read without one passes INT32_MIN, which appears in the
    // message as -2147483648.
    EXPECT_EQ(ErrorOf([&] { Get(plain, "phy_collision_x"); }), "Invalid index passed to phy_collision_x -2147483648");

    CInstance* body = Body(0, 100001, 30, 0, 1);
    b2Body* b = Physics_BodyOf(body)->m_body;
    EXPECT_NEAR(Get(body, "phy_position_x"), 30.0, 1e-4);
    EXPECT_TRUE(Set(body, "phy_position_x", 50));
    // 50 pixels at 0.1 metres a pixel are 5 metres.
    EXPECT_NEAR(b->GetPosition().x, 5.0f, 1e-5f);
    b->SetLinearVelocity(b2Vec2(6, 0));
    EXPECT_NEAR(Get(body, "phy_speed_x"), 2.0, 1e-5); // 6 m/s at 0.1 m a pixel and 30 steps a second
    EXPECT_TRUE(Set(body, "phy_speed_x", 1));
    // One pixel a step is 1 * 0.1 * 30 = 3 metres a second, the reverse of the read above.
    EXPECT_NEAR(b->GetLinearVelocity().x, 3.0f, 1e-5f);
    EXPECT_TRUE(Set(body, "phy_rotation", 90));
    EXPECT_NEAR(Get(body, "phy_rotation"), 90.0, 1e-4);
    // Numbers become flags by a test for more than 0.5, so 0.51 switches it on and exactly 0.5
    // switches it off.
    EXPECT_TRUE(Set(body, "phy_bullet", 0.51));
    EXPECT_EQ(Get(body, "phy_bullet"), 1);
    EXPECT_TRUE(Set(body, "phy_bullet", 0.5));
    EXPECT_EQ(Get(body, "phy_bullet"), 0);
    EXPECT_NEAR(Get(body, "phy_mass"), 4.0, 1e-4); // 2 m square, density 1
    EXPECT_EQ(Get(body, "phy_dynamic"), 1);

    CInstance* still = Body(1, 100002, 0, 100, 0);
    b2Body* s = Physics_BodyOf(still)->m_body;
    s->SetAwake(false);
    // Set returns true although the velocity stays 0: the write was handled, but Box2D ignores
    // velocities on static bodies.
    EXPECT_TRUE(Set(still, "phy_angular_velocity", 45));
    EXPECT_EQ(s->GetAngularVelocity(), 0.0f);
    EXPECT_EQ(Get(still, "phy_kinematic"), 0);
    // Outside a collision event no contact point is found.
    EXPECT_EQ(Get(body, "phy_collision_x", 0), -777);
}

TEST_F(PhysicsBuiltins, ParticleGroupsShapesRegionsAndBuffers)
{
    Call("physics_particle_set_radius", {5}); // 0.5 m
    EXPECT_EQ(Call("physics_particle_get_radius", {}), 5);
    // A zero half width counts as 1 (in pixels): a box 1 x 5 pixels in half extents.
    Call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1, 1, 3});
    Call("physics_particle_group_box", {0, 5});
    // The definition is the world's pending group, changed by each shape call until the group is
    // ended, so this reference shows later changes too.
    PhysicsParticleGroupDef& def = m_world->Particles()->m_def;
    EXPECT_NEAR(def.halfWidth, 0.1f, 1e-6f);
    EXPECT_NEAR(def.halfHeight, 0.5f, 1e-6f);
    // A ninth point is ignored.
    Call("physics_particle_group_polygon", {});
    // Nine corners 40 degrees apart on a circle of 100 pixels; the last one goes over the limit of
    // eight.
    for (int i = 0; i < 9; ++i) {
        const double a = i * 2 * 3.14159265 / 9;
        Call("physics_particle_group_add_point", {100 * std::cos(a), 100 * std::sin(a)});
    }
    EXPECT_EQ(def.points.size(), 8u);
    Call("physics_particle_group_box", {50, 50});
    const double group = Call("physics_particle_group_end", {});
    // Group ids start at 0, unlike fixture ids, so 0 is a valid group here and not a failure.
    EXPECT_EQ(group, 0);
    const double count = Call("physics_particle_group_count", {group});
    EXPECT_GT(count, 10);
    EXPECT_EQ(Call("physics_particle_count", {}), count);
    // Unknown group ids, negative ones included, answer 0 without a message.
    EXPECT_EQ(Call("physics_particle_group_count", {7}), 0);
    EXPECT_EQ(Call("physics_particle_group_get_mass", {-1}), 0);
    EXPECT_NEAR(Call("physics_particle_group_get_centre_x", {group}), 0.0, 1.0);

    // Category 0 reaches every particle.
    Call("physics_particle_create", {0, 500, 500, 0, 0, 0, 1, 9});
    Call("physics_particle_set_category_flags", {0, 4});
    for (uint32_t flags : m_world->Particles()->m_flags)
        EXPECT_EQ(flags, 4u);

    // Flags 2 + 16: 12 bytes a particle, and the buffer's position stays where it was.
    const double total = Call("physics_particle_count", {});
    // The 16 extra bytes leave room for the data to start at offset 4.
    const int32_t index = Buffer_Create(static_cast<int32_t>(total) * 12 + 16, BUFFER_GROW, 1);
    IBuffer* buffer = Buffer_GetByIndex(index);
    ASSERT_NE(buffer, nullptr);
    buffer->m_position = 4;
    Call("physics_particle_get_data", {static_cast<double>(index), 2 + 16});
    EXPECT_EQ(buffer->m_position, 4);
    int32_t category;
    // A record holds x at 0, y at 4 and the category at 8. With 10 particles the last category
    // would be at 4 + 12 * 9 + 8 = 120.
    std::memcpy(&category, buffer->m_data + 4 + 12 * (static_cast<int32_t>(total) - 1) + 8, 4);
    EXPECT_EQ(category, 9);
    float y;
    std::memcpy(&y, buffer->m_data + 4 + 12 * (static_cast<int32_t>(total) - 1) + 4, 4);
    EXPECT_NEAR(y, 500.0f, 1e-3f);
    Buffer_DeleteByIndex(index);
    EXPECT_EQ(ErrorOf([&] { Call("physics_particle_get_data", {-5, 2}); }), "Illegal Buffer Index");

    // The region deletes: a box around the loose particle takes only it.
    Call("physics_particle_delete_region_box", {500, 500, 10, 10});
    EXPECT_EQ(Call("physics_particle_count", {}), count);
    // The circle covers the whole group around the origin, and the emptied group then counts 0 as
    // an unknown id does.
    Call("physics_particle_delete_region_circle", {0, 0, 1000});
    EXPECT_EQ(Call("physics_particle_count", {}), 0);
    EXPECT_EQ(Call("physics_particle_group_count", {group}), 0);
    // A group without a shape, or one needing more than a million particles, is refused.
    Call("physics_particle_group_polygon", {});
    const std::string refused = "physics_particle_group_end: the group's shape is missing, has no area or would hold "
                                "more than a million particles";
    EXPECT_EQ(ErrorOf([&] { Call("physics_particle_group_end", {}); }), refused);
    // Half extents of a million pixels give a square 200,000 metres a side, far over the limit for
    // particles of radius 0.5 metres.
    Call("physics_particle_group_box", {1e6, 1e6});
    EXPECT_EQ(ErrorOf([&] { Call("physics_particle_group_end", {}); }), refused);
    EXPECT_EQ(Call("physics_particle_count", {}), 0);
    // Bad particle indices change nothing.
    Call("physics_particle_delete", {3});
    Call("physics_particle_set_flags", {-1, 1});
}

} // namespace
