/*
 * Keeps keyboard and mouse input in two layers, so that a game step sees one unchanging picture.
 * Window messages reach the IO_On handlers through g_InputSink and change only g_PendingInput and
 * the pending pointers, apart from the keyboard string length, which both layers share in
 * g_FrameInput. Once per step IoFrameUpdate clears the one-step flags and latches the pending
 * layer into g_FrameInput, which the readers below query. A writer that touches only the frame
 * layer is therefore overwritten at the next latch, while one that must last writes both. IO_Init
 * comes before the first step.
 */
#include "IO/IO_Main.h"

#include <cstring>

#include "Backend/SDL/SDL_InputSink.h"
#include "Base/UTF8_Codec.h"
#include "IO/Gamepad.h"
#include "IO/IO_Touch.h"
#include "IO/IO_VirtualKeys.h"

FrameInputState g_FrameInput;
PendingInputState g_PendingInput;
InputPointer g_PendingPointers[IO_POINTER_COUNT];
InputPointer g_FramePointers[IO_POINTER_COUNT];

namespace {

// Indexed by the incoming key. The stored codes are not range-checked, so whoever maps a key
// checks the result.
int32_t g_KeyMap[IO_KEY_COUNT];
bool g_KeyMapReady = false;
bool g_FirstLatch = true;
const IOPlatform* g_Platform = nullptr;

constexpr int VK_LSHIFT = 160;
constexpr int VK_RSHIFT = 161;
constexpr int32_t CHAR_BACKSPACE = 8;

// UTF-8 of one character: 4 bytes at most, so 1,024 of them and the terminator fit.
char g_KeyboardStringText[IO_KEYBOARD_STRING_MAX * 4 + 1];

bool KeyInRange(int key) { return static_cast<unsigned>(key) < IO_KEY_COUNT; }
bool DeviceInRange(int device) { return static_cast<unsigned>(device) < IO_DEVICE_COUNT; }
bool ButtonInRange(int button) { return button >= 1 && button <= IO_BUTTON_COUNT; }
// Flags lie in one block of buttons per device, with buttons counted from 1: button 2 of device 1
// is at IO_BUTTON_COUNT + 1. Callers check both ranges first.
int MouseIndex(int button, int device) { return device * IO_BUTTON_COUNT + button - 1; }

// A character beyond U+FFFF may arrive as two units, high half first. IO_OnChar joins them: 0xD83D
// then 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
bool IsHighSurrogate(int32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The key map is the identity until someone sets it; make sure of that before any use even when
// IO_Init has not run yet.
void EnsureKeyMap()
{
    if (!g_KeyMapReady)
        IO_ResetKeyMap();
}

int32_t MapKey(int key)
{
    EnsureKeyMap();
    return KeyInRange(key) ? g_KeyMap[key] : key;
}

// The shared keyboard string length, trusted only when it lies within the string.
int KeyboardStringLength()
{
    // The unsigned comparison also catches a negative length. The recount uses the pending string,
    // because that is the one typing extends.
    int32_t length = g_FrameInput.keyboardStringLength;
    if (static_cast<uint32_t>(length) > IO_KEYBOARD_STRING_MAX) {
        length = UTF32_Length(g_PendingInput.keyboardString, IO_KEYBOARD_STRING_MAX);
        g_FrameInput.keyboardStringLength = length;
    }
    return length;
}

// The first latch starts the pending state from the (cleared) frame state, so that nothing that
// arrived before the first step is seen.
void SeedPendingFromFrame()
{
    FrameInputState& f = g_FrameInput;
    PendingInputState& p = g_PendingInput;
    p.lastChar = f.lastChar;
    std::memcpy(p.keyboardString, f.keyboardString, sizeof p.keyboardString);
    p.keyboardString[IO_KEYBOARD_STRING_MAX] = 0;
    // The length must describe the string just copied, or later typing lands behind the
    // terminator and never shows.
    f.keyboardStringLength = UTF32_Length(p.keyboardString);
    p.lastKey = f.lastKey;
    p.key = f.key;
    std::memcpy(p.keyDown, f.keyDown, sizeof p.keyDown);
    std::memcpy(p.keyReleased, f.keyReleased, sizeof p.keyReleased);
    std::memcpy(p.keyPressed, f.keyPressed, sizeof p.keyPressed);
    p.lastButton = f.lastButton[0];
    p.button = f.button[0];
    std::memcpy(p.mouseDown, f.mouseDown, sizeof p.mouseDown);
    std::memcpy(p.mouseReleased, f.mouseReleased, sizeof p.mouseReleased);
    std::memcpy(p.mousePressed, f.mousePressed, sizeof p.mousePressed);
    p.wheelUp = f.wheelUp[0];
    p.wheelDown = f.wheelDown[0];
}

// The Shift messages report only the generic code 16: the sided codes come from polling.
void PollShiftKey(int key)
{
    PendingInputState& p = g_PendingInput;
    // Edges come from comparing with g_FrameInput.keyDown, which still holds the previous step's
    // state here. A key held for two steps gives pressed 1, then 0; the first step after letting
    // go gives released 1, the next 0.
    if (g_Platform->isKeyHeld(key)) {
        p.keyDown[key] = 1;
        p.keyReleased[key] = 0;
        p.keyPressed[key] = g_FrameInput.keyDown[key] == 0;
    } else {
        p.keyDown[key] = 0;
        p.keyPressed[key] = 0;
        p.keyReleased[key] = g_FrameInput.keyDown[key] == 1;
    }
}

} // namespace

// The pointer itself is kept, so the platform struct must outlive its use; null turns polling off.
void IO_SetPlatform(const IOPlatform* platform) { g_Platform = platform; }

int UTF32_Length(const int32_t* text, int capacity)
{
    if (!text)
        return 0;
    int n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return n;
}

// ---- Life and the per-step update -------------------------------------------------------------

namespace {

static_assert(int(kInputModShift) == int(IO_MOD_SHIFT) && int(kInputModAlt) == int(IO_MOD_ALT) &&
              int(kInputModControl) == int(IO_MOD_CONTROL) && int(kInputKeyCount) == int(IO_KEY_COUNT));

void (*s_cursorReader)(int* x, int* y) = nullptr;
void ReadWindowCursor(int* x, int* y) { s_cursorReader(x, y); }
// No key polling here: with this platform the latch skips PollShiftKey and takes the cursor
// position alone.
const IOPlatform s_windowPlatform = {ReadWindowCursor, nullptr};

void UseCursorReader(void (*reader)(int* x, int* y))
{
    s_cursorReader = reader;
    IO_SetPlatform(reader != nullptr ? &s_windowPlatform : nullptr);
}

void ForgetHeldInput()
{
    // Keys, buttons and touches whose release message may never arrive would otherwise stay down.
    // No release is reported for the keys and buttons, as their released flags are cleared too;
    // the typed text stays.
    IO_ClearKeyboard();
    IO_ClearMouseDevice(0);
    IO_ForgetTouches();
}

} // namespace

void IO_ConnectWindowInput()
{
    // The entries must follow the member order of InputSink. Handlers with the same signature,
    // such as the two wheel ones, could be swapped without a compile error.
    g_InputSink = InputSink{IO_OnKeyDown,       IO_OnKeyUp,     IO_OnChar,      IO_OnMouseMove,  IO_OnMouseButtonDown,
                            IO_OnMouseButtonUp, IO_OnWheelUp,   IO_OnWheelDown, ForgetHeldInput, UseCursorReader,
                            IO_OnTouchDown,     IO_OnTouchMove, IO_OnTouchUp};
}

void IO_Init()
{
    IO_ConnectWindowInput();
    std::memset(g_FramePointers, 0, sizeof g_FramePointers);
    IO_Clear();
    IO_ResetKeyMap();
    g_FirstLatch = true;
    IO_ForgetTouches();
    IO_StartVirtualKeys();
    IO_OpenInputFile();
}

void IO_End()
{
    Gamepad_Shutdown();
    IO_CloseInputFile();
}

void IoFrameUpdate()
{
    FrameInputState& f = g_FrameInput;
    // The latch only ever sets press and release flags, so without this clearing a single press
    // would show in every later step.
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(f.mousePressed, 0, sizeof f.mousePressed);
    std::memset(f.mouseReleased, 0, sizeof f.mouseReleased);
    std::memset(f.wheelUp, 0, sizeof f.wheelUp);
    std::memset(f.wheelDown, 0, sizeof f.wheelDown);
    // A playing recording replaces the live input.
    if (IO_PlaybackFrame())
        return;
    IO_LatchPending();
    Gamepad_Update();
    IO_TestVirtualKeys();
    IO_RecordFrame();
}

void IO_LatchPending()
{
    FrameInputState& f = g_FrameInput;
    PendingInputState& p = g_PendingInput;

    if (g_FirstLatch) {
        g_FirstLatch = false;
        SeedPendingFromFrame();
    }

    if (g_Platform && g_Platform->getCursorPos) {
        int x = f.cursorX, y = f.cursorY;
        g_Platform->getCursorPos(&x, &y);
        f.cursorX = x;
        f.cursorY = y;
    }

    f.mouseWindowX = p.mouseWindowX;
    f.mouseWindowY = p.mouseWindowY;
    f.rawX[0] = p.mouseWindowX;
    f.rawY[0] = p.mouseWindowY;
    // Only the position follows the mouse here; the pointer's flags stay as the left button
    // handlers left them.
    g_PendingPointers[0].x = p.mouseWindowX;
    g_PendingPointers[0].y = p.mouseWindowY;

    // Must come before keyDown is copied below: PollShiftKey finds its edges by comparing with the
    // previous step's frame state.
    if (g_Platform && g_Platform->isKeyHeld) {
        PollShiftKey(VK_LSHIFT);
        PollShiftKey(VK_RSHIFT);
    }

    f.lastChar = p.lastChar;
    std::memcpy(f.keyboardString, p.keyboardString, sizeof f.keyboardString);
    f.lastKey = p.lastKey;
    f.key = p.key;
    std::memcpy(f.keyDown, p.keyDown, sizeof f.keyDown);
    // Held state is copied, but edges are only added, so a flag already set in the frame state
    // survives the latch.
    for (int k = 0; k < IO_KEY_COUNT; ++k) {
        if (p.keyPressed[k])
            f.keyPressed[k] = 1;
        if (p.keyReleased[k])
            f.keyReleased[k] = 1;
    }

    f.lastButton[0] = p.lastButton;
    f.button[0] = p.button;
    // The byte count is that of the pending array, which covers device 0, so the buttons of the
    // other devices keep their state.
    std::memcpy(f.mouseDown, p.mouseDown, sizeof p.mouseDown);
    f.wheelUp[0] = p.wheelUp;
    f.wheelDown[0] = p.wheelDown;
    for (int b = 0; b < IO_BUTTON_COUNT; ++b) {
        if (p.mousePressed[b])
            f.mousePressed[b] = 1;
        if (p.mouseReleased[b])
            f.mouseReleased[b] = 1;
    }

    // The edges and wheel flags now belong to this step and would repeat in the next one if kept.
    // The down flags stay, since they describe a state that lasts until a release.
    std::memset(p.keyPressed, 0, sizeof p.keyPressed);
    std::memset(p.keyReleased, 0, sizeof p.keyReleased);
    std::memset(p.mousePressed, 0, sizeof p.mousePressed);
    std::memset(p.mouseReleased, 0, sizeof p.mouseReleased);
    p.wheelUp = 0;
    p.wheelDown = 0;
    IO_LatchTouches();
}

// ---- Message handlers -------------------------------------------------------------------------

void IO_OnKeyDown(int key, int /*modifiers*/, bool repeat)
{
    // The range check follows the mapping, so a key mapped to a code such as -1 is dropped
    // entirely.
    const int32_t code = MapKey(key);
    if (!KeyInRange(code))
        return;
    PendingInputState& p = g_PendingInput;
    // An auto-repeat of the current key keeps the key that was current before it, so that
    // releasing the repeating key falls back to a key still held.
    if (p.key != code)
        p.previousKey = p.key;
    p.lastKey = code;
    p.key = code;
    // A repeat marks the key as down but is not a press. After IO_ClearKey on a key still held,
    // the next repeat therefore brings back the down flag alone.
    if (p.keyDown[code] != 1 && !repeat)
        p.keyPressed[code] = 1;
    p.keyDown[code] = 1;
}

void IO_OnKeyUp(int key, int /*modifiers*/)
{
    const int32_t code = MapKey(key);
    if (!KeyInRange(code))
        return;
    PendingInputState& p = g_PendingInput;
    // Hold 37, then 39, and release 39: the current key returns to 37 if that is still down,
    // otherwise to 0. One earlier key is remembered, not a whole stack.
    if (code == p.key) {
        const int32_t previous = p.previousKey;
        p.key = (previous != code && KeyInRange(previous) && p.keyDown[previous]) ? previous : 0;
    }
    p.keyDown[code] = 0;
    p.keyReleased[code] = 1;
}

void IO_OnChar(int unit)
{
    PendingInputState& p = g_PendingInput;
    int32_t* text = p.keyboardString;
    p.lastChar = unit;
    int length = KeyboardStringLength();

    // Backspace removes one stored character, including one joined from two halves, and leaves an
    // empty string empty. Other units below 32 change lastChar but not the text.
    if (unit == CHAR_BACKSPACE) {
        if (length > 0)
            --length;
    } else if (IsLowSurrogate(unit) && length > 0 && IsHighSurrogate(text[length - 1])) {
        // The second half of a character beyond U+FFFF completes the first one.
        text[length - 1] = 0x10000 + ((text[length - 1] - 0xD800) << 10) + (unit - 0xDC00);
    } else if (unit >= 32 && unit <= 0x10FFFF) {
        if (length >= IO_KEYBOARD_STRING_MAX - 1) {
            // A full string starts again: it keeps only its 1,024th character, which only a
            // script-assigned text of 1,024 characters has.
            const int32_t kept = text[IO_KEYBOARD_STRING_MAX - 1];
            // With 1,023 characters this slot holds the terminator, so the new character becomes
            // the first. With 1,024 the last one moves to the front and the new one follows it.
            text[0] = kept;
            length = kept != 0 ? 1 : 0;
        }
        text[length++] = unit;
    }
    text[length] = 0;
    // The length changes at once, whereas the frame's text follows at the next latch. In between
    // the two may disagree, so code reading the frame text should stop at its terminator, as
    // IO_GetKeyboardString does.
    g_FrameInput.keyboardStringLength = length;
}

void IO_OnMouseMove(int x, int y)
{
    g_PendingInput.mouseWindowX = x;
    g_PendingInput.mouseWindowY = y;
}

void IO_OnMouseButtonDown(int button, int x, int y)
{
    if (!ButtonInRange(button))
        return;
    PendingInputState& p = g_PendingInput;
    // The button's event says where the mouse is; the latch moves the pointer there.
    p.mouseWindowX = x;
    p.mouseWindowY = y;
    p.lastButton = button;
    p.button = button;
    if (p.mouseDown[button - 1] == 0)
        p.mousePressed[button - 1] = 1;
    p.mouseDown[button - 1] = 1;
    if (button == 1)
        g_PendingPointers[0] = InputPointer{IO_POINTER_LEFT_DOWN_FLAGS, x, y};
}

void IO_OnMouseButtonUp(int button, int x, int y)
{
    if (!ButtonInRange(button))
        return;
    PendingInputState& p = g_PendingInput;
    p.mouseWindowX = x;
    p.mouseWindowY = y;
    // Becomes 0 whichever button was released; mouseDown still tells which others are held, and
    // lastButton keeps its value.
    p.button = 0;
    p.mouseDown[button - 1] = 0;
    // A press not yet seen by a step stays: a click whose press and release arrive between two
    // steps shows as pressed and released in the next one, as a key does.
    p.mouseReleased[button - 1] = 1;
    if (button == 1)
        g_PendingPointers[0] = InputPointer{0, x, y};
}

void IO_OnWheelUp(int /*modifiers*/, int /*x*/, int /*y*/, bool* handled)
{
    // A flag, not a count: several notches between two steps show as one.
    g_PendingInput.wheelUp = 1;
    if (handled)
        *handled = true;
}

void IO_OnWheelDown(int /*modifiers*/, int /*x*/, int /*y*/, bool* handled)
{
    g_PendingInput.wheelDown = 1;
    if (handled)
        *handled = true;
}

// ---- Readers and writers ----------------------------------------------------------------------

bool IO_KeyHeld(int key)
{
    // Here 0 asks for no key and 1 for any key, by scanning the whole table; IO_KeyDown reads
    // slots 0 and 1 like the others.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int k = 0; k < IO_KEY_COUNT && !any; ++k)
            any = g_FrameInput.keyDown[k] != 0;
        return key == 0 ? !any : any;
    }
    return KeyInRange(key) && g_FrameInput.keyDown[key] != 0;
}

bool IO_KeyDown(int key) { return KeyInRange(key) && g_FrameInput.keyDown[key] != 0; }
bool IO_KeyPressed(int key) { return KeyInRange(key) && g_FrameInput.keyPressed[key] != 0; }
bool IO_KeyReleased(int key) { return KeyInRange(key) && g_FrameInput.keyReleased[key] != 0; }

bool IO_MouseDown(int button, int device)
{
    return ButtonInRange(button) && DeviceInRange(device) && g_FrameInput.mouseDown[MouseIndex(button, device)] != 0;
}

bool IO_MousePressed(int button, int device)
{
    return ButtonInRange(button) && DeviceInRange(device) && g_FrameInput.mousePressed[MouseIndex(button, device)] != 0;
}

bool IO_MouseReleased(int button, int device)
{
    return ButtonInRange(button) && DeviceInRange(device) &&
           g_FrameInput.mouseReleased[MouseIndex(button, device)] != 0;
}

bool IO_WheelUp(int device) { return DeviceInRange(device) && g_FrameInput.wheelUp[device] != 0; }
bool IO_WheelDown(int device) { return DeviceInRange(device) && g_FrameInput.wheelDown[device] != 0; }

int IO_GetKey() { return g_FrameInput.key; }

void IO_SetKey(int key)
{
    // Changes the frame state alone, so the value lasts until the next latch brings back the
    // pending key.
    if (KeyInRange(key))
        g_FrameInput.key = key;
}

int IO_GetLastKey() { return g_FrameInput.lastKey; }

void IO_SetLastKey(int key)
{
    g_FrameInput.lastKey = key;
    g_PendingInput.lastKey = key;
    // With the pending key at 0, IO_GetKey also returns 0 from the next latch on, until another
    // key message arrives, even if a key is still held.
    g_PendingInput.key = 0;
}

int IO_GetLastChar() { return g_FrameInput.lastChar; }

void IO_SetLastChar(int code)
{
    g_FrameInput.lastChar = code;
    g_PendingInput.lastChar = code;
}

const char* IO_GetKeyboardString()
{
    // The result lives in this one static buffer, so the next call overwrites it.
    char* out = g_KeyboardStringText;
    const int32_t* text = g_FrameInput.keyboardString;
    for (int i = 0; i < IO_KEYBOARD_STRING_MAX && text[i] != 0; ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        // A pair of halves that reached the frame state unjoined (a recorded frame, say).
        if (IsHighSurrogate(text[i]) && i + 1 < IO_KEYBOARD_STRING_MAX && IsLowSurrogate(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        out = UTF8_EncodeStrict(out, cp);
    }
    *out = '\0';
    return g_KeyboardStringText;
}

void IO_SetKeyboardString(const char* text)
{
    FrameInputState& f = g_FrameInput;
    int n = 0;
    if (text) {
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* end = cursor + std::strlen(text);
        // Text beyond 1,024 characters is cut off. The terminator still fits at index n, because
        // the array has one element more than the maximum.
        while (n < IO_KEYBOARD_STRING_MAX && cursor < end)
            f.keyboardString[n++] = static_cast<int32_t>(UTF8_DecodeStrict(&cursor, end));
    }
    f.keyboardString[n] = 0;
    f.keyboardStringLength = n;
    // Without this copy the next latch would bring back the old text, and typing would extend that
    // instead.
    std::memcpy(g_PendingInput.keyboardString, f.keyboardString, sizeof f.keyboardString);
}

int IO_GetMouseButton(int device) { return DeviceInRange(device) ? g_FrameInput.button[device] : 0; }

void IO_SetMouseButton(int button, int device)
{
    if (ButtonInRange(button) && DeviceInRange(device))
        g_FrameInput.button[device] = button;
}

int IO_GetMouseLastButton(int device) { return DeviceInRange(device) ? g_FrameInput.lastButton[device] : 0; }

void IO_SetMouseLastButton(int button, int device)
{
    if (ButtonInRange(button) && DeviceInRange(device))
        g_FrameInput.lastButton[device] = button;
}

int IO_GetDeviceRawX(int device) { return DeviceInRange(device) ? g_FrameInput.rawX[device] : 0; }
int IO_GetDeviceRawY(int device) { return DeviceInRange(device) ? g_FrameInput.rawY[device] : 0; }

int IO_GetKeyMap(int key) { return MapKey(key); }

void IO_SetKeyMap(int key, int code)
{
    if (!KeyInRange(key))
        return;
    EnsureKeyMap();
    // Mappings do not chain: with 65 to 66 and 66 to 67 set, key 65 arrives as 66.
    g_KeyMap[key] = code;
}

void IO_ResetKeyMap()
{
    for (int k = 0; k < IO_KEY_COUNT; ++k)
        g_KeyMap[k] = k;
    g_KeyMapReady = true;
}

// ---- Clearing ---------------------------------------------------------------------------------

void IO_ClearKey(int key)
{
    if (!KeyInRange(key))
        return;
    // Both layers are cleared, or the next latch would restore the flags. The index is the code
    // after mapping, and the current and last key stay as they are.
    g_FrameInput.keyDown[key] = g_FrameInput.keyPressed[key] = g_FrameInput.keyReleased[key] = 0;
    g_PendingInput.keyDown[key] = g_PendingInput.keyPressed[key] = g_PendingInput.keyReleased[key] = 0;
}

void IO_ClearMouseButton(int button, int device)
{
    if (!ButtonInRange(button) || !DeviceInRange(device))
        return;
    const int i = MouseIndex(button, device);
    g_FrameInput.mouseDown[i] = g_FrameInput.mousePressed[i] = g_FrameInput.mouseReleased[i] = 0;
    // Only device 0 has pending buttons; for the others the frame flags are all there is to clear.
    if (device == 0) {
        PendingInputState& p = g_PendingInput;
        p.mouseDown[button - 1] = p.mousePressed[button - 1] = p.mouseReleased[button - 1] = 0;
    }
}

void IO_ClearMouseDevice(int device)
{
    if (!DeviceInRange(device))
        return;
    FrameInputState& f = g_FrameInput;
    f.lastButton[device] = 0;
    f.button[device] = 0;
    // Passing the button count as a byte count relies on one-byte flags.
    std::memset(f.mouseDown + device * IO_BUTTON_COUNT, 0, IO_BUTTON_COUNT);
    std::memset(f.mousePressed + device * IO_BUTTON_COUNT, 0, IO_BUTTON_COUNT);
    std::memset(f.mouseReleased + device * IO_BUTTON_COUNT, 0, IO_BUTTON_COUNT);
    f.wheelUp[device] = 0;
    f.wheelDown[device] = 0;
    if (device == 0) {
        PendingInputState& p = g_PendingInput;
        p.lastButton = 0;
        p.button = 0;
        std::memset(p.mouseDown, 0, sizeof p.mouseDown);
        std::memset(p.mousePressed, 0, sizeof p.mousePressed);
        std::memset(p.mouseReleased, 0, sizeof p.mouseReleased);
        p.wheelUp = 0;
        p.wheelDown = 0;
    }
    IO_ClearTouchDevice(device);
}

void IO_ClearKeyboard()
{
    FrameInputState& f = g_FrameInput;
    PendingInputState& p = g_PendingInput;
    // The typed text is left alone. previousKey may stay as well, since IO_OnKeyUp falls back to
    // it only while its down flag is set.
    f.lastKey = f.key = f.lastChar = 0;
    p.lastKey = p.key = p.lastChar = 0;
    std::memset(f.anySeed, 0, sizeof f.anySeed);
    std::memset(f.keyDown, 0, sizeof f.keyDown);
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(p.keyDown, 0, sizeof p.keyDown);
    std::memset(p.keyPressed, 0, sizeof p.keyPressed);
    std::memset(p.keyReleased, 0, sizeof p.keyReleased);
}

void IO_Clear()
{
    // Unlike IO_ClearKeyboard, this drops the typed text too, with its length reset in the same
    // place so that later typing starts at index 0. Mouse devices other than 0 are not touched.
    std::memset(g_FrameInput.keyboardString, 0, sizeof g_FrameInput.keyboardString);
    g_FrameInput.keyboardStringLength = 0;
    std::memcpy(g_PendingInput.keyboardString, g_FrameInput.keyboardString, sizeof g_PendingInput.keyboardString);
    IO_ClearKeyboard();
    IO_ClearMouseDevice(0);
}
