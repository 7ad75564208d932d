/*
 * Creates, clears, reads back and presents colour render targets, with framebuffer 0 marking the
 * window. A target is a plain value: GLTarget_Create fills it with GL names that GLTarget_Destroy
 * must later delete, while GLTarget_Window only describes a framebuffer it does not own.
 * Rectangles are checked against the target first, then converted to GL rows, so the row
 * arithmetic never sees one that sticks out. The calls need a current context with g_GL loaded,
 * and they leave their framebuffer bindings in place.
 */
#include "Backend/GL/GL_Target.h"

#include <algorithm>

#include "Backend/Backend_Error.h"

namespace {

// An unlisted status falls to "incomplete"; the caller prints the hex value beside the name, so
// such a status can still be told apart.
const char* FramebufferStatusName(GLenum status)
{
    switch (status) {
    case GL_FRAMEBUFFER_UNDEFINED: return "GL_FRAMEBUFFER_UNDEFINED";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "GL_FRAMEBUFFER_UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    default: return "incomplete";
    }
}

// Edges may touch: on a 640 wide target x 600 with width 40 passes and width 41 fails. An empty
// rectangle passes too, even at x 640, so callers handle zero sizes themselves.
bool RectInside(const GLTarget& target, const GLTargetRect& rect, const char* what)
{
    // 64-bit sums: x + width cannot overflow.
    if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 || int64_t{rect.x} + rect.width > target.width ||
        int64_t{rect.y} + rect.height > target.height) {
        Backend_SetError("%s: rectangle (%d, %d, %d x %d) outside the %d x %d target", what, rect.x, rect.y, rect.width,
                         rect.height, target.width, target.height);
        return false;
    }
    return true;
}

// GL's window-coordinate y of the rectangle's first row: rows from the top on a framebuffer
// object, from the bottom on the window's framebuffer.
GLint GLRowOf(const GLTarget& target, const GLTargetRect& rect)
{
    // On a 480 high window, y 10 with height 20 gives 480 - 10 - 20 = 450, the rectangle's lowest
    // row in GL terms.
    return target.framebuffer != 0 ? rect.y : target.height - rect.y - rect.height;
}

// glClear rather than glClearBufferfv: on a single-buffered window surface (Mesa's offscreen
// EGL pbuffer) the draw buffer is GL_BACK with no back buffer behind it, and glClearBufferfv
// on draw buffer 0 silently clears nothing there, while glClear reaches the one buffer.
void ClearBound(const float rgba[4])
{
    // The clear colour stays set in the context afterwards. The clear itself obeys whatever
    // scissor state the caller has set up.
    g_GL.ClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    g_GL.Clear(GL_COLOR_BUFFER_BIT);
}

} // namespace

// Overwrites the target without deleting what it held, so one that still owns GL objects has to go
// through GLTarget_Destroy first. The new names are collected in a local and handed over only at
// the end, which leaves the caller's target zeroed on each failure.
bool GLTarget_Create(GLTarget* target, int width, int height)
{
    *target = GLTarget{};
    // Starting from 0 means a query that writes nothing makes the size check refuse every size.
    GLint limit = 0;
    g_GL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    if (width < 1 || height < 1 || width > limit || height > limit) {
        Backend_SetError("render target size %d x %d outside 1..%d", width, height, limit);
        return false;
    }

    GLTarget made{0, 0, width, height};
    g_GL.GenTextures(1, &made.texture);
    g_GL.BindTexture(GL_TEXTURE_2D, made.texture);
    // With both level limits at 0 the texture is complete with its single image, and nearest
    // filtering replaces GL's default minifying filter, which expects mipmaps.
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With an unpack buffer bound, the null pointer below would mean offset 0 in that buffer
    // instead of "no initial data".
    g_GL.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_GL.BindTexture(GL_TEXTURE_2D, 0);
    if (!GL_CheckError("render target texture")) {
        GLTarget_Destroy(&made);
        return false;
    }

    g_GL.GenFramebuffers(1, &made.framebuffer);
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, made.framebuffer);
    g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, made.texture, 0);
    GLenum status = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER);
    // Unbound before the status is judged, so success and failure both leave framebuffer 0 bound
    // for drawing and reading.
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Backend_SetError("render target %d x %d: framebuffer %s (0x%04X)", width, height, FramebufferStatusName(status),
                         status);
        GLTarget_Destroy(&made);
        return false;
    }
    if (!GL_CheckError("render target framebuffer")) {
        GLTarget_Destroy(&made);
        return false;
    }
    *target = made;
    return true;
}

void GLTarget_Destroy(GLTarget* target)
{
    // Zero names are skipped, which lets GLTarget_Create call this on a half-built target. Zeroing
    // the struct afterwards makes a second call harmless.
    if (target->framebuffer != 0)
        g_GL.DeleteFramebuffers(1, &target->framebuffer);
    if (target->texture != 0)
        g_GL.DeleteTextures(1, &target->texture);
    *target = GLTarget{};
}

// Makes no GL call; the zero framebuffer is what the other functions test to decide on mirroring
// rows.
GLTarget GLTarget_Window(int width, int height) { return GLTarget{0, 0, width, height}; }

void GLTarget_Bind(const GLTarget& target)
{
    g_GL.BindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
    g_GL.Viewport(0, 0, target.width, target.height);
}

bool GLTarget_Clear(const GLTarget& target, const float rgba[4])
{
    g_GL.BindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
    // glClear is limited by the scissor box, so a test left on would clear only part of the
    // target. The viewport does not matter here.
    g_GL.Disable(GL_SCISSOR_TEST);
    ClearBound(rgba);
    return GL_CheckError("clear");
}

bool GLTarget_ClearRect(const GLTarget& target, const GLTargetRect& rect, const float rgba[4])
{
    if (!RectInside(target, rect, "clear"))
        return false;
    if (rect.width == 0 || rect.height == 0)
        return true;
    g_GL.BindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Scissor(rect.x, GLRowOf(target, rect), rect.width, rect.height);
    ClearBound(rgba);
    // Turned off again at once, or later draws would be cut to this rectangle.
    g_GL.Disable(GL_SCISSOR_TEST);
    return GL_CheckError("clear");
}

bool GLTarget_ReadPixels(const GLTarget& target, const GLTargetRect& rect, uint8_t* pixels, size_t capacity)
{
    if (!RectInside(target, rect, "read pixels"))
        return false;
    // Widened before multiplying, so the byte count is not computed in int: 16 x 16 gives 64 bytes
    // a row and 1024 in all.
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    const size_t bytes = rowBytes * static_cast<size_t>(rect.height);
    if (bytes > capacity || (bytes != 0 && pixels == nullptr)) {
        Backend_SetError("read pixels: %d x %d needs %zu bytes, the buffer holds %zu", rect.width, rect.height, bytes,
                         pixels == nullptr ? size_t{0} : capacity);
        return false;
    }
    if (bytes == 0)
        return true;

    // Tight rows straight into client memory, whatever another caller left in the pack state.
    g_GL.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    g_GL.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    g_GL.PixelStorei(GL_PACK_SKIP_ROWS, 0);
    g_GL.PixelStorei(GL_PACK_SKIP_PIXELS, 0);
    // Rows are whole 4-byte pixels, so this alignment adds no padding: 3 pixels take exactly 12
    // bytes.
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_GL.BindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
    g_GL.ReadPixels(rect.x, GLRowOf(target, rect), rect.width, rect.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (!GL_CheckError("read pixels"))
        return false;

    // Rows are swapped in place from both ends inwards; with 5 rows, 0 and 4 then 1 and 3 change
    // places and row 2 stays.
    if (target.framebuffer == 0) {
        // The window's rows arrive bottom first.
        for (int top = 0, bottom = rect.height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(pixels + top * rowBytes, pixels + (top + 1) * rowBytes, pixels + bottom * rowBytes);
    }
    return true;
}

bool GLTarget_CopyToWindow(const GLTarget& source, const GLTarget& window)
{
    if (source.framebuffer == 0 || window.framebuffer != 0) {
        Backend_SetError("%s", "copy to window: the source must be a framebuffer object and the target the window");
        return false;
    }
    // Equal sizes map pixel to pixel, so nearest filtering copies the colours unchanged.
    const bool sameSize = source.width == window.width && source.height == window.height;
    g_GL.BindFramebuffer(GL_READ_FRAMEBUFFER, source.framebuffer);
    g_GL.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // A blit is cut by the scissor box of the draw framebuffer, just like a clear.
    g_GL.Disable(GL_SCISSOR_TEST);
    // Source row 0 is the top; the window's top row is its highest y.
    g_GL.BlitFramebuffer(0, 0, source.width, source.height, 0, window.height, window.width, 0, GL_COLOR_BUFFER_BIT,
                         sameSize ? GL_NEAREST : GL_LINEAR);
    return GL_CheckError("copy to window");
}
