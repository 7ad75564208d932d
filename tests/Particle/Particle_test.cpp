// Particle records and tables, spawning and the per-step update: id reuse, defaults and clearing,
// emitters, seeded emitter bursts for every region shape and distribution against values worked
// out from the generator's draws, and particles after N steps (motion, gravity, wiggles, size,
// colour, alpha, life, step and death spawns, streams).
#include <algorithm>
#include <cmath>
#include <vector>

#include "Code/Code_Error.h"
#include "ParticleFixture.h"
#include "Support/Support_Colour.h"

namespace {

TEST_F(ParticleTest, IdsAreTheFirstEmptySlot)
{
    // The fixture empties the tables before each test, so numbering starts at 0.
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Create(), 1);
    ParticleType_Destroy(0);
    EXPECT_FALSE(ParticleType_Exists(0));
    // A freed id is handed out again at once, so an id kept after its type was destroyed can come
    // to mean another type.
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Count(), 2);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ParticleSystem_Create(-1, true), i);
    ParticleSystem_Destroy(1);
    EXPECT_EQ(ParticleSystem_Count(), 2);
    // The hole at 1 is filled first; with no hole left, the next system extends the table to 3.
    EXPECT_EQ(ParticleSystem_Create(-1, true), 1);
    EXPECT_EQ(ParticleSystem_Create(-1, true), 3);
    // Bad ids are ignored silently.
    ParticleType_Destroy(-1);
    ParticleSystem_Destroy(100000);
    EXPECT_FALSE(ParticleSystem_Exists(100000));
    EXPECT_FALSE(ParticleType_Exists(-1));
    EXPECT_EQ(ParticleSystem_GetParticleCount(-5), 0);
    EXPECT_EQ(Console(), "");
}

TEST_F(ParticleTest, ClearingATypeKeepsTheAdditiveFlagAndTheLastColourWords)
{
    int32_t id;
    CParticleType* t = NewType(&id);
    EXPECT_EQ(t->gravityDirection, 270.0f);
    EXPECT_EQ(t->lifeMin, 100);
    // Everything set from here to the clear differs from its default, so a field that the clear
    // skips shows up in the checks.
    t->additive = true;
    const int32_t words[6] = {10, 20, 30, 40, 50, 60};
    ParticleType_SetColours(t, 3, words, 6);
    ParticleType_SetRange(&t->speed, 1, 2, 3, 4);
    ParticleType_Clear(id);
    EXPECT_TRUE(t->additive);
    EXPECT_EQ(t->colourMode, 0);
    EXPECT_EQ(t->colour[0], 0xFFFFFF);
    EXPECT_EQ(t->colour[2], 0xFFFFFF);
    // The clear resets the first three colour words and leaves words 3 to 5 as they were. Code
    // that reads those must set a six-word colour mode first.
    EXPECT_EQ(t->colour[3], 40);
    EXPECT_EQ(t->colour[5], 60);
    EXPECT_EQ(t->speed.max, 0.0f);
    ParticleType_SetAlpha2(t, 0.2f, 1.0f);
    EXPECT_FLOAT_EQ(t->alpha[0], 0.2f);
    // The two-value form fills all three alpha slots, the middle one with the mean: (0.2 + 1.0) /
    // 2 = 0.6.
    EXPECT_FLOAT_EQ(t->alpha[1], 0.6f);
    EXPECT_FLOAT_EQ(t->alpha[2], 1.0f);
    ParticleType_SetSprite(t, 3, false, true, true);
    // A type shows either a sprite or a built-in shape: choosing a shape resets the sprite to -1.
    ParticleType_SetShape(t, 4);
    EXPECT_EQ(t->sprite, -1);
}

TEST_F(ParticleTest, EmittersReuseDeadSlotsAndAreCounted)
{
    const int32_t ps = ParticleSystem_Create(-1, true);
    // The emitter count is a global across all systems, so the test compares against its starting
    // value and does not assume 0.
    const int32_t before = g_ParticleEmitterCount;
    EXPECT_EQ(ParticleEmitter_Create(ps), 0);
    EXPECT_EQ(ParticleEmitter_Create(ps), 1);
    // No system 77 exists, so the call answers -1 and the count below rises by two, not three.
    EXPECT_EQ(ParticleEmitter_Create(77), -1);
    EXPECT_EQ(g_ParticleEmitterCount, before + 2);
    ParticleEmitter_Destroy(ps, 0);
    ParticleEmitter_Destroy(ps, 0); // already dead: counted once
    EXPECT_EQ(g_ParticleEmitterCount, before + 1);
    EXPECT_FALSE(ParticleEmitter_Exists(ps, 0));
    // Slot 0 is dead but still in the list, so it is used again before the list grows.
    EXPECT_EQ(ParticleEmitter_Create(ps), 0);
    ParticleEmitter_DestroyAll(ps);
    EXPECT_EQ(g_ParticleEmitterCount, before);
    EXPECT_FALSE(ParticleEmitter_Exists(ps, 1));
    // Destroying the system takes its live emitters off the count.
    ParticleEmitter_Create(ps);
    ParticleSystem_Destroy(ps);
    EXPECT_EQ(g_ParticleEmitterCount, before);
}

TEST_F(ParticleTest, StreamOnADeadEmitterIsStoredButDoesNotRun)
{
    int32_t type;
    NewType(&type);
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t e = ParticleEmitter_Create(ps);
    ParticleEmitter_Destroy(ps, e);
    // A destroyed emitter keeps its slot, so index 0 is still in range: the stream is stored
    // without a message, and the update skips it because the emitter is dead.
    ParticleEmitter_SetStream(ps, e, type, 5);
    EXPECT_EQ(Console(), "");
    EXPECT_EQ(ParticleSystem_Find(ps)->emitters[0].streamNumber, 5);
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), 0);
    ParticleEmitter_SetStream(ps + 1, e, type, 5);
    EXPECT_EQ(Console(), "part_emitter_stream :: particle system does not exist!");
    // Index 3 lies past the end of the emitter list, which is reported, unlike the dead slot
    // above. The system is checked before the emitter, so the two failures have different texts.
    ParticleEmitter_SetStream(ps, 3, type, 5);
    EXPECT_EQ(Console(), "part_emitter_stream :: specified emitter does not exist");
}

TEST_F(ParticleTest, CreationChecksTheSystemTheTypeAndTheCount)
{
    int32_t type;
    NewType(&type);
    const int32_t ps = ParticleSystem_Create(-1, true);
    // A count of zero or less returns quietly here. A negative number has no meaning as a chance
    // in this call, as it has in a burst.
    Particles_Create(ps, 0, 0, type, 0);
    Particles_Create(ps, 0, 0, type, -3);
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), 0);
    EXPECT_EQ(Console(), "");
    Particles_Create(ps + 1, 0, 0, type, 1);
    EXPECT_EQ(Console(), "part_particles_create :: particle system does not exist!");
    Particles_Create(ps, 0, 0, type + 1, 1);
    EXPECT_EQ(Console(), "part_particles_create :: particle type does not exist!");
    // A destroyed type leaves an empty slot, and that is treated the same as an id that was never
    // given out.
    ParticleType_Destroy(type);
    Particles_Create(ps, 0, 0, type, 1);
    EXPECT_EQ(Console(), "part_particles_create :: particle type does not exist!");
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), 0);
}

TEST_F(ParticleTest, ASystemRefusesParticlesBeyondItsLimit)
{
    int32_t type;
    NewType(&type);
    const int32_t ps = ParticleSystem_Create(-1, true);
    // Leaves room for exactly two more particles.
    Particles_Create(ps, 0, 0, type, kParticleSystemMaxParticles - 2);
    // Adding this request to the current count would overflow 32 bits, so the limit has to hold
    // without forming that sum. Two particles fit, the rest are dropped and the full system is
    // reported.
    Particles_Create(ps, 0, 0, type, 0x7FFFFFFF);
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), kParticleSystemMaxParticles);
    EXPECT_NE(Console().find("the particle system is full"), std::string::npos);
    ParticleSystem_ClearParticles(ps);
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), 0);
}

// ---- seeded bursts ----------------------------------------------------------------------------

// The generator's next real in [0, 1).
double R() { return Random_Real(1); }

// A distribution value as the bursts draw it.
float Sample(int32_t distribution)
{
    // An even distribution takes one draw; the others take two for each attempt.
    if (distribution == 0)
        return float(R());
    for (;;) {
        // Rejection sampling of a bell curve cut off at three deviations: t lies in [-3, 3) and is
        // kept with probability exp(-t * t / 2). A draw of 0.75 gives t = 1.5, kept when the next
        // draw is below about 0.32.
        const float t = float((R() - 0.5) * 6);
        // Distribution 1 maps t = 0 to the middle, 0.5, and t = 1.5 to 0.75. Distribution 2 wraps
        // negative t round by 6, so values near 0 land at the two ends: 1.5 gives 0.25 and -1.5
        // gives 0.75.
        if (std::exp(-0.5 * double(t) * double(t)) > R())
            return distribution == 1 ? (t + 3) * 0.16666667f : (t < 0 ? t + 6 : t) * 0.16666667f;
    }
}

struct BurstCase
{
    // Used as the trace label, so a failure inside the loop says which combination broke.
    const char* name;
    int32_t shape, distribution;
};

TEST_F(ParticleTest, BurstsPlaceParticlesByShapeAndDistribution)
{
    const BurstCase cases[] = {
        {"rectangle linear", 0, 0}, {"rectangle gaussian", 0, 1}, {"rectangle inverse", 0, 2},
        {"ellipse linear", 1, 0},   {"ellipse gaussian", 1, 1},   {"ellipse inverse", 1, 2},
        {"diamond linear", 2, 0},   {"diamond gaussian", 2, 1},   {"diamond inverse", 2, 2},
        {"line linear", 3, 0},      {"line gaussian", 3, 1},      {"line inverse", 3, 2},
    };
    // The sides differ, 200 by 40, so swapping the axes or their order in the region call would
    // give wrong positions.
    constexpr float x0 = 100, x1 = 300, y0 = 50, y1 = 90;
    constexpr int kCount = 40;
    int32_t type;
    NewType(&type);
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t ps = ParticleSystem_Create(-1, true);
        const int32_t e = ParticleEmitter_Create(ps);
        ParticleEmitter_SetRegion(ps, e, x0, x1, y0, y1, c.shape, c.distribution);
        // What the generator's draws give: u, v, the inverse distribution's extra pair, the
        // shape's rejection, then the particle's own wiggle seed.
        Random_SetSeed(99);
        std::vector<float> xs, ys;
        std::vector<int32_t> seeds;
        // Repeats until 40 candidates are accepted. A rejected one has used up its draws without
        // adding a particle, and the burst must consume the generator in the same way.
        while (xs.size() < kCount) {
            // Declarators are evaluated from left to right, so u is drawn before v. Splitting or
            // reordering them would shift every later draw.
            float u = Sample(c.distribution), v = Sample(c.distribution);
            if (c.distribution == 2 && c.shape != 3) {
                // With both coordinates inverse, the points would crowd into the corners. One of
                // them, picked by a draw, is replaced with an even value, which spreads them along
                // the edges.
                float& replaced = R() < 0.5 ? u : v;
                replaced = float(R());
            }
            // A circle of radius 0.5 in the unit square, which the scaling below stretches into
            // the ellipse. For u = v = 0.9 the sum is 0.16 + 0.16 = 0.32, above 0.25, so the point
            // is thrown away.
            if (c.shape == 1 && (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f)
                continue;
            // The distances from the centre may add up to 0.5: u = v = 0.8 gives 0.6 and is
            // rejected.
            if (c.shape == 2 && std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f)
                continue;
            // v was drawn all the same and is now overwritten, so a line uses as many draws for
            // its position as an unrejected pair.
            if (c.shape == 3)
                v = u;
            // Scales the unit value to the region: u = 0.25 gives x = 100 + 200 * 0.25 = 150.
            xs.push_back(x0 + (x1 - x0) * u);
            ys.push_back(y0 + (y1 - y0) * v);
            // Drawn last and for accepted points alone, because it belongs to the creation of the
            // particle and not to the choice of its place.
            seeds.push_back(int32_t(Random_Int(100000)));
        }
        // Rewinds the generator, so the burst sees the same numbers the model above has just used.
        Random_SetSeed(99);
        ParticleEmitter_Burst(ps, e, type, kCount);
        ASSERT_EQ(ParticleSystem_GetParticleCount(ps), kCount);
        double meanEdge = 0;
        for (int i = 0; i < kCount; ++i) {
            const CParticle& p = P(ps, size_t(i));
            // Exact equality is intended: the expected value is computed in float by the same
            // expression, so a change in the order of the arithmetic can fail here.
            EXPECT_EQ(p.x, xs[size_t(i)]) << i;
            EXPECT_EQ(p.y, ys[size_t(i)]) << i;
            EXPECT_EQ(p.seed, seeds[size_t(i)]) << i;
            // Back to unit coordinates, so the shape limits can be checked apart from the model;
            // the slightly larger bounds below allow for rounding.
            const double u = (p.x - x0) / (x1 - x0), v = (p.y - y0) / (y1 - y0);
            ASSERT_GE(u, 0);
            ASSERT_LE(u, 1);
            if (c.shape == 1) {
                EXPECT_LE((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5), 0.2500001) << i;
            }
            if (c.shape == 2) {
                EXPECT_LE(std::fabs(u - 0.5) + std::fabs(v - 0.5), 0.5000001) << i;
            }
            if (c.shape == 3) {
                EXPECT_NEAR(v, u, 1e-5) << i;
            }
            meanEdge += std::fabs(u - 0.5);
        }
        meanEdge /= kCount;
        // Gaussian values gather at the middle, inverse ones at the ends (0.25 for even spread).
        if (c.distribution == 1 && c.shape == 3) {
            EXPECT_LT(meanEdge, 0.2);
        }
        if (c.distribution == 2 && c.shape == 3) {
            EXPECT_GT(meanEdge, 0.3);
        }
    }
}

TEST_F(ParticleTest, ANegativeBurstMakesOneParticleWithAChanceOfOneIn)
{
    int32_t type;
    NewType(&type);
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t e = ParticleEmitter_Create(ps);
    int made = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Random_SetSeed(uint32_t(trial));
        // The burst's first draw decides whether it makes a particle, so drawing it here from the
        // same seed predicts the outcome; the seed is then set again for the real call.
        const bool hit = Random_Int(4) == 0;
        Random_SetSeed(uint32_t(trial));
        const int32_t before = ParticleSystem_GetParticleCount(ps);
        ParticleEmitter_Burst(ps, e, type, -4);
        const int32_t after = ParticleSystem_GetParticleCount(ps);
        EXPECT_EQ(after - before, hit ? 1 : 0) << trial;
        made += after - before;
    }
    // About 400 / 4 = 100 hits are expected. The bounds make sure that both outcomes occurred,
    // which the check in each trial cannot show.
    EXPECT_GT(made, 60);
    EXPECT_LT(made, 140);
    // A dead emitter or a bad index bursts nothing.
    ParticleEmitter_Destroy(ps, e);
    ParticleEmitter_Burst(ps, e, type, 5);
    ParticleEmitter_Burst(ps, 9, type, 5);
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), made);
}

TEST_F(ParticleTest, FixedRangesDrawNoNumbersAndSeededRunsRepeat)
{
    int32_t type;
    CParticleType* t = NewType(&type);
    // Equal ends mean there is nothing to choose, so no number is drawn for the life.
    ParticleType_SetLife(t, 10, 10);
    const int32_t ps = ParticleSystem_Create(-1, true);
    Random_SetSeed(5);
    const int32_t expectedSeed = int32_t(Random_Int(100000));
    Random_SetSeed(5);
    Particles_Create(ps, 1, 2, type, 1);
    EXPECT_EQ(P(ps, 0).seed, expectedSeed) << "only the wiggle seed is drawn";
    EXPECT_EQ(P(ps, 0).life, 10);

    // Ranges: speed, direction, orientation, life, colour, size, image, seed in that order.
    ParticleType_SetRange(&t->speed, 1, 3, 0, 0);
    ParticleType_SetRange(&t->direction, 0, 90, 0, 0);
    ParticleType_SetOrientation(t, 10, 20, 0, 0, false);
    ParticleType_SetLife(t, 20, 40);
    ParticleType_SetRange(&t->size, 0.5f, 1.5f, 0, 0);
    t->randomImage = true;
    Random_SetSeed(8);
    // The draws are listed in the order creation makes them. Colour is missing because a single
    // fixed colour needs none, and the image and seed draws follow on the next line.
    const double speed = R(), direction = R(), angle = R(), life = R(), size = R();
    const int32_t image = int32_t(Random_Int(10000)), seed = int32_t(Random_Int(100000));
    Random_SetSeed(8);
    Particles_Create(ps, 0, 0, type, 1);
    const CParticle& p = P(ps, 1);
    EXPECT_EQ(p.speed, float(1 + speed * 2));
    EXPECT_EQ(p.direction, float(direction * 90));
    EXPECT_EQ(p.angle, float(10 + angle * 10));
    // The life is rounded to float and then cut to a whole number of steps, so a result of 27.9
    // would give 27.
    EXPECT_EQ(p.life, int32_t(float(20 + life * 20)));
    EXPECT_EQ(p.size, float(0.5 + size * 1.0));
    EXPECT_EQ(p.imageOffset, image);
    EXPECT_EQ(p.seed, seed);
}

// ---- the update --------------------------------------------------------------------------------

struct StepCase
{
    const char* name;
    // Runs on a newly created type, so whatever a case leaves unset has its default value.
    void (*setUp)(CParticleType* t);
    int steps;
    // Expected state after the given number of updates, for a particle that starts at (100, 100).
    // Direction 90 points up the screen and so lowers y.
    float x, y, speed, direction, size, alpha;
    uint32_t colour;
};

TEST_F(ParticleTest, ParticlesAfterNStepsMatchWorkedValues)
{
    const StepCase cases[] = {
        {"straight up at 2 a step, growing",
         [](CParticleType* t) {
             // Three moves of 2 upwards give y = 100 - 6 = 94, and the size grows to 1 + 3 * 0.25
             // = 1.75.
             ParticleType_SetRange(&t->speed, 2, 2, 0, 0);
             ParticleType_SetRange(&t->direction, 90, 90, 0, 0);
             ParticleType_SetRange(&t->size, 1, 1, 0.25f, 0);
         },
         3, 100, 94, 2, 90, 1.75f, 1, 0xFFFFFF},
        {"gravity turns the motion to 45 degrees",
         [](CParticleType* t) {
             // Motion (2, 0) plus gravity of 2 upwards gives length sqrt(8) = 2.828 at 45 degrees.
             // The position is already (102, 98) after one step, so gravity is added before the
             // move.
             ParticleType_SetRange(&t->speed, 2, 2, 0, 0);
             ParticleType_SetGravity(t, 2, 90);
         },
         1, 102, 98, 2.8284271f, 45, 1, 1, 0xFFFFFF},
        {"speed and direction increments, speed floored at 0",
         [](CParticleType* t) {
             // Increments come before the move: step one goes 0.5 at direction 90, which gives y =
             // 99.5. From step two the speed is 0, yet the direction still turns on to 270. The
             // size, 0.1 - 0.5, is held at 0 as well.
             ParticleType_SetRange(&t->speed, 1, 1, -0.5f, 0);
             ParticleType_SetRange(&t->direction, 0, 0, 90, 0);
             ParticleType_SetRange(&t->size, 0.1f, 0.1f, -0.5f, 0);
         },
         3, 100, 99.5f, 0, 270, 0, 1, 0xFFFFFF},
        {"two colours blend over the life",
         [](CParticleType* t) {
             // Age 5 of 10 is halfway, so red and blue each come to 127.5, rounded to 0x80.
             const int32_t words[2] = {0x0000FF, 0xFF0000};
             ParticleType_SetColours(t, 1, words, 2);
             ParticleType_SetLife(t, 10, 10);
         },
         5, 100, 100, 0, 0, 1, 1, 0x800080},
        {"three colours: the second half blends the last two",
         [](CParticleType* t) {
             // Age 6 of 8 is 0.75 of the life, which is halfway through the second half: equal
             // parts of the second and third colours.
             const int32_t words[3] = {0x0000FF, 0x00FF00, 0xFF0000};
             ParticleType_SetColours(t, 2, words, 3);
             ParticleType_SetLife(t, 8, 8);
         },
         6, 100, 100, 0, 0, 1, 1, 0x808000},
        {"alpha 1, 0.5, 0 at age 2 of 10",
         [](CParticleType* t) {
             // Age 2 of 10 is 0.4 of the first half: 1 - 0.5 * 0.4 = 0.8.
             ParticleType_SetAlpha3(t, 1, 0.5f, 0);
             ParticleType_SetLife(t, 10, 10);
         },
         2, 100, 100, 0, 0, 1, 0.8f, 0xFFFFFF},
        {"alpha 1, 0.5, 0 at age 7 of 10",
         [](CParticleType* t) {
             // Age 7 of 10 is 0.4 of the second half: 0.5 - 0.5 * 0.4 = 0.3.
             ParticleType_SetAlpha3(t, 1, 0.5f, 0);
             ParticleType_SetLife(t, 10, 10);
         },
         7, 100, 100, 0, 0, 1, 0.3f, 0xFFFFFF},
        {"a speed wiggle changes the move, not the speed",
         [](CParticleType* t) { ParticleType_SetRange(&t->speed, 2, 2, 0, 1); }, 1, 101.2f, 100, 2, 0, 1, 1, 0xFFFFFF},
        {"a direction wiggle bends the move",
         [](CParticleType* t) {
             ParticleType_SetRange(&t->speed, 2, 2, 0, 0);
             // At age 1 the phase is 1 / 6, and the expected offset is 100 * (1 / 6 - 1) = -83.33
             // degrees. It bends this move alone; the stored direction stays 0.
             ParticleType_SetRange(&t->direction, 0, 0, 0, 100);
         },
         1, 100 + 2 * std::cos(-83.333333f * 3.14159265f / 180), 100 - 2 * std::sin(-83.333333f * 3.14159265f / 180), 2,
         0, 1, 1, 0xFFFFFF},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are emptied for each case, so no type settings or particles carry over.
        ParticleType_DestroyAll();
        ParticleSystem_DestroyAll();
        int32_t type;
        c.setUp(NewType(&type));
        const int32_t ps = ParticleSystem_Create(-1, true);
        Particles_Create(ps, 100, 100, type, 1);
        // A seed of 0 puts every wiggle at a known phase: the move uses (age mod 24) / 6 for
        // the direction and (age mod 20) / 5 for the speed.
        ParticleSystem_Find(ps)->particles[0].seed = 0;
        for (int i = 0; i < c.steps; ++i)
            ParticleSystem_Update(ps);
        ASSERT_EQ(ParticleSystem_GetParticleCount(ps), 1);
        const CParticle& p = P(ps, 0);
        EXPECT_NEAR(p.x, c.x, 1e-4);
        EXPECT_NEAR(p.y, c.y, 1e-4);
        EXPECT_NEAR(p.speed, c.speed, 1e-5);
        EXPECT_NEAR(p.direction, c.direction, 1e-4);
        EXPECT_NEAR(p.size, c.size, 1e-6);
        EXPECT_NEAR(p.alpha, c.alpha, 1e-6);
        EXPECT_EQ(p.colour, c.colour) << std::hex << p.colour;
        EXPECT_EQ(p.age, c.steps);
    }
}

TEST_F(ParticleTest, RandomColourModesPickTheirChannelsInOrder)
{
    int32_t type;
    CParticleType* t = NewType(&type);
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t rgb[6] = {10, 20, 100, 100, 200, 300};
    ParticleType_SetColours(t, 3, rgb, 6);
    Random_SetSeed(3);
    // Two draws, red then blue. The wiggle seed is drawn after the colour and so does not disturb
    // them.
    const double red = R(), blue = R();
    Random_SetSeed(3);
    Particles_Create(ps, 0, 0, type, 1);
    // Green has an empty range (no draw); blue's maximum lies outside a channel and is held to 255.
    const uint32_t r = uint32_t(int32_t(float(10 + red * 10)));
    const uint32_t b = std::min(255u, uint32_t(int32_t(float(200 + blue * 100))));
    // Red sits in the lowest byte, green in the next and blue above them.
    EXPECT_EQ(P(ps, 0).colour, b << 16 | 100u << 8 | r);

    const int32_t mix[2] = {0x0000FF, 0xFF0000};
    ParticleType_SetColours(t, 5, mix, 2);
    Random_SetSeed(4);
    // Mode 5 takes a single draw as the blend amount between the two colours, so the result lies
    // on the line between them.
    const float amount = float(R());
    Random_SetSeed(4);
    Particles_Create(ps, 0, 0, type, 1);
    EXPECT_EQ(P(ps, 1).colour, Colour_Merge(0x0000FF, 0xFF0000, amount));
    // Random colours stay as they started.
    ParticleSystem_Update(ps);
    EXPECT_EQ(P(ps, 1).colour, Colour_Merge(0x0000FF, 0xFF0000, amount));
}

TEST_F(ParticleTest, LifeDeathAndSpawnsOverSteps)
{
    int32_t shortLived, child, stepper;
    // This pointer is used again after two more types are created, so the test depends on type
    // records keeping their address while the table grows.
    CParticleType* a = NewType(&shortLived);
    NewType(&child);
    CParticleType* s = NewType(&stepper);
    ParticleType_SetLife(a, 1, 1);
    // The speed would carry a moving particle to x = 12; children found at x = 7 show that the
    // parents died before any move.
    ParticleType_SetRange(&a->speed, 5, 5, 0, 0);
    a->deathNumber = 3;
    a->deathType = child;
    const int32_t ps = ParticleSystem_Create(-1, true);
    Particles_Create(ps, 7, 8, shortLived, 2);
    ParticleSystem_Update(ps);
    // The two die at their first update without moving; six children appear where they died.
    ASSERT_EQ(ParticleSystem_GetParticleCount(ps), 6);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(P(ps, i).type, child);
        EXPECT_EQ(P(ps, i).x, 7.0f);
        EXPECT_EQ(P(ps, i).age, 1) << "children made in the pass are aged by it";
    }
    ParticleSystem_ClearParticles(ps);

    // Step number -1: one particle every step.
    s->stepNumber = -1;
    s->stepType = child;
    Particles_Create(ps, 0, 0, stepper, 1);
    for (int i = 0; i < 4; ++i)
        ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), 5);

    // A type that spawns itself is an error at the first update; the system stays whole.
    s->stepType = stepper;
    ErrorCaptureScope capture;
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), 5);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(P(ps, i).alive);
}

TEST_F(ParticleTest, DeathNumberMinusFourSpawnsAboutOneInFour)
{
    int32_t dying, child;
    CParticleType* t = NewType(&dying);
    NewType(&child);
    ParticleType_SetLife(t, 1, 1);
    t->deathNumber = -4;
    t->deathType = child;
    const int32_t ps = ParticleSystem_Create(-1, true);
    Particles_Create(ps, 0, 0, dying, 800);
    ParticleSystem_Update(ps);
    const int32_t made = ParticleSystem_GetParticleCount(ps);
    // The 800 dead are removed, so the count is the children alone: about 800 / 4 = 200. The
    // fixture's fixed seed makes the result the same on every run.
    EXPECT_GT(made, 140);
    EXPECT_LT(made, 260);
}

TEST_F(ParticleTest, StreamsRunAfterAgeingAndSystemsUpdateOnlyWhenAutomatic)
{
    int32_t type;
    CParticleType* t = NewType(&type);
    ParticleType_SetLife(t, 2, 2);
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t manual = ParticleSystem_Create(-1, true);
    for (int32_t system : {ps, manual}) {
        const int32_t e = ParticleEmitter_Create(system);
        ParticleEmitter_SetRegion(system, e, 0, 10, 0, 10, 0, 0);
        ParticleEmitter_SetStream(system, e, type, 3);
    }
    ParticleSystem_SetAutomaticUpdate(manual, false);
    // With a life of 2, the third update removes the first three and then streams three more, so
    // the count settles at 6. Streaming before ageing would give other numbers.
    const int counts[] = {3, 6, 6, 6};
    for (int expected : counts) {
        ParticleSystem_UpdateAll();
        EXPECT_EQ(ParticleSystem_GetParticleCount(ps), expected);
    }
    EXPECT_EQ(ParticleSystem_GetParticleCount(manual), 0);
    // Particles of a destroyed type age and die but neither move nor change.
    ParticleType_Destroy(type);
    ParticleSystem_Update(ps);
    // Of the six particles, the three older ones reach their life of 2 and die. The stream adds
    // none, because its type no longer exists.
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), 3);
    EXPECT_NE(Console().find("particle type does not exist!"), std::string::npos);
}

TEST_F(ParticleTest, SystemClearRestoresDefaults)
{
    int32_t type;
    NewType(&type);
    const int32_t ps = ParticleSystem_Create(-1, true);
    // Each setting is moved off its default first, so the checks after the clear cannot pass by
    // accident.
    ParticleSystem_SetDrawOrder(ps, false);
    ParticleSystem_SetPosition(ps, 4, 5);
    ParticleSystem_SetAutomaticDraw(ps, false);
    ParticleSystem_SetDepth(ps, 30);
    ParticleEmitter_Create(ps);
    Particles_Create(ps, 0, 0, type, 3);
    ParticleSystem_Clear(ps, true);
    const CParticleSystem* s = ParticleSystem_Find(ps);
    EXPECT_TRUE(s->oldToNew);
    EXPECT_EQ(s->x, 0.0f);
    EXPECT_EQ(s->depth, 0.0f);
    EXPECT_TRUE(s->automaticDraw);
    EXPECT_TRUE(s->emitters.empty());
    EXPECT_EQ(ParticleSystem_GetParticleCount(ps), 0);
}

} // namespace
