#pragma once
// The keyboard, legacy joystick and mouse event passes of the game step. They turn the frame
// input state (IO_Main.h) into object events: keyboard (5), key press (9), key release (10) and
// mouse (6). Objects are visited in the order of the event-to-object lists, each object's own
// instances in list order; an instance takes part when it is neither destroyed nor deactivated
// and was created before the pass began.
//
// Mouse event sub-numbers: 0-2 left, right, middle held; 3 no button; 4-6 pressed; 7-9 released;
// 10 enter; 11 leave; 12 global press; 13 global release; 16-19 and 21-28 joystick 1 directions
// and buttons 1-8 (31-34 and 36-43 joystick 2); 50-52 global held; 53-55 global pressed; 56-58
// global released; 60 wheel up; 61 wheel down.
//
// Main thread only.

#include <cstdint>

// Mouse devices 0-9 (0 for others): the device's window position in the room (through the view
// under it), or the window position itself without a current room.
int IO_GetMouseRoomX(int device);
int IO_GetMouseRoomY(int device);

constexpr int32_t kMouseNoButton = 3;
constexpr int32_t kMouseEnter = 10;
constexpr int32_t kMouseLeave = 11;
constexpr int32_t kMouseGlobalPress = 12;
constexpr int32_t kMouseGlobalRelease = 13;
constexpr int32_t kMouseWheelUp = 60;
constexpr int32_t kMouseWheelDown = 61;

// Keys 8-255 in ascending order: keyboard event while down or pressed, key press when pressed,
// key release when released; then the any-key (1) or no-key (0) form of each of the three.
void Run_KeyboardEvents();
void Run_KeyboardEvent(int32_t subNumber);
void Run_KeyPressEvent(int32_t subNumber);
void Run_KeyReleaseEvent(int32_t subNumber);

// The mouse pass: the held pass (first for games of major version 1, after the press pass from
// version 2 on), press, release, enter/leave, wheel.
void HandleMouse();
// Event (6, sub-number) for every eligible instance wherever the mouse is.
void Run_MouseGlobalEvent(int32_t subNumber);
// The same, only for instances whose mask holds the mouse room position (precise test).
void Run_MouseInstanceEvent(int32_t subNumber);
void Run_MouseEnterLeave();

// The legacy joystick pass. Joysticks are read through the platform below; without one no
// joystick is present and no joystick event fires. The pass does nothing at all when no object
// has a joystick event (decided once for the run) or with -nodirectinput.
struct JoystickPlatform
{
    // Whether joystick `id` (0 or 1) is attached.
    bool (*present)(int id);
    // Reads joystick `id`: axes 0-65535 (centre about 32767) and the button bits; false on failure.
    bool (*read)(int id, int32_t* x, int32_t* y, uint32_t* buttons);
};
void Joystick_SetPlatform(const JoystickPlatform* platform);
void Joystick_Step();
// Checks which of the two joysticks are present (also on a device change).
void Joystick_Poll();
// Forgets the listener check and the presence bits (game restart, tests).
void Joystick_Reset();
