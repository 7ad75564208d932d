#pragma once
// The debug overlay, drawn over the finished frame just before it is presented: timing bars of
// the frame's named stages (markers pushed and popped by the rest of the engine), a
// frames-per-second line, a banner with the engine's version and a small menu, and the audio
// displays. show_debug_overlay sets and clears the "shown" bit of the option word; audio_debug
// and audio_sync_group_debug assign the whole word. The renderer's frame path calls FrameStart
// and FrameEnd. With nothing to show the overlay draws nothing and leaves every state alone.
//
// The banner and the menu open through hidden tap sequences: left clicks on cells of a 10 x 10
// grid laid over the window, in order (one counter serves both sequences; a click off the
// expected cell starts it again). The banner's CLOSE hides both; the menu's two lines switch the
// fps display and the audio display. The clicks are read when the step latches its input
// (DebugOverlay_StepInput), so that those the overlay takes never reach the game.
//
// The overlay's text uses its own 256 x 128 font image (the old-style default face) with glyph
// rectangles for characters 32 to 136. Everything goes through the primitive batch with the
// 24-byte vertex layout; nothing is allocated per frame. Main thread only.

#include <cstdint>

#include "Base/Options.h" // the option word, g_DebugOverlayOptions

constexpr int32_t kDebugOverlayMaxMarkers = 1024;
// The span of the timing bars: 1/15 s over the width of the screen.
constexpr float kDebugOverlayTimeScale = 66666.664f;

// Sets the time scale and clears the markers; the font texture is made at first need.
void DebugOverlay_Init();
// Clears the markers, records the frame's start and pushes "Total".
void DebugOverlay_FrameStart();
// Starts a marker (colour 0xAABBGGRR, name kept by pointer) unless 1024 exist this frame.
void DebugOverlay_PushMarker(uint32_t colour, const char* name);
// Ends the innermost open marker; nothing when none is open.
void DebugOverlay_PopMarker();
// Closes the frame's markers, updates the fps figures and draws what the options ask for.
void DebugOverlay_FrameEnd();
// Frames ended so far.
uint32_t DebugOverlay_GetFrameCounter();
int32_t DebugOverlay_GetMarkerCount();
// The displayed frames per second (from the frame before).
int32_t DebugOverlay_GetFps();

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

// Drawing in window pixels (the state FrameEnd sets up).
void DebugOverlay_FillRect(float x, float y, float width, float height, uint32_t colour);
// Returns the advance. `length` below 0: the whole text.
float DebugOverlay_DrawText(float x, float y, float xScale, float yScale, uint32_t colour, const char* text,
                            int32_t length);
float DebugOverlay_TextWidth(const char* text, int32_t length);
float DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void DebugOverlay_PrintCentred(float y, float width, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The overlay's line height in pixels.
int32_t DebugOverlay_LineHeight();
// The audio displays' lines go below the banner and the fps line: the top of the first row no
// line of the overlay holds yet, and the claim of the rows above `bottom` by a display that
// drew there. Valid while FrameEnd draws.
float DebugOverlay_FreeTop();
void DebugOverlay_ClaimRows(float bottom);
