// The debug overlay over the real game: -debug, before or after -game, shows the fps line and
// the timing bars of the step's stages from the first frames (read back from the window), and
// the clicks the overlay takes (the tap sequences while it shows, its banner, menu and CLOSE)
// never reach the game, whose how-to-play page turns only on a click the overlay leaves alone.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../game/Game_Link.h"
#include "../../game/Game_Support.h"
#include "Code/Code_Error.h"
#include "Debug/Debug_Overlay.h"
#include "GameData/GameData.h"
#include "GameData/GameData_Canvas.h"
#include "Graphics/GR_Device.h"
#include "Graphics/Graphics_Texture.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Runner/Runner_Link.h"
#include "GameRunSupport.h"
#include "support/ChildRun.h"
#include "support/XvfbDisplay.h"

namespace {

int s_frame = 0;

int32_t Page()
{
    if (g_CurrentRoom == nullptr)
        return -1;
    for (CInstance* i = g_CurrentRoom->m_active.head; i != nullptr; i = i->m_roomNext)
        if (i->m_objectIndex == obj_tut_bg && i->IsLive())
            return i->m_spriteIndex;
    return 0; // dismissed
}

// In the window's last picture: whether the fps line's rectangle holds white text, and whether
// the bars' band holds colour (the sky behind both is near white or light grey).
void LookAtOverlay(bool* fpsText, bool* bars)
{
    *fpsText = *bars = false;
    constexpr int kW = 400, kH = 60;
    uint32_t* pixels = GR_ReadScreenPixels(0, 0, kW, kH);
    if (pixels == nullptr)
        return;
    int white = 0, coloured = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t p = pixels[y * kW + x];
            const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
            if (y >= 10 && y < 20)
                coloured += r < 160 || g < 160 || b < 160;
            if (y >= 22 && r > 235 && g > 235 && b > 235 && x < 200)
                ++white;
        }
    if (const char* shot = std::getenv("OVERLAY_SHOT")) {
        CCanvas c(kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                c.Blend(x, y, pixels[y * kW + x] | 0xFF000000u);
        const std::vector<uint8_t> png = Canvas_EncodePNG(c);
        if (FILE* out = std::fopen(shot, "wb")) {
            std::fwrite(png.data(), 1, png.size(), out);
            std::fclose(out);
        }
    }
    MM_FREE(pixels);
    *fpsText = white > 20;
    // A bar is as long as its stage took: a quick frame draws short ones, so a few pixels count.
    *bars = coloured >= 4;
}

void ShowStep()
{
    const int f = ++s_frame;
    if (f == 30) {
        bool fpsText = false, bars = false;
        LookAtOverlay(&fpsText, &bars);
        GameReport("SHOWN options=%u fpsText=%d bars=%d\n", g_DebugOverlayOptions & kDebugOverlayShown, fpsText, bars);
    }
    DoAStep();
    if (f == 30) {
        GameReport("MARKERS count=%d\n", DebugOverlay_GetMarkerCount());
    }
    if (f == 31) {
        Runner_SetExitCode(0);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

// The clicks: cells of the overlay's 10 x 10 grid (x, y >= 0), or window pixels measured from
// the right edge (x < 0), turned into window pixels when pressed (the window takes its size a
// few frames into the run).
std::vector<std::pair<int, int>> s_clicks;
std::pair<int, int> s_at;

std::pair<int, int> WindowPoint(std::pair<int, int> click)
{
    const int w = GR_GetDrawableWidth(), h = GR_GetDrawableHeight();
    if (click.first < 0)
        return {w + click.first, click.second};
    return {(2 * click.first + 1) * w / 20, (2 * click.second + 1) * h / 20};
}

void ClickStep()
{
    const int f = ++s_frame;
    if (f == 1) {
        for (const DebugOverlayTap& t : kDebugOverlayBannerSequence)
            s_clicks.push_back({t.column, t.row});
        for (const DebugOverlayTap& t : kDebugOverlayMenuSequence)
            s_clicks.push_back({t.column, t.row});
        s_clicks.push_back({-100000, 0}); // the menu's FPS line (placed below)
        s_clicks.push_back({-50, 88});    // CLOSE
        s_clicks.push_back({3, 5});       // the game's
    }
    // One click every four frames from frame 20: pressed, held a frame, released.
    const int n = (f - 20) / 4, phase = (f - 20) % 4;
    if (f >= 20 && n < int(s_clicks.size())) {
        if (phase == 0) {
            s_at = s_clicks[size_t(n)].first == -100000 ? std::pair{40, 18} : WindowPoint(s_clicks[size_t(n)]);
            IO_OnMouseMove(s_at.first, s_at.second);
            IO_OnMouseButtonDown(1, s_at.first, s_at.second);
        }
        if (phase == 2)
            IO_OnMouseButtonUp(1, s_at.first, s_at.second);
    }
    DoAStep();
    const int banner = int(kDebugOverlayBannerTaps), menu = banner + int(kDebugOverlayMenuTaps);
    if (phase == 3 && (n == banner - 1 || n == menu - 1 || n == menu || n == menu + 1 || n == menu + 2))
        GameReport("AFTER %d page=%d banner=%d menu=%d fps=%d\n", n, Page(),
                   (g_DebugOverlayOptions & kDebugOverlayBanner) != 0, (g_DebugOverlayOptions & kDebugOverlayMenu) != 0,
                   (g_DebugOverlayOptions & kDebugOverlayShown) != 0);
    if (f == 20 + 4 * int(s_clicks.size()) + 2) {
        Runner_SetExitCode(0);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

class GameDebugOverlayTest : public ScratchFolderTest
{
protected:
    // On `display` (an X display) when given, else on the offscreen driver.
    ChildRunnerRun Run(std::vector<std::string> args, void (*step)(), const std::string& display = "")
    {
        const std::string file = m_folder + "/data.win";
        WriteGameDataFile(file);
        for (std::string& a : args)
            if (a == "FILE")
                a = file;
        return RunGameInChild(m_folder, args, step, [display] {
            if (!display.empty()) {
                setenv("DISPLAY", display.c_str(), 1);
                setenv("SDL_VIDEODRIVER", "x11", 1);
            }
        });
    }
};

// The picture is read back from a real X window: on the offscreen driver's 1024 x 768 desktop
// the game's window is made 1024 x 576 to keep its shape, and when the game then sizes it to
// 1280 x 720 that driver's surface keeps the first size, so read-back rows land off the picture.
TEST_F(GameDebugOverlayTest, DebugBeforeOrAfterTheGameShowsTheFpsLineAndTheBars)
{
    CXvfbDisplay x;
    if (!x.Started())
        GTEST_SKIP() << "no Xvfb";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-debug", "-game", "FILE"}, std::vector<std::string>{"-game", "FILE", "-debug"}}) {
        s_frame = 0;
        const ChildRunnerRun r = Run(args, ShowStep, x.Name());
        const std::string where = args[0] == "-debug" ? "before" : "after";
        EXPECT_EQ(r.exitCode, 0) << where << r.err;
        EXPECT_TRUE(Has(r.err, "SHOWN options=2 fpsText=1 bars=1\n")) << where << r.err;
        int markers = 0;
        const size_t at = r.err.find("MARKERS count=");
        ASSERT_NE(at, std::string::npos) << r.err;
        std::sscanf(r.err.c_str() + at, "MARKERS count=%d", &markers);
        // After the step: Total and the step's five stages (input, update, draw, scroll and the
        // collector); the frame's wait comes later.
        EXPECT_EQ(markers, 6) << where;
    }
}

TEST_F(GameDebugOverlayTest, TheClicksTheOverlayTakesNeverReachTheGame)
{
    const ChildRunnerRun r = Run({"-debug", "-game", "FILE"}, ClickStep);
    const std::string& e = r.err;
    EXPECT_EQ(r.exitCode, 0) << e;
    const int banner = int(kDebugOverlayBannerTaps) - 1, menu = banner + int(kDebugOverlayMenuTaps);
    // The taps open the banner, then the menu; the page has not turned.
    EXPECT_TRUE(Has(e, "AFTER " + std::to_string(banner) + " page=12 banner=1 menu=0 fps=1\n")) << e;
    EXPECT_TRUE(Has(e, "AFTER " + std::to_string(menu) + " page=12 banner=1 menu=1 fps=1\n")) << e;
    // The FPS line switches the fps off, CLOSE hides both: still the first page.
    EXPECT_TRUE(Has(e, "AFTER " + std::to_string(menu + 1) + " page=12 banner=1 menu=1 fps=0\n")) << e;
    EXPECT_TRUE(Has(e, "AFTER " + std::to_string(menu + 2) + " page=12 banner=0 menu=0 fps=0\n")) << e;
    // A click elsewhere with nothing of the overlay shown is the game's.
    EXPECT_TRUE(Has(e, "AFTER " + std::to_string(menu + 3) + " page=28 banner=0 menu=0 fps=0\n")) << e;
    EXPECT_FALSE(Has(e, "#####")) << e;
}

} // namespace
