// The debug overlay through the runner's own frames: show_debug_overlay switches the timing bars
// and the fps line on over the finished frame and off again, leaving the game's pixels as they
// were; mouse clicks through the window's event queue open the banner and the menu and work the
// menu; and the overlay's markers, text and tap sequences behave as they should.
#include <gtest/gtest.h>

#include <SDL.h>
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
#include "Platform/MemoryManager.h"
#include "Instance/Instance_Commands.h"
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
constexpr int kWindowW = 160, kWindowH = 120;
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
        header.windowWidth = kWindowW;
        header.windowHeight = kWindowH;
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

// ---- clicks through the runner ----

// One click: where, and a label printed with the overlay's state once it has been handled.
struct Click
{
    int x, y;
    const char* label; // null: no report
};
std::vector<Click> s_clicks;
constexpr int kFramesPerClick = 4;

Click Cell(int column, int row, const char* label = nullptr)
{
    return Click{column * kWindowW / 10 + kWindowW / 20, row * kWindowH / 10 + kWindowH / 20, label};
}

void PushButton(Uint32 type, int x, int y)
{
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = x;
    motion.motion.y = y;
    SDL_PushEvent(&motion);
    SDL_Event event{};
    event.type = type;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
}

// Lit pixels (all channels above 128) of the rows [y0, y1) of the last frame, read in one piece.
int LitRows(int y0, int y1)
{
    uint32_t* pixels = GR_ReadScreenPixels(0, y0, kWindowW, y1 - y0);
    if (pixels == nullptr)
        return 0;
    int lit = 0;
    for (int i = 0; i < kWindowW * (y1 - y0); ++i) {
        const uint32_t p = pixels[i];
        lit += (p & 0xFF) > 128 && ((p >> 8) & 0xFF) > 128 && ((p >> 16) & 0xFF) > 128 ? 1 : 0;
    }
    MM_FREE(pixels);
    return lit;
}

// Events pushed in frame n reach the step of frame n + 1; the release is handled at the end of
// the frame whose step saw it, and its drawing is read back at the start of the one after.
void ClickFrame()
{
    const int frame = s_frames++;
    const int index = frame / kFramesPerClick, phase = frame % kFramesPerClick;
    if (index >= int(s_clicks.size())) {
        g_RoomChangeCode = kRoomChangeGameEnd;
    } else {
        const Click& c = s_clicks[size_t(index)];
        if (phase == 0)
            PushButton(SDL_MOUSEBUTTONDOWN, c.x, c.y);
        if (phase == 1)
            PushButton(SDL_MOUSEBUTTONUP, c.x, c.y);
    }
    if (phase == 0 && index > 0 && s_clicks[size_t(index - 1)].label != nullptr) {
        const uint32_t band = GR_GetPixel(4, 4);
        std::fprintf(stderr, "%s options %u taps %d band %u version %d game %d menu %d\n",
                     s_clicks[size_t(index - 1)].label, g_DebugOverlayOptions, DebugOverlay_TapPosition(), band & 0xFF,
                     LitRows(40, 52), LitRows(54, 66), LitRows(10, 26));
    }
    DoAStep();
}

TEST_F(OverlayRunnerTest, ClicksOpenTheBannerAndMenuAndTheMenuSwitchesTheDisplays)
{
    const ChildRunnerRun run = RunRunnerInChild(m_folder, WriteGame(), [] {
        Link_SetFiller(FillRecord);
        // Three right cells, one wrong: back to the start.
        for (int i = 0; i < 3; ++i)
            s_clicks.push_back(Cell(kDebugOverlayBannerSequence[i].column, kDebugOverlayBannerSequence[i].row,
                                    i == 2 ? "three" : nullptr));
        s_clicks.push_back(Cell(5, 5, "wrong"));
        for (int i = 0; i < kDebugOverlayBannerTaps; ++i)
            s_clicks.push_back(Cell(kDebugOverlayBannerSequence[i].column, kDebugOverlayBannerSequence[i].row,
                                    i + 1 == kDebugOverlayBannerTaps ? "banner" : nullptr));
        for (int i = 0; i < kDebugOverlayMenuTaps; ++i)
            s_clicks.push_back(Cell(kDebugOverlayMenuSequence[i].column, kDebugOverlayMenuSequence[i].row,
                                    i + 1 == kDebugOverlayMenuTaps ? "menu" : nullptr));
        s_clicks.push_back(Click{20, 15, "fps"});
        s_clicks.push_back(Click{20, 38, "audio"});
        s_clicks.push_back(Click{kWindowW - 50, 88, "closed"});
        Run_SetFrameHooks(RunFrameHooks{ClickFrame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    });
    const std::string& e = run.err;
    ASSERT_EQ(run.exitCode, 0) << e << run.log;
    auto line = [&](const std::string& label) {
        const size_t at = ("\n" + e).find("\n" + label + " options ");
        return at == std::string::npos ? std::string() : e.substr(at, e.find('\n', at) - at);
    };
    int options = -1, taps = -1, band = -1, version = -1, game = -1, menu = -1;
    auto read = [&](const std::string& label) {
        const std::string text = line(label);
        options = taps = band = version = game = menu = -1;
        std::sscanf(text.c_str(), "%*s options %d taps %d band %d version %d game %d menu %d", &options, &taps, &band,
                    &version, &game, &menu);
        return text;
    };
    // Partway through the banner sequence, then a wrong cell: nothing shown, counter back to 0.
    read("three");
    EXPECT_EQ(options, 0) << e;
    EXPECT_EQ(taps, 3) << e;
    read("wrong");
    EXPECT_EQ(taps, 0) << e;
    // The whole sequence: the banner over the room (red 32 darkened to a quarter), with the
    // version and game lines; no menu yet.
    read("banner");
    EXPECT_EQ(options, int(kDebugOverlayBanner)) << e;
    EXPECT_NEAR(band, 8, 2) << e;
    EXPECT_GT(version, 20) << e;
    EXPECT_GT(game, 20) << e;
    EXPECT_EQ(menu, 0) << e;
    read("menu");
    EXPECT_EQ(options, int(kDebugOverlayBanner | kDebugOverlayMenu)) << e;
    EXPECT_GT(menu, 20) << e;
    // The menu's lines switch the fps display and the audio display; CLOSE hides banner and menu.
    read("fps");
    EXPECT_EQ(options, int(kDebugOverlayBanner | kDebugOverlayMenu | kDebugOverlayShown)) << e;
    read("audio");
    EXPECT_EQ(options, int(kDebugOverlayBanner | kDebugOverlayMenu | kDebugOverlayShown | kDebugOverlayAudio)) << e;
    read("closed");
    EXPECT_EQ(options, int(kDebugOverlayShown | kDebugOverlayAudio)) << e;
    EXPECT_NE(band, 8) << e;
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
    DebugOverlay_FrameEnd(); // no device: nothing drawn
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

TEST(DebugOverlay, TapSequencesOpenTheBannerThenTheMenuAndAWrongCellStartsAgain)
{
    g_DebugOverlayOptions = 0;
    DebugOverlay_ResetTaps();
    const int w = 400, h = 300;
    auto tap = [&](const DebugOverlayTap& t, int dx = 0) {
        DebugOverlay_Click((t.column + dx) * w / 10 + 3, t.row * h / 10 + 3, w, h);
    };
    // A cell within the tolerance counts; one beyond it starts the sequence again.
    tap(kDebugOverlayBannerSequence[0]);
    tap(kDebugOverlayBannerSequence[1], kDebugOverlayBannerSequence[1].column > 0 ? -1 : 1);
    EXPECT_EQ(DebugOverlay_TapPosition(), 2);
    tap(kDebugOverlayBannerSequence[2], kDebugOverlayBannerSequence[2].column > 4 ? -3 : 3);
    EXPECT_EQ(DebugOverlay_TapPosition(), 0);
    for (const DebugOverlayTap& t : kDebugOverlayBannerSequence)
        tap(t);
    EXPECT_EQ(g_DebugOverlayOptions, kDebugOverlayBanner);
    EXPECT_EQ(DebugOverlay_TapPosition(), 0);
    // The banner sequence again does not open the menu; the menu sequence does.
    for (const DebugOverlayTap& t : kDebugOverlayMenuSequence)
        tap(t);
    EXPECT_EQ(g_DebugOverlayOptions, kDebugOverlayBanner | kDebugOverlayMenu);
    // While the menu shows, clicks elsewhere do nothing; the two lines toggle; CLOSE hides both.
    for (const DebugOverlayTap& t : kDebugOverlayBannerSequence)
        tap(t);
    EXPECT_EQ(g_DebugOverlayOptions, kDebugOverlayBanner | kDebugOverlayMenu);
    DebugOverlay_Click(11, 25, w, h);
    EXPECT_EQ(g_DebugOverlayOptions, kDebugOverlayBanner | kDebugOverlayMenu | kDebugOverlayShown);
    DebugOverlay_Click(73, 11, w, h);
    EXPECT_EQ(g_DebugOverlayOptions, kDebugOverlayBanner | kDebugOverlayMenu);
    DebugOverlay_Click(10, 35, w, h); // on the edge of the audio line: outside
    EXPECT_EQ(g_DebugOverlayOptions, kDebugOverlayBanner | kDebugOverlayMenu);
    DebugOverlay_Click(11, 45, w, h);
    EXPECT_EQ(g_DebugOverlayOptions, kDebugOverlayBanner | kDebugOverlayMenu | kDebugOverlayAudio);
    DebugOverlay_Click(w - 80, 90, w, h); // on the edge of CLOSE: outside
    EXPECT_NE(g_DebugOverlayOptions & kDebugOverlayBanner, 0u);
    DebugOverlay_Click(w - 17, 95, w, h);
    EXPECT_EQ(g_DebugOverlayOptions, kDebugOverlayAudio);
    g_DebugOverlayOptions = 0;
}

} // namespace
