#pragma once
// Names of events, keys and mouse events for error reports ("Keyboard Event for A-key Key").
//
// Each function answers a shared text of this module: the next call of the same function may
// overwrite it. Main thread only.

// The event (type, sub-number) as error texts name it.
const char* Event_GetName(int type, int number);
// A virtual-key number: "<Enter>", "A-key", "Keypad-3", "F1", ...; "<unknown>" for others.
const char* Key_GetName(int key);
// A mouse event's sub-number: "Left Button", "Joystick 1 Up", "Mouse Wheel Down", ...
const char* MouseEvent_GetName(int number);
// An other event's sub-number: "Outside Room", "User Defined 3", "Boundary View 7", ...
const char* OtherEvent_GetName(int number);
// An asynchronous event's sub-number (60 and above): "HTTP", "Dialog", "Save-Load", ...
const char* AsyncEvent_GetName(int number);
