/*
 * Translates SDL's keyboard, text, mouse, wheel, touch and focus events into calls on g_InputSink,
 * with keys given as Windows virtual-key codes. SDLInput_HandleEvent picks the handler by event
 * type, and each sink entry is tested for null before it is called, so a sink may be filled in
 * part. Two pieces of state live between events: the count of held mouse buttons, which decides
 * the mouse capture, and a pointer position read directly from the system, which overrides the
 * place in button and wheel events until the next real motion. The direct queries at the end ask
 * SDL for its present state, and those for keys, NumLock and the pointer do nothing without the
 * video subsystem.
 */
#include "Backend/SDL/SDL_Input.h"
#include "Backend/SDL/SDL_KeyState.h"
#include "Backend/SDL/SDL_GameWindow.h"

#include <SDL.h>
#include <SDL_mouse.h>

#include "Base/UTF8_Codec.h"

namespace {

// Windows virtual-key codes this file produces beyond letters and digits.
enum : int
{
    // These values reach the sink as key codes, and SDLInput_KeyHeldNow compares against them, so
    // they must keep the Windows numbering.
    VK_BACK = 8,
    VK_TAB = 9,
    VK_CLEAR = 12,
    VK_RETURN = 13,
    VK_SHIFT = 16,
    VK_CONTROL = 17,
    VK_MENU = 18,
    VK_PAUSE = 19,
    VK_CAPITAL = 20,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_SNAPSHOT = 44,
    VK_INSERT = 45,
    VK_DELETE = 46,
    VK_LWIN = 91,
    VK_RWIN = 92,
    VK_APPS = 93,
    VK_NUMPAD0 = 96,
    VK_MULTIPLY = 106,
    VK_ADD = 107,
    VK_SUBTRACT = 109,
    VK_DECIMAL = 110,
    VK_DIVIDE = 111,
    VK_F1 = 112,
    VK_F4 = 115,
    VK_F13 = 124,
    VK_NUMLOCK = 144,
    VK_SCROLL = 145,
    VK_LSHIFT = 160,
    VK_RSHIFT = 161,
    VK_LCONTROL = 162,
    VK_RCONTROL = 163,
    VK_LMENU = 164,
    VK_RMENU = 165,
    VK_OEM_1 = 186,      // ;:
    VK_OEM_PLUS = 187,   // =+
    VK_OEM_COMMA = 188,  // ,<
    VK_OEM_MINUS = 189,  // -_
    VK_OEM_PERIOD = 190, // .>
    VK_OEM_2 = 191,      // /?
    VK_OEM_3 = 192,      // `~
    VK_OEM_4 = 219,      // [{
    VK_OEM_5 = 220,      // \|
    VK_OEM_6 = 221,      // ]}
    VK_OEM_7 = 222,      // '"
    VK_OEM_102 = 226,    // the extra key beside left Shift on ISO keyboards
};

// Keys that keep one code whatever the layout, by position.
int CodeFromScancode(SDL_Scancode scancode)
{
    // SDL numbers the digit row 1 to 9 and then 0, so 0 needs its own case below. Going by
    // position, the key typing & on a French keyboard still gives '1'.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return '1' + (scancode - SDL_SCANCODE_1);
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return VK_F1 + (scancode - SDL_SCANCODE_F1);
    // SDL's F13 does not follow its F12, so this run needs its own range although the Windows
    // codes continue from 123 to 124.
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24)
        return VK_F13 + (scancode - SDL_SCANCODE_F13);
    switch (scancode) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    // The ISO key beside Enter shares the code of the backslash key.
    case SDL_SCANCODE_NONUSHASH: return VK_OEM_5;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_NONUSBACKSLASH: return VK_OEM_102;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_APPLICATION: return VK_APPS;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    // Both sides give the common code here; SidedModifier supplies the separate one.
    case SDL_SCANCODE_LSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_LCTRL: return VK_CONTROL;
    case SDL_SCANCODE_RCTRL: return VK_CONTROL;
    case SDL_SCANCODE_LALT: return VK_MENU;
    case SDL_SCANCODE_RALT: return VK_MENU;
    default: return 0;
    }
}

// Keypad keys: operators and Enter always; digits and the decimal point by NumLock.
int CodeFromKeypad(SDL_Scancode scancode, bool numLock)
{
    switch (scancode) {
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    default: break;
    }
    // Both tables follow SDL's keypad order, so the same offset serves either. Keypad 7 is offset
    // 6: VK_NUMPAD0 + 7 = 103 with NumLock on, VK_HOME without it.
    static const int kOn[11] = {VK_NUMPAD0 + 1, VK_NUMPAD0 + 2, VK_NUMPAD0 + 3, VK_NUMPAD0 + 4,
                                VK_NUMPAD0 + 5, VK_NUMPAD0 + 6, VK_NUMPAD0 + 7, VK_NUMPAD0 + 8,
                                VK_NUMPAD0 + 9, VK_NUMPAD0,     VK_DECIMAL};
    static const int kOff[11] = {VK_END,  VK_DOWN, VK_NEXT,  VK_LEFT,   VK_CLEAR, VK_RIGHT,
                                 VK_HOME, VK_UP,   VK_PRIOR, VK_INSERT, VK_DELETE};
    // SDL orders them 1-9, 0, period.
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_PERIOD)
        return (numLock ? kOn : kOff)[scancode - SDL_SCANCODE_KP_1];
    return 0;
}

// Punctuation by character, for a letter position that carries a punctuation mark in the
// current layout (the comma of a French keyboard, say).
int CodeFromPunctuation(SDL_Keycode sym)
{
    switch (sym) {
    case ';': return VK_OEM_1;
    case '=': return VK_OEM_PLUS;
    case ',': return VK_OEM_COMMA;
    case '-': return VK_OEM_MINUS;
    case '.': return VK_OEM_PERIOD;
    case '/': return VK_OEM_2;
    case '`': return VK_OEM_3;
    case '[': return VK_OEM_4;
    case '\\': return VK_OEM_5;
    case ']': return VK_OEM_6;
    case '\'': return VK_OEM_7;
    default: return 0;
    }
}

// The left or right code that HandleKey reports in addition to the common one; 0 for a key that is
// no Shift, Control or Alt.
int SidedModifier(SDL_Scancode scancode)
{
    switch (scancode) {
    case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    default: return 0;
    }
}

// The character a key-down also types, 0 for none.
int CharFromKey(int code)
{
    // SDL sends no text event for these four keys, and their key codes equal their control
    // characters (8, 9, 13, 27), so the code can be passed on as the character.
    switch (code) {
    case VK_BACK:
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE: return code;
    default: return 0;
    }
}

// Each KMOD mask covers the left and the right key, so the side is lost in the result.
int ModifierWord(Uint16 mod)
{
    int word = 0;
    if (mod & KMOD_SHIFT)
        word |= kInputModShift;
    if (mod & KMOD_ALT)
        word |= kInputModAlt;
    if (mod & KMOD_CTRL)
        word |= kInputModControl;
    return word;
}

// Mouse buttons held now. The mouse is captured when this goes from 0 to 1 and let go when it
// returns to 0, so a drag keeps its events outside the window.
int g_CaptureCount = 0;

// The pointer's place as last read by SDLInput_ReadPointer, in force until SDL's next motion
// event (SDL's own place is stale until then).
struct ReadPointer
{
    bool valid = false;
    int x = 0, y = 0;
};
ReadPointer s_readPointer;

// Where SDL's global mouse state is the system's pointer in screen coordinates (elsewhere it
// answers SDL's window-relative place).
bool HasScreenPointer()
{
    // Null when no video driver is running, which counts as having no screen pointer.
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr &&
           (SDL_strcmp(driver, "x11") == 0 || SDL_strcmp(driver, "windows") == 0 || SDL_strcmp(driver, "cocoa") == 0);
}

// The place of a button's or wheel's event.
void EventPlace(int* x, int* y)
{
    // Without a valid reading the event's own coordinates stay as the caller set them.
    if (s_readPointer.valid) {
        *x = s_readPointer.x;
        *y = s_readPointer.y;
    }
}

void KeyDown(int key, int modifiers, bool repeat)
{
    if (g_InputSink.keyDown != nullptr)
        g_InputSink.keyDown(key, modifiers, repeat);
}
void KeyUp(int key, int modifiers)
{
    if (g_InputSink.keyUp != nullptr)
        g_InputSink.keyUp(key, modifiers);
}
void Character(int unit)
{
    if (g_InputSink.character != nullptr)
        g_InputSink.character(unit);
}

void ReleaseCapture()
{
    // Zeroing the count is needed as well: a stale count would keep the next press from reaching 1
    // and capturing the mouse.
    if (g_CaptureCount != 0)
        SDL_CaptureMouse(SDL_FALSE);
    g_CaptureCount = 0;
}

void HandleKey(const SDL_KeyboardEvent& key)
{
    // A key without a virtual-key code is dropped whole, press and release alike.
    const int code = SDLInput_KeyCode(key.keysym);
    if (code == 0)
        return;
    const int modifiers = ModifierWord(key.keysym.mod);
    // A modifier is reported twice, common code first: left Shift gives 16 and then 160, on
    // release as on press.
    const int sided = SidedModifier(key.keysym.scancode);
    if (key.type == SDL_KEYDOWN) {
        // Alt+F4 belongs to the window, which closes.
        if (code == VK_F4 && (key.keysym.mod & KMOD_ALT))
            return;
        const bool repeat = key.repeat != 0;
        KeyDown(code, modifiers, repeat);
        if (sided)
            KeyDown(sided, modifiers, repeat);
        // Runs for repeats too, so a held Backspace goes on sending its character.
        if (const int ch = CharFromKey(code))
            Character(ch);
    } else {
        KeyUp(code, modifiers);
        if (sided)
            KeyUp(sided, modifiers);
    }
}

void HandleText(const SDL_TextInputEvent& text)
{
    // Each UTF-8 byte makes at most one UTF-16 unit (four bytes make a pair), so this room is
    // enough for the whole text.
    char16_t units[SDL_TEXTINPUTEVENT_TEXT_SIZE * 2];
    // The text field is zero-terminated within its size; never read beyond it.
    char bounded[SDL_TEXTINPUTEVENT_TEXT_SIZE + 1];
    // Copies the full field and adds a terminator, so the length scan inside SDLInput_TextToUTF16
    // stops within the buffer.
    SDL_memcpy(bounded, text.text, SDL_TEXTINPUTEVENT_TEXT_SIZE);
    bounded[SDL_TEXTINPUTEVENT_TEXT_SIZE] = '\0';
    const int count = SDLInput_TextToUTF16(bounded, units, SDL_TEXTINPUTEVENT_TEXT_SIZE * 2);
    // A character above U+FFFF arrives at the sink as two calls, high surrogate first.
    for (int i = 0; i < count; ++i)
        Character(units[i]);
}

void HandleButton(const SDL_MouseButtonEvent& button)
{
    // Buttons without an engine number are left out of the capture count on press and on release,
    // which keeps the count balanced.
    const int engineButton = SDLInput_MouseButton(button.button);
    if (engineButton == 0)
        return;
    int x = button.x, y = button.y;
    EventPlace(&x, &y);
    if (button.type == SDL_MOUSEBUTTONDOWN) {
        // Only the first held button starts the capture; with a second one down the count is 2 and
        // nothing changes.
        if (++g_CaptureCount == 1)
            SDL_CaptureMouse(SDL_TRUE);
        if (g_InputSink.buttonDown != nullptr)
            g_InputSink.buttonDown(engineButton, x, y);
    } else {
        // A release can arrive after ReleaseCapture has zeroed the count. It would then be -1, so
        // it is set back to 0 for the next press to count from.
        if (--g_CaptureCount <= 0) {
            g_CaptureCount = 0;
            SDL_CaptureMouse(SDL_FALSE);
        }
        if (g_InputSink.buttonUp != nullptr)
            g_InputSink.buttonUp(engineButton, x, y);
    }
}

bool HandleWheel(const SDL_MouseWheelEvent& wheel)
{
    // Whole steps come first; a movement smaller than one step has y = 0 and shows only in
    // preciseY, for example 0.25.
    float delta = wheel.y != 0 ? static_cast<float>(wheel.y) : wheel.preciseY;
    // SDL marks a reversed (natural) scrolling direction this way; negating makes up mean up
    // again.
    if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
        delta = -delta;
    int x = wheel.mouseX, y = wheel.mouseY;
    EventPlace(&x, &y);
    // Wheel events carry no modifiers, so the current ones are asked for.
    const int modifiers = ModifierWord(SDL_GetModState());
    // Stays false when no entry was called, so the event then counts as not taken.
    bool handled = false;
    if (delta > 0 && g_InputSink.wheelUp != nullptr)
        g_InputSink.wheelUp(modifiers, x, y, &handled);
    else if (delta < 0 && g_InputSink.wheelDown != nullptr)
        g_InputSink.wheelDown(modifiers, x, y, &handled);
    return handled;
}

// The reader SDLInput_Install hands to the sink; it passes on SDL's global mouse position
// unchanged.
void GetCursorPos(int* x, int* y) { SDL_GetGlobalMouseState(x, y); }

// A finger's position (0..1 across the window) in window client pixels.
void FingerPosition(const SDL_TouchFingerEvent& finger, int* x, int* y)
{
    int width = 0, height = 0;
    // An event without a window id, or with one SDL no longer knows, is measured against the game
    // window.
    SDL_Window* window = finger.windowID != 0 ? SDL_GetWindowFromID(finger.windowID) : nullptr;
    if (window == nullptr)
        window = Window_GetHandle();
    // With no window at all the size stays 0 x 0 and the position becomes 0, 0.
    if (window != nullptr)
        SDL_GetWindowSize(window, &width, &height);
    // Clamped because a finger may be reported outside the window. In a window 640 wide, 0.5 gives
    // 320 and -0.1 gives 0.
    const float fx = finger.x < 0.0f ? 0.0f : (finger.x > 1.0f ? 1.0f : finger.x);
    const float fy = finger.y < 0.0f ? 0.0f : (finger.y > 1.0f ? 1.0f : finger.y);
    *x = static_cast<int>(fx * static_cast<float>(width));
    *y = static_cast<int>(fy * static_cast<float>(height));
}

void HandleFinger(const SDL_TouchFingerEvent& finger)
{
    int x = 0, y = 0;
    FingerPosition(finger, &x, &y);
    // SDLInput_HandleEvent passes three finger types, so what is neither down nor up is a motion.
    void (*handler)(long long, int, int) = finger.type == SDL_FINGERDOWN ? g_InputSink.touchDown
                                           : finger.type == SDL_FINGERUP ? g_InputSink.touchUp
                                                                         : g_InputSink.touchMove;
    if (handler != nullptr)
        handler(static_cast<long long>(finger.fingerId), x, y);
}

} // namespace

InputSink g_InputSink;

// Letters go by what the layout types, other keys by position. On a French keyboard the key at the
// position of Q types a and gives 'A', while the digit row and most punctuation keep their place.
// Returns 0 for a key without a code. The order of the tests matters: the typed letter must win
// before the position is looked at.
int SDLInput_KeyCode(const SDL_Keysym& keysym)
{
    const SDL_Keycode sym = keysym.sym;
    const SDL_Scancode scancode = keysym.scancode;
    if (sym >= 'a' && sym <= 'z')
        return 'A' + (sym - 'a');
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        // A letter position without a Latin letter: its punctuation mark, else the letter of
        // the position (layouts of other scripts).
        if (const int punctuation = CodeFromPunctuation(sym))
            return punctuation;
        return 'A' + (scancode - SDL_SCANCODE_A);
    }
    // The range runs from the keypad's divide key to its decimal point; these keys need the
    // NumLock state, which CodeFromScancode does not take.
    if (scancode >= SDL_SCANCODE_KP_DIVIDE && scancode <= SDL_SCANCODE_KP_PERIOD)
        return CodeFromKeypad(scancode, (keysym.mod & KMOD_NUM) != 0);
    return CodeFromScancode(scancode);
}

// Left, right, middle become 1, 2, 3, whereas SDL numbers middle 2 and right 3. Unknown buttons
// give 0, which HandleButton ignores.
int SDLInput_MouseButton(int sdlButton)
{
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    case SDL_BUTTON_X1: return 4;
    case SDL_BUTTON_X2: return 5;
    default: return 0;
    }
}

// Returns the number of units written and adds no terminator. Text that does not fit is cut at a
// whole character.
int SDLInput_TextToUTF16(const char* text, char16_t* units, int capacity)
{
    if (!text || !units || capacity <= 0)
        return 0;
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = cursor + SDL_strlen(text);
    int n = 0;
    while (cursor < end) {
        // The loop counts on the decoder moving the cursor forward by each character it reads.
        const uint32_t cp = UTF8_DecodeStrict(&cursor, end);
        if (cp >= 0x10000) {
            // Both halves must fit, so a surrogate pair is never split at the end of the buffer.
            if (n + 2 > capacity)
                break;
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits 0x3D give 0xD83D, the lower ten
            // 0x200 give 0xDE00.
            units[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            if (n + 1 > capacity)
                break;
            units[n++] = static_cast<char16_t>(cp);
        }
    }
    return n;
}

// True means the event belongs to the input layer, even if no sink entry was there to receive it.
// The wheel is the exception: its answer comes from the sink.
bool SDLInput_HandleEvent(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: HandleKey(event.key); return true;
    case SDL_TEXTINPUT: HandleText(event.text); return true;
    case SDL_MOUSEMOTION:
        if (event.motion.which == SDL_TOUCH_MOUSEID)
            return true; // the finger events carry the touch
        // SDL's own position is current again from here on, so the directly read one must no
        // longer override it.
        s_readPointer.valid = false;
        if (g_InputSink.mouseMove != nullptr)
            g_InputSink.mouseMove(event.motion.x, event.motion.y);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // SDL also makes mouse events out of touches. They are dropped here, since the finger
        // handlers already report the touch and it would count twice.
        if (event.button.which != SDL_TOUCH_MOUSEID)
            HandleButton(event.button);
        return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: HandleFinger(event.tfinger); return true;
    case SDL_MOUSEWHEEL: return HandleWheel(event.wheel);
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST || event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            if (g_InputSink.focusChanged != nullptr)
                g_InputSink.focusChanged();
            // The buttons' releases may never arrive now: do not keep the mouse captured.
            ReleaseCapture();
            return true;
        }
        return false;
    default: return false;
    }
}

// Needs the sink's cursorReader entry to be set beforehand; otherwise nothing is installed.
void SDLInput_Install()
{
    if (g_InputSink.cursorReader != nullptr)
        g_InputSink.cursorReader(GetCursorPos);
}

// Forgets held buttons and the read pointer position; the sink's entries stay.
void SDLInput_Reset()
{
    ReleaseCapture();
    s_readPointer = ReadPointer{};
}

// Reports the pointer as a mouse move without waiting for a motion event. Nothing happens without
// a window or the video subsystem.
void SDLInput_ReadPointer(SDL_Window* window)
{
    if (window == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    int x = 0, y = 0;
    if (HasScreenPointer()) {
        int screenX = 0, screenY = 0, windowX = 0, windowY = 0;
        SDL_GetGlobalMouseState(&screenX, &screenY);
        SDL_GetWindowPosition(window, &windowX, &windowY);
        // Screen position less the window's origin: a pointer at 500 with the window at 200 gives
        // 300. It can be negative or beyond the window's size.
        x = screenX - windowX;
        y = screenY - windowY;
        // Kept so that a click before the next motion event is reported at this place and not at
        // SDL's older one.
        s_readPointer = ReadPointer{true, x, y};
    } else {
        // SDL's position is relative to the window under the pointer, so it means nothing for
        // another window.
        if (SDL_GetMouseFocus() != window)
            return;
        SDL_GetMouseState(&x, &y);
    }
    if (g_InputSink.mouseMove != nullptr)
        g_InputSink.mouseMove(x, y);
}

// Tells whether a key counts as held in SDL's keyboard state, which follows the events SDL has
// processed. Out-of-range codes give false.
bool SDLInput_KeyHeldNow(int key)
{
    if (key < 0 || key >= kInputKeyCount || SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return false;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (state == nullptr)
        return false;
    // The sided modifiers are their own scancodes.
    static const struct
    {
        int key;
        SDL_Scancode scancode;
    } kSided[] = {
        {160, SDL_SCANCODE_LSHIFT}, {161, SDL_SCANCODE_RSHIFT}, {162, SDL_SCANCODE_LCTRL},
        {163, SDL_SCANCODE_RCTRL},  {164, SDL_SCANCODE_LALT},   {165, SDL_SCANCODE_RALT},
    };
    // Must come before the general search: SDLInput_KeyCode gives only the common codes 16 to 18
    // for modifiers and would never match 160 to 165.
    for (const auto& sided : kSided) {
        if (sided.key == key)
            return sided.scancode < count && state[sided.scancode] != 0;
    }
    const Uint16 mod = static_cast<Uint16>(SDL_GetModState());
    // Translates each held scancode the way a key event would be and compares the results. Several
    // keys can share a code, so 13 is found for the main Enter as for the keypad's.
    for (int scancode = 0; scancode < count; ++scancode) {
        if (state[scancode] == 0)
            continue;
        SDL_Keysym keysym{};
        keysym.scancode = static_cast<SDL_Scancode>(scancode);
        // The layout's character is needed because SDLInput_KeyCode decides letters by it.
        keysym.sym = SDL_GetKeyFromScancode(keysym.scancode);
        // Carries NumLock, so a held keypad 7 matches 103 or VK_HOME as the lock stands now.
        keysym.mod = mod;
        if (SDLInput_KeyCode(keysym) == key)
            return true;
    }
    return false;
}

bool SDLInput_NumLockOn() { return SDL_WasInit(SDL_INIT_VIDEO) != 0 && (SDL_GetModState() & KMOD_NUM) != 0; }

void SDLInput_SetNumLock(bool on)
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    const int mod = SDL_GetModState();
    // Changes the one flag and keeps the other modifiers. This sets SDL's modifier state, not the
    // keyboard's own lock.
    SDL_SetModState(static_cast<SDL_Keymod>(on ? (mod | KMOD_NUM) : (mod & ~KMOD_NUM)));
}
