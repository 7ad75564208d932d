// The physics world of a room: creation and destruction with rooms, the step with its sub-steps
// and instance synchronisation, the collision categories, the contact stack, collision events and
// debug drawing.

#include "Physics/Physics_World.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Collision/Collision_Tree.h"
#include "Support/Profiler.h"
#include "Graphics/Graphics_Draw.h"
#include "Instance/Instance.h"
#include "Instance/Instance_PathState.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Physics/Physics_Particles.h"
#include "Room/Room_Main.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Number.h"

namespace {

constexpr float kPi = 3.1415927f;
// The sub-event of EVENT_OTHER that PathPass sends when AdvancePath returns true.
constexpr int32_t kEventOtherEndOfPath = 8;

// A body's user data holds the address of its instance, or 0 for a body without one, so callers
// must expect null. The const_cast is there because GetUserData is not a const method.
CInstance* InstanceOfBody(const b2Body* body)
{
    return body != nullptr ? reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}

// A fixture's user data points to a PhysicsFilter record owned by the world. The record replaces
// Box2D's own filter, whose category and mask have only 16 bits, too few for the 32 categories.
PhysicsFilter* FilterOf(const b2Fixture* fixture)
{
    return reinterpret_cast<PhysicsFilter*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
}

} // namespace

// ---- Library callbacks ----------------------------------------------------------------------------

class CPhysicsWorld::Listener : public b2ContactListener
{
public:
    explicit Listener(CPhysicsWorld* world) : m_owner(world) {}
    // Fires once, when the overlap starts. Update adds the sensors that are still touching after
    // the step, and PushContact merges both reports into one entry for the pair.
    void BeginContact(b2Contact* contact) override
    {
        // Sensor contacts are never solved, so they would not reach PostSolve.
        if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor())
            m_owner->PushContact(contact);
    }
    // Called for each solved contact in every sub-step, so one pair can arrive several times a
    // frame. PushContact collects these as manifolds of a single entry, which yields one round of
    // events rather than one per sub-step.
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { m_owner->PushContact(contact); }

private:
    CPhysicsWorld* m_owner;
};

// Two fixtures touch when they share a positive group, or, outside a shared group, when each
// one's mask has a bit of the other's category (32-bit words kept in the fixtures' user data).
class CPhysicsWorld::Filter : public b2ContactFilter
{
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override
    {
        // A fixture without a record collides with everything. UpdateFilters must call Refilter
        // after it changes a record, as Box2D asks this question when a pair is formed and not on
        // every step.
        const PhysicsFilter* fa = FilterOf(a);
        const PhysicsFilter* fb = FilterOf(b);
        if (fa == nullptr || fb == nullptr)
            return true;
        // Two fixtures in group 3 always touch and two in group -2 never do, whatever their masks
        // say. Groups 3 and 5 differ, so the masks decide, as they do for group 0.
        if (fa->group == fb->group && fa->group != 0)
            return fa->group > 0;
        return (fa->mask & fb->category) != 0 && (fb->mask & fa->category) != 0;
    }
};

// Receives Box2D's shapes in metres and draws them in room units, dividing by the world's scale.
// DrawDebug chooses what Box2D sends here.
class CPhysicsWorld::DebugDraw : public b2Draw
{
public:
    explicit DebugDraw(CPhysicsWorld* world) : m_owner(world) {}

    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override
    {
        SetColour(colour);
        const float k = 1.0f / m_owner->m_scale;
        for (int32 i = 0; i < count; ++i) {
            const b2Vec2& a = vertices[i];
            // The modulo joins the last vertex back to the first and so closes the outline.
            const b2Vec2& b = vertices[(i + 1) % count];
            Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
        }
    }
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override
    {
        SetColour(colour);
        const float k = 1.0f / m_owner->m_scale;
        // A fan around vertex 0, which fills the shape properly because Box2D polygons are convex.
        // Four vertices give the triangles 0, 1, 2 and 0, 2, 3.
        for (int32 i = 1; i + 1 < count; ++i)
            Draw_Triangle(vertices[0].x * k, vertices[0].y * k, vertices[i].x * k, vertices[i].y * k,
                          vertices[i + 1].x * k, vertices[i + 1].y * k, false);
    }
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override
    {
        SetColour(colour);
        Ellipse(centre, radius, true);
    }
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& colour) override
    {
        SetColour(colour);
        Ellipse(centre, radius, false);
    }
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override
    {
        SetColour(colour);
        const float k = 1.0f / m_owner->m_scale;
        Draw_Line(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
    }
    void DrawTransform(const b2Transform& xf) override
    {
        const float k = 1.0f / m_owner->m_scale;
        const b2Vec2 p = xf.p;
        // The columns of the rotation matrix are the body's axes, (c, s) and (-s, c). Each is
        // drawn 0.4 metres long from the body's origin, so the size on screen depends on the
        // scale.
        const float c = xf.q.c, s = xf.q.s;
        Draw_SetColour(255);
        Draw_Line(p.x * k, p.y * k, (p.x + 0.4f * c) * k, (p.y + 0.4f * s) * k);
        Draw_SetColour(0xFF0000);
        Draw_Line(p.x * k, p.y * k, (p.x - 0.4f * s) * k, (p.y + 0.4f * c) * k);
    }
    // Pure virtual in b2Draw, so it needs a body even though points are not drawn.
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}

private:
    static void SetColour(const b2Color& colour)
    {
        const auto byte = [](float v) { return static_cast<int32_t>(static_cast<int64_t>(v * 256.0f) & 0xFF); };
        Draw_SetColour(Colour_MakeRGB(byte(colour.r), byte(colour.g), byte(colour.b)));
    }
    // Draw_Ellipse takes the corners of a bounding box, so centre and radius are turned into
    // those.
    void Ellipse(const b2Vec2& centre, float radius, bool outline)
    {
        const float k = 1.0f / m_owner->m_scale;
        Draw_Ellipse((centre.x - radius) * k, (centre.y - radius) * k, (centre.x + radius) * k, (centre.y + radius) * k,
                     outline);
    }
    CPhysicsWorld* m_owner;
};

// ---- Construction ---------------------------------------------------------------------------------------

CPhysicsWorld::CPhysicsWorld(float scale, int32_t updateSpeed)
    : m_scale(scale), m_updateSpeed(updateSpeed), m_world(b2Vec2(0.0f, 10.0f))
{
    Init();
}

// Copies only the settings: scale, update speed, iterations and gravity. Bodies, joints,
// particles, contacts and collision categories do not come along, and the copy starts unpaused
// with its own callback objects.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& other)
    : m_scale(other.m_scale), m_updateSpeed(other.m_updateSpeed), m_iterations(other.m_iterations),
      m_world(other.m_world.GetGravity())
{
    Init();
}

void CPhysicsWorld::Init()
{
    m_paused = false;
    m_hasCurrent = false;
    m_contacts.reserve(10);
    // b2World keeps plain pointers to the callback objects and does not own them, so the
    // destructor has to detach and delete them.
    m_listener = new Listener(this);
    m_filter = new Filter();
    m_debugDraw = new DebugDraw(this);
    m_particles = new CPhysicsParticles();
    m_world.SetContactListener(m_listener);
    m_world.SetContactFilter(m_filter);
    m_world.SetDebugDraw(m_debugDraw);
    // The binding calls ClearForces itself after the last sub-step.
    m_world.SetAutoClearForces(false);
    // Owner -1 marks a free entry; AssignCategory searches for it.
    for (int32_t i = 0; i < 32; ++i)
        m_categories[i] = {-1, 0, 0};
}

CPhysicsWorld::~CPhysicsWorld()
{
    delete m_particles;
    m_particles = nullptr;
    // Destroying a body ends its touching contacts, and Box2D reports that to the listener. It is
    // detached first so that no callback runs during the teardown.
    m_world.SetContactListener(nullptr);
    // Every bound instance of every room that has a body here lets go of it: its joints first,
    // then the body, so no instance keeps a binding into a freed world.
    for (b2Body* body = m_world.GetBodyList(); body != nullptr;) {
        // Read before DestroyBody frees the body and its links with it.
        b2Body* next = body->GetNext();
        CInstance* instance = InstanceOfBody(body);
        CPhysicsBody* binding = Physics_BodyOf(instance);
        // Both comparisons matter: the instance may by now be bound to another body or to another
        // world, and that binding must survive.
        if (binding != nullptr && binding->m_body == body && binding->m_world == this) {
            // The instance lets go before the binding is destroyed, so it never holds a pointer to
            // a freed one.
            instance->m_physicsBody = nullptr;
            DestroyBody(binding);
        }
        body = next;
    }
    // Joints between bodies that no instance held.
    for (b2Joint* joint = m_world.GetJointList(); joint != nullptr;) {
        b2Joint* next = joint->GetNext();
        // Going through the record lets the joint's id disappear together with the joint. Joints
        // without a record are left to m_world.
        if (PhysicsJoint* record = PhysicsJoint_FindByJoint(joint))
            DeleteJoint(record->id);
        joint = next;
    }
    // m_world is a member and outlives this body, so it must not keep pointers to the objects
    // deleted below.
    m_world.SetContactFilter(nullptr);
    m_world.SetDebugDraw(nullptr);
    delete m_listener;
    delete m_filter;
    delete m_debugDraw;
}

PhysicsFilter* CPhysicsWorld::NewFilter()
{
    // Reuses a released record first. Such a record still holds its former values, so the caller
    // has to fill in group, category and mask. Fixtures keep the returned address, so m_filters
    // must not move its elements when it grows.
    if (!m_freeFilters.empty()) {
        PhysicsFilter* filter = m_freeFilters.back();
        m_freeFilters.pop_back();
        return filter;
    }
    m_filters.push_back({});
    return &m_filters.back();
}

void CPhysicsWorld::ReleaseFilter(PhysicsFilter* filter)
{
    // The record returns to the pool and its memory stays in m_filters. Each record may be
    // released once only; otherwise NewFilter would give the same one to two fixtures.
    if (filter != nullptr)
        m_freeFilters.push_back(filter);
}

void CPhysicsWorld::SetGravity(float x, float y)
{
    // The old gravity stays in force after a refusal. An infinite or undefined value would spread
    // into the velocity and position of the dynamic bodies on the next step.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        Runtime_ReportError("physics_world_gravity: the gravity must be a finite number");
        return;
    }
    m_world.SetGravity(b2Vec2(x, y));
    // Zero gravity gives a resting body no reason to move, so sleepers are left alone.
    if (x == 0.0f && y == 0.0f)
        return;
    // Box2D does not wake bodies when gravity changes, and a sleeping body is not simulated, so it
    // would stay where it rests under the new gravity.
    for (b2Body* body = m_world.GetBodyList(); body != nullptr; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody && !body->IsAwake())
            body->SetAwake(true);
}

// ---- Collision categories -------------------------------------------------------------------------------

namespace {

// The objects joined to `object` by a collision event, in pair-list order.
int32_t CollectPartners(int32_t object, std::vector<int32_t>* partners)
{
    // Pairs have no direction, so the object may stand on either side. A pair of an object with
    // itself counts once, with the object as its own partner. Pass null for partners when only the
    // number is wanted.
    const int32_t count = ObjectLists_PairCount();
    const ObjectPair* pairs = ObjectLists_Pairs();
    int32_t found = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t partner = -1;
        if (pairs[i].first == object)
            partner = pairs[i].second;
        else if (pairs[i].second == object)
            partner = pairs[i].first;
        if (partner == -1)
            continue;
        ++found;
        if (partners != nullptr)
            partners->push_back(partner);
    }
    return found;
}

} // namespace

// Finds the owner's entry or claims the first free one, and returns its index, or -1 after an
// error when all 32 are taken. There are 32 because each category needs its own bit in a 32-bit
// mask.
int32_t CPhysicsWorld::AssignCategory(int32_t owner)
{
    int32_t free = -1;
    for (int32_t i = 0; i < 32; ++i) {
        if (m_categories[i].owner == owner)
            return i;
        // The free entry is only remembered while the search goes on, since the owner may have an
        // entry further down and must not get a second one.
        if (free == -1 && m_categories[i].owner == -1)
            free = i;
    }
    if (free == -1) {
        Runtime_ReportError("Unable to assign a collision category for object %s.\nConsider using parenting to "
                            "reduce collision overheads where possible.",
                            Object_GetName(owner));
        return -1;
    }
    // The bit follows from the index, so entry 5 gets 1 << 5 = 32. The mask starts empty, meaning
    // no collisions, and CategoryForObject fills it.
    m_categories[free] = {owner, 1u << free, 0};
    return free;
}

int32_t CPhysicsWorld::CategoryForObject(int32_t objectIndex)
{
    std::vector<int32_t> partners;
    const int32_t count = CollectPartners(objectIndex, &partners);
    // An object without collision events uses up none of the scarce entries.
    if (count == 0)
        return -1;
    int32_t owner = objectIndex;
    // Climbs to the highest ancestor reached through parents that have the same number of pairs,
    // so that a family shares one entry. If object 7 and its parent 4 both have 2 pairs and
    // grandparent 1 has 3, the owner is 4. Only the numbers are compared, not the partners
    // themselves. The guard ends the climb if the parent links form a loop.
    for (int32_t guard = 0; guard < 1024; ++guard) {
        const CObjectDef* object = Object_GetByIndex(owner);
        const int32_t parent = object != nullptr ? object->m_parentIndex : -1;
        if (parent < 0 || parent == owner || !Object_Exists(parent) || CollectPartners(parent, nullptr) != count)
            break;
        owner = parent;
    }
    const int32_t entry = AssignCategory(owner);
    if (entry < 0)
        return -1;
    for (int32_t partner : partners) {
        for (int32_t i = 0; i < 32; ++i) {
            if (m_categories[i].owner != partner)
                continue;
            // Linked in both directions because ShouldCollide requires each mask to contain the
            // other's bit. A partner that owns no entry is passed over. For a partner that is the
            // owner itself, the entry's mask gains its own bit.
            m_categories[entry].mask |= m_categories[i].bit;
            m_categories[i].mask |= m_categories[entry].bit;
        }
    }
    return entry;
}

// Brings the fixtures' records up to date with the category table. Masks grow as later objects are
// linked, while fixtures made earlier still hold a copy of the older mask.
void CPhysicsWorld::UpdateFilters()
{
    for (b2Body* body = m_world.GetBodyList(); body != nullptr; body = body->GetNext()) {
        const CPhysicsBody* binding = Physics_BodyOf(InstanceOfBody(body));
        // Without a category there is nothing to copy, so those fixtures keep the filter they
        // have.
        if (binding == nullptr || binding->m_category < 0)
            continue;
        const Category& category = m_categories[binding->m_category];
        for (b2Fixture* fixture = body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext()) {
            PhysicsFilter* filter = FilterOf(fixture);
            // Unchanged fixtures are skipped, since Refilter makes Box2D examine their contacts
            // and possible pairs again.
            if (filter == nullptr || (filter->category == category.bit && filter->mask == category.mask))
                continue;
            filter->category = category.bit;
            filter->mask = category.mask;
            fixture->Refilter();
        }
    }
}

// ---- The step -------------------------------------------------------------------------------------------

void CPhysicsWorld::PathPass()
{
    // Moves instances along their paths before the step, so bodies start the step at the new
    // places.
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
        return;
    for (CInstance* instance = room->m_active.head; instance != nullptr;) {
        // Taken before the path event, which can run code that changes this instance's place in
        // the list.
        CInstance* next = instance->m_roomNext;
        if (instance->IsLive() && instance->m_pathState != nullptr && instance->m_pathState->pathIndex >= 0) {
            CPhysicsBody* binding = Physics_BodyOf(instance);
            if (instance->AdvancePath())
                Event_PerformForInstance(instance, instance, EVENT_OTHER, kEventOtherEndOfPath);
            // Looked up again because the event may have removed or replaced the body.
            binding = Physics_BodyOf(instance);
            // Static and kinematic bodies follow their instance here. A dynamic body is moved by
            // the solver alone, and Update later writes its position back over the instance's.
            if (binding != nullptr && binding->m_body->GetType() != b2_dynamicBody)
                binding->SetPosition(instance->m_x * m_scale, instance->m_y * m_scale);
        }
        instance = next;
    }
}

// Runs one frame: paths, removal of destroyed instances' bodies, sub-steps, write-back to the
// instances, then collision events. Rate is the number of frames per second, and m_updateSpeed the
// number of sub-steps per second.
void CPhysicsWorld::Update(double rate, bool anyOnPath)
{
    if (g_ProfilerRunning)
        g_Profiler.Push(ProfilerKind_Section, ProfilerSection_PhysicsWorldUpdate);
    // Closes the profiler section on every way out, the early returns below included.
    struct PopOnExit
    {
        ~PopOnExit()
        {
            if (g_ProfilerRunning)
                g_Profiler.Pop();
        }
    } pop;
    // Written as a negation so that a rate that is not a number is refused along with zero and
    // negative ones.
    if (!(rate > 0.0))
        return;
    if (anyOnPath)
        PathPass();
    // Tested after the path pass, so a paused world still lets instances advance on their paths.
    if (m_paused)
        return;
    // Bodies of destroyed instances go before the step; the others remember where they were.
    for (b2Body* body = m_world.GetBodyList(); body != nullptr;) {
        b2Body* next = body->GetNext();
        CInstance* instance = InstanceOfBody(body);
        CPhysicsBody* binding = Physics_BodyOf(instance);
        if (instance != nullptr && binding != nullptr) {
            if (instance->IsDestroyed()) {
                instance->m_physicsBody = nullptr;
                DestroyBody(binding);
            } else {
                // Kept in metres; the getters of the previous position divide by the scale.
                binding->m_xPrevious = body->GetPosition().x;
                binding->m_yPrevious = body->GetPosition().y;
            }
        }
        body = next;
    }
    // An update speed of 0 skips the simulation and avoids the division by zero, while write-back
    // and events still take place.
    if (m_updateSpeed > 0) {
        const double dt = 1.0 / m_updateSpeed;
        // At most a thousand sub-steps a frame: a tiny frame rate or a huge update speed would
        // otherwise stall the frame.
        const double steps = std::min(static_cast<double>(m_updateSpeed) / rate, 1000.0);
        // The count may have a fraction, which becomes a shorter last sub-step. At 60 updates and
        // 40 frames a second there are 1.5 steps: one of 1/60 and one of 1/120 second, together
        // 1/40, exactly one frame.
        for (double n = steps; n > 0.0; n -= 1.0) {
            const float step = static_cast<float>(n > 1.0 ? dt : n * dt);
            m_world.Step(step, m_iterations, m_iterations);
            // Particles follow the bodies in each sub-step, so they are tested against fixtures at
            // their new positions.
            m_particles->Step(&m_world, step);
        }
    }
    // Cleared once per frame, so a force applied before the update acts through all of its
    // sub-steps and not just the first.
    m_world.ClearForces();
    // A sensor keeps reporting every step while it overlaps (Box2D begins its contact only once).
    for (b2Contact* contact = m_world.GetContactList(); contact != nullptr; contact = contact->GetNext())
        if (contact->IsTouching() && (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()))
            PushContact(contact);

    // Write-back happens before any event, so event code finds all instances at their positions
    // after the step.
    for (b2Body* body = m_world.GetBodyList(); body != nullptr; body = body->GetNext()) {
        CInstance* instance = InstanceOfBody(body);
        const CPhysicsBody* binding = Physics_BodyOf(instance);
        if (binding == nullptr)
            continue;
        const float angle = body->GetAngle();
        float ox = binding->m_xOffset, oy = binding->m_yOffset;
        // The offset is in room units and turns with the body. At a quarter turn the offset (4, 0)
        // becomes (0, 4). The new x waits in tx because the y line still needs the old one.
        if (ox != 0.0f || oy != 0.0f) {
            const float c = std::cos(angle), s = std::sin(angle);
            const float tx = ox * c - oy * s;
            oy = ox * s + oy * c;
            ox = tx;
        }
        instance->m_x = body->GetPosition().x / m_scale + ox;
        instance->m_y = body->GetPosition().y / m_scale + oy;
        // The sign flips because Box2D's angle and the image angle turn in opposite directions: a
        // body angle of pi / 2 gives -90 degrees.
        instance->SetImageAngle(-angle * 180.0f / kPi);
        // The position fields were written directly, so the bounding box and the collision tree
        // must be told that they are out of date.
        instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        CollisionTree_MarkDirty(instance);
    }
    DispatchCollisionEvents();
}

// ---- Contacts and collision events -------------------------------------------------------------------------

void CPhysicsWorld::PushContact(b2Contact* contact)
{
    // Points and normal are worked out now and stored by value, as the contact may change or
    // vanish before the events are delivered.
    b2WorldManifold world;
    contact->GetWorldManifold(&world);
    const b2Manifold* manifold = contact->GetManifold();
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    for (PhysicsContact& entry : m_contacts) {
        // The pair matches in either order, so two fixtures share one entry per frame.
        if (!((entry.fixtureA == a && entry.fixtureB == b) || (entry.fixtureA == b && entry.fixtureB == a)))
            continue;
        // An entry has room for eight manifolds. Further ones are dropped with a warning, and the
        // collision events still occur.
        if (entry.manifoldCount >= 8) {
            g_DebugConsole->Output("WARNING: Too many manifolds in collision\n");
            return;
        }
        const int32_t m = entry.manifoldCount++;
        // Tells how many of the two stored points are valid; the rest must not be read.
        entry.pointCounts[m] = manifold->pointCount;
        entry.normals[m] = world.normal;
        entry.points[m][0] = world.points[0];
        entry.points[m][1] = world.points[1];
        return;
    }
    // Grows by ten entries at a time; clearing the vector keeps its capacity, so later frames
    // seldom allocate.
    if (m_contacts.size() == m_contacts.capacity())
        m_contacts.reserve(m_contacts.size() + 10);
    PhysicsContact entry{};
    entry.manifoldCount = 1;
    entry.fixtureA = a;
    entry.fixtureB = b;
    entry.pointCounts[0] = manifold->pointCount;
    entry.normals[0] = world.normal;
    entry.points[0][0] = world.points[0];
    entry.points[0][1] = world.points[1];
    m_contacts.push_back(entry);
}

// Must be called before a fixture is freed, since entries hold raw fixture pointers. They are
// blanked rather than erased, so the vector can be walked undisturbed, and delivery skips them.
// The current contact is covered too, because an event may delete one of the fixtures it is about.
void CPhysicsWorld::ForgetFixture(const b2Fixture* fixture)
{
    for (PhysicsContact& entry : m_contacts) {
        if (entry.fixtureA == fixture)
            entry.fixtureA = nullptr;
        if (entry.fixtureB == fixture)
            entry.fixtureB = nullptr;
    }
    if (m_current.fixtureA == fixture)
        m_current.fixtureA = nullptr;
    if (m_current.fixtureB == fixture)
        m_current.fixtureB = nullptr;
}

void CPhysicsWorld::DispatchCollisionEvents()
{
    // An error raised by an event ends the delivery: the step's remaining contacts are dropped.
    struct Reset
    {
        CPhysicsWorld* world;
        ~Reset()
        {
            world->m_hasCurrent = false;
            world->m_contacts.clear();
        }
    } reset{this};
    while (!m_contacts.empty()) {
        // Copied out and removed before the events run, so changes to the vector can't affect the
        // contact being delivered. Delivery starts with the entry added last.
        m_current = m_contacts.back();
        m_contacts.pop_back();
        if (m_current.fixtureA == nullptr || m_current.fixtureB == nullptr)
            continue;
        CInstance* a = InstanceOfBody(m_current.fixtureA->GetBody());
        CInstance* b = InstanceOfBody(m_current.fixtureB->GetBody());
        if (a == nullptr || b == nullptr)
            continue;
        // The contact queries answer only while this is set, that is, during the two events below.
        m_hasCurrent = true;
        if (!a->IsDestroyed() && !b->IsDestroyed()) {
            // Both indices are read before the first event, whose code might change either
            // instance. Each side then gets the event named after the other's object.
            const int32_t objectA = a->m_objectIndex, objectB = b->m_objectIndex;
            Event_PerformForInstance(a, b, EVENT_COLLISION, objectB);
            Event_PerformForInstance(b, a, EVENT_COLLISION, objectA);
        }
        m_hasCurrent = false;
    }
}

namespace {

// A contact with a forgotten fixture belongs to nobody, which also keeps the code from reading a
// freed body.
bool InContact(const PhysicsContact& contact, const CInstance* instance)
{
    if (contact.fixtureA == nullptr || contact.fixtureB == nullptr || instance == nullptr)
        return false;
    return InstanceOfBody(contact.fixtureA->GetBody()) == instance ||
           InstanceOfBody(contact.fixtureB->GetBody()) == instance;
}

// The manifold holding point `index` (numbered across the manifolds), and the point within it.
bool LocatePoint(const PhysicsContact& contact, int32_t index, int32_t* manifold, int32_t* point)
{
    // Subtracts each manifold's count until the index falls inside one. With counts 2, 1 and 2,
    // index 3 becomes 1, then 0, and lands on point 0 of manifold 2. An index past the end returns
    // false and leaves the outputs alone.
    if (index < 0)
        return false;
    for (int32_t m = 0; m < contact.manifoldCount; ++m) {
        if (index < contact.pointCounts[m]) {
            *manifold = m;
            *point = index;
            return true;
        }
        index -= contact.pointCounts[m];
    }
    return false;
}

} // namespace

int32_t CPhysicsWorld::GetContactPointCount(const CInstance* instance) const
{
    // Answers 0 outside a collision event or for an instance that is not part of the current
    // contact.
    if (!m_hasCurrent || !InContact(m_current, instance))
        return 0;
    int32_t total = 0;
    for (int32_t m = 0; m < m_current.manifoldCount; ++m)
        total += m_current.pointCounts[m];
    return total;
}

bool CPhysicsWorld::GetContactPoint(const CInstance* instance, int32_t index, float* x, float* y) const
{
    // On failure x and y are not written, so callers must test the result. On success the point is
    // converted from metres to room units.
    int32_t m = 0, p = 0;
    if (!m_hasCurrent || !InContact(m_current, instance) || !LocatePoint(m_current, index, &m, &p))
        return false;
    *x = m_current.points[m][p].x / m_scale;
    *y = m_current.points[m][p].y / m_scale;
    return true;
}

bool CPhysicsWorld::GetContactNormal(const CInstance* instance, int32_t index, float* x, float* y) const
{
    // Found by point index like the position, but a manifold has one normal for all its points. It
    // is a direction and needs no scaling.
    int32_t m = 0, p = 0;
    if (!m_hasCurrent || !InContact(m_current, instance) || !LocatePoint(m_current, index, &m, &p))
        return false;
    *x = m_current.normals[m].x;
    *y = m_current.normals[m].y;
    return true;
}

// ---- Debug drawing ------------------------------------------------------------------------------------------

void CPhysicsWorld::DrawDebug(uint32_t flags)
{
    // The caller's flag values differ from Box2D's, so each is translated by itself: 4, for
    // example, asks for centres of mass. Bits without a counterpart here, such as 16 and 32, have
    // no effect.
    uint32 bits = 0;
    if (flags & 1)
        bits |= b2Draw::e_shapeBit;
    if (flags & 2)
        bits |= b2Draw::e_jointBit;
    if (flags & 8)
        bits |= b2Draw::e_aabbBit;
    if (flags & 64)
        bits |= b2Draw::e_pairBit;
    if (flags & 4)
        bits |= b2Draw::e_centerOfMassBit;
    if (bits == 0)
        return;
    m_debugDraw->SetFlags(bits);
    m_world.DebugDraw();
    // Reset so that nothing is drawn until the next request sets its own flags.
    m_debugDraw->SetFlags(0);
}

// ---- Rooms -----------------------------------------------------------------------------------------------------

CPhysicsWorld* Physics_CurrentWorld() { return g_CurrentRoom != nullptr ? g_CurrentRoom->m_physicsWorld : nullptr; }

double Physics_StepRate(const CRoom* room)
{
    // Uses the same source of the rate as the phy_speed accessors, which keeps speeds per step in
    // agreement with the world's update speed.
    if (g_Version2Runtime.load(std::memory_order_relaxed))
        return g_GameClock.GetFps();
    return room != nullptr ? room->m_speed : 30.0;
}

namespace {

// A scale that is not a positive finite number would put every body at infinity or divide by 0.
float SoundScale(float scale)
{
    // Zero would make positions in room units infinite, and a negative scale would mirror them, so
    // both fall back to 0.1.
    if (std::isfinite(scale) && scale > 0.0f)
        return scale;
    g_DebugConsole->Output("Physics: the room's pixels-to-metres value %g is not a positive number, 0.1 is used\n",
                           static_cast<double>(scale));
    return 0.1f;
}

} // namespace

void Physics_CreateRoomWorld(CRoom* room)
{
    // Does nothing if the room already has a world, so repeated calls are harmless and the
    // existing bodies stay.
    if (room == nullptr || !room->m_physicsEnabled || room->m_physicsWorld != nullptr)
        return;
    const double rate = Physics_StepRate(room);
    // The update speed is a whole number fixed at creation: a rate of 59.94 is cut to 59, and a
    // later change of the room's speed does not alter it here.
    room->m_physicsWorld = new CPhysicsWorld(SoundScale(room->m_pixelsToMetres), Double_ToInt32Trunc(rate));
    // Replaces the constructor's default gravity of (0, 10) and passes through the finite-number
    // check.
    room->m_physicsWorld->SetGravity(static_cast<float>(room->m_gravityX), static_cast<float>(room->m_gravityY));
}

void Physics_CopyRoomWorld(CRoom* room, const CRoom* source)
{
    if (room == nullptr || source == nullptr)
        return;
    // The old world goes first, since Physics_CreateRoomWorld leaves a room that has one untouched
    // and the assignment below would lose it.
    Physics_DeleteRoomWorld(room);
    if (source->m_physicsWorld != nullptr)
        room->m_physicsWorld = new CPhysicsWorld(*source->m_physicsWorld);
    else
        Physics_CreateRoomWorld(room);
}

void Physics_DeleteRoomWorld(CRoom* room)
{
    if (room == nullptr || room->m_physicsWorld == nullptr)
        return;
    CPhysicsWorld* world = room->m_physicsWorld;
    // The room's pointer is cleared before the deletion, so code that runs during the teardown
    // can't reach the dying world through the room.
    room->m_physicsWorld = nullptr;
    delete world;
}
