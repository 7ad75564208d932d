/*
 * Declares the entry points through which the game's objects and its menu room react to creation,
 * steps, alarms, input, collisions and drawing. Events of one object hand state to each other
 * through variables on self, through alarms that one event sets and another answers, and through
 * globals. A Create event therefore has to run before the Step, Draw, key or CleanUp events that
 * read what it stored. The end of each name gives the event's kind and number, as in KeyPress_27
 * for Escape and KeyPress_115 for F4.
 */
#pragma once
// The compiled game's functions: 110 object events and the creation code of the room rm_menu.
// Every function has the shape (self, other, result, argc, args) and returns the result
// pointer unused by the engine; see game/Game_Frame.h for what each does on entry and exit.
// They live by area: Game_Menu.cpp (menu room, buttons, screens), Game_Camera.cpp (camera,
// window, recorder), Game_World.cpp (items, hazards, eggs, scenery, progress file) and
// Game_Play.cpp (game manager, player).

#include "Code/Object.h"

// Stops all sounds before starting sound 0. The order matters: the other way round, the stop would
// silence the music just started, and with no stop at all a return to the menu could lay a second
// loop over the first.
RValue* kzl_Room_rm_menu_Create(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Sets image_alpha to 0.7 once. Step leaves it alone, so the value lasts until other code changes
// it.
RValue* kzl_Object_obj_sea_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Takes self as the array owner and does nothing else. It builds no CGameFrame, so it adds no
// entry to the stack trace.
RValue* kzl_Object_obj_sea_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_sea_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Creates the tutorial overlay last because the overlay's own Create event deactivates every other
// instance. The wave and the menu character must exist by then to be held still. The spawner is
// put to sleep too, so its alarms of 30, 120 and 180 steps count down only once the overlay has
// been dismissed.
RValue* kzl_Object_obj_spawner_menu_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                             RValue** args);
// Sets its alarm again outside the cloud count test. An alarm fires once per setting, so this
// keeps the check going even while six clouds exist, and a place that becomes free is filled at a
// later check.
RValue* kzl_Object_obj_spawner_menu_Alarm_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                            RValue** args);
// Doesn't set its alarm again, so the spawner makes a single title. It appears at the spawner's x,
// from where the title's Step event takes over.
RValue* kzl_Object_obj_spawner_menu_Alarm_1(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                            RValue** args);
// Runs 60 steps after the title's alarm (180 against 120) and places the subtitle 20 pixels lower,
// at y 85 against 65.
RValue* kzl_Object_obj_spawner_menu_Alarm_2(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                            RValue** args);
RValue* kzl_Object_obj_spawner_menu_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
RValue* kzl_Object_obj_spawner_menu_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                                RValue** args);
// Clears v_on and v_in and sets alarm 0 to 320 steps. Step and Draw read both flags, so they need
// values before the first step.
RValue* kzl_Object_obj_exit_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Sets v_on, which lets Draw show the button and Step begin the rise.
RValue* kzl_Object_obj_exit_Alarm_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Moves the button up 2 pixels a step while v_on is set, then pins it at a third of the room's
// height. With a room height of 360 the target is 120: a button at y 121 goes to 119, and the next
// step puts it back to exactly 120. The pinning doesn't depend on v_on, so a button that starts
// above the target is moved down to it even while hidden.
RValue* kzl_Object_obj_exit_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_exit_Mouse_4(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Only sets the v_in flag; the growth itself happens in Step.
RValue* kzl_Object_obj_exit_Mouse_10(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Clears v_in, after which Step shrinks the button gradually instead of snapping it back to normal
// size.
RValue* kzl_Object_obj_exit_Mouse_11(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Having a Draw event replaces the engine's default drawing, so the sprite appears only through
// the explicit Instance_DrawSelf call, which is skipped while v_on is 0.
RValue* kzl_Object_obj_exit_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_exit_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_diver_sea_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                             RValue** args);
RValue* kzl_Object_obj_Item_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_Item_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_Item_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_muln_duzere_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                            RValue** args);
RValue* kzl_Object_obj_muln_duzere_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
RValue* kzl_Object_obj_muln_duzere_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
RValue* kzl_Object_obj_muln_duzere_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                               RValue** args);
RValue* kzl_Object_obj_wave_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Stores the new camera's handle in v_camera before binding it to view 0, and Step later uses the
// same handle. The 1280 x 720 window shows the 640 x 360 view at twice its size. v_win records the
// window height, 720, which the F4 handler reads to tell which size is current.
RValue* kzl_Object_obj_camera_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Subtracts 1 from a random number scaled to 2, so a draw of 1.5 gives an angle of 0.5 degrees.
// The angle is set outright, not added to the last one, so the tilt can't build up. The other
// branch writes 0 on each step; without it the view would keep its last tilt after the shake ends.
RValue* kzl_Object_obj_camera_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Looks up the layer by name, then the background element on it, since the blend call takes the
// element's id. Both ids are kept in frame temporaries because the shared call result is released
// and reused. Colours are stored blue, green, red: 16776960 is 0xFFFF00, full blue and green,
// hence aqua, and 16711680 is 0xFF0000, blue alone.
RValue* kzl_Object_obj_camera_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_camera_KeyPress_27(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
// Uses v_win as the switch: 720 means the small window, anything else goes back to it. Each branch
// writes the new height last so the next press takes the other path. On the way back, the explicit
// position replaces the one from window_center. A 640 x 360 room gives 960 - 640 = 320 and 540 -
// 360 = 180, the centred corner of a 1280 x 720 window on a 1920 x 1080 screen; another room size
// shifts it.
RValue* kzl_Object_obj_camera_KeyPress_115(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
RValue* kzl_Object_obj_camera_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
RValue* kzl_Object_obj_bubble_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_bubble_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_bubble_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
// Checks on each step whether the overlay still exists and, once it's gone, reads its own id into
// a temporary and destroys itself. If no overlay exists at its first step, the hint disappears
// right then.
RValue* kzl_Object_obj_tut_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_tut_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_hut_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_hut_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Creates the list whose handle Step and CleanUp later pass to ds_exists, so it must run before
// either of them.
RValue* kzl_Object_o_record_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Tests for a fresh press, not a held key, which would flip the switch on every step. The first
// press takes v_ghostRecord from 0 to 1 and returns; the second takes it back to 0 and goes on to
// the list.
RValue* kzl_Object_o_record_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// The engine doesn't free data structures along with an instance, so the list is destroyed here.
// The existence test comes first because destroying a list that is already gone is a run-time
// error.
RValue* kzl_Object_o_record_CleanUp_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_o_record_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_sun_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_sun_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_sun_Mouse_4(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_sun_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_sun_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_vul_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_vul_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_saver_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_saver_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                         RValue** args);
RValue* kzl_Object_obj_screenshake_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                               RValue** args);
RValue* kzl_Object_obj_pain_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_loader_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_loader_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
// Runs the same shared routine as the exit button, so two buttons created together also appear
// together, 320 steps later.
RValue* kzl_Object_obj_play_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_play_Alarm_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Besides the rise, adds 0.01 to both scales per step while v_in is set, so growing from 1.0 to
// the limit of 1.3 takes about 30 steps, and shrinking back takes as long. Only the horizontal
// scale is tested, and both are then set to the limit, which keeps the two equal.
RValue* kzl_Object_obj_play_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Goes to the room by its index, 1, so the order of rooms in the game's data must keep the play
// room there.
RValue* kzl_Object_obj_play_Mouse_4(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_play_Mouse_10(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_play_Mouse_11(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_play_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_play_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_hazzard_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_hazzard_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
RValue* kzl_Object_obj_totem_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_totem_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                         RValue** args);
RValue* kzl_Object_obj_people_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
RValue* kzl_Object_obj_connector_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
RValue* kzl_Object_obj_connector_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_connector_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                             RValue** args);
RValue* kzl_Object_obj_tree_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_tree_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Moves left 3 pixels a step until x is no longer right of the centre, then sets it to the centre
// exactly. In a room 640 wide, x 322 goes to 319 and the next step corrects it to 320.
RValue* kzl_Object_obj_subtitle_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_subtitle_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                            RValue** args);
RValue* kzl_Object_obj_cloud_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_cloud_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_cloud_Other_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_cloud_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                         RValue** args);
RValue* kzl_Object_obj_menu_pelv_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                             RValue** args);
// Stores the run's distance, worked out from the global v_aliveTime, in the global v_Distance
// before creating the buttons. Each button runs its own Create event, so both wait 320 steps
// before they show.
RValue* kzl_Object_obj_gameOver_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                         RValue** args);
RValue* kzl_Object_obj_gameOver_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                            RValue** args);
// Passes 1 so that the overlay itself stays active. Otherwise no instance would be left awake to
// take the click that wakes the room again.
RValue* kzl_Object_obj_tut_bg_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// Treats sprite 12 as the first page and any other sprite as the last. Dismissing reactivates the
// room before the overlay destroys itself; if it were destroyed without that call, the sleeping
// instances would stay deactivated.
RValue* kzl_Object_obj_tut_bg_Mouse_53(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_tut_bg_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
RValue* kzl_Object_obj_tut_bg_KeyPress_27(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
RValue* kzl_Object_obj_egg_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_egg_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_gameManager_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                            RValue** args);
RValue* kzl_Object_obj_gameManager_Alarm_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
RValue* kzl_Object_obj_gameManager_Alarm_1(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
RValue* kzl_Object_obj_gameManager_Alarm_2(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
RValue* kzl_Object_obj_gameManager_Alarm_3(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
RValue* kzl_Object_obj_gameManager_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
RValue* kzl_Object_obj_gameManager_Draw_64(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
RValue* kzl_Object_obj_gameManager_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                          RValue** args);
RValue* kzl_Object_obj_gameManager_KeyPress_82(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                               RValue** args);
RValue* kzl_Object_obj_gameManager_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                               RValue** args);
// Shares its movement with the subtitle. A title that starts at or left of the centre doesn't
// slide: the first step places it on the centre line.
RValue* kzl_Object_obj_title_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_title_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                         RValue** args);
RValue* kzl_Object_obj_fish_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_fish_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_pelvara_Create_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_pelvara_Alarm_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_pelvara_Step_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
// In a collision event self is the obj_pelvara instance and other is the instance it met, here an
// obj_hazzard.
RValue* kzl_Object_obj_pelvara_Collision_obj_hazzard(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                                     RValue** args);
RValue* kzl_Object_obj_pelvara_Collision_obj_egg(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                                 RValue** args);
RValue* kzl_Object_obj_pelvara_Collision_obj_Item(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                                  RValue** args);
RValue* kzl_Object_obj_pelvara_Draw_0(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);
RValue* kzl_Object_obj_pelvara_PreCreate_0(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
