// The runner's own start-up and game steps with a physics room: a written older game (steps paced
// by the room speed, ten game steps a frame) whose room has a physics world from its settings.
// Objects with physics settings get their bodies when the room starts; the room's creation code
// (a compiled function bound through the link record) calls the physics built-ins by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Code/Code_Call.h"
#include "Code/RValue.h"
#include "Code/Variable_BuiltIn.h"
#include "Graphics/Graphics_Texture.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Physics/Physics_Particles.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Entry.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "support/ChildRun.h"
#include "support/RunnerGame.h"
#include "support/DataFileWriter.h"

namespace {

enum Builtin
{
    kFixtureCreate,
    kSetBox,
    kSetDensity,
    kBind,
    kBindExt,
    kJointDistance,
    kJointRope,
    kJointRevolute,
    kGroupBegin,
    kGroupBox,
    kGroupEnd,
    kParticleCount,
    kSetRadius,
    kGroupCount,
    kWorldDrawDebug,
    kParticleCreate,
    kParticleDrawBuiltin,
    kBuiltinCount
};
NameRef s_builtins[kBuiltinCount] = {
    {"physics_fixture_create", 0},      {"physics_fixture_set_box_shape", 0}, {"physics_fixture_set_density", 0},
    {"physics_fixture_bind", 0},        {"physics_fixture_bind_ext", 0},      {"physics_joint_distance_create", 0},
    {"physics_joint_rope_create", 0},   {"physics_joint_revolute_create", 0}, {"physics_particle_group_begin", 0},
    {"physics_particle_group_box", 0},  {"physics_particle_group_end", 0},    {"physics_particle_count", 0},
    {"physics_particle_set_radius", 0}, {"physics_particle_group_count", 0},  {"physics_world_draw_debug", 0},
    {"physics_particle_create", 0},     {"physics_particle_draw", 0}};
NameRef* s_builtinRefs[kBuiltinCount + 1] = {};
NameRef s_codeRefs[3] = {{"gml_RoomCC_rm_0_Create", 100000},
                         {"gml_Object_obj_box_Collision_0", 100001},
                         {"gml_Object_obj_plain_Draw_0", 100002}};

enum Scenario
{
    kFalling,
    kJoints,
    kParticles,
    kDebugDraw,
    kParticleDraw
};
double s_debugFlags = 0;
Scenario s_scenario = kFalling;
int s_frames = 0;

double Call(Builtin fn, std::vector<double> args)
{
    std::vector<RValue> values;
    for (double a : args)
        values.push_back(RValue_MakeReal(a));
    std::vector<RValue*> pointers;
    for (RValue& v : values)
        pointers.push_back(&v);
    RValue result = RValue_MakeUndefined();
    VM_CallBuiltinByIndex(nullptr, nullptr, &result, static_cast<int32_t>(values.size()), s_builtins[fn].id,
                          pointers.data());
    const double value = result.Kind() == VALUE_REAL ? result.real : -999;
    RValue_Free(&result);
    return value;
}

double Variable(CInstance* instance, const char* name, int32_t index = -2147483647 - 1)
{
    RValue out = RValue_MakeUndefined();
    Variable_GetBuiltin(instance, BuiltinVar_FindByName(name), index, &out);
    const double value = out.Kind() == VALUE_REAL ? out.real : -999;
    RValue_Free(&out);
    return value;
}

CInstance* ById(int32_t id) { return Instance_FindById(id); }

// Joints: a distance joint, a rope and a revolute joint, each between a static and a dynamic box.
// Particles: a closed box of four static fixtures on one instance, and a group thrown inside it.
RValue* RoomCreation(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    if (s_scenario == kJoints) {
        const double f = Call(kFixtureCreate, {});
        Call(kSetBox, {f, 8, 8});
        for (double id : {100011, 100013, 100015})
            Call(kBind, {f, id});
        Call(kSetDensity, {f, 1});
        for (double id : {100012, 100014, 100016})
            Call(kBind, {f, id});
        const double d = Call(kJointDistance, {100011, 100012, 100, 100, 200, 100, 0});
        const double r = Call(kJointRope, {100013, 100014, 300, 100, 400, 100, 100, 0});
        const double v = Call(kJointRevolute, {100015, 100016, 500, 100, 0, 0, 0, 0, 0, 0, 0});
        std::fprintf(stderr, "JOINTS %g %g %g\n", d, r, v);
    } else if (s_scenario == kParticleDraw) {
        Call(kParticleCreate, {0, 20, 20, 0, 0, 0x0000FF, 1, 1});
        Call(kParticleCreate, {0, 40, 20, 0, 0, 0x00FF00, 1, 2});
    } else if (s_scenario == kParticles) {
        const double floor = Call(kFixtureCreate, {});
        Call(kSetBox, {floor, 100, 5});
        Call(kBindExt, {floor, 100021, 0, 100});
        Call(kBindExt, {floor, 100021, 0, -100});
        const double wall = Call(kFixtureCreate, {});
        Call(kSetBox, {wall, 5, 100});
        Call(kBindExt, {wall, 100021, -100, 0});
        Call(kBindExt, {wall, 100021, 100, 0});
        Call(kSetRadius, {2});
        // Thrown right and up at 400 and 300 pixels a second.
        Call(kGroupBegin, {0, 0, 320, 240, 0, 400, -300, 0, 0xFF8000, 1, 1, 1});
        Call(kGroupBox, {40, 40});
        const double group = Call(kGroupEnd, {});
        std::fprintf(stderr, "GROUP %g count=%g particles=%g\n", group, Call(kGroupCount, {group}),
                     Call(kParticleCount, {}));
    }
    return result;
}

bool s_hitReported = false;
RValue* BoxHitsFloor(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
{
    if (!s_hitReported) {
        s_hitReported = true;
        std::fprintf(stderr, "HIT self=%d other=%d points=%g normal=%g,%g\n", self->m_objectIndex, other->m_objectIndex,
                     Variable(self, "phy_collision_points"), Variable(self, "phy_col_normal_x", 0),
                     Variable(self, "phy_col_normal_y", 0));
    }
    return result;
}

RValue* DrawWorld(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    if (s_scenario == kParticleDraw)
        Call(kParticleDrawBuiltin, {0, 1, 0, 0}); // category 1 only, with the 4 x 4 white sprite
    else
        Call(kWorldDrawDebug, {s_debugFlags});
    return result;
}

CodeTableEntry s_codeTable[] = {{"gml_RoomCC_rm_0_Create", RoomCreation, &s_codeRefs[0]},
                                {"gml_Object_obj_box_Collision_0", BoxHitsFloor, &s_codeRefs[1]},
                                {"gml_Object_obj_plain_Draw_0", DrawWorld, &s_codeRefs[2]}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    return RunnerGame_FillRecord(record, s_builtins, s_builtinRefs, kBuiltinCount, s_codeTable, 3);
}

float Distance(CInstance* a, CInstance* b) { return std::hypot(a->m_x - b->m_x, a->m_y - b->m_y); }

float s_worstDistance = 0, s_worstRope = 0, s_worstRevolute = 0;
int s_escaped = 0;

// Ten game steps a frame; what the scenario watches is written to standard error.
void Frame()
{
    for (int step = 0; step < 10; ++step) {
        DoAStep();
        if (s_scenario == kJoints) {
            s_worstDistance = std::fmax(s_worstDistance, std::fabs(Distance(ById(100011), ById(100012)) - 100));
            s_worstRope = std::fmax(s_worstRope, Distance(ById(100013), ById(100014)) - 100);
            s_worstRevolute = std::fmax(s_worstRevolute, std::fabs(Distance(ById(100015), ById(100016)) - 60));
        } else if (s_scenario == kParticles) {
            const CPhysicsParticles* particles = g_CurrentRoom->m_physicsWorld->Particles();
            const float s = g_CurrentRoom->m_physicsWorld->m_scale;
            for (const b2Vec2& p : particles->m_position) {
                const float x = p.x / s, y = p.y / s;
                if (!(x > 224.95f && x < 415.05f && y > 144.95f && y < 335.05f)) {
                    if (s_escaped == 0)
                        std::fprintf(stderr, "ESCAPE frame=%d step=%d at %g,%g\n", s_frames, step, x, y);
                    ++s_escaped;
                }
            }
        }
    }
    if (s_scenario == kDebugDraw || s_scenario == kParticleDraw) {
        const bool particles = s_scenario == kParticleDraw;
        const uint32_t inside = GR_GetPixel(particles ? 20 : 10, particles ? 20 : 40);
        const uint32_t outside = GR_GetPixel(particles ? 40 : 10, particles ? 20 : 10);
        std::fprintf(stderr, "PIXELS inside=%u,%u,%u outside=%u,%u,%u\n", inside & 0xFF, (inside >> 8) & 0xFF,
                     (inside >> 16) & 0xFF, outside & 0xFF, (outside >> 8) & 0xFF, (outside >> 16) & 0xFF);
        g_RoomChangeCode = kRoomChangeGameEnd;
        return;
    }
    if (++s_frames < 100)
        return;
    if (s_scenario == kFalling) {
        for (int32_t id : {100002, 100003}) {
            CInstance* instance = ById(id);
            std::fprintf(stderr, "REST %d x=%.2f y=%.2f pos_y=%.2f speed=%.3f mass=%.3f\n", id, instance->m_x,
                         instance->m_y, Variable(instance, "phy_position_y"), Variable(instance, "phy_speed"),
                         Variable(instance, "phy_mass"));
        }
    } else if (s_scenario == kJoints) {
        std::fprintf(stderr, "WORST distance=%.3f rope=%.3f revolute=%.3f bob_y=%.1f\n", s_worstDistance, s_worstRope,
                     s_worstRevolute, ById(100012)->m_y);
    } else {
        const CPhysicsParticles* particles = g_CurrentRoom->m_physicsWorld->Particles();
        const float s = g_CurrentRoom->m_physicsWorld->m_scale;
        float sumY = 0, fastest = 0;
        for (int32_t i = 0; i < particles->Count(); ++i) {
            sumY += particles->m_position[i].y / s;
            fastest = std::fmax(fastest, particles->m_velocity[i].Length() / s);
        }
        std::fprintf(stderr, "SETTLED count=%d escaped=%d mean_y=%.1f fastest=%.1f\n", particles->Count(), s_escaped,
                     sumY / static_cast<float>(particles->Count()), fastest);
    }
    g_RoomChangeCode = kRoomChangeGameEnd;
}

class PhysicsRunnerTest : public ScratchFolderTest
{
protected:
    static TestObject PhysicsObject(const char* name, float density, int32_t shape,
                                    std::vector<std::pair<float, float>> points)
    {
        TestObject object;
        object.name = name;
        object.sprite = 0;
        object.usesPhysics = 1;
        object.density = density;
        object.restitution = 0;
        object.friction = 0.5f;
        object.linearDamping = 0;
        object.angularDamping = 0;
        object.shape = shape;
        object.points = std::move(points);
        return object;
    }

    // A floor 200 x 20 at (100, 400); a 16 x 16 box above it (colliding with the floor) and a
    // ball of radius 8 whose circle lies 8 pixels right of and below its origin.
    std::string WriteGame(Scenario scenario)
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.windowWidth = 64;
        header.windowHeight = 48;
        header.majorVersion = 1;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        // A 4 x 4 white sprite with its origin in the middle.
        std::vector<uint8_t> image = {'R', 'A', 'W', ' ', 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
        image.resize(image.size() + 4 * 4 * 4, 0xFF);
        writer.TexturePages({image}, false);
        TestSprite sprite;
        sprite.width = sprite.height = 4;
        sprite.bboxRight = sprite.bboxBottom = 3;
        sprite.originX = sprite.originY = 2;
        sprite.frames = {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}};
        writer.Sprites({sprite}, false);
        TestObject floor = PhysicsObject("obj_floor", 0, 1, {{0, 0}, {200, 0}, {200, 20}, {0, 20}});
        TestObject box = PhysicsObject("obj_box", 1, 1, {{0, 0}, {16, 0}, {16, 16}, {0, 16}});
        box.events = {{4, 0, 1}};
        TestObject ball = PhysicsObject("obj_ball", 1, 0, {{8, 8}, {8, 0}});
        ball.events = {{4, 0, -1}}; // without a collision event with the floor it would pass through
        TestObject plain;
        plain.name = "obj_plain";
        if (scenario == kDebugDraw || scenario == kParticleDraw)
            plain.events = {{8, 0, 2}};
        writer.Objects({floor, box, ball, plain}, header.version);
        TestRoom room;
        room.speed = 60;
        room.creationCode = 0;
        room.physics = 1;
        room.gravityY = 10;
        room.pixelsToMetres = 0.1f;
        if (scenario == kFalling) {
            room.instances = {{100, 400, 0, 100001}, {192, 100, 1, 100002}, {250, 150, 2, 100003}};
        } else if (scenario == kJoints) {
            room.instances = {{100, 100, 3, 100011}, {200, 100, 3, 100012}, {300, 100, 3, 100013},
                              {400, 100, 3, 100014}, {500, 100, 3, 100015}, {560, 100, 3, 100016}};
        } else if (scenario == kParticles) {
            room.instances = {{320, 240, 3, 100021}};
        } else {
            // The static floor covers the window's lower half; the drawing instance sits above.
            room.width = 64;
            room.height = 48;
            room.colour = 0x000000;
            room.instances = {{0, 30, 0, 100031}, {5, 5, 3, 100032}};
            if (scenario == kParticleDraw) {
                room.gravityY = 0;
                room.instances = {{5, 5, 3, 100032}};
            }
        }
        writer.Rooms({room});
        return SaveDataFile(writer, m_folder);
    }

    using Run = ChildRunnerRun;
    Run RunGame(Scenario scenario, double debugFlags = 0)
    {
        const std::string file = WriteGame(scenario);
        return RunRunnerInChild(m_folder, file, [&] {
            s_scenario = scenario;
            s_debugFlags = debugFlags;
            Link_SetFiller(FillRecord);
            Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }

    // The number after `key` on the line starting with `line`, or NaN.
    static double Field(const std::string& text, const std::string& line, const std::string& key)
    {
        const size_t at = text.find(line);
        if (at == std::string::npos)
            return std::nan("");
        const size_t end = text.find('\n', at);
        const size_t k = text.find(key, at);
        if (k == std::string::npos || k > end)
            return std::nan("");
        return std::strtod(text.c_str() + k + key.size(), nullptr);
    }
};

// Scale 0.1 metres a pixel, gravity 10: after a thousand steps at 60 a second the box and the
// ball lie on the floor's top at y = 400 (the box's origin 16 above it, the ball's 16 above it
// too: its circle's centre is 8 below its origin and 8 above the floor).
TEST_F(PhysicsRunnerTest, BodiesFromObjectsFallAndRestOnTheFloorWithCollisionEvents)
{
    const Run run = RunGame(kFalling);
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    EXPECT_NEAR(Field(e, "REST 100002", "y="), 384.0, 0.5) << e;
    EXPECT_NEAR(Field(e, "REST 100002", "x="), 192.0, 0.5) << e;
    EXPECT_NEAR(Field(e, "REST 100002", "pos_y="), 384.0, 0.5) << e; // the body origin is the instance's
    EXPECT_NEAR(Field(e, "REST 100002", "speed="), 0.0, 0.01) << e;
    EXPECT_NEAR(Field(e, "REST 100002", "mass="), 2.56, 0.01) << e; // 1.6 m square, density 1
    EXPECT_NEAR(Field(e, "REST 100003", "y="), 384.0, 0.5) << e;
    EXPECT_NEAR(Field(e, "REST 100003", "x="), 250.0, 0.5) << e;
    // The box's collision event with the floor: other is the floor, two contact points, and a
    // normal along the vertical.
    EXPECT_NE(e.find("HIT self=1 other=0 points=2 "), std::string::npos) << e;
    EXPECT_NEAR(std::fabs(Field(e, "HIT", "normal=")), 0.0, 1e-4) << e;
}

TEST_F(PhysicsRunnerTest, JointsHoldTheirBodiesWhileTheySwing)
{
    const Run run = RunGame(kJoints);
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    EXPECT_NE(e.find("JOINTS 1 2 3\n"), std::string::npos) << e;
    EXPECT_LT(Field(e, "WORST", "distance="), 1.0) << e;
    EXPECT_LT(Field(e, "WORST", "rope="), 1.0) << e;
    EXPECT_LT(Field(e, "WORST", "revolute="), 1.0) << e;
}

// A group of particles 80 pixels square thrown at 500 pixels a second inside a closed box of four
// fixtures: over a thousand steps no particle leaves, and the group comes to rest at the bottom.
TEST_F(PhysicsRunnerTest, ParticlesThrownInsideABoxStayInsideAndSettle)
{
    const Run run = RunGame(kParticles);
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    const double count = Field(e, "GROUP 0", "particles=");
    EXPECT_GT(count, 300) << e;
    EXPECT_EQ(Field(e, "GROUP 0", "count="), count) << e;
    EXPECT_EQ(Field(e, "SETTLED", "count="), count) << e;
    EXPECT_EQ(Field(e, "SETTLED", "escaped="), 0) << e;
    EXPECT_GT(Field(e, "SETTLED", "mean_y="), 280) << e;
    EXPECT_LT(Field(e, "SETTLED", "fastest="), 60) << e;
}

// The world's debug drawing in the floor's colour (Box2D's static-body green) with the shape
// flag; the flags without an effect draw nothing.
TEST_F(PhysicsRunnerTest, TheWorldsDebugDrawingDrawsShapesOnlyWhenAskedTo)
{
    const Run shapes = RunGame(kDebugDraw, 1 + 2);
    ASSERT_EQ(shapes.exitCode, 0) << shapes.err << shapes.log;
    EXPECT_NE(shapes.err.find("PIXELS inside=128,230,128 outside=0,0,0\n"), std::string::npos) << shapes.err;
    const Run nothing = RunGame(kDebugDraw, 16 + 32);
    ASSERT_EQ(nothing.exitCode, 0) << nothing.err << nothing.log;
    EXPECT_NE(nothing.err.find("PIXELS inside=0,0,0 outside=0,0,0\n"), std::string::npos) << nothing.err;
}

// Particles drawn with a sprite frame in their own colours, only those of the category asked for.
TEST_F(PhysicsRunnerTest, ParticlesAreDrawnWithASpriteFrameByCategory)
{
    const Run run = RunGame(kParticleDraw);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("PIXELS inside=255,0,0 outside=0,0,0\n"), std::string::npos) << run.err;
}

} // namespace
