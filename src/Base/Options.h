#pragma once
// Start-up settings shared by the command line and "options.ini".
//
// The command line is read first. A setting the command line has given is not read again from
// "options.ini": the command-line setters below mark it. The sleep margin itself is the clock's
// g_SleepMargin (Support/Support_Clock.h).

#include <cstdint>

class IniFile;

// The one debug option word of the debug overlay (also set by -debug, -audiodebug and the
// "Debug" ini key).
constexpr uint32_t kDebugOverlayBanner = 0x1;
constexpr uint32_t kDebugOverlayShown = 0x2; // timing bars and the fps line
constexpr uint32_t kDebugOverlayMenu = 0x8;
constexpr uint32_t kDebugOverlayAudio = 0x10;     // the audio sources display
constexpr uint32_t kDebugOverlaySyncGroup = 0x20; // the sync-group display
extern uint32_t g_DebugOverlayOptions;

enum VertexBufferMethod
{
    kVertexBufferShared = 0,   // one shared vertex buffer (the default)
    kVertexBufferMultiple = 1, // several vertex buffers (-multivb)
    kVertexBufferNone = 2,     // no vertex buffers (-novb)
};

extern int g_VertexBufferMethod;
extern bool g_VertexBufferMethodSet; // given by -multivb or -novb
extern bool g_ManualVSync;
extern bool g_ManualVSyncSet; // given by -manualvsync
extern bool g_SleepMarginSet; // given by -sleepmargin

// Debug mode (-debug, "Debug"): the debug flags (the overlay's option word,
// g_DebugOverlayOptions) become 2, the fps display.
extern bool g_DebugMode;
// Call tracing (-trace, "Trace"): one line per script call.
extern bool g_TraceCalls;

// The display orientations "options.ini" allows. The desktop window has no orientation, so
// nothing acts on them on this system.
struct OrientationAllowances
{
    bool landscape;
    bool landscapeFlipped;
    bool portrait;
    bool portraitFlipped;
};
extern OrientationAllowances g_Orientations;

// Command-line settings.
void Option_SetVertexBufferMethodFromCommandLine(int method);
void Option_SetManualVSyncFromCommandLine();
void Option_SetSleepMarginFromCommandLine(int milliseconds);
void Option_TurnDebugModeOn();

// Puts every setting above back to its start-up value (the clock's sleep margin is its own).
void Option_ResetShared();

// Section "Windows": "VertexBufferMethod" (0, 1 or 2; other values change nothing),
// "AlternateSyncMethod" (non-zero: manual vertical sync on, 0 off) and "SleepMargin"
// (milliseconds, below 0 becomes 0), each skipped when the command line gave it.
void Option_ApplyWindowsIni(const IniFile* ini);
// The whole of "options.ini": section "Windows" first, then the keys of section "DEFAULT":
// "OrientLandscape", "OrientLandscapeFlipped", "OrientPortrait" (numbers, non-zero allows),
// "OrientPortraitFlipped" ("True", "False" or a number), "Debug" and "Trace" (non-zero turns
// debug mode or call tracing on).
void Option_ApplyIni(const IniFile* ini);
