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

// Every slot freed (room end).
void IO_ClearVirtualKeys();
// Start-up: every slot freed, then the "options.ini" buttons entered.
void IO_StartVirtualKeys();
// The new slot, or -1 when none is free.
int IO_AddVirtualKey(int x, int y, int width, int height, int key);
const VirtualKey* IO_GetVirtualKey(int slot);
// The hit test after the latch: marks the frame state for the slots under the frame's pointers.
void IO_TestVirtualKeys();

// Shows or hides (draws or not) a slot in use; other slots are left alone.
void IO_SetVirtualKeyVisible(int slot, bool visible);
// Draws the visible slots as opaque white rectangles over the finished frame, in window pixels
// (GUI coordinates scaled into the displayed area). The frame calls it after the game step.
void IO_DrawVirtualKeys();

// "options.ini" buttons: section "IO_VIRTUAL_BUTTONS" gives "NUM_BUTTONS" and "TEXTURE"
// (kept, unused); each button i comes from section "IO_BUTTON_<i>" ("X", "Y", "W", "H", "U",
// "V", "KEY", "BUTTON"). "KEY" names a VK_ constant (any letter case) or gives the code of its
// first character; "BUTTON" names an MB_ constant. The buttons are kept and enter the table
// (in use, not drawn) every time the table is cleared at start-up; a full table skips the rest.
class IniFile;
void IO_LoadVirtualButtons(const IniFile* ini);
// The texture name of "options.ini" ("" when none).
const char* IO_GetVirtualButtonTexture();

// The saved input block: s32 852, s32 slot count (128), then per slot s16 flags, s16 index and
// s32 x, y, right, bottom, width, height, u, v, key, button.
class CByteStream;
class CSaveReader;
constexpr int32_t kVirtualKeyBlockVersion = 852;
void IO_SaveInputState(CByteStream* stream);
// Reads a block into `slots` (all 128 written: slots past the block's count are free; a block
// of more than 128 keeps its first 128). False, with the reader failed, for another version
// number or a block cut short.
bool IO_ReadInputState(CSaveReader& reader, VirtualKey slots[kVirtualKeyCount]);
// Every slot replaced (a loaded game); each keeps its own index.
void IO_ReplaceVirtualKeys(const VirtualKey slots[kVirtualKeyCount]);

// virtual_key_add, virtual_key_delete, virtual_key_show, virtual_key_hide.
void IO_RegisterVirtualKeyBuiltins();
