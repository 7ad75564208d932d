// The camera object (the view, the window and its two keys, the shake and the day tint of the
// background) and the ghost recorder's F2 switch, with their pre-create events.
#include "Game_Events.h"

#include <cstdint>

#include "Code/RValue_Compare.h"
#include "Function/Function_Math.h"
#include "Game_Frame.h"
#include "Game_Support.h"
#include "Object/Object_Events.h"
#include "Instance/Instance_Commands.h"

namespace {

// Keeps a call's result in a temporary of the frame and releases the result.
void KeepResult(RValue& temporary, RValue& result)
{
    RValue_Free(&temporary);
    temporary = RValue_MakeUndefined();
    temporary.Assign(result);
    Game_Release(result);
}

} // namespace

#define GAME_SIGNATURE(name) RValue* name(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)

// ---- obj_camera --------------------------------------------------------------------------------

// View 0 shows 640 x 360 of the room, following the camera object, in a 1280 x 720 window.
GAME_SIGNATURE(kzl_Object_obj_camera_Create_0)
{
    CGameFrame<11> frame(self, "kzl_Object_obj_camera_Create_0", 1);
    frame.Line(1);
    Game_Call(frame, self, other, fn_camera_create_view, {0, 0, 640, 360, 0, obj_camera, 32, 32, 1920, 1080});
    Game_SetOwn(self, v_camera, frame.Result());
    Game_Release(frame.Result());
    frame.Line(2);
    Game_Call(frame, self, other, fn_view_set_camera, {0, Game_Own(self, v_camera)});
    Game_Release(frame.Result());
    frame.Line(3);
    Game_SetRoomReal(self, bv_view_enabled, 1.0);
    frame.Line(4);
    Game_Call(frame, self, other, fn_view_set_visible, {0, 1});
    Game_Release(frame.Result());
    frame.Line(5);
    Game_Call(frame, self, other, fn_window_set_size, {1280, 720});
    Game_Release(frame.Result());
    frame.Line(6);
    Game_SetOwnReal(self, v_win, 720.0);
    return result;
}

// The view shakes by up to a degree either way while a screen-shake object exists.
GAME_SIGNATURE(kzl_Object_obj_camera_Step_0)
{
    CGameFrame<3> frame(self, "kzl_Object_obj_camera_Step_0", 1);
    frame.Line(1);
    if (Instance_Exists(self, other, obj_screenshake)) {
        frame.Line(2);
        const double angle = Random_RealScaled(2.0) - 1.0;
        Game_Call(frame, self, other, fn_camera_set_view_angle, {Game_Own(self, v_camera), angle});
        Game_Release(frame.Result());
    } else {
        frame.Line(4);
        Game_Call(frame, self, other, fn_camera_set_view_angle, {Game_Own(self, v_camera), 0});
        Game_Release(frame.Result());
    }
    return result;
}

// The background layer's colour: aqua by day, blue by night.
GAME_SIGNATURE(kzl_Object_obj_camera_Draw_0)
{
    CGameFrame<5> frame(self, "kzl_Object_obj_camera_Draw_0", 1);
    RValue* day = Game_Global(v_day);
    RValue& layer = frame.Temporary(3);
    RValue& background = frame.Temporary(4);
    frame.Line(1);
    KeepResult(layer, Game_Call(frame, self, other, fn_layer_get_id, {"Background"}));
    frame.Line(2);
    KeepResult(background, Game_Call(frame, self, other, fn_layer_background_get_id, {&layer}));
    frame.Line(3);
    if (RValue_ToBool(day)) {
        frame.Line(4);
        Game_Call(frame, self, other, fn_layer_background_blend, {&background, 16776960});
        Game_Release(frame.Result());
    } else {
        frame.Line(6);
        Game_Call(frame, self, other, fn_layer_background_blend, {&background, 16711680});
        Game_Release(frame.Result());
    }
    return result;
}

// Escape ends the game.
GAME_SIGNATURE(kzl_Object_obj_camera_KeyPress_27)
{
    CGameFrame<1> frame(self, "kzl_Object_obj_camera_KeyPress_27", 1);
    (void)other;
    frame.Line(1);
    Game_EndDirect(0, nullptr);
    return result;
}

// F4: a 1920 x 1080 window at the screen's corner, or back to 1280 x 720 placed for a centred
// 1920 x 1080 screen.
GAME_SIGNATURE(kzl_Object_obj_camera_KeyPress_115)
{
    CGameFrame<3> frame(self, "kzl_Object_obj_camera_KeyPress_115", 1);
    frame.Line(1);
    const RValue windowHeight = RValue_MakeReal(720.0);
    if (RValue_Compare(Game_Own(self, v_win), &windowHeight, g_MathEpsilon, true) == 0) {
        frame.Line(2);
        Game_Call(frame, self, other, fn_window_set_size, {1920, 1080});
        Game_Release(frame.Result());
        frame.Line(3);
        Game_Call(frame, self, other, fn_window_set_position, {0, 0});
        Game_Release(frame.Result());
        frame.Line(4);
        Game_SetOwnReal(self, v_win, 1080.0);
    } else {
        frame.Line(6);
        Game_Call(frame, self, other, fn_window_set_size, {1280, 720});
        Game_Release(frame.Result());
        frame.Line(7);
        Game_Call(frame, self, other, fn_window_center, {});
        Game_Release(frame.Result());
        frame.Line(8);
        Game_Call(frame, self, other, fn_window_set_position,
                  {960.0 - Game_RoomReal(self, bv_room_width), 540.0 - Game_RoomReal(self, bv_room_height)});
        Game_Release(frame.Result());
        frame.Line(9);
        Game_SetOwnReal(self, v_win, 720.0);
    }
    return result;
}

GAME_PRE_CREATE_EVENT(obj_camera)

// ---- o_record ------------------------------------------------------------------------------------

GAME_SIGNATURE(kzl_Object_o_record_Create_0)
{
    CGameFrame<2> frame(self, "kzl_Object_o_record_Create_0", 1);
    frame.Line(1);
    Game_SetOwnReal(self, v_ghostRecord, 0.0);
    frame.Line(2);
    Game_SetOwnReal(self, v_ghostRecordFrames, 0.0);
    frame.Line(3);
    Game_Call(frame, self, other, fn_ds_list_create, {});
    Game_SetOwn(self, v_ghostRecordList, frame.Result());
    Game_Release(frame.Result());
    return result;
}

// F2 flips the recording switch; switching off wraps the list in a new map under "root".
GAME_SIGNATURE(kzl_Object_o_record_Step_0)
{
    CGameFrame<5> frame(self, "kzl_Object_o_record_Step_0", 1);
    RValue& map = frame.Temporary(4);
    frame.Line(1);
    const bool pressed = RValue_ToBool(&Game_Call(frame, self, other, fn_keyboard_check_pressed, {113}));
    Game_Release(frame.Result());
    if (!pressed)
        return result;
    frame.Line(3);
    Game_SetOwnReal(self, v_ghostRecord, RValue_ToBool(Game_Own(self, v_ghostRecord)) ? 0.0 : 1.0);
    frame.Line(4);
    if (RValue_ToBool(Game_Own(self, v_ghostRecord)))
        return result;
    const bool listExists = RValue_ToBool(
        &Game_Call(frame, self, other, fn_ds_exists, {Game_Own(self, v_ghostRecordList), 2}));
    Game_Release(frame.Result());
    if (listExists) {
        frame.Line(6);
        KeepResult(map, Game_Call(frame, self, other, fn_ds_map_create, {}));
        frame.Line(7);
        Game_Call(frame, self, other, fn_ds_map_add_list, {&map, "root", Game_Own(self, v_ghostRecordList)});
        Game_Release(frame.Result());
    }
    return result;
}

// The list goes with the instance.
GAME_SIGNATURE(kzl_Object_o_record_CleanUp_0)
{
    CGameFrame<3> frame(self, "kzl_Object_o_record_CleanUp_0", 1);
    frame.Line(1);
    const bool listExists = RValue_ToBool(
        &Game_Call(frame, self, other, fn_ds_exists, {Game_Own(self, v_ghostRecordList), 2}));
    Game_Release(frame.Result());
    if (listExists) {
        frame.Line(2);
        Game_Call(frame, self, other, fn_ds_list_destroy, {Game_Own(self, v_ghostRecordList)});
        Game_Release(frame.Result());
    }
    return result;
}

GAME_PRE_CREATE_EVENT(o_record)
