// The runner's own frames put the same picture on the screen and in the application surface
// however the application surface reaches the screen: copied by the frame, drawn by the game's
// post-draw event, read by it meanwhile, or not there at all. An instance's draw event draws a
// red square moving 8 pixels a frame over the room's black background layer; the frame hook
// reads pixels of the screen and of the application surface with the game's own built-ins
// before and after each step. A window resized by the game keeps the picture through the frames
// its display reset waits and after it, and never holds more than one extra picture meanwhile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "Backend/Device/Device.h"
#include "Code/RValue.h"
#include "Graphics/GR_Device.h"
#include "Graphics/Graphics_Surface.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"
#include "support/RunnerGame.h"

namespace {

enum Builtin
{
    kSetColour,
    kRectangle,
    kGetPixel,
    kSurfaceGetPixel,
    kSurfaceEnable,
    kSurfaceDrawEnable,
    kDrawSurfaceStretched,
    kWindowSetSize,
    kBuiltinCount
};
NameRef s_builtins[kBuiltinCount] = {{"draw_set_colour", 0},
                                     {"draw_rectangle", 0},
                                     {"draw_getpixel", 0},
                                     {"surface_getpixel", 0},
                                     {"application_surface_enable", 0},
                                     {"application_surface_draw_enable", 0},
                                     {"draw_surface_stretched", 0},
                                     {"window_set_size", 0}};
NameRef* s_builtinRefs[kBuiltinCount + 1] = {};
NameRef s_codeRefs[3] = {{"gml_RoomCC_rm_0_Create", 100000},
                         {"gml_Object_obj_draw_Draw_0", 100001},
                         {"gml_Object_obj_draw_Draw_77", 100002}};
constexpr int32_t kWidth = 64, kHeight = 48, kFrames = 3;

// How the game treats the application surface.
enum Mode
{
    kCopied,      // the frame copies it to the screen
    kNoSurface,   // application_surface_enable(false)
    kDrawnByGame, // application_surface_draw_enable(false); the post-draw event draws it
    kReadByGame,  // the post-draw event reads it with surface_getpixel
    kResized,     // the game doubles the window's size at its first step
};
Mode s_mode = kCopied;
int s_frame = 0;

double Call(Builtin fn, std::vector<RValue> args)
{
    return RunnerGame_CallBuiltin(s_builtins[fn], std::move(args), -1);
}
RValue N(double x) { return RValue_MakeReal(x); }

// The probes: inside the frame's square, the square of the frame before, and the background.
void Probe(const char* when, bool surface)
{
    const int x = 8 + 8 * s_frame + 12;
    for (const auto& [name, px, py] :
         {std::tuple{"square", x, 15}, std::tuple{"left", 10, 15}, std::tuple{"background", 50, 40}}) {
        const uint32_t screen = uint32_t(Call(kGetPixel, {N(px), N(py)}));
        std::fprintf(stderr, "%d %s screen %s %06X\n", s_frame, when, name, screen & 0xFFFFFF);
        if (surface) {
            const uint32_t p = uint32_t(Call(kSurfaceGetPixel, {N(g_ApplicationSurfaceId), N(px), N(py)}));
            std::fprintf(stderr, "%d %s surface %s %06X\n", s_frame, when, name, p & 0xFFFFFF);
        }
    }
}

RValue* RoomCreation(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

// The colour of a frame's square while the window is resized: red, green, blue in turn.
uint32_t ResizedColour(int frame) { return 0xFFu << (8 * (frame % 3)); }

RValue* DrawEvent(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    if (s_mode == kResized) {
        Call(kSetColour, {N(ResizedColour(s_frame))});
        Call(kRectangle, {N(8), N(8), N(23), N(23), RValue_MakeBool(false)});
        return result;
    }
    const double x = 8 + 8 * s_frame;
    Call(kSetColour, {N(0x0000FF)});
    Call(kRectangle, {N(x), N(8), N(x + 15), N(23), RValue_MakeBool(false)});
    return result;
}

RValue* PostDrawEvent(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    if (s_mode == kDrawnByGame)
        Call(kDrawSurfaceStretched, {N(g_ApplicationSurfaceId), N(0), N(0), N(kWidth), N(kHeight)});
    if (s_mode == kReadByGame) {
        const uint32_t p = uint32_t(
            Call(kSurfaceGetPixel, {N(g_ApplicationSurfaceId), N(8 + 8 * s_frame + 12), N(15)}));
        std::fprintf(stderr, "%d post-draw surface square %06X\n", s_frame, p & 0xFFFFFF);
    }
    return result;
}

CodeTableEntry s_codeTable[] = {{"gml_RoomCC_rm_0_Create", RoomCreation, &s_codeRefs[0]},
                                {"gml_Object_obj_draw_Draw_0", DrawEvent, &s_codeRefs[1]},
                                {"gml_Object_obj_draw_Draw_77", PostDrawEvent, &s_codeRefs[2]}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    return RunnerGame_FillRecord(record, s_builtins, s_builtinRefs, kBuiltinCount, s_codeTable, 3);
}

void Frame()
{
    if (s_frame == 0) {
        if (s_mode == kNoSurface)
            Call(kSurfaceEnable, {RValue_MakeBool(false)});
        if (s_mode == kDrawnByGame)
            Call(kSurfaceDrawEnable, {RValue_MakeBool(false)});
    }
    const bool surface = s_mode != kNoSurface && s_frame > 0;
    if (s_frame > 0) {
        // The last frame's picture, after its present.
        --s_frame;
        Probe("shown", surface);
        ++s_frame;
    }
    DoAStep();
    Probe("drawn", s_mode != kNoSurface);
    if (++s_frame < kFrames)
        return;
    // The pictures are all read: the child ends here. (Closing the SDL audio device at the
    // runner's shutdown can crash in a child forked from a test process that has already run
    // many games; the pictures do not depend on it.)
    std::fflush(stderr);
    std::fflush(stdout);
    _exit(0);
}

// The resized window's frames: the target storage the device holds before each step (what the
// frame before left), and from the last countdown frame on the square and the background in the
// application surface (and at that frame on the screen, the surface's size until the reset).
constexpr int kResizedFrames = 13, kLastCountdownFrame = 9;
void ResizedFrame()
{
    if (s_frame == 0)
        Call(kWindowSetSize, {N(kWidth * 2), N(kHeight * 2)});
    std::fprintf(stderr, "%d storage %llu\n", s_frame,
                 static_cast<unsigned long long>(g_GRDevice.device->GetTargetStorageBytes()));
    DoAStep();
    if (s_frame >= kLastCountdownFrame) {
        for (const auto& [name, x, y] : {std::tuple{"square", 15, 15}, std::tuple{"background", 40, 40}}) {
            const uint32_t p = uint32_t(Call(kSurfaceGetPixel, {N(g_ApplicationSurfaceId), N(x), N(y)}));
            std::fprintf(stderr, "%d surface %s %06X\n", s_frame, name, p & 0xFFFFFF);
            if (s_frame == kLastCountdownFrame)
                std::fprintf(stderr, "%d screen %s %06X\n", s_frame, name,
                             uint32_t(Call(kGetPixel, {N(x), N(y)})) & 0xFFFFFF);
        }
    }
    if (++s_frame < kResizedFrames)
        return;
    std::fflush(stderr);
    std::fflush(stdout);
    _exit(0);
}

class ScreenPictureTest : public ScratchFolderTest
{
protected:
    std::string WriteGame()
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.windowWidth = kWidth;
        header.windowHeight = kHeight;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        TestObject drawer;
        drawer.name = "obj_draw";
        drawer.events = {{8, 0, 1}, {8, 77, 2}};
        writer.Objects({drawer}, header.version);
        writer.Rooms({LayeredRoom(kWidth, kHeight, {{0, 0, 0, 100001}})});
        return SaveDataFile(writer, m_folder);
    }

    ChildRunnerRun RunGame(Mode mode)
    {
        return RunRunnerInChild(m_folder, WriteGame(), [mode] {
            s_mode = mode;
            Link_SetFiller(FillRecord);
            Run_SetFrameHooks(RunFrameHooks{mode == kResized ? ResizedFrame : Frame, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr});
        });
    }
};

TEST_F(ScreenPictureTest, TheScreenAndTheApplicationSurfaceShowTheSamePictureHoweverTheSurfaceIsDrawn)
{
    const struct
    {
        const char* name;
        Mode mode;
    } modes[] = {{"copied", kCopied},
                 {"no surface", kNoSurface},
                 {"drawn by the game", kDrawnByGame},
                 {"read by the game", kReadByGame}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        const ChildRunnerRun run = RunGame(m.mode);
        const std::string& e = run.err;
        ASSERT_EQ(run.exitCode, 0) << e << run.log;
        for (int frame = 0; frame < kFrames; ++frame) {
            const std::string f = std::to_string(frame) + " ";
            std::vector<std::string> whens = {"drawn"};
            if (frame + 1 < kFrames)
                whens.push_back("shown");
            for (const std::string& when : whens)
                for (const char* what : {"screen", "surface"}) {
                    if (m.mode == kNoSurface && std::string(what) == "surface")
                        continue;
                    const std::string prefix = f + when + " " + what + " ";
                    // Red square (0xBBGGRR); the square one frame back has moved on; black room.
                    EXPECT_NE(e.find(prefix + "square 0000FF\n"), std::string::npos) << prefix << "\n" << e;
                    EXPECT_NE(e.find(prefix + "left " + (frame == 0 ? "0000FF" : "000000") + "\n"), std::string::npos)
                        << prefix << "\n"
                        << e;
                    EXPECT_NE(e.find(prefix + "background 000000\n"), std::string::npos) << prefix << "\n" << e;
                }
            if (m.mode == kReadByGame) {
                EXPECT_NE(e.find(f + "post-draw surface square 0000FF\n"), std::string::npos) << e;
            }
        }
    }
}

} // namespace

TEST_F(ScreenPictureTest, AResizedWindowShowsEachFramesPictureAndHoldsOneExtraPictureAtMost)
{
    const ChildRunnerRun run = RunGame(kResized);
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    char colour[8];
    for (int frame = kLastCountdownFrame; frame < kResizedFrames; ++frame) {
        const std::string f = std::to_string(frame) + " ";
        std::snprintf(colour, sizeof colour, "%06X", ResizedColour(frame));
        EXPECT_NE(e.find(f + "surface square " + colour + "\n"), std::string::npos) << e;
        EXPECT_NE(e.find(f + "surface background 000000\n"), std::string::npos) << e;
    }
    std::snprintf(colour, sizeof colour, "%06X", ResizedColour(kLastCountdownFrame));
    EXPECT_NE(e.find(std::to_string(kLastCountdownFrame) + " screen square " + colour + "\n"), std::string::npos) << e;
    // Until the window grows the surface's picture is the window's; while the display reset
    // waits, one picture the surface's size (the back buffer's, which the surface shares); after
    // it, the surface's own, in the storage the old back buffer left.
    const unsigned long long one = uint64_t(kWidth) * kHeight * 4;
    for (int frame = 1; frame < kResizedFrames; ++frame) {
        unsigned long long bytes = ~0ull;
        const size_t at = e.find("\n" + std::to_string(frame) + " storage ");
        ASSERT_NE(at, std::string::npos) << frame << "\n" << e;
        ASSERT_EQ(std::sscanf(e.c_str() + at + 1, "%*d storage %llu", &bytes), 1);
        if (frame <= kLastCountdownFrame)
            EXPECT_LE(bytes, one) << "frame " << frame << "\n" << e;
        else
            EXPECT_LE(bytes, 2 * one) << "frame " << frame << "\n" << e;
    }
}
