#pragma once
// Keyboard, text and mouse events of the SDL window, turned into calls of the input handlers the
// engine hands over (g_InputSink), the way the game window's message procedure passes them on.
//
// - Keys become Windows virtual-key codes: letters from the key code (so they follow the
//   keyboard layout); digits, punctuation, F1-F24, arrows, navigation and lock keys from the
//   scancode (the key's position). Keypad keys follow NumLock: 96-105 and 110 while it is on,
//   the navigation codes (12 for keypad 5) while it is off; keypad Enter is 13. Shift, Control
//   and Alt send the generic 16, 17, 18 and then their sided code 160-165. A key-down of F4
//   while Alt is held is left to the window (it closes it) and not recorded.
// - Characters come from text input, split into UTF-16 units; Backspace, Tab, Enter and Escape
//   key-downs (repeats too) also send the characters 8, 9, 13 and 27.
// - Mouse buttons left, right, middle, X1 and X2 are the engine's 1, 2, 3, 4 and 5; the mouse
//   is captured while any button is held. Wheel turns away from the user are wheel up.
// - Fingers on the window arrive with their positions in window client pixels; the mouse events
//   the system makes up for a finger are dropped, so a touch counts once.
// - Losing or regaining focus clears the key state and the mouse's button state.
//
// Main thread only (the message pump).

#include <SDL_events.h>

#include "Backend/SDL/SDL_InputSink.h"

// The virtual-key code of a key, 0 for keys that have none. NumLock is read from the key's
// modifier state.
int SDLInput_KeyCode(const SDL_Keysym& keysym);
// The engine's mouse button for an SDL button, 0 for none.
int SDLInput_MouseButton(int sdlButton);
// Splits UTF-8 text into UTF-16 units (malformed bytes become U+FFFD each); writes at most
// `capacity` units and returns how many it wrote.
int SDLInput_TextToUTF16(const char* text, char16_t* units, int capacity);

// Passes one event to the input handlers; true when it was a keyboard, text, mouse or focus
// event that input took.
bool SDLInput_HandleEvent(const SDL_Event& event);

// Hands the sink SDL's cursor position reader (screen coordinates). Both Shift sides arrive as
// their own key events here, so they are not polled.
void SDLInput_Install();
// Drops the mouse capture and forgets the held buttons' count.
void SDLInput_Reset();
// Reads the pointer's place in `window` again and hands it on as a move: a window that moved,
// changed size or went to or from fullscreen under a still pointer gets no motion event. Where
// the system tells the pointer's screen position, that less the window's position is the place,
// and the mouse buttons' and wheel's events that follow (which carry SDL's last place) take it
// until the next motion event; elsewhere SDL's own place is used while the pointer is over the
// window.
void SDLInput_ReadPointer(SDL_Window* window);
