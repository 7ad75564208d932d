// The debug overlay through the runner's own frames: show_debug_overlay switches the timing bars
// and the fps line on over the finished frame and off again, leaving the game's pixels as they
// were; and the overlay's markers and text measure as they should.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Code/Code_Call.h"
#include "Code/RValue.h"
#include "Debug/Debug_Overlay.h"
#include "Graphics/Graphics_Texture.h"
#include "Object/Object_Events.h"
#include "Run/Run_Command.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"
#include "support/RunnerGame.h"

namespace {

NameRef s_showOverlay = {"show_debug_overlay", 0};
NameRef* s_builtinRefs[] = {&s_showOverlay, nullptr};
NameRef* s_noNames[] = {nullptr};
NameRef s_codeRef = {"gml_RoomCC_rm_0_Create", 100000};
int s_frames = 0;
uint32_t s_firstCounter = 0;

void Show(bool on)
{
    RValue arg = RValue_MakeReal(on ? 1.0 : 0.0);
    RValue* args[] = {&arg};
    RValue result = RValue_MakeUndefined();
    VM_CallBuiltinByIndex(nullptr, nullptr, &result, 1, s_showOverlay.id, args);
    RValue_Free(&result);
}

void Report(const char* when)
{
    for (const auto& [name, x, y] : {std::tuple{"tick", 40, 15}, std::tuple{"below", 40, 60}}) {
        const uint32_t p = GR_GetPixel(x, y);
        std::fprintf(stderr, "%s %s %u,%u,%u\n", when, name, p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
    }
}

RValue* RoomCreation(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }
CodeTableEntry s_codeTable[] = {{"gml_RoomCC_rm_0_Create", RoomCreation, &s_codeRef}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    record->codeCount = 1;
    record->variables = s_noNames;
    record->builtins = s_builtinRefs;
    record->codeTable = s_codeTable;
    return record;
}

// What a frame ended with is read at the start of the next hook (the frame ends after it): frame
// 1 without the overlay, frames 3 and 4 with it, frame 5 without it again.
void Frame()
{
    if (++s_frames == 1)
        s_firstCounter = DebugOverlay_GetFrameCounter();
    if (s_frames == 2)
        Report("before");
    if (s_frames == 4)
        Report("shown");
    if (s_frames == 6) {
        Report("after");
        std::fprintf(stderr, "FRAMES %u\n", DebugOverlay_GetFrameCounter() - s_firstCounter);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
    if (s_frames == 3)
        Show(true);
    if (s_frames == 5)
        Show(false);
    DoAStep();
}

class OverlayRunnerTest : public ScratchFolderTest
{
protected:
    std::string WriteGame()
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.windowWidth = 160;
        header.windowHeight = 120;
        header.majorVersion = 1;
        writer.Header(header);
        writer.OptionsNew(0x10, 0, 0, 0, 0, {});
        TestRoom room;
        room.width = 160;
        room.height = 120;
        room.colour = 0x804020;
        room.creationCode = 0;
        writer.Rooms({room});
        return SaveDataFile(writer, m_folder);
    }
};

TEST_F(OverlayRunnerTest, TheOverlayDrawsItsBarsOnlyWhileShown)
{
    const ChildRunnerRun run = RunRunnerInChild(m_folder, WriteGame(), [] {
        Link_SetFiller(FillRecord);
        Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    // The room's colour everywhere while the overlay is off, before and after.
    for (const char* when : {"before", "after"}) {
        EXPECT_NE(e.find(std::string(when) + " tick 32,64,128\n"), std::string::npos) << e;
        EXPECT_NE(e.find(std::string(when) + " below 32,64,128\n"), std::string::npos) << e;
    }
    // A white tick of the timing bars at a quarter of the width; nothing below the bars.
    EXPECT_NE(e.find("shown tick 255,255,255\n"), std::string::npos) << e;
    EXPECT_NE(e.find("shown below 32,64,128\n"), std::string::npos) << e;
    EXPECT_NE(e.find("FRAMES 5\n"), std::string::npos) << e;
}

// ---- in-process: markers and text ----

TEST(DebugOverlay, MarkersBeyondTheLimitAreDroppedAndPopsOnAnEmptyStackDoNothing)
{
    DebugOverlay_FrameStart();
    for (int i = 0; i < 1100; ++i)
        DebugOverlay_PushMarker(0xFFFFFFFFu, "m");
    EXPECT_EQ(DebugOverlay_GetMarkerCount(), kDebugOverlayMaxMarkers);
    for (int i = 0; i < 2000; ++i)
        DebugOverlay_PopMarker();
    DebugOverlay_FrameEnd();  // no device: nothing drawn
    EXPECT_EQ(DebugOverlay_GetMarkerCount(), kDebugOverlayMaxMarkers);
}

TEST(DebugOverlay, TextMeasuresByGlyphWidthsAndTabsGoToTheNextMultipleOf64)
{
    const float a = DebugOverlay_TextWidth("A", -1);
    EXPECT_GT(a, 0.0f);
    EXPECT_EQ(DebugOverlay_TextWidth("AAA", 2), 2 * a);
    EXPECT_EQ(DebugOverlay_TextWidth("A\x01", -1), a) << "characters outside the font add nothing";
    // Without a device nothing is drawn, but the pen still moves: a tab from x 10 goes to 64.
    EXPECT_EQ(DebugOverlay_DrawText(10.0f, 0.0f, 1.0f, 1.0f, 0xFFFFFFFFu, "\tA", -1), 64.0f - 10.0f + a);
    EXPECT_GT(DebugOverlay_LineHeight(), 2);
}

} // namespace
