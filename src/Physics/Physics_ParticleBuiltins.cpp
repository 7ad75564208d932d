// The physics particle built-ins: single particles, groups built shape by shape, deletion by
// region, the particle settings, copies into buffers and drawing with a sprite frame. Positions
// and lengths cross in room pixels (multiplied by the world's scale on the way in, divided on the
// way out); every built-in needs the current room's world and reports its own text without one.

#include <cmath>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Physics/Physics_Particles.h"
#include "Physics/Physics_BuiltinArgs.h"
#include "Physics/Physics_World.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Code/DsContainers.h"

namespace {

using namespace physics_args;

// The world, or null after "<name>() The current room does not have a physics world
// representation" (the generic text when `name` is null).
CPhysicsWorld* World(const char* name)
{
    CPhysicsWorld* world = Physics_CurrentWorld();
    if (world != nullptr)
        return world;
    if (name != nullptr)
        Runtime_ReportError("%s() The current room does not have a physics world representation", name);
    else
        Runtime_ReportError("The current room does not have a physics world representation");
    return nullptr;
}

// Declares world, particles and s in the calling function and returns from it when there is no
// world. Whatever a built-in should answer in that case must therefore be stored in the result
// before this line. The two casts to void keep functions that use only some of the names free of
// warnings.
#define WORLD_OR_RETURN(name)                                                                                          \
    CPhysicsWorld* world = World(name);                                                                                \
    if (world == nullptr)                                                                                              \
        return;                                                                                                        \
    CPhysicsParticles* particles = world->Particles();                                                                 \
    const float s = world->m_scale;                                                                                    \
    (void)s;                                                                                                           \
    (void)particles

// Colour bytes red, green, blue from the low byte up and alpha x 255 in the top byte.
uint32_t ParticleColour(uint32_t colour, float alpha)
{
    // An alpha of 0.5 gives 127.5, which is cut to 127, or 0x7F in the top byte. The clamp comes
    // before the conversion because turning a float outside the integer's range into an integer is
    // undefined. NaN and infinities count as opaque.
    float a = alpha * 255.0f;
    a = std::isfinite(a) ? std::fmin(std::fmax(a, 0.0f), 255.0f) : 255.0f;
    // The mask drops the colour's own top byte, which would otherwise mix with the alpha.
    return (colour & 0xFFFFFF) | (static_cast<uint32_t>(a) << 24);
}

// ---- Particles ------------------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_Create)
{
    LIBRARY_NEED(8);
    // Stays as the answer when the room has no world.
    SetReal(result, -1);
    WORLD_OR_RETURN("physics_particle_create");
    // Velocities are scaled like positions: with a scale of 0.1, a speed of 50 pixels becomes 5
    // world units.
    SetReal(result, particles->Create(Arg_ToUInt32(args, 0), b2Vec2(F(args, 1) * s, F(args, 2) * s),
                                      b2Vec2(F(args, 3) * s, F(args, 4) * s),
                                      ParticleColour(Arg_ToUInt32(args, 5), F(args, 6)), I(args, 7)));
}

LIBRARY_BUILTIN(F_Delete)
{
    LIBRARY_NEED(1);
    WORLD_OR_RETURN("physics_particle_delete");
    particles->Destroy(I(args, 0));
}

LIBRARY_BUILTIN(F_DeleteRegionCircle)
{
    LIBRARY_NEED(3);
    WORLD_OR_RETURN("physics_particle_delete_region_circle");
    // A negative radius counts as its size, so -20 deletes the same region as 20.
    const float r = std::fabs(F(args, 2) * s);
    if (!std::isfinite(r) || !std::isfinite(F(args, 0)) || !std::isfinite(F(args, 1)))
        return;
    b2CircleShape circle;
    // The circle is built around the origin and the transform carries it to its place, so the
    // scaled position appears only there.
    circle.m_radius = r;
    particles->DestroyInShape(circle, b2Transform(b2Vec2(F(args, 0) * s, F(args, 1) * s), b2Rot(0.0f)));
}

LIBRARY_BUILTIN(F_DeleteRegionBox)
{
    LIBRARY_NEED(4);
    WORLD_OR_RETURN("physics_particle_delete_region_box");
    // These are half sizes: 20 and 10 cover a region 40 pixels wide and 20 high.
    const float hw = std::fabs(F(args, 2) * s), hh = std::fabs(F(args, 3) * s);
    // Written as a negated comparison so that NaN fails along with 0. A box without width or
    // height is dropped silently, because Box2D cannot build a sound polygon from it.
    if (!(hw > 0.0f) || !(hh > 0.0f) || !std::isfinite(hw) || !std::isfinite(hh) || !std::isfinite(F(args, 0)) ||
        !std::isfinite(F(args, 1)))
        return;
    b2PolygonShape box;
    box.SetAsBox(hw, hh);
    particles->DestroyInShape(box, b2Transform(b2Vec2(F(args, 0) * s, F(args, 1) * s), b2Rot(0.0f)));
}

// Deletes the particles inside a polygon whose corners come from a list holding x and y in turn.
// The corners are room positions, so the transform at the end moves nothing.
LIBRARY_BUILTIN(F_DeleteRegionPoly)
{
    LIBRARY_NEED(1);
    WORLD_OR_RETURN("physics_particle_delete_region_poly");
    CDS_List* list = DsList_Get(I(args, 0));
    if (list == nullptr) {
        Runtime_ReportError("Data structure with index does not exist.");
        return;
    }
    // Counts whole pairs: a list of 7 values gives 3 points and its last value is ignored. Points
    // beyond Box2D's vertex limit are ignored too.
    const int32_t count = std::min(list->GetCount() / 2, b2_maxPolygonVertices);
    if (count == 0)
        return;
    std::vector<b2Vec2> points;
    float area = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const b2Vec2 p(static_cast<float>(RValue_ToReal(list->GetItem(2 * i))) * s,
                       static_cast<float>(RValue_ToReal(list->GetItem(2 * i + 1))) * s);
        // One corner that is not finite cancels the whole deletion, so no region is built from the
        // remaining points.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
        points.push_back(p);
    }
    // Sums the cross products around the outline, with the modulo closing it from the last point
    // to the first. The sum is twice the signed area: (0,0), (4,0), (0,3) give 12 for an area of
    // 6. Its sign depends on the winding, hence the absolute value in the test below.
    for (int32_t i = 0; i < count; ++i)
        area += b2Cross(points[i], points[(i + 1) % count]);
    // A region without area holds no particle.
    if (count < 3 || std::fabs(area) <= 4.0f * b2_epsilon)
        return;
    b2PolygonShape polygon;
    // Set builds the convex hull of the points, so a dented outline deletes particles in the dent
    // as well. It needs at least three points, which the test above makes sure of.
    polygon.Set(points.data(), count);
    particles->DestroyInShape(polygon, b2Transform(b2Vec2(0.0f, 0.0f), b2Rot(0.0f)));
}

LIBRARY_BUILTIN(F_SetFlags)
{
    LIBRARY_NEED(2);
    WORLD_OR_RETURN(nullptr);
    const int32_t index = I(args, 0);
    // An index outside the current particles is ignored without a message. The new flags replace
    // the old ones; they are not added to them.
    if (index >= 0 && index < particles->Count())
        particles->m_flags[index] = Arg_ToUInt32(args, 1);
}

LIBRARY_BUILTIN(F_SetCategoryFlags)
{
    LIBRARY_NEED(2);
    WORLD_OR_RETURN(nullptr);
    const int32_t category = I(args, 0);
    const uint32_t flags = Arg_ToUInt32(args, 1);
    // Category 0 stands for every particle, so a particle in category 0 cannot be picked out
    // alone.
    for (int32_t i = 0; i < particles->Count(); ++i)
        if (category == 0 || particles->m_category[i] == category)
            particles->m_flags[i] = flags;
}

// The particles drawn: flags 0 or sharing a bit with the mask, category 0 or equal.
template <typename Fn>
void ForDrawn(const CPhysicsParticles* particles, uint32_t mask, int32_t category, Fn fn)
{
    for (int32_t i = 0; i < particles->Count(); ++i) {
        const uint32_t flags = particles->m_flags[i];
        // With a mask of 6, flags 4 are drawn (4 & 6 is 4) and flags 1 are skipped. Particles
        // without flags pass any mask, so a mask of 0 draws just those.
        if (flags != 0 && (flags & mask) == 0)
            continue;
        if (category != 0 && particles->m_category[i] != category)
            continue;
        fn(i);
    }
}

// Draws one sprite frame at each chosen particle, unscaled and unturned, in the particle's own
// colour and alpha. An unknown sprite or one without frames draws nothing and reports nothing.
LIBRARY_BUILTIN(F_Draw)
{
    LIBRARY_NEED(4);
    WORLD_OR_RETURN("physics_particles_draw");
    CSprite* sprite = Sprite_FindByIndex(I(args, 2));
    if (sprite == nullptr || sprite->m_frameCount <= 0)
        return;
    const float frame = static_cast<float>(I(args, 3));
    ForDrawn(particles, Arg_ToUInt32(args, 0), I(args, 1), [&](int32_t i) {
        const uint32_t c = particles->m_colour[i];
        const b2Vec2 p = particles->m_position[i];
        // The top byte becomes an alpha from 0 to 1 again: 127 gives about 0.498, the small loss
        // coming from the cut in ParticleColour.
        sprite->Draw(frame, p.x / s, p.y / s, 1.0f, 1.0f, 0.0f, c & 0xFFFFFF, static_cast<float>(c >> 24) / 255.0f);
    });
}

// Like F_Draw, but scale, angle, colour and alpha come from the arguments and hold for the whole
// batch; the colours stored with the particles are not read.
LIBRARY_BUILTIN(F_DrawExt)
{
    LIBRARY_NEED(9);
    WORLD_OR_RETURN("physics_particles_draw");
    CSprite* sprite = Sprite_FindByIndex(I(args, 2));
    if (sprite == nullptr || sprite->m_frameCount <= 0)
        return;
    const float frame = static_cast<float>(I(args, 3));
    const float xs = F(args, 4), ys = F(args, 5), angle = F(args, 6);
    const uint32_t colour = Arg_ToUInt32(args, 7) & 0xFFFFFF;
    // Keeps alpha within 0 and 1. The inner fmax turns NaN into 0, so such a call draws invisible
    // sprites.
    const float alpha = std::fmin(std::fmax(F(args, 8), 0.0f), 1.0f);
    ForDrawn(particles, Arg_ToUInt32(args, 0), I(args, 1), [&](int32_t i) {
        const b2Vec2 p = particles->m_position[i];
        sprite->Draw(frame, p.x / s, p.y / s, xs, ys, angle, colour, alpha);
    });
}

LIBRARY_BUILTIN(F_Count)
{
    SetReal(result, -1);
    WORLD_OR_RETURN("physics_particle_count");
    SetReal(result, particles->Count());
}

// Looks up a buffer and reports a bad index itself, so callers only need to skip their copy on
// null.
IBuffer* BufferOrError(int32_t index)
{
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr)
        Runtime_ReportError("Illegal Buffer Index");
    return buffer;
}

LIBRARY_BUILTIN(F_GetData)
{
    LIBRARY_NEED(2);
    SetReal(result, -1);
    WORLD_OR_RETURN("physics_particle_data");
    // The range runs from the first particle up to, but not including, the end index. The scale
    // goes along because particle values are held in world units.
    if (IBuffer* buffer = BufferOrError(I(args, 0)))
        particles->CopyToBuffer(buffer, 0, particles->Count(), Arg_ToUInt32(args, 1), s);
}

LIBRARY_BUILTIN(F_GetDataParticle)
{
    LIBRARY_NEED(3);
    SetReal(result, -1);
    WORLD_OR_RETURN("physics_particle_get_data_particle");
    const int32_t index = I(args, 0);
    // The end is index + 1, which makes this a copy of a single particle.
    if (IBuffer* buffer = BufferOrError(I(args, 1)))
        particles->CopyToBuffer(buffer, index, index + 1, Arg_ToUInt32(args, 2), s);
}

// ---- Groups -------------------------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_GroupBegin)
{
    // Starts a group by filling the definition kept in the world's particle system; no particle
    // exists yet. The shape is left alone here, so a shape call, and for a polygon its points,
    // should follow before F_GroupEnd builds the group. The definition is shared by the whole
    // world, so two groups cannot be prepared side by side.
    LIBRARY_NEED(12);
    WORLD_OR_RETURN("physics_particle_group_begin");
    PhysicsParticleGroupDef& def = particles->m_def;
    def.flags = Arg_ToUInt32(args, 0);
    def.groupFlags = Arg_ToUInt32(args, 1);
    def.position.Set(F(args, 2) * s, F(args, 3) * s);
    // Angles arrive in degrees and are kept in radians: 90 is stored as about -1.571.
    def.angle = -F(args, 4) * kPi / 180.0f;
    def.linearVelocity.Set(F(args, 5) * s, F(args, 6) * s);
    def.angularVelocity = F(args, 7) * kPi / 180.0f;
    def.colour = ParticleColour(Arg_ToUInt32(args, 8), F(args, 9));
    def.strength = F(args, 10);
    def.category = I(args, 11);
}

LIBRARY_BUILTIN(F_GroupCircle)
{
    LIBRARY_NEED(1);
    WORLD_OR_RETURN("physics_particle_group_circle");
    PhysicsParticleGroupDef& def = particles->m_def;
    // The shape is 1 for a circle, 2 for a box and 3 for a polygon. A later shape call replaces an
    // earlier one, and clearing the points keeps an old outline from staying behind.
    def.shape = 1;
    def.points.clear();
    def.radius = std::fabs(F(args, 0) * s);
}

LIBRARY_BUILTIN(F_GroupBox)
{
    LIBRARY_NEED(2);
    WORLD_OR_RETURN("physics_particle_group_box");
    PhysicsParticleGroupDef& def = particles->m_def;
    def.shape = 2;
    def.points.clear();
    // A half size of 0 becomes 1 pixel. The test comes before scaling, so with a scale of 0.1 a
    // width of 0 gives 0.1 and one of -20 gives 2.
    float hw = F(args, 0), hh = F(args, 1);
    def.halfWidth = std::fabs((hw == 0.0f ? 1.0f : hw) * s);
    def.halfHeight = std::fabs((hh == 0.0f ? 1.0f : hh) * s);
}

LIBRARY_BUILTIN(F_GroupPolygon)
{
    // Only opens an empty outline; its corners come one at a time through F_GroupAddPoint.
    WORLD_OR_RETURN("physics_particle_group_polygon");
    particles->m_def.shape = 3;
    particles->m_def.points.clear();
}

LIBRARY_BUILTIN(F_GroupAddPoint)
{
    LIBRARY_NEED(2);
    WORLD_OR_RETURN("physics_particle_group_add_point");
    PhysicsParticleGroupDef& def = particles->m_def;
    // Points are dropped silently unless a polygon was opened, and also once Box2D's vertex limit
    // is reached, so extra corners do not make the group fail.
    if (def.shape == 3 && def.points.size() < static_cast<size_t>(b2_maxPolygonVertices))
        def.points.emplace_back(F(args, 0) * s, F(args, 1) * s);
}

LIBRARY_BUILTIN(F_GroupEnd)
{
    SetReal(result, -1);
    WORLD_OR_RETURN("physics_particle_group_end");
    // Builds the group from the definition gathered since F_GroupBegin. A negative id means
    // failure; it is reported and still returned, so the caller can test for it.
    const int32_t id = particles->CreateGroup();
    if (id < 0)
        Runtime_ReportError("physics_particle_group_end: the group's shape is missing, has no area or would hold more "
                            "than a million particles");
    SetReal(result, id);
}

LIBRARY_BUILTIN(F_GroupJoin)
{
    LIBRARY_NEED(2);
    WORLD_OR_RETURN("physics_particle_group_join");
    particles->JoinGroups(I(args, 0), I(args, 1));
}

LIBRARY_BUILTIN(F_GroupDelete)
{
    LIBRARY_NEED(1);
    WORLD_OR_RETURN("physics_particle_group_delete");
    particles->DeleteGroup(I(args, 0));
}

LIBRARY_BUILTIN(F_GroupCount)
{
    LIBRARY_NEED(1);
    SetReal(result, -1);
    WORLD_OR_RETURN("physics_particle_group_count");
    const PhysicsParticleGroup* group = particles->Group(I(args, 0));
    // A missing group counts 0 particles, which differs from the -1 of a room without a world.
    SetReal(result, group != nullptr ? group->count : 0);
}

LIBRARY_BUILTIN(F_GroupGetData)
{
    LIBRARY_NEED(3);
    SetReal(result, -1);
    WORLD_OR_RETURN("physics_particle_group_get_data");
    const PhysicsParticleGroup* group = particles->Group(I(args, 0));
    // The buffer is looked up even when the group is missing, so a bad buffer index is still
    // reported.
    IBuffer* buffer = BufferOrError(I(args, 1));
    if (group != nullptr && buffer != nullptr)
        particles->CopyToBuffer(buffer, group->first, group->first + group->count, Arg_ToUInt32(args, 2), s);
}

// A group getter: its value, 0 for an id outside the table or an empty slot.
template <int Which>
LIBRARY_BUILTIN(F_GroupGet)
{
    // Which picks both the name for the error text and the value in the switch, so the two orders
    // must match each other and the template numbers in the table at the end. The null entries, 6
    // and 10, lead to the generic text.
    static const char* const kNames[] = {"physics_particle_group_get_mass",
                                         "physics_particle_group_get_inertia",
                                         "physics_particle_group_get_centre_x",
                                         "physics_particle_group_get_centre_y",
                                         "physics_particle_group_get_vel_x",
                                         "physics_particle_group_get_vel_y",
                                         nullptr,
                                         "physics_particle_group_get_x",
                                         "physics_particle_group_get_y",
                                         "physics_particle_group_get_angle",
                                         nullptr};
    LIBRARY_NEED(1);
    SetReal(result, -1);
    WORLD_OR_RETURN(kNames[Which]);
    // The id is kept beside the record because GroupTransform takes the id, while the other calls
    // take the record.
    const int32_t id = I(args, 0);
    const PhysicsParticleGroup* group = particles->Group(id);
    if (group == nullptr) {
        SetReal(result, 0);
        return;
    }
    // Positions and velocities are divided by the scale and angles turned into degrees; mass and
    // inertia are passed on as the particle system gives them.
    double value = 0.0;
    switch (Which) {
    case 0: value = particles->GroupMass(group); break;
    case 1: value = particles->GroupInertia(group); break;
    case 2: value = particles->GroupCentre(group).x / s; break;
    case 3: value = particles->GroupCentre(group).y / s; break;
    case 4: value = particles->GroupVelocity(group).x / s; break;
    case 5: value = particles->GroupVelocity(group).y / s; break;
    case 6: value = particles->GroupAngularVelocity(group) * 180.0f / kPi; break;
    case 7: value = particles->GroupTransform(id).p.x / s; break;
    case 8: value = particles->GroupTransform(id).p.y / s; break;
    case 9: value = particles->GroupTransform(id).q.GetAngle() * 180.0f / kPi; break;
    // A double holds any 32-bit value exactly, so no flag bit is lost on the way to the script.
    case 10: value = group->groupFlags; break;
    default: break;
    }
    SetReal(result, value);
}

LIBRARY_BUILTIN(F_SetGroupFlags)
{
    LIBRARY_NEED(2);
    WORLD_OR_RETURN(nullptr);
    // Replaces the whole set of flags. An id without a group is ignored silently.
    if (PhysicsParticleGroup* group = particles->Group(I(args, 0)))
        group->groupFlags = Arg_ToUInt32(args, 1);
}

// ---- Settings -------------------------------------------------------------------------------------------------------

template <int Which>
LIBRARY_BUILTIN(F_GetSetting)
{
    // Which selects the name and the setting alike, so both must keep the same order. The radius
    // is the only one of the five converted to pixels.
    static const char* const kNames[] = {"physics_particle_max_count", "physics_particle_radius",
                                         "physics_particle_density", "physics_particle_damping",
                                         "physics_particle_gravity_scale"};
    SetReal(result, -1);
    WORLD_OR_RETURN(kNames[Which]);
    switch (Which) {
    case 0: SetReal(result, particles->m_maxCount); break;
    case 1: SetReal(result, particles->m_radius / s); break;
    case 2: SetReal(result, particles->m_density); break;
    case 3: SetReal(result, particles->m_damping); break;
    default: SetReal(result, particles->m_gravityScale); break;
    }
}

template <int Which>
LIBRARY_BUILTIN(F_SetSetting)
{
    // Uses the same numbering as F_GetSetting, so a setting has one number for reading and
    // writing. The null at 2, the density, selects the generic text.
    static const char* const kNames[] = {"physics_particle_set_max_count", "physics_particle_set_radius", nullptr,
                                         "physics_particle_set_damping", "physics_particle_set_gravity_scale"};
    LIBRARY_NEED(1);
    WORLD_OR_RETURN(kNames[Which]);
    const float v = F(args, 0);
    // Without this test a NaN gravity scale or an infinite radius would be stored and reach the
    // simulation.
    if (!std::isfinite(v))
        return;
    switch (Which) {
    // The count is read again as an integer, because a float cannot hold every whole number above
    // 16,777,216. Negative counts become 0. Particles already present are not removed here.
    case 0: particles->m_maxCount = std::max(0, I(args, 0)); break;
    case 1:
        // A radius of 0 or less would make a grid of no size.
        if (v * s > 0.0f)
            particles->m_radius = v * s;
        break;
    case 2:
        // A density of 0 or less is refused and the old one stays, unlike damping, where a
        // negative value is raised to 0.
        if (v > 0.0f)
            particles->m_density = v;
        break;
    case 3: particles->m_damping = std::max(0.0f, v); break;
    // Gravity scale has no lower bound: a negative value makes particles rise against the world's
    // gravity.
    default: particles->m_gravityScale = v; break;
    }
}

} // namespace

// Binds the script names to the functions above. The getters and setters made from templates are
// told apart only by their number, so a wrong one here would compile and quietly return or change
// another value.
void Physics_RegisterParticleBuiltins()
{
    struct Entry
    {
        const char* name;
        BuiltinFunction function;
        // Must agree with the count the function asks for through LIBRARY_NEED, and is 0 where it
        // asks for none.
        int32_t argumentCount;
    };
    static const Entry kEntries[] = {
        {"physics_particle_create", F_Create, 8},
        {"physics_particle_delete", F_Delete, 1},
        {"physics_particle_delete_region_circle", F_DeleteRegionCircle, 3},
        {"physics_particle_delete_region_box", F_DeleteRegionBox, 4},
        {"physics_particle_delete_region_poly", F_DeleteRegionPoly, 1},
        {"physics_particle_set_flags", F_SetFlags, 2},
        {"physics_particle_set_category_flags", F_SetCategoryFlags, 2},
        {"physics_particle_draw", F_Draw, 4},
        {"physics_particle_draw_ext", F_DrawExt, 9},
        {"physics_particle_count", F_Count, 0},
        {"physics_particle_get_data", F_GetData, 2},
        {"physics_particle_get_data_particle", F_GetDataParticle, 3},
        {"physics_particle_group_begin", F_GroupBegin, 12},
        {"physics_particle_group_circle", F_GroupCircle, 1},
        {"physics_particle_group_box", F_GroupBox, 2},
        {"physics_particle_group_polygon", F_GroupPolygon, 0},
        {"physics_particle_group_add_point", F_GroupAddPoint, 2},
        {"physics_particle_group_end", F_GroupEnd, 0},
        {"physics_particle_group_join", F_GroupJoin, 2},
        {"physics_particle_group_delete", F_GroupDelete, 1},
        {"physics_particle_group_count", F_GroupCount, 1},
        {"physics_particle_group_get_data", F_GroupGetData, 3},
        {"physics_particle_group_get_mass", F_GroupGet<0>, 1},
        {"physics_particle_group_get_inertia", F_GroupGet<1>, 1},
        {"physics_particle_group_get_centre_x", F_GroupGet<2>, 1},
        {"physics_particle_group_get_centre_y", F_GroupGet<3>, 1},
        {"physics_particle_group_get_vel_x", F_GroupGet<4>, 1},
        {"physics_particle_group_get_vel_y", F_GroupGet<5>, 1},
        {"physics_particle_group_get_ang_vel", F_GroupGet<6>, 1},
        {"physics_particle_group_get_x", F_GroupGet<7>, 1},
        {"physics_particle_group_get_y", F_GroupGet<8>, 1},
        {"physics_particle_group_get_angle", F_GroupGet<9>, 1},
        {"physics_particle_set_group_flags", F_SetGroupFlags, 2},
        {"physics_particle_get_group_flags", F_GroupGet<10>, 1},
        {"physics_particle_get_max_count", F_GetSetting<0>, 0},
        {"physics_particle_get_radius", F_GetSetting<1>, 0},
        {"physics_particle_get_density", F_GetSetting<2>, 0},
        {"physics_particle_get_damping", F_GetSetting<3>, 0},
        {"physics_particle_get_gravity_scale", F_GetSetting<4>, 0},
        {"physics_particle_set_max_count", F_SetSetting<0>, 1},
        {"physics_particle_set_radius", F_SetSetting<1>, 1},
        {"physics_particle_set_density", F_SetSetting<2>, 1},
        {"physics_particle_set_damping", F_SetSetting<3>, 1},
        {"physics_particle_set_gravity_scale", F_SetSetting<4>, 1},
    };
    // Stops the build when an entry is lost or added by accident; a deliberate change has to
    // update this number too.
    static_assert(sizeof kEntries / sizeof kEntries[0] == 44, "the physics particle family has 44 built-ins");
    for (const Entry& e : kEntries)
        Function_Add(e.name, e.function, e.argumentCount, 1);
}
