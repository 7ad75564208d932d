#pragma once
// The game window: sized and styled from the display flags and caption the engine hands over
// (Window_SetGameFacts), its message pump and the window procedure that turns the window's SDL
// events into the engine's reactions (input, focus, sizing, Alt+Enter, closing). What the window
// needs to ask the game goes through g_GameWindowHooks; it reads no state of the engine.
//
// - The pump runs on the main thread only; on any other thread it returns at once. The quit
//   message (SDL_QUIT, or a quit posted with Win32_PostQuit from any thread) calls the quit hook
//   (the engine stops its game there) and ends the pump; closing the window posts quit.
// - Keyboard, text and mouse events go to SDL_Input (IO_Main's handlers). Mouse capture follows
//   the held buttons there.
// - A size change of the client area (not in fullscreen, not while minimised, not while the
//   swap chain is made) marks a display size change, remembers the new client size (-1 x -1
//   when either side is 0) and starts the display reset countdown at 10 unless one runs. The
//   newest size is always kept, so the reset that ends a run of size changes uses the last one.
//   SDL sends no size message at creation; a first size change to the created size is its echo
//   on some systems and changes nothing.
// - Focus: gaining it sets the focus flag, losing it clears it; losing it to another
//   application raises the application-pause event. In the fullscreen style the window is
//   minimised when it loses the focus and restored when it gains it; regaining the focus in that
//   style also asks for a display reset when none runs.
// - Alt+Enter (a key-down of Enter, not a repeat, with Alt held) toggles fullscreen when the
//   options allow it; the key still reaches the input layer.
//
// The shared-state flags of the window (fullscreen style, keyboard focus, the live word) are
// process globals: other copies of the program never see them.

#include <atomic>
#include <cstdint>

// The display bits of the flags word handed to Window_SetGameFacts (the bits the data file's
// header uses for them).
enum GameWindowFlags : uint32_t
{
    kGameWindowFullscreen = 0x1,
    kGameWindowKeepAspect = 0x10,
    kGameWindowShowCursor = 0x20,
    kGameWindowSizeable = 0x40,
    kGameWindowBorderless = 0x4000,
};

union SDL_Event;
struct SDL_Window;
class CSDLWindow;

// ---- Layout from the header -------------------------------------------------------------------

enum class WindowStyle
{
    Fixed,    // caption, system menu, minimise box
    Sizeable, // header flag 0x40: a frame the user can drag
    Popup,    // header flag 0x4000 (borderless) or 0x1 (starts in fullscreen): no decoration
};

// Largest client side the window takes from a data file; the header's sizes are checked
// against 1..kWindowMaxSize.
constexpr int kWindowMaxSize = 16384;
// The size used when the header's is missing or outside the range.
constexpr int kWindowDefaultWidth = 640;
constexpr int kWindowDefaultHeight = 480;
// Caption plus upper and lower frame of a decorated window, assumed before the window exists
// (the window manager decides the real one).
constexpr int kWindowDecorationHeight = 31;

struct GameWindowLayout
{
    int clientWidth; // after fitting to the screen
    int clientHeight;
    int windowedWidth; // the header's size (checked): the windowed size and the base size
    int windowedHeight;
    WindowStyle style;
};

// The style for the header flags: borderless or fullscreen give the popup style, sizeable the
// sizeable one, else the fixed one.
WindowStyle Window_StyleFromFlags(uint32_t headerFlags);
// Fits a header size to a screen. A side of 0 or above kWindowMaxSize is reported on the debug
// console and replaced by the default size. A width above the screen's becomes the screen width
// (with keep-aspect, flag 0x10, the height follows in single precision); a height above the
// screen height less the decoration (none for the popup style) becomes that height (with
// keep-aspect the width follows, truncated). A screen side of 0 or less fits nothing.
GameWindowLayout Window_ComputeLayout(uint32_t headerWidth, uint32_t headerHeight, uint32_t headerFlags,
                                      int screenWidth, int screenHeight, int decorationHeight);

// ---- Shared state -----------------------------------------------------------------------------

struct WindowSharedState
{
    std::atomic<uint8_t> fullscreenStyle{0}; // the window is in the fullscreen popup style (renderer)
    std::atomic<uint8_t> hasFocus{0};        // the game window has the keyboard focus
    std::atomic<uint32_t> liveWord{0};       // set to 0 when the window is destroyed
};
extern WindowSharedState g_WindowShared;

// System cursors, in the order of the cursor table.
enum class WindowCursor : int
{
    Arrow,
    None,
    Cross,
    IBeam,
    SizeNESW,
    SizeNS,
    SizeNWSE,
    SizeWE,
    UpArrow, // SDL has none: the arrow
    Wait,
    Hand,
    No,
    AppStarting,
    Help, // SDL has none: the arrow
    SizeAll,
    Count
};

// Frames a size change waits before the display is reset (the swap chain follows the window).
constexpr int kDisplayResetFrames = 10;

// The window's main-thread state.
struct GameWindowState
{
    CSDLWindow* window; // null until created, and after destruction
    uint32_t windowId;  // SDL's id of the window, 0 without one
    int clientWidth;    // the client size asked for at creation
    int clientHeight;
    int windowedWidth; // the header's size: the windowed size ...
    int windowedHeight;
    int baseWidth; // ... and the base size
    int baseHeight;
    WindowStyle style;
    // Limits of the client size (0 = none), set by the window built-ins.
    int minWidth, maxWidth, minHeight, maxHeight;
    // Cursor: the value of the window built-ins (0 arrow, -1 none) and the system cursor shown.
    int cursorValue;
    WindowCursor cursor;
    // Size changes.
    bool skipFirstSize; // set at creation, cleared by the first size change
    bool displaySizeChanged;
    int resetCountdown; // frames until the display reset (0: none running)
    int requestedWidth; // the client size the reset applies
    int requestedHeight;
    bool creatingSwapChain; // set by the renderer around the swap chain's creation
    // The pump saw the quit message.
    bool quitSeen;
    // The last pointer position in client pixels (the debugger's instance picker).
    int mouseX, mouseY;
};
extern GameWindowState g_GameWindow;

// What other subsystems plug into the window procedure. Entries may be null.
struct GameWindowHooks
{
    // Another application took the focus: the application-pause event.
    void (*appPaused)();
    // Alt+Enter: switch to `fullscreen`. Null: the window switches itself (SDL's desktop
    // fullscreen) and sets the fullscreen-style flag.
    void (*setFullscreen)(bool fullscreen);
    // Gamepads or joysticks came or went: rescan them.
    void (*devicesChanged)();
    // The game's options allow Alt+Enter. Null: allowed.
    bool (*altEnterAllowed)();
    // The game's options show the cursor. Null: shown.
    bool (*showCursor)();
    // The pump saw the quit message: the game stops running.
    void (*quit)();
};
extern GameWindowHooks g_GameWindowHooks;

// ---- Operations -------------------------------------------------------------------------------

// Creates the game window for a header size (the start-up step "Create Window"): the layout
// from the flags handed to Window_SetGameFacts and the desktop, a hidden window (the first presented frame shows
// it) titled with the header's display name, the cursor (arrow with header flag 0x20 and the
// options' show-cursor setting, else none) and the cursor table. On failure logs "Failed to
// create mainwindow\n" with the reason on the debug console and returns false; the start-up
// goes on without a window. A window made before is destroyed first.
bool Win32_CreateGameWindow(uint32_t width, uint32_t height);
// Destroys the window (shutdown): the live word becomes 0 and quit is posted. Nothing without a
// window.
void Win32_DestroyGameWindow();
// What the window is made from besides its size: the data file's display flags (fullscreen,
// borderless, sizeable, keep-aspect, show-cursor) and the caption. Kept until changed; none
// (0, "") at start.
void Window_SetGameFacts(uint32_t headerFlags, const char* title);

// The open window, null when there is none.
CSDLWindow* Window_GetSDLWindow();
SDL_Window* Window_GetHandle();
// Whether the window is shown on the screen now (false without one).
bool Window_IsShown();

// The message pump; registered with Clock_SetMessagePump by Window_InstallPump.
void Win32_PumpMessages();
void Window_InstallPump();
// One event through the window procedure. True when the window or the input layer took it.
bool Win32_WindowProc(const SDL_Event& event);
// Posts the quit message (any thread): the next pump on the main thread ends the loop.
void Win32_PostQuit();

// The cursor table's entry becomes the current cursor and is shown, or hidden when it is None or
// the options hide the cursor. Without a window only the choice is kept.
void Window_SelectSystemCursor(WindowCursor cursor);
// Stores the client size limits (0 = none) and applies them to the window.
void Window_SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);
// True while the game window has the keyboard focus.
bool Window_HasFocus();

// Puts the window state back to its start-up values (no window; first-size skip set). Tests and
// a restart of the game.
void Window_ResetState();
