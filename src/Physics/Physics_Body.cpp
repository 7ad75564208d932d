// Fixture templates, binding them to instances, the body binding's operations, the overlap test,
// per-instance debug drawing and bodies made from objects' physics settings.

#include <cmath>
#include <map>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Graphics/Graphics_Draw.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Main.h"
#include "Sprite/Sprite_Main.h"

namespace {

constexpr float kPi = 3.1415927f;

// Owns the templates: PhysicsFixture_Delete and PhysicsFixture_DeleteAll free them, and pointers
// from Find die with them. Bodies do not refer back to a template, since BindFixture copies its
// settings and Box2D clones the shape.
std::map<int32_t, PhysicsFixture*> s_fixtures;
// Ids count up from 1 and are not reused after a single delete. Deleting all templates starts
// again at 1, so an old id can then name a new template.
int32_t s_nextFixtureId = 1;

bool Finite(float v) { return std::isfinite(v); }
bool Finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

} // namespace

// ---- Fixture templates ------------------------------------------------------------------------------

PhysicsFixture* PhysicsFixture_Create()
{
    auto* fixture = new PhysicsFixture();
    fixture->id = s_nextFixtureId++;
    s_fixtures[fixture->id] = fixture;
    return fixture;
}

PhysicsFixture* PhysicsFixture_Find(int32_t id)
{
    const auto it = s_fixtures.find(id);
    return it != s_fixtures.end() ? it->second : nullptr;
}

bool PhysicsFixture_Delete(int32_t id)
{
    const auto it = s_fixtures.find(id);
    if (it == s_fixtures.end())
        return false;
    delete it->second;
    s_fixtures.erase(it);
    return true;
}

void PhysicsFixture_DeleteAll()
{
    for (auto& entry : s_fixtures)
        delete entry.second;
    s_fixtures.clear();
    s_nextFixtureId = 1;
}

namespace {

// Dropping the points at every shape change keeps one kind's vertices out of the next. The box
// sizes or radius of an earlier kind stay behind, but BuildShape reads just the fields of the
// current kind.
void ResetShape(PhysicsFixture* fixture, PhysicsShapeKind kind)
{
    fixture->shape = kind;
    fixture->points.clear();
    if (kind == PHYSICS_SHAPE_POLYGON || kind == PHYSICS_SHAPE_CHAIN)
        fixture->points.reserve(8);
}

} // namespace

// The sizes are stored unchecked; BuildShape refuses zero, negative or non-finite ones when the
// template is bound. The same holds for a circle's radius.
void PhysicsFixture_SetBox(PhysicsFixture* fixture, float halfWidth, float halfHeight)
{
    ResetShape(fixture, PHYSICS_SHAPE_BOX);
    fixture->boxHalfWidth = halfWidth;
    fixture->boxHalfHeight = halfHeight;
}

void PhysicsFixture_SetCircle(PhysicsFixture* fixture, float radius)
{
    ResetShape(fixture, PHYSICS_SHAPE_CIRCLE);
    fixture->radius = radius;
}

void PhysicsFixture_SetEdge(PhysicsFixture* fixture, float x1, float y1, float x2, float y2)
{
    ResetShape(fixture, PHYSICS_SHAPE_EDGE);
    fixture->points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
}

void PhysicsFixture_SetPolygon(PhysicsFixture* fixture) { ResetShape(fixture, PHYSICS_SHAPE_POLYGON); }

void PhysicsFixture_SetChain(PhysicsFixture* fixture, bool closed)
{
    ResetShape(fixture, PHYSICS_SHAPE_CHAIN);
    fixture->chainClosed = closed;
}

bool PhysicsFixture_AddPoint(PhysicsFixture* fixture, float x, float y)
{
    // A chain takes points without a limit or test here, while a polygon is tested from its third
    // point on. False without an error report means that the polygon is full or that the shape
    // takes no points.
    switch (fixture->shape) {
    case PHYSICS_SHAPE_NONE:
        Runtime_ReportError("physics_fixture_add_point called without shape having been set");
        return false;
    case PHYSICS_SHAPE_POLYGON: {
        if (fixture->points.size() >= static_cast<size_t>(b2_maxPolygonVertices))
            return false;
        fixture->points.emplace_back(x, y);
        const size_t n = fixture->points.size();
        if (n <= 2)
            return true;
        // Every point lies right of (or on) each edge: convex and clockwise on screen.
        for (size_t i = 0; i < n; ++i) {
            const b2Vec2 a = fixture->points[i], b = fixture->points[(i + 1) % n];
            for (size_t j = 0; j < n; ++j) {
                if (j == i || j == (i + 1) % n)
                    continue;
                const b2Vec2 p = fixture->points[j];
                // The cross product of edge a-b with a-p. With y down, a (0, 0), b (1, 0) and p
                // (1, 1) give 1 and pass, while p (1, -1) gives -1 and is refused. The small
                // negative limit lets points in line with an edge through despite rounding.
                if ((p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y) <= -0.00001f) {
                    Runtime_ReportError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise",
                                        fixture->id);
                    return false;
                }
            }
        }
        return true;
    }
    case PHYSICS_SHAPE_CHAIN: fixture->points.emplace_back(x, y); return true;
    default: return false;
    }
}

// ---- Shapes ---------------------------------------------------------------------------------------------

namespace {

// A Box2D shape made from a template, shifted by `shift` (metres); null with `why` set when the
// template cannot make a sound shape.
struct BuiltShape
{
    b2PolygonShape polygon;
    b2CircleShape circle;
    b2EdgeShape edge;
    b2ChainShape chain;
    // Points at one of the members above, so a copied BuiltShape would still point into the
    // original. The object has to live until CreateFixture, which clones the shape.
    b2Shape* shape = nullptr;
};

// Twice the signed area of a point list.
float TwiceArea(const std::vector<b2Vec2>& points)
{
    float area = 0.0f;
    // Shoelace sum, closing from the last point to the first. The square (0, 0), (1, 0), (1, 1),
    // (0, 1) gives 0 + 1 + 1 + 0 = 2 and the reverse order -2, hence the fabs in BuildShape.
    for (size_t i = 0; i < points.size(); ++i) {
        const b2Vec2 a = points[i], b = points[(i + 1) % points.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return area;
}

// These tests stand in front of Box2D, which asserts on degenerate shapes instead of reporting
// them. The caller may use out->shape only after true; the reasons are string literals, so nobody
// frees them.
bool BuildShape(const PhysicsFixture* fixture, b2Vec2 shift, BuiltShape* out, const char** why)
{
    // Works on a copy, so that the shift does not alter the template, which can be bound again
    // with another offset.
    std::vector<b2Vec2> points = fixture->points;
    for (b2Vec2& p : points) {
        if (!Finite(p)) {
            *why = "a point is not a finite number";
            return false;
        }
        p += shift;
    }
    switch (fixture->shape) {
    case PHYSICS_SHAPE_BOX:
        if (!Finite(fixture->boxHalfWidth) || !Finite(fixture->boxHalfHeight) || fixture->boxHalfWidth <= 0.0f ||
            fixture->boxHalfHeight <= 0.0f) {
            *why = "a box needs a positive width and height";
            return false;
        }
        out->polygon.SetAsBox(fixture->boxHalfWidth, fixture->boxHalfHeight, shift, 0.0f);
        out->shape = &out->polygon;
        return true;
    case PHYSICS_SHAPE_CIRCLE:
        if (!Finite(fixture->radius) || fixture->radius <= 0.0f) {
            *why = "a circle needs a positive radius";
            return false;
        }
        out->circle.m_radius = fixture->radius;
        out->circle.m_p = shift;
        out->shape = &out->circle;
        return true;
    case PHYSICS_SHAPE_EDGE:
        if (points.size() != 2 || b2DistanceSquared(points[0], points[1]) <= b2_linearSlop * b2_linearSlop) {
            *why = "an edge needs two distinct ends";
            return false;
        }
        out->edge.SetTwoSided(points[0], points[1]);
        out->shape = &out->edge;
        return true;
    case PHYSICS_SHAPE_POLYGON: {
        // Points closer than Box2D's weld distance count once; fewer than 3 distinct points or no
        // area make no polygon.
        int32_t distinct = 0;
        // Each point is compared with the earlier ones, so the first of several equal points
        // counts. Four points of which two are identical leave 3 distinct ones, still enough for a
        // triangle.
        for (size_t i = 0; i < points.size(); ++i) {
            bool unique = true;
            for (size_t j = 0; j < i; ++j)
                if (b2DistanceSquared(points[i], points[j]) < 0.25f * b2_linearSlop * b2_linearSlop)
                    unique = false;
            distinct += unique ? 1 : 0;
        }
        if (distinct < 3 || std::fabs(TwiceArea(points)) <= 4.0f * b2_epsilon) {
            *why = "a polygon needs at least 3 distinct points enclosing an area";
            return false;
        }
        out->polygon.Set(points.data(), static_cast<int32>(points.size()));
        out->shape = &out->polygon;
        return true;
    }
    case PHYSICS_SHAPE_CHAIN: {
        const size_t n = points.size();
        const size_t need = fixture->chainClosed ? 3 : 2;
        if (n < need) {
            *why = "a chain needs at least 2 points (3 when closed)";
            return false;
        }
        // Tests the open run for both kinds; a closed chain has its last-to-first link tested
        // below. A closed list must therefore not repeat its first point at the end, as that link
        // would have length 0.
        for (size_t i = 0; i + 1 < n; ++i)
            if (b2DistanceSquared(points[i], points[i + 1]) <= b2_linearSlop * b2_linearSlop) {
                *why = "two neighbouring chain points are too close";
                return false;
            }
        if (fixture->chainClosed) {
            if (b2DistanceSquared(points[n - 1], points[0]) <= b2_linearSlop * b2_linearSlop) {
                *why = "two neighbouring chain points are too close";
                return false;
            }
            out->chain.CreateLoop(points.data(), static_cast<int32>(n));
        } else {
            // One-sided, with ghost vertices continuing the first and last segments.
            const b2Vec2 before = points[0] + (points[0] - points[1]);
            // For the points (0, 0) and (2, 0) the ghosts lie at (-2, 0) and (4, 0), in line with
            // the end segments, so the chain has no corner at its ends.
            const b2Vec2 after = points[n - 1] + (points[n - 1] - points[n - 2]);
            out->chain.CreateChain(points.data(), static_cast<int32>(n), before, after);
        }
        out->shape = &out->chain;
        return true;
    }
    default: *why = nullptr; return false;
    }
}

b2Vec2 Turn(float x, float y, float angle)
{
    // Turn(1, 0, kPi / 2) gives (0, 1), which is a clockwise quarter turn where y points down.
    const float c = std::cos(angle), s = std::sin(angle);
    return b2Vec2(x * c - y * s, x * s + y * c);
}

} // namespace

// ---- Binding ----------------------------------------------------------------------------------------------

int32_t CPhysicsWorld::BindFixture(PhysicsFixture* fixture, CInstance* instance, float ox, float oy, bool fromObject)
{
    // The refusals all come before a filter, fixture or body is made, so -1 means that none was
    // added. Otherwise the result is the fixture's index within its body, 0 for the one that
    // creates the body.
    if (fixture == nullptr || instance == nullptr)
        return -1;
    const char* name = Object_GetName(instance->m_objectIndex);
    if (fixture->shape == PHYSICS_SHAPE_NONE) {
        Runtime_ReportError("No fixture shape data present for %s\n", name);
        return -1;
    }
    if (fixture->shape == PHYSICS_SHAPE_POLYGON && fixture->points.size() <= 2) {
        Runtime_ReportError("Too few vertices in polygon shape fixture for %s", name);
        return -1;
    }
    // A NaN or infinity handed to the solver would spread to the bodies it touches, so it is
    // stopped here.
    if (!Finite(ox) || !Finite(oy) || !Finite(instance->m_x) || !Finite(instance->m_y) ||
        !Finite(instance->m_imageAngle) || !Finite(fixture->density) || !Finite(fixture->friction) ||
        !Finite(fixture->restitution) || !Finite(fixture->linearDamping) || !Finite(fixture->angularDamping)) {
        Runtime_ReportError("Physics fixture for %s refused: a setting or the instance's position is not a finite "
                            "number",
                            name);
        return -1;
    }
    const int32_t category = CategoryForObject(instance->m_objectIndex);
    // A positive density wins over the kinematic flag: density 0.5 with kinematic set still gives
    // a dynamic body. The flag decides only between kinematic and static.
    const b2BodyType type = fixture->density > 0.0f ? b2_dynamicBody
                            : fixture->kinematic    ? b2_kinematicBody
                                                    : b2_staticBody;
    // Image angles are in degrees and turn the opposite way to body angles, so 90 becomes about
    // -1.571 radians.
    const float angle = -instance->m_imageAngle * kPi / 180.0f;
    CPhysicsBody* binding = Physics_BodyOf(instance);
    if (binding != nullptr && binding->m_world != this) {
        // A body left in another room's world: that world keeps it; this world makes its own.
        Runtime_ReportError("Physics fixture for %s refused: the instance's body belongs to another room", name);
        return -1;
    }
    // The offset lies turned by the instance's angle in the world: in the body's own frame it is
    // turned back by the body's angle (a new body from a script has the instance's angle).
    b2Vec2 shift(0.0f, 0.0f);
    // With an existing body at angle 0 and an image angle of 30, the scaled offset is turned by
    // -30 degrees; when both agree it is not turned. An object's first fixture gets no shift,
    // because its offset moves the body itself below.
    if (binding != nullptr)
        shift = Turn(ox * m_scale, oy * m_scale, angle - binding->m_body->GetAngle());
    else if (!fromObject)
        shift.Set(ox * m_scale, oy * m_scale);
    BuiltShape built;
    const char* why = nullptr;
    if (!BuildShape(fixture, shift, &built, &why)) {
        Runtime_ReportError("Physics fixture for %s refused: %s", name, why != nullptr ? why : "no shape");
        return -1;
    }

    b2FixtureDef def;
    def.shape = built.shape;
    def.friction = fixture->friction < 0.0f ? 0.0f : fixture->friction;
    def.restitution = fixture->restitution;
    def.density = fixture->density < 0.0f ? 0.0f : fixture->density;
    def.isSensor = fixture->sensor;
    // Box2D only carries this pointer as user data and does not free it, so DestroyBody and
    // RemoveFixture have to release it. An object without a category gets bit 0 and mask 0.
    PhysicsFilter* filter = NewFilter();
    filter->category = category >= 0 ? m_categories[category].bit : 0;
    filter->mask = category >= 0 ? m_categories[category].mask : 0;
    filter->group = fixture->group;
    def.userData.pointer = reinterpret_cast<uintptr_t>(filter);

    if (binding != nullptr) {
        // Only a body without fixtures takes the new fixture's type; otherwise the fixture joins
        // the body as it is. Damping and the awake flag are not applied here: they come from the
        // fixture that created the body.
        if (binding->m_body->GetFixtureList() == nullptr)
            binding->m_body->SetType(type);
        b2Fixture* made = binding->m_body->CreateFixture(&def);
        // RemoveFixture does not lower the counter, so the index of a removed fixture does not
        // come to mean another one on this body.
        const int32_t index = binding->m_fixtureCounter++;
        binding->m_fixtures.emplace_back(index, made);
        if (category >= 0 && binding->m_category < 0)
            binding->m_category = category;
        UpdateFilters();
        return index;
    }

    b2BodyDef bodyDef;
    bodyDef.type = type;
    bodyDef.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    bodyDef.linearDamping = fixture->linearDamping;
    bodyDef.angularDamping = fixture->angularDamping;
    bodyDef.awake = fixture->awake;
    bodyDef.angle = angle;
    binding = new CPhysicsBody();
    binding->m_world = this;
    if (fromObject) {
        // Subtracting the turned offset puts the body at the shape's centre. With instance x 100,
        // ox -10 and angle 0 it sits at 110 * m_scale. The binding keeps the offset unscaled and
        // unturned.
        const b2Vec2 turned = Turn(ox, oy, angle);
        bodyDef.position.Set((instance->m_x - turned.x) * m_scale, (instance->m_y - turned.y) * m_scale);
        binding->m_xOffset = ox;
        binding->m_yOffset = oy;
    } else {
        bodyDef.position.Set(instance->m_x * m_scale, instance->m_y * m_scale);
    }
    binding->m_body = m_world.CreateBody(&bodyDef);
    b2Fixture* made = binding->m_body->CreateFixture(&def);
    binding->m_xPrevious = bodyDef.position.x;
    binding->m_yPrevious = bodyDef.position.y;
    binding->m_category = category;
    binding->m_fixtures.emplace_back(binding->m_fixtureCounter++, made);
    instance->m_physicsBody = binding;
    UpdateFilters();
    return 0;
}

// Frees the binding together with its body, joints and fixture filters. The instance's
// m_physicsBody is not touched, so the caller has to drop that pointer.
void CPhysicsWorld::DestroyBody(CPhysicsBody* binding)
{
    if (binding == nullptr)
        return;
    b2Body* body = binding->m_body;
    if (body != nullptr) {
        // Joints go through the table first, so no record outlives its Box2D joint.
        while (b2JointEdge* edge = body->GetJointList()) {
            // The list head is read anew on each pass, because destroying a joint frees its edge.
            // A joint without a record is destroyed directly, so that the list still empties.
            PhysicsJoint* record = PhysicsJoint_FindByJoint(edge->joint);
            if (record != nullptr)
                DeleteJoint(record->id);
            else
                m_world.DestroyJoint(edge->joint);
        }
        for (b2Fixture* fixture = body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext()) {
            // The filter pointer sits in the fixture, so it is read and released before the body
            // takes its fixtures along. The fixtures are not destroyed one by one here, which
            // keeps GetNext valid.
            ForgetFixture(fixture);
            ReleaseFilter(reinterpret_cast<PhysicsFilter*>(fixture->GetUserData().pointer));
        }
        m_world.DestroyBody(body);
    }
    delete binding;
}

// ---- Body operations ----------------------------------------------------------------------------------------

b2Fixture* CPhysicsBody::FindFixture(int32_t index) const
{
    // Removals leave gaps in the indices, so the index is searched for and not used as a position
    // in the list.
    for (const auto& entry : m_fixtures)
        if (entry.first == index)
            return entry.second;
    return nullptr;
}

// Takes world units, not pixels, and keeps angle and velocity. SetTransform does not wake a
// sleeping body, hence the explicit wake. A non-finite argument changes nothing.
void CPhysicsBody::SetPosition(float x, float y)
{
    if (!Finite(x) || !Finite(y))
        return;
    m_body->SetTransform(b2Vec2(x, y), m_body->GetAngle());
    m_body->SetAwake(true);
}

// Only the unit changes: 180 becomes kPi. The sign is not flipped as BindFixture does for image
// angles, so a caller holding an image angle has to negate it first.
void CPhysicsBody::SetRotation(float degrees)
{
    if (!Finite(degrees))
        return;
    m_body->SetTransform(m_body->GetPosition(), degrees * kPi / 180.0f);
    m_body->SetAwake(true);
}

void CPhysicsBody::SetAngularVelocity(float degreesPerSecond)
{
    if (!Finite(degreesPerSecond))
        return;
    // A static body cannot turn and, unlike in SetLinearVelocity, its type is not changed for it.
    // The wake at the end also covers a speed of zero.
    if (m_body->GetType() != b2_staticBody) {
        if (degreesPerSecond != 0.0f)
            m_body->SetAwake(true);
        m_body->SetAngularVelocity(degreesPerSecond * kPi / 180.0f);
    }
    m_body->SetAwake(true);
}

void CPhysicsBody::SetLinearVelocity(float vx, float vy)
{
    if (!Finite(vx) || !Finite(vy))
        return;
    const bool moving = vx != 0.0f || vy != 0.0f;
    // Box2D ignores velocities on static bodies, so a non-zero one first turns the body kinematic.
    // Zero leaves a static body static, but does not turn a converted one back.
    if (moving && m_body->GetType() == b2_staticBody)
        m_body->SetType(b2_kinematicBody);
    if (m_body->GetType() != b2_staticBody) {
        if (moving)
            m_body->SetAwake(true);
        m_body->SetLinearVelocity(b2Vec2(vx, vy));
    }
    m_body->SetAwake(true);
}

void CPhysicsBody::SetMassData(float mass, float x, float y, float inertia)
{
    if (!Finite(mass) || !Finite(x) || !Finite(y) || !Finite(inertia))
        return;
    b2MassData data;
    data.mass = mass;
    data.center.Set(x, y);
    // Box2D takes the inertia about the body's origin and subtracts mass times the squared centre
    // distance. Mass 2, centre (3, 0) and inertia 5 would leave 5 - 18 = -13, so the correction
    // below passes 18 + 5 = 23, which leaves 5.
    data.I = inertia;
    // Box2D needs the inertia about the centre to stay positive.
    if (data.I - data.mass * b2Dot(data.center, data.center) <= 0.0f)
        data.I = data.mass * b2Dot(data.center, data.center) + (inertia > 0.0f ? inertia : 0.0f);
    m_body->SetMassData(&data);
}

// Point and vector are in world coordinates, and a point away from the centre of mass also adds
// spin. An impulse changes the velocity at once, while a force acts over the next step.
void CPhysicsBody::ApplyForce(float px, float py, float fx, float fy, bool impulse)
{
    if (m_body->GetType() != b2_dynamicBody || !Finite(px) || !Finite(py) || !Finite(fx) || !Finite(fy))
        return;
    m_body->SetAwake(true);
    if (impulse)
        m_body->ApplyLinearImpulse(b2Vec2(fx, fy), b2Vec2(px, py), true);
    else
        m_body->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}

void CPhysicsBody::ApplyLocalForce(float px, float py, float fx, float fy, bool impulse)
{
    // A point is turned and moved, a vector only turned. For a body at (10, 0) with angle 90
    // degrees, point (1, 0) becomes (10, 1) and force (1, 0) becomes (0, 1). The checks on type
    // and finite values are left to ApplyForce.
    const b2Vec2 point = m_body->GetWorldPoint(b2Vec2(px, py));
    const b2Vec2 vector = m_body->GetWorldVector(b2Vec2(fx, fy));
    ApplyForce(point.x, point.y, vector.x, vector.y, impulse);
}

void CPhysicsBody::ApplyTorque(float torque)
{
    if (m_body->GetType() != b2_dynamicBody || !Finite(torque))
        return;
    m_body->SetAwake(true);
    m_body->ApplyTorque(torque, true);
}

void CPhysicsBody::ApplyAngularImpulse(float impulse)
{
    if (m_body->GetType() != b2_dynamicBody || !Finite(impulse))
        return;
    m_body->SetAwake(true);
    m_body->ApplyAngularImpulse(impulse, true);
}

float CPhysicsBody::GetFixtureDensity(int32_t index) const
{
    // A missing index answers 0, which a caller cannot tell from a real zero; friction and
    // restitution below do the same.
    const b2Fixture* fixture = FindFixture(index);
    return fixture != nullptr ? fixture->GetDensity() : 0.0f;
}

float CPhysicsBody::GetFixtureFriction(int32_t index) const
{
    const b2Fixture* fixture = FindFixture(index);
    return fixture != nullptr ? fixture->GetFriction() : 0.0f;
}

float CPhysicsBody::GetFixtureRestitution(int32_t index) const
{
    const b2Fixture* fixture = FindFixture(index);
    return fixture != nullptr ? fixture->GetRestitution() : 0.0f;
}

void CPhysicsBody::SetFixtureDensity(int32_t index, float density)
{
    b2Fixture* fixture = FindFixture(index);
    if (fixture == nullptr || !Finite(density))
        return;
    // Box2D does not recompute the mass when a density changes, so ResetMassData has to follow; it
    // also replaces values given through SetMassData. The body type stays, even when the density
    // rises from zero.
    fixture->SetDensity(density < 0.0f ? 0.0f : density);
    m_body->ResetMassData();
}

void CPhysicsBody::SetFixtureFriction(int32_t index, float friction)
{
    b2Fixture* fixture = FindFixture(index);
    // Box2D mixes the friction when a contact is created, so contacts that already exist keep the
    // old value.
    if (fixture != nullptr && Finite(friction))
        fixture->SetFriction(friction < 0.0f ? 0.0f : friction);
}

void CPhysicsBody::SetFixtureRestitution(int32_t index, float restitution)
{
    b2Fixture* fixture = FindFixture(index);
    if (fixture != nullptr && Finite(restitution))
        fixture->SetRestitution(restitution);
}

bool CPhysicsBody::RemoveFixture(int32_t index)
{
    for (auto it = m_fixtures.begin(); it != m_fixtures.end(); ++it) {
        if (it->first != index)
            continue;
        b2Fixture* fixture = it->second;
        // The filter pointer is read from the fixture, so it has to be released before
        // DestroyFixture. The body stays even without fixtures, and the next one bound then sets
        // its type.
        m_world->ForgetFixture(fixture);
        m_world->ReleaseFilter(reinterpret_cast<PhysicsFilter*>(fixture->GetUserData().pointer));
        m_body->DestroyFixture(fixture);
        m_fixtures.erase(it);
        return true;
    }
    return false;
}

void CPhysicsBody::DrawDebug(float k)
{
    const b2Vec2 p = m_body->GetPosition();
    const b2Rot q = m_body->GetTransform().q;
    // The factor k turns world units into drawing units. Edge and chain shapes draw nothing.
    for (b2Fixture* fixture = m_body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext()) {
        const b2Shape* shape = fixture->GetShape();
        if (shape->GetType() == b2Shape::e_circle) {
            const float r = shape->m_radius;
            Draw_Ellipse((p.x - r) * k, (p.y - r) * k, (p.x + r) * k, (p.y + r) * k, true);
        } else if (shape->GetType() == b2Shape::e_polygon) {
            const auto* polygon = static_cast<const b2PolygonShape*>(shape);
            const int32 n = polygon->m_count;
            for (int32 i = 0; i < n; ++i) {
                // Vertices are stored in the body's frame, so they are turned first and then
                // moved; the modulo joins the last one to the first.
                const b2Vec2 a = p + b2Mul(q, polygon->m_vertices[i]);
                const b2Vec2 b = p + b2Mul(q, polygon->m_vertices[(i + 1) % n]);
                Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
            }
        }
    }
    for (b2JointEdge* edge = m_body->GetJointList(); edge != nullptr; edge = edge->next) {
        b2Joint* joint = edge->joint;
        const b2Vec2 a = joint->GetAnchorA();
        switch (joint->GetType()) {
        case e_revoluteJoint:
            // Two crossing strokes mark the pivot, 4 drawing units wide whatever k is.
            Draw_Line(a.x * k - 2, a.y * k - 2, a.x * k + 2, a.y * k + 2);
            Draw_Line(a.x * k + 2, a.y * k - 2, a.x * k - 2, a.y * k + 2);
            break;
        case e_prismaticJoint: Draw_Line(a.x * k, a.y * k, p.x * k, p.y * k); break;
        case e_distanceJoint: {
            const b2Vec2 b = joint->GetAnchorB();
            Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
            break;
        }
        case e_pulleyJoint: {
            auto* pulley = static_cast<b2PulleyJoint*>(joint);
            // A body draws the rope on its own side, from its anchor to its ground point, and the
            // link between both ground points. The whole pulley appears once both bodies are
            // drawn.
            const bool isA = joint->GetBodyA() == m_body;
            const b2Vec2 own = isA ? pulley->GetAnchorA() : pulley->GetAnchorB();
            const b2Vec2 ground = isA ? pulley->GetGroundAnchorA() : pulley->GetGroundAnchorB();
            Draw_Line(own.x * k, own.y * k, ground.x * k, ground.y * k);
            const b2Vec2 ga = pulley->GetGroundAnchorA(), gb = pulley->GetGroundAnchorB();
            Draw_Line(ga.x * k, ga.y * k, gb.x * k, gb.y * k);
            break;
        }
        default: break;
        }
    }
}

bool CPhysicsWorld::TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle)
{
    const CPhysicsBody* bodyA = Physics_BodyOf(a);
    const CPhysicsBody* bodyB = Physics_BodyOf(b);
    if (bodyA == nullptr || bodyB == nullptr || !Finite(x) || !Finite(y) || !Finite(angle))
        return false;
    // Instance a is tested as if it stood at x, y (world units) and angle (radians), without
    // moving its body, while b is taken where it is. Categories, groups and sensor flags are not
    // consulted.
    const b2Transform placed(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& other = bodyB->m_body->GetTransform();
    for (b2Fixture* fa = bodyA->m_body->GetFixtureList(); fa != nullptr; fa = fa->GetNext())
        for (b2Fixture* fb = bodyB->m_body->GetFixtureList(); fb != nullptr; fb = fb->GetNext())
            if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, placed, other))
                return true;
    return false;
}

// ---- Bodies from objects -------------------------------------------------------------------------------------

void* Physics_CreateObjectBody(CInstance* instance, CRoom* room)
{
    if (instance == nullptr || room == nullptr || room->m_physicsWorld == nullptr)
        return nullptr;
    const CObjectDef* object = instance->m_objectDef;
    if (object == nullptr || !object->m_usesPhysics || Sprite_FindByIndex(instance->m_spriteIndex) == nullptr)
        return nullptr;
    if (object->m_physicsPointCount < 1 || object->m_physicsPoints == nullptr) {
        g_DebugConsole->Output("Physics data with no vertices found, ignoring\n");
        return nullptr;
    }
    CPhysicsWorld* world = room->m_physicsWorld;
    const float s = world->m_scale;
    // A temporary template outside the id table. It may end with this call, because BindFixture
    // keeps no pointer to it.
    PhysicsFixture fixture;
    float ox = 0.0f, oy = 0.0f;
    const ObjectPhysicsPoint* points = object->m_physicsPoints;
    const int32_t count = object->m_physicsPointCount;
    if (object->m_physicsShape == 0) {
        if (count < 2) {
            Runtime_ReportError("Corrupt shape data for %s\n", Object_GetName(instance->m_objectIndex));
            return nullptr;
        }
        float scale = instance->m_imageXScale;
        // Scales of 2 and 1 are reported as an error, yet the body is still made, with scale 1.
        if (std::fabs(instance->m_imageXScale - instance->m_imageYScale) >= 0.0001f) {
            Runtime_ReportError("Image scale for physics object using circle collision should not vary across axes: "
                                "%s\n",
                                Object_GetName(instance->m_objectIndex));
            scale = 1.0f;
        }
        // Point 0 is the centre and the x of point 1 the radius. The radius is scaled to world
        // units here, the offset later in BindFixture, which subtracts it, hence the minus: centre
        // (5, 0) at scale 2 gives ox -10 and, unturned, a body 10 pixels right of the instance.
        PhysicsFixture_SetCircle(&fixture, points[1].x * s * scale);
        ox = -points[0].x * scale;
        oy = -points[0].y * scale;
    } else {
        PhysicsFixture_SetPolygon(&fixture);
        // Mirroring one axis reverses the winding, so the points are read backwards to keep it:
        // four points come as 3, 2, 1, 0. Two negative scales amount to a half turn and keep the
        // order.
        const bool mirrored = instance->m_imageXScale * instance->m_imageYScale < 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            const ObjectPhysicsPoint& p = points[mirrored ? count - 1 - i : i];
            fixture.points.emplace_back(p.x * s * instance->m_imageXScale, p.y * s * instance->m_imageYScale);
        }
    }
    fixture.linearDamping = object->m_physicsLinearDamping;
    fixture.angularDamping = object->m_physicsAngularDamping;
    fixture.sensor = object->m_physicsSensor;
    fixture.group = object->m_physicsGroup;
    fixture.density = object->m_physicsDensity;
    fixture.restitution = object->m_physicsRestitution;
    fixture.friction = object->m_physicsFriction;
    fixture.awake = object->m_physicsAwake;
    fixture.kinematic = object->m_physicsKinematic;
    world->BindFixture(&fixture, instance, ox, oy, true);
    // BindFixture answers an index, so the binding is taken from the instance. After a refusal
    // this is whatever the instance held before.
    return instance->m_physicsBody;
}
