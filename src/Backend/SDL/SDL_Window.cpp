#include "Backend/SDL/SDL_Window.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "Backend/Backend_Error.h"
#include "Backend/GL/GL_Loader.h"
#include "Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

class CSDLWindow
{
public:
    SDL_Window* window;
    SDL_GLContext context;
    GLCaps caps;
};

namespace {

constexpr int kMaxWindowSize = 16384;

CMutex s_videoMutex("SDLVideoMutex");
int s_videoUsers = 0;
// Contexts alive; the GL table is emptied with the last one (nothing left to call into).
int s_contexts = 0;

// Asks for an OpenGL 3.3 core context on an 8-bit RGBA double-buffered window framebuffer. The
// renderer draws its last pass straight into it, and reads and blends with its alpha as with any
// other target.
bool RequestContextAttributes()
{
    SDL_GL_ResetAttributes();
    const struct
    {
        SDL_GLattr attribute;
        int value;
    } requests[] = {
        {SDL_GL_CONTEXT_MAJOR_VERSION, 3},
        {SDL_GL_CONTEXT_MINOR_VERSION, 3},
        {SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE},
        {SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG},
        {SDL_GL_RED_SIZE, 8},
        {SDL_GL_GREEN_SIZE, 8},
        {SDL_GL_BLUE_SIZE, 8},
        {SDL_GL_ALPHA_SIZE, 8},
        {SDL_GL_DEPTH_SIZE, 0},
        {SDL_GL_STENCIL_SIZE, 0},
        {SDL_GL_DOUBLEBUFFER, 1},
    };
    for (const auto& request : requests) {
        if (SDL_GL_SetAttribute(request.attribute, request.value) != 0) {
            Backend_SetError("SDL_GL_SetAttribute(%d, %d) failed: %s", static_cast<int>(request.attribute),
                             request.value, SDL_GetError());
            return false;
        }
    }
    return true;
}

void* GetProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }

// The shared objects mapped into the process now.
std::vector<std::string> LoadedModules()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// The GL driver stays loaded once a context has existed. SDL unloads it with the last GL
// window, but Mesa keeps process-wide state in globals it never frees (glapi's dispatch-stub
// names, a block each of its EGL library and of the driver): every unload orphans that state
// (about 7 KB, which LeakSanitizer then reports against unmapped code that no suppression can
// name) and every reload starts the driver again from scratch. The libraries the first context brought in
// (those not mapped before its window) are marked not-to-unload.
bool s_driverKept = false;

void KeepDriverLoaded(const std::vector<std::string>& before)
{
    for (const std::string& name : LoadedModules()) {
        if (std::find(before.begin(), before.end(), name) != before.end())
            continue;
        if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle); // only this reference goes; the library stays
    }
    s_driverKept = true;
}

} // namespace

bool SDLVideo_Start()
{
    CMutexLock lock(s_videoMutex);
    if (s_videoUsers == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Backend_SetError("SDL could not start video: %s", SDL_GetError());
        return false;
    }
    ++s_videoUsers;
    return true;
}

void SDLVideo_Stop()
{
    CMutexLock lock(s_videoMutex);
    if (s_videoUsers == 0)
        return;
    if (--s_videoUsers == 0)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

int SDLVideo_GetUsers()
{
    CMutexLock lock(s_videoMutex);
    return s_videoUsers;
}

CSDLWindow* SDLWindow_Create(const SDLWindowDesc& desc)
{
    if (desc.width < 1 || desc.height < 1 || desc.width > kMaxWindowSize || desc.height > kMaxWindowSize) {
        Backend_SetError("window size %d x %d outside 1..%d", desc.width, desc.height, kMaxWindowSize);
        return nullptr;
    }
    if (!SDLVideo_Start())
        return nullptr;
    if (!RequestContextAttributes()) {
        SDLVideo_Stop();
        return nullptr;
    }

    std::vector<std::string> modulesBefore;
    if (!s_driverKept)
        modulesBefore = LoadedModules();

    Uint32 flags = SDL_WINDOW_OPENGL;
    if (desc.hidden)
        flags |= SDL_WINDOW_HIDDEN;
    if (desc.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (desc.borderless)
        flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* handle = SDL_CreateWindow(desc.title != nullptr ? desc.title : "", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, desc.width, desc.height, flags);
    if (handle == nullptr) {
        Backend_SetError("SDL could not create the %d x %d window: %s", desc.width, desc.height, SDL_GetError());
        SDLVideo_Stop();
        return nullptr;
    }

    SDL_GLContext context = SDL_GL_CreateContext(handle);
    if (context == nullptr) {
        Backend_SetError("SDL could not create an OpenGL 3.3 core context: %s", SDL_GetError());
        SDL_DestroyWindow(handle);
        SDLVideo_Stop();
        return nullptr;
    }

    GLCaps caps;
    if (SDL_GL_MakeCurrent(handle, context) != 0) {
        Backend_SetError("SDL could not make the OpenGL context current: %s", SDL_GetError());
    } else if (GL_Load(GetProcAddress, &caps)) {
        GL_ApplyConventions(caps);
        if (!s_driverKept)
            KeepDriverLoaded(modulesBefore);
        auto* window = static_cast<CSDLWindow*>(MM_ALLOC(sizeof(CSDLWindow), true));
        if (window != nullptr) {
            new (window) CSDLWindow{handle, context, caps};
            ++s_contexts;
            g_DebugConsole->Output("OpenGL %d.%d %s profile%s: %s, %s, %s\n", caps.major, caps.minor,
                                   caps.coreProfile ? "core" : "compatibility",
                                   caps.clipControl ? ", clip control" : "", caps.version, caps.renderer, caps.vendor);
            return window;
        }
        Backend_SetError("%s", "out of memory for the window");
    }

    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(handle);
    SDLVideo_Stop();
    return nullptr;
}

void SDLWindow_Destroy(CSDLWindow* window)
{
    if (window == nullptr)
        return;
    if (--s_contexts == 0)
        GL_Unload();
    SDL_GL_DeleteContext(window->context);
    SDL_DestroyWindow(window->window);
    window->~CSDLWindow();
    MM_FREE(window);
    SDLVideo_Stop();
}

bool SDLWindow_MakeCurrent(CSDLWindow* window)
{
    if (SDL_GL_MakeCurrent(window->window, window->context) != 0) {
        Backend_SetError("SDL could not make the OpenGL context current: %s", SDL_GetError());
        return false;
    }
    return true;
}

void SDLWindow_Swap(CSDLWindow* window) { SDL_GL_SwapWindow(window->window); }

void SDLWindow_GetDrawableSize(const CSDLWindow* window, int* width, int* height)
{
    SDL_GL_GetDrawableSize(window->window, width, height);
}

const GLCaps& SDLWindow_GetGLCaps(const CSDLWindow* window) { return window->caps; }

SDL_Window* SDLWindow_GetHandle(const CSDLWindow* window) { return window->window; }
