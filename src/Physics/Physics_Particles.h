#pragma once
// The physics particles of a room's world: a particle system of our own beside Box2D's bodies.
//
// Particles live in parallel arrays (structure of arrays) in metres and metres per second. A
// group is a contiguous run of particle indices; deleting particles compacts the arrays at once
// (so indices after the deleted ones move down) and keeps every group's run contiguous; joining
// two groups moves the second run next to the first.
//
// The solver, once per world sub-step, deterministic (index order, no threads):
//   1. gravity x gravity scale is added to every particle's velocity (wall particles stay put);
//   2. neighbours closer than one particle diameter are found through a grid of cells one
//      diameter wide, the particles kept sorted by cell; each pair weighs w = 1 - distance /
//      diameter;
//   3. damping: the approaching part of a pair's relative velocity is taken away by the damping
//      setting x w (at most all of it); viscous particles also share their relative velocity
//      (viscous strength x w, at most half); then every particle moves by its velocity;
//   4. pressure: at the moved positions each pair's overlap is resolved, each particle moving by
//      the average of its pairs' corrections times (0.5 + pressure strength x its weight, at most
//      1), so a crowded particle is pushed harder; the velocity becomes the step's whole move
//      divided by the step (no particle moves more than four diameters in one step); wall
//      particles never move and take no share;
//   5. every particle's move over the step is cast against the world's non-sensor fixtures; at a
//      hit it stops just short of the surface, keeps its tangential velocity, loses the normal
//      one and pushes a dynamic body with the momentum it lost. A particle found inside a
//      fixture (a body moved onto it) is pushed out through the nearest face.
// Step 5 uses a swept cast, so no particle passes through a fixture however fast it moves.
// Zombie particles are destroyed at the start of a step. Spring, elastic, tensile, powder and
// colour-mixing particles and rigid or solid groups move as water particles do.
//
// Main thread only.

#include <cstdint>
#include <vector>

#include <box2d/box2d.h>

class IBuffer;

// The particle flag bits that change the solver.
enum PhysicsParticleFlag : uint32_t
{
    PARTICLE_WATER = 0,
    PARTICLE_ZOMBIE = 1u << 1,
    PARTICLE_WALL = 1u << 2,
    PARTICLE_SPRING = 1u << 3,
    PARTICLE_ELASTIC = 1u << 4,
    PARTICLE_VISCOUS = 1u << 5,
    PARTICLE_POWDER = 1u << 6,
    PARTICLE_TENSILE = 1u << 7,
    PARTICLE_COLOUR_MIXING = 1u << 8,
};

struct PhysicsParticleGroup
{
    int32_t first = 0;
    int32_t count = 0;
    uint32_t groupFlags = 0;
    float strength = 1.0f;
    int32_t category = 0;
};

// The group definition built between group_begin and group_end.
struct PhysicsParticleGroupDef
{
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0.0f, 0.0f};
    float angle = 0.0f;
    b2Vec2 linearVelocity{0.0f, 0.0f};
    float angularVelocity = 0.0f;
    uint32_t colour = 0; // bytes red, green, blue, alpha from the low byte up
    float strength = 1.0f;
    int32_t category = 0;
    // The shape: 0 none, 1 circle, 2 box, 3 polygon.
    int32_t shape = 0;
    float radius = 0.0f, halfWidth = 0.0f, halfHeight = 0.0f;
    std::vector<b2Vec2> points;
};

class CPhysicsParticles
{
public:
    // Per-particle arrays, all of one length.
    std::vector<b2Vec2> m_position, m_velocity;
    std::vector<uint32_t> m_flags, m_colour;
    std::vector<int32_t> m_category, m_group;

    // Settings.
    int32_t m_maxCount = 0; // 0: no limit
    float m_radius = 1.0f;
    float m_density = 1.0f;
    float m_damping = 1.0f;
    float m_gravityScale = 1.0f;
    float m_pressureStrength = 0.05f;
    float m_viscousStrength = 0.25f;

    // Group table: slot -> group, null for an empty slot.
    std::vector<PhysicsParticleGroup*> m_groups;
    std::vector<b2Transform> m_groupTransforms;
    PhysicsParticleGroupDef m_def;

    CPhysicsParticles() = default;
    ~CPhysicsParticles();
    CPhysicsParticles(const CPhysicsParticles&) = delete;
    CPhysicsParticles& operator=(const CPhysicsParticles&) = delete;

    int32_t Count() const { return static_cast<int32_t>(m_position.size()); }
    // A new particle's index, or -1 at the maximum count.
    int32_t Create(uint32_t flags, b2Vec2 position, b2Vec2 velocity, uint32_t colour, int32_t category);
    bool Destroy(int32_t index);
    // Particles inside the shape placed at the transform; the number destroyed.
    int32_t DestroyInShape(const b2Shape& shape, const b2Transform& transform);
    // The group made from the definition (m_def); its id, or -1 when no particle fits.
    int32_t CreateGroup();
    bool JoinGroups(int32_t to, int32_t from);
    bool DeleteGroup(int32_t id);
    PhysicsParticleGroup* Group(int32_t id) const;
    // Where the group was placed (position and angle of its definition).
    b2Transform GroupTransform(int32_t id) const;
    float GroupMass(const PhysicsParticleGroup* group) const;
    float GroupInertia(const PhysicsParticleGroup* group) const;
    b2Vec2 GroupCentre(const PhysicsParticleGroup* group) const;
    b2Vec2 GroupVelocity(const PhysicsParticleGroup* group) const;
    float GroupAngularVelocity(const PhysicsParticleGroup* group) const;
    float ParticleMass() const;
    // Copies particles [first, end) into the buffer by the flag bits (positions and velocities
    // divided by the scale); the buffer's position is kept.
    void CopyToBuffer(IBuffer* buffer, int32_t first, int32_t end, uint32_t flags, float scale) const;

    void Step(b2World* world, float dt);

private:
    void EraseRange(int32_t first, int32_t count);
    void Compact();
    // Scratch of the solver, kept between steps so a step allocates nothing once warm.
    struct Pair
    {
        int32_t a, b;
        float weight;
        b2Vec2 normal;
    };
    struct Proxy
    {
        uint64_t tag;
        int32_t index;
        b2Vec2 position;
    };
    std::vector<Pair> m_pairs;
    std::vector<Proxy> m_proxies;
    std::vector<float> m_weight;
    std::vector<b2Vec2> m_start, m_change;
};
