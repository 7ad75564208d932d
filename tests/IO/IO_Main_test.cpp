#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "IO/IO_Main.h"

namespace {

// Each test starts from a started input state whose first step has run.
class InputStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IO_SetPlatform(nullptr);
        IO_Init();
        Step();
    }
    void TearDown() override { IO_SetPlatform(nullptr); }

    static void Step() { IoFrameUpdate(); }

    static void TypeText(const char* ascii)
    {
        for (const char* c = ascii; *c; ++c)
            IO_OnChar(static_cast<unsigned char>(*c));
    }

    struct KeyMarks
    {
        bool down, pressed, released;
        bool operator==(const KeyMarks&) const = default;
    };
    static KeyMarks Key(int key) { return {IO_KeyDown(key), IO_KeyPressed(key), IO_KeyReleased(key)}; }
    static KeyMarks Button(int button, int device = 0)
    {
        return {IO_MouseDown(button, device), IO_MousePressed(button, device), IO_MouseReleased(button, device)};
    }
};

constexpr int VK_A = 65, VK_B = 66;

TEST_F(InputStateTest, FirstStepSeesNothingThatArrivedBeforeIt)
{
    IO_Init();
    IO_OnKeyDown(VK_A, 0, false);
    TypeText("abc");
    IO_OnMouseButtonDown(1, 5, 6);
    IO_OnWheelUp(0, 0, 0, nullptr);
    Step();
    EXPECT_EQ(Key(VK_A), (KeyMarks{false, false, false}));
    EXPECT_EQ(Button(1), (KeyMarks{false, false, false}));
    EXPECT_FALSE(IO_WheelUp(0));
    EXPECT_EQ(IO_GetKey(), 0);
    EXPECT_STREQ(IO_GetKeyboardString(), "");

    // Typing after the first step shows from the start of the string.
    TypeText("x");
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "x");
}

TEST_F(InputStateTest, KeyPressedAndReleasedBetweenStepsShowsBothButNotDown)
{
    IO_OnKeyDown(VK_A, 0, false);
    IO_OnKeyUp(VK_A, 0);
    Step();
    EXPECT_EQ(Key(VK_A), (KeyMarks{false, true, true}));
    EXPECT_EQ(IO_GetLastKey(), VK_A);
    EXPECT_EQ(IO_GetKey(), 0);
    // The pending marks went with the latch: the next step has none.
    EXPECT_EQ(g_PendingInput.keyPressed[VK_A], 0);
    EXPECT_EQ(g_PendingInput.keyReleased[VK_A], 0);
    Step();
    EXPECT_EQ(Key(VK_A), (KeyMarks{false, false, false}));
}

TEST_F(InputStateTest, HeldKeyIsPressedOnceAndRepeatsNeverPressAgain)
{
    IO_OnKeyDown(VK_A, 0, false);
    Step();
    EXPECT_EQ(Key(VK_A), (KeyMarks{true, true, false}));
    EXPECT_TRUE(IO_KeyHeld(VK_A));
    EXPECT_TRUE(IO_KeyHeld(1));
    EXPECT_FALSE(IO_KeyHeld(0));

    IO_OnKeyDown(VK_A, 0, true);
    IO_OnKeyDown(VK_A, 0, true);
    Step();
    EXPECT_EQ(Key(VK_A), (KeyMarks{true, false, false}));
    EXPECT_EQ(IO_GetKey(), VK_A);
    EXPECT_EQ(IO_GetLastKey(), VK_A);

    // Without any message the key stays down and unpressed.
    Step();
    EXPECT_EQ(Key(VK_A), (KeyMarks{true, false, false}));

    IO_OnKeyUp(VK_A, 0);
    Step();
    EXPECT_EQ(Key(VK_A), (KeyMarks{false, false, true}));
    EXPECT_TRUE(IO_KeyHeld(0));
    EXPECT_FALSE(IO_KeyHeld(1));
    Step();
    EXPECT_EQ(Key(VK_A), (KeyMarks{false, false, false}));
}

TEST_F(InputStateTest, ReleasingTheCurrentKeyFallsBackToTheOneStillHeld)
{
    for (bool bRepeats : {false, true}) {
        SCOPED_TRACE(bRepeats ? "B auto-repeats" : "no repeats");
        IO_Clear();
        IO_OnKeyDown(VK_A, 0, false);
        IO_OnKeyDown(VK_B, 0, false);
        if (bRepeats) {
            IO_OnKeyDown(VK_B, 0, true);
            IO_OnKeyDown(VK_B, 0, true);
        }
        Step();
        EXPECT_EQ(IO_GetKey(), VK_B);
        IO_OnKeyUp(VK_B, 0);
        Step();
        EXPECT_EQ(IO_GetKey(), VK_A);
        EXPECT_EQ(IO_GetLastKey(), VK_B);
        IO_OnKeyUp(VK_A, 0);
        Step();
        EXPECT_EQ(IO_GetKey(), 0);
    }
}

TEST_F(InputStateTest, KeyMapRecordsUnderTheMappedCode)
{
    IO_SetKeyMap(VK_A, VK_B);
    EXPECT_EQ(IO_GetKeyMap(VK_A), VK_B);
    IO_OnKeyDown(VK_A, 0, false);
    Step();
    EXPECT_EQ(Key(VK_B), (KeyMarks{true, true, false}));
    EXPECT_EQ(Key(VK_A), (KeyMarks{false, false, false}));
    EXPECT_EQ(IO_GetLastKey(), VK_B);
    IO_OnKeyUp(VK_A, 0);
    Step();
    EXPECT_EQ(Key(VK_B), (KeyMarks{false, false, true}));

    // A code outside 0-255 records nothing; keys outside the map are themselves and cannot be
    // mapped.
    IO_SetKeyMap(VK_A, 300);
    IO_SetKeyMap(VK_B, -5);
    IO_OnKeyDown(VK_A, 0, false);
    IO_OnKeyDown(VK_B, 0, false);
    Step();
    EXPECT_FALSE(IO_KeyHeld(1));
    IO_SetKeyMap(256, 1);
    IO_SetKeyMap(-1, 1);
    EXPECT_EQ(IO_GetKeyMap(256), 256);
    EXPECT_EQ(IO_GetKeyMap(-1), -1);
    IO_OnKeyDown(-1, 0, false);
    IO_OnKeyDown(1000, 0, false);
    IO_OnKeyUp(-7, 0);
    Step();
    EXPECT_FALSE(IO_KeyHeld(1));

    IO_ResetKeyMap();
    EXPECT_EQ(IO_GetKeyMap(VK_A), VK_A);
    EXPECT_EQ(IO_GetKeyMap(VK_B), VK_B);
}

TEST_F(InputStateTest, KeyReadersRejectCodesOutsideTheTable)
{
    g_FrameInput.keyDown[255] = 1;
    g_FrameInput.keyPressed[255] = 1;
    g_FrameInput.keyReleased[255] = 1;
    EXPECT_TRUE(IO_KeyHeld(255));
    for (int key : {256, -1, -256, 511, 0x7FFFFFFF}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(IO_KeyHeld(key));
        EXPECT_FALSE(IO_KeyDown(key));
        EXPECT_FALSE(IO_KeyPressed(key));
        EXPECT_FALSE(IO_KeyReleased(key));
        IO_ClearKey(key); // ignored, no write outside
    }
    IO_SetKey(300);
    IO_SetKey(-1);
    EXPECT_EQ(IO_GetKey(), 0);
    IO_SetKey(90);
    EXPECT_EQ(IO_GetKey(), 90);

    // The last key setter reaches the pending state and drops the pending current key.
    IO_OnKeyDown(VK_A, 0, false);
    IO_SetLastKey(7);
    Step();
    EXPECT_EQ(IO_GetLastKey(), 7);
    EXPECT_EQ(IO_GetKey(), 0);
    IO_SetLastChar('q');
    Step();
    EXPECT_EQ(IO_GetLastChar(), 'q');
}

TEST_F(InputStateTest, KeyboardStringEditing)
{
    TypeText("ab");
    IO_OnChar(8);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    EXPECT_EQ(IO_GetLastChar(), 8);

    IO_OnChar(8);
    IO_OnChar(8); // on the empty string: stays empty, still the last char
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastChar(), 8);

    TypeText("hi");
    IO_OnChar(13); // Enter and other control characters change the last char only
    IO_OnChar(9);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "hi");
    EXPECT_EQ(IO_GetLastChar(), 9);

    // Non-ASCII characters, one beyond U+FFFF as its two halves.
    IO_OnChar(0xE9);
    IO_OnChar(0x20AC);
    IO_OnChar(0xD83D);
    IO_OnChar(0xDE00);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "hi\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(IO_GetLastChar(), 0xDE00);
    EXPECT_EQ(UTF32_Length(g_FrameInput.keyboardString), 5);
    // Backspace removes the whole character.
    IO_OnChar(8);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "hi\xC3\xA9\xE2\x82\xAC");

    // A lone half never makes malformed UTF-8.
    IO_OnChar(0xDE00);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "hi\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD");

    // Assigned text continues with typing; null empties.
    IO_SetKeyboardString("x\xC3\xB8");
    EXPECT_STREQ(IO_GetKeyboardString(), "x\xC3\xB8");
    TypeText("z");
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "x\xC3\xB8z");
    IO_SetKeyboardString(nullptr);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    TypeText("k");
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "k");
}

TEST_F(InputStateTest, KeyboardStringLimit)
{
    // Assigned text keeps its first 1,024 characters; typing then restarts the string with the
    // 1,024th character followed by the typed one.
    std::string long_text;
    for (int i = 0; i < 2000; ++i)
        long_text += static_cast<char>('a' + i % 26);
    IO_SetKeyboardString(long_text.c_str());
    EXPECT_EQ(std::string(IO_GetKeyboardString()), long_text.substr(0, 1024));
    TypeText("!");
    Step();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), long_text.substr(1023, 1) + "!");

    // Typed up to 1,023 characters, the next one starts again alone.
    IO_Clear();
    for (int i = 0; i < 1023; ++i)
        IO_OnChar('m');
    Step();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1023, 'm'));
    // Backspace and control characters on the full string do not wipe it.
    IO_OnChar(8);
    IO_OnChar(13);
    Step();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1022, 'm'));
    IO_OnChar('m');
    IO_OnChar('n');
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "n");

    // 1,024 four-byte characters fill the text buffer exactly.
    std::string astral;
    for (int i = 0; i < 1100; ++i)
        astral += "\xF0\x9F\x98\x80";
    IO_SetKeyboardString(astral.c_str());
    EXPECT_EQ(std::strlen(IO_GetKeyboardString()), 4096u);
}

TEST_F(InputStateTest, AssignedMalformedUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a\xC3", "a\xEF\xBF\xBD"},                               // truncated at the end
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // truncated three-byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // encoded surrogate
        {"\xFF"
         "b",
         "\xEF\xBF\xBD"
         "b"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // > U+10FFFF
    };
    for (const Case& c : cases) {
        IO_SetKeyboardString(c.in);
        EXPECT_STREQ(IO_GetKeyboardString(), c.out) << c.in;
    }
    // Unit values a recording could carry never make malformed text either.
    g_FrameInput.keyboardString[0] = 0x110000;
    g_FrameInput.keyboardString[1] = -5;
    g_FrameInput.keyboardString[2] = 0;
    EXPECT_STREQ(IO_GetKeyboardString(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(InputStateTest, CorruptStringLengthNeverWritesOutsideTheString)
{
    TypeText("abc");
    g_FrameInput.keyboardStringLength = 5000;
    IO_OnChar('d');
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "abcd");
    g_FrameInput.keyboardStringLength = -3;
    IO_OnChar(8);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "abc");
}

TEST_F(InputStateTest, MouseButtons)
{
    IO_OnMouseButtonDown(1, 10, 20);
    EXPECT_EQ(g_PendingPointers[0].flags, IO_POINTER_LEFT_DOWN_FLAGS);
    EXPECT_EQ(g_PendingPointers[0].x, 10);
    EXPECT_EQ(g_PendingPointers[0].y, 20);
    Step();
    EXPECT_EQ(Button(1), (KeyMarks{true, true, false}));
    EXPECT_EQ(IO_GetMouseButton(0), 1);
    EXPECT_EQ(IO_GetMouseLastButton(0), 1);
    Step();
    EXPECT_EQ(Button(1), (KeyMarks{true, false, false}));

    IO_OnMouseButtonDown(2, 0, 0);
    IO_OnMouseButtonUp(2, 0, 0);
    Step();
    // A press and a release between two steps show as both in the next step (the click is
    // not lost), the button up.
    EXPECT_EQ(Button(2), (KeyMarks{false, true, true}));
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    EXPECT_EQ(IO_GetMouseLastButton(0), 2);

    IO_OnMouseButtonUp(1, 11, 21);
    EXPECT_EQ(g_PendingPointers[0].flags, 0u);
    EXPECT_EQ(g_PendingPointers[0].x, 11);
    Step();
    EXPECT_EQ(Button(1), (KeyMarks{false, false, true}));
    Step();
    EXPECT_EQ(Button(1), (KeyMarks{false, false, false}));

    for (int b : {4, 5}) {
        IO_OnMouseButtonDown(b, 0, 0);
        Step();
        EXPECT_EQ(Button(b), (KeyMarks{true, true, false})) << b;
    }

    // Buttons outside 1-5 and devices outside 0-9 are ignored and read as nothing.
    for (int b : {0, 6, -1, 100}) {
        IO_OnMouseButtonDown(b, 0, 0);
        IO_OnMouseButtonUp(b, 0, 0);
        IO_ClearMouseButton(b, 0);
    }
    g_FrameInput.mouseDown[9 * 5] = 1; // device 9, button 1
    EXPECT_TRUE(IO_MouseDown(1, 9));
    for (int device : {10, -1, 1000}) {
        EXPECT_FALSE(IO_MouseDown(1, device));
        EXPECT_FALSE(IO_MousePressed(1, device));
        EXPECT_FALSE(IO_MouseReleased(1, device));
        EXPECT_FALSE(IO_WheelUp(device));
        EXPECT_EQ(IO_GetDeviceRawX(device), 0);
        EXPECT_EQ(IO_GetDeviceRawY(device), 0);
        EXPECT_EQ(IO_GetMouseButton(device), 0);
        EXPECT_EQ(IO_GetMouseLastButton(device), 0);
        IO_SetMouseButton(1, device);
        IO_ClearMouseDevice(device);
        IO_ClearMouseButton(1, device);
    }
    EXPECT_FALSE(IO_MouseDown(0, 0));
    EXPECT_FALSE(IO_MouseDown(6, 0));

    IO_SetMouseButton(0, 0);
    EXPECT_EQ(IO_GetMouseButton(0), 5);
    IO_SetMouseButton(3, 0);
    EXPECT_EQ(IO_GetMouseButton(0), 3);
    IO_SetMouseLastButton(6, 0);
    IO_SetMouseLastButton(2, 4);
    EXPECT_EQ(IO_GetMouseLastButton(0), 5);
    EXPECT_EQ(IO_GetMouseLastButton(4), 2);
}

TEST_F(InputStateTest, WheelAndPosition)
{
    bool handled = false;
    IO_OnWheelUp(0, 0, 0, &handled);
    EXPECT_TRUE(handled);
    Step();
    EXPECT_TRUE(IO_WheelUp(0));
    EXPECT_FALSE(IO_WheelDown(0));
    Step();
    EXPECT_FALSE(IO_WheelUp(0));
    handled = false;
    IO_OnWheelDown(0, 0, 0, &handled);
    EXPECT_TRUE(handled);
    Step();
    EXPECT_TRUE(IO_WheelDown(0));

    // Other devices' marks last one step too; their positions are kept.
    g_FrameInput.wheelUp[3] = 1;
    g_FrameInput.mousePressed[3 * 5 + 1] = 1;
    g_FrameInput.rawX[3] = 77;
    Step();
    EXPECT_FALSE(IO_WheelUp(3));
    EXPECT_FALSE(IO_MousePressed(2, 3));
    EXPECT_EQ(IO_GetDeviceRawX(3), 77);

    IO_OnMouseMove(-4, 300);
    EXPECT_EQ(IO_GetDeviceRawX(0), 0) << "seen before the step";
    Step();
    EXPECT_EQ(IO_GetDeviceRawX(0), -4);
    EXPECT_EQ(IO_GetDeviceRawY(0), 300);
    EXPECT_EQ(g_FrameInput.mouseWindowX, -4);
    EXPECT_EQ(g_PendingPointers[0].x, -4);
    EXPECT_EQ(g_PendingPointers[0].y, 300);
    EXPECT_EQ(g_PendingPointers[0].flags, 0u) << "moving does not touch";
}

TEST_F(InputStateTest, ClearingOperations)
{
    IO_OnKeyDown(VK_A, 0, false);
    IO_OnKeyDown(VK_B, 0, false);
    IO_OnMouseButtonDown(1, 0, 0);
    IO_OnMouseButtonDown(3, 0, 0);
    TypeText("abc");
    Step();

    // One key, frame and pending: it stays up after the next latch.
    IO_ClearKey(VK_A);
    EXPECT_EQ(Key(VK_A), (KeyMarks{false, false, false}));
    Step();
    EXPECT_FALSE(IO_KeyDown(VK_A));
    EXPECT_TRUE(IO_KeyDown(VK_B));

    // One button of device 0, both states.
    IO_ClearMouseButton(3, 0);
    Step();
    EXPECT_FALSE(IO_MouseDown(3, 0));
    EXPECT_TRUE(IO_MouseDown(1, 0));

    // A whole device other than 0 leaves device 0 alone.
    g_FrameInput.mouseDown[2 * 5] = 1;
    g_FrameInput.button[2] = 1;
    g_FrameInput.lastButton[2] = 1;
    g_FrameInput.wheelDown[2] = 1;
    IO_ClearMouseDevice(2);
    EXPECT_FALSE(IO_MouseDown(1, 2));
    EXPECT_EQ(IO_GetMouseButton(2), 0);
    EXPECT_EQ(IO_GetMouseLastButton(2), 0);
    EXPECT_FALSE(IO_WheelDown(2));
    EXPECT_TRUE(IO_MouseDown(1, 0));

    // The keyboard: keys, key, last key and last char, but not the string.
    IO_ClearKeyboard();
    Step();
    EXPECT_FALSE(IO_KeyHeld(1));
    EXPECT_EQ(IO_GetKey(), 0);
    EXPECT_EQ(IO_GetLastKey(), 0);
    EXPECT_EQ(IO_GetLastChar(), 0);
    EXPECT_STREQ(IO_GetKeyboardString(), "abc");

    // Everything of device 0 and the string; devices 1-9 keep theirs.
    g_FrameInput.mouseDown[5 * 5] = 1;
    IO_OnWheelUp(0, 0, 0, nullptr);
    IO_Clear();
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_FALSE(IO_MouseDown(1, 0));
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    EXPECT_EQ(IO_GetMouseLastButton(0), 0);
    EXPECT_FALSE(IO_WheelUp(0));
    EXPECT_TRUE(IO_MouseDown(1, 5));
    TypeText("q");
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "q");
}

// A platform double: the cursor and the Shift keys the latch polls.
struct FakePlatform
{
    static inline bool leftShift = false;
    static inline bool rightShift = false;
    static inline int polls = 0;
    static void Cursor(int* x, int* y)
    {
        *x = 1234;
        *y = -56;
    }
    static bool Held(int key)
    {
        ++polls;
        return key == 160 ? leftShift : key == 161 ? rightShift : false;
    }
};

TEST_F(InputStateTest, LatchPollsCursorAndShiftSides)
{
    const IOPlatform platform = {FakePlatform::Cursor, FakePlatform::Held};
    IO_SetPlatform(&platform);
    FakePlatform::leftShift = true;
    FakePlatform::rightShift = false;
    FakePlatform::polls = 0;
    Step();
    EXPECT_EQ(FakePlatform::polls, 2);
    EXPECT_EQ(g_FrameInput.cursorX, 1234);
    EXPECT_EQ(g_FrameInput.cursorY, -56);
    EXPECT_EQ(Key(160), (KeyMarks{true, true, false}));
    EXPECT_EQ(Key(161), (KeyMarks{false, false, false}));
    Step();
    EXPECT_EQ(Key(160), (KeyMarks{true, false, false}));
    FakePlatform::leftShift = false;
    Step();
    EXPECT_EQ(Key(160), (KeyMarks{false, false, true}));
    Step();
    EXPECT_EQ(Key(160), (KeyMarks{false, false, false}));

    // The key map does not apply to the polled sides.
    IO_SetKeyMap(160, 200);
    FakePlatform::rightShift = true;
    FakePlatform::leftShift = true;
    Step();
    EXPECT_TRUE(IO_KeyPressed(160));
    EXPECT_TRUE(IO_KeyPressed(161));
    EXPECT_FALSE(IO_KeyDown(200));
    FakePlatform::rightShift = false;
    FakePlatform::leftShift = false;
}

TEST_F(InputStateTest, InitResetsPointersAndKeyMap)
{
    g_FramePointers[5] = InputPointer{IO_POINTER_TOUCHING, 3, 4};
    IO_SetKeyMap(VK_A, VK_B);
    IO_Init();
    EXPECT_EQ(g_FramePointers[5].flags, 0u);
    EXPECT_EQ(IO_GetKeyMap(VK_A), VK_A);
}

TEST(UTF32Length, CountsToTheTerminatorWithinCapacity)
{
    const int32_t text[] = {'a', 0x1F600, 'c', 0, 'd'};
    EXPECT_EQ(UTF32_Length(text), 3);
    EXPECT_EQ(UTF32_Length(text, 2), 2);
    EXPECT_EQ(UTF32_Length(nullptr), 0);
}

} // namespace
