#pragma once
// What the window built-ins do to the game window: placement, size, caption, colour, cursor,
// fullscreen and limits; the mouse in window and room coordinates; the view-port records the
// room drawing leaves behind for mapping window positions into rooms and back; and the display
// rectangle in which the application surface is shown.
//
// Positions are client-area pixels of the game window unless said otherwise. SDL places and
// sizes the client area itself, so no frame or caption sizes are added here. Main thread only.

#include <cstdint>
#include <vector>

// ---- What the engine hands the window operations ------------------------------------------------

// The engine installs these once (the room module does at program start); a member left null
// answers nothing: no renderer size (the client size is used), no room, no view, no request.
struct WindowOpsHost
{
    // The renderer's back-buffer size (0 x 0 without one) and the desktop size it knows.
    void (*backBufferSize)(int* width, int* height);
    void (*desktopSize)(int* width, int* height);
    // Requests to the renderer: the client size of the next display reset, fullscreen.
    void (*setPendingWindowSize)(int width, int height);
    void (*setFullscreen)(bool fullscreen);
    // The current room's size; false without a current room.
    bool (*roomSize)(int* width, int* height);
    // Whether view `view` (0..7) of the current room is visible and draws to the window.
    bool (*viewDrawsToWindow)(int view);
    // Whether views map through their cameras (the version-2 rooms) rather than view rectangles.
    bool (*viewsUseCameras)();
    // Whether the data file starts the game in fullscreen.
    bool (*startsFullscreen)();
    // The mouse in window pixels as this frame's input latched it.
    void (*mouseInWindow)(int* x, int* y);
};
void WindowOps_SetHost(const WindowOpsHost& host);

// ---- Window -----------------------------------------------------------------------------------

// Client size of the game window; without a window the width logs "GetClientRect failed (%d)\n"
// and both answer 0.
int Window_GetClientWidth();
int Window_GetClientHeight();
// Screen position of the client area's top-left corner (0 without a window).
int Window_GetClientX();
int Window_GetClientY();
// Not in fullscreen: moves the client area's top-left corner to the screen position.
void Window_SetPosition(int x, int y);
// Not in fullscreen: centres the window's outer rectangle on its display, keeping its size.
void Window_Center();
// Both sides 1..kWindowMaxSize or nothing happens. The size becomes the requested client size
// of the next display reset; unless it is the current client size or the window is in
// fullscreen, the reset countdown becomes 10 (when it is 10 or less and not exactly 1).
void Window_SetSize(int width, int height);
// Position, then size, then a display size change is marked.
void Window_SetRectangle(int x, int y, int width, int height);
bool Window_GetFullscreen();
// No change for the current value. Entering fullscreen remembers the back-buffer size as the
// windowed size; the display reset countdown starts at 10 and the reset switches the display.
void Window_SetFullscreen(bool fullscreen);
// The windowed size remembered when fullscreen was entered (0 x 0 before).
void Window_GetRememberedWindowedSize(int* width, int* height);
// The caption becomes a copy of the text ("" for null) and the window's title. `force` is
// accepted for callers that set it at start-up; the title is always set.
void Window_SetCaption(const char* text, bool force);
const char* Window_GetCaption();
// The colour kept with alpha 0xFF, read back as 0xBBGGRR.
void Window_SetColour(uint32_t colour);
uint32_t Window_GetColour();
// The cursor value (a cr_* constant); the system cursor it selects is shown at once when the
// options show the cursor. Values that name no cursor are stored and keep the shown one.
void Window_SetCursor(int value);
int Window_GetCursor();
// Size limits of the client area, 0 = none.
void Window_SetMinWidth(int value);
void Window_SetMaxWidth(int value);
void Window_SetMinHeight(int value);
void Window_SetMaxHeight(int value);
int Window_GetBaseWidth();
int Window_GetBaseHeight();
// Only while the game window has the focus: moves the pointer to the client point.
void Window_SetMousePosition(int x, int y);
// For every display in SDL's order, eight numbers: the part of (x1, y1, x2, y2) on it (left,
// top, right, bottom; zeros when they do not overlap), then the display's desktop rectangle.
// Answers the display count.
int Window_GetVisibleRects(int x1, int y1, int x2, int y2, std::vector<double>* out);

// ---- Mouse --------------------------------------------------------------------------------------

// Device 0's position in window coordinates (the frame's input state).
int Window_GetMouseX();
int Window_GetMouseY();
// Device 0 mapped through one view's record (0 when the record cannot map it).
int Window_GetViewMouseX(int view);
int Window_GetViewMouseY(int view);
// With a current room a window point through Window_ToRoom, without one the window point itself.
void Window_ToRoomOrWindow(int windowX, int windowY, int* roomX, int* roomY);

// ---- View-port records and mapping --------------------------------------------------------------

constexpr int kViewPortCount = 32;

struct ViewPortFields
{
    float viewX, viewY, viewWidth, viewHeight; // the world rectangle
    float portX, portY, portWidth, portHeight; // the window rectangle
    float angle;                               // degrees
    int32_t surface;                           // -1: drawn to the window
    int32_t cameraId;                          // -1: none
};

struct ViewPortRecord
{
    bool active;
    ViewPortFields fields;
};

// The room drawing registers one record per view it draws each frame and clears the records of
// views it no longer draws. Views outside 0..31 are ignored.
void ViewPort_Register(int view, const ViewPortFields& fields);
void ViewPort_Clear(int view);
const ViewPortRecord* ViewPort_Get(int view);
int ViewPort_GetActiveCount();

// The application surface as the room drawing shows it: whether it is drawn to the window this
// frame and its size, its scale factors (1.0 unless set) and the display-rectangle switch (on).
void Window_SetApplicationSurface(bool drawnToWindow, int width, int height);
void Window_SetApplicationSurfaceScale(float x, float y);
void Window_SetDisplayRectEnabled(bool enabled);
// Where the application surface is shown in the back buffer, keeping its aspect ratio; the whole
// back buffer when it is not drawn to the window or the switch is off.
void Window_GetDisplayRect(int* left, int* top, int* right, int* bottom);

// In version-2 games views look through cameras. The camera module installs these two: the
// first takes a point in normalised device coordinates (-1..1) through the camera's inverse
// view-projection into the room, the second a room point through its view-projection into clip
// coordinates (x, y, w). Both answer false when the camera does not exist. Without them the
// view rectangle of the record maps the point, as for older games.
struct WindowCameraMapping
{
    bool (*unproject)(int32_t cameraId, float ndcX, float ndcY, float* roomX, float* roomY);
    bool (*project)(int32_t cameraId, float roomX, float roomY, float* clipX, float* clipY, float* clipW);
};
void Window_SetCameraMapping(const WindowCameraMapping* mapping);

// Window point to room point through one view's record: only for an active record of view
// 0..31 with a port of non-zero size; otherwise the outputs are left as they are.
void Window_ToViewRoom(int view, int windowX, int windowY, int* roomX, int* roomY);
// Window point to room point through the view under it (the highest index wins), or through the
// whole room when no view draws to the window.
void Window_ToRoom(int windowX, int windowY, int* roomX, int* roomY);
// The view whose rectangle holds the window point, highest index first; -1 for none.
int Window_GetViewUnderPoint(int windowX, int windowY);
// Room point to window point through one view's record; the room point rounded when the record
// cannot map it.
void Window_FromViewRoom(float roomX, float roomY, int view, int* windowX, int* windowY);

// Start-up values: caption "", colour black, cursor from the window, fullscreen from the header's
// flag, no view-port records, no application surface, scale 1, the switch on.
void WindowOps_Reset();
