#pragma once
// The interaction built-ins: keyboard and mouse queries and settings over the input state, the
// message and question dialogs, and the splash and show built-ins that show nothing here.

#include <string>

#include "Code/Object.h"

// Registered by the platform family at their places in its order, each also under its alias
// (Zorv_MouseCheckButton, Zorv_MouseCheckButtonPressed, Zorv_MouseCheckButtonReleased,
// Zorv_MouseX, Zorv_MouseY).
void Interaction_RegisterDeviceMouseBuiltins();

// The mouse check of the mouse_check_button family: button 0 (mb_none) is 1 while none of
// buttons 1-5 of the device has the mark, -1 (mb_any) while any has, 1-5 that button's mark;
// other buttons and devices outside 0-9 give false.
enum class MouseMark
{
    Down,
    Pressed,
    Released,
};
bool Interaction_MouseCheck(int button, int device, MouseMark mark);
