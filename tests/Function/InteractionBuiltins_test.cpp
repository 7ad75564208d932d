/*
 * Feeds key, button and wheel events in at one end and reads the interaction built-ins at the
 * other. An event given to an IO_On... handler changes a pending state; Step() latches it, and
 * until then the built-ins answer from the step before. The fixture sets the game version, resets
 * the input and fills the function table before each test, then puts the saved header back. Dialog
 * calls end in a recording backend instead of a window, so a test picks the answer and inspects
 * the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Backend/Dialog/Dialog.h"
#include "Function/BuiltinCall.h"
#include "Function/Function_Interaction.h"
#include "IO/IO_Main.h"
#include "Runner/Runner_Header.h"

using namespace builtin_call;

namespace {

// Stands in for the dialog box. Each Show() appends one entry, an empty string for a null text, so
// an index in texts is the number of the call.
class CRecordingDialogs : public CDialogBackend
{
public:
    int Show(const DialogRequest& request) override
    {
        texts.emplace_back(request.text != nullptr ? request.text : "");
        return answer;
    }
    std::vector<std::string> texts;
    // Show() returns this unchanged. show_question turns 0 into 1 (Yes) and 1 into 0 (No).
    int answer = 0;
};

// The interaction built-ins over the input state: input arrives through the message handlers
// and reaches the readers with the latch, as in a game step.
class InteractionBuiltins : public testing::Test
{
protected:
    void SetUp() override
    {
        m_savedHeader = g_GameHeader;
        m_savedHeaderRead = g_HeaderRead;
        g_HeaderRead = true;
        g_GameHeader.majorVersion = 2;
        IO_Init();
        IO_LatchPending();
        // Has to follow the version assignment: registration looks at majorVersion to decide
        // whether the virtual keyboard and gesture names go in.
        Register();
    }
    void TearDown() override
    {
        Function_FreeAll();
        // A dialog test's backend is a local of the test body and is already destroyed here, so
        // the pointer to it must be dropped.
        Dialog_SetBackend(nullptr);
        IO_Init();
        g_GameHeader = m_savedHeader;
        g_HeaderRead = m_savedHeaderRead;
    }
    // Emptying the table first lets a test call this again under another version; names from the
    // earlier registration would otherwise still be found.
    static void Register()
    {
        Function_FreeAll();
        Function_Interaction_Register();
        Interaction_RegisterDeviceMouseBuiltins();
    }
    // The next game step: the frame's one-shot marks go, the pending state is latched.
    static void Step() { IoFrameUpdate(); }

    GameHeader m_savedHeader{};
    bool m_savedHeaderRead = false;
};

TEST_F(InteractionBuiltins, RegistrationOrderAndTheVirtualKeyboardOfNewerGames)
{
    // Checks relative order, not the whole table: keyboard_check_pressed, used below, is not
    // listed. The number is the argument count.
    ExpectRegisteredInOrder({
        {"splash_set_caption", 1},
        {"splash_set_stop_mouse", 1},
        {"splash_set_size", 2},
        {"show_text", 4},
        {"show_message", 1},
        {"show_question", 1},
        {"get_integer", 2},
        {"get_string", 2},
        {"get_open_filename", 2},
        {"get_open_filename_ext", 4},
        {"get_save_filename", 2},
        {"get_save_filename_ext", 4},
        {"show_error", 2},
        {"load_info", 1},
        {"keyboard_get_numlock", 0},
        {"keyboard_set_map", 2},
        {"keyboard_unset_map", 0},
        {"keyboard_check", 1},
        {"keyboard_check_direct", 1},
        {"mouse_check_button_released", 1},
        {"mouse_wheel_down", 0},
        {"keyboard_virtual_show", 4},
        {"keyboard_virtual_height", 0},
        {"gesture_drag_time", 1},
        {"gesture_get_tap_count", 0},
        {"keyboard_clear", 1},
        {"mouse_clear", 1},
        {"io_clear", 0},
        {"device_mouse_dbclick_enable", 0},
        {"browser_input_capture", 1},
    });
    // The version acts on the table at registration, hence the second Register(). Finding
    // keyboard_clear shows that the table was filled again and that the three -1 results come from
    // the version.
    g_GameHeader.majorVersion = 1;
    Register();
    EXPECT_EQ(Function_FindBuiltin("keyboard_virtual_show"), -1);
    EXPECT_EQ(Function_FindBuiltin("gesture_drag_time"), -1);
    EXPECT_EQ(Function_FindBuiltin("gesture_get_tap_count"), -1);
    EXPECT_GE(Function_FindBuiltin("keyboard_clear"), 0);
}

TEST_F(InteractionBuiltins, KeyMarksFollowTheLatch)
{
    EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(0)}), 1) << "no key pressed";
    IO_OnKeyDown(65, 0, false);
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0) << "not before the latch";
    Step();
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 1);
    // Code 1 asks for any key and code 0 for no key, so with 65 held they answer 1 and 0.
    EXPECT_EQ(CallReal("keyboard_check", {Real(1)}), 1);
    EXPECT_EQ(CallReal("keyboard_check", {Real(0)}), 0);
    EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(65)}), 1);
    EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(1)}), 1);
    EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(0)}), 0);

    // No event arrives before this step: the pressed mark of 65 goes, while the held state stays
    // until the key-up.
    Step();
    EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(65)}), 0) << "pressed lasts one step";
    EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(0)}), 1);
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 1) << "held goes on";

    IO_OnKeyUp(65, 0);
    Step();
    EXPECT_EQ(CallReal("keyboard_check_released", {Real(65)}), 1);
    EXPECT_EQ(CallReal("keyboard_check_released", {Real(1)}), 1);
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0);

    // -1 and 256 lie just outside the key codes 0 to 255 and must give 0 instead of indexing the
    // key state.
    for (int key : {-1, 256, 100000}) {
        EXPECT_EQ(CallReal("keyboard_check", {Real(key)}), 0) << key;
        EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(key)}), 0) << key;
        EXPECT_EQ(CallReal("keyboard_check_released", {Real(key)}), 0) << key;
    }
    EXPECT_EQ(CallReal("keyboard_check_direct", {Real(65)}), 0) << "no keyboard without video";
    EXPECT_EQ(ErrorOf("keyboard_check_pressed"), "incorrect number of arguments to keyboard_check_pressed");
}

TEST_F(InteractionBuiltins, KeyPressesMapsAndClears)
{
    Call("keyboard_key_press", {Real(70)});
    Step();
    EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(70)}), 1);
    Call("keyboard_key_release", {Real(70)});
    Step();
    EXPECT_EQ(CallReal("keyboard_check_released", {Real(70)}), 1);

    Call("keyboard_set_map", {Real(66), Real(65)});
    EXPECT_EQ(CallReal("keyboard_get_map", {Real(66)}), 65);
    Call("keyboard_set_map", {Real(67), Real(300)});
    EXPECT_EQ(CallReal("keyboard_get_map", {Real(67)}), 67) << "codes outside the keys are refused";
    IO_OnKeyDown(66, 0, false);
    Step();
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 1) << "B is recorded as A";
    Call("keyboard_unset_map", {});
    EXPECT_EQ(CallReal("keyboard_get_map", {Real(66)}), 66);

    Call("keyboard_clear", {Real(65)});
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0);
    IO_OnKeyDown(90, 0, false);
    Step();
    Call("io_clear", {});
    EXPECT_EQ(CallReal("keyboard_check", {Real(1)}), 0);
    Call("keyboard_clear", {Real(-7)}); // ignored
}

TEST_F(InteractionBuiltins, MouseButtonsNoneAnyDevicesAndClears)
{
    // Button 0 means none and -1 means any, unlike the keyboard codes 0 and 1.
    EXPECT_EQ(CallReal("mouse_check_button", {Real(0)}), 1) << "mb_none while nothing is held";
    EXPECT_EQ(CallReal("mouse_check_button", {Real(-1)}), 0);
    IO_OnMouseButtonDown(2, 10, 10);
    IO_OnWheelUp(0, 10, 10, nullptr);
    Step();
    EXPECT_EQ(CallReal("mouse_check_button", {Real(2)}), 1);
    EXPECT_EQ(CallReal("mouse_check_button", {Real(0)}), 0);
    EXPECT_EQ(CallReal("mouse_check_button", {Real(-1)}), 1);
    EXPECT_EQ(CallReal("mouse_check_button_pressed", {Real(2)}), 1);
    EXPECT_EQ(CallReal("mouse_check_button_pressed", {Real(1)}), 0);
    EXPECT_EQ(CallReal("mouse_wheel_up"), 1);
    EXPECT_EQ(CallReal("mouse_wheel_down"), 0);
    for (int button : {6, -2, 1000})
        EXPECT_EQ(CallReal("mouse_check_button", {Real(button)}), 0) << button;

    EXPECT_EQ(CallReal("device_mouse_check_button", {Real(0), Real(2)}), 1);
    EXPECT_EQ(CallReal("Zorv_MouseCheckButtonPressed", {Real(0), Real(-1)}), 1);
    // Button 2 is held at this point, so the 0 shows that the mouse state of device 0 is not
    // reported for another device.
    EXPECT_EQ(CallReal("device_mouse_check_button", {Real(3), Real(2)}), 0) << "touch devices never press here";
    EXPECT_EQ(CallReal("device_mouse_check_button", {Real(10), Real(0)}), 0) << "devices above 9";
    EXPECT_EQ(CallReal("device_mouse_check_button", {Real(-1), Real(0)}), 0);
    EXPECT_EQ(ErrorOf("device_mouse_check_button", {Real(0)}),
              "incorrect number of arguments to device_mouse_check_button");

    Step();
    EXPECT_EQ(CallReal("mouse_check_button_pressed", {Real(2)}), 0);
    IO_OnMouseButtonUp(2, 10, 10);
    Step();
    EXPECT_EQ(CallReal("mouse_check_button_released", {Real(2)}), 1);
    EXPECT_EQ(CallReal("mouse_check_button_released", {Real(-1)}), 1);

    IO_OnMouseButtonDown(1, 0, 0);
    IO_OnMouseButtonDown(3, 0, 0);
    Step();
    Call("mouse_clear", {Real(1)});
    EXPECT_EQ(CallReal("mouse_check_button", {Real(1)}), 0);
    EXPECT_EQ(CallReal("mouse_check_button", {Real(3)}), 1) << "one button cleared";
    Call("mouse_clear", {Real(-1)});
    EXPECT_EQ(CallReal("mouse_check_button", {Real(0)}), 1) << "every button cleared";
    // Had mouse_clear emptied the latched state alone, button 3, which got no button-up, would
    // come back from the pending state here.
    Step();
    EXPECT_EQ(CallReal("mouse_check_button", {Real(3)}), 0) << "the pending state went too";
}

TEST_F(InteractionBuiltins, DialogsShowTheTextAndClearTheInput)
{
    CRecordingDialogs dialogs;
    Dialog_SetBackend(&dialogs);
    IO_OnKeyDown(65, 0, false);
    Step();
    Call("show_message", {Str("100% #done")});
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0) << "cleared after the box";
    dialogs.answer = 1;
    // Numbers are turned into text first: 2.5 is shown with two decimals as "2.50", the whole 3 as
    // "3".
    EXPECT_EQ(CallReal("show_question", {Real(2.5)}), 0) << "No";
    dialogs.answer = 0;
    EXPECT_EQ(CallReal("show_question", {Real(3)}), 1) << "Yes";

    // Older games break lines at '#' and keep an escaped one.
    g_GameHeader.majorVersion = 1;
    // The version is consulted when the message is shown, so no new Register() is needed here.
    Call("show_message", {Str("one#two \\# three")});
    ASSERT_EQ(dialogs.texts.size(), 4u);
    EXPECT_EQ(dialogs.texts[0], "100% #done");
    EXPECT_EQ(dialogs.texts[1], "2.50");
    EXPECT_EQ(dialogs.texts[2], "3");
    EXPECT_EQ(dialogs.texts[3], "one\ntwo # three");

    // Percent sequences come back as written: the text must not be used as a format string.
    EXPECT_EQ(ErrorOf("show_error", {Str("bad %s %d value"), Real(1)}), "bad %s %d value");
    EXPECT_EQ(ErrorOf("show_error", {Str("x")}), "incorrect number of arguments to show_error");
}

} // namespace
