// Particle spawning (direct creation, emitter bursts and streams, step and death spawns) and the
// per-step update of a system: ageing and death, motion with gravity and wiggles, then size,
// colour and alpha. The order in which random numbers are drawn is part of the behaviour: a seeded
// run makes the same particles.

#include <algorithm>
#include <climits>
#include <cmath>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Particle/Particle_Main.h"
#include "Support/Support_Colour.h"
#include "Support/Support_Random.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// min + a random share of (max - min) when max is above min, else min without drawing a number.
float Range(float min, float max)
{
    // The span is taken in double so that subtracting two large floats does not overflow. Because
    // equal or reversed bounds draw nothing, widening a type's range by any amount adds a draw and
    // shifts each random number after it.
    const double span = static_cast<double>(max) - static_cast<double>(min);
    if (span > 0)
        return static_cast<float>(static_cast<double>(min) + Random_Real(1) * span);
    return min;
}

// A float as a whole number, truncated toward zero and held inside the int32 range.
int32_t TruncInt(float value)
{
    // NaN is the one value unequal to itself; it becomes 0 because casting it to an integer is
    // undefined.
    if (!(value == value))
        return 0;
    // 2147483520 is the largest float below 2^31, so a value that passes both tests fits the cast.
    if (value >= 2147483520.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

uint8_t Channel(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Three channels drawn from the ranges of colour words 1-2, 3-4 and 5-6, in that order.
void Channels(const int32_t* words, int32_t out[3])
{
    // Ranges are drawn in the order red, green, blue (or hue, saturation, value). A pair with
    // equal words uses no random number, so a type may draw anything from zero to three here.
    for (int i = 0; i < 3; ++i)
        out[i] = TruncInt(Range(float(words[2 * i]), float(words[2 * i + 1])));
}

// Gives the colour at birth. Modes 0 to 2 start at the first word, modes 3 to 5 pick at random,
// and an unknown mode returns the colour passed in, which is 0 from InitParticle.
uint32_t StartColour(const CParticleType& t, uint32_t current)
{
    const int32_t* w = t.colour;
    switch (t.colourMode) {
    case 0:
    case 1:
    case 2: return static_cast<uint32_t>(w[0]);
    case 3: {
        int32_t c[3];
        Channels(w, c);
        ColourRGB rgb;
        ColourRGB_Set(&rgb, Channel(c[0]), Channel(c[1]), Channel(c[2]));
        return ColourRGB_ToColour(&rgb);
    }
    case 4: {
        int32_t c[3];
        Channels(w, c);
        ColourHSV hsv;
        ColourHSV_Set(&hsv, float(c[0]), float(c[1]), float(c[2]));
        return ColourHSV_ToColour(&hsv);
    }
    case 5: return Colour_Merge(static_cast<uint32_t>(w[0]), static_cast<uint32_t>(w[1]), float(Random_Real(1)));
    default: return current;
    }
}

// Only modes 1 and 2 change with age; the others keep the colour the particle already has, so a
// random pick is made once and not at each step.
uint32_t ColourAt(const CParticleType& t, int32_t age, int32_t life, uint32_t current)
{
    if (age <= 0 || life <= 0)
        return StartColour(t, current);
    const uint32_t* w = reinterpret_cast<const uint32_t*>(t.colour);
    if (t.colourMode == 1)
        return Colour_Merge(w[0], w[1], std::min(1.0f, float(age) / float(life)));
    if (t.colourMode == 2) {
        // u runs from 0 to 2 over the life, one unit for each pair of words. With life 100, age 75
        // gives 1.5, which is halfway between the second and third words.
        const float u = std::min(2.0f, 2.0f * float(age) / float(life));
        return u < 1 ? Colour_Merge(w[0], w[1], u) : Colour_Merge(w[1], w[2], u - 1);
    }
    return current;
}

// The order of these assignments is the order of the random draws: speed, direction, orientation,
// life, colour, size, image, seed. Moving one line changes what a seeded run produces.
void InitParticle(CParticle* p, const CParticleType& t, int32_t type, float x, float y)
{
    *p = CParticle{};
    p->alive = true;
    p->type = type;
    p->x = p->xPrevious = x;
    p->y = p->yPrevious = y;
    p->speed = Range(t.speed.min, t.speed.max);
    p->direction = Range(t.direction.min, t.direction.max);
    p->angle = Range(t.orientation.min, t.orientation.max);
    p->life = TruncInt(Range(float(t.lifeMin), float(t.lifeMax)));
    p->age = 0;
    p->colour = StartColour(t, 0);
    p->alpha = t.alpha[0];
    p->size = Range(t.size.min, t.size.max);
    // Draws a number only for types with a random image, so switching that flag shifts the draws
    // that follow.
    p->imageOffset = t.randomImage ? static_cast<int32_t>(Random_Int(10000)) : 0;
    p->seed = static_cast<int32_t>(Random_Int(100000));
}

// Makes up to `count` particles; false when the system is full (reported).
bool CreateChecked(CParticleSystem* ps, int32_t type, float x, float y, int32_t count, const uint32_t* colour)
{
    // The type is used without a null test, so callers must have checked that it exists. A count
    // of zero or less makes nothing and still returns true.
    const CParticleType* t = ParticleType_Find(type);
    for (int32_t i = 0; i < count; ++i) {
        if (ps->particles.size() >= static_cast<size_t>(kParticleSystemMaxParticles)) {
            g_DebugConsole->Output("part_particles_create :: the particle system is full (%d particles)\n",
                                   kParticleSystemMaxParticles);
            return false;
        }
        // Growing the array can move it, so references to particles held by a caller are stale
        // after this call.
        CParticle& p = ps->particles.emplace_back();
        InitParticle(&p, *t, type, x, y);
        if (colour != nullptr)
            p.colour = *colour;
    }
    return true;
}

bool CheckCreate(int32_t system, int32_t type, CParticleSystem** ps)
{
    *ps = ParticleSystem_Find(system);
    if (*ps == nullptr) {
        g_DebugConsole->Output("part_particles_create :: particle system does not exist!");
        return false;
    }
    if (!ParticleType_Exists(type)) {
        g_DebugConsole->Output("part_particles_create :: particle type does not exist!");
        return false;
    }
    return true;
}

// n < 0: one particle with a chance of 1 in |n|.
int32_t SpawnNumber(int32_t n)
{
    if (n >= 0)
        return n;
    // Negating as a double also works for the lowest int32. For n = -4 the product lies between 0
    // and 4 and truncates to 0 in one case out of four. Only negative numbers use up a random
    // draw.
    const double range = -static_cast<double>(n);
    return static_cast<int64_t>(Random_Real(1) * range) == 0 ? 1 : 0;
}

// The triangle wave of a phase in [0, 4): -1 .. 1.
float Wiggle(float t) { return (t > 2 ? 4 - t : t) - 1; }

// Turns a velocity with y pointing down into a direction in degrees, counter-clockwise on the
// screen, and a speed. For vx = 1, vy = 1 the arctangent is 45 and the direction 315. A zero
// vector keeps the old direction.
void VectorToMotion(float vx, float vy, float* direction, float* speed)
{
    if (vx != 0) {
        const float a = std::atan2(vy, vx) * float(180.0 / kPi);
        *direction = a <= 0 ? -a : 360 - a;
    } else if (vy > 0) {
        *direction = 270;
    } else if (vy < 0) {
        *direction = 90;
    }
    // Brings the direction into 0 up to 360; a tiny positive angle, for which 360 - a rounds to
    // 360, becomes 0.
    const float d = *direction;
    *direction = d - std::trunc(std::floor(d / 360.0f)) * 360.0f;
    *speed = std::sqrt(vx * vx + vy * vy);
}

void CompactDead(CParticleSystem* ps)
{
    auto& list = ps->particles;
    // remove_if keeps the survivors in their order, so the array still runs from older to newer
    // particles.
    list.erase(std::remove_if(list.begin(), list.end(), [](const CParticle& p) { return !p.alive; }), list.end());
}

// Pass 1: ageing, death spawns and step spawns; particles made meanwhile take part. False when a
// type spawns its own kind every step (reported as an error, the update then stops).
bool AgeAndSpawn(int32_t system, CParticleSystem* ps)
{
    // Walks by index and reads the size again each time, because Particles_Create appends to this
    // same array and may move it. Chains of types that spawn each other end at the system's
    // particle limit.
    for (size_t i = 0; i < ps->particles.size(); ++i) {
        // This reference must not be used after a Particles_Create call below; what is needed from
        // it is read beforehand.
        CParticle& p = ps->particles[i];
        ++p.age;
        const CParticleType* t = ParticleType_Find(p.type);
        const float x = p.x, y = p.y;
        // With a life of 100 the particle dies in its 100th update; a life of 1 or less dies in
        // the first. A dying particle makes its death spawns but no step spawns.
        if (p.age >= p.life) {
            p.alive = false;
            if (t != nullptr) {
                const int32_t n = SpawnNumber(t->deathNumber);
                if (n > 0)
                    Particles_Create(system, x, y, t->deathType, n);
            }
            continue;
        }
        if (t == nullptr)
            continue;
        const int32_t n = SpawnNumber(t->stepNumber);
        if (n <= 0)
            continue;
        // Particles made here are visited by the same loop, so a type spawning itself would feed
        // the loop until the system is full. The dead are removed before the error is reported, so
        // the array holds only live entries whatever follows.
        if (t->stepType == p.type) {
            CompactDead(ps);
            Runtime_ReportError("Error: a particle cannot spawn another of the same type");
            return false;
        }
        Particles_Create(system, x, y, t->stepType, n);
    }
    CompactDead(ps);
    return true;
}

// A type as the motion pass reads it: the record and the direction of its gravity.
struct MotionType
{
    int32_t id = -1;
    const CParticleType* type = nullptr;
    float gravityCos = 0, gravitySin = 0;

    // The type of a particle (null when its slot is empty); consecutive particles mostly share one.
    const CParticleType* For(int32_t typeId)
    {
        // Looks up the type and computes the sine and cosine only when the id changes. The cache
        // lives for one update, so edits to a type are seen at the next one.
        if (typeId != id) {
            id = typeId;
            type = ParticleType_Find(typeId);
            if (type != nullptr) {
                const float g = type->gravityDirection * float(kPi / 180.0);
                gravityCos = std::cos(g);
                gravitySin = std::sin(g);
            }
        }
        return type;
    }
};

// Applies the increments, then gravity, then the wiggles. The wiggles bend only this step's
// displacement and are not stored in speed or direction, so they do not build up.
void Move(CParticle& p, const MotionType& m)
{
    const CParticleType& t = *m.type;
    p.xPrevious = p.x;
    p.yPrevious = p.y;
    p.speed += t.speed.increment;
    // A slowing particle comes to rest instead of turning back.
    if (p.speed < 0)
        p.speed = 0;
    p.direction += t.direction.increment;
    p.angle += t.orientation.increment;
    if (t.gravityAmount != 0) {
        // Gravity is added as a vector and the sum turned back into direction and speed. The sine
        // terms are subtracted because y grows downwards: a gravity direction of 270 has sine -1
        // and so raises y.
        const float d = p.direction * float(kPi / 180.0);
        const float vx = std::cos(d) * p.speed + m.gravityCos * t.gravityAmount;
        const float vy = -std::sin(d) * p.speed - m.gravitySin * t.gravityAmount;
        VectorToMotion(vx, vy, &p.direction, &p.speed);
    }
    // 64-bit sums keep a large age plus a multiple of the seed from overflowing.
    const int64_t age = p.age, seed = p.seed;
    // The direction wiggle repeats every 24 steps and the speed wiggle every 20, shifted by the
    // seed so that particles do not sway in unison. Seed 5 at age 3 gives 18 / 6 = 3, where the
    // wave is 0.
    const float a = float((age + 3 * seed) % 24) / 6.0f;
    const float b = float((age + 4 * seed) % 20) / 5.0f;
    const float direction = (t.direction.wiggle * Wiggle(a) + p.direction) * float(kPi / 180.0);
    const float speed = t.speed.wiggle * Wiggle(b) + p.speed;
    p.x += std::cos(direction) * speed;
    p.y -= std::sin(direction) * speed;
}

void Change(CParticle& p, const CParticleType& t)
{
    p.size += t.size.increment;
    if (p.size < 0)
        p.size = 0;
    p.colour = ColourAt(t, p.age, p.life, p.colour);
    if (p.life >= 1) {
        // g runs from 0 to 2 over the life: at age 25 of 100 it is 0.5, an equal mix of the first
        // two alphas, and at age 75 an equal mix of the last two.
        const float g = 2.0f * float(p.age) / float(p.life);
        p.alpha = g < 1 ? (1 - g) * t.alpha[0] + g * t.alpha[1] : (2 - g) * t.alpha[1] + (g - 1) * t.alpha[2];
    } else {
        p.alpha = t.alpha[1];
    }
}

} // namespace

void Particles_Create(int32_t system, float x, float y, int32_t type, int32_t count)
{
    CParticleSystem* ps = nullptr;
    if (CheckCreate(system, type, &ps))
        CreateChecked(ps, type, x, y, count, nullptr);
}

// The colour replaces the one InitParticle chose, after its draws, so the random sequence matches
// Particles_Create. Types in colour modes 1 and 2 overwrite it at the next update.
void Particles_CreateColour(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t count)
{
    CParticleSystem* ps = nullptr;
    if (CheckCreate(system, type, &ps))
        CreateChecked(ps, type, x, y, count, &colour);
}

float ParticleDistribution_Sample(int32_t distribution)
{
    if (distribution != 1 && distribution != 2)
        return static_cast<float>(Random_Real(1));
    float t;
    for (;;) {
        // Rejection sampling: t is spread evenly over -3 to 3 and kept with probability
        // exp(-t²/2). The number of random draws therefore varies from call to call.
        t = static_cast<float>((Random_Real(1) - 0.5) * 6);
        const double p = std::exp(-0.5 * double(t) * double(t));
        if (p > Random_Real(1))
            break;
    }
    if (distribution == 1)
        return (t + 3) * 0.16666667f;
    // Moves the lower half of the bell above the upper half, which splits the peak between both
    // ends: t = -1 gives 5/6 and t = 1 gives 1/6.
    if (t < 0)
        t += 6;
    return t * 0.16666667f;
}

void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t number)
{
    CParticleSystem* ps = ParticleSystem_Find(system);
    if (ps == nullptr || emitter < 0 || static_cast<size_t>(emitter) >= ps->emitters.size() ||
        !ps->emitters[static_cast<size_t>(emitter)].alive)
        return;
    if (number < 0) {
        if (Random_Int(number) != 0)
            return;
        number = 1;
    }
    if (number == 0)
        return;
    // A type that does not exist is reported once, not once per particle.
    if (!ParticleType_Exists(type)) {
        g_DebugConsole->Output("part_particles_create :: particle type does not exist!");
        return;
    }
    const CParticleEmitter e = ps->emitters[static_cast<size_t>(emitter)];
    // The reservation stops at the system's limit, so a huge number does not ask for memory that
    // could not be filled. With 1,048,570 live particles there is room for 6. The inner minimum
    // keeps the unsigned subtraction from wrapping.
    const size_t room = static_cast<size_t>(kParticleSystemMaxParticles) -
                        std::min(ps->particles.size(), size_t(kParticleSystemMaxParticles));
    ps->particles.reserve(ps->particles.size() + std::min(static_cast<size_t>(number), room));
    for (int32_t made = 0; made < number;) {
        float u = ParticleDistribution_Sample(e.distribution);
        float v = ParticleDistribution_Sample(e.distribution);
        // Two inverse gaussian values would gather the points in the corners; making one of them
        // linear spreads them along the edges. A line uses only u, so it is left out.
        if (e.distribution == 2 && e.shape != 3) {
            if (Random_Real(1) < 0.5)
                u = static_cast<float>(Random_Real(1));
            else
                v = static_cast<float>(Random_Real(1));
        }
        // A point outside the circle, or outside the diamond below, is drawn again without being
        // counted, so the requested number is still reached. Stretched to the region, the circle
        // becomes an ellipse.
        if (e.shape == 1 && (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f)
            continue;
        if (e.shape == 2 && std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f)
            continue;
        // The line runs from (xMin, yMin) to (xMax, yMax). v has been drawn all the same, which
        // keeps the random order equal between shapes.
        if (e.shape == 3)
            v = u;
        // Stops at the first refusal, so a full system is reported once per burst.
        if (!CreateChecked(ps, type, e.xMin + (e.xMax - e.xMin) * u, e.yMin + (e.yMax - e.yMin) * v, 1, nullptr))
            return;
        ++made;
    }
}

// Each pass finishes for the whole system before the next begins. Streams come last, so their
// particles keep their start values until the next update.
void ParticleSystem_Update(int32_t system)
{
    CParticleSystem* ps = ParticleSystem_Find(system);
    if (ps == nullptr || !AgeAndSpawn(system, ps))
        return;
    MotionType motion;
    for (CParticle& p : ps->particles)
        if (motion.For(p.type) != nullptr)
            Move(p, motion);
    for (CParticle& p : ps->particles)
        if (const CParticleType* t = ParticleType_Find(p.type))
            Change(p, *t);
    for (size_t i = 0; i < ps->emitters.size(); ++i) {
        const CParticleEmitter& e = ps->emitters[i];
        if (e.alive && e.streamNumber != 0)
            ParticleEmitter_Burst(system, static_cast<int32_t>(i), e.streamType, e.streamNumber);
    }
}

void ParticleSystem_UpdateAll()
{
    // Destroyed systems leave empty slots, which the lookup returns as null.
    for (int32_t i = 0; i < ParticleSystem_SlotCount(); ++i) {
        CParticleSystem* ps = ParticleSystem_Find(i);
        if (ps != nullptr && ps->automaticUpdate)
            ParticleSystem_Update(i);
    }
}
