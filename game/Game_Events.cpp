// The compiled game's events. Each runs its statements inside a CGameFrame: the array owner,
// its stack-trace record and its temporaries, released again on every exit. The statements of
// each event arrive with the game's objects; until then every body is its frame alone, and the
// pre-create events' one statement (performing the parent's pre-create event) waits for the
// event dispatcher's Event_CallInherited.
#include "Game_Events.h"

#include "Game_Frame.h"
#include "Game_Support.h"

// Each use expands to a complete function definition, so the list below needs no semicolons. The
// parameter list has to match Game_Events.h exactly: with a different one, C++ would define a
// separate overload and leave the declared function undefined at link time. #name turns the same
// token into the trace record's name, so the two can't drift apart. argc and args stay unnamed and
// other is cast to void because the body reads none of them, and result goes back untouched.
#define GAME_EVENT(name)                                                                           \
    RValue* name(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)             \
    {                                                                                              \
        CGameFrame<kGameFrameTemporaries> frame(self, #name, 1);                                   \
        (void)other;                                                                               \
        return result;                                                                             \
    }

// Running one of these has little effect: g_CurrentArrayOwner becomes self and stays so
// afterwards, since the frame's destructor unlinks the trace record but doesn't put the earlier
// owner back. Of the four temporaries, number 0 is undefined and 1 to 3 are unset; none holds a
// string, array, struct or method, so nothing is freed on exit. A name may be listed only once and
// must have no other body in the program. To give an event real statements elsewhere, take its
// line out of this list, or the link fails on two definitions.
GAME_EVENT(kzl_Object_obj_Item_Create_0)
GAME_EVENT(kzl_Object_obj_Item_Step_0)
GAME_EVENT(kzl_Object_obj_Item_PreCreate_0)
GAME_EVENT(kzl_Object_obj_muln_duzere_Create_0)
GAME_EVENT(kzl_Object_obj_muln_duzere_Step_0)
GAME_EVENT(kzl_Object_obj_muln_duzere_Draw_0)
GAME_EVENT(kzl_Object_obj_muln_duzere_PreCreate_0)
GAME_EVENT(kzl_Object_obj_bubble_Create_0)
GAME_EVENT(kzl_Object_obj_bubble_Step_0)
GAME_EVENT(kzl_Object_obj_bubble_PreCreate_0)
GAME_EVENT(kzl_Object_obj_hut_Step_0)
GAME_EVENT(kzl_Object_obj_hut_PreCreate_0)
GAME_EVENT(kzl_Object_obj_sun_Create_0)
GAME_EVENT(kzl_Object_obj_sun_Step_0)
GAME_EVENT(kzl_Object_obj_sun_Mouse_4)
GAME_EVENT(kzl_Object_obj_sun_Draw_0)
GAME_EVENT(kzl_Object_obj_sun_PreCreate_0)
GAME_EVENT(kzl_Object_obj_vul_Step_0)
GAME_EVENT(kzl_Object_obj_vul_PreCreate_0)
GAME_EVENT(kzl_Object_obj_saver_Create_0)
GAME_EVENT(kzl_Object_obj_saver_PreCreate_0)
GAME_EVENT(kzl_Object_obj_screenshake_PreCreate_0)
GAME_EVENT(kzl_Object_obj_pain_PreCreate_0)
GAME_EVENT(kzl_Object_obj_loader_Create_0)
GAME_EVENT(kzl_Object_obj_loader_PreCreate_0)
GAME_EVENT(kzl_Object_obj_hazzard_Step_0)
GAME_EVENT(kzl_Object_obj_hazzard_PreCreate_0)
GAME_EVENT(kzl_Object_obj_totem_Step_0)
GAME_EVENT(kzl_Object_obj_totem_PreCreate_0)
GAME_EVENT(kzl_Object_obj_people_PreCreate_0)
GAME_EVENT(kzl_Object_obj_connector_Create_0)
GAME_EVENT(kzl_Object_obj_connector_Step_0)
GAME_EVENT(kzl_Object_obj_connector_PreCreate_0)
GAME_EVENT(kzl_Object_obj_tree_Step_0)
GAME_EVENT(kzl_Object_obj_tree_PreCreate_0)
GAME_EVENT(kzl_Object_obj_cloud_Create_0)
GAME_EVENT(kzl_Object_obj_cloud_Step_0)
GAME_EVENT(kzl_Object_obj_cloud_Other_0)
GAME_EVENT(kzl_Object_obj_cloud_PreCreate_0)
GAME_EVENT(kzl_Object_obj_egg_Step_0)
GAME_EVENT(kzl_Object_obj_egg_PreCreate_0)
GAME_EVENT(kzl_Object_obj_gameManager_Create_0)
GAME_EVENT(kzl_Object_obj_gameManager_Alarm_0)
GAME_EVENT(kzl_Object_obj_gameManager_Alarm_1)
GAME_EVENT(kzl_Object_obj_gameManager_Alarm_2)
GAME_EVENT(kzl_Object_obj_gameManager_Alarm_3)
GAME_EVENT(kzl_Object_obj_gameManager_Step_0)
GAME_EVENT(kzl_Object_obj_gameManager_Draw_64)
GAME_EVENT(kzl_Object_obj_gameManager_Draw_0)
GAME_EVENT(kzl_Object_obj_gameManager_KeyPress_82)
GAME_EVENT(kzl_Object_obj_gameManager_PreCreate_0)
GAME_EVENT(kzl_Object_obj_fish_Step_0)
GAME_EVENT(kzl_Object_obj_fish_PreCreate_0)
GAME_EVENT(kzl_Object_obj_pelvara_Create_0)
GAME_EVENT(kzl_Object_obj_pelvara_Alarm_0)
GAME_EVENT(kzl_Object_obj_pelvara_Step_0)
GAME_EVENT(kzl_Object_obj_pelvara_Collision_obj_hazzard)
GAME_EVENT(kzl_Object_obj_pelvara_Collision_obj_egg)
GAME_EVENT(kzl_Object_obj_pelvara_Collision_obj_Item)
GAME_EVENT(kzl_Object_obj_pelvara_Draw_0)
GAME_EVENT(kzl_Object_obj_pelvara_PreCreate_0)
