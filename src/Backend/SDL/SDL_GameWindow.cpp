#include "Backend/SDL/SDL_GameWindow.h"

#include <SDL.h>

#include <string>

#include "Backend/Backend_Error.h"
#include "Backend/SDL/SDL_Input.h"
#include "Backend/SDL/SDL_Window.h"
#include "Base/Console.h"
#include "Platform/Thread.h"
#include "Support/Support_Clock.h"

WindowSharedState g_WindowShared;
GameWindowState g_GameWindow;
GameWindowHooks g_GameWindowHooks;

namespace {

// A quit posted while SDL's event queue was not running (or from a thread that must not touch
// it): the pump sees it first.
std::atomic<bool> s_quitPosted{false};

SDL_Cursor* s_cursors[static_cast<int>(WindowCursor::Count)] = {};

constexpr GameWindowState kStartState = {
    nullptr, 0, 0, 0, 0,     0,     0, 0, WindowStyle::Fixed, 0, 0, 0, 0, 0, WindowCursor::Arrow, true,
    false,   0, 0, 0, false, false, 0, 0,
};

// The data file's display flags and caption, as the engine handed them over.
uint32_t s_headerFlags = 0;
std::string s_title;

// The game window's place, size and fullscreen state at the last pump: a change moves the
// window under the pointer, which sends no motion event, so the pointer is read again.
struct WindowPlacement
{
    bool known = false;
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t fullscreen = 0;
    bool operator==(const WindowPlacement&) const = default;
};
WindowPlacement s_placement;
bool s_placementEvent = false; // a window event of a move or a size change since the last pump

void ReadPointerOnPlacementChange()
{
    SDL_Window* handle = Window_GetHandle();
    if (handle == nullptr)
        return;
    WindowPlacement now;
    now.known = true;
    SDL_GetWindowPosition(handle, &now.x, &now.y);
    SDL_GetWindowSize(handle, &now.width, &now.height);
    now.fullscreen = SDL_GetWindowFlags(handle) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP);
    const bool first = !s_placement.known;
    const bool changed = !(now == s_placement) || s_placementEvent;
    s_placement = now;
    s_placementEvent = false;
    // The window's first placement moves no pointer the game knew of.
    if (!first && changed)
        SDLInput_ReadPointer(handle);
}

bool ShowCursorAllowed() { return g_GameWindowHooks.showCursor == nullptr || g_GameWindowHooks.showCursor(); }

bool AltEnterAllowed() { return g_GameWindowHooks.altEnterAllowed == nullptr || g_GameWindowHooks.altEnterAllowed(); }

bool InFullscreenStyle() { return g_WindowShared.fullscreenStyle.load(std::memory_order_relaxed) != 0; }

void LoadCursorTable()
{
    // Windows cursors SDL does not have (up arrow, help) are the arrow.
    const SDL_SystemCursor kinds[] = {
        SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
        SDL_SYSTEM_CURSOR_SIZENESW,  SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZEWE,
        SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_WAIT,   SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_SIZEALL,
    };
    static_assert(sizeof kinds / sizeof kinds[0] == static_cast<size_t>(WindowCursor::Count));
    for (int i = 0; i < static_cast<int>(WindowCursor::Count); ++i) {
        if (i == static_cast<int>(WindowCursor::None) || s_cursors[i] != nullptr)
            continue;
        // Drivers without system cursors (offscreen) give none: SDL's default cursor is used.
        s_cursors[i] = SDL_CreateSystemCursor(kinds[i]);
    }
}

void FreeCursorTable()
{
    for (SDL_Cursor*& cursor : s_cursors) {
        if (cursor != nullptr)
            SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
}

void ApplyCursor()
{
    if (g_GameWindow.window == nullptr)
        return;
    const bool show = g_GameWindow.cursor != WindowCursor::None && ShowCursorAllowed();
    if (show) {
        SDL_Cursor* cursor = s_cursors[static_cast<int>(g_GameWindow.cursor)];
        if (cursor == nullptr)
            cursor = SDL_GetDefaultCursor();
        if (cursor != nullptr)
            SDL_SetCursor(cursor);
    }
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void ApplySizeLimits()
{
    SDL_Window* handle = Window_GetHandle();
    if (handle == nullptr)
        return;
    // SDL takes 1 for "no minimum" and has no "no maximum": the largest window is used.
    auto side = [](int value, int none) {
        return value > 0 ? (value < kWindowMaxSize ? value : kWindowMaxSize) : none;
    };
    SDL_SetWindowMinimumSize(handle, side(g_GameWindow.minWidth, 1), side(g_GameWindow.minHeight, 1));
    SDL_SetWindowMaximumSize(handle, side(g_GameWindow.maxWidth, kWindowMaxSize),
                             side(g_GameWindow.maxHeight, kWindowMaxSize));
}

void StartDisplayReset()
{
    if (g_GameWindow.resetCountdown == 0)
        g_GameWindow.resetCountdown = kDisplayResetFrames;
}

void OnSizeChanged(int width, int height)
{
    if (InFullscreenStyle() || g_GameWindow.creatingSwapChain)
        return;
    if (SDL_Window* handle = Window_GetHandle()) {
        if (SDL_GetWindowFlags(handle) & SDL_WINDOW_MINIMIZED)
            return;
    }
    if (g_GameWindow.skipFirstSize) {
        g_GameWindow.skipFirstSize = false;
        if (width == g_GameWindow.clientWidth && height == g_GameWindow.clientHeight)
            return;
    }
    g_GameWindow.displaySizeChanged = true;
    if (width == 0 || height == 0)
        width = height = -1;
    g_GameWindow.requestedWidth = width;
    g_GameWindow.requestedHeight = height;
    StartDisplayReset();
}

void OnFocusGained()
{
    const bool hadFocus = g_WindowShared.hasFocus.exchange(1) != 0;
    if (InFullscreenStyle()) {
        if (SDL_Window* handle = Window_GetHandle())
            SDL_RestoreWindow(handle);
        if (!hadFocus && g_GameWindow.resetCountdown == 0) {
            g_DebugConsole->Output("Trying to reset display as we're not in fullscreen\n");
            StartDisplayReset();
        }
    }
}

void OnFocusLost()
{
    g_WindowShared.hasFocus.store(0);
    if (g_GameWindowHooks.appPaused != nullptr)
        g_GameWindowHooks.appPaused();
    if (InFullscreenStyle()) {
        if (SDL_Window* handle = Window_GetHandle())
            SDL_MinimizeWindow(handle);
    }
}

void ToggleFullscreen()
{
    const bool fullscreen = !InFullscreenStyle();
    if (g_GameWindowHooks.setFullscreen != nullptr) {
        g_GameWindowHooks.setFullscreen(fullscreen);
        return;
    }
    SDL_Window* handle = Window_GetHandle();
    if (handle == nullptr)
        return;
    if (SDL_SetWindowFullscreen(handle, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        g_DebugConsole->Output("Switching fullscreen failed: %s\n", SDL_GetError());
        return;
    }
    g_WindowShared.fullscreenStyle.store(fullscreen ? 1 : 0);
}

bool IsOurWindow(uint32_t windowId)
{
    // Without a window (tests of the procedure alone) every window event is ours.
    return g_GameWindow.windowId == 0 || windowId == g_GameWindow.windowId;
}

bool HandleWindowEvent(const SDL_Event& event)
{
    const SDL_WindowEvent& window = event.window;
    if (!IsOurWindow(window.windowID))
        return false;
    switch (window.event) {
    case SDL_WINDOWEVENT_CLOSE: Win32_PostQuit(); return true;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        s_placementEvent = true;
        OnSizeChanged(window.data1, window.data2);
        return true;
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: s_placementEvent = true; return false;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        OnFocusGained();
        SDLInput_HandleEvent(event);
        return true;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        OnFocusLost();
        SDLInput_HandleEvent(event);
        return true;
    default: return false;
    }
}

void HandleQuit()
{
    // One quit, however many ways it was posted: none is left over for a restarted game.
    s_quitPosted.store(false);
    if (g_GameWindowHooks.quit != nullptr)
        g_GameWindowHooks.quit();
    g_GameWindow.quitSeen = true;
}

} // namespace

// ---- Layout -----------------------------------------------------------------------------------

WindowStyle Window_StyleFromFlags(uint32_t headerFlags)
{
    if (headerFlags & (kGameWindowFullscreen | kGameWindowBorderless))
        return WindowStyle::Popup;
    if (headerFlags & kGameWindowSizeable)
        return WindowStyle::Sizeable;
    return WindowStyle::Fixed;
}

GameWindowLayout Window_ComputeLayout(uint32_t headerWidth, uint32_t headerHeight, uint32_t headerFlags,
                                      int screenWidth, int screenHeight, int decorationHeight)
{
    GameWindowLayout layout{};
    layout.style = Window_StyleFromFlags(headerFlags);
    if (headerWidth < 1 || headerHeight < 1 || headerWidth > kWindowMaxSize || headerHeight > kWindowMaxSize) {
        g_DebugConsole->Output("The window size %u x %u is outside 1..%d; using %d x %d\n", headerWidth, headerHeight,
                               kWindowMaxSize, kWindowDefaultWidth, kWindowDefaultHeight);
        headerWidth = kWindowDefaultWidth;
        headerHeight = kWindowDefaultHeight;
    }
    layout.windowedWidth = static_cast<int>(headerWidth);
    layout.windowedHeight = static_cast<int>(headerHeight);

    int w = layout.windowedWidth, h = layout.windowedHeight;
    const bool keepAspect = (headerFlags & kGameWindowKeepAspect) != 0;
    if (screenWidth > 0 && w > screenWidth) {
        if (keepAspect)
            h = static_cast<int>(static_cast<float>(h) * static_cast<float>(screenWidth) / static_cast<float>(w));
        w = screenWidth;
    }
    const int decoration = layout.style == WindowStyle::Popup ? 0 : (decorationHeight > 0 ? decorationHeight : 0);
    const int usableHeight = screenHeight - decoration;
    if (screenHeight > 0 && usableHeight > 0 && h > usableHeight) {
        if (keepAspect)
            w = static_cast<int>(static_cast<float>(usableHeight) / static_cast<float>(h) * static_cast<float>(w));
        h = usableHeight;
    }
    layout.clientWidth = w > 0 ? w : 1;
    layout.clientHeight = h > 0 ? h : 1;
    return layout;
}

// ---- Window -----------------------------------------------------------------------------------

void Window_SetGameFacts(uint32_t headerFlags, const char* title)
{
    s_headerFlags = headerFlags;
    s_title = title != nullptr ? title : "";
}

bool Win32_CreateGameWindow(uint32_t width, uint32_t height)
{
    if (g_GameWindow.window != nullptr)
        Win32_DestroyGameWindow();

    const uint32_t flags = s_headerFlags;
    // Video stays up from the screen query to the window's creation (one start of SDL).
    int screenWidth = 0, screenHeight = 0;
    const bool videoStarted = SDLVideo_Start();
    if (videoStarted) {
        SDL_Rect usable;
        SDL_DisplayMode mode;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
            screenWidth = usable.w, screenHeight = usable.h;
        else if (SDL_GetDesktopDisplayMode(0, &mode) == 0)
            screenWidth = mode.w, screenHeight = mode.h;
    }
    const GameWindowLayout layout = Window_ComputeLayout(width, height, flags, screenWidth, screenHeight,
                                                         kWindowDecorationHeight);

    g_GameWindow.clientWidth = layout.clientWidth;
    g_GameWindow.clientHeight = layout.clientHeight;
    g_GameWindow.windowedWidth = g_GameWindow.baseWidth = layout.windowedWidth;
    g_GameWindow.windowedHeight = g_GameWindow.baseHeight = layout.windowedHeight;
    g_GameWindow.style = layout.style;
    g_GameWindow.skipFirstSize = true;

    SDLWindowDesc desc{s_title.c_str(),
                       layout.clientWidth,
                       layout.clientHeight,
                       true,
                       layout.style == WindowStyle::Sizeable,
                       layout.style == WindowStyle::Popup};
    CSDLWindow* window = SDLWindow_Create(desc);
    if (videoStarted)
        SDLVideo_Stop();
    if (window == nullptr) {
        g_DebugConsole->Output("Failed to create mainwindow\n");
        g_DebugConsole->Output("%s\n", Backend_GetError());
        return false;
    }
    SDL_Window* handle = SDLWindow_GetHandle(window);
    g_GameWindow.window = window;
    g_GameWindow.windowId = SDL_GetWindowID(handle);
    g_WindowShared.liveWord.store(1);
    if (SDL_GetKeyboardFocus() == handle)
        g_WindowShared.hasFocus.store(1);

    LoadCursorTable();
    const bool showCursor = (flags & kGameWindowShowCursor) != 0 && ShowCursorAllowed();
    g_GameWindow.cursorValue = showCursor ? 0 : -1;
    g_GameWindow.cursor = showCursor ? WindowCursor::Arrow : WindowCursor::None;
    ApplyCursor();
    ApplySizeLimits();
    SDLInput_Install();
    return true;
}

void Win32_DestroyGameWindow()
{
    if (g_GameWindow.window == nullptr)
        return;
    SDLInput_Reset();
    s_placement = WindowPlacement{};
    s_placementEvent = false;
    FreeCursorTable();
    SDLWindow_Destroy(g_GameWindow.window);
    g_GameWindow.window = nullptr;
    g_GameWindow.windowId = 0;
    g_WindowShared.liveWord.store(0);
    g_WindowShared.hasFocus.store(0);
    Win32_PostQuit();
}

CSDLWindow* Window_GetSDLWindow() { return g_GameWindow.window; }

SDL_Window* Window_GetHandle()
{
    return g_GameWindow.window != nullptr ? SDLWindow_GetHandle(g_GameWindow.window) : nullptr;
}

bool Window_IsShown()
{
    SDL_Window* handle = Window_GetHandle();
    return handle != nullptr && (SDL_GetWindowFlags(handle) & SDL_WINDOW_SHOWN) != 0;
}

// ---- Pump and procedure -----------------------------------------------------------------------

void Win32_PumpMessages()
{
    if (!Thread_IsMainThread())
        return;
    if (s_quitPosted.exchange(false)) {
        HandleQuit();
        return;
    }
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0)
        return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            HandleQuit();
            return;
        }
        Win32_WindowProc(event);
    }
    ReadPointerOnPlacementChange();
}

void Window_InstallPump() { Clock_SetMessagePump(Win32_PumpMessages); }

bool Win32_WindowProc(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_WINDOWEVENT: return HandleWindowEvent(event);
    case SDL_KEYDOWN:
        if (event.key.keysym.sym == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT) && event.key.repeat == 0 &&
            AltEnterAllowed())
            ToggleFullscreen();
        return SDLInput_HandleEvent(event);
    case SDL_MOUSEMOTION:
        g_GameWindow.mouseX = event.motion.x;
        g_GameWindow.mouseY = event.motion.y;
        return SDLInput_HandleEvent(event);
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        if (g_GameWindowHooks.devicesChanged != nullptr)
            g_GameWindowHooks.devicesChanged();
        return true;
    default: return SDLInput_HandleEvent(event);
    }
}

void Win32_PostQuit()
{
    // The flag alone reaches the pump; the event also wakes a pump waiting in SDL.
    s_quitPosted.store(true);
    if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}

// ---- Cursor, limits, focus --------------------------------------------------------------------

void Window_SelectSystemCursor(WindowCursor cursor)
{
    if (static_cast<int>(cursor) < 0 || cursor >= WindowCursor::Count)
        return;
    g_GameWindow.cursor = cursor;
    ApplyCursor();
}

void Window_SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    g_GameWindow.minWidth = minWidth > 0 ? minWidth : 0;
    g_GameWindow.minHeight = minHeight > 0 ? minHeight : 0;
    g_GameWindow.maxWidth = maxWidth > 0 ? maxWidth : 0;
    g_GameWindow.maxHeight = maxHeight > 0 ? maxHeight : 0;
    ApplySizeLimits();
}

bool Window_HasFocus() { return g_WindowShared.hasFocus.load(std::memory_order_relaxed) != 0; }

void Window_ResetState()
{
    if (g_GameWindow.window != nullptr)
        Win32_DestroyGameWindow();
    g_GameWindow = kStartState;
    g_WindowShared.fullscreenStyle.store(0);
    g_WindowShared.hasFocus.store(0);
    g_WindowShared.liveWord.store(0);
    s_quitPosted.store(false);
}
