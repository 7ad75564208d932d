#pragma once
// The game window through SDL2, with the OpenGL context the renderer draws with.
//
// Failures return false or null and leave one line in Backend_GetError, with SDL's own text
// (SDL_GetError) where SDL refused. Everything here runs on the main thread, the one that
// pumps the window's messages.

struct SDL_Window;
struct GLCaps;

// SDL's video subsystem (which also brings up its event queue), shared by the window, input and
// dialogs: each user starts it and stops it once; the last stop shuts it down. SDL picks the
// driver, or takes the one named by SDL_VIDEODRIVER. "offscreen" needs no display: SDL opens
// EGL on a device platform display (EGL_EXT_platform_device) and Mesa lists its software
// rasteriser as such a device, so no EGL_PLATFORM or other variable has to be set.
bool SDLVideo_Start();
void SDLVideo_Stop();
// Users that have started the subsystem and not yet stopped it.
int SDLVideo_GetUsers();

struct SDLWindowDesc
{
    const char* title; // UTF-8; null for none
    int width;         // client size, 1..16384
    int height;
    bool hidden;
    bool resizable;
    bool borderless = false; // no caption or frame (the popup style)
};

// An open window with its context.
class CSDLWindow;

// Opens a window centred on the screen with an OpenGL 3.3 core context (a later version when
// the driver offers one), current on this thread, with the engine's GL conventions applied and
// the GL entry points loaded. The window's own framebuffer is 8-bit RGB, double-buffered,
// without depth or stencil: drawing happens in framebuffer objects.
CSDLWindow* SDLWindow_Create(const SDLWindowDesc& desc);
// Closes the window and deletes its context (delete the context's GL objects first). Null is
// ignored.
void SDLWindow_Destroy(CSDLWindow* window);

bool SDLWindow_MakeCurrent(CSDLWindow* window);
// Shows the finished frame: swaps the window's framebuffers (the new back buffer's contents are
// undefined).
void SDLWindow_Swap(CSDLWindow* window);
// The framebuffer size in pixels (larger than the client size on high-density displays).
void SDLWindow_GetDrawableSize(const CSDLWindow* window, int* width, int* height);
// The context's version, profile and abilities.
const GLCaps& SDLWindow_GetGLCaps(const CSDLWindow* window);
// SDL's window, for the message pump and input.
SDL_Window* SDLWindow_GetHandle(const CSDLWindow* window);
