#pragma once
// Keyboard and mouse state.
//
// Input reaches the game in two stages. The window's message handlers (IO_On*) record what
// happens into the pending state while the message pump runs; once per game step the latch
// copies the pending state into the frame state, which scripts, built-ins and the event passes
// read for the rest of the step, and clears the one-shot marks of the pending state.
//
// Codes: a key is a Windows virtual-key code 0-255 (0 vk_nokey and 1 vk_anykey are query codes
// only); a mouse button is 1 left, 2 right, 3 middle, 4 and 5 the extra buttons; a device is
// 0-9, device 0 being the mouse (the handlers write device 0 only). Every index that arrives
// from outside is range-checked: readers give 0 or false, writers ignore it.
//
// Main thread only; no locks. Every array has a fixed size; nothing here allocates.

#include <cstddef>
#include <cstdint>

inline constexpr int IO_KEY_COUNT = 256;
inline constexpr int IO_DEVICE_COUNT = 10;
inline constexpr int IO_BUTTON_COUNT = 5;
// The keyboard string holds at most this many characters, then a zero terminator.
inline constexpr int IO_KEYBOARD_STRING_MAX = 1024;
inline constexpr int IO_POINTER_COUNT = 128;
// Flags of pointer 0 while the left button is held; the top bit marks a touching pointer.
inline constexpr uint32_t IO_POINTER_TOUCHING = 0x80000000u;
inline constexpr uint32_t IO_POINTER_LEFT_DOWN_FLAGS = 0x80000003u;

// Modifier word passed to the key and wheel handlers (unused by them).
enum : int
{
    IO_MOD_SHIFT = 1,
    IO_MOD_ALT = 2,
    IO_MOD_CONTROL = 4,
};

// The state every reader sees during one game step.
struct FrameInputState
{
    int32_t lastChar;                                   // keyboard_lastchar
    int32_t keyboardString[IO_KEYBOARD_STRING_MAX + 1]; // UTF-32, zero-terminated
    int32_t lastKey;                                    // keyboard_lastkey
    int32_t key;                                        // keyboard_key, 0 when none
    uint8_t anySeed[3];                                 // any-key seeds of the keyboard pass; always 0
    uint8_t keyDown[IO_KEY_COUNT];
    uint8_t keyReleased[IO_KEY_COUNT];
    uint8_t keyPressed[IO_KEY_COUNT];
    int32_t lastButton[IO_DEVICE_COUNT];                  // mouse_lastbutton (device 0)
    int32_t button[IO_DEVICE_COUNT];                      // mouse_button (device 0)
    uint8_t mouseDown[IO_DEVICE_COUNT * IO_BUTTON_COUNT]; // device x 5 + button - 1
    uint8_t mouseReleased[IO_DEVICE_COUNT * IO_BUTTON_COUNT];
    uint8_t mousePressed[IO_DEVICE_COUNT * IO_BUTTON_COUNT];
    uint8_t wheelUp[IO_DEVICE_COUNT];   // wheel turned away from the user
    uint8_t wheelDown[IO_DEVICE_COUNT]; // wheel turned towards the user
    int32_t cursorX, cursorY;           // the cursor in screen coordinates
    int32_t mouseWindowX, mouseWindowY; // device 0 in window client pixels
    int32_t rawX[IO_DEVICE_COUNT];      // per device, window client pixels
    int32_t rawY[IO_DEVICE_COUNT];
    int32_t keyboardStringLength; // serves the pending string too
};

// The state the message handlers fill between steps (device 0 only).
struct PendingInputState
{
    int32_t lastChar;
    int32_t keyboardString[IO_KEYBOARD_STRING_MAX + 1];
    int32_t previousKey; // the key that was current before the last key-down
    int32_t lastKey;
    int32_t key;
    uint8_t keyDown[IO_KEY_COUNT];
    uint8_t keyReleased[IO_KEY_COUNT];
    uint8_t keyPressed[IO_KEY_COUNT];
    int32_t lastButton;
    int32_t button;
    uint8_t mouseDown[IO_BUTTON_COUNT];
    uint8_t mouseReleased[IO_BUTTON_COUNT];
    uint8_t mousePressed[IO_BUTTON_COUNT];
    uint8_t wheelUp;
    uint8_t wheelDown;
    int32_t mouseWindowX, mouseWindowY;
};

// One pointer record; only record 0 is written here (it follows the mouse and touches while
// the left button is held).
struct InputPointer
{
    uint32_t flags;
    int32_t x, y;
};

// The input state of the subsystem: the event passes, recording and the virtual keys use it
// directly; everyone else goes through the accessors below.
extern FrameInputState g_FrameInput;
extern PendingInputState g_PendingInput;
// The main loop copies the pending pointer table into the frame table before every frame.
extern InputPointer g_PendingPointers[IO_POINTER_COUNT];
extern InputPointer g_FramePointers[IO_POINTER_COUNT];

// What the latch asks of the platform: the cursor in screen coordinates, and whether a key
// (only 160 left Shift and 161 right Shift are asked) is held right now. Without a platform
// (null) the cursor position is kept and the two Shift keys are not polled.
struct IOPlatform
{
    void (*getCursorPos)(int* x, int* y);
    bool (*isKeyHeld)(int key);
};
void IO_SetPlatform(const IOPlatform* platform);
// Hands the window's input layer these handlers (IO_On*), a focus change that forgets the held
// keys and buttons, and a cursor reader that becomes the platform once the window is made.
// IO_Init does it too.
void IO_ConnectWindowInput();

// ---- Life and the per-step update -------------------------------------------------------------

// Start-up: frame pointer table zeroed, IO_Clear, identity key map; the first latch after it
// drops whatever arrived in between.
void IO_Init();
// The per-step update, near the start of every game step before any event: clears the frame's
// one-shot marks (pressed, released, wheel of every device), then latches the pending state.
void IoFrameUpdate();
// Shutdown: the gamepads, and the recording or playback file closed.
void IO_End();

// Recording and playback (-record / -playback name one file; playback wins when both are
// given). The file holds one 5,146-byte record of the frame state per step, no header. A
// playback file that cannot be opened is reported and the run keeps its live input; at the end
// of a playback the frame state keeps the last recorded values (without one-step marks).
void IO_OpenInputFile();
void IO_CloseInputFile();
// While playing back: reads the next record into the frame state and answers true.
bool IO_PlaybackFrame();
// Whether an input file is being played back (its records are the game's input).
bool IO_PlayingBack();
// While recording: appends the frame state as one record.
void IO_RecordFrame();
constexpr int kInputRecordSize = 5146;
// The record's bytes for a frame state, and a record's (or the first `size` bytes of one) back;
// fields the bytes do not reach stay as they are.
void IO_EncodeRecord(const FrameInputState& state, uint8_t out[kInputRecordSize]);
void IO_DecodeRecord(const uint8_t* bytes, size_t size, FrameInputState& state);

// The latch: pending state into frame state, then the pending one-shot marks cleared.
void IO_LatchPending();

// ---- Message handlers (device 0) --------------------------------------------------------------

void IO_OnKeyDown(int key, int modifiers, bool repeat);
void IO_OnKeyUp(int key, int modifiers);
// One character unit (UTF-16); a surrogate pair arrives as two calls.
void IO_OnChar(int unit);
// Mouse moves: the position in window client pixels.
void IO_OnMouseMove(int x, int y);
void IO_OnMouseButtonDown(int button, int x, int y);
void IO_OnMouseButtonUp(int button, int x, int y);
void IO_OnWheelUp(int modifiers, int x, int y, bool* handled);
void IO_OnWheelDown(int modifiers, int x, int y, bool* handled);

// ---- Readers and writers ----------------------------------------------------------------------

// 0: true when no key is down; 1: true when any is; 2-255: that key is down; else false.
bool IO_KeyHeld(int key);
bool IO_KeyDown(int key);
bool IO_KeyPressed(int key);
bool IO_KeyReleased(int key);
bool IO_MouseDown(int button, int device);
bool IO_MousePressed(int button, int device);
bool IO_MouseReleased(int button, int device);
bool IO_WheelUp(int device);
bool IO_WheelDown(int device);

int IO_GetKey();
void IO_SetKey(int key); // 0-255; others ignored
int IO_GetLastKey();
void IO_SetLastKey(int key); // frame and pending; the pending key becomes 0
int IO_GetLastChar();
void IO_SetLastChar(int code); // frame and pending

// The frame keyboard string as UTF-8 text, in a buffer of this module that stays valid until
// the next call.
const char* IO_GetKeyboardString();
// Sets the keyboard string from UTF-8 text (null empties it), keeping its first 1,024
// characters; typing continues after it. Malformed bytes become U+FFFD each.
void IO_SetKeyboardString(const char* text);

int IO_GetMouseButton(int device);              // 0 for devices outside 0-9
void IO_SetMouseButton(int button, int device); // buttons 1-5, devices 0-9
int IO_GetMouseLastButton(int device);
void IO_SetMouseLastButton(int button, int device);
int IO_GetDeviceRawX(int device);
int IO_GetDeviceRawY(int device);

// Key map: a key the window reports as k is recorded as entry k.
int IO_GetKeyMap(int key);            // keys outside 0-255 map to themselves
void IO_SetKeyMap(int key, int code); // keys outside 0-255 ignored
void IO_ResetKeyMap();

// ---- Clearing ---------------------------------------------------------------------------------

// Down, pressed and released of one key 0-255, frame and pending.
void IO_ClearKey(int key);
// Down, pressed and released of one button 1-5 of one device 0-9; device 0 also pending.
void IO_ClearMouseButton(int button, int device);
// Last button, button, every button's marks and both wheel flags of a device 0-9; device 0
// also pending.
void IO_ClearMouseDevice(int device);
// Last key, key, last char (frame and pending), the any-key seeds and every key array.
void IO_ClearKeyboard();
// The keyboard string, the key state and device 0's mouse state.
void IO_Clear();

// Units before the terminating zero (at most `capacity`).
int UTF32_Length(const int32_t* text, int capacity = IO_KEYBOARD_STRING_MAX + 1);
