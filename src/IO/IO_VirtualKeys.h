#pragma once
// Virtual keys: up to 128 screen rectangles in GUI coordinates that act as a key (or a mouse
// button of device 0) while pointer 0 (the held left mouse button) is on them. Only slots 0-31
// can be hit. A held pointer gives pressed in its first step, down from its second step on,
// and released in the first step without it.
//
// Main thread only.

#include <cstdint>

constexpr int kVirtualKeyCount = 128;

struct VirtualKey
{
    int16_t flags; // bit 0 in use and tested, bit 1 visible; 0 free
    int16_t index; // the slot's own number; a script handle is index + 1
    int32_t x, y, right, bottom, width, height, u, v, key, button;
};

// Window client pixels to GUI coordinates (the window itself while no GUI size is set).
void IO_WindowToGUI(int x, int y, int* gx, int* gy);

// Every slot freed (start-up and room end).
void IO_ClearVirtualKeys();
// The new slot, or -1 when none is free.
int IO_AddVirtualKey(int x, int y, int width, int height, int key);
const VirtualKey* IO_GetVirtualKey(int slot);
// The hit test after the latch: marks the frame state for the slots under the frame's pointers.
void IO_TestVirtualKeys();

// virtual_key_add, virtual_key_delete, virtual_key_show, virtual_key_hide.
void IO_RegisterVirtualKeyBuiltins();
