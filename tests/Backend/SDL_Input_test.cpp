/*
 * Checks how SDL events become the engine's key codes, characters, mouse buttons and wheel steps.
 * The conversion functions are called directly on tables of cases. The fixture tests build events
 * in memory and hand them to SDLInput_HandleEvent, so neither a window nor SDL's queue is
 * involved. Send changes the pending input, Step runs a frame update that turns it into the frame
 * state, and the IO_ getters then read that frame, so most checks need a Step first.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "Backend/SDL/SDL_Input.h"
#include "IO/IO_Main.h"

namespace {

// The pressed state is derived from the type, so the two cannot contradict each other. Scancode is
// the key's position and sym what the layout makes of it; tests set them apart on purpose.
SDL_Event KeyEvent(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod = 0, bool repeat = false)
{
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// SDL_strlcpy cuts the text to the event's field and always ends it with a zero, so this helper
// cannot build an unterminated field.
SDL_Event TextEvent(const char* utf8)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return e;
}

SDL_Event ButtonEvent(Uint32 type, Uint8 button, int x, int y)
{
    SDL_Event e{};
    e.type = type;
    e.button.type = type;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// y holds whole steps and preciseY the fraction, so a small movement can have y at 0 and still a
// direction.
SDL_Event WheelEvent(int y, float preciseY, Uint32 direction = SDL_MOUSEWHEEL_NORMAL)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.preciseY = preciseY;
    e.wheel.direction = direction;
    return e;
}

// Starts each test with the input layer freshly initialised and no platform attached, and detaches
// again at the end.
class SDLInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IO_SetPlatform(nullptr);
        IO_Init();
        // Uses up whatever initialisation left pending, so the first Step of a test shows only
        // that test's events.
        IoFrameUpdate();
        SDLInput_Reset();
    }
    void TearDown() override
    {
        SDLInput_Reset();
        IO_SetPlatform(nullptr);
    }
    static void Send(const SDL_Event& e) { SDLInput_HandleEvent(e); }
    // Pressed and released hold for one frame only, so a second Step without new events would end
    // them while a held key stays down.
    static void Step() { IoFrameUpdate(); }
    // The keys held in the frame state, in code order.
    static std::vector<int> HeldKeys()
    {
        // Collected in ascending order, so expected lists must be sorted by code and not by the
        // order of the events.
        std::vector<int> keys;
        for (int k = 0; k < IO_KEY_COUNT; ++k)
            if (IO_KeyDown(k))
                keys.push_back(k);
        return keys;
    }
};

// Letters go by what the key types, so the Q position typing 'a' gives 'A'. If that is no Latin
// letter or known punctuation, the position decides: the F position typing U+0430 gives 'F'. The
// numbers agree with the Windows virtual-key codes.
TEST(SDLInputKeyCode, TableOfKeys)
{
    struct Case
    {
        SDL_Scancode scancode;
        SDL_Keycode sym;
        // Modifier state carried by the event itself. For keypad digits KMOD_NUM picks the digit
        // code, such as 97 for 1, over the navigation code, here 35 as for End.
        Uint16 mod;
        // 0 means that the key has no code.
        int code;
    };
    const Case cases[] = {
        // Letters follow the layout: the A key of a French keyboard reports 'q'.
        {SDL_SCANCODE_A, SDLK_a, 0, 'A'},
        {SDL_SCANCODE_Z, SDLK_z, KMOD_SHIFT, 'Z'},
        {SDL_SCANCODE_Q, SDLK_a, 0, 'A'},
        {SDL_SCANCODE_A, SDLK_q, 0, 'Q'},
        {SDL_SCANCODE_SEMICOLON, SDLK_m, 0, 'M'},
        // A letter position that types punctuation, and one of another script.
        {SDL_SCANCODE_M, SDLK_COMMA, 0, 188},
        {SDL_SCANCODE_F, 0x0430, 0, 'F'},
        // Digits by position, whatever they type.
        {SDL_SCANCODE_1, SDLK_AMPERSAND, 0, '1'},
        {SDL_SCANCODE_9, SDLK_9, 0, '9'},
        {SDL_SCANCODE_0, SDLK_0, 0, '0'},
        // Punctuation by position.
        {SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 0, 186},
        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, 0, 187},
        {SDL_SCANCODE_COMMA, SDLK_COMMA, 0, 188},
        {SDL_SCANCODE_MINUS, SDLK_MINUS, 0, 189},
        {SDL_SCANCODE_PERIOD, SDLK_PERIOD, 0, 190},
        {SDL_SCANCODE_SLASH, SDLK_SLASH, 0, 191},
        {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0, 192},
        {SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, 0, 219},
        {SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, 0, 220},
        {SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, 0, 221},
        {SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE, 0, 222},
        {SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, 0, 226},
        // Function keys.
        {SDL_SCANCODE_F1, SDLK_F1, 0, 112},
        {SDL_SCANCODE_F12, SDLK_F12, 0, 123},
        {SDL_SCANCODE_F13, SDLK_F13, 0, 124},
        {SDL_SCANCODE_F24, SDLK_F24, 0, 135},
        // Editing, navigation and lock keys.
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 8},
        {SDL_SCANCODE_TAB, SDLK_TAB, 0, 9},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 13},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 27},
        {SDL_SCANCODE_SPACE, SDLK_SPACE, 0, 32},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, 33},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, 34},
        {SDL_SCANCODE_END, SDLK_END, 0, 35},
        {SDL_SCANCODE_HOME, SDLK_HOME, 0, 36},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, 0, 37},
        {SDL_SCANCODE_UP, SDLK_UP, 0, 38},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, 39},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, 0, 40},
        {SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, 0, 44},
        {SDL_SCANCODE_INSERT, SDLK_INSERT, 0, 45},
        {SDL_SCANCODE_DELETE, SDLK_DELETE, 0, 46},
        {SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, 19},
        {SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 0, 20},
        {SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, 0, 144},
        {SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, 0, 145},
        // Keypad with NumLock on.
        {SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_NUM, 96},
        {SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_NUM, 97},
        {SDL_SCANCODE_KP_5, SDLK_KP_5, KMOD_NUM, 101},
        {SDL_SCANCODE_KP_9, SDLK_KP_9, KMOD_NUM, 105},
        {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NUM, 110},
        // Keypad with NumLock off.
        {SDL_SCANCODE_KP_0, SDLK_KP_0, 0, 45},
        {SDL_SCANCODE_KP_1, SDLK_KP_1, 0, 35},
        {SDL_SCANCODE_KP_2, SDLK_KP_2, 0, 40},
        {SDL_SCANCODE_KP_3, SDLK_KP_3, 0, 34},
        {SDL_SCANCODE_KP_4, SDLK_KP_4, 0, 37},
        {SDL_SCANCODE_KP_5, SDLK_KP_5, 0, 12},
        {SDL_SCANCODE_KP_6, SDLK_KP_6, 0, 39},
        {SDL_SCANCODE_KP_7, SDLK_KP_7, 0, 36},
        {SDL_SCANCODE_KP_8, SDLK_KP_8, 0, 38},
        {SDL_SCANCODE_KP_9, SDLK_KP_9, 0, 33},
        {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0, 46},
        // Keypad keys that ignore NumLock.
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, 13},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM, 13},
        {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, 107},
        {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, KMOD_NUM, 109},
        {SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 0, 106},
        {SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, 0, 111},
        // Modifiers give their generic code (the side follows as a second code).
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0, 16},
        {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 0, 16},
        {SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0, 17},
        {SDL_SCANCODE_RALT, SDLK_RALT, 0, 18},
        // Keys without a code.
        {SDL_SCANCODE_MUTE, SDLK_MUTE, 0, 0},
        {SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, 0, 0},
    };
    for (const Case& c : cases) {
        SDL_Keysym keysym{};
        keysym.scancode = c.scancode;
        keysym.sym = c.sym;
        keysym.mod = c.mod;
        // The modifier is part of the message because the same scancode appears with and without
        // NumLock.
        EXPECT_EQ(SDLInput_KeyCode(keysym), c.code) << SDL_GetScancodeName(c.scancode) << " mod " << c.mod;
    }
}

// One modifier event has to set two codes, the generic one first and the sided one second, which
// is why the last key is the sided one. Left Shift gives 16 and then 160.
TEST_F(SDLInputTest, ModifiersSendTheGenericAndTheSidedCode)
{
    struct Case
    {
        SDL_Scancode scancode;
        SDL_Keycode sym;
        // Generic code first, then the sided one; this is also the ascending order in which
        // HeldKeys returns them.
        std::vector<int> held;
    };
    const Case cases[] = {
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, {16, 160}}, {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, {16, 161}},
        {SDL_SCANCODE_LCTRL, SDLK_LCTRL, {17, 162}},   {SDL_SCANCODE_RCTRL, SDLK_RCTRL, {17, 163}},
        {SDL_SCANCODE_LALT, SDLK_LALT, {18, 164}},     {SDL_SCANCODE_RALT, SDLK_RALT, {18, 165}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
        Send(KeyEvent(SDL_KEYDOWN, c.scancode, c.sym));
        Step();
        EXPECT_EQ(HeldKeys(), c.held);
        EXPECT_TRUE(IO_KeyPressed(c.held[0]));
        EXPECT_TRUE(IO_KeyPressed(c.held[1]));
        EXPECT_EQ(IO_GetLastKey(), c.held[1]);
        // The release must clear both codes. A generic code left behind would still be held in the
        // next row, such as 16 from left Shift when right Shift is tried.
        Send(KeyEvent(SDL_KEYUP, c.scancode, c.sym));
        Step();
        EXPECT_EQ(HeldKeys(), std::vector<int>{});
        EXPECT_TRUE(IO_KeyReleased(c.held[0]));
        EXPECT_TRUE(IO_KeyReleased(c.held[1]));
    }
}

// NumLock is read from each event, so two keys in the same frame may differ: keypad 5 with it
// gives 101, keypad 8 without it gives 38, the Up key.
TEST_F(SDLInputTest, KeypadFollowsNumLockThroughEvents)
{
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_KP_5, SDLK_KP_5, KMOD_NUM));
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_KP_8, SDLK_KP_8, 0));
    Step();
    EXPECT_EQ(HeldKeys(), (std::vector<int>{38, 101}));
}

// The press with Alt is swallowed, so the game never sees code 115 for it.
TEST_F(SDLInputTest, AltF4IsLeftToTheWindow)
{
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT));
    Step();
    EXPECT_FALSE(IO_KeyPressed(115));
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_F4, SDLK_F4, 0));
    Step();
    EXPECT_TRUE(IO_KeyPressed(115));
    // The release is let through even with Alt held. Otherwise F4 pressed first and released after
    // Alt went down would stay held.
    Send(KeyEvent(SDL_KEYUP, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT));
    Step();
    EXPECT_TRUE(IO_KeyReleased(115));
}

// A repeat keeps the key down and makes it the current key again, but it must not count as a new
// press.
TEST_F(SDLInputTest, KeyRepeatsHoldWithoutPressingAgain)
{
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a));
    Step();
    EXPECT_TRUE(IO_KeyPressed('A'));
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, 0, true));
    Step();
    EXPECT_TRUE(IO_KeyDown('A'));
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_EQ(IO_GetKey(), 'A');
}

// Editing keys send no text event, so the key handler itself must produce their characters. "abc"
// and two backspaces leave "a": the repeated one deletes as well.
TEST_F(SDLInputTest, EditingKeysTypeTheirCharacters)
{
    Send(TextEvent("abc"));
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE));
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, true));
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    EXPECT_EQ(IO_GetLastChar(), 8);
    EXPECT_TRUE(IO_KeyDown(8));

    struct Case
    {
        SDL_Scancode scancode;
        SDL_Keycode sym;
        int ch;
    };
    const Case cases[] = {
        {SDL_SCANCODE_TAB, SDLK_TAB, 9},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 13},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 13},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 27},
    };
    for (const Case& c : cases) {
        // Cleared before each row, so the expected character can only come from this row's event
        // and not from an earlier one.
        IO_SetLastChar(0);
        Send(KeyEvent(SDL_KEYDOWN, c.scancode, c.sym, 0, true));
        Step();
        EXPECT_EQ(IO_GetLastChar(), c.ch) << SDL_GetScancodeName(c.scancode);
    }
    // Other keys type nothing by themselves; the text event does.
    IO_SetLastChar(0);
    Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_X, SDLK_x));
    Step();
    EXPECT_EQ(IO_GetLastChar(), 0);
    // Tab, Enter and Escape were sent since the last check and set the last character, yet none of
    // them added to the string.
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
}

// Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// ten bits 0x3D give 0xD83D and lower ten 0x200 give 0xDE00. In the malformed rows each byte gives
// one U+FFFD, so a four-byte sequence cut after three gives three. An encoded surrogate, ED A0 80,
// is refused in the same way.
TEST(SDLInputText, SplitsIntoUtf16Units)
{
    struct Case
    {
        const char* text;
        std::u16string units;
    };
    const Case cases[] = {
        {"a", u"a"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", {char16_t(0xD83D), char16_t(0xDE00)}},
        {"x\xF0\x90\x80\x80y", {u'x', char16_t(0xD800), char16_t(0xDC00), u'y'}},
        {"\xF4\x8F\xBF\xBF", {char16_t(0xDBFF), char16_t(0xDFFF)}},
        {"\xC3", u"\uFFFD"},
        {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"", u""},
    };
    for (const Case& c : cases) {
        char16_t units[64];
        const int n = SDLInput_TextToUTF16(c.text, units, 64);
        // Built from the returned count, so the test does not rely on a terminator after the
        // units.
        EXPECT_EQ(std::u16string(units, n), c.units) << c.text;
    }
    // A pair never splits at the end of the room.
    char16_t units[3];
    // "ab" uses two of the three places. The pair needs two more, so it is left out whole and the
    // count stays 2.
    EXPECT_EQ(SDLInput_TextToUTF16("ab\xF0\x9F\x98\x80", units, 3), 2);
    EXPECT_EQ(SDLInput_TextToUTF16(nullptr, units, 3), 0);
}

// Text of several events in one frame is joined in order, and the string comes back as the same
// UTF-8 that went in.
TEST_F(SDLInputTest, TextInputReachesTheKeyboardString)
{
    Send(TextEvent("h\xC3\xA9"));
    Send(TextEvent("\xF0\x9F\x98\x80!"));
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9\xF0\x9F\x98\x80!");
    EXPECT_EQ(IO_GetLastChar(), '!');

    // A text field filled to its last byte without a terminator is read within its size.
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // Written directly because TextEvent would put a zero in the last byte. Reading on past the
    // field would add characters to the string compared below.
    SDL_memset(e.text.text, 'z', sizeof e.text.text);
    // Empties the string from the first half of the test, so that only the z characters are
    // expected.
    IO_SetKeyboardString(nullptr);
    Send(e);
    Step();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(sizeof e.text.text, 'z'));
}

// SDL counts the middle button as 2 and the right one as 3, while the engine has them the other
// way round, so passing the number through would swap them.
TEST_F(SDLInputTest, MouseButtonsMapToTheEngineNumbers)
{
    struct Case
    {
        Uint8 sdl;
        int engine;
    };
    const Case cases[] = {
        {SDL_BUTTON_LEFT, 1}, {SDL_BUTTON_RIGHT, 2}, {SDL_BUTTON_MIDDLE, 3}, {SDL_BUTTON_X1, 4}, {SDL_BUTTON_X2, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        EXPECT_EQ(SDLInput_MouseButton(c.sdl), c.engine);
        Send(ButtonEvent(SDL_MOUSEBUTTONDOWN, c.sdl, 12, 34));
        Step();
        EXPECT_TRUE(IO_MousePressed(c.engine, 0));
        EXPECT_EQ(IO_GetMouseButton(0), c.engine);
        Send(ButtonEvent(SDL_MOUSEBUTTONUP, c.sdl, 12, 34));
        Step();
        EXPECT_TRUE(IO_MouseReleased(c.engine, 0));
        EXPECT_FALSE(IO_MouseDown(c.engine, 0));
    }
    EXPECT_EQ(SDLInput_MouseButton(0), 0);
    EXPECT_EQ(SDLInput_MouseButton(9), 0);
    // An unknown button maps to 0, and its press must not show up as any of the five engine
    // buttons.
    Send(ButtonEvent(SDL_MOUSEBUTTONDOWN, 9, 0, 0));
    Step();
    for (int b = 1; b <= 5; ++b)
        EXPECT_FALSE(IO_MousePressed(b, 0));

    // The left button moves pointer 0, which touches while it is held.
    Send(ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 40, 50));
    // Read without a Step, because the event handler writes the pending pointer directly.
    EXPECT_EQ(g_PendingPointers[0].flags, IO_POINTER_LEFT_DOWN_FLAGS);
    EXPECT_EQ(g_PendingPointers[0].x, 40);
    EXPECT_EQ(g_PendingPointers[0].y, 50);
    Send(ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 41, 51));
    EXPECT_EQ(g_PendingPointers[0].flags, 0u);
}

// The position is kept as SDL gives it: a negative coordinate, left of or above the window, is not
// clamped to 0.
TEST_F(SDLInputTest, MotionSetsTheRawPosition)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 321;
    e.motion.y = -7;
    EXPECT_TRUE(SDLInput_HandleEvent(e));
    Step();
    EXPECT_EQ(IO_GetDeviceRawX(0), 321);
    EXPECT_EQ(IO_GetDeviceRawY(0), -7);
}

// The flipped direction reverses the sign, so y = 1 counts as down. A movement of 0.25 with y at 0
// still counts as up, and no movement at all is reported as not handled.
TEST_F(SDLInputTest, WheelDirection)
{
    struct Case
    {
        int y;
        float precise;
        Uint32 direction;
        bool up, down, handled;
    };
    const Case cases[] = {
        {1, 1.0f, SDL_MOUSEWHEEL_NORMAL, true, false, true},   {-2, -2.0f, SDL_MOUSEWHEEL_NORMAL, false, true, true},
        {1, 1.0f, SDL_MOUSEWHEEL_FLIPPED, false, true, true},  {0, 0.25f, SDL_MOUSEWHEEL_NORMAL, true, false, true},
        {0, 0.0f, SDL_MOUSEWHEEL_NORMAL, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(SDLInput_HandleEvent(WheelEvent(c.y, c.precise, c.direction)), c.handled);
        Step();
        // The rows share one fixture, so these checks also show that a wheel step lasts a single
        // frame: the first row's up must be gone in the second.
        EXPECT_EQ(IO_WheelUp(0), c.up);
        EXPECT_EQ(IO_WheelDown(0), c.down);
    }
}

// Gaining the focus clears as well as losing it, because keys may have changed while another
// window received the events.
TEST_F(SDLInputTest, FocusChangeClearsHeldKeysAndButtons)
{
    for (Uint8 focus : {Uint8(SDL_WINDOWEVENT_FOCUS_LOST), Uint8(SDL_WINDOWEVENT_FOCUS_GAINED)}) {
        Send(KeyEvent(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a));
        Send(ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 0, 0));
        Step();
        // Makes sure something is held first; without that the checks after the focus event would
        // pass for nothing.
        ASSERT_TRUE(IO_KeyDown('A'));
        ASSERT_TRUE(IO_MouseDown(2, 0));

        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = focus;
        EXPECT_TRUE(SDLInput_HandleEvent(e));
        // The frame state is cleared at once, before any Step. The checks after the Step then show
        // that the pending state was cleared too and does not bring the key back.
        EXPECT_FALSE(IO_KeyDown('A'));
        Step();
        EXPECT_FALSE(IO_KeyDown('A'));
        EXPECT_FALSE(IO_MouseDown(2, 0));
        EXPECT_EQ(IO_GetKey(), 0);
        EXPECT_EQ(IO_GetMouseButton(0), 0);
    }

    // A false return means the event was not used here. Window events other than the focus
    // changes, such as a move, and the quit event give that result.
    SDL_Event other{};
    other.type = SDL_WINDOWEVENT;
    other.window.event = SDL_WINDOWEVENT_MOVED;
    EXPECT_FALSE(SDLInput_HandleEvent(other));
    other.type = SDL_QUIT;
    EXPECT_FALSE(SDLInput_HandleEvent(other));
}

} // namespace
