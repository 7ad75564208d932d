// The runner's own frames put the same picture on the screen and in the application surface
// however the application surface reaches the screen: copied by the frame, drawn by the game's
// post-draw event, read by it meanwhile, or not there at all. An instance's draw event draws a
// red square moving 8 pixels a frame over the room's black background layer; the frame hook
// reads pixels of the screen and of the application surface with the game's own built-ins
// before and after each step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "Code/RValue.h"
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
    kBuiltinCount
};
NameRef s_builtins[kBuiltinCount] = {{"draw_set_colour", 0},
                                     {"draw_rectangle", 0},
                                     {"draw_getpixel", 0},
                                     {"surface_getpixel", 0},
                                     {"application_surface_enable", 0},
                                     {"application_surface_draw_enable", 0},
                                     {"draw_surface_stretched", 0}};
NameRef* s_builtinRefs[kBuiltinCount + 1] = {};
NameRef s_codeRefs[3] = {{"gml_RoomCC_rm_0_Create", 100000},
                         {"gml_Object_obj_draw_Draw_0", 100001},
                         {"gml_Object_obj_draw_Draw_77", 100002}};
constexpr int32_t kWidth = 64, kHeight = 48, kFrames = 3;

// How the game treats the application surface.
enum Mode
{
    kCopied,        // the frame copies it to the screen
    kNoSurface,     // application_surface_enable(false)
    kDrawnByGame,   // application_surface_draw_enable(false); the post-draw event draws it
    kReadByGame,    // the post-draw event reads it with surface_getpixel
};
Mode s_mode = kCopied;
int s_frame = 0;

double Call(Builtin fn, std::vector<RValue> args) { return RunnerGame_CallBuiltin(s_builtins[fn], std::move(args), -1); }
RValue N(double x) { return RValue_MakeReal(x); }

// The probes: inside the frame's square, the square of the frame before, and the background.
void Probe(const char* when, bool surface)
{
    const int x = 8 + 8 * s_frame + 12;
    for (const auto& [name, px, py] : {std::tuple{"square", x, 15}, std::tuple{"left", 10, 15},
                                       std::tuple{"background", 50, 40}}) {
        const uint32_t screen = uint32_t(Call(kGetPixel, {N(px), N(py)}));
        std::fprintf(stderr, "%d %s screen %s %06X\n", s_frame, when, name, screen & 0xFFFFFF);
        if (surface) {
            const uint32_t p = uint32_t(Call(kSurfaceGetPixel, {N(g_ApplicationSurfaceId), N(px), N(py)}));
            std::fprintf(stderr, "%d %s surface %s %06X\n", s_frame, when, name, p & 0xFFFFFF);
        }
    }
}

RValue* RoomCreation(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

RValue* DrawEvent(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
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
        const uint32_t p = uint32_t(Call(kSurfaceGetPixel, {N(g_ApplicationSurfaceId), N(8 + 8 * s_frame + 12), N(15)}));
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
            Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }
};

TEST_F(ScreenPictureTest, TheScreenAndTheApplicationSurfaceShowTheSamePictureHoweverTheSurfaceIsDrawn)
{
    const struct
    {
        const char* name;
        Mode mode;
    } modes[] = {{"copied", kCopied}, {"no surface", kNoSurface}, {"drawn by the game", kDrawnByGame},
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
                        << prefix << "\n" << e;
                    EXPECT_NE(e.find(prefix + "background 000000\n"), std::string::npos) << prefix << "\n" << e;
                }
            if (m.mode == kReadByGame) {
                EXPECT_NE(e.find(f + "post-draw surface square 0000FF\n"), std::string::npos) << e;
            }
        }
    }
}

} // namespace
