#include "Backend/GL/GL_Loader.h"

#include <cstdio>
#include <cstring>

#include "Backend/Backend_Error.h"

GLFunctions g_GL;

namespace {

template <typename T>
T LookUp(GLGetProcAddressFunc getProcAddress, const char* name)
{
    return reinterpret_cast<T>(getProcAddress(name));
}

// Copies a driver string into a fixed field ("" when the driver gives none).
void CopyString(const GLFunctions& gl, char* field, size_t capacity, GLenum name)
{
    const GLubyte* text = gl.GetString(name);
    std::snprintf(field, capacity, "%s", text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

bool HasExtension(const GLFunctions& gl, const char* name)
{
    GLint count = 0;
    gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* extension = gl.GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (extension != nullptr && std::strcmp(reinterpret_cast<const char*>(extension), name) == 0)
            return true;
    }
    return false;
}

// "4.5 (Core Profile) Mesa 22.3.6" or "OpenGL ES 3.2 ..." -> 4, 5; false when no version leads.
bool ParseVersion(const char* text, int* major, int* minor)
{
    while (*text != '\0' && (*text < '0' || *text > '9'))
        ++text;
    return std::sscanf(text, "%d.%d", major, minor) == 2;
}

const char* ErrorName(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_CONTEXT_LOST: return "GL_CONTEXT_LOST";
    default: return "unknown";
    }
}

} // namespace

bool GL_Load(GLGetProcAddressFunc getProcAddress, GLCaps* caps)
{
    // Built aside and kept only when complete: a failed load leaves the table as it was (a
    // context created earlier goes on working).
    GLFunctions gl{};
    *caps = GLCaps{};

#define GL_LOAD_REQUIRED(type, name)                                                                                   \
    gl.name = LookUp<type>(getProcAddress, "gl" #name);                                                                \
    if (gl.name == nullptr) {                                                                                          \
        Backend_SetError("%s", "OpenGL driver has no gl" #name);                                                       \
        return false;                                                                                                  \
    }
    GL_REQUIRED_FUNCTIONS(GL_LOAD_REQUIRED)
#undef GL_LOAD_REQUIRED

    CopyString(gl, caps->version, sizeof caps->version, GL_VERSION);
    CopyString(gl, caps->renderer, sizeof caps->renderer, GL_RENDERER);
    CopyString(gl, caps->vendor, sizeof caps->vendor, GL_VENDOR);

    // GL_MAJOR_VERSION exists from 3.0 on; an older context only has the version string.
    if (!ParseVersion(caps->version, &caps->major, &caps->minor)) {
        Backend_SetError("OpenGL version \"%s\" cannot be read", caps->version);
        return false;
    }
    if (caps->major >= 3) {
        gl.GetIntegerv(GL_MAJOR_VERSION, &caps->major);
        gl.GetIntegerv(GL_MINOR_VERSION, &caps->minor);
    }
    if (caps->major < 3 || (caps->major == 3 && caps->minor < 3)) {
        Backend_SetError("OpenGL 3.3 is needed; the driver gives %s (%s)", caps->version, caps->renderer);
        return false;
    }

    GLint profile = 0;
    gl.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    caps->coreProfile = (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &caps->maxTextureSize);

    // Drivers hand out an entry point for any name they could dispatch, so an optional one
    // counts only when the version or the extension list promises it.
    if (caps->major > 4 || (caps->major == 4 && caps->minor >= 5) || HasExtension(gl, "GL_ARB_clip_control"))
        gl.ClipControl = LookUp<PFNGLCLIPCONTROLPROC>(getProcAddress, "glClipControl");
    caps->clipControl = gl.ClipControl != nullptr;

    // Nothing above should have raised an error; one left standing would be blamed on a
    // later call.
    const GLenum error = gl.GetError();
    if (error != GL_NO_ERROR) {
        Backend_SetError("OpenGL start-up: OpenGL error %s (0x%04X)", ErrorName(error), error);
        return false;
    }
    g_GL = gl;
    return true;
}

void GL_Unload() { g_GL = GLFunctions{}; }

void GL_ApplyConventions(const GLCaps& caps)
{
    if (caps.clipControl)
        g_GL.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
}

bool GL_HasExtension(const char* name) { return HasExtension(g_GL, name); }

uint64_t GL_QueryVideoMemory()
{
    // Enumerants of the two vendor extensions (sizes in KiB).
    constexpr GLenum kDedicatedVideoMemoryNVX = 0x9047;
    constexpr GLenum kTextureFreeMemoryATI = 0x87FC;
    if (g_GL.GetIntegerv == nullptr || g_GL.GetStringi == nullptr)
        return 0;
    GLint values[4] = {0, 0, 0, 0};
    if (HasExtension(g_GL, "GL_NVX_gpu_memory_info"))
        g_GL.GetIntegerv(kDedicatedVideoMemoryNVX, values);
    else if (HasExtension(g_GL, "GL_ATI_meminfo"))
        g_GL.GetIntegerv(kTextureFreeMemoryATI, values);
    // A driver that refuses the enumerant leaves an error flag behind: drain it here.
    for (int i = 0; i < 16 && g_GL.GetError() != GL_NO_ERROR; ++i) {
    }
    return values[0] > 0 ? static_cast<uint64_t>(values[0]) * 1024u : 0;
}

bool GL_CheckError(const char* what)
{
    GLenum first = g_GL.GetError();
    if (first == GL_NO_ERROR)
        return true;
    // The flags are sticky, one per kind: read until clear (bounded, in case a lost context
    // keeps answering an error).
    for (int i = 0; i < 16 && g_GL.GetError() != GL_NO_ERROR; ++i) {
    }
    Backend_SetError("%s: OpenGL error %s (0x%04X)", what, ErrorName(first), first);
    return false;
}
