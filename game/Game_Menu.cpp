// The menu room and the screens that frame play: the room's creation code (its music), the sea,
// wave and diving ground, the menu spawner that assembles the scene over its first seconds, the
// play and exit buttons, the title and subtitle, the tutorial overlay and its hint, the game-over
// object, and the pre-create events of all of them.
#include "Game_Events.h"

#include <cstdint>

#include "Code/RValue_Compare.h"
#include "Code/RValue_Operators.h"
#include "Function/Function_Math.h"
#include "Game_Frame.h"
#include "Game_Support.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"
#include "Instance/Instance_Sprite.h"
#include "Sprite/Sprite_Main.h"

namespace {

// Comparisons of numbers as the value layer makes them: closer than the maths epsilon is equal.
int32_t CompareReals(double lhs, double rhs)
{
    const RValue left = RValue_MakeReal(lhs);
    const RValue right = RValue_MakeReal(rhs);
    return RValue_Compare(&left, &right, g_MathEpsilon, true);
}
bool Greater(double lhs, double rhs) { return CompareReals(lhs, rhs) == 1; }
bool GreaterEqual(double lhs, double rhs)
{
    const int32_t c = CompareReals(lhs, rhs);
    return c == 1 || c == 0;
}
bool LessEqual(double lhs, double rhs)
{
    const int32_t c = CompareReals(lhs, rhs);
    return c == -1 || c == 0;
}
bool Equal(double lhs, double rhs) { return CompareReals(lhs, rhs) == 0; }

bool OwnTrue(CInstance* self, GameVar v) { return RValue_ToBool(Game_Own(self, v)); }

// An event without statements only takes self as the array owner.
void EmptyEvent(CInstance* self) { g_CurrentArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self)); }

// The pre-create event of every object: the parent's pre-create event.
// The play and exit buttons share their statements: hidden with their alarm set, shown when it
// fires, rising to a third of the room's height once shown, and swelling while hovered.
template <int32_t N>
void ButtonCreate(CGameFrame<N>& frame, CInstance* self, int32_t line)
{
    frame.Line(line);
    Game_SetOwnReal(self, v_on, 0.0);
    frame.Line(line + 1);
    Game_SetBuiltinReal(self, bv_alarm, 320.0, 0);
    frame.Line(line + 2);
    Game_SetOwnReal(self, v_in, 0.0);
}

template <int32_t N>
void ButtonStep(CGameFrame<N>& frame, CInstance* self, int32_t line)
{
    frame.Line(line);
    if (OwnTrue(self, v_on) && Greater(Game_BuiltinReal(self, bv_y), Game_RoomReal(self, bv_room_height) / 3.0)) {
        frame.Line(line + 1);
        Game_SetBuiltinReal(self, bv_y, Game_BuiltinReal(self, bv_y) - 2.0);
    } else if (LessEqual(Game_BuiltinReal(self, bv_y), Game_RoomReal(self, bv_room_height) / 3.0)) {
        frame.Line(line + 3);
        Game_SetBuiltinReal(self, bv_y, Game_RoomReal(self, bv_room_height) / 3.0);
    }
    frame.Line(line + 5);
    if (OwnTrue(self, v_in)) {
        frame.Line(line + 6);
        Game_SetBuiltinReal(self, bv_image_xscale, Game_BuiltinReal(self, bv_image_xscale) + 0.01);
        frame.Line(line + 7);
        Game_SetBuiltinReal(self, bv_image_yscale, Game_BuiltinReal(self, bv_image_yscale) + 0.01);
        frame.Line(line + 8);
        if (GreaterEqual(Game_BuiltinReal(self, bv_image_xscale), 1.3)) {
            frame.Line(line + 9);
            Game_SetBuiltinReal(self, bv_image_xscale, 1.3);
            frame.Line(line + 10);
            Game_SetBuiltinReal(self, bv_image_yscale, 1.3);
        }
    } else {
        frame.Line(line + 14);
        Game_SetBuiltinReal(self, bv_image_xscale, Game_BuiltinReal(self, bv_image_xscale) - 0.01);
        frame.Line(line + 15);
        Game_SetBuiltinReal(self, bv_image_yscale, Game_BuiltinReal(self, bv_image_yscale) - 0.01);
        frame.Line(line + 16);
        if (LessEqual(Game_BuiltinReal(self, bv_image_xscale), 1.0)) {
            frame.Line(line + 17);
            Game_SetBuiltinReal(self, bv_image_xscale, 1.0);
            frame.Line(line + 18);
            Game_SetBuiltinReal(self, bv_image_yscale, 1.0);
        }
    }
}

template <int32_t N>
void ButtonDraw(CGameFrame<N>& frame, CInstance* self, int32_t line)
{
    frame.Line(line);
    if (OwnTrue(self, v_on)) {
        frame.Line(line + 1);
        Instance_DrawSelf(self);
    }
}

// The title and the subtitle slide left to the centre line and stay there.
template <int32_t N>
void SlideToCentre(CGameFrame<N>& frame, CInstance* self, int32_t line)
{
    frame.Line(line);
    if (Greater(Game_BuiltinReal(self, bv_x), Game_RoomReal(self, bv_room_width) / 2.0)) {
        frame.Line(line + 1);
        Game_SetBuiltinReal(self, bv_x, Game_BuiltinReal(self, bv_x) - 3.0);
    } else {
        frame.Line(line + 3);
        Game_SetBuiltinReal(self, bv_x, Game_RoomReal(self, bv_room_width) / 2.0);
    }
}

} // namespace

#define GAME_SIGNATURE(name) RValue* name(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)

// ---- rm_menu ---------------------------------------------------------------------------------

// The menu's music, looping at priority 1, in place of anything still playing.
GAME_SIGNATURE(kzl_Room_rm_menu_Create)
{
    CGameFrame<4> frame(self, "kzl_Room_rm_menu_Create", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_audio_stop_all, {});
    Game_Release(frame.Result());
    frame.Line(2);
    Game_Call(frame, self, other, fn_audio_play_sound, {0, 1, 1});
    Game_Release(frame.Result());
    return result;
}

// ---- obj_sea, obj_wave, obj_diver_sea ----------------------------------------------------------

GAME_SIGNATURE(kzl_Object_obj_sea_Create_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_sea_Create_0", 1);
    (void)other;
    frame.Line(1);
    Game_SetBuiltinReal(self, bv_image_alpha, 0.7);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_sea_Step_0)
{
    (void)other;
    EmptyEvent(self);
    return result;
}

GAME_PRE_CREATE_EVENT(obj_sea)

GAME_PRE_CREATE_EVENT(obj_wave)

GAME_PRE_CREATE_EVENT(obj_diver_sea)

// ---- obj_spawner_menu --------------------------------------------------------------------------

// The scene around the room's centre: the wave, the menu character and the tutorial overlay at
// once; clouds from step 30, the title at step 120 and the subtitle at step 180.
GAME_SIGNATURE(kzl_Object_obj_spawner_menu_Create_0)
{
    CGameFrame<5> frame(self, "kzl_Object_obj_spawner_menu_Create_0", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_instance_create_layer,
              {Game_RoomReal(self, bv_room_width) / 2.0, Game_RoomReal(self, bv_room_height) / 2.0, "Sea", obj_wave});
    Game_Release(frame.Result());
    frame.Line(2);
    Game_Call(frame, self, other, fn_instance_create_layer,
              {Game_RoomReal(self, bv_room_width) / 2.0, Game_RoomReal(self, bv_room_height) / 2.0 + 25.0, "Instances",
               obj_menu_pelv});
    Game_Release(frame.Result());
    frame.Line(3);
    Game_SetBuiltinReal(self, bv_alarm, 30.0, 0);
    frame.Line(4);
    Game_SetBuiltinReal(self, bv_alarm, 120.0, 1);
    frame.Line(5);
    Game_SetBuiltinReal(self, bv_alarm, 180.0, 2);
    frame.Line(6);
    Game_Call(
        frame, self, other, fn_instance_create_layer,
        {Game_RoomReal(self, bv_room_width) / 2.0, Game_RoomReal(self, bv_room_height) / 2.0, "Clouds", obj_tut_bg});
    Game_Release(frame.Result());
    return result;
}

// At most six clouds: one more at the spawner's x and a random height while there are five or
// fewer; the check repeats every 60 steps.
GAME_SIGNATURE(kzl_Object_obj_spawner_menu_Alarm_0)
{
    CGameFrame<5> frame(self, "kzl_Object_obj_spawner_menu_Alarm_0", 1);
    frame.Line(1);
    if (LessEqual(Instance_NumberDirect(self, other, obj_cloud), 5.0)) {
        frame.Line(2);
        const double height = Random_IntRange64(0, 112);
        Game_Call(frame, self, other, fn_instance_create_layer,
                  {Game_BuiltinReal(self, bv_x), height, "Clouds", obj_cloud});
        Game_Release(frame.Result());
    }
    frame.Line(4);
    Game_SetBuiltinReal(self, bv_alarm, 60.0, 0);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_spawner_menu_Alarm_1)
{
    CGameFrame<5> frame(self, "kzl_Object_obj_spawner_menu_Alarm_1", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_instance_create_layer, {Game_BuiltinReal(self, bv_x), 65, "Text", obj_title});
    Game_Release(frame.Result());
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_spawner_menu_Alarm_2)
{
    CGameFrame<5> frame(self, "kzl_Object_obj_spawner_menu_Alarm_2", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_instance_create_layer, {Game_BuiltinReal(self, bv_x), 85, "Text", obj_subtitle});
    Game_Release(frame.Result());
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_spawner_menu_Step_0)
{
    (void)other;
    EmptyEvent(self);
    return result;
}

GAME_PRE_CREATE_EVENT(obj_spawner_menu)

// ---- obj_exit ----------------------------------------------------------------------------------

GAME_SIGNATURE(kzl_Object_obj_exit_Create_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_exit_Create_0", 1);
    (void)other;
    ButtonCreate(frame, self, 1);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_exit_Alarm_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_exit_Alarm_0", 1);
    (void)other;
    frame.Line(1);
    Game_SetOwnReal(self, v_on, 1.0);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_exit_Step_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_exit_Step_0", 1);
    (void)other;
    ButtonStep(frame, self, 1);
    return result;
}

// A left press on the button ends the game, shown or not.
GAME_SIGNATURE(kzl_Object_obj_exit_Mouse_4)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_exit_Mouse_4", 1);
    (void)other;
    frame.Line(1);
    Game_EndDirect(0, nullptr);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_exit_Mouse_10)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_exit_Mouse_10", 1);
    (void)other;
    frame.Line(1);
    Game_SetOwnReal(self, v_in, 1.0);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_exit_Mouse_11)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_exit_Mouse_11", 1);
    (void)other;
    frame.Line(1);
    Game_SetOwnReal(self, v_in, 0.0);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_exit_Draw_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_exit_Draw_0", 1);
    (void)other;
    ButtonDraw(frame, self, 1);
    return result;
}

GAME_PRE_CREATE_EVENT(obj_exit)

// ---- obj_play ----------------------------------------------------------------------------------

GAME_SIGNATURE(kzl_Object_obj_play_Create_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_play_Create_0", 1);
    (void)other;
    ButtonCreate(frame, self, 1);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_play_Alarm_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_play_Alarm_0", 1);
    (void)other;
    frame.Line(1);
    Game_SetOwnReal(self, v_on, 1.0);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_play_Step_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_play_Step_0", 1);
    (void)other;
    ButtonStep(frame, self, 1);
    return result;
}

// A left press on the button starts the game room, shown or not.
GAME_SIGNATURE(kzl_Object_obj_play_Mouse_4)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_play_Mouse_4", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_room_goto, {1});
    Game_Release(frame.Result());
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_play_Mouse_10)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_play_Mouse_10", 1);
    (void)other;
    frame.Line(1);
    Game_SetOwnReal(self, v_in, 1.0);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_play_Mouse_11)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_play_Mouse_11", 1);
    (void)other;
    frame.Line(1);
    Game_SetOwnReal(self, v_in, 0.0);
    return result;
}

GAME_SIGNATURE(kzl_Object_obj_play_Draw_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_play_Draw_0", 1);
    (void)other;
    ButtonDraw(frame, self, 1);
    return result;
}

GAME_PRE_CREATE_EVENT(obj_play)

// ---- obj_title, obj_subtitle, obj_menu_pelv ---------------------------------------------------

GAME_SIGNATURE(kzl_Object_obj_title_Step_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_title_Step_0", 1);
    (void)other;
    SlideToCentre(frame, self, 1);
    return result;
}

GAME_PRE_CREATE_EVENT(obj_title)

GAME_SIGNATURE(kzl_Object_obj_subtitle_Step_0)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_subtitle_Step_0", 1);
    (void)other;
    SlideToCentre(frame, self, 1);
    return result;
}

GAME_PRE_CREATE_EVENT(obj_subtitle)

GAME_PRE_CREATE_EVENT(obj_menu_pelv)

// ---- obj_tut_bg, obj_tut -------------------------------------------------------------------------

// The overlay holds the room still: everything else waits deactivated while it is shown.
GAME_SIGNATURE(kzl_Object_obj_tut_bg_Create_0)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_tut_bg_Create_0", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_instance_deactivate_all, {1});
    Game_Release(frame.Result());
    return result;
}

// A left press anywhere turns to the second page, then dismisses the overlay.
GAME_SIGNATURE(kzl_Object_obj_tut_bg_Mouse_53)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_tut_bg_Mouse_53", 1);
    frame.Line(1);
    if (Equal(Game_BuiltinReal(self, bv_sprite_index), 12.0)) {
        frame.Line(2);
        Game_SetBuiltinReal(self, bv_sprite_index, 28.0);
    } else {
        frame.Line(4);
        Game_Call(frame, self, other, fn_instance_activate_all, {});
        Game_Release(frame.Result());
        frame.Line(5);
        RValue& target = frame.Temporary(1);
        RValue_Free(&target);
        target = RValue_MakeUndefined();
        Variable_GetFromObject(self, Game_VarId(bv_id), kGameNoIndex, &target, false, false);
        Instance_DestroyDirect(self, other, 1, &target);
    }
    return result;
}

// Escape quits, as the second page says: the camera, which ends the game on Escape elsewhere,
// sleeps with the rest of the room while the overlay is shown.
GAME_SIGNATURE(kzl_Object_obj_tut_bg_KeyPress_27)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_tut_bg_KeyPress_27", 1);
    (void)other;
    frame.Line(1);
    Game_EndDirect(0, nullptr);
    return result;
}

GAME_PRE_CREATE_EVENT(obj_tut_bg)

// The hint goes together with the overlay.
GAME_SIGNATURE(kzl_Object_obj_tut_Step_0)
{
    CGameFrame<2> frame(self, "kzl_Object_obj_tut_Step_0", 1);
    frame.Line(1);
    if (!Instance_Exists(self, other, obj_tut_bg)) {
        frame.Line(2);
        RValue& target = frame.Temporary(1);
        RValue_Free(&target);
        target = RValue_MakeUndefined();
        Variable_GetFromObject(self, Game_VarId(bv_id), kGameNoIndex, &target, false, false);
        Instance_DestroyDirect(self, other, 1, &target);
    }
    return result;
}

GAME_PRE_CREATE_EVENT(obj_tut)

// ---- obj_gameOver --------------------------------------------------------------------------------

// The run's distance, then a play and an exit button that wait and rise as in the menu.
GAME_SIGNATURE(kzl_Object_obj_gameOver_Create_0)
{
    CGameFrame<6> frame(self, "kzl_Object_obj_gameOver_Create_0", 1);
    frame.Line(1);
    RValue& distance = frame.Temporary(5);
    RValue_SubReal(&distance, Game_Global(v_aliveTime), 1.25);
    Game_SetGlobal(v_Distance, distance);
    frame.Line(2);
    Game_Call(frame, self, other, fn_instance_create_layer, {200, 400, "Text", obj_play});
    Game_Release(frame.Result());
    frame.Line(3);
    Game_Call(frame, self, other, fn_instance_create_layer, {400, 400, "Text", obj_exit});
    Game_Release(frame.Result());
    return result;
}

GAME_PRE_CREATE_EVENT(obj_gameOver)
