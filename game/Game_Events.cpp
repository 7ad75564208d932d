// The compiled game's events. Each runs its statements inside a CGameFrame: the array owner,
// its stack-trace record and its temporaries, released again on every exit. The statements of
// each event arrive with the game's objects; until then every body is its frame alone, and the
// pre-create events' one statement (performing the parent's pre-create event) waits for the
// event dispatcher's Event_CallInherited.
#include "Game_Events.h"

#include "Game_Frame.h"
#include "Game_Support.h"

#define GAME_EVENT(name)                                                                           \
    RValue* name(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)             \
    {                                                                                              \
        CGameFrame<kGameFrameTemporaries> frame(self, #name, 1);                                   \
        (void)other;                                                                               \
        return result;                                                                             \
    }

GAME_EVENT(kzl_Room_rm_menu_Create)
GAME_EVENT(kzl_Object_obj_sea_Create_0)
GAME_EVENT(kzl_Object_obj_sea_Step_0)
GAME_EVENT(kzl_Object_obj_sea_PreCreate_0)
GAME_EVENT(kzl_Object_obj_spawner_menu_Create_0)
GAME_EVENT(kzl_Object_obj_spawner_menu_Alarm_0)
GAME_EVENT(kzl_Object_obj_spawner_menu_Alarm_1)
GAME_EVENT(kzl_Object_obj_spawner_menu_Alarm_2)
GAME_EVENT(kzl_Object_obj_spawner_menu_Step_0)
GAME_EVENT(kzl_Object_obj_spawner_menu_PreCreate_0)
GAME_EVENT(kzl_Object_obj_exit_Create_0)
GAME_EVENT(kzl_Object_obj_exit_Alarm_0)
GAME_EVENT(kzl_Object_obj_exit_Step_0)
GAME_EVENT(kzl_Object_obj_exit_Mouse_4)
GAME_EVENT(kzl_Object_obj_exit_Mouse_10)
GAME_EVENT(kzl_Object_obj_exit_Mouse_11)
GAME_EVENT(kzl_Object_obj_exit_Draw_0)
GAME_EVENT(kzl_Object_obj_exit_PreCreate_0)
GAME_EVENT(kzl_Object_obj_diver_sea_PreCreate_0)
GAME_EVENT(kzl_Object_obj_wave_PreCreate_0)
GAME_EVENT(kzl_Object_obj_camera_Create_0)
GAME_EVENT(kzl_Object_obj_camera_Step_0)
GAME_EVENT(kzl_Object_obj_camera_Draw_0)
GAME_EVENT(kzl_Object_obj_camera_KeyPress_27)
GAME_EVENT(kzl_Object_obj_camera_KeyPress_115)
GAME_EVENT(kzl_Object_obj_camera_PreCreate_0)
GAME_EVENT(kzl_Object_obj_tut_Step_0)
GAME_EVENT(kzl_Object_obj_tut_PreCreate_0)
GAME_EVENT(kzl_Object_o_record_Create_0)
GAME_EVENT(kzl_Object_o_record_Step_0)
GAME_EVENT(kzl_Object_o_record_CleanUp_0)
GAME_EVENT(kzl_Object_o_record_PreCreate_0)
GAME_EVENT(kzl_Object_obj_play_Create_0)
GAME_EVENT(kzl_Object_obj_play_Alarm_0)
GAME_EVENT(kzl_Object_obj_play_Step_0)
GAME_EVENT(kzl_Object_obj_play_Mouse_4)
GAME_EVENT(kzl_Object_obj_play_Mouse_10)
GAME_EVENT(kzl_Object_obj_play_Mouse_11)
GAME_EVENT(kzl_Object_obj_play_Draw_0)
GAME_EVENT(kzl_Object_obj_play_PreCreate_0)
GAME_EVENT(kzl_Object_obj_subtitle_Step_0)
GAME_EVENT(kzl_Object_obj_subtitle_PreCreate_0)
GAME_EVENT(kzl_Object_obj_menu_pelv_PreCreate_0)
GAME_EVENT(kzl_Object_obj_gameOver_Create_0)
GAME_EVENT(kzl_Object_obj_gameOver_PreCreate_0)
GAME_EVENT(kzl_Object_obj_tut_bg_Create_0)
GAME_EVENT(kzl_Object_obj_tut_bg_Mouse_53)
GAME_EVENT(kzl_Object_obj_tut_bg_PreCreate_0)
GAME_EVENT(kzl_Object_obj_title_Step_0)
GAME_EVENT(kzl_Object_obj_title_PreCreate_0)
