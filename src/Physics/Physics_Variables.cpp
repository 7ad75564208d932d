// The phy_ built-in variables of instances: an instance's body read and written in room units
// (positions and linear velocities divided by the world's scale on the way out and multiplied on
// the way in), degrees, and speeds per step. Getters answer undefined when the body, room or
// world they need is missing; setters refuse with a run-time error.

#include "Physics/Physics_Variables.h"

#include <cmath>

#include "Code/Code_Error.h"
#include "Code/Variable_BuiltIn.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Main.h"
#include "Support/Support_Clock.h"

namespace {

// Single precision, because the angle expressions that use it are computed in float and widened to
// double only when stored.
constexpr float kPi = 3.1415927f;

// Turns the accessor's self into an instance, or reports the error under the variable's name and
// returns null. INSTANCE_OR_STOP then makes the accessor return false, which sets it apart from
// the undefined answers that return true.
CInstance* InstanceOf(CInstance* self, const char* name)
{
    if (CInstance* instance = Instance_FromObject(self))
        return instance;
    Runtime_ReportError("unable to access built in variable %s: it needs an instance", name);
    return nullptr;
}

// Declares `instance`, the variable's instance; without one the access stops with the error.
#define INSTANCE_OR_STOP(name)                                                                                         \
    CInstance* instance = InstanceOf(self, name);                                                                      \
    if (instance == nullptr)                                                                                           \
    return false

// Two things can be absent here, the binding or the body inside it, and both come out as null. The
// body-only getters therefore need a single test before they answer undefined.
b2Body* BodyOf(const CInstance* instance)
{
    const CPhysicsBody* binding = Physics_BodyOf(instance);
    return binding != nullptr ? binding->m_body : nullptr;
}

// The world of the current room when the instance's body needs it (null: undefined).
CPhysicsWorld* WorldFor() { return g_CurrentRoom != nullptr ? g_CurrentRoom->m_physicsWorld : nullptr; }

// Chooses which rate turns speeds per step into speeds per second. Relaxed order is enough, as
// only the flag's own value is used and no other data is published through it.
bool Version2() { return g_Version2Runtime.load(std::memory_order_relaxed); }

// Speeds per step to metres per second and back.
float StepRateForWrite()
{
    // The setters for phy_speed_x and phy_speed_y multiply by this rate and SpeedRead divides by
    // the matching one, so both must take the same branch for a written speed to read back
    // unchanged. With scale 0.1 and 30 steps a second, writing 2 gives 2 * 0.1 * 30 = 6 metres per
    // second.
    if (Version2())
        return static_cast<float>(g_GameClock.GetFps());
    // The 30 stands in when there is no current room, so the function can be called without a
    // check. The setters that use it have already passed WorldWrite, which hands out a binding
    // only when a room exists.
    return static_cast<float>(g_CurrentRoom != nullptr ? g_CurrentRoom->m_speed : 30);
}

// Converts one velocity component to room units per step. The caller must have a current room,
// because the last branch reads its speed without a test; WORLD_GETTER ensures this, since
// WorldFor gives a world only through a room.
double SpeedRead(float metresPerSecond, float scale)
{
    // First from metres to room units, still per second: 6 metres per second at scale 0.1 is 60
    // units per second, and at 30 steps a second the result is 2 units per step.
    const float perPixel = metresPerSecond / scale;
    // The division is done in double here and in float in the branch below, so the two runtimes
    // can differ in the last digits. PhyVar_GetSpeed narrows both components to float again before
    // taking the root: components 3 and 4 give 5.
    if (Version2())
        return static_cast<double>(perPixel) / g_GameClock.GetFps();
    return static_cast<double>(perPixel / static_cast<float>(g_CurrentRoom->m_speed));
}

// Returns false in every case, so a setter can report the missing body and stop in one return
// statement. It takes the object's name from the instance, which must not be null.
bool RefuseBody(const CInstance* instance)
{
    Runtime_ReportError("Can not set the physics property for object \"%s\", as physics have not been enabled for "
                        "this object.",
                        Object_GetName(instance->m_objectIndex));
    return false;
}

// The checks of the writes that need room, world and body; null when the write stops (`*ok`
// then says what the setter answers).
CPhysicsBody* WorldWrite(const CInstance* instance, bool* ok)
{
    *ok = true;
    // Without a room the write is dropped quietly: ok stays true, so the setter answers success
    // although nothing was changed. The two later failures, no world and no body, report an error
    // and answer false.
    if (g_CurrentRoom == nullptr)
        return nullptr;
    // The world is tested before the body, so in a room without physics the message is about the
    // room, even if the instance has no body either.
    if (g_CurrentRoom->m_physicsWorld == nullptr) {
        Runtime_ReportError("Can not set any physics properties as physics has not been in this room.");
        *ok = false;
        return nullptr;
    }
    // A non-null result promises that room, world and binding all exist. WORLD_SETTER relies on
    // this when it reads the scale through g_CurrentRoom with no further test.
    CPhysicsBody* binding = Physics_BodyOf(instance);
    if (binding == nullptr)
        *ok = RefuseBody(instance);
    return binding;
}

// Narrows to float because Box2D works in single precision. The on/off setters skip this helper
// and compare the double itself with 0.5.
float Value(const RValue* value) { return static_cast<float>(BuiltinVar_ToReal(value)); }

} // namespace

// ---- Body-only variables -------------------------------------------------------------------------------------

#define BODY_GETTER(fn, name, expr)                                                                                    \
    bool fn(CInstance* self, int32_t, RValue* value)                                                                   \
    {                                                                                                                  \
        INSTANCE_OR_STOP(name);                                                                                        \
        b2Body* body = BodyOf(instance);                                                                               \
        if (body == nullptr)                                                                                           \
            BuiltinVar_SetUndefined(value);                                                                            \
        else                                                                                                           \
            BuiltinVar_SetReal(value, static_cast<double>(expr));                                                      \
        return true;                                                                                                   \
    }

// Builds a setter that needs a body but no world scale. The statement may use binding, body, v or
// the raw value; the void casts keep the compiler quiet when it uses only some of them. Statements
// that go through binding call CPhysicsBody, the others call Box2D directly. A missing binding is
// an error here, while the getters above answer undefined for it.
#define BODY_SETTER(fn, name, statement)                                                                               \
    bool fn(CInstance* self, int32_t, RValue* value)                                                                   \
    {                                                                                                                  \
        INSTANCE_OR_STOP(name);                                                                                        \
        CPhysicsBody* binding = Physics_BodyOf(instance);                                                              \
        if (binding == nullptr)                                                                                        \
            return RefuseBody(instance);                                                                               \
        b2Body* body = binding->m_body;                                                                                \
        const float v = Value(value);                                                                                  \
        (void)body;                                                                                                    \
        (void)v;                                                                                                       \
        statement;                                                                                                     \
        return true;                                                                                                   \
    }

// Angles leave in degrees: a body angle of pi / 2 reads as 90. The setters hand the degrees to the
// binding unconverted. The reading keeps Box2D's sign, whereas CPhysicsWorld::Update negates the
// angle for the instance's image angle. Damping values that are infinite or not a number are
// ignored without an error, so they can't spread into the body's velocity. On/off values count as
// on above 0.5, so exactly 0.5 is off. Mass, inertia, body type and sleeping have getters only.
BODY_GETTER(PhyVar_GetRotation, "phy_rotation", body->GetAngle() * 180.0f / kPi)
BODY_SETTER(PhyVar_SetRotation, "phy_rotation", binding->SetRotation(v))
BODY_GETTER(PhyVar_GetAngularVelocity, "phy_angular_velocity", body->GetAngularVelocity() * 180.0f / kPi)
BODY_SETTER(PhyVar_SetAngularVelocity, "phy_angular_velocity", binding->SetAngularVelocity(v))
BODY_GETTER(PhyVar_GetAngularDamping, "phy_angular_damping", body->GetAngularDamping())
BODY_SETTER(PhyVar_SetAngularDamping, "phy_angular_damping", if (std::isfinite(v)) body->SetAngularDamping(v))
BODY_GETTER(PhyVar_GetLinearDamping, "phy_linear_damping", body->GetLinearDamping())
BODY_SETTER(PhyVar_SetLinearDamping, "phy_linear_damping", if (std::isfinite(v)) body->SetLinearDamping(v))
BODY_GETTER(PhyVar_GetBullet, "phy_bullet", body->IsBullet() ? 1 : 0)
BODY_SETTER(PhyVar_SetBullet, "phy_bullet", body->SetBullet(BuiltinVar_ToReal(value) > 0.5))
BODY_GETTER(PhyVar_GetFixedRotation, "phy_fixed_rotation", body->IsFixedRotation() ? 1 : 0)
BODY_SETTER(PhyVar_SetFixedRotation, "phy_fixed_rotation", body->SetFixedRotation(BuiltinVar_ToReal(value) > 0.5))
BODY_GETTER(PhyVar_GetActive, "phy_active", body->IsEnabled() ? 1 : 0)
BODY_SETTER(PhyVar_SetActive, "phy_active", body->SetEnabled(BuiltinVar_ToReal(value) > 0.5))
BODY_GETTER(PhyVar_GetMass, "phy_mass", body->GetMass())
BODY_GETTER(PhyVar_GetInertia, "phy_inertia", body->GetInertia())
BODY_GETTER(PhyVar_GetDynamic, "phy_dynamic", body->GetType() == b2_dynamicBody ? 1 : 0)
BODY_GETTER(PhyVar_GetKinematic, "phy_kinematic", body->GetType() == b2_kinematicBody ? 1 : 0)
BODY_GETTER(PhyVar_GetSleeping, "phy_sleeping", body->IsAwake() ? 0 : 1)

// ---- Variables needing room, body and world ---------------------------------------------------------------------

#define WORLD_GETTER(fn, name, expr)                                                                                   \
    bool fn(CInstance* self, int32_t, RValue* value)                                                                   \
    {                                                                                                                  \
        INSTANCE_OR_STOP(name);                                                                                        \
        CPhysicsBody* binding = Physics_BodyOf(instance);                                                              \
        CPhysicsWorld* world = WorldFor();                                                                             \
        if (binding == nullptr || world == nullptr) {                                                                  \
            BuiltinVar_SetUndefined(value);                                                                            \
            return true;                                                                                               \
        }                                                                                                              \
        b2Body* body = binding->m_body;                                                                                \
        const float s = world->m_scale;                                                                                \
        (void)body;                                                                                                    \
        BuiltinVar_SetReal(value, static_cast<double>(expr));                                                          \
        return true;                                                                                                   \
    }

#define WORLD_SETTER(fn, name, statement)                                                                              \
    bool fn(CInstance* self, int32_t, RValue* value)                                                                   \
    {                                                                                                                  \
        INSTANCE_OR_STOP(name);                                                                                        \
        bool ok = true;                                                                                                \
        CPhysicsBody* binding = WorldWrite(instance, &ok);                                                             \
        if (binding == nullptr)                                                                                        \
            return ok;                                                                                                 \
        b2Body* body = binding->m_body;                                                                                \
        const float s = g_CurrentRoom->m_physicsWorld->m_scale;                                                        \
        const float v = Value(value);                                                                                  \
        statement;                                                                                                     \
        return true;                                                                                                   \
    }

WORLD_GETTER(PhyVar_GetPositionX, "phy_position_x", body->GetPosition().x / s)
WORLD_SETTER(PhyVar_SetPositionX, "phy_position_x", binding->SetPosition(v* s, body->GetPosition().y))
WORLD_GETTER(PhyVar_GetPositionY, "phy_position_y", body->GetPosition().y / s)
WORLD_SETTER(PhyVar_SetPositionY, "phy_position_y", binding->SetPosition(body->GetPosition().x, v* s))
WORLD_GETTER(PhyVar_GetLinearVelocityX, "phy_linear_velocity_x", body->GetLinearVelocity().x / s)
WORLD_SETTER(PhyVar_SetLinearVelocityX, "phy_linear_velocity_x",
             binding->SetLinearVelocity(v* s, body->GetLinearVelocity().y))
WORLD_GETTER(PhyVar_GetLinearVelocityY, "phy_linear_velocity_y", body->GetLinearVelocity().y / s)
WORLD_SETTER(PhyVar_SetLinearVelocityY, "phy_linear_velocity_y",
             binding->SetLinearVelocity(body->GetLinearVelocity().x, v* s))
WORLD_GETTER(PhyVar_GetSpeedX, "phy_speed_x", SpeedRead(body->GetLinearVelocity().x, s))
WORLD_SETTER(PhyVar_SetSpeedX, "phy_speed_x",
             binding->SetLinearVelocity(v* s* StepRateForWrite(), body->GetLinearVelocity().y))
WORLD_GETTER(PhyVar_GetSpeedY, "phy_speed_y", SpeedRead(body->GetLinearVelocity().y, s))
WORLD_SETTER(PhyVar_SetSpeedY, "phy_speed_y",
             binding->SetLinearVelocity(body->GetLinearVelocity().x, v* s* StepRateForWrite()))
WORLD_GETTER(PhyVar_GetComX, "phy_com_x", body->GetWorldCenter().x / s)
WORLD_GETTER(PhyVar_GetComY, "phy_com_y", body->GetWorldCenter().y / s)
WORLD_GETTER(PhyVar_GetSpeed, "phy_speed",
             std::sqrt(static_cast<float>(SpeedRead(body->GetLinearVelocity().x, s)) *
                           static_cast<float>(SpeedRead(body->GetLinearVelocity().x, s)) +
                       static_cast<float>(SpeedRead(body->GetLinearVelocity().y, s)) *
                           static_cast<float>(SpeedRead(body->GetLinearVelocity().y, s))))
WORLD_GETTER(PhyVar_GetPositionXPrevious, "phy_position_xprevious", binding->m_xPrevious / s)
WORLD_GETTER(PhyVar_GetPositionYPrevious, "phy_position_yprevious", binding->m_yPrevious / s)

// ---- Contact points ----------------------------------------------------------------------------------------------

bool PhyVar_GetCollisionPoints(CInstance* self, int32_t, RValue* value)
{
    // Counts the points of the contact whose collision event is being delivered. Outside such an
    // event, or for an instance that is not part of that contact, the world answers 0, so
    // undefined here means only that the room or its world is missing.
    INSTANCE_OR_STOP("phy_collision_points");
    CPhysicsWorld* world = WorldFor();
    if (world == nullptr)
        BuiltinVar_SetUndefined(value);
    else
        BuiltinVar_SetReal(value, world->GetContactPointCount(instance));
    return true;
}

namespace {

// One body for the four indexed contact variables. Normal picks the contact normal over the
// contact point, and Y picks the vertical over the horizontal component; both are fixed at compile
// time. The points come back in room units, the normals as plain directions without scaling.
template <bool Normal, bool Y>
bool ContactGetter(CInstance* self, int32_t index, RValue* value, const char* name)
{
    INSTANCE_OR_STOP(name);
    // Set before any test, so each later way out that finds no contact leaves undefined in the
    // value: no world, no event under way, an instance outside the contact, or an index past the
    // last point.
    BuiltinVar_SetUndefined(value);
    // There is no return after the report. If control comes back, the world lookup refuses the
    // negative index itself and the value stays undefined.
    if (index < 0)
        Runtime_ReportError("Invalid index passed to %s %d", name, index);
    CPhysicsWorld* world = WorldFor();
    // A missing world is not an error for a read, so the access still succeeds, with undefined as
    // its answer.
    if (world == nullptr)
        return true;
    float x = 0.0f, y = 0.0f;
    // Both calls write x and y only when they return true. The index runs over all manifolds of
    // the contact, from 0 up to phy_collision_points minus 1.
    const bool found = Normal ? world->GetContactNormal(instance, index, &x, &y)
                              : world->GetContactPoint(instance, index, &x, &y);
    if (found)
        BuiltinVar_SetReal(value, Y ? y : x);
    return true;
}

} // namespace

// The four wrappers give the template the signature that the variable table shares with the other
// accessors, and add the name used in error messages. An instance sees points here only while its
// own collision event, or the other party's, is running.
bool PhyVar_GetCollisionX(CInstance* self, int32_t index, RValue* value)
{
    return ContactGetter<false, false>(self, index, value, "phy_collision_x");
}
bool PhyVar_GetCollisionY(CInstance* self, int32_t index, RValue* value)
{
    return ContactGetter<false, true>(self, index, value, "phy_collision_y");
}
// The points of one manifold share a normal, so neighbouring indices can give the same answer here
// while phy_collision_x and phy_collision_y differ.
bool PhyVar_GetColNormalX(CInstance* self, int32_t index, RValue* value)
{
    return ContactGetter<true, false>(self, index, value, "phy_col_normal_x");
}
bool PhyVar_GetColNormalY(CInstance* self, int32_t index, RValue* value)
{
    return ContactGetter<true, true>(self, index, value, "phy_col_normal_y");
}
