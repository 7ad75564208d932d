#pragma once
// The debug overlay, drawn over the finished frame just before it is presented: timing bars of
// the frame's named stages (markers pushed and popped by the rest of the engine), a
// frames-per-second line, a banner with the engine's version and a small menu, and the audio
// displays. show_debug_overlay sets and clears the "shown" bit of the option word; audio_debug
// and audio_sync_group_debug assign the whole word. The renderer's frame path calls FrameStart
// (Graphics/Graphics_Overlay.h) and FrameEnd (the hook the shell installs). With nothing to
// show the overlay draws nothing and leaves every state alone.
//
// The banner and the menu open through hidden tap sequences: left clicks on cells of a 10 x 10
// grid laid over the window, in order (one counter serves both sequences; a click off the
// expected cell starts it again). The banner's CLOSE hides both; the menu's two lines switch the
// fps display and the audio display. The clicks are read when the step latches its input
// (DebugOverlay_StepInput), so that those the overlay takes never reach the game.
//
// The markers, the frame's figures, the overlay's font and its drawing helpers are the
// renderer's (Graphics/Graphics_Overlay.h). Main thread only.

#include <cstdint>

#include "Graphics/Graphics_Overlay.h" // the markers, the frame's figures and the drawing helpers

// Empties the marker stack and makes the overlay's glyph table and font texture.
void DebugOverlay_Init();
// Closes the frame's markers, updates the fps figures and draws what the options ask for (the
// device's frame end, through g_GRHooks.overlayFrameEnd).
void DebugOverlay_FrameEnd();

// One target cell of a tap sequence: column and row on the 10 x 10 grid, and how far off a
// click may land in each direction.
struct DebugOverlayTap
{
    uint8_t column, row, tolerance;
};
constexpr int32_t kDebugOverlayBannerTaps = 7;
constexpr int32_t kDebugOverlayMenuTaps = 8;
extern const DebugOverlayTap kDebugOverlayBannerSequence[kDebugOverlayBannerTaps];
extern const DebugOverlayTap kDebugOverlayMenuSequence[kDebugOverlayMenuTaps];
// A left click at (x, y) on a window of width x height pixels, as the frame end handles it.
void DebugOverlay_Click(int32_t x, int32_t y, int32_t width, int32_t height);
// The step's left clicks, once the step's input is latched: a release is a click for the banner,
// the menu and the tap sequences. A click the overlay takes (while the banner shows, one on it or
// on the menu sequence's next cell; otherwise one on the banner sequence's next cell while the
// fps line or an audio display shows, or the one completing that sequence) is taken out of the
// step's input from its press to its release, so the game below never sees it. Returns whether
// the step's left button belonged to the overlay.
bool DebugOverlay_StepInput();
// Targets of the current sequence already hit.
int32_t DebugOverlay_TapPosition();
void DebugOverlay_ResetTaps();
