// The interaction built-ins: keyboard and mouse queries and settings, the message and question
// dialogs, and the splash and show built-ins, which show nothing on this platform.

#include "Code/Code_Library.h"
#include "Function/Function_Interaction.h"

#include <string>

#include "Backend/Dialog/Dialog.h"
#include "Backend/SDL/SDL_KeyState.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Debug/Debug_Link.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "IO/IO_Events.h"
#include "IO/DialogQueue.h"
#include "IO/Gesture.h"
#include "IO/Highscore.h"
#include "IO/IO_Main.h"
#include "IO/ModalDialogs.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Clock.h"

namespace {

inline void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }
// Scripts get truth values as the reals 1.0 and 0.0, so a built-in that answers yes or no returns
// a number.
inline void SetBool(RValue* result, bool b) { *result = RValue_MakeReal(b ? 1.0 : 0.0); }

// Handles the window messages that are waiting.
void Pump()
{
    // The pump is looked up again on each call; while none is set the pointer is null and the call
    // does nothing.
    if (ClockMessagePump pump = Clock_GetMessagePump())
        pump();
}

// ---- Splash and show (accepted, nothing shown) ----------------------------------------------------

struct SplashSettings
{
    std::string caption;
    // Indexed by the template argument of F_SplashSetFlag. The numbers are handed out in
    // Function_Interaction_Register, from 0 for splash_set_fullscreen to 8 for
    // splash_set_stop_mouse, so a tenth flag needs a larger array as well.
    bool flags[9];
    int width, height;
    uint32_t colour;
    double scale;
    // Written by show_image, show_video and show_text; splash_set_fullscreen has its own place in
    // flags[0].
    bool showFullscreen;
    uint32_t showColour;
};
// The empty braces zero the whole struct, so until a script sets them the caption is empty, the
// flags are false and the scale is 0.0, not 1.0.
SplashSettings s_splash{};

LIBRARY_BUILTIN(F_SplashSetCaption)
{
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        s_splash.caption = Arg_ToString(args, 0);
}

// One body serves nine built-ins. Flag is used as an index without a check, so it has to stay
// within 0 to 8; splash_set_cursor, for example, is registered as F_SplashSetFlag<5> and writes
// flags[5].
template <int Flag>
LIBRARY_BUILTIN(F_SplashSetFlag)
{
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        s_splash.flags[Flag] = Arg_ToBool(args, 0);
}

LIBRARY_BUILTIN(F_SplashSetSize)
{
    (void)result;
    // The count is tested before both reads, so the width is not changed without a height to go
    // with it.
    LIBRARY_NEED(2);
    s_splash.width = Arg_ToInt32(args, 0);
    s_splash.height = Arg_ToInt32(args, 1);
}

LIBRARY_BUILTIN(F_SplashSetColour)
{
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        s_splash.colour = Arg_ToUInt32(args, 0);
}

LIBRARY_BUILTIN(F_SplashSetScale)
{
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        s_splash.scale = Arg_ToReal(args, 0);
}

// splash_show_video, splash_show_image, splash_show_text: read, show nothing, clear the input.
LIBRARY_BUILTIN(F_SplashShow)
{
    (void)result;
    LIBRARY_NEED(2);
    (void)Arg_ToString(args, 0);
    (void)Arg_ToReal(args, 1);
    // Input is reset here just as it is after a real dialog, so a script finds the same input
    // state after the call although nothing was on screen.
    IO_Clear();
}

// show_image, show_video (file, full screen, delay or loop).
LIBRARY_BUILTIN(F_ShowMedia)
{
    (void)result;
    LIBRARY_NEED(3);
    (void)Arg_ToString(args, 0);
    // The full screen choice is the second argument; the file before it and the delay or loop
    // value after it are converted and dropped.
    s_splash.showFullscreen = Arg_ToBool(args, 1);
    (void)Arg_ToReal(args, 2);
    IO_Clear();
}

// show_text (file, full screen, colour, delay).
LIBRARY_BUILTIN(F_ShowText)
{
    (void)result;
    LIBRARY_NEED(4);
    (void)Arg_ToString(args, 0);
    s_splash.showFullscreen = Arg_ToBool(args, 1);
    s_splash.showColour = Arg_ToUInt32(args, 2);
    (void)Arg_ToReal(args, 3);
    IO_Clear();
}

// ---- Dialogs --------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_ShowMessage)
{
    (void)result;
    LIBRARY_NEED(1);
    // The prepared text is kept in a local string because the dialog call gets only a pointer into
    // it, which must stay valid until the dialog closes.
    const std::string text = IO_DialogText(Arg_ToString(args, 0));
    Debug_AddEventMessage(1, "Show modal dialog");
    // A scope object: it lasts until the function returns, so it spans the dialog and the input
    // reset after it. As an unnamed temporary it would end before the dialog opened.
    const DebugDialogScope debugger;
    Win32_ShowMessage(text.c_str());
    // Comes after the dialog, so that keys and buttons used while it was open do not count as
    // input to the game.
    IO_Clear();
}

LIBRARY_BUILTIN(F_ShowQuestion)
{
    LIBRARY_NEED(1);
    const std::string text = IO_DialogText(Arg_ToString(args, 0));
    Debug_AddEventMessage(1, "Show modal dialog");
    const DebugDialogScope debugger;
    // Same steps as in F_ShowMessage, but the answer has to be stored: yes becomes 1.0 and no
    // becomes 0.0.
    SetBool(result, Dialog_ShowQuestion(text.c_str()));
    IO_Clear();
}

LIBRARY_BUILTIN(F_ShowError)
{
    (void)result;
    // Two arguments are required although only the first is read.
    LIBRARY_NEED(2);
    // The text is the whole message, never a format.
    Runtime_ReportErrorText(Arg_ToString(args, 0));
}

LIBRARY_BUILTIN(F_ShowInfo)
{
    (void)result, (void)argc, (void)args;
    g_DebugConsole->Output("show_info(str) not supported\n");
    // The input is reset even though only a console line is written, which load_info does not do.
    IO_Clear();
}

LIBRARY_BUILTIN(F_LoadInfo)
{
    (void)argc, (void)args;
    g_DebugConsole->Output("load_info(str) not supported\n");
    SetReal(result, 0.0);
}

// ---- Keyboard -------------------------------------------------------------------------------------

bool KeyHeldNow(int key) { return SDLInput_KeyHeldNow(key); }

bool NumLockOn() { return SDLInput_NumLockOn(); }

LIBRARY_BUILTIN(F_KeyboardGetNumlock)
{
    (void)argc, (void)args;
    SetBool(result, NumLockOn());
}

LIBRARY_BUILTIN(F_KeyboardSetNumlock)
{
    (void)result;
    LIBRARY_NEED(1);
    const bool wanted = Arg_ToBool(args, 0);
    // The state is touched only when it differs from the wanted one; asking for on while the lock
    // is on changes nothing.
    if (wanted != NumLockOn())
        SDLInput_SetNumLock(wanted);
}

// keyboard_key_press and keyboard_key_release reach the state the way the window's key messages do.
LIBRARY_BUILTIN(F_KeyboardKeyPress)
{
    (void)result;
    LIBRARY_NEED(1);
    const int key = Arg_ToInt32(args, 0);
    // Key 0 and keys outside the range are dropped without a report, so the handler sees only 1 to
    // IO_KEY_COUNT - 1.
    if (key > 0 && key < IO_KEY_COUNT)
        IO_OnKeyDown(key, 0, false);
}

LIBRARY_BUILTIN(F_KeyboardKeyRelease)
{
    (void)result;
    LIBRARY_NEED(1);
    const int key = Arg_ToInt32(args, 0);
    if (key > 0 && key < IO_KEY_COUNT)
        IO_OnKeyUp(key, 0);
}

LIBRARY_BUILTIN(F_KeyboardSetMap)
{
    (void)result;
    LIBRARY_NEED(2);
    const int key = Arg_ToInt32(args, 0);
    const int code = Arg_ToInt32(args, 1);
    // A code outside the key range would be recorded as a key that does not exist.
    if (code < 0 || code >= IO_KEY_COUNT)
        return;
    IO_SetKeyMap(key, code);
}

LIBRARY_BUILTIN(F_KeyboardGetMap)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, IO_GetKeyMap(Arg_ToInt32(args, 0)));
}

LIBRARY_BUILTIN(F_KeyboardUnsetMap)
{
    (void)result, (void)argc, (void)args;
    // Takes no key: the whole map is reset at once, not a single entry.
    IO_ResetKeyMap();
}

LIBRARY_BUILTIN(F_KeyboardCheck)
{
    // The key goes to IO_KeyHeld as it came, 0 and 1 included; the pressed and released checks
    // resolve these two in KeyMark instead.
    if (Builtin_HasArguments(argc, 1))
        SetBool(result, IO_KeyHeld(Arg_ToInt32(args, 0)));
}

// Key 0: no key has the mark; 1: any has; 2-255: that key's mark; others false.
bool KeyMark(int key, bool (*mark)(int))
{
    // Both cases share one scan that stops at the first marked key. If only key 65 is marked, any
    // turns true at k = 65, so key 1 gives true and key 0 gives false.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int k = 0; k < IO_KEY_COUNT && !any; ++k)
            any = mark(k);
        return key == 0 ? !any : any;
    }
    // The range is tested before mark is called, so a key such as -1 or IO_KEY_COUNT gives false
    // without reaching the lookup.
    return key >= 2 && key < IO_KEY_COUNT && mark(key);
}

LIBRARY_BUILTIN(F_KeyboardCheckPressed)
{
    if (Builtin_HasArguments(argc, 1))
        SetBool(result, KeyMark(Arg_ToInt32(args, 0), IO_KeyPressed));
}

LIBRARY_BUILTIN(F_KeyboardCheckReleased)
{
    if (Builtin_HasArguments(argc, 1))
        SetBool(result, KeyMark(Arg_ToInt32(args, 0), IO_KeyReleased));
}

LIBRARY_BUILTIN(F_KeyboardCheckDirect)
{
    // Asks the SDL layer and not the input state that keyboard_check reads; keys 0 and 1 get no
    // special meaning here.
    if (Builtin_HasArguments(argc, 1))
        SetBool(result, KeyHeldNow(Arg_ToInt32(args, 0)));
}

LIBRARY_BUILTIN(F_KeyboardClear)
{
    (void)result;
    LIBRARY_NEED(1);
    const int key = Arg_ToInt32(args, 0);
    // Waiting messages are handled before the clear. A key-down still in the queue is thus taken
    // into the state and then wiped; in the reverse order it would arrive afterwards and mark the
    // key again.
    Pump();
    IO_ClearKey(key);
}

// ---- Mouse ----------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_MouseCheckButton)
{
    // The mouse_check_button family is the device check with the device fixed at 0.
    if (Builtin_HasArguments(argc, 1))
        SetBool(result, Interaction_MouseCheck(Arg_ToInt32(args, 0), 0, MouseMark::Down));
}

LIBRARY_BUILTIN(F_MouseCheckButtonPressed)
{
    if (Builtin_HasArguments(argc, 1))
        SetBool(result, Interaction_MouseCheck(Arg_ToInt32(args, 0), 0, MouseMark::Pressed));
}

LIBRARY_BUILTIN(F_MouseCheckButtonReleased)
{
    if (Builtin_HasArguments(argc, 1))
        SetBool(result, Interaction_MouseCheck(Arg_ToInt32(args, 0), 0, MouseMark::Released));
}

LIBRARY_BUILTIN(F_MouseWheelUp)
{
    (void)argc, (void)args;
    SetBool(result, IO_WheelUp(0));
}

LIBRARY_BUILTIN(F_MouseWheelDown)
{
    (void)argc, (void)args;
    SetBool(result, IO_WheelDown(0));
}

LIBRARY_BUILTIN(F_MouseClear)
{
    (void)result;
    LIBRARY_NEED(1);
    const int button = Arg_ToInt32(args, 0);
    Pump();
    // Here -1 stands for each button from 1 to IO_BUTTON_COUNT. Button 0, which means "none" in
    // the checks, has no special case and is passed on like another number.
    if (button == -1) {
        for (int b = 1; b <= IO_BUTTON_COUNT; ++b)
            IO_ClearMouseButton(b, 0);
    } else
        IO_ClearMouseButton(button, 0);
}

LIBRARY_BUILTIN(F_IOClear)
{
    (void)result, (void)argc, (void)args;
    // Pumps first for the same reason as keyboard_clear: what is already queued must not survive
    // the reset.
    Pump();
    IO_Clear();
}

// keyboard_virtual_*, device_mouse_dbclick_enable, browser_input_capture.
LIBRARY_BUILTIN(F_Nothing) { (void)result, (void)argc, (void)args; }

// ---- Devices --------------------------------------------------------------------------------------

template <MouseMark Mark>
LIBRARY_BUILTIN(F_DeviceMouseCheck)
{
    // Scripts pass the device first and the button second, while Interaction_MouseCheck takes the
    // button first; keep the swap in mind when changing either.
    LIBRARY_NEED(2);
    const int device = Arg_ToInt32(args, 0);
    const int button = Arg_ToInt32(args, 1);
    SetBool(result, Interaction_MouseCheck(button, device, Mark));
}

LIBRARY_BUILTIN(F_DeviceMouseX)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, IO_GetMouseRoomX(Arg_ToInt32(args, 0)));
}

LIBRARY_BUILTIN(F_DeviceMouseY)
{
    if (Builtin_HasArguments(argc, 1))
        SetReal(result, IO_GetMouseRoomY(Arg_ToInt32(args, 0)));
}

} // namespace

bool Interaction_MouseCheck(int button, int device, MouseMark mark)
{
    // Tested before the button, so a device out of range gives false even for button 0, where
    // "none has the mark" might suggest true.
    if (device < 0 || device >= IO_DEVICE_COUNT)
        return false;
    // The three queries share one signature, button then device, so the mark is resolved once and
    // the code below is the same for all of them.
    bool (*has)(int, int) = mark == MouseMark::Down      ? IO_MouseDown
                            : mark == MouseMark::Pressed ? IO_MousePressed
                                                         : IO_MouseReleased;
    // Buttons count from 1, so the scan does too. If only button 2 has the mark, the loop stops
    // after b = 2; -1 then gives true and 0 gives false.
    if (button == 0 || button == -1) {
        bool any = false;
        for (int b = 1; b <= IO_BUTTON_COUNT && !any; ++b)
            any = has(b, device);
        return button == 0 ? !any : any;
    }
    return button >= 1 && button <= IO_BUTTON_COUNT && has(button, device);
}

void Interaction_RegisterDeviceMouseBuiltins()
{
    // Each name and its alias get the same function, so the two cannot drift apart. The count 2
    // matches the LIBRARY_NEED(2) in the body.
    Function_Add("device_mouse_check_button", F_DeviceMouseCheck<MouseMark::Down>, 2, 1);
    Function_Add("Zorv_MouseCheckButton", F_DeviceMouseCheck<MouseMark::Down>, 2, 1);
    Function_Add("device_mouse_check_button_pressed", F_DeviceMouseCheck<MouseMark::Pressed>, 2, 1);
    Function_Add("Zorv_MouseCheckButtonPressed", F_DeviceMouseCheck<MouseMark::Pressed>, 2, 1);
    Function_Add("device_mouse_check_button_released", F_DeviceMouseCheck<MouseMark::Released>, 2, 1);
    Function_Add("Zorv_MouseCheckButtonReleased", F_DeviceMouseCheck<MouseMark::Released>, 2, 1);
    Function_Add("device_mouse_x", F_DeviceMouseX, 1, 1);
    Function_Add("Zorv_MouseX", F_DeviceMouseX, 1, 1);
    Function_Add("device_mouse_y", F_DeviceMouseY, 1, 1);
    Function_Add("Zorv_MouseY", F_DeviceMouseY, 1, 1);
}

// The header should be read before this runs: without it the caption is set to an empty string and
// the built-ins behind version2 are left out.
void Function_Interaction_Register()
{
    // The dialogs take their caption from the window caption, the game's display name until a
    // script sets another.
    Window_SetCaption(g_HeaderRead && g_GameHeader.displayName != nullptr ? g_GameHeader.displayName : "", true);
    // g_HeaderRead is tested first, so the version is not looked at before a header exists; in
    // that case the game counts as version 1.
    const bool version2 = g_HeaderRead && g_GameHeader.majorVersion > 1;

    Function_Add("splash_set_caption", F_SplashSetCaption, 1, 1);
    // The template numbers are the slots in s_splash.flags; each has to be used once, or two
    // built-ins would overwrite each other's setting.
    Function_Add("splash_set_fullscreen", F_SplashSetFlag<0>, 1, 1);
    Function_Add("splash_set_border", F_SplashSetFlag<1>, 1, 1);
    Function_Add("splash_set_adapt", F_SplashSetFlag<2>, 1, 1);
    Function_Add("splash_set_top", F_SplashSetFlag<3>, 1, 1);
    Function_Add("splash_set_main", F_SplashSetFlag<4>, 1, 1);
    Function_Add("splash_set_cursor", F_SplashSetFlag<5>, 1, 1);
    Function_Add("splash_set_interrupt", F_SplashSetFlag<6>, 1, 1);
    Function_Add("splash_set_stop_key", F_SplashSetFlag<7>, 1, 1);
    Function_Add("splash_set_stop_mouse", F_SplashSetFlag<8>, 1, 1);
    Function_Add("splash_set_size", F_SplashSetSize, 2, 1);
    Function_Add("splash_set_color", F_SplashSetColour, 1, 1);
    Function_Add("splash_set_scale", F_SplashSetScale, 1, 1);
    Function_Add("splash_show_video", F_SplashShow, 2, 1);
    Function_Add("splash_show_image", F_SplashShow, 2, 1);
    Function_Add("splash_show_text", F_SplashShow, 2, 1);
    Function_Add("show_image", F_ShowMedia, 3, 1);
    Function_Add("show_video", F_ShowMedia, 3, 1);
    Function_Add("show_text", F_ShowText, 4, 1);
    Function_Add("show_message", F_ShowMessage, 1, 1);
    Function_Add("show_question", F_ShowQuestion, 1, 1);
    // These four calls register groups kept elsewhere at this point of the sequence; moving one
    // changes the order of registration.
    DialogQueue_RegisterBuiltins();
    Highscore_RegisterBuiltins();
    ModalDialogs_RegisterInputBuiltins();
    ModalDialogs_RegisterFileBuiltins();
    Function_Add("show_error", F_ShowError, 2, 1);
    Function_Add("show_info", F_ShowInfo, 0, 1);
    Function_Add("load_info", F_LoadInfo, 1, 1);
    Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0, 1);
    Function_Add("keyboard_set_numlock", F_KeyboardSetNumlock, 1, 1);
    Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1, 1);
    Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1, 1);
    Function_Add("keyboard_set_map", F_KeyboardSetMap, 2, 1);
    Function_Add("keyboard_get_map", F_KeyboardGetMap, 1, 1);
    Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0, 1);
    Function_Add("keyboard_check", F_KeyboardCheck, 1, 1);
    Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1, 1);
    Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1, 1);
    Function_Add("keyboard_check_direct", F_KeyboardCheckDirect, 1, 1);
    Function_Add("mouse_check_button", F_MouseCheckButton, 1, 1);
    Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1, 1);
    Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1, 1);
    Function_Add("mouse_wheel_up", F_MouseWheelUp, 0, 1);
    Function_Add("mouse_wheel_down", F_MouseWheelDown, 0, 1);
    if (version2) {
        // F_Nothing reads no argument and writes no result, so it can stand behind names with
        // different argument counts, here 4 and 0.
        Function_Add("keyboard_virtual_show", F_Nothing, 4, 1);
        Function_Add("keyboard_virtual_hide", F_Nothing, 0, 1);
        Function_Add("keyboard_virtual_status", F_Nothing, 0, 1);
        Function_Add("keyboard_virtual_height", F_Nothing, 0, 1);
        Gesture_RegisterBuiltins();
    }
    Function_Add("keyboard_clear", F_KeyboardClear, 1, 1);
    Function_Add("mouse_clear", F_MouseClear, 1, 1);
    Function_Add("io_clear", F_IOClear, 0, 1);
    Function_Add("device_mouse_dbclick_enable", F_Nothing, 0, 1);
    Function_Add("browser_input_capture", F_Nothing, 1, 1);
}
