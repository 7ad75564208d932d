// The window built-ins and the clipboard and native-handle built-ins.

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

#define WINDOW_ARGS RValue *result, CInstance *self, CInstance *other, int32_t argc, RValue *args
#define UNUSED_CONTEXT                                                                                                 \
    (void)self;                                                                                                        \
    (void)other

inline void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }

// ---- Queries ------------------------------------------------------------------------------------

void F_WindowGetX(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, Window_GetClientX());
}

void F_WindowGetY(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, Window_GetClientY());
}

void F_WindowGetWidth(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, Window_GetClientWidth());
}

void F_WindowGetHeight(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, Window_GetClientHeight());
}

void F_WindowGetFullscreen(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    *result = RValue_MakeBool(Window_GetFullscreen());
}

void F_WindowGetCaption(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    RValue_InitString(result, Window_GetCaption());
}

void F_WindowGetColour(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, Window_GetColour());
}

void F_WindowGetCursor(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, Window_GetCursor());
}

void F_WindowGetVisible(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    *result = RValue_MakeBool(Window_IsShown());
}

// window_get_showborder, window_get_showicons, window_get_sizeable, window_get_stayontop.
void F_WindowGetZero(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, 0.0);
}

void F_WindowGetVisibleRects(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    if (!Builtin_HasArguments(argc, 4))
        return;
    const int x1 = Arg_ToInt32(args, 0), y1 = Arg_ToInt32(args, 1);
    const int x2 = Arg_ToInt32(args, 2), y2 = Arg_ToInt32(args, 3);
    std::vector<double> numbers;
    Window_GetVisibleRects(x1, y1, x2, y2, &numbers);
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr)
        return;
    Array_AddRef(array);
    const int32_t length = static_cast<int32_t>(numbers.size());
    if (length > 0 && Array_Resize(array, length)) {
        for (int32_t i = 0; i < length; ++i) {
            RValue_Free(&array->elements[i]);
            array->elements[i] = RValue_MakeReal(numbers[static_cast<size_t>(i)]);
        }
    }
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

// ---- Mouse --------------------------------------------------------------------------------------

void F_WindowMouseGetX(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, Window_GetMouseX());
}

void F_WindowMouseGetY(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, Window_GetMouseY());
}

void F_WindowMouseSet(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (!Builtin_HasArguments(argc, 2))
        return;
    Window_SetMousePosition(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1));
}

void F_WindowViewMouseGetX(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    if (!Builtin_HasArguments(argc, 1))
        return;
    SetReal(result, Window_GetViewMouseX(Arg_ToInt32(args, 0)));
}

void F_WindowViewMouseGetY(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    if (!Builtin_HasArguments(argc, 1))
        return;
    SetReal(result, Window_GetViewMouseY(Arg_ToInt32(args, 0)));
}

void F_WindowViewsMouseGetX(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, IO_GetMouseRoomX(0));
}

void F_WindowViewsMouseGetY(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, IO_GetMouseRoomY(0));
}

// ---- Settings -----------------------------------------------------------------------------------

void F_WindowSetCaption(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (!Builtin_HasArguments(argc, 1))
        return;
    Window_SetCaption(Arg_ToString(args, 0), false);
}

void F_WindowSetColour(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (!Builtin_HasArguments(argc, 1))
        return;
    Window_SetColour(Arg_ToUInt32(args, 0));
}

void F_WindowSetCursor(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (!Builtin_HasArguments(argc, 1))
        return;
    Window_SetCursor(Arg_ToInt32(args, 0));
}

void F_WindowSetFullscreen(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (!Builtin_HasArguments(argc, 1))
        return;
    Window_SetFullscreen(Arg_ToBool(args, 0));
}

void F_WindowSetPosition(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (!Builtin_HasArguments(argc, 2))
        return;
    Window_SetPosition(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1));
}

void F_WindowSetSize(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (!Builtin_HasArguments(argc, 2))
        return;
    Window_SetSize(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1));
}

void F_WindowSetRectangle(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (!Builtin_HasArguments(argc, 4))
        return;
    Window_SetRectangle(Arg_ToInt32(args, 0), Arg_ToInt32(args, 1), Arg_ToInt32(args, 2), Arg_ToInt32(args, 3));
}

// The limits are client sizes: a negative value means none, anything above the largest window
// is the largest window.
int LimitArgument(const RValue* args)
{
    const int value = Arg_ToInt32(args, 0);
    return value < 0 ? 0 : (value > kWindowMaxSize ? kWindowMaxSize : value);
}

void F_WindowSetMinWidth(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        Window_SetMinWidth(LimitArgument(args));
}

void F_WindowSetMaxWidth(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        Window_SetMaxWidth(LimitArgument(args));
}

void F_WindowSetMinHeight(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        Window_SetMinHeight(LimitArgument(args));
}

void F_WindowSetMaxHeight(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (Builtin_HasArguments(argc, 1))
        Window_SetMaxHeight(LimitArgument(args));
}

void F_WindowCenter(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result, (void)argc, (void)args;
    Window_Center();
}

// window_default, window_set_showborder, window_set_showicons, window_set_sizeable,
// window_set_stayontop, window_set_visible, window_view_mouse_set, window_views_mouse_set.
void F_WindowNothing(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result, (void)argc, (void)args;
}

} // namespace

// ---- Clipboard and handles ------------------------------------------------------------------------

void F_WindowHandle(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    *result = RValue_MakePtr(Window_GetHandle());
}

void F_WindowDevice(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    *result = RValue_MakePtr(g_GRDevice.device);
}

void F_ClipboardHasText(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    SetReal(result, Clipboard_HasText() ? 1.0 : 0.0);
}

void F_ClipboardSetText(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)result;
    if (!Builtin_HasArguments(argc, 1))
        return;
    Clipboard_SetText(Arg_ToString(args, 0));
}

void F_ClipboardGetText(WINDOW_ARGS)
{
    UNUSED_CONTEXT;
    (void)argc, (void)args;
    const std::string text = Clipboard_GetText();
    RValue_InitString(result, text.c_str());
}

void Window_RegisterBuiltins()
{
    Function_Add("window_get_x", F_WindowGetX, 0, 1);
    Function_Add("window_get_y", F_WindowGetY, 0, 1);
    Function_Add("window_get_width", F_WindowGetWidth, 0, 1);
    Function_Add("window_get_height", F_WindowGetHeight, 0, 1);
    Function_Add("window_get_fullscreen", F_WindowGetFullscreen, 0, 1);
    Function_Add("window_get_caption", F_WindowGetCaption, 0, 1);
    Function_Add("window_get_colour", F_WindowGetColour, 0, 1);
    Function_Add("window_get_color", F_WindowGetColour, 0, 1);
    Function_Add("window_get_cursor", F_WindowGetCursor, 0, 1);
    Function_Add("window_get_visible", F_WindowGetVisible, 0, 1);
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
    Function_Add("window_view_mouse_set", F_WindowNothing, 3, 1);
    Function_Add("window_views_mouse_set", F_WindowNothing, 2, 1);
}
