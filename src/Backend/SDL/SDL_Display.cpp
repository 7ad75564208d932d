#include "Backend/SDL/SDL_Display.h"

#include <SDL.h>

#include "Backend/SDL/SDL_Window.h"

namespace {

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

SDLDisplayMode FromSDL(const SDL_DisplayMode& mode)
{
    return SDLDisplayMode{mode.w, mode.h, mode.refresh_rate, int(SDL_BITSPERPIXEL(mode.format))};
}

SDL_Window* Handle(const CSDLWindow* window) { return window != nullptr ? SDLWindow_GetHandle(window) : nullptr; }

} // namespace

bool SDLDisplay_GetDesktopMode(SDLDisplayMode* mode)
{
    SDL_DisplayMode m{};
    if (!VideoUp() || SDL_GetDesktopDisplayMode(0, &m) != 0)
        return false;
    *mode = FromSDL(m);
    return true;
}

bool SDLDisplay_GetCurrentMode(SDLDisplayMode* mode)
{
    SDL_DisplayMode m{};
    if (!VideoUp() || SDL_GetCurrentDisplayMode(0, &m) != 0)
        return false;
    *mode = FromSDL(m);
    return true;
}

int SDLDisplay_GetModeCount()
{
    if (!VideoUp())
        return 0;
    const int count = SDL_GetNumDisplayModes(0);
    return count > 0 ? count : 0;
}

bool SDLDisplay_GetMode(int index, SDLDisplayMode* mode)
{
    SDL_DisplayMode m{};
    if (index < 0 || index >= SDLDisplay_GetModeCount() || SDL_GetDisplayMode(0, index, &m) != 0)
        return false;
    *mode = FromSDL(m);
    return true;
}

int SDLDisplay_GetRefreshRate(int display)
{
    SDL_DisplayMode m{};
    if (!VideoUp() || display < 0 || SDL_GetCurrentDisplayMode(display, &m) != 0)
        return 0;
    return m.refresh_rate;
}

void SDLDisplay_GetGlobalMouse(int* x, int* y)
{
    *x = 0;
    *y = 0;
    if (VideoUp())
        SDL_GetGlobalMouseState(x, y);
}

void SDLDisplay_WarpGlobalMouse(int x, int y)
{
    if (VideoUp())
        SDL_WarpMouseGlobal(x, y);
}

bool SDLWindow_SetFullscreenMode(CSDLWindow* window, int index)
{
    SDL_DisplayMode m{};
    if (index < 0 || index >= SDLDisplay_GetModeCount() || SDL_GetDisplayMode(0, index, &m) != 0)
        return false;
    SDL_Window* handle = Handle(window);
    return handle == nullptr || SDL_SetWindowDisplayMode(handle, &m) == 0;
}

bool SDLWindow_SetDesktopFullscreen(CSDLWindow* window, bool on)
{
    SDL_Window* handle = Handle(window);
    if (handle == nullptr)
        return false;
    return SDL_SetWindowFullscreen(handle, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

void SDLWindow_Resize(CSDLWindow* window, int width, int height, bool centre)
{
    SDL_Window* handle = Handle(window);
    if (handle == nullptr)
        return;
    SDL_SetWindowSize(handle, width, height);
    if (centre)
        SDL_SetWindowPosition(handle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void SDLWindow_Show(CSDLWindow* window)
{
    if (SDL_Window* handle = Handle(window))
        SDL_ShowWindow(handle);
}

bool SDLWindow_HasKeyboardFocus(const CSDLWindow* window)
{
    SDL_Window* handle = Handle(window);
    return handle != nullptr && SDL_GetKeyboardFocus() == handle;
}

int SDLWindow_GetDisplayIndex(const CSDLWindow* window)
{
    SDL_Window* handle = Handle(window);
    return handle != nullptr ? SDL_GetWindowDisplayIndex(handle) : -1;
}

bool SDLDisplay_GetDPI(float* x, float* y)
{
    float diagonal = 0.0f, horizontal = 0.0f, vertical = 0.0f;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDisplayDPI(0, &diagonal, &horizontal, &vertical) != 0 ||
        !(horizontal > 0.0f) || !(vertical > 0.0f))
        return false;
    *x = horizontal;
    *y = vertical;
    return true;
}
