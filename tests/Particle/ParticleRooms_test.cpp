// Particle systems on a version-2 game's layers (through the built-ins scripts call): creation on
// a named layer, clearing, depth changes, moving, destruction, and the trip through a room change;
// the built-in table; the legacy effects and their pace.
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "../Function/BuiltinCall.h"
#include "ParticleFixture.h"
#include "Room/Room_Layers.h"
#include "Support/Support_Frame.h"
#include "Support/Support_Clock.h"

namespace {

using namespace builtin_call;

// Calls reach the particle code by built-in name through the function table, as a script's would.
// The fixture owns two rooms: m_room is current in each test by default, and m_next stands ready
// as the target of a room change.
class ParticleBuiltins : public ParticleTest
{
protected:
    void SetUp() override
    {
        // The base set-up sets g_CurrentRoom to null, so it has to run before m_room is made
        // current at the end.
        ParticleTest::SetUp();
        // The function table is emptied before registration, so that a count of its entries covers
        // the particle family alone.
        Function_FreeAll();
        Particle_RegisterBuiltins();
        Layers_InitPools();
        g_LayerTargetRoom = -1;
        g_CurrentRoom = &m_room;
    }
    void TearDown() override
    {
        // Systems go while g_CurrentRoom still points to m_room and the layers holding their
        // elements still exist; then the layers go, and the base tear-down clears the room pointer
        // last.
        ParticleSystem_DestroyAll();
        Room_DestroyAllLayers(&m_room);
        Room_DestroyAllLayers(&m_next);
        Function_FreeAll();
        ParticleTest::TearDown();
    }

    static void Do(const char* name, std::vector<RValue> args)
    {
        // For calls whose answer does not matter. The result is still freed, since an RValue can
        // own memory such as a string.
        RValue result = Call(name, std::move(args));
        RValue_Free(&result);
    }
    // The layer holding the system's element in the current room (null: none).
    CLayer* LayerOf(int32_t system)
    {
        // Stays null for an unknown system or when there is no current room. The search covers
        // g_CurrentRoom alone, so a test that changes rooms has to switch that pointer before it
        // asks.
        CLayer* layer = nullptr;
        const CParticleSystem* ps = ParticleSystem_Find(system);
        if (ps != nullptr && g_CurrentRoom != nullptr)
            Room_FindElementById(g_CurrentRoom, ps->elementId, &layer);
        return layer;
    }

    CRoom m_room;
    CRoom m_next;
};

TEST_F(ParticleBuiltins, TheFamilyIsRegisteredWithItsArgumentCounts)
{
    // An exact total: registering or removing a particle built-in means changing this number too.
    EXPECT_EQ(Function_GetCount(), 61);
    struct Count
    {
        const char* name;
        int32_t arguments;
    };
    for (const Count& c :
         {Count{"part_type_create", 0}, Count{"part_type_colour_rgb", 7}, Count{"part_type_color_hsv", 7},
          Count{"part_type_orientation", 6}, Count{"part_system_create_layer", 2},
          Count{"part_particles_create_color", 6}, Count{"part_emitter_region", 8}, Count{"effect_create_below", 5},
          Count{"effect_clear", 0}}) {
        // No entry in the list expects -9, so a lookup that leaves the output untouched fails the
        // comparison.
        int32_t argumentCount = -9;
        ASSERT_TRUE(Function_GetByIndex(Function_FindBuiltin(c.name), nullptr, nullptr, &argumentCount)) << c.name;
        EXPECT_EQ(argumentCount, c.arguments) << c.name;
    }
    // Too few arguments is a run-time error, before anything is read.
    std::string message;
    // Without an exception the message stays empty and the search for the function's name below
    // fails, so a call that goes through quietly is caught as well.
    try {
        Do("part_particles_create", {Real(0), Real(1)});
    } catch (const ZVKZLException& error) {
        message = error.Message();
    }
    EXPECT_NE(message.find("part_particles_create"), std::string::npos) << message;
}

TEST_F(ParticleBuiltins, ScriptsBuildTypesSystemsAndEmitters)
{
    EXPECT_EQ(CallReal("part_type_exists", {Real(-1)}), 0);
    EXPECT_EQ(CallReal("part_system_exists", {Real(100000)}), 0);
    const double type = CallReal("part_type_create", {});
    Do("part_type_colour2", {Real(type), Real(0x0000FF), Real(0xFF0000)});
    Do("part_type_alpha2", {Real(type), Real(0.2), Real(1)});
    Do("part_type_step", {Real(type), Real(2), Real(7)});
    Do("part_type_blend", {Real(type), Real(1)});
    const CParticleType* t = ParticleType_Find(int32_t(type));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->colourMode, 1);
    EXPECT_EQ(t->colour[1], 0xFF0000);
    // Two alpha values are stored as three, with the mean in the middle: (0.2 + 1) / 2 = 0.6.
    EXPECT_FLOAT_EQ(t->alpha[1], 0.6f);
    EXPECT_EQ(t->stepNumber, 2);
    EXPECT_EQ(t->stepType, 7);
    EXPECT_TRUE(t->additive);
    // Type 7 was never created here. The step number goes back to 0 before part_system_update runs
    // below, so no step spawn asks for the missing type.
    Do("part_type_step", {Real(type), Real(0), Real(0)});

    const double ps = CallReal("part_system_create", {});
    Do("part_particles_create", {Real(ps), Real(1), Real(2), Real(type), Real(0)});
    EXPECT_EQ(Console(), "") << "number 0 makes nothing and says nothing";
    Do("part_particles_create_colour", {Real(ps), Real(1), Real(2), Real(type), Real(0x00FF00), Real(3)});
    EXPECT_EQ(CallReal("part_particles_count", {Real(ps)}), 3);
    EXPECT_EQ(P(int32_t(ps), 2).colour, 0x00FF00u);
    const double e = CallReal("part_emitter_create", {Real(ps)});
    Do("part_emitter_region", {Real(ps), Real(e), Real(0), Real(10), Real(0), Real(10), Real(2), Real(1)});
    Do("part_emitter_burst", {Real(ps), Real(e), Real(type), Real(4)});
    // The burst adds its 4 to the 3 particles already there.
    EXPECT_EQ(CallReal("part_particles_count", {Real(ps)}), 7);
    Do("part_emitter_stream", {Real(ps), Real(e), Real(type), Real(2)});
    Do("part_system_update", {Real(ps)});
    // One update adds the stream's 2 to the 7. None dies, as this type still has its default life
    // of 100 steps.
    EXPECT_EQ(CallReal("part_particles_count", {Real(ps)}), 9);
    // Clearing particles leaves the emitters in place, which the existence check after it shows.
    Do("part_particles_clear", {Real(ps)});
    EXPECT_EQ(CallReal("part_particles_count", {Real(ps)}), 0);
    EXPECT_EQ(CallReal("part_emitter_exists", {Real(ps), Real(e)}), 1);
    Do("part_emitter_destroy", {Real(ps), Real(e)});
    EXPECT_EQ(CallReal("part_emitter_exists", {Real(ps), Real(e)}), 0);
    Do("part_system_destroy", {Real(ps)});
    EXPECT_EQ(CallReal("part_system_exists", {Real(ps)}), 0);
    EXPECT_EQ(CallReal("part_emitter_create", {Real(ps)}), -1);
}

TEST_F(ParticleBuiltins, SystemsLiveOnLayersOfTheRoom)
{
    g_Version2Runtime = true;
    CLayer* back = Room_CreateLayer(&m_room, 100, "Effects");
    CLayer* ground = Room_CreateLayer(&m_room, 0, "Ground");
    ASSERT_NE(back, nullptr);
    // Layer names match without regard to case: "eFFects" finds "Effects", and the system takes
    // that layer's depth of 100.
    const double onName = CallReal("part_system_create_layer", {Str("eFFects")});
    ASSERT_GE(onName, 0);
    EXPECT_EQ(LayerOf(int32_t(onName)), back);
    EXPECT_EQ(ParticleSystem_Find(int32_t(onName))->depth, 100.0f);
    EXPECT_EQ(CallReal("part_system_get_layer", {Real(onName)}), back->id);
    EXPECT_EQ(CallReal("part_system_create_layer", {Str("missing")}), -1);
    EXPECT_EQ(CallReal("part_system_create_layer", {Real(12345)}), -1);
    // The two failed calls answered -1 and must not leave a half-made system in the table.
    EXPECT_EQ(ParticleSystem_Count(), 1);

    // Clearing leaves a system on a layer at depth 0 and moves any other to a dynamic one there.
    const double onGround = CallReal("part_system_create_layer", {Real(ground->id), Real(1)});
    Do("part_system_clear", {Real(onGround)});
    EXPECT_EQ(LayerOf(int32_t(onGround)), ground);
    // The system sits at depth 100, so clearing sends it to depth 0. It gets a dynamic layer of
    // its own there, although "Ground" has the same depth.
    Do("part_system_clear", {Real(onName)});
    CLayer* moved = LayerOf(int32_t(onName));
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->dynamic);
    EXPECT_EQ(moved->depth, 0);

    // A depth change moves the element at the next application of the deferred changes; the
    // dynamic layer it leaves empty goes.
    Do("part_system_depth", {Real(onName), Real(-40)});
    EXPECT_EQ(LayerOf(int32_t(onName)), moved);
    // The id is copied because the layer itself is gone after the pending depths are applied; from
    // then on the test looks it up by id and leaves the old pointer alone.
    const int32_t movedId = moved->id;
    ParticleSystem_ApplyPendingDepths();
    CLayer* deeper = LayerOf(int32_t(onName));
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(deeper->depth, -40);
    EXPECT_EQ(Room_FindLayerById(&m_room, movedId), nullptr);

    // part_system_layer answers -1 even when it moves the system.
    EXPECT_EQ(CallReal("part_system_layer", {Real(onName), Str("effects")}), -1);
    EXPECT_EQ(LayerOf(int32_t(onName)), back);
    EXPECT_EQ(ParticleSystem_Find(int32_t(onName))->depth, 100.0f);

    Do("part_system_destroy", {Real(onName)});
    EXPECT_EQ(back->elementCount, 0);
}

TEST_F(ParticleBuiltins, ARoomChangeCarriesPersistentSystemsByLayerName)
{
    g_Version2Runtime = true;
    Room_CreateLayer(&m_room, 300, "FX");
    // The second argument makes the system persistent. The next one is made without it and does
    // not outlive the detach below.
    const double kept = CallReal("part_system_create_layer", {Str("FX"), Real(1)});
    const double dropped = CallReal("part_system_create_layer", {Str("FX")});
    const double loose = CallReal("part_system_create", {});
    Do("part_system_depth", {Real(loose), Real(25)});
    // The new depth is only pending until this call, so it has to be applied before the detach for
    // the loose system to travel at depth 25.
    ParticleSystem_ApplyPendingDepths();
    ParticleSystem_DetachFromRoom(&m_room);
    EXPECT_FALSE(ParticleSystem_Exists(int32_t(dropped)));
    // A detached system stays in the table with elementId -1 until the next attach places it in a
    // room.
    EXPECT_EQ(ParticleSystem_Find(int32_t(kept))->elementId, -1);

    // The next room has the layer under another case: the system goes there.
    CLayer* fx = Room_CreateLayer(&m_next, 10, "fx");
    g_CurrentRoom = &m_next;
    ParticleSystem_AttachToRoom(&m_next);
    EXPECT_EQ(LayerOf(int32_t(kept)), fx);
    ASSERT_NE(LayerOf(int32_t(loose)), nullptr);
    EXPECT_TRUE(LayerOf(int32_t(loose))->dynamic);
    EXPECT_EQ(LayerOf(int32_t(loose))->depth, 25);

    // Back in a room without it: a layer of that name is made at the system's depth.
    ParticleSystem_DetachFromRoom(&m_next);
    // This removes the first room's "FX" layer, so that the attach below finds no match and has to
    // make one.
    Room_DestroyAllLayers(&m_room);
    g_CurrentRoom = &m_room;
    ParticleSystem_AttachToRoom(&m_room);
    CLayer* made = LayerOf(int32_t(kept));
    ASSERT_NE(made, nullptr);
    // The system remembers the name of the last layer it was on, "fx" from the second room, while
    // its depth is still the 300 of the first: joining the layer at depth 10 did not change it.
    EXPECT_STREQ(made->name, "fx");
    EXPECT_EQ(made->depth, 300);
}

// ---- legacy effects ----

class EffectTest : public ParticleBuiltins
{
protected:
    void TearDown() override
    {
        // The clock and the measured rate are globals that the base tear-down does not reset; a
        // value left here would change the pace of effects in later tests.
        g_GameClock.SetFps(0);
        g_FpsReal = 0;
        ParticleBuiltins::TearDown();
    }
    // Dereferences without a check, so an effect must have been created above before this is
    // called.
    const CParticleSystem& Above() { return *ParticleSystem_Find(Effects_AboveSystem()); }
};

TEST_F(EffectTest, ASmallExplosionAtThirtyStepsASecond)
{
    // With the version-2 flag off, the pace comes from the room's speed; the version-2 test below
    // sets the game clock instead.
    m_room.m_speed = 30;
    Do("effect_create_above", {Real(0), Real(50), Real(60), Real(0), Real(0x0000FF)});
    const CParticleSystem& ps = Above();
    // Twenty particles in the requested colour plus one black cloud, which is spawned last and so
    // has index 20.
    ASSERT_EQ(ps.particles.size(), 21u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(ps.particles[i].colour, 0x0000FFu);
        EXPECT_GE(ps.particles[i].life, 10);
        EXPECT_LE(ps.particles[i].life, 15);
        EXPECT_FLOAT_EQ(ps.particles[i].speed, 2.0f);
    }
    EXPECT_EQ(ps.particles[20].colour, 0u);
    EXPECT_EQ(ps.particles[20].life, 15);
    EXPECT_EQ(Above().depth, -100000.0f);
    // The table was empty before, so one effect creates the whole set of 35 types and not just
    // those it uses.
    EXPECT_EQ(ParticleType_Count(), 35);
    Do("effect_clear", {});
    EXPECT_TRUE(Above().particles.empty());
}

TEST_F(EffectTest, ThePaceFollowsTheGameSpeed)
{
    g_Version2Runtime = true;
    struct Case
    {
        double target, measured;
        int32_t size, cloudLife;
        float speed;
    };
    // s = 1 at 30; at 60 measured 60, s = 0.5; measured 40 (60 / 40 >= 1.2), s = 0.75.
    for (const Case& c :
         {Case{30, 30, 0, 15, 2}, Case{60, 60, 0, 30, 1}, Case{60, 40, 0, 20, 1.5f}, Case{30, 30, 1, 17, 4},
          Case{30, 30, 3, 17, 4}, Case{30, 30, -1, 17, 4}, Case{30, 30, 2, 20, 7}}) {
        g_GameClock.SetFps(c.target);
        g_FpsReal = float(c.measured);
        // Particles of the previous case would otherwise add to the 21 expected below.
        Do("effect_clear", {});
        Do("effect_create_above", {Real(0), Real(0), Real(0), Real(c.size), Real(0xFFFFFF)});
        const CParticleSystem& ps = Above();
        ASSERT_EQ(ps.particles.size(), 21u);
        EXPECT_FLOAT_EQ(ps.particles[0].speed, c.speed) << c.target << " " << c.measured << " " << c.size;
        EXPECT_EQ(ps.particles[20].life, c.cloudLife) << c.target << " " << c.measured << " " << c.size;
    }
    // A version-2 game puts the upper effects at -15000, an older one at -100000.
    EXPECT_EQ(Above().depth, -15000.0f);
}

TEST_F(EffectTest, WeatherNeedsARoomAndTypesComeBackAfterBeingDestroyed)
{
    g_CurrentRoom = nullptr;
    Do("effect_create_below", {Real(10), Real(0), Real(0), Real(2), Real(0xFFFFFF)});
    // The system itself is created even without a room; it just receives no particles.
    EXPECT_TRUE(ParticleSystem_Find(Effects_BelowSystem())->particles.empty());
    g_CurrentRoom = &m_room;
    m_room.m_height = 400;
    Do("effect_create_below", {Real(10), Real(0), Real(0), Real(2), Real(0xFFFFFF)});
    const CParticleSystem& below = *ParticleSystem_Find(Effects_BelowSystem());
    ASSERT_EQ(below.particles.size(), 9u);
    EXPECT_EQ(below.particles[0].life, 80);
    EXPECT_EQ(below.depth, 100000.0f);
    Do("effect_create_above", {Real(12), Real(0), Real(0), Real(0), Real(0)});
    EXPECT_TRUE(Above().particles.empty()) << "kinds outside 0 to 11 do nothing";

    // The effects still hold the ids of their first set here, so the next effect has to notice
    // that those types are gone and build all 35 again.
    ParticleType_DestroyAll();
    Do("effect_create_above", {Real(6), Real(5), Real(5), Real(0), Real(0xFFFFFF)});
    EXPECT_EQ(ParticleType_Count(), 35);
    ASSERT_EQ(Above().particles.size(), 1u);
    EXPECT_FLOAT_EQ(Above().particles[0].size, 0.4f) << "the small star's maximum lies below its minimum";
    // One effect type destroyed by a script: the effects make their types again.
    const int32_t starType = Above().particles[0].type;
    ParticleType_Destroy(starType);
    Do("effect_create_above", {Real(6), Real(5), Real(5), Real(0), Real(0xFFFFFF)});
    EXPECT_EQ(Above().particles.size(), 2u);
    EXPECT_NE(Above().particles[1].type, starType);
    // Losing one type leaves 34 of the old set, and the effects build a full new set of 35 beside
    // them. The freed id goes to the first type of that set, so the new star's id differs from the
    // old one.
    EXPECT_EQ(ParticleType_Count(), 35 + 34);
    EXPECT_EQ(Console().find("does not exist"), std::string::npos);
}

} // namespace
