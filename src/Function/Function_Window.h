#pragma once
// The window built-ins (placement, size, caption, colour, cursor, fullscreen, limits, the mouse
// in window and view coordinates) and the clipboard and native-handle built-ins.

#include "Code/Object.h"

// Registers the window built-ins with Function_Add in their fixed order (the graphics family).
void Window_RegisterBuiltins();

// Registered by the miscellaneous family (Function_Misc_Register) at their places in its order.
void F_WindowHandle(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_WindowDevice(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ClipboardHasText(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ClipboardSetText(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ClipboardGetText(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
