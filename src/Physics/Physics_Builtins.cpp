// The physics built-ins for worlds, fixtures, bodies, forces and joints. Positions and lengths
// come in room pixels and are multiplied by the world's scale; angles come in degrees. Errors are
// run-time errors; a built-in's result keeps the default it set before the error.

#include <cmath>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Instance/Instance.h"
#include "Physics/Physics_BuiltinArgs.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Support/Support_Number.h"

namespace {

using namespace physics_args;

// Gives the current room's world, or null once the error is reported. Reporting does not end the
// built-in, so every caller tests the pointer before using it.
CPhysicsWorld* WorldOrError()
{
    CPhysicsWorld* world = Physics_CurrentWorld();
    if (world == nullptr)
        Runtime_ReportError("The current room does not have a physics world representation");
    return world;
}

// Looks up the template by the id in argument 0, so a built-in that calls this must take the
// fixture as its first argument. Null means that the error has been reported.
PhysicsFixture* FixtureOrError(const RValue* args)
{
    PhysicsFixture* fixture = PhysicsFixture_Find(I(args, 0));
    if (fixture == nullptr)
        Runtime_ReportError("The physics fixture does not exist");
    return fixture;
}

CInstance* SelfInstance(CInstance* self) { return Instance_FromObject(self); }

// Checks the body alone, not the world. Built-ins that also need the world's scale go through
// BodyAndWorld instead.
CPhysicsBody* BindingOrError(CInstance* self)
{
    CPhysicsBody* binding = Physics_BodyOf(SelfInstance(self));
    if (binding == nullptr)
        Runtime_ReportError("The instance does not have an associated physics representation");
    return binding;
}

// Every live instance the target names, in the order of the walk.
template <typename Fn>
void ForEachTarget(CInstance* self, CInstance* other, int32_t target, Fn fn)
{
    // The matches are collected before the first call because fn may change which instances exist,
    // and Instance_Find counts from the start each time: a change during the walk could make index
    // n skip or repeat one.
    std::vector<CInstance*> found;
    for (int32_t n = 0;; ++n) {
        CInstance* instance = Instance_Find(self, other, target, n);
        if (instance == nullptr)
            break;
        found.push_back(instance);
    }
    // An earlier call of fn may have ended an instance that is still in the list, so each is
    // tested again just before its turn.
    for (CInstance* instance : found)
        if (instance->IsLive())
            fn(instance);
}

// NaN and both infinities fail the test. An empty list passes.
bool AllFinite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The current room, or null after the error.
CRoom* RoomOrError()
{
    if (g_CurrentRoom == nullptr)
        Runtime_ReportError("No room is available to create a physics world for");
    return g_CurrentRoom;
}

// ---- World -------------------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_WorldCreate)
{
    LIBRARY_NEED(1);
    CRoom* room = RoomOrError();
    if (room == nullptr)
        return;
    float scale = F(args, 0);
    // Zero, negative, infinite and NaN scales all end up here. The call still goes on with 0.1, so
    // the room gets a world in spite of the error.
    if (!(std::isfinite(scale) && scale > 0.0f)) {
        Runtime_ReportError("physics_world_create: the scale must be a positive number, 0.1 is used");
        scale = 0.1f;
    }
    // The room's step rate loses its fraction here, so 59.9 becomes 59.
    const int32_t speed = Double_ToInt32Trunc(Physics_StepRate(room));
    // A second call keeps the existing world object and changes just its scale and speed. Bodies
    // compare their m_world pointer with the current world, so replacing the object would cut them
    // off. Shape sizes already converted with the old scale are not recomputed here.
    if (room->m_physicsWorld != nullptr) {
        room->m_physicsWorld->m_scale = scale;
        room->m_physicsWorld->m_updateSpeed = speed;
        return;
    }
    room->m_physicsWorld = new CPhysicsWorld(scale, speed);
}

// Gravity goes to the world as given, without the scale. The room is tested first so that a
// missing room gets its own message and the call stops after that one error.
LIBRARY_BUILTIN(F_WorldGravity)
{
    LIBRARY_NEED(2);
    if (RoomOrError() == nullptr)
        return;
    if (CPhysicsWorld* world = WorldOrError())
        world->SetGravity(F(args, 0), F(args, 1));
}

LIBRARY_BUILTIN(F_WorldUpdateSpeed)
{
    LIBRARY_NEED(1);
    if (RoomOrError() == nullptr)
        return;
    CPhysicsWorld* world = WorldOrError();
    if (world == nullptr)
        return;
    const int32_t speed = I(args, 0);
    // A refused speed leaves the world's old one in place. Both ends of the range, 1 and 100000,
    // are accepted.
    if (speed <= 0 || speed > 100000) {
        Runtime_ReportError("physics_world_update_speed: the speed must be from 1 to 100000 steps a second");
        return;
    }
    world->m_updateSpeed = speed;
}

LIBRARY_BUILTIN(F_WorldUpdateIterations)
{
    LIBRARY_NEED(1);
    if (RoomOrError() == nullptr)
        return;
    CPhysicsWorld* world = WorldOrError();
    if (world == nullptr)
        return;
    const int32_t iterations = I(args, 0);
    // There is a lower limit but no upper one, and a refused count leaves the old one in place.
    if (iterations <= 0) {
        Runtime_ReportError("physics_world_update_iterations: the iteration count must be above 0");
        return;
    }
    world->m_iterations = iterations;
}

LIBRARY_BUILTIN(F_WorldDrawDebug)
{
    LIBRARY_NEED(1);
    if (CPhysicsWorld* world = WorldOrError())
        world->DrawDebug(Arg_ToUInt32(args, 0));
}

LIBRARY_BUILTIN(F_PauseEnable)
{
    LIBRARY_NEED(1);
    // The world is fetched directly rather than through WorldOrError so that the message can name
    // the built-in.
    CPhysicsWorld* world = Physics_CurrentWorld();
    if (world == nullptr) {
        Runtime_ReportError("physics_pause_enable() The current room does not have a physics world representation");
        return;
    }
    world->m_paused = B(args, 0);
}

// ---- Fixtures ------------------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_FixtureCreate) { SetReal(result, PhysicsFixture_Create()->id); }

// Builds a setter around one statement, which may use `fixture` and `args`. The count n must cover
// the highest argument the statement reads: one that reads argument 1 needs n = 2. Commas in the
// statement must stand inside parentheses, or the preprocessor takes them as further macro
// arguments.
#define FIXTURE_SETTER(fn, n, statement)                                                                               \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        LIBRARY_NEED(n);                                                                                               \
        PhysicsFixture* fixture = FixtureOrError(args);                                                                \
        if (fixture == nullptr)                                                                                        \
            return;                                                                                                    \
        statement;                                                                                                     \
    }

// None of the setters in this group uses the scale, so they work in a room without a world; the
// circle, box and edge shapes below hold lengths and need one. Kinematic takes no value and can
// only be switched on here. A negative friction is stored as 0.
FIXTURE_SETTER(F_FixtureSetKinematic, 1, fixture->kinematic = true)
FIXTURE_SETTER(F_FixtureSetAwake, 2, fixture->awake = B(args, 1))
FIXTURE_SETTER(F_FixtureSetDensity, 2, fixture->density = F(args, 1))
FIXTURE_SETTER(F_FixtureSetRestitution, 2, fixture->restitution = F(args, 1))
FIXTURE_SETTER(F_FixtureSetFriction, 2, fixture->friction = F(args, 1) < 0.0f ? 0.0f : F(args, 1))
FIXTURE_SETTER(F_FixtureSetCollisionGroup, 2, fixture->group = I(args, 1))
FIXTURE_SETTER(F_FixtureSetSensor, 2, fixture->sensor = B(args, 1))
FIXTURE_SETTER(F_FixtureSetLinearDamping, 2, fixture->linearDamping = F(args, 1))
FIXTURE_SETTER(F_FixtureSetAngularDamping, 2, fixture->angularDamping = F(args, 1))
FIXTURE_SETTER(F_FixtureSetPolygonShape, 1, PhysicsFixture_SetPolygon(fixture))
FIXTURE_SETTER(F_FixtureSetChainShape, 2, PhysicsFixture_SetChain(fixture, B(args, 1)))

#define SCALED_FIXTURE_SETTER(fn, n, statement)                                                                        \
    LIBRARY_BUILTIN(fn)                                                                                                \
    {                                                                                                                  \
        LIBRARY_NEED(n);                                                                                               \
        PhysicsFixture* fixture = FixtureOrError(args);                                                                \
        if (fixture == nullptr)                                                                                        \
            return;                                                                                                    \
        CPhysicsWorld* world = WorldOrError();                                                                         \
        if (world == nullptr)                                                                                          \
            return;                                                                                                    \
        const float s = world->m_scale;                                                                                \
        statement;                                                                                                     \
    }

SCALED_FIXTURE_SETTER(F_FixtureSetCircleShape, 2, PhysicsFixture_SetCircle(fixture, F(args, 1) * s))
SCALED_FIXTURE_SETTER(F_FixtureSetBoxShape, 3, PhysicsFixture_SetBox(fixture, F(args, 1) * s, F(args, 2) * s))
SCALED_FIXTURE_SETTER(F_FixtureSetEdgeShape, 5,
                      PhysicsFixture_SetEdge(fixture, F(args, 1) * s, F(args, 2) * s, F(args, 3) * s, F(args, 4) * s))

LIBRARY_BUILTIN(F_FixtureAddPoint)
{
    LIBRARY_NEED(3);
    PhysicsFixture* fixture = FixtureOrError(args);
    if (fixture == nullptr)
        return;
    // The point is converted when it is added, so a world must exist by then. With a scale of 0.1
    // the room point (30, 60) is stored as (3, 6), and a later change of scale does not touch it.
    CPhysicsWorld* world = WorldOrError();
    if (world == nullptr)
        return;
    // One message serves for every reason a point can be refused, so it lists all the conditions
    // together.
    if (!PhysicsFixture_AddPoint(fixture, F(args, 1) * world->m_scale, F(args, 2) * world->m_scale))
        Runtime_ReportError("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 "
                            "points");
}

// The common part of both bind built-ins: argument 0 is the fixture, argument 1 the target, and ox
// and oy the offset. The offset is passed on in the units the script gave, without the scale.
void BindTo(RValue* result, CInstance* self, CInstance* other, RValue* args, float ox, float oy)
{
    SetReal(result, -1);
    PhysicsFixture* fixture = FixtureOrError(args);
    if (fixture == nullptr)
        return;
    CPhysicsWorld* world = Physics_CurrentWorld();
    if (world == nullptr) {
        Runtime_ReportError("Cannot bind a fixture if no physics world exists for the current room");
        return;
    }
    // Holds the value from the latest BindFixture call. With three targets the script gets the
    // third one's value; with no live target it gets -1.
    int32_t last = -1;
    ForEachTarget(self, other, I(args, 1), [&](CInstance* instance) {
        // A template deleted by an event run meanwhile is not used again.
        if (PhysicsFixture_Find(fixture->id) == fixture)
            last = world->BindFixture(fixture, instance, ox, oy, false);
    });
    SetReal(result, last);
}

LIBRARY_BUILTIN(F_FixtureBind)
{
    LIBRARY_NEED(2);
    BindTo(result, self, other, args, 0.0f, 0.0f);
}

LIBRARY_BUILTIN(F_FixtureBindExt)
{
    LIBRARY_NEED(4);
    BindTo(result, self, other, args, F(args, 2), F(args, 3));
}

LIBRARY_BUILTIN(F_FixtureDelete)
{
    LIBRARY_NEED(1);
    // Deleting needs no world. The id is not looked up beforehand: the false return stands for a
    // missing fixture and gives the same message as FixtureOrError.
    if (!PhysicsFixture_Delete(I(args, 0)))
        Runtime_ReportError("The physics fixture does not exist");
}

// ---- Bodies of the calling instance ---------------------------------------------------------------------------

// The calling instance's binding and the world, or null after the error.
CPhysicsBody* BodyAndWorld(CInstance* self, CPhysicsWorld** world)
{
    // The body is tested before the world, so an instance that lacks both gets just the error
    // about the body. `world` is not written in that case, which is why callers start it at null.
    CPhysicsBody* binding = BindingOrError(self);
    if (binding == nullptr)
        return nullptr;
    *world = WorldOrError();
    return *world != nullptr ? binding : nullptr;
}

// Four built-ins share this body: the registration table picks force or impulse, and world or
// local form, through the two flags. The point in arguments 0 and 1 is a position and is scaled,
// so 100 pixels at 0.1 becomes 10. The force in arguments 2 and 3 is passed unchanged.
template <bool Impulse, bool Local>
LIBRARY_BUILTIN(F_ApplyForce)
{
    LIBRARY_NEED(4);
    CPhysicsWorld* world = nullptr;
    CPhysicsBody* binding = BodyAndWorld(self, &world);
    if (binding == nullptr)
        return;
    const float s = world->m_scale;
    if (Local)
        binding->ApplyLocalForce(F(args, 0) * s, F(args, 1) * s, F(args, 2), F(args, 3), Impulse);
    else
        binding->ApplyForce(F(args, 0) * s, F(args, 1) * s, F(args, 2), F(args, 3), Impulse);
}

// The value is not scaled. The world is fetched just so that its absence is reported;
// F_ApplyTorque below asks for the body alone.
LIBRARY_BUILTIN(F_ApplyAngularImpulse)
{
    LIBRARY_NEED(1);
    CPhysicsWorld* world = nullptr;
    if (CPhysicsBody* binding = BodyAndWorld(self, &world))
        binding->ApplyAngularImpulse(F(args, 0));
}

LIBRARY_BUILTIN(F_ApplyTorque)
{
    LIBRARY_NEED(1);
    if (CPhysicsBody* binding = BindingOrError(self))
        binding->ApplyTorque(F(args, 0));
}

LIBRARY_BUILTIN(F_MassProperties)
{
    LIBRARY_NEED(4);
    CPhysicsWorld* world = nullptr;
    CPhysicsBody* binding = BodyAndWorld(self, &world);
    // Arguments 1 and 2 are lengths and take the scale. Arguments 0 and 3 go through as given.
    if (binding != nullptr)
        binding->SetMassData(F(args, 0), F(args, 1) * world->m_scale, F(args, 2) * world->m_scale, F(args, 3));
}

LIBRARY_BUILTIN(F_DrawDebug)
{
    CPhysicsWorld* world = WorldOrError();
    if (world == nullptr)
        return;
    // An instance without a body draws nothing and raises no error, unlike in the force built-ins.
    // The factor is the inverse of the scale, from world units back to pixels: 0.1 gives 10.
    // F_WorldCreate stores nothing but positive scales, so the division has a usable divisor.
    if (CPhysicsBody* binding = Physics_BodyOf(SelfInstance(self)))
        binding->DrawDebug(1.0f / world->m_scale);
}

LIBRARY_BUILTIN(F_TestOverlap)
{
    LIBRARY_NEED(4);
    SetReal(result, 0);
    CInstance* instance = SelfInstance(self);
    CPhysicsWorld* world = nullptr;
    // This must come before `instance` is used below, since it ends the call when there is no body
    // to test with.
    if (BodyAndWorld(self, &world) == nullptr)
        return;
    int32_t object = I(args, 3);
    // Here -1 stands for every instance of the caller's own object, not for the caller alone.
    // Without the replacement Instance_Find would receive -1, which names self.
    if (object == -1)
        object = instance->m_objectIndex;
    // The position goes to world units and the angle from degrees to radians, so 90 becomes about
    // 1.571.
    const float x = F(args, 0) * world->m_scale, y = F(args, 1) * world->m_scale, angle = F(args, 2) * kPi / 180.0f;
    // ForEachTarget has no way to stop early, so after the first hit the flag makes the remaining
    // candidates skip the test.
    bool hit = false;
    ForEachTarget(self, other, object, [&](CInstance* candidate) {
        if (!hit && world->TestOverlap(instance, candidate, x, y, angle))
            hit = true;
    });
    SetReal(result, hit ? 1 : 0);
}

// The target comes first and the fixture index second, the other way round from the bind
// built-ins.
LIBRARY_BUILTIN(F_RemoveFixture)
{
    LIBRARY_NEED(2);
    SetReal(result, -1);
    if (Physics_CurrentWorld() == nullptr) {
        Runtime_ReportError("physics_remove_fixture: no physics world exists for the current room");
        return;
    }
    const int32_t index = I(args, 1);
    // Each instance with a body overwrites the result, so the last one decides: removed on the
    // first but not on the second gives 0. If no target has a body, the -1 set above stays.
    ForEachTarget(self, other, I(args, 0), [&](CInstance* instance) {
        if (CPhysicsBody* binding = Physics_BodyOf(instance))
            SetReal(result, binding->RemoveFixture(index) ? 1 : 0);
    });
}

// One body serves the density, friction and restitution getters; the table supplies the member
// function as a template argument. The result is -1 when the caller has no body. The argument is
// the fixture's index on the body, not a template id.
template <float (CPhysicsBody::*Get)(int32_t) const>
LIBRARY_BUILTIN(F_GetFixtureValue)
{
    LIBRARY_NEED(1);
    SetReal(result, -1);
    if (CPhysicsBody* binding = BindingOrError(self))
        SetReal(result, (binding->*Get)(I(args, 0)));
}

// The counterpart of F_GetFixtureValue. The result is 0 whether or not the caller has a body, so a
// script cannot tell failure from it.
template <void (CPhysicsBody::*Set)(int32_t, float)>
LIBRARY_BUILTIN(F_SetFixtureValue)
{
    LIBRARY_NEED(2);
    SetReal(result, 0);
    if (CPhysicsBody* binding = BindingOrError(self))
        (binding->*Set)(I(args, 0), F(args, 1));
}

// ---- Joints ----------------------------------------------------------------------------------------------------

// The instance of a joint argument: -1 self, -2 other, an object's first instance, or an id.
CInstance* JointInstance(CInstance* self, CInstance* other, int32_t value)
{
    // Index 0 takes just the first match. Naming an object with many instances therefore joins one
    // of them, not all.
    CInstance* instance = Instance_Find(self, other, value, 0);
    if (instance == nullptr)
        Runtime_ReportError("Unable to find instance: %d", value);
    return instance;
}

// The two bodies of the joint built-in `name` (and the world), or false after the error.
bool JointBodies(CInstance* self, CInstance* other, RValue* args, const char* name, b2Body** a, b2Body** b,
                 CPhysicsWorld** world)
{
    CInstance* first = JointInstance(self, other, I(args, 0));
    if (first == nullptr)
        return false;
    CInstance* second = JointInstance(self, other, I(args, 1));
    if (second == nullptr)
        return false;
    CPhysicsBody* ba = Physics_BodyOf(first);
    CPhysicsBody* bb = Physics_BodyOf(second);
    *world = Physics_CurrentWorld();
    // When a body is missing, the cause is looked for first: without a world no instance can be
    // expected to have a body, so the message is about the world and not about the instance.
    if (ba == nullptr || bb == nullptr) {
        if (*world != nullptr)
            Runtime_ReportError("%s: An instance does not have an associated physics representation", name);
        else
            Runtime_ReportError("The current room does not have a physics world representation");
        return false;
    }
    if (*world == nullptr) {
        Runtime_ReportError("The current room does not have a physics world representation");
        return false;
    }
    // Box2D can only join bodies that live in the same b2World. A body whose world is not the
    // current room's must be stopped before the joint is made.
    if (ba->m_world != *world || bb->m_world != *world) {
        Runtime_ReportError("%s", "A joint needs two bodies of the current room's physics world");
        return false;
    }
    // Box2D requires two distinct bodies. The same one turns up when both arguments resolve to one
    // instance, for example self and the caller's own id.
    if (ba == bb) {
        Runtime_ReportError("%s", "A joint needs two different bodies");
        return false;
    }
    *a = ba->m_body;
    *b = bb->m_body;
    return true;
}

// Called before any value reaches a Box2D definition, because a NaN or infinity in a joint can
// spread into the positions of its bodies. Joint built-ins list just their numeric arguments here;
// the yes-or-no ones need no test.
bool JointValuesOk(std::initializer_list<float> values)
{
    if (AllFinite(values))
        return true;
    Runtime_ReportError("A joint setting is not a finite number");
    return false;
}

// Turns the outcome of CreateJoint into the script's result: the joint's id, or -1 when no joint
// came back.
void Made(RValue* result, PhysicsJoint* record) { SetReal(result, record != nullptr ? record->id : -1); }

// What every joint built-in starts from: its two bodies, their world and the world's scale.
struct JointEnds
{
    b2Body* a = nullptr;
    b2Body* b = nullptr;
    CPhysicsWorld* world = nullptr;
    // Until JointStart copies the world's scale here, Point would return plain room pixels.
    float s = 1.0f;

    // The room point in arguments i and i + 1, in world units.
    b2Vec2 Point(const RValue* args, int i) const { return b2Vec2(F(args, i) * s, F(args, i + 1) * s); }
};

// Sets the -1 result and finds the joint's bodies; false after the error.
bool JointStart(RValue* result, CInstance* self, CInstance* other, RValue* args, const char* name, JointEnds* j)
{
    // Set before anything can fail, so each early return in a joint built-in leaves -1 for the
    // script.
    SetReal(result, -1);
    if (!JointBodies(self, other, args, name, &j->a, &j->b, &j->world))
        return false;
    j->s = j->world->m_scale;
    return true;
}

LIBRARY_BUILTIN(F_JointDistance)
{
    LIBRARY_NEED(7);
    JointEnds j;
    if (!JointStart(result, self, other, args, "physics_joint_distance_create", &j))
        return;
    if (!JointValuesOk({F(args, 2), F(args, 3), F(args, 4), F(args, 5)}))
        return;
    b2DistanceJointDef def;
    // There is no length argument: Initialize takes the length from the distance between the two
    // anchors. Anchors 100 pixels apart at a scale of 0.1 give a length of 10.
    def.Initialize(j.a, j.b, j.Point(args, 2), j.Point(args, 4));
    def.collideConnected = B(args, 6);
    Made(result, j.world->CreateJoint(def));
}

LIBRARY_BUILTIN(F_JointRope)
{
    LIBRARY_NEED(8);
    JointEnds j;
    if (!JointStart(result, self, other, args, "physics_rope_distance_create", &j))
        return;
    if (!JointValuesOk({F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6)}))
        return;
    // A rope is a distance joint whose length may be anything from 0 to the maximum. With no
    // stiffness or damping the ends move freely until the rope is taut.
    b2DistanceJointDef def;
    def.bodyA = j.a;
    def.bodyB = j.b;
    // The anchors are set by hand because Initialize would derive the length from their distance,
    // while a rope's length comes from argument 6 and may leave slack.
    def.localAnchorA = j.a->GetLocalPoint(j.Point(args, 2));
    def.localAnchorB = j.b->GetLocalPoint(j.Point(args, 4));
    // A zero or negative length is raised to Box2D's smallest useful length. 200 pixels at a scale
    // of 0.1 gives 20.
    const float length = std::fmax(F(args, 6) * j.s, b2_linearSlop);
    def.minLength = 0.0f;
    def.maxLength = length;
    def.length = length;
    def.stiffness = 0.0f;
    def.damping = 0.0f;
    def.collideConnected = B(args, 7);
    Made(result, j.world->CreateJoint(def, 0.0f, 0.0f, true));
}

LIBRARY_BUILTIN(F_JointRevolute)
{
    LIBRARY_NEED(11);
    JointEnds j;
    if (!JointStart(result, self, other, args, "physics_joint_revolute_create", &j))
        return;
    if (!JointValuesOk({F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 7), F(args, 8)}))
        return;
    b2RevoluteJointDef def;
    // Initialize records the present angle between the bodies as zero, so the limits below are
    // measured from the pose at creation.
    def.Initialize(j.a, j.b, j.Point(args, 2));
    const float lower = F(args, 4) * kPi / 180.0f, upper = F(args, 5) * kPi / 180.0f;
    // Box2D needs the lower limit not to exceed the upper, so the two are sorted: 45 and -45 give
    // about -0.785 and 0.785 radians.
    def.lowerAngle = std::fmin(lower, upper);
    def.upperAngle = std::fmax(lower, upper);
    def.enableLimit = B(args, 6);
    // A negative torque becomes 0, which leaves the motor without strength.
    def.maxMotorTorque = std::fmax(F(args, 7), 0.0f);
    // The speed is not converted from degrees; Box2D reads it as radians a second.
    def.motorSpeed = F(args, 8);
    def.enableMotor = B(args, 9);
    def.collideConnected = B(args, 10);
    Made(result, j.world->CreateJoint(def));
}

// A unit axis, or false (after the error) for a zero or non-finite one.
bool Axis(float x, float y, b2Vec2* axis)
{
    b2Vec2 v(x, y);
    // This has to come before Normalize, which leaves a vector of almost no length as it is, so
    // the result would not be a unit axis. The length of the input does not matter: (3, 4) becomes
    // (0.6, 0.8), and no scale is needed.
    if (!std::isfinite(x) || !std::isfinite(y) || v.Length() < b2_epsilon) {
        Runtime_ReportError("A joint axis must be a non-zero direction");
        return false;
    }
    v.Normalize();
    *axis = v;
    return true;
}

LIBRARY_BUILTIN(F_JointPrismatic)
{
    LIBRARY_NEED(13);
    JointEnds j;
    if (!JointStart(result, self, other, args, "physics_joint_prismatic_create", &j))
        return;
    b2Vec2 axis;
    // Arguments 4 and 5 are missing from the list because Axis tests them itself. The || stops at
    // the first failure, so one bad call gives one error.
    if (!JointValuesOk({F(args, 2), F(args, 3), F(args, 6), F(args, 7), F(args, 9), F(args, 10)}) ||
        !Axis(F(args, 4), F(args, 5), &axis))
        return;
    b2PrismaticJointDef def;
    def.Initialize(j.a, j.b, j.Point(args, 2), axis);
    // These limits are distances along the axis, so they take the scale, unlike the angles of a
    // revolute joint. They are sorted for the same reason: 50 and -50 at 0.1 give -5 and 5.
    const float lower = F(args, 6) * j.s, upper = F(args, 7) * j.s;
    def.lowerTranslation = std::fmin(lower, upper);
    def.upperTranslation = std::fmax(lower, upper);
    def.enableLimit = B(args, 8);
    def.maxMotorForce = std::fmax(F(args, 9), 0.0f);
    // Force and speed are passed without the scale, so the speed is in world units a second, not
    // pixels.
    def.motorSpeed = F(args, 10);
    def.enableMotor = B(args, 11);
    def.collideConnected = B(args, 12);
    Made(result, j.world->CreateJoint(def));
}

LIBRARY_BUILTIN(F_JointPulley)
{
    LIBRARY_NEED(12);
    JointEnds j;
    if (!JointStart(result, self, other, args, "physics_joint_pulley_create", &j))
        return;
    if (!JointValuesOk({F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8), F(args, 9),
                        F(args, 10)}))
        return;
    const float ratio = F(args, 10);
    // Written as a negated comparison so that a NaN would fail too. Box2D requires a pulley ratio
    // above its epsilon.
    if (!(ratio > b2_epsilon)) {
        Runtime_ReportError("physics_joint_pulley_create: the ratio must be above 0");
        return;
    }
    const b2Vec2 groundA = j.Point(args, 2), groundB = j.Point(args, 4);
    // Arguments 6 to 9 are points in each body's own frame and are used without the scale, unlike
    // the ground points. Initialize expects world points, so the body's transform is applied
    // first.
    const b2Vec2 anchorA = b2Mul(j.a->GetTransform(), b2Vec2(F(args, 6), F(args, 7)));
    const b2Vec2 anchorB = b2Mul(j.b->GetTransform(), b2Vec2(F(args, 8), F(args, 9)));
    b2PulleyJointDef def;
    // Initialize measures both rope lengths from the present positions and keeps lengthA + ratio *
    // lengthB constant. With lengths 4 and 3 and a ratio of 2 the total is 10, so when side A
    // grows by 2 side B shrinks by 1.
    def.Initialize(j.a, j.b, groundA, groundB, anchorA, anchorB, ratio);
    def.collideConnected = B(args, 11);
    Made(result, j.world->CreateJoint(def));
}

LIBRARY_BUILTIN(F_JointWheel)
{
    LIBRARY_NEED(12);
    JointEnds j;
    if (!JointStart(result, self, other, args, "physics_joint_wheel_create", &j))
        return;
    b2Vec2 axis;
    // As in the prismatic joint, the axis in arguments 4 and 5 is tested by Axis and not in the
    // list.
    if (!JointValuesOk({F(args, 2), F(args, 3), F(args, 7), F(args, 8), F(args, 9), F(args, 10)}) ||
        !Axis(F(args, 4), F(args, 5), &axis))
        return;
    b2WheelJointDef def;
    def.Initialize(j.a, j.b, j.Point(args, 2), axis);
    def.enableMotor = B(args, 6);
    def.maxMotorTorque = std::fmax(F(args, 7), 0.0f);
    def.motorSpeed = F(args, 8);
    def.collideConnected = B(args, 11);
    // Arguments 9 and 10 travel beside the definition rather than in it, with negative values
    // raised to 0. The weld joint passes its last two numbers in the same way.
    Made(result, j.world->CreateJoint(def, std::fmax(F(args, 9), 0.0f), std::fmax(F(args, 10), 0.0f)));
}

LIBRARY_BUILTIN(F_JointWeld)
{
    LIBRARY_NEED(8);
    JointEnds j;
    if (!JointStart(result, self, other, args, "physics_joint_weld_create", &j))
        return;
    if (!JointValuesOk({F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6)}))
        return;
    b2WeldJointDef def;
    def.Initialize(j.a, j.b, j.Point(args, 2));
    // This must follow Initialize, which fills in the bodies' present relative angle and would
    // overwrite it. The sign is turned round: 90 degrees gives about -1.571 radians.
    def.referenceAngle = -F(args, 4) * kPi / 180.0f;
    def.collideConnected = B(args, 7);
    Made(result, j.world->CreateJoint(def, std::fmax(F(args, 5), 0.0f), std::fmax(F(args, 6), 0.0f)));
}

LIBRARY_BUILTIN(F_JointFriction)
{
    LIBRARY_NEED(7);
    JointEnds j;
    if (!JointStart(result, self, other, args, "physics_joint_friction_create", &j))
        return;
    if (!JointValuesOk({F(args, 2), F(args, 3), F(args, 4), F(args, 5)}))
        return;
    b2FrictionJointDef def;
    def.Initialize(j.a, j.b, j.Point(args, 2));
    // Negative limits become 0, so that friction in that direction has no effect. Neither limit is
    // scaled.
    def.maxForce = std::fmax(F(args, 4), 0.0f);
    def.maxTorque = std::fmax(F(args, 5), 0.0f);
    def.collideConnected = B(args, 6);
    Made(result, j.world->CreateJoint(def));
}

LIBRARY_BUILTIN(F_JointGear)
{
    LIBRARY_NEED(5);
    JointEnds j;
    if (!JointStart(result, self, other, args, "physics_joint_gear_create", &j))
        return;
    // The gear works on joints made earlier, so scripts must create those first and pass their ids
    // in arguments 2 and 3.
    PhysicsJoint* first = PhysicsJoint_Find(I(args, 2));
    PhysicsJoint* second = PhysicsJoint_Find(I(args, 3));
    if (first == nullptr || second == nullptr) {
        Runtime_ReportError("A joint does not exist");
        return;
    }
    // Box2D turns one revolute or prismatic joint against another; anything else (or joints of
    // another world) is refused.
    const auto turns = [](const PhysicsJoint* record) {
        return record->joint->GetType() == e_revoluteJoint || record->joint->GetType() == e_prismaticJoint;
    };
    // This refusal is silent: the script gets the -1 from JointStart and no error is reported.
    if (!turns(first) || !turns(second) || first->world != j.world || second->world != j.world || first == second)
        return;
    const float ratio = F(args, 4);
    // A negative ratio is allowed and reverses the relation; the pulley accepts positive ratios
    // only.
    if (!std::isfinite(ratio) || ratio == 0.0f) {
        Runtime_ReportError("physics_joint_gear_create: the ratio must be a non-zero number");
        return;
    }
    b2GearJointDef def;
    // The two bodies satisfy the base definition, but Box2D takes the bodies a gear moves from
    // joint1 and joint2. The gear keeps pointers to both joints, so they must outlive it.
    def.bodyA = j.a;
    def.bodyB = j.b;
    def.joint1 = first->joint;
    def.joint2 = second->joint;
    // Box2D keeps the first joint's position plus ratio times the second's constant. With a ratio
    // of 2, the first moving by 2 makes the second move by -1.
    def.ratio = ratio;
    def.collideConnected = false;
    Made(result, j.world->CreateJoint(def));
}

// Shared by the built-ins that read or change a joint. None of them asks for a current world,
// since the record is found by id alone.
PhysicsJoint* JointOrError(const RValue* args)
{
    PhysicsJoint* record = PhysicsJoint_Find(I(args, 0));
    if (record == nullptr)
        Runtime_ReportError("A joint does not exist");
    return record;
}

LIBRARY_BUILTIN(F_JointEnableMotor)
{
    LIBRARY_NEED(2);
    if (PhysicsJoint* record = JointOrError(args))
        PhysicsJoint_EnableMotor(record, B(args, 1));
}

LIBRARY_BUILTIN(F_JointGetValue)
{
    LIBRARY_NEED(2);
    SetReal(result, -1);
    // Argument 1 selects which value is read. A missing joint leaves the -1 set above, which a
    // script cannot tell from a real value of -1.
    if (PhysicsJoint* record = JointOrError(args))
        SetReal(result, PhysicsJoint_GetValue(record, I(args, 1)));
}

LIBRARY_BUILTIN(F_JointSetValue)
{
    LIBRARY_NEED(3);
    if (PhysicsJoint* record = JointOrError(args))
        PhysicsJoint_SetValue(record, I(args, 1), F(args, 2));
}

LIBRARY_BUILTIN(F_JointDelete)
{
    LIBRARY_NEED(1);
    // A current world is required even though the joint is then deleted through the world it
    // belongs to, which may be a different one.
    CPhysicsWorld* world = WorldOrError();
    if (world == nullptr)
        return;
    PhysicsJoint* record = PhysicsJoint_Find(I(args, 0));
    // An unknown id is ignored without an error, so deleting the same joint twice does no harm,
    // unlike deleting a fixture twice.
    if (record != nullptr)
        record->world->DeleteJoint(record->id);
}

} // namespace

// Puts the whole family into the function table. The built-ins are local to this source file, so
// scripts reach them through the names given here.
void Physics_RegisterBuiltins()
{
    struct Entry
    {
        const char* name;
        BuiltinFunction function;
        // Must agree with the LIBRARY_NEED count inside the function. The two built-ins registered
        // with 0 have no such check.
        int32_t argumentCount;
    };
    static const Entry kEntries[] = {
        {"physics_world_create", F_WorldCreate, 1},
        {"physics_world_gravity", F_WorldGravity, 2},
        {"physics_world_update_speed", F_WorldUpdateSpeed, 1},
        {"physics_world_update_iterations", F_WorldUpdateIterations, 1},
        {"physics_world_draw_debug", F_WorldDrawDebug, 1},
        {"physics_pause_enable", F_PauseEnable, 1},
        {"physics_fixture_create", F_FixtureCreate, 0},
        {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1},
        {"physics_fixture_set_awake", F_FixtureSetAwake, 2},
        {"physics_fixture_set_density", F_FixtureSetDensity, 2},
        {"physics_fixture_set_restitution", F_FixtureSetRestitution, 2},
        {"physics_fixture_set_friction", F_FixtureSetFriction, 2},
        {"physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2},
        {"physics_fixture_set_sensor", F_FixtureSetSensor, 2},
        {"physics_fixture_set_linear_damping", F_FixtureSetLinearDamping, 2},
        {"physics_fixture_set_angular_damping", F_FixtureSetAngularDamping, 2},
        {"physics_fixture_set_circle_shape", F_FixtureSetCircleShape, 2},
        {"physics_fixture_set_box_shape", F_FixtureSetBoxShape, 3},
        {"physics_fixture_set_edge_shape", F_FixtureSetEdgeShape, 5},
        {"physics_fixture_set_polygon_shape", F_FixtureSetPolygonShape, 1},
        {"physics_fixture_set_chain_shape", F_FixtureSetChainShape, 2},
        {"physics_fixture_add_point", F_FixtureAddPoint, 3},
        {"physics_fixture_bind", F_FixtureBind, 2},
        {"physics_fixture_bind_ext", F_FixtureBindExt, 4},
        {"physics_fixture_delete", F_FixtureDelete, 1},
        {"physics_apply_force", F_ApplyForce<false, false>, 4},
        {"physics_apply_impulse", F_ApplyForce<true, false>, 4},
        {"physics_apply_local_force", F_ApplyForce<false, true>, 4},
        {"physics_apply_local_impulse", F_ApplyForce<true, true>, 4},
        {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1},
        {"physics_apply_torque", F_ApplyTorque, 1},
        {"physics_mass_properties", F_MassProperties, 4},
        {"physics_draw_debug", F_DrawDebug, 0},
        {"physics_test_overlap", F_TestOverlap, 4},
        {"physics_remove_fixture", F_RemoveFixture, 2},
        {"physics_get_density", F_GetFixtureValue<&CPhysicsBody::GetFixtureDensity>, 1},
        {"physics_get_friction", F_GetFixtureValue<&CPhysicsBody::GetFixtureFriction>, 1},
        {"physics_get_restitution", F_GetFixtureValue<&CPhysicsBody::GetFixtureRestitution>, 1},
        {"physics_set_density", F_SetFixtureValue<&CPhysicsBody::SetFixtureDensity>, 2},
        {"physics_set_friction", F_SetFixtureValue<&CPhysicsBody::SetFixtureFriction>, 2},
        {"physics_set_restitution", F_SetFixtureValue<&CPhysicsBody::SetFixtureRestitution>, 2},
        {"physics_joint_distance_create", F_JointDistance, 7},
        {"physics_joint_rope_create", F_JointRope, 8},
        {"physics_joint_revolute_create", F_JointRevolute, 11},
        {"physics_joint_prismatic_create", F_JointPrismatic, 13},
        {"physics_joint_pulley_create", F_JointPulley, 12},
        {"physics_joint_wheel_create", F_JointWheel, 12},
        {"physics_joint_weld_create", F_JointWeld, 8},
        {"physics_joint_friction_create", F_JointFriction, 7},
        {"physics_joint_gear_create", F_JointGear, 5},
        {"physics_joint_enable_motor", F_JointEnableMotor, 2},
        {"physics_joint_get_value", F_JointGetValue, 2},
        {"physics_joint_set_value", F_JointSetValue, 3},
        {"physics_joint_delete", F_JointDelete, 1},
    };
    // Adding or removing a row stops the build until the number is changed too, so an entry cannot
    // be lost unnoticed.
    static_assert(sizeof kEntries / sizeof kEntries[0] == 54, "the physics family has 54 built-ins");
    for (const Entry& e : kEntries)
        Function_Add(e.name, e.function, e.argumentCount, 1);
}
