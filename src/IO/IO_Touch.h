#pragma once
// Fingers on the window as mouse devices: the first finger down takes device 0 and acts as the
// mouse's left button (it moves the mouse, presses and releases button 1); further fingers take
// the free devices 1-9 in order, each with its own button 1, position and pointer record, so
// that virtual keys and gestures see every finger. A finger beyond ten is ignored; a device is
// free again once its finger is up.
//
// Main thread only; fixed tables, nothing allocates.

// The window's finger handlers (ids are the system's; positions in window client pixels).
void IO_OnTouchDown(long long finger, int x, int y);
void IO_OnTouchMove(long long finger, int x, int y);
void IO_OnTouchUp(long long finger, int x, int y);

// The device a finger holds, or -1.
int IO_GetTouchDevice(long long finger);

// Part of the latch: devices 1-9 into the frame state, their one-shot marks then cleared.
void IO_LatchTouches();
// Forgets every finger and the pending state of devices 1-9 (focus changes, start-up).
void IO_ForgetTouches();
// Forgets device 1-9's pending button state (mouse_clear / io_clear of that device).
void IO_ClearTouchDevice(int device);
