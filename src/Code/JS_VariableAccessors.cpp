// Built-in variables seen from the object model: accessor pairs whose getter and setter run a
// built-in variable's own accessors. The game-wide variables hang on the engine object; every
// other built-in variable hangs on the prototype all instances share, so a member read or write
// of an instance by key (inst[$"x"], Object.getOwnPropertyDescriptor, ...) reaches the same
// accessors as a variable access does.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Code/Variable_BuiltIn.h"

namespace {

// The built-in variables that belong to the game as a whole, in the engine's order.
constexpr const char* kGameWideNames[] = {
    "application_surface",
    "argument",
    "argument0",
    "argument1",
    "argument10",
    "argument11",
    "argument12",
    "argument13",
    "argument14",
    "argument15",
    "argument2",
    "argument3",
    "argument4",
    "argument5",
    "argument6",
    "argument7",
    "argument8",
    "argument9",
    "argument_count",
    "argument_relative",
    "async_load",
    "background_alpha",
    "background_blend",
    "background_color",
    "background_colour",
    "background_foreground",
    "background_height",
    "background_hspeed",
    "background_htiled",
    "background_index",
    "background_showcolor",
    "background_showcolour",
    "background_visible",
    "background_vspeed",
    "background_vtiled",
    "background_width",
    "background_x",
    "background_xscale",
    "background_y",
    "background_yscale",
    "browser_height",
    "browser_width",
    "caption_health",
    "caption_lives",
    "caption_score",
    "current_day",
    "current_hour",
    "current_minute",
    "current_month",
    "current_second",
    "current_time",
    "current_weekday",
    "current_year",
    "cursor_sprite",
    "debug_mode",
    "delta_time",
    "display_aa",
    "error_last",
    "error_occurred",
    "event_action",
    "event_number",
    "event_object",
    "event_type",
    "fps",
    "fps_real",
    "game_display_name",
    "game_id",
    "game_project_name",
    "game_save_id",
    "quillmoor_version",
    "health",
    "iap_data",
    "instance_count",
    "instance_id",
    "keyboard_key",
    "keyboard_lastchar",
    "keyboard_lastkey",
    "keyboard_string",
    "lives",
    "mouse_button",
    "mouse_lastbutton",
    "mouse_x",
    "mouse_y",
    "os_browser",
    "os_device",
    "os_type",
    "os_version",
    "pointer_invalid",
    "pointer_null",
    "program_directory",
    "room",
    "room_caption",
    "room_first",
    "room_height",
    "room_last",
    "room_persistent",
    "room_speed",
    "room_width",
    "score",
    "secure_mode",
    "show_health",
    "show_lives",
    "show_score",
    "temp_directory",
    "transition_color",
    "transition_kind",
    "transition_steps",
    "undefined",
    "view_angle",
    "view_current",
    "view_enabled",
    "view_hborder",
    "view_hport",
    "view_hspeed",
    "view_hview",
    "view_object",
    "view_surface_id",
    "view_camera",
    "view_vborder",
    "view_visible",
    "view_vspeed",
    "view_wport",
    "view_wview",
    "view_xport",
    "view_xview",
    "view_yport",
    "view_yview",
    "webgl_enabled",
    "working_directory",
};

CScriptRef* NewAccessorFunction(BuiltinVariableAccessor accessor, int32_t length)
{
    CScriptRef* function = JS_NewNativeFunction(nullptr, length);
    if (function != nullptr)
        function->m_variableAccessor = accessor;
    return function;
}

} // namespace

bool Variable_IsGlobalBuiltinName(const char* name)
{
    if (name == nullptr)
        return false;
    // The table keeps its order even where it is not strictly sorted, so it is searched in full.
    return std::any_of(std::begin(kGameWideNames), std::end(kGameWideNames),
                       [name](const char* entry) { return std::strcmp(entry, name) == 0; });
}

ZVObjectBase* JS_NewVariableAccessor(BuiltinVariableAccessor getter, BuiltinVariableAccessor setter)
{
    ZVObjectBase* pair = JS_NewAccessorPair();
    GCContextScope context(pair);
    if (getter != nullptr)
        JS_AccessorPairSet(pair, 0, NewAccessorFunction(getter, 0));
    if (setter != nullptr)
        JS_AccessorPairSet(pair, 1, NewAccessorFunction(setter, 1));
    return pair;
}

void JS_AddVariableAccessors(ZVObjectBase* target, bool gameWide)
{
    if (target == nullptr)
        return;
    GCContextScope context(target);
    for (int32_t slot = 0; slot < g_BuiltinVariableCount; ++slot) {
        const BuiltinVariableEntry& entry = g_BuiltinVariables[slot];
        if (entry.name == nullptr || entry.getter == nullptr || Variable_IsGlobalBuiltinName(entry.name) != gameWide)
            continue;
        ZVObjectBase* pair = JS_NewVariableAccessor(entry.getter, entry.canSet ? entry.setter : nullptr);
        JS_AddObjectProperty(target, entry.name, pair, gameWide ? static_cast<uint32_t>(PROPERTY_ENUMERABLE) : 0u);
    }
}

bool JS_CallVariableAccessor(ZVObjectBase* self, ZVObjectBase* function, RValue* value)
{
    if (function == nullptr || function->m_kindIndex != OBJECT_KIND_SCRIPTREF)
        return false;
    auto* accessor = static_cast<CScriptRef*>(function)->m_variableAccessor;
    if (accessor == nullptr)
        return false;
    // The accessors of instance variables refuse any this that is not an instance themselves.
    accessor(Object_AsInstance(self), 0, value);
    return true;
}
