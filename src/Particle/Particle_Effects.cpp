// The legacy effects: twelve ready-made effects in three sizes, drawn by two shared systems (one
// above everything, one below) with 35 particle types that every effect reconfigures before it
// makes its particles. Speeds, lives and increments follow the game's speed so that an effect
// lasts as long at 60 frames per second as at 30.

#include <cmath>

#include "Particle/Particle_Main.h"
#include "Room/Room_Main.h"
#include "Support/Support_Frame.h"
#include "Base/Console.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Random.h"

namespace {

// The order counts in two places: kGroupSizes is matched to it by position, and Effects_Init
// creates the types in this order, so moving an entry changes which type id belongs to which
// effect.
enum Group
{
    kExplosion,
    kRing,
    kEllipse,
    kFirework,
    kSmoke,
    kSmokeUp,
    kStar,
    kSpark,
    kFlare,
    kCloud,
    kRain,
    kSnow,
    kGroupCount
};
// Six for the explosion because each of its three sizes uses a pair of types; one for rain and
// snow because their size changes only the number of particles. The sum is 6 + 9 * 3 + 1 + 1 = 35.
constexpr int kGroupSizes[kGroupCount] = {6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1};

// Both stay -1 until Effects_Init has run; the particle functions treat -1 as an unknown system.
int32_t s_above = -1;
int32_t s_below = -1;
bool s_typesMade = false;
// The zeros here are not usable ids. An entry means something only while s_typesMade is true.
int32_t s_types[kGroupCount][6] = {};

// Lives are whole steps: the real rounded to the nearest integer (ties to even).
int32_t Steps(double value)
{
    const double r = std::nearbyint(value);
    // The range is tested before the cast because converting a double that does not fit an int32
    // is undefined. A very small speed factor makes lives large enough to need this.
    return r >= 2147483647.0 ? INT32_MAX : r <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(r);
}

// The factor that keeps effects at the pace they have at 30 steps per second.
float SpeedFactor()
{
    // r is the speed the game asks for; g_FpsReal below is the rate compared with it.
    double r;
    if (g_Version2Runtime)
        r = std::trunc(g_GameClock.GetFps()); // whole steps, also for a rate beyond int32
    else if (g_CurrentRoom != nullptr)
        r = g_CurrentRoom->m_speed;
    else
        return 1.0f;
    // Slow games are not scaled: the factor is never above 1, so lives are never shortened.
    if (r <= 30)
        return 1.0f;
    const double f = g_FpsReal;
    // The asked speed is used while the real rate roughly keeps up, otherwise the real rate. Asked
    // 60 at a real 55: 60 / 55 = 1.09, so the factor is 30 / 60 = 0.5. Asked 60 at a real 40: 60 /
    // 40 = 1.5, so it is 30 / 40 = 0.75.
    if (f > 30)
        return static_cast<float>(30.0 / (r / f < 1.2 ? r : f));
    return 1.0f;
}

// Gives null when the type is gone, which is why the effects test the result before they configure
// it.
CParticleType* Type(Group group, int index) { return ParticleType_Find(s_types[group][index]); }

void Make(int32_t system, float x, float y, Group group, int index, uint32_t colour, int32_t count)
{
    Particles_CreateColour(system, x, y, s_types[group][index], colour, count);
}

// Everything other than 0 and 2, negative numbers included, becomes 1, so the result can index the
// three-entry tables below without a further check.
int SizeIndex(int32_t size) { return size == 0 ? 0 : size == 2 ? 2 : 1; }

// Two types work together: a burst of 20 coloured particles flying apart, and a single particle
// that stays in place and grows behind it.
void Explosion(int32_t system, float x, float y, int size, uint32_t colour, float s)
{
    struct Row
    {
        float size, burstIncrement, speed, speedIncrement, lifeMin, lifeMax, cloudIncrement, cloudLife;
    };
    // Values are per step at 30 steps per second. Increments are multiplied by s and lives divided
    // by it, so total growth is unchanged: the large cloud grows 0.4 * 20 = 8, and at s = 0.5 it
    // grows 0.2 * 40 = 8.
    static const Row kRows[3] = {{0.1f, 0.05f, 2, -0.1f, 10, 15, 0.1f, 15},
                                 {0.3f, 0.1f, 4, -0.18f, 12, 17, 0.2f, 17},
                                 {0.4f, 0.2f, 7, -0.2f, 15, 20, 0.4f, 20}};
    const Row& row = kRows[size];
    // The pair for a size sits at 2 * size and 2 * size + 1, so the large explosion uses entries 4
    // and 5, the last of the six.
    if (CParticleType* t = Type(kExplosion, 2 * size)) {
        ParticleType_SetShape(t, 10);
        ParticleType_SetRange(&t->size, row.size, row.size, row.burstIncrement * s, 0);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        ParticleType_SetRange(&t->direction, 0, 360, 0, 0);
        ParticleType_SetRange(&t->speed, row.speed * s, row.speed * s, row.speedIncrement * s, 0);
        ParticleType_SetAlpha2(t, 0.6f, 0);
        ParticleType_SetLife(t, Steps(row.lifeMin / s), Steps(row.lifeMax / s));
    }
    Make(system, x, y, kExplosion, 2 * size, colour, 20);
    if (CParticleType* t = Type(kExplosion, 2 * size + 1)) {
        ParticleType_SetShape(t, 10);
        ParticleType_SetRange(&t->size, row.size, row.size, row.cloudIncrement * s, 0);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        ParticleType_SetAlpha2(t, 0.8f, 0);
        ParticleType_SetLife(t, Steps(row.cloudLife / s), Steps(row.cloudLife / s));
    }
    // The cloud takes colour 0 and not the caller's colour, which only tints the burst.
    Make(system, x, y, kExplosion, 2 * size + 1, 0, 1);
}

void RingOrEllipse(int32_t system, float x, float y, int size, uint32_t colour, float s, bool ellipse)
{
    static const float kRingGrowth[3] = {0.15f, 0.25f, 0.4f}, kEllipseGrowth[3] = {0.2f, 0.35f, 0.6f};
    static const float kLife[3][2] = {{10, 12}, {13, 15}, {18, 20}};
    const Group group = ellipse ? kEllipse : kRing;
    if (CParticleType* t = Type(group, size)) {
        ParticleType_SetShape(t, 6);
        ParticleType_SetAlpha2(t, 1, 0);
        // Starts at size 0 and only grows, so the final size is growth times life: up to 0.4 * 20
        // = 8 for the large ring, whatever s is.
        ParticleType_SetRange(&t->size, 0, 0, (ellipse ? kEllipseGrowth[size] : kRingGrowth[size]) * s, 0);
        // The ring needs no scale of its own, because the two groups have separate types and the
        // flattening never reaches it.
        if (ellipse)
            ParticleType_SetScale(t, 1, 0.5f);
        ParticleType_SetLife(t, Steps(kLife[size][0] / s), Steps(kLife[size][1] / s));
    }
    Make(system, x, y, group, size, colour, 1);
}

void Firework(int32_t system, float x, float y, int size, uint32_t colour, float s)
{
    static const float kMax[3] = {3, 6, 8}, kGravity[3] = {0.1f, 0.15f, 0.17f};
    static const float kLife[3][2] = {{15, 25}, {20, 30}, {30, 40}};
    static const int32_t kCount[3] = {75, 150, 250};
    if (CParticleType* t = Type(kFirework, 1)) {
        ParticleType_SetShape(t, 8);
        ParticleType_SetRange(&t->size, 0.1f, 0.2f, 0, 0);
        // Speeds vary from slow to the maximum of the size, which fills the disc with particles
        // instead of leaving a hollow ring.
        ParticleType_SetRange(&t->speed, 0.5f * s, kMax[size] * s, 0, 0);
        ParticleType_SetRange(&t->direction, 0, 360, 0, 0);
        ParticleType_SetAlpha2(t, 1, 0.4f);
        ParticleType_SetLife(t, Steps(kLife[size][0] / s), Steps(kLife[size][1] / s));
        // Direction 270 is down the screen, so the sparks sag as they fade.
        ParticleType_SetGravity(t, kGravity[size] * s, 270);
    }
    Make(system, x, y, kFirework, 1, colour, kCount[size]);
}

void Smoke(int32_t system, float x, float y, int size, uint32_t colour, float s, bool up)
{
    static const float kA[3] = {0.2f, 0.4f, 0.4f}, kB[3] = {0.4f, 0.7f, 1};
    static const float kP[3] = {3, 5, 6}, kQ[3] = {4, 6, 7}, kL[3] = {25, 30, 50};
    static const int32_t kCount[3] = {6, 11, 16}, kHalf[3] = {5, 15, 30};
    const Group group = up ? kSmokeUp : kSmoke;
    if (CParticleType* t = Type(group, size)) {
        ParticleType_SetShape(t, 10);
        ParticleType_SetRange(&t->size, kA[size], kB[size], -0.01f * s, 0);
        ParticleType_SetAlpha2(t, 0.4f, 0);
        // Only the rising kind gets a speed and a direction, 90 being up. The large one climbs 6
        // to 7 per step for 50 steps, 300 to 350 in all; at s = 0.5 it is 3 to 3.5 for 100 steps,
        // the same height.
        if (up) {
            ParticleType_SetRange(&t->speed, kP[size] * s, kQ[size] * s, 0, 0);
            ParticleType_SetRange(&t->direction, 90, 90, 0, 0);
        }
        ParticleType_SetLife(t, Steps(kL[size] / s), Steps(kL[size] / s));
    }
    const int32_t h = kHalf[size];
    for (int32_t i = 0; i < kCount[size]; ++i) {
        // Separate statements fix the order of the random numbers, y first and then x. Written as
        // arguments of one call, their order would be unspecified.
        const float dy = float(Random_Int(2 * h));
        const float dx = float(Random_Int(2 * h));
        // Subtracting h centres the square of random offsets on the given point; for the small
        // size the draw over 10 is shifted by 5.
        Make(system, x - float(h) + dx, y - float(h) + dy, group, size, colour, 1);
    }
}

void Glint(int32_t system, float x, float y, int size, uint32_t colour, float s, Group group)
{
    // Start size, shrink and life belong together: each size reaches zero just as its life ends,
    // 0.4 - 20 * 0.02, 0.75 - 25 * 0.03 and 1.2 - 30 * 0.04. Change one and the particle vanishes
    // early or is cut off while still visible.
    static const float kA[3] = {0.4f, 0.75f, 1.2f}, kI[3] = {-0.02f, -0.03f, -0.04f}, kL[3] = {20, 25, 30};
    // The small star is the one case whose size range has two different ends, 0.4 and 0.3; the
    // rest start at a single size.
    const float b = group == kStar && size == 0 ? 0.3f : kA[size];
    if (CParticleType* t = Type(group, size)) {
        ParticleType_SetShape(t, group == kStar ? 4 : group == kSpark ? 9 : 8);
        ParticleType_SetRange(&t->size, kA[size], b, kI[size] * s, 0);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        ParticleType_SetLife(t, Steps(kL[size] / s), Steps(kL[size] / s));
    }
    Make(system, x, y, group, size, colour, 1);
}

void Cloud(int32_t system, float x, float y, int size, uint32_t colour, float s)
{
    static const float kC[3] = {2, 4, 8};
    if (CParticleType* t = Type(kCloud, size)) {
        ParticleType_SetShape(t, 10);
        ParticleType_SetRange(&t->size, kC[size], kC[size], 0, 0);
        ParticleType_SetScale(t, 1, 0.5f);
        // Invisible at both ends and 0.3 in the middle, so a cloud fades in and out again without
        // popping.
        ParticleType_SetAlpha3(t, 0, 0.3f, 0);
        ParticleType_SetLife(t, Steps(100 / s), Steps(100 / s));
    }
    Make(system, x, y, kCloud, size, colour, 1);
}

void Weather(int32_t system, int size, uint32_t colour, float s, bool snow)
{
    // Position, spread and life all come from the room's size, so without a room nothing can be
    // made. The x and y given to Effect_Create play no part here.
    if (g_CurrentRoom == nullptr)
        return;
    const double w = g_CurrentRoom->m_width, h = g_CurrentRoom->m_height;
    static const int32_t kRainCount[3] = {2, 5, 9}, kSnowCount[3] = {1, 3, 7};
    CParticleType* t = Type(snow ? kSnow : kRain, 0);
    if (t != nullptr && !snow) {
        ParticleType_SetShape(t, 3);
        ParticleType_SetRange(&t->size, 0.2f, 0.3f, 0, 0);
        ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
        ParticleType_SetRange(&t->speed, 7 * s, 7 * s, 0, 0);
        ParticleType_SetRange(&t->direction, 260, 260, 0, 0);
        ParticleType_SetAlpha1(t, 0.4f);
        // The life is long enough to cross the room. With a height of 480 it is 96 steps at speed
        // 7, or 672 along the path; s cancels out.
        ParticleType_SetLife(t, Steps(h * 0.2 / s), Steps(h * 0.2 / s));
    } else if (t != nullptr) {
        ParticleType_SetShape(t, 13);
        ParticleType_SetRange(&t->size, 0.1f, 0.25f, 0, 0);
        ParticleType_SetAlpha1(t, 0.6f);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        ParticleType_SetRange(&t->speed, 2.5f * s, 3 * s, 0, 0);
        ParticleType_SetRange(&t->direction, 240, 300, 0, 20);
        ParticleType_SetLife(t, Steps(h * 0.5 / s), Steps(h * 0.5 / s));
    }
    const int32_t count = snow ? kSnowCount[size] : kRainCount[size];
    for (int32_t i = 0; i < count; ++i) {
        // Drops start between 30 and 10 above the top edge, so they are not seen appearing.
        const double y = Random_Real(20) - 30;
        // The span is 1.2 times the room's width because the particles drift sideways. Rain falls
        // at 260, a little to the left, so its extra part lies beyond the right edge; snow spreads
        // to both sides and is shifted left by 60.
        const double x = Random_Real(1) * 1.2 * w - (snow ? 60 : 0);
        Make(system, float(x), float(y), snow ? kSnow : kRain, 0, colour, 1);
    }
}

int32_t EnsureSystem(int32_t system, float depthV2, float depthOld)
{
    // A system that still exists is returned untouched, so a depth that a script gave it is not
    // reset by the next effect.
    if (ParticleSystem_Exists(system))
        return system;
    // Created as persistent, so the end of a room does not destroy it; Particles_RoomStart empties
    // it instead.
    const int32_t id = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(id, g_Version2Runtime ? depthV2 : depthOld);
    return id;
}

} // namespace

void Effects_Init()
{
    // The lower system comes first, so with an empty system table it gets id 0 and the upper one
    // id 1.
    s_below = EnsureSystem(s_below, 50, 100000);
    s_above = EnsureSystem(s_above, -15000, -100000);
    // A script that destroyed one of the effect types makes them all again, with new ids.
    if (s_typesMade) {
        for (int g = 0; g < kGroupCount; ++g)
            for (int i = 0; i < kGroupSizes[g]; ++i)
                if (!ParticleType_Exists(s_types[g][i]))
                    s_typesMade = false;
    }
    if (s_typesMade)
        return;
    // With an empty type table the ids run from 0 to 34 in group order: explosion 0 to 5, ring 6
    // to 8, and so on up to rain 33 and snow 34.
    for (int g = 0; g < kGroupCount; ++g)
        for (int i = 0; i < kGroupSizes[g]; ++i)
            s_types[g][i] = ParticleType_Create();
    s_typesMade = true;
}

void Effects_Clear()
{
    ParticleSystem_ClearParticles(s_below);
    ParticleSystem_ClearParticles(s_above);
}

// ParticleType_DestroyAll calls this because the stored ids then point into an emptied table,
// where later types could take the same numbers.
void Effects_ForgetTypes() { s_typesMade = false; }

int32_t Effects_AboveSystem() { return s_above; }
int32_t Effects_BelowSystem() { return s_below; }

void Effect_Create(bool below, int32_t kind, float x, float y, int32_t size, uint32_t colour)
{
    // Must come before s_below and s_above are read, since it may replace either id. It also means
    // that an unknown kind still creates the systems and types, though it makes no particles.
    Effects_Init();
    const int32_t system = below ? s_below : s_above;
    const int index = SizeIndex(size);
    const float s = SpeedFactor();
    switch (kind) {
    case 0: Explosion(system, x, y, index, colour, s); break;
    case 1: RingOrEllipse(system, x, y, index, colour, s, false); break;
    case 2: RingOrEllipse(system, x, y, index, colour, s, true); break;
    case 3: Firework(system, x, y, index, colour, s); break;
    case 4: Smoke(system, x, y, index, colour, s, false); break;
    case 5: Smoke(system, x, y, index, colour, s, true); break;
    case 6: Glint(system, x, y, index, colour, s, kStar); break;
    case 7: Glint(system, x, y, index, colour, s, kSpark); break;
    case 8: Glint(system, x, y, index, colour, s, kFlare); break;
    case 9: Cloud(system, x, y, index, colour, s); break;
    case 10: Weather(system, index, colour, s, false); break;
    case 11: Weather(system, index, colour, s, true); break;
    default: break;
    }
}
