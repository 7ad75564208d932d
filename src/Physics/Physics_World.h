#pragma once
// Rigid-body physics of a room over Box2D.
//
// A room may own one world (CPhysicsWorld): the Box2D world plus the binding state between
// room pixels and world metres (scale = metres per pixel), the step rate and iteration count,
// the 32 collision categories given to objects with collision events, the contact stack filled
// during a step and delivered as collision events after it, and the room's physics particles.
//
// Instances get a body binding (CPhysicsBody, held in CInstance::m_physicsBody) when a fixture
// template (PhysicsFixture, global table by id) is bound to them or when their object carries
// physics settings. The body's user data is the instance; each fixture's user data is its
// 32-bit filter record (Box2D keeps only 16 bits, so the world decides pairs in its own contact
// filter).
//
// Joints are kept in a global table by id (PhysicsJoint). A joint always dies before its bodies:
// destroying a body deletes the records of its joints (and of gear joints built on them) first,
// so Box2D never frees a joint behind the table's back.
//
// Every value reaching Box2D is checked first: shapes with too few points, no area or
// non-finite coordinates are refused with a run-time error, since Box2D's own assertions are
// compiled out.
//
// Main thread only.

#include <cstdint>
#include <deque>
#include <vector>

#include <box2d/box2d.h>

class CInstance;
class CRoom;
class CPhysicsWorld;
class CPhysicsParticles;

// Particle category ("user data") and the filter record of one fixture.
struct PhysicsFilter
{
    uint32_t category;
    uint32_t mask;
    int32_t group;
};

// ---- Fixture templates ----------------------------------------------------------------------------

enum PhysicsShapeKind : int32_t
{
    PHYSICS_SHAPE_NONE = 0,
    PHYSICS_SHAPE_BOX,
    PHYSICS_SHAPE_CIRCLE,
    PHYSICS_SHAPE_EDGE,
    PHYSICS_SHAPE_POLYGON,
    PHYSICS_SHAPE_CHAIN,
};

struct PhysicsFixture
{
    int32_t id = 0;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    bool awake = true;
    bool kinematic = false;
    bool chainClosed = false;
    PhysicsShapeKind shape = PHYSICS_SHAPE_NONE;
    // Box half extents, circle radius (in x), edge ends; metres.
    float boxHalfWidth = 0.0f, boxHalfHeight = 0.0f, radius = 0.0f;
    std::vector<b2Vec2> points; // polygon, chain and edge points, metres
    float friction = 0.2f, restitution = 0.0f, density = 0.0f;
    bool sensor = false;
    int32_t group = 0;
};

PhysicsFixture* PhysicsFixture_Create();
PhysicsFixture* PhysicsFixture_Find(int32_t id);
bool PhysicsFixture_Delete(int32_t id);
void PhysicsFixture_DeleteAll();
void PhysicsFixture_SetBox(PhysicsFixture* fixture, float halfWidth, float halfHeight);
void PhysicsFixture_SetCircle(PhysicsFixture* fixture, float radius);
void PhysicsFixture_SetEdge(PhysicsFixture* fixture, float x1, float y1, float x2, float y2);
void PhysicsFixture_SetPolygon(PhysicsFixture* fixture);
void PhysicsFixture_SetChain(PhysicsFixture* fixture, bool closed);
// A polygon takes at most 8 points and answers the convexity check; a chain takes any number.
// Without a shape: the run-time error "physics_fixture_add_point called without shape having
// been set".
bool PhysicsFixture_AddPoint(PhysicsFixture* fixture, float x, float y);

// ---- Body binding ------------------------------------------------------------------------------------

class CPhysicsBody
{
public:
    CPhysicsWorld* m_world = nullptr;
    b2Body* m_body = nullptr;
    float m_xOffset = 0.0f, m_yOffset = 0.0f;     // room pixels, body space
    float m_xPrevious = 0.0f, m_yPrevious = 0.0f; // metres
    int32_t m_category = -1;
    int32_t m_fixtureCounter = 0;
    // Binding fixture index -> Box2D fixture, in index order.
    std::vector<std::pair<int32_t, b2Fixture*>> m_fixtures;

    b2Fixture* FindFixture(int32_t index) const;
    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetAngularVelocity(float degreesPerSecond);
    void SetLinearVelocity(float vx, float vy);
    void SetMassData(float mass, float x, float y, float inertia);
    void ApplyForce(float px, float py, float fx, float fy, bool impulse);
    void ApplyLocalForce(float px, float py, float fx, float fy, bool impulse);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    float GetFixtureDensity(int32_t index) const;
    float GetFixtureFriction(int32_t index) const;
    float GetFixtureRestitution(int32_t index) const;
    void SetFixtureDensity(int32_t index, float density);
    void SetFixtureFriction(int32_t index, float friction);
    void SetFixtureRestitution(int32_t index, float restitution);
    bool RemoveFixture(int32_t index);
    void DrawDebug(float k);
};

// ---- Joints ---------------------------------------------------------------------------------------------

struct PhysicsJoint
{
    CPhysicsWorld* world;
    b2Joint* joint;
    int32_t id;
    // Box2D 2.4 keeps stiffness and damping; the scripts' frequency and damping ratio are kept here.
    float frequency;
    float dampingRatio;
    bool rope;
};

PhysicsJoint* PhysicsJoint_Find(int32_t id);
PhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint);
void PhysicsJoint_EnableMotor(PhysicsJoint* record, bool on);
float PhysicsJoint_GetValue(PhysicsJoint* record, int32_t code);
void PhysicsJoint_SetValue(PhysicsJoint* record, int32_t code, float value);
// The joints in the table.
int32_t PhysicsJoint_Count();
// With no joint left, the next joint is number 1 again (a new game).
void PhysicsJoint_RestartIds();

// ---- Contacts ----------------------------------------------------------------------------------------

struct PhysicsContact
{
    int32_t manifoldCount;
    b2Fixture* fixtureA;
    b2Fixture* fixtureB;
    int32_t pointCounts[8];
    b2Vec2 normals[8];
    b2Vec2 points[8][2];
};

// ---- The world -------------------------------------------------------------------------------------------

class CPhysicsWorld
{
public:
    CPhysicsWorld(float scale, int32_t updateSpeed);
    CPhysicsWorld(const CPhysicsWorld& other);
    ~CPhysicsWorld();
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    void SetGravity(float x, float y);
    // One frame of physics at r steps per second (Update in the game step).
    void Update(double rate, bool anyOnPath);
    int32_t CategoryForObject(int32_t objectIndex);
    void UpdateFilters();

    // Binds a fixture template to the instance; the binding's fixture index or -1.
    int32_t BindFixture(PhysicsFixture* fixture, CInstance* instance, float ox, float oy, bool fromObject);
    // Destroys a binding: its joints first, then the body; every contact entry forgets its fixtures.
    void DestroyBody(CPhysicsBody* binding);
    bool TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle);

    PhysicsJoint* CreateJoint(const b2JointDef& definition, float frequency = 0.0f, float dampingRatio = 0.0f,
                              bool rope = false);
    bool DeleteJoint(int32_t id);

    // Contacts.
    void PushContact(b2Contact* contact);
    void ForgetFixture(const b2Fixture* fixture);
    void DispatchCollisionEvents();
    int32_t GetContactPointCount(const CInstance* instance) const;
    bool GetContactPoint(const CInstance* instance, int32_t index, float* x, float* y) const;
    bool GetContactNormal(const CInstance* instance, int32_t index, float* x, float* y) const;
    int32_t ContactStackCount() const { return static_cast<int32_t>(m_contacts.size()); }

    void DrawDebug(uint32_t flags);

    b2World* World() { return &m_world; }
    CPhysicsParticles* Particles() { return m_particles; }
    PhysicsFilter* NewFilter();
    void ReleaseFilter(PhysicsFilter* filter);

    float m_scale;
    int32_t m_updateSpeed;
    int32_t m_iterations = 10;
    bool m_paused = false;
    struct Category
    {
        int32_t owner;
        uint32_t bit;
        uint32_t mask;
    } m_categories[32];

private:
    void Init();
    int32_t AssignCategory(int32_t owner);
    void PathPass();

    b2World m_world;
    std::vector<PhysicsContact> m_contacts;
    PhysicsContact m_current{};
    bool m_hasCurrent = false;
    std::deque<PhysicsFilter> m_filters;
    std::vector<PhysicsFilter*> m_freeFilters;
    class Listener;
    class Filter;
    class DebugDraw;
    Listener* m_listener;
    Filter* m_filter;
    DebugDraw* m_debugDraw;
    CPhysicsParticles* m_particles;
};

// The binding of an instance (null without one).
inline CPhysicsBody* Physics_BodyOf(const CInstance* instance);
// The current room's world, or null.
CPhysicsWorld* Physics_CurrentWorld();
// The step rate of the game: the game clock's rate in a version-2 runtime, else the room speed.
double Physics_StepRate(const CRoom* room);

// Rooms: a live room with physics gets its world from its settings; a copy copies it; clearing
// deletes it.
void Physics_CreateRoomWorld(CRoom* room);
void Physics_CopyRoomWorld(CRoom* room, const CRoom* source);
void Physics_DeleteRoomWorld(CRoom* room);

// Start and end of a turn: fixtures deleted (and joint ids restarted at the start). The shell's
// wiring plugs the two below into the game step and the instance services.
void Physics_Reset();
void Physics_Shutdown();
// The game step's physics pass: the room's world steps; false when the room has none.
bool Physics_StepRoomWorld(CRoom* room, bool anyOnPath);
// An instance's body goes with its instance.
void Physics_DestroyInstanceBody(CInstance* instance, void* body);
// Makes the instance's body from its object's physics settings (null when none).
void* Physics_CreateObjectBody(CInstance* instance, CRoom* room);

// Registrars.
void Physics_RegisterBuiltins();
void Physics_RegisterParticleBuiltins();

#include "Instance/Instance.h"
inline CPhysicsBody* Physics_BodyOf(const CInstance* instance)
{
    return instance != nullptr ? static_cast<CPhysicsBody*>(instance->m_physicsBody) : nullptr;
}
