#pragma once
// What the renderer and the audio displays need of the debug overlay (Debug/Debug_Overlay.h
// composes it): the frame's timing markers (pushed and popped by the rest of the engine, the
// frame started by the device), the frame counter and fps figures, and drawing in window pixels
// with the overlay's own 256 x 128 font image (the old-style default face, glyph rectangles for
// characters 32 to 136) through the primitive batch with the 24-byte vertex layout. The option
// word is g_DebugOverlayOptions (Base/Options.h). Nothing is allocated per frame. Main thread
// only.

#include <cstdint>

#include "Base/Options.h" // the option word, g_DebugOverlayOptions

constexpr int32_t kDebugOverlayMaxMarkers = 1024;
// The span of the timing bars: 1/15 s over the width of the screen.
constexpr float kDebugOverlayTimeScale = 66666.664f;

// Empties the marker stack and builds the glyph table and the font texture (otherwise made at
// first need).
void DebugOverlay_InitFont();
// Clears the markers, records the frame's start and pushes "Total".
void DebugOverlay_FrameStart();
// Starts a marker (colour 0xAABBGGRR, name kept by pointer) unless 1024 exist this frame.
void DebugOverlay_PushMarker(uint32_t colour, const char* name);
// Ends the innermost open marker; nothing when none is open.
void DebugOverlay_PopMarker();
// Closes the frame's markers and counts the frame (g_FramesFinished too); the fps figures follow
// the frame's length. Returns the fps shown so far (from the frame before). The device ends its
// frames with the overlay's frame end (the shell's g_GRHooks.overlayFrameEnd), else with this.
int32_t DebugOverlay_CloseFrame();
// Frames ended so far.
uint32_t DebugOverlay_GetFrameCounter();
int32_t DebugOverlay_GetMarkerCount();
// The displayed frames per second (from the frame before).
int32_t DebugOverlay_GetFps();

// Drawing in window pixels (the state the overlay's frame end sets up).
// The timing bars of the frame's markers and the quarter ticks, `top` pixels down.
void DebugOverlay_DrawTimingBars(int width, float top);
void DebugOverlay_FillRect(float x, float y, float width, float height, uint32_t colour);
// Returns the advance. `length` below 0: the whole text.
float DebugOverlay_DrawText(float x, float y, float xScale, float yScale, uint32_t colour, const char* text,
                            int32_t length);
float DebugOverlay_TextWidth(const char* text, int32_t length);
// Text in `colour` over its outline (four copies a pixel of the scale off diagonally); the
// advance, the outline included.
float DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
float DebugOverlay_PrintOutlinedScaled(float x, float y, float scale, uint32_t outline, uint32_t colour,
                                       const char* format, ...) __attribute__((format(printf, 6, 7)));
void DebugOverlay_PrintCentred(float y, float width, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The overlay's line height in pixels.
int32_t DebugOverlay_LineHeight();
// The audio displays' lines go below the banner and the fps line: the top of the first row no
// line of the overlay holds yet, and the claim of the rows above `bottom` by a display that
// drew there. The overlay's frame end starts the rows at `top`; valid while it draws.
void DebugOverlay_StartRows(float top);
float DebugOverlay_FreeTop();
void DebugOverlay_ClaimRows(float bottom);
