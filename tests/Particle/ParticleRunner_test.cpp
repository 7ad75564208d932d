// The runner's own start-up and frames with particles: a written version-2 game whose room
// creation code (a compiled function bound through the link record) calls the particle built-ins
// by name. The start-up step makes the shape textures, the game step streams particles, and a
// system on the middle layer of three draws between the layers around it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Texture.h"
#include "Particle/Particle_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Entry.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Object/Object_Events.h"
#include "Runner/Runner_Link.h"
#include "support/ChildRun.h"
#include "support/RunnerGame.h"
#include "support/DataFileWriter.h"

namespace {

enum Builtin
{
    kCreateLayer,
    kTypeCreate,
    kTypeShape,
    kTypeSize,
    kTypeLife,
    kCreateColour,
    kCount,
    kSystemCreate,
    kAutomaticDraw,
    kEmitterCreate,
    kEmitterRegion,
    kEmitterStream,
    kBuiltinCount
};
NameRef s_builtins[kBuiltinCount] = {
    {"part_system_create_layer", 0}, {"part_type_create", 0},    {"part_type_shape", 0},
    {"part_type_size", 0},           {"part_type_life", 0},      {"part_particles_create_colour", 0},
    {"part_particles_count", 0},     {"part_system_create", 0},  {"part_system_automatic_draw", 0},
    {"part_emitter_create", 0},      {"part_emitter_region", 0}, {"part_emitter_stream", 0}};
NameRef* s_builtinRefs[kBuiltinCount + 1] = {};
NameRef s_codeRef = {"gml_RoomCC_rm_0_Create", 100000};

double s_streamSystem = -1;
int s_frames = 0;

// Calls a built-in by its bound index with real or text arguments.
double Call(Builtin fn, std::vector<RValue> args) { return RunnerGame_CallBuiltin(s_builtins[fn], std::move(args)); }
RValue N(double x) { return RValue_MakeReal(x); }
RValue T(const char* text)
{
    RValue value;
    RValue_InitString(&value, text);
    value.flags = 0;
    return value;
}

// The room's creation code: a red 16 x 16 square on the middle layer (an older game: in a system
// drawn by depth), and a stream of two particles a step in a system that is not drawn.
RValue* RoomCreation(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    const double mid = g_Version2Runtime ? Call(kCreateLayer, {T("mid")}) : Call(kSystemCreate, {});
    const double type = Call(kTypeCreate, {});
    Call(kTypeShape, {N(type), N(2)});
    Call(kTypeSize, {N(type), N(0.25), N(0.25), N(0), N(0)});
    Call(kTypeLife, {N(type), N(1000), N(1000)});
    Call(kCreateColour, {N(mid), N(32), N(24), N(type), N(0x0000FF), N(1)});
    s_streamSystem = Call(kSystemCreate, {});
    Call(kAutomaticDraw, {N(s_streamSystem), N(0)});
    const double e = Call(kEmitterCreate, {N(s_streamSystem)});
    Call(kEmitterRegion, {N(s_streamSystem), N(e), N(0), N(10), N(0), N(10), N(0), N(0)});
    Call(kEmitterStream, {N(s_streamSystem), N(e), N(type), N(2)});
    std::fprintf(stderr, "CREATED mid=%g\n", mid);
    return result;
}
CodeTableEntry s_codeTable[] = {{"gml_RoomCC_rm_0_Create", RoomCreation, &s_codeRef}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    return RunnerGame_FillRecord(record, s_builtins, s_builtinRefs, kBuiltinCount, s_codeTable, 1);
}

void ReportPixel(const char* name, int x, int y)
{
    const uint32_t p = GR_GetPixel(x, y);
    std::fprintf(stderr, "%s %u,%u,%u\n", name, p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
}

// Three frames, then what the third one drew and how many particles the stream made.
void Frame()
{
    DoAStep();
    if (++s_frames < 3)
        return;
    std::fprintf(stderr, "STREAM count=%g\n", Call(kCount, {N(s_streamSystem)}));
    std::fprintf(stderr, "TEXTURES %d\n", Particles_GetShapeTexture(2) != nullptr ? 1 : 0);
    ReportPixel("INSIDE", 32, 24);
    ReportPixel("OUTSIDE", 5, 5);
    g_RoomChangeCode = kRoomChangeGameEnd;
}

class ParticleRunnerTest : public ScratchFolderTest
{
protected:
    // Back: an opaque blue fill at depth 200; "Mid" at 100 (the particles); front: a half green
    // fill at depth 0. An older game's room has no layers.
    std::string WriteGame(uint32_t majorVersion = 2)
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.version = 15;
        header.windowWidth = 64;
        header.windowHeight = 48;
        header.gameSpeed = 30;
        header.majorVersion = majorVersion;
        writer.Header(header);
        writer.OptionsNew(0x10, 0x123456, 0, 0, 0, {});
        TestRoom room;
        room.width = 64;
        room.height = 48;
        room.creationCode = 0;
        room.format = 2; // with layers
        TestLayer back{.name = "Back", .id = 1, .kind = 1, .depth = 200, .colour = 0xFFFF0000u};
        TestLayer mid{.name = "Mid", .id = 2, .kind = 2, .depth = 100};
        TestLayer front{.name = "Front", .id = 3, .kind = 1, .depth = 0, .colour = 0x8000FF00u};
        if (majorVersion > 1)
            room.layers = {back, mid, front};
        else
            room.format = 0;
        writer.Rooms({room});
        return SaveDataFile(writer, m_folder);
    }

    // Runner_Main owns the process: it runs in a forked child, whose output is kept in files.
    using Run = ChildRunnerRun;
    Run RunGame(const std::string& file)
    {
        return RunRunnerInChild(m_folder, file, [] {
            Link_SetFiller(FillRecord);
            Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }
};

TEST_F(ParticleRunnerTest, TheRunnerStreamsAndDrawsParticlesBetweenLayers)
{
    const Run run = RunGame(WriteGame());
    const std::string &e = run.err, &l = run.log;
    EXPECT_EQ(run.exitCode, 0) << e << l;
    EXPECT_NE(l.find("Part Create Textures\n"), std::string::npos) << l;
    EXPECT_EQ(l.find("Part Create Textures: not part of this build"), std::string::npos) << l;
    EXPECT_NE(e.find("CREATED mid=0\n"), std::string::npos) << e << l;
    EXPECT_NE(e.find("TEXTURES 1\n"), std::string::npos) << e;
    // Three steps of a stream of two, none dead yet.
    EXPECT_NE(e.find("STREAM count=6\n"), std::string::npos) << e;
    // Red over the blue back, under the half green front; elsewhere only blue and green.
    EXPECT_NE(e.find("INSIDE 127,128,0\n"), std::string::npos) << e;
    EXPECT_NE(e.find("OUTSIDE 0,128,127\n"), std::string::npos) << e;
}

// An older game has no layers: the room is cleared to its colour and the system drawn by depth.
TEST_F(ParticleRunnerTest, AnOlderGameDrawsItsSystemsByDepth)
{
    const Run run = RunGame(WriteGame(1));
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.err.find("STREAM count=6\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("INSIDE 255,0,0\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("OUTSIDE 48,32,16\n"), std::string::npos) << run.err;
}

} // namespace
