// instance-stress N FRAMES: the frame cost of many moving, drawn instances through the runner.
//
// Writes a data file (one 1280 x 720 room at speed 0, one object with a 32 x 32 sprite and
// compiled create and step events, N placed instances), starts it through the runner's own
// entry (load, preparation, OpenGL on an offscreen window without vertical sync), runs 30
// warm-up frames and then FRAMES timed frames through the frame loop's own frame, and prints
// mean_frame_us=<value> and peak_rss_kb=<value>.
//
// The create event gives each instance hspeed and vspeed uniform in [-4, 4] from a seeded
// generator; the step event reverses hspeed when x < 0 or x > 1248 and vspeed when y < 0 or
// y > 688; the default draw draws the sprite. After the frames a handful of instances are
// checked against a plain simulation of the same rules; a mismatch fails the program (exit 2),
// so the measured frames are known to do the real work.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/RValue.h"
#include "GameData/GameData_Canvas.h"
#include "Instance/Instance.h"
#include "Run/Run_Entry.h"
#include "Support/Support_Frame.h"
#include "Runner/Runner_Link.h"
#include "support/DataFileWriter.h"

namespace {

constexpr int32_t kRoomWidth = 1280;
constexpr int32_t kRoomHeight = 720;
constexpr int32_t kSpriteSize = 32;
constexpr float kRightEdge = float(kRoomWidth - kSpriteSize);   // 1248
constexpr float kBottomEdge = float(kRoomHeight - kSpriteSize); // 688
constexpr int32_t kWarmUpFrames = 30;
constexpr int32_t kFirstInstanceId = 100001;
constexpr uint64_t kSeed = 0x5EED1234ABCDull;
constexpr int32_t kCheckedInstances = 16;

int32_t s_count = 0;
int32_t s_frames = 0;
double s_meanFrameMicroseconds = 0.0;
bool s_checkPassed = false;
std::string s_checkReport;

// ---- the seeded generator ---------------------------------------------------------------------

uint64_t Mix(uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// Uniform in [0, 1) from stream `stream` at position `n`.
double Uniform(uint64_t stream, uint64_t n)
{
    return double(Mix(kSeed ^ Mix(stream * 0x10001ull + n)) >> 11) * 0x1p-53;
}

double StartHSpeed(int32_t id) { return -4.0 + 8.0 * Uniform(1, uint64_t(id)); }
double StartVSpeed(int32_t id) { return -4.0 + 8.0 * Uniform(2, uint64_t(id)); }
int32_t StartX(int32_t n) { return int32_t(Uniform(3, uint64_t(n)) * (kRightEdge + 1.0)); }
int32_t StartY(int32_t n) { return int32_t(Uniform(4, uint64_t(n)) * (kBottomEdge + 1.0)); }

// ---- the compiled game ------------------------------------------------------------------------

NameRef s_x{"x", -1}, s_y{"y", -1}, s_hspeed{"hspeed", -1}, s_vspeed{"vspeed", -1};
NameRef* s_variables[] = {&s_x, &s_y, &s_hspeed, &s_vspeed, nullptr};
NameRef* s_builtins[] = {nullptr};
constexpr const char* kCreateName = "kzl_Object_obj_sprite_Create_0";
constexpr const char* kStepName = "kzl_Object_obj_sprite_Step_0";
NameRef s_createRef{kCreateName, 100000}, s_stepRef{kStepName, 100001};

double ReadBuiltin(CInstance* self, const NameRef& ref)
{
    RValue out = RValue_MakeUndefined();
    Variable_GetFromObject(self, ref.id, int32_t(0x80000000), &out, false, false);
    const double value = RValue_ToReal(&out);
    RValue_Free(&out);
    return value;
}

void WriteBuiltin(CInstance* self, const NameRef& ref, double value)
{
    const RValue v = RValue_MakeReal(value);
    Variable_SetOnObject(self, ref.id, int32_t(0x80000000), &v);
}

// hspeed = random_range(-4, 4); vspeed = random_range(-4, 4);
RValue* CreateEvent(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    WriteBuiltin(self, s_hspeed, StartHSpeed(self->m_id));
    WriteBuiltin(self, s_vspeed, StartVSpeed(self->m_id));
    return result;
}

// if (x < 0 || x > 1248) hspeed = -hspeed; if (y < 0 || y > 688) vspeed = -vspeed;
RValue* StepEvent(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    const double x = ReadBuiltin(self, s_x);
    if (x < 0.0 || x > double(kRightEdge))
        WriteBuiltin(self, s_hspeed, -ReadBuiltin(self, s_hspeed));
    const double y = ReadBuiltin(self, s_y);
    if (y < 0.0 || y > double(kBottomEdge))
        WriteBuiltin(self, s_vspeed, -ReadBuiltin(self, s_vspeed));
    return result;
}

CodeTableEntry s_codeTable[] = {{kCreateName, CreateEvent, &s_createRef}, {kStepName, StepEvent, &s_stepRef}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    record->globalCount = 0;
    record->instanceCount = 0;
    record->codeCount = 2;
    record->variables = s_variables;
    record->builtins = s_builtins;
    record->codeTable = s_codeTable;
    return record;
}

// ---- the data file ----------------------------------------------------------------------------

std::vector<uint8_t> BuildFile(int32_t count)
{
    // The sprite: a filled square with a darker rim, opaque.
    CCanvas page(64, 64);
    CCanvas sprite(kSpriteSize, kSpriteSize);
    sprite.Rect(0, 0, kSpriteSize, kSpriteSize, Rgba(40, 90, 200));
    sprite.Rect(3, 3, kSpriteSize - 3, kSpriteSize - 3, Rgba(120, 180, 255));
    page.Draw(sprite, 0, 0);

    CDataFileWriter w;
    TestHeaderFields h;
    h.version = 15;
    h.configName = "Default";
    h.lastInstanceId = uint32_t(kFirstInstanceId + count);
    h.gameName = "InstanceStress";
    h.displayName = "InstanceStress";
    h.majorVersion = 2;
    h.windowWidth = kRoomWidth;
    h.windowHeight = kRoomHeight;
    h.flags = 0x20; // no vertical sync
    h.roomOrder = {0};
    h.gameSpeed = 0.0f; // no frame wait
    w.Header(h);
    w.OptionsNew(0x4 | 0x10, 0x000000, 0, 0, 0, {});

    // The sprite's page entry lies in the TPAG chunk (added as chunk 7).
    constexpr size_t kPageChunk = 7;
    TestSprite s;
    s.name = "spr_square";
    s.width = s.height = kSpriteSize;
    s.bboxLeft = s.bboxTop = 0;
    s.bboxRight = s.bboxBottom = kSpriteSize - 1;
    s.bboxMode = 2;
    s.maskMode = 0;
    s.version = 1;
    s.speedType = 1;
    s.playbackSpeed = 1.0f;
    s.framesChunk = int32_t(kPageChunk);
    s.framesAt = {4 + 4};
    w.Sprites({s}, true);
    w.Chunk("SCPT").U32(0);
    w.Chunk("GLOB").U32(0);

    TestObject o;
    o.name = "obj_sprite";
    o.sprite = 0;
    o.events = {{0, 0, 0}, {3, 0, 1}};
    w.Objects({o}, 15);

    TestRoom room;
    room.name = "rm_stress";
    room.width = kRoomWidth;
    room.height = kRoomHeight;
    room.speed = 0;
    room.colour = 0x202020;
    room.format = 3;
    TestLayer layer;
    layer.name = "Instances";
    layer.id = 1;
    layer.kind = 2;
    layer.depth = 0;
    for (int32_t n = 0; n < count; ++n) {
        TestRoomInstance instance;
        instance.x = StartX(n);
        instance.y = StartY(n);
        instance.object = 0;
        instance.id = kFirstInstanceId + n;
        room.instances.push_back(instance);
        layer.instances.push_back(instance.id);
    }
    room.layers = {layer};
    w.Rooms({room});

    if (w.ChunkCount() != kPageChunk)
        return {};
    w.PageEntries({{0, 0, kSpriteSize, kSpriteSize, 0, 0, kSpriteSize, kSpriteSize, kSpriteSize, kSpriteSize, 0}});

    const size_t codeChunk = w.ChunkCount();
    CChunkBody& code = w.Chunk("CODE");
    code.U32(2);
    for (uint32_t i = 0; i < 2; ++i)
        code.ChunkOffset(codeChunk, 4 + 4 * 2 + 20 * i);
    for (const CodeTableEntry& entry : s_codeTable)
        code.String(entry.name).U32(0).U16(0).U16(0).I32(8).U32(0);
    w.Chunk("VARI").I32(0).I32(0).I32(0);
    w.Chunk("FUNC").U32(0).U32(0);
    w.Strings({"spr_square", "obj_sprite", "rm_stress"});
    w.TexturePages({Canvas_EncodePNG(page)}, true);
    return w.Build();
}

// ---- the frames -------------------------------------------------------------------------------

struct Body
{
    float x, y, hspeed, vspeed;
};

// The same rules, simulated plainly: the step event's bounce, then the move.
Body Simulate(int32_t n, int32_t steps)
{
    Body b{float(StartX(n)), float(StartY(n)), float(StartHSpeed(kFirstInstanceId + n)),
           float(StartVSpeed(kFirstInstanceId + n))};
    for (int32_t i = 0; i < steps; ++i) {
        if (b.x < 0.0f || b.x > kRightEdge)
            b.hspeed = -b.hspeed;
        if (b.y < 0.0f || b.y > kBottomEdge)
            b.vspeed = -b.vspeed;
        b.x = b.x + b.hspeed;
        b.y = b.y + b.vspeed;
    }
    return b;
}

void CheckInstances(int32_t steps)
{
    s_checkPassed = true;
    char line[256];
    for (int32_t k = 0; k < kCheckedInstances && k < s_count; ++k) {
        // Spread over the whole room list.
        const int32_t n = int32_t(int64_t(k) * s_count / kCheckedInstances);
        const Body expected = Simulate(n, steps);
        const CInstance* instance = Instance_FindById(kFirstInstanceId + n);
        if (instance == nullptr) {
            std::snprintf(line, sizeof line, "instance %d is missing\n", kFirstInstanceId + n);
            s_checkReport += line;
            s_checkPassed = false;
            continue;
        }
        if (instance->m_x != expected.x || instance->m_y != expected.y || instance->m_hspeed != expected.hspeed ||
            instance->m_vspeed != expected.vspeed) {
            std::snprintf(line, sizeof line,
                          "instance %d at (%g, %g) speed (%g, %g); expected (%g, %g) speed (%g, %g)\n", instance->m_id,
                          instance->m_x, instance->m_y, instance->m_hspeed, instance->m_vspeed, expected.x, expected.y,
                          expected.hspeed, expected.vspeed);
            s_checkReport += line;
            s_checkPassed = false;
        }
    }
}

void RunFrames()
{
    int32_t steps = 0;
    for (int32_t i = 0; i < kWarmUpFrames && g_GameRunning; ++i, ++steps)
        Runner_RunOneFrame();
    const auto start = std::chrono::steady_clock::now();
    int32_t timed = 0;
    for (; timed < s_frames && g_GameRunning; ++timed, ++steps)
        Runner_RunOneFrame();
    const auto end = std::chrono::steady_clock::now();
    if (timed > 0)
        s_meanFrameMicroseconds = std::chrono::duration<double, std::micro>(end - start).count() / timed;
    if (!g_GameRunning) {
        s_checkReport = "the game stopped before the frames were run\n";
        s_checkPassed = false;
    } else {
        CheckInstances(steps);
    }
    g_GameRunning = false;
}

bool ParseCount(const char* text, int32_t low, int32_t* out)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > 10000000)
        return false;
    *out = int32_t(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || !ParseCount(argv[1], 1, &s_count) || !ParseCount(argv[2], 1, &s_frames)) {
        std::fprintf(stderr, "usage: instance-stress N FRAMES (N instances, FRAMES timed frames)\n");
        return 1;
    }
    const std::vector<uint8_t> file = BuildFile(s_count);
    if (file.empty()) {
        std::fprintf(stderr, "instance-stress: the data file could not be built\n");
        return 1;
    }
    char path[] = "/tmp/instance-stress-XXXXXX.win";
    const int fd = mkstemps(path, 4);
    if (fd < 0 || write(fd, file.data(), file.size()) != ssize_t(file.size())) {
        std::fprintf(stderr, "instance-stress: cannot write the data file: %s\n", std::strerror(errno));
        return 1;
    }
    close(fd);
    // The window is offscreen unless the caller chose a video driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    Link_SetFiller(FillRecord);
    Runner_SetFrameLoop(RunFrames);
    std::string game = path;
    char arg0[] = "instance-stress", arg1[] = "-game";
    char* args[] = {arg0, arg1, game.data(), nullptr};
    const int code = Runner_Main(3, args);
    std::remove(path);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("instances=%d frames=%d\n", s_count, s_frames);
    std::printf("mean_frame_us=%.1f\n", s_meanFrameMicroseconds);
    std::printf("peak_rss_kb=%ld\n", usage.ru_maxrss);
    if (!s_checkPassed) {
        std::printf("check=failed\n%s", s_checkReport.c_str());
        return 2;
    }
    std::printf("check=passed (%d instances match the plain simulation)\n", std::min(kCheckedInstances, s_count));
    return code;
}
