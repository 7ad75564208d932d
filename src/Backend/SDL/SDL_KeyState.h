#pragma once
// The keyboard as the system holds it now, apart from the window's key messages: the state of a
// key this instant and the NumLock state. No SDL types: the engine asks through these calls.
// Without a video subsystem every key reads as up and NumLock as off.

// The physical state of a virtual key now (the sided modifiers 160-165 included).
bool SDLInput_KeyHeldNow(int key);
// NumLock as SDL keeps it (the keypad keys follow it).
bool SDLInput_NumLockOn();
// SDL cannot press the system's keys: its own lock state changes, which the keypad keys follow.
void SDLInput_SetNumLock(bool on);
