// The engine's built-in constants and the platform's constants, in their registration order.
// Every one is a real number: the value the built-in functions and events expect.

#include <initializer_list>

#include "Code/Code_Constant.h"

namespace {

// Names that take start, start + step, start + 2 × step, ... in the order given.
void AddSequence(double start, std::initializer_list<const char*> names, double step = 1.0)
{
    // The value is advanced by repeated addition, which stays exact for the whole-number starts
    // and steps used here. Position in the list decides the number, so inserting or removing a
    // name in the middle of a caller's list shifts all the names after it.
    double value = start;
    for (const char* name : names) {
        Constant_AddNumber(name, value);
        value += step;
    }
}

// prefix1 .. prefixN from `start`: "ev_user0".."ev_user15" and the like.
void AddNumbered(const char* prefix, int first, int last, double start)
{
    // One buffer serves the whole run and is overwritten on each pass, so the pointer handed to
    // Constant_AddNumber keeps its text only until the next name is built. Both ends of the range
    // count, and `first` must not be negative, since the digit loop has no handling for a sign.
    char name[64];
    for (int n = first; n <= last; ++n) {
        int length = 0;
        // The prefix is cut at 48 characters. With at most 10 digits for a 32-bit int and the
        // terminator, a name takes 59 bytes at worst and fits the 64.
        while (prefix[length] != 0 && length < 48) {
            name[length] = prefix[length];
            ++length;
        }
        // Digits come out lowest first, so 15 is stored as '5', '1'. The do-while runs at least
        // once, which is what gives 0 its digit and makes "ev_user0" possible.
        char digits[12];
        int count = 0;
        int v = n;
        do {
            digits[count++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        // Reading the digits from the back restores their normal order: '5', '1' is appended as
        // "15".
        while (count > 0)
            name[length++] = digits[--count];
        name[length] = 0;
        // The value depends on the distance from `first`, not on n itself. "ev_joystick1_button"
        // runs from 1 to 8 with start 21, so button 1 is 21 and button 8 is 28.
        Constant_AddNumber(name, start + (n - first));
    }
}

// Registers three independent lists, each counting from 0: falloff models 0 to 6, the two audio
// systems 0 and 1, and channel layouts 0 to 2. Constant_RegisterBuiltins calls it at two points,
// and keeping the lists in one place makes both calls give the same numbers.
void AddAudio()
{
    AddSequence(0, {"audio_falloff_none", "audio_falloff_inverse_distance", "audio_falloff_inverse_distance_clamped",
                    "audio_falloff_linear_distance", "audio_falloff_linear_distance_clamped",
                    "audio_falloff_exponent_distance", "audio_falloff_exponent_distance_clamped"});
    AddSequence(0, {"audio_old_system", "audio_new_system"});
    AddSequence(0, {"audio_mono", "audio_stereo", "audio_3d"});
}

// The thirteen gesture event names after a prefix, from `start`.
void AddGestures(const char* prefix, double start)
{
    // Order is meaning here: a gesture's index in this table is its offset from `start`. With
    // start 64, "tap" becomes 64, "drag_start" 66 and "rotate_end" 76.
    static const char* const kGestures[] = {"tap",          "double_tap",  "drag_start", "dragging",  "drag_end",
                                            "flick",        "pinch_start", "pinch_in",   "pinch_out", "pinch_end",
                                            "rotate_start", "rotating",    "rotate_end"};
    // The copies below have no length check. The longest name built today is
    // "ev_global_gesture_rotate_start", 30 characters; with the longest gesture at 12 characters,
    // a prefix may have at most 51 before the terminator no longer fits.
    char name[64];
    double value = start;
    for (const char* gesture : kGestures) {
        int length = 0;
        for (const char* p = prefix; *p != 0; ++p)
            name[length++] = *p;
        for (const char* p = gesture; *p != 0; ++p)
            name[length++] = *p;
        name[length] = 0;
        Constant_AddNumber(name, value);
        value += 1.0;
    }
}

// Registers the event types first, then the sub-event numbers that go with them. Sub-event numbers
// are separate ranges that reuse the same values, so a number means something only together with
// its type: 0 is ev_left_button, ev_outside, ev_step_normal and, in version 2, ev_gesture_tap.
void AddEvents(const BuiltinConstantFlags& flags)
{
    // Event types.
    Constant_AddNumber("ev_create", 0);
    Constant_AddNumber("ev_destroy", 1);
    // The types are added one by one because this order does not follow their numbers: 12 stands
    // between 1 and 3, and alarm (2) comes after step (3). Turning the block into a sequence would
    // change values.
    Constant_AddNumber("ev_clean_up", 12);
    Constant_AddNumber("ev_step", 3);
    Constant_AddNumber("ev_alarm", 2);
    Constant_AddNumber("ev_keyboard", 5);
    Constant_AddNumber("ev_mouse", 6);
    Constant_AddNumber("ev_collision", 4);
    Constant_AddNumber("ev_other", 7);
    Constant_AddNumber("ev_draw", 8);
    Constant_AddNumber("ev_keypress", 9);
    Constant_AddNumber("ev_keyrelease", 10);
    Constant_AddNumber("ev_trigger", 11);
    if (flags.version2) {
        // A second spelling of ev_clean_up with the same value 12. Version-2 games get both names,
        // others only the one above.
        Constant_AddNumber("ev_cleanup", 12);
        Constant_AddNumber("ev_gesture", 13);
        Constant_AddNumber("ev_pre_create", 14);
    }

    // Mouse event numbers.
    AddSequence(0, {"ev_left_button", "ev_right_button", "ev_middle_button", "ev_no_button", "ev_left_press",
                    "ev_right_press", "ev_middle_press", "ev_left_release", "ev_right_release", "ev_middle_release",
                    "ev_mouse_enter", "ev_mouse_leave", "ev_global_press", "ev_global_release"});
    // The joystick ranges leave gaps that must stay. Joystick 1 has directions 16 to 19 and
    // buttons 21 to 28; joystick 2 has directions 31 to 34 and buttons 36 to 43, so each number of
    // the second is 15 above its partner.
    AddSequence(16, {"ev_joystick1_left", "ev_joystick1_right", "ev_joystick1_up", "ev_joystick1_down"});
    AddNumbered("ev_joystick1_button", 1, 8, 21);
    AddSequence(31, {"ev_joystick2_left", "ev_joystick2_right", "ev_joystick2_up", "ev_joystick2_down"});
    AddNumbered("ev_joystick2_button", 1, 8, 36);
    // Global mouse events take 50 to 58 in three groups of three: held, pressed, released, each in
    // the order left, right, middle. The wheel follows at 60 and 61, leaving 59 unused.
    AddSequence(50, {"ev_global_left_button", "ev_global_right_button", "ev_global_middle_button",
                     "ev_global_left_press", "ev_global_right_press", "ev_global_middle_press",
                     "ev_global_left_release", "ev_global_right_release", "ev_global_middle_release"});
    AddSequence(60, {"ev_mouse_wheel_up", "ev_mouse_wheel_down"});

    // Other event numbers.
    AddSequence(0, {"ev_outside", "ev_boundary", "ev_game_start", "ev_game_end", "ev_room_start", "ev_room_end",
                    "ev_no_more_lives", "ev_animation_end", "ev_end_of_path", "ev_no_more_health"});
    // User events occupy 10 to 25, straight after the ten numbers 0 to 9 above. The view events
    // follow in blocks of eight: ev_outside_view0 to 7 are 40 to 47, ev_boundary_view0 to 7 are 50
    // to 57, which lets the animation events continue at 58.
    AddNumbered("ev_user", 0, 15, 10);
    Constant_AddNumber("ev_close_button", 30);
    AddNumbered("ev_outside_view", 0, 7, 40);
    AddNumbered("ev_boundary_view", 0, 7, 50);
    Constant_AddNumber("ev_animation_update", 58);
    Constant_AddNumber("ev_animation_event", 59);
    // This list gives 60 to 63 and the next starts at 66, so 64 and 65 are skipped here; ev_gui
    // takes 64 further down. Joining the two lists would move ev_web_iap from 66 to 64.
    AddSequence(60, {"ev_web_image_load", "ev_web_sound_load", "ev_web_async", "ev_dialog_async"});
    AddSequence(66, {"ev_web_iap", "ev_web_cloud", "ev_web_networking", "ev_web_steam", "ev_social",
                     "ev_push_notification", "ev_async_save_load", "ev_audio_recording", "ev_audio_playback",
                     "ev_system_event", "ev_broadcast_message"});

    // Step event numbers.
    AddSequence(0, {"ev_step_normal", "ev_step_begin", "ev_step_end"});

    // Gesture event numbers.
    if (flags.version2) {
        // Instance gestures take 0 to 12 and global ones 64 to 76, so a global gesture is its
        // plain counterpart plus 64.
        AddGestures("ev_gesture_", 0);
        AddGestures("ev_global_gesture_", 64);
    }

    // Shorter event numbers.
    Constant_AddNumber("ev_async", 62);
    Constant_AddNumber("ev_dialog", 63);
    Constant_AddNumber("ev_gui", 64);
    // These short names must keep step with the longer list that also starts at 66: ev_iap equals
    // ev_web_iap (66) and ev_save_load equals ev_async_save_load (72). Names such as ev_social
    // (70) and ev_system_event (75) stand in both lists and come out with the same number only
    // while the two orders agree.
    AddSequence(66, {"ev_iap", "ev_cloud", "ev_networking", "ev_steam", "ev_social", "ev_push_notification",
                     "ev_save_load", "ev_audio_recording", "ev_audio_playback", "ev_system_event"});
}

// Registers the Workshop numbers as separate zero-based lists, one for each kind of argument, so
// equal values in different lists are unrelated. Only the success code stands alone, at 1. The
// order inside each list fixes the numbers: ugc_query_RankedByVote is 0 and
// ugc_query_RankedByTextSearch is 11.
void AddSteamWorkshop()
{
    Constant_AddNumber("ugc_result_success", 1);
    AddSequence(0, {"ugc_filetype_community", "ugc_filetype_microtrans"});
    AddSequence(0, {"ugc_visibility_public", "ugc_visibility_friends_only", "ugc_visibility_private"});
    AddSequence(0, {"ugc_query_RankedByVote", "ugc_query_RankedByPublicationDate",
                    "ugc_query_AcceptedForGameRankedByAcceptanceDate", "ugc_query_RankedByTrend",
                    "ugc_query_FavoritedByFriendsRankedByPublicationDate",
                    "ugc_query_CreatedByFriendsRankedByPublicationDate", "ugc_query_RankedByNumTimesReported",
                    "ugc_query_CreatedByFollowedUsersRankedByPublicationDate", "ugc_query_NotYetRated",
                    "ugc_query_RankedByTotalVotesAsc", "ugc_query_RankedByVotesUp", "ugc_query_RankedByTextSearch"});
    AddSequence(0, {"ugc_sortorder_CreationOrderDesc", "ugc_sortorder_CreationOrderAsc", "ugc_sortorder_TitleAsc",
                    "ugc_sortorder_LastUpdatedDesc", "ugc_sortorder_SubscriptionDateDesc",
                    "ugc_sortorder_VoteScoreDesc", "ugc_sortorder_ForModeration"});
    AddSequence(0, {"ugc_list_Published", "ugc_list_VotedOn", "ugc_list_VotedUp", "ugc_list_VotedDown",
                    "ugc_list_WillVoteLater", "ugc_list_Favorited", "ugc_list_Subscribed", "ugc_list_UsedOrPlayed",
                    "ugc_list_Followed"});
    AddSequence(0, {"ugc_match_Items", "ugc_match_Items_Mtx", "ugc_match_Items_ReadyToUse", "ugc_match_Collections",
                    "ugc_match_Artwork", "ugc_match_Videos", "ugc_match_Screenshots", "ugc_match_AllGuides",
                    "ugc_match_WebGuides", "ugc_match_IntegratedGuides", "ugc_match_UsableInGame",
                    "ugc_match_ControllerBindings"});
}

} // namespace

// Registers the whole set in one pass: shared constants here, larger groups through the helpers,
// and the platform's own list last. The flags only add or leave out names; no constant changes its
// value with them. Several names are submitted more than once, so a changed number has to be
// changed at each place that registers it.
void Constant_RegisterBuiltins(const BuiltinConstantFlags& flags)
{
    // Instance targets, truth values and pi (pi rounded to single precision).
    Constant_AddNumber("self", -1);
    Constant_AddNumber("other", -2);
    Constant_AddNumber("all", -3);
    Constant_AddNumber("noone", -4);
    Constant_AddNumber("global", -5);
    // The targets are negative and skip -6, so they are written out rather than counted down.
    Constant_AddNumber("local", -7);
    Constant_AddNumber("true", 1);
    Constant_AddNumber("false", 0);
    // The float cast is deliberate in effect: widened back to double, the value is about
    // 3.14159274 instead of 3.14159265. Dropping it would change the result of scripts that
    // compute with pi.
    Constant_AddNumber("pi", static_cast<double>(3.14159265358979323846f));

    AddSequence(
        1, {"pr_pointlist", "pr_linelist", "pr_linestrip", "pr_trianglelist", "pr_trianglestrip", "pr_trianglefan"});

    // Colours, 0xBBGGRR.
    Constant_AddNumber("c_aqua", 0xFFFF00);
    Constant_AddNumber("c_black", 0x000000);
    Constant_AddNumber("c_blue", 0xFF0000);
    Constant_AddNumber("c_dkgray", 0x404040);
    Constant_AddNumber("c_fuchsia", 0xFF00FF);
    Constant_AddNumber("c_gray", 0x808080);
    Constant_AddNumber("c_green", 0x008000);
    Constant_AddNumber("c_lime", 0x00FF00);
    Constant_AddNumber("c_ltgray", 0xC0C0C0);
    Constant_AddNumber("c_maroon", 0x000080);
    Constant_AddNumber("c_navy", 0x800000);
    Constant_AddNumber("c_olive", 0x008080);
    Constant_AddNumber("c_purple", 0x800080);
    Constant_AddNumber("c_red", 0x0000FF);
    Constant_AddNumber("c_silver", 0xC0C0C0);
    Constant_AddNumber("c_teal", 0x808000);
    Constant_AddNumber("c_white", 0xFFFFFF);
    Constant_AddNumber("c_yellow", 0x00FFFF);
    Constant_AddNumber("c_orange", 0x40A0FF);

    // Blend modes and factors.
    AddSequence(0, {"bm_normal", "bm_add", "bm_max", "bm_subtract"});
    // Factors start at 1 and overlap the modes above: bm_add and bm_zero are both 1, bm_max and
    // bm_one both 2. The number alone cannot tell a mode from a factor.
    Constant_AddNumber("bm_zero", 1);
    Constant_AddNumber("bm_one", 2);
    Constant_AddNumber("bm_src_color", 3);
    Constant_AddNumber("bm_src_colour", 3);
    Constant_AddNumber("bm_inv_src_color", 4);
    Constant_AddNumber("bm_inv_src_colour", 4);
    Constant_AddNumber("bm_src_alpha", 5);
    Constant_AddNumber("bm_inv_src_alpha", 6);
    Constant_AddNumber("bm_dest_alpha", 7);
    Constant_AddNumber("bm_inv_dest_alpha", 8);
    Constant_AddNumber("bm_dest_color", 9);
    Constant_AddNumber("bm_dest_colour", 9);
    Constant_AddNumber("bm_inv_dest_colour", 10);
    Constant_AddNumber("bm_src_alpha_sat", 11);

    // Texture filters and mipmapping.
    if (flags.version2) {
        AddSequence(0, {"tf_point", "tf_linear", "tf_anisotropic"});
        AddSequence(0, {"mip_off", "mip_on", "mip_markedonly"});
    }

    AddAudio();

    // Text alignment.
    AddSequence(0, {"fa_left", "fa_center", "fa_right"});
    AddSequence(0, {"fa_top", "fa_middle", "fa_bottom"});

    // Mouse buttons.
    AddSequence(-1, {"mb_any", "mb_none", "mb_left", "mb_right", "mb_middle"});

    // Keys: the Windows virtual-key codes.
    Constant_AddNumber("vk_nokey", 0);
    // 0 and 1 are the engine's own meanings for "no key" and "any key"; in Windows, code 1 is the
    // left mouse button.
    Constant_AddNumber("vk_anykey", 1);
    Constant_AddNumber("vk_enter", 13);
    Constant_AddNumber("vk_return", 13);
    Constant_AddNumber("vk_shift", 16);
    Constant_AddNumber("vk_control", 17);
    Constant_AddNumber("vk_alt", 18);
    Constant_AddNumber("vk_escape", 27);
    Constant_AddNumber("vk_space", 32);
    Constant_AddNumber("vk_backspace", 8);
    Constant_AddNumber("vk_tab", 9);
    Constant_AddNumber("vk_pause", 19);
    Constant_AddNumber("vk_printscreen", 44);
    Constant_AddNumber("vk_left", 37);
    Constant_AddNumber("vk_right", 39);
    Constant_AddNumber("vk_up", 38);
    Constant_AddNumber("vk_down", 40);
    Constant_AddNumber("vk_home", 36);
    Constant_AddNumber("vk_end", 35);
    Constant_AddNumber("vk_delete", 46);
    Constant_AddNumber("vk_insert", 45);
    Constant_AddNumber("vk_pageup", 33);
    Constant_AddNumber("vk_pagedown", 34);
    // F1 to F12 become 112 to 123, and the numeric pad digits below become 96 to 105.
    AddNumbered("vk_f", 1, 12, 112);
    AddNumbered("vk_numpad", 0, 9, 96);
    Constant_AddNumber("vk_divide", 111);
    Constant_AddNumber("vk_multiply", 106);
    Constant_AddNumber("vk_subtract", 109);
    Constant_AddNumber("vk_add", 107);
    Constant_AddNumber("vk_decimal", 110);
    // Left and right variants alternate in the numbering: shift is 160 and 161, control 162 and
    // 163, alt 164 and 165. Listing the left keys first therefore needs explicit values.
    Constant_AddNumber("vk_lshift", 160);
    Constant_AddNumber("vk_lcontrol", 162);
    Constant_AddNumber("vk_lalt", 164);
    Constant_AddNumber("vk_rshift", 161);
    Constant_AddNumber("vk_rcontrol", 163);
    Constant_AddNumber("vk_ralt", 165);

    // Gamepad buttons and axes.
    AddSequence(0x8001, {"gp_face1",
                         "gp_face2",
                         "gp_face3",
                         "gp_face4",
                         "gp_shoulderl",
                         "gp_shoulderr",
                         "gp_shoulderlb",
                         "gp_shoulderrb",
                         "gp_select",
                         "gp_start",
                         "gp_stickl",
                         "gp_stickr",
                         "gp_padu",
                         "gp_padd",
                         "gp_padl",
                         "gp_padr",
                         "gp_axislh",
                         "gp_axislv",
                         "gp_axisrh",
                         "gp_axisrv",
                         "gp_axis_acceleration_x",
                         "gp_axis_acceleration_y",
                         "gp_axis_acceleration_z",
                         "gp_axis_angular_velocity_x",
                         "gp_axis_angular_velocity_y",
                         "gp_axis_angular_velocity_z",
                         "gp_axis_orientation_x",
                         "gp_axis_orientation_y",
                         "gp_axis_orientation_z",
                         "gp_axis_orientation_w"});

    AddEvents(flags);

    // External calls.
    Constant_AddNumber("ty_real", 0);
    Constant_AddNumber("ty_string", 1);
    if (!flags.steam) {
        // These two names are left out when the steam flag is set, while ty_real and ty_string are
        // registered either way.
        Constant_AddNumber("dll_cdecl", 0);
        Constant_AddNumber("dll_stdcall", 1);
    }

    // File attributes.
    Constant_AddNumber("fa_readonly", 1);
    Constant_AddNumber("fa_hidden", 2);
    Constant_AddNumber("fa_sysfile", 4);
    Constant_AddNumber("fa_volumeid", 8);
    Constant_AddNumber("fa_directory", 16);
    Constant_AddNumber("fa_archive", 32);

    // Cursors.
    Constant_AddNumber("cr_default", 0);
    // Cursor numbers count down, hence the step of -1: cr_none is -1 and cr_beam -4. The value -5
    // is unused, which is why a second sequence starts at -6 and ends with cr_size_all at -22.
    AddSequence(-1, {"cr_none", "cr_arrow", "cr_cross", "cr_beam"}, -1);
    AddSequence(-6,
                {"cr_size_nesw", "cr_size_ns", "cr_size_nwse", "cr_size_we", "cr_uparrow", "cr_hourglass", "cr_drag",
                 "cr_nodrop", "cr_hsplit", "cr_vsplit", "cr_multidrag", "cr_sqlwait", "cr_no", "cr_appstart", "cr_help",
                 "cr_handpoint", "cr_size_all"},
                -1);

    // Particles and effects.
    AddSequence(0, {"pt_shape_pixel", "pt_shape_disk", "pt_shape_square", "pt_shape_line", "pt_shape_star",
                    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
                    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"});
    AddSequence(0, {"ps_distr_linear", "ps_distr_gaussian", "ps_distr_invgaussian"});
    AddSequence(0, {"ps_shape_rectangle", "ps_shape_ellipse", "ps_shape_diamond", "ps_shape_line"});
    AddSequence(0, {"ps_force_constant", "ps_force_linear", "ps_force_quadratic"});
    AddSequence(0, {"ps_deflect_vertical", "ps_deflect_horizontal"});
    AddSequence(0, {"ps_change_all", "ps_change_shape", "ps_change_motion"});
    AddSequence(0, {"ef_explosion", "ef_ring", "ef_ellipse", "ef_firework", "ef_smoke", "ef_smokeup", "ef_star",
                    "ef_spark", "ef_flare", "ef_cloud", "ef_rain", "ef_snow"});

    AddSequence(0, {"display_landscape", "display_portrait", "display_landscape_flipped", "display_portrait_flipped"});

    // Operating systems.
    Constant_AddNumber("os_unknown", -1);
    Constant_AddNumber("os_win32", 0);
    Constant_AddNumber("os_windows", 0);
    Constant_AddNumber("os_macosx", 1);
    if (!flags.version2)
        Constant_AddNumber("os_psp", 2);
    // The list starts at 3 whether or not os_psp was added, so leaving that name out for version 2
    // leaves 2 empty instead of shifting the rest. It ends with os_uwp at 18; 19 goes to os_amazon
    // in the platform's list, and os_tvos is set to 20 explicitly.
    AddSequence(3, {"os_ios", "os_android", "os_symbian", "os_linux", "os_winphone", "os_tizen", "os_win8native",
                    "os_wiiu", "os_3ds", "os_psvita", "os_bb10", "os_ps4", "os_xboxone", "os_ps3", "os_xbox360",
                    "os_uwp"});
    Constant_AddNumber("os_tvos", 20);

    // Physics.
    Constant_AddNumber("phy_joint_anchor_1_x", 0);
    Constant_AddNumber("phy_joint_anchor_1_y", 1);
    Constant_AddNumber("phy_joint_anchor_2_x", 2);
    Constant_AddNumber("phy_joint_anchor_2_y", 3);
    Constant_AddNumber("phy_joint_reaction_force_x", 4);
    Constant_AddNumber("phy_joint_reaction_force_y", 5);
    Constant_AddNumber("phy_joint_reaction_torque", 6);
    // Angle is 8 and motor speed 7, the reverse of their order here. Folding this block into a
    // sequence would swap the two.
    Constant_AddNumber("phy_joint_angle", 8);
    Constant_AddNumber("phy_joint_motor_speed", 7);
    Constant_AddNumber("phy_joint_motor_torque", 9);
    Constant_AddNumber("phy_joint_max_motor_torque", 10);
    Constant_AddNumber("phy_joint_translation", 11);
    Constant_AddNumber("phy_joint_speed", 12);
    Constant_AddNumber("phy_joint_motor_force", 13);
    Constant_AddNumber("phy_joint_max_motor_force", 14);
    Constant_AddNumber("phy_joint_length_1", 15);
    Constant_AddNumber("phy_joint_length_2", 16);
    Constant_AddNumber("phy_joint_damping_ratio", 17);
    Constant_AddNumber("phy_joint_frequency", 18);
    // The debug options are bits to be added together: shapes and joints give 3, and all seven
    // give 127. They are unrelated to the joint values above, which are plain indices.
    Constant_AddNumber("phy_debug_render_shapes", 1);
    Constant_AddNumber("phy_debug_render_joints", 2);
    Constant_AddNumber("phy_debug_render_coms", 4);
    Constant_AddNumber("phy_debug_render_aabb", 8);
    Constant_AddNumber("phy_debug_render_obb", 16);
    Constant_AddNumber("phy_debug_render_core_shapes", 32);
    Constant_AddNumber("phy_debug_render_collision_pairs", 64);

    // Repeats the earlier call with the same names and values.
    AddAudio();

    AddSequence(0, {"matrix_view", "matrix_projection", "matrix_world"});

    // Steam.
    AddSequence(0, {"ov_friends", "ov_community", "ov_players", "ov_settings", "ov_gamegroup", "ov_achievements"});
    AddSequence(0, {"lb_sort_none", "lb_sort_ascending", "lb_sort_descending"});
    AddSequence(0, {"lb_disp_none", "lb_disp_numeric", "lb_disp_time_sec", "lb_disp_time_ms"});
    AddSteamWorkshop();

    AddSequence(0, {"timezone_local", "timezone_utc"});

    // Buffers.
    AddSequence(0, {"buffer_fixed", "buffer_grow", "buffer_wrap", "buffer_fast", "buffer_vbuffer"});
    // Data types start at 1, unlike the buffer kinds and seek bases around them: buffer_u8 is 1,
    // buffer_f64 is 9 and buffer_text is 13.
    AddSequence(1, {"buffer_u8", "buffer_s8", "buffer_u16", "buffer_s16", "buffer_u32", "buffer_s32", "buffer_f16",
                    "buffer_f32", "buffer_f64", "buffer_bool", "buffer_string", "buffer_u64", "buffer_text"});
    AddSequence(0, {"buffer_seek_start", "buffer_seek_relative", "buffer_seek_end"});

    Platform_RegisterConstants(flags);
}

// Adds the platform's own names after the shared ones, as the last step of
// Constant_RegisterBuiltins. Its operating-system block repeats the shared list with equal values
// and extends it by os_amazon, so the two lists must be edited together. It returns early for
// games that are not version 2, which skips the virtual-keyboard names at the end.
void Platform_RegisterConstants(const BuiltinConstantFlags& flags)
{
    // Operating systems, with the ids of the native-code builds.
    Constant_AddNumber("os_unknown", -1);
    Constant_AddNumber("os_win32", 0);
    Constant_AddNumber("os_windows", 0);
    Constant_AddNumber("os_macosx", 1);
    if (!flags.version2)
        Constant_AddNumber("os_psp", 2);
    AddSequence(3, {"os_ios", "os_android", "os_symbian", "os_linux", "os_winphone", "os_tizen", "os_win8native",
                    "os_wiiu", "os_3ds", "os_psvita", "os_bb10", "os_ps4", "os_xboxone", "os_ps3", "os_xbox360",
                    "os_uwp", "os_amazon"});
    // Each native-code id is the plain id plus 65536, so the order must follow the plain numbering
    // from 0: os_llvm_win32 is 65536, os_llvm_ios 65539 (os_ios is 3) and os_llvm_winphone 65543.
    // The psp entry holds its place here for all versions.
    AddSequence(65536, {"os_llvm_win32", "os_llvm_macosx", "os_llvm_psp", "os_llvm_ios", "os_llvm_android",
                        "os_llvm_symbian", "os_llvm_linux", "os_llvm_winphone"});

    // Devices.
    AddSequence(-1, {"device_ios_unknown", "device_ios_iphone", "device_ios_iphone_retina", "device_ios_ipad",
                     "device_ios_ipad_retina", "device_ios_iphone5"});
    Constant_AddNumber("device_emulator", 256);
    // Shares the value 2 with device_ios_ipad from the list above.
    Constant_AddNumber("device_tablet", 2);

    // Browsers.
    AddSequence(-1, {"browser_not_a_browser", "browser_unknown", "browser_ie", "browser_firefox", "browser_chrome",
                     "browser_safari", "browser_safari_mobile", "browser_opera", "browser_android_default",
                     "browser_windows_store", "browser_tizen", "browser_ie_mobile"});

    // Achievements and leaderboards.
    AddSequence(0, {"of_challenge_win", "of_challenge_lose", "of_challenge_tie"});
    AddSequence(0, {"leaderboard_type_number", "leaderboard_type_time_mins_secs"});
    // Runs from 1002 to 1011. The stat event is set separately at 1015 because 1012 to 1014 are
    // not used here.
    AddSequence(1002, {"achievement_our_info", "achievement_friends_info", "achievement_leaderboard_info",
                       "achievement_achievement_info", "achievement_pic_loaded", "achievement_challenge_completed",
                       "achievement_challenge_completed_by_remote", "achievement_challenge_received",
                       "achievement_challenge_list_received", "achievement_challenge_launched"});
    Constant_AddNumber("achievement_stat_event", 1015);
    AddSequence(0, {"achievement_filter_all_players", "achievement_filter_friends_only",
                    "achievement_filter_favorites_only", "achievement_filter_friends_alt"});
    AddSequence(0, {"achievement_type_achievement_challenge", "achievement_type_achievement_score"});

    // Asset kinds and ds types.
    AddSequence(-1, {"asset_unknown", "asset_object", "asset_sprite", "asset_sound", "asset_room", "asset_background",
                     "asset_path", "asset_script", "asset_font", "asset_timeline"});
    AddSequence(1,
                {"ds_type_map", "ds_type_list", "ds_type_stack", "ds_type_queue", "ds_type_grid", "ds_type_priority"});

    // The virtual keyboard, for version-2 games.
    if (!flags.version2)
        return;
    // Only version-2 games reach this point. A constant meant for every game has to be registered
    // above the return.
    AddSequence(0, {"kbv_type_default", "kbv_type_ascii", "kbv_type_url", "kbv_type_email", "kbv_type_numbers",
                    "kbv_type_phone", "kbv_type_phone_name"});
    AddSequence(0, {"kbv_returnkey_default", "kbv_returnkey_go", "kbv_returnkey_google", "kbv_returnkey_join",
                    "kbv_returnkey_next", "kbv_returnkey_route", "kbv_returnkey_search", "kbv_returnkey_send",
                    "kbv_returnkey_yahoo", "kbv_returnkey_done", "kbv_returnkey_continue", "kbv_returnkey_emergency"});
    AddSequence(0, {"kbv_autocapitalize_none", "kbv_autocapitalize_words", "kbv_autocapitalize_sentences",
                    "kbv_autocapitalize_characters"});
}
