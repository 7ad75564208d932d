#pragma once
// Game controllers and joysticks through SDL. SDL game controllers come in the standard button
// order; every other joystick is read raw (its buttons, axes and hats as SDL numbers them).
// Devices are named by a handle of their own (SDL's instance id), stable while attached.
//
// Main thread only. Nothing here posts engine events: the engine asks for the attached devices
// and reads them.

#include <cstdint>

constexpr int kPadControllerButtons = 16;
constexpr int kPadControllerAxes = 4;

struct PadDeviceInfo
{
    int32_t handle;  // SDL's instance id
    bool controller; // opened as a game controller
    char guid[33];   // 32 lowercase hexadecimal digits
    char name[128];
};

// Starts SDL's joystick and game-controller subsystems (false when they cannot start).
bool SDLPad_Start();
void SDLPad_Stop();
bool SDLPad_Started();

// Lets SDL read its devices (needed when no window pump runs).
void SDLPad_Update();

// Opens every attached device not open yet and closes those that went away. Fills `out` with
// up to `capacity` open devices in the order they were attached, returns how many are open.
int SDLPad_Scan(PadDeviceInfo* out, int capacity);

// A game controller in the standard order: buttons d-pad up, down, left, right, start, back,
// left stick, right stick, left and right shoulder, left and right trigger (0..1), a, b, x, y;
// axes left x, left y (up positive), right x, right y (up positive), each -1..1. False when the
// device is gone.
bool SDLPad_ReadController(int32_t handle, float buttons[kPadControllerButtons], float axes[kPadControllerAxes]);

// A raw joystick: at most the given counts are written (the real counts are returned through
// the count pointers, cut to the room given). Axes -1..1; hats as bit sets up 1, right 2,
// down 4, left 8. False when the device is gone.
bool SDLPad_ReadJoystick(int32_t handle, float* buttons, int maxButtons, int* buttonCount, float* axes, int maxAxes,
                         int* axisCount, int32_t* hats, int maxHats, int* hatCount);

// Rumble strengths 0..1 for the next moment (a device without rumble ignores it).
void SDLPad_SetVibration(int32_t handle, float left, float right);

// The two oldest attached devices as the legacy joysticks 0 and 1: presence, then the first two
// axes as 0..65535 and the first 32 buttons as bits.
bool SDLPad_LegacyPresent(int id);
bool SDLPad_LegacyRead(int id, int32_t* x, int32_t* y, uint32_t* buttons);
