#pragma once
// The display and the window's place on it, through SDL: display modes, fullscreen switching,
// sizes, focus and the global mouse. The renderer's display layer asks through these calls and
// never sees SDL's types. Without a video subsystem (or a window) the queries answer nothing
// (false, 0 or -1) and the changes do nothing.

class CSDLWindow;

struct SDLDisplayMode
{
    int width;
    int height;
    int refreshRate; // Hz, 0 when the display does not say
    int bitsPerPixel;
};

// The first display's desktop mode and current mode.
bool SDLDisplay_GetDesktopMode(SDLDisplayMode* mode);
bool SDLDisplay_GetCurrentMode(SDLDisplayMode* mode);
// The first display's list of modes.
int SDLDisplay_GetModeCount();
bool SDLDisplay_GetMode(int index, SDLDisplayMode* mode);
// The refresh rate of a display (0 when unknown).
int SDLDisplay_GetRefreshRate(int display);
// The first display's horizontal and vertical DPI; false when the display does not say.
bool SDLDisplay_GetDPI(float* x, float* y);
// The mouse on the desktop.
void SDLDisplay_GetGlobalMouse(int* x, int* y);
void SDLDisplay_WarpGlobalMouse(int x, int y);

// Mode `index` of the list becomes the window's fullscreen mode; true when applied (or when
// there is no window to apply it to).
bool SDLWindow_SetFullscreenMode(CSDLWindow* window, int index);
// Desktop fullscreen on or off; false when the system refused.
bool SDLWindow_SetDesktopFullscreen(CSDLWindow* window, bool on);
// A new client size; with `centre` the window is centred on the screen, else it keeps its left
// and top.
void SDLWindow_Resize(CSDLWindow* window, int width, int height, bool centre);
void SDLWindow_Show(CSDLWindow* window);
// Whether the window has the keyboard focus.
bool SDLWindow_HasKeyboardFocus(const CSDLWindow* window);
// The display the window is on, -1 when unknown.
int SDLWindow_GetDisplayIndex(const CSDLWindow* window);
