#pragma once
// What the compiled events share beyond their frame (Game_Frame.h): the numbering of the game's
// objects, of its variable and built-in references in the link tables, and the small steps its
// statements are made of. Every step goes through the engine's own routines, as compiled code
// does: cells of self and of the global-variables object, the built-in variable accessors by the
// slot bound at start-up, built-ins called by the index bound at start-up, and with-blocks.

#include <cstdint>
#include <initializer_list>

#include "Code/Code_Call.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/RValue.h"
#include "Code/Variable_BuiltIn.h"
#include "Game_Frame.h"
#include "Game_Link.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"

// Objects by their index in the data file's object table.
enum GameObject : int32_t
{
    obj_sea,
    obj_spawner_menu,
    obj_exit,
    obj_diver_sea,
    obj_Item,
    obj_muln_duzere,
    obj_wave,
    obj_camera,
    obj_bubble,
    obj_tut,
    obj_hut,
    o_record,
    obj_sun,
    obj_vul,
    obj_saver,
    obj_screenshake,
    obj_pain,
    obj_loader,
    obj_play,
    obj_hazzard,
    obj_totem,
    obj_people,
    obj_connector,
    obj_tree,
    obj_subtitle,
    obj_cloud,
    obj_menu_pelv,
    obj_gameOver,
    obj_tut_bg,
    obj_egg,
    obj_gameManager,
    obj_title,
    obj_fish,
    obj_pelvara,
};

// Variable references by position: the 57 user variables, then the 17 built-in variables.
enum GameVar : int32_t
{
    v_aliveTime,
    v_camera,
    v_complete,
    v_day,
    v_Distance,
    v_diveK,
    v_diving,
    v_doing,
    v_fall,
    v_fish,
    v_fishcol,
    v_five,
    v_four,
    v_ghostRecord,
    v_ghostRecordFrames,
    v_ghostRecordList,
    v_grav,
    v_hp,
    v_hut,
    v_hutcol,
    v_iframe,
    v_in,
    v_duzerefish,
    v_duzerehut,
    v_duzereppl,
    v_duzeretot,
    v_duzeretree,
    v_duzerevulc,
    v_jspd,
    v_jump,
    v_jumpK,
    v_jumpS,
    v_maxhp,
    v_maxVelocity,
    v_notspawn,
    v_on,
    v_one,
    v_owner,
    v_pop,
    v_ppl,
    v_spawn,
    v_spd,
    v_stuff,
    v_sunbed,
    v_three,
    v_tot,
    v_totcol,
    v_tree,
    v_treecol,
    v_two,
    v_under,
    v_volcano,
    v_volley,
    v_vspd,
    v_vulc,
    v_vulccol,
    v_win,
    bv_image_alpha,
    bv_room_width,
    bv_room_height,
    bv_alarm,
    bv_x,
    bv_y,
    bv_image_xscale,
    bv_image_yscale,
    bv_sprite_index,
    bv_speed,
    bv_image_speed,
    bv_image_index,
    bv_view_enabled,
    bv_id,
    bv_room,
    bv_room_speed,
    bv_image_blend,
};

// Built-in references by position, called by the index bound at start-up.
enum GameBuiltin : int32_t
{
    fn_audio_stop_all,
    fn_audio_play_sound,
    fn_instance_create_layer,
    fn_camera_create_view,
    fn_view_set_camera,
    fn_view_set_visible,
    fn_window_set_size,
    fn_camera_set_view_angle,
    fn_layer_get_id,
    fn_layer_background_get_id,
    fn_layer_background_blend,
    fn_window_set_position,
    fn_window_center,
    fn_place_meeting,
    fn_ds_list_create,
    fn_keyboard_check_pressed,
    fn_ds_exists,
    fn_ds_map_create,
    fn_ds_map_add_list,
    fn_ds_list_destroy,
    fn_ini_close,
    fn_file_exists,
    fn_room_goto,
    fn_randomize,
    fn_instance_deactivate_all,
    fn_instance_activate_all,
    fn_draw_text,
    fn_other,
};

// The array index of an access without one.
constexpr int32_t kGameNoIndex = int32_t(0x80000000);
// The array owner compiled code sets before writing an element of `alarm`.
constexpr int64_t kGameAlarmOwner = 68062;

inline int32_t Game_VarId(GameVar v) { return Game_VariableRef(v)->id; }

// ---- Own instance variables and globals ----------------------------------------------------------

inline RValue* Game_Own(CInstance* self, GameVar v) { return self->GetCell(Game_VarId(v)); }
inline double Game_OwnReal(CInstance* self, GameVar v) { return RValue_ToReal(Game_Own(self, v)); }

// A number is stored in place: the old payload is released when it holds a reference.
inline void Game_StoreReal(RValue* cell, double x)
{
    RValue_Free(cell);
    *cell = RValue_MakeReal(x);
}
inline void Game_SetOwnReal(CInstance* self, GameVar v, double x)
{
    Game_StoreReal(self->GetCellForWrite(Game_VarId(v)), x);
}
// A value that may hold a reference is assigned with self as the collector's context.
inline void Game_SetOwn(CInstance* self, GameVar v, const RValue& value)
{
    RValue* cell = self->GetCellForWrite(Game_VarId(v));
    GC_PushContext(self);
    cell->Assign(value);
    GC_PopContext(1);
}

inline RValue* Game_Global(GameVar v) { return g_GlobalVariables->GetCell(Game_VarId(v)); }
inline double Game_GlobalReal(GameVar v) { return RValue_ToReal(Game_Global(v)); }
inline void Game_SetGlobalReal(GameVar v, double x) { Game_StoreReal(Game_Global(v), x); }
inline void Game_SetGlobal(GameVar v, const RValue& value)
{
    RValue* cell = Game_Global(v);
    GC_PushContext(g_GlobalVariables);
    cell->Assign(value);
    GC_PopContext(1);
}

// ---- Built-in variables ----------------------------------------------------------------------------

// The instance's own built-ins (x, y, image_*, sprite_index, speed, id, alarm[n]).
inline double Game_BuiltinReal(CInstance* self, GameVar v, int32_t index = kGameNoIndex)
{
    RValue out = RValue_MakeUndefined();
    Variable_GetFromObject(self, Game_VarId(v), index, &out, false, false);
    const double x = RValue_ToReal(&out);
    RValue_Free(&out);
    return x;
}
inline void Game_SetBuiltinReal(CInstance* self, GameVar v, double x, int32_t index = kGameNoIndex)
{
    if (v == bv_alarm)
        g_CurrentArrayOwner = kGameAlarmOwner;
    const RValue value = RValue_MakeReal(x);
    Variable_SetOnObject(self, Game_VarId(v), index, &value);
}
// The room-wide ones (room, room_width, room_height, room_speed).
inline double Game_RoomReal(CInstance* self, GameVar v)
{
    RValue out = RValue_MakeUndefined();
    Variable_GetBuiltin(self, Game_VarId(v), kGameNoIndex, &out);
    const double x = RValue_ToReal(&out);
    RValue_Free(&out);
    return x;
}
// view_enabled and the other slot writes that are not the instance's own.
inline void Game_SetRoomReal(CInstance* self, GameVar v, double x)
{
    RValue value = RValue_MakeReal(x);
    BuiltinVar_SetBySlot(self, Game_VarId(v), kGameNoIndex, &value);
}

// ---- Other instances and objects ------------------------------------------------------------------

// Reads a variable of a target (InstanceTarget numbering: -1 self, -2 other, -3 all, an object
// index, an instance id); a run-time error when nothing can be read.
inline double Game_TargetReal(int32_t target, GameVar v, int32_t index = kGameNoIndex)
{
    RValue out = RValue_MakeUndefined();
    if (!Variable_GetFromTargetChecked(target, Game_VarId(v), index, &out, false, false))
        Variable_ReportTargetReadFailure(target, Game_VarId(v), index);
    const double x = RValue_ToReal(&out);
    RValue_Free(&out);
    return x;
}
inline void Game_SetTargetReal(int32_t target, GameVar v, double x, int32_t index = kGameNoIndex)
{
    const RValue value = RValue_MakeReal(x);
    Variable_SetSlotOnTarget(target, Game_VarId(v), index, &value);
}

// ---- Calls ---------------------------------------------------------------------------------------

// A used call result is released and reset to undefined.
inline void Game_Release(RValue& result)
{
    RValue_Free(&result);
    result = RValue_MakeUndefined();
}

// One argument of a built-in call, made in a temporary of the frame.
struct GameArg
{
    enum Kind
    {
        Real,
        Text,
        Value
    } kind;
    double real = 0.0;
    const char* text = nullptr;
    const RValue* value = nullptr;
    GameArg(double x) : kind(Real), real(x) {}
    GameArg(int x) : kind(Real), real(x) {}
    GameArg(const char* t) : kind(Text), text(t) {}
    GameArg(const RValue* v) : kind(Value), value(v) {}
};

// Calls a built-in by the index bound at start-up; the result lands in the frame's result
// temporary, which the caller uses and then releases (Game_Release).
template <int32_t kTemporaries>
RValue& Game_Call(CGameFrame<kTemporaries>& frame, CInstance* self, CInstance* other, GameBuiltin fn,
                  std::initializer_list<GameArg> args)
{
    static_assert(kTemporaries >= 2, "a call needs argument temporaries");
    RValue* pointers[kTemporaries - 1];
    int32_t n = 0;
    for (const GameArg& arg : args) {
        RValue& temporary = frame.Temporary(1 + n);
        switch (arg.kind) {
        case GameArg::Real:
            RValue_Free(&temporary);
            temporary = RValue_MakeReal(arg.real);
            break;
        case GameArg::Text:
            RValue_Free(&temporary);
            RValue_SetString(&temporary, arg.text);
            break;
        case GameArg::Value:
            if ((temporary.kind & kRValueKindMask) == VALUE_UNSET)
                temporary = RValue_MakeUndefined();
            temporary.Assign(*arg.value);
            break;
        }
        pointers[n++] = &temporary;
    }
    VM_CallBuiltinByIndex(self, other, &frame.Result(), n, Game_BuiltinRef(fn)->id, pointers);
    return frame.Result();
}

template <int32_t kTemporaries>
double Game_CallReal(CGameFrame<kTemporaries>& frame, CInstance* self, CInstance* other, GameBuiltin fn,
                     std::initializer_list<GameArg> args)
{
    const double x = RValue_ToReal(&Game_Call(frame, self, other, fn, args));
    Game_Release(frame.Result());
    return x;
}

// ---- With-blocks ---------------------------------------------------------------------------------

// Runs `body(self, other)` for every instance `target` names, self and other switched as a
// with-block does; restored however the block ends.
template <typename Body>
void Game_With(CInstance* self, CInstance* other, double target, Body&& body)
{
    WithIterator iterator{};
    WithBlockGuard guard(&iterator, &self, &other);
    const RValue targetValue = RValue_MakeReal(target);
    if (VM_WithBegin(&iterator, &self, &other, &targetValue) > 0) {
        do
            body(self, other);
        while (VM_WithNext(&iterator, &self, nullptr));
    }
}

// ---- Pre-create events ---------------------------------------------------------------------------

// Every object's pre-create event is one statement: the parent's pre-create event.
#define GAME_PRE_CREATE_EVENT(object)                                                                                  \
    RValue* kzl_Object_##object##_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)    \
    {                                                                                                                  \
        CGameFrame<1> frame(self, "kzl_Object_" #object "_PreCreate_0", 1);                                            \
        frame.Line(1);                                                                                                 \
        Event_CallInherited(self, other);                                                                              \
        return result;                                                                                                 \
    }
