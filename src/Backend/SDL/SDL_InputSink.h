#pragma once
// What the window's input layer (SDL_Input) hands its keyboard, text and mouse events to: the
// engine's input handlers, installed by the engine. No SDL type appears here.

// Modifier bits handed to the sink.
enum InputModifier : int
{
    kInputModShift = 1,
    kInputModAlt = 2,
    kInputModControl = 4,
};
// Virtual-key codes run from 0 to kInputKeyCount - 1.
constexpr int kInputKeyCount = 256;

// Where input goes: the engine's handlers, installed before the window is made. An empty entry
// drops that kind of input.
struct InputSink
{
    void (*keyDown)(int key, int modifiers, bool repeat);
    void (*keyUp)(int key, int modifiers);
    void (*character)(int unit); // one UTF-16 unit
    void (*mouseMove)(int x, int y);
    void (*buttonDown)(int button, int x, int y);
    void (*buttonUp)(int button, int x, int y);
    void (*wheelUp)(int modifiers, int x, int y, bool* handled);
    void (*wheelDown)(int modifiers, int x, int y, bool* handled);
    // Focus was lost or gained: the key state and the mouse's buttons are to be forgotten.
    void (*focusChanged)();
    // The window is made: the cursor position can be read from now on with the reader given.
    void (*cursorReader)(void (*getCursorPos)(int* x, int* y));
    // A finger touched, moved on or left the window: its id and its position in window client
    // pixels. Fingers come on their own; the mouse events a system makes up for them are not
    // passed on.
    void (*touchDown)(long long finger, int x, int y);
    void (*touchMove)(long long finger, int x, int y);
    void (*touchUp)(long long finger, int x, int y);
};
extern InputSink g_InputSink;
