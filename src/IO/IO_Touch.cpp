/*
 * Gives each finger a device and gathers its presses, moves and releases until the latch hands
 * them to the frame state. Device 0 is passed on to the mouse handlers, while devices 1-9 keep
 * their own pending records here and write their pointer records directly. A finger keeps its
 * device from down to up, and moves or ups of a finger without a device are ignored.
 */
#include "IO/IO_Touch.h"

#include "IO/IO_Main.h"

namespace {

// The index in s_fingers is the device number; id counts only while used is set.
struct Finger
{
    bool used;
    long long id;
};

// Pending state of devices 1-9 (device 0 lives in the mouse's pending state).
struct PendingTouch
{
    uint8_t down, pressed, released;
    uint8_t active; // a finger used the device since the last latch; only then is it latched
    int32_t x, y;
};

Finger s_fingers[IO_DEVICE_COUNT];
PendingTouch s_pending[IO_DEVICE_COUNT];

// A second down of a finger that already holds a device keeps that device. Otherwise the lowest
// free one is taken, so device 0 can be given out again while other fingers are still down.
int TakeDevice(long long finger)
{
    if (const int held = IO_GetTouchDevice(finger); held >= 0)
        return held;
    for (int d = 0; d < IO_DEVICE_COUNT; ++d) {
        if (!s_fingers[d].used) {
            s_fingers[d] = Finger{true, finger};
            return d;
        }
    }
    return -1;
}

} // namespace

int IO_GetTouchDevice(long long finger)
{
    for (int d = 0; d < IO_DEVICE_COUNT; ++d) {
        if (s_fingers[d].used && s_fingers[d].id == finger)
            return d;
    }
    return -1;
}

void IO_OnTouchDown(long long finger, int x, int y)
{
    const int d = TakeDevice(finger);
    if (d < 0)
        return;
    if (d == 0) {
        IO_OnMouseMove(x, y);
        IO_OnMouseButtonDown(1, x, y);
        return;
    }
    PendingTouch& p = s_pending[d];
    // Only a change from up to down counts as a press.
    if (p.down == 0)
        p.pressed = 1;
    p.down = 1;
    p.active = 1;
    p.x = x;
    p.y = y;
    g_PendingPointers[d] = InputPointer{IO_POINTER_LEFT_DOWN_FLAGS, x, y};
}

void IO_OnTouchMove(long long finger, int x, int y)
{
    const int d = IO_GetTouchDevice(finger);
    if (d == 0) {
        IO_OnMouseMove(x, y);
    } else if (d > 0) {
        s_pending[d].x = x;
        s_pending[d].y = y;
    }
}

void IO_OnTouchUp(long long finger, int x, int y)
{
    const int d = IO_GetTouchDevice(finger);
    if (d < 0)
        return;
    // The device is free at once. If a new finger takes device 1-9 before the latch, the same step
    // carries both the release and the new press.
    s_fingers[d].used = false;
    if (d == 0) {
        IO_OnMouseMove(x, y);
        IO_OnMouseButtonUp(1, x, y);
        return;
    }
    PendingTouch& p = s_pending[d];
    p.down = 0;
    p.pressed = 0;
    p.released = 1;
    p.x = x;
    p.y = y;
    g_PendingPointers[d] = InputPointer{0, x, y};
}

void IO_LatchTouches()
{
    FrameInputState& f = g_FrameInput;
    for (int d = 1; d < IO_DEVICE_COUNT; ++d) {
        PendingTouch& p = s_pending[d];
        if (p.active == 0)
            continue;
        const int i = d * IO_BUTTON_COUNT; // button 1 of device d
        f.rawX[d] = p.x;
        f.rawY[d] = p.y;
        f.mouseDown[i] = p.down;
        if (p.pressed != 0) {
            // One-shot marks are only set here, never cleared in the frame state.
            f.mousePressed[i] = 1;
            f.lastButton[d] = 1;
        }
        if (p.released != 0)
            f.mouseReleased[i] = 1;
        f.button[d] = p.down != 0 ? 1 : 0;
        g_PendingPointers[d].x = p.x;
        g_PendingPointers[d].y = p.y;
        p.pressed = p.released = 0;
        // A held finger is latched again next time; a lifted one has now delivered its release and
        // last position, and the device is skipped until the next down.
        p.active = p.down;
    }
}

void IO_ClearTouchDevice(int device)
{
    if (device < 1 || device >= IO_DEVICE_COUNT)
        return;
    PendingTouch& p = s_pending[device];
    // The finger keeps its device, but with active at 0 its moves no longer reach the frame state.
    p.down = p.pressed = p.released = p.active = 0;
    g_PendingPointers[device].flags = 0;
}

void IO_ForgetTouches()
{
    for (int d = 0; d < IO_DEVICE_COUNT; ++d) {
        s_fingers[d] = Finger{};
        // Device 0 falls out at the range check in the call; only its finger entry is reset here.
        IO_ClearTouchDevice(d);
    }
}
