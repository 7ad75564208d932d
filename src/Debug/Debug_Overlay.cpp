#include "Debug/Debug_Overlay.h"

#include <cstdlib>

#include "Graphics/GR_Device.h"
#include "Graphics/GR_State.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/VertexBuilder.h"
#include "IO/IO_Main.h"
#include "Object/Object_Class.h"
#include "Option/Option_Chunk.h"
#include "Runner/Runner_Header.h"
#include "Sound/Audio_Main.h"
#include "Support/Support_Frame.h"
#include "Support/Support_Matrix.h"

// Corners of the window, then across: hard to hit by chance in play.
const DebugOverlayTap kDebugOverlayBannerSequence[kDebugOverlayBannerTaps] = {
    {0, 0, 1}, {9, 0, 1}, {0, 0, 1}, {9, 0, 1}, {0, 9, 1}, {9, 9, 1}, {0, 9, 1},
};
const DebugOverlayTap kDebugOverlayMenuSequence[kDebugOverlayMenuTaps] = {
    {5, 5, 1}, {0, 9, 1}, {9, 9, 1}, {5, 5, 1}, {9, 0, 1}, {0, 0, 1}, {5, 5, 1}, {5, 0, 1},
};

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;
constexpr int kBannerHeight = 100;
int32_t s_tapPosition = 0; // shared by both sequences

// Inclusive bounds.
bool Within(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// Whether the overlay takes a left click at (x, y): while the banner shows, a click on it (CLOSE
// and the menu's lines included) or one that hits the menu sequence's next cell; otherwise one
// that hits the banner sequence's next cell while the fps line or an audio display shows, or
// the one that completes that sequence.
bool TakesClick(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const uint32_t options = g_DebugOverlayOptions;
    const bool banner = (options & kDebugOverlayBanner) != 0;
    if (banner && Within(y, 0, 99))
        return true;
    const DebugOverlayTap* sequence = banner ? kDebugOverlayMenuSequence : kDebugOverlayBannerSequence;
    const int32_t length = banner ? kDebugOverlayMenuTaps : kDebugOverlayBannerTaps;
    const int32_t position = s_tapPosition < length ? s_tapPosition : 0;
    const DebugOverlayTap& target = sequence[position];
    const int32_t column = int32_t(int64_t(x) * 10 / width), row = int32_t(int64_t(y) * 10 / height);
    if (std::abs(column - target.column) > target.tolerance || std::abs(row - target.row) > target.tolerance)
        return false;
    constexpr uint32_t kVisible = kDebugOverlayShown | kDebugOverlayAudio | kDebugOverlaySyncGroup;
    return banner || (options & kVisible) != 0 || position == length - 1;
}

// A left press the overlay took: the button stays the overlay's until its release.
bool s_holdingClick = false;

void DrawBanner(int width)
{
    DebugOverlay_FillRect(0.0f, 0.0f, float(width), float(kBannerHeight), 0xC0000000u);
    DebugOverlay_PrintCentred(40.0f, float(width), kWhite, "Zorv Games Runner v%d.%d(%d)[%s]%c", 1, 0, 999, "r32908",
                              g_ObjectSpriteMarker != 0 ? '*' : ' ');
    if (g_GameHeader.gameName != nullptr)
        DebugOverlay_PrintCentred(54.0f, float(width), kWhite, "Game : %s v%d.%d", g_GameHeader.gameName,
                                  int(g_GameOptions.versionMajor), int(g_GameOptions.versionMinor));
    DebugOverlay_DrawText(float(width - 80), 80.0f, 1.0f, 1.0f, kWhite, "CLOSE", -1);
    if ((g_DebugOverlayOptions & kDebugOverlayMenu) != 0) {
        DebugOverlay_DrawText(10.0f, 10.0f, 1.0f, 1.0f, kWhite,
                              (g_DebugOverlayOptions & kDebugOverlayShown) != 0 ? "FPS : ON" : "FPS : OFF", -1);
        DebugOverlay_DrawText(10.0f, 30.0f, 1.0f, 1.0f, kWhite,
                              (g_DebugOverlayOptions & kDebugOverlayAudio) != 0 ? "AUDIO : ON" : "AUDIO : OFF", -1);
    }
}

} // namespace

void DebugOverlay_Click(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return;
    uint32_t& options = g_DebugOverlayOptions;
    if ((options & kDebugOverlayBanner) != 0) {
        if (x > width - 80 && x < width - 16 && Within(y, 81, 95)) {
            options &= ~(kDebugOverlayBanner | kDebugOverlayMenu);
            s_tapPosition = 0;
            return;
        }
        if ((options & kDebugOverlayMenu) != 0) {
            if (Within(x, 11, 73) && Within(y, 11, 25))
                options ^= kDebugOverlayShown;
            else if (x > 10 && x < 74 && y > 30 && y < 46)
                options ^= kDebugOverlayAudio;
            return;
        }
    }
    const bool banner = (options & kDebugOverlayBanner) == 0;
    const DebugOverlayTap* sequence = banner ? kDebugOverlayBannerSequence : kDebugOverlayMenuSequence;
    const int32_t length = banner ? kDebugOverlayBannerTaps : kDebugOverlayMenuTaps;
    const int32_t column = int32_t(int64_t(x) * 10 / width), row = int32_t(int64_t(y) * 10 / height);
    const DebugOverlayTap& target = sequence[s_tapPosition < length ? s_tapPosition : 0];
    if (std::abs(column - target.column) <= target.tolerance && std::abs(row - target.row) <= target.tolerance)
        ++s_tapPosition;
    else
        s_tapPosition = 0;
    if (s_tapPosition >= length) {
        s_tapPosition = 0;
        options |= banner ? kDebugOverlayBanner : kDebugOverlayMenu;
    }
}

bool DebugOverlay_StepInput()
{
    if (!GR_HasDevice())
        return false;
    const int width = GR_GetDrawableWidth(), height = GR_GetDrawableHeight();
    if (width <= 0 || height <= 0)
        return false;
    const int32_t x = g_FrameInput.mouseWindowX, y = g_FrameInput.mouseWindowY;
    if (!s_holdingClick && IO_MousePressed(1, 0) && TakesClick(x, y, width, height))
        s_holdingClick = true;
    const bool released = IO_MouseReleased(1, 0);
    if (released)
        DebugOverlay_Click(x, y, width, height);
    if (!s_holdingClick)
        return false;
    // The game sees neither the press, the hold nor the release of a click the overlay took.
    IO_ClearMouseButton(1, 0);
    if (released)
        s_holdingClick = false;
    return true;
}

int32_t DebugOverlay_TapPosition() { return s_tapPosition; }
void DebugOverlay_ResetTaps() { s_tapPosition = 0; }

void DebugOverlay_Init() { DebugOverlay_InitFont(); }

void DebugOverlay_FrameEnd()
{
    const int32_t shownFps = DebugOverlay_CloseFrame();
    if (!GR_HasDevice())
        return;
    const int width = GR_GetDrawableWidth(), height = GR_GetDrawableHeight();
    if (width <= 0 || height <= 0)
        return;
    constexpr uint32_t kDrawn = kDebugOverlayShown | kDebugOverlayBanner | kDebugOverlayAudio | kDebugOverlaySyncGroup;
    if ((g_DebugOverlayOptions & kDrawn) == 0)
        return;

    // Window pixels one to one, depth, culling, fog and lighting off, blending on.
    GR_FlushBatch();
    const GRBatchStats stats = GR_GetBatchStats();
    float savedWorld[16], savedView[16], savedProjection[16];
    GR_GetMatrix(GRMatrix_World, savedWorld);
    GR_GetMatrix(GRMatrix_View, savedView);
    GR_GetMatrix(GRMatrix_Projection, savedProjection);
    int32_t vx, vy, vw, vh;
    GR_GetViewport(&vx, &vy, &vw, &vh);
    g_GPUState.Push();
    g_GPUState.SetRenderState(eGPURS_CullMode, 0);
    g_GPUState.SetRenderState(eGPURS_ZEnable, 0);
    g_GPUState.SetRenderState(eGPURS_Lighting, 0);
    g_GPUState.SetRenderState(eGPURS_FogEnable, 0);
    g_GPUState.SetRenderState(eGPURS_AlphaBlendEnable, 1);
    float world[16], view[16], projection[16];
    Matrix_SetIdentity(world);
    Matrix_SetIdentity(view);
    view[12] = -float(width / 2) - 1.0f / float(width);
    view[13] = 1.0f / float(height) - float(height / 2);
    view[14] = 16000.0f;
    Matrix_BuildOrtho(projection, float(width), -float(height), 1.0f, 32000.0f);
    GR_SetViewport(0, 0, width, height);
    GR_SetMatrices(world, view, projection);

    // The banner first: the bars and the fps line go below it while it shows, so that neither
    // is covered; the fps line grows with the window so that it stays legible. The audio
    // displays follow below all of them.
    const bool banner = (g_DebugOverlayOptions & kDebugOverlayBanner) != 0;
    if (banner)
        DrawBanner(width);
    DebugOverlay_StartRows(float(kBannerHeight));
    if ((g_DebugOverlayOptions & kDebugOverlayShown) != 0) {
        const float top = banner ? float(kBannerHeight) : 0.0f;
        const float scale = float(height >= 720 ? height / 360 : 1);
        DebugOverlay_DrawTimingBars(width, top);
        // The outline reaches a pixel of the scale beyond the glyphs on every side: the line
        // starts that far in from the window's edge and below the bars.
        const float textTop = top + 21.0f + scale;
        DebugOverlay_PrintOutlinedScaled(2.0f + scale, textTop, scale, kBlack, kWhite, "%dfps\t\t(%d)(%d)", shownFps,
                                         int(stats.allocations), int(stats.drawCalls));
        DebugOverlay_ClaimRows(textTop + float(DebugOverlay_LineHeight() - 2) * scale + scale + 2.0f);
    }
    if ((g_DebugOverlayOptions & (kDebugOverlayAudio | kDebugOverlaySyncGroup)) != 0)
        Audio_DrawDebug();

    GR_FlushBatch();
    g_GPUState.Pop();
    GR_SetMatrices(savedWorld, savedView, savedProjection);
    GR_SetViewport(vx, vy, vw, vh);
}
