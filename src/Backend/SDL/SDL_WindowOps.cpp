/*
 * Maps points between the window, the application surface and the room, and answers size,
 * position, caption, cursor and fullscreen requests for the game window. A window point first
 * loses the display rectangle's offset and scale, which gives a surface point, and a registered
 * view-port record then turns that into a room point. All of it shares s_ops, while facts about
 * the room, views, mouse and back buffer come through the hooks in s_host. Size and fullscreen
 * changes are not carried out here: they are recorded, passed to the host where it has a hook, and
 * left to the countdown in g_GameWindow.
 */
#include "Backend/SDL/SDL_WindowOps.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Backend/SDL/SDL_GameWindow.h"
#include "Base/Console.h"

namespace {

constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;
// Views 0..7 of the room can draw to the window.
constexpr int kRoomViews = 8;

// Everything WindowOps_Reset puts back to its defaults, apart from the camera mapping, which it
// carries over, and the fullscreen flag, which it asks the host for again.
struct WindowOpsState
{
    std::string caption;
    // Kept with the alpha byte full; Window_GetColour strips it again.
    uint32_t colour = 0xFF000000u;
    bool fullscreen = false;
    // Back buffer size saved on the way into fullscreen; 0 x 0 until that has happened once.
    int windowedWidth = 0, windowedHeight = 0;
    ViewPortRecord ports[kViewPortCount] = {};
    // Equals the number of records whose active flag is set; ViewPort_Register and ViewPort_Clear
    // adjust it only when that flag changes.
    int activePorts = 0;
    bool surfaceDrawn = false;
    int surfaceWidth = 0, surfaceHeight = 0;
    // Extra scale of the surface on top of the fit to the window: 2 halves the surface distance
    // covered by a window pixel. Zero counts as unusable and makes that axis map one to one.
    float scaleX = 1.0f, scaleY = 1.0f;
    bool displayRectEnabled = true;
    WindowCameraMapping camera = {nullptr, nullptr};
};
WindowOpsState s_ops;
// Constant-initialised: an engine module may install it before this file's other state exists.
WindowOpsHost s_host = {};

// Asks only whether there is a room, so a roomSize hook has to accept null for both outputs.
bool HasRoom() { return s_host.roomSize != nullptr && s_host.roomSize(nullptr, nullptr); }
bool ViewsUseCameras() { return s_host.viewsUseCameras != nullptr && s_host.viewsUseCameras(); }

SDL_Window* Handle() { return Window_GetHandle(); }

bool ViewInRange(int view) { return view >= 0 && view < kViewPortCount; }

// Rounds to the nearest integer with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundToInt(float x) { return static_cast<int>(std::lround(x)); }

// The back buffer's size; the client size while the renderer has none.
void BackBufferSize(int* width, int* height)
{
    *width = *height = 0;
    if (s_host.backBufferSize != nullptr)
        s_host.backBufferSize(width, height);
    // A hook that is absent, or that reports an empty buffer, ends up here, so callers get 0 x 0
    // only when there is no usable window either.
    if (*width <= 0 || *height <= 0) {
        *width = Window_GetClientWidth();
        *height = Window_GetClientHeight();
    }
}

// A window point in application-surface pixels: the display rectangle's offset removed and the
// shown size scaled back to the surface's.
void WindowToSurface(int windowX, int windowY, float* sx, float* sy)
{
    int left, top, right, bottom;
    Window_GetDisplayRect(&left, &top, &right, &bottom);
    const int clientWidth = Window_GetClientWidth();
    const int clientHeight = Window_GetClientHeight();
    // Without a drawn surface the client size stands in for it, so at scale 1 and with no offset
    // the factors come to 1.
    const bool surface = s_ops.surfaceDrawn && s_ops.surfaceWidth > 0 && s_ops.surfaceHeight > 0;
    const float surfaceWidth = static_cast<float>(surface ? s_ops.surfaceWidth : clientWidth);
    const float surfaceHeight = static_cast<float>(surface ? s_ops.surfaceHeight : clientHeight);
    // The margins are equal on both sides, so twice the left one leaves the shown width. A 320 x
    // 240 surface in a 1600 x 960 client has left = 160, so 1280 pixels are shown and fx is 320 /
    // 1280 = 0.25; window x 800 becomes (800 - 160) * 0.25 = 160, the surface's middle.
    const int shownWidth = clientWidth - 2 * left;
    const int shownHeight = clientHeight - 2 * top;
    // A window too small to show anything maps one to one.
    const float fx = shownWidth > 0 && s_ops.scaleX != 0.0f ? surfaceWidth / shownWidth / s_ops.scaleX : 1.0f;
    const float fy = shownHeight > 0 && s_ops.scaleY != 0.0f ? surfaceHeight / shownHeight / s_ops.scaleY : 1.0f;
    *sx = std::trunc(fx * static_cast<float>(windowX - left));
    *sy = std::trunc(fy * static_cast<float>(windowY - top));
}

// The record of a view that can be mapped through, or null. Records with a zero port size are
// refused because SurfaceToViewRoom divides by it, so callers must get their fields from here
// before calling that.
const ViewPortFields* MappableRecord(int view)
{
    if (!ViewInRange(view) || !s_ops.ports[view].active)
        return nullptr;
    const ViewPortFields& f = s_ops.ports[view].fields;
    if (f.portWidth == 0.0f || f.portHeight == 0.0f)
        return nullptr;
    return &f;
}

// Surface point to room point through a record; false when a camera was asked and is missing.
bool SurfaceToViewRoom(const ViewPortFields& f, float sx, float sy, int* roomX, int* roomY)
{
    // Position inside the port in whole surface pixels, fractions dropped before any scaling.
    const float px = std::trunc(sx - f.portX);
    const float py = std::trunc(sy - f.portY);
    // The camera takes the place in the port as -1..1 on each axis: the left edge gives -1, the
    // middle 0. When it refuses, the outputs are left untouched.
    if (ViewsUseCameras() && s_ops.camera.unproject != nullptr) {
        float rx, ry;
        if (!s_ops.camera.unproject(f.cameraId, px / f.portWidth * 2.0f - 1.0f, py / f.portHeight * 2.0f - 1.0f, &rx,
                                    &ry))
            return false;
        *roomX = static_cast<int>(rx + 0.5f);
        *roomY = static_cast<int>(ry + 0.5f);
        return true;
    }
    // Scales port pixels to view units: a 320-wide view in a 640-wide port turns px 100 into 50.
    const float fx = px * f.viewWidth / f.portWidth;
    const float fy = py * f.viewHeight / f.portHeight;
    // An angle this small, in degrees, counts as unturned and skips the trigonometry.
    if (std::fabs(f.angle) < 0.0001f) {
        *roomX = RoundToInt(f.viewX + fx);
        *roomY = RoundToInt(f.viewY + fy);
        return true;
    }
    // Offsets from the view's centre turned back by the view's angle.
    const float halfW = f.viewWidth * 0.5f, halfH = f.viewHeight * 0.5f;
    const float dx = fx - halfW, dy = fy - halfH;
    // The negated angle undoes the turn Window_FromViewRoom makes. With view and port both 200 x
    // 200 at the origin and an angle of 90, room point (150, 100) lands at (100, 150); from there
    // dx = 0 and dy = 50, and turning by -90 gives (150, 100) again.
    const float a = -f.angle * kDegreesToRadians;
    const float c = std::cos(a), s = std::sin(a);
    *roomX = RoundToInt(f.viewX + halfW + dx * c - dy * s);
    *roomY = RoundToInt(f.viewY + halfH + dx * s + dy * c);
    return true;
}

// Whether a view may claim a window point: one of the first eight, in a room, with a mappable
// record, and reported by the host as drawing to the window. Without that last hook no view
// qualifies.
bool IsCandidate(int view)
{
    if (view >= kRoomViews || !HasRoom() || MappableRecord(view) == nullptr)
        return false;
    return s_host.viewDrawsToWindow != nullptr && s_host.viewDrawsToWindow(view);
}

// Camera views are tested by the surface point against the port, others by the room point against
// the view's unturned rectangle. Left and top edges belong to the view, right and bottom do not,
// so of two views meeting at x = 320 only the right-hand one holds 320.
bool ViewHolds(const ViewPortFields& f, float sx, float sy, int roomX, int roomY)
{
    if (ViewsUseCameras())
        return sx >= f.portX && sx < f.portX + f.portWidth && sy >= f.portY && sy < f.portY + f.portHeight;
    const float rx = static_cast<float>(roomX), ry = static_cast<float>(roomY);
    return rx >= f.viewX && rx < f.viewX + f.viewWidth && ry >= f.viewY && ry < f.viewY + f.viewHeight;
}

// Walks the candidate views from the highest index down; answers the first that holds the
// point (-1 for none) with the room point it maps to, or the last candidate's mapping.
int FindView(int windowX, int windowY, bool* anyCandidate, int* roomX, int* roomY)
{
    *anyCandidate = false;
    float sx, sy;
    WindowToSurface(windowX, windowY, &sx, &sy);
    // Going downwards lets the higher index win where views overlap.
    for (int view = kViewPortCount - 1; view >= 0; --view) {
        if (!IsCandidate(view))
            continue;
        *anyCandidate = true;
        const ViewPortFields& f = s_ops.ports[view].fields;
        // Starts from the caller's values, and these are stored back only after the mapping
        // succeeds, so a camera that refuses cannot spoil an earlier view's result. The view still
        // counts as a candidate.
        int rx = *roomX, ry = *roomY;
        if (!SurfaceToViewRoom(f, sx, sy, &rx, &ry))
            continue;
        *roomX = rx;
        *roomY = ry;
        if (ViewHolds(f, sx, sy, rx, ry))
            return view;
    }
    // No view held the point, but the outputs keep the mapping of the lowest-numbered candidate
    // that could be mapped. Window_ToRoom relies on this for points outside the views.
    return -1;
}

// Turns a cursor number into a system cursor. Several numbers share one shape, such as -13 to -18,
// and a number without a case leaves the present cursor showing.
void ShowCursorForSlot(int value)
{
    WindowCursor cursor;
    switch (value) {
    case 0:
    case -2: cursor = WindowCursor::Arrow; break;
    case -1:
    case -5: cursor = WindowCursor::None; break;
    case -3: cursor = WindowCursor::Cross; break;
    case -4: cursor = WindowCursor::IBeam; break;
    case -6: cursor = WindowCursor::SizeNESW; break;
    case -7: cursor = WindowCursor::SizeNS; break;
    case -8: cursor = WindowCursor::SizeNWSE; break;
    case -9: cursor = WindowCursor::SizeWE; break;
    case -10: cursor = WindowCursor::UpArrow; break;
    case -11: cursor = WindowCursor::Wait; break;
    case -12:
    case -21: cursor = WindowCursor::Hand; break;
    case -13:
    case -14:
    case -15:
    case -16:
    case -17:
    case -18: cursor = WindowCursor::No; break;
    case -19: cursor = WindowCursor::AppStarting; break;
    case -20: cursor = WindowCursor::Help; break;
    case -22: cursor = WindowCursor::SizeAll; break;
    default: return;
    }
    Window_SelectSystemCursor(cursor);
}

} // namespace

// ---- Window -----------------------------------------------------------------------------------

int Window_GetClientWidth()
{
    SDL_Window* handle = Handle();
    if (handle == nullptr) {
        g_DebugConsole->Output("GetClientRect failed (%d)\n", 0);
        return 0;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(handle, &w, &h);
    return w;
}

int Window_GetClientHeight()
{
    SDL_Window* handle = Handle();
    if (handle == nullptr)
        return 0;
    int w = 0, h = 0;
    SDL_GetWindowSize(handle, &w, &h);
    return h;
}

int Window_GetClientX()
{
    int x = 0, y = 0;
    if (SDL_Window* handle = Handle())
        SDL_GetWindowPosition(handle, &x, &y);
    return x;
}

int Window_GetClientY()
{
    int x = 0, y = 0;
    if (SDL_Window* handle = Handle())
        SDL_GetWindowPosition(handle, &x, &y);
    return y;
}

// Ignored in fullscreen as s_ops records it, so a move asked for then is dropped, not kept for
// later.
void Window_SetPosition(int x, int y)
{
    SDL_Window* handle = Handle();
    if (handle == nullptr || s_ops.fullscreen)
        return;
    SDL_SetWindowPosition(handle, x, y);
}

void Window_Center()
{
    SDL_Window* handle = Handle();
    if (handle == nullptr || s_ops.fullscreen)
        return;
    // SDL answers a negative index on failure; the first display is used then.
    const int display = std::max(0, SDL_GetWindowDisplayIndex(handle));
    SDL_Rect bounds{0, 0, 0, 0};
    // The host's desktop size is only a fallback: SDL's bounds overwrite it when they can be read.
    // If neither gives a size, the window stays where it is.
    if (s_host.desktopSize != nullptr)
        s_host.desktopSize(&bounds.w, &bounds.h);
    if (SDL_GetDisplayBounds(display, &bounds) != 0 && (bounds.w <= 0 || bounds.h <= 0))
        return;
    int w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowSize(handle, &w, &h);
    // Window managers that do not tell their frame sizes leave them 0: the client is centred.
    SDL_GetWindowBordersSize(handle, &top, &left, &bottom, &right);
    // The frame as a whole is centred, but SDL places the client area, so the left and top borders
    // are added back. On a 1920-wide display an 800-wide client with 8-pixel side borders has
    // outerW = 816, and x = (1920 - 816) / 2 + 8 = 560.
    const int outerW = w + left + right, outerH = h + top + bottom;
    SDL_SetWindowPosition(handle, bounds.x + (bounds.w - outerW) / 2 + left, bounds.y + (bounds.h - outerH) / 2 + top);
}

// Records a wanted client size and schedules the display reset; the window itself is not resized
// here. Sizes below 1 are ignored silently, sizes over the limit with a console line.
void Window_SetSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    if (width > kWindowMaxSize || height > kWindowMaxSize) {
        g_DebugConsole->Output("window_set_size: %d x %d is outside 1..%d\n", width, height, kWindowMaxSize);
        return;
    }
    g_GameWindow.requestedWidth = width;
    g_GameWindow.requestedHeight = height;
    if (s_host.setPendingWindowSize != nullptr)
        s_host.setPendingWindowSize(width, height);
    // The request above is already stored, so in fullscreen it is remembered without starting a
    // reset.
    if (s_ops.fullscreen)
        return;
    if (width == Window_GetClientWidth() && height == Window_GetClientHeight())
        return;
    // A countdown at 1 is left to run out instead of being put back, and one above
    // kDisplayResetFrames is not shortened; any other value restarts at kDisplayResetFrames.
    if (g_GameWindow.resetCountdown <= kDisplayResetFrames && g_GameWindow.resetCountdown != 1)
        g_GameWindow.resetCountdown = kDisplayResetFrames;
}

// The size-changed flag is raised even when the move or the new size was refused.
void Window_SetRectangle(int x, int y, int width, int height)
{
    Window_SetPosition(x, y);
    Window_SetSize(width, height);
    g_GameWindow.displaySizeChanged = true;
}

bool Window_GetFullscreen() { return s_ops.fullscreen; }

void Window_SetFullscreen(bool fullscreen)
{
    // Repeating the present state must stop here: entering fullscreen twice would save the
    // fullscreen back buffer as the windowed size.
    if (fullscreen == s_ops.fullscreen)
        return;
    // Has to be read before the host is told, while the back buffer still has its windowed size.
    if (fullscreen)
        BackBufferSize(&s_ops.windowedWidth, &s_ops.windowedHeight);
    s_ops.fullscreen = fullscreen;
    if (s_host.setFullscreen != nullptr)
        s_host.setFullscreen(fullscreen);
    g_GameWindow.resetCountdown = kDisplayResetFrames;
}

void Window_GetRememberedWindowedSize(int* width, int* height)
{
    *width = s_ops.windowedWidth;
    *height = s_ops.windowedHeight;
}

// The text is kept even with no window open, so Window_GetCaption can answer regardless. Null
// becomes an empty caption.
void Window_SetCaption(const char* text, bool force)
{
    (void)force;
    s_ops.caption = text != nullptr ? text : "";
    if (SDL_Window* handle = Handle())
        SDL_SetWindowTitle(handle, s_ops.caption.c_str());
}

// The pointer is into the stored string and may stop being valid after the next Window_SetCaption
// or WindowOps_Reset.
const char* Window_GetCaption() { return s_ops.caption.c_str(); }

// The top byte of the argument is discarded and made opaque: 0x00123456 is stored as 0xFF123456
// and read back as 0x123456.
void Window_SetColour(uint32_t colour) { s_ops.colour = (colour & 0xFFFFFFu) | 0xFF000000u; }

uint32_t Window_GetColour() { return s_ops.colour & 0xFFFFFFu; }

void Window_SetCursor(int value)
{
    // Stored even when the number has no system cursor, so Window_GetCursor returns what was last
    // set here, not necessarily what shows.
    g_GameWindow.cursorValue = value;
    ShowCursorForSlot(value);
}

int Window_GetCursor() { return g_GameWindow.cursorValue; }

// Each of these four setters changes one limit by passing the other three back unchanged, which
// leaves Window_SetSizeLimits as the one place that applies them.
void Window_SetMinWidth(int value)
{
    Window_SetSizeLimits(value, g_GameWindow.minHeight, g_GameWindow.maxWidth, g_GameWindow.maxHeight);
}

void Window_SetMaxWidth(int value)
{
    Window_SetSizeLimits(g_GameWindow.minWidth, g_GameWindow.minHeight, value, g_GameWindow.maxHeight);
}

void Window_SetMinHeight(int value)
{
    Window_SetSizeLimits(g_GameWindow.minWidth, value, g_GameWindow.maxWidth, g_GameWindow.maxHeight);
}

void Window_SetMaxHeight(int value)
{
    Window_SetSizeLimits(g_GameWindow.minWidth, g_GameWindow.minHeight, g_GameWindow.maxWidth, value);
}

int Window_GetBaseWidth() { return g_GameWindow.baseWidth; }
int Window_GetBaseHeight() { return g_GameWindow.baseHeight; }

void Window_SetMousePosition(int x, int y)
{
    SDL_Window* handle = Handle();
    // The pointer is moved only while the window has focus, so a game in the background does not
    // pull it away from other programs.
    if (handle == nullptr || !Window_HasFocus())
        return;
    SDL_WarpMouseInWindow(handle, x, y);
}

// Fills eight doubles per display: the part of the given rectangle on it (left, top, right,
// bottom), then the display's own bounds in the same order. Returns the display count, or 0 with
// an empty list when video is not running.
int Window_GetVisibleRects(int x1, int y1, int x2, int y2, std::vector<double>* out)
{
    out->clear();
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return 0;
    const int count = std::max(0, SDL_GetNumVideoDisplays());
    out->assign(static_cast<size_t>(count) * 8, 0.0);
    for (int i = 0; i < count; ++i) {
        SDL_Rect r{0, 0, 0, 0};
        SDL_GetDisplayBounds(i, &r);
        const int left = r.x, top = r.y, right = r.x + r.w, bottom = r.y + r.h;
        double* slot = out->data() + static_cast<size_t>(i) * 8;
        slot[4] = left, slot[5] = top, slot[6] = right, slot[7] = bottom;
        // Merely touching a display does not count, and its first four values stay 0. With two
        // 1920 x 1080 displays side by side, the rectangle 1900,100 to 2000,200 gives
        // 1900,100,1920,200 on the first and 1920,100,2000,200 on the second.
        if (x2 > left && x1 < right && y2 > top && y1 < bottom) {
            slot[0] = std::max(x1, left);
            slot[1] = std::max(y1, top);
            slot[2] = std::min(x2, right);
            slot[3] = std::min(y2, bottom);
        }
    }
    return count;
}

// ---- Mouse --------------------------------------------------------------------------------------

int Window_GetMouseX()
{
    int x = 0, y = 0;
    if (s_host.mouseInWindow != nullptr)
        s_host.mouseInWindow(&x, &y);
    return x;
}

int Window_GetMouseY()
{
    int x = 0, y = 0;
    if (s_host.mouseInWindow != nullptr)
        s_host.mouseInWindow(&x, &y);
    return y;
}

// Stays 0 when the view has no mappable record or its camera refuses the point.
int Window_GetViewMouseX(int view)
{
    int x = 0, y = 0;
    Window_ToViewRoom(view, Window_GetMouseX(), Window_GetMouseY(), &x, &y);
    return x;
}

int Window_GetViewMouseY(int view)
{
    int x = 0, y = 0;
    Window_ToViewRoom(view, Window_GetMouseX(), Window_GetMouseY(), &x, &y);
    return y;
}

// The window point is stored first, so it is also the answer when there are candidate views but
// none of their cameras can map it.
void Window_ToRoomOrWindow(int windowX, int windowY, int* roomX, int* roomY)
{
    *roomX = windowX;
    *roomY = windowY;
    if (HasRoom())
        Window_ToRoom(windowX, windowY, roomX, roomY);
}

// ---- View-port records and mapping --------------------------------------------------------------

void ViewPort_Register(int view, const ViewPortFields& fields)
{
    if (!ViewInRange(view))
        return;
    ViewPortRecord& record = s_ops.ports[view];
    // Registering an active view again replaces its fields without counting it twice.
    if (!record.active)
        ++s_ops.activePorts;
    record.active = true;
    record.fields = fields;
}

void ViewPort_Clear(int view)
{
    if (!ViewInRange(view))
        return;
    ViewPortRecord& record = s_ops.ports[view];
    if (record.active)
        --s_ops.activePorts;
    // The fields keep their old values, so readers must test active first, as MappableRecord does.
    record.active = false;
}

// Null only for an index out of range; a cleared or never registered view still gives its record.
// The pointer leads into the live table, so later registrations show through it.
const ViewPortRecord* ViewPort_Get(int view) { return ViewInRange(view) ? &s_ops.ports[view] : nullptr; }

int ViewPort_GetActiveCount() { return s_ops.activePorts; }

void Window_SetApplicationSurface(bool drawnToWindow, int width, int height)
{
    s_ops.surfaceDrawn = drawnToWindow;
    s_ops.surfaceWidth = width;
    s_ops.surfaceHeight = height;
}

void Window_SetApplicationSurfaceScale(float x, float y)
{
    s_ops.scaleX = x;
    s_ops.scaleY = y;
}

void Window_SetDisplayRectEnabled(bool enabled) { s_ops.displayRectEnabled = enabled; }

// The part of the back buffer the surface covers, centred with its aspect ratio kept. The whole
// buffer is the answer when no surface is drawn, its size is empty or the fitting is switched off.
void Window_GetDisplayRect(int* left, int* top, int* right, int* bottom)
{
    int bbw, bbh;
    BackBufferSize(&bbw, &bbh);
    *left = *top = 0;
    *right = bbw;
    *bottom = bbh;
    if (!s_ops.surfaceDrawn || !s_ops.displayRectEnabled || s_ops.surfaceWidth <= 0 || s_ops.surfaceHeight <= 0)
        return;
    const float sw = static_cast<float>(s_ops.surfaceWidth), sh = static_cast<float>(s_ops.surfaceHeight);
    const float ratio = sw / sh;
    const float w = static_cast<float>(bbw), h = static_cast<float>(bbh);
    // The buffer is taller than the surface's shape, so bars go above and below: 320 x 240 in 1280
    // x 1200 shows 0.75 * 1280 = 960 rows, from top 120 to bottom 1080. Otherwise the bars go left
    // and right.
    if (h > w / ratio) {
        const float shown = sh / sw * w;
        *top = static_cast<int>((h - shown) * 0.5f);
        *bottom = static_cast<int>(static_cast<float>(*top) + shown);
    } else {
        *left = static_cast<int>((w - h * ratio) * 0.5f);
        *right = static_cast<int>(static_cast<float>(*left) + h * ratio);
    }
}

void Window_SetCameraMapping(const WindowCameraMapping* mapping)
{
    // The two function pointers are copied, so the caller's struct need not outlive the call; null
    // removes the mapping.
    s_ops.camera = mapping != nullptr ? *mapping : WindowCameraMapping{nullptr, nullptr};
}

// The outputs are left as they were when the view cannot be mapped, so callers set a default
// beforehand.
void Window_ToViewRoom(int view, int windowX, int windowY, int* roomX, int* roomY)
{
    const ViewPortFields* f = MappableRecord(view);
    if (f == nullptr)
        return;
    float sx, sy;
    WindowToSurface(windowX, windowY, &sx, &sy);
    SurfaceToViewRoom(*f, sx, sy, roomX, roomY);
}

void Window_ToRoom(int windowX, int windowY, int* roomX, int* roomY)
{
    bool anyCandidate = false;
    int roomWidth = 0, roomHeight = 0;
    const bool room = s_host.roomSize != nullptr && s_host.roomSize(&roomWidth, &roomHeight);
    if (room) {
        // Which view was found does not matter: once there was a candidate, FindView's outputs
        // stand, even for a point outside all of them.
        FindView(windowX, windowY, &anyCandidate, roomX, roomY);
        if (anyCandidate)
            return;
    }
    int left, top, right, bottom;
    Window_GetDisplayRect(&left, &top, &right, &bottom);
    const int shownWidth = Window_GetClientWidth() - 2 * left;
    const int shownHeight = Window_GetClientHeight() - 2 * top;
    // With no candidate view the whole room is taken to fill the shown area: a room 640 wide shown
    // over 1280 pixels gives 0.5, so 300 pixels from the left edge is room x 150. Without a room
    // the factors stay 1 and only the offset is removed.
    double fx = 1.0, fy = 1.0;
    if (room && shownWidth > 0 && shownHeight > 0) {
        fx = static_cast<double>(roomWidth) / shownWidth;
        fy = static_cast<double>(roomHeight) / shownHeight;
    }
    *roomX = static_cast<int>((windowX - left) * fx);
    *roomY = static_cast<int>((windowY - top) * fy);
}

int Window_GetViewUnderPoint(int windowX, int windowY)
{
    if (!HasRoom())
        return -1;
    bool anyCandidate = false;
    int x = 0, y = 0;
    return FindView(windowX, windowY, &anyCandidate, &x, &y);
}

// The rounded room point is written first and remains the answer wherever no mapping is possible:
// no active record, an empty view, or a camera that refuses.
void Window_FromViewRoom(float roomX, float roomY, int view, int* windowX, int* windowY)
{
    *windowX = RoundToInt(roomX);
    *windowY = RoundToInt(roomY);
    if (!ViewInRange(view) || !s_ops.ports[view].active)
        return;
    const ViewPortFields& f = s_ops.ports[view].fields;
    if (f.viewWidth == 0.0f || f.viewHeight == 0.0f)
        return;
    if (ViewsUseCameras() && s_ops.camera.project != nullptr) {
        float cx, cy, cw;
        // cw is divided by below, so a zero counts as a failed projection.
        if (!s_ops.camera.project(f.cameraId, roomX, roomY, &cx, &cy, &cw) || cw == 0.0f)
            return;
        *windowX = static_cast<int>((cx / cw * 0.5f + 0.5f) * f.portWidth + f.portX);
        *windowY = static_cast<int>((cy / cw * 0.5f + 0.5f) * f.portHeight + f.portY);
        return;
    }
    // The scaling of SurfaceToViewRoom reversed: room units from the view's corner become port
    // pixels, so 50 units of a 320-wide view in a 640-wide port give 100. The view size is the
    // divisor here, hence the zero test above.
    const float a = (roomX - f.viewX) * f.portWidth / f.viewWidth;
    const float b = (roomY - f.viewY) * f.portHeight / f.viewHeight;
    if (std::fabs(f.angle) < 0.01f) {
        *windowX = RoundToInt(f.portX + a);
        *windowY = RoundToInt(f.portY + b);
        return;
    }
    // Turned by the view's angle about the port's centre.
    const float halfW = f.portWidth * 0.5f, halfH = f.portHeight * 0.5f;
    const float dx = a - halfW, dy = b - halfH;
    const float t = f.angle * kDegreesToRadians;
    const float c = std::cos(t), s = std::sin(t);
    *windowX = RoundToInt(f.portX + halfW + dx * c - dy * s);
    *windowY = RoundToInt(f.portY + halfH + dx * s + dy * c);
}

// View records, caption, colour, surface and scale return to their defaults. The camera mapping is
// carried across because its installer would not know to set it again, and s_host lies outside the
// state, so the hooks survive and can be asked for the starting mode.
void WindowOps_Reset()
{
    const WindowCameraMapping camera = s_ops.camera;
    s_ops = WindowOpsState{};
    s_ops.camera = camera;
    s_ops.fullscreen = s_host.startsFullscreen != nullptr && s_host.startsFullscreen();
}

// Replaces the whole set of hooks at once. Any entry may be null, since each is tested before it
// is called.
void WindowOps_SetHost(const WindowOpsHost& host) { s_host = host; }
