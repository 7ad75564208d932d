// The physics particle system of a world (see Physics_Particles.h for the solver).

#include "Physics/Physics_Particles.h"

#include <algorithm>
#include <cmath>

#include "Buffer/IBuffer.h"
#include "Code/RValue.h"
#include "Support/Support_Number.h"

namespace {

// Being below 1, this makes lattice neighbours overlap from the start: with radius 0.5 they sit
// 0.75 apart while the diameter is 1. ParticleMass and CreateGroup both use it, so a change alters
// mass as well as spacing.
constexpr float kStride = 0.75f;     // lattice spacing of a group's particles, in diameters
// For two free particles overlapping by 0.4, one sweep at this share moves each by 0.05 and leaves
// 0.3; a second leaves 0.225. Step raises it by the pressure strength, up to 0.5.
constexpr float kSeparation = 0.25f; // share of each pair's overlap resolved per pressure sweep
constexpr int32_t kPressureSweeps = 2;
constexpr double kMaxGroupLattice = 1.0e6;
// Type codes handed to IBuffer::Write by CopyToBuffer.
constexpr int32_t kBufferU32 = 5, kBufferS32 = 6, kBufferF32 = 8;

template <typename T>
void RotateRange(std::vector<T>& v, int32_t first, int32_t middle, int32_t last)
{
    std::rotate(v.begin() + first, v.begin() + middle, v.begin() + last);
}

// A cell's sort key: row (y) first, then column, both offset to keep the order of signed values.
uint64_t CellTag(int32_t x, int32_t y)
{
    // Flipping the top bit makes unsigned comparison follow signed order: -1 becomes 0x7FFFFFFF
    // and 0 becomes 0x80000000. Step relies on this to treat neighbouring columns of one row as a
    // contiguous range of tags.
    return (static_cast<uint64_t>(static_cast<uint32_t>(y) ^ 0x80000000u) << 32) |
           (static_cast<uint32_t>(x) ^ 0x80000000u);
}
// Undoes CellTag: the cast keeps the low half, and the same flip restores the sign.
int32_t TagX(uint64_t tag) { return static_cast<int32_t>(static_cast<uint32_t>(tag) ^ 0x80000000u); }
int32_t TagY(uint64_t tag) { return static_cast<int32_t>(static_cast<uint32_t>(tag >> 32) ^ 0x80000000u); }

// Nearest-face push-out of a local point inside a polygon.
b2Vec2 PushOutOfPolygon(const b2PolygonShape& polygon, b2Vec2 local, float margin)
{
    // For an inside point each separation is negative, so the largest one belongs to the nearest
    // face.
    int32 best = 0;
    float bestSeparation = -b2_maxFloat;
    for (int32 i = 0; i < polygon.m_count; ++i) {
        const float separation = b2Dot(polygon.m_normals[i], local - polygon.m_vertices[i]);
        if (separation > bestSeparation) {
            bestSeparation = separation;
            best = i;
        }
    }
    // Cancels the depth and adds the margin: at separation -0.2 with margin 0.01 the point moves
    // 0.21 along the normal and ends 0.01 outside that face.
    return local + (margin - bestSeparation) * polygon.m_normals[best];
}

// A world point inside a fixture moved out through the nearest face (polygons and circles; other
// shapes hold no inside).
b2Vec2 PushOut(const b2Fixture* fixture, b2Vec2 point, float margin)
{
    const b2Shape* shape = fixture->GetShape();
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    // Works in the body's frame, where the shape's vertices, normals and centre are stored, and
    // goes back to world space at the end.
    const b2Vec2 local = b2MulT(xf, point);
    b2Vec2 out = local;
    if (shape->GetType() == b2Shape::e_polygon) {
        out = PushOutOfPolygon(*static_cast<const b2PolygonShape*>(shape), local, margin);
    } else if (shape->GetType() == b2Shape::e_circle) {
        const auto* circle = static_cast<const b2CircleShape*>(shape);
        b2Vec2 d = local - circle->m_p;
        // A point at the circle's centre has no direction of its own, so a fixed one is used;
        // Normalize leaves such a short vector unscaled.
        if (d.Normalize() < b2_epsilon)
            d.Set(0.0f, -1.0f);
        out = circle->m_p + (circle->m_radius + margin) * d;
    }
    return b2Mul(xf, out);
}

// Fixtures whose boxes meet a particle's swept box.
class SweepQuery : public b2QueryCallback
{
public:
    // Adds up across queries, so the caller must clear it before each one.
    std::vector<b2Fixture*> found;
    bool ReportFixture(b2Fixture* fixture) override
    {
        // Sensors are left out because they must not block particles.
        if (!fixture->IsSensor())
            found.push_back(fixture);
        // Returning true keeps the query going; false would end it at the first fixture.
        return true;
    }
};

} // namespace

CPhysicsParticles::~CPhysicsParticles()
{
    // Groups are owned here through raw pointers; free slots are null, which delete accepts.
    for (PhysicsParticleGroup* group : m_groups)
        delete group;
}

// Each particle stands for a square one stride wide: radius 1 gives a stride of 1.5 and a mass of
// 2.25 times the density.
float CPhysicsParticles::ParticleMass() const
{
    const float stride = kStride * 2.0f * m_radius;
    return m_density * stride * stride;
}

// Appends one particle and returns its index, or -1 when the system is full or a value is not
// finite. The index holds only until Compact or JoinGroups reorders the arrays.
int32_t CPhysicsParticles::Create(uint32_t flags, b2Vec2 position, b2Vec2 velocity, uint32_t colour, int32_t category)
{
    // A limit of zero or less means no limit.
    if (m_maxCount > 0 && Count() >= m_maxCount)
        return -1;
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(velocity.x) ||
        !std::isfinite(velocity.y))
        return -1;
    // The six arrays are parallel: one index names the same particle in all of them, so they must
    // grow, shrink and be reordered together.
    m_position.push_back(position);
    m_velocity.push_back((flags & PARTICLE_WALL) != 0 ? b2Vec2(0.0f, 0.0f) : velocity);
    m_flags.push_back(flags);
    m_colour.push_back(colour);
    m_category.push_back(category);
    // Here -1 means no group, a value of zero or more is a slot in m_groups, and -2 is the removal
    // mark read by Compact.
    m_group.push_back(-1);
    return Count() - 1;
}

// Removes the particles whose group entry was set to -2, keeping the order, and brings the
// groups' runs up to date; a group emptied this way leaves its slot.
void CPhysicsParticles::Compact()
{
    const int32_t n = Count();
    // The old counts tell a group that has just lost its last particle, which is deleted, from one
    // that was already empty, which is kept.
    std::vector<int32_t> before(m_groups.size(), 0);
    for (size_t g = 0; g < m_groups.size(); ++g)
        before[g] = m_groups[g] != nullptr ? m_groups[g]->count : 0;
    int32_t out = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (m_group[i] == -2)
            continue;
        // The write index never passes the read index, so copying forward in place cannot
        // overwrite a particle not yet read.
        if (out != i) {
            m_position[out] = m_position[i];
            m_velocity[out] = m_velocity[i];
            m_flags[out] = m_flags[i];
            m_colour[out] = m_colour[i];
            m_category[out] = m_category[i];
            m_group[out] = m_group[i];
        }
        ++out;
    }
    m_position.resize(out);
    m_velocity.resize(out);
    m_flags.resize(out);
    m_colour.resize(out);
    m_category.resize(out);
    m_group.resize(out);
    for (PhysicsParticleGroup* group : m_groups)
        if (group != nullptr)
            group->count = 0;
    // Going backwards leaves first at the lowest index of each group. The run from first over
    // count is right only because a group's particles are adjacent, which creation, joining and
    // this order-keeping removal preserve.
    for (int32_t i = out - 1; i >= 0; --i) {
        const int32_t g = m_group[i];
        if (g < 0 || g >= static_cast<int32_t>(m_groups.size()) || m_groups[g] == nullptr)
            continue;
        m_groups[g]->first = i;
        ++m_groups[g]->count;
    }
    for (size_t g = 0; g < m_groups.size(); ++g) {
        if (m_groups[g] != nullptr && m_groups[g]->count == 0 && before[g] > 0) {
            delete m_groups[g];
            m_groups[g] = nullptr;
        }
    }
}

// Does no range check, so the caller must pass a range that lies within the arrays.
void CPhysicsParticles::EraseRange(int32_t first, int32_t count)
{
    for (int32_t i = first; i < first + count; ++i)
        m_group[i] = -2;
    Compact();
}

bool CPhysicsParticles::Destroy(int32_t index)
{
    if (index < 0 || index >= Count())
        return false;
    EraseRange(index, 1);
    return true;
}

// Marks every hit before compacting once, so indices stay steady during the loop and the arrays
// are shifted a single time. Returns the number removed.
int32_t CPhysicsParticles::DestroyInShape(const b2Shape& shape, const b2Transform& transform)
{
    int32_t destroyed = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        if (shape.TestPoint(transform, m_position[i])) {
            m_group[i] = -2;
            ++destroyed;
        }
    }
    if (destroyed > 0)
        Compact();
    return destroyed;
}

// Gives null both for an id out of range and for a slot whose group is gone.
PhysicsParticleGroup* CPhysicsParticles::Group(int32_t id) const
{
    if (id < 0 || id >= static_cast<int32_t>(m_groups.size()))
        return nullptr;
    return m_groups[id];
}

// Builds a group from the stored definition m_def: checks the shape, takes a slot, then fills the
// shape with particles. Returns the slot, or -1 before anything is allocated. A shape that covers
// no lattice point still yields a valid, empty group.
int32_t CPhysicsParticles::CreateGroup()
{
    const PhysicsParticleGroupDef& def = m_def;
    b2PolygonShape polygon;
    b2CircleShape circle;
    const b2Shape* shape = nullptr;
    switch (def.shape) {
    case 1:
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // sizes.
        if (!(def.radius > 0.0f) || !std::isfinite(def.radius))
            return -1;
        circle.m_radius = def.radius;
        shape = &circle;
        break;
    case 2:
        if (!(def.halfWidth > 0.0f) || !(def.halfHeight > 0.0f) || !std::isfinite(def.halfWidth) ||
            !std::isfinite(def.halfHeight))
            return -1;
        polygon.SetAsBox(def.halfWidth, def.halfHeight);
        shape = &polygon;
        break;
    case 3: {
        if (def.points.size() < 3)
            return -1;
        // The shoelace sum, which is twice the signed area: (0,0), (1,0), (0,1) gives 1. Its
        // absolute value is tested, so either winding passes while collinear points are refused.
        float area = 0.0f;
        for (size_t i = 0; i < def.points.size(); ++i) {
            const b2Vec2 a = def.points[i], b = def.points[(i + 1) % def.points.size()];
            // Checking only a is enough, since every point takes that place once.
            if (!std::isfinite(a.x) || !std::isfinite(a.y))
                return -1;
            area += a.x * b.y - b.x * a.y;
        }
        if (std::fabs(area) <= 4.0f * b2_epsilon)
            return -1;
        polygon.Set(def.points.data(), static_cast<int32>(def.points.size()));
        shape = &polygon;
        break;
    }
    default: return -1;
    }
    if (!std::isfinite(def.position.x) || !std::isfinite(def.position.y) || !std::isfinite(def.angle) ||
        !(m_radius > 0.0f))
        return -1;

    // A lattice of more than a million points is refused rather than filled.
    b2AABB extent;
    shape->ComputeAABB(&extent, b2Transform(b2Vec2(0.0f, 0.0f), b2Rot(0.0f)), 0);
    const double latticeStride = kStride * 2.0 * m_radius;
    // For a circle of radius 1.5 and particles of radius 0.5, the box is 3 wide and the stride
    // 0.75, giving 5 columns and 5 rows, or 25 points. Doubles keep huge extents from overflowing
    // the product.
    const double columns = (static_cast<double>(extent.upperBound.x) - extent.lowerBound.x) / latticeStride + 1.0;
    const double rows = (static_cast<double>(extent.upperBound.y) - extent.lowerBound.y) / latticeStride + 1.0;
    // The negated form also refuses a NaN product.
    if (!(columns * rows <= kMaxGroupLattice))
        return -1;

    auto* group = new PhysicsParticleGroup();
    // Create only appends, so the particles added below form one run starting here.
    group->first = Count();
    group->groupFlags = def.groupFlags;
    group->strength = def.strength;
    group->category = def.category;
    int32_t slot = -1;
    // The lowest free slot is reused, so an id can name a new group after its old one is deleted.
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i] == nullptr) {
            slot = static_cast<int32_t>(i);
            break;
        }
    if (slot < 0) {
        const size_t length = m_groups.size();
        // Grows by about half, through lengths 1, 3, 6 and 10; the added slots are null and serve
        // later groups.
        m_groups.resize(std::max<size_t>((3 * length + 3) / 2, length + 1), nullptr);
        slot = static_cast<int32_t>(length);
    }
    m_groups[slot] = group;

    // A lattice one stride apart over the shape's box, in the shape's own frame.
    b2AABB box;
    shape->ComputeAABB(&box, b2Transform(b2Vec2(0.0f, 0.0f), b2Rot(0.0f)), 0);
    const float stride = kStride * 2.0f * m_radius;
    const b2Transform placed(def.position, b2Rot(def.angle));
    const b2Transform identity(b2Vec2(0.0f, 0.0f), b2Rot(0.0f));
    // Starting on a multiple of the stride ties the lattice to the shape's origin rather than to
    // the edge of its box.
    for (float y = std::floor(box.lowerBound.y / stride) * stride; y < box.upperBound.y; y += stride) {
        for (float x = std::floor(box.lowerBound.x / stride) * stride; x < box.upperBound.x; x += stride) {
            const b2Vec2 local(x, y);
            if (!shape->TestPoint(identity, local))
                continue;
            const b2Vec2 p = b2Mul(placed, local);
            const b2Vec2 r = p - def.position;
            // Adds the spin about the group's position: an angular velocity of 2 at offset (1, 0)
            // contributes (0, 2).
            const b2Vec2 v = def.linearVelocity + b2Cross(def.angularVelocity, r);
            // This break ends only the current row; the limit check after it stops the remaining
            // rows once the system is full.
            if (Create(def.flags, p, v, def.colour, def.category) < 0)
                break;
            // Replaces the -1 that Create stored for the particle just appended.
            m_group.back() = slot;
            ++group->count;
        }
        if (m_maxCount > 0 && Count() >= m_maxCount)
            break;
    }
    m_groupTransforms.resize(m_groups.size());
    // Records where the group was placed; Step moves the particles without updating it.
    m_groupTransforms[slot] = placed;
    return slot;
}

b2Transform CPhysicsParticles::GroupTransform(int32_t id) const
{
    if (id < 0 || id >= static_cast<int32_t>(m_groupTransforms.size()))
        return b2Transform(b2Vec2(0.0f, 0.0f), b2Rot(0.0f));
    return m_groupTransforms[id];
}

// Moves every particle of from into to, deletes from and frees its slot. The surviving group keeps
// its own flags, strength and category. Returns false if either id has no group or both are the
// same.
bool CPhysicsParticles::JoinGroups(int32_t to, int32_t from)
{
    PhysicsParticleGroup* a = Group(to);
    PhysicsParticleGroup* b = Group(from);
    if (a == nullptr || b == nullptr || a == b)
        return false;
    // Move the second run next to the first so the joined group stays one run.
    auto rotate = [this](int32_t first, int32_t middle, int32_t last) {
        RotateRange(m_position, first, middle, last);
        RotateRange(m_velocity, first, middle, last);
        RotateRange(m_flags, first, middle, last);
        RotateRange(m_colour, first, middle, last);
        RotateRange(m_category, first, middle, last);
        RotateRange(m_group, first, middle, last);
    };
    // With a at 0 to 2 and b at 5 to 6, rotate(3, 5, 7) gives the order 0, 1, 2, 5, 6, 3, 4. When
    // b comes first, its run is instead moved up to end where a begins. Particles in between
    // change index.
    if (b->first > a->first)
        rotate(a->first + a->count, b->first, b->first + b->count);
    else
        rotate(b->first, b->first + b->count, a->first);
    for (int32_t& g : m_group)
        if (g == from)
            g = to;
    delete b;
    m_groups[from] = nullptr;
    for (PhysicsParticleGroup* group : m_groups)
        if (group != nullptr)
            group->count = 0;
    // Other groups' runs may have shifted too, so all are recounted, backwards as in Compact.
    for (int32_t i = Count() - 1; i >= 0; --i) {
        const int32_t g = m_group[i];
        if (g >= 0 && m_groups[g] != nullptr) {
            m_groups[g]->first = i;
            ++m_groups[g]->count;
        }
    }
    return true;
}

// Deletes the group together with its particles.
bool CPhysicsParticles::DeleteGroup(int32_t id)
{
    PhysicsParticleGroup* group = Group(id);
    if (group == nullptr)
        return false;
    // Copied out because the group is freed before its particles are erased; clearing the slot
    // first keeps Compact from touching the freed object.
    const int32_t first = group->first, count = group->count;
    delete group;
    m_groups[id] = nullptr;
    if (count > 0)
        EraseRange(first, count);
    return true;
}

float CPhysicsParticles::GroupMass(const PhysicsParticleGroup* group) const
{
    return static_cast<float>(group->count) * ParticleMass();
}

// All particles weigh the same, so the centre of mass is the plain mean; an empty group gives
// zero.
b2Vec2 CPhysicsParticles::GroupCentre(const PhysicsParticleGroup* group) const
{
    b2Vec2 sum(0.0f, 0.0f);
    if (group->count == 0)
        return sum;
    for (int32_t i = group->first; i < group->first + group->count; ++i)
        sum += m_position[i];
    return (1.0f / static_cast<float>(group->count)) * sum;
}

b2Vec2 CPhysicsParticles::GroupVelocity(const PhysicsParticleGroup* group) const
{
    b2Vec2 sum(0.0f, 0.0f);
    if (group->count == 0)
        return sum;
    for (int32_t i = group->first; i < group->first + group->count; ++i)
        sum += m_velocity[i];
    return (1.0f / static_cast<float>(group->count)) * sum;
}

// Treats particles as point masses about the group's centre, so a single particle has no inertia.
float CPhysicsParticles::GroupInertia(const PhysicsParticleGroup* group) const
{
    const b2Vec2 centre = GroupCentre(group);
    float sum = 0.0f;
    for (int32_t i = group->first; i < group->first + group->count; ++i)
        sum += b2DistanceSquared(m_position[i], centre);
    return sum * ParticleMass();
}

float CPhysicsParticles::GroupAngularVelocity(const PhysicsParticleGroup* group) const
{
    const float inertia = GroupInertia(group);
    // Covers groups that are empty, hold one particle or have all of them on one spot, where the
    // division below would fail.
    if (!(inertia > 0.0f))
        return 0.0f;
    const b2Vec2 centre = GroupCentre(group), velocity = GroupVelocity(group);
    float angular = 0.0f;
    for (int32_t i = group->first; i < group->first + group->count; ++i)
        angular += b2Cross(m_position[i] - centre, m_velocity[i] - velocity);
    // Angular momentum over inertia: particles at (1, 0) and (-1, 0) moving at (0, 3) and (0, -3)
    // sum to 6 over 2, giving 3.
    return angular * ParticleMass() / inertia;
}

// Writes the chosen fields particle by particle, in the order of the flag bits, for indices from
// first up to but not including end. An invalid or empty range writes nothing.
void CPhysicsParticles::CopyToBuffer(IBuffer* buffer, int32_t first, int32_t end, uint32_t flags, float scale) const
{
    if (buffer == nullptr || first < 0 || end > Count() || first >= end)
        return;
    // The writes advance the buffer's position, so it is saved here and put back at the end.
    const int32_t kept = buffer->m_position;
    RValue value;
    for (int32_t i = first; i < end; ++i) {
        if (flags & 1) {
            value = RValue_MakeReal(m_flags[i]);
            buffer->Write(kBufferU32, &value);
        }
        if (flags & 2) {
            value = RValue_MakeReal(m_position[i].x / scale);
            buffer->Write(kBufferF32, &value);
            value = RValue_MakeReal(m_position[i].y / scale);
            buffer->Write(kBufferF32, &value);
        }
        if (flags & 4) {
            value = RValue_MakeReal(m_velocity[i].x / scale);
            buffer->Write(kBufferF32, &value);
            value = RValue_MakeReal(m_velocity[i].y / scale);
            buffer->Write(kBufferF32, &value);
        }
        if (flags & 8) {
            const uint32_t c = m_colour[i];
            // Swaps the lowest and third bytes and keeps the other two: 0x11223344 becomes
            // 0x11443322.
            const uint32_t argb = ((c >> 24) << 24) | ((c & 0xFF) << 16) | (((c >> 8) & 0xFF) << 8) |
                                  ((c >> 16) & 0xFF);
            value = RValue_MakeReal(argb);
            buffer->Write(kBufferU32, &value);
        }
        if (flags & 16) {
            value = RValue_MakeReal(m_category[i]);
            buffer->Write(kBufferS32, &value);
        }
    }
    buffer->m_position = kept;
}

// ---- The solver ---------------------------------------------------------------------------------------------

void CPhysicsParticles::Step(b2World* world, float dt)
{
    // Zombie particles leave first.
    bool zombies = false;
    for (int32_t i = 0; i < Count(); ++i)
        if (m_flags[i] & PARTICLE_ZOMBIE) {
            m_group[i] = -2;
            zombies = true;
        }
    if (zombies)
        Compact();
    const int32_t n = Count();
    // Checked after the removal, so zombies leave even when the time step is zero.
    if (n == 0 || !(dt > 0.0f) || !(m_radius > 0.0f))
        return;
    const float diameter = 2.0f * m_radius;
    const float invDiameter = 1.0f / diameter;
    const b2Vec2 gravity = m_gravityScale * world->GetGravity();

    // Kept for the whole step: the final velocity and the cast against fixtures are both measured
    // from these positions.
    m_start = m_position;
    for (int32_t i = 0; i < n; ++i)
        if ((m_flags[i] & PARTICLE_WALL) == 0)
            m_velocity[i] += dt * gravity;

    // Neighbours: particles sorted by their cell of a grid one diameter wide (row by row, then by
    // index), then each particle meets the rest of its own cell and the next cell in its row, and
    // the three cells below it.
    std::vector<Proxy>& proxies = m_proxies;
    // The list keeps its sorted order between steps. While the size is unchanged it still holds
    // each index from 0 to n - 1 once, so only tags and positions need refreshing.
    if (proxies.size() != static_cast<size_t>(n)) {
        proxies.resize(n);
        for (int32_t i = 0; i < n; ++i)
            proxies[i].index = i;
    }
    for (Proxy& proxy : proxies) {
        const b2Vec2 p = m_position[proxy.index];
        // Particles a script places far away share the outermost cells.
        proxy.tag = CellTag(Double_ToInt32Saturate(std::floor(p.x * invDiameter)),
                            Double_ToInt32Saturate(std::floor(p.y * invDiameter)));
        proxy.position = p;
    }
    std::sort(proxies.begin(), proxies.end(),
              [](const Proxy& x, const Proxy& y) { return x.tag != y.tag ? x.tag < y.tag : x.index < y.index; });
    std::vector<Pair>& pairs = m_pairs;
    pairs.clear();
    m_weight.assign(n, 0.0f);
    const float d2Limit = diameter * diameter;
    auto meet = [&](const Proxy& a, const Proxy& b) {
        const b2Vec2 d = b.position - a.position;
        const float d2 = b2Dot(d, d);
        if (d2 >= d2Limit)
            return;
        const float distance = std::sqrt(d2);
        // Particles on the same spot part along a fixed direction.
        const b2Vec2 normal = distance > b2_epsilon ? (1.0f / distance) * d : b2Vec2(1.0f, 0.0f);
        // Runs from 1 on the same spot down to 0 at one diameter: at diameter 2 and distance 0.5
        // it is 0.75.
        const float w = 1.0f - distance * invDiameter;
        pairs.push_back({a.index, b.index, w, normal});
        m_weight[a.index] += w;
        m_weight[b.index] += w;
    };
    // Only moves forward, because the row-below range starts no earlier for each later particle in
    // tag order.
    size_t below = 0;
    for (size_t k = 0; k < proxies.size(); ++k) {
        const Proxy& a = proxies[k];
        const int32_t cx = TagX(a.tag), cy = TagY(a.tag);
        const uint64_t rowEnd = CellTag(cx + 1, cy);
        // Looking only ahead and below meets each pair once. Cell (2, 5) checks itself, (3, 5),
        // then (1, 6), (2, 6) and (3, 6); the cells above and to the left have already checked it.
        for (size_t m = k + 1; m < proxies.size() && proxies[m].tag <= rowEnd; ++m)
            meet(a, proxies[m]);
        const uint64_t belowFirst = CellTag(cx - 1, cy + 1), belowLast = CellTag(cx + 1, cy + 1);
        while (below < proxies.size() && proxies[below].tag < belowFirst)
            ++below;
        for (size_t m = below; m < proxies.size() && proxies[m].tag <= belowLast; ++m)
            meet(a, proxies[m]);
    }

    // Damping and viscosity as velocity changes, gathered first and applied together.
    std::vector<b2Vec2>& dv = m_change;
    dv.assign(n, b2Vec2(0.0f, 0.0f));
    for (const Pair& p : pairs) {
        const bool wallA = (m_flags[p.a] & PARTICLE_WALL) != 0, wallB = (m_flags[p.b] & PARTICLE_WALL) != 0;
        if (wallA && wallB)
            continue;
        // The shares add up to 1: free particles split a change evenly, and beside a wall the free
        // one takes it all.
        const float shareA = wallA ? 0.0f : (wallB ? 1.0f : 0.5f);
        const float shareB = wallB ? 0.0f : (wallA ? 1.0f : 0.5f);
        const b2Vec2 relative = m_velocity[p.b] - m_velocity[p.a];
        const float approaching = b2Dot(relative, p.normal);
        if (approaching < 0.0f) {
            // Capped at 1 so one pair can at most stop its approach, not reverse it. Closing at 4
            // with a factor of 0.5, two free particles each change by 1 and then close at 2.
            const float damp = std::min(m_damping * p.weight, 1.0f) * approaching;
            dv[p.a] += (damp * shareA) * p.normal;
            dv[p.b] -= (damp * shareB) * p.normal;
        }
        if ((m_flags[p.a] | m_flags[p.b]) & PARTICLE_VISCOUS) {
            // Acts on the whole relative velocity, sideways motion included, and one viscous
            // particle in the pair is enough.
            const b2Vec2 shared = (std::min(m_viscousStrength * p.weight, 0.5f)) * relative;
            dv[p.a] += shareA * shared;
            dv[p.b] -= shareB * shared;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        if (m_flags[i] & PARTICLE_WALL) {
            m_velocity[i].SetZero();
            continue;
        }
        m_velocity[i] += dv[i];
        m_position[i] += dt * m_velocity[i];
    }

    // Pressure: the pairs' overlaps at the moved positions are relaxed in a few Jacobi sweeps,
    // each moving a particle by its pairs' summed corrections times the relaxation (raised by the
    // pressure strength).
    std::vector<b2Vec2>& correction = dv;
    const float relax = std::min(0.5f, kSeparation + m_pressureStrength);
    for (int32_t sweep = 0; sweep < kPressureSweeps; ++sweep) {
        std::fill(correction.begin(), correction.end(), b2Vec2(0.0f, 0.0f));
        for (const Pair& p : pairs) {
            const bool wallA = (m_flags[p.a] & PARTICLE_WALL) != 0, wallB = (m_flags[p.b] & PARTICLE_WALL) != 0;
            if (wallA && wallB)
                continue;
            const b2Vec2 d = m_position[p.b] - m_position[p.a];
            const float d2 = b2Dot(d, d);
            // The pairs were gathered before the move, so those that have since parted are
            // skipped.
            if (d2 >= diameter * diameter)
                continue;
            const float distance = std::sqrt(d2);
            const b2Vec2 normal = distance > b2_epsilon ? (1.0f / distance) * d : p.normal;
            const float overlap = diameter - distance;
            const float shareA = wallA ? 0.0f : (wallB ? 1.0f : 0.5f);
            const float shareB = wallB ? 0.0f : (wallA ? 1.0f : 0.5f);
            correction[p.a] -= (overlap * shareA) * normal;
            correction[p.b] += (overlap * shareB) * normal;
        }
        for (int32_t i = 0; i < n; ++i)
            if ((m_flags[i] & PARTICLE_WALL) == 0)
                m_position[i] += relax * correction[i];
    }
    const float limit = 4.0f * diameter;
    for (int32_t i = 0; i < n; ++i) {
        if (m_flags[i] & PARTICLE_WALL)
            continue;
        // No particle moves more than four diameters in one step.
        b2Vec2 move = m_position[i] - m_start[i];
        const float length = move.Length();
        if (length > limit) {
            move *= limit / length;
            m_position[i] = m_start[i] + move;
        }
        // Velocity is taken from the distance really covered, so pressure corrections carry into
        // the next step. The cap bounds it too: diameter 0.1 and dt 0.02 allow at most 0.4 / 0.02
        // = 20.
        m_velocity[i] = (1.0f / dt) * move;
    }

    // Fixtures: every move is cast against the world's fixtures.
    const float margin = 0.5f * b2_linearSlop;
    const float mass = ParticleMass();
    static SweepQuery query; // main thread only; its list is kept between steps
    for (int32_t i = 0; i < n; ++i) {
        if (m_flags[i] & PARTICLE_WALL)
            continue;
        b2Vec2 start = m_start[i];
        b2Vec2 end = m_position[i];
        b2AABB box;
        box.lowerBound = b2Min(start, end) - b2Vec2(margin, margin);
        box.upperBound = b2Max(start, end) + b2Vec2(margin, margin);
        query.found.clear();
        world->QueryAABB(&query, box);
        if (query.found.empty())
            continue;
        // A start inside a fixture (a body moved onto the particle) leaves through the nearest face.
        for (b2Fixture* fixture : query.found) {
            if (!fixture->TestPoint(start))
                continue;
            const b2Vec2 out = PushOut(fixture, start, margin);
            // The end shifts with the start, so the particle's own move stays the same.
            end += out - start;
            start = out;
        }
        const b2Vec2 move = end - start;
        const float moveLength = move.Length();
        // Starts above the largest possible fraction of 1, so the first hit is always taken.
        float bestFraction = 2.0f;
        b2Vec2 bestNormal(0.0f, 0.0f);
        b2Fixture* bestFixture = nullptr;
        if (moveLength > b2_epsilon) {
            b2RayCastInput input;
            input.p1 = start;
            input.p2 = end;
            input.maxFraction = 1.0f;
            for (b2Fixture* fixture : query.found) {
                // A chain shape has one child per edge, and a cast tests a single child.
                const int32 children = fixture->GetShape()->GetChildCount();
                for (int32 c = 0; c < children; ++c) {
                    b2RayCastOutput output;
                    if (fixture->RayCast(&output, input, c) && output.fraction < bestFraction) {
                        bestFraction = output.fraction;
                        bestNormal = output.normal;
                        bestFixture = fixture;
                    }
                }
            }
        }
        if (bestFixture != nullptr) {
            end = start + bestFraction * move + margin * bestNormal;
            const b2Vec2 before = m_velocity[i];
            const float into = b2Dot(before, bestNormal);
            // Only the part of the velocity going into the surface is removed, so the particle
            // slides along it.
            if (into < 0.0f)
                m_velocity[i] = before - into * bestNormal;
            b2Body* body = bestFixture->GetBody();
            // The body receives the momentum the particle lost: mass 2, velocity (3, 4) and normal
            // (0, -1) leave (3, 0) and push the body with (0, 8).
            if (body->GetType() == b2_dynamicBody)
                body->ApplyLinearImpulse(mass * (before - m_velocity[i]), end, true);
        } else {
            // Ended inside a fixture (a body moved onto it): out through the nearest face.
            for (b2Fixture* fixture : query.found) {
                if (!fixture->TestPoint(end))
                    continue;
                const b2Vec2 out = PushOut(fixture, end, margin);
                b2Vec2 normal = out - end;
                // The length is zero when PushOut did not move the point, and the velocity then
                // stays as it is.
                if (normal.Normalize() > 0.0f) {
                    const float into = b2Dot(m_velocity[i], normal);
                    if (into < 0.0f)
                        m_velocity[i] -= into * normal;
                }
                end = out;
                break;
            }
        }
        m_position[i] = end;
    }
}
