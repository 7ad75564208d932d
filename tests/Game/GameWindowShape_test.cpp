// The game in a window of another shape than its own 16:9: the picture keeps its aspect with
// bars of the window's colour (read back from the window), and the mouse, mapped through the
// letterboxed picture, still reaches the menu's buttons; the debug overlay draws and takes its
// clicks over the whole window as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../game/Game_Link.h"
#include "../../game/Game_Support.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Code_Error.h"
#include "Debug/Debug_Overlay.h"
#include "GameData/GameData.h"
#include "GameData/GameData_Canvas.h"
#include "Graphics/GR_Device.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "IO/IO_Events.h"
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

// The window's last picture, written as a PNG when ASPECT_SHOT names a file.
void Shot(const uint32_t* pixels, int w, int h)
{
    const char* shot = std::getenv("ASPECT_SHOT");
    if (shot == nullptr)
        return;
    CCanvas c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.Blend(x, y, pixels[y * w + x] | 0xFF000000u);
    const std::vector<uint8_t> png = Canvas_EncodePNG(c);
    if (FILE* out = std::fopen(shot, "wb")) {
        std::fwrite(png.data(), 1, png.size(), out);
        std::fclose(out);
    }
}

// The window is made 4:3 (1024 x 768) early in the run; the game's 16:9 picture (1280 x 720 of
// ports) then shows 1024 x 576 between two bars of 96 rows.
constexpr int kW = 1024, kH = 768, kBar = 96;
// Room (200, 120), the play button at rest, in the letterboxed window: 1.6 window pixels a
// room pixel below the top bar.
constexpr int kPlayX = 320, kPlayY = kBar + 192;
constexpr int kRested = 480; // the menu's buttons have shown and risen by then
constexpr int kSafety = 900;

bool IsBar(uint32_t p) { return (p & 0xFFFFFFu) == 0; }

// Rows of the window's picture that are wholly bar colour, counted from the top and from the
// bottom, and whether the rows between hold no bar pixel in the middle column.
void LookAtBars(const char* tag)
{
    uint32_t* pixels = GR_ReadScreenPixels(0, 0, kW, kH);
    if (pixels == nullptr) {
        GameReport("%s no read-back\n", tag);
        return;
    }
    Shot(pixels, kW, kH);
    auto rowIsBar = [&](int y) {
        for (int x = 0; x < kW; x += 7)
            if (!IsBar(pixels[y * kW + x]))
                return false;
        return true;
    };
    int top = 0, bottom = 0;
    while (top < kH && rowIsBar(top))
        ++top;
    while (bottom < kH && rowIsBar(kH - 1 - bottom))
        ++bottom;
    int pictureBars = 0;
    for (int y = top; y < kH - bottom; ++y)
        pictureBars += IsBar(pixels[y * kW + kW / 2]) && IsBar(pixels[y * kW + 2]);
    MM_FREE(pixels);
    GameReport("%s top=%d bottom=%d pictureBars=%d\n", tag, top, bottom, pictureBars);
}

// The mouse as the scripts read it after the step, relative to view 0's room rectangle.
void ReportMouse(const char* tag)
{
    const ViewPortRecord* port = ViewPort_Get(0);
    const float vx = port != nullptr && port->active ? port->fields.viewX : 0.0f;
    const float vy = port != nullptr && port->active ? port->fields.viewY : 0.0f;
    GameReport("%s mouse=%d,%d\n", tag, IO_GetMouseRoomX(0) - int(vx), IO_GetMouseRoomY(0) - int(vy));
}

int s_gameFrame = 0;

void LetterboxStep()
{
    const int f = ++s_frame;
    if (f == 3)
        Window_SetSize(kW, kH);
    // Two clicks inside the picture turn the tutorial's page and dismiss it.
    if (f == 20 || f == 25) {
        IO_OnMouseMove(kW / 2, kH / 2);
        IO_OnMouseButtonDown(1, kW / 2, kH / 2);
    }
    if (f == 21 || f == 26)
        IO_OnMouseButtonUp(1, kW / 2, kH / 2);
    if (f == kRested + 1) {
        IO_OnMouseMove(kPlayX, kPlayY);
        IO_OnMouseButtonDown(1, kPlayX, kPlayY);
    }
    if (f == kRested + 2)
        IO_OnMouseButtonUp(1, kPlayX, kPlayY);
    if (g_CurrentRoomIndex == 1)
        ++s_gameFrame;
    if (f == kRested - 2)
        IO_OnMouseMove(kPlayX, kPlayY);
    if (f == kRested - 1)
        IO_OnMouseMove(kPlayX, kBar / 2);
    DoAStep();
    if (f == kRested - 2)
        ReportMouse("MENU play");
    if (f == kRested - 1)
        ReportMouse("MENU bar");
    if (f == kRested) {
        GameReport("WINDOW %dx%d room=%d\n", Window_GetClientWidth(), Window_GetClientHeight(), g_CurrentRoomIndex);
        LookAtBars("MENU");
    }
    if (s_gameFrame == 2) {
        GameReport("GAME room=%d\n", g_CurrentRoomIndex);
        Runner_SetExitCode(0);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
    if (f == kSafety) {
        GameReport("SAFETY\n");
        Runner_SetExitCode(3);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

// The debug overlay in the same window: its fps line and bars are drawn over the top bar, and
// its banner opens to its taps on the whole window's grid.
void OverlayStep()
{
    const int f = ++s_frame;
    if (f == 3)
        Window_SetSize(kW, kH);
    static std::pair<int, int> at;
    const int n = (f - 30) / 4, phase = (f - 30) % 4;
    if (f >= 30 && n < int(kDebugOverlayBannerTaps)) {
        if (phase == 0) {
            const DebugOverlayTap& t = kDebugOverlayBannerSequence[size_t(n)];
            at = {(2 * t.column + 1) * kW / 20, (2 * t.row + 1) * kH / 20};
            IO_OnMouseMove(at.first, at.second);
            IO_OnMouseButtonDown(1, at.first, at.second);
        }
        if (phase == 2)
            IO_OnMouseButtonUp(1, at.first, at.second);
    }
    if (f == 25) {
        uint32_t* pixels = GR_ReadScreenPixels(0, 0, 400, kBar);
        int white = 0, drawn = 0;
        if (pixels != nullptr) {
            Shot(pixels, 400, kBar);
            for (int y = 0; y < kBar; ++y)
                for (int x = 0; x < 400; ++x) {
                    const uint32_t p = pixels[y * 400 + x];
                    const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
                    drawn += y >= 10 && y < 20 && !IsBar(p);
                    white += y >= 22 && r > 235 && g > 235 && b > 235;
                }
            MM_FREE(pixels);
        }
        GameReport("OVERLAY fpsText=%d bars=%d\n", white > 20, drawn >= 4);
    }
    DoAStep();
    if (f == 30 + 4 * int(kDebugOverlayBannerTaps) + 2) {
        GameReport("TAPPED banner=%d\n", (g_DebugOverlayOptions & kDebugOverlayBanner) != 0);
        Runner_SetExitCode(0);
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

// Real X windows on a private Xvfb server (see XvfbDisplay.h); skipped without one.
class GameWindowShapeTest : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!m_x.Started())
            GTEST_SKIP() << "no Xvfb";
    }

    ChildRunnerRun Run(std::vector<std::string> args, void (*step)())
    {
        const std::string file = m_folder + "/data.win";
        WriteGameDataFile(file);
        for (std::string& a : args)
            if (a == "FILE")
                a = file;
        return RunGameInChild(m_folder, args, step, [this] {
            setenv("DISPLAY", m_x.Name().c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
        });
    }

    CXvfbDisplay m_x;
};

TEST_F(GameWindowShapeTest, AnotherWindowShapeGivesBarsAndClicksStillReachTheGame)
{
    s_frame = s_gameFrame = 0;
    const ChildRunnerRun r = Run({"-game", "FILE"}, LetterboxStep);
    const std::string& e = r.err;
    EXPECT_EQ(r.exitCode, 0) << e;
    EXPECT_TRUE(Has(e, "WINDOW 1024x768 room=0\n")) << e;
    // 96 rows of bar above and below a picture of 576 rows: 16:9 kept in the 4:3 window.
    EXPECT_TRUE(Has(e, "MENU top=96 bottom=96 pictureBars=0\n")) << e;
    // The mouse reads room positions through the letterboxed picture; the top bar lies above the
    // room (-30 less the mapping's truncations).
    EXPECT_TRUE(Has(e, "MENU play mouse=200,120\n")) << e;
    EXPECT_TRUE(Has(e, "MENU bar mouse=200,-29\n")) << e;
    // The click on the play button reached it.
    EXPECT_TRUE(Has(e, "GAME room=1\n")) << e;
    EXPECT_FALSE(Has(e, "SAFETY")) << e;
    EXPECT_FALSE(Has(e, "#####")) << e;
}

TEST_F(GameWindowShapeTest, TheDebugOverlayDrawsAndTakesItsTapsOverTheBars)
{
    s_frame = 0;
    const ChildRunnerRun r = Run({"-debug", "-game", "FILE"}, OverlayStep);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "OVERLAY fpsText=1 bars=1\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "TAPPED banner=1\n")) << r.err;
}

} // namespace
