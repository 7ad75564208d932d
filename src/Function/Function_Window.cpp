// The window built-ins and the clipboard and native-handle built-ins.

#include "Code/Code_Library.h"
#include "Function/Function_Window.h"

#include <vector>

#include "Backend/SDL/SDL_Clipboard.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/GR_Device.h"
#include "IO/IO_Events.h"

namespace {

// Numbers go back to scripts as doubles, which hold any 32-bit integer exactly, so coordinates,
// sizes and colours come through this conversion unchanged.
inline void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }

// ---- Queries ------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_WindowGetX)
{
    (void)argc, (void)args;
    SetReal(result, Window_GetClientX());
}

LIBRARY_BUILTIN(F_WindowGetY)
{
    (void)argc, (void)args;
    SetReal(result, Window_GetClientY());
}

LIBRARY_BUILTIN(F_WindowGetWidth)
{
    (void)argc, (void)args;
    SetReal(result, Window_GetClientWidth());
}

// Together with F_WindowGetWidth this gives the client area, the same measure that the minimum and
// maximum limits further down use.
LIBRARY_BUILTIN(F_WindowGetHeight)
{
    (void)argc, (void)args;
    SetReal(result, Window_GetClientHeight());
}

LIBRARY_BUILTIN(F_WindowGetFullscreen)
{
    (void)argc, (void)args;
    *result = RValue_MakeBool(Window_GetFullscreen());
}

LIBRARY_BUILTIN(F_WindowGetCaption)
{
    (void)argc, (void)args;
    // The caption goes back as a string value, so this getter uses RValue_InitString and not
    // SetReal.
    RValue_InitString(result, Window_GetCaption());
}

LIBRARY_BUILTIN(F_WindowGetColour)
{
    (void)argc, (void)args;
    SetReal(result, Window_GetColour());
}

LIBRARY_BUILTIN(F_WindowGetCursor)
{
    (void)argc, (void)args;
    SetReal(result, Window_GetCursor());
}

LIBRARY_BUILTIN(F_WindowGetVisible)
{
    (void)argc, (void)args;
    *result = RValue_MakeBool(Window_IsShown());
}

// window_get_showborder, window_get_showicons, window_get_sizeable, window_get_stayontop.
LIBRARY_BUILTIN(F_WindowGetZero)
{
    (void)argc, (void)args;
    SetReal(result, 0.0);
}

// Returns one flat array of numbers for the rectangle given by the four script arguments.
// Window_GetVisibleRects fills a temporary vector, whose numbers are then copied one by one into a
// new script array.
LIBRARY_BUILTIN(F_WindowGetVisibleRects)
{
    // Arguments 0 to 3 are read below, so the count has to be checked before the first
    // Arg_ToInt32.
    LIBRARY_NEED(4);
    const int x1 = Arg_ToInt32(args, 0), y1 = Arg_ToInt32(args, 1);
    const int x2 = Arg_ToInt32(args, 2), y2 = Arg_ToInt32(args, 3);
    std::vector<double> numbers;
    Window_GetVisibleRects(x1, y1, x2, y2, &numbers);
    RefDynamicArrayOfRValue* array = Array_New();
    // Without an array there is nothing to hand back, and result is left as the caller set it.
    if (array == nullptr)
        return;
    // The reference is taken before the array is stored in result, so the value handed to the
    // script is a counted one.
    Array_AddRef(array);
    const int32_t length = static_cast<int32_t>(numbers.size());
    // An empty list skips the resize, and a failed resize skips the copy. Either way the script
    // still receives an array, just without the numbers.
    if (length > 0 && Array_Resize(array, length)) {
        for (int32_t i = 0; i < length; ++i) {
            // Resizing has already given each slot a value, so it is released before the number
            // overwrites it. With 8 numbers, slots 0 to 7 are replaced in the order the window
            // code wrote them.
            RValue_Free(&array->elements[i]);
            array->elements[i] = RValue_MakeReal(numbers[static_cast<size_t>(i)]);
        }
    }
    // The array value is put together by hand: pointer, cleared flags, then the kind that tells
    // readers to use arr.
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

// ---- Mouse --------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_WindowMouseGetX)
{
    (void)argc, (void)args;
    SetReal(result, Window_GetMouseX());
}

LIBRARY_BUILTIN(F_WindowMouseGetY)
{
    (void)argc, (void)args;
    SetReal(result, Window_GetMouseY());
}

// Moves the pointer and returns nothing to the script, so result keeps its initial value.
LIBRARY_BUILTIN(F_WindowMouseSet)
{
    (void)result;
    LIBRARY_NEED(2);
    Window_SetMousePosition(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1));
}

// The single argument picks the view. It is passed on as it is, so a view number out of range is
// left to Window_GetViewMouseX.
LIBRARY_BUILTIN(F_WindowViewMouseGetX)
{
    LIBRARY_NEED(1);
    SetReal(result, Window_GetViewMouseX(Arg_ToInt32(args, 0)));
}

LIBRARY_BUILTIN(F_WindowViewMouseGetY)
{
    LIBRARY_NEED(1);
    SetReal(result, Window_GetViewMouseY(Arg_ToInt32(args, 0)));
}

// Unlike the single-view getters above, this takes no view number and asks the input module for
// the position, with a fixed 0 as its argument.
LIBRARY_BUILTIN(F_WindowViewsMouseGetX)
{
    (void)argc, (void)args;
    SetReal(result, IO_GetMouseRoomX(0));
}

LIBRARY_BUILTIN(F_WindowViewsMouseGetY)
{
    (void)argc, (void)args;
    SetReal(result, IO_GetMouseRoomY(0));
}

// ---- Settings -----------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_WindowSetCaption)
{
    (void)result;
    LIBRARY_NEED(1);
    Window_SetCaption(Arg_ToString(args, 0), false);
}

LIBRARY_BUILTIN(F_WindowSetColour)
{
    (void)result;
    LIBRARY_NEED(1);
    // Colours are read as unsigned, unlike coordinates, so a value with its top bit set is not
    // squeezed into the signed range.
    Window_SetColour(Arg_ToUInt32(args, 0));
}

LIBRARY_BUILTIN(F_WindowSetCursor)
{
    (void)result;
    LIBRARY_NEED(1);
    Window_SetCursor(Arg_ToInt32(args, 0));
}

LIBRARY_BUILTIN(F_WindowSetFullscreen)
{
    (void)result;
    LIBRARY_NEED(1);
    Window_SetFullscreen(Arg_ToBool(args, 0));
}

LIBRARY_BUILTIN(F_WindowSetPosition)
{
    (void)result;
    LIBRARY_NEED(2);
    Window_SetPosition(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1));
}

LIBRARY_BUILTIN(F_WindowSetSize)
{
    (void)result;
    LIBRARY_NEED(2);
    Window_SetSize(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1));
}

LIBRARY_BUILTIN(F_WindowSetRectangle)
{
    (void)result;
    LIBRARY_NEED(4);
    // All four values travel in one call, in the order the script gave them, so the window code
    // can apply them as one change.
    Window_SetRectangle(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), Arg_ToInt32(args, 3));
}

// The limits are client sizes: a negative value means none, anything above the largest window
// is the largest window.
int LimitArgument(const RValue* args)
{
    // Reads argument 0 unconditionally, so callers check the argument count first. For example -5
    // gives 0, kWindowMaxSize + 1 gives kWindowMaxSize, and values in between pass unchanged.
    const int value = Arg_ToInt32(args, 0);
    return value < 0 ? 0 : (value > kWindowMaxSize ? kWindowMaxSize : value);
}

LIBRARY_BUILTIN(F_WindowSetMinWidth)
{
    (void)result;
    // The count is tested before LimitArgument touches args. With too few arguments the present
    // limit stays as it is.
    if (Builtin_HasArguments(argc, 1))
        Window_SetMinWidth(LimitArgument(args));
}

LIBRARY_BUILTIN(F_WindowSetMaxWidth)
{
    (void)result;
    // A script that passes a negative number reaches Window_SetMaxWidth as 0, the value that
    // stands for no limit.
    if (Builtin_HasArguments(argc, 1))
        Window_SetMaxWidth(LimitArgument(args));
}

LIBRARY_BUILTIN(F_WindowSetMinHeight)
{
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        Window_SetMinHeight(LimitArgument(args));
}

LIBRARY_BUILTIN(F_WindowSetMaxHeight)
{
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        Window_SetMaxHeight(LimitArgument(args));
}

LIBRARY_BUILTIN(F_WindowCenter)
{
    (void)result, (void)argc, (void)args;
    Window_Center();
}

// window_default, window_set_showborder, window_set_showicons, window_set_sizeable,
// window_set_stayontop, window_set_visible, window_view_mouse_set, window_views_mouse_set.
LIBRARY_BUILTIN(F_WindowNothing) { (void)result, (void)argc, (void)args; }

} // namespace

// ---- Clipboard and handles ------------------------------------------------------------------------

LIBRARY_BUILTIN(F_WindowHandle)
{
    (void)argc, (void)args;
    *result = RValue_MakePtr(Window_GetHandle());
}

// Hands out the raw device pointer. It is null while no device exists, and it stops being valid
// when GR_RecoverDevice or GR_D3D_Release destroys the device, so scripts should ask again and not
// keep it.
LIBRARY_BUILTIN(F_WindowDevice)
{
    (void)argc, (void)args;
    *result = RValue_MakePtr(g_GRDevice.device);
}

LIBRARY_BUILTIN(F_ClipboardHasText)
{
    (void)argc, (void)args;
    // The answer is the real 1 or 0, where window_get_fullscreen and window_get_visible answer
    // with a bool value.
    SetReal(result, Clipboard_HasText() ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_ClipboardSetText)
{
    (void)result;
    LIBRARY_NEED(1);
    Clipboard_SetText(Arg_ToString(args, 0));
}

LIBRARY_BUILTIN(F_ClipboardGetText)
{
    (void)argc, (void)args;
    // The text is kept in a named local so that the pointer from c_str() stays valid for the whole
    // RValue_InitString call.
    const std::string text = Clipboard_GetText();
    RValue_InitString(result, text.c_str());
}

// The first number in each line is the argument count and has to agree with what the handler
// reads: window_set_rectangle is registered with 4 and its handler needs 4. Lines must keep their
// places, because the registration order is fixed.
void Window_RegisterBuiltins()
{
    Function_Add("window_get_x", F_WindowGetX, 0, 1);
    Function_Add("window_get_y", F_WindowGetY, 0, 1);
    Function_Add("window_get_width", F_WindowGetWidth, 0, 1);
    Function_Add("window_get_height", F_WindowGetHeight, 0, 1);
    Function_Add("window_get_fullscreen", F_WindowGetFullscreen, 0, 1);
    Function_Add("window_get_caption", F_WindowGetCaption, 0, 1);
    Function_Add("window_get_colour", F_WindowGetColour, 0, 1);
    // Both spellings share one handler, here and for the setter, so they cannot drift apart.
    Function_Add("window_get_color", F_WindowGetColour, 0, 1);
    Function_Add("window_get_cursor", F_WindowGetCursor, 0, 1);
    Function_Add("window_get_visible", F_WindowGetVisible, 0, 1);
    // Four properties that this window does not track share a handler that answers 0.
    Function_Add("window_get_showborder", F_WindowGetZero, 0, 1);
    Function_Add("window_get_showicons", F_WindowGetZero, 0, 1);
    Function_Add("window_get_sizeable", F_WindowGetZero, 0, 1);
    Function_Add("window_get_stayontop", F_WindowGetZero, 0, 1);
    Function_Add("window_get_visible_rects", F_WindowGetVisibleRects, 4, 1);
    Function_Add("window_mouse_get_x", F_WindowMouseGetX, 0, 1);
    Function_Add("window_mouse_get_y", F_WindowMouseGetY, 0, 1);
    Function_Add("window_mouse_set", F_WindowMouseSet, 2, 1);
    Function_Add("window_set_caption", F_WindowSetCaption, 1, 1);
    Function_Add("window_set_colour", F_WindowSetColour, 1, 1);
    Function_Add("window_set_color", F_WindowSetColour, 1, 1);
    Function_Add("window_set_cursor", F_WindowSetCursor, 1, 1);
    Function_Add("window_set_fullscreen", F_WindowSetFullscreen, 1, 1);
    Function_Add("window_set_position", F_WindowSetPosition, 2, 1);
    Function_Add("window_set_size", F_WindowSetSize, 2, 1);
    Function_Add("window_set_rectangle", F_WindowSetRectangle, 4, 1);
    Function_Add("window_set_min_width", F_WindowSetMinWidth, 1, 1);
    Function_Add("window_set_max_width", F_WindowSetMaxWidth, 1, 1);
    Function_Add("window_set_min_height", F_WindowSetMinHeight, 1, 1);
    Function_Add("window_set_max_height", F_WindowSetMaxHeight, 1, 1);
    Function_Add("window_center", F_WindowCenter, 0, 1);
    // The names bound to F_WindowNothing keep their own argument counts, so scripts that call them
    // still find a function, and the call has no effect.
    Function_Add("window_default", F_WindowNothing, 0, 1);
    Function_Add("window_set_showborder", F_WindowNothing, 1, 1);
    Function_Add("window_set_showicons", F_WindowNothing, 1, 1);
    Function_Add("window_set_sizeable", F_WindowNothing, 1, 1);
    Function_Add("window_set_stayontop", F_WindowNothing, 1, 1);
    Function_Add("window_set_visible", F_WindowNothing, 1, 1);
    Function_Add("window_view_mouse_get_x", F_WindowViewMouseGetX, 1, 1);
    Function_Add("window_view_mouse_get_y", F_WindowViewMouseGetY, 1, 1);
    Function_Add("window_views_mouse_get_x", F_WindowViewsMouseGetX, 0, 1);
    Function_Add("window_views_mouse_get_y", F_WindowViewsMouseGetY, 0, 1);
    // Setting the mouse through a view is accepted and ignored, while the matching getters just
    // above do real work.
    Function_Add("window_view_mouse_set", F_WindowNothing, 3, 1);
    Function_Add("window_views_mouse_set", F_WindowNothing, 2, 1);
}
